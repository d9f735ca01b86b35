import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageModules, plain, fakeSeries, makeCandles, HOUR } from '../fixtures/indicator-data.mjs';

function setup({ indicators = {}, params = {}, candles = makeCandles(60, HOUR), live = null, extraModules = [] } = {}) {
  const w = loadPageModules(['js/core/engine-context.js', 'js/core/indicators.js', ...extraModules, 'js/core/series-push.js', 'js/core/charts.js', 'js/core/computed-series.js', 'js/core/series-renderers.js'], {
    requestAnimationFrame: (fn) => setTimeout(fn, 0),
  });
  const state = {
    indicators: { ...indicators },
    indicatorParams: { rsi: { period: 14 }, macd: { fast: 12, slow: 26, signal: 9 }, mayerMultiple: { period: 20 }, ...params },
    market: { candles },
    live: { currentCandle: live },
    replay: { active: false },
    layout: {},
    derivatives: {},
  };
  const added = [];
  const removed = [];
  const scales = {};
  const mainChart = {
    addLineSeries(opts) { const s = fakeSeries(); s.options = opts; added.push(s); return s; },
    removeSeries(s) { removed.push(s); },
    priceScale(id) { return { applyOptions(o) { scales[id] = o; } }; },
    timeScale() { return { getVisibleLogicalRange: () => ({ from: 0, to: 10 }) }; },
  };
  const series = Object.fromEntries(['rsiSeries', 'macdSeries', 'macdSignalSeries', 'macdHistogramSeries', 'mayerMultipleSeries', 'volatilitySeries', 'confluenceSeries']
    .map((n) => [n, fakeSeries()]));
  const synced = [];
  const renderers = w.KSV_seriesRenderers.createSeriesRenderers({
    state, mainChart, ...series, timeframeSelect: { value: '1h' },
    computeVolatilitySeriesFromCandles: (c, o) => w.KSV_charts.computeVolatilitySeriesFromCandles(c, o),
    syncFollowersToMainRange: (r) => synced.push(r),
    getMainVisibleLogicalRange: () => ({ from: 0, to: 10 }),
  });
  return { w, state, renderers, series, added, removed, scales, synced };
}

test('RSI, MACD and Mayer Multiple draw one point per displayed candle, the forming one included', () => {
  const candles = makeCandles(60, HOUR);
  const live = { ...candles.at(-1), time: candles.at(-1).time + HOUR, close: 1 };
  const t = setup({ indicators: { rsi: true, macd: true, mayerMultiple: true }, candles, live });
  t.renderers.applyRsiFromCurrentCandles();
  t.renderers.applyMacdFromCurrentCandles();
  t.renderers.applyMayerMultipleFromCurrentCandles();
  for (const name of ['rsiSeries', 'macdSeries', 'macdSignalSeries', 'macdHistogramSeries', 'mayerMultipleSeries']) {
    assert.equal(t.series[name].data.length, 61, name);
    assert.equal(t.series[name].data.at(-1).time, live.time, name);
  }
  const expected = t.w.KSV_indicators.rsi(candles.concat([live]), 14);
  assert.deepEqual(plain(t.series.rsiSeries.data), plain(expected));
  assert.ok(t.synced.length >= 3, 'followers synced to the main range');
});

test('a forming candle that moves updates only the last computed point', () => {
  const candles = makeCandles(300, HOUR);
  const live = { ...candles.at(-1), time: candles.at(-1).time + HOUR };
  const t = setup({ indicators: { rsi: true, macd: true }, candles, live });
  t.renderers.applyRsiFromCurrentCandles();
  t.renderers.applyMacdFromCurrentCandles();
  t.state.live.currentCandle = { ...live, close: live.close * 1.01 };
  t.renderers.applyRsiFromCurrentCandles();
  t.renderers.applyMacdFromCurrentCandles();
  for (const name of ['rsiSeries', 'macdSeries', 'macdSignalSeries', 'macdHistogramSeries']) {
    assert.equal(t.series[name].setDataCalls, 1, name);
    assert.equal(t.series[name].updates.length, 1, name);
  }
});

test('a forming candle that moves rescores only the last confluence bar, the same as a whole pass', () => {
  const candles = makeCandles(300, HOUR);
  const live = { ...candles.at(-1), time: candles.at(-1).time + HOUR };
  const t = setup({
    indicators: { confluence: true }, candles, live,
    extraModules: ['js/core/cycle-clock.js', 'js/core/series-alignment.js', 'js/core/confluence.js'],
  });
  t.state.confluenceConfig = t.w.KSV_confluence.normalizeConfig(null);
  t.renderers.applyConfluenceFromCurrentCandles();
  for (const f of [1.02, 0.97, 1.001]) {
    t.state.live.currentCandle = { ...live, close: live.close * f };
    t.renderers.applyConfluenceFromCurrentCandles();
  }
  const s = t.series.confluenceSeries;
  assert.equal(s.setDataCalls, 1);
  assert.equal(s.updates.length, 3);
  const C = t.w.KSV_confluence;
  const shown = candles.concat([t.state.live.currentCandle]);
  const whole = C.computeSeries({
    candles: shown, config: t.state.confluenceConfig,
    seriesByKey: C.buildInputs({ candles: shown, derivatives: {}, params: t.state.indicatorParams, indicators: t.w.KSV_indicators, alignment: t.w.KSV_seriesAlignment }),
  });
  assert.deepEqual(plain(s.data.map((p) => p.value)), plain(whole.map((p) => p.value)));
  assert.deepEqual(plain(t.state.derivatives.confluenceLatest), plain(whole.at(-1)));
});

test('computed indicators stay off while switched off or without their series', () => {
  const t = setup({ indicators: { rsi: false, macd: true } });
  t.renderers.applyRsiFromCurrentCandles();
  assert.equal(t.series.rsiSeries.setDataCalls, 0);
  const u = setup({ indicators: { volatility: true } });
  u.renderers.applyVolatilityFromCurrentCandles({});
  assert.equal(u.series.volatilitySeries.data.length, 60);
});

test('the price-panel Open Interest line shows only with its switch, its overlay flag and data', () => {
  const candles = makeCandles(10, HOUR);
  const aligned = candles.map((c, i) => (i < 2 ? { time: c.time } : { time: c.time, value: 100 + i }));
  const rows = [
    ['all on', { openInterest: true }, { openInterest: { mainOverlay: true } }, aligned, 8],
    ['overlay flag off', { openInterest: true }, { openInterest: {} }, aligned, null],
    ['panel switch off', {}, { openInterest: { mainOverlay: true } }, aligned, null],
    ['no aligned data', { openInterest: true }, { openInterest: { mainOverlay: true } }, [], null],
  ];
  for (const [name, indicators, params, list, points] of rows) {
    const t = setup({ indicators, params, candles });
    t.state.derivatives.openInterestAligned = list;
    t.renderers.applyDerivativeMainOverlays();
    if (points === null) {
      assert.equal(t.added.length, 0, name);
      continue;
    }
    assert.equal(t.added.length, 1, name);
    assert.equal(t.added[0].data.length, points, name);
    assert.equal(t.added[0].options.title, 'Open Interest');
    assert.deepEqual(plain(t.scales['oi-main-overlay']), { position: 'left', autoScale: true, scaleMargins: { top: 0.78, bottom: 0.08 } });
    // The line goes when its aligned list empties, even with the switch on.
    t.state.derivatives.openInterestAligned = [];
    t.renderers.applyDerivativeMainOverlays();
    assert.equal(t.removed.length, 1, name);
  }
  const t = setup({ indicators: { fundingRate: true } });
  t.renderers.applyDerivativeMainOverlays();
  assert.deepEqual(plain(t.state.indicatorParams.fundingRate), {}, 'a missing record is created empty');
});

test('on a long history a tick recomputes a window and matches the full computation', () => {
  const candles = makeCandles(6000, HOUR);
  const live = { ...candles.at(-1), time: candles.at(-1).time + HOUR };
  const t = setup({ indicators: { rsi: true, macd: true, mayerMultiple: true, volatility: true }, candles, live, params: { mayerMultiple: { period: 200 } } });
  const all = () => {
    t.renderers.applyRsiFromCurrentCandles();
    t.renderers.applyMacdFromCurrentCandles();
    t.renderers.applyMayerMultipleFromCurrentCandles();
    t.renderers.applyVolatilityFromCurrentCandles({});
  };
  all();
  t.state.live.currentCandle = { ...live, close: live.close * 0.98 };
  all();
  candles.push(t.state.live.currentCandle);
  t.state.live.currentCandle = { ...live, time: live.time + HOUR, close: live.close * 1.02 };
  all();
  const shown = candles.concat([t.state.live.currentCandle]);
  const I = t.w.KSV_indicators;
  const expected = {
    rsiSeries: I.rsi(shown, 14),
    macdSeries: I.macd(shown, 12, 26, 9).macd,
    macdSignalSeries: I.macd(shown, 12, 26, 9).signal,
    mayerMultipleSeries: I.mayerMultiple(shown, 200),
    volatilitySeries: t.w.KSV_charts.computeVolatilitySeriesFromCandles(shown, { windowSize: 20, timeframe: '1h' }),
  };
  for (const [name, list] of Object.entries(expected)) {
    const got = t.series[name].data;
    assert.equal(got.length, list.length, name);
    assert.equal(t.series[name].setDataCalls, 1, `${name}: ticks update the tail only`);
    for (let i = list.length - 5; i < list.length; i++) {
      const a = got[i].value, b = list[i].value;
      assert.ok(Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b)), `${name}[${i}]: ${a} vs ${b}`);
    }
  }
});
