// The community chat beside the charts: a launcher and a small panel with the latest messages,
// polled while open, and a one-line composer for signed-in users. It lives in the footer, in the
// market-context panel, or floating at the bottom right (optionally as a docked column).
(function (global) {
  'use strict';

  var POLL_MS = 15000;
  var SHOWN = 30;
  var MAX_LENGTH = 500;
  var CHAT_PATH = '/wp-json/community-chat/v1/messages';
  var DRAWER_MODE_KEY = 'ksv_terminal_live_chat_drawer_mode';
  var STATUS_ONLINE = 'Community desk online';
  var READ_FAILED = 'Messages could not be loaded.';

  var ctx = { state: null, openLoginModal: null };
  var m = {
    enabled: true, open: false, loading: false, sending: false, messages: [], deletingId: null,
    drawerMode: false, marketContext: false, embedded: false, timer: null,
    // What the last list read said about the service: true, false, or null before any answer.
    online: null,
    // The last list read failed: "No messages yet." would be wrong, the status line says why.
    readFailed: false,
  };
  var shell = null;
  var parts = {};
  var bound = false;
  // While the chat is enabled: its window rules (placement on resize, the signed-in user). While
  // the panel is open: its poll and its outside-click close. Switching off disposes both.
  var enabledScope = null;
  var openScope = null;

  function doc() { return global.document || null; }
  function byId(id) { var d = doc(); return d ? d.getElementById(id) : null; }
  function K() { return global.KSV_constants || {}; }
  function enabledKey() { return K().LIVE_CHAT_ENABLED_STORAGE_KEY || 'ksv_terminal_live_chat_enabled'; }
  function marketContextKey() { return K().LIVE_CHAT_MARKET_CONTEXT_STORAGE_KEY || 'ksv_terminal_live_chat_market_context'; }
  function breakpoint() { return K().TOPBAR_MOBILE_BREAKPOINT || 740; }
  function sget(key) {
    var s = global.KSV_storagePolicy;
    return s ? s.safeStorageGet(key) : null;
  }
  function sset(key, value) {
    var s = global.KSV_storagePolicy;
    if (s) s.safeStorageSet(key, value);
  }
  function wpBase() {
    var v = global.WP_BASE;
    if (typeof v !== 'string' || !v) v = K().WP_BASE;
    return typeof v === 'string' ? v.replace(/\/+$/, '') : '';
  }

  function storedUser() {
    try {
      var u = JSON.parse(sget('ksv_user') || 'null');
      return u && typeof u === 'object' && !Array.isArray(u) ? u : null;
    } catch (_) {
      return null;
    }
  }
  function currentUser() {
    var s = ctx.state;
    if (s && s.user && s.user.isLoggedIn) return s.user;
    return storedUser();
  }
  // A display choice only: the service decides whether a delete is allowed.
  function isAdministrator() {
    var u = storedUser();
    if (!u) return false;
    var is = function (v) { return String(v == null ? '' : v).toLowerCase() === 'administrator'; };
    return is(u.role_label) || (Array.isArray(u.roles) && u.roles.some(is));
  }
  function token() {
    var session = global.KSV_authSession;
    var shared = session && typeof session.readSharedSession === 'function' ? session.readSharedSession() : null;
    if (shared && shared.token) return shared.token;
    return sget('ksv_token') || '';
  }
  function authHeaders(extra) {
    var h = extra || {};
    var t = token();
    if (t) h.Authorization = 'Bearer ' + t;
    return h;
  }
  function postIdOf(msg) {
    var id = msg ? msg.post_id : null;
    var text = String(id == null ? '' : id);
    return /^[1-9][0-9]{0,15}$/.test(text) ? text : null;
  }

  // ---- markup -----------------------------------------------------------------------------
  function make(tag, attrs, text) {
    var el = doc().createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { el.setAttribute(k, attrs[k]); });
    if (text != null) el.textContent = text;
    return el;
  }
  var CHAT_ICON = '<svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linejoin="round" aria-hidden="true"><path d="M2.5 3.5h11v7h-6l-3 2.5v-2.5h-2z"/></svg>';
  var DOCK_ICON = '<svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.3" aria-hidden="true"><rect x="2" y="2.5" width="12" height="11" rx="1.5"/><path d="M10 2.5v11"/></svg>';
  var SEND_ICON = '<svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round" aria-hidden="true"><path d="M2 8 14 2.5 11 14 8 9.5z"/><path d="M8 9.5 14 2.5"/></svg>';

  function buildShell() {
    var d = doc();
    var existing = d.querySelector('section.live-chat-shell');
    if (existing) existing.parentNode.removeChild(existing);
    shell = make('section', { class: 'live-chat-shell', 'aria-label': 'Live chat' });
    var launcher = make('button', { type: 'button', class: 'live-chat-launcher', 'data-livechat-launcher': '', 'aria-label': 'Open live chat', 'aria-expanded': 'false' });
    launcher.innerHTML = '<span class="live-chat-dot" aria-hidden="true"></span>' + CHAT_ICON + '<span class="live-chat-launcher-text">Live Chat</span>';
    var panel = make('div', { class: 'live-chat-panel', role: 'dialog', 'aria-label': 'Live Chat' });
    var header = make('div', { class: 'live-chat-header' });
    var titles = make('div', { class: 'live-chat-titles' });
    titles.appendChild(make('span', { class: 'live-chat-kicker' }, 'Community pulse'));
    titles.appendChild(make('strong', { class: 'live-chat-title' }, 'Live Chat'));
    var mode = make('button', { type: 'button', class: 'live-chat-mode-btn', 'data-livechat-drawer-toggle': '', 'aria-pressed': 'false', title: 'Turn into a docked panel', 'aria-label': 'Turn into a docked panel' });
    mode.innerHTML = DOCK_ICON;
    header.appendChild(titles);
    header.appendChild(mode);
    var status = make('div', { class: 'live-chat-status', 'data-livechat-status': '', role: 'status', 'aria-live': 'polite' }, STATUS_ONLINE);
    var scroll = make('div', { class: 'live-chat-scroll', 'data-livechat-scroll': '' });
    var list = make('ol', { class: 'live-chat-messages', 'data-livechat-messages': '' });
    var empty = make('p', { class: 'live-chat-empty', 'data-livechat-empty': '' }, 'No messages yet.');
    scroll.appendChild(list);
    scroll.appendChild(empty);
    // Signed out, a press here opens the sign-in: keys typed meanwhile go to its first field.
    var composer = make('div', { class: 'live-chat-composer', 'data-text-target': '' });
    var input = make('input', { type: 'text', class: 'live-chat-input', 'data-livechat-input': '', maxlength: String(MAX_LENGTH), 'aria-label': 'Message' });
    var sendBtn = make('button', { type: 'button', class: 'live-chat-send', 'data-livechat-send': '', 'aria-label': 'Send message', title: 'Send message' });
    sendBtn.innerHTML = SEND_ICON;
    composer.appendChild(input);
    composer.appendChild(sendBtn);
    [header, status, scroll, composer].forEach(function (x) { panel.appendChild(x); });
    shell.appendChild(launcher);
    shell.appendChild(panel);
    parts = { launcher: launcher, mode: mode, status: status, scroll: scroll, list: list, empty: empty, input: input, send: sendBtn, composer: composer };
    input.addEventListener('input', render);
    input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); send(); }
    });
  }

  // ---- placement and visibility --------------------------------------------------------
  function wide() { return (global.innerWidth || 0) > breakpoint(); }
  function place() {
    if (!shell) return;
    var d = doc();
    var panel = byId('marketContextPanel');
    var wasEmbedded = m.embedded;
    if (m.marketContext && wide() && panel && !panel.hidden) {
      if (shell.parentNode !== panel || panel.lastChild !== shell) panel.appendChild(shell);
      shell.classList.add('is-market-context-embedded');
      shell.classList.remove('is-footer-docked');
      m.embedded = true;
      if (!wasEmbedded && m.enabled) setOpen(true);
      return;
    }
    shell.classList.remove('is-market-context-embedded');
    m.embedded = false;
    if (wasEmbedded) setOpen(false);
    var area = d.querySelector('.footer-right');
    if (wide() && area) {
      var social = area.querySelector('.social-links');
      if (social && social.parentNode === area) area.insertBefore(shell, social);
      else area.appendChild(shell);
      shell.classList.add('is-footer-docked');
    } else {
      d.body.appendChild(shell);
      shell.classList.remove('is-footer-docked');
    }
  }
  function syncVisibility() {
    if (!shell) return;
    syncEnabledScope();
    shell.hidden = !m.enabled;
    shell.classList.toggle('is-disabled', !m.enabled);
    if (m.enabled && m.embedded && !m.open) setOpen(true);
    if (!m.enabled) setOpen(false);
  }
  function syncSwitch() {
    var sw = byId('toggleLiveChat');
    if (!sw) return;
    sw.classList.toggle('active', m.enabled);
    sw.setAttribute('aria-checked', m.enabled ? 'true' : 'false');
    sw.setAttribute('title', m.enabled ? 'Disable floating live chat launcher' : 'Enable floating live chat launcher');
  }
  function setEnabled(on, opts) {
    m.enabled = !!on;
    if (!opts || opts.persist !== false) sset(enabledKey(), m.enabled ? '1' : '0');
    syncSwitch();
    syncVisibility();
  }

  function onAuthChanged() {
    render();
    syncVisibility();
    if (m.open) load();
  }
  function onResize() {
    place();
    syncVisibility();
    applyDrawerGeometry();
  }
  // Follows the enabled flag, so every path that changes it (the switch, a focus that rereads
  // the stored choice) sets the window rules up or takes them down. Switched on again, the chat
  // catches up with what it did not follow meanwhile.
  function syncEnabledScope() {
    if (!shell) return;
    if (!m.enabled) {
      if (enabledScope) enabledScope.dispose();
      enabledScope = null;
      return;
    }
    if (enabledScope) return;
    enabledScope = global.KSV_lifecycle.createScope('live-chat');
    enabledScope.listen(global, 'ksv:auth-changed', onAuthChanged);
    enabledScope.listen(global, 'resize', onResize);
    place();
    render();
    applyDrawerGeometry();
  }

  function setOpen(on) {
    if (!shell) return;
    if (on) {
      if (shell.hidden || !m.enabled) return;
      m.open = true;
      shell.classList.add('is-open');
      parts.launcher.setAttribute('aria-expanded', 'true');
      load();
      if (openScope) openScope.dispose();
      openScope = global.KSV_lifecycle.createScope('live-chat panel');
      m.timer = openScope.interval(load, POLL_MS);
      openScope.add(function () { m.timer = null; });
      // The Config switch is outside the shell and turns the chat on or off itself.
      var outside = global.KSV_outsideClick;
      if (outside && typeof outside.register === 'function') {
        openScope.subscribe(outside.register({
          id: 'live-chat', rank: outside.RANK && outside.RANK.drawer, on: 'click',
          root: function () { return shell; }, triggers: 'toggleLiveChat',
          isOpen: function () { return !!(shell && m.open); }, close: function () { setOpen(false); },
        }));
      }
    } else {
      m.open = false;
      shell.classList.remove('is-open');
      parts.launcher.setAttribute('aria-expanded', 'false');
      if (openScope) openScope.dispose();
      openScope = null;
    }
  }

  function applyDrawerGeometry() {
    if (!shell) return;
    if (!m.drawerMode) return;
    var main = doc().querySelector('.main');
    var r = main ? main.getBoundingClientRect() : { top: 0, right: global.innerWidth || 0, bottom: global.innerHeight || 0 };
    var px = function (v) { return Math.max(0, Math.round(v)) + 'px'; };
    shell.style.setProperty('--live-chat-drawer-top', px(r.top));
    shell.style.setProperty('--live-chat-drawer-right', px((global.innerWidth || 0) - r.right));
    shell.style.setProperty('--live-chat-drawer-bottom', px((global.innerHeight || 0) - r.bottom));
  }
  function applyDrawerMode() {
    if (!shell) return;
    shell.classList.toggle('is-drawer-mode', m.drawerMode);
    var b = parts.mode;
    var title = m.drawerMode ? 'Undock (float near launcher)' : 'Turn into a docked panel';
    b.classList.toggle('active', m.drawerMode);
    b.setAttribute('aria-pressed', m.drawerMode ? 'true' : 'false');
    b.setAttribute('title', title);
    b.setAttribute('aria-label', title);
    applyDrawerGeometry();
  }
  function toggleDrawerMode() {
    m.drawerMode = !m.drawerMode;
    sset(DRAWER_MODE_KEY, m.drawerMode ? '1' : '0');
    applyDrawerMode();
  }

  // ---- messages ---------------------------------------------------------------------
  function setStatus(text) { if (parts.status) parts.status.textContent = text; }
  // The launcher's dot shows the service as the last read found it, not the markup's default.
  function setOnline(on) {
    m.online = on;
    applyOnline();
  }
  function applyOnline() {
    if (!shell) return;
    shell.classList.toggle('is-chat-online', m.online === true);
    shell.classList.toggle('is-chat-offline', m.online === false);
    var dot = parts.launcher ? parts.launcher.querySelector('.live-chat-dot') : null;
    if (dot) dot.setAttribute('title', m.online === true ? STATUS_ONLINE : m.online === false ? 'Chat temporarily unavailable' : 'Chat status unknown');
  }
  function readJson(res) {
    return res.text().then(function (t) { try { return JSON.parse(t); } catch (_) { return undefined; } });
  }
  // Any answer but a list (a network failure, a failed status, a page or a cut-off body instead of
  // JSON) is a read that failed, never an empty chat: the messages shown stay and the status says so.
  function load() {
    m.loading = true;
    render();
    return Promise.resolve().then(function () {
      // Reading needs no sign-in: the bearer token goes only with the requests that change the chat.
      return global.fetch(wpBase() + CHAT_PATH + '?lang=en', { credentials: 'include', cache: 'no-store' });
    }).then(function (res) {
      return readJson(res).then(function (body) {
        if (res && res.ok !== false && body && body.success && Array.isArray(body.data)) {
          m.messages = body.data.filter(function (x) { return x && typeof x === 'object'; });
          m.readFailed = false;
          setStatus(STATUS_ONLINE);
          setOnline(true);
          return;
        }
        m.readFailed = true;
        setStatus(READ_FAILED);
        if (res && res.ok === false) setOnline(false);
      });
    }, function () {
      m.readFailed = true;
      setStatus('Chat temporarily unavailable');
      setOnline(false);
    }).catch(function () {
      m.readFailed = true;
      setStatus(READ_FAILED);
    }).then(function () {
      m.loading = false;
      render();
    });
  }

  function send() {
    if (m.sending || !parts.input) return;
    if (!currentUser()) {
      if (typeof ctx.openLoginModal === 'function') ctx.openLoginModal();
      return;
    }
    var text = String(parts.input.value || '').trim();
    if (!text) return;
    m.sending = true;
    setStatus('Sending message...');
    render();
    var failure = 'Failed to send message.';
    Promise.resolve().then(function () {
      return global.fetch(wpBase() + CHAT_PATH, {
        method: 'POST', credentials: 'include', cache: 'no-store',
        headers: authHeaders({ 'Content-Type': 'application/json' }),
        body: JSON.stringify({ message: text.slice(0, MAX_LENGTH), lang: 'en' }),
      });
    }).then(function (res) {
      return readJson(res).then(function (body) {
        var ok = res.ok && body && typeof body === 'object' && body.success !== false;
        if (!ok) throw new Error(body && typeof body.data === 'string' && body.data ? body.data : failure);
        if (body.data && typeof body.data === 'object') m.messages = m.messages.concat([body.data]);
        parts.input.value = '';
        setStatus('Message sent');
      });
    }).catch(function (err) {
      setStatus(err && err.message && err.message !== 'Failed to fetch' ? err.message : failure);
    }).then(function () {
      m.sending = false;
      render();
    });
  }

  function remove(id) {
    if (m.deletingId !== null || !id) return;
    var confirmFn = global.confirm;
    if (typeof confirmFn !== 'function' || !confirmFn.call(global, 'Delete this message?')) return;
    m.deletingId = id;
    render();
    Promise.resolve().then(function () {
      return global.fetch(wpBase() + CHAT_PATH + '/' + encodeURIComponent(id), {
        method: 'DELETE', credentials: 'include', cache: 'no-store', headers: authHeaders({}),
      });
    }).then(function (res) {
      return readJson(res).then(function (body) {
        if (res.ok && !(body && body.success === false)) {
          m.messages = m.messages.filter(function (x) { return postIdOf(x) !== id; });
        }
      });
    }).catch(function () { /* the list stays */ }).then(function () {
      m.deletingId = null;
      render();
    });
  }

  function timeOf(date) {
    var t = new Date(date);
    if (typeof date !== 'string' && typeof date !== 'number') return null;
    if (isNaN(t.getTime())) return null;
    var el = make('time', {
      class: 'live-chat-time',
      datetime: t.toISOString(),
      title: t.toLocaleDateString(undefined, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' }) + ' ' +
        t.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }),
    });
    el.textContent = ('0' + t.getDate()).slice(-2) + ' ' + t.toLocaleDateString(undefined, { month: 'short' }) + ' · ' +
      t.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
    return el;
  }

  function render() {
    if (!shell) return;
    var user = currentUser();
    var input = parts.input;
    // Without a user the field is off (a click on it opens the sign-in instead). While sending it
    // only stops taking edits: a disabled field would drop the focus, and the letters typed next
    // would reach the terminal's shortcuts.
    input.disabled = !user;
    input.readOnly = !!(user && m.sending);
    input.setAttribute('aria-disabled', input.disabled || input.readOnly ? 'true' : 'false');
    parts.composer.classList.toggle('is-signed-out', !user);
    input.placeholder = user ? 'Share context with the community...' : 'Sign in to join the live chat...';
    parts.send.disabled = m.sending || !user || !String(input.value || '').trim();
    var list = parts.list;
    while (list.firstChild) list.removeChild(list.firstChild);
    parts.empty.hidden = m.loading || m.readFailed || m.messages.length > 0;
    if (!m.messages.length) {
      if (m.loading) list.appendChild(make('li', { class: 'live-chat-loading' }, 'Loading messages...'));
      return;
    }
    var admin = isAdministrator();
    m.messages.slice(-SHOWN).forEach(function (msg) {
      var id = postIdOf(msg);
      var item = make('li', { class: 'live-chat-message' });
      if (id) item.setAttribute('data-post-id', id);
      var meta = make('div', { class: 'live-chat-meta' });
      meta.appendChild(make('span', { class: 'live-chat-author' }, String(msg.author == null ? '' : msg.author)));
      if (msg.user_label) meta.appendChild(make('span', { class: 'live-chat-badge' }, String(msg.user_label)));
      var time = timeOf(msg.date);
      if (time) meta.appendChild(time);
      if (admin && id) {
        var del = make('button', { type: 'button', class: 'live-chat-delete', 'data-livechat-delete': id, 'aria-label': 'Delete message', title: 'Delete message' },
          m.deletingId === id ? '...' : '×');
        if (m.deletingId === id) del.disabled = true;
        meta.appendChild(del);
      }
      item.appendChild(meta);
      item.appendChild(make('p', { class: 'live-chat-text' }, String(msg.message == null ? '' : msg.message)));
      list.appendChild(item);
    });
    parts.scroll.scrollTop = parts.scroll.scrollHeight;
  }

  // ---- events -----------------------------------------------------------------------
  function onClick(e) {
    var t = e.target;
    if (!t || typeof t.closest !== 'function') return;
    var sw = t.closest('#toggleLiveChat');
    if (sw) {
      e.preventDefault();
      setEnabled(!m.enabled);
      return;
    }
    if (!shell) return;
    var del = t.closest('[data-livechat-delete]');
    if (del && shell.contains(del)) { remove(del.getAttribute('data-livechat-delete')); return; }
    if (t.closest('[data-livechat-launcher]') && shell.contains(t)) { setOpen(!m.open); return; }
    if (t.closest('[data-livechat-drawer-toggle]') && shell.contains(t)) { toggleDrawerMode(); return; }
    if (t.closest('[data-livechat-send]') && shell.contains(t)) { send(); return; }
    // The signed-out composer lets clicks through its disabled controls (see the stylesheet):
    // a click there asks for the sign-in, so the focus never stays on the page behind.
    if (t.closest('.live-chat-composer') && shell.contains(t)) {
      if (!currentUser() && typeof ctx.openLoginModal === 'function') ctx.openLoginModal();
      return;
    }
  }

  function init(options) {
    var o = options || {};
    ctx.state = o.state || null;
    ctx.openLoginModal = o.openLoginModal || null;
    var d = doc();
    if (!d) return;
    if (d.documentElement.classList.contains('is-embed')) {
      var old = d.querySelector('section.live-chat-shell');
      if (old) old.parentNode.removeChild(old);
      return;
    }
    m.enabled = sget(enabledKey()) !== '0';
    m.drawerMode = sget(DRAWER_MODE_KEY) === '1';
    m.marketContext = sget(marketContextKey()) === '1';
    buildShell();
    place();
    if (!bound) {
      bound = true;
      // These two stay while the chat is off: the click rule holds the Config switch that turns
      // it on again, and a focus rereads the choice another window may have stored.
      d.addEventListener('click', onClick);
      global.addEventListener('focus', function () {
        m.enabled = sget(enabledKey()) !== '0';
        syncSwitch();
        syncVisibility();
        if (m.open) load();
      });
    }
    render();
    applyOnline();
    syncSwitch();
    syncVisibility();
    applyDrawerMode();
  }

  global.KSV_liveChat = {
    init: init,
    setEnabled: setEnabled,
    syncVisibility: syncVisibility,
    setMarketContextIntegrated: function (on) {
      m.marketContext = !!on;
      sset(marketContextKey(), m.marketContext ? '1' : '0');
      place();
      syncVisibility();
      return m.marketContext;
    },
    isMarketContextIntegrated: function () { return m.marketContext; },
    syncPlacement: function () {
      place();
      syncVisibility();
    },
  };
})(typeof window !== 'undefined' ? window : globalThis);
