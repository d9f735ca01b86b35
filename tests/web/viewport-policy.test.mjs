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
    // The tasks between frames run in the same queue, in order.
    setTimeout: (cb) => { frames.push(cb); return frames.length; },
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

// A main chart whose candle series and time scale share one list of bar times, so bars can be
// put in front (a history page) or behind (live bars) between a record and a refit.
function barChart(count, range) {
  const main = fakeChart(range);
  const bars = { times: Array.from({ length: count }, (_, i) => 1000 + i) };
  const spacing = 4;
  Object.assign(main.ts, {
    timeToCoordinate(time) {
      const i = bars.times.indexOf(time);
      return i < 0 ? null : (i - this.range.from) * spacing;
    },
    coordinateToLogical(x) { return this.range.from + x / spacing; },
  });
  const series = {
    dataByIndex(index, direction) {
      const n = bars.times.length;
      let i = Math.round(index);
      if (i >= n) i = direction < 0 ? n - 1 : -1;
      if (i < 0) i = direction > 0 && n ? 0 : -1;
      return i < 0 ? null : { time: bars.times[i], close: 1 };
    },
  };
  return { main, series, bars };
}

test('a refit keeps the recorded view on the same bars when bars were added in front or behind meanwhile', () => {
  const rows = [
    // [recorded range, bars put in front, bars appended, expected refit]
    [{ from: 148, to: 362 }, 250, 0, { from: 398, to: 612 }], // newest bar in view: keeps its distance to it
    [{ from: 148, to: 362 }, 0, 2, { from: 150, to: 364 }], // two live bars since: the view follows them
    [{ from: 50, to: 200 }, 250, 3, { from: 300, to: 450 }], // an older view: held to its first bar
  ];
  for (const [recorded, front, behind, expected] of rows) {
    const { main, series, bars } = barChart(300, recorded);
    const container = fakeElement(805);
    const { vc, flush } = controller({ mainChart: main, candleSeries: series, chartMain: container });
    vc.recordRangeForWidthRefit(recorded);
    bars.times = [...Array.from({ length: front }, (_, i) => i), ...bars.times, ...Array.from({ length: behind }, (_, i) => 5000 + i)];
    container.width = 1274;
    main.ts.range = { from: recorded.from + front - 140, to: recorded.to + front };
    vc.recordRangeForWidthRefit(main.ts.range);
    vc.onMainContainerResize();
    flush();
    assert.deepEqual(plain(main.ts.sets.at(-1)), expected, JSON.stringify({ recorded, front, behind }));
  }
});

test('the range the library lays out for a new width never pages history, even right after input', async () => {
  let pages = 0;
  const main = fakeChart({ from: 148, to: 362 });
  const container = fakeElement(805);
  const { vc, state, flush } = controller({ mainChart: main, chartMain: container, maybeLoadMoreHistory: () => { pages += 1; return Promise.resolve(); } });
  vc.recordRangeForWidthRefit({ from: 148, to: 362 });
  state.history._lastVisibleFrom = 148;
  state.interaction.lastInputAt = 900;
  container.width = 1274;
  vc.checkBackScrollPaging({ from: 6.5, to: 362 });
  assert.equal(pages, 0, 'a width change is settling');
  vc.onMainContainerResize();
  flush();
  await new Promise((r) => setTimeout(r, 1)); // the refit's own move is programmatic until then
  state.history._lastVisibleFrom = 20;
  vc.checkBackScrollPaging({ from: 5, to: 200 });
  assert.equal(pages, 1, 'a scroll back at the settled width pages');
});
