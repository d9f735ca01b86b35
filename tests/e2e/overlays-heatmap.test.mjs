// The overlays in a real page over the fixture market: the liquidation heatmap under the 4h
// chart (its cells on the price axis, following scroll and zoom), the crosshair on every panel,
// and an indicator switched off closing its gap in the stack. Screenshots go to the temp folder.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './helpers/browser.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);
const SHOTS = path.join(os.tmpdir(), 'ksv-e2e-overlays');

async function withTerminal(fn) {
  const ex = await startExchangeFake({ now: () => NOW });
  const site = await startPageServer({ marketHandler: marketHandler({ now: () => NOW }) });
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-overlays-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1400, height: 900 },
    args: CHROMIUM_ARGS,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.addInitScript(`window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(ex.restBase)};
      window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(ex.streamBase)};`);
    // Only the loopback servers exist for this page.
    await page.route((url) => !url.href.startsWith(site.url) && !url.href.startsWith(ex.restBase), (r) => r.abort());
    await page.goto(`${site.url}/`);
    await page.waitForFunction(() => {
      const a = window.KSV_actions;
      const s = a && a.getState();
      const c = document.getElementById('heatmap');
      const app = document.querySelector('.app');
      return s && s.ui.initialLoadComplete && app && !app.classList.contains('is-initial-loading') && !document.querySelector('.initial-loading-overlay.is-visible') &&
        s.market.heatmapPerCandle.length > 0 && !s.heatmap.building && c && c.width >= c.clientWidth && c.clientWidth > 600;
    }, null, { timeout: 20000 });
    // The start-up overlay fades out after the reveal.
    await page.waitForFunction(() => {
      const o = document.getElementById('initialLoadingOverlay');
      return !o || getComputedStyle(o).display === 'none' || getComputedStyle(o).visibility === 'hidden' || Number(getComputedStyle(o).opacity) === 0;
    }, null, { timeout: 10000 });
    await settle(page);
    fs.mkdirSync(SHOTS, { recursive: true });
    await fn(page);
  } finally {
    await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
    await site.close();
    await ex.close();
  }
}

// Lets the throttled heatmap and the overlay frames run after a change.
const settle = settlePaints;

// In the page: a cell of a column in view that is clearly coloured while the bin below it is
// not coloured at all (its palette index is 0 at the paint's colour maximum), and the heatmap's
// alpha just above and just below the cell's lower price edge, and just below its upper edge.
function probeCellEdges() {
  const s = KSV_actions.getState();
  const columns = s.market.heatmapPerCandle;
  const step = s.market.heatmapMeta.rangeStep;
  const M = s.heatmap.autoMax || s.market.maxHeatmapValue;
  const ts = KSV_actions.mainChart.timeScale();
  const series = KSV_actions.candleSeries;
  const canvas = document.getElementById('heatmap');
  const ratio = canvas.width / canvas.clientWidth;
  const g = canvas.getContext('2d');
  const alphaAt = (x, y) => g.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data[3];
  const index = (v) => Math.floor(Math.min(1, v / M) * 255);
  const range = ts.getVisibleLogicalRange();
  const mid = Math.round((range.from + range.to) / 2);
  for (let d = 0; d < 60; d++) {
    for (const k of [mid - d, mid + d]) {
      const col = columns[k];
      if (!col) continue;
      const x = ts.timeToCoordinate(col.time);
      if (x === null || x < 20 || x > canvas.clientWidth - 120) continue;
      const points = col.points;
      const valueAt = (price) => {
        const p = points.find((q) => Math.abs(q.priceRange - price) < step / 1000);
        return p ? p.value : 0;
      };
      for (const p of points) {
        if (index(p.value) < 20 || index(valueAt(p.priceRange - step)) > 0) continue;
        const yLow = series.priceToCoordinate(p.priceRange);
        const yHigh = series.priceToCoordinate(p.priceRange + step);
        if (yLow === null || yHigh === null || yLow - yHigh < 8 || yHigh < 5 || yLow > canvas.clientHeight - 40) continue;
        return {
          price: p.priceRange, x, yLow, yHigh,
          insideLow: alphaAt(x, yLow - 2), outsideLow: alphaAt(x, yLow + 2), insideHigh: alphaAt(x, yHigh + 2),
        };
      }
    }
  }
  return null;
}

function paintedShare(id) {
  const c = document.getElementById(id);
  const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i]) n += 1;
  return n / (c.width * c.height);
}

function assertEdges(cell, when) {
  assert.ok(cell, `${when}: a strong cell with an empty bin below is in view`);
  assert.ok(cell.insideLow > 0, `${when}: painted just above the lower price edge ${JSON.stringify(cell)}`);
  assert.equal(cell.outsideLow, 0, `${when}: nothing just below the lower price edge ${JSON.stringify(cell)}`);
  assert.ok(cell.insideHigh > 0, `${when}: painted just below the upper price edge ${JSON.stringify(cell)}`);
}

test('liquidation heatmap: drawn under the 4h chart, cells on the price axis, following scroll and zoom', async () => {
  await withTerminal(async (page) => {
    const palette = await page.evaluate(() => KSV_actions.getState().heatmap.paletteId);
    assert.equal(palette, 'pureGray', 'the default palette follows the default theme');
    const share = await page.evaluate(paintedShare, 'heatmap');
    assert.ok(share > 0.2, `the heatmap covers the plot (${share.toFixed(3)})`);
    await page.screenshot({ path: path.join(SHOTS, 'heatmap-4h.png') });
    assertEdges(await page.evaluate(probeCellEdges), 'initial');

    // Scroll back by dragging the plot, then zoom in with the wheel.
    const box = await page.locator('#chartMain').boundingBox();
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    const before = await page.evaluate(() => KSV_actions.mainChart.timeScale().getVisibleLogicalRange());
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(cx + i * 30, cy + i * 4);
    await page.mouse.up();
    await settle(page);
    const scrolled = await page.evaluate(() => KSV_actions.mainChart.timeScale().getVisibleLogicalRange());
    assert.ok(scrolled.from < before.from - 5, 'the drag scrolled the chart back');
    assertEdges(await page.evaluate(probeCellEdges), 'after scrolling');

    await page.mouse.move(cx, cy);
    for (let i = 0; i < 4; i++) await page.mouse.wheel(0, -200);
    await settle(page);
    const zoomed = await page.evaluate(() => KSV_actions.mainChart.timeScale().getVisibleLogicalRange());
    assert.ok(zoomed.to - zoomed.from < scrolled.to - scrolled.from - 5, 'the wheel zoomed in');
    assertEdges(await page.evaluate(probeCellEdges), 'after zooming');
    await page.screenshot({ path: path.join(SHOTS, 'heatmap-zoomed.png') });
  });
});

test('crosshair tags on every panel; an indicator switched off hides its panel and the stack closes up', async () => {
  await withTerminal(async (page) => {
    await page.evaluate(() => {
      const s = KSV_actions.getState();
      s.indicators.rsi = true;
      s.indicators.macd = true;
      KSV_actions.applyIndicatorsUi();
      KSV_actions.applyDerivativePanelsVisibility();
    });
    await page.waitForFunction(() => ['rsiPanel', 'macdPanel'].every((id) => document.getElementById(id).style.display !== 'none'));
    await settlePaints(page);

    const main = await page.locator('#chartMain').boundingBox();
    const x = main.x + main.width * 0.6;
    const y = main.y + main.height * 0.4;
    await page.mouse.move(x - 5, y);
    await page.mouse.move(x, y);
    await settle(page);
    await page.screenshot({ path: path.join(SHOTS, 'crosshair-main.png') });

    // Per overlay canvas: the crosshair's vertical line at the pointer's x, and the tags.
    const seen = await page.evaluate(({ px, py }) => {
      const out = {};
      for (const id of ['overlay', 'overlayVolume', 'overlayRsi', 'overlayMacd']) {
        const c = document.getElementById(id);
        const r = c.getBoundingClientRect();
        const ratio = c.width / r.width;
        const g = c.getContext('2d');
        const alpha = (x, y) => g.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data[3];
        const lx = px - r.left;
        let line = false;
        for (let dx = -1; dx <= 2 && !line; dx++) line = alpha(lx + dx, r.height * 0.3) > 0;
        // A tag is an opaque box: look for one near the right edge at the pointer's height, and
        // near the bottom under the pointer.
        let priceTag = 0;
        const ly = py - r.top;
        for (let xx = r.width - 120; xx < r.width; xx += 2) if (ly > 0 && ly < r.height && alpha(xx, ly) > 200) priceTag += 1;
        let timeTag = 0;
        for (let dx = -40; dx <= 40; dx += 2) if (alpha(lx + dx, r.height - 14) > 200) timeTag += 1;
        out[id] = { line, priceTag, timeTag };
      }
      return out;
    }, { px: x, py: y });
    for (const id of ['overlay', 'overlayVolume', 'overlayRsi', 'overlayMacd']) assert.ok(seen[id].line, `${id}: vertical line ${JSON.stringify(seen)}`);
    assert.ok(seen.overlay.priceTag > 5, `price tag on the main panel ${JSON.stringify(seen)}`);
    assert.ok(seen.overlayMacd.timeTag > 5, `time tag on the lowest panel ${JSON.stringify(seen)}`);

    // Over the RSI panel its own overlay shows the value tag.
    const rsi = await page.locator('#chartRsiContainer').boundingBox();
    await page.mouse.move(rsi.x + rsi.width * 0.6, rsi.y + rsi.height * 0.5);
    await settle(page);
    const rsiTag = await page.evaluate((py) => {
      const c = document.getElementById('overlayRsi');
      const r = c.getBoundingClientRect();
      const ratio = c.width / r.width;
      const data = c.getContext('2d').getImageData(Math.round((r.width - 100) * ratio), Math.round((py - r.top) * ratio), Math.round(100 * ratio), 1).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 200) n += 1;
      return n;
    }, rsi.y + rsi.height * 0.5);
    assert.ok(rsiTag > 5, 'value tag on the RSI panel');
    await page.screenshot({ path: path.join(SHOTS, 'crosshair-rsi.png') });

    await page.evaluate(() => {
      KSV_actions.getState().indicators.rsi = false;
      KSV_actions.applyIndicatorsUi();
      KSV_actions.applyDerivativePanelsVisibility();
    });
    await page.waitForFunction(() => document.getElementById('rsiPanel').style.display === 'none');
    await settle(page);
    // No gap where the RSI panel was: the MACD panel follows the volume panel's splitter.
    const stack = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      return { volumeBottom: box('volumePanel').bottom, macdTop: box('macdPanel').top };
    });
    assert.ok(stack.macdTop - stack.volumeBottom >= 0 && stack.macdTop - stack.volumeBottom <= 10, `the stack closed up ${JSON.stringify(stack)}`);
    await page.screenshot({ path: path.join(SHOTS, 'rsi-off.png') });
  });
});
