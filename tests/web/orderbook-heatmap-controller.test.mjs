import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageModules, fakeTimers } from '../fixtures/indicator-data.mjs';

// The controller over a recording data service: the main chart's visible range is whatever the
// test last set, and every start records the range it asked for.
function controller() {
  const timers = fakeTimers();
  const clock = timers.dateClass(0);
  const w = loadPageModules(['js/core/engine-context.js', 'js/core/orderbook-heatmap-controller.js']);
  const starts = [];
  let running = false;
  w.KSV_orderbookHeatmapData = {
    start(opts) { running = true; starts.push(opts.from); },
    stop() { running = false; starts.push('stop'); },
    isStarted: () => running,
  };
  let view = { from: 100000, to: 200000 };
  const redraws = [];
  const state = { indicators: { orderbookHeatmap: true }, replay: { active: false, playing: false }, market: {} };
  const ctl = w.KSV_orderbookHeatmapController.createOrderbookHeatmapController({
    getState: () => state,
    getMainTimeScale: () => ({ getVisibleRange: () => view }),
    getCanvas: () => ({ clientWidth: 800 }),
    scheduleHeatmapRedraw: () => redraws.push(clock.now()),
    now: () => clock.now(), setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout,
  });
  // One 15-minute bar revealed per call, as a replay step moves the view.
  const step = () => { view = { from: view.from + 900, to: view.to + 900 }; ctl.applyOrderbookHeatmap(); };
  const fromOf = () => Math.max(0, Math.floor(view.from - Math.max(900, Math.round(0.12 * (view.to - view.from)))));
  return { ctl, state, starts, redraws, timers, step, fromOf };
}

test('a playing replay re-keys the order-book data at most twice a second, ending on the newest view', () => {
  const p = controller();
  p.ctl.applyOrderbookHeatmap();
  p.state.replay = { active: true, playing: true };
  for (let i = 0; i < 50; i++) { p.step(); p.timers.advance(60); }
  // 3 s of 50x play: at most one start per half second, the switch's own included.
  assert.ok(p.starts.length >= 6 && p.starts.length <= 8, `starts: ${p.starts.length}`);
  assert.ok(p.redraws.length >= 50, 'every step still repaints from the rows there are');
  p.state.replay.playing = false; // paused: the pending re-key asks for the view the pause left
  p.timers.advance(500);
  assert.equal(p.starts.at(-1), p.fromOf());
  const n = p.starts.length;
  p.timers.advance(5000);
  assert.equal(p.starts.length, n, 'nothing more once the view has its data');

  // Paused, live or manual steps re-key at once, as before.
  for (const replay of [{ active: true, playing: false }, { active: false, playing: false }]) {
    p.state.replay = replay;
    const before = p.starts.length;
    for (let i = 0; i < 3; i++) p.step();
    assert.equal(p.starts.length, before + 3, JSON.stringify(replay));
    assert.equal(p.starts.at(-1), p.fromOf());
  }
});

test('during play the switch still acts at once, and a pending re-key dies with it', () => {
  const p = controller();
  p.state.replay = { active: true, playing: true };
  p.ctl.applyOrderbookHeatmap(); // switched on while playing: the service is not running yet
  assert.equal(p.starts.length, 1);
  p.step(); // within the half second: deferred
  assert.equal(p.starts.length, 1);
  p.state.indicators.orderbookHeatmap = false;
  p.ctl.applyOrderbookHeatmap();
  assert.deepEqual(p.starts.slice(1), ['stop']);
  p.timers.advance(2000);
  assert.deepEqual(p.starts.slice(1), ['stop'], 'the deferred re-key does not start it again');
});

// The controller over the real data service, whose requests fail when `down` says so: every
// series rebuild re-applies the heatmap with the view the service already serves.
test('a re-apply with the same view keeps the failure on the status line instead of "Loading…" for good', async () => {
  const NOW_MS = Date.UTC(2025, 0, 15, 12, 0, 0);
  const until = async (cond, what) => {
    for (let i = 0; i < 800 && !cond(); i++) await new Promise((r) => setTimeout(r, 5));
    assert.ok(cond(), `timed out waiting for ${what}`);
  };
  const cases = [
    // [what, how the service fails]
    ['nothing ever loaded', async (svc, net) => { net.down = true; }],
    ['a refresh fails over the rows shown', async (svc, net, st) => {
      await until(() => st.orderbookHeatmap.hasLoaded && !st.orderbookHeatmap.loading, 'the first load');
      net.down = true;
      svc.refresh();
    }],
  ];
  for (const [what, fail] of cases) {
    const w = loadPageModules(['js/core/engine-context.js', 'js/utils/api.js', 'js/data/orderbook-heatmap-cache.js', 'js/data/orderbook-heatmap-data.js', 'js/core/orderbook-heatmap-controller.js'], { setInterval, clearInterval });
    const net = { down: false };
    const fetchJson = async (url) => {
      if (net.down) throw new Error('Market service unavailable');
      const q = new URL(url, 'http://x').searchParams;
      const out = [];
      for (let t = Math.ceil(Number(q.get('from')) / 900) * 900; t <= Number(q.get('to')); t += 900) out.push({ timestamp: t, bucketSize: 10, bids: [[100, 1]], asks: [[110, 1]] });
      return { data: out };
    };
    const statics = w.KSV_orderbookHeatmapData;
    const svc = statics.createOrderbookHeatmapData({
      now: () => NOW_MS, getDocument: () => null, getIndexedDB: () => null, fetchJson,
      buildUrl: (p, params) => '/api/market/' + p + '?' + new URLSearchParams(Object.entries(params).filter(([, v]) => v != null)).toString(),
    });
    w.KSV_orderbookHeatmapData = Object.assign(svc, { normalizeOptions: statics.normalizeOptions, optionsKey: statics.optionsKey });
    const state = { indicators: { orderbookHeatmap: true }, replay: { active: false }, market: {}, orderbookHeatmap: { exchange: 'binance' } };
    const to = NOW_MS / 1000 - 7200;
    const ctl = w.KSV_orderbookHeatmapController.createOrderbookHeatmapController({
      getState: () => state,
      getMainTimeScale: () => ({ getVisibleRange: () => ({ from: to - 86400, to }) }),
      getCanvas: () => ({ clientWidth: 800 }),
      scheduleHeatmapRedraw() {},
    });
    if (what === 'nothing ever loaded') net.down = true;
    try {
      ctl.applyOrderbookHeatmap();
      await fail(svc, net, state);
      await until(() => state.orderbookHeatmap.error, `${what}: the failure`);
      const shown = { loading: false, error: 'Market service unavailable' };
      assert.deepEqual({ loading: state.orderbookHeatmap.loading, error: state.orderbookHeatmap.error }, shown, what);
      for (let i = 0; i < 3; i++) ctl.applyOrderbookHeatmap();
      await new Promise((r) => setTimeout(r, 30));
      assert.deepEqual({ loading: state.orderbookHeatmap.loading, error: state.orderbookHeatmap.error }, shown, `${what}: after the re-applies`);
    } finally {
      svc.stop(); // its 15-minute poll would keep the test running
    }
  }
});

test('a paused chart starts no order-book load and lets the live column go; the rows stay', () => {
  const timers = fakeTimers();
  const w = loadPageModules(['js/core/engine-context.js', 'js/core/orderbook-heatmap-controller.js']);
  const starts = [];
  w.KSV_orderbookHeatmapData = { start(opts) { starts.push(opts.from); }, stop() { starts.push('stop'); }, isStarted: () => false };
  let paused = true;
  let subscriptionChecks = 0;
  const rows = [{ time: 1 }];
  const state = { indicators: { orderbookHeatmap: true }, replay: { active: false }, market: { orderbookHeatmapRows: rows }, orderbookHeatmap: {} };
  const ctl = w.KSV_orderbookHeatmapController.createOrderbookHeatmapController({
    getState: () => state,
    getMainTimeScale: () => ({ getVisibleRange: () => ({ from: 100000, to: 200000 }) }),
    getCanvas: () => ({ clientWidth: 800 }),
    scheduleHeatmapRedraw: () => {},
    applyLiveSubscription: () => { subscriptionChecks++; },
    isPaused: () => paused,
    setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout,
  });
  ctl.applyOrderbookHeatmap();
  ctl.scheduleOrderbookHeatmapViewportRefresh();
  timers.advance(1000);
  assert.deepEqual(starts, []);
  assert.equal(state.market.orderbookHeatmapRows, rows);
  assert.equal(subscriptionChecks, 1);
  paused = false;
  ctl.applyOrderbookHeatmap();
  assert.equal(starts.length, 1);
});

test('the viewport query takes the canvas width from its device-pixel bitmap, without a layout read', () => {
  const w = loadPageModules(['js/core/engine-context.js', 'js/core/orderbook-heatmap-controller.js']);
  w.devicePixelRatio = 2;
  const asked = [];
  w.KSV_orderbookHeatmapData = { start(opts) { asked.push(opts.maxPoints); }, stop() {}, isStarted: () => false };
  const reads = [];
  const canvas = { width: 1600, get clientWidth() { reads.push('clientWidth'); return 800; } };
  const ctl = w.KSV_orderbookHeatmapController.createOrderbookHeatmapController({
    getState: () => ({ indicators: { orderbookHeatmap: true }, replay: { active: false, playing: false }, market: {} }),
    getMainTimeScale: () => ({ getVisibleRange: () => ({ from: 100000, to: 200000 }) }),
    getCanvas: () => canvas,
    scheduleHeatmapRedraw: () => {},
  });
  ctl.applyOrderbookHeatmap();
  assert.deepEqual(asked, [400]);
  assert.deepEqual(reads, []);
});

// A load frames its range and re-keys the data for it in one task; the library reports that range
// at its next paint. A re-key 260 ms later for the view the service already serves changes no row,
// and kept the order-book heatmap "re-keying" (and its repaint to come) for a quarter second after
// every timeframe change.
test('a range the service already serves starts no re-key; a new range still re-keys once it rests', () => {
  const timers = fakeTimers();
  const w = loadPageModules(['js/core/engine-context.js', 'js/core/orderbook-heatmap-controller.js']);
  const normalize = (o) => ({ exchange: o.exchange || 'binance', hours: o.hours, from: Math.floor(o.from / 900) * 900, to: Math.ceil(o.to / 900) * 900, maxPoints: o.maxPoints });
  let served = null;
  const starts = [];
  w.KSV_orderbookHeatmapData = {
    start(opts) { served = normalize(opts); starts.push(served.from); },
    stop() {}, isStarted: () => served !== null, getOptions: () => served && { ...served },
    normalizeOptions: normalize, optionsKey: (o) => [o.exchange, o.hours, o.maxPoints, o.from, o.to].join('|'),
  };
  let view = { from: 1000000, to: 1100000 };
  const state = { indicators: { orderbookHeatmap: true }, replay: { active: false, playing: false }, market: {}, orderbookHeatmap: {} };
  const ctl = w.KSV_orderbookHeatmapController.createOrderbookHeatmapController({
    getState: () => state,
    getMainTimeScale: () => ({ getVisibleRange: () => view }),
    getCanvas: () => ({ clientWidth: 800 }),
    scheduleHeatmapRedraw() {},
    setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout,
  });
  const load = (from) => { view = { from, to: from + 100000 }; ctl.applyOrderbookHeatmap(); };
  const rangeEvent = (from) => { view = { from, to: from + 100000 }; ctl.scheduleOrderbookHeatmapViewportRefresh(); };
  const cases = [
    // [what, steps, starts after the first load, re-key pending right after the steps]
    ['the range a load framed, reported at the paint after it', () => { load(2000000); rangeEvent(2000000); }, 1, false],
    ['a range moved within the served 15-minute grid', () => { load(2000000); rangeEvent(2000050); }, 1, false],
    ['a re-key waiting when a rebuild re-applies the current view', () => { load(2000000); rangeEvent(3000000); ctl.applyOrderbookHeatmap(); }, 2, false],
    ['a pan to a new range', () => { load(2000000); rangeEvent(3000000); }, 2, true],
  ];
  for (const [what, steps, count, pending] of cases) {
    served = null;
    starts.length = 0;
    steps();
    assert.equal(!!state.orderbookHeatmap.rekeyPending, pending, `${what}: re-key pending`);
    timers.advance(1000);
    assert.equal(starts.length, count, `${what}: starts ${JSON.stringify(starts)}`);
    assert.equal(state.orderbookHeatmap.rekeyPending, false, `${what}: nothing pending once it rests`);
    assert.equal(starts.at(-1), normalize({ from: view.from - 12000, to: view.to + 12000 }).from, `${what}: the data is keyed to the last view`);
  }
});

// Every series rebuild re-applies the order-book view, and the service answers a view it already
// serves by sending the same rows again. Each such answer refreshed the drawer, stamped the rows
// "updated" now although nothing loaded, and asked a throttled heatmap repaint of the same
// picture, a timer and a frame after the switch or panel change that caused the rebuild.
test('the rows on screen sent again change nothing: no drawer refresh, no repaint, the load time kept', () => {
  const w = loadPageModules(['js/core/engine-context.js', 'js/core/orderbook-heatmap-controller.js']);
  let emit = null;
  w.KSV_orderbookHeatmapData = { start(opts, cb) { emit = cb; }, stop() {}, isStarted: () => true };
  const drawer = [];
  w.KSV_ui = { syncOrderbookHeatmapDrawerUi: () => drawer.push('sync'), reconcilePersistedOrderbookHeatmapSnapshots() {} };
  const redraws = [];
  const state = { indicators: { orderbookHeatmap: true }, replay: { active: false, playing: false }, market: {}, orderbookHeatmap: {} };
  const ctl = w.KSV_orderbookHeatmapController.createOrderbookHeatmapController({
    getState: () => state,
    getMainTimeScale: () => ({ getVisibleRange: () => ({ from: 100000, to: 200000 }) }),
    getCanvas: () => ({ clientWidth: 800 }),
    scheduleHeatmapRedraw: () => redraws.push('redraw'),
  });
  ctl.applyOrderbookHeatmap();
  const rows = [{ time: 1 }];
  emit(rows, { loadedAt: 1000, error: '' });
  const counted = () => ({ drawer: drawer.length, redraws: redraws.length, updated: state.orderbookHeatmap.lastUpdated });
  const before = counted();
  const cases = [
    // [what the service sends, changes what is shown]
    ['the same rows, cached', () => emit(rows, { cached: true, loadedAt: 5000, error: '' }), false],
    ['the same rows with a new failure', () => emit(rows, { cached: true, loadedAt: 6000, error: 'Market service unavailable' }), true],
    ['new rows, cached', () => emit([{ time: 2 }], { cached: true, loadedAt: 7000, error: '' }), true],
  ];
  let last = before;
  for (const [what, send, shows] of cases) {
    send();
    const now = counted();
    assert.equal(now.drawer > last.drawer && now.redraws > last.redraws, shows, `${what}: ${JSON.stringify(now)}`);
    if (!shows) assert.equal(now.updated, last.updated, `${what}: the load time stays`);
    last = now;
  }
});
