// Named chart templates in Chromium against the loopback account service: signed out the
// section stays hidden; signed in, the current workspace is saved to the account, listed with its
// market, updated in place (new record first) and applied with its market from the network.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { startAccountServer, SESSION_COOKIE, DEFAULT_USERS } from '../fixtures/account-server.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';
const ROUTE = '/wp-json/kestrova/v1/templates';

// The user's template collection as the service keeps it, per user id.
function templateRoutes() {
  const byUser = new Map();
  let nextId = 500;
  const list = (user) => {
    if (!byUser.has(user.id)) byUser.set(user.id, []);
    return byUser.get(user.id);
  };
  const unauthorized = { status: 401, body: { code: 'rest_forbidden', message: 'Sorry, you are not allowed to do that.', data: { status: 401 } } };
  return {
    byUser,
    routes: {
      [`GET ${ROUTE}`]: (req, { user }) => (user ? { status: 200, body: list(user) } : unauthorized),
      [`POST ${ROUTE}`]: (req, { user }) => {
        if (!user) return unauthorized;
        const body = req.json || {};
        const rec = { id: nextId++, name: String(body.name || ''), data: body.data || {}, created: new Date().toISOString() };
        list(user).push(rec);
        return { status: 201, body: rec };
      },
      [`DELETE ${ROUTE}/*`]: (req, { user }) => {
        if (!user) return unauthorized;
        const id = decodeURIComponent(req.path.slice(ROUTE.length + 1));
        const records = list(user);
        const i = records.findIndex((r) => String(r.id) === id);
        if (i < 0) return { status: 404, body: { code: 'not_found' } };
        records.splice(i, 1);
        return { status: 200, body: { deleted: true, id } };
      },
    },
  };
}

let t;
let account;
let store;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
  store = templateRoutes();
  account = await startAccountServer({ tls: false, origins: [new URL(t.site.url).origin], routes: store.routes });
});
test.after(async () => {
  await account?.close?.();
  if (t) await t.close();
});

async function open(page) {
  await page.addInitScript((base) => {
    window.WP_BASE = base;
    // Each page starts with its drawers closed, so the Config button opens rather than toggles.
    localStorage.removeItem('ksv_tools_drawer_open');
  }, account.base);
  await page.goto(`${t.site.url}/`);
  await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.ui.initialLoadComplete, null, { timeout: 30000 });
}

// A signed-in page of a new session of `user` (the fixture's first by default), its records set
// first where `records` is given, the page's errors collected.
async function openSignedIn(records, user) {
  const session = user ? account.createSession(user) : account.createSession();
  if (records) store.byUser.set(session.user.id, records);
  const base = new URL(account.base);
  await t.browser.context.addCookies([{ name: SESSION_COOKIE, value: session.cookieValue, domain: base.hostname, path: '/', sameSite: 'Lax' }]);
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await open(page);
  await page.waitForFunction(() => window.KSV_state.state.user.isLoggedIn === true, null, { timeout: 20000 });
  return { page, errors, session };
}
const rows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#chartTemplateList .template-row'))
  .map((r) => [r.querySelector('.template-row-name').textContent, (r.querySelector('.template-row-meta') || {}).textContent || '']));

test('signed out the template section is hidden and holds no list', async () => {
  const page = await t.browser.context.newPage();
  await open(page);
  await page.click('#btnTools');
  await page.waitForSelector('#toolsDrawer.open');
  assert.equal(await page.evaluate(() => document.getElementById('chartTemplatesSection').hidden), true);
  assert.equal(await page.evaluate(() => window.KSV_chartTemplates.getTemplates().length), 0);
  await page.close();
});

test('a template of a stock names its market by the ticker, a coin by its contract', async () => {
  await t.browser.context.clearCookies();
  const ws = (symbol, timeframe) => ({ workspace: { v: 1, indicators: {}, symbol, timeframe } });
  const { page, errors, session } = await openSignedIn([
    { id: 951, name: 'Chips', data: ws('NVDAUSDT', '1d') },
    { id: 952, name: 'Value', data: ws('BRKBUSDT', '4h') },
    { id: 953, name: 'Coins', data: ws('ETHUSDT', '1h') },
  ]);
  await page.click('#btnTools');
  await page.waitForSelector('#toolsDrawer.open');
  await page.waitForFunction(() => document.querySelectorAll('#chartTemplateList .template-row').length === 3);
  assert.deepEqual((await rows(page)).map((r) => r[1]).sort(), ['BRK.B 4h', 'ETHUSDT 1h', 'NVDA 1d']);
  assert.deepEqual(errors, []);
  await page.close();
  // The tests after start from an empty list.
  store.byUser.delete(session.user.id);
  await t.browser.context.clearCookies();
});

test('signed in: save, list, update in place and apply a template with its market', async () => {
  const { page, errors, session } = await openSignedIn();

  await page.click('#btnTools');
  await page.waitForSelector('#toolsDrawer.open');
  await page.waitForSelector('#chartTemplatesSection:not([hidden])');
  await page.waitForFunction(() => document.querySelector('#chartTemplateList .tools-empty')?.textContent === 'No templates yet.');

  // The current workspace (RSI on, 4h) saved under a name typed with a tag in it: shown as text.
  await page.evaluate(() => {
    window.KSV_state.state.indicators.rsi = true;
    window.KSV_actions.applyIndicatorsUi();
    window.KSV_actions.applyDerivativePanelsVisibility();
  });
  await page.fill('#chartTemplateName', 'Swing <b>desk</b>');
  await page.click('#chartTemplateSaveBtn');
  await page.waitForFunction(() => document.querySelectorAll('#chartTemplateList .template-row').length === 1);
  assert.deepEqual(await rows(page), [['Swing <b>desk</b>', 'BTCUSDT 4h']]);
  assert.equal(await page.inputValue('#chartTemplateName'), '');
  const saved = store.byUser.get(session.user.id);
  assert.equal(saved.length, 1);
  assert.equal(saved[0].data.workspace.indicators.rsi, true);
  const firstId = saved[0].id;

  // Switch to 1h with RSI off and MACD on, overwrite the template: a new record, the old one gone.
  await page.selectOption('#timeframe', '1h');
  await page.evaluate(() => {
    const s = window.KSV_state.state;
    s.indicators.rsi = false;
    s.indicators.macd = true;
    window.KSV_actions.applyIndicatorsUi();
    window.KSV_actions.applyDerivativePanelsVisibility();
  });
  await page.click('#chartTemplateList .template-row [data-template-action="update"]');
  await page.waitForFunction(() => document.querySelector('#chartTemplateList .template-row-meta')?.textContent === 'BTCUSDT 1h');
  const after = store.byUser.get(session.user.id);
  assert.deepEqual(after.map((r) => r.name), ['Swing <b>desk</b>']);
  assert.notEqual(after[0].id, firstId);
  const order = account.requests.filter((r) => r.path.startsWith(ROUTE) && r.method !== 'OPTIONS' && r.method !== 'GET').map((r) => r.method);
  assert.deepEqual(order, ['POST', 'POST', 'DELETE'], 'the new record is saved before the old one is removed');
  await page.screenshot({ path: `${SHOTS}/chart-templates-list.png` });

  // Back on 4h with RSI: applying the template brings 1h and MACD back, loaded from the network.
  await page.selectOption('#timeframe', '4h');
  await page.evaluate(() => {
    const s = window.KSV_state.state;
    s.indicators.rsi = true;
    s.indicators.macd = false;
  });
  await page.waitForFunction(() => {
    const c = window.KSV_state.state.market.candles;
    return c.length > 1 && c[c.length - 1].time - c[c.length - 2].time === 14400;
  });
  await page.click('#chartTemplateList .template-row .template-row-name');
  await page.waitForFunction(() => {
    const s = window.KSV_state.state;
    const c = s.market.candles;
    return document.getElementById('timeframe').value === '1h' && c.length > 1 && c[c.length - 1].time - c[c.length - 2].time === 3600;
  }, null, { timeout: 30000 });
  const applied = await page.evaluate(() => ({
    rsi: window.KSV_state.state.indicators.rsi,
    macd: window.KSV_state.state.indicators.macd,
    macdShown: document.getElementById('macdPanel').style.display !== 'none',
    toast: document.getElementById('toast').textContent,
  }));
  assert.deepEqual(applied, { rsi: false, macd: true, macdShown: true, toast: 'Applied "Swing <b>desk</b>".' });

  // The session expires: the list reports it instead of pretending there is nothing.
  account.endAllSessions?.();
  await page.fill('#chartTemplateName', 'Late');
  await page.click('#chartTemplateSaveBtn');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Not logged in.');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a template list asked for one user and answered after another signed in is not shown', async () => {
  const [ada, admin] = DEFAULT_USERS;
  const listOf = (user) => {
    if (!store.byUser.has(user.id)) store.byUser.set(user.id, []);
    return store.byUser.get(user.id);
  };
  listOf(ada.user).splice(0, Infinity, { id: 801, name: 'Ada desk', data: { workspace: { indicators: {}, symbol: 'BTCUSDT', timeframe: '4h' } } });
  listOf(admin.user).splice(0, Infinity, { id: 802, name: 'Admin desk', data: { workspace: { indicators: {}, symbol: 'ETHUSDT', timeframe: '1h' } } });
  await t.browser.context.clearCookies();
  const { page, errors } = await openSignedIn(null, ada.user);
  // Count the list reads that have come back to the page.
  await page.evaluate(() => {
    const lib = window.KSV_scriptLibrary;
    const list = lib.listWorkspaces;
    window.__listsBack = 0;
    lib.listWorkspaces = (...a) => list.apply(lib, a).then((r) => { window.__listsBack += 1; return r; });
  });

  // Ada's next list read is held at the service until Admin has signed in and seen their own.
  let release;
  const held = new Promise((r) => { release = r; });
  let arrived;
  const asked = new Promise((r) => { arrived = r; });
  const plain = store.routes[`GET ${ROUTE}`];
  const unroute = account.route(`GET ${ROUTE}`, async (req, ctx) => {
    if (ctx.user && ctx.user.id === ada.user.id) {
      arrived();
      await held;
    }
    return plain(req, ctx);
  });
  try {
    await page.click('#btnTools');
    await page.waitForSelector('#toolsDrawer.open');
    await asked;
    await page.click('#userProfileTopbar');
    await page.click('#userLogoutLink');
    await page.waitForSelector('#loginBtnTopbar', { state: 'visible' });
    await page.click('#loginBtnTopbar');
    await page.waitForSelector('#authOverlay .auth-modal', { state: 'visible' });
    await page.fill('#authEmail', admin.email);
    await page.fill('#authPassword', admin.password);
    await page.click('#authSubmitBtn');
    await page.waitForSelector('#authOverlay', { state: 'hidden' });
    await page.waitForFunction(() => document.getElementById('userName').textContent === 'Desk Admin');
    await page.click('#btnTools');
    await page.waitForSelector('#toolsDrawer.open');
    await page.waitForFunction(() => document.querySelector('#chartTemplateList .template-row-name')?.textContent === 'Admin desk');
    const before = await page.evaluate(() => window.__listsBack);
    release();
    await page.waitForFunction((n) => window.__listsBack > n, before, { timeout: 20000 });
    assert.deepEqual(await rows(page), [['Admin desk', 'ETHUSDT 1h']]);
    assert.deepEqual(await page.evaluate(() => window.KSV_chartTemplates.getTemplates().map((x) => x.name)), ['Admin desk']);
  } finally {
    release();
    unroute();
  }
  assert.deepEqual(errors, []);
  await page.close();
});

// [what happens while the row is pressed, before the release]
const BETWEEN_PRESS_AND_RELEASE = [
  // The window gets the focus back after more than a quarter of an hour away: the session check
  // runs and confirms the same user.
  ['the session is confirmed again', async (page) => {
    const seen = await page.evaluate(() => window.__authChanges);
    await page.evaluate(() => {
      window.__clockAhead = 16 * 60 * 1000;
      window.dispatchEvent(new Event('focus'));
    });
    await page.waitForFunction((n) => window.__authChanges > n, seen, { timeout: 20000 });
  }],
  ['the list is drawn again', (page) => page.evaluate(() => window.KSV_chartTemplates.renderList({
    templates: window.KSV_chartTemplates.getTemplates(), loading: false, signedIn: true, failed: false,
  }))],
];

for (const [label, between] of BETWEEN_PRESS_AND_RELEASE) {
  test(`a click on a template row applies it when ${label} between its press and its release`, { timeout: 90000 }, async () => {
    await t.browser.context.clearCookies();
    const session = account.createSession();
    const base = new URL(account.base);
    await t.browser.context.addCookies([{ name: SESSION_COOKIE, value: session.cookieValue, domain: base.hostname, path: '/', sameSite: 'Lax' }]);
    // A test before may have routed the list read elsewhere and taken its route away after.
    account.route(`GET ${ROUTE}`, store.routes[`GET ${ROUTE}`]);
    store.byUser.set(session.user.id, [
      { id: 901, name: 'Morning desk', data: { workspace: { v: 1, indicators: {}, symbol: 'BTCUSDT', timeframe: '4h' } } },
      { id: 902, name: 'Evening desk', data: { workspace: { v: 1, indicators: {}, symbol: 'BTCUSDT', timeframe: '4h' } } },
    ]);
    const page = await t.browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    // Nothing kept from the pages before (their user and token); the page's wall clock, moved on
    // by a test that lets time pass.
    await page.addInitScript(() => {
      if (!sessionStorage.getItem('__fresh')) {
        localStorage.clear();
        sessionStorage.setItem('__fresh', '1');
      }
      const real = Date.now;
      window.__clockAhead = 0;
      Date.now = () => real() + window.__clockAhead;
    });
    await open(page);
    await page.waitForFunction(() => window.KSV_state.state.user.isLoggedIn === true, null, { timeout: 20000 });
    await page.evaluate(() => {
      window.__authChanges = 0;
      window.addEventListener('ksv:auth-changed', () => { window.__authChanges += 1; });
      const a = window.KSV_actions;
      const apply = a.applyWorkspaceSnapshot;
      window.__applied = 0;
      a.applyWorkspaceSnapshot = (...args) => { window.__applied += 1; return apply.apply(a, args); };
    });
    await page.click('#btnTools');
    await page.waitForSelector('#toolsDrawer.open');
    await page.waitForFunction(() => document.querySelectorAll('#chartTemplateList .template-row').length === 2);
    const name = page.locator('#chartTemplateList .template-row[data-template-id="902"] .template-row-name');
    await name.scrollIntoViewIfNeeded();
    const box = await name.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await between(page);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => window.__applied), 1, 'the template was applied');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Applied "Evening desk".');
    assert.deepEqual(errors, []);
    await page.close();
  });
}

// A single-line name field: typing the name and Enter saves, as the Save button does.
test('Enter in the template name field saves the template once, and the field is emptied', async () => {
  await t.browser.context.clearCookies();
  const { page, errors, session } = await openSignedIn([]);
  await page.click('#btnTools');
  await page.waitForSelector('#chartTemplatesSection:not([hidden])');
  await page.waitForFunction(() => document.querySelector('#chartTemplateList .tools-empty')?.textContent === 'No templates yet.');
  await page.click('#chartTemplateName');
  await page.keyboard.type('Trip high');
  // Enter twice at once: the second comes while the first save runs and adds nothing.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('#chartTemplateList .template-row').length === 1, null, { timeout: 15000 });
  assert.deepEqual((await rows(page)).map((r) => r[0]), ['Trip high']);
  assert.deepEqual(store.byUser.get(session.user.id).map((r) => r.name), ['Trip high']);
  await page.waitForFunction(() => document.getElementById('chartTemplateName').value === '', null, { timeout: 5000 });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'chartTemplateName', 'the field keeps the keys for the next name');
  // An empty name and Enter says what is missing and saves nothing.
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast, [role="status"], [role="alert"]')].some((n) => /Give the template a name first\./.test(n.textContent)), null, { timeout: 5000 });
  assert.equal(store.byUser.get(session.user.id).length, 1);
  await page.screenshot({ path: `${SHOTS}/chart-templates-enter.png` });
  assert.deepEqual(errors, []);
  await page.close();
});
