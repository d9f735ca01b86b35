// A trading day, compressed: our window and Chromium --app side by side on the same fixtures for
// a long run with live pushes at the exchange's own rates or faster (a kline update of the forming
// candle several times a second on every kline stream, a 24-hour ticker every second on every
// ticker stream). Every sample: each process's CPU share and PSS by name, and in the page its DOM
// nodes, the script time of the live ticks (their socket listeners), the lateness of a 100 ms
// timer and, where the engine tells it, the JS heap. Prints one row per sample and the growth
// per hour of CPU, memory and tick cost fitted over the second half. Asserts nothing.
//
//   xvfb-run -a -s '-screen 0 1920x1200x24' node bench/soak.mjs [--minutes 60] [--sample 60]
//       [--kline-ms 250] [--ticker-ms 1000] [--panels default|ten] [--window 1600x1000] [--only ours]
//   KSV_BUILD_DIR=build-test (the test build's harness)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM } from '../tests/e2e/helpers/browser.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';
import { assetFiles } from '../tools/web-assets.mjs';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { marketHandler, candleAt, candleOpenAt, nextOpen, klineEvent, tickerEvent, TIMEFRAME_SECONDS } from '../tests/fixtures/market-data.mjs';
import { exited, firstLine } from './shell-harness.mjs';
import { treePids } from './process-tree.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, v];
}));
const MINUTES = Number(args.minutes) || 60;
const SAMPLE_S = Number(args.sample) || 60;
const KLINE_MS = Number(args['kline-ms']) || 250;
const TICKER_MS = Number(args['ticker-ms']) || 1000;
const PANELS = args.panels === 'ten' ? 'ten' : 'default';
const WINDOW = /^\d+x\d+$/.test(args.window || '') ? args.window : '1600x1000';
const buildDir = path.resolve(process.env.KSV_BUILD_DIR || 'build-test');
const harness = path.join(buildDir, 'tests/native/ksv_shell_harness');
if (!process.env.DISPLAY) throw new Error('run under xvfb-run: both programs need a display');
if (!fs.existsSync(harness)) throw new Error(`${harness} is missing: build the test build first`);

const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');
const f2 = (v) => (Number.isFinite(v) ? v.toFixed(2) : '-');

// ---- the processes: CPU ticks and PSS per process name --------------------------------------
const TICK_HZ = 100;
function treeReading(root) {
  const out = {};
  for (const pid of treePids(root)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ticks = Number(fields[11]) + Number(fields[12]);
      const smaps = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const pss = Number((/^Pss:\s+(\d+)/m.exec(smaps) || [0, 0])[1]);
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const r = out[name] || (out[name] = { ticks: 0, pssKiB: 0, pids: {} });
      r.pssKiB += pss;
      r.pids[pid] = ticks;
    } catch { /* the process ended between the reads */ }
  }
  return out;
}
// Samples a tree every SAMPLE_S: CPU share (percent of one core) since the last sample and PSS.
function treeSampler(root) {
  const rows = [];
  let last = treeReading(root);
  let lastAt = Date.now();
  const timer = setInterval(() => {
    const now = Date.now();
    const reading = treeReading(root);
    const row = { at: now, byName: {} };
    for (const [name, r] of Object.entries(reading)) {
      let ticks = 0;
      for (const [pid, t] of Object.entries(r.pids)) ticks += t - ((last[name] && last[name].pids[pid]) || 0);
      row.byName[name] = { cpu: (100 * ticks) / TICK_HZ / ((now - lastAt) / 1000), pssMiB: r.pssKiB / 1024 };
    }
    rows.push(row);
    last = reading;
    lastAt = now;
  }, SAMPLE_S * 1000);
  return { rows, stop: () => clearInterval(timer) };
}

// ---- the page side, the same text in both programs -----------------------------------------
const probe = (rest, stream) => `
  window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(rest)};
  window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(stream)};
  // Script time of the kline sockets' message handling: a live tick's cost.
  (function () {
    var Native = window.WebSocket;
    window.__tickMs = 0;
    window.__ticks = 0;
    function timed(ws, fn) {
      return function (event) {
        if (!/kline/.test(ws.url)) return fn.call(this, event);
        var started = performance.now();
        try { return fn.call(this, event); } finally { window.__tickMs += performance.now() - started; window.__ticks += 1; }
      };
    }
    window.WebSocket = class extends Native {
      constructor(url, protocols) {
        super(url, protocols);
        var ws = this;
        var own = null;
        Object.defineProperty(this, 'onmessage', {
          configurable: true,
          get: function () { return own; },
          set: function (fn) { own = fn; Native.prototype.__lookupSetter__('onmessage').call(ws, typeof fn === 'function' ? timed(ws, fn) : fn); },
        });
        var add = this.addEventListener.bind(this);
        this.addEventListener = function (type, fn, o) { return add(type, type === 'message' && typeof fn === 'function' ? timed(ws, fn) : fn, o); };
      }
    };
  })();`;

const scenario = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let deadline = Date.now() + 60000;
  while (!(window.KSV_state && window.KSV_state.state.ui && window.KSV_state.state.ui.initialLoadComplete) && Date.now() < deadline) await sleep(50);
  await sleep(3000);
  if (${JSON.stringify(PANELS)} === 'ten') {
    const s = window.KSV_state.state;
    for (const k of ['rsi', 'macd', 'mayerMultiple', 'volatility', 'openInterest', 'fundingRate', 'longShortRatio', 'fearGreed']) s.indicators[k] = true;
    window.KSV_actions.applyIndicatorsUi();
    window.KSV_actions.applyDerivativePanelsVisibility();
    if (window.KSV_actions.refreshDerivativesData) await window.KSV_actions.refreshDerivativesData();
    window.KSV_actions.rebuildDerivedSeries({ preserveViewport: true, syncViewport: true });
    await sleep(3000);
  }
  // Timer lateness: a 100 ms timer, all along.
  let lateSum = 0, lateN = 0, lateMax = 0;
  let expect = performance.now() + 100;
  const lag = () => {
    const late = Math.max(0, performance.now() - expect);
    lateSum += late; lateN += 1; lateMax = Math.max(lateMax, late);
    expect = performance.now() + 100;
    setTimeout(lag, 100);
  };
  setTimeout(lag, 100);
  const samples = [];
  const end = Date.now() + ${MINUTES * 60000};
  while (Date.now() < end) {
    const ticks0 = window.__ticks, ms0 = window.__tickMs;
    lateSum = 0; lateN = 0; lateMax = 0;
    await sleep(${SAMPLE_S * 1000});
    const ticks = window.__ticks - ticks0;
    samples.push({
      at: Date.now(), dom: document.getElementsByTagName('*').length, ticks,
      tickMs: ticks ? (window.__tickMs - ms0) / ticks : null,
      lateMs: lateN ? lateSum / lateN : null, lateMaxMs: lateMax,
      heapMiB: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : null,
    });
  }
  return { samples, panels: [...document.querySelectorAll('.panel')].filter((p) => p.offsetHeight > 0).length };`;

// ---- the fixtures with live pushes ----------------------------------------------------------
const now = () => Date.now();
const ex = await startExchangeFake({ now });
const market = await startMarketServer({ handler: marketHandler({ now }) });
const lastOpen = new Map();
function openStreams(pattern) {
  const streams = new Set();
  for (const c of ex.connections) if (!c.closed) for (const s of c.streams) if (pattern.test(s)) streams.add(s);
  return streams;
}
const klineTimer = setInterval(() => {
  const t = Math.floor(now() / 1000);
  for (const stream of openStreams(/@kline_/)) {
    const m = /^([a-z0-9]+)@kline_(\w+)$/.exec(stream);
    if (!m || !TIMEFRAME_SECONDS[m[2]]) continue;
    const symbol = m[1].toUpperCase();
    const open = candleOpenAt(m[2], t);
    const before = lastOpen.get(stream);
    if (before !== undefined && before < open) {
      ex.push(stream, klineEvent(symbol, m[2], candleAt(symbol, m[2], before, { now: nextOpen(m[2], before) * 1000 }), { isFinal: true }));
    }
    lastOpen.set(stream, open);
    ex.push(stream, klineEvent(symbol, m[2], candleAt(symbol, m[2], open, { now: now() })));
  }
}, KLINE_MS);
const tickerTimer = setInterval(() => {
  for (const stream of openStreams(/@ticker$/)) ex.push(stream, tickerEvent(stream.split('@')[0].toUpperCase(), { now: now() }));
}, TICKER_MS);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-soak-'));
const probeFile = path.join(dir, 'probe.js');
fs.writeFileSync(probeFile, probe(ex.restBase, ex.streamBase));
fs.writeFileSync(path.join(dir, 'scenario.js'), scenario);

async function runOurs() {
  const child = spawn(harness, [path.join(dir, 'scenario.js')], {
    env: { ...process.env, XDG_DATA_HOME: path.join(dir, 'ours'), KSV_TEST_MARKET_BASE: market.base,
           KSV_TEST_INIT_SCRIPT: probeFile, KSV_TEST_WINDOW_SIZE: WINDOW },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const sampler = treeSampler(child.pid);
  const line = JSON.parse(await firstLine(child));
  sampler.stop();
  await exited(child);
  if (!line.ok) throw new Error(JSON.stringify(line).slice(0, 2000));
  return { page: line.value, tree: sampler.rows };
}

async function runChromium() {
  const indexFile = path.join(dir, 'index.html');
  const assets = assetFiles();
  const index = assets.find((a) => a.url === '/index.html');
  fs.writeFileSync(indexFile, fs.readFileSync(index.file, 'utf8').replace('<head>', '<head><script src="/soak-probe.js"></script>'));
  const site = await startPageServer({
    market,
    assets: [...assets.filter((a) => a.url !== '/index.html'), { url: '/index.html', file: indexFile }, { url: '/soak-probe.js', file: probeFile }],
  });
  const child = spawn(CHROMIUM, [
    `--app=${site.url}/index.html`, `--user-data-dir=${path.join(dir, 'chromium')}`, `--window-size=${WINDOW.replace('x', ',')}`,
    '--remote-debugging-port=0', '--no-first-run', '--no-sandbox', '--disable-quic', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--password-store=basic', '--enable-precise-memory-info',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const sampler = treeSampler(child.pid);
  const ws = await new Promise((resolve, reject) => {
    let err = '';
    child.stderr.on('data', (d) => {
      err += d;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(err);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`chromium exited ${code}: ${err.slice(-2000)}`)));
  });
  const browser = await chromium.connectOverCDP(ws);
  let page;
  for (let i = 0; i < 200 && !page; i++) {
    page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().includes('index.html'));
    if (!page) await new Promise((r) => setTimeout(r, 50));
  }
  const value = await page.evaluate(`(async () => { ${scenario} })()`);
  sampler.stop();
  await browser.close().catch(() => {});
  child.kill('SIGTERM');
  await exited(child);
  await site.close();
  return { page: value, tree: sampler.rows };
}

const runs = await Promise.all([runOurs(), args.only === 'ours' ? null : runChromium()]);
clearInterval(klineTimer);
clearInterval(tickerTimer);
await market.close();
await ex.close();

// Least-squares slope per hour of y over the second half of the run, as a share of its mean.
function growthPerHour(points) {
  const half = points.slice(Math.floor(points.length / 2)).filter(([, y]) => Number.isFinite(y));
  if (half.length < 2) return NaN;
  const n = half.length;
  const mx = half.reduce((a, [x]) => a + x, 0) / n;
  const my = half.reduce((a, [, y]) => a + y, 0) / n;
  const sxy = half.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0);
  const sxx = half.reduce((a, [x]) => a + (x - mx) ** 2, 0);
  return sxx > 0 && my ? (100 * (sxy / sxx) * 3600000) / my : NaN;
}

const load = os.loadavg().map((v) => v.toFixed(2)).join(' ');
console.log(`soak: ${MINUTES} min, a sample every ${SAMPLE_S} s, kline pushes every ${KLINE_MS} ms, tickers every ${TICKER_MS} ms, `
  + `${PANELS} panels, window ${WINDOW}; load average at the end ${load} (${os.cpus().length} CPUs)`);
const names = { ours: 'our window', chromium: 'Chromium' };
for (const [i, run] of runs.entries()) {
  if (!run) continue;
  const label = i === 0 ? 'ours' : 'chromium';
  const { samples } = run.page;
  console.log(`\n${names[label]} (${run.page.panels} panels shown):`);
  console.log('    min  CPU % (all)  web process CPU %  PSS MiB (all)  DOM nodes  tick script ms  timer late ms (max)  JS heap MiB');
  const series = { cpu: [], pss: [], tick: [], dom: [] };
  const t0 = samples.length ? samples[0].at - SAMPLE_S * 1000 : 0;
  for (const s of samples) {
    // The tree's sample nearest the page's: both are taken every SAMPLE_S.
    const row = run.tree.reduce((best, r) => (!best || Math.abs(r.at - s.at) < Math.abs(best.at - s.at) ? r : best), null);
    if (!row) continue;
    const cpu = Object.values(row.byName).reduce((a, r) => a + r.cpu, 0);
    const pss = Object.values(row.byName).reduce((a, r) => a + r.pssMiB, 0);
    // /proc names Chromium's processes alike, so only our web process is told apart.
    const web = row.byName.WebKitWebProces ? row.byName.WebKitWebProces.cpu : NaN;
    const x = s.at - t0;
    series.cpu.push([x, cpu]);
    series.pss.push([x, pss]);
    series.tick.push([x, s.tickMs]);
    series.dom.push([x, s.dom]);
    console.log(`  ${f1(x / 60000).padStart(5)}  ${f1(cpu).padStart(10)}  ${f1(web).padStart(17)}  ${f1(pss).padStart(13)}  `
      + `${String(s.dom ?? '-').padStart(9)}  ${f2(s.tickMs).padStart(14)}  ${f1(s.lateMs).padStart(9)} (${f1(s.lateMaxMs)})  ${f1(s.heapMiB).padStart(10)}`);
  }
  const last = run.tree.at(-1);
  if (last) console.log(`  last sample by process: ${Object.entries(last.byName).map(([n, r]) => `${n} ${f1(r.cpu)} % ${f1(r.pssMiB)} MiB`).join(', ')}`);
  console.log(`  growth per hour over the second half: CPU ${f1(growthPerHour(series.cpu))} %, PSS ${f1(growthPerHour(series.pss))} %, `
    + `tick script ${f1(growthPerHour(series.tick))} %, DOM nodes ${f1(growthPerHour(series.dom))} %`);
}
