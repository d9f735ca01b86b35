// One owner for taking down what a feature set up. A feature that can be switched off keeps its
// listeners, subscriptions, observers and timers in a scope while it is on, and disposes the scope
// when it goes off, so switching it on and off leaves nothing behind.
//
//   var scope = KSV_lifecycle.createScope('watchlist');
//   scope.listen(document, 'visibilitychange', onVisibility);
//   scope.interval(tick, 1000);
//   scope.everySecond(tick);                          // on the page's one whole-second timer
//   scope.subscribe(stream.subscribe(onMessage));   // an unsubscribe function, or {unsubscribe}
//   scope.observe(new MutationObserver(fn)).observe(host, opts);
//   var panel = scope.child('panel');                // disposed with its parent, or on its own
//   scope.dispose();                                 // newest first; safe to call again
(function (global) {
  'use strict';

  function warn(name, err) {
    if (global.console && typeof global.console.warn === 'function') global.console.warn('[lifecycle] ' + name + ' dispose failed', err);
  }

  // The one-time subscriptions the page hands out: a function, or an object that ends itself.
  function enderOf(sub) {
    if (typeof sub === 'function') return sub;
    if (!sub || typeof sub !== 'object') return null;
    var names = ['unsubscribe', 'dispose', 'disconnect', 'close', 'remove'];
    for (var i = 0; i < names.length; i++) {
      if (typeof sub[names[i]] === 'function') return function () { sub[names[i]](); };
    }
    return null;
  }

  // One timer for every once-a-second job (clock, countdown, watchlist), fired on whole
  // wall-clock seconds. Each job's change is painted in a frame of its own, one after the other:
  // they sit far apart (the footer, the price axis, the watchlist), and an engine that paints
  // without compositing repaints the box around everything changed in one frame, nearly the
  // whole window, where each alone is a few hundred pixels.
  var secondJobs = [];
  var secondTimer = null;
  var secondRun = 0;
  var SECOND_JOB_WAIT_MS = 250;
  function armSecond() {
    secondTimer = global.setTimeout(runSecond, 1000 - (Date.now() % 1000));
  }
  function runJob(job) {
    try {
      job.fn();
    } catch (err) {
      if (global.console && typeof global.console.error === 'function') global.console.error('[lifecycle] second job failed', err);
    }
  }
  // The page's frames, while they run (a hidden page has none, nor a page without the render
  // schedulers: its jobs run in the timer's task).
  function paintFrame() {
    var d = global.document;
    var E = global.KSV_engineContext;
    var S = global.KSV_renderSchedulers;
    if (!E || typeof E.frame !== 'function' || !S || typeof S.requestFrame !== 'function') return null;
    if (d && d.visibilityState === 'hidden') return null;
    return function (fn) { E.frame(null, fn); };
  }
  function runSecond() {
    secondTimer = null;
    var jobs = secondJobs.slice();
    var run = ++secondRun;
    var frame = paintFrame();
    var i = 0;
    // A job run in a frame's callback is painted in that frame; one run in the timer's task, in
    // the next. A new second takes over what is left of the last one, and frames the engine holds
    // back (a covered window) do not hold the jobs back: after a quarter second the rest run
    // together.
    function next(inFrame) {
      while (i < jobs.length && run === secondRun) {
        var job = jobs[i++];
        if (secondJobs.indexOf(job) === -1) continue;
        runJob(job);
        if (frame && i < jobs.length) return after(i, inFrame);
      }
    }
    function after(step, inFrame) {
      var go = function () { if (i === step) next(true); };
      if (inFrame) frame(go);
      else frame(function () { frame(go); });
      global.setTimeout(function () {
        if (i !== step) return;
        frame = null;
        next(false);
      }, SECOND_JOB_WAIT_MS);
    }
    next(false);
    if (secondJobs.length && secondTimer === null) armSecond();
  }
  function everySecond(fn) {
    if (typeof fn !== 'function') return function () {};
    var job = { fn: fn };
    secondJobs.push(job);
    if (secondTimer === null) armSecond();
    return function release() {
      var i = secondJobs.indexOf(job);
      if (i !== -1) secondJobs.splice(i, 1);
      if (!secondJobs.length && secondTimer !== null) {
        global.clearTimeout(secondTimer);
        secondTimer = null;
      }
    };
  }

  function createScope(name) {
    var label = name == null ? 'scope' : String(name);
    var entries = [];
    var disposed = false;

    // Registers an end; gives back a function that ends it now (once) and forgets it. On a
    // disposed scope the end runs at once: a late set-up must not outlive the scope.
    // What was never registered (bad arguments, a disposed scope) has nothing to release.
    function nothingToRelease() {}

    function own(end) {
      var entry = { end: end };
      if (disposed) {
        run(entry);
        return nothingToRelease;
      }
      entries.push(entry);
      return function release() {
        var i = entries.indexOf(entry);
        if (i === -1) return;
        entries.splice(i, 1);
        run(entry);
      };
    }
    function forget(entry) {
      var i = entries.indexOf(entry);
      if (i !== -1) entries.splice(i, 1);
    }
    function run(entry) {
      try {
        entry.end();
      } catch (err) {
        warn(label, err);
      }
    }

    function listen(target, type, fn, options) {
      if (!target || typeof target.addEventListener !== 'function' || typeof fn !== 'function') return nothingToRelease;
      if (disposed) return nothingToRelease;
      target.addEventListener(type, fn, options);
      return own(function () { target.removeEventListener(type, fn, options); });
    }

    function subscribe(sub) {
      var end = enderOf(sub);
      if (end) own(end);
      return sub;
    }

    function observe(observer) {
      if (observer && typeof observer.disconnect === 'function') own(function () { observer.disconnect(); });
      return observer;
    }

    // A fired timeout is forgotten, so a long-lived scope does not collect spent timers.
    function timeout(fn, ms) {
      if (disposed || typeof fn !== 'function') return null;
      var entry = { end: null };
      var id = global.setTimeout(function () {
        forget(entry);
        fn();
      }, ms);
      entry.end = function () { global.clearTimeout(id); };
      entries.push(entry);
      return id;
    }

    function interval(fn, ms) {
      if (disposed || typeof fn !== 'function') return null;
      var id = global.setInterval(fn, ms);
      own(function () { global.clearInterval(id); });
      return id;
    }

    function onEverySecond(fn) {
      if (disposed || typeof fn !== 'function') return nothingToRelease;
      return own(everySecond(fn));
    }

    function add(end) {
      return typeof end === 'function' ? own(end) : nothingToRelease;
    }

    // A child is disposed with its parent; disposed first, it leaves the parent's list.
    function child(childName) {
      var c = createScope(childName == null ? label : childName);
      if (disposed) {
        c.dispose();
        return c;
      }
      var release = own(function () { c.dispose(); });
      c.add(function () { release(); });
      return c;
    }

    function dispose() {
      if (disposed) return;
      disposed = true;
      while (entries.length) run(entries.pop());
    }

    return {
      name: label,
      listen: listen,
      subscribe: subscribe,
      observe: observe,
      timeout: timeout,
      interval: interval,
      everySecond: onEverySecond,
      add: add,
      child: child,
      dispose: dispose,
      isDisposed: function () { return disposed; },
      size: function () { return entries.length; },
    };
  }

  global.KSV_lifecycle = { createScope: createScope, everySecond: everySecond };
})(typeof window !== 'undefined' ? window : globalThis);
