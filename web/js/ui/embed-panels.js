// In a small embedded cell the indicator panels together take at most 30 % of the stack, so the
// price chart keeps most of the cell. A cap never goes below a panel's least readable height:
// when the panels still do not fit under the price panel, the cell's stack scrolls and every
// panel the trader switched on stays. One pass per frame; the pass ignores the mutations its own
// writes cause.
(function (global) {
  'use strict';

  var SHARE = 0.3;
  var MIN_CAP = 44;
  var LAST_EXTRA = 26;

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

  // The caps for n panels summing `natural` px in a stack of H px: null when they fit. The last
  // one holds the time axis as well.
  function computeCaps(H, natural) {
    var sum = natural.reduce(function (a, b) { return a + b; }, 0);
    if (!(H > 0) || !natural.length || sum <= SHARE * H) return null;
    var each = Math.max(MIN_CAP, Math.floor((SHARE * H) / natural.length));
    return natural.map(function (_, i) { return i === natural.length - 1 ? each + LAST_EXTRA : each; });
  }

  function isShown(el) {
    if (!el || !el.classList || !el.classList.contains('panel') || el.id === 'mainPanel') return false;
    if (el.style.display === 'none') return false;
    try {
      return global.getComputedStyle(el).display !== 'none';
    } catch (_) {
      return true;
    }
  }

  function pass() {
    var container = stack();
    if (!container) return;
    var H = container.getBoundingClientRect().height;
    if (!H) return;
    var children = Array.prototype.slice.call(container.children);
    var panels = children.filter(isShown);
    // Natural heights: uncapped and not shrunk by the flex column to what is left.
    var kept = panels.map(function (p) {
      var k = { maxHeight: p.style.maxHeight, flexShrink: p.style.flexShrink };
      p.style.maxHeight = '';
      p.style.flexShrink = '0';
      return k;
    });
    var natural = panels.map(function (p) { return p.getBoundingClientRect().height; });
    panels.forEach(function (p, i) {
      p.style.maxHeight = kept[i].maxHeight;
      p.style.flexShrink = kept[i].flexShrink;
    });
    var caps = computeCaps(H, natural);
    panels.forEach(function (p, i) {
      p.style.maxHeight = caps ? caps[i] + 'px' : '';
    });
    children.forEach(function (el) {
      if (panels.indexOf(el) === -1 && el.style && el.style.maxHeight) el.style.maxHeight = '';
    });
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

  global.KSV_embedPanels = { init: init, refresh: refresh, computeCaps: computeCaps };

  var d = doc();
  if (d) {
    if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', init, { once: true });
    else init();
  }
})(typeof window !== 'undefined' ? window : globalThis);
