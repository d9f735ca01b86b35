// Custom indicators and signal markers in Chromium against the loopback account service: a saved
// indicator shows in the first extra slot with the values its script returns, a signal script puts
// arrows on the right candles, and switching the indicator off gives the slot back.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { startAccountServer } from '../fixtures/account-server.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';
const ROUTE = '/wp-json/kestrova/v1/templates';

const RECORDS = [
  { id: 41, name: 'RSI copy', data: { indicator: { code: "return [{ name: 'RSI copy', type: 'line', data: api.candles.map((c) => c.rsi || null) }];" } } },
  { id: 42, name: 'Every tenth', data: { code: "return api.candles.map((c, i) => (i % 10 === 0 ? 'buy' : i % 10 === 5 ? 'sell' : null));" } },
];
const PUBLIC = [{ id: 90, name: '<img src=x onerror="window.__pwned=1">', code: 'return [{ data: api.candles.map(() => 1) }];', author_name: 'eve', favorites: 3 }];

let t;
let account;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1400, height: 1000 } });
  account = await startAccountServer({
    tls: false,
    origins: [new URL(t.site.url).origin],
    routes: {
      [`GET ${ROUTE}`]: (req, { user }) => (user ? { status: 200, body: RECORDS } : { status: 401, body: { code: 'rest_forbidden' } }),
      [`GET ${ROUTE}/shared`]: () => ({ status: 200, body: [] }),
      'GET /wp-json/kestrova/v1/indicators/public': () => ({ status: 200, body: PUBLIC }),
    },
  });
});
test.after(async () => {
  await account?.close?.();
  if (t) await t.close();
});

test('a saved indicator fills slot 1, a signal script marks candles, off releases the slot', { timeout: 90000 }, async () => {
  const session = account.createSession();
  await t.browser.context.addCookies([account.browserCookie(session)]);
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript((base) => {
    window.WP_BASE = base;
    localStorage.setItem('ksv_community_scripts_active_v1', JSON.stringify(['own:42']));
  }, account.base);
  await page.goto(`${t.site.url}/`);
  await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.ui.initialLoadComplete, null, { timeout: 30000 });

  // Markers of the active signal source, on every tenth candle (buy) and the fifth after it (sell).
  await page.waitForFunction(() => (window.KSV_actions.candleSeries.markers() || []).length > 0, null, { timeout: 20000 });
  const marks = await page.evaluate(() => {
    const candles = window.KSV_state.state.market.candles;
    return window.KSV_actions.candleSeries.markers().map((m) => [candles.findIndex((c) => c.time === m.time) % 10, m.shape, m.color, m.text]);
  });
  assert.ok(marks.length >= 10);
  for (const m of marks) {
    assert.ok((m[0] === 0 && m[1] === 'arrowUp') || (m[0] === 5 && m[1] === 'arrowDown'), JSON.stringify(m));
    assert.equal(m[2], '#2b7fff');
    assert.equal(m[3], 'Every tenth');
  }

  await page.evaluate(() => {
    const panels = window.KSV_communityPanels;
    const render = panels.renderSeries;
    window.__rendered = [];
    panels.renderSeries = function (id, series, candles) {
      window.__rendered.push({ id, data: series[0].data, rsi: candles.map((c) => c.rsi || null) });
      return render.apply(this, arguments);
    };
  });
  await page.click('#btnIndicators');
  await page.waitForSelector('#communityIndicatorsList [data-community-indicator-toggle-id="41"]', { state: 'attached', timeout: 20000 });
  assert.equal(await page.evaluate(() => document.querySelector('#communityDiscoverList img')), null);
  assert.equal(await page.evaluate(() => document.querySelector('#communityDiscoverList .community-row-name').textContent),
    '<img src=x onerror="window.__pwned=1"> by eve');
  await page.evaluate(() => document.querySelector('[data-community-indicator-toggle-id="41"]').click());
  await page.waitForFunction(() => window.__rendered.length > 0, null, { timeout: 20000 });
  const r = await page.evaluate(() => window.__rendered[0]);
  assert.equal(r.id, '41');
  assert.deepEqual(r.data, r.rsi);
  assert.ok(r.data.filter((v) => v !== null).length > 100);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('communityPanel1')).display !== 'none'), true);
  assert.equal(await page.evaluate(() => window.KSV_communityPanels.getSlotIdByIndex(0)), '41');
  await page.screenshot({ path: `${SHOTS}/custom-indicator-slot.png` });

  await page.evaluate(() => document.querySelector('[data-community-indicator-toggle-id="41"]').click());
  assert.equal(await page.evaluate(() => window.KSV_communityPanels.getSlotIdByIndex(0)), null);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('ksv_community_indicators_active_v1'))), []);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await page.close();
});
