// A replay step over a long history goes the way a closed live candle goes: the new bar and
// the tails of the derived series are appended, no series is given its whole list again, and
// after many steps every series equals a full pass over the revealed candles.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const H4 = 4 * 3600;

function history(n) {
  const out = [];
  let price = 30000;
  for (let i = 0; i < n; i++) {
    const drift = Math.sin(i / 37) * 90 + Math.cos(i / 11) * 40;
    const open = price;
    const close = Math.max(100, open + drift);
    out.push({ time: 1500000000 + i * H4, open, high: Math.max(open, close) + 25, low: Math.min(open, close) - 25, close, volume: 1e6 + (i % 17) * 1e4 });
    price = close;
  }
  return out;
}

function countingSeries(log) {
  const s = { data: [] };
  s.setData = (d) => { log.push(d.length); s.data = d.slice(); };
  s.update = (p) => {
    const last = s.data[s.data.length - 1];
    if (last && p.time < last.time) throw new Error('Cannot update oldest data');
    if (last && last.time === p.time) s.data[s.data.length - 1] = p;
    else s.data.push(p);
  };
  s.dataByIndex = (i, direction) => s.data[direction < 0 ? Math.min(i, s.data.length - 1) : i] || null;
  s.applyOptions = () => {};
  return s;
}

function rig(n, { derivatives = {}, confluence = false, extra = () => ({}) } = {}) {
  const w = loadScripts(['js/core/engine-context.js', 'js/core/indicators.js', 'js/core/series-alignment.js', 'js/core/confluence.js', 'js/core/series-push.js', 'js/core/computed-series.js', 'js/core/series-renderers.js', 'js/core/replay-engine.js'],
    { globals: { requestAnimationFrame: (fn) => setTimeout(fn, 0) } });
  const candles = history(n);
  const sets = [];
  const series = {};
  for (const name of ['candleSeries', 'volumeSeries', 'rsiSeries', 'macdSeries', 'macdSignalSeries', 'macdHistogramSeries', 'mayerMultipleSeries', 'confluenceSeries']) {
    series[name] = countingSeries(sets);
  }
  const axes = [];
  const lines = [];
  const mainChart = {
    addLineSeries() { const s = countingSeries(sets); lines.push(s); return s; },
    removeSeries() {},
    priceScale() { return { applyOptions() {} }; },
    timeScale() { return { getVisibleLogicalRange: () => ({ from: n - 150, to: n + 10 }), setVisibleLogicalRange() {} }; },
  };
  const folded = [];
  const state = {
    market: { candles, liveCandles: candles, heatmapPerCandle: [] },
    live: { currentCandle: null },
    replay: { active: false, candles: null, cursorTimeSec: null, startTimeSec: null, playing: false, speed: 50, baseStepMs: 800, timer: null, source: 'live' },
    layout: {},
    heatmap: {},
    derivatives: typeof derivatives === 'function' ? derivatives(candles) : derivatives,
    indicators: { rsi: true, macd: true, mayerMultiple: true, sma: true, ema: true, bollinger: true, confluence, volatility: true },
    indicatorParams: { rsi: { period: 14 }, macd: { fast: 12, slow: 26, signal: 9 }, mayerMultiple: { period: 200 }, sma: { period: 20 }, ema: { period: 50 }, bollinger: { period: 20, mult: 2 } },
  };
  const renderers = w.KSV_seriesRenderers.createSeriesRenderers({
    state, mainChart, ...series,
    updatePersistentBinsForClosedCandle: (c) => folded.push(c.time),
    scheduleHeatmapRebuild: () => { state.market.heatmapPerCandle = state.market.candles.map((c) => ({ time: c.time })); },
    setReplayTimeAxis: (times) => axes.push(times),
    ...extra(() => renderers),
  });
  const engine = w.KSV_replayEngine.createReplayEngine({ getState: () => state, rebuildDerivedSeries: (o) => renderers.rebuildDerivedSeries(o) });
  return { w, state, series, lines, sets, folded, engine, candles, axes, renderers };
}

const close = (a, b) => a === b || (Number.isFinite(a) && Number.isFinite(b) && Math.abs(a - b) <= 1e-7 * Math.max(1, Math.abs(a), Math.abs(b)));
function sameSeries(actual, expected, name) {
  assert.equal(actual.length, expected.length, name + ' length');
  for (let i = 0; i < expected.length; i++) {
    const a = actual[i];
    const e = expected[i];
    assert.equal(a.time, e.time, `${name} time at ${i}`);
    assert.ok(close(a.value, e.value) || (a.value === undefined && e.value === undefined), `${name} value at ${i}: ${a.value} vs ${e.value}`);
  }
}

test('a replay step at 30,000 candles sets no whole list, and 50 steps equal a full pass', () => {
  const t = rig(30000);
  const startAt = t.candles[29900].time;
  t.engine.start(startAt);
  assert.equal(t.state.market.candles.length, 29901);
  t.sets.length = 0;
  t.folded.length = 0;
  for (let i = 0; i < 50; i++) t.engine.stepForward();
  assert.deepEqual(t.sets.filter((len) => len > 2), [], 'no series got its whole list on a step');
  assert.equal(t.state.market.candles.length, 29951);
  assert.equal(t.folded.length, 50, 'each new bar is folded into the heatmap instead of a rebuild');

  // The same revealed candles through a full pass of a fresh renderer.
  const revealed = t.state.market.candles;
  const I = t.w.KSV_indicators;
  const shown = (s) => s.data.filter((p) => p.value !== undefined);
  sameSeries(t.series.candleSeries.data.map((c) => ({ time: c.time, value: c.close })), revealed.map((c) => ({ time: c.time, value: c.close })), 'candles');
  sameSeries(shown(t.series.rsiSeries), I.rsi(revealed, 14).filter((p) => p.value !== undefined), 'RSI');
  const macd = I.macd(revealed, 12, 26, 9);
  sameSeries(shown(t.series.macdSeries), macd.macd.filter((p) => p.value !== undefined), 'MACD');
  sameSeries(shown(t.series.macdHistogramSeries), macd.histogram.filter((p) => p.value !== undefined), 'MACD histogram');
  sameSeries(shown(t.series.mayerMultipleSeries), I.mayerMultiple(revealed, 200).filter((p) => p.value !== undefined), 'Mayer Multiple');
  const [sma, ema, basis, upper, lower] = t.lines;
  sameSeries(shown(sma), I.sma(revealed, 20), 'SMA');
  sameSeries(shown(ema), I.ema(revealed, 50), 'EMA');
  const bb = I.bollinger(revealed, 20, 2);
  sameSeries(shown(basis), bb.basis, 'Bollinger basis');
  sameSeries(shown(upper), bb.upper, 'Bollinger upper');
  sameSeries(shown(lower), bb.lower, 'Bollinger lower');
  assert.equal(plain(t.state.market.liveCandles.length), 30000, 'the real history is untouched');
});

// A stand-in volatility: the spread of each candle, its scheduler run at once.
const spread = (list) => list.map((c) => ({ time: c.time, value: c.high - c.low + c.close / 1e4 }));
function volatilityRig(n) {
  const log = [];
  const volatilitySeries = countingSeries(log);
  const t = rig(n, {
    extra: (renderers) => ({
      volatilitySeries,
      ensureVolatilityChart() {},
      computeVolatilitySeriesFromCandles: (list) => spread(list),
      scheduleVolatilityRecompute: () => renderers().applyVolatilityFromCurrentCandles(),
    }),
  });
  return { ...t, volatilitySeries, log };
}

test('the volatility panel follows the revealed slice from the start, steps by its tail, and returns to the history on stop', () => {
  const t = volatilityRig(3000);
  t.engine.start(t.candles[2800].time);
  sameSeries(t.volatilitySeries.data, spread(t.state.market.candles), 'volatility at the start');
  t.log.length = 0;
  for (let i = 0; i < 20; i++) t.engine.stepForward();
  assert.deepEqual(t.log.filter((len) => len > 2), [], 'no whole list on a step');
  sameSeries(t.volatilitySeries.data, spread(t.state.market.candles), 'volatility after 20 steps');
  t.engine.seek(t.candles[2500].time);
  sameSeries(t.volatilitySeries.data, spread(t.state.market.candles), 'volatility after a seek');
  t.engine.stop();
  sameSeries(t.volatilitySeries.data, spread(t.candles), 'volatility after the stop');
});

test('start, seek and stop still rebuild every series in full', () => {
  const t = rig(2000);
  t.engine.start(t.candles[1500].time);
  assert.ok(t.sets.includes(1501), 'start sets the revealed slice');
  t.sets.length = 0;
  t.engine.seek(t.candles[1200].time);
  assert.ok(t.sets.includes(1201), 'seek sets the new slice');
  t.sets.length = 0;
  t.engine.stop();
  assert.ok(t.sets.includes(2000), 'stop sets the whole history');
});

test('start and seek lay the whole source out on the time axis; steps leave it; stop takes it away', () => {
  const t = rig(500);
  t.engine.start(t.candles[400].time);
  assert.equal(t.axes.length, 1);
  assert.deepEqual(plain(t.axes[0]), t.candles.map((c) => c.time));
  for (let i = 0; i < 5; i++) t.engine.stepForward();
  t.engine.seek(t.candles[450].time);
  assert.equal(t.axes.length, 2);
  assert.equal(t.axes[1], t.axes[0], 'the same source keeps its laid-out times');
  t.engine.stop();
  assert.deepEqual(t.axes.slice(2), [null]);
});

// Derivative inputs of the score: a per-candle ratio (carried), and per-candle short positioning
// and short liquidations that the score ranks against their own history.
function scoreInputs(every) {
  return (candles) => ({
    longShortRaw: candles.map((c, i) => ({ time: c.time, value: 1 + 0.3 * Math.sin(i / 13) })),
    netShortsAligned: candles.map((c, i) => (i % every === 0 ? { time: c.time, value: 40 + 10 * Math.sin(i / 29) + (i % 7) } : { time: c.time })),
    liquidationsShortAligned: candles.map((c, i) => ({ time: c.time, value: 1e5 * (1 + Math.cos(i / 5)) })),
  });
}

test('the confluence score after 50 steps equals a full pass, with dense and with sparse ranked inputs', () => {
  for (const [every, label] of [[1, 'dense'], [25, 'sparse']]) {
    const t = rig(6000, { derivatives: scoreInputs(every), confluence: true });
    t.engine.start(t.candles[5900].time);
    t.sets.length = 0;
    for (let i = 0; i < 50; i++) t.engine.stepForward();
    assert.deepEqual(t.sets.filter((len) => len > 2), [], `${label}: no series got its whole list on a step`);
    const C = t.w.KSV_confluence;
    const revealed = t.state.market.candles;
    const d = t.state.derivatives;
    const full = C.computeSeries({
      candles: revealed,
      seriesByKey: C.buildInputs({ candles: revealed, derivatives: d, params: t.state.indicatorParams, indicators: t.w.KSV_indicators, alignment: t.w.KSV_seriesAlignment }),
      config: {},
    });
    const drawn = t.series.confluenceSeries.data;
    assert.equal(drawn.length, full.length, label);
    const wrong = full.filter((p, i) => drawn[i].time !== p.time || drawn[i].value !== (Number.isFinite(p.value) ? p.value : undefined));
    assert.deepEqual(plain(wrong.slice(0, 3)), [], `${label}: every score as in a full pass`);
    assert.ok(full.slice(-50).some((p) => p.breakdown.netShorts.vote !== 0), `${label}: the ranked input votes in the tail`);
    assert.equal(d.confluenceLatest.time, revealed.at(-1).time);
  }
});

test('a replay start, seek and stop draw the volatility panel from the new candles before any frame', () => {
  const log = [];
  const volatilitySeries = countingSeries(log);
  const t = rig(600, {
    extra: () => ({
      volatilitySeries,
      ensureVolatilityChart() {},
      computeVolatilitySeriesFromCandles: (list) => spread(list),
      // A recompute asked for a frame that does not come within the change.
      scheduleVolatilityRecompute: () => {},
    }),
  });
  const episode = history(300).map((c) => ({ ...c, time: c.time - 1e8 }));
  const rows = [
    // [change, candles the panel must show at once]
    ['start on the history', () => t.engine.start(t.candles[500].time), () => t.candles.slice(0, 501)],
    ['seek', () => t.engine.seek(t.candles[520].time), () => t.candles.slice(0, 521)],
    ['stop', () => t.engine.stop(), () => t.candles],
    ['start an episode', () => t.engine.startFromPreset(episode, episode[150].time), () => episode.slice(0, 151)],
    ['stop the episode', () => t.engine.stop(), () => t.candles],
  ];
  for (const [name, change, shown] of rows) {
    change();
    sameSeries(volatilitySeries.data, spread(shown()), name);
  }
});

test('ten steps within one frame send the volatility panel only their tail, and equal a full pass', () => {
  const log = [];
  const volatilitySeries = countingSeries(log);
  let pending = false;
  const t = rig(30000, {
    extra: (renderers) => ({
      volatilitySeries,
      ensureVolatilityChart() {},
      computeVolatilitySeriesFromCandles: (list) => spread(list),
      // The scheduler coalesces every request of a frame into one pass.
      scheduleVolatilityRecompute: () => { pending = true; },
    }),
  });
  const frame = () => { if (pending) { pending = false; t.renderers.applyVolatilityFromCurrentCandles(); } };
  t.engine.start(t.candles[29000].time);
  frame();
  sameSeries(volatilitySeries.data, spread(t.state.market.candles), 'volatility at the start');
  for (const steps of [10, 10, 1, 25]) {
    log.length = 0;
    for (let i = 0; i < steps; i++) t.engine.stepForward();
    frame();
    assert.deepEqual(log.filter((len) => len > steps + 1), [], `${steps} steps in one frame: no whole list`);
    sameSeries(volatilitySeries.data, spread(t.state.market.candles), `volatility after ${steps} steps`);
  }
});
