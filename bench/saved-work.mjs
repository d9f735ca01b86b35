// Saved work at start-up:
//   1. headless Chromium: document-start to first-chart-paint and workspace-ready with no stored
//      workspace and with a full one (indicators, heights, a moved panel, theme, log scale);
//   2. the real shell under Xvfb (when the test build exists): one chart against the four-cell
//      grid it opens with, time from the process start until every chart has its candles and the
//      PSS of the whole process tree.
// Prints figures, asserts nothing.
//
//   node bench/saved-work.mjs [--runs 5] [--shell-runs 2]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium } from '../tests/e2e/helpers/browser.mjs';
import { installLiveProbes } from './live-probes.mjs';
import { processTable, treePids } from './process-tree.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { marketHandler } from '../tests/fixtures/market-data.mjs';
import { HARNESS, HAVE_HARNESS } from '../tests/e2e/helpers/shell-harness.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, Number(v)];
}));
const RUNS = args.runs || 5;
const SHELL_RUNS = args['shell-runs'] || 2;
const median = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN;
};
const f0 = (v) => (Number.isFinite(v) ? v.toFixed(0) : '-');

const HEIGHTS = { volume: 180, oi: 120, netLongs: 80, netShorts: 80, funding: 100, fundingExchange: 80, optionsOpenInterest: 90,
  longShort: 80, volatility: 110, liquidations: 90, etf: 80, fearGreed: 80, trends: 80, mvrv: 80, nupl: 80, dominance: 80,
  sopr: 80, puell: 80, hashRate: 80, realizedPl: 80, vdd: 80, m2: 80, dxy: 80 };
const WORKSPACE = {
  v: 1, volumeEnabled: true, gridVisible: false, candleCountdownVisible: true, priceLineVisible: true,
  indicators: { rsi: true, macd: true, sma: true, ema: true, bollinger: true, volatility: true, mayerMultiple: true },
  indicatorParams: { rsi: { period: 21 }, sma: { period: 50 }, ema: { period: 100 } },
  heights: HEIGHTS,
  panelOrder: ['mainPanel', 'macdPanel', 'rsiPanel', 'volumePanel'],
  symbol: 'BTCUSDT', timeframe: '4h',
};

// ---- 1. Chromium start-up with and without a stored workspace ------------------------------
const ex = await startExchangeFake();
const site = await startPageServer({ marketHandler: marketHandler() });
const browser = await launchChromium();

async function startup(seed) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  if (seed) {
    await context.addInitScript((s) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      Object.entries(s).forEach(([k, v]) => localStorage.setItem(k, v));
    }, seed);
  }
  const page = await context.newPage();
  await page.addInitScript(installLiveProbes, { rest: ex.restBase, stream: ex.streamBase });
  await page.goto(`${site.url}/?perf=1`);
  await page.waitForFunction(() => {
    const r = window.KSV_startupPerf && window.KSV_startupPerf.report();
    return r && r.marks['workspace-ready'] !== undefined && r.marks['first-chart-paint'] !== undefined;
  }, null, { timeout: 30000 });
  const marks = await page.evaluate(() => window.KSV_startupPerf.report().marks);
  const panels = await page.evaluate(() => Array.from(document.querySelectorAll('.panels > .panel')).filter((p) => p.style.display !== 'none').length);
  await context.close();
  const base = marks['document-start'] || 0;
  return {
    paint: marks['first-chart-paint'] - base,
    ready: marks['workspace-ready'] - base,
    build: marks['initial-load-requested'] - marks['volume-chart-created'],
    panels,
  };
}

const seeds = {
  'no stored workspace': null,
  'stored arrangement (heights, order, switches, theme, log)': {
    ksv_terminal_layout_v1: JSON.stringify({ ...WORKSPACE, indicators: {}, panelOrder: ['mainPanel', 'rsiPanel', 'volumePanel'] }),
    ksv_terminal_theme: 'paper',
    ksv_terminal_price_scale_mode: 'log',
  },
  'the same plus 7 indicators on (their data and series)': {
    ksv_terminal_layout_v1: JSON.stringify(WORKSPACE),
    ksv_terminal_theme: 'paper',
    ksv_terminal_price_scale_mode: 'log',
  },
};
console.log(`Chromium start-up, median of ${RUNS} cold loads (ms from document-start)`);
console.log('case'.padEnd(62), 'first paint', 'ws-ready', 'engines+restore', 'panels');
for (const [label, seed] of Object.entries(seeds)) {
  const runs = [];
  await startup(seed); // warm the server and the browser caches once
  for (let i = 0; i < RUNS; i++) runs.push(await startup(seed));
  console.log(label.padEnd(62), f0(median(runs.map((r) => r.paint))).padStart(11), f0(median(runs.map((r) => r.ready))).padStart(8),
    f0(median(runs.map((r) => r.build))).padStart(15), String(runs[0].panels).padStart(6));
}
await browser.close();
await site.close();
await ex.close();

// ---- 2. the real shell: one chart against four cells -------------------------------------
// Each run starts the real shell on a fresh profile (four cells: the stored grid layout, seeded at
// document start, so the grid is what the program opens with) and times from the process start
// until every chart has its candles; memory is the PSS of the shell and all its processes
// (WebKit's web and network processes), sampled while it runs.
function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
// The harness under xvfb-run and everything under it, as {kiB, processes}.
function harnessTreePss(rootPid) {
  const table = processTable();
  const under = new Set(treePids(rootPid, table));
  const top = table.find((r) => r.comm.startsWith('ksv_shell_harn') && under.has(r.pid));
  if (!top) return { kiB: 0, processes: 0 };
  const pids = treePids(top.pid, table);
  return { kiB: pids.reduce((sum, pid) => sum + pssKiB(pid), 0), processes: pids.length };
}

const CELLS_SCRIPT = (n) => `
  const deadline = Date.now() + 90000;
  const ready = (w) => w && w.KSV_state && w.KSV_state.state.ui.initialLoadComplete && w.KSV_state.state.market.candles.length > 0;
  const frames = () => Array.from(document.querySelectorAll('#multiGrid iframe')).map((f) => f.contentWindow);
  const done = () => (${n} > 1 ? frames().length === ${n} && frames().every(ready) : ready(window));
  while (!done() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 25));
  const readyAt = performance.timeOrigin + performance.now();
  // A settled moment for the memory sample.
  await new Promise((r) => setTimeout(r, 3000));
  return { readyAt, cells: ${n} > 1 ? frames().length : 1, allReady: done() };
`;

// Runs in every top document before the page: the exchange bases on the loopback fake for the
// page and its cells (same-origin frames get them before their terminal starts), and for the grid
// the stored four-cell layout.
const INIT_SCRIPT = (n, rest, stream) => `(function () {
  var bases = { BINANCE_FUTURES_REST_BASE: ${JSON.stringify(rest)}, BINANCE_FUTURES_STREAM_BASE: ${JSON.stringify(stream)} };
  var give = function (w) { try { Object.keys(bases).forEach(function (k) { w[k] = bases[k]; }); } catch (e) {} };
  give(window);
  ${n > 1 ? `if (!localStorage.getItem('ksv_terminal_multiscreen_v1')) localStorage.setItem('ksv_terminal_multiscreen_v1', JSON.stringify({ mode: ${n}, tfs: ['4h', '1h', '1d', '15m'] }));` : ''}
  var seen = new WeakMap();
  var tick = function () {
    Array.prototype.forEach.call(document.querySelectorAll('iframe'), function (f) {
      var w = f.contentWindow;
      if (w && seen.get(f) !== w.document) { seen.set(f, w.document); give(w); }
    });
  };
  setInterval(tick, 10);
})();`;

async function shellOnce(n, marketBase, ex) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-cells-'));
  const script = path.join(dir, 'cells.js');
  const init = path.join(dir, 'init.js');
  fs.writeFileSync(script, CELLS_SCRIPT(n));
  fs.writeFileSync(init, INIT_SCRIPT(n, ex.restBase, ex.streamBase));
  const env = { ...process.env, XDG_DATA_HOME: dir, WEBKIT_DISABLE_COMPOSITING_MODE: '1', KSV_TEST_MARKET_BASE: marketBase, KSV_TEST_INIT_SCRIPT: init };
  const streamsBefore = ex.connections.length;
  const startedAt = Date.now();
  const child = spawn('xvfb-run', ['-a', '-n', String(100 + Math.floor(Math.random() * 800)), '-s', '-screen 0 1920x1200x24', HARNESS, script],
    { env, detached: true });
  let peak = { kiB: 0, processes: 0 };
  let last = peak;
  const timer = setInterval(() => {
    last = harnessTreePss(child.pid);
    if (last.kiB > peak.kiB) peak = last;
  }, 250);
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const deadline = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} }, 150000);
  await new Promise((resolve) => child.on('exit', resolve));
  clearTimeout(deadline);
  clearInterval(timer);
  fs.rmSync(dir, { recursive: true, force: true });
  const line = out.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l))[0];
  const v = line && line.value ? line.value : {};
  return { startMs: v.readyAt ? v.readyAt - startedAt : NaN, streams: ex.connections.length - streamsBefore, cells: v.cells, allReady: v.allReady, peakMiB: peak.kiB / 1024, settledMiB: last.kiB / 1024, processes: peak.processes };
}

if (!HAVE_HARNESS) {
  console.log('\nreal shell: skipped (no test build; run make test or build build-test first)');
} else {
  const market = await startMarketServer({ handler: marketHandler({ now: Date.now() }) });
  const shellEx = await startExchangeFake();
  console.log(`\nReal shell under Xvfb (compositing off), median of ${SHELL_RUNS} runs; load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  console.log('layout'.padEnd(10), 'process start -> every chart drawn ms', 'PSS settled MiB', 'PSS peak MiB', 'processes', 'kline streams (fake)');
  const results = {};
  for (const n of [1, 4]) {
    const runs = [];
    for (let i = 0; i < SHELL_RUNS; i++) runs.push(await shellOnce(n, market.base, shellEx));
    const ok = runs.filter((r) => r.allReady && r.cells === n);
    results[n] = { start: median(ok.map((r) => r.startMs)), settled: median(ok.map((r) => r.settledMiB)), peak: median(ok.map((r) => r.peakMiB)) };
    console.log(`${n} cell${n > 1 ? 's' : ''}`.padEnd(10), f0(results[n].start).padStart(37), results[n].settled.toFixed(0).padStart(15),
      results[n].peak.toFixed(0).padStart(12), String(runs[0].processes).padStart(9), String(runs[0].streams).padStart(21), ok.length < runs.length ? `(${runs.length - ok.length} runs did not finish)` : '');
  }
  console.log(`four cells against one: PSS x${(results[4].settled / results[1].settled).toFixed(2)} settled (x${(results[4].peak / results[1].peak).toFixed(2)} at peak), ` +
    `start-up x${(results[4].start / results[1].start).toFixed(2)}`);
  await shellEx.close();
  await market.close();
}
