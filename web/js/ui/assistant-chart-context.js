// The assistant's chart context: the snapshot of the visible chart's candles and indicator
// values a question carries, and the captured image of the panel stack.
(function (global) {
  'use strict';

  var MIN_ANALYSIS_CANDLES = 32;
  var MAX_SNAPSHOT_CANDLES = 1500;
  var DERIVATIVE_POINTS = 48;
  var IMAGE_LIMIT = 2666688;
  var CAPTURE_MAX_W = 1600;
  var CAPTURE_MAX_H = 1200;
  var SHRINK_MIN_W = 400;
  var DERIVATIVE_LISTS = [
    ['openInterestRaw', 'openInterestRaw'], ['fundingRateRaw', 'fundingRateRaw'], ['longShortRaw', 'longShortRaw'],
    ['netLongs', 'netLongsAligned'], ['netShorts', 'netShortsAligned'],
  ];

  // h: the drawer's document and its readers of the page's state and chart.
  function createChartContext(h) {
    var doc = h.doc, actions = h.actions, analysis = h.analysis, getState = h.getState,
      timeframe = h.timeframe, chartSymbol = h.chartSymbol, exchangeSelect = h.exchangeSelect, fail = h.fail;

    // ---- chart snapshot --------------------------------------------------------------------------
    function intervalSeconds(tf) {
      var a = actions();
      var n = a && typeof a.intervalToSeconds === 'function' ? Number(a.intervalToSeconds(tf)) : NaN;
      return isFinite(n) && n > 0 ? n : NaN;
    }
    function visibleTimeRange() {
      var a = actions();
      var chart = a && a.mainChart;
      try {
        return chart && typeof chart.timeScale === 'function' ? chart.timeScale().getVisibleRange() : null;
      } catch (_) {
        return null;
      }
    }
    function derivativeWindow(list, from, until) {
      if (!Array.isArray(list)) return [];
      var out = [];
      for (var i = 0; i < list.length; i++) {
        var p = list[i];
        if (!p) continue;
        var t = Number(p.time);
        var v = p.value == null ? NaN : Number(p.value);
        if (!isFinite(v) || !isFinite(t) || t < from || t >= until) continue;
        out.push({ time: t, value: v });
      }
      return out.length > DERIVATIVE_POINTS ? out.slice(out.length - DERIVATIVE_POINTS) : out;
    }
    function buildSnapshot(widen) {
      var tf = timeframe();
      var interval = intervalSeconds(tf);
      if (!isFinite(interval)) throw fail('This timeframe is not supported for chart context.');
      var range = visibleTimeRange();
      var from = range ? Number(range.from) : NaN;
      var to = range ? Number(range.to) : NaN;
      if (!isFinite(from) || !isFinite(to)) throw fail('Visible chart range is unavailable.');
      var A = analysis();
      if (!A || typeof A.normalizeCandles !== 'function') throw fail('Visible chart range is unavailable.');
      var now = Date.now() / 1000;
      var market = getState().market || {};
      var closed = A.normalizeCandles(market.candles).filter(function (c) { return c.time + interval <= now; });
      var first = -1;
      var last = -1;
      for (var i = 0; i < closed.length; i++) {
        if (closed[i].time >= from && closed[i].time <= to) {
          if (first < 0) first = i;
          last = i;
        }
      }
      if (first < 0) throw fail('There are no loaded candles in the visible chart range. Pan to a range with candle data and try again.');
      var visible = last - first + 1;
      var start = first;
      var end = last + 1;
      var widened = false;
      if (widen && visible < MIN_ANALYSIS_CANDLES) {
        if (closed.length < MIN_ANALYSIS_CANDLES) {
          throw fail('At least 32 closed candles must be loaded for chart analysis. Only ' + closed.length + ' are available.');
        }
        start = Math.max(0, first - Math.floor((MIN_ANALYSIS_CANDLES - visible) / 2));
        start = Math.min(start, closed.length - MIN_ANALYSIS_CANDLES);
        end = Math.max(last + 1, start + MIN_ANALYSIS_CANDLES);
        start = Math.max(0, end - MIN_ANALYSIS_CANDLES);
        end = start + MIN_ANALYSIS_CANDLES;
        widened = true;
      }
      var candles = closed.slice(start, end);
      if (candles.length > MAX_SNAPSHOT_CANDLES) candles = candles.slice(candles.length - MAX_SNAPSHOT_CANDLES);
      var lo = candles[0].time;
      var until = candles[candles.length - 1].time + interval;
      var store = getState().derivatives || {};
      var derivatives = {};
      DERIVATIVE_LISTS.forEach(function (d) { derivatives[d[0]] = derivativeWindow(store[d[1]], lo, until); });
      var ex = exchangeSelect();
      return {
        capturedAt: new Date().toISOString(),
        symbol: chartSymbol(),
        timeframe: tf,
        exchange: (ex && ex.value) || '',
        scope: 'visible',
        candles: candles,
        derivatives: derivatives,
        visibleCandleCount: Math.min(visible, candles.length),
        autoExpanded: widened,
      };
    }

    // ---- capture of the panel stack --------------------------------------------------------------
    function panelStack() {
      var plot = doc.getElementById('mainPlot');
      var stack = plot && typeof plot.closest === 'function' ? plot.closest('.panels') : null;
      return stack || doc.querySelector('.panels');
    }
    function mainLabelText() {
      var ex = exchangeSelect();
      var opt = ex && ex.options ? ex.options[ex.selectedIndex] : null;
      return [chartSymbol(), timeframe(), opt ? opt.text : ''].filter(Boolean).join(' · ');
    }
    function paintStack() {
      var stack = panelStack();
      if (!stack) throw fail('Chart is not ready.');
      var light = doc.documentElement.classList.contains('theme-light');
      var made = global.KSV_chartImage.compose(stack, {
        clipToWindow: true,
        minSide: 1,
        scale: function (w, h) { return Math.min(1, CAPTURE_MAX_W / w, CAPTURE_MAX_H / h); },
        background: light ? '#fff' : '#080a0c',
        header: null,
        labels: { main: mainLabelText(), boxColor: light ? '#ffffffed' : '#080a0ced', textColor: light ? '#30363d' : '#bfc5cc' },
        failures: { area: 'Chart is not ready.', context: 'Could not capture this chart.', empty: 'No chart image is available.' },
      });
      return global.KSV_chartImage.toDataUrlWithin(made.canvas, IMAGE_LIMIT, SHRINK_MIN_W,
        'Capture is too large. Reduce the visible chart area and try again.');
    }

    return {
      intervalSeconds: intervalSeconds, buildSnapshot: buildSnapshot, paintStack: paintStack,
    };
  }

  global.KSV_assistantChartContext = {
    createChartContext: createChartContext,
  };
})(typeof window !== 'undefined' ? window : globalThis);
