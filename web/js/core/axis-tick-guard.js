/*
 * Keeps the tick labels of a price axis clear of its value tags. The charting library paints the
 * tick labels first and its last-value and price-line labels over them in opaque boxes, but leaves
 * every tick label a box half covers in place: its other half then reads as a cut number beside
 * the tag. Once the library has painted the axis, the remainder of each tick label a box reaches
 * is erased; tick labels clear of every box stay.
 */
(function (root) {
  'use strict';

  // Inside every label box (which starts at the axis border) and left of any text, in media px.
  var PROBE_X_PX = 3;
  // The library fills its label boxes with an opaque colour; tick text is anti-aliased and
  // drawn in the theme's translucent text colour.
  var BOX_ALPHA = 250;
  var TEXT_ALPHA = 40;
  // A run of opaque rows lower than this is a tick mark in an opaque border colour, not a box.
  var MIN_BOX_PX = 6;
  // A tick label this close to a box reads as cramped against it: it goes too (media px).
  var TOUCH_PX = 1;

  function alphaAt(px, x, y) {
    return px.data[(y * px.width + x) * 4 + 3];
  }

  // Runs of true flags, as {from, to} (to exclusive).
  function runs(flags) {
    var out = [];
    var start = -1;
    for (var i = 0; i <= flags.length; i++) {
      if (i < flags.length && flags[i]) {
        if (start < 0) start = i;
      } else if (start >= 0) {
        out.push({ from: start, to: i });
        start = -1;
      }
    }
    return out;
  }

  function probeColumn(px, hr) {
    return Math.min(px.width - 1, Math.round(PROBE_X_PX * (hr || 1)));
  }

  // The rows {from, to} of the label boxes of a right price axis' pixels {data, width, height}
  // (bitmap px, ratios hr and vr). Boxes the library stacks against each other make one run.
  function labelBoxes(px, hr, vr) {
    var probe = probeColumn(px, hr);
    var opaque = [];
    for (var y = 0; y < px.height; y++) opaque.push(alphaAt(px, probe, y) >= BOX_ALPHA);
    return runs(opaque).filter(function (r) { return r.to - r.from >= MIN_BOX_PX * (vr || 1); });
  }

  // The rectangles to erase, {from, to, x}: rows [from, to) from column x to the right edge. A
  // tick label a box reaches loses every pixel outside the box; inside the box's rows that is
  // the part sticking out on its right.
  function cutTickLabels(px, hr, vr) {
    var h = px.height;
    var w = px.width;
    // The axis border is the leftmost column(s): it stays.
    var left = Math.max(1, Math.floor(hr || 1)) + 1;
    var probe = probeColumn(px, hr);
    // Past a box's soft right corners (their radius is 2 px).
    var corner = Math.ceil(3 * (hr || 1));
    var boxes = labelBoxes(px, hr, vr);
    if (!boxes.length) return [];
    // Where a row may hold tick text: right of the border, or in a box's rows right of that
    // row's box (stacked boxes differ in width), looked for past its corner.
    var start = new Int32Array(h).fill(left);
    var look = new Int32Array(h).fill(left);
    boxes.forEach(function (b) {
      for (var y = b.from; y < b.to; y++) {
        var x = probe;
        while (x < w && alphaAt(px, x, y) >= BOX_ALPHA) x++;
        start[y] = x;
        look[y] = Math.min(w, x + corner);
      }
    });
    // Only the runs of text rows that reach a box are cut, so only the rows a box reaches are
    // looked at, and from there up and down to the ends of their runs: the guard runs on every
    // paint of every axis, and most of an axis is rows no box reaches.
    var seen = new Int8Array(h);
    function painted(y) {
      if (!seen[y]) {
        var hit = false;
        for (var x = look[y]; x < w && !hit; x++) hit = alphaAt(px, x, y) > TEXT_ALPHA;
        seen[y] = hit ? 1 : -1;
      }
      return seen[y] > 0;
    }
    var reach = Math.ceil(TOUCH_PX * (vr || 1));
    var reached = [];
    boxes.forEach(function (b) {
      for (var y = Math.max(0, b.from - reach); y < Math.min(h, b.to + reach); y++) {
        if (!painted(y) || reached.some(function (r) { return y >= r.from && y < r.to; })) continue;
        var from = y, to = y + 1;
        while (from > 0 && painted(from - 1)) from--;
        while (to < h && painted(to)) to++;
        reached.push({ from: from, to: to });
      }
    });
    reached.sort(function (a, b) { return a.from - b.from; });
    var out = [];
    reached.forEach(function (r) {
      // One rectangle per stretch of rows with the same start column.
      var from = r.from;
      for (var row = r.from + 1; row <= r.to; row++) {
        if (row === r.to || start[row] !== start[from]) {
          if (start[from] < w) out.push({ from: from, to: row, x: start[from] });
          from = row;
        }
      }
    });
    return out;
  }

  function backgroundOf(chart) {
    var bg = null;
    try {
      bg = chart.options().layout.background;
    } catch (_) { /* transparent below */ }
    if (!bg) return 'transparent';
    return bg.type === 'gradient' ? bg.bottomColor || 'transparent' : bg.color || 'transparent';
  }

  // scope: the bitmap scope of the axis canvas as the library painted it this frame. One read of
  // the whole axis: its cost is the call more than the pixels.
  function erase(scope, chart) {
    var ctx = scope.context;
    var w = scope.bitmapSize.width;
    var h = scope.bitmapSize.height;
    if (!(w > 0 && h > 0)) return;
    var image = ctx.getImageData(0, 0, w, h);
    var cuts = cutTickLabels({ data: image.data, width: w, height: h }, scope.horizontalPixelRatio || 1, scope.verticalPixelRatio || 1);
    if (!cuts.length) return;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = backgroundOf(chart);
    cuts.forEach(function (c) {
      // Cleared, then filled as the library lays its own background.
      ctx.clearRect(c.x, c.from, w - c.x, c.to - c.from);
      ctx.fillRect(c.x, c.from, w - c.x, c.to - c.from);
    });
    ctx.restore();
  }

  // The primitive: its normal-layer view runs after the tick labels, before the label boxes, and
  // keeps the axis canvas; its top-layer view runs once the boxes are painted, on the canvas
  // above, and cleans the one below. A paint of the crosshair alone repaints only the top canvas,
  // which leaves the axis as cleaned.
  function createGuard() {
    var host = null;
    var painted = null;
    var keep = {
      draw: function (target) {
        try {
          target.useBitmapCoordinateSpace(function (scope) {
            painted = {
              context: scope.context, bitmapSize: { width: scope.bitmapSize.width, height: scope.bitmapSize.height },
              horizontalPixelRatio: scope.horizontalPixelRatio, verticalPixelRatio: scope.verticalPixelRatio,
            };
          });
        } catch (_) { painted = null; }
      },
    };
    var clean = {
      draw: function () {
        var scope = painted;
        painted = null;
        if (!scope || !host) return;
        try {
          erase(scope, host.chart);
        } catch (_) { /* the labels stay as drawn */ }
      },
    };
    var views = [
      { zOrder: function () { return 'normal'; }, renderer: function () { return keep; } },
      { zOrder: function () { return 'top'; }, renderer: function () { return clean; } },
    ];
    return {
      attached: function (param) { host = param; },
      detached: function () { host = null; painted = null; },
      priceAxisPaneViews: function () { return views; },
    };
  }

  // One guard per chart, on one of its series of the right price scale. The library removes a
  // series without telling its primitives: a chart whose series are made anew (an extra slot)
  // is given its new one, and the guard moves there.
  var guarded = typeof WeakMap === 'function' ? new WeakMap() : null;
  function guard(chart, series) {
    if (!chart || !series || typeof series.attachPrimitive !== 'function' || !guarded) return;
    var held = guarded.get(chart);
    if (held && held.series === series) return;
    var primitive = createGuard();
    try {
      series.attachPrimitive(primitive);
    } catch (_) {
      return;
    }
    if (held) {
      try {
        held.series.detachPrimitive(held.primitive);
      } catch (_) { /* gone with its series */ }
    }
    guarded.set(chart, { series: series, primitive: primitive });
  }

  root.KSV_axisTickGuard = {
    guard: guard,
    // pure parts, for the page's tests
    labelBoxes: labelBoxes,
    cutTickLabels: cutTickLabels,
  };
})(typeof window !== 'undefined' ? window : globalThis);
