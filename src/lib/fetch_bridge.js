// Answers the page's same-origin GET requests under /api/market/ through the shell's
// market_get command; every other request goes to the page's own fetch untouched.
// Runs in same-origin frames too, so multi-chart cells are relayed like the top document.
(function () {
  'use strict';

  var ASSET_ORIGIN = 'ksv://app.localhost';
  var MARKET_PREFIX = '/api/market/';

  if (location.origin !== ASSET_ORIGIN) return;

  var originalFetch = window.fetch.bind(window);

  function abortError() {
    return new DOMException('The operation was aborted.', 'AbortError');
  }

  // With a signal, an abort also reaches the shell, which drops the call and its connection.
  function callMarketGet(request, signal) {
    return window.KSV_shellScriptApi.invoke('market_get', request, signal ? { signal: signal } : undefined);
  }

  // The page's wait ends at the abort itself, whatever the shell answers the cancelled call.
  function untilSettledOrAborted(call, signal) {
    return new Promise(function (resolve, reject) {
      function onAbort() {
        reject(abortError());
      }
      signal.addEventListener('abort', onAbort, { once: true });
      call.then(
        function (value) {
          signal.removeEventListener('abort', onAbort);
          if (signal.aborted) release(value);
          resolve(value);
        },
        function (reason) {
          signal.removeEventListener('abort', onAbort);
          reject(reason);
        }
      );
    });
  }

  // Statuses that forbid a body get none; the relay never answers one outside 200-599.
  var NULL_BODY_STATUS = { 204: true, 205: true, 304: true };

  // A long body is not in the answer itself: the shell serves it once at `body_url`, and the
  // page's response reads it from there as it arrives.
  function toResponse(result) {
    var init = { status: result.status, headers: { 'content-type': result.content_type } };
    if (typeof result.body_url !== 'string') {
      return new Response(NULL_BODY_STATUS[result.status] ? null : result.body, init);
    }
    return originalFetch(result.body_url).then(function (served) {
      return new Response(NULL_BODY_STATUS[result.status] ? null : served.body, init);
    });
  }

  // An answer that came after the abort still frees what the shell keeps for it.
  function release(result) {
    if (result && typeof result.body_url === 'string') {
      originalFetch(result.body_url).then(function (served) {
        if (served.body) served.body.cancel();
      }, function () {
        // Already dropped by the shell (claimed or expired): nothing is held for it.
      });
    }
  }

  function marketFetch(input, options) {
    if (options === undefined) options = {};
    try {
      var request = typeof Request === 'function' && input instanceof Request ? input : null;
      var url = new URL(request ? request.url : String(input), location.href);
      var method = options && options.method != null ? options.method : request ? request.method : 'GET';
      method = String(method).toUpperCase();

      if (url.origin !== location.origin || url.pathname.indexOf(MARKET_PREFIX) !== 0 || method !== 'GET') {
        return originalFetch(input, options);
      }

      var signal = (options && options.signal) || (request && request.signal) || null;
      if (signal && signal.aborted) return Promise.reject(abortError());

      var call = callMarketGet({ path: url.pathname, query: url.search.slice(1) }, signal);
      var answer = signal ? untilSettledOrAborted(call, signal) : call;
      return answer.then(toResponse);
    } catch (err) {
      return Promise.reject(err);
    }
  }

  window.fetch = marketFetch;
})();
