import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/engine-context.js', 'js/core/computed-series.js', 'js/core/series-renderers.js'], { globals: { requestAnimationFrame: (fn) => setTimeout(fn, 0) } });
const R = w.KSV_seriesRenderers;

function fakeSeries() {
  const s = { data: [], calls: [] };
  s.setData = (d) => { s.calls.push(['setData', d.length]); s.data = d.slice(); };
  s.update = (p) => {
    const last = s.data[s.data.length - 1];
    if (last && p.time < last.time) throw new Error('Cannot update oldest data');
    s.calls.push(['update', p.time]);
    if (last && last.time === p.time) s.data[s.data.length - 1] = p;
    else s.data.push(p);
  };
  s.dataByIndex = (i, direction) => s.data[direction < 0 ? Math.min(i, s.data.length - 1) : i] || null;
  s.applyOptions = () => {};
  return s;
}

const c = (time, close = 2, final = {}) => ({ time, open: 1, high: 3, low: 0.5, close, volume: time / 100, ...final });

function setup({ candles = [c(100), c(200)], current = null, replay = false, indicators = {} } = {}) {
  const state = {
    market: { candles, liveCandles: candles },
    live: { currentCandle: current },
    replay: { active: replay },
    indicators,
    layout: { programmaticScroll: false },
    heatmap: { autoMax: 5, building: true },
  };
  const candleSeries = fakeSeries();
  const volumeSeries = fakeSeries();
  const events = [];
  const renderers = R.createSeriesRenderers({
    state,
    candleSeries,
    volumeSeries,
    getThemeVolumeColors: () => ({ up: 'UP', down: 'DOWN' }),
    scheduleRedraw: () => events.push('redraw'),
    scheduleRsiRecompute: () => events.push('rsi'),
    scheduleDerivativesAlignToCandles: () => events.push('align'),
    scheduleLiveDerivativeRefresh: (o) => events.push(o.reason),
    updatePersistentBinsForClosedCandle: (k) => events.push('bins:' + k.time),
    refreshStatus: () => {},
    timeframeSelect: { value: '1m' },
  });
  return { state, candleSeries, volumeSeries, events, renderers };
}

test('live candle rules against the stored history', () => {
  const rows = [
    // name, setup, update, stored times after, forming time after, series calls, volume calls when other
    ['a message older than the last candle changes nothing', {}, { candle: c(100), isFinal: true }, [100, 200], null, []],
    ['a non-final message for the next slot is the forming bar only', {}, { candle: c(300), isFinal: false }, [100, 200], 300, [['update', 300]]],
    // Its volume and direction are those of the forming bar: the volume bar stays as drawn.
    ['its final message appends it and clears the forming bar', { current: c(300) }, { candle: c(300, 5), isFinal: true }, [100, 200, 300], null, [['update', 300]], []],
    ['a final message of the last slot replaces it', {}, { candle: c(200, 9), isFinal: true }, [200, 100].sort(), null, [['update', 200]], []],
    ['a non-final message of the last slot becomes the forming bar', {}, { candle: c(200, 9), isFinal: false }, [100, 200], 200, [['update', 200]], []],
    ['with slot T+2 pending, a message for T+1 resets the series from the displayed list', { current: c(400) },
      { candle: c(300), isFinal: false }, [100, 200], 300, [['setData', 3]]],
    ['no history: ignored', { candles: [] }, { candle: c(300), isFinal: true }, [], null, []],
    ['a non-finite time is ignored', {}, { candle: c(NaN), isFinal: true }, [100, 200], null, []],
  ];
  for (const [name, opts, update, stored, forming, calls, volumeCalls = calls] of rows) {
    const t = setup(opts);
    t.renderers.applyIncomingCandle(update);
    assert.deepEqual(plain(t.state.market.candles.map((k) => k.time)), stored, name);
    assert.equal(t.state.live.currentCandle ? t.state.live.currentCandle.time : null, forming, name);
    assert.deepEqual(plain(t.candleSeries.calls), calls, name);
    assert.deepEqual(plain(t.volumeSeries.calls), volumeCalls, name);
  }
});

test('the volume bar of a live update is coloured by direction and carries the quote volume', () => {
  const t = setup();
  t.renderers.applyIncomingCandle({ candle: { time: 300, open: 5, high: 6, low: 1, close: 2, volume: 77 }, isFinal: false });
  t.renderers.applyIncomingCandle({ candle: { time: 300, open: 5, high: 6, low: 1, close: 5, volume: NaN }, isFinal: false });
  assert.deepEqual(plain(t.volumeSeries.data), [{ time: 300, value: 0, color: 'UP' }]);
});

test('a switched-off volume panel gets no bars, live, reset or rebuilt; showing it fills it with the displayed list', () => {
  const t = setup({ current: c(400) });
  t.state.layout.volumeEnabled = false;
  t.renderers.applyIncomingCandle({ candle: c(400, 3), isFinal: false });
  t.renderers.applyIncomingCandle({ candle: c(300), isFinal: false });
  t.renderers.rebuildDerivedSeries({ preserveViewport: false, syncViewport: false });
  assert.deepEqual(plain(t.volumeSeries.calls), []);
  assert.ok(t.candleSeries.calls.length >= 3, 'the candles still get every bar');
  t.state.layout.volumeEnabled = true;
  t.renderers.refreshVolumeSeries();
  assert.deepEqual(plain(t.volumeSeries.data.map((p) => p.time)), [100, 200, 300]);
});

test('a live bar repaints only the charts whose bar it changes, and a repeated bar recomputes nothing', () => {
  const forming = { time: 300, open: 1, high: 3, low: 0.5, close: 2, volume: 5 };
  const rows = [
    // name, the update of the forming bar, calls on the candles, calls on the volume, recomputed
    ['the same bar again', {}, [], [], false],
    ['only its volume moved', { volume: 6 }, [], [['update', 300]], true],
    ['only its close moved, on the same side of the open', { close: 2.5 }, [['update', 300]], [], true],
    ['its close crossed the open: the volume bar changes colour', { close: 0.9, low: 0.5 }, [['update', 300]], [['update', 300]], true],
    ['a new high', { high: 4 }, [['update', 300]], [], true],
  ];
  for (const [name, change, candleCalls, volumeCalls, recomputed] of rows) {
    const t = setup({ indicators: { rsi: true } });
    t.renderers.applyIncomingCandle({ candle: { ...forming }, isFinal: false });
    t.candleSeries.calls.length = 0;
    t.volumeSeries.calls.length = 0;
    t.events.length = 0;
    t.renderers.applyIncomingCandle({ candle: { ...forming, ...change }, isFinal: false });
    assert.deepEqual(plain(t.candleSeries.calls), candleCalls, name);
    assert.deepEqual(plain(t.volumeSeries.calls), volumeCalls, name);
    assert.deepEqual(t.events, recomputed ? ['rsi', 'align'] : [], name);
    assert.equal(t.state.live.currentCandle.volume, change.volume ?? forming.volume, name);
  }
  // A final bar is handled as final even when it repeats the forming one.
  const t = setup();
  t.renderers.applyIncomingCandle({ candle: { ...forming }, isFinal: false });
  t.events.length = 0;
  t.renderers.applyIncomingCandle({ candle: { ...forming }, isFinal: true });
  assert.deepEqual(t.events, ['bins:300', 'new-candle-finalized', 'redraw', 'align']);
  assert.deepEqual(plain(t.state.market.candles.map((k) => k.time)), [100, 200, 300]);
});

test('a final live candle schedules the bins, the derivative refresh and a redraw', () => {
  const t = setup({ indicators: { rsi: true } });
  t.renderers.applyIncomingCandle({ candle: c(200), isFinal: true });
  t.renderers.applyIncomingCandle({ candle: c(300), isFinal: true });
  t.renderers.applyIncomingCandle({ candle: c(400), isFinal: false });
  assert.deepEqual(t.events, [
    'bins:200', 'candle-finalized', 'redraw', 'rsi', 'align',
    'bins:300', 'new-candle-finalized', 'redraw', 'rsi', 'align',
    'rsi', 'align',
  ]);
});

test('during a replay a live message never touches the chart series', () => {
  const real = [c(100), c(200)];
  const t = setup({ candles: real.slice(0, 1), replay: true });
  t.state.market.liveCandles = real;
  t.renderers.applyIncomingCandle({ candle: c(300), isFinal: false });
  t.renderers.applyIncomingCandle({ candle: c(200, 7), isFinal: true });
  t.renderers.applyIncomingCandle({ candle: c(300), isFinal: true });
  assert.deepEqual(plain(real.map((k) => [k.time, k.close])), [[100, 2], [200, 7], [300, 2]]);
  assert.deepEqual(t.candleSeries.calls, []);
  assert.equal(t.state.market.candles.length, 1);
});

test('a full rebuild draws the displayed list; with no candles it empties the series and the heatmap state', () => {
  const t = setup({ current: c(300) });
  t.renderers.rebuildDerivedSeries({ preserveViewport: false, syncViewport: false });
  assert.deepEqual(plain(t.candleSeries.data.map((k) => k.time)), [100, 200, 300]);
  assert.deepEqual(plain(t.volumeSeries.data.map((k) => k.value)), [1, 2, 3]);
  assert.equal(t.state.heatmap.autoMax, 0);

  const empty = setup({ candles: [] });
  empty.state.market.heatmapPerCandle = [1];
  empty.state.market.maxHeatmapValue = 9;
  empty.renderers.rebuildDerivedSeries({ preserveViewport: false, syncViewport: false });
  assert.deepEqual(plain(empty.candleSeries.calls), [['setData', 0]]);
  assert.deepEqual(plain(empty.state.market.heatmapPerCandle), []);
  assert.equal(empty.state.market.maxHeatmapValue, 0);
  assert.equal(empty.state.heatmap.building, false);
});

test('an incremental rebuild updates bars at or after the last one in place; a list reaching back is set whole, without a failed attempt', () => {
  const rows = [
    // name, incremental candles, forming candle, series calls
    ['a new bar', [c(300)], null, [['update', 300]]],
    ['the last bar again and a new one', [c(200, 5), c(300)], null, [['update', 200], ['update', 300]]],
    ['a new bar with the forming one after it', [c(300)], c(400), [['update', 300], ['update', 400]]],
    ['an older bar', [c(100, 4)], null, [['setData', 3]]],
    ['a window reaching back to before the last bar', [c(100, 4), c(200), c(300)], null, [['setData', 3]]],
  ];
  const warn = console.warn;
  const warned = [];
  console.warn = (...a) => warned.push(a.map(String).join(' '));
  try {
    for (const [name, bars, current, calls] of rows) {
      const t = setup();
      t.renderers.rebuildDerivedSeries({ preserveViewport: false, syncViewport: false });
      t.candleSeries.calls.length = 0;
      t.volumeSeries.calls.length = 0;
      t.state.market.candles = [c(100), c(200), c(300)];
      t.state.live.currentCandle = current;
      t.renderers.rebuildDerivedSeries({ syncViewport: false, preserveViewport: false, incrementalCandles: bars });
      assert.deepEqual(plain(t.candleSeries.calls), calls, name);
      assert.deepEqual(plain(t.volumeSeries.calls), calls, name);
    }
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(warned, []);
});

test('the viewport pass keeps programmaticScroll set until after the next frame', async () => {
  const t = setup();
  t.renderers.rebuildDerivedSeries({ preserveViewport: true });
  assert.equal(t.state.layout.programmaticScroll, true);
  // Wait for the frame and the 0 ms timer after it; a loaded machine may need longer than 20 ms.
  for (let i = 0; i < 100 && t.state.layout.programmaticScroll; i++) await new Promise((r) => setTimeout(r, 10));
  assert.equal(t.state.layout.programmaticScroll, false);
  assert.ok(t.events.includes('redraw'));
});

test('displayed candles apply the forming candle by time', () => {
  const rows = [
    [[], c(5), [5]],
    [[c(1), c(2)], c(2, 9), [[1, 2], [2, 9]]],
    [[c(1), c(2)], c(3), [1, 2, 3]],
    [[c(1), c(2)], c(0), [1, 2]],
    [[c(1)], { time: NaN }, [1]],
  ];
  for (const [list, live, expected] of rows) {
    const out = R.buildDisplayedCandles(list, live);
    const got = Array.isArray(expected[0]) ? out.map((k) => [k.time, k.close]) : out.map((k) => k.time);
    assert.deepEqual(plain(got), expected);
  }
});

test('colour with opacity: hex gets the alpha clamped, other forms pass unchanged', () => {
  const rows = [['#ff0000', 0.3, 'rgba(255,0,0,0.3)'], ['#00FF00', 7, 'rgba(0,255,0,1)'], ['rgba(1,2,3,0.5)', 0.1, 'rgba(1,2,3,0.5)'], ['#abc', 0.5, '#abc'], [undefined, 1, undefined]];
  for (const [color, a, expected] of rows) assert.equal(R.colorWithOpacity(color, a), expected);
});

// A series as the chart library offers it: data() is a method, older updates are refused.
function libSeries() {
  const s = { rows: [], calls: [], applied: [] };
  s.data = () => s.rows.slice();
  s.setData = (d) => { s.calls.push(['setData', d.length]); s.rows = d.slice(); };
  s.update = (p) => {
    const last = s.rows[s.rows.length - 1];
    if (last && p.time < last.time) throw new Error('Cannot update oldest data');
    s.calls.push(['update', p.time]);
    if (last && last.time === p.time) s.rows[s.rows.length - 1] = p;
    else s.rows.push(p);
  };
  s.applyOptions = (o) => s.applied.push(o);
  s.options = () => ({ color: 'x', priceLineVisible: false });
  s.subscribeDataChanged = () => {};
  return s;
}

test('the split series keeps the last bar alone in its tail and moves it into the history when the next one opens', () => {
  const P = loadScripts(['js/core/engine-context.js', 'js/core/panel-charts.js']).KSV_panelCharts;
  const history = libSeries();
  const tail = libSeries();
  history.subscribeDataChanged = tail.subscribeDataChanged = () => {};
  const s = P.splitSeries(history, tail);
  s.setData([c(100), c(200), c(300)]);
  assert.deepEqual(plain([history.rows.map((k) => k.time), tail.rows.map((k) => k.time)]), [[100, 200], [300]]);
  history.calls.length = 0;
  s.update(c(300, 7)); // the forming bar moves: only the one-bar tail changes
  assert.deepEqual(plain(history.calls), []);
  assert.equal(tail.rows[0].close, 7);
  s.update(c(400)); // the next bar opens: the closed one joins the history
  assert.deepEqual(plain([history.rows.map((k) => [k.time, k.close]), tail.rows.map((k) => k.time)]), [[[100, 2], [200, 2], [300, 7]], [400]]);
  assert.deepEqual(plain(s.data().map((k) => k.time)), [100, 200, 300, 400]);
  assert.throws(() => s.update(c(200)), /oldest/, 'older than the history: refused as the library does');
  s.setData([]);
  assert.deepEqual(plain(s.data()), []);
  s.update(c(500));
  assert.deepEqual(plain(tail.rows.map((k) => k.time)), [500], 'an empty series starts with its tail');
});

test('the split series shows the last value and price line only on its tail', () => {
  const P = loadScripts(['js/core/engine-context.js', 'js/core/panel-charts.js']).KSV_panelCharts;
  const history = libSeries();
  const tail = libSeries();
  const s = P.splitSeries(history, tail);
  s.applyOptions({ upColor: '#0f0', priceLineVisible: true, title: 'BTC' });
  assert.deepEqual(plain(history.applied), [{ upColor: '#0f0' }]);
  assert.deepEqual(plain(tail.applied), [{ upColor: '#0f0' }, { priceLineVisible: true, title: 'BTC' }]);
});

test('panned back, the split series tags the newest bar on the axis, never the last close in view', () => {
  const P = loadScripts(['js/core/engine-context.js', 'js/core/panel-charts.js']).KSV_panelCharts;
  const lines = (series) => {
    series.lines = [];
    series.createPriceLine = (o) => {
      const line = { opts: { ...o }, applyOptions(p) { Object.assign(line.opts, p); } };
      series.lines.push(line);
      return line;
    };
    series.removePriceLine = (line) => { series.lines = series.lines.filter((l) => l !== line); };
    return series;
  };
  const history = lines(libSeries());
  const tail = lines(libSeries());
  tail.options = () => ({ upColor: '#0f0', downColor: '#f00', lastValueVisible: true });
  let range = { from: 0, to: 3 };
  const onRange = [];
  const chart = { timeScale: () => ({
    // Bar i at time (i + 1) * 100, 10 px apart.
    timeToCoordinate: (time) => (time / 100 - 1) * 10,
    coordinateToLogical: (x) => x / 10,
    getVisibleLogicalRange: () => range,
    subscribeVisibleLogicalRangeChange: (f) => onRange.push(f),
  }) };
  const pan = (r) => { range = r; onRange.forEach((f) => f(r)); };
  const bar = (time, open, close) => ({ time, open, high: Math.max(open, close), low: Math.min(open, close), close });
  const s = P.splitSeries(history, tail, null, chart);
  s.setData([bar(100, 10, 12), bar(200, 12, 11), bar(300, 11, 9)]);
  assert.deepEqual(history.lines, [], 'the newest bar in view labels itself');
  const tags = () => history.lines.map((l) => [l.opts.price, l.opts.color, l.opts.axisLabelVisible, l.opts.lineVisible]);
  pan({ from: -2, to: 0.9 });
  assert.deepEqual(plain(tags()), [[9, '#f00', true, false]], 'the newest close, in its bar\'s colour, not the close of bar 2');
  assert.ok(!history.applied.some((o) => o.lastValueVisible === true), 'the history never labels its own last bar in view');
  s.update(bar(300, 11, 13));
  assert.deepEqual(plain(tags()), [[13, '#0f0', true, false]], 'the tag follows the forming bar');
  s.update(bar(400, 13, 14));
  assert.deepEqual(plain(tags()), [[14, '#0f0', true, false]], 'and the next bar');
  pan({ from: 0, to: 4 });
  assert.deepEqual(history.lines, [], 'back in view, the tail labels its bar again');
});

test('price overlays: SMA, EMA and Bollinger lines with the library values, created on need and removed when off', () => {
  const w2 = loadScripts(['js/core/engine-context.js', 'js/core/indicators.js', 'js/core/computed-series.js', 'js/core/series-renderers.js'], { globals: { requestAnimationFrame: (fn) => setTimeout(fn, 0) } });
  const candles = Array.from({ length: 40 }, (_, i) => ({ time: (i + 1) * 60, open: 100 + i, high: 102 + i, low: 99 + i, close: 100 + i + (i % 3), volume: 1 }));
  const added = [];
  const removed = [];
  const mainChart = {
    addLineSeries(opts) { const s = fakeSeries(); s.opts = opts; s.applyOptions = (o) => Object.assign(s.opts, o); added.push(s); return s; },
    removeSeries(s) { removed.push(s); },
    priceScale() { return { applyOptions() {} }; },
  };
  const state = {
    market: { candles }, live: {}, replay: {}, derivatives: {},
    indicators: { sma: true, ema: true, bollinger: true },
    indicatorParams: { sma: { period: 20 }, ema: { period: 50 }, bollinger: { period: 20, mult: 2 } },
    indicatorAppearance: { sma: { color: '#ff0000', opacity: 50 } },
  };
  const r = w2.KSV_seriesRenderers.createSeriesRenderers({ state, mainChart, candleSeries: fakeSeries(), volumeSeries: fakeSeries() });
  r.applyPriceOverlays();
  assert.equal(added.length, 5, 'SMA, EMA and the three Bollinger lines');
  const I = w2.KSV_indicators;
  const [sma, ema, basis, upper] = added;
  const values = (d) => plain(d.filter((p) => p.value !== undefined));
  assert.equal(sma.data.length, candles.length, 'one point per candle, gap points before the first average');
  assert.deepEqual(values(sma.data), plain(I.sma(candles, 20)));
  assert.equal(sma.opts.color, 'rgba(255,0,0,0.5)');
  assert.equal(sma.opts.lastValueVisible, false);
  assert.deepEqual(values(ema.data), [], 'an EMA 50 over 40 candles has no values');
  assert.deepEqual(values(basis.data), plain(I.bollinger(candles, 20, 2).basis));
  assert.deepEqual(values(upper.data), plain(I.bollinger(candles, 20, 2).upper));
  state.indicators.bollinger = false;
  r.applyPriceOverlays();
  assert.deepEqual(removed, added.slice(2), 'the three Bollinger lines go');
  r.applyPriceOverlays();
  assert.equal(added.length, 5, 'lines that stay on are not created again');
});

test('on a percentage scale the price lines are drawn through the candles\' conversion, and as their own series again in price mode', () => {
  const w2 = loadScripts(['js/core/engine-context.js', 'js/core/indicators.js', 'js/core/candle-scale-lines.js', 'js/core/computed-series.js', 'js/core/series-renderers.js'],
    { globals: { requestAnimationFrame: (fn) => setTimeout(fn, 0) } });
  const candles = Array.from({ length: 40 }, (_, i) => ({ time: (i + 1) * 60, open: 100 + i, high: 102 + i, low: 99 + i, close: 100 + i + (i % 3), volume: 1 }));
  const added = [];
  let mode = 0;
  // The library's percentage mode as the fault showed it: each series from its own first value.
  const mainChart = {
    addLineSeries(opts) { const s = fakeSeries(); s.opts = { ...opts }; s.applyOptions = (o) => Object.assign(s.opts, o); added.push(s); return s; },
    removeSeries() {},
    priceScale: () => ({ applyOptions() {}, options: () => ({ mode }) }),
    timeScale: () => ({ getVisibleLogicalRange: () => ({ from: 24.6, to: 45 }), logicalToCoordinate: (i) => i * 10 }),
  };
  // The candles measured from their first visible close (bar 24), in percent, one pixel a percent.
  const base = candles[24].close;
  const candleSeries = fakeSeries();
  const primitives = [];
  candleSeries.attachPrimitive = (p) => { primitives.push(p); p.attached({ chart: mainChart, series: candleSeries, requestUpdate() {} }); };
  candleSeries.priceToCoordinate = (v) => 500 - 100 * (v - base) / base;
  const state = {
    market: { candles }, live: {}, replay: {}, derivatives: {},
    indicators: { sma: true, ema: false, bollinger: true },
    indicatorParams: { sma: { period: 5 }, bollinger: { period: 20, mult: 2 } },
    indicatorAppearance: { sma: { color: '#00ff00', lineStyle: 'dashed' } },
  };
  const r = w2.KSV_seriesRenderers.createSeriesRenderers({ state, mainChart, candleSeries, volumeSeries: fakeSeries() });
  const I = w2.KSV_indicators;
  const bb = I.bollinger(candles, 20, 2);
  const expected = [I.sma(candles, 5), bb.basis, bb.upper, bb.lower];
  // What the primitive paints: one path per line, in bitmap pixels (twice the media ones here).
  const paint = () => {
    const paths = [];
    const g = {
      save() {}, restore() {}, setLineDash(d) { this.dash = d; }, beginPath() { paths.push({ width: this.lineWidth, dash: this.dash, color: this.strokeStyle, at: [] }); },
      moveTo(x, y) { paths.at(-1).at.push([x, y]); }, lineTo(x, y) { paths.at(-1).at.push([x, y]); }, stroke() { paths.at(-1).stroked = true; },
    };
    for (const p of primitives) {
      for (const v of p.paneViews()) v.renderer().draw({ useBitmapCoordinateSpace: (fn) => fn({ context: g, horizontalPixelRatio: 2, verticalPixelRatio: 2 }) });
    }
    return paths.filter((q) => q.stroked);
  };
  const cases = [
    // [scale mode, the lines shown as series, painted through the candles]
    [0, true, false], [2, false, true], [0, true, false],
  ];
  for (const [m, asSeries, onCandles] of cases) {
    mode = m;
    r.applyPriceOverlays();
    assert.deepEqual(added.map((s) => s.opts.visible), [asSeries, asSeries, asSeries, asSeries], `mode ${m}: series visibility`);
    const paths = paint();
    if (!onCandles) {
      assert.deepEqual(paths, [], `mode ${m}: nothing painted through the candles`);
      assert.equal(primitives.every((p) => p.autoscaleInfo(24, 40) === null), true, `mode ${m}: no range of its own`);
      continue;
    }
    assert.equal(paths.length, 4, 'SMA and the three bands');
    paths.forEach((path, k) => {
      // Bars 23 to 39: the visible ones and one before; every bar has its value here.
      const want = expected[k].filter((q) => q.time >= candles[23].time).map((q) => {
        const i = candles.findIndex((c) => c.time === q.time);
        return [i * 10 * 2, (500 - 100 * (q.value - base) / base) * 2];
      });
      assert.deepEqual(plain(path.at.map(([x, y]) => [x, +y.toFixed(9)])), plain(want.map(([x, y]) => [x, +y.toFixed(9)])), `line ${k} through the candles' conversion`);
    });
    assert.deepEqual(plain([paths[0].color, paths[0].width, paths[0].dash]), ['rgba(0,255,0,1)', 4, [8, 8]], 'the SMA\'s look, dashed at its width');
    // The range the lines add to the candles' own: the highest upper band and lowest value in view.
    const inView = expected.flatMap((list) => list.filter((q) => q.time >= candles[24].time && q.time <= candles[30].time).map((q) => q.value));
    assert.deepEqual(plain(primitives[0].autoscaleInfo(24, 30)), { priceRange: { minValue: Math.min(...inView), maxValue: Math.max(...inView) } });
  }
  assert.equal(primitives.length, 1, 'one primitive on the candles, kept across modes');
});

// A series whose options behave like the library's: applyOptions merges, options() reads back.
function styledSeries(options) {
  const s = fakeSeries();
  s.opts = { ...options };
  s.applyOptions = (o) => Object.assign(s.opts, o);
  s.options = () => ({ ...s.opts });
  return s;
}

function appearanceSetup(appearance) {
  const w2 = loadScripts(['js/core/engine-context.js', 'js/core/indicator-settings.js', 'js/core/computed-series.js', 'js/core/series-renderers.js'], { globals: { requestAnimationFrame: (fn) => setTimeout(fn, 0) } });
  const S = w2.KSV_indicatorSettings;
  const full = S.mergeAppearance(appearance, null);
  const state = { market: { candles: [] }, live: {}, replay: {}, indicators: {}, indicatorAppearance: full };
  const series = {
    rsiSeries: styledSeries({ color: 'rgba(164,113,60,0.9)', lineWidth: 1 }),
    macdSignalSeries: styledSeries({ color: 'SIGNAL', lineWidth: 1, lineStyle: 2 }),
    volumeSeries: styledSeries({ color: 'rgba(98,169,255,0.45)' }),
  };
  const r = w2.KSV_seriesRenderers.createSeriesRenderers({ state, candleSeries: fakeSeries(), ...series });
  return { state, series, r, S };
}

test('appearance: records at their defaults leave the theme colours, widths and styles of the series', () => {
  const { series, r } = appearanceSetup(null);
  r.applyIndicatorAppearance();
  assert.equal(series.rsiSeries.opts.color, 'rgba(164,113,60,0.9)');
  assert.equal(series.rsiSeries.opts.lineWidth, 1, 'a thin panel line stays thin');
  assert.equal(series.macdSignalSeries.opts.lineStyle, 2, 'the MACD signal stays dashed');
  // Volume bars keep their up and down colours (regression: every bar took the default positive green).
  series.volumeSeries.setData([{ time: 1, value: 5, color: 'UP' }, { time: 2, value: 3, color: 'DOWN' }]);
  assert.deepEqual(plain(series.volumeSeries.data.map((p) => p.color)), ['UP', 'DOWN']);
  series.rsiSeries.setData([{ time: 1, value: 55 }]);
  assert.equal(series.rsiSeries.data[0].color, undefined, 'RSI points take the series colour');
});

test('appearance: a picked colour wins over the theme, also after a theme change; dropping it brings the theme back', () => {
  const { state, series, r, S } = appearanceSetup({ rsi: { color: '#ff0000', opacity: 50, lineWidth: 3 } });
  const rsi = series.rsiSeries;
  r.applyIndicatorAppearance();
  assert.equal(rsi.opts.color, 'rgba(255,0,0,0.5)');
  assert.equal(rsi.opts.lineWidth, 3);
  rsi.setData([{ time: 1, value: 55 }, { time: 2, value: 0 }]);
  assert.deepEqual(plain(rsi.data.map((p) => p.color)), ['rgba(255,0,0,0.5)', 'rgba(255,0,0,0.5)'],
    'with the default positive colour the picked colour shows above 0');

  // A theme change recolours the series, then the appearance is applied again.
  rsi.applyOptions({ color: 'rgba(11,105,255,0.9)' });
  r.applyIndicatorAppearance();
  assert.equal(rsi.opts.color, 'rgba(255,0,0,0.5)', 'the pick stays over the new theme');

  state.indicatorAppearance.rsi = S.defaultAppearance();
  r.applyIndicatorAppearance();
  assert.equal(rsi.opts.color, 'rgba(11,105,255,0.9)', 'reset: the colour of the theme now shown');
  assert.equal(rsi.opts.lineWidth, 1, 'reset: the panel width');
  rsi.setData([{ time: 1, value: 55 }]);
  assert.equal(rsi.data[0].color, undefined);
});

test('bars on times the axis already holds grow the split tail; the history is not touched until a bar off the axis', () => {
  const P = loadScripts(['js/core/panel-charts.js']).KSV_panelCharts;
  const history = libSeries();
  const tail = libSeries();
  const axis = new Set([100, 200, 300, 400, 500, 600]);
  const s = P.splitSeries(history, tail, (time) => axis.has(time));

  s.setData([c(100), c(200), c(300)]);
  history.calls.length = 0;
  s.update(c(400));
  s.update(c(500));
  s.update(c(500, 9));
  assert.deepEqual(plain(history.calls), [], 'the history stays as drawn');
  assert.deepEqual(plain(tail.rows.map((k) => [k.time, k.close])), [[300, 2], [400, 2], [500, 9]]);
  assert.deepEqual(plain(s.data().map((k) => k.time)), [100, 200, 300, 400, 500]);
  s.update(c(700)); // a time the axis lacks: the tail joins the history
  assert.deepEqual(plain([history.rows.map((k) => k.time), tail.rows.map((k) => k.time)]), [[100, 200, 300, 400, 500], [700]]);
});

// A chart double for series made by panel-charts: it hands out library doubles and knows which
// times its axis holds, and whether a replay laid them out.
function tailChart(axisTimes, laidOut = true) {
  const made = [];
  const removed = [];
  const chart = {
    made, removed, __ksvReplayAxis: laidOut,
    addLineSeries(opts) {
      const s = libSeries();
      s.opts = { ...opts };
      s.options = () => ({ ...s.opts });
      s.applyOptions = (o) => { s.applied.push(o); Object.assign(s.opts, o); };
      s.unsubscribeDataChanged = () => {};
      made.push(s);
      return s;
    },
    removeSeries(s) { removed.push(s); },
    timeScale: () => ({ timeToCoordinate: (time) => (axisTimes.has(time) || made.some((s) => s.rows.some((r) => r.time === time)) ? 1 : null) }),
  };
  return chart;
}

test('outside a replay a tailed series stays one library series, even on a time another series of its chart added', () => {
  const P = loadScripts(['js/core/panel-charts.js']).KSV_panelCharts;
  const chart = tailChart(new Set([300]), false);
  const s = P.addTailedSeries(chart, 'addLineSeries', { color: '#fff', lastValueVisible: true });
  s.setData([c(100), c(200)]);
  s.update(c(200, 5));
  s.update(c(300));
  assert.equal(chart.made.length, 1);
  assert.deepEqual(plain(chart.made[0].rows.map((k) => [k.time, k.close])), [[100, 2], [200, 5], [300, 2]]);
  P.removeSeries(chart, s);
  assert.deepEqual(chart.removed, [chart.made[0]]);
});

test('a tailed series draws bars on times the axis holds in a tail of their own, and drops it on the next whole list', () => {
  const P = loadScripts(['js/core/panel-charts.js']).KSV_panelCharts;
  const chart = tailChart(new Set([400, 500, 600]));
  const s = P.addTailedSeries(chart, 'addLineSeries', { color: '#fff', lastValueVisible: true, title: 'RSI' });
  s.setData([c(100), c(200), c(300)]);
  const [history] = chart.made;
  history.calls.length = 0;
  history.applied.length = 0;
  for (const t of [400, 500]) s.update(c(t));
  s.update(c(500, 8));
  assert.equal(chart.made.length, 2, 'a tail was made');
  const tail = chart.made[1];
  assert.deepEqual(plain(history.calls), [], 'the history stays as drawn');
  assert.deepEqual(plain(history.applied), [{ priceLineVisible: false, lastValueVisible: false }], 'the last value moves to the tail');
  assert.equal(tail.opts.color, '#fff');
  assert.equal(tail.opts.title, 'RSI');
  assert.deepEqual(plain(s.data().map((k) => [k.time, k.close])), [[100, 2], [200, 2], [300, 2], [400, 2], [500, 8]]);
  s.applyOptions({ color: '#f00', lastValueVisible: false });
  assert.equal(history.opts.color, '#f00');
  assert.equal(tail.opts.color, '#f00');
  assert.equal(history.opts.lastValueVisible, false, 'the history keeps its last value hidden while the tail is there');
  assert.throws(() => s.update(c(50)), /oldest/, 'older than the history: refused as the library does');
  P.removeSeries(chart, s);
  assert.deepEqual(chart.removed, [history, tail], 'removing it removes both parts');
  chart.removed.length = 0;

  const s2 = P.addTailedSeries(chart, 'addLineSeries', { color: '#0f0', lastValueVisible: true });
  s2.setData([c(100), c(200), c(300)]);
  s2.update(c(600));
  const tail2 = chart.made.at(-1);
  const history2 = chart.made.at(-2);
  s2.setData([c(100), c(200), c(300), c(500)]);
  assert.deepEqual(chart.removed, [], 'a whole list ending on a time the axis holds keeps the tail');
  assert.deepEqual(plain([history2.rows.map((k) => k.time), tail2.rows.map((k) => k.time)]), [[100, 200, 300], [300, 500]],
    'its newest bar is the tail, which a line starts at the history\'s newest point');
  assert.equal(history2.opts.lastValueVisible, false, 'the last value stays on the tail');
  assert.deepEqual(plain(s2.data().map((k) => k.time)), [100, 200, 300, 500]);
  s2.update(c(600));
  assert.deepEqual(plain(history2.rows.map((k) => k.time)), [100, 200, 300], 'the next bar grows the tail');
  chart.__ksvReplayAxis = false; // the replay ended
  s2.setData([c(100), c(200), c(300), c(600)]);
  assert.deepEqual(chart.removed, [tail2], 'a whole list drops the tail');
  assert.equal(history2.opts.lastValueVisible, true, 'and shows the last value on the history again');
  assert.deepEqual(plain(s2.data().map((k) => k.time)), [100, 200, 300, 600]);
});

test('a whole list given during a replay starts a tail with its newest bar, so the first revealed bar restyles nothing', () => {
  const P = loadScripts(['js/core/panel-charts.js']).KSV_panelCharts;
  const chart = tailChart(new Set([300, 400, 500]));
  const s = P.addTailedSeries(chart, 'addLineSeries', { color: '#fff', lastValueVisible: true, priceLineVisible: true });
  s.setData([c(100), c(200), c(300)]);
  assert.equal(chart.made.length, 2);
  const [history, tail] = chart.made;
  assert.deepEqual(plain([history.rows.map((k) => k.time), tail.rows.map((k) => k.time)]), [[100, 200], [200, 300]],
    'the line runs on from the history\'s newest point');
  assert.deepEqual(plain([history.opts.lastValueVisible, history.opts.priceLineVisible, tail.opts.lastValueVisible, tail.opts.priceLineVisible]),
    [false, false, true, true], 'the last value and price line are the tail\'s');
  history.calls.length = 0;
  history.applied.length = 0;
  s.update(c(400));
  s.update(c(400, 7));
  assert.deepEqual(plain(history.calls), [], 'the history stays as drawn');
  assert.deepEqual(plain(history.applied), [], 'and keeps its options');
  assert.deepEqual(plain(s.data().map((k) => [k.time, k.close])), [[100, 2], [200, 2], [300, 2], [400, 7]]);
  s.update(c(200, 9)); // the point both parts draw
  assert.deepEqual(plain([history.rows.at(-1), tail.rows[0]].map((k) => [k.time, k.close])), [[200, 9], [200, 9]]);
  assert.deepEqual(plain(s.data().map((k) => [k.time, k.close])), [[100, 2], [200, 9], [300, 2], [400, 7]]);

  const bars = tailChart(new Set([300, 400]));
  bars.addHistogramSeries = bars.addLineSeries;
  const h = P.addTailedSeries(bars, 'addHistogramSeries', { lastValueVisible: true });
  h.setData([c(100), c(200), c(300)]);
  assert.deepEqual(plain(bars.made.map((x) => x.rows.map((k) => k.time))), [[100, 200], [300]], 'bars are not drawn twice');
  h.update(c(400));
  assert.deepEqual(plain(h.data().map((k) => k.time)), [100, 200, 300, 400]);
  for (const [name, list] of [['one bar', [c(300)]], ['newest off the axis', [c(100), c(200)]]]) {
    const other = P.addTailedSeries(tailChart(new Set([300, 400])), 'addLineSeries', { lastValueVisible: true });
    other.setData(list);
    assert.equal(other.parts().length, 1, name);
  }
});

test('a tailed series panned so its tail lies right of the view labels its last value on the history, as one series would', () => {
  const P = loadScripts(['js/core/panel-charts.js']).KSV_panelCharts;
  // Logical index = time / 100; x = index * 10.
  const chart = tailChart(new Set([400, 500, 600]));
  let range = { from: 0, to: 6 };
  const onRange = [];
  chart.timeScale = () => ({
    timeToCoordinate: (time) => time / 10,
    coordinateToLogical: (x) => x / 10,
    getVisibleLogicalRange: () => range,
    subscribeVisibleLogicalRangeChange: (f) => onRange.push(f),
    unsubscribeVisibleLogicalRangeChange: (f) => { const i = onRange.indexOf(f); if (i >= 0) onRange.splice(i, 1); },
  });
  const pan = (r) => { range = r; onRange.forEach((f) => f(r)); };
  for (const [method, seeded] of [['addLineSeries', true], ['addHistogramSeries', false]]) {
    chart.addHistogramSeries = chart.addLineSeries;
    range = { from: 0, to: 6 };
    const before = chart.made.length;
    const s = P.addTailedSeries(chart, method, { color: '#fff', lastValueVisible: true, priceLineColor: '#abc' });
    s.setData([c(100), c(200), c(300)]);
    s.update(c(400));
    s.update(c(500));
    const [history, tail] = chart.made.slice(before);
    assert.ok(tail, `${method}: a tail was made`);
    assert.equal(history.opts.lastValueVisible, false, `${method}: the tail in view carries the label`);
    // The whole list ended on a laid-out time, so its newest bar (3) began the tail, a line's
    // tail repeating the history's newest point (2): the view ends left of the tail's first bar.
    const back = seeded ? 0.6 : 1.6;
    pan({ from: -3, to: back });
    assert.equal(history.opts.lastValueVisible, true, `${method}: panned back, the history labels its last bar in view`);
    assert.equal(history.opts.priceLineColor, '#abc');
    pan({ from: 0, to: 6 });
    assert.equal(history.opts.lastValueVisible, false, `${method}: back to the tail, the label is the tail's again`);
    pan({ from: -3, to: back });
    s.setData([c(100), c(200), c(300), c(700)]);
    assert.equal(chart.made.length, before + 2);
    chart.__ksvReplayAxis = false;
    s.setData([c(100), c(200), c(300), c(700)]);
    assert.equal(history.opts.lastValueVisible, true, `${method}: without a tail the history has its own label`);
    assert.equal(onRange.length, 0, `${method}: without a tail nothing listens to the view`);
    chart.__ksvReplayAxis = true;
    s.setData([c(100), c(200), c(300), c(400)]);
    assert.equal(onRange.length, 1, `${method}: a tail again, one listener`);
    chart.removeSeries = () => {};
    P.removeSeries(chart, s);
    assert.equal(onRange.length, 0, `${method}: removed, nothing of it listens to the view`);
  }
});
