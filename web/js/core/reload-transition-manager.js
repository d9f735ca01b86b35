// The reload transition around a visible network load: panels show their loading dots until the
// loaders and recomputes bring their data back. What they showed stays drawn until then, so a
// timeframe or symbol change never leaves a blank chart, axis or panel between two pictures.
(function (global) {
  'use strict';

  // Panel key and the indicator switch that shows it, in the order the dots appear.
  var SWITCHED_PANELS = [
    ['oi', 'openInterest'], ['netLongs', 'netLongs'], ['netShorts', 'netShorts'], ['funding', 'fundingRate'],
    ['longShort', 'longShortRatio'], ['volatility', 'volatility'], ['liquidations', 'liquidations'],
    ['etf', 'etfNetInflow'], ['fearGreed', 'fearGreed'], ['trends', 'trends'], ['mvrv', 'mvrv'],
    ['nupl', 'nupl'], ['dominance', 'dominance'], ['m2', 'm2'], ['dxy', 'dxy'], ['rsi', 'rsi'],
    ['macd', 'macd'], ['mayerMultiple', 'mayerMultiple'], ['confluence', 'confluence'],
  ];

  function getActivePanelKeys(state) {
    var keys = ['main', 'volume'];
    var on = (state && state.indicators) || {};
    SWITCHED_PANELS.forEach(function (p) { if (on[p[1]]) keys.push(p[0]); });
    return keys;
  }

  function isActive(state) {
    return !!(state && state.transition && state.transition.active);
  }

  function begin(args) {
    var a = args || {};
    var state = a.state;
    if (!state || typeof a.setLoadingIndicator !== 'function') return;
    state.transition = { active: true, reason: 'reload', startedAt: Date.now(), endedAt: state.transition ? state.transition.endedAt : undefined };
    state.lastCrosshair = null;
    getActivePanelKeys(state).forEach(function (key) { a.setLoadingIndicator(key, true); });
  }

  function end(args) {
    var a = args || {};
    var state = a.state;
    if (!state) return;
    var t = state.transition || {};
    state.transition = { active: false, reason: null, startedAt: t.startedAt, endedAt: Date.now() };
    if (typeof a.setLoadingIndicator === 'function') a.setLoadingIndicator('main', false);
  }

  global.KSV_reloadTransitionManager = {
    begin: begin,
    end: end,
    isActive: isActive,
    getActivePanelKeys: getActivePanelKeys,
  };
})(typeof window !== 'undefined' ? window : globalThis);
