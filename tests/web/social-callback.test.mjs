import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';
import { fakeClock } from './helpers/fake-clock.mjs';

const ORIGIN = 'http://127.0.0.1:8765';

test('redirect_to is followed only to the own origin', () => {
  const w = loadScripts(['js/ui/social-callback.js']);
  const rows = [
    ['https://evil.example', null],
    ['//evil.example', null],
    ['/\\evil.example', null],
    ['\\\\evil.example/x', null],
    ['javascript:alert(1)', null],
    ['/index.html', `${ORIGIN}/index.html`],
    ['/?gt_share=1', `${ORIGIN}/?gt_share=1`],
    [`${ORIGIN}/a`, `${ORIGIN}/a`],
    ['', null],
  ];
  for (const [value, want] of rows) assert.equal(w.KSV_socialCallback.safeRedirectTarget(value, ORIGIN), want, value);
  assert.equal(w.KSV_socialCallback.safeRedirectTarget('/x', 'ksv://app.localhost'), 'ksv://app.localhost/x');
  assert.equal(w.KSV_socialCallback.safeRedirectTarget('//evil.example/x', 'ksv://app.localhost'), null);
});

test('the callback drops its query from history, posts to the opener on its own origin, then closes', async () => {
  const user = { id: 3, name: 'Gia' };
  const search = `?ksv_token=tok&ksv_logged_in=1&ksv_user=${encodeURIComponent(JSON.stringify(user))}&redirect_to=${encodeURIComponent('//evil.example')}`;
  const clock = fakeClock();
  const w = loadScripts(['js/ui/social-callback.js'], { dom: true, url: `${ORIGIN}/social-callback.html${search}`, globals: clock.globals() });
  const posted = [];
  let closed = 0;
  Object.defineProperty(w, 'opener', { value: { postMessage: (m, o) => posted.push([plain(m), o]) } });
  w.close = () => { closed += 1; };
  const done = w.KSV_socialCallback.run(w);
  assert.equal(w.location.search, '', 'the token left the address at once');
  await clock.advance(1100);
  assert.equal(await done, 'done');
  assert.deepEqual(posted, [[{ type: 'ksv-auth', user, token: 'tok', logged_in: true }, ORIGIN]]);
  assert.equal(closed, 1);
  assert.equal(w.location.pathname, '/social-callback.html', 'another site is not followed');
});

test('an error stays in the popup; a missing token asks the service (at WP_BASE inside the shell)', async () => {
  const clock = fakeClock();
  const w = loadScripts(['js/ui/social-callback.js'], {
    dom: '<!DOCTYPE html><body><h1 id="callbackTitle">Finishing sign in…</h1></body>',
    url: `${ORIGIN}/social-callback.html?error=access_denied`, globals: clock.globals(),
  });
  const posted = [];
  Object.defineProperty(w, 'opener', { value: { postMessage: (m) => posted.push(plain(m)) } });
  let closed = 0;
  w.close = () => { closed += 1; };
  const done = w.KSV_socialCallback.run(w);
  await clock.advance(2000);
  assert.equal(await done, 'error');
  assert.equal(w.document.getElementById('callbackTitle').textContent, 'access_denied');
  assert.deepEqual(posted, [{ type: 'ksv-auth-error', error: 'access_denied' }]);
  assert.equal(closed, 0);

  const cb = w.KSV_socialCallback;
  assert.equal(cb.authCheckUrl({ protocol: 'ksv:' }, 'https://acct.localhost:9/'), 'https://acct.localhost:9/wp-json/ksv/v1/auth-check');
  assert.equal(cb.authCheckUrl({ protocol: 'https:' }, 'https://acct.localhost:9'), '/wp-json/ksv/v1/auth-check');
  assert.deepEqual(plain(cb.readQuery('?ksv_user=%5B1%5D&ksv_logged_in=0')), { error: '', token: '', user: null, loggedIn: false, redirectTo: '' });
});

test('a missing token asks the service for at most 10 s, then the popup says so and closes', async () => {
  // A service that never answers: one honours the abort, one ignores it.
  const rows = [['abort honoured', true], ['abort ignored', false]];
  for (const [label, honours] of rows) {
    const clock = fakeClock();
    const seen = [];
    const fetch = (url, init = {}) => new Promise((resolve, reject) => {
      seen.push({ url: String(url), signal: init.signal });
      if (honours && init.signal) init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
    const w = loadScripts(['js/ui/social-callback.js'], {
      dom: '<!DOCTYPE html><body><h1 id="callbackTitle">Finishing sign in…</h1></body>',
      url: `${ORIGIN}/social-callback.html?ksv_logged_in=1`, fetch, globals: clock.globals(),
    });
    const posted = [];
    Object.defineProperty(w, 'opener', { value: { postMessage: (m) => posted.push(plain(m)) } });
    let closed = 0;
    w.close = () => { closed += 1; };
    let result = null;
    w.KSV_socialCallback.run(w).then((r) => { result = r; });
    await clock.advance(600 + 9999);
    assert.equal(seen.length, 1, label);
    assert.equal(seen[0].url, '/wp-json/ksv/v1/auth-check');
    assert.equal(closed, 0, `${label}: still waiting just before the limit`);
    await clock.advance(1 + 400);
    assert.equal(seen[0].signal.aborted, true, `${label}: the request is aborted`);
    assert.equal(w.document.getElementById('callbackTitle').textContent, 'Sign in timed out.', label);
    assert.equal(closed, 1, `${label}: the popup closes`);
    assert.equal(result, 'done');
    assert.deepEqual(posted, [{ type: 'ksv-auth', user: null, token: '', logged_in: true }], `${label}: nothing posted after the limit`);
  }
});
