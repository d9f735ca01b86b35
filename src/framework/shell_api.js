// The shell's script API, injected at document start into documents of ksv://app.localhost
// only. It holds no way to the shell itself: each call goes as one string, in an event on this
// window, to the shell's own script world, which alone can post to the shell, and only from
// documents of our origin that no other origin frames. The answer comes back the same way.
(function () {
  'use strict';

  var NAME = 'KSV_shellScriptApi';
  var CALL_EVENT = 'ksv-shell-call';
  var ANSWER_EVENT = 'ksv-shell-answer';
  if (Object.prototype.hasOwnProperty.call(window, NAME)) return;

  // Taken now, before any page script runs, so later page code cannot intercept the channel.
  var freeze = Object.freeze;
  var stringify = JSON.stringify;
  var CustomEventOf = window.CustomEvent;
  var dispatch = window.dispatchEvent.bind(window);
  var listen = window.addEventListener.bind(window);
  var isArray = Array.isArray;
  var keysOf = Object.keys;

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
  var nextId = 0;
  var waiting = Object.create(null);

  listen(ANSWER_EVENT, function (event) {
    var answer = event.detail;
    if (!answer || typeof answer.id !== 'number') return;
    var call = waiting[answer.id];
    if (!call) return;
    delete waiting[answer.id];
    if (answer.ok) call.resolve(answer.value);
    else call.reject(plainReason(answer.value));
  }, true);

  // The shell refuses a command name beyond this length and arguments beyond about this size as
  // JSON; refused here first, a message of millions of values is never even written out.
  var MAX_NAME_UNITS = 256;
  var MAX_ARGS_BYTES = 1 << 20;
  function argsTooLarge(value) {
    var total = 0;
    var stack = [value];
    while (stack.length > 0) {
      var v = stack.pop();
      if (typeof v === 'string') total += 3 * v.length + 2;
      else if (typeof v === 'function' || typeof v === 'symbol') throw new TypeError('a ' + typeof v + ' cannot be sent');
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

  // One message to the shell's world; settles with its answer. `head` is {cmd, call} or {cancel},
  // written out as literals so that no setter of page code sees it. A document the shell does not
  // listen to (one of ours inside a foreign page) is refused as any foreign caller is.
  function send(head, argsText, refusal) {
    return new Promise(function (resolve, reject) {
      var id = ++nextId;
      var text = head.cancel !== undefined
        ? stringify({ id: id, cancel: head.cancel })
        : stringify({ id: id, cmd: head.cmd, call: head.call });
      var event = new CustomEventOf(CALL_EVENT, { detail: text + '\n' + argsText, cancelable: true });
      waiting[id] = { resolve: resolve, reject: reject };
      if (dispatch(event)) {
        delete waiting[id];
        reject(refusal);
      }
    });
  }

  // With options.signal, an abort tells the shell the call is no longer wanted: it stops the
  // command and answers it as cancelled.
  function invoke(cmd, args, options) {
    var signal = options && options.signal;
    var cancellable = signal && typeof signal.addEventListener === 'function';
    var name = String(cmd);
    var argsText;
    try {
      if (name.length > MAX_NAME_UNITS) return Promise.reject('Command name too long');
      var value = args == null ? {} : args;
      if (argsTooLarge(value)) return Promise.reject('invalid args for command `' + name + '`: too large');
      argsText = stringify(value);
      if (typeof argsText !== 'string') throw new TypeError('the arguments cannot be sent');
    } catch (err) {
      return Promise.reject(plainReason(err));
    }
    var refusal = 'Command ' + name + ' not allowed by ACL';
    var call = cancellable ? callPrefix + ':' + ++nextCall : undefined;
    var reply = send({ cmd: name, call: call }, argsText, refusal);
    function onAbort() {
      // A cancel the shell cannot take has nothing left to stop: the call's own answer (or its
      // deadline) still settles it.
      send({ cancel: call }, '', refusal).catch(function () {});
    }
    if (cancellable) {
      if (signal.aborted) onAbort();
      else signal.addEventListener('abort', onAbort, { once: true });
    }
    function settled() {
      if (cancellable) signal.removeEventListener('abort', onAbort);
    }
    return reply.then(
      function (value) {
        settled();
        return value;
      },
      function (reason) {
        settled();
        throw plainReason(reason);
      }
    );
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
