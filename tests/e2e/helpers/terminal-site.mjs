// The terminal's loopback world for a browser test: the exchange fake, the page server over the
// fixture market service, and one guarded browser whose exchange hosts are answered by the fake.
//
//   const t = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 900 } });
//   openTerminalSite({ overrides: { 'dca-calculator': (record) => ({ status: 503, body: '' }) } })  // per-endpoint replies
//   const page = await t.browser.context.newPage();
//   await page.goto(t.site.url + '/');
//   await t.close();
import { openBrowser } from './browser.mjs';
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
