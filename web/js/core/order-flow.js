// Order-flow indicators from the taker-buy volume of exchange klines: taker delta, taker buy
// ratio, the delta's percentile over a lookback, the cumulative volume delta and its change.
// Each one switched on borrows one of the extra panel slots 6 to 10.
(function (global) {
  'use strict';

  var ORDER_FLOW_KEYS = ['takerDelta', 'takerBuyRatio', 'takerDeltaPctl', 'cvd', 'cvdChange'];
  var FIELD_BY_KEY = { takerDelta: 'taker_delta', takerBuyRatio: 'taker_buy_ratio', takerDeltaPctl: 'taker_delta_pctl', cvd: 'cvd', cvdChange: 'cvd_change' };
  var LABEL_BY_KEY = { takerDelta: 'Taker Delta', takerBuyRatio: 'Taker Buy Ratio', takerDeltaPctl: 'Taker Delta Percentile', cvd: 'CVD', cvdChange: 'CVD Change %' };
  var SERIES_TYPE_BY_KEY = { takerDelta: 'histogram', takerBuyRatio: 'line', takerDeltaPctl: 'line', cvd: 'line', cvdChange: 'line' };
  var SLOT_RANGE = [5, 10];
  var DEFAULT_COLOR = '#62a9ff';

  function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }
  function positive(v, fallback) { var n = Number(v); return isNum(n) && n > 0 ? Math.floor(n) : fallback; }
  function slotIdFor(key) { return 'orderflow:' + key; }

  // Window of the last `size` finite deltas kept sorted (a Float64Array with binary inserts and
  // removals), so each percentile costs O(log L) to rank plus one shift of the window.
  function createSortedWindow(size) {
    var sorted = new Float64Array(size);
    var order = new Float64Array(size); // arrival ring, to know which value leaves
    var n = 0, head = 0;
    function lower(v) {
      var lo = 0, hi = n;
      while (lo < hi) { var m = (lo + hi) >> 1; if (sorted[m] < v) lo = m + 1; else hi = m; }
      return lo;
    }
    function upper(v) {
      var lo = 0, hi = n;
      while (lo < hi) { var m = (lo + hi) >> 1; if (sorted[m] <= v) lo = m + 1; else hi = m; }
      return lo;
    }
    return {
      get length() { return n; },
      countAtMost: upper,
      push: function (v) {
        if (n === size) {
          var old = order[head];
          var at = lower(old);
          sorted.copyWithin(at, at + 1, n);
          n--;
        }
        var pos = upper(v);
        sorted.copyWithin(pos + 1, pos, n);
        sorted[pos] = v;
        n++;
        order[head] = v;
        head = (head + 1) % size;
      },
    };
  }

  function computeOrderFlow(candles, options) {
    var o = options || {};
    var list = Array.isArray(candles) ? candles : [];
    var n = list.length;
    var out = { taker_delta: [], taker_buy_ratio: [], taker_delta_pctl: [], cvd: [], cvd_change: [] };
    if (!n) return out;
    var lookback = positive(o.deltaPctlLookback, 200);
    var minSamples = positive(o.deltaPctlMinSamples, 20);
    var w = positive(o.cvdChangeWindow, 7);
    var fill = function () { var a = new Array(n); for (var i = 0; i < n; i++) a[i] = null; return a; };
    Object.keys(out).forEach(function (k) { out[k] = fill(); });
    var usable = 0;
    for (var i = 0; i < n; i++) {
      var c = list[i];
      if (c && isNum(c.takerBuyQuote) && isNum(c.volume) && c.volume > 0) usable++;
    }
    if (usable < n / 2) return out;
    var sum = 0, seen = false;
    var win = createSortedWindow(lookback);
    for (var j = 0; j < n; j++) {
      var k = list[j];
      var B = k && k.takerBuyQuote, V = k && k.volume;
      if (!(isNum(B) && isNum(V) && V > 0) || B > V) {
        out.cvd[j] = seen ? sum : null;
        continue;
      }
      var delta = B - (V - B);
      sum += delta;
      seen = true;
      out.taker_delta[j] = delta;
      out.cvd[j] = sum;
      out.taker_buy_ratio[j] = B / V;
      if (win.length >= minSamples) out.taker_delta_pctl[j] = win.countAtMost(delta) / win.length * 100;
      win.push(delta);
    }
    for (var t = w; t < n; t++) {
      var prev = out.cvd[t - w], cur = out.cvd[t];
      if (isNum(prev) && prev !== 0 && isNum(cur)) out.cvd_change[t] = (cur - prev) / Math.abs(prev) * 100;
    }
    return out;
  }

  function compact(v) {
    var a = Math.abs(v);
    if (a >= 1e9) return (v / 1e9).toFixed(2) + 'B';
    if (a >= 1e6) return (v / 1e6).toFixed(2) + 'M';
    if (a >= 1e3) return (v / 1e3).toFixed(2) + 'K';
    return v.toFixed(2);
  }
  function formatValue(key, value) {
    if (!isNum(value)) return '-';
    if (key === 'takerBuyRatio') return (value * 100).toFixed(1) + '%';
    if (key === 'takerDeltaPctl') return value.toFixed(1);
    if (key === 'cvdChange') return (value >= 0 ? '+' : '') + value.toFixed(2) + '%';
    return compact(value);
  }

  // A share and a percentile have fixed bounds: the axis labels no tick beyond them.
  var AXIS_DOMAIN = { takerBuyRatio: [0, 1], takerDeltaPctl: [0, 100] };
  function axisDomain(key) {
    return Object.prototype.hasOwnProperty.call(AXIS_DOMAIN, key) ? AXIS_DOMAIN[key] : null;
  }
  function axisFormat(key) {
    var format = function (v) { return formatValue(key, v); };
    var f = global.KSV_valueFormats;
    var d = axisDomain(key);
    return d && f && typeof f.withinDomain === 'function' ? f.withinDomain(format, d[0], d[1]) : format;
  }

  var context = null;
  var active = new Set();
  var wired = false;

  function ctxCall(name) {
    var f = context && context[name];
    if (typeof f !== 'function') return undefined;
    try { return f.apply(null, Array.prototype.slice.call(arguments, 1)); } catch (err) { console.warn('[order-flow] ' + name + ' failed', err); return undefined; }
  }
  function state() { return context && typeof context.getState === 'function' ? context.getState() : null; }
  function slots() { return global.KSV_communityPanels || null; }
  function relayout() {
    ctxCall('resizeChartsToContainers');
    ctxCall('resizeCanvases');
    ctxCall('scheduleDerivativeOverlaysRedraw');
    ctxCall('applySharedTimeAxisVisibility');
    ctxCall('schedulePersistLayout');
  }
  // The label bar buttons of a slot name the key it now holds.
  function labelSlotButtons(index, key) {
    var d = global.document;
    var panel = d ? d.getElementById('communityPanel' + (index + 1)) : null;
    if (!panel) return;
    Array.prototype.forEach.call(panel.querySelectorAll('[data-orderflow-panel-action]'), function (b) {
      b.setAttribute('data-orderflow-panel-key', key);
    });
  }

  function setActive(key, on) {
    if (ORDER_FLOW_KEYS.indexOf(key) < 0) return;
    var P = slots();
    if (on) {
      active.add(key);
      if (P && typeof P.allocate === 'function') {
        var index = P.allocate(slotIdFor(key), LABEL_BY_KEY[key], { range: SLOT_RANGE });
        if (index >= 0) labelSlotButtons(index, key);
      }
      scheduleRecompute();
    } else {
      active.delete(key);
      if (P && typeof P.release === 'function') P.release(slotIdFor(key));
    }
    relayout();
  }

  function renderActive() {
    var s = state();
    var candles = s && s.market && s.market.candles;
    var P = slots();
    if (!candles || !candles.length || !P || typeof P.renderSeries !== 'function') return;
    var params = (s && s.indicatorParams) || {};
    var colors = (context && context.colors) || {};
    var memo = {};
    active.forEach(function (key) {
      var opts = {};
      if (key === 'takerDeltaPctl') opts.deltaPctlLookback = params.takerDeltaPctl && params.takerDeltaPctl.lookback;
      if (key === 'cvdChange') opts.cvdChangeWindow = params.cvdChange && params.cvdChange.window;
      var memoKey = [opts.deltaPctlLookback || '', opts.cvdChangeWindow || ''].join('|');
      var result = memo[memoKey] || (memo[memoKey] = computeOrderFlow(candles, opts));
      P.renderSeries(slotIdFor(key), [{
        name: LABEL_BY_KEY[key],
        type: SERIES_TYPE_BY_KEY[key],
        color: colors[key] || DEFAULT_COLOR,
        data: result[FIELD_BY_KEY[key]],
        priceFormat: { type: 'custom', formatter: axisFormat(key) },
      }], candles);
    });
  }

  function scheduleRecompute() {
    if (!active.size) return;
    global.KSV_engineContext.frame('order-flow-recompute', function () {
      try { renderActive(); } catch (err) { console.error('[order-flow] renderActive failed', err); }
    });
  }

  function switchOff(key) {
    var s = state();
    if (s && s.indicators) s.indicators[key] = false;
    setActive(key, false);
  }

  function wirePage() {
    var d = global.document;
    if (wired || !d) return;
    wired = true;
    d.addEventListener('click', function (e) {
      var b = e.target && e.target.closest ? e.target.closest('[data-orderflow-panel-action]') : null;
      if (!b) return;
      var key = b.getAttribute('data-orderflow-panel-key');
      var action = b.getAttribute('data-orderflow-panel-action');
      var a = global.KSV_actions || {};
      if (action === 'close' && ORDER_FLOW_KEYS.indexOf(key) >= 0) {
        switchOff(key);
        if (typeof a.applyIndicatorsUi === 'function') a.applyIndicatorsUi();
        if (typeof a.scheduleRebuildDerivedSeries === 'function') a.scheduleRebuildDerivedSeries();
      } else if (action === 'up' || action === 'down') {
        var panel = b.closest('.panel-community');
        if (panel && typeof a.swapPanelWithNeighbor === 'function') a.swapPanelWithNeighbor(panel, action === 'up' ? -1 : 1);
        ctxCall('applySharedTimeAxisVisibility');
        ctxCall('scheduleDerivativeOverlaysRedraw');
        ctxCall('schedulePersistLayout');
      }
    });
    // Bybit klines carry no taker-buy volume: the switches that are on go off before the reload.
    var ex = d.getElementById('exchange');
    if (ex) {
      ex.addEventListener('change', function () {
        if (ex.value !== 'bybit') return;
        ORDER_FLOW_KEYS.forEach(function (key) {
          var s = state();
          if (s && s.indicators && s.indicators[key]) switchOff(key);
        });
      }, true);
    }
  }

  function init(ctx) {
    context = ctx || {};
    wirePage();
    var s = state();
    ORDER_FLOW_KEYS.forEach(function (key) {
      if (s && s.indicators && s.indicators[key]) setActive(key, true);
    });
  }

  global.KSV_orderFlow = {
    ORDER_FLOW_KEYS: ORDER_FLOW_KEYS,
    FIELD_BY_KEY: FIELD_BY_KEY,
    LABEL_BY_KEY: LABEL_BY_KEY,
    SERIES_TYPE_BY_KEY: SERIES_TYPE_BY_KEY,
    SLOT_RANGE: SLOT_RANGE,
    slotIdFor: slotIdFor,
    computeOrderFlow: computeOrderFlow,
    formatValue: formatValue,
    axisDomain: axisDomain,
    init: init,
    setActive: setActive,
    renderActive: renderActive,
    scheduleRecompute: scheduleRecompute,
    getActiveCount: function () { return active.size; },
  };
})(typeof window !== 'undefined' ? window : globalThis);
