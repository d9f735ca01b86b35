// Order-book heatmap costs over a real chart, in headless Chromium and inside the real shell's
// app page: one full paint of 600 snapshots x 300 levels (cold: new rows; geometry: a new list of
// known rows; colours only: a palette change), the magnifier per hover frame, a ~6 MB
// "orderbook-heatmap" reply fetched and parsed (in the shell through the command bridge and the
// market relay from the loopback fixture), and the order-flow percentile over 30,000 candles
// against a naive rescan of the lookback. Prints figures; asserts nothing.
//
//   node bench/orderbook-heatmap.mjs [--dpr 2]                      headless Chromium only
//   xvfb-run -a node bench/orderbook-heatmap.mjs --shell            also the real shell
//   KSV_BUILD_DIR=build-test (the test build: its harness runs the scene in the app page)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from '../tests/e2e/helpers/browser.mjs';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { orderbookHeatmapReply } from '../tests/fixtures/market-data.mjs';
import { exited, firstLine } from './shell-harness.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dprArg = process.argv.indexOf('--dpr');
const DPR = dprArg > 0 ? Number(process.argv[dprArg + 1]) || 1 : 1;
const WITH_SHELL = process.argv.includes('--shell');
const harness = path.join(path.resolve(process.env.KSV_BUILD_DIR || 'build-test'), 'tests/native/ksv_shell_harness');
const FILES = {
  '/lwc.js': 'node_modules/lightweight-charts/dist/lightweight-charts.standalone.production.js',
  '/api.js': 'web/js/utils/api.js',
  '/colors.js': 'web/js/utils/colors.js',
  '/engine-context.js': 'web/js/core/engine-context.js',
  '/cache.js': 'web/js/data/orderbook-heatmap-cache.js',
  '/data.js': 'web/js/data/orderbook-heatmap-data.js',
  '/painter.js': 'web/js/core/orderbook-heatmap-painter.js',
  '/order-flow.js': 'web/js/core/order-flow.js',
};
const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);
// 600 snapshots of 150 levels per side over the aggregate of all exchanges, in the exchanges'
// text wire form: about 6 MB.
const q = new URLSearchParams({ exchange: 'all', from: String(NOW / 1000 - 599 * 900), to: String(NOW / 1000), maxPoints: '600', levelsPerSide: '150' });
const REPLY = JSON.stringify(orderbookHeatmapReply(q, { now: NOW, textLevels: true }));
const REPLY_PATH = `/api/market/orderbook-heatmap?${q}`;

const PAGE = `<!doctype html><html><head><style>html, body { margin: 0; background: #0b0d10; }</style>
${Object.keys(FILES).map((f) => `<script src="${f}"></script>`).join('')}</head><body></body></html>`;

// In the page: the reply fetched as the page fetches it (time to the whole text), then parsed.
async function fetchReply(url) {
  const median = (l) => l.slice().sort((a, b) => a - b)[l.length >> 1];
  const fetches = [];
  let text = '';
  for (let i = 0; i < 5; i++) {
    const a = performance.now();
    const res = await fetch(url);
    text = await res.text();
    fetches.push(performance.now() - a);
  }
  return { text, figure: `${median(fetches).toFixed(1)} (min ${Math.min(...fetches).toFixed(1)})` };
}

function setUpScene() {
  const W = 1200, H = 640;
  const dpr = window.devicePixelRatio || 1;
  // Its own elements above everything else, so the same scene runs in a bare page and in the app.
  const plot = document.createElement('div');
  plot.style.cssText = `position:fixed;left:0;top:0;width:${W}px;height:${H}px;z-index:2147483647;background:#0b0d10`;
  const layer = (tag) => { const e = document.createElement(tag); e.style.cssText = `position:absolute;left:0;top:0;width:${W}px;height:${H}px;pointer-events:none`; plot.appendChild(e); return e; };
  const sized = () => { const c = layer('canvas'); c.width = W * dpr; c.height = H * dpr; const g = c.getContext('2d'); g.setTransform(dpr, 0, 0, dpr, 0, 0); return { c, g }; };
  const ob = sized();
  const host = layer('div');
  const ov = sized();
  document.body.appendChild(plot);
  const chart = LightweightCharts.createChart(host, { width: W, height: H, layout: { background: { color: 'transparent' } } });
  const series = chart.addCandlestickSeries();
  const N = 600;
  const t0 = 1700000000;
  let s = 7;
  const rnd = () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
  const candles = [];
  let close = 97000;
  for (let i = 0; i < N; i++) {
    const open = close;
    close = open * (1 + (rnd() - 0.5) * 0.004);
    candles.push({ time: t0 + i * 900, open, close, high: Math.max(open, close) * 1.001, low: Math.min(open, close) * 0.999 });
  }
  series.setData(candles);
  chart.timeScale().setVisibleLogicalRange({ from: 0, to: N - 1 });
  // 600 snapshots, 150 levels of $25 per side (300 levels), one per candle.
  const makeRows = () => candles.map((c) => {
    const top = Math.floor(c.close / 25) * 25;
    const bids = [], asks = [];
    for (let k = 0; k < 150; k++) {
      bids.push([top - k * 25, (top - k * 25) % 1000 === 0 ? 400 + rnd() * 300 : rnd() * 20]);
      asks.push([top + (k + 1) * 25, (top + (k + 1) * 25) % 1000 === 0 ? 400 + rnd() * 300 : rnd() * 20]);
    }
    return { time: c.time, bucketSize: 25, midPrice: c.close, bids, asks, snapshotIntervalMinutes: 15 };
  });
  const state = {
    indicators: { orderbookHeatmap: true },
    market: { candles, orderbookHeatmapRows: makeRows() },
    orderbookHeatmap: { opacity: 1, palette: 'dark', priceBand: 25, zoneThickness: 3, magnitudeFloor: 0, magnitudeCeil: 1,
      hasLoaded: false, hoverInspect: true, footprintLabels: true, stretchColorsToRange: true, magnifierSize: 'large' },
    live: {},
    lastCrosshair: null,
  };
  const painter = KSV_orderbookHeatmapPainter.createOrderbookHeatmapPainter({
    getState: () => state, orderbookHeatmap: ob.c, orderbookHeatmapCtx: ob.g,
    clearCanvas: (g, c) => g.clearRect(0, 0, c.clientWidth, c.clientHeight),
    getMainTimeScale: () => chart.timeScale(), toY: (p) => series.priceToCoordinate(p),
    formatVolumeValue: (v) => String(Math.round(v)),
  });
  const median = (l) => l.slice().sort((a, b) => a - b)[l.length >> 1];
  // Median and minimum: on a loaded machine the minimum is the better estimate of the work itself.
  // `setup` runs untimed before each run.
  const time = (n, f, setup) => {
    const out = [];
    for (let i = 0; i < n; i++) { if (setup) setup(i); const a = performance.now(); f(i); out.push(performance.now() - a); }
    return `${median(out).toFixed(2)} (min ${Math.min(...out).toFixed(2)})`;
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

  window.__runBench = async (reply, fetched) => {
    await frame();
    const out = {};
    if (fetched) Object.assign(out, fetched);
    // The rows are made untimed: only the painter's work on rows it has not seen is measured.
    out['paint, cold (new rows: aggregate, project, paint) ms'] = time(7, () => painter.drawOrderbookHeatmap(),
      () => { state.market.orderbookHeatmapRows = makeRows(); });
    const rows = state.market.orderbookHeatmapRows;
    out['paint, new list of known rows (geometry + paint) ms'] = time(15, () => { state.market.orderbookHeatmapRows = rows.slice(); painter.drawOrderbookHeatmap(); });
    const palettes = ['dark', 'aurora'];
    out['paint, palette change only ms'] = time(15, (i) => { state.orderbookHeatmap.palette = palettes[i % 2]; painter.drawOrderbookHeatmap(); });
    out['columns painted'] = painter.getColumnCache().columns.length;
    const size = { w: W, h: H };
    out['magnifier per hover frame ms'] = time(60, (i) => {
      const c = candles[100 + (i % 300)];
      state.lastCrosshair = { time: c.time, price: c.close, owner: 'main' };
      ov.g.clearRect(0, 0, W, H);
      painter.drawMagnifier(ov.g, size, chart.timeScale().timeToCoordinate(c.time), series.priceToCoordinate(c.close));
    });
    out['reply bytes'] = reply.length;
    out['reply JSON.parse ms'] = time(5, () => JSON.parse(reply));
    out['reply parse + normalise (rows) ms'] = time(5, () => KSV_orderbookHeatmapData.normalizeRows(JSON.parse(reply)));
    // Order-flow percentile over 30,000 candles: the sorted window against a naive rescan.
    const flowCandles = [];
    for (let i = 0; i < 30000; i++) { const v = 1e6 * (0.5 + rnd()); flowCandles.push({ time: i, volume: v, takerBuyQuote: v * (0.3 + rnd() * 0.4) }); }
    out['order flow, 30,000 candles, lookback 200 ms'] = time(5, () => KSV_orderFlow.computeOrderFlow(flowCandles, { deltaPctlLookback: 200 }));
    out['order flow, 30,000 candles, lookback 5,000 ms'] = time(3, () => KSV_orderFlow.computeOrderFlow(flowCandles, { deltaPctlLookback: 5000 }));
    out['naive percentile rescan, lookback 5,000 ms'] = time(1, () => {
      const d = flowCandles.map((c) => 2 * c.takerBuyQuote - c.volume);
      const r = [];
      for (let i = 0; i < d.length; i++) { let k = 0; const a = Math.max(0, i - 5000); for (let j = a; j < i; j++) if (d[j] <= d[i]) k++; r.push(k); }
      return r;
    });
    return out;
  };
}

const figuresOf = {};

{
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-orderbook-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM, headless: true, viewport: { width: 1280, height: 720 }, deviceScaleFactor: DPR, args: CHROMIUM_ARGS,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.pathname === '/') return route.fulfill({ contentType: 'text/html', body: PAGE });
      if (url.pathname === '/api/market/orderbook-heatmap') return route.fulfill({ contentType: 'application/json', body: REPLY });
      const file = FILES[url.pathname];
      if (!file) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ contentType: 'text/javascript', body: fs.readFileSync(path.join(ROOT, file)) });
    });
    await page.goto('http://bench.test/');
    await page.evaluate(setUpScene);
    const { text, figure } = await page.evaluate(fetchReply, REPLY_PATH);
    figuresOf[`headless Chromium @${DPR}`] = await page.evaluate(([reply, fetched]) => window.__runBench(reply, fetched),
      [text, { 'reply fetched (request interception, in-process) ms': figure }]);
  } finally {
    await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
}

if (WITH_SHELL) {
  if (!process.env.DISPLAY) throw new Error('the shell needs a display: run under xvfb-run');
  const market = await startMarketServer({
    handler: (record) => (record.endpoint === 'orderbook-heatmap'
      ? { status: 200, headers: { 'Content-Type': 'application/json' }, body: REPLY } : undefined),
  });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-orderbook-shell-'));
  // The app page already holds the painter, the data service and the charting library; the
  // scene waits until the page's own start-up has settled.
  fs.writeFileSync(path.join(dir, 'scene.js'), `
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const deadline = Date.now() + 60000;
    while (!document.getElementById('initialLoadingOverlay')?.classList.contains('is-complete') && Date.now() < deadline) await sleep(50);
    await sleep(2000);
    (${setUpScene})();
    const { text, figure } = await (${fetchReply})(${JSON.stringify(REPLY_PATH)});
    return window.__runBench(text, { 'reply through the bridge and relay (fetch to text) ms': figure });`);
  const child = spawn(harness, [path.join(dir, 'scene.js')], {
    env: { ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = JSON.parse(await firstLine(child));
  await exited(child);
  await market.close();
  fs.rmSync(dir, { recursive: true, force: true });
  if (!line.ok) throw new Error(JSON.stringify(line.value));
  figuresOf['real shell (WebKitGTK) @1'] = line.value;
}

const loadAvg = os.loadavg().map((v) => v.toFixed(2)).join(' ');
console.log(`order-book heatmap, canvas 1200 x 640 CSS px; load average ${loadAvg}; figures: median (min)`);
const names = Object.keys(figuresOf);
const keys = [...new Set(names.flatMap((n) => Object.keys(figuresOf[n])))];
console.log(`${''.padEnd(58)}${names.map((n) => n.padEnd(30)).join('')}`);
for (const k of keys) console.log(`${k.padEnd(58)}${names.map((n) => String(figuresOf[n][k] ?? '-').padEnd(30)).join('')}`);
