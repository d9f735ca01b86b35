import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/engine-context.js', 'js/core/bootstrap-flow.js', 'js/core/reload-transition-manager.js', 'js/core/data-recovery.js'],
  { globals: { requestAnimationFrame: (fn) => setTimeout(fn, 0) } });

const c = (time) => ({ time, open: 1, high: 1, low: 1, close: 1, volume: 1 });

function pipeline({ pages, state: extra = {}, ctx: overrides = {} }) {
  const state = {
    market: { candles: [], liveCandles: [], loadToken: 0, cacheWarm: false },
    live: { enabled: true, currentCandle: null },
    history: { hasMore: false },
    indicators: {},
    ...extra,
  };
  const log = [];
  const queue = pages.slice();
  const ctx = {
    state,
    fetchCandlesPage: async (args) => { log.push(['fetch', plain(args)]); const next = queue.shift(); return typeof next === 'function' ? next() : next; },
    setLiveCandles: (list) => { state.market.liveCandles = list; state.market.candles = list; log.push(['install', list.map((k) => k.time)]); },
    rebuildDerivedSeries: (o) => log.push(['rebuild', plain(o)]),
    ensureDerivativesCoverageForCandles: async () => log.push(['coverage']),
    connectLive: () => log.push(['connect']),
    disconnectLive: () => log.push(['disconnect']),
    markInitialLoadComplete: () => log.push(['complete']),
    beginReloadTransition: () => log.push(['begin']),
    endReloadTransition: () => log.push(['end']),
    revalidateWarmCache: () => log.push(['revalidate']),
    applyInitialViewport: () => log.push(['frame']),
    ...overrides,
  };
  return { state, log, load: w.KSV_bootstrapFlow.createLoadAndRender(ctx) };
}

test('a superseded 4h load never installs its candles, yet ends the overlay and the transition', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const p = pipeline({ pages: [() => held.then(() => [c(1), c(2)]), [c(10), c(20)]] });
  const first = p.load({ preserveViewport: false, skipNetworkIfWarmCache: false });
  const second = p.load({ preserveViewport: false, skipNetworkIfWarmCache: false });
  await second;
  release();
  await first;
  assert.deepEqual(plain(p.state.market.candles.map((k) => k.time)), [10, 20]);
  assert.deepEqual(p.log.filter((e) => e[0] === 'install'), [['install', [10, 20]]]);
  assert.equal(p.log.filter((e) => e[0] === 'complete').length, 2);
  assert.equal(p.log.filter((e) => e[0] === 'end').length, 2);
  assert.equal(p.state.market.loadToken, 2);
});

test('a load superseded while a newer one still runs leaves the overlay and the transition to that one', async () => {
  let releaseFirst;
  let releaseSecond;
  const p = pipeline({ pages: [
    () => new Promise((r) => { releaseFirst = () => r([c(1), c(2)]); }),
    () => new Promise((r) => { releaseSecond = () => r([c(10), c(20)]); }),
  ] });
  const first = p.load({ preserveViewport: false, skipNetworkIfWarmCache: false });
  const second = p.load({ preserveViewport: false, skipNetworkIfWarmCache: false });
  releaseFirst();
  await first;
  assert.deepEqual(p.log.filter((e) => e[0] === 'complete' || e[0] === 'end'), [], 'the chart has no candles yet: the overlay stays');
  releaseSecond();
  await second;
  assert.deepEqual(p.log.filter((e) => ['install', 'complete', 'end'].includes(e[0])), [['install', [10, 20]], ['complete'], ['end']]);
});

test('a visible load that stops without reopening the stream it closed ends that stream: the status reads it lost', async () => {
  const rows = [
    ['an empty page', [[]]],
    ['a failed step', [() => { throw new Error('down'); }]],
  ];
  for (const [name, pages] of rows) {
    const calls = [];
    const p = pipeline({ pages, ctx: {
      disconnectLive: (o) => calls.push(['disconnect', plain(o) || null]),
      connectLive: () => calls.push(['connect']),
      refreshStatus: () => calls.push(['status']),
    } });
    mock.method(console, 'warn', () => {});
    await p.load({ skipNetworkIfWarmCache: false });
    const seen = calls.filter((e, i) => e[0] !== 'status' || (calls[i - 1] || [])[0] !== 'status');
    assert.deepEqual(seen.filter((e) => e[0] === 'disconnect'), [['disconnect', { replacing: true }], ['disconnect', null]], name);
    assert.deepEqual(seen.slice(-2), [['disconnect', null], ['status']], `${name}: closed for good, then the status drawn`);
    assert.ok(!calls.some((e) => e[0] === 'connect'), name);
  }
  // Reopened, or superseded by a newer load (which replaces the stream itself): nothing more.
  const calls = [];
  const ok = pipeline({ pages: [[c(1)]], ctx: { disconnectLive: (o) => calls.push(plain(o) || null) } });
  await ok.load({ skipNetworkIfWarmCache: false });
  assert.deepEqual(calls, [{ replacing: true }]);
});

test('network path: candles installed, series rebuilt, viewport framed, live reopened', async () => {
  const p = pipeline({ pages: [[c(1), c(2)]] });
  await p.load({ preserveViewport: false, skipNetworkIfWarmCache: false });
  assert.deepEqual(p.log.map((e) => e[0]), ['begin', 'disconnect', 'fetch', 'coverage', 'install', 'rebuild', 'frame', 'connect', 'complete', 'end']);
  assert.equal(p.state.market.cacheWarm, true);
  assert.equal(p.state.market.cacheHydrated, false);
  assert.equal(p.state.history.hasMore, true);
});

test('a load draws the order-flow slots with the candles, not a frame later', async () => {
  const p = pipeline({ pages: [[c(1), c(2)]] });
  w.KSV_orderFlow = {
    renderActive: () => p.log.push(['order flow', p.state.market.candles.map((k) => k.time)]),
    scheduleRecompute: () => p.log.push(['order flow later']),
  };
  try {
    await p.load({ preserveViewport: false, skipNetworkIfWarmCache: false });
  } finally {
    delete w.KSV_orderFlow;
  }
  const seen = p.log.map((e) => e[0]);
  assert.deepEqual(seen.slice(seen.indexOf('rebuild'), seen.indexOf('frame') + 1), ['rebuild', 'order flow', 'frame']);
  assert.deepEqual(plain(p.log.find((e) => e[0] === 'order flow')[1]), [1, 2]);
});

test('an empty visible page empties the chart; an empty resume page fails the recovery', async () => {
  const visible = pipeline({ pages: [[]], state: { market: { candles: [c(1)], liveCandles: [c(1)], loadToken: 0 } } });
  await visible.load({ skipNetworkIfWarmCache: false });
  assert.deepEqual(plain(visible.state.market.candles), []);

  const resume = pipeline({ pages: [[]], state: { market: { candles: [c(1)], liveCandles: [c(1)], loadToken: 0 } } });
  await assert.rejects(resume.load({ silent: true, resume: true, skipNetworkIfWarmCache: false }), /No confirmed candles returned during recovery/);
  assert.deepEqual(plain(resume.state.market.candles.map((k) => k.time)), [1], 'the shown candles stay');
  assert.ok(resume.log.some((e) => e[0] === 'connect'), 'the stream is reopened after a resume, also when it failed');
});

test('a resume merges the page into the shown candles, the loaded candle winning', async () => {
  const shownList = [c(1), c(2), { ...c(3), close: 5 }];
  const p = pipeline({ pages: [[{ ...c(3), close: 9 }, c(4)]], state: { market: { candles: shownList, liveCandles: shownList, loadToken: 0 } } });
  await p.load({ silent: true, resume: true, resumeFromTimeSec: 3, resumeToTimeSec: 4, skipNetworkIfWarmCache: false });
  assert.deepEqual(plain(p.state.market.candles.map((k) => [k.time, k.close])), [[1, 1], [2, 1], [3, 9], [4, 1]]);
  const fetch = p.log.find((e) => e[0] === 'fetch')[1];
  assert.deepEqual(fetch, { silent: true, recovery: true, resumeFromTimeSec: 3, resumeToTimeSec: 4 });
  const rebuild = p.log.find((e) => e[0] === 'rebuild')[1];
  assert.deepEqual(rebuild.incrementalCandles.map((k) => k.time), [3, 4]);
  assert.ok(!p.log.some((e) => e[0] === 'complete' || e[0] === 'begin'), 'silent: no overlay, no transition');
});

test('a resume that lands while a replay runs joins the live history and draws nothing over the replay', async () => {
  const liveList = [c(1), c(2), c(3)];
  const revealed = [c(1)];
  const p = pipeline({
    pages: [() => { p.state.replay.active = true; return [{ ...c(3), close: 9 }, c(4)]; }],
    state: { market: { candles: liveList, liveCandles: liveList, loadToken: 0 }, replay: { active: false } },
    ctx: {
      setLiveCandles: (list) => {
        p.state.market.liveCandles = list;
        if (!p.state.replay.active) p.state.market.candles = list;
      },
    },
  });
  // The replay starts while the page is on its way, and shows its first candle.
  p.state.market.candles = revealed;
  await p.load({ silent: true, resume: true, resumeFromTimeSec: 3, resumeToTimeSec: 4, skipNetworkIfWarmCache: false });
  assert.deepEqual(plain(p.state.market.liveCandles.map((k) => [k.time, k.close])), [[1, 1], [2, 1], [3, 9], [4, 1]]);
  assert.equal(p.state.market.candles, revealed, 'the replay still shows its revealed candles');
  assert.ok(!p.log.some((e) => e[0] === 'rebuild'), 'no series is rebuilt over the replay');
  assert.ok(p.log.some((e) => e[0] === 'connect'), 'the stream is reopened');
});

test('a resume puts the trader\'s view back after each time-scale pass; a visible load keeps the padding\'s framing', async () => {
  const rows = [
    // name, load options, main range after, ranges the followers were given by the pipeline
    ['resume', { silent: true, resume: true, skipNetworkIfWarmCache: false }, { from: 10, to: 40 }, [{ from: 10, to: 40 }, { from: 10, to: 40 }]],
    ['visible load', { preserveViewport: false, skipNetworkIfWarmCache: false }, { from: 50, to: 114 }, []],
  ];
  for (const [name, options, range, followers] of rows) {
    let main = { from: 10, to: 40 };
    const synced = [];
    const shown = [c(1), c(2)];
    const p = pipeline({ pages: [[c(2), c(3)]], state: { market: { candles: shown, liveCandles: shown, loadToken: 0 }, layout: {} }, ctx: {
      // The options' right padding scrolls to the live edge, as the library does.
      applyTimeScaleOptions: () => { main = { from: 50, to: 114 }; },
      getMainVisibleLogicalRange: () => main,
      getMainTimeScale: () => ({ setVisibleLogicalRange: (r) => { main = plain(r); } }),
      syncFollowersToMainRange: (r) => synced.push(plain(r)),
    } });
    await p.load(options);
    assert.deepEqual(main, range, name);
    assert.deepEqual(synced, followers, name);
  }
});

test('the warm path shows the cache at once and revalidates it', async () => {
  const p = pipeline({ pages: [], state: { market: { candles: [c(1)], liveCandles: [c(1)], loadToken: 0, cacheWarm: true } } });
  await p.load({ skipNetworkIfWarmCache: true });
  assert.deepEqual(p.log.map((e) => e[0]), ['connect', 'complete', 'revalidate']);
});

test('reload transition: active panel keys in order, dots on, only main off at the end; what is drawn stays', () => {
  const RT = w.KSV_reloadTransitionManager;
  const state = { indicators: { rsi: true, fundingRate: true, openInterest: true }, lastCrosshair: { x: 1 } };
  const dots = [];
  let cleared = 0;
  RT.begin({ state, setLoadingIndicator: (k, on) => dots.push([k, on]), clearDisplayedSeries: () => { cleared += 1; } });
  assert.equal(RT.isActive(state), true);
  assert.equal(state.lastCrosshair, null);
  assert.equal(cleared, 0, 'the series keep their picture until the new data replaces it');
  assert.deepEqual(dots, [['main', true], ['volume', true], ['oi', true], ['funding', true], ['rsi', true]]);
  dots.length = 0;
  RT.end({ state, setLoadingIndicator: (k, on) => dots.push([k, on]) });
  assert.equal(RT.isActive(state), false);
  assert.deepEqual(dots, [['main', false]]);
});

test('recovery: skipped when recent, retried twice after failures, superseded by a market change', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
  mock.method(console, 'warn', () => {});
  const R = loadScripts(['js/core/engine-context.js', 'js/core/data-recovery.js']).KSV_dataRecovery;
  let contextKey = 'BTCUSDT|binance|4h';
  const reloads = [];
  let fail = true;
  const statuses = [];
  const state = { market: { candles: [c(100000)] }, live: { enabled: true }, replay: { active: false }, derivatives: { loading: false } };
  const engine = R.create({
    state,
    reload: async (o) => { reloads.push(plain(o)); if (fail) throw new Error('down'); },
    context: () => contextKey,
    interval: () => 14400,
    hidden: false,
    status: (s) => statuses.push(s),
  });
  assert.equal(await engine.recover('manual', { force: true }), false);
  assert.deepEqual(statuses, ['syncing', 'failed']);
  assert.equal(reloads[0].resumeFromTimeSec, 100000 - 2 * 14400);
  t.mock.timers.tick(15000);
  await new Promise((r) => setImmediate(r));
  assert.equal(reloads.length, 2, 'first retry after 15 s');
  t.mock.timers.tick(45000);
  await new Promise((r) => setImmediate(r));
  assert.equal(reloads.length, 3, 'second retry after 45 s');
  t.mock.timers.tick(100000);
  await new Promise((r) => setImmediate(r));
  assert.equal(reloads.length, 3, 'never a third');

  fail = false;
  assert.equal(await engine.recover('online', { force: true, fullWindow: true }), true);
  assert.equal(reloads[3].resumeFromTimeSec, undefined, 'full window: no resume bounds');
  assert.equal(await engine.recover('visibility-restored'), false, 'a recent success skips an unforced run');
  assert.equal(reloads.length, 4);

  const slow = R.create({
    state,
    reload: async () => { contextKey = 'ETHUSDT|binance|4h'; throw new Error('Superseded recovery'); },
    context: () => contextKey,
    status: (s) => statuses.push(s),
  });
  statuses.length = 0;
  assert.equal(await slow.recover('manual', { force: true }), false);
  assert.deepEqual(statuses, ['syncing', 'ready'], 'a symbol change meanwhile ends with ready, no retry');
  assert.equal(state.market.recoveryInFlight, false);
});

test('merge keeps finite points, the second list winning a tie', () => {
  const out = w.KSV_dataRecovery.merge([{ time: 2, value: 1 }, { time: 1, value: NaN }, { time: 3, value: 3 }], [{ time: 2, value: 9 }, { time: NaN, value: 1 }]);
  assert.deepEqual(plain(out), [{ time: 2, value: 9 }, { time: 3, value: 3 }]);
});
