import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageModules, plain, fakeTimers, makeFakeFetch, makeCandles, flush, HOUR } from '../fixtures/indicator-data.mjs';
import { fakeActions } from './helpers/fake-actions.mjs';

function setup(route, globals = {}) {
  const timers = fakeTimers();
  const service = makeFakeFetch(route);
  const w = loadPageModules([
    'js/core/open-interest-aggregated.js', 'js/utils/api.js', 'js/data/market-data.js',
  ], { setInterval: timers.setInterval, Date: timers.dateClass(), location: new URL('http://app.localhost/'), fetch: service.fetch, ...globals });
  const warnings = [];
  w.console = { ...console, warn: (...a) => warnings.push(a.map(String).join(' ')) };
  return { w, md: w.KSV_marketData, service, timers, warnings };
}

const reply = (indicators, extra = {}) => () => ({ body: { indicators, ...extra } });

test('loaders take the first finite value of their field names, any time form, later row wins', async () => {
  const rows = [
    ['loadOpenInterest', 'openInterest', [{ timestamp: 1700000000000, oi: '10', value: 99 }, { t: 1700000000, open_interest: 'x', value: 11 }], [[1700000000, 11]]],
    ['loadFundingRate', 'funding', [{ time: '2024-01-01T00:00:00Z', rate: '0.0001', globalFundingRate: null }], [[1704067200, 0.0001]]],
    ['loadFundingRateExchange', 'fundingExchange', [{ date: 1704067200, fundingRate: -0.2 }], [[1704067200, -0.2]]],
    ['loadLongShortRatio', 'longShort', [{ datetime: '2024-01-01T00:00:00Z', ratio: '1.5' }, { time: 5, value: 'n/a' }], [[1704067200, 1.5]]],
    ['loadVdd', 'vdd', [{ time: 20, vddMultiple: 2, vdd: 3 }, { time: 10, vdd: 1 }], [[10, 1], [20, 2]]],
    ['loadM2', 'm2', [{ time: 1, m2Supply: '$21,000' }], [[1, 21000]]],
    ['loadDxy', 'dxy', [{ time: 1, close: 103.5 }], [[1, 103.5]]],
  ];
  for (const [loader, list, input, expected] of rows) {
    const { md, service } = setup(reply({ [list]: input }));
    const out = await md[loader]({ interval: '4h', days: 30.4 });
    assert.deepEqual(plain(out.map((p) => [p.time, p.value])), expected, loader);
    const url = service.calls[0];
    assert.equal(url.pathname, '/api/market/graphtide-candles');
    assert.equal(url.searchParams.get('timeframe'), '4h');
    assert.equal(url.searchParams.get('days'), '30');
    assert.equal(url.searchParams.get('limit'), '1500');
  }
});

test('a loader throws on its own server error key; the unchecked ones do not', async () => {
  const errs = { indicatorErrors: { fundingExchange: 'upstream 502', openInterestAggregated: 'down' } };
  let r = setup(reply({}, errs));
  await assert.rejects(r.md.loadFundingRateExchange({}), /^Error: fundingExchange query failed: upstream 502$/);
  await assert.rejects(r.md.loadOiAggregated({}), /^Error: openInterestAggregated query failed: down$/);
  r = setup(reply({}, { indicatorErrors: { options_open_interest: 'x', liquidations: 'y', dominance: 'z' } }));
  assert.equal((await r.md.loadOptionsOpenInterest({})).length, 0);
  assert.deepEqual(plain(await r.md.loadLiquidations({})), { shortRaw: [], longRaw: [] });
  r = setup(() => ({ body: { maps: { trends: [{ time: 1, interest: 40 }] } } }));
  assert.deepEqual(plain(await r.md.loadTrends({})), [{ time: 1, value: 40 }]);
});

test('fear and greed is clamped to 0..100 and snapped to its bucket, never coarser than a day', async () => {
  const rows = [{ timestamp: 1704099600, value: 130 }, { time: 1704186000, value: -4 }]; // 09:00 on 1 and 2 Jan 2024
  const rowsOn = (tf) => setup(reply({ fearGreed: rows })).md.loadFearGreed({ interval: tf });
  assert.deepEqual(plain(await rowsOn('4h')), [{ time: 1704096000, value: 100 }, { time: 1704182400, value: 0 }]);
  // A weekly epoch bucket would move Monday 1 Jan to Thursday 28 Dec.
  assert.deepEqual(plain((await rowsOn('1w')).map((p) => p.time)), [1704067200, 1704153600]);
});

test('liquidations from lists or from time maps', async () => {
  let r = setup(reply({ liquidations: { shortRaw: [{ time: 2, value: '5' }, { time: 1, value: 1 }], longRaw: [{ date: 1, value: 3 }] } }));
  assert.deepEqual(plain(await r.md.loadLiquidations({})), { shortRaw: [{ time: 1, value: 1 }, { time: 2, value: 5 }], longRaw: [{ time: 1, value: 3 }] });
  r = setup(() => ({ body: { maps: { liquidations: { short: { 1700000000: 4 }, long: { 1700000000000: '6' } } } } }));
  assert.deepEqual(plain(await r.md.loadLiquidations({})), { shortRaw: [{ time: 1700000000, value: 4 }], longRaw: [{ time: 1700000000, value: 6 }] });
});

test('dominance gives its five metric lists', async () => {
  const { md } = setup(reply({ dominance: [{ time: 1, value: 52 }], dominanceEthereum: [{ time: 1, dominanceEthereum: 17 }] }));
  const out = await md.loadDominance({});
  assert.deepEqual(Object.keys(out), ['btc', 'altcoins', 'altcoinsIncludingStablecoins', 'stablecoins', 'ethereum']);
  assert.deepEqual(plain(out.ethereum), [{ time: 1, value: 17 }]);
});

test('latest values and latest liquidations', async () => {
  const { md, service } = setup((url) => {
    if (url.pathname.endsWith('graphtide-indicators-latest')) {
      return { body: { updatedAt: 5, indicators: { openInterest: { time: 1700000000, open_interest: '80000' }, funding: { time: 'x' } } } };
    }
    return { body: { indicators: { liquidations: { shortRaw: [], longRaw: [] } } } };
  });
  assert.deepEqual(plain(await md.loadLatestIndicators([])), { updatedAt: null, indicators: {}, source: {} });
  assert.deepEqual(plain(await md.loadLatestIndicators()), {
    updatedAt: 5, indicators: { openInterest: { time: 1700000000, value: 80000 }, funding: null }, source: {},
  });
  assert.equal(service.calls[0].searchParams.get('indicators'), 'openInterest,funding');
  assert.deepEqual(plain(await md.loadLatestLiquidations([{ time: 1 }])), { shortRaw: [], longRaw: [] });
  await md.loadLatestLiquidations([{ time: 1704067200 }, { time: 1704081600 }, { time: 1704096000 }]);
  const q = service.calls.at(-1).searchParams;
  assert.deepEqual([q.get('days'), q.get('limit'), q.get('from')], ['1', '2', '2024-01-01T04:00:00Z']);
});

// The poller against a minimal page.
function pollerPage(route, over = {}) {
  const page = setup(route, { document: { hidden: false } });
  const state = {
    indicators: { openInterest: true, fundingRate: false, liquidations: false, ...over.indicators },
    market: { candles: makeCandles(10, 4 * HOUR, { start: 1704067200 }), loadToken: 3, ...over.market },
    derivatives: { openInterestRaw: [{ time: 1704096000, sourceTime: 1704097000, value: 1 }], fundingRateRaw: [], liquidationsShortRaw: [], liquidationsLongRaw: [] },
    live: { enabled: true, ...over.live },
    replay: { active: false, ...over.replay },
  };
  const realigned = [];
  page.w.KSV_actions = fakeActions({
    getState: () => state, getCurrentSymbol: () => 'BTCUSDT', timeframeSelect: { value: '4h' },
    applyAlignedDerivativesFromCurrentCandles: (o) => realigned.push(o),
    scheduleDerivativeOverlaysRedraw() {},
  });
  return { ...page, state, realigned };
}

const latestOi = (time, value) => (url) => (url.pathname.endsWith('graphtide-indicators-latest')
  ? { body: { indicators: { openInterest: { time, openInterest: value } } } }
  : { body: { indicators: { liquidations: { shortRaw: [], longRaw: [] } } } });

test('the poller skips while it should stand still', async () => {
  const rows = [
    ['page hidden', { document: { hidden: true } }],
    ['live feed off', { live: { enabled: false } }],
    ['recovery in flight', { market: { recoveryInFlight: true } }],
    ['replay active', { replay: { active: true } }],
    ['nothing wanted', { indicators: { openInterest: false } }],
    ['no candles', { market: { candles: [] } }],
  ];
  for (const [name, over] of rows) {
    const p = pollerPage(latestOi(1704100000, 2), over);
    if (over.document) p.w.document = over.document;
    p.timers.advance(60000);
    await flush();
    assert.equal(p.service.calls.length, 0, name);
  }
});

test('the poller folds the latest value into its bucket and realigns once', async () => {
  const p = pollerPage(latestOi(1704100000, 2));
  const list = p.state.derivatives.openInterestRaw;
  p.timers.advance(60000);
  await flush(); await flush();
  assert.notEqual(p.state.derivatives.openInterestRaw, list, 'a changed list is a new list');
  assert.deepEqual(plain(p.state.derivatives.openInterestRaw), [{ time: 1704096000, sourceTime: 1704100000, value: 2 }]);
  assert.equal(p.realigned.length, 1);
  assert.equal(p.realigned[0].force, true);
});

test('the poller keeps a newer sample and ignores an unchanged one', async () => {
  for (const [name, time, value] of [['older sample', 1704096500, 9], ['same sample', 1704097000, 1]]) {
    const p = pollerPage(latestOi(time, value));
    const before = p.state.derivatives.openInterestRaw;
    p.timers.advance(60000);
    await flush(); await flush();
    assert.deepEqual(plain(p.state.derivatives.openInterestRaw), [{ time: 1704096000, sourceTime: 1704097000, value: 1 }], name);
    assert.equal(p.realigned.length, 0, name);
    assert.equal(p.state.derivatives.openInterestRaw, before, `${name}: the list is kept`);
  }
});

test('a poll result for a market the user left is dropped; failures warn and the next tick retries', async () => {
  let answer;
  const p = pollerPage(() => answer());
  answer = () => { p.state.market.loadToken += 1; return latestOi(1704100000, 2)(new URL('http://x/graphtide-indicators-latest')); };
  p.timers.advance(60000);
  await flush(); await flush();
  assert.equal(p.realigned.length, 0);
  answer = () => ({ status: 500, body: 'down' });
  p.timers.advance(60000);
  await flush(); await flush();
  assert.ok(p.warnings.some((w) => w.startsWith('[latest-live-indicators] failed')));
  assert.equal(p.service.calls.length, 2);
});
