import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';
import { declaredOnly, fakeActions } from './helpers/fake-actions.mjs';

const WP = 'https://account.test';
const FILES = ['js/core/engine-context.js', 'js/ui/drawer-shell.js', 'js/core/alerts-service.js', 'js/utils/formatters.js', 'js/ui/templates.js', 'js/ui/chart-pick.js', 'js/ui/drawers.js', 'js/ui/alerts-ui.js'];
const PAGE = `<!DOCTYPE html><html><body><div class="topbar-actions"><button id="btnAlerts"></button></div>
  <div class="main"><button id="axisAlertBtn"></button></div></body></html>`;
const HOSTILE_ID = '<img src=x onerror="window.__pwned=1">';

// The account service's alerts route with a stored list; `readFails` breaks the next reads.
function accountService(initial) {
  const svc = { list: initial.map((a) => ({ ...a })), posts: [], readFails: null, saveFails: false, reads: 0, held: [] };
  // The next read answers with the list as it was asked for, once the returned function is called.
  svc.holdNextRead = () => new Promise((release) => svc.held.push(release));
  svc.fetch = async (url, init = {}) => {
    assert.equal(String(url), `${WP}/wp-json/ksv/v1/alerts`);
    if ((init.method || 'GET') === 'GET') {
      svc.reads += 1;
      const hold = svc.held.shift();
      if (hold) {
        const asked = JSON.stringify({ data: { alerts: svc.list } });
        await new Promise((answer) => hold(answer));
        return new Response(asked, { status: 200 });
      }
      if (svc.readFails === 'network') throw new TypeError('Failed to fetch');
      if (svc.readFails === 'status') return new Response('{"code":"internal"}', { status: 500 });
      if (svc.readFails === 'body') return new Response('<html>maintenance</html>', { status: 200 });
      if (svc.readFails === 'unauthorized') return new Response('{"code":"rest_forbidden"}', { status: 401 });
      if (svc.readReply) return new Response(svc.readReply, { status: 200 });
      return new Response(JSON.stringify({ data: { alerts: svc.list } }), { status: 200 });
    }
    svc.posts.push(JSON.parse(init.body));
    if (svc.saveFails) return new Response('{}', { status: 503 });
    svc.list = JSON.parse(init.body);
    return new Response('{"ok":true}', { status: 200 });
  };
  return svc;
}

function page(initial = [], { signedIn = true, holdFirstRead = false, files = FILES } = {}) {
  const svc = accountService(initial);
  const firstRead = holdFirstRead ? svc.holdNextRead() : null;
  const w = loadScripts(files, { dom: PAGE, fetch: svc.fetch, globals: { WP_BASE: WP, crypto: globalThis.crypto } });
  w.KSV_templates.mountTopbarPopovers();
  const state = { user: { isLoggedIn: signedIn }, alerts: [], alertsUi: { pickingPrice: false }, alertsDrawer: { open: false, side: 'right' },
    market: { candles: [{ time: 1, close: 64250.5 }] }, live: { currentCandle: null }, replay: { active: false } };
  const toasts = [];
  const lines = [];
  const calls = [];
  w.KSV_actions = fakeActions({
    getState: () => state,
    showToast: (m, ms) => toasts.push(ms ? [m, ms] : m),
    applyAlertLines: () => lines.push(state.alerts.map((a) => a.id)),
    openLoginModal: () => calls.push('login'),
    ...declaredOnly(w.KSV_drawers.createDrawers({ state })),
    coordinateToMainPrice: (y) => 70000 - y,
  });
  const ui = w.KSV_alertsUi.createAlertsUi({});
  w.KSV_actions.alertsPickPrice = ui.pickPrice;
  ui.bind();
  const $ = (id) => w.document.getElementById(id);
  return { w, ui, svc, state, toasts, lines, calls, $, firstRead };
}
const flush = () => new Promise((r) => setTimeout(r, 0));
const alert = (id, threshold = 60000, extra = {}) => ({ id, metric: 'price', name: id, condition: 'above', threshold, type: 'recurring', channels: { email: true }, status: 'active', ...extra });

test('with the list read failing, create and delete write nothing and say so', async () => {
  for (const failure of ['status', 'body', 'network']) {
    const p = page([alert('a'), alert('b')]);
    await p.ui.refreshList();
    assert.deepEqual(plain(p.state.alerts.map((a) => a.id)), ['a', 'b']);
    p.svc.readFails = failure;
    p.$('alertThreshold').value = '70000';
    assert.equal(await p.ui.createFromForm(), false, failure);
    assert.equal(await p.ui.deleteById('a'), false, failure);
    assert.deepEqual(p.svc.posts, [], `${failure}: nothing posted`);
    assert.deepEqual(p.toasts, ['Failed to save alert.', 'Failed to delete alert.'], failure);
    assert.deepEqual(plain(p.svc.list.map((a) => a.id)), ['a', 'b'], `${failure}: the stored set survives`);
    assert.deepEqual(plain(p.state.alerts.map((a) => a.id)), ['a', 'b'], `${failure}: the lines stay`);
    assert.equal(p.$('alertCreateBtn').disabled, false);
    assert.equal(p.$('alertThreshold').value, '70000', 'the form keeps the value for a retry');
  }
});

test('create appends to a fresh read and delete removes only its own alert', async () => {
  const p = page([alert('a'), alert(HOSTILE_ID, 65000, { condition: 'below' })]);
  p.svc.list.push(alert('made-elsewhere', 50000));
  p.$('alertThreshold').value = '71234.5';
  p.$('alertCondition').value = 'below';
  p.$('alertType').value = 'once';
  p.$('alertCooldown').value = '1h';
  p.$('alertChTelegram').click();
  assert.equal(p.$('alertTelegramHint').hidden, false);
  assert.equal(await p.ui.createFromForm(), true);
  assert.equal(p.svc.posts.length, 1);
  const posted = p.svc.posts[0];
  assert.deepEqual(posted.map((a) => a.id).slice(0, 3), ['a', HOSTILE_ID, 'made-elsewhere'], 'changes made elsewhere are kept');
  const made = posted[3];
  assert.deepEqual(plain({ ...made, id: undefined, createdAt: undefined }), {
    metric: 'price', name: 'Price', condition: 'below', threshold: 71234.5, type: 'once', cooldown: '1h',
    channels: { email: true, telegram: true, sms: false, browser: false, app: false }, note: '', status: 'active',
  });
  assert.deepEqual(p.toasts, [['Alert created.', 1400]]);
  assert.equal(p.$('alertThreshold').value, '');
  assert.deepEqual(plain(p.lines.at(-1)), ['a', HOSTILE_ID, 'made-elsewhere', made.id]);

  // The hostile id is text on the page, and its delete button deletes exactly it.
  const cards = [...p.$('alertsList').querySelectorAll('.alert-card')];
  assert.equal(cards.length, 4);
  assert.equal(p.w.document.querySelectorAll('#alertsList img').length, 0);
  const hostileCard = cards.find((c) => c.getAttribute('data-alert-id') === HOSTILE_ID);
  assert.equal(hostileCard.querySelector('.alert-cond').textContent, 'Below');
  assert.match(hostileCard.textContent, /\$65\.00K - Recurring/);
  hostileCard.querySelector('[data-alert-del]').click();
  await flush(); await flush(); await flush();
  assert.deepEqual(plain(p.svc.list.map((a) => a.id)), ['a', 'made-elsewhere', made.id]);
  assert.equal(p.w.__pwned, undefined);
});

test('the list shows each alert with its rule and channels', async () => {
  const p = page([
    alert('p', 65000),
    { id: 'f', metric: 'funding', name: 'Funding', condition: 'below', threshold: '-0.01', type: 'once', channels: ['email', 'sms', 'browser'] },
    { id: 'l', metric: 'long_short_ratio_binance', threshold: 1.5, channels: {} },
  ]);
  await p.ui.refreshList();
  const lines = [...p.$('alertsList').querySelectorAll('.alert-card')].map((c) => [
    c.querySelector('.alert-card-line').textContent, c.querySelector('.alert-card-channels').textContent]);
  assert.deepEqual(lines, [
    ['Above $65.00K - Recurring', 'Email'],
    ['Below -0.01% - Once', 'Email - SMS - Browser'],
    ['Above 1.5 - Recurring', 'None'],
  ]);
});

const READ_FAILED = 'Alerts could not be loaded. Open the drawer again to retry.';
const cardIds = (p) => [...p.$('alertsList').querySelectorAll('.alert-card')].map((c) => c.getAttribute('data-alert-id'));

test('a failed read says so, keeps the list shown and its lines, and the next opening reads again', async () => {
  for (const failure of ['status', 'unauthorized', 'body', 'network']) {
    const p = page([alert('a'), alert('b')]);
    p.$('btnAlerts').click();
    await flush(); await flush();
    assert.deepEqual(cardIds(p), ['a', 'b'], failure);
    p.$('btnAlerts').click();
    p.svc.readFails = failure;
    const linesBefore = p.lines.length;
    p.$('btnAlerts').click();
    await flush(); await flush();
    const list = p.$('alertsList');
    assert.equal(list.querySelector('.alerts-read-failed').textContent, READ_FAILED, failure);
    assert.doesNotMatch(list.textContent, /No alerts yet\./, failure);
    assert.deepEqual(cardIds(p), ['a', 'b'], `${failure}: the list shown stays`);
    assert.deepEqual(plain(p.state.alerts.map((a) => a.id)), ['a', 'b'], `${failure}: the state stays`);
    assert.equal(p.lines.length, linesBefore, `${failure}: the lines are not redrawn`);
    p.$('btnAlerts').click();
    p.svc.readFails = null;
    p.$('btnAlerts').click();
    await flush(); await flush();
    assert.equal(list.querySelector('.alerts-read-failed'), null, `${failure}: read again on the next opening`);
    assert.deepEqual(cardIds(p), ['a', 'b']);
  }
  const first = page([alert('a')]);
  first.svc.readFails = 'status';
  assert.equal(await first.ui.refreshList(), false);
  assert.equal(first.$('alertsList').textContent, READ_FAILED, 'nothing was shown yet: only the notice');
});

test('an empty list or an account without a list is no failure: the first alert can be created', async () => {
  for (const body of ['[]', '{}', '{"success":true}', '{"data":[]}', '{"data":{}}', 'null']) {
    const p = page();
    p.svc.readReply = body;
    assert.equal(await p.ui.refreshList(), true, body);
    assert.equal(p.$('alertsList').textContent, 'No alerts yet.', body);
    p.$('alertThreshold').value = '70000';
    assert.equal(await p.ui.createFromForm(), true, body);
    assert.equal(p.svc.posts.length, 1);
    assert.deepEqual(p.svc.posts[0].map((a) => a.threshold), [70000], body);
    assert.deepEqual(p.toasts, [['Alert created.', 1400]], body);
  }
});

test('opening asks a signed-out user to sign in; the form checks value and channels', async () => {
  const p = page();
  p.state.user.isLoggedIn = false;
  p.$('btnAlerts').click();
  assert.deepEqual(p.toasts, ['Login to create alerts.']);
  assert.deepEqual(p.calls, ['login']);
  assert.equal(p.state.alertsDrawer.open, false);

  p.state.user.isLoggedIn = true;
  p.toasts.length = 0;
  p.$('btnAlerts').click();
  assert.equal(p.state.alertsDrawer.open, true);
  p.$('btnAlerts').click();
  assert.equal(p.state.alertsDrawer.open, false, 'the button toggles');
  assert.equal(await p.ui.createFromForm(), false);
  p.$('alertThreshold').value = '1';
  p.$('alertChEmail').click();
  assert.equal(p.$('alertChEmail').getAttribute('aria-checked'), 'false');
  assert.equal(await p.ui.createFromForm(), false);
  assert.deepEqual(p.toasts, ['Enter a value.', 'Pick at least one channel.']);
  assert.deepEqual(p.svc.posts, []);

  // A price metric fills an empty value with the last close; other metrics hide Pick.
  p.$('alertThreshold').value = '';
  p.$('alertMetric').value = 'funding';
  p.$('alertMetric').dispatchEvent(new p.w.Event('change'));
  assert.equal(p.$('alertPickPrice').hidden, true);
  assert.equal(p.$('alertThreshold').value, '');
  p.$('alertMetric').value = 'price';
  p.$('alertMetric').dispatchEvent(new p.w.Event('change'));
  assert.equal(p.$('alertPickPrice').hidden, false);
  assert.equal(p.$('alertThreshold').value, '64250.5');

  // The axis "+" opens the drawer at the price under the pointer.
  p.$('axisAlertBtn').dataset.axisY = '1234.567';
  p.$('axisAlertBtn').click();
  assert.equal(p.state.alertsDrawer.open, true);
  assert.equal(p.$('alertThreshold').value, '68765.43');
});

test('Pick takes the next chart click through the key dispatch, rounded to cents', () => {
  const p = page();
  let pending = null;
  p.w.KSV_keyDispatch = { setPendingPick: (spec) => { pending = spec; }, hasPendingPick: () => !!pending, takeChartClick() {} };
  p.$('alertPickPrice').click();
  assert.equal(p.state.alertsUi.pickingPrice, true);
  assert.deepEqual(p.toasts, ['Click on the chart to set the price']);
  assert.equal(pending.id, 'alerts-price');
  pending.onPick({ time: 1, price: 65432.1049, x: 10, y: 20 });
  assert.equal(p.$('alertThreshold').value, '65432.1');
  assert.equal(p.state.alertsUi.pickingPrice, false);
  p.$('alertPickPrice').click();
  pending.onPick({ x: 10, y: 100.001 });
  assert.equal(p.$('alertThreshold').value, '69900');
});

test('a picked price keeps the decimals the price chart reads the market with', () => {
  const rows = [
    // [decimals of the market, picked price, field]
    [undefined, 65432.1049, '65432.1'], [2, 91683.456, '91683.46'], [4, 0.84712345, '0.8471'], [5, 0.298714, '0.29871'], [8, 0.0000123456, '0.00001235'],
  ];
  for (const [decimals, price, field] of rows) {
    const p = page([], { files: [...FILES, 'js/core/price-precision.js'] });
    if (decimals !== undefined) p.state.market.pricePrecision = decimals;
    let pending = null;
    p.w.KSV_keyDispatch = { setPendingPick: (spec) => { pending = spec; }, hasPendingPick: () => !!pending, takeChartClick() {} };
    p.$('alertPickPrice').click();
    pending.onPick({ time: 1, price, x: 10, y: 20 });
    assert.equal(p.$('alertThreshold').value, field, `${decimals} decimals`);
  }
});

// What the session module does on every change of the sign-in: the state first, then the event.
function authChanged(p, signedIn) {
  p.state.user.isLoggedIn = signedIn;
  p.w.dispatchEvent(new p.w.CustomEvent('ksv:auth-changed', { detail: { state: p.state, meta: { type: signedIn ? 'login' : 'clear' } } }));
}
const settle = async () => { for (let i = 0; i < 5; i++) await flush(); };
const heldIds = (p) => plain(p.state.alerts.map((a) => a.id));

test('the lines follow the sign-in: read once when the page learns of it, gone with the sign-out', async () => {
  const p = page([alert('a'), alert('b', 65000, { condition: 'below' })], { signedIn: false });
  await settle();
  assert.equal(p.svc.reads, 0, 'signed out: nothing is read');
  assert.deepEqual(p.lines, []);

  authChanged(p, true);
  await settle();
  assert.equal(p.svc.reads, 1);
  assert.deepEqual(heldIds(p), ['a', 'b']);
  assert.deepEqual(plain(p.lines.at(-1)), ['a', 'b'], 'drawn without opening the drawer');
  assert.deepEqual(cardIds(p), ['a', 'b'], 'and listed for the first opening');
  assert.equal(p.state.alertsDrawer.open, false);
  // Every confirming session check reports the sign-in again.
  authChanged(p, true);
  authChanged(p, true);
  await settle();
  assert.equal(p.svc.reads, 1, 'a confirmation reads nothing');

  p.$('btnAlerts').click();
  await settle();
  assert.equal(p.state.alertsDrawer.open, true);
  authChanged(p, false);
  assert.deepEqual(heldIds(p), []);
  assert.deepEqual(plain(p.lines.at(-1)), [], 'the lines go with the user');
  assert.equal(p.$('alertsList').textContent, 'No alerts yet.');
  assert.equal(p.state.alertsDrawer.open, false, 'the drawer of a signed-out user closes');

  const reads = p.svc.reads;
  authChanged(p, true);
  await settle();
  assert.equal(p.svc.reads, reads + 1, 'the next sign-in reads again');
  assert.deepEqual(plain(p.lines.at(-1)), ['a', 'b']);
});

test('a list read at sign-in that ends after a newer list went in puts nothing back', async () => {
  const cases = [
    ['a sign-out', async (p) => { authChanged(p, false); }, []],
    ['a created alert', async (p) => {
      p.$('alertThreshold').value = '70000';
      assert.equal(await p.ui.createFromForm(), true);
    }, ['a', 'new']],
    ['a deleted alert', async (p) => { assert.equal(await p.ui.deleteById('a'), true); }, []],
  ];
  for (const [name, change, expected] of cases) {
    const p = page([alert('a')], { holdFirstRead: true });
    const release = await p.firstRead;
    await change(p);
    const made = p.state.alerts.find((a) => a.id !== 'a');
    const want = expected.map((id) => (id === 'new' ? made.id : id));
    assert.deepEqual(heldIds(p), want, name);
    release();
    await settle();
    assert.deepEqual(heldIds(p), want, `${name}: the older list stays out`);
    assert.deepEqual(plain(p.lines.at(-1)), want, `${name}: and off the chart`);
  }
});
