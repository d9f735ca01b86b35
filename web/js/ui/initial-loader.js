// The full-window overlay shown while the terminal starts. It only switches classes and schedules
// a few timers; the stylesheet does every animation.
(function (global) {
  'use strict';

  var MIN_DISPLAY_MS = 700;
  var LOCK_AT_MS = 140;
  var CRT_AT_MS = 320;
  var REVEAL_AT_MS = 500;
  var HIDE_AT_MS = 760;
  var PHASES = ['feed', 'history', 'derivatives'];
  var RUNNING_CLASSES = ['is-running', 'is-ready', 'is-locking', 'is-crt-closing'];

  var refs = null;
  var shownAt = 0;
  var completing = false;
  var shownPercent = 0;
  var timers = [];
  var revealQueue = [];
  // Bumped by show, hide and each completion: a paint callback of an earlier one is let go.
  var generation = 0;

  function doc() {
    return global.document || null;
  }

  function clock() {
    var p = global.performance;
    return p && typeof p.now === 'function' ? p.now() : Date.now();
  }

  function mark(name) {
    var perf = global.KSV_startupPerf;
    try {
      if (perf && typeof perf.mark === 'function') perf.mark(name);
    } catch (_) { /* the probe never breaks start-up */ }
  }

  function elements() {
    var d = doc();
    if (!d) return null;
    if (refs && refs.overlay && refs.overlay.isConnected) return refs;
    var overlay = d.getElementById('initialLoadingOverlay');
    if (!overlay) {
      refs = null;
      return null;
    }
    refs = {
      overlay: overlay,
      status: d.getElementById('initialLoadingStatus'),
      percent: d.getElementById('initialLoadingPercent'),
      progress: d.getElementById('initialLoadingProgress'),
      bar: d.getElementById('initialLoadingProgressBar'),
      modules: Array.prototype.slice.call(overlay.querySelectorAll('[data-initial-loader-module]')),
    };
    return refs;
  }

  function isVisible(el) {
    return el.overlay.classList.contains('is-visible');
  }

  function clearTimers() {
    timers.forEach(function (t) { clearTimeout(t); });
    timers = [];
  }

  function runRevealQueue() {
    var queue = revealQueue;
    revealQueue = [];
    queue.forEach(function (fn) {
      try {
        fn();
      } catch (err) {
        console.warn('[initial-loader] reveal callback failed', err);
      }
    });
  }

  function setHiddenState(el) {
    el.overlay.classList.add('is-complete');
    el.overlay.classList.remove('is-visible', 'is-running');
    el.overlay.setAttribute('aria-hidden', 'true');
    el.overlay.setAttribute('aria-busy', 'false');
  }

  function clampPercent(p) {
    var n = Number(p);
    if (!Number.isFinite(n)) n = 0;
    return Math.min(100, Math.max(0, n));
  }

  function applyPhase(el, key, label, percent) {
    var pct = clampPercent(percent);
    if (label !== undefined && label !== null && el.status) el.status.textContent = String(label);
    var rounded = Math.round(pct);
    if (el.percent) el.percent.textContent = (rounded < 10 ? '0' : '') + rounded + '%';
    if (el.progress) el.progress.setAttribute('aria-valuenow', String(rounded));
    if (el.bar) el.bar.style.width = pct + '%';
    var index = PHASES.indexOf(key);
    el.modules.forEach(function (m) {
      var mi = PHASES.indexOf(m.getAttribute('data-initial-loader-module'));
      m.classList.toggle('is-active', key !== 'ready' && mi === index && index >= 0);
      m.classList.toggle('is-complete', key === 'ready' || (index >= 0 && mi >= 0 && mi < index));
    });
    el.overlay.classList.toggle('is-ready', key === 'ready' || pct >= 100);
  }

  // The bar only moves forward while it is shown: a load that starts over (a superseded or
  // retried one) reports its early phases again.
  function setPhase(key, label, percent) {
    var el = elements();
    if (!el || !isVisible(el) || completing) return;
    shownPercent = Math.max(shownPercent, clampPercent(percent));
    applyPhase(el, key, label, shownPercent);
  }

  function show() {
    var el = elements();
    if (!el) return false;
    generation++;
    clearTimers();
    completing = false;
    revealQueue = [];
    shownAt = clock();
    el.overlay.classList.remove('is-complete', 'is-running', 'is-ready', 'is-locking', 'is-crt-closing');
    el.overlay.classList.add('is-visible');
    el.overlay.setAttribute('aria-hidden', 'false');
    el.overlay.setAttribute('aria-busy', 'true');
    el.modules.forEach(function (m) { m.classList.remove('is-active', 'is-complete'); });
    if (el.bar) el.bar.style.width = '0%';
    void el.overlay.offsetWidth; // restart the animations
    el.overlay.classList.add('is-running');
    shownPercent = 6;
    applyPhase(el, 'feed', 'Opening realtime channels', 6);
    return true;
  }

  function hide() {
    var el = elements();
    generation++;
    clearTimers();
    runRevealQueue();
    completing = false;
    if (!el) return;
    RUNNING_CLASSES.forEach(function (c) { el.overlay.classList.remove(c); });
    setHiddenState(el);
  }

  function prefersReducedMotion() {
    try {
      return !!(global.matchMedia && global.matchMedia('(prefers-reduced-motion: reduce)').matches);
    } catch (_) {
      return false;
    }
  }

  function at(ms, fn) {
    timers.push(setTimeout(fn, ms));
  }

  // afterPaint(done): calls done once the page has painted what the finished load set (the first
  // chart); the completion's steps start when that and the minimum display time are both done, so
  // the overlay never reveals a chart that has not been painted yet.
  function startCompletion(el, afterPaint) {
    completing = true;
    var gen = ++generation;
    var reduced = prefersReducedMotion();
    var wait = reduced ? 0 : Math.max(0, MIN_DISPLAY_MS - (clock() - shownAt));
    var painted = typeof afterPaint !== 'function';
    var waited = false;
    var started = false;
    function go() {
      if (started || !painted || !waited || gen !== generation) return;
      started = true;
      steps(el, reduced);
    }
    if (!painted) {
      try {
        afterPaint(function () {
          painted = true;
          go();
        });
      } catch (err) {
        console.warn('[initial-loader] paint wait failed', err);
        painted = true;
      }
    }
    at(wait, function () {
      waited = true;
      go();
    });
  }

  function steps(el, reduced) {
    applyPhase(el, 'ready', 'Data stream locked', 100);
    if (reduced) {
      runRevealQueue();
      setHiddenState(el);
      completing = false;
      return;
    }
    at(LOCK_AT_MS, function () { el.overlay.classList.add('is-locking'); });
    at(CRT_AT_MS, function () { el.overlay.classList.add('is-crt-closing'); });
    at(REVEAL_AT_MS, function () {
      mark('initial-loader-reveal-fired');
      runRevealQueue();
    });
    at(HIDE_AT_MS, function () {
      mark('initial-loader-hide-fired');
      runRevealQueue();
      setHiddenState(el);
      completing = false;
    });
  }

  // options: onReveal(), afterPaint(done) (see startCompletion; only the first request's counts).
  function complete(options) {
    var onReveal = options && typeof options.onReveal === 'function' ? options.onReveal : null;
    var afterPaint = options && typeof options.afterPaint === 'function' ? options.afterPaint : null;
    mark('initial-loader-complete-start');
    var el = elements();
    if (!el || !isVisible(el)) {
      if (onReveal) onReveal();
      return false;
    }
    if (onReveal) revealQueue.push(onReveal);
    if (completing) return true;
    startCompletion(el, afterPaint);
    return true;
  }

  global.KSV_initialLoader = {
    show: show,
    setPhase: setPhase,
    complete: complete,
    hide: hide,
  };
})(typeof window !== 'undefined' ? window : globalThis);
