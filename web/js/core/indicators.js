/*
 * Technical indicators over candles or series points. Pure, never throwing,
 * linear in the number of points (running sums, no re-summed windows) except
 * the volume profile, which is points x overlapped bins.
 */
(function (root) {
  'use strict';

  function toNum(v) {
    if (typeof v === 'number') return v;
    if (typeof v === 'string' && v.trim() !== '') return Number(v);
    return NaN;
  }

  // Times and values of the usable elements: close when finite, else value.
  function normalize(points) {
    if (!Array.isArray(points)) return { n: 0, times: new Float64Array(0), values: new Float64Array(0) };
    var times = new Float64Array(points.length);
    var values = new Float64Array(points.length);
    var n = 0;
    for (var i = 0; i < points.length; i++) {
      var el = points[i];
      if (!el) continue;
      var t = toNum(el.time);
      var v = toNum(el.close);
      if (!isFinite(v)) v = toNum(el.value);
      if (!isFinite(t) || !isFinite(v)) continue;
      times[n] = t;
      values[n] = v;
      n++;
    }
    return { n: n, times: times, values: values };
  }

  function periodOf(arg, fallback, minimum) {
    var p = Math.floor(toNum(arg));
    if (!p) p = fallback; // 0 and NaN mean the default
    return Math.max(minimum, p);
  }

  function gaps(series) {
    var out = new Array(series.n);
    for (var i = 0; i < series.n; i++) out[i] = { time: series.times[i] };
    return out;
  }

  function smaOf(s, n) {
    var out = [];
    if (s.n < n) return out;
    var sum = 0;
    for (var i = 0; i < s.n; i++) {
      sum += s.values[i];
      if (i >= n) sum -= s.values[i - n];
      if (i >= n - 1) out.push({ time: s.times[i], value: sum / n });
    }
    return out;
  }

  // EMA by index: NaN before the seed (the mean of the first n values).
  function emaValues(values, count, n) {
    var out = new Float64Array(count).fill(NaN);
    if (count < n) return out;
    var alpha = 2 / (n + 1);
    var sum = 0;
    for (var i = 0; i < n; i++) sum += values[i];
    var ema = sum / n;
    out[n - 1] = ema;
    for (var j = n; j < count; j++) {
      ema = values[j] * alpha + ema * (1 - alpha);
      out[j] = ema;
    }
    return out;
  }

  function sma(points, period) {
    return smaOf(normalize(points), periodOf(period, 1, 1));
  }

  function ema(points, period) {
    var s = normalize(points);
    var n = periodOf(period, 1, 1);
    var out = [];
    if (s.n < n) return out;
    var values = emaValues(s.values, s.n, n);
    for (var i = n - 1; i < s.n; i++) out.push({ time: s.times[i], value: values[i] });
    return out;
  }

  function bollinger(points, period, mult) {
    var s = normalize(points);
    var n = periodOf(period, 1, 1);
    var k = typeof mult === 'number' && isFinite(mult) ? mult : 2;
    var basis = [], upper = [], lower = [];
    if (s.n < n) return { basis: basis, upper: upper, lower: lower };
    // Sums of the values shifted by the first one: prices near 1e5 squared
    // would otherwise cancel away the variance of a quiet window.
    var shift = s.values[0];
    var sum = 0, sumSq = 0;
    for (var i = 0; i < s.n; i++) {
      var v = s.values[i] - shift;
      sum += v;
      sumSq += v * v;
      if (i >= n) {
        var old = s.values[i - n] - shift;
        sum -= old;
        sumSq -= old * old;
      }
      if (i < n - 1) continue;
      var offset = sum / n;
      var mean = shift + offset;
      // Population variance, clamped: rounding can push it slightly below 0.
      var sd = Math.sqrt(Math.max(0, sumSq / n - offset * offset));
      var t = s.times[i];
      basis.push({ time: t, value: mean });
      upper.push({ time: t, value: mean + k * sd });
      lower.push({ time: t, value: mean - k * sd });
    }
    return { basis: basis, upper: upper, lower: lower };
  }

  function rsiValue(avgGain, avgLoss) {
    var rs;
    if (avgLoss === 0) rs = avgGain > 0 ? 100 : 0;
    else rs = avgGain / avgLoss;
    return 100 - 100 / (1 + rs);
  }

  function rsi(points, period) {
    var s = normalize(points);
    var n = periodOf(period, 14, 2);
    if (s.n === 0) return [];
    if (s.n < n + 1) return gaps(s);
    var out = new Array(s.n);
    for (var g = 0; g < n; g++) out[g] = { time: s.times[g] };
    var avgGain = 0, avgLoss = 0;
    for (var i = 1; i <= n; i++) {
      var change = s.values[i] - s.values[i - 1];
      if (change > 0) avgGain += change; else avgLoss -= change;
    }
    avgGain /= n;
    avgLoss /= n;
    out[n] = { time: s.times[n], value: rsiValue(avgGain, avgLoss) };
    for (var j = n + 1; j < s.n; j++) {
      var ch = s.values[j] - s.values[j - 1];
      avgGain = avgGain * (1 - 1 / n) + (ch > 0 ? ch : 0) / n;
      avgLoss = avgLoss * (1 - 1 / n) + (ch < 0 ? -ch : 0) / n;
      out[j] = { time: s.times[j], value: rsiValue(avgGain, avgLoss) };
    }
    return out;
  }

  function macd(points, fast, slow, signal) {
    var s = normalize(points);
    var f = periodOf(fast, 12, 2);
    var sl = periodOf(slow, 26, 3);
    var g = periodOf(signal, 9, 2);
    var empty = { macd: [], signal: [], histogram: [] };
    if (s.n < sl + 1) return empty;
    var fastValues = emaValues(s.values, s.n, f);
    var slowValues = emaValues(s.values, s.n, sl);
    // The MACD line where both averages exist, as a compact sequence.
    var lineIndex = new Int32Array(s.n);
    var lineValues = new Float64Array(s.n);
    var m = 0;
    for (var i = 0; i < s.n; i++) {
      if (isNaN(slowValues[i]) || isNaN(fastValues[i])) continue;
      lineIndex[m] = i;
      lineValues[m] = fastValues[i] - slowValues[i];
      m++;
    }
    if (m < g) return empty;
    var signalValues = emaValues(lineValues, m, g);
    // Expand onto every input time; points are built with their final shape.
    var macdOut = new Array(s.n), signalOut = new Array(s.n), histOut = new Array(s.n);
    var k = 0;
    for (var j = 0; j < s.n; j++) {
      var t = s.times[j];
      if (k < m && lineIndex[k] === j) {
        var v = lineValues[k];
        var sg = signalValues[k];
        macdOut[j] = { time: t, value: v };
        if (isNaN(sg)) {
          signalOut[j] = { time: t };
          histOut[j] = { time: t };
        } else {
          signalOut[j] = { time: t, value: sg };
          histOut[j] = { time: t, value: v - sg };
        }
        k++;
      } else {
        macdOut[j] = { time: t };
        signalOut[j] = { time: t };
        histOut[j] = { time: t };
      }
    }
    return { macd: macdOut, signal: signalOut, histogram: histOut };
  }

  var VPVR_MAX_BINS = 200;

  function vpvr(candles, bins) {
    if (!Array.isArray(candles) || candles.length < 2) return [];
    // Beyond the settings' 200 rows a profile shows nothing more, and a stored huge count
    // would allocate and walk bins by the billion.
    var b = Math.min(VPVR_MAX_BINS, periodOf(bins, 50, 20));
    var lowest = Infinity, highest = -Infinity;
    for (var i = 0; i < candles.length; i++) {
      var c = candles[i];
      if (!c) continue;
      var lo = toNum(c.low), hi = toNum(c.high);
      if (isFinite(lo) && lo < lowest) lowest = lo;
      if (isFinite(hi) && hi > highest) highest = hi;
    }
    if (!isFinite(lowest) || !isFinite(highest) || !(lowest < highest)) return [];
    var h = (highest - lowest) / b;
    var volumes = new Float64Array(b);
    for (var j = 0; j < candles.length; j++) {
      var cd = candles[j];
      if (!cd) continue;
      var high = toNum(cd.high), low = toNum(cd.low), vol = toNum(cd.volume);
      if (!isFinite(high) || !isFinite(low) || !isFinite(vol)) continue;
      var span = high - low || 0.01;
      // Only the bins the candle's range can touch; the others overlap 0.
      var first = Math.max(0, Math.floor((low - lowest) / h) - 1);
      var last = Math.min(b - 1, Math.ceil((high - lowest) / h));
      for (var k = first; k <= last; k++) {
        var overlap = Math.min(lowest + (k + 1) * h, high) - Math.max(lowest + k * h, low);
        if (overlap > 0) volumes[k] += vol * overlap / span;
      }
    }
    var out = [];
    for (var q = 0; q < b; q++) {
      if (volumes[q] > 0) out.push({ price: lowest + (q + 0.5) * h, volume: volumes[q] });
    }
    return out;
  }

  function mayerMultiple(points, period) {
    var s = normalize(points);
    var p = period === undefined || period === null ? 200 : periodOf(period, 1, 1);
    var out = new Array(s.n);
    if (s.n < p) return gaps(s);
    // The running sum of the SMA, without building its point list.
    var sum = 0;
    for (var i = 0; i < s.n; i++) {
      sum += s.values[i];
      if (i >= p) sum -= s.values[i - p];
      var avg = sum / p;
      out[i] = i >= p - 1 && isFinite(avg) && avg > 0 ? { time: s.times[i], value: s.values[i] / avg } : { time: s.times[i] };
    }
    return out;
  }

  root.KSV_indicators = {
    sma: sma,
    ema: ema,
    bollinger: bollinger,
    rsi: rsi,
    macd: macd,
    vpvr: vpvr,
    mayerMultiple: mayerMultiple
  };
})(typeof window !== 'undefined' ? window : globalThis);
