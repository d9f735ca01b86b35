import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage } from './helpers/load-scripts.mjs';
import { fakeClock } from './helpers/fake-clock.mjs';

const WP = 'https://acct.example';
const PAGE = `<!DOCTYPE html><html><head></head><body>
  <div class="main"><aside id="marketContextPanel"></aside></div>
  <footer class="footer"><div class="footer-right"><div class="social-links"></div></div></footer>
  <button id="toggleLiveChat" class="ind-toggle active" role="switch" aria-checked="true"></button>
  <button id="elsewhere">x</button>
</body></html>`;

function reply(status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return { status, ok: status >= 200 && status < 300, text: async () => text };
}
const messages = (n, from = 1) => Array.from({ length: n }, (_, i) => ({
  post_id: from + i, author: `user${from + i}`, date: '2026-12-15T09:30:00Z', message: `msg ${from + i}`,
}));

function chat({ initial = {}, signedIn = false, width = 1400, list = messages(2), answer, confirm = () => true } = {}) {
  const clock = fakeClock();
  const local = memoryStorage({ initial });
  const calls = [];
  const fetch = (u, opts = {}) => {
    const call = { url: String(u), method: opts.method || 'GET', body: opts.body, headers: opts.headers || {} };
    calls.push(call);
    return Promise.resolve(answer ? answer(call) : reply(200, { success: true, data: list }));
  };
  const w = loadScripts(['js/core/constants.js', 'js/core/storage-policy.js', 'js/ui/outside-click.js', 'js/core/lifecycle.js', 'js/ui/live-chat.js'], {
    dom: PAGE, localStorage: local, fetch, globals: { ...clock.globals(), WP_BASE: WP, confirm },
  });
  Object.defineProperty(w, 'innerWidth', { configurable: true, value: width });
  const state = { user: { isLoggedIn: signedIn, displayName: signedIn ? 'Ada' : '' } };
  let logins = 0;
  w.KSV_liveChat.init({ state, openLoginModal: () => { logins += 1; } });
  const doc = w.document;
  const shell = doc.querySelector('section.live-chat-shell');
  const q = (sel) => shell.querySelector(sel);
  return { w, doc, shell, q, calls, clock, local, state, logins: () => logins };
}

test('opening shows the last 30 of 45 messages oldest first, as text, and polls every 15 s while open', async () => {
  const list = messages(45);
  list[44] = { post_id: 45, author: '<b>x</b>', user_label: 'Pro', date: '2026-12-15T09:30:00Z', message: '<img src=x onerror="window.__pwned=1">' };
  const t = chat({ list });
  assert.ok(t.shell.classList.contains('is-footer-docked'));
  assert.equal(t.shell.nextElementSibling, t.doc.querySelector('.social-links'));
  t.q('[data-livechat-launcher]').click();
  assert.equal(t.q('[data-livechat-launcher]').getAttribute('aria-expanded'), 'true');
  await t.clock.settle();
  const items = [...t.q('[data-livechat-messages]').children];
  assert.equal(items.length, 30);
  assert.equal(items[0].querySelector('.live-chat-author').textContent, 'user16');
  assert.equal(items[29].querySelector('.live-chat-text').textContent, '<img src=x onerror="window.__pwned=1">');
  assert.equal(items[29].querySelector('img'), null);
  assert.equal(items[29].querySelector('.live-chat-author').textContent, '<b>x</b>');
  assert.equal(items[29].querySelector('.live-chat-badge').textContent, 'Pro');
  assert.match(items[29].querySelector('time').textContent, /^15 Dec · \d\d:\d\d( [AP]M)?$/);
  assert.equal(items[29].querySelector('time').getAttribute('datetime'), '2026-12-15T09:30:00.000Z');
  assert.equal(t.calls[0].url, `${WP}/wp-json/community-chat/v1/messages?lang=en`);
  await t.clock.advance(15000);
  assert.equal(t.calls.length, 2);
  t.doc.getElementById('elsewhere').click();
  assert.equal(t.shell.classList.contains('is-open'), false, 'a click outside closes the panel');
  await t.clock.advance(60000);
  assert.equal(t.calls.length, 2, 'no polling while closed');
});

test('send: signed out opens the sign-in overlay; signed in posts trimmed text with the bearer token', async () => {
  const out = chat();
  out.q('[data-livechat-launcher]').click();
  await out.clock.settle();
  const input = out.q('[data-livechat-input]');
  assert.equal(input.disabled, true);
  assert.equal(input.placeholder, 'Sign in to join the live chat...');
  out.q('[data-livechat-send]').disabled = false;
  out.q('[data-livechat-send]').click();
  assert.equal(out.logins(), 1);
  assert.equal(out.calls.filter((c) => c.method === 'POST').length, 0);

  let postBody = null;
  const t = chat({
    signedIn: true,
    initial: { ksv_token: 'tok-9', ksv_user: '{"id":42,"name":"Ada"}' },
    answer: (c) => {
      if (c.method === 'POST') { postBody = JSON.parse(c.body); return reply(200, { success: true, data: { post_id: 500, author: 'Ada', date: '2026-12-15T10:00:00Z', message: 'hello' } }); }
      return reply(200, { success: true, data: messages(1) });
    },
  });
  t.q('[data-livechat-launcher]').click();
  await t.clock.settle();
  const field = t.q('[data-livechat-input]');
  assert.equal(field.placeholder, 'Share context with the community...');
  assert.equal(t.q('[data-livechat-send]').disabled, true, 'an empty input cannot be sent');
  field.value = '  hello  ';
  field.dispatchEvent(new t.w.Event('input'));
  assert.equal(t.q('[data-livechat-send]').disabled, false);
  field.dispatchEvent(new t.w.KeyboardEvent('keydown', { key: 'Enter' }));
  assert.equal(t.q('[data-livechat-status]').textContent, 'Sending message...');
  await t.clock.settle();
  assert.deepEqual(postBody, { message: 'hello', lang: 'en' });
  const post = t.calls.find((c) => c.method === 'POST');
  assert.equal(post.headers.Authorization, 'Bearer tok-9');
  assert.equal(post.headers['Content-Type'], 'application/json');
  assert.equal(t.q('[data-livechat-status]').textContent, 'Message sent');
  assert.equal(field.value, '');
  assert.equal(t.q('[data-livechat-messages]').lastElementChild.querySelector('.live-chat-text').textContent, 'hello');
});

test('send failures show the service text or the fixed one; loads that fail keep the list', async () => {
  const rows = [
    [reply(403, { success: false, data: 'Not allowed.' }), 'Not allowed.'],
    [reply(200, { success: false }), 'Failed to send message.'],
    [reply(500, '<html>'), 'Failed to send message.'],
  ];
  for (const [answer, text] of rows) {
    const t = chat({ signedIn: true, answer: (c) => (c.method === 'POST' ? answer : reply(200, { success: true, data: messages(1) })) });
    t.q('[data-livechat-launcher]').click();
    await t.clock.settle();
    t.q('[data-livechat-input]').value = 'x';
    t.q('[data-livechat-send]').disabled = false;
    t.q('[data-livechat-send]').click();
    await t.clock.settle();
    assert.equal(t.q('[data-livechat-status]').textContent, text);
  }
  let fail = false;
  const t = chat({ answer: () => { if (fail) throw new TypeError('Failed to fetch'); return reply(200, { success: true, data: messages(3) }); } });
  t.q('[data-livechat-launcher]').click();
  await t.clock.settle();
  fail = true;
  await t.clock.advance(15000);
  assert.equal(t.q('[data-livechat-status]').textContent, 'Chat temporarily unavailable');
  assert.equal(t.q('[data-livechat-messages]').children.length, 3);
});

test('administrators (any capitalisation) get delete buttons for numeric ids only; the delete path is the id', async () => {
  const list = [...messages(2), { post_id: '../7', author: 'a', date: 'x', message: 'odd id' }];
  for (const [user, admin] of [['{"roles":["ADMINistrator"]}', true], ['{"role_label":"Administrator"}', true], ['{"roles":["editor"]}', false]]) {
    const t = chat({ signedIn: true, initial: { ksv_user: user }, list, answer: (c) => (c.method === 'DELETE' ? reply(200, { success: true }) : reply(200, { success: true, data: list })) });
    t.q('[data-livechat-launcher]').click();
    await t.clock.settle();
    const buttons = [...t.shell.querySelectorAll('[data-livechat-delete]')];
    assert.equal(buttons.length, admin ? 2 : 0, user);
    if (!admin) continue;
    assert.equal(t.shell.querySelectorAll('.live-chat-message')[2].querySelector('time'), null, 'an invalid date shows no time');
    buttons[0].click();
    assert.equal(t.shell.querySelector('[data-livechat-delete="1"]').textContent, '...');
    await t.clock.settle();
    assert.equal(t.calls.find((c) => c.method === 'DELETE').url, `${WP}/wp-json/community-chat/v1/messages/1`);
    assert.equal(t.shell.querySelectorAll('.live-chat-message').length, 2);
  }
});

test('the switch closes and stops polling; enabling again does not open; embedding in the market context does', async () => {
  const t = chat();
  t.q('[data-livechat-launcher]').click();
  await t.clock.settle();
  const sw = t.doc.getElementById('toggleLiveChat');
  sw.click();
  assert.equal(t.shell.hidden, true);
  assert.equal(t.shell.classList.contains('is-open'), false);
  assert.equal(sw.getAttribute('aria-checked'), 'false');
  assert.equal(sw.getAttribute('title'), 'Enable floating live chat launcher');
  assert.equal(t.local.getItem('ksv_terminal_live_chat_enabled'), '0');
  const before = t.calls.length;
  await t.clock.advance(60000);
  assert.equal(t.calls.length, before);
  sw.click();
  assert.equal(t.shell.hidden, false);
  assert.equal(t.shell.classList.contains('is-open'), false);

  assert.equal(t.w.KSV_liveChat.setMarketContextIntegrated(true), true);
  assert.equal(t.shell.parentNode.id, 'marketContextPanel');
  assert.ok(t.shell.classList.contains('is-market-context-embedded'));
  assert.ok(t.shell.classList.contains('is-open'));
  Object.defineProperty(t.w, 'innerWidth', { configurable: true, value: 740 });
  t.w.dispatchEvent(new t.w.Event('resize'));
  assert.equal(t.shell.parentNode, t.doc.body, 'at 740 px the chat leaves the panel for the body');
  assert.equal(t.shell.classList.contains('is-open'), false);
  assert.equal(t.shell.classList.contains('is-footer-docked'), false);
});

test('the docked column toggles, is stored, and is not built in embed mode', () => {
  const t = chat();
  const mode = t.q('[data-livechat-drawer-toggle]');
  mode.click();
  assert.ok(t.shell.classList.contains('is-drawer-mode'));
  assert.equal(mode.getAttribute('aria-pressed'), 'true');
  assert.equal(mode.getAttribute('title'), 'Undock (float near launcher)');
  assert.equal(t.local.getItem('ksv_terminal_live_chat_drawer_mode'), '1');
  assert.match(t.shell.style.getPropertyValue('--live-chat-drawer-top'), /^\d+px$/);

  const w = loadScripts(['js/core/constants.js', 'js/core/storage-policy.js', 'js/ui/outside-click.js', 'js/core/lifecycle.js', 'js/ui/live-chat.js'], { dom: PAGE.replace('<html>', '<html class="is-embed">') });
  w.KSV_liveChat.init({ state: { user: { isLoggedIn: false } } });
  assert.equal(w.document.querySelector('section.live-chat-shell'), null);
});

test('the bearer token goes with POST and DELETE only, never with the list read', async () => {
  const t = chat({
    signedIn: true,
    initial: { ksv_token: 'tok-7', ksv_user: '{"id":1,"roles":["administrator"]}' },
    answer: (c) => (c.method === 'GET' ? reply(200, { success: true, data: messages(2) })
      : reply(200, { success: true, data: { post_id: 9, author: 'a', date: '2026-12-15T10:00:00Z', message: 'x' } })),
  });
  t.q('[data-livechat-launcher]').click();
  await t.clock.settle();
  t.q('[data-livechat-input]').value = 'x';
  t.q('[data-livechat-send]').disabled = false;
  t.q('[data-livechat-send]').click();
  await t.clock.settle();
  t.shell.querySelector('[data-livechat-delete="1"]').click();
  await t.clock.settle();
  await t.clock.advance(15000);
  const rows = [['GET', undefined], ['POST', 'Bearer tok-7'], ['DELETE', 'Bearer tok-7']];
  for (const [method, header] of rows) {
    const seen = t.calls.filter((c) => c.method === method);
    assert.ok(seen.length > 0, method);
    for (const c of seen) assert.equal(c.headers.Authorization, header, `${method} ${c.url}`);
  }
});

test('the launcher dot follows what the last list read found: online, unavailable, or unchanged by an unreadable body', async () => {
  let next = null;
  const t = chat({ answer: () => next() });
  const dot = () => (t.shell.classList.contains('is-chat-online') ? 'online' : t.shell.classList.contains('is-chat-offline') ? 'offline' : 'unknown');
  assert.equal(dot(), 'unknown', 'nothing read yet');
  const rows = [
    [() => reply(200, { success: true, data: messages(1) }), 'online', 'Community desk online'],
    [() => { throw new TypeError('Failed to fetch'); }, 'offline', 'Chat temporarily unavailable'],
    [() => reply(502, '<html>Bad gateway</html>'), 'offline', 'Messages could not be loaded.'],
    [() => reply(200, { success: true, data: messages(2) }), 'online', 'Community desk online'],
    [() => reply(200, { success: false }), 'online', 'Messages could not be loaded.'],
    [() => reply(200, '<!doctype html><p>Maintenance</p>'), 'online', 'Messages could not be loaded.'],
  ];
  t.q('[data-livechat-launcher]').click();
  for (const [answer, want, status] of rows) {
    next = answer;
    await t.clock.advance(15000);
    assert.equal(dot(), want, status);
    assert.equal(t.q('[data-livechat-status]').textContent, status);
    assert.equal(t.q('.live-chat-dot').getAttribute('title'), want === 'online' ? 'Community desk online' : 'Chat temporarily unavailable');
  }
});

test('signed out, a click on the composer opens the sign-in; signed in, the field keeps the focus while sending', async () => {
  const out = chat();
  out.q('[data-livechat-launcher]').click();
  await out.clock.settle();
  out.q('.live-chat-composer').click();
  assert.equal(out.logins(), 1);
  assert.ok(out.q('.live-chat-composer').classList.contains('is-signed-out'));

  let release = null;
  const t = chat({
    signedIn: true,
    answer: (c) => (c.method === 'POST'
      ? new Promise((r) => { release = () => r(reply(200, { success: true, data: { post_id: 3, author: 'Ada', date: '2026-12-15T10:00:00Z', message: 'hi' } })); })
      : reply(200, { success: true, data: messages(1) })),
  });
  t.q('[data-livechat-launcher]').click();
  await t.clock.settle();
  const field = t.q('[data-livechat-input]');
  field.focus();
  field.value = 'hi';
  field.dispatchEvent(new t.w.Event('input'));
  field.dispatchEvent(new t.w.KeyboardEvent('keydown', { key: 'Enter' }));
  await t.clock.settle();
  assert.equal(t.q('[data-livechat-status]').textContent, 'Sending message...');
  assert.equal(field.disabled, false, 'a disabled field would lose the focus');
  assert.equal(field.readOnly, true, 'no edits while sending');
  assert.equal(t.doc.activeElement, field);
  t.q('.live-chat-composer').click();
  assert.equal(t.logins(), 0, 'a signed-in click on the composer asks for nothing');
  release();
  await t.clock.settle();
  assert.equal(t.q('[data-livechat-status]').textContent, 'Message sent');
  assert.equal(field.readOnly, false);
});

test('a chat list that cannot be read never says "No messages yet.": the messages shown stay, the status says the read failed', async () => {
  const rows = [
    // [label, answer of the second read, status]
    ['html page', () => reply(200, '<!doctype html><title>Maintenance</title>'), 'Messages could not be loaded.'],
    ['cut-off json', () => reply(200, '{"success":true,"data":[{"post_id":1,"auth'), 'Messages could not be loaded.'],
    ['bad gateway', () => reply(502, '<html>Bad gateway</html>'), 'Messages could not be loaded.'],
    ['network', () => { throw new TypeError('Failed to fetch'); }, 'Chat temporarily unavailable'],
  ];
  for (const [label, second, status] of rows) {
    for (const shown of [0, 3]) {
      let reads = 0;
      const t = chat({ answer: () => (++reads > 1 ? second() : reply(200, { success: true, data: messages(shown) })) });
      t.q('[data-livechat-launcher]').click();
      await t.clock.settle();
      assert.equal(t.q('[data-livechat-empty]').hidden, shown > 0, `${label}: the first read is an empty chat`);
      await t.clock.advance(15000);
      assert.equal(reads, 2, label);
      assert.equal(t.q('[data-livechat-status]').textContent, status, label);
      assert.equal(t.q('[data-livechat-messages]').children.length, shown, label);
      assert.equal(t.q('[data-livechat-empty]').hidden, true, `${label}: no "No messages yet." after a failed read`);
    }
  }
  // The next good read clears the failure.
  let fail = true;
  const t = chat({ answer: () => (fail ? reply(200, '<html>') : reply(200, { success: true, data: [] })) });
  t.q('[data-livechat-launcher]').click();
  await t.clock.settle();
  assert.equal(t.q('[data-livechat-empty]').hidden, true);
  fail = false;
  await t.clock.advance(15000);
  assert.equal(t.q('[data-livechat-empty]').hidden, false);
  assert.equal(t.q('[data-livechat-status]').textContent, 'Community desk online');
});
