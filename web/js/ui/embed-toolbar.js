// In an embedded chart the top bar becomes a small floating toolbar beside the price chart's
// label, draggable by its grip; the dragged position is kept per cell.
(function (global) {
  'use strict';

  var EDGE = 4;
  var POSITION_KEY = 'ksv_terminal_layout_embed_toolbar_v1';
  var RETRY_MS = [1000, 4000];

  var started = false;
  var toolbar = null;
  var anchor = null;
  var stored = null;
  var dragging = null;

  function doc() { return global.document || null; }
  function isEmbedded() {
    var d = doc();
    return !!(d && d.documentElement && d.documentElement.classList.contains('is-embed'));
  }
  function policy() { return global.KSV_storagePolicy || null; }

  function readPosition() {
    var p = policy();
    var v = null;
    try {
      v = p && typeof p.safeStorageGetJson === 'function' ? p.safeStorageGetJson(POSITION_KEY, null) : null;
    } catch (_) {
      v = null;
    }
    if (!v || typeof v !== 'object') return null;
    return Number.isFinite(v.left) && Number.isFinite(v.top) ? { left: v.left, top: v.top } : null;
  }
  function writePosition(pos) {
    var p = policy();
    try {
      if (!p) return;
      if (pos) p.safeStorageSetJson(POSITION_KEY, pos);
      else p.safeStorageRemove(POSITION_KEY);
    } catch (_) { /* kept for this page only */ }
  }

  function clampPosition(left, top, width, height, winW, winH) {
    var maxL = Math.max(EDGE, winW - width - EDGE);
    var maxT = Math.max(EDGE, winH - height - EDGE);
    return {
      left: Math.round(Math.min(maxL, Math.max(EDGE, left))),
      top: Math.round(Math.min(maxT, Math.max(EDGE, top))),
    };
  }

  function axisLeft(winW) {
    var d = doc();
    var main = d && d.getElementById('chartMain');
    if (main) {
      // The price axis is the right-most canvas cell of the chart's table.
      var cells = main.querySelectorAll('table tr:first-child td');
      var last = cells.length ? cells[cells.length - 1] : null;
      var r = last ? last.getBoundingClientRect() : null;
      if (r && r.width > 0) return r.left;
    }
    return winW - 90;
  }

  // Beside the label when it fits before the price axis, else flush to the axis, else below it.
  function defaultPosition(box, a, winW) {
    var A = axisLeft(winW);
    var L = A - 8;
    if (!a || !(a.width > 0 || a.height > 0)) return { left: A - box.width - 8, top: 10 };
    var top = Math.round(a.top + (a.height - box.height) / 2);
    if (a.right + 8 + box.width <= L) return { left: Math.round(a.right + 8), top: top };
    if (L - box.width >= a.right + 2) return { left: Math.round(L - box.width), top: top };
    return { left: Math.round(a.left), top: Math.round(a.bottom + 6) };
  }

  function place() {
    if (!toolbar) return;
    var winW = global.innerWidth || 0;
    var winH = global.innerHeight || 0;
    var box = toolbar.getBoundingClientRect();
    var a = anchor ? anchor.getBoundingClientRect() : null;
    var pos = stored || defaultPosition(box, a, winW);
    var c = clampPosition(pos.left, pos.top, box.width, box.height, winW, winH);
    toolbar.style.left = c.left + 'px';
    toolbar.style.top = c.top + 'px';
    toolbar.style.right = 'auto';
    toolbar.classList.add('is-placed');
    toolbar.classList.toggle('is-scrolled-away', !stored && !!a && (a.width > 0 || a.height > 0) && !onPricePanel(c.top, box.height));
  }

  // The toolbar belongs beside the price chart's label: once a cell's stack scrolls that panel
  // away, the toolbar kept at the window's edge would lie over the titles of the panels below.
  function onPricePanel(top, height) {
    var d = doc();
    var main = d && d.getElementById('mainPanel');
    var r = main ? main.getBoundingClientRect() : null;
    if (!r || !(r.height > 0)) return true;
    var stack = main.parentElement;
    var s = stack ? stack.getBoundingClientRect() : r;
    return top >= Math.max(r.top, s.top) - 0.5 && top + height <= Math.min(r.bottom, s.bottom) + 0.5;
  }
  function schedulePlace() {
    global.KSV_engineContext.frame('embed-toolbar-place', place);
  }

  function bindGrip(grip) {
    grip.addEventListener('pointerdown', function (e) {
      if (e.button !== 0) return;
      var r = toolbar.getBoundingClientRect();
      dragging = { id: e.pointerId, dx: e.clientX - r.left, dy: e.clientY - r.top };
      toolbar.classList.add('is-dragging');
      try { grip.setPointerCapture(e.pointerId); } catch (_) { /* synthetic pointers */ }
      e.preventDefault();
    });
    grip.addEventListener('pointermove', function (e) {
      if (!dragging || e.pointerId !== dragging.id) return;
      var r = toolbar.getBoundingClientRect();
      var c = clampPosition(e.clientX - dragging.dx, e.clientY - dragging.dy, r.width, r.height, global.innerWidth, global.innerHeight);
      stored = c;
      toolbar.style.left = c.left + 'px';
      toolbar.style.top = c.top + 'px';
    });
    var end = function (e) {
      if (!dragging || e.pointerId !== dragging.id) return;
      dragging = null;
      toolbar.classList.remove('is-dragging');
      if (stored) writePosition(stored);
    };
    grip.addEventListener('pointerup', end);
    grip.addEventListener('pointercancel', end);
    grip.addEventListener('dblclick', function () { reset(); });
  }

  function reset() {
    stored = null;
    writePosition(null);
    schedulePlace();
  }

  function init() {
    if (started || !isEmbedded()) return;
    var d = doc();
    toolbar = d.querySelector('.app > .topbar') || d.querySelector('.topbar');
    if (!toolbar) return;
    started = true;
    anchor = d.getElementById('mainPanelLabel');
    stored = readPosition();
    var grip = d.createElement('button');
    grip.type = 'button';
    grip.className = 'embed-toolbar-grip';
    grip.title = 'Drag to move · double-click to reset';
    grip.setAttribute('aria-label', 'Move chart toolbar');
    toolbar.insertBefore(grip, toolbar.firstChild);
    bindGrip(grip);
    schedulePlace();
    RETRY_MS.forEach(function (ms) { setTimeout(schedulePlace, ms); });
    global.addEventListener('resize', schedulePlace);
    var stack = d.querySelector('#shell .panels');
    if (stack) stack.addEventListener('scroll', schedulePlace, { passive: true });
    if (typeof global.ResizeObserver === 'function') {
      var ro = new global.ResizeObserver(schedulePlace);
      ro.observe(toolbar);
      if (anchor) ro.observe(anchor);
      var main = d.getElementById('chartMain');
      if (main) ro.observe(main);
    }
  }

  global.KSV_embedToolbar = {
    init: init,
    reset: reset,
    clampPosition: clampPosition,
    defaultPosition: defaultPosition,
  };

  function whenReady(f) {
    var d = doc();
    if (!d) return;
    if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', f, { once: true });
    else f();
  }
  whenReady(init);
})(typeof window !== 'undefined' ? window : globalThis);
