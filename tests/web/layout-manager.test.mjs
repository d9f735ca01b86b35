import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const LM = loadScripts(['js/core/engine-context.js', 'js/core/panel-registry.js', 'js/core/layout-manager.js']).KSV_layoutManager;

test('pair heights keep their sum and stop at 20 px', () => {
  const rows = [
    // prevStartH, nextStartH, drag, [prev, next]
    [300, 140, 40, [340, 100]],
    [300, 140, -40, [260, 180]],
    [300, 140, 500, [420, 20]],
    [300, 140, -500, [20, 420]],
    [30, 10, 0, [20, 20]],
    [100, 100, 0.4, [100.4, 99.6]],
  ];
  for (const [a, b, d, expected] of rows) {
    const h = LM.computePairHeights(a, b, d);
    assert.deepEqual([h.prev, h.next].map((v) => Math.round(v * 10) / 10), expected, `${a}/${b} by ${d}`);
  }
});

test('equal heights share the sum, the first panels taking the spare pixels', () => {
  const rows = [
    [[100, 100, 101], [101, 100, 100]],
    [[90, 80], [85, 85]],
    [[10, 15], [20, 20]],
    [[NaN, 60], [40, 40]],
    [[6000, 7000], [5000, 5000]],
    [[], []],
  ];
  for (const [input, expected] of rows) assert.deepEqual(plain(LM.computeEqualHeights(input)), expected, JSON.stringify(input));
});

test('height variables per panel: none for the main panel', () => {
  const rows = [
    ['mainPanel', null], ['volumePanel', '--volumeH'], ['oiPanel', '--oiH'],
    ['mayerMultiplePanel', '--mayerMultipleH'], ['communityPanel7', '--communityPanel7H'], ['', null],
  ];
  for (const [id, expected] of rows) assert.equal(LM.heightVarForPanel({ id }), expected, id);
});

const STACK = `<!DOCTYPE html><html><body>
<div id="shell" class="chart-shell" style="--volumeH: 140px; --oiH: 90px; --rsiH: 100px; --macdH: 101px">
  <div class="panels">
    <div id="mainPanel" class="panel panel-main"><div id="mainPlot"></div></div>
    <div id="splitter" class="splitter"></div>
    <div id="volumePanel" class="panel panel-volume"></div>
    <div id="splitterVolume" class="splitter-indicator"></div>
    <div id="oiPanel" class="panel panel-derivative"></div>
    <div id="splitterOi" class="splitter-indicator"></div>
    <div id="rsiPanel" class="panel panel-derivative" style="display:none"></div>
    <div id="splitterRsi" class="splitter-indicator"></div>
    <div id="macdPanel" class="panel panel-derivative"></div>
    <div id="splitterMacd" class="splitter-indicator"></div>
  </div>
</div></body></html>`;

function setup(extra = {}) {
  const w = loadScripts(['js/core/engine-context.js', 'js/core/panel-registry.js', 'js/core/layout-manager.js'], { dom: STACK });
  const d = w.document;
  const frames = [];
  const calls = { persist: 0, redraw: 0 };
  const state = { layout: { resizing: false, resizeRaf: 0, pairResize: null } };
  const lm = w.KSV_layoutManager.createLayoutManager({
    state,
    requestAnimationFrame: (cb) => { frames.push(cb); return frames.length; },
    schedulePersistLayout: () => { calls.persist += 1; },
    scheduleRedraw: () => { calls.redraw += 1; },
    ...extra,
  });
  const shell = d.getElementById('shell');
  const heightVar = (name) => w.getComputedStyle(shell).getPropertyValue(name).trim();
  const order = () => plain(lm.getAllPanelsInOrder().map((el) => el.id));
  const marks = (id) => ({ ...d.getElementById(id).dataset, display: d.getElementById(id).style.display });
  const flush = () => { while (frames.length) frames.shift()(); };
  return { w, d, lm, state, calls, shell, heightVar, order, marks, flush };
}

function pointer(w, type, init) {
  const e = new w.MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init });
  Object.defineProperty(e, 'pointerId', { value: init.pointerId ?? 1 });
  return e;
}

test('splitters separate visible neighbours; after hiding a middle panel the gap moves up', () => {
  const t = setup();
  t.lm.updateSplittersVisibility();
  assert.deepEqual(t.marks('splitter'), { ksvVisible: '1', ksvPrev: 'mainPanel', ksvNext: 'volumePanel', ksvIndex: '0', display: 'block' });
  // RSI is hidden: the splitter above MACD (RSI's) separates OI and MACD.
  assert.deepEqual(t.marks('splitterRsi'), { ksvVisible: '1', ksvPrev: 'oiPanel', ksvNext: 'macdPanel', ksvIndex: '2', display: 'block' });
  assert.deepEqual(t.marks('splitterOi'), { ksvVisible: '0', ksvPrev: '', ksvNext: '', ksvIndex: '', display: 'none' });
  assert.equal(t.marks('splitterMacd').display, 'none', 'no panel below the last one');
});

test('dragging the splitter below the main panel changes only the panel below it', () => {
  const t = setup();
  t.lm.updateSplittersVisibility();
  const sp = t.d.getElementById('splitter');
  t.lm.bindPairSplitter(sp);
  t.lm.bindPairSplitter(sp); // a second bind is ignored
  // The main panel has no variable: its start height is its box.
  t.d.getElementById('mainPanel').getBoundingClientRect = () => ({ height: 400, width: 800 });
  sp.dispatchEvent(pointer(t.w, 'pointerdown', { clientY: 500 }));
  assert.equal(t.state.layout.resizing, true);
  assert.ok(t.d.body.classList.contains('is-resizing-panels'));
  sp.dispatchEvent(pointer(t.w, 'pointermove', { clientY: 460 }));
  sp.dispatchEvent(pointer(t.w, 'pointermove', { clientY: 440, pointerId: 2 })); // another pointer: ignored
  assert.equal(t.heightVar('--volumeH'), '180px');
  assert.equal(t.heightVar('--oiH'), '90px');
  assert.equal(t.shell.style.getPropertyValue('--mainH'), '');
  sp.dispatchEvent(pointer(t.w, 'pointermove', { clientY: 100 }));
  assert.equal(t.heightVar('--volumeH'), '520px');
  sp.dispatchEvent(pointer(t.w, 'pointermove', { clientY: 1000 }));
  assert.equal(t.heightVar('--volumeH'), '20px', 'the lower panel stops at 20 px');
  sp.dispatchEvent(pointer(t.w, 'pointerup', {}));
  assert.equal(t.state.layout.resizing, false);
  assert.equal(t.state.layout.pairResize, null);
  assert.equal(t.calls.persist, 1);
  assert.ok(!sp.classList.contains('is-active'));
});

test('dragging between two lower panels writes both variables and keeps their sum', () => {
  const t = setup();
  t.lm.updateSplittersVisibility();
  const sp = t.d.getElementById('splitterRsi'); // between OI (90) and MACD (101)
  t.lm.bindPairSplitter(sp);
  sp.dispatchEvent(pointer(t.w, 'pointerdown', { clientY: 300 }));
  sp.dispatchEvent(pointer(t.w, 'pointermove', { clientY: 330 }));
  assert.deepEqual([t.heightVar('--oiH'), t.heightVar('--macdH')], ['120px', '71px']);
  assert.equal(t.heightVar('--volumeH'), '140px');
  // Resizing is coalesced into one frame.
  sp.dispatchEvent(pointer(t.w, 'pointermove', { clientY: 331 }));
  sp.dispatchEvent(pointer(t.w, 'pointermove', { clientY: 332 }));
  assert.ok(t.state.layout.resizeRaf);
  t.flush();
  assert.equal(t.calls.redraw, 1);
  assert.equal(t.state.layout.resizeRaf, 0);
});

test('a press that is not the primary button or the second of a double click starts no drag', () => {
  const t = setup();
  t.lm.updateSplittersVisibility();
  const sp = t.d.getElementById('splitterVolume');
  t.lm.bindPairSplitter(sp);
  sp.dispatchEvent(pointer(t.w, 'pointerdown', { clientY: 10, button: 2 }));
  sp.dispatchEvent(pointer(t.w, 'pointerdown', { clientY: 10, detail: 2 }));
  assert.equal(t.state.layout.pairResize, null);
});

test('a window-wide release ends the drag of that pointer only', () => {
  const t = setup();
  t.lm.updateSplittersVisibility();
  const sp = t.d.getElementById('splitterVolume');
  t.lm.bindPairSplitter(sp);
  sp.dispatchEvent(pointer(t.w, 'pointerdown', { clientY: 10, pointerId: 7 }));
  t.lm.endPairResize(3);
  assert.ok(t.state.layout.pairResize);
  t.lm.endPairResize(7);
  assert.equal(t.state.layout.pairResize, null);
});

test('double click equalises the lower panels', () => {
  const t = setup();
  t.d.getElementById('rsiPanel').style.display = '';
  t.shell.style.setProperty('--volumeH', '100px');
  t.shell.style.setProperty('--oiH', '100px');
  t.shell.style.setProperty('--rsiH', '101px');
  t.shell.style.setProperty('--macdH', '99px');
  t.lm.updateSplittersVisibility();
  const sp = t.d.getElementById('splitterOi');
  t.lm.bindPairSplitter(sp);
  sp.dispatchEvent(new t.w.MouseEvent('dblclick', { bubbles: true, cancelable: true }));
  assert.deepEqual(['--volumeH', '--oiH', '--rsiH', '--macdH'].map(t.heightVar), ['100px', '100px', '100px', '100px']);
  assert.equal(t.calls.persist, 1);
});

test('equalising with one lower panel changes nothing', () => {
  const t = setup();
  for (const id of ['oiPanel', 'macdPanel']) t.d.getElementById(id).style.display = 'none';
  t.lm.updateSplittersVisibility();
  const sp = t.d.getElementById('splitter');
  t.lm.bindPairSplitter(sp);
  sp.dispatchEvent(new t.w.MouseEvent('dblclick', { bubbles: true }));
  assert.equal(t.heightVar('--volumeH'), '140px');
  assert.equal(t.calls.persist, 0);
});

test('swaps: panels exchange places past hidden ones; splitters stay and are reassigned', () => {
  const t = setup();
  const el = (id) => t.d.getElementById(id);
  assert.equal(t.lm.swapPanelWithNeighbor(el('macdPanel'), -1), true);
  assert.deepEqual(t.order(), ['mainPanel', 'volumePanel', 'macdPanel', 'rsiPanel', 'oiPanel']);
  assert.deepEqual(t.marks('splitterVolume'), { ksvVisible: '1', ksvPrev: 'volumePanel', ksvNext: 'macdPanel', ksvIndex: '1', display: 'block' });
  assert.deepEqual(t.marks('splitterRsi'), { ksvVisible: '1', ksvPrev: 'macdPanel', ksvNext: 'oiPanel', ksvIndex: '2', display: 'block' });
  assert.equal(t.marks('splitterOi').display, 'none');
  const refused = [
    [el('mainPanel'), 1],
    [el('volumePanel'), -1], // the main panel is above
    [el('oiPanel'), 1], // nothing visible below
    [el('rsiPanel'), 1], // hidden
    [el('oiPanel'), 2],
    [null, 1],
  ];
  for (const [panel, dir] of refused) assert.equal(t.lm.swapPanelWithNeighbor(panel, dir), false, `${panel && panel.id} ${dir}`);
  const kinds = Array.from(t.d.querySelector('.panels').children).map((c) => (c.classList.contains('panel') ? 'P' : 'S')).join('');
  assert.equal(kinds, 'PSPSPSPSPS', 'panels and splitters still alternate');
});

test('move buttons swap and save; moving open interest up next to the price panel asks instead', async () => {
  const html = STACK.replace('<div id="oiPanel" class="panel panel-derivative"></div>',
    '<div id="oiPanel" class="panel panel-derivative"><button id="moveUpOiPanel"></button><button id="closeOiPanel"></button></div>')
    .replace('<div id="macdPanel" class="panel panel-derivative"></div>',
      '<div id="macdPanel" class="panel panel-derivative"><button id="moveUpMacdPanel"></button></div>');
  const w = loadScripts(['js/core/engine-context.js', 'js/core/panel-registry.js', 'js/core/layout-manager.js'], { dom: html });
  const d = w.document;
  const asked = [];
  let mainOverlay = null;
  let persisted = 0;
  let axis = 0;
  w.KSV_dialog = { confirm: (opts) => { asked.push(opts); return Promise.resolve(true); } };
  const state = { layout: {}, indicators: { openInterest: true } };
  const lm = w.KSV_layoutManager.createLayoutManager({
    state,
    requestAnimationFrame: (cb) => cb(),
    schedulePersistLayout: () => { persisted += 1; },
    applySharedTimeAxisVisibility: () => { axis += 1; },
    setIndicatorMainOverlay: (key, on) => { mainOverlay = [key, on]; },
  });
  lm.bindPanelButtons();
  d.getElementById('moveUpMacdPanel').click();
  assert.deepEqual(plain(lm.getVisiblePanelsInOrder().map((p) => p.id)), ['mainPanel', 'volumePanel', 'macdPanel', 'oiPanel']);
  assert.deepEqual([persisted, axis], [1, 1]);
  // Volume hidden: open interest now sits right under the price panel.
  d.getElementById('volumePanel').style.display = 'none';
  d.getElementById('macdPanel').style.display = 'none';
  d.getElementById('moveUpOiPanel').click();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(asked.length, 1);
  assert.equal(asked[0].title, 'Add indicator to the price panel?');
  assert.equal(asked[0].message, 'Open Interest will leave its dedicated panel and be displayed with BTCUSDT using an independent scale.');
  assert.deepEqual([asked[0].confirmLabel, asked[0].cancelLabel], ['Add to price panel', 'Cancel']);
  assert.deepEqual(plain(mainOverlay), ['openInterest', true]);
  d.getElementById('closeOiPanel').click();
  assert.equal(state.indicators.openInterest, false);
});

test('charts are resized to their containers unless they size themselves; canvases at device pixels', () => {
  const t = setup();
  const resized = [];
  const w = t.w;
  w.devicePixelRatio = 2;
  const main = { resize: (a, b) => resized.push(['main', a, b]) };
  const auto = { autoSizeActive: () => true, resize: () => resized.push(['auto']) };
  const plot = t.d.getElementById('mainPlot');
  plot.getBoundingClientRect = () => ({ width: 800.6, height: 300.2 });
  for (const id of ['chartMain', 'chartVolume', 'heatmap', 'overlay', 'overlayVolume', 'orderbookHeatmap']) {
    const tag = id.startsWith('chart') ? 'div' : 'canvas';
    const node = t.d.createElement(tag);
    node.id = id;
    plot.appendChild(node);
  }
  t.d.getElementById('chartMain').getBoundingClientRect = () => ({ width: 700.9, height: 0 });
  t.d.getElementById('volumePanel').getBoundingClientRect = () => ({ width: 800, height: 140 });
  const transforms = [];
  const lm = w.KSV_layoutManager.createLayoutManager({
    state: t.state,
    mainChart: main,
    volumeChart: auto,
    overlayCtx: { setTransform: (...a) => transforms.push(a) },
    heatmapCtx: null,
    orderbookHeatmapCtx: null,
    overlayVolumeCtx: null,
  });
  lm.resizeChartsToContainers();
  assert.deepEqual(plain(resized), [['main', 700, 1]]);
  lm.resizeCanvases();
  const overlay = t.d.getElementById('overlay');
  assert.deepEqual([overlay.width, overlay.height, overlay.style.width, overlay.style.height], [1601, 600, '800.6px', '300.2px']);
  assert.deepEqual(plain(transforms), [[2, 0, 0, 2, 0, 0]]);
  assert.equal(t.d.getElementById('overlayVolume').height, 280);
});

test('over the price axes a vertical wheel scrolls a stack taller than the shell, and the chart below never sees it', () => {
  const t = setup({ mainChart: { priceScale: () => ({ width: () => 70 }) } });
  const stack = t.d.querySelector('.panels');
  stack.getBoundingClientRect = () => ({ left: 0, right: 800, top: 0, bottom: 500, width: 800, height: 500 });
  let content = 700;
  Object.defineProperty(stack, 'clientHeight', { get: () => 500 });
  Object.defineProperty(stack, 'scrollHeight', { get: () => content });
  t.lm.bindStackScroll();
  t.lm.bindStackScroll(); // a second bind is ignored
  // The wheel lands on a panel, as on its chart; a chart that sees it zooms.
  const panel = t.d.getElementById('oiPanel');
  let zoomed = 0;
  panel.addEventListener('wheel', () => { zoomed += 1; });
  const rows = [
    // [stack content px, wheel {clientX, deltaX, deltaY, deltaMode, ctrlKey}, scrollTop after, the chart's wheel]
    [700, { clientX: 760, deltaY: 120 }, 120, 0],
    [700, { clientX: 731, deltaY: -40 }, 80, 0],
    [700, { clientX: 760, deltaY: 3, deltaMode: 1 }, 128, 0],
    [700, { clientX: 729, deltaY: 120 }, 128, 1],
    [700, { clientX: 760, deltaY: 120, ctrlKey: true }, 128, 1],
    [700, { clientX: 760, deltaX: 200, deltaY: 120 }, 128, 1],
    [500, { clientX: 760, deltaY: 120 }, 128, 1],
  ];
  let scrollTop = 0;
  Object.defineProperty(stack, 'scrollTop', { get: () => scrollTop, set: (v) => { scrollTop = v; } });
  for (const [px, init, expected, reached] of rows) {
    content = px;
    zoomed = 0;
    const e = new t.w.WheelEvent('wheel', { bubbles: true, cancelable: true, ...init });
    panel.dispatchEvent(e);
    const label = `${px} px ${JSON.stringify(init)}`;
    assert.equal(scrollTop, expected, label);
    assert.equal(zoomed, reached, label);
    assert.equal(e.defaultPrevented, reached === 0, label);
  }
});

// The stack of STACK laid out 400 px high: main 0-220, volume 220-265, oi 265-310, macd (the
// foot panel, 71 px, kept at the view's foot while sticky) 310-381; its view is `view` px high.
function laidOut(t, { view, sticky = true, scrollTop = 0 }) {
  const stack = t.d.querySelector('.panels');
  // A price panel's floor that leaves no room between it and the foot panel: the stack is not
  // paged, and scrolls whole.
  stack.style.setProperty('--stack-main-floor', `${view}px`);
  let top = scrollTop;
  Object.defineProperty(stack, 'scrollTop', { get: () => top, set: (v) => { top = v; } });
  Object.defineProperty(stack, 'clientHeight', { get: () => view });
  Object.defineProperty(stack, 'scrollHeight', { get: () => Math.max(view, 381) });
  stack.getBoundingClientRect = () => ({ top: 0, bottom: view, height: view, left: 0, right: 800, width: 800 });
  const boxes = { mainPanel: [0, 220], volumePanel: [220, 45], oiPanel: [265, 45], macdPanel: [310, 71] };
  for (const [id, [y, h]] of Object.entries(boxes)) {
    const el = t.d.getElementById(id);
    el.getBoundingClientRect = () => {
      // A sticky foot panel sits at the view's foot until its own place scrolls into view.
      const at = id === 'macdPanel' && sticky ? Math.min(y - top, view - h) : y - top;
      return { top: at, bottom: at + h, height: h, left: 0, right: 800, width: 800 };
    };
  }
  const foot = t.d.getElementById('macdPanel');
  foot.classList.add('has-time-axis');
  if (sticky) foot.style.position = 'sticky';
  return { stack, scrollTop: () => top };
}

test('a panel is revealed by the least scroll that shows it whole above a sticky foot panel', () => {
  const rows = [
    // [panel, view px, sticky foot, scrollTop before, scrollTop after]
    ['oiPanel', 300, true, 0, 81], // under the foot: its bottom meets the foot's top
    ['oiPanel', 330, true, 0, 51],
    ['volumePanel', 300, true, 0, 36],
    ['oiPanel', 300, false, 0, 10], // nothing covers the view's foot
    ['volumePanel', 300, true, 81, 81], // whole in view already
    ['mainPanel', 300, true, 81, 0], // above the view: scrolled down to its top
    ['mainPanel', 240, true, 50, 0], // taller than the room: shown from its top
    ['macdPanel', 300, true, 0, 0], // the foot panel itself is always in view
    ['oiPanel', 400, true, 0, 0], // the stack fits its view
  ];
  for (const [id, view, sticky, before, after] of rows) {
    const t = setup();
    const s = laidOut(t, { view, sticky, scrollTop: before });
    const moved = t.w.KSV_layoutManager.revealPanelInStack(s.stack, t.d.getElementById(id));
    const label = `${id} in ${view} px (${sticky ? 'sticky' : 'plain'} foot) from ${before}`;
    assert.equal(s.scrollTop(), after, label);
    assert.equal(moved, after !== before, label);
  }
  const t = setup();
  const s = laidOut(t, { view: 300 });
  t.d.getElementById('rsiPanel').getBoundingClientRect = () => ({ top: 0, bottom: 0, height: 0 });
  assert.equal(t.w.KSV_layoutManager.revealPanelInStack(s.stack, t.d.getElementById('rsiPanel')), false, 'a hidden panel');
});

test('a stack with content scrolled under its foot panel is marked, and unmarked at its end', () => {
  const t = setup({ mainChart: { priceScale: () => ({ width: () => 70 }) } });
  const s = laidOut(t, { view: 300 });
  t.lm.bindStackScroll();
  assert.equal(s.stack.classList.contains('has-more-below'), true, 'at the top');
  for (const [top, marked] of [[40, true], [81, false], [80.5, false], [10, true]]) {
    s.stack.scrollTop = top;
    s.stack.dispatchEvent(new t.w.Event('scroll'));
    assert.equal(s.stack.classList.contains('has-more-below'), marked, `scrolled to ${top}`);
  }
});
