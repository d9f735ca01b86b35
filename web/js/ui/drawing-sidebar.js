// The drawing tools' controls: the tool bar left of the chart with its variant fly-outs, the
// floating style toolbar, the text modal, and the chart's tool shortcuts. The drawing manager
// does the drawing; this module chooses its tool and style and shows what is selected.
(function (global) {
  'use strict';

  var STORE_OPEN = 'ksv_draw_sidebar_open';
  var STORE_TOOLBAR = 'ksv_draw_toolbar_pos';
  var FLYOUT_OPEN_MS = 400;
  var FLYOUT_CLOSE_MS = 150;
  var MOBILE_BREAKPOINT = 740;
  var TOOLBAR_TOOLS = ['trendline', 'horizontal', 'fibonacci', 'parallel', 'brush', 'text', 'ruler'];
  var CURSOR_TARGETS = '.main-plot, .panel-volume, .panel-derivative';

  function svg(body) {
    return '<svg width="18" height="18" viewBox="0 0 18 18" fill="none" stroke="currentColor" stroke-width="1.5"' +
      ' stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' + body + '</svg>';
  }
  var ICONS = {
    'cursor-cross': svg('<path d="M9 2v14M2 9h14"/>'),
    'cursor-arrow': svg('<path d="M4 3l10 5-4.5 1.5L7.5 14z"/>'),
    'cursor-dot': svg('<circle cx="9" cy="9" r="2.2" fill="currentColor"/>'),
    trendline: svg('<path d="M3 14L15 4"/><circle cx="3" cy="14" r="1.4"/><circle cx="15" cy="4" r="1.4"/>'),
    'trendline-arrow': svg('<path d="M3 14L15 4"/><path d="M10 4h5v5"/>'),
    horizontal: svg('<path d="M2 9h14"/><circle cx="9" cy="9" r="1.4"/>'),
    vertical: svg('<path d="M9 2v14"/><circle cx="9" cy="9" r="1.4"/>'),
    fibonacci: svg('<path d="M2 3h14M2 7h14M2 10h14M2 15h14"/>'),
    parallel: svg('<path d="M2 12L12 3M6 15L16 6"/>'),
    ruler: svg('<rect x="2" y="6" width="14" height="6" rx="1"/><path d="M5 6v2.5M8 6v3.5M11 6v2.5M14 6v3.5"/>'),
    brush: svg('<path d="M3 14c2-1 2.5-3 4.5-3s2 2 4 1.5S14 9 15.5 4"/>'),
    rectangle: svg('<rect x="3" y="4" width="12" height="10" rx="1"/>'),
    text: svg('<path d="M4 4h10M9 4v11"/>'),
    visibility: svg('<path d="M1.8 9S4.5 4 9 4s7.2 5 7.2 5-2.7 5-7.2 5S1.8 9 1.8 9z"/><circle cx="9" cy="9" r="2.2"/>'),
    trash: svg('<path d="M3.5 5h11M7 5V3.5h4V5M5 5l.8 10h6.4L13 5"/>'),
    collapse: svg('<path d="M11 4L6 9l5 5"/>'),
    expand: svg('<path d="M7 4l5 5-5 5"/>'),
    grip: svg('<circle cx="6.5" cy="5" r=".8"/><circle cx="11.5" cy="5" r=".8"/><circle cx="6.5" cy="9" r=".8"/><circle cx="11.5" cy="9" r=".8"/><circle cx="6.5" cy="13" r=".8"/><circle cx="11.5" cy="13" r=".8"/>'),
    close: svg('<path d="M5 5l8 8M13 5l-8 8"/>'),
  };

  // [tool, variant id, label, shortcut, preset]
  var VARIANTS = {
    trendline: [['trendline', 'Trend Line', 'T', { arrowEnd: 'none' }], ['trendline-arrow', 'Trend Line (Arrow)', 'T', { arrowEnd: 'end' }]],
    horizontal: [['horizontal', 'Horizontal Line', 'Shift+H', { orientation: 'horizontal' }], ['vertical', 'Vertical Line', 'Shift+V', { orientation: 'vertical' }]],
    brush: [['brush', 'Brush', 'B', { shape: 'freehand' }], ['rectangle', 'Rectangle', 'Shift+B', { shape: 'rectangle' }]],
    cursor: [['cursor-cross', 'Cross', null, { cursorVariant: 'cross' }], ['cursor-arrow', 'Cursor', null, { cursorVariant: 'cursor' }], ['cursor-dot', 'Dot', null, { cursorVariant: 'dot' }]],
  };

  var els = null;
  var tool = 'cursor';
  var variantOf = {};
  var flyoutTimers = { open: null, close: null };
  var modal = null;
  var initDone = false;

  function doc() { return global.document; }
  function byId(id) { var d = doc(); return d ? d.getElementById(id) : null; }
  function manager() { return global.KSV_drawingManager || null; }
  function dm(member) {
    var m = manager();
    if (!m || typeof m[member] !== 'function') return undefined;
    try {
      return m[member].apply(m, Array.prototype.slice.call(arguments, 1));
    } catch (err) {
      console.warn('[KSV_drawingSidebar] ' + member + ' failed', err);
      return undefined;
    }
  }
  function scheduleRedraw() {
    var a = global.KSV_actions;
    if (a && typeof a.scheduleRedraw === 'function') {
      try { a.scheduleRedraw(); } catch (_) { /* next frame */ }
    }
  }
  function storageGet(key) {
    var p = global.KSV_storagePolicy;
    return p && typeof p.safeStorageGet === 'function' ? p.safeStorageGet(key) : null;
  }
  function storageSet(key, value) {
    var p = global.KSV_storagePolicy;
    if (p && typeof p.safeStorageSet === 'function') p.safeStorageSet(key, value);
  }
  function each(list, fn) { Array.prototype.forEach.call(list || [], fn); }
  function sameColour(a, b) { return String(a || '').toLowerCase() === String(b || '').toLowerCase(); }
  function isHex6(c) { return /^#[0-9a-f]{6}$/i.test(String(c || '')); }
  function variantList(t) { return VARIANTS[t] || null; }
  function currentVariant(t) {
    var list = variantList(t);
    if (!list) return null;
    var id = variantOf[t];
    for (var i = 0; i < list.length; i++) if (list[i][0] === id) return list[i];
    return list[0];
  }
  function toolButton(t) { return els && els.sidebar ? els.sidebar.querySelector('.drawing-tool[data-tool="' + t + '"]') : null; }

  // ---- tools and variants -------------------------------------------------------------------

  function selectTool(t) {
    tool = t || 'cursor';
    if (els && els.sidebar) {
      each(els.sidebar.querySelectorAll('.drawing-tool[data-tool]'), function (b) {
        var name = b.getAttribute('data-tool');
        if (name === 'visibility' || name === 'trash') return;
        b.classList.toggle('active', name === tool);
      });
    }
    if (els && els.toolbar) els.toolbar.classList.toggle('visible', TOOLBAR_TOOLS.indexOf(tool) !== -1 || !!dm('getSelected'));
    dm('setTool', tool);
    // While the older two-click tool is in use it gives the overlay back whenever a sidebar tool
    // is armed, so the manager keeps getting the presses.
    var a = global.KSV_actions;
    var s = a && typeof a.getState === 'function' ? a.getState() : null;
    if (s && a.TOOL && s.tool && s.tool !== a.TOOL.PAN && typeof a.setActiveTool === 'function') a.setActiveTool(s.tool);
    scheduleRedraw();
  }

  function applyPreset(preset) {
    if (!preset) return;
    if (preset.cursorVariant) {
      var v = preset.cursorVariant;
      dm('setCursorVariant', v);
      var d = doc();
      if (d) {
        each(d.querySelectorAll(CURSOR_TARGETS), function (el) {
          el.classList.toggle('cursor-variant-cursor', v === 'cursor');
          el.classList.toggle('cursor-variant-dot', v === 'dot');
        });
      }
      scheduleRedraw();
      return;
    }
    dm('setCurrentOptions', Object.assign({}, preset));
  }

  function chooseVariant(t, id) {
    var list = variantList(t);
    if (!list) return;
    var v = list[0];
    for (var i = 0; i < list.length; i++) if (list[i][0] === id) v = list[i];
    variantOf[t] = v[0];
    var btn = toolButton(t);
    if (btn) {
      btn.innerHTML = ICONS[v[0]] || ICONS[t] || '';
      btn.setAttribute('data-tooltip', v[1] + (v[2] ? ' (' + v[2] + ')' : ''));
    }
    applyPreset(v[3]);
  }
  function selectToolVariant(t, id) {
    chooseVariant(t, id);
    selectTool(t);
  }

  function removeAll() {
    var message = 'Remove all drawings from this chart?';
    var D = global.KSV_dialog;
    var answer = D && typeof D.confirm === 'function'
      ? D.confirm({ message: message, confirmLabel: 'Remove', danger: true })
      : Promise.resolve(global.confirm(message));
    return Promise.resolve(answer).then(function (yes) { if (yes) dm('clearAll'); });
  }

  function toggleVisibility() {
    var hidden = !els.sidebar.classList.contains('drawings-hidden');
    els.sidebar.classList.toggle('drawings-hidden', hidden);
    var btn = toolButton('visibility');
    if (btn) {
      btn.classList.toggle('active', hidden);
      btn.setAttribute('aria-pressed', hidden ? 'true' : 'false');
    }
    dm('setVisibility', !hidden);
  }

  function onToolClick(btn) {
    var t = btn.getAttribute('data-tool');
    // A click is the choice: the fly-out, which lies over the chart, would take the next press
    // meant for the chart. It opens again when the pointer comes back to a tool.
    clearFlyoutTimers();
    hideFlyout();
    if (t === 'trash') return removeAll();
    if (t === 'visibility') return toggleVisibility();
    var v = currentVariant(t);
    if (v) applyPreset(v[3]);
    selectTool(t);
    return undefined;
  }

  // ---- fly-out ------------------------------------------------------------------------------

  function clearFlyoutTimers() {
    clearTimeout(flyoutTimers.open);
    clearTimeout(flyoutTimers.close);
    flyoutTimers.open = flyoutTimers.close = null;
  }
  function hideFlyout() {
    if (els.flyout) els.flyout.hidden = true;
  }
  function showFlyout(btn) {
    var f = els.flyout;
    if (!f) return;
    var t = btn.getAttribute('data-tool');
    var list = variantList(t);
    if (!list) return;
    var cur = currentVariant(t);
    while (f.firstChild) f.removeChild(f.firstChild);
    list.forEach(function (v) {
      var item = doc().createElement('button');
      item.type = 'button';
      item.className = 'tool-variant-item' + (v === cur ? ' is-current' : '');
      item.setAttribute('data-variant-id', v[0]);
      item.setAttribute('data-tool', t);
      item.setAttribute('data-tooltip', v[1] + (v[2] ? ' (' + v[2] + ')' : ''));
      var icon = doc().createElement('span');
      icon.className = 'tool-variant-icon';
      icon.innerHTML = ICONS[v[0]] || '';
      var label = doc().createElement('span');
      label.className = 'tool-variant-label';
      label.textContent = v[1];
      item.appendChild(icon);
      item.appendChild(label);
      f.appendChild(item);
    });
    var top = btn.offsetTop;
    f.style.top = Math.max(els.sidebar.offsetTop, els.sidebar.offsetTop + top) + 'px';
    f.hidden = false;
  }
  function wireFlyout() {
    var f = els.flyout;
    each(els.sidebar.querySelectorAll('.drawing-tool.has-variants'), function (btn) {
      btn.addEventListener('mouseenter', function () {
        clearFlyoutTimers();
        flyoutTimers.open = setTimeout(function () { showFlyout(btn); }, FLYOUT_OPEN_MS);
      });
      btn.addEventListener('mouseleave', function () {
        clearTimeout(flyoutTimers.open);
        flyoutTimers.close = setTimeout(hideFlyout, FLYOUT_CLOSE_MS);
      });
    });
    if (!f) return;
    f.addEventListener('mouseenter', clearFlyoutTimers);
    f.addEventListener('mouseleave', function () {
      flyoutTimers.close = setTimeout(hideFlyout, FLYOUT_CLOSE_MS);
    });
    f.addEventListener('click', function (e) {
      var item = e.target && e.target.closest ? e.target.closest('.tool-variant-item') : null;
      if (!item) return;
      selectToolVariant(item.getAttribute('data-tool'), item.getAttribute('data-variant-id'));
      clearFlyoutTimers();
      hideFlyout();
    });
  }

  // ---- settings toolbar ---------------------------------------------------------------------

  function styleChange(partial) {
    if (dm('getSelected')) dm('setSelectedOptions', partial);
    else dm('setCurrentOptions', partial);
  }
  function markSwatch(group, colour) {
    if (!group) return;
    each(group.querySelectorAll('.draw-swatch'), function (sw) {
      sw.classList.toggle('active', sameColour(sw.getAttribute('data-color'), colour));
    });
  }
  function wireToolbar() {
    var t = els.toolbar;
    if (!t) return;
    var group = byId('drawColorGroup');
    var custom = byId('drawColorCustom');
    var width = byId('drawLineWidth');
    var style = byId('drawLineStyle');
    if (group) {
      group.addEventListener('click', function (e) {
        var sw = e.target && e.target.closest ? e.target.closest('.draw-swatch') : null;
        if (!sw) return;
        var c = sw.getAttribute('data-color');
        markSwatch(group, c);
        if (custom) custom.value = c;
        styleChange({ color: c });
      });
    }
    if (custom) {
      custom.addEventListener('input', function () {
        markSwatch(group, custom.value);
        styleChange({ color: custom.value });
      });
    }
    if (width) {
      width.addEventListener('change', function () {
        var n = parseInt(width.value, 10);
        styleChange({ lineWidth: isFinite(n) ? n : 2 });
      });
    }
    if (style) style.addEventListener('change', function () { styleChange({ lineStyle: style.value }); });
    var del = t.querySelector('[data-action="trash"]');
    if (del) {
      del.innerHTML = ICONS.trash;
      del.addEventListener('click', function () { dm('deleteSelected'); });
    }
    markSwatch(group, '#2b7fff');
    var grip = byId('drawToolbarGrip');
    if (grip) {
      grip.innerHTML = ICONS.grip;
      dragWith(grip, t, function (pos) { storageSet(STORE_TOOLBAR, JSON.stringify(pos)); });
    }
    var stored = null;
    try { stored = JSON.parse(storageGet(STORE_TOOLBAR) || 'null'); } catch (_) { stored = null; }
    if (stored && isFinite(stored.left) && isFinite(stored.top) && typeof stored.left === 'number' && typeof stored.top === 'number') {
      t.style.left = stored.left + 'px';
      t.style.top = stored.top + 'px';
    }
  }
  // Moves `box` while `handle` is dragged; `done` gets its final {left, top}.
  function dragWith(handle, box, done) {
    handle.addEventListener('mousedown', function (e) {
      if (e.button !== 0) return;
      e.preventDefault();
      e.stopPropagation();
      var startX = e.clientX;
      var startY = e.clientY;
      var left = box.offsetLeft;
      var top = box.offsetTop;
      var move = function (ev) {
        box.style.left = (left + ev.clientX - startX) + 'px';
        box.style.top = (top + ev.clientY - startY) + 'px';
      };
      var up = function () {
        global.removeEventListener('mousemove', move, true);
        global.removeEventListener('mouseup', up, true);
        if (done) done({ left: box.offsetLeft, top: box.offsetTop });
      };
      global.addEventListener('mousemove', move, true);
      global.addEventListener('mouseup', up, true);
    });
  }

  function onSelectionChange(d) {
    if (!els || !els.toolbar) return;
    if (d) {
      var o = d.primitive && typeof d.primitive.options === 'function' ? d.primitive.options() : d.options || {};
      var colour = o.color || o.strokeColor;
      if (isHex6(colour)) {
        markSwatch(byId('drawColorGroup'), colour);
        var custom = byId('drawColorCustom');
        if (custom) custom.value = colour.toLowerCase();
      }
      var width = byId('drawLineWidth');
      if (width && o.lineWidth != null) width.value = String(o.lineWidth);
      var style = byId('drawLineStyle');
      if (style && o.lineStyle) style.value = o.lineStyle;
      els.toolbar.classList.add('visible');
    } else if (tool === 'cursor') {
      els.toolbar.classList.remove('visible');
    }
  }

  // ---- collapse ------------------------------------------------------------------------------

  function applyCollapsed(collapsed) {
    els.sidebar.classList.toggle('collapsed', collapsed);
    var btn = els.toggle;
    if (btn) {
      var label = collapsed ? 'Expand drawing tools' : 'Collapse drawing tools';
      btn.innerHTML = collapsed ? ICONS.expand : ICONS.collapse;
      btn.setAttribute('title', label);
      btn.setAttribute('aria-label', label);
      btn.classList.toggle('collapsed', collapsed);
    }
    var sw = byId('toggleDrawingSidebar');
    if (sw) {
      sw.classList.toggle('active', !collapsed);
      sw.setAttribute('aria-checked', collapsed ? 'false' : 'true');
    }
  }
  function toggleSidebar() {
    if (!els || !els.sidebar) return;
    var collapsed = !els.sidebar.classList.contains('collapsed');
    applyCollapsed(collapsed);
    storageSet(STORE_OPEN, collapsed ? '0' : '1');
    scheduleRedraw();
  }
  function startsOpen() {
    var stored = storageGet(STORE_OPEN);
    if (stored === '1') return true;
    if (stored === '0') return false;
    var k = global.KSV_constants || {};
    var bp = Number(k.TOPBAR_MOBILE_BREAKPOINT) || MOBILE_BREAKPOINT;
    return (Number(global.innerWidth) || 0) > bp;
  }

  // ---- text modal ----------------------------------------------------------------------------

  function modalEls() {
    return {
      box: byId('textDrawModal'), title: byId('textDrawTitle'), input: byId('textDrawInput'),
      colours: byId('textDrawColorGroup'), custom: byId('textDrawColorCustom'), size: byId('textDrawFontSize'),
      bold: byId('textDrawBoldBtn'), cancel: byId('textDrawCancelBtn'), confirm: byId('textDrawConfirmBtn'),
      close: byId('textDrawCloseBtn'), grip: byId('textDrawGrip'),
    };
  }
  function isModalOpen() { return !!(modal && modal.box && !modal.box.hidden); }
  var pendingText = null;

  function openTextModal(options) {
    var o = options || {};
    if (!modal || !modal.box || !modal.input) {
      if (typeof o.onCancel === 'function') o.onCancel();
      return false;
    }
    if (pendingText) finishText(false);
    var m = modal;
    var colour = o.initialColor || '#ffffff';
    m.input.value = o.initialText == null ? '' : String(o.initialText);
    markSwatch(m.colours, colour);
    if (m.custom && isHex6(colour)) m.custom.value = colour.toLowerCase();
    if (m.size) m.size.value = String(o.initialFontSize || 14);
    if (m.bold) m.bold.setAttribute('aria-pressed', o.initialBold ? 'true' : 'false');
    if (m.title) m.title.textContent = o.title == null ? 'Add Text' : String(o.title);
    if (m.confirm) m.confirm.textContent = o.confirmLabel == null ? 'Add' : String(o.confirmLabel);
    pendingText = o;
    m.box.hidden = false;
    var ax = isFinite(o.anchorX) ? Number(o.anchorX) : 100;
    var ay = isFinite(o.anchorY) ? Number(o.anchorY) : 100;
    var w = m.box.offsetWidth || 288;
    var h = m.box.offsetHeight || 160;
    var vw = Number(global.innerWidth) || 1024;
    var vh = Number(global.innerHeight) || 768;
    var left = Math.min(Math.max(12, ax + 14), Math.max(12, vw - w - 12));
    var top = Math.min(Math.max(12, ay + 14), Math.max(12, vh - h - 12));
    m.box.style.left = left + 'px';
    m.box.style.top = top + 'px';
    try {
      m.input.focus();
      m.input.select();
    } catch (_) { /* focus is a courtesy */ }
    return true;
  }
  function finishText(confirmed) {
    var o = pendingText;
    if (!o) return;
    var m = modal;
    var text = m.input.value.trim();
    var active = m.colours ? m.colours.querySelector('.draw-swatch.active') : null;
    var colour = (active && active.getAttribute('data-color')) || (m.custom && m.custom.value) || '#ffffff';
    var size = parseInt(m.size ? m.size.value : '', 10);
    var bold = !!(m.bold && m.bold.getAttribute('aria-pressed') === 'true');
    pendingText = null;
    // The hidden input must not keep the focus, or the next shortcut would count as typing.
    if (doc().activeElement && m.box.contains(doc().activeElement)) {
      try { doc().activeElement.blur(); } catch (_) { /* focus is a courtesy */ }
    }
    m.box.hidden = true;
    if (confirmed && text) {
      if (typeof o.onConfirm === 'function') o.onConfirm(text, { color: colour, fontSize: isFinite(size) ? size : 14, bold: bold });
    } else if (typeof o.onCancel === 'function') {
      o.onCancel();
    }
  }
  function wireModal() {
    modal = modalEls();
    var m = modal;
    if (!m.box || !m.input) return;
    if (m.close) m.close.innerHTML = ICONS.close;
    if (m.grip) {
      m.grip.innerHTML = ICONS.grip;
      dragWith(m.grip, m.box, null);
    }
    if (m.confirm) m.confirm.addEventListener('click', function () { finishText(true); });
    if (m.cancel) m.cancel.addEventListener('click', function () { finishText(false); });
    if (m.close) m.close.addEventListener('click', function () { finishText(false); });
    m.input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') {
        e.preventDefault();
        finishText(true);
      }
    });
    if (m.bold) {
      m.bold.addEventListener('click', function () {
        m.bold.setAttribute('aria-pressed', m.bold.getAttribute('aria-pressed') === 'true' ? 'false' : 'true');
      });
    }
    if (m.colours) {
      m.colours.addEventListener('click', function (e) {
        var sw = e.target && e.target.closest ? e.target.closest('.draw-swatch') : null;
        if (!sw) return;
        markSwatch(m.colours, sw.getAttribute('data-color'));
        if (m.custom) m.custom.value = sw.getAttribute('data-color');
      });
    }
    if (m.custom) m.custom.addEventListener('input', function () { markSwatch(m.colours, m.custom.value); });
    // Presses inside the modal stay out of the chart.
    ['mousedown', 'pointerdown', 'click', 'dblclick', 'wheel'].forEach(function (type) {
      m.box.addEventListener(type, function (e) { e.stopPropagation(); });
    });
  }

  // ---- keys ----------------------------------------------------------------------------------

  function clickId(id) {
    var el = byId(id);
    if (el && typeof el.click === 'function') el.click();
  }
  // Opened from the keyboard, the drawer's search takes the keys that follow ("rsi", "bo"), which
  // would otherwise pick tools and close the drawer again.
  function toggleIndicators() {
    clickId('btnIndicators');
    var drawer = byId('indicatorsPopover');
    var search = byId('indicatorSearch');
    if (drawer && search && drawer.classList.contains('open') && typeof search.focus === 'function') search.focus();
  }
  var SHORTCUTS = [
    // [key (lower case), shift: true / false / null for either, action]; only R, B and H change
    // meaning with Shift, so the other letters act with or without it.
    ['p', null, function () { selectTool('cursor'); }],
    ['t', null, function () { selectToolVariant('trendline', variantOf.trendline); }],
    ['r', false, function () { selectTool('ruler'); }],
    ['f', null, function () { selectTool('fibonacci'); }],
    ['c', null, function () { selectTool('parallel'); }],
    ['b', false, function () { selectToolVariant('brush', 'brush'); }],
    ['a', null, function () { selectTool('text'); }],
    ['h', true, function () { selectToolVariant('horizontal', 'horizontal'); }],
    ['v', true, function () { selectToolVariant('horizontal', 'vertical'); }],
    ['b', true, function () { selectToolVariant('brush', 'rectangle'); }],
    ['h', false, function () { clickId('toggleHeatmap'); }],
    ['i', null, toggleIndicators],
    ['?', null, function () { clickId('btnHelp'); }],
    ['/', true, function () { clickId('btnHelp'); }],
  ];
  function onShortcut(e) {
    var k = String(e.key || '').toLowerCase();
    for (var i = 0; i < SHORTCUTS.length; i++) {
      var s = SHORTCUTS[i];
      if (s[0] !== k || (s[1] !== null && s[1] !== !!e.shiftKey)) continue;
      s[2]();
      return true;
    }
    return false;
  }
  function hotkeys() {
    var a = global.KSV_actions;
    var s = a && typeof a.getState === 'function' ? a.getState() : null;
    if (!s) return null;
    if (!s.hotkeys || typeof s.hotkeys !== 'object') s.hotkeys = { spacePanActive: false, spacePanPrevTool: null };
    return s.hotkeys;
  }
  var spacePan = { active: false, prev: null };
  function onSpaceDown(e) {
    if (e.repeat) return spacePan.active;
    if (tool === 'cursor') return false;
    spacePan.active = true;
    spacePan.prev = tool;
    var h = hotkeys();
    if (h) {
      h.spacePanActive = true;
      h.spacePanPrevTool = tool;
    }
    selectTool('cursor');
    return true;
  }
  function onSpaceUp(e) {
    if ((e.key !== ' ' && e.code !== 'Space') || !spacePan.active) return;
    var back = spacePan.prev;
    spacePan.active = false;
    spacePan.prev = null;
    var h = hotkeys();
    if (h) {
      h.spacePanActive = false;
      h.spacePanPrevTool = null;
    }
    if (back) selectTool(back);
    e.preventDefault();
  }
  function wireKeys() {
    var keys = global.KSV_keyDispatch;
    if (keys && typeof keys.register === 'function') {
      keys.register({
        id: 'textModal', rank: keys.RANK.textModal, isActive: isModalOpen,
        onEscape: function () { finishText(false); return true; },
      });
      keys.register({
        id: 'drawingShortcuts', rank: keys.RANK.drawingTool,
        isActive: function () { return true; },
        onSpace: onSpaceDown,
        onKey: onShortcut,
      });
    } else {
      global.addEventListener('keydown', function (e) {
        if (e.defaultPrevented) return;
        var el = e.target;
        var tag = el && el.tagName ? el.tagName.toLowerCase() : '';
        if (e.key === 'Escape' && isModalOpen()) { finishText(false); e.preventDefault(); return; }
        if (tag === 'input' || tag === 'textarea' || tag === 'select' || (el && el.isContentEditable)) return;
        if (e.altKey || e.ctrlKey || e.metaKey) return;
        if (e.key === ' ' ? onSpaceDown(e) : onShortcut(e)) e.preventDefault();
      });
    }
    // The release only matters to the temporary cursor that the press started.
    global.addEventListener('keyup', onSpaceUp);
  }

  // ---- init ----------------------------------------------------------------------------------

  function init() {
    if (initDone) return;
    initDone = true;
    var sidebarEl = byId('drawingSidebar');
    if (!sidebarEl) {
      console.warn('[KSV_drawingSidebar] Sidebar element not found');
      return;
    }
    els = { sidebar: sidebarEl, toggle: byId('drawingSidebarToggle'), flyout: byId('toolVariantsFlyout'), toolbar: byId('drawingSettingsToolbar') };
    each(sidebarEl.querySelectorAll('.drawing-tool[data-tool]'), function (btn) {
      var t = btn.getAttribute('data-tool');
      var v = currentVariant(t);
      btn.innerHTML = ICONS[v ? v[0] : t] || '';
      btn.addEventListener('click', function () { onToolClick(btn); });
    });
    Object.keys(VARIANTS).forEach(function (t) { variantOf[t] = VARIANTS[t][0][0]; });
    wireFlyout();
    wireToolbar();
    wireModal();
    wireKeys();
    applyCollapsed(!startsOpen());
    if (els.toggle) els.toggle.addEventListener('click', toggleSidebar);
    var sw = byId('toggleDrawingSidebar');
    if (sw) sw.addEventListener('click', toggleSidebar);
    selectTool('cursor');
  }

  global.KSV_drawingSidebar = {
    init: init,
    selectTool: selectTool,
    selectToolVariant: selectToolVariant,
    toggleSidebar: toggleSidebar,
    onSelectionChange: onSelectionChange,
    openTextModal: openTextModal,
    currentTool: function () { return tool; },
  };
})(typeof window !== 'undefined' ? window : globalThis);
