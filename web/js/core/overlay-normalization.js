// The two pure rules of the comparison overlays: the anchor value a percentage line starts
// from, and the colour the next overlay takes.
(function (global) {
  'use strict';

  function finiteValue(p) {
    return p && typeof p.value === 'number' && Number.isFinite(p.value) ? p.value : null;
  }

  // The first finite value at or after the index, else the nearest one before it.
  function getAnchorValueAtLogicalIndex(series, index) {
    if (!Array.isArray(series) || !series.length) return null;
    var i = Math.round(Number(index));
    if (!Number.isFinite(i)) i = 0;
    i = Math.max(0, Math.min(series.length - 1, i));
    for (var f = i; f < series.length; f++) {
      var v = finiteValue(series[f]);
      if (v !== null) return v;
    }
    for (var b = i - 1; b >= 0; b--) {
      var w = finiteValue(series[b]);
      if (w !== null) return w;
    }
    return null;
  }

  function pickNextOverlayColor(usedColors, palette) {
    var used = Array.isArray(usedColors) ? usedColors : [];
    var list = Array.isArray(palette) ? palette : [];
    for (var i = 0; i < list.length; i++) {
      if (used.indexOf(list[i]) === -1) return list[i];
    }
    return null;
  }

  global.KSV_overlayNormalization = {
    getAnchorValueAtLogicalIndex: getAnchorValueAtLogicalIndex,
    pickNextOverlayColor: pickNextOverlayColor,
  };
})(typeof window !== 'undefined' ? window : globalThis);
