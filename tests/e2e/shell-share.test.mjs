// The share menu's chart image in the real program: the download lands in the user's download
// folder, and "Copy chart image" leaves a PNG on the desktop clipboard. Candles come through the
// relay from the fixture market service, the exchange calls go to the loopback exchange fake.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test, before, after } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { HAVE_HARNESS, exchangeInitScript, runShell, startFolderLister } from './helpers/shell-harness.mjs';
import { decodePng } from './helpers/png.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';
const SHOTS = process.env.KSV_SHOTS_DIR || null;
const NOW = Date.now();
const HEADER = 44;
const DARK_BACKGROUND = [0x08, 0x0a, 0x0d];

let market;
let exchange;
before(async () => {
  if (skip) return;
  market = await startMarketServer({ handler: marketHandler({ now: NOW }) });
  exchange = await startExchangeFake({ now: () => NOW });
});
after(async () => {
  await market?.close();
  await exchange?.close();
});

// Waits for the drawn chart, clicks the share button and "Copy chart image", then waits for the toast.
const clickImageExport = (toastText, afterToast = '') => `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const deadline = Date.now() + 40000;
  const drawn = () => window.KSV_state && window.KSV_state.state.ui.initialLoadComplete
    && window.KSV_actions && window.KSV_actions.candleSeries && window.KSV_actions.candleSeries.data().length > 100;
  while (!drawn() && Date.now() < deadline) await sleep(100);
  if (!drawn()) return { error: 'chart not drawn' };
  for (let i = 0; i < 4; i++) await frame();
  const box = document.querySelector('#shell .panels').getBoundingClientRect();
  document.getElementById('btnShareChart').click();
  const menuShown = !document.querySelector('#chartShareDesktop .chart-share-menu').hidden;
  document.querySelector('#chartShareDesktop [data-share-action="image"]').click();
  const toast = () => (document.getElementById('toast') || {}).textContent || '';
  while (toast() !== ${JSON.stringify(toastText)} && Date.now() < deadline) await sleep(50);
  const result = {
    toast: toast(), menuShown, width: box.width, height: box.height, dpr: window.devicePixelRatio,
    symbol: window.KSV_actions.getCurrentSymbol(), timeframe: document.getElementById('timeframe').value,
    clipboardItems: typeof ClipboardItem === 'function',
  };
  ${afterToast}
  return result;
`;

// The image is the stack under its header: the size, the dark header with its text, a drawn body.
function assertChartImage(png, v) {
  const img = decodePng(png);
  assert.equal(img.width, Math.max(1, Math.round(v.width * v.dpr)), 'as wide as the panel stack');
  assert.equal(img.height, Math.max(1, Math.round((v.height + HEADER) * v.dpr)), 'the stack plus the 44 px header');
  const s = v.dpr;
  assert.deepEqual(img.pixel(Math.round(4 * s), Math.round(4 * s)).slice(0, 3), DARK_BACKGROUND, 'header background');
  let bright = 0;
  for (let y = Math.round(12 * s); y < Math.round(32 * s); y++) {
    for (let x = Math.round(16 * s); x < Math.round(200 * s); x++) {
      const [r, g, b] = img.pixel(x, y);
      if (r > 150 && g > 150 && b > 150) bright++;
    }
  }
  assert.ok(bright > 40, `the header text is written (${bright} light pixels)`);
  const colours = new Set();
  for (let y = Math.round(HEADER * s); y < img.height; y += 3) {
    for (let x = 0; x < img.width; x += 3) colours.add(img.pixel(x, y).slice(0, 3).join(','));
  }
  assert.ok(colours.size > 30, `the body holds the drawn panels (${colours.size} colours)`);
}

test('the share menu image export lands in the download folder as the PNG of the panel stack with its header',
  { skip, timeout: 180000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-share-'));
    const downloads = path.join(dir, 'Downloads');
    fs.mkdirSync(downloads);
    const lister = await startFolderLister(downloads);
    try {
      // Without clipboard items the image action downloads the file instead.
      const init = exchangeInitScript(exchange, 'delete window.ClipboardItem;\n');
      const [line] = await runShell([clickImageExport('Chart image downloaded', `
        const list = async () => (await fetch(${JSON.stringify(lister.url)})).json();
        let files = await list();
        while (!files.length && Date.now() < deadline) { await sleep(100); files = await list(); }
        result.files = files;
      `)], { marketBase: market.base, env: { KSV_TEST_INIT_SCRIPT: init, XDG_DOWNLOAD_DIR: downloads } });
      assert.equal(line.ok, true, JSON.stringify(line));
      const v = line.value;
      assert.equal(v.error, undefined, JSON.stringify(v));
      assert.equal(v.menuShown, true);
      assert.equal(v.clipboardItems, false);
      assert.equal(v.toast, 'Chart image downloaded');
      assert.deepEqual(v.files, [`ksv-graphtide-${v.symbol.toLowerCase()}-${v.timeframe}.png`]);
      const png = fs.readFileSync(path.join(downloads, v.files[0]));
      if (SHOTS) fs.writeFileSync(path.join(SHOTS, 'shell-share-download.png'), png);
      assertChartImage(png, v);
    } finally {
      await lister.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

test('"Copy chart image" after a click puts the PNG on the desktop clipboard', { skip, timeout: 180000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-share-'));
  const downloads = path.join(dir, 'Downloads');
  fs.mkdirSync(downloads);
  try {
    const init = exchangeInitScript(exchange);
    const [line] = await runShell([clickImageExport('Chart image copied')], {
      marketBase: market.base,
      env: { KSV_TEST_INIT_SCRIPT: init, XDG_DOWNLOAD_DIR: downloads, KSV_TEST_CLIPBOARD_DIR: dir },
    });
    assert.equal(line.ok, true, JSON.stringify(line));
    const v = line.value;
    assert.equal(v.error, undefined, JSON.stringify(v));
    assert.equal(v.toast, 'Chart image copied');
    assert.ok(line.clipboard.targets.includes('image/png'), JSON.stringify(line.clipboard));
    assert.ok(line.clipboard.pngBytes > 1000, JSON.stringify(line.clipboard));
    const png = fs.readFileSync(path.join(dir, 'clipboard-0.png'));
    if (SHOTS) fs.writeFileSync(path.join(SHOTS, 'shell-share-clipboard.png'), png);
    assertChartImage(png, v);
    assert.deepEqual(fs.readdirSync(downloads), [], 'copied, not downloaded');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
