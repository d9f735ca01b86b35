// The view settings of the Config drawer: the theme, the grid lines, the price-scale mode, the
// last-price line and the candle countdown. Each setting is applied to every chart at once and
// shown on its switch; the switches and the theme picker are bound here too, so the whole
// feature lives in one file. Storing the theme and the price-scale mode belongs to the saved
// preferences; the grid, countdown and price-line flags travel with the workspace layout.
(function (global) {
  'use strict';

  function createViewSettings(ctx) {
    var c = global.KSV_engineContext.create(ctx, '[view]');

    function layout() {
      var s = c.getState();
      return s && s.layout ? s.layout : null;
    }
    function showSwitch(id, on) {
      var el = c.element(id);
      if (!el) return;
      el.classList.toggle('active', !!on);
      el.setAttribute('aria-checked', on ? 'true' : 'false');
    }
    // A flag that is false becomes true; anything else becomes false.
    function flip(name) {
      var l = layout();
      if (!l) return false;
      l[name] = l[name] === false;
      return l[name];
    }

    // Every chart, series, overlay and tag in the new theme, then the followers on the main
    // range again (the time axes were re-optioned) and the palette when it follows the theme.
    function applyThemeChoice(themeId) {
      var id = c.call('applyTheme', themeId) || themeId;
      var select = c.element('themeSelect');
      if (select && select.value !== id) select.value = id;
      c.call('applyThemeToDerivatives');
      c.call('applyThemeToDerivativeSeries');
      c.call('applyGridVisibility');
      c.call('applySharedTimeAxisVisibility');
      var range = c.call('getMainVisibleLogicalRange');
      if (range) c.call('syncFollowersToMainRange', range);
      c.call('scheduleDerivativesAlignToCandles');
      c.call('scheduleVolatilityRecompute');
      c.call('followHeatmapTheme', id);
      c.call('scheduleRedraw');
      return id;
    }

    function applyPriceLine() {
      var l = layout();
      var series = c.read('candleSeries');
      var on = !l || l.priceLineVisible !== false;
      if (series && typeof series.applyOptions === 'function') {
        try {
          series.applyOptions({ priceLineVisible: on });
        } catch (_) { /* chart errors never stop the page */ }
      }
      showSwitch('togglePriceLine', on);
    }
    function applyCountdown() {
      var l = layout();
      showSwitch('toggleCandleCountdown', !l || l.candleCountdownVisible !== false);
      c.call('updateCandleCountdown');
    }
    function applyGrid() {
      var l = layout();
      c.call('applyGridVisibility');
      showSwitch('toggleGridLines', !l || l.gridVisible !== false);
    }
    // The switches show what the state holds (at start and after a restored workspace).
    function applyViewSwitchesUi() {
      applyGrid();
      applyCountdown();
      applyPriceLine();
      c.call('applyPriceScaleModeUi');
    }

    function toggleGridLines() {
      flip('gridVisible');
      applyGrid();
      c.call('schedulePersistLayout');
    }
    function toggleCandleCountdown() {
      flip('candleCountdownVisible');
      applyCountdown();
      c.call('schedulePersistLayout');
    }
    function togglePriceLine() {
      flip('priceLineVisible');
      applyPriceLine();
      c.call('schedulePersistLayout');
    }
    // Everything keyed to the main price coordinates moves with the scale.
    function togglePriceScaleMode() {
      var l = layout();
      var next = l && l.priceScaleMode === 'log' ? 'linear' : 'log';
      c.call('applyPriceScaleMode', next);
      c.call('applyPriceScaleModeUi');
      c.call('scheduleOverlayRedraw');
      c.call('scheduleVolumeOverlayRedraw');
      c.call('scheduleDerivativeOverlaysRedraw');
      c.call('scheduleVpvrRedraw');
      c.call('scheduleHeatmapRedraw', { immediate: true });
      return next;
    }

    var bound = false;
    function bindControls() {
      if (bound) return;
      bound = true;
      var click = function (id, work) {
        var el = c.element(id);
        if (el) el.addEventListener('click', function (e) { e.stopPropagation(); work(); });
      };
      click('toggleGridLines', toggleGridLines);
      click('toggleCandleCountdown', toggleCandleCountdown);
      click('togglePriceLine', togglePriceLine);
      click('togglePriceScaleMode', togglePriceScaleMode);
      ['toggleHeatmapThemeSync', 'toggleChartHeatmapThemeSync'].forEach(function (id) {
        click(id, function () {
          var s = c.getState();
          c.call('setHeatmapThemeSync', !(s && s.heatmap && s.heatmap.themeSync));
        });
      });
      var palette = c.element('heatmapThemeSelect');
      if (palette) palette.addEventListener('change', function () { c.call('pickHeatmapPalette', palette.value); });
      var select = c.element('themeSelect');
      if (select) {
        select.addEventListener('change', function () {
          var s = c.getState();
          if (s && s.theme && s.theme.id === select.value) return;
          applyThemeChoice(select.value);
        });
      }
      applyViewSwitchesUi();
    }

    return {
      applyThemeChoice: applyThemeChoice,
      toggleGridLines: toggleGridLines,
      toggleCandleCountdown: toggleCandleCountdown,
      togglePriceLine: togglePriceLine,
      togglePriceScaleMode: togglePriceScaleMode,
      applyViewSwitchesUi: applyViewSwitchesUi,
      bindControls: bindControls,
    };
  }

  global.KSV_viewSettings = { createViewSettings: createViewSettings };
})(typeof window !== 'undefined' ? window : globalThis);
