// The model gateway reached with the user's own key. The maker's service prepares the model request
// and later saves the answer; the model call itself goes from the page straight to the gateway.
// The key lives only in the caller's memory: this module never keeps, logs or forwards it anywhere
// but the gateway's own address, which is fixed here and read from nothing the page can change.
(function (global) {
  'use strict';

  var GATEWAY_BASE = 'https://openrouter.ai/api';
  var BYOK_ROUTE = '/api/assistant-byok';
  var APP_TITLE = 'Kestrova Graphtide';
  var DEFAULT_MODEL = 'openrouter/auto';
  var MODEL_PATTERN = /^[a-zA-Z0-9._/-]{3,120}$/;
  var KEY_MAX_LENGTH = 512;
  var KEY_CHECK_LIMIT_MS = 12000;
  var DEFAULT_MAX_TOKENS = 1500;

  var TEXT = {
    keyRejected: 'OpenRouter rejected this key.',
    keyNotValidated: 'Could not validate this key with OpenRouter.',
    keyUnexpected: 'OpenRouter returned an unexpected validation response.',
    unreachable: 'Unable to reach OpenRouter. Check your connection and try again.',
    invalidSettings: 'Enter a valid API key and model ID.',
    invalidModel: 'Enter a valid OpenRouter model ID in provider settings.',
    noImageTarget: 'Chart capture could not be attached to this request.',
    emptyAnswer: 'OpenRouter returned an empty response. Check the selected model.',
    stopped: 'Response stopped',
    unavailable: 'The assistant could not complete this request. Please try again.',
  };

  function service() { return global.KSV_assistantService || null; }

  function fail(message, kind, extra) {
    var S = service();
    var options = { kind: kind || 'service', code: extra && extra.code, status: extra && extra.status };
    if (S && typeof S.AssistantError === 'function') return new S.AssistantError(message, options);
    var e = new Error(message);
    e.code = options.code || null;
    e.kind = options.kind;
    if (options.status !== undefined) e.status = options.status;
    return e;
  }

  function isAbort(err) {
    return !!err && (err.name === 'AbortError' || err.kind === 'abort');
  }

  function trimmed(text) {
    return typeof text === 'string' ? text.trim() : '';
  }
  function validKey(text) {
    var key = trimmed(text);
    return key.length > 0 && key.length <= KEY_MAX_LENGTH && !/\s/.test(key);
  }
  function validModel(text) {
    return MODEL_PATTERN.test(trimmed(text));
  }

  function completionStatusText(status) {
    if (status === 401 || status === 403) return 'OpenRouter rejected the API key or this request.';
    if (status === 402) return 'Your OpenRouter account needs available credits for this request.';
    if (status === 429) return 'OpenRouter rate limit reached. Wait and try again.';
    if (status >= 500) return 'OpenRouter is temporarily unavailable. Try again later.';
    return 'OpenRouter could not process this model or context. Check the model ID and image support.';
  }

  // Some engines give a custom scheme an opaque origin ("null"); the gateway wants the app's address.
  function pageOrigin() {
    var loc = global.location;
    if (!loc) return '';
    if (loc.origin && loc.origin !== 'null') return loc.origin;
    return loc.protocol && loc.host ? loc.protocol + '//' + loc.host : '';
  }

  function gatewayHeaders(key, json) {
    var h = {
      Authorization: 'Bearer ' + key,
      'HTTP-Referer': pageOrigin(),
      'X-OpenRouter-Title': APP_TITLE,
    };
    if (json) h['Content-Type'] = 'application/json';
    return h;
  }

  // No cookies and no referrer: the gateway learns nothing about the page but what the headers say.
  function gatewayFetch(path, init) {
    var request = {
      method: init.method,
      headers: init.headers,
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
      cache: 'no-store',
      signal: init.signal,
    };
    if (init.body !== undefined) request.body = init.body;
    try {
      return Promise.resolve(global.fetch(GATEWAY_BASE + path, request));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  function checkKey(key, options) {
    var signal = options && options.signal;
    if (signal && signal.aborted) return Promise.reject(fail(TEXT.stopped, 'abort'));
    if (!validKey(key)) return Promise.reject(fail(TEXT.invalidSettings, 'service'));
    var controller = new AbortController();
    var timedOut = false;
    var onAbort = function () { controller.abort(); };
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    var timer = setTimeout(function () { timedOut = true; controller.abort(); }, KEY_CHECK_LIMIT_MS);
    var finish = function () {
      clearTimeout(timer);
      if (signal) signal.removeEventListener('abort', onAbort);
    };
    var status = 0;
    return gatewayFetch('/v1/key', {
      method: 'GET', headers: gatewayHeaders(trimmed(key), false), signal: controller.signal,
    }).then(function (response) {
      status = response.status;
      if (status === 401) throw fail(TEXT.keyRejected, 'service', { status: status });
      if (!response.ok) throw fail(TEXT.keyNotValidated, 'service', { status: status });
      return response.text().then(function (text) {
        var reply = null;
        try { reply = JSON.parse(text); } catch (_) { reply = null; }
        var data = reply && typeof reply === 'object' && !Array.isArray(reply) ? reply.data : null;
        if (!data || typeof data !== 'object' || Array.isArray(data)) throw fail(TEXT.keyUnexpected, 'service', { status: status });
        return true;
      });
    }).then(function (ok) {
      finish();
      return ok;
    }, function (err) {
      finish();
      if (err && err.kind === 'service') throw err;
      if (timedOut) throw fail(TEXT.unreachable, 'timeout');
      if ((signal && signal.aborted) || isAbort(err)) throw fail(TEXT.stopped, 'abort');
      throw fail(TEXT.unreachable, 'network');
    });
  }

  function partsText(content) {
    if (typeof content === 'string') return content.trim();
    if (!Array.isArray(content)) return '';
    var out = '';
    for (var i = 0; i < content.length; i++) {
      var part = content[i];
      if (part && part.type === 'text' && typeof part.text === 'string') out += part.text;
    }
    return out.trim();
  }

  function answerText(reply) {
    var choice = reply && Array.isArray(reply.choices) ? reply.choices[0] : null;
    var message = choice && typeof choice === 'object' ? choice.message : null;
    return message && typeof message === 'object' ? partsText(message.content) : '';
  }

  function withImage(messages, image) {
    var copy = messages.slice();
    var last = copy[copy.length - 1];
    if (!last || last.role !== 'user') throw fail(TEXT.noImageTarget, 'service');
    var parts = Array.isArray(last.content)
      ? last.content.slice()
      : [{ type: 'text', text: typeof last.content === 'string' ? last.content : String(last.content == null ? '' : last.content) }];
    parts.push({ type: 'image_url', image_url: { url: image } });
    copy[copy.length - 1] = { role: last.role, content: parts };
    return copy;
  }

  function completionsBody(prepared, model, request) {
    var messages = prepared.messages.map(function (m) {
      return { role: m && m.role, content: m && m.content };
    });
    if (request.mode === 'chart' && typeof request.image === 'string' && request.image) {
      messages = withImage(messages, request.image);
    }
    var maxTokens = prepared.maxOutputTokens;
    return {
      model: model,
      messages: [{ role: 'system', content: typeof prepared.instructions === 'string' ? prepared.instructions : '' }].concat(messages),
      max_tokens: typeof maxTokens === 'number' && isFinite(maxTokens) && maxTokens > 0 ? maxTokens : DEFAULT_MAX_TOKENS,
    };
  }

  function requestCompletion(body, key, signal) {
    return gatewayFetch('/v1/chat/completions', {
      method: 'POST', headers: gatewayHeaders(key, true), body: JSON.stringify(body), signal: signal || undefined,
    }).then(function (response) {
      return response.text().then(function (text) {
        var reply;
        try { reply = JSON.parse(text); } catch (_) { throw fail(completionStatusText(response.status), 'service', { status: response.status }); }
        if (!response.ok) throw fail(completionStatusText(response.status), 'service', { status: response.status });
        return reply;
      });
    }, function (err) {
      if ((signal && signal.aborted) || isAbort(err)) throw fail(TEXT.stopped, 'abort');
      throw fail(TEXT.unreachable, 'network');
    }).then(null, function (err) {
      if (err && (err.kind === 'service' || err.kind === 'abort' || err.kind === 'network')) throw err;
      if ((signal && signal.aborted) || isAbort(err)) throw fail(TEXT.stopped, 'abort');
      throw fail(TEXT.unreachable, 'network');
    });
  }

  function saveAnswer(S, request, answer, signal) {
    var body = Object.assign({}, request, { action: 'save', answer: answer });
    return S.callService(BYOK_ROUTE, { method: 'POST', body: body, signal: signal }).then(function (reply) {
      var journal = reply.journal;
      return journal && typeof journal === 'object' && !Array.isArray(journal)
        ? journal : { saved: false, error: 'journal-unavailable' };
    }, function (err) {
      var code = err && err.kind === 'service' && err.status ? err.code : null;
      return { saved: false, error: code || 'journal-unavailable' };
    });
  }

  function validPrepared(prepared) {
    return prepared && Array.isArray(prepared.messages);
  }

  // Prepare at the maker's service, ask the gateway, then save at the maker's service. The key
  // goes only into the gateway's Authorization header; the service bodies carry the request alone.
  function send(request, options) {
    var o = options || {};
    var S = service();
    var signal = o.signal || null;
    if (!S || typeof S.callService !== 'function') return Promise.reject(fail(TEXT.unavailable, 'service'));
    if (signal && signal.aborted) return Promise.reject(fail(TEXT.stopped, 'abort'));
    if (!validKey(o.key)) return Promise.reject(fail(TEXT.invalidSettings, 'service'));
    var model = trimmed(o.model) || DEFAULT_MODEL;
    var key = trimmed(o.key);
    var req = request && typeof request === 'object' ? request : {};
    var prepared;
    var text;

    return S.callService(BYOK_ROUTE, {
      method: 'POST', body: Object.assign({}, req, { action: 'prepare' }), signal: signal,
    }).then(function (reply) {
      if (!validPrepared(reply)) throw fail(S.UNREADABLE_TEXT || TEXT.unavailable, 'unreadable');
      prepared = reply;
      if (!validModel(model)) throw fail(TEXT.invalidModel, 'service');
      return requestCompletion(completionsBody(prepared, model, req), key, signal);
    }).then(function (reply) {
      text = answerText(reply);
      if (!text) throw fail(TEXT.emptyAnswer, 'service');
      return saveAnswer(S, req, {
        text: text,
        sources: prepared.sources,
        news: prepared.news,
        newsArticles: prepared.newsArticles,
      }, signal);
    }).then(function (journal) {
      return {
        text: text,
        sources: Array.isArray(prepared.sources) ? prepared.sources : [],
        context: prepared.context && typeof prepared.context === 'object' ? prepared.context : null,
        news: prepared.news && typeof prepared.news === 'object' ? prepared.news : null,
        journal: journal,
        model: model,
      };
    });
  }

  global.KSV_assistantGateway = {
    DEFAULT_MODEL: DEFAULT_MODEL,
    MODEL_PATTERN: MODEL_PATTERN,
    KEY_MAX_LENGTH: KEY_MAX_LENGTH,
    validKey: validKey,
    validModel: validModel,
    checkKey: checkKey,
    send: send,
    completionStatusText: completionStatusText,
  };
})(typeof window !== 'undefined' ? window : globalThis);
