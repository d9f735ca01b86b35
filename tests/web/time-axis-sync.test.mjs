import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

// A chart double that fires its range listeners synchronously, as the library does when a
// range is set on a chart with data.
function fakeChart(name, { scaleWidth = 90 } = {}) {
  const listeners = [];
  const chart = {
    name,
    range: null,
    sets: 0,
    barSpacing: 6,
    timeVisible: true,
    scaleWidth,
    minimumWidth: 90,
    timeScale() {
      return {
        getVisibleLogicalRange: () => chart.range,
        setVisibleLogicalRange: (r) => chart.userMove(r, true),
        subscribeVisibleLogicalRangeChange: (fn) => listeners.push(fn),
        options: () => ({ barSpacing: chart.barSpacing, visible: chart.timeVisible }),
        applyOptions: (o) => { if (o.barSpacing !== undefined) chart.barSpacing = o.barSpacing; },
        scrollToRealTime: () => { chart.snapped = (chart.snapped || 0) + 1; },
      };
    },
    applyOptions(o) {
      if (o.timeScale && 'visible' in o.timeScale) chart.timeVisible = o.timeScale.visible;
    },
    priceScale() {
      return {
        width: () => Math.max(chart.scaleWidth, chart.minimumWidth),
        applyOptions: (o) => { if (o.minimumWidth !== undefined) chart.minimumWidth = o.minimumWidth; },
      };
    },
    // A range change, by code (set) or by the user's pan in the library.
    userMove(r, bySet = false) {
      if (bySet) chart.sets += 1;
      chart.range = { from: r.from, to: r.to };
      for (const fn of listeners) fn(chart.range);
    },
  };
  return chart;
}

function fakeContainer() {
  const handlers = {};
  return {
    nodeType: 1,
    styleWatchers: [],
    addEventListener(type, fn) { (handlers[type] ||= []).push(fn); },
    fire(type, e = {}) { for (const fn of handlers[type] || []) fn(e); },
    // The library restyling a cell inside the chart (it lays a wider price scale out so).
    restyle() { for (const fn of this.styleWatchers) fn([]); },
  };
}
// Style watchers on the fake containers, as the page's MutationObserver would be.
class FakeMutationObserver {
  constructor(fn) { this.fn = fn; }
  observe(el) { if (el && el.styleWatchers) el.styleWatchers.push(this.fn); }
}
function panelEl(id) {
  const classes = new Set();
  return {
    id,
    style: { display: '' },
    classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c), contains: (c) => classes.has(c) },
  };
}

function setup({ panels = ['rsi', 'macd'], volumeEnabled = true } = {}) {
  const w = loadScripts(['js/core/constants.js', 'js/core/engine-context.js', 'js/core/viewport-policy.js', 'js/core/sync.js', 'js/core/panel-registry.js'], {
    globals: { getComputedStyle: () => ({ display: 'block', visibility: 'visible' }), MutationObserver: FakeMutationObserver },
  });
  let now = 10000;
  const frames = [];
  const state = {
    market: { candles: new Array(100).fill(0).map((_, i) => ({ time: i * 60, close: i })) },
    layout: { programmaticScroll: false, volumeEnabled, follow: true },
    interaction: { lastInputAt: 0 },
    sync: { activeChart: null, activeUntil: 0 },
    indicators: {},
  };
  const reg = {
    mainChart: fakeChart('main'),
    volumeChart: fakeChart('volume'),
    mainPanel: panelEl('mainPanel'),
    volumePanel: panelEl('volumePanel'),
    chartMainAxisBg: { style: { display: '' } },
  };
  const containers = {};
  const stack = [reg.mainPanel, reg.volumePanel];
  for (const key of panels) {
    reg[key + 'Chart'] = fakeChart(key);
    reg[key + 'Panel'] = panelEl(key + 'Panel');
    stack.push(reg[key + 'Panel']);
    state.indicators[key] = true;
  }
  const redraws = [];
  const mgr = w.KSV_sync.create({
    state,
    nowMs: () => now,
    getCharts: () => ({ ...reg }),
    getVisiblePanelsInOrder: () => stack.filter((el) => el.style.display !== 'none'),
    scheduleFns: { scheduleOverlayRedraw: () => redraws.push('overlay') },
    requestAnimationFrame: (cb) => frames.push(cb),
  });
  for (const [name, chart] of Object.entries(reg)) {
    if (!name.endsWith('Chart')) continue;
    containers[name] = fakeContainer();
    mgr.registerChartForTimeSync(chart, containers[name]);
  }
  const charts = Object.entries(reg).filter(([n]) => n.endsWith('Chart')).map(([, c]) => c);
  return {
    w, mgr, state, reg, containers, stack, charts, redraws,
    advance: (ms) => { now += ms; },
    flushFrames: () => { while (frames.length) frames.shift()(); },
    // One animation frame: the callbacks queued before it began.
    frame: () => { for (const cb of frames.splice(0, frames.length)) cb(); },
    pendingFrames: () => frames.length,
    ranges: () => Object.fromEntries(charts.map((c) => [c.name, c.range && plain(c.range)])),
  };
}

test('a pan on the main chart gives every follower the same logical range', () => {
  const t = setup();
  t.reg.mainChart.userMove({ from: 10, to: 60 });
  assert.deepEqual(t.ranges(), {
    main: { from: 10, to: 60 }, volume: { from: 10, to: 60 }, rsi: { from: 10, to: 60 }, macd: { from: 10, to: 60 },
  });
  assert.ok(t.redraws.length > 0, 'the overlays are scheduled');
});

test('the chart touched last leads; a follower that merely follows never leads', () => {
  const t = setup();
  t.reg.mainChart.userMove({ from: 0, to: 50 });
  t.containers.rsiChart.fire('pointerdown');
  t.reg.rsiChart.userMove({ from: 5, to: 40 }); // zoom on the indicator panel
  assert.deepEqual(t.ranges().main, { from: 5, to: 40 }, 'the main chart follows the indicator panel');
  // While the RSI panel leads, the main chart's own events do not lead.
  t.reg.mainChart.userMove({ from: 7, to: 42 });
  assert.deepEqual(t.ranges().macd, { from: 5, to: 40 });
  // Each move with the button held renews the lead for 900 ms.
  for (let i = 0; i < 4; i += 1) {
    t.advance(500);
    t.containers.rsiChart.fire('pointermove', { buttons: 1 });
    t.reg.rsiChart.userMove({ from: 6 + i, to: 41 + i });
  }
  assert.deepEqual(t.ranges().macd, { from: 9, to: 44 }, 'still leading after 2 s of dragging');
  t.advance(901);
  t.reg.mainChart.userMove({ from: 20, to: 70 });
  assert.deepEqual(t.ranges().rsi, { from: 20, to: 70 }, 'the main chart leads again 900 ms after the last move');
});

test('a wheel zoom on the volume chart leads for 1200 ms', () => {
  const t = setup();
  t.containers.volumeChart.fire('wheel');
  t.advance(1100);
  t.reg.volumeChart.userMove({ from: 1, to: 30 });
  assert.deepEqual(t.ranges().main, { from: 1, to: 30 });
  t.advance(200);
  t.reg.volumeChart.userMove({ from: 2, to: 31 });
  assert.deepEqual(t.ranges().main, { from: 1, to: 30 }, 'the lead has expired');
  assert.ok(t.state.interaction.lastInputAt > 0);
});

test('a programmatic move neither leads the followers nor marks user input', () => {
  const t = setup();
  t.reg.mainChart.userMove({ from: 0, to: 50 });
  t.state.layout.programmaticScroll = true;
  t.containers.mainChart.fire('pointerdown');
  const inputAt = t.state.interaction.lastInputAt;
  t.reg.mainChart.userMove({ from: 30, to: 80 });
  assert.deepEqual(t.ranges().rsi, { from: 0, to: 50 });
  assert.equal(t.state.interaction.lastInputAt, inputAt);
});

test('a leader that moves by itself while its move by code is under way takes the followers along once it has painted', () => {
  const t = setup();
  t.reg.mainChart.userMove({ from: 154, to: 363 });
  t.flushFrames();
  t.state.layout.programmaticScroll = true;
  // The code's move, copied by the caller; then the price chart's own resize, in the same window.
  t.reg.mainChart.userMove({ from: 150, to: 363 });
  for (const c of t.charts) if (c !== t.reg.mainChart) c.userMove({ from: 150, to: 363 }, true);
  t.reg.mainChart.userMove({ from: 149, to: 363 });
  t.state.layout.programmaticScroll = false;
  t.flushFrames();
  for (const [name, r] of Object.entries(t.ranges())) assert.deepEqual(r, { from: 149, to: 363 }, name);
});

test('a follower whose range already matches within 0.001 is not set again', () => {
  const t = setup();
  t.reg.mainChart.userMove({ from: 10, to: 60 });
  const sets = t.reg.rsiChart.sets;
  t.reg.mainChart.userMove({ from: 10.0005, to: 60.0004 });
  assert.equal(t.reg.rsiChart.sets, sets);
  t.reg.mainChart.userMove({ from: 10.01, to: 60 });
  assert.equal(t.reg.rsiChart.sets, sets + 1);
});

test('a follower whose range moves by itself (its own late resize) takes the leader\'s range again', () => {
  const t = setup();
  t.reg.mainChart.userMove({ from: 148, to: 362 });
  // The volume chart resizes a frame after the main chart and keeps its bar spacing.
  t.reg.volumeChart.userMove({ from: 159.3, to: 362 });
  assert.deepEqual(t.ranges().volume, { from: 148, to: 362 });
  assert.deepEqual(t.ranges().rsi, { from: 148, to: 362 }, 'the other followers are untouched');
});

test('the leader\'s bar spacing is copied to the followers', () => {
  const t = setup();
  t.reg.mainChart.barSpacing = 11.5;
  t.reg.mainChart.userMove({ from: 3, to: 9 });
  assert.equal(t.reg.macdChart.barSpacing, 11.5);
});

test('switched-off panels take no range, from the leader nor from the main-range copy, until they are shown', () => {
  const t = setup();
  t.reg.macdPanel.style.display = 'none';
  t.reg.mainChart.userMove({ from: 10, to: 60 });
  assert.equal(t.ranges().macd, null);
  t.mgr.syncFollowersToMainRange();
  assert.equal(t.ranges().macd, null);
  assert.deepEqual(t.ranges().rsi, { from: 10, to: 60 });
  t.reg.macdPanel.style.display = '';
  t.mgr.syncFollowersToMainRange();
  assert.deepEqual(t.ranges().macd, { from: 10, to: 60 });
});

test('time labels: only the lowest visible panel shows them, handed over once the new one has painted', () => {
  const t = setup({ volumeEnabled: false });
  t.reg.volumePanel.style.display = 'none';
  t.reg.mainChart.userMove({ from: 10, to: 60 }); // every chart has data
  const owner = () => {
    t.mgr.applySharedTimeAxisVisibility();
    return Object.fromEntries(t.charts.map((c) => [c.name, c.timeVisible]));
  };
  const shown = () => Object.fromEntries(t.charts.map((c) => [c.name, c.timeVisible]));
  assert.equal(t.mgr.getBottomTimeAxisOwner(), 'macd');
  assert.deepEqual(owner(), { main: false, volume: false, rsi: false, macd: true });
  // Moving RSI below MACD moves the labels to RSI; MACD keeps its own until RSI has painted.
  t.stack.splice(2, 2, t.reg.macdPanel, t.reg.rsiPanel);
  assert.deepEqual(owner(), { main: false, volume: false, rsi: true, macd: true });
  t.flushFrames();
  assert.deepEqual(shown(), { main: false, volume: false, rsi: true, macd: false });
  assert.equal(t.reg.chartMainAxisBg.style.display, 'none');
  // Every panel hidden: the main chart and its axis background show them (the hidden ones keep none).
  t.reg.rsiPanel.style.display = 'none';
  t.reg.macdPanel.style.display = 'none';
  t.state.indicators.rsi = false;
  t.state.indicators.macd = false;
  assert.deepEqual(owner(), { main: true, volume: false, rsi: false, macd: false });
  assert.equal(t.reg.chartMainAxisBg.style.display, '');
});

test('a new lowest panel without data leaves the labels where they were until its data is drawn', () => {
  const t = setup({ volumeEnabled: true, panels: ['rsi'] });
  t.reg.mainChart.userMove({ from: 10, to: 60 });
  t.reg.rsiPanel.style.display = 'none';
  t.state.indicators.rsi = false;
  t.mgr.applySharedTimeAxisVisibility();
  const shown = () => Object.fromEntries(t.charts.map((c) => [c.name, c.timeVisible]));
  assert.deepEqual(shown(), { main: false, volume: true, rsi: false });
  // RSI switched on, its chart still empty: a chart without data has no range, whatever it is given.
  const move = t.reg.rsiChart.userMove;
  t.reg.rsiChart.userMove = () => {};
  t.reg.rsiChart.range = null;
  t.reg.rsiPanel.style.display = '';
  t.state.indicators.rsi = true;
  t.mgr.applySharedTimeAxisVisibility();
  for (let i = 0; i < 5; i++) t.frame();
  assert.deepEqual(shown(), { main: false, volume: true, rsi: true }, 'the volume labels stay while RSI has nothing to label');
  t.reg.rsiChart.userMove = move;
  t.reg.rsiChart.range = { from: 10, to: 60 };
  t.frame();
  t.frame();
  t.frame();
  assert.deepEqual(shown(), { main: false, volume: false, rsi: true });
});

test('a lowest panel whose data never comes leaves the labels on the panel above, and takes them when its data does', async () => {
  const t = setup({ volumeEnabled: true, panels: ['rsi'] });
  t.reg.mainChart.userMove({ from: 10, to: 60 });
  t.reg.rsiPanel.style.display = 'none';
  t.state.indicators.rsi = false;
  t.mgr.applySharedTimeAxisVisibility();
  const shown = () => Object.fromEntries(t.charts.map((c) => [c.name, c.timeVisible]));
  const move = t.reg.rsiChart.userMove;
  t.reg.rsiChart.userMove = () => {};
  t.reg.rsiChart.range = null;
  t.reg.rsiPanel.style.display = '';
  t.state.indicators.rsi = true;
  t.mgr.applySharedTimeAxisVisibility();
  for (let i = 0; i < 5; i++) t.frame();
  t.advance(11000);
  t.frame();
  await new Promise((r) => setTimeout(r, 600));
  assert.deepEqual(shown(), { main: false, volume: true, rsi: false }, 'an empty lowest panel never takes the labels, nor shows a blank axis');
  t.reg.rsiChart.userMove = move;
  t.reg.rsiChart.range = { from: 10, to: 60 };
  await new Promise((r) => setTimeout(r, 600));
  t.frame();
  t.frame();
  assert.deepEqual(shown(), { main: false, volume: false, rsi: true });
});

test('an extra slot below the panels takes the labels two paints after its chart has data', () => {
  const t = setup({ volumeEnabled: false, panels: ['rsi'] });
  t.reg.volumePanel.style.display = 'none';
  t.reg.mainChart.userMove({ from: 10, to: 60 });
  t.mgr.applySharedTimeAxisVisibility();
  t.flushFrames();
  const slot = { chart: fakeChart('slot'), el: panelEl('slotPanel') };
  slot.chart.range = { from: 10, to: 60 };
  t.w.KSV_communityPanels = {
    getBottomAxisCandidates: () => [{ key: 'slot:0', enabled: true, el: slot.el, chart: slot.chart }],
    applySharedTimeAxisVisibility: (owner) => { slot.chart.timeVisible = owner === 'slot:0'; },
  };
  t.stack.push(slot.el);
  t.mgr.applySharedTimeAxisVisibility();
  assert.equal(t.reg.rsiChart.timeVisible, true, 'RSI keeps its labels until the slot has painted');
  for (let i = 0; i < 3; i++) t.frame();
  assert.deepEqual([t.reg.rsiChart.timeVisible, slot.chart.timeVisible], [false, true], 'one axis once the slot has painted');
  // A second slot below the first: the first keeps its labels until the second has data.
  const second = { chart: fakeChart('slot1'), el: panelEl('slot1Panel') };
  second.chart.range = null;
  const slots = [{ key: 'slot:0', enabled: true, el: slot.el, chart: slot.chart }, { key: 'slot:1', enabled: true, el: second.el, chart: second.chart }];
  t.w.KSV_communityPanels = {
    getBottomAxisCandidates: () => slots,
    applySharedTimeAxisVisibility: (owner, kept) => {
      slot.chart.timeVisible = owner === 'slot:0' || kept === 'slot:0';
      second.chart.timeVisible = owner === 'slot:1' || kept === 'slot:1';
    },
  };
  t.stack.push(second.el);
  t.mgr.applySharedTimeAxisVisibility();
  for (let i = 0; i < 3; i++) t.frame();
  assert.equal(slot.chart.timeVisible, true, 'the first slot keeps its labels while the second has none');
  second.chart.range = { from: 10, to: 60 };
  for (let i = 0; i < 3; i++) t.frame();
  assert.deepEqual([slot.chart.timeVisible, second.chart.timeVisible], [false, true]);
});

test('the panels that show the time labels are marked for the room they take, a slot given back too', () => {
  const t = setup({ volumeEnabled: true, panels: ['rsi', 'macd'] });
  t.reg.mainChart.userMove({ from: 10, to: 60 });
  const marked = () => [t.reg.volumePanel, t.reg.rsiPanel, t.reg.macdPanel, slot.el]
    .filter((el) => el.classList.contains('has-time-axis')).map((el) => el.id);
  const slot = { chart: fakeChart('slot'), el: panelEl('communityPanel6') };
  slot.chart.range = { from: 10, to: 60 };
  let slots = [];
  t.w.KSV_communityPanels = {
    getBottomAxisCandidates: () => slots,
    applySharedTimeAxisVisibility: (owner, kept) => { slot.chart.timeVisible = owner === 'communitySlot6' || kept === 'communitySlot6'; },
  };
  t.mgr.applySharedTimeAxisVisibility();
  t.flushFrames();
  assert.deepEqual(marked(), ['macdPanel']);
  // A slot below: both carry labels until the slot has painted, then the slot alone.
  slots = [{ key: 'communitySlot6', enabled: true, el: slot.el, chart: slot.chart }];
  t.stack.push(slot.el);
  t.mgr.applySharedTimeAxisVisibility();
  assert.deepEqual(marked(), ['macdPanel', 'communityPanel6']);
  t.flushFrames();
  assert.deepEqual(marked(), ['communityPanel6']);
  // The slot given back: the panel above takes the labels and the slot keeps no mark.
  slots = [];
  t.stack.pop();
  t.mgr.applySharedTimeAxisVisibility();
  t.flushFrames();
  assert.deepEqual(marked(), ['macdPanel']);
  // With the volume the only lower panel, the volume.
  for (const key of ['rsi', 'macd']) {
    t.state.indicators[key] = false;
    t.reg[key + 'Panel'].style.display = 'none';
  }
  t.mgr.applySharedTimeAxisVisibility();
  t.flushFrames();
  assert.deepEqual(marked(), ['volumePanel']);
});

test('time labels fall back to the candidate order when the stack does not answer', () => {
  const t = setup({ panels: ['rsi', 'oi'] });
  t.state.indicators.openInterest = true;
  t.stack.length = 0; // no layout manager yet
  assert.equal(t.mgr.getBottomTimeAxisOwner(), 'rsi', 'the last eligible candidate in the fixed order');
});

test('a switched-on panel without a chart gets one when the axis is applied', () => {
  const t = setup({ panels: [] });
  let ensured = 0;
  t.state.indicators.mayerMultiple = true;
  const panel = panelEl('mayerMultiplePanel');
  t.stack.push(panel);
  const mgr = t.w.KSV_sync.create({
    state: t.state,
    getCharts: () => ({ ...t.reg, mayerMultiplePanel: panel, ensureMayerMultipleChart: () => { ensured += 1; } }),
    getVisiblePanelsInOrder: () => t.stack,
  });
  mgr.applySharedTimeAxisVisibility();
  assert.equal(ensured, 1);
});

test('live edge snap: only while following and within 8 bars of the last candle', () => {
  const rows = [
    [{ from: 50, to: 95 }, true, 1],
    [{ from: 50, to: 92.5 }, true, 1],
    [{ from: 50, to: 92 }, true, 0],
    [{ from: 50, to: 95 }, false, 0],
  ];
  for (const [range, follow, snaps] of rows) {
    const t = setup();
    t.reg.mainChart.range = range;
    t.state.layout.follow = follow;
    t.mgr.snapToLatest();
    assert.equal(t.reg.mainChart.snapped || 0, snaps, JSON.stringify([range, follow]));
    assert.equal(t.reg.volumeChart.snapped || 0, snaps);
  }
});

test('the initial viewport frames every chart under the programmatic flag', async () => {
  const t = setup();
  t.state.market.candles = t.state.market.candles.slice(0, 20);
  let flagDuringSet = null;
  const orig = t.reg.rsiChart.userMove;
  t.reg.rsiChart.userMove = (r, bySet) => { flagDuringSet = t.state.layout.programmaticScroll; orig(r, bySet); };
  t.mgr.applyInitialViewport();
  assert.deepEqual(t.ranges(), {
    main: { from: 0, to: 36 }, volume: { from: 0, to: 36 }, rsi: { from: 0, to: 36 }, macd: { from: 0, to: 36 },
  });
  assert.equal(flagDuringSet, true);
  await new Promise((r) => setTimeout(r, 1));
  assert.equal(t.state.layout.programmaticScroll, false);
});

test('price scales: every chart takes the widest measured width so the plots line up', () => {
  const t = setup();
  t.reg.rsiChart.scaleWidth = 104;
  t.reg.macdPanel.style.display = 'none';
  t.reg.macdChart.scaleWidth = 140; // hidden: not measured
  t.reg.mainChart.userMove({ from: 1, to: 2 });
  t.flushFrames();
  assert.deepEqual(t.charts.map((c) => c.minimumWidth), [104, 104, 104, 104]);
  // A label that narrows again does not shrink the scales.
  t.reg.rsiChart.scaleWidth = 80;
  t.mgr.equalizePriceScaleWidths();
  assert.deepEqual(t.charts.map((c) => c.minimumWidth), [104, 104, 104, 104]);
});

test('price scales: a label the library widens a paint later, and the range drift it causes, are caught when it lays the scale out', () => {
  const t = setup();
  t.reg.rsiChart.scaleWidth = 104;
  t.mgr.scheduleAxisWidthPass();
  t.frame();
  t.frame();
  assert.deepEqual(t.charts.map((c) => c.minimumWidth), [104, 104, 104, 104]);
  // The library's second paint lays out the wider label; meanwhile a narrowed plot kept its
  // bar spacing, so the follower's range no longer matches the leader's.
  t.reg.macdChart.scaleWidth = 121;
  t.reg.mainChart.range = { from: 10, to: 60 };
  t.reg.macdChart.range = { from: 12.5, to: 60 };
  t.containers.macdChart.restyle();
  // Every chart has the new minimum in the same task, before the next frame paints.
  assert.deepEqual(t.charts.map((c) => c.minimumWidth), [121, 121, 121, 121]);
  t.flushFrames();
  assert.deepEqual(t.charts.map((c) => c.minimumWidth), [121, 121, 121, 121]);
  for (const c of t.charts) assert.deepEqual(plain(c.range), { from: 10, to: 60 }, c.name);
});

test('price scales: a follower that lays its new width out a paint after the realignment is realigned again', () => {
  const t = setup();
  t.reg.mainChart.range = { from: 10, to: 60 };
  t.reg.macdChart.scaleWidth = 121;
  t.containers.macdChart.restyle();
  t.frame();
  t.frame();
  for (const c of t.charts) assert.deepEqual(plain(c.range), { from: 10, to: 60 }, c.name);
  // Its plot narrows in the paint after the copy, keeping its bar spacing, with no event.
  t.reg.rsiChart.range = { from: 14.7, to: 60 };
  t.flushFrames();
  for (const c of t.charts) assert.deepEqual(plain(c.range), { from: 10, to: 60 }, c.name);
});

test('a follower whose data arrives after it took the leader\'s range is realigned by the look after the data', () => {
  const t = setup();
  t.reg.mainChart.range = { from: 148, to: 362 };
  // It kept only the bar spacing of a wider plot; its data gives it a range of its own, silently.
  t.reg.macdChart.range = { from: 152.72, to: 362 };
  t.mgr.scheduleAxisWidthPass();
  t.flushFrames();
  for (const c of t.charts) assert.deepEqual(plain(c.range), { from: 148, to: 362 }, c.name);
});

test('the look after new data asks no further frame when every follower is on the leader\'s range and no label widened', () => {
  const t = setup();
  t.mgr.scheduleAxisWidthPass();
  t.flushFrames();
  for (const c of t.charts) c.range = { from: 148, to: 362 };
  const sets = t.charts.map((c) => c.sets);
  // A live tick: the data changed, the ranges and widths did not.
  t.mgr.scheduleAxisWidthPass();
  assert.equal(t.pendingFrames(), 1);
  t.frame();
  assert.equal(t.pendingFrames(), 0, 'nothing to realign: no frame asked');
  assert.deepEqual(t.charts.map((c) => c.sets), sets, 'no range given again');
  // One follower off the leader's range: the look realigns it, and checks again after.
  t.reg.rsiChart.range = { from: 150, to: 362 };
  t.mgr.scheduleAxisWidthPass();
  t.flushFrames();
  for (const c of t.charts) assert.deepEqual(plain(c.range), { from: 148, to: 362 }, c.name);
});

test('price scales: a label the page paints wider than the axes widens every chart together, never narrows it', () => {
  const t = setup();
  assert.equal(t.mgr.requestAxisWidth(117.4), 118);
  assert.deepEqual(t.charts.map((c) => c.minimumWidth), [118, 118, 118, 118]);
  assert.equal(t.mgr.requestAxisWidth(95), 118);
  assert.deepEqual(t.charts.map((c) => c.minimumWidth), [118, 118, 118, 118]);
});

test('registering a chart twice binds it once', () => {
  const t = setup();
  const before = t.reg.rsiChart.sets;
  t.mgr.registerChartForTimeSync(t.reg.mainChart, fakeContainer());
  t.reg.mainChart.userMove({ from: 4, to: 8 });
  assert.equal(t.reg.rsiChart.sets, before + 1);
});

test('a replay lays the source times out as whitespace on every chart, once, and takes them away at the end', () => {
  const t = setup();
  const added = new Map();
  const removed = [];
  const scaleOptions = new Map();
  for (const chart of t.charts) {
    const ts = chart.timeScale;
    chart.timeScale = () => ({ ...ts(), applyOptions: (o) => scaleOptions.set(chart.name, { ...scaleOptions.get(chart.name), ...o }) });
    chart.addLineSeries = (opts) => {
      const s = { opts, sets: [], setData(d) { s.sets.push(d); } };
      added.set(chart.name, [...(added.get(chart.name) || []), s]);
      return s;
    };
    chart.removeSeries = (s) => removed.push([chart.name, s]);
  }
  const times = [60, 120, 180, 240];
  t.mgr.setReplayTimeAxis(times);
  t.mgr.setReplayTimeAxis(times);
  for (const chart of t.charts) {
    const list = added.get(chart.name);
    assert.equal(list.length, 1, `${chart.name}: one axis series`);
    assert.equal(list[0].opts.visible, false);
    assert.deepEqual(plain(list[0].sets), [[{ time: 60 }, { time: 120 }, { time: 180 }, { time: 240 }]], `${chart.name}: set once`);
    assert.equal(scaleOptions.get(chart.name).allowShiftVisibleRangeOnWhitespaceReplacement, true, `${chart.name}: follows revealed bars`);
    assert.equal(chart.__ksvReplayAxis, true);
  }
  t.mgr.setReplayTimeAxis(null);
  assert.deepEqual(removed.map(([name, s]) => [name, s === added.get(name)[0]]), t.charts.map((c) => [c.name, true]));
  for (const chart of t.charts) {
    assert.equal(scaleOptions.get(chart.name).allowShiftVisibleRangeOnWhitespaceReplacement, false);
    assert.equal(chart.__ksvReplayAxis, false);
  }
});

test('while the times are laid out ahead, time lookups on the charts see only the revealed bars', () => {
  const t = setup();
  const main = t.reg.mainChart;
  const ts = main.timeScale();
  const own = {
    timeToCoordinate: (time) => time / 10,
    coordinateToTime: (x) => x * 10,
    getVisibleRange: () => ({ from: 3000, to: 9000 }),
  };
  main.timeScale = () => Object.assign(ts, own, { applyOptions() {} });
  main.addLineSeries = () => ({ setData() {} });
  main.removeSeries = () => {};
  t.state.market.candles = [{ time: 5940 }, { time: 6000 }];
  t.mgr.setReplayTimeAxis([5940, 6000, 6060, 9000]);
  const look = () => [ts.timeToCoordinate(6000), ts.timeToCoordinate(6060), ts.coordinateToTime(600), ts.coordinateToTime(601), plain(ts.getVisibleRange())];
  assert.deepEqual(look(), [600, null, 6000, null, { from: 3000, to: 6000 }]);
  t.state.market.candles.push({ time: 6060 });
  assert.deepEqual(look(), [600, 606, 6000, 6010, { from: 3000, to: 6060 }], 'a revealed bar is seen at once');
  t.mgr.setReplayTimeAxis(null);
  assert.deepEqual(look().slice(0, 2), [600, 606]);
  assert.equal(ts.timeToCoordinate(9000), 900, 'the end of the replay ends the clipping');
});

test('a panel of gaps keeps its copy of the revealed closes while the replay times are laid out on its chart', () => {
  // Whitespace times mark no last bar, and the library places a range from the last bar with a value.
  const t = setup();
  const rsi = t.reg.rsiChart;
  const made = [];
  const removed = [];
  rsi.addLineSeries = (opts) => { const s = { opts, data: null, setData(d) { s.data = d; } }; made.push(s); return s; };
  rsi.removeSeries = (s) => removed.push(s);
  const candles = [{ time: 60, close: 1 }, { time: 120, close: 2 }];
  t.mgr.syncReplayTimeline(rsi, candles, true);
  assert.equal(made.length, 1, 'the panel gets a reference of the closes');
  const reference = made[0];
  t.mgr.setReplayTimeAxis([60, 120, 180]);
  t.mgr.syncReplayTimeline(rsi, candles.concat({ time: 180, close: 3 }), true);
  assert.deepEqual(removed, [], 'the reference stays');
  assert.equal(made.length, 2, 'only the axis series was added');
  assert.deepEqual([reference.data.at(-1).time, reference.data.at(-1).value], [180, 3], 'it ends on the last revealed candle');
  t.mgr.syncReplayTimeline(rsi, null, false);
  assert.deepEqual(removed, [reference], 'off takes it away');
});

// A chart as the library is: a range it is given is applied (and reported) at its next paint.
function paintingChart(name, range) {
  const listeners = [];
  let shown = range;
  let pending = null;
  const ts = {
    getVisibleLogicalRange: () => (shown ? { ...shown } : null),
    setVisibleLogicalRange: (r) => { pending = { from: r.from, to: r.to }; },
    subscribeVisibleLogicalRangeChange: (fn) => listeners.push(fn),
    options: () => ({ barSpacing: 6, visible: true }),
    applyOptions() {},
    // Scrolled to the newest bar, past whatever was asked.
    scrollToRealTime: () => { pending = { from: 60, to: 110 }; },
  };
  return {
    name,
    timeScale: () => ts,
    applyOptions() {},
    priceScale: () => ({ width: () => 90, applyOptions() {} }),
    paint() {
      if (!pending || !shown) return;
      shown = pending;
      pending = null;
      for (const fn of listeners) fn({ ...shown });
    },
    shown: () => shown && plain(shown),
  };
}

test('a range asked of a chart is what it reports until its paint applies it, so its followers get that range', () => {
  const w = loadScripts(['js/core/constants.js', 'js/core/engine-context.js', 'js/core/viewport-policy.js', 'js/core/sync.js', 'js/core/panel-registry.js'], {
    globals: { getComputedStyle: () => ({ display: 'block', visibility: 'visible' }) },
  });
  const frames = [];
  const state = { market: { candles: [] }, layout: { programmaticScroll: false, volumeEnabled: true }, interaction: { lastInputAt: 0 }, sync: {}, indicators: {} };
  const reg = { mainChart: paintingChart('main', { from: 0, to: 50 }), volumeChart: paintingChart('volume', { from: 0, to: 50 }) };
  const mgr = w.KSV_sync.create({ state, nowMs: () => 0, getCharts: () => reg, requestAnimationFrame: (cb) => frames.push(cb) });
  mgr.registerChartForTimeSync(reg.mainChart, null);
  mgr.registerChartForTimeSync(reg.volumeChart, null);
  const main = reg.mainChart.timeScale();
  const volume = reg.volumeChart.timeScale();
  // A frame: the library paints, then the page's frame callbacks run.
  const frame = () => { reg.mainChart.paint(); reg.volumeChart.paint(); frames.splice(0).forEach((cb) => cb()); };

  // A new history framed on the price chart and handed to the followers in one task.
  main.setVisibleLogicalRange({ from: 100, to: 150 });
  mgr.syncFollowersToMainRange();
  assert.deepEqual(plain(main.getVisibleLogicalRange()), { from: 100, to: 150 }, 'the asked range before the paint');
  assert.deepEqual(plain(volume.getVisibleLogicalRange()), { from: 100, to: 150 });
  frame();
  assert.deepEqual([reg.mainChart.shown(), reg.volumeChart.shown()], [{ from: 100, to: 150 }, { from: 100, to: 150 }], 'both paint the new range');
  assert.deepEqual(plain(main.getVisibleLogicalRange()), { from: 100, to: 150 });

  // Another move after the ask leaves the answer to the library.
  main.setVisibleLogicalRange({ from: 20, to: 70 });
  main.scrollToRealTime();
  assert.deepEqual(plain(main.getVisibleLogicalRange()), { from: 100, to: 150 }, 'the range shown until the scroll is painted');
  frame();
  assert.deepEqual(plain(main.getVisibleLogicalRange()), { from: 60, to: 110 });

  // A chart without bars has no range, whatever it was asked.
  const bare = paintingChart('bare', null);
  reg.rsiChart = bare;
  mgr.registerChartForTimeSync(bare, null);
  bare.timeScale().setVisibleLogicalRange({ from: 1, to: 2 });
  assert.equal(bare.timeScale().getVisibleLogicalRange(), null);
});
