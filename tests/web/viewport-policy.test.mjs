import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/constants.js', 'js/core/engine-context.js', 'js/core/viewport-policy.js']);
const VP = w.KSV_viewportPolicy;

test('initial framing: the data takes 70% of the width, between 40 and 150 bars', () => {
  const rows = [
    [0, { visibleDataBars: 40, rightPadBars: 17 }],
    [10, { visibleDataBars: 40, rightPadBars: 17 }],
    [40, { visibleDataBars: 40, rightPadBars: 17 }],
    [100, { visibleDataBars: 100, rightPadBars: 43 }],
    [150, { visibleDataBars: 150, rightPadBars: 64 }],
    [1000, { visibleDataBars: 150, rightPadBars: 64 }],
    [undefined, { visibleDataBars: 40, rightPadBars: 17 }],
    [NaN, { visibleDataBars: 40, rightPadBars: 17 }],
  ];
  for (const [n, expected] of rows) assert.deepEqual(plain(VP.computeInitialViewportBars(n)), expected, String(n));
});

test('initial range: from n - 1 - v to n - 1 + p, never before the first bar', () => {
  const rows = [
    [1000, { from: 849, to: 1063 }],
    [150, { from: 0, to: 213 }],
    [20, { from: 0, to: 36 }],
    [0, null],
  ];
  for (const [n, expected] of rows) assert.deepEqual(plain(VP.computeInitialLogicalRange(n)), expected, String(n));
});

test('initial framing without the catalogue uses the same defaults', () => {
  const bare = loadScripts(['js/core/engine-context.js', 'js/core/viewport-policy.js']);
  assert.deepEqual(plain(bare.KSV_viewportPolicy.computeInitialViewportBars(1000)), { visibleDataBars: 150, rightPadBars: 64 });
});

test('range shifts move both finite ends; a zero or non-finite delta returns the same object', () => {
  const r = { from: 10, to: 50 };
  assert.deepEqual(plain(VP.shiftLogicalRange(r, 300)), { from: 310, to: 350 });
  assert.equal(VP.shiftLogicalRange(r, 0), r);
  assert.equal(VP.shiftLogicalRange(r, NaN), r);
  assert.equal(VP.shiftLogicalRange(null, 5), null);
  assert.deepEqual(plain(VP.shiftLogicalRange({ from: 1, to: null }, 2)), { from: 3, to: null });
});

test('back-scroll paging fires only for a recent user move of the left edge back near the start', () => {
  const rows = [
    // previousFrom, from, programmatic, msSinceInput, pages
    [12, 9, false, 100, true], // drag with the pointer down
    [9.5, 9.0, false, 100, false], // half a bar of drift
    [9.76, 9.0, false, 100, true], // just over three quarters of a bar
    [20, 12, false, 100, false], // still 10 bars or more from the start
    [9, 12, false, 100, false], // forward
    [12, 9, true, 100, false], // code-driven
    [12, 9, false, 1500, false], // 1.5 s after the last input
    [12, 9, false, null, false], // never any input
    [undefined, 5, false, 100, false], // no previous edge yet
    [12, -40, false, 100, true], // beyond the first bar
  ];
  for (const [previousFrom, from, programmatic, msSinceInput, pages] of rows) {
    const got = VP.shouldPageOnRangeChange({ previousFrom, range: { from, to: from + 100 }, programmatic, msSinceInput });
    assert.equal(got, pages, JSON.stringify({ previousFrom, from, programmatic, msSinceInput }));
  }
});

test('width refit: which range events are recorded and which width changes refit', () => {
  const accepts = [
    [null, 400, true],
    [400, 401, true],
    [400, 402, false],
    [400, 40, false],
    [null, 49, false],
  ];
  for (const [recorded, width, ok] of accepts) assert.equal(VP.acceptsRangeForRefit(recorded, width), ok, `${recorded} -> ${width}`);
  const refits = [
    [400, 900, { from: 1, to: 2 }, true],
    [400, 401, { from: 1, to: 2 }, false],
    [null, 900, { from: 1, to: 2 }, false],
    [400, 900, null, false],
    [400, 30, { from: 1, to: 2 }, false],
  ];
  for (const [prev, width, range, ok] of refits) assert.equal(VP.needsRefit(prev, width, range), ok, `${prev} -> ${width}`);
});

test('width refit record: a framing by code is always the record, other ranges only at the recorded width', () => {
  // [recorded width, width now, framing, accepted]
  const rows = [
    [null, 954, false, true],
    [954, 954, false, true],
    [1003, 954, false, false], // the library's own answer to a resize
    [1003, 954, true, true], // the first view framed while the sidebar opens
    [null, 954, true, true],
    [954, 40, true, false], // too narrow to be a chart
    [954, NaN, true, false],
  ];
  for (const [recorded, width, framing, ok] of rows) {
    assert.equal(VP.acceptsRangeForRefit(recorded, width, framing), ok, JSON.stringify({ recorded, width, framing }));
  }
});

function fakeTimeScale(initial) {
  const ts = {
    range: initial,
    sets: [],
    options: [],
    scrollPos: 5,
    getVisibleLogicalRange() { return this.range; },
    setVisibleLogicalRange(r) { this.sets.push(r); this.range = r; },
    scrollPosition() { return this.scrollPos; },
  };
  return ts;
}
function fakeChart(range) {
  const ts = fakeTimeScale(range);
  return { ts, applied: [], timeScale: () => ts, applyOptions(o) { this.applied.push(o); } };
}
function fakeElement(width) {
  return { width, getBoundingClientRect() { return { width: this.width, height: 300 }; } };
}
function controller(extra = {}) {
  const state = {
    market: { candles: new Array(1000).fill(0).map((_, i) => ({ time: i })) },
    layout: { programmaticScroll: false, resizing: false },
    history: {},
    interaction: { lastInputAt: 0 },
  };
  const frames = [];
  const ctx = {
    state,
    nowMs: () => 1000,
    requestAnimationFrame: (cb) => { frames.push(cb); return frames.length; },
    ...extra,
  };
  const vc = VP.createViewportController(ctx);
  const flush = () => { while (frames.length) frames.shift()(); };
  return { vc, state, ctx, flush };
}

test('a widened chart gets its recorded range back and the followers are aligned with it', async () => {
  const main = fakeChart({ from: 100, to: 200 });
  const container = fakeElement(400);
  const followed = [];
  const { vc, state, flush } = controller({
    mainChart: main,
    chartMain: container,
    syncFollowersToMainRange: (r) => followed.push({ ...r, programmatic: state.layout.programmaticScroll }),
  });
  vc.recordRangeForWidthRefit({ from: 100, to: 200 });
  container.width = 900;
  // The library answers the resize with a range of its own (more bars on the left): not recorded.
  vc.recordRangeForWidthRefit({ from: -25, to: 200 });
  vc.onMainContainerResize();
  vc.onMainContainerResize(); // absorbed by the pending refit
  flush();
  assert.deepEqual(plain(main.ts.sets), [{ from: 100, to: 200 }]);
  assert.deepEqual(followed, [{ from: 100, to: 200, programmatic: true }]);
  await new Promise((r) => setTimeout(r, 1));
  assert.equal(state.layout.programmaticScroll, false);

  container.width = 901; // one pixel: no refit
  vc.onMainContainerResize();
  flush();
  assert.equal(main.ts.sets.length, 1);
});

test('a framing made while the width is changing is what the refit puts back', () => {
  const main = fakeChart({ from: 165, to: 316 });
  const container = fakeElement(1003);
  const { vc, flush } = controller({ mainChart: main, chartMain: container });
  // The first page's own range is recorded at the old width...
  vc.recordRangeForWidthRefit({ from: 165, to: 316 });
  // ...the sidebar opens, and the page is framed while the width differs from the record.
  container.width = 954;
  main.ts.range = { from: 148, to: 362 };
  vc.recordRangeForWidthRefit({ from: 148, to: 362 }, { framing: true });
  vc.onMainContainerResize();
  flush();
  container.width = 920;
  vc.onMainContainerResize();
  flush();
  assert.deepEqual(plain(main.ts.sets), [{ from: 148, to: 362 }]);
});

test('a plot that narrows without a container resize (a wider price scale) is refitted', () => {
  const main = fakeChart({ from: 148, to: 362 });
  let pane = 864;
  main.paneSize = () => ({ width: pane, height: 300 });
  const container = fakeElement(954);
  const { vc, flush } = controller({ mainChart: main, chartMain: container });
  vc.recordRangeForWidthRefit({ from: 148, to: 362 }, { framing: true });
  pane = 838;
  // The library keeps its bar spacing and shows fewer bars on the left.
  vc.recordRangeForWidthRefit({ from: 152.7, to: 362 });
  flush();
  assert.deepEqual(plain(main.ts.sets), [{ from: 148, to: 362 }]);
});

test('back-scroll check stores the left edge on every change and pages once per qualifying move', () => {
  let pages = 0;
  const { vc, state } = controller({ maybeLoadMoreHistory: () => { pages += 1; return Promise.resolve(); } });
  state.interaction.lastInputAt = 900; // 100 ms ago
  vc.checkBackScrollPaging({ from: 12, to: 100 });
  assert.equal(state.history._lastVisibleFrom, 12);
  vc.checkBackScrollPaging({ from: 9, to: 97 });
  assert.equal(pages, 1);
  state.layout.programmaticScroll = true;
  vc.checkBackScrollPaging({ from: 2, to: 90 });
  assert.equal(pages, 1);
  assert.equal(state.history._lastVisibleFrom, 2);
});

test('time-scale options: the start-up padding, or the user offset when preserved', () => {
  const main = fakeChart({ from: 0, to: 10 });
  const volume = fakeChart({ from: 0, to: 10 });
  const rsi = fakeChart({ from: 0, to: 10 });
  const oi = fakeChart({ from: 0, to: 10 });
  const { vc } = controller({ mainChart: main, volumeChart: volume, rsiChart: rsi, oiChart: oi });
  vc.applyTimeScaleOptions();
  assert.deepEqual(plain(main.applied.at(-1)), { timeScale: { rightOffset: 64, rightBarStaysOnScroll: false } });
  assert.deepEqual(plain(oi.applied.at(-1)), { timeScale: { rightOffset: 64, rightBarStaysOnScroll: false } });
  assert.equal(rsi.applied.length, 0, 'the RSI chart keeps the library default');
  vc.applyTimeScaleOptions({ preserveOffset: true });
  assert.equal(volume.applied.at(-1).timeScale.rightOffset, 5);
});

test('the shell resize observer resizes the canvases except during a splitter drag', () => {
  let resized = 0;
  let redraws = 0;
  const { vc, state } = controller({ resizeCanvases: () => { resized += 1; }, scheduleRedraw: () => { redraws += 1; } });
  vc.onShellResize();
  state.layout.resizing = true;
  vc.onShellResize();
  assert.deepEqual([resized, redraws], [1, 1]);
});

test('main range handler: a user move clears follow, a programmatic one does not; profiles redraw only when on', () => {
  const calls = [];
  const { vc, state } = controller({
    positionExtendedHistoryButton: () => calls.push('button'),
    scheduleVpvrRedraw: () => calls.push('vpvr'),
    scheduleOrderbookHeatmapViewportRefresh: () => calls.push('orderbook'),
  });
  state.layout.follow = true;
  state.indicators = { vpvr: false };
  state.layout.programmaticScroll = true;
  vc.onMainVisibleRangeChange({ from: 100, to: 200 });
  assert.equal(state.layout.follow, true);
  assert.deepEqual(calls, ['button', 'orderbook']);
  state.layout.programmaticScroll = false;
  state.indicators.vpvr = true;
  vc.onMainVisibleRangeChange({ from: 101, to: 201 });
  assert.equal(state.layout.follow, false);
  assert.deepEqual(calls.slice(2), ['button', 'vpvr', 'orderbook']);
  assert.equal(state.history._lastVisibleFrom, 101);
});
