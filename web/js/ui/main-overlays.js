// Comparison overlays: up to three other instruments drawn over the price chart as lines in
// percentage mode, each with its change from the first visible bar in a legend. Closes come
// from the exchange's kline REST interface (paged further back as the chart's history grows)
// and stay current through one combined kline stream. Not saved with the workspace.
(function (global) {
  'use strict';

  var FETCH_LIMIT_MAX = 1500;
  var REFRESH_MS = 150;
  var RECONNECT_MS = 2000;
  var TOAST_MS = 2600;

  var ctx = null;
  var els = null;
  var refreshTimer = null;
  // The timeframe the stream was opened for: a timeframe change reopens it.
  var streamFor = null;
  // Bumped by every symbol change and clear: a reply of an older generation is dropped. Loads
  // for a timeframe are ordered per entry by its own `loadToken` instead, so an overlay added
  // while the others refetch is never taken for a stale reply.
  var generation = 0;
  // While the grid's cells show the page's own chart rests, and its overlays open no stream.
  var parked = false;
  var alignedFor = { candles: null, length: -1 };

  function N() { return global.KSV_overlayNormalization || null; }
  function K() { return global.KSV_constants || {}; }
  function read(name) {
    try {
      return ctx ? ctx[name] : undefined;
    } catch (_) {
      return undefined;
    }
  }
  // Context operations through the one forwarding rule: a missing one is skipped and named.
  var forwards = null;
  function call() {
    if (!forwards || forwards.ctx !== ctx) forwards = { ctx: ctx, engine: global.KSV_engineContext.create(ctx || {}, '[overlays]') };
    return forwards.engine.invoke.apply(null, arguments);
  }
  function state() { return read('state') || {}; }
  function overlays() {
    var s = state();
    if (!s.overlays) s.overlays = { maxCount: 3, entries: [] };
    return s.overlays;
  }
  function entries() { return overlays().entries; }
  function chart() { return call('getMainChart') || null; }
  function symbol() { return String(call('getCurrentSymbol') || K().SYMBOL || '').toUpperCase(); }
  function timeframe() { return String(call('getTimeframeValue') || K().TIMEFRAME || ''); }
  function candles() {
    var s = state();
    return s.market && Array.isArray(s.market.candles) ? s.market.candles : [];
  }
  function find(sym) {
    var list = entries();
    for (var i = 0; i < list.length; i++) if (list[i].symbol === sym) return list[i];
    return null;
  }
  function safe(f) {
    try {
      return f();
    } catch (_) {
      return undefined;
    }
  }
  function el(tag, attrs, text) {
    var node = global.document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === 'className') node.className = attrs[k];
      else node.setAttribute(k, attrs[k]);
    });
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

  // ---- data ------------------------------------------------------------------------------------
  function fetchCloses(url) {
    return Promise.resolve(global.fetch(url, { cache: 'no-store' })).then(function (res) {
      if (!res.ok) throw new Error('HTTP ' + res.status);
      return res.json();
    }).then(function (json) {
      var parsed = call('parseKlines', json) || [];
      return parsed.filter(function (c) { return c && Number.isFinite(c.time) && Number.isFinite(Number(c.close)); })
        .map(function (c) { return { time: c.time, value: Number(c.close) }; });
    });
  }
  function limitFor(tf) {
    var page = Number(call('getKlinesLimit', tf)) || 500;
    return Math.min(FETCH_LIMIT_MAX, Math.max(page, candles().length));
  }
  function usedColors() { return entries().map(function (e) { return e.color; }); }
  function nextColor() { return N() ? N().pickNextOverlayColor(usedColors(), K().OVERLAY_COLORS || []) : null; }
  function symbolLabel(s) { var F = global.KSV_fmt; return F && typeof F.symbolLabel === 'function' ? F.symbolLabel(s) : String(s); }
  function sayLoadFailed(sym) { call('showToast', 'Não foi possível carregar ' + symbolLabel(sym), TOAST_MS); }
  function sayNoData(sym) { call('showToast', 'Sem dados disponíveis pra ' + symbolLabel(sym), TOAST_MS); }

  function align(entry) {
    var list = candles();
    var A = global.KSV_seriesAlignment;
    if (!list.length || !A || typeof A.alignExact !== 'function') return;
    entry.aligned = A.alignExact(entry.raw, list, { fillValue: NaN });
    if (entry.series) {
      var data = entry.aligned.map(function (p) { return Number.isFinite(p.value) ? { time: p.time, value: p.value } : { time: p.time }; });
      safe(function () { entry.series.setData(data); });
    }
  }
  function alignAll() {
    var list = candles();
    alignedFor = { candles: list, length: list.length };
    entries().forEach(align);
  }

  function setScaleMode() {
    var c = chart();
    var LW = global.LightweightCharts;
    if (!c) return;
    var modes = (LW && LW.PriceScaleMode) || { Normal: 0, Logarithmic: 1, Percentage: 2 };
    var s = state();
    var mode = entries().length ? modes.Percentage
      : s.layout && s.layout.priceScaleMode === 'log' ? modes.Logarithmic : modes.Normal;
    safe(function () { c.priceScale('right').applyOptions({ mode: mode }); });
    if (ctx && typeof ctx.onScaleModeChange === 'function') safe(ctx.onScaleModeChange);
  }

  function addOverlay(sym) {
    if (!ctx || !els) return Promise.resolve(false);
    var target = String(sym || '').toUpperCase();
    var o = overlays();
    if (!target || find(target) || o.entries.length >= o.maxCount || target === symbol()) return Promise.resolve(false);
    if (!nextColor()) return Promise.resolve(false);
    var tf = timeframe();
    var gen = generation;
    var url = call('buildKlinesUrl', target, tf, limitFor(tf));
    return fetchCloses(url).then(function (raw) {
      // A reply for a chart that has since changed symbol is not this chart's.
      if (gen !== generation || find(target) || entries().length >= o.maxCount) return false;
      if (!raw.length) {
        sayNoData(target);
        return false;
      }
      // Taken now: another overlay added meanwhile may hold the colour free at the click.
      var color = nextColor();
      var c = chart();
      if (!color || !c) return false;
      var entry = {
        symbol: target, color: color, visible: true, raw: raw, aligned: [], series: null, lastPercent: null,
        backfilling: false, backfillExhausted: false, timeframe: tf, loadToken: 0, loadFailed: false,
      };
      entry.series = safe(function () {
        return c.addLineSeries({ priceScaleId: 'right', color: color, lineWidth: 2, priceLineVisible: false, lastValueVisible: false });
      }) || null;
      o.entries.push(entry);
      // Closes of a timeframe the chart has left since the click are not drawn: the refresh
      // below loads the current one.
      if (tf === timeframe()) align(entry);
      setScaleMode();
      renderDropdown();
      renderLegend();
      reconnectStream();
      refresh(false);
      return true;
    }, function (err) {
      if (gen !== generation) return false;
      console.warn('[main-overlays] fetch failed', err);
      sayLoadFailed(target);
      return false;
    });
  }

  function removeSeries(entry) {
    var c = chart();
    if (c && entry.series) safe(function () { c.removeSeries(entry.series); });
    entry.series = null;
  }
  function removeOverlay(sym) {
    var target = String(sym || '').toUpperCase();
    var list = entries();
    var at = list.findIndex(function (e) { return e.symbol === target; });
    if (at === -1) return;
    removeSeries(list[at]);
    list.splice(at, 1);
    setScaleMode();
    renderDropdown();
    renderLegend();
    reconnectStream();
  }
  function clearAllOverlays() {
    generation++;
    entries().forEach(removeSeries);
    overlays().entries = [];
    setScaleMode();
    closeStream();
    renderDropdown();
    renderLegend();
  }
  function toggleOverlayVisibility(sym) {
    var entry = find(String(sym || '').toUpperCase());
    if (!entry) return;
    entry.visible = !entry.visible;
    if (entry.series) safe(function () { entry.series.applyOptions({ visible: entry.visible }); });
    if (entry.visible) refresh(false);
    renderLegend();
  }

  // Loads an entry's closes for the chart's timeframe (the closes of another timeframe do not
  // match its candles). A failure is said, and the entry is loaded again on the next change of
  // the chart's range; a late reply of an earlier load is dropped.
  function loadForTimeframe(entry) {
    var tf = timeframe();
    var token = ++entry.loadToken;
    var gen = generation;
    entry.timeframe = tf;
    entry.loadFailed = false;
    entry.raw = [];
    entry.aligned = [];
    entry.lastPercent = null;
    entry.backfillExhausted = false;
    entry.backfilling = true;
    if (entry.series) safe(function () { entry.series.setData([]); });
    var current = function () { return gen === generation && find(entry.symbol) === entry && token === entry.loadToken; };
    fetchCloses(call('buildKlinesUrl', entry.symbol, tf, limitFor(tf))).then(function (raw) {
      if (!current()) return;
      entry.backfilling = false;
      if (!raw.length) {
        sayNoData(entry.symbol);
        return;
      }
      entry.raw = raw;
      align(entry);
      refresh(false);
    }, function (err) {
      if (!current()) return;
      entry.backfilling = false;
      entry.loadFailed = true;
      // No closes of any timeframe: the next range change asks again.
      entry.timeframe = null;
      console.warn('[main-overlays] fetch failed', err);
      sayLoadFailed(entry.symbol);
    });
  }

  function backfill(entry, list) {
    if (entry.backfilling || entry.backfillExhausted || !list.length || !entry.raw.length) return;
    if (entry.timeframe !== timeframe() || !(list[0].time < entry.raw[0].time)) return;
    entry.backfilling = true;
    var gen = generation;
    var tf = entry.timeframe;
    var token = entry.loadToken;
    var endMs = (entry.raw[0].time - 1) * 1000;
    fetchCloses(call('buildKlinesUrlWithEndTime', entry.symbol, tf, FETCH_LIMIT_MAX, endMs)).then(function (older) {
      if (gen !== generation || find(entry.symbol) !== entry || token !== entry.loadToken) return;
      entry.backfilling = false;
      if (!older.length) {
        entry.backfillExhausted = true;
        return;
      }
      var first = entry.raw[0].time;
      var kept = older.filter(function (p) { return p.time < first; });
      if (!kept.length) {
        entry.backfillExhausted = true;
        return;
      }
      entry.raw = kept.concat(entry.raw);
      align(entry);
      refresh(false);
    }, function (err) {
      if (gen !== generation || token !== entry.loadToken) return;
      entry.backfilling = false;
      console.warn('[main-overlays] backfill failed', err);
    });
  }

  // Every change of the main chart's visible range; a failed load is retried from here only, so
  // a stream burst never re-asks the exchange.
  function recomputeVisiblePercent() { refresh(true); }

  function refresh(retryFailed) {
    var list = entries();
    if (!list.length) return;
    var tf = timeframe();
    if (streamFor !== tf) reconnectStream();
    list.forEach(function (entry) {
      if (entry.timeframe !== tf && (retryFailed || !entry.loadFailed)) loadForTimeframe(entry);
    });
    var cs = candles();
    if (alignedFor.candles !== cs || alignedFor.length !== cs.length) alignAll();
    var c = chart();
    var range = c ? safe(function () { return c.timeScale().getVisibleLogicalRange(); }) : null;
    // The first visible logical index, rounded by the anchor rule (as the chart's own
    // percentage base is), not pushed to the next bar.
    var first = range && Number.isFinite(range.from) ? range.from : 0;
    list.forEach(function (entry) {
      backfill(entry, cs);
      if (entry.timeframe !== tf) return;
      if (!entry.visible || !Array.isArray(entry.aligned) || !entry.aligned.length) return;
      var anchor = N() ? N().getAnchorValueAtLogicalIndex(entry.aligned, first) : null;
      var last = null;
      for (var i = entry.aligned.length - 1; i >= 0; i--) {
        if (Number.isFinite(entry.aligned[i].value)) { last = entry.aligned[i].value; break; }
      }
      entry.lastPercent = Number.isFinite(anchor) && anchor > 0 && Number.isFinite(last) ? (last / anchor - 1) * 100 : null;
    });
    renderLegend();
  }

  // ---- stream ----------------------------------------------------------------------------------
  function streamBase() {
    var v = global.BINANCE_FUTURES_STREAM_BASE;
    return typeof v === 'string' && v ? v : K().BINANCE_FUTURES_STREAM_BASE || 'wss://fstream.binance.com';
  }
  // A reconnect reads the entries and the timeframe again; a socket that cannot be made is
  // left alone until the next change.
  var C = global.KSV_liveConnection;
  var stream = C && typeof C.createLiveConnection === 'function' ? C.createLiveConnection({
    addresses: function () {
      var tf = timeframe();
      streamFor = tf;
      var names = entries().map(function (e) { return e.symbol.toLowerCase() + '@kline_' + tf; }).join('/');
      return String(streamBase()).replace(/\/+$/, '') + '/market/stream?streams=' + names;
    },
    canConnect: function () { return !parked && entries().length > 0 && typeof global.WebSocket === 'function'; },
    delays: { afterOpen: RECONNECT_MS, nextAddress: RECONNECT_MS },
    rereadOnRetry: true,
    errorCloses: true,
    onMessage: function (ev) { onStreamMessage(ev.data); },
  }) : null;
  function closeStream() {
    if (stream) stream.close();
  }
  function reconnectStream() {
    streamFor = entries().length ? timeframe() : null;
    if (stream) stream.connect();
    else closeStream();
  }
  function onStreamMessage(data) {
    var msg;
    try {
      msg = JSON.parse(data);
    } catch (err) {
      console.warn('[main-overlays] WS message parse failed', err);
      return;
    }
    var ev = msg && msg.data ? msg.data : msg;
    var k = ev && ev.k;
    if (!k) return;
    var entry = find(String(k.s || '').toUpperCase());
    // An entry without closes of this timeframe (its load failed) takes no stream points.
    if (!entry || entry.timeframe !== timeframe()) return;
    var time = Math.floor(Number(k.t) / 1000);
    var close = Number(k.c);
    if (!Number.isFinite(time) || !Number.isFinite(close)) return;
    var last = entry.raw[entry.raw.length - 1];
    if (last && last.time === time) last.value = close;
    else if (!last || time > last.time) entry.raw.push({ time: time, value: close });
    if (refreshTimer) clearTimeout(refreshTimer);
    refreshTimer = setTimeout(function () {
      refreshTimer = null;
      alignAll();
      refresh(false);
    }, REFRESH_MS);
  }

  // Shown again, each entry takes its closes afresh (the stream's ticks were missed meanwhile)
  // and the stream reopens.
  function setParked(on) {
    var next = !!on;
    if (next === parked) return;
    parked = next;
    if (parked) {
      if (refreshTimer) { clearTimeout(refreshTimer); refreshTimer = null; }
      closeStream();
      return;
    }
    var list = entries();
    if (!list.length) return;
    list.forEach(loadForTimeframe);
    reconnectStream();
  }

  // ---- page elements -----------------------------------------------------------------------------
  function candidates() {
    var own = symbol();
    return (K().ASSET_CATALOG || []).filter(function (a) { return a.symbol !== own && !find(a.symbol); });
  }
  function renderDropdown() {
    if (!els) return;
    var dd = els.dropdown;
    clear(dd);
    var next = N() ? N().pickNextOverlayColor(usedColors(), K().OVERLAY_COLORS || []) : null;
    var list = candidates();
    if (!list.length) dd.appendChild(el('div', { className: 'overlay-dropdown-empty' }, 'Nenhum ativo disponível'));
    list.forEach(function (a) {
      var item = el('button', { type: 'button', className: 'overlay-dropdown-item', 'data-symbol': a.symbol });
      var dot = el('span', { className: 'overlay-dot' });
      dot.style.background = next || 'var(--muted)';
      item.appendChild(dot);
      item.appendChild(el('span', {}, a.label));
      dd.appendChild(item);
    });
    els.button.disabled = entries().length >= overlays().maxCount;
  }
  function formatPercent(p) {
    if (!Number.isFinite(p)) return '—';
    return (p >= 0 ? '+' : '-') + Math.abs(p).toFixed(2) + '%';
  }
  function renderLegend() {
    if (!els) return;
    var lg = els.legend;
    clear(lg);
    entries().forEach(function (e) {
      var name = symbolLabel(e.symbol);
      var badge = el('div', { className: 'overlay-badge', 'data-symbol': e.symbol });
      var dot = el('span', { className: 'overlay-dot' });
      dot.style.background = e.color;
      badge.appendChild(dot);
      badge.appendChild(el('span', { className: 'overlay-symbol' }, name));
      var pct = el('span', { className: 'overlay-pct' + (Number.isFinite(e.lastPercent) ? (e.lastPercent >= 0 ? ' is-positive' : ' is-negative') : '') },
        formatPercent(e.lastPercent));
      badge.appendChild(pct);
      var eye = el('button', { type: 'button', className: 'overlay-action', 'data-action': 'toggle', title: 'Mostrar/ocultar', 'aria-label': 'Mostrar/ocultar ' + name }, '◉');
      eye.style.opacity = e.visible ? '1' : '0.35';
      badge.appendChild(eye);
      badge.appendChild(el('button', { type: 'button', className: 'overlay-action', 'data-action': 'remove', title: 'Remover', 'aria-label': 'Remover ' + name }, '✕'));
      lg.appendChild(badge);
    });
    lg.hidden = !entries().length;
    if (els.button) els.button.disabled = entries().length >= overlays().maxCount;
  }

  function wire() {
    els.button.setAttribute('title', 'Add asset overlay');
    els.button.textContent = '+';
    els.button.addEventListener('click', function (e) {
      e.stopPropagation();
      if (entries().length >= overlays().maxCount) return;
      renderDropdown();
      els.dropdown.hidden = !els.dropdown.hidden;
    });
    els.dropdown.addEventListener('click', function (e) {
      e.stopPropagation();
      var item = e.target && e.target.closest ? e.target.closest('.overlay-dropdown-item') : null;
      if (!item) return;
      els.dropdown.hidden = true;
      addOverlay(item.getAttribute('data-symbol'));
    });
    var outside = global.KSV_outsideClick;
    if (outside && typeof outside.register === 'function') {
      outside.register({
        id: 'overlay-dropdown', rank: outside.RANK && outside.RANK.popover, on: 'click',
        root: els.dropdown, triggers: els.button,
        isOpen: function () { return !els.dropdown.hidden; },
        close: function () { els.dropdown.hidden = true; },
      });
    }
    // Escape closes the open list as it closes every popover, one layer per press.
    var keys = global.KSV_keyDispatch;
    if (keys && typeof keys.register === 'function') {
      keys.register({
        id: 'overlay-dropdown', rank: keys.RANK.popover,
        isActive: function () { return !els.dropdown.hidden; },
        onEscape: function () { els.dropdown.hidden = true; return true; },
      });
    }
    els.legend.addEventListener('click', function (e) {
      var btn = e.target && e.target.closest ? e.target.closest('[data-action]') : null;
      var badge = btn ? btn.closest('.overlay-badge') : null;
      if (!badge) return;
      e.stopPropagation();
      var sym = badge.getAttribute('data-symbol');
      if (btn.getAttribute('data-action') === 'toggle') toggleOverlayVisibility(sym);
      else removeOverlay(sym);
    });
  }

  function init(context) {
    if (ctx) return;
    var d = global.document;
    var button = d && d.getElementById('addOverlayBtn');
    var dropdown = d && d.getElementById('overlayDropdown');
    var legend = d && d.getElementById('mainOverlayLegend');
    ctx = context || {};
    if (!button || !dropdown || !legend) return;
    els = { button: button, dropdown: dropdown, legend: legend };
    dropdown.hidden = true;
    legend.hidden = true;
    wire();
  }

  global.KSV_mainOverlays = {
    init: init,
    addOverlay: addOverlay,
    removeOverlay: removeOverlay,
    toggleOverlayVisibility: toggleOverlayVisibility,
    clearAllOverlays: clearAllOverlays,
    recomputeVisiblePercent: recomputeVisiblePercent,
    setParked: setParked,
  };
})(typeof window !== 'undefined' ? window : globalThis);
