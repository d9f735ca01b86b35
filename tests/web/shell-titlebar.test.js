'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM, VirtualConsole } = require('jsdom');
const { shellScript, fakeNativeChannel, injectShellApi, settle } = require('./helpers/shell-page');

const PAGE = `<!doctype html><html><head><title>t</title></head><body>
<div class="app"><header class="topbar"><div class="topbar-brand">Graphtide</div></header><main></main><footer></footer></div>
</body></html>`;

function inject(win, native, { api = true } = {}) {
  if (api) injectShellApi(win, (code) => win.eval(code), { native });
  win.eval(shellScript('titlebar'));
}

// Window operations answer at once unless `reply` says otherwise; warnings are collected.
async function titlebarPage({ html = PAGE, reply = () => null, api = true, whileLoading = false } = {}) {
  const warnings = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on('warn', (...args) => warnings.push(args));
  const native = fakeNativeChannel({ reply });
  const dom = new JSDOM(html, {
    runScripts: 'outside-only',
    virtualConsole,
    beforeParse: whileLoading ? (win) => inject(win, native, { api }) : undefined,
  });
  const win = dom.window;
  if (!whileLoading) inject(win, native, { api });
  await settle();
  return { win, doc: win.document, native, warnings, commands: () => native.messages.map((m) => [m.cmd, m.args]) };
}

test('the bar, outline and handles carry their fixed elements and attributes', async () => {
  const { doc } = await titlebarPage();
  const bar = doc.querySelector('.app').firstElementChild;
  const drag = bar.children[0];
  const controls = bar.children[1];
  const rows = [
    [bar, 'DIV', { id: 'ksv-desktop-titlebar', role: 'toolbar', 'aria-label': 'Window controls' }],
    [drag, 'DIV', { id: 'ksv-desktop-drag' }],
    [drag.children[0], 'IMG', { src: '/Logo.png', alt: '' }],
    [drag.children[1], 'SPAN', {}],
    [controls, 'DIV', { id: 'ksv-desktop-controls' }],
    [controls.children[0], 'BUTTON', { type: 'button', 'data-action': 'minimize', 'aria-label': 'Minimize window', title: 'Minimize' }],
    [
      controls.children[1],
      'BUTTON',
      { type: 'button', 'data-action': 'maximize', 'aria-label': 'Maximize or restore window', title: 'Maximize or restore' },
    ],
    [controls.children[2], 'BUTTON', { type: 'button', 'data-action': 'close', 'aria-label': 'Close window', title: 'Close' }],
  ];
  for (const [node, tag, attributes] of rows) {
    assert.equal(node.tagName, tag);
    for (const [name, value] of Object.entries(attributes)) assert.equal(node.getAttribute(name), value, `${tag} ${name}`);
  }
  assert.equal(bar.children.length, 2);
  assert.equal(drag.children.length, 2);
  assert.equal(drag.children[1].textContent, 'Graphtide');
  assert.equal(controls.children.length, 3);

  const icons = [
    ['path', { d: 'M1 6h10' }],
    ['rect', { x: '1.5', y: '1.5', width: '9', height: '9' }],
    ['path', { d: 'M1.5 1.5l9 9m0-9l-9 9' }],
  ];
  icons.forEach(([shape, attributes], i) => {
    const svg = controls.children[i].firstElementChild;
    assert.equal(svg.namespaceURI, 'http://www.w3.org/2000/svg');
    assert.equal(svg.getAttribute('viewBox'), '0 0 12 12');
    assert.equal(svg.getAttribute('aria-hidden'), 'true');
    assert.equal(svg.children.length, 1);
    assert.equal(svg.firstElementChild.localName, shape);
    for (const [name, value] of Object.entries(attributes)) assert.equal(svg.firstElementChild.getAttribute(name), value);
  });

  const tail = [...doc.body.children].slice(-9);
  assert.equal(tail[0].className, 'ksv-desktop-outline');
  assert.equal(tail[0].getAttribute('aria-hidden'), 'true');
  assert.deepEqual(
    tail.slice(1).map((h) => [h.className, h.getAttribute('data-edge'), h.getAttribute('aria-hidden')]),
    ['North', 'South', 'East', 'West', 'NorthEast', 'NorthWest', 'SouthEast', 'SouthWest'].map((e) => ['ksv-desktop-resize', e, 'true']),
  );
  assert.ok(doc.documentElement.classList.contains('ksv-desktop-shell'));
  assert.equal(doc.head.lastElementChild.tagName, 'STYLE');
});

function declarations(doc) {
  const sheet = doc.head.lastElementChild.sheet;
  const map = new Map();
  for (const rule of sheet.cssRules) {
    for (const selector of rule.selectorText.split(',')) {
      const own = map.get(selector.trim()) || {};
      for (let i = 0; i < rule.style.length; i++) {
        const name = rule.style[i];
        const important = rule.style.getPropertyPriority(name) === 'important';
        own[name] = rule.style.getPropertyValue(name).replace(/\s+/g, ' ') + (important ? ' !important' : '');
      }
      map.set(selector.trim(), own);
    }
  }
  return map;
}

test('the injected style rules', async () => {
  const { doc } = await titlebarPage();
  const rules = declarations(doc);
  const edge = (name) => `.ksv-desktop-resize[data-edge="${name}"]`;
  const rows = [
    ['html.ksv-desktop-shell .app', { 'grid-template-rows': '36px auto minmax(0,1fr) auto !important' }],
    ['html.ksv-desktop-shell .topbar .topbar-brand', { display: 'none !important' }],
    [
      '#ksv-desktop-titlebar',
      {
        position: 'relative', 'z-index': '200', display: 'flex', 'flex-direction': 'row', height: '36px', 'min-width': '0',
        background: '#030405', color: '#e8e9eb', 'border-bottom': '1px solid #1b1d21', 'box-sizing': 'border-box',
        'user-select': 'none', 'font-weight': '500', 'font-size': '12px', 'font-family': 'system-ui,sans-serif',
      },
    ],
    ['#ksv-desktop-drag', { display: 'flex', flex: '1 1 auto', 'align-items': 'center', gap: '10px', 'min-width': '0', padding: '0 12px' }],
    ['#ksv-desktop-drag img', { width: '55px', height: '18px', 'object-fit': 'contain', 'pointer-events': 'none' }],
    ['#ksv-desktop-controls', { display: 'flex', flex: '0 0 auto' }],
    [
      '#ksv-desktop-controls button',
      { display: 'grid', 'place-items': 'center', width: '46px', height: '35px', padding: '0', border: '0', background: 'transparent', color: 'inherit', cursor: 'default' },
    ],
    ['#ksv-desktop-controls button:hover', { background: 'rgba(255,255,255,.10)' }],
    ['#ksv-desktop-controls button:focus-visible', { outline: '2px solid #6ab7ff', 'outline-offset': '-3px' }],
    ['#ksv-desktop-controls button[data-action="close"]:hover', { background: '#c42b1c', color: '#fff' }],
    ['#ksv-desktop-controls svg', { width: '12px', height: '12px', stroke: 'currentColor', 'stroke-width': '1.35', fill: 'none' }],
    ['html.theme-light #ksv-desktop-titlebar', { background: '#e6e8eb', color: '#292c31', 'border-bottom-color': '#c9ced5' }],
    ['html.theme-light #ksv-desktop-drag img', { filter: 'invert(1)' }],
    ['html.theme-light #ksv-desktop-controls button:hover', { background: 'rgba(0,0,0,.08)' }],
    ['html.theme-light #ksv-desktop-controls button[data-action="close"]:hover', { background: '#c42b1c', color: '#fff' }],
    ['.ksv-desktop-outline', { position: 'fixed', inset: '0', 'z-index': '2147483647', 'pointer-events': 'none', 'box-shadow': 'inset 0 0 0 1px #202124' }],
    ['.ksv-desktop-resize', { position: 'fixed', 'z-index': '2147483646', 'touch-action': 'none' }],
    [edge('North'), { left: '7px', right: '7px', height: '5px', cursor: 'ns-resize', top: '0' }],
    [edge('South'), { left: '7px', right: '7px', height: '5px', cursor: 'ns-resize', bottom: '0' }],
    [edge('West'), { top: '7px', bottom: '7px', width: '5px', cursor: 'ew-resize', left: '0' }],
    [edge('East'), { top: '7px', bottom: '7px', width: '5px', cursor: 'ew-resize', right: '0' }],
    [edge('NorthWest'), { width: '7px', height: '7px', top: '0', left: '0', cursor: 'nwse-resize' }],
    [edge('NorthEast'), { width: '7px', height: '7px', top: '0', right: '0', cursor: 'nesw-resize' }],
    [edge('SouthWest'), { width: '7px', height: '7px', bottom: '0', left: '0', cursor: 'nesw-resize' }],
    [edge('SouthEast'), { width: '7px', height: '7px', bottom: '0', right: '0', cursor: 'nwse-resize' }],
  ];
  for (const [selector, expected] of rows) {
    const actual = rules.get(selector);
    assert.ok(actual, `rule ${selector}`);
    for (const [name, value] of Object.entries(expected)) assert.equal(actual[name], value, `${selector} ${name}`);
  }
  for (const selector of [edge('North'), edge('West'), edge('SouthEast')]) {
    assert.ok(doc.querySelector(selector), `${selector} matches its handle`);
  }
});

test('decorations go off before anything is inserted', async () => {
  const page = await titlebarPage({ reply: null });
  assert.deepEqual(page.commands(), [['window:set_decorations', { decorations: false }]]);
  assert.equal(page.doc.getElementById('ksv-desktop-titlebar'), null);
  assert.equal(page.doc.querySelector('.ksv-desktop-outline, .ksv-desktop-resize'), null);
  assert.equal(page.doc.documentElement.classList.contains('ksv-desktop-shell'), false);
  assert.equal(page.doc.head.querySelector('style'), null);
  page.native.messages[0].resolve(null);
  await settle();
  assert.ok(page.doc.getElementById('ksv-desktop-titlebar'));
  assert.equal(page.doc.querySelectorAll('.ksv-desktop-resize').length, 8);
});

test('refused decorations leave the page unchanged and warn once', async () => {
  const refusal = 'Command window:set_decorations not allowed by ACL';
  const page = await titlebarPage({
    reply: () => {
      throw new Error(refusal);
    },
  });
  await settle();
  assert.equal(page.doc.getElementById('ksv-desktop-titlebar'), null);
  assert.equal(page.doc.querySelector('.ksv-desktop-outline, .ksv-desktop-resize'), null);
  assert.equal(page.doc.documentElement.classList.contains('ksv-desktop-shell'), false);
  assert.equal(page.doc.head.querySelector('style'), null);
  assert.deepEqual(page.warnings, [['[desktop titlebar]', refusal]]);
});

test('set-up ends silently without .app, without the window API, or with a bar already there', async () => {
  const rows = [
    ['no .app', { html: '<!doctype html><html><head></head><body><main></main></body></html>' }],
    ['no shell API', { api: false }],
    [
      'bar already present',
      { html: PAGE.replace('<div class="app">', '<div class="app"><div id="ksv-desktop-titlebar"></div>') },
    ],
  ];
  for (const [label, options] of rows) {
    const page = await titlebarPage(options);
    const before = page.doc.body.innerHTML;
    await settle();
    assert.deepEqual(page.commands(), [], label);
    assert.equal(page.doc.querySelectorAll('#ksv-desktop-titlebar').length, label === 'bar already present' ? 1 : 0, label);
    assert.equal(page.doc.body.innerHTML, before, label);
    assert.equal(page.doc.documentElement.className, '', label);
    assert.deepEqual(page.warnings, [], label);
  }
});

test('a document still loading gets the bar on DOM ready', async () => {
  const page = await titlebarPage({ whileLoading: true });
  await settle();
  assert.equal(page.doc.querySelector('.app').firstElementChild.id, 'ksv-desktop-titlebar');
  assert.equal(page.commands().length, 1);
});

test('a second run in the same document adds no second bar', async () => {
  const page = await titlebarPage();
  page.win.eval(shellScript('titlebar'));
  await settle();
  assert.equal(page.doc.querySelectorAll('#ksv-desktop-titlebar').length, 1);
  assert.equal(page.doc.querySelectorAll('.ksv-desktop-resize').length, 8);
  assert.equal(page.commands().length, 1);
});

test('presses on the drag region: single drags, double toggles maximise, others nothing', async () => {
  const rows = [
    [0, 1, [['window:start_dragging', {}]]],
    [0, 2, [['window:toggle_maximize', {}]]],
    [0, 3, []],
    [0, 0, []],
    [1, 1, []],
    [2, 1, []],
    [2, 2, []],
  ];
  for (const target of ['#ksv-desktop-drag', '#ksv-desktop-drag span']) {
    for (const [button, detail, expected] of rows) {
      const page = await titlebarPage();
      const node = page.doc.querySelector(target);
      node.dispatchEvent(new page.win.MouseEvent('mousedown', { button, detail, bubbles: true }));
      await settle();
      assert.deepEqual(page.commands().slice(1), expected, `${target} button ${button} count ${detail}`);
    }
  }
});

test('each window button calls its operation', async () => {
  const rows = [
    ['minimize', 'window:minimize'],
    ['maximize', 'window:toggle_maximize'],
    ['close', 'window:close'],
  ];
  for (const [action, cmd] of rows) {
    const page = await titlebarPage();
    page.doc.querySelector(`#ksv-desktop-controls button[data-action="${action}"]`).click();
    await settle();
    assert.deepEqual(page.commands().slice(1), [[cmd, {}]], action);
  }
});

test('a left press on a handle starts resize dragging by its edge; other buttons do nothing', async () => {
  const page = await titlebarPage();
  const handles = [...page.doc.querySelectorAll('.ksv-desktop-resize')];
  for (const handle of handles) {
    handle.dispatchEvent(new page.win.MouseEvent('mousedown', { button: 2, detail: 1, bubbles: true }));
    handle.dispatchEvent(new page.win.MouseEvent('mousedown', { button: 1, detail: 1, bubbles: true }));
    handle.dispatchEvent(new page.win.MouseEvent('mousedown', { button: 0, detail: 1, bubbles: true }));
  }
  await settle();
  assert.deepEqual(
    page.commands().slice(1),
    handles.map((h) => ['window:start_resize_dragging', { edge: h.getAttribute('data-edge') }]),
  );
});

test('a failing window operation only warns and the bar stays', async () => {
  const page = await titlebarPage({
    reply: (m) => {
      if (m.cmd === 'window:minimize') throw new Error('Command window:minimize not found');
      return null;
    },
  });
  page.doc.querySelector('[data-action="minimize"]').click();
  await settle();
  await settle();
  assert.deepEqual(page.warnings, [['[desktop window]', 'Command window:minimize not found']]);
  assert.ok(page.doc.getElementById('ksv-desktop-titlebar'));
  page.doc.querySelector('[data-action="close"]').click();
  await settle();
  assert.equal(page.commands().at(-1)[0], 'window:close', 'later operations still go out');
});

test('inside a frame neither the bar nor the handles appear', async () => {
  const page = await titlebarPage({ html: '<!doctype html><html><head></head><body><iframe></iframe></body></html>' });
  const frame = page.doc.querySelector('iframe').contentWindow;
  frame.document.body.innerHTML = '<div class="app"></div>';
  const native = fakeNativeChannel({ reply: () => null });
  inject(frame, native);
  await settle();
  assert.deepEqual(native.messages, []);
  assert.equal(frame.document.getElementById('ksv-desktop-titlebar'), null);
  assert.equal(frame.document.querySelector('.ksv-desktop-resize, .ksv-desktop-outline'), null);
  assert.equal(frame.document.documentElement.className, '');
});
