// Saved work at start-up:
//   1. headless Chromium: document-start to first-chart-paint and workspace-ready with no stored
//      workspace and with a full one (indicators, heights, a moved panel, theme, log scale);
//   2. the real shell under Xvfb (when the test build exists): one chart against the four-cell
//      grid, time until every cell has drawn and the memory of the whole process tree then.
// Prints figures, asserts nothing.
//
//   node bench/saved-work.mjs [--runs 5] [--shell-runs 2]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium } from '../tests/e2e/helpers/browser.mjs';
import { installLiveProbes } from './live-probes.mjs';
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
function processTable() {
  const rows = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${name}/status`, 'utf8'));
      rows.push({ pid: Number(name), ppid, comm, rss: m ? Number(m[1]) : 0 });
    } catch {}
  }
  return rows;
}
// RSS of the harness and everything under it (WebKit's web and network processes).
function harnessTreeKiB(rootPid) {
  const rows = processTable();
  const kids = new Map();
  rows.forEach((r) => { if (!kids.has(r.ppid)) kids.set(r.ppid, []); kids.get(r.ppid).push(r); });
  const find = (pid) => {
    for (const r of kids.get(pid) || []) {
      if (r.comm.startsWith('ksv_shell_harn')) return r;
      const deeper = find(r.pid);
      if (deeper) return deeper;
    }
    return null;
  };
  const top = find(rootPid);
  if (!top) return 0;
  let total = 0;
  const stack = [top];
  while (stack.length) {
    const r = stack.pop();
    total += r.rss;
    stack.push(...(kids.get(r.pid) || []));
  }
  return total;
}

const CELLS_SCRIPT = (n) => `
  const t0 = performance.now();
  const deadline = Date.now() + 60000;
  const ready = (w) => w && w.KSV_state && w.KSV_state.state.ui.initialLoadComplete && w.KSV_state.state.market.candles.length > 0;
  while (!ready(window) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const single = performance.now();
  if (${n} > 1) window.KSV_multiscreen.applyLayout(${n});
  const frames = () => Array.from(document.querySelectorAll('#multiGrid iframe')).map((f) => f.contentWindow);
  while (${n} > 1 && !(frames().length === ${n} && frames().every(ready)) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const all = performance.now();
  console.log('KSV_BENCH_READY');
  await new Promise((r) => setTimeout(r, 1500));
  return { pageReadyMs: single, allCellsMs: all, cells: ${n} > 1 ? frames().length : 1 };
`;

async function shellOnce(n, marketBase) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-cells-'));
  const script = path.join(dir, 'cells.js');
  fs.writeFileSync(script, CELLS_SCRIPT(n));
  const env = { ...process.env, XDG_DATA_HOME: dir, WEBKIT_DISABLE_COMPOSITING_MODE: '1', KSV_TEST_MARKET_BASE: marketBase };
  const started = process.hrtime.bigint();
  const child = spawn('xvfb-run', ['-a', '-n', String(100 + Math.floor(Math.random() * 800)), '-s', '-screen 0 1920x1200x24', HARNESS, script], { env });
  let peak = 0;
  const timer = setInterval(() => { peak = Math.max(peak, harnessTreeKiB(child.pid)); }, 50);
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  await new Promise((resolve) => child.on('exit', resolve));
  clearInterval(timer);
  const wallMs = Number(process.hrtime.bigint() - started) / 1e6;
  fs.rmSync(dir, { recursive: true, force: true });
  const line = out.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l))[0];
  return { ...(line && line.value ? line.value : {}), peakKiB: peak, wallMs };
}

if (!HAVE_HARNESS) {
  console.log('\nreal shell: skipped (no test build; run make test or build build-test first)');
} else {
  const market = await startMarketServer({ handler: marketHandler({ now: Date.now() }) });
  console.log(`\nReal shell under Xvfb, median of ${SHELL_RUNS} runs`);
  console.log('layout'.padEnd(12), 'page ready ms', 'all cells ms', 'peak tree RSS MiB');
  const results = {};
  for (const n of [1, 4]) {
    const runs = [];
    for (let i = 0; i < SHELL_RUNS; i++) runs.push(await shellOnce(n, market.base));
    results[n] = { ready: median(runs.map((r) => r.pageReadyMs)), all: median(runs.map((r) => r.allCellsMs)), mem: median(runs.map((r) => r.peakKiB)) / 1024 };
    console.log(`${n} cell${n > 1 ? 's' : ''}`.padEnd(12), f0(results[n].ready).padStart(13), f0(results[n].all).padStart(12), results[n].mem.toFixed(0).padStart(17));
  }
  const grid = results[4].all - results[4].ready;
  console.log(`four cells: memory x${(results[4].mem / results[1].mem).toFixed(2)} of one chart; the grid drew its four cells ${f0(grid)} ms after the parent page was ready (one chart: ${f0(results[1].ready)} ms)`);
  await market.close();
}
