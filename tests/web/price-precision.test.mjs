// The price chart reads a market's prices in decimals that follow its magnitude: the decimals
// themselves, the candle series' price format set when the candles are installed and kept
// through live pushes until a band's edge is crossed, and the crosshair's tag in the same decimals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/engine-context.js', 'js/core/price-precision.js', 'js/core/computed-series.js', 'js/core/series-renderers.js'],
  { globals: { requestAnimationFrame: (fn) => setTimeout(fn, 0) } });
const P = w.KSV_pricePrecision;

test('the decimals of a price follow its magnitude: two from 1,000 up, at most eight', () => {
  const rows = [
    // [price, decimals]
    [91683, 2], [1000, 2], [999.99, 3], [150.12, 3], [10, 3], [9.99, 4], [2.3, 4], [1, 4], [0.847, 4], [0.3, 4],
    [0.1, 4], [0.0999, 5], [0.0123, 5], [0.01, 5], [0.00999, 6], [0.00123, 6], [0.000123, 7], [0.0000123, 8],
    [0.00000001, 8], [-0.847, 4], [0, 2], [NaN, 2], [Infinity, 2], [null, 2],
  ];
  for (const [price, decimals] of rows) assert.equal(P.precisionForPrice(price), decimals, `price ${price}`);
});

test('the library format of each count of decimals: BTC keeps the library default, minMove is one tick exactly', () => {
  assert.deepEqual(plain(P.priceFormat(2)), { type: 'price', precision: 2, minMove: 0.01 });
  const rows = [[3, 0.001], [4, 0.0001], [5, 0.00001], [6, 0.000001], [7, 0.0000001], [8, 0.00000001], [9, 0.01], [1, 0.01], [NaN, 0.01]];
  for (const [decimals, minMove] of rows) {
    const f = P.priceFormat(decimals);
    assert.equal(f.minMove, minMove, `${decimals} decimals`);
    // What the library multiplies out: a minMove of 10 ** -4 gives 0.9999999999999999 here.
    assert.equal(f.minMove * 10 ** f.precision, 1, `${decimals} decimals`);
  }
});

test('a price just past the edge of its band keeps the decimals the chart reads; further past it, or a new market, takes its own', () => {
  const rows = [
    // [decimals now (null: a new market), price, decimals then]
    [null, 995, 3], [2, 995, 2], [2, 979, 3], [3, 1010, 3], [3, 1030, 2],
    [4, 10.1, 4], [4, 10.3, 3], [3, 9.9, 3], [3, 9.7, 4],
    [4, 0.099, 4], [4, 0.097, 5], [8, 0.0001, 8], [8, 0.000105, 7],
    [4, 91683, 2], [2, 0.847, 4], [9, 0.847, 4],
  ];
  for (const [current, price, decimals] of rows) assert.equal(P.followPrecision(current, price), decimals, `${current} at ${price}`);
});

function fakeSeries(log) {
  const s = { data: [], options: {} };
  s.setData = (d) => { log.push(['setData', d.length]); s.data = d.slice(); };
  s.update = (p) => {
    log.push(['update', p.time]);
    const last = s.data[s.data.length - 1];
    if (last && last.time === p.time) s.data[s.data.length - 1] = p;
    else s.data.push(p);
  };
  s.dataByIndex = (i, direction) => s.data[direction < 0 ? Math.min(i, s.data.length - 1) : i] || null;
  s.applyOptions = (o) => { log.push(['applyOptions', plain(o)]); Object.assign(s.options, o); };
  return s;
}

const bar = (time, close) => ({ time, open: close, high: close, low: close, close, volume: 1 });

function chart(symbol, closes) {
  const log = [];
  const redraws = [];
  const state = {
    market: { symbol, candles: closes.map((c, i) => bar((i + 1) * 60, c)), liveCandles: [] },
    live: { currentCandle: null }, replay: { active: false }, indicators: {}, layout: {}, heatmap: {},
  };
  const candleSeries = fakeSeries(log);
  const renderers = w.KSV_seriesRenderers.createSeriesRenderers({
    state, candleSeries, volumeSeries: fakeSeries([]), refreshStatus: () => {}, scheduleRedraw: () => redraws.push(1),
    timeframeSelect: { value: '1m' },
  });
  const formats = () => log.filter(([what]) => what === 'applyOptions').map(([, o]) => o.priceFormat);
  const install = (nextSymbol, nextCloses) => {
    if (nextSymbol) state.market.symbol = nextSymbol;
    if (nextCloses) {
      state.market.candles = nextCloses.map((c, i) => bar((i + 1) * 60, c));
      state.live.currentCandle = null;
    }
    renderers.rebuildDerivedSeries({ preserveViewport: false, syncViewport: false });
  };
  return { state, log, redraws, renderers, formats, install };
}

test('the candles get the market\'s price format with their install, before their first paint', () => {
  const rows = [
    // [symbol, closes (the last one counts), decimals]
    ['BTCUSDT', [91151.6, 91683], 2],
    ['ADAUSDT', [0.9143, 0.847], 4],
    ['DOGEUSDT', [0.30123, 0.29871], 4],
    ['XRPUSDT', [2.2884, 2.3011], 4],
    ['SOLUSDT', [150.12, 151.3], 3],
    ['PEPEUSDT', [0.0000123, 0.0000119], 8],
  ];
  for (const [symbol, closes, decimals] of rows) {
    const t = chart(symbol, closes);
    t.install();
    assert.deepEqual(t.formats(), [plain(P.priceFormat(decimals))], symbol);
    assert.deepEqual(t.log.slice(0, 2).map(([what]) => what), ['applyOptions', 'setData'], `${symbol}: the format comes before the bars`);
    assert.equal(t.state.market.pricePrecision, decimals, symbol);
  }
});

test('live pushes keep the format until the price crosses a band; a new market is read afresh, the same one reloaded is not re-applied', () => {
  const t = chart('ADAUSDT', [0.105, 0.104]);
  t.install();
  assert.deepEqual(t.formats().map((f) => f.precision), [4]);
  // Ticks around 0.1 and just below it: the chart keeps its four decimals.
  let time = 180;
  for (const close of [0.1041, 0.1003, 0.0996, 0.0992, 0.1008, 0.0991]) {
    t.renderers.applyIncomingCandle({ candle: bar(time, close), isFinal: false });
  }
  assert.deepEqual(t.formats().map((f) => f.precision), [4], 'no format per tick');
  assert.equal(t.redraws.length, 0);
  t.renderers.applyIncomingCandle({ candle: bar(time, 0.0962), isFinal: false });
  assert.deepEqual(t.formats().map((f) => f.precision), [4, 5], 'past the band: five decimals');
  assert.equal(t.state.market.pricePrecision, 5);
  assert.equal(t.redraws.length, 1, 'the crosshair tag is painted again in the new decimals');
  time += 60;
  t.renderers.applyIncomingCandle({ candle: bar(time, 0.0961), isFinal: false });
  t.renderers.rebuildDerivedSeries({ syncViewport: false, preserveViewport: false, incrementalCandles: [bar(time, 0.0961)] });
  assert.deepEqual(t.formats().map((f) => f.precision), [4, 5]);

  // The same market installed again (a new timeframe) keeps its format near the edge; another
  // market at that price reads its own.
  t.install(null, [0.1004, 0.1005]);
  assert.deepEqual(t.formats().map((f) => f.precision), [4, 5]);
  t.install('BTCUSDT', [91683.1, 91684.2]);
  t.install('BTCUSDT', [91683.1, 91690]);
  assert.deepEqual(t.formats().map((f) => f.precision), [4, 5, 2]);
  assert.deepEqual(t.formats()[2], { type: 'price', precision: 2, minMove: 0.01 });
  t.install('XYZUSDT', [990, 995]);
  assert.deepEqual(t.formats().map((f) => f.precision), [4, 5, 2, 3]);
});

test('the crosshair\'s tag on the main axis reads the market\'s decimals in price and log modes', () => {
  let mode = 0;
  const candles = { coordinateToPrice: (y) => 1 - y / 1000, subscribeDataChanged() {}, applyOptions() {} };
  const mainChart = {
    timeScale: () => ({ subscribeVisibleLogicalRangeChange() {}, applyOptions() {} }),
    addCandlestickSeries: () => candles,
    priceScale: () => ({ applyOptions() {}, options: () => ({ mode }) }),
    applyOptions() {},
  };
  const page = loadScripts(['js/core/engine-context.js', 'js/core/price-precision.js', 'js/core/panel-charts.js'],
    { dom: true, globals: { LightweightCharts: { createChart: () => mainChart } } });
  const el = page.document.createElement('div');
  el.id = 'chartMain';
  page.document.body.append(el);
  const state = { market: { pricePrecision: 2 } };
  const pc = page.KSV_panelCharts.createPanelCharts({ state });
  pc.createMainChart();
  const rows = [
    // [decimals, scale mode, price, tag]
    [2, 0, 91683.004, '91683.00'], [2, 1, 91683.006, '91683.01'],
    [4, 0, 0.847, '0.8470'], [4, 1, 0.84716, '0.8472'], [5, 0, 0.0962, '0.09620'], [8, 0, 0.0000123, '0.00001230'],
  ];
  for (const [decimals, scale, price, tag] of rows) {
    state.market.pricePrecision = decimals;
    mode = scale;
    assert.equal(pc.formatMainAxisPrice(price), tag, `${decimals} decimals, mode ${scale}`);
  }
});
