import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';
import { fakeClock } from './helpers/fake-clock.mjs';
import { candles, questionAsking, rejection, uuid } from './helpers/assistant-requests.mjs';
import { startAssistantServer, pngDataUrl, solidPng, ERROR_CODES } from '../fixtures/assistant-server.mjs';

const APP_URL = 'ksv://app.localhost/index.html';
const WEB_URL = 'http://127.0.0.1:8765/index.html';
const USER = { id: 42, name: 'Ada Trader', email: 'trader@example.com' };
const UNREADABLE = 'The AI service returned an unreadable response. Please retry; if it continues, check the service status.';
const GENERAL = 'The assistant could not complete this request. Please try again.';
const JOURNAL = 'Saved history is unavailable. Please try again.';

let assistant;
before(async () => { assistant = await startAssistantServer({ user: USER }); });
after(() => assistant.close());

// The page's scripts on `url`; its fetch goes to the fixture (relative paths too) and is recorded.
function page({ url = APP_URL, globals = {} } = {}) {
  const calls = [];
  const w = loadScripts(['js/core/assistant-service.js'], {
    url,
    globals: { FRONTEND_BASE: assistant.url, btoa: globalThis.btoa, ...globals },
    fetch: (input, init = {}) => {
      calls.push({ url: String(input), init });
      const target = String(input).startsWith('/') ? assistant.url + input : String(input);
      return fetch(target, init);
    },
  });
  return { S: w.KSV_assistantService, calls, w };
}

const question = questionAsking('What does funding tell me?');

test('readReply takes JSON objects under a JSON content type or none, everything else is unreadable', async () => {
  const { S, w } = page();
  const bytes = (text) => new TextEncoder().encode(text); // a byte body carries no content type of its own
  const rows = [
    ['application/json', '{"a":1}', { a: 1 }],
    ['application/json; charset=utf-8', '{"a":1}', { a: 1 }],
    ['APPLICATION/JSON', '{"a":1}', { a: 1 }],
    ['application/problem+json', '{"error":"too-many-requests"}', { error: 'too-many-requests' }],
    ['application/vnd.ksv.reply+json', '{"ok":true}', { ok: true }],
    [null, '{"a":1}', { a: 1 }],
    ['text/html', '{"a":1}', null],
    ['text/plain', '{"a":1}', null],
    ['application/jsonp', '{"a":1}', null],
    ['application/json', '[{"a":1}]', null],
    ['application/json', 'null', null],
    ['application/json', '"text"', null],
    ['application/json', '{"a":', null],
    ['application/json', '', null],
  ];
  for (const [type, body, expected] of rows) {
    const headers = type ? { 'Content-Type': type } : {};
    const response = new Response(bytes(body), { status: 200, headers });
    const label = `${type} ${body}`;
    if (expected) {
      assert.deepEqual(plain(await S.readReply(response)), expected, label);
    } else {
      const err = await rejection(S.readReply(response));
      assert.equal(err.kind, 'unreadable', label);
      assert.equal(err.message, UNREADABLE, label);
      assert.ok(err instanceof S.AssistantError && err instanceof w.__run('Error'), label);
    }
  }
});

test('an HTML page served with status 200 fails as unreadable on every route', async () => {
  const { S } = page();
  const calls = [
    ['usage', () => S.getUsage()],
    ['ask', () => S.ask(question())],
    ['journal-list', () => S.journalList()],
  ];
  for (const [route, call] of calls) {
    assistant.setMode(route, 'html');
    try {
      const err = await rejection(call());
      assert.equal(err.kind, 'unreadable', route);
      assert.equal(err.message, UNREADABLE, route);
    } finally {
      assistant.setMode(route, null);
    }
  }
});

test('error codes: every known code has its own sentence, anything else the general one', () => {
  const { S } = page();
  assert.equal(Object.keys(S.ERROR_TEXTS).length, 24);
  assert.deepEqual(Object.keys(S.ERROR_TEXTS).sort(), [...ERROR_CODES].sort(), 'the fixture triggers the same codes');
  const rows = [
    ['monthly-credits-exhausted', 'Your monthly KSV AI credits are exhausted. Check the reset date.'],
    ['request-in-progress', 'This request is still being processed. Wait a moment, then retry to retrieve its response.'],
    ['origin-not-allowed', 'Reload this page from the official Graphtide address.'],
    ['insufficient-closed-candles', 'Load at least 32 closed candles.'],
    ['no-such-code', GENERAL],
    ['', GENERAL],
    [null, GENERAL],
    [undefined, GENERAL],
    [42, GENERAL],
    ['__proto__', GENERAL],
    ['constructor', GENERAL],
    ['toString', GENERAL],
  ];
  for (const [code, text] of rows) assert.equal(S.errorText(code), text, String(code));
  assert.equal(S.GENERAL_ERROR_TEXT, GENERAL);
});

test('a failed reply raises its code with the sentence; the service error keeps the code', async () => {
  const { S } = page();
  for (const code of ['monthly-credits-exhausted', 'session-invalid', 'request-in-progress', 'some-new-code']) {
    assistant.setMode('ask', { error: code, status: code === 'some-new-code' ? 500 : undefined, once: true });
    const err = await rejection(S.ask(question()));
    assert.equal(err.kind, 'service', code);
    assert.equal(err.code, code, code);
    assert.equal(err.message, S.errorText(code), code);
  }
  // A failure carried by a reply with a successful status counts the same.
  assistant.setMode('ask', { reply: { status: 200, headers: { 'Content-Type': 'application/json' }, body: '{"error":"assistant-timeout"}' }, once: true });
  const err = await rejection(S.ask(question()));
  assert.equal(err.code, 'assistant-timeout');
  assert.equal(err.message, 'The AI response timed out. Please retry.');
});

test('serviceUrl and credentials: same-origin on the web, the public site with cookies inside the app', async () => {
  const rows = [
    [WEB_URL, {}, '/api/assistant', 'same-origin'],
    ['https://www.kestrova.example/terminal/', {}, '/api/assistant', 'same-origin'],
    [APP_URL, { FRONTEND_BASE: 'https://www.kestrova.example/' }, 'https://www.kestrova.example/api/assistant', 'include'],
    [APP_URL, { FRONTEND_BASE: 'javascript:alert(1)' }, 'https://www.kestrova.invalid/api/assistant', 'include'],
    [APP_URL, { FRONTEND_BASE: undefined }, 'https://www.kestrova.invalid/api/assistant', 'include'],
  ];
  for (const [url, globals, expected, credentials] of rows) {
    const { S } = page({ url, globals });
    assert.equal(S.serviceUrl('/api/assistant'), expected, url);
    assert.equal(S.serviceUrl('api/assistant'), expected, `${url} without the slash`);
    assert.equal(S.requestCredentials(), credentials, url);
  }
  const inApp = page({ globals: { FRONTEND_BASE: 'https://www.kestrova.example' } }).S;
  assert.equal(inApp.journalImageUrl('jr 1/2'), 'https://www.kestrova.example/api/assistant-journal?id=jr%201%2F2&image=1');

  for (const [url, credentials, prefix] of [[APP_URL, 'include', assistant.url], [WEB_URL, 'same-origin', '']]) {
    const { S, calls } = page({ url });
    await S.getUsage();
    await S.ask(question());
    assert.deepEqual(calls.map((c) => [c.url, c.init.method, c.init.credentials, c.init.cache]), [
      [`${prefix}/api/assistant`, 'GET', credentials, 'no-store'],
      [`${prefix}/api/assistant`, 'POST', credentials, 'no-store'],
    ], url);
    assert.equal(calls[1].init.headers['Content-Type'], 'application/json');
  }
});

test('usage view: numbers, a positive limit and a readable reset date, else unavailable without a bar', () => {
  const { S } = page();
  const resets = '2027-01-01T12:00:00Z';
  assert.deepEqual(plain(S.usageView({ used: 12, limit: 300, resetsAt: resets })), {
    value: '12 / 300 credits', period: 'This month · resets 1/1/2027', bar: { max: 300, value: 12 },
  });
  assert.deepEqual(plain(S.usageView({ used: 0, limit: 5, resetsAt: resets })).bar, { max: 5, value: 0 });
  const unavailable = [
    { used: 12, limit: 0, resetsAt: resets },
    { used: -1, limit: 300, resetsAt: resets },
    { used: Number.NaN, limit: 300, resetsAt: resets },
    { used: '12', limit: 300, resetsAt: resets },
    { used: 12, limit: Infinity, resetsAt: resets },
    { used: 12, limit: 300, resetsAt: 'next month' },
    { used: 12, limit: 300, resetsAt: '' },
    { used: 12, limit: 300 },
    null,
    undefined,
  ];
  for (const usage of unavailable) {
    const view = plain(S.usageView(usage));
    assert.equal(view.value, 'Usage temporarily unavailable', JSON.stringify(usage));
    assert.equal(view.bar, null, JSON.stringify(usage));
  }
});

test('usage failure views follow the code, then the kind of failure', () => {
  const { S } = page();
  const E = (message, options) => new S.AssistantError(message, options);
  const providerStatus = 'KSV-hosted AI is unavailable here. Connect your OpenRouter key in provider settings to use your own account.';
  const rows = [
    [E('x', { code: 'assistant-not-configured' }), ['Provider', 'KSV AI unavailable', 'Connect OpenRouter to continue', providerStatus]],
    [E('x', { code: 'assistant-provider-auth' }), ['Provider', 'KSV AI unavailable', 'Connect OpenRouter to continue', providerStatus]],
    [E('x', { code: 'assistant-provider-budget' }), ['Provider', 'KSV AI unavailable', 'Connect OpenRouter to continue', providerStatus]],
    [E('x', { code: 'session-invalid' }), ['Account', 'Sign-in required', 'KSV credits per request', S.errorText('session-invalid')]],
    [E('x', { code: 'sign-in-required' }), ['Account', 'Sign-in required', 'KSV credits per request', 'Sign in to use the assistant.']],
    [E('x', { kind: 'network' }), ['This month', 'Connection issue', 'KSV credits per request', 'Unable to connect to AI service. Check your connection and try again.']],
    [E('x', { kind: 'timeout' }), ['This month', 'Connection issue', 'KSV credits per request', 'Unable to connect to AI service. Check your connection and try again.']],
    [E(S.errorText('too-many-requests'), { code: 'too-many-requests' }), ['This month', 'Could not check', 'KSV credits per request', 'Too many requests. Wait a minute and try again.']],
    [E(UNREADABLE, { kind: 'unreadable' }), ['This month', 'Could not check', 'KSV credits per request', UNREADABLE]],
    [E('', {}), ['This month', 'Could not check', 'KSV credits per request', 'Could not check AI availability. You can still try sending a message.']],
    [null, ['This month', 'Could not check', 'KSV credits per request', 'Could not check AI availability. You can still try sending a message.']],
  ];
  for (const [error, [period, value, cost, status]] of rows) {
    assert.deepEqual(plain(S.usageFailureView(error)), { period, value, cost, status }, String(error?.code ?? error?.kind));
  }
});

test('getUsage: the meter on success, a network failure and the 10 s limit as their kinds', async () => {
  const { S } = page();
  assistant.setUsage(USER, { used: 7 });
  assert.equal((await S.getUsage()).usage.used, 7);

  const down = loadScripts(['js/core/assistant-service.js'], {
    url: APP_URL, globals: { FRONTEND_BASE: 'http://127.0.0.1:9' },
  }).KSV_assistantService;
  const network = await rejection(down.getUsage());
  assert.equal(network.kind, 'network');

  const clock = fakeClock();
  const slow = page({ globals: clock.globals() }).S;
  assistant.setMode('usage', 'stall');
  try {
    const pending = rejection(slow.getUsage());
    await clock.advance(9999);
    assert.equal(clock.pending(), 1, 'still waiting just before the limit');
    await clock.advance(1);
    const err = await pending;
    assert.equal(err.kind, 'timeout');
    assert.equal(slow.usageFailureView(err).value, 'Connection issue');
  } finally {
    assistant.setMode('usage', null);
    assistant.release();
  }
});

test('ask: the caller stop rejects as an abort, and the service still answers the same id once', async () => {
  const { S } = page();
  const request = question({ message: 'Stop me' });
  const before = assistant.usageOf(USER).used;
  assistant.setMode('ask', { stall: true, once: true });
  const controller = new AbortController();
  const pending = rejection(S.ask(request, { signal: controller.signal }));
  while (!assistant.requestsOf('ask').some((r) => r.json?.requestId === request.requestId)) await new Promise((r) => setTimeout(r, 5));
  controller.abort();
  const err = await pending;
  assert.equal(err.kind, 'abort');
  const retried = S.ask(request);
  assistant.release();
  const again = await retried;
  const reply = await S.ask(request);
  assert.equal(again.journal.id, reply.journal.id, 'the repeated id gets the one answer');
  assert.equal(assistant.usageOf(USER).used - before, 1, 'charged once');

  const already = new AbortController();
  already.abort();
  assert.equal((await rejection(S.ask(question(), { signal: already.signal }))).kind, 'abort');
});

test('journal: list newest first, a conversation in order, one record, its PNG as a data address, delete', async () => {
  const { S } = page();
  const conversationId = uuid();
  const png = solidPng(6, 4, [200, 30, 30]);
  const chart = await S.ask(question({
    conversationId, mode: 'chart', message: 'Read this capture', image: pngDataUrl(png),
    context: { symbol: 'BTCUSDT', timeframe: '4h', candles: candles(40) },
  }));
  const chat = await S.ask(question({ conversationId, message: 'And funding?' }));
  assert.equal(chart.journal.saved, true);
  assert.deepEqual(plain(chart.context), { symbol: 'BTCUSDT', timeframe: '4h', to: candles(40).at(-1).time });

  const list = await S.journalList();
  assert.equal(list.records[0].id, chat.journal.id, 'the most recent first');
  const conversation = await S.journalConversation(conversationId);
  assert.deepEqual(plain(conversation.records.map((r) => r.id)), [chart.journal.id, chat.journal.id]);
  const { record } = await S.journalRecord(chart.journal.id);
  assert.equal(record.hasImage, true);
  assert.equal(record.mode, 'chart');
  assert.equal(record.snapshot.candles.length, 40);

  const dataUrl = await S.journalImageDataUrl(chart.journal.id);
  assert.equal(dataUrl, pngDataUrl(png), 'the stored image, byte for byte');

  assert.equal((await rejection(S.journalImageDataUrl(chat.journal.id))).message, 'The saved chart image is unavailable.');
  assistant.setMode('journal-image', { reply: { status: 200, headers: { 'Content-Type': 'image/png' }, body: 'not a png' }, once: true });
  assert.equal((await rejection(S.journalImageDataUrl(chart.journal.id))).message, 'The saved chart image could not be read.');

  await S.journalDelete(chart.journal.id);
  assert.deepEqual(plain((await S.journalConversation(conversationId)).records.map((r) => r.id)), [chat.journal.id]);
  assert.equal(assistant.imageOf(chart.journal.id), null);
});

test('journal failures: a failed status is "saved history unavailable" whatever its body', async () => {
  const { S } = page();
  const calls = [
    ['journal-list', () => S.journalList()],
    ['journal-conversation', () => S.journalConversation('c-1')],
    ['journal-record', () => S.journalRecord('jr_x')],
    ['journal-delete', () => S.journalDelete('jr_x')],
  ];
  for (const [route, call] of calls) {
    for (const mode of [{ error: 'auth-service-unavailable' }, { html: true, status: 502 }]) {
      assistant.setMode(route, { ...mode, once: true });
      const err = await rejection(call());
      assert.equal(err.kind, 'journal', `${route} ${JSON.stringify(mode)}`);
      assert.equal(err.message, JOURNAL, `${route} ${JSON.stringify(mode)}`);
    }
  }
  assert.equal((await rejection(S.journalRecord('jr_missing'))).message, JOURNAL, 'a missing record');
  assistant.setMode('journal-list', { reply: { status: 200, headers: { 'Content-Type': 'application/json' }, body: '{"records":{}}' }, once: true });
  assert.equal((await rejection(S.journalList())).kind, 'unreadable', 'records that are not a list');
});

test('buildHistory: newest first under the budget, returned oldest first', () => {
  const { S } = page();
  const tagged = (count, size) => Array.from({ length: count }, (_, i) => ({
    role: i % 2 ? 'assistant' : 'user', content: String(i).repeat(size),
  }));
  const ten = tagged(10, 3000);
  const sent = plain(S.buildHistory(ten));
  assert.deepEqual(sent.map((m) => [m.content[0], m.content.length]), [['5', 2000], ['6', 3000], ['7', 3000], ['8', 3000], ['9', 3000]]);
  assert.deepEqual(sent.map((m) => m.role), ['assistant', 'user', 'assistant', 'user', 'assistant']);
  assert.equal(sent.reduce((n, m) => n + m.content.length, 0), 14000);

  // The retry of a saved analysis spends the budget from the oldest of the last eight onwards.
  const retry = plain(S.buildHistory(ten, { budgetFrom: 'oldest' }));
  assert.deepEqual(retry.map((m) => [m.content[0], m.content.length]), [['2', 3000], ['3', 3000], ['4', 3000], ['5', 3000], ['6', 2000]]);

  const rows = [
    [[{ role: 'user', content: 'a' }, { role: 'assistant', content: '' }, { role: 'user', content: 'b' }], {}, [['user', 'a'], ['user', 'b']]],
    [tagged(12, 1).map((m, i) => ({ ...m, content: `m${i}` })), { limit: 3 }, [['assistant', 'm9'], ['user', 'm10'], ['assistant', 'm11']]],
    [[{ role: 'user', content: 'x'.repeat(3100) }], {}, [['user', 'x'.repeat(3000)]]],
    [[{ role: 'user', content: 'ab😀' }], { perMessage: 3 }, [['user', 'ab']]],
    [null, {}, []],
    [[null, { role: 'user' }], {}, []],
  ];
  for (const [messages, options, expected] of rows) {
    assert.deepEqual(plain(S.buildHistory(messages, options)).map((m) => [m.role, m.content]), expected, JSON.stringify(options));
  }
});
