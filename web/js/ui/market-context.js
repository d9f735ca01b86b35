// The market-context watchlist beside the chart stack: BTC, ETH and a few crypto contracts, the
// macro rows of the market service, and equities traded as perpetual contracts, each with its
// last price and 24-hour change. Rows come from the service, the exchange's combined ticker
// stream and a 60-second poll of its 24-hour ticker; a row click switches the chart's market.
(function (global) {
  'use strict';

  var PREFS_KEY = 'ksv_market_context_preferences';
  var VISIBLE_KEY = 'ksv_market_context_visible';
  var REST_SOURCE = 'binance:futures_ticker_rest';
  var RECONNECT_MS = 5000;
  var POLL_MS = 60000;
  var FLASH_MS = 1100;
  var COPIED_MS = 700;
  var SKELETON_ROWS = 5;

  // ---- small helpers ------------------------------------------------------------------------
  function K() { return global.KSV_constants || {}; }
  function doc() { return global.document || null; }
  function byId(id) { var d = doc(); return d ? d.getElementById(id) : null; }
  function own(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }
  function isPlainObject(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }
  // Finite and within the chart's value range: anything else is no value.
  function finite(v) {
    if (v === null || v === undefined || v === '') return null;
    var n = Number(v);
    return Number.isFinite(n) && Math.abs(n) <= 90071992547409.91 ? n : null;
  }
  function storage() { return global.KSV_storagePolicy || null; }
  function setting(name, fallback) {
    var v = global[name];
    if (typeof v === 'string' && v) return v;
    return typeof K()[name] === 'string' && K()[name] ? K()[name] : fallback;
  }
  function mobileBreakpoint() { return Number(K().TOPBAR_MOBILE_BREAKPOINT) || 740; }
  function pageVisible() {
    var d = doc();
    return !d || d.visibilityState !== 'hidden';
  }

  // ---- the listed markets, rows and formats (ui/market-context-model.js) ---------------------
  // Without the model file the watchlist has no rows; its calls are skipped.
  var listed = global.KSV_marketContextModel || {};
  var fromModel = global.KSV_engineContext
    ? global.KSV_engineContext.sibling('KSV_marketContextModel', '[KSV_marketContext]')
    : function () { return function () { return undefined; }; };
  var STREAM_SOURCE = listed.STREAM_SOURCE;
  var EQUITIES = listed.EQUITIES || [];
  var CRYPTO = listed.CRYPTO || [];
  var EQUITIES_2 = listed.EQUITIES_2 || [];
  var DIVIDER_SYMBOLS = listed.DIVIDER_SYMBOLS || {};
  var contractOf = fromModel('contractOf');
  var symbolOfContract = fromModel('symbolOfContract');
  var groupOf = fromModel('groupOf');
  var emptyRow = fromModel('emptyRow');
  var tickerRow = fromModel('tickerRow');
  var parseTicker = fromModel('parseTicker');
  var defaultPreferences = fromModel('defaultPreferences');
  var normalizePreferences = fromModel('normalizePreferences');
  var isShown = fromModel('isShown');
  var btcRow = fromModel('btcRow');
  var buildRows = fromModel('buildRows');
  var visibleRows = fromModel('visibleRows');
  var formatLast = fromModel('formatLast');
  var formatChange = fromModel('formatChange');
  var flashFor = fromModel('flashFor');

  // ---- the rows on screen (ui/market-context-rows.js) --------------------------------------------
  // Without the file the list is not drawn.
  var drawing = global.KSV_marketContextRows || null;

  // ---- the module -------------------------------------------------------------------------------
  var ctx = null;
  var bound = false;
  var started = false;
  var pollTimer = null;
  var pollController = null;
  var polling = false;
  var fetching = null;
  var lastChanges = new Map();
  var flashes = new Map();
  var drawer = null;
  var search = '';

  function actions() { return global.KSV_actions || null; }
  function terminalState() {
    var a = actions();
    if (a && typeof a.getState === 'function') {
      try { return a.getState(); } catch (_) { return null; }
    }
    return global.KSV_state && global.KSV_state.state ? global.KSV_state.state : null;
  }

  function ensureContext() {
    var s = terminalState();
    if (!s) return ctx || (ctx = freshContext({}));
    if (!isPlainObject(s.context)) s.context = {};
    ctx = freshContext(s.context);
    return ctx;
  }
  function freshContext(c) {
    if (!Array.isArray(c.rows)) c.rows = [];
    if (!own(c, 'updatedAt')) c.updatedAt = null;
    c.loading = !!c.loading;
    if (!own(c, 'lastError')) c.lastError = null;
    ['btcTimer', 'btcLast', 'btcChangePercent', 'ethLast', 'ethChangePercent', 'tradfiSocket', 'tradfiReconnectTimer',
      'tradfiUpdatedAt', 'sortDirection'].forEach(function (k) { if (!own(c, k)) c[k] = null; });
    if (!(c.tradfiRowsMap instanceof Map)) {
      c.tradfiRowsMap = new Map();
      EQUITIES.forEach(function (e) { c.tradfiRowsMap.set(e.symbol, emptyRow(e)); });
    }
    if (!isPlainObject(c.preferences)) c.preferences = loadPreferences();
    return c;
  }
  function loadPreferences() {
    var st = storage();
    var raw = st && typeof st.safeStorageGetJson === 'function' ? st.safeStorageGetJson(PREFS_KEY, null) : null;
    return normalizePreferences(raw);
  }
  function savePreferences() {
    var st = storage();
    if (st && typeof st.safeStorageSetJson === 'function') st.safeStorageSetJson(PREFS_KEY, ctx.preferences);
  }

  function chartSymbol() {
    var s = terminalState();
    return s && s.market && s.market.symbol ? String(s.market.symbol).toUpperCase() : K().SYMBOL;
  }
  function chartCloses() {
    // The chart's candles stand in for BTC only while the chart shows BTC, and only its real
    // history: a replay's bars are a past price, and the row is the market's.
    var s = terminalState();
    if (!s || chartSymbol() !== 'BTCUSDT') return {};
    var live = s.live && s.live.currentCandle;
    var replay = !!(s.replay && s.replay.active);
    var history = s.market && (replay ? s.market.liveCandles : s.market.candles);
    var list = Array.isArray(history) ? history : [];
    var last = list.length ? list[list.length - 1] : null;
    return { chartLiveClose: live ? live.close : null, chartLastClose: last ? last.close : null };
  }
  function rowsContext() {
    var c = ensureContext();
    var closes = chartCloses();
    return Object.assign({}, c, closes);
  }

  function isVisible() {
    var c = ctx || (terminalState() && terminalState().context);
    return !(c && c.visible === false);
  }

  // ---- drawing ------------------------------------------------------------------------------
  // Whether the row's change starts a flash; the flash a row shows, or null. Runs on every
  // render so that a change is compared with the one drawn before it.
  function flashOf(row) {
    var key = String(row.key == null ? '' : row.key);
    var change = finite(row.changePercent);
    if (change !== null) {
      var cls = flashFor(lastChanges.has(key) ? lastChanges.get(key) : NaN, change);
      if (cls) {
        var now = Date.now();
        flashes.set(key, { cls: cls, startedAt: now, until: now + FLASH_MS });
        // The class goes when the flash ends, not at whichever frame comes next.
        if (shown) shown.timeout(scheduleRender, FLASH_MS);
      }
      lastChanges.set(key, change);
    }
    var flash = flashes.get(key);
    if (flash && flash.until <= Date.now()) {
      flashes.delete(key);
      flash = null;
    }
    return flash || null;
  }

  // Slot "<key> <n>": the n-th row of that key in the list, so that two service rows with one key
  // are two rows on screen.
  var drawnRows = new Map();
  function slotOf(key, n) { return key + ' ' + n; }
  function renderSkeleton() {
    var body = byId('marketContextBody');
    var d = doc();
    if (!body || !d) return;
    drawnRows.clear();
    while (body.firstChild) body.removeChild(body.firstChild);
    for (var i = 0; i < SKELETON_ROWS; i++) {
      var tr = d.createElement('tr');
      tr.className = 'market-context__row is-skeleton';
      for (var j = 0; j < 3; j++) {
        var td = d.createElement('td');
        var bar = d.createElement('span');
        bar.className = 'market-context__skeleton-bar';
        td.appendChild(bar);
        tr.appendChild(td);
      }
      body.appendChild(tr);
    }
  }
  function sorted() { return !!ctx && (ctx.sortDirection === 'asc' || ctx.sortDirection === 'desc'); }
  // The hairlines open the macro and equity blocks of the natural order; sorted by change the
  // rows of every group mix, so no row opens a block.
  function opensBlock(row) { return !sorted() && own(DIVIDER_SYMBOLS, String(row.symbol == null ? '' : row.symbol).toUpperCase()); }
  function drawRow(d, slot, row, active) {
    var view = drawnRows.get(slot);
    if (!view) {
      view = drawing.createRowView(d, String(row.key == null ? '' : row.key));
      drawnRows.set(slot, view);
    }
    drawing.updateRowView(d, view, row, active, flashOf(row), opensBlock(row));
    return view;
  }

  // Whether the list is on screen: the panel shown, the page visible and the cycle comparison not
  // in its place. Off screen the data is kept and drawn when the list shows again.
  var covered = false;
  function onScreen() {
    return !!ctx && ctx.visible !== false && pageVisible() && !covered;
  }

  function render() {
    var body = byId('marketContextBody');
    var d = doc();
    if (!started || !body || !d) return;
    ensureContext();
    if (ctx.visible !== false && pageVisible()) ensureFeeds();
    if (covered || !drawing) return;
    var active = chartSymbol();
    var seen = {};
    var views = visibleRows(rowsContext()).map(function (row) {
      var key = String(row.key == null ? '' : row.key);
      var n = own(seen, key) ? seen[key] + 1 : 0;
      seen[key] = n;
      return drawRow(d, slotOf(key, n), row, contractOf(row.symbol) === active);
    });
    var moved = drawing.placeRows(body, views.map(function (view) { return view.tr; }));
    if (moved.length) {
      views.forEach(function (view) { if (view.flash && moved.indexOf(view.tr) !== -1) drawing.continueFlash(view, view.flash); });
    }
    drawnRows.forEach(function (view, slot) { if (view.tr.parentNode !== body) drawnRows.delete(slot); });
  }

  // The BTC row follows the chart's candles between tickers: redrawn on its own, at the next frame.
  function updateBtcFromState() {
    if (!started || !onScreen()) return;
    global.KSV_engineContext.frame('market-context-btc', drawBtcRow);
  }
  function drawBtcRow() {
    var body = byId('marketContextBody');
    var d = doc();
    if (!body || !d || !drawing || !onScreen()) return;
    var view = drawnRows.get(slotOf('btc', 0));
    var row = btcRow(rowsContext());
    if (!view || view.tr.parentNode !== body) {
      if (isShown(row, ctx.preferences)) render();
      return;
    }
    drawing.updateRowView(d, view, row, chartSymbol() === 'BTCUSDT', flashOf(row), opensBlock(row));
  }

  function syncSortUi() {
    var cell = byId('marketContextSortPercent');
    var arrow = byId('marketContextSortArrow');
    var dir = ctx ? ctx.sortDirection : null;
    if (cell) cell.classList.toggle('is-sorted', dir === 'asc' || dir === 'desc');
    if (arrow) arrow.textContent = dir === 'asc' ? '\u25b2' : dir === 'desc' ? '\u25bc' : '';
  }
  function cycleSort() {
    ensureContext();
    ctx.sortDirection = ctx.sortDirection === null || ctx.sortDirection === undefined ? 'desc'
      : ctx.sortDirection === 'desc' ? 'asc' : null;
    syncSortUi();
    render();
  }

  // ---- the ticker stream ----------------------------------------------------------------------
  function streamUrl() {
    var names = EQUITIES.concat(CRYPTO, EQUITIES_2).map(function (e) { return e.contract.toLowerCase() + '@ticker'; });
    names.push('btcusdt@ticker', 'ethusdt@ticker');
    return setting('BINANCE_FUTURES_STREAM_BASE', 'wss://fstream.binance.com').replace(/\/+$/, '') +
      '/market/stream?streams=' + names.join('/');
  }
  // One pending reconnect at a time, and only while the panel is shown and the page visible;
  // a socket that is open or connecting is kept.
  var C = global.KSV_liveConnection;
  var stream = C && typeof C.createLiveConnection === 'function' ? C.createLiveConnection({
    addresses: streamUrl,
    canConnect: function () {
      return !!ctx && ctx.visible !== false && pageVisible() && typeof global.WebSocket === 'function';
    },
    delays: { afterOpen: RECONNECT_MS, nextAddress: RECONNECT_MS, setupFailed: RECONNECT_MS },
    errorCloses: true,
    onMessage: function (event) { onTickerMessage(event && event.data); },
    onSocket: function (sock) { if (ctx) ctx.tradfiSocket = sock; },
    onTimer: function (id) { if (ctx) ctx.tradfiReconnectTimer = id; },
  }) : null;
  function closeStream() {
    if (stream) stream.close();
  }
  function connectStream() {
    if (stream) stream.ensure();
  }

  // Applies one ticker to the context; true when something changed that the list shows.
  function applyTicker(t, source) {
    if (!t) return false;
    if (t.contract === 'BTCUSDT') {
      if (t.last !== null) ctx.btcLast = t.last;
      if (t.change !== null) ctx.btcChangePercent = t.change;
      return true;
    }
    if (t.contract === 'ETHUSDT') {
      if (t.last !== null) ctx.ethLast = t.last;
      if (t.change !== null) ctx.ethChangePercent = t.change;
      return true;
    }
    var symbol = symbolOfContract(t.contract);
    if (!symbol || t.last === null) return false;
    ctx.tradfiRowsMap.set(symbol, tickerRow(symbol, t.last, t.change, source));
    ctx.tradfiUpdatedAt = Date.now();
    return true;
  }
  function onTickerMessage(data) {
    var msg;
    try {
      msg = typeof data === 'string' ? JSON.parse(data) : data;
    } catch (err) {
      console.warn('[MarketContext] TradFi websocket message parse failed', err);
      return;
    }
    ensureContext();
    if (applyTicker(parseTicker(msg), STREAM_SOURCE)) scheduleRender();
  }
  // The stream sends a frame per contract, a few dozen a second: the list is redrawn once per
  // painted frame with every ticker that came in before it.
  function scheduleRender() {
    global.KSV_engineContext.frame('market-context-list', render);
  }

  // ---- the equity poll -------------------------------------------------------------------------
  function pollOnce() {
    if (polling || typeof global.fetch !== 'function') return Promise.resolve();
    polling = true;
    var controller = typeof global.AbortController === 'function' ? new global.AbortController() : null;
    pollController = controller;
    var base = setting('BINANCE_FUTURES_REST_BASE', 'https://fapi.binance.com').replace(/\/+$/, '');
    var requests = EQUITIES_2.map(function (e) {
      var url = base + '/fapi/v1/ticker/24hr?symbol=' + encodeURIComponent(e.contract);
      return global.fetch(url, { cache: 'no-store', signal: controller ? controller.signal : undefined }).then(function (res) {
        if (!res.ok) throw new Error('Binance ticker request failed (' + res.status + ')');
        return res.json();
      }).then(function (body) { return { ok: true, body: body }; }, function (err) { return { ok: false, err: err }; });
    });
    return Promise.all(requests).then(function (results) {
      if (pollController === controller) pollController = null;
      polling = false;
      var aborted = controller && controller.signal.aborted;
      var updated = 0;
      results.forEach(function (r) {
        if (!r.ok) {
          if (!aborted && !(r.err && r.err.name === 'AbortError')) console.warn('[MarketContext] Binance equity ticker refresh failed', r.err);
          return;
        }
        if (!isPlainObject(r.body) || !r.body.symbol) return;
        if (applyTicker(parseTicker(r.body), REST_SOURCE)) updated++;
      });
      if (updated && !aborted && ctx && ctx.visible !== false) render();
    });
  }
  function startPoll() {
    if (pollTimer || !ctx || ctx.visible === false || !pageVisible()) return;
    pollTimer = setInterval(function () { pollOnce(); }, POLL_MS);
    pollOnce();
  }
  function stopPoll() {
    if (pollTimer) clearInterval(pollTimer);
    pollTimer = null;
    if (pollController) { try { pollController.abort(); } catch (_) { /* done */ } }
    pollController = null;
    polling = false;
  }

  function ensureFeeds() {
    connectStream();
    startPoll();
  }
  function stopFeeds() {
    closeStream();
    stopPoll();
  }
  // What runs only while the panel is shown: the BTC row timer, the page-visibility rule, the
  // watch on the cycle comparison and the feeds; hiding the panel disposes it.
  var shown = null;
  function openShownScope() {
    if (shown) return;
    shown = global.KSV_lifecycle.createScope('market-context');
    shown.listen(doc(), 'visibilitychange', onVisibilityChange);
    ctx.btcTimer = shown.everySecond(updateBtcFromState);
    shown.add(function () { if (ctx) ctx.btcTimer = null; });
    shown.add(stopFeeds);
    watchCycles(shown);
    watchMenuHover(shown);
  }
  // The cycle comparison takes the list's place (the stylesheet hides the panel under it).
  function watchCycles(scope) {
    var panel = byId('marketContextPanel');
    var main = panel && panel.closest ? panel.closest('.main') : null;
    var isCovered = function () { return !!main && main.classList.contains('has-cycles-panel'); };
    covered = isCovered();
    scope.add(function () { covered = false; });
    if (!main || typeof global.MutationObserver !== 'function') return;
    scope.observe(new global.MutationObserver(function () {
      var now = isCovered();
      if (now === covered) return;
      covered = now;
      if (!covered) scheduleRender();
    })).observe(main, { attributes: true, attributeFilter: ['class'] });
  }

  // ---- service rows ------------------------------------------------------------------------------
  // A quote or change the terminal cannot show is left out of its row at intake, said once on the
  // console, so the rest of the row and the list still read.
  function keepShowable(rows) {
    var dropped = 0;
    var out = rows.map(function (r) {
      if (!r || typeof r !== 'object') return r;
      var copy = null;
      ['last', 'changePercent'].forEach(function (k) {
        var v = r[k];
        if (v === null || v === undefined || v === '') return;
        if (finite(v) === null) {
          copy = copy || Object.assign({}, r);
          copy[k] = null;
          dropped += 1;
        }
      });
      return copy || r;
    });
    if (dropped) console.warn('[MarketContext] left out ' + dropped + ' value(s) the terminal cannot show');
    return out;
  }
  function refreshNow() {
    if (fetching) return fetching;
    ensureContext();
    var api = global.KSV_api;
    if (!api || typeof api.fetchJson !== 'function') return Promise.resolve();
    var url = typeof api.buildServerlessUrl === 'function' ? api.buildServerlessUrl('graphtide-context') : '/api/market/graphtide-context';
    ctx.loading = true;
    ctx.lastError = null;
    fetching = Promise.resolve().then(function () { return api.fetchJson(url); }).then(function (reply) {
      // Not the service's rows (a reply without rows is a market with none): the rows shown stay,
      // and the user is told.
      if (!reply || typeof reply !== 'object' || Array.isArray(reply) || (reply.rows !== undefined && !Array.isArray(reply.rows))) {
        if (typeof api.reportUnreadableMarketReply === 'function') api.reportUnreadableMarketReply(url, 'no row list');
        throw new Error('Invalid market response: no row list');
      }
      ctx.rows = keepShowable(reply.rows || []);
      var at = reply.updatedAt ? Date.parse(reply.updatedAt) : NaN;
      ctx.updatedAt = Number.isFinite(at) ? at : Date.now();
    }).catch(function (err) {
      ctx.lastError = err && err.message ? err.message : String(err);
      console.warn('[MarketContext] Context refresh failed', err);
    }).then(function () {
      ctx.loading = false;
      fetching = null;
      render();
    });
    return fetching;
  }

  // ---- visibility ----------------------------------------------------------------------------------
  function applyVisibility() {
    var panel = byId('marketContextPanel');
    if (panel) panel.hidden = ctx.visible === false;
    syncUi();
    var chat = global.KSV_liveChat;
    if (chat && typeof chat.syncPlacement === 'function') {
      try { chat.syncPlacement(); } catch (_) { /* the chat is optional */ }
    }
  }
  function startShown() {
    var body = byId('marketContextBody');
    if (body && !body.firstChild) renderSkeleton();
    // Rows drawn before the panel was hidden catch up with what came in since.
    else if (drawnRows.size) scheduleRender();
    openShownScope();
    if (pageVisible()) ensureFeeds();
    refreshNow();
  }
  function stopShown() {
    var s = shown;
    shown = null;
    if (s) s.dispose();
    else stopFeeds();
  }
  function setVisible(on, options) {
    ensureContext();
    var persist = !(options && options.persist === false);
    ctx.visible = !!on;
    var st = storage();
    if (persist && st && typeof st.safeStorageSet === 'function') st.safeStorageSet(VISIBLE_KEY, on ? '1' : '0');
    applyVisibility();
    if (on) startShown();
    else stopShown();
  }
  function toggleVisibility() { setVisible(!isVisible()); }
  function syncUi() {
    var sw = byId('toggleMarketContextPanel');
    if (!sw) return;
    var on = isVisible();
    sw.classList.toggle('active', on);
    sw.setAttribute('aria-checked', on ? 'true' : 'false');
  }
  function syncActiveRow() { render(); }

  function onVisibilityChange() {
    if (!ctx) return;
    if (!pageVisible()) { stopFeeds(); return; }
    if (ctx.visible === false) return;
    ensureFeeds();
    refreshNow();
  }

  // ---- clicks --------------------------------------------------------------------------------------
  function copyText(text, cell) {
    var mark = function () {
      cell.classList.add('is-copied');
      setTimeout(function () { cell.classList.remove('is-copied'); }, COPIED_MS);
    };
    if (!global.KSV_clipboard) return;
    global.KSV_clipboard.copyText(text, doc()).then(function (ok) { if (ok) mark(); });
  }
  // A macro row of the market service (BTC.D) names no contract: the chart would go empty.
  var CONTRACT_NAME = /^[A-Z0-9]{2,32}$/;
  function symbolLabel(s) { var F = global.KSV_fmt; return F && typeof F.symbolLabel === 'function' ? F.symbolLabel(s) : String(s); }
  function selectMarket(contract) {
    var sel = byId('symbolSelect');
    if (!sel || !CONTRACT_NAME.test(String(contract || ''))) return;
    var offered = Array.prototype.some.call(sel.options || [], function (o) { return o.value === contract; });
    if (!offered) {
      var opt = doc().createElement('option');
      opt.value = contract;
      opt.textContent = symbolLabel(contract);
      sel.appendChild(opt);
    }
    sel.value = contract;
    sel.dispatchEvent(new global.Event('change', { bubbles: true }));
  }
  function onBodyClick(e) {
    var t = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    if (!t || !t.closest) return;
    var row = t.closest('tr.market-context__row');
    if (!row || row.classList.contains('is-skeleton')) return;
    var cell = t.closest('td.market-context__last');
    if (cell && cell.hasAttribute('data-copy')) {
      copyText(cell.getAttribute('data-copy'), cell);
      return;
    }
    var key = row.getAttribute('data-row-key');
    var hit = buildRows(rowsContext()).filter(function (r) { return String(r.key) === key; })[0];
    if (hit) selectMarket(contractOf(hit.symbol));
  }

  // ---- the settings drawer ---------------------------------------------------------------------------
  function allAssets() {
    var seen = {};
    var out = [];
    buildRows(rowsContext()).forEach(function (r) {
      var s = String(r.symbol);
      if (own(seen, s)) return;
      seen[s] = true;
      out.push({ symbol: s, label: r.label == null ? '' : String(r.label) });
    });
    return out;
  }
  var GROUPS = [['crypto', 'Crypto'], ['macro', 'Market context'], ['equities', 'Equities']];

  function el(tag, cls, text) {
    var node = doc().createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function switchEl(on, aria, data) {
    var b = el('button', 'ind-toggle' + (on ? ' active' : ''));
    b.type = 'button';
    b.setAttribute('role', 'switch');
    b.setAttribute('aria-checked', on ? 'true' : 'false');
    if (aria) b.setAttribute('aria-label', aria);
    Object.keys(data || {}).forEach(function (k) { b.setAttribute(k, data[k]); });
    return b;
  }

  function buildDrawer() {
    if (drawer) return drawer;
    var d = doc();
    if (!d) return null;
    var shell = global.KSV_drawerShell;
    drawer = d.createElement('div');
    drawer.id = 'marketContextDrawer';
    drawer.className = 'premium-drawer dock-right market-context-drawer';
    drawer.setAttribute('aria-hidden', 'true');
    if (shell && typeof shell.header === 'function') {
      drawer.innerHTML = shell.header({
        drawerId: 'marketContextDrawer', title: 'Market Context', subtitle: 'Assets shown in the side panel', icon: 'globe',
        closeAttrs: 'data-market-context-close',
      });
      if (typeof shell.decorateRoot === 'function') shell.decorateRoot(drawer);
    } else {
      var head = el('div', 'premium-drawer-header drawer-header');
      var title = el('strong', '', 'Market Context');
      title.id = 'marketContextDrawerTitle';
      head.appendChild(title);
      var close = el('button', 'btn danger drawer-icon-btn drawer-close-btn', '\u00d7');
      close.type = 'button';
      close.setAttribute('data-market-context-close', '');
      close.setAttribute('aria-label', 'Close Market Context');
      head.appendChild(close);
      drawer.appendChild(head);
    }
    var body = el('div', 'premium-drawer-body market-context-drawer__body');

    var groups = el('section', 'market-context-settings__group');
    groups.appendChild(el('h3', 'market-context-settings__title', 'Visible assets'));
    GROUPS.forEach(function (g) {
      var row = el('div', 'market-context-settings__row');
      row.appendChild(el('span', 'market-context-settings__name', g[1]));
      row.appendChild(switchEl(true, g[1], { 'data-mc-group': g[0] }));
      groups.appendChild(row);
    });
    body.appendChild(groups);

    var chat = el('section', 'market-context-settings__group');
    chat.appendChild(el('h3', 'market-context-settings__title', 'Community Chat'));
    var chatRow = el('div', 'market-context-settings__row');
    var chatName = el('span', 'market-context-settings__name', 'Show below Market Context');
    chatName.title = 'Show Community Chat in the lower part of the Market Context panel on desktop.';
    chatRow.appendChild(chatName);
    chatRow.appendChild(switchEl(false, 'Show Community Chat below Market Context', { 'data-mc-chat': '' }));
    chat.appendChild(chatRow);
    chat.appendChild(el('p', 'market-context-settings__hint', 'Desktop only. The chat returns to its usual launcher when this option is turned off.'));
    body.appendChild(chat);

    var assets = el('section', 'market-context-settings__group');
    var toolbar = el('div', 'market-context-settings__toolbar');
    toolbar.appendChild(el('span', 'market-context-settings__title', 'Choose individual assets'));
    toolbar.appendChild(el('span', 'market-context-settings__count'));
    var input = el('input', 'market-context-settings__search');
    input.type = 'search';
    input.placeholder = 'Search assets';
    input.setAttribute('aria-label', 'Search Market Context assets');
    toolbar.appendChild(input);
    assets.appendChild(toolbar);
    assets.appendChild(el('div', 'market-context-settings__list'));
    body.appendChild(assets);

    var reset = el('button', 'btn market-context-settings__reset', 'Reset to defaults');
    reset.type = 'button';
    reset.setAttribute('data-mc-reset', '');
    body.appendChild(reset);
    drawer.appendChild(body);

    var host = d.querySelector('.main') || d.body;
    host.appendChild(drawer);

    input.addEventListener('input', function () { search = input.value; renderAssetList(); });
    drawer.addEventListener('click', onDrawerClick);
    return drawer;
  }
  function onDrawerKey(e) {
    if (e.key !== 'Escape' || !drawer.classList.contains('open')) return;
    var t = e.target;
    var tag = t && t.tagName ? t.tagName.toLowerCase() : '';
    if (tag === 'input' || tag === 'textarea' || tag === 'select' || (t && t.isContentEditable)) return;
    setDrawerOpen(false);
  }

  function renderAssetList() {
    if (!drawer) return;
    var list = drawer.querySelector('.market-context-settings__list');
    var count = drawer.querySelector('.market-context-settings__count');
    var all = allAssets();
    var prefs = ctx.preferences;
    var shownCount = all.filter(function (a) { return isShown({ symbol: a.symbol }, prefs); }).length;
    if (count) count.textContent = shownCount + ' of ' + all.length + ' selected';
    if (!list) return;
    while (list.firstChild) list.removeChild(list.firstChild);
    var q = String(search || '').trim().toLowerCase();
    GROUPS.forEach(function (g) {
      var members = all.filter(function (a) { return groupOf(a.symbol) === g[0]; });
      var matching = members.filter(function (a) { return !q || (a.symbol + ' ' + a.label).toLowerCase().indexOf(q) !== -1; });
      if (q && !matching.length) return;
      var box = el('div', 'market-context-settings__asset-group');
      box.setAttribute('data-mc-asset-group', g[0]);
      var head = el('div', 'market-context-settings__asset-head');
      head.appendChild(el('span', 'market-context-settings__name', g[1]));
      head.appendChild(el('span', 'market-context-settings__tally', matching.length + '/' + members.length));
      var showAll = el('button', 'btn market-context-settings__bulk', 'Show all');
      showAll.type = 'button';
      showAll.setAttribute('data-mc-bulk', 'show');
      showAll.setAttribute('data-mc-group-target', g[0]);
      var hideAll = el('button', 'btn market-context-settings__bulk', 'Hide all');
      hideAll.type = 'button';
      hideAll.setAttribute('data-mc-bulk', 'hide');
      hideAll.setAttribute('data-mc-group-target', g[0]);
      head.appendChild(showAll);
      head.appendChild(hideAll);
      box.appendChild(head);
      matching.forEach(function (a) {
        var row = el('div', 'market-context-settings__asset');
        row.appendChild(el('span', 'market-context-settings__asset-symbol', a.symbol));
        if (a.label && a.label !== a.symbol) row.appendChild(el('span', 'market-context-settings__asset-label', a.label));
        row.appendChild(switchEl(isShown({ symbol: a.symbol }, prefs), 'Show ' + a.symbol, { 'data-mc-asset': a.symbol }));
        box.appendChild(row);
      });
      list.appendChild(box);
    });
  }
  function syncDrawerSwitches() {
    if (!drawer) return;
    var set = function (b, on) {
      b.classList.toggle('active', on);
      b.setAttribute('aria-checked', on ? 'true' : 'false');
    };
    Array.prototype.forEach.call(drawer.querySelectorAll('[data-mc-group]'), function (b) {
      set(b, ctx.preferences[b.getAttribute('data-mc-group')] !== false);
    });
    var chat = drawer.querySelector('[data-mc-chat]');
    var lc = global.KSV_liveChat;
    if (chat) set(chat, !!(lc && typeof lc.isMarketContextIntegrated === 'function' && lc.isMarketContextIntegrated()));
  }
  function afterPreferenceChange() {
    savePreferences();
    syncDrawerSwitches();
    renderAssetList();
    render();
  }
  function onDrawerClick(e) {
    var t = e.target && e.target.closest ? e.target : e.target && e.target.parentElement;
    if (!t || !t.closest) return;
    if (t.closest('[data-market-context-close]')) { setDrawerOpen(false); return; }
    var p = ctx.preferences;
    var group = t.closest('[data-mc-group]');
    if (group) {
      var g = group.getAttribute('data-mc-group');
      p[g] = p[g] === false;
      afterPreferenceChange();
      return;
    }
    var asset = t.closest('[data-mc-asset]');
    if (asset) {
      var s = asset.getAttribute('data-mc-asset');
      p.assets[s] = p.assets[s] === false;
      afterPreferenceChange();
      return;
    }
    var bulk = t.closest('[data-mc-bulk]');
    if (bulk) {
      var on = bulk.getAttribute('data-mc-bulk') === 'show';
      var target = bulk.getAttribute('data-mc-group-target');
      p[target] = on;
      allAssets().forEach(function (a) { if (groupOf(a.symbol) === target) p.assets[a.symbol] = on; });
      afterPreferenceChange();
      return;
    }
    if (t.closest('[data-mc-reset]')) {
      ctx.preferences = defaultPreferences();
      afterPreferenceChange();
      return;
    }
    if (t.closest('[data-mc-chat]')) {
      var lc = global.KSV_liveChat;
      if (lc && typeof lc.setMarketContextIntegrated === 'function' && typeof lc.isMarketContextIntegrated === 'function') {
        lc.setMarketContextIntegrated(!lc.isMarketContextIntegrated());
      }
      syncDrawerSwitches();
    }
  }
  function setDrawerOpen(open) {
    var node = buildDrawer();
    if (!node) return;
    if (open) {
      var a = actions();
      if (a && typeof a.closeAllPopovers === 'function') a.closeAllPopovers();
      if (a && typeof a.closeAllDrawers === 'function') a.closeAllDrawers();
      renderAssetList();
      syncDrawerSwitches();
    }
    node.classList.toggle('open', !!open);
    node.setAttribute('aria-hidden', open ? 'false' : 'true');
    if (drawerScope) drawerScope.dispose();
    drawerScope = null;
    if (open) {
      drawerScope = global.KSV_lifecycle.createScope('market-context drawer');
      drawerScope.listen(doc(), 'keydown', onDrawerKey);
      watchOtherDrawers(drawerScope);
    }
  }

  // What the open settings drawer sets up: its Escape key and the watch below.
  var drawerScope = null;
  // The shared close-all does not know this drawer: it closes itself when another one opens.
  function watchOtherDrawers(scope) {
    var d = doc();
    var host = d && (d.querySelector('.main') || d.body);
    if (!host || typeof global.MutationObserver !== 'function') return;
    var drawerWatch = scope.observe(new global.MutationObserver(function (records) {
      var other = records.some(function (r) {
        var t = r.target;
        return t !== drawer && t.classList && t.classList.contains('open') &&
          (t.classList.contains('premium-drawer') || t.classList.contains('tools-popover'));
      });
      // Closed from outside (the shared close-all) counts too: the scope goes with the drawer.
      if (other || !drawer.classList.contains('open')) setDrawerOpen(false);
    }));
    drawerWatch.observe(host, { attributes: true, attributeFilter: ['class'], subtree: true });
  }

  // ---- start ---------------------------------------------------------------------------------------
  function initialVisibility() {
    var q = null;
    try { q = new URLSearchParams(global.location ? global.location.search : ''); } catch (_) { q = null; }
    if (q && q.get('embed') === '1' && q.get('marketContext') === '0') return false;
    // A cell of the multi-chart grid leaves the list to the page around the grid.
    if (q && q.get('embed') === '1' && q.has('cell')) return false;
    var st = storage();
    var stored = st && typeof st.safeStorageGet === 'function' ? st.safeStorageGet(VISIBLE_KEY) : null;
    return stored !== '0';
  }

  // The menu shows while hovered, and hovered means the pointer moved onto it: a pointer left at
  // rest on the trigger by something that closed above it (the cycle comparison's close button
  // lies right over it) is no hover, nor is the move the engine reports for that change.
  function watchMenuHover(scope) {
    var t = byId('marketContextMenuTrigger');
    var wrap = t ? t.closest('.market-context__menu') : null;
    var d = doc();
    if (!wrap || !d) return;
    var lastX = null;
    var lastY = null;
    var note = function (e) {
      if (!e.isTrusted) return;
      var moved = e.type === 'pointermove' && (e.clientX !== lastX || e.clientY !== lastY);
      lastX = e.clientX;
      lastY = e.clientY;
      if (!(e.target && wrap.contains(e.target))) wrap.classList.remove('is-hovered');
      else if (moved) wrap.classList.add('is-hovered');
    };
    ['pointermove', 'pointerdown', 'pointerup'].forEach(function (type) { scope.listen(d, type, note, { capture: true, passive: true }); });
    scope.listen(wrap, 'pointerleave', function () { wrap.classList.remove('is-hovered'); });
    scope.add(function () { wrap.classList.remove('is-hovered'); });
  }

  function bindOnce() {
    if (bound) return;
    bound = true;
    var menuWrap = function () { var t = byId('marketContextMenuTrigger'); return t ? t.closest('.market-context__menu') : null; };
    var closeBtn = byId('closeMarketContextPanel');
    if (closeBtn) closeBtn.addEventListener('click', function (e) { e.stopPropagation(); setVisible(false); });
    var settings = byId('marketContextSettings');
    if (settings) {
      settings.addEventListener('click', function (e) {
        e.stopPropagation();
        var w = menuWrap();
        if (w) w.classList.remove('is-open');
        setDrawerOpen(true);
      });
    }
    var trigger = byId('marketContextMenuTrigger');
    if (trigger) {
      trigger.addEventListener('click', function (e) {
        e.stopPropagation();
        var w = menuWrap();
        if (w) w.classList.toggle('is-open');
      });
    }
    var body = byId('marketContextBody');
    if (body) body.addEventListener('click', onBodyClick);
    var sort = byId('marketContextSortPercent');
    if (sort) {
      sort.addEventListener('click', function (e) {
        var t = e.target && e.target.closest ? e.target : null;
        if (t && t.closest('.market-context__menu')) return;
        cycleSort();
      });
      sort.addEventListener('keydown', function (e) {
        if (e.target !== sort || (e.key !== 'Enter' && e.key !== ' ')) return;
        e.preventDefault();
        cycleSort();
      });
    }
    var sw = byId('toggleMarketContextPanel');
    if (sw) sw.addEventListener('click', function () { toggleVisibility(); syncUi(); });
    syncSortUi();
  }

  function init() {
    if (started) return;
    ensureContext();
    ctx.visible = initialVisibility();
    var w = Number(global.innerWidth);
    if (Number.isFinite(w) && w > 0 && w <= mobileBreakpoint()) return;
    if (!byId('marketContextPanel') || !byId('marketContextBody')) return;
    started = true;
    applyVisibility();
    bindOnce();
    if (ctx.visible === false) stopShown();
    else startShown();
  }

  global.KSV_marketContext = {
    init: init,
    refreshNow: refreshNow,
    updateBtcFromState: updateBtcFromState,
    setVisible: setVisible,
    toggleVisibility: toggleVisibility,
    isVisible: isVisible,
    syncUi: syncUi,
    syncActiveRow: syncActiveRow,
    // pure parts, for the page's tests
    model: {
      buildRows: buildRows,
      visibleRows: visibleRows,
      normalizePreferences: normalizePreferences,
      isShown: isShown,
      groupOf: groupOf,
      contractOf: contractOf,
      symbolOfContract: symbolOfContract,
      parseTicker: parseTicker,
      tickerRow: tickerRow,
      formatLast: formatLast,
      formatChange: formatChange,
      flashFor: flashFor,
      streamUrl: streamUrl,
    },
  };
})(typeof window !== 'undefined' ? window : globalThis);
