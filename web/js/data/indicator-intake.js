/*
 * What the indicator part of a graphtide-candles request asks for, whether
 * an earlier answer still covers a set of candles, and the intake of a reply
 * into the raw lists of the derivative store.
 */
(function (root) {
  'use strict';

  function constants() { return root.KSV_constants || {}; }

  var BASE_NAMES = [
    'openInterest', 'fundingRate', 'longShort', 'liquidations', 'etf', 'fearGreed', 'mvrv', 'nupl',
    'dominance', 'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy', 'takerflow', 'trends'
  ];

  var INDICATOR_ERROR_LABELS = {
    funding: { flag: 'fundingRate', label: 'Funding Rate' },
    fundingExchange: { flag: 'fundingRateExchange', label: 'Funding Rate (Exchange)' },
    openInterestAggregated: { flag: 'oiAggregated', label: 'Open Interest (Aggregated)' }
  };

  // Requested name -> where its data comes back in the reply, and which
  // server error key stands for it. "takerflow" rides on the candle rows.
  var REPLY_KEYS = {
    fundingRate: ['fundingRate', 'funding'],
    funding_exchange: ['fundingExchange'],
    open_interest_aggregated: ['openInterestAggregated'],
    takerflow: null
  };
  var ERROR_KEY_NAMES = {
    funding: 'fundingRate',
    fundingExchange: 'funding_exchange',
    openInterestAggregated: 'open_interest_aggregated'
  };

  var TIER3 = [
    ['fearGreed', 'fearGreedRaw'], ['trends', 'trendsRaw'], ['mvrv', 'mvrvRaw'], ['nupl', 'nuplRaw'],
    ['dominance', 'dominanceRaw'], ['m2', 'm2Raw'], ['dxy', 'dxyRaw'], ['sopr', 'soprRaw'],
    ['puell', 'puellRaw'], ['hashRate', 'hashRateRaw'], ['realizedPl', 'realizedPlRaw'], ['vdd', 'vddRaw']
  ];

  var DEFAULT_FUNDING_EXCHANGE = 'BinanceUSDT';
  var DEFAULT_OI_CONTRACTS = ['BinanceUSDT', 'BinanceUSD', 'Bybit', 'BybitUSD', 'OKX', 'OKXUSD', 'Bitget',
    'Deribit', 'Huobi', 'Hyperliquid'];
  var PAGE_LIMITS = { '1m': 1000, '5m': 800, '15m': 600, '30m': 400, '1h': 350, '4h': 300, '1d': 320, '1w': 220, '1M': 60 };
  var TF_SECONDS = { '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '4h': 14400, '1d': 86400, '1w': 604800, '1M': 2592000 };

  function candleHistory() { return root.KSV_candleHistory || null; }

  function pageLimit(tf) {
    var h = candleHistory();
    if (h && typeof h.getPageLimitForTimeframe === 'function') return h.getPageLimitForTimeframe(tf);
    return PAGE_LIMITS[tf] || 300;
  }

  function tfSeconds(tf) {
    var h = candleHistory();
    if (h && typeof h.intervalToSeconds === 'function') return h.intervalToSeconds(tf);
    return TF_SECONDS[tf] || 3600;
  }

  function candleTimeSec(v) {
    var h = candleHistory();
    if (h && typeof h.normalizeCandleTimeToSec === 'function') return h.normalizeCandleTimeToSec(v);
    if (typeof v === 'string' && !isFinite(Number(v))) {
      var ms = Date.parse(v);
      return isFinite(ms) ? Math.floor(ms / 1000) : null;
    }
    var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    return typeof n === 'number' && isFinite(n) ? Math.floor(n > 1e10 ? n / 1000 : n) : null;
  }

  function looseNumber(v) {
    var api = root.KSV_api;
    if (api && typeof api.parseLooseNumber === 'function') return api.parseLooseNumber(v);
    var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    return typeof n === 'number' && isFinite(n) ? n : null;
  }

  function clampDays(n) {
    var v = Number(n);
    if (n === null || n === undefined || n === '' || !isFinite(v)) return 120;
    return Math.max(30, Math.min(1830, Math.round(v)));
  }

  function finiteTimes(candles) {
    var first = null, last = null;
    if (!Array.isArray(candles)) return null;
    for (var i = 0; i < candles.length; i++) {
      var t = candles[i] && Number(candles[i].time);
      if (candles[i] && typeof candles[i].time === 'number' && isFinite(t)) { first = t; break; }
    }
    for (var j = candles.length - 1; j >= 0; j--) {
      var u = candles[j] && Number(candles[j].time);
      if (candles[j] && typeof candles[j].time === 'number' && isFinite(u)) { last = u; break; }
    }
    return first === null ? null : { first: first, last: last };
  }

  function computeDesiredDerivativesDaysFromCandles(candles) {
    var span = finiteTimes(candles);
    if (!span || !(span.last - span.first > 0)) return 120;
    var spanDays = Math.ceil((span.last - span.first) / 86400);
    return clampDays(Math.min(365, Math.max(120, spanDays + 7)));
  }

  function getMinimumDerivativesDaysForTimeframe(tf) {
    return clampDays(Math.max(30, Math.ceil(pageLimit(tf) * tfSeconds(tf) / 86400)));
  }

  function formatIsoForBackend(x) {
    if (x === null || x === undefined || x === '') return null;
    var d = x instanceof Date ? x : new Date(x);
    if (!isFinite(d.getTime())) return null;
    return d.toISOString().replace(/\.\d+Z$/, 'Z');
  }

  function getCandleTimeRange(candles) {
    var span = finiteTimes(candles);
    if (!span) return null;
    return {
      from: new Date(span.first * 1000).toISOString(),
      to: new Date(span.last * 1000).toISOString(),
      fromSec: span.first,
      toSec: span.last
    };
  }

  // The service helpers own the interval of a request that names no timeframe.
  function timeframeToKsvInterval(tf) {
    var api = root.KSV_api;
    if (api && typeof api.timeframeToKsvInterval === 'function') return api.timeframeToKsvInterval(tf);
    return tf === null || tf === undefined ? '' : String(tf);
  }

  function normalizeSeriesArrayToPoints(items) {
    if (!Array.isArray(items)) return [];
    var out = [];
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      if (!item) continue;
      var time = candleTimeSec(item.time);
      var value = looseNumber(item.value);
      if (time === null || !isFinite(time) || value === null) continue;
      out.push({ time: time, value: value });
    }
    // Stable: duplicates stay in reply order and the merges keep the later one.
    out.sort(function (a, b) { return a.time - b.time; });
    return out;
  }

  function toSeconds(v) {
    if (typeof v === 'number') return isFinite(v) ? v : null;
    if (v === null || v === undefined || v === '') return null;
    return candleTimeSec(v);
  }

  // ctx (members read when needed, each optional): state, getCurrentSymbol,
  // getTimeframe, showToast.
  function createIndicatorIntake(ctx) {
    function read(name) {
      try { return ctx[name]; } catch (_) { return undefined; }
    }
    function call(name) {
      var fn = read(name);
      return typeof fn === 'function' ? fn.apply(null, Array.prototype.slice.call(arguments, 1)) : undefined;
    }
    function state() { return read('state') || {}; }
    function symbol() { return String(call('getCurrentSymbol') || constants().SYMBOL || '').toUpperCase(); }
    function timeframe() { return String(call('getTimeframe') || constants().TIMEFRAME || ''); }
    function indicators() { return state().indicators || {}; }
    function params() { return state().indicatorParams || {}; }
    function store() {
      var s = state();
      if (!s.derivatives) s.derivatives = {};
      return s.derivatives;
    }

    function selectedFundingExchange() {
      var p = params().fundingRateExchange;
      return (p && p.exchange) || DEFAULT_FUNDING_EXCHANGE;
    }
    function oiConfig() {
      var p = params().oiAggregated || {};
      return {
        unit: p.unit || 'btc',
        contracts: (Array.isArray(p.contracts) ? p.contracts : DEFAULT_OI_CONTRACTS).join(',')
      };
    }

    function getRequestedAggregatedIndicators() {
      var names = BASE_NAMES.slice();
      var on = indicators();
      if (on.fundingRateExchange) names.push('funding_exchange');
      if (on.oiAggregated && symbol() === 'BTCUSDT') names.push('open_interest_aggregated');
      return names;
    }

    function fundingExchangeQueryParams(names) {
      return Array.isArray(names) && names.indexOf('funding_exchange') >= 0
        ? { fundingExchange: selectedFundingExchange() } : {};
    }

    function oiAggregatedQueryParams(names) {
      if (!Array.isArray(names) || names.indexOf('open_interest_aggregated') < 0) return {};
      var cfg = oiConfig();
      return { oiUnit: cfg.unit, oiContracts: cfg.contracts };
    }

    function buildDerivativesQuery(opts) {
      var days = opts && opts.days;
      return { days: clampDays(days), interval: timeframe() };
    }

    function queryCoversIndicators(query, names) {
      if (!Array.isArray(names) || names.length === 0) return true;
      if (!query || !Array.isArray(query.indicators)) return false;
      if (names.indexOf('funding_exchange') >= 0 && query.fundingExchange !== selectedFundingExchange()) return false;
      if (names.indexOf('open_interest_aggregated') >= 0) {
        var cfg = oiConfig();
        if (query.oiUnit !== cfg.unit || query.oiContracts !== cfg.contracts) return false;
      }
      for (var i = 0; i < names.length; i++) {
        if (query.indicators.indexOf(names[i]) < 0) return false;
      }
      return true;
    }

    function queryHasDerivativeCoverage(opts) {
      var o = opts || {};
      var s = state();
      var candles = Array.isArray(o.candles) ? o.candles : (s.market && s.market.candles) || [];
      var names = Array.isArray(o.indicators) ? o.indicators : getRequestedAggregatedIndicators();
      if (!names.length) return true;
      var span = finiteTimes(candles);
      if (!span) return false;
      var q = store().lastQuery;
      if (!q || q.interval !== timeframe()) return false;
      var from = q.from ? Date.parse(q.from) : NaN;
      var to = q.to ? Date.parse(q.to) : NaN;
      if (!isFinite(from) || !isFinite(to)) return false;
      if (from / 1000 > span.first || to / 1000 < span.last) return false;
      return queryCoversIndicators(q, names);
    }

    // The names whose data did arrive: a name the server reported as failed,
    // or whose list is absent, is not covered and will be asked for again.
    function receivedIndicatorNames(reply, names) {
      var list = Array.isArray(names) ? names : [];
      var ind = reply && reply.indicators;
      var failed = {};
      var errors = reply && reply.indicatorErrors;
      if (errors && typeof errors === 'object') {
        Object.keys(errors).forEach(function (key) { failed[ERROR_KEY_NAMES[key] || key] = true; });
      }
      return list.filter(function (name) {
        if (failed[name]) return false;
        var keys = Object.prototype.hasOwnProperty.call(REPLY_KEYS, name) ? REPLY_KEYS[name] : [name];
        if (keys === null) return true;
        if (!ind || typeof ind !== 'object') return false;
        return keys.some(function (k) { return ind[k] !== undefined && ind[k] !== null; });
      });
    }

    function reportIndicatorErrors(reply, recovery) {
      var errors = reply && reply.indicatorErrors;
      if (!errors || typeof errors !== 'object') return;
      var on = indicators();
      Object.keys(errors).forEach(function (key) {
        console.error('[graphtide-candles] ' + key + ' query failed on the server:', errors[key]);
        var entry = INDICATOR_ERROR_LABELS[key];
        var label = entry ? entry.label : key;
        if (recovery) throw new Error(label + ' query failed');
        if (!entry || on[entry.flag]) call('showToast', label + ': failed to load. Please try again.', 4200);
      });
    }

    function merge(a, b) {
      var align = root.KSV_seriesAlignment;
      if (align && typeof align.mergeAscUnique === 'function') return align.mergeAscUnique(a, b);
      return (Array.isArray(a) ? a : []).concat(Array.isArray(b) ? b : []);
    }

    function take(key, points, append) {
      var d = store();
      d[key] = append && Array.isArray(d[key]) ? merge(d[key], points) : points;
    }

    function processTier1Indicators(reply, append) {
      var ind = reply && reply.indicators;
      if (!ind) return;
      var oi = root.KSV_openInterestAggregated;
      if (Array.isArray(ind.openInterestAggregated) && oi && typeof oi.normalize === 'function') {
        take('oiAggregatedRaw', oi.normalize(ind.openInterestAggregated), append);
      }
      if (ind.openInterest !== undefined) take('openInterestRaw', normalizeSeriesArrayToPoints(ind.openInterest), append);
    }

    function etfPoints(rows) {
      var data = root.KSV_marketData;
      return data && typeof data.etfRowsToPoints === 'function' ? data.etfRowsToPoints(rows) : normalizeSeriesArrayToPoints(rows);
    }

    function processTier2Indicators(reply, append, fundingRange) {
      var ind = reply && reply.indicators;
      if (!ind) return;
      var d = store();
      var funding = ind.fundingRate !== undefined ? ind.fundingRate : ind.funding;
      if (Array.isArray(funding)) {
        var fresh = normalizeSeriesArrayToPoints(funding);
        var align = root.KSV_seriesAlignment;
        if (append && align && typeof align.reconcileRange === 'function') {
          var r = fundingRange || {};
          d.fundingRateRaw = align.reconcileRange(d.fundingRateRaw, fresh, { from: toSeconds(r.from), to: toSeconds(r.to) });
        } else {
          take('fundingRateRaw', fresh, append);
        }
      }
      if (Array.isArray(ind.fundingExchange)) take('fundingRateExchangeRaw', normalizeSeriesArrayToPoints(ind.fundingExchange), append);
      take('longShortRaw', normalizeSeriesArrayToPoints(ind.longShort), append);
      var liq = ind.liquidations;
      if (liq && (liq.shortRaw !== undefined || liq.longRaw !== undefined)) {
        var appendLiq = append && Array.isArray(d.liquidationsShortRaw);
        take('liquidationsShortRaw', normalizeSeriesArrayToPoints(liq.shortRaw), appendLiq);
        take('liquidationsLongRaw', normalizeSeriesArrayToPoints(liq.longRaw), appendLiq);
      }
      // An appended (older) page merges, so the newer days are not lost.
      if (ind.etf !== undefined) take('etfNetInflowRaw', etfPoints(ind.etf), append);
    }

    function processTier3Indicators(reply, append) {
      var ind = reply && reply.indicators;
      if (!ind) return;
      TIER3.forEach(function (pair) {
        if (ind[pair[0]] !== undefined) take(pair[1], normalizeSeriesArrayToPoints(ind[pair[0]]), append);
      });
    }

    return {
      getRequestedAggregatedIndicators: getRequestedAggregatedIndicators,
      fundingExchangeQueryParams: fundingExchangeQueryParams,
      oiAggregatedQueryParams: oiAggregatedQueryParams,
      clampDays: clampDays,
      computeDesiredDerivativesDaysFromCandles: computeDesiredDerivativesDaysFromCandles,
      getMinimumDerivativesDaysForTimeframe: getMinimumDerivativesDaysForTimeframe,
      buildDerivativesQuery: buildDerivativesQuery,
      getCandleTimeRange: getCandleTimeRange,
      formatIsoForBackend: formatIsoForBackend,
      timeframeToKsvInterval: timeframeToKsvInterval,
      queryCoversIndicators: queryCoversIndicators,
      queryHasDerivativeCoverage: queryHasDerivativeCoverage,
      receivedIndicatorNames: receivedIndicatorNames,
      reportIndicatorErrors: reportIndicatorErrors,
      processTier1Indicators: processTier1Indicators,
      processTier2Indicators: processTier2Indicators,
      processTier3Indicators: processTier3Indicators,
      normalizeSeriesArrayToPoints: normalizeSeriesArrayToPoints
    };
  }

  root.KSV_indicatorIntake = {
    INDICATOR_ERROR_LABELS: INDICATOR_ERROR_LABELS,
    createIndicatorIntake: createIndicatorIntake
  };
})(typeof window !== 'undefined' ? window : globalThis);
