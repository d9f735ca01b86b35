// Sign-in with the account service: the sign-in overlay (e-mail and password, or the Google
// popup), the session checks under the keep-alive policy, the logout, and the refresh of every
// element that depends on the sign-in. Only the service's own answers sign a user in: the popup's
// message and the shared cookie merely prompt a check.
(function (global) {
  'use strict';

  var PATHS = {
    authCheck: '/wp-json/ksv/v1/auth-check',
    login: '/wp-json/ksv/v1/login',
    logout: '/wp-json/ksv/v1/logout',
  };
  var SILENT_WINDOW_MS = 900000;
  var CHECK_TIMEOUT_MS = 10000;
  var MODAL_POLL_MS = 1200;
  var FOCUS_DEBOUNCE_MS = 400;
  var POPUP_WATCH_MS = 600;
  var SHARED_COOKIE = 'ksv_shared_session';
  var K_EXPLICIT_LOGOUT = 'ksv_explicit_logout';
  var K_LOGOUT_AT = 'ksv_logout_at';
  var K_TOKEN = 'ksv_token';
  var K_NETWORK_CHECK_AT = 'ksv_auth_last_network_check_at';
  var JOINABLE_REASONS = { 'background-poll': 1, 'window-focus': 1, visibilitychange: 1 };
  var SECRET_FIELD = /token|jwt|password|secret|nonce|cookie/i;
  var UNREACHABLE_TEXT = 'Unable to reach the account service. Check your connection and try again.';

  function isObject(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }
  function trimmedString(v) {
    return typeof v === 'string' ? v.trim() : '';
  }

  // ---- pure helpers ---------------------------------------------------------------------
  // "v1." + base64url(JSON {token, user}); anything unreadable counts as no cookie value.
  function decodeSharedSession(cookieText) {
    var text = String(cookieText == null ? '' : cookieText);
    var raw = null;
    var parts = text ? text.split('; ') : [];
    for (var i = 0; i < parts.length; i++) {
      if (parts[i].indexOf(SHARED_COOKIE + '=') === 0) { raw = parts[i].slice(SHARED_COOKIE.length + 1); break; }
    }
    if (!raw) return null;
    try {
      var v = decodeURIComponent(raw);
      if (v.indexOf('v1.') === 0) v = v.slice(3);
      var b64 = v.replace(/-/g, '+').replace(/_/g, '/');
      while (b64.length % 4) b64 += '=';
      var bin = global.atob(b64);
      var escaped = '';
      for (var j = 0; j < bin.length; j++) escaped += '%' + ('0' + bin.charCodeAt(j).toString(16)).slice(-2);
      var payload = JSON.parse(decodeURIComponent(escaped));
      if (!isObject(payload)) return null;
      return {
        token: typeof payload.token === 'string' ? payload.token : '',
        user: isObject(payload.user) ? payload.user : null,
      };
    } catch (_) {
      return null;
    }
  }

  function pickToken(reply) {
    function from(v) {
      if (typeof v === 'string') return v.trim();
      if (!isObject(v)) return '';
      var data = isObject(v.data) ? v.data : {};
      var response = isObject(v.response) ? v.response : {};
      var candidates = [v.token, v.access_token, v.jwt, data.token, data.access_token, response.token];
      for (var i = 0; i < candidates.length; i++) {
        var t = trimmedString(candidates[i]);
        if (t) return t;
      }
      return '';
    }
    return from(reply) || (isObject(reply) ? from(reply.user) : '');
  }

  // -> {ok, message, token, user}
  function parseLoginReply(status, bodyText) {
    var body;
    var parsed = true;
    try { body = JSON.parse(bodyText); } catch (_) { parsed = false; }
    if (!parsed) body = { error: 'UNKNOWN', message: trimmedString(bodyText) ? String(bodyText) : 'Login failed' };
    else if (!isObject(body)) body = { error: 'UNKNOWN', message: 'Login failed' };
    var hasError = Object.prototype.hasOwnProperty.call(body, 'error') && body.error != null && body.error !== false && body.error !== '';
    var failed = !(status >= 200 && status < 300) || body.success === false || body.logged_in === false || hasError;
    if (failed) {
      var fields = [body.message, body.error, body.data, body.code];
      var message = 'Login failed';
      for (var i = 0; i < fields.length; i++) {
        if (typeof fields[i] === 'string' && fields[i].trim()) { message = fields[i]; break; }
      }
      return { ok: false, message: message, token: '', user: null };
    }
    return { ok: true, message: '', token: pickToken(body), user: isObject(body.user) ? body.user : null };
  }

  // Debug text of a service answer: fields that can carry credentials never reach the screen.
  function redact(value) {
    var seen = [];
    function walk(v, depth) {
      if (!v || typeof v !== 'object') return v;
      if (seen.indexOf(v) >= 0 || depth > 6) return '[…]';
      seen.push(v);
      if (Array.isArray(v)) return v.map(function (x) { return walk(x, depth + 1); });
      var out = {};
      Object.keys(v).forEach(function (k) {
        out[k] = SECRET_FIELD.test(k) ? '[redacted]' : walk(v[k], depth + 1);
      });
      return out;
    }
    return walk(value, 0);
  }

  function isJoinable(reason, silent) {
    return !!silent || JOINABLE_REASONS[reason] === 1 || String(reason).indexOf('retry-after-') === 0;
  }

  // ---- overlay markup -------------------------------------------------------------------
  function pathsSvg(sign) {
    var d = [];
    for (var l = 0; l < 36; l++) {
      var k = 5 * l * sign;
      var n = 380 - k;
      var dd = 312 - k;
      var r = 152 - k;
      var u = 684 - k;
      var y0 = -(189 + 6 * l);
      d.push('<path d="M' + (-n) + ' ' + y0 + 'C' + (-n) + ' ' + y0 + ' ' + (-dd) + ' ' + (216 - 6 * l) + ' ' + r + ' ' + (343 - 6 * l) +
        'C' + (616 - k) + ' ' + (470 - 6 * l) + ' ' + u + ' ' + (875 - 6 * l) + ' ' + u + ' ' + (875 - 6 * l) +
        '" stroke-width="' + (0.6 + 0.035 * l).toFixed(2) + '" stroke-opacity="' + (0.2 + 0.02 * l).toFixed(2) + '"/>');
    }
    return '<svg class="auth-paths-layer" viewBox="-580 -420 1460 1330" preserveAspectRatio="none" fill="none" stroke="currentColor" aria-hidden="true">' +
      d.join('') + '</svg>';
  }

  var GOOGLE_MARK = '<svg class="auth-google-mark" viewBox="0 0 18 18" aria-hidden="true">' +
    '<path fill="#4285F4" d="M17.64 9.2c0-.64-.06-1.25-.16-1.84H9v3.48h4.84a4.14 4.14 0 0 1-1.8 2.72v2.26h2.92c1.7-1.57 2.68-3.88 2.68-6.62z"/>' +
    '<path fill="#34A853" d="M9 18c2.43 0 4.47-.8 5.96-2.18l-2.92-2.26c-.8.54-1.84.86-3.04.86-2.34 0-4.32-1.58-5.03-3.7H.96v2.33A9 9 0 0 0 9 18z"/>' +
    '<path fill="#FBBC05" d="M3.97 10.72A5.4 5.4 0 0 1 3.68 9c0-.6.1-1.18.29-1.72V4.95H.96A9 9 0 0 0 0 9c0 1.45.35 2.83.96 4.05l3.01-2.33z"/>' +
    '<path fill="#EA4335" d="M9 3.58c1.32 0 2.5.45 3.44 1.35l2.58-2.58A9 9 0 0 0 .96 4.95l3.01 2.33C4.68 5.16 6.66 3.58 9 3.58z"/></svg>';
  var EYE = '<svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.3" aria-hidden="true"><path d="M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z"/><circle cx="8" cy="8" r="2"/></svg>';

  function overlayHtml() {
    return '<div class="auth-background-paths" aria-hidden="true">' + pathsSvg(1) + pathsSvg(-1) + '</div>' +
      '<div class="auth-modal" role="dialog" aria-modal="true" aria-label="Sign in to Graphtide">' +
      '<button type="button" id="authModalClose" class="auth-modal-close" aria-label="Close sign in">×</button>' +
      '<h2 class="auth-title">Welcome back</h2>' +
      '<p id="authFeedback" class="auth-feedback" role="status" aria-live="polite" hidden></p>' +
      '<form id="authNativeForm" class="auth-form" novalidate>' +
      '<label class="auth-label" for="authEmail">Email</label>' +
      '<input id="authEmail" class="auth-input" type="email" name="email" autocomplete="email" placeholder="you@company.com">' +
      '<label class="auth-label auth-label--password" for="authPassword">Password</label>' +
      '<input id="authPassword" class="auth-input auth-input--password" type="password" name="password" autocomplete="current-password" placeholder="Your password">' +
      '<button type="submit" id="authSubmitBtn" class="btn primary auth-submit">Sign in</button>' +
      // The eye and the link follow the sign-in button, so Tab goes email, password, Sign in;
      // the stylesheet draws them in the password field and beside its label.
      '<button type="button" id="authPasswordToggle" class="auth-password-toggle" aria-label="Show password" aria-pressed="false">' + EYE + '</button>' +
      '<a id="authMetaHelpLink" class="auth-help-link" target="_blank" rel="noopener noreferrer">Forgot your password?</a>' +
      '<div class="auth-divider"><span>or</span></div>' +
      '<button type="button" id="authGoogleBtn" class="auth-google-btn">' + GOOGLE_MARK + '<span id="authGoogleLabel">Continue with Google</span></button>' +
      '</form>' +
      '<div class="auth-meta"><span id="authMetaLead">New to Kestrova?</span>' +
      '<button type="button" id="authMetaPrimary" class="auth-meta-primary">Create account</button></div>' +
      '</div>';
  }

  function isWeakDevice(nav) {
    if (!nav) return false;
    var cores = Number(nav.hardwareConcurrency);
    var memory = Number(nav.deviceMemory);
    var saveData = !!(nav.connection && nav.connection.saveData);
    return (cores > 0 && cores <= 4) || (memory > 0 && memory <= 2) || saveData;
  }

  // ---- the session ------------------------------------------------------------------------
  function init(options) {
    var o = options || {};
    var state = o.state;
    var K = o.constants || global.KSV_constants || {};
    var elements = o.elements || {};
    var keys = K.AUTH_STORAGE || { loggedIn: 'ksv_logged_in', displayName: 'ksv_display_name', lastConfirmedAt: 'ksv_auth_last_confirmed_at' };
    var doc = global.document;
    if (!state || !state.user) throw new Error('auth session needs the terminal state');
    // Without a start-up that holds work back, it starts at once.
    var deferStart = typeof o.deferStart === 'function' ? o.deferStart : function (label, work) { work(); };

    var falseStreak = 0;
    var lastFalseAt = 0;
    var recheckTimer = null;
    var joinableInFlight = null;
    var inFlightByReason = {};
    var lastNetworkCheckAt = 0;
    var backgroundTimer = null;
    var modalPollTimer = null;
    var focusTimer = null;
    var lastReason = '';
    var lastResponse = null;
    var popup = null;
    var popupWatch = null;
    var busy = false;
    var overlayBound = false;
    var swallowOpeningClick = false;

    function now() { return Date.now(); }
    function S() { return global.KSV_storagePolicy || null; }
    function sget(k) { var s = S(); try { return s ? s.safeStorageGet(k) : null; } catch (_) { return null; } }
    function sset(k, v) { var s = S(); try { if (s) s.safeStorageSet(k, v); } catch (_) { /* storage errors are ignored */ } }
    function sremove(k) { var s = S(); try { if (s) s.safeStorageRemove(k); } catch (_) { /* storage errors are ignored */ } }
    function el(name) {
      return elements[name] || (doc ? doc.getElementById(name) : null);
    }
    function byId(id) { return doc ? doc.getElementById(id) : null; }
    function store() { return global.KSV_authStore || null; }
    function policy() { return global.KSV_sessionPolicy || null; }
    // A failing refresh is reported and the rest goes on.
    var action = global.KSV_engineContext.forPage('[auth]').act;
    function base(name) {
      var v = global[name];
      if (typeof v !== 'string' || !v) v = K[name];
      if (typeof v !== 'string' || !v) return '';
      return v.replace(/\/+$/, '');
    }
    function wpBase() { return base('WP_BASE'); }
    function frontendBase() {
      return base('FRONTEND_BASE') || ((global.location && global.location.origin) || '');
    }
    function ownOrigin() { return (global.location && global.location.origin) || ''; }
    function explicitLogout() { return sget(K_EXPLICIT_LOGOUT) === '1'; }
    function storedConfirmedAt() { return Number(sget(keys.lastConfirmedAt)) || 0; }
    function openOutside(url) {
      if (typeof global.open === 'function') global.open(url, '_blank', 'noopener,noreferrer');
    }

    // ---- debug overlay ----------------------------------------------------------------
    var debugOn = (function () {
      var key = K.AUTH_DEBUG_STORAGE_KEY || 'ksv_auth_debug';
      var q = null;
      try { q = new URLSearchParams(global.location.search).get('authdebug'); } catch (_) { q = null; }
      if (q === '1') { sset(key, '1'); return true; }
      if (q === '0') { sremove(key); return false; }
      return sget(key) === '1';
    })();
    function debug(label, extra) {
      if (!debugOn) return;
      try { console.debug('[Auth]', label, extra === undefined ? '' : extra); } catch (_) { /* no console */ }
      var box = el('authDebugOverlay');
      if (!box) return;
      var dash = function (v) { return v === undefined || v === null || v === '' ? '—' : String(v); };
      var stored = sget(keys.loggedIn);
      var response = lastResponse == null ? '' : JSON.stringify(redact(lastResponse));
      box.hidden = false;
      box.setAttribute('aria-hidden', 'false');
      box.textContent = [
        'reason: ' + dash(lastReason),
        'isLoggedIn: ' + dash(state.user.isLoggedIn) + (stored !== null ? ' (LS)' : ''),
        'displayName: ' + dash(state.user.displayName),
        'lastConfirmedAt: ' + dash(storedConfirmedAt() || ''),
        'authFalseStreak: ' + dash(falseStreak),
        'authLastFalseAt: ' + dash(lastFalseAt || ''),
        'lastResponse: ' + dash(response.slice(0, 800)),
        'time: ' + new Date().toLocaleTimeString(),
      ].join('\n');
    }
    (function initDebugOverlay() {
      var box = el('authDebugOverlay');
      if (!box) return;
      if (debugOn) {
        box.hidden = false;
        box.setAttribute('aria-hidden', 'false');
        box.textContent = 'Auth debug: initializing…';
      } else {
        box.hidden = true;
        box.setAttribute('aria-hidden', 'true');
      }
    })();

    // ---- keep-alive bookkeeping ------------------------------------------------------
    function cancelRecheck() {
      if (recheckTimer) clearTimeout(recheckTimer);
      recheckTimer = null;
    }
    function confirmSignIn() {
      falseStreak = 0;
      lastFalseAt = 0;
      cancelRecheck();
      sset(keys.lastConfirmedAt, String(now()));
    }
    function recordNegative() {
      var p = policy();
      var windowMs = K.AUTH_FALSE_STREAK_WINDOW_MS || 20000;
      if (!p || p.shouldResetFalseStreak({ lastFalseAt: lastFalseAt, windowMs: windowMs, now: now() })) falseStreak = 0;
      lastFalseAt = now();
      falseStreak += 1;
    }
    function keepDecision() {
      var p = policy();
      if (!p) return false;
      return p.shouldKeepOptimisticAuth({
        isLoggedIn: !!state.user.isLoggedIn,
        lastConfirmedAt: storedConfirmedAt(),
        authFalseStreak: falseStreak,
        graceMs: K.AUTH_GRACE_AFTER_SUCCESS_MS || 43200000,
        requiredFalseCount: K.AUTH_FALSE_REQUIRED || 5,
        now: now(),
      });
    }
    function scheduleRecheck(reason, silent) {
      if (recheckTimer) return;
      recheckTimer = setTimeout(function () {
        recheckTimer = null;
        checkSessionWithWordPress(reason, { silent: silent }).catch(function () {});
      }, K.AUTH_RETRY_AFTER_FALSE_MS || 2500);
    }
    function signOut(reason) {
      state.user.isLoggedIn = false;
      state.user.displayName = '';
      falseStreak = 0;
      lastFalseAt = 0;
      cancelRecheck();
      var st = store();
      if (st) st.clear(state, S(), keys);
      sremove(K_TOKEN);
      lastReason = reason;
      applyAuthUiFromState();
      debug('signed out', reason);
    }

    // ---- login-dependent UI ----------------------------------------------------------
    function applyAuthUiFromState() {
      var helpers = o.uiHelpers || global.KSV_uiHelpers;
      if (helpers && typeof helpers.applyAuthUiFromState === 'function') {
        try {
          helpers.applyAuthUiFromState({
            state: state,
            loginButton: el('loginBtnTopbar'),
            userProfileEl: el('userProfileTopbar'),
            userNameEl: byId('userName'),
            userAvatarEl: byId('userAvatarInitial') || byId('userAvatar'),
          });
        } catch (_) { /* missing chrome is fine */ }
      }
      if (!state.user.isLoggedIn) {
        var a = global.KSV_actions;
        if (a && typeof a.setAccountDrawerOpen === 'function') { try { a.setAccountDrawerOpen(false); } catch (_) { /* no drawer */ } }
      }
      // Before the facade is published the start-up applies the panels itself once the layout exists.
      if (global.KSV_actions) {
        action('applyIndicatorsUi');
        action('applyDerivativePanelsVisibility');
      }
      var profile = global.KSV_profile;
      if (profile && typeof profile.updateProfileButtonVisibility === 'function') {
        try { profile.updateProfileButtonVisibility(); } catch (_) { /* optional module */ }
      }
    }

    // ---- one check -------------------------------------------------------------------
    function requestAuthCheck(reason) {
      lastNetworkCheckAt = now();
      sset(K_NETWORK_CHECK_AT, String(lastNetworkCheckAt));
      var url = wpBase() + PATHS.authCheck + '?t=' + now() + '&r=' + Math.random().toString(36).slice(2) +
        '&reason=' + encodeURIComponent(reason);
      var ctrl = typeof global.AbortController === 'function' ? new global.AbortController() : null;
      var timer = ctrl ? setTimeout(function () { ctrl.abort(); }, CHECK_TIMEOUT_MS) : null;
      var done = function (r) { if (timer) clearTimeout(timer); return r; };
      return Promise.resolve().then(function () {
        return global.fetch(url, { method: 'GET', credentials: 'include', cache: 'no-store', signal: ctrl ? ctrl.signal : undefined });
      }).then(function (res) {
        if (res.status === 401 || res.status === 403) return done({ kind: 'unauthorized', status: res.status });
        return res.text().then(function (text) {
          var body;
          try { body = JSON.parse(text); } catch (_) { return done({ kind: 'error', error: new Error('auth-check answered ' + res.status + ' without JSON') }); }
          if (!isObject(body) || typeof body.logged_in !== 'boolean') {
            return done({ kind: 'error', error: new Error('auth-check answered ' + res.status + ' without logged_in'), body: body });
          }
          return done({ kind: 'reply', body: body });
        });
      }).catch(function (err) {
        return done({ kind: 'error', error: err });
      });
    }

    function settle(reason, silent, outcome) {
      lastReason = reason;
      lastResponse = outcome.body !== undefined ? outcome.body : (outcome.status ? { status: outcome.status } : null);
      var st = store();
      if (outcome.kind === 'unauthorized') {
        recordNegative();
        var keep = keepDecision();
        if (silent) {
          if (keep) scheduleRecheck('retry-after-unauthorized-silent', true);
          applyAuthUiFromState();
          debug('check unauthorized (silent)');
          return !!state.user.isLoggedIn;
        }
        if (keep) { applyAuthUiFromState(); debug('check unauthorized, kept'); return true; }
        if (state.user.isLoggedIn) signOut('server-unauthorized');
        else debug('check unauthorized');
        return false;
      }
      if (outcome.kind === 'reply' && outcome.body.logged_in === true) {
        // The store keeps the user record without the bearer token this answer may carry.
        if (st) st.setUserFromPayload(state, S(), keys, isObject(outcome.body.user) ? outcome.body.user : {}, { reason: reason, source: 'wp-auth-check' });
        confirmSignIn();
        applyAuthUiFromState();
        debug('check confirmed');
        return true;
      }
      if (outcome.kind === 'reply') {
        recordNegative();
        var grace = K.AUTH_GRACE_AFTER_SUCCESS_MS || 43200000;
        var confirmedAt = storedConfirmedAt();
        if (state.user.isLoggedIn && confirmedAt > 0 && now() - confirmedAt < grace) {
          applyAuthUiFromState();
          debug('check negative within grace');
          return true;
        }
        if (keepDecision()) {
          scheduleRecheck('retry-after-false', false);
          applyAuthUiFromState();
          debug('check negative, kept');
          return true;
        }
        if (state.user.isLoggedIn) signOut(reason);
        else debug('check negative');
        return false;
      }
      if (!silent) console.error('[Auth] Error checking session:', outcome.error);
      applyAuthUiFromState();
      debug('check failed', outcome.error && outcome.error.message);
      return !!state.user.isLoggedIn;
    }

    function checkSessionWithWordPress(reason, opts) {
      var why = typeof reason === 'string' && reason ? reason : 'manual';
      var silent = !!(opts && opts.silent);
      if (explicitLogout()) return Promise.resolve(false);
      var joinable = isJoinable(why, silent);
      if (silent) {
        var confirmedAt = storedConfirmedAt();
        var networkAt = lastNetworkCheckAt || Number(sget(K_NETWORK_CHECK_AT)) || 0;
        var t = now();
        if ((confirmedAt > 0 && t - confirmedAt < SILENT_WINDOW_MS) || (networkAt > 0 && t - networkAt < SILENT_WINDOW_MS)) {
          return Promise.resolve(true);
        }
      }
      if (joinable && joinableInFlight) return joinableInFlight;
      // One request per reason at a time: a slow service never collects a queue of polls.
      if (!joinable && inFlightByReason[why]) return inFlightByReason[why];
      var p = requestAuthCheck(why).then(function (outcome) { return settle(why, silent, outcome); });
      var forget = function () {
        if (joinable && joinableInFlight === p) joinableInFlight = null;
        if (!joinable && inFlightByReason[why] === p) delete inFlightByReason[why];
      };
      p.then(forget, forget);
      if (joinable) joinableInFlight = p;
      else inFlightByReason[why] = p;
      return p;
    }

    // ---- start-up restore and polls -----------------------------------------------------
    function hydrateAuthStateFromStorage() {
      var st = store();
      if (st) st.hydrateFromStorage(state, S(), keys);
      if (state.user.isLoggedIn && !storedConfirmedAt()) sset(keys.lastConfirmedAt, String(now()));
      applyAuthUiFromState();
      // The shared cookie is no proof of a session, so the poll runs whether it exists or not;
      // it starts when the page's start-up lets work the first chart does not need begin.
      deferStart('[Auth] background poll failed', startBackgroundAuthPoll);
      debug('hydrated');
      return st ? st.getAuthSnapshot(state) : { isLoggedIn: !!state.user.isLoggedIn, displayName: state.user.displayName || '' };
    }
    function startBackgroundAuthPoll() {
      stopBackgroundAuthPoll();
      backgroundTimer = setInterval(function () {
        checkSessionWithWordPress('background-poll', { silent: true }).catch(function () {});
      }, K.AUTH_BACKGROUND_POLL_MS || 60000);
    }
    function stopBackgroundAuthPoll() {
      if (backgroundTimer) clearInterval(backgroundTimer);
      backgroundTimer = null;
    }
    function startAuthSessionPolling() {
      stopAuthSessionPolling();
      modalPollTimer = setInterval(function () {
        checkSessionWithWordPress('modal-poll').then(function (ok) {
          if (ok && state.user.isLoggedIn && overlayShown()) closeLoginModal({ skipRefresh: true });
        }, function () {});
      }, MODAL_POLL_MS);
    }
    function stopAuthSessionPolling() {
      if (modalPollTimer) clearInterval(modalPollTimer);
      modalPollTimer = null;
    }

    // ---- the overlay ----------------------------------------------------------------
    function overlay() { return el('authOverlay'); }
    function overlayShown() {
      var ov = overlay();
      return !!ov && ov.style.display === 'flex';
    }
    function q(id) { var ov = overlay(); return ov ? ov.querySelector('#' + id) : null; }
    function setFeedback(text, success) {
      var f = q('authFeedback');
      if (!f) return;
      f.textContent = text || '';
      f.hidden = !text;
      f.classList.toggle('is-success', !!text && !!success);
    }
    function setBusy(on) {
      busy = !!on;
      var submit = q('authSubmitBtn');
      var label = q('authGoogleLabel');
      if (submit) submit.textContent = busy ? 'Signing in...' : 'Sign in';
      if (label) label.textContent = busy ? 'Please wait...' : 'Continue with Google';
      ['authEmail', 'authPassword', 'authSubmitBtn', 'authGoogleBtn', 'authPasswordToggle'].forEach(function (id) {
        var x = q(id);
        if (x) x.disabled = busy;
      });
    }
    function setPasswordVisible(visible) {
      var field = q('authPassword');
      var toggle = q('authPasswordToggle');
      if (field) field.type = visible ? 'text' : 'password';
      if (toggle) {
        toggle.classList.toggle('is-visible', visible);
        toggle.setAttribute('aria-label', visible ? 'Hide password' : 'Show password');
        toggle.setAttribute('aria-pressed', visible ? 'true' : 'false');
      }
    }
    function buildOverlay() {
      var ov = overlay();
      if (!ov || ov.querySelector('.auth-modal')) return ov;
      ov.innerHTML = overlayHtml();
      var paths = ov.querySelector('.auth-background-paths');
      if (paths && isWeakDevice(global.navigator)) paths.classList.add('auth-background-paths--light');
      return ov;
    }
    function bindOverlay() {
      if (overlayBound) return;
      var ov = buildOverlay();
      if (!ov) return;
      overlayBound = true;
      var help = q('authMetaHelpLink');
      if (help) {
        help.setAttribute('href', frontendBase() + '/forgot-password');
        help.addEventListener('click', function (e) {
          e.preventDefault();
          openOutside(help.getAttribute('href'));
        });
      }
      var on = function (id, type, fn) { var x = q(id); if (x) x.addEventListener(type, fn); };
      on('authModalClose', 'click', function (e) { e.preventDefault(); closeLoginModal(); });
      on('authPasswordToggle', 'click', function (e) {
        e.preventDefault();
        var field = q('authPassword');
        setPasswordVisible(!!field && field.type === 'password');
      });
      on('authNativeForm', 'submit', function (e) { e.preventDefault(); submitLogin(); });
      on('authGoogleBtn', 'click', function (e) { e.preventDefault(); startGoogle(); });
      on('authMetaPrimary', 'click', function (e) { e.preventDefault(); openOutside(frontendBase() + '/sign-up/'); });
      ov.addEventListener('click', function (e) {
        if (e.target === ov) closeLoginModal();
      });
    }
    function onOutsideClick(spec) {
      var reg = global.KSV_outsideClick;
      if (!reg || typeof reg.register !== 'function') return;
      reg.register({
        id: spec.id, root: spec.root, triggers: spec.triggers, on: 'click', rank: reg.RANK && reg.RANK[spec.rank],
        isOpen: spec.isOpen, close: spec.close,
      });
    }
    function escapeOverlay() {
      if (!overlayShown()) return false;
      closeLoginModal();
      var btn = el('loginBtnTopbar');
      if (btn && typeof btn.focus === 'function') btn.focus();
      return true;
    }

    function openLoginModal() {
      bindOverlay();
      var ov = overlay();
      if (!ov) return;
      setFeedback('');
      var form = q('authNativeForm');
      if (form && typeof form.reset === 'function') form.reset();
      setPasswordVisible(false);
      setBusy(false);
      ov.hidden = false;
      ov.style.display = 'flex';
      ov.setAttribute('aria-hidden', 'false');
      if (doc && doc.body) doc.body.classList.add('auth-modal-open');
      // The click that opened the overlay is still on its way to the document.
      swallowOpeningClick = true;
      setTimeout(function () { swallowOpeningClick = false; }, 0);
      startAuthSessionPolling();
      var email = q('authEmail');
      if (email && typeof email.focus === 'function') email.focus();
      // A late timer must not pull focus out of a field the user already went to.
      setTimeout(function () {
        var email = q('authEmail');
        var box = ov.querySelector('.auth-modal');
        var active = doc && doc.activeElement;
        if (box && active && active !== doc.body && box.contains(active)) return;
        if (email && overlayShown() && typeof email.focus === 'function') email.focus();
      }, 60);
      checkSessionWithWordPress('open-login-modal-check', { silent: true }).then(function (ok) {
        if (ok && state.user.isLoggedIn && overlayShown()) closeLoginModal({ skipRefresh: true });
      }, function () {});
    }

    function closeLoginModal(opts) {
      var skipRefresh = !!(opts && opts.skipRefresh);
      stopAuthSessionPolling();
      var ov = overlay();
      if (ov) {
        ov.style.display = 'none';
        ov.hidden = true;
        ov.setAttribute('aria-hidden', 'true');
      }
      if (doc && doc.body) doc.body.classList.remove('auth-modal-open');
      if (!skipRefresh) checkSessionWithWordPress('modal-close').catch(function () {});
    }

    function submitLogin() {
      if (busy) return;
      var emailEl = q('authEmail');
      var passwordEl = q('authPassword');
      var email = emailEl ? String(emailEl.value || '').trim() : '';
      var password = passwordEl ? String(passwordEl.value || '') : '';
      if (!email || !password) {
        setFeedback('Please fill in email and password.');
        return;
      }
      setBusy(true);
      setFeedback('');
      Promise.resolve().then(function () {
        return global.fetch(wpBase() + PATHS.login, {
          method: 'POST',
          credentials: 'include',
          cache: 'no-store',
          headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
          body: JSON.stringify({ username: email, password: password }),
        });
      }).then(function (res) {
        return res.text().then(function (text) { return parseLoginReply(res.status, text); });
      }, function () {
        // No answer at all: the service could not be reached, which is not a refused sign-in.
        return { ok: false, message: UNREACHABLE_TEXT, token: '', user: null };
      }).then(function (reply) {
        if (!reply.ok) {
          setFeedback(reply.message || 'Login failed');
          return;
        }
        if (reply.token) sset(K_TOKEN, reply.token);
        sremove(K_EXPLICIT_LOGOUT);
        sremove(K_LOGOUT_AT);
        var st = store();
        // The store writes `ksv_user`, without the token that already went to its own key.
        if (reply.user && st) st.setUserFromPayload(state, S(), keys, reply.user, { reason: 'native-login', source: 'native-auth-modal' });
        confirmSignIn();
        applyAuthUiFromState();
        closeLoginModal({ skipRefresh: true });
        checkSessionWithWordPress('native-login-confirm').catch(function () {});
      }).catch(function () {
        setFeedback('Login failed');
      }).then(function () {
        setBusy(false);
      });
    }

    function startGoogle() {
      if (busy) return;
      setFeedback('');
      setBusy(true);
      var url = wpBase() + '/?ksv_google_auth=start&redirect=' + encodeURIComponent(ownOrigin() + '/social-callback.html');
      var w = null;
      try { w = global.open(url, 'ksv_google_login', 'width=600,height=700'); } catch (_) { w = null; }
      if (!w) {
        setFeedback('Popup blocked. Please allow popups and try again.');
        setBusy(false);
        return;
      }
      popup = w;
      if (popupWatch) clearInterval(popupWatch);
      popupWatch = setInterval(function () {
        var closed = true;
        try { closed = !popup || popup.closed; } catch (_) { closed = true; }
        if (!closed) return;
        clearInterval(popupWatch);
        popupWatch = null;
        setBusy(false);
      }, POPUP_WATCH_MS);
    }

    // The popup's message only says "look again": it is taken from the popup this page opened,
    // on the page's own origin, and the service's answer decides who is signed in.
    function onMessage(e) {
      var data = e && e.data;
      if (!isObject(data) || (data.type !== 'ksv-auth' && data.type !== 'ksv_login_success')) return;
      if (!popup || e.source !== popup) return;
      if (e.origin !== ownOrigin()) return;
      if (!isObject(data.user)) return;
      sremove(K_EXPLICIT_LOGOUT);
      sremove(K_LOGOUT_AT);
      lastReason = 'postmessage-login-success';
      debug('sign-in message');
      checkSessionWithWordPress('postmessage-confirmation').then(function (ok) {
        if (ok && state.user.isLoggedIn && overlayShown()) closeLoginModal({ skipRefresh: true });
      }, function () {});
    }

    // ---- logout -----------------------------------------------------------------------
    function removeAccountKeys() {
      var s = S();
      if (s && typeof s.safeStorageRemoveWithPrefix === 'function') s.safeStorageRemoveWithPrefix('ksv_', K_LOGOUT_AT);
    }
    function logout(e) {
      if (e) {
        if (typeof e.preventDefault === 'function') e.preventDefault();
        if (typeof e.stopPropagation === 'function') e.stopPropagation();
      }
      cancelRecheck();
      falseStreak = 0;
      lastFalseAt = 0;
      sset(K_LOGOUT_AT, String(now()));
      var st = store();
      if (st) st.clear(state, S(), keys);
      else { state.user.isLoggedIn = false; state.user.displayName = ''; }
      removeAccountKeys();
      sset(K_EXPLICIT_LOGOUT, '1');
      Promise.resolve().then(function () {
        return global.fetch(wpBase() + PATHS.logout, {
          method: 'POST', credentials: 'include', cache: 'no-store', headers: { 'Content-Type': 'application/json' },
        });
      }).catch(function () { /* the local sign-out stands */ });
      lastReason = 'logout';
      applyAuthUiFromState();
      debug('logout');
    }

    // ---- focus and visibility -----------------------------------------------------------
    function scheduleFocusCheck(reason) {
      if (focusTimer) clearTimeout(focusTimer);
      focusTimer = setTimeout(function () {
        focusTimer = null;
        checkSessionWithWordPress(reason, { silent: true }).catch(function () {});
      }, FOCUS_DEBOUNCE_MS);
    }

    // ---- wiring -----------------------------------------------------------------------
    var loginBtn = el('loginBtnTopbar');
    if (loginBtn) loginBtn.addEventListener('click', function (e) { e.preventDefault(); openLoginModal(); });
    var profileBtn = el('userProfileTopbar');
    if (profileBtn) {
      // The click stays away from the document, whose outside-click rule would close popovers.
      profileBtn.addEventListener('click', function (e) {
        e.stopPropagation();
        var a = global.KSV_actions;
        if (a && typeof a.toggleExclusive === 'function') a.toggleExclusive('account');
      });
      onOutsideClick({
        id: 'account-button', root: profileBtn, rank: 'drawer',
        isOpen: function () { return profileBtn.classList.contains('active'); },
        close: function () { profileBtn.classList.remove('active'); },
      });
    }
    var logoutLink = el('userLogoutLink');
    if (logoutLink) logoutLink.addEventListener('click', logout);
    if (doc) {
      Array.prototype.forEach.call(doc.querySelectorAll('#accountDrawer [data-account-path]'), function (a) {
        a.setAttribute('href', frontendBase() + a.getAttribute('data-account-path'));
        if (a === logoutLink) return;
        a.addEventListener('click', function (e) {
          e.preventDefault();
          openOutside(a.getAttribute('href'));
        });
      });
    }
    if (typeof global.addEventListener === 'function') {
      global.addEventListener('message', onMessage);
      global.addEventListener('focus', function () { scheduleFocusCheck('window-focus'); });
    }
    if (doc) {
      doc.addEventListener('visibilitychange', function () {
        if (doc.visibilityState === 'visible') scheduleFocusCheck('visibilitychange');
      });
      // The backdrop's own handler has closed the overlay before the click reaches the document.
      onOutsideClick({
        id: 'login', rank: 'login', triggers: function () { return el('loginBtnTopbar'); }, close: function () { closeLoginModal(); },
        root: function () { var ov = overlay(); return ov && ov.querySelector('.auth-modal'); },
        isOpen: function () { return overlayShown() && !swallowOpeningClick; },
      });
    }
    var dispatch = global.KSV_keyDispatch;
    if (dispatch && typeof dispatch.register === 'function') {
      dispatch.register({
        id: 'login',
        rank: (dispatch.RANK && dispatch.RANK.login) || 20,
        isActive: overlayShown,
        onEscape: function () { return escapeOverlay(); },
      });
    } else if (typeof global.addEventListener === 'function') {
      // Captured first so that the same Escape does not also close a drawer underneath.
      global.addEventListener('keydown', function (e) {
        if (e.key !== 'Escape' || !escapeOverlay()) return;
        e.preventDefault();
        e.stopImmediatePropagation();
      }, true);
    }

    return {
      hydrateAuthStateFromStorage: hydrateAuthStateFromStorage,
      applyAuthUiFromState: applyAuthUiFromState,
      checkSessionWithWordPress: checkSessionWithWordPress,
      openLoginModal: openLoginModal,
      closeLoginModal: closeLoginModal,
      startAuthSessionPolling: startAuthSessionPolling,
      stopAuthSessionPolling: stopAuthSessionPolling,
      startBackgroundAuthPoll: startBackgroundAuthPoll,
      stopBackgroundAuthPoll: stopBackgroundAuthPoll,
    };
  }

  global.KSV_authSession = {
    init: init,
    decodeSharedSession: decodeSharedSession,
    readSharedSession: function () {
      try { return decodeSharedSession(global.document ? global.document.cookie : ''); } catch (_) { return null; }
    },
    parseLoginReply: parseLoginReply,
    pickToken: pickToken,
    redact: redact,
  };
})(typeof window !== 'undefined' ? window : globalThis);
