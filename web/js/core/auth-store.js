// The one writer of `state.user`: mirrors the signed-in user in local storage and tells the page
// about every change, subscribers first, then the window event "ksv:auth-changed".
(function (global) {
  'use strict';

  var USER_KEY = 'ksv_user';
  // The bearer token must not outlive the sign-in it belongs to, whichever path signs out.
  var TOKEN_KEY = 'ksv_token';
  var subscribers = [];
  // The service's user object may carry its bearer token; the token is kept under TOKEN_KEY
  // alone, never a second time inside the stored user record.
  var TOKEN_FIELDS = ['token', 'access_token', 'jwt'];

  function storableUser(user) {
    var copy = {};
    Object.keys(user).forEach(function (k) {
      if (TOKEN_FIELDS.indexOf(k) < 0) copy[k] = user[k];
    });
    return copy;
  }

  function emit(state, meta) {
    var m = meta || {};
    subscribers.slice().forEach(function (fn) {
      try { fn(state, m); } catch (_) { /* one subscriber never stops the others */ }
    });
    try {
      var Ev = global.CustomEvent;
      if (typeof Ev === 'function' && typeof global.dispatchEvent === 'function') {
        global.dispatchEvent(new Ev('ksv:auth-changed', { detail: { state: state, meta: m } }));
      }
    } catch (_) { /* listeners' errors stay theirs */ }
  }

  function getAuthSnapshot(state) {
    var u = (state && state.user) || {};
    return { isLoggedIn: !!u.isLoggedIn, displayName: typeof u.displayName === 'string' ? u.displayName : '' };
  }

  function set(storage, key, value) {
    try { storage.safeStorageSet(key, value); } catch (_) { /* full or blocked storage */ }
  }
  function remove(storage, key) {
    try { storage.safeStorageRemove(key); } catch (_) { /* full or blocked storage */ }
  }
  function get(storage, key) {
    try { return storage.safeStorageGet(key); } catch (_) { return null; }
  }

  function persist(state, storage, keys) {
    if (!state || !state.user || !storage || !keys) return;
    var u = state.user;
    set(storage, keys.loggedIn, u.isLoggedIn ? '1' : '0');
    set(storage, keys.displayName, u.displayName || '');
    if (u.isLoggedIn) set(storage, keys.lastConfirmedAt, String(Date.now()));
  }

  function clear(state, storage, keys) {
    if (state) state.user = { isLoggedIn: false, displayName: '' };
    if (!storage || !keys) return;
    remove(storage, keys.loggedIn);
    remove(storage, keys.displayName);
    remove(storage, keys.lastConfirmedAt);
    remove(storage, USER_KEY);
    remove(storage, TOKEN_KEY);
    emit(state, { type: 'clear' });
  }

  function setUserFromPayload(state, storage, keys, user, meta) {
    if (!state || !state.user) return;
    if (!user || typeof user !== 'object') {
      clear(state, storage, keys);
      return;
    }
    var pick = function (v) { return typeof v === 'string' && v.trim() ? v : ''; };
    var name = pick(user.name) || pick(user.display_name) || pick(state.user.displayName) || 'My Account';
    state.user.isLoggedIn = true;
    state.user.displayName = name;
    if (storage) {
      try { set(storage, USER_KEY, JSON.stringify(storableUser(user))); } catch (_) { /* a cyclic record is not stored */ }
    }
    persist(state, storage, keys);
    var m = { type: 'login' };
    if (meta && typeof meta === 'object') Object.keys(meta).forEach(function (k) { m[k] = meta[k]; });
    m.type = 'login';
    emit(state, m);
  }

  function hydrateFromStorage(state, storage, keys) {
    if (!state || !state.user || !storage || !keys) return getAuthSnapshot(state);
    var loggedIn = get(storage, keys.loggedIn) === '1';
    var name = get(storage, keys.displayName);
    state.user.isLoggedIn = loggedIn;
    state.user.displayName = name ? String(name) : (loggedIn ? 'My Account' : '');
    emit(state, { type: 'hydrate' });
    return getAuthSnapshot(state);
  }

  function subscribe(fn) {
    if (typeof fn !== 'function') return function () {}; // nothing was registered, nothing to remove
    subscribers.push(fn);
    return function () {
      var i = subscribers.indexOf(fn);
      if (i >= 0) subscribers.splice(i, 1);
    };
  }

  global.KSV_authStore = {
    emit: emit,
    getAuthSnapshot: getAuthSnapshot,
    persist: persist,
    clear: clear,
    setUserFromPayload: setUserFromPayload,
    hydrateFromStorage: hydrateFromStorage,
    subscribe: subscribe,
  };
})(typeof window !== 'undefined' ? window : globalThis);
