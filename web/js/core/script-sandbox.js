// Runners for user scripts: every run gets a fresh worker from the confined sandbox asset, one answer
// settles it (message, error or time-out, whichever comes first) and the worker is ended. A runner never
// rejects: every failure is a result value.
(function (root) {
  'use strict';

  var WORKER_PATH = '/js/worker/script-sandbox-worker.js';
  var SINGLE = { timeoutMs: 5000, timeoutError: 'Timeout: script took too long.', workerError: 'Worker error' };
  var BATCH = { timeoutMs: 10000, timeoutError: 'Timeout: indicator batch took too long.', workerError: 'Indicator worker error' };

  function workerUrl() {
    var loc = root.location;
    try {
      return new URL(WORKER_PATH, loc && loc.href ? loc.href : undefined).href;
    } catch (e) {
      return WORKER_PATH;
    }
  }

  function timeoutOf(options, fallback) {
    var t = options && Number(options.timeoutMs);
    return isFinite(t) && t > 0 ? t : fallback;
  }

  // Candles cross to the worker as one Float64Array per key, moved rather than copied, with the key
  // order of every distinct candle layout; the worker rebuilds the records. Cloning 30,000 records
  // of ~45 fields costs several times more. Lists with a value that is not a number (or an entry that
  // is not a record) are cloned as they are.
  function packCandles(candles) {
    if (!Array.isArray(candles) || !candles.length) return null;
    var read = root.KSV_candleColumns.read(candles, null, true);
    if (!read) return null;
    return {
      keys: read.names,
      layouts: read.layouts.map(function (l) { return l.cols; }),
      layoutOf: read.layoutOf,
      columns: read.columns,
    };
  }

  // The request as posted: with packed candles the payload goes without its list.
  function outgoing(request) {
    var payload = request.payload;
    var packed = payload && packCandles(payload.candles);
    if (!packed) return { message: request, transfer: [] };
    var rest = {};
    for (var key in payload) if (key !== 'candles') rest[key] = payload[key];
    var message = {};
    for (var r in request) message[r] = r === 'payload' ? rest : request[r];
    message.packedCandles = packed;
    var transfer = packed.columns.map(function (col) { return col.buffer; });
    transfer.push(packed.layoutOf.buffer);
    return { message: message, transfer: transfer };
  }

  function run(request, kind, options, emptyResult) {
    return new Promise(function (resolve) {
      var worker = null;
      var timer = null;
      var settled = false;
      function settle(value) {
        if (settled) return;
        settled = true;
        if (timer !== null) clearTimeout(timer);
        if (worker) {
          try { worker.terminate(); } catch (e) { /* already gone */ }
        }
        resolve(value);
      }
      try {
        worker = new root.Worker(workerUrl());
      } catch (e) {
        settle({ ok: false, error: (e && e.message) || kind.workerError });
        return;
      }
      worker.onmessage = function (event) {
        var data = event && event.data;
        settle(data === undefined || data === null || data === '' ? emptyResult : data);
      };
      worker.onerror = function (event) {
        if (event && typeof event.preventDefault === 'function') event.preventDefault();
        settle({ ok: false, error: (event && event.message) || kind.workerError });
      };
      timer = setTimeout(function () {
        settle({ ok: false, error: kind.timeoutError });
      }, timeoutOf(options, kind.timeoutMs));
      try {
        var out = outgoing(request);
        worker.postMessage(out.message, out.transfer);
      } catch (e) {
        settle({ ok: false, error: (e && e.message) || kind.workerError });
      }
    });
  }

  function runSandboxedScriptInWorker(code, payload, options) {
    return run({ code: String(code == null ? '' : code), payload: payload || {} }, SINGLE, options,
      { ok: true, result: null });
  }

  function runBacktestScriptInWorker(code, payload, options) {
    return runSandboxedScriptInWorker(code, payload, options).then(function (r) {
      if (!r || r.ok !== true) return r;
      var logs = r.logs || [];
      if (!Array.isArray(r.result)) {
        return { ok: false, error: 'Script must return an array of signals (one per candle).', logs: logs };
      }
      var candles = payload && Array.isArray(payload.candles) ? payload.candles : [];
      var signals = new Array(candles.length);
      for (var i = 0; i < candles.length; i++) {
        var s = r.result[i];
        signals[i] = s === 'buy' || s === 'sell' ? s : null;
      }
      return { ok: true, signals: signals, logs: logs };
    });
  }

  function runIndicatorScriptInWorker(code, payload, options) {
    return runSandboxedScriptInWorker(code, payload, options).then(function (r) {
      if (!r || r.ok !== true) return r;
      var logs = r.logs || [];
      if (!Array.isArray(r.result)) {
        return { ok: false, error: 'Script must return an array of series, e.g. [{ name, type, data }].', logs: logs };
      }
      return { ok: true, series: r.result, logs: logs };
    });
  }

  function runIndicatorScriptsBatchInWorker(items, payload, options) {
    var list = Array.isArray(items) ? items.map(function (item) {
      return { id: item && item.id, code: item && typeof item.code === 'string' ? item.code : '' };
    }) : [];
    return run({ items: list, payload: payload || {} }, BATCH, options,
      { ok: false, error: 'Indicator worker returned no result.' });
  }

  // The shared UI helpers are published here and nowhere else. The runners are this module's own;
  // the account controls' rule belongs to the account interface, which loads later, so it is
  // looked up when called.
  function applyAuthUiFromState(o) {
    return root.KSV_engineContext.forPage('[ui-helpers]').moduleCall('KSV_authPremium', 'applyAuthUiFromState', o);
  }

  root.KSV_uiHelpers = {
    runSandboxedScriptInWorker: runSandboxedScriptInWorker,
    runBacktestScriptInWorker: runBacktestScriptInWorker,
    runIndicatorScriptInWorker: runIndicatorScriptInWorker,
    runIndicatorScriptsBatchInWorker: runIndicatorScriptsBatchInWorker,
    applyAuthUiFromState: applyAuthUiFromState,
  };
})(window);
