// The page's screenshots from two trees side by side, on the same fixtures and the same frozen
// clock: the default view, ten panels, and both heatmaps with the volume profile. Prints how many
// pixels differ per view (and where), saves both pictures and a difference mask; asserts nothing.
// In Chromium, and in our window when both trees have a test build.
//
//   node bench/compare-screenshots.mjs --before /work/main [--after .] [--out /tmp/shots-compare] [--tolerance 8]
//   (under xvfb-run -a for our window: each tree's build-test/tests/native/ksv_shell_harness)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { openBrowser } from '../tests/e2e/helpers/browser.mjs';
import { decodePng } from '../tests/e2e/helpers/png.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { marketHandler } from '../tests/fixtures/market-data.mjs';
import { exited, firstLine } from './shell-harness.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, v];
}));
const BEFORE = path.resolve(args.before || '/work/main');
const AFTER = path.resolve(args.after || '.');
const OUT = path.resolve(args.out || path.join(os.tmpdir(), 'shots-compare'));
// Two runs of one tree already differ by a level or two of a channel inside the heatmaps (up to
// 355,000 such pixels, none by more than 8): a difference counts above this.
const TOLERANCE = Number(args.tolerance ?? 8);
const WIDTH = 1600;
const HEIGHT = 1000;
// A candle boundary plus a while, so the countdown and the forming bar read the same in every run.
const NOW = Date.UTC(2026, 11, 15, 13, 21, 7);
fs.mkdirSync(OUT, { recursive: true });

// Runs in the page: waits for the first load, sets the view up, and resolves once it has settled.
const setUp = (view) => `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let deadline = Date.now() + 60000;
  while (!(window.KSV_actions && window.KSV_actions.getState && window.KSV_actions.getState() && window.KSV_actions.getState().ui.initialLoadComplete) && Date.now() < deadline) await sleep(50);
  const s = window.KSV_actions.getState();
  const view = ${JSON.stringify(view)};
  if (view !== 'default') {
    const on = view === 'ten panels'
      ? ['rsi', 'macd', 'mayerMultiple', 'volatility', 'openInterest', 'fundingRate', 'longShortRatio', 'fearGreed']
      : ['vpvr', 'orderbookHeatmap'];
    for (const k of on) s.indicators[k] = true;
    if (view === 'heatmaps') s.heatmap.enabled = true;
    window.KSV_actions.applyIndicatorsUi();
    window.KSV_actions.applyDerivativePanelsVisibility();
    if (window.KSV_actions.refreshDerivativesData) await window.KSV_actions.refreshDerivativesData();
    window.KSV_actions.rebuildDerivedSeries({ preserveViewport: true, syncViewport: true });
    deadline = Date.now() + 20000;
    if (view === 'heatmaps') while (!(s.orderbookHeatmap.hasLoaded && (s.market.heatmapPerCandle || []).length) && Date.now() < deadline) await sleep(50);
  }
  await sleep(2500);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return true;`;

const VIEWS = ['default', 'ten panels', 'heatmaps'];

// Date.now and new Date() read the frozen time (an hour on for every real hour); timers run as usual.
const frozenClock = (now) => `(() => {
  const NOW = ${now}; const RealDate = Date; const started = performance.now();
  const at = () => NOW + Math.floor((performance.now() - started) / 3600000);
  class FrozenDate extends RealDate { constructor(...a) { if (a.length) super(...a); else super(at()); } static now() { return at(); } }
  window.Date = FrozenDate;
  // And the same sequence of random numbers in every run.
  let seed = 20261215;
  Math.random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
})();`;

function diff(a, b) {
  if (a.width !== b.width || a.height !== b.height) return { size: `${a.width}x${a.height} vs ${b.width}x${b.height}` };
  let count = 0;
  let slight = 0;
  let box = null;
  const mask = Buffer.alloc(a.width * a.height);
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const p = a.pixel(x, y);
      const q = b.pixel(x, y);
      const most = Math.max(Math.abs(p[0] - q[0]), Math.abs(p[1] - q[1]), Math.abs(p[2] - q[2]));
      if (most > 0) slight++;
      if (most > TOLERANCE) {
        count++;
        mask[y * a.width + x] = 255;
        box = box ? { l: Math.min(box.l, x), t: Math.min(box.t, y), r: Math.max(box.r, x), b: Math.max(box.b, y) } : { l: x, t: y, r: x, b: y };
      }
    }
  }
  return { count, slight, box, mask, width: a.width, height: a.height };
}

// A grey PNG of the differing pixels.
function maskPng({ mask, width, height }) {
  const rows = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y++) mask.copy(rows, y * (width + 1) + 1, y * width, (y + 1) * width);
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(zlib.crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13); ihdr.writeUInt32BE(width, 0); ihdr.writeUInt32BE(height, 4); ihdr[8] = 8; ihdr[9] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

function report(engine, view, before, after) {
  const d = diff(decodePng(before), decodePng(after));
  const name = `${engine}-${view.replace(/\s+/g, '-')}`;
  fs.writeFileSync(path.join(OUT, `${name}-before.png`), before);
  fs.writeFileSync(path.join(OUT, `${name}-after.png`), after);
  if (d.size) return console.log(`${engine.padEnd(9)} ${view.padEnd(11)} sizes differ: ${d.size}`);
  if (d.count) fs.writeFileSync(path.join(OUT, `${name}-diff.png`), maskPng(d));
  const where = d.box ? ` within x ${d.box.l}-${d.box.r}, y ${d.box.t}-${d.box.b}` : '';
  console.log(`${engine.padEnd(9)} ${view.padEnd(11)} ${String(d.count).padStart(7)} pixels differ by more than ${TOLERANCE}${where}; ${d.slight} by any amount`);
}

const exchange = await startExchangeFake({ now: NOW });
const market = await startMarketServer({ handler: marketHandler({ now: NOW }) });

async function chromium() {
  // Each tree's own list of what it serves.
  const served = async (tree) => (await import(path.join(tree, 'tools/web-assets.mjs'))).assetFiles(tree);
  const sites = {
    before: await startPageServer({ market, assets: await served(BEFORE) }),
    after: await startPageServer({ market, assets: await served(AFTER) }),
  };
  const browser = await openBrowser({
    viewport: { width: WIDTH, height: HEIGHT },
    forward: { 'https://fapi.binance.com': exchange.restBase, 'wss://fstream.binance.com': exchange.streamBase },
  });
  try {
    for (const view of VIEWS) {
      const shots = {};
      for (const side of ['before', 'after']) {
        const page = await browser.context.newPage();
        await page.addInitScript(frozenClock(NOW));
        await page.goto(`${sites[side].url}/index.html`, { timeout: 120000 });
        await page.evaluate(`(async () => { ${setUp(view)} })()`);
        shots[side] = await page.screenshot();
        await page.close();
      }
      report('chromium', view, shots.before, shots.after);
    }
  } finally {
    await browser.close();
    await sites.before.close();
    await sites.after.close();
  }
}

async function ours() {
  const harness = (tree) => path.join(tree, 'build-test/tests/native/ksv_shell_harness');
  if (!process.env.DISPLAY) return console.log('our window skipped: run under xvfb-run');
  for (const tree of [BEFORE, AFTER]) if (!fs.existsSync(harness(tree))) return console.log(`our window skipped: no ${harness(tree)}`);
  for (const view of VIEWS) {
    const shots = {};
    for (const [side, tree] of [['before', BEFORE], ['after', AFTER]]) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-shots-'));
      fs.writeFileSync(path.join(dir, 'probe.js'), `${frozenClock(NOW)}
        window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(exchange.restBase)}; window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(exchange.streamBase)};`);
      fs.writeFileSync(path.join(dir, 'shot.js'), setUp(view));
      const child = spawn(harness(tree), [path.join(dir, 'shot.js')], {
        env: { ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, KSV_TEST_PAGE_URL: 'index.html',
               KSV_TEST_INIT_SCRIPT: path.join(dir, 'probe.js'), KSV_TEST_WINDOW_SIZE: `${WIDTH}x${HEIGHT}`, KSV_TEST_SCREENSHOT_DIR: dir },
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      const line = JSON.parse(await firstLine(child));
      await exited(child);
      if (!line.ok) throw new Error(JSON.stringify(line));
      const png = fs.readdirSync(dir).find((f) => f.endsWith('.png'));
      if (!png) return console.log('our window skipped: the harness saved no screenshot');
      shots[side] = fs.readFileSync(path.join(dir, png));
    }
    report('ours', view, shots.before, shots.after);
  }
}

try {
  console.log(`before ${BEFORE}, after ${AFTER}; pictures in ${OUT}`);
  await chromium();
  await ours();
} finally {
  await market.close();
  await exchange.close();
}
