// The shell's script API, injected at document start into documents of ksv://app.localhost
// only. The native side replaces the token placeholder per document and refuses messages
// that do not carry it, so documents that never received this script cannot call the shell.
(function () {
  'use strict';

  var NAME = 'KSV_shellScriptApi';
  var TOKEN = '__KSV_TOKEN__';

  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.ksvShell;
  if (!channel || typeof channel.postMessage !== 'function') return;
  if (Object.prototype.hasOwnProperty.call(window, NAME)) return;

  // Bound now, before any page script runs, so later page code cannot intercept the channel.
  var post = channel.postMessage.bind(channel);
  var freeze = Object.freeze;

  // The transport rejects with an Error carrying the native text; callers get the text itself.
  function plainReason(reason) {
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.message === 'string') return reason.message;
    return String(reason);
  }

  // Names this document's calls that may be cancelled; random so that the calls of a document
  // that came before (a reload) never share one.
  var callPrefix = (function () {
    try {
      if (window.crypto && typeof window.crypto.randomUUID === 'function') return window.crypto.randomUUID();
    } catch (err) {}
    return String(Math.random()).slice(2) + '-' + Date.now();
  })();
  var nextCall = 0;

  // The shell refuses arguments beyond about this size as JSON; refused here first, a message of
  // millions of values never costs the window's main loop its copy.
  var MAX_ARGS_BYTES = 1 << 20;
  var isArray = Array.isArray;
  var keysOf = Object.keys;
  function argsTooLarge(value) {
    var total = 0;
    var stack = [value];
    while (stack.length > 0) {
      var v = stack.pop();
      if (typeof v === 'string') total += 3 * v.length + 2;
      else if (v === null || typeof v !== 'object') total += 24;
      else if (isArray(v)) {
        total += 2 + v.length;
        if (total > MAX_ARGS_BYTES) return true;
        for (var i = 0; i < v.length; i++) stack.push(v[i]);
      } else {
        var keys = keysOf(v);
        total += 2 + 4 * keys.length;
        if (total > MAX_ARGS_BYTES) return true;
        for (var k = 0; k < keys.length; k++) {
          total += 3 * keys[k].length;
          stack.push(v[keys[k]]);
        }
      }
      if (total > MAX_ARGS_BYTES) return true;
    }
    return false;
  }

  // With options.signal, an abort tells the shell the call is no longer wanted: it stops the
  // command and answers it as cancelled.
  function invoke(cmd, args, options) {
    var signal = options && options.signal;
    var cancellable = signal && typeof signal.addEventListener === 'function';
    var message = { cmd: String(cmd), args: args == null ? {} : args, token: TOKEN };
    try {
      if (argsTooLarge(message.args)) return Promise.reject('invalid args for command `' + message.cmd + '`: too large');
    } catch (err) {
      return Promise.reject(plainReason(err));
    }
    if (cancellable) message.call = callPrefix + ':' + ++nextCall;
    return new Promise(function (resolve, reject) {
      var reply;
      try {
        reply = post(message);
      } catch (err) {
        reject(plainReason(err));
        return;
      }
      function onAbort() {
        try {
          // A cancel the shell cannot take has nothing left to stop: the call's own answer
          // (or its deadline) still settles it.
          Promise.resolve(post({ cancel: message.call, token: TOKEN })).catch(function () {});
        } catch (err) {
          // The shell is gone with the document; nothing is left to cancel.
        }
      }
      if (cancellable) {
        if (signal.aborted) onAbort();
        else signal.addEventListener('abort', onAbort, { once: true });
      }
      function settled() {
        if (cancellable) signal.removeEventListener('abort', onAbort);
      }
      Promise.resolve(reply).then(
        function (value) {
          settled();
          resolve(value);
        },
        function (reason) {
          settled();
          reject(plainReason(reason));
        }
      );
    });
  }

  // Operations on the window that hosts this document; the native side knows which one.
  var currentWindow = freeze({
    setDecorations: function (decorations) {
      return invoke('window:set_decorations', { decorations: Boolean(decorations) });
    },
    startDragging: function () {
      return invoke('window:start_dragging', {});
    },
    startResizeDragging: function (edge) {
      return invoke('window:start_resize_dragging', { edge: String(edge) });
    },
    toggleMaximize: function () {
      return invoke('window:toggle_maximize', {});
    },
    minimize: function () {
      return invoke('window:minimize', {});
    },
    close: function () {
      return invoke('window:close', {});
    },
    setTheme: function (theme) {
      return invoke('window:set_theme', { theme: String(theme) });
    }
  });

  try {
    Object.defineProperty(window, NAME, {
      value: freeze({ invoke: invoke, currentWindow: currentWindow }),
      writable: false,
      enumerable: false,
      configurable: false
    });
  } catch (err) {
    // A window that refuses the property simply has no shell API.
  }
})();
