// The Config drawer's own behaviour: the theme picker follows its hidden select, palette pickers
// open one at a time and respect a disabled select, and the reset drops preferences only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromePage } from './helpers/chrome-page.mjs';

test('theme category tabs show only their swatches', () => {
  const p = chromePage();
  const visible = () => [...p.doc.querySelectorAll('.theme-swatch')].filter((s) => !s.hidden).map((s) => s.dataset.cat);
  const rows = [['special', 8, ['special']], ['light', 4, ['light']], ['all', 14, ['dark', 'light', 'special']], ['dark', 2, ['dark']]];
  for (const [cat, n, cats] of rows) {
    const tab = p.$(`.theme-cat-tab[data-theme-cat="${cat}"]`);
    p.click(tab);
    assert.equal(visible().length, n, cat);
    assert.deepEqual([...new Set(visible())], cats, cat);
    assert.equal(tab.getAttribute('aria-selected'), 'true');
    assert.equal(p.doc.querySelectorAll('.theme-cat-tab[aria-selected="true"]').length, 1);
  }
});

test('the select is the source of truth for the swatches and the current-theme card', () => {
  const p = chromePage();
  const select = p.byId('themeSelect');
  const changes = [];
  select.addEventListener('change', () => changes.push(select.value));
  assert.equal(p.byId('themeCurrentDesc').textContent, 'Deep black with subtle blue accents for reduced eye strain.');

  select.value = 'paper';
  select.dispatchEvent(new p.w.Event('change'));
  assert.equal(p.$('.theme-swatch.active').dataset.theme, 'paper');
  assert.equal(p.$('.theme-swatch[aria-checked="true"]').dataset.theme, 'paper');
  assert.equal(p.byId('themeCurrentName').textContent, 'Paper');
  assert.equal(p.byId('themeCurrentDesc').textContent, 'Warm off-white, ink-like tones for a printed-paper feel.');
  assert.equal(p.byId('themeCurrentCard').style.getPropertyValue('--sw-bg').trim(), '#faf6ee');

  p.click('.theme-cat-tab[data-theme-cat="special"]');
  p.click('.theme-swatch[data-theme="royal"]');
  assert.equal(select.value, 'royal');
  assert.deepEqual(changes, ['paper', 'royal'], 'a swatch click dispatches one change');
  assert.equal(p.byId('themeCurrentName').textContent, 'Royal');
  assert.deepEqual(p.openIds(), [], 'picking a swatch opens nothing');
});

function pickerPage({ disabled = false } = {}) {
  const p = chromePage({ setup: false });
  const T = p.w.KSV_templates;
  const host = p.$('#heatmapDrawerContent .tools-section-body');
  host.insertAdjacentHTML('beforeend', T.ksvPalettePickerHtml({ selectId: 'heatmapThemeSelect', dict: 'HEATMAP_PALETTES', ids: ['dark', 'aurora', 'paper', 'royal'] }));
  host.insertAdjacentHTML('beforeend', T.ksvPalettePickerHtml({ selectId: 'otherSelect', dict: 'ORDERBOOK_PALETTES', ids: ['dark', 'mono'] }));
  if (disabled) p.byId('heatmapThemeSelect').disabled = true;
  p.w.KSV_ui.setup();
  const [heat, other] = p.doc.querySelectorAll('.palette-picker');
  const panelOpen = (el) => !el.querySelector('.palette-picker-panel').hidden;
  return { ...p, heat, other, panelOpen };
}

test('palette pickers: one panel open at a time, a swatch sets the select, change refreshes', () => {
  const p = pickerPage();
  p.click(p.heat.querySelector('.palette-picker-current'));
  assert.ok(p.panelOpen(p.heat));
  assert.equal(p.heat.querySelector('.palette-picker-current').getAttribute('aria-expanded'), 'true');
  p.click(p.other.querySelector('.palette-picker-current'));
  assert.deepEqual([p.panelOpen(p.heat), p.panelOpen(p.other)], [false, true], 'opening one closes the other');

  const select = p.byId('heatmapThemeSelect');
  const seen = [];
  select.addEventListener('change', () => seen.push(select.value));
  p.click(p.heat.querySelector('.palette-picker-current'));
  p.click(p.heat.querySelector('.palette-cat-tab[data-palette-cat="special"]'));
  assert.deepEqual([...p.heat.querySelectorAll('.palette-swatch')].filter((s) => !s.hidden).map((s) => s.dataset.palette), ['royal']);
  p.click(p.heat.querySelector('.palette-swatch[data-palette="royal"]'));
  assert.deepEqual(seen, ['royal']);
  assert.ok(!p.panelOpen(p.heat), 'a pick closes the panel');
  assert.equal(p.heat.querySelector('.palette-picker-name').textContent, 'Royal');
  assert.equal(p.heat.querySelector('.palette-swatch.active').dataset.palette, 'royal');
  assert.match(p.heat.querySelector('.palette-picker-bar').style.background, /#f5c542/);

  // Code that sets the select and dispatches change keeps the picker current.
  select.value = 'aurora';
  select.dispatchEvent(new p.w.Event('change'));
  assert.equal(p.heat.querySelector('.palette-picker-name').textContent, 'Aurora');

  p.click(p.heat.querySelector('.palette-picker-current'));
  p.key('Escape');
  assert.ok(!p.panelOpen(p.heat), 'Escape closes it');
  p.click(p.heat.querySelector('.palette-picker-current'));
  p.pointerDown(p.byId('shell'));
  assert.ok(!p.panelOpen(p.heat), 'a pointer-down outside closes it');
});

test('a picker whose select is disabled cannot be opened', () => {
  const p = pickerPage({ disabled: true });
  assert.ok(p.heat.classList.contains('is-disabled'));
  assert.ok(p.heat.querySelector('.palette-picker-current').disabled);
  p.heat.querySelector('.palette-picker-current').dispatchEvent(new p.w.MouseEvent('click', { bubbles: true }));
  assert.ok(!p.panelOpen(p.heat));
  // Disabled later while open: the refresh closes it.
  p.click(p.other.querySelector('.palette-picker-current'));
  const other = p.byId('otherSelect');
  other.disabled = true;
  other.dispatchEvent(new p.w.Event('change'));
  assert.ok(!p.panelOpen(p.other));
  p.byId('heatmapThemeSelect').disabled = false;
  p.w.KSV_ui.updatePaletteGradient();
  assert.ok(!p.heat.classList.contains('is-disabled'), 'updatePaletteGradient refreshes the heatmap picker');
});

const LAYOUT = { indicators: { rsi: true }, panelHeights: { rsi: 120 }, order: ['rsiPanel'], symbol: 'ETHUSDT', timeframe: '1h', gridVisible: false };
function resetPage() {
  return chromePage({
    storage: {
      ksv_terminal_theme: 'paper', ksv_terminal_heatmap_bins: '160', ksv_terminal_price_scale_mode: 'log',
      ksv_terminal_live_chat_enabled: '0', ksv_terminal_layout_v1: JSON.stringify(LAYOUT),
      ksv_tools_section_chart: '0', ksv_tools_section_header: '1', ksv_graphtide_drawings: '[1]',
      ksv_logged_in: '1', ksv_terminal_timeframe_v1: '1h',
    },
  });
}
const settle = () => new Promise((r) => setTimeout(r, 5));

test('reset drops the preferences and the layout grid switch, nothing else', async () => {
  const p = resetPage();
  p.click('#btnTools');
  p.click('#btnResetConfigDefaults');
  assert.equal(p.byId('dialogMessage').textContent, 'Reset theme, heatmap, chart and connection settings to their defaults?');
  assert.equal(p.byId('dialogConfirmBtn').textContent, 'Reset');
  assert.ok(p.byId('dialogModal').classList.contains('danger'));
  p.click('#dialogConfirmBtn');
  await settle();
  const left = p.storage.dump();
  const { gridVisible, ...rest } = LAYOUT;
  assert.deepEqual(JSON.parse(left.ksv_terminal_layout_v1), rest);
  const kept = Object.keys(left).filter((k) => !k.endsWith('_drawer_open')).sort();
  assert.deepEqual(kept, ['ksv_graphtide_drawings', 'ksv_logged_in', 'ksv_terminal_layout_v1', 'ksv_terminal_timeframe_v1']);
  assert.equal(p.navigations.length, 1, 'the page reloads');
});

test('cancelling the reset changes nothing', async () => {
  for (const leave of [(p) => p.click('#dialogCancelBtn'), (p) => p.key('Escape', p.byId('dialogCancelBtn'))]) {
    const p = resetPage();
    // Open flags change with the drawers (Escape from a button closes them); nothing else may.
    const prefs = () => Object.fromEntries(Object.entries(p.storage.dump()).filter(([k]) => !k.endsWith('_drawer_open')));
    const before = prefs();
    p.click('#btnResetConfigDefaults');
    leave(p);
    await settle();
    assert.deepEqual(prefs(), before);
    assert.deepEqual(p.navigations, []);
  }
});
