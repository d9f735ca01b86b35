// Indicators and market analytics in Chromium against the fixture market service and the
// exchange fake: the indicators drawer switches panels on, its inline fields are clamped, the
// settings popover restyles a series; the confluence score and its drawer agree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openTerminalSite } from './helpers/terminal-site.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';

let fixtures;
before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1600, height: 1000 } });
});
after(async () => { await fixtures?.close(); });

async function openTerminal({ storage = {} } = {}) {
  const page = await fixtures.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.addInitScript((seed) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.clear();
    Object.entries(seed).forEach(([k, v]) => localStorage.setItem(k, v));
  }, storage);
  await page.goto(`${fixtures.site.url}/`);
  await ready(page);
  return { page, errors };
}
const ready = (page) => page.waitForFunction(() => window.KSV_actions && window.KSV_actions.candleSeries
  && window.KSV_actions.candleSeries.data().length > 0
  && !document.querySelector('.app').classList.contains('is-initial-loading'), null, { timeout: 20000 });

test('Open Interest and RSI switched on from the drawer show their panels with data', async () => {
  const { page, errors } = await openTerminal();
  await page.click('#btnIndicators');
  await page.waitForSelector('#indicatorsPopover.open #toggleVolume');
  assert.equal(await page.textContent('#indicatorUsage'), '1');
  await page.click('.tools-tab[data-tab="derivatives"]');
  await page.click('#toggleOpenInterest');
  await page.click('.tools-tab[data-tab="technical"]');
  await page.click('#toggleRsi');
  await page.waitForFunction(() => {
    const s = window.KSV_state.state;
    const shown = (id) => { const el = document.getElementById(id); return el && getComputedStyle(el).display !== 'none'; };
    return s.indicators.openInterest && s.indicators.rsi && shown('oiPanel') && shown('rsiPanel')
      && s.derivatives.openInterestAligned.some((p) => Number.isFinite(p.value));
  }, null, { timeout: 15000 });
  assert.equal(await page.getAttribute('#toggleRsi', 'aria-checked'), 'true');
  assert.equal(await page.textContent('#indicatorUsageFooter'), '3 active');
  await page.screenshot({ path: path.join(SHOTS, 'indicators-drawer.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

test('an inline bin count of a billion is clamped and the page stays responsive', async () => {
  const { page, errors } = await openTerminal();
  await page.click('#btnIndicators');
  await page.click('.tools-tab[data-tab="technical"]');
  await page.click('#toggleVpvr');
  await page.click('.row-kebab[data-ind-param="vpvr"]');
  const input = page.locator('input[data-param-key="vpvr"][data-param-field="bins"]');
  await input.fill('1000000000');
  await input.press('Enter');
  await input.evaluate((el) => el.dispatchEvent(new Event('change', { bubbles: true })));
  assert.equal(await input.inputValue(), '200');
  const started = Date.now();
  const bins = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(window.KSV_state.state.indicatorParams.vpvr.bins))));
  assert.equal(bins, 200);
  assert.ok(Date.now() - started < 5000, 'the next frame comes');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the panel gear opens the settings popover; a colour and a period change apply', async () => {
  const { page, errors } = await openTerminal();
  await page.click('#btnIndicators');
  await page.click('.tools-tab[data-tab="technical"]');
  await page.click('#toggleRsi');
  await page.waitForSelector('#rsiPanelLabel .panel-settings', { state: 'visible' });
  await page.click('#rsiPanelLabel .panel-settings');
  await page.waitForSelector('#panelIndicatorSettings:not([hidden])');
  assert.equal(await page.textContent('#panelIndicatorSettings .pis-heading'), 'RSI settings');
  const period = page.locator('#panelIndicatorSettings input[data-popover-param-field="period"]');
  await period.fill('1');
  await period.dispatchEvent('change');
  assert.equal(await period.inputValue(), '2');
  await page.click('#panelIndicatorSettings [data-pis-tab="style"]');
  const hex = page.locator('#panelIndicatorSettings input[type="text"][data-panel-appearance-field="color"]');
  await hex.fill('#FF0000');
  await hex.dispatchEvent('change');
  const stored = await page.evaluate(() => ({
    mem: window.KSV_state.state.indicatorAppearance.rsi.color,
    disk: JSON.parse(localStorage.getItem('ksv.indicatorAppearance.v1')).rsi.color,
    period: window.KSV_state.state.indicatorParams.rsi.period,
  }));
  assert.deepEqual(stored, { mem: '#ff0000', disk: '#ff0000', period: 2 });
  await page.screenshot({ path: path.join(SHOTS, 'indicator-popover.png') });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#panelIndicatorSettings', { state: 'hidden' });
  assert.deepEqual(errors, []);
  await page.close();
});
