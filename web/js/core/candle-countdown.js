/*
 * The label at the left edge of the price axis, just below the last price, that counts down to
 * the close of the current candle in that candle's colour.
 */
(function (root) {
  'use strict';

  function constants() { return root.KSV_constants || {}; }

  var OFFSET_Y_PX = 9;
  var OFFSET_X_PX = 0;
  // The deepest the strip below the label reaches: a little more than a tick label.
  var CUT_SCAN_PX = 28;
  var EMBED_STRIP_PX = 9;
  var FALLBACK_AXIS_WIDTH = 90;
  var DEFAULT_UP = '#ffffff';
  var DEFAULT_DOWN = '#ff3b63';
  var TIMEFRAME_SEC = {
    '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '4h': 14400,
    '1d': 86400, '1w': 604800, '1M': 2592000,
  };

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function timeframeSeconds(tf) {
    return Object.prototype.hasOwnProperty.call(TIMEFRAME_SEC, tf) ? TIMEFRAME_SEC[tf] : 3600;
  }

  // Seconds until the forming candle closes. Without a live candle the forming one is taken to
  // start right after the last stored candle; a close already behind `nowMs` (stale data, a
  // hidden tab, a silent stream) moves forward by whole periods.
  function remainingSeconds(anchorTimeSec, isLive, timeframe, nowMs) {
    var d = timeframeSeconds(timeframe || constants().TIMEFRAME);
    var openSec = isLive ? anchorTimeSec : anchorTimeSec + d;
    var periodMs = d * 1000;
    var closeMs = (openSec + d) * 1000;
    if (nowMs > closeMs) closeMs += Math.ceil((nowMs - closeMs) / periodMs) * periodMs;
    return Math.max(0, Math.floor((closeMs - nowMs) / 1000));
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  // Hours are not capped: a weekly candle can read 167:59:59.
  function formatCountdown(totalSec) {
    var h = Math.floor(totalSec / 3600);
    var m = Math.floor((totalSec % 3600) / 60);
    var s = totalSec % 60;
    return (h >= 1 ? pad2(h) + ':' : '') + pad2(m) + ':' + pad2(s);
  }

  function parseRgb(colour) {
    var text = typeof colour === 'string' ? colour.trim() : '';
    var hex = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(text);
    if (hex) {
      var h = hex[1];
      if (h.length === 3) h = h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
      return { r: parseInt(h.slice(0, 2), 16), g: parseInt(h.slice(2, 4), 16), b: parseInt(h.slice(4, 6), 16) };
    }
    var rgb = /^rgba?\(\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*(?:,\s*[\d.]+\s*)?\)$/i.exec(text);
    if (rgb) return { r: Math.min(255, +rgb[1]), g: Math.min(255, +rgb[2]), b: Math.min(255, +rgb[3]) };
    return null;
  }

  function readableTextColor(background) {
    var c = parseRgb(background);
    if (!c) return 'white';
    return 0.199 * c.r + 0.687 * c.g + 0.114 * c.b >= 160 ? 'black' : 'white';
  }

  // ctx (getters read on use): state, getTimeframe(), candleCountdown, chartMain, mainPlot,
  // candleSeries, getMainRightPriceScaleWidth(), now() (ms, Date.now when absent).
  function createCandleCountdown(ctx) {
    var c = ctx || {};

    var engine = root.KSV_engineContext.create(c, '[countdown]');
    var get = engine.read;
    var call = engine.invoke;
    function state() {
      return get('state') || call('getState') || null;
    }

    function anchorOf(s) {
      var live = s.live && s.live.currentCandle;
      if (live && isNum(live.time)) return { candle: live, live: true };
      var list = s.market && s.market.candles;
      var last = Array.isArray(list) && list.length ? list[list.length - 1] : null;
      return last ? { candle: last, live: false } : null;
    }

    function candleColors(s) {
      var theme = root.KSV_theme;
      var presets = theme && theme.THEME_PRESETS;
      var id = s.theme && s.theme.id;
      var preset = presets && (Object.prototype.hasOwnProperty.call(presets, id) ? presets[id] : presets.dark);
      var candles = (preset && preset.candles) || {};
      return { up: candles.upColor || DEFAULT_UP, down: candles.downColor || DEFAULT_DOWN };
    }

    function hide(el) {
      el.classList.remove('visible');
      return null;
    }

    var cutKey = '';
    // The anchor when the label is shown, else null.
    function place(el) {
      var s = state();
      var anchor = s ? anchorOf(s) : null;
      if (!anchor || (s.layout && s.layout.candleCountdownVisible === false)) return hide(el);
      var series = get('candleSeries');
      var y = series ? series.priceToCoordinate(anchor.candle.close) : null;
      if (!isNum(y)) return hide(el);
      var chartMain = get('chartMain');
      var plot = get('mainPlot');
      if (!chartMain || !plot) return hide(el);
      var chartRect = chartMain.getBoundingClientRect();
      var plotRect = plot.getBoundingClientRect();
      var w = Number(call('getMainRightPriceScaleWidth'));
      var axisW = w > 0 ? w : FALLBACK_AXIS_WIDTH;
      el.style.top = (y + (chartRect.top - plotRect.top) + OFFSET_Y_PX) + 'px';
      el.style.left = (chartRect.width - axisW + (chartRect.left - plotRect.left) + OFFSET_X_PX) + 'px';
      // As wide as the axis, and a strip below it as deep as the tick label it meets, so that
      // label is hidden whole rather than cut.
      el.style.minWidth = axisW + 'px';
      var colors = candleColors(s);
      var bg = anchor.candle.close >= anchor.candle.open ? colors.up : colors.down;
      el.style.background = bg;
      el.style.color = readableTextColor(bg);
      el.classList.add('visible');
      // The ticks move only with the price scale, and with them the label's y.
      var key = Math.round(y * 2) + '|' + chartRect.height + '|' + axisW;
      if (key !== cutKey) {
        cutKey = key;
        el.style.setProperty('--countdown-cut', tickCutBelow(el, chartMain, isEmbed(el) ? EMBED_STRIP_PX : 0) + 'px');
      }
      return anchor;
    }

    function isEmbed(el) {
      var d = el.ownerDocument;
      return !!(d && d.documentElement && d.documentElement.classList.contains('is-embed'));
    }

    // The depth of the strip below the label, at least minPx: it ends on a row of the price
    // axis that nothing is painted on, so a tick label the label or the strip meets is hidden
    // whole. The library offers no tick list, so its axis canvas is read, a few rows only.
    function tickCutBelow(el, chartMain, minPx) {
      try {
        var table = chartMain.querySelector('table');
        var row = table && table.rows[0];
        var cell = row && row.cells[row.cells.length - 1];
        var cv = cell && cell.querySelector('canvas');
        if (!cv || !cv.width || !cv.height) return minPx;
        var cr = cv.getBoundingClientRect();
        if (!(cr.width > 0)) return minPx;
        var k = cv.width / cr.width;
        var start = Math.round((el.getBoundingClientRect().bottom - cr.top) * k);
        var depth = Math.ceil(CUT_SCAN_PX * k);
        if (start < 0 || start >= cv.height) return minPx;
        depth = Math.min(depth, cv.height - start);
        var data = cv.getContext('2d').getImageData(0, start, cv.width, depth).data;
        var rows = Math.round(minPx * k);
        for (var y = rows; y < depth; y++) {
          var painted = false;
          for (var i = y * cv.width * 4 + 3, end = (y + 1) * cv.width * 4; i < end; i += 4) {
            if (data[i] > 40) { painted = true; break; }
          }
          if (!painted) break;
          rows = y + 1;
        }
        return rows > Math.round(minPx * k) ? Math.ceil(rows / k) + 1 : minPx;
      } catch (_) {
        return minPx;
      }
    }

    function positionAnchor() {
      var el = get('candleCountdown');
      if (!el) return null;
      try {
        return place(el);
      } catch (_) {
        return hide(el);
      }
    }

    function positionCandleCountdown() {
      positionAnchor();
    }

    function updateCandleCountdown() {
      // Once a second the axis is read again, in case its ticks were painted after the last look.
      cutKey = '';
      var anchor = positionAnchor();
      if (!anchor) return;
      var el = get('candleCountdown');
      var nowFn = get('now');
      var now = typeof nowFn === 'function' ? nowFn() : Date.now();
      var tf = call('getTimeframe') || constants().TIMEFRAME;
      el.textContent = formatCountdown(remainingSeconds(anchor.candle.time, anchor.live, tf, now));
    }

    var instance = {
      positionCandleCountdown: positionCandleCountdown,
      updateCandleCountdown: updateCandleCountdown,
    };
    // The countdown switch's handler reaches the page's instance here.
    root.KSV_candleCountdown.positionCandleCountdown = positionCandleCountdown;
    root.KSV_candleCountdown.updateCandleCountdown = updateCandleCountdown;
    return instance;
  }

  root.KSV_candleCountdown = {
    createCandleCountdown: createCandleCountdown,
    timeframeSeconds: timeframeSeconds,
    remainingSeconds: remainingSeconds,
    formatCountdown: formatCountdown,
    readableTextColor: readableTextColor,
  };
})(typeof window !== 'undefined' ? window : globalThis);
