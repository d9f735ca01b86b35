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

  function invoke(cmd, args) {
    var message = { cmd: String(cmd), args: args == null ? {} : args, token: TOKEN };
    return new Promise(function (resolve, reject) {
      var reply;
      try {
        reply = post(message);
      } catch (err) {
        reject(plainReason(err));
        return;
      }
      Promise.resolve(reply).then(resolve, function (reason) {
        reject(plainReason(reason));
      });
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
