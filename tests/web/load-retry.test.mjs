// The retry of a load that failed outright: growing delays while visible, at once on `online`
// or when shown again, never two at a time, dropped by the user's next load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';
import { fakeClock } from './helpers/fake-clock.mjs';

function rig({ failTimes = Infinity } = {}) {
  const timers = new Map();
  let nextId = 1;
  let now = 0;
  const w = loadScripts(['js/core/engine-context.js', 'js/core/load-retry.js'], {
    globals: {
      setTimeout: (fn, ms) => { const id = nextId++; timers.set(id, { fn, at: now + ms }); return id; },
      clearTimeout: (id) => timers.delete(id),
    },
  });
  const listeners = {};
  const target = { addEventListener: (type, fn) => { (listeners[type] ||= []).push(fn); } };
  const state = { market: { candles: [], loadFailed: true } };
  const reloads = [];
  let hidden = false;
  let inFlight = 0;
  let maxInFlight = 0;
  let resolveReload = null;
  const retry = w.KSV_loadRetry.create({
    state,
    hidden: () => hidden,
    target,
    doc: target,
    reload: (o) => {
      reloads.push({ at: now, o });
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      return new Promise((resolve) => {
        resolveReload = () => {
          inFlight--;
          const ok = reloads.length > failTimes;
          state.market.loadFailed = !ok;
          state.market.candles = ok ? [{ time: 1 }] : [];
          resolve();
        };
      });
    },
  });
  const flush = () => new Promise((r) => setImmediate(r));
  async function advance(ms) {
    const end = now + ms;
    for (;;) {
      const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      now = due[1].at;
      due[1].fn();
      if (resolveReload) { const r = resolveReload; resolveReload = null; r(); }
      await flush();
    }
    now = end;
  }
  return { retry, state, reloads, advance, listeners, timers, setHidden: (v) => { hidden = v; },
    finishReload: async () => { if (resolveReload) { const r = resolveReload; resolveReload = null; r(); } await flush(); },
    get maxInFlight() { return maxInFlight; } };
}

test('a failed load is retried after 2, 5, 10 and 30 s, then every 30 s, until one draws', async () => {
  const t = rig({ failTimes: 5 });
  t.retry.loadSettled();
  await t.advance(200000);
  assert.deepEqual(t.reloads.map((r) => r.at), [2000, 7000, 17000, 47000, 77000, 107000]);
  assert.equal(t.timers.size, 0, 'the sixth attempt drew: no retry is left');
  assert.equal(t.maxInFlight, 1);
  assert.equal(t.reloads[0].o.skipNetworkIfWarmCache, false);
});

test('a load the user starts drops the pending retry; a load that drew schedules none', async () => {
  const t = rig();
  t.retry.loadSettled();
  t.retry.loadStarted();
  await t.advance(60000);
  assert.equal(t.reloads.length, 0);
  t.state.market.loadFailed = false;
  t.state.market.candles = [{ time: 1 }];
  t.retry.loadSettled();
  await t.advance(60000);
  assert.equal(t.reloads.length, 0);
});

test('online and shown-again retry at once, a hidden page waits, and no two retries overlap', async () => {
  const t = rig();
  t.retry.loadSettled();
  t.listeners.online.forEach((f) => f());
  assert.equal(t.reloads.length, 1, 'online retries at once');
  t.listeners.online.forEach((f) => f());
  t.listeners.visibilitychange.forEach((f) => f());
  assert.equal(t.reloads.length, 1, 'not while one runs');
  await t.finishReload();
  t.setHidden(true);
  await t.advance(5000);
  assert.equal(t.reloads.length, 1, 'a hidden page does not retry');
  t.setHidden(false);
  t.listeners.visibilitychange.forEach((f) => f());
  assert.equal(t.reloads.length, 2, 'shown again: at once');
  assert.equal(t.maxInFlight, 1);
});

// The retry against a model of the load pipeline: every load takes a new load token and its
// result applies only while that token is current, and every load goes through the controller's
// wrapper, which reports the user's loads (and the retry's own) to the retry with a ticket.
function pipelineRig() {
  const clock = fakeClock();
  const w = loadScripts(['js/core/engine-context.js', 'js/core/load-retry.js'], { globals: clock.globals() });
  const state = { market: { candles: [], loadFailed: false, loadToken: 0 } };
  const loads = [];
  let retry = null;
  const pipeline = (options) => new Promise((resolve) => {
    const token = ++state.market.loadToken;
    loads.push({
      options, at: clock.now(), settled: false,
      finish(drew) {
        if (state.market.loadToken === token) {
          state.market.loadFailed = !drew;
          state.market.candles = drew ? [{ time: 1 }] : [];
        }
        this.settled = true;
        resolve();
      },
    });
  });
  const loadAndRender = (options) => {
    const ticket = retry.loadStarted();
    const done = pipeline(options);
    const settled = () => retry.loadSettled(ticket);
    done.then(settled, settled);
    return done;
  };
  retry = w.KSV_loadRetry.create({ state, reload: (o) => loadAndRender(o), hidden: () => false });
  const userLoad = () => loadAndRender({ preserveViewport: false, skipNetworkIfWarmCache: false, user: true });
  return { clock, state, loads, retry, userLoad, last: () => loads.at(-1) };
}

test('a user load started while a retry runs drops every retry: none reloads after the user\'s load drew', async () => {
  // [user load drew quickly after the overtaken retry ended, or only after it]
  for (const userFirst of [false, true]) {
    const t = pipelineRig();
    t.userLoad();
    t.last().finish(false);
    await t.clock.advance(2000);
    assert.equal(t.loads.length, 2, 'the first retry runs at 2 s');
    assert.equal(t.retry.isRunning(), true);
    t.userLoad();
    assert.equal(t.retry.isRunning(), false, 'the user load took over');
    const [, overtaken, mine] = t.loads;
    if (userFirst) { mine.finish(true); overtaken.finish(false); } else { overtaken.finish(false); mine.finish(true); }
    await t.clock.advance(120000);
    assert.equal(t.loads.length, 3, `userFirst=${userFirst}: no reload after the user's load drew`);
    assert.equal(t.retry.isPending(), false);
    assert.equal(t.clock.pending(), 0);
  }
});

test('while the user\'s own load is still running no retry starts; if it fails the retries begin again at 2 s', async () => {
  const t = pipelineRig();
  t.userLoad();
  t.last().finish(false);
  await t.clock.advance(2000);
  t.userLoad();
  t.loads[1].finish(false); // the overtaken retry ends first
  await t.clock.advance(60000);
  assert.equal(t.loads.length, 3, 'nothing reloads over the running user load');
  const slowStart = t.clock.now();
  t.loads[2].finish(false);
  await t.clock.advance(1999);
  assert.equal(t.loads.length, 3);
  await t.clock.advance(1);
  assert.equal(t.loads.length, 4, 'the user load failed: the first retry, 2 s after it');
  assert.equal(t.last().at - slowStart, 2000);
  assert.equal(t.last().options.user, undefined, 'a retry, not the user');
});

test('a due retry whose chart was drawn meanwhile by another way does not reload', async () => {
  const t = pipelineRig();
  t.userLoad();
  t.last().finish(false);
  await t.clock.settle();
  assert.equal(t.retry.isPending(), true);
  t.state.market.loadFailed = false; // e.g. the market recovery brought the candles back
  t.state.market.candles = [{ time: 1 }];
  await t.clock.advance(120000);
  assert.equal(t.loads.length, 1);
  assert.equal(t.retry.isPending(), false);
});
