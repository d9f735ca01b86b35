// The terminal's theme presets and the one function that applies a preset to the whole page:
// design tokens on the root element, the light/dark stylesheet switch, chart and candle colours,
// the volume bars and the stored choice.
(function (global) {
  'use strict';

  var FALLBACK_VOLUME_UP = 'rgba(255,255,255,0.35)';
  var FALLBACK_VOLUME_DOWN = 'rgba(255,59,99,0.35)';

  // Every token a preset may set inline; all are cleared before the next preset is applied,
  // so nothing of the previous preset survives a switch.
  var MANAGED_TOKENS = [
    '--bg', '--bg-elevated', '--panel', '--panel-strong', '--panel-border', '--hairline',
    '--surface', '--surface-hover', '--inset-bg', '--hover-overlay', '--popover-bg',
    '--text', '--text-strong', '--muted', '--muted-strong',
    '--accent', '--accent-strong', '--accent-soft', '--accent-glow', '--premium', '--premium-soft',
    '--ok', '--danger', '--body-bg', '--topbar-bg', '--shell-bg', '--leftbar-bg', '--hud-bg',
    '--toast-bg', '--shadow', '--shadow-popover', '--shadow-modal', '--auth-overlay-bg',
    '--auth-modal-bg', '--nav-user-bg', '--nav-user-hover', '--chrome-surface-strong',
  ];

  // Borders and wicks always follow the body colour of the same direction.
  function candleColors(up, down) {
    return {
      upColor: up, downColor: down,
      borderUpColor: up, borderDownColor: down,
      wickUpColor: up, wickDownColor: down,
    };
  }

  var THEME_PRESETS = {
    dark: {
      label: 'Dark (Standard)',
      base: 'dark',
      cssVars: {},
      chart: { background: 'transparent', textColorMain: 'rgba(255,255,255,0.82)', textColorVolume: 'rgba(255,255,255,0.70)', gridMain: 'rgba(255,255,255,0.05)', gridVolume: 'rgba(255,255,255,0.04)', border: 'rgba(255,255,255,0.10)' },
      candles: candleColors('#ffffff', '#ff3b63'),
      indicators: { volumeUp: 'rgba(255,255,255,0.35)', volumeDown: 'rgba(255,59,99,0.35)' },
    },
    light: {
      label: 'Light (Standard)',
      base: 'light',
      cssVars: {},
      chart: { background: 'transparent', textColorMain: 'rgba(10,12,15,0.72)', textColorVolume: 'rgba(10,12,15,0.64)', gridMain: 'rgba(10,12,15,0.10)', gridVolume: 'rgba(10,12,15,0.09)', border: 'rgba(10,12,15,0.16)' },
      candles: candleColors('#16a34a', '#dc2626'),
      indicators: { volumeUp: 'rgba(22,163,74,0.35)', volumeDown: 'rgba(220,38,38,0.35)' },
    },
    default: {
      base: 'dark',
      cssVars: {},
      chart: {},
      candles: {},
      indicators: {},
    },
    pureGray: {
      label: 'Pure Gray',
      base: 'dark',
      cssVars: {
        '--bg': '#08090a',
        '--panel': 'rgba(7, 7, 8, 0.96)',
        '--panel-border': 'rgba(255, 255, 255, 0.09)',
        '--text': 'rgba(242, 243, 245, 0.90)',
        '--muted': 'rgba(242, 243, 245, 0.56)',
        '--accent': '#3d434c',
        '--accent-soft': 'rgba(255, 255, 255, 0.08)',
        '--accent-glow': 'rgba(255, 255, 255, 0.14)',
        '--panel-strong': '#050506',
        '--surface': 'rgba(10, 10, 11, 0.96)',
        '--surface-hover': 'rgba(18, 18, 20, 0.98)',
        '--inset-bg': 'rgba(0, 0, 0, 0.34)',
        '--hover-overlay': 'rgba(255, 255, 255, 0.05)',
        '--popover-bg': 'rgba(6, 6, 7, 0.99)',
        '--shadow': '0 11px 35px rgba(0, 0, 0, 0.32)',
        '--shadow-popover': '0 14px 32px rgba(0, 0, 0, 0.42)',
        '--shadow-modal': '0 16px 45px rgba(0, 0, 0, 0.46)',
        '--body-bg': 'var(--bg)',
        '--chrome-surface-strong': 'linear-gradient(180deg, rgba(6, 6, 6, 0.985), rgba(0, 0, 0, 0.98))',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(240,246,255,0.86)', textColorVolume: 'rgba(240,246,255,0.72)', gridMain: 'rgba(255,255,255,0.06)', gridVolume: 'rgba(255,255,255,0.05)', border: 'rgba(255,255,255,0.12)' },
      candles: candleColors('#f0f6ff', '#6f7a8d'),
      indicators: { volumeUp: 'rgba(240,246,255,0.30)', volumeDown: 'rgba(111,122,141,0.30)' },
    },
    pureGrayLight: {
      label: 'Pure Gray Light',
      base: 'light',
      cssVars: {
        '--bg': '#f2f3f5',
        '--panel': 'rgba(255, 255, 255, 0.96)',
        '--panel-border': 'rgba(60, 66, 75, 0.14)',
        '--text': 'rgba(35, 39, 46, 0.94)',
        '--muted': 'rgba(35, 39, 46, 0.58)',
        '--accent': '#5b6675',
        '--body-bg': 'var(--bg)',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(35,39,46,0.78)', textColorVolume: 'rgba(35,39,46,0.66)', gridMain: 'rgba(35,39,46,0.08)', gridVolume: 'rgba(35,39,46,0.07)', border: 'rgba(35,39,46,0.16)' },
      candles: candleColors('#2b3440', '#9aa5b3'),
      indicators: { volumeUp: 'rgba(43,52,64,0.30)', volumeDown: 'rgba(154,165,179,0.40)' },
    },
    paper: {
      label: 'Paper',
      base: 'light',
      cssVars: {
        '--bg': '#faf6ee',
        '--panel': 'rgba(255, 252, 246, 0.97)',
        '--panel-border': 'rgba(92, 75, 54, 0.16)',
        '--text': 'rgba(56, 44, 30, 0.94)',
        '--muted': 'rgba(56, 44, 30, 0.58)',
        '--accent': '#a4713c',
        '--bg-elevated': '#f3ede1',
        '--body-bg': 'var(--bg)',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(56,44,30,0.78)', textColorVolume: 'rgba(56,44,30,0.66)', gridMain: 'rgba(56,44,30,0.08)', gridVolume: 'rgba(56,44,30,0.07)', border: 'rgba(56,44,30,0.16)' },
      candles: candleColors('#3e7a52', '#bb4b3a'),
      indicators: { volumeUp: 'rgba(62,122,82,0.32)', volumeDown: 'rgba(187,75,58,0.32)' },
    },
    arctic: {
      label: 'Arctic',
      base: 'light',
      cssVars: {
        '--bg': '#eceff4',
        '--panel': 'rgba(255, 255, 255, 0.95)',
        '--panel-border': 'rgba(59, 66, 82, 0.14)',
        '--text': 'rgba(46, 52, 64, 0.94)',
        '--muted': 'rgba(46, 52, 64, 0.58)',
        '--accent': '#5e81ac',
        '--bg-elevated': '#e5e9f0',
        '--body-bg': 'var(--bg)',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(46,52,64,0.78)', textColorVolume: 'rgba(46,52,64,0.66)', gridMain: 'rgba(46,52,64,0.08)', gridVolume: 'rgba(46,52,64,0.07)', border: 'rgba(46,52,64,0.16)' },
      candles: candleColors('#3f8f5f', '#bf616a'),
      indicators: { volumeUp: 'rgba(63,143,95,0.32)', volumeDown: 'rgba(191,97,106,0.32)' },
    },
    synthwave: {
      label: 'Synthwave',
      base: 'dark',
      cssVars: {
        '--bg': '#0d0a1a',
        '--panel': 'rgba(24, 18, 40, 0.92)',
        '--panel-border': 'rgba(0, 229, 255, 0.16)',
        '--text': 'rgba(234, 230, 255, 0.92)',
        '--muted': 'rgba(234, 230, 255, 0.58)',
        '--accent': '#ff3fa4',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(234,230,255,0.86)', textColorVolume: 'rgba(234,230,255,0.72)', gridMain: 'rgba(0,229,255,0.06)', gridVolume: 'rgba(0,229,255,0.05)', border: 'rgba(0,229,255,0.16)' },
      candles: candleColors('#00e5ff', '#ff3fa4'),
      indicators: { volumeUp: 'rgba(0,229,255,0.28)', volumeDown: 'rgba(255,63,164,0.28)' },
    },
    royal: {
      label: 'Royal',
      base: 'dark',
      cssVars: {
        '--bg': '#12101a',
        '--panel': 'rgba(26, 23, 36, 0.92)',
        '--panel-border': 'rgba(245, 197, 66, 0.14)',
        '--text': 'rgba(240, 236, 255, 0.92)',
        '--muted': 'rgba(240, 236, 255, 0.58)',
        '--accent': '#f5c542',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(240,236,255,0.86)', textColorVolume: 'rgba(240,236,255,0.72)', gridMain: 'rgba(240,236,255,0.06)', gridVolume: 'rgba(240,236,255,0.05)', border: 'rgba(240,236,255,0.14)' },
      candles: candleColors('#f5c542', '#8b7cf7'),
      indicators: { volumeUp: 'rgba(245,197,66,0.28)', volumeDown: 'rgba(139,124,247,0.28)' },
    },
    dracula: {
      label: 'Dracula',
      base: 'dark',
      cssVars: {
        '--bg': '#0b0d10',
        '--panel': 'rgba(18, 16, 24, 0.92)',
        '--panel-border': 'rgba(248, 248, 242, 0.12)',
        '--text': 'rgba(248, 248, 242, 0.92)',
        '--muted': 'rgba(248, 248, 242, 0.62)',
        '--accent': '#bd93f9',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(248,248,242,0.86)', textColorVolume: 'rgba(248,248,242,0.72)', gridMain: 'rgba(248,248,242,0.06)', gridVolume: 'rgba(248,248,242,0.05)', border: 'rgba(248,248,242,0.14)' },
      candles: candleColors('#50fa7b', '#ff5555'),
      indicators: { volumeUp: 'rgba(80,250,123,0.28)', volumeDown: 'rgba(255,85,85,0.28)' },
    },
    horizon: {
      label: 'Horizon',
      base: 'dark',
      cssVars: {
        '--bg': '#0a0f16',
        '--panel': 'rgba(15, 22, 32, 0.92)',
        '--panel-border': 'rgba(226, 232, 240, 0.12)',
        '--text': 'rgba(226, 232, 240, 0.92)',
        '--muted': 'rgba(226, 232, 240, 0.60)',
        '--accent': '#38bdf8',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(226,232,240,0.86)', textColorVolume: 'rgba(226,232,240,0.72)', gridMain: 'rgba(226,232,240,0.06)', gridVolume: 'rgba(226,232,240,0.05)', border: 'rgba(226,232,240,0.14)' },
      candles: candleColors('#38bdf8', '#fb923c'),
      indicators: { volumeUp: 'rgba(56,189,248,0.30)', volumeDown: 'rgba(251,146,60,0.30)' },
    },
    blossom: {
      label: 'Blossom',
      base: 'dark',
      cssVars: {
        '--bg': '#0c1416',
        '--panel': 'rgba(16, 26, 28, 0.92)',
        '--panel-border': 'rgba(224, 247, 242, 0.12)',
        '--text': 'rgba(224, 247, 242, 0.92)',
        '--muted': 'rgba(224, 247, 242, 0.58)',
        '--accent': '#2dd4bf',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(224,247,242,0.86)', textColorVolume: 'rgba(224,247,242,0.72)', gridMain: 'rgba(224,247,242,0.06)', gridVolume: 'rgba(224,247,242,0.05)', border: 'rgba(224,247,242,0.14)' },
      candles: candleColors('#2dd4bf', '#f472b6'),
      indicators: { volumeUp: 'rgba(45,212,191,0.30)', volumeDown: 'rgba(244,114,182,0.30)' },
    },
    tokyoNight: {
      label: 'Tokyo Night',
      base: 'dark',
      cssVars: {
        '--bg': '#121320',
        '--panel': 'rgba(26, 27, 38, 0.92)',
        '--panel-border': 'rgba(192, 202, 245, 0.12)',
        '--text': 'rgba(192, 202, 245, 0.92)',
        '--muted': 'rgba(192, 202, 245, 0.60)',
        '--accent': '#7aa2f7',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(192,202,245,0.86)', textColorVolume: 'rgba(192,202,245,0.72)', gridMain: 'rgba(192,202,245,0.06)', gridVolume: 'rgba(192,202,245,0.05)', border: 'rgba(192,202,245,0.14)' },
      candles: candleColors('#9ece6a', '#f7768e'),
      indicators: { volumeUp: 'rgba(158,206,106,0.30)', volumeDown: 'rgba(247,118,142,0.30)' },
    },
    monokai: {
      label: 'Monokai',
      base: 'dark',
      cssVars: {
        '--bg': '#1e1f1a',
        '--panel': 'rgba(39, 40, 34, 0.92)',
        '--panel-border': 'rgba(248, 248, 242, 0.12)',
        '--text': 'rgba(248, 248, 242, 0.92)',
        '--muted': 'rgba(248, 248, 242, 0.60)',
        '--accent': '#66d9ef',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(248,248,242,0.86)', textColorVolume: 'rgba(248,248,242,0.72)', gridMain: 'rgba(248,248,242,0.06)', gridVolume: 'rgba(248,248,242,0.05)', border: 'rgba(248,248,242,0.14)' },
      candles: candleColors('#a6e22e', '#f92672'),
      indicators: { volumeUp: 'rgba(166,226,46,0.28)', volumeDown: 'rgba(249,38,114,0.28)' },
    },
    catppuccin: {
      label: 'Catppuccin Mocha',
      base: 'dark',
      cssVars: {
        '--bg': '#14141f',
        '--panel': 'rgba(30, 30, 46, 0.92)',
        '--panel-border': 'rgba(205, 214, 244, 0.12)',
        '--text': 'rgba(205, 214, 244, 0.92)',
        '--muted': 'rgba(205, 214, 244, 0.60)',
        '--accent': '#89b4fa',
      },
      chart: { background: 'transparent', textColorMain: 'rgba(205,214,244,0.86)', textColorVolume: 'rgba(205,214,244,0.72)', gridMain: 'rgba(205,214,244,0.06)', gridVolume: 'rgba(205,214,244,0.05)', border: 'rgba(205,214,244,0.14)' },
      candles: candleColors('#a6e3a1', '#f38ba8'),
      indicators: { volumeUp: 'rgba(166,227,161,0.30)', volumeDown: 'rgba(243,139,168,0.30)' },
    },
  };

  function resolvePresetId(themeId) {
    if (themeId === 'default') return 'dark';
    return Object.prototype.hasOwnProperty.call(THEME_PRESETS, themeId) ? themeId : 'dark';
  }

  function themeStorageKey() {
    var c = global.KSV_constants;
    return (c && c.THEME_STORAGE_KEY) || 'ksv_terminal_theme';
  }

  function getThemeVolumeColors(opts) {
    var o = opts || {};
    var presets = o.themePresets || THEME_PRESETS;
    var id = (o.themeState && o.themeState.id) || 'dark';
    var preset = Object.prototype.hasOwnProperty.call(presets, id) ? presets[id] : presets.dark;
    var ind = (preset && preset.indicators) || {};
    return {
      up: ind.volumeUp || FALLBACK_VOLUME_UP,
      down: ind.volumeDown || FALLBACK_VOLUME_DOWN,
    };
  }

  function buildVolumeDataFromCandles(candles, opts) {
    if (!Array.isArray(candles)) return [];
    var colors = getThemeVolumeColors(opts);
    var out = new Array(candles.length);
    for (var i = 0; i < candles.length; i++) {
      var c = candles[i];
      out[i] = {
        time: c.time,
        value: Number.isFinite(c.volume) ? c.volume : 0,
        color: c.close >= c.open ? colors.up : colors.down,
      };
    }
    return out;
  }

  function applyRootTokens(preset) {
    var doc = global.document;
    var root = doc && doc.documentElement;
    if (!root) return;
    for (var i = 0; i < MANAGED_TOKENS.length; i++) root.style.removeProperty(MANAGED_TOKENS[i]);
    if (preset.base === 'light') root.classList.add('theme-light');
    else root.classList.remove('theme-light');
    var vars = preset.cssVars || {};
    Object.keys(vars).forEach(function (name) { root.style.setProperty(name, vars[name]); });
  }

  function chartOptions(chart, textColor, gridColor) {
    return {
      layout: { background: { type: 'solid', color: chart.background }, textColor: textColor },
      grid: { vertLines: { color: gridColor }, horzLines: { color: gridColor } },
      rightPriceScale: { borderColor: chart.border },
      timeScale: { borderColor: chart.border },
    };
  }

  // The forming candle lives outside the history until it closes; the bars must include it,
  // except in a replay, whose bars end at the revealed one.
  function candlesWithLive(state) {
    var candles = state.market.candles.slice();
    var live = state.replay && state.replay.active ? null : state.live && state.live.currentCandle;
    if (live && Number.isFinite(live.time)) {
      var last = candles[candles.length - 1];
      if (last && last.time === live.time) candles[candles.length - 1] = live;
      else if (!last || live.time > last.time) candles.push(live);
    }
    return candles;
  }

  function applyTheme(themeId, context) {
    var ctx = context || {};
    var id = resolvePresetId(themeId);
    var preset = THEME_PRESETS[id];
    var state = ctx.state;

    if (state && state.layout) state.layout.theme = id;
    if (state && state.theme) state.theme.id = id;

    applyRootTokens(preset);

    var chart = preset.chart;
    if (ctx.mainChart) ctx.mainChart.applyOptions(chartOptions(chart, chart.textColorMain, chart.gridMain));
    if (ctx.volumeChart) ctx.volumeChart.applyOptions(chartOptions(chart, chart.textColorVolume, chart.gridVolume));
    if (ctx.candleSeries) ctx.candleSeries.applyOptions(Object.assign({}, preset.candles));

    if (ctx.volumeSeries && typeof ctx.buildVolumeDataFromCandles === 'function' &&
        state && state.market && Array.isArray(state.market.candles) && state.market.candles.length) {
      ctx.volumeSeries.setData(ctx.buildVolumeDataFromCandles(candlesWithLive(state)));
    }

    var storage = global.KSV_storagePolicy;
    if (ctx.persist !== false && storage && typeof storage.safeStorageSet === 'function') storage.safeStorageSet(themeStorageKey(), id);
    return id;
  }

  // The page's first paint already has the stored theme's base, so a light theme does not show
  // the dark default first; the tokens and charts follow when the terminal applies the theme.
  (function markStoredBase() {
    var storage = global.KSV_storagePolicy;
    var root = global.document && global.document.documentElement;
    if (!root || !storage || typeof storage.safeStorageGet !== 'function') return;
    var id = storage.safeStorageGet(themeStorageKey());
    var preset = typeof id === 'string' && Object.prototype.hasOwnProperty.call(THEME_PRESETS, id) ? THEME_PRESETS[id] : null;
    if (preset && preset.base === 'light') root.classList.add('theme-light');
  })();

  global.KSV_theme = {
    THEME_PRESETS: THEME_PRESETS,
    MANAGED_TOKENS: MANAGED_TOKENS,
    applyTheme: applyTheme,
    getThemeVolumeColors: getThemeVolumeColors,
    buildVolumeDataFromCandles: buildVolumeDataFromCandles,
  };
})(typeof window !== 'undefined' ? window : globalThis);
