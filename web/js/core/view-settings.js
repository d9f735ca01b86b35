// A theme applied to the whole terminal at once: the page tokens and the main charts, then every
// indicator chart and series, the grid colours, the time axes, the overlays that read the
// theme's colours and the heatmap palette when it follows the theme. The saved preferences
// decide which theme and store it; this is the one place that restyles.
(function (global) {
  'use strict';

  function createViewSettings(ctx) {
    var c = global.KSV_engineContext.create(ctx, '[view]');

    // options.persist: false applies without storing (a stored id the presets do not offer).
    function applyThemeChoice(themeId, options) {
      var id = c.call('applyTheme', themeId, options) || themeId;
      var select = c.element('themeSelect');
      if (select && select.value !== id) select.value = id;
      c.call('applyThemeToDerivatives');
      c.call('applyThemeToDerivativeSeries');
      c.call('applyGridVisibility');
      c.call('applyThemeToExtraCharts');
      c.call('applySharedTimeAxisVisibility');
      var range = c.call('getMainVisibleLogicalRange');
      if (range) c.call('syncFollowersToMainRange', range);
      c.call('scheduleDerivativesAlignToCandles');
      c.call('scheduleVolatilityRecompute');
      c.call('followHeatmapTheme', id);
      c.call('applyThemeToCells', id);
      c.call('scheduleRedraw');
      return id;
    }

    return { applyThemeChoice: applyThemeChoice };
  }

  global.KSV_viewSettings = { createViewSettings: createViewSettings };
})(typeof window !== 'undefined' ? window : globalThis);
