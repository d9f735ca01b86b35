// Order-book heatmap costs in headless Chromium over a real chart: one full paint of 600 snapshots
// x 300 levels (cold: new rows; geometry: a new list of known rows; colours only: a palette change),
// the magnifier per hover frame, the parse of a ~6 MB "orderbook-heatmap" reply, and the order-flow
// percentile over 30,000 candles against a naive rescan of the lookback.
// usage: node bench/orderbook-heatmap.mjs [--dpr 2]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from '../tests/e2e/helpers/browser.mjs';
import { orderbookHeatmapReply } from '../tests/fixtures/market-data.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dprArg = process.argv.indexOf('--dpr');
const DPR = dprArg > 0 ? Number(process.argv[dprArg + 1]) || 1 : 1;
const FILES = {
  '/lwc.js': 'node_modules/lightweight-charts/dist/lightweight-charts.standalone.production.js',
  '/api.js': 'web/js/utils/api.js',
  '/colors.js': 'web/js/utils/colors.js',
  '/data.js': 'web/js/data/orderbook-heatmap-data.js',
  '/painter.js': 'web/js/core/orderbook-heatmap-painter.js',
  '/order-flow.js': 'web/js/core/order-flow.js',
};
const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);
// About 6 MB: 600 snapshots of 150 levels per side over the aggregate of all exchanges.
const q = new URLSearchParams({ exchange: 'all', from: String(NOW / 1000 - 599 * 900), to: String(NOW / 1000), maxPoints: '600', levelsPerSide: '150' });
const REPLY = JSON.stringify(orderbookHeatmapReply(q, { now: NOW }));

const PAGE = `<!doctype html><html><head><style>
  html, body { margin: 0; background: #0b0d10; }
  #plot { position: relative; width: 1200px; height: 640px; }
  #chart, #ob, #overlay { position: absolute; inset: 0; width: 1200px; height: 640px; }
  #ob, #overlay { pointer-events: none; }
</style>
${Object.keys(FILES).map((f) => `<script src="${f}"></script>`).join('')}</head>
<body><div id="plot"><canvas id="ob"></canvas><div id="chart"></div><canvas id="overlay"></canvas></div></body></html>`;

function setUpScene() {
  const W = 1200, H = 640;
  const dpr = window.devicePixelRatio || 1;
  const sized = (id) => { const c = document.getElementById(id); c.width = W * dpr; c.height = H * dpr; const g = c.getContext('2d'); g.setTransform(dpr, 0, 0, dpr, 0, 0); return { c, g }; };
  const ob = sized('ob');
  const ov = sized('overlay');
  const chart = LightweightCharts.createChart(document.getElementById('chart'), { width: W, height: H, layout: { background: { color: 'transparent' } } });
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
  const time = (n, f) => { const out = []; for (let i = 0; i < n; i++) { const a = performance.now(); f(i); out.push(performance.now() - a); } return `${median(out).toFixed(2)} (min ${Math.min(...out).toFixed(2)})`; };
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

  window.__runBench = async (reply) => {
    await frame();
    const out = {};
    out['paint, cold (new rows: aggregate, project, paint) ms'] = time(9, () => { state.market.orderbookHeatmapRows = makeRows(); painter.drawOrderbookHeatmap(); });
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

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-orderbook-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: CHROMIUM, headless: true, viewport: { width: 1280, height: 720 }, deviceScaleFactor: DPR, args: CHROMIUM_ARGS,
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/') return route.fulfill({ contentType: 'text/html', body: PAGE });
    const file = FILES[url.pathname];
    if (!file) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ contentType: 'text/javascript', body: fs.readFileSync(path.join(ROOT, file)) });
  });
  await page.goto('http://bench.test/');
  await page.evaluate(setUpScene);
  const figures = await page.evaluate((reply) => window.__runBench(reply), REPLY);
  console.log(`order-book heatmap, headless Chromium, canvas 1200 x 640 CSS px, device pixel ratio ${DPR}`);
  for (const [k, v] of Object.entries(figures)) console.log(`${k.padEnd(56)} ${v}`);
} finally {
  await context.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
