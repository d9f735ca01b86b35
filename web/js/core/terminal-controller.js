// The terminal's composition root: builds the state, the charts and every engine once, in a fixed
// order, publishes the action facade and starts the first load. Each step that needs a module
// looks it up when it runs and is skipped when the module or member is missing.
(function (global) {
  'use strict';

  var doc = global.document;
  var K = global.KSV_constants || {};
  var SYMBOL = K.SYMBOL;
  var AXIS_MIN_WIDTH = 90;
  var E = {}; // engines, filled in start-up order
  // The extended-history script runs after the controller; its page instance is looked up on use.
  Object.defineProperty(E, 'extendedHistory', { get: function () { return global.KSV_extendedHistory || null; } });

  function fn(obj, name) {
    return obj && typeof obj[name] === 'function' ? obj[name] : null;
  }
  function moduleCall(globalName, member) {
    var mod = global[globalName];
    var f = fn(mod, member);
    if (!f) {
      skipped(globalName + '.' + member);
      return undefined;
    }
    return f.apply(mod, Array.prototype.slice.call(arguments, 2));
  }
  function guarded(label, work) {
    try {
      return work();
    } catch (err) {
      console.warn(label, err);
      return undefined;
    }
  }
  // A facade operation that forwards to an engine member once the engine exists.
  // Each forward is declared, so a test sees one whose engine never gets the member. The engine's
  // own rule is the only one: without the engine the call is skipped and reported, never redone here.
  function via(engine, member) {
    var W = global.KSV_engineContext;
    if (W && W.declare) W.declare('E.' + engine + '.' + member, function () { return fn(E[engine], member); });
    return function () {
      var e = E[engine];
      var f = fn(e, member);
      if (f) return f.apply(e, arguments);
      skipped('E.' + engine + '.' + member);
      return undefined;
    };
  }
  function skipped(label) {
    var W = global.KSV_engineContext;
    if (W && W.reportSkip) W.reportSkip('[controller] ' + label);
  }
  function mark(name) {
    moduleCall('KSV_startupPerf', 'mark', name);
  }
  function nowMs() {
    var p = global.performance;
    return p && typeof p.now === 'function' ? p.now() : Date.now();
  }
  // Service addresses are settings: a page global wins over the catalogue, then the public host.
  function setting(name, fallback) {
    var v = global[name];
    if (typeof v === 'string' && v) return v;
    return typeof K[name] === 'string' && K[name] ? K[name] : fallback;
  }
  // A session that cannot start leaves a terminal that works signed out: with no session there is
  // nothing to hydrate, show, poll or close, and asking to sign in says why nothing opens.
  var NO_SESSION = {
    hydrateAuthStateFromStorage: function () {}, applyAuthUiFromState: function () {},
    checkSessionWithWordPress: function () { return Promise.resolve(false); },
    openLoginModal: function () { showToast('Sign-in is unavailable right now.', 2600); }, closeLoginModal: function () {},
    startAuthSessionPolling: function () {}, stopAuthSessionPolling: function () {},
    startBackgroundAuthPoll: function () {}, stopBackgroundAuthPoll: function () {},
  };
  function startAccount() {
    E.auth = NO_SESSION;
    try {
      if (fn(global.KSV_authSession, 'init')) {
        E.auth = global.KSV_authSession.init({
          state: state, constants: K, elements: {}, uiHelpers: global.KSV_uiHelpers, deferStart: afterFirstPaint,
        });
      }
    } catch (err) {
      console.error('[Auth] session init failed', err);
      E.auth = NO_SESSION;
    }
    // The chat only builds its launcher here; it reads nothing until it is opened.
    try {
      if (fn(global.KSV_liveChat, 'init')) global.KSV_liveChat.init({ state: state, openLoginModal: function () { E.auth.openLoginModal(); } });
    } catch (err) {
      console.error('[LiveChat] init failed', err);
    }
    E.auth.hydrateAuthStateFromStorage();
  }
  function appEl() {
    return doc ? doc.querySelector('.app') : null;
  }
  // Work the first chart does not need starts once it has painted, in the order queued here.
  var deferred = null;
  function deferredStart() {
    if (deferred) return deferred;
    var D = global.KSV_deferredStart;
    var W = global.KSV_engineContext;
    var requestFrame = W && fn(W, 'create') ? W.create({}, '[startup]').raf : null;
    // Without the queue module deferred work runs at once, so there is nothing to release.
    deferred = D && fn(D, 'createDeferredStart')
      ? D.createDeferredStart({ requestFrame: requestFrame, isHidden: function () { return !!(doc && doc.hidden); } })
      : { defer: function (label, work) { guarded(label, work); }, release: function () {}, flush: function () {} };
    return deferred;
  }
  function afterFirstPaint(label, work) {
    deferredStart().defer(label, work);
  }

  var registry = null;
  var state = null;
  var charts = null;
  function byId(id) {
    return registry ? registry.byId(id) : doc ? doc.getElementById(id) : null;
  }
  function h(name) {
    return charts ? charts.handles[name] || null : null;
  }
  function panelCatalogue() {
    var PR = global.KSV_panelRegistry;
    return PR ? PR.PANEL_CATALOGUE : [];
  }
  // Every chart and series handle as a getter read when the engine needs it: panel charts are
  // created on first need, after the engines.
  function withHandles(ctx) {
    Object.keys(charts.handles).forEach(function (name) {
      Object.defineProperty(ctx, name, { get: function () { return h(name); }, enumerable: true, configurable: true });
    });
    return ctx;
  }

  // ---- messages and status -----------------------------------------------------------------
  function showToast(message, ms) {
    return moduleCall('KSV_toast', 'showToast', message, ms);
  }
  function showStatus() { /* the status text has no visible place in this page */ }
  // Behind the grid the page's own stream is closed on purpose and the cells stream instead, so
  // the footer reads theirs. Either way round the streams are only being replaced: until the new
  // ones first open (bounded), the reading from before the switch stands.
  var HANDOVER_LIMIT_MS = 20000;
  var handover = null;
  function startHandover() {
    handover = { since: Date.now(), open: !!(E.chrome && E.chrome.lastShownOpen && E.chrome.lastShownOpen()) };
    var mine = handover;
    setTimeout(function () {
      if (handover !== mine) return;
      handover = null;
      refreshStatus();
    }, HANDOVER_LIMIT_MS);
  }
  // A stream reads true (open), false (lost) or null (not yet open since the switch began).
  function streamReading(open, lastConnectedAt) {
    if (open) return true;
    if (handover && !((lastConnectedAt || 0) >= handover.since)) return null;
    return false;
  }
  function liveReading(cells) {
    var own = !!(E.live && E.live.isOpen());
    if (state && state.live) state.live.shownOpen = own;
    var readings = cells ? cells.map(function (c) { return streamReading(!!(c && c.open), c && c.lastConnectedAt); })
      : [streamReading(own, state && state.live && state.live.lastConnectedAt)];
    if (readings.indexOf(false) >= 0) return false;
    if (readings.indexOf(true) >= 0) return true;
    return !!(handover && handover.open);
  }
  function refreshStatus() {
    var M = global.KSV_multiscreen;
    var cells = chartParked ? (fn(M, 'cellStreams') ? M.cellStreams() : []) : null;
    var open = liveReading(cells);
    if (open && !chartParked && handover && E.live && E.live.isOpen()) handover = null;
    // Behind the grid the footer speaks for the cells, and one replaying shows past bars.
    var replaying = cells ? cells.some(function (c) { return !!(c && c.replaying); }) : !!(state && state.replay && state.replay.active);
    if (E.chrome) E.chrome.showLiveStatus(open, replaying);
    if (fn(M, 'tellGrid')) M.tellGrid();
  }
  if (typeof global.addEventListener === 'function') {
    global.addEventListener('ksv:cell-live', function () { if (chartParked) refreshStatus(); });
  }

  // ---- start-up overlay --------------------------------------------------------------------
  function setInitialLoadingOverlay(visible) {
    moduleCall('KSV_initialLoader', visible ? 'show' : 'hide');
  }
  function setInitialLoadingPhase(key, label, percent) {
    moduleCall('KSV_initialLoader', 'setPhase', key, label, percent);
  }
  function revealWorkspace() {
    var app = appEl();
    if (app) app.classList.remove('is-initial-loading');
    mark('workspace-ready');
    try {
      global.dispatchEvent(new global.Event('ksv:workspace-ready'));
    } catch (_) { /* a listener failure is not ours */ }
  }
  // Calls done once the chart has painted what the load just set: the library paints in the next
  // frame (its frame was asked before this one), and the frame after it has been shown. A page
  // that runs no frames (hidden) shows nothing either: after 1 s it goes on without them.
  var CHART_PAINT_WAIT_MS = 1000;
  function afterChartPaint(done) {
    var finished = false;
    var finish = function () {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      done();
    };
    var timer = setTimeout(finish, CHART_PAINT_WAIT_MS);
    var W = global.KSV_engineContext;
    var frame = W && fn(W, 'create') ? W.create({}, '[startup]').raf : null;
    if (frame) frame(function () { frame(finish); });
  }
  function markInitialLoadComplete() {
    state.ui.initialLoading = false;
    state.ui.initialLoadComplete = true;
    if (state.market.candles.length) mark('first-chart-data');
    mark('initial-load-complete');
    deferredStart().release();
    var loader = global.KSV_initialLoader;
    if (fn(loader, 'complete')) {
      loader.complete({ onReveal: revealWorkspace, afterPaint: afterChartPaint });
      return;
    }
    revealWorkspace();
    setInitialLoadingOverlay(false);
  }

  // ---- candles ---------------------------------------------------------------------------
  // The replay engine owns which list is shown: without it the candle lists are not replaced.
  function setLiveCandles(list) {
    var R = global.KSV_replayEngine;
    if (fn(R, 'setLiveCandles')) return R.setLiveCandles(state, list);
    skipped('KSV_replayEngine.setLiveCandles');
    return undefined;
  }
  function intervalToSeconds(tf) {
    var H = global.KSV_candleHistory;
    if (fn(H, 'intervalToSeconds')) return H.intervalToSeconds(tf);
    skipped('KSV_candleHistory.intervalToSeconds');
    return undefined;
  }
  var getCurrentSymbol = via('market', 'getCurrentSymbol');
  var getTimeframe = via('market', 'getTimeframe');
  var getExchange = via('market', 'getExchange');

  // ---- late-bound operations of the engines -------------------------------------------------
  var scheduleRedraw = via('schedulers', 'scheduleRedraw');
  var scheduleOverlayRedraw = via('schedulers', 'scheduleOverlayRedraw');
  var scheduleVolumeOverlayRedraw = via('schedulers', 'scheduleVolumeOverlayRedraw');
  var scheduleDerivativeOverlaysRedraw = via('schedulers', 'scheduleDerivativeOverlaysRedraw');
  var scheduleHeatmapRedraw = via('schedulers', 'scheduleHeatmapRedraw');
  var scheduleVpvrRedraw = via('schedulers', 'scheduleVpvrRedraw');
  var scheduleRebuildDerivedSeries = via('schedulers', 'scheduleRebuildDerivedSeries');
  var scheduleVolatilityRecompute = via('schedulers', 'scheduleVolatilityRecompute');
  var scheduleRsiRecompute = via('schedulers', 'scheduleRsiRecompute');
  var scheduleMacdRecompute = via('schedulers', 'scheduleMacdRecompute');
  var scheduleMayerMultipleRecompute = via('schedulers', 'scheduleMayerMultipleRecompute');
  var scheduleConfluenceRecompute = via('schedulers', 'scheduleConfluenceRecompute');

  var registerChartForTimeSync = via('sync', 'registerChartForTimeSync');
  var syncLogicalRangeFromRange = via('sync', 'syncLogicalRangeFromRange');
  var syncFollowersToMainRange = via('sync', 'syncFollowersToMainRange');
  var applySharedTimeAxisVisibility = via('sync', 'applySharedTimeAxisVisibility');
  var getBottomTimeAxisOwner = via('sync', 'getBottomTimeAxisOwner');
  var snapToLatest = via('sync', 'snapToLatest');
  // The one right price-scale width of every chart on the time axis (the time-axis manager owns it).
  var getAxisWidth = via('sync', 'axisWidth');
  // The framing becomes the zoom that width changes keep, so a width still settling at start
  // (the drawing sidebar opening, the library's late autosize) does not undo it.
  function applyInitialViewport() {
    var range = via('sync', 'applyInitialViewport')();
    if (range && fn(E.viewport, 'recordRangeForWidthRefit')) E.viewport.recordRangeForWidthRefit(range, { framing: true });
    return range;
  }
  var activateSyncSource = via('sync', 'activateSyncSource');
  function getMainTimeScale() {
    var c = h('mainChart');
    return c ? guarded('[charts]', function () { return c.timeScale(); }) || null : null;
  }
  function getMainVisibleLogicalRange() {
    var ts = getMainTimeScale();
    if (!ts) return null;
    try {
      return ts.getVisibleLogicalRange() || null;
    } catch (_) {
      return null;
    }
  }
  var applyTimeScaleOptions = via('viewport', 'applyTimeScaleOptions');

  var rebuildDerivedSeries = via('series', 'rebuildDerivedSeries');
  var applyPriceOverlays = via('series', 'applyPriceOverlays');
  var applyRsiFromCurrentCandles = via('series', 'applyRsiFromCurrentCandles');
  var applyMacdFromCurrentCandles = via('series', 'applyMacdFromCurrentCandles');
  var applyMayerMultipleFromCurrentCandles = via('series', 'applyMayerMultipleFromCurrentCandles');
  var applyVpvrOverlay = via('series', 'applyVpvrOverlay');
  var clearDisplayedSeries = via('series', 'clearDisplayedSeries');
  function applyConfluenceFromCurrentCandles() {
    via('series', 'applyConfluenceFromCurrentCandles')();
    via('confluence', 'applyConfluenceButtonUi')();
  }
  function applyAlertLines() {
    via('series', 'applyAlertLines')();
    scheduleOverlayRedraw();
  }

  // Seams of the indicator data: the alignment, coverage, refresh, planning and intake engines.
  var applyAlignedDerivativesFromCurrentCandles = via('derivatives', 'applyAlignedDerivativesFromCurrentCandles');
  var scheduleDerivativesAlignToCandles = via('derivatives', 'scheduleDerivativesAlignToCandles');
  var ensureDerivativesCoverageForCandles = via('derivatives', 'ensureDerivativesCoverageForCandles');
  var refreshDerivativesData = via('derivatives', 'refreshDerivativesData');
  var scheduleLiveDerivativeRefresh = via('derivatives', 'scheduleLiveDerivativeRefresh');
  var hydrateMarketCache = via('marketCache', 'hydrateMarketCache');

  var scheduleHeatmapRebuild = via('heatmap', 'scheduleHeatmapRebuild');
  var updatePersistentBinsForClosedCandle = via('heatmap', 'updatePersistentBinsForClosedCandle');
  var applyOrderbookHeatmap = via('orderbookHeatmap', 'applyOrderbookHeatmap');
  var updateExtendedHistoryButtonVisibility = via('extendedHistory', 'updateExtendedHistoryButtonVisibility');

  var resizeCanvases = via('layout', 'resizeCanvases');
  var resizeChartsToContainers = via('layout', 'resizeChartsToContainers');
  var updateSplittersVisibility = via('layout', 'updateSplittersVisibility');
  var schedulePersistLayout = via('workspace', 'schedulePersistLayout');
  var updateOverlayPointerEvents = via('tools', 'updateOverlayPointerEvents');
  var setActiveTool = via('tools', 'setActiveTool');

  var applyVolumeUi = via('orchestrator', 'applyVolumeUi');
  var applyIndicatorsUi = via('orchestrator', 'applyIndicatorsUi');
  var applyDerivativePanelsVisibility = via('orchestrator', 'applyDerivativePanelsVisibility');

  var connectLive = via('live', 'connectLive');
  var disconnectLive = via('live', 'disconnectLive');
  var fetchCandlesPage = via('candles', 'fetchCandlesPage');
  // Set while the grid's cells hide this page's own chart (below).
  var chartParked = false;
  var parkedReloadResetsView = false;
  var parkedView = null;
  // Loads the user asked for (not the silent recoveries) tell the retry of a failed load.
  var loadAndRender = function (options) {
    if (!E.loadAndRender) return Promise.resolve();
    var o = options || {};
    // A hidden chart loads nothing once it has loaded; the reload that shows it again takes the
    // newest symbol and timeframe, starting from a fresh view when a skipped load asked for one.
    // The first load still runs (without its stream): the page's start-up ends with it.
    if (chartParked && state.ui.initialLoadComplete) {
      if (o.preserveViewport === false) parkedReloadResetsView = true;
      return Promise.resolve();
    }
    var retry = o.silent || o.resume ? null : E.loadRetry;
    var ticket = retry ? retry.loadStarted() : 0;
    var done = E.loadAndRender(options);
    var settled = function () { retry.loadSettled(ticket); };
    if (retry) Promise.resolve(done).then(settled, settled);
    return done;
  };
  // While the grid's cells show, this page's own chart is hidden behind them: its live feeds and
  // pollers stop (they all follow `live.enabled`), the order-book service and streams are let go
  // and no frame paints. Shown again, it reconnects through an ordinary reload that keeps the view.
  function setChartParked(on) {
    var next = !!on;
    if (next === chartParked) return Promise.resolve();
    chartParked = next;
    startHandover();
    if (next) {
      parkedView = guarded('[view] read failed', readViewFromEnd);
      state.live.enabled = false;
      disconnectLive();
      moduleCall('KSV_mainOverlays', 'setParked', true);
      var ob = global.KSV_orderbookHeatmapData;
      if (fn(ob, 'stop')) guarded('[orderbook] stop failed', function () { ob.stop(); });
      moduleCall('KSV_heatmapDrawers', 'applyLiveSubscription');
      guarded('[vpvr] release failed', function () { applyVpvrOverlay(); });
      refreshStatus();
      return Promise.resolve();
    }
    state.live.enabled = true;
    var keepView = !parkedReloadResetsView;
    var view = keepView ? parkedView : null;
    parkedReloadResetsView = false;
    parkedView = null;
    // Sized to its container again before the reload reads the view it keeps.
    guarded('[layout] resize failed', function () { resizeChartsToContainers(); });
    refreshStatus();
    var overlaysBack = function () { moduleCall('KSV_mainOverlays', 'setParked', false); };
    return Promise.resolve(loadAndRender({ preserveViewport: keepView })).then(function () {
      if (view) guarded('[view] restore failed', function () { applyViewFromEnd(view); });
      overlaysBack();
    }, function (err) {
      overlaysBack();
      throw err;
    });
  }
  // The view as bars from the newest one and a width, so bars that formed meanwhile keep a view
  // that followed the newest bar where it was.
  function readViewFromEnd() {
    var chart = h('mainChart');
    var series = h('candleSeries');
    var range = chart ? chart.timeScale().getVisibleLogicalRange() : null;
    var n = series ? series.data().length : 0;
    if (!range || !n || !(range.to > range.from)) return null;
    return { right: n - 1 - range.to, width: range.to - range.from };
  }
  function applyViewFromEnd(view) {
    var chart = h('mainChart');
    var series = h('candleSeries');
    var n = series ? series.data().length : 0;
    if (!chart || !n) return;
    var to = n - 1 - view.right;
    var range = { from: to - view.width, to: to };
    chart.timeScale().setVisibleLogicalRange(range);
    syncFollowersToMainRange(range);
  }
  var maybeLoadMoreHistory = function (options) { return E.pager ? E.pager(options) : Promise.resolve(); };

  function coordinateToMainPrice(y) {
    var series = h('candleSeries');
    if (!series) return null;
    var price = guarded('[charts]', function () { return series.coordinateToPrice(y); });
    return Number.isFinite(price) ? price : null;
  }

  function getSyncCharts() {
    var reg = { mainChart: h('mainChart'), volumeChart: h('volumeChart'), mainPanel: byId('mainPanel'),
      volumePanel: byId('volumePanel'), chartMainAxisBg: byId('chartMainAxisBg') };
    panelCatalogue().forEach(function (p) {
      reg[p.chartHandle] = h(p.chartHandle);
      reg[p.panelId] = byId(p.panelId);
      reg[p.ensureName] = charts ? charts[p.ensureName] : null;
    });
    return reg;
  }

  // ---- start-up ----------------------------------------------------------------------------
  function start() {
    // templates, before any element is looked up
    guarded('[templates] mount failed', function () { moduleCall('KSV_templates', 'mount'); });

    // catalogue, storage, the panel stack and its element registry
    var storage = global.KSV_storagePolicy || null;
    var PR = global.KSV_panelRegistry;
    if (PR) {
      PR.mountPanelStack(doc);
      registry = PR.createPanelRegistry({ getState: function () { return state; }, scheduleDerivativeOverlaysRedraw: scheduleDerivativeOverlaysRedraw });
    }
    var footer = byId('footerSymbol');
    if (footer) footer.textContent = SYMBOL;
    if (fn(global.KSV_topbar, 'createTopbar')) {
      E.chrome = global.KSV_topbar.createTopbar({
        byId: function (id) { return doc.getElementById(id); }, constants: K,
        getStreamBase: function () { return setting('BINANCE_FUTURES_STREAM_BASE', 'wss://fstream.binance.com'); },
      });
      guarded('[chrome] top bar failed', function () {
        E.chrome.arrangeTopbarActions();
        E.chrome.fillShellIcons();
        E.chrome.applyLinks();
        E.chrome.startFooterClock();
      });
    }

    // the state, the extended-history flag and the start-up overlay
    var confluence = global.KSV_confluence;
    var TS = global.KSV_terminalState;
    if (!TS) return;
    state = TS.createTerminalState({
      confluenceDefaultKeys: confluence && (confluence.DEFAULT_ENABLED_KEYS || (fn(confluence, 'getDefaultEnabledKeys') && confluence.getDefaultEnabledKeys())),
    });
    global.KSV_state = { state: state };
    if (fn(global.KSV_drawers, 'createDrawers')) {
      // Looked up on every call: drawers of late modules appear after start-up.
      E.drawers = global.KSV_drawers.createDrawers({ state: state, byId: function (id) { return doc.getElementById(id); } });
    }
    if (fn(global.KSV_confluenceDrawer, 'createConfluenceDrawer')) {
      // Before the first render: the score reads the stored configuration.
      E.confluence = global.KSV_confluenceDrawer.createConfluenceDrawer({
        state: state, storage: storage, byId: function (id) { return doc.getElementById(id); },
      });
    }
    if (fn(global.KSV_valueFormats, 'createValueFormats')) {
      E.valueFormats = global.KSV_valueFormats.createValueFormats({ getState: function () { return state; } });
    }
    state.history.extendedSource = !!(storage && storage.safeStorageGetBoolean('ksv_extended_history_enabled'));
    if (state.ui.initialLoading) {
      var app = appEl();
      if (app) app.classList.add('is-initial-loading');
      setInitialLoadingOverlay(true);
    }

    // account session and live chat
    startAccount();

    // time-axis manager
    if (fn(global.KSV_sync, 'create')) {
      E.sync = global.KSV_sync.create({
        state: state,
        nowMs: nowMs,
        axisMinWidth: AXIS_MIN_WIDTH,
        getCharts: getSyncCharts,
        isPanelVisible: registry ? registry.isPanelVisible : undefined,
        getVisiblePanelsInOrder: function () { return E.layout && fn(E.layout, 'getVisiblePanelsInOrder') ? E.layout.getVisiblePanelsInOrder() : []; },
        resizeToPanels: function () {
          resizeChartsToContainers();
          resizeCanvases();
          scheduleDerivativeOverlaysRedraw();
        },
        scheduleFns: {
          scheduleOverlayRedraw: scheduleOverlayRedraw,
          scheduleVolumeOverlayRedraw: scheduleVolumeOverlayRedraw,
          scheduleDerivativeOverlaysRedraw: scheduleDerivativeOverlaysRedraw,
          scheduleHeatmapRedraw: scheduleHeatmapRedraw,
        },
      });
    }

    // the market in view
    if (fn(global.KSV_marketSelection, 'createMarketSelection')) {
      E.market = global.KSV_marketSelection.createMarketSelection({
        state: state,
        byId: byId,
        constants: K,
        storage: storage,
        setLiveCandles: setLiveCandles,
        loadAndRender: function (o) { return loadAndRender(o); },
        connectLive: function () { return connectLive(); },
        getReplayEngine: function () { return E.replay || null; },
        applyIndicatorsUi: function () { return applyIndicatorsUi(); },
        applyDerivativePanelsVisibility: function () { return applyDerivativePanelsVisibility(); },
        applyOrderbookHeatmap: function () { return applyOrderbookHeatmap(); },
      });
      E.market.restoreTimeframe();
      E.market.restoreSymbol();
    }
    guarded('[Auth] first session check failed', function () {
      E.auth.checkSessionWithWordPress('initial-load').catch(function () {});
    });

    // chart handles and the indicator chart factory
    if (!fn(global.KSV_panelCharts, 'createPanelCharts')) return deferredStart().flush();
    charts = global.KSV_panelCharts.createPanelCharts({
      state: state,
      byId: byId,
      registerChartForTimeSync: function (chart, container) { return registerChartForTimeSync(chart, container); },
      onMainPriceRangeChange: via('schedulers', 'notePriceScaleChange'),
      recomputeAfterCreate: function (key) {
        if (key === 'mayerMultiple') applyMayerMultipleFromCurrentCandles();
        if (key === 'confluence') applyConfluenceFromCurrentCandles();
      },
      applyPriceOverlays: function () { return applyPriceOverlays(); },
      get formatOpenInterest() { return fn(E.valueFormats, 'formatBitcoinQuantity'); },
      getAxisWidth: getAxisWidth,
    });
    charts.buildFactory();
    if (!global.KSV_marketData) showToast('Market data module did not load. Derivatives refresh is disabled.', 4200);

    // main chart; without it the terminal cannot start
    if (!guarded('[charts] main chart failed', charts.createMainChart)) return deferredStart().flush();
    mark('main-chart-created');

    // comparison overlays draw on the main chart; the drawing manager works on it and its candles
    if (fn(global.KSV_mainOverlays, 'init')) {
      var CH = global.KSV_candleHistory;
      global.KSV_mainOverlays.init({
        state: state,
        getMainChart: function () { return h('mainChart'); },
        // On a percentage scale the price lines are drawn through the candles: they follow the mode.
        onScaleModeChange: function () {
          charts.fitCandlesToScaleMode();
          applyPriceOverlays();
        },
        getCurrentSymbol: getCurrentSymbol,
        getTimeframeValue: getTimeframe,
        getKlinesLimit: function (tf) { return fn(CH, 'getPageLimitForTimeframe') ? CH.getPageLimitForTimeframe(tf) : 500; },
        buildKlinesUrl: function (sym, tf, limit) { return E.candles ? E.candles.getBinanceKlinesUrlForSymbol(sym, tf, limit) : ''; },
        buildKlinesUrlWithEndTime: function (sym, tf, limit, endMs) {
          return E.candles ? E.candles.getBinanceKlinesUrlForSymbolWithEndTime(sym, tf, limit, endMs) : '';
        },
        parseKlines: function (json) { return fn(CH, 'parseBinanceKlines') ? CH.parseBinanceKlines(json) : []; },
        showToast: showToast,
      });
    }
    if (fn(global.KSV_drawingManager, 'init')) {
      guarded('[drawings] init failed', function () { global.KSV_drawingManager.init(h('mainChart'), h('candleSeries')); });
    }

    // volume chart
    if (!guarded('[charts] volume chart failed', charts.createVolumeChart)) return deferredStart().flush();
    mark('volume-chart-created');

    // time sync and the main price-scale watch
    registerChartForTimeSync(h('mainChart'), byId('chartMain'));
    registerChartForTimeSync(h('volumeChart'), byId('chartVolume'));
    charts.watchMainPriceRange();
    // without the engines' contexts no engine can be built; the terminal stops as without its charts
    var contexts = createContexts();
    if (!contexts) return deferredStart().flush();
    if (fn(global.KSV_crosshair, 'createCrosshairModel')) {
      E.crosshair = global.KSV_crosshair.createCrosshairModel(contexts.crosshairContext());
      guarded('[pointer] binding failed', function () { E.crosshair.bindPointerHandlers(); });
    }
    if (fn(global.KSV_viewportPolicy, 'createViewportController')) {
      E.viewport = global.KSV_viewportPolicy.createViewportController(contexts.viewportContext());
    }

    // renderers, the buffered live candles, the replay engine
    if (fn(global.KSV_renderSchedulers, 'createRenderSchedulers')) {
      E.schedulers = global.KSV_renderSchedulers.createRenderSchedulers({
        state: state,
        nowMs: nowMs,
        isPaused: function () { return chartParked; },
        get drawOverlay() { return fn(E.overlayRenderers, 'drawOverlay'); },
        get positionCandleCountdown() { return fn(E.countdown, 'positionCandleCountdown'); },
        get drawVolumeOverlay() { return fn(E.overlayRenderers, 'drawVolumeOverlay'); },
        get drawDerivativeOverlays() { return fn(E.overlayRenderers, 'drawDerivativeOverlays'); },
        drawHeatmap: drawHeatmap,
        applyVpvrOverlay: function () { return applyVpvrOverlay(); },
        rebuildDerivedSeries: function (o) { return rebuildDerivedSeries(o); },
        applyVolatilityFromCurrentCandles: via('series', 'applyVolatilityFromCurrentCandles'),
        applyRsiFromCurrentCandles: applyRsiFromCurrentCandles,
        applyMacdFromCurrentCandles: applyMacdFromCurrentCandles,
        applyMayerMultipleFromCurrentCandles: applyMayerMultipleFromCurrentCandles,
        applyConfluenceFromCurrentCandles: applyConfluenceFromCurrentCandles,
        refreshConfluenceBreakdown: via('confluence', 'applyConfluenceButtonUi'),
        setLoadingIndicator: setLoadingIndicator,
      });
    }
    if (fn(global.KSV_heatmapController, 'createHeatmapController')) {
      E.heatmap = global.KSV_heatmapController.createHeatmapController(contexts.heatmapContext());
      E.heatmap.restoreHeatmapSettings();
    }
    if (fn(global.KSV_orderbookHeatmapController, 'createOrderbookHeatmapController')) {
      E.orderbookHeatmap = global.KSV_orderbookHeatmapController.createOrderbookHeatmapController({
        getState: function () { return state; },
        getMainTimeScale: getMainTimeScale,
        getCanvas: function () { return byId('orderbookHeatmap'); },
        scheduleHeatmapRedraw: scheduleHeatmapRedraw,
        applyLiveSubscription: function () { return moduleCall('KSV_heatmapDrawers', 'applyLiveSubscription'); },
        isPaused: function () { return chartParked; },
      });
    }
    if (fn(global.KSV_uiOrchestrator, 'createUiOrchestrator')) {
      E.orchestrator = global.KSV_uiOrchestrator.createUiOrchestrator(contexts.orchestratorContext());
    }
    if (fn(global.KSV_overlayRenderers, 'createOverlayRenderers')) {
      E.overlayRenderers = global.KSV_overlayRenderers.createOverlayRenderers(contexts.overlayRenderersContext());
    }
    E.live = contexts.buildLiveStream();
    if (fn(global.KSV_seriesRenderers, 'createSeriesRenderers')) {
      E.series = global.KSV_seriesRenderers.createSeriesRenderers(contexts.seriesContext());
      E.live.flushPendingCandles();
    }
    if (fn(global.KSV_replayEngine, 'createReplayEngine')) {
      E.replay = global.KSV_replayEngine.createReplayEngine({
        getState: function () { return state; },
        rebuildDerivedSeries: rebuildDerivedSeries,
        onReachedLive: function () { moduleCall('KSV_ui', 'onReplayReachedLive'); },
        onStep: function () { moduleCall('KSV_ui', 'onReplayStep'); },
        onError: function (err) {
          console.error('[Replay] step failed, pausing', err);
          moduleCall('KSV_ui', 'onReplayError', err);
        },
      });
    }

    // the older two-click tool, then the resize observers, the whole-page restyle, the saved
    // preferences and view switches
    if (fn(global.KSV_legacyTool, 'createLegacyTool')) {
      E.tools = global.KSV_legacyTool.createLegacyTool({
        state: state,
        TOOL: global.KSV_terminalState ? global.KSV_terminalState.TOOL : undefined,
        get overlay() { return byId('overlay'); },
        get mainChart() { return h('mainChart'); },
        get candleSeries() { return h('candleSeries'); },
        sidebarTool: function () { return moduleCall('KSV_drawingManager', 'getTool'); },
        scheduleRedraw: scheduleOverlayRedraw,
      });
      E.tools.bind();
    }
    if (E.viewport) {
      E.viewport.observeCanvasResize();
      E.viewport.observeMainContainerWidth();
    }
    if (fn(global.KSV_viewSettings, 'createViewSettings')) E.view = global.KSV_viewSettings.createViewSettings(contexts.viewContext());
    if (fn(global.KSV_viewPreferences, 'createViewPreferences')) {
      E.preferences = global.KSV_viewPreferences.createViewPreferences(contexts.preferencesContext());
      guarded('[preferences] restore failed', function () {
        E.preferences.readPreferences();
        E.preferences.applyAtStart();
      });
    }
    if (fn(global.KSV_candleCountdown, 'createCandleCountdown')) {
      E.countdown = global.KSV_candleCountdown.createCandleCountdown(contexts.countdownContext());
      E.countdown.updateCandleCountdown();
      var tickCountdown = function () { E.countdown.updateCandleCountdown(); };
      if (fn(global.KSV_lifecycle, 'everySecond')) global.KSV_lifecycle.everySecond(tickCountdown);
      else setInterval(tickCountdown, 1000);
    }

    // indicator data: planning and intake, alignment, refresh and the session market cache
    contexts.buildIndicatorData();

    // load pipeline and history pager
    E.candles = contexts.buildCandleHistory();
    if (fn(global.KSV_bootstrapFlow, 'createLoadAndRender')) E.loadAndRender = global.KSV_bootstrapFlow.createLoadAndRender(contexts.pipelineContext());
    if (fn(global.KSV_bootstrapFlow, 'createMaybeLoadMoreHistory')) E.pager = global.KSV_bootstrapFlow.createMaybeLoadMoreHistory(contexts.pagerContext());
    if (fn(global.KSV_loadRetry, 'create')) {
      E.loadRetry = global.KSV_loadRetry.create({
        state: state,
        reload: function (o) { return loadAndRender(o); },
        hidden: function () { return !!(doc && doc.hidden); },
        target: global,
        doc: doc,
      });
    }
    // the pan tool: the overlay lets every press through to the chart and its drawing manager
    setActiveTool(((global.KSV_terminalState && global.KSV_terminalState.TOOL) || { PAN: 'pan' }).PAN);
    if (E.viewport) E.viewport.subscribeMainRange();
    if (E.chrome) E.chrome.syncTopbarMenuForViewport();

    // layout manager and the saved workspace, then the panels again
    if (fn(global.KSV_layoutManager, 'createLayoutManager')) {
      E.layout = global.KSV_layoutManager.createLayoutManager(contexts.layoutContext());
      E.layout.bindStackSplitters();
      E.layout.bindStackScroll();
      E.layout.bindPanelButtons();
    }
    if (fn(global.KSV_workspace, 'createWorkspace')) {
      E.workspace = global.KSV_workspace.createWorkspace(contexts.workspaceContext());
      guarded('[workspace] restore failed', function () { E.workspace.loadLayoutFromStorage(); });
      if (E.preferences) guarded('[preferences] switches failed', E.preferences.applyViewSwitches);
    }
    if (E.layout) {
      E.layout.updateSplittersVisibility();
      applyVolumeUi();
      applyIndicatorsUi();
      applyDerivativePanelsVisibility();
      applySharedTimeAxisVisibility();
    }

    // the action facade
    global.KSV_actions = buildFacade();

    // The market selectors first: a change must stop a replay before the replay controls,
    // bound by the UI wiring, look at it.
    if (E.market) E.market.bindSelectors();
    guarded('[ui] setup failed', function () { moduleCall('KSV_ui', 'setup'); });
    if (E.preferences) E.preferences.bindSwitches();

    // feature modules, each only when present
    var OIS = global.KSV_oiAggregatedSources;
    if (fn(OIS, 'createOiAggregatedSources')) {
      guarded('[oi-aggregated] sources menu failed', function () {
        OIS.createOiAggregatedSources({
          state: state,
          refreshDerivativesData: refreshDerivativesData,
          schedulePersistLayout: schedulePersistLayout,
          get oiAggregatedSeries() { return h('oiAggregatedSeries'); },
        }).init();
      });
    }
    if (fn(global.KSV_assistant, 'init')) {
      guarded('[assistant] init failed', function () {
        global.KSV_assistant.init({ openLoginModal: function () { E.auth.openLoginModal(); } });
      });
    }
    // The watchlist's ticker stream, equity poll and service rows would share the first chart's
    // frames; it starts once that chart has painted.
    if (fn(global.KSV_marketContext, 'init')) {
      afterFirstPaint('[market-context] init failed', function () { global.KSV_marketContext.init(); });
    }
    if (fn(global.KSV_communityScripts, 'init')) {
      guarded('[signal-markers] init failed', function () { global.KSV_communityScripts.init(); });
    }
    var slots = global.KSV_communityPanels;
    if (fn(slots, 'init')) {
      guarded('[slots] init failed', function () {
        slots.init({
          getThemePresets: function () { return global.KSV_theme ? global.KSV_theme.THEME_PRESETS : null; },
          getThemeState: function () { return state.theme; },
          get axisMinWidth() { return getAxisWidth(); },
          formatTimeToDateLabel: global.KSV_fmt ? global.KSV_fmt.formatTimeToDateLabel : undefined,
          registerChartForTimeSync: function (chart, container, titleBox) { return registerChartForTimeSync(chart, container, titleBox); },
          getMainVisibleLogicalRange: getMainVisibleLogicalRange,
          syncFollowersToMainRange: function (range) { return syncFollowersToMainRange(range); },
          getState: function () { return state; },
        });
      });
    }
    if (fn(global.KSV_communityBuilder, 'init')) {
      guarded('[custom-indicators] init failed', function () { global.KSV_communityBuilder.init(); });
    }
    if (fn(global.KSV_orderFlow, 'init')) {
      guarded('[order-flow] init failed', function () {
        global.KSV_orderFlow.init({
          getState: function () { return state; },
          colors: { takerDelta: '#62a9ff', takerBuyRatio: '#e6c160', takerDeltaPctl: '#a78bfa', cvd: '#36d399', cvdChange: '#ff6b6b' },
          resizeChartsToContainers: resizeChartsToContainers,
          resizeCanvases: resizeCanvases,
          scheduleDerivativeOverlaysRedraw: scheduleDerivativeOverlaysRedraw,
          applySharedTimeAxisVisibility: applySharedTimeAxisVisibility,
          schedulePersistLayout: schedulePersistLayout,
        });
      });
    }
    if (fn(global.KSV_chartTemplates, 'init')) guarded('[templates] init failed', contexts.initChartTemplates);
    moduleCall('KSV_overlayRenderers', 'installRoundRectFallback');
    // The heatmap palette, then the controls and markers that show what is drawn.
    via('heatmap', 'applyStartPalette')(state.theme.id);
    guarded('[ui] start-up controls failed', function () {
      global.KSV_actions.applyHeatmapUi();
      applyVolumeUi();
      via('confluence', 'applyConfluenceButtonUi')();
      applyOrderbookHeatmap();
    });

    if (E.workspace) E.workspace.markRestored();

    // session market cache
    var hit = !!guarded('[cache] restore failed', function () { return hydrateMarketCache(); });
    mark(hit ? 'market-cache-hit' : 'market-cache-miss');
    mark('initial-load-requested');

    // first load
    Promise.resolve(loadAndRender({ skipNetworkIfWarmCache: true })).catch(function (err) {
      console.warn('[load] first load failed', err);
    }).then(function () { deferredStart().release(); });
    refreshStatus();
  }

  // ---- engine contexts (core/controller-contexts.js) -----------------------------------------
  function drawHeatmap() {
    var r = E.overlayRenderers;
    if (fn(r, 'drawHeatmap')) r.drawHeatmap();
    if (fn(r, 'drawOrderbookHeatmap')) r.drawOrderbookHeatmap();
  }
  function setLoadingIndicator(key, on) {
    if (registry) registry.setLoadingIndicator(key, on);
  }
  var createControllerContexts = global.KSV_engineContext
    ? global.KSV_engineContext.sibling('KSV_controllerContexts', '[controller]')('createControllerContexts')
    : function () { return undefined; };
  // What the contexts read, shared once the state, the element registry and the charts exist; the
  // engines in E are looked up when a context is read.
  function createContexts() {
    return createControllerContexts({
      E: E, state: state, charts: charts, registry: registry, doc: doc, K: K, AXIS_MIN_WIDTH: AXIS_MIN_WIDTH,
      fn: fn, moduleCall: moduleCall, guarded: guarded, via: via, setting: setting, nowMs: nowMs,
      byId: byId, h: h, withHandles: withHandles, panelCatalogue: panelCatalogue,
      showToast: showToast, showStatus: showStatus, refreshStatus: refreshStatus, setLoadingIndicator: setLoadingIndicator,
      markInitialLoadComplete: markInitialLoadComplete, setInitialLoadingPhase: setInitialLoadingPhase,
      setLiveCandles: setLiveCandles, intervalToSeconds: intervalToSeconds, loadAndRender: loadAndRender,
      maybeLoadMoreHistory: maybeLoadMoreHistory, applyInitialViewport: applyInitialViewport,
      getMainTimeScale: getMainTimeScale, getMainVisibleLogicalRange: getMainVisibleLogicalRange,
      getCurrentSymbol: getCurrentSymbol, getTimeframe: getTimeframe, getExchange: getExchange,
      scheduleRedraw: scheduleRedraw, scheduleOverlayRedraw: scheduleOverlayRedraw,
      scheduleVolumeOverlayRedraw: scheduleVolumeOverlayRedraw, scheduleDerivativeOverlaysRedraw: scheduleDerivativeOverlaysRedraw,
      scheduleHeatmapRedraw: scheduleHeatmapRedraw, scheduleVpvrRedraw: scheduleVpvrRedraw,
      scheduleRebuildDerivedSeries: scheduleRebuildDerivedSeries, scheduleVolatilityRecompute: scheduleVolatilityRecompute,
      scheduleRsiRecompute: scheduleRsiRecompute, scheduleMacdRecompute: scheduleMacdRecompute,
      scheduleMayerMultipleRecompute: scheduleMayerMultipleRecompute, scheduleConfluenceRecompute: scheduleConfluenceRecompute,
      syncLogicalRangeFromRange: syncLogicalRangeFromRange, syncFollowersToMainRange: syncFollowersToMainRange,
      applySharedTimeAxisVisibility: applySharedTimeAxisVisibility, getBottomTimeAxisOwner: getBottomTimeAxisOwner,
      snapToLatest: snapToLatest, getAxisWidth: getAxisWidth, activateSyncSource: activateSyncSource,
      applyTimeScaleOptions: applyTimeScaleOptions,
      rebuildDerivedSeries: rebuildDerivedSeries, applyVpvrOverlay: applyVpvrOverlay, clearDisplayedSeries: clearDisplayedSeries,
      applyAlignedDerivativesFromCurrentCandles: applyAlignedDerivativesFromCurrentCandles,
      scheduleDerivativesAlignToCandles: scheduleDerivativesAlignToCandles,
      ensureDerivativesCoverageForCandles: ensureDerivativesCoverageForCandles,
      scheduleLiveDerivativeRefresh: scheduleLiveDerivativeRefresh,
      scheduleHeatmapRebuild: scheduleHeatmapRebuild, updatePersistentBinsForClosedCandle: updatePersistentBinsForClosedCandle,
      applyOrderbookHeatmap: applyOrderbookHeatmap, updateExtendedHistoryButtonVisibility: updateExtendedHistoryButtonVisibility,
      resizeCanvases: resizeCanvases, resizeChartsToContainers: resizeChartsToContainers,
      updateSplittersVisibility: updateSplittersVisibility, schedulePersistLayout: schedulePersistLayout,
      updateOverlayPointerEvents: updateOverlayPointerEvents,
      applyVolumeUi: applyVolumeUi, applyIndicatorsUi: applyIndicatorsUi,
      applyDerivativePanelsVisibility: applyDerivativePanelsVisibility,
      connectLive: connectLive, disconnectLive: disconnectLive, fetchCandlesPage: fetchCandlesPage,
    });
  }

  function buildFacade() {
    var TOOL = (global.KSV_terminalState && global.KSV_terminalState.TOOL) || { PAN: 'pan', TREND: 'trend', RULER: 'ruler' };
    var a = {
      getState: function () { return state; },
      TOOL: TOOL,
      setActiveTool: setActiveTool,

      setTopbarMenuOpen: via('chrome', 'setTopbarMenuOpen'),
      toggleTopbarMenu: via('chrome', 'toggleTopbarMenu'),
      syncTopbarMenuForViewport: via('chrome', 'syncTopbarMenuForViewport'),
      closeAllPopovers: via('drawers', 'closeAllPopovers'),
      toggleExclusive: via('drawers', 'toggleExclusive'),

      applyHeatmapUi: function () { return moduleCall('KSV_heatmapDrawers', 'applyHeatmapUi'); },
      applyHeatmapTheme: via('heatmap', 'applyHeatmapTheme'),
      scheduleHeatmapRebuild: scheduleHeatmapRebuild,
      clamp01: function (v) { var n = Number(v); return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0; },
      applyOrderbookHeatmap: applyOrderbookHeatmap,
      scheduleOrderbookHeatmapViewportRefresh: via('orderbookHeatmap', 'scheduleOrderbookHeatmapViewportRefresh'),

      scheduleRedraw: scheduleRedraw,
      scheduleHeatmapRedraw: scheduleHeatmapRedraw,
      scheduleDerivativeOverlaysRedraw: scheduleDerivativeOverlaysRedraw,
      scheduleVolatilityRecompute: scheduleVolatilityRecompute,
      scheduleRsiRecompute: scheduleRsiRecompute,
      scheduleMacdRecompute: scheduleMacdRecompute,
      scheduleMayerMultipleRecompute: scheduleMayerMultipleRecompute,
      scheduleConfluenceRecompute: scheduleConfluenceRecompute,
      scheduleDerivativesAlignToCandles: scheduleDerivativesAlignToCandles,

      applyVolumeUi: applyVolumeUi,
      applyIndicatorsUi: applyIndicatorsUi,
      applyDerivativePanelsVisibility: applyDerivativePanelsVisibility,
      ensureVolatilityChart: charts.ensureVolatilityChart,
      ensureNetLongsChart: charts.ensureNetLongsChart,
      ensureNetShortsChart: charts.ensureNetShortsChart,
      ensureRsiChart: charts.ensureRsiChart,
      ensureMacdChart: charts.ensureMacdChart,
      ensureMayerMultipleChart: charts.ensureMayerMultipleChart,
      ensureConfluenceChart: charts.ensureConfluenceChart,
      bindPairSplitter: via('layout', 'bindPairSplitter'),
      endPairResize: via('layout', 'endPairResize'),
      swapPanelWithNeighbor: via('layout', 'swapPanelWithNeighbor'),
      resizeChartsToContainers: resizeChartsToContainers,

      rebuildDerivedSeries: rebuildDerivedSeries,
      scheduleRebuildDerivedSeries: scheduleRebuildDerivedSeries,
      applyPriceOverlays: applyPriceOverlays,
      applyRsiFromCurrentCandles: applyRsiFromCurrentCandles,
      applyMacdFromCurrentCandles: applyMacdFromCurrentCandles,
      applyMayerMultipleFromCurrentCandles: applyMayerMultipleFromCurrentCandles,
      applyConfluenceFromCurrentCandles: applyConfluenceFromCurrentCandles,
      applyVpvrOverlay: applyVpvrOverlay,
      applyAlertLines: applyAlertLines,

      applyConfluenceButtonUi: via('confluence', 'applyConfluenceButtonUi'),
      renderConfluenceBreakdown: via('confluence', 'renderConfluenceBreakdown'),
      applyConfluenceConfigUi: via('confluence', 'applyConfluenceConfigUi'),
      persistConfluenceConfig: via('preferences', 'persistConfluenceConfig', via('confluence', 'persistConfluenceConfig')),

      setConfluenceDrawerOpen: via('drawers', 'setConfluenceDrawerOpen'),
      applyConfluenceDock: via('drawers', 'applyConfluenceDock'),
      setToolsDrawerOpen: via('drawers', 'setToolsDrawerOpen'),
      setHeatmapDrawerOpen: via('drawers', 'setHeatmapDrawerOpen'),
      setOrderbookHeatmapDrawerOpen: via('drawers', 'setOrderbookHeatmapDrawerOpen'),
      setAlertsDrawerOpen: via('drawers', 'setAlertsDrawerOpen'),
      setAccountDrawerOpen: via('drawers', 'setAccountDrawerOpen'),
      applyToolsDock: via('drawers', 'applyToolsDock'),
      closeAllDrawers: via('drawers', 'closeAllDrawers'),

      openLoginModal: via('auth', 'openLoginModal'),
      showToast: showToast,

      refreshDerivativesData: refreshDerivativesData,
      ensureDerivativesCoverageForCandles: ensureDerivativesCoverageForCandles,
      applyAlignedDerivativesFromCurrentCandles: applyAlignedDerivativesFromCurrentCandles,
      fetchBinanceKlinesRange: function (o) { return E.candles ? E.candles.fetchBinanceKlinesRange(o) : Promise.resolve([]); },
      connectLive: connectLive,
      setChartParked: setChartParked,
      updateExtendedHistoryButtonVisibility: updateExtendedHistoryButtonVisibility,

      loadAndRender: loadAndRender,
      maybeLoadMoreHistory: maybeLoadMoreHistory,

      getCurrentSymbol: getCurrentSymbol,
      intervalToSeconds: intervalToSeconds,
      timeframeSelect: byId('timeframe'),
      persistTimeframeToStorage: via('market', 'persistTimeframeToStorage'),

      buildWorkspaceSnapshot: via('workspace', 'buildWorkspaceSnapshot'),
      applyWorkspaceSnapshot: via('workspace', 'applyWorkspaceSnapshot'),
      schedulePersistLayout: schedulePersistLayout,

      syncFollowersToMainRange: syncFollowersToMainRange,
      activateSyncSource: activateSyncSource,
      applySharedTimeAxisVisibility: applySharedTimeAxisVisibility,
      coordinateToTimeSecWithWhitespace: via('crosshair', 'coordinateToTimeSecWithWhitespace'),
      coordinateToMainPrice: coordinateToMainPrice,
      paintForCapture: via('schedulers', 'paintForCapture'),

      mainChart: h('mainChart'),
      candleSeries: h('candleSeries'),
      replayEngine: E.replay || null,
    };
    var W = global.KSV_engineContext;
    var declared = (W && W.ACTION_MEMBERS) || [];
    Object.keys(a).forEach(function (name) {
      if (declared.indexOf(name) < 0) W.reportSkip('[controller] KSV_actions.' + name + ' (undeclared member)');
    });
    return a;
  }

  start();
})(typeof window !== 'undefined' ? window : globalThis);
