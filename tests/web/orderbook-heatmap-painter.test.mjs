// The order-book heatmap painter on a recording canvas: the painted row list, one column per pixel,
// the magnitude window, labels only on wide columns, and the magnifier's ladder and marks.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

function load() {
  return loadScripts(['js/core/engine-context.js', 'js/utils/colors.js', 'js/core/orderbook-heatmap-painter.js']);
}

// A 2D context that records fills (no pixel buffer, so the painter batches rectangles).
function recordingCanvas(w = 600, h = 400) {
  const ops = [];
  const g = {
    ops, fillStyle: '', font: '', textAlign: '', textBaseline: '', globalAlpha: 1, strokeStyle: '', lineWidth: 1,
    save() {}, restore() {}, setTransform() {}, clearRect() { ops.push(['clear']); },
    fillRect(x, y, rw, rh) { ops.push(['rect', this.fillStyle, x, y, rw, rh]); },
    fillText(t, x, y) { ops.push(['text', t, x, y]); },
    strokeRect() {}, beginPath() {}, moveTo() {}, lineTo() {}, stroke() {}, fill() {}, rect() {}, clip() {}, roundRect() {},
  };
  return { canvas: { width: w, height: h, clientWidth: w, clientHeight: h }, g };
}

// Time t maps to x = (t - 1000) / 10 on candle times, price p to y = 400 - (p - 9850) x 2.
function painter(w, { rows, candles, settings = {}, live = null }) {
  const { canvas, g } = recordingCanvas();
  const state = {
    indicators: { orderbookHeatmap: true },
    market: { candles, orderbookHeatmapRows: rows },
    orderbookHeatmap: { opacity: 1, palette: 'dark', priceBand: 25, zoneThickness: 1, magnitudeFloor: 0, magnitudeCeil: 1,
      hasLoaded: true, closedLiveSnapshots: [], liveSnapshot: null, hoverInspect: true, ...settings },
    live: { currentCandle: live },
  };
  const ts = {
    getVisibleRange: () => ({ from: 1000, to: 7000 }),
    getVisibleLogicalRange: () => ({ from: 0, to: 10 }),
    timeToCoordinate: (t) => (candles.some((c) => c.time === t) ? (t - 1000) / 10 : null),
  };
  const p = w.KSV_orderbookHeatmapPainter.createOrderbookHeatmapPainter({
    getState: () => state,
    orderbookHeatmap: canvas,
    orderbookHeatmapCtx: g,
    clearCanvas: (ctx) => ctx.clearRect(),
    getMainTimeScale: () => ts,
    toY: (price) => 400 - (price - 9850) * 2,
    formatVolumeValue: (q) => String(Math.round(q)),
  });
  return { p, g, state };
}

const candles = Array.from({ length: 7 }, (_, i) => ({ time: 1000 + i * 1000, open: 10000, high: 10100, low: 9900, close: 10050 }));
const row = (time, bids, asks = [], extra = {}) => ({ time, bucketSize: 10, midPrice: 10000, bids, asks, ...extra });

test('the painted list: a live row replaces the history row of its time, a closed live row never does', () => {
  const w = load();
  const merge = w.KSV_orderbookHeatmapPainter.mergePaintedRows;
  const history = [row(1000, [[9990, 1]]), row(2000, [[9990, 2]])];
  const out = merge(history, [row(2000, [[9990, 9]], [], { source: 'live-closed' }), row(3000, [[9990, 3]], [], { source: 'live-closed' })],
    row(1000, [[9990, 7]], [], { source: 'live' }));
  assert.deepEqual(plain(out).map((r) => [r.time, r.bids[0][1]]), [[1000, 7], [2000, 2], [3000, 3]]);
  assert.equal(merge(history, [], row(4000, [], [])).length, 2, 'an empty live row is left out');
});

test('two snapshots on one pixel column paint once, with the later row; labels need 30 px columns', () => {
  const w = load();
  // Two rows nearest the candle at 2000 land on its x; the later one wins.
  const rows = [row(1000, [[9950, 5]]), row(1900, [[9950, 1]]), row(2100, [[9950, 50]]), row(3000, [[9950, 5]])];
  const { p, g } = painter(w, { rows, candles, settings: { footprintLabels: true } });
  p.drawOrderbookHeatmap();
  const cols = plain(p.getColumnCache().columns).map((c) => [c.xCenter, c.row.time]);
  assert.deepEqual(cols, [[0, 1000], [100, 2100], [200, 3000]]);
  assert.ok(g.ops.some((o) => o[0] === 'text'), 'columns 100 px wide carry labels');
  // Columns 20 px wide: no labels.
  const dense = Array.from({ length: 7 }, (_, i) => ({ time: 1000 + i * 200 }));
  const q = painter(w, { rows: dense.map((c) => row(c.time, [[9950, 5]])), candles: dense, settings: { footprintLabels: true } });
  q.p.drawOrderbookHeatmap();
  assert.equal(q.p.getColumnCache().width, 20);
  assert.ok(!q.g.ops.some((o) => o[0] === 'text'));
});

test('the magnitude window: an absolute floor wins over fractions, a ceiling at the maximum paints like none', () => {
  const w = load();
  const rows = [row(1000, [[9900, 100], [9925, 300], [9950, 1000]])];
  const count = (settings) => {
    const { p, g } = painter(w, { rows, candles, settings });
    p.drawOrderbookHeatmap();
    return g.ops.filter((o) => o[0] === 'rect').length;
  };
  assert.equal(count({}), 3);
  assert.equal(count({ magnitudeFloorQty: 250, magnitudeFloor: 0 }), 2, 'no level below 250 is painted');
  assert.equal(count({ magnitudeFloorQty: 250, magnitudeFloor: 0.99 }), 2, 'whatever the fractions say');
  assert.equal(count({ magnitudeCeilQty: 1000 }), count({}), 'a ceiling at the largest quantity is no ceiling');
  assert.equal(count({ magnitudeCeilQty: 500 }), 2);
  // A repaint with nothing changed leaves the canvas alone.
  const { p, g } = painter(w, { rows, candles });
  p.drawOrderbookHeatmap();
  const n = g.ops.length;
  p.drawOrderbookHeatmap();
  assert.equal(g.ops.length, n);
});

test('the magnifier ladder: seven levels around the price, marks for neighbours without snapshots', () => {
  const w = load();
  const rows = [row(3000, [[9990, 4], [9980, 2]], [[10010, 6]], { midPrice: 10000 })];
  const statuses = [['loading', '\u2026'], ['error', '!'], ['ready', '\u2014']];
  for (const [status, mark] of statuses) {
    let asked = 0;
    w.KSV_orderbookHeatmapData = {
      getFootprintRows: (extra) => extra,
      ensureFootprintWindow: () => { asked++; },
      getFootprintStatus: () => status,
    };
    const { p } = painter(w, { rows, candles });
    const m = plain(p.buildMagnifierModel(3000, 10005));
    assert.equal(m.band, 25);
    assert.deepEqual(m.levels.map((l) => l.price), [10075, 10050, 10025, 10000, 9975, 9950, 9925]);
    assert.deepEqual(m.slots, [2000, 3000, 4000]);
    assert.equal(m.mark, mark);
    assert.ok(asked >= 1, 'missing neighbours ask for their footprint window');
    const centre = m.levels.find((l) => l.price === 9975);
    assert.deepEqual(centre.cells[1], { qty: 6, side: 'bid' }, 'bids 9990 and 9980 fall in the 9975 band');
    assert.deepEqual(m.levels.find((l) => l.price === 10000).cells[1], { qty: 6, side: 'ask' });
  }
  delete w.KSV_orderbookHeatmapData;
});

test('the magnifier stays clear of the controls and drawers over the chart, and moves aside or hides', () => {
  const w = load();
  const place = (x, y, keepOut) => plain(w.KSV_orderbookHeatmapPainter.placeMagnifier(200, 100, x, y, { w: 1000, h: 600 }, keepOut));
  const label = { left: 0, top: 0, right: 320, bottom: 30 }; // the selectors' bar
  const drawer = { left: 700, top: 0, right: 1000, bottom: 600 }; // a drawer over the chart's right side
  const rows = [
    // [pointer, keep-out, placed at]
    [[300, 300], [], { left: 314, top: 250 }],
    [[900, 300], [], { left: 672, top: 250 }],
    [[100, 20], [label], { left: 114, top: 34 }],
    [[300, 40], [label], { left: 314, top: 34 }],
    [[600, 300], [drawer], { left: 372, top: 250 }],
    [[320, 20], [label, drawer], { left: 334, top: 4 }],
    [[500, 300], [{ left: 0, top: 0, right: 1000, bottom: 600 }], null],
  ];
  for (const [[x, y], keepOut, at] of rows) assert.deepEqual(place(x, y, keepOut), at, JSON.stringify([x, y, keepOut]));
});

test('hovering beyond the last candle shows no magnifier', () => {
  const w = load();
  w.KSV_orderbookHeatmapData = { getFootprintRows: (extra) => extra, ensureFootprintWindow() {}, getFootprintStatus: () => 'ready' };
  const rows = candles.map((c) => row(c.time, [[9990, 4]], [[10010, 6]]));
  const cases = [
    // [hovered time, forming live candle, drawn]
    [7000, null, true],
    [8000, null, false],
    [8000, { time: 8000, open: 10000, high: 10100, low: 9900, close: 10050 }, true],
    [9000, { time: 8000, open: 10000, high: 10100, low: 9900, close: 10050 }, false],
  ];
  for (const [time, live, drawn] of cases) {
    const { p, g, state } = painter(w, { rows, candles, live });
    state.lastCrosshair = { time, price: 10005, owner: 'main' };
    p.drawMagnifier(g, { w: 600, h: 400 }, 300, 200, []);
    assert.equal(g.ops.some((o) => o[0] === 'text'), drawn, JSON.stringify({ time, live: !!live }));
  }
  delete w.KSV_orderbookHeatmapData;
});

test('a pan over history projects no row again while the price scale stays; a new price scale projects them anew', () => {
  const w = load();
  const times = Array.from({ length: 20 }, (_, i) => 1000 + i * 1000);
  const bars = times.map((time) => ({ time, open: 10000, high: 10100, low: 9900, close: 10050 }));
  // Every row has its own mid price: the last visible one changes as the view moves.
  const rows = times.map((t, i) => row(t, [[9950 + i, 5]], [[10050 + i, 3]], { midPrice: 10000 + i * 10 }));
  const { canvas, g } = recordingCanvas();
  const view = { from: 1000, scale: 2 };
  const state = {
    indicators: { orderbookHeatmap: true }, market: { candles: bars, orderbookHeatmapRows: rows },
    orderbookHeatmap: { opacity: 1, palette: 'dark', priceBand: 25, zoneThickness: 1, magnitudeFloor: 0, magnitudeCeil: 1, hasLoaded: true,
      closedLiveSnapshots: [], liveSnapshot: null },
    live: { currentCandle: null },
  };
  const ts = {
    getVisibleRange: () => ({ from: view.from, to: view.from + 6000 }),
    getVisibleLogicalRange: () => ({ from: (view.from - 1000) / 1000, to: (view.from + 5000) / 1000 }),
    timeToCoordinate: (t) => (t - view.from) / 10,
    logicalToCoordinate: (l) => (1000 + l * 1000 - view.from) / 10,
  };
  const p = w.KSV_orderbookHeatmapPainter.createOrderbookHeatmapPainter({
    getState: () => state, orderbookHeatmap: canvas, orderbookHeatmapCtx: g, clearCanvas: (ctx) => ctx.clearRect(),
    getMainTimeScale: () => ts, toY: (price) => 400 - (price - 9850) * view.scale,
  });
  const geometry = () => new Map(p.getColumnCache().columns.map((c) => [c.row.time, c.bid]));
  p.drawOrderbookHeatmap();
  const first = geometry();
  const lastShown = Math.max(...first.keys());
  view.from = 2000;
  p.drawOrderbookHeatmap();
  const panned = geometry();
  assert.ok(Math.max(...panned.keys()) > lastShown, 'the pan shows a later row');
  for (const [time, bid] of panned) if (first.has(time)) assert.equal(bid, first.get(time), `row ${time} keeps its projection`);
  view.scale = 3;
  p.drawOrderbookHeatmap();
  for (const [time, bid] of geometry()) {
    assert.notEqual(bid, panned.get(time), `row ${time} is projected on the new scale`);
    assert.equal(bid.h[0], 3 * 25, `row ${time}: a band 25 price units tall at 3 px each`);
  }
});

test('the magnifier keeps its ladder while the pointer rests through a pan, and builds it anew when its data changes', () => {
  const w = load();
  let status = 'ready';
  let walks = 0;
  const counted = (list) => Object.assign(list.slice(), { forEach(f) { walks++; return Array.prototype.forEach.call(this, f); } });
  let snaps = counted([]);
  w.KSV_orderbookHeatmapData = { getFootprintRows: () => snaps, ensureFootprintWindow() {}, getFootprintStatus: () => status };
  const rows = candles.map((c) => row(c.time, [[9990, 4]], [[10010, 6]]));
  const { p, g, state } = painter(w, { rows, candles });
  state.lastCrosshair = { time: 3000, price: 10005, owner: 'main' };
  const paint = (x) => p.drawMagnifier(g, { w: 600, h: 400 }, x, 200, []);
  const steps = [
    // [what changes, ladder built anew]
    ['the first paint', () => {}, true],
    ['a pan moves the pointer\'s point', () => {}, false],
    ['the pointer moves to another price', () => { state.lastCrosshair = { time: 3000, price: 10040, owner: 'main' }; }, true],
    ['a footprint window lands', () => { snaps = counted([row(3000, [[9990, 9]])]); }, true],
    ['its status changes', () => { status = 'error'; }, true],
    ['a live tick', () => { state.live.currentCandle = { time: 7000, open: 10000, high: 10100, low: 9900, close: 10070 }; }, true],
    ['the live candle unchanged', () => { state.live.currentCandle = { ...state.live.currentCandle }; }, false],
    ['the band setting', () => { state.orderbookHeatmap.priceBand = 50; }, true],
  ];
  let x = 300;
  for (const [what, change, built] of steps) {
    change();
    const before = walks;
    assert.ok(paint(x += 7), `${what}: painted`);
    assert.equal(walks > before, built, `${what}: built anew`);
  }
  delete w.KSV_orderbookHeatmapData;
});

test('the heatmap canvas is hidden while it paints nothing and shown by the next paint', () => {
  const w = load();
  const rows = candles.map((c) => row(c.time, [[9990, 4]], [[10010, 6]]));
  const { canvas, g } = recordingCanvas();
  canvas.style = { visibility: '' };
  const state = {
    indicators: { orderbookHeatmap: true }, market: { candles, orderbookHeatmapRows: rows },
    orderbookHeatmap: { opacity: 1, palette: 'dark', priceBand: 25, zoneThickness: 1, magnitudeFloor: 0, magnitudeCeil: 1, hasLoaded: true,
      closedLiveSnapshots: [], liveSnapshot: null },
    live: { currentCandle: null },
  };
  const ts = { getVisibleRange: () => ({ from: 1000, to: 7000 }), getVisibleLogicalRange: () => ({ from: 0, to: 6 }), timeToCoordinate: (t) => (t - 1000) / 10 };
  const p = w.KSV_orderbookHeatmapPainter.createOrderbookHeatmapPainter({
    getState: () => state, orderbookHeatmap: canvas, orderbookHeatmapCtx: g, clearCanvas: (ctx) => ctx.clearRect(),
    getMainTimeScale: () => ts, toY: (price) => 400 - (price - 9850) * 2,
  });
  const rowsOf = [
    // [what, change, shown]
    ['painted', () => {}, true],
    ['switched off', () => { state.indicators.orderbookHeatmap = false; }, false],
    ['on again', () => { state.indicators.orderbookHeatmap = true; }, true],
    ['no rows', () => { state.market.orderbookHeatmapRows = []; }, false],
    ['rows again', () => { state.market.orderbookHeatmapRows = rows.slice(); }, true],
  ];
  for (const [what, change, shown] of rowsOf) {
    change();
    p.drawOrderbookHeatmap();
    assert.equal(canvas.style.visibility !== 'hidden', shown, what);
  }
});
