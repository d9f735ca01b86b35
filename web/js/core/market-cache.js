/*
 * The session market cache: the shown candles and the raw indicator lists of
 * the current selection, kept in session storage so that a reload within the
 * tab draws the market before the network answers.
 */
(function (root) {
  'use strict';

  function constants() { return root.KSV_constants || {}; }

  var VERSION = 5;
  var MAX_AGE_MS = 1200000;
  var SAVE_DELAY_MS = 180;
  var DEFAULT_KEY = 'ksv_terminal_market_cache_v1';
  // A bounded record keeps the write cheap on every live tick and well
  // inside the storage quota; the warm load revalidates the full window.
  var MAX_CANDLES = 5000;
  var MAX_RECORD_CHARS = 2000000;
  var CLIP_MARGIN_SEC = 2592000; // the longest carry-forward gap
  var REFRESH_UNCHANGED_MS = 60000;
  var RAW_KEYS = [
    'openInterestRaw', 'fundingRateRaw', 'fundingRateExchangeRaw', 'optionsOpenInterestRaw', 'longShortRaw',
    'liquidationsShortRaw', 'liquidationsLongRaw', 'etfNetInflowRaw', 'fearGreedRaw', 'trendsRaw', 'mvrvRaw',
    'nuplRaw', 'dominanceRaw', 'm2Raw', 'dxyRaw', 'soprRaw', 'puellRaw', 'hashRateRaw', 'realizedPlRaw', 'vddRaw'
  ];

  function isFiniteNumber(v) { return typeof v === 'number' && isFinite(v); }

  function normalizePoints(list) {
    if (!Array.isArray(list)) return [];
    var out = [];
    for (var i = 0; i < list.length; i++) {
      var p = list[i];
      if (!p || typeof p !== 'object') continue;
      var time = Number(p.time);
      var value = p.value === null || p.value === '' ? NaN : Number(p.value);
      if (!isFinite(time) || !isFinite(value)) continue;
      var point = { time: time, value: value };
      if (isFiniteNumber(p.sourceTime)) point.sourceTime = p.sourceTime;
      if (p.color !== undefined && p.color !== null) point.color = p.color;
      out.push(point);
    }
    out.sort(function (a, b) { return a.time - b.time; });
    return out;
  }

  function clipFrom(list, fromSec) {
    if (!Array.isArray(list)) return [];
    var lo = 0, hi = list.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (list[mid] && list[mid].time < fromSec) lo = mid + 1; else hi = mid;
    }
    return lo === 0 ? list : list.slice(lo);
  }

  // ctx (read when needed, each optional): state, storagePolicy, storageKey,
  // getCurrentSymbol, getTimeframe, getExchange, normalizeCandlesAscUnique,
  // splitConfirmedAndLiveCandles, setLiveCandles, refreshStatus,
  // rebuildDerivedSeries, applyAlignedDerivativesFromCurrentCandles,
  // applyTimeScaleOptions, applySharedTimeAxisVisibility, applyInitialViewport,
  // now, setTimeout, clearTimeout.
  function createMarketCache(ctx) {
    var engine = root.KSV_engineContext.create(ctx, '[cache]');
    var read = engine.read;
    var op = engine.op;
    var call = engine.invoke;
    function state() { return read('state') || {}; }
    function policy() { return read('storagePolicy') || root.KSV_storagePolicy || null; }
    function key() {
      var k = read('storageKey');
      if (k) return k;
      var c = root.KSV_constants;
      return (c && c.MARKET_CACHE_STORAGE_KEY) || DEFAULT_KEY;
    }
    function now() { var fn = op('now'); return fn ? fn() : Date.now(); }
    function symbol() { return String(call('getCurrentSymbol') || constants().SYMBOL || '').toUpperCase(); }
    function timeframe() { return String(call('getTimeframe') || constants().TIMEFRAME || ''); }
    function exchange() { return String(call('getExchange') || constants().EXCHANGE || ''); }
    // Called as plain functions: the page's timers refuse another `this`.
    function later(fn, ms) {
      var set = op('setTimeout');
      return set ? set(fn, ms) : root.setTimeout(fn, ms);
    }
    function cancel(id) {
      var clear = op('clearTimeout');
      if (clear) clear(id); else root.clearTimeout(id);
    }

    function savable() {
      var s = state();
      var m = s.market || {};
      var p = policy();
      if (!p || typeof p.safeSessionStorageSet !== 'function' || !key()) return false;
      if (!Array.isArray(m.candles) || !m.candles.length) return false;
      // A replay shows a past slice (and an episode its own indicator lists), not the market.
      var r = s.replay;
      if (r && (r.active || r.derivativesBeforePreset)) return false;
      return !!m.cacheWarm || m.cacheHydrated === true;
    }

    function buildRecord(savedAt, maxCandles) {
      var s = state();
      var d = s.derivatives || {};
      var candles = s.market.candles;
      if (candles.length > maxCandles) candles = candles.slice(candles.length - maxCandles);
      var from = candles[0].time - CLIP_MARGIN_SEC;
      var derivatives = {};
      RAW_KEYS.forEach(function (k) { derivatives[k] = clipFrom(d[k], from); });
      var q = d.lastQuery;
      return {
        version: VERSION,
        savedAt: savedAt,
        symbol: symbol(),
        timeframe: timeframe(),
        exchange: exchange(),
        candles: candles,
        derivatives: derivatives,
        lastQuery: q && typeof q === 'object' ? q : null
      };
    }

    var timer = null;
    var requestedAt = 0;
    var lastInputs = null;
    var lastWriteAt = 0;

    // What the record is made of, by identity: the stored candles (and their
    // newest one, which a close replaces in place), every raw list (a changed
    // list is a new list) and the query. A live tick that only moved the
    // forming candle, which is not cached, changes none of them.
    function inputs() {
      var s = state();
      var d = s.derivatives || {};
      var c = s.market.candles;
      var out = [symbol(), timeframe(), exchange(), c, c.length, c[c.length - 1], d.lastQuery];
      RAW_KEYS.forEach(function (k) { out.push(d[k]); });
      return out;
    }
    function sameInputs(a, b) {
      if (!a || a.length !== b.length) return false;
      for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
      return true;
    }

    function writeNow() {
      timer = null;
      // The state may have moved on during the delay (a market change
      // stops saving); the record reflects the state as it is now.
      if (!savable()) return;
      // Unchanged content is written again now and then, so that the stored
      // age stays well inside the restore limit while a candle is forming.
      var now = inputs();
      if (sameInputs(lastInputs, now) && requestedAt - lastWriteAt < REFRESH_UNCHANGED_MS) return;
      lastInputs = now;
      lastWriteAt = requestedAt;
      var limit = MAX_CANDLES;
      var text = null;
      while (limit >= 1) {
        try {
          text = JSON.stringify(buildRecord(requestedAt, limit));
        } catch (_) {
          return;
        }
        if (text.length <= MAX_RECORD_CHARS) break;
        text = null;
        limit = Math.floor(limit / 2);
      }
      if (!text) return;
      // setItem replaces the entry whole or not at all: a full storage keeps
      // the previous snapshot intact.
      policy().safeSessionStorageSet(key(), text);
    }

    function persistMarketCache() {
      if (!savable()) return;
      requestedAt = now();
      if (timer !== null) cancel(timer);
      timer = later(writeNow, SAVE_DELAY_MS);
    }

    function normalizeRecord(raw) {
      if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
      var normalize = op('normalizeCandlesAscUnique') ||
        (root.KSV_candleHistory && root.KSV_candleHistory.normalizeCandlesAscUnique);
      if (typeof normalize !== 'function') return null;
      var candles = normalize(raw.candles);
      if (!Array.isArray(candles) || !candles.length) return null;
      var src = raw.derivatives && typeof raw.derivatives === 'object' ? raw.derivatives : {};
      var derivatives = {};
      RAW_KEYS.forEach(function (k) { derivatives[k] = normalizePoints(src[k]); });
      var version = raw.version === undefined ? 1 : Number(raw.version);
      var savedAt = raw.savedAt === undefined ? now() : Number(raw.savedAt);
      return {
        version: version,
        savedAt: savedAt,
        symbol: String(raw.symbol || '').toUpperCase(),
        timeframe: String(raw.timeframe || ''),
        exchange: String(raw.exchange || ''),
        candles: candles,
        derivatives: derivatives,
        lastQuery: raw.lastQuery && typeof raw.lastQuery === 'object' ? raw.lastQuery : null
      };
    }

    function show() {
      var steps = [
        function () { call('refreshStatus'); },
        function () { call('rebuildDerivedSeries', { preserveViewport: false }); },
        function () { call('applyAlignedDerivativesFromCurrentCandles', { syncViewport: false }); },
        function () { call('applyTimeScaleOptions'); },
        function () { call('applySharedTimeAxisVisibility'); },
        function () { call('applyInitialViewport'); },
        function () {
          var flow = root.KSV_orderFlow;
          if (flow && typeof flow.scheduleRecompute === 'function') flow.scheduleRecompute();
        }
      ];
      steps.forEach(function (step) {
        try { step(); } catch (_) { /* a restore never fails the start-up */ }
      });
    }

    function hydrateMarketCache() {
      try {
        var p = policy();
        if (!p || typeof p.safeSessionStorageGetJson !== 'function') return false;
        var rec = normalizeRecord(p.safeSessionStorageGetJson(key(), null));
        if (!rec || rec.version !== VERSION) return false;
        if (rec.symbol !== symbol() || rec.timeframe !== timeframe() || rec.exchange !== exchange()) return false;
        if (!(now() - rec.savedAt <= MAX_AGE_MS)) return false;
        var s = state();
        var splitFn = op('splitConfirmedAndLiveCandles') ||
          (root.KSV_candleHistory && root.KSV_candleHistory.splitConfirmedAndLiveCandles);
        var split = (typeof splitFn === 'function' && splitFn(rec.candles, timeframe(), { nowMs: now() })) ||
          { confirmedCandles: rec.candles, liveCandle: null };
        // The candle lists have one owner; without it nothing is restored.
        if (!op('setLiveCandles')) {
          root.KSV_engineContext.reportSkip('[cache] setLiveCandles');
          return false;
        }
        call('setLiveCandles', split.confirmedCandles);
        if (s.live) s.live.currentCandle = split.liveCandle || null;
        if (!s.market) s.market = {};
        s.market.cacheWarm = true;
        s.market.cacheHydrated = true;
        if (!s.derivatives) s.derivatives = {};
        RAW_KEYS.forEach(function (k) { s.derivatives[k] = rec.derivatives[k]; });
        if (rec.lastQuery) s.derivatives.lastQuery = rec.lastQuery;
      } catch (_) {
        return false;
      }
      show();
      return true;
    }

    return { persistMarketCache: persistMarketCache, hydrateMarketCache: hydrateMarketCache };
  }

  root.KSV_marketCache = { createMarketCache: createMarketCache };
})(typeof window !== 'undefined' ? window : globalThis);
