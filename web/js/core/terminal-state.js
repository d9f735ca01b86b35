// The one mutable record of the terminal. Built once by the controller and shared by reference:
// every engine mutates the same object, nothing copies it.
(function (global) {
  'use strict';

  var TOOL = Object.freeze({ PAN: 'pan', TREND: 'trend', RULER: 'ruler' });

  // Every indicator that has a switch needs its key here from the start: the workspace restore
  // only restores keys that already exist in this group.
  var INDICATOR_KEYS = [
    'openInterest', 'oiAggregated', 'volatility', 'fundingRate', 'fundingRateExchange',
    'optionsOpenInterest', 'longShortRatio', 'netLongs', 'netShorts', 'liquidations',
    'etfNetInflow', 'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance', 'm2', 'dxy', 'sopr',
    'puell', 'hashRate', 'realizedPl', 'vdd', 'sma', 'ema', 'bollinger', 'rsi', 'macd',
    'mayerMultiple', 'confluence', 'vpvr', 'vpvrLiq', 'orderbookVpvr', 'orderbookHeatmap',
    'takerDelta', 'takerBuyRatio', 'takerDeltaPctl', 'cvd', 'cvdChange',
  ];

  var RAW_KEYS = [
    'openInterest', 'oiAggregated', 'fundingRate', 'fundingRateExchange', 'optionsOpenInterest',
    'longShort', 'liquidationsShort', 'liquidationsLong', 'etfNetInflow', 'trends', 'mvrv', 'nupl',
    'dominance', 'm2', 'dxy', 'fearGreed',
  ];

  var ALIGNED_KEYS = [
    'openInterest', 'oiAggregated', 'fundingRate', 'fundingRateExchange', 'optionsOpenInterest',
    'longShort', 'netLongs', 'netShorts', 'liquidationsShort', 'liquidationsLong', 'etfNetInflow',
    'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance', 'm2', 'dxy',
  ];

  var OI_AGGREGATED_CONTRACTS = [
    'BinanceUSDT', 'BinanceUSD', 'Bybit', 'BybitUSD', 'OKX', 'OKXUSD', 'Bitget', 'Deribit', 'Huobi', 'Hyperliquid',
  ];

  function drawerRecord(placeKey, place) {
    var r = { open: false };
    r[placeKey] = place;
    return r;
  }

  function createDerivativeStore() {
    var store = {
      lastQuery: { interval: null, days: null },
      loading: false,
      pendingRefresh: false,
      pendingRefreshCandles: null,
      requestToken: 0,
    };
    RAW_KEYS.forEach(function (k) { store[k + 'Raw'] = []; });
    ALIGNED_KEYS.forEach(function (k) { store[k + 'Aligned'] = []; });
    store.confluenceLatest = null;
    return store;
  }

  function createIndicatorSwitches() {
    var out = {};
    INDICATOR_KEYS.forEach(function (k) { out[k] = false; });
    out.orderbookHeatmap = true;
    return out;
  }

  // options.confluenceDefaultKeys: the confluence module's default input list, when it loaded.
  function createTerminalState(options) {
    var opts = options || {};
    var confluenceKeys = Array.isArray(opts.confluenceDefaultKeys) ? opts.confluenceDefaultKeys.slice() : [];
    return {
      tool: TOOL.PAN,
      drawings: [],
      inProgress: null,
      lastCrosshair: null,
      hotkeys: { spacePanActive: false, spacePanPrevTool: null },
      market: {
        candles: [],
        liveCandles: [],
        heatmapPerCandle: [],
        orderbookHeatmapRows: [],
        maxHeatmapValue: 0,
        heatmapMeta: { rangeStep: 0, minRange: 0, maxRange: 0 },
        heatmapPersistentBins: null,
        loadToken: 0,
        // Decimals the price chart reads the market's prices with, set with its candles.
        pricePrecision: 2,
      },
      replay: {
        active: false, candles: null, cursorTimeSec: null, startTimeSec: null, playing: false,
        speed: 1, baseStepMs: 800, timer: null, autoplayOnStart: false, loopOnReachLive: false,
        source: 'live', presetCandles: null,
      },
      heatmap: {
        enabled: true, bins: 120, opacity: 0.55, autoContrast: true, autoMax: 0, building: false,
        buildToken: 0, paletteId: '', lut: null, plusEnabled: false,
      },
      overlays: { maxCount: 3, entries: [] },
      ui: { initialLoading: true, initialLoadComplete: false },
      alerts: [],
      alertsUi: { pickingPrice: false },
      orderbookHeatmap: {
        exchange: 'binance', hours: 336, opacity: 1, intensity: 1, magnitudeFloor: 0, magnitudeCeil: 1,
        hoverInspect: true, footprintLabels: true, footprintShowOutOfRangeValues: true, showInHeader: true,
        zoneThickness: 3, magnifierSize: 'large', priceBand: 25, palette: 'dark', stretchColorsToRange: true,
        loading: false, hasLoaded: false, closedLiveSnapshots: [], error: '', lastUpdated: 0,
      },
      orderbookVpvr: { exchange: 'all', width: 0.85, opacity: 0.70, magnitudeFloor: 0 },
      indicators: createIndicatorSwitches(),
      confluenceConfig: { enabledKeys: confluenceKeys, weights: {} },
      indicatorParams: {
        sma: { period: 20 },
        ema: { period: 20 },
        bollinger: { period: 20, mult: 2 },
        rsi: { period: 14 },
        macd: { fast: 12, slow: 26, signal: 9 },
        mayerMultiple: { period: 200 },
        fundingRateExchange: { exchange: 'BinanceUSDT' },
        oiAggregated: { unit: 'btc', contracts: OI_AGGREGATED_CONTRACTS.slice() },
        vpvr: { bins: 50 },
        takerDeltaPctl: { lookback: 200 },
        cvdChange: { window: 7 },
      },
      derivatives: createDerivativeStore(),
      user: { isLoggedIn: false, displayName: '' },
      confluenceDrawer: drawerRecord('dock', 'right'),
      toolsDrawer: drawerRecord('dock', 'right'),
      heatmapDrawer: drawerRecord('side', 'right'),
      orderbookHeatmapDrawer: drawerRecord('side', 'right'),
      alertsDrawer: drawerRecord('side', 'right'),
      accountDrawer: drawerRecord('side', 'right'),
      theme: { id: 'pureGray' },
      interaction: { active: false, mode: 'none', lastInputAt: 0, pointerId: null },
      sync: { activeChart: null, activeUntil: 0 },
      layout: {
        volumeEnabled: true, resizing: false, resizeRaf: 0, pendingVolumeH: null, follow: true,
        programmaticScroll: false, pendingPanelHeights: {}, priceScaleMode: 'linear', gridVisible: true,
        candleCountdownVisible: true, priceLineVisible: true,
      },
      history: { enabled: true, loading: false, hasMore: true, lastFetchAt: 0, extendedSource: false },
      live: {
        enabled: true, ws: null, reconnectTimer: null, lastConnectedAt: 0, pendingCandles: [],
        processedCount: 0, currentCandle: null,
      },
      context: {
        rows: [], updatedAt: 0, timer: null, btcTimer: null, loading: false, lastError: null, btcChangePercent: null,
      },
      raf: {
        overlayScheduled: false, volumeOverlayScheduled: false, derivativesAlignScheduled: false,
        heatmapScheduled: false, heatmapTimer: 0, lastHeatmapDrawAt: 0, lastPriceScaleChangeAt: 0,
        volatilityScheduled: false, rsiScheduled: false, macdScheduled: false, mayerMultipleScheduled: false,
        confluenceScheduled: false,
      },
    };
  }

  global.KSV_terminalState = {
    TOOL: TOOL,
    INDICATOR_KEYS: INDICATOR_KEYS.slice(),
    createTerminalState: createTerminalState,
  };
})(typeof window !== 'undefined' ? window : globalThis);
