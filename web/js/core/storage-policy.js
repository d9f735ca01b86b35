// The one gate to local and session storage. Never throws: a storage that is missing, full or
// forbidden reads as empty and drops writes. Multi-chart cells keep their own workspace keys.
(function (global) {
  'use strict';

  // Only the workspace families are per cell; theme, drawings, login and the rest are shared.
  var CELL_SCOPED_PREFIXES = ['ksv_terminal_layout', 'ksv_terminal_timeframe', 'ksv_terminal_market_cache'];

  function readCellPrefix() {
    try {
      var cell = new URLSearchParams(global.location.search).get('cell');
      return cell ? 'ms' + cell + ':' : '';
    } catch (_) {
      return '';
    }
  }

  // Fixed for the life of the page.
  var CELL_PREFIX = readCellPrefix();

  function isCellScoped(key) {
    for (var i = 0; i < CELL_SCOPED_PREFIXES.length; i++) {
      if (key.indexOf(CELL_SCOPED_PREFIXES[i]) === 0) return true;
    }
    return false;
  }

  function scopedKey(key) {
    if (!CELL_PREFIX || typeof key !== 'string') return key;
    return isCellScoped(key) ? CELL_PREFIX + key : key;
  }

  // Reading the storage property itself can throw (storage disabled, opaque origins).
  function area(name) {
    try {
      return global[name] || null;
    } catch (_) {
      return null;
    }
  }

  function get(store, key) {
    try {
      var s = area(store);
      if (!s) return null;
      var v = s.getItem(key);
      return v == null ? null : v;
    } catch (_) {
      return null;
    }
  }

  function set(store, key, value) {
    try {
      var s = area(store);
      if (s) s.setItem(key, String(value));
    } catch (_) { /* full or forbidden: dropped */ }
  }

  function remove(store, key) {
    try {
      var s = area(store);
      if (s) s.removeItem(key);
    } catch (_) { /* dropped */ }
  }

  function getJson(store, key, fallback) {
    var fb = fallback === undefined ? null : fallback;
    var raw = get(store, key);
    if (raw == null || raw === '') return fb;
    try {
      return JSON.parse(raw);
    } catch (_) {
      return fb;
    }
  }

  function setJson(store, key, value) {
    var text;
    try {
      text = JSON.stringify(value);
    } catch (_) {
      return; // cycles, BigInt: nothing written
    }
    if (typeof text !== 'string') return; // undefined, functions
    set(store, key, text);
  }

  // Collected before anyone writes: writing while walking key(i) would shift the indices.
  function localKeys(prefix) {
    var s = area('localStorage');
    var keys = [];
    if (!s) return keys;
    for (var i = 0; i < s.length; i++) {
      var k = s.key(i);
      if (typeof k === 'string' && k.indexOf(prefix) === 0) keys.push(k);
    }
    return keys;
  }

  // Clears a family of keys exactly as stored (no cell prefix is added), all but `except`.
  function removeWithPrefix(prefix, except) {
    if (typeof prefix !== 'string' || !prefix) return;
    try {
      var s = area('localStorage');
      if (!s) return;
      localKeys(prefix).forEach(function (k) {
        if (k !== except) s.removeItem(k);
      });
    } catch (_) { /* dropped */ }
  }

  function seedCellFromGlobal(cell) {
    try {
      var s = area('localStorage');
      if (!s) return;
      var prefix = 'ms' + cell + ':';
      var shared = localKeys('').filter(function (k) { return k.indexOf('ms') !== 0 && isCellScoped(k); });
      for (var j = 0; j < shared.length; j++) {
        var target = prefix + shared[j];
        if (s.getItem(target) !== null) continue;
        var v = s.getItem(shared[j]);
        if (v !== null) s.setItem(target, v);
      }
    } catch (_) { /* seeding ends silently */ }
  }

  global.KSV_storagePolicy = {
    safeStorageGet: function (key) { return get('localStorage', scopedKey(key)); },
    safeStorageSet: function (key, value) { set('localStorage', scopedKey(key), value); },
    safeStorageRemove: function (key) { remove('localStorage', scopedKey(key)); },
    safeStorageGetBoolean: function (key) { return get('localStorage', scopedKey(key)) === '1'; },
    safeStorageSetBoolean: function (key, value) { set('localStorage', scopedKey(key), value ? '1' : '0'); },
    safeStorageGetJson: function (key, fallback) { return getJson('localStorage', scopedKey(key), fallback); },
    safeStorageSetJson: function (key, value) { setJson('localStorage', scopedKey(key), value); },
    safeStorageRemoveWithPrefix: removeWithPrefix,
    seedCellFromGlobal: seedCellFromGlobal,

    // Session storage is never prefixed: every cell of a window shares its market cache.
    safeSessionStorageGet: function (key) { return get('sessionStorage', key); },
    safeSessionStorageSet: function (key, value) { set('sessionStorage', key, value); },
    safeSessionStorageRemove: function (key) { remove('sessionStorage', key); },
    safeSessionStorageGetJson: function (key, fallback) { return getJson('sessionStorage', key, fallback); },
    safeSessionStorageSetJson: function (key, value) { setJson('sessionStorage', key, value); },
  };
})(typeof window !== 'undefined' ? window : globalThis);
