// The liquidation heatmap's published name. Its model lives in core/liquidation-heatmap-model.js,
// loaded just before; without it this global has no members, and every painter and profile that
// reads it shows no liquidation heatmap.
(function (global) {
  'use strict';

  var MEMBERS = [
    'getHeatmapRangeStepBase', 'buildLiquidationHeatmapData', 'foldClosedCandle', 'openColumnCursor',
    'persistentBinsOf', 'LEVERAGE_LEVELS', 'LEVERAGE_PROPORTION', 'LIQUIDATION_PROPORTION', 'VOLUME_WEIGHT',
    'PLUS_TUNING', 'DECAY_PER_CANDLE',
  ];
  var model = global.KSV_liquidationHeatmapModel;
  var heatmap = {};
  if (model) {
    MEMBERS.forEach(function (k) { heatmap[k] = model[k]; });
  } else if (global.KSV_engineContext) {
    global.KSV_engineContext.reportSkip('[KSV_heatmap] KSV_liquidationHeatmapModel');
  }
  global.KSV_heatmap = heatmap;
})(typeof window !== 'undefined' ? window : globalThis);
