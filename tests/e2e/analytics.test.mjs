// Indicators and market analytics in Chromium against the fixture market service and the
// exchange fake: the indicators drawer switches panels on, its inline fields are clamped, the
// settings popover restyles a series; the confluence score and its drawer agree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { recordCharts } from './helpers/charts.mjs';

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
  await page.addInitScript(recordCharts);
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

test('the confluence series and the drawer show the same latest score; a stored empty key list gives no score', async () => {
  const { page, errors } = await openTerminal();
  await page.click('#btnConfluence');
  await page.waitForSelector('#confluenceDrawer.open');
  assert.equal(await page.textContent('#confluenceBreakdown'), 'No data yet.');
  await page.click('#toggleConfluence');
  await page.waitForFunction(() => {
    const rec = window.__charts.find((r) => r.id === 'chartConfluenceContainer');
    return rec && rec.series[0] && rec.series[0].data().length > 0 && window.KSV_state.state.derivatives.confluenceLatest;
  }, null, { timeout: 15000 });
  const seen = await page.evaluate(() => {
    const data = window.__charts.find((r) => r.id === 'chartConfluenceContainer').series[0].data();
    const latest = window.KSV_state.state.derivatives.confluenceLatest;
    const rows = [...document.querySelectorAll('#confluenceBreakdown .confluence-breakdown-row')];
    return {
      last: data[data.length - 1].value, latest: latest.value,
      rows: rows.length, keys: Object.keys(latest.breakdown).length,
      bull: rows.filter((r) => r.classList.contains('is-bullish')).length,
      bullVotes: Object.values(latest.breakdown).filter((v) => v.vote > 0).length,
      cycle: document.getElementById('confluenceCycleLabel').textContent,
    };
  });
  assert.ok(Number.isFinite(seen.latest));
  assert.equal(seen.last, seen.latest);
  assert.equal(seen.rows, 16);
  assert.equal(seen.keys, 16);
  assert.equal(seen.bull, seen.bullVotes);
  assert.match(seen.cycle, /^(Bull|Bear) Market — month \d+ of ~(36|12)$/);
  await page.screenshot({ path: path.join(SHOTS, 'confluence-drawer.png') });
  // Every key switched off: no score at all, and the stored list stays empty after a reload.
  await page.evaluate(() => document.querySelectorAll('[data-conf-toggle].active').forEach((b) => b.click()));
  await page.waitForFunction(() => {
    const l = window.KSV_state.state.derivatives.confluenceLatest;
    return l && l.value === undefined && Object.keys(l.breakdown).length === 0;
  }, null, { timeout: 10000 });
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('ksv_terminal_confluence_config_v1')).enabledKeys), []);
  await page.reload();
  await ready(page);
  assert.deepEqual(await page.evaluate(() => window.KSV_state.state.confluenceConfig.enabledKeys), []);
  assert.equal(await page.getAttribute('[data-conf-toggle="rsi"]', 'aria-checked'), 'false');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the footer shows the next session change and its timeline popover', async () => {
  const { page, errors } = await openTerminal();
  await page.waitForSelector('#marketSessionsBadge .market-sessions-text', { timeout: 15000 });
  assert.match(await page.textContent('#marketSessionsBadge'), /^(NY|LON|TYO|CME) (opens|closes) (\d+m|\d+h \d+m)$/);
  await page.click('#marketSessionsBadge');
  await page.waitForSelector('#marketSessionsPopover.open');
  const rows = await page.$$eval('#marketSessionsPopover .market-sessions-row', (r) => r.map((x) => x.getAttribute('data-market')));
  assert.deepEqual(rows, ['newyork', 'london', 'tokyo', 'cme']);
  assert.equal(await page.getAttribute('#marketSessionsBadge', 'aria-expanded'), 'true');
  await page.screenshot({ path: path.join(SHOTS, 'market-sessions.png') });
  await page.mouse.click(400, 300);
  await page.waitForSelector('#marketSessionsPopover:not(.open)');
  assert.deepEqual(errors, []);
  await page.close();
});
