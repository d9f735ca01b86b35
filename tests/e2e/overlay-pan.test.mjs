// The overlays clear only what they painted last: after pans with the crosshair, its tags and
// the order-book magnifier on the price chart (also after what the magnifier shows changed), after the pointer moves to a lower panel (its tags
// and the time tag there) and after it leaves, every overlay canvas must equal a full paint of
// the same state by a fresh renderer on a cleared canvas.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './helpers/browser.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';

const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);

// Before the page's scripts: keeps the page's overlay renderers and the context they are made with.
function keepRendererContext() {
  let value;
  Object.defineProperty(window, 'KSV_overlayRenderers', { configurable: true, get: () => value, set: (v) => {
    value = v;
    const make = v.createOverlayRenderers;
    v.createOverlayRenderers = function (ctx) {
      const made = make.apply(this, arguments);
      if (ctx && 'overlay' in ctx) window.__overlay = { ctx, renderers: made };
      return made;
    };
  } });
}

// In the page, once nothing is left to paint: a fresh renderer paints the same state into
// detached canvases; the pixels of each shown overlay that differ from its fresh twin are counted.
async function compareOverlays() {
  const frame = () => new Promise((res) => requestAnimationFrame(res));
  const s = window.KSV_actions.getState();
  for (let idle = 0; idle < 3;) {
    await frame();
    const r = s.raf || {};
    idle = r.overlayScheduled || r.volumeOverlayScheduled || r.derivativeOverlayScheduled || r.heatmapScheduled ? 0 : idle + 1;
  }
  const { ctx, renderers } = window.__overlay;
  // The page's own renderers paint the state as it is now, over whatever their last paints left.
  renderers.drawOverlay();
  renderers.drawVolumeOverlay();
  renderers.drawDerivativeOverlays();
  const twin = (shown) => {
    const canvas = document.createElement('canvas');
    canvas.width = shown.width;
    canvas.height = shown.height;
    Object.defineProperty(canvas, 'clientWidth', { get: () => shown.clientWidth });
    Object.defineProperty(canvas, 'clientHeight', { get: () => shown.clientHeight });
    canvas.getBoundingClientRect = () => shown.getBoundingClientRect();
    const g = canvas.getContext('2d');
    g.setTransform(shown.getContext('2d').getTransform());
    return { shown, canvas, g };
  };
  const pairs = { overlay: twin(ctx.overlay), overlayVolume: twin(ctx.overlayVolume), orderbookHeatmap: twin(ctx.orderbookHeatmap) };
  const panels = ctx.indicatorPanels.filter((d) => d && d.canvas && d.canvas.width > 0).map((d) => {
    const t = twin(d.canvas);
    pairs[d.key] = t;
    return Object.assign(Object.create(d), { canvas: t.canvas, ctx: t.g });
  });
  const fresh = window.KSV_overlayRenderers.createOverlayRenderers(Object.create(ctx, {
    overlay: { value: pairs.overlay.canvas }, overlayCtx: { value: pairs.overlay.g },
    overlayVolume: { value: pairs.overlayVolume.canvas }, overlayVolumeCtx: { value: pairs.overlayVolume.g },
    orderbookHeatmap: { value: pairs.orderbookHeatmap.canvas }, orderbookHeatmapCtx: { value: pairs.orderbookHeatmap.g },
    indicatorPanels: { value: panels },
  }));
  // The magnifier's colours follow the heatmap's columns.
  fresh.drawOrderbookHeatmap();
  fresh.drawOverlay();
  fresh.drawVolumeOverlay();
  fresh.drawDerivativeOverlays();
  delete pairs.orderbookHeatmap;
  const out = {};
  for (const [id, p] of Object.entries(pairs)) {
    const x = p.shown.getContext('2d').getImageData(0, 0, p.shown.width, p.shown.height).data;
    const y = p.g.getImageData(0, 0, p.canvas.width, p.canvas.height).data;
    let differing = 0;
    let painted = 0;
    let stale = 0;
    let box = null;
    const w = p.canvas.width;
    for (let i = 0; i < x.length; i += 4) {
      if (y[i + 3] > 0) painted++;
      if (x[i] !== y[i] || x[i + 1] !== y[i + 1] || x[i + 2] !== y[i + 2] || x[i + 3] !== y[i + 3]) {
        differing++;
        if (y[i + 3] === 0) stale++;
        const px = (i / 4) % w, py = Math.floor(i / 4 / w);
        box = box ? [Math.min(box[0], px), Math.min(box[1], py), Math.max(box[2], px), Math.max(box[3], py)] : [px, py, px, py];
      }
    }
    out[id] = { differing, painted, stale, box };
  }
  return out;
}

test('panned overlays equal a full paint: crosshair, tags and magnifier leave nothing behind', { timeout: 300000 }, async () => {
  const ex = await startExchangeFake({ now: () => NOW });
  const site = await startPageServer({ marketHandler: marketHandler({ now: () => NOW }) });
  const browser = await openBrowser({ forward: { 'https://fapi.binance.com': ex.restBase, 'wss://fstream.binance.com': ex.streamBase } });
  try {
    const page = browser.page || await browser.context.newPage();
    await page.addInitScript(keepRendererContext);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(`${site.url}/`, { timeout: 90000 });
    await page.waitForFunction(() => {
      const s = window.KSV_actions && window.KSV_actions.getState();
      return s && s.ui.initialLoadComplete && s.orderbookHeatmap.hasLoaded && (s.market.orderbookHeatmapRows || []).length > 100;
    }, null, { timeout: 90000 });
    await page.evaluate(() => {
      const s = window.KSV_actions.getState();
      for (const k of ['rsi', 'macd', 'orderbookHeatmap']) s.indicators[k] = true;
      window.KSV_actions.applyIndicatorsUi();
      window.KSV_actions.applyDerivativePanelsVisibility();
      window.KSV_actions.rebuildDerivedSeries({ preserveViewport: true, syncViewport: true });
    });
    await page.waitForFunction(() => window.__overlay.ctx.indicatorPanels.filter((d) => d && d.canvas && d.canvas.width > 0).length >= 2);
    const over = async (id, fx, fy) => {
      const box = await page.locator(`#${id}`).boundingBox();
      await page.mouse.move(box.x + box.width * fx, box.y + box.height * fy);
    };
    const panBy = (bars) => page.evaluate((d) => {
      const ts = window.KSV_actions.mainChart.timeScale();
      const r = ts.getVisibleLogicalRange();
      ts.setVisibleLogicalRange({ from: r.from + d, to: r.to + d });
    }, bars);
    // A move made while the panels just switched on are still being laid out can land on
    // something else, and a resting pointer is not looked up again: the first move is made again,
    // a frame apart, until the price chart has it.
    for (let i = 0; ; i++) {
      await over('chartMain', 0.45 + (i % 2) * 0.002, 0.4);
      const seen = await page.evaluate(() => new Promise((res) => requestAnimationFrame(() => {
        const s = window.KSV_actions.getState();
        res(!!(s.pointer && s.pointer.place === 'main' && s.lastCrosshair));
      })));
      if (seen) break;
      assert.ok(i < 300, 'the price chart never heard the pointer');
    }
    const steps = [
      // [what, change, overlays that must show something]
      ['the crosshair and magnifier on the price chart', async () => {}, ['overlay']],
      ['a pan by bars', () => panBy(-3), ['overlay']],
      ['a pan by a fraction of a bar', () => panBy(0.37), ['overlay']],
      // The ladder's picture is moved through a pan: what it shows changing under the resting
      // pointer, with no move, paints it anew.
      ['the magnifier\'s price band changed', () => page.evaluate(() => { window.KSV_actions.getState().orderbookHeatmap.priceBand = 100; }), ['overlay']],
      ['its palette changed', () => page.evaluate(() => { window.KSV_actions.getState().orderbookHeatmap.palette = 'aurora'; }), ['overlay']],
      ['its colour range changed', () => page.evaluate(() => { window.KSV_actions.getState().orderbookHeatmap.stretchColorsToRange = true; }), ['overlay']],
      ['its size changed, then a pan', async () => {
        await page.evaluate(() => { window.KSV_actions.getState().orderbookHeatmap.magnifierSize = 'large'; });
        await panBy(2);
      }, ['overlay']],
      ['the pointer near the top right', () => over('chartMain', 0.9, 0.05), ['overlay']],
      ['the pointer on the RSI panel', () => over('chartRsiContainer', 0.3, 0.5), ['overlay', 'rsi']],
      ['a pan there', () => panBy(5), ['overlay', 'rsi']],
      ['the pointer on the volume panel', () => over('chartVolume', 0.6, 0.5), ['overlay', 'overlayVolume']],
      ['the pointer off the charts', () => page.mouse.move(2, 2), []],
    ];
    for (const [what, change, shown] of steps) {
      await change();
      const all = await page.evaluate(`(${compareOverlays.toString()})()`);
      for (const [id, r] of Object.entries(all)) {
        assert.equal(r.differing, 0, `${what}: ${id} equals a full paint (${JSON.stringify(r)})`);
        if (shown.includes(id)) assert.ok(r.painted > 100, `${what}: ${id} shows the pointer (${JSON.stringify(r)})`);
      }
    }
  } finally {
    await browser.close();
    await site.close();
    await ex.close();
  }
});
