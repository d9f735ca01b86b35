import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const page = vm.createContext({ console, Map, WeakMap, Math });
page.window = page;
for (const file of ['js/utils/colors.js', 'js/core/alerts-service.js', 'js/core/engine-context.js', 'js/core/price-precision.js', 'js/core/liquidation-heatmap-model.js', 'js/draw/heatmap.js',
  'js/core/liquidation-heatmap-painter.js', 'js/core/overlay-renderers.js']) {
  vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), page, { filename: file });
}

// A 2D context that records what is painted: texts with their position, strokes as segments
// and filled rectangles with their colour. No ImageData, so the heatmap batches rectangles.
function recordingCanvas(w, h) {
  const log = { texts: [], segments: [], rects: [], clears: 0 };
  let path = [];
  const g = {
    fillStyle: '', strokeStyle: '', lineWidth: 1, font: '', globalAlpha: 1, textBaseline: '', textAlign: '',
    save() {}, restore() {}, setLineDash() {}, setTransform() {}, getTransform() { return { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }; },
    beginPath() { path = []; }, closePath() {},
    moveTo(x, y) { path.push([x, y]); }, lineTo(x, y) { path.push([x, y]); },
    stroke() { for (let i = 1; i < path.length; i++) log.segments.push([...path[i - 1], ...path[i], this.strokeStyle]); },
    fill() {}, arc() { log.arcs = (log.arcs || 0) + 1; }, rect() {}, roundRect() {},
    measureText(t) { return { width: String(t).length * 6 }; },
    fillText(t, x, y) { log.texts.push({ text: t, x, y }); },
    fillRect(x, y, rw, rh) { log.rects.push({ x, y, w: rw, h: rh, color: this.fillStyle, alpha: this.globalAlpha }); },
    clearRect() { log.clears += 1; },
  };
  const canvas = { width: w, height: h, clientWidth: w, clientHeight: h };
  return { canvas, g, log };
}

const H4 = 14400;

function scene(overrides = {}) {
  const main = recordingCanvas(800, 400);
  const volume = recordingCanvas(800, 140);
  const funding = recordingCanvas(800, 80);
  const rsi = recordingCanvas(800, 90);
  const heat = recordingCanvas(800, 400);
  const candles = Array.from({ length: 10 }, (_, i) => ({ time: i * H4, open: 100, high: 110, low: 90, close: 100, volume: 1 }));
  const state = {
    lastCrosshair: { time: 5 * H4, logical: 5, price: 100, owner: 'main', ownerYFrac: 0.5, ownerValue: 55, screenX: 300 },
    indicators: { fundingRate: true, rsi: true },
    loadingIndicators: {},
    heatmap: { enabled: true, opacity: 0.5, autoContrast: false, autoMax: 0, lut: null, paletteId: 'dark' },
    market: { symbol: 'BTCUSDT', candles, heatmapPerCandle: [], maxHeatmapValue: 0, heatmapMeta: { rangeStep: 0, minRange: 0, maxRange: 0 } },
    alerts: [],
    drawings: [],
    inProgress: null,
    derivatives: { fundingRateAligned: candles.map((c, i) => (i === 3 ? { time: c.time } : { time: c.time, value: 0.01 })) },
    layout: { volumeEnabled: true },
    replay: { active: false },
    live: { currentCandle: null },
  };
  // 4h bars 60 px apart; prices map linearly, 100 at y 200 and 2 px per price unit.
  const timeScale = {
    timeToCoordinate: (t) => (t <= 12 * H4 ? 30 + (t / H4) * 60 : null),
    logicalToCoordinate: (l) => 30 + l * 60,
    getVisibleRange: () => ({ from: 0, to: 9 * H4 }),
    height: () => 28,
  };
  let variant = 'cross';
  let owner = 'main';
  let interacting = false;
  const ctx = {
    state,
    overlay: main.canvas, overlayCtx: main.g,
    overlayVolume: volume.canvas, overlayVolumeCtx: volume.g,
    heatmap: heat.canvas, heatmapCtx: heat.g,
    getMainTimeScale: () => timeScale,
    getVolumeTimeScale: () => timeScale,
    getMainRightPriceScaleWidth: () => 60,
    getVolumeRightPriceScaleWidth: () => 60,
    getDerivativeAxisMinWidth: () => 90,
    getBottomTimeAxisOwner: () => owner,
    getCursorVariant: () => variant,
    toX: (t) => timeScale.timeToCoordinate(t),
    toY: (p) => 200 - (p - 100) * 2,
    isInteractingNow: () => interacting,
    formatCrosshairTimeLabel: (t) => `T${t / H4}`,
    formatDerivativeCrosshairValue: (key, v) => `${key}:${v}`,
    formatVolumeValue: (v) => `V${v}`,
    getHeatColor: (v, max) => {
      const i = Math.max(0, Math.min(255, Math.floor((max > 0 ? v / max : 0) * 255)));
      if (!state.heatmap.lut) state.heatmap.lut = Array.from({ length: 256 }, (_, k) => `c${k}`);
      return state.heatmap.lut[i];
    },
    indicatorPanels: [
      { key: 'funding', stateKey: 'fundingRate', canvas: funding.canvas, ctx: funding.g, chart: () => ({ timeScale: () => timeScale }) },
      { key: 'rsi', stateKey: 'rsi', canvas: rsi.canvas, ctx: rsi.g, chart: () => ({ timeScale: () => timeScale }) },
    ],
    ...overrides,
  };
  const r = page.KSV_overlayRenderers.createOverlayRenderers(ctx);
  return {
    r, state, ctx, main, volume, funding, rsi, heat,
    set variant(v) { variant = v; }, set owner(o) { owner = o; }, set interacting(v) { interacting = v; },
  };
}

const texts = (log) => log.texts.map((t) => t.text);
const verticals = (log) => log.segments.filter(([x1, , x2]) => x1 === x2);
const horizontals = (log) => log.segments.filter(([, y1, , y2]) => y1 === y2);

test('main crosshair: vertical line, price tag, time tag on the axis owner', () => {
  const s = scene();
  s.r.drawOverlay();
  const v = verticals(s.main.log);
  assert.equal(v.length, 1);
  assert.equal(v[0][0], 330.5, 'bar 5 at x 330, half a pixel in');
  assert.equal(v[0][3], 400 - 25, 'the line stops above the time strip');
  assert.deepEqual(texts(s.main.log), ['100.00', 'T5']);
  const h = horizontals(s.main.log);
  assert.equal(h.length, 1);
  assert.equal(h[0][2], 800 - 60 - 1, 'the price line ends at the price axis');
});

test('crosshair lines lie on the pixel grid at a fractional bar x and price y, on the price chart and the panels', () => {
  // Zoomed out, bars sit at fractional x: a line at x + 0.5 smeared over two columns.
  for (const [price, shift] of [[100.3, 0.37], [99.77, 0.62]]) {
    const s = scene();
    const ts = s.ctx.getMainTimeScale();
    const at = ts.timeToCoordinate;
    ts.timeToCoordinate = (t) => at(t) + shift;
    s.state.lastCrosshair = { ...s.state.lastCrosshair, price };
    s.r.drawOverlay();
    s.r.drawVolumeOverlay();
    for (const [name, log] of [['main', s.main.log], ['volume', s.volume.log]]) {
      const [v] = verticals(log);
      assert.ok(v, `${name}: a vertical line`);
      assert.equal(v[0] % 1, 0.5, `${name}: x ${v[0]} on the grid`);
    }
    const [h] = horizontals(s.main.log);
    assert.equal(h[1] % 1, 0.5, `y ${h[1]} on the grid`);
  }
});

test('the crosshair\'s price tag and a ruler\'s two prices read the market\'s decimals; the ruler\'s percent and dollar difference keep theirs', () => {
  const rows = [
    // [decimals of the market, price at the pointer, its tag, ruler from, to, the ruler's label]
    [undefined, 100, '100.00', 100, 101, 'P1.00 | $1.00 | A 100.00 \u2192 B 101.00'],
    [2, 91683.004, '91683.00', 91000, 91683, 'P0.75 | $683.00 | A 91000.00 \u2192 B 91683.00'],
    [4, 0.847, '0.8470', 0.8, 0.847, 'P5.87 | $0.05 | A 0.8000 \u2192 B 0.8470'],
    [5, 0.30123, '0.30123', 0.3, 0.29871, 'P-0.43 | $-0.00 | A 0.30000 \u2192 B 0.29871'],
  ];
  for (const [decimals, price, tag, from, to, ruler] of rows) {
    const s = scene({ toY: () => 200, formatPct: (v) => 'P' + v.toFixed(2), formatUsd: (v) => '$' + v.toFixed(2) });
    if (decimals !== undefined) s.state.market.pricePrecision = decimals;
    s.state.lastCrosshair.price = price;
    s.state.drawings = [{ type: 'ruler', a: { time: 2 * H4, price: from }, b: { time: 4 * H4, price: to } }];
    s.r.drawOverlay();
    assert.deepEqual(texts(s.main.log), [tag, 'T5', ruler], `${decimals} decimals`);
  }
});

test('crosshair rules across panels', () => {
  const rows = [
    ['the cursor style paints no crosshair but keeps alert tags', (s) => {
      s.variant = 'cursor';
      s.state.alerts = [{ status: 'active', metric: 'price', threshold: 105, name: 'Top', condition: 'above' },
        { status: 'triggered', metric: 'price', threshold: 101, name: 'Old' },
        { status: 'active', metric: 'funding', threshold: 1, name: 'Funding' },
        { status: 'active', metric: 'price', threshold: 0, name: 'Zero' }];
      s.r.drawOverlay();
      assert.deepEqual(texts(s.main.log), ['Top']);
      assert.equal(s.main.log.segments.length, 0);
    }],
    ['an alert level off the plot, above or below it, gets no tag pinned at the edge', (s) => {
      s.variant = 'cursor';
      // 100 at y 200, 2 px per unit: 205 lies above the top, -2 below the time strip.
      s.state.alerts = [{ status: 'active', metric: 'price', threshold: 205, name: 'High', condition: 'above' },
        { status: 'active', metric: 'btc_usd', threshold: 1, name: 'Low', condition: 'below' },
        { status: 'active', metric: 'price', threshold: 150, name: 'Inside', condition: 'above' }];
      s.r.drawOverlay();
      assert.deepEqual(texts(s.main.log), ['Inside']);
    }],
    ['another market\'s chart draws no alert tag: an alert watches Bitcoin\'s price', (s) => {
      s.variant = 'cursor';
      s.state.market.symbol = 'ETHUSDT';
      s.state.alerts = [{ status: 'active', metric: 'price', threshold: 105, name: 'Top', condition: 'above' }];
      s.r.drawOverlay();
      assert.deepEqual(texts(s.main.log), []);
    }],
    ['a crosshair owned by a panel draws only the vertical line on the main overlay', (s) => {
      s.state.lastCrosshair.owner = 'rsi';
      s.r.drawOverlay();
      assert.equal(horizontals(s.main.log).length, 0);
      assert.deepEqual(texts(s.main.log), ['T5']);
    }],
    ['a price in the time strip of the owner panel gets no tag', (s) => {
      s.state.lastCrosshair.price = 100 - 190 / 2; // y = 390, inside the 28 px time scale
      s.r.drawOverlay();
      assert.deepEqual(texts(s.main.log), ['T5']);
      s.owner = 'rsi';
      s.main.log.texts.length = 0;
      s.r.drawOverlay();
      assert.deepEqual(texts(s.main.log), ['5.00'], 'without the time axis the full height is plot');
    }],
    ['the dot style adds a circle where the lines cross', (s) => {
      s.variant = 'dot';
      s.r.drawOverlay();
      assert.equal(s.main.log.arcs, 1);
    }],
    ['panels: value tag on the owner, time tag on the axis owner, vertical line everywhere', (s) => {
      s.state.lastCrosshair.owner = 'rsi';
      s.owner = 'rsi';
      s.r.drawDerivativeOverlays();
      s.r.drawVolumeOverlay();
      assert.deepEqual(texts(s.rsi.log), ['rsi:55', 'T5']);
      assert.equal(verticals(s.funding.log).length, 1);
      assert.deepEqual(texts(s.funding.log), []);
      assert.equal(verticals(s.volume.log).length, 1);
      assert.equal(horizontals(s.funding.log).length, 0);
    }],
    ['volume owner: value tag from the volume formatter', (s) => {
      s.state.lastCrosshair.owner = 'volume';
      s.owner = 'volume';
      s.r.drawVolumeOverlay();
      assert.deepEqual(texts(s.volume.log), ['V55', 'T5']);
    }],
    ['funding: a candle without a value shows "No data", or "Loading..." while loading', (s) => {
      s.state.lastCrosshair = { ...s.state.lastCrosshair, time: 3 * H4, logical: 3, owner: 'funding' };
      s.r.drawDerivativeOverlays();
      assert.deepEqual(texts(s.funding.log), ['No data']);
      assert.equal(horizontals(s.funding.log).length, 0);
      s.state.loadingIndicators.fundingRate = true;
      s.funding.log.texts.length = 0;
      s.r.drawDerivativeOverlays();
      assert.deepEqual(texts(s.funding.log), ['Loading...']);
    }],
    ['funding: past the last candle neither tag shows', (s) => {
      s.state.lastCrosshair = { ...s.state.lastCrosshair, time: 11 * H4, logical: 11, owner: 'funding' };
      s.r.drawDerivativeOverlays();
      assert.deepEqual(texts(s.funding.log), []);
      assert.equal(verticals(s.funding.log).length, 1);
    }],
    ['a switched-off panel is left alone', (s) => {
      s.state.indicators.rsi = false;
      s.r.drawDerivativeOverlays();
      assert.equal(s.rsi.log.clears, 0);
      assert.equal(s.rsi.log.segments.length, 0);
    }],
  ];
  for (const [name, run] of rows) {
    const s = scene();
    try {
      run(s);
    } catch (err) {
      err.message = `${name}: ${err.message}`;
      throw err;
    }
  }
});

test('nothing of the pointer is painted on any panel while the pointer is off the charts or a list has it', () => {
  const rows = [
    // [pointer record, crosshair painted]
    [undefined, true], // no pointer yet: a crosshair the page set is painted
    [{ place: 'main', covered: false }, true],
    [{ place: 'panels', covered: false }, true],
    [{ place: null, covered: false }, false],
    [{ place: 'main', covered: true }, false],
  ];
  for (const [pointer, painted] of rows) {
    const s = scene();
    const name = JSON.stringify(pointer);
    s.state.pointer = pointer;
    s.state.lastCrosshair.owner = 'rsi';
    s.state.alerts = [{ status: 'active', metric: 'price', threshold: 105, name: 'Top', condition: 'above' }];
    s.r.drawOverlay();
    s.r.drawVolumeOverlay();
    s.r.drawDerivativeOverlays();
    for (const [panel, log] of [['main', s.main.log], ['volume', s.volume.log], ['funding', s.funding.log], ['rsi', s.rsi.log]]) {
      assert.equal(verticals(log).length, painted ? 1 : 0, `${name}: the crosshair's line on ${panel}`);
    }
    assert.deepEqual(texts(s.rsi.log), painted ? ['rsi:55'] : [], `${name}: the value tag on the owner panel`);
    assert.deepEqual(texts(s.main.log), painted ? ['T5', 'Top'] : ['Top'], `${name}: the time tag goes, alert tags stay`);
    assert.equal(s.state.lastCrosshair.time, 5 * H4, `${name}: the record is kept`);
  }
});

test('a panel value the formatter leaves blank (beyond a bounded series\' reach) paints no tag, only the line', () => {
  const s = scene({ formatDerivativeCrosshairValue: () => '' });
  s.state.lastCrosshair.owner = 'rsi';
  s.owner = 'rsi';
  s.r.drawDerivativeOverlays();
  assert.deepEqual(texts(s.rsi.log), ['T5'], 'the time tag alone');
  assert.equal(horizontals(s.rsi.log).length, 1, 'the horizontal line stays');
});

test('a value tag wider than the price axis asks for a wider axis; the time tag does not', () => {
  // measureText gives 6 px a character: "oi:11000.00M BTC" is 96 px, 108 px with its padding.
  const asked = [];
  const s = scene({
    requestAxisWidth: (w) => asked.push(w),
    formatDerivativeCrosshairValue: () => 'oi:11000.00M BTC',
    formatCrosshairTimeLabel: () => 'Wed 15 Jan 2025 08:00 UTC',
  });
  s.state.lastCrosshair.owner = 'rsi';
  s.owner = 'rsi';
  s.r.drawDerivativeOverlays();
  assert.deepEqual(asked, [108], 'the 90 px axis cannot hold the tag');
  asked.length = 0;
  s.state.lastCrosshair.owner = 'main';
  s.r.drawOverlay();
  assert.deepEqual(asked, [], 'the main price tag fits its 60 px axis');
});

// One column per candle, each with a single cell at `price` and `value`.
function plainColumns(cells) {
  return cells.map(([time, price, value]) => ({ time, points: [{ priceRange: price, value }] }));
}

test('heatmap cells run from the lower edge of their bin to the next bin', () => {
  const s = scene();
  s.state.market.heatmapPerCandle = plainColumns([[2 * H4, 100, 5]]);
  s.state.market.heatmapMeta.rangeStep = 10;
  s.state.market.maxHeatmapValue = 5;
  s.r.drawHeatmap();
  assert.equal(s.heat.log.rects.length, 1);
  const cell = s.heat.log.rects[0];
  // Bin [100, 110) spans y 200 (price 100) up to y 180 (price 110), not 190..210.
  assert.deepEqual([cell.y, cell.h], [180, 20]);
  assert.deepEqual([cell.x, cell.w], [150 - 3, 6], 'fewer than three columns: 6 px wide, centred');
  assert.equal(cell.color, 'c255');
  assert.equal(cell.alpha, 0.5);
});

test('heatmap: visible columns and the one-and-a-half-bar look-ahead', () => {
  const rows = [
    // [name, timeframe seconds (null: from the column spacing), column times, visible range, expected painted times]
    ['4h: a column 1.5 bars past the edge shows', null, [8 * H4, 9 * H4, 10 * H4], [0, 9 * H4 - 0.5 * H4], [8 * H4, 9 * H4]],
    ['4h: the next column within 1.5 bars shows', null, [8 * H4, 9 * H4, 10 * H4], [0, 8.6 * H4], [8 * H4, 9 * H4]],
    ['4h: two bars past the edge does not', H4, [7 * H4, 9 * H4], [0, 7 * H4], [7 * H4]],
    ['1m: 60 s bars look ahead 90 s, not 1350 s', 60, [0, 60, 200], [0, 60], [0, 60]],
    ['1m: the next bar at 150 s shows', 60, [0, 60, 120], [0, 60], [0, 60, 120]],
  ];
  for (const [name, tfSec, times, [from, to], expected] of rows) {
    const s = scene({ getTimeframeSeconds: tfSec ? () => tfSec : undefined });
    const bar = tfSec || H4;
    s.ctx.getMainTimeScale = () => ({ getVisibleRange: () => ({ from, to }) });
    s.ctx.toX = (t) => 30 + (t / bar) * 60;
    s.state.market.heatmapPerCandle = plainColumns(times.map((t) => [t, 100, 1]));
    s.state.market.heatmapMeta.rangeStep = 10;
    s.r.drawHeatmap();
    const xs = s.heat.log.rects.map((rc) => rc.x + rc.w / 2);
    assert.deepEqual(xs.map((x) => Math.round(((x - 30) / 60) * bar)), expected, name);
  }
});

test('heatmap: auto contrast converges on the visible maximum', () => {
  const s = scene();
  s.state.heatmap.autoContrast = true;
  s.state.market.heatmapPerCandle = plainColumns([[1 * H4, 100, 10], [2 * H4, 110, 20], [3 * H4, 120, 40]]);
  s.state.market.heatmapMeta.rangeStep = 10;
  s.state.market.maxHeatmapValue = 100;
  s.r.drawHeatmap();
  assert.equal(s.state.heatmap.autoMax, 40, 'the first paint takes the visible maximum');
  s.state.heatmap.autoMax = 100;
  s.r.drawHeatmap();
  assert.equal(s.state.heatmap.autoMax, 100 * 0.78 + 40 * 0.22);
  s.interacting = true;
  const before = s.state.heatmap.autoMax;
  s.r.drawHeatmap();
  assert.equal(s.state.heatmap.autoMax, before * 0.9 + 40 * 0.1, '10 % per paint while interacting');
});

test('heatmap: fast mode skips faint cells and lowers the alpha', () => {
  const s = scene();
  s.interacting = true;
  s.state.market.heatmapPerCandle = plainColumns([[1 * H4, 100, 1], [2 * H4, 110, 50], [3 * H4, 120, 1.5]]);
  s.state.market.heatmapMeta.rangeStep = 10;
  s.state.market.maxHeatmapValue = 50;
  s.r.drawHeatmap();
  assert.equal(s.heat.log.rects.length, 1, 'values at or below 3 % of the maximum are skipped');
  assert.equal(s.heat.log.rects[0].alpha, 0.5 * 0.75);
});

test('heatmap: nothing but a clear when off, empty or without a visible range, and the empty canvas hidden', () => {
  const rows = [
    ['switched off', (s) => { s.state.heatmap.enabled = false; }],
    ['no columns', (s) => { s.state.market.heatmapPerCandle = []; }],
    ['no visible range', (s) => { s.ctx.getMainTimeScale = () => ({ getVisibleRange: () => null }); }],
  ];
  for (const [name, change] of rows) {
    const s = scene();
    s.state.market.heatmapPerCandle = plainColumns([[1 * H4, 100, 1]]);
    s.state.market.heatmapMeta.rangeStep = 10;
    s.heat.canvas.style = { visibility: '' };
    s.r.drawHeatmap();
    assert.equal(s.heat.canvas.style.visibility, '', `${name}: shown while painted`);
    s.heat.log.clears = 0;
    s.heat.log.rects.length = 0;
    change(s);
    s.r.drawHeatmap();
    assert.equal(s.heat.log.clears, 1, name);
    assert.equal(s.heat.log.rects.length, 0, name);
    assert.equal(s.heat.canvas.style.visibility, 'hidden', `${name}: the empty canvas is hidden`);
  }
});

test('heatmap: while columns for new candles are built, the last picture stands in for columns off the range or of another timeframe', () => {
  // The painter keeps its last picture on a canvas of its own.
  page.document = { createElement: () => ({ width: 0, height: 0, getContext: () => ({ setTransform() {}, drawImage() {} }) }) };
  try {
    const rows = [
      ['another timeframe', (s) => {
        s.state.market.candles = Array.from({ length: 10 }, (_, i) => ({ time: i * 6 * H4, open: 100, high: 110, low: 90, close: 100, volume: 1 }));
      }],
      ['off the range', (s) => { s.ctx.getMainTimeScale().getVisibleRange = () => ({ from: 100 * H4, to: 120 * H4 }); }],
    ];
    for (const [name, change] of rows) {
      const s = scene();
      s.heat.g.drawImage = () => {};
      s.state.market.heatmapPerCandle = plainColumns([[1 * H4, 100, 1], [2 * H4, 110, 2], [3 * H4, 120, 3]]);
      s.state.market.heatmapMeta.rangeStep = 10;
      s.state.market.maxHeatmapValue = 3;
      s.r.drawHeatmap();
      assert.ok(s.heat.log.rects.length > 0, name);
      const painted = { clears: s.heat.log.clears, rects: s.heat.log.rects.length };
      change(s);
      s.state.heatmap.building = true;
      s.r.drawHeatmap();
      assert.deepEqual({ clears: s.heat.log.clears, rects: s.heat.log.rects.length }, painted, `${name}: the picture is left as it was`);
      s.state.heatmap.building = false;
      s.r.drawHeatmap();
      assert.ok(s.heat.log.clears > painted.clears, `${name}: painted again once built`);
    }
  } finally {
    delete page.document;
  }
});

test('heatmap: model columns paint the same cells as their point lists', () => {
  const candles = Array.from({ length: 10 }, (_, i) => {
    const p = 100 + (i % 3) * 2;
    return { time: i * H4, open: p, high: p + 1, low: p - 1, close: p, volume: 1000 };
  });
  const result = page.KSV_heatmap.buildLiquidationHeatmapData(candles, '4h');
  const paint = (columns) => {
    const s = scene();
    s.ctx.toY = (p) => 200 - (p - 100) * 4;
    s.state.market.heatmapPerCandle = columns;
    s.state.market.heatmapMeta = result.meta;
    s.state.market.maxHeatmapValue = result.maxValue;
    s.r.drawHeatmap();
    return s.heat.log.rects.map((rc) => [rc.x, rc.y, rc.w, rc.h, rc.color].join()).sort();
  };
  const viaStore = paint(result.perCandle);
  const viaPoints = paint(result.perCandle.map((col) => ({ time: col.time, points: col.points })));
  assert.ok(viaStore.length > 20);
  assert.deepEqual(viaStore, viaPoints);
});

test('heatmap: the pixel writer paints what the rectangle painter paints', () => {
  const candles = Array.from({ length: 40 }, (_, i) => {
    const p = 100 + Math.round(Math.sin(i / 3) * 4);
    return { time: i * H4, open: p, high: p + 1.5, low: p - 1.5, close: p, volume: 1000 + i * 10 };
  });
  const result = page.KSV_heatmap.buildLiquidationHeatmapData(candles, '4h');
  const lut = page.KSV_colors.buildHeatmapLut(page.KSV_colors.HEATMAP_PALETTES.aurora);
  const W = 800;
  const H = 400;
  const paint = (withPixels) => {
    const s = scene();
    s.ctx.getMainTimeScale = () => ({ getVisibleRange: () => ({ from: 0, to: 39 * H4 }) });
    s.ctx.toX = (t) => 10 + (t / H4) * 19.5;
    s.ctx.toY = (p) => 200 - (p - 100) * 7.3;
    s.state.heatmap.lut = lut;
    s.state.market.heatmapPerCandle = result.perCandle;
    s.state.market.heatmapMeta = result.meta;
    s.state.market.maxHeatmapValue = result.maxValue;
    let put = null;
    if (withPixels) {
      s.heat.g.createImageData = (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) });
      s.heat.g.putImageData = (image) => { put = image.data; };
    }
    s.r.drawHeatmap();
    if (withPixels) return put;
    // Rasterise the rectangles the way a canvas fills them on a cleared bitmap.
    const data = new Uint8ClampedArray(W * H * 4);
    for (const rc of s.heat.log.rects) {
      const m = /rgba?\((\d+),(\d+),(\d+)(?:,([\d.]+))?\)/.exec(rc.color);
      const a = Math.round((m[4] === undefined ? 1 : Number(m[4])) * rc.alpha * 255);
      if (!a) continue;
      for (let y = rc.y; y < rc.y + rc.h; y++) {
        for (let x = rc.x; x < rc.x + rc.w; x++) data.set([Number(m[1]), Number(m[2]), Number(m[3]), a], (y * W + x) * 4);
      }
    }
    return data;
  };
  const pixels = paint(true);
  const rects = paint(false);
  assert.ok(pixels, 'the pixel buffer was put');
  let painted = 0;
  let differing = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    if (rects[i + 3]) painted += 1;
    if (pixels[i] !== rects[i] || pixels[i + 1] !== rects[i + 1] || pixels[i + 2] !== rects[i + 2] || Math.abs(pixels[i + 3] - rects[i + 3]) > 1) differing += 1;
  }
  assert.ok(painted > 5000, `painted ${painted}`);
  assert.equal(differing, 0);
});

test('design tokens are read once per theme, not on every paint', () => {
  const ctx = vm.createContext({ console, Map, WeakMap, Math });
  ctx.window = ctx;
  const root = { className: 'theme-dark', style: '', getAttribute(n) { return n === 'style' ? this.style || null : null; }, classList: { contains: () => false } };
  ctx.document = { documentElement: root, querySelectorAll: () => [] };
  let reads = 0;
  ctx.KSV_colors = { getCssVar: () => { reads++; return '#27cf72'; } };
  for (const file of ['js/core/alerts-service.js', 'js/core/overlay-renderers.js']) {
    vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), ctx, { filename: file });
  }
  const { canvas, g, log } = recordingCanvas(800, 400);
  const state = { market: { symbol: 'BTCUSDT' }, lastCrosshair: null, alerts: [{ status: 'active', metric: 'price', threshold: 105, name: 'Top', condition: 'above' }], drawings: [], indicators: {} };
  const r = ctx.KSV_overlayRenderers.createOverlayRenderers({ state, overlay: canvas, overlayCtx: g, toY: () => 100, getMainRightPriceScaleWidth: () => 60 });
  for (let i = 0; i < 4; i++) r.drawOverlay();
  assert.equal(reads, 1);
  assert.ok(log.texts.filter((t) => t.text === 'Top').length === 4, 'the tag is painted on every paint');
  // A theme preset writes its tokens on the root element: read again.
  root.style = '--ok: #00ff00';
  r.drawOverlay();
  r.drawOverlay();
  assert.equal(reads, 2);
});

// The page's document: drawers, menus and dialogs by their open markers, boxes given per element.
test('open drawers, menus and dialogs are found among their own elements: a paint walks no document with a selector', async () => {
  const { JSDOM } = await import('jsdom');
  const dom = new JSDOM(`<body>
    <div class="explore-wrap"><div class="explore-popover" id="explore"></div></div>
    <aside class="premium-drawer" id="drawer"></aside>
    <div class="dialog-overlay" id="dialog"></div>
    <div id="authOverlay" style="display:none"></div>
    <div id="mainPanelLabel"></div></body>`);
  const d = dom.window.document;
  const box = (el, left, top, w, h) => { el.getBoundingClientRect = () => ({ left, top, right: left + w, bottom: top + h, width: w, height: h }); };
  const ctx = vm.createContext({ console, Map, WeakMap, Math });
  ctx.window = ctx;
  ctx.document = d;
  // jsdom leaves opacity unset where a browser computes 1.
  ctx.getComputedStyle = (el) => { const cs = dom.window.getComputedStyle(el); return { visibility: cs.visibility, opacity: cs.opacity || '1' }; };
  const walks = [];
  for (const name of ['querySelector', 'querySelectorAll']) {
    const f = d[name].bind(d);
    d[name] = (sel) => { walks.push(sel); return f(sel); };
  }
  for (const file of ['js/core/engine-context.js', 'js/core/overlay-renderers.js']) {
    vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), ctx, { filename: file });
  }
  const { canvas, g, log } = recordingCanvas(800, 400);
  canvas.nodeType = 1;
  box(canvas, 0, 0, 800, 400);
  const clips = [];
  let rects = [];
  const begin = g.beginPath;
  Object.assign(g, { rect(x, y, w, h) { rects.push([x, y, w, h]); }, beginPath() { rects = []; begin.call(this); }, clip() { clips.push(rects[1]); } });
  box(d.getElementById('mainPanelLabel'), 0, 0, 200, 30);
  const state = {
    lastCrosshair: { time: 5 * H4, logical: 5, price: 100, owner: 'main' }, pointer: { place: 'main', covered: false },
    alerts: [], drawings: [], indicators: {},
  };
  const r = ctx.KSV_overlayRenderers.createOverlayRenderers({
    state, overlay: canvas, overlayCtx: g, toY: (p) => 200 - (p - 100) * 2, getMainRightPriceScaleWidth: () => 60,
    getMainTimeScale: () => ({ timeToCoordinate: (t) => 30 + (t / H4) * 60, height: () => 28 }), getBottomTimeAxisOwner: () => 'main',
    formatCrosshairTimeLabel: () => 'T',
  });
  const paint = () => { clips.length = 0; log.segments.length = 0; r.drawOverlay(); return { clips: clips.slice(), lines: verticals(log).length }; };
  const steps = [
    // [what changes, clip rectangles the crosshair is painted outside of, crosshair line painted]
    ['nothing open', () => {}, [], 1],
    ['the drawer opens', () => { const el = d.getElementById('drawer'); box(el, 600, 0, 200, 400); el.classList.add('open'); }, [[600, 0, 200, 400]], 1],
    ['the explore menu opens beside it', () => { const el = d.getElementById('explore'); box(el, 100, 50, 150, 120); el.parentNode.classList.add('active'); },
      [[100, 50, 150, 120], [600, 0, 200, 400]], 1],
    ['a popover made after the first paint opens', () => {
      const el = d.createElement('div');
      el.className = 'tools-popover open';
      box(el, 300, 300, 50, 50);
      d.body.appendChild(el);
    }, [[100, 50, 150, 120], [600, 0, 200, 400], [300, 300, 50, 50]], 1],
    ['all close', () => {
      d.getElementById('drawer').classList.remove('open');
      d.getElementById('explore').parentNode.classList.remove('active');
      d.querySelector('.tools-popover').classList.remove('open');
    }, [], 1],
    ['a dialog takes the pointer', () => d.getElementById('dialog').classList.add('open'), [], 0],
    ['the sign-in overlay takes it', () => { d.getElementById('dialog').classList.remove('open'); d.getElementById('authOverlay').style.display = 'flex'; }, [], 0],
    ['and leaves', () => { d.getElementById('authOverlay').style.display = 'none'; }, [], 1],
  ];
  for (const [what, change, clipped, lines] of steps) {
    change();
    walks.length = 0;
    const out = paint();
    assert.deepEqual(walks, [], `${what}: no selector walk of the document`);
    assert.deepEqual(out.clips, clipped, `${what}: painted outside of`);
    assert.equal(out.lines, lines, `${what}: the crosshair's line`);
  }
});

// A context that knows where it left ink: each stroke, fill, text and rectangle as a box. A clear
// takes away the boxes wholly inside it; what is left after the next paint's clears is stale.
function inkCanvas(w, h) {
  let ink = [];
  let pathBox = null;
  const grow = (x0, y0, x1, y1) => {
    pathBox = pathBox ? [Math.min(pathBox[0], x0), Math.min(pathBox[1], y0), Math.max(pathBox[2], x1), Math.max(pathBox[3], y1)] : [x0, y0, x1, y1];
  };
  const g = {
    fillStyle: '', strokeStyle: '', lineWidth: 1, font: '12px x', globalAlpha: 1, textBaseline: 'alphabetic', textAlign: 'left',
    saved: [], save() { this.saved.push([this.lineWidth, this.font, this.textAlign, this.textBaseline]); },
    restore() { [this.lineWidth, this.font, this.textAlign, this.textBaseline] = this.saved.pop(); },
    setLineDash() {}, setTransform() {}, beginPath() { pathBox = null; }, closePath() {}, clip() {},
    moveTo(x, y) { grow(x, y, x, y); }, lineTo(x, y) { grow(x, y, x, y); },
    rect(x, y, rw, rh) { grow(x, y, x + rw, y + rh); }, roundRect(x, y, rw, rh) { grow(x, y, x + rw, y + rh); },
    arc(x, y, r) { grow(x - r, y - r, x + r, y + r); },
    stroke() { const l = this.lineWidth / 2; ink.push([pathBox[0] - l, pathBox[1] - l, pathBox[2] + l, pathBox[3] + l]); },
    fill() { ink.push(pathBox.slice()); },
    strokeRect(x, y, rw, rh) { const l = this.lineWidth / 2; ink.push([x - l, y - l, x + rw + l, y + rh + l]); },
    fillRect(x, y, rw, rh) { ink.push([x, y, x + rw, y + rh]); },
    measureText(t) { return { width: String(t).length * 6 }; },
    fillText(t, x, y) {
      const tw = String(t).length * 6;
      const size = Number(/(\d+)px/.exec(this.font)[1]);
      const left = this.textAlign === 'center' ? x - tw / 2 : this.textAlign === 'right' ? x - tw : x;
      const top = this.textBaseline === 'middle' ? y - size / 2 : y - size;
      ink.push([left, top, left + tw, top + size * 1.2]);
    },
    clearRect(x, y, rw, rh) { ink = ink.filter(([x0, y0, x1, y1]) => !(x0 >= x && y0 >= y && x1 <= x + rw && y1 <= y + rh)); },
  };
  return { canvas: { width: w, height: h, clientWidth: w, clientHeight: h }, g, ink: () => ink, clearInk() { ink = []; } };
}

test('a repaint clears what the last paint of each overlay left, box by box, and only those boxes when the last picture was all boxes', () => {
  const main = inkCanvas(800, 400);
  const volume = inkCanvas(800, 140);
  const rsi = inkCanvas(800, 90);
  const funding = inkCanvas(800, 80);
  const overrides = {
    overlay: main.canvas, overlayCtx: main.g, overlayVolume: volume.canvas, overlayVolumeCtx: volume.g,
    indicatorPanels: [
      { key: 'funding', stateKey: 'fundingRate', canvas: funding.canvas, ctx: funding.g, chart: () => ({ timeScale: () => ({ timeToCoordinate: (t) => 30 + (t / H4) * 60, height: () => 28 }) }) },
      { key: 'rsi', stateKey: 'rsi', canvas: rsi.canvas, ctx: rsi.g, chart: () => ({ timeScale: () => ({ timeToCoordinate: (t) => 30 + (t / H4) * 60, height: () => 28 }) }) },
    ],
  };
  const s = scene(overrides);
  const canvases = { main, volume, rsi, funding };
  const fullClears = { count: 0 };
  const clearRect = main.g.clearRect;
  main.g.clearRect = function (x, y, w, h) { if (x <= 0 && y <= 0 && x + w >= 800 && y + h >= 400) fullClears.count++; return clearRect.call(this, x, y, w, h); };
  const paint = () => { s.r.drawOverlay(); s.r.drawVolumeOverlay(); s.r.drawDerivativeOverlays(); };
  const ch = s.state.lastCrosshair;
  const steps = [
    // [what changes, the main overlay cleared whole before this paint]
    ['the first paint', () => {}, true],
    ['the crosshair moves a bar', () => { ch.time = 6 * H4; ch.logical = 6; }, false],
    ['to a price near the top: the tag is held inside', () => { ch.price = 199; }, false],
    ['the dot cursor', () => { s.variant = 'dot'; }, false],
    ['an alert tag', () => { s.state.alerts = [{ status: 'active', metric: 'price', threshold: 105, name: 'Top', condition: 'above' }]; }, false],
    ['the RSI panel takes the pointer and the time axis', () => { ch.owner = 'rsi'; s.owner = 'rsi'; }, false],
    ['a funding bar without a value', () => { ch.time = 3 * H4; ch.logical = 3; }, false],
    ['a vertical line drawn', () => { s.ctx.__lines = [{ time: 2 * H4, lineStyle: 'dashed', lineWidth: 3, color: '#f00' }]; }, false],
    ['the pointer leaves', () => { s.state.pointer = { place: null }; }, false],
    ['a trend line', () => { s.state.drawings = [{ type: 'trend', a: { time: H4, price: 100 }, b: { time: 4 * H4, price: 120 } }]; }, false],
    ['after a drawing the next paint clears all', () => { s.state.drawings = []; }, true],
    ['the canvas is sized anew', () => { main.canvas.width = 801; }, true],
  ];
  page.KSV_drawingManager = { getVerticalLines: () => s.ctx.__lines || [] };
  try {
    for (const [what, change, whole] of steps) {
      change();
      // What the last paint left must be gone by the time this one paints anything.
      const checks = Object.entries(canvases).map(([name, c]) => {
        const left = c.ink().slice();
        const g = c.g;
        const draw = { stroke: g.stroke, fill: g.fill, fillText: g.fillText, fillRect: g.fillRect, strokeRect: g.strokeRect };
        let stale = null;
        const look = () => c.ink().filter((b) => left.includes(b));
        for (const k of Object.keys(draw)) g[k] = function (...a) { if (stale === null) stale = look(); return draw[k].apply(this, a); };
        return () => {
          Object.assign(g, draw);
          assert.deepEqual(stale === null ? look() : stale, [], `${what}, ${name}: nothing of the last picture is left`);
        };
      });
      const before = fullClears.count;
      paint();
      checks.forEach((check) => check());
      assert.equal(fullClears.count - before, whole ? 1 : 0, `${what}: the main overlay cleared whole`);
    }
  } finally {
    delete page.KSV_drawingManager;
  }
});

test('the panel with the time labels is looked up once for all the overlays of a frame, again after the task or a panel switch', async () => {
  // A channel whose message comes in a task of its own, as a page's does (Node's own port would
  // keep the test's process alive).
  class TaskChannel {
    constructor() {
      this.port1 = { onmessage: null };
      this.port2 = { postMessage: () => setTimeout(() => this.port1.onmessage && this.port1.onmessage({ data: 0 }), 0) };
    }
  }
  const ctx = vm.createContext({ console, Map, WeakMap, Math, MessageChannel: TaskChannel });
  ctx.window = ctx;
  for (const file of ['js/core/engine-context.js', 'js/core/overlay-renderers.js']) {
    vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), ctx, { filename: file });
  }
  const main = recordingCanvas(800, 400);
  const volume = recordingCanvas(800, 140);
  const rsi = recordingCanvas(800, 90);
  const ts = { timeToCoordinate: (t) => 30 + (t / H4) * 60, height: () => 28 };
  const state = {
    lastCrosshair: { time: 5 * H4, logical: 5, price: 100, owner: 'main' }, indicators: { rsi: true, macd: false },
    layout: { volumeEnabled: true }, loadingIndicators: {}, alerts: [], drawings: [],
  };
  let owner = 'rsi';
  let lookups = 0;
  const r = ctx.KSV_overlayRenderers.createOverlayRenderers({
    state, overlay: main.canvas, overlayCtx: main.g, overlayVolume: volume.canvas, overlayVolumeCtx: volume.g,
    getMainTimeScale: () => ts, getVolumeTimeScale: () => ts, toY: () => 200, getMainRightPriceScaleWidth: () => 60,
    getBottomTimeAxisOwner: () => { lookups++; return owner; }, formatCrosshairTimeLabel: () => 'T',
    indicatorPanels: [{ key: 'rsi', stateKey: 'rsi', canvas: rsi.canvas, ctx: rsi.g, chart: () => ({ timeScale: () => ts }) }],
  });
  const frame = () => { rsi.log.texts.length = 0; r.drawOverlay(); r.drawVolumeOverlay(); r.drawDerivativeOverlays(); };
  const nextTask = () => new Promise((res) => setTimeout(res, 0));
  frame();
  assert.equal(lookups, 1, 'one lookup for the three overlays');
  assert.deepEqual(texts(rsi.log), ['T'], 'the time tag on the lowest panel');
  frame();
  assert.equal(lookups, 1, 'the same task asks nothing again');
  state.indicators.macd = true;
  owner = 'macd';
  frame();
  assert.equal(lookups, 2, 'a panel switched on in the same task looks again');
  await nextTask();
  frame();
  assert.equal(lookups, 3, 'the next task looks again');
  assert.deepEqual(texts(rsi.log), [], 'the RSI panel gave its time tag to the panel below');
});

test('an overlay that paints nothing is hidden, and shown by the first paint that draws on it', () => {
  const s = scene();
  for (const c of [s.main, s.volume, s.funding, s.rsi]) c.canvas.style = { visibility: '' };
  const paint = () => { s.r.drawOverlay(); s.r.drawVolumeOverlay(); s.r.drawDerivativeOverlays(); };
  const shown = () => Object.fromEntries(Object.entries({ main: s.main, volume: s.volume, funding: s.funding, rsi: s.rsi })
    .map(([k, c]) => [k, c.canvas.style.visibility !== 'hidden']));
  const rows = [
    // [what, change, shown]
    ['the crosshair on every panel', () => {}, { main: true, volume: true, funding: true, rsi: true }],
    ['the pointer off the charts', () => { s.state.pointer = { place: null }; }, { main: false, volume: false, funding: false, rsi: false }],
    ['an alert tag on the price chart', () => { s.state.alerts = [{ status: 'active', metric: 'price', threshold: 105, name: 'Top', condition: 'above' }]; },
      { main: true, volume: false, funding: false, rsi: false }],
    ['the pointer back', () => { s.state.pointer = { place: 'main' }; }, { main: true, volume: true, funding: true, rsi: true }],
    // Its line off every panel's right edge: the lower panels show nothing of it.
    ['the crosshair\'s bar panned out of view', () => { s.state.lastCrosshair = { ...s.state.lastCrosshair, time: 20 * H4, logical: 20 }; },
      { main: true, volume: false, funding: false, rsi: false }],
  ];
  for (const [what, change, expected] of rows) {
    change();
    paint();
    assert.deepEqual(shown(), expected, what);
  }
});
