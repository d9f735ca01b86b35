/*
 * Keeps the tick labels of a price axis clear of its value tags. The charting library paints the
 * tick labels first and its last-value and price-line labels over them in opaque boxes, but leaves
 * every tick label a box half covers in place: its other half then reads as a cut number beside
 * the tag. Once the library has painted the axis, the remainder of each tick label a box reaches
 * is erased; tick labels clear of every box stay.
 *
 * The page's own tags (the crosshair's price and time tags, the "No data" chip) are painted on the
 * overlay canvases above the axes, and move with the pointer while the library's axes stay as
 * painted. Each overlay paint names the rows (price axis) and columns (time axis) its tags take,
 * and every tick label they reach is erased whole on the library's canvas at once and at each of
 * its later paints; a label the tags have left comes back with a repaint of the chart.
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
  // A tick label this close to one of the page's tags goes too (media px).
  var TAG_TOUCH_PX = 2;
  // Inside one time label the glyphs and words lie nearer than this (a space before a digit with
  // a wide left bearing takes 7 px in some fonts); the library spaces two labels much further apart.
  var TIME_LABEL_GAP_PX = 12;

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

  // The axis border is the leftmost (price axis) or topmost (time axis) bitmap line(s): it stays.
  function borderEnd(ratio) {
    return Math.max(1, Math.floor(ratio || 1)) + 1;
  }

  // The tick labels of a right price axis' pixels as runs of bitmap rows {from, to}, outside
  // the library's label boxes; each with the rows it may be erased in {lo, hi}: a row more either
  // side for the glyphs' faint edges, where that row is not a box's.
  function tickRows(px, hr) {
    var h = px.height;
    var w = px.width;
    var left = borderEnd(hr);
    var probe = probeColumn(px, hr);
    var box = [];
    var text = [];
    for (var y = 0; y < h; y++) {
      var inBox = alphaAt(px, probe, y) >= BOX_ALPHA;
      var hit = false;
      for (var x = left; x < w && !hit && !inBox; x++) hit = alphaAt(px, x, y) > TEXT_ALPHA;
      box.push(inBox);
      text.push(hit);
    }
    return runs(text).map(function (r) {
      return {
        from: r.from, to: r.to,
        lo: r.from > 0 && !box[r.from - 1] ? r.from - 1 : r.from,
        hi: r.to < h && !box[r.to] ? r.to + 1 : r.to,
      };
    });
  }

  // The labels of a time axis' pixels as runs of bitmap columns {from, to} (the glyphs of one
  // label joined), each with the columns it may be erased in {lo, hi}.
  function timeLabelColumns(px, hr, vr) {
    var h = px.height;
    var w = px.width;
    var top = borderEnd(vr);
    var cols = [];
    for (var x = 0; x < w; x++) {
      var hit = false;
      for (var y = top; y < h && !hit; y++) hit = alphaAt(px, x, y) > TEXT_ALPHA;
      cols.push(hit);
    }
    var gap = TIME_LABEL_GAP_PX * (hr || 1);
    var out = [];
    runs(cols).forEach(function (r) {
      var last = out[out.length - 1];
      if (last && r.from - last.to < gap) last.to = r.to;
      else out.push({ from: r.from, to: r.to });
    });
    return out.map(function (r) {
      return { from: r.from, to: r.to, lo: Math.max(0, r.from - 1), hi: Math.min(w, r.to + 1) };
    });
  }

  // The runs a tag reaches: blocks {from, to} in the runs' own bitmap px, reach in the same px.
  function runsReached(list, blocks, reach) {
    return list.filter(function (r) {
      return blocks.some(function (b) { return r.from < b.to + reach && r.to > b.from - reach; });
    });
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

  // What the page's own tags keep clear on one axis of a chart: the canvas as the library last
  // painted it, its labels (read once per paint, when a tag needs them), the tags' blocks and
  // the labels erased since that paint.
  function axisRecord(kind) {
    return { kind: kind, scope: null, labels: null, blocks: [], erased: [], restoring: false };
  }

  var tagged = typeof WeakMap === 'function' ? new WeakMap() : null;
  function tagRecord(chart) {
    if (!tagged || !chart) return null;
    var rec = tagged.get(chart);
    if (!rec) {
      rec = { chart: chart, host: null, price: axisRecord('price'), time: axisRecord('time') };
      tagged.set(chart, rec);
    }
    return rec;
  }

  function readLabels(axis) {
    var scope = axis.scope;
    var w = scope.bitmapSize.width;
    var h = scope.bitmapSize.height;
    if (!(w > 0 && h > 0)) return [];
    var image = scope.context.getImageData(0, 0, w, h);
    var px = { data: image.data, width: w, height: h };
    return axis.kind === 'price' ? tickRows(px, scope.horizontalPixelRatio) : timeLabelColumns(px, scope.horizontalPixelRatio, scope.verticalPixelRatio);
  }

  function eraseLabels(rec, axis, list) {
    var scope = axis.scope;
    var ctx = scope.context;
    var w = scope.bitmapSize.width;
    var h = scope.bitmapSize.height;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = backgroundOf(rec.chart);
    list.forEach(function (r) {
      var x = axis.kind === 'price' ? borderEnd(scope.horizontalPixelRatio) : r.lo;
      var y = axis.kind === 'price' ? r.lo : borderEnd(scope.verticalPixelRatio);
      var cw = axis.kind === 'price' ? w - x : r.hi - r.lo;
      var ch = axis.kind === 'price' ? r.hi - r.lo : h - y;
      ctx.clearRect(x, y, cw, ch);
      ctx.fillRect(x, y, cw, ch);
    });
    ctx.restore();
  }

  // Erases the labels the axis' tags reach that are still painted; a label erased for a tag
  // that has left it is painted again by the chart's next paint.
  function applyTags(rec, axis) {
    if (!axis.scope) return;
    var ratio = axis.kind === 'price' ? axis.scope.verticalPixelRatio || 1 : axis.scope.horizontalPixelRatio || 1;
    var blocks = axis.blocks.map(function (b) { return { from: b.from * ratio, to: b.to * ratio }; });
    if (!axis.labels && blocks.length) axis.labels = readLabels(axis);
    var hits = blocks.length ? runsReached(axis.labels || [], blocks, TAG_TOUCH_PX * ratio) : [];
    var fresh = hits.filter(function (r) { return axis.erased.indexOf(r) < 0; });
    var left = axis.erased.some(function (r) { return hits.indexOf(r) < 0; });
    if (fresh.length) {
      eraseLabels(rec, axis, fresh);
      axis.erased = axis.erased.concat(fresh);
    }
    if (left && !axis.restoring && rec.host && typeof rec.host.requestUpdate === 'function') {
      axis.restoring = true;
      rec.host.requestUpdate();
    }
  }

  // The library painted the axis anew (its labels, and on the price axis its boxes): the page's
  // tags are kept clear on the new picture.
  function axisPainted(rec, axis, scope) {
    axis.scope = scope;
    axis.labels = null;
    axis.erased = [];
    axis.restoring = false;
    if (axis.blocks.length) applyTags(rec, axis);
  }

  function copyScope(scope) {
    return {
      context: scope.context, bitmapSize: { width: scope.bitmapSize.width, height: scope.bitmapSize.height },
      horizontalPixelRatio: scope.horizontalPixelRatio, verticalPixelRatio: scope.verticalPixelRatio,
    };
  }

  // kind "price": blocks are the rows {from, to} (media px from the chart's top) the page's tags
  // take on the right price axis; kind "time": the columns {from, to} (media px from the chart's
  // left) its tags take on the time axis. An empty list gives the erased labels back.
  function keepClear(chart, kind, blocks) {
    var rec = tagged && chart ? tagged.get(chart) : null;
    if (!rec || (kind !== 'price' && kind !== 'time')) return;
    var axis = rec[kind];
    var list = Array.isArray(blocks) ? blocks.filter(function (b) { return b && b.to > b.from; }) : [];
    if (!list.length && !axis.blocks.length) return;
    axis.blocks = list;
    try {
      applyTags(rec, axis);
    } catch (_) { /* the labels stay as drawn */ }
  }

  // The library's label boxes on a chart's right price axis as painted last, in media px
  // {from, to}, for a tag of the page's own that must not sit on them.
  function valueBoxes(chart) {
    var rec = tagged && chart ? tagged.get(chart) : null;
    var scope = rec && rec.price.scope;
    if (!scope) return [];
    var vr = scope.verticalPixelRatio || 1;
    var w = scope.bitmapSize.width;
    var h = scope.bitmapSize.height;
    if (!(w > 0 && h > 0)) return [];
    try {
      var probe = probeColumn({ width: w }, scope.horizontalPixelRatio);
      var column = scope.context.getImageData(probe, 0, 1, h);
      return labelBoxes({ data: column.data, width: 1, height: h }, 0, vr).map(function (b) { return { from: b.from / vr, to: b.to / vr }; });
    } catch (_) {
      return [];
    }
  }

  // The primitive: its normal-layer view runs after the tick labels, before the label boxes, and
  // keeps the axis canvas; its top-layer view runs once the boxes are painted, on the canvas
  // above, and cleans the one below. A paint of the crosshair alone repaints only the top canvas,
  // which leaves the axis as cleaned. Its time-axis view runs after the time labels.
  function createGuard(chart) {
    var host = null;
    var painted = null;
    var rec = tagRecord(chart);
    var keep = {
      draw: function (target) {
        try {
          target.useBitmapCoordinateSpace(function (scope) { painted = copyScope(scope); });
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
          if (rec) axisPainted(rec, rec.price, scope);
        } catch (_) { /* the labels stay as drawn */ }
      },
    };
    var timeLabels = {
      draw: function (target) {
        if (!rec || !host) return;
        try {
          target.useBitmapCoordinateSpace(function (scope) { axisPainted(rec, rec.time, copyScope(scope)); });
        } catch (_) { /* the labels stay as drawn */ }
      },
    };
    var views = [
      { zOrder: function () { return 'normal'; }, renderer: function () { return keep; } },
      { zOrder: function () { return 'top'; }, renderer: function () { return clean; } },
    ];
    var timeViews = [{ zOrder: function () { return 'normal'; }, renderer: function () { return timeLabels; } }];
    return {
      attached: function (param) {
        host = param;
        if (rec) rec.host = param;
      },
      detached: function () {
        if (rec && rec.host === host) rec.host = null;
        host = null;
        painted = null;
      },
      priceAxisPaneViews: function () { return views; },
      timeAxisPaneViews: function () { return timeViews; },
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
    var primitive = createGuard(chart);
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
    keepClear: keepClear,
    valueBoxes: valueBoxes,
    // pure parts, for the page's tests
    labelBoxes: labelBoxes,
    cutTickLabels: cutTickLabels,
    tickRows: tickRows,
    timeLabelColumns: timeLabelColumns,
  };
})(typeof window !== 'undefined' ? window : globalThis);
