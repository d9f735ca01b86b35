// The page chrome in Chromium: drawers and popovers opened from the top bar stay exclusive and
// take their docked widths, Escape and the Config reset dialog, the timeframe switch through the
// wired selector, the button names that fit the header, and the narrow layout's tab bar and
// bottom sheets; all without a console error.
import { OFFLINE_SERVICE_NOISE } from './helpers/browser.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, stubMissingOptionalScripts } from './helpers/terminal-site.mjs';


let fixtures;
let site;
let browser;

before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1600, height: 1000 } });
  ({ site, browser } = fixtures);
  await stubMissingOptionalScripts(browser.context);
});

after(async () => {
  await fixtures?.close();
});

async function openTerminal({ width = 1600, height = 1000, storage = {} } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error' && !OFFLINE_SERVICE_NOISE.test(m.text())) errors.push(`${m.text()} @ ${m.location()?.url ?? ''}`); });
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  await page.addInitScript((seed) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.clear();
    Object.entries(seed).forEach(([k, v]) => localStorage.setItem(k, v));
  }, storage);
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading') && !document.querySelector('.initial-loading-overlay.is-visible')
    && window.KSV_actions.candleSeries.data().length > 0, null, { timeout: 20000 });
  return { page, errors };
}

const openIds = (page) => page.evaluate(() => [...document.querySelectorAll('.premium-drawer, .tools-popover')]
  .filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.id).sort());
// Measured once the opening slide has ended.
// The box once it has settled: no running animation, and the same rectangle over several
// frames (a transition that has not started yet shows no animation).
async function box(page, sel) {
  await page.waitForFunction((q) => {
    const el = document.querySelector(q);
    if (!el || !el.getAnimations().every((a) => a.playState !== 'running')) return false;
    const r = el.getBoundingClientRect();
    const key = [r.x, r.y, r.width, r.height].join(',');
    const seen = (window.__boxSettle = window.__boxSettle || {});
    const last = seen[q];
    if (!last || last.key !== key) { seen[q] = { key, frames: 0 }; return false; }
    return ++last.frames >= 5;
  }, sel, { polling: 'raf' });
  return page.locator(sel).boundingBox();
}

test('drawers and popovers open from the top bar one at a time, at their docked widths', async () => {
  const { page, errors } = await openTerminal();
  try {
    await page.click('#btnTools');
    assert.deepEqual(await openIds(page), ['toolsDrawer']);
    const main = await box(page, '.main');
    const tools = await box(page, '#toolsDrawer');
    assert.equal(Math.round(tools.width), 420);
    assert.equal(Math.round(tools.x + tools.width), Math.round(main.x + main.width), 'docked at the right edge');
    assert.equal(Math.round(tools.height), Math.round(main.height));

    await page.click('#btnConfluence');
    assert.deepEqual(await openIds(page), ['confluenceDrawer']);
    await page.click('#btnIndicators');
    assert.deepEqual(await openIds(page), ['indicatorsPopover']);
    assert.equal(Math.round((await box(page, '#indicatorsPopover')).width), 440);
    await page.click('#btnCycles');
    assert.deepEqual(await openIds(page), ['cyclesPopover']);

    await page.click('#btnTools');
    await page.mouse.click(300, 400); // on the chart
    assert.deepEqual(await openIds(page), ['toolsDrawer'], 'a click on the chart leaves the drawer open');
    await page.keyboard.press('Escape');
    assert.deepEqual(await openIds(page), []);

    await page.click('#btnTools');
    await page.click('#toolsDrawer .js-dock-toggle');
    const bottom = await box(page, '#toolsDrawer');
    assert.ok(await page.evaluate(() => document.querySelector('.main').classList.contains('drawer-bottom')));
    assert.equal(Math.round(bottom.height), Math.min(420, Math.round(1000 * 0.42)));
    assert.ok(bottom.y > (await box(page, '#shell')).y, 'below the charts');
    await page.click('#toolsDrawer .js-dock-toggle');
    assert.equal(Math.round((await box(page, '#toolsDrawer')).width), 420);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the reset dialog asks first; one Escape closes the dialog, the next the drawer, and the settings stay', async () => {
  const { page, errors } = await openTerminal({ storage: { ksv_terminal_heatmap_bins: '160' } });
  try {
    await page.click('#btnTools');
    await page.click('#btnResetConfigDefaults');
    await page.locator('#dialogOverlay.open').waitFor();
    assert.equal(await page.textContent('#dialogMessage'), 'Reset theme, heatmap, chart and connection settings to their defaults?');
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'dialogCancelBtn');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#dialogOverlay.open').count(), 0);
    assert.deepEqual(await openIds(page), ['toolsDrawer'], 'one press does one thing');
    await page.keyboard.press('Escape');
    assert.deepEqual(await openIds(page), []);
    assert.equal(await page.evaluate(() => localStorage.getItem('ksv_terminal_heatmap_bins')), '160');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the timeframe selector switches the chart once per change', async () => {
  const { page, errors } = await openTerminal();
  try {
    const before = site.market.requests.length;
    await page.selectOption('#timeframe', '1h');
    await page.waitForFunction(() => {
      const a = window.KSV_actions;
      const data = a.candleSeries.data();
      return data.length > 1 && data[data.length - 1].time - data[data.length - 2].time === 3600;
    }, null, { timeout: 20000 });
    const candleLoads = site.market.requests.slice(before)
      .filter((r) => r.endpoint === 'graphtide-candles' && new URLSearchParams(r.query || '').get('timeframe') === '1h');
    assert.equal(candleLoads.length, 1, 'one load: the selector is bound once');
    assert.equal(await page.evaluate(() => localStorage.getItem('ksv_terminal_timeframe_v1')), '1h');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('button names fit the header: all in a wide window, fewer in a narrow one, none below 741 px', async () => {
  const { page, errors } = await openTerminal({ storage: { ksv_header_labels: JSON.stringify({ mode: 'names' }) } });
  const state = () => page.evaluate(() => {
    const menu = document.getElementById('topbarMenu').getBoundingClientRect();
    const brand = document.querySelector('.topbar-brand').getBoundingClientRect();
    return {
      labelled: [...document.querySelectorAll('#topbarMenu .tb-labeled')].map((b) => b.id),
      fits: menu.left >= brand.right + 12 && menu.right <= innerWidth - 4,
      visibleNames: [...document.querySelectorAll('.tb-label')].filter((l) => l.offsetWidth > 0).length,
    };
  });
  try {
    // Wide enough for every name beside the sign-in, share and layout controls.
    await page.setViewportSize({ width: 1920, height: 900 });
    await page.waitForFunction(() => document.querySelectorAll('#topbarMenu .tb-labeled').length === 10, null, { timeout: 10000 });
    let s = await state();
    assert.equal(s.labelled.length, 10);
    assert.ok(s.fits);
    await page.setViewportSize({ width: 1000, height: 900 });
    await page.waitForFunction(() => document.querySelectorAll('#topbarMenu .tb-labeled').length < 10);
    s = await state();
    assert.ok(s.fits, 'the header fits after shedding');
    assert.ok(!s.labelled.includes('btnExplore') && s.labelled.includes('btnIndicators'), JSON.stringify(s.labelled));
    await page.setViewportSize({ width: 740, height: 900 });
    await page.waitForFunction(() => document.querySelectorAll('#topbarMenu .tb-labeled').length === 0);
    assert.equal((await state()).visibleNames, 0);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the narrow layout: tab bar instead of the footer, drawers as sheets above it', async () => {
  const { page, errors } = await openTerminal({ width: 700, height: 1000 });
  try {
    assert.ok(await page.locator('#mobileTabbar').isVisible());
    assert.ok(!(await page.locator('.footer').isVisible()));
    assert.ok(!(await page.locator('#btnTools').isVisible()));
    assert.equal(await page.getAttribute('#topbarMenu', 'aria-hidden'), 'true');
    await page.click('.mobile-tab[data-tab-action="config"]');
    const sheet = await box(page, '#toolsDrawer');
    assert.equal(Math.round(sheet.width), 700);
    assert.equal(Math.round(sheet.y + sheet.height), 1000 - 56, 'the sheet ends on the tab bar');
    assert.ok(await page.evaluate(() => document.querySelector('.mobile-tab[data-tab-action="config"]').classList.contains('active')));
    await page.click('.mobile-tab[data-tab-action="config"]');
    assert.deepEqual(await openIds(page), []);
    await page.click('#btnExplore');
    const explore = await box(page, '#explorePopover');
    assert.equal(Math.round(explore.y + explore.height), 1000 - 56);
    await page.setViewportSize({ width: 1000, height: 1000 });
    await page.waitForFunction(() => document.getElementById('topbarMenu').getAttribute('aria-hidden') === 'false');
    assert.deepEqual(errors, []);
    browser.guard.assertNoOutsideRequests();
  } finally {
    await page.close();
  }
});

test('the indicator search keeps its whole height on every tab of the drawer, in a small window too', async () => {
  const { page, errors } = await openTerminal({ width: 1024, height: 640 });
  try {
    await page.click('#btnIndicators');
    await page.waitForSelector('#indicatorSearch', { state: 'visible' });
    const wrong = [];
    const reads = [];
    // The Derivatives tab holds the longest list.
    for (const tab of ['market', 'derivatives', 'onchain', 'technical', 'community']) {
      await page.click(`.tools-tab[data-tab="${tab}"]`);
      const read = await page.evaluate(() => {
        const field = document.getElementById('indicatorSearch');
        const box = field.getBoundingClientRect();
        const header = field.closest('.indicators-drawer-body').parentElement.querySelector('header, [class*="header"]');
        return { height: box.height, top: box.top, headerBottom: header ? header.getBoundingClientRect().bottom : null };
      });
      reads.push([tab, read]);
    }
    // The Market tab's short list leaves the field its own height: every tab keeps it.
    const own = reads[0][1].height;
    assert.ok(own >= 24, `the search field ${own} px high on the Market tab`);
    for (const [tab, read] of reads) {
      if (Math.abs(read.height - own) > 0.5) wrong.push(`${tab}: the search field ${read.height} px high, ${own} px on the Market tab`);
      if (read.headerBottom !== null && read.top < read.headerBottom) wrong.push(`${tab}: the search field's top ${read.top} under the header (to ${read.headerBottom})`);
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
