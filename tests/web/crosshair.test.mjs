import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const H4 = 14400;
const T0 = Date.UTC(2024, 0, 1) / 1000;
const candles = Array.from({ length: 10 }, (_, i) => ({ time: T0 + i * H4, close: 100 + i }));

const CX = loadScripts(['js/core/engine-context.js', 'js/utils/formatters.js', 'js/core/crosshair.js']).KSV_crosshair;

test('time of a logical index: candle times inside, whole timeframe steps outside', () => {
  const rows = [
    [0, T0],
    [3.4, T0 + 3 * H4],
    [8.6, T0 + 9 * H4],
    [11, T0 + 11 * H4], // last + 2 at logical last + 2
    [9.5, T0 + 9 * H4 + 7200],
    [-2, T0 - 2 * H4],
    [NaN, null],
  ];
  for (const [logical, expected] of rows) assert.equal(CX.estimateTimeFromLogical(logical, candles, H4), expected, String(logical));
  assert.equal(CX.estimateTimeFromLogical(1, [], H4), null);
  assert.equal(CX.estimateTimeFromLogical(12, candles, undefined), T0 + 9 * H4 + 3 * 3600, 'unknown step: one hour');
});

test('candle at or before a time', () => {
  const rows = [
    [T0, 0], [T0 + H4, 1], [T0 + H4 + 1, 1], [T0 + 100 * H4, 9], [T0 - 5, 0], [NaN, -1],
  ];
  for (const [t, expected] of rows) assert.equal(CX.findIndexAtOrBefore(candles, t), expected, String(t));
  assert.equal(CX.findIndexAtOrBefore([], T0), -1);
});

test('library times of every kind read as seconds', () => {
  assert.equal(CX.timeToSec(T0), T0);
  assert.equal(CX.timeToSec({ year: 2024, month: 1, day: 1 }), T0);
  assert.equal(CX.timeToSec('2024-01-01'), T0);
  assert.equal(CX.timeToSec(null), null);
});

function fakeChart({ scaleWidth = 60, logicalAt = (x) => x / 10, timeAt = () => null, priceAt = (y) => 1000 - y } = {}) {
  return {
    timeScale: () => ({
      coordinateToLogical: logicalAt,
      coordinateToTime: timeAt,
      logicalToCoordinate: (l) => l * 10,
    }),
    priceScale: () => ({ width: () => scaleWidth }),
    series: { coordinateToPrice: priceAt },
  };
}

function model(extra = {}) {
  const w = loadScripts(['js/core/engine-context.js', 'js/utils/formatters.js', 'js/core/crosshair.js'], { dom: true });
  const state = { market: { candles }, lastCrosshair: null, interaction: { active: false, mode: 'none', lastInputAt: 0, pointerId: null }, raf: {} };
  const scheduled = [];
  const m = w.KSV_crosshair.createCrosshairModel({
    state,
    getTimeframe: () => '4h',
    scheduleOverlayRedraw: () => scheduled.push('overlay'),
    scheduleVolumeOverlayRedraw: () => scheduled.push('volume'),
    scheduleDerivativeOverlaysRedraw: () => scheduled.push('panels'),
    ...extra,
  });
  return { w, m, state, scheduled };
}

test('setCrosshair stores a complete record, or null without a time, and schedules the overlays', () => {
  const { m, state, scheduled } = model();
  m.setCrosshair({ time: T0, logical: 2, price: NaN, ownerYFrac: 1.4, ownerValue: Infinity, screenX: 12 });
  assert.deepEqual(plain(state.lastCrosshair), {
    time: T0, logical: 2, price: null, owner: 'main', ownerYFrac: 1, ownerValue: null, screenX: 12,
  });
  assert.deepEqual(scheduled, ['overlay', 'volume', 'panels']);
  m.setCrosshair({ time: 0 });
  assert.equal(state.lastCrosshair, null);
  m.setCrosshair({});
  assert.equal(state.lastCrosshair, null);
});

test('time at x: extrapolated right of the last candle, the library time inside', () => {
  const { m } = model();
  const chart = fakeChart({ timeAt: (x) => (x === 30 ? T0 + 3 * H4 : null) });
  assert.equal(m.coordinateToTimeSecWithWhitespace(chart, 110), T0 + 11 * H4);
  assert.equal(m.coordinateToTimeSecWithWhitespace(chart, 30), T0 + 3 * H4);
  // Inside the data but no library time at x: the time of the rounded index.
  const gap = fakeChart({ timeAt: (x) => (x === 40 ? T0 + 4 * H4 : null) });
  assert.equal(m.coordinateToTimeSecWithWhitespace(gap, 41), T0 + 4 * H4);
  const noLogical = fakeChart({ logicalAt: () => null });
  assert.equal(m.coordinateToTimeSecWithWhitespace(noLogical, 10), null);
});

test('over the price axis: right of the plot minus the scale width and 3 px', () => {
  const { m } = model();
  const container = { clientWidth: 800 };
  const rows = [[736, false], [737.5, true], [790, true]];
  for (const [x, expected] of rows) assert.equal(m.isOverYAxis(fakeChart({ scaleWidth: 60 }), x, container), expected, String(x));
  assert.equal(m.isOverYAxis(fakeChart({ scaleWidth: 0 }), 790, container), false);
  assert.equal(m.isOverYAxis(fakeChart(), 790, { clientWidth: 0 }), false);
});

test('interaction window: active drags and 140 ms after the last input', async () => {
  const { m, state } = model();
  assert.equal(m.isInteractingNow(), false);
  state.interaction.lastInputAt = m.nowMs();
  assert.equal(m.isInteractingNow(), true);
  state.interaction.lastInputAt = m.nowMs() - 150;
  assert.equal(m.isInteractingNow(), false);
  state.interaction.active = true;
  assert.equal(m.isInteractingNow(), true);
});

function box(el, rect) {
  el.getBoundingClientRect = () => ({ left: rect.left, top: rect.top, width: rect.width, height: rect.height });
  Object.defineProperty(el, 'clientWidth', { value: rect.width });
  Object.defineProperty(el, 'clientHeight', { value: rect.height });
}

test('hovering RSI: owner rsi, its value at the pointer, the close of the hovered candle, main x', () => {
  const w = loadScripts(['js/core/engine-context.js', 'js/utils/formatters.js', 'js/core/crosshair.js'], {
    dom: `<div id="mainPlot"><div id="chartMain"></div><button id="axisAlertBtn"></button></div>
          <div id="rsiPanel"><div id="chartRsiContainer"></div></div>`,
  });
  const d = w.document;
  box(d.getElementById('chartMain'), { left: 0, top: 0, width: 800, height: 400 });
  box(d.getElementById('mainPlot'), { left: 0, top: 0, width: 800, height: 400 });
  box(d.getElementById('chartRsiContainer'), { left: 0, top: 500, width: 400, height: 90 });
  const state = { market: { candles }, lastCrosshair: null, interaction: {}, raf: {} };
  const main = fakeChart({ timeAt: (x) => (x === 60 ? T0 + 6 * H4 : null) });
  const rsi = fakeChart({ priceAt: (y) => 70 - y / 10 });
  const m = w.KSV_crosshair.createCrosshairModel({
    state, getTimeframe: () => '4h', mainChart: main, candleSeries: main.series, rsiChart: rsi, rsiSeries: rsi.series,
  });
  m.bindPointerHandlers();
  const move = (target, clientX, clientY) => target.dispatchEvent(new w.MouseEvent('pointermove', { bubbles: true, clientX, clientY }));
  move(d.getElementById('chartRsiContainer'), 30, 545);
  assert.deepEqual(plain(state.lastCrosshair), {
    time: T0 + 6 * H4, logical: 6, price: 106, owner: 'rsi', ownerYFrac: 0.5, ownerValue: 65.5, screenX: 60,
  });
  // Over the main price axis: the crosshair goes and the "+" button shows at the pointer's height.
  move(d.getElementById('chartMain'), 790, 120);
  assert.equal(state.lastCrosshair, null);
  const btn = d.getElementById('axisAlertBtn');
  assert.ok(btn.classList.contains('visible'));
  assert.deepEqual([btn.style.top, btn.dataset.axisY], ['120px', '120']);
  move(d.getElementById('chartMain'), 60, 100);
  assert.ok(!btn.classList.contains('visible'));
  assert.deepEqual([state.lastCrosshair.owner, state.lastCrosshair.price], ['main', 900]);
  // The library mid-animation gives no logical index: the previous record stays.
  const kept = state.lastCrosshair;
  main.timeScale = () => ({ coordinateToLogical: () => null, coordinateToTime: () => null, logicalToCoordinate: () => null });
  move(d.getElementById('chartMain'), 50, 100);
  assert.equal(state.lastCrosshair, kept);
});

test('the pointer\'s place: the price chart, the rest of the stack, or off the charts; a drawer opened under a resting pointer takes it off', () => {
  const w = loadScripts(['js/core/engine-context.js', 'js/utils/formatters.js', 'js/core/crosshair.js'], {
    dom: `<div id="panels"><div id="mainPanel"><div id="mainPlot"><div id="chartMain"></div>
            <div id="overlayDropdown" class="overlay-dropdown"><button id="compareItem"></button></div></div></div>
          <div id="volumePanel"><div id="chartVolume"></div></div><div id="panelGap"></div></div>
          <aside id="drawer" class="premium-drawer open" role="dialog"><button id="inDrawer"></button></aside>
          <footer id="footer"></footer><select id="timeframe"><option>4h</option></select>`,
  });
  const d = w.document;
  const state = { market: { candles }, lastCrosshair: null, interaction: {}, raf: {} };
  const frames = [];
  let redraws = 0;
  const m = w.KSV_crosshair.createCrosshairModel({
    state, getTimeframe: () => '4h', requestAnimationFrame: (fn) => frames.push(fn),
    scheduleOverlayRedraw: () => { redraws += 1; },
  });
  m.bindPointerHandlers();
  const move = (id, x = 40, y = 40) => d.getElementById(id).dispatchEvent(new w.MouseEvent('pointermove', { bubbles: true, clientX: x, clientY: y }));
  const place = () => [state.pointer.place, state.pointer.covered];
  const rows = [
    ['chartMain', 'main'], ['chartVolume', 'panels'], ['panelGap', 'panels'], ['compareItem', null],
    ['inDrawer', null], ['footer', null], ['chartMain', 'main'],
  ];
  for (const [id, expected] of rows) {
    const before = redraws;
    const was = state.pointer && state.pointer.place;
    move(id);
    assert.deepEqual(place(), [expected, false], id);
    assert.equal(redraws - before, was === expected ? 0 : 1, `${id}: a repaint only when the place changes`);
  }
  // A select's list has the pointer until it moves on the charts again.
  d.getElementById('timeframe').dispatchEvent(new w.FocusEvent('focusin', { bubbles: true }));
  assert.deepEqual(place(), ['main', true]);
  move('footer');
  assert.deepEqual(place(), [null, true]);
  move('chartVolume');
  assert.deepEqual(place(), ['panels', false]);
  // Leaving the window.
  d.documentElement.dispatchEvent(new w.MouseEvent('pointerleave'));
  assert.deepEqual(place(), [null, false]);

  // A key opens the drawer under the pointer at rest on the chart: looked up on the next frame.
  move('chartMain', 700, 200);
  let under = 'drawer';
  d.elementFromPoint = (x, y) => (x === 700 && y === 200 ? d.getElementById(under) : null);
  d.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'i', bubbles: true }));
  d.dispatchEvent(new w.KeyboardEvent('keyup', { key: 'i', bubbles: true }));
  assert.equal(frames.length, 1, 'one look-up per frame');
  assert.equal(state.pointer.place, 'main', 'not before the frame');
  frames.shift()();
  assert.deepEqual(place(), [null, false]);
  // The drawer closes again: the record is from the last move, so nothing comes back until a move.
  under = 'chartMain';
  d.dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
  frames.shift()();
  assert.equal(state.pointer.place, null);
  move('chartMain', 700, 200);
  assert.equal(state.pointer.place, 'main');
  // From the price chart onto a lower panel without a move (the main panel went): the stack only.
  under = 'chartVolume';
  d.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'v', bubbles: true }));
  frames.shift()();
  assert.equal(state.pointer.place, 'panels');
});

// What WebKitGTK gives the page around a select's list (recorded in the real window, with and
// without a window manager): the list takes the window's focus as it opens and gives it back as it
// closes; in between the page gets no pointer event except one at the press point right after
// the press, and one where the pointer is as the list closes.
test('a select\'s list opened by a press covers the pointer until it closes, however it closes', () => {
  const w = loadScripts(['js/core/engine-context.js', 'js/utils/formatters.js', 'js/core/crosshair.js'], {
    dom: `<div id="panels"><div id="mainPanel"><div id="mainPlot"><div id="mainPanelLabel">
            <select id="timeframe"><option>4h</option><option>1d</option></select></div>
            <div id="chartMain"></div></div></div></div><button id="elsewhere"></button>`,
  });
  const d = w.document;
  const state = { market: { candles }, lastCrosshair: null, interaction: {}, raf: {} };
  const m = w.KSV_crosshair.createCrosshairModel({ state, getTimeframe: () => '4h', requestAnimationFrame: () => {} });
  m.bindPointerHandlers();
  const sel = d.getElementById('timeframe');
  const chart = d.getElementById('chartMain');
  const mouse = (el, type, x, y) => el.dispatchEvent(new w.MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y }));
  const windowFocus = (type) => w.dispatchEvent(new w.FocusEvent(type));
  const covered = () => state.pointer.covered;
  const press = () => {
    mouse(sel, 'pointermove', 186, 100);
    mouse(sel, 'pointerdown', 186, 100);
    mouse(sel, 'mousedown', 186, 100);
    if (d.activeElement !== sel) sel.focus();
    // The list opens: the select loses the window's focus but keeps the page's.
    sel.dispatchEvent(new w.FocusEvent('blur'));
    windowFocus('blur');
    for (const type of ['pointerup', 'mouseup', 'click']) mouse(sel, type, 186, 100);
    mouse(sel, 'pointermove', 186, 100);
  };
  const CLOSES = [
    ['Escape', () => { windowFocus('focus'); sel.dispatchEvent(new w.KeyboardEvent('keyup', { key: 'Escape', bubbles: true })); }],
    ['a click outside the list', () => { windowFocus('focus'); mouse(chart, 'pointerup', 360, 305); }],
    ['a choice', () => { windowFocus('focus'); sel.value = '1d'; sel.dispatchEvent(new w.Event('change', { bubbles: true })); }],
  ];
  for (const [how, close] of CLOSES) {
    mouse(chart, 'pointermove', 300, 250);
    assert.equal(covered(), false, `${how}: on the chart before`);
    // The first press focuses the select; the next ones find it focused already.
    press();
    assert.equal(covered(), true, `${how}: the open list covers the pointer, also after the move at the press point`);
    // As the list closes the page first hears where the pointer is, then gets the window's focus back.
    mouse(chart, 'pointermove', 360, 305);
    assert.equal(covered(), true, `${how}: a move the list lets through is no sign that it closed`);
    close();
    assert.deepEqual([state.pointer.place, covered()], ['main', false], `${how}: closed, the pointer is on the chart again`);
  }
  // Opened from the keyboard: found by the window's blur while the select has the focus.
  mouse(chart, 'pointermove', 300, 250);
  windowFocus('blur');
  assert.equal(covered(), true, 'a list opened by a key');
  windowFocus('focus');
  assert.equal(covered(), false, 'and closed');
  // Focus moving elsewhere, or a press the page receives elsewhere, ends an open list too.
  press();
  d.getElementById('elsewhere').focus();
  assert.equal(covered(), false, 'focus elsewhere');
  press();
  mouse(chart, 'mousedown', 300, 250);
  assert.equal(covered(), false, 'a press on the chart');
});

test('a drag on the main chart tracks pan and price-axis modes and ends on a release elsewhere', () => {
  const w = loadScripts(['js/core/engine-context.js', 'js/utils/formatters.js', 'js/core/crosshair.js'], {
    dom: '<div id="mainPlot"><div id="chartMain"></div></div>',
  });
  const d = w.document;
  box(d.getElementById('chartMain'), { left: 0, top: 0, width: 800, height: 400 });
  const state = { market: { candles }, lastCrosshair: null, interaction: {}, raf: {} };
  const heat = [];
  const m = w.KSV_crosshair.createCrosshairModel({
    state,
    mainChart: fakeChart(),
    getBottomTimeAxisOwner: () => 'main',
    scheduleHeatmapRedraw: (o) => heat.push(o && o.immediate ? 'now' : 'throttled'),
  });
  m.bindPointerHandlers();
  const ev = (type, init) => {
    const e = new w.MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init });
    Object.defineProperty(e, 'pointerId', { value: init.pointerId ?? 1 });
    return e;
  };
  const chart = d.getElementById('chartMain');
  const rows = [
    // x, y, mode after the press
    [100, 100, 'pan'],
    [700, 100, 'yscale'], // within the last 116 px
    [100, 380, 'none'], // the time-axis strip is left to the library
  ];
  for (const [x, y, mode] of rows) {
    chart.dispatchEvent(ev('pointerdown', { clientX: x, clientY: y }));
    assert.equal(state.interaction.mode || 'none', mode, `${x},${y}`);
    d.dispatchEvent(ev('pointerup', { pointerId: 9 })); // another pointer: ignored
    assert.equal(state.interaction.mode || 'none', mode);
    d.body.dispatchEvent(ev('pointerup', {}));
    assert.equal(state.interaction.active || false, false);
  }
  assert.ok(heat.includes('now'));
  chart.dispatchEvent(ev('pointerdown', { clientX: 100, clientY: 100 }));
  w.dispatchEvent(new w.Event('blur'));
  assert.deepEqual([state.interaction.active, state.interaction.mode], [false, 'none']);
  assert.ok(!d.getElementById('mainPlot').classList.contains('cursor-panning'));
});

test('drawing targets: the liquidations short series first, slots from their owner', () => {
  const registered = [];
  const { w, m } = model({
    liquidationsChart: 'LC', liquidationsShortSeries: null, liquidationsLongSeries: 'long',
    volumeChart: 'VC', volumeSeries: 'vol', oiAggregatedChart: 'A', oiAggregatedSeries: 'a',
    rsiChart: 'RC', rsiSeries: 'rsi',
  });
  assert.deepEqual(plain(m.getIndicatorDrawingTarget('liquidations')), { chart: 'LC', series: 'long' });
  assert.equal(m.getIndicatorDrawingTarget('macd'), null);
  w.KSV_communityPanels = { getDrawingTargetForSlotKey: (k) => ({ chart: k, series: 's' }) };
  assert.deepEqual(plain(m.getIndicatorDrawingTarget('communitySlot3')), { chart: 'communitySlot3', series: 's' });
  w.KSV_drawingManager = { registerIndicatorPanelTarget: (k, c, s) => registered.push([k, c, s]) };
  m.syncDrawingPanelTargets();
  assert.deepEqual(plain(registered), [['volume', 'VC', 'vol'], ['liquidations', 'LC', 'long'], ['rsi', 'RC', 'rsi']]);
});

// WebKit gives a resized window's charts their width a frame or more late, and the range is fitted
// to it later still: a move in between is mapped on a layout that no longer is.
test('a move mapped while the price chart was still taking its new layout is mapped again once it has it, if the pointer is still on it', () => {
  const w = loadScripts(['js/core/engine-context.js', 'js/utils/formatters.js', 'js/core/crosshair.js'], {
    dom: `<div id="panels"><div id="mainPanel"><div id="mainPlot"><div id="chartMain"></div></div></div></div>
          <aside id="drawer" class="premium-drawer open" role="dialog"></aside><footer id="footer"></footer>`,
  });
  const d = w.document;
  const many = Array.from({ length: 300 }, (_, i) => ({ time: T0 + i * H4, close: 100 + i }));
  const PANE = 740;
  // The range the chart was asked for, and the one its coordinates follow until it paints it.
  const chart = { asked: { from: 100, to: 180 }, shown: { from: 40, to: 180 }, pane: PANE };
  const logicalAt = (x) => chart.shown.from + (x / PANE) * (chart.shown.to - chart.shown.from);
  Object.assign(chart, {
    paneSize: () => ({ width: chart.pane, height: 400 }),
    priceScale: () => ({ width: () => 60 }),
    timeScale: () => ({
      coordinateToLogical: logicalAt,
      coordinateToTime: () => null,
      logicalToCoordinate: (l) => ((l - chart.shown.from) / (chart.shown.to - chart.shown.from)) * PANE,
      getVisibleLogicalRange: () => chart.asked,
    }),
  });
  const main = d.getElementById('chartMain');
  main.getBoundingClientRect = () => ({ left: 0, top: 0, right: 800, bottom: 400, width: 800, height: 400 });
  const state = { market: { candles: many }, lastCrosshair: null, interaction: {}, raf: {} };
  const frames = [];
  const m = w.KSV_crosshair.createCrosshairModel({
    state, getTimeframe: () => '4h', requestAnimationFrame: (fn) => frames.push(fn), mainChart: chart,
    candleSeries: { coordinateToPrice: (y) => 1000 - y },
  });
  m.bindPointerHandlers();
  let under = main;
  d.elementFromPoint = () => under;
  const move = (el, x) => el.dispatchEvent(new w.MouseEvent('pointermove', { bubbles: true, clientX: x, clientY: 200 }));
  const runFrames = () => { while (frames.length) frames.shift()(); };
  const settled = (x) => chart.asked.from + (x / PANE) * (chart.asked.to - chart.asked.from);

  move(main, 400);
  assert.ok(Math.abs(state.lastCrosshair.logical - logicalAt(400)) < 1e-9, 'mapped on the layout shown');
  // Frames go by while the chart has not painted its range: nothing changes, it keeps waiting.
  frames.shift()();
  assert.equal(frames.length, 1, 'it waits for the next frame');
  chart.shown = { ...chart.asked };
  runFrames();
  assert.ok(Math.abs(state.lastCrosshair.logical - settled(400)) < 1e-9, `mapped again: ${state.lastCrosshair.logical}`);
  assert.equal(state.lastCrosshair.time, many[Math.round(settled(400))].time);
  assert.equal(state.lastCrosshair.price, 800);

  // The pointer moved off the chart before the layout settled: the record stays as it was.
  chart.asked = { from: 120, to: 200 };
  move(main, 300);
  const off = state.lastCrosshair.logical;
  move(d.getElementById('footer'), 300);
  chart.shown = { ...chart.asked };
  runFrames();
  assert.equal(state.lastCrosshair.logical, off, 'off the chart: not mapped again');

  // Asked once the layout is final (the range fitted to a new width) under a resting pointer: mapped
  // again where the pointer still is on the chart, not where the layout moved something else there.
  move(main, 500);
  chart.asked = { from: 90, to: 170 };
  chart.shown = { ...chart.asked };
  m.remapPointer();
  runFrames();
  assert.ok(Math.abs(state.lastCrosshair.logical - settled(500)) < 1e-9, 'mapped on the fitted range');
  const kept = state.lastCrosshair.logical;
  chart.asked = { from: 60, to: 140 };
  chart.shown = { ...chart.asked };
  under = d.getElementById('drawer');
  m.remapPointer();
  runFrames();
  assert.equal(state.lastCrosshair.logical, kept, 'a drawer under the pointer now: not mapped again');

  // A layout that never settles: a bounded wait per move, then the move as it maps, and no more frames.
  under = main;
  chart.asked = { from: 10, to: 90 };
  move(main, 200);
  let ran = 0;
  while (frames.length && ran < 100) { frames.shift()(); ran += 1; }
  assert.ok(ran <= 30 && frames.length === 0, `frames asked: ${ran}, still waiting: ${frames.length}`);
});
