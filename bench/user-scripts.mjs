// User-script figures, median of five runs each:
//   1. candle enrichment (buildBacktestCandles + injectIndicators) over 5,000 and 30,000 candles with
//      two aligned lists: a first call (every round changes the closes a little) and a repeat over the
//      same candles, in Chromium (the engine the page runs in) and in plain Node V8;
//   2. a batch of five indicator scripts over 30,000 enriched candles end to end in Chromium (hand-over
//      to the worker, the runs, the answer).
// Prints figures, asserts nothing.
import fs from 'node:fs';
import os from 'node:os';
import vm from 'node:vm';
import { WEB } from '../tests/web/helpers/load-scripts.mjs';
import { openBrowser } from '../tests/e2e/helpers/browser.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';

const SIZES = [5000, 30000];
const ROUNDS = 5;

// Runs in Node and, as text, in the page: the same candles and timing loop in both.
function measureEnrichment(B, sizes, rounds) {
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const make = (n) => {
    let p = 30000;
    return Array.from({ length: n }, (_, i) => {
      const o = p;
      p *= 1 + Math.sin(i / 17) * 0.004 + (i % 7 - 3) * 0.0005;
      const v = 1e6 + (i % 13) * 1e4;
      return { time: 1.6e9 + i * 900, open: o, high: Math.max(o, p) * 1.001, low: Math.min(o, p) * 0.999, close: p, volume: v, takerBuyQuote: v * 0.52 };
    });
  };
  const rows = [];
  for (const n of sizes) {
    const list = make(n);
    const derivatives = {
      fundingRateAligned: list.map((c, i) => ({ time: c.time, value: Math.sin(i / 50) * 1e-4 })),
      openInterestAligned: list.map((c, i) => ({ time: c.time, value: 8e4 + i })),
    };
    const first = [];
    const again = [];
    for (let r = 0; r < rounds; r++) {
      const changed = list.map((c) => ({ ...c, close: c.close * (1 + (r + 1) * 1e-9) }));
      let t = performance.now();
      B.injectIndicators(B.buildBacktestCandles({ candles: changed, derivatives }));
      first.push(performance.now() - t);
      t = performance.now();
      B.injectIndicators(B.buildBacktestCandles({ candles: changed, derivatives }));
      again.push(performance.now() - t);
    }
    rows.push({ n, first: median(first), again: median(again) });
  }
  return rows;
}

function printEnrichment(engine, rows) {
  for (const r of rows) {
    console.log(`enrichment ${r.n} candles (${engine}): first ${r.first.toFixed(1)} ms, same candles again ${r.again.toFixed(1)} ms`);
  }
}

console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')} (${os.cpus().length} CPUs)`);

const site = await startPageServer({});
const browser = await openBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(site.url + '/');
  await page.waitForFunction(() => window.KSV_uiHelpers && window.KSV_uiHelpers.runIndicatorScriptsBatchInWorker && window.KSV_backtest);
  printEnrichment('Chromium', await page.evaluate(
    ([fn, sizes, rounds]) => new Function('return ' + fn)()(window.KSV_backtest, sizes, rounds),
    [measureEnrichment.toString(), SIZES, ROUNDS]));

  const batch = await page.evaluate(async () => {
    let p = 30000;
    const raw = Array.from({ length: 30000 }, (_, i) => {
      const o = p;
      p *= 1 + Math.sin(i / 17) * 0.004;
      return { time: 1.6e9 + i * 900, open: o, high: Math.max(o, p), low: Math.min(o, p), close: p, volume: 1e6, takerBuyQuote: 5e5 };
    });
    const B = window.KSV_backtest;
    const enriched = B.injectIndicators(B.buildBacktestCandles({ candles: raw, derivatives: {} }));
    const items = [1, 2, 3, 4, 5].map((k) => ({ id: 's' + k, code: `return [{ name: 'x${k}', data: api.candles.map((c) => c.close * ${k} + c.rsi) }];` }));
    const runs = [];
    for (let r = 0; r < 5; r++) {
      const t = performance.now();
      const res = await window.KSV_uiHelpers.runIndicatorScriptsBatchInWorker(items, { candles: enriched });
      if (!res.ok || res.results.some((x) => !x.ok)) throw new Error(JSON.stringify(res).slice(0, 200));
      runs.push(performance.now() - t);
    }
    const fields = Object.keys(enriched[0]).length;
    return { median: runs.sort((a, b) => a - b)[2], fields };
  });
  console.log(`batch of five indicator scripts over 30,000 candles of ${batch.fields} fields (hand-over, run, return): median ${batch.median.toFixed(1)} ms`);
} finally {
  await browser.close();
  await site.close();
}

// Plain V8 in this process (a vm context would route every global lookup through its proxy).
const sandbox = globalThis;
sandbox.window = sandbox;
for (const f of ['js/core/order-flow.js', 'js/core/candle-columns.js', 'js/core/backtest-engine.js']) {
  vm.runInThisContext(fs.readFileSync(`${WEB}/${f}`, 'utf8'), { filename: f });
}
printEnrichment('Node', measureEnrichment(sandbox.KSV_backtest, SIZES, ROUNDS));
console.log(`load average at end: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
