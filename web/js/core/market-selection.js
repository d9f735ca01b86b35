// The market in view (symbol, timeframe, exchange): the start-up restore from a shared link, the
// stored choice or the cell's own default; the selectors; and what a change resets before the
// new market loads.
(function (global) {
  'use strict';

  var REPLAY_SESSION_KEY = 'ksv_terminal_replay_session_v1';
  // Raw lists a timeframe change empties (the aggregated open interest keeps its own cache).
  var RESET_RAW = [
    'openInterest', 'fundingRate', 'longShort', 'liquidationsShort', 'liquidationsLong', 'etfNetInflow',
    'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance', 'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd',
    'm2', 'dxy', 'dominanceMetrics',
  ];
  var RESET_ALIGNED = [
    'openInterest', 'netLongs', 'netShorts', 'fundingRate', 'longShort', 'liquidationsShort',
    'liquidationsLong', 'etfNetInflow', 'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance',
    'dominanceMetrics', 'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy',
  ];

  // ctx: state, byId(id), constants, storage, search (the page's query text), setLiveCandles(list),
  // loadAndRender(options), connectLive(), getReplayEngine(), applyIndicatorsUi(),
  // applyDerivativePanelsVisibility().
  function createMarketSelection(ctx) {
    var c = ctx || {};
    function state() { return c.state || {}; }
    function constants() { return c.constants || global.KSV_constants || {}; }
    function storage() { return c.storage || global.KSV_storagePolicy || null; }
    function byId(id) { return typeof c.byId === 'function' ? c.byId(id) : (global.document ? global.document.getElementById(id) : null); }
    var call = global.KSV_engineContext.create(c, '[market]').invoke;
    function defaultSymbol() { return constants().SYMBOL; }
    function symbolKey() { return constants().SYMBOL_STORAGE_KEY || 'ksv_terminal_symbol_v1'; }
    function timeframeKey() { return constants().TIMEFRAME_STORAGE_KEY || 'ksv_terminal_timeframe_v1'; }
    function catalogue() {
      var list = constants().ASSET_CATALOG;
      return Array.isArray(list) && list.length ? list : null;
    }
    function params() {
      try {
        var search = c.search !== undefined ? c.search : (global.location ? global.location.search : '');
        return new URLSearchParams(search || '');
      } catch (_) {
        return new URLSearchParams('');
      }
    }
    function select() { return byId('timeframe'); }

    function symbolLabel(s) { var F = global.KSV_fmt; return F && typeof F.symbolLabel === 'function' ? F.symbolLabel(s) : String(s); }
    function getCurrentSymbol() {
      var m = state().market;
      return (m && m.symbol) || defaultSymbol();
    }
    function getTimeframe() {
      var sel = select();
      return (sel && sel.value) || constants().TIMEFRAME;
    }
    function getExchange() {
      var sel = byId('exchange');
      return (sel && sel.value) || constants().EXCHANGE;
    }
    function offersTimeframe(value) {
      var sel = select();
      if (!sel || value === null || value === undefined || value === '') return false;
      return Array.prototype.some.call(sel.options || [], function (o) { return o.value === value; });
    }
    // A shared symbol counts only when the selector can show it.
    function offersSymbol(symbol) {
      var up = String(symbol || '').toUpperCase();
      if (!up) return false;
      var list = catalogue();
      if (!list) return up === String(defaultSymbol()).toUpperCase();
      return list.some(function (e) { return String(e.symbol).toUpperCase() === up; });
    }

    function persistTimeframeToStorage(value) {
      if (value === null || value === undefined) return;
      var s = storage();
      if (s && typeof s.safeStorageSet === 'function') s.safeStorageSet(timeframeKey(), String(value));
    }

    // Shared link, then the stored choice, then the cell's `tf`. A stored value the selector lacks
    // is not selected (the selector would hold no value, and every reader of it an empty
    // timeframe) but still stands for the cell's choice: `tf` does not replace it.
    function restoreTimeframe() {
      try {
        var sel = select();
        if (!sel) return;
        var q = params();
        var shared = q.get('gt_share') === '1' ? q.get('gt_tf') : null;
        if (shared && offersTimeframe(shared)) {
          sel.value = shared;
          return;
        }
        var s = storage();
        var stored = s && typeof s.safeStorageGet === 'function' ? s.safeStorageGet(timeframeKey()) : null;
        if (stored) {
          if (offersTimeframe(stored)) sel.value = stored;
          return;
        }
        var tf = q.get('tf');
        if (tf && offersTimeframe(tf)) sel.value = tf;
      } catch (_) { /* keep the current selection */ }
    }

    function restoreSymbol() {
      try {
        var q = params();
        var market = state().market;
        var shared = q.get('gt_share') === '1' ? String(q.get('gt_symbol') || '').toUpperCase() : '';
        if (shared && offersSymbol(shared)) {
          market.symbol = shared;
        } else {
          var s = storage();
          var stored = s && typeof s.safeStorageGet === 'function' ? s.safeStorageGet(symbolKey()) : null;
          // Not compared with the catalogue; only text that cannot name a market (it goes into
          // request paths and stream names) is left out.
          var up = String(stored || '').trim().toUpperCase();
          if (/^[A-Z0-9]{2,32}$/.test(up)) market.symbol = up;
        }
      } catch (_) { /* the default symbol stays */ }
      // A start on another instrument is a selection of it: the BTC-only switches that are on
      // by default would otherwise read off (locked) while their data, BTC's, is still drawn.
      switchOffBtcOnly(getCurrentSymbol());
      fillSymbolSelect();
      updateSymbolViews();
    }

    function switchOffBtcOnly(symbol) {
      if (symbol === 'BTCUSDT') return;
      var only = constants().BTC_ONLY_INDICATORS || [];
      var ind = state().indicators || {};
      only.forEach(function (k) { if (Object.prototype.hasOwnProperty.call(ind, k)) ind[k] = false; });
    }

    function fillSymbolSelect() {
      var sel = byId('symbolSelect');
      if (!sel) return;
      while (sel.firstChild) sel.removeChild(sel.firstChild);
      var list = catalogue() || [{ symbol: defaultSymbol(), label: defaultSymbol() }];
      var doc = sel.ownerDocument;
      list.forEach(function (e) {
        var opt = doc.createElement('option');
        opt.value = e.symbol;
        opt.textContent = e.label;
        sel.appendChild(opt);
      });
      sel.value = getCurrentSymbol();
    }

    function updateSymbolViews() {
      updateSelectorViews();
      updateFooterSymbol();
    }

    // The selector and its hint show the choice at once.
    function updateSelectorViews() {
      var symbol = getCurrentSymbol();
      var hint = byId('symbolTickerHint');
      if (hint) {
        var spy = symbol === 'SPYUSDT';
        hint.textContent = spy ? '(SPY)' : '';
        hint.hidden = !spy;
      }
      var sel = byId('symbolSelect');
      if (sel && sel.value !== symbol) sel.value = symbol;
    }

    function updateFooterSymbol() {
      var footer = byId('footerSymbol');
      if (footer) footer.textContent = symbolLabel(getCurrentSymbol());
    }

    function stopReplay() {
      var s = storage();
      if (s && typeof s.safeSessionStorageRemove === 'function') s.safeSessionStorageRemove(REPLAY_SESSION_KEY);
      var engine = call('getReplayEngine');
      var replay = state().replay;
      if (engine && typeof engine.stop === 'function' && replay && replay.active) {
        try { engine.stop(); } catch (err) { console.warn('[market] replay stop failed', err); }
      }
    }

    function resetMarket() {
      var s = state();
      call('setLiveCandles', []);
      s.market.cacheWarm = false;
      s.market.cacheHydrated = false;
      s.market.loadToken = (s.market.loadToken || 0) + 1;
      if (s.live) s.live.currentCandle = null;
    }

    function resetDerivativeStore() {
      var d = state().derivatives;
      if (!d) return;
      d.lastQuery = null;
      RESET_RAW.forEach(function (k) { d[k + 'Raw'] = []; });
      RESET_ALIGNED.forEach(function (k) { d[k + 'Aligned'] = []; });
    }

    function onTimeframeSelected() {
      stopReplay();
      persistTimeframeToStorage(getTimeframe());
      resetMarket();
      resetDerivativeStore();
      return call('loadAndRender', { preserveViewport: false, skipNetworkIfWarmCache: false });
    }

    function onSymbolSelected() {
      var sel = byId('symbolSelect');
      var next = String((sel && sel.value) || defaultSymbol() || '').toUpperCase();
      if (next === getCurrentSymbol()) return undefined;
      stopReplay();
      state().market.symbol = next;
      var overlays = global.KSV_mainOverlays;
      if (overlays && typeof overlays.clearAllOverlays === 'function') {
        try { overlays.clearAllOverlays(); } catch (err) { console.warn('[market] clearing overlays failed', err); }
      }
      var s = storage();
      if (s && typeof s.safeStorageSet === 'function') s.safeStorageSet(symbolKey(), next);
      resetMarket();
      switchOffBtcOnly(next);
      updateSelectorViews();
      var mc = global.KSV_marketContext;
      if (mc && typeof mc.syncActiveRow === 'function') {
        try { mc.syncActiveRow(); } catch (_) { /* the watchlist is optional */ }
      }
      call('applyIndicatorsUi');
      call('applyDerivativePanelsVisibility');
      // The order-book heatmap may just have been switched off: its data and live column stop.
      call('applyOrderbookHeatmap');
      call('connectLive');
      // The footer names the candles on screen: it changes with them, in the same task, and not
      // while the last symbol's picture is still shown.
      var done = function () { updateFooterSymbol(); };
      return Promise.resolve(call('loadAndRender', { preserveViewport: false, skipNetworkIfWarmCache: false }))
        .then(done, function (err) { done(); throw err; });
    }

    // One exchange is offered; a change only moves the live stream over.
    function onExchangeSelected() {
      stopReplay();
      call('connectLive');
    }

    var bound = false;
    function bindSelectors() {
      if (bound) return;
      bound = true;
      var pairs = [['timeframe', onTimeframeSelected], ['symbolSelect', onSymbolSelected], ['exchange', onExchangeSelected]];
      pairs.forEach(function (p) {
        var el = byId(p[0]);
        if (!el) return;
        el.addEventListener('change', function () {
          Promise.resolve(p[1]()).catch(function (err) { console.warn('[market] change failed', err); });
        });
      });
    }

    return {
      getCurrentSymbol: getCurrentSymbol,
      getTimeframe: getTimeframe,
      getExchange: getExchange,
      persistTimeframeToStorage: persistTimeframeToStorage,
      restoreTimeframe: restoreTimeframe,
      restoreSymbol: restoreSymbol,
      fillSymbolSelect: fillSymbolSelect,
      updateSymbolViews: updateSymbolViews,
      onTimeframeSelected: onTimeframeSelected,
      onSymbolSelected: onSymbolSelected,
      onExchangeSelected: onExchangeSelected,
      bindSelectors: bindSelectors,
    };
  }

  global.KSV_marketSelection = { createMarketSelection: createMarketSelection };
})(typeof window !== 'undefined' ? window : globalThis);
