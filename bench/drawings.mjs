// Drawing primitives in headless Chromium over a real chart: one paint of 200 mixed drawings
// plus a 5,000-point brush stroke, and one hover hit test over all of them (a miss, so every
// drawing is tested, as on most mouse moves), each as the median of many runs.
// usage: node bench/drawings.mjs [--dpr 2]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from '../tests/e2e/helpers/browser.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dprArg = process.argv.indexOf('--dpr');
const DPR = dprArg > 0 ? Number(process.argv[dprArg + 1]) || 1 : 1;
const FILES = {
  '/lwc.js': 'node_modules/lightweight-charts/dist/lightweight-charts.standalone.production.js',
  '/colors.js': 'web/js/utils/colors.js',
  '/formatters.js': 'web/js/utils/formatters.js',
  '/primitives.js': 'web/js/draw/primitives.js',
};

const PAGE = `<!doctype html><html><head><style>
  html, body { margin: 0; background: #0b0d10; }
  #chart { width: 1200px; height: 640px; }
</style>
<script src="/lwc.js"></script><script src="/colors.js"></script><script src="/formatters.js"></script>
<script src="/primitives.js"></script></head>
<body><div id="chart"></div><canvas id="scratch" width="1200" height="640"></canvas></body></html>`;

function setUpScene() {
  const dpr = window.devicePixelRatio || 1;
  const chart = LightweightCharts.createChart(document.getElementById('chart'), { width: 1200, height: 640 });
  const series = chart.addCandlestickSeries();
  let s = 7;
  const rnd = () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
  const bars = [];
  let close = 97000;
  for (let i = 0; i < 1000; i++) {
    const open = close;
    close = open * (1 + (rnd() - 0.5) * 0.01);
    bars.push({ time: 1700000000 + i * 900, open, close, high: Math.max(open, close) * 1.002, low: Math.min(open, close) * 0.998 });
  }
  series.setData(bars);
  const P = KSV_primitives;
  const pt = (i, price) => ({ time: bars[i].time, logical: i, price });
  const at = () => {
    const i = Math.floor(rnd() * 990);
    return pt(i, bars[i].close * (1 + (rnd() - 0.5) * 0.05));
  };
  const prims = [];
  const makers = [
    () => new P.TrendLinePrimitive(at(), at(), { arrowEnd: rnd() < 0.5 ? 'end' : 'none' }),
    () => new P.RulerPrimitive(at(), at()),
    () => new P.RectanglePrimitive(at(), at()),
    () => new P.HorizontalLinePrimitive(at()),
    () => new P.HorizontalLinePrimitive(at(), { orientation: 'vertical' }),
    () => new P.FibonacciPrimitive(at(), at()),
    () => new P.ParallelChannelPrimitive(at(), at(), at()),
    () => new P.BrushPrimitive(Array.from({ length: 40 }, at)),
    () => new P.TextPrimitive(at(), 'Level'),
  ];
  for (let i = 0; i < 200; i++) prims.push(makers[i % makers.length]());
  const stroke = [];
  for (let i = 0; i < 5000; i++) stroke.push(pt(Math.floor(i / 5.1), 97000 + Math.sin(i / 50) * 800));
  prims.push(new P.BrushPrimitive(stroke));
  prims.forEach((p) => series.attachPrimitive(p));
  chart.timeScale().fitContent();

  const canvas = document.getElementById('scratch');
  canvas.width = 1200 * dpr;
  canvas.height = 640 * dpr;
  const g = canvas.getContext('2d');
  const target = {
    useBitmapCoordinateSpace(fn) {
      fn({ context: g, horizontalPixelRatio: dpr, verticalPixelRatio: dpr, bitmapSize: { width: 1200 * dpr, height: 640 * dpr } });
    },
  };
  const median = (list) => list.slice().sort((a, b) => a - b)[list.length >> 1];
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));

  window.__runBench = async () => {
    await frame();
    await frame();
    const paints = [];
    const flushed = [];
    for (let r = 0; r < 40; r++) {
      g.clearRect(0, 0, canvas.width, canvas.height);
      g.getImageData(0, 0, 1, 1);
      const t0 = performance.now();
      for (const p of prims) for (const v of p.paneViews()) v.renderer().draw(target);
      paints.push(performance.now() - t0);
      g.getImageData(0, 0, 1, 1);
      flushed.push(performance.now() - t0);
    }
    const perKind = {};
    for (const p of prims) {
      const name = p.constructor.name + (p.points && p.points.length > 1000 ? ' (5,000)' : '');
      const t0 = performance.now();
      for (let r = 0; r < 10; r++) for (const v of p.paneViews()) v.renderer().draw(target);
      perKind[name] = (perKind[name] || 0) + (performance.now() - t0) / 10;
    }
    window.__perKind = perKind;
    const strokeOnly = [];
    const brush = prims[prims.length - 1];
    for (let r = 0; r < 40; r++) {
      const t0 = performance.now();
      for (const v of brush.paneViews()) v.renderer().draw(target);
      g.getImageData(0, 0, 1, 1);
      strokeOnly.push(performance.now() - t0);
    }
    const hits = [];
    let found = 0;
    for (let r = 0; r < 200; r++) {
      const x = 5 + (r % 7);
      const y = 3 + (r % 5);
      const t0 = performance.now();
      for (let i = prims.length - 1; i >= 0; i--) {
        if (prims[i]._hitTest(x, y)) { found++; break; }
      }
      hits.push(performance.now() - t0);
    }
    return [
      { case: 'paint 200 drawings + 5,000-point stroke (script)', medianMs: +median(paints).toFixed(3), maxMs: +Math.max(...paints.slice(1)).toFixed(3) },
      { case: 'the same, rasterised (software canvas flush)', medianMs: +median(flushed).toFixed(3), maxMs: +Math.max(...flushed.slice(1)).toFixed(3) },
      { case: 'paint the 5,000-point stroke alone', medianMs: +median(strokeOnly).toFixed(3), maxMs: +Math.max(...strokeOnly.slice(1)).toFixed(3) },
      { case: `hover hit test over all (${found} of 200 runs hit)`, medianMs: +median(hits).toFixed(3), maxMs: +Math.max(...hits.slice(1)).toFixed(3) },
    ];
  };
}

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-drawings-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: CHROMIUM,
  headless: true,
  viewport: { width: 1280, height: 720 },
  deviceScaleFactor: DPR,
  args: CHROMIUM_ARGS,
});
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/' || url.pathname === '/index.html') return route.fulfill({ contentType: 'text/html', body: PAGE });
    const file = FILES[url.pathname];
    if (!file) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ contentType: 'text/javascript', body: fs.readFileSync(path.join(ROOT, file)) });
  });
  await page.goto('http://bench.test/');
  await page.evaluate(setUpScene);
  const rows = await page.evaluate(() => window.__runBench());
  console.log(`drawing primitives, headless Chromium, 1,000 candles, chart 1200 x 640 CSS px, device pixel ratio ${DPR}`);
  console.table(rows);
  console.log(await page.evaluate(() => JSON.stringify(window.__perKind)));
} finally {
  await context.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
