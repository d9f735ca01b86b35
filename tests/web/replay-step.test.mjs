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
  s.applyOptions = () => {};
  return s;
}

function rig(n) {
  const w = loadScripts(['js/core/engine-context.js', 'js/core/indicators.js', 'js/core/series-push.js', 'js/core/series-renderers.js', 'js/core/replay-engine.js'],
    { globals: { requestAnimationFrame: (fn) => setTimeout(fn, 0) } });
  const candles = history(n);
  const sets = [];
  const series = {};
  for (const name of ['candleSeries', 'volumeSeries', 'rsiSeries', 'macdSeries', 'macdSignalSeries', 'macdHistogramSeries', 'mayerMultipleSeries']) {
    series[name] = countingSeries(sets);
  }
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
    derivatives: {},
    indicators: { rsi: true, macd: true, mayerMultiple: true, sma: true, ema: true, bollinger: true },
    indicatorParams: { rsi: { period: 14 }, macd: { fast: 12, slow: 26, signal: 9 }, mayerMultiple: { period: 200 }, sma: { period: 20 }, ema: { period: 50 }, bollinger: { period: 20, mult: 2 } },
  };
  const renderers = w.KSV_seriesRenderers.createSeriesRenderers({
    state, mainChart, ...series,
    updatePersistentBinsForClosedCandle: (c) => folded.push(c.time),
    scheduleHeatmapRebuild: () => { state.market.heatmapPerCandle = state.market.candles.map((c) => ({ time: c.time })); },
  });
  const engine = w.KSV_replayEngine.createReplayEngine({ getState: () => state, rebuildDerivedSeries: (o) => renderers.rebuildDerivedSeries(o) });
  return { w, state, series, lines, sets, folded, engine, candles };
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
