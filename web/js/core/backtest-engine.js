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

  // ---- reading candles: value columns, key layouts and a signature in one pass ----------------

  var hashScratch = new Float64Array(1);
  var hashWords = new Int32Array(hashScratch.buffer);

  // Two 32-bit FNV-style lanes; kept in an Int32Array so updates stay untagged integers.
  function Hasher() {
    this.lanes = new Int32Array([0x811c9dc5 | 0, 0x01000193]);
  }
  Hasher.prototype.word = function (w) {
    var lanes = this.lanes;
    var h1 = Math.imul(lanes[0] ^ w, 16777619);
    lanes[0] = h1;
    lanes[1] = Math.imul(lanes[1] ^ w, -2048144777) + (h1 >>> 7);
  };
  Hasher.prototype.number = function (v) {
    hashScratch[0] = v;
    this.word(hashWords[0]);
    this.word(hashWords[1]);
  };
  Hasher.prototype.text = function (s) {
    this.word(s.length);
    for (var i = 0; i < s.length; i++) this.word(s.charCodeAt(i));
  };
  Hasher.prototype.value = function (v) {
    if (typeof v === 'number') {
      this.number(v);
      return;
    }
    this.word(v === undefined ? -1 : v === null ? -2 : -3);
    if (v !== undefined && v !== null) this.text(typeof v + ':' + String(v));
  };
  Hasher.prototype.digest = function () {
    return (this.lanes[0] >>> 0).toString(16) + ':' + (this.lanes[1] >>> 0).toString(16);
  };

  // Value columns of the candles (see candle-columns.js), every key and value hashed on the way.
  function readCandles(candles, hasher) {
    return root.KSV_candleColumns.read(candles, hasher, false);
  }

  // A column as numbers for the computations: Number() of each value, NaN when not finite or absent.
  function numericColumn(read, name) {
    var n = read.n;
    var out = new Float64Array(n).fill(NaN);
    var u = read.indexOf.get(name);
    out.present = u !== undefined;
    if (u === undefined) return out;
    var col = read.columns[u];
    var typed = col instanceof Float64Array;
    var layouts = read.layouts, layoutOf = read.layoutOf;
    var has = layouts.map(function (l) { return l.cols.indexOf(u) >= 0; });
    for (var i = 0; i < n; i++) {
      if (!has[layoutOf[i]]) continue;
      var v = typed ? col[i] : Number(col[i]);
      out[i] = isFinite(v) ? v : NaN;
    }
    return out;
  }

  // Finite points of every aligned list that has any, hashed into the signature as they are read.
  function readAligned(derivatives, hasher) {
    var out = [];
    for (var f = 0; f < ALIGNED_FIELDS.length; f++) {
      var points = derivatives[ALIGNED_FIELDS[f][1]];
      if (!Array.isArray(points) || !points.length) continue;
      var times = new Float64Array(points.length);
      var values = new Float64Array(points.length);
      var m = 0, ascending = true;
      for (var i = 0; i < points.length; i++) {
        var p = points[i];
        if (!p) continue;
        var t = Number(p.time);
        var v = Number(p.value);
        if (!isFinite(t) || !isFinite(v)) continue;
        if (m > 0 && t < times[m - 1]) ascending = false;
        times[m] = t;
        values[m] = v;
        m++;
      }
      if (!m) continue;
      hasher.word(f);
      hasher.word(m);
      for (var j = 0; j < m; j++) {
        hasher.number(times[j]);
        hasher.number(values[j]);
      }
      out.push({ field: ALIGNED_FIELDS[f][0], times: times, values: values, length: m, ascending: ascending });
    }
    return out;
  }

  function strictlyAscending(values) {
    for (var i = 1; i < values.length; i++) if (!(values[i] > values[i - 1])) return false;
    return values.length === 0 || !isNaN(values[0]);
  }

  // The value at exactly each candle's time, else 0; of several points at one time the last wins.
  function alignColumn(list, candleTimes) {
    var n = candleTimes.length;
    var out = new Float64Array(n);
    var times = list.times, values = list.values, m = list.length;
    if (list.ascending && strictlyAscending(candleTimes)) {
      var j = 0;
      for (var i = 0; i < n; i++) {
        var t = candleTimes[i];
        while (j < m && times[j] < t) j++;
        while (j < m && times[j] === t) out[i] = values[j++];
      }
      return out;
    }
    var map = new Map();
    for (var k = 0; k < m; k++) map.set(times[k], values[k]);
    for (var c = 0; c < n; c++) {
      var v = map.get(candleTimes[c]);
      out[c] = v === undefined ? 0 : v;
    }
    return out;
  }

  // ---- candle copies in one fixed shape ------------------------------------------------------

  // One generated constructor per key list: every copy it makes shares one hidden class with all
  // fields in the object itself, where adding ~40 fields one by one to `{}` walks a shape transition
  // per field and regrows the property store (measured: most of the enrichment time, mostly GC).
  // Key names only ever enter the source as JSON string literals.
  var shapes = new Map();
  var MAX_SHAPES = 64;

  function makeShape(keys) {
    var body = '';
    for (var i = 0; i < keys.length; i++) body += 'this[' + JSON.stringify(keys[i]) + '] = s[' + i + '][i];\n';
    try {
      var Ctor = new Function('s', 'i', body);
      Ctor.prototype = Object.prototype; // plain records: the constructor stays out of the copies
      return function (sources, i) { return new Ctor(sources, i); };
    } catch (e) {
      // Without eval (a strict content policy), the same fields in the same order, one by one.
      return function (sources, i) {
        var o = {};
        for (var k = 0; k < keys.length; k++) o[keys[k]] = sources[k][i];
        return o;
      };
    }
  }

  function shapeFor(keys) {
    var id = keys.join('\u0000');
    var make = shapes.get(id);
    if (!make) {
      if (shapes.size >= MAX_SHAPES) shapes.clear();
      make = makeShape(keys);
      shapes.set(id, make);
    }
    return make;
  }

  // Per candle layout: the output keys (the candle's own, then `extra` names not among them) and the
  // column each one reads; `extra` columns replace a candle value of the same name in place.
  function planCopies(read, extraNames, extraColumns) {
    return read.layouts.map(function (layout) {
      var keys = layout.keys.slice();
      var sources = layout.cols.map(function (u) { return read.columns[u]; });
      for (var e = 0; e < extraNames.length; e++) {
        var at = keys.indexOf(extraNames[e]);
        if (at >= 0) {
          sources[at] = extraColumns[e];
        } else {
          keys.push(extraNames[e]);
          sources.push(extraColumns[e]);
        }
      }
      return { keys: keys, sources: sources, make: shapeFor(keys) };
    });
  }

  function copyCandles(read, plans) {
    var out = new Array(read.n);
    var layoutOf = read.layoutOf;
    for (var i = 0; i < read.n; i++) {
      var plan = plans[layoutOf[i]];
      out[i] = plan.make(plan.sources, i);
    }
    return out;
  }

  // The last enrichment, keyed by the signature of its candles and aligned lists. `base` is what
  // buildBacktestCandles returned for them; `enriched` the copies with the computed fields too. Both
  // are shared by every call with the same candles, so callers treat them as read-only (the script
  // runners only hand them to a worker, which gets its own copy).
  var cache = null;

  function buildBacktestCandles(input) {
    var candles = input && Array.isArray(input.candles) ? input.candles : [];
    if (!candles.length) return [];
    var derivatives = (input && input.derivatives) || {};
    var hasher = new Hasher();
    var read = readCandles(candles, hasher);
    var aligned = readAligned(derivatives, hasher);
    var signature = hasher.digest();
    if (cache && cache.signature === signature) return cache.base;

    var times = numericColumn(read, 'time');
    var names = aligned.map(function (a) { return a.field; });
    var columns = aligned.map(function (a) { return alignColumn(a, times); });
    var base = copyCandles(read, planCopies(read, names, columns));
    cache = { signature: signature, base: base, enriched: null, enrichedWithFlow: null };
    return base;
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

  var FIELD_NAMES = ['rsi', 'atr', 'macd_line', 'macd_signal', 'macd_histogram', 'bb_upper', 'bb_middle',
    'bb_lower', 'stoch_rsi_k', 'stoch_rsi_d', 'price_change', 'oi_change', 'long_short_ratio_change',
    'volume_ratio', 'net_longs_pctl', 'net_shorts_pctl', 'funding_pctl', 'taker_delta', 'taker_buy_ratio',
    'taker_delta_pctl', 'cvd', 'cvd_change', 'ema_9', 'ema_21', 'ema_50', 'ema_200'];
  var INPUT_KEYS = ['close', 'high', 'low', 'volume', 'takerBuyQuote', 'open_interest', 'long_short_ratio',
    'net_longs', 'net_shorts', 'funding_rate'];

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
    var orderFlow = orderFlowModule();
    if (orderFlow) {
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

  function orderFlowModule() {
    var orderFlow = root && root.KSV_orderFlow;
    return orderFlow && typeof orderFlow.computeOrderFlow === 'function' ? orderFlow : null;
  }

  function fieldsOf(candles, read) {
    var cols = {};
    for (var k = 0; k < INPUT_KEYS.length; k++) cols[INPUT_KEYS[k]] = numericColumn(read, INPUT_KEYS[k]);
    var fields = computeFields(candles, cols);
    return FIELD_NAMES.map(function (name) { return fields[name]; });
  }

  // Lists that did not come from buildBacktestCandles get the fields written into their own candles;
  // the columns are kept for the last such list, so a rerun over unchanged candles only copies numbers.
  var memo = { signature: null, columns: null, withFlow: null };

  function injectInPlace(candles) {
    var hasher = new Hasher();
    var read = readCandles(candles, hasher);
    var signature = hasher.digest();
    var withFlow = !!orderFlowModule();
    var columns;
    if (memo.signature === signature && memo.withFlow === withFlow) {
      columns = memo.columns;
    } else {
      columns = fieldsOf(candles, read);
      memo = { signature: signature, columns: columns, withFlow: withFlow };
    }
    for (var i = 0; i < candles.length; i++) {
      var c = candles[i];
      if (!c || typeof c !== 'object') continue;
      for (var f = 0; f < FIELD_NAMES.length; f++) c[FIELD_NAMES[f]] = columns[f][i];
    }
    return candles;
  }

  function injectIndicators(candles) {
    if (!Array.isArray(candles) || candles.length === 0) return candles;
    if (!cache || candles !== cache.base) return injectInPlace(candles);
    var withFlow = !!orderFlowModule();
    if (cache.enriched && cache.enrichedWithFlow === withFlow) return cache.enriched;
    // The shared copies stay as they were built: the enriched ones are new copies in one shape.
    var read = readCandles(candles, new Hasher());
    var columns = fieldsOf(candles, read);
    cache.enriched = copyCandles(read, planCopies(read, FIELD_NAMES, columns));
    cache.enrichedWithFlow = withFlow;
    return cache.enriched;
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
