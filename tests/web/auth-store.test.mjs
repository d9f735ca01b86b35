import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage, plain } from './helpers/load-scripts.mjs';

const H = 3600 * 1000;
const KEYS = { loggedIn: 'ksv_logged_in', displayName: 'ksv_display_name', lastConfirmedAt: 'ksv_auth_last_confirmed_at' };

function setup(initial = {}) {
  const local = memoryStorage({ initial });
  const w = loadScripts(['js/core/storage-policy.js', 'js/core/session-policy.js', 'js/core/auth-store.js'], { dom: true, localStorage: local });
  const state = { user: { isLoggedIn: false, displayName: '' } };
  const events = [];
  w.addEventListener('ksv:auth-changed', (e) => events.push(plain(e.detail.meta)));
  return { w, local, state, events, store: w.KSV_authStore, storage: w.KSV_storagePolicy, policy: w.KSV_sessionPolicy };
}

test('keep decision: 11 h confirmation survives any streak, 13 h survives four negatives and not five', () => {
  const { policy } = setup();
  const now = 100 * H;
  const rows = [
    // [isLoggedIn, confirmed hours ago (null: never), streak, keep]
    [true, 11, 0, true], [true, 11, 5, true], [true, 11, 50, true],
    [true, 13, 0, true], [true, 13, 4, true], [true, 13, 5, false],
    [true, null, 4, true], [true, null, 5, false],
    [false, 1, 0, false], [false, null, 0, false],
  ];
  for (const [isLoggedIn, ago, streak, keep] of rows) {
    const got = policy.shouldKeepOptimisticAuth({
      isLoggedIn, lastConfirmedAt: ago == null ? 0 : now - ago * H, authFalseStreak: streak,
      graceMs: 12 * H, requiredFalseCount: 5, now,
    });
    assert.equal(got, keep, `${isLoggedIn} ${ago} h streak ${streak}`);
  }
  assert.equal(policy.shouldKeepOptimisticAuth({ isLoggedIn: true }), false, 'missing numbers count as 0');
});

test('streak reset: the 20 s window boundary, and negatives at 0 s, 10 s and 35 s give streaks 1, 2, 1', () => {
  const { policy } = setup();
  const rows = [[0, 5000, true], [1000, 21000, false], [1000, 21001, true], [1000, 1000, false]];
  for (const [lastFalseAt, now, reset] of rows) {
    assert.equal(policy.shouldResetFalseStreak({ lastFalseAt, windowMs: 20000, now }), reset, `${lastFalseAt} -> ${now}`);
  }
  let streak = 0;
  let lastFalseAt = 0;
  const streaks = [];
  for (const t of [1_000_000, 1_010_000, 1_035_000]) {
    if (policy.shouldResetFalseStreak({ lastFalseAt, windowMs: 20000, now: t })) streak = 0;
    lastFalseAt = t;
    streak += 1;
    streaks.push(streak);
  }
  assert.deepEqual(streaks, [1, 2, 1]);
});

test('setUserFromPayload: name picks, stored user and confirmation, merged meta; no user signs out', () => {
  const rows = [
    [{ name: 'Ada', display_name: 'ada' }, '', 'Ada'],
    [{ display_name: 'ada' }, '', 'ada'],
    [{ id: 1 }, 'Previous', 'Previous'],
    [{ id: 1, name: '  ' }, '', 'My Account'],
  ];
  for (const [user, before, name] of rows) {
    const { w, local, state, events, store, storage } = setup();
    w.Date.now = () => 1234;
    state.user.displayName = before;
    store.setUserFromPayload(state, storage, KEYS, user, { reason: 'native-login', source: 'native-auth-modal' });
    assert.deepEqual(plain(state.user), { isLoggedIn: true, displayName: name });
    assert.deepEqual(JSON.parse(local.getItem('ksv_user')), user);
    assert.equal(local.getItem('ksv_logged_in'), '1');
    assert.equal(local.getItem('ksv_display_name'), name);
    assert.equal(local.getItem('ksv_auth_last_confirmed_at'), '1234');
    assert.deepEqual(events, [{ type: 'login', reason: 'native-login', source: 'native-auth-modal' }]);
  }
  const { local, state, events, store, storage } = setup({ ksv_user: '{"id":1}', ksv_token: 'tok', ksv_logged_in: '1', ksv_display_name: 'A', ksv_auth_last_confirmed_at: '5', ksv_terminal_theme: 'x' });
  state.user = { isLoggedIn: true, displayName: 'A' };
  store.setUserFromPayload(state, storage, KEYS, null);
  assert.deepEqual(plain(state.user), { isLoggedIn: false, displayName: '' });
  assert.deepEqual(local.dump(), { ksv_terminal_theme: 'x' }, 'clear removes the user, the token and the three keys');
  assert.deepEqual(events, [{ type: 'clear' }]);
});

test('hydration, subscribers that throw, and storage that fails', () => {
  const rows = [
    [{ ksv_logged_in: '1' }, { isLoggedIn: true, displayName: 'My Account' }],
    [{ ksv_logged_in: '1', ksv_display_name: 'Ada' }, { isLoggedIn: true, displayName: 'Ada' }],
    [{ ksv_logged_in: '0', ksv_display_name: 'Ada' }, { isLoggedIn: false, displayName: 'Ada' }],
    [{}, { isLoggedIn: false, displayName: '' }],
  ];
  for (const [initial, snapshot] of rows) {
    const { state, events, store, storage } = setup(initial);
    assert.deepEqual(plain(store.hydrateFromStorage(state, storage, KEYS)), snapshot);
    assert.deepEqual(events, [{ type: 'hydrate' }]);
  }
  const { state, events, store, storage } = setup();
  const calls = [];
  const off = store.subscribe(() => { calls.push('a'); throw new Error('boom'); });
  store.subscribe(() => calls.push('b'));
  assert.equal(typeof store.subscribe(42), 'function');
  store.emit(state, { type: 'x' });
  assert.deepEqual(calls, ['a', 'b']);
  assert.deepEqual(events, [{ type: 'x' }], 'a throwing subscriber does not stop the event');
  off();
  store.emit(state, {});
  assert.deepEqual(calls, ['a', 'b', 'b']);

  const broken = loadScripts(['js/core/storage-policy.js', 'js/core/auth-store.js'], { dom: true, localStorage: memoryStorage({ fail: true }) });
  const s2 = { user: { isLoggedIn: false, displayName: '' } };
  let fired = 0;
  broken.addEventListener('ksv:auth-changed', () => { fired += 1; });
  broken.KSV_authStore.setUserFromPayload(s2, broken.KSV_storagePolicy, KEYS, { name: 'Ada' });
  assert.deepEqual(plain(s2.user), { isLoggedIn: true, displayName: 'Ada' });
  assert.equal(fired, 1);
});
