// Replaces the native window frame with an HTML title bar, a thin outline and eight resize
// handles, so the frameless window can still be moved, maximised, minimised, closed and resized.
(function () {
  'use strict';

  if (window.self !== window.top) return;

  var SVG_NS = 'http://www.w3.org/2000/svg';
  var EDGES = ['North', 'South', 'East', 'West', 'NorthEast', 'NorthWest', 'SouthEast', 'SouthWest'];

  var STYLE = [
    'html.ksv-desktop-shell .app{grid-template-rows:36px auto minmax(0,1fr) auto!important}',
    'html.ksv-desktop-shell .topbar .topbar-brand{display:none!important}',
    '#ksv-desktop-titlebar{position:relative;z-index:200;display:flex;flex-direction:row;height:36px;min-width:0;' +
      'background:#030405;color:#e8e9eb;border-bottom:1px solid #1b1d21;box-sizing:border-box;' +
      '-webkit-user-select:none;user-select:none;font-weight:500;font-size:12px;font-family:system-ui,sans-serif}',
    '#ksv-desktop-drag{display:flex;flex-direction:row;flex:1 1 auto;align-items:center;gap:10px;min-width:0;padding:0 12px}',
    '#ksv-desktop-drag img{width:55px;height:18px;object-fit:contain;pointer-events:none}',
    '#ksv-desktop-controls{display:flex;flex-direction:row;flex:0 0 auto}',
    '#ksv-desktop-controls button{display:grid;place-items:center;width:46px;height:35px;padding:0;border:0;' +
      'background:transparent;color:inherit;cursor:default}',
    '#ksv-desktop-controls button:hover{background:rgba(255,255,255,.10)}',
    '#ksv-desktop-controls button:focus-visible{outline:2px solid #6ab7ff;outline-offset:-3px}',
    '#ksv-desktop-controls button[data-action="close"]:hover{background:#c42b1c;color:#fff}',
    '#ksv-desktop-controls svg{width:12px;height:12px;stroke:currentColor;stroke-width:1.35;fill:none}',
    'html.theme-light #ksv-desktop-titlebar{background:#e6e8eb;color:#292c31;border-bottom-color:#c9ced5}',
    'html.theme-light #ksv-desktop-drag img{filter:invert(1)}',
    'html.theme-light #ksv-desktop-controls button:hover{background:rgba(0,0,0,.08)}',
    // Repeated because the light hover rule above outweighs the dark close rule.
    'html.theme-light #ksv-desktop-controls button[data-action="close"]:hover{background:#c42b1c;color:#fff}',
    '.ksv-desktop-outline{position:fixed;inset:0;z-index:2147483647;pointer-events:none;box-shadow:inset 0 0 0 1px #202124}',
    '.ksv-desktop-resize{position:fixed;z-index:2147483646;touch-action:none}',
    '.ksv-desktop-resize[data-edge="North"],.ksv-desktop-resize[data-edge="South"]{left:7px;right:7px;height:5px;cursor:ns-resize}',
    '.ksv-desktop-resize[data-edge="North"]{top:0}',
    '.ksv-desktop-resize[data-edge="South"]{bottom:0}',
    '.ksv-desktop-resize[data-edge="West"],.ksv-desktop-resize[data-edge="East"]{top:7px;bottom:7px;width:5px;cursor:ew-resize}',
    '.ksv-desktop-resize[data-edge="West"]{left:0}',
    '.ksv-desktop-resize[data-edge="East"]{right:0}',
    '.ksv-desktop-resize[data-edge="NorthWest"],.ksv-desktop-resize[data-edge="NorthEast"],' +
      '.ksv-desktop-resize[data-edge="SouthWest"],.ksv-desktop-resize[data-edge="SouthEast"]{width:7px;height:7px}',
    '.ksv-desktop-resize[data-edge="NorthWest"]{top:0;left:0;cursor:nwse-resize}',
    '.ksv-desktop-resize[data-edge="NorthEast"]{top:0;right:0;cursor:nesw-resize}',
    '.ksv-desktop-resize[data-edge="SouthWest"]{bottom:0;left:0;cursor:nesw-resize}',
    '.ksv-desktop-resize[data-edge="SouthEast"]{bottom:0;right:0;cursor:nwse-resize}'
  ].join('\n');

  var BUTTONS = [
    { action: 'minimize', label: 'Minimize window', title: 'Minimize', shape: ['path', { d: 'M1 6h10' }] },
    {
      action: 'maximize',
      label: 'Maximize or restore window',
      title: 'Maximize or restore',
      shape: ['rect', { x: '1.5', y: '1.5', width: '9', height: '9' }]
    },
    { action: 'close', label: 'Close window', title: 'Close', shape: ['path', { d: 'M1.5 1.5l9 9m0-9l-9 9' }] }
  ];

  function windowOperations() {
    var api = window.KSV_shellScriptApi;
    var win = api && api.currentWindow;
    if (!win) return null;
    var needed = ['setDecorations', 'startDragging', 'startResizeDragging', 'toggleMaximize', 'minimize', 'close'];
    for (var i = 0; i < needed.length; i++) {
      if (typeof win[needed[i]] !== 'function') return null;
    }
    return win;
  }

  // A failed window operation is only reported; the bar stays as it is.
  function runWindowOperation(operation) {
    try {
      Promise.resolve(operation()).catch(function (err) {
        console.warn('[desktop window]', err);
      });
    } catch (err) {
      console.warn('[desktop window]', err);
    }
  }

  function el(tag, attributes) {
    var node = document.createElement(tag);
    for (var name in attributes) node.setAttribute(name, attributes[name]);
    return node;
  }

  function icon(shape) {
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 12 12');
    svg.setAttribute('aria-hidden', 'true');
    var part = document.createElementNS(SVG_NS, shape[0]);
    for (var name in shape[1]) part.setAttribute(name, shape[1][name]);
    svg.appendChild(part);
    return svg;
  }

  function buildBar(win) {
    var bar = el('div', { id: 'ksv-desktop-titlebar', role: 'toolbar', 'aria-label': 'Window controls' });

    var drag = el('div', { id: 'ksv-desktop-drag' });
    drag.appendChild(el('img', { src: '/Logo.png', alt: '' }));
    var word = document.createElement('span');
    word.textContent = 'Graphtide';
    drag.appendChild(word);
    drag.addEventListener('mousedown', function (event) {
      if (event.button !== 0) return;
      if (event.detail === 2) runWindowOperation(function () { return win.toggleMaximize(); });
      else if (event.detail === 1) runWindowOperation(function () { return win.startDragging(); });
    });
    bar.appendChild(drag);

    var actions = {
      minimize: function () { return win.minimize(); },
      maximize: function () { return win.toggleMaximize(); },
      close: function () { return win.close(); }
    };
    var controls = el('div', { id: 'ksv-desktop-controls' });
    BUTTONS.forEach(function (spec) {
      var button = el('button', {
        type: 'button',
        'data-action': spec.action,
        'aria-label': spec.label,
        title: spec.title
      });
      button.appendChild(icon(spec.shape));
      button.addEventListener('click', function () {
        runWindowOperation(actions[spec.action]);
      });
      controls.appendChild(button);
    });
    bar.appendChild(controls);
    return bar;
  }

  function buildHandles(win) {
    return EDGES.map(function (edge) {
      var handle = el('div', { class: 'ksv-desktop-resize', 'data-edge': edge, 'aria-hidden': 'true' });
      handle.addEventListener('mousedown', function (event) {
        if (event.button !== 0) return;
        runWindowOperation(function () { return win.startResizeDragging(edge); });
      });
      return handle;
    });
  }

  async function setUp() {
    var app = document.querySelector('.app');
    var win = windowOperations();
    if (!app || !win || document.getElementById('ksv-desktop-titlebar')) return;

    var style = document.createElement('style');
    style.textContent = STYLE;
    var bar = buildBar(win);
    var outline = el('div', { class: 'ksv-desktop-outline', 'aria-hidden': 'true' });
    var handles = buildHandles(win);

    // Nothing is inserted until the native frame is gone, so a refusal leaves the page as it was.
    await win.setDecorations(false);
    if (document.getElementById('ksv-desktop-titlebar')) return;

    document.head.appendChild(style);
    document.documentElement.classList.add('ksv-desktop-shell');
    app.insertBefore(bar, app.firstChild);
    document.body.appendChild(outline);
    handles.forEach(function (handle) {
      document.body.appendChild(handle);
    });
  }

  function start() {
    setUp().catch(function (err) {
      console.warn('[desktop titlebar]', err);
    });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start, { once: true });
  } else {
    start();
  }
})();
