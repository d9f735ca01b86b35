// Several charts side by side in Chromium, each an embedded terminal with its own stored
// timeframe, and the capture mode that signals an outside tool when the chart is ready.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite } from './helpers/terminal-site.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';

let t;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
});
test.after(async () => { if (t) await t.close(); });

const cellsReady = (page, n) => page.waitForFunction((count) => {
  const frames = Array.from(document.querySelectorAll('#multiGrid iframe'));
  return frames.length === count && frames.every((f) => {
    const w = f.contentWindow;
    const overlay = w && w.document.getElementById('initialLoadingOverlay');
    return w && w.KSV_state && w.KSV_state.state.ui.initialLoadComplete && w.KSV_state.state.market.candles.length > 0
      && overlay && w.getComputedStyle(overlay).visibility === 'hidden';
  });
}, n, { timeout: 90000 });

const cells = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#multiGrid iframe')).map((f) => {
  const w = f.contentWindow;
  const s = w.KSV_state.state;
  const c = s.market.candles;
  return {
    title: f.title,
    timeframe: w.document.getElementById('timeframe').value,
    step: c.length > 1 ? c[c.length - 1].time - c[c.length - 2].time : 0,
    embedded: w.document.documentElement.classList.contains('is-embed'),
    toolbarPlaced: w.document.querySelector('.topbar').classList.contains('is-placed'),
    layoutButtonsShown: w.getComputedStyle(w.document.getElementById('layoutSwitch')).display !== 'none',
  };
}));

// What of the page that holds the cells lies over them: the elements hit on a 12 px grid over
// each cell that are not that cell's own.
const overCells = (page) => page.evaluate(() => {
  const over = new Set();
  for (const cell of document.querySelectorAll('#multiGrid .multi-cell')) {
    const r = cell.getBoundingClientRect();
    for (let y = r.top + 2; y < r.bottom - 2; y += 12) {
      for (let x = r.left + 2; x < r.right - 2; x += 12) {
        const hit = document.elementFromPoint(x, y);
        if (hit && !cell.contains(hit)) over.add((hit.closest('[id]') || hit).id || hit.tagName);
      }
    }
  }
  return Array.from(over);
});

test('two cells keep their own timeframes across a reload; four cells tile the window', async () => {
  const page = await t.browser.context.newPage();
  // With the watchlist closed the grid has the window's whole width.
  await page.addInitScript(() => { localStorage.setItem('ksv_market_context_visible', '0'); });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${t.site.url}/`);
  await page.waitForFunction(() => window.KSV_state && window.KSV_state.state.ui.initialLoadComplete, null, { timeout: 30000 });

  await page.click('#layoutSwitch .layout-opt[data-layout="2"]');
  await cellsReady(page, 2);
  let seen = await cells(page);
  assert.deepEqual(seen.map((c) => [c.title, c.timeframe, c.step]), [['Chart 1 (4h)', '4h', 14400], ['Chart 2 (1h)', '1h', 3600]]);
  assert.ok(seen.every((c) => c.embedded && c.toolbarPlaced && !c.layoutButtonsShown));
  const parent = await page.evaluate(() => ({
    shellShown: getComputedStyle(document.getElementById('shell')).display !== 'none',
    active: document.querySelector('#layoutSwitch .layout-opt.is-active').getAttribute('data-layout'),
  }));
  assert.deepEqual(parent, { shellShown: false, active: '2' });
  assert.deepEqual(await overCells(page), [], 'nothing of the window\'s own chart lies over the cells');

  // The second cell switches to 1d through its own selector.
  const second = page.frames().find((f) => f.url().includes('cell=1'));
  await second.selectOption('#timeframe', '1d');
  await second.waitForFunction(() => {
    const c = window.KSV_state.state.market.candles;
    return c.length > 1 && c[c.length - 1].time - c[c.length - 2].time === 86400;
  }, null, { timeout: 30000 });

  await page.reload({ waitUntil: 'domcontentloaded', timeout: 90000 });
  await cellsReady(page, 2);
  seen = await cells(page);
  assert.deepEqual(seen.map((c) => [c.timeframe, c.step]), [['4h', 14400], ['1d', 86400]]);
  const stored = await page.evaluate(() => [localStorage.getItem('ms0:ksv_terminal_timeframe_v1'), localStorage.getItem('ms1:ksv_terminal_timeframe_v1'), localStorage.getItem('ksv_terminal_timeframe_v1')]);
  assert.deepEqual(stored, [null, '1d', null]);

  await page.click('#layoutSwitch .layout-opt[data-layout="4"]');
  await cellsReady(page, 4);
  seen = await cells(page);
  assert.deepEqual(seen.map((c) => c.timeframe), ['4h', '1d', '15m', '1d']);
  const boxes = await page.evaluate(() => Array.from(document.querySelectorAll('#multiGrid .multi-cell')).map((c) => {
    const r = c.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  }));
  assert.equal(boxes[0][1], boxes[1][1], 'two on top');
  assert.equal(boxes[2][1], boxes[3][1], 'two below');
  assert.equal(boxes[0][0], boxes[2][0]);
  assert.ok(boxes.every((b) => b[2] > 600 && b[3] > 350), JSON.stringify(boxes));
  assert.deepEqual(await overCells(page), [], 'nothing of the window\'s own chart lies over the four cells');
  await page.screenshot({ path: `${SHOTS}/multiscreen-four-cells.png` });

  await page.click('#layoutSwitch .layout-opt[data-layout="1"]');
  const single = await page.evaluate(() => ({
    frames: document.querySelectorAll('#multiGrid iframe').length,
    shellShown: getComputedStyle(document.getElementById('shell')).display !== 'none',
  }));
  assert.deepEqual(single, { frames: 0, shellShown: true });
  assert.deepEqual(errors, []);
  await page.close();
});

test('with the Config drawer open in the window, two cells start with every drawer closed', async () => {
  const page = await t.browser.context.newPage();
  await page.addInitScript(() => {
    if (window.top !== window) return;
    localStorage.setItem('ksv_tools_drawer_open', '1');
    localStorage.setItem('ksv_terminal_multiscreen_v1', JSON.stringify({ mode: 1, tfs: ['4h', '1h'] }));
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${t.site.url}/`);
  await page.waitForFunction(() => window.KSV_state && window.KSV_state.state.ui.initialLoadComplete
    && document.getElementById('toolsDrawer').classList.contains('open'), null, { timeout: 30000 });
  await page.click('#layoutSwitch .layout-opt[data-layout="2"]');
  await cellsReady(page, 2);
  const open = await page.evaluate(() => Array.from(document.querySelectorAll('#multiGrid iframe')).map((f) => Array
    .from(f.contentDocument.querySelectorAll('.premium-drawer.open, #toolsDrawer.open')).map((el) => el.id)));
  assert.deepEqual(open, [[], []], 'no drawer open inside a cell');
  await page.screenshot({ path: `${SHOTS}/ksv-multiscreen-config-open.png` });
  await page.click('#layoutSwitch .layout-opt[data-layout="1"]');
  assert.deepEqual(errors, []);
  await page.close();
});

test('capture mode: shot=1 raises __chartReady after start-up; a theme also switches the heatmap palette', async () => {
  const page = await t.browser.context.newPage();
  await page.goto(`${t.site.url}/?shot=1`);
  await page.waitForFunction(() => window.__chartReady === true, null, { timeout: 30000 });
  const plain = await page.evaluate(() => ({
    error: window.__chartReadyError,
    loaded: window.KSV_state.state.ui.initialLoadComplete,
    embedded: document.documentElement.classList.contains('is-embed'),
  }));
  assert.deepEqual(plain, { error: undefined, loaded: true, embedded: true });

  await page.goto(`${t.site.url}/?shot=1&theme=light`);
  await page.waitForFunction(() => window.__chartReady === true, null, { timeout: 30000 });
  const themed = await page.evaluate(() => ({
    theme: window.KSV_state.state.theme.id,
    light: document.documentElement.classList.contains('theme-light'),
    palette: document.getElementById('heatmapThemeSelect') ? document.getElementById('heatmapThemeSelect').value : 'light',
  }));
  assert.deepEqual(themed, { theme: 'light', light: true, palette: 'light' });
  const shown = await page.evaluate(() => ({
    overlay: getComputedStyle(document.getElementById('initialLoadingOverlay')).visibility,
    main: getComputedStyle(document.querySelector('.app > .main')).opacity,
  }));
  assert.deepEqual(shown, { overlay: 'hidden', main: '1' }, 'the picture shows the chart, not the start-up overlay');
  await page.screenshot({ path: `${SHOTS}/screenshot-mode-light.png` });
  await page.close();
});
