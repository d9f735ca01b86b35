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
    var source = null;
    var snapshot = null;
    var subscriptions = new Set();
    var count = 0;
    var reconnectTimer = null;

    function connect() {
      if (!settings.enabled || source) return;
      try {
        source = new EventSourceCtor(settings.url);
      } catch (_) {
        source = null;
        scheduleReconnect();
        return;
      }
      source.onmessage = function (e) {
        var msg;
        try { msg = normalizeSnapshot(JSON.parse(e.data)); } catch (_) { return; }
        if (!msg) return;
        snapshot = msg;
        Array.from(subscriptions).forEach(function (sub) {
          try { sub.listener(msg); } catch (_) { /* one listener's failure is not the stream's */ }
        });
      };
      source.onerror = function () {
        close();
        scheduleReconnect();
      };
    }
    function close() {
      if (!source) return;
      try { source.close(); } catch (_) { /* closing anyway */ }
      source = null;
    }
    function scheduleReconnect() {
      if (reconnectTimer) return;
      reconnectTimer = setT(function () {
        reconnectTimer = null;
        if (count > 0) connect();
      }, RECONNECT_MS);
    }

    function subscribe(listener) {
      if (!settings.enabled || typeof listener !== 'function') return function () {};
      var sub = { listener: listener };
      subscriptions.add(sub);
      count++;
      if (count === 1) connect();
      if (snapshot) {
        try { listener(snapshot); } catch (_) { /* the listener's */ }
      }
      return function unsubscribe() {
        // Only a registration still held lowers the count: a second call must not close the
        // stream under another subscriber.
        if (!subscriptions.delete(sub)) return;
        count = Math.max(0, count - 1);
        if (count === 0) {
          close();
          if (reconnectTimer) { clearT(reconnectTimer); reconnectTimer = null; }
        }
      };
    }

    return {
      subscribe: subscribe,
      getSnapshot: function () { return snapshot; },
      isConnected: function () {
        var open = EventSourceCtor && EventSourceCtor.OPEN != null ? EventSourceCtor.OPEN : 1;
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
