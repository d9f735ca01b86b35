// Custom indicators: the user's own and public indicator lists, the "Custom Indicator" drawer with
// its editor, the first five extra slots, and the debounced batch recompute that keeps their series
// in step with the candles. Names, authors and script errors from the service or other users enter
// the page as text only.
(function (global) {
  'use strict';

  var ACTIVE_KEY = 'ksv_community_indicators_active_v1';
  var MAX_ACTIVE = 5;
  var SLOT_RANGE = [0, 5];
  var CHEVRON = '<svg class="tools-chevron" width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="M2 3.5 5 6.5 8 3.5"/></svg>';
  var PLACEHOLDER = "return [{ name: 'My Indicator', type: 'line', data: api.candles.map(c => c.close) }];";

  var doc = global.document;
  var activeIds = [];
  var own = [];
  var publicList = [];
  var loaded = false;
  var generation = 0;
  var lastSignature = null;
  var timer = null;
  var timerDelay = 0;
  var running = false;
  var rerunPending = false;
  var pending = { showLoading: false, force: false };
  var editing = null; // the indicator record loaded into the editor
  var initialized = false;
  var reloadToken = 0;
  var lastLoadFailed = false;
  var loadedAccount = null;

  function byId(id) {
    return doc ? doc.getElementById(id) : null;
  }
  function state() {
    var s = global.KSV_state && global.KSV_state.state;
    return s || {};
  }
  var act = global.KSV_engineContext.forPage('[custom-indicators]').act;
  function panels() {
    return global.KSV_communityPanels || null;
  }
  function indicators() {
    return global.KSV_communityIndicators || null;
  }
  function library() {
    return global.KSV_scriptLibrary || null;
  }
  function toast(message, ms) {
    var t = global.KSV_toast;
    if (t && typeof t.showToast === 'function') t.showToast(message, ms);
  }
  function storage() {
    return global.KSV_storagePolicy || null;
  }
  function isLoggedIn() {
    var u = state().user;
    return !!(u && u.isLoggedIn);
  }
  // Who the lists belong to; a sign-in event for the same account changes nothing here.
  function accountKey() {
    if (!isLoggedIn()) return 'out';
    var s = storage();
    var u = s && typeof s.safeStorageGetJson === 'function' ? s.safeStorageGetJson('ksv_user', null) : null;
    var id = u && typeof u === 'object' ? (u.id !== undefined && u.id !== null ? u.id : u.email) : null;
    return 'in:' + (id !== undefined && id !== null ? String(id) : '');
  }

  function el(tag, attrs, text) {
    var node = doc.createElement(tag);
    if (attrs) {
      Object.keys(attrs).forEach(function (k) {
        if (k === 'className') node.className = attrs[k];
        else node.setAttribute(k, attrs[k]);
      });
    }
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // ---- active ids ------------------------------------------------------------------------------

  function readActive() {
    var s = storage();
    var list = s && typeof s.safeStorageGetJson === 'function' ? s.safeStorageGetJson(ACTIVE_KEY, []) : [];
    if (!Array.isArray(list)) return [];
    var seen = new Set();
    return list.map(String).filter(function (id) {
      if (seen.has(id)) return false;
      seen.add(id);
      return true;
    }).slice(0, MAX_ACTIVE);
  }
  function storeActive() {
    var s = storage();
    if (s && typeof s.safeStorageSetJson === 'function') s.safeStorageSetJson(ACTIVE_KEY, activeIds);
  }
  function isActive(id) {
    return activeIds.indexOf(String(id)) >= 0;
  }

  function recordOf(id) {
    var key = String(id);
    for (var i = 0; i < own.length; i++) if (String(own[i].id) === key) return own[i];
    for (var j = 0; j < publicList.length; j++) if (String(publicList[j].id) === key) return publicList[j];
    return null;
  }

  // ---- candles -------------------------------------------------------------------------------

  function enrichedCandles() {
    var st = state();
    return enrichedFor(st.market && Array.isArray(st.market.candles) ? st.market.candles : []);
  }

  function enrichedFor(candles) {
    var B = global.KSV_backtest;
    var st = state();
    if (!B || !candles.length) return [];
    try {
      return B.injectIndicators(B.buildBacktestCandles({ candles: candles, derivatives: st.derivatives || {} }));
    } catch (err) {
      console.warn('[custom-indicators] enrichment failed', err);
      return [];
    }
  }

  function signatureOf(candles) {
    if (!candles || !candles.length) return '0::';
    var part = function (c) { return [c.time, c.open, c.high, c.low, c.close, c.volume].join(','); };
    return candles.length + ':' + part(candles[0]) + ':' + part(candles[candles.length - 1]);
  }

  function refreshLayout() {
    ['resizeChartsToContainers', 'resizeCanvases', 'scheduleDerivativeOverlaysRedraw',
      'applySharedTimeAxisVisibility', 'schedulePersistLayout'].forEach(function (name) { act(name); });
  }

  // ---- results kept by history -----------------------------------------------------------------

  // The series last computed for a few histories, so a change of history (a load of another
  // timeframe or symbol, a replay's end) draws the slots with the candles, in the same task, as
  // the built-in panels are drawn: a frame later they would hold the former history's points on
  // the new time axis, or nothing.
  var KEPT_HISTORIES = 4;
  var kept = [];

  function candleKey(c) {
    return c ? [c.time, c.open, c.high, c.low, c.close].join(',') : '';
  }

  function keep(signature, id, result, candles) {
    if (!result || !result.ok) return;
    // A replay's steps each show another history: kept, they would push out the live one its
    // end goes back to.
    var r = state().replay;
    if (r && r.active) return;
    var entry = null;
    for (var i = 0; i < kept.length; i++) if (kept[i].signature === signature) entry = kept[i];
    if (!entry) {
      var n = candles.length;
      entry = { signature: signature, byId: {}, count: n, firstKey: candleKey(candles[0]), lastTime: n ? candles[n - 1].time : null };
      kept.unshift(entry);
      if (kept.length > KEPT_HISTORIES) kept.length = KEPT_HISTORIES;
    }
    entry.byId[String(id)] = result.series;
  }

  function covers(entry) {
    for (var j = 0; j < activeIds.length; j++) if (!entry.byId[activeIds[j]]) return false;
    return true;
  }

  function keptFor(signature) {
    for (var i = 0; i < kept.length; i++) if (kept[i].signature === signature && covers(kept[i])) return kept[i];
    return null;
  }

  // The same history with only its forming bar moved on (or one bar more) while it was not
  // shown: drawn as kept, the newest bar waits for the recompute that follows.
  function keptNear(candles) {
    var n = candles.length;
    if (!n) return null;
    for (var i = 0; i < kept.length; i++) {
      var e = kept[i];
      if (!covers(e) || e.firstKey !== candleKey(candles[0])) continue;
      if ((e.count === n && e.lastTime === candles[n - 1].time) || (e.count + 1 === n && n > 1 && e.lastTime === candles[n - 2].time)) return e;
    }
    return null;
  }

  // Computes the active indicators on candles about to be shown; drawHistoryNow draws them once
  // those candles are the chart's. Gives up after `waitMs`, leaving the slots to the recompute.
  function prepareHistory(candles, waitMs) {
    var I = indicators();
    var list = Array.isArray(candles) ? candles : [];
    if (!activeIds.length || !I || !list.length) return Promise.resolve(false);
    var enriched = enrichedFor(list);
    var signature = signatureOf(enriched);
    if (keptFor(signature)) return Promise.resolve(true);
    var items = activeIds.map(function (id) {
      var record = recordOf(id);
      return record ? { id: String(record.id), code: record.code } : null;
    }).filter(Boolean);
    if (!items.length) return Promise.resolve(false);
    var run = I.computeSeriesForIndicators(items, enriched).then(function (results) {
      (results || []).forEach(function (r) { keep(signature, r.id, r, enriched); });
      return !!keptFor(signature);
    }).catch(function () { return false; });
    if (!(waitMs > 0)) return run;
    return Promise.race([run, new Promise(function (resolve) { setTimeout(function () { resolve(false); }, waitMs); })]);
  }

  // Draws every active slot from the series kept for the candles shown now; false when any of
  // them has none, and the caller recomputes.
  function drawHistoryNow() {
    var p = panels();
    if (!activeIds.length) return true;
    if (!p) return false;
    var candles = enrichedCandles();
    var signature = signatureOf(candles);
    var entry = candles.length ? keptFor(signature) || keptNear(candles) : null;
    if (!entry) return false;
    // A run still on its way was computed for another history.
    generation++;
    lastSignature = signature;
    activeIds.forEach(function (id) {
      p.renderSeries(id, entry.byId[id], candles);
    });
    return true;
  }

  // ---- runs ------------------------------------------------------------------------------------

  function failSlot(record, id, error) {
    var p = panels();
    if (p) p.setError(id, error);
    toast((record ? record.name : 'Indicator') + ': ' + error, 3000);
  }

  function currentSignature() {
    var st = state();
    return signatureOf(st.market && Array.isArray(st.market.candles) ? st.market.candles : []);
  }

  function runSingle(id, gen, candles, signature, showLoading) {
    var record = recordOf(id);
    var p = panels();
    var I = indicators();
    if (!record || !p || !I || !isActive(id)) return Promise.resolve();
    if (showLoading !== false) p.setLoading(id, true);
    return I.computeSeriesForIndicator(record.code, candles).then(function (r) {
      if (!isActive(id)) return;
      if (gen !== generation || currentSignature() !== signature) {
        // A newer activation or release overtook this run: the slot still needs its series.
        scheduleRecompute({ force: true });
        return;
      }
      if (!r.ok) failSlot(record, id, r.error);
      else {
        keep(signature, id, r, candles);
        p.renderSeries(id, r.series, candles);
      }
    });
  }

  // A replay reveals a bar every 50-1600 ms: held for the live feed's 2 s, the panels trailed a
  // played replay by up to 25 bars. During one a run starts at the step that asks for it, one at a
  // time; steps made while it runs are taken up by the one run after it.
  function recomputeDelay() {
    var r = state().replay;
    if (r && r.active) return 0;
    return pending.showLoading ? 180 : 2000;
  }

  function scheduleRecompute(options) {
    if (!activeIds.length) return;
    var o = options || {};
    pending.showLoading = pending.showLoading || !!o.showLoading;
    pending.force = pending.force || !!o.force;
    var delay = recomputeDelay();
    if (timer !== null) {
      // Only a replay's step overtakes a wait already running (one asked for before it began).
      if (delay > 0 || timerDelay === 0) return;
      clearTimeout(timer);
    }
    timerDelay = delay;
    timer = setTimeout(function () {
      timer = null;
      var flags = pending;
      pending = { showLoading: false, force: false };
      runBatch(flags);
    }, delay);
  }

  function runBatch(flags) {
    if (!activeIds.length) return Promise.resolve();
    if (running) {
      rerunPending = true;
      pending.showLoading = pending.showLoading || !!flags.showLoading;
      return Promise.resolve();
    }
    running = true;
    var gen = ++generation;
    var candles = enrichedCandles();
    var signature = signatureOf(candles);
    var done = function () {
      running = false;
      if (rerunPending && activeIds.length) {
        rerunPending = false;
        var show = pending.showLoading;
        pending.showLoading = false;
        scheduleRecompute({ force: true, showLoading: show });
      }
    };
    if (!flags.force && signature === lastSignature) {
      done();
      return Promise.resolve();
    }
    lastSignature = signature;
    var items = activeIds.map(function (id) {
      var record = recordOf(id);
      return record ? { id: record.id, code: record.code, record: record } : null;
    }).filter(Boolean);
    var p = panels();
    var I = indicators();
    if (!items.length || !p || !I) {
      done();
      return Promise.resolve();
    }
    if (flags.showLoading) items.forEach(function (item) { p.setLoading(String(item.id), true); });
    return I.computeSeriesForIndicators(items.map(function (it) { return { id: String(it.id), code: it.code }; }), candles)
      .then(function (results) {
        if (gen !== generation) return;
        results.forEach(function (r) {
          var id = String(r.id);
          if (!isActive(id)) return;
          if (!r.ok) failSlot(recordOf(id), id, r.error);
          else {
            keep(signature, id, r, candles);
            p.renderSeries(id, r.series, candles);
          }
        });
      })
      .catch(function (err) { console.warn('[custom-indicators] batch failed', err); })
      .then(done);
  }

  // ---- activation ------------------------------------------------------------------------------

  function toggleIndicator(id) {
    var key = String(id);
    var p = panels();
    if (isActive(key)) {
      generation++;
      if (p) p.release(key);
      activeIds = activeIds.filter(function (x) { return x !== key; });
      storeActive();
      renderLists();
      refreshLayout();
      return;
    }
    if (activeIds.length >= MAX_ACTIVE) {
      toast('All 5 indicator slots are in use — turn one off first.', 2500);
      return;
    }
    var record = recordOf(key);
    if (!record || !p) return;
    if (p.allocate(key, record.name, { range: SLOT_RANGE }) < 0) {
      toast('All 5 indicator slots are in use — turn one off first.', 2500);
      return;
    }
    activeIds.push(key);
    storeActive();
    renderLists();
    refreshLayout();
    var gen = ++generation;
    var candles = enrichedCandles();
    var signature = signatureOf(candles);
    lastSignature = signature;
    runSingle(key, gen, candles, signature, true);
  }

  function closeSlot(index) {
    var p = panels();
    if (!p) return;
    var owner = p.getSlotIdByIndex(index);
    p.releaseSlotByIndex(index);
    generation++;
    lastSignature = null;
    if (owner !== null && owner !== undefined) {
      activeIds = activeIds.filter(function (x) { return x !== String(owner); });
      storeActive();
    }
    renderLists();
    refreshLayout();
  }

  function onSlotControl(e) {
    var b = e.target && e.target.closest ? e.target.closest('button') : null;
    if (!b) return;
    var action = b.getAttribute('data-community-panel-action');
    var slot = Number(b.getAttribute('data-community-panel-slot'));
    if (!action) {
      var m = /^(moveUp|moveDown|close)CommunityPanel(\d+)$/.exec(b.id || '');
      if (!m) return;
      action = m[1] === 'moveUp' ? 'up' : m[1] === 'moveDown' ? 'down' : 'close';
      slot = Number(m[2]);
    }
    if (!(slot >= 1 && slot <= MAX_ACTIVE)) return; // slots 6 to 10 belong to the order-flow panels
    e.preventDefault();
    e.stopPropagation();
    if (action === 'close') {
      closeSlot(slot - 1);
    } else if (action === 'up' || action === 'down') {
      var panel = b.closest('.panel-community') || byId('communityPanel' + slot);
      if (panel) act('swapPanelWithNeighbor', panel, action === 'up' ? -1 : 1);
      act('applySharedTimeAxisVisibility');
      act('scheduleDerivativeOverlaysRedraw');
      act('schedulePersistLayout');
    }
  }

  // ---- lists -------------------------------------------------------------------------------------

  function switchEl(id, title) {
    var label = el('label', { className: 'toggle-switch', title: title });
    var input = el('input', { type: 'checkbox', 'data-community-indicator-toggle-id': String(id) });
    input.checked = isActive(id);
    label.appendChild(input);
    label.appendChild(el('span', { className: 'toggle-slider' }));
    return label;
  }

  function ensureIndicatorsDrawerLists() {
    var host = byId('communityIndicatorLists');
    if (!host || byId('communityIndicatorsList')) return;
    var add = el('button', { id: 'btnNewCommunityIndicator', type: 'button', className: 'tools-btn community-new-btn' }, '+ New indicator');
    add.addEventListener('click', function () { openDrawer(); });
    host.appendChild(add);
    host.appendChild(el('div', { className: 'tools-subhead' }, 'Your indicators'));
    host.appendChild(el('div', { id: 'communityIndicatorsList', className: 'community-list' }));
    host.appendChild(el('div', { className: 'tools-subhead' }, 'Public indicators'));
    host.appendChild(el('div', { id: 'communityDiscoverList', className: 'community-list' }));
    host.addEventListener('change', function (e) {
      var t = e.target;
      var id = t && t.getAttribute && t.getAttribute('data-community-indicator-toggle-id');
      if (id !== null && id !== undefined) toggleIndicator(id);
    });
    host.addEventListener('click', function (e) {
      var fav = e.target && e.target.closest ? e.target.closest('[data-community-favorite-id]') : null;
      if (fav) favorite(fav.getAttribute('data-community-favorite-id'));
    });
  }

  function message(list, text) {
    list.textContent = '';
    list.appendChild(el('div', { className: 'tools-hint community-empty' }, text));
  }

  function renderOwnList() {
    var list = byId('communityIndicatorsList');
    if (!list) return;
    if (!loaded) return message(list, 'Loading…');
    if (!own.length) return message(list, 'No custom indicators yet — create one with the button above.');
    list.textContent = '';
    own.forEach(function (rec) {
      var row = el('div', { className: 'tools-row community-row', 'data-name': String(rec.name).toLowerCase() });
      row.appendChild(el('span', { className: 'tools-label community-row-name' }, rec.name));
      row.appendChild(switchEl(rec.id, "Show/hide this indicator's panel"));
      list.appendChild(row);
    });
  }

  function renderDiscoverList() {
    var list = byId('communityDiscoverList');
    if (!list) return;
    if (!loaded) return message(list, 'Loading…');
    if (!publicList.length) return message(list, 'No public indicators shared yet.');
    list.textContent = '';
    publicList.forEach(function (rec) {
      var row = el('div', { className: 'tools-row community-row', 'data-name': String(rec.name).toLowerCase() });
      var fav = el('button', {
        type: 'button', className: 'community-fav' + (rec.isFavorited ? ' active' : ''),
        title: rec.isFavorited ? 'Remove favorite' : 'Favorite', 'data-community-favorite-id': rec.id,
      });
      fav.appendChild(el('span', { className: 'community-fav-star', 'aria-hidden': 'true' }, rec.isFavorited ? '★' : '☆'));
      fav.appendChild(el('span', { className: 'community-fav-count' }, rec.favorites));
      row.appendChild(fav);
      row.appendChild(el('span', { className: 'tools-label community-row-name' }, rec.authorName ? rec.name + ' by ' + rec.authorName : rec.name));
      row.appendChild(switchEl(rec.id, "Show/hide this indicator's panel"));
      list.appendChild(row);
    });
  }

  function renderDrawerList() {
    var list = byId('myCommunityIndicatorsList');
    if (!list) return;
    if (!loaded) return message(list, 'Loading…');
    if (!own.length) return message(list, 'No indicators saved yet.');
    list.textContent = '';
    own.forEach(function (rec) {
      var card = el('div', { className: 'community-card', 'data-name': String(rec.name).toLowerCase(), 'data-community-edit-id': String(rec.id) });
      card.appendChild(el('span', { className: 'community-card-name' }, rec.name));
      var del = el('button', { type: 'button', className: 'community-card-delete', title: 'Delete', 'aria-label': 'Delete', 'data-community-delete-id': String(rec.id) }, '×');
      card.appendChild(del);
      list.appendChild(card);
    });
  }

  function renderLists() {
    ensureIndicatorsDrawerLists();
    renderOwnList();
    renderDiscoverList();
    renderDrawerList();
  }

  function favorite(id) {
    if (!isLoggedIn()) {
      toast('Login to favorite indicators.', 2000);
      act('openLoginModal');
      return;
    }
    var I = indicators();
    if (!I) return;
    I.toggleFavorite(id).then(function (r) {
      if (!r || !r.ok || !r.data || typeof r.data !== 'object') {
        toast('Could not update favorite.', 2000);
        return;
      }
      var rec = publicList.find(function (p) { return p.id === String(id); });
      if (rec) {
        rec.isFavorited = r.data.is_favorited === true;
        var n = Number(r.data.favorites);
        if (isFinite(n)) rec.favorites = n;
      }
      renderDiscoverList();
    });
  }

  // ---- drawer ----------------------------------------------------------------------------------

  function drawerEl() {
    return byId('communityBuilderDrawer');
  }

  function buildDrawerBody() {
    var drawer = drawerEl();
    var body = drawer ? drawer.querySelector('.premium-drawer-body') : null;
    if (!body || byId('communityIndicatorEditor')) return;
    var link = el('a', {
      className: 'community-editor-link', target: '_blank', rel: 'noopener noreferrer',
      title: 'More room to write, test and manage your scripts',
      href: frontendBase() + '/custom-indicators',
    }, 'Dedicated editor');
    body.appendChild(link);

    // The drawers' own collapsible section: its title bar, chevron and body, and its click here
    // only (the shared wiring is told it is bound).
    var how = el('div', { className: 'tools-section collapsed', 'data-section': 'communityHowItWorks' });
    var toggle = el('button', { type: 'button', className: 'tools-section-title tools-section-toggle', 'aria-expanded': 'false', 'data-ksv-section-bound': '1' });
    toggle.appendChild(el('span', null, 'How it works'));
    toggle.insertAdjacentHTML('beforeend', CHEVRON);
    var content = el('div', { className: 'tools-section-body community-how' });
    content.appendChild(el('p', { className: 'tools-hint' }, 'Your script receives api.candles, one record per candle with fields such as close, open, high, ' +
      'low, volume, rsi, atr, long_short_ratio, long_short_ratio_change, price_change, funding_rate, trends, ' +
      'taker_delta, taker_buy_ratio, taker_delta_pctl, cvd and cvd_change.'));
    content.appendChild(el('p', { className: 'tools-hint' }, 'It must return a list of series { name, type, color, data }: type "line" or "histogram", ' +
      'and data with one number or null per candle.'));
    content.appendChild(el('p', { className: 'tools-hint' }, 'Up to five custom indicators can be active at once.'));
    how.appendChild(toggle);
    how.appendChild(content);
    toggle.addEventListener('click', function () {
      var collapsed = !how.classList.contains('collapsed');
      how.classList.toggle('collapsed', collapsed);
      toggle.setAttribute('aria-expanded', collapsed ? 'false' : 'true');
    });
    body.appendChild(how);

    body.appendChild(el('div', { className: 'tools-section-title' }, 'Your indicators'));
    var mine = el('div', { id: 'myCommunityIndicatorsList', className: 'community-cards' });
    body.appendChild(mine);
    mine.addEventListener('click', function (e) {
      var del = e.target.closest('[data-community-delete-id]');
      if (del) {
        e.stopPropagation();
        deleteIndicator(del.getAttribute('data-community-delete-id'));
        return;
      }
      var card = e.target.closest('[data-community-edit-id]');
      if (card) editIndicator(card.getAttribute('data-community-edit-id'));
    });

    body.appendChild(el('div', { className: 'tools-section-title' }, 'Editor'));
    var editor = el('textarea', {
      id: 'communityIndicatorEditor', className: 'community-editor', spellcheck: 'false', placeholder: PLACEHOLDER, rows: '12',
    });
    body.appendChild(editor);
    var status = el('div', { id: 'communityIndicatorStatus', className: 'community-status' });
    status.hidden = true;
    body.appendChild(status);
    var buttons = el('div', { className: 'community-actions' });
    var reset = el('button', { id: 'btnCommunityIndicatorReset', type: 'button', className: 'btn' }, 'Reset');
    var save = el('button', { id: 'btnCommunityIndicatorSave', type: 'button', className: 'btn primary' }, 'Save');
    buttons.appendChild(reset);
    buttons.appendChild(save);
    body.appendChild(buttons);
    reset.addEventListener('click', resetEditor);
    save.addEventListener('click', function () { saveIndicator(); });

    var close = byId('btnCommunityBuilderDrawerClose');
    if (close) close.addEventListener('click', function (e) {
      e.stopPropagation();
      closeDrawer();
    });
    var dock = drawer.querySelector('.js-dock-toggle');
    if (dock) dock.addEventListener('click', function (e) {
      e.stopPropagation();
      var st = state();
      if (!st.communityBuilderDrawer) st.communityBuilderDrawer = { open: false, dock: 'right' };
      st.communityBuilderDrawer.dock = st.communityBuilderDrawer.dock === 'bottom' ? 'right' : 'bottom';
      applyDock();
      act('resizeChartsToContainers');
    });
    applyDock();
  }

  function applyDock() {
    var drawer = drawerEl();
    if (!drawer) return;
    var rec = state().communityBuilderDrawer;
    var bottom = !!(rec && rec.dock === 'bottom');
    drawer.classList.toggle('dock-right', !bottom);
    drawer.classList.toggle('dock-bottom', bottom);
    var parent = drawer.parentElement;
    if (parent) {
      var anyBottom = Array.prototype.some.call(parent.children, function (c) {
        return c.classList && c.classList.contains('premium-drawer') && c.classList.contains('dock-bottom');
      });
      parent.classList.toggle('drawer-bottom', anyBottom);
    }
    var toggle = drawer.querySelector('.js-dock-toggle');
    if (toggle) {
      var label = bottom ? 'Move to right side' : 'Move to bottom';
      toggle.setAttribute('aria-label', label);
      toggle.setAttribute('title', label);
    }
  }

  function frontendBase() {
    var v = global.FRONTEND_BASE;
    if (typeof v !== 'string' || !/^https?:\/\//i.test(v)) {
      var k = global.KSV_constants;
      v = k && typeof k.FRONTEND_BASE === 'string' ? k.FRONTEND_BASE : '';
    }
    return String(v || '').replace(/\/+$/, '');
  }

  function setDrawerOpen(open) {
    var drawer = drawerEl();
    var st = state();
    if (!st.communityBuilderDrawer) st.communityBuilderDrawer = { open: false, dock: 'right' };
    st.communityBuilderDrawer.open = !!open;
    if (!drawer) return;
    drawer.classList.toggle('open', !!open);
    drawer.setAttribute('aria-hidden', open ? 'false' : 'true');
  }

  function openDrawer() {
    act('closeAllPopovers');
    resetEditor();
    act('closeAllDrawers');
    buildDrawerBody();
    renderDrawerList();
    setDrawerOpen(true);
    act('resizeChartsToContainers');
  }

  function closeDrawer() {
    var drawer = drawerEl();
    var wasOpen = !!(drawer && drawer.classList.contains('open'));
    setDrawerOpen(false);
    if (wasOpen) act('resizeChartsToContainers');
  }

  function setStatus(text, isError) {
    var s = byId('communityIndicatorStatus');
    if (!s) return;
    s.textContent = text || '';
    s.hidden = !text;
    s.classList.toggle('is-error', !!(text && isError));
  }

  function resetEditor() {
    editing = null;
    var editor = byId('communityIndicatorEditor');
    if (editor) editor.value = '';
    setStatus('');
  }

  function editIndicator(id) {
    var rec = own.find(function (r) { return String(r.id) === String(id); });
    if (!rec) return;
    editing = rec;
    var editor = byId('communityIndicatorEditor');
    if (editor) editor.value = rec.code;
    setStatus('Editing "' + rec.name + '" — saving creates a new version (old one stays unless you delete it).', false);
  }

  function askName(defaultName) {
    var D = global.KSV_dialog;
    if (D && typeof D.prompt === 'function') {
      return Promise.resolve(D.prompt({ message: 'Name this indicator:', placeholder: 'e.g. LSR + Price Rising', defaultValue: defaultName || '' }));
    }
    return Promise.resolve(null);
  }

  function saveIndicator() {
    var editor = byId('communityIndicatorEditor');
    var code = editor ? editor.value : '';
    if (!code.trim()) {
      setStatus('Nothing to save — the editor is empty.', true);
      return Promise.resolve();
    }
    var candles = enrichedCandles();
    var test = candles.length && indicators()
      ? indicators().computeSeriesForIndicator(code, candles)
      : Promise.resolve({ ok: true });
    return test.then(function (r) {
      if (!r.ok) {
        setStatus(r.error, true);
        return null;
      }
      return askName(editing ? editing.name : '');
    }).then(function (name) {
      if (name === null || name === undefined || name === false) return;
      var trimmed = String(name).trim();
      if (!trimmed) return;
      var L = library();
      if (!L || typeof L.saveIndicator !== 'function') {
        setStatus('Save is not available right now.', true);
        return;
      }
      return Promise.resolve(L.saveIndicator(trimmed, code)).then(function (res) {
        if (!res || !res.ok) {
          setStatus((res && res.error) || 'Could not save indicator.', true);
          return;
        }
        toast('Indicator saved to your account.', 1500);
        setStatus('');
        return reload();
      });
    });
  }

  function confirmDelete() {
    var D = global.KSV_dialog;
    if (D && typeof D.confirm === 'function') {
      return Promise.resolve(D.confirm({ message: 'Delete this indicator?', confirmLabel: 'Delete', danger: true }));
    }
    return Promise.resolve(false);
  }

  function deleteIndicator(id) {
    return confirmDelete().then(function (ok) {
      if (!ok) return;
      if (isActive(id)) toggleIndicator(id);
      var L = library();
      if (!L || typeof L.deleteIndicator !== 'function') {
        toast('Could not delete indicator.', 2000);
        return;
      }
      return Promise.resolve(L.deleteIndicator(id)).then(function (res) {
        if (!res || !res.ok) {
          toast((res && res.error) || 'Could not delete indicator.', 2000);
          return;
        }
        toast('Indicator deleted.', 1500);
        if (editing && String(editing.id) === String(id)) resetEditor();
        return reload();
      });
    });
  }

  // ---- loading -----------------------------------------------------------------------------------

  // Stored ids first, then any slot held now; at most five.
  function activeAndStored() {
    var out = [];
    activeIds.concat(readActive()).forEach(function (id) {
      if (out.indexOf(id) < 0 && out.length < MAX_ACTIVE) out.push(id);
    });
    return out;
  }

  // The own list and the public catalogue whatever the session: signed out the own list comes
  // back empty and public indicators keep their slots.
  function reload() {
    var token = ++reloadToken;
    var previous = loadedAccount;
    loadedAccount = accountKey();
    // Another account's (or no account's) page: the last one's own indicators go at once instead of
    // staying on screen until the lists answer.
    if (previous !== null && previous !== loadedAccount && own.length) {
      var p = panels();
      var mineBefore = own.map(function (x) { return x.id; });
      own = [];
      generation++;
      lastSignature = null;
      if (p) mineBefore.forEach(function (id) { if (isActive(id)) p.release(id); });
      activeIds = activeIds.filter(function (id) { return mineBefore.indexOf(id) < 0; });
      refreshLayout();
    }
    loaded = false;
    renderLists();
    var L = library();
    var ownCall = L && typeof L.listIndicators === 'function' ? Promise.resolve(L.listIndicators()) : Promise.resolve(null);
    return ownCall.catch(function () { return null; }).then(function (r) {
      var ownLoaded = !!(r && r.ok);
      // Signed out the refusal is the answer, not a failure worth another try.
      lastLoadFailed = !ownLoaded && isLoggedIn();
      var mine = ownLoaded && Array.isArray(r.indicators) ? r.indicators : [];
      var I = indicators();
      var pub = I ? I.listPublicIndicators(mine.map(function (x) { return x.id; })) : Promise.resolve({ indicators: [] });
      return pub.catch(function () { return { indicators: [] }; }).then(function (p) {
        if (token !== reloadToken) return;
        var held = activeIds.slice();
        activeIds = activeAndStored();
        own = mine.map(function (x) { return { id: String(x.id), name: String(x.name || 'Untitled'), code: x.code }; });
        publicList = p && Array.isArray(p.indicators) ? p.indicators : [];
        loaded = true;
        renderLists();
        restoreActive(ownLoaded, held);
      });
    });
  }

  // Ids without a record lose their slot. They leave the stored choice only when the own list
  // answered: one that could not be listed (signed out, a failed request) may be the user's own
  // and comes back with the next load that finds it.
  function restoreActive(ownLoaded, held) {
    var p = panels();
    var dropped = activeIds.filter(function (id) { return !recordOf(id) && held.indexOf(id) >= 0; });
    activeIds = activeIds.filter(function (id) { return !!recordOf(id); });
    if (dropped.length) {
      generation++;
      lastSignature = null;
      if (p) dropped.forEach(function (id) { p.release(id); });
    }
    if (ownLoaded) storeActive();
    if (!p || !activeIds.length) {
      renderLists();
      if (dropped.length) refreshLayout();
      return;
    }
    var gen = ++generation;
    var candles = enrichedCandles();
    var signature = signatureOf(candles);
    lastSignature = signature;
    var runs = activeIds.map(function (id) {
      var rec = recordOf(id);
      if (p.allocate(id, rec.name, { range: SLOT_RANGE }) < 0) return Promise.resolve();
      return runSingle(id, gen, candles, signature, true);
    });
    refreshLayout();
    Promise.all(runs).then(refreshLayout);
  }

  function init() {
    if (initialized || !doc) return;
    initialized = true;
    activeIds = readActive();
    doc.addEventListener('click', onSlotControl, true);
    buildDrawerBody();
    var rerender = function () { renderLists(); };
    global.addEventListener('ksv:auth-changed', function () {
      if (accountKey() !== loadedAccount) reload();
      else rerender();
    });
    // The indicators drawer builds its community tab during the page wiring, after this runs.
    // A first load that failed while competing with the chart's start-up is tried again then.
    global.addEventListener('ksv:workspace-ready', function () {
      if (lastLoadFailed) reload();
      else rerender();
    });
    var store = global.KSV_authStore;
    if (store && typeof store.subscribe === 'function') store.subscribe(rerender);
    reload();
  }

  global.KSV_communityBuilder = {
    init: init,
    reload: reload,
    closeDrawer: closeDrawer,
    openDrawer: openDrawer,
    scheduleRecompute: scheduleRecompute,
    prepareHistory: prepareHistory,
    drawHistoryNow: drawHistoryNow,
    toggleIndicator: toggleIndicator,
  };
})(typeof window !== 'undefined' ? window : globalThis);
