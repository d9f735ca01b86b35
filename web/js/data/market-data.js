/*
 * Loaders of single indicator series from the market service, and the poller
 * that folds the latest open-interest, funding and liquidation values into
 * the raw lists every minute. Every loader answers ascending SeriesPoint lists
 * with one point per time.
 */
(function (root) {
  'use strict';

  function constants() { return root.KSV_constants || {}; }
  // The loaders' own timeframes: a request without one asks for hourly rows, and the latest
  // values fold into 15-minute buckets while the chart's timeframe is unknown.
  var LOADER_TIMEFRAME = '1h';
  var LATEST_BUCKET_TIMEFRAME = '15m';

  var POLL_INTERVAL_MS = 60000;
  var POLL_MIN_SPACING_MS = 45000;
  var ETF_HOUR_UTC = 17;
  var TIME_KEYS = ['time', 'timestamp', 't', 'date', 'datetime'];

  function api() { return root.KSV_api || null; }

  function looseNumber(v) {
    var a = api();
    if (a && typeof a.parseLooseNumber === 'function') return a.parseLooseNumber(v);
    var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    return typeof n === 'number' && isFinite(n) ? n : null;
  }

  function anyTimeToSec(v) {
    var a = api();
    if (a && typeof a.parseAnyTimeToSec === 'function') return a.parseAnyTimeToSec(v);
    if (typeof v === 'number' && isFinite(v)) return Math.floor(v > 1e10 ? v / 1000 : v);
    var ms = Date.parse(v);
    return isFinite(ms) ? Math.floor(ms / 1000) : null;
  }

  function firstPresent(row, keys) {
    for (var i = 0; i < keys.length; i++) {
      var v = row[keys[i]];
      if (v !== undefined && v !== null && v !== '') return v;
    }
    return undefined;
  }

  function firstFinite(row, keys) {
    for (var i = 0; i < keys.length; i++) {
      var n = looseNumber(row[keys[i]]);
      if (n !== null) return n;
    }
    return null;
  }

  function dedupeSeriesByTime(points) {
    if (!Array.isArray(points)) return [];
    var kept = points.filter(function (p) { return p && typeof p.time === 'number' && isFinite(p.time); });
    // Stable sort: of equal times the later input stays last and wins below.
    kept.sort(function (a, b) { return a.time - b.time; });
    var out = [];
    for (var i = 0; i < kept.length; i++) {
      if (out.length && out[out.length - 1].time === kept[i].time) out[out.length - 1] = kept[i];
      else out.push(kept[i]);
    }
    return out;
  }

  function rowsToPoints(rows, valueKeys, timeOf) {
    if (!Array.isArray(rows)) return [];
    var out = [];
    for (var i = 0; i < rows.length; i++) {
      var row = rows[i];
      if (!row || typeof row !== 'object') continue;
      var time = timeOf ? timeOf(row) : anyTimeToSec(firstPresent(row, TIME_KEYS));
      var value = firstFinite(row, valueKeys);
      if (time === null || time === undefined || !isFinite(time) || value === null) continue;
      out.push({ time: time, value: value });
    }
    return dedupeSeriesByTime(out);
  }

  // One placement for ETF days on every path: 17:00 UTC of the row's UTC day.
  // The candles' own intervals then decide which candle shows the day.
  function etfRowTime(row) {
    var raw = firstPresent(row, ['date', 'timestamp', 'time']);
    var sec = anyTimeToSec(raw);
    if (sec === null) return null;
    var d = new Date(sec * 1000);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), ETF_HOUR_UTC) / 1000;
  }

  function etfRowsToPoints(rows) {
    return rowsToPoints(rows, ['total', 'value'], etfRowTime);
  }

  // Days are spread over their candles by the alignment, so a bucket never
  // needs to be coarser than the day (weekly epoch buckets start on Thursday).
  function fearGreedBucket(tf) {
    return tf === '1w' || tf === '1M' ? '1d' : tf;
  }

  function fearGreedRowsToPoints(rows, tf) {
    var a = api();
    var bucket = fearGreedBucket(tf);
    var points = rowsToPoints(rows, ['value'], function (row) {
      var sec = anyTimeToSec(firstPresent(row, ['timestamp', 'time', 'date']));
      if (sec === null) return null;
      if (a && typeof a.bucketTimestampToIntervalSeconds === 'function') {
        return a.bucketTimestampToIntervalSeconds(sec, bucket);
      }
      return sec;
    });
    points.forEach(function (p) { p.value = Math.max(0, Math.min(100, p.value)); });
    return points;
  }

  function requestTimeframe(q) {
    return String((q && (q.interval || q.timeframe)) || LOADER_TIMEFRAME);
  }

  function positiveRounded(v, fallback) {
    var n = Number(v);
    return v !== null && v !== undefined && v !== '' && isFinite(n) ? Math.max(1, Math.round(n)) : fallback;
  }

  async function requestIndicators(query, indicators) {
    var a = api();
    if (!a || typeof a.fetchJson !== 'function' || typeof a.buildServerlessUrl !== 'function') {
      throw new Error('Market service helpers unavailable');
    }
    var q = query || {};
    var params = {
      timeframe: requestTimeframe(q),
      days: positiveRounded(q.days, 120),
      limit: positiveRounded(q.limit, 1500),
      indicators: indicators,
      from: q.from,
      to: q.to,
      fundingExchange: q.fundingExchange,
      oiContracts: q.oiContracts,
      oiUnit: q.oiUnit
    };
    var url = a.buildServerlessUrl('graphtide-candles', params);
    return a.fetchJson(url, { headers: { 'x-ksv-graphtide-request': '1' } });
  }

  function checkError(reply, key) {
    var errors = reply && reply.indicatorErrors;
    if (errors && typeof errors === 'object' && Object.prototype.hasOwnProperty.call(errors, key)) {
      throw new Error(key + ' query failed: ' + errors[key]);
    }
  }

  function replyList(reply, name) {
    if (reply && reply.indicators && reply.indicators[name] !== undefined) return reply.indicators[name];
    if (reply && reply.maps && reply.maps[name] !== undefined) return reply.maps[name];
    return [];
  }

  // listName may name fall-backs: the first list the reply holds is taken.
  function simpleLoader(sent, listName, valueKeys, checked) {
    var names = Array.isArray(listName) ? listName : [listName];
    return async function (query) {
      var reply = await requestIndicators(query, sent);
      if (checked !== false) checkError(reply, checked || sent);
      var list = [];
      for (var i = 0; i < names.length; i++) {
        list = replyList(reply, names[i]);
        if (Array.isArray(list) && list.length) break;
      }
      return rowsToPoints(list, valueKeys);
    };
  }

  async function loadOiAggregated(query) {
    var reply = await requestIndicators(query, 'open_interest_aggregated');
    checkError(reply, 'openInterestAggregated');
    var oi = root.KSV_openInterestAggregated;
    var rows = replyList(reply, 'openInterestAggregated');
    return oi && typeof oi.normalize === 'function' ? oi.normalize(rows) : [];
  }

  var DOMINANCE_LISTS = [
    ['btc', 'dominance'],
    ['altcoins', 'dominanceAltcoins'],
    ['altcoinsIncludingStablecoins', 'dominanceAltcoinStablecoins'],
    ['stablecoins', 'dominanceStablecoins'],
    ['ethereum', 'dominanceEthereum']
  ];

  async function loadDominance(query) {
    var reply = await requestIndicators(query,
      'dominance,dominance_altcoins,dominance_altcoin_stablecoins,dominance_stablecoins,dominance_ethereum');
    var out = {};
    DOMINANCE_LISTS.forEach(function (pair) {
      out[pair[0]] = rowsToPoints(replyList(reply, pair[1]), ['value', pair[1]]);
    });
    return out;
  }

  async function loadEtfNetInflow(query) {
    var reply = await requestIndicators(query, 'etf');
    checkError(reply, 'etf');
    return etfRowsToPoints(replyList(reply, 'etf'));
  }

  async function loadFearGreed(query) {
    var reply = await requestIndicators(query, 'fearGreed');
    checkError(reply, 'fearGreed');
    return fearGreedRowsToPoints(replyList(reply, 'fearGreed'), requestTimeframe(query));
  }

  function liquidationSide(list) {
    return rowsToPoints(list, ['value'], function (row) {
      return anyTimeToSec(firstPresent(row, ['time', 'timestamp', 'date']));
    });
  }

  function liquidationMap(map) {
    if (!map || typeof map !== 'object') return [];
    var out = [];
    Object.keys(map).forEach(function (key) {
      var time = anyTimeToSec(key);
      var value = looseNumber(map[key]);
      if (time !== null && value !== null) out.push({ time: time, value: value });
    });
    return dedupeSeriesByTime(out);
  }

  function liquidationsFromReply(reply) {
    var liq = (reply && reply.indicators && reply.indicators.liquidations) ||
      (reply && reply.maps && reply.maps.liquidations);
    if (liq && (Array.isArray(liq.shortRaw) || Array.isArray(liq.longRaw))) {
      return { shortRaw: liquidationSide(liq.shortRaw), longRaw: liquidationSide(liq.longRaw) };
    }
    if (liq && liq.short && liq.long && typeof liq.short === 'object' && typeof liq.long === 'object') {
      return { shortRaw: liquidationMap(liq.short), longRaw: liquidationMap(liq.long) };
    }
    return { shortRaw: [], longRaw: [] };
  }

  async function loadLiquidations(query) {
    return liquidationsFromReply(await requestIndicators(query, 'liquidations'));
  }

  var LATEST_VALUE_KEYS = {
    openInterest: ['openInterest', 'open_interest', 'oi', 'value'],
    funding: ['globalFundingRate', 'fundingRate', 'funding_rate', 'rate', 'value']
  };

  async function loadLatestIndicators(names) {
    var list = Array.isArray(names) ? names : ['openInterest', 'funding'];
    if (!list.length) return { updatedAt: null, indicators: {}, source: {} };
    var a = api();
    if (!a || typeof a.fetchJson !== 'function') throw new Error('Market service helpers unavailable');
    var reply = await a.fetchJson(a.buildServerlessUrl('graphtide-indicators-latest', { indicators: list.join(',') }));
    var rows = (reply && reply.indicators) || {};
    var indicators = {};
    list.forEach(function (name) {
      var row = rows[name];
      var point = null;
      if (row && typeof row === 'object') {
        var time = anyTimeToSec(firstPresent(row, TIME_KEYS));
        var value = firstFinite(row, LATEST_VALUE_KEYS[name] || ['value']);
        if (time !== null && value !== null) point = { time: time, value: value };
      }
      indicators[name] = point;
    });
    return {
      updatedAt: reply && reply.updatedAt !== undefined ? reply.updatedAt : null,
      indicators: indicators,
      source: (reply && reply.source) || {}
    };
  }

  function isoSeconds(sec) {
    return new Date(sec * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z');
  }

  function currentTimeframe() {
    var actions = root.KSV_actions;
    var select = actions && actions.timeframeSelect;
    if (!select && root.document && typeof root.document.getElementById === 'function') {
      select = root.document.getElementById('timeframe');
    }
    return (select && select.value) || constants().TIMEFRAME;
  }

  async function loadLatestLiquidations(candles) {
    var timed = Array.isArray(candles)
      ? candles.filter(function (c) { return c && typeof c.time === 'number' && isFinite(c.time); })
      : [];
    if (timed.length < 2) return { shortRaw: [], longRaw: [] };
    return loadLiquidations({
      days: 1,
      limit: 2,
      interval: currentTimeframe(),
      from: isoSeconds(timed[timed.length - 2].time),
      to: isoSeconds(Math.floor(Date.now() / 1000))
    });
  }

  // --- latest-value poller -------------------------------------------------

  var pollRunning = false;
  var lastPollStartedAt = 0;

  function pageHidden() {
    var doc = root.document;
    return !!(doc && (doc.hidden || doc.visibilityState === 'hidden'));
  }

  function indexOfTime(list, time) {
    // Latest values land at the end; search backwards.
    for (var i = list.length - 1; i >= 0; i--) {
      if (list[i].time === time) return i;
      if (list[i].time < time) return -(i + 2);
    }
    return -1;
  }

  // Inserts or replaces the point of its time; answers whether the list changed.
  function upsert(list, point, keepIfNewer) {
    var at = indexOfTime(list, point.time);
    if (at >= 0) {
      var old = list[at];
      var oldSource = typeof old.sourceTime === 'number' ? old.sourceTime : old.time;
      if (keepIfNewer && oldSource > point.sourceTime) return false;
      var newSource = point.sourceTime !== undefined ? point.sourceTime : point.time;
      if (old.value === point.value && oldSource === newSource) return false;
      list[at] = point;
      return true;
    }
    var insertAt = -at - 1; // after index -(at) - 2
    list.splice(insertAt, 0, point);
    return true;
  }

  function foldLatest(state, key, point, tf) {
    if (!point || !isFinite(point.time) || !isFinite(point.value)) return false;
    var a = api();
    var bucket = a && typeof a.bucketTimestampToIntervalSeconds === 'function'
      ? a.bucketTimestampToIntervalSeconds(point.time, tf || LATEST_BUCKET_TIMEFRAME)
      : point.time;
    if (bucket === null || !isFinite(bucket)) return false;
    // A changed list is a new list: the alignment keeps its work for lists
    // it has seen and realigns the ones that were replaced.
    var list = Array.isArray(state.derivatives[key]) ? state.derivatives[key].slice() : [];
    if (!upsert(list, { time: bucket, sourceTime: point.time, value: point.value }, true)) return false;
    state.derivatives[key] = list;
    return true;
  }

  function foldLiquidations(d, key, latest) {
    var list = Array.isArray(d[key]) ? d[key].slice() : [];
    var changed = false;
    (latest || []).forEach(function (p) {
      if (!p || !isFinite(p.time) || !isFinite(p.value)) return;
      if (upsert(list, { time: p.time, value: p.value }, false)) changed = true;
    });
    if (changed) d[key] = list;
    return changed;
  }

  async function pollLatestValues() {
    var actions = root.KSV_actions;
    var state = actions && typeof actions.getState === 'function' ? actions.getState() : null;
    if (pollRunning || pageHidden() || !state || !state.derivatives) return;
    if (!state.live || state.live.enabled === false) return;
    if (state.market && state.market.recoveryInFlight) return;
    if (state.replay && state.replay.active) return;
    var on = state.indicators || {};
    var names = [];
    if (on.openInterest || on.netLongs || on.netShorts) names.push('openInterest');
    if (on.fundingRate) names.push('funding');
    var wantLiquidations = !!on.liquidations;
    var candles = state.market && state.market.candles;
    if (!names.length && !wantLiquidations) return;
    if (!Array.isArray(candles) || !candles.length) return;
    var now = Date.now();
    if (now - lastPollStartedAt < POLL_MIN_SPACING_MS) return;
    pollRunning = true;
    lastPollStartedAt = now;
    var tf = currentTimeframe();
    var symbol = typeof actions.getCurrentSymbol === 'function' ? actions.getCurrentSymbol() : '';
    var context = [state.market.loadToken, symbol, tf].join('|');
    try {
      var results = await Promise.all([
        loadLatestIndicators(names),
        wantLiquidations ? loadLatestLiquidations(candles) : null
      ]);
      var nowSymbol = typeof actions.getCurrentSymbol === 'function' ? actions.getCurrentSymbol() : '';
      if (state.market.recoveryInFlight || (state.replay && state.replay.active) ||
          [state.market.loadToken, nowSymbol, currentTimeframe()].join('|') !== context) return;
      var latest = results[0].indicators || {};
      var changed = false;
      if (names.indexOf('openInterest') >= 0 && foldLatest(state, 'openInterestRaw', latest.openInterest, tf)) changed = true;
      if (names.indexOf('funding') >= 0 && foldLatest(state, 'fundingRateRaw', latest.funding, tf)) changed = true;
      if (results[1]) {
        if (foldLiquidations(state.derivatives, 'liquidationsShortRaw', results[1].shortRaw)) changed = true;
        if (foldLiquidations(state.derivatives, 'liquidationsLongRaw', results[1].longRaw)) changed = true;
      }
      if (!changed) return;
      if (typeof actions.applyAlignedDerivativesFromCurrentCandles === 'function') {
        actions.applyAlignedDerivativesFromCurrentCandles({ candles: state.market.candles, syncViewport: false, force: true });
      }
      var renderers = root.KSV_seriesRenderers;
      if (renderers && typeof renderers.applyDerivativeMainOverlays === 'function') renderers.applyDerivativeMainOverlays();
      if (typeof actions.scheduleDerivativeOverlaysRedraw === 'function') actions.scheduleDerivativeOverlaysRedraw();
    } catch (err) {
      console.warn('[latest-live-indicators] failed', err);
    } finally {
      pollRunning = false;
    }
  }

  root.KSV_marketData = {
    loadOpenInterest: simpleLoader('openInterest', 'openInterest', ['open_interest', 'openInterest', 'oi', 'value']),
    loadOiAggregated: loadOiAggregated,
    loadFundingRate: simpleLoader('funding', ['funding', 'fundingRate'], ['globalFundingRate', 'funding_rate', 'fundingRate', 'rate', 'value']),
    loadFundingRateExchange: simpleLoader('funding_exchange', 'fundingExchange', ['value', 'funding_rate', 'fundingRate', 'rate'], 'fundingExchange'),
    loadOptionsOpenInterest: simpleLoader('options_open_interest', 'optionsOpenInterest', ['value', 'openInterest', 'open_interest', 'oi'], false),
    loadLongShortRatio: simpleLoader('longShort', 'longShort', ['long_short_ratio', 'longShortRatio', 'ratio', 'value']),
    loadTrends: simpleLoader('trends', 'trends', ['trends', 'value', 'interest']),
    loadMvrv: simpleLoader('mvrv', 'mvrv', ['mvrv', 'value']),
    loadNupl: simpleLoader('nupl', 'nupl', ['nupl', 'value']),
    loadSopr: simpleLoader('sopr', 'sopr', ['sopr', 'value']),
    loadPuell: simpleLoader('puell', 'puell', ['puell', 'value']),
    loadHashRate: simpleLoader('hashRate', 'hashRate', ['hashRate', 'value']),
    loadRealizedPl: simpleLoader('realizedPl', 'realizedPl', ['realizedPl', 'value']),
    loadVdd: simpleLoader('vdd', 'vdd', ['vddMultiple', 'vdd', 'value']),
    loadM2: simpleLoader('m2', 'm2', ['m2Supply', 'm2', 'value']),
    loadDxy: simpleLoader('dxy', 'dxy', ['dxy', 'close', 'value']),
    loadDominance: loadDominance,
    loadEtfNetInflow: loadEtfNetInflow,
    loadFearGreed: loadFearGreed,
    loadLiquidations: loadLiquidations,
    loadLatestIndicators: loadLatestIndicators,
    loadLatestLiquidations: loadLatestLiquidations,
    dedupeSeriesByTime: dedupeSeriesByTime,
    etfRowsToPoints: etfRowsToPoints
  };

  if (typeof root.setInterval === 'function') root.setInterval(pollLatestValues, POLL_INTERVAL_MS);
})(typeof window !== 'undefined' ? window : globalThis);
