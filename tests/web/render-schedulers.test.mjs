import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const context = vm.createContext({ console });
context.window = context;
for (const file of ['js/core/engine-context.js', 'js/core/render-schedulers.js']) vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), context);

// A fake page clock with animation frames and timers that only run when the test says so.
function fakePage() {
  let now = 1000;
  let frames = [];
  let timers = [];
  let nextId = 1;
  const page = {
    nowMs: () => now,
    requestAnimationFrame(fn) {
      frames.push(fn);
      return nextId++;
    },
    setTimeout(fn, ms) {
      const id = nextId++;
      timers.push({ id, at: now + ms, fn });
      return id;
    },
    clearTimeout(id) {
      timers = timers.filter((t) => t.id !== id);
    },
    // Runs the frames pending now; frames requested meanwhile wait for the next one.
    frame() {
      const due = frames;
      frames = [];
      due.forEach((fn) => fn());
      return due.length;
    },
    advance(ms) {
      const until = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const t = timers[0];
        if (!t || t.at > until) break;
        timers.shift();
        now = t.at;
        t.fn();
      }
      now = until;
    },
    get pendingFrames() {
      return frames.length;
    },
    get pendingTimers() {
      return timers.length;
    },
  };
  return page;
}

function setup(extra = {}) {
  const page = fakePage();
  const calls = [];
  const state = {
    raf: {
      overlayScheduled: false, volumeOverlayScheduled: false, derivativesAlignScheduled: false,
      heatmapScheduled: false, heatmapTimer: 0, lastHeatmapDrawAt: 0, lastPriceScaleChangeAt: 0,
      volatilityScheduled: false, rsiScheduled: false, macdScheduled: false, mayerMultipleScheduled: false,
      confluenceScheduled: false,
    },
    interaction: { active: false, mode: 'none', lastInputAt: 0, pointerId: null },
    indicators: { volatility: false, rsi: true, macd: false, mayerMultiple: false, confluence: true },
  };
  const record = (name) => (...args) => calls.push(args.length ? `${name}(${args.join(',')})` : name);
  const ctx = {
    state,
    nowMs: page.nowMs,
    requestAnimationFrame: page.requestAnimationFrame,
    setTimeout: page.setTimeout,
    clearTimeout: page.clearTimeout,
    drawOverlay: record('overlay'),
    positionCandleCountdown: record('countdown'),
    drawVolumeOverlay: record('volume'),
    drawDerivativeOverlays: record('panels'),
    drawHeatmap: record('heatmap'),
    applyVpvrOverlay: record('vpvr'),
    applyRsiFromCurrentCandles: record('rsi'),
    applyConfluenceFromCurrentCandles: record('confluence'),
    applyVolatilityFromCurrentCandles: record('volatility'),
    setLoadingIndicator: record('dots'),
    ...extra,
  };
  const s = context.KSV_renderSchedulers.createRenderSchedulers(ctx);
  return { s, page, calls, state, ctx };
}

test('ten crosshair moves within one frame paint each overlay once', () => {
  const { s, page, calls } = setup();
  for (let i = 0; i < 10; i++) {
    s.scheduleOverlayRedraw();
    s.scheduleVolumeOverlayRedraw();
    s.scheduleDerivativeOverlaysRedraw();
  }
  assert.equal(page.pendingFrames, 3);
  page.frame();
  assert.deepEqual(calls, ['overlay', 'countdown', 'volume', 'panels']);
  assert.equal(page.frame(), 0, 'nothing left over');
});

test('a request made inside a paint schedules exactly one more frame', () => {
  const { s, page, calls, ctx } = setup();
  let again = 3;
  ctx.drawOverlay = () => {
    calls.push('overlay');
    if (again-- > 0) {
      s.scheduleOverlayRedraw();
      s.scheduleOverlayRedraw();
    }
  };
  s.scheduleOverlayRedraw();
  page.frame();
  assert.equal(page.pendingFrames, 1);
  page.frame();
  assert.equal(calls.filter((c) => c === 'overlay').length, 2);
});

test('a failing paint leaves no flag stuck and the countdown still moves', () => {
  const { s, page, calls, ctx, state } = setup();
  ctx.drawOverlay = () => {
    throw new Error('boom');
  };
  const warn = console.warn;
  console.warn = () => {};
  try {
    s.scheduleOverlayRedraw();
    page.frame();
  } finally {
    console.warn = warn;
  }
  assert.equal(state.raf.overlayScheduled, false);
  assert.deepEqual(calls, ['countdown']);
  s.scheduleOverlayRedraw();
  assert.equal(page.pendingFrames, 1);
});

test('heatmap throttle: intervals by interaction, trailing timer, immediate requests', () => {
  const rows = [
    // [name, mode, price-scale change (ms before the request), ms since the last paint, expect]
    ['idle, 10 ms after a paint waits for a 48 ms timer', 'none', null, 10, { timer: 48 }],
    ['idle, 48 ms after a paint paints in the next frame', 'none', null, 48, { frame: true }],
    ['panning, 30 ms after waits 44 ms', 'pan', null, 30, { timer: 44 }],
    ['panning, 44 ms after paints', 'pan', null, 44, { frame: true }],
    ['price-axis drag, 36 ms after paints', 'yscale', null, 36, { frame: true }],
    ['price-axis drag, 20 ms after waits 36 ms', 'yscale', null, 20, { timer: 36 }],
    ['a price-scale change 100 ms ago counts as scaling', 'none', 100, 40, { frame: true }],
    ['a price-scale change 180 ms ago no longer does', 'none', 180, 40, { timer: 48 }],
  ];
  for (const [name, mode, scaleAgo, sincePaint, expect] of rows) {
    const { s, page, calls, state } = setup();
    page.advance(1000);
    state.interaction.mode = mode;
    state.raf.lastHeatmapDrawAt = page.nowMs() - sincePaint;
    if (scaleAgo !== null) state.raf.lastPriceScaleChangeAt = page.nowMs() - scaleAgo;
    s.scheduleHeatmapRedraw();
    if (expect.frame) {
      assert.equal(page.pendingFrames, 1, name);
      page.frame();
      assert.deepEqual(calls, ['heatmap'], name);
      assert.equal(state.raf.lastHeatmapDrawAt, page.nowMs(), name);
      continue;
    }
    assert.equal(page.pendingFrames, 0, name);
    assert.equal(page.pendingTimers, 1, name);
    page.advance(expect.timer - 1);
    assert.equal(page.pendingFrames, 0, `${name}: not before the interval`);
    page.advance(1);
    assert.equal(page.pendingFrames, 1, `${name}: the timer asks for a frame`);
    page.frame();
    assert.deepEqual(calls, ['heatmap'], name);
    assert.equal(state.raf.heatmapTimer, 0, name);
  }
});

test('heatmap throttle: a later request within the interval restarts the timer', () => {
  const { s, page, calls, state } = setup();
  state.raf.lastHeatmapDrawAt = page.nowMs();
  page.advance(10);
  s.scheduleHeatmapRedraw();
  page.advance(20);
  s.scheduleHeatmapRedraw();
  assert.equal(page.pendingTimers, 1);
  page.advance(47);
  assert.equal(page.pendingFrames, 0, 'the first timer was dropped');
  page.advance(1);
  page.frame();
  assert.deepEqual(calls, ['heatmap']);
});

test('scheduleRedraw paints the heatmap in the next frame even 5 ms after a paint', () => {
  const { s, page, calls, state } = setup();
  state.raf.lastHeatmapDrawAt = page.nowMs() - 5;
  s.scheduleRedraw();
  s.scheduleRedraw();
  page.frame();
  assert.deepEqual(calls.sort(), ['countdown', 'heatmap', 'overlay', 'panels', 'volume']);
});

test('an immediate request drops the pending trailing timer', () => {
  const { s, page, calls, state } = setup();
  state.raf.lastHeatmapDrawAt = page.nowMs();
  page.advance(10);
  s.scheduleHeatmapRedraw();
  s.scheduleHeatmapRedraw({ immediate: true });
  page.frame();
  page.advance(100);
  page.frame();
  assert.deepEqual(calls, ['heatmap']);
  assert.equal(state.raf.heatmapTimer, 0);
});

test('recomputes: one frame per indicator, nothing for an indicator that is off, dots cleared', () => {
  const { s, page, calls, state } = setup();
  for (let i = 0; i < 5; i++) {
    s.scheduleRsiRecompute();
    s.scheduleVolatilityRecompute();
    s.scheduleConfluenceRecompute();
  }
  assert.equal(state.raf.volatilityScheduled, false, 'volatility is off: flag stays clear');
  assert.equal(page.pendingFrames, 2);
  page.frame();
  assert.deepEqual(calls, ['rsi', 'dots(rsi,false)', 'confluence', 'dots(confluence,false)']);
  assert.equal(state.raf.rsiScheduled, false);
});

test('price-scale notifications stamp the clock and schedule the keyed canvases', () => {
  const { s, page, calls, state } = setup();
  s.notePriceScaleChange();
  assert.equal(state.raf.lastPriceScaleChangeAt, page.nowMs());
  page.frame();
  assert.deepEqual(calls.sort(), ['countdown', 'heatmap', 'overlay', 'panels', 'volume', 'vpvr']);

  calls.length = 0;
  s.notePriceAxisDrag(page.nowMs() + 3);
  s.scheduleVpvrRedraw();
  assert.equal(state.raf.lastPriceScaleChangeAt, page.nowMs() + 3);
  page.frame();
  assert.deepEqual(calls.sort(), ['heatmap', 'vpvr']);
});

test('several switches in one frame share one rebuild that keeps the viewport, and a later one gets its own', () => {
  const rebuilds = [];
  const { s, page } = setup({ rebuildDerivedSeries: (o) => rebuilds.push(JSON.stringify(o)) });
  s.scheduleRebuildDerivedSeries();
  s.scheduleRebuildDerivedSeries();
  s.scheduleRebuildDerivedSeries();
  assert.deepEqual(rebuilds, [], 'nothing before the frame');
  page.frame();
  assert.deepEqual(rebuilds, ['{"preserveViewport":true,"syncViewport":true}']);
  s.scheduleRebuildDerivedSeries();
  page.frame();
  assert.equal(rebuilds.length, 2);
  assert.equal(page.frame(), 0, 'nothing left over');
});

test('a paused chart asks for no paint or recompute frame; resumed, the next request paints again', () => {
  let paused = true;
  const { s, page, calls } = setup({ isPaused: () => paused });
  const askAll = () => {
    s.scheduleRedraw();
    s.scheduleHeatmapRedraw();
    s.scheduleVpvrRedraw();
    s.scheduleRsiRecompute();
  };
  askAll();
  assert.equal(page.pendingFrames, 0);
  assert.equal(page.pendingTimers, 0);
  paused = false;
  askAll();
  page.frame();
  assert.deepEqual(calls.sort(), ['countdown', 'dots(rsi,false)', 'heatmap', 'overlay', 'panels', 'rsi', 'volume', 'vpvr']);
});

// The page's frame jobs, as every feature and engine without a clock of its own reaches them.
function pageWithOneFrame(scripts = ['js/core/engine-context.js', 'js/core/render-schedulers.js']) {
  const frames = [];
  const timers = [];
  const page = vm.createContext({
    console: { error: () => {}, warn: () => {}, log: () => {} },
    requestAnimationFrame: (fn) => frames.push(fn),
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
  });
  page.window = page;
  for (const file of scripts) vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), page);
  const calls = [];
  return {
    w: page,
    calls,
    job: (name, more) => () => { calls.push(name); if (more) more(); },
    frame() {
      const due = frames.splice(0);
      due.forEach((fn) => fn());
      return due.length;
    },
    timer() {
      const due = timers.splice(0);
      due.forEach((t) => t.fn());
      return due.map((t) => t.ms);
    },
    get pendingFrames() { return frames.length; },
  };
}

const sharedFrameCases = [
  ['a kind asked ten times before its frame runs once', (p) => {
    for (let i = 0; i < 10; i++) p.w.KSV_engineContext.frame('list', p.job('list'));
  }, [['list']]],
  ['jobs run in the order asked, a second ask of a waiting kind keeps its place', (p) => {
    const frame = p.w.KSV_engineContext.frame;
    frame('toolbar', p.job('toolbar'));
    frame('labels', p.job('labels'));
    frame(null, p.job('once'));
    frame('toolbar', p.job('toolbar again'));
    frame(null, p.job('once more'));
  }, [['toolbar', 'labels', 'once', 'once more']]],
  ['a job asked while the frame runs waits for the next one, also of its own kind', (p) => {
    const frame = p.w.KSV_engineContext.frame;
    frame('pass', p.job('pass', () => frame('pass', p.job('pass 2'))));
    frame(null, p.job('first', () => frame(null, p.job('second'))));
  }, [['pass', 'first'], ['pass 2', 'second']]],
  ['a failing job leaves the jobs after it running and its kind free for the next frame', (p) => {
    const frame = p.w.KSV_engineContext.frame;
    frame('broken', () => { p.calls.push('broken'); frame('broken', p.job('retry')); throw new Error('paint'); });
    frame('after', p.job('after'));
  }, [['broken', 'after'], ['retry']]],
  ['the chart schedulers and the engines share the frame with the page jobs', (p) => {
    const state = { raf: {}, indicators: {} };
    const s = p.w.KSV_renderSchedulers.createRenderSchedulers({ state, drawOverlay: p.job('overlay') });
    p.w.KSV_engineContext.frame('grid', p.job('grid'));
    s.scheduleOverlayRedraw();
    p.w.KSV_engineContext.create({}).raf(p.job('engine'));
  }, [['grid', 'overlay', 'engine']]],
  ['a job asked after the chart library queued its paint runs after that paint', (p) => {
    const frame = p.w.KSV_engineContext.frame;
    frame('before', p.job('before'));
    p.w.requestAnimationFrame(p.job('library paint'));
    frame('after', p.job('after'));
  }, [['before', 'library paint', 'after']]],
  ['a parked chart asks no paint, while the page jobs still run', (p) => {
    const state = { raf: {}, indicators: {} };
    const s = p.w.KSV_renderSchedulers.createRenderSchedulers({ state, isPaused: () => true, drawOverlay: p.job('overlay') });
    s.scheduleOverlayRedraw();
    s.scheduleRedraw();
    p.w.KSV_engineContext.frame('grid', p.job('grid'));
  }, [['grid']]],
];

test('the page\'s frame jobs: by kind, in order, after what the library queued before them, parked or not', () => {
  for (const [name, ask, expected] of sharedFrameCases) {
    const p = pageWithOneFrame();
    ask(p);
    const seen = [];
    for (let i = 0; i < 5 && p.pendingFrames; i++) {
      const before = p.calls.length;
      p.frame();
      seen.push(p.calls.slice(before));
    }
    assert.deepEqual(seen, expected, name);
  }
});

test('before the schedulers have loaded a frame job waits on a 16 ms timer, still once per kind', () => {
  const p = pageWithOneFrame(['js/core/engine-context.js']);
  const frame = p.w.KSV_engineContext.frame;
  frame('list', p.job('list'));
  frame('list', p.job('list again'));
  frame(null, p.job('once'));
  assert.equal(p.pendingFrames, 0, 'no platform frame without the schedulers');
  assert.deepEqual(p.timer(), [16, 16]);
  assert.deepEqual(p.calls, ['list', 'once']);
  frame('list', p.job('list next'));
  assert.deepEqual(p.timer(), [16], 'the kind is free once its job ran');
});
