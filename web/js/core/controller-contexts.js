// The contexts the composition root hands its engines when it builds them: for each engine the
// state, the elements and chart handles it reads (as getters, read when the engine needs them:
// panel charts are created on first need) and the root's operations it calls. The root shares
// what they read once at start-up, when the state, the element registry and the charts exist.
(function (global) {
  'use strict';

  // root: the composition root's engines (filled as they are built), its state, chart handles and
  // element registry, its helpers, and its own and its late-bound operations, by their names there.
  function createControllerContexts(root) {
    var E = root.E, state = root.state, charts = root.charts, registry = root.registry;
    var doc = root.doc, K = root.K, AXIS_MIN_WIDTH = root.AXIS_MIN_WIDTH;
    var fn = root.fn, moduleCall = root.moduleCall, guarded = root.guarded, via = root.via, setting = root.setting,
      nowMs = root.nowMs, byId = root.byId, h = root.h, withHandles = root.withHandles,
      panelCatalogue = root.panelCatalogue;
    var showToast = root.showToast, showStatus = root.showStatus, refreshStatus = root.refreshStatus,
      setLoadingIndicator = root.setLoadingIndicator, markInitialLoadComplete = root.markInitialLoadComplete,
      setInitialLoadingPhase = root.setInitialLoadingPhase, setLiveCandles = root.setLiveCandles,
      intervalToSeconds = root.intervalToSeconds, loadAndRender = root.loadAndRender,
      maybeLoadMoreHistory = root.maybeLoadMoreHistory, applyInitialViewport = root.applyInitialViewport,
      getMainTimeScale = root.getMainTimeScale, getMainVisibleLogicalRange = root.getMainVisibleLogicalRange;
    var getCurrentSymbol = root.getCurrentSymbol, getTimeframe = root.getTimeframe, getExchange = root.getExchange;
    var scheduleRedraw = root.scheduleRedraw, scheduleOverlayRedraw = root.scheduleOverlayRedraw,
      scheduleVolumeOverlayRedraw = root.scheduleVolumeOverlayRedraw,
      scheduleDerivativeOverlaysRedraw = root.scheduleDerivativeOverlaysRedraw,
      scheduleHeatmapRedraw = root.scheduleHeatmapRedraw, scheduleVpvrRedraw = root.scheduleVpvrRedraw,
      scheduleRebuildDerivedSeries = root.scheduleRebuildDerivedSeries,
      scheduleVolatilityRecompute = root.scheduleVolatilityRecompute, scheduleRsiRecompute = root.scheduleRsiRecompute,
      scheduleMacdRecompute = root.scheduleMacdRecompute,
      scheduleMayerMultipleRecompute = root.scheduleMayerMultipleRecompute,
      scheduleConfluenceRecompute = root.scheduleConfluenceRecompute;
    var syncLogicalRangeFromRange = root.syncLogicalRangeFromRange,
      syncFollowersToMainRange = root.syncFollowersToMainRange,
      applySharedTimeAxisVisibility = root.applySharedTimeAxisVisibility,
      getBottomTimeAxisOwner = root.getBottomTimeAxisOwner, snapToLatest = root.snapToLatest,
      getAxisWidth = root.getAxisWidth, activateSyncSource = root.activateSyncSource,
      applyTimeScaleOptions = root.applyTimeScaleOptions;
    var rebuildDerivedSeries = root.rebuildDerivedSeries, applyVpvrOverlay = root.applyVpvrOverlay;
    var applyAlignedDerivativesFromCurrentCandles = root.applyAlignedDerivativesFromCurrentCandles,
      scheduleDerivativesAlignToCandles = root.scheduleDerivativesAlignToCandles,
      ensureDerivativesCoverageForCandles = root.ensureDerivativesCoverageForCandles,
      scheduleLiveDerivativeRefresh = root.scheduleLiveDerivativeRefresh;
    var scheduleHeatmapRebuild = root.scheduleHeatmapRebuild,
      updatePersistentBinsForClosedCandle = root.updatePersistentBinsForClosedCandle,
      applyOrderbookHeatmap = root.applyOrderbookHeatmap,
      updateExtendedHistoryButtonVisibility = root.updateExtendedHistoryButtonVisibility;
    var resizeCanvases = root.resizeCanvases, resizeChartsToContainers = root.resizeChartsToContainers,
      updateSplittersVisibility = root.updateSplittersVisibility, schedulePersistLayout = root.schedulePersistLayout,
      updateOverlayPointerEvents = root.updateOverlayPointerEvents;
    var applyVolumeUi = root.applyVolumeUi, applyIndicatorsUi = root.applyIndicatorsUi,
      applyDerivativePanelsVisibility = root.applyDerivativePanelsVisibility;
    var connectLive = root.connectLive, disconnectLive = root.disconnectLive, fetchCandlesPage = root.fetchCandlesPage;

    var isInteractingNow = via('crosshair', 'isInteractingNow');
    function priceScaleWidth(chartName) {
      var chart = h(chartName);
      if (!chart) return 0;
      var w = guarded('[charts]', function () { return chart.priceScale('right').width(); });
      return Number.isFinite(w) ? w : 0;
    }
    function canvasOf(id) {
      return registry ? registry.ctx2d(id) : null;
    }

    function crosshairContext() {
      var ctx = {
        state: state,
        getTimeframe: getTimeframe,
        scheduleOverlayRedraw: scheduleOverlayRedraw,
        scheduleVolumeOverlayRedraw: scheduleVolumeOverlayRedraw,
        scheduleDerivativeOverlaysRedraw: scheduleDerivativeOverlaysRedraw,
        scheduleHeatmapRedraw: scheduleHeatmapRedraw,
        scheduleVpvrRedraw: scheduleVpvrRedraw,
        notePriceAxisDrag: via('schedulers', 'notePriceAxisDrag'),
        getBottomTimeAxisOwner: getBottomTimeAxisOwner,
      };
      return withHandles(ctx);
    }

    function viewportContext() {
      return withHandles({
        state: state,
        nowMs: nowMs,
        get chartMain() { return byId('chartMain'); },
        get shell() { return byId('shell'); },
        get mainPanel() { return byId('mainPanel'); },
        maybeLoadMoreHistory: function (o) { return maybeLoadMoreHistory(o); },
        syncFollowersToMainRange: function (range) { return syncFollowersToMainRange(range); },
        resizeCanvases: resizeCanvases,
        scheduleRedraw: scheduleRedraw,
        scheduleVpvrRedraw: scheduleVpvrRedraw,
        scheduleOrderbookHeatmapViewportRefresh: via('orderbookHeatmap', 'scheduleOrderbookHeatmapViewportRefresh'),
        positionExtendedHistoryButton: via('extendedHistory', 'positionExtendedHistoryButton'),
        remapPointer: via('crosshair', 'remapPointer'),
      });
    }

    function layoutContext() {
      var ctx = {
        state: state,
        isPanelVisible: registry ? registry.isPanelVisible : undefined,
        get panelsContainer() { return doc ? doc.querySelector('.panels') : null; },
        get heatmapCtx() { return canvasOf('heatmap'); },
        get orderbookHeatmapCtx() { return canvasOf('orderbookHeatmap'); },
        get overlayCtx() { return canvasOf('overlay'); },
        get overlayVolumeCtx() { return canvasOf('overlayVolume'); },
        scheduleRedraw: scheduleRedraw,
        scheduleVolumeOverlayRedraw: scheduleVolumeOverlayRedraw,
        schedulePersistLayout: schedulePersistLayout,
        getPanelCanvasTriples: function () {
          var PR = global.KSV_panelRegistry;
          if (!PR) return [];
          return panelCatalogue().concat(PR.COMMUNITY_SLOTS).map(function (p) {
            return { panelEl: byId(p.panelId), canvasEl: byId(p.overlayId), ctx: canvasOf(p.overlayId) };
          });
        },
        applyVolumeUi: applyVolumeUi,
        applyIndicatorsUi: applyIndicatorsUi,
        applyDerivativePanelsVisibility: applyDerivativePanelsVisibility,
        applySharedTimeAxisVisibility: applySharedTimeAxisVisibility,
        scheduleDerivativeOverlaysRedraw: scheduleDerivativeOverlaysRedraw,
        scheduleRebuildDerivedSeries: scheduleRebuildDerivedSeries,
      };
      return withHandles(ctx);
    }

    function heatmapContext() {
      return {
        state: state,
        storage: global.KSV_storagePolicy || null,
        getTimeframe: getTimeframe,
        refreshStatus: refreshStatus,
        scheduleHeatmapRedraw: scheduleHeatmapRedraw,
        applyVpvrOverlay: applyVpvrOverlay,
        // The drawers read the state through the facade; before it is published the start-up
        // sequence refreshes them itself right after publishing it.
        applyHeatmapUi: function () {
          return global.KSV_actions ? moduleCall('KSV_heatmapDrawers', 'applyHeatmapUi') : undefined;
        },
      };
    }

    function applyThemeNow(themeId, options) {
      var t = global.KSV_theme;
      if (!fn(t, 'applyTheme')) return themeId;
      return t.applyTheme(themeId, themeContext(!(options && options.persist === false)));
    }
    function viewContext() {
      return {
        state: state,
        byId: byId,
        applyTheme: applyThemeNow,
        applyThemeToDerivatives: charts.applyThemeToDerivatives,
        applyThemeToDerivativeSeries: charts.applyThemeToDerivativeSeries,
        applyGridVisibility: charts.applyGridVisibility,
        // The charts outside the indicator catalogue: the extra panel slots and the cycle comparison.
        applyThemeToExtraCharts: function () {
          ['KSV_communityPanels', 'KSV_cyclesPanel'].forEach(function (name) {
            var m = global[name];
            if (fn(m, 'applyTheme')) m.applyTheme();
          });
        },
        applySharedTimeAxisVisibility: applySharedTimeAxisVisibility,
        getMainVisibleLogicalRange: getMainVisibleLogicalRange,
        syncFollowersToMainRange: function (range) { return syncFollowersToMainRange(range); },
        scheduleDerivativesAlignToCandles: scheduleDerivativesAlignToCandles,
        scheduleVolatilityRecompute: scheduleVolatilityRecompute,
        followHeatmapTheme: via('heatmap', 'followTheme'),
        // The grid's cells are pages of their own.
        applyThemeToCells: function (id) {
          var m = global.KSV_multiscreen;
          if (fn(m, 'applyTheme')) m.applyTheme(id);
        },
        scheduleRedraw: scheduleRedraw,
      };
    }

    function orchestratorContext() {
      var ctx = {
        state: state,
        get mainChart() { return h('mainChart'); },
        updateSplittersVisibility: updateSplittersVisibility,
        applySharedTimeAxisVisibility: applySharedTimeAxisVisibility,
        resizeChartsToContainers: resizeChartsToContainers,
        resizeCanvases: resizeCanvases,
        getMainVisibleLogicalRange: getMainVisibleLogicalRange,
        syncLogicalRangeFromRange: syncLogicalRangeFromRange,
        applyTimeScaleOptions: applyTimeScaleOptions,
        syncDrawingPanelTargets: via('crosshair', 'syncDrawingPanelTargets'),
        scheduleRedraw: scheduleRedraw,
        scheduleDerivativeOverlaysRedraw: scheduleDerivativeOverlaysRedraw,
        scheduleVolatilityRecompute: scheduleVolatilityRecompute,
        scheduleRsiRecompute: scheduleRsiRecompute,
        scheduleMacdRecompute: scheduleMacdRecompute,
        scheduleMayerMultipleRecompute: scheduleMayerMultipleRecompute,
        scheduleConfluenceRecompute: scheduleConfluenceRecompute,
        schedulePersistLayout: schedulePersistLayout,
        // What a panel shown again is brought up to date with.
        refreshVolumeSeries: via('series', 'refreshVolumeSeries'),
        applyAlignedDerivativesFromCurrentCandles: applyAlignedDerivativesFromCurrentCandles,
        applyVolatilityFromCurrentCandles: via('series', 'applyVolatilityFromCurrentCandles'),
        applyRsiFromCurrentCandles: via('series', 'applyRsiFromCurrentCandles'),
        applyMacdFromCurrentCandles: via('series', 'applyMacdFromCurrentCandles'),
        applyMayerMultipleFromCurrentCandles: via('series', 'applyMayerMultipleFromCurrentCandles'),
        applyConfluenceFromCurrentCandles: via('series', 'applyConfluenceFromCurrentCandles'),
      };
      panelCatalogue().forEach(function (p) {
        Object.defineProperty(ctx, p.ensureName, { get: function () { return charts ? charts[p.ensureName] : null; }, enumerable: true });
      });
      return withHandles(ctx);
    }

    function overlayRenderersContext() {
      var fmt = global.KSV_fmt || {};
      var primitives = global.KSV_overlayRenderers.createCanvasPrimitives(function () {
        return { canvas: byId('overlay'), ctx: canvasOf('overlay') };
      });
      var panels = registry ? registry.getPanelOverlayDescriptors(function (key) { return h(key + 'Chart'); }) : [];
      var slots = global.KSV_communityPanels;
      if (fn(slots, 'getOverlayDescriptors')) panels = panels.concat(slots.getOverlayDescriptors());
      return {
        state: state,
        get heatmap() { return byId('heatmap'); },
        get heatmapCtx() { return canvasOf('heatmap'); },
        get orderbookHeatmap() { return byId('orderbookHeatmap'); },
        get orderbookHeatmapCtx() { return canvasOf('orderbookHeatmap'); },
        get overlay() { return byId('overlay'); },
        get overlayCtx() { return canvasOf('overlay'); },
        get overlayVolume() { return byId('overlayVolume'); },
        get overlayVolumeCtx() { return canvasOf('overlayVolume'); },
        clearCanvas: primitives.clearCanvas,
        drawLine: primitives.drawLine,
        drawHandle: primitives.drawHandle,
        drawLabel: primitives.drawLabel,
        getMainChart: function () { return h('mainChart'); },
        getVolumeChart: function () { return h('volumeChart'); },
        getMainTimeScale: getMainTimeScale,
        getVolumeTimeScale: function () {
          var c = h('volumeChart');
          return c ? guarded('[charts]', function () { return c.timeScale(); }) || null : null;
        },
        getMainRightPriceScaleWidth: function () { return priceScaleWidth('mainChart'); },
        getVolumeRightPriceScaleWidth: function () { return priceScaleWidth('volumeChart'); },
        getDerivativeAxisMinWidth: getAxisWidth,
        requestAxisWidth: via('sync', 'requestAxisWidth'),
        getBottomTimeAxisOwner: getBottomTimeAxisOwner,
        getCursorVariant: function () {
          var dm = global.KSV_drawingManager;
          return fn(dm, 'getCursorVariant') ? dm.getCursorVariant() : 'cross';
        },
        getTimeframeSeconds: function () { return intervalToSeconds(getTimeframe()); },
        toX: function (t) {
          var ts = getMainTimeScale();
          return ts ? ts.timeToCoordinate(t) : null;
        },
        toY: function (price) {
          var series = h('candleSeries');
          return series ? series.priceToCoordinate(price) : null;
        },
        isInteractingNow: isInteractingNow,
        // The crosshair's tag on the main price axis, in the axis' own unit (percent while comparing).
        formatMainPriceTag: charts.formatMainAxisPrice,
        formatCrosshairTimeLabel: fmt.formatCrosshairTimeLabel,
        formatPct: fmt.formatPct,
        formatUsd: fmt.formatUsd,
        get formatVolumeValue() { return fn(E.valueFormats, 'formatVolumeValue'); },
        get formatDerivativeCrosshairValue() { return fn(E.valueFormats, 'formatDerivativeCrosshairValue'); },
        getHeatColor: via('heatmap', 'getHeatColor'),
        indicatorPanels: panels,
      };
    }

    function themeContext(persist) {
      return {
        state: state, mainChart: h('mainChart'), volumeChart: h('volumeChart'), persist: persist,
        candleSeries: h('candleSeries'), volumeSeries: h('volumeSeries'), buildVolumeDataFromCandles: buildVolumeData,
      };
    }

    function preferencesContext() {
      return {
        getState: function () { return state; },
        storage: global.KSV_storagePolicy || null,
        byId: byId,
        get confluenceLoaded() { return !!E.confluence; },
        // Every theme goes through the whole restyle: charts, panels, overlays and palette.
        applyTheme: function (id, o) {
          if (E.view) return E.view.applyThemeChoice(id, o);
          return applyThemeNow(id, o);
        },
        applyPriceScaleMode: charts.applyPriceScaleMode,
        applyPriceScaleModeUi: charts.applyPriceScaleModeUi,
        applyGridVisibility: charts.applyGridVisibility,
        updateCandleCountdown: function () { if (E.countdown) E.countdown.updateCandleCountdown(); },
        get candleSeries() { return h('candleSeries'); },
        applyConfluenceConfigUi: function () { var a = global.KSV_actions; if (a && fn(a, 'applyConfluenceConfigUi')) a.applyConfluenceConfigUi(); },
        schedulePersistLayout: schedulePersistLayout,
        redrawPriceKeyed: function () {
          scheduleOverlayRedraw();
          scheduleVolumeOverlayRedraw();
          scheduleDerivativeOverlaysRedraw();
          scheduleVpvrRedraw();
          scheduleHeatmapRedraw({ immediate: true });
        },
      };
    }

    function initChartTemplates() {
      var T = global.KSV_chartTemplates;
      T.init({
        getState: function () { return state; },
        showToast: showToast,
        onApplied: function () {
          applyVolumeUi();
          if (E.preferences) E.preferences.applyViewSwitches();
          applyIndicatorsUi();
          applyDerivativePanelsVisibility();
          Promise.resolve(loadAndRender()).catch(function (err) { console.warn('[templates] load after apply failed', err); });
        },
      });
      if (state.user && state.user.isLoggedIn) T.refresh();
    }

    function workspaceContext() {
      return {
        getState: function () { return state; },
        storage: global.KSV_storagePolicy || null,
        layoutKey: K.LAYOUT_STORAGE_KEY,
        getShellVarPx: registry ? registry.getShellVarPx : null,
        setShellVarPx: registry ? registry.setShellVarPx : null,
        get getAllPanelsInOrder() { return fn(E.layout, 'getAllPanelsInOrder'); },
        get panelsContainer() { return doc ? doc.querySelector('.panels') : null; },
        getCurrentSymbol: getCurrentSymbol,
        get timeframeSelect() { return byId('timeframe'); },
        get symbolSelect() { return byId('symbolSelect'); },
        get exchangeSelect() { return byId('exchange'); },
        getContractList: function () {
          var src = global.KSV_oiAggregatedSources;
          return src && Array.isArray(src.CONTRACTS) ? src.CONTRACTS.map(function (x) { return x[0]; }) : null;
        },
        updateSymbolViews: via('market', 'updateSymbolViews'),
      };
    }

    function countdownContext() {
      return {
        state: state,
        getTimeframe: getTimeframe,
        get candleCountdown() { return byId('candleCountdown'); },
        get chartMain() { return byId('chartMain'); },
        get mainPlot() { return byId('mainPlot'); },
        get candleSeries() { return h('candleSeries'); },
        get mainChart() { return h('mainChart'); },
        getMainRightPriceScaleWidth: function () { return priceScaleWidth('mainChart'); },
      };
    }

    function themeVolumeColors() {
      var t = global.KSV_theme;
      if (!fn(t, 'getThemeVolumeColors')) return { up: '#fff', down: '#ff3b63' };
      return t.getThemeVolumeColors({ themePresets: t.THEME_PRESETS, themeState: state.theme });
    }
    function buildVolumeData(candles) {
      var t = global.KSV_theme;
      if (!fn(t, 'buildVolumeDataFromCandles')) return undefined;
      return t.buildVolumeDataFromCandles(candles, { themePresets: t.THEME_PRESETS, themeState: state.theme });
    }

    function seriesContext() {
      var ctx = {
        state: state,
        get timeframeSelect() { return byId('timeframe'); },
        axisMinWidth: AXIS_MIN_WIDTH,
        buildVolumeDataFromCandles: buildVolumeData,
        getThemeVolumeColors: themeVolumeColors,
        computeVolatilitySeriesFromCandles: function (c, o) { return moduleCall('KSV_charts', 'computeVolatilitySeriesFromCandles', c, o); },
        get ensureVolatilityChart() { return charts.ensureVolatilityChart; },
        get ensureRsiChart() { return charts.ensureRsiChart; },
        get ensureMacdChart() { return charts.ensureMacdChart; },
        applyAlignedDerivativesFromCurrentCandles: applyAlignedDerivativesFromCurrentCandles,
        scheduleDerivativesAlignToCandles: scheduleDerivativesAlignToCandles,
        ensureDerivativesCoverageForCandles: ensureDerivativesCoverageForCandles,
        scheduleLiveDerivativeRefresh: scheduleLiveDerivativeRefresh,
        scheduleVolatilityRecompute: scheduleVolatilityRecompute,
        scheduleRsiRecompute: scheduleRsiRecompute,
        scheduleMacdRecompute: scheduleMacdRecompute,
        scheduleMayerMultipleRecompute: scheduleMayerMultipleRecompute,
        scheduleConfluenceRecompute: scheduleConfluenceRecompute,
        scheduleRedraw: function () { scheduleRedraw(); charts.schedulePriceRangeCheck(); },
        scheduleHeatmapRebuild: scheduleHeatmapRebuild,
        updatePersistentBinsForClosedCandle: updatePersistentBinsForClosedCandle,
        applyOrderbookHeatmap: applyOrderbookHeatmap,
        refreshStatus: refreshStatus,
        setLoadingIndicator: setLoadingIndicator,
        syncFollowersToMainRange: syncFollowersToMainRange,
        activateSyncSource: activateSyncSource,
        getMainVisibleLogicalRange: getMainVisibleLogicalRange,
        snapToLatest: snapToLatest,
        getBottomTimeAxisOwner: getBottomTimeAxisOwner,
        setReplayTimeAxis: via('sync', 'setReplayTimeAxis'),
        relabelReplayTimeAxis: via('sync', 'relabelReplayTimeAxis'),
        syncReplayTimeline: via('sync', 'syncReplayTimeline'),
      };
      return withHandles(ctx);
    }

    function ensurePanelChart(key) {
      var cat = panelCatalogue();
      for (var i = 0; i < cat.length; i++) {
        if (cat[i].key === key) {
          var ensure = charts ? charts[cat[i].ensureName] : null;
          if (typeof ensure === 'function') ensure();
          return;
        }
      }
    }
    function derivativeSeriesColors() {
      var C = global.KSV_colors || {};
      var theme = global.KSV_theme;
      return moduleCall('KSV_charts', 'getThemeDerivativeSeriesColors', {
        themePresets: theme ? theme.THEME_PRESETS : null,
        themeState: state.theme,
        getCssVar: C.getCssVar,
        parseColorToRgba: C.parseColorToRgba,
      }) || {};
    }
    function candleColors() {
      var presets = global.KSV_theme ? global.KSV_theme.THEME_PRESETS : null;
      var preset = presets && (presets[state.theme.id] || presets.dark);
      var c = (preset && preset.candles) || {};
      return { up: c.upColor, down: c.downColor };
    }

    function buildIndicatorData() {
      var I = global.KSV_indicatorIntake;
      var A = global.KSV_derivativesAlignment;
      var R = global.KSV_derivativesRefresh;
      var MC = global.KSV_marketCache;
      if (fn(I, 'createIndicatorIntake')) {
        E.intake = I.createIndicatorIntake({
          state: state, getCurrentSymbol: getCurrentSymbol, getTimeframe: getTimeframe, showToast: showToast,
        });
      }
      var derivatives = {};
      if (fn(A, 'createDerivativesAlignment')) {
        var actx = {
          state: state,
          getCurrentSymbol: getCurrentSymbol,
          getTimeframe: getTimeframe,
          ensureChart: ensurePanelChart,
          getMainVisibleLogicalRange: getMainVisibleLogicalRange,
          syncFollowersToMainRange: function (range) { return syncFollowersToMainRange(range); },
          syncReplayTimeline: via('sync', 'syncReplayTimeline'),
          scheduleAxisWidthPass: via('sync', 'scheduleAxisWidthPass'),
          getPanelElement: function (key) { return byId(key + 'Panel'); },
          setLoadingIndicator: setLoadingIndicator,
          getDerivativeSeriesColors: derivativeSeriesColors,
          getCandleColors: candleColors,
          persistMarketCache: via('marketCache', 'persistMarketCache'),
        };
        Object.assign(derivatives, A.createDerivativesAlignment(withHandles(actx)));
      }
      if (fn(R, 'createDerivativesRefresh')) {
        Object.assign(derivatives, R.createDerivativesRefresh({
          state: state,
          get intake() { return E.intake || null; },
          getCurrentSymbol: getCurrentSymbol,
          getTimeframe: getTimeframe,
          getExchange: getExchange,
          applyAlignedDerivativesFromCurrentCandles: applyAlignedDerivativesFromCurrentCandles,
          ensureChart: ensurePanelChart,
          setLoadingIndicator: setLoadingIndicator,
          showToast: showToast,
        }));
      }
      E.derivatives = derivatives;
      if (fn(MC, 'createMarketCache')) {
        E.marketCache = MC.createMarketCache({
          state: state,
          storagePolicy: global.KSV_storagePolicy || null,
          storageKey: K.MARKET_CACHE_STORAGE_KEY,
          getCurrentSymbol: getCurrentSymbol,
          getTimeframe: getTimeframe,
          getExchange: getExchange,
          setLiveCandles: setLiveCandles,
          refreshStatus: refreshStatus,
          rebuildDerivedSeries: rebuildDerivedSeries,
          applyAlignedDerivativesFromCurrentCandles: applyAlignedDerivativesFromCurrentCandles,
          applyTimeScaleOptions: applyTimeScaleOptions,
          applySharedTimeAxisVisibility: applySharedTimeAxisVisibility,
          applyInitialViewport: applyInitialViewport,
        });
      }
    }

    function buildLiveStream() {
      var L = global.KSV_liveKlineStream;
      if (!fn(L, 'createLiveKlineStream')) return null;
      return L.createLiveKlineStream({
        state: state,
        getCurrentSymbol: getCurrentSymbol,
        getTimeframe: getTimeframe,
        getStreamBase: function () { return setting('BINANCE_FUTURES_STREAM_BASE', 'wss://fstream.binance.com'); },
        getRenderers: function () { return E.series || null; },
        setLiveCandles: setLiveCandles,
        showToast: showToast,
        refreshStatus: refreshStatus,
      });
    }

    function buildCandleHistory() {
      var H = global.KSV_candleHistory;
      if (!fn(H, 'createCandleHistory')) return null;
      // The planning and intake members of the indicator data, forwarded when that engine exists.
      var planner = ['getRequestedAggregatedIndicators', 'fundingExchangeQueryParams', 'oiAggregatedQueryParams',
        'computeDesiredDerivativesDaysFromCandles', 'formatIsoForBackend', 'reportIndicatorErrors',
        'processTier1Indicators', 'processTier2Indicators', 'processTier3Indicators', 'getCandleTimeRange',
        'receivedIndicatorNames'];
      var ctx = {
        state: state,
        getCurrentSymbol: getCurrentSymbol,
        getTimeframe: getTimeframe,
        getExchange: getExchange,
        getRestBase: function () { return setting('BINANCE_FUTURES_REST_BASE', 'https://fapi.binance.com'); },
        showStatus: showStatus,
        showToast: showToast,
        setLoadingIndicator: setLoadingIndicator,
        updateExtendedHistoryButtonVisibility: updateExtendedHistoryButtonVisibility,
        applyAlignedDerivativesFromCurrentCandles: applyAlignedDerivativesFromCurrentCandles,
        get fetchExtendedHistoryPage() { return fn(E.extendedHistory, 'fetchExtendedHistoryPage'); },
      };
      planner.forEach(function (name) {
        Object.defineProperty(ctx, name, { get: function () { return fn(E.intake, name); }, enumerable: true });
      });
      return H.createCandleHistory(ctx);
    }

    function pipelineContext() {
      var RT = global.KSV_reloadTransitionManager;
      return {
        state: state,
        resizeCanvases: resizeCanvases,
        updateOverlayPointerEvents: updateOverlayPointerEvents,
        applyTimeScaleOptions: applyTimeScaleOptions,
        applySharedTimeAxisVisibility: applySharedTimeAxisVisibility,
        disconnectLive: disconnectLive,
        connectLive: connectLive,
        fetchCandlesPage: fetchCandlesPage,
        setLiveCandles: setLiveCandles,
        revalidateWarmCache: function () {
          var a = global.KSV_actions;
          if (fn(a, 'recoverMarketData')) a.recoverMarketData('cache-restored', { force: true, fullWindow: true });
        },
        rebuildDerivedSeries: rebuildDerivedSeries,
        applyAlignedDerivativesFromCurrentCandles: applyAlignedDerivativesFromCurrentCandles,
        ensureDerivativesCoverageForCandles: ensureDerivativesCoverageForCandles,
        get ensureVolatilityChart() { return charts.ensureVolatilityChart; },
        scheduleVolatilityRecompute: scheduleVolatilityRecompute,
        scheduleRsiRecompute: scheduleRsiRecompute,
        scheduleMacdRecompute: scheduleMacdRecompute,
        scheduleMayerMultipleRecompute: scheduleMayerMultipleRecompute,
        scheduleConfluenceRecompute: scheduleConfluenceRecompute,
        applyInitialViewport: applyInitialViewport,
        refreshStatus: refreshStatus,
        markInitialLoadComplete: markInitialLoadComplete,
        setInitialLoadingPhase: setInitialLoadingPhase,
        beginReloadTransition: function () {
          if (fn(RT, 'begin')) RT.begin({ state: state, setLoadingIndicator: setLoadingIndicator });
        },
        endReloadTransition: function () {
          if (fn(RT, 'end')) RT.end({ state: state, setLoadingIndicator: setLoadingIndicator });
        },
        setLoadingIndicator: setLoadingIndicator,
        updateExtendedHistoryButtonVisibility: updateExtendedHistoryButtonVisibility,
        getMainTimeScale: getMainTimeScale,
        getMainVisibleLogicalRange: getMainVisibleLogicalRange,
        syncFollowersToMainRange: function (range) { return syncFollowersToMainRange(range); },
      };
    }

    function pagerContext() {
      return {
        state: state,
        fetchCandlesPage: fetchCandlesPage,
        refreshStatus: refreshStatus,
        mergeCandlesAscUnique: function (a, b) { return E.candles ? E.candles.mergeCandlesAscUnique(a, b) : a; },
        setLiveCandles: setLiveCandles,
        rebuildDerivedSeries: rebuildDerivedSeries,
        applyAlignedDerivativesFromCurrentCandles: applyAlignedDerivativesFromCurrentCandles,
        ensureDerivativesCoverageForCandles: ensureDerivativesCoverageForCandles,
        syncLogicalRangeFromRange: syncLogicalRangeFromRange,
        syncFollowersToMainRange: function (range) { return syncFollowersToMainRange(range); },
        activateSyncSource: activateSyncSource,
        scheduleRedraw: scheduleRedraw,
        get mainChart() { return h('mainChart'); },
        getMainTimeScale: getMainTimeScale,
        getMainVisibleLogicalRange: getMainVisibleLogicalRange,
        updateExtendedHistoryButtonVisibility: updateExtendedHistoryButtonVisibility,
      };
    }

    return {
      crosshairContext: crosshairContext, viewportContext: viewportContext, layoutContext: layoutContext,
      heatmapContext: heatmapContext, viewContext: viewContext, orchestratorContext: orchestratorContext,
      overlayRenderersContext: overlayRenderersContext, preferencesContext: preferencesContext,
      initChartTemplates: initChartTemplates, workspaceContext: workspaceContext, countdownContext: countdownContext,
      seriesContext: seriesContext, buildIndicatorData: buildIndicatorData, buildLiveStream: buildLiveStream,
      buildCandleHistory: buildCandleHistory, pipelineContext: pipelineContext, pagerContext: pagerContext,
    };
  }

  global.KSV_controllerContexts = { createControllerContexts: createControllerContexts };
})(typeof window !== 'undefined' ? window : globalThis);
