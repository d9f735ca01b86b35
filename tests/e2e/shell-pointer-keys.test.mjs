// A person's mouse and keyboard in the real window, given through the X server: a right-click
// shows no browser menu (Back, Forward, Stop, Reload), so the next click reaches the page instead
// of closing that menu, and its press is a pointerdown; a text field still offers its edit
// commands; a drawer closed under a resting pointer leaves the keys to the shortcuts; the
// Indicators shortcut hands the keys that follow to the drawer's search.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { HAVE_HARNESS, runShell, exchangeInitScript } from './helpers/shell-harness.mjs';

const EDIT_COMMANDS = ['Cut', 'Copy', 'Paste', 'Paste As Plain Text', 'Delete', 'Select All'];

// The page's side of the harness's host operations, and a wait that ends on its condition.
const HELPERS = `
  const wait = async (ok, what) => {
    const deadline = Date.now() + 20000;
    for (;;) {
      const v = await ok();
      if (v) return v;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
      await new Promise((r) => setTimeout(r, 40));
    }
  };
  const ops = new Map();
  let nextOp = 1;
  window.__ksvHostOpDone = (id, ok, value) => { const done = ops.get(id); if (done) { ops.delete(id); done({ ok, value }); } };
  const host = async (op, fields) => {
    const id = nextOp++;
    const answer = await new Promise((resolve) => {
      ops.set(id, resolve);
      (window.__ksvHostOps = window.__ksvHostOps || []).push(Object.assign({ id, op }, fields));
    });
    if (!answer.ok) throw new Error('the harness could not do ' + op);
    return answer.value;
  };
  const centre = (el, dx) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + (dx === undefined ? r.width / 2 : dx)), y: Math.round(r.top + r.height / 2) };
  };
`;

const SCRIPT = `
${HELPERS}
  const click = (el, button, dx) => host('pointer', Object.assign({ button }, centre(el, dx)));
  let keydowns = 0;
  let clicks = 0;
  document.addEventListener('keydown', () => { keydowns += 1; }, true);
  document.addEventListener('click', () => { clicks += 1; }, true);
  // The left presses as the page's handlers see them.
  const presses = [];
  document.addEventListener('pointerdown', (e) => { if (e.button === 0) presses.push(e.target.closest('[data-tool]')?.getAttribute('data-tool') || e.target.id); }, true);
  // Keys always reach the page: once it has seen them all, their effect can be read.
  const type = async (keys) => {
    const target = keydowns + keys.length;
    await host('keys', { keys });
    await wait(() => keydowns >= target, 'the keys ' + keys.join(''));
  };
  // The page's contextmenu event comes first; the engine's menu request follows it.
  const rightClick = async (el, dx) => {
    const before = (await host('menus')).requests;
    await click(el, 3, dx);
    return (await wait(async () => { const m = await host('menus'); return m.requests > before && m; }, 'the menu request')).shown;
  };
  const byId = (id) => document.getElementById(id);
  const tool = () => document.querySelector('#drawingSidebar .drawing-tool.active[data-tool]')?.getAttribute('data-tool');
  const drawerOpen = () => !!document.querySelector('#indicatorsPopover.open');
  const search = () => byId('indicatorSearch');
  const screen = () => ({ tool: tool(), drawer: drawerOpen(), focus: document.activeElement?.id || document.activeElement?.tagName, search: search().value });

  await wait(() => window.KSV_actions && window.KSV_actions.candleSeries && window.KSV_actions.candleSeries.data().length > 0
    && !document.querySelector('.initial-loading-overlay.is-visible'), 'the chart');
  const out = {};
  try {
  // The chart: no menu; the next click selects the trend line.
  out.chartMenu = await rightClick(byId('chartMain'));
  const trend = document.querySelector('#drawingSidebar .drawing-tool[data-tool="trendline"]');
  const clicksBefore = clicks;
  await click(trend, 1);
  await wait(() => clicks > clicksBefore, 'the click on the trend line');
  out.afterTrendClick = screen();
  out.pressesAfterMenu = presses.slice();
  await type(['Escape']);
  out.afterEscape = screen();

  // The Indicators drawer: a right-click on a row shows no menu; the next click is the search's.
  await click(byId('btnIndicators'), 1);
  await wait(drawerOpen, 'the Indicators drawer');
  out.rowMenu = await rightClick(document.querySelector('#indicatorsPopover .tools-row'), 120);
  await click(search(), 1, 40);
  await type(['f', 'u', 'n', 'd', 'i', 'n', 'g']);
  out.afterSearchTyping = screen();

  // The search field keeps its edit commands; Escape closes that menu alone.
  out.fieldMenu = await rightClick(search(), 40);
  await host('keys', { keys: ['Escape'] });
  await wait(async () => (await host('menus')).shown.length === 0, 'the field menu to close');

  // The drawer closes under the pointer, which rests where the search was: the engine reports no
  // pointer event, and T is the trend line again, not a letter in a hidden field.
  search().value = '';
  search().dispatchEvent(new Event('input', { bubbles: true }));
  await type(['Escape']);
  await wait(() => !drawerOpen(), 'the drawer to close');
  search().blur();
  await type(['t']);
  out.afterDrawerClosed = screen();
  await type(['Escape']);

  // The shortcut opens the drawer with the search taking the keys.
  await type(['i']);
  await wait(drawerOpen, 'the drawer opened by I');
  out.afterI = screen();
  await type(['r', 's', 'i']);
  out.afterRsi = screen();
  } catch (err) {
    out.error = String(err);
  }
  return out;
`;

test('in the real window a right-click offers no browser menu and takes no click, and I hands the keys to the search', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 180000 }, async () => {
  const now = Date.now();
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const exchange = await startExchangeFake({ now: () => now });
  try {
    const [line] = await runShell([SCRIPT], {
      marketBase: market.base,
      env: { KSV_TEST_HOST_OPS: '1', KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange), KSV_TEST_WINDOW_SIZE: '1600x1000' },
    });
    assert.equal(line.ok, true, JSON.stringify(line));
    const v = line.value;
    assert.equal(v.error, undefined, JSON.stringify(v));
    assert.deepEqual(v.chartMenu, [], 'no menu over the chart');
    assert.equal(v.afterTrendClick.tool, 'trendline', 'the first click on the trend line selects it');
    assert.deepEqual(v.pressesAfterMenu, ['trendline'], 'the first left press after a right-click is a pointerdown');
    assert.equal(v.afterEscape.tool, 'cursor');
    assert.deepEqual(v.rowMenu, [], 'no menu over the drawer');
    assert.deepEqual(v.afterSearchTyping, { tool: 'cursor', drawer: true, focus: 'indicatorSearch', search: 'funding' });
    assert.equal(v.fieldMenu.length, 1, JSON.stringify(v.fieldMenu));
    const labels = v.fieldMenu[0].map((l) => l.replace(/_/g, ''));
    assert.ok(labels.includes('Copy') && labels.includes('Paste'), labels.join(', '));
    assert.deepEqual(labels.filter((l) => !EDIT_COMMANDS.includes(l)), [], 'only edit commands in a field');
    assert.deepEqual(v.afterDrawerClosed, { tool: 'trendline', drawer: false, focus: 'BODY', search: '' });
    assert.deepEqual(v.afterI, { tool: 'cursor', drawer: true, focus: 'indicatorSearch', search: '' });
    assert.deepEqual(v.afterRsi, { tool: 'cursor', drawer: true, focus: 'indicatorSearch', search: 'rsi' });
  } finally {
    await market.close();
    await exchange.close();
  }
});

// A switch's title shows in a toolkit tooltip just below the pointer, over the next rows.
const SWITCH_SCRIPT = `
${HELPERS}
  const press = (el) => host('pointer', Object.assign({ button: 1 }, centre(el)));
  const byId = (id) => document.getElementById(id);
  let clicks = 0;
  document.addEventListener('click', () => { clicks += 1; }, true);
  await wait(() => window.KSV_actions && window.KSV_actions.candleSeries && window.KSV_actions.candleSeries.data().length > 0
    && !document.querySelector('.initial-loading-overlay.is-visible'), 'the chart');
  const out = {};
  try {
    await press(byId('btnIndicators'));
    await wait(() => document.querySelector('#indicatorsPopover.open'), 'the Indicators drawer');
    await press(document.querySelector('.tools-tab[data-tab="technical"]'));
    const rows = [...document.querySelectorAll('.tools-tab-panel[data-category="technical"] .ind-toggle')];
    await wait(() => rows[0].getBoundingClientRect().height > 0, 'the Technical tab');
    const first = byId('toggleRsi');
    const before = clicks;
    await press(first);
    // The first switch's title comes up under the resting pointer; the next press lands on a
    // switch inside it.
    const tip = (await wait(async () => { const t = await host('tooltips'); return t.length && t; }, 'the title tooltip'))[0];
    const inside = (el) => { const c = centre(el); return c.x > tip.x && c.x < tip.x + tip.width && c.y > tip.y && c.y < tip.y + tip.height; };
    const covered = rows.filter((el) => el !== first && inside(el));
    out.covered = covered.map((el) => el.id);
    const pressed = [first, ...covered.slice(0, 1), byId('toggleBollinger')];
    for (const el of pressed.slice(1)) await press(el);
    await wait(() => clicks >= before + pressed.length, 'a click per press');
    await wait(() => pressed.every((el) => el.getAttribute('aria-checked') === 'true'), 'every pressed switch on');
    out.on = pressed.map((el) => el.id);
    const panels = ['rsiPanel', 'macdPanel'].map(byId);
    await wait(() => panels.every((p) => p.style.display !== 'none' && p.getBoundingClientRect().height > 0), 'the RSI and MACD panels');
    out.panels = panels.map((p) => p.id);
  } catch (err) {
    out.error = String(err);
    out.states = [...document.querySelectorAll('#indicatorsPopover .ind-toggle')].filter((el) => el.getAttribute('aria-checked') === 'true').map((el) => el.id);
  }
  return out;
`;

test('in the real window a press on a switch under the title tooltip of the one pressed before takes effect', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 180000 }, async () => {
  const now = Date.now();
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const exchange = await startExchangeFake({ now: () => now });
  try {
    const [line] = await runShell([SWITCH_SCRIPT], {
      marketBase: market.base,
      env: { KSV_TEST_HOST_OPS: '1', KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange), KSV_TEST_WINDOW_SIZE: '1600x1000' },
    });
    assert.equal(line.ok, true, JSON.stringify(line));
    const v = line.value;
    assert.equal(v.error, undefined, JSON.stringify(v));
    assert.ok(v.covered.length > 0, 'the tooltip lies over another switch');
    assert.deepEqual(v.on, ['toggleRsi', v.covered[0], 'toggleBollinger']);
    assert.deepEqual(v.panels, ['rsiPanel', 'macdPanel']);
  } finally {
    await market.close();
    await exchange.close();
  }
});
