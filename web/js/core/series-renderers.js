// Turns the displayed candles and the aligned data of the state into chart-series data: candles,
// volume, the live bar, the emptying during a reload, alert lines and series appearance. The
// indicator series computed in the page live in core/computed-series.js (createComputedSeries).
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
  // Data panels' series that the reload's emptying leaves alone.
  var UNALIGNED_SERIES = ['oiAggregatedSeries', 'fundingExchangeSeries', 'optionsOpenInterestSeries'];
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

  // The computed indicator series live in core/computed-series.js; without it they stay empty.
  var createComputedSeries = (global.KSV_engineContext
    ? global.KSV_engineContext.sibling('KSV_computedSeries', '[series]')
    : function () { return function () { return undefined; }; })('createComputedSeries');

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
    // The volume series of a switched-off volume panel is left alone: its chart would repaint
    // for every bar it is given, shown or not. Showing the panel fills it (refreshVolumeSeries).
    function shownVolumeSeries() {
      var s = state();
      var series = get('volumeSeries');
      return !(s && s.layout && s.layout.volumeEnabled === false) ? series : null;
    }
    function refreshVolumeSeries() {
      var series = shownVolumeSeries();
      if (series) setData(series, volumeData(displayedCandles()));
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

    // The candles' price format (the axis, the last-value tag and the price lines read it) follows
    // the market's magnitude; state.market.pricePrecision mirrors it for the page's own price
    // tags. A new market is read afresh, the same one keeps its decimals near a band's edge.
    var formatted = { series: null, symbol: null, precision: null };
    function lastClose(candles) {
      for (var i = candles.length - 1; i >= 0; i--) {
        var close = candles[i] && Number(candles[i].close);
        if (Number.isFinite(close) && close > 0) return close;
      }
      return null;
    }
    function fitPriceFormat(candles) {
      var P = global.KSV_pricePrecision;
      var series = get('candleSeries');
      var s = state();
      var price = Array.isArray(candles) ? lastClose(candles) : null;
      if (!P || !series || typeof series.applyOptions !== 'function' || !s || !s.market || price === null) return false;
      var symbol = s.market.symbol || null;
      var same = formatted.series === series && formatted.symbol === symbol;
      var next = P.followPrecision(same ? formatted.precision : null, price);
      if (same && next === formatted.precision) return false;
      formatted = { series: series, symbol: symbol, precision: next };
      s.market.pricePrecision = next;
      safe(function () { series.applyOptions({ priceFormat: P.priceFormat(next) }); });
      return true;
    }

    var computed = createComputedSeries({
      get: get, op: op, call: call, state: state, isOn: isOn, timeframe: timeframe,
      displayedCandles: displayedCandles, mainRange: mainRange, syncFollowers: syncFollowers, raf: raf,
      colorWithOpacity: colorWithOpacity, lineStyleValue: lineStyleValue,
      safe: safe, clamp: clamp, buildDisplayedCandles: buildDisplayedCandles, chosenAppearance: chosenAppearance,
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
        getPriceAxisWidth: function () {
          var chart = get('mainChart');
          return chart ? safe(function () { return chart.priceScale('right').width(); }) : null;
        },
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
        // Drawn in this task with the candles and the other panels: a frame later the panel
        // would show the history before (a replay's start or stop swaps it whole) under the new
        // range, or nothing.
        if (isOn('volatility')) { call('ensureVolatilityChart'); applyVolatilityFromCurrentCandles(); }
        if (anyDataPanelOn()) call('applyAlignedDerivativesFromCurrentCandles', { candles: s.market.candles, syncViewport: syncViewport });
        if (isOn('rsi')) { call('ensureRsiChart'); applyRsiFromCurrentCandles(); }
        if (isOn('mayerMultiple')) applyMayerMultipleFromCurrentCandles();
        if (isOn('macd')) { call('ensureMacdChart'); applyMacdFromCurrentCandles(); }
        if (isOn('confluence')) applyConfluenceFromCurrentCandles();
      }
      refreshSlotPanels(s);
      applyPriceOverlays();
      applyVpvrOverlay();
      applyAlertLines();
      call('applyOrderbookHeatmap');
      if (incremental && isOn('volatility')) call('scheduleVolatilityRecompute');
      if (!incremental || !foldIntoHeatmap(incremental)) call('scheduleHeatmapRebuild', s.market.candles, timeframe());
    }

    // The extra panel slots (order flow, custom indicators) compute from the candles on their
    // own schedule. A replay's start, end or new source swaps the whole history: a slot still
    // holding the other history's points would lay both on the shared time axis, so the slots
    // are emptied then and the order flow, computed in place, is drawn again at once.
    var LIVE_HISTORY = {};
    var shownHistory = LIVE_HISTORY;
    function historyShown(s) {
      var engine = global.KSV_replayEngine;
      if (!(s.replay && s.replay.active) || !engine || typeof engine.getReplaySourceCandles !== 'function') return LIVE_HISTORY;
      return engine.getReplaySourceCandles(s) || LIVE_HISTORY;
    }
    function refreshSlotPanels(s) {
      var flow = global.KSV_orderFlow;
      var builder = global.KSV_communityBuilder;
      var history = historyShown(s);
      if (history !== shownHistory) {
        shownHistory = history;
        var panels = global.KSV_communityPanels;
        if (panels && typeof panels.clearAllSeries === 'function') safe(function () { panels.clearAllSeries(); });
        if (flow && typeof flow.renderActive === 'function') safe(function () { flow.renderActive(); });
        // A history computed before (the live one at a replay's end) is drawn again at once.
        var drawn = builder && typeof builder.drawHistoryNow === 'function' && safe(function () { return builder.drawHistoryNow(); });
        if (builder && typeof builder.scheduleRecompute === 'function') safe(function () { builder.scheduleRecompute({ force: true, showLoading: !drawn }); });
        return;
      }
      if (!(s.replay && s.replay.active)) return;
      // Replay steps come as rebuilds, not as live candles.
      if (flow && typeof flow.scheduleRecompute === 'function') safe(function () { flow.scheduleRecompute(); });
      if (builder && typeof builder.scheduleRecompute === 'function') safe(function () { builder.scheduleRecompute(); });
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

    // The library updates a series only at or after its last bar: bars that change anything
    // older (a resume window reaching back) need the whole list set again.
    function updatableInPlace(series, bars) {
      if (!series || typeof series.dataByIndex !== 'function') return false;
      var lastBar = safe(function () { return series.dataByIndex(Number.MAX_SAFE_INTEGER, -1); });
      if (!lastBar || typeof lastBar.time !== 'number') return false;
      var last = lastBar.time;
      for (var i = 0; i < bars.length; i++) {
        if (!bars[i] || !(bars[i].time >= last)) return false;
        last = bars[i].time;
      }
      return true;
    }
    function incrementalBars(incrementalCandles) {
      var s = state();
      var liveCandle = s.replay && s.replay.active ? null : s.live && s.live.currentCandle;
      // A revealed bar moves the end of the labelled times.
      if (s.replay && s.replay.active && op('relabelReplayTimeAxis')) call('relabelReplayTimeAxis');
      var fresh = buildDisplayedCandles(incrementalCandles, liveCandle);
      if (!fresh.length || !updatableInPlace(get('candleSeries'), fresh)) return null;
      var volumeSeries = shownVolumeSeries();
      if (volumeSeries && !updatableInPlace(volumeSeries, fresh)) return null;
      return fresh;
    }

    function rebuildIncremental(fresh) {
      var candleSeries = get('candleSeries');
      var volumeSeries = shownVolumeSeries();
      var colors = volumeColors();
      for (var i = 0; i < fresh.length; i++) {
        candleSeries.update(fresh[i]);
        if (volumeSeries) volumeSeries.update(volumePoint(fresh[i], colors));
      }
      fitPriceFormat(fresh);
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

    // A load that ended without candles (none, or failed): the data and script panels align to
    // candles, so with none they would keep the last market's series under the new header, and
    // no reply or recompute is left to put out their dots.
    function emptyPanelsWithoutCandles(s) {
      CLEARED_SERIES.concat(UNALIGNED_SERIES).forEach(function (name) {
        if (name !== 'candleSeries' && name !== 'volumeSeries') setData(get(name), []);
      });
      var panels = global.KSV_communityPanels;
      if (panels && typeof panels.clearAllSeries === 'function') safe(function () { panels.clearAllSeries(); });
      var dots = s.loadingIndicators || {};
      Object.keys(dots).forEach(function (key) { if (dots[key]) call('setLoadingIndicator', key, false); });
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
        // The panels computed from the candles go with them: none may keep the last market's.
        applyDerivedAfterCandles(opts.syncViewport, false);
        if (!(s.transition && s.transition.active)) emptyPanelsWithoutCandles(s);
        return;
      }
      // Before the bars, so their first paint already reads in the market's decimals.
      fitPriceFormat(displayed);
      setData(candleSeries, displayed);
      var chart = get('mainChart');
      if (opts.resetPriceScale && chart) safe(function () { chart.priceScale('right').applyOptions({ autoScale: true }); });
      mark('first-chart-data');
      if (shownVolumeSeries()) setData(volumeSeries, volumeData(displayed));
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
        var fresh = Array.isArray(opts.incrementalCandles) && opts.incrementalCandles.length && displayed.length
          ? incrementalBars(opts.incrementalCandles) : null;
        if (fresh) {
          try {
            rebuildIncremental(fresh);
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
      if (s.layout) s.layout.programmaticScroll = true;
      try {
        run();
        // The range the price chart has after the bars were set: a revealed or appended bar
        // scrolls it on by one, and the panels with it as they gain that bar. The range from
        // before would be applied at their next paint and hold them a bar behind for a frame.
        syncFollowers(mainRange());
      } finally {
        raf(function () {
          syncFollowers(mainRange());
          call('scheduleRedraw');
          setTimeout(function () { if (s.layout) s.layout.programmaticScroll = false; }, 0);
        });
      }
      call('refreshStatus');
    }

    var PRICE_FIELDS = ['open', 'high', 'low', 'close'];
    // The bar the charts show for this bar's time, as the live updates and rebuilds gave it them.
    function samePrices(a, b) {
      for (var i = 0; i < PRICE_FIELDS.length; i++) if (a[PRICE_FIELDS[i]] !== b[PRICE_FIELDS[i]]) return false;
      return true;
    }
    function sameVolumeBar(a, b) {
      var colors = { up: 'up', down: 'down' };
      var p = volumePoint(a, colors);
      var q = volumePoint(b, colors);
      return p.value === q.value && p.color === q.color;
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
        if (!Array.isArray(real)) return;
        var lastReal = real[real.length - 1];
        // The forming candle is kept, not drawn: the exit shows the market as it stands.
        if (!isFinal) {
          if (!lastReal || candle.time >= lastReal.time) s.live.currentCandle = candle;
          return;
        }
        if (lastReal && lastReal.time === candle.time) real[real.length - 1] = candle;
        else if (!lastReal || candle.time > lastReal.time) real.push(candle);
        var kept = s.live.currentCandle;
        if (kept && !(kept.time > candle.time)) s.live.currentCandle = null;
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
      var volumeSeries = shownVolumeSeries();
      if (stale) {
        var displayed = displayedCandles();
        setData(candleSeries, displayed);
        if (volumeSeries) setData(volumeSeries, volumeData(displayed));
      } else {
        // The exchange repeats a bar whose trades moved only its volume, or nothing at all: a
        // chart whose bar would stay as drawn is not asked to repaint.
        var shown = forming && forming.time === candle.time ? forming : sameSlot ? last : null;
        var priceMoved = !!candleSeries && !(shown && samePrices(shown, candle));
        var volumeMoved = !!volumeSeries && !(shown && sameVolumeBar(shown, candle));
        if (priceMoved) safe(function () { candleSeries.update(candle); });
        if (volumeMoved) safe(function () { volumeSeries.update(volumePoint(candle, volumeColors())); });
        // Nothing computed from the candles can change either.
        if (!priceMoved && !volumeMoved && !isFinal) return;
      }
      // The crosshair's tag reads the new decimals at once, not at the pointer's next move.
      if (fitPriceFormat([candle])) call('scheduleRedraw');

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
    function alertDrawn(a, symbol) {
      var svc = global.KSV_alertsService;
      return !!(svc && typeof svc.drawnOn === 'function' && safe(function () { return svc.drawnOn(a, symbol); }));
    }
    function applyAlertLines() {
      var series = get('candleSeries');
      if (!series) return;
      alertLines.forEach(function (line) { safe(function () { series.removePriceLine(line); }); });
      alertLines = [];
      var s = state();
      var alerts = s && Array.isArray(s.alerts) ? s.alerts : [];
      var symbol = s && s.market ? s.market.symbol : null;
      alerts.forEach(function (a) {
        if (!alertDrawn(a, symbol)) return;
        var threshold = Number(a.threshold);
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
      refreshVolumeSeries: refreshVolumeSeries,
      applyIndicatorAppearance: applyIndicatorAppearance,
    };
    global.KSV_seriesRenderers.applyIndicatorAppearance = applyIndicatorAppearance;
    global.KSV_seriesRenderers.applyDerivativeMainOverlays = applyDerivativeMainOverlays;
    return instance;
  }

  global.KSV_seriesRenderers = {
    createSeriesRenderers: createSeriesRenderers,
    buildDisplayedCandles: buildDisplayedCandles,
    colorWithOpacity: colorWithOpacity,
  };
})(typeof window !== 'undefined' ? window : globalThis);
