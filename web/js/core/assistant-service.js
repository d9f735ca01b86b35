// Transport to the maker's assistant service: usage, questions and the private journal, with the
// service's error codes turned into the sentences the drawer shows. The service sits on the page's
// own origin on the web; inside the desktop app that origin is the asset table, so the routes go to
// the public site with its cookies.
(function (global) {
  'use strict';

  var PLACEHOLDER_FRONTEND_BASE = 'https://www.kestrova.invalid';
  var ASSISTANT_ROUTE = '/api/assistant';
  var JOURNAL_ROUTE = '/api/assistant-journal';
  var USAGE_LIMIT_MS = 10000;
  var JOURNAL_LIMIT_MS = 20000;

  var GENERAL_ERROR_TEXT = 'The assistant could not complete this request. Please try again.';
  var UNREADABLE_TEXT = 'The AI service returned an unreadable response. Please retry; if it continues, check the service status.';
  var JOURNAL_UNAVAILABLE_TEXT = 'Saved history is unavailable. Please try again.';
  var CONNECTION_TEXT = 'Unable to connect to AI service. Check your connection and try again.';
  var TIMEOUT_TEXT = 'The AI service did not answer in time. Please retry.';
  var STOPPED_TEXT = 'Response stopped';
  var IMAGE_UNAVAILABLE_TEXT = 'The saved chart image is unavailable.';
  var IMAGE_UNREADABLE_TEXT = 'The saved chart image could not be read.';
  var PROVIDER_UNAVAILABLE_STATUS = 'KSV-hosted AI is unavailable here. Connect your OpenRouter key in provider settings to use your own account.';
  var COULD_NOT_CHECK_TEXT = 'Could not check AI availability. You can still try sending a message.';

  var ERROR_TEXTS = Object.freeze({
    'assistant-provider-auth': 'KSV AI is temporarily unavailable. Connect OpenRouter or try again later.',
    'assistant-provider-budget': 'KSV AI capacity is unavailable. You can use your own OpenRouter account.',
    'assistant-provider-busy': 'The AI provider is busy. Wait a moment and retry.',
    'assistant-timeout': 'The AI response timed out. Please retry.',
    'assistant-unavailable': 'KSV AI is temporarily unavailable. Retry or connect OpenRouter.',
    'auth-service-unavailable': 'Account verification is temporarily unavailable. Retry shortly; you do not need to sign out.',
    'assistant-quota-unavailable': 'Usage verification is temporarily unavailable. Please retry shortly.',
    'request-in-progress': 'This request is still being processed. Wait a moment, then retry to retrieve its response.',
    'request-already-failed': 'The earlier request failed. Send again to start a new request.',
    'history-too-large': 'This conversation is too long for one request. Start a new conversation.',
    'invalid-chart-image': 'Recapture the chart before sending.',
    'empty-assistant-response': 'The model returned no answer. Please retry.',
    'request-too-large': 'The attachment is too large. Recapture a smaller chart area.',
    'origin-not-allowed': 'Reload this page from the official Graphtide address.',
    'sign-in-required': 'Sign in to use the assistant.',
    'session-invalid': 'Your sign-in session may have expired. Sign out, sign back in, then retry.',
    'assistant-not-configured': 'KSV-hosted AI is not configured on this environment. Connect OpenRouter or try again later.',
    'assistant-model-not-configured': 'A model for this mode must be configured.',
    'assistant-quota-not-configured': 'Usage limits must be configured before AI is enabled.',
    'monthly-credits-exhausted': 'Your monthly KSV AI credits are exhausted. Check the reset date.',
    'too-many-requests': 'Too many requests. Wait a minute and try again.',
    'assistant-already-busy': 'Another request is running for your account.',
    'insufficient-closed-candles': 'Load at least 32 closed candles.',
    'unsupported-timeframe': 'Select a supported timeframe.',
  });
  var PROVIDER_CODES = { 'assistant-not-configured': true, 'assistant-provider-auth': true, 'assistant-provider-budget': true };
  var ACCOUNT_CODES = { 'session-invalid': true, 'sign-in-required': true };

  function errorText(code) {
    return typeof code === 'string' && Object.prototype.hasOwnProperty.call(ERROR_TEXTS, code)
      ? ERROR_TEXTS[code] : GENERAL_ERROR_TEXT;
  }

  class AssistantError extends Error {
    constructor(message, options) {
      super(message);
      var o = options || {};
      this.name = 'AssistantError';
      this.code = typeof o.code === 'string' && o.code ? o.code : null;
      this.kind = o.kind || 'service';
      if (o.status !== undefined) this.status = o.status;
    }
  }

  function serviceError(code, status) {
    return new AssistantError(errorText(code), { code: code, kind: 'service', status: status });
  }
  function unreadable(status) {
    return new AssistantError(UNREADABLE_TEXT, { kind: 'unreadable', status: status });
  }
  function aborted() {
    return new AssistantError(STOPPED_TEXT, { kind: 'abort' });
  }

  function onWebOrigin() {
    var p = global.location && global.location.protocol;
    return p === 'http:' || p === 'https:';
  }

  function frontendBase() {
    var v = global.FRONTEND_BASE;
    if (typeof v !== 'string' || !/^https?:\/\/[^/]/i.test(v)) {
      var k = global.KSV_constants;
      v = k && typeof k.FRONTEND_BASE === 'string' ? k.FRONTEND_BASE : '';
    }
    if (!/^https?:\/\/[^/]/i.test(v)) v = PLACEHOLDER_FRONTEND_BASE;
    return v.replace(/\/+$/, '');
  }

  function serviceUrl(pathAndQuery) {
    var p = String(pathAndQuery == null ? '' : pathAndQuery);
    if (p.charAt(0) !== '/') p = '/' + p;
    return onWebOrigin() ? p : frontendBase() + p;
  }

  function requestCredentials() {
    return onWebOrigin() ? 'same-origin' : 'include';
  }

  function isAbortError(err) {
    return !!err && (err.name === 'AbortError' || (err instanceof AssistantError && err.kind === 'abort'));
  }

  function jsonContentType(type) {
    var media = String(type).split(';')[0].trim().toLowerCase();
    return media === 'application/json' || /^application\/[^\s/]+\+json$/.test(media);
  }

  function readReply(response) {
    var type = response && response.headers && typeof response.headers.get === 'function'
      ? response.headers.get('content-type') : null;
    var status = response && response.status;
    if (type != null && String(type).trim() !== '' && !jsonContentType(type)) {
      // Leave the body unread; an aborted body would otherwise reject unobserved.
      if (response.body && typeof response.body.cancel === 'function') {
        try {
          // Nothing waits on the cancel: its failure only means the stream was already closed.
          response.body.cancel().catch(function () { /* already closed */ });
        } catch (_) { /* already locked */ }
      }
      return Promise.reject(unreadable(status));
    }
    return Promise.resolve().then(function () { return response.text(); }).then(function (text) {
      var value;
      try { value = JSON.parse(text); } catch (_) { throw unreadable(status); }
      if (!value || typeof value !== 'object' || Array.isArray(value)) throw unreadable(status);
      return value;
    }, function (err) {
      throw isAbortError(err) ? aborted() : unreadable(status);
    });
  }

  // One signal for the fetch: the caller's stop and, when given, the route's own time limit.
  function linkedSignal(outer, limitMs) {
    var controller = new AbortController();
    var state = { timedOut: false, timer: null };
    var onOuter = function () { controller.abort(); };
    if (outer) {
      if (outer.aborted) controller.abort();
      else outer.addEventListener('abort', onOuter, { once: true });
    }
    if (limitMs > 0) {
      state.timer = setTimeout(function () { state.timedOut = true; controller.abort(); }, limitMs);
    }
    state.signal = controller.signal;
    state.done = function () {
      if (state.timer) clearTimeout(state.timer);
      if (outer) outer.removeEventListener('abort', onOuter);
    };
    return state;
  }

  function transportError(err, link, outer) {
    if (err instanceof AssistantError && err.kind !== 'abort') return err;
    if (link.timedOut) return new AssistantError(TIMEOUT_TEXT, { kind: 'timeout' });
    if ((outer && outer.aborted) || isAbortError(err)) return aborted();
    return new AssistantError(CONNECTION_TEXT, { kind: 'network' });
  }

  // Sends one request to a service route and reads its JSON object. A reply with a failed status
  // raises `failure(code, status)` (with `statusFirst`, even when its body is unreadable); the time
  // limit covers the whole exchange, body included.
  function callService(pathAndQuery, options) {
    var o = options || {};
    var outer = o.signal || null;
    if (outer && outer.aborted) return Promise.reject(aborted());
    var link = linkedSignal(outer, o.timeoutMs || 0);
    var init = {
      method: o.method || 'GET',
      credentials: requestCredentials(),
      cache: 'no-store',
      headers: { Accept: 'application/json' },
      signal: link.signal,
    };
    if (o.body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(o.body);
    }
    var failure = o.failure || serviceError;
    var run;
    try {
      run = global.fetch(serviceUrl(pathAndQuery), init);
    } catch (err) {
      run = Promise.reject(err);
    }
    return Promise.resolve(run).then(function (response) {
      return readReply(response).then(function (reply) {
        if (!response.ok) throw failure(typeof reply.error === 'string' ? reply.error : null, response.status);
        return reply;
      }, function (err) {
        if (!response.ok && o.statusFirst && !isAbortError(err)) throw failure(null, response.status);
        throw err;
      });
    }).then(function (reply) {
      link.done();
      return reply;
    }, function (err) {
      link.done();
      throw transportError(err, link, outer);
    });
  }

  function journalFailure(code, status) {
    return new AssistantError(JOURNAL_UNAVAILABLE_TEXT, { code: code, kind: 'journal', status: status });
  }

  function getUsage(options) {
    return callService(ASSISTANT_ROUTE, { signal: options && options.signal, timeoutMs: USAGE_LIMIT_MS });
  }

  function ask(request, options) {
    return callService(ASSISTANT_ROUTE, { method: 'POST', body: request, signal: options && options.signal })
      .then(function (reply) {
        // A reply can carry a failure even with a successful status.
        if (typeof reply.error === 'string' && reply.error) throw serviceError(reply.error);
        return reply;
      });
  }

  function journalCall(query, method, signal, check) {
    return callService(JOURNAL_ROUTE + query, {
      method: method, signal: signal, timeoutMs: JOURNAL_LIMIT_MS, failure: journalFailure, statusFirst: true,
    }).then(function (reply) {
      if (check && !check(reply)) throw unreadable(200);
      return reply;
    });
  }
  var hasRecords = function (reply) { return Array.isArray(reply.records); };
  var hasRecord = function (reply) { return !!reply.record && typeof reply.record === 'object' && !Array.isArray(reply.record); };
  var idQuery = function (id) { return '?id=' + encodeURIComponent(String(id)); };

  function journalList(options) {
    return journalCall('', 'GET', options && options.signal, hasRecords);
  }
  function journalConversation(conversationId, options) {
    return journalCall('?conversationId=' + encodeURIComponent(String(conversationId)), 'GET', options && options.signal, hasRecords);
  }
  function journalRecord(id, options) {
    return journalCall(idQuery(id), 'GET', options && options.signal, hasRecord);
  }
  function journalDelete(id, options) {
    return journalCall(idQuery(id), 'DELETE', options && options.signal, null);
  }

  function journalImageUrl(id) {
    return serviceUrl(JOURNAL_ROUTE + idQuery(id) + '&image=1');
  }

  var PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

  function pngDataUrl(buffer) {
    var bytes = new Uint8Array(buffer);
    for (var i = 0; i < PNG_SIGNATURE.length; i++) {
      if (bytes[i] !== PNG_SIGNATURE[i]) throw new Error('not a PNG image');
    }
    var binary = '';
    var CHUNK = 0x8000;
    for (var at = 0; at < bytes.length; at += CHUNK) {
      binary += String.fromCharCode.apply(null, bytes.subarray(at, at + CHUNK));
    }
    return 'data:image/png;base64,' + global.btoa(binary);
  }

  // The saved capture as a data address, so a retry resends exactly the stored image.
  function journalImageDataUrl(id, options) {
    var signal = options && options.signal;
    if (signal && signal.aborted) return Promise.reject(aborted());
    var run;
    try {
      run = global.fetch(journalImageUrl(id), {
        method: 'GET', credentials: requestCredentials(), cache: 'no-store', signal: signal || undefined,
      });
    } catch (err) {
      run = Promise.reject(err);
    }
    return Promise.resolve(run).then(function (response) {
      if (!response.ok) throw new AssistantError(IMAGE_UNAVAILABLE_TEXT, { kind: 'journal', status: response.status });
      return Promise.resolve().then(function () { return response.arrayBuffer(); }).then(pngDataUrl, function (err) {
        throw isAbortError(err) ? aborted() : new AssistantError(IMAGE_UNREADABLE_TEXT, { kind: 'journal' });
      }).then(null, function (err) {
        if (err instanceof AssistantError) throw err;
        throw new AssistantError(IMAGE_UNREADABLE_TEXT, { kind: 'journal' });
      });
    }, function (err) {
      if ((signal && signal.aborted) || isAbortError(err)) throw aborted();
      throw new AssistantError(IMAGE_UNAVAILABLE_TEXT, { kind: 'network' });
    });
  }

  function readableDate(value) {
    if (typeof value !== 'string' && typeof value !== 'number') return null;
    if (typeof value === 'string' && !value.trim()) return null;
    var d = new Date(value);
    return isFinite(d.getTime()) ? d : null;
  }

  function usageView(usage) {
    var u = usage && typeof usage === 'object' ? usage : {};
    var used = u.used;
    var limit = u.limit;
    var resets = readableDate(u.resetsAt);
    if (typeof used === 'number' && isFinite(used) && used >= 0 && typeof limit === 'number' && isFinite(limit) && limit > 0 && resets) {
      return {
        value: used + ' / ' + limit + ' credits',
        period: 'This month · resets ' + resets.toLocaleDateString('en-US'),
        bar: { max: limit, value: used },
      };
    }
    return { value: 'Usage temporarily unavailable', period: 'This month', bar: null };
  }

  function usageFailureView(error) {
    var e = error || {};
    var code = typeof e.code === 'string' ? e.code : null;
    if (code && PROVIDER_CODES[code]) {
      return { period: 'Provider', value: 'KSV AI unavailable', cost: 'Connect OpenRouter to continue', status: PROVIDER_UNAVAILABLE_STATUS };
    }
    if (code && ACCOUNT_CODES[code]) {
      return { period: 'Account', value: 'Sign-in required', cost: 'KSV credits per request', status: errorText(code) };
    }
    if (e.kind === 'network' || e.kind === 'timeout') {
      return { period: 'This month', value: 'Connection issue', cost: 'KSV credits per request', status: CONNECTION_TEXT };
    }
    var text = typeof e.message === 'string' && e.message.trim() ? e.message : COULD_NOT_CHECK_TEXT;
    return { period: 'This month', value: 'Could not check', cost: 'KSV credits per request', status: text };
  }

  // Cuts to `max` UTF-16 units without leaving half of a surrogate pair at the end.
  function cut(text, max) {
    if (text.length <= max) return text;
    var out = text.slice(0, Math.max(0, max));
    var last = out.charCodeAt(out.length - 1);
    return last >= 0xd800 && last <= 0xdbff ? out.slice(0, -1) : out;
  }

  // The last `limit` messages under a per-message and a total character budget; 'newest' spends
  // the budget from the newest message back, 'oldest' from the oldest of them forward.
  function buildHistory(messages, options) {
    var o = options || {};
    var limit = o.limit === undefined ? 8 : o.limit;
    var perMessage = o.perMessage === undefined ? 3000 : o.perMessage;
    var left = o.total === undefined ? 14000 : o.total;
    var fromOldest = o.budgetFrom === 'oldest';
    var list = Array.isArray(messages) ? messages.filter(function (m) { return m && typeof m === 'object'; }) : [];
    var recent = limit > 0 ? list.slice(-limit) : [];
    var order = fromOldest ? recent : recent.slice().reverse();
    var out = [];
    for (var i = 0; i < order.length; i++) {
      var m = order[i];
      var text = typeof m.content === 'string' ? m.content : m.content == null ? '' : String(m.content);
      var content = cut(text, Math.min(perMessage, Math.max(0, left)));
      left -= content.length;
      if (content) out.push({ role: m.role, content: content });
    }
    return fromOldest ? out : out.reverse();
  }

  global.KSV_assistantService = {
    ERROR_TEXTS: ERROR_TEXTS,
    GENERAL_ERROR_TEXT: GENERAL_ERROR_TEXT,
    UNREADABLE_TEXT: UNREADABLE_TEXT,
    JOURNAL_UNAVAILABLE_TEXT: JOURNAL_UNAVAILABLE_TEXT,
    errorText: errorText,
    AssistantError: AssistantError,
    serviceUrl: serviceUrl,
    requestCredentials: requestCredentials,
    readReply: readReply,
    callService: callService,
    getUsage: getUsage,
    ask: ask,
    journalList: journalList,
    journalConversation: journalConversation,
    journalRecord: journalRecord,
    journalDelete: journalDelete,
    journalImageUrl: journalImageUrl,
    journalImageDataUrl: journalImageDataUrl,
    usageView: usageView,
    usageFailureView: usageFailureView,
    buildHistory: buildHistory,
  };
})(typeof window !== 'undefined' ? window : globalThis);
