// The hosted assistant routes from the real program: the app's own origin has no such routes, so
// they go to the public site (FRONTEND_BASE) as cross-site requests with credentials, past the
// fetch bridge, and the journal image loads from there too.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { startAssistantServer, pngDataUrl, solidPng } from '../fixtures/assistant-server.mjs';
import { HAVE_HARNESS, exchangeInitScript, runShell } from './helpers/shell-harness.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';
const USER = { id: 42, name: 'Ada Trader', email: 'trader@example.com' };

test('inside the app the hosted routes reach FRONTEND_BASE with the app origin and answer as on the web',
  { skip, timeout: 120000 }, async () => {
    const market = await startMarketServer({});
    const exchange = await startExchangeFake({ now: () => Date.now() });
    const assistant = await startAssistantServer({ user: USER });
    const image = pngDataUrl(solidPng(12, 8, [20, 160, 220]));
    const candles = Array.from({ length: 40 }, (_, i) => ({ time: 1765000800 + i * 14400, open: 100, high: 101, low: 99, close: 100 }));
    try {
      const [line] = await runShell([`
        const S = window.KSV_assistantService;
        const request = {
          requestId: crypto.randomUUID(), conversationId: crypto.randomUUID(), mode: 'chart',
          message: 'What does the capture show?', history: [], image: ${JSON.stringify(image)},
          context: { symbol: 'BTCUSDT', timeframe: '4h', candles: ${JSON.stringify(candles)} },
        };
        const usage = await S.getUsage();
        const reply = await S.ask(request);
        const list = await S.journalList();
        const dataUrl = await S.journalImageDataUrl(reply.journal.id);
        const img = new Image();
        img.src = S.journalImageUrl(reply.journal.id);
        await img.decode();
        return {
          origin: location.origin, url: S.serviceUrl('/api/assistant'), credentials: S.requestCredentials(),
          usage: usage.usage, saved: reply.journal.saved, records: list.records.length,
          sameImage: dataUrl === request.image, imageSize: [img.naturalWidth, img.naturalHeight],
        };
      `], { marketBase: market.base, env: { KSV_TEST_FRONTEND_BASE: assistant.url, KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange) } });
      assert.equal(line.ok, true, JSON.stringify(line));
      const v = line.value;
      assert.equal(v.origin, 'ksv://app.localhost');
      assert.equal(v.url, `${assistant.url}/api/assistant`);
      assert.equal(v.credentials, 'include');
      assert.equal(v.usage.used, 0);
      assert.equal(v.saved, true);
      assert.equal(v.records, 1);
      assert.equal(v.sameImage, true);
      assert.deepEqual(v.imageSize, [12, 8]);
      const seen = assistant.requests.filter((r) => r.method !== 'OPTIONS');
      assert.deepEqual(seen.map((r) => r.route), ['usage', 'ask', 'journal-list', 'journal-image', 'journal-image']);
      assert.ok(seen.slice(0, 4).every((r) => r.headers.origin === 'ksv://app.localhost'), JSON.stringify(seen.map((r) => r.headers.origin)));
    } finally {
      await assistant.close();
      await market.close();
      await exchange.close();
    }
  });
