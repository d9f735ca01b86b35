// The page the Google sign-in popup lands on: it reports the result to the terminal that opened
// it and closes itself. The terminal treats the report only as a prompt to ask the service.
(function (global) {
  'use strict';

  var READ_DELAY_MS = 600;
  var CLOSE_DELAY_MS = 400;
  // The terminal's own auth-check gives up after this long; a popup must not wait longer.
  var CHECK_TIMEOUT_MS = 10000;
  var TIMED_OUT_TEXT = 'Sign in timed out.';

  // Only an address of this page's own origin is followed ("/\\evil.example" is another host).
  function safeRedirectTarget(value, origin) {
    if (typeof value !== 'string' || !value) return null;
    try {
      var u = new URL(value, origin);
      // Spelled out: some engines give "null" as the origin of a custom-scheme address.
      return u.protocol + '//' + u.host === origin ? u.href : null;
    } catch (_) {
      return null;
    }
  }

  function readQuery(search) {
    var q = new URLSearchParams(search || '');
    var user = null;
    try {
      var parsed = JSON.parse(q.get('ksv_user') || '');
      user = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : null;
    } catch (_) { user = null; }
    return {
      error: q.get('error') || '',
      token: q.get('ksv_token') || '',
      user: user,
      loggedIn: q.get('ksv_logged_in') === '1',
      redirectTo: q.get('redirect_to') || '',
    };
  }

  // Inside the shell the page's own origin has no auth-check route; the service's base does.
  function authCheckUrl(loc, wpBase) {
    var onWeb = loc.protocol === 'http:' || loc.protocol === 'https:';
    var base = !onWeb && typeof wpBase === 'string' ? wpBase.replace(/\/+$/, '') : '';
    return base + '/wp-json/ksv/v1/auth-check';
  }

  function run(win) {
    var w = win || global;
    var loc = w.location;
    var doc = w.document;
    var origin = loc.origin;
    var query = readQuery(loc.search);
    // The query can hold a bearer token: keep it out of the history at once.
    try { if (loc.search && w.history && typeof w.history.replaceState === 'function') w.history.replaceState(null, '', loc.pathname); } catch (_) { /* best effort */ }
    var post = function (msg) {
      try { if (w.opener && typeof w.opener.postMessage === 'function') w.opener.postMessage(msg, origin); } catch (_) { /* opener gone */ }
    };
    return new Promise(function (resolve) {
      w.setTimeout(function () {
        if (query.error) {
          var line = doc && doc.getElementById('callbackTitle');
          if (line) line.textContent = query.error;
          post({ type: 'ksv-auth-error', error: query.error });
          resolve('error');
          return;
        }
        post({ type: 'ksv-auth', user: query.user, token: query.token, logged_in: query.loggedIn });
        var lookup = Promise.resolve();
        if (!query.token || !query.user) {
          var Ctrl = w.AbortController;
          var ctrl = typeof Ctrl === 'function' ? new Ctrl() : null;
          var timedOut = false;
          var limit = null;
          // The abort ends the request; the race ends the wait even where a fetch ignores it.
          var expired = new Promise(function (done) {
            limit = w.setTimeout(function () {
              timedOut = true;
              if (ctrl) ctrl.abort();
              done();
            }, CHECK_TIMEOUT_MS);
          });
          var ask = Promise.resolve().then(function () {
            return w.fetch(authCheckUrl(loc, w.WP_BASE), { credentials: 'include', cache: 'no-store', signal: ctrl ? ctrl.signal : undefined });
          }).then(function (res) { return res.json(); }).then(function (body) {
            if (timedOut) return;
            var b = body && typeof body === 'object' ? body : {};
            var u = b.user && typeof b.user === 'object' ? b.user : null;
            var token = (u && typeof u.token === 'string' && u.token) || (typeof b.token === 'string' ? b.token : '') || '';
            post({ type: 'ksv-auth', user: u, token: token, logged_in: !!b.logged_in });
          }).catch(function () { /* the terminal checks for itself */ });
          lookup = Promise.race([ask, expired]).then(function () {
            w.clearTimeout(limit);
            if (!timedOut) return;
            var line = doc && doc.getElementById('callbackTitle');
            if (line) line.textContent = TIMED_OUT_TEXT;
          });
        }
        lookup.then(function () {
          w.setTimeout(function () {
            try { w.close(); } catch (_) { /* not a script-opened window */ }
            var target = safeRedirectTarget(query.redirectTo, origin);
            if (target) loc.assign(target);
            resolve('done');
          }, CLOSE_DELAY_MS);
        });
      }, READ_DELAY_MS);
    });
  }

  global.KSV_socialCallback = {
    safeRedirectTarget: safeRedirectTarget,
    readQuery: readQuery,
    authCheckUrl: authCheckUrl,
    run: run,
  };
})(typeof window !== 'undefined' ? window : globalThis);
