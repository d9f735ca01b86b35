// The loopback account service itself: the session cookie, CORS with credentials from a page on
// another port, the bearer token, extra routes, the Google start and the misbehaviours.
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import { after, before, describe, test } from 'node:test';
import { startAccountServer, APP_ORIGIN, DEFAULT_USERS } from '../fixtures/account-server.mjs';
import { launchChromium } from './helpers/browser.mjs';

function call(base, method, urlPath, { headers = {}, body, ca } = {}) {
  const u = new URL(urlPath, base);
  const lib = u.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = lib.request(u, { method, headers, ca }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
    req.end();
  });
}

describe('account service fixture over HTTPS', () => {
  let account;
  before(async () => { account = await startAccountServer({ tls: true }); });
  after(() => account.close());

  test('login sets a SameSite=None Secure session cookie that auth-check accepts', async () => {
    const { email, password } = DEFAULT_USERS[0];
    const login = await call(account.base, 'POST', '/wp-json/ksv/v1/login', {
      ca: account.ca, headers: { 'Content-Type': 'application/json', Origin: APP_ORIGIN }, body: { username: email, password },
    });
    assert.equal(login.status, 200);
    assert.equal(login.json.success, true);
    assert.match(login.json.token, /^tok_/);
    assert.equal(login.headers['access-control-allow-origin'], APP_ORIGIN);
    assert.equal(login.headers['access-control-allow-credentials'], 'true');
    const cookie = login.headers['set-cookie'][0];
    assert.match(cookie, /SameSite=None; Secure/);
    const check = await call(account.base, 'GET', '/wp-json/ksv/v1/auth-check', {
      ca: account.ca, headers: { Cookie: cookie.split(';')[0] },
    });
    assert.equal(check.json.logged_in, true);
    assert.equal(check.json.user.name, DEFAULT_USERS[0].user.name);
  });

  test('wrong password, misbehaviours and unknown routes', async () => {
    const bad = await call(account.base, 'POST', '/wp-json/ksv/v1/login', {
      ca: account.ca, headers: { 'Content-Type': 'application/json' }, body: { username: 'trader@example.com', password: 'nope' },
    });
    assert.equal(bad.status, 403);
    assert.equal(bad.json.message, 'Invalid email or password.');
    const key = 'GET /wp-json/ksv/v1/auth-check';
    for (const [mode, status, isJson] of [['unauthorized', 401, true], ['forbidden', 403, true], ['error', 500, true], ['non-json', 200, false]]) {
      account.misbehave(key, mode);
      const r = await call(account.base, 'GET', key.split(' ')[1], { ca: account.ca });
      assert.equal(r.status, status, mode);
      assert.equal(r.json !== undefined, isJson, mode);
    }
    const s = account.createSession();
    account.misbehave(key, 'logged-out');
    assert.equal((await call(account.base, 'GET', '/wp-json/ksv/v1/auth-check', { ca: account.ca, headers: { Cookie: s.cookie } })).json.logged_in, false);
    account.misbehave(key, { delayMs: 300 });
    const t0 = Date.now();
    assert.equal((await call(account.base, 'GET', '/wp-json/ksv/v1/auth-check', { ca: account.ca, headers: { Cookie: s.cookie } })).json.logged_in, true);
    assert.ok(Date.now() - t0 >= 280);
    account.clearMisbehaviours();
    assert.equal((await call(account.base, 'GET', '/wp-json/ksv/v1/nothing', { ca: account.ca })).status, 404);
  });

  test('extra routes see the signed-in user by cookie or bearer token; preflights allow credentials', async () => {
    const seen = [];
    const unmount = account.route('GET /wp-json/ksv/v1/alerts', (req, { user }) => {
      seen.push(user?.id ?? null);
      return { status: 200, body: { success: true, data: [] } };
    });
    const s = account.createSession(DEFAULT_USERS[1].user);
    await call(account.base, 'GET', '/wp-json/ksv/v1/alerts', { ca: account.ca, headers: { Cookie: s.cookie } });
    await call(account.base, 'GET', '/wp-json/ksv/v1/alerts', { ca: account.ca, headers: { Authorization: `Bearer ${s.token}` } });
    await call(account.base, 'GET', '/wp-json/ksv/v1/alerts', { ca: account.ca });
    assert.deepEqual(seen, [1, 1, null]);
    unmount();
    const pre = await call(account.base, 'OPTIONS', '/wp-json/ksv/v1/alerts', {
      ca: account.ca, headers: { Origin: APP_ORIGIN, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type,authorization' },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers['access-control-allow-credentials'], 'true');
    assert.match(pre.headers['access-control-allow-headers'], /authorization/);
    const other = await call(account.base, 'OPTIONS', '/wp-json/ksv/v1/alerts', { ca: account.ca, headers: { Origin: 'https://evil.example' } });
    assert.equal(other.headers['access-control-allow-origin'], undefined);
  });

  test('the Google start signs in and redirects to the callback with the query keys', async () => {
    const callback = 'ksv://app.localhost/social-callback.html';
    const r = await call(account.base, 'GET', `/?ksv_google_auth=start&redirect=${encodeURIComponent(callback)}`, { ca: account.ca });
    assert.equal(r.status, 302);
    const target = new URL(r.headers.location);
    assert.equal(`${target.protocol}//${target.host}${target.pathname}`, callback);
    assert.equal(target.searchParams.get('ksv_logged_in'), '1');
    assert.equal(JSON.parse(target.searchParams.get('ksv_user')).name, 'Gia Google');
    const check = await call(account.base, 'GET', '/wp-json/ksv/v1/auth-check', { ca: account.ca, headers: { Cookie: r.headers['set-cookie'][0].split(';')[0] } });
    assert.equal(check.json.user.name, 'Gia Google');
  });

  test('chat: list, post needs a user, delete needs an administrator and a numeric id', async () => {
    const member = account.createSession();
    const admin = account.createSession(DEFAULT_USERS[1].user);
    const chatPath = '/wp-json/community-chat/v1/messages';
    assert.equal((await call(account.base, 'GET', `${chatPath}?lang=en`, { ca: account.ca })).json.data.length, 2);
    assert.equal((await call(account.base, 'POST', chatPath, { ca: account.ca, body: { message: 'hi' } })).status, 401);
    const posted = await call(account.base, 'POST', chatPath, { ca: account.ca, headers: { Cookie: member.cookie }, body: { message: ' hello ', lang: 'en' } });
    assert.equal(posted.json.data.message, 'hello');
    const id = posted.json.data.post_id;
    assert.equal((await call(account.base, 'DELETE', `${chatPath}/${id}`, { ca: account.ca, headers: { Cookie: member.cookie } })).status, 403);
    assert.equal((await call(account.base, 'DELETE', `${chatPath}/1e3`, { ca: account.ca, headers: { Cookie: admin.cookie } })).status, 400);
    assert.equal((await call(account.base, 'DELETE', `${chatPath}/${id}`, { ca: account.ca, headers: { Authorization: `Bearer ${admin.token}` } })).json.success, true);
    assert.equal(account.messages.some((m) => m.post_id === id), false);
  });
});

describe('account service fixture over HTTP for Chromium pages', () => {
  let account;
  let page;
  let browser;
  let pageServer;
  before(async () => {
    pageServer = http.createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end('<!doctype html><title>t</title>'); });
    await new Promise((r) => pageServer.listen(0, '127.0.0.1', r));
    const origin = `http://127.0.0.1:${pageServer.address().port}`;
    account = await startAccountServer({ tls: false, origins: [origin] });
    browser = await launchChromium();
    page = await browser.newPage();
    await page.goto(`${origin}/`);
  });
  after(async () => {
    await browser?.close();
    await account?.close();
    await new Promise((r) => pageServer.close(r));
  });

  test('a credentialed fetch from the page origin keeps the login cookie', async () => {
    const result = await page.evaluate(async ([base, email, password]) => {
      const opts = { credentials: 'include', headers: { 'Content-Type': 'application/json' } };
      const login = await fetch(`${base}/wp-json/ksv/v1/login`, { ...opts, method: 'POST', body: JSON.stringify({ username: email, password }) });
      const check = await fetch(`${base}/wp-json/ksv/v1/auth-check`, { credentials: 'include' });
      return { login: login.status, check: await check.json() };
    }, [account.base, DEFAULT_USERS[0].email, DEFAULT_USERS[0].password]);
    assert.equal(result.login, 200);
    assert.equal(result.check.logged_in, true);
  });
});
