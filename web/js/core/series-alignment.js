/*
 * Point lists placed onto candle times. Every aligner returns exactly one
 * point per candle (a value or a gap point {time}) so that logical index i is
 * the i-th candle on every panel. Each one is a single walk over the candles
 * with a pointer into the series; input lists are expected ascending and are
 * only sorted (once) when they are not.
 */
(function (root) {
  'use strict';

  var MONTH = '1M';
  var BAR_SECONDS = {
    '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '2h': 7200,
    '4h': 14400, '1d': 86400, '1w': 604800
  };

  function num(value) {
    if (typeof value === 'number') return isFinite(value) ? value : null;
    if (typeof value === 'string') {
      var text = value.trim();
      if (!text) return null;
      var parsed = Number(text);
      return isFinite(parsed) ? parsed : null;
    }
    return null;
  }

  function timeOf(entry) {
    if (!entry) return null;
    var t = entry.time;
    return typeof t === 'number' && isFinite(t) ? t : num(t);
  }

  function isAscending(list) {
    var prev = -Infinity;
    for (var i = 0; i < list.length; i++) {
      var t = timeOf(list[i]);
      if (t === null) continue;
      if (t < prev) return false;
      prev = t;
    }
    return true;
  }

  // Ascending view of a list; the common (sorted) case costs one check, and a
  // list checked before at the same length is not walked again (the live
  // path realigns the same raw lists on every tick).
  var checked = typeof WeakMap === 'function' ? new WeakMap() : null;
  function ascending(list) {
    if (!Array.isArray(list)) return [];
    if (checked && checked.get(list) === list.length) return list;
    if (isAscending(list)) {
      if (checked) checked.set(list, list.length);
      return list;
    }
    return list.filter(function (p) { return timeOf(p) !== null; })
      .sort(function (a, b) { return timeOf(a) - timeOf(b); });
  }

  // First index whose time is >= t (entries without a time count as earlier).
  function lowerBound(points, t) {
    var lo = 0, hi = points.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      var tm = timeOf(points[mid]);
      if (tm === null || tm < t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // First index whose time is > t.
  function upperBound(points, t) {
    var lo = 0, hi = points.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      var tm = timeOf(points[mid]);
      if (tm === null || tm <= t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function firstCandleTime(candles) {
    for (var i = 0; i < candles.length; i++) {
      var t = timeOf(candles[i]);
      if (t !== null) return t;
    }
    return null;
  }

  function smallestStep(candles) {
    var best = Infinity;
    var prev = null;
    for (var i = 0; i < candles.length; i++) {
      var t = timeOf(candles[i]);
      if (t === null) continue;
      if (prev !== null) {
        var d = t - prev;
        if (d > 0 && d < best) best = d;
      }
      prev = t;
    }
    return best === Infinity ? null : best;
  }

  function mergeAscUnique(a, b) {
    var left = ascending(a);
    var right = ascending(b);
    var out = [];
    var lastTime = null;
    function push(entry) {
      var t = timeOf(entry);
      if (t === null) return;
      if (lastTime !== null && t === lastTime) out[out.length - 1] = entry;
      else { out.push(entry); lastTime = t; }
    }
    var i = 0, j = 0;
    while (i < left.length || j < right.length) {
      if (j >= right.length) { push(left[i++]); continue; }
      if (i >= left.length) { push(right[j++]); continue; }
      var ta = timeOf(left[i]);
      var tb = timeOf(right[j]);
      if (ta === null) { i++; continue; }
      if (tb === null) { j++; continue; }
      // At equal times the entry of b goes last, so it replaces the one of a.
      if (ta <= tb) push(left[i++]);
      else push(right[j++]);
    }
    return out;
  }

  function alignCarryForward(series, candles, opts) {
    if (!Array.isArray(candles) || candles.length === 0) return series;
    if (!Array.isArray(series)) return [];
    var o = opts || {};
    var points = ascending(series);
    var maxGap = Number(o.maxGapSeconds) > 0 ? Number(o.maxGapSeconds) : null;
    if (maxGap === null) {
      var step = smallestStep(candles);
      maxGap = step ? step * 6 : Infinity;
    }
    var lastSeriesTime = -Infinity;
    for (var k = points.length - 1; k >= 0 && lastSeriesTime === -Infinity; k--) {
      var pt = timeOf(points[k]);
      if (pt !== null) lastSeriesTime = pt;
    }
    var out = new Array(candles.length);
    var p = 0;
    var current = null;
    var sourceTime = null;
    // Start at the last point at or before the first candle: its source time
    // counts, and its value or the latest value before it.
    var t0 = firstCandleTime(candles);
    if (t0 !== null) {
      var at = upperBound(points, t0) - 1;
      while (at >= 0 && timeOf(points[at]) === null) at--;
      if (at > 0) {
        var last = points[at];
        var st0 = num(last.sourceTime);
        sourceTime = st0 !== null ? st0 : timeOf(last);
        for (var b = at; b >= 0 && current === null; b--) {
          if (points[b] && timeOf(points[b]) !== null) current = num(points[b].value);
        }
        p = at + 1;
      }
    }
    for (var i = 0; i < candles.length; i++) {
      var t = timeOf(candles[i]);
      while (p < points.length) {
        var point = points[p];
        var tp = timeOf(point);
        if (tp === null) { p++; continue; }
        if (t === null || tp > t) break;
        var v = num(point.value);
        if (v !== null) current = v;
        var st = num(point.sourceTime);
        sourceTime = st !== null ? st : tp;
        p++;
      }
      if (current === null || t === null ||
          (o.preserveLatestGap && t > lastSeriesTime) ||
          t - sourceTime > maxGap) {
        out[i] = { time: t };
      } else {
        out[i] = { time: t, value: current };
      }
    }
    return out;
  }

  // opts.stepSeconds: the candles' step when `candles` is only the newest part
  // of a longer list.
  function alignFunding(points, candles, opts) {
    var kept = Array.isArray(points)
      ? points.filter(function (p) { return p && num(p.value) !== null; })
      : [];
    var given = opts && Number(opts.stepSeconds) > 0 ? Number(opts.stepSeconds) : null;
    var step = given || (Array.isArray(candles) ? smallestStep(candles) : null);
    // One second short of the step: a sample is shown on its own candle only,
    // the candles between two funding samples are meant to stay gaps.
    return alignCarryForward(kept, candles, { maxGapSeconds: Math.max(900, step || 900) - 1 });
  }

  function alignExact(series, candles, opts) {
    if (!Array.isArray(candles)) return [];
    var points = ascending(series);
    var fill = opts && opts.fillValue !== undefined ? opts.fillValue : 0;
    var out = new Array(candles.length);
    var p = 0;
    var matched = false;
    for (var i = 0; i < candles.length; i++) {
      var t = timeOf(candles[i]);
      var value = null;
      while (p < points.length) {
        var tp = timeOf(points[p]);
        if (tp === null || (t !== null && tp < t)) { p++; continue; }
        if (tp === t) {
          var v = num(points[p].value);
          if (v !== null) value = v;
          p++;
          continue;
        }
        break;
      }
      if (value !== null) { matched = true; out[i] = { time: t, value: value }; }
      else if (!matched) out[i] = { time: t };
      else out[i] = { time: t, value: fill };
    }
    return out;
  }

  function monthEnd(t) {
    var d = new Date(t * 1000);
    return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1) / 1000;
  }

  // The total a "previous" fill carries into the first candle, as a longer
  // candle list would hold it there: that of the bar-long bucket (on the
  // candles' grid) of the last point before the candle. Without it a weekly
  // series on a short hourly list (a replay's lead-in) showed nothing until its
  // next sample. None when that point is older than two of the series' own
  // sample spacings: the series had stopped.
  function carriedIn(points, firstIndex, firstTime, interval, length, latest) {
    var at = firstIndex - 1;
    while (at >= 0 && (timeOf(points[at]) === null || num(points[at].value) === null)) at--;
    if (at < 0) return null;
    var seedTime = timeOf(points[at]);
    var spacing = null;
    for (var b = at - 1; b >= 0 && spacing === null; b--) {
      var tb = timeOf(points[b]);
      if (tb !== null && tb < seedTime && num(points[b].value) !== null) spacing = seedTime - tb;
    }
    for (var f = firstIndex; f < points.length && spacing === null; f++) {
      var tf = timeOf(points[f]);
      if (tf !== null && num(points[f].value) !== null) spacing = tf - seedTime;
    }
    if (!(spacing > 0) || firstTime - seedTime > 2 * spacing) return null;
    var start, end;
    if (interval === MONTH) {
      var d = new Date(seedTime * 1000);
      start = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1) / 1000;
      end = Math.min(monthEnd(seedTime), firstTime);
    } else {
      start = firstTime - Math.ceil((firstTime - seedTime) / length) * length;
      end = start + length;
    }
    if (latest) return num(points[at].value);
    var total = 0;
    for (var k = at; k >= 0; k--) {
      var tk = timeOf(points[k]);
      if (tk === null) continue;
      if (tk < start) break;
      var v = num(points[k].value);
      if (v !== null && tk < end) total += v;
    }
    return total;
  }

  // Sums every point into the candle whose interval [open, next open) holds
  // it, capped at the bar's own length so that a missing candle does not
  // collect its neighbour's samples. Buckets follow the candles themselves:
  // weekly candles open on Monday and months differ in length, which fixed
  // epoch buckets get wrong. opts.seed {seen, previous}: see below.
  // opts.latest: a reading of a level (an index, a ratio) is not a quantity,
  // and a long candle holding several readings takes the newest rather than
  // their sum, which would leave the level's own range.
  function alignBucketedExact(series, candles, opts) {
    var o = opts || {};
    if (typeof o.timeframeToInterval !== 'function' || !Array.isArray(candles)) return [];
    var interval = String(o.timeframeToInterval() || '');
    var bar = BAR_SECONDS[interval] || null;
    var fallbackStep = smallestStep(candles) || bar || 3600;
    var fillValue = o.fillValue !== undefined ? o.fillValue : 0;
    var fillMode = o.fillMode || 'zero';
    var points = ascending(series);
    var n = candles.length;
    var sums = new Float64Array(n);
    var hits = new Uint8Array(n);
    var lastHit = -1;
    var firstTime = firstCandleTime(candles);
    var p = firstTime === null ? 0 : lowerBound(points, firstTime);
    for (var i = 0; i < n; i++) {
      var start = timeOf(candles[i]);
      if (start === null) continue;
      var cap = interval === MONTH ? monthEnd(start) : start + (bar || fallbackStep);
      var next = null;
      for (var k = i + 1; k < n && next === null; k++) next = timeOf(candles[k]);
      var end = next !== null ? Math.min(next, cap) : cap;
      while (p < points.length) {
        var tp = timeOf(points[p]);
        if (tp === null || tp < start) { p++; continue; }
        if (tp >= end) break;
        var v = num(points[p].value);
        if (v !== null) { sums[i] = o.latest ? v : sums[i] + v; hits[i] = 1; lastHit = i; }
        p++;
      }
    }
    var out = new Array(n);
    // A seed carries the fill state of candles before these, so a caller can
    // realign only the newest candles of a longer list.
    var seed = o.seed || null;
    var seen = !!(seed && seed.seen);
    var previous = seed && seed.previous !== undefined ? seed.previous : null;
    if (!seed && fillMode === 'previous' && firstTime !== null) {
      var before = carriedIn(points, lowerBound(points, firstTime), firstTime, interval, bar || fallbackStep, !!o.latest);
      if (before !== null) { seen = true; previous = before; }
    }
    for (var j = 0; j < n; j++) {
      var t = timeOf(candles[j]);
      if (hits[j]) {
        seen = true;
        previous = sums[j];
        out[j] = { time: t, value: sums[j] };
      } else if (!seen || (o.preserveLatestGap && j > lastHit)) {
        out[j] = { time: t };
      } else if (fillMode === 'previous') {
        out[j] = { time: t, value: previous };
      } else if (fillMode === 'null') {
        out[j] = { time: t };
      } else {
        out[j] = { time: t, value: fillValue };
      }
    }
    return out;
  }

  function cleanPoints(list) {
    if (!Array.isArray(list)) return [];
    return list.filter(function (p) { return timeOf(p) !== null && p && num(p.value) !== null; });
  }

  function reconcileRange(old, fresh, range) {
    var a = cleanPoints(old);
    var b = cleanPoints(fresh);
    var r = range || {};
    var from = num(r.from);
    var to = num(r.to);
    if (from === null || to === null || from > to) return mergeAscUnique(a, b);
    var outside = a.filter(function (p) {
      var t = timeOf(p);
      return t < from || t > to;
    });
    return mergeAscUnique(outside, b);
  }

  root.KSV_seriesAlignment = {
    mergeAscUnique: mergeAscUnique,
    alignCarryForward: alignCarryForward,
    alignFunding: alignFunding,
    alignExact: alignExact,
    alignBucketedExact: alignBucketedExact,
    reconcileRange: reconcileRange
  };
})(typeof window !== 'undefined' ? window : globalThis);
