// Both heatmaps move their last picture on a pan and paints only the strip the pan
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

// In the page: paints the same range with a fresh painter (no kept picture) into detached
// canvases and counts, for each heatmap canvas, the pixels that differ from it by more than a
// colour step.
function compareWithFullPaint() {
  const a = window.KSV_actions;
  const s = a.getState();
  const fresh = {};
  for (const id of ['heatmap', 'orderbookHeatmap']) {
    const shown = document.getElementById(id);
    const canvas = document.createElement('canvas');
    canvas.width = shown.width;
    canvas.height = shown.height;
    const g = canvas.getContext('2d');
    g.setTransform(shown.getContext('2d').getTransform());
    // The fresh painter reads the shown canvas' CSS size, as the page's does.
    Object.defineProperty(canvas, 'clientWidth', { get: () => shown.clientWidth });
    Object.defineProperty(canvas, 'clientHeight', { get: () => shown.clientHeight });
    fresh[id] = { shown, canvas, g };
  }
  const autoMax = s.heatmap.autoMax;
  const painter = window.KSV_overlayRenderers.createOverlayRenderers({
    state: s,
    heatmap: fresh.heatmap.canvas,
    heatmapCtx: fresh.heatmap.g,
    orderbookHeatmap: fresh.orderbookHeatmap.canvas,
    orderbookHeatmapCtx: fresh.orderbookHeatmap.g,
    getMainTimeScale: () => a.mainChart.timeScale(),
    getTimeframeSeconds: () => 14400,
    toX: (t) => a.mainChart.timeScale().timeToCoordinate(t),
    toY: (p) => a.candleSeries.priceToCoordinate(p),
    isInteractingNow: () => false,
  });
  painter.drawHeatmap();
  painter.drawOrderbookHeatmap();
  s.heatmap.autoMax = autoMax;
  const out = {};
  for (const [id, f] of Object.entries(fresh)) {
    const x = f.shown.getContext('2d').getImageData(0, 0, f.shown.width, f.shown.height).data;
    const y = f.g.getImageData(0, 0, f.canvas.width, f.canvas.height).data;
    let differing = 0;
    let painted = 0;
    for (let i = 0; i < x.length; i += 4) {
      if (y[i + 3] > 0) painted++;
      if (Math.abs(x[i] - y[i]) > 4 || Math.abs(x[i + 1] - y[i + 1]) > 4 || Math.abs(x[i + 2] - y[i + 2]) > 4 || Math.abs(x[i + 3] - y[i + 3]) > 4) differing++;
    }
    out[id] = { differing, painted, total: x.length / 4 };
  }
  return out;
}

// In the page: waits until nothing is left to change either heatmap (no repaint asked or
// throttled, no order-book re-key waiting for the range to rest, no rows on their way), then
// compares at once, in the same turn, so no reload can land between the paint and the check.
async function settledComparison(compare) {
  const frame = () => new Promise((res) => requestAnimationFrame(res));
  const s = window.KSV_actions.getState();
  const data = window.KSV_orderbookHeatmapData;
  const busy = () => {
    const r = s.raf || {};
    const ob = s.orderbookHeatmap || {};
    const active = data && typeof data.getDiagnostics === 'function' ? data.getDiagnostics().activeRequest : null;
    return !!(r.heatmapScheduled || r.heatmapTimer || ob.rekeyPending || ob.loading || active);
  };
  for (let idle = 0; idle < 2;) {
    await frame();
    idle = busy() ? 0 : idle + 1;
  }
  return compare();
}

// Pans the main chart by `bars`, waits for the heatmap frame that follows and for every repaint
// and data reload it sets off, and compares the canvases with a full paint in the same evaluation.
async function panAndCompare(page, bars) {
  return page.evaluate(`(async () => {
    const ts = window.KSV_actions.mainChart.timeScale();
    const r = ts.getVisibleLogicalRange();
    const s = window.KSV_actions.getState();
    const since = s.raf.lastHeatmapDrawAt;
    ts.setVisibleLogicalRange({ from: r.from + ${Number(bars)}, to: r.to + ${Number(bars)} });
    const frame = () => new Promise((res) => requestAnimationFrame(res));
    while (${Number(bars)} !== 0 && s.raf.lastHeatmapDrawAt === since) await frame();
    return (${settledComparison.toString()})(${compareWithFullPaint.toString()});
  })()`);
}
const pan = (page, bars) => panAndCompare(page, bars);

test('a panned heatmap equals a full paint at the same range after scale, size, model and palette changes', { timeout: 300000 }, async () => {
  const ex = await startExchangeFake({ now: () => NOW });
  const site = await startPageServer({ marketHandler: marketHandler({ now: () => NOW }) });
  const browser = await openBrowser({ forward: { 'https://fapi.binance.com': ex.restBase, 'wss://fstream.binance.com': ex.streamBase } });
  try {
    const page = browser.page || await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(`${site.url}/`, { timeout: 90000 });
    await page.waitForFunction(() => {
      const s = window.KSV_actions && window.KSV_actions.getState();
      return s && s.ui.initialLoadComplete && (s.market.heatmapPerCandle || []).length > 100 && s.orderbookHeatmap.hasLoaded
        && (s.market.orderbookHeatmapRows || []).length > 100;
    }, null, { timeout: 90000 });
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
        const m = window.KSV_actions.getState().market;
        const rows = m.orderbookHeatmapRows;
        m.orderbookHeatmapRows = rows.map((r, i) => (i === rows.length - 3 ? { ...r, bids: r.bids.map(([p, q]) => [p, q * 3]) } : r));
        window.KSV_actions.scheduleRedraw();
      })],
      ['a palette change', () => page.evaluate(() => {
        const s = window.KSV_actions.getState();
        s.heatmap.lut = s.heatmap.lut.slice().reverse();
        const ids = Object.keys(window.KSV_colors.ORDERBOOK_PALETTES);
        s.orderbookHeatmap.palette = ids.find((id) => id !== (s.orderbookHeatmap.palette || 'dark'));
        window.KSV_actions.scheduleRedraw();
      })],
    ];
    for (const [what, change] of steps) {
      await change();
      await pan(page, 0);
      for (const d of [1, 1, 3, -2, 0.37, -1.6, 2]) {
        const all = await panAndCompare(page, d);
        for (const [id, r] of Object.entries(all)) {
          assert.ok(r.painted > 1000, `${what}: ${id} is painted (${JSON.stringify(r)})`);
          assert.ok(r.differing <= r.total * 0.001, `${what}, pan by ${d}: the moved ${id} equals a full paint (${JSON.stringify(r)})`);
        }
      }
      if (what === 'a model update') await pan(page, 12);
    }
  } finally {
    await browser.close();
    await site.close();
    await ex.close();
  }
});
