// A page that starts while the market service and the exchange are down: the failure shows, and
// once both are back the chart draws again without any user action, one retry at a time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openTerminalSite } from './helpers/terminal-site.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1280, height: 800 } });
});
after(async () => {
  await fixtures?.close();
});

test('a load that failed while the services were down is retried and draws once they are back', async () => {
  const { site, browser } = fixtures;
  const page = await browser.context.newPage();
  for (const rel of ['js/ui/profile-modal.js', 'js/ui/market-sessions-ui.js']) {
    if (!fs.existsSync(path.join(WEB, rel))) {
      await page.route(`${site.url}/${rel}`, (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
    }
  }
  // Candle requests as they start, grouped into attempts: each attempt asks the market service
  // first, and the exchange's klines it falls back on belong to that attempt however late a busy
  // machine starts them (the rule the assertions below count by). The services
  // are down for the first load and the first retry, whatever the machine's speed: each request
  // is refused or passed by the attempt it starts in, the other market requests by the attempts
  // seen when they start.
  const candleRequests = [];
  const opensAttempt = (url) => url.includes('/api/market/graphtide-candles');
  const isCandles = (url) => opensAttempt(url) || url.includes('/fapi/v1/klines');
  const DOWN_ATTEMPTS = 2;
  let attemptsSeen = 0;
  const downAtStart = new WeakMap();
  page.on('request', (r) => {
    if (isCandles(r.url())) {
      if (opensAttempt(r.url()) || attemptsSeen === 0) attemptsSeen += 1;
      candleRequests.push({ url: r.url(), at: Date.now() });
    }
    downAtStart.set(r, attemptsSeen <= DOWN_ATTEMPTS);
  });
  const refuse = (r) => {
    const wasDown = downAtStart.has(r.request()) ? downAtStart.get(r.request()) : attemptsSeen <= DOWN_ATTEMPTS;
    return wasDown ? r.abort('connectionrefused') : r.fallback();
  };
  await page.route('**/api/market/**', refuse);
  await page.route('**/fapi/v1/klines**', refuse);
  try {
    await page.goto(`${site.url}/`);
    await page.waitForFunction(() => {
      const s = window.KSV_actions && window.KSV_actions.getState();
      return s && s.ui.initialLoadComplete && s.market.loadFailed === true && s.market.candles.length === 0;
    }, null, { timeout: 20000 });
    await page.waitForFunction(() => {
      const a = window.KSV_actions;
      return a.getState().market.candles.length > 100 && a.candleSeries.data().length > 100;
    }, null, { timeout: 30000 });
    const s = await page.evaluate(() => ({ failed: window.KSV_actions.getState().market.loadFailed, bars: window.KSV_actions.candleSeries.data().length }));
    assert.equal(s.failed, false);
    assert.ok(s.bars > 100);
    // Retries are spaced by their delays: the candle requests of one attempt start together, the
    // next attempt only after the first delay (2 s) at least.
    const attempts = [];
    for (const r of candleRequests) {
      const last = attempts[attempts.length - 1];
      if (last && !opensAttempt(r.url)) last.count++;
      else attempts.push({ at: r.at, count: 1 });
    }
    assert.ok(attempts.length >= 3, `first load, a retry while down and the one that drew: ${attempts.length}`);
    for (let i = 1; i < attempts.length; i++) assert.ok(attempts[i].at - attempts[i - 1].at >= 1500, 'no two attempts at once');
  } finally {
    await page.close();
  }
});
