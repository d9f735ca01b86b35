// The indicators drawer (catalogue, search, tabs, switches, inline parameters), the settings
// popover of each panel (parameters and appearance), the count of active indicators and the
// choice to draw Open Interest or Funding Rate on the price panel. Switches only change the
// state and call the facade's appliers; panels and series are drawn elsewhere.
(function (global) {
  'use strict';

  var POPOVER_WIDTH = 246;
  var TOAST_MS = 1200;
  var MAIN_OVERLAY_NAMES = { openInterest: 'Open Interest', fundingRate: 'Funding Rate (Agg.)' };
  var MAIN_OVERLAY_SWITCHES = { openInterest: 'toggleOpenInterestMainOverlay', fundingRate: 'toggleFundingMainOverlay' };
  var COMPUTED_STEPS = {
    rsi: ['ensureRsiChart', 'scheduleRsiRecompute'],
    macd: ['ensureMacdChart', 'scheduleMacdRecompute'],
    mayerMultiple: ['ensureMayerMultipleChart', 'scheduleMayerMultipleRecompute'],
    volatility: ['ensureVolatilityChart', 'scheduleVolatilityRecompute'],
    confluence: ['ensureConfluenceChart', 'scheduleConfluenceRecompute'],
  };
  var REBUILD = { preserveViewport: true, syncViewport: true };

  function S() { return global.KSV_indicatorSettings; }
  function doc() { return global.document; }
  function byId(id) { return doc().getElementById(id); }
  function facade() { return global.KSV_actions || {}; }
  var page = global.KSV_engineContext.forPage('[indicators]');
  var act = page.act;
  var moduleCall = page.moduleCall;
  function state() {
    var s = act('getState');
    return s && typeof s === 'object' ? s : null;
  }
  function raf(f) { global.KSV_engineContext.frame(null, f); }
  function raf2(f) { raf(function () { raf(f); }); }
  function storage() { return global.KSV_storagePolicy || null; }
  function storageGet(key) {
    var p = storage();
    return p && typeof p.safeStorageGet === 'function' ? p.safeStorageGet(key) : null;
  }
  function storageSet(key, value) {
    var p = storage();
    if (p && typeof p.safeStorageSet === 'function') p.safeStorageSet(key, value);
  }
  function el(tag, attrs, text) {
    var node = doc().createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === 'className') node.className = attrs[k];
      else node.setAttribute(k, attrs[k]);
    });
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function each(list, f) { Array.prototype.forEach.call(list || [], f); }
  function setSwitch(node, on) {
    node.classList.toggle('active', !!on);
    node.setAttribute('aria-checked', on ? 'true' : 'false');
  }

  // ---- state helpers -----------------------------------------------------------------------
  function params(key, create) {
    var s = state();
    if (!s) return null;
    if (!s.indicatorParams) s.indicatorParams = {};
    if (!s.indicatorParams[key] && create) s.indicatorParams[key] = {};
    return s.indicatorParams[key] || null;
  }
  function recompute(key) {
    if (key === 'sma' || key === 'ema' || key === 'bollinger') act('applyPriceOverlays');
    else if (key === 'rsi') act('scheduleRsiRecompute');
    else if (key === 'macd') act('scheduleMacdRecompute');
    else if (key === 'mayerMultiple') act('scheduleMayerMultipleRecompute');
    else if (key === 'vpvr') act('applyVpvrOverlay');
    else if (key === 'takerDeltaPctl' || key === 'cvdChange') moduleCall('KSV_orderFlow', 'scheduleRecompute');
  }

  function updateIndicatorUsage() {
    var s = state();
    var n = S().countActive(s && s.indicators);
    var badge = byId('indicatorUsage');
    if (badge) badge.textContent = String(n);
    var foot = byId('indicatorUsageFooter');
    if (foot) foot.textContent = n + ' active';
  }

  // ---- switches ------------------------------------------------------------------------------
  function flip(row) {
    var s = state();
    if (!s) return false;
    if (row.kind === 'volume') {
      if (!s.layout) s.layout = {};
      s.layout.volumeEnabled = !s.layout.volumeEnabled;
      return s.layout.volumeEnabled;
    }
    if (!s.indicators) s.indicators = {};
    s.indicators[row.key] = !s.indicators[row.key];
    return s.indicators[row.key];
  }

  function isOn(row) {
    var s = state();
    return !!(s && s.indicators && s.indicators[row.key]);
  }

  function onSwitch(row) {
    var on = flip(row);
    var s = state();
    switch (row.kind) {
      case 'volume':
        act('applyVolumeUi');
        break;
      case 'data':
      case 'computed':
      case 'orderFlow':
        act('applyIndicatorsUi');
        act('applyDerivativePanelsVisibility');
        act('schedulePersistLayout');
        if (row.kind === 'orderFlow' && !on) moduleCall('KSV_orderFlow', 'setActive', row.key, false);
        if (on) {
          if (row.kind === 'data') {
            if (row.notice) act('showToast', row.notice, TOAST_MS);
            act('refreshDerivativesData');
          }
          raf(function () {
            act('resizeChartsToContainers');
            // A later click before this frame may have switched it off again: its panel
            // must not come back under a switch that reads off.
            var still = isOn(row);
            if (still && row.kind === 'computed' && COMPUTED_STEPS[row.key]) {
              act(COMPUTED_STEPS[row.key][0]);
              act(COMPUTED_STEPS[row.key][1]);
            }
            if (still && row.kind === 'orderFlow') {
              moduleCall('KSV_orderFlow', 'setActive', row.key, true);
              moduleCall('KSV_orderFlow', 'scheduleRecompute');
            }
            act('scheduleDerivativeOverlaysRedraw');
            act('rebuildDerivedSeries', REBUILD);
          });
        } else {
          act('scheduleRebuildDerivedSeries');
        }
        if (row.key === 'confluence') act('applyConfluenceButtonUi');
        break;
      case 'net':
        act('applyIndicatorsUi');
        act('applyDerivativePanelsVisibility');
        act('schedulePersistLayout');
        if (on) {
          act(row.key === 'netLongs' ? 'ensureNetLongsChart' : 'ensureNetShortsChart');
          var oi = s && s.derivatives && s.derivatives.openInterestRaw;
          if (!Array.isArray(oi) || !oi.length) {
            act('showToast', 'Loading Open Interest…', TOAST_MS);
            act('refreshDerivativesData');
          } else {
            act('scheduleDerivativesAlignToCandles');
          }
        }
        break;
      case 'overlay':
        act('applyIndicatorsUi');
        act('applyPriceOverlays');
        if (row.key === 'vpvr' || row.key === 'vpvrLiq' || row.key === 'orderbookVpvr') act('applyVpvrOverlay');
        if (row.key === 'orderbookHeatmap') act('applyOrderbookHeatmap');
        if (row.key === 'vpvrLiq') moduleCall('KSV_ui', 'syncVpvrLiqDrawerUi');
        act('schedulePersistLayout');
        act('scheduleRebuildDerivedSeries');
        break;
      default:
        break;
    }
    if (on && PANEL_KINDS[row.kind]) {
      // Once the panel is in the stack and the stack has taken its sizes.
      raf2(function () {
        raf2(function () {
          var still = row.kind === 'volume' ? !!(s && s.layout && s.layout.volumeEnabled) : isOn(row);
          if (still) revealPanel(row);
        });
      });
    }
    // The drawer's own footer shows the count while the user switches, not only on reopening.
    updateIndicatorUsage();
    refreshMainPanelLabels();
  }

  // A panel switched on where the stack is taller than its view could land under the panel kept
  // at its foot, or below the fold, with no scroll bar to tell: the stack is scrolled to it.
  var PANEL_KINDS = { volume: true, data: true, computed: true, orderFlow: true, net: true };
  function panelOf(row) {
    if (row.kind === 'volume') return byId('volumePanel');
    if (row.kind === 'orderFlow') {
      var slots = global.KSV_communityPanels;
      var flow = global.KSV_orderFlow;
      if (!slots || !flow || typeof slots.getSlotIdByIndex !== 'function') return null;
      for (var i = 0; i < 10; i++) if (slots.getSlotIdByIndex(i) === flow.slotIdFor(row.key)) return byId('communityPanel' + (i + 1));
      return null;
    }
    var reg = global.KSV_panelRegistry;
    var rec = reg && (reg.PANEL_CATALOGUE || []).find(function (p) { return p.stateKey === row.key; });
    return rec ? byId(rec.panelId) : null;
  }
  function revealPanel(row) {
    var layout = global.KSV_layoutManager;
    var panel = panelOf(row);
    if (!panel || !layout || typeof layout.revealPanelInStack !== 'function') return;
    layout.revealPanelInStack(panel.parentNode, panel);
  }

  // ---- catalogue markup ------------------------------------------------------------------------
  function switchTitle(row) {
    return row.label + ' — ' + (S().SOURCES[row.kind] || '');
  }

  function paramBlock(key) {
    var block = el('div', { className: 'ind-params', 'data-ind-param': key, hidden: '' });
    S().inlineFields(key).forEach(function (f) {
      var label = el('label', { className: 'ind-param' });
      label.appendChild(el('span', { className: 'ind-param-label' }, f.label));
      var input = el('input', {
        type: 'number', min: String(f.min), max: String(f.max), step: String(f.step),
        'data-param-key': key, 'data-param-field': f.field, 'aria-label': f.label,
      });
      input.value = String(f.def);
      label.appendChild(input);
      block.appendChild(label);
    });
    return block;
  }

  function rowEl(row) {
    var r = el('div', { className: 'tools-row', 'data-name': row.search, 'data-ind-key': row.key });
    r.appendChild(el('span', { className: 'row-grip', 'aria-hidden': 'true' }, '⋮⋮'));
    r.appendChild(el('span', { className: 'tools-label' }, row.label));
    var sw = el('button', {
      type: 'button', id: row.switchId, className: 'ind-toggle', role: 'switch', 'aria-checked': 'false',
      'aria-label': row.label, title: switchTitle(row),
    });
    r.appendChild(sw);
    var hasParams = !!S().INLINE_FIELDS[row.key];
    var kebab = el('button', { type: 'button', className: 'row-kebab', 'aria-label': row.label + ' options', title: 'Options' }, '⋯');
    if (hasParams) kebab.setAttribute('data-ind-param', row.key);
    else kebab.disabled = true;
    r.appendChild(kebab);
    return r;
  }

  function buildCatalogue(container) {
    var search = el('input', { type: 'search', id: 'indicatorSearch', className: 'indicator-search', placeholder: 'Search indicators', 'aria-label': 'Search indicators' });
    container.appendChild(search);
    var tabs = el('div', { className: 'tools-tabs', role: 'tablist' });
    S().TABS.forEach(function (t, i) {
      var b = el('button', { type: 'button', className: 'tools-tab' + (i === 0 ? ' active' : ''), role: 'tab',
        'data-tab': t[0], 'aria-selected': i === 0 ? 'true' : 'false' }, t[1]);
      if (t[0] === 'community') b.appendChild(el('span', { className: 'indicator-update-badge is-dot', 'aria-hidden': 'true' }));
      tabs.appendChild(b);
    });
    container.appendChild(tabs);
    S().TABS.forEach(function (t, i) {
      var panel = el('div', { className: 'tools-tab-panel', 'data-category': t[0] });
      if (i !== 0) panel.hidden = true;
      var lastSub = '';
      S().CATALOGUE.filter(function (r) { return r.tab === t[0]; }).forEach(function (row) {
        if (row.subhead && row.subhead !== lastSub) {
          panel.appendChild(el('div', { className: 'tools-subhead' }, row.subhead));
          lastSub = row.subhead;
        }
        panel.appendChild(rowEl(row));
        if (S().INLINE_FIELDS[row.key]) panel.appendChild(paramBlock(row.key));
      });
      if (t[0] === 'community') panel.appendChild(el('div', { id: 'communityIndicatorLists', className: 'community-indicator-lists' }));
      container.appendChild(panel);
    });
    var empty = el('div', { id: 'indicatorsEmpty', className: 'tools-hint indicators-empty' }, 'No indicators match your search.');
    empty.hidden = true;
    container.appendChild(empty);
    container.appendChild(el('div', { id: 'indicatorUsageFooter', className: 'indicator-usage-footer' }, '0 active'));
  }

  // ---- search, tabs, inline parameters ------------------------------------------------------------
  function drawerRoot() { return byId('indicatorsPopover'); }
  function currentTab(root) {
    var t = root.querySelector('.tools-tab.active');
    return t ? t.getAttribute('data-tab') : 'market';
  }
  function closeParamBlocks(root) {
    each(root.querySelectorAll('.ind-params'), function (b) { b.hidden = true; });
    each(root.querySelectorAll('.row-kebab'), function (b) { b.classList.remove('active'); });
  }
  function applySearch(root) {
    var field = byId('indicatorSearch');
    var q = field ? field.value.trim().toLowerCase() : '';
    var empty = byId('indicatorsEmpty');
    var any = false;
    each(root.querySelectorAll('.tools-tab-panel'), function (panel) {
      var visibleRows = 0;
      each(panel.querySelectorAll('.tools-row'), function (r) {
        var words = r.getAttribute('data-name') || r.textContent.toLowerCase();
        var show = !q || words.indexOf(q) !== -1;
        r.hidden = !show;
        if (show) visibleRows++;
      });
      each(panel.querySelectorAll('.tools-subhead'), function (h) { h.hidden = !!q; });
      if (q) {
        panel.hidden = visibleRows === 0;
        if (visibleRows) any = true;
      } else {
        panel.hidden = panel.getAttribute('data-category') !== currentTab(root);
      }
    });
    if (empty) empty.hidden = !q || any;
  }
  function fillParamInputs(block, key) {
    var rec = params(key, false) || {};
    each(block.querySelectorAll('input[data-param-field]'), function (input) {
      var v = rec[input.getAttribute('data-param-field')];
      if (v !== undefined && v !== null) input.value = String(v);
    });
  }
  function onInlineChange(input) {
    var key = input.getAttribute('data-param-key');
    var field = input.getAttribute('data-param-field');
    var def = S().inlineFields(key).filter(function (f) { return f.field === field; })[0];
    if (!def) return;
    var v = S().clampFieldValue(input.value, def);
    if (v === null) return;
    var rec = params(key, true);
    rec[field] = v;
    if (key === 'macd') S().applyMacdOrder(rec, field);
    input.value = String(rec[field]);
    recompute(key);
    act('schedulePersistLayout');
  }

  function wireDrawer(root) {
    root.addEventListener('click', function (e) {
      var t = e.target && e.target.closest ? e.target : null;
      if (!t) return;
      var tab = t.closest('.tools-tab[data-tab]');
      if (tab && root.contains(tab)) {
        each(root.querySelectorAll('.tools-tab[data-tab]'), function (x) {
          x.classList.toggle('active', x === tab);
          x.setAttribute('aria-selected', x === tab ? 'true' : 'false');
        });
        var field = byId('indicatorSearch');
        if (field) field.value = '';
        applySearch(root);
        return;
      }
      var kebab = t.closest('.row-kebab[data-ind-param]');
      if (kebab && root.contains(kebab)) {
        var key = kebab.getAttribute('data-ind-param');
        var block = root.querySelector('.ind-params[data-ind-param="' + key + '"]');
        var opening = !!(block && block.hidden);
        closeParamBlocks(root);
        if (block && opening) {
          fillParamInputs(block, key);
          block.hidden = false;
          kebab.classList.add('active');
        }
        return;
      }
      var sw = t.closest('.ind-toggle');
      if (sw && root.contains(sw) && !sw.disabled) {
        var row = rowBySwitch(sw.id);
        if (row) onSwitch(row);
      }
    });
    root.addEventListener('change', function (e) {
      var input = e.target;
      if (input && input.hasAttribute && input.hasAttribute('data-param-field')) onInlineChange(input);
    });
    var search = byId('indicatorSearch');
    if (search) {
      search.addEventListener('input', function () {
        closeParamBlocks(root);
        applySearch(root);
      });
    }
  }
  function rowBySwitch(id) {
    return S().CATALOGUE.filter(function (r) { return r.switchId === id; })[0] || null;
  }

  // ---- Open Interest and Funding Rate on the price panel ------------------------------------------
  function readMainOverlayFlags() {
    var keys = S().MAIN_OVERLAY_STORAGE_KEYS;
    // Only a stored choice or an existing record gets the flag, so an untouched workspace
    // snapshot stays as it was stored.
    Object.keys(keys).forEach(function (k) {
      var on = storageGet(keys[k]) === '1';
      var rec = params(k, on);
      if (rec) rec.mainOverlay = on;
    });
  }
  function refreshMainPanelLabels() {
    var list = byId('mainPanelIndicatorLabels');
    if (!list) {
      var anchor = byId('mainPanelLabel');
      if (!anchor || !anchor.parentNode) return;
      list = el('div', { id: 'mainPanelIndicatorLabels', className: 'main-panel-indicator-labels' });
      anchor.parentNode.insertBefore(list, anchor.nextSibling);
      list.addEventListener('click', function (e) {
        var b = e.target && e.target.closest ? e.target.closest('[data-indicator-restore]') : null;
        if (!b) return;
        e.stopPropagation();
        setIndicatorMainOverlay(b.getAttribute('data-indicator-restore'), false);
      });
    }
    while (list.firstChild) list.removeChild(list.firstChild);
    var s = state();
    var ind = (s && s.indicators) || {};
    Object.keys(MAIN_OVERLAY_NAMES).forEach(function (k) {
      var p = params(k, false);
      if (!ind[k] || !p || p.mainOverlay !== true) return;
      var name = MAIN_OVERLAY_NAMES[k];
      var item = el('span', { className: 'main-panel-indicator-label' });
      item.appendChild(el('span', { className: 'main-panel-indicator-name' }, name));
      item.appendChild(el('button', {
        type: 'button', className: 'main-panel-indicator-action', 'data-indicator-restore': k,
        'aria-label': 'Restore ' + name + ' to its dedicated panel', title: 'Restore dedicated panel',
      }, '↗'));
      list.appendChild(item);
    });
    list.hidden = !list.firstChild;
  }
  function syncMainOverlaySwitches() {
    Object.keys(MAIN_OVERLAY_SWITCHES).forEach(function (k) {
      var sw = byId(MAIN_OVERLAY_SWITCHES[k]);
      var p = params(k, false);
      if (sw) setSwitch(sw, !!(p && p.mainOverlay));
    });
  }
  function setIndicatorMainOverlay(key, on) {
    var storeKey = S().MAIN_OVERLAY_STORAGE_KEYS[key];
    if (!storeKey) return;
    params(key, true).mainOverlay = !!on;
    storageSet(storeKey, on ? '1' : '0');
    syncMainOverlaySwitches();
    refreshMainPanelLabels();
    act('applyDerivativePanelsVisibility');
    var a = facade();
    if (typeof a.applyDerivativeMainOverlays === 'function') act('applyDerivativeMainOverlays');
    else if (global.KSV_seriesRenderers && typeof global.KSV_seriesRenderers.applyDerivativeMainOverlays === 'function') {
      moduleCall('KSV_seriesRenderers', 'applyDerivativeMainOverlays');
    } else act('applyPriceOverlays');
    act('scheduleRedraw');
    act('scheduleRebuildDerivedSeries');
  }
  function wireMainOverlaySwitches() {
    Object.keys(MAIN_OVERLAY_SWITCHES).forEach(function (k) {
      var sw = byId(MAIN_OVERLAY_SWITCHES[k]);
      if (!sw) return;
      sw.addEventListener('click', function () {
        var p = params(k, false);
        setIndicatorMainOverlay(k, !(p && p.mainOverlay));
      });
    });
    syncMainOverlaySwitches();
  }

  // ---- appearance --------------------------------------------------------------------------------
  function loadAppearance() {
    var s = state();
    if (!s) return;
    var stored = null;
    try {
      var raw = storageGet(S().APPEARANCE_STORAGE_KEY);
      stored = raw ? JSON.parse(raw) : null;
    } catch (_) {
      stored = null;
    }
    s.indicatorAppearance = S().mergeAppearance(stored, s.indicatorAppearance);
  }
  function saveAppearance() {
    var s = state();
    if (s && s.indicatorAppearance) storageSet(S().APPEARANCE_STORAGE_KEY, JSON.stringify(s.indicatorAppearance));
  }
  function applyAppearance() {
    moduleCall('KSV_seriesRenderers', 'applyIndicatorAppearance');
  }
  function appearanceFollowUps(key) {
    if (key === 'vpvr' || key === 'vpvrLiq' || key === 'orderbookVpvr') act('applyVpvrOverlay');
    recompute(key);
    var cat = S().CATALOGUE_PANEL_KEYS;
    if (key === 'volume' || key === 'confluence' || cat.indexOf(key) !== -1) {
      act('scheduleRebuildDerivedSeries');
    } else if (S().ORDER_FLOW_KEYS.indexOf(key) !== -1) {
      moduleCall('KSV_orderFlow', 'scheduleRecompute');
    } else {
      moduleCall('KSV_communityBuilder', 'scheduleRecompute');
    }
    act('schedulePersistLayout');
  }

  // ---- the settings popover ------------------------------------------------------------------------
  var popover = null;
  var popoverKey = null;
  var popoverAnchor = null;
  var popoverTab = 'inputs';

  // Where the popover goes for an anchor rectangle, inside a window of the given size.
  function placePopover(anchor, height, win) {
    var left = Math.min(Math.max(8, anchor.left), win.width - POPOVER_WIDTH - 8);
    var below = win.height - anchor.bottom - 8;
    var above = anchor.top - 8;
    var up = height > below && above > below;
    var maxHeight = Math.min(height, Math.max(120, up ? above : below));
    var top = up ? anchor.top - maxHeight - 8 : anchor.bottom + 8;
    top = Math.min(Math.max(8, top), win.height - maxHeight - 8);
    return { left: left, top: top, maxHeight: maxHeight, placement: up ? 'top' : 'bottom' };
  }

  function ensurePopover() {
    if (popover) return popover;
    popover = el('div', { id: 'panelIndicatorSettings', className: 'panel-indicator-settings', role: 'dialog', 'aria-label': 'Indicator settings' });
    popover.hidden = true;
    doc().body.appendChild(popover);
    popover.addEventListener('click', onPopoverClick);
    popover.addEventListener('change', onPopoverChange);
    popover.addEventListener('input', function (e) {
      var t = e.target;
      // Colour pickers and range-like fields report as the user drags.
      if (t && t.type === 'color') onPopoverChange(e);
    });
    return popover;
  }

  function field(labelText, input) {
    var row = el('label', { className: 'pis-field' });
    row.appendChild(el('span', { className: 'pis-label' }, labelText));
    row.appendChild(input);
    return row;
  }
  function apInput(key, name, attrs) {
    return el('input', Object.assign({ 'data-panel-appearance-key': key, 'data-panel-appearance-field': name }, attrs));
  }
  function apSelect(key, name, options, value) {
    var sel = el('select', { 'data-panel-appearance-key': key, 'data-panel-appearance-field': name });
    options.forEach(function (o) {
      var opt = el('option', { value: o[0] }, o[1]);
      if (o[0] === value) opt.selected = true;
      sel.appendChild(opt);
    });
    return sel;
  }
  function colorField(key, name, labelText, value) {
    var wrap = el('span', { className: 'pis-color' });
    var picker = apInput(key, name, { type: 'color', 'aria-label': labelText });
    picker.value = value;
    var text = apInput(key, name, { type: 'text', maxlength: '7', 'aria-label': labelText + ' hex' });
    text.value = value;
    wrap.appendChild(picker);
    wrap.appendChild(text);
    return field(labelText, wrap);
  }

  function renderPopover() {
    var key = popoverKey;
    var p = ensurePopover();
    while (p.firstChild) p.removeChild(p.firstChild);
    var s = state();
    var ap = (s && s.indicatorAppearance && s.indicatorAppearance[key]) || S().defaultAppearance();
    p.appendChild(el('div', { className: 'pis-heading' }, S().displayName(key) + ' settings'));
    var tabs = el('div', { className: 'pis-tabs', role: 'tablist' });
    [['inputs', 'Inputs'], ['style', 'Style']].forEach(function (t) {
      var on = popoverTab === t[0];
      tabs.appendChild(el('button', { type: 'button', className: 'pis-tab' + (on ? ' is-active' : ''), role: 'tab',
        'data-pis-tab': t[0], 'aria-selected': on ? 'true' : 'false' }, t[1]));
    });
    p.appendChild(tabs);

    var inputs = el('div', { className: 'pis-content' + (popoverTab === 'inputs' ? ' is-active' : ''), 'data-pis-content': 'inputs' });
    if (key === 'dominance') {
      var vis = ap.visibleMetrics || {};
      S().DOMINANCE_METRICS.forEach(function (m) {
        var cb = apInput(key, 'visibleMetrics', { type: 'checkbox', 'data-metric': m[0] });
        cb.checked = vis[m[0]] !== false;
        inputs.appendChild(field(m[1], cb));
      });
    }
    var rec = params(key, false);
    if (rec) {
      S().popoverFields(key).forEach(function (f) {
        var input = el('input', { type: 'number', min: String(f.min), max: String(f.max), step: String(f.step), 'data-popover-param-field': f.field });
        if (rec[f.field] !== undefined) input.value = String(rec[f.field]);
        inputs.appendChild(field(f.label, input));
      });
    } else {
      inputs.appendChild(el('div', { className: 'pis-empty' }, 'No input parameters available.'));
    }
    p.appendChild(inputs);

    var style = el('div', { className: 'pis-content' + (popoverTab === 'style' ? ' is-active' : ''), 'data-pis-content': 'style' });
    style.appendChild(field('Series type', apSelect(key, 'seriesType', [['line', 'Line'], ['histogram', 'Histogram']], ap.seriesType)));
    var width = apInput(key, 'lineWidth', { type: 'number', min: '1', max: '5', step: '1' });
    width.value = String(ap.lineWidth);
    style.appendChild(field('Width', width));
    var opacity = apInput(key, 'opacity', { type: 'number', min: '10', max: '100', step: '5' });
    opacity.value = String(ap.opacity);
    style.appendChild(field('Opacity', opacity));
    style.appendChild(field('Line style', apSelect(key, 'lineStyle', [['solid', 'Solid'], ['dashed', 'Dashed'], ['dotted', 'Dotted']], ap.lineStyle)));
    if (ap.seriesType === 'histogram') {
      var fill = apInput(key, 'fillOpacity', { type: 'number', min: '10', max: '100', step: '5' });
      fill.value = String(ap.fillOpacity);
      style.appendChild(field('Fill opacity', fill));
    }
    var colours = [['color', 'Color'], ['positiveColor', 'Positive'], ['negativeColor', 'Negative']];
    if (key === 'macd') colours = colours.concat([['mainColor', 'MACD'], ['signalColor', 'Signal'], ['histogramColor', 'Histogram']]);
    if (key === 'bollinger') colours = colours.concat([['basisColor', 'Basis'], ['upperColor', 'Upper band'], ['lowerColor', 'Lower band']]);
    if (key === 'liquidations') colours = colours.concat([['longColor', 'Long'], ['shortColor', 'Short']]);
    colours.forEach(function (c) { style.appendChild(colorField(key, c[0], c[1], ap[c[0]] || S().APPEARANCE_DEFAULTS[c[0]])); });
    var name = apInput(key, 'showLastValueName', { type: 'checkbox' });
    name.checked = !!ap.showLastValueName;
    style.appendChild(field('Show series name', name));
    p.appendChild(style);

    var foot = el('div', { className: 'pis-foot' });
    foot.appendChild(el('button', { type: 'button', className: 'btn', 'data-pis-action': 'reset' }, 'Reset style'));
    foot.appendChild(el('button', { type: 'button', className: 'btn primary', 'data-pis-action': 'done' }, 'Done'));
    p.appendChild(foot);
    positionPopover();
  }

  function positionPopover() {
    if (!popover || popover.hidden || !popoverAnchor) return;
    popover.style.maxHeight = '';
    var rect = popoverAnchor.getBoundingClientRect();
    var pos = placePopover(rect, popover.offsetHeight || 0, { width: global.innerWidth, height: global.innerHeight });
    popover.style.left = pos.left + 'px';
    popover.style.top = pos.top + 'px';
    popover.style.maxHeight = pos.maxHeight + 'px';
    popover.setAttribute('data-placement', pos.placement);
  }

  function openPopover(key, anchor) {
    popoverKey = key;
    popoverAnchor = anchor;
    popoverTab = 'inputs';
    ensurePopover().hidden = false;
    renderPopover();
  }
  function closePopover() {
    if (!popover || popover.hidden) return false;
    popover.hidden = true;
    popoverKey = null;
    popoverAnchor = null;
    return true;
  }
  function isPopoverOpen() { return !!(popover && !popover.hidden); }

  function onPopoverClick(e) {
    var t = e.target && e.target.closest ? e.target : null;
    if (!t) return;
    var tab = t.closest('[data-pis-tab]');
    if (tab) {
      popoverTab = tab.getAttribute('data-pis-tab');
      each(popover.querySelectorAll('[data-pis-tab]'), function (b) {
        var on = b === tab;
        b.classList.toggle('is-active', on);
        b.setAttribute('aria-selected', on ? 'true' : 'false');
      });
      each(popover.querySelectorAll('[data-pis-content]'), function (c) {
        c.classList.toggle('is-active', c.getAttribute('data-pis-content') === popoverTab);
      });
      return;
    }
    var action = t.closest('[data-pis-action]');
    if (!action) return;
    if (action.getAttribute('data-pis-action') === 'done') {
      closePopover();
      return;
    }
    var s = state();
    if (!s) return;
    if (!s.indicatorAppearance) s.indicatorAppearance = {};
    s.indicatorAppearance[popoverKey] = S().defaultAppearance();
    saveAppearance();
    applyAppearance();
    // As after any appearance change: a data panel's points were coloured when their data was
    // set, so they are set again (the key's recompute is one of these follow-ups).
    appearanceFollowUps(popoverKey);
    renderPopover();
  }

  function onPopoverChange(e) {
    var t = e.target;
    if (!t || !t.getAttribute) return;
    var key = popoverKey;
    var paramField = t.getAttribute('data-popover-param-field');
    if (paramField) {
      var def = S().popoverFields(key).filter(function (f) { return f.field === paramField; })[0];
      var v = def ? S().clampFieldValue(t.value, def) : null;
      if (v === null) return;
      var rec = params(key, true);
      rec[paramField] = v;
      if (key === 'macd') S().applyMacdOrder(rec, paramField);
      t.value = String(rec[paramField]);
      recompute(key);
      act('schedulePersistLayout');
      return;
    }
    var apField = t.getAttribute('data-panel-appearance-field');
    if (!apField) return;
    var s = state();
    if (!s) return;
    if (!s.indicatorAppearance) s.indicatorAppearance = {};
    if (!s.indicatorAppearance[key]) s.indicatorAppearance[key] = S().defaultAppearance();
    var ap = s.indicatorAppearance[key];
    if (apField === 'visibleMetrics') {
      if (!ap.visibleMetrics || typeof ap.visibleMetrics !== 'object') ap.visibleMetrics = {};
      ap.visibleMetrics[t.getAttribute('data-metric')] = !!t.checked;
    } else {
      var stored = S().applyAppearanceField(ap, apField, t.value, t.checked);
      if (/color$/i.test(apField)) {
        each(popover.querySelectorAll('[data-panel-appearance-field="' + apField + '"]'), function (x) { x.value = stored; });
      }
    }
    saveAppearance();
    applyAppearance();
    if (apField === 'seriesType') {
      popoverTab = 'style';
      renderPopover();
    }
    appearanceFollowUps(key);
  }

  // One gear per panel label bar.
  function panelGearTargets() {
    var PR = global.KSV_panelRegistry;
    var out = [['volume', 'volumePanelLabel']];
    if (!PR) return out;
    PR.PANEL_CATALOGUE.forEach(function (p) { out.push([p.stateKey, p.labelId]); });
    var flow = S().ORDER_FLOW_KEYS;
    (PR.COMMUNITY_SLOTS || []).forEach(function (slot) {
      out.push([slot.n <= 5 ? 'communitySlot' + slot.n : flow[slot.n - 6], slot.labelId]);
    });
    return out;
  }
  function installGears() {
    panelGearTargets().forEach(function (t) {
      var bar = byId(t[1]);
      if (!bar || bar.querySelector('.panel-settings')) return;
      var title = 'Configure ' + S().displayName(t[0]);
      var gear = el('button', { type: 'button', className: 'panel-settings', 'data-panel-indicator': t[0], title: title, 'aria-label': title }, '⚙');
      var before = bar.querySelector('[id^="moveUp"]') || bar.querySelector('button');
      if (before) bar.insertBefore(gear, before);
      else bar.appendChild(gear);
      gear.addEventListener('click', function (e) {
        e.preventDefault();
        e.stopPropagation();
        if (isPopoverOpen() && popoverKey === t[0]) closePopover();
        else openPopover(t[0], gear);
      });
    });
  }
  function wirePopoverDismiss() {
    var outside = global.KSV_outsideClick;
    if (outside && typeof outside.register === 'function') {
      outside.register({
        id: 'indicator-settings', rank: outside.RANK && outside.RANK.popover,
        root: function () { return popover; }, isOpen: isPopoverOpen, close: function () { closePopover(); },
        triggers: function () { return Array.prototype.slice.call(doc().querySelectorAll('.panel-settings')); },
      });
    }
    var dispatch = global.KSV_keyDispatch;
    if (dispatch && typeof dispatch.register === 'function') {
      dispatch.register({
        id: 'indicator-settings', rank: dispatch.RANK ? dispatch.RANK.popover : 40,
        isActive: isPopoverOpen,
        onEscape: function () { return closePopover(); },
      });
    } else {
      doc().addEventListener('keydown', function (e) {
        if (e.key === 'Escape') closePopover();
      });
    }
    global.addEventListener('resize', function () {
      if (isPopoverOpen()) renderPopover();
    });
  }

  // ---- set-up ------------------------------------------------------------------------------------
  var done = false;
  function setup(ui) {
    if (done || !S() || !doc()) return;
    done = true;
    var s = state();
    if (s && s.indicatorParams) S().clampIndicatorParams(s.indicatorParams);
    readMainOverlayFlags();
    loadAppearance();
    applyAppearance();
    var root = drawerRoot();
    if (root) {
      var body = root.querySelector('.indicators-drawer-body') || root;
      if (!body.querySelector('#indicatorSearch')) buildCatalogue(body);
      wireDrawer(root);
      applySearch(root);
    }
    var btn = byId('btnIndicators');
    // Capture phase: the count is right before the drawer opens.
    if (btn) btn.addEventListener('click', updateIndicatorUsage, true);
    var confluence = byId('toggleConfluence');
    if (confluence) {
      confluence.addEventListener('click', function () { onSwitch({ key: 'confluence', kind: 'computed' }); });
    }
    wireMainOverlaySwitches();
    refreshMainPanelLabels();
    installGears();
    wirePopoverDismiss();
    var target = ui || global.KSV_ui;
    if (target) target.updateIndicatorUsage = updateIndicatorUsage;
    var a = global.KSV_actions;
    if (a && typeof a.setIndicatorMainOverlay !== 'function') a.setIndicatorMainOverlay = setIndicatorMainOverlay;
    act('applyIndicatorsUi');
    updateIndicatorUsage();
  }

  global.KSV_indicatorsDrawer = {
    setup: setup,
    placePopover: placePopover,
  };
})(typeof window !== 'undefined' ? window : globalThis);
