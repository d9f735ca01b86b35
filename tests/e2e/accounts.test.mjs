// Accounts in Chromium against the loopback account service: the sign-in form, the Google popup
// through the callback page, a stale sign-in that a logged-out service ends after five checks,
// the overlay poll against a slow service, and the logout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { startAccountServer, DEFAULT_USERS } from '../fixtures/account-server.mjs';

const SHOTS = process.env.KSV_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-accounts-'));
const H = 3600 * 1000;

let fixtures;
let site;
let browser;
let account;

before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1600, height: 1000 } });
  ({ site, browser } = fixtures);
  account = await startAccountServer({
    tls: false,
    origins: [site.origin],
    // Signing in loads the user's alerts; an empty list is all these tests need.
    routes: { 'GET /wp-json/ksv/v1/alerts': () => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: { success: true, data: [] } }) },
  });
  await quietLiveBook(browser.context);
  await stubMissingOptionalScripts(browser.context);
});

after(async () => {
  await fixtures?.close();
  await account?.close();
});

async function openTerminal({ storage = {} } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (m) => {
    // Expected: the browser's own line for the refused login of a wrong password, and a check
    // that hit its 10 s time-out while a loaded test machine was still serving the page.
    const line = `${m.text()} ${m.location()?.url ?? ''}`;
    if (m.type() === 'error' && !/status of 403 .*\/wp-json\/ksv\/v1\/login/.test(line)
      && !/^\[Auth\] Error checking session: AbortError/.test(line)
      && !/status of 404 .*\/wp-json\/kestrova\/v1\//.test(line)) {
      errors.push(`${m.text()} @ ${m.location()?.url ?? ''}`);
    }
  });
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  await page.addInitScript(([seed, wp, front]) => {
    window.WP_BASE = wp;
    window.FRONTEND_BASE = front;
    if (location.pathname !== '/' || sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.clear();
    Object.entries(seed).forEach(([k, v]) => localStorage.setItem(k, typeof v === 'function' ? v() : v));
  }, [storage, account.base, 'https://www.kestrova.invalid']);
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading') && !document.querySelector('.initial-loading-overlay.is-visible'), null, { timeout: 60000 });
  return { page, errors };
}

test('sign in with the form: the overlay closes, the top bar shows the user, a restart stays signed in', async () => {
  await browser.context.clearCookies();
  const { page, errors } = await openTerminal();
  assert.equal(await page.locator('#loginBtnTopbar').isVisible(), true);
  await page.click('#loginBtnTopbar');
  await page.waitForSelector('#authOverlay .auth-modal', { state: 'visible' });
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'authEmail');
  await page.fill('#authEmail', DEFAULT_USERS[0].email);
  await page.fill('#authPassword', 'wrong');
  await page.click('#authSubmitBtn');
  await page.waitForFunction(() => document.getElementById('authFeedback').textContent === 'Invalid email or password.');
  await page.screenshot({ path: path.join(SHOTS, 'sign-in-overlay.png') });
  await page.fill('#authPassword', DEFAULT_USERS[0].password);
  await page.click('#authSubmitBtn');
  await page.waitForSelector('#authOverlay', { state: 'hidden' });
  await page.waitForSelector('#userProfileTopbar', { state: 'visible' });
  assert.equal(await page.textContent('#userName'), 'Ada Trader');
  assert.equal(await page.locator('#loginBtnTopbar').isVisible(), false);
  const login = account.requestsOf('POST /wp-json/ksv/v1/login').at(-1);
  assert.deepEqual(login.json, { username: DEFAULT_USERS[0].email, password: DEFAULT_USERS[0].password });

  await page.click('#userProfileTopbar');
  await page.waitForSelector('#accountDrawer.open');
  assert.equal(await page.textContent('#userDropdownName'), 'Ada Trader');
  assert.equal(await page.getAttribute('#accountDrawer a[data-account-path="/my-account/"]', 'href'), 'https://www.kestrova.invalid/my-account/');
  await page.screenshot({ path: path.join(SHOTS, 'account-drawer.png') });

  await page.reload();
  await page.waitForFunction(() => window.KSV_state && window.KSV_state.state.user.isLoggedIn, null, { timeout: 20000 });
  await page.waitForFunction(() => document.getElementById('userName').textContent === 'Ada Trader');

  await page.click('#userProfileTopbar');
  await page.click('#userLogoutLink');
  await page.waitForSelector('#loginBtnTopbar', { state: 'visible' });
  await page.waitForFunction(() => localStorage.getItem('ksv_explicit_logout') === '1' && localStorage.getItem('ksv_token') === null);
  assert.equal(await page.locator('#accountDrawer.open').count(), 0, 'signing out closes the account drawer');
  // The page signs out at once and tells the service after; its request may still be on the way.
  for (const until = Date.now() + 10000; !account.requestsOf('POST /wp-json/ksv/v1/logout').length && Date.now() < until;) {
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(account.requestsOf('POST /wp-json/ksv/v1/logout').length >= 1);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a 13 h old confirmation and a logged-out service: five checks about 2.5 s apart, then signed out', async () => {
  await browser.context.clearCookies();
  account.misbehave('GET /wp-json/ksv/v1/auth-check', 'logged-out');
  try {
    const startAt = account.requests.length;
    const { page, errors } = await openTerminal({
      storage: { ksv_logged_in: '1', ksv_display_name: 'Ada', ksv_token: 'old', ksv_auth_last_confirmed_at: String(Date.now() - 13 * H) },
    });
    // Five negatives are needed only while the restored user is kept: a signed-out start sends one.
    await page.waitForFunction(() => !window.KSV_state.state.user.isLoggedIn, null, { timeout: 30000 });
    const checks = account.requests.slice(startAt).filter((r) => r.method === 'GET' && r.path === '/wp-json/ksv/v1/auth-check');
    assert.equal(checks.length, 5);
    const gaps = checks.slice(1).map((c, i) => c.at - checks[i].at);
    // The retry waits 2.5 s after each negative answer; a loaded machine only adds to that.
    for (const gap of gaps) assert.ok(gap >= 2400 && gap < 10000, `gap ${gap}`);
    assert.deepEqual(checks.map((c) => c.query.get('reason')), ['initial-load', 'retry-after-false', 'retry-after-false', 'retry-after-false', 'retry-after-false']);
    assert.equal(await page.evaluate(() => localStorage.getItem('ksv_token')), null);
    assert.equal(await page.locator('#loginBtnTopbar').isVisible(), true);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    account.clearMisbehaviours();
  }
});

test('the Google popup reaches the callback, closes, and the page is signed in by the service', async () => {
  await browser.context.clearCookies();
  const { page, errors } = await openTerminal();
  await page.click('#loginBtnTopbar');
  const popupPromise = page.waitForEvent('popup');
  await page.click('#authGoogleBtn');
  const popup = await popupPromise;
  await popup.waitForEvent('close', { timeout: 15000 });
  await page.waitForFunction(() => window.KSV_state.state.user.isLoggedIn, null, { timeout: 15000 });
  assert.equal(await page.textContent('#userName'), 'Gia Google');
  assert.equal(await page.evaluate(() => localStorage.getItem('ksv_token')), null, 'the popup token is not kept');
  const reasons = account.requestsOf('GET /wp-json/ksv/v1/auth-check').map((r) => r.query.get('reason'));
  assert.ok(reasons.includes('postmessage-confirmation'));
  assert.equal(await page.locator('#authOverlay').isVisible(), false);
  // The button gets its label back when the popup's watcher notices the close: wait for it.
  await page.waitForFunction(() => document.getElementById('authGoogleLabel').textContent === 'Continue with Google', null, { timeout: 10000 }).catch(() => {});
  assert.equal(await page.textContent('#authGoogleLabel'), 'Continue with Google');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the overlay poll never piles requests on a service that takes 5 s', async () => {
  await browser.context.clearCookies();
  const { page } = await openTerminal();
  account.misbehave('GET /wp-json/ksv/v1/auth-check', { delayMs: 5000 });
  try {
    const startAt = account.requests.length;
    await page.click('#loginBtnTopbar');
    const polls = () => account.requests.slice(startAt)
      .filter((r) => r.path === '/wp-json/ksv/v1/auth-check' && r.query.get('reason') === 'modal-poll');
    // Ticks come every 1.2 s; each must join the request still running instead of sending its own.
    const deadline = Date.now() + 20000;
    while (polls().length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const [first, second] = polls();
    assert.ok(second, 'a second poll went out once the first was answered');
    assert.ok(second.at - first.at >= 4900, `second poll ${second.at - first.at} ms after the first`);
  } finally {
    account.clearMisbehaviours();
    await page.close();
  }
});

test('live chat: messages as text, an administrator posts one and deletes it', async () => {
  await browser.context.clearCookies();
  account.messages.push({ post_id: 150, author: 'Mallory', date: '2026-12-15T10:00:00Z', message: '<img src=x onerror="window.__pwned=1">' });
  const { page, errors } = await openTerminal();
  await page.click('[data-livechat-launcher]');
  await page.waitForSelector('.live-chat-message');
  const texts = await page.$$eval('.live-chat-text', (els) => els.map((e) => e.textContent));
  assert.ok(texts.includes('Funding flipped negative on the 4h.'));
  assert.ok(texts.includes('<img src=x onerror="window.__pwned=1">'));
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('.live-chat-shell img').count(), 0);
  assert.equal(await page.getAttribute('[data-livechat-input]', 'placeholder'), 'Sign in to join the live chat...');

  await page.click('#loginBtnTopbar');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'authEmail');
  await page.fill('#authEmail', DEFAULT_USERS[1].email);
  await page.fill('#authPassword', DEFAULT_USERS[1].password);
  await page.click('#authSubmitBtn');
  await page.waitForSelector('#userProfileTopbar', { state: 'visible' });
  if (!(await page.locator('.live-chat-shell.is-open').count())) await page.click('[data-livechat-launcher]');
  await page.waitForFunction(() => !document.querySelector('[data-livechat-input]').disabled);
  await page.fill('[data-livechat-input]', 'Desk note: watching 98k');
  await page.press('[data-livechat-input]', 'Enter');
  await page.waitForFunction(() => document.querySelector('[data-livechat-status]').textContent === 'Message sent');
  const posted = account.messages.find((m) => m.message === 'Desk note: watching 98k');
  assert.ok(posted, 'the service stored the message');
  await page.screenshot({ path: path.join(SHOTS, 'live-chat.png') });
  page.once('dialog', (d) => d.accept());
  await page.click(`[data-livechat-delete="${posted.post_id}"]`);
  await page.waitForFunction((id) => !document.querySelector(`[data-post-id="${id}"]`), posted.post_id);
  assert.equal(account.messages.some((m) => m.post_id === posted.post_id), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('typing after a click on the signed-out chat field goes to the sign-in, never to the shortcuts', async () => {
  await browser.context.clearCookies();
  const { page, errors } = await openTerminal();
  try {
    await page.click('[data-livechat-launcher]');
    await page.waitForSelector('.live-chat-shell.is-open .live-chat-message');
    const screen = () => page.evaluate(() => ({
      tool: document.querySelector('#drawingSidebar .drawing-tool.active[data-tool]')?.getAttribute('data-tool') ?? null,
      indicators: document.getElementById('indicatorsPopover')?.classList.contains('open') ?? false,
      chatOpen: document.querySelector('.live-chat-shell').classList.contains('is-open'),
    }));
    const before = await screen();
    assert.equal(await page.locator('[data-livechat-input]').isDisabled(), true);
    // A pointer click where the user sees the field (the field itself is disabled).
    const box = await page.locator('[data-livechat-input]').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForSelector('#authOverlay .auth-modal', { state: 'visible' });
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'authEmail');
    await page.keyboard.type('rhi');
    assert.equal(await page.inputValue('#authEmail'), 'rhi', 'the letters went into the sign-in form');
    assert.deepEqual(await screen(), before, 'no shortcut acted: same tool, no popover, the chat still open');
    await page.screenshot({ path: path.join(SHOTS, 'chat-click-signs-in.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// Email, Tab, password, Enter: the keys a trader signs in with. Tab goes from the e-mail field to
// the password field and on to the sign-in button; the rest of the form comes after it.
test('signing in from the keyboard: Tab goes from Email to Password to Sign in, and Enter signs in', async () => {
  await browser.context.clearCookies();
  const { page, errors } = await openTerminal();
  await page.click('#loginBtnTopbar');
  await page.waitForSelector('#authOverlay .auth-modal', { state: 'visible' });
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'authEmail');
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
  const order = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    order.push(await focused());
  }
  assert.deepEqual(order.slice(0, 2), ['authPassword', 'authSubmitBtn'], `Tab order from Email: ${order}`);
  for (const id of ['authMetaHelpLink', 'authPasswordToggle', 'authGoogleBtn']) assert.ok(order.includes(id), `${id} is still reached by Tab: ${order}`);
  await page.keyboard.press('Shift+Tab');
  for (let id = await focused(); id !== 'authSubmitBtn'; id = await focused()) await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'authPassword', 'Shift+Tab from Sign in goes back to Password');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'authEmail', 'and on to Email');
  // The look is the one the form always had: the link right of the Password label, the eye in
  // the password field's right end.
  const look = await page.evaluate(() => {
    const r = (id) => document.getElementById(id).getBoundingClientRect();
    const label = document.querySelector('label[for="authPassword"]').getBoundingClientRect();
    const link = r('authMetaHelpLink'), input = r('authPassword'), eye = r('authPasswordToggle'), submit = r('authSubmitBtn'), email = r('authEmail');
    return {
      linkBesideLabel: Math.abs(link.bottom - label.bottom) <= 2 && link.left > label.right && Math.abs(link.right - input.right) <= 1,
      labelAboveInput: label.bottom <= input.top && input.top - label.bottom <= 10 && label.top > email.bottom,
      eyeInField: eye.left > input.left + input.width / 2 && Math.abs(input.right - eye.right - 6) <= 1
        && Math.abs((eye.top + eye.bottom) / 2 - (input.top + input.bottom) / 2) <= 1,
      submitBelow: submit.top > input.bottom,
    };
  });
  assert.deepEqual(look, { linkBesideLabel: true, labelAboveInput: true, eyeInField: true, submitBelow: true });
  await page.keyboard.type(DEFAULT_USERS[0].email);
  await page.keyboard.press('Tab');
  await page.keyboard.type(DEFAULT_USERS[0].password);
  await page.screenshot({ path: path.join(SHOTS, 'sign-in-keyboard.png') });
  await page.keyboard.press('Enter');
  await page.waitForSelector('#authOverlay', { state: 'hidden' });
  await page.waitForSelector('#userProfileTopbar', { state: 'visible' });
  const login = account.requestsOf('POST /wp-json/ksv/v1/login').at(-1);
  assert.deepEqual(login.json, { username: DEFAULT_USERS[0].email, password: DEFAULT_USERS[0].password });
  assert.deepEqual(errors, []);
  await page.close();
});
