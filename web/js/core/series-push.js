/*
 * Hands a rebuilt point list to a chart series, sending only what changed.
 * A live tick usually moves the forming candle alone: then the last point is
 * replaced (and a new one appended) with update() instead of a setData() of
 * the whole history, which at tens of thousands of points costs frames.
 */
(function (root) {
  'use strict';

  // A live tick appends at most one bar; a burst of replay steps within one frame appends more.
  var MAX_TAIL_APPEND = 64;
  var pushed = typeof WeakMap === 'function' ? new WeakMap() : null;
  var pushing = false;

  function samePoint(a, b) {
    if (a === b) return true;
    if (!a || !b) return false;
    return a.time === b.time && a.value === b.value && a.color === b.color &&
      a.open === b.open && a.high === b.high && a.low === b.low && a.close === b.close;
  }

  // Anyone else's setData (a reload empties every series, a theme change may
  // re-set data) makes what we sent last unknown: the next push sends it all.
  function watch(series) {
    if (series.__ksvPushWatched) return;
    var original = series.setData;
    series.setData = function () {
      if (!pushing && pushed) pushed.delete(series);
      return original.apply(this, arguments);
    };
    series.__ksvPushWatched = true;
  }

  function setData(series, data) {
    pushing = true;
    try { series.setData(data); } catch (_) { /* chart errors never stop the page */ }
    pushing = false;
  }

  var SNAPSHOT = 4;

  // What a series was given last: the list, its length then, and its newest
  // points, so a list whose tail was rewritten in place can still be compared.
  function snapshot(list) {
    return { list: list, length: list.length, tail: list.slice(Math.max(0, list.length - SNAPSHOT)) };
  }

  function updateFrom(series, list, first) {
    try {
      for (var i = first; i < list.length; i++) series.update(list[i]);
      return 'update';
    } catch (_) {
      setData(series, list);
      return 'set';
    }
  }

  // hint.unchangedBefore: the caller kept the entries below that index (the
  // same point objects, in a new list or in the same one), so only the rest
  // needs comparing.
  // Answers what reached the chart: "set" (the whole list), "update" (the
  // tail) or "none".
  function pushSeriesData(series, data, hint) {
    if (!series || typeof series.setData !== 'function') return 'none';
    var list = Array.isArray(data) ? data : [];
    if (pushed) watch(series);
    var prev = pushed ? pushed.get(series) : null;
    if (pushed) pushed.set(series, snapshot(list));
    if (prev && prev.length === 0 && list.length === 0) return 'none';
    var canUpdate = prev && prev.length > 0 && typeof series.update === 'function' &&
      list.length >= prev.length && list.length - prev.length <= MAX_TAIL_APPEND;
    if (!canUpdate) {
      setData(series, list);
      return 'set';
    }
    var common = prev.length;
    var from = hint && hint.unchangedBefore > 0 ? Math.min(hint.unchangedBefore, common) : 0;
    var first;
    if (prev.list === list) {
      // Rewritten in place: only the remembered tail can be compared.
      var tailStart = common - prev.tail.length;
      if (from < tailStart) {
        setData(series, list);
        return 'set';
      }
      first = from;
      while (first < common && samePoint(prev.tail[first - tailStart], list[first])) first++;
    } else {
      var old = prev.list;
      first = from > 0 && old[from - 1] === list[from - 1] ? from : 0;
      while (first < common && samePoint(old[first], list[first])) first++;
    }
    if (first === common && list.length === common) return 'none';
    if (first < common - 1) {
      setData(series, list);
      return 'set';
    }
    return updateFrom(series, list, first);
  }

  // Forget what a series holds, for callers that drop or replace a series.
  function forget(series) {
    if (pushed && series) pushed.delete(series);
  }

  root.KSV_seriesPush = { pushSeriesData: pushSeriesData, forget: forget };
})(typeof window !== 'undefined' ? window : globalThis);
