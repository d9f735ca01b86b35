// Chart options of the indicator panels per theme, the colour roles of their series, and the
// annualised volatility series of the volatility panel.
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  var DEFAULT_AXIS_MIN_WIDTH = 70;
  var SECONDS_PER_YEAR = 31536000;
  // Every selectable timeframe annualises with its own bar length (a 4h factor on 1m bars
  // would overstate the volatility about 15 times).
  var VOLATILITY_BAR_SECONDS = {
    '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '4h': 14400, '1d': 86400, '1w': 604800, '1M': 2592000,
  };

  // [role, base colour, opacity]
  var ROLES = [
    ['openInterest', 'up', 0.88], ['volatility', 'accent', 0.90], ['netLongs', 'up', 0.88],
    ['netShorts', 'down', 0.88], ['fundingNeutral', 'accent', 0.45], ['fundingPositive', 'up', 0.55],
    ['fundingNegative', 'down', 0.55], ['longShortRatio', 'text', 0.88], ['liquidationsShort', 'up', 0.62],
    ['liquidationsLong', 'down', 0.62], ['etfNeutral', 'accent', 0.55], ['etfPositive', 'up', 0.62],
    ['etfNegative', 'down', 0.62], ['fearGreed', 'text', 0.88], ['nupl', 'text', 0.85],
    ['dominance', 'up', 0.85], ['m2', 'premium', 0.85], ['dxy', 'down', 0.80], ['rsi', 'accent', 0.90],
    ['macd', 'accent', 0.90], ['macdSignal', 'premium', 0.90], ['macdHistogram', 'accent', 0.45],
  ];

  function presetOf(themePresets, themeState) {
    var presets = themePresets || {};
    var id = themeState && themeState.id;
    return (id && presets[id]) || presets.dark || {};
  }

  // The date label, or the time of day for a mark the library puts inside a day.
  function tickLabel(time, type, dateLabel) {
    var f = global.KSV_fmt;
    return f && typeof f.tickMarkLabel === 'function' ? f.tickMarkLabel(time, type, dateLabel) : dateLabel(time);
  }
  function makeDerivativeChartOptions(args) {
    var a = args || {};
    var preset = presetOf(a.themePresets, a.themeState);
    var chart = preset.chart || {};
    var border = chart.border || 'rgba(255,255,255,0.10)';
    var grid = chart.gridVolume || 'rgba(255,255,255,0.04)';
    var minWidth = Number.isFinite(a.axisMinWidth) ? a.axisMinWidth : DEFAULT_AXIS_MIN_WIDTH;
    var fmt = typeof a.formatTimeToDateLabel === 'function' ? a.formatTimeToDateLabel : null;
    var timeScale = { borderColor: border, timeVisible: false, secondsVisible: false };
    if (fmt) timeScale.tickMarkFormatter = function (time, type) { return tickLabel(time, type, fmt); };
    return {
      autoSize: true,
      layout: {
        background: { type: 'solid', color: 'transparent' },
        textColor: chart.textColorVolume || chart.textColorMain || 'rgba(255,255,255,0.70)',
        fontFamily: constants().CHART_FONT_FAMILY,
      },
      grid: { vertLines: { color: grid }, horzLines: { color: grid } },
      // A tick label cut by the panel's border reads as a sliver of another number: only whole ones.
      rightPriceScale: { borderColor: border, minimumWidth: minWidth, entireTextOnly: true },
      timeScale: timeScale,
      crosshair: {
        vertLine: { visible: false, labelVisible: false },
        horzLine: { visible: false, labelVisible: false },
      },
      handleScroll: { mouseWheel: true, pressedMouseMove: true },
      handleScale: { axisPressedMouseMove: true, mouseWheel: true, pinch: true },
    };
  }

  function getThemeDerivativeSeriesColors(args) {
    var a = args || {};
    var preset = presetOf(a.themePresets, a.themeState);
    var cssVar = typeof a.getCssVar === 'function' ? a.getCssVar : function () { return ''; };
    var parse = typeof a.parseColorToRgba === 'function' ? a.parseColorToRgba : null;
    var clamp01 = typeof a.clamp01 === 'function' ? a.clamp01 : function (v) { return Math.min(1, Math.max(0, v)); };
    var vars = preset.cssVars || {};
    var candles = preset.candles || {};
    var chart = preset.chart || {};
    var base = {
      accent: cssVar('--accent') || vars['--accent'] || '#62a9ff',
      up: candles.upColor || '#ffffff',
      down: candles.downColor || '#ff3b63',
      text: chart.textColorMain || 'rgba(255,255,255,0.82)',
      premium: cssVar('--premium') || '#e6c160',
    };
    var out = {};
    ROLES.forEach(function (role) {
      var c = parse ? parse(base[role[1]]) : null;
      if (!c) {
        out[role[0]] = base[role[1]];
        return;
      }
      out[role[0]] = 'rgba(' + Math.round(c.r) + ',' + Math.round(c.g) + ',' + Math.round(c.b) + ',' + clamp01(role[2]) + ')';
    });
    return out;
  }

  function computeVolatilitySeriesFromCandles(candles, options) {
    var o = options || {};
    var windowSize = Number.isFinite(o.windowSize) && o.windowSize > 0 ? Math.floor(o.windowSize) : 20;
    var tf = o.timeframe || constants().TIMEFRAME;
    var list = Array.isArray(candles) ? candles : [];
    if (list.length < 3) return [];
    var barSeconds = Object.prototype.hasOwnProperty.call(VOLATILITY_BAR_SECONDS, tf) ? VOLATILITY_BAR_SECONDS[tf] : 14400;
    var annualise = Math.sqrt(SECONDS_PER_YEAR / barSeconds) * 100;

    var returns = [];
    for (var i = 1; i < list.length; i++) {
      var prev = list[i - 1];
      var cur = list[i];
      if (!cur || !prev || !Number.isFinite(cur.time)) continue;
      var c = Number(cur.close);
      var p = Number(prev.close);
      if (!Number.isFinite(c) || !Number.isFinite(p) || p <= 0) continue;
      returns.push({ time: cur.time, value: Math.log(c / p) });
    }
    if (returns.length < windowSize) return [];

    var windows = [];
    for (var end = windowSize - 1; end < returns.length; end++) {
      var sum = 0;
      for (var j = end - windowSize + 1; j <= end; j++) sum += returns[j].value;
      var mean = sum / windowSize;
      var sq = 0;
      for (var k = end - windowSize + 1; k <= end; k++) sq += Math.pow(returns[k].value - mean, 2);
      var v = Math.sqrt(sq / windowSize) * annualise;
      if (Number.isFinite(v)) windows.push({ time: returns[end].time, value: v });
    }
    if (!windows.length) return [];

    var out = [];
    var w = 0;
    for (var n = 0; n < list.length; n++) {
      var candle = list[n];
      if (!candle || !Number.isFinite(candle.time)) continue;
      while (w + 1 < windows.length && windows[w + 1].time <= candle.time) w++;
      out.push({ time: candle.time, value: windows[w].time <= candle.time ? windows[w].value : windows[0].value });
    }
    return out;
  }

  global.KSV_charts = {
    makeDerivativeChartOptions: makeDerivativeChartOptions,
    getThemeDerivativeSeriesColors: getThemeDerivativeSeriesColors,
    computeVolatilitySeriesFromCandles: computeVolatilitySeriesFromCandles,
  };
})(typeof window !== 'undefined' ? window : globalThis);
