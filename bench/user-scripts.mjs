// User-script figures: candle enrichment (first call and a repeat over unchanged candles) in Node,
// and a batch of five indicator scripts over 30,000 candles end to end in Chromium.
import { loadScripts } from '../tests/web/helpers/load-scripts.mjs';
import { openBrowser } from '../tests/e2e/helpers/browser.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';

const w = loadScripts(['js/core/order-flow.js', 'js/core/backtest-engine.js']);
const B = w.KSV_backtest;

function candles(n) {
  let p = 30000;
  return Array.from({ length: n }, (_, i) => {
    const o = p;
    p *= 1 + Math.sin(i / 17) * 0.004 + (i % 7 - 3) * 0.0005;
    const v = 1e6 + (i % 13) * 1e4;
    return { time: 1.6e9 + i * 900, open: o, high: Math.max(o, p) * 1.001, low: Math.min(o, p) * 0.999, close: p, volume: v, takerBuyQuote: v * 0.52 };
  });
}
function derivatives(list) {
  return { fundingRateAligned: list.map((c, i) => ({ time: c.time, value: Math.sin(i / 50) * 1e-4 })),
    openInterestAligned: list.map((c, i) => ({ time: c.time, value: 8e4 + i })) };
}
const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (const n of [5000, 30000]) {
  const list = candles(n);
  const d = derivatives(list);
  const first = [];
  const again = [];
  for (let r = 0; r < 5; r++) {
    const changed = list.map((c) => ({ ...c, close: c.close * (1 + r * 1e-9) }));
    let t = performance.now();
    B.injectIndicators(B.buildBacktestCandles({ candles: changed, derivatives: d }));
    first.push(performance.now() - t);
    t = performance.now();
    B.injectIndicators(B.buildBacktestCandles({ candles: changed, derivatives: d }));
    again.push(performance.now() - t);
  }
  console.log(`enrichment ${n} candles: first ${median(first).toFixed(1)} ms, same candles again ${median(again).toFixed(1)} ms (build + copy of the kept columns)`);
}

const site = await startPageServer({});
const browser = await openBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(site.url + '/');
  await page.waitForFunction(() => window.KSV_uiHelpers && window.KSV_uiHelpers.runIndicatorScriptsBatchInWorker && window.KSV_backtest);
  const ms = await page.evaluate(async () => {
    let p = 30000;
    const raw = Array.from({ length: 30000 }, (_, i) => { const o = p; p *= 1 + Math.sin(i / 17) * 0.004; return { time: 1.6e9 + i * 900, open: o, high: Math.max(o, p), low: Math.min(o, p), close: p, volume: 1e6 }; });
    const enriched = window.KSV_backtest.injectIndicators(window.KSV_backtest.buildBacktestCandles({ candles: raw, derivatives: {} }));
    const items = [1, 2, 3, 4, 5].map((k) => ({ id: 's' + k, code: `return [{ name: 'x${k}', data: api.candles.map((c) => c.close * ${k} + c.rsi) }];` }));
    const runs = [];
    for (let r = 0; r < 5; r++) {
      const t = performance.now();
      const res = await window.KSV_uiHelpers.runIndicatorScriptsBatchInWorker(items, { candles: enriched });
      if (!res.ok || res.results.some((x) => !x.ok)) throw new Error(JSON.stringify(res).slice(0, 200));
      runs.push(performance.now() - t);
    }
    return runs.sort((a, b) => a - b)[2];
  });
  console.log(`batch of five indicator scripts over 30,000 candles (clone, run, return): median ${ms.toFixed(1)} ms`);
} finally {
  await browser.close();
  await site.close();
}
