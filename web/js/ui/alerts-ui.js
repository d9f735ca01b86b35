// The alerts drawer: the signed-in user's list, the "New alert" form with its chart pick, and
// delete. Every change starts from a fresh read of the service and replaces the list whole;
// when that read fails nothing is written, so an outage can never wipe the user's alerts.
(function (global) {
  'use strict';

  var CHANNEL_NAMES = [['email', 'Email'], ['telegram', 'Telegram'], ['sms', 'SMS'], ['browser', 'Browser']];
  var FALLBACK_PRICE_METRICS = ['price', 'btc_usd'];
  var MSG = {
    login: 'Login to create alerts.',
    pick: 'Click on the chart to set the price',
    noValue: 'Enter a value.',
    noChannel: 'Pick at least one channel.',
    saveFailed: 'Failed to save alert.',
    deleteFailed: 'Failed to delete alert.',
    created: 'Alert created.',
    empty: 'No alerts yet.',
    readFailed: 'Alerts could not be loaded. Open the drawer again to retry.',
  };

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }

  // ctx (every member optional, read when used): getActions(), getState(), document, window,
  // service (the alerts service), fmt, keyDispatch(), updateTabbarActive().
  function createAlertsUi(ctx) {
    var c = ctx || {};
    var win = c.window || global;
    var d = c.document || win.document;
    var creating = false;
    var bound = false;

    function actions() {
      var a = typeof c.getActions === 'function' ? c.getActions() : win.KSV_actions;
      return a && typeof a === 'object' ? a : {};
    }
    var act = global.KSV_engineContext.forPage('[alerts]', actions).act;
    function state() {
      var s = typeof c.getState === 'function' ? c.getState() : act('getState');
      return s && typeof s === 'object' ? s : null;
    }
    function service() { return c.service || win.KSV_alertsService || null; }
    function fmt() { return c.fmt || win.KSV_fmt || null; }
    function keyDispatch() {
      var k = typeof c.keyDispatch === 'function' ? c.keyDispatch() : win.KSV_keyDispatch;
      return k && typeof k.setPendingPick === 'function' ? k : null;
    }
    function byId(id) { return d ? d.getElementById(id) : null; }
    function on(el, type, f) {
      if (el) el.addEventListener(type, f);
    }
    function toast(message, ms) { act('showToast', message, ms); }
    function updateTabbar() {
      if (typeof c.updateTabbarActive === 'function') return c.updateTabbarActive();
      var ui = win.KSV_ui;
      if (ui && typeof ui.updateTabbarActive === 'function') ui.updateTabbarActive();
      return undefined;
    }
    function signedIn() {
      var s = state();
      return !!(s && s.user && s.user.isLoggedIn);
    }
    function isPriceMetric(metric) {
      var S = service();
      return S && typeof S.isPriceMetric === 'function' ? S.isPriceMetric(metric) : FALLBACK_PRICE_METRICS.indexOf(metric) >= 0;
    }
    function metricInfo(metric) {
      var S = service();
      var m = S && S.CHART_METRICS;
      return m && Object.prototype.hasOwnProperty.call(m, metric) ? m[metric] : null;
    }
    function drawer() { return byId('alertsDrawer'); }
    function frontendBase() {
      var v = win.FRONTEND_BASE;
      if (typeof v !== 'string' || !v) {
        var k = win.KSV_constants;
        v = k && typeof k.FRONTEND_BASE === 'string' ? k.FRONTEND_BASE : '';
      }
      return String(v || '').replace(/\/+$/, '');
    }

    // ---- list ----------------------------------------------------------------------------
    function formatThreshold(alert) {
      var info = metricInfo(alert.metric) || (isPriceMetric(alert.metric) ? { unit: 'currency' } : { unit: 'number' });
      var F = fmt();
      var v = alert.threshold;
      if (info.unit === 'currency') return F && typeof F.formatUsd === 'function' ? F.formatUsd(v) : '$' + v;
      if (info.unit === 'percent') return F && typeof F.formatPct === 'function' ? F.formatPct(v) : v + '%';
      return String(v);
    }
    function channelLine(channels) {
      var ch = channels || {};
      var names = CHANNEL_NAMES.filter(function (p) { return ch[p[0]]; }).map(function (p) { return p[1]; });
      return names.length ? names.join(' - ') : 'None';
    }
    // Everything from the service, the id included, goes in as text. With `failed` the list
    // could not be read: the notice says so above the last list shown, never "No alerts yet.".
    function renderList(alerts, failed) {
      var list = byId('alertsList');
      if (!list) return;
      while (list.firstChild) list.removeChild(list.firstChild);
      var items = Array.isArray(alerts) ? alerts : [];
      if (failed) {
        var notice = d.createElement('div');
        notice.className = 'alerts-empty alerts-read-failed';
        notice.setAttribute('role', 'alert');
        notice.textContent = MSG.readFailed;
        list.appendChild(notice);
      } else if (!items.length) {
        var empty = d.createElement('div');
        empty.className = 'alerts-empty';
        empty.textContent = MSG.empty;
        list.appendChild(empty);
        return;
      }
      items.forEach(function (a) {
        var card = d.createElement('div');
        card.className = 'alert-card';
        card.setAttribute('data-alert-id', a.id);
        var body = d.createElement('div');
        body.className = 'alert-card-body';
        var head = d.createElement('div');
        head.className = 'alert-card-head';
        var name = d.createElement('span');
        name.className = 'alert-card-name';
        name.textContent = a.name || (metricInfo(a.metric) || {}).label || 'Alert';
        var cond = d.createElement('span');
        cond.className = 'alert-cond ' + (a.condition === 'below' ? 'below' : 'above');
        cond.textContent = a.condition === 'below' ? 'Below' : 'Above';
        var rest = d.createElement('span');
        rest.className = 'alert-card-rule';
        rest.textContent = ' ' + formatThreshold(a) + ' - ' + (a.type === 'once' ? 'Once' : 'Recurring');
        head.appendChild(name);
        var rule = d.createElement('div');
        rule.className = 'alert-card-line';
        rule.appendChild(cond);
        rule.appendChild(rest);
        var channels = d.createElement('div');
        channels.className = 'alert-card-channels';
        channels.textContent = channelLine(a.channels);
        body.appendChild(head);
        body.appendChild(rule);
        body.appendChild(channels);
        var del = d.createElement('button');
        del.type = 'button';
        del.className = 'btn alert-del-btn';
        del.setAttribute('data-alert-del', a.id);
        del.setAttribute('title', 'Delete alert');
        del.setAttribute('aria-label', 'Delete alert');
        del.textContent = 'x';
        card.appendChild(body);
        card.appendChild(del);
        list.appendChild(card);
      });
    }
    function applyLines() { act('applyAlertLines'); }
    // Counts the lists installed: a read that ends after a newer list (a save, a sign-out) went in
    // would put back what that list replaced.
    var installed = 0;
    function setAlerts(list) {
      installed += 1;
      var s = state();
      if (s) s.alerts = list;
      renderList(list);
      applyLines();
    }
    // Resolves the service's list, or null when a newer list was installed while it was read.
    async function readCurrent(S) {
      var at = installed;
      var list = await S.fetchAlerts();
      return installed === at ? list : null;
    }

    async function refreshList() {
      var S = service();
      if (!S) return false;
      try {
        var list = await readCurrent(S);
        if (list) setAlerts(list);
        return true;
      } catch (err) {
        // The last good copy stays in the list and on the chart; the next opening reads again.
        var s = state();
        renderList(s ? s.alerts : [], true);
        return false;
      }
    }

    // Read, change, write. Resolves the saved list, or null when the read or the save failed.
    async function rewrite(change) {
      var S = service();
      if (!S) return null;
      var current;
      try {
        current = await S.fetchAlerts();
      } catch (err) {
        console.warn('[alerts] the list could not be read; nothing was written', err);
        return null;
      }
      var next = change(current.slice());
      return (await S.saveAlerts(next)) ? next : null;
    }

    // ---- form ----------------------------------------------------------------------------
    function metricSelect() { return byId('alertMetric'); }
    function thresholdInput() { return byId('alertThreshold'); }
    function lastDisplayedClose() {
      var s = state();
      if (!s || !s.market) return null;
      var live = s.live && s.live.currentCandle;
      var replaying = s.replay && s.replay.active;
      if (!replaying && live && isNum(live.close)) return live.close;
      var list = Array.isArray(s.market.candles) ? s.market.candles : [];
      var last = list.length ? list[list.length - 1] : null;
      return last && isNum(last.close) ? last.close : null;
    }
    function updatePickButton() {
      var pick = byId('alertPickPrice');
      var sel = metricSelect();
      if (pick) pick.hidden = !isPriceMetric(sel ? sel.value : 'price');
    }
    function onMetricChange() {
      updatePickButton();
      var sel = metricSelect();
      var input = thresholdInput();
      if (sel && input && isPriceMetric(sel.value) && input.value === '') {
        var close = lastDisplayedClose();
        if (isNum(close)) input.value = String(close);
      }
    }
    function setChannel(btn, onOff) {
      btn.classList.toggle('active', onOff);
      btn.setAttribute('aria-checked', onOff ? 'true' : 'false');
      if (btn.id === 'alertChTelegram') {
        var hint = byId('alertTelegramHint');
        if (hint) hint.hidden = !onOff;
      }
    }
    function channelOn(id) {
      var btn = byId(id);
      return !!(btn && btn.classList.contains('active'));
    }

    // A picked price in the decimals the price chart reads the market with.
    function fillPrice(price) {
      var input = thresholdInput();
      if (!input || !isNum(price)) return;
      var P = win.KSV_pricePrecision;
      input.value = String(P ? P.roundPrice(price, P.precisionOf(state())) : Math.round(price * 100) / 100);
    }
    function pricePicked(point) {
      var s = state();
      if (s && s.alertsUi) s.alertsUi.pickingPrice = false;
      var p = point || {};
      var price = isNum(p.price) ? p.price : isNum(p.y) ? act('coordinateToMainPrice', p.y) : null;
      fillPrice(price);
    }
    function pickPrice() {
      var P = win.KSV_chartPick;
      if (!P || typeof P.pickOnChart !== 'function') return false;
      var s = state();
      if (s && s.alertsUi) s.alertsUi.pickingPrice = true;
      toast(MSG.pick);
      return P.pickOnChart({
        id: 'alerts-price',
        actions: actions(),
        keyDispatch: keyDispatch(),
        onPick: pricePicked,
        onCancel: function () {
          var st = state();
          if (st && st.alertsUi) st.alertsUi.pickingPrice = false;
        },
      });
    }

    async function createFromForm() {
      if (creating) return false;
      var S = service();
      if (!S) return false;
      var input = thresholdInput();
      var value = input ? Number(input.value) : NaN;
      if (!input || input.value.trim() === '' || !isNum(value)) {
        toast(MSG.noValue);
        return false;
      }
      var email = channelOn('alertChEmail');
      var telegram = channelOn('alertChTelegram');
      if (!email && !telegram) {
        toast(MSG.noChannel);
        return false;
      }
      var val = function (id, fallback) {
        var el = byId(id);
        return el && el.value ? el.value : fallback;
      };
      var record = S.buildAlert({
        metric: val('alertMetric', 'price'),
        condition: val('alertCondition', 'above'),
        threshold: value,
        type: val('alertType', 'recurring'),
        cooldown: val('alertCooldown'),
        channels: { email: email, telegram: telegram, sms: false, browser: false, app: false },
      });
      var btn = byId('alertCreateBtn');
      creating = true;
      if (btn) btn.disabled = true;
      try {
        var saved = await rewrite(function (list) { return list.concat([record]); });
        if (!saved) {
          toast(MSG.saveFailed);
          return false;
        }
        setAlerts(saved);
        input.value = '';
        toast(MSG.created, 1400);
        return true;
      } finally {
        creating = false;
        if (btn) btn.disabled = false;
      }
    }

    async function deleteById(id) {
      var target = String(id);
      var saved = await rewrite(function (list) { return list.filter(function (a) { return a.id !== target; }); });
      if (!saved) {
        toast(MSG.deleteFailed);
        return false;
      }
      setAlerts(saved);
      return true;
    }

    // ---- opening -------------------------------------------------------------------------
    function openDrawer(force) {
      if (!signedIn()) {
        toast(MSG.login);
        act('openLoginModal');
        return false;
      }
      var open = act('toggleExclusive', 'alerts') === true;
      // A forced open (picking a price) keeps the drawer open where a click would close it.
      if (force && !open) {
        act('setAlertsDrawerOpen', true);
        open = true;
      }
      updateTabbar();
      if (!open) return false;
      updatePickButton();
      var link = drawer() ? drawer().querySelector('.alert-manage-link') : null;
      if (link) link.setAttribute('href', frontendBase() + '/my-account/alerts');
      refreshList();
      return true;
    }
    function onAxisButton(e) {
      if (e) e.stopPropagation();
      var btn = byId('axisAlertBtn');
      var y = btn ? Number(btn.dataset.axisY) : NaN;
      if (!openDrawer(true)) return;
      var sel = metricSelect();
      if (sel) {
        sel.value = 'price';
        onMetricChange();
      }
      var price = isNum(y) ? act('coordinateToMainPrice', y) : null;
      fillPrice(price);
    }

    function bind() {
      if (bound) return;
      bound = true;
      on(byId('btnAlerts'), 'click', function (e) {
        e.stopPropagation();
        openDrawer(false);
      });
      on(byId('axisAlertBtn'), 'click', onAxisButton);
      on(metricSelect(), 'change', onMetricChange);
      on(byId('alertPickPrice'), 'click', function () { act('alertsPickPrice'); });
      ['alertChEmail', 'alertChTelegram'].forEach(function (id) {
        var btn = byId(id);
        on(btn, 'click', function () { setChannel(btn, !btn.classList.contains('active')); });
      });
      on(byId('alertCreateBtn'), 'click', function () {
        createFromForm().catch(function (err) { console.warn('[alerts] create failed', err); });
      });
      on(byId('alertsList'), 'click', function (e) {
        var del = e.target && e.target.closest ? e.target.closest('[data-alert-del]') : null;
        if (!del) return;
        e.stopPropagation();
        deleteById(del.getAttribute('data-alert-del')).catch(function (err) { console.warn('[alerts] delete failed', err); });
      });
      updatePickButton();
      renderList((state() || {}).alerts);
      on(win, 'ksv:auth-changed', onAuthChanged);
      if (signedIn()) loadForUser();
    }

    // The lines belong on the chart from the moment the page knows the user, which is often only
    // when the first session check answers, after setup; the user's list never outlives the sign-in.
    var loadedForUser = false;
    function loadForUser() {
      loadedForUser = true;
      var S = service();
      if (!S) return;
      readCurrent(S).then(function (list) {
        if (list && signedIn()) setAlerts(list);
      }, function () { /* drawn on the next successful read */ });
    }
    function onAuthChanged() {
      if (signedIn()) {
        // Every confirming check reports a sign-in again; only a new one reads the list.
        if (!loadedForUser) loadForUser();
        return;
      }
      if (!loadedForUser) return;
      loadedForUser = false;
      if (drawer() && drawer().classList.contains('open')) {
        act('setAlertsDrawerOpen', false);
        updateTabbar();
      }
      setAlerts([]);
    }

    return {
      bind: bind,
      openDrawer: openDrawer,
      pickPrice: pickPrice,
      createFromForm: createFromForm,
      deleteById: deleteById,
      refreshList: refreshList,
      renderList: renderList,
    };
  }

  global.KSV_alertsUi = { createAlertsUi: createAlertsUi };
})(typeof window !== 'undefined' ? window : globalThis);
