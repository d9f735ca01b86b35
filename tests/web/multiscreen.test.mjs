import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage, plain } from './helpers/load-scripts.mjs';

const PAGE = '<!DOCTYPE html><html><body><div class="app"><div id="layoutSwitch">' +
  [1, 2, 3, 4].map((n) => `<button class="layout-opt${n === 1 ? ' active' : ''}" data-layout="${n}"></button>`).join('') +
  '</div><div class="main"><div class="workspace" id="workspace"><div id="shell"><div class="panels"></div></div></div></div></div></body></html>';
const KEY = 'ksv_terminal_multiscreen_v1';

function page({ stored, embed = false, initial = {} } = {}) {
  const localStorage = memoryStorage({ initial: stored === undefined ? initial : { ...initial, [KEY]: stored } });
  const w = loadScripts(['js/core/constants.js', 'js/core/storage-policy.js', 'js/ui/multiscreen.js', 'js/ui/embed-toolbar.js', 'js/ui/embed-panels.js'],
    { dom: embed ? PAGE.replace('<html>', '<html class="is-embed">') : PAGE, localStorage, url: 'http://127.0.0.1:8765/index.html' });
  const frames = () => Array.from(w.document.querySelectorAll('#multiGrid .multi-cell > iframe'));
  const active = () => Array.from(w.document.querySelectorAll('.layout-opt.is-active')).map((b) => b.getAttribute('data-layout'));
  return { w, M: w.KSV_multiscreen, frames, active, localStorage };
}

test('the grid of n cells: one embedded page per cell with its own number and timeframe', () => {
  const p = page();
  p.M.applyLayout(3);
  assert.deepEqual(p.frames().map((f) => [f.getAttribute('src'), f.title]), [
    ['/index.html?embed=1&cell=0&tf=4h', 'Chart 1 (4h)'],
    ['/index.html?embed=1&cell=1&tf=1h', 'Chart 2 (1h)'],
    ['/index.html?embed=1&cell=2&tf=15m', 'Chart 3 (15m)'],
  ]);
  const grid = p.w.document.getElementById('multiGrid');
  assert.equal(grid.getAttribute('data-layout'), '3');
  assert.equal(grid.hidden, false);
  assert.equal(grid.previousElementSibling.id, 'shell');
  assert.ok(p.w.document.querySelector('.app').classList.contains('multiscreen-on'));
  assert.deepEqual(p.active(), ['3']);
  assert.deepEqual(JSON.parse(p.localStorage.getItem(KEY)), { mode: 3, tfs: ['4h', '1h', '15m', '1d'] });

  p.M.applyLayout(2);
  const two = p.frames();
  p.M.applyLayout('2');
  assert.deepEqual(p.frames(), two, 'the same layout again keeps the loaded cells');
  p.M.applyLayout(1);
  assert.equal(p.frames().length, 0);
  assert.equal(grid.hidden, true);
  assert.ok(!p.w.document.querySelector('.app').classList.contains('multiscreen-on'));
  assert.deepEqual(JSON.parse(p.localStorage.getItem(KEY)).mode, 1);
});

test('cell 0 starts from the single chart\'s stored layout and timeframe', () => {
  const p = page({ initial: { ksv_terminal_layout_v1: '{"v":1}', ksv_terminal_timeframe_v1: '1d', ksv_terminal_symbol_v1: 'ETHUSDT' } });
  p.M.applyLayout(2);
  assert.equal(p.localStorage.getItem('ms0:ksv_terminal_layout_v1'), '{"v":1}');
  assert.equal(p.localStorage.getItem('ms0:ksv_terminal_timeframe_v1'), '1d');
  assert.equal(p.localStorage.getItem('ms0:ksv_terminal_symbol_v1'), null, 'the symbol is shared, not copied');
});

test('a stored layout is outside input: modes clamp, garbage gives one chart', () => {
  const rows = [
    ['{"mode":9,"tfs":["1d","1w"]}', 4, ['1d', '1w']],
    ['{"mode":"3"}', 1, null],
    ['{"mode":2,"tfs":[]}', 2, ['4h', '1h']],
    ['{"mode":0}', 1, null],
    ['{broken', 1, null],
    ['[2]', 1, null],
  ];
  for (const [stored, cells, tfs] of rows) {
    const p = page({ stored });
    p.M.init();
    assert.equal(p.frames().length, cells > 1 ? cells : 0, stored);
    assert.deepEqual(p.active(), [String(cells)], stored);
    if (tfs) assert.deepEqual(p.frames().slice(0, tfs.length).map((f) => new URL(f.src, 'http://x').searchParams.get('tf')), tfs, stored);
  }
});

test('a theme chosen while the grid shows reaches every cell through its own theme select', () => {
  const p = page();
  p.M.applyLayout(3);
  // Each cell's page as far as the theme goes: its document with the theme select.
  const picked = p.frames().map((f, i) => {
    const d = p.w.document.implementation.createHTMLDocument('cell');
    d.body.innerHTML = '<select id="themeSelect"><option value="dark">Dark</option><option value="light">Light</option></select>';
    Object.defineProperty(f, 'contentDocument', { value: { getElementById: (id) => d.getElementById(id), defaultView: p.w } });
    const seen = [];
    d.getElementById('themeSelect').addEventListener('change', (e) => seen.push(e.target.value));
    if (i === 2) d.getElementById('themeSelect').value = 'light';
    return seen;
  });
  p.M.applyTheme('light');
  assert.deepEqual(p.frames().map((f) => f.contentDocument.getElementById('themeSelect').value), ['light', 'light', 'light']);
  assert.deepEqual(plain(picked), [['light'], ['light'], []], 'a cell already on the theme is left alone');
});

test('an embedded page never builds a grid of its own', () => {
  const p = page({ stored: '{"mode":4}', embed: true });
  p.M.init();
  p.M.applyLayout(3);
  assert.equal(p.w.document.getElementById('multiGrid'), null);
});

test('embedded panel caps: 30 % of the stack shared, the last panel 26 px more, at least 44 px each', () => {
  const caps = page().w.KSV_embedPanels.computeCaps;
  const rows = [
    [500, [90, 90, 90], [50, 50, 76]],
    [500, [40, 40], null],
    [200, [90, 90, 90], [44, 44, 70]],
    [0, [90], null],
    [500, [], null],
  ];
  for (const [H, natural, expected] of rows) assert.deepEqual(plain(caps(H, natural)), expected, `${H} ${natural}`);
});

test('the floating toolbar stays 4 px inside the window and sits beside the label when it fits', () => {
  const T = page().w.KSV_embedToolbar;
  const rows = [
    [[-50, -20, 200, 30, 800, 600], { left: 4, top: 4 }],
    [[2000, 2000, 200, 30, 800, 600], { left: 596, top: 566 }],
    [[100, 50, 200, 30, 800, 600], { left: 100, top: 50 }],
  ];
  for (const [args, expected] of rows) assert.deepEqual(plain(T.clampPosition(...args)), expected, JSON.stringify(args));
  // No measurable axis in this page: A is the window width minus 90.
  const box = { width: 120, height: 30 };
  assert.deepEqual(plain(T.defaultPosition(box, { left: 10, right: 300, top: 8, bottom: 32, width: 290, height: 24 }, 800)),
    { left: 308, top: 5 });
  assert.deepEqual(plain(T.defaultPosition(box, { left: 10, right: 580, top: 8, bottom: 32, width: 570, height: 24 }, 800)),
    { left: 582, top: 5 }, 'flush against the price axis');
  assert.deepEqual(plain(T.defaultPosition(box, { left: 10, right: 600, top: 8, bottom: 32, width: 590, height: 24 }, 800)),
    { left: 10, top: 38 }, 'below the label');
  assert.deepEqual(plain(T.defaultPosition(box, null, 800)), { left: 582, top: 10 });
});

test('in a small cell every lower panel switched on stays, each capped no lower than its least height', () => {
  const html = PAGE.replace('<html>', '<html class="is-embed">').replace('<div class="panels"></div>',
    '<div class="panels"><div id="mainPanel" class="panel panel-main" style="min-height:220px"></div>' +
    ['volumePanel', 'oiPanel', 'rsiPanel'].map((id) => `<div class="splitter-indicator"></div><div id="${id}" class="panel"></div>`).join('') +
    '<div id="macdPanel" class="panel" style="display:none"></div></div>');
  const w = loadScripts(['js/core/constants.js', 'js/ui/embed-panels.js'], {
    dom: html,
    globals: { KSV_engineContext: { frame: (name, fn) => fn() } },
  });
  const d = w.document;
  let H = 0;
  const natural = { volumePanel: 140, oiPanel: 90, rsiPanel: 90, macdPanel: 90 };
  d.querySelector('.panels').getBoundingClientRect = () => ({ height: H });
  for (const [id, h] of Object.entries(natural)) {
    const el = d.getElementById(id);
    // Laid out as a flex column would: capped by max-height.
    el.getBoundingClientRect = () => ({ height: Math.min(h, parseFloat(el.style.maxHeight) || Infinity) });
  }
  const lower = ['volumePanel', 'oiPanel', 'rsiPanel'].map((id) => d.getElementById(id));
  const rows = [
    // [stack px, caps top to bottom]: four cells of the smallest window, two cells, a tall cell, one that fits.
    [265, ['44px', '44px', '70px']],
    [446, ['44px', '44px', '70px']],
    [600, ['60px', '60px', '86px']],
    [1200, ['', '', '']],
  ];
  for (const [i, [stackPx, caps]] of rows.entries()) {
    H = stackPx;
    if (i === 0) w.KSV_embedPanels.init();
    else w.KSV_embedPanels.refresh();
    assert.deepEqual(lower.map((el) => el.style.maxHeight), caps, `${stackPx} px`);
    assert.deepEqual(lower.filter((el) => el.style.display === 'none' || el.className !== 'panel').map((el) => el.id), [], `${stackPx} px: every panel stays as the page shows it`);
    assert.equal(d.getElementById('macdPanel').style.maxHeight, '', 'a hidden panel is not part of it');
  }
});
