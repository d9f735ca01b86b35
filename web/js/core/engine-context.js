// Late-bound reads of an engine context. Contexts carry getters for handles that appear after
// start-up (charts created on first need) and operations of engines built later, so an engine
// reads them when it needs them. One rule for every engine: a member that is missing or whose
// getter throws reads as null, a missing operation is skipped, and a failing operation is
// reported on the console and answers undefined, so one broken step never stops the steps
// after it; `invoke` is the one form that lets a failure through to a caller that handles it.
(function (global) {
  'use strict';

  function create(ctx, label) {
    var c = ctx || {};
    var tag = label || '[engine]';

    function read(name) {
      try {
        var v = c[name];
        return v === undefined ? null : v;
      } catch (_) {
        return null;
      }
    }
    function has(name) {
      try {
        return name in c;
      } catch (_) {
        return false;
      }
    }
    function op(name) {
      var f = read(name);
      return typeof f === 'function' ? f : null;
    }
    function call(name) {
      var f = op(name);
      if (!f) return undefined;
      try {
        return f.apply(null, Array.prototype.slice.call(arguments, 1));
      } catch (err) {
        if (global.console) console.warn(tag + ' ' + name + ' failed', err);
        return undefined;
      }
    }
    // A context member named after the element wins, even while it is still empty.
    // For engines whose caller handles the failure (a load that must fail loudly, a replay
    // step that pauses): the operation runs when present and its failure is not caught.
    function invoke(name) {
      var f = op(name);
      return f ? f.apply(null, Array.prototype.slice.call(arguments, 1)) : undefined;
    }
    function element(id) {
      if (has(id)) return read(id);
      var byId = op('byId');
      if (byId) return call('byId', id) || null;
      var doc = global.document;
      return doc ? doc.getElementById(id) : null;
    }
    function getState() {
      var s = read('state');
      if (s) return s;
      return call('getState') || null;
    }
    function nowMs() {
      if (op('nowMs')) return call('nowMs');
      var p = global.performance;
      return p && typeof p.now === 'function' ? p.now() : Date.now();
    }
    // For the frames an engine owns itself; repaints go through the render schedulers.
    function raf(fn) {
      var f = op('requestAnimationFrame') || (typeof global.requestAnimationFrame === 'function' ? global.requestAnimationFrame.bind(global) : null);
      if (f) return f(fn);
      return setTimeout(fn, 16);
    }

    return { read: read, has: has, op: op, call: call, invoke: invoke, element: element, getState: getState, nowMs: nowMs, raf: raf };
  }

  // The same rule for page wiring that calls the action facade and other modules' globals,
  // both looked up at the moment of the call (the facade is published after the modules load).
  function forPage(label) {
    var tag = label || '[ui]';
    function act(name) {
      var a = global.KSV_actions;
      var f = a && a[name];
      if (typeof f !== 'function') return undefined;
      try {
        return f.apply(a, Array.prototype.slice.call(arguments, 1));
      } catch (err) {
        if (global.console) console.warn(tag + ' ' + name + ' failed', err);
        return undefined;
      }
    }
    function moduleCall(name, member) {
      var mod = global[name];
      if (!mod || typeof mod[member] !== 'function') return undefined;
      try {
        return mod[member].apply(mod, Array.prototype.slice.call(arguments, 2));
      } catch (err) {
        if (global.console) console.warn(tag + ' ' + name + '.' + member + ' failed', err);
        return undefined;
      }
    }
    return { act: act, moduleCall: moduleCall };
  }

  global.KSV_engineContext = { create: create, forPage: forPage };
})(typeof window !== 'undefined' ? window : globalThis);
