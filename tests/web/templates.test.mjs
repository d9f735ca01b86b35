// What the template module mounts, where and when it skips; the drawer header markup; the
// palette gradient and picker markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const SCRIPTS = ['js/ui/drawer-shell.js', 'js/utils/colors.js', 'js/ui/templates.js'];
const PAGE = `<!DOCTYPE html><html><body><div class="app">
  <header class="topbar"><div id="topbarMenu" class="topbar-actions"></div></header>
  <div class="main"><div class="workspace"></div></div>
</div></body></html>`;
const ALL_IDS = ['indicatorsPopover', 'helpPopover', 'cyclesPopover', 'alertsDrawer', 'signalMarkersPopover',
  'confluenceDrawer', 'toolsDrawer', 'heatmapDrawer', 'orderbookHeatmapDrawer', 'replayDrawer', 'replayToolbar',
  'communityBuilderDrawer', 'accountDrawer', 'authDebugOverlay', 'authOverlay'];

const page = (html = PAGE) => loadScripts(SCRIPTS, { dom: html });
const count = (w, id) => w.document.querySelectorAll(`[id="${id}"]`).length;

test('mount inserts every element once, in its container; a second mount inserts nothing', () => {
  const w = page();
  w.KSV_templates.mount();
  w.KSV_templates.mount();
  for (const id of ALL_IDS) assert.equal(count(w, id), 1, id);
  const actions = w.document.getElementById('topbarMenu');
  assert.deepEqual([...actions.children].map((e) => e.id), ['indicatorsPopover', 'helpPopover', 'cyclesPopover', 'signalMarkersPopover']);
  const main = w.document.querySelector('.main');
  assert.deepEqual([...main.children].map((e) => e.id).filter(Boolean),
    ['alertsDrawer', 'confluenceDrawer', 'toolsDrawer', 'heatmapDrawer', 'orderbookHeatmapDrawer', 'replayDrawer',
      'replayToolbar', 'communityBuilderDrawer', 'accountDrawer']);
  assert.deepEqual([...w.document.body.children].slice(-2).map((e) => e.id), ['authDebugOverlay', 'authOverlay']);
});

test('every drawer root carries the shell classes, dialog attributes and a header and body', () => {
  const w = page();
  w.KSV_templates.mount();
  for (const el of w.document.querySelectorAll('.premium-drawer')) {
    assert.ok(el.classList.contains('dock-right'), el.id);
    assert.equal(el.getAttribute('aria-hidden'), 'true', el.id);
    assert.equal(el.getAttribute('role'), 'dialog', el.id);
    assert.equal(el.getAttribute('aria-labelledby'), `${el.id}Title`, el.id);
    assert.ok(el.firstElementChild.classList.contains('premium-drawer-header'), el.id);
    assert.ok(el.lastElementChild.classList.contains('premium-drawer-body'), el.id);
  }
});

test('the liquidation heatmap section moves from the Config drawer into its own drawer', () => {
  const w = page();
  w.KSV_templates.mount();
  const section = w.document.querySelector('.tools-section[data-section="heatmap"]');
  assert.equal(section.parentElement.id, 'heatmapDrawerContent');
  assert.equal(w.document.querySelectorAll('.tools-section[data-section="heatmap"]').length, 1);
});

test('skip rules', () => {
  // Indicators present, help missing: the five elements of the first step come again.
  const a = page(PAGE.replace('<div id="topbarMenu" class="topbar-actions"></div>',
    '<div id="topbarMenu" class="topbar-actions"><div id="indicatorsPopover"></div></div>'));
  a.KSV_templates.mountTopbarPopovers();
  assert.deepEqual(['indicatorsPopover', 'helpPopover', 'cyclesPopover', 'alertsDrawer', 'signalMarkersPopover'].map((id) => count(a, id)), [2, 1, 1, 1, 1]);

  // No Config heatmap section: no heatmap drawer.
  const b = page();
  b.KSV_templates.mountToolsDrawer();
  b.document.querySelector('.tools-section[data-section="heatmap"]').remove();
  b.KSV_templates.mountHeatmapDrawer();
  assert.equal(count(b, 'heatmapDrawer'), 0);

  // No main area: the four popovers and the overlays only.
  const c = page('<!DOCTYPE html><html><body><div class="controls"></div></body></html>');
  c.KSV_templates.mount();
  assert.deepEqual(ALL_IDS.filter((id) => count(c, id) === 1),
    ['indicatorsPopover', 'helpPopover', 'cyclesPopover', 'signalMarkersPopover', 'authDebugOverlay', 'authOverlay']);

  // No actions element: step one inserts nothing, the drawers still come.
  const d = page('<!DOCTYPE html><html><body><div class="main"></div></body></html>');
  d.KSV_templates.mount();
  assert.equal(count(d, 'helpPopover'), 0);
  assert.equal(count(d, 'alertsDrawer'), 0);
  assert.equal(count(d, 'toolsDrawer'), 1);
});

test('the Config drawer: sections, theme swatches, switches and header label controls', () => {
  const w = page();
  w.KSV_templates.mount();
  const $ = (s) => w.document.querySelector(s);
  const sections = [...w.document.querySelectorAll('#toolsDrawer .tools-section')].map((s) => s.getAttribute('data-section'));
  assert.deepEqual(sections, ['theme', 'chart', 'header', 'templates', 'orderbookQuickSettings']);
  assert.ok($('#chartTemplatesSection').hidden);
  const swatches = [...w.document.querySelectorAll('.theme-swatch')];
  assert.equal(swatches.length, 14);
  assert.deepEqual(swatches.filter((s) => !s.hidden).map((s) => s.dataset.theme), ['dark', 'pureGray']);
  assert.deepEqual(swatches.filter((s) => s.getAttribute('aria-checked') === 'true').map((s) => s.dataset.theme), ['dark']);
  assert.equal($('.theme-swatch[data-theme="royal"] .theme-swatch-badge').textContent, 'New');
  assert.equal($('.theme-swatch[data-theme="dracula"]').style.getPropertyValue('--sw-accent').trim(), '#bd93f9');
  assert.equal($('#themeSelect').options.length, 14);
  assert.equal($('#themeSelect').value, 'dark');
  const switches = [['togglePriceScaleMode', 'false'], ['toggleMarketContextPanel', 'true'], ['toggleDrawingSidebar', 'false'],
    ['toggleChartHeatmapThemeSync', 'false']];
  for (const [id, checked] of switches) {
    assert.equal($(`#${id}`).getAttribute('aria-checked'), checked, id);
    assert.equal($(`#${id}`).classList.contains('active'), checked === 'true', id);
  }
  assert.equal(w.document.querySelectorAll('#headerLabelsMode [data-mode]').length, 4);
  assert.equal($('[data-tb-label-for="btnHeatmap"]').getAttribute('aria-label'), 'Show name on Liq heatmap');
  assert.equal($('#btnResetConfigDefaults').textContent, 'Reset to defaults');
});

test('drawer headers: escaped text, known icons only, position and close buttons', () => {
  const shell = loadScripts(['js/ui/drawer-shell.js'], { dom: true });
  const render = (o) => {
    const box = shell.document.createElement('div');
    box.innerHTML = shell.KSV_drawerShell.header(o);
    return box.firstElementChild;
  };
  const h = render({ drawerId: 'x', title: 'A & <b>"B"</b>', subtitle: '<i>s</i>', icon: 'nope', position: 'side', positionId: 'pos', closeId: 'cl' });
  assert.equal(h.querySelector('#xTitle').textContent, 'A & <b>"B"</b>');
  assert.equal(h.querySelector('.sub').textContent, '<i>s</i>');
  assert.equal(h.querySelector('b'), null);
  assert.equal(h.querySelector('.drawer-header-icon'), null);
  assert.equal(h.querySelector('#cl').getAttribute('aria-label'), 'Close A & <b>"B"</b>');
  assert.equal(h.querySelector('#cl').getAttribute('title'), 'Close (Esc)');
  assert.equal(h.querySelector('#pos').getAttribute('title'), 'Move to left side');
  assert.deepEqual([...h.querySelectorAll('[data-side-state]')].map((e) => e.dataset.sideState), ['right', 'left']);

  const dock = render({ drawerId: 'y', title: 'Y', icon: 'config', position: 'dock' });
  assert.ok(dock.querySelector('.drawer-header-icon svg'));
  assert.equal(dock.querySelector('.js-dock-toggle').getAttribute('aria-label'), 'Move to bottom');
  assert.equal(dock.querySelector('.sub'), null);
  assert.equal(render({ drawerId: 'z', title: 'Z' }).querySelector('.js-dock-toggle, .js-side-toggle'), null);
  assert.equal(shell.KSV_drawerShell.rootAttrs('q"'), 'role="dialog" aria-labelledby="q&quot;Title"');
  assert.deepEqual(Object.keys(shell.KSV_drawerShell.icons).sort(),
    ['account', 'alerts', 'assistant', 'code', 'config', 'confluence', 'cycles', 'explore', 'globe', 'indicators', 'liquidation', 'orderbook', 'replay']);
});

test('the palette catalogue and its category tabs are page globals, in their order', () => {
  const w = page();
  assert.equal(w.KSV_PALETTE_CATALOG, w.KSV_templates.KSV_PALETTE_CATALOG);
  assert.deepEqual(Object.keys(w.KSV_PALETTE_CATALOG), ['dark', 'aurora', 'mono', 'pureGray', 'light', 'pureGrayLight', 'paper', 'arctic',
    'dracula', 'horizon', 'blossom', 'tokyoNight', 'monokai', 'catppuccin', 'synthwave', 'royal']);
  assert.deepEqual(plain(w.KSV_PALETTE_CATALOG.catppuccin), { name: 'Catppuccin Mocha', cat: 'special' });
  assert.deepEqual(plain(w.KSV_PALETTE_CATEGORIES).map((c) => [c.id, c.label]), [['all', 'All'], ['dark', 'Dark'], ['light', 'Light'], ['special', 'Special']]);
});

test('palette gradients', () => {
  const w = page();
  const T = w.KSV_templates;
  w.KSV_colors.TEST = { dark: [[0, '#000'], [0.255, 'rgba(1,2,3,0.5)'], [1, '#fff']], empty: [] };
  const rows = [
    [['TEST', 'dark'], 'linear-gradient(90deg, #000 0%, rgba(1,2,3,0.5) 26%, #fff 100%)'],
    [['TEST', 'unknown'], 'linear-gradient(90deg, #000 0%, rgba(1,2,3,0.5) 26%, #fff 100%)'],
    [['TEST', 'empty'], 'var(--inset-bg)'],
    [['NO_SUCH_DICT', 'dark'], 'var(--inset-bg)'],
  ];
  for (const [[dict, id], expected] of rows) assert.equal(T.ksvPaletteGradientCss(dict, id), expected, `${dict}/${id}`);
});

test('palette picker markup leaves out ids that are not in the catalogue', () => {
  const w = page();
  const box = w.document.createElement('div');
  box.innerHTML = w.KSV_templates.ksvPalettePickerHtml({
    selectId: 'pick', dict: 'HEATMAP_PALETTES', ids: ['aurora', 'bogus', 'paper'], selected: 'paper', label: 'Heat <palette>',
  });
  const p = box.firstElementChild;
  assert.equal(p.getAttribute('data-palette-dict'), 'HEATMAP_PALETTES');
  assert.deepEqual([...p.querySelectorAll('.palette-swatch')].map((s) => s.dataset.palette), ['aurora', 'paper']);
  assert.deepEqual([...p.querySelectorAll('option')].map((o) => [o.value, o.textContent, o.selected]), [['aurora', 'Aurora', false], ['paper', 'Paper', true]]);
  assert.equal(p.querySelector('.palette-swatch.active').dataset.palette, 'paper');
  assert.equal(p.querySelector('.palette-picker-name').textContent, 'Paper');
  assert.equal(p.querySelector('.palette-grid').getAttribute('aria-label'), 'Heat <palette>');
  assert.ok(p.querySelector('.palette-picker-panel').hidden);
  assert.deepEqual([...p.querySelectorAll('.palette-cat-tab')].map((t) => [t.dataset.paletteCat, t.classList.contains('active')]),
    [['all', true], ['dark', false], ['light', false], ['special', false]]);
});
