/*
 * Aggregated open interest: rows summed over the selected contracts by the
 * market service. A row whose sum misses a contract is not comparable with
 * its neighbours, so alignment shows it as a gap.
 */
(function (root) {
  'use strict';

  function rowTimeSec(raw) {
    if (typeof raw === 'number') {
      if (!isFinite(raw)) return null;
      return Math.floor(raw < 1e12 ? raw : raw / 1000);
    }
    if (typeof raw === 'string') {
      var text = raw.trim();
      if (!text) return null;
      if (/^-?\d+(\.\d+)?$/.test(text)) return rowTimeSec(Number(text));
      var ms = Date.parse(text);
      return isFinite(ms) ? Math.floor(ms / 1000) : null;
    }
    return null;
  }

  function normalize(rows) {
    if (!Array.isArray(rows)) return [];
    var byTime = new Map();
    var sorted = true;
    var prev = -Infinity;
    for (var i = 0; i < rows.length; i++) {
      var row = rows[i];
      if (!row || row.time === undefined || row.time === null) continue;
      var time = rowTimeSec(row.time);
      if (time === null) continue;
      var value = typeof row.value === 'string' ? Number(row.value) : row.value;
      var missing = Array.isArray(row.missing)
        ? row.missing.filter(function (m) { return typeof m === 'string'; })
        : [];
      if (time < prev) sorted = false;
      prev = time;
      // Map.set keeps the first insertion order, the later row's content wins.
      byTime.set(time, {
        time: time,
        value: typeof value === 'number' && isFinite(value) && value > 0 ? value : null,
        missing: missing
      });
    }
    var out = Array.from(byTime.values());
    if (!sorted) out.sort(function (a, b) { return a.time - b.time; });
    return out;
  }

  function align(rows, candles, maxAgeSec) {
    if (!Array.isArray(candles)) return [];
    var list = Array.isArray(rows) ? rows : [];
    var maxAge = Number(maxAgeSec);
    if (!isFinite(maxAge)) maxAge = Infinity;
    var out = new Array(candles.length);
    var p = 0;
    var row = null;
    // Rows are ascending: start at the last one at or before the first candle.
    var t0 = candles.length && candles[0] ? Number(candles[0].time) : NaN;
    if (isFinite(t0)) {
      var lo = 0, hi = list.length;
      while (lo < hi) {
        var mid = (lo + hi) >> 1;
        if (list[mid].time <= t0) lo = mid + 1; else hi = mid;
      }
      if (lo > 0) { row = list[lo - 1]; p = lo; }
    }
    for (var i = 0; i < candles.length; i++) {
      var t = candles[i] ? Number(candles[i].time) : NaN;
      while (p < list.length && isFinite(t) && list[p].time <= t) row = list[p++];
      if (row && typeof row.value === 'number' && isFinite(row.value) &&
          (!row.missing || row.missing.length === 0) && t - row.time <= maxAge) {
        out[i] = { time: t, value: row.value, sourceTime: row.time };
      } else {
        out[i] = { time: t };
      }
    }
    return out;
  }

  root.KSV_openInterestAggregated = { normalize: normalize, align: align };
})(typeof window !== 'undefined' ? window : globalThis);
