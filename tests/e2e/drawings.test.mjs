// Drawings in Chromium on the real chart: a trend line from two clicks, its handle dragged, its
// colour changed from the settings toolbar, undo, and the line back at the same prices after a
// reload; a horizontal line from an RSI panel point; Escape cancelling a drawing in progress and
// then returning to the cursor; Alt+A leaving the text tool alone; screenshots of several kinds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openTerminalSite, stubMissingOptionalScripts } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';

let fixtures;
let site;
let browser;

before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
  ({ site, browser } = fixtures);
  await stubMissingOptionalScripts(browser.context);
});

after(async () => {
  await fixtures?.close();
});

async function openTerminal({ storage = {} } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  // These fixtures serve the chart only (no account or order-book services): console errors
  // count when they come from the drawing tools; uncaught exceptions count wherever they arise.
  const ours = /draw|key-dispatch|KSV_drawing/i;
  page.on('console', (m) => {
    const where = m.location()?.url ?? '';
    if (m.type() === 'error' && (ours.test(m.text()) || ours.test(where))) errors.push(`${m.text()} @ ${where}`);
  });
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  await page.addInitScript((seed) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.clear();
    Object.entries(seed).forEach(([k, v]) => localStorage.setItem(k, v));
  }, storage);
  await page.goto(`${site.url}/`);
  await ready(page);
  return { page, errors };
}

async function ready(page) {
  await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading') && !document.querySelector('.initial-loading-overlay.is-visible')
    && window.KSV_actions.candleSeries.data().length > 0 && window.KSV_drawingManager, null, { timeout: 0 });
}

// Page coordinates of a bar (counted back from the newest) and a price on the main chart.
function at(page, barsBack, price) {
  return page.evaluate(([back, p]) => {
    const a = window.KSV_actions;
    const data = a.candleSeries.data();
    const time = data[data.length - 1 - back].time;
    const box = document.getElementById('chartMain').getBoundingClientRect();
    const x = a.mainChart.timeScale().timeToCoordinate(time);
    const y = a.candleSeries.priceToCoordinate(p);
    return { x: box.left + x, y: box.top + y, time };
  }, [barsBack, price]);
}
function lastClose(page) {
  return page.evaluate(() => { const d = window.KSV_actions.candleSeries.data(); return d[d.length - 1].close; });
}
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('ksv_graphtide_drawings') || '[]'));

test('a trend line from two clicks keeps its dragged handle and its prices across a reload', async () => {
  const { page, errors } = await openTerminal();
  try {
    const close = await lastClose(page);
    await page.evaluate(() => window.KSV_drawingManager.setTool('trendline'));
    const a = await at(page, 40, close * 0.99);
    const b = await at(page, 10, close * 1.01);
    await page.mouse.click(a.x, a.y);
    await page.mouse.move(b.x, b.y, { steps: 4 });
    await page.mouse.click(b.x, b.y);
    await page.waitForFunction(() => window.KSV_drawingManager.getTool() === 'cursor');
    let [line] = await stored(page);
    assert.equal(line.type, 'trendline');
    assert.equal(line.p1.time, a.time);
    assert.ok(Math.abs(line.p1.price - close * 0.99) / close < 0.002, 'first point at the clicked price');

    // select, then drag the second handle one step further
    const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
    await page.mouse.click(mid.x, mid.y);
    await page.waitForFunction(() => !!window.KSV_drawingManager.getSelected());
    const c = await at(page, 5, close * 1.02);
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y, { steps: 6 });
    await page.mouse.up();
    [line] = await stored(page);
    assert.equal(line.p2.time, c.time, 'the handle went where it was dragged');
    const before = line;

    await page.reload();
    await ready(page);
    await page.waitForFunction(() => window.KSV_drawingManager.getDrawings().length === 1);
    const restored = await page.evaluate(() => {
      const d = window.KSV_drawingManager.getDrawings()[0];
      return { p1: d.p1, p2: d.p2, attached: !!d.primitive };
    });
    assert.deepEqual([restored.p1, restored.p2], [before.p1, before.p2]);
    assert.ok(restored.attached);
    await page.screenshot({ path: path.join(SHOTS, 'drawings-trendline.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('from the sidebar: a trend line recoloured from the toolbar keeps colour and prices after an undo and a reload', async () => {
  const { page, errors } = await openTerminal();
  try {
    await page.locator('#drawingSidebar:not(.collapsed)').waitFor();
    const close = await lastClose(page);
    await page.click('.drawing-tool[data-tool="trendline"]');
    assert.ok(await page.locator('#drawingSettingsToolbar.visible').count(), 'the style toolbar shows for a drawing tool');
    const a = await at(page, 60, close * 0.98);
    const b = await at(page, 20, close * 1.02);
    await page.mouse.click(a.x, a.y);
    await page.mouse.click(b.x, b.y);
    await page.waitForFunction(() => window.KSV_drawingSidebar.currentTool() === 'cursor');
    assert.ok(await page.locator('.drawing-tool[data-tool="cursor"].active').count());
    await page.mouse.click((a.x + b.x) / 2, (a.y + b.y) / 2);
    await page.locator('#drawingSettingsToolbar.visible').waitFor();
    await page.click('#drawColorGroup .draw-swatch[data-color="#ff3b63"]');
    await page.selectOption('#drawLineStyle', 'dashed');
    let [line] = await stored(page);
    assert.equal(line.options.color, '#ff3b63');
    assert.equal(line.options.lineStyle, 'dashed');
    await page.hover('.drawing-tool[data-tool="trendline"]');
    await page.locator('#toolVariantsFlyout:not([hidden]) .tool-variant-item.is-current[data-variant-id="trendline"]').waitFor();
    await page.screenshot({ path: path.join(SHOTS, 'drawings-toolbar-flyout.png') });
    await page.click('.tool-variant-item[data-variant-id="trendline-arrow"]');
    assert.equal((await page.evaluate(() => window.KSV_drawingManager.getCurrentOptions())).arrowEnd, 'end');
    assert.equal(await page.getAttribute('.drawing-tool[data-tool="trendline"]', 'data-tooltip'), 'Trend Line (Arrow) (T)');
    await page.keyboard.press('Escape');
    assert.equal((await page.evaluate(() => window.KSV_drawingManager.getCurrentOptions())).color, '#2b7fff', 'the next drawing keeps its style');

    // a horizontal line added and undone
    await page.keyboard.press('Shift+H');
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getTool()), 'horizontal');
    // A price inside the plot: 5 % under the close can lie below it when the range is narrow.
    const low = await page.evaluate(() => window.KSV_actions.candleSeries.coordinateToPrice(document.getElementById('chartMain').clientHeight * 0.75));
    const h = await at(page, 30, low);
    await page.mouse.click(h.x, h.y);
    assert.equal((await stored(page)).length, 2);
    await page.keyboard.press('Control+z');
    assert.equal((await stored(page)).length, 1);

    await page.reload();
    await ready(page);
    await page.waitForFunction(() => window.KSV_drawingManager.getDrawings().length === 1 && window.KSV_drawingManager.getDrawings()[0].primitive);
    const back = await page.evaluate(() => {
      const d = window.KSV_drawingManager.getDrawings()[0];
      return { p1: d.p1, p2: d.p2, color: d.primitive.options().color };
    });
    [line] = await stored(page);
    assert.deepEqual(back, { p1: line.p1, p2: line.p2, color: '#ff3b63' });
    assert.equal(line.p1.time, a.time);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a horizontal line from an RSI panel point lands on the RSI series', async () => {
  const { page, errors } = await openTerminal();
  try {
    await page.evaluate(() => {
      const s = KSV_actions.getState();
      s.indicators.rsi = true;
      KSV_actions.applyIndicatorsUi();
      KSV_actions.applyDerivativePanelsVisibility();
    });
    // The panel is laid out and its line drawn before the click that places the line on it.
    await page.waitForFunction(() => {
      const box = document.getElementById('chartRsiContainer');
      const r = box && box.getBoundingClientRect();
      return document.getElementById('rsiPanel').style.display !== 'none' && r && r.height > 40 && box.querySelector('canvas');
    });
    await settlePaints(page);
    await page.keyboard.press('Shift+H');
    const box = await page.locator('#chartRsiContainer').boundingBox();
    await page.mouse.click(box.x + box.width * 0.4, box.y + box.height * 0.5);
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('ksv_graphtide_drawings') || '[]').length === 1);
    const [line] = await stored(page);
    assert.equal(line.type, 'horizontal');
    assert.equal(line.panelKey, 'rsi');
    assert.ok(line.p1.price > 0 && line.p1.price < 100, `an RSI value, got ${line.p1.price}`);
    const onRsi = await page.evaluate(() => {
      const d = window.KSV_drawingManager.getDrawings()[0];
      return !!d.primitive && !!d.attachedTo;
    });
    assert.ok(onRsi);
    await page.screenshot({ path: path.join(SHOTS, 'drawings-rsi-line.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('Escape cancels a drawing in progress, the next Escape returns to the cursor; Alt+A leaves the text tool alone', async () => {
  const { page, errors } = await openTerminal();
  try {
    const close = await lastClose(page);
    await page.keyboard.press('t');
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getTool()), 'trendline');
    const a = await at(page, 30, close);
    await page.mouse.click(a.x, a.y);
    const b = await at(page, 10, close * 1.01);
    await page.mouse.move(b.x, b.y, { steps: 3 });
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getDrawings().length), 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getDrawings().length), 0, 'the half-made line is gone');
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getTool()), 'trendline');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getTool()), 'cursor');
    assert.ok(await page.locator('.drawing-tool[data-tool="cursor"].active').count());
    await page.keyboard.press('Alt+a');
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getTool()), 'cursor', 'Alt+A is not the text tool');
    await page.keyboard.press('a');
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getTool()), 'text');
    assert.deepEqual(await stored(page), []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('several kinds on the chart, and a text added through the text modal', async () => {
  const { page, errors } = await openTerminal();
  try {
    // Prices as fractions of the main pane's height, so every point lands inside it whatever
    // range the fixture's candles span: f = 1 is mid-height, each 0.01 a twenty-fifth higher.
    const paneHeight = await page.evaluate(() => document.getElementById('chartMain').clientHeight - 30);
    const priceAt = (f) => page.evaluate((y) => window.KSV_actions.candleSeries.coordinateToPrice(y), paneHeight * (0.5 - (f - 1) * 4));
    const draw = async (key, points) => {
      await page.keyboard.press(key);
      for (const [back, f] of points) {
        const p = await at(page, back, await priceAt(f));
        await page.mouse.click(p.x, p.y);
      }
    };
    await draw('f', [[90, 0.93], [60, 1.05]]);
    await draw('c', [[55, 0.96], [35, 1.0], [45, 1.03]]);
    await draw('r', [[30, 0.97], [18, 1.03]]);
    await draw('Shift+V', [[70, 1]]);
    await draw('Shift+H', [[10, 1.06]]);
    await draw('Shift+B', []);
    const r1 = await at(page, 100, await priceAt(1.08));
    const r2 = await at(page, 92, await priceAt(1.02));
    await page.mouse.move(r1.x, r1.y);
    await page.mouse.down();
    await page.mouse.move(r2.x, r2.y, { steps: 5 });
    await page.mouse.up();
    await page.keyboard.press('a');
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getTool()), 'text');
    const t = await at(page, 85, await priceAt(0.95));
    await page.mouse.click(t.x, t.y);
    await page.locator('#textDrawModal:not([hidden])').waitFor();
    await page.keyboard.type('Support');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.KSV_drawingManager.getTool() === 'cursor');
    const kinds = (await stored(page)).map((d) => d.type + (d.options.orientation === 'vertical' ? '-v' : ''));
    assert.deepEqual(kinds, ['fibonacci', 'parallel', 'ruler', 'horizontal-v', 'horizontal', 'rectangle', 'text']);
    assert.equal((await stored(page)).at(-1).text, 'Support');
    await page.screenshot({ path: path.join(SHOTS, 'drawings-kinds.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test("the facade's older two-click tool: the pan tool at start lets presses through; trend takes two presses on the overlay", async () => {
  const { page, errors } = await openTerminal();
  try {
    const overlay = () => page.evaluate(() => ({
      tool: window.KSV_actions.getState().tool,
      events: getComputedStyle(document.getElementById('overlay')).pointerEvents,
      drawings: window.KSV_actions.getState().drawings,
    }));
    const start = await overlay();
    assert.deepEqual([start.tool, start.events], ['pan', 'none'], 'the pan tool is selected at start');
    const close = await lastClose(page);
    const a = await at(page, 30, close * 0.99);
    const b = await at(page, 8, close * 1.01);
    await page.evaluate(() => window.KSV_actions.setActiveTool(window.KSV_actions.TOOL.TREND));
    assert.equal((await overlay()).events, 'auto');
    await page.mouse.move(a.x, a.y);
    await page.mouse.click(a.x, a.y);
    await page.mouse.move(b.x, b.y, { steps: 5 });
    await page.mouse.click(b.x, b.y);
    const drawn = await overlay();
    assert.equal(drawn.drawings.length, 1);
    assert.equal(drawn.drawings[0].type, 'trend');
    assert.equal(drawn.drawings[0].a.time, a.time);
    assert.equal(drawn.drawings[0].b.time, b.time);
    assert.ok(Math.abs(drawn.drawings[0].b.price - close * 1.01) / close < 0.002);
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getDrawings().length), 0, 'the drawing manager saw nothing');
    await page.screenshot({ path: path.join(SHOTS, 'drawings-two-click-trend.png') });

    // A sidebar tool takes the overlay back for the drawing manager; the pan tool lets go of it.
    await page.click('.drawing-tool[data-tool="horizontal"]');
    assert.equal((await overlay()).events, 'none');
    const h = await at(page, 20, close);
    await page.mouse.click(h.x, h.y);
    assert.equal(await page.evaluate(() => window.KSV_drawingManager.getDrawings().length), 1, 'the press reached the drawing manager');
    await page.click('.drawing-tool[data-tool="cursor"]');
    assert.equal((await overlay()).events, 'auto');
    await page.evaluate(() => window.KSV_actions.setActiveTool(window.KSV_actions.TOOL.PAN));
    assert.equal((await overlay()).events, 'none');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test("clicking the trend-line button closes its fly-out, so the first click on the chart starts the line", async () => {
  const { page, errors } = await openTerminal();
  try {
    const button = '.drawing-tool[data-tool="trendline"]';
    await page.hover(button);
    await page.waitForSelector('#toolVariantsFlyout:not([hidden])');
    const box = await page.evaluate(() => {
      const r = document.getElementById('toolVariantsFlyout').getBoundingClientRect();
      const chart = document.getElementById('chartMain').getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, overChart: r.left >= chart.left && r.right <= chart.right && r.top >= chart.top && r.bottom <= chart.bottom };
    });
    assert.ok(box.overChart, 'the fly-out lies over the chart');
    await page.click(button);
    // A spot the fly-out covered where, with the fly-out gone, the chart itself is (the style
    // toolbar shown for the tool covers part of it).
    const spot = await page.evaluate((b) => {
      const flyout = document.getElementById('toolVariantsFlyout');
      const wasHidden = flyout.hidden;
      flyout.hidden = true;
      let found = null;
      for (let y = b.bottom - 4; y > b.top && !found; y -= 4) {
        for (let x = b.left + 4; x < b.right && !found; x += 8) {
          if (document.getElementById('chartMain').contains(document.elementFromPoint(x, y))) found = { x, y };
        }
      }
      flyout.hidden = wasHidden;
      return found;
    }, box);
    assert.ok(spot, 'part of the fly-out lies over the bare chart');
    await page.mouse.move(spot.x, spot.y, { steps: 4 });
    await page.mouse.click(spot.x, spot.y);
    const after = await page.evaluate(() => ({
      drawings: window.KSV_drawingManager.getDrawings().map((d) => d.type),
      tool: window.KSV_drawingManager.getTool(),
      flyout: !document.getElementById('toolVariantsFlyout').hidden,
    }));
    assert.deepEqual(after, { drawings: ['trendline'], tool: 'trendline', flyout: false }, 'the chart took the click: the line is started');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a trend line drawn on 4h lies between the same bars on 1d and back on 4h', async () => {
  const { page, errors } = await openTerminal();
  try {
    const close = await lastClose(page);
    await page.evaluate(() => window.KSV_drawingManager.setTool('trendline'));
    // Bars 4 h past midnight, some days apart: times no daily bar has.
    const a = await at(page, 43, close * 0.99);
    const b = await at(page, 13, close * 1.01);
    await page.mouse.click(a.x, a.y);
    await page.mouse.move(b.x, b.y, { steps: 4 });
    await page.mouse.click(b.x, b.y);
    await page.waitForFunction(() => window.KSV_drawingManager.getTool() === 'cursor');
    // Where the line's ends are painted, and where the bars holding their times stand.
    const ends = () => page.evaluate(() => {
      const a = window.KSV_actions;
      const d = window.KSV_drawingManager.getDrawings()[0];
      const bars = a.candleSeries.data();
      const holder = (t) => { let h = null; for (const bar of bars) if (bar.time <= t) h = bar.time; return h; };
      const px = d.primitive._fresh(function () { return [this._px(d.p1), this._px(d.p2)]; });
      const ts = a.mainChart.timeScale();
      return px.map((p, i) => ({ x: p && Math.round(p.x), bar: Math.round(ts.timeToCoordinate(holder([d.p1, d.p2][i].time))) }));
    });
    const on4h = await ends();
    assert.ok(on4h[1].x - on4h[0].x > 50, `drawn across the chart: ${JSON.stringify(on4h)}`);
    const timeframe = async (tf, step) => {
      await page.selectOption('#timeframe', tf);
      await page.waitForFunction((dt) => {
        const s = window.KSV_state.state;
        const c = s.market.candles;
        return c.length > 2 && c[c.length - 1].time - c[c.length - 2].time === dt && !(s.transition && s.transition.active);
      }, step);
      await settlePaints(page);
    };
    await timeframe('1d', 86400);
    const on1d = await ends();
    assert.deepEqual(on1d.map((e) => e.x), on1d.map((e) => e.bar), `each end on the day that holds it: ${JSON.stringify(on1d)}`);
    assert.ok(on1d[1].x - on1d[0].x >= 2 * 10, `the line spans the days between its ends: ${JSON.stringify(on1d)}`);
    await page.screenshot({ path: path.join(SHOTS, 'drawings-trendline-1d.png') });
    await timeframe('4h', 14400);
    assert.deepEqual(await ends(), on4h);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
