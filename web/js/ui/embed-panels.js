// In a small embedded cell the indicator panels together take at most 30 % of the stack, so the
// price chart keeps most of the cell; panels that still do not fit under the price panel's
// minimum height give way, the lowest first, so the lowest one shown and the time axis stay in
// the cell. One pass per frame; the pass ignores the mutations its own writes cause.
(function (global) {
  'use strict';

  var SHARE = 0.3;
  var MIN_CAP = 44;
  var LAST_EXTRA = 26;
  var GIVES_WAY = 'gives-way';
  var MAIN_MIN_FALLBACK = 220;

  var started = false;
  var observer = null;

  function doc() { return global.document || null; }
  function isEmbedded() {
    var d = doc();
    return !!(d && d.documentElement && d.documentElement.classList.contains('is-embed'));
  }
  function stack() {
    var d = doc();
    return d ? d.querySelector('#shell .panels') : null;
  }

  // The caps for n panels summing `natural` px in a stack of H px: null when they fit.
  function computeCaps(H, natural) {
    var sum = natural.reduce(function (a, b) { return a + b; }, 0);
    if (!(H > 0) || !natural.length || sum <= SHARE * H) return null;
    var each = Math.max(MIN_CAP, Math.floor((SHARE * H) / natural.length));
    return natural.map(function (_, i) { return i === natural.length - 1 ? each + LAST_EXTRA : each; });
  }

  // How many of the lower panels (natural heights, top to bottom) stay in a stack of H px under a
  // price panel of at least mainMin px, and their caps (null when they need none). A panel takes
  // its natural height up to its cap; the caps are those of the panels that stay, so the lowest
  // one kept gets the room for the time axis.
  function planPanels(H, mainMin, natural) {
    var kept = natural.length;
    for (; kept > 0; kept--) {
      var part = natural.slice(0, kept);
      var caps = computeCaps(H, part);
      var used = part.reduce(function (sum, h, i) { return sum + (caps ? Math.min(h, caps[i]) : h); }, 0);
      if (mainMin + used <= H) return { kept: kept, caps: caps };
    }
    return { kept: 0, caps: null };
  }

  // A lower panel that the page shows (a panel that gave way counts: it may come back).
  function isShown(el) {
    if (!el || !el.classList || !el.classList.contains('panel') || el.id === 'mainPanel') return false;
    if (el.style.display === 'none') return false;
    var gave = el.classList.contains(GIVES_WAY);
    if (gave) el.classList.remove(GIVES_WAY);
    try {
      return global.getComputedStyle(el).display !== 'none';
    } catch (_) {
      return true;
    } finally {
      if (gave) el.classList.add(GIVES_WAY);
    }
  }

  function mainMinHeight(container) {
    var main = container.querySelector('#mainPanel');
    var v = NaN;
    try {
      v = parseFloat(global.getComputedStyle(main).minHeight);
    } catch (_) { /* the stylesheet's value below */ }
    return v > 0 ? v : MAIN_MIN_FALLBACK;
  }

  // The lowest shown panel carries the time axis, and the splitters sit between shown panels.
  function afterGiveWay() {
    var a = global.KSV_actions;
    if (!a) return;
    ['updateSplittersVisibility', 'applySharedTimeAxisVisibility'].forEach(function (name) {
      if (typeof a[name] !== 'function') return;
      try {
        a[name]();
      } catch (err) {
        console.warn('[embed-panels] ' + name + ' failed', err);
      }
    });
  }

  function pass() {
    var container = stack();
    if (!container) return;
    var H = container.getBoundingClientRect().height;
    if (!H) return;
    var children = Array.prototype.slice.call(container.children);
    var panels = children.filter(isShown);
    // Natural heights: uncapped, all shown, and not shrunk by the flex column to what is left.
    var kept = panels.map(function (p) {
      var k = { maxHeight: p.style.maxHeight, flexShrink: p.style.flexShrink, gave: p.classList.contains(GIVES_WAY) };
      p.style.maxHeight = '';
      p.style.flexShrink = '0';
      if (k.gave) p.classList.remove(GIVES_WAY);
      return k;
    });
    var natural = panels.map(function (p) { return p.getBoundingClientRect().height; });
    panels.forEach(function (p, i) {
      p.style.maxHeight = kept[i].maxHeight;
      p.style.flexShrink = kept[i].flexShrink;
      if (kept[i].gave) p.classList.add(GIVES_WAY);
    });
    var plan = planPanels(H, mainMinHeight(container), natural);
    var changed = false;
    panels.forEach(function (p, i) {
      var gives = i >= plan.kept;
      if (p.classList.contains(GIVES_WAY) !== gives) changed = true;
      p.classList.toggle(GIVES_WAY, gives);
      p.style.maxHeight = !gives && plan.caps ? plan.caps[i] + 'px' : '';
    });
    children.forEach(function (el) {
      if (panels.indexOf(el) !== -1 || !el.style) return;
      if (el.style.maxHeight) el.style.maxHeight = '';
      if (el.classList && el.classList.contains(GIVES_WAY)) {
        el.classList.remove(GIVES_WAY);
        changed = true;
      }
    });
    if (changed) afterGiveWay();
    // Our own style writes come back as mutation records; they are not a reason to run again.
    if (observer) observer.takeRecords();
  }

  function refresh() {
    if (!started) return;
    global.KSV_engineContext.frame('embed-panels-pass', pass);
  }

  function init() {
    if (started || !isEmbedded()) return;
    var container = stack();
    if (!container) return;
    started = true;
    if (typeof global.MutationObserver === 'function') {
      // Chart internals restyle their canvases all the time; only the stack's own children count.
      observer = new global.MutationObserver(function (records) {
        for (var i = 0; i < records.length; i++) {
          var t = records[i].target;
          if (t === container || t.parentNode === container || t.id === 'shell') {
            refresh();
            return;
          }
        }
      });
      observer.observe(container, { subtree: true, attributes: true, attributeFilter: ['style', 'class'] });
      var shell = doc().getElementById('shell');
      if (shell) observer.observe(shell, { attributes: true, attributeFilter: ['style'] });
    }
    if (typeof global.ResizeObserver === 'function') new global.ResizeObserver(refresh).observe(container);
    refresh();
  }

  global.KSV_embedPanels = { init: init, refresh: refresh, computeCaps: computeCaps, planPanels: planPanels };

  var d = doc();
  if (d) {
    if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', init, { once: true });
    else init();
  }
})(typeof window !== 'undefined' ? window : globalThis);
