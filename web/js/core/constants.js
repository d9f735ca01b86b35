// The page's catalogue of fixed settings. Loaded first: later scripts read it while they load.
(function (global) {
  'use strict';

  // Where the login overlay sends the user. The site address is a page setting; without one
  // the app's own origin stands in, so nothing points at an outside host by default.
  function resolveLoginUrl() {
    try {
      if (typeof global.KSV_LOGIN_URL === 'string' && global.KSV_LOGIN_URL) return global.KSV_LOGIN_URL;
      var base = typeof global.FRONTEND_BASE === 'string' && global.FRONTEND_BASE
        ? global.FRONTEND_BASE
        : (global.location && global.location.origin) || '';
      return String(base).replace(/\/+$/, '') + '/sign-in-terminal/';
    } catch (_) {
      return '/sign-in-terminal/';
    }
  }

  // Never written after this point; readers copy what they change.
  global.KSV_constants = {
    SYMBOL: 'BTCUSDT',
    // The market selectors' own defaults: the timeframe selected in the markup and the one exchange.
    TIMEFRAME: '4h',
    EXCHANGE: 'binance',
    // The charts' axis and tag text. The system families after the first are those the chart
    // library names; where none of them exists (as on most Linux desktops) the text falls to
    // DejaVu Sans, served with the page, so every new text size resolves without asking the system
    // for each missing family in turn (about 10 ms a size in the shell's engine).
    CHART_FONT_FAMILY: '"DejaVu Sans", -apple-system, BlinkMacSystemFont, "Trebuchet MS", Roboto, Ubuntu, sans-serif',
    OVERLAY_COLORS: ['#f0b90b', '#00d4ff', '#ff5fa2'],
    INITIAL_VIEWPORT: { DATA_RATIO: 0.7, MAX_BARS: 150, MIN_BARS: 40 },
    ENABLE_TUTORIAL: false,
    TOPBAR_MOBILE_BREAKPOINT: 740,
    SERVERLESS_API_BASE: '/api/market',
    LOGIN_URL: resolveLoginUrl(),
    AUTH_FALSE_REQUIRED: 5,
    AUTH_GRACE_AFTER_SUCCESS_MS: 43200000,
    AUTH_FALSE_STREAK_WINDOW_MS: 20000,
    AUTH_RETRY_AFTER_FALSE_MS: 2500,
    AUTH_BACKGROUND_POLL_MS: 7200000,

    SYMBOL_STORAGE_KEY: 'ksv_terminal_symbol_v1',
    LAYOUT_STORAGE_KEY: 'ksv_terminal_layout_v1',
    MULTISCREEN_STORAGE_KEY: 'ksv_terminal_multiscreen_v1',
    TIMEFRAME_STORAGE_KEY: 'ksv_terminal_timeframe_v1',
    MARKET_CACHE_STORAGE_KEY: 'ksv_terminal_market_cache_v1',
    THEME_STORAGE_KEY: 'ksv_terminal_theme',
    HEATMAP_THEME_STORAGE_KEY: 'ksv_terminal_heatmap_theme',
    HEATMAP_THEME_SYNC_STORAGE_KEY: 'ksv_terminal_heatmap_theme_sync',
    HEATMAP_BINS_STORAGE_KEY: 'ksv_terminal_heatmap_bins',
    HEATMAP_PLUS_STORAGE_KEY: 'ksv_terminal_heatmap_plus_v1',
    PRICE_SCALE_MODE_STORAGE_KEY: 'ksv_terminal_price_scale_mode',
    CONFLUENCE_CONFIG_STORAGE_KEY: 'ksv_terminal_confluence_config_v1',
    LIVE_CHAT_ENABLED_STORAGE_KEY: 'ksv_terminal_live_chat_enabled',
    LIVE_CHAT_MARKET_CONTEXT_STORAGE_KEY: 'ksv_terminal_live_chat_market_context',
    AUTH_DEBUG_STORAGE_KEY: 'ksv_auth_debug',
    TOOLS_SECTION_STORAGE_PREFIX: 'ksv_tools_section_',

    // Preferences only: a reset keeps the workspace (layout, symbol, timeframe, cache) and the session.
    CONFIG_RESET_STORAGE_KEYS: [
      'ksv_terminal_theme',
      'ksv_terminal_heatmap_theme',
      'ksv_terminal_heatmap_theme_sync',
      'ksv_terminal_heatmap_bins',
      'ksv_terminal_heatmap_plus_v1',
      'ksv_terminal_price_scale_mode',
      'ksv_terminal_live_chat_enabled',
      'ksv_terminal_live_chat_market_context',
    ],

    AUTH_STORAGE: {
      loggedIn: 'ksv_logged_in',
      displayName: 'ksv_display_name',
      lastConfirmedAt: 'ksv_auth_last_confirmed_at',
    },

    ASSET_CATALOG: [
      { symbol: 'BTCUSDT', label: 'BTCUSDT' },
      { symbol: 'ETHUSDT', label: 'ETHUSDT' },
      { symbol: 'PAXGUSDT', label: 'PAXGUSDT' },
      { symbol: 'SOLUSDT', label: 'SOLUSDT' },
      { symbol: 'BNBUSDT', label: 'BNBUSDT' },
      { symbol: 'SPYUSDT', label: 'S&P 500' },
      { symbol: 'NVDAUSDT', label: 'NVDA' },
      { symbol: 'GOOGLUSDT', label: 'GOOGL' },
      { symbol: 'AAPLUSDT', label: 'AAPL' },
      { symbol: 'MSFTUSDT', label: 'MSFT' },
      { symbol: 'AMZNUSDT', label: 'AMZN' },
      { symbol: 'TSMUSDT', label: 'TSM' },
      { symbol: 'BRKBUSDT', label: 'BRK.B' },
      { symbol: 'TSLAUSDT', label: 'TSLA' },
      { symbol: 'MSTRUSDT', label: 'MSTR' },
    ],

    // Series that the market service has only for BTCUSDT.
    BTC_ONLY_INDICATORS: [
      'openInterest', 'fundingRate', 'longShortRatio', 'netLongs', 'netShorts', 'liquidations',
      'etfNetInflow', 'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance', 'sopr', 'puell',
      'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy', 'confluence', 'heatmapPlus',
      'orderbookHeatmap', 'orderbookVpvr',
    ],

    CYCLES_CATALOG: [
      {
        id: 'fromLowToLow',
        label: 'From Low to Low',
        description: 'Bitcoin performance measured from each major cycle low.',
        slug: 'from-low-to-low-comparison',
      },
      {
        id: 'afterHalving',
        label: 'After Halving',
        description: 'BTC performance across post-halving eras, aligned to a shared baseline.',
        slug: 'after-halving-comparison',
      },
      {
        id: 'bearMarketPhase',
        label: 'Bear Market Phases',
        description: 'Bear market phase breakdown with trough-to-peak dynamics.',
        slug: 'bear-market-phase-chart',
      },
      {
        id: 'priceTrajectories',
        label: 'Price Trajectories Around Halving',
        description: 'Four cycle windows centered on each halving date.',
        slug: 'price-trajectories-around-halving',
      },
    ],
  };
})(typeof window !== 'undefined' ? window : globalThis);
