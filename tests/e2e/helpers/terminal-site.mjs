// The terminal's loopback world for a browser test: the exchange fake, the page server over the
// fixture market service, and one guarded browser whose exchange hosts are answered by the fake.
//
//   const t = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 900 } });
//   openTerminalSite({ overrides: { 'dca-calculator': (record) => ({ status: 503, body: '' }) } })  // per-endpoint replies
//   const page = await t.browser.context.newPage();
//   await page.goto(t.site.url + '/');
//   await stubMissingOptionalScripts(t.browser.context); await quietLiveBook(t.browser.context);
//   await t.close();
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser, OFFLINE_SERVICE_NOISE } from './browser.mjs';
import { recordCharts } from './charts.mjs';
import { startPageServer } from './page-server.mjs';
import { startExchangeFake } from '../../fixtures/exchange-fake.mjs';
import { marketHandler } from '../../fixtures/market-data.mjs';

export async function openTerminalSite({ now, viewport, overrides } = {}) {
  let exchange;
  let site;
  let browser;
  const close = async () => {
    await browser?.close();
    await site?.close();
    await exchange?.close();
  };
  try {
    exchange = await startExchangeFake({ now });
    site = await startPageServer({ marketHandler: marketHandler({ now, overrides }) });
    browser = await openBrowser({
      ...(viewport ? { viewport } : {}),
      forward: { 'https://fapi.binance.com': exchange.restBase, 'wss://fstream.binance.com': exchange.streamBase },
    });
  } catch (err) {
    await close();
    throw err;
  }
  return { exchange, site, browser, close };
}

const WEB = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..', '..', 'web');
// Loaded after the reveal; while their modules are not written the server answers with the page.
const OPTIONAL = ['js/ui/profile-modal.js', 'js/ui/market-sessions-ui.js'].filter((f) => !fs.existsSync(path.join(WEB, f)));

/** Answers the optional page scripts that are not written yet with an empty script. */
export async function stubMissingOptionalScripts(context) {
  for (const f of OPTIONAL) {
    await context.route(`**/${f}`, (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  }
}

/** The order-book stream a loopback page looks for on a developer machine: quiet and idle here. */
export function quietLiveBook(context) {
  return context.route('http://127.0.0.1:3055/**', (route) => route.fulfill({
    status: 200, contentType: 'text/event-stream', body: 'retry: 600000\n\n',
  }));
}

/**
 * A new page of the site's context (from openTerminalSite) with empty storage, the live order
 * book off and every chart recorded, once the first load has drawn its candles and ended its
 * transition. `scripts`: init scripts of the test's own, each with its argument, run after the
 * storage is emptied.
 */
export async function openQuietTerminal(t, { scripts = [] } = {}) {
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  page.on('console', (m) => { if (m.type() === 'error' && !OFFLINE_SERVICE_NOISE.test(m.text())) errors.push(m.text()); });
  await page.addInitScript(() => {
    window.KSV_ORDERBOOK_LIVE_ENABLED = false;
    try { localStorage.clear(); sessionStorage.clear(); } catch { /* none */ }
  });
  for (const [script, arg] of scripts) await page.addInitScript(script, arg);
  await page.addInitScript(recordCharts);
  await page.goto(`${t.site.url}/`, { timeout: 90000 });
  await page.waitForFunction(() => {
    const a = window.KSV_actions;
    const s = a && a.getState();
    return s && s.ui.initialLoadComplete && !document.querySelector('.initial-loading-overlay.is-visible')
      && a.candleSeries.data().length > 0 && !(s.transition && s.transition.active);
  }, null, { timeout: 60000 });
  return { page, errors };
}
