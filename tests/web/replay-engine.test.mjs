import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const H4 = 14400;

// Timers that run only when the test advances the clock, in due order.
function fakeTimers() {
  let now = 0;
  let seq = 0;
  const pending = new Map();
  return {
    setTimeout(fn, ms) {
      const id = ++seq;
      pending.set(id, { fn, at: now + ms, ms });
      return id;
    },
    clearTimeout(id) { pending.delete(id); },
    pending,
    delays() { return [...pending.values()].map((t) => t.ms); },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
  };
}

const bars = (n, from = 0) => Array.from({ length: n }, (_, i) => ({
  time: (from + i) * H4, open: 100 + i, high: 102 + i, low: 99 + i, close: 101 + i, volume: 10,
}));

function replayState(live = bars(10), overrides = {}) {
  return {
    market: { candles: live, liveCandles: live },
    live: { currentCandle: null },
    derivatives: { fundingRateRaw: [{ time: 1, value: 2 }], lastQuery: { interval: '4h', days: 30 } },
    replay: {
      active: false, candles: null, cursorTimeSec: null, startTimeSec: null, playing: false, speed: 1,
      baseStepMs: 800, timer: null, autoplayOnStart: false, loopOnReachLive: false, source: 'live', presetCandles: null,
      ...overrides,
    },
  };
}

function rig({ live, replay, rebuild } = {}) {
  const timers = fakeTimers();
  const w = loadScripts(['js/core/engine-context.js', 'js/core/replay-engine.js'], { globals: { setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout } });
  const state = replayState(live, replay);
  const log = { rebuilds: [], steps: 0, reached: 0, errors: [] };
  const engine = w.KSV_replayEngine.createReplayEngine({
    getState: () => state,
    rebuildDerivedSeries: (options) => {
      log.rebuilds.push(options === undefined ? 'plain' : plain(options));
      if (rebuild) rebuild(options);
    },
    onReachedLive: () => { log.reached += 1; },
    onStep: () => { log.steps += 1; },
    onError: (err) => { log.errors.push(err.message); },
  });
  const R = w.KSV_replayEngine;
  const times = () => state.market.candles.map((c) => c.time / H4);
  return { w, R, engine, state, timers, log, times };
}

test('resolving a time to a candle index', () => {
  const { R } = rig();
  const list = bars(5, 10);
  const rows = [
    [list, 10 * H4, 0], [list, 12 * H4, 2], [list, 12 * H4 - 1, 2], [list, 12 * H4 + 1, 3],
    [list, 0, 0], [list, 99 * H4, 4], [list, NaN, -1], [list, null, -1], [list, '43200', -1],
    [[], 10 * H4, -1], [null, 10 * H4, -1],
  ];
  for (const [candles, t, expected] of rows) assert.equal(R.resolveIndexForTime(candles, t), expected, `${t}`);
});

test('setLiveCandles points the shown list at the new history only outside a replay', () => {
  const { R, engine, state } = rig();
  const next = bars(12);
  R.setLiveCandles(state, next);
  assert.equal(state.market.liveCandles, next);
  assert.equal(state.market.candles, next, 'outside a replay both are the same list');

  engine.start(5 * H4);
  const slice = state.market.candles;
  const later = bars(13);
  R.setLiveCandles(state, later);
  assert.equal(state.market.liveCandles, later);
  assert.equal(state.market.candles, slice, 'a replay keeps drawing its revealed slice');

  R.setLiveCandles(state, 'not a list');
  assert.deepEqual(plain(state.market.liveCandles), []);
  R.setLiveCandles(null, next);
  R.setLiveCandles({}, next);
});

test('starting a replay reveals up to the resolved candle and leaves the real history intact', () => {
  const rows = [
    // [start time, revealed up to, cursor]
    [4 * H4, 4, 4],
    [4 * H4 + 60, 5, 5], // between two candles: the later one
    [50 * H4, 9, 9],     // after the last: the last
    [0, 0, 0],
  ];
  for (const [t, upTo, cursor] of rows) {
    const { engine, state, log, times } = rig();
    const live = state.market.liveCandles;
    const before = plain(live);
    engine.start(t);
    assert.deepEqual(times(), Array.from({ length: upTo + 1 }, (_, i) => i), `start ${t}`);
    assert.notEqual(state.market.candles, live, 'the slice is its own list');
    assert.equal(state.replay.candles, state.market.candles);
    assert.equal(state.replay.cursorTimeSec, cursor * H4);
    assert.equal(state.replay.startTimeSec, cursor * H4);
    assert.equal(state.replay.active, true);
    assert.equal(state.replay.playing, false);
    assert.equal(state.replay.source, 'live');
    assert.deepEqual(log.rebuilds, [{ preserveViewport: false, resetPriceScale: true }]);
    assert.equal(state.market.liveCandles, live);
    assert.deepEqual(plain(live), before);
  }
});

test('a start that resolves to no candle does nothing', () => {
  for (const [name, live, t] of [['empty history', [], 0], ['bad time', bars(5), NaN]]) {
    const { engine, state, log } = rig({ live });
    engine.start(t);
    assert.equal(state.replay.active, false, name);
    assert.deepEqual(log.rebuilds, []);
  }
  const { engine, state } = rig();
  engine.startFromPreset([], 0);
  engine.startFromPreset(null, 0);
  assert.equal(state.replay.active, false);
});

test('stepping forward and back over the revealed slice, the real history untouched', () => {
  const { engine, state, log, times, timers } = rig();
  const live = state.market.liveCandles;
  const before = plain(live);
  engine.start(6 * H4);
  engine.stepForward();
  engine.stepForward();
  assert.deepEqual(times(), [0, 1, 2, 3, 4, 5, 6, 7, 8]);
  assert.equal(state.replay.cursorTimeSec, 8 * H4);
  engine.stepBackward();
  assert.deepEqual(times(), [0, 1, 2, 3, 4, 5, 6, 7]);
  assert.equal(state.replay.cursorTimeSec, 7 * H4);
  assert.equal(state.replay.startTimeSec, 6 * H4, 'the start point stays');
  const stepped = log.rebuilds.slice(1);
  assert.deepEqual(stepped.map((o) => o.incrementalCandles && o.incrementalCandles.map((c) => c.time / H4)), [[7], [8], undefined],
    'a step forward hands over its one new bar; a step back rebuilds');
  assert.ok(stepped.every((o) => o === 'plain' || o.preserveViewport === undefined), 'steps keep the viewport');
  assert.equal(log.steps, 3);
  assert.equal(state.market.liveCandles, live);
  assert.deepEqual(plain(live), before);
  assert.equal(timers.pending.size, 0);
});

test('stepping back with one revealed candle does nothing, and stepping back does not pause', () => {
  const { engine, state, log, timers } = rig();
  engine.start(0);
  engine.stepBackward();
  assert.equal(state.market.candles.length, 1);
  assert.equal(log.steps, 0);

  engine.stepForward();
  engine.play();
  engine.stepBackward();
  assert.equal(state.replay.playing, true);
  assert.equal(timers.pending.size, 1);
});

test('reaching the end pauses and reports; the live feed adds candles the replay can still reach', () => {
  const { engine, state, log, timers } = rig();
  engine.start(8 * H4);
  engine.play();
  timers.advance(800);
  assert.equal(state.replay.cursorTimeSec, 9 * H4);
  timers.advance(800);
  assert.equal(state.replay.playing, false);
  assert.equal(log.reached, 1);
  assert.equal(timers.pending.size, 0);

  // A closed candle arrives on the real history while the replay waits at the end.
  state.market.liveCandles.push(bars(1, 10)[0]);
  assert.equal(state.market.candles.length, 10, 'the revealed slice does not follow the live list');
  engine.stepForward();
  assert.equal(state.replay.cursorTimeSec, 10 * H4);
  assert.equal(state.market.candles.length, 11);
  assert.equal(state.market.liveCandles.length, 11);
  assert.notEqual(state.market.candles, state.market.liveCandles);
});

test('step delay per speed, only the seven speeds accepted, a new speed restarts the timer', () => {
  const rows = [[0.5, 1600], [1, 800], [2, 400], [5, 160], [10, 80], [20, 60], [50, 60]];
  for (const [speed, delay] of rows) {
    const { engine, state, timers } = rig();
    engine.start(0);
    engine.setSpeed(speed);
    assert.equal(state.replay.speed, speed);
    engine.play();
    assert.deepEqual(timers.delays(), [delay], `speed ${speed}`);
  }
  const { engine, state, timers } = rig();
  engine.start(0);
  engine.play();
  for (const bad of [3, 0, -1, '2', NaN, 100]) {
    engine.setSpeed(bad);
    assert.equal(state.replay.speed, 1, `setSpeed(${bad}) is ignored`);
  }
  assert.deepEqual(timers.delays(), [800]);
  engine.setSpeed(10);
  assert.deepEqual(timers.delays(), [80], 'exactly one timer, at the new delay');
  timers.advance(80);
  assert.equal(state.replay.cursorTimeSec, H4);
});

test('a speed can be chosen before a replay starts', () => {
  const { engine, state, timers } = rig();
  engine.setSpeed(5);
  engine.start(0);
  engine.play();
  assert.equal(state.replay.speed, 5);
  assert.deepEqual(timers.delays(), [160]);
});

test('play steps on its timer until paused; play twice keeps one timer', () => {
  const { engine, state, timers, log } = rig();
  engine.play();
  assert.equal(state.replay.playing, false, 'no play without a replay');
  engine.start(0);
  engine.play();
  engine.play();
  assert.equal(timers.pending.size, 1);
  timers.advance(800 * 3);
  assert.equal(state.replay.cursorTimeSec, 3 * H4);
  assert.equal(log.steps, 3);
  engine.pause();
  assert.equal(state.replay.playing, false);
  assert.equal(state.replay.timer, null);
  timers.advance(10000);
  assert.equal(state.replay.cursorTimeSec, 3 * H4);
});

test('autoplay starts playing as soon as the replay starts', () => {
  const { engine, state, timers } = rig({ replay: { autoplayOnStart: true } });
  engine.start(2 * H4);
  assert.equal(state.replay.playing, true);
  timers.advance(800);
  assert.equal(state.replay.cursorTimeSec, 3 * H4);
});

test('with loop on, a playing replay restarts at its start point at the same speed, any number of times', () => {
  for (const autoplayOnStart of [false, true]) {
    const { engine, state, timers, log } = rig({ replay: { loopOnReachLive: true, autoplayOnStart } });
    engine.start(7 * H4);
    engine.setSpeed(2);
    if (!state.replay.playing) engine.play();
    const cursors = [];
    for (let i = 0; i < 12; i++) {
      timers.advance(400);
      cursors.push(state.replay.cursorTimeSec / H4);
      assert.equal(timers.pending.size, 1, `one step timer after step ${i + 1} (autoplay ${autoplayOnStart})`);
      assert.deepEqual(timers.delays(), [400], 'the step rate stays the same');
    }
    assert.deepEqual(cursors, [8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7]);
    assert.equal(state.replay.speed, 2);
    assert.equal(state.replay.startTimeSec, 7 * H4);
    assert.equal(log.reached, 0);
  }
});

test('with loop on, a paused replay stepped past the end restarts paused', () => {
  const { engine, state, timers } = rig({ replay: { loopOnReachLive: true } });
  engine.start(9 * H4);
  engine.stepForward();
  assert.equal(state.replay.cursorTimeSec, 9 * H4);
  assert.equal(state.replay.active, true);
  assert.equal(state.replay.playing, false);
  assert.equal(timers.pending.size, 0);
});

test('a step timer that fires after it was cancelled is dropped', () => {
  const { engine, state, timers } = rig();
  engine.start(0);
  engine.play();
  const [stale] = [...timers.pending.values()];
  engine.pause();
  stale.fn();
  assert.equal(state.replay.cursorTimeSec, 0, 'a paused replay does not step');

  engine.play();
  const [second] = [...timers.pending.values()];
  engine.setSpeed(2);
  second.fn();
  assert.equal(state.replay.cursorTimeSec, 0, 'the timer replaced by a speed change does not step');
  assert.equal(timers.pending.size, 1);
  timers.advance(400);
  assert.equal(state.replay.cursorTimeSec, H4);

  const [third] = [...timers.pending.values()];
  engine.stop();
  third.fn();
  assert.equal(state.market.candles, state.market.liveCandles, 'a stopped replay stays stopped');
  assert.equal(state.replay.active, false);
});

test('a failing played step pauses and reports the error', () => {
  let fail = false;
  const { engine, state, timers, log } = rig({ rebuild: () => { if (fail) throw new Error('series gone'); } });
  engine.start(0);
  engine.play();
  fail = true;
  timers.advance(800);
  assert.equal(state.replay.playing, false);
  assert.deepEqual(log.errors, ['series gone']);
  assert.equal(timers.pending.size, 0);
});

test('a cursor that vanished from the source pauses without an error', () => {
  const { R, engine, state, timers, log } = rig();
  engine.start(4 * H4);
  engine.play();
  R.setLiveCandles(state, bars(10).map((c) => ({ ...c, time: c.time + 60 })));
  timers.advance(800);
  assert.equal(state.replay.playing, false);
  assert.equal(state.replay.active, true);
  assert.deepEqual(log.errors, []);
  assert.equal(timers.pending.size, 0);
});

test('seek reveals up to a time, pauses, keeps the start point and reports a step', () => {
  const { engine, state, timers, log, times } = rig();
  engine.seek(3 * H4);
  assert.equal(state.replay.active, false, 'no seek without a replay');
  engine.start(5 * H4);
  engine.play();
  engine.seek(2 * H4 + 1);
  assert.deepEqual(times(), [0, 1, 2, 3]);
  assert.equal(state.replay.cursorTimeSec, 3 * H4);
  assert.equal(state.replay.startTimeSec, 5 * H4);
  assert.equal(state.replay.playing, false);
  assert.equal(timers.pending.size, 0);
  assert.deepEqual(log.rebuilds.at(-1), { preserveViewport: false, resetPriceScale: true });
  assert.equal(log.steps, 1);
});

test('stop returns to the real history and restores the indicator data held for an episode', () => {
  const { engine, state, log } = rig();
  const held = { fundingRateRaw: [{ time: 9, value: 9 }], lastQuery: { interval: '1d', days: 400 } };
  engine.startFromPreset(bars(20, 100), 110 * H4);
  state.replay.derivativesBeforePreset = held;
  state.derivatives.fundingRateRaw = [{ time: 110 * H4, value: 0.01 }];
  state.live.currentCandle = { time: 99 };
  engine.play();
  engine.stop();
  assert.equal(state.market.candles, state.market.liveCandles);
  assert.deepEqual(plain(state.replay), {
    active: false, candles: null, cursorTimeSec: null, startTimeSec: null, playing: false, speed: 1, baseStepMs: 800,
    timer: null, autoplayOnStart: false, loopOnReachLive: false, source: 'live', presetCandles: null,
  });
  assert.equal('derivativesBeforePreset' in state.replay, false);
  assert.equal(state.live.currentCandle, null);
  assert.equal(state.derivatives.fundingRateRaw, held.fundingRateRaw);
  assert.equal(state.derivatives.lastQuery, held.lastQuery);
  assert.deepEqual(log.rebuilds.at(-1), { preserveViewport: false, resetPriceScale: true });
  assert.equal(engine.jumpToLive, engine.stop);
});

test('the crosshair record of the other history goes when the shown history changes, not within it', () => {
  const episode = bars(5, 1000);
  const other = bars(5, 2000);
  const rows = [
    // [what is done after a live-history crosshair was recorded, crosshair kept]
    ['start on the live history', (e) => e.start(5 * H4), false],
    ['start an episode', (e) => e.startFromPreset(episode, 1002 * H4), false],
    ['stop an episode', (e) => e.stop(), false, (e) => e.startFromPreset(episode, 1002 * H4)],
    ['another episode', (e) => e.startFromPreset(other, 2002 * H4), false, (e) => e.startFromPreset(episode, 1002 * H4)],
    ['step, seek and step back', (e) => { e.stepForward(); e.seek(1001 * H4); e.stepBackward(); }, true, (e) => e.startFromPreset(episode, 1002 * H4)],
    ['the loop back to the start', (e) => { e.stepForward(); e.stepForward(); e.stepForward(); }, true, (e) => e.startFromPreset(episode, 1002 * H4)],
    ['stop without a replay', (e) => e.stop(), true],
  ];
  for (const [name, act, kept, before] of rows) {
    const { engine, state } = rig({ replay: { loopOnReachLive: true } });
    if (before) before(engine);
    const crosshair = { time: 7 * H4, logical: 7, price: 108, owner: 'main' };
    state.lastCrosshair = crosshair;
    act(engine);
    assert.equal(state.lastCrosshair, kept ? crosshair : null, name);
  }
});

test('an episode walks its own candles and loops within them', () => {
  const episode = bars(5, 1000);
  const { engine, state, timers } = rig({ replay: { loopOnReachLive: true } });
  const live = state.market.liveCandles;
  engine.startFromPreset(episode, 1003 * H4);
  assert.equal(state.replay.source, 'preset');
  assert.equal(state.replay.presetCandles, episode);
  assert.equal(state.market.candles.length, 4, 'the lead-in is revealed at once');
  assert.equal(engine.isActive(), true);
  engine.play();
  timers.advance(800 * 2);
  assert.equal(state.replay.cursorTimeSec, 1003 * H4, 'looped back to the episode start');
  assert.equal(state.replay.source, 'preset');
  assert.equal(state.market.liveCandles, live);
});

test('progress over the source list', () => {
  const { R, engine, state } = rig({ live: bars(500) });
  assert.deepEqual(plain(R.getReplayProgress(state)), { index: -1, total: 0, startIndex: 0, ratio: 0 });
  engine.start(400 * H4);
  engine.seek(450 * H4);
  assert.deepEqual(plain(R.getReplayProgress(state)), { index: 50, total: 100, startIndex: 400, ratio: 50 / 99 });
  engine.seek(300 * H4);
  assert.deepEqual(plain(R.getReplayProgress(state)), { index: 0, total: 100, startIndex: 400, ratio: 0 }, 'before the start counts as 0');
  engine.seek(499 * H4);
  assert.equal(R.getReplayProgress(state).ratio, 1);
  state.replay.cursorTimeSec = 499 * H4 + 1;
  assert.deepEqual(plain(R.getReplayProgress(state)), { index: -1, total: 100, startIndex: 400, ratio: 0 });

  const one = rig({ live: bars(1) });
  one.engine.start(0);
  assert.deepEqual(plain(one.R.getReplayProgress(one.state)), { index: 0, total: 1, startIndex: 0, ratio: 1 });
  assert.deepEqual(plain(one.R.getReplaySourceCandles(one.state)), plain(bars(1)));
  assert.deepEqual(plain(one.R.getReplayProgress(null)), { index: -1, total: 0, startIndex: 0, ratio: 0 });
});

test('extra context merges into the source by time and keeps the revealed slice ending at the cursor', () => {
  const rows = [
    // [name, extra candles, prepended, appended, source length]
    ['150 earlier', bars(150, -150), 150, 0, 160],
    ['5 later', bars(5, 10), 0, 5, 15],
    ['both sides with overlap', bars(20, -5), 5, 5, 20],
    ['nothing new', bars(3, 2), 0, 0, 10],
  ];
  for (const [name, extra, prepended, appended, length] of rows) {
    const { engine, state, log } = rig();
    engine.start(6 * H4);
    const options = { preserveViewport: false, syncViewport: false, frameInitialViewport: false };
    const result = engine.replaceSourceCandles(extra, options);
    assert.equal(result.prepended, prepended, name);
    assert.equal(result.appended, appended, name);
    assert.equal(result.candles.length, length, name);
    assert.equal(state.market.liveCandles, result.candles, `${name}: the merged list is the live history`);
    const shown = state.market.candles;
    assert.equal(shown[shown.length - 1].time, 6 * H4, `${name}: the slice keeps its last candle`);
    assert.equal(shown.length, prepended + 7);
    assert.deepEqual(log.rebuilds.at(-1), options);
    assert.equal(log.steps, 1);
  }
});

test('extra context replaces candles of the same time and goes into an episode source', () => {
  const { engine, state } = rig();
  const episode = bars(5, 100);
  engine.startFromPreset(episode, 102 * H4);
  const fresh = { ...bars(1, 101)[0], close: 999 };
  const result = engine.replaceSourceCandles([fresh, ...bars(2, 98)]);
  assert.equal(state.replay.presetCandles, result.candles);
  assert.equal(result.prepended, 2);
  assert.equal(state.market.candles.find((c) => c.time === 101 * H4).close, 999);
  assert.notEqual(state.market.liveCandles, result.candles);
});

test('extra context without the cursor, or without a replay, changes nothing', () => {
  const idle = rig();
  assert.equal(idle.engine.replaceSourceCandles(bars(3, -3)), null);
  assert.equal(idle.state.market.liveCandles.length, 10);

  const { R, engine, state, log } = rig();
  engine.start(5 * H4);
  R.setLiveCandles(state, bars(3, 20));
  const shown = state.market.candles;
  const rebuilds = log.rebuilds.length;
  assert.equal(engine.replaceSourceCandles(bars(2, 30)), null);
  assert.equal(state.market.liveCandles.length, 3);
  assert.equal(state.market.candles, shown);
  assert.equal(log.rebuilds.length, rebuilds);
});

test('every operation is a no-op without the state or its replay group', () => {
  const w = loadScripts(['js/core/engine-context.js', 'js/core/replay-engine.js']);
  for (const getState of [() => null, () => ({ market: { candles: [], liveCandles: [] } }), undefined]) {
    const engine = w.KSV_replayEngine.createReplayEngine({ getState });
    for (const op of ['start', 'seek', 'stepForward', 'stepBackward', 'play', 'pause', 'stop']) engine[op](0);
    engine.startFromPreset(bars(3), 0);
    engine.setSpeed(2);
    assert.equal(engine.replaceSourceCandles(bars(2)), null);
    assert.equal(engine.isActive(), false);
  }
});
