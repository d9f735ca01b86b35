// Front-end foundation figures, printed, never asserted:
//   1. colour parsing per call (hex and rgba fast paths, and a named colour through the page's own
//      parser) and buildHeatmapLut per call, in Node (vm) and in headless Chromium;
//   2. start-up of the real page with perf=1 over cold loads: navigation to the probe's start, to the
//      last page script loaded, and the probe's marks up to the workspace and the optional modules.
//
//   node bench/frontend-foundation.mjs [--runs 7]
import { loadScripts } from '../tests/web/helpers/load-scripts.mjs';
import { openBrowser } from '../tests/e2e/helpers/browser.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { marketHandler } from '../tests/fixtures/market-data.mjs';

const runsArg = process.argv.indexOf('--runs');
const RUNS = runsArg > 0 ? Number(process.argv[runsArg + 1]) || 7 : 7;

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};
const fmt = (v, d = 1) => (Number.isFinite(v) ? v.toFixed(d) : '-');

// Runs in Node's vm context and in the page alike: per-call costs in microseconds.
function colourCosts(iterations) {
  const C = globalThis.KSV_colors || window.KSV_colors;
  const time = (fn, n) => {
    for (let i = 0; i < Math.min(n, 1000); i++) fn(i); // warm up
    const t0 = performance.now();
    for (let i = 0; i < n; i++) fn(i);
    return ((performance.now() - t0) * 1000) / n;
  };
  const hexes = ['#0b69ff', '#f5c542', '#abc', '#ff3b63'];
  const rgbas = ['rgba(0,10,255,0.05)', 'rgba(255, 255, 0, 0.75)', 'rgb(12, 34, 56)', 'RGBA(1,2,3,.5)'];
  const named = ['red', 'hsl(120, 100%, 25%)', 'rebeccapurple', 'transparent'];
  let sink = 0;
  const out = {
    hex: time((i) => { sink += C.parseColorToRgba(hexes[i & 3]).r; }, iterations),
    rgba: time((i) => { sink += C.parseColorToRgba(rgbas[i & 3]).a; }, iterations),
    lut: time((i) => { sink += C.buildHeatmapLut(C.HEATMAP_PALETTES[i & 1 ? 'dark' : 'aurora']).length; }, Math.max(200, iterations / 200)),
    mix: time((i) => { sink += C.mixColorsToRgbaString(hexes[i & 3], rgbas[i & 3], 0.3).length; }, iterations),
  };
  if (typeof document !== 'undefined' && document.body) {
    out.named = time((i) => { sink += C.parseColorToRgba(named[i & 3]).g; }, Math.max(500, iterations / 50));
  }
  out.sink = sink;
  return out;
}

const node = loadScripts(['js/utils/colors.js']);
const nodeCosts = node.__run(`(${colourCosts.toString()})(200000)`);

const exchange = await startExchangeFake();
const site = await startPageServer({ marketHandler: marketHandler() });
const browser = await openBrowser({
  forward: { 'https://fapi.binance.com': exchange.restBase, 'wss://fstream.binance.com': exchange.streamBase },
});

let pageCosts = null;
const loads = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const page = await browser.context.newPage();
    await page.addInitScript(() => { try { localStorage.clear(); sessionStorage.clear(); } catch { /* none */ } });
    await page.goto(`${site.url}/?perf=1`, { waitUntil: 'load' });
    await page.waitForFunction(() => {
      const m = window.KSV_startupPerf.report().marks;
      return 'workspace-ready' in m || performance.now() > 20000;
    }, null, { timeout: 30000 }).catch(() => {});
    await page.waitForTimeout(300); // let the optional modules finish if they are there
    loads.push(await page.evaluate(() => {
      const report = window.KSV_startupPerf.report();
      const nav = performance.getEntriesByType('navigation')[0];
      const scripts = performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'script');
      // The probe counts from its own start: a mark taken now tells where that start lies.
      window.KSV_startupPerf.mark('bench-now');
      const probeStart = performance.now() - window.KSV_startupPerf.report().marks['bench-now'];
      delete report.marks['bench-now'];
      return {
        responseEnd: nav.responseEnd,
        domContentLoaded: nav.domContentLoadedEventEnd,
        lastScript: Math.max(...scripts.map((e) => e.responseEnd)),
        scriptCount: scripts.length,
        marks: report.marks,
        longTasks: report.longTasks.length,
        probeStart,
      };
    }));
    if (run === 0) pageCosts = await page.evaluate(`(${colourCosts.toString()})(200000)`);
    await page.close();
  }
} finally {
  await browser.close();
  await site.close();
  await exchange.close();
}

console.log('Colour helpers, microseconds per call (median of one long run each):');
console.log('                     node vm    chromium');
for (const [k, label] of [['hex', 'parse "#rrggbb"'], ['rgba', 'parse "rgba(...)"'], ['named', 'parse named/hsl'], ['mix', 'mixColorsToRgbaString'], ['lut', 'buildHeatmapLut (256)']]) {
  console.log(`  ${label.padEnd(22)} ${fmt(nodeCosts[k], 3).padStart(8)} ${fmt(pageCosts?.[k], 3).padStart(10)}`);
}

console.log(`\nStart-up with perf=1, ${RUNS} cold loads (fresh storage, warm HTTP cache), median ms since navigation;`);
console.log('marks are ms since the probe started (add the probe start for navigation time):');
const rows = [
  ['navigation -> response end', (l) => l.responseEnd],
  ['navigation -> probe start (document-start)', (l) => l.probeStart],
  ['navigation -> last page script loaded', (l) => l.lastScript],
  ['navigation -> DOMContentLoaded', (l) => l.domContentLoaded],
];
for (const [label, get] of rows) console.log(`  ${label.padEnd(44)} ${fmt(median(loads.map(get))).padStart(8)}`);
console.log(`  scripts loaded                               ${String(median(loads.map((l) => l.scriptCount))).padStart(8)}`);
const names = [...new Set(loads.flatMap((l) => Object.keys(l.marks)))];
names.sort((a, b) => median(loads.map((l) => l.marks[a])) - median(loads.map((l) => l.marks[b])));
for (const name of names) {
  const seen = loads.filter((l) => name in l.marks).length;
  console.log(`  mark ${name.padEnd(39)} ${fmt(median(loads.map((l) => l.marks[name]))).padStart(8)}${seen < loads.length ? `  (in ${seen}/${loads.length} loads)` : ''}`);
}
console.log(`  long tasks recorded                          ${String(median(loads.map((l) => l.longTasks))).padStart(8)}`);
