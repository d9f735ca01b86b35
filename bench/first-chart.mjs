// The first chart in headless Chromium, against the loopback page server, fixture market service
// and exchange fake:
//   1. start-up marks of the probe (perf=1): document-start to first-chart-data, first-chart-paint
//      and workspace-ready, over several cold loads;
//   2. the cost of one live kline update with 300, 5,000 and 30,000 candles shown: the frame through
//      the page's own socket handler and the renderer's update of the forming bar (sync), plus the
//      animation-frame work it causes in the next frame (the charts' paint and the page's redraws).
// Prints figures, asserts nothing.
//
//   node bench/first-chart.mjs [--runs 5] [--ticks 200]
import { launchChromium } from '../tests/e2e/helpers/browser.mjs';
import { installLiveProbes } from './live-probes.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { marketHandler } from '../tests/fixtures/market-data.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, Number(v)];
}));
const RUNS = args.runs || 5;
const TICKS = args.ticks || 200;
const SIZES = [300, 5000, 30000];

const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};
const pct = (xs, p) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};
const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');
const f3 = (v) => (Number.isFinite(v) ? v.toFixed(3) : '-');

const ex = await startExchangeFake();
const site = await startPageServer({ marketHandler: marketHandler() });
const browser = await launchChromium();

async function openPage() {
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  await page.addInitScript(installLiveProbes, { rest: ex.restBase, stream: ex.streamBase });
  await page.goto(`${site.url}/?perf=1`);
  await page.waitForFunction(() => {
    const r = window.KSV_startupPerf && window.KSV_startupPerf.report();
    return r && r.marks['workspace-ready'] !== undefined && r.marks['first-chart-paint'] !== undefined;
  }, null, { timeout: 30000 });
  return { context, page };
}

// 1. start-up marks
const startup = { data: [], paint: [], ready: [], cache: [] };
for (let i = 0; i < RUNS; i++) {
  const { context, page } = await openPage();
  const marks = await page.evaluate(() => window.KSV_startupPerf.report().marks);
  const base = marks['document-start'] || 0;
  startup.data.push(marks['first-chart-data'] - base);
  startup.paint.push(marks['first-chart-paint'] - base);
  startup.ready.push(marks['workspace-ready'] - base);
  startup.cache.push(marks['bootstrap-candles-fetch-complete'] - marks['bootstrap-candles-fetch-start']);
  await context.close();
}
console.log(`start-up, Chromium, ${RUNS} cold loads (median / max ms from document-start):`);
console.log(`  first-chart-data   ${f1(median(startup.data))} / ${f1(Math.max(...startup.data))}`);
console.log(`  first-chart-paint  ${f1(median(startup.paint))} / ${f1(Math.max(...startup.paint))}`);
console.log(`  workspace-ready    ${f1(median(startup.ready))} / ${f1(Math.max(...startup.ready))}  (includes the overlay's 700 ms minimum and reveal sequence)`);
console.log(`  candle page fetch  ${f1(median(startup.cache))}`);

// 2. live update cost
const { context, page } = await openPage();
await page.waitForFunction(() => window.__sockets.some((s) => s.readyState === 1));
console.log(`\nlive update (one non-final kline frame for the forming bar), ${TICKS} ticks per size:`);
console.log('  candles   sync median/p95 ms   sync+next frame median/p95 ms   setData calls');
for (const n of SIZES) {
  const result = await page.evaluate(async ({ n, ticks }) => {
    const state = window.KSV_state.state;
    const step = 14400;
    const last = Math.floor(Date.now() / 1000 / step) * step;
    const list = [];
    let price = 40000;
    for (let i = n - 1; i >= 0; i--) {
      const open = price;
      price = Math.max(1000, price * (1 + Math.sin(i * 0.37) * 0.01));
      list.push({ time: last - i * step, open, high: Math.max(open, price) * 1.002, low: Math.min(open, price) * 0.998, close: price, volume: 1e8, baseVolume: 2500 });
    }
    const forming = list.pop();
    state.market.liveCandles = list;
    state.market.candles = list;
    state.live.currentCandle = forming;
    window.KSV_actions.rebuildDerivedSeries({ preserveViewport: false });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

    // Count whole-list resets during the ticks: there must be none.
    const series = window.KSV_actions.candleSeries;
    const realSetData = series.setData;
    let setDataCalls = 0;
    series.setData = function (d) { setDataCalls += 1; return realSetData.call(this, d); };

    const ws = window.__sockets.filter((s) => s.readyState === 1).at(-1);
    const sync = [];
    const total = [];
    for (let i = 0; i < ticks; i++) {
      const close = forming.open * (1 + 0.001 * Math.sin(i));
      const frame = JSON.stringify({
        e: 'kline', k: { t: forming.time * 1000, o: String(forming.open), h: String(Math.max(forming.high, close)), l: String(Math.min(forming.low, close)), c: String(close), v: '10', q: String(4e5 + i), Q: '2e5', x: false },
      });
      await new Promise((resolve) => requestAnimationFrame(resolve));
      window.__frameWorkMs = 0;
      const t0 = performance.now();
      ws.onmessage({ data: frame });
      const t1 = performance.now();
      // Everything the tick scheduled runs in the next frame's callbacks, ours last.
      await new Promise((resolve) => requestAnimationFrame(resolve));
      sync.push(t1 - t0);
      total.push(t1 - t0 + window.__frameWorkMs);
    }
    series.setData = realSetData;
    return { sync, total, setDataCalls, shown: series.data().length };
  }, { n, ticks: TICKS });
  console.log(`  ${String(result.shown).padStart(7)}   ${f3(median(result.sync))} / ${f3(pct(result.sync, 0.95))}`
    + `            ${f3(median(result.total))} / ${f3(pct(result.total, 0.95))}             ${result.setDataCalls}`);
}
await context.close();
await browser.close();
await site.close();
await ex.close();
