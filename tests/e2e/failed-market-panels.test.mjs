// A market whose candles fail to load, or come back empty, in Chromium: no panel keeps the last
// market's series under the new header, and none keeps saying it is loading.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';

let t;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1600, height: 1000 } });
  await stubMissingOptionalScripts(t.browser.context);
  await quietLiveBook(t.browser.context);
});
test.after(async () => { await t?.close(); });

const frames = (page, n = 3) => page.evaluate((k) => new Promise((r) => {
  const step = (i) => (i ? requestAnimationFrame(() => step(i - 1)) : r());
  step(k);
}), n);

// Finite points of the visible series of each shown chart other than the price and volume charts, and the panels
// whose loading dots are on.
const REPORT = () => {
  const s = window.KSV_state.state;
  const points = {};
  for (const r of window.__charts) {
    const el = r.id && document.getElementById(r.id);
    if (!el || r.id === 'chartMain' || r.id === 'chartVolume') continue;
    const box = el.getBoundingClientRect();
    if (!(box.width > 0 && box.height > 0)) continue;
    points[r.id] = r.series.reduce((n, sr) => {
      if (!sr.options().visible) return n;
      try { return n + sr.data().filter((p) => Number.isFinite(p.value) || Number.isFinite(p.close)).length; } catch { return n; }
    }, 0);
  }
  const flags = Object.entries(s.loadingIndicators || {}).filter(([, v]) => v).map(([k]) => k);
  const dots = [...document.querySelectorAll('.loading')].filter((el) => el.getBoundingClientRect().width > 0).map((el) => el.id || el.className);
  return { points, flags, dots };
};

const FAILURES = [
  { name: 'candles refused', row: 'dxy', contract: 'DXYUSDT', symbol: /symbol=DXYUSDT/i, reply: (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"unknown symbol"}' }) },
  { name: 'no candles', row: 'gold', contract: 'XAUUSDT', symbol: /symbol=XAUUSDT/i, reply: (route) => route.fulfill({ status: 200, contentType: 'application/json',
    body: route.request().url().includes('graphtide') ? JSON.stringify({ candles: [], indicators: {}, indicatorErrors: {} }) : '[]' }) },
];

for (const f of FAILURES) {
  test(`a switch to a market whose ${f.name} leaves no panel with the last market's data or loading`, { timeout: 120000 }, async () => {
    const { page, errors } = await openQuietTerminal(t);
    try {
      await page.evaluate(() => {
        const s = window.KSV_state.state;
        for (const key of ['cvd', 'takerDelta', 'oiAggregated', 'optionsOpenInterest', 'openInterest', 'volatility', 'rsi', 'macd', 'mayerMultiple']) s.indicators[key] = true;
        window.KSV_actions.applyIndicatorsUi();
        window.KSV_actions.applyDerivativePanelsVisibility();
        window.KSV_orderFlow.setActive('cvd', true);
        window.KSV_orderFlow.setActive('takerDelta', true);
        return window.KSV_actions.refreshDerivativesData({ force: true });
      });
      await page.waitForFunction(() => !Object.values(window.KSV_state.state.loadingIndicators || {}).some(Boolean), null, { timeout: 30000 });
      await frames(page);
      const before = await page.evaluate(REPORT);
      assert.ok(Object.values(before.points).every((n) => n > 0), JSON.stringify(before));
      const answer = (route) => (f.symbol.test(route.request().url()) ? f.reply(route) : route.fallback());
      await page.route('**/api/market/graphtide-candles**', answer);
      await page.route('**/fapi/v1/klines**', answer);
      // The watchlist's macro row opens its contract, which the exchange does not list.
      await page.click(`#marketContextBody tr.market-context__row[data-row-key="${f.row}"] td:first-child`);
      const ended = () => page.waitForFunction((sym) => {
        const s = window.KSV_state.state;
        return s.market.symbol === sym && s.ui.initialLoadComplete && !(s.transition && s.transition.active)
          && s.market.candles.length === 0 && !s.derivatives.loading && !s.derivatives.pendingRefresh
          && !Object.entries(s.raf || {}).some(([k, v]) => k.endsWith('Scheduled') && v);
      }, f.contract, { timeout: 30000 });
      const empty = (report) => ({ points: Object.fromEntries(Object.keys(report.points).map((k) => [k, 0])), flags: [], dots: [] });
      await ended();
      await frames(page);
      await page.screenshot({ path: `/tmp/fx3a/${f.name.replace(/ /g, '-')}.png` });
      const after = await page.evaluate(REPORT);
      assert.ok(Object.keys(after.points).length >= 6, JSON.stringify(after));
      assert.deepEqual(after, empty(after));
      // The failed load is retried on its own; the retry's transition must not leave its dots on.
      await page.waitForRequest((r) => f.symbol.test(r.url()), { timeout: 30000 });
      await ended();
      await frames(page);
      const retried = await page.evaluate(REPORT);
      assert.deepEqual(retried, empty(retried));
    } finally {
      await page.close();
    }
  });
}
