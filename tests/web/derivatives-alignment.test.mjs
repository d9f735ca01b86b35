import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageModules, plain, fakeSeries, makeCandles, HOUR, DAY } from '../fixtures/indicator-data.mjs';

const SERIES = ['oiSeries', 'netLongsSeries', 'netShortsSeries', 'fundingSeries', 'fearGreedSeries', 'etfSeries',
  'etfLabelSeries', 'liquidationsShortSeries', 'liquidationsLongSeries', 'nuplSeries', 'oiAggregatedSeries', 'mvrvSeries',
  'fundingExchangeSeries', 'optionsOpenInterestSeries'];

function setup({ indicators = {}, candles, tf = '1h', replay = false, symbol = 'BTCUSDT', extra = {} } = {}) {
  const w = loadPageModules(['js/core/series-alignment.js', 'js/core/open-interest-aggregated.js', 'js/utils/colors.js',
    'js/core/series-push.js', 'js/core/engine-context.js', 'js/core/derivatives-alignment.js']);
  const state = {
    indicators: { ...indicators },
    market: { candles: candles || makeCandles(24, HOUR, { start: 1704067200 }) },
    live: { currentCandle: null },
    replay: { active: replay, derivativesBeforePreset: null },
    derivatives: {},
    raf: {},
  };
  const series = Object.fromEntries(SERIES.map((n) => [n, fakeSeries()]));
  const elements = {};
  const calls = { persisted: 0, dots: [], ensured: [], timelines: [] };
  const ctx = {
    state, ...series,
    getCurrentSymbol: () => symbol, getTimeframe: () => tf,
    ensureChart: (p) => calls.ensured.push(p),
    setLoadingIndicator: (p, on) => calls.dots.push([p, on]),
    getPanelElement: (p) => (elements[p] ||= {
      attrs: {}, setAttribute(k, v) { this.attrs[k] = v; }, removeAttribute(k) { delete this.attrs[k]; },
    }),
    syncReplayTimeline: (chart, c, unavailable) => calls.timelines.push(unavailable),
    persistMarketCache: () => calls.persisted++,
    getCandleColors: () => ({ up: '#ffffff', down: '#ff0000' }),
    ...extra,
  };
  const engine = w.KSV_derivativesAlignment.createDerivativesAlignment(ctx);
  return { w, state, engine, series, elements, calls, d: state.derivatives };
}

const values = (list) => plain(list.map((p) => ('value' in p ? p.value : null)));

test('fear and greed colours every 1h candle of its UTC day', () => {
  const day = 1704067200;
  const { engine, d, series } = setup({ indicators: { fearGreed: true }, candles: makeCandles(30, HOUR, { start: day }) });
  d.fearGreedRaw = [{ time: day, value: 80 }, { time: day + DAY, value: 20 }];
  engine.applyAlignedDerivativesFromCurrentCandles({});
  assert.deepEqual(values(d.fearGreedAligned), [...Array(24).fill(80), ...Array(6).fill(20)]);
  assert.equal(series.fearGreedSeries.data.length, 30);
  // 80 % of the way from the down colour to the up colour, alpha 0.7.
  assert.equal(d.fearGreedAligned[0].color, 'rgba(255,204,204,0.7)');
});

// The index is published once a day: candles of a day it has no value for yet are no zero
// reading, or the panel's last bar and value tag would read "0 pts" until it comes.
test('fear and greed leaves the candles after its last published day without a value, and keeps 0 for earlier days it lacks', () => {
  const day = 1704067200;
  const CASES = [
    // [what, raw days (offset: value), candles (start offset in days, count of 4h candles), expected values]
    ['a new day not published yet', [[0, 70], [1, 72]], [1, 9], [...Array(6).fill(72), null, null, null]],
    ['a day missing inside the data', [[0, 70], [2, 74]], [0, 18], [...Array(6).fill(70), ...Array(6).fill(0), ...Array(6).fill(74)]],
  ];
  for (const [what, raw, [from, count], expected] of CASES) {
    const { engine, d, series } = setup({ indicators: { fearGreed: true }, tf: '4h', candles: makeCandles(count, 4 * HOUR, { start: day + from * DAY }) });
    d.fearGreedRaw = raw.map(([k, value]) => ({ time: day + k * DAY, value }));
    engine.applyAlignedDerivativesFromCurrentCandles({});
    assert.deepEqual(values(d.fearGreedAligned), expected, what);
    assert.deepEqual(values(series.fearGreedSeries.data), expected, `${what}: drawn`);
  }
});

test('fear and greed on weekly candles shows each week\'s Monday', () => {
  const monday = 1704067200;
  const { engine, d } = setup({ indicators: { fearGreed: true }, tf: '1w', candles: makeCandles(2, 7 * DAY, { start: monday }) });
  d.fearGreedRaw = Array.from({ length: 14 }, (_, i) => ({ time: monday + i * DAY, value: 10 + i }));
  engine.applyAlignedDerivativesFromCurrentCandles({});
  assert.deepEqual(values(d.fearGreedAligned), [10, 17]);
});

test('net longs and shorts: the first candle with data is a gap, then running totals', () => {
  const candles = [100, 110, 105, 95].map((p, i) => ({ time: i * HOUR, open: p, high: p, low: p, close: p }));
  const { engine, d } = setup({ indicators: { netLongs: true, netShorts: true }, candles });
  d.openInterestRaw = [{ time: 0, value: 100 }, { time: HOUR, value: 125 }, { time: 2 * HOUR, value: 100 }, { time: 3 * HOUR, value: 125 }];
  engine.applyAlignedDerivativesFromCurrentCandles({});
  // +20 % OI with price up opens longs; -25 % with price down closes longs; +20 % with price down opens shorts.
  assert.deepEqual(values(d.netLongsAligned), [null, 20, -5, -5]);
  assert.deepEqual(values(d.netShortsAligned), [null, 0, 0, 20]);
});

test('funding and ETF bars are coloured by sign, gaps keep no colour', () => {
  const { engine, d } = setup({ indicators: { fundingRate: true, etfNetInflow: true } });
  const t0 = 1704067200;
  d.fundingRateRaw = [{ time: t0, value: 0.01 }, { time: t0 + 8 * HOUR, value: -0.01 }, { time: t0 + 16 * HOUR, value: 0 }];
  d.etfNetInflowRaw = [{ time: t0 + 17 * HOUR, value: 5 }];
  engine.applyAlignedDerivativesFromCurrentCandles({});
  const coloured = d.fundingRateAligned.filter((p) => p.color).map((p) => p.value);
  assert.deepEqual(plain(coloured), [0.01, -0.01, 0]);
  assert.equal(d.fundingRateAligned[1].color, undefined);
  const etf = d.etfNetInflowAligned;
  assert.equal(etf[17].value, 5);
  assert.equal(etf[18].value, 0, 'after the first day zero-filled');
});

test('panels that are off are not aligned unless forced; forced computes every list', () => {
  const { engine, d } = setup({ indicators: {} });
  d.openInterestRaw = [{ time: 1704067200, value: 1 }];
  d.mvrvRaw = [{ time: 1704067200, value: 2 }];
  engine.applyAlignedDerivativesFromCurrentCandles({});
  assert.equal(d.openInterestAligned, undefined);
  engine.applyAlignedDerivativesFromCurrentCandles({ force: true });
  assert.equal(d.openInterestAligned.length, 24);
  assert.equal(d.mvrvAligned.length, 24);
  assert.equal(d.netLongsAligned.length, 24);
});

test('a switched-off panel is given nothing; shown again it gets the current list, or nothing without data', () => {
  const { engine, d, state, series, elements } = setup({ indicators: { openInterest: true, fundingRate: true } });
  const panel = () => ({ style: { display: 'none' }, attrs: {}, setAttribute() {}, removeAttribute() {} });
  elements.oi = panel();
  elements.funding = panel();
  d.openInterestRaw = state.market.candles.map((c, i) => ({ time: c.time, value: 100 + i }));
  // What the funding chart held when it was switched off, on other candles.
  series.fundingSeries.setData([{ time: 1600000000, value: 0.01 }]);
  engine.applyAlignedDerivativesFromCurrentCandles({});
  assert.deepEqual([series.oiSeries.setDataCalls, series.oiSeries.updates.length], [0, 0]);
  assert.equal(d.openInterestAligned.length, 24, 'the store is kept up to date for the price panel and the score');
  elements.oi.style.display = '';
  elements.funding.style.display = '';
  engine.applyAlignedDerivativesFromCurrentCandles({ revealed: ['oi', 'funding'] });
  assert.deepEqual(values(series.oiSeries.data).slice(-2), [122, 123]);
  assert.equal(series.fundingSeries.data.length, 0);
});

test('a panel shown again after ticks it missed holds exactly the aligned list', () => {
  const { engine, d, state, series, elements } = setup({ indicators: { netLongs: true } });
  const el = elements.netLongs = { style: { display: '' }, attrs: {}, setAttribute() {}, removeAttribute() {} };
  const candles = state.market.candles;
  d.openInterestRaw = candles.map((c, i) => ({ time: c.time, value: 100 + 3 * i }));
  const last = candles.at(-1);
  state.live.currentCandle = { ...last, time: last.time + HOUR, open: last.close, high: last.close + 300, low: last.close, close: last.close + 250 };
  d.openInterestRaw = d.openInterestRaw.concat([{ time: last.time + HOUR, value: 500 }]);
  engine.applyAlignedDerivativesFromCurrentCandles({});
  el.style.display = 'none';
  // Switched off: twice the forming candle falls, closes and the next one opens; the net longs of
  // the bars it closed change.
  for (let i = 0; i < 2; i++) {
    const forming = state.live.currentCandle;
    state.live.currentCandle = { ...forming, high: forming.open, close: forming.open - 5000, low: forming.open - 5000 };
    engine.applyAlignedDerivativesFromCurrentCandles({});
    candles.push(state.live.currentCandle);
    state.live.currentCandle = { ...forming, time: forming.time + HOUR, open: forming.open - 20, close: forming.open - 10 };
    engine.applyAlignedDerivativesFromCurrentCandles({});
  }
  el.style.display = '';
  engine.applyAlignedDerivativesFromCurrentCandles({ revealed: ['netLongs'] });
  assert.deepEqual(values(series.netLongsSeries.data), values(d.netLongsAligned));
});

test('aggregated OI: coverage texts and BTCUSDT only', () => {
  const rows = [
    ['BTCUSDT', [{ time: 1704067200, value: 5, missing: [] }], 'All selected sources available'],
    ['BTCUSDT', [{ time: 1704067200, value: null, missing: ['OKX', 'Bybit'] }], 'Missing: OKX, Bybit'],
    ['BTCUSDT', [], 'No data available'],
    ['ETHUSDT', [{ time: 1704067200, value: 5, missing: [] }], 'Available for BTCUSDT'],
  ];
  for (const [symbol, raw, text] of rows) {
    const { engine, d, w } = setup({ indicators: { oiAggregated: true }, symbol });
    const output = { textContent: '' };
    w.document = { getElementById: (id) => (id === 'oiAggregatedCoverage' ? output : null) };
    d.oiAggregatedRaw = raw;
    engine.applyAlignedDerivativesFromCurrentCandles({});
    assert.equal(output.textContent, text, text);
    if (symbol === 'ETHUSDT') assert.ok(d.oiAggregatedAligned.every((p) => !('value' in p)));
  }
});

// The service answers the exchange funding and the options open interest for bitcoin only: under
// another instrument's chart a stored list (BTC's, from before the change) shows nowhere.
test('exchange funding and options open interest carry their values on BTCUSDT and are gaps on any other instrument', () => {
  const start = 1704067200;
  const CASES = [
    // [symbol, values of both panels]
    ['BTCUSDT', [0.000049, 18.58e9]],
    ['ETHUSDT', [null, null]],
    ['SOLUSDT', [null, null]],
  ];
  for (const [symbol, [funding, options]] of CASES) {
    const { engine, d, series } = setup({ indicators: { fundingRateExchange: true, optionsOpenInterest: true }, symbol });
    d.fundingRateExchangeRaw = [{ time: start - HOUR, value: 0.000049 }];
    d.optionsOpenInterestRaw = [{ time: start - HOUR, value: 18.58e9 }];
    engine.applyAlignedDerivativesFromCurrentCandles({});
    for (const [name, list, shown, want] of [
      ['exchange funding', d.fundingRateExchangeAligned, series.fundingExchangeSeries.data, funding],
      ['options open interest', d.optionsOpenInterestAligned, series.optionsOpenInterestSeries.data, options],
    ]) {
      assert.equal(list.length, 24, `${symbol} ${name}: one point per candle`);
      assert.deepEqual(values(list).slice(0, 3), [want, want, want], `${symbol} ${name}`);
      assert.deepEqual(values(shown), values(list), `${symbol} ${name}: the panel shows the aligned list`);
    }
  }
  // A chart switched to another instrument before any list came still gets its panels' gaps.
  const { engine, d, series } = setup({ indicators: { fundingRateExchange: true, optionsOpenInterest: true }, symbol: 'ETHUSDT' });
  engine.applyAlignedDerivativesFromCurrentCandles({});
  assert.equal(series.fundingExchangeSeries.data.length, 24);
  assert.ok(d.optionsOpenInterestAligned.every((p) => !('value' in p)));
});

test('a replay without data for the episode marks the panel and gives one gap per revealed candle', () => {
  const { engine, d, elements, series, calls } = setup({ indicators: { openInterest: true, nupl: true }, replay: true });
  d.openInterestRaw = [{ time: 0, value: 1 }]; // far before the episode: carried no further than 6 candles
  d.nuplRaw = [{ time: 1704067200, value: 0.5 }];
  d.openInterestAligned = [{ time: 1, value: 9 }]; // a list of the live window
  engine.applyAlignedDerivativesFromCurrentCandles({ candles: makeCandles(500, HOUR) });
  assert.equal(elements.oi.attrs['data-replay-unavailable'], '1');
  assert.equal(elements.nupl.attrs['data-replay-unavailable'], undefined);
  assert.equal(series.oiSeries.data.length, 24, 'the revealed slice, not the passed window');
  assert.ok(series.oiSeries.data.every((p) => !('value' in p)));
  assert.ok(calls.timelines.includes(true));
  assert.equal(calls.persisted, 0, 'no cache save during a replay');
});

// The library anchors a chart's range at its last bar: a panel of gap points alone keeps its
// range at the history's start, and its time labels, lowest in the stack, read other dates.
test('outside a replay only a shown panel without a single value carries the candles\' closes', () => {
  const charts = { oiChart: { name: 'oi' }, oiAggregatedChart: { name: 'oiAggregated' }, nuplChart: { name: 'nupl' } };
  let market = 'SOLUSDT';
  const { engine, d, calls } = setup({
    indicators: { openInterest: true, oiAggregated: true },
    extra: { ...charts, getCurrentSymbol: () => market, syncReplayTimeline: (chart, c, on) => calls.timelines.push([chart && chart.name, on, on ? c.length : null]) },
  });
  d.openInterestRaw = [{ time: 1704067200, value: 5 }];
  d.oiAggregatedRaw = [{ time: 1704067200, value: 7 }]; // Bitcoin's alone
  const pass = () => {
    calls.timelines.length = 0;
    engine.applyAlignedDerivativesFromCurrentCandles({});
    return Object.fromEntries(calls.timelines.filter(([name]) => name).map(([name, on, n]) => [name, [on, n]]));
  };
  assert.deepEqual(pass(), { oi: [false, null], oiAggregated: [true, 24], nupl: [false, null] });
  // Taking them away when its values come left the panel's range off its bars: they stay.
  market = 'BTCUSDT';
  assert.deepEqual(pass(), { oi: [false, null], oiAggregated: [true, 24], nupl: [false, null] });
  assert.ok(d.oiAggregatedAligned.some((p) => Number.isFinite(p.value)), 'its values came');
});

test('a live tick pushes only the changed tail to the charts', () => {
  const candles = makeCandles(1000, HOUR, { start: 1704067200 });
  const { engine, d, state, series, calls } = setup({ indicators: { openInterest: true, liquidations: true } });
  state.market.candles = candles;
  d.openInterestRaw = candles.map((c, i) => ({ time: c.time, value: 1000 + i }));
  d.liquidationsShortRaw = candles.map((c) => ({ time: c.time + 60, value: 1 }));
  d.liquidationsLongRaw = [];
  engine.applyAlignedDerivativesFromCurrentCandles({});
  assert.equal(series.oiSeries.setDataCalls, 1);
  // The forming candle moves; the poller folded one more liquidation into it.
  const last = candles.at(-1);
  state.live.currentCandle = { ...last, time: last.time + HOUR, close: last.close + 1 };
  d.liquidationsShortRaw = d.liquidationsShortRaw.concat([{ time: last.time + HOUR + 30, value: 7 }]);
  engine.applyAlignedDerivativesFromCurrentCandles({});
  assert.equal(series.oiSeries.setDataCalls, 1, 'no setData of the whole history');
  assert.equal(series.oiSeries.updates.length, 1);
  assert.equal(series.liquidationsShortSeries.setDataCalls, 1);
  assert.deepEqual(plain(series.liquidationsShortSeries.updates.map((p) => p.value)), [7]);
  assert.equal(series.liquidationsShortSeries.data.length, 1001);
  assert.equal(calls.persisted, 2);
  // A series someone emptied meanwhile gets the whole list again.
  series.oiSeries.setData([]);
  engine.applyAlignedDerivativesFromCurrentCandles({});
  assert.equal(series.oiSeries.data.length, 1001);
});

test('candles of a load that the price chart does not draw yet leave the panels as they are until it does', () => {
  const hourly = makeCandles(48, HOUR, { start: 1704067200 });
  const quarter = makeCandles(96, HOUR / 4, { start: 1704067200 + 24 * HOUR });
  let shown = quarter;
  const candleSeries = { data: () => shown };
  const { engine, d, state, series } = setup({ indicators: { openInterest: true }, extra: { candleSeries } });
  state.market.candles = quarter;
  d.openInterestRaw = hourly.map((c, i) => ({ time: c.time, value: 1000 + i }));
  engine.applyAlignedDerivativesFromCurrentCandles({});
  assert.equal(series.oiSeries.data.length, 96);
  // The hourly page is in, the chart still draws quarter hours: under the chart's range the
  // panel would show bars of another spacing, or none.
  engine.applyAlignedDerivativesFromCurrentCandles({ candles: hourly, ahead: true });
  assert.equal(series.oiSeries.data.length, 96);
  assert.equal(series.oiSeries.data.at(-1).time, quarter.at(-1).time);
  // Drawn now: the same call aligns the panel.
  shown = hourly;
  engine.applyAlignedDerivativesFromCurrentCandles({ candles: hourly, ahead: true });
  assert.equal(series.oiSeries.data.length, 48);
  // A first load has nothing drawn to wait for.
  shown = [];
  engine.applyAlignedDerivativesFromCurrentCandles({ candles: quarter, ahead: true });
  assert.equal(series.oiSeries.data.length, 96);
});

test('at most one scheduled pass per frame', () => {
  const frames = [];
  const page = setup({ indicators: { openInterest: true } });
  page.d.openInterestRaw = [{ time: 1704067200, value: 1 }];
  const engine = page.w.KSV_derivativesAlignment.createDerivativesAlignment({
    state: page.state, requestAnimationFrame: (fn) => frames.push(fn), persistMarketCache() {},
  });
  engine.scheduleDerivativesAlignToCandles();
  engine.scheduleDerivativesAlignToCandles();
  assert.equal(frames.length, 1);
  assert.equal(page.state.raf.derivativesAlignScheduled, true);
  frames[0]();
  assert.equal(page.state.raf.derivativesAlignScheduled, false);
  assert.equal(page.d.openInterestAligned.length, 24);
});

test('realigning only the tail gives the same lists as a full pass', () => {
  const all = makeCandles(400, HOUR, { start: 1704067200 });
  const indicators = Object.fromEntries(['openInterest', 'netLongs', 'netShorts', 'fundingRate', 'longShortRatio', 'liquidations',
    'etfNetInflow', 'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance', 'm2'].map((k) => [k, true]));
  const t0 = all[0].time;
  const raw = {
    openInterestRaw: all.map((c, i) => ({ time: c.time + 600, value: 1000 + (i % 17) * 3 })),
    fundingRateRaw: all.filter((c, i) => i % 8 === 0).map((c, i) => ({ time: c.time, value: i % 3 ? 0.01 : -0.01 })),
    longShortRaw: all.filter((c, i) => i % 3 === 0).map((c) => ({ time: c.time, value: 1.1 })),
    liquidationsShortRaw: all.filter((c, i) => i % 5 === 0).map((c) => ({ time: c.time + 60, value: 4 })),
    liquidationsLongRaw: all.map((c) => ({ time: c.time + 120, value: 2 })),
    etfNetInflowRaw: Array.from({ length: 17 }, (_, i) => ({ time: t0 + i * DAY + 17 * HOUR, value: i % 2 ? 5 : -3 })),
    fearGreedRaw: Array.from({ length: 17 }, (_, i) => ({ time: t0 + i * DAY, value: 30 + i })),
    trendsRaw: [{ time: t0 + 3 * DAY, value: 40 }, { time: t0 + 10 * DAY, value: 45 }],
    mvrvRaw: Array.from({ length: 17 }, (_, i) => ({ time: t0 + i * DAY, value: 2 + i / 10 })),
    nuplRaw: Array.from({ length: 17 }, (_, i) => ({ time: t0 + i * DAY, value: 0.5 })),
    dominanceRaw: Array.from({ length: 17 }, (_, i) => ({ time: t0 + i * DAY, value: 50 + i })),
    m2Raw: [{ time: t0 - 10 * DAY, value: 1 }],
  };
  const KEYS = ['openInterestAligned', 'netLongsAligned', 'netShortsAligned', 'fundingRateAligned', 'longShortAligned',
    'liquidationsShortAligned', 'liquidationsLongAligned', 'etfNetInflowAligned', 'fearGreedAligned', 'trendsAligned',
    'mvrvAligned', 'nuplAligned', 'dominanceAligned', 'm2Aligned'];
  const live = setup({ indicators });
  Object.assign(live.d, raw);
  const base = all.slice(0, 390);
  live.state.market.candles = base;
  live.state.live.currentCandle = all[390];
  live.engine.applyAlignedDerivativesFromCurrentCandles({});
  // Ticks: the forming candle moves, closes into the stored list, the next one forms.
  const steps = [
    () => { live.state.live.currentCandle = { ...all[390], close: all[390].close * 1.01 }; },
    () => { base.push(all[390]); live.state.live.currentCandle = { ...all[391] }; },
    () => { base[base.length - 1] = { ...all[390], close: 1 }; live.state.live.currentCandle = all[391]; },
    () => { base.push(all[391]); base.push(all[392]); live.state.live.currentCandle = all[393]; },
  ];
  for (const [i, step] of steps.entries()) {
    step();
    live.engine.applyAlignedDerivativesFromCurrentCandles({});
    const fresh = setup({ indicators });
    Object.assign(fresh.d, raw);
    fresh.state.market.candles = base.slice();
    fresh.state.live.currentCandle = live.state.live.currentCandle;
    fresh.engine.applyAlignedDerivativesFromCurrentCandles({});
    for (const key of KEYS) assert.deepEqual(plain(live.d[key]), plain(fresh.d[key]), `step ${i}: ${key}`);
  }
  assert.equal(live.series.oiSeries.setDataCalls, 1, 'ticks only update the tail');
});

test('the carry limit follows the smallest candle gap of the list as it grows, shrinks and is replaced', () => {
  const fourHourly = makeCandles(20, 4 * HOUR, { start: 1704067200 });
  const last = fourHourly.at(-1).time;
  // Ten hourly candles, then one four hours on: the smallest gap sits inside the new part.
  const hourly = makeCandles(10, HOUR, { start: last + HOUR });
  hourly.push({ ...hourly.at(-1), time: hourly.at(-1).time + 4 * HOUR });
  const page = setup({ indicators: { openInterest: true }, candles: fourHourly.slice() });
  page.d.openInterestRaw = [{ time: last, value: 7 }];
  // The same pass on a fresh page over a copy of the list.
  const expected = () => {
    const fresh = setup({ indicators: { openInterest: true }, candles: page.state.market.candles.slice() });
    fresh.d.openInterestRaw = page.d.openInterestRaw;
    fresh.state.live.currentCandle = page.state.live.currentCandle;
    fresh.engine.applyAlignedDerivativesFromCurrentCandles({});
    return values(fresh.d.openInterestAligned);
  };
  const list = page.state.market.candles;
  const edits = [
    () => {},
    () => list.push(...hourly),
    () => { list.length = 22; },
    () => { page.state.market.candles = fourHourly.concat(makeCandles(5, 4 * HOUR, { start: last + 4 * HOUR })); },
    () => { page.state.live.currentCandle = { ...page.state.market.candles.at(-1), time: page.state.market.candles.at(-1).time + HOUR }; },
  ];
  const carried = [];
  for (const edit of edits) {
    edit();
    page.engine.applyAlignedDerivativesFromCurrentCandles({});
    const got = values(page.d.openInterestAligned);
    assert.deepEqual(got, expected(), `edit ${carried.length}`);
    carried.push(got.filter((v) => v === 7).length);
  }
  assert.deepEqual(carried.slice(0, 2), [1, 7], 'six hourly candles carry the value once the list holds them');
});
