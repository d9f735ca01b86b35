// Turns the displayed candles and the aligned data of the state into chart-series data: candles,
// volume, the live bar, the emptying during a reload, alert lines and series appearance. The
// indicator series computed in the page live in their own block below (createComputedSeries).
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  var DATA_PANEL_KEYS = [
    'openInterest', 'netLongs', 'netShorts', 'fundingRate', 'fundingRateExchange', 'optionsOpenInterest',
    'longShortRatio', 'liquidations', 'etfNetInflow', 'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance',
    'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy',
  ];
  var PRICE_OVERLAY_KEYS = ['sma', 'ema', 'bollinger', 'vpvr', 'vpvrLiq', 'orderbookVpvr'];
  var CLEARED_SERIES = [
    'candleSeries', 'volumeSeries', 'volatilitySeries', 'oiSeries', 'netLongsSeries', 'netShortsSeries',
    'fundingSeries', 'longShortSeries', 'liquidationsShortSeries', 'liquidationsLongSeries', 'etfSeries',
    'etfLabelSeries', 'fearGreedSeries', 'trendsSeries', 'mvrvSeries', 'nuplSeries', 'dominanceSeries',
    'soprSeries', 'puellSeries', 'hashRateSeries', 'realizedPlSeries', 'vddSeries', 'm2Series', 'dxySeries',
    'rsiSeries', 'macdSeries', 'macdSignalSeries', 'macdHistogramSeries', 'mayerMultipleSeries', 'confluenceSeries',
  ];
  // Indicator key to the series handle whose appearance it sets; the rest are <key>Series.
  var APPEARANCE_SERIES = {
    volume: 'volumeSeries', openInterest: 'oiSeries', fundingRate: 'fundingSeries',
    longShortRatio: 'longShortSeries', liquidations: 'liquidationsShortSeries',
    etfNetInflow: 'etfSeries', macd: 'macdSeries',
  };
  var APPEARANCE_KEYS = [
    'volume', 'openInterest', 'netLongs', 'netShorts', 'fundingRate', 'longShortRatio', 'volatility',
    'liquidations', 'etfNetInflow', 'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance', 'sopr', 'puell',
    'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy', 'rsi', 'macd', 'mayerMultiple', 'confluence',
  ];
  var LINE_STYLES = { solid: 0, dotted: 1, dashed: 2 };

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  function colorWithOpacity(color, alpha) {
    if (color === undefined || color === null || color === '') return color;
    var m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(color));
    if (!m) return color;
    var a = clamp(Number.isFinite(alpha) ? alpha : 1, 0, 1);
    return 'rgba(' + parseInt(m[1], 16) + ',' + parseInt(m[2], 16) + ',' + parseInt(m[3], 16) + ',' + a + ')';
  }

  // The part of an appearance record the user actually picked (defaults follow the theme).
  function chosenAppearance(record) {
    var S = global.KSV_indicatorSettings;
    if (S && typeof S.chosenAppearance === 'function') return S.chosenAppearance(record);
    return record || {};
  }

  function lineStyleValue(style) {
    return Object.prototype.hasOwnProperty.call(LINE_STYLES, style) ? LINE_STYLES[style] : 0;
  }

  function titleFromKey(key) {
    var spaced = String(key).replace(/([A-Z])/g, ' $1');
    return spaced.charAt(0).toUpperCase() + spaced.slice(1);
  }

  // The candles every panel draws: the stored list with the forming live candle applied.
  function buildDisplayedCandles(candles, liveCandle) {
    var list = Array.isArray(candles) ? candles.slice() : [];
    if (!liveCandle || !Number.isFinite(liveCandle.time)) return list;
    if (!list.length) return [liveCandle];
    var last = list[list.length - 1];
    if (liveCandle.time === last.time) list[list.length - 1] = liveCandle;
    else if (liveCandle.time > last.time) list.push(liveCandle);
    return list;
  }

  function safe(fn) {
    try {
      return fn();
    } catch (_) {
      return undefined;
    }
  }

  function createSeriesRenderers(ctx) {
    var engine = global.KSV_engineContext.create(ctx, '[series]');
    var get = engine.read;
    var op = engine.op;
    var call = engine.invoke;
    function state() { return get('state'); }
    function timeframe() {
      var sel = get('timeframeSelect');
      return (sel && sel.value) || constants().TIMEFRAME;
    }
    function isOn(key) {
      var s = state();
      return !!(s && s.indicators && s.indicators[key]);
    }
    function anyDataPanelOn() {
      for (var i = 0; i < DATA_PANEL_KEYS.length; i++) if (isOn(DATA_PANEL_KEYS[i])) return true;
      var panels = global.KSV_communityPanels;
      if (panels && typeof panels.getAllocatedCount === 'function') return (safe(function () { return panels.getAllocatedCount(); }) || 0) > 0;
      return false;
    }
    function mark(name) {
      var perf = global.KSV_startupPerf;
      if (perf && typeof perf.mark === 'function') safe(function () { perf.mark(name); });
    }
    var raf = engine.raf;
    function displayedCandles() {
      var s = state();
      if (!s || !s.market) return [];
      var liveCandle = s.replay && s.replay.active ? null : s.live && s.live.currentCandle;
      return buildDisplayedCandles(s.market.candles, liveCandle);
    }
    function volumeColors() {
      var c = call('getThemeVolumeColors') || {};
      return { up: c.up || '#fff', down: c.down || '#ff3b63' };
    }
    function volumePoint(candle, colors) {
      var v = Number(candle.volume);
      return { time: candle.time, value: Number.isFinite(v) ? v : 0, color: candle.close >= candle.open ? colors.up : colors.down };
    }
    function volumeData(candles) {
      var built = call('buildVolumeDataFromCandles', candles);
      if (Array.isArray(built)) return built;
      var colors = volumeColors();
      return candles.map(function (c) { return volumePoint(c, colors); });
    }
    function setData(series, data) {
      if (series && typeof series.setData === 'function') safe(function () { series.setData(data); });
    }
    function mainRange() {
      var fn = op('getMainVisibleLogicalRange');
      if (fn) return safe(fn) || null;
      var chart = get('mainChart');
      return chart ? safe(function () { return chart.timeScale().getVisibleLogicalRange(); }) || null : null;
    }
    function syncFollowers(range) {
      if (range) call('syncFollowersToMainRange', range);
    }
    function clearHeatmapState(s) {
      s.market.heatmapPerCandle = [];
      s.market.maxHeatmapValue = 0;
      s.market.heatmapMeta = { rangeStep: 0, minRange: 0, maxRange: 0 };
      s.market.heatmapPersistentBins = null;
      if (s.heatmap) s.heatmap.building = false;
    }

    var computed = createComputedSeries({
      get: get, op: op, call: call, state: state, isOn: isOn, timeframe: timeframe,
      displayedCandles: displayedCandles, mainRange: mainRange, syncFollowers: syncFollowers, raf: raf,
      colorWithOpacity: colorWithOpacity, lineStyleValue: lineStyleValue,
    });
    function computedMember(name) {
      return computed && typeof computed[name] === 'function' ? computed[name] : function () {};
    }
    var applyVolatilityFromCurrentCandles = computedMember('applyVolatilityFromCurrentCandles');
    var applyRsiFromCurrentCandles = computedMember('applyRsiFromCurrentCandles');
    var applyMayerMultipleFromCurrentCandles = computedMember('applyMayerMultipleFromCurrentCandles');
    var applyMacdFromCurrentCandles = computedMember('applyMacdFromCurrentCandles');
    var applyConfluenceFromCurrentCandles = computedMember('applyConfluenceFromCurrentCandles');
    var applyPriceOverlays = computedMember('applyPriceOverlays');
    var applyDerivativeMainOverlays = computedMember('applyDerivativeMainOverlays');
    // The side canvas of the three volume profiles has its own module; without it nothing draws.
    var profiles = global.KSV_volumeProfile && typeof global.KSV_volumeProfile.createVolumeProfile === 'function'
      ? global.KSV_volumeProfile.createVolumeProfile({
        getState: state,
        getTimeframe: timeframe,
        getCandleSeries: function () { return get('candleSeries'); },
        getContainer: function () {
          var chart = get('mainChart');
          var el = chart && typeof chart.chartElement === 'function' ? safe(function () { return chart.chartElement(); }) : null;
          return el ? el.parentNode : null;
        },
        getBottomTimeAxisOwner: function () { return call('getBottomTimeAxisOwner'); },
      }) : null;
    var applyVpvrOverlay = profiles ? profiles.applyVpvrOverlay : computedMember('applyVpvrOverlay');

    // Everything derived from the candles besides the candle and volume bars themselves.
    function applyDerivedAfterCandles(syncViewport, incremental) {
      var s = state();
      if (incremental) {
        if (anyDataPanelOn()) {
          call('applyAlignedDerivativesFromCurrentCandles', { candles: s.market.candles, syncViewport: false, force: true });
        }
        if (isOn('rsi')) applyRsiFromCurrentCandles();
        if (isOn('mayerMultiple')) applyMayerMultipleFromCurrentCandles();
        if (isOn('macd')) applyMacdFromCurrentCandles();
        if (isOn('confluence')) applyConfluenceFromCurrentCandles();
      } else {
        // A replay's start and stop swap the candle list under the panel without a load to
        // recompute it; the request is shared with the load's within the frame.
        if (isOn('volatility')) { call('ensureVolatilityChart'); call('scheduleVolatilityRecompute'); }
        if (anyDataPanelOn()) call('applyAlignedDerivativesFromCurrentCandles', { candles: s.market.candles, syncViewport: syncViewport });
        if (isOn('rsi')) { call('ensureRsiChart'); applyRsiFromCurrentCandles(); }
        if (isOn('mayerMultiple')) applyMayerMultipleFromCurrentCandles();
        if (isOn('macd')) { call('ensureMacdChart'); applyMacdFromCurrentCandles(); }
        if (isOn('confluence')) applyConfluenceFromCurrentCandles();
      }
      applyPriceOverlays();
      applyVpvrOverlay();
      applyAlertLines();
      call('applyOrderbookHeatmap');
      if (incremental && isOn('volatility')) call('scheduleVolatilityRecompute');
      if (!incremental || !foldIntoHeatmap(incremental)) call('scheduleHeatmapRebuild', s.market.candles, timeframe());
    }

    // Candles appended after the heatmap's last column are folded in as closed live candles
    // are; anything else needs the whole model built again.
    function foldIntoHeatmap(candles) {
      var s = state();
      var columns = s.market.heatmapPerCandle;
      var fold = op('updatePersistentBinsForClosedCandle');
      if (!fold || !Array.isArray(columns) || !columns.length) return false;
      var last = columns[columns.length - 1].time;
      for (var i = 0; i < candles.length; i++) {
        if (!candles[i] || !(candles[i].time > last)) return false;
        last = candles[i].time;
      }
      candles.forEach(function (candle) { fold(candle); });
      return true;
    }

    function rebuildIncremental(incrementalCandles) {
      var s = state();
      var candleSeries = get('candleSeries');
      var volumeSeries = get('volumeSeries');
      var liveCandle = s.replay && s.replay.active ? null : s.live && s.live.currentCandle;
      var fresh = buildDisplayedCandles(incrementalCandles, liveCandle);
      var colors = volumeColors();
      for (var i = 0; i < fresh.length; i++) {
        candleSeries.update(fresh[i]);
        volumeSeries.update(volumePoint(fresh[i], colors));
      }
      applyDerivedAfterCandles(false, fresh);
    }

    // The times of the list a replay walks, laid out on every chart's axis in advance.
    var axisSource = null;
    var axisTimes = null;
    function replayAxisTimes(s) {
      var engine = global.KSV_replayEngine;
      if (!(s.replay && s.replay.active) || !engine || typeof engine.getReplaySourceCandles !== 'function') return null;
      var source = engine.getReplaySourceCandles(s);
      if (source !== axisSource || !axisTimes || axisTimes.length !== source.length) {
        axisSource = source;
        axisTimes = source.map(function (c) { return c.time; });
      }
      return axisTimes;
    }
    function layOutReplayAxis(s) {
      if (!op('setReplayTimeAxis')) return;
      var times = replayAxisTimes(s);
      if (!times) axisSource = axisTimes = null;
      call('setReplayTimeAxis', times);
    }

    function rebuildFull(displayed, opts) {
      var s = state();
      var candleSeries = get('candleSeries');
      var volumeSeries = get('volumeSeries');
      if (s.heatmap) s.heatmap.autoMax = 0;
      layOutReplayAxis(s);
      if (!displayed.length) {
        setData(candleSeries, []);
        setData(volumeSeries, []);
        clearHeatmapState(s);
        return;
      }
      setData(candleSeries, displayed);
      var chart = get('mainChart');
      if (opts.resetPriceScale && chart) safe(function () { chart.priceScale('right').applyOptions({ autoScale: true }); });
      mark('first-chart-data');
      setData(volumeSeries, volumeData(displayed));
      if (opts.frameInitialViewport && chart) {
        var n = displayed.length;
        var policy = global.KSV_viewportPolicy;
        var bars = policy && typeof policy.computeInitialViewportBars === 'function'
          ? policy.computeInitialViewportBars(n)
          : { visibleDataBars: Math.max(40, Math.min(n, 150)), rightPadBars: 17 };
        safe(function () {
          chart.timeScale().setVisibleLogicalRange({ from: n - bars.visibleDataBars, to: n - 1 + bars.rightPadBars });
        });
      }
      applyDerivedAfterCandles(opts.syncViewport, false);
    }

    function rebuildDerivedSeries(options) {
      var o = options || {};
      var preserveViewport = o.preserveViewport !== false;
      var opts = {
        preserveViewport: preserveViewport,
        syncViewport: o.syncViewport !== false,
        frameInitialViewport: o.frameInitialViewport === undefined ? !preserveViewport : !!o.frameInitialViewport,
        incrementalCandles: o.incrementalCandles || null,
        resetPriceScale: !!o.resetPriceScale,
      };
      var s = state();
      if (!s || !s.market || !get('candleSeries') || !get('volumeSeries')) return;
      var displayed = displayedCandles();

      function run() {
        if (Array.isArray(opts.incrementalCandles) && opts.incrementalCandles.length && displayed.length) {
          try {
            rebuildIncremental(opts.incrementalCandles);
            return;
          } catch (err) {
            console.warn('[SeriesRenderers] incremental candle update failed; falling back to full rebuild', err);
          }
        }
        rebuildFull(displayed, opts);
      }

      if (!opts.syncViewport && !opts.preserveViewport) {
        run();
        call('refreshStatus');
        return;
      }
      var before = mainRange();
      if (s.layout) s.layout.programmaticScroll = true;
      try {
        run();
        syncFollowers(opts.frameInitialViewport ? mainRange() : before);
      } finally {
        raf(function () {
          syncFollowers(mainRange());
          call('scheduleRedraw');
          setTimeout(function () { if (s.layout) s.layout.programmaticScroll = false; }, 0);
        });
      }
      call('refreshStatus');
    }

    function applyIncomingCandle(update) {
      var candle = update && update.candle;
      if (!candle || !Number.isFinite(candle.time)) return;
      var s = state();
      if (!s || !s.market) return;
      if (!s.live) s.live = { enabled: true, ws: null, reconnectTimer: null, pendingCandles: [], processedCount: 0, currentCandle: null };
      var isFinal = !!update.isFinal;

      if (s.replay && s.replay.active) {
        var real = s.market.liveCandles;
        if (!isFinal || !Array.isArray(real)) return;
        var lastReal = real[real.length - 1];
        if (lastReal && lastReal.time === candle.time) real[real.length - 1] = candle;
        else if (!lastReal || candle.time > lastReal.time) real.push(candle);
        return;
      }

      var candles = s.market.candles;
      if (!Array.isArray(candles) || !candles.length) return;
      var last = candles[candles.length - 1];
      if (candle.time < last.time) return;
      var forming = s.live.currentCandle;
      var stale = !!(forming && Number.isFinite(forming.time) && forming.time > last.time && forming.time !== candle.time);
      var sameSlot = candle.time === last.time;

      if (sameSlot) {
        if (isFinal) {
          candles[candles.length - 1] = candle;
          s.live.currentCandle = null;
        } else {
          s.live.currentCandle = candle;
        }
      } else {
        var ui = global.KSV_ui;
        if (ui && typeof ui.advanceOrderbookHeatmapLiveCandle === 'function') {
          safe(function () { ui.advanceOrderbookHeatmapLiveCandle(candle); });
        }
        if (isFinal) {
          candles.push(candle);
          s.live.currentCandle = null;
        } else {
          s.live.currentCandle = candle;
        }
      }

      var candleSeries = get('candleSeries');
      var volumeSeries = get('volumeSeries');
      if (stale) {
        var displayed = displayedCandles();
        setData(candleSeries, displayed);
        setData(volumeSeries, volumeData(displayed));
      } else {
        if (candleSeries) safe(function () { candleSeries.update(candle); });
        if (volumeSeries) safe(function () { volumeSeries.update(volumePoint(candle, volumeColors())); });
      }

      if (isFinal) {
        try {
          call('updatePersistentBinsForClosedCandle', candle);
          call('scheduleLiveDerivativeRefresh', {
            reason: sameSlot ? 'candle-finalized' : 'new-candle-finalized',
            candleTime: candle.time,
          });
          call('scheduleRedraw');
        } catch (err) {
          console.warn(sameSlot ? '[SeriesRenderers] Error handling final candle' : '[SeriesRenderers] Error handling new final candle', err);
        }
      }

      if (isOn('volatility')) call('scheduleVolatilityRecompute');
      if (isOn('rsi')) call('scheduleRsiRecompute');
      if (isOn('mayerMultiple')) call('scheduleMayerMultipleRecompute');
      if (isOn('macd')) call('scheduleMacdRecompute');
      if (isOn('confluence')) call('scheduleConfluenceRecompute');
      call('scheduleDerivativesAlignToCandles');
      var builder = global.KSV_communityBuilder;
      if (builder && typeof builder.scheduleRecompute === 'function') safe(function () { builder.scheduleRecompute(); });
      var flow = global.KSV_orderFlow;
      if (flow && typeof flow.scheduleRecompute === 'function') safe(function () { flow.scheduleRecompute(); });
      if (PRICE_OVERLAY_KEYS.some(isOn)) applyPriceOverlays();
      else applyDerivativeMainOverlays();
    }

    function clearDisplayedSeries() {
      CLEARED_SERIES.forEach(function (name) { setData(get(name), []); });
      var panels = global.KSV_communityPanels;
      if (panels && typeof panels.clearAllSeries === 'function') safe(function () { panels.clearAllSeries(); });
    }

    var alertLines = [];
    function cssVar(name, fallback) {
      var v = safe(function () {
        return global.getComputedStyle(global.document.documentElement).getPropertyValue(name).trim();
      });
      return v || fallback;
    }
    function isPriceMetric(metric) {
      var svc = global.KSV_alertsService;
      if (svc && typeof svc.isPriceMetric === 'function') return !!safe(function () { return svc.isPriceMetric(metric); });
      return metric === 'price' || metric === 'btc_usd';
    }
    function applyAlertLines() {
      var series = get('candleSeries');
      if (!series) return;
      alertLines.forEach(function (line) { safe(function () { series.removePriceLine(line); }); });
      alertLines = [];
      var s = state();
      var alerts = s && Array.isArray(s.alerts) ? s.alerts : [];
      alerts.forEach(function (a) {
        var threshold = Number(a && a.threshold);
        if (!a || a.status !== 'active' || !isPriceMetric(a.metric) || !Number.isFinite(threshold) || threshold <= 0) return;
        var line = safe(function () {
          return series.createPriceLine({
            price: threshold,
            color: a.condition === 'below' ? cssVar('--danger', '#ff515b') : cssVar('--ok', '#27cf72'),
            lineWidth: 1,
            lineStyle: 2,
            axisLabelVisible: true,
          });
        });
        if (line) alertLines.push(line);
      });
    }

    function appearanceOf(key) {
      var s = state();
      var map = s && s.indicatorAppearance;
      return map && map[key] ? chosenAppearance(map[key]) : null;
    }
    // A picked colour, width or style replaces what the theme or the panel gave the series; the
    // replaced value is kept so that dropping the pick brings it back. When something else (a
    // theme change) restyled the series meanwhile, that newer value is the one kept.
    function pickOption(series, opts, name, value) {
      var base = series.__ksvAppearanceBase || (series.__ksvAppearanceBase = {});
      var set = series.__ksvAppearanceSet || (series.__ksvAppearanceSet = {});
      var current = safe(function () { return series.options()[name]; });
      var ours = Object.prototype.hasOwnProperty.call(set, name) && current === set[name];
      if (value !== undefined) {
        if (!ours) base[name] = current;
        opts[name] = value;
        set[name] = value;
        return;
      }
      if (ours && base[name] !== undefined) opts[name] = base[name];
      delete set[name];
    }
    function styleSeries(series, ap, color, title) {
      var opts = {};
      var pct = Number.isFinite(Number(ap.opacity)) ? Number(ap.opacity) : 100;
      pickOption(series, opts, 'color', color ? colorWithOpacity(color, clamp(pct / 100, 0.1, 1)) : undefined);
      pickOption(series, opts, 'lineWidth', Number.isFinite(Number(ap.lineWidth)) ? clamp(Number(ap.lineWidth), 1, 5) : undefined);
      pickOption(series, opts, 'lineStyle', ap.lineStyle ? lineStyleValue(ap.lineStyle) : undefined);
      if (typeof ap.showLastValueName === 'boolean') opts.title = ap.showLastValueName ? title : '';
      safe(function () { series.applyOptions(opts); });
      // Point colours are given when data is set: the next push must send the whole list again,
      // or points keep the colours of the previous appearance.
      var pusher = global.KSV_seriesPush;
      if (pusher && typeof pusher.forget === 'function') pusher.forget(series);
    }
    function wrapSetData(series, key) {
      if (!series || series.__ksvAppearanceWrapped || typeof series.setData !== 'function') return;
      var original = series.setData.bind(series);
      function recolour(ap) {
        var pct = Number.isFinite(Number(ap.opacity)) ? Number(ap.opacity) : 100;
        var fill = Number.isFinite(Number(ap.fillOpacity)) ? Number(ap.fillOpacity) : 100;
        var alpha = ap.seriesType === 'histogram' ? clamp((pct * fill) / 10000, 0.1, 1) : clamp(pct / 100, 0.1, 1);
        return function (p) {
          if (!p || !Number.isFinite(p.value)) return p;
          var base = p.value > 0 ? ap.positiveColor || ap.color : p.value < 0 ? ap.negativeColor || ap.color : ap.color;
          var c = colorWithOpacity(base, alpha);
          return c ? Object.assign({}, p, { color: c }) : p;
        };
      }
      series.setData = function (data) {
        var ap = appearanceOf(key);
        if (!ap || !Array.isArray(data)) return original(data);
        return original(data.map(recolour(ap)));
      };
      // A live tick replaces the last point through update(): it gets the same colours.
      if (typeof series.update === 'function') {
        var originalUpdate = series.update.bind(series);
        series.update = function (point) {
          var ap = appearanceOf(key);
          return originalUpdate(ap ? recolour(ap)(point) : point);
        };
      }
      series.__ksvAppearanceWrapped = true;
    }
    function applyIndicatorAppearance() {
      APPEARANCE_KEYS.forEach(function (key) {
        var series = get(APPEARANCE_SERIES[key] || key + 'Series');
        if (!series) return;
        var ap = appearanceOf(key) || {};
        styleSeries(series, ap, ap.color, titleFromKey(key));
        wrapSetData(series, key);
      });
      var liq = appearanceOf('liquidations') || {};
      var longSeries = get('liquidationsLongSeries');
      var shortSeries = get('liquidationsShortSeries');
      if (longSeries) styleSeries(longSeries, liq, liq.longColor || liq.positiveColor || liq.color, 'Long liquidations');
      if (shortSeries) styleSeries(shortSeries, liq, liq.shortColor || liq.negativeColor || liq.color, 'Short liquidations');
      var macd = appearanceOf('macd') || {};
      var signal = get('macdSignalSeries');
      var hist = get('macdHistogramSeries');
      var line = get('macdSeries');
      if (signal) styleSeries(signal, macd, macd.signalColor || macd.positiveColor || macd.color, 'Signal');
      if (hist) styleSeries(hist, macd, macd.histogramColor || macd.color || macd.negativeColor, 'Histogram');
      if (line) styleSeries(line, macd, macd.mainColor || macd.color, 'MACD');
      var byMetric = get('dominanceSeriesByMetric');
      var visible = (appearanceOf('dominance') || {}).visibleMetrics || {};
      if (byMetric && typeof byMetric === 'object') {
        Object.keys(byMetric).forEach(function (metric) {
          var ser = byMetric[metric];
          if (ser) safe(function () { ser.applyOptions({ visible: visible[metric] !== false }); });
        });
      }
      var panels = global.KSV_communityPanels;
      if (panels && typeof panels.applyAppearance === 'function') safe(function () { panels.applyAppearance(); });
    }

    var instance = {
      rebuildDerivedSeries: rebuildDerivedSeries,
      applyVolatilityFromCurrentCandles: applyVolatilityFromCurrentCandles,
      applyRsiFromCurrentCandles: applyRsiFromCurrentCandles,
      applyMayerMultipleFromCurrentCandles: applyMayerMultipleFromCurrentCandles,
      applyMacdFromCurrentCandles: applyMacdFromCurrentCandles,
      applyConfluenceFromCurrentCandles: applyConfluenceFromCurrentCandles,
      applyPriceOverlays: applyPriceOverlays,
      applyDerivativeMainOverlays: applyDerivativeMainOverlays,
      applyVpvrOverlay: applyVpvrOverlay,
      applyAlertLines: applyAlertLines,
      applyIncomingCandle: applyIncomingCandle,
      clearDisplayedSeries: clearDisplayedSeries,
      applyIndicatorAppearance: applyIndicatorAppearance,
    };
    global.KSV_seriesRenderers.applyIndicatorAppearance = applyIndicatorAppearance;
    global.KSV_seriesRenderers.applyDerivativeMainOverlays = applyDerivativeMainOverlays;
    return instance;
  }

  // The indicator series computed in the page (volatility, RSI, Mayer Multiple, MACD, confluence),
  // the price overlays, the price-panel overlays and the volume-profile side canvas. Each member
  // returns at once when its indicator is off or its series is absent. `api` gives the renderer's
  // helpers: get, op, call, state, isOn, timeframe, displayedCandles, mainRange, syncFollowers,
  // raf, colorWithOpacity, lineStyleValue.
  function createComputedSeries(api) {
    var SYNC_SOURCE_MS = 600;
    var OVERLAY_MARGINS = { top: 0.78, bottom: 0.08 };

    function params(key) {
      var s = api.state();
      var p = s && s.indicatorParams;
      return (p && p[key]) || {};
    }
    // Only the changed tail goes to the chart when just the forming candle moved.
    function push(series, list) {
      var pusher = global.KSV_seriesPush;
      if (pusher && typeof pusher.pushSeriesData === 'function') safe(function () { pusher.pushSeriesData(series, list); });
      else if (series && typeof series.setData === 'function') safe(function () { series.setData(list); });
    }
    function indicators() { return global.KSV_indicators || null; }

    // A live tick moves only the newest candles. The recursive averages of
    // RSI and MACD forget their start within a couple of thousand candles far
    // below double precision, so the tail is recomputed over a window ending
    // now and joined to the points kept from the last full computation.
    var TAIL_WINDOW = 2000;
    function nearlyEqual(a, b) {
      if (a === b) return true;
      if (!Number.isFinite(a) || !Number.isFinite(b)) return false;
      return Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a), Math.abs(b));
    }
    var memos = {};
    // The number of displayed candles, without building the list.
    function displayedLength(base, live) {
      var n = base.length;
      if (!live || !Number.isFinite(live.time)) return n;
      if (!n) return 1;
      return live.time > base[n - 1].time ? n + 1 : n;
    }
    // A replay step appends to the revealed slice in place, as a closed live candle appends
    // to the history, so the memory serves both. storedOnly: the stored candles without the
    // forming one (the price overlays).
    // exact: the indicator is a plain moving window, so `window` candles give the exact tail.
    function computeWithTail(key, paramsKey, window, compute, storedOnly, exact) {
      var s = api.state();
      var base = s && s.market && Array.isArray(s.market.candles) ? s.market.candles : [];
      var replay = !!(s && s.replay && s.replay.active);
      var live = replay || storedOnly ? null : s && s.live && s.live.currentCandle;
      var n = displayedLength(base, live);
      var m = memos[key];
      var start = 0;
      var span = exact ? window : Math.max(TAIL_WINDOW, window);
      // Several bars may arrive between two passes (replay steps within one frame): the tail
      // form holds while the recomputed window still reaches half its span before the tail.
      if (m && m.base === base && base.length >= m.baseLen && m.paramsKey === paramsKey &&
          n >= m.n && n - m.n <= Math.max(2, Math.floor(span / 2))) {
        start = Math.max(0, Math.min(m.baseLen, m.n) - 1);
      }
      var from = Math.max(0, Math.min(start, n - span));
      var out = null;
      if (start > 0 && from > 0) {
        var part = compute(buildDisplayedCandles(base.slice(from), live));
        var names = Object.keys(part);
        var fits = names.every(function (name) {
          return Array.isArray(part[name]) && part[name].length === n - from && Array.isArray(m.out[name]);
        });
        if (fits) {
          out = m.out;
          names.forEach(function (name) {
            // The kept lists are ours alone (the charts copy what they get), so
            // their tails are replaced in place instead of copying the history.
            var list = part[name];
            var kept = out[name];
            var tail = [];
            for (var i = start - from; i < list.length; i++) {
              // A candle that did not change keeps its point: the window sums in
              // another order, and the charts must see no change there.
              var prior = kept[from + i];
              var fresh = list[i];
              tail.push(prior && from + i < m.n - 1 && prior.time === fresh.time && nearlyEqual(prior.value, fresh.value) ? prior : fresh);
            }
            kept.length = start;
            for (var j = 0; j < tail.length; j++) kept.push(tail[j]);
          });
        }
      }
      if (!out) {
        out = compute(storedOnly ? base : api.displayedCandles());
        start = 0;
      }
      memos[key] = { base: base, baseLen: base.length, n: n, paramsKey: paramsKey, out: out };
      return { out: out, start: start };
    }
    function pushTail(series, list, start) {
      var pusher = global.KSV_seriesPush;
      if (pusher && typeof pusher.pushSeriesData === 'function') {
        safe(function () { pusher.pushSeriesData(series, list, { unchangedBefore: start }); });
      } else if (series && typeof series.setData === 'function') {
        safe(function () { series.setData(list); });
      }
    }
    // After a panel's data changed its chart follows the main range, now and on the next frame.
    function followMainRange() {
      var range = api.mainRange();
      if (!range) return;
      api.syncFollowers(range);
      api.call('activateSyncSource', api.get('mainChart'), SYNC_SOURCE_MS);
      api.raf(function () { api.syncFollowers(api.mainRange()); });
    }

    function applyVolatilityFromCurrentCandles(options) {
      var series = api.get('volatilitySeries');
      if (!api.isOn('volatility') || !series) return;
      var tf = api.timeframe();
      var r = computeWithTail('volatility', tf, 0, function (candles) {
        var data = api.call('computeVolatilitySeriesFromCandles', candles, { windowSize: 20, timeframe: tf });
        return { line: Array.isArray(data) ? data : [] };
      });
      if (!(options && options.syncViewport)) {
        pushTail(series, r.out.line, r.start);
        return;
      }
      var s = api.state();
      var chart = api.get('mainChart');
      var range = api.mainRange();
      if (s && s.layout) s.layout.programmaticScroll = true;
      pushTail(series, r.out.line, r.start);
      api.syncFollowers(range);
      api.call('activateSyncSource', chart, SYNC_SOURCE_MS);
      setTimeout(function () { if (s && s.layout) s.layout.programmaticScroll = false; }, 0);
      api.raf(function () {
        api.syncFollowers(api.mainRange());
        api.call('activateSyncSource', chart, SYNC_SOURCE_MS);
      });
    }

    function applyRsiFromCurrentCandles() {
      var series = api.get('rsiSeries');
      var lib = indicators();
      if (!api.isOn('rsi') || !series || !lib) return;
      var period = params('rsi').period || 14;
      var r = computeWithTail('rsi', String(period), 60 * (Number(period) || 14), function (candles) {
        return { line: lib.rsi(candles, period) };
      });
      pushTail(series, r.out.line, r.start);
      followMainRange();
    }

    function applyMayerMultipleFromCurrentCandles() {
      var series = api.get('mayerMultipleSeries');
      var lib = indicators();
      if (!api.isOn('mayerMultiple') || !series || !lib) return;
      var period = params('mayerMultiple').period || 200;
      // A plain moving average: a window longer than its period is exact.
      var r = computeWithTail('mayerMultiple', String(period), 2 * (Number(period) || 200), function (candles) {
        return { line: lib.mayerMultiple(candles, period) };
      }, false, true);
      pushTail(series, r.out.line, r.start);
      followMainRange();
    }

    function applyMacdFromCurrentCandles() {
      var line = api.get('macdSeries');
      var lib = indicators();
      if (!api.isOn('macd') || !line || !lib) return;
      var p = params('macd');
      var fast = p.fast || 12, slow = p.slow || 26, sig = p.signal || 9;
      var longest = Math.max(Number(fast) || 12, Number(slow) || 26) + (Number(sig) || 9);
      var r = computeWithTail('macd', [fast, slow, sig].join('|'), 60 * longest, function (candles) {
        return lib.macd(candles, fast, slow, sig);
      });
      pushTail(line, r.out.macd, r.start);
      var signal = api.get('macdSignalSeries');
      var hist = api.get('macdHistogramSeries');
      if (signal) pushTail(signal, r.out.signal, r.start);
      if (hist) pushTail(hist, r.out.histogram, r.start);
      followMainRange();
    }

    var CONFLUENCE_COLORS = { up: 'rgba(90,220,140,0.65)', down: 'rgba(255,90,90,0.65)', flat: 'rgba(150,160,175,0.4)' };
    // The per-candle lists of the store that the score reads by time; a tail pass reads only
    // their part from the window on.
    var CONFLUENCE_ALIGNED = ['netLongsAligned', 'netShortsAligned', 'liquidationsLongAligned', 'liquidationsShortAligned'];
    var confluenceMemo = null;
    function confluencePoint(p) {
      if (!Number.isFinite(p.value)) return { time: p.time };
      var color = p.value > 0 ? CONFLUENCE_COLORS.up : p.value < 0 ? CONFLUENCE_COLORS.down : CONFLUENCE_COLORS.flat;
      return { time: p.time, value: p.value, color: color };
    }
    // A live tick rescores only the forming candle when the scorer finds that exact.
    var confluenceScorer = null;
    // The raw lists the inputs are aligned from: a new load replaces them, and then every
    // score may change.
    function rawInputs(d) {
      var out = [];
      if (d) Object.keys(d).forEach(function (k) { if (/Raw$/.test(k)) out.push(k, d[k]); });
      return out;
    }
    function sameList(a, b) {
      if (!a || !b || a.length !== b.length) return false;
      for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
      return true;
    }
    function fromTime(list, time) {
      if (!Array.isArray(list)) return list;
      var lo = 0, hi = list.length;
      while (lo < hi) {
        var mid = (lo + hi) >>> 1;
        if (list[mid] && list[mid].time < time) lo = mid + 1;
        else hi = mid;
      }
      return lo ? list.slice(lo) : list;
    }
    // A percentile vote remembers the last values of its input, so a pass over a window gives
    // the full pass's score only where every input had that many values before the tail.
    function windowHoldsHistory(inputs, keys, tailTime, needed, d) {
      return keys.every(function (k) {
        var list = inputs[k];
        // Absent from the window and from the whole store alike: no history either way.
        if (!Array.isArray(list)) return !(d && Array.isArray(d[k + 'Aligned']) && d[k + 'Aligned'].length);
        var count = 0;
        for (var i = 0; Array.isArray(list) && i < list.length && count < needed; i++) {
          if (list[i] && list[i].time < tailTime && Number.isFinite(list[i].value)) count++;
        }
        return count >= needed;
      });
    }
    // Candles before the tail that a window pass needs: the recursive averages among the inputs
    // (RSI, MACD) forget their start by far more than double precision within twenty of their
    // periods, the 200-candle Mayer Multiple is exact past its period, and the percentile votes
    // need their history (checked after the pass).
    function confluenceWindow(p, history) {
      var rsi = Number(p.rsi && p.rsi.period) || 14;
      var m = p.macd || {};
      var macd = Math.max(Number(m.fast) || 12, Number(m.slow) || 26) + (Number(m.signal) || 9);
      var mayer = Number(p.mayerMultiple && p.mayerMultiple.period) || 200;
      return Math.max(20 * Math.max(rsi, macd), mayer + history, 3 * history);
    }
    function historyKeys(C, config) {
      return typeof C.keysWithHistory === 'function' ? C.keysWithHistory(config) : Object.keys(C.INDICATOR_LABELS || {});
    }
    function applyConfluenceFromCurrentCandles() {
      var series = api.get('confluenceSeries');
      var C = global.KSV_confluence;
      var s = api.state();
      if (!api.isOn('confluence') || !series || !C || !global.KSV_seriesAlignment) return;
      var base = s.market && Array.isArray(s.market.candles) ? s.market.candles : [];
      var live = s.replay && s.replay.active ? null : s.live && s.live.currentCandle;
      var n = displayedLength(base, live);
      if (!n) return;
      var config = s.confluenceConfig || {};
      var paramsKey = safe(function () { return JSON.stringify([config, s.indicatorParams || {}]); }) || '';
      var raws = rawInputs(s.derivatives);
      var m = confluenceMemo;
      var start = 0;
      var out = null;
      var latest = null;
      // A new bar (a replay step, a candle that closed): score a window that ends at it.
      if (m && m.base === base && base.length >= m.baseLen && m.paramsKey === paramsKey && m.derivatives === s.derivatives &&
          sameList(m.raws, raws) && n > m.n && n - m.n <= 2) {
        start = Math.max(0, Math.min(m.baseLen, m.n) - 1);
      }
      var needed = Number(C.HISTORY_MAX) > 0 ? Number(C.HISTORY_MAX) : TAIL_WINDOW;
      var from = Math.max(0, start - confluenceWindow(s.indicatorParams || {}, needed));
      if (start > 0 && from > 0) {
        var windowCandles = buildDisplayedCandles(base.slice(from), live);
        var d = Object.assign({}, s.derivatives);
        CONFLUENCE_ALIGNED.forEach(function (k) { d[k] = fromTime(d[k], windowCandles[0].time); });
        var inputs = C.buildInputs({
          candles: windowCandles, derivatives: d, params: s.indicatorParams,
          indicators: indicators(), alignment: global.KSV_seriesAlignment,
        });
        var part = C.computeSeries({ candles: windowCandles, seriesByKey: inputs, config: config });
        if (part.length === n - from && windowHoldsHistory(inputs, historyKeys(C, config), base[start].time, needed, s.derivatives)) {
          out = m.out;
          out.length = start;
          for (var i = start - from; i < part.length; i++) out.push(confluencePoint(part[i]));
          latest = part[part.length - 1];
        }
      }
      if (!out) {
        // The forming candle alone moved: the scorer rescored only it when that is exact;
        // anything else is a whole pass.
        var displayed = api.displayedCandles();
        var ctx = {
          candles: displayed, derivatives: s.derivatives, params: s.indicatorParams,
          indicators: indicators(), alignment: global.KSV_seriesAlignment, config: config,
        };
        var points;
        start = 0;
        if (typeof C.createScorer === 'function') {
          if (!confluenceScorer) confluenceScorer = C.createScorer();
          var r = confluenceScorer.compute(ctx);
          points = r.points;
          if (r.start > 0 && m && m.out && m.out.length === points.length) {
            out = m.out;
            for (var j = r.start; j < points.length; j++) out[j] = confluencePoint(points[j]);
            start = r.start;
          }
        } else {
          points = C.computeSeries({ candles: displayed, seriesByKey: C.buildInputs(ctx), config: config });
        }
        if (!out) out = points.map(confluencePoint);
        latest = points.length ? points[points.length - 1] : null;
      }
      confluenceMemo = { base: base, baseLen: base.length, n: n, paramsKey: paramsKey, derivatives: s.derivatives, raws: raws, out: out };
      pushTail(series, out, start);
      if (s.derivatives) s.derivatives.confluenceLatest = latest;
      followMainRange();
    }

    // --- Open Interest and Funding Rate lines on the price panel ---

    // A replay appends a bar to every line: the tailed form keeps that from redrawing its history.
    function addLine(chart, opts) {
      var panels = global.KSV_panelCharts;
      return panels && typeof panels.addTailedSeries === 'function' ? panels.addTailedSeries(chart, 'addLineSeries', opts) : chart.addLineSeries(opts);
    }
    function removeLineSeries(chart, line) {
      var panels = global.KSV_panelCharts;
      if (panels && typeof panels.removeSeries === 'function') panels.removeSeries(chart, line);
      else safe(function () { chart.removeSeries(line); });
    }
    var mainLines = { openInterest: null, fundingRate: null };
    // The library redraws every point of a series whose options were applied, so options that
    // did not change are not applied again.
    var styledAs = new WeakMap();
    function restyle(line, opts) {
      var key = JSON.stringify(opts);
      if (!line || styledAs.get(line) === key) return;
      safe(function () { line.applyOptions(opts); });
      styledAs.set(line, key);
    }
    var MAIN_LINES = {
      openInterest: { aligned: 'openInterestAligned', title: 'Open Interest', cssVar: '--accent', fallback: '#1683ff', scaleId: 'oi-main-overlay', position: 'left' },
      fundingRate: { aligned: 'fundingRateAligned', title: 'Funding Rate', cssVar: '--premium', fallback: '#f4b000', scaleId: 'funding-main-overlay', position: 'right' },
    };

    function cssColor(name, fallback) {
      var doc = global.document;
      var v = safe(function () { return global.getComputedStyle(doc.documentElement).getPropertyValue(name).trim(); });
      return v || fallback;
    }

    // Finite {time, value} pairs, ascending, the first of equal times.
    function overlayPoints(list) {
      var out = [];
      if (!Array.isArray(list)) return out;
      var sorted = true;
      for (var i = 0; i < list.length; i++) {
        var p = list[i];
        if (!p || !Number.isFinite(p.time) || !Number.isFinite(p.value)) continue;
        if (out.length && p.time < out[out.length - 1].time) sorted = false;
        out.push({ time: p.time, value: p.value });
      }
      if (!sorted) out.sort(function (a, b) { return a.time - b.time; });
      return out.filter(function (p, j) { return j === 0 || p.time !== out[j - 1].time; });
    }

    function removeLine(key, chart) {
      var line = mainLines[key];
      mainLines[key] = null;
      if (line && chart) removeLineSeries(chart, line);
      var pusher = global.KSV_seriesPush;
      if (line && pusher && typeof pusher.forget === 'function') pusher.forget(line);
    }

    function applyMainLine(key, chart) {
      var s = api.state();
      var def = MAIN_LINES[key];
      if (!s.indicatorParams) s.indicatorParams = {};
      if (!s.indicatorParams[key]) s.indicatorParams[key] = {};
      var wanted = s.indicatorParams[key].mainOverlay === true && api.isOn(key);
      var points = wanted ? overlayPoints(s.derivatives && s.derivatives[def.aligned]) : [];
      var show = wanted && points.length > 0;
      if (!show || !chart) {
        removeLine(key, chart);
        return;
      }
      if (!mainLines[key]) {
        mainLines[key] = safe(function () {
          return addLine(chart, {
            lineWidth: 2, priceLineVisible: false, lastValueVisible: true, crosshairMarkerVisible: false,
            title: def.title, color: cssColor(def.cssVar, def.fallback), priceScaleId: def.scaleId,
          });
        }) || null;
        if (!mainLines[key]) return;
        safe(function () {
          chart.priceScale(def.scaleId).applyOptions({ position: def.position, autoScale: true, scaleMargins: OVERLAY_MARGINS });
        });
      } else {
        // The colour follows the page theme.
        restyle(mainLines[key], { color: cssColor(def.cssVar, def.fallback) });
      }
      push(mainLines[key], points);
    }

    function applyDerivativeMainOverlays() {
      var s = api.state();
      if (!s) return;
      var chart = api.get('mainChart');
      applyMainLine('openInterest', chart);
      applyMainLine('fundingRate', chart);
    }

    // --- SMA, EMA and Bollinger lines on the price panel ---

    var BAND_DEFAULT = 'rgba(255, 59, 99, 0.55)';
    var priceLines = { sma: null, ema: null, bbBasis: null, bbUpper: null, bbLower: null };

    function dropPriceLine(name, chart) {
      var line = priceLines[name];
      priceLines[name] = null;
      if (line && chart) removeLineSeries(chart, line);
      var pusher = global.KSV_seriesPush;
      if (line && pusher && typeof pusher.forget === 'function') pusher.forget(line);
    }
    // Colour, width and style are applied on every call, so a theme or appearance change
    // restyles lines that already exist.
    function stylePriceLine(name, chart, color, ap, width) {
      var pct = Number.isFinite(Number(ap.opacity)) ? Number(ap.opacity) : 100;
      var opts = {
        color: api.colorWithOpacity(color, clamp(pct / 100, 0, 1)),
        lineWidth: Number.isFinite(Number(ap.lineWidth)) && Number(ap.lineWidth) > 0 ? Number(ap.lineWidth) : width,
      };
      // Solid unless picked, so dropping a picked style takes effect too.
      opts.lineStyle = ap.lineStyle ? api.lineStyleValue(ap.lineStyle) : 0;
      if (!priceLines[name]) {
        priceLines[name] = safe(function () {
          return addLine(chart, {
            color: opts.color, lineWidth: width, priceLineVisible: false, lastValueVisible: false, crosshairMarkerVisible: false,
          });
        }) || null;
      }
      var line = priceLines[name];
      restyle(line, opts);
      return line;
    }
    // One point per candle (a gap point where the average has no value yet), so the kept
    // history and a recomputed tail line up index by index.
    function perCandle(candles, points) {
      var out = new Array(candles.length);
      var j = 0;
      for (var i = 0; i < candles.length; i++) {
        var t = candles[i] && candles[i].time;
        while (j < points.length && points[j].time < t) j++;
        out[i] = j < points.length && points[j].time === t ? points[j] : { time: t };
      }
      return out;
    }
    function appearance(key) {
      var s = api.state();
      var map = s && s.indicatorAppearance;
      return chosenAppearance(map && map[key]);
    }

    function applyPriceOverlays() {
      var s = api.state();
      var chart = api.get('mainChart');
      var lib = indicators();
      if (!s || !s.indicators || !chart || !lib) {
        applyDerivativeMainOverlays();
        return;
      }
      var accent = cssColor('--accent', '#1683ff');
      if (api.isOn('sma')) {
        var smaAp = appearance('sma');
        var sma = stylePriceLine('sma', chart, smaAp.color || accent, smaAp, 2);
        var smaPeriod = params('sma').period || 20;
        var rs = computeWithTail('priceSma', String(smaPeriod), 2 * (Number(smaPeriod) || 20), function (candles) {
          return { line: perCandle(candles, lib.sma(candles, smaPeriod)) };
        }, true, true);
        if (sma) pushTail(sma, rs.out.line, rs.start);
      } else dropPriceLine('sma', chart);
      if (api.isOn('ema')) {
        var emaAp = appearance('ema');
        var ema = stylePriceLine('ema', chart, emaAp.color || cssColor('--premium', '#f4b000'), emaAp, 2);
        var emaPeriod = params('ema').period || 20;
        var re = computeWithTail('priceEma', String(emaPeriod), 60 * (Number(emaPeriod) || 20), function (candles) {
          return { line: perCandle(candles, lib.ema(candles, emaPeriod)) };
        }, true);
        if (ema) pushTail(ema, re.out.line, re.start);
      } else dropPriceLine('ema', chart);
      if (api.isOn('bollinger')) {
        var bbAp = appearance('bollinger');
        var p = params('bollinger');
        var bbPeriod = p.period || 20;
        var mult = Number(p.mult) || 2;
        var rb = computeWithTail('priceBollinger', bbPeriod + '|' + mult, 2 * (Number(bbPeriod) || 20), function (candles) {
          var b = lib.bollinger(candles, bbPeriod, mult);
          return { basis: perCandle(candles, b.basis), upper: perCandle(candles, b.upper), lower: perCandle(candles, b.lower) };
        }, true, true);
        var basis = stylePriceLine('bbBasis', chart, bbAp.basisColor || bbAp.color || accent, bbAp, 1);
        var upper = stylePriceLine('bbUpper', chart, bbAp.upperColor || bbAp.positiveColor || BAND_DEFAULT, bbAp, 1);
        var lower = stylePriceLine('bbLower', chart, bbAp.lowerColor || bbAp.negativeColor || BAND_DEFAULT, bbAp, 1);
        if (basis) pushTail(basis, rb.out.basis, rb.start);
        if (upper) pushTail(upper, rb.out.upper, rb.start);
        if (lower) pushTail(lower, rb.out.lower, rb.start);
      } else {
        dropPriceLine('bbBasis', chart);
        dropPriceLine('bbUpper', chart);
        dropPriceLine('bbLower', chart);
      }
      applyDerivativeMainOverlays();
    }

    return {
      applyVolatilityFromCurrentCandles: applyVolatilityFromCurrentCandles,
      applyRsiFromCurrentCandles: applyRsiFromCurrentCandles,
      applyMayerMultipleFromCurrentCandles: applyMayerMultipleFromCurrentCandles,
      applyMacdFromCurrentCandles: applyMacdFromCurrentCandles,
      applyConfluenceFromCurrentCandles: applyConfluenceFromCurrentCandles,
      applyDerivativeMainOverlays: applyDerivativeMainOverlays,
      applyPriceOverlays: applyPriceOverlays,
    };
  }

  global.KSV_seriesRenderers = {
    createSeriesRenderers: createSeriesRenderers,
    buildDisplayedCandles: buildDisplayedCandles,
    colorWithOpacity: colorWithOpacity,
  };
})(typeof window !== 'undefined' ? window : globalThis);
