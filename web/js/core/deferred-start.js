// Start-up work the first chart does not need (the account checks, the chat, the watchlist's
// sockets and polls, the account-bound modules) waits here until the first chart has painted, so
// the first frame is not shared with it. It runs once, in the order it was queued; a first load
// that ends without a chart (a failed market service) releases it all the same.
(function (global) {
  'use strict';

  function createDeferredStart(options) {
    var o = options || {};
    var queue = [];
    var released = false;
    var releasing = false;

    function run(label, work) {
      try {
        work();
      } catch (err) {
        if (global.console) console.warn(label, err);
      }
    }
    function flush() {
      released = true;
      while (queue.length) {
        var next = queue.shift();
        run(next[0], next[1]);
      }
    }
    // Work queued after the release runs at once, in its place.
    function defer(label, work) {
      if (released) run(label, work);
      else queue.push([label, work]);
    }
    // The chart's data is set: its paint is the next frame. A frame callback runs before that
    // paint, so the work goes one task later. A hidden page paints no frame and waits for nothing.
    function release() {
      if (released || releasing) return;
      releasing = true;
      var later = o.setTimeout || global.setTimeout;
      var afterTask = function () { later.call(global, flush, 0); };
      var hidden = typeof o.isHidden === 'function' && o.isHidden();
      var frame = o.requestFrame;
      if (hidden || typeof frame !== 'function') afterTask();
      else frame(afterTask);
    }
    return {
      defer: defer,
      release: release,
      flush: flush,
      isReleased: function () { return released; },
    };
  }

  global.KSV_deferredStart = { createDeferredStart: createDeferredStart };
})(typeof window !== 'undefined' ? window : globalThis);
