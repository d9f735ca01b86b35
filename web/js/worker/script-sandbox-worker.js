// Runs one user script (or one batch) per worker. The asset server sends this file with a policy that
// forbids every request and every script from elsewhere, so the engine itself confines the code; the
// removals below are a second line for what a policy does not cover (storage, channels, workers).
(function () {
  'use strict';

  // Everything the worker itself uses once user code may have run is taken here, before any user
  // code exists: a script can replace globals and prototype members (Array, Object.keys,
  // Array.prototype.push, Function.prototype.call, a setter on Object.prototype) but not these.
  var scope = self;
  var post = scope.postMessage.bind(scope);
  var FunctionCtor = Function;
  var StringCtor = String;
  var stringify = JSON.stringify;
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var hasOwn = uncurry(Object.prototype.hasOwnProperty);
  var join = uncurry(Array.prototype.join);
  var defineProperty = Object.defineProperty;
  var getProto = Object.getPrototypeOf;
  var setProto = Object.setPrototypeOf;
  var createObject = Object.create;
  var keysOf = Object.keys;
  var isArray = Array.isArray;
  var ArrayProto = Array.prototype;
  var ObjectProto = Object.prototype;
  var MAX_RESULT_CHARS = 32 * 1024 * 1024;

  // Writes an own data property, never through a setter anywhere on the chain (a descriptor
  // without prototype, so no inherited "get" or "set" turns it into an accessor).
  function put(target, key, value) {
    defineProperty(target, key, { __proto__: null, value: value, writable: true, enumerable: true, configurable: true });
  }
  function append(list, value) { put(list, list.length, value); }

  var REMOVED = [
    'fetch', 'XMLHttpRequest', 'WebSocket', 'WebSocketStream', 'WebTransport', 'EventSource', 'importScripts',
    'indexedDB', 'caches', 'Worker', 'SharedWorker', 'BroadcastChannel', 'postMessage', 'close',
    'RTCPeerConnection', 'RTCDataChannel', 'navigator', 'Notification', 'FileSystemHandle',
  ];

  function strip(target) {
    for (var i = 0; i < REMOVED.length; i++) {
      var name = REMOVED[i];
      try {
        if (hasOwn(target, name)) {
          if (!delete target[name]) defineProperty(target, name, { value: undefined });
        }
      } catch (e) {
        try { target[name] = undefined; } catch (ignored) { /* read-only: the policy still holds */ }
      }
    }
  }

  function lockDown() {
    // Prototype members first: `Object.getPrototypeOf(self).fetch` must be gone too.
    for (var p = getProto(scope); p && p !== ObjectProto; p = getProto(p)) strip(p);
    strip(scope);
    scope.onmessage = null;
  }

  function textOf(value) {
    if (typeof value === 'string') return value;
    var json;
    try { json = stringify(value); } catch (e) { json = undefined; }
    return json === undefined ? StringCtor(value) : json;
  }

  function makeApi(payload, logs) {
    var data = payload && typeof payload === 'object' ? payload : {};
    return {
      candles: isArray(data.candles) ? data.candles : [],
      timeframe: data.timeframe !== undefined ? data.timeframe : null,
      exchange: data.exchange !== undefined ? data.exchange : null,
      log: function () {
        var parts = [];
        for (var i = 0; i < arguments.length; i++) append(parts, textOf(arguments[i]));
        append(logs, join(parts, ' '));
      },
    };
  }

  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    try { return StringCtor(e); } catch (ignored) { return 'Script error'; }
  }

  // Records rebuilt from the page's packed columns, one generated constructor per key layout so every
  // record of a layout shares one shape. Key names enter the source only as JSON string literals.
  function unpackCandles(packed) {
    var keys = packed.keys, columns = packed.columns, layoutOf = packed.layoutOf;
    var makers = packed.layouts.map(function (cols) {
      var body = '';
      for (var k = 0; k < cols.length; k++) body += 'this[' + stringify(StringCtor(keys[cols[k]])) + '] = c[' + cols[k] + '][i];\n';
      var Ctor = new FunctionCtor('c', 'i', body);
      Ctor.prototype = ObjectProto;
      return Ctor;
    });
    var n = layoutOf.length;
    var out = new Array(n);
    for (var i = 0; i < n; i++) out[i] = new makers[layoutOf[i]](columns, i);
    return out;
  }

  function requestPayload(request) {
    var payload = request.payload && typeof request.payload === 'object' ? request.payload : {};
    if (!request.packedCandles) return payload;
    var withCandles = {};
    for (var key in payload) withCandles[key] = payload[key];
    withCandles.candles = unpackCandles(request.packedCandles);
    return withCandles;
  }

  function runOne(code, payload) {
    var logs = [];
    try {
      var fn = new FunctionCtor('api', '"use strict";\n' + (typeof code === 'string' ? code : ''));
      return { ok: true, value: fn(makeApi(payload, logs)), logs: logs };
    } catch (e) {
      return { ok: false, error: errorText(e), logs: logs };
    }
  }

  // What crosses to the page is a copy made here, measured as it is made: only plain data (lists,
  // plain records, numbers, texts, booleans, null) is copied, so buffers, maps, sets, BigInts,
  // getters and proxies cannot show one size to the measure and another to the clone. Sizes count
  // about as JSON text would; the copy stops as soon as the budget is spent.
  var TOO_LARGE = 'Script result is too large.';
  var NOT_PLAIN = 'Script result must be plain data: lists, records, numbers, texts, booleans or null.';

  function Refusal(error) { this.error = error; }

  function plainCopy(value, budget) {
    // The records and lists being copied, outermost first: one met again is a cycle.
    var path = [];
    var depth = 0;
    function onPath(v) {
      for (var k = 0; k < depth; k++) if (path[k] === v) return true;
      return false;
    }
    function spend(n) {
      budget.left -= n;
      if (!(budget.left >= 0)) throw new Refusal(TOO_LARGE);
    }
    function copy(v) {
      switch (typeof v) {
        case 'string': spend(v.length + 2); return v;
        case 'number': spend(8); return v;
        case 'boolean': spend(5); return v;
        case 'undefined': spend(4); return v;
        case 'object': break;
        default: throw new Refusal(NOT_PLAIN);
      }
      if (v === null) { spend(4); return v; }
      if (onPath(v)) throw new Refusal(NOT_PLAIN);
      var proto = getProto(v);
      var out, i, n;
      put(path, depth++, v);
      if (isArray(v) && proto === ArrayProto) {
        n = v.length;
        // A proxy can claim any length: only a whole count keeps the budget a number.
        if (typeof n !== 'number' || !(n >= 0) || n % 1 !== 0) throw new Refusal(NOT_PLAIN);
        spend(2 + n);
        // Without a prototype no setter can sit on the chain, so plain writes are safe, and a
        // million of them cost a tenth of as many defineProperty calls; the clone that reaches
        // the page is an ordinary list again.
        out = setProto([], null);
        for (i = 0; i < n; i++) out[i] = copy(v[i]);
      } else if (proto === ObjectProto || proto === null) {
        var keys = keysOf(v);
        n = keys.length;
        spend(2 + n);
        out = createObject(null);
        for (i = 0; i < n; i++) {
          var key = keys[i];
          spend(key.length + 3);
          out[key] = copy(v[key]);
        }
      } else {
        throw new Refusal(NOT_PLAIN);
      }
      depth--;
      return out;
    }
    return copy(value);
  }

  // The run's result and log lines as they will be posted, or the reason they cannot be.
  function bounded(run) {
    var budget = { left: MAX_RESULT_CHARS };
    try {
      var logs = plainCopy(run.logs, budget);
      if (!run.ok) return { ok: false, error: plainCopy(run.error, budget), logs: logs };
      return { ok: true, value: plainCopy(run.value, budget), logs: logs };
    } catch (e) {
      // A stack overflow on deep nesting, a throwing getter or proxy: not measurable, not sent.
      return { ok: false, error: e instanceof Refusal ? e.error : NOT_PLAIN, logs: [] };
    }
  }

  function send(message) {
    try {
      post(message);
    } catch (e) {
      post({ ok: false, error: 'Script result cannot be returned: ' + errorText(e), logs: message.logs || [] });
    }
  }

  scope.onmessage = function (event) {
    var request = event.data || {};
    lockDown();
    var payload;
    try {
      payload = requestPayload(request);
    } catch (e) {
      send({ ok: false, error: 'Candles could not be read: ' + errorText(e), logs: [] });
      return;
    }
    var items = request.items;
    if (isArray(items)) {
      var results = [];
      for (var i = 0, count = items.length; i < count; i++) {
        var item = items[i];
        var code = item && hasOwn(item, 'code') ? item.code : undefined;
        var id = item && hasOwn(item, 'id') ? item.id : undefined;
        var r = bounded(runOne(code, payload));
        append(results, r.ok ? { id: id, ok: true, series: r.value, logs: r.logs }
          : { id: id, ok: false, error: r.error, logs: r.logs });
      }
      send({ ok: true, results: results });
      return;
    }
    var one = bounded(runOne(request.code, payload));
    send(one.ok ? { ok: true, result: one.value, logs: one.logs } : { ok: false, error: one.error, logs: one.logs });
  };
})();
