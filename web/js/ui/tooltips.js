// The page's own tooltips (`data-tooltip`): one floating box at the top level of the page, put on
// its anchor's side of choice, moved to the opposite side when that one has no room, and slid
// along the anchor to stay whole inside the window. A box drawn inside its anchor was cut at the
// window's edges and by the scrolling bodies of the drawers around it.
(function (global) {
  'use strict';

  var EDGE = 8; // kept free between the box and the window's edge, px
  // [where the anchor sits, side of choice, gap to the anchor in px, alignment along it, look]
  var PLACES = [
    ['.drawing-sidebar, .tool-variants-flyout', 'right', 8, 'center', 'tool'],
    ['.drawing-settings-toolbar', 'bottom', 6, 'center', 'tool'],
    ['#toolsDrawer, #heatmapDrawer, #orderbookHeatmapDrawer', 'bottom', 4, 'start', 'drawer'],
  ];
  var DEFAULT_PLACE = ['', 'bottom', 6, 'center', 'drawer'];
  var OPPOSITE = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };

  function clamp(v, lo, hi) {
    return hi < lo ? lo : Math.min(Math.max(v, lo), hi);
  }

  // Where a box of size {width, height} goes beside the anchor's rectangle in a window of size
  // {width, height}: {left, top, side}. The side of choice when the box fits there, else the
  // opposite one when it fits there, else the roomier one; along the anchor the box starts at its
  // start or centre and slides to stay inside the window, and never leaves it while it fits.
  function place(anchor, box, view, options) {
    var o = options || {};
    var side = OPPOSITE[o.side] ? o.side : 'bottom';
    var gap = Number.isFinite(o.gap) ? o.gap : 6;
    var edge = Number.isFinite(o.edge) ? o.edge : EDGE;
    var across = side === 'left' || side === 'right';
    var size = across ? box.width : box.height;
    var room = {
      top: anchor.top - gap - edge,
      bottom: view.height - edge - (anchor.bottom + gap),
      left: anchor.left - gap - edge,
      right: view.width - edge - (anchor.right + gap),
    };
    if (room[side] < size) {
      var other = OPPOSITE[side];
      if (room[other] >= size || room[other] > room[side]) side = other;
    }
    var left;
    var top;
    if (across) {
      left = side === 'right' ? anchor.right + gap : anchor.left - gap - box.width;
      top = o.align === 'start' ? anchor.top : anchor.top + (anchor.bottom - anchor.top - box.height) / 2;
    } else {
      top = side === 'bottom' ? anchor.bottom + gap : anchor.top - gap - box.height;
      left = o.align === 'start' ? anchor.left : anchor.left + (anchor.right - anchor.left - box.width) / 2;
    }
    return {
      left: Math.round(clamp(left, edge, view.width - edge - box.width)),
      top: Math.round(clamp(top, edge, view.height - edge - box.height)),
      side: side,
    };
  }

  function start(doc) {
    var win = doc.defaultView || global;
    var box = null;
    var anchor = null;

    function placeOf(el) {
      for (var i = 0; i < PLACES.length; i++) {
        if (el.closest(PLACES[i][0])) return PLACES[i];
      }
      return DEFAULT_PLACE;
    }
    function ensureBox() {
      if (box && box.isConnected) return box;
      if (!doc.body) return null;
      box = doc.createElement('div');
      box.id = 'ksvTooltip';
      box.className = 'ksv-tooltip';
      box.setAttribute('role', 'tooltip');
      box.hidden = true;
      doc.body.appendChild(box);
      return box;
    }
    function hide() {
      anchor = null;
      if (box) box.hidden = true;
    }
    // Measured and placed in the page's frame, once per frame however many moves ask for it.
    function layout() {
      var el = anchor;
      var b = ensureBox();
      if (!el || !b) return;
      if (!el.isConnected || !el.getClientRects().length) return hide();
      var p = placeOf(el);
      b.classList.toggle('ksv-tooltip--tool', p[4] === 'tool');
      b.textContent = el.getAttribute('data-tooltip') || '';
      b.style.left = '0px';
      b.style.top = '0px';
      b.style.visibility = 'hidden';
      b.hidden = false;
      var r = b.getBoundingClientRect();
      var at = place(el.getBoundingClientRect(), { width: r.width, height: r.height },
        { width: doc.documentElement.clientWidth, height: doc.documentElement.clientHeight },
        { side: p[1], gap: p[2], align: p[3] });
      b.style.left = at.left + 'px';
      b.style.top = at.top + 'px';
      b.setAttribute('data-side', at.side);
      b.style.visibility = '';
    }
    function show(el) {
      if (!el.getAttribute('data-tooltip')) return hide();
      anchor = el;
      var E = global.KSV_engineContext;
      if (E && typeof E.frame === 'function') E.frame('tooltip', layout);
      else layout();
    }
    function anchorOf(target) {
      return target && target.closest ? target.closest('[data-tooltip]') : null;
    }

    doc.addEventListener('mouseover', function (e) {
      var el = anchorOf(e.target);
      if (el && el !== anchor) show(el);
      else if (!el && anchor) hide();
    });
    doc.addEventListener('mouseout', function (e) {
      if (anchor && !(e.relatedTarget && anchor.contains(e.relatedTarget))) hide();
    });
    // Keyboard focus shows it too; a click's focus does not bring back what the press took away.
    doc.addEventListener('focusin', function (e) {
      var el = anchorOf(e.target);
      if (el && el === e.target && el.matches(':focus-visible')) show(el);
    });
    doc.addEventListener('focusout', function (e) {
      if (anchor && e.target === anchor) hide();
    });
    doc.addEventListener('pointerdown', hide, true);
    doc.addEventListener('scroll', hide, true);
    // Escape dismisses the box and still goes on to whatever it closes.
    doc.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') hide();
    }, true);
    win.addEventListener('resize', hide);
    win.addEventListener('blur', hide);
    return { hide: hide };
  }

  var started = null;
  var api = {
    place: place,
    hide: function () { if (started) started.hide(); },
  };
  if (global.document && typeof global.document.addEventListener === 'function') started = start(global.document);
  global.KSV_tooltips = api;
})(typeof window !== 'undefined' ? window : globalThis);
