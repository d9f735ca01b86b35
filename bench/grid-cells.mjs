// The multi-chart grid in our window: start-up until every cell's chart has its candles, and the
// process tree's PSS (peak, and settled after a few idle seconds), for four cells against one
// chart, on the same packed page, fixture market service and exchange fake, in one run. Also the
// kline streams open at the end, the page's own apart from the cells'. Asserts nothing.
//
//   xvfb-run -a -s '-screen 0 1920x1200x24' node bench/grid-cells.mjs [--runs 3] [--cells 4] [--window 1600x1000]
//   KSV_BUILD_DIR=build-test (the test build: its harness is the shell with the bench's seams)
//   KSV_BEFORE_BUILD_DIR=<an older test build>: each round runs that build and then this one
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { marketHandler } from '../tests/fixtures/market-data.mjs';
import { exited, firstLine } from './shell-harness.mjs';
import { treePids } from './process-tree.mjs';
import { builds, describeBuilds, tag, loadAverage } from './before-after.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, v];
}));
const RUNS = Number(args.runs) || 3;
const CELLS = Math.min(4, Math.max(2, Number(args.cells) || 4));
const WINDOW = /^\d+x\d+$/.test(args.window || '') ? args.window : '1600x1000';
const IDLE_MS = 5000;
const buildDir = path.resolve(process.env.KSV_BUILD_DIR || 'build-test');
const BUILDS = builds(buildDir);
if (!process.env.DISPLAY) throw new Error('run under xvfb-run');

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');

// PSS of the whole tree in KiB, sampled every 100 ms.
function treePss(root) {
  let sum = 0;
  for (const pid of treePids(root)) {
    try {
      sum += Number((/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')) || [0, 0])[1]);
    } catch {}
  }
  return sum;
}
function sampler(pid) {
  const samples = [];
  const timer = setInterval(() => samples.push([Date.now(), treePss(pid)]), 100);
  return {
    stop: () => clearInterval(timer),
    peakMiB: () => Math.max(...samples.map(([, v]) => v)) / 1024,
    settledMiB: (until) => median(samples.filter(([t]) => t <= until && t >= until - 3000).map(([, v]) => v)) / 1024,
  };
}

// Every frame records its own sockets; the top page starts with the grid of `cells` stored.
const probe = (rest, stream, cells) => `
  window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(rest)};
  window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(stream)};
  (function () {
    var Native = window.WebSocket;
    window.__sockets = [];
    window.WebSocket = class extends Native {
      constructor(url, protocols) { super(url, protocols); window.__sockets.push(this); }
    };
    // Where each chart's start-up goes, in wall-clock ms: the document's start, its scripts run
    // (DOMContentLoaded), its load event, and every fetch with its start and end.
    window.__phases = { origin: performance.timeOrigin, start: Date.now(), gaps: [] };
    // With --phases the page's own thread is watched too: a gap of over 30 ms between two
    // messages posted back to back is the thread busy (scripts, style, layout or paint of any frame).
    if (window.top === window && ${'phases' in args}) {
      var ch = new MessageChannel(), last = Date.now();
      ch.port1.onmessage = function () { var t = Date.now(); if (t - last > 30) window.__phases.gaps.push([last, t - last]); last = t; if (t - window.__phases.start < 4000) ch.port2.postMessage(0); };
      ch.port2.postMessage(0);
    }
    document.addEventListener('DOMContentLoaded', function () { window.__phases.dcl = Date.now(); });
    window.addEventListener('load', function () { window.__phases.load = Date.now(); });
    if (window.top === window) {
      try { localStorage.setItem('ksv_terminal_multiscreen_v1', JSON.stringify({ mode: ${cells}, tfs: ['4h', '1h', '15m', '1d'] })); } catch (_) {}
    }
  })();`;

// Waits until every chart shown (the page's own with one cell, else each cell's) has its candles.
const scenario = (cells) => `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const loaded = (w) => { const s = w && w.KSV_state && w.KSV_state.state; return !!(s && s.ui.initialLoadComplete && s.market.candles.length > 0); };
  const shown = () => ${cells} > 1 ? Array.from(document.querySelectorAll('#multiGrid iframe')).map((f) => f.contentWindow) : [window];
  const readyAt = [];
  const deadline = Date.now() + 120000;
  while (Date.now() < deadline) {
    const ws = shown();
    ws.forEach((w, i) => { if (readyAt[i] === undefined && loaded(w)) readyAt[i] = Date.now(); });
    if (ws.length === ${cells} && readyAt.filter((t) => t !== undefined).length === ${cells}) break;
    await sleep(20);
  }
  await sleep(${IDLE_MS});
  const klines = (w) => (w.__sockets || []).filter((s) => s.readyState === 1 && /@kline_/.test(s.url)).length;
  const phases = (w) => {
    const p = w.__phases || {};
    const fetches = w.performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'fetch' || e.initiatorType === 'xmlhttprequest')
      .map((e) => ({ url: (() => { const u = new URL(e.name); return u.pathname + u.search; })().slice(0, 60), start: p.origin + e.startTime, end: p.origin + e.responseEnd }));
    const perf = w.KSV_startupPerf && w.KSV_startupPerf.enabled ? w.KSV_startupPerf.report() : null;
    const marks = perf ? Object.entries(perf.marks).map(([k, v]) => [k, p.start + v]) : [];
    const longTasks = perf ? perf.longTasks.map((t) => [p.origin + t.startTime, t.durationMs]) : [];
    return { start: p.start, dcl: p.dcl, load: p.load, fetches, marks, longTasks, gaps: p.gaps };
  };
  return { readyAt, own: klines(window), cells: ${cells} > 1 ? shown().map(klines) : [], phases: [window, ...(${cells} > 1 ? shown() : [])].map(phases) };`;

async function run(harness, cells, market, ex) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-grid-'));
  fs.writeFileSync(path.join(dir, 'probe.js'), probe(ex.restBase, ex.streamBase, cells));
  fs.writeFileSync(path.join(dir, 'scenario.js'), scenario(cells));
  const started = Date.now();
  const child = spawn(harness, [path.join(dir, 'scenario.js')], {
    env: { ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, KSV_TEST_PAGE_URL: 'phases' in args ? 'index.html?perf=1' : 'index.html',
           KSV_TEST_INIT_SCRIPT: path.join(dir, 'probe.js'), KSV_TEST_WINDOW_SIZE: WINDOW },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const mem = sampler(child.pid);
  const line = JSON.parse(await firstLine(child));
  const ended = Date.now();
  mem.stop();
  await exited(child);
  fs.rmSync(dir, { recursive: true, force: true });
  if (!line.ok) throw new Error(JSON.stringify(line));
  const v = line.value;
  return { started, readyAt: v.readyAt, phases: v.phases, readyMs: Math.max(...v.readyAt) - started, firstMs: Math.min(...v.readyAt) - started,
           peakMiB: mem.peakMiB(), settledMiB: mem.settledMiB(ended), own: v.own, cells: v.cells };
}

const ex = await startExchangeFake();
const market = await startMarketServer({ handler: marketHandler({}) });
const results = BUILDS.map(() => ({ 1: [], [CELLS]: [] }));
const loads = BUILDS.map(() => []);
for (let i = 0; i < RUNS; i++) {
  for (const [b, build] of BUILDS.entries()) {
    loads[b].push(loadAverage());
    results[b][1].push(await run(build.harness, 1, market, ex));
    results[b][CELLS].push(await run(build.harness, CELLS, market, ex));
  }
}
await market.close();
await ex.close();

console.log(`${RUNS} runs each, window ${WINDOW}; ${describeBuilds(BUILDS)}; ${loadAverage()} at the end (${os.cpus().length} CPUs)`);
console.log('           all charts loaded ms  first chart ms  PSS peak/settled MiB  kline streams open: own / cells');
for (const [b, build] of BUILDS.entries()) {
  const summary = {};
  for (const [n, runs] of Object.entries(results[b])) {
    const s = summary[n] = {
      readyMs: median(runs.map((r) => r.readyMs)), firstMs: median(runs.map((r) => r.firstMs)),
      peakMiB: median(runs.map((r) => r.peakMiB)), settledMiB: median(runs.map((r) => r.settledMiB)),
    };
    const last = runs.at(-1);
    console.log(`  ${tag(build)}${`${n} cell${n === '1' ? '' : 's'}`.padEnd(8)}  ${f1(s.readyMs).padStart(12)}       ${f1(s.firstMs).padStart(8)}      ` +
      `${f1(s.peakMiB)} / ${f1(s.settledMiB)}          ${last.own} / ${last.cells.join(',') || '-'}`);
  }
  const ratio = (k) => (summary[CELLS][k] / summary[1][k]).toFixed(2);
  const each = results[b][1].map((r, i) => (results[b][CELLS][i].readyMs / r.readyMs).toFixed(2)).join(', ');
  console.log(`  ${tag(build)}${CELLS} cells / 1: start ${ratio('readyMs')} (each round ${each}), PSS peak ${ratio('peakMiB')}, settled ${ratio('settledMiB')}; ${loads[b].join('; ')} at each round's start`);
}

// --phases: the last run of each count, chart by chart (the page's own first, then the cells):
// when its document started, its scripts had run, it loaded, its first and last fetch before its
// chart was ready, and ready, in ms after the program's spawn.
if ('phases' in args) {
  for (const [n, runs] of Object.entries(results.at(-1))) {
    const r = runs.at(-1);
    console.log(`  phases, ${n} cell${n === '1' ? '' : 's'} (ms after spawn):`);
    r.phases.forEach((p, i) => {
      const at = (t) => (Number.isFinite(t) ? String(Math.round(t - r.started)) : '-');
      const ready = n === '1' ? r.readyAt[0] : (i === 0 ? undefined : r.readyAt[i - 1]);
      const before = p.fetches.filter((f) => !Number.isFinite(ready) || f.end <= ready);
      const list = before.map((f) => `${f.url} ${at(f.start)}-${at(f.end)}`).join('; ');
      if (p.marks.length) console.log(`    page marks: ${p.marks.map(([k, t]) => `${k} ${at(t)}`).join(', ')}`);
      if (p.gaps && p.gaps.length) console.log(`    page thread busy: ${p.gaps.map(([t, d]) => `${at(t)}+${d}`).join(', ')}`);
      if (p.longTasks.length) console.log(`    page long tasks: ${p.longTasks.map(([t, d]) => `${at(t)}+${Math.round(d)}`).join(', ')}`);
      console.log(`    ${i === 0 ? 'page' : `cell ${i}`}: document ${at(p.start)}, scripts run ${at(p.dcl)}, load ${at(p.load)}, ready ${at(ready)}; fetches before ready: ${list || '-'}`);
    });
  }
}
