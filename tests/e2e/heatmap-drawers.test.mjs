// The heatmap drawers in a real page over the fixture market: the liquidation palette picker
// follows a theme change when the palette follows the theme, and a stored palette id the picker
// does not offer survives the start untouched.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';

const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);

async function withPage(stored, fn) {
  const t = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 900 } });
  try {
    const page = await t.browser.context.newPage();
    await stubMissingOptionalScripts(t.browser.context);
    await quietLiveBook(t.browser.context);
    await page.addInitScript((entries) => {
      if (!sessionStorage.getItem('seeded')) { for (const [k, v] of entries) localStorage.setItem(k, v); sessionStorage.setItem('seeded', '1'); }
    }, Object.entries(stored));
    await page.goto(`${t.site.url}/`);
    await page.waitForFunction(() => {
      const s = window.KSV_actions && window.KSV_actions.getState();
      return s && s.ui.initialLoadComplete && !document.querySelector('.app').classList.contains('is-initial-loading');
    }, null, { timeout: 30000 });
    await fn(page);
  } finally {
    await t.close();
  }
}

const picker = () => ({
  value: document.getElementById('heatmapThemeSelect').value,
  name: document.querySelector('#heatmapDrawer .palette-picker-name').textContent,
  palette: KSV_actions.getState().heatmap.paletteId,
  stored: localStorage.getItem('ksv_terminal_heatmap_theme'),
});

test('with no palette picked, the palette picker shows the palette a theme change brings', { timeout: 90000 }, async () => {
  await withPage({}, async (page) => {
    for (const theme of ['light', 'paper', 'dracula']) {
      await page.evaluate((id) => document.querySelector(`.theme-swatch[data-theme="${id}"]`).click(), theme);
      await page.waitForFunction((id) => KSV_actions.getState().theme.id === id, theme);
      const seen = await page.evaluate(picker);
      assert.deepEqual([seen.palette, seen.value, seen.stored], [theme, theme, null], theme);
      assert.equal(seen.name, await page.evaluate((id) => KSV_PALETTE_CATALOG[id].name, theme), theme);
    }
  });
});

test('a stored palette id the picker lacks shows as the default and stays stored until the user picks', { timeout: 90000 }, async () => {
  await withPage({ ksv_terminal_heatmap_theme: 'nope', ksv_orderbook_heatmap_palette: 'nope' }, async (page) => {
    const seen = await page.evaluate(picker);
    assert.deepEqual([seen.value, seen.palette, seen.stored], ['dark', 'dark', 'nope']);
    assert.equal(await page.evaluate(() => localStorage.getItem('ksv_orderbook_heatmap_palette')), 'nope');
    await page.evaluate(() => {
      document.querySelector('#btnHeatmap').click();
      document.querySelector('#heatmapDrawer .palette-picker-current').click();
      document.querySelector('#heatmapDrawer .palette-swatch[data-palette="aurora"]').click();
    });
    const picked = await page.evaluate(picker);
    assert.deepEqual([picked.value, picked.palette, picked.stored], ['aurora', 'aurora', 'aurora']);
  });
});
