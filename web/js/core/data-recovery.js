// Market recovery: a silent resume load after a gap (cache restore, the page shown again, the
// network back), run at most once at a time and retried twice when it fails.
(function (global) {
  'use strict';

  var MIN_INTERVAL_MS = 15000;
  var WAIT_POLL_MS = 100;
  var WAIT_LIMIT_MS = 30000;
  var RETRY_DELAYS_MS = [15000, 45000];

  function merge(a, b) {
    var byTime = new Map();
    [a, b].forEach(function (list) {
      if (!Array.isArray(list)) return;
      list.forEach(function (p) {
        if (p && Number.isFinite(p.time) && Number.isFinite(p.value)) byTime.set(p.time, p);
      });
    });
    return Array.from(byTime.values()).sort(function (x, y) { return x.time - y.time; });
  }

  // context: state, reload(options), context (text or getter), interval (seconds or getter),
  // hidden (boolean or getter), status(value), now (ms getter, default Date.now).
  function create(context) {
    var ctx = context || {};
    var running = null;
    var lastSuccessAt = 0;
    var retries = 0;
    var retryTimer = null;

    function value(name) {
      var v;
      try { v = ctx[name]; } catch (_) { return undefined; }
      return typeof v === 'function' ? v() : v;
    }
    function now() {
      return typeof ctx.now === 'function' ? ctx.now() : Date.now();
    }
    function status(s) {
      if (typeof ctx.status === 'function') {
        try { ctx.status(s); } catch (_) { /* the status line is optional */ }
      }
    }
    function state() {
      return ctx.state || {};
    }
    function sleep(ms) {
      return new Promise(function (r) { setTimeout(r, ms); });
    }

    async function waitForDerivatives(key) {
      var started = now();
      while (state().derivatives && state().derivatives.loading) {
        if (value('context') !== key || now() - started >= WAIT_LIMIT_MS) throw new Error('Recovery interrupted');
        await sleep(WAIT_POLL_MS);
      }
    }

    function resumeWindow(fullWindow) {
      var candles = state().market && state().market.candles;
      if (fullWindow || !Array.isArray(candles) || !candles.length) return {};
      var interval = Number(value('interval')) || 3600;
      return {
        resumeFromTimeSec: candles[candles.length - 1].time - 2 * interval,
        resumeToTimeSec: Math.floor(now() / 1000),
      };
    }

    async function run(reason, force, fullWindow) {
      var s = state();
      if (value('hidden') || (s.replay && s.replay.active) || (s.live && s.live.enabled === false) ||
          (!force && now() - lastSuccessAt < MIN_INTERVAL_MS)) {
        return false;
      }
      if (retryTimer) {
        clearTimeout(retryTimer);
        retryTimer = null;
      }
      var key = value('context');
      if (s.market) s.market.recoveryInFlight = true;
      status('syncing');
      try {
        await waitForDerivatives(key);
        if (value('context') !== key) {
          status('ready');
          return false;
        }
        await ctx.reload(Object.assign({
          preserveViewport: true, skipNetworkIfWarmCache: false, silent: true, resume: true,
        }, resumeWindow(fullWindow)));
        if (value('context') !== key) {
          status('ready');
          return false;
        }
        lastSuccessAt = now();
        retries = 0;
        status('ready');
        return true;
      } catch (err) {
        if (value('context') !== key) {
          status('ready');
          return false;
        }
        status('failed');
        console.warn('[market-recovery]', reason, err);
        if (retries < RETRY_DELAYS_MS.length) {
          var delay = RETRY_DELAYS_MS[retries];
          retries += 1;
          retryTimer = setTimeout(function () {
            retryTimer = null;
            if (value('context') === key) recover('retry', { force: true, fullWindow: fullWindow });
          }, delay);
        }
        return false;
      } finally {
        if (s.market) s.market.recoveryInFlight = false;
      }
    }

    function recover(reason, options) {
      if (running) return running;
      var o = options || {};
      running = run(reason, !!o.force, !!o.fullWindow).finally(function () { running = null; });
      return running;
    }

    return { recover: recover };
  }

  global.KSV_dataRecovery = { create: create, merge: merge };
})(typeof window !== 'undefined' ? window : globalThis);
