// View preferences that live outside the workspace record, each under its own key: the theme,
// the price-scale mode and the confluence settings. Read once at start, before the first paint,
// into the state; the grid, countdown and price-line switches belong to the workspace record and
// are shown and toggled here. Stored values are outside input: a value the controls do not offer
// keeps the default and is not written back until the user picks something.
(function (global) {
  'use strict';

  var hasOwn = function (o, k) { return Object.prototype.hasOwnProperty.call(o, k); };
  function isRecord(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }
  function constants() { return global.KSV_constants || {}; }

  // The switches' flip rule: only a flag that is exactly false turns on.
  function flipFlag(value) {
    return value === false;
  }

  // Each field of a stored confluence record replaces the default only with the right kind.
  function mergeConfluenceConfig(current, stored) {
    var out = isRecord(current) ? current : {};
    if (!isRecord(stored)) return out;
    if (Array.isArray(stored.enabledKeys)) {
      out.enabledKeys = stored.enabledKeys.filter(function (k) { return typeof k === 'string'; });
    }
    if (isRecord(stored.weights)) out.weights = stored.weights;
    if (stored.mode === 'custom' || stored.mode === 'platform') out.mode = stored.mode;
    if (typeof stored.cycleAware === 'boolean') out.cycleAware = stored.cycleAware;
    if (isRecord(stored.customRules)) out.customRules = stored.customRules;
    return out;
  }

  // ctx (read on use): getState(), storage, byId(id), themePresets, applyTheme(id, {persist}),
  // confluenceLoaded (true when the confluence drawer has read its stored record),
  // applyPriceScaleMode(mode), applyPriceScaleModeUi(), applyGridVisibility(),
  // updateCandleCountdown(), candleSeries, applyConfluenceConfigUi(), schedulePersistLayout(),
  // redrawPriceKeyed() (the overlays, profile and heatmap keyed to the main price scale).
  function createViewPreferences(ctx) {
    var c = ctx || {};
    var bound = [];

    function state() {
      var s = typeof c.getState === 'function' ? c.getState() : c.state;
      return s && typeof s === 'object' ? s : {};
    }
    var call = global.KSV_engineContext.create(c, '[preferences]').call;
    function byId(id) {
      if (typeof c.byId === 'function') return c.byId(id);
      return global.document ? global.document.getElementById(id) : null;
    }
    function storage() { return c.storage || global.KSV_storagePolicy || null; }
    function read(key) {
      var st = storage();
      try {
        return st && typeof st.safeStorageGet === 'function' ? st.safeStorageGet(key) : null;
      } catch (_) {
        return null;
      }
    }
    function write(key, value) {
      var st = storage();
      try {
        if (st && typeof st.safeStorageSet === 'function') st.safeStorageSet(key, value);
      } catch (_) { /* ignored: the preference lasts for this page */ }
    }
    function key(name, fallback) {
      var k = constants()[name];
      return typeof k === 'string' && k ? k : fallback;
    }
    function presets() {
      if (c.themePresets) return c.themePresets;
      return global.KSV_theme && global.KSV_theme.THEME_PRESETS ? global.KSV_theme.THEME_PRESETS : null;
    }
    function knownTheme(id) {
      var p = presets();
      return typeof id === 'string' && !!id && !!p && hasOwn(p, id);
    }
    function setSwitch(el, on) {
      if (!el) return;
      el.classList.toggle('active', !!on);
      el.setAttribute('aria-checked', on ? 'true' : 'false');
    }

    var storedThemeUsable = true;

    // Into the state only; nothing is drawn yet.
    function readPreferences() {
      var s = state();
      var theme = read(key('THEME_STORAGE_KEY', 'ksv_terminal_theme'));
      storedThemeUsable = theme === null || theme === '' || knownTheme(theme);
      if (theme && knownTheme(theme) && s.theme) s.theme.id = theme;
      var mode = read(key('PRICE_SCALE_MODE_STORAGE_KEY', 'ksv_terminal_price_scale_mode'));
      if ((mode === 'log' || mode === 'linear') && s.layout) s.layout.priceScaleMode = mode;
      // The confluence drawer, when present, has already read and cleaned its own record.
      if (c.confluenceLoaded) return;
      var raw = read(key('CONFLUENCE_CONFIG_STORAGE_KEY', 'ksv_terminal_confluence_config_v1'));
      if (typeof raw === 'string' && raw) {
        var parsed = null;
        try {
          parsed = JSON.parse(raw);
        } catch (_) {
          parsed = null;
        }
        if (isRecord(parsed)) s.confluenceConfig = mergeConfluenceConfig(s.confluenceConfig, parsed);
      }
    }

    function showTheme() {
      var select = byId('themeSelect');
      var id = state().theme && state().theme.id;
      if (select && id) select.value = id;
    }

    function applyViewSwitches() {
      var s = state();
      var layout = s.layout || {};
      call('applyGridVisibility');
      setSwitch(byId('toggleGridLines'), layout.gridVisible !== false);
      call('updateCandleCountdown');
      setSwitch(byId('toggleCandleCountdown'), layout.candleCountdownVisible !== false);
      var series = c.candleSeries;
      if (series && typeof series.applyOptions === 'function') {
        try {
          series.applyOptions({ priceLineVisible: layout.priceLineVisible !== false });
        } catch (_) { /* the series is being rebuilt; the next pass applies it */ }
      }
      setSwitch(byId('togglePriceLine'), layout.priceLineVisible !== false);
    }

    // Start: theme, price scale, confluence rows, then the three view switches.
    function applyAtStart() {
      var s = state();
      // A stored theme the presets do not offer stays stored until the user picks one.
      call('applyTheme', s.theme && s.theme.id, { persist: storedThemeUsable });
      showTheme();
      call('applyPriceScaleMode', s.layout && s.layout.priceScaleMode);
      call('applyPriceScaleModeUi');
      call('applyConfluenceConfigUi');
      applyViewSwitches();
    }

    function persistConfluenceConfig() {
      var text;
      try {
        text = JSON.stringify(state().confluenceConfig);
      } catch (_) {
        return;
      }
      if (typeof text === 'string') write(key('CONFLUENCE_CONFIG_STORAGE_KEY', 'ksv_terminal_confluence_config_v1'), text);
    }

    function togglePriceScaleMode() {
      var s = state();
      var next = s.layout && s.layout.priceScaleMode === 'log' ? 'linear' : 'log';
      var applied = call('applyPriceScaleMode', next) || next;
      call('applyPriceScaleModeUi');
      write(key('PRICE_SCALE_MODE_STORAGE_KEY', 'ksv_terminal_price_scale_mode'), applied);
      call('redrawPriceKeyed');
      return applied;
    }

    var SWITCH_FLAGS = {
      toggleGridLines: 'gridVisible',
      toggleCandleCountdown: 'candleCountdownVisible',
      togglePriceLine: 'priceLineVisible',
    };

    function toggleViewSwitch(flag) {
      var s = state();
      if (!s.layout) return undefined;
      s.layout[flag] = flipFlag(s.layout[flag]);
      applyViewSwitches();
      call('schedulePersistLayout');
      return s.layout[flag];
    }

    function bindOnce(el, handler) {
      if (!el || bound.indexOf(el) !== -1) return;
      bound.push(el);
      el.addEventListener('click', function (e) {
        if (e && typeof e.stopPropagation === 'function') e.stopPropagation();
        handler();
      });
    }

    // The choice is stored by applying it; the restyle of the panels hangs off the same event.
    function bindThemeSelect() {
      var select = byId('themeSelect');
      if (!select || bound.indexOf(select) !== -1) return;
      bound.push(select);
      select.addEventListener('change', function () {
        if (!knownTheme(select.value)) return;
        call('applyTheme', select.value, { persist: true });
      });
    }

    function bindSwitches() {
      bindThemeSelect();
      bindOnce(byId('togglePriceScaleMode'), togglePriceScaleMode);
      Object.keys(SWITCH_FLAGS).forEach(function (id) {
        bindOnce(byId(id), function () { toggleViewSwitch(SWITCH_FLAGS[id]); });
      });
    }

    return {
      readPreferences: readPreferences,
      applyAtStart: applyAtStart,
      applyViewSwitches: applyViewSwitches,
      persistConfluenceConfig: persistConfluenceConfig,
      togglePriceScaleMode: togglePriceScaleMode,
      toggleViewSwitch: toggleViewSwitch,
      bindSwitches: bindSwitches,
    };
  }

  global.KSV_viewPreferences = {
    createViewPreferences: createViewPreferences,
    mergeConfluenceConfig: mergeConfluenceConfig,
    flipFlag: flipFlag,
  };
})(typeof window !== 'undefined' ? window : globalThis);
