// "Pick from the chart": the next click on the main chart answers a feature (an alert price, a
// replay start). The pick is held by the page's key dispatch, so Escape cancels it and the
// drawing tools never see that click; the chart's own click event hands the click over when no
// pointer handler took it first.
(function (global) {
  'use strict';

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }

  // {time, logical, price, x, y} of a chart click; time also in the empty margin on the right.
  function clickPoint(actions, param) {
    var a = actions || {};
    var p = param && param.point ? param.point : {};
    var x = isNum(p.x) ? p.x : null;
    var y = isNum(p.y) ? p.y : null;
    var time = param && isNum(param.time) ? param.time : null;
    if (time === null && x !== null && typeof a.coordinateToTimeSecWithWhitespace === 'function') {
      var t = a.coordinateToTimeSecWithWhitespace(a.mainChart, x);
      time = isNum(t) ? t : null;
    }
    var price = y !== null && typeof a.coordinateToMainPrice === 'function' ? a.coordinateToMainPrice(y) : null;
    return { time: time, logical: param && isNum(param.logical) ? param.logical : null, price: isNum(price) ? price : null, x: x, y: y };
  }

  // options: id, actions (the facade), keyDispatch (or null), onPick(point), onCancel().
  // Returns false when there is no way to take a click.
  function pickOnChart(options) {
    var o = options || {};
    var a = o.actions || {};
    var keys = o.keyDispatch && typeof o.keyDispatch.setPendingPick === 'function' ? o.keyDispatch : null;
    var chart = a.mainChart && typeof a.mainChart.subscribeClick === 'function' ? a.mainChart : null;
    var onPick = typeof o.onPick === 'function' ? o.onPick : function () {};
    var onCancel = typeof o.onCancel === 'function' ? o.onCancel : function () {};
    var bridge = null;
    function unbridge() {
      if (bridge && chart) {
        try { chart.unsubscribeClick(bridge); } catch (_) { /* already gone */ }
      }
      bridge = null;
    }
    if (keys) {
      keys.setPendingPick({
        id: o.id,
        onPick: function (point) { unbridge(); onPick(point || {}); },
        onCancel: function () { unbridge(); onCancel(); },
      });
      if (chart) {
        bridge = function (param) {
          if (keys.hasPendingPick()) keys.takeChartClick(clickPoint(a, param));
        };
        chart.subscribeClick(bridge);
      }
      return true;
    }
    if (!chart) return false;
    bridge = function (param) {
      unbridge();
      onPick(clickPoint(a, param));
    };
    chart.subscribeClick(bridge);
    return true;
  }

  global.KSV_chartPick = { pickOnChart: pickOnChart, clickPoint: clickPoint };
})(typeof window !== 'undefined' ? window : globalThis);
