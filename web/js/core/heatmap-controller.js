// The terminal's side of the liquidation heatmap: picks the rows and the open-interest
// enrichment, rebuilds in idle time under a token so that only the latest request lands,
// folds each closed live candle in between rebuilds, and maps values to palette colours.
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  const IDLE_TIMEOUT_MS = 450;

  function isNum(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function createHeatmapController(ctx) {
    const c = ctx || {};
    // Set by the last applied build; folds write into it while it is the state's result.
    let current = null;
    // Closed candles folded since the last applied build, with the token current at the fold.
    let foldLog = [];

    function getState() {
      try {
        return c.state || (typeof c.getState === 'function' ? c.getState() : null);
      } catch (_) {
        return null;
      }
    }

    const call = global.KSV_engineContext.create(c, '[heatmap]').invoke;

    function timeframeValue() {
      try {
        if (typeof c.getTimeframe === 'function') return c.getTimeframe();
        const select = c.timeframeSelect;
        return select && select.value ? select.value : constants().TIMEFRAME;
      } catch (_) {
        return constants().TIMEFRAME;
      }
    }

    function currentSymbol(state) {
      const sym = state.market && state.market.symbol;
      return String(sym || constants().SYMBOL || '').toUpperCase();
    }

    function plusAllowedForSymbol(state) {
      const constants = global.KSV_constants;
      const btcOnly = constants && Array.isArray(constants.BTC_ONLY_INDICATORS)
        ? constants.BTC_ONLY_INDICATORS.indexOf('heatmapPlus') !== -1
        : true;
      return !btcOnly || currentSymbol(state) === 'BTCUSDT';
    }

    function alignToCandles(points, candles) {
      if (typeof c.alignSeriesToCandles === 'function') return c.alignSeriesToCandles(points, candles);
      const alignment = global.KSV_seriesAlignment;
      if (alignment && typeof alignment.alignCarryForward === 'function') return alignment.alignCarryForward(points, candles);
      return [];
    }

    function buildHeatmapEnrichment(candles) {
      const state = getState();
      if (!state || !state.heatmap || !state.heatmap.plusEnabled) return null;
      if (!plusAllowedForSymbol(state)) return null;
      const raw = state.derivatives && state.derivatives.openInterestRaw;
      if (!Array.isArray(raw) || !raw.length) return null;
      const aligned = alignToCandles(raw, candles) || [];
      const oiByTime = new Map();
      for (let i = 0; i < aligned.length; i++) {
        const p = aligned[i];
        if (p && isNum(p.time) && isNum(p.value)) oiByTime.set(p.time, p.value);
      }
      return oiByTime.size ? { oiByTime } : null;
    }

    function rowsOf(state) {
      const bins = state && state.heatmap && Number(state.heatmap.bins);
      return clamp(bins || 120, 60, 220);
    }

    function buildChartLiquidationHeatmap(candles, interval) {
      const model = global.KSV_heatmap;
      const state = getState();
      if (!model || typeof model.buildLiquidationHeatmapData !== 'function') {
        return { perCandle: [], maxValue: 0, meta: { rangeStep: 0, minRange: 0, maxRange: 0 } };
      }
      return model.buildLiquidationHeatmapData(candles, interval, rowsOf(state), buildHeatmapEnrichment(candles));
    }

    // What the result in the state was built from. Every series rebuild asks for a build, and a
    // switch or a panel change rebuilds over the same candles: the model reads only these
    // fields, so the same inputs give the result already shown, and its repaint changes nothing.
    const FIELDS = ['time', 'open', 'high', 'low', 'close', 'volume'];
    let builtFrom = null;
    function candleValues(list) {
      const out = new Float64Array(list.length * FIELDS.length);
      for (let i = 0, k = 0; i < list.length; i++) {
        const c = list[i];
        for (let f = 0; f < FIELDS.length; f++, k++) out[k] = c && isNum(c[FIELDS[f]]) ? c[FIELDS[f]] : NaN;
      }
      return out;
    }
    function sameValues(a, b) {
      if (a.length !== b.length) return false;
      // NaN stands for a missing value on both sides.
      for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && !(a[i] !== a[i] && b[i] !== b[i])) return false;
      return true;
    }
    function inputsOf(state, list, tf) {
      // The open-interest enrichment of the Plus mode follows data of its own: always built.
      if (state.heatmap.plusEnabled || !Array.isArray(list)) return null;
      return { tf: String(tf), rows: rowsOf(state), values: candleValues(list) };
    }
    function alreadyBuilt(state, inputs) {
      return !!(inputs && builtFrom && builtFrom.perCandle === state.market.heatmapPerCandle &&
        builtFrom.tf === inputs.tf && builtFrom.rows === inputs.rows && sameValues(builtFrom.values, inputs.values));
    }

    function lastTimeOf(list) {
      for (let i = (list ? list.length : 0) - 1; i >= 0; i--) {
        if (list[i] && isNum(list[i].time)) return list[i].time;
      }
      return -Infinity;
    }

    function applyResult(state, result, token, builtList, inputs) {
      const market = state.market;
      market.heatmapPerCandle = result.perCandle || [];
      market.maxHeatmapValue = isNum(result.maxValue) ? result.maxValue : 0;
      market.heatmapMeta = result.meta || { rangeStep: 0, minRange: 0, maxRange: 0 };
      market.heatmapPersistentBins = result.persistentBins || null;
      // Auto contrast eases towards the visible maximum paint by paint; eased from a maximum of
      // other data (the last instrument's, while its columns stood in), a new build would paint
      // saturated until enough paints had passed.
      if (state.heatmap) state.heatmap.autoMax = 0;
      current = result.store ? { store: result.store, perCandle: market.heatmapPerCandle } : null;
      builtFrom = inputs ? Object.assign(inputs, { perCandle: market.heatmapPerCandle }) : null;
      // A candle closed after this build was requested, and missing from the list it read,
      // would otherwise vanish until the next rebuild.
      const builtUntil = lastTimeOf(builtList);
      const late = foldLog.filter((f) => f.token >= token && f.candle.time > builtUntil);
      foldLog = [];
      for (let i = 0; i < late.length; i++) foldIntoCurrent(state, late[i].candle);
    }

    function scheduleIdle(run) {
      const ric = c.requestIdleCallback || global.requestIdleCallback;
      if (typeof ric === 'function') {
        ric.call(global, run, { timeout: IDLE_TIMEOUT_MS });
        return;
      }
      const st = c.setTimeout || global.setTimeout;
      st.call(global, run, 0);
    }

    function scheduleHeatmapRebuild(candles, interval) {
      const state = getState();
      if (!state || !state.heatmap || !state.market) return;
      const hm = state.heatmap;
      hm.buildToken = (Number(hm.buildToken) || 0) + 1;
      const token = hm.buildToken;
      const profileOn = !!(state.indicators && state.indicators.vpvrLiq);
      if (!hm.enabled && !profileOn) {
        hm.building = false;
        call('refreshStatus');
        return;
      }
      hm.building = true;
      call('refreshStatus');
      // The caller's list is usually the state's own; read it again when the build runs, so a
      // candle closed meanwhile is part of the build instead of being overwritten by it.
      const followState = !candles || candles === state.market.candles;
      const tf = interval || timeframeValue();
      scheduleIdle(() => {
        if (token !== hm.buildToken) return;
        let result = null;
        const list = followState ? state.market.candles : candles;
        const inputs = inputsOf(state, list, tf);
        if (alreadyBuilt(state, inputs)) {
          hm.building = false;
          call('refreshStatus');
          return;
        }
        try {
          result = buildChartLiquidationHeatmap(list, tf);
        } catch (err) {
          if (global.console) console.warn('[Heatmap] build failed', err);
        }
        if (token !== hm.buildToken) return;
        if (result) applyResult(state, result, token, list, inputs);
        hm.building = false;
        call('refreshStatus');
        call('scheduleHeatmapRedraw');
        if (state.indicators && state.indicators.vpvrLiq) call('applyVpvrOverlay');
      });
    }

    function foldIntoCurrent(state, candle) {
      const market = state.market;
      const model = global.KSV_heatmap;
      if (!current || !model || typeof model.foldClosedCandle !== 'function') return false;
      if (market.heatmapPerCandle !== current.perCandle || !market.heatmapPersistentBins) return false;
      const meta = market.heatmapMeta;
      if (!meta || !(meta.rangeStep > 0)) return false;
      const folded = model.foldClosedCandle(current.store, candle);
      if (!folded) return false;
      // The result now holds more than its build read.
      builtFrom = null;
      const columns = current.perCandle;
      if (folded.replaced && columns.length) columns[columns.length - 1] = folded.column;
      else columns.push(folded.column);
      const store = current.store;
      const bins = market.heatmapPersistentBins;
      for (let b = 0; b < store.nBins; b++) bins.set((store.firstIndex + b) * store.step, store.main[b]);
      if (store.maxValue > (Number(market.maxHeatmapValue) || 0)) market.maxHeatmapValue = store.maxValue;
      return true;
    }

    function updatePersistentBinsForClosedCandle(candle) {
      const state = getState();
      if (!state || !state.heatmap || !state.market || !candle) return;
      const hm = state.heatmap;
      const active = hm.enabled || !!(state.indicators && state.indicators.vpvrLiq);
      if (hm.plusEnabled) {
        if (active) scheduleHeatmapRebuild(state.market.candles, timeframeValue());
        return;
      }
      const usable = isNum(candle.time) && isNum(candle.close) && isNum(candle.volume) && isNum(candle.high) && isNum(candle.low);
      if (!usable) return;
      foldLog.push({ token: Number(hm.buildToken) || 0, candle });
      if (foldLog.length > 64) foldLog.shift();
      const lastTime = current && current.store.count ? current.store.times[current.store.count - 1] : -Infinity;
      if (!foldIntoCurrent(state, candle) && current && candle.time < lastTime && active) {
        // An older candle cannot be placed without recomputing every later column.
        scheduleHeatmapRebuild(state.market.candles, timeframeValue());
      }
    }

    function paletteStops(id) {
      const colors = global.KSV_colors;
      const palettes = colors && colors.HEATMAP_PALETTES;
      return palettes && Object.prototype.hasOwnProperty.call(palettes, id) ? palettes[id] : null;
    }

    function buildLut(id) {
      const colors = global.KSV_colors;
      if (!colors || typeof colors.buildHeatmapLut !== 'function') return null;
      return colors.buildHeatmapLut(paletteStops(id));
    }

    function getHeatColor(value, maxValue) {
      const state = getState();
      const hm = state && state.heatmap;
      if (!hm) return 'rgba(0,0,0,0)';
      if (!Array.isArray(hm.lut) || !hm.lut.length) hm.lut = buildLut(hm.paletteId);
      const lut = hm.lut;
      if (!lut || !lut.length) return 'rgba(0,0,0,0)';
      const ratio = maxValue > 0 ? clamp(value / maxValue, 0, 1) : 0;
      const index = clamp(Math.floor((Number.isFinite(ratio) ? ratio : 0) * 255), 0, 255);
      return lut[Math.min(index, lut.length - 1)];
    }

    function applyHeatmapTheme(paletteId) {
      const state = getState();
      if (!state || !state.heatmap) return;
      let id = paletteId === 'default' ? 'dark' : paletteId;
      if (!paletteStops(id)) id = 'dark';
      state.heatmap.paletteId = id;
      state.heatmap.lut = buildLut(id);
      call('scheduleHeatmapRedraw', { immediate: true });
    }

    // ---- stored settings, read at start: rows, Plus mode, the picked palette, the theme sync ----
    // (The drawer writes them when the user changes them.)

    function storage() {
      return c.storage || global.KSV_storagePolicy || null;
    }
    function storageKey(name, fallback) {
      const k = global.KSV_constants;
      return (k && k[name]) || fallback;
    }
    const BINS_KEY = () => storageKey('HEATMAP_BINS_STORAGE_KEY', 'ksv_terminal_heatmap_bins');
    const PLUS_KEY = () => storageKey('HEATMAP_PLUS_STORAGE_KEY', 'ksv_terminal_heatmap_plus_v1');
    const PALETTE_KEY = () => storageKey('HEATMAP_THEME_STORAGE_KEY', 'ksv_terminal_heatmap_theme');
    const SYNC_KEY = () => storageKey('HEATMAP_THEME_SYNC_STORAGE_KEY', 'ksv_terminal_heatmap_theme_sync');
    const BIN_CHOICES = ['80', '120', '160'];

    function readStored(key) {
      const p = storage();
      if (!p || typeof p.safeStorageGet !== 'function') return null;
      try {
        return p.safeStorageGet(key);
      } catch (_) {
        return null;
      }
    }

    // A value that is not one the controls offer is ignored and the default stays.
    function restoreHeatmapSettings() {
      const state = getState();
      if (!state || !state.heatmap) return;
      const hm = state.heatmap;
      const bins = readStored(BINS_KEY());
      if (BIN_CHOICES.indexOf(String(bins)) !== -1) hm.bins = Number(bins);
      hm.plusEnabled = readStored(PLUS_KEY()) === '1';
      hm.themeSync = readStored(SYNC_KEY()) === '1';
      const palette = readStored(PALETTE_KEY());
      if (typeof palette === 'string' && palette) hm.paletteId = palette;
    }
    function hasPickedPalette() {
      const v = readStored(PALETTE_KEY());
      return typeof v === 'string' && v !== '';
    }
    // At start the palette is the picked one, else (and always with the sync on) the theme's.
    function applyStartPalette(themeId) {
      const state = getState();
      if (!state || !state.heatmap) return;
      const hm = state.heatmap;
      applyHeatmapTheme(!hm.paletteId || hm.themeSync ? themeId : hm.paletteId);
    }
    function followTheme(themeId) {
      const state = getState();
      if (!state || !state.heatmap) return;
      if (!state.heatmap.themeSync && hasPickedPalette()) return;
      applyHeatmapTheme(themeId);
      call('applyHeatmapUi');
    }
    return {
      scheduleHeatmapRebuild,
      updatePersistentBinsForClosedCandle,
      getHeatColor,
      applyHeatmapTheme,
      restoreHeatmapSettings,
      applyStartPalette,
      followTheme,
      buildChartLiquidationHeatmap,
      buildHeatmapEnrichment,
    };
  }

  global.KSV_heatmapController = { createHeatmapController };
})(typeof window !== 'undefined' ? window : globalThis);
