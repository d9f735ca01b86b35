// Our window against Chromium --app on the same packed page, the same fixture market service and
// exchange fake, on one display in one run. For each: process start to the page's
// first-chart-paint mark, frame times while the main chart pans by one bar per frame with ten
// panels on and while live ticks arrive, and the process tree's PSS (peak, and settled after the
// page has been idle a few seconds). Prints figures and the ratios ours/Chromium; asserts nothing.
//
// Also per frame: the script time spent in animation-frame callbacks (the rest of a frame is the
// engine's style, layout, painting and presenting), and the settled PSS of each process of the
// tree, anonymous and file-backed apart (file-backed PSS shrinks when other programs on the
// machine map the same libraries, so compare the anonymous figures across runs).
//
//   xvfb-run -a -s '-screen 0 1920x1200x24' node bench/shell-vs-chromium.mjs [--runs 2] [--frames 240] [--window 1600x1000] [--only ours]
//   KSV_BUILD_DIR=build-test (the test build: its harness is the shell with the bench's seams)
//   KSV_BENCH_SHELL_ENV='{"WEBKIT_DISABLE_COMPOSITING_MODE":"1"}' adds environment to our runs only.
//   KSV_BENCH_OURS_PROBE='<script text>' runs more page script in our runs only, after the probe (for
//   experiments: what a shell script or setting costs per frame). --painters 0 leaves the painters out.
//   --bare default|never|always (or a comma list) adds a bare WebKitGTK viewer (bench/bare-viewer.c,
//   WebKit's default settings or that hardware acceleration policy) showing the same page as
//   Chromium, from the loopback page server, and prints ours against it.
//
// After the two programs, in the same run: the four-cell grid against one chart in our window
// (bench/grid-cells.mjs, --grid-runs, 0 leaves it out) and our painters' time and forced layouts
// per panned frame (bench/pan-painters.mjs where this tree has it).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM } from '../tests/e2e/helpers/browser.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';
import { assetFiles } from '../tools/web-assets.mjs';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { marketHandler } from '../tests/fixtures/market-data.mjs';
import { exited, firstLine } from './shell-harness.mjs';
import { treePids } from './process-tree.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, v];
}));
const RUNS = Number(args.runs) || 2;
const FRAMES = Number(args.frames) || 240;
const WINDOW = /^\d+x\d+$/.test(args.window || '') ? args.window : '1600x1000';
const buildDir = path.resolve(process.env.KSV_BUILD_DIR || 'build-test');
const harness = path.join(buildDir, 'tests/native/ksv_shell_harness');
const shellEnv = JSON.parse(process.env.KSV_BENCH_SHELL_ENV || '{}');
if (!process.env.DISPLAY) throw new Error('run under xvfb-run: both programs need the same display');

const pct = (xs, p) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};
const median = (xs) => pct(xs, 0.5);
const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');

// ---- process tree memory -----------------------------------------------------------------
// {name: {pss, anon}} in KiB for each process of the tree; processes of one name add up.
function treeMemory(root) {
  const out = {};
  for (const pid of treePids(root)) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (k) => Number((new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(text) || [0, 0])[1]);
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const m = out[name] || (out[name] = { pss: 0, anon: 0 });
      m.pss += field('Pss');
      m.anon += field('Pss_Anon');
    } catch {}
  }
  return out;
}
const sumOf = (mem, k) => Object.values(mem).reduce((a, m) => a + m[k], 0);
function sampler(pid) {
  const samples = [];
  const timer = setInterval(() => samples.push([Date.now(), treeMemory(pid)]), 100);
  const settled = (until) => samples.filter(([t]) => t <= until && t >= until - 3000).map(([, m]) => m);
  return {
    stop: () => clearInterval(timer),
    peakMiB: () => Math.max(...samples.map(([, m]) => sumOf(m, 'pss'))) / 1024,
    // The page's last step is an idle wait: what the tree holds then.
    settledMiB: (until) => median(settled(until).map((m) => sumOf(m, 'pss'))) / 1024,
    settledAnonMiB: (until) => median(settled(until).map((m) => sumOf(m, 'anon'))) / 1024,
    // Per process name, the last settled sample.
    settledByProcess: (until) => settled(until).at(-1) || {},
  };
}

// ---- the page side, the same text in both programs -----------------------------------------
const probe = (rest, stream) => `
  window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(rest)};
  window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(stream)};
  (function () {
    var Native = window.WebSocket;
    window.__sockets = [];
    window.WebSocket = class extends Native {
      constructor(url, protocols) { super(url, protocols); window.__sockets.push(this); }
    };
  })();
  // Script time inside animation-frame callbacks, summed, so a frame's script share can be told apart.
  (function () {
    var request = window.requestAnimationFrame.bind(window);
    window.__frameScriptMs = 0;
    window.requestAnimationFrame = function (callback) {
      return request(function (t) {
        var started = performance.now();
        try { callback(t); } finally { window.__frameScriptMs += performance.now() - started; }
      });
    };
  })();`;

const scenario = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const perf = () => window.KSV_startupPerf && window.KSV_startupPerf.report();
  let deadline = Date.now() + 60000;
  while (!(perf() && perf().marks['first-chart-paint'] !== undefined) && Date.now() < deadline) await sleep(20);
  // The marks count from the page's own clock origin: find it by marking now.
  window.KSV_startupPerf.mark('bench-now');
  const now = performance.now();
  const marks = perf().marks;
  const paintEpoch = performance.timeOrigin + now - marks['bench-now'] + marks['first-chart-paint'];
  // Start-up phases as wall-clock times, so they line up with the program's own trace.
  const phases = {};
  for (const [k, v] of Object.entries(marks)) phases['mark ' + k] = performance.timeOrigin + now - marks['bench-now'] + v;
  const nav = performance.getEntriesByType('navigation')[0];
  if (nav) {
    for (const k of ['startTime', 'responseStart', 'responseEnd', 'domInteractive', 'domContentLoadedEventEnd', 'loadEventEnd']) {
      if (nav[k] > 0 || k === 'startTime') phases['nav ' + k] = performance.timeOrigin + nav[k];
    }
  }
  const own = performance.getEntriesByType('resource').filter((e) => e.name.startsWith(location.origin));
  if (own.length) {
    phases['assets first requested'] = performance.timeOrigin + Math.min(...own.map((e) => e.startTime));
    phases['assets last received'] = performance.timeOrigin + Math.max(...own.map((e) => e.responseEnd));
    phases['assets count'] = own.length;
  }
  phases['long tasks before paint ms'] = ((perf().longTasks || []).filter((t) => t.startTime < marks['first-chart-paint']))
    .reduce((a, t) => a + t.durationMs, 0);
  deadline = Date.now() + 30000;
  while (!document.getElementById('initialLoadingOverlay').classList.contains('is-complete') && Date.now() < deadline) await sleep(50);

  // Ten panels: main, volume and eight indicator panels.
  const s = window.KSV_state.state;
  for (const k of ['rsi', 'macd', 'mayerMultiple', 'volatility', 'openInterest', 'fundingRate', 'longShortRatio', 'fearGreed']) s.indicators[k] = true;
  window.KSV_actions.applyIndicatorsUi();
  window.KSV_actions.applyDerivativePanelsVisibility();
  if (window.KSV_actions.refreshDerivativesData) await window.KSV_actions.refreshDerivativesData();
  window.KSV_actions.rebuildDerivedSeries({ preserveViewport: true, syncViewport: true });
  await sleep(2500);
  const panels = [...document.querySelectorAll('.panel')].filter((p) => p.offsetHeight > 0).length;

  const main = window.KSV_actions.mainChart;
  const bars = window.KSV_actions.candleSeries.data().length;
  const deltas = [];
  const scripts = [];
  let last = await frame();
  const width = 120;
  for (let i = 0; i < ${FRAMES}; i++) {
    const to = bars - 1 - (i % Math.max(1, bars - width));
    const before = window.__frameScriptMs;
    main.timeScale().setVisibleLogicalRange({ from: to - width, to });
    const t = await frame();
    deltas.push(t - last);
    scripts.push(window.__frameScriptMs - before);
    last = t;
  }
  main.timeScale().setVisibleLogicalRange({ from: bars - width, to: bars + 5 });

  // Live ticks: one kline frame for the forming bar each animation frame, through the page's socket.
  const ws = window.__sockets.filter((w) => w.readyState === 1 && /kline/.test(w.url)).at(-1)
    || window.__sockets.filter((w) => w.readyState === 1).at(-1);
  const tickDeltas = [];
  if (ws) {
    const forming = s.market.candles[s.market.candles.length - 1];
    last = await frame();
    for (let i = 0; i < ${FRAMES}; i++) {
      const close = forming.close * (1 + 0.001 * Math.sin(i));
      ws.onmessage({ data: JSON.stringify({ e: 'kline', k: { t: forming.time * 1000, o: String(forming.open),
        h: String(Math.max(forming.high, close)), l: String(Math.min(forming.low, close)), c: String(close),
        v: '10', q: String(4e5 + i), Q: '2e5', x: false } }) });
      const t = await frame();
      tickDeltas.push(t - last);
      last = t;
    }
  }
  await sleep(4000);
  // The script heap where the engine tells it (Chromium only), to set the page's own data apart.
  const jsHeapMiB = performance.memory ? performance.memory.usedJSHeapSize / 1048576 : null;
  return { jsHeapMiB, paintEpoch, phases, panels, bars, deltas, scripts, tickDeltas, dpr: devicePixelRatio,
           canvases: document.querySelectorAll('canvas').length, viewport: [innerWidth, innerHeight] };`;

// ---- the two programs ----------------------------------------------------------------------
async function runOurs(market, ex) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-'));
  fs.writeFileSync(path.join(dir, 'probe.js'), probe(ex.restBase, ex.streamBase) + '\n' + (process.env.KSV_BENCH_OURS_PROBE || ''));
  fs.writeFileSync(path.join(dir, 'scenario.js'), scenario);
  const started = Date.now();
  const child = spawn(harness, [path.join(dir, 'scenario.js')], {
    env: { ...process.env, KSV_TRACE_STARTUP: '1', XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, KSV_TEST_PAGE_URL: 'index.html?perf=1',
           KSV_TEST_INIT_SCRIPT: path.join(dir, 'probe.js'), KSV_TEST_WINDOW_SIZE: WINDOW, ...shellEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const trace = startupTrace(child.stderr);
  const mem = sampler(child.pid);
  const line = JSON.parse(await firstLine(child));
  const ended = Date.now();
  mem.stop();
  await exited(child);
  if (!line.ok) throw new Error(JSON.stringify(line));
  return { ...line.value, startMs: line.value.paintEpoch - started, ...memoryFigures(mem, ended),
           phases: phasesFrom(started, { ...trace.phases(line.value.paintEpoch), ...line.value.phases }) };
}

// The program's KSV_TRACE_STARTUP lines: the first time of each event, and the assets it served
// (count, bytes, decode time on the main thread) and the main loop's stalls. Other lines go on to our stderr.
function startupTrace(stream) {
  const first = {};
  const assets = { count: 0, bytes: 0, decodeUs: 0, first: 0, last: 0 };
  const stalls = [];  // [start, ms] of each stall of the program's main loop
  let rest = '';
  stream.on('data', (d) => {
    const lines = (rest + d).split('\n');
    rest = lines.pop();
    for (const l of lines) {
      const m = /^ksv-trace (\d+\.\d+) (\S+)(?: (.*))?$/.exec(l);
      if (!m) { process.stderr.write(l + '\n'); continue; }
      const t = Number(m[1]);
      if (m[2] === 'main-loop-stall') {
        stalls.push([t - Number(m[3]), Number(m[3])]);
      } else if (m[2] === 'asset') {
        const [, bytes, us] = m[3].split(' ');
        assets.count += 1; assets.bytes += Number(bytes); assets.decodeUs += Number(us);
        assets.first ||= t; assets.last = t;
      } else if (!(m[2] in first)) first[m[2]] = t;
    }
  });
  return {
    phases: (until) => ({ ...Object.fromEntries(Object.entries(first).map(([k, v]) => ['shell ' + k, v])),
      'shell main-loop stalls before paint ms': stalls.filter(([t]) => t < until).reduce((a, [, ms]) => a + ms, 0),
      'shell first asset served': assets.first, 'shell last asset served': assets.last,
      'shell assets count': assets.count, 'shell assets KiB': Math.round(assets.bytes / 1024),
      'shell assets decode ms': assets.decodeUs / 1000 }),
  };
}

// Wall-clock times become ms since our spawn; counts and durations stay as they are.
function phasesFrom(started, phases) {
  const out = {};
  for (const [k, v] of Object.entries(phases || {})) out[k] = / (count|KiB|ms)$/.test(k) ? v : v - started;
  return out;
}

function memoryFigures(mem, ended) {
  return { peakMiB: mem.peakMiB(), settledMiB: mem.settledMiB(ended), settledAnonMiB: mem.settledAnonMiB(ended),
           byProcess: mem.settledByProcess(ended) };
}

async function runChromium(site) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-chromium-'));
  const started = Date.now();
  const child = spawn(CHROMIUM, [
    `--app=${site.url}/index.html?perf=1`, `--user-data-dir=${dir}`, `--window-size=${WINDOW.replace('x', ',')}`, '--window-position=0,0',
    '--remote-debugging-port=0', '--no-first-run', '--no-sandbox', '--disable-quic', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--password-store=basic',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const mem = sampler(child.pid);
  const ws = await new Promise((resolve, reject) => {
    let err = '';
    child.stderr.on('data', (d) => {
      err += d;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(err);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`chromium exited ${code}: ${err}`)));
  });
  const browser = await chromium.connectOverCDP(ws);
  let page;
  for (let i = 0; i < 200 && !page; i++) {
    page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().includes('index.html'));
    if (!page) await new Promise((r) => setTimeout(r, 50));
  }
  const value = await page.evaluate(`(async () => { ${scenario} })()`);
  const ended = Date.now();
  mem.stop();
  await browser.close().catch(() => {});
  child.kill('SIGTERM');
  await exited(child);
  return { ...value, startMs: value.paintEpoch - started, ...memoryFigures(mem, ended), phases: phasesFrom(started, value.phases) };
}

// A bare WebKitGTK viewer on the page server's page: no shell scripts, bridge, scheme or environment.
async function runBare(site, policy) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-bare-'));
  fs.writeFileSync(path.join(dir, 'scenario.js'), scenario);
  const started = Date.now();
  const child = spawn(bareViewer, [`${site.url}/index.html?perf=1`, path.join(dir, 'scenario.js'), WINDOW,
    ...(policy === 'default' ? [] : [policy])], { env: { ...process.env, XDG_DATA_HOME: dir, XDG_CACHE_HOME: dir },
    stdio: ['ignore', 'pipe', 'inherit'] });
  const mem = sampler(child.pid);
  const line = JSON.parse(await firstLine(child));
  const ended = Date.now();
  mem.stop();
  await exited(child);
  if (!line.ok) throw new Error(JSON.stringify(line).slice(0, 2000));
  return { ...line.value, startMs: line.value.paintEpoch - started, ...memoryFigures(mem, ended), phases: phasesFrom(started, line.value.phases) };
}
const barePolicies = args.bare ? args.bare.split(',') : [];
const bareViewer = barePolicies.length ? (await import('./bare-viewer.mjs')).buildBareViewer(buildDir) : null;

const ex = await startExchangeFake();
const market = await startMarketServer({ handler: marketHandler({}) });
// Chromium gets the same probe as our init script, as the first script of the same page.
const probeFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-page-')), 'bench-probe.js');
fs.writeFileSync(probeFile, probe(ex.restBase, ex.streamBase));
const indexFile = path.join(path.dirname(probeFile), 'index.html');
const assets = assetFiles();
const index = assets.find((a) => a.url === '/index.html');
fs.writeFileSync(indexFile, fs.readFileSync(index.file, 'utf8').replace('<head>', '<head><script src="/bench-probe.js"></script>'));
const site = await startPageServer({
  market,
  assets: [...assets.filter((a) => a.url !== '/index.html'), { url: '/index.html', file: indexFile }, { url: '/bench-probe.js', file: probeFile }],
});

const results = args.only === 'ours' ? { ours: [] } : { ours: [], chromium: [] };
for (let i = 0; i < RUNS; i++) {
  results.ours.push(await runOurs(market, ex));
  if (args.only !== 'ours') results.chromium.push(await runChromium(site));
  for (const policy of barePolicies) (results[`bare ${policy}`] ||= []).push(await runBare(site, policy));
}
await site.close();
await market.close();
await ex.close();

const summary = {};
for (const [name, runs] of Object.entries(results)) {
  const deltas = runs.flatMap((r) => r.deltas);
  const scripts = runs.flatMap((r) => r.scripts);
  const ticks = runs.flatMap((r) => r.tickDeltas);
  summary[name] = {
    startMs: median(runs.map((r) => r.startMs)),
    panP50: pct(deltas, 0.5), panP95: pct(deltas, 0.95), scriptP50: pct(scripts, 0.5), scriptP95: pct(scripts, 0.95),
    tickP50: pct(ticks, 0.5), tickP95: pct(ticks, 0.95),
    peakMiB: median(runs.map((r) => r.peakMiB)), settledMiB: median(runs.map((r) => r.settledMiB)),
    settledAnonMiB: median(runs.map((r) => r.settledAnonMiB)), byProcess: runs.at(-1).byProcess, jsHeapMiB: runs.at(-1).jsHeapMiB,
    panels: runs[0].panels, canvases: runs[0].canvases, dpr: runs[0].dpr, viewport: runs[0].viewport.join('x'),
  };
}
const load = os.loadavg().map((v) => v.toFixed(2)).join(' ');
console.log(`${RUNS} runs each, ${FRAMES} frames per measure, window ${WINDOW}; load average at the end ${load} (${os.cpus().length} CPUs)`);
console.log(`our environment: ${JSON.stringify(shellEnv)}${process.env.KSV_BENCH_OURS_PROBE ? `; our extra page script: ${process.env.KSV_BENCH_OURS_PROBE}` : ''}`);
console.log('              start->paint ms  pan p50/p95 ms  pan script p50/p95 ms  ticks p50/p95 ms  PSS peak/settled MiB (anon)  panels canvases viewport');
for (const [name, s] of Object.entries(summary)) {
  console.log(`  ${name.padEnd(10)}  ${f1(s.startMs).padStart(10)}      ${f1(s.panP50)} / ${f1(s.panP95)}     ${f1(s.scriptP50)} / ${f1(s.scriptP95)}          ` +
    `${f1(s.tickP50)} / ${f1(s.tickP95)}       ${f1(s.peakMiB)} / ${f1(s.settledMiB)} (${f1(s.settledAnonMiB)})     ${s.panels}      ${s.canvases}   ${s.viewport}@${s.dpr}`);
}
for (const [name, s] of Object.entries(summary)) {
  const parts = Object.entries(s.byProcess).sort((a, b) => b[1].pss - a[1].pss)
    .map(([p, m]) => `${p} ${f1(m.pss / 1024)} (anon ${f1(m.anon / 1024)})`);
  console.log(`  ${name} settled by process, MiB: ${parts.join(', ')}${s.jsHeapMiB ? `; script heap in use ${f1(s.jsHeapMiB)}` : ''}`);
}
// Start-up phases, ms since the program was spawned (median over runs), earliest first.
for (const [name, runs] of Object.entries(results)) {
  const keys = [...new Set(runs.flatMap((r) => Object.keys(r.phases)))];
  const rows = keys.map((k) => [k, median(runs.map((r) => r.phases[k]).filter(Number.isFinite))])
    .sort((a, b) => (/ (count|KiB|ms)$/.test(a[0]) - / (count|KiB|ms)$/.test(b[0])) || a[1] - b[1]);
  console.log(`  ${name} start-up phases (ms since spawn; counts and durations as such):`);
  for (const [k, v] of rows) console.log(`    ${f1(v).padStart(8)}  ${k}`);
}
const ratio = (k) => (summary.ours[k] / summary.chromium?.[k]).toFixed(2);
console.log(`  ours/Chromium: start ${ratio('startMs')}, pan p50 ${ratio('panP50')}, pan p95 ${ratio('panP95')}, ` +
  `pan script per frame p50 ${ratio('scriptP50')}, p95 ${ratio('scriptP95')}, ticks p95 ${ratio('tickP95')}, ` +
  `PSS peak ${ratio('peakMiB')}, settled ${ratio('settledMiB')}, settled anon ${ratio('settledAnonMiB')}`);
for (const policy of barePolicies) {
  const b = summary[`bare ${policy}`];
  const r = (k) => (summary.ours[k] / b[k]).toFixed(2);
  console.log(`  ours/bare ${policy}: pan p50 ${r('panP50')}, pan p95 ${r('panP95')}, pan script per frame p50 ${r('scriptP50')}, ` +
    `ticks p95 ${r('tickP95')}, start ${r('startMs')}, PSS settled ${r('settledMiB')}`);
}
// The page's own start-up marks, each as ours/Chromium (ms since spawn, median over runs).
if (results.chromium) {
  const phaseOf = (runs, k) => median(runs.map((r) => r.phases[k]).filter(Number.isFinite));
  const marks = Object.keys(results.ours[0].phases).filter((k) => /^(mark|nav) /.test(k) && !/ (count|KiB|ms)$/.test(k))
    .map((k) => [k, phaseOf(results.ours, k), phaseOf(results.chromium, k)])
    .filter(([, a, b]) => Number.isFinite(a) && Number.isFinite(b)).sort((a, b) => a[1] - b[1]);
  console.log('  start-up phases, ours / Chromium ms since spawn (ratio):');
  for (const [k, a, b] of marks) console.log(`    ${f1(a).padStart(8)} / ${f1(b).padStart(8)}  (${(a / b).toFixed(2)})  ${k}`);
}

// The grid and the painters, each its own script on the same fixtures, one after the other.
const here = path.dirname(new URL(import.meta.url).pathname);
function runScript(name, extra) {
  const r = spawnSync(process.execPath, [path.join(here, name), ...extra], { env: process.env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  if (r.status !== 0) console.log(`  ${name} failed (exit ${r.status})`);
  for (const l of String(r.stdout || '').trim().split('\n')) if (l) console.log(`  ${l}`);
}
const gridRuns = args['grid-runs'] === undefined ? 2 : Number(args['grid-runs']);
if (gridRuns > 0) {
  console.log('four cells against one chart, our window (bench/grid-cells.mjs):');
  runScript('grid-cells.mjs', ['--runs', String(gridRuns), '--window', WINDOW]);
}
if (args.painters === '0') {
  console.log('our painters: left out (--painters 0)');
} else if (fs.existsSync(path.join(here, 'pan-painters.mjs'))) {
  console.log('our painters per panned frame (bench/pan-painters.mjs):');
  runScript('pan-painters.mjs', []);
} else {
  console.log('our painters\' time and forced layouts per panned frame: not in this tree; run node bench/pan-painters.mjs where it is');
}
console.log(`load average at the very end ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
