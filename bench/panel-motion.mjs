// Frame times of the panel stack in motion, in headless Chromium:
//   1. dragging the main chart with 10 visible panels and 5,000 candles,
//   2. dragging a splitter between two lower panels,
//   3. the cost of one leader range event fanned out to every follower (synchronous part).
// Two stacks are measured: the terminal page itself on loopback fixtures (paged back to the
// candle count, with its overlays and heatmap), and the page's engines alone (time-axis sync,
// layout manager, viewport policy) on lightweight-charts, one chart per panel as in the terminal.
// Pointer events are driven from here; frame times come from requestAnimationFrame in the page.
// Prints figures, asserts nothing.
//
//   node bench/panel-motion.mjs [--candles 5000] [--panels 10] [--moves 240]
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from '../tests/e2e/helpers/browser.mjs';
import { assetFiles } from '../tools/web-assets.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { marketHandler } from '../tests/fixtures/market-data.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, Number(v)];
}));
const CANDLES = args.candles || 5000;
const PANELS = Math.max(2, args.panels || 10);
const MOVES = args.moves || 240;

const INDICATORS = ['oi', 'funding', 'longShort', 'rsi', 'macd', 'mvrv', 'nupl', 'dxy', 'sopr', 'puell', 'vdd', 'm2'];

function harnessHtml() {
  const lower = INDICATORS.slice(0, PANELS - 2);
  const panel = (id, cls, container, h) => `
    <div id="${id}" class="panel ${cls}" style="height:var(${h});">
      <div id="${container}" class="chart"></div><canvas class="ov"></canvas>
    </div>`;
  const rows = [
    `<div id="mainPanel" class="panel panel-main" style="flex:1 1 auto;min-height:220px;">
       <div id="mainPlot" style="position:absolute;inset:0"><div id="chartMain" class="chart"></div>
       <canvas id="heatmap"></canvas><canvas id="orderbookHeatmap"></canvas><canvas id="overlay"></canvas></div></div>
     <div id="splitter" class="splitter"></div>`,
    `${panel('volumePanel', 'panel-volume', 'chartVolume', '--volumeH')}<canvas id="overlayVolume" style="display:none"></canvas>
     <div id="splitterVolume" class="splitter-indicator"></div>`,
  ];
  for (const key of lower) {
    const Key = key[0].toUpperCase() + key.slice(1);
    rows.push(`${panel(key + 'Panel', 'panel-derivative', 'chart' + Key, '--' + key + 'H')}
      <div id="splitter${Key}" class="splitter-indicator"></div>`);
  }
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><style>
    html,body{margin:0;height:100%;background:#0b0e14;color:#ccc;font:12px sans-serif}
    #shell{height:100vh;--volumeH:90px;${lower.map((k) => `--${k}H:70px;`).join('')}}
    .panels{display:flex;flex-direction:column;height:100%;overflow:hidden}
    .panel{position:relative;flex:0 0 auto}
    .chart{position:absolute;inset:0}
    .ov,#mainPlot canvas{position:absolute;left:0;top:0;pointer-events:none}
    .splitter,.splitter-indicator{height:6px;flex:0 0 6px;background:#222;cursor:row-resize}
  </style></head><body><div id="shell" class="chart-shell"><div class="panels">${rows.join('')}</div></div>
  <script src="/vendor/lightweight-charts.standalone.production.js"></script>
  <script src="/js/core/engine-context.js"></script>
  <script src="/js/core/viewport-policy.js"></script>
  <script src="/js/core/sync.js"></script>
  <script src="/js/core/layout-manager.js"></script>
  <script src="/js/core/panel-registry.js"></script>
  <script>
  (function () {
    const N = ${CANDLES};
    const lower = ${JSON.stringify(lower)};
    const LW = window.LightweightCharts;
    const t0 = 1500000000 - (1500000000 % 14400);
    const candles = [];
    let p = 30000;
    for (let i = 0; i < N; i++) {
      const o = p; p = Math.max(100, p * (1 + Math.sin(i * 0.37) * 0.01 + (((i * 7919) % 13) - 6) * 0.0009));
      candles.push({ time: t0 + i * 14400, open: o, high: Math.max(o, p) * 1.004, low: Math.min(o, p) * 0.996, close: p, volume: 1000 + (i % 50) * 20 });
    }
    const state = { market: { candles }, layout: { programmaticScroll: false, volumeEnabled: true, follow: false, resizing: false, resizeRaf: 0 },
      interaction: { lastInputAt: 0 }, sync: { activeChart: null, activeUntil: 0 }, indicators: {}, history: {} };
    const opts = () => ({ autoSize: true, layout: { background: { type: 'solid', color: 'transparent' }, textColor: '#aaa' },
      grid: { vertLines: { color: 'rgba(255,255,255,0.04)' }, horzLines: { color: 'rgba(255,255,255,0.04)' } },
      rightPriceScale: { minimumWidth: 90 }, timeScale: { visible: false }, crosshair: { mode: 2, vertLine: { visible: false }, horzLine: { visible: false } } });
    const reg = { mainPanel: document.getElementById('mainPanel'), volumePanel: document.getElementById('volumePanel') };
    reg.mainChart = LW.createChart(document.getElementById('chartMain'), opts());
    reg.mainChart.addCandlestickSeries().setData(candles);
    reg.volumeChart = LW.createChart(document.getElementById('chartVolume'), opts());
    reg.volumeChart.addHistogramSeries().setData(candles.map((c) => ({ time: c.time, value: c.volume })));
    lower.forEach((key, k) => {
      const Key = key[0].toUpperCase() + key.slice(1);
      const chart = LW.createChart(document.getElementById('chart' + Key), opts());
      const s = k % 3 === 1 ? chart.addHistogramSeries() : chart.addLineSeries({ lineWidth: 1 });
      s.setData(candles.map((c, i) => ({ time: c.time, value: Math.sin(i / (20 + k)) * 100 + k })));
      reg[key + 'Chart'] = chart;
      reg[key + 'Panel'] = document.getElementById(key + 'Panel');
      state.indicators[key] = true;
    });
    let layout = null;
    const sync = KSV_sync.create({ state, getCharts: () => ({ ...reg }), getVisiblePanelsInOrder: () => layout ? layout.getVisiblePanelsInOrder() : [], scheduleFns: {} });
    const charts = Object.keys(reg).filter((k) => k.endsWith('Chart')).map((k) => reg[k]);
    const containers = ['chartMain', 'chartVolume'].concat(lower.map((k) => 'chart' + k[0].toUpperCase() + k.slice(1)));
    charts.forEach((c, i) => sync.registerChartForTimeSync(c, document.getElementById(containers[i])));
    const resizeWork = [];
    layout = KSV_layoutManager.createLayoutManager({ state, scheduleRedraw: () => {}, schedulePersistLayout: () => {},
      requestAnimationFrame: (cb) => requestAnimationFrame((ts) => { const a = performance.now(); cb(ts); resizeWork.push(performance.now() - a); }),
      get mainChart() { return reg.mainChart; }, get volumeChart() { return reg.volumeChart; } });
    layout.updateSplittersVisibility();
    document.querySelectorAll('.splitter, .splitter-indicator').forEach((s) => layout.bindPairSplitter(s));
    sync.applySharedTimeAxisVisibility();
    sync.applyInitialViewport();

    const frames = [];
    let recording = false;
    let last = 0;
    function tick(ts) {
      if (recording && last) frames.push(ts - last);
      last = ts;
      requestAnimationFrame(tick);
    }
    requestAnimationFrame(tick);
    window.__bench = {
      start() { frames.length = 0; last = 0; recording = true; },
      stop() { recording = false; return frames.slice(); },
      resizeWork() { return resizeWork.splice(0); },
      ranges() { return charts.map((c) => c.timeScale().getVisibleLogicalRange()); },
      fanOut(n) {
        const main = reg.mainChart;
        const base = main.timeScale().getVisibleLogicalRange();
        const times = [];
        for (let i = 0; i < n; i++) {
          const r = { from: base.from + (i % 2 ? 0.5 : -0.5), to: base.to + (i % 2 ? 0.5 : -0.5) };
          state.sync.activeChart = null;
          const a = performance.now();
          sync.syncAllPanelsFrom(main, r);
          times.push(performance.now() - a);
        }
        return times;
      },
      // Frame work after one range change fanned out to every chart: the charts paint in the
      // next frame's callbacks, before a callback queued after them.
      async paintCost(n) {
        const main = reg.mainChart;
        const base = main.timeScale().getVisibleLogicalRange();
        const out = [];
        for (let i = 0; i < n; i++) {
          await new Promise((resolve) => requestAnimationFrame(() => {
            const d = i % 2 ? 0.5 : -0.5;
            main.timeScale().setVisibleLogicalRange({ from: base.from + d, to: base.to + d });
            requestAnimationFrame((ts) => { out.push(performance.now() - ts); resolve(); });
          }));
        }
        return out;
      },
      heights() { return lower.concat(['volume']).map((k) => document.getElementById(k + 'Panel').getBoundingClientRect().height); },
      splitterY() { const s = document.getElementById('splitterVolume').getBoundingClientRect(); return s.top + s.height / 2; },
    };
  })();
  </script></body></html>`;
}

function serve() {
  const files = new Map(assetFiles().map((a) => [a.url, a.file]));
  const html = harnessHtml();
  const server = http.createServer((req, res) => {
    const url = req.url.split('?')[0];
    if (url === '/' || url === '/bench.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(html);
      return;
    }
    const file = files.get(url);
    if (!file) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': url.endsWith('.js') ? 'text/javascript' : 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function stats(list) {
  const s = list.slice().sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * (s.length - 1)))];
  const mean = s.reduce((a, b) => a + b, 0) / Math.max(1, s.length);
  return { n: s.length, mean: mean.toFixed(2), p50: q(0.5).toFixed(2), p95: q(0.95).toFixed(2), max: s[s.length - 1].toFixed(2) };
}

async function drag(page, from, to, steps) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) {
    const f = i / steps;
    // Back and forth, so the view never runs out of data.
    const k = Math.sin(f * Math.PI * 4);
    await page.mouse.move(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k);
    await page.waitForTimeout(8);
  }
  await page.mouse.up();
}


const LAUNCH = {
  executablePath: CHROMIUM,
  headless: true,
  viewport: { width: 1400, height: 1000 },
  args: CHROMIUM_ARGS,
};

// Frame recorder installed in a page: intervals between animation frames while recording.
function installFrameRecorder() {
  const frames = [];
  let recording = false;
  let last = 0;
  const tick = (ts) => {
    if (recording && last) frames.push(ts - last);
    last = ts;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__frames = {
    start() { frames.length = 0; last = 0; recording = true; },
    stop() { recording = false; return frames.slice(); },
  };
}

async function measureTerminal(browser) {
  const ex = await startExchangeFake();
  const site = await startPageServer({ marketHandler: marketHandler({}) });
  const page = await browser.newPage();
  await page.addInitScript(({ rest, stream }) => {
    window.BINANCE_FUTURES_REST_BASE = rest;
    window.BINANCE_FUTURES_STREAM_BASE = stream;
  }, { rest: ex.restBase, stream: ex.streamBase });
  await page.addInitScript(installFrameRecorder);
  try {
    await page.goto(`${site.url}/`);
    await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.market.candles.length > 0
      && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 30000 });
    // Older pages until the candle count is reached, then the panels.
    const n = await page.evaluate(async (want) => {
      const s = window.KSV_state.state;
      for (let i = 0; i < 60 && s.market.candles.length < want && s.history.hasMore; i++) {
        await window.KSV_actions.maybeLoadMoreHistory({ force: true });
      }
      return s.market.candles.length;
    }, CANDLES);
    const keys = ['rsi', 'macd', 'mayerMultiple', 'volatility', 'openInterest', 'fundingRate', 'longShortRatio', 'fearGreed', 'mvrv', 'nupl']
      .slice(0, PANELS - 2);
    await page.evaluate(async (list) => {
      const s = window.KSV_state.state;
      for (const k of list) s.indicators[k] = true;
      window.KSV_actions.applyIndicatorsUi();
      window.KSV_actions.applyDerivativePanelsVisibility();
      if (window.KSV_actions.refreshDerivativesData) await window.KSV_actions.refreshDerivativesData();
      window.KSV_actions.rebuildDerivedSeries({ preserveViewport: true, syncViewport: true });
    }, keys);
    await page.waitForTimeout(2500);
    const visible = await page.evaluate(() => Array.from(document.querySelectorAll('.panels > .panel')).filter((p) => p.style.display !== 'none').length);
    const chart = await page.evaluate(() => {
      const r = document.getElementById('chartMain').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.evaluate(() => window.__frames.start());
    await page.waitForTimeout(1000);
    const idle = await page.evaluate(() => window.__frames.stop());
    await page.evaluate(() => window.__frames.start());
    await drag(page, chart, { x: chart.x - 300, y: chart.y }, MOVES);
    const pan = await page.evaluate(() => window.__frames.stop());
    const y = await page.evaluate(() => {
      const sp = Array.from(document.querySelectorAll('.panels > *')).find((el) => el.dataset.ksvPrev === 'volumePanel');
      const r = sp.getBoundingClientRect();
      return r.top + r.height / 2;
    });
    await page.evaluate(() => window.__frames.start());
    await drag(page, { x: chart.x, y }, { x: chart.x, y: y + 40 }, MOVES);
    const split = await page.evaluate(() => window.__frames.stop());
    console.log(`terminal page: ${visible} visible panels, ${n} candles`);
    console.log('  frame interval idle (ms)        ', stats(idle));
    console.log('  frame interval, main pan (ms)   ', stats(pan));
    console.log('  frame interval, splitter (ms)   ', stats(split));
  } finally {
    await page.close();
    await site.close();
    await ex.close();
  }
}

async function measureEngines(browser) {
  const server = await serve();
  const { port } = server.address();
  const page = await browser.newPage();
  try {
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForFunction(() => !!window.__bench);
    await page.waitForTimeout(500);

    await page.evaluate(() => window.__bench.start());
    await page.waitForTimeout(1000);
    const idle = await page.evaluate(() => window.__bench.stop());

    await page.evaluate(() => window.__bench.start());
    await drag(page, { x: 600, y: 200 }, { x: 300, y: 200 }, MOVES);
    const pan = await page.evaluate(() => window.__bench.stop());
    const ranges = await page.evaluate(() => window.__bench.ranges());
    const aligned = ranges.every((r) => Math.abs(r.from - ranges[0].from) < 0.01 && Math.abs(r.to - ranges[0].to) < 0.01);

    const y = await page.evaluate(() => window.__bench.splitterY());
    await page.evaluate(() => window.__bench.resizeWork());
    await page.evaluate(() => window.__bench.start());
    await drag(page, { x: 500, y }, { x: 500, y: y + 40 }, MOVES);
    const split = await page.evaluate(() => window.__bench.stop());
    const resizeFrames = await page.evaluate(() => window.__bench.resizeWork());

    const fan = await page.evaluate(() => window.__bench.fanOut(400));
    const paint = await page.evaluate(() => window.__bench.paintCost(120));
    const oneBefore = await page.evaluate(() => window.__bench.heights());
    await page.mouse.move(500, y);
    await page.mouse.down();
    for (let i = 1; i <= 20; i++) await page.mouse.move(500, y + i * 2);
    await page.mouse.up();
    await page.waitForTimeout(100);
    const oneAfter = await page.evaluate(() => window.__bench.heights());

    console.log(`engines alone: ${PANELS} panels, ${CANDLES} candles`);
    console.log('  frame interval idle (ms)        ', stats(idle));
    console.log('  frame interval, main pan (ms)   ', stats(pan), aligned ? 'followers aligned' : 'FOLLOWERS NOT ALIGNED');
    console.log('  frame interval, splitter (ms)   ', stats(split));
    console.log('    of which our resize frame (ms)', stats(resizeFrames));
    console.log('  fan-out, one range event (ms)   ', stats(fan));
    console.log('  paint after one fanned-out range change, all charts (ms)', stats(paint));
    console.log('  a 40 px splitter drag changed panel heights by (lower panels..., volume)',
      oneAfter.map((h, i) => Math.round(h - oneBefore[i])).join(' '));
  } finally {
    await page.close();
    server.close();
  }
}

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-'));
const browser = await chromium.launchPersistentContext(userDataDir, LAUNCH);
try {
  console.log(`panel-motion: ${MOVES} pointer moves per drag, Chromium headless (software rendering), ${os.cpus().length} CPUs`);
  await measureTerminal(browser);
  await measureEngines(browser);
} finally {
  await browser.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
