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
    return pieceResponse(result, signal, init);
  }

  // Pieces asked for ahead of the one being read: each answer is one short turn of the window's
  // main loop, and waiting for every answer before asking the next made a long body cost a round
  // trip of both processes per piece.
  var PIECES_AHEAD = 4;
  var NON_ASCII = /[^\x00-\x7f]/;

  function utf8Length(text) {
    if (!NON_ASCII.test(text)) return text.length;
    var bytes = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) bytes += 1;
      else if (c < 0x800) bytes += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    }
    return bytes;
  }

  // The text of a long body in order, a piece per read(): the shell holds the rest from the first
  // piece on, cut where characters start and numbered from the first (0), so the pieces ahead are
  // asked by number before the ones before them arrive, whatever width their characters have.
  // The shell lets the body go with its last piece.
  function pieceSource(result, signal) {
    var length = result.body_length;
    var count = result.body_pieces;
    var first = result.body;
    var confirmed = utf8Length(first);
    var nextAsked = 1;
    var nextRead = 1;
    var asked = [];
    var ended = false;
    var failure = null;
    var waiting = null;

    function finish() {
      ended = true;
      asked = [];
      settle(result);
      if (signal) signal.removeEventListener('abort', onAbort);
    }
    function fail(reason, letGo) {
      if (ended) return;
      failure = reason;
      finish();
      if (letGo) release(result);
      if (waiting) {
        var w = waiting;
        waiting = null;
        w.reject(reason);
      }
    }
    function onAbort() {
      fail(abortError(), true);
    }
    if (signal && signal.aborted) onAbort();
    else if (signal) signal.addEventListener('abort', onAbort, { once: true });
    if (!ended && !(typeof count === 'number' && count >= 2 && count % 1 === 0 && confirmed < length)) {
      fail('Invalid market response', true);
    }

    function askAhead() {
      while (asked.length < PIECES_AHEAD && nextAsked < count) {
        var answer = window.KSV_shellScriptApi.invoke('market_body', { id: result.body_id, piece: nextAsked++ });
        answer.catch(function () {});
        asked.push(answer);
      }
    }

    var firstGiven = false;
    function read() {
      if (failure) return Promise.reject(failure);
      if (!firstGiven) {
        firstGiven = true;
        return Promise.resolve(first);
      }
      if (ended) return Promise.resolve(null);
      askAhead();
      var head = asked[0];
      return new Promise(function (resolve, reject) {
        waiting = { reject: reject };
        head.then(
          function (piece) {
            if (ended || waiting === null) return;
            waiting = null;
            asked.shift();
            var text = piece && typeof piece.text === 'string' ? piece.text : '';
            var bytes = utf8Length(text);
            var last = ++nextRead === count;
            // Every piece holds a character, and the last one ends the body exactly.
            if (bytes === 0 || confirmed + bytes > length || last !== (confirmed + bytes === length)) {
              fail('Invalid market response', true);
              reject('Invalid market response');
              return;
            }
            confirmed += bytes;
            if (last) finish();
            resolve(text);
          },
          function (reason) {
            if (ended || waiting === null) return;
            waiting = null;
            fail(reason, true);
            reject(reason);
          }
        );
      });
    }
    function cancel() {
      if (ended) return Promise.resolve();
      finish();
      return release(result);
    }
    return { read: read, cancel: cancel };
  }

  // The body's stream, for readers of bytes; text() and json() take the pieces' text as it comes,
  // with no trip through bytes and back.
  function pieceResponse(result, signal, init) {
    var source = pieceSource(result, signal);
    // The response's stream and text reader keep the source while the body can still be read:
    // once it is unreachable, so is the rest of the body.
    holdUntilUnreachable(source, result);
    var encoder = new TextEncoder();
    var stream = new ReadableStream(
      {
        pull: function (controller) {
          return source.read().then(
            function (text) {
              if (text === null) controller.close();
              else controller.enqueue(encoder.encode(text));
            },
            function (reason) {
              controller.error(reason);
            }
          );
        },
        cancel: function () {
          return source.cancel();
        }
      },
      { highWaterMark: 0 }
    );
    var response = new Response(stream, init);
    var nativeText = response.text;

    function text() {
      if (response.bodyUsed || stream.locked) return nativeText.call(response);
      // Held so that no other reader takes pieces meanwhile; cancelled at the end so the body
      // counts as used.
      var reader = stream.getReader();
      var parts = [];
      function next() {
        return source.read().then(function (piece) {
          // As a body read as bytes: a leading byte order mark is not part of the text.
          if (piece === null) {
            var whole = parts.join('');
            return whole.charCodeAt(0) === 0xfeff ? whole.slice(1) : whole;
          }
          parts.push(piece);
          return next();
        });
      }
      return next().then(
        function (whole) {
          reader.cancel().catch(function () {});
          return whole;
        },
        function (reason) {
          reader.cancel().catch(function () {});
          throw reason;
        }
      );
    }
    Object.defineProperty(response, 'text', { value: text, configurable: true, writable: true });
    Object.defineProperty(response, 'json', {
      value: function () {
        return text().then(JSON.parse);
      },
      configurable: true,
      writable: true
    });
    return response;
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
