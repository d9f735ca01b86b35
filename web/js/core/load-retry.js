// Retries a market load that failed outright (no candles at all, the failure toast shown), so a
// page that started while the services were down draws by itself once they are back. The
// retry waits 2, 5, 10 and 30 s, then every 30 s, only while the page is visible; it runs at
// once when the network comes back or the page is shown again, never two at a time, and is
// dropped as soon as the user loads something else.
(function (global) {
  'use strict';

  var DELAYS_MS = [2000, 5000, 10000, 30000];

  // ctx: state, reload(options) (the load pipeline), hidden() (the page is not shown),
  // target (the window, for `online`), doc (the document, for `visibilitychange`).
  function create(ctx) {
    var c = global.KSV_engineContext.create(ctx, '[load-retry]');
    var attempt = 0;
    var timer = null;
    var pending = false;
    var running = false;
    // Raised by every load the user starts; a retry that sees it move on has been overtaken.
    var userLoads = 0;
    // True only while the retry itself calls the pipeline, whose wrapper reports that load too.
    var starting = false;

    function clearTimer() {
      if (timer) clearTimeout(timer);
      timer = null;
    }
    function drop() {
      clearTimer();
      pending = false;
      attempt = 0;
    }
    function hidden() {
      return !!c.call('hidden');
    }
    function failed() {
      var s = c.getState();
      var m = s && s.market;
      return !!(m && m.loadFailed && !(Array.isArray(m.candles) && m.candles.length));
    }
    function schedule() {
      clearTimer();
      pending = true;
      var delay = DELAYS_MS[Math.min(attempt, DELAYS_MS.length - 1)];
      attempt += 1;
      timer = setTimeout(function () {
        timer = null;
        // A hidden page waits until it is shown again.
        if (!hidden()) retryNow();
      }, delay);
    }
    function retryNow() {
      if (!pending || running) return;
      // Something else drew meanwhile: a reload now would only reframe the user's chart.
      if (!failed()) {
        drop();
        return;
      }
      var s = c.getState();
      if (s && s.market && s.market.recoveryInFlight) {
        schedule();
        return;
      }
      clearTimer();
      pending = false;
      running = true;
      var mine = userLoads;
      var done;
      starting = true;
      try {
        done = c.call('reload', { skipNetworkIfWarmCache: false, preserveViewport: false });
      } finally {
        starting = false;
      }
      Promise.resolve(done)
        .catch(function () { /* the pipeline reports its own failures */ })
        .then(function () {
          if (mine !== userLoads) return; // the user's load decides now
          running = false;
          if (failed()) schedule();
          else attempt = 0;
        });
    }

    // Called around every load the user asked for (not the silent recoveries). A new load drops
    // every retry, pending or running; when it settles and still nothing is drawn, the retries
    // start again from the first delay. Returns the ticket that loadSettled takes back.
    function loadStarted() {
      if (starting) return 0;
      userLoads += 1;
      running = false;
      drop();
      return userLoads;
    }
    // Only the newest user load decides; the retry's own loads and older ones are ignored.
    function loadSettled(ticket) {
      if (ticket === 0) return;
      if (typeof ticket === 'number' && ticket !== userLoads) return;
      if (running) return;
      if (failed()) schedule();
    }

    var target = c.read('target');
    var doc = c.read('doc');
    if (target && typeof target.addEventListener === 'function') target.addEventListener('online', retryNow);
    if (doc && typeof doc.addEventListener === 'function') {
      doc.addEventListener('visibilitychange', function () { if (!hidden()) retryNow(); });
    }

    return {
      loadStarted: loadStarted,
      loadSettled: loadSettled,
      isPending: function () { return pending; },
      isRunning: function () { return running; },
    };
  }

  global.KSV_loadRetry = { create: create, DELAYS_MS: DELAYS_MS.slice() };
})(typeof window !== 'undefined' ? window : globalThis);
