// Candle history over REST, one page at a time: the maker's aggregated endpoint for BTCUSDT on
// Binance, the exchange's public klines for everything else (and as the fall-back), and the one
// Candle record every other module reads.
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  var TIMEFRAME_SECONDS = {
    '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '4h': 14400,
    '1d': 86400, '1w': 604800, '1M': 2592000,
  };
  var PAGE_LIMITS = {
    '1m': 1000, '5m': 800, '15m': 600, '30m': 400, '1h': 350, '4h': 300, '1d': 320, '1w': 220, '1M': 60,
  };
  var REST_CANDLE_SETTLE_DELAY_MS = 120000;
  var SETTLE_DELAYS_MS = {
    '1m': 5000, '5m': 15000, '15m': 30000, '30m': 45000, '1h': 60000,
    '4h': 120000, '1d': 120000, '1w': 120000, '1M': 120000,
  };
  var EXTENDED_TIMEFRAMES = { '1d': true, '1w': true, '1M': true };
  var REQUEST_TIMEOUT_MS = 20000;
  var SUPERSEDED = 'Superseded market request';
  var FAILURE_TOAST = 'Failed to load data. Try switching exchange/timeframe.';
  var DEFAULT_REST_BASE = 'https://fapi.binance.com';

  function own(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  }

  function intervalToSeconds(tf) {
    var s = own(TIMEFRAME_SECONDS, String(tf));
    return s === undefined ? 3600 : s;
  }

  function getPageLimitForTimeframe(tf) {
    var n = own(PAGE_LIMITS, String(tf));
    return n === undefined ? 300 : n;
  }

  function getSettleDelayForInterval(tf) {
    var ms = own(SETTLE_DELAYS_MS, String(tf));
    return ms === undefined ? REST_CANDLE_SETTLE_DELAY_MS : ms;
  }

  function finiteOrUndefined(v) {
    if (v === null || v === undefined || v === '') return undefined;
    var n = Number(v);
    return Number.isFinite(n) ? n : undefined;
  }

  function firstFinite(values) {
    for (var i = 0; i < values.length; i++) {
      var n = finiteOrUndefined(values[i]);
      if (n !== undefined) return n;
    }
    return undefined;
  }

  function isChartValue(v) {
    var api = global.KSV_api;
    if (api && typeof api.isChartValue === 'function') return api.isChartValue(v);
    return typeof v === 'number' && Number.isFinite(v) && Math.abs(v) <= 90071992547409.91;
  }
  // A candle whose prices the chart cannot draw would empty the whole chart: it is left out (and
  // said on the console), so the rest draws. A volume it cannot draw counts as none.
  function drawable(candle) {
    if (!isChartValue(candle.open) || !isChartValue(candle.high) || !isChartValue(candle.low) || !isChartValue(candle.close)) return false;
    if (!isChartValue(candle.volume)) candle.volume = 0;
    if (candle.baseVolume !== undefined && !isChartValue(candle.baseVolume)) delete candle.baseVolume;
    if (candle.takerBuyQuote !== undefined && !isChartValue(candle.takerBuyQuote)) delete candle.takerBuyQuote;
    return true;
  }
  function noteDropped(count, source) {
    if (count > 0) console.warn('[candles] left out ' + count + ' ' + source + ' row(s) with prices the chart cannot draw');
  }

  function normalizeCandleTimeToSec(value) {
    if (typeof value === 'string') {
      var text = value.trim();
      var asNumber = text === '' ? NaN : Number(text);
      if (!Number.isFinite(asNumber)) {
        var ms = Date.parse(text);
        return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
      }
      value = asNumber;
    }
    if (typeof value !== 'number' || !Number.isFinite(value)) return null;
    return Math.floor(value > 1e10 ? value / 1000 : value);
  }

  function normalizeCandlesAscUnique(rows) {
    if (!Array.isArray(rows)) return [];
    var byTime = new Map();
    var dropped = 0;
    for (var i = 0; i < rows.length; i++) {
      var row = rows[i];
      if (!row || typeof row !== 'object') continue;
      var time = normalizeCandleTimeToSec(row.time);
      if (time === null) continue;
      var volume = firstFinite([row.quoteVolume, row.quote_volume, row.volumeUsd]);
      var candle = {
        time: time,
        open: Number(row.open),
        high: Number(row.high),
        low: Number(row.low),
        close: Number(row.close),
        volume: volume !== undefined ? volume : Number(row.volume),
      };
      var base = finiteOrUndefined(row.baseVolume);
      if (base !== undefined) candle.baseVolume = base;
      var takerBuy = firstFinite([row.takerBuyQuote, row.taker_buy_quote]);
      if (takerBuy !== undefined) candle.takerBuyQuote = takerBuy;
      if (!drawable(candle)) {
        dropped += 1;
        continue;
      }
      byTime.set(time, candle); // a later row with the same time wins
    }
    noteDropped(dropped, 'candle');
    return Array.from(byTime.values()).sort(function (a, b) { return a.time - b.time; });
  }

  function parseBinanceKlines(json) {
    if (!Array.isArray(json)) return [];
    var out = [];
    var dropped = 0;
    for (var i = 0; i < json.length; i++) {
      var row = json[i];
      if (!Array.isArray(row)) continue;
      var openMs = Number(row[0]);
      if (!Number.isFinite(openMs)) continue;
      var base = Number(row[5]);
      var quote = Number(row[7]);
      var candle = {
        time: Math.floor(openMs / 1000),
        open: Number(row[1]),
        high: Number(row[2]),
        low: Number(row[3]),
        close: Number(row[4]),
        volume: Number.isFinite(quote) ? quote : base,
        baseVolume: base,
      };
      var takerBuy = finiteOrUndefined(row[10]);
      if (takerBuy !== undefined) candle.takerBuyQuote = takerBuy;
      if (!drawable(candle)) {
        dropped += 1;
        continue;
      }
      out.push(candle);
    }
    noteDropped(dropped, 'exchange kline');
    return out;
  }

  function splitConfirmedAndLiveCandles(candles, timeframe, options) {
    var opts = options || {};
    var list = Array.isArray(candles) ? candles.filter(function (c) { return c && Number.isFinite(c.time); }) : [];
    if (!list.length) return { confirmedCandles: [], liveCandle: null };
    var nowMs = Number.isFinite(opts.nowMs) ? opts.nowMs : Date.now();
    var delay = Number.isFinite(opts.settleDelayMs) ? opts.settleDelayMs : getSettleDelayForInterval(timeframe);
    var cutoff = Math.floor((nowMs - delay) / 1000);
    var span = intervalToSeconds(timeframe);
    var confirmed = [];
    var unsettled = [];
    for (var i = 0; i < list.length; i++) {
      if (list[i].time + span <= cutoff) confirmed.push(list[i]);
      else unsettled.push(list[i]);
    }
    var live = unsettled.length ? unsettled.pop() : null;
    return { confirmedCandles: confirmed.concat(unsettled), liveCandle: live };
  }

  function formatIsoSeconds(sec) {
    if (!Number.isFinite(sec)) return null;
    var d = new Date(sec * 1000);
    if (!Number.isFinite(d.getTime())) return null;
    return d.toISOString().replace(/\.\d{3}Z$/, 'Z');
  }

  function withQuery(base, path, params) {
    var url = String(base || DEFAULT_REST_BASE).replace(/\/+$/, '') + path;
    var parts = [];
    Object.keys(params).forEach(function (k) {
      var v = params[k];
      if (v === null || v === undefined || v === '') return;
      parts.push(encodeURIComponent(k) + '=' + encodeURIComponent(String(v)));
    });
    return parts.length ? url + '?' + parts.join('&') : url;
  }

  function supersededError() {
    var err = new Error(SUPERSEDED);
    err.superseded = true;
    return err;
  }

  function isSuperseded(err) {
    return !!(err && (err.superseded || err.message === SUPERSEDED));
  }

  // ctx (every member optional, read when needed): state, getCurrentSymbol, getTimeframe,
  // getExchange, getRestBase, fetch, now, showStatus, showToast, setLoadingIndicator,
  // updateExtendedHistoryButtonVisibility, fetchExtendedHistoryPage, and the query-planning and
  // reply-intake operations of the indicator data (getRequestedAggregatedIndicators,
  // fundingExchangeQueryParams, oiAggregatedQueryParams, computeDesiredDerivativesDaysFromCandles,
  // formatIsoForBackend, reportIndicatorErrors, processTier1Indicators, processTier2Indicators,
  // processTier3Indicators, getCandleTimeRange, receivedIndicatorNames,
  // applyAlignedDerivativesFromCurrentCandles).
  function createCandleHistory(ctx) {
    function read(name) {
      try {
        return ctx[name];
      } catch (_) {
        return undefined;
      }
    }
    function op(name) {
      var fn = read(name);
      return typeof fn === 'function' ? fn : null;
    }
    var call = global.KSV_engineContext.create(ctx, '[candles]').invoke;
    function state() { return read('state'); }
    function now() { var n = op('now'); return n ? n() : Date.now(); }
    function symbol() { return String(call('getCurrentSymbol') || constants().SYMBOL || '').toUpperCase(); }
    function timeframe() { return String(call('getTimeframe') || constants().TIMEFRAME || ''); }
    function exchange() { return String(call('getExchange') || constants().EXCHANGE || ''); }
    function restBase() { return call('getRestBase') || DEFAULT_REST_BASE; }
    function fetchImpl() { return op('fetch') || global.fetch; }
    function status(text) { call('showStatus', text); }
    function dots(key, on) { call('setLoadingIndicator', key, on); }

    function requestContext() {
      var s = state();
      return [symbol(), exchange(), timeframe(), s && s.market ? s.market.loadToken : 0].join('|');
    }

    function timedFetch(url, init) {
      var opts = Object.assign({ cache: 'no-store' }, init || {});
      var timer = null;
      if (typeof global.AbortController === 'function') {
        var controller = new global.AbortController();
        opts.signal = controller.signal;
        timer = setTimeout(function () { controller.abort(); }, REQUEST_TIMEOUT_MS);
      }
      return Promise.resolve(fetchImpl()(url, opts)).finally(function () {
        if (timer) clearTimeout(timer);
      });
    }

    // Told to the user by the service helpers; the exchange's klines keep the chart drawn.
    function unreadable(url, why) {
      var api = global.KSV_api;
      if (api && typeof api.reportUnreadableMarketReply === 'function') api.reportUnreadableMarketReply(url, why);
    }

    async function readJsonBody(res) {
      var type = '';
      try { type = (res.headers && res.headers.get && res.headers.get('content-type')) || ''; } catch (_) { type = ''; }
      if (/json/i.test(type) && typeof res.json === 'function') return res.json();
      return JSON.parse(await res.text());
    }

    function graphtideUrl(params) {
      var api = global.KSV_api;
      if (api && typeof api.buildServerlessUrl === 'function') return api.buildServerlessUrl('graphtide-candles', params);
      return withQuery('', '/api/market/graphtide-candles', params);
    }

    function isoForBackend(sec) {
      var fn = op('formatIsoForBackend');
      if (fn) return fn(new Date(sec * 1000).toISOString());
      return formatIsoSeconds(sec);
    }

    // The query of one aggregated page; exported through the instance so its rules can be checked.
    function buildAggregatedQuery(req) {
      var s = state() || {};
      var tf = timeframe();
      var limit = getPageLimitForTimeframe(tf);
      var nowSec = Math.floor(now() / 1000);
      var days;
      if (req.resume) {
        days = Math.max(1, Math.ceil((req.resumeToTimeSec - req.resumeFromTimeSec) / 86400) + 1);
      } else if (req.initial && !req.appending) {
        days = Math.min(365, Math.max(30, Math.ceil((limit * intervalToSeconds(tf)) / 86400)));
      } else {
        var desired = call('computeDesiredDerivativesDaysFromCandles', (s.market && s.market.candles) || []);
        days = Number.isFinite(desired) ? desired : 120;
      }
      var sentDays = req.resume ? Math.max(1, days) : Math.max(30, days);
      var fromSec;
      var toSec;
      if (req.resume) {
        fromSec = req.resumeFromTimeSec;
        toSec = req.resumeToTimeSec;
      } else if (req.appending && !req.recovery) {
        toSec = req.endTimeSec;
        fromSec = toSec - sentDays * 86400;
      } else {
        toSec = nowSec;
        fromSec = nowSec - sentDays * 86400;
      }
      var names = call('getRequestedAggregatedIndicators');
      names = Array.isArray(names) ? names : [];
      var params = {
        timeframe: tf,
        days: sentDays,
        limit: Math.min(limit, 1500),
        indicators: names.join(','),
      };
      Object.assign(params, call('fundingExchangeQueryParams', names) || {});
      Object.assign(params, call('oiAggregatedQueryParams', names) || {});
      params.endTime = req.appending ? Math.floor(req.endTimeSec * 1000) : null;
      params.from = isoForBackend(fromSec);
      params.to = isoForBackend(toSec);
      params.strictRange = req.resume ? '1' : null;
      return { params: params, names: names, sentDays: sentDays };
    }

    function takeIndicators(reply, query, confirmed, req) {
      var s = state();
      var append = !!(req.appending || req.resume || req.recovery);
      var range = call('getCandleTimeRange', confirmed) || null;
      var fundingRange = range ? { from: range.fromSec, to: range.toSec } : null;
      call('processTier1Indicators', reply, append);
      call('processTier2Indicators', reply, append, fundingRange);
      call('processTier3Indicators', reply, append);
      if (s && s.derivatives) {
        s.derivatives.lastQuery = {
          interval: timeframe(),
          days: query.sentDays,
          from: range ? range.from : null,
          to: range ? range.to : null,
          // Only what arrived counts as covered, so a failed series is asked for again.
          indicators: op('receivedIndicatorNames') ? call('receivedIndicatorNames', reply, query.names) : query.names.slice(),
          fundingExchange: query.params.fundingExchange || null,
          oiUnit: query.params.oiUnit || null,
          oiContracts: query.params.oiContracts || null,
          timestamp: now(),
        };
      }
    }

    function storeLive(split) {
      var s = state();
      if (s && s.live) s.live.currentCandle = split.liveCandle;
    }

    async function fetchAggregatedPage(req, assertCurrent) {
      var query = buildAggregatedQuery(req);
      var url = graphtideUrl(query.params);
      var init = { headers: { 'x-ksv-graphtide-request': '1' } };
      var res = await timedFetch(url, init);
      if (!(res.status >= 200 && res.status < 300)) {
        unreadable(url, 'HTTP ' + res.status);
        var httpErr = new Error('HTTP ' + res.status);
        httpErr.status = res.status;
        throw httpErr;
      }
      var reply;
      try {
        reply = await readJsonBody(res);
      } catch (err) {
        if (err && err.name === 'SyntaxError') unreadable(url, 'not JSON');
        throw err;
      }
      assertCurrent();
      if (!reply || typeof reply !== 'object' || (reply.candles != null && !Array.isArray(reply.candles))) {
        unreadable(url, 'no candle list');
        throw new Error('Invalid market response: no candle list');
      }
      call('reportIndicatorErrors', reply, false);
      var candles = normalizeCandlesAscUnique(reply && reply.candles);
      var split = splitConfirmedAndLiveCandles(candles, timeframe(), { nowMs: now() });
      storeLive(split);
      var hasIndicators = !!(reply && reply.indicators);
      if (hasIndicators) takeIndicators(reply, query, split.confirmedCandles, req);
      if (!split.confirmedCandles.length && !split.liveCandle) return null; // no candle: exchange klines instead
      if (hasIndicators && !req.recovery && !req.resume) {
        call('applyAlignedDerivativesFromCurrentCandles', { candles: split.confirmedCandles, syncViewport: false, ahead: true });
      }
      return split.confirmedCandles;
    }

    async function fetchExchangePage(req, assertCurrent) {
      var params = { symbol: symbol(), interval: timeframe(), limit: getPageLimitForTimeframe(timeframe()) };
      if (req.appending) params.endTime = req.endTimeSec * 1000;
      var res = await timedFetch(withQuery(restBase(), '/fapi/v1/klines', params));
      if (!(res.status >= 200 && res.status < 300)) {
        var body = '';
        try { body = await res.text(); } catch (_) { body = ''; }
        var err = new Error('HTTP ' + res.status + ' ' + (res.statusText || '') + ': ' + String(body).slice(0, 200));
        err.status = res.status;
        throw err;
      }
      var json = await readJsonBody(res);
      assertCurrent();
      var split = splitConfirmedAndLiveCandles(normalizeCandlesAscUnique(parseBinanceKlines(json)), timeframe(), { nowMs: now() });
      storeLive(split);
      if (!split.confirmedCandles.length && !split.liveCandle) {
        if (req.appending) {
          var s = state();
          if (s && s.history) s.history.hasMore = false; // the exchange's history starts here
          call('updateExtendedHistoryButtonVisibility');
          return [];
        }
        throw new Error('No candle data returned');
      }
      return split.confirmedCandles;
    }

    async function fetchCandlesPage(options) {
      var o = options || {};
      var s = state() || {};
      var silent = !!o.silent;
      var recovery = !!o.recovery;
      var contextKey = requestContext();
      function assertCurrent() {
        if (requestContext() !== contextKey) throw supersededError();
      }
      var resume = Number.isFinite(o.resumeFromTimeSec) && Number.isFinite(o.resumeToTimeSec) &&
        o.resumeToTimeSec >= o.resumeFromTimeSec;
      var appending = Number.isFinite(o.endTimeSec);
      var req = {
        resume: resume,
        appending: appending,
        recovery: recovery,
        initial: !(s.market && s.market.candles && s.market.candles.length),
        endTimeSec: o.endTimeSec,
        resumeFromTimeSec: o.resumeFromTimeSec,
        resumeToTimeSec: o.resumeToTimeSec,
      };
      if (!silent && !(s.history && s.history.loading)) status('Loading…');
      if (!silent && !appending) {
        dots('main', true);
        dots('volume', true);
      }
      try {
        if (appending && s.history && s.history.extendedSource && EXTENDED_TIMEFRAMES[timeframe()] &&
            symbol() === 'BTCUSDT' && op('fetchExtendedHistoryPage')) {
          return await call('fetchExtendedHistoryPage', {
            endTimeSec: o.endTimeSec, silent: silent, assertRequestCurrent: assertCurrent,
          });
        }
        if (exchange() === 'binance' && symbol() === 'BTCUSDT') {
          var aggregated = null;
          try {
            aggregated = await fetchAggregatedPage(req, assertCurrent);
            if (!aggregated) console.warn('[candles] aggregated reply without candles, using exchange klines');
          } catch (err) {
            // The market service may be unreachable; the exchange keeps the chart usable.
            if (isSuperseded(err)) throw err;
            console.warn('[candles] aggregated candles failed, using exchange klines:', err && err.message);
          }
          if (aggregated) {
            if (!silent) status('Ready');
            if (!appending && s.market) s.market.loadFailed = false;
            return aggregated;
          }
        }
        var page = await fetchExchangePage(req, assertCurrent);
        if (!silent) status('Ready');
        if (!appending && s.market) s.market.loadFailed = false;
        return page;
      } catch (err) {
        if (silent) throw err;
        // A load the user left behind is not a failure: drop it without a word.
        if (isSuperseded(err)) return [];
        console.error('[candles] page load failed:', err);
        status('Error');
        call('showToast', FAILURE_TOAST);
        // Read by the load retry: nothing could be loaded, not an empty market.
        if (!appending && s.market) s.market.loadFailed = true;
        return [];
      } finally {
        if (!silent) dots('volume', false);
      }
    }

    function mergeCandlesAscUnique(existing, incoming) {
      var align = global.KSV_seriesAlignment;
      if (align && typeof align.mergeAscUnique === 'function') return align.mergeAscUnique(existing, incoming);
      return Array.isArray(existing) ? existing.slice() : [];
    }

    function getBinanceKlinesUrlForSymbol(sym, interval, limit) {
      return withQuery(restBase(), '/fapi/v1/klines', { symbol: sym, interval: interval, limit: limit });
    }

    function getBinanceKlinesUrlForSymbolWithEndTime(sym, interval, limit, endTimeMs) {
      return withQuery(restBase(), '/fapi/v1/klines', {
        symbol: sym, interval: interval, limit: limit,
        endTime: Number.isFinite(endTimeMs) ? Math.floor(endTimeMs) : null,
      });
    }

    async function fetchBinanceKlinesRange(args) {
      var a = args || {};
      var res = await fetchImpl()(withQuery(restBase(), '/fapi/v1/klines', {
        symbol: a.symbol,
        interval: a.interval,
        limit: a.limit,
        startTime: Number.isFinite(a.startTimeMs) ? Math.floor(a.startTimeMs) : null,
        endTime: Number.isFinite(a.endTimeMs) ? Math.floor(a.endTimeMs) : null,
      }));
      if (!(res.status >= 200 && res.status < 300)) throw new Error('Binance klines request failed: ' + res.status);
      return parseBinanceKlines(await readJsonBody(res));
    }

    return {
      fetchCandlesPage: fetchCandlesPage,
      buildAggregatedQuery: buildAggregatedQuery,
      mergeCandlesAscUnique: mergeCandlesAscUnique,
      fetchBinanceKlinesRange: fetchBinanceKlinesRange,
      getBinanceKlinesUrlForSymbol: getBinanceKlinesUrlForSymbol,
      getBinanceKlinesUrlForSymbolWithEndTime: getBinanceKlinesUrlForSymbolWithEndTime,
      getRequestContext: requestContext,
    };
  }

  global.KSV_candleHistory = {
    SUPERSEDED_MESSAGE: SUPERSEDED,
    intervalToSeconds: intervalToSeconds,
    getPageLimitForTimeframe: getPageLimitForTimeframe,
    getSettleDelayForInterval: getSettleDelayForInterval,
    normalizeCandleTimeToSec: normalizeCandleTimeToSec,
    normalizeCandlesAscUnique: normalizeCandlesAscUnique,
    parseBinanceKlines: parseBinanceKlines,
    splitConfirmedAndLiveCandles: splitConfirmedAndLiveCandles,
    isSuperseded: isSuperseded,
    createCandleHistory: createCandleHistory,
  };
})(typeof window !== 'undefined' ? window : globalThis);
