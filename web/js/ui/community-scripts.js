// Signal markers: the user's own signal scripts and rule sets, and scripts other users shared, run
// sandboxed over the enriched candles; each "buy" or "sell" becomes an arrow on the main candles.
(function (global) {
  'use strict';

  var ACTIVE_KEY = 'ksv_community_scripts_active_v1';
  var MARKER_PALETTE = ['#2b7fff', '#e6c160', '#ff6b6b', '#36d399', '#a78bfa'];

  var doc = global.document;
  var sources = [];
  var active = new Set();
  var loaded = false;
  var applyToken = 0;
  var loadToken = 0;
  var initialized = false;
  var lastLoadFailed = false;
  var applyWaitsForCandles = false;

  function byId(id) {
    return doc ? doc.getElementById(id) : null;
  }
  function state() {
    return (global.KSV_state && global.KSV_state.state) || {};
  }
  function storage() {
    return global.KSV_storagePolicy || null;
  }
  function el(tag, attrs, text) {
    var node = doc.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === 'className') node.className = attrs[k];
      else node.setAttribute(k, attrs[k]);
    });
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // A source id is its record id. Choices stored by earlier versions carry an "own:" or "shared:"
  // prefix: they are read as their record ids and written back once in that form.
  var OLD_PREFIX = /^(own|shared):/;
  function readActive() {
    var s = storage();
    var list = s && typeof s.safeStorageGetJson === 'function' ? s.safeStorageGetJson(ACTIVE_KEY, []) : [];
    if (!Array.isArray(list)) return new Set();
    var migrated = false;
    var ids = new Set();
    list.forEach(function (entry) {
      var id = String(entry);
      if (OLD_PREFIX.test(id)) {
        id = id.replace(OLD_PREFIX, '');
        migrated = true;
      }
      ids.add(id);
    });
    if (migrated && s && typeof s.safeStorageSetJson === 'function') s.safeStorageSetJson(ACTIVE_KEY, Array.from(ids));
    return ids;
  }
  function storeActive() {
    var s = storage();
    if (s && typeof s.safeStorageSetJson === 'function') s.safeStorageSetJson(ACTIVE_KEY, Array.from(active));
  }

  function candleSeries() {
    var a = global.KSV_actions;
    return a && a.candleSeries ? a.candleSeries : null;
  }

  function enrichedCandles() {
    var B = global.KSV_backtest;
    var st = state();
    var candles = st.market && Array.isArray(st.market.candles) ? st.market.candles : [];
    if (!B || !candles.length) return [];
    try {
      return B.injectIndicators(B.buildBacktestCandles({ candles: candles, derivatives: st.derivatives || {} }));
    } catch (err) {
      return [];
    }
  }

  function setMarkers(series, markers) {
    try {
      series.setMarkers(markers);
    } catch (err) {
      console.warn('[signal-markers] could not set markers', err);
    }
  }

  function applyMarkers() {
    var series = candleSeries();
    if (!series || typeof series.setMarkers !== 'function') return Promise.resolve();
    var token = ++applyToken;
    applyWaitsForCandles = false;
    var chosen = sources.filter(function (s) { return active.has(s.id); });
    if (!chosen.length) {
      setMarkers(series, []);
      return Promise.resolve();
    }
    var candles = enrichedCandles();
    if (!candles.length) {
      // The lists came before the first candles: the markers follow once the chart is shown.
      applyWaitsForCandles = true;
      return Promise.resolve();
    }
    var H = global.KSV_uiHelpers || {};
    if (typeof H.runBacktestScriptInWorker !== 'function') return Promise.resolve();
    var markers = [];
    // One source after another: each run copies the candles into its own worker.
    return chosen.reduce(function (chain, source, position) {
      return chain.then(function () {
        if (token !== applyToken) return;
        return H.runBacktestScriptInWorker(source.code, { candles: candles }, { timeoutMs: 5000 }).then(function (r) {
          if (!r || r.ok !== true) return;
          var color = MARKER_PALETTE[position % MARKER_PALETTE.length];
          r.signals.forEach(function (signal, p) {
            if (signal !== 'buy' && signal !== 'sell') return;
            markers.push(signal === 'buy'
              ? { time: candles[p].time, position: 'belowBar', shape: 'arrowUp', color: color, text: source.name }
              : { time: candles[p].time, position: 'aboveBar', shape: 'arrowDown', color: color, text: source.name });
          });
        });
      });
    }, Promise.resolve()).then(function () {
      if (token !== applyToken) return;
      markers.sort(function (a, b) { return a.time - b.time; });
      setMarkers(series, markers);
    });
  }

  function popoverEl() {
    return byId('signalMarkersPopover');
  }

  function buildPopover() {
    var pop = popoverEl();
    if (!pop || byId('communityScriptsList')) return;
    pop.appendChild(el('div', { className: 'tools-popover-title' }, 'Signal markers'));
    pop.appendChild(el('div', { className: 'tools-hint' },
      'Your own signal scripts and rule sets, and scripts shared by other users, show as buy and sell markers on ' +
      'the main chart. They run sandboxed, with a time-out.'));
    var list = el('div', { id: 'communityScriptsList', className: 'community-list' });
    pop.appendChild(list);
    list.addEventListener('change', function (e) {
      var id = e.target && e.target.getAttribute && e.target.getAttribute('data-community-script-id');
      if (id === null || id === undefined) return;
      if (active.has(id)) active.delete(id);
      else active.add(id);
      storeActive();
      render();
      applyMarkers();
    });
  }

  function render() {
    buildPopover();
    var list = byId('communityScriptsList');
    if (!list) return;
    list.textContent = '';
    if (!loaded) {
      list.appendChild(el('div', { className: 'tools-hint' }, 'Loading…'));
      return;
    }
    if (!sources.length) {
      list.appendChild(el('div', { className: 'tools-hint community-empty' },
        'No scripts yet. Signal scripts or rule sets saved to your account show up here.'));
      return;
    }
    sources.forEach(function (s) {
      var row = el('div', { className: 'tools-row community-row', 'data-name': String(s.name).toLowerCase() });
      row.appendChild(el('span', { className: 'community-row-name' },
        s.own ? s.name + ' (yours)' : s.author ? s.name + ' by ' + s.author : s.name));
      var label = el('label', { className: 'toggle-switch', title: 'Show/hide buy/sell markers on the main chart' });
      var input = el('input', { type: 'checkbox', 'data-community-script-id': s.id });
      input.checked = active.has(s.id);
      label.appendChild(input);
      label.appendChild(el('span', { className: 'toggle-slider' }));
      row.appendChild(label);
      list.appendChild(row);
    });
  }

  // Who the sources belong to; a sign-in event for the same account changes nothing here.
  function accountKey() {
    var user = state().user;
    if (!(user && user.isLoggedIn)) return 'out';
    var s = storage();
    var u = s && typeof s.safeStorageGetJson === 'function' ? s.safeStorageGetJson('ksv_user', null) : null;
    var id = u && typeof u === 'object' ? (u.id !== undefined && u.id !== null ? u.id : u.email) : null;
    return 'in:' + (id !== undefined && id !== null ? String(id) : '');
  }
  var loadedAccount = null;

  function reload() {
    var token = ++loadToken;
    loadedAccount = accountKey();
    loaded = false;
    render();
    var L = global.KSV_scriptLibrary;
    var user = state().user;
    if (!(user && user.isLoggedIn)) {
      sources = [];
      loaded = true;
      lastLoadFailed = false;
      render();
      return applyMarkers();
    }
    var call = function (name) {
      if (!L || typeof L[name] !== 'function') return Promise.resolve(null);
      return Promise.resolve(L[name]()).catch(function () { return null; });
    };
    return Promise.all([call('listOwnMarkerSources'), call('listSharedScripts')]).then(function (r) {
      if (token !== loadToken) return;
      lastLoadFailed = !(r[0] && r[0].ok) || !(r[1] && r[1].ok);
      var mine = r[0] && r[0].ok && Array.isArray(r[0].scripts) ? r[0].scripts : [];
      var shared = r[1] && r[1].ok && Array.isArray(r[1].scripts) ? r[1].scripts : [];
      sources = mine.map(function (s) { return { id: String(s.id), name: String(s.name || 'Untitled'), code: s.code, own: true }; })
        .concat(shared.map(function (s) {
          return { id: String(s.id), name: String(s.name || 'Untitled'), code: s.code, author: s.author ? String(s.author) : null };
        }));
      loaded = true;
      render();
      return applyMarkers();
    });
  }

  function init() {
    if (initialized || !doc) return;
    initialized = true;
    active = readActive();
    buildPopover();
    var btn = byId('btnSignalMarkers');
    if (btn) btn.addEventListener('click', function (e) {
      e.stopPropagation();
      var a = global.KSV_actions || {};
      if (typeof a.toggleExclusive === 'function') a.toggleExclusive('signalMarkers');
      var ui = global.KSV_ui;
      if (ui && typeof ui.updateTabbarActive === 'function') ui.updateTabbarActive();
    });
    global.addEventListener('ksv:auth-changed', function () {
      if (accountKey() === loadedAccount) {
        render();
        return;
      }
      // Another account (or none): its stored choice, which a logout has cleared.
      active = readActive();
      reload();
    });
    // The first load competes with the chart's start-up; one that failed is tried again once the
    // workspace is shown.
    global.addEventListener('ksv:workspace-ready', function () {
      if (lastLoadFailed) reload();
      else if (applyWaitsForCandles) applyMarkers();
    });
    reload();
  }

  global.KSV_communityScripts = { init: init, reload: reload, applyMarkers: applyMarkers, MARKER_PALETTE: MARKER_PALETTE };
})(typeof window !== 'undefined' ? window : globalThis);
