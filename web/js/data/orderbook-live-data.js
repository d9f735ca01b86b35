// The page's one client of the live order-book stream (Server-Sent Events), shared by reference
// count. Off unless the page setting turns it on or the page comes from the local machine; the
// desktop shell's own origin is not a loopback name, so there it stays off by default.
(function (global) {
  'use strict';

  var RECONNECT_MS = 5000;
  var DEFAULT_BASE = 'http://127.0.0.1:3055';
  var LOOPBACK_HOSTS = ['localhost', '127.0.0.1', '[::1]', '::1'];

  function readSettings(g) {
    var host = '';
    try { host = String((g.location && g.location.hostname) || '').toLowerCase(); } catch (_) { host = ''; }
    var base = typeof g.KSV_ORDERBOOK_LIVE_URL === 'string' && g.KSV_ORDERBOOK_LIVE_URL ? g.KSV_ORDERBOOK_LIVE_URL : DEFAULT_BASE;
    return {
      enabled: g.KSV_ORDERBOOK_LIVE_ENABLED === true || LOOPBACK_HOSTS.indexOf(host) >= 0,
      url: base.replace(/\/+$/, '') + '/stream',
    };
  }

  // Books as the history rows hold them: parsed numbers, finite positive sizes, sorted sides.
  function normalizeBook(book) {
    if (!book || typeof book !== 'object') return null;
    var svc = global.KSV_orderbookHeatmapData;
    var norm = svc && typeof svc.normalizeLevels === 'function' ? svc.normalizeLevels : null;
    var out = Object.assign({}, book);
    out.bids = norm ? norm(book.bids, true) : Array.isArray(book.bids) ? book.bids : [];
    out.asks = norm ? norm(book.asks, false) : Array.isArray(book.asks) ? book.asks : [];
    return out;
  }
  function normalizeSnapshot(msg) {
    if (!msg || typeof msg !== 'object') return null;
    var out = Object.assign({}, msg);
    out.aggregate = normalizeBook(msg.aggregate);
    out.exchanges = Array.isArray(msg.exchanges) ? msg.exchanges.map(function (e) {
      return e && typeof e === 'object' ? Object.assign({}, e, { book: normalizeBook(e.book) }) : e;
    }) : [];
    return out;
  }

  function createOrderbookLive(deps) {
    var d = deps || {};
    var g = d.global || global;
    var settings = readSettings(g);
    var EventSourceCtor = d.EventSource || g.EventSource;
    var setT = d.setTimeout || function (f, ms) { return g.setTimeout(f, ms); };
    var clearT = d.clearTimeout || function (t) { return g.clearTimeout(t); };
    var snapshot = null;
    var subscriptions = new Set();
    var count = 0;

    function onMessage(e) {
      var msg;
      try { msg = normalizeSnapshot(JSON.parse(e.data)); } catch (_) { return; }
      if (!msg) return;
      snapshot = msg;
      Array.from(subscriptions).forEach(function (sub) {
        try { sub.listener(msg); } catch (_) { /* one listener's failure is not the stream's */ }
      });
    }
    // An event source has no close event: an error ends it, and a new one follows after the
    // delay while subscribers remain.
    var C = global.KSV_liveConnection;
    var conn = C && typeof C.createLiveConnection === 'function' ? C.createLiveConnection({
      addresses: function () { return settings.url; },
      open: function (url) { return new EventSourceCtor(url); },
      canConnect: function () { return settings.enabled && count > 0; },
      delays: { afterOpen: RECONNECT_MS, nextAddress: RECONNECT_MS, setupFailed: RECONNECT_MS },
      errorDrops: true,
      setTimeout: setT,
      clearTimeout: clearT,
      onMessage: onMessage,
    }) : null;

    function subscribe(listener) {
      if (!settings.enabled || typeof listener !== 'function') return function () {};
      var sub = { listener: listener };
      subscriptions.add(sub);
      count++;
      if (count === 1 && conn) conn.connect();
      if (snapshot) {
        try { listener(snapshot); } catch (_) { /* the listener's */ }
      }
      return function unsubscribe() {
        // Only a registration still held lowers the count: a second call must not close the
        // stream under another subscriber.
        if (!subscriptions.delete(sub)) return;
        count = Math.max(0, count - 1);
        if (count === 0 && conn) conn.close();
      };
    }

    return {
      subscribe: subscribe,
      getSnapshot: function () { return snapshot; },
      isConnected: function () {
        var open = EventSourceCtor && EventSourceCtor.OPEN != null ? EventSourceCtor.OPEN : 1;
        var source = conn ? conn.transport() : null;
        return !!source && source.readyState === open;
      },
      isEnabled: function () { return settings.enabled; },
      getSubscriberCount: function () { return count; },
    };
  }

  var client = createOrderbookLive();
  client.createOrderbookLive = createOrderbookLive;
  client.normalizeSnapshot = normalizeSnapshot;
  global.KSV_orderbookLive = client;
})(typeof window !== 'undefined' ? window : globalThis);
