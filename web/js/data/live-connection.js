// One live connection (a WebSocket, or any transport with the same handlers) with its reconnect
// policy. A feed gives its addresses, its message reader and its delays; the state, the one
// pending timer and the only place that closes the transport live here.
//
// States: idle (never started), connecting, open, waiting (a retry is pending), closed (closed on
// purpose, or stopped because the feed may not connect now).
//
// An open connection closed to be opened again at once (a new stream address, a reload) is being
// replaced, not lost: isLive() stays true from that close until the new transport opens. It is
// lost when the replacement truly fails: every address form closed without opening (one form: that
// one), the transport cannot be made, the feed may not connect, a plain close comes, no new
// connect follows within delays.replaceLimit (20 s) or the new connect does not open within
// delays.replaceOpenLimit (8 s).
(function (global) {
  'use strict';

  // opts:
  //   addresses()      the address, or the address forms tried in order (read at each connect())
  //   open(address)    makes the transport; default new WebSocket(address) (opts.WebSocket first)
  //   onMessage(event, transport)
  //   canConnect()     false stops every attempt and every retry (feed switched off, page hidden)
  //   delays: afterOpen    a transport that had opened dropped: start again at the first form
  //           nextAddress  a form closed before opening: try the next one
  //           allFailed    every form failed (only with several forms; one form goes on at once)
  //           setupFailed  making the transport threw: connect() again (none: wait for a call)
  //   rereadOnRetry    a retry reads the addresses again (connect()) instead of the same forms
  //   errorCloses      an error closes the transport; its close event then decides what follows
  //   errorDrops       an error is the end (transports without a close event): closed and retried
  //   setTimeout, clearTimeout  the feed's timers (the page's by default)
  //   onOpen, onError, onClose(event, opened), onExhausted(), onSetupFailed(err): the feed's side
  //   effects (status, logs); onLost(): a replacement that was still reported live is lost (by
  //   default onClose(null, false)); onSocket(transport|null), onTimer(id|null) mirror the feed's
  //   fields.
  function createLiveConnection(opts) {
    var o = opts || {};
    var delays = o.delays || {};
    var state = 'idle';
    var transport = null;
    var timer = null;
    var forms = [];
    var replacing = false;
    var replaceTimer = null;
    // From the close to the new connect (the page reloading its data in between), and from that
    // connect to the new transport's open.
    var REPLACE_LIMIT_MS = Number.isFinite(delays.replaceLimit) ? delays.replaceLimit : 20000;
    var REPLACE_OPEN_LIMIT_MS = Number.isFinite(delays.replaceOpenLimit) ? delays.replaceOpenLimit : 8000;

    function hook(name) {
      var fn = o[name];
      if (typeof fn !== 'function') return undefined;
      return fn.apply(null, Array.prototype.slice.call(arguments, 1));
    }
    function setTransport(t) {
      transport = t;
      hook('onSocket', t);
    }
    function setTimer(id) {
      timer = id;
      hook('onTimer', id);
    }
    function allowed() {
      return typeof o.canConnect !== 'function' || o.canConnect() !== false;
    }
    var setT = typeof o.setTimeout === 'function' ? o.setTimeout : function (f, ms) { return setTimeout(f, ms); };
    var clearT = typeof o.clearTimeout === 'function' ? o.clearTimeout : function (id) { clearTimeout(id); };
    function cancelTimer() {
      if (timer === null) return;
      clearT(timer);
      setTimer(null);
    }
    function wait(fn, ms) {
      cancelTimer();
      state = 'waiting';
      var id = setT(function () {
        if (timer !== id) return;
        setTimer(null);
        fn();
      }, ms);
      setTimer(id);
    }
    function detach(t) {
      try {
        t.onopen = null;
        t.onclose = null;
        t.onerror = null;
        t.onmessage = null;
      } catch (_) { /* a closed transport may refuse; nothing to undo */ }
    }
    function shut(t) {
      detach(t);
      try { t.close(); } catch (_) { /* already closing */ }
    }
    function make(address) {
      if (typeof o.open === 'function') return o.open(address);
      var Socket = o.WebSocket || global.WebSocket;
      return new Socket(address);
    }

    // Ends a replacement; with report, a connection that was still reported live is reported lost.
    function endReplacement(report) {
      if (replaceTimer !== null) {
        clearT(replaceTimer);
        replaceTimer = null;
      }
      if (!replacing) return;
      replacing = false;
      if (!report) return;
      if (typeof o.onLost === 'function') hook('onLost');
      else hook('onClose', null, false);
    }
    // The replacement's one bound: whatever has not opened when it passes is lost.
    function boundReplacement(ms) {
      if (replaceTimer !== null) clearT(replaceTimer);
      replaceTimer = setT(function () {
        replaceTimer = null;
        if (replacing && state !== 'open') endReplacement(true);
      }, ms);
    }
    function startReplacement() {
      replacing = true;
      boundReplacement(REPLACE_LIMIT_MS);
    }

    function retryAfterDrop(i, opened) {
      if (!allowed()) { state = 'closed'; endReplacement(true); return; }
      if (o.rereadOnRetry) wait(connect, opened ? delays.afterOpen : delays.nextAddress);
      else if (opened) wait(function () { attempt(0); }, delays.afterOpen);
      else wait(function () { attempt(i + 1); }, delays.nextAddress);
    }

    function attempt(i) {
      if (!allowed()) { state = 'closed'; endReplacement(true); return; }
      if (i >= forms.length) {
        if (forms.length > 1) {
          // Every form failed: a replacement has failed with them.
          state = 'closed';
          endReplacement(true);
          hook('onExhausted');
          wait(function () { attempt(0); }, delays.allFailed);
          return;
        }
        i = 0;
      }
      var t;
      try {
        t = make(forms[i]);
      } catch (err) {
        setupFailed(err);
        return;
      }
      var opened = false;
      state = 'connecting';
      setTransport(t);
      t.onopen = function () {
        if (transport !== t) return;
        opened = true;
        state = 'open';
        endReplacement(false);
        hook('onOpen', t);
      };
      t.onerror = function (ev) {
        hook('onError', ev, t);
        if (transport !== t) return;
        if (o.errorDrops) {
          shut(t);
          setTransport(null);
          endReplacement(false);
          hook('onClose', ev, opened);
          retryAfterDrop(i, opened);
        } else if (o.errorCloses) {
          try { t.close(); } catch (_) { /* closing anyway */ }
        }
      };
      t.onclose = function (ev) {
        if (transport !== t) return;
        setTransport(null);
        state = 'closed';
        // A form that closed before opening while another form of this round is left is only one
        // candidate of the replacement; a drop, or the last candidate, ends it.
        if (opened || o.rereadOnRetry || i + 1 >= forms.length) endReplacement(false);
        hook('onClose', ev, opened);
        retryAfterDrop(i, opened);
      };
      t.onmessage = function (ev) {
        if (typeof o.onMessage === 'function') o.onMessage(ev, t);
      };
    }

    // Opens afresh: the current transport and any pending retry go first.
    function connect() {
      // Opening afresh over an open connection replaces it.
      close({ replacing: state === 'open' || replacing });
      if (!allowed()) {
        endReplacement(true);
        return;
      }
      try {
        var a = typeof o.addresses === 'function' ? o.addresses() : o.addresses;
        forms = Array.isArray(a) ? a.slice() : [a];
        attempt(0);
      } catch (err) {
        setupFailed(err);
      }
      // The new connect of a replacement has its own, shorter bound to open.
      if (replacing && state !== 'open') boundReplacement(REPLACE_OPEN_LIMIT_MS);
    }

    function setupFailed(err) {
      if (transport) { shut(transport); setTransport(null); }
      state = 'closed';
      endReplacement(false);
      hook('onSetupFailed', err);
      if (allowed() && Number.isFinite(delays.setupFailed)) wait(connect, delays.setupFailed);
    }

    // Connects unless the transport is open or connecting (readyState 0 or 1, as WebSocket and
    // EventSource both have it).
    function ensure() {
      var t = transport;
      if (t && (t.readyState === 0 || t.readyState === 1)) return;
      connect();
    }

    // The one place that ends the connection: the retry is cancelled, the handlers detached.
    // {replacing: true}: a new connect() follows at once, so an open connection stays live.
    function close(options) {
      var keep = !!(options && options.replacing) && (state === 'open' || replacing);
      cancelTimer();
      var t = transport;
      if (t) {
        setTransport(null);
        shut(t);
      }
      state = 'closed';
      if (keep) startReplacement();
      else endReplacement(false);
    }

    return {
      connect: connect,
      ensure: ensure,
      close: close,
      state: function () { return state; },
      isLive: function () { return state === 'open' || replacing; },
      transport: function () { return transport; },
    };
  }

  global.KSV_liveConnection = { createLiveConnection: createLiveConnection };
})(typeof window !== 'undefined' ? window : globalThis);
