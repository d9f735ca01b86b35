// Market recovery: a silent resume load after a gap (cache restore, the page shown again, the
// network back), run at most once at a time and retried twice when it fails.
(function (global) {
  'use strict';

  var MIN_INTERVAL_MS = 15000;
  var WAIT_POLL_MS = 100;
  var WAIT_LIMIT_MS = 30000;
  var RETRY_DELAYS_MS = [15000, 45000];
  var VISIBILITY_RECOVERY_MS = 30000;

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

  // Room between the status line and the price axis, and between it and a label above it (px).
  var AXIS_GAP_PX = 16;
  var LABEL_GAP_PX = 6;
  var AXIS_MIN_WIDTH = 90;

  // The page's one recovery: the status line under the price chart with its Retry button, and
  // the triggers (the page shown again after a while, the network back, a restored page).
  // options: the context of `create` without `hidden` and `status`, plus doc, win, plot (the
  // element the status line goes into), axisWidth() (the price axis' width in px) and
  // keepClear() (the plot's own labels, top to bottom, that the line must not cover),
  // axisElement() (the price axis' element, whose size changes with the axis' width).
  function install(options) {
    var o = options || {};
    var d = o.doc || global.document;
    var win = o.win || global;
    var box = null;
    var text = null;
    var retry = null;
    if (o.plot && d) {
      box = d.createElement('div');
      box.className = 'market-recovery-status';
      box.setAttribute('role', 'status');
      box.setAttribute('aria-live', 'polite');
      box.hidden = true;
      text = d.createElement('span');
      retry = d.createElement('button');
      retry.type = 'button';
      retry.textContent = 'Retry';
      retry.hidden = true;
      box.appendChild(text);
      box.appendChild(retry);
      o.plot.appendChild(box);
    }
    function read(name) {
      try {
        return typeof o[name] === 'function' ? o[name]() : o[name];
      } catch (_) {
        return null;
      }
    }
    // Top right of the plot, left of the price axis so its labels stay readable; moved down
    // below any of the plot's own labels it would reach (a narrow window).
    function place() {
      var axis = Number(read('axisWidth'));
      box.style.right = (axis > 0 ? axis : AXIS_MIN_WIDTH) + AXIS_GAP_PX + 'px';
      box.style.top = '';
      var labels = read('keepClear') || [];
      var plotTop = o.plot.getBoundingClientRect().top;
      for (var i = 0; i < labels.length; i++) {
        var el = labels[i];
        if (!el || el.hidden || typeof el.getBoundingClientRect !== 'function') continue;
        var r = el.getBoundingClientRect();
        var b = box.getBoundingClientRect();
        if (!(r.width > 0 && r.height > 0)) continue;
        if (b.left < r.right && b.right > r.left && b.top < r.bottom && b.bottom > r.top) {
          box.style.top = r.bottom - plotTop + LABEL_GAP_PX + 'px';
        }
      }
    }
    // The axis can widen while the notice shows (a wider value tag asks every axis for more
    // room): the notice follows its left edge in the same frame, off the tick labels.
    var axisWatch = null;
    function watchAxis() {
      var RO = win && win.ResizeObserver;
      var el = read('axisElement');
      if (axisWatch || typeof RO !== 'function' || !el) return;
      axisWatch = new RO(function () { if (box && !box.hidden) place(); });
      axisWatch.observe(el);
    }
    function status(value) {
      if (!box) return;
      box.hidden = value !== 'syncing' && value !== 'failed';
      text.textContent = value === 'syncing' ? 'Synchronizing indicators...' : value === 'failed' ? 'Some data could not be refreshed.' : '';
      retry.hidden = value !== 'failed';
      if (!box.hidden) {
        place();
        watchAxis();
      }
    }
    var engine = create(Object.assign({}, o, {
      hidden: function () { return !!(d && d.hidden); },
      status: status,
    }));
    var recover = function (reason, opts) {
      Promise.resolve(engine.recover(reason, opts)).catch(function () { /* reported by the engine */ });
    };
    if (retry) retry.addEventListener('click', function () { recover('manual', { force: true, fullWindow: true }); });
    if (d) {
      var hiddenAt = d.hidden ? Date.now() : 0;
      d.addEventListener('visibilitychange', function () {
        if (d.hidden) {
          hiddenAt = Date.now();
          return;
        }
        var away = hiddenAt ? Date.now() - hiddenAt : 0;
        hiddenAt = 0;
        if (away >= VISIBILITY_RECOVERY_MS) recover('visibility-restored', { force: true });
      });
    }
    if (win && typeof win.addEventListener === 'function') {
      win.addEventListener('resize', function () { if (box && !box.hidden) place(); });
      win.addEventListener('online', function () { recover('online', { force: true }); });
      win.addEventListener('pageshow', function (e) {
        if (e && e.persisted) recover('page-restored', { force: true, fullWindow: true });
      });
    }
    return engine;
  }

  global.KSV_dataRecovery = { create: create, install: install, merge: merge };
})(typeof window !== 'undefined' ? window : globalThis);
