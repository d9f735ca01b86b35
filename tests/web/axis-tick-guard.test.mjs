// The tick guard of a price axis on painted pixels: where the library's label boxes are, and
// which remainder of a tick label a box reaches is erased, while tick labels clear of every box
// (and an opaque tick mark that is no box) stay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const G = loadScripts(['js/core/axis-tick-guard.js']).KSV_axisTickGuard;

// An axis canvas of w x h bitmap px, painted as the library does, tick labels first:
// text(from, to, x0, x1) paints translucent glyph pixels, mark(y, x1) a tick mark, and
// box(from, to, right) an opaque label box from the border on, its right corners rounded.
function axis(w, h) {
  const data = new Uint8ClampedArray(w * h * 4);
  const set = (x, y, a) => { data[(y * w + x) * 4 + 3] = a; };
  return {
    px: { data, width: w, height: h },
    box(from, to, right) {
      for (let y = from; y < to; y++) {
        const corner = y - from < 2 || to - 1 - y < 2;
        for (let x = 0; x < right; x++) set(x, y, corner && x >= right - 2 ? 120 : 255);
      }
      return this;
    },
    text(from, to, x0, x1) {
      for (let y = from; y < to; y++) for (let x = x0; x < x1; x += 2) set(x, y, 180);
      return this;
    },
    mark(y, x1, a = 255) {
      for (let x = 0; x < x1; x++) set(x, y, a);
      return this;
    },
  };
}

test('the label boxes are the opaque runs beside the border; stacked boxes make one', () => {
  const rows = [
    ['one box', axis(60, 80).box(20, 37, 30), [{ from: 20, to: 37 }]],
    ['two stacked boxes', axis(60, 80).box(20, 37, 30).box(37, 54, 44), [{ from: 20, to: 54 }]],
    ['two boxes apart', axis(60, 80).box(4, 21, 30).box(40, 57, 44), [{ from: 4, to: 21 }, { from: 40, to: 57 }]],
    ['an opaque tick mark is no box', axis(60, 80).mark(10, 5), []],
    ['nothing painted', axis(60, 80), []],
  ];
  for (const [name, a, want] of rows) assert.deepEqual(plain(G.labelBoxes(a.px, 1, 1)), want, name);
});

test('a tick label a box reaches loses what shows beside the box; the others stay', () => {
  const rows = [
    // [name, pixels, ratio, rectangles to erase {from, to, x}]
    ['cut at the box top', axis(60, 80).text(14, 24, 10, 28).box(20, 37, 30), 1, [{ from: 14, to: 20, x: 2 }]],
    ['cut at the box bottom', axis(60, 80).text(33, 43, 10, 28).box(20, 37, 30), 1, [{ from: 37, to: 43, x: 2 }]],
    ['touching the box top', axis(60, 80).text(10, 20, 10, 28).box(20, 37, 30), 1, [{ from: 10, to: 20, x: 2 }]],
    ['one free row above the box', axis(60, 80).text(9, 19, 10, 28).box(20, 37, 30), 1, []],
    ['far from the box', axis(60, 80).text(2, 10, 10, 28).text(60, 70, 10, 28).box(20, 37, 30), 1, []],
    ['wider than the box, inside its rows', axis(60, 80).text(24, 32, 10, 40).box(20, 37, 30), 1, [{ from: 24, to: 32, x: 30 }]],
    // The box's two rounded rows end two px short.
    ['wider than the box and cut at its top', axis(60, 80).text(16, 25, 10, 40).box(20, 37, 30), 1,
      [{ from: 16, to: 20, x: 2 }, { from: 20, to: 22, x: 28 }, { from: 22, to: 25, x: 30 }]],
    ['a glyph against the box edge', axis(60, 80).text(26, 30, 30, 40).box(20, 37, 30), 1, [{ from: 26, to: 30, x: 30 }]],
    ['stacked boxes of two widths stay whole', axis(60, 80).box(20, 37, 30).box(37, 54, 44), 1, []],
    ['below two stacked boxes', axis(60, 80).text(50, 58, 10, 28).box(20, 37, 30).box(37, 54, 44), 1, [{ from: 54, to: 58, x: 2 }]],
    ['an opaque tick mark far from the box', axis(60, 80).mark(60, 5).box(20, 37, 30), 1, []],
    ['no box', axis(60, 80).text(14, 24, 10, 28), 1, []],
    ['twice the pixel density', axis(120, 160).text(28, 48, 20, 56).box(40, 74, 60), 2, [{ from: 28, to: 40, x: 3 }]],
  ];
  for (const [name, a, ratio, want] of rows) assert.deepEqual(plain(G.cutTickLabels(a.px, ratio, ratio)), want, name);
});

// A fake of the library's side: the series takes the primitive, the axis paints its normal layer
// then its top layer; a crosshair paint runs the top layer alone.
function paintTarget(canvas) {
  return {
    useBitmapCoordinateSpace(f) {
      return f({ context: canvas.ctx, bitmapSize: { width: canvas.w, height: canvas.h }, horizontalPixelRatio: 1, verticalPixelRatio: 1 });
    },
  };
}
function fakeCanvas(a) {
  const calls = [];
  const w = a.px.width;
  const h = a.px.height;
  const ctx = {
    getImageData(x, y, cw, ch) {
      const out = new Uint8ClampedArray(cw * ch * 4);
      for (let r = 0; r < ch; r++) for (let c = 0; c < cw; c++) for (let k = 0; k < 4; k++) out[(r * cw + c) * 4 + k] = a.px.data[((y + r) * w + x + c) * 4 + k];
      return { data: out };
    },
    save() {}, restore() {}, setTransform() {},
    clearRect(x, y, cw, ch) {
      calls.push(['clear', x, y, cw, ch]);
      for (let r = y; r < y + ch; r++) for (let c = x; c < x + cw; c++) a.px.data[(r * w + c) * 4 + 3] = 0;
    },
    fillRect(x, y, cw, ch) { calls.push(['fill', x, y, cw, ch, ctx.fillStyle]); },
  };
  return { ctx, w, h, calls };
}

test('the guard erases after the boxes are painted, once per paint of the axis, and fills with the chart background', () => {
  const a = axis(60, 80).text(14, 24, 10, 28).box(20, 37, 30);
  const canvas = fakeCanvas(a);
  const chart = { options: () => ({ layout: { background: { type: 'solid', color: '#050608' } } }) };
  let primitive = null;
  let attachments = 0;
  const series = { attachPrimitive(p) { attachments++; primitive = p; p.attached({ chart, series }); }, detachPrimitive() {} };
  G.guard(chart, series);
  G.guard(chart, series);
  assert.equal(attachments, 1, 'one guard per chart');
  const views = primitive.priceAxisPaneViews();
  const layer = (z) => views.filter((v) => v.zOrder() === z).map((v) => v.renderer());
  assert.deepEqual(plain(views.map((v) => v.zOrder())), ['normal', 'top']);
  // A crosshair paint before any paint of the axis does nothing.
  layer('top').forEach((r) => r.draw(paintTarget(canvas)));
  assert.deepEqual(canvas.calls, []);
  layer('normal').forEach((r) => r.draw(paintTarget(canvas)));
  assert.deepEqual(canvas.calls, [], 'nothing before the boxes are painted');
  layer('top').forEach((r) => r.draw(paintTarget(canvas)));
  assert.deepEqual(canvas.calls, [['clear', 2, 14, 58, 6], ['fill', 2, 14, 58, 6, '#050608']]);
  // The next crosshair paint leaves the axis alone.
  layer('top').forEach((r) => r.draw(paintTarget(canvas)));
  assert.equal(canvas.calls.length, 2);
  // The chart's series made anew: the guard moves to the new one, the old one lets it go.
  const first = primitive;
  let released = null;
  series.detachPrimitive = (p) => { released = p; };
  const other = { attachPrimitive(p) { primitive = p; p.attached({ chart, series: other }); } };
  G.guard(chart, other);
  assert.ok(primitive && primitive !== first, 'a new guard on the chart\'s new series');
  assert.equal(released, first, 'the old series lets its guard go');
});

test('the tick labels of a price axis are its runs of painted rows outside the boxes; a time axis\' labels its runs of columns', () => {
  const rows = [
    // [name, pixels, rows {from, to, lo, hi}]
    ['two labels', axis(60, 80).text(10, 18, 10, 28).text(40, 48, 10, 28), [{ from: 10, to: 18, lo: 9, hi: 19 }, { from: 40, to: 48, lo: 39, hi: 49 }]],
    ['a label against a box keeps off its rows', axis(60, 80).text(12, 20, 10, 28).box(20, 37, 30), [{ from: 12, to: 20, lo: 11, hi: 20 }]],
    ['a box is no label', axis(60, 80).box(20, 37, 30), []],
  ];
  for (const [name, a, want] of rows) assert.deepEqual(plain(G.tickRows(a.px, 1)), want, name);
  // A time axis: its border row on top, labels of glyphs 2 px apart and a word 8 px on, labels
  // far apart.
  const t = axis(120, 20).mark(0, 120).text(6, 14, 10, 30).text(6, 14, 37, 44).text(6, 14, 70, 90);
  assert.deepEqual(plain(G.timeLabelColumns(t.px, 1, 1)), [{ from: 10, to: 44, lo: 9, hi: 45 }, { from: 70, to: 89, lo: 69, hi: 90 }], 'glyphs and words of one label join');
});

test('the page\'s tags erase every tick label they reach at once and at each later paint, and a label they left comes back with a repaint', () => {
  const a = axis(60, 100).text(20, 28, 10, 28).text(60, 68, 10, 28);
  const canvas = fakeCanvas(a);
  const chart = { options: () => ({ layout: { background: { type: 'solid', color: 'transparent' } } }) };
  let primitive = null;
  let updates = 0;
  const series = { attachPrimitive(p) { primitive = p; p.attached({ chart, series, requestUpdate: () => { updates++; } }); }, detachPrimitive() {} };
  G.guard(chart, series);
  const views = primitive.priceAxisPaneViews();
  const paint = () => ['normal', 'top'].forEach((z) => views.filter((v) => v.zOrder() === z).forEach((v) => v.renderer().draw(paintTarget(canvas))));
  paint();
  assert.deepEqual(canvas.calls, [], 'no tag, no erasing');
  // A tag over the lower half of the first label: that label goes, rows 19..29, from the border on.
  G.keepClear(chart, 'price', [{ from: 24, to: 43 }]);
  assert.deepEqual(canvas.calls.filter((c) => c[0] === 'clear'), [['clear', 2, 19, 58, 10]]);
  // The same tag again, and a paint of the axis: erased again on the new picture.
  G.keepClear(chart, 'price', [{ from: 24, to: 43 }]);
  assert.equal(canvas.calls.filter((c) => c[0] === 'clear').length, 1, 'nothing more while the tag stays');
  a.text(20, 28, 10, 28);
  paint();
  assert.equal(canvas.calls.filter((c) => c[0] === 'clear').length, 2, 'erased again after the library painted the axis');
  assert.equal(updates, 0);
  // The tag moves to the second label: that one goes at once, the first comes back with a repaint.
  G.keepClear(chart, 'price', [{ from: 62, to: 81 }]);
  assert.deepEqual(canvas.calls.filter((c) => c[0] === 'clear').at(-1), ['clear', 2, 59, 58, 10]);
  assert.equal(updates, 1, 'one repaint asked');
  G.keepClear(chart, 'price', []);
  assert.equal(updates, 1, 'asked once until the chart has painted');
  // A tag one px short of a label still reaches it; two px leave it.
  a.text(20, 28, 10, 28).text(60, 68, 10, 28);
  paint();
  const before = canvas.calls.length;
  G.keepClear(chart, 'price', [{ from: 30, to: 49 }]);
  assert.equal(canvas.calls.length, before, 'a tag 2 px below a label leaves it');
  G.keepClear(chart, 'price', [{ from: 29, to: 48 }]);
  assert.deepEqual(canvas.calls.filter((c) => c[0] === 'clear').at(-1), ['clear', 2, 19, 58, 10], 'a tag 1 px below a label erases it');
});

// What to erase, found by looking at every row of the axis: the rule the guard follows, written
// plainly, for the guard's own search (which looks only at rows a box reaches) to agree with.
function cutsByEveryRow(px, hr, vr) {
  const { width: w, height: h } = px;
  const alpha = (x, y) => px.data[(y * w + x) * 4 + 3];
  const boxes = plain(G.labelBoxes(px, hr, vr));
  if (!boxes.length) return [];
  const probe = Math.min(w - 1, Math.round(3 * hr));
  const left = Math.max(1, Math.floor(hr)) + 1;
  const start = new Array(h).fill(left);
  const look = new Array(h).fill(left);
  for (const b of boxes) {
    for (let y = b.from; y < b.to; y++) {
      let x = probe;
      while (x < w && alpha(x, y) >= 250) x++;
      start[y] = x;
      look[y] = Math.min(w, x + Math.ceil(3 * hr));
    }
  }
  const painted = Array.from({ length: h }, (_, y) => { for (let x = look[y]; x < w; x++) if (alpha(x, y) > 40) return true; return false; });
  const reach = Math.ceil(vr);
  const out = [];
  for (let y = 0; y < h;) {
    if (!painted[y]) { y++; continue; }
    let to = y;
    while (to < h && painted[to]) to++;
    if (boxes.some((b) => y < b.to + reach && to > b.from - reach)) {
      let from = y;
      for (let row = y + 1; row <= to; row++) {
        if (row === to || start[row] !== start[from]) {
          if (start[from] < w) out.push({ from, to: row, x: start[from] });
          from = row;
        }
      }
    }
    y = to;
  }
  return out;
}

test('the guard cuts what a look at every row of the axis would cut, on random axes at both ratios', () => {
  let seed = 7;
  let cutAxes = 0;
  const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  for (let i = 0; i < 300; i++) {
    const ratio = 1 + rand(2);
    const w = 60 * ratio;
    const h = 200 * ratio;
    const a = axis(w, h);
    // Tick labels every 20 to 40 rows, some wider than others; two to three label boxes, some stacked.
    for (let y = rand(10); y < h - 12 * ratio; y += (20 + rand(20)) * ratio) a.text(y, y + (8 + rand(4)) * ratio, 8 * ratio, (20 + rand(30)) * ratio);
    for (let k = 0, n = 1 + rand(3); k < n; k++) {
      const top = rand(h - 20 * ratio);
      a.box(top, Math.min(h, top + 17 * ratio), (26 + rand(20)) * ratio);
    }
    if (rand(3) === 0) a.mark(rand(h), 5 * ratio);
    const want = cutsByEveryRow(a.px, ratio, ratio);
    if (want.length) cutAxes++;
    assert.deepEqual(plain(G.cutTickLabels(a.px, ratio, ratio)), want, `axis ${i}`);
  }
  assert.ok(cutAxes > 100, `most axes have a label to cut (${cutAxes})`);
});
