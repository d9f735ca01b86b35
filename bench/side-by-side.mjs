// Our window and Chromium --app on the same packed page and the same fixtures, with live pushes
// flowing, each running one page scenario (the harness's script form: a function body that may
// await and returns a JSON value) while its process tree is sampled.
//
//   const live = await startLiveFixtures({ klineMs: 250, tickerMs: 1000 });
//   const ours = runOurs(live, scenario, { window: '1600x1000', probe, sampleS: 60 });
//   const chromium = runChromium(live, scenario, { window: '1600x1000', probe, sampleS: 60 });
//   (await ours).page, (await ours).tree   // the scenario's value, the tree's samples
//   await live.close();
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

const buildDir = path.resolve(process.env.KSV_BUILD_DIR || 'build-test');
export const HARNESS = path.join(buildDir, 'tests/native/ksv_shell_harness');

// ---- the fixtures, with the forming candle and the tickers pushed on every open stream -------
// The fixture's bars move once a second, so most pushes at sub-second rates repeat the bar;
// `everyPushMoves` nudges each push's close and volume as trades between two pushes would.
function nudge(bar, n) {
  const decimals = (String(bar.close).split('.')[1] || '').length;
  const step = 10 ** -decimals;
  const close = Number((bar.close + step * ((n % 5) - 2 || 1)).toFixed(decimals));
  return { ...bar, close, high: Math.max(bar.high, close), low: Math.min(bar.low, close), volume: Number((bar.volume + n * 0.01).toFixed(2)) };
}
export async function startLiveFixtures({ klineMs = 250, tickerMs = 1000, everyPushMoves = false } = {}) {
  let pushes = 0;
  const now = () => Date.now();
  const ex = await startExchangeFake({ now });
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const lastOpen = new Map();
  const openStreams = (pattern) => {
    const streams = new Set();
    for (const c of ex.connections) if (!c.closed) for (const s of c.streams) if (pattern.test(s)) streams.add(s);
    return streams;
  };
  // A rate of 0 pushes nothing on those streams.
  const every = (fn, ms) => (ms > 0 ? setInterval(fn, ms) : null);
  const klines = every(() => {
    const t = Math.floor(now() / 1000);
    for (const stream of openStreams(/@kline_/)) {
      const m = /^([a-z0-9]+)@kline_(\w+)$/.exec(stream);
      if (!m || !TIMEFRAME_SECONDS[m[2]]) continue;
      const symbol = m[1].toUpperCase();
      const open = candleOpenAt(m[2], t);
      const before = lastOpen.get(stream);
      // A candle whose time has passed goes once more as final before the next one starts.
      if (before !== undefined && before < open) {
        ex.push(stream, klineEvent(symbol, m[2], candleAt(symbol, m[2], before, { now: nextOpen(m[2], before) * 1000 }), { isFinal: true }));
      }
      lastOpen.set(stream, open);
      const bar = candleAt(symbol, m[2], open, { now: now() });
      ex.push(stream, klineEvent(symbol, m[2], everyPushMoves ? nudge(bar, ++pushes) : bar));
    }
  }, klineMs);
  const tickers = every(() => {
    for (const stream of openStreams(/@ticker$/)) ex.push(stream, tickerEvent(stream.split('@')[0].toUpperCase(), { now: now() }));
  }, tickerMs);
  return {
    ex, market,
    async close() {
      clearInterval(klines);
      clearInterval(tickers);
      await market.close();
      await ex.close();
    },
  };
}

// The page's exchange calls go to the fake; `extra` runs after, before the page's own scripts.
export const exchangeProbe = (ex, extra = '') => `
  window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(ex.restBase)};
  window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(ex.streamBase)};
  ${extra}`;

// ---- a process tree: CPU share (percent of one core) and PSS per process name ----------------
const TICK_HZ = 100;
// Chromium's processes share one name: its own role argument tells them apart.
function processName(pid) {
  const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  let role = null;
  try {
    // Chromium rewrites its arguments into one space-separated string.
    const raw = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0+$/, '');
    const argv = raw.includes('\0') ? raw.split('\0') : raw.split(' ');
    const type = argv.find((a) => a.startsWith('--type='));
    const sub = argv.find((a) => a.startsWith('--utility-sub-type='));
    if (type) role = type.slice(7) + (sub ? `:${sub.slice(19).split('.').pop()}` : '');
  } catch { /* its arguments are gone with it */ }
  return role ? `${name} ${role}` : name;
}
// The X server every window of the run draws through (it is no child of either program).
export function displayServerPid(display = process.env.DISPLAY) {
  const number = String(display || '').replace(/^[^:]*:/, '').split('.')[0];
  if (!number) return null;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (/(^|\/)X(vfb|org)?$/.test(argv[0]) && argv.includes(`:${number}`)) return Number(entry);
    } catch { /* gone */ }
  }
  return null;
}
function treeReading(root, extra = []) {
  const out = {};
  for (const pid of [...treePids(root), ...extra]) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const smaps = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const name = extra.includes(pid) ? 'X server' : processName(pid);
      const r = out[name] || (out[name] = { pssKiB: 0, pids: {} });
      r.pssKiB += Number((/^Pss:\s+(\d+)/m.exec(smaps) || [0, 0])[1]);
      r.pids[pid] = Number(fields[11]) + Number(fields[12]);
    } catch { /* the process ended between the reads */ }
  }
  return out;
}
// `extra`: pids outside the tree sampled beside it (the X server).
export function treeSampler(root, sampleS, extra = []) {
  const rows = [];
  let last = treeReading(root, extra);
  let lastAt = Date.now();
  const timer = setInterval(() => {
    const at = Date.now();
    const reading = treeReading(root, extra);
    const row = { at, from: lastAt, byName: {} };
    for (const [name, r] of Object.entries(reading)) {
      let ticks = 0;
      for (const [pid, t] of Object.entries(r.pids)) ticks += t - ((last[name] && last[name].pids[pid]) || 0);
      row.byName[name] = { cpu: (100 * ticks) / TICK_HZ / ((at - lastAt) / 1000), pssMiB: r.pssKiB / 1024 };
    }
    rows.push(row);
    last = reading;
    lastAt = at;
  }, sampleS * 1000);
  return { rows, stop: () => clearInterval(timer) };
}

// ---- the two programs -------------------------------------------------------------------------
// displayServer: the X server's CPU and PSS are sampled beside the tree, as "X server".
// draws (ours only): the result also holds every draw of the view as {at, rects, pixels, boxes: [[x, y, w, h]]}.
// harness (ours) and root (Chromium's page, a source tree): another build's, for before/after runs.
export async function runOurs(live, scenario, { window = '1600x1000', probe = '', sampleS = 10, displayServer = false, draws = false, harness = HARNESS } = {}) {
  if (!fs.existsSync(harness)) throw new Error(`${harness} is missing: build the test build first`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-ours-'));
  fs.writeFileSync(path.join(dir, 'probe.js'), exchangeProbe(live.ex, probe));
  fs.writeFileSync(path.join(dir, 'scenario.js'), scenario);
  const child = spawn(harness, [path.join(dir, 'scenario.js')], {
    env: { ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: live.market.base,
           KSV_TEST_INIT_SCRIPT: path.join(dir, 'probe.js'), KSV_TEST_WINDOW_SIZE: window,
           ...(draws ? { KSV_TEST_DRAW_LOG: path.join(dir, 'draws.txt') } : {}) },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const sampler = treeSampler(child.pid, sampleS, displayServer ? [displayServerPid()].filter(Boolean) : []);
  const line = JSON.parse(await firstLine(child));
  sampler.stop();
  await exited(child);
  if (!line.ok) throw new Error(JSON.stringify(line).slice(0, 2000));
  const drawn = !draws ? undefined : fs.readFileSync(path.join(dir, 'draws.txt'), 'utf8').split('\n').filter(Boolean).map((l) => {
    const [at, rects, pixels, ...boxes] = l.split(' ');
    return { at: Number(at), rects: Number(rects), pixels: Number(pixels), boxes: boxes.map((b) => b.split(',').map(Number)) };
  });
  return { page: line.value, tree: sampler.rows, draws: drawn };
}

export async function runChromium(live, scenario, { window = '1600x1000', probe = '', sampleS = 10, displayServer = false, root } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-chromium-'));
  const probeFile = path.join(dir, 'bench-probe.js');
  fs.writeFileSync(probeFile, exchangeProbe(live.ex, probe));
  const indexFile = path.join(dir, 'index.html');
  const assets = root ? assetFiles(root) : assetFiles();
  const index = assets.find((a) => a.url === '/index.html');
  fs.writeFileSync(indexFile, fs.readFileSync(index.file, 'utf8').replace('<head>', '<head><script src="/bench-probe.js"></script>'));
  const site = await startPageServer({
    market: live.market,
    assets: [...assets.filter((a) => a.url !== '/index.html'), { url: '/index.html', file: indexFile }, { url: '/bench-probe.js', file: probeFile }],
  });
  const child = spawn(CHROMIUM, [
    `--app=${site.url}/index.html`, `--user-data-dir=${path.join(dir, 'profile')}`, `--window-size=${window.replace('x', ',')}`,
    '--window-position=0,0', '--remote-debugging-port=0', '--no-first-run', '--no-sandbox', '--disable-quic',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--password-store=basic',
    '--enable-precise-memory-info',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const sampler = treeSampler(child.pid, sampleS, displayServer ? [displayServerPid()].filter(Boolean) : []);
  try {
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
    await browser.close().catch(() => {});
    return { page: value, tree: sampler.rows };
  } finally {
    sampler.stop();
    child.kill('SIGTERM');
    await exited(child);
    await site.close();
  }
}

export const loadAverage = () => `load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')} (${os.cpus().length} CPUs)`;
