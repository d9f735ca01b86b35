/*
 * Hands a rebuilt point list to a chart series, sending only what changed.
 * A live tick usually moves the forming candle alone: then the last point is
 * replaced (and a new one appended) with update() instead of a setData() of
 * the whole history, which at tens of thousands of points costs frames.
 */
(function (root) {
  'use strict';

  var MAX_TAIL_APPEND = 2;
  var pushed = typeof WeakMap === 'function' ? new WeakMap() : null;

  function samePoint(a, b) {
    if (a === b) return true;
    if (!a || !b) return false;
    return a.time === b.time && a.value === b.value && a.color === b.color &&
      a.open === b.open && a.high === b.high && a.low === b.low && a.close === b.close;
  }

  var NEAREST_RIGHT = 1;
  var GAP_SCAN = 64;

  // The chart still holds what we sent last: someone else may have emptied
  // or replaced the series since (a reload clears every series). Gap points
  // are not bars to the library, so the check anchors on the last value.
  function chartStillHolds(series, prev) {
    if (typeof series.dataByIndex !== 'function') return true;
    var k = prev.length - 1;
    var stop = Math.max(0, prev.length - GAP_SCAN);
    while (k >= stop && !(prev[k] && typeof prev[k].value === 'number')) k--;
    if (k < stop) return false;
    try {
      var bar = series.dataByIndex(k);
      return !!bar && bar.time === prev[k].time && !series.dataByIndex(k + 1, NEAREST_RIGHT);
    } catch (_) {
      return false;
    }
  }

  function setData(series, data) {
    try { series.setData(data); } catch (_) { /* chart errors never stop the page */ }
  }

  function pushSeriesData(series, data) {
    if (!series || typeof series.setData !== 'function') return;
    var list = Array.isArray(data) ? data : [];
    var prev = pushed ? pushed.get(series) : null;
    if (pushed) pushed.set(series, list);
    if (!prev || !prev.length || typeof series.update !== 'function' ||
        list.length < prev.length || list.length - prev.length > MAX_TAIL_APPEND) {
      setData(series, list);
      return;
    }
    if (!chartStillHolds(series, prev)) {
      setData(series, list);
      return;
    }
    var first = 0;
    var common = prev.length;
    while (first < common && samePoint(prev[first], list[first])) first++;
    if (first === common && list.length === common) return; // nothing changed
    if (first < common - 1) {
      setData(series, list);
      return;
    }
    try {
      for (var i = first; i < list.length; i++) series.update(list[i]);
    } catch (_) {
      setData(series, list);
    }
  }

  // Forget what a series holds, for callers that set its data themselves.
  function forget(series) {
    if (pushed && series) pushed.delete(series);
  }

  root.KSV_seriesPush = { pushSeriesData: pushSeriesData, forget: forget };
})(typeof window !== 'undefined' ? window : globalThis);
