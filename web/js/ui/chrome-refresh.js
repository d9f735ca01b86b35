// Header button icons and names, the stored label mode and how many names fit, the layer
// markers of the heatmap buttons and the order-book size readout in the top bar. Every run is
// idempotent: it starts itself when the document is ready and again a little later, for
// controls that other modules mount late.
(function (global) {
  'use strict';

  var STORAGE_KEY = 'ksv_header_labels';
  var WIDE_FROM = 741;
  var MODES = ['auto', 'names', 'compact', 'custom'];
  // [id, icon key, name, main set]
  var BUTTONS = [
    ['btnKsvAssistant', 'assistant', 'Assistant', true],
    ['btnIndicators', 'indicators', 'Indicators', true],
    ['btnConfluence', 'confluence', 'Confluence', true],
    ['btnCycles', 'cycles', 'Cycles', true],
    ['btnHeatmap', 'liquidation', 'Liq heatmap', true],
    ['btnOrderbookHeatmap', 'orderbook', 'Orderbook', true],
    ['btnAlerts', 'alerts', 'Alerts', false],
    ['btnReplay', 'replay', 'Replay', false],
    ['btnExplore', 'explore', 'Explore', false],
    ['btnTools', 'config', 'Config', false],
  ];
  var IDS = BUTTONS.map(function (b) { return b[0]; });
  var MAIN_SET = BUTTONS.filter(function (b) { return b[3]; }).map(function (b) { return b[0]; });
  var SHEDDING_ORDER = ['btnExplore', 'btnTools', 'btnReplay', 'btnAlerts', 'btnCycles', 'btnConfluence',
    'btnKsvAssistant', 'btnOrderbookHeatmap', 'btnHeatmap', 'btnIndicators'];
  var HINTS = {
    auto: 'Names on the main buttons when there is room.',
    names: 'Names on every button. Some are hidden when the header runs out of room.',
    compact: 'Icons only.',
    custom: 'Choose which buttons show their name.',
  };
  var LAYER_SWITCHES = [['btnHeatmap', 'toggleHeatmap'], ['btnOrderbookHeatmap', 'toggleOrderbookHeatmapDrawer']];

  var record = { mode: 'auto', custom: MAIN_SET.slice() };
  var loaded = false;
  var applying = false;
  var modeControlsBound = false;
  var watchBound = false;
  var boundSwitches = [];
  var sizeObserved = null;

  function doc() { return global.document || null; }
  function byId(id) {
    var d = doc();
    return d ? d.getElementById(id) : null;
  }
  function storage() { return global.KSV_storagePolicy || null; }

  function normalise(raw) {
    var mode = raw && MODES.indexOf(raw.mode) !== -1 ? raw.mode : 'auto';
    var custom = raw && Array.isArray(raw.custom)
      ? IDS.filter(function (id) { return raw.custom.indexOf(id) !== -1; })
      : MAIN_SET.slice();
    return { mode: mode, custom: custom };
  }
  function load() {
    var s = storage();
    var raw = s && typeof s.safeStorageGetJson === 'function' ? s.safeStorageGetJson(STORAGE_KEY, null) : null;
    record = normalise(raw && typeof raw === 'object' ? raw : null);
    loaded = true;
  }
  function save() {
    // A failed write keeps the choice in memory only.
    var s = storage();
    if (s && typeof s.safeStorageSetJson === 'function') s.safeStorageSetJson(STORAGE_KEY, record);
  }

  // ---- icons and names ---------------------------------------------------------------
  function iconNode(key) {
    var shell = global.KSV_drawerShell;
    var d = doc();
    if (!shell || !shell.icons || !shell.icons[key] || !d) return null;
    var tpl = d.createElement('template');
    tpl.innerHTML = shell.icons[key];
    return tpl.content.firstElementChild;
  }
  function decorateButtons() {
    var d = doc();
    BUTTONS.forEach(function (b) {
      var btn = byId(b[0]);
      if (!btn || btn.hasAttribute('data-chrome-icon')) return;
      var icon = iconNode(b[1]);
      if (icon) {
        var old = Array.prototype.filter.call(btn.children, function (el) {
          return el.tagName.toLowerCase() === 'svg' || el.classList.contains('tb-icon');
        })[0];
        if (old) btn.replaceChild(icon, old);
        else btn.insertBefore(icon, btn.firstChild);
      }
      var label = d.createElement('span');
      label.className = 'tb-label';
      label.textContent = b[2];
      var usage = Array.prototype.filter.call(btn.children, function (el) { return el.classList.contains('indicator-usage'); })[0];
      btn.insertBefore(label, usage || null);
      btn.setAttribute('data-chrome-icon', b[1]);
    });
  }

  // ---- layer markers -------------------------------------------------------------------
  function syncLayer(btnId, sw) {
    var btn = byId(btnId);
    if (!btn) return;
    var on = sw.classList.contains('active') || sw.getAttribute('aria-checked') === 'true';
    if (on) btn.setAttribute('data-layer-on', '');
    else btn.removeAttribute('data-layer-on');
  }
  function bindLayerMarkers() {
    LAYER_SWITCHES.forEach(function (pair) {
      var sw = byId(pair[1]);
      if (!sw) return;
      syncLayer(pair[0], sw);
      if (boundSwitches.indexOf(sw) !== -1 || typeof global.MutationObserver !== 'function') return;
      boundSwitches.push(sw);
      new global.MutationObserver(function () { syncLayer(pair[0], sw); })
        .observe(sw, { attributes: true, attributeFilter: ['class', 'aria-checked'] });
    });
  }

  // ---- size readout -------------------------------------------------------------------
  function trimZeros(text) {
    return text.indexOf('.') === -1 ? text : text.replace(/0+$/, '').replace(/\.$/, '');
  }
  function shortenQty(text) {
    var n = Number(String(text).replace(/[^0-9.]/g, ''));
    if (!Number.isFinite(n) || String(text).replace(/[^0-9.]/g, '') === '') return String(text).replace(/BTC/gi, '').trim();
    if (n >= 1000) {
      var k = n / 1000;
      return (k >= 10 ? String(Math.round(k)) : trimZeros(k.toFixed(1))) + 'K';
    }
    if (n >= 10) return String(Math.round(n));
    if (n >= 1) return trimZeros(n.toFixed(1));
    if (n === 0) return '0';
    return trimZeros(n.toFixed(2));
  }
  function renderSize(valueEl) {
    var d = doc();
    var source = byId('orderbookHeatmapMagnitudeValue');
    var text = source ? String(source.textContent || '').trim() : '';
    // The drawer refresh runs on every replay step; an unchanged range keeps its nodes.
    if (valueEl.__ksvSizeText === text && valueEl.firstChild) return;
    valueEl.__ksvSizeText = text;
    while (valueEl.firstChild) valueEl.removeChild(valueEl.firstChild);
    if (!text || text === 'All') {
      valueEl.textContent = 'All';
      return;
    }
    var parts = text.split(/\s*[-–]\s*/).filter(function (p) { return p !== ''; });
    parts.forEach(function (p, i) {
      if (i > 0) valueEl.appendChild(d.createTextNode(' – '));
      var q = d.createElement('span');
      q.className = 'tb-size-qty ' + (i === 0 ? 'tb-size-qty--min' : 'tb-size-qty--max');
      q.textContent = shortenQty(p);
      valueEl.appendChild(q);
    });
    var unit = d.createElement('em');
    unit.textContent = ' BTC';
    valueEl.appendChild(unit);
  }
  function bindSizeReadout() {
    var d = doc();
    var range = byId('orderbookHeatmapMagnitudeRangeHeader');
    if (!range || !d) return;
    var wrap = range.parentElement && range.parentElement.classList.contains('tb-size') ? range.parentElement : null;
    if (!wrap) {
      wrap = d.createElement('div');
      wrap.className = 'tb-size';
      var label = d.createElement('span');
      label.className = 'tb-size-label';
      label.textContent = 'Size';
      var value = d.createElement('span');
      value.className = 'tb-size-value';
      range.parentNode.insertBefore(wrap, range);
      wrap.appendChild(label);
      wrap.appendChild(range);
      wrap.appendChild(value);
    }
    var valueEl = wrap.querySelector('.tb-size-value');
    var sync = function () {
      wrap.hidden = !!range.hidden;
      renderSize(valueEl);
    };
    sync();
    var source = byId('orderbookHeatmapMagnitudeValue');
    if (sizeObserved === range || typeof global.MutationObserver !== 'function') return;
    sizeObserved = range;
    new global.MutationObserver(sync).observe(range, { attributes: true, attributeFilter: ['hidden'] });
    if (source) new global.MutationObserver(sync).observe(source, { childList: true, characterData: true, subtree: true });
  }

  // ---- mode controls ------------------------------------------------------------------
  function refreshControls() {
    var modes = byId('headerLabelsMode');
    if (modes) {
      Array.prototype.forEach.call(modes.querySelectorAll('[data-mode]'), function (tab) {
        var on = tab.getAttribute('data-mode') === record.mode;
        tab.classList.toggle('active', on);
        tab.setAttribute('aria-checked', on ? 'true' : 'false');
      });
    }
    var hint = byId('headerLabelsHint');
    if (hint) hint.textContent = HINTS[record.mode] || '';
    var custom = byId('headerLabelsCustom');
    if (custom) {
      custom.hidden = record.mode !== 'custom';
      Array.prototype.forEach.call(custom.querySelectorAll('[data-tb-label-for]'), function (sw) {
        var on = record.custom.indexOf(sw.getAttribute('data-tb-label-for')) !== -1;
        sw.classList.toggle('active', on);
        sw.setAttribute('aria-checked', on ? 'true' : 'false');
      });
    }
  }
  function changed() {
    save();
    refreshControls();
    applyLabels();
  }
  function bindModeControls() {
    var modes = byId('headerLabelsMode');
    var custom = byId('headerLabelsCustom');
    if (modeControlsBound || (!modes && !custom)) return;
    modeControlsBound = true;
    if (modes) {
      modes.addEventListener('click', function (e) {
        var tab = e.target && e.target.closest ? e.target.closest('[data-mode]') : null;
        if (!tab || MODES.indexOf(tab.getAttribute('data-mode')) === -1) return;
        record.mode = tab.getAttribute('data-mode');
        changed();
      });
    }
    if (custom) {
      custom.addEventListener('click', function (e) {
        var sw = e.target && e.target.closest ? e.target.closest('[data-tb-label-for]') : null;
        var id = sw && sw.getAttribute('data-tb-label-for');
        if (!id || IDS.indexOf(id) === -1) return;
        var set = record.custom.indexOf(id) === -1 ? record.custom.concat([id]) : record.custom.filter(function (x) { return x !== id; });
        record.custom = IDS.filter(function (x) { return set.indexOf(x) !== -1; });
        changed();
      });
    }
  }

  // ---- sizing watch -------------------------------------------------------------------
  function scheduleApply() {
    global.KSV_engineContext.frame('chrome-labels', applyLabels);
  }
  function bindWatch() {
    if (watchBound || typeof global.addEventListener !== 'function') return;
    watchBound = true;
    global.addEventListener('resize', scheduleApply);
    var menu = byId('topbarMenu');
    if (menu && typeof global.ResizeObserver === 'function') new global.ResizeObserver(scheduleApply).observe(menu);
    global.addEventListener('storage', function (e) {
      if (e.key !== STORAGE_KEY) return;
      load();
      refreshControls();
      applyLabels();
    });
  }

  // ---- applying the labels ------------------------------------------------------------
  function overflows() {
    var menu = byId('topbarMenu');
    if (!menu) return false;
    var box = menu.getBoundingClientRect();
    var prev = menu.previousElementSibling;
    if (prev && box.left < prev.getBoundingClientRect().right + 12) return true;
    return box.right > (Number(global.innerWidth) || 0) - 4;
  }
  function labelledSet() {
    if ((Number(global.innerWidth) || 0) < WIDE_FROM) return [];
    if (record.mode === 'names') return IDS.slice();
    if (record.mode === 'compact') return [];
    if (record.mode === 'custom') return record.custom.slice();
    return MAIN_SET.slice();
  }
  function applyLabels() {
    if (applying) return;
    applying = true;
    try {
      if (!loaded) load();
      var set = labelledSet();
      IDS.forEach(function (id) {
        var btn = byId(id);
        if (btn) btn.classList.toggle('tb-labeled', set.indexOf(id) !== -1);
      });
      if ((Number(global.innerWidth) || 0) >= WIDE_FROM) {
        for (var i = 0; i < SHEDDING_ORDER.length; i++) {
          if (!overflows()) break;
          var btn = byId(SHEDDING_ORDER[i]);
          if (btn) btn.classList.remove('tb-labeled');
        }
      }
    } finally {
      applying = false;
    }
  }

  function init() {
    if (!loaded) load();
    decorateButtons();
    bindLayerMarkers();
    bindSizeReadout();
    bindModeControls();
    refreshControls();
    bindWatch();
    applyLabels();
  }

  function setLabelsMode(mode) {
    if (MODES.indexOf(mode) === -1) return;
    if (!loaded) load();
    record.mode = mode;
    changed();
  }

  function safeInit() {
    try {
      init();
    } catch (err) {
      console.warn('[chrome] header refresh failed', err);
    }
  }
  function autoStart() {
    safeInit();
    setTimeout(safeInit, 1000);
    setTimeout(safeInit, 4000);
  }
  var d0 = doc();
  if (d0 && typeof d0.addEventListener === 'function') {
    if (d0.readyState === 'loading') d0.addEventListener('DOMContentLoaded', autoStart, { once: true });
    else autoStart();
  }

  global.KSV_chromeRefresh = { init: init, setLabelsMode: setLabelsMode };
})(typeof window !== 'undefined' ? window : globalThis);
