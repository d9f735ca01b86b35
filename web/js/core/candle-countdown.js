/*
 * The label at the left edge of the price axis, just below the last price, that counts down to
 * the close of the current candle in that candle's colour.
 */
(function (root) {
  'use strict';

  function constants() { return root.KSV_constants || {}; }

  var OFFSET_Y_PX = 9;
  var OFFSET_X_PX = 0;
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

  // A monthly candle opens on the 1st and closes on the next 1st, 00:00 UTC: counting a fixed
  // 30 days read a day short in every 31-day month.
  function addMonthsMs(ms, n) {
    var t = new Date(ms);
    return Date.UTC(t.getUTCFullYear(), t.getUTCMonth() + n, t.getUTCDate(), t.getUTCHours(), t.getUTCMinutes(), t.getUTCSeconds());
  }

  function remainingMonthSeconds(anchorTimeSec, isLive, nowMs) {
    var openMs = isLive ? anchorTimeSec * 1000 : addMonthsMs(anchorTimeSec * 1000, 1);
    var closeMs = addMonthsMs(openMs, 1);
    for (var guard = 0; nowMs > closeMs && guard < 1200; guard += 1) closeMs = addMonthsMs(closeMs, 1);
    return Math.max(0, Math.floor((closeMs - nowMs) / 1000));
  }

  // Seconds until the forming candle closes. Without a live candle the forming one is taken to
  // start right after the last stored candle; a close already behind `nowMs` (stale data, a
  // hidden tab, a silent stream) moves forward by whole periods.
  function remainingSeconds(anchorTimeSec, isLive, timeframe, nowMs) {
    if ((timeframe || constants().TIMEFRAME) === '1M') return remainingMonthSeconds(anchorTimeSec, isLive, nowMs);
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

  // The price axis's own tick labels near the countdown are erased whole: the label lies over the
  // axis canvas, and a tick label it half covers would read as a cut number. Labels are found as
  // runs of painted rows of the axis canvas once the library has drawn its ticks, before the
  // last-value and price-line labels, which keep their place.
  var ERASE_MARGIN_PX = 2;
  // How far above and below the countdown a tick label can start and still reach it.
  var SCAN_REACH_PX = 32;
  var TEXT_ALPHA = 40;

  // Runs of painted rows, from bitmap row `firstRow` on, in media px: [{top, bottom}].
  function labelRuns(painted, firstRow, ratio) {
    var runs = [];
    var start = -1;
    for (var i = 0; i <= painted.length; i++) {
      if (i < painted.length && painted[i]) {
        if (start < 0) start = i;
      } else if (start >= 0) {
        runs.push({ top: (firstRow + start) / ratio, bottom: (firstRow + i) / ratio });
        start = -1;
      }
    }
    return runs;
  }

  // The runs that come within the margin of the countdown's block {top, bottom} (media px).
  function labelsToErase(runs, block, margin) {
    var m = isNum(margin) ? margin : ERASE_MARGIN_PX;
    if (!block) return [];
    return runs.filter(function (r) { return r.bottom >= block.top - m && r.top <= block.bottom + m; });
  }

  function axisTagHeight(chart) {
    var size = null;
    try {
      size = chart.options().layout.fontSize;
    } catch (_) { /* the library's default below */ }
    // The library's axis tag: its font size and 2.5 px above and below per 12 px of it.
    return (isNum(size) ? size : 12) * (1 + 5 / 12);
  }

  // chart: the main chart (its background fills the erased rows); blockOf(): the countdown's
  // vertical extent {top, bottom} and its price's y in the chart's media px, or null while it is
  // not shown.
  function createTickEraser(chart, blockOf) {
    var host = null;
    function backgroundColor() {
      var bg = null;
      try {
        bg = chart.options().layout.background;
      } catch (_) { /* transparent below */ }
      if (!bg) return 'transparent';
      return bg.type === 'gradient' ? bg.bottomColor || 'transparent' : bg.color || 'transparent';
    }
    function erase(scope) {
      var block = blockOf();
      if (!block) return;
      var ctx = scope.context;
      var w = scope.bitmapSize.width;
      var h = scope.bitmapSize.height;
      var vr = scope.verticalPixelRatio || 1;
      // The axis border is the leftmost bitmap column(s); it stays.
      var left = Math.max(1, Math.floor(scope.horizontalPixelRatio || 1)) + 1;
      var from = Math.max(0, Math.floor((block.top - SCAN_REACH_PX) * vr));
      var to = Math.min(h, Math.ceil((block.bottom + SCAN_REACH_PX) * vr));
      if (to <= from || w <= left) return;
      var data = ctx.getImageData(0, from, w, to - from).data;
      var painted = [];
      for (var y = 0; y < to - from; y++) {
        var row = false;
        for (var x = left; x < w && !row; x++) row = data[(y * w + x) * 4 + 3] > TEXT_ALPHA;
        painted.push(row);
      }
      var hits = labelsToErase(labelRuns(painted, from, vr), block);
      if (!hits.length) return;
      // Cleared, then filled: the library's own background is drawn the same way (a 'copy' fill
      // would clear the rest of the canvas too).
      ctx.save();
      ctx.fillStyle = backgroundColor();
      hits.forEach(function (r) {
        var y0 = Math.max(0, Math.floor(r.top * vr) - 1);
        var y1 = Math.min(h, Math.ceil(r.bottom * vr) + 1);
        ctx.clearRect(left, y0, w - left, y1 - y0);
        ctx.fillRect(left, y0, w - left, y1 - y0);
      });
      ctx.restore();
    }
    var renderer = {
      draw: function (target) {
        try {
          target.useBitmapCoordinateSpace(erase);
        } catch (_) { /* the labels stay as drawn */ }
      },
    };
    var view = {
      zOrder: function () { return 'normal'; },
      renderer: function () { return renderer; },
    };
    // The library lays out the last-value and price-line tags (an alert's among them) as a stack
    // from the last price's tag, each that meets its neighbour pushed one tag height further.
    // Empty tags of its own in the countdown's rows make the stack go round the label, where an
    // alert's tag just below the price was drawn under it.
    function tagHeight() { return axisTagHeight(chart); }
    // rows: the keeper's place in tag heights from the price, negative above it.
    function keeper(rows) {
      return {
        coordinate: function () {
          var block = blockOf();
          return block ? block.price + rows * 1e-3 : -1e6;
        },
        // The library rereads a primitive's tag before it lays the stack out, and a tag without
        // a place of its own counts as placed at the top of the axis: the tag stacked next to it
        // was pushed off the axis. Panned into the past the stack no longer starts at the price
        // (its first tag, the newest part's, has no bar in view), so the keepers hold their rows.
        fixedCoordinate: function () {
          var block = blockOf();
          return block ? block.price + rows * tagHeight() : -1e6;
        },
        text: function () { return ''; },
        textColor: function () { return 'transparent'; },
        backColor: function () { return 'transparent'; },
        visible: function () { return !!blockOf(); },
        tickVisible: function () { return false; },
      };
    }
    var keepers = { up: 0, down: 0, views: [] };
    // One empty tag per tag height the label's rows reach beyond the price's own tag; a couple
    // of pixels of a tag's box under the label leave its text clear.
    function keepersFor(block) {
      var tag = tagHeight();
      var up = block ? Math.max(0, Math.ceil((block.price - tag / 2 - block.top - 2) / tag)) : 0;
      var down = block ? Math.max(0, Math.ceil((block.bottom - block.price - tag / 2 - 2) / tag)) : 0;
      if (up !== keepers.up || down !== keepers.down) {
        var views = [];
        // Just off the price, so that each sorts next to the price's tag, nearer than any other.
        for (var i = 1; i <= up; i++) views.push(keeper(-i));
        for (var j = 1; j <= down; j++) views.push(keeper(j));
        keepers = { up: up, down: down, views: views };
      }
      return keepers.views;
    }
    return {
      attached: function (param) { host = param; },
      detached: function () { host = null; },
      priceAxisPaneViews: function () { return [view]; },
      priceAxisViews: function () { return keepersFor(blockOf()); },
      requestRepaint: function () {
        if (host && typeof host.requestUpdate === 'function') host.requestUpdate();
      },
    };
  }

  function readableTextColor(background) {
    var c = parseRgb(background);
    if (!c) return 'white';
    return 0.199 * c.r + 0.687 * c.g + 0.114 * c.b >= 160 ? 'black' : 'white';
  }

  // ctx (getters read on use): state, getTimeframe(), candleCountdown, chartMain, mainPlot,
  // candleSeries, mainChart, getMainRightPriceScaleWidth(), now() (ms, Date.now when absent).
  function createCandleCountdown(ctx) {
    var c = ctx || {};

    var engine = root.KSV_engineContext.create(c, '[countdown]');
    var get = engine.read;
    var call = engine.invoke;
    function state() {
      return get('state') || call('getState') || null;
    }

    // An episode's bars all closed long ago and none is forming: a count to the next close of
    // the real clock would read as a live candle over history, so the label waits for the exit.
    function anchorOf(s) {
      if (s.replay && s.replay.active) return null;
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

    function isEmbed(el) {
      var d = el.ownerDocument;
      return !!(d && d.documentElement && d.documentElement.classList.contains('is-embed'));
    }

    function hide(el) {
      if (el.classList.contains('visible')) el.classList.remove('visible');
      return null;
    }

    // What was last written to the label: it is placed on every overlay paint and every second,
    // and an unchanged place, colour or text is not written again (each write restyles it).
    var written = { el: null };
    function setStyle(el, name, value) {
      if (written.el !== el) written = { el: el };
      if (written[name] === value) return;
      el.style[name] = value;
      written[name] = value;
    }
    var text = null;
    function setText(el, value) {
      if (text && text.parentNode === el) {
        if (text.data !== value) text.data = value;
        return;
      }
      el.textContent = value;
      text = el.firstChild;
    }

    // Where the chart sits in the plot, read once per size: the label moves on every frame of a
    // pan, and reading the boxes after the last frame's style writes would force a layout.
    var box = null;
    var watched = null;
    var observer = null;
    function boxOf(chartMain, plot) {
      if (box && watched && watched[0] === chartMain && watched[1] === plot) return box;
      var chartRect = chartMain.getBoundingClientRect();
      var plotRect = plot.getBoundingClientRect();
      var next = { top: chartRect.top - plotRect.top, left: chartRect.left - plotRect.left, width: chartRect.width, height: chartRect.height };
      var RO = root.ResizeObserver;
      if (typeof RO !== 'function') return next;
      if (!observer) observer = new RO(function () { box = null; });
      if (!watched || watched[0] !== chartMain || watched[1] !== plot) {
        observer.disconnect();
        observer.observe(chartMain);
        observer.observe(plot);
        watched = [chartMain, plot];
      }
      box = next;
      return box;
    }

    // The label's rows around its top in px: its own height and the strips above and below it
    // (embed mode). The stylesheet fixes them: read once.
    var extent = null;
    function extentOf(el) {
      if (extent && extent.height > 0) return extent;
      var above = 0;
      var below = 0;
      if (isEmbed(el) && typeof root.getComputedStyle === 'function') {
        var before = root.getComputedStyle(el, '::before');
        var after = root.getComputedStyle(el, '::after');
        if (before && before.content !== 'none') above = Math.max(0, -(parseFloat(before.top) || 0));
        if (after && after.content !== 'none') below = Math.max(0, parseFloat(after.height) || 0);
      }
      extent = { above: above, height: el.offsetHeight || 0, below: below };
      return extent;
    }

    // The label's top in the chart's px for the last price at y, or null where it gives way.
    // Its rows hold the axis tags off (see the keepers), and an alert's tag there was pushed a
    // row off its line: the label then goes over the last price's tag, and with tags on both
    // sides it is not shown, so that each tag reads on its line's price.
    function labelTop(series, y) {
      var below = y + OFFSET_Y_PX;
      var prices = typeof series.labelledPrices === 'function' ? series.labelledPrices() : [];
      if (!extent || !extent.height || !prices.length) return below;
      var tag = axisTagHeight(get('mainChart'));
      var tags = [];
      prices.forEach(function (p) {
        var at = series.priceToCoordinate(p);
        if (!isNum(at)) return;
        // A tag that meets the last price's is stacked next to it by the library.
        if (Math.abs(at - y) < tag) at = y + (at >= y ? tag : -tag);
        tags.push(at);
      });
      // A couple of pixels of a tag's box under the label leave its text clear.
      function clear(top) {
        var from = top - extent.above;
        var to = top + extent.height + extent.below;
        return tags.every(function (at) { return at + tag / 2 - 2 <= from || at - tag / 2 + 2 >= to; });
      }
      if (clear(below)) return below;
      // Over the price, the strip under the label (a cell's) keeps off the price's tag too.
      var above = Math.min(y - OFFSET_Y_PX, y - tag / 2 - extent.below) - extent.height;
      if (above - extent.above >= 0 && clear(above)) return above;
      return null;
    }

    // The label's block in the chart's px, for the tick eraser: the same anchor and place as
    // the label, read while the library paints, so the two never disagree by a frame.
    function blockOf() {
      var s = state();
      var anchor = s ? anchorOf(s) : null;
      if (!anchor || !extent || (s.layout && s.layout.candleCountdownVisible === false)) return null;
      var series = get('candleSeries');
      var y = series ? series.priceToCoordinate(anchor.candle.close) : null;
      if (!isNum(y)) return null;
      var top = labelTop(series, y);
      if (top === null) return null;
      return { top: top - extent.above, bottom: top + extent.height + extent.below, price: y };
    }

    var eraser = null;
    var erasing = null;
    function watchTicks(series) {
      if (!series || series === erasing || typeof series.attachPrimitive !== 'function') return;
      var chart = get('mainChart');
      if (!chart) return;
      if (!eraser) eraser = createTickEraser(chart, blockOf);
      try {
        if (erasing && typeof erasing.detachPrimitive === 'function') erasing.detachPrimitive(eraser);
        series.attachPrimitive(eraser);
        erasing = series;
      } catch (_) { /* the countdown shows without it */ }
    }
    var shownBlock = null;
    // Which side of the last price the label took: over it (-1) or under it (1).
    var side = 1;
    // The axis repaints by itself when prices move; a label that appears, hides, changes its
    // size or goes to the other side of the price asks for one.
    function repaintTicksIfChanged(shown) {
      var key = shown && extent ? extent.above + ':' + extent.height + ':' + extent.below + ':' + side : null;
      if (key === shownBlock) return;
      shownBlock = key;
      if (eraser) eraser.requestRepaint();
    }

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
      var box = boxOf(chartMain, plot);
      // A close beyond the price chart's box (its bar panned or scaled out of the view) would put
      // the label on the axis of the panel below or above it, a tag read against another scale.
      if (y < 0 || y > box.height) return hide(el);
      var top = labelTop(series, y);
      if (top === null) return hide(el);
      side = top < y ? -1 : 1;
      var w = Number(call('getMainRightPriceScaleWidth'));
      var axisW = w > 0 ? w : FALLBACK_AXIS_WIDTH;
      setStyle(el, 'top', (top + box.top) + 'px');
      setStyle(el, 'left', (box.width - axisW + box.left + OFFSET_X_PX) + 'px');
      setStyle(el, 'minWidth', isEmbed(el) ? axisW + 'px' : '');
      var colors = candleColors(s);
      var bg = anchor.candle.close >= anchor.candle.open ? colors.up : colors.down;
      setStyle(el, 'background', bg);
      setStyle(el, 'color', readableTextColor(bg));
      if (!el.classList.contains('visible')) el.classList.add('visible');
      watchTicks(series);
      extentOf(el);
      return anchor;
    }

    function positionAnchor() {
      var el = get('candleCountdown');
      if (!el) return null;
      var anchor;
      try {
        anchor = place(el);
      } catch (_) {
        anchor = hide(el);
      }
      repaintTicksIfChanged(!!anchor);
      return anchor;
    }

    function positionCandleCountdown() {
      positionAnchor();
    }

    function updateCandleCountdown() {
      var d = root.document;
      if (d && d.visibilityState === 'hidden') return;
      var anchor = positionAnchor();
      if (!anchor) return;
      var el = get('candleCountdown');
      var nowFn = get('now');
      var now = typeof nowFn === 'function' ? nowFn() : Date.now();
      var tf = call('getTimeframe') || constants().TIMEFRAME;
      setText(el, formatCountdown(remainingSeconds(anchor.candle.time, anchor.live, tf, now)));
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
    labelRuns: labelRuns,
    labelsToErase: labelsToErase,
    createTickEraser: createTickEraser,
  };
})(typeof window !== 'undefined' ? window : globalThis);
