import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const H4 = 14400;
const T0 = Date.UTC(2024, 0, 1) / 1000;
const series = (from, n) => Array.from({ length: n }, (_, i) => ({ time: from + i * H4, close: i }));

function setup({ page = (end) => series(end + 1 - 50 * H4, 50), range = { from: 5, to: 120 } } = {}) {
  const w = loadScripts(['js/core/engine-context.js', 'js/core/series-alignment.js', 'js/core/viewport-policy.js', 'js/core/bootstrap-flow.js'], {
    globals: { requestAnimationFrame: (cb) => setTimeout(cb, 0) },
  });
  const candles = series(T0, 200);
  const state = {
    market: { candles, liveCandles: candles, loadToken: 1 },
    history: { enabled: true, loading: false, hasMore: true, lastFetchAt: 0 },
    layout: { programmaticScroll: false },
    replay: { active: false },
    live: { currentCandle: null },
  };
  const calls = { fetch: [], extended: 0, sets: [], followers: 0 };
  let mainRange = range;
  const pager = w.KSV_bootstrapFlow.createMaybeLoadMoreHistory({
    state,
    getMainVisibleLogicalRange: () => mainRange,
    getMainTimeScale: () => ({ setVisibleLogicalRange: (r) => { calls.sets.push(r); mainRange = r; } }),
    fetchCandlesPage: async (o) => { calls.fetch.push(o); return page(o.endTimeSec, state); },
    mergeCandlesAscUnique: (a, b) => w.KSV_seriesAlignment.mergeAscUnique(a, b),
    setLiveCandles: (list) => { state.market.liveCandles = list; state.market.candles = list; },
    syncFollowersToMainRange: () => { calls.followers += 1; },
    updateExtendedHistoryButtonVisibility: () => { calls.extended += 1; },
  });
  return { w, pager, state, calls, setRange: (r) => { mainRange = r; } };
}

test('pager guards: nothing is fetched when paging cannot or need not run', async () => {
  const rows = [
    ['replay active', (s) => { s.replay.active = true; }],
    ['paging disabled', (s) => { s.history.enabled = false; }],
    ['a page in flight', (s) => { s.history.loading = true; }],
    ['history ended', (s) => { s.history.hasMore = false; }],
    ['no candles', (s) => { s.market.candles = []; }],
    ['fetched 2 s ago', (s) => { s.history.lastFetchAt = Date.now() - 2000; }],
  ];
  for (const [name, prepare] of rows) {
    const t = setup();
    prepare(t.state);
    await t.pager();
    assert.equal(t.calls.fetch.length, 0, name);
  }
  const far = setup({ range: { from: 40, to: 150 } });
  await far.pager();
  assert.equal(far.calls.fetch.length, 0, 'not near the left edge');
  const none = setup({ range: null });
  await none.pager();
  assert.equal(none.calls.fetch.length, 0, 'no visible range');
  const forced = setup({ range: { from: 40, to: 150 } });
  forced.state.history.hasMore = false;
  forced.state.history.lastFetchAt = Date.now();
  await forced.pager({ force: true });
  assert.equal(forced.calls.fetch.length, 1, 'a forced page skips the edge, end and throttle rules');
});

test('one older page is prepended without moving the picture', async () => {
  const t = setup();
  await t.pager();
  assert.deepEqual(plain(t.calls.fetch), [{ endTimeSec: T0 - 1 }]);
  assert.equal(t.state.market.candles.length, 250);
  assert.equal(t.state.market.candles[50].time, T0);
  assert.deepEqual(plain(t.calls.sets), [{ from: 55, to: 170 }], 'the kept range shifted by the 50 added bars');
  assert.equal(t.state.layout.programmaticScroll, true);
  assert.ok(t.calls.followers >= 1);
  // Wait for the frame and the 0 ms timer after it; a loaded machine may need more than 30 ms.
  for (let i = 0; i < 100 && t.state.layout.programmaticScroll; i++) await new Promise((r) => setTimeout(r, 10));
  assert.equal(t.state.layout.programmaticScroll, false);
  assert.equal(t.state.history.loading, false);
  assert.equal(t.state.history.hasMore, true);
});

test('history ends on an empty page from the source and on a page that adds nothing', async () => {
  const rows = [
    ['the source says its history starts here', (end, s) => { s.history.hasMore = false; return []; }],
    ['only candles already shown', () => series(T0, 20)],
  ];
  for (const [name, page] of rows) {
    const t = setup({ page });
    await t.pager();
    assert.equal(t.state.history.hasMore, false, name);
    assert.equal(t.calls.extended, 1, name);
    assert.equal(t.state.market.candles.length, 200);
  }
});

test('a page that failed to load does not end history; the throttle retries it', async () => {
  let fail = true;
  // The candle loader answers a failed visible page with an empty list and leaves hasMore alone.
  const t = setup({ page: (end) => (fail ? [] : series(end + 1 - 50 * H4, 50)) });
  await t.pager();
  assert.equal(t.state.history.hasMore, true);
  assert.equal(t.calls.extended, 0);
  await t.pager();
  assert.equal(t.calls.fetch.length, 1, 'within 3 s of the failed attempt');
  fail = false;
  t.state.history.lastFetchAt -= 3000;
  await t.pager();
  assert.equal(t.calls.fetch.length, 2);
  assert.equal(t.state.market.candles.length, 250);
});

test('a page that arrives after another load started is dropped', async () => {
  const t = setup({ page: (end, s) => { s.market.loadToken += 1; return series(end + 1 - 50 * H4, 50); } });
  await t.pager();
  assert.equal(t.state.market.candles.length, 200);
  assert.equal(t.state.history.hasMore, true);
  assert.equal(t.state.history.loading, false);
});

test('a forced call while a page is on its way waits for that page instead of answering at once', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const t = setup({ page: async (end) => { await held; return series(end + 1 - 50 * H4, 50); } });
  const first = t.pager();
  assert.equal(t.state.history.loading, true);
  let settled = false;
  const second = t.pager({ force: true }).then(() => { settled = true; });
  await new Promise((r) => setImmediate(r));
  assert.equal(settled, false, 'answered before the page in flight was in');
  release();
  await second;
  assert.equal(t.state.market.candles.length, 250, 'the caller sees the page it waited for');
  assert.equal(t.calls.fetch.length, 1, 'no second page was asked for');
  await first;
  await t.pager({ force: true });
  assert.equal(t.calls.fetch.length, 2, 'once it is in, the next call pages again');
});

test('a page with custom indicator panels open is prepended, recomputes them and keeps the picture', async () => {
  const t = setup();
  const scheduled = [];
  t.w.KSV_communityPanels = { getAllocatedCount: () => 1, prepareForHistoryPrepend() {} };
  t.w.KSV_communityBuilder = { drawHistoryNow: () => false, scheduleRecompute: (o) => scheduled.push(plain(o)) };
  await t.pager();
  assert.equal(t.state.market.candles.length, 250);
  assert.deepEqual(scheduled, [{ showLoading: true }]);
  assert.deepEqual(plain(t.calls.sets), [{ from: 55, to: 170 }]);
  assert.equal(t.state.history.loading, false);
});

test('a page that lands after a replay started is dropped: the replay\'s view and its source stay as they are', async () => {
  const t = setup({ page: (end, s) => { s.replay.active = true; return series(end + 1 - 50 * H4, 50); } });
  await t.pager();
  assert.equal(t.state.market.liveCandles.length, 200);
  assert.deepEqual(t.calls.sets, [], 'no shift of the view');
  assert.equal(t.state.history.loading, false);
  assert.equal(t.state.history.hasMore, true);
});
