// The live column of the order-book heatmap: the live stream's book for the chosen exchange
// becomes a row on the forming candle; when a newer candle starts, the last live row is kept as a
// closed row until the history service delivers a snapshot for its time.
(function (global) {
  'use strict';

  var REDRAW_THROTTLE_MS = 250;

  function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }
  function timeSec(v) {
    var api = global.KSV_api;
    if (api && typeof api.parseAnyTimeToSec === 'function') return api.parseAnyTimeToSec(v);
    var n = Number(v);
    return isNum(n) ? Math.floor(n > 1e10 ? n / 1000 : n) : null;
  }

  // The book of `exchange` in a stream message with its update time, or null.
  function chooseBook(snapshot, exchange) {
    if (!snapshot) return null;
    if (exchange === 'all') {
      var agg = snapshot.aggregate;
      if (!agg || !Array.isArray(agg.bids) || !Array.isArray(agg.asks)) return null;
      return { book: agg, updatedAt: snapshot.ts, id: 'all' };
    }
    var list = Array.isArray(snapshot.exchanges) ? snapshot.exchanges : [];
    for (var i = 0; i < list.length; i++) {
      var e = list[i];
      if (e && e.exchange === exchange && !e.stale && e.book) {
        return { book: e.book, updatedAt: e.updatedAt != null ? e.updatedAt : snapshot.ts, id: exchange, label: e.label };
      }
    }
    return null;
  }

  function createOrderbookLiveColumn(ctx) {
    var c = ctx || {};
    // The stream subscription while the column is live; disposed when the switch goes off or
    // live updates pause.
    var scope = null;
    var redrawTimer = null;
    var lastRedrawAt = 0;

    function state() { return typeof c.getState === 'function' ? c.getState() : null; }
    function live() { return typeof c.getLive === 'function' ? c.getLive() : global.KSV_orderbookLive || null; }
    function data() { return typeof c.getData === 'function' ? c.getData() : global.KSV_orderbookHeatmapData || null; }
    function now() { return typeof c.now === 'function' ? c.now() : Date.now(); }
    function ob() {
      var s = state();
      if (!s) return null;
      if (!s.orderbookHeatmap) s.orderbookHeatmap = {};
      return s.orderbookHeatmap;
    }

    function throttledRedraw() {
      if (redrawTimer) return;
      var wait = Math.max(0, REDRAW_THROTTLE_MS - (now() - lastRedrawAt));
      redrawTimer = setTimeout(function () {
        redrawTimer = null;
        lastRedrawAt = now();
        if (typeof c.scheduleRedraw === 'function') c.scheduleRedraw();
        else if (typeof c.scheduleHeatmapRedraw === 'function') c.scheduleHeatmapRedraw({ immediate: true });
      }, wait);
    }

    function anchorCandle() {
      var s = state();
      var liveCandle = s && s.live && s.live.currentCandle;
      if (liveCandle && isNum(liveCandle.time)) return liveCandle;
      var list = (s && s.market && s.market.candles) || [];
      return list.length ? list[list.length - 1] : null;
    }

    function closeLiveRow(anchor) {
      var o = ob();
      var row = o && o.liveSnapshot;
      if (!row || !anchor || row.time === anchor.time) return;
      var closed = Object.assign({}, row, { source: 'live-closed', slotTime: row.time });
      var list = (o.closedLiveSnapshots || []).filter(function (r) { return r.time !== closed.time; });
      list.push(closed);
      list.sort(function (a, b) { return a.time - b.time; });
      o.closedLiveSnapshots = list;
    }

    function feedSnapshot(snapshot) {
      var o = ob();
      if (!o) return;
      var chosen = chooseBook(snapshot, o.exchange || (data() || {}).DEFAULT_EXCHANGE);
      if (!chosen) return;
      var book = chosen.book;
      var bids = Array.isArray(book.bids) ? book.bids : [];
      var asks = Array.isArray(book.asks) ? book.asks : [];
      if (!bids.length && !asks.length) return;
      var anchor = anchorCandle();
      closeLiveRow(anchor);
      var updated = timeSec(chosen.updatedAt);
      var captured = isNum(updated) ? updated : Math.floor(now() / 1000);
      var s = state();
      var history = (s && s.market && s.market.orderbookHeatmapRows) || [];
      var t = anchor ? anchor.time : history.length ? history[history.length - 1].time : captured;
      var bucket = Number(snapshot.bucketSize);
      o.liveSnapshot = {
        time: t,
        slotTime: t,
        capturedAt: captured,
        bucketSize: Math.max(1, isNum(bucket) ? bucket : 5),
        midPrice: isNum(Number(book.midPrice)) ? Number(book.midPrice) : null,
        bids: bids,
        asks: asks,
        levelsRaw: isNum(Number(book.levelsRaw)) ? Number(book.levelsRaw) : bids.length + asks.length,
        snapshotIntervalMinutes: 0,
        source: 'live',
        sourceExchange: chosen.id,
        sourceExchanges: [],
        sourceUpdatedAt: isNum(updated) ? new Date(updated * 1000).toISOString() : null,
        coverage: book.coverage || null,
      };
      if (o.hasLoaded) throttledRedraw();
    }

    function isOn() {
      var s = state();
      return !!(s && s.indicators && s.indicators.orderbookHeatmap);
    }

    // Called on every re-apply of the heatmap: only a change of the switch does anything.
    function liveWanted() {
      var s = state();
      return !(s && s.live && s.live.enabled === false);
    }

    function release() {
      if (scope) scope.dispose();
      scope = null;
    }
    function applySubscription() {
      var L = live();
      if (isOn() && !liveWanted()) {
        // Live updates paused: the stream is let go, the rows already drawn stay.
        release();
        return;
      }
      if (isOn()) {
        if (scope || !L || typeof L.subscribe !== 'function') return;
        scope = global.KSV_lifecycle.createScope('orderbook-live-column');
        scope.subscribe(L.subscribe(feedSnapshot));
        feedCurrent();
        return;
      }
      release();
      var o = ob();
      if (!o || (!o.liveSnapshot && !(o.closedLiveSnapshots && o.closedLiveSnapshots.length))) return;
      o.liveSnapshot = null;
      o.closedLiveSnapshots = [];
      throttledRedraw();
    }
    function feedCurrent() {
      var L = live();
      var snap = L && typeof L.getSnapshot === 'function' ? L.getSnapshot() : null;
      if (snap) feedSnapshot(snap);
    }

    function advanceOrderbookHeatmapLiveCandle(candle) {
      if (!isOn() || !candle || !isNum(candle.time)) return;
      closeLiveRow(candle);
      var svc = data();
      if (svc && typeof svc.reconcileRecentTail === 'function') svc.reconcileRecentTail();
    }

    function reconcilePersistedOrderbookHeatmapSnapshots(rows) {
      var o = ob();
      if (!o || !Array.isArray(o.closedLiveSnapshots) || !o.closedLiveSnapshots.length) return;
      var times = new Set((rows || []).map(function (r) { return r.time; }));
      var kept = o.closedLiveSnapshots.filter(function (r) { return !times.has(r.time); });
      if (kept.length === o.closedLiveSnapshots.length) return;
      o.closedLiveSnapshots = kept;
      throttledRedraw();
    }

    return {
      applySubscription: applySubscription,
      feedCurrent: feedCurrent,
      feedSnapshot: feedSnapshot,
      advanceOrderbookHeatmapLiveCandle: advanceOrderbookHeatmapLiveCandle,
      reconcilePersistedOrderbookHeatmapSnapshots: reconcilePersistedOrderbookHeatmapSnapshots,
    };
  }

  global.KSV_orderbookLiveColumn = { createOrderbookLiveColumn: createOrderbookLiveColumn, chooseBook: chooseBook };
})(typeof window !== 'undefined' ? window : globalThis);
