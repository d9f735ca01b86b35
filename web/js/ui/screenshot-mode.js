// Capture target for an outside headless browser: after start-up it applies the requested theme
// and indicators through the same controls a user presses, lets the data settle, then raises
// window.__chartReady (or __chartReadyError). The page itself never reads the flags.
(function (global) {
  'use strict';

  var STARTUP_WAIT_MS = 15000;
  var LIQUIDATIONS_WAIT_MS = 12000;
  var SETTLE_WITH_INDICATORS_MS = 3000;
  var SETTLE_MS = 500;
  var REVEAL_WAIT_MS = 3000;
  var SWITCHES = { openInterest: 'toggleOpenInterest', fundingRate: 'toggleFunding', liquidations: 'toggleLiquidations' };

  function frame(f) { global.KSV_engineContext.frame(null, f); }
  function now() {
    var p = global.performance;
    return p && typeof p.now === 'function' ? p.now() : Date.now();
  }
  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }
  // Checks once per frame; true as soon as the condition holds, false after the limit.
  function waitFor(condition, limitMs) {
    var start = now();
    return new Promise(function (resolve) {
      (function check() {
        var ok = false;
        try { ok = !!condition(); } catch (_) { ok = false; }
        if (ok) return resolve(true);
        if (now() - start >= limitMs) return resolve(false);
        frame(check);
      })();
    });
  }
  function state() {
    var a = global.KSV_actions;
    var s = a && typeof a.getState === 'function' ? a.getState() : null;
    return s || {};
  }
  function byId(id) { return global.document ? global.document.getElementById(id) : null; }
  function fire(el, type) {
    el.dispatchEvent(new global.Event(type, { bubbles: true }));
  }
  function hasOption(select, value) {
    return Array.prototype.some.call(select.options || [], function (o) { return o.value === value; });
  }

  function applyTheme(theme, heatmapTheme) {
    if (!theme) return;
    var select = byId('themeSelect');
    if (select) {
      select.value = theme;
      fire(select, 'change');
    }
    var palette = heatmapTheme || theme;
    var heat = byId('heatmapThemeSelect');
    if (heat && !heat.disabled && hasOption(heat, palette)) {
      heat.value = palette;
      fire(heat, 'change');
    }
  }

  // The start-up overlay fades out after the load completes; a picture taken before the fade
  // ends shows the overlay instead of the chart.
  function workspaceShown() {
    var d = global.document;
    var overlay = d && d.getElementById('initialLoadingOverlay');
    var main = d && d.querySelector('.app > .main');
    if (overlay && global.getComputedStyle(overlay).visibility !== 'hidden') return false;
    return !main || global.getComputedStyle(main).opacity === '1';
  }

  function liquidationsReady() {
    var s = state();
    var d = s.derivatives || {};
    return !!(s.indicators && s.indicators.liquidations) &&
      !(s.loadingIndicators && s.loadingIndicators.liquidations) &&
      Array.isArray(d.liquidationsShortAligned) && d.liquidationsShortAligned.length > 0 &&
      Array.isArray(d.liquidationsLongAligned) && d.liquidationsLongAligned.length > 0;
  }

  function run(mode) {
    var indicators = Array.isArray(mode.indicators) ? mode.indicators : [];
    return waitFor(function () { return state().ui && state().ui.initialLoadComplete === true; }, STARTUP_WAIT_MS)
      .then(function () {
        applyTheme(mode.theme, mode.heatmapTheme);
        var flags = state().indicators || {};
        indicators.forEach(function (key) {
          if (!Object.prototype.hasOwnProperty.call(SWITCHES, key) || flags[key]) return;
          var btn = byId(SWITCHES[key]);
          if (btn) btn.click();
        });
        return sleep(indicators.length ? SETTLE_WITH_INDICATORS_MS : SETTLE_MS);
      })
      .then(function () {
        if (indicators.indexOf('liquidations') === -1) return true;
        return waitFor(liquidationsReady, LIQUIDATIONS_WAIT_MS);
      })
      .then(function (ok) {
        return ok ? waitFor(workspaceShown, REVEAL_WAIT_MS).then(function () { return true; }) : false;
      })
      .then(function (ok) {
        if (!ok) {
          global.__chartReadyError = 'liquidations-data-timeout';
          return;
        }
        frame(function () { global.__chartReady = true; });
      });
  }

  var mode = global.KSV_screenshotMode;
  if (mode && mode.enabled === true) {
    run(mode).catch(function (err) { console.warn('[screenshot] capture preparation failed', err); });
  }
})(typeof window !== 'undefined' ? window : globalThis);
