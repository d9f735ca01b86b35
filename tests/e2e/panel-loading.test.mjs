// A panel's loading dots in Chromium: a reply that lands after the trader moved to another
// market, where the series is never fetched, must not leave the panel saying it is loading.
import test from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './helpers/browser.mjs';
import { recordCharts } from './helpers/charts.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler, graphtideCandlesReply } from '../fixtures/market-data.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';

let browser;
test.before(async () => { browser = await launchChromium(); });
test.after(async () => { if (browser) await browser.close(); });

const json = (body) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

test('a Bitcoin-only panel whose reply lands after a move to SOLUSDT stops saying it is loading', async () => {
  // Replies that ask for the aggregated open interest wait until the test lets them go.
  let release = () => {};
  const held = new Promise((r) => { release = r; });
  let asked = () => {};
  const askedFor = new Promise((r) => { asked = r; });
  const ex = await startExchangeFake();
  const site = await startPageServer({
    marketHandler: marketHandler({
      overrides: {
        'graphtide-candles': async (r) => {
          const q = new URLSearchParams(r.query);
          if ((q.get('indicators') || '').includes('open_interest_aggregated')) { asked(); await held; }
          return json(graphtideCandlesReply(q));
        },
      },
    }),
  });
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  context.setDefaultTimeout(0);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(recordCharts);
  await page.addInitScript(({ rest, stream }) => {
    window.BINANCE_FUTURES_REST_BASE = rest;
    window.BINANCE_FUTURES_STREAM_BASE = stream;
  }, { rest: ex.restBase, stream: ex.streamBase });
  try {
    await page.goto(`${site.url}/`);
    await page.waitForFunction(() => window.KSV_actions && window.KSV_actions.candleSeries.data().length > 0
      && !window.KSV_state.state.transition?.active);
    await page.evaluate(() => {
      const a = window.KSV_actions;
      window.KSV_state.state.indicators.oiAggregated = true;
      a.applyIndicatorsUi();
      a.applyDerivativePanelsVisibility();
      a.refreshDerivativesData({ force: true });
    });
    await askedFor;
    const label = () => page.evaluate(() => {
      const el = document.getElementById('oiAggregatedPanelLabel');
      const dots = el.querySelector('.loader-dots');
      return { loading: el.classList.contains('loading'), dots: !!dots && getComputedStyle(dots).display !== 'none',
        flag: !!window.KSV_state.state.loadingIndicators.oiAggregated,
        coverage: document.getElementById('oiAggregatedCoverage')?.textContent || '' };
    });
    assert.equal((await label()).loading, true, 'the panel shows its dots while its reply is out');

    await page.evaluate(() => {
      const select = document.getElementById('symbolSelect');
      select.value = 'SOLUSDT';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitForFunction(() => window.KSV_state.state.market.symbol === 'SOLUSDT'
      && window.KSV_actions.candleSeries.data().length > 0 && !window.KSV_state.state.transition?.active);
    release();
    // Every refresh has answered and no other is due.
    await page.waitForFunction(() => {
      const d = window.KSV_state.state.derivatives;
      return !d.loading && !d.pendingRefresh;
    });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: `${SHOTS}/ksv-oi-aggregated-sol.png` });
    assert.deepEqual(await label(), { loading: false, dots: false, flag: false, coverage: 'Available for BTCUSDT' });
    assert.deepEqual(errors, []);
  } finally {
    release();
    await context.close();
    await site.close();
    await ex.close();
  }
});
