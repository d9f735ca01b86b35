// Drawer and popover rules of the page chrome: at most one drawer and no popover after an
// opener, outside clicks close popovers but never drawers, Escape spares drawers while typing,
// the start-up restore picks one drawer, docks, sides and collapsible sections persist.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromePage } from './helpers/chrome-page.mjs';

test('openers are exclusive and a second click on the same opener closes', () => {
  // [clicks, open afterwards]
  const rows = [
    [['#btnTools'], ['toolsDrawer']],
    [['#btnTools', '#btnTools'], []],
    [['#btnConfluence', '#btnTools'], ['toolsDrawer']],
    [['#btnTools', '#btnConfluence'], ['confluenceDrawer']],
    [['#btnTools', '#btnIndicators'], ['indicatorsPopover']],
    [['#btnIndicators', '#btnCycles'], ['cyclesPopover']],
    [['#btnIndicators', '#btnIndicators'], []],
    [['#btnCycles', '#btnConfluenceMobile'], ['confluenceDrawer']],
    // The Explore menu's Confluence entry always opens, never closes.
    [['#btnConfluenceMobile', '#btnConfluenceMobile'], ['confluenceDrawer']],
    [['#btnConfluence', '#btnConfluenceMobile'], ['confluenceDrawer']],
    [['#btnIndicators', '.mobile-tab[data-tab-action="config"]'], ['toolsDrawer']],
    [['.mobile-tab[data-tab-action="indicators"]'], ['indicatorsPopover']],
  ];
  for (const [clicks, expected] of rows) {
    const p = chromePage();
    for (const sel of clicks) p.click(sel);
    assert.deepEqual(p.openIds(), expected.slice().sort(), clicks.join(' then '));
  }
});

test('an opener keeps state, storage, aria and the button mark in step', () => {
  const p = chromePage();
  p.click('#btnTools');
  assert.equal(p.state.toolsDrawer.open, true);
  assert.equal(p.storage.getItem('ksv_tools_drawer_open'), '1');
  assert.equal(p.byId('toolsDrawer').getAttribute('aria-hidden'), 'false');
  assert.ok(p.byId('btnTools').classList.contains('active'));
  p.click('#btnConfluence');
  assert.equal(p.storage.getItem('ksv_tools_drawer_open'), '0');
  assert.equal(p.storage.getItem('ksv_confluence_drawer_open'), '1');
  assert.ok(!p.byId('btnTools').classList.contains('active'));
  assert.deepEqual(p.calls, ['renderConfluenceBreakdown']);
});

test('clicks outside close popovers, never drawers', () => {
  const p = chromePage();
  p.click('#btnTools');
  p.click('#shell');
  p.click('#themeCurrentCard');
  assert.deepEqual(p.openIds(), ['toolsDrawer'], 'a drawer survives clicks outside and inside it');

  const q = chromePage();
  q.click('#btnHelp');
  assert.deepEqual(q.openIds(), ['helpPopover']);
  q.click('#helpPopover .tools-hint');
  assert.deepEqual(q.openIds(), ['helpPopover'], 'a click inside the popover keeps it');
  q.click('#shell');
  assert.deepEqual(q.openIds(), [], 'a click on the chart closes it');

  const r = chromePage();
  r.click('#btnExplore');
  assert.ok(r.byId('exploreWrap').classList.contains('active'));
  r.click('#shell');
  assert.ok(!r.byId('exploreWrap').classList.contains('active'));
});

test('a click on the icon inside a popover button opens its popover for good', () => {
  const p = chromePage();
  const icon = p.doc.createElement('span');
  p.byId('btnIndicators').appendChild(icon);
  p.click(icon);
  assert.deepEqual(p.openIds(), ['indicatorsPopover']);
});

test('Escape closes popovers everywhere and drawers only outside form fields', () => {
  const rows = [
    // [opener, key target, open afterwards]
    ['#btnTools', 'body', []],
    ['#btnTools', '#themeSelect', ['toolsDrawer']],
    ['#btnIndicators', '#themeSelect', []],
    ['#btnConfluence', '#btnResetConfigDefaults', []],
  ];
  for (const [opener, target, expected] of rows) {
    const p = chromePage();
    p.click(opener);
    p.key('Escape', p.$(target));
    assert.deepEqual(p.openIds(), expected, `${opener}, Escape in ${target}`);
  }
});

test('close buttons close only their own drawer', () => {
  const p = chromePage();
  p.click('#btnTools');
  p.click('#btnToolsDrawerClose');
  assert.deepEqual(p.openIds(), []);
  assert.equal(p.storage.getItem('ksv_tools_drawer_open'), '0');
  p.click('#btnIndicators');
  p.click('#btnIndicatorsDrawerClose');
  assert.deepEqual(p.openIds(), []);
});

test('the indicators and cycles popovers become drawers in the main area', () => {
  const p = chromePage();
  for (const [id, title] of [['indicatorsPopover', 'Indicators'], ['cyclesPopover', 'Cycles']]) {
    const el = p.byId(id);
    assert.equal(el.parentElement, p.$('.main'), id);
    assert.ok(el.classList.contains('premium-drawer') && el.classList.contains('dock-right'), id);
    assert.equal(el.getAttribute('role'), 'dialog');
    assert.equal(p.byId(`${id}Title`).textContent, title);
    assert.ok(el.lastElementChild.classList.contains('premium-drawer-body'));
  }
});

test('start-up restore brings back at most one drawer, confluence first', async () => {
  const rows = [
    [{ ksv_confluence_drawer_open: '1', ksv_tools_drawer_open: '1', ksv_heatmap_drawer_open: '1' }, ['confluenceDrawer']],
    [{ ksv_tools_drawer_open: '1', ksv_heatmap_drawer_open: '1' }, ['toolsDrawer']],
    [{ ksv_heatmap_drawer_open: '1' }, ['heatmapDrawer']],
    [{ ksv_tools_drawer_open: '1', ksv_drawer_open: '1' }, []],
    [{ ksv_orderbook_heatmap_drawer_open: '1' }, []],
    [{}, []],
  ];
  const pages = rows.map(([storage]) => chromePage({ storage }));
  await new Promise((r) => setTimeout(r, 150));
  rows.forEach(([storage, expected], i) => assert.deepEqual(pages[i].openIds(), expected, JSON.stringify(storage)));
});

test('an embedded grid cell restores none of the main window\'s drawers', async () => {
  const storage = { ksv_tools_drawer_open: '1' };
  const embedded = (flags) => {
    const p = chromePage({ storage: flags, setup: false });
    p.doc.documentElement.classList.add('is-embed');
    p.w.KSV_ui.setup();
    return p;
  };
  const cells = [storage, { ksv_confluence_drawer_open: '1' }, { ksv_heatmap_drawer_open: '1' }].map(embedded);
  // The main window's restore runs on the same schedule; once it has opened, the cells' would have.
  const main = chromePage({ storage });
  await new Promise((resolve) => {
    const seen = () => (main.isOpen('toolsDrawer') ? resolve() : setTimeout(seen, 10));
    seen();
  });
  cells.forEach((c, i) => assert.deepEqual(c.openIds(), [], `cell ${i}`));
  assert.equal(cells[0].storage.getItem('ksv_tools_drawer_open'), '1', 'the main window keeps its flag');
});

test('docking the Config drawer at the bottom turns the main area into a column and back', () => {
  const p = chromePage();
  const drawer = p.byId('toolsDrawer');
  const dock = drawer.querySelector('.js-dock-toggle');
  p.click(dock);
  assert.ok(drawer.classList.contains('dock-bottom') && !drawer.classList.contains('dock-right'));
  assert.ok(p.$('.main').classList.contains('drawer-bottom'));
  assert.equal(dock.getAttribute('aria-label'), 'Move to right side');
  p.click(dock);
  assert.ok(drawer.classList.contains('dock-right'));
  assert.ok(!p.$('.main').classList.contains('drawer-bottom'));
  assert.equal(dock.getAttribute('aria-label'), 'Move to bottom');
});

test('a drawer docked right keeps the column layout while another drawer sits at the bottom', () => {
  const p = chromePage();
  p.click(p.byId('confluenceDrawer').querySelector('.js-dock-toggle'));
  p.drawers.applyToolsDock();
  assert.ok(p.$('.main').classList.contains('drawer-bottom'));
});

test('stored sides apply at setup and a toggle flips and stores them', () => {
  const rows = [['left', 'left'], ['right', 'right'], ['top', 'right'], [undefined, 'right']];
  for (const [stored, expected] of rows) {
    const p = chromePage({ storage: stored ? { ksv_heatmap_drawer_side: stored } : {} });
    const el = p.byId('heatmapDrawer');
    assert.ok(el.classList.contains(`dock-${expected}`), `stored ${stored}`);
    assert.equal(p.byId('btnHeatmapDrawerSide').getAttribute('title'), expected === 'left' ? 'Move to right side' : 'Move to left side');
  }
  const p = chromePage();
  p.click('#btnAlertsDrawerSide');
  assert.ok(p.byId('alertsDrawer').classList.contains('dock-left'));
  assert.equal(p.storage.getItem('ksv_alerts_drawer_side'), 'left');
  assert.equal(p.state.alertsDrawer.side, 'left');
});

test('collapsible sections restore and store their state', () => {
  const p = chromePage({ storage: { ksv_tools_section_chart: '0', ksv_tools_section_theme: 'x' } });
  const chart = p.$('#toolsDrawer .tools-section[data-section="chart"]');
  const theme = p.$('#toolsDrawer .tools-section[data-section="theme"]');
  assert.ok(chart.classList.contains('collapsed'));
  assert.equal(chart.querySelector('.tools-section-toggle').getAttribute('aria-expanded'), 'false');
  assert.ok(!theme.classList.contains('collapsed'), 'an unknown stored value keeps the markup');
  p.click(chart.querySelector('.tools-section-toggle'));
  assert.ok(!chart.classList.contains('collapsed'));
  assert.equal(p.storage.getItem('ksv_tools_section_chart'), '1');
  p.click(theme.querySelector('.tools-section-toggle'));
  assert.equal(p.storage.getItem('ksv_tools_section_theme'), '0');
  assert.equal(p.openIds().length, 0, 'a section click opens nothing');
});

test('the tab bar marks the tab whose target is open', () => {
  const p = chromePage();
  const tab = (a) => p.$(`.mobile-tab[data-tab-action="${a}"]`).classList.contains('active');
  p.click('.mobile-tab[data-tab-action="config"]');
  assert.deepEqual([tab('indicators'), tab('config')], [false, true]);
  p.click('.mobile-tab[data-tab-action="indicators"]');
  assert.deepEqual([tab('indicators'), tab('config')], [true, false]);
  p.key('Escape');
  assert.deepEqual([tab('indicators'), tab('config')], [false, false]);
});

test('buttons of features that are not on the page do nothing and throw nothing', () => {
  const errors = [];
  const p = chromePage();
  p.w.addEventListener('error', (e) => errors.push(e.message));
  for (const sel of ['#btnAlerts', '#btnReplay', '#btnKsvAssistant', '#btnHeatmap', '#btnOrderbookHeatmap',
    '.layout-opt[data-layout="3"]', '.mobile-tab[data-tab-action="assistant"]', '#userProfileTopbar']) {
    p.click(sel);
  }
  assert.deepEqual(errors, []);
  assert.deepEqual(p.openIds(), []);
});
