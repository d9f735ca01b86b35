// The liquidation heatmap moves its last picture on a pan and paints only the strip the pan
// exposes: after pans by whole and fractional bars, and after a price-scale change, a resize, a
// model update and a palette change each followed by pans, the page's canvas must equal a full
// paint at the same range by a fresh painter (no kept picture) within one colour step.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './helpers/browser.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';

const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);

// In the page: paints the same range with a fresh painter into a detached canvas and counts the
// pixels of the page's heatmap canvas that differ from it by more than a colour step.
function compareWithFullPaint() {
  const a = window.KSV_actions;
  const s = a.getState();
  const shown = document.getElementById('heatmap');
  const fresh = document.createElement('canvas');
  fresh.width = shown.width;
  fresh.height = shown.height;
  const fg = fresh.getContext('2d');
  fg.setTransform(shown.getContext('2d').getTransform());
  const autoMax = s.heatmap.autoMax;
  const painter = window.KSV_overlayRenderers.createOverlayRenderers({
    state: s,
    heatmap: fresh,
    heatmapCtx: fg,
    getMainTimeScale: () => a.mainChart.timeScale(),
    getTimeframeSeconds: () => 14400,
    toX: (t) => a.mainChart.timeScale().timeToCoordinate(t),
    toY: (p) => a.candleSeries.priceToCoordinate(p),
    isInteractingNow: () => false,
  });
  painter.drawHeatmap();
  s.heatmap.autoMax = autoMax;
  const x = shown.getContext('2d').getImageData(0, 0, shown.width, shown.height).data;
  const y = fg.getImageData(0, 0, fresh.width, fresh.height).data;
  let differing = 0;
  let painted = 0;
  for (let i = 0; i < x.length; i += 4) {
    if (y[i + 3] > 0) painted++;
    if (Math.abs(x[i] - y[i]) > 4 || Math.abs(x[i + 1] - y[i + 1]) > 4 || Math.abs(x[i + 2] - y[i + 2]) > 4 || Math.abs(x[i + 3] - y[i + 3]) > 4) differing++;
  }
  return { differing, painted, total: x.length / 4 };
}

// Pans the main chart by `bars` and waits for the heatmap frame that follows.
async function pan(page, bars) {
  await page.evaluate(async (d) => {
    const ts = window.KSV_actions.mainChart.timeScale();
    const r = ts.getVisibleLogicalRange();
    ts.setVisibleLogicalRange({ from: r.from + d, to: r.to + d });
    const frame = () => new Promise((res) => requestAnimationFrame(res));
    const s = window.KSV_actions.getState();
    const since = s.raf.lastHeatmapDrawAt;
    for (let i = 0; i < 120 && s.raf.lastHeatmapDrawAt === since; i++) await frame();
    await frame();
  }, bars);
}

test('a panned heatmap equals a full paint at the same range after scale, size, model and palette changes', { timeout: 120000 }, async () => {
  const ex = await startExchangeFake({ now: () => NOW });
  const site = await startPageServer({ marketHandler: marketHandler({ now: () => NOW }) });
  const browser = await openBrowser({ forward: { 'https://fapi.binance.com': ex.restBase, 'wss://fstream.binance.com': ex.streamBase } });
  try {
    const page = browser.page || await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(`${site.url}/`);
    await page.waitForFunction(() => {
      const s = window.KSV_actions && window.KSV_actions.getState();
      return s && s.ui.initialLoadComplete && (s.market.heatmapPerCandle || []).length > 100;
    }, null, { timeout: 30000 });
    // A fixed colour scale, so that the fresh painter and the page use the same maximum.
    await page.evaluate(() => { window.KSV_actions.getState().heatmap.autoContrast = false; });
    await pan(page, -20);

    const steps = [
      ['whole bars', async () => {}],
      ['a price-scale change', () => page.evaluate(() => window.KSV_actions.mainChart.priceScale('right').applyOptions({ scaleMargins: { top: 0.3, bottom: 0.25 } }))],
      ['a resize', () => page.setViewportSize({ width: 1180, height: 760 })],
      ['a model update', () => page.evaluate(() => {
        const cols = window.KSV_actions.getState().market.heatmapPerCandle;
        const n = cols.length;
        cols[n - 1] = Object.assign({}, cols[n - 9], { time: cols[n - 1].time });
        window.KSV_actions.scheduleRedraw();
      })],
      ['a palette change', () => page.evaluate(() => {
        const s = window.KSV_actions.getState();
        s.heatmap.lut = s.heatmap.lut.slice().reverse();
        window.KSV_actions.scheduleRedraw();
      })],
    ];
    for (const [what, change] of steps) {
      await change();
      await pan(page, 0);
      for (const d of [1, 1, 3, -2, 0.37, -1.6, 2]) {
        await pan(page, d);
        const r = await page.evaluate(compareWithFullPaint);
        assert.ok(r.painted > 1000, `${what}: the heatmap is painted (${JSON.stringify(r)})`);
        assert.ok(r.differing <= r.total * 0.001, `${what}, pan by ${d}: the moved picture equals a full paint (${JSON.stringify(r)})`);
      }
      if (what === 'a model update') await pan(page, 12);
    }
  } finally {
    await browser.close();
    await site.close();
    await ex.close();
  }
});
