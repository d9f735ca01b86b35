// Liquidation heatmap build and paint in headless Chromium over a real chart: one build and one
// full paint at 300 x 4h, 1,000 x 1m and 30,000 x 1m (a paged-back history, 1,000 bars in view),
// then paints per second while the chart pans in fast mode.
// usage: node bench/overlays.mjs [--dpr 2]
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
  '/engine-context.js': 'web/js/core/engine-context.js',
  '/liquidation-heatmap-model.js': 'web/js/core/liquidation-heatmap-model.js',
  '/heatmap.js': 'web/js/draw/heatmap.js',
  '/liquidation-heatmap-painter.js': 'web/js/core/liquidation-heatmap-painter.js',
  '/overlay-renderers.js': 'web/js/core/overlay-renderers.js',
};

const PAGE = `<!doctype html><html><head><style>
  html, body { margin: 0; background: #0b0d10; }
  #plot { position: relative; width: 1200px; height: 640px; }
  #chart { position: absolute; inset: 0; }
  #heatmap { position: absolute; inset: 0; width: 1200px; height: 640px; pointer-events: none; }
</style>
<script src="/lwc.js"></script><script src="/colors.js"></script><script src="/engine-context.js"></script>
<script src="/liquidation-heatmap-model.js"></script><script src="/heatmap.js"></script>
<script src="/liquidation-heatmap-painter.js"></script><script src="/overlay-renderers.js"></script></head>
<body><div id="plot"><div id="chart"></div><canvas id="heatmap"></canvas></div></body></html>`;

// Runs in the page: a deterministic random walk, the chart, the model and the painter.
function setUpScene() {
  const W = 1200;
  const H = 640;
  const dpr = window.devicePixelRatio || 1;
  const canvas = document.getElementById('heatmap');
  canvas.width = W * dpr;
  canvas.height = H * dpr;
  const g = canvas.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  const chart = LightweightCharts.createChart(document.getElementById('chart'), {
    width: W, height: H, layout: { background: { color: 'transparent' }, textColor: '#ccc' },
    timeScale: { timeVisible: true }, crosshair: { vertLine: { visible: false }, horzLine: { visible: false } },
  });
  const series = chart.addCandlestickSeries();
  const state = {
    heatmap: { enabled: true, opacity: 0.55, autoContrast: true, autoMax: 0, lut: KSV_colors.buildHeatmapLut(KSV_colors.HEATMAP_PALETTES.dark), paletteId: 'dark' },
    market: { heatmapPerCandle: [], maxHeatmapValue: 0, heatmapMeta: { rangeStep: 0, minRange: 0, maxRange: 0 } },
  };
  let interacting = false;
  const renderer = KSV_overlayRenderers.createOverlayRenderers({
    state,
    heatmap: canvas,
    heatmapCtx: g,
    getMainTimeScale: () => chart.timeScale(),
    toX: (t) => chart.timeScale().timeToCoordinate(t),
    toY: (p) => series.priceToCoordinate(p),
    isInteractingNow: () => interacting,
    getHeatColor: (v, m) => state.heatmap.lut[Math.max(0, Math.min(255, Math.floor((m > 0 ? v / m : 0) * 255)))],
  });

  function candles(n, step, seed) {
    let s = seed >>> 0;
    const rnd = () => ((s = (s * 1664525 + 1013904223) >>> 0) / 4294967296);
    const out = new Array(n);
    let close = 97000;
    const vol = step >= 14400 ? 0.02 : 0.0025;
    for (let i = 0; i < n; i++) {
      const open = close;
      close = open * (1 + (rnd() - 0.5) * vol);
      out[i] = {
        time: 1700000000 + i * step, open, close,
        high: Math.max(open, close) * (1 + rnd() * vol * 0.3), low: Math.min(open, close) * (1 - rnd() * vol * 0.3),
        volume: (50 + rnd() * 400) * close,
      };
    }
    return out;
  }

  function median(list) {
    const s = list.slice().sort((a, b) => a - b);
    return s[s.length >> 1];
  }

  function frame() {
    return new Promise((resolve) => requestAnimationFrame(() => resolve()));
  }

  async function scenario(name, n, step, tf, visibleBars) {
    const list = candles(n, step, 11);
    series.setData(list);
    const builds = [];
    let result = null;
    for (let i = 0; i < 7; i++) {
      const t0 = performance.now();
      result = KSV_heatmap.buildLiquidationHeatmapData(list, tf);
      builds.push(performance.now() - t0);
    }
    state.market.heatmapPerCandle = result.perCandle;
    state.market.maxHeatmapValue = result.maxValue;
    state.market.heatmapMeta = result.meta;
    const to = n - 1 - Math.floor((n - visibleBars) / 2 * (n > 10000 ? 1 : 0));
    chart.timeScale().setVisibleLogicalRange({ from: to - visibleBars + 1, to });
    await frame();
    await frame();
    const paints = [];
    interacting = false;
    for (let i = 0; i < 15; i++) {
      const t0 = performance.now();
      renderer.drawHeatmap();
      paints.push(performance.now() - t0);
    }
    // Panning: shift the view every frame, one fast-mode paint per frame, as the scheduler does.
    interacting = true;
    const panPaints = [];
    let frames = 0;
    const started = performance.now();
    let pos = to;
    while (performance.now() - started < 2000) {
      pos -= Math.max(1, Math.round(visibleBars / 120));
      if (pos - visibleBars < 0) pos = n - 1;
      chart.timeScale().setVisibleLogicalRange({ from: pos - visibleBars + 1, to: pos });
      await frame();
      const t0 = performance.now();
      renderer.drawHeatmap();
      panPaints.push(performance.now() - t0);
      frames += 1;
    }
    const seconds = (performance.now() - started) / 1000;
    interacting = false;
    return {
      name,
      bins: result.store ? result.store.nBins : 0,
      step: Number(result.meta.rangeStep.toFixed(2)),
      firstBuildMs: Number(builds[0].toFixed(2)),
      buildMs: Number(median(builds.slice(1)).toFixed(2)),
      paintMs: Number(median(paints).toFixed(2)),
      maxPaintMs: Number(Math.max(...paints.slice(1)).toFixed(2)),
      panPaintsPerSec: Number((frames / seconds).toFixed(1)),
      panPaintMs: Number(median(panPaints).toFixed(2)),
    };
  }

  window.__runBench = async () => [
    await scenario('300 x 4h', 300, 14400, '4h', 300),
    await scenario('1,000 x 1m', 1000, 60, '1m', 1000),
    await scenario('30,000 x 1m (1,000 in view)', 30000, 60, '1m', 1000),
  ];
  window.__setUp = true;
}

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-overlays-'));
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
  console.log(`liquidation heatmap, headless Chromium, canvas 1200 x 640 CSS px, device pixel ratio ${DPR}`);
  console.table(rows);
} finally {
  await context.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
