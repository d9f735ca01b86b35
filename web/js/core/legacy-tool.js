// The controller's older two-click tool (trend and ruler on the main overlay canvas, kept in
// `state.drawings` and `state.inProgress`, painted by the overlay renderer) and the rule that
// decides whether that canvas takes the pointer at all. With the pan tool, the default, every
// pointer event goes through to the chart, where the drawing manager handles it.
(function (global) {
  'use strict';

  var TOOL = { PAN: 'pan', TREND: 'trend', RULER: 'ruler' };

  function isNum(v) { return typeof v === 'number' && isFinite(v); }

  // ctx (read when needed, each optional): state, TOOL, overlay (the main overlay canvas),
  // mainChart, candleSeries, sidebarTool() (the drawing sidebar's current tool), scheduleRedraw().
  function createLegacyTool(ctx) {
    var c = global.KSV_engineContext.create(ctx, '[legacy-tool]');
    var bound = false;

    function tools() { return c.read('TOOL') || TOOL; }
    function state() { return c.read('state'); }
    function isDrawingTool(t) { var T = tools(); return t === T.TREND || t === T.RULER; }
    function sidebarTool() { return c.call('sidebarTool') || 'cursor'; }

    // The canvas takes the pointer only for the two-click tool, and never while a sidebar tool
    // is armed: the drawing manager listens on the chart below it.
    function updateOverlayPointerEvents() {
      var overlay = c.read('overlay');
      var s = state();
      if (!overlay || !overlay.style || !s) return;
      var takes = isDrawingTool(s.tool) && sidebarTool() === 'cursor';
      overlay.style.pointerEvents = takes ? 'auto' : 'none';
    }

    function setActiveTool(tool) {
      var s = state();
      if (!s) return;
      var T = tools();
      s.tool = isDrawingTool(tool) ? tool : T.PAN;
      s.inProgress = null;
      updateOverlayPointerEvents();
      c.call('scheduleRedraw');
    }

    function pointAt(e) {
      var overlay = c.read('overlay');
      var chart = c.read('mainChart');
      var series = c.read('candleSeries');
      if (!overlay || !chart || !series) return null;
      var box = overlay.getBoundingClientRect();
      var x = e.clientX - box.left;
      var y = e.clientY - box.top;
      var time = null;
      var price = null;
      try { time = chart.timeScale().coordinateToTime(x); } catch (_) { time = null; }
      try { price = series.coordinateToPrice(y); } catch (_) { price = null; }
      return isNum(time) && isNum(price) ? { time: time, price: price } : null;
    }

    // First press: the start point; second press: the finished drawing.
    function onPress(e) {
      var s = state();
      if (!s || (e.button !== undefined && e.button !== 0) || !isDrawingTool(s.tool)) return;
      e.preventDefault();
      var p = pointAt(e);
      if (!p) return;
      if (!s.inProgress || s.inProgress.type !== s.tool) {
        s.inProgress = { type: s.tool, a: p };
      } else {
        if (!Array.isArray(s.drawings)) s.drawings = [];
        s.drawings.push({ type: s.inProgress.type, a: s.inProgress.a, b: p });
        s.inProgress = null;
      }
      c.call('scheduleRedraw');
    }

    function bind() {
      var overlay = c.read('overlay');
      if (bound || !overlay || typeof overlay.addEventListener !== 'function') return;
      bound = true;
      overlay.addEventListener('mousedown', onPress);
    }

    return { setActiveTool: setActiveTool, updateOverlayPointerEvents: updateOverlayPointerEvents, bind: bind };
  }

  global.KSV_legacyTool = { TOOL: TOOL, createLegacyTool: createLegacyTool };
})(typeof window !== 'undefined' ? window : globalThis);
