// The assistant's transport in Chromium on the terminal page: hosted routes on the page's own origin
// with the account session, the own-key gateway at its fixed address (mapped onto the gateway
// fixture), CORS of both fixtures, and where the key does and does not go.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './helpers/browser.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { gatewayForward, routeHostedAssistant } from './helpers/assistant-routes.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startAccountServer } from '../fixtures/account-server.mjs';
import { startAssistantServer, pngDataUrl, solidPng } from '../fixtures/assistant-server.mjs';
import { startModelGateway, VALID_KEY } from '../fixtures/model-gateway.mjs';

const NOW = Date.now();
let exchange; let site; let account; let assistant; let gateway; let browser; let page; let session;

before(async () => {
  exchange = await startExchangeFake({ now: () => NOW });
  site = await startPageServer({ marketHandler: marketHandler({ now: NOW }) });
  account = await startAccountServer({ tls: false, origins: [site.origin] });
  assistant = await startAssistantServer({ account, origins: [site.origin] });
  gateway = await startModelGateway({ origins: [site.origin] });
  browser = await openBrowser({
    forward: { 'https://fapi.binance.com': exchange.restBase, 'wss://fstream.binance.com': exchange.streamBase, ...gatewayForward(gateway) },
  });
  await routeHostedAssistant(browser.context, site.origin, assistant);
  session = account.createSession();
  await browser.context.addCookies([{ ...account.browserCookie(session), domain: '127.0.0.1' }]);
  page = browser.page;
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => window.KSV_assistantService && window.KSV_assistantGateway, null, { timeout: 30000 });
});
after(async () => {
  await browser?.close();
  for (const s of [gateway, assistant, account, site, exchange]) await s?.close();
});

const question = (extra = {}) => ({
  requestId: crypto.randomUUID(), conversationId: crypto.randomUUID(), mode: 'chat', message: 'What moves funding?', history: [], context: null, ...extra,
});

test('hosted routes stay same-origin with the session cookie; a 200 HTML page is unreadable', async () => {
  const first = assistant.requests.length;
  const r = await page.evaluate(async (request) => {
    const S = window.KSV_assistantService;
    const usage = await S.getUsage();
    const reply = await S.ask(request);
    const list = await S.journalList();
    return { url: S.serviceUrl('/api/assistant'), credentials: S.requestCredentials(), usage, reply, first: list.records[0].id };
  }, question());
  assert.equal(r.url, '/api/assistant');
  assert.equal(r.credentials, 'same-origin');
  assert.equal(r.usage.usage.limit, 300);
  assert.match(r.reply.text, /\*\*Question:\*\* What moves funding\?/);
  assert.equal(r.reply.journal.saved, true);
  assert.equal(r.first, r.reply.journal.id);
  const seen = assistant.requests.slice(first);
  assert.ok(seen.length >= 3);
  assert.ok(seen.every((q) => q.headers.cookie?.includes(`ksv_session=${session.sid}`)), 'the account session went along');
  assert.equal(assistant.journalOf(session.user).length, 1, 'the journal is the signed-in user\'s');

  assistant.setMode('usage', { html: true, once: true });
  const err = await page.evaluate(() => window.KSV_assistantService.getUsage().then(() => null, (e) => ({ kind: e.kind, message: e.message })));
  assert.deepEqual(err, { kind: 'unreadable', message: 'The AI service returned an unreadable response. Please retry; if it continues, check the service status.' });
});

test('own key: checked and used at the gateway without cookies or referrer, never sent to the service', async () => {
  const hostedFirst = assistant.requests.length;
  const gatewayFirst = gateway.requests.length;
  // What the page itself sent (the guard's forward adds the test browser's own loopback cookies).
  const sent = [];
  const onRequest = (req) => { if (req.url().startsWith('https://openrouter.ai/')) sent.push(req.allHeaders()); };
  browser.context.on('request', onRequest);
  const image = pngDataUrl(solidPng(8, 6, [240, 185, 11]));
  const candles = Array.from({ length: 40 }, (_, i) => ({ time: 1765000800 + i * 14400, open: 100, high: 101, low: 99, close: 100 + (i % 3) }));
  const r = await page.evaluate(async ({ key, request }) => {
    const G = window.KSV_assistantGateway;
    const checked = await G.checkKey(key);
    const wrong = await G.checkKey('sk-or-v1-not-a-key').then(() => null, (e) => e.message);
    const answer = await G.send(request, { key, model: 'openrouter/auto' });
    return { checked, wrong, answer };
  }, { key: VALID_KEY, request: question({ mode: 'chart', message: 'Read the capture', image, context: { symbol: 'BTCUSDT', timeframe: '4h', candles } }) });
  assert.equal(r.checked, true);
  assert.equal(r.wrong, 'OpenRouter rejected this key.');
  assert.match(r.answer.text, /The attached capture was read/);
  assert.equal(r.answer.journal.saved, true);

  const atGateway = gateway.requests.slice(gatewayFirst).filter((q) => q.method !== 'OPTIONS');
  assert.deepEqual(atGateway.map((q) => `${q.method} ${q.path}`), ['GET /api/v1/key', 'GET /api/v1/key', 'POST /api/v1/chat/completions']);
  browser.context.off('request', onRequest);
  const pageHeaders = (await Promise.all(sent)).filter((h) => h.authorization);
  assert.equal(pageHeaders.length, 3);
  for (const h of pageHeaders) {
    assert.equal(h.cookie, undefined, 'no cookies to the gateway');
    assert.equal(h.referer, undefined, 'no referrer to the gateway');
  }
  for (const q of atGateway) {
    assert.equal(q.headers['http-referer'], site.origin);
    assert.equal(q.headers['x-openrouter-title'], 'Kestrova Graphtide');
  }
  assert.equal(atGateway[0].headers.authorization, `Bearer ${VALID_KEY}`);
  assert.equal(atGateway[2].headers.authorization, `Bearer ${VALID_KEY}`);

  const atService = assistant.requests.slice(hostedFirst);
  assert.deepEqual(atService.filter((q) => q.method === 'POST').map((q) => q.json.action), ['prepare', 'save']);
  for (const q of atService) {
    assert.ok(!JSON.stringify(q.headers).includes(VALID_KEY) && !q.body.includes(VALID_KEY), 'the key never reaches the service');
  }
});
