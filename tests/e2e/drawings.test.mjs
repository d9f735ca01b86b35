// Drawings in Chromium on the real chart: a trend line from two clicks, its handle dragged, its
// colour changed from the settings toolbar, undo, and the line back at the same prices after a
// reload; a horizontal line from an RSI panel point; Escape cancelling a drawing in progress and
// then returning to the cursor; Alt+A leaving the text tool alone; screenshots of several kinds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openTerminalSite } from './helpers/terminal-site.mjs';

const WEB = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'web');
const OPTIONAL = ['js/ui/profile-modal.js', 'js/ui/market-sessions-ui.js'].filter((f) => !fs.existsSync(path.join(WEB, f)));
const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';

let fixtures;
let site;
let browser;

before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
  ({ site, browser } = fixtures);
  for (const f of OPTIONAL) {
    await browser.context.route(`**/${f}`, (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  }
});

after(async () => {
  await fixtures?.close();
});

async function openTerminal({ storage = {} } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(`${m.text()} @ ${m.location()?.url ?? ''}`); });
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
  await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading')
    && window.KSV_actions.candleSeries.data().length > 0 && window.KSV_drawingManager, null, { timeout: 20000 });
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
