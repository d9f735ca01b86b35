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

  function toResponse(result, signal) {
    var init = { status: result.status, headers: { 'content-type': result.content_type } };
    if (typeof result.body_id !== 'string') {
      return new Response(NULL_BODY_STATUS[result.status] ? null : result.body, init);
    }
    if (NULL_BODY_STATUS[result.status]) {
      release(result);
      return new Response(null, init);
    }
    return new Response(pieceStream(result, signal), init);
  }

  // A long body arrives as its first piece: the shell holds the rest, which the response's reader
  // takes a piece at a time as it reads (each one a short turn of the window's main loop). A
  // reader that cancels, or an abort of the page's request, lets the rest go at once.
  function pieceStream(result, signal) {
    var id = result.body_id;
    var length = result.body_length;
    var encoder = new TextEncoder();
    var first = encoder.encode(result.body);
    var offset = first.length;
    var ended = false;
    var stream;

    function end() {
      ended = true;
      settle(result);
      if (signal) signal.removeEventListener('abort', onAbort);
    }
    function onAbort() {
      if (ended) return;
      end();
      release(result);
      stream.error(abortError());
    }

    // The stream keeps its source while it can still be read: once the source is unreachable, so
    // is the rest of the body.
    var source = {
      start: function (controller) {
        stream = controller;
        controller.enqueue(first);
        if (signal && signal.aborted) onAbort();
        else if (signal) signal.addEventListener('abort', onAbort, { once: true });
      },
      pull: function (controller) {
        return window.KSV_shellScriptApi.invoke('market_body', { id: id, offset: offset }).then(
          function (piece) {
            if (ended) return;
            var bytes = encoder.encode(piece.text);
            offset += bytes.length;
            if (bytes.length === 0 || offset > length) {
              end();
              release(result);
              controller.error('Invalid market response');
              return;
            }
            controller.enqueue(bytes);
            if (offset === length) {
              end();
              controller.close();
            }
          },
          function (reason) {
            if (ended) return;
            end();
            controller.error(reason);
          }
        );
      },
      cancel: function () {
        if (ended) return undefined;
        end();
        return release(result);
      }
    };
    holdUntilUnreachable(source, result);
    return new ReadableStream(source);
  }

  // What the shell holds for a body the page will not read is let go.
  function release(result) {
    if (!result || typeof result.body_id !== 'string') return Promise.resolve();
    settle(result);
    return releaseId(result.body_id);
  }
  function releaseId(id) {
    heldIds.delete(id);
    return window.KSV_shellScriptApi.invoke('market_body_release', { id: id }).catch(function () {
      // The document is going away with its shell API: the shell drops the body on its own.
    });
  }

  // Long bodies not yet read to their end or let go. The shell drops a document's bodies when
  // the view shows another document; these go as well when this document leaves a page that
  // stays (a chart cell's frame removed), or when nothing can read one any more (its response
  // dropped unread), instead of holding the shell's reply budget until they expire.
  var heldIds = new Set();
  var unreachable =
    typeof FinalizationRegistry === 'function' ? new FinalizationRegistry(function (id) { releaseId(id); }) : null;
  function holdUntilUnreachable(source, result) {
    heldIds.add(result.body_id);
    if (unreachable) unreachable.register(source, result.body_id, result);
  }
  function settle(result) {
    heldIds.delete(result.body_id);
    if (unreachable) unreachable.unregister(result);
  }
  if (typeof window.addEventListener === 'function') {
    window.addEventListener('pagehide', function () {
      heldIds.forEach(releaseId);
    });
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
      return answer.then(function (result) {
        return toResponse(result, signal);
      });
    } catch (err) {
      return Promise.reject(err);
    }
  }

  window.fetch = marketFetch;
})();
