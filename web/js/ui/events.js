// All controls of the page are wired here, once, after the controller has published the action
// facade: user input becomes facade calls. Each section looks up its elements and modules when
// it runs and skips what is missing, so a feature that is not on the page costs nothing.
(function (global) {
  'use strict';

  var THEME_DESCRIPTIONS = {
    dark: 'Deep black with subtle blue accents for reduced eye strain.',
    light: 'Clean white background for daytime trading.',
    pureGray: 'Neutral grayscale with ice-white highlights, zero color distraction.',
    pureGrayLight: 'Light neutral gray, same zero-distraction idea in daylight.',
    paper: 'Warm off-white, ink-like tones for a printed-paper feel.',
    arctic: 'Cool light blues and grays, calm and airy.',
    dracula: 'High-contrast purple and green on near-black.',
    horizon: 'Deep navy with sky-blue and orange accents.',
    blossom: 'Dark teal base with pink and mint highlights.',
    tokyoNight: 'Indigo night tones inspired by the popular code theme.',
    monokai: 'Classic editor palette, warm dark base with vivid accents.',
    catppuccin: 'Soft pastel dark theme, easy on the eyes.',
    synthwave: 'Retro neon pink and cyan on deep purple.',
    royal: 'Rich purple and gold for a premium look.',
  };
  var RESET_MESSAGE = 'Reset theme, heatmap, chart and connection settings to their defaults?';
  var RESTORE_DELAY_MS = 100;
  var SECTION_DRAWERS = ['toolsDrawer', 'heatmapDrawer', 'communityBuilderDrawer', 'orderbookHeatmapDrawer'];
  // [drawer, side button, stored side]
  var SIDE_DRAWERS = [
    ['heatmapDrawer', 'btnHeatmapDrawerSide', 'ksv_heatmap_drawer_side'],
    ['orderbookHeatmapDrawer', 'btnOrderbookHeatmapDrawerSide', 'ksv_orderbook_heatmap_drawer_side'],
    ['alertsDrawer', 'btnAlertsDrawerSide', 'ksv_alerts_drawer_side'],
    ['accountDrawer', 'btnAccountDrawerSide', 'ksv_account_drawer_side'],
  ];

  var OVERLAY_IDS = ['indicatorsPopover', 'helpPopover', 'cyclesPopover', 'signalMarkersPopover'];
  var ESCAPE_DRAWERS = ['confluenceDrawer', 'toolsDrawer', 'heatmapDrawer', 'orderbookHeatmapDrawer', 'alertsDrawer',
    'accountDrawer', 'communityBuilderDrawer', 'ksvAssistant'];

  var setupDone = false;

  function doc() { return global.document; }
  function byId(id) { return doc().getElementById(id); }
  function on(el, type, handler, options) {
    if (el) el.addEventListener(type, handler, options);
  }
  function facade() { return global.KSV_actions || {}; }
  // Facade members and module globals, called when present; a failing handler never escapes
  // into the page.
  var page = global.KSV_engineContext.forPage('[ui]');
  var act = page.act;
  var moduleCall = page.moduleCall;
  function state() {
    var s = act('getState');
    return s && typeof s === 'object' ? s : {};
  }
  function constants() { return global.KSV_constants || {}; }
  // Storage goes through the policy only; without it nothing is stored or read back.
  function storageCall(member) {
    var p = global.KSV_storagePolicy;
    if (!p || typeof p[member] !== 'function') return undefined;
    return p[member].apply(p, Array.prototype.slice.call(arguments, 1));
  }
  function storageGet(key) {
    var v = storageCall('safeStorageGet', key);
    return v === undefined ? null : v;
  }
  function storageSet(key, value) { storageCall('safeStorageSet', key, value); }
  function storageRemove(key) { storageCall('safeStorageRemove', key); }
  function each(list, f) {
    Array.prototype.forEach.call(list || [], f);
  }

  function closeAllPopovers() { act('closeAllPopovers'); }
  function updateTabbarActive() {
    var ui = global.KSV_ui;
    if (ui && typeof ui.updateTabbarActive === 'function') ui.updateTabbarActive();
  }

  // The click stays away from the document, whose outside-click rule would close popovers.
  function openExclusive(e, kind) {
    if (e) e.stopPropagation();
    return act('toggleExclusive', kind) === true;
  }
  function openConfig(e) {
    if (openExclusive(e, 'tools')) moduleCall('KSV_chartTemplates', 'refresh');
  }
  function openConfluence(e) {
    if (openExclusive(e, 'confluence')) {
      act('renderConfluenceBreakdown', state().derivatives ? state().derivatives.confluenceLatest : undefined);
    }
  }

  // ---- market recovery ------------------------------------------------------------------
  function setupRecovery() {
    var R = global.KSV_dataRecovery;
    var a = facade();
    if (typeof a.recoverMarketData === 'function' || !R || typeof R.install !== 'function') return;
    function selectValue(id, fallback) {
      var el = byId(id);
      return (el && el.value) || fallback;
    }
    a.recoverMarketData = R.install({
      state: state(),
      reload: function (o) { return act('loadAndRender', o); },
      context: function () {
        return [act('getCurrentSymbol'), selectValue('exchange', constants().EXCHANGE), selectValue('timeframe', constants().TIMEFRAME)].join('|');
      },
      interval: function () { return act('intervalToSeconds', selectValue('timeframe', constants().TIMEFRAME)) || 3600; },
      doc: doc(),
      win: global,
      plot: byId('mainPlot'),
      axisWidth: function () { return facade().mainChart.priceScale('right').width(); },
      axisElement: function () {
        var table = facade().mainChart.chartElement().querySelector('table');
        var row = table && table.rows[0];
        return row ? row.cells[row.cells.length - 1] : null;
      },
      // The label bar's controls (the bar itself spans the plot) and the comparison legend.
      keepClear: function () {
        var bar = byId('mainPanelLabel');
        return (bar ? Array.prototype.slice.call(bar.children) : []).concat([byId('mainOverlayLegend')]);
      },
    }).recover;
  }

  // ---- the indicators and cycles popovers become drawers ---------------------------
  function popoversAsDrawers() {
    var main = doc().querySelector('.main');
    var shell = global.KSV_drawerShell;
    [
      ['indicatorsPopover', 'indicators', 'Indicators', 'Market, derivatives, on-chain, technical and community', 'btnIndicatorsDrawerClose'],
      ['cyclesPopover', 'cycles', 'Cycles', 'Cycle and halving comparison charts', 'btnCyclesDrawerClose'],
    ].forEach(function (p) {
      var el = byId(p[0]);
      if (!el || !main) return;
      if (el.parentElement !== main) main.appendChild(el);
      el.classList.add('premium-drawer', 'dock-right', p[1] + '-drawer');
      var headerClass = p[1] + '-drawer-header';
      var header = Array.prototype.filter.call(el.children, function (c) { return c.classList.contains(headerClass); })[0];
      if (!header && shell && typeof shell.header === 'function') {
        el.insertAdjacentHTML('afterbegin', shell.header({ drawerId: p[0], title: p[2], subtitle: p[3], icon: p[1], closeId: p[4], className: headerClass }));
        header = el.firstElementChild;
      }
      if (shell && typeof shell.decorateRoot === 'function') shell.decorateRoot(el);
      var bodyClass = p[1] + '-drawer-body';
      var body = Array.prototype.filter.call(el.children, function (c) { return c.classList.contains(bodyClass); })[0];
      if (!body) {
        body = doc().createElement('div');
        body.className = 'premium-drawer-body ' + bodyClass;
        el.appendChild(body);
      }
      Array.prototype.slice.call(el.children).forEach(function (child) {
        if (child !== header && child !== body) body.appendChild(child);
      });
    });
  }

  // ---- top bar buttons --------------------------------------------------------------
  function wireTopbarButtons() {
    on(byId('mobileMenuBtn'), 'click', function (e) {
      e.stopPropagation();
      closeAllPopovers();
      act('toggleTopbarMenu');
    });
    on(global, 'resize', function () { act('syncTopbarMenuForViewport'); });
    on(byId('btnTools'), 'click', openConfig);
    on(byId('btnIndicators'), 'click', function () { act('toggleExclusive', 'indicators'); updateTabbarActive(); });
    on(byId('btnCycles'), 'click', function () { act('toggleExclusive', 'cycles'); });
    on(byId('cyclesList'), 'click', function (e) {
      var item = e.target && e.target.closest ? e.target.closest('.cycles-item[data-cycle-slug]') : null;
      if (item) moduleCall('KSV_cyclesPanel', 'open', item.getAttribute('data-cycle-slug'));
    });
    on(byId('btnHelp'), 'click', function () { act('toggleExclusive', 'help'); });
    on(byId('btnConfluence'), 'click', openConfluence);
    // The Explore menu's entry only ever opens the drawer: a second pick leaves it open.
    on(byId('btnConfluenceMobile'), 'click', function (e) {
      if (e) e.stopPropagation();
      act('closeAllPopovers');
      act('closeAllDrawers');
      act('setConfluenceDrawerOpen', true);
      act('renderConfluenceBreakdown', state().derivatives ? state().derivatives.confluenceLatest : undefined);
    });
    on(byId('leftHelp'), 'click', function () {
      var target = byId('btnHelp') || byId('btnTools');
      if (target) target.click();
    });
  }

  // ---- drawer close buttons, docks, sections, reset -------------------------------------
  function wireDrawerButtons() {
    [
      ['btnToolsDrawerClose', 'setToolsDrawerOpen'],
      ['btnConfluenceDrawerClose', 'setConfluenceDrawerOpen'],
      ['btnHeatmapDrawerClose', 'setHeatmapDrawerOpen'],
      ['btnOrderbookHeatmapDrawerClose', 'setOrderbookHeatmapDrawerOpen'],
      ['btnAlertsDrawerClose', 'setAlertsDrawerOpen'],
      ['btnAccountDrawerClose', 'setAccountDrawerOpen'],
    ].forEach(function (pair) {
      on(byId(pair[0]), 'click', function (e) {
        e.stopPropagation();
        act(pair[1], false);
        updateTabbarActive();
      });
    });
    ['btnIndicatorsDrawerClose', 'btnCyclesDrawerClose'].forEach(function (id) {
      on(byId(id), 'click', function () {
        closeAllPopovers();
        updateTabbarActive();
      });
    });
    [['toolsDrawer', 'applyToolsDock'], ['confluenceDrawer', 'applyConfluenceDock']].forEach(function (pair) {
      var drawer = byId(pair[0]);
      var toggle = drawer ? drawer.querySelector('.js-dock-toggle') : null;
      on(toggle, 'click', function (e) {
        e.stopPropagation();
        var s = state();
        if (!s[pair[0]]) s[pair[0]] = { open: false, dock: 'right' };
        s[pair[0]].dock = s[pair[0]].dock === 'bottom' ? 'right' : 'bottom';
        act(pair[1]);
        act('resizeChartsToContainers');
      });
    });
    wireSections();
    on(byId('btnResetConfigDefaults'), 'click', function () { resetConfigDefaults(); });
  }

  function setSectionCollapsed(sectionEl, toggle, collapsed) {
    sectionEl.classList.toggle('collapsed', collapsed);
    toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
  }
  function wireSections() {
    var prefix = constants().TOOLS_SECTION_STORAGE_PREFIX || 'ksv_tools_section_';
    SECTION_DRAWERS.forEach(function (drawerId) {
      var drawer = byId(drawerId);
      if (!drawer) return;
      each(drawer.querySelectorAll('.tools-section-toggle'), function (toggle) {
        var sectionEl = toggle.closest('.tools-section');
        var name = sectionEl ? sectionEl.getAttribute('data-section') : null;
        if (!sectionEl || !name || toggle.getAttribute('data-ksv-section-bound') === '1') return;
        toggle.setAttribute('data-ksv-section-bound', '1');
        var stored = storageGet(prefix + name);
        if (stored === '0') setSectionCollapsed(sectionEl, toggle, true);
        else if (stored === '1') setSectionCollapsed(sectionEl, toggle, false);
        toggle.addEventListener('click', function () {
          var collapsed = !sectionEl.classList.contains('collapsed');
          setSectionCollapsed(sectionEl, toggle, collapsed);
          storageSet(prefix + name, collapsed ? '0' : '1');
        });
      });
    });
  }

  function askReset() {
    var dialog = global.KSV_dialog;
    if (dialog && typeof dialog.confirm === 'function') {
      return Promise.resolve(dialog.confirm({ message: RESET_MESSAGE, confirmLabel: 'Reset', danger: true })).catch(function () { return false; });
    }
    try {
      return Promise.resolve(!!global.confirm(RESET_MESSAGE));
    } catch (_) {
      return Promise.resolve(false);
    }
  }
  // Preferences only: the workspace keeps its indicators, panels and market; only the grid
  // switch of the layout returns to its default.
  function resetConfigDefaults() {
    return askReset().then(function (ok) {
      if (ok !== true) return false;
      var k = constants();
      (k.CONFIG_RESET_STORAGE_KEYS || []).forEach(storageRemove);
      var layoutKey = k.LAYOUT_STORAGE_KEY || 'ksv_terminal_layout_v1';
      var layout = storageCall('safeStorageGetJson', layoutKey, null);
      if (layout && typeof layout === 'object' && !Array.isArray(layout)) {
        delete layout.gridVisible;
        storageCall('safeStorageSetJson', layoutKey, layout);
      }
      var prefix = k.TOOLS_SECTION_STORAGE_PREFIX || 'ksv_tools_section_';
      storageCall('safeStorageRemoveWithPrefix', prefix);
      try { global.location.reload(); } catch (_) { /* nothing else to do */ }
      return true;
    });
  }

  // ---- layout switch ----------------------------------------------------------------
  function wireLayoutSwitch() {
    var sw = byId('layoutSwitch');
    on(sw, 'click', function (e) {
      var opt = e.target && e.target.closest ? e.target.closest('[data-layout]') : null;
      if (!opt || !sw.contains(opt)) return;
      var n = Number(opt.getAttribute('data-layout'));
      if (!Number.isFinite(n)) return;
      if (n > 1) moduleCall('KSV_cyclesPanel', 'close');
      moduleCall('KSV_multiscreen', 'applyLayout', n);
    });
    moduleCall('KSV_multiscreen', 'init');
    moduleCall('KSV_drawingSidebar', 'init');
    moduleCall('KSV_cyclesPanel', 'init');
  }

  // ---- Explore menu and tab bar ---------------------------------------------------------
  function tabTargetOpen(action) {
    var id = action === 'indicators' ? 'indicatorsPopover' : action === 'config' ? 'toolsDrawer' : action === 'assistant' ? 'ksvAssistant' : null;
    var el = id ? byId(id) : null;
    return !!(el && el.classList.contains('open'));
  }
  function wireExploreAndTabbar(ui) {
    var wrap = byId('exploreWrap');
    on(byId('btnExplore'), 'click', function (e) {
      e.stopPropagation();
      var wasOpen = !!(wrap && wrap.classList.contains('active'));
      closeAllPopovers();
      if (wrap && !wasOpen) {
        wrap.classList.add('active');
        e.currentTarget.setAttribute('aria-expanded', 'true');
      }
    });
    ui.updateTabbarActive = function () {
      var bar = byId('mobileTabbar');
      if (!bar) return;
      each(bar.querySelectorAll('.mobile-tab[data-tab-action]'), function (tab) {
        tab.classList.toggle('active', tabTargetOpen(tab.getAttribute('data-tab-action')));
      });
    };
    ui.closeAllPopovers = closeAllPopovers;
    var bar = byId('mobileTabbar');
    each(bar ? bar.querySelectorAll('.mobile-tab[data-tab-action]') : [], function (tab) {
      tab.addEventListener('click', function (e) {
        e.stopPropagation();
        var action = tab.getAttribute('data-tab-action');
        if (action === 'indicators') act('toggleExclusive', 'indicators');
        else if (action === 'config') openConfig(null);
        else if (action === 'assistant') {
          var btn = byId('btnKsvAssistant');
          if (btn) btn.click();
        }
        ui.updateTabbarActive();
      });
    });
  }

  // ---- theme picker and palette pickers ----------------------------------------------
  function wireThemePicker() {
    var select = byId('themeSelect');
    var drawer = byId('toolsDrawer');
    if (!select || !drawer) return;
    var swatches = function () { return drawer.querySelectorAll('.theme-swatch[data-theme]'); };
    function refresh() {
      var value = select.value || 'dark';
      var chosen = null;
      each(swatches(), function (sw) {
        var isOn = sw.getAttribute('data-theme') === value;
        sw.classList.toggle('active', isOn);
        sw.setAttribute('aria-checked', isOn ? 'true' : 'false');
        if (isOn) chosen = sw;
      });
      var card = byId('themeCurrentCard');
      if (card && chosen) card.setAttribute('style', chosen.getAttribute('style') || '');
      var name = byId('themeCurrentName');
      var nameEl = chosen ? chosen.querySelector('.theme-swatch-name') : null;
      if (name && nameEl) name.textContent = nameEl.textContent;
      var desc = byId('themeCurrentDesc');
      if (desc) desc.textContent = Object.prototype.hasOwnProperty.call(THEME_DESCRIPTIONS, value) ? THEME_DESCRIPTIONS[value] : '';
    }
    drawer.addEventListener('click', function (e) {
      var t = e.target && e.target.closest ? e.target : null;
      if (!t) return;
      var sw = t.closest('.theme-swatch[data-theme]');
      if (sw && drawer.contains(sw)) {
        select.value = sw.getAttribute('data-theme');
        select.dispatchEvent(new global.Event('change', { bubbles: true }));
        refresh();
        return;
      }
      var tab = t.closest('.theme-cat-tab[data-theme-cat]');
      if (tab && drawer.contains(tab)) {
        var cat = tab.getAttribute('data-theme-cat');
        each(drawer.querySelectorAll('.theme-cat-tab[data-theme-cat]'), function (x) {
          var isOn = x === tab;
          x.classList.toggle('active', isOn);
          x.setAttribute('aria-selected', isOn ? 'true' : 'false');
        });
        each(swatches(), function (s) { s.hidden = !(cat === 'all' || s.getAttribute('data-cat') === cat); });
      }
    });
    select.addEventListener('change', refresh);
    refresh();
  }

  function pickerGradient(dict, id) {
    var T = global.KSV_templates;
    return T && typeof T.ksvPaletteGradientCss === 'function' ? T.ksvPaletteGradientCss(dict, id) : 'var(--inset-bg)';
  }
  function wirePalettePickers(ui) {
    var pickers = Array.prototype.slice.call(doc().querySelectorAll('.palette-picker'));
    function parts(p) {
      return {
        current: p.querySelector('.palette-picker-current'),
        panel: p.querySelector('.palette-picker-panel'),
        select: p.querySelector('select'),
      };
    }
    // An open panel's outside press and Escape exist only while it is open: a closed picker
    // leaves nothing on the page.
    var openScopes = new Map();
    function anyOpen() { return pickers.some(function (p) { return p.classList.contains('open'); }); }
    function closePickers() { pickers.forEach(function (p) { setPanel(p, false); }); }
    function setPanel(p, open) {
      var x = parts(p);
      if (x.panel) x.panel.hidden = !open;
      if (x.current) x.current.setAttribute('aria-expanded', open ? 'true' : 'false');
      p.classList.toggle('open', !!open);
      var scope = openScopes.get(p);
      if (!open && scope) {
        openScopes.delete(p);
        scope.dispose();
      } else if (open && !scope) {
        scope = global.KSV_lifecycle.createScope('palette-picker');
        openScopes.set(p, scope);
        scope.subscribe(onEscapeLayer('palettes', 'popover', anyOpen, closePickers, function (e) {
          if (e.key === 'Escape') closePickers();
        }));
        scope.subscribe(onOutsidePress({ id: 'palette-picker', root: p, rank: 'popover', close: function () { setPanel(p, false); } }));
      }
    }
    function refresh(p) {
      var x = parts(p);
      if (!x.select) return;
      var value = x.select.value;
      var bar = p.querySelector('.palette-picker-bar');
      if (bar) bar.style.background = pickerGradient(p.getAttribute('data-palette-dict'), value);
      var name = p.querySelector('.palette-picker-name');
      var opt = x.select.options[x.select.selectedIndex];
      if (name) name.textContent = opt ? opt.textContent : '';
      each(p.querySelectorAll('.palette-swatch[data-palette]'), function (sw) {
        var isOn = sw.getAttribute('data-palette') === value;
        sw.classList.toggle('active', isOn);
        sw.setAttribute('aria-checked', isOn ? 'true' : 'false');
      });
      var disabled = !!x.select.disabled;
      p.classList.toggle('is-disabled', disabled);
      if (x.current) x.current.disabled = disabled;
      if (disabled) setPanel(p, false);
    }
    pickers.forEach(function (p) {
      var x = parts(p);
      on(x.current, 'click', function (e) {
        e.stopPropagation();
        var wasOpen = !!(x.panel && !x.panel.hidden);
        pickers.forEach(function (other) { setPanel(other, false); });
        if (!wasOpen && !(x.select && x.select.disabled)) setPanel(p, true);
      });
      on(x.panel, 'click', function (e) {
        var t = e.target && e.target.closest ? e.target : null;
        if (!t) return;
        var sw = t.closest('.palette-swatch[data-palette]');
        if (sw && x.select) {
          x.select.value = sw.getAttribute('data-palette');
          x.select.dispatchEvent(new global.Event('change', { bubbles: true }));
          refresh(p);
          setPanel(p, false);
          return;
        }
        var tab = t.closest('.palette-cat-tab[data-palette-cat]');
        if (tab) {
          var cat = tab.getAttribute('data-palette-cat');
          each(p.querySelectorAll('.palette-cat-tab'), function (tb) { tb.classList.toggle('active', tb === tab); });
          each(p.querySelectorAll('.palette-swatch[data-palette]'), function (s) { s.hidden = !(cat === 'all' || s.getAttribute('data-cat') === cat); });
        }
      });
      on(x.select, 'change', function () { refresh(p); });
      refresh(p);
    });
    ui.updatePaletteGradient = function () {
      var select = byId('heatmapThemeSelect');
      var p = select ? select.closest('.palette-picker') : null;
      if (p) refresh(p);
    };
  }

  // ---- outside clicks and Escape ------------------------------------------------------
  function isFormField(el) {
    if (!el || el.nodeType !== 1) return false;
    if (el.isContentEditable) return true;
    var tag = el.tagName.toLowerCase();
    return tag === 'input' || tag === 'textarea' || tag === 'select';
  }
  function wireOutsideAndEscape() {
    // The top bar menu, the Explore menu and the tab bar also keep a pointer-down from closing.
    onOutsidePress({
      id: 'popovers-press', rank: 'popover',
      root: function () { return popoverKeepers('root').concat(['topbarMenu', 'exploreWrap']); },
      triggers: function () { return popoverKeepers('trigger').concat(['mobileMenuBtn', 'mobileTabbar', 'axisAlertBtn']); },
      close: function () {
        act('setTopbarMenuOpen', false);
        closeAllPopovers();
        updateTabbarActive();
      },
    });
    var closeOverlays = function () {
      act('setTopbarMenuOpen', false);
      closeAllPopovers();
      updateTabbarActive();
    };
    var closeDrawers = function () {
      act('closeAllDrawers');
      updateTabbarActive();
    };
    onEscapeLayer('popovers', 'popover', anyOverlayOpen, closeOverlays, null);
    onEscapeLayer('drawers', 'drawer', anyDrawerOpen, closeDrawers, function (e) {
      if (e.key !== 'Escape') return;
      closeOverlays();
      if (!isFormField(e.target)) closeDrawers();
    });
  }
  // [popover or drawer, its button]: a press inside either keeps the popovers open.
  var POPOVER_KEEPERS = [
    ['indicatorsPopover', 'btnIndicators'], ['helpPopover', 'btnHelp'], ['cyclesPopover', 'btnCycles'],
    ['signalMarkersPopover', 'btnSignalMarkers'], ['confluenceDrawer', 'btnConfluence'], ['toolsDrawer', 'btnTools'],
    ['alertsDrawer', 'btnAlerts'], ['accountDrawer', 'userProfileTopbar'],
  ];
  function popoverKeepers(part) {
    return POPOVER_KEEPERS.map(function (pair) { return part === 'root' ? pair[0] : pair[1]; });
  }
  // Without the registry a press elsewhere closes nothing; the page goes on.
  function onOutsidePress(spec) {
    var reg = global.KSV_outsideClick;
    if (!reg || typeof reg.register !== 'function') return;
    var rank = reg.RANK && reg.RANK[spec.rank];
    return reg.register({ id: spec.id, root: spec.root, triggers: spec.triggers, on: spec.on, rank: rank, close: spec.close });
  }
  function hasClass(id, cls) {
    var el = byId(id);
    return !!(el && el.classList.contains(cls));
  }
  function anyOverlayOpen() {
    return hasClass('topbarMenu', 'open') || OVERLAY_IDS.some(function (id) { return hasClass(id, 'open'); }) || hasClass('exploreWrap', 'active');
  }
  function anyDrawerOpen() {
    return ESCAPE_DRAWERS.some(function (id) { return hasClass(id, 'open'); });
  }
  // Escape closes one layer per press through the page's key dispatch; without it the old
  // page-wide listener stands in. Either way the answer ends the registration.
  function onEscapeLayer(id, rankName, isActive, close, fallback) {
    var keys = global.KSV_keyDispatch;
    if (keys && typeof keys.register === 'function') {
      return keys.register({ id: id, rank: keys.RANK[rankName], isActive: isActive, onEscape: function () { close(); return true; } });
    }
    if (!fallback) return null;
    var d = doc();
    on(d, 'keydown', fallback);
    return function () { d.removeEventListener('keydown', fallback); };
  }
  // A click anywhere else closes the popovers; clicks inside them or their drawers do not.
  function wirePopoverClickRule() {
    onOutsidePress({
      id: 'popovers-click', rank: 'popover', on: 'click',
      root: function () { return popoverKeepers('root'); },
      triggers: function () { return popoverKeepers('trigger'); },
      close: closeAllPopovers,
    });
  }

  // ---- replay --------------------------------------------------------------------------
  function wireReplay(ui) {
    var R = global.KSV_replayUi;
    if (R && typeof R.createReplayUi === 'function') R.createReplayUi({}).bind(ui);
  }

  // ---- start-up restore --------------------------------------------------------------
  // A grid cell starts clean: the flags belong to the main window, which has its own drawers.
  function isEmbeddedCell() {
    var d = doc();
    return !!(d && d.documentElement && d.documentElement.classList.contains('is-embed'));
  }
  function restoreDrawers() {
    var any = isEmbeddedCell() || storageGet('ksv_drawer_open') === '1';
    var confluence = storageGet('ksv_confluence_drawer_open') === '1';
    var tools = storageGet('ksv_tools_drawer_open') === '1';
    var heatmap = storageGet('ksv_heatmap_drawer_open') === '1';
    var later = function (setter) {
      setTimeout(function () { act(setter, true); updateTabbarActive(); }, RESTORE_DELAY_MS);
    };
    act('applyConfluenceDock');
    if (!any && confluence) later('setConfluenceDrawerOpen');
    act('applyToolsDock');
    if (!any && tools && !confluence) later('setToolsDrawerOpen');
    if (!any && heatmap && !confluence && !tools) later('setHeatmapDrawerOpen');
  }

  // ---- alerts ----------------------------------------------------------------------
  function wireAlerts() {
    var A = global.KSV_alertsUi;
    if (!A || typeof A.createAlertsUi !== 'function') return;
    var alerts = A.createAlertsUi({ updateTabbarActive: updateTabbarActive });
    facade().alertsPickPrice = alerts.pickPrice;
    alerts.bind();
  }

  // ---- side toggles ----------------------------------------------------------------
  function applySide(drawerId, buttonId) {
    var rec = state()[drawerId];
    var side = rec && rec.side === 'left' ? 'left' : 'right';
    var el = byId(drawerId);
    if (el) {
      el.classList.toggle('dock-left', side === 'left');
      el.classList.toggle('dock-right', side === 'right');
    }
    var btn = byId(buttonId);
    if (btn) {
      var label = side === 'left' ? 'Move to right side' : 'Move to left side';
      btn.setAttribute('aria-label', label);
      btn.setAttribute('title', label);
    }
  }
  function wireSideToggles() {
    SIDE_DRAWERS.forEach(function (d) {
      var s = state();
      if (!s[d[0]] || typeof s[d[0]] !== 'object') s[d[0]] = { open: false, side: 'right' };
      var stored = storageGet(d[2]);
      if (stored === 'left' || stored === 'right') s[d[0]].side = stored;
      applySide(d[0], d[1]);
      on(byId(d[1]), 'click', function (e) {
        e.stopPropagation();
        var rec = state()[d[0]];
        rec.side = rec.side === 'left' ? 'right' : 'left';
        storageSet(d[2], rec.side);
        applySide(d[0], d[1]);
      });
    });
  }

  function step(label, work) {
    try {
      work();
    } catch (err) {
      console.warn('[ui] ' + label + ' wiring failed', err);
    }
  }

  function setup() {
    if (setupDone) return;
    setupDone = true;
    var ui = global.KSV_ui;
    step('recovery', setupRecovery);
    step('popovers', popoversAsDrawers);
    step('indicators', function () { moduleCall('KSV_indicatorsDrawer', 'setup', ui); });
    step('top bar', wireTopbarButtons);
    step('drawers', wireDrawerButtons);
    step('layout switch', wireLayoutSwitch);
    step('explore', function () { wireExploreAndTabbar(ui); });
    step('theme', wireThemePicker);
    step('palettes', function () { wirePalettePickers(ui); });
    step('heatmap drawers', function () { moduleCall('KSV_heatmapDrawers', 'setup', ui); });
    step('outside clicks', wireOutsideAndEscape);
    step('replay', function () { wireReplay(ui); });
    step('restore', restoreDrawers);
    step('popover clicks', wirePopoverClickRule);
    step('alerts', wireAlerts);
    step('sides', wireSideToggles);
  }

  global.KSV_ui = { setup: setup };
})(typeof window !== 'undefined' ? window : globalThis);
