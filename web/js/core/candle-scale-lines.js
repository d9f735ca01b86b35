// Lines drawn through the candles' own price conversion, by a primitive of the candle series.
// In the library's percentage modes every series is measured from its own first visible value,
// so a moving average drawn as a series of its own starts at 0 % beside the candles instead of
// on them. Drawn here, a line is measured from the candles' first visible close, as the axis is.
(function (global) {
  'use strict';

  // The library's line styles (0 solid, 1 dotted, 2 dashed, 3 large dashed, 4 sparse dotted),
  // in line widths.
  var DASHES = { 0: [], 1: [1, 1], 2: [2, 2], 3: [6, 6], 4: [1, 4] };

  // The indices of `count` points that the logical range shows, one more on either side so a
  // line runs on to the pane's edges.
  function spanOf(range, count) {
    if (!range || !Number.isFinite(range.from) || !Number.isFinite(range.to) || count <= 0) return null;
    var from = Math.max(0, Math.floor(range.from) - 1);
    var to = Math.min(count - 1, Math.ceil(range.to) + 1);
    return from <= to ? { from: from, to: to } : null;
  }

  // The lowest and highest finite value of the lines at indices from..to.
  function valueRange(lines, from, to) {
    var min = Infinity;
    var max = -Infinity;
    for (var k = 0; k < lines.length; k++) {
      var points = lines[k].points || [];
      var last = Math.min(points.length - 1, to);
      for (var i = Math.max(0, from); i <= last; i++) {
        var v = points[i] && points[i].value;
        if (!Number.isFinite(v)) continue;
        if (v < min) min = v;
        if (v > max) max = v;
      }
    }
    return min <= max ? { minValue: min, maxValue: max } : null;
  }

  // lines: [{points (one per candle, {time, value} or a gap {time}), color, lineWidth, lineStyle}].
  function create() {
    var host = null;
    var lines = [];

    function paint(scope) {
      var g = scope.context;
      var hr = scope.horizontalPixelRatio || 1;
      var vr = scope.verticalPixelRatio || 1;
      var timeScale = host.chart.timeScale();
      var series = host.series;
      var range = timeScale.getVisibleLogicalRange();
      g.save();
      try {
        g.lineCap = 'butt';
        g.lineJoin = 'round';
        lines.forEach(function (line) {
          var points = line.points || [];
          var span = spanOf(range, points.length);
          if (!span) return;
          g.strokeStyle = line.color;
          g.lineWidth = (line.lineWidth || 1) * vr;
          g.setLineDash((DASHES[line.lineStyle] || []).map(function (d) { return d * g.lineWidth; }));
          g.beginPath();
          var drawn = 0;
          for (var i = span.from; i <= span.to; i++) {
            var v = points[i] && points[i].value;
            if (!Number.isFinite(v)) continue;
            var x = timeScale.logicalToCoordinate(i);
            var y = series.priceToCoordinate(v);
            if (x === null || y === null) continue;
            if (drawn++) g.lineTo(x * hr, y * vr);
            else g.moveTo(x * hr, y * vr);
          }
          if (drawn > 1) g.stroke();
        });
      } finally {
        g.restore();
      }
    }

    var renderer = {
      draw: function (target) {
        if (!host || !lines.length) return;
        try {
          target.useBitmapCoordinateSpace(paint);
        } catch (_) { /* the lines come back on the next paint */ }
      },
    };
    var views = [{ renderer: function () { return renderer; } }];

    return {
      attached: function (param) { host = param; },
      detached: function () { host = null; },
      updateAllViews: function () {},
      paneViews: function () { return views; },
      // The lines widen the candles' range as their own series would, converted as the candles are.
      autoscaleInfo: function (from, to) {
        var r = lines.length ? valueRange(lines, Math.floor(from), Math.ceil(to)) : null;
        return r ? { priceRange: r } : null;
      },
      setLines: function (list) {
        lines = Array.isArray(list) ? list : [];
        if (host && typeof host.requestUpdate === 'function') host.requestUpdate();
      },
    };
  }

  global.KSV_candleScaleLines = { create: create };
})(typeof window !== 'undefined' ? window : globalThis);
