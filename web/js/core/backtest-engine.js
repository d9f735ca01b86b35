// Candles for user scripts: copies of the chart's candles with the aligned derivative, on-chain and
// macro values at each candle's time and the computed technical and order-flow fields, so a script can
// test "RSI below 30 while funding is negative" without computing anything itself.
(function (root) {
  'use strict';

  // [field, aligned list of the derivative store]
  var ALIGNED_FIELDS = [
    ['open_interest', 'openInterestAligned'],
    ['funding_rate', 'fundingRateAligned'],
    ['long_short_ratio', 'longShortAligned'],
    ['net_longs', 'netLongsAligned'],
    ['net_shorts', 'netShortsAligned'],
    ['liquidations_long', 'liquidationsLongAligned'],
    ['liquidations_short', 'liquidationsShortAligned'],
    ['etf', 'etfNetInflowAligned'],
    ['fear_greed', 'fearGreedAligned'],
    ['trends', 'trendsAligned'],
    ['mvrv', 'mvrvAligned'],
    ['nupl', 'nuplAligned'],
    ['dominance', 'dominanceAligned'],
    ['altcoin_dominance', 'altcoinDominanceAligned'],
    ['altcoin_stablecoin_dominance', 'altcoinStablecoinDominanceAligned'],
    ['stablecoin_dominance', 'stablecoinDominanceAligned'],
    ['ethereum_dominance', 'ethereumDominanceAligned'],
    ['m2', 'm2Aligned'],
    ['dxy', 'dxyAligned'],
  ];

  var ORDER_FLOW_OPTIONS = { deltaPctlLookback: 200, deltaPctlMinSamples: 20, cvdChangeWindow: 7 };

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function round(v, digits) {
    if (!finite(v)) return 0;
    var f = digits === 4 ? 1e4 : 1e2;
    return Math.round(v * f) / f || 0; // no -0 in script data
  }

  function timeMap(points) {
    if (!Array.isArray(points)) return null;
    var map = null;
    for (var i = 0; i < points.length; i++) {
      var p = points[i];
      if (!p) continue;
      var t = Number(p.time);
      var v = Number(p.value);
      if (!isFinite(t) || !isFinite(v)) continue;
      if (!map) map = new Map();
      map.set(t, v);
    }
    return map;
  }

  function buildBacktestCandles(input) {
    var candles = input && Array.isArray(input.candles) ? input.candles : [];
    if (!candles.length) return [];
    var derivatives = (input && input.derivatives) || {};
    var maps = [];
    for (var f = 0; f < ALIGNED_FIELDS.length; f++) {
      var map = timeMap(derivatives[ALIGNED_FIELDS[f][1]]);
      if (map) maps.push([ALIGNED_FIELDS[f][0], map]);
    }
    var out = new Array(candles.length);
    for (var i = 0; i < candles.length; i++) {
      var c = candles[i];
      var copy = {};
      for (var key in c) copy[key] = c[key];
      for (var m = 0; m < maps.length; m++) {
        var v = maps[m][1].get(Number(c.time));
        copy[maps[m][0]] = v === undefined ? 0 : v;
      }
      out[i] = copy;
    }
    return out;
  }

  // ---- single-pass series over Float64Arrays; NaN marks "undefined" --------------------------

  function ema(values, period) {
    var n = values.length;
    var out = new Float64Array(n).fill(NaN);
    if (n < period) return out;
    var sum = 0;
    for (var i = 0; i < period; i++) sum += values[i];
    var prev = sum / period;
    out[period - 1] = prev;
    var k = 2 / (period + 1);
    for (var j = period; j < n; j++) {
      prev = values[j] * k + prev * (1 - k);
      out[j] = prev;
    }
    return out;
  }

  function rsi14(close) {
    var n = close.length;
    var out = new Float64Array(n).fill(NaN);
    if (n <= 14) return out;
    var gain = 0, loss = 0;
    for (var i = 1; i <= 14; i++) {
      var d = close[i] - close[i - 1];
      if (d > 0) gain += d; else loss -= d;
    }
    gain /= 14;
    loss /= 14;
    out[14] = loss === 0 ? 100 : 100 - 100 / (1 + gain / loss);
    for (var j = 15; j < n; j++) {
      var dd = close[j] - close[j - 1];
      gain = (gain * 13 + (dd > 0 ? dd : 0)) / 14;
      loss = (loss * 13 + (dd < 0 ? -dd : 0)) / 14;
      out[j] = loss === 0 ? 100 : 100 - 100 / (1 + gain / loss);
    }
    return out;
  }

  function atr14(high, low, close) {
    var n = close.length;
    var out = new Float64Array(n).fill(NaN);
    if (n < 15) return out;
    var tr = function (i) {
      return Math.max(high[i] - low[i], Math.abs(high[i] - close[i - 1]), Math.abs(low[i] - close[i - 1]));
    };
    var sum = 0;
    for (var i = 1; i <= 14; i++) sum += tr(i);
    var prev = sum / 14;
    out[14] = prev;
    for (var j = 15; j < n; j++) {
      prev = (prev * 13 + tr(j)) / 14;
      out[j] = prev;
    }
    return out;
  }

  // EMA over the defined tail of `values` (the signal line starts at the MACD line's first value).
  function emaFromFirstDefined(values, period) {
    var n = values.length;
    var start = 0;
    while (start < n && isNaN(values[start])) start++;
    var out = new Float64Array(n).fill(NaN);
    if (start >= n) return out;
    var part = ema(values.subarray(start), period);
    out.set(part, start);
    return out;
  }

  function percentChange(values, present, w) {
    var n = values.length;
    var out = new Float64Array(n).fill(NaN);
    if (!present) return out;
    for (var i = w; i < n; i++) {
      var earlier = values[i - w];
      var cur = values[i];
      if (isFinite(earlier) && earlier !== 0 && isFinite(cur)) out[i] = ((cur - earlier) / Math.abs(earlier)) * 100;
    }
    return out;
  }

  // Rank against at most 200 earlier finite values, kept sorted so each step costs O(log L + shift).
  function percentileRank(values, present) {
    var n = values.length;
    var out = new Float64Array(n).fill(NaN);
    if (!present) return out;
    var ring = new Float64Array(200);
    var sorted = [];
    var head = 0, size = 0;
    for (var i = 0; i < n; i++) {
      var cur = values[i];
      if (!isFinite(cur)) continue;
      if (size >= 20) out[i] = (upperBound(sorted, cur) / size) * 100;
      if (size === 200) {
        var oldest = ring[head];
        sorted.splice(lowerBound(sorted, oldest), 1);
        size--;
      }
      ring[head] = cur;
      head = (head + 1) % 200;
      size++;
      sorted.splice(upperBound(sorted, cur), 0, cur);
    }
    return out;
  }

  function lowerBound(sorted, v) {
    var lo = 0, hi = sorted.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (sorted[mid] < v) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function upperBound(sorted, v) {
    var lo = 0, hi = sorted.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (sorted[mid] <= v) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function column(candles, key) {
    var out = new Float64Array(candles.length);
    var present = false;
    for (var i = 0; i < candles.length; i++) {
      var c = candles[i];
      if (c && key in c) present = true;
      var v = c ? Number(c[key]) : NaN;
      out[i] = isFinite(v) ? v : NaN;
    }
    out.present = present;
    return out;
  }

  var FIELD_NAMES = ['rsi', 'atr', 'macd_line', 'macd_signal', 'macd_histogram', 'bb_upper', 'bb_middle',
    'bb_lower', 'stoch_rsi_k', 'stoch_rsi_d', 'price_change', 'oi_change', 'long_short_ratio_change',
    'volume_ratio', 'net_longs_pctl', 'net_shorts_pctl', 'funding_pctl', 'taker_delta', 'taker_buy_ratio',
    'taker_delta_pctl', 'cvd', 'cvd_change', 'ema_9', 'ema_21', 'ema_50', 'ema_200'];
  var INPUT_KEYS = ['close', 'high', 'low', 'volume', 'takerBuyQuote', 'open_interest', 'long_short_ratio',
    'net_longs', 'net_shorts', 'funding_rate'];

  // Every script run enriches fresh candle copies; the computed columns are kept for the last input
  // seen, so a batch or a rerun over unchanged candles only copies numbers.
  var memo = { hash: null, length: -1, fields: null };
  var hashScratch = new Float64Array(1);
  var hashWords = new Int32Array(hashScratch.buffer);

  function hashColumns(columns) {
    var h1 = 0x811c9dc5 | 0, h2 = 0x01000193 | 0;
    for (var c = 0; c < columns.length; c++) {
      var col = columns[c];
      h1 = Math.imul(h1 ^ (col.present ? 1 : 2), 16777619);
      for (var i = 0; i < col.length; i++) {
        hashScratch[0] = col[i];
        h1 = Math.imul(h1 ^ hashWords[0], 16777619);
        h2 = Math.imul(h2 ^ hashWords[1], 2246822519) + (h1 >>> 7);
      }
    }
    return (h1 >>> 0).toString(16) + ':' + (h2 >>> 0).toString(16);
  }

  function computeFields(candles, cols) {
    var n = candles.length;
    var close = cols.close, high = cols.high, low = cols.low, volume = cols.volume;

    var rsi = rsi14(close);
    var atr = atr14(high, low, close);
    var ema12 = ema(close, 12);
    var ema26 = ema(close, 26);
    var macdLine = new Float64Array(n);
    for (var i = 0; i < n; i++) macdLine[i] = ema12[i] - ema26[i];
    var macdSignal = emaFromFirstDefined(macdLine, 9);
    var macdHistogram = new Float64Array(n);
    for (i = 0; i < n; i++) macdHistogram[i] = macdLine[i] - macdSignal[i];

    var bbUpper = new Float64Array(n).fill(NaN);
    var bbMiddle = new Float64Array(n).fill(NaN);
    var bbLower = new Float64Array(n).fill(NaN);
    var volumeRatio = new Float64Array(n).fill(NaN);
    var volSum = 0;
    for (i = 0; i < n; i++) {
      if (i >= 19) {
        var sum = 0;
        for (var a = i - 19; a <= i; a++) sum += close[a];
        var mean = sum / 20;
        var sq = 0;
        for (var b = i - 19; b <= i; b++) sq += (close[b] - mean) * (close[b] - mean);
        var sd = Math.sqrt(sq / 20);
        bbMiddle[i] = mean;
        bbUpper[i] = mean + 2 * sd;
        bbLower[i] = mean - 2 * sd;
      }
      volSum += volume[i];
      if (i >= 20) volSum -= volume[i - 20];
      if (i >= 19) {
        var vMean = volSum / 20;
        if (isFinite(vMean) && vMean > 0) volumeRatio[i] = volume[i] / vMean;
      }
    }

    var stoch = new Float64Array(n).fill(NaN);
    for (i = 27; i < n; i++) {
      var lo = Infinity, hi = -Infinity, ok = true;
      for (var s = i - 13; s <= i; s++) {
        if (isNaN(rsi[s])) { ok = false; break; }
        if (rsi[s] < lo) lo = rsi[s];
        if (rsi[s] > hi) hi = rsi[s];
      }
      if (ok) stoch[i] = hi === lo ? 0 : ((rsi[i] - lo) / (hi - lo)) * 100;
    }
    var stochK = mean3(stoch);
    var stochD = mean3(stochK);

    var flow = null;
    var orderFlow = root && root.KSV_orderFlow;
    if (orderFlow && typeof orderFlow.computeOrderFlow === 'function') {
      try {
        flow = orderFlow.computeOrderFlow(candles, ORDER_FLOW_OPTIONS);
      } catch (e) {
        flow = null;
      }
    }
    var flowColumn = function (name) {
      var out = new Float64Array(n).fill(NaN);
      var list = flow && flow[name];
      if (!list) return out;
      for (var k = 0; k < n; k++) {
        var v = list[k];
        if (v !== null && v !== undefined) out[k] = Number(v);
      }
      return out;
    };

    var raw = {
      rsi: rsi, atr: atr, macd_line: macdLine, macd_signal: macdSignal, macd_histogram: macdHistogram,
      bb_upper: bbUpper, bb_middle: bbMiddle, bb_lower: bbLower, stoch_rsi_k: stochK, stoch_rsi_d: stochD,
      price_change: percentChange(close, true, 7),
      oi_change: percentChange(cols.open_interest, cols.open_interest.present, 7),
      long_short_ratio_change: percentChange(cols.long_short_ratio, cols.long_short_ratio.present, 7),
      volume_ratio: volumeRatio,
      net_longs_pctl: percentileRank(cols.net_longs, cols.net_longs.present),
      net_shorts_pctl: percentileRank(cols.net_shorts, cols.net_shorts.present),
      funding_pctl: percentileRank(cols.funding_rate, cols.funding_rate.present),
      taker_delta: flowColumn('taker_delta'), taker_buy_ratio: flowColumn('taker_buy_ratio'),
      taker_delta_pctl: flowColumn('taker_delta_pctl'), cvd: flowColumn('cvd'), cvd_change: flowColumn('cvd_change'),
      ema_9: ema(close, 9), ema_21: ema(close, 21), ema_50: ema(close, 50), ema_200: ema(close, 200),
    };
    var fields = {};
    for (var f = 0; f < FIELD_NAMES.length; f++) {
      var name = FIELD_NAMES[f];
      var digits = name === 'rsi' || name === 'taker_buy_ratio' ? 4 : 2;
      var src = raw[name];
      var rounded = new Float64Array(n);
      for (i = 0; i < n; i++) rounded[i] = round(src[i], digits);
      fields[name] = rounded;
    }
    return fields;
  }

  function injectIndicators(candles) {
    if (!Array.isArray(candles) || candles.length === 0) return candles;
    var cols = {};
    var list = [];
    for (var k = 0; k < INPUT_KEYS.length; k++) {
      cols[INPUT_KEYS[k]] = column(candles, INPUT_KEYS[k]);
      list.push(cols[INPUT_KEYS[k]]);
    }
    var hash = hashColumns(list);
    var fields;
    if (memo.hash === hash && memo.length === candles.length && memo.fields) {
      fields = memo.fields;
    } else {
      fields = computeFields(candles, cols);
      memo = { hash: hash, length: candles.length, fields: fields };
    }
    for (var f = 0; f < FIELD_NAMES.length; f++) {
      var name = FIELD_NAMES[f];
      var values = fields[name];
      for (var i = 0; i < candles.length; i++) {
        if (candles[i]) candles[i][name] = values[i];
      }
    }
    return candles;
  }

  function mean3(values) {
    var n = values.length;
    var out = new Float64Array(n).fill(NaN);
    for (var i = 2; i < n; i++) {
      var a = values[i - 2], b = values[i - 1], c = values[i];
      if (!isNaN(a) && !isNaN(b) && !isNaN(c)) out[i] = (a + b + c) / 3;
    }
    return out;
  }

  var api = { buildBacktestCandles: buildBacktestCandles, injectIndicators: injectIndicators };
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  if (root) root.KSV_backtest = api;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
