// Local trading-range reading of the chart's closed candles ("range-v1"): a deterministic heuristic the
// user can inspect before asking the model; never a prediction. Pure: no page access, so it also loads
// as a CommonJS module outside a page.
(function (root) {
  'use strict';

  var METHOD = 'range-v1';
  var MAX_INPUT = 2000;
  var MAX_CLOSED = 1500;
  var GROWTH = 1.18;

  function num(v) {
    return typeof v === 'number' ? v : Number(v);
  }

  function normalizeCandles(list) {
    if (!Array.isArray(list)) return [];
    var tail = list.length > MAX_INPUT ? list.slice(list.length - MAX_INPUT) : list;
    var byTime = new Map();
    for (var i = 0; i < tail.length; i++) {
      var c = tail[i];
      if (!c || typeof c !== 'object') continue;
      var time = num(c.time), open = num(c.open), high = num(c.high), low = num(c.low), close = num(c.close);
      if (!isFinite(time) || !isFinite(open) || !isFinite(high) || !isFinite(low) || !isFinite(close)) continue;
      if (time <= 0 || low <= 0) continue;
      if (high < Math.max(open, close) || low > Math.min(open, close)) continue;
      // Map keeps the first insertion's position; a later duplicate replaces the value only.
      byTime.set(time, { time: time, open: open, high: high, low: low, close: close });
    }
    var out = Array.from(byTime.values());
    out.sort(function (a, b) { return a.time - b.time; });
    return out;
  }

  // Sorts `scratch` in place (reused across windows to stay allocation-light).
  function quantileOf(scratch, n, q) {
    var view = scratch.subarray(0, n);
    view.sort();
    var pos = (n - 1) * q;
    var lo = Math.floor(pos);
    var hi = Math.ceil(pos);
    return view[lo] + (view[hi] - view[lo]) * (pos - lo);
  }

  function touches(candles, from, n, isTouch, spacing) {
    var count = 0;
    var last = -100;
    for (var i = 0; i < n; i++) {
      if (isTouch(candles[from + i]) && i - last >= spacing) {
        count++;
        last = i;
      }
    }
    return count;
  }

  // Tests the window of the last n candles of `candles`; returns its measures or null.
  function testWindow(candles, n, intervalSeconds, maxWidthPct, scratch) {
    var from = candles.length - n;
    var i;
    for (i = 0; i < n; i++) scratch[i] = candles[from + i].low;
    var lower = quantileOf(scratch, n, 0.05);
    for (i = 0; i < n; i++) scratch[i] = candles[from + i].high;
    var upper = quantileOf(scratch, n, 0.95);
    var width = upper - lower;
    var mid = (upper + lower) / 2;
    if (!(width > 0) || (width / mid) * 100 > maxWidthPct) return null;

    for (i = 1; i < n; i++) {
      var c = candles[from + i];
      var pc = candles[from + i - 1].close;
      scratch[i - 1] = Math.max(c.high - c.low, Math.abs(c.high - pc), Math.abs(c.low - pc));
    }
    var trMedian = n > 1 ? quantileOf(scratch, n - 1, 0.5) : 0;
    var tol = Math.max(0.2 * trMedian, 0.02 * width);
    var bandLo = lower - tol;
    var bandHi = upper + tol;

    var inside = 0;
    var sumX = 0, sumY = 0, sumXY = 0, sumXX = 0, path = 0;
    for (i = 0; i < n; i++) {
      var close = candles[from + i].close;
      if (close >= bandLo && close <= bandHi) inside++;
      sumX += i; sumY += close; sumXY += i * close; sumXX += i * i;
      if (i > 0) path += Math.abs(close - candles[from + i - 1].close);
    }
    var insideRatio = inside / n;

    var k = Math.max(3, Math.floor(n / 6));
    var kk = Math.min(k, n);
    for (i = 0; i < kk; i++) scratch[i] = candles[from + n - kk + i].close;
    var lastMedian = quantileOf(scratch, kk, 0.5);
    for (i = 0; i < kk; i++) scratch[i] = candles[from + i].close;
    var firstMedian = quantileOf(scratch, kk, 0.5);
    var drift = Math.abs(lastMedian - firstMedian) / width;

    var denom = n * sumXX - sumX * sumX;
    var slope = denom !== 0 ? (n * sumXY - sumX * sumY) / denom : 0;
    var slopeAcrossRange = Math.abs(slope * (n - 1)) / width;

    var firstClose = candles[from].close;
    var lastClose = candles[from + n - 1].close;
    var efficiency = path === 0 ? 0 : Math.abs(lastClose - firstClose) / path;

    var spacing = Math.max(3, Math.floor(n / 12));
    var upperLine = upper - 0.15 * width;
    var lowerLine = lower + 0.15 * width;
    var upperTouches = touches(candles, from, n, function (c) { return c.high >= upperLine; }, spacing);
    var lowerTouches = touches(candles, from, n, function (c) { return c.low <= lowerLine; }, spacing);

    if (insideRatio < 0.9 || drift > 0.45 || slopeAcrossRange > 0.45 || efficiency > 0.35) return null;
    if (upperTouches < 2 || lowerTouches < 2) return null;
    if (firstClose < bandLo || firstClose > bandHi || lastClose < bandLo || lastClose > bandHi) return null;

    var startTime = candles[from].time;
    var endTime = candles[from + n - 1].time + intervalSeconds;
    return {
      startTime: startTime,
      endTime: endTime,
      durationSeconds: endTime - startTime,
      durationDays: (endTime - startTime) / 86400,
      candleCount: n,
      lower: lower,
      upper: upper,
      widthPct: (width / mid) * 100,
      insideRatio: insideRatio,
      upperTouches: upperTouches,
      lowerTouches: lowerTouches,
      drift: drift,
      slopeAcrossRange: slopeAcrossRange,
      efficiency: efficiency,
    };
  }

  function windowSizes(minimum, length) {
    var sizes = [];
    for (var m = minimum; m < length; m = Math.ceil(m * GROWTH)) sizes.push(m);
    if (sizes.indexOf(length) < 0) sizes.push(length);
    return sizes;
  }

  function detectConsolidation(candles, options) {
    var opts = options || {};
    var intervalSeconds = opts.intervalSeconds === undefined ? 900 : opts.intervalSeconds;
    var I = typeof intervalSeconds === 'number' ? intervalSeconds : NaN;
    if (!isFinite(I) || I <= 0) return { method: METHOD, detected: false, reason: 'invalid-interval' };
    var maxWidthPct = isFinite(num(opts.maxWidthPct)) ? num(opts.maxWidthPct) : 10;
    var minimumCandles = isFinite(num(opts.minimumCandles)) && num(opts.minimumCandles) >= 1
      ? Math.floor(num(opts.minimumCandles)) : 32;
    var now = isFinite(num(opts.nowSeconds)) ? num(opts.nowSeconds) : Date.now() / 1000;

    var closed = normalizeCandles(candles).filter(function (c) { return c.time + I <= now; });
    if (closed.length > MAX_CLOSED) closed = closed.slice(closed.length - MAX_CLOSED);

    var cut = 0;
    for (var i = closed.length - 1; i > 0; i--) {
      if (closed[i].time - closed[i - 1].time > 1.5 * I) { cut = i; break; }
    }
    var usable = cut > 0 ? closed.slice(cut) : closed;

    var base = {
      method: METHOD,
      detected: false,
      loadedCandles: closed.length,
      usableCandles: usable.length,
      excludedGap: cut > 0,
      lastObservationTime: usable.length ? usable[usable.length - 1].time : null,
      intervalSeconds: I,
      parameters: { minimumCandles: minimumCandles, maxWidthPct: maxWidthPct },
    };
    if (usable.length < minimumCandles) {
      base.reason = 'insufficient-contiguous-history';
      return base;
    }

    var scratch = new Float64Array(usable.length);
    var winner = null;
    var sizes = windowSizes(minimumCandles, usable.length);
    for (var s = 0; s < sizes.length; s++) {
      var measured = testWindow(usable, sizes[s], I, maxWidthPct, scratch);
      if (measured) winner = measured;
    }
    if (!winner) {
      base.reason = 'no-supported-range';
      return base;
    }
    var limit = Math.min(usable.length, Math.ceil(winner.candleCount * GROWTH));
    for (var n = winner.candleCount + 1; n <= limit; n++) {
      var refined = testWindow(usable, n, I, maxWidthPct, scratch);
      if (!refined) break;
      winner = refined;
    }

    base.detected = true;
    base.status = 'candidate';
    base.source = 'selected-chart-closed-candles';
    base.startCensored = winner.candleCount === usable.length;
    base.stale = now - winner.endTime > Math.max(2 * I, 300);
    for (var key in winner) base[key] = winner[key];
    return base;
  }

  var api = { METHOD: METHOD, normalizeCandles: normalizeCandles, detectConsolidation: detectConsolidation };
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  if (root) root.KSV_assistantAnalysis = api;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
