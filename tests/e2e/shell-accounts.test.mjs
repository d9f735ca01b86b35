// Accounts in the real program against the loopback account service over HTTPS: a form sign-in
// whose cookie survives a restart, and the Google popup that comes back to the app's callback
// page through the service's redirect, reports, closes, and leaves the page signed in.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test, before, after } from 'node:test';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';
import { startAccountServer, DEFAULT_USERS, SESSION_COOKIE } from '../fixtures/account-server.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';
let account;
let env;

before(async () => {
  if (skip) return;
  account = await startAccountServer({ tls: true, hostName: 'acct.localhost' });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-account-cert-'));
  const cert = path.join(dir, 'account.pem');
  fs.writeFileSync(cert, account.cert);
  env = { KSV_TEST_WP_BASE: account.base, KSV_TEST_FRONTEND_BASE: 'https://www.kestrova.invalid', KSV_TEST_ACCOUNT_CERT: cert };
});
after(() => account?.close());

// Waits in the page for the terminal and its session, then runs the case.
const ready = `
  const until = async (f, ms = 30000) => {
    const end = Date.now() + ms;
    while (Date.now() < end) { const v = await f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); }
    throw new Error('timed out: ' + f);
  };
  await until(() => window.KSV_actions && window.KSV_state && document.getElementById('loginBtnTopbar'));
  const user = () => window.KSV_state.state.user;
`;

test('a form sign-in is kept across a restart by the stored cookie', { skip, timeout: 240000 }, async () => {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-shell-data-'));
  const [first] = await runShell([`${ready}
    await until(() => document.getElementById('loginBtnTopbar').style.display === 'block');
    document.getElementById('loginBtnTopbar').click();
    document.getElementById('authEmail').value = ${JSON.stringify(DEFAULT_USERS[0].email)};
    document.getElementById('authPassword').value = ${JSON.stringify(DEFAULT_USERS[0].password)};
    document.getElementById('authSubmitBtn').click();
    await until(() => user().isLoggedIn);
    return { origin: location.origin, wp: window.WP_BASE, name: document.getElementById('userName').textContent };
  `], { env: { ...env, XDG_DATA_HOME: data } });
  assert.equal(first.ok, true, JSON.stringify(first));
  assert.deepEqual(first.value, { origin: 'ksv://app.localhost', wp: account.base, name: 'Ada Trader' });
  const login = account.requestsOf('POST /wp-json/ksv/v1/login').at(-1);
  assert.equal(login.headers.origin, 'ksv://app.localhost');

  const seenBefore = account.requests.length;
  const [second] = await runShell([`${ready}
    const reply = await (await fetch(window.WP_BASE + '/wp-json/ksv/v1/auth-check', { credentials: 'include' })).json();
    await until(() => user().isLoggedIn);
    return { loggedIn: reply.logged_in, name: reply.user && reply.user.name };
  `], { env: { ...env, XDG_DATA_HOME: data } });
  assert.equal(second.ok, true, JSON.stringify(second));
  assert.deepEqual(second.value, { loggedIn: true, name: 'Ada Trader' });
  const restartChecks = account.requests.slice(seenBefore).filter((r) => r.path === '/wp-json/ksv/v1/auth-check' && r.method === 'GET');
  assert.ok(restartChecks.length >= 1);
  assert.ok(restartChecks.every((r) => String(r.headers.cookie).includes(`${SESSION_COOKIE}=`)), 'the restarted program sends the kept cookie');
  assert.ok(fs.existsSync(path.join(data, 'com.kestrova.desktop', 'cookies.sqlite')) ||
    fs.readdirSync(data).some((d) => fs.existsSync(path.join(data, d, 'cookies.sqlite'))), 'cookies are kept in the storage folder');
});

test('the Google popup reaches the callback, closes, and the server signs the page in', { skip, timeout: 180000 }, async () => {
  const [line] = await runShell([`${ready}
    await until(() => document.getElementById('loginBtnTopbar').style.display === 'block');
    let handle = null;
    const open = window.open;
    window.open = function () { handle = open.apply(window, arguments); return handle; };
    document.getElementById('loginBtnTopbar').click();
    document.getElementById('authGoogleBtn').click();
    const popupOpened = !!handle;
    await until(() => user().isLoggedIn, 45000);
    await until(() => handle && handle.closed, 20000);
    return { popupOpened, name: document.getElementById('userName').textContent, token: localStorage.getItem('ksv_token') };
  `], { env, timeoutMs: 150000 });
  assert.equal(line.ok, true, JSON.stringify(line));
  assert.deepEqual(line.value, { popupOpened: true, name: 'Gia Google', token: null });
  const start = account.requests.find((r) => r.path === '/' && r.query.get('ksv_google_auth') === 'start');
  assert.equal(start.query.get('redirect'), 'ksv://app.localhost/social-callback.html');
  const reasons = account.requestsOf('GET /wp-json/ksv/v1/auth-check').map((r) => r.query.get('reason'));
  assert.ok(reasons.includes('postmessage-confirmation'), reasons.join(','));
});
