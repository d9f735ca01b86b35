import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  loadPageModules, plain, fakeTimers, makeCandles, makeFakeFetch, makeIndicatorReply, deferred, flush, HOUR,
} from '../fixtures/indicator-data.mjs';

// A page with the data modules, a scripted market service and a controller
// stand-in that records alignments and toasts.
function setup({ indicators = { openInterest: true }, route, symbol = 'BTCUSDT', tf = '4h', candles } = {}) {
  const timers = fakeTimers();
  const service = makeFakeFetch(route || (() => ({ body: makeIndicatorReply(0, 0) })));
  const w = loadPageModules([
    'js/core/engine-context.js', 'js/core/series-alignment.js', 'js/core/open-interest-aggregated.js', 'js/utils/api.js',
    'js/data/candle-history.js', 'js/data/market-data.js', 'js/data/indicator-intake.js', 'js/data/derivatives-refresh.js', 'js/core/panel-registry.js',
  ], {
    setInterval: timers.setInterval, setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout,
    location: new URL('http://app.localhost/'), fetch: service.fetch, AbortController, Headers,
  });
  const logs = [];
  w.console = { ...console, error: (...a) => logs.push(a.map(String).join(' ')), warn: (...a) => logs.push(a.map(String).join(' ')) };
  const state = {
    indicators: { ...indicators },
    indicatorParams: { fundingRateExchange: { exchange: 'BinanceUSDT' }, oiAggregated: { unit: 'btc', contracts: ['BinanceUSDT'] } },
    market: { candles: candles || makeCandles(300, 4 * HOUR, { start: 1704067200 }), loadToken: 1 },
    derivatives: { lastQuery: { interval: null, days: null }, loading: false, pendingRefresh: false, pendingRefreshCandles: null, requestToken: 0 },
    live: { enabled: true }, replay: { active: false },
  };
  const toasts = [];
  const aligned = [];
  const ctx = {
    state, getCurrentSymbol: () => symbol, getTimeframe: () => tf, getExchange: () => 'binance',
    showToast: (m, ms) => toasts.push([m, ms]),
    applyAlignedDerivativesFromCurrentCandles: (o) => aligned.push(o),
    setLoadingIndicator() {},
  };
  ctx.intake = w.KSV_indicatorIntake.createIndicatorIntake(ctx);
  const refresh = w.KSV_derivativesRefresh.createDerivativesRefresh(ctx);
  return { w, state, refresh, service, toasts, aligned, logs, timers };
}

const isBatch = (url) => url.pathname.endsWith('/graphtide-candles') && url.searchParams.get('indicators').includes(',takerflow,');
const replyFor = (url) => {
  const from = Date.parse(url.searchParams.get('from') || '2024-01-01T00:00:00Z') / 1000;
  const to = Date.parse(url.searchParams.get('to') || '2024-02-01T00:00:00Z') / 1000;
  return { body: makeIndicatorReply(from, to) };
};

test('single flight: requests during a load pend once, the last candles win, one replay', async () => {
  const gates = [deferred(), deferred()];
  let n = 0;
  const { refresh, service, state } = setup({
    route: async (url) => { await gates[n++].promise; return replyFor(url); },
  });
  const first = refresh.refreshDerivativesData({ force: true });
  await flush();
  const a = makeCandles(50, 4 * HOUR, { start: 1704067200 });
  const b = makeCandles(60, 4 * HOUR, { start: 1704067200 + 3600 });
  await refresh.refreshDerivativesData({ force: true, candles: a });
  await refresh.refreshDerivativesData({ force: true, candles: b });
  assert.equal(state.derivatives.pendingRefresh, true);
  assert.equal(state.derivatives.pendingRefreshCandles, b);
  gates[0].resolve();
  await first;
  await flush();
  assert.equal(service.calls.length, 2, 'one replay');
  const second = service.calls[1];
  assert.equal(second.searchParams.get('from'), new Date(b[0].time * 1000).toISOString());
  gates[1].resolve();
  await flush(); await flush();
  assert.equal(state.derivatives.loading, false);
  assert.equal(state.derivatives.pendingRefresh, false);
  assert.equal(service.calls.length, 2);
});

test('the batched query: parameters, limit and lastQuery of what arrived', async () => {
  const { refresh, service, state, aligned } = setup({
    indicators: { openInterest: true, fundingRate: true },
    route: (url) => {
      const r = replyFor(url);
      r.body.indicatorErrors = { funding: 'upstream timeout' };
      delete r.body.indicators.fundingRate;
      return r;
    },
  });
  await refresh.refreshDerivativesData({ force: true });
  const url = service.calls[0];
  assert.deepEqual([...url.searchParams.keys()], ['timeframe', 'days', 'limit', 'indicators', 'from', 'to']);
  assert.equal(url.searchParams.get('timeframe'), '4h');
  assert.equal(url.searchParams.get('days'), '120');
  assert.equal(url.searchParams.get('limit'), '300');
  assert.ok(state.derivatives.openInterestRaw.length > 0);
  assert.equal(aligned.length, 1);
  const q = state.derivatives.lastQuery;
  assert.equal(q.indicators.includes('openInterest'), true);
  assert.equal(q.indicators.includes('fundingRate'), false, 'a failed series is not recorded as covered');
  assert.equal(q.timestamp, undefined);
  // So the next, unforced refresh asks again instead of only realigning.
  await refresh.refreshDerivativesData({});
  assert.equal(service.calls.length, 2);
});

test('the 2 s short-circuit: unforced refreshes only realign, forced ones always load', async () => {
  const { refresh, service, state, aligned } = setup({ route: replyFor });
  const names = ['openInterest', 'fundingRate', 'longShort', 'liquidations', 'etf', 'fearGreed', 'mvrv', 'nupl',
    'dominance', 'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy', 'takerflow', 'trends'];
  state.derivatives.lastQuery = { interval: '4h', days: 50, indicators: names, timestamp: Date.now() };
  await refresh.refreshDerivativesData({});
  assert.equal(service.calls.length, 0);
  assert.equal(aligned.length, 1);
  state.derivatives.lastQuery.timestamp = Date.now() - 5000;
  await refresh.refreshDerivativesData({});
  assert.equal(service.calls.length, 1, 'stale and too few days: loads');
  await refresh.refreshDerivativesData({ force: true });
  await refresh.refreshDerivativesData({ force: true });
  assert.equal(service.calls.length, 3);
});

test('a failing batch falls through to per-series loads with the exact toasts, never repeating the batch', async () => {
  const { refresh, service, toasts, state, logs } = setup({
    indicators: { openInterest: true, fundingRate: true, fearGreed: true, mvrv: true },
    route: (url) => {
      if (isBatch(url)) return { status: 502, body: 'bad gateway' };
      const name = url.searchParams.get('indicators');
      if (name === 'funding') return { status: 500, body: '' };
      if (name === 'fearGreed') return new TypeError('Failed to fetch');
      if (name === 'mvrv') return { status: 503, body: '' };
      return replyFor(url);
    },
  });
  await refresh.refreshDerivativesData({ force: true });
  const sent = service.calls.map((u) => u.searchParams.get('indicators'));
  assert.equal(sent.filter((s) => s.includes('takerflow')).length, 1, 'the batch once');
  assert.deepEqual(sent.slice(1).sort(), ['fearGreed', 'funding', 'mvrv', 'openInterest']);
  assert.ok(logs.some((l) => l.startsWith('[refreshDerivativesData] Aggregated refresh failed:')));
  assert.deepEqual(toasts.map((t) => t[1]), [4200, 5600, 4200]);
  assert.equal(toasts[0][0], 'Funding Rate: failed to load. Please try again.');
  assert.match(toasts[1][0], /^Fear & Greed: .*cross-origin/);
  assert.equal(toasts[2][0], 'Some indicators failed to load. Please try again.');
  assert.ok(state.derivatives.openInterestRaw.length > 0, 'the series that loaded still shows');
  assert.deepEqual(plain(state.derivatives.lastQuery.indicators), ['openInterest']);
  assert.equal(state.derivatives.loading, false);
});

test('a 401 from a per-series load shows the key notice', async () => {
  const { refresh, toasts } = setup({
    indicators: { optionsOpenInterest: true },
    route: () => ({ status: 401, body: '' }),
  });
  await refresh.refreshDerivativesData({ force: true });
  assert.deepEqual(toasts.map((t) => t[0]), [
    'API key required for derivatives. The terminal no longer stores it in the browser.',
    'Options Open Interest: failed to load. Please try again.',
  ]);
});

test('with the options open interest panel on every refresh takes the per-series path', async () => {
  const { refresh, service, state } = setup({ indicators: { optionsOpenInterest: true, openInterest: true }, route: replyFor });
  await refresh.refreshDerivativesData({});
  const sent = service.calls.map((u) => u.searchParams.get('indicators')).sort();
  assert.deepEqual(sent, ['openInterest', 'options_open_interest']);
  assert.equal(state.derivatives.loading, false);
});

test('regression: changing the aggregated OI sources during a refresh no longer locks the gate', async () => {
  const gate = deferred();
  let n = 0;
  const { refresh, service, state } = setup({
    indicators: { oiAggregated: true },
    route: async (url) => { if (n++ === 0) await gate.promise; return replyFor(url); },
  });
  const running = refresh.refreshDerivativesData({ force: true });
  await flush();
  // What the sources menu does on a change.
  state.derivatives.oiAggregatedRaw = [];
  state.derivatives.lastQuery = null;
  state.derivatives.requestToken += 1;
  await refresh.refreshDerivativesData({ force: true });
  assert.equal(state.derivatives.pendingRefresh, true);
  gate.resolve();
  await running;
  await flush(); await flush();
  assert.equal(service.calls.length, 2, 'the pending refresh ran');
  assert.equal(state.derivatives.loading, false);
  await refresh.refreshDerivativesData({ force: true });
  assert.equal(service.calls.length, 3, 'later refreshes load instead of pending');
});

test('a superseded result is dropped and leaves the raw lists alone', async () => {
  const gate = deferred();
  const { refresh, state } = setup({ route: async (url) => { await gate.promise; return replyFor(url); } });
  state.derivatives.openInterestRaw = [{ time: 1, value: 1 }];
  const running = refresh.refreshDerivativesData({ force: true });
  await flush();
  state.market.loadToken += 1; // the user switched market meanwhile
  gate.resolve();
  await running;
  assert.deepEqual(plain(state.derivatives.openInterestRaw), [{ time: 1, value: 1 }]);
  assert.equal(state.derivatives.loading, false);
});

test('recovery: a refresh already running and missing lists are errors', async () => {
  const gate = deferred();
  const { refresh } = setup({ route: async (url) => { await gate.promise; return replyFor(url); } });
  const running = refresh.refreshDerivativesData({ force: true });
  await flush();
  await assert.rejects(refresh.refreshDerivativesData({ force: true, recovery: true }), /Derivatives refresh already running/);
  gate.resolve();
  await running;
});

test('coverage: covered candles only realign, uncovered ones load with the days they need', async () => {
  const { refresh, service, state, aligned } = setup({ route: replyFor });
  await refresh.ensureDerivativesCoverageForCandles({});
  assert.equal(service.calls.length, 1);
  const q = state.derivatives.lastQuery;
  assert.ok(q.from && q.to);
  await refresh.ensureDerivativesCoverageForCandles({});
  assert.equal(service.calls.length, 1, 'covered: no request');
  assert.equal(aligned.at(-1).candles, state.market.candles);
});

test('the refresh after a close waits 8 s and runs at most once per 15 minutes', async () => {
  const { refresh, service, timers, state } = setup({ route: replyFor });
  refresh.scheduleLiveDerivativeRefresh({ reason: 'candle-finalized' });
  refresh.scheduleLiveDerivativeRefresh({ reason: 'candle-finalized' });
  timers.advance(7999);
  assert.equal(service.calls.length, 0);
  timers.advance(1);
  await flush(); await flush();
  assert.equal(service.calls.length, 1);
  refresh.scheduleLiveDerivativeRefresh({});
  timers.advance(10000);
  assert.equal(service.calls.length, 1, 'within 15 minutes');
  state.live.enabled = false;
  timers.advance(900000);
  refresh.scheduleLiveDerivativeRefresh({});
  timers.advance(10000);
  assert.equal(service.calls.length, 1, 'live feed off');
});

test('a refresh keeps the polled points of the forming candle it did not ask for, and its own points win', async () => {
  const paths = [
    ['batched', { liquidations: true, openInterest: true, fundingRate: true }, 1],
    ['per series', { liquidations: true, openInterest: true, fundingRate: true, optionsOpenInterest: true }, 4],
  ];
  for (const [path, indicators, requests] of paths) {
    const { refresh, service, state } = setup({ indicators, route: replyFor });
    const last = state.market.candles.at(-1).time;
    const forming = last + 4 * HOUR;
    const d = state.derivatives;
    // What the latest-value poll had folded in: a stale figure for the last stored candle and the forming candle's.
    d.liquidationsShortRaw = [{ time: last, value: 1 }, { time: forming, value: 7.5e6 }];
    d.liquidationsLongRaw = [{ time: forming, value: 2.5e6 }];
    d.openInterestRaw = [{ time: forming, sourceTime: forming + 60, value: 91000 }];
    d.fundingRateRaw = [{ time: forming, sourceTime: forming + 60, value: 0.0123 }];
    await refresh.refreshDerivativesData({ force: true });
    assert.equal(service.calls.length, requests, path);
    assert.equal(service.calls[0].searchParams.get('to'), new Date(last * 1000).toISOString(), `${path}: asks up to the last stored candle`);
    const at = (list, t) => list.filter((p) => p.time === t);
    assert.deepEqual(plain(at(d.liquidationsShortRaw, forming)), [{ time: forming, value: 7.5e6 }], `${path}: short side`);
    assert.deepEqual(plain(at(d.liquidationsLongRaw, forming)), [{ time: forming, value: 2.5e6 }], `${path}: long side`);
    assert.equal(at(d.openInterestRaw, forming)[0]?.value, 91000, `${path}: open interest`);
    assert.equal(at(d.fundingRateRaw, forming)[0]?.value, 0.0123, `${path}: funding`);
    assert.equal(at(d.liquidationsShortRaw, last).length, 1, `${path}: one point per time`);
    assert.notEqual(at(d.liquidationsShortRaw, last)[0].value, 1, `${path}: the refreshed figure replaces the stored one`);
    assert.ok(d.liquidationsShortRaw.length > 100, `${path}: the refreshed history is there`);
    const times = d.liquidationsShortRaw.map((p) => p.time);
    assert.ok(times.every((t, i) => i === 0 || t > times[i - 1]), `${path}: ascending`);
  }
});
