import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageModules, plain, fakeTimers, makeCandles, DAY, HOUR } from '../fixtures/indicator-data.mjs';

function setup({ indicators = {}, params = {}, symbol = 'BTCUSDT', tf = '4h' } = {}) {
  const timers = fakeTimers();
  const w = loadPageModules([
    'js/core/engine-context.js', 'js/core/series-alignment.js', 'js/core/open-interest-aggregated.js', 'js/utils/api.js',
    'js/data/candle-history.js', 'js/data/market-data.js', 'js/data/indicator-intake.js',
  ], { setInterval: timers.setInterval, location: new URL('http://app.localhost/') });
  const toasts = [];
  const errors = [];
  w.console = { ...console, error: (...a) => errors.push(a.join(' ')), warn() {} };
  const state = {
    indicators: { ...indicators },
    indicatorParams: {
      fundingRateExchange: { exchange: 'BinanceUSDT' },
      oiAggregated: { unit: 'btc', contracts: ['BinanceUSDT', 'Bybit'] },
      ...params,
    },
    market: { candles: [] },
    derivatives: { lastQuery: { interval: null, days: null } },
  };
  const intake = w.KSV_indicatorIntake.createIndicatorIntake({
    state, getCurrentSymbol: () => symbol, getTimeframe: () => tf, showToast: (m, ms) => toasts.push([m, ms]),
  });
  return { w, state, intake, toasts, errors };
}

test('the requested names, in order, with the two optional ones', () => {
  const base = ['openInterest', 'fundingRate', 'longShort', 'liquidations', 'etf', 'fearGreed', 'mvrv', 'nupl',
    'dominance', 'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy', 'takerflow', 'trends'];
  const rows = [
    [{}, 'BTCUSDT', base],
    [{ fundingRateExchange: true, oiAggregated: true }, 'BTCUSDT', [...base, 'funding_exchange', 'open_interest_aggregated']],
    [{ oiAggregated: true }, 'ETHUSDT', base],
  ];
  for (const [indicators, symbol, expected] of rows) {
    const { intake } = setup({ indicators, symbol });
    assert.deepEqual(plain(intake.getRequestedAggregatedIndicators()), expected);
  }
  const { intake } = setup({ indicators: { fundingRateExchange: true, oiAggregated: true } });
  const names = intake.getRequestedAggregatedIndicators();
  assert.deepEqual(plain(intake.fundingExchangeQueryParams(names)), { fundingExchange: 'BinanceUSDT' });
  assert.deepEqual(plain(intake.oiAggregatedQueryParams(names)), { oiUnit: 'btc', oiContracts: 'BinanceUSDT,Bybit' });
  assert.deepEqual(plain(intake.oiAggregatedQueryParams(['openInterest'])), {});
});

test('days per timeframe', () => {
  const { intake } = setup();
  const rows = [
    ['desired for 300 4h candles (50 days) is at least 120', () => intake.computeDesiredDerivativesDaysFromCandles(makeCandles(300, 4 * HOUR)), 120],
    ['desired for 3000 daily candles is capped at a year', () => intake.computeDesiredDerivativesDaysFromCandles(makeCandles(3000, DAY)), 365],
    ['desired for 200 daily candles adds a week of margin', () => intake.computeDesiredDerivativesDaysFromCandles(makeCandles(200, DAY)), 206],
    ['desired without candles', () => intake.computeDesiredDerivativesDaysFromCandles([]), 120],
    ['minimum 4h', () => intake.getMinimumDerivativesDaysForTimeframe('4h'), 50],
    ['minimum 1m is the floor of 30', () => intake.getMinimumDerivativesDaysForTimeframe('1m'), 30],
    ['minimum 1w', () => intake.getMinimumDerivativesDaysForTimeframe('1w'), 1540],
    ['minimum 1M (60 x 30 days)', () => intake.getMinimumDerivativesDaysForTimeframe('1M'), 1800],
    ['clamp high', () => intake.clampDays(5000), 1830],
    ['clamp low', () => intake.clampDays(3), 30],
    ['clamp non-finite', () => intake.clampDays('x'), 120],
    ['query default', () => intake.buildDerivativesQuery({}).days, 120],
  ];
  for (const [name, run, expected] of rows) assert.equal(run(), expected, name);
});

test('the two ISO forms', () => {
  const { intake } = setup();
  assert.equal(intake.formatIsoForBackend('2024-01-01T00:00:00.000Z'), '2024-01-01T00:00:00Z');
  assert.equal(intake.formatIsoForBackend(''), null);
  assert.equal(intake.formatIsoForBackend('nope'), null);
  const r = intake.getCandleTimeRange([{ time: 1704067200 }, { time: 1704081600 }]);
  assert.deepEqual(plain(r), { from: '2024-01-01T00:00:00.000Z', to: '2024-01-01T04:00:00.000Z', fromSec: 1704067200, toSec: 1704081600 });
  assert.equal(intake.getCandleTimeRange([{ time: 'x' }]), null);
  assert.equal(intake.timeframeToKsvInterval(''), '1h');
});

test('coverage of a set of candles by the last query', () => {
  const { intake, state } = setup({ indicators: { fundingRateExchange: true } });
  const candles = makeCandles(10, 4 * HOUR);
  const names = intake.getRequestedAggregatedIndicators();
  const range = intake.getCandleTimeRange(candles);
  const query = (over) => ({ interval: '4h', from: range.from, to: range.to, indicators: names.slice(), fundingExchange: 'BinanceUSDT', ...over });
  const rows = [
    ['exact range covers', query({}), true],
    ['from one candle later does not', query({ from: new Date((candles[1].time) * 1000).toISOString() }), false],
    ['another timeframe does not', query({ interval: '1h' }), false],
    ['a missing name does not', query({ indicators: names.filter((n) => n !== 'trends') }), false],
    ['another funding exchange does not', query({ fundingExchange: 'Bybit' }), false],
    ['no range does not', query({ from: null }), false],
  ];
  for (const [name, lastQuery, expected] of rows) {
    state.derivatives.lastQuery = lastQuery;
    assert.equal(intake.queryHasDerivativeCoverage({ candles }), expected, name);
  }
  assert.equal(intake.queryCoversIndicators(null, []), true);
  assert.equal(intake.queryCoversIndicators({}, ['openInterest']), false);
});

test('a query that asked for BinanceUSDT funding does not cover a request after the exchange changed', () => {
  const { intake, state } = setup({ indicators: { fundingRateExchange: true } });
  const names = intake.getRequestedAggregatedIndicators();
  const q = { indicators: names, fundingExchange: 'BinanceUSDT' };
  assert.equal(intake.queryCoversIndicators(q, names), true);
  state.indicatorParams.fundingRateExchange.exchange = 'OKXUSDT';
  assert.equal(intake.queryCoversIndicators(q, names), false);
});

test('only names whose data arrived count as received', () => {
  const { intake } = setup({ indicators: { fundingRateExchange: true } });
  const names = intake.getRequestedAggregatedIndicators();
  const reply = {
    indicators: { openInterest: [], funding: [], longShort: [], liquidations: { shortRaw: [] }, trends: [], fundingExchange: [] },
    indicatorErrors: { fundingExchange: 'upstream 502' },
  };
  assert.deepEqual(plain(intake.receivedIndicatorNames(reply, names)),
    ['openInterest', 'fundingRate', 'longShort', 'liquidations', 'takerflow', 'trends']);
  assert.deepEqual(plain(intake.receivedIndicatorNames({}, ['takerflow', 'etf'])), ['takerflow']);
});

test('indicator errors: console always, toast for shown panels, an exception in recovery', () => {
  const rows = [
    ['funding panel off: console only', {}, { funding: 'boom' }, false, []],
    ['funding panel on: toast', { fundingRate: true }, { funding: 'boom' }, false, [['Funding Rate: failed to load. Please try again.', 4200]]],
    ['unknown key: labelled by itself, always shown', {}, { vdd: 'x' }, false, [['vdd: failed to load. Please try again.', 4200]]],
  ];
  for (const [name, indicators, errs, recovery, expected] of rows) {
    const { intake, toasts, errors } = setup({ indicators });
    intake.reportIndicatorErrors({ indicatorErrors: errs }, recovery);
    assert.deepEqual(toasts, expected, name);
    assert.equal(errors.length, 1, name);
    assert.match(errors[0], /^\[graphtide-candles\] \w+ query failed on the server: /, name);
  }
  const { intake } = setup();
  assert.throws(() => intake.reportIndicatorErrors({ indicatorErrors: { openInterestAggregated: 'x' } }, true),
    /^Error: Open Interest \(Aggregated\) query failed$/);
});

test('tier intake: replace, merge on append, longShort emptied when absent', () => {
  const { intake, state } = setup();
  const d = state.derivatives;
  const reply = {
    indicators: {
      openInterest: [{ time: 2000, value: '5' }, { time: 1000, value: 4 }, { time: 'x', value: 1 }],
      longShort: [{ time: 1000, value: 1.2 }],
      liquidations: { shortRaw: [{ time: 1000, value: 3 }], longRaw: [{ time: 1000, value: 4 }] },
      fearGreed: [{ time: 1000, value: 50 }],
      openInterestAggregated: [{ time: 1000, value: 9, missing: [] }],
    },
  };
  intake.processTier1Indicators(reply, false);
  intake.processTier2Indicators(reply, false, null);
  intake.processTier3Indicators(reply, false);
  assert.deepEqual(plain(d.openInterestRaw), [{ time: 1000, value: 4 }, { time: 2000, value: 5 }]);
  assert.deepEqual(plain(d.oiAggregatedRaw), [{ time: 1000, value: 9, missing: [] }]);
  assert.equal(d.fearGreedRaw.length, 1);
  // An older page merges into what is stored.
  intake.processTier1Indicators({ indicators: { openInterest: [{ time: 500, value: 1 }, { time: 1000, value: 7 }] } }, true);
  assert.deepEqual(plain(d.openInterestRaw), [{ time: 500, value: 1 }, { time: 1000, value: 7 }, { time: 2000, value: 5 }]);
  // A reply without long/short empties it when replacing, keeps it when appending.
  intake.processTier2Indicators({ indicators: {} }, true, null);
  assert.equal(d.longShortRaw.length, 1);
  intake.processTier2Indicators({ indicators: {} }, false, null);
  assert.equal(d.longShortRaw.length, 0);
  // No indicators at all: nothing is touched.
  intake.processTier2Indicators({}, false, null);
  assert.equal(d.liquidationsShortRaw.length, 1);
});

test('a funding page appended for 1 to 10 March replaces that window and keeps the rest', () => {
  const { intake, state } = setup();
  const d = state.derivatives;
  const march = (day) => Date.UTC(2024, 2, day) / 1000;
  d.fundingRateRaw = Array.from({ length: 20 }, (_, i) => ({ time: march(1) + (i - 5) * DAY, value: 1 }));
  const fresh = [{ time: march(3), value: 2 }, { time: march(8), value: 2 }];
  intake.processTier2Indicators({ indicators: { fundingRate: fresh } }, true,
    { from: '2024-03-01T00:00:00Z', to: '2024-03-10T00:00:00Z' });
  const inside = d.fundingRateRaw.filter((p) => p.time >= march(1) && p.time <= march(10));
  assert.deepEqual(plain(inside.map((p) => p.value)), [2, 2]);
  assert.equal(d.fundingRateRaw.filter((p) => p.time < march(1)).length, 5);
  assert.equal(d.fundingRateRaw.filter((p) => p.time > march(10)).length, 5);
});

test('ETF rows land on the same time whether the batch or the loader brought them', async () => {
  const { w, intake, state } = setup();
  const rows = [{ time: '2024-03-04T00:00:00Z', value: 5 }, { date: '2024-03-05', total: -3 }];
  intake.processTier2Indicators({ indicators: { etf: rows } }, false, null);
  const fromBatch = plain(state.derivatives.etfNetInflowRaw);
  const fromLoader = plain(w.KSV_marketData.etfRowsToPoints(rows));
  assert.deepEqual(fromBatch, fromLoader);
  assert.deepEqual(fromBatch.map((p) => new Date(p.time * 1000).toISOString()),
    ['2024-03-04T17:00:00.000Z', '2024-03-05T17:00:00.000Z']);
});

test('series points: bad rows dropped, sorted, duplicates kept for the merges', () => {
  const { intake } = setup();
  const out = intake.normalizeSeriesArrayToPoints([
    { time: 3, value: '1' }, { time: '2024-01-01T00:00:00Z', value: 2 }, { time: 3, value: 9 }, { time: 1, value: 'n/a' }, null,
  ]);
  assert.deepEqual(plain(out), [{ time: 3, value: 1 }, { time: 3, value: 9 }, { time: 1704067200, value: 2 }]);
  assert.equal(intake.normalizeSeriesArrayToPoints('x').length, 0);
});
