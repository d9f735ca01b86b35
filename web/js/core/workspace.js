// The user's arrangement as one record: which indicators are on with which parameters, the view
// switches, the panel heights and order, and the market. One serializer, one applier; the same
// record is the per-cell layout autosave and the body of a named template.
// A stored record is outside input: every field is taken only when it has the right type and a
// usable value, anything else leaves the current value, and nothing here throws.
(function (global) {
  'use strict';

  var VERSION = 1;
  var AUTOSAVE_DELAY_MS = 120;
  var MAX_PANEL_HEIGHT_PX = 5000;
  var HEIGHT_KEYS = [
    'volume', 'oi', 'netLongs', 'netShorts', 'funding', 'fundingExchange', 'optionsOpenInterest', 'longShort',
    'volatility', 'liquidations', 'etf', 'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance', 'sopr', 'puell',
    'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy',
  ];
  var VIEW_SWITCHES = ['volumeEnabled', 'gridVisible', 'candleCountdownVisible', 'priceLineVisible'];
  var ORDER_FLOW_KEYS = ['takerDelta', 'takerBuyRatio', 'takerDeltaPctl', 'cvd', 'cvdChange'];
  // [group, field]: copied when the saved value is a positive finite number.
  var NUMERIC_PARAMS = [
    ['sma', 'period'], ['ema', 'period'], ['bollinger', 'period'], ['bollinger', 'mult'], ['rsi', 'period'],
    ['macd', 'fast'], ['macd', 'slow'], ['macd', 'signal'], ['mayerMultiple', 'period'], ['vpvr', 'bins'],
    ['takerDeltaPctl', 'lookback'], ['cvdChange', 'window'],
  ];

  var hasOwn = function (o, k) { return Object.prototype.hasOwnProperty.call(o, k); };
  function isRecord(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }
  function constants() { return global.KSV_constants || {}; }

  function isValidSnapshot(snapshot) {
    return isRecord(snapshot) && isRecord(snapshot.indicators);
  }

  // A saved height worth writing: a number the panel stack can hold (0 is lifted to the minimum
  // by the setter; absurd or negative values keep the panel's current height).
  function usableHeight(v) {
    return typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= MAX_PANEL_HEIGHT_PX;
  }

  function copyJson(v) {
    try {
      return JSON.parse(JSON.stringify(v));
    } catch (_) {
      return {};
    }
  }

  // ctx (read on use): getState(), storage (KSV_storagePolicy), layoutKey, getShellVarPx(name),
  // setShellVarPx(name, px), getAllPanelsInOrder() (absent without a layout manager),
  // panelsContainer, getCurrentSymbol(), timeframeSelect, symbolSelect, exchangeSelect,
  // getContractList() (the aggregated open-interest contracts), updateSymbolViews(), setTimeout.
  function createWorkspace(ctx) {
    var c = ctx || {};
    var pendingTimer = null;
    // The text last written or restored: a save that would write it again is dropped, so a
    // record restored field by field stays as the user left it until something really changes.
    var savedText = null;

    function state() {
      var s = typeof c.getState === 'function' ? c.getState() : c.state;
      return s && typeof s === 'object' ? s : null;
    }
    function fn(name) {
      return typeof c[name] === 'function' ? c[name] : null;
    }
    function storage() {
      return c.storage || global.KSV_storagePolicy || null;
    }
    function layoutKey() {
      return c.layoutKey || constants().LAYOUT_STORAGE_KEY || 'ksv_terminal_layout_v1';
    }
    function currentSymbol() {
      var f = fn('getCurrentSymbol');
      var s = state();
      var v = f ? f() : s && s.market && s.market.symbol;
      return String(v || constants().SYMBOL || '').toUpperCase();
    }
    function exchangeValue() {
      var el = c.exchangeSelect;
      return String((el && el.value) || constants().EXCHANGE || '').toLowerCase();
    }
    function selectOffers(el, value) {
      if (!el || typeof value !== 'string' || !value) return false;
      return Array.prototype.some.call(el.options || [], function (o) { return o.value === value; });
    }
    function catalogueHas(symbol) {
      var list = constants().ASSET_CATALOG;
      if (!Array.isArray(list) || !list.length) return symbol === constants().SYMBOL;
      return list.some(function (e) { return e && String(e.symbol).toUpperCase() === symbol; });
    }

    function buildWorkspaceSnapshot() {
      var s = state() || {};
      var layout = s.layout || {};
      var indicators = {};
      Object.keys(s.indicators || {}).forEach(function (k) { indicators[k] = !!s.indicators[k]; });
      var heights = {};
      var read = fn('getShellVarPx');
      HEIGHT_KEYS.forEach(function (k) {
        var v = read ? read('--' + k + 'H') : null;
        heights[k] = typeof v === 'number' && Number.isFinite(v) ? v : null;
      });
      var snapshot = {
        v: VERSION,
        volumeEnabled: !!layout.volumeEnabled,
        gridVisible: layout.gridVisible !== false,
        candleCountdownVisible: layout.candleCountdownVisible !== false,
        priceLineVisible: layout.priceLineVisible !== false,
        indicators: indicators,
        indicatorParams: copyJson(s.indicatorParams || {}),
        heights: heights,
      };
      var order = fn('getAllPanelsInOrder');
      if (order) {
        snapshot.panelOrder = (order() || []).map(function (el) { return el && el.id; }).filter(function (id) { return !!id; });
      }
      snapshot.symbol = currentSymbol();
      var tf = c.timeframeSelect;
      snapshot.timeframe = (tf && tf.value) || constants().TIMEFRAME;
      return snapshot;
    }

    function refusesOn(key) {
      var only = constants().BTC_ONLY_INDICATORS;
      if (Array.isArray(only) && only.indexOf(key) !== -1 && currentSymbol() !== 'BTCUSDT') return true;
      return ORDER_FLOW_KEYS.indexOf(key) !== -1 && exchangeValue() === 'bybit';
    }

    function applySwitches(s, snap) {
      if (!s.layout) return;
      VIEW_SWITCHES.forEach(function (k) {
        if (typeof snap[k] === 'boolean') s.layout[k] = snap[k];
      });
    }

    function applyIndicators(s, snap, skipped) {
      var saved = snap.indicators;
      if (!isRecord(saved) || !s.indicators) return;
      Object.keys(s.indicators).forEach(function (k) {
        if (!hasOwn(saved, k) || typeof saved[k] !== 'boolean') return;
        if (!saved[k]) {
          s.indicators[k] = false;
        } else if (refusesOn(k)) {
          skipped.push(k);
        } else {
          s.indicators[k] = true;
        }
      });
    }

    // A stored value beyond a field's limits (a billion volume-profile bins) would stall every start.
    function applyParams(s, snap) {
      applySavedParams(s, snap);
      var settings = global.KSV_indicatorSettings;
      if (settings && typeof settings.clampIndicatorParams === 'function' && isRecord(s.indicatorParams)) {
        settings.clampIndicatorParams(s.indicatorParams);
      }
    }

    function applySavedParams(s, snap) {
      var saved = snap.indicatorParams;
      if (!isRecord(saved)) return;
      if (!isRecord(s.indicatorParams)) s.indicatorParams = {};
      var params = s.indicatorParams;
      NUMERIC_PARAMS.forEach(function (p) {
        var group = saved[p[0]];
        if (!isRecord(group)) return;
        var v = group[p[1]];
        if (typeof v !== 'number' || !Number.isFinite(v) || v <= 0) return;
        if (!isRecord(params[p[0]])) params[p[0]] = {};
        params[p[0]][p[1]] = v;
      });
      var fx = saved.fundingRateExchange;
      if (isRecord(fx) && typeof fx.exchange === 'string' && fx.exchange.trim()) {
        if (!isRecord(params.fundingRateExchange)) params.fundingRateExchange = {};
        params.fundingRateExchange.exchange = fx.exchange.trim();
      }
      var oi = saved.oiAggregated;
      if (!isRecord(oi)) return;
      if (!isRecord(params.oiAggregated)) params.oiAggregated = {};
      if (Array.isArray(oi.contracts)) {
        var listFn = fn('getContractList');
        var current = (listFn && listFn()) || params.oiAggregated.contracts;
        var kept = (Array.isArray(current) ? current : []).filter(function (x) { return oi.contracts.indexOf(x) !== -1; });
        if (kept.length) params.oiAggregated.contracts = kept;
      }
      if (oi.unit === 'btc' || oi.unit === 'usd') params.oiAggregated.unit = oi.unit;
    }

    function applyHeights(snap) {
      var saved = snap.heights;
      var write = fn('setShellVarPx');
      if (!isRecord(saved) || !write) return;
      HEIGHT_KEYS.forEach(function (k) {
        if (!hasOwn(saved, k) || saved[k] === null || !usableHeight(saved[k])) return;
        write('--' + k + 'H', saved[k]);
      });
    }

    function applyPanelOrder(snap) {
      var order = snap.panelOrder;
      if (!Array.isArray(order) || !order.length || order[0] !== 'mainPanel') return;
      var container = c.panelsContainer;
      if (!container || !container.children) return;
      var children = Array.prototype.slice.call(container.children);
      var panels = children.filter(function (el) { return el.classList && el.classList.contains('panel'); });
      var splitters = children.filter(function (el) {
        return el.id === 'splitter' || (el.classList && el.classList.contains('splitter-indicator'));
      });
      var byId = {};
      panels.forEach(function (p) { if (p.id) byId[p.id] = p; });
      var ordered = [];
      order.forEach(function (id) {
        if (typeof id === 'string' && hasOwn(byId, id) && ordered.indexOf(byId[id]) === -1) ordered.push(byId[id]);
      });
      panels.forEach(function (p) { if (ordered.indexOf(p) === -1) ordered.push(p); });
      if (!ordered.length) return;
      var last = ordered.length - 1;
      ordered.forEach(function (p, i) {
        if (i === last) {
          // Splitters beyond the gaps go before the last panel (hidden: only the nearest one
          // above a panel is shown), so none ends up after it.
          for (var j = Math.max(last, 0); j < splitters.length; j++) container.appendChild(splitters[j]);
        }
        container.appendChild(p);
        if (i < last && splitters[i]) container.appendChild(splitters[i]);
      });
    }

    function applyMarket(s, snap) {
      if (typeof snap.symbol === 'string' && snap.symbol) {
        var symbol = snap.symbol.toUpperCase();
        if (catalogueHas(symbol)) {
          if (s.market) s.market.symbol = symbol;
          var sel = c.symbolSelect;
          if (sel) sel.value = symbol;
        }
      }
      if (typeof snap.timeframe === 'string' && selectOffers(c.timeframeSelect, snap.timeframe)) {
        c.timeframeSelect.value = snap.timeframe;
      }
      if (s.market) {
        s.market.cacheWarm = false;
        s.market.cacheHydrated = false;
        s.market.loadToken = (Number(s.market.loadToken) || 0) + 1;
      }
      if (s.live) s.live.currentCandle = null;
      var views = fn('updateSymbolViews');
      if (views) views();
    }

    function step(label, work) {
      try {
        work();
      } catch (err) {
        console.warn('[workspace] ' + label + ' not applied', err);
      }
    }

    function applyWorkspaceSnapshot(snapshot, options) {
      var skipped = [];
      var s = state();
      if (!isRecord(snapshot) || !s) return { skipped: skipped };
      var includeMarket = !!(options && options.includeMarket);
      step('switches', function () { applySwitches(s, snapshot); });
      step('indicators', function () { applyIndicators(s, snapshot, skipped); });
      step('parameters', function () { applyParams(s, snapshot); });
      step('heights', function () { applyHeights(snapshot); });
      step('panel order', function () { applyPanelOrder(snapshot); });
      if (includeMarket) step('market', function () { applyMarket(s, snapshot); });
      return { skipped: skipped };
    }

    function snapshotText() {
      try {
        return JSON.stringify(buildWorkspaceSnapshot());
      } catch (_) {
        return null;
      }
    }

    function saveNow() {
      pendingTimer = null;
      var text = snapshotText();
      if (text === null || text === savedText) return;
      var st = storage();
      try {
        if (st && typeof st.safeStorageSet === 'function') st.safeStorageSet(layoutKey(), text);
        savedText = text;
      } catch (_) { /* a full or forbidden storage keeps the page running */ }
    }

    function schedulePersistLayout() {
      if (pendingTimer !== null) return;
      var later = fn('setTimeout') || global.setTimeout;
      pendingTimer = later(saveNow, AUTOSAVE_DELAY_MS);
    }

    // Start-up only: the stored symbol and timeframe have their own keys and are not used here.
    function loadLayoutFromStorage() {
      var st = storage();
      var raw = null;
      try {
        raw = st && typeof st.safeStorageGet === 'function' ? st.safeStorageGet(layoutKey()) : null;
      } catch (_) {
        raw = null;
      }
      var result = { restored: false, skipped: [] };
      if (typeof raw === 'string' && raw) {
        var parsed = null;
        try {
          parsed = JSON.parse(raw);
        } catch (_) {
          parsed = null;
        }
        if (isRecord(parsed)) {
          result = applyWorkspaceSnapshot(parsed, { includeMarket: false });
          result.restored = true;
        }
      }
      savedText = snapshotText();
      return result;
    }

    // The state once every start-up module has added its defaults: what a save compares with.
    function markRestored() {
      savedText = snapshotText();
    }

    return {
      markRestored: markRestored,
      buildWorkspaceSnapshot: buildWorkspaceSnapshot,
      applyWorkspaceSnapshot: applyWorkspaceSnapshot,
      schedulePersistLayout: schedulePersistLayout,
      loadLayoutFromStorage: loadLayoutFromStorage,
      isValidSnapshot: isValidSnapshot,
    };
  }

  global.KSV_workspace = {
    HEIGHT_KEYS: HEIGHT_KEYS.slice(),
    AUTOSAVE_DELAY_MS: AUTOSAVE_DELAY_MS,
    createWorkspace: createWorkspace,
    isValidSnapshot: isValidSnapshot,
  };
})(typeof window !== 'undefined' ? window : globalThis);
