// What a trader arranges survives a reload in Chromium: a dragged panel height, a moved panel,
// an indicator switched on, the theme and the price scale all come back as they were; and a
// stored layout that is garbage leaves the defaults and stays untouched.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite } from './helpers/terminal-site.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';
const LAYOUT_KEY = 'ksv_terminal_layout_v1';

let t;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
});
test.after(async () => { if (t) await t.close(); });

async function ready(page) {
  await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.ui.initialLoadComplete
    && window.KSV_state.state.market.candles.length > 0, null, { timeout: 0 });
}
const frames = (page, n = 3) => page.evaluate((k) => new Promise((resolve) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : resolve());
  step(k);
}), n);
async function drag(page, from, to, steps = 10) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) await page.mouse.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
  await page.mouse.up();
}
const centreOf = (page, id) => page.evaluate((el) => {
  const r = document.getElementById(el).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}, id);

// The arrangement as the user sees it.
const arrangement = (page) => page.evaluate(() => {
  const s = window.KSV_state.state;
  const shell = getComputedStyle(document.getElementById('shell'));
  const visible = Array.from(document.querySelectorAll('.panels > .panel')).filter((p) => p.style.display !== 'none').map((p) => p.id);
  const rsiPanel = document.getElementById('rsiPanel');
  return {
    volumeH: shell.getPropertyValue('--volumeH').trim(),
    volumePanelHeight: Math.round(document.getElementById('volumePanel').getBoundingClientRect().height),
    visible,
    rsi: s.indicators.rsi,
    rsiShown: !!rsiPanel && rsiPanel.style.display !== 'none',
    theme: s.theme.id,
    themeSelect: document.getElementById('themeSelect').value,
    priceScaleMode: window.KSV_actions.mainChart.priceScale('right').options().mode,
    priceScaleSwitch: document.getElementById('togglePriceScaleMode').getAttribute('aria-checked'),
    priceLine: window.KSV_actions.candleSeries.options().priceLineVisible,
    priceLineSwitch: document.getElementById('togglePriceLine').getAttribute('aria-checked'),
  };
});

test('a resized and moved panel, RSI, theme, price scale and price line come back after a reload', async () => {
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${t.site.url}/`);
  await ready(page);
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), LAYOUT_KEY), null, 'nothing saved before a change');

  // RSI on through its switch when the page has one, else as the switch does it.
  await page.evaluate(() => {
    const btn = document.getElementById('toggleRsi');
    if (btn) { btn.click(); return; }
    const s = window.KSV_state.state;
    s.indicators.rsi = true;
    window.KSV_actions.applyIndicatorsUi();
    window.KSV_actions.applyDerivativePanelsVisibility();
  });
  await page.waitForFunction(() => document.getElementById('rsiPanel').style.display !== 'none');
  await frames(page);

  // Volume taller by 60 px, then RSI moved above it.
  const m = await centreOf(page, 'splitter');
  await drag(page, m, { x: m.x, y: m.y - 60 });
  await frames(page);
  await page.click('#moveUpRsiPanel');
  await frames(page);

  // Theme, log scale and price line through the Config controls.
  await page.click('#btnTools');
  await page.waitForSelector('#toolsDrawer.open');
  await page.click('.theme-cat-tab[data-theme-cat="all"]');
  await page.click('.theme-swatch[data-theme="paper"]');
  await page.click('#togglePriceScaleMode');
  await page.click('#togglePriceLine');
  await page.keyboard.press('Escape');
  await page.waitForFunction((k) => {
    const v = localStorage.getItem(k);
    return v && JSON.parse(v).priceLineVisible === false && JSON.parse(v).indicators.rsi === true;
  }, LAYOUT_KEY);

  const before = await arrangement(page);
  assert.equal(before.theme, 'paper');
  assert.equal(before.priceScaleMode, 1);
  assert.equal(before.priceLine, false);
  assert.deepEqual(before.visible.slice(0, 3), ['mainPanel', 'rsiPanel', 'volumePanel']);
  await page.screenshot({ path: `${SHOTS}/workspace-before-reload.png` });

  await page.reload();
  await ready(page);
  await frames(page, 4);
  const after = await arrangement(page);
  assert.deepEqual(after, before);
  await page.screenshot({ path: `${SHOTS}/workspace-after-reload.png` });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a garbage layout and a theme the page lacks start on the defaults and stay stored as they were', async () => {
  const page = await t.browser.context.newPage();
  await page.addInitScript((k) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.clear();
    localStorage.setItem(k, '{"indicators":{"rsi":"yes","macd":true},"heights":{"volume":1e9},"panelOrder":["volumePanel","mainPanel"]');
    localStorage.setItem('ksv_terminal_theme', 'neon');
    localStorage.setItem('ksv_terminal_price_scale_mode', 'LOG');
  }, LAYOUT_KEY);
  await page.goto(`${t.site.url}/`);
  await ready(page);
  await frames(page, 4);
  const seen = await arrangement(page);
  assert.equal(seen.rsi, false);
  assert.equal(seen.theme, 'pureGray');
  assert.equal(seen.priceScaleMode, 0);
  assert.equal(seen.visible[0], 'mainPanel');
  assert.ok(seen.volumePanelHeight < 400, `volume panel ${seen.volumePanelHeight}px`);
  // The start-up passes ask for saves: a timer of the autosave's delay set after them fires after
  // any save they left pending, whatever the machine's load.
  await page.evaluate(() => new Promise((r) => setTimeout(r, window.KSV_workspace.AUTOSAVE_DELAY_MS)));
  const stored = await page.evaluate((k) => [localStorage.getItem(k), localStorage.getItem('ksv_terminal_theme')], LAYOUT_KEY);
  assert.match(stored[0], /^\{"indicators":\{"rsi":"yes"/);
  assert.equal(stored[1], 'neon');
  await page.close();
});
