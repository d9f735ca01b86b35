import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage, plain } from './helpers/load-scripts.mjs';
import { fakeClock } from './helpers/fake-clock.mjs';

const H = 3600 * 1000;
const WP = 'https://acct.example';
const PAGE = `<!DOCTYPE html><html><head></head><body>
  <button id="loginBtnTopbar" style="display:none">Login / Register</button>
  <button id="userProfileTopbar" style="display:none"><span id="userAvatar"><span id="userAvatarInitial"></span></span><span id="userName"></span></button>
  <div class="main"></div>
  <div id="authDebugOverlay" hidden></div><div id="authOverlay" hidden></div>
</body></html>`;
const SCRIPTS = ['js/core/constants.js', 'js/core/storage-policy.js', 'js/core/engine-context.js', 'js/core/session-policy.js',
  'js/core/auth-store.js', 'js/core/script-sandbox.js', 'js/ui/drawer-shell.js', 'js/ui/templates.js', 'js/ui/auth-premium.js', 'js/ui/outside-click.js', 'js/ui/auth-session.js'];

function reply(status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return { status, ok: status >= 200 && status < 300, text: async () => text };
}

/** A page with the session started; `answer(call)` gives each fetch its reply (or a promise). */
function page({ initial = {}, answer = () => reply(200, { logged_in: false }), url = 'http://127.0.0.1:8765/' } = {}) {
  const clock = fakeClock();
  const local = memoryStorage({ initial });
  const calls = [];
  const fetch = (u, opts = {}) => {
    const call = { url: String(u), method: opts.method || 'GET', body: opts.body, path: new URL(String(u)).pathname, at: clock.now() };
    calls.push(call);
    return Promise.resolve(answer(call));
  };
  const w = loadScripts(SCRIPTS, { dom: PAGE, url, localStorage: local, fetch, globals: { ...clock.globals(), WP_BASE: WP } });
  w.Date.now = clock.now;
  w.KSV_templates.mountAccountDrawer();
  const state = { user: { isLoggedIn: false, displayName: '' } };
  const events = [];
  w.addEventListener('ksv:auth-changed', (e) => events.push(plain(e.detail.meta)));
  const api = w.KSV_authSession.init({ state, constants: w.KSV_constants, elements: {}, uiHelpers: w.KSV_uiHelpers });
  const checks = () => calls.filter((c) => c.path === '/wp-json/ksv/v1/auth-check');
  return { w, clock, local, calls, checks, state, events, api, doc: w.document };
}

test('login reply parsing: failures and their texts, token picks', () => {
  const { w } = page();
  const parse = w.KSV_authSession.parseLoginReply;
  const rows = [
    [200, { success: true, token: ' abc ', user: { id: 1 } }, { ok: true, token: 'abc' }],
    [200, { success: true, token: '', data: { token: 'from-data' } }, { ok: true, token: 'from-data' }],
    [200, { success: true, user: { id: 1, jwt: 'user-jwt' } }, { ok: true, token: 'user-jwt' }],
    [200, { access_token: 'acc', response: { token: 'later' } }, { ok: true, token: 'acc' }],
    [200, { response: { token: 'resp' } }, { ok: true, token: 'resp' }],
    [200, { success: true }, { ok: true, token: '' }],
    [200, { success: false, message: 'Account locked.' }, { ok: false, message: 'Account locked.' }],
    [200, { logged_in: false, error: 'bad', code: 'x' }, { ok: false, message: 'bad' }],
    [200, { error: { nested: 1 }, data: 'Data text' }, { ok: false, message: 'Data text' }],
    [403, { code: 'invalid_credentials' }, { ok: false, message: 'invalid_credentials' }],
    [500, {}, { ok: false, message: 'Login failed' }],
    [502, '<html>Bad gateway</html>', { ok: false, message: '<html>Bad gateway</html>' }],
    [200, '', { ok: false, message: 'Login failed' }],
    [200, 'null', { ok: false, message: 'Login failed' }],
  ];
  for (const [status, body, want] of rows) {
    const got = plain(parse(status, typeof body === 'string' ? body : JSON.stringify(body)));
    for (const k of Object.keys(want)) assert.equal(got[k], want[k], `${status} ${JSON.stringify(body)} ${k}`);
  }
});

test('shared session cookie decoding: prefix or none, user must be an object; debug text hides tokens', () => {
  const { w } = page();
  const enc = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');
  const decode = w.KSV_authSession.decodeSharedSession;
  const rows = [
    [`a=1; ksv_shared_session=v1.${enc({ token: 't', user: { name: 'Ada' } })}`, { token: 't', user: { name: 'Ada' } }],
    [`ksv_shared_session=${enc({ token: 5, user: { name: 'Ada' } })}`, { token: '', user: { name: 'Ada' } }],
    [`ksv_shared_session=${enc({ token: 't', user: 'Ada' })}`, { token: 't', user: null }],
    ['ksv_shared_session=v1.!!!', null],
    ['xksv_shared_session=abc', null],
    ['', null],
  ];
  for (const [cookie, want] of rows) assert.deepEqual(plain(decode(cookie)), want, cookie);
  assert.deepEqual(plain(w.KSV_authSession.redact({ logged_in: true, user: { name: 'A', token: 'secret', jwt: 'x' }, access_token: 'y' })),
    { logged_in: true, user: { name: 'A', token: '[redacted]', jwt: '[redacted]' }, access_token: '[redacted]' });
});

test('form login stores the token and user, signs in, closes the overlay and confirms with auth-check', async () => {
  const t = page({
    initial: { ksv_explicit_logout: '1', ksv_logout_at: '5' },
    answer: (c) => (c.path.endsWith('/login')
      ? reply(200, { success: true, token: 'tok-1', user: { id: 7, name: 'Ada' } })
      : reply(200, { logged_in: true, user: { id: 7, name: 'Ada' } })),
  });
  t.api.openLoginModal();
  const ov = t.doc.getElementById('authOverlay');
  assert.equal(ov.style.display, 'flex');
  assert.ok(t.doc.body.classList.contains('auth-modal-open'));
  t.doc.getElementById('authSubmitBtn').click();
  assert.equal(t.doc.getElementById('authFeedback').textContent, 'Please fill in email and password.');
  t.doc.getElementById('authEmail').value = '  ada@example.com ';
  t.doc.getElementById('authPassword').value = 'pw';
  t.doc.getElementById('authSubmitBtn').click();
  assert.equal(t.doc.getElementById('authSubmitBtn').textContent, 'Signing in...');
  await t.clock.settle();
  const login = t.calls.find((c) => c.path.endsWith('/login'));
  assert.deepEqual(JSON.parse(login.body), { username: 'ada@example.com', password: 'pw' });
  assert.equal(t.local.getItem('ksv_token'), 'tok-1');
  assert.equal(t.local.getItem('ksv_explicit_logout'), null);
  assert.equal(t.local.getItem('ksv_logout_at'), null);
  assert.deepEqual(plain(t.state.user), { isLoggedIn: true, displayName: 'Ada' });
  assert.equal(ov.style.display, 'none');
  assert.equal(t.doc.getElementById('loginBtnTopbar').style.display, 'none');
  assert.equal(t.doc.getElementById('userProfileTopbar').style.display, 'flex');
  assert.equal(t.doc.getElementById('userAvatarInitial').textContent, 'A');
  assert.ok(t.checks().some((c) => c.url.includes('reason=native-login-confirm')));
  assert.equal(t.events[0].reason, 'native-login');
});

test('a failed login says why: the service reason, else "Login failed"; no answer at all reads as unreachable', async () => {
  const unreachable = 'Unable to reach the account service. Check your connection and try again.';
  const cases = [
    ['refused with a message', () => reply(403, { success: false, code: 'invalid_credentials', message: 'Invalid email or password.' }), 'Invalid email or password.'],
    ['success false with a message', () => reply(200, { success: false, message: 'Account locked.' }), 'Account locked.'],
    ['a reason in data', () => reply(429, { success: false, data: 'Too many attempts, wait a minute.' }), 'Too many attempts, wait a minute.'],
    ['an error without words', () => reply(500, {}), 'Login failed'],
    ['no connection', () => Promise.reject(new TypeError('Load failed')), unreachable],
  ];
  for (const [name, login, text] of cases) {
    const t = page({ answer: (c) => (c.path.endsWith('/login') ? login() : reply(200, { logged_in: false })) });
    t.api.openLoginModal();
    t.doc.getElementById('authEmail').value = 'a@b.c';
    t.doc.getElementById('authPassword').value = 'pw';
    t.doc.getElementById('authNativeForm').dispatchEvent(new t.w.Event('submit', { cancelable: true }));
    await t.clock.settle();
    assert.equal(t.doc.getElementById('authFeedback').textContent, text, name);
    assert.equal(t.state.user.isLoggedIn, false, name);
    assert.equal(t.doc.getElementById('authEmail').value, 'a@b.c', `${name}: the form stays filled`);
    assert.equal(t.doc.getElementById('authSubmitBtn').disabled, false, name);
  }
});

test('opening the overlay focuses the email field, unless the user already went to another field', async () => {
  for (const [moveFirst, want] of [[false, 'authEmail'], [true, 'authPassword']]) {
    const t = page();
    t.api.openLoginModal();
    if (moveFirst) t.doc.getElementById('authPassword').focus();
    await t.clock.advance(100);
    assert.equal(t.doc.activeElement.id, want, `moved first: ${moveFirst}`);
  }
});

test('keep-alive: 13 h stale confirmation and a logged-out service sign out after five checks 2.5 s apart; 11 h keeps', async () => {
  for (const [hours, signedOut] of [[13, true], [11, false]]) {
    const clock0 = Date.UTC(2026, 11, 15, 12);
    const t = page({ initial: { ksv_logged_in: '1', ksv_display_name: 'Ada', ksv_auth_last_confirmed_at: String(clock0 - hours * H), ksv_token: 'tok' } });
    t.api.hydrateAuthStateFromStorage();
    assert.equal(t.state.user.isLoggedIn, true);
    const first = t.api.checkSessionWithWordPress('initial-load');
    assert.equal(await first, true);
    await t.clock.advance(15000);
    const times = t.checks().map((c) => c.at - t.checks()[0].at);
    if (signedOut) {
      assert.deepEqual(times, [0, 2500, 5000, 7500, 10000]);
      assert.deepEqual(plain(t.state.user), { isLoggedIn: false, displayName: '' });
      assert.equal(t.local.getItem('ksv_token'), null, 'a sign-out by a check drops the token');
      assert.equal(t.local.getItem('ksv_logged_in'), null);
      assert.equal(t.events.at(-1).type, 'clear');
    } else {
      assert.deepEqual(times, [0]);
      assert.equal(t.state.user.isLoggedIn, true);
    }
  }
});

test('checks that send nothing: after a logout, and silent ones within 15 minutes', async () => {
  const t = page({ initial: { ksv_explicit_logout: '1' } });
  assert.equal(await t.api.checkSessionWithWordPress('initial-load'), false);
  assert.equal(await t.api.checkSessionWithWordPress('window-focus', { silent: true }), false);
  assert.equal(t.checks().length, 0);

  const u = page({ answer: () => reply(200, { logged_in: true, user: { name: 'Ada' } }) });
  assert.equal(await u.api.checkSessionWithWordPress('initial-load'), true);
  await u.clock.advance(5 * 60 * 1000);
  assert.equal(await u.api.checkSessionWithWordPress('window-focus', { silent: true }), true);
  assert.equal(u.checks().length, 1);
  await u.clock.advance(11 * 60 * 1000);
  await u.api.checkSessionWithWordPress('window-focus', { silent: true });
  assert.equal(u.checks().length, 2);
  const q = new URL(u.checks()[1].url).searchParams;
  assert.equal(q.get('reason'), 'window-focus');
  assert.ok(q.get('t') && q.get('r'));
});

test('network errors and bodies without JSON keep the user; 401 outside the grace time with a streak signs out', async () => {
  const clock0 = Date.UTC(2026, 11, 15, 12);
  let mode = 'throw';
  const t = page({
    initial: { ksv_logged_in: '1', ksv_display_name: 'Ada', ksv_auth_last_confirmed_at: String(clock0 - 13 * H) },
    answer: () => {
      if (mode === 'throw') throw new TypeError('Failed to fetch');
      if (mode === 'html') return reply(200, '<html>maintenance</html>');
      return reply(401, { code: 'rest_forbidden' });
    },
  });
  t.api.hydrateAuthStateFromStorage();
  const errors = [];
  t.w.console.error = (...a) => errors.push(a.join(' '));
  assert.equal(await t.api.checkSessionWithWordPress('manual'), true);
  mode = 'html';
  assert.equal(await t.api.checkSessionWithWordPress('manual'), true);
  assert.equal(t.state.user.isLoggedIn, true);
  assert.equal(errors.length, 2);
  assert.match(errors[0], /^\[Auth\] Error checking session:/);
  mode = '401';
  const results = [];
  for (let i = 0; i < 5; i++) {
    results.push(await t.api.checkSessionWithWordPress('manual'));
    await t.clock.advance(1000);
  }
  assert.deepEqual(results, [true, true, true, true, false]);
  assert.equal(t.state.user.isLoggedIn, false);
});

test('the sign-in message is only a trigger: wrong source, wrong origin or no user change nothing', async () => {
  const opened = { closed: false };
  let serverSignedIn = false;
  const t = page({ answer: () => reply(200, serverSignedIn ? { logged_in: true, user: { id: 9, name: 'Server Name' } } : { logged_in: false }) });
  t.w.open = () => opened;
  t.api.openLoginModal();
  await t.clock.settle();
  const before = t.checks().length;
  t.doc.getElementById('authGoogleBtn').click();
  assert.equal(t.doc.getElementById('authGoogleLabel').textContent, 'Please wait...');
  const origin = 'http://127.0.0.1:8765';
  const send = (data, o = {}) => t.w.dispatchEvent(new t.w.MessageEvent('message', { data, origin: o.origin ?? origin, source: o.source === undefined ? opened : o.source }));
  const user = { id: 1, name: 'Forged' };
  const rows = [
    [{ type: 'ksv-auth', user, logged_in: true }, { source: t.w }],
    [{ type: 'ksv-auth', user, logged_in: true }, { source: null }],
    [{ type: 'ksv-auth', user, logged_in: true }, { origin: 'https://evil.example' }],
    [{ type: 'ksv-auth', user: null, logged_in: true }, {}],
    [{ type: 'other', user }, {}],
    ['ksv-auth', {}],
  ];
  for (const [data, o] of rows) send(data, o);
  await t.clock.settle();
  assert.equal(t.checks().length, before, 'rejected messages send no check');
  assert.equal(t.state.user.isLoggedIn, false);

  serverSignedIn = true;
  send({ type: 'ksv-auth', user, token: 'forged-token', logged_in: true });
  await t.clock.settle();
  assert.equal(t.checks().at(-1).url.includes('reason=postmessage-confirmation'), true);
  assert.deepEqual(plain(t.state.user), { isLoggedIn: true, displayName: 'Server Name' }, 'the service names the user, not the message');
  assert.equal(t.local.getItem('ksv_token'), null, 'the message token is never stored');
  assert.equal(t.doc.getElementById('authOverlay').style.display, 'none');
});

test('a blocked popup says so and leaves the busy state', () => {
  const t = page();
  t.w.open = () => null;
  t.api.openLoginModal();
  t.doc.getElementById('authGoogleBtn').click();
  assert.equal(t.doc.getElementById('authFeedback').textContent, 'Popup blocked. Please allow popups and try again.');
  assert.equal(t.doc.getElementById('authGoogleBtn').disabled, false);
});

test('logout removes every ksv_ key but the logout time; cell keys and the appearance map survive', async () => {
  const t = page({
    initial: {
      ksv_logged_in: '1', ksv_display_name: 'Ada', ksv_token: 'tok', ksv_user: '{}', ksv_terminal_layout_v1: '{}',
      ksv_graphtide_drawings: '[]', 'ms2:ksv_terminal_layout_v1': '{}', 'ksv.indicatorAppearance.v1': '{}', other: 'x',
    },
  });
  t.api.hydrateAuthStateFromStorage();
  const link = t.doc.getElementById('userLogoutLink');
  assert.ok(link, 'the account drawer carries the logout entry');
  const click = new t.w.MouseEvent('click', { bubbles: true, cancelable: true });
  link.dispatchEvent(click);
  assert.equal(click.defaultPrevented, true);
  await t.clock.settle();
  const left = t.local.dump();
  assert.deepEqual(Object.keys(left).sort(), ['ksv.indicatorAppearance.v1', 'ksv_explicit_logout', 'ksv_logout_at', 'ms2:ksv_terminal_layout_v1', 'other']);
  assert.equal(left.ksv_explicit_logout, '1');
  assert.equal(t.state.user.isLoggedIn, false);
  assert.ok(t.calls.some((c) => c.path.endsWith('/logout') && c.method === 'POST'));
  assert.equal(t.doc.getElementById('loginBtnTopbar').style.display, 'block');
});

test('overlay: Escape and outside clicks close it, the opening click does not; links open without opener', async () => {
  const t = page();
  const opened = [];
  t.w.open = (...a) => { opened.push(a); return null; };
  const btn = t.doc.getElementById('loginBtnTopbar');
  btn.click();
  const ov = t.doc.getElementById('authOverlay');
  assert.equal(ov.style.display, 'flex');
  await t.clock.advance(10);
  t.doc.getElementById('authPasswordToggle').click();
  assert.equal(t.doc.getElementById('authPassword').type, 'text');
  assert.equal(t.doc.getElementById('authPasswordToggle').getAttribute('aria-label'), 'Hide password');
  t.doc.getElementById('authMetaPrimary').click();
  t.doc.getElementById('authMetaHelpLink').click();
  assert.deepEqual(opened.map((a) => [a[0], a[2]]), [
    ['http://127.0.0.1:8765/sign-up/', 'noopener,noreferrer'],
    ['http://127.0.0.1:8765/forgot-password', 'noopener,noreferrer'],
  ]);
  t.doc.body.dispatchEvent(new t.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(ov.style.display, 'none');
  assert.equal(t.doc.activeElement, btn);
  t.api.openLoginModal();
  assert.equal(t.doc.getElementById('authPassword').type, 'password', 'opening resets the form');
  await t.clock.advance(10);
  t.doc.querySelector('.main').click();
  assert.equal(ov.style.display, 'none');
});

test('the overlay poll keeps at most one request in flight against a slow service', async () => {
  const t = page({ answer: () => new Promise(() => {}) });
  t.api.openLoginModal();
  await t.clock.advance(12000);
  const polls = t.checks().filter((c) => c.url.includes('reason=modal-poll'));
  assert.equal(polls.length, 1);
  t.api.closeLoginModal({ skipRefresh: true });
});

test('the bearer token is stored once, under ksv_token by the form login, and never inside the stored user record', async () => {
  const where = (local, token) => Object.entries(local.dump()).filter(([, v]) => String(v).includes(token)).map(([k]) => k).sort();
  const origin = 'http://127.0.0.1:8765';
  const formLogin = async (t) => {
    t.api.openLoginModal();
    t.doc.getElementById('authEmail').value = 'a@b.c';
    t.doc.getElementById('authPassword').value = 'pw';
    t.doc.getElementById('authSubmitBtn').click();
  };
  // [case, token, stored before, what happens, service replies, keys that hold the token after]
  const rows = [
    ['form login, token only on the user', 'tok-u', {}, formLogin,
      { login: { success: true, user: { id: 7, name: 'Ada', token: 'tok-u' } }, check: { id: 7, name: 'Ada', token: 'tok-u' } }, ['ksv_token']],
    ['form login, token on the reply and as the user jwt', 'tok-1', {}, formLogin,
      { login: { success: true, token: 'tok-1', user: { id: 7, name: 'Ada', jwt: 'tok-1' } }, check: { id: 7, name: 'Ada', access_token: 'tok-1' } }, ['ksv_token']],
    ['a stored record holding a token is cleaned by the next write', 'tok-c',
      { ksv_logged_in: '1', ksv_token: 'tok-c', ksv_user: '{"id":7,"name":"Ada","token":"tok-c"}' },
      async (t) => { await t.api.checkSessionWithWordPress('initial-load'); },
      { check: { id: 7, name: 'Ada', token: 'tok-c' } }, ['ksv_token']],
    ['Google: the message and the confirming check carry a token, none is stored', 'tok-g', {}, async (t) => {
      const popup = { closed: false };
      t.w.open = () => popup;
      t.api.openLoginModal();
      await t.clock.settle();
      t.doc.getElementById('authGoogleBtn').click();
      t.w.dispatchEvent(new t.w.MessageEvent('message', { data: { type: 'ksv-auth', user: { id: 77, name: 'Gia', token: 'tok-g' }, token: 'tok-g', logged_in: true }, origin, source: popup }));
    }, { check: { id: 77, name: 'Gia', token: 'tok-g' } }, []],
  ];
  for (const [label, token, initial, act, replies, holders] of rows) {
    let signedIn = !!initial.ksv_logged_in;
    const t = page({
      initial,
      answer: (c) => {
        if (c.path.endsWith('/login')) { signedIn = true; return reply(200, replies.login); }
        if (label.startsWith('Google')) signedIn = true;
        return reply(200, signedIn ? { logged_in: true, user: replies.check } : { logged_in: false });
      },
    });
    await act(t);
    await t.clock.settle();
    assert.equal(t.state.user.isLoggedIn, true, label);
    assert.deepEqual(where(t.local, token), holders, `${label}: where the token is kept`);
    const stored = JSON.parse(t.local.getItem('ksv_user'));
    assert.deepEqual(['token', 'jwt', 'access_token'].filter((k) => k in stored), [], `${label}: the user record holds no token`);
    assert.equal(stored.name, replies.check.name, `${label}: the rest of the record is kept`);
  }
});
