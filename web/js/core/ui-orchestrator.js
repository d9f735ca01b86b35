// Turns the indicator flags into what the user sees: which switches are on or locked for the
// current asset and exchange, and which panels of the stack are shown. Bursts of flag changes
// are merged into one pass per animation frame; the layout is touched only when a panel's
// display actually changed.
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  const ORDER_FLOW_KEYS = ['takerDelta', 'takerBuyRatio', 'takerDeltaPctl', 'cvd', 'cvdChange'];
  const LOCKED_BY_SOURCE = 'Order Flow needs Binance klines, switch exchange';
  const LOCKED_BY_ASSET = 'Not available for this asset \u2014 BTCUSDT only';
  const UNLOCKED_TITLES = {
    netLongs: 'Net Longs (computed from Open Interest data)',
    netShorts: 'Net Shorts (computed from Open Interest data)',
    trends: 'Google Trends interest for BTC',
  };
  // Drawn on the price panel instead of their own panel while `mainOverlay` is set.
  const MAIN_OVERLAY_PARAMS = { openInterest: 'openInterest', fundingRate: 'fundingRate' };

  // [switch id, indicator key]
  const SWITCHES = [
    ['toggleOpenInterest', 'openInterest'], ['toggleVolatility', 'volatility'], ['toggleFunding', 'fundingRate'],
    ['toggleFundingExchange', 'fundingRateExchange'], ['toggleOptionsOpenInterest', 'optionsOpenInterest'],
    ['toggleOiAggregated', 'oiAggregated'], ['toggleLongShort', 'longShortRatio'], ['toggleLiquidations', 'liquidations'],
    ['toggleEtf', 'etfNetInflow'], ['toggleFearGreed', 'fearGreed'], ['toggleTrends', 'trends'], ['toggleMvrv', 'mvrv'],
    ['toggleNupl', 'nupl'], ['toggleDominance', 'dominance'], ['toggleSopr', 'sopr'], ['togglePuell', 'puell'],
    ['toggleHashRate', 'hashRate'], ['toggleRealizedPl', 'realizedPl'], ['toggleVdd', 'vdd'], ['toggleM2', 'm2'],
    ['toggleDxy', 'dxy'], ['toggleNetLongs', 'netLongs'], ['toggleNetShorts', 'netShorts'], ['toggleSma', 'sma'],
    ['toggleEma', 'ema'], ['toggleBollinger', 'bollinger'], ['toggleRsi', 'rsi'], ['toggleMacd', 'macd'],
    ['toggleMayerMultiple', 'mayerMultiple'], ['toggleConfluence', 'confluence'], ['toggleVpvr', 'vpvr'],
    ['toggleVpvrLiq', 'vpvrLiq'], ['toggleOrderbookVpvr', 'orderbookVpvr'], ['toggleOrderbookHeatmap', 'orderbookHeatmap'],
    ['toggleTakerDelta', 'takerDelta'], ['toggleTakerBuyRatio', 'takerBuyRatio'], ['toggleTakerDeltaPctl', 'takerDeltaPctl'],
    ['toggleCvd', 'cvd'], ['toggleCvdChange', 'cvdChange'],
  ];

  function createUiOrchestrator(ctx) {
    const c = ctx || {};

    const { read: get, call, getState: state, raf: frame } = global.KSV_engineContext.create(c, '[UI]');

    function byId(id) {
      try {
        return global.document ? global.document.getElementById(id) : null;
      } catch (_) {
        return null;
      }
    }

    function later(fn) {
      (get('setTimeout') || global.setTimeout).call(global, fn, 0);
    }

    function rafGroup(s) {
      if (!s.raf) s.raf = {};
      return s.raf;
    }

    function catalogue() {
      const own = get('panelCatalogue');
      if (Array.isArray(own)) return own;
      const registry = global.KSV_panelRegistry;
      return registry && Array.isArray(registry.PANEL_CATALOGUE) ? registry.PANEL_CATALOGUE : [];
    }

    function symbolOf(s) {
      return String((s.market && s.market.symbol) || constants().SYMBOL || '').toUpperCase();
    }

    function exchangeOf() {
      const select = get('exchangeSelect') || byId('exchange');
      const v = select && select.value;
      return String(v || constants().EXCHANGE || '').toLowerCase();
    }

    function btcOnly() {
      const constants = global.KSV_constants;
      return constants && Array.isArray(constants.BTC_ONLY_INDICATORS) ? constants.BTC_ONLY_INDICATORS : [];
    }

    function availableForAsset(key, symbol, list) {
      return list.indexOf(key) === -1 || symbol === 'BTCUSDT';
    }

    function setSwitch(el, on) {
      el.classList.toggle('active', !!on);
      el.setAttribute('aria-checked', on ? 'true' : 'false');
    }

    function persist() {
      call('schedulePersistLayout');
    }

    function applyVolumeUi() {
      const s = state();
      if (!s) return;
      const on = !!(s.layout && s.layout.volumeEnabled);
      const toggle = get('toggleVolumeBtn') || byId('toggleVolume');
      if (toggle) setSwitch(toggle, on);
      const panel = get('volumePanel') || byId('volumePanel');
      const revealed = on && !!panel && panel.style.display === 'none';
      if (panel) panel.style.display = on ? 'block' : 'none';
      // Switched off, the volume chart was given neither bars nor ranges (see bringUpToDate).
      if (revealed) {
        call('refreshVolumeSeries');
        followMainRange(get('volumeChart'));
      }
      call('updateSplittersVisibility');
      call('applySharedTimeAxisVisibility');
      call('resizeChartsToContainers');
      call('resizeCanvases');
      call('scheduleRedraw');
      frame(() => call('updateSplittersVisibility'));
      persist();
    }

    function runIndicatorsUi() {
      const s = state();
      if (!s) return;
      try {
        const symbol = symbolOf(s);
        const exchange = exchangeOf();
        const assetList = btcOnly();
        const flags = s.indicators || {};
        for (let i = 0; i < SWITCHES.length; i++) {
          const [id, key] = SWITCHES[i];
          const el = get(id + 'Btn') || byId(id);
          if (!el) continue;
          const sourceLocked = ORDER_FLOW_KEYS.indexOf(key) !== -1 && exchange === 'bybit';
          const locked = sourceLocked || !availableForAsset(key, symbol, assetList);
          const row = typeof el.closest === 'function' ? el.closest('.tools-row') : null;
          if (locked) {
            // The switch's own title comes back when it unlocks.
            if (el.dataset && el.dataset.ksvUnlockedTitle === undefined) el.dataset.ksvUnlockedTitle = el.title || '';
            el.disabled = true;
            if (row) row.classList.add('row-locked');
            setSwitch(el, false);
            el.title = sourceLocked ? LOCKED_BY_SOURCE : LOCKED_BY_ASSET;
            continue;
          }
          el.disabled = false;
          if (row) row.classList.remove('row-locked');
          setSwitch(el, !!flags[key]);
          if (UNLOCKED_TITLES[key]) el.title = UNLOCKED_TITLES[key];
          else if (el.dataset && el.dataset.ksvUnlockedTitle !== undefined) el.title = el.dataset.ksvUnlockedTitle;
          if (el.dataset) delete el.dataset.ksvUnlockedTitle;
        }
      } finally {
        persist();
        // The badge counts the flags this pass shows: a symbol change or a template may just have
        // switched some off. The drawer publishes the count once it is wired.
        const ui = global.KSV_ui;
        if (ui && typeof ui.updateIndicatorUsage === 'function') ui.updateIndicatorUsage();
      }
    }

    function applyIndicatorsUi() {
      const s = state();
      if (!s) return;
      const r = rafGroup(s);
      if (r.applyIndicatorsScheduled) return;
      r.applyIndicatorsScheduled = true;
      frame(() => {
        r.applyIndicatorsScheduled = false;
        runIndicatorsUi();
      });
    }

    function panelOf(row) {
      return get(row.key + 'Panel') || byId(row.panelId || row.key + 'Panel');
    }

    function chartOf(row) {
      return get(row.chartHandle || row.key + 'Chart');
    }

    function switchedOff(row) {
      const el = panelOf(row);
      return !!(el && el.style.display === 'none');
    }

    // A switched-off panel's chart takes nothing while it is off (its paints cost as much as a
    // shown one's); it is given the range when it is shown.
    function alignIndicatorChartsToMain(rows) {
      const range = call('getMainVisibleLogicalRange');
      if (!range) return;
      const main = get('mainChart');
      for (let i = 0; i < rows.length; i++) {
        const chart = chartOf(rows[i]);
        if (!chart || switchedOff(rows[i])) continue;
        if (typeof get('syncLogicalRangeFromRange') === 'function') {
          call('syncLogicalRangeFromRange', chart, range, main);
          continue;
        }
        try {
          chart.timeScale().setVisibleLogicalRange(range);
        } catch (_) { /* a chart mid-creation takes the range on the next pass */ }
      }
    }

    // The panels computed in the page; every other panel is fed by the alignment pass.
    const COMPUTED = {
      volatility: 'applyVolatilityFromCurrentCandles', rsi: 'applyRsiFromCurrentCandles', macd: 'applyMacdFromCurrentCandles',
      mayerMultiple: 'applyMayerMultipleFromCurrentCandles', confluence: 'applyConfluenceFromCurrentCandles',
    };

    // A panel shown again still holds what it had when it was switched off (candles, timeframe
    // and range of that time), and the library paints it at the next frame: its data and the
    // main chart's range go in now, in the task that shows it, so that paint is already current.
    function bringUpToDate(revealed) {
      if (!revealed.length) return;
      const fed = revealed.filter((row) => !COMPUTED[row.stateKey]).map((row) => row.key);
      // The score reads every aligned list, which the pass keeps only while the score is on.
      const scored = revealed.some((row) => row.stateKey === 'confluence');
      if (fed.length || scored) call('applyAlignedDerivativesFromCurrentCandles', { revealed: fed });
      revealed.forEach((row) => { if (COMPUTED[row.stateKey]) call(COMPUTED[row.stateKey]); });
      revealed.forEach((row) => followMainRange(chartOf(row)));
    }

    // Set even when it reads as matching: the range is applied at the chart's next paint, after
    // it has taken its new width, and a chart keeps its bar spacing across a width change.
    function followMainRange(chart) {
      const range = chart ? call('getMainVisibleLogicalRange') : null;
      if (!range) return;
      try {
        chart.timeScale().setVisibleLogicalRange({ from: range.from, to: range.to });
      } catch (_) { /* a chart without data takes the range on the next pass */ }
    }

    // programmaticScroll is what suspends the range synchronisation: the sync manager ignores
    // range events while it is set.
    function suspendSync(s) {
      if (s.layout) s.layout.programmaticScroll = true;
    }

    function resumeSync(s) {
      later(() => {
        if (s.layout) s.layout.programmaticScroll = false;
      });
    }

    function scheduleRecomputes(s) {
      const flags = s.indicators || {};
      call('scheduleDerivativeOverlaysRedraw');
      call('scheduleVolatilityRecompute');
      if (flags.rsi) call('scheduleRsiRecompute');
      if (flags.macd) call('scheduleMacdRecompute');
      if (flags.mayerMultiple) call('scheduleMayerMultipleRecompute');
      if (flags.confluence) call('scheduleConfluenceRecompute');
    }

    function runPanelsVisibility() {
      const s = state();
      if (!s) return;
      suspendSync(s);
      try {
        const rows = catalogue();
        const symbol = symbolOf(s);
        const assetList = btcOnly();
        const flags = s.indicators || {};
        const params = s.indicatorParams || {};
        let changed = false;
        const revealed = [];
        for (let i = 0; i < rows.length; i++) {
          const row = rows[i];
          const el = panelOf(row);
          if (!el) continue;
          const key = row.stateKey;
          const overlayParam = MAIN_OVERLAY_PARAMS[key];
          const onPricePanel = !!(overlayParam && params[overlayParam] && params[overlayParam].mainOverlay);
          const show = availableForAsset(key, symbol, assetList) && !!flags[key] && !onPricePanel;
          const next = show ? '' : 'none';
          if (el.style.display !== next) {
            if (show) revealed.push(row);
            el.style.display = next;
            changed = true;
          }
        }
        call('updateSplittersVisibility');
        call('applySharedTimeAxisVisibility');
        for (let i = 0; i < rows.length; i++) {
          if (flags[rows[i].stateKey]) call(rows[i].ensureName || 'ensure' + rows[i].idPart + 'Chart');
        }
        call('syncDrawingPanelTargets');
        if (changed) {
          bringUpToDate(revealed);
          alignIndicatorChartsToMain(rows);
          call('applyTimeScaleOptions', { preserveOffset: true });
          call('applySharedTimeAxisVisibility');
          call('resizeChartsToContainers');
          call('resizeCanvases');
          frame(() => call('updateSplittersVisibility'));
          scheduleRecomputes(s);
          frame(() => {
            call('resizeChartsToContainers');
            call('resizeCanvases');
            frame(() => {
              suspendSync(s);
              try {
                alignIndicatorChartsToMain(rows);
              } finally {
                resumeSync(s);
              }
            });
          });
        }
        persist();
      } finally {
        resumeSync(s);
      }
    }

    function applyDerivativePanelsVisibility() {
      const s = state();
      if (!s) return;
      const r = rafGroup(s);
      if (r.applyDerivativePanelsScheduled) return;
      r.applyDerivativePanelsScheduled = true;
      frame(() => {
        r.applyDerivativePanelsScheduled = false;
        runPanelsVisibility();
      });
    }

    return { applyVolumeUi, applyIndicatorsUi, applyDerivativePanelsVisibility };
  }

  global.KSV_uiOrchestrator = { createUiOrchestrator, SWITCHES, ORDER_FLOW_KEYS };
})(typeof window !== 'undefined' ? window : globalThis);
