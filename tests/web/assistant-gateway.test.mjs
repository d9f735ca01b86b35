import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain, memoryStorage } from './helpers/load-scripts.mjs';
import { fakeClock } from './helpers/fake-clock.mjs';
import { candles, questionAsking, rejection } from './helpers/assistant-requests.mjs';
import { startAssistantServer, pngDataUrl, solidPng } from '../fixtures/assistant-server.mjs';
import { startModelGateway, VALID_KEY } from '../fixtures/model-gateway.mjs';

const APP_URL = 'ksv://app.localhost/index.html';
const GATEWAY = 'https://openrouter.ai/api';
const USER = { id: 7, name: 'Gia', email: 'gia@example.com' };

let assistant;
let gateway;
before(async () => {
  assistant = await startAssistantServer({ user: USER });
  gateway = await startModelGateway();
});
after(async () => {
  await assistant.close();
  await gateway.close();
});
beforeEach(() => {
  assistant.clearModes();
  assistant.setJournalWrite(null);
  gateway.setStatus('key', null);
  gateway.setStatus('completions', null);
  gateway.setMode('key', null);
  gateway.setMode('completions', null);
  gateway.setAnswer(null);
});

// The page inside the app: the gateway's fixed address is answered by the gateway fixture, every
// other address by the fetch itself (the hosted service sits at FRONTEND_BASE). All calls recorded.
function page({ globals = {}, url = APP_URL } = {}) {
  const calls = [];
  const w = loadScripts(['js/core/assistant-service.js', 'js/core/assistant-gateway.js'], {
    url,
    globals: { FRONTEND_BASE: assistant.url, btoa: globalThis.btoa, ...globals },
    fetch: (input, init = {}) => {
      const address = String(input);
      calls.push({ url: address, init });
      const target = address.startsWith(`${GATEWAY}/`) ? gateway.url + address.slice('https://openrouter.ai'.length) : address;
      return fetch(target, init);
    },
  });
  return { G: w.KSV_assistantGateway, S: w.KSV_assistantService, calls, w };
}

const question = questionAsking('Is funding crowded?');

test('key and model validation', () => {
  const { G } = page();
  const keys = [
    [VALID_KEY, true],
    [`  ${VALID_KEY}\n`, true],
    ['k'.repeat(512), true],
    ['k'.repeat(513), false],
    ['sk-or v1', false],
    ['sk-or\tv1', false],
    ['', false],
    ['   ', false],
    [null, false],
    [undefined, false],
    [12345, false],
  ];
  for (const [key, ok] of keys) assert.equal(G.validKey(key), ok, JSON.stringify(key));
  const models = [
    ['openrouter/auto', true],
    ['anthropic/claude-3.5-sonnet', true],
    ['meta-llama/llama-3.1-8b-instruct', true],
    [' openai/gpt-4o ', true],
    ['abc', true],
    ['ab', false],
    ['openai/gpt-4o:free', false],
    ['a'.repeat(120), true],
    ['a'.repeat(121), false],
    ['model name', false],
    ['', false],
  ];
  for (const [model, ok] of models) assert.equal(G.validModel(model), ok, JSON.stringify(model));
  assert.equal(G.DEFAULT_MODEL, 'openrouter/auto');
  assert.equal(G.MODEL_PATTERN.source, '^[a-zA-Z0-9._/-]{3,120}$');
});

test('checkKey asks the fixed gateway with the key, without cookies or referrer', async () => {
  // Nothing the page holds can move the gateway: globals, the address and storage all point elsewhere.
  const elsewhere = 'https://evil.example/api';
  const storage = memoryStorage({ initial: { ksv_openrouter_base: elsewhere, ksv_assistant_gateway: elsewhere, openrouter_base: elsewhere } });
  const { G, calls } = page({
    url: `${APP_URL}?openrouter=${encodeURIComponent(elsewhere)}&gateway=${encodeURIComponent(elsewhere)}`,
    globals: { OPENROUTER_BASE: elsewhere, KSV_OPENROUTER_BASE: elsewhere, OPENROUTER_API_BASE: elsewhere, localStorage: storage, sessionStorage: storage },
  });
  assert.equal(await G.checkKey(`  ${VALID_KEY} `), true);
  assert.equal(calls.length, 1);
  assert.equal(calls[0].url, `${GATEWAY}/v1/key`);
  assert.deepEqual(
    [calls[0].init.method, calls[0].init.credentials, calls[0].init.referrerPolicy, calls[0].init.cache],
    ['GET', 'omit', 'no-referrer', 'no-store'],
  );
  const seen = gateway.requestsOf('key').at(-1).headers;
  assert.equal(seen.authorization, `Bearer ${VALID_KEY}`);
  assert.equal(seen['http-referer'], 'ksv://app.localhost');
  assert.equal(seen['x-openrouter-title'], 'Kestrova Graphtide');
  assert.equal(seen.cookie, undefined);
});

test('checkKey failures give the panel its sentences; invalid keys send nothing', async () => {
  const rows = [
    [() => gateway.setStatus('key', 500), 'sk-or-v1-any', 'Could not validate this key with OpenRouter.'],
    [() => gateway.setStatus('key', 403), 'sk-or-v1-any', 'Could not validate this key with OpenRouter.'],
    [() => {}, 'sk-or-v1-wrong', 'OpenRouter rejected this key.'],
    [() => gateway.setMode('key', 'html'), VALID_KEY, 'OpenRouter returned an unexpected validation response.'],
  ];
  for (const [arrange, key, text] of rows) {
    arrange();
    const { G } = page();
    const err = await rejection(G.checkKey(key));
    assert.equal(err.message, text, text);
    gateway.setStatus('key', null);
    gateway.setMode('key', null);
  }
  const { G, calls } = page();
  for (const key of ['has space', '', 'k'.repeat(513)]) {
    assert.equal((await rejection(G.checkKey(key))).message, 'Enter a valid API key and model ID.');
  }
  assert.equal(calls.length, 0, 'nothing sent for an invalid key');

  const offline = loadScripts(['js/core/assistant-gateway.js'], {
    url: APP_URL, fetch: () => fetch('http://127.0.0.1:9/api/v1/key'),
  }).KSV_assistantGateway;
  const network = await rejection(offline.checkKey(VALID_KEY));
  assert.equal(network.message, 'Unable to reach OpenRouter. Check your connection and try again.');
  assert.equal(network.kind, 'network');
});

test('checkKey: the 12 s limit reads as unreachable, the caller stop stays an abort', async () => {
  const clock = fakeClock();
  const { G } = page({ globals: clock.globals() });
  gateway.setMode('key', 'stall');
  try {
    const timed = rejection(G.checkKey(VALID_KEY));
    await clock.advance(11999);
    assert.equal(clock.pending(), 1);
    await clock.advance(1);
    const err = await timed;
    assert.equal(err.message, 'Unable to reach OpenRouter. Check your connection and try again.');
    assert.equal(err.kind, 'timeout');

    const controller = new AbortController();
    const stopped = rejection(G.checkKey(VALID_KEY, { signal: controller.signal }));
    controller.abort();
    assert.equal((await stopped).kind, 'abort');
  } finally {
    gateway.release();
    gateway.setMode('key', null);
  }
});

test('send: prepare, completions at the gateway with the key, save; the key never reaches the service', async () => {
  const { G, calls } = page();
  const png = solidPng(5, 5, [10, 200, 90]);
  const history = [{ role: 'user', content: 'Earlier question' }, { role: 'assistant', content: 'Earlier answer' }];
  const request = question({
    mode: 'chart', message: 'What does this capture show?', history, image: pngDataUrl(png),
    context: { symbol: 'BTCUSDT', timeframe: '4h', candles: candles(40) },
  });
  const firstHosted = assistant.requests.length;
  const firstGateway = gateway.requests.length;
  const result = plain(await G.send(request, { key: ` ${VALID_KEY} `, model: '' }));

  const hosted = assistant.requests.slice(firstHosted);
  assert.deepEqual(hosted.map((r) => [r.method, r.path, r.json?.action]), [
    ['POST', '/api/assistant-byok', 'prepare'], ['POST', '/api/assistant-byok', 'save'],
  ]);
  for (const r of hosted) {
    assert.ok(!JSON.stringify(r.headers).includes(VALID_KEY) && !r.body.includes(VALID_KEY), 'no key at the service');
    assert.equal(r.headers.authorization, undefined);
    assert.equal(r.json.image, request.image, 'the capture goes to the journal with the request');
  }
  assert.deepEqual(calls.filter((c) => c.url.includes('/api/assistant-byok')).map((c) => c.init.credentials), ['include', 'include']);

  const completions = gateway.requests.slice(firstGateway).filter((r) => r.path === '/api/v1/chat/completions');
  assert.equal(completions.length, 1);
  const sent = completions[0];
  assert.equal(sent.headers.authorization, `Bearer ${VALID_KEY}`);
  assert.equal(sent.headers['content-type'], 'application/json');
  assert.equal(sent.headers['x-openrouter-title'], 'Kestrova Graphtide');
  assert.equal(sent.headers.cookie, undefined);
  const completionCall = calls.find((c) => c.url === `${GATEWAY}/v1/chat/completions`);
  assert.deepEqual([completionCall.init.credentials, completionCall.init.referrerPolicy, completionCall.init.cache], ['omit', 'no-referrer', 'no-store']);
  assert.equal(sent.json.model, 'openrouter/auto');
  assert.equal(sent.json.max_tokens, 900);
  assert.equal(sent.json.messages[0].role, 'system');
  assert.match(sent.json.messages[0].content, /KSV Assistant/);
  assert.deepEqual(sent.json.messages.slice(1, 3), history);
  assert.deepEqual(sent.json.messages.at(-1), {
    role: 'user',
    content: [
      { type: 'text', text: 'What does this capture show?' },
      { type: 'image_url', image_url: { url: request.image } },
    ],
  });
  assert.equal(sent.json.messages.filter((m) => JSON.stringify(m).includes('data:image/png')).length, 1, 'the image only once, in the question');

  assert.match(result.text, /^### Own-key answer/);
  assert.match(result.text, /The attached capture was read/);
  assert.equal(result.journal.saved, true);
  assert.deepEqual(result.context, { symbol: 'BTCUSDT', timeframe: '4h', to: candles(40).at(-1).time });
  assert.equal(result.news, null);
  assert.ok(Array.isArray(result.sources) && result.sources.length > 0);
  const saved = assistant.journalOf(USER).find((r) => r.id === result.journal.id);
  assert.equal(saved.answer.text, result.text);
  assert.ok(assistant.imageOf(result.journal.id).equals(png));
});

test('send: a chat question carries no image anywhere; parts answers are joined without separator', async () => {
  const { G } = page();
  gateway.setAnswer('parts');
  const firstGateway = gateway.requests.length;
  const result = await G.send(question({ message: 'Plain question' }), { key: VALID_KEY, model: 'openai/gpt-4o' });
  assert.equal(result.text, 'Price is holding the range midpoint. Funding stays flat, so neither side is crowded.');
  const sent = gateway.requests.slice(firstGateway).find((r) => r.path === '/api/v1/chat/completions').json;
  assert.equal(sent.model, 'openai/gpt-4o');
  assert.deepEqual(sent.messages.at(-1), { role: 'user', content: 'Plain question' });
  assert.ok(!JSON.stringify(sent).includes('image_url'));

  gateway.setAnswer([{ type: 'image_url', image_url: { url: 'x' } }, { type: 'text', text: '  ' }]);
  assert.equal((await rejection(G.send(question(), { key: VALID_KEY }))).message,
    'OpenRouter returned an empty response. Check the selected model.');
});

test('send: completion statuses and unreadable bodies give their sentences', async () => {
  const { G } = page();
  const rows = [
    [401, 'OpenRouter rejected the API key or this request.'],
    [403, 'OpenRouter rejected the API key or this request.'],
    [402, 'Your OpenRouter account needs available credits for this request.'],
    [429, 'OpenRouter rate limit reached. Wait and try again.'],
    [500, 'OpenRouter is temporarily unavailable. Try again later.'],
    [503, 'OpenRouter is temporarily unavailable. Try again later.'],
    [400, 'OpenRouter could not process this model or context. Check the model ID and image support.'],
  ];
  for (const [status, text] of rows) {
    gateway.setStatus('completions', status);
    const err = await rejection(G.send(question(), { key: VALID_KEY }));
    assert.equal(err.message, text, String(status));
    assert.equal(err.code, null, 'an own-key failure never reuses the request id');
    assert.equal(G.completionStatusText(status), text);
  }
  gateway.setStatus('completions', null);
  gateway.setMode('completions', 'html');
  assert.equal((await rejection(G.send(question(), { key: VALID_KEY }))).message,
    'OpenRouter could not process this model or context. Check the model ID and image support.');
});

test('send: service and settings failures stop before the gateway; a failed save keeps the answer', async () => {
  const { G } = page();
  const completionsBefore = () => gateway.requestsOf('completions').length;

  let count = completionsBefore();
  assistant.setMode('prepare', { error: 'too-many-requests', once: true });
  const prepareErr = await rejection(G.send(question(), { key: VALID_KEY }));
  assert.equal(prepareErr.message, 'Too many requests. Wait a minute and try again.');
  assert.equal(prepareErr.code, 'too-many-requests');

  const badModel = await rejection(G.send(question(), { key: VALID_KEY, model: 'openai/gpt-4o:free' }));
  assert.equal(badModel.message, 'Enter a valid OpenRouter model ID in provider settings.');
  assistant.setMode('prepare', { once: true, reply: { status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ instructions: 'x', messages: [{ role: 'assistant', content: 'no question last' }] }) } });
  const noTarget = await rejection(G.send(question({
    mode: 'chart', image: pngDataUrl(), context: { symbol: 'BTCUSDT', timeframe: '4h', candles: candles(40) },
  }), { key: VALID_KEY }));
  assert.equal(noTarget.message, 'Chart capture could not be attached to this request.');
  assert.equal(completionsBefore(), count, 'no completion was requested');

  const rows = [
    ['full', null, { saved: false, error: 'journal-storage-full' }],
    [null, { html: true, status: 502 }, { saved: false, error: 'journal-unavailable' }],
    [null, { error: 'session-invalid' }, { saved: false, error: 'session-invalid' }],
    [null, { reply: { status: 500, headers: { 'Content-Type': 'application/json' }, body: '{}' } }, { saved: false, error: 'journal-unavailable' }],
  ];
  for (const [write, mode, journal] of rows) {
    assistant.setJournalWrite(write);
    assistant.setMode('save', mode);
    const result = plain(await G.send(question(), { key: VALID_KEY }));
    assert.ok(result.text.length > 0, 'the answer survives');
    assert.deepEqual(result.journal, journal, JSON.stringify([write, mode]));
    assistant.setJournalWrite(null);
    assistant.setMode('save', null);
  }
  count = completionsBefore();
  assert.equal((await rejection(G.send(question(), { key: 'has space' }))).message, 'Enter a valid API key and model ID.');
  assert.equal(completionsBefore(), count);
});

test('send: a stop while the gateway works rejects as an abort', async () => {
  const { G } = page();
  gateway.setMode('completions', 'stall');
  try {
    const seen = gateway.requestsOf('completions').length;
    const controller = new AbortController();
    const pending = rejection(G.send(question(), { key: VALID_KEY, signal: controller.signal }));
    while (gateway.requestsOf('completions').length === seen) await new Promise((r) => setTimeout(r, 5));
    controller.abort();
    assert.equal((await pending).kind, 'abort');
  } finally {
    gateway.release();
    gateway.setMode('completions', null);
  }
});

test('the key is never logged, whatever fails', async () => {
  const logged = [];
  const spy = Object.fromEntries(['log', 'info', 'warn', 'error', 'debug', 'trace'].map((k) => [k, (...a) => logged.push(a)]));
  const { G } = page({ globals: { console: spy } });
  gateway.setStatus('completions', 500);
  await rejection(G.send(question(), { key: VALID_KEY }));
  gateway.setStatus('completions', null);
  await rejection(G.checkKey('sk-or-v1-wrong'));
  assistant.setMode('prepare', { error: 'session-invalid', once: true });
  await rejection(G.send(question(), { key: VALID_KEY }));
  assert.ok(await G.checkKey(VALID_KEY));
  assert.deepEqual(logged, []);
});
