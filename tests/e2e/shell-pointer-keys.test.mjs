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
import { HAVE_HARNESS, runShell, exchangeInitScript, HOST_OPS_SCRIPT as HELPERS } from './helpers/shell-harness.mjs';
import { settlePaintsInPage } from './helpers/charts.mjs';

const EDIT_COMMANDS = ['Cut', 'Copy', 'Paste', 'Paste As Plain Text', 'Delete', 'Select All'];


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

const CLOSE_TAB_SCRIPT = `
${HELPERS}
  const byId = (id) => document.getElementById(id);
  let keydowns = 0;
  document.addEventListener('keydown', () => { keydowns += 1; }, true);
  const type = async (keys) => {
    const target = keydowns + keys.length;
    await host('keys', { keys });
    await wait(() => keydowns >= target, 'the keys ' + keys.join(''));
  };
  await wait(() => window.KSV_actions && window.KSV_actions.candleSeries && window.KSV_actions.candleSeries.data().length > 0
    && !document.querySelector('.initial-loading-overlay.is-visible'), 'the chart');
  const out = {};
  try {
  const settle = ${settlePaintsInPage};
  const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
  const menuShown = () => getComputedStyle(document.querySelector('.market-context__menu-list')).display !== 'none';
  const painted = () => {
    const cv = byId('overlay');
    const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
    return n;
  };

  // The pointer on the chart paints the crosshair; moved onto the compare "+" over the plot, nothing.
  const plot = byId('overlay').getBoundingClientRect();
  await host('pointer', { x: Math.round(plot.left + plot.width * 0.45) - 3, y: Math.round(plot.top + plot.height * 0.5) });
  await host('pointer', { x: Math.round(plot.left + plot.width * 0.45), y: Math.round(plot.top + plot.height * 0.5) });
  await wait(async () => { await settle(); return painted() > 0; }, 'the crosshair on the chart');
  const plus = centre(byId('addOverlayBtn'));
  await host('pointer', { x: plus.x + 20, y: plus.y + 20 });
  await host('pointer', { x: plus.x, y: plus.y });
  await wait(() => byId('addOverlayBtn').matches(':hover'), 'the pointer on the compare button');
  await settle();
  out.paintedOnPlus = painted();

  // The comparison's close button lies over the watchlist menu's trigger. The points of the
  // trigger a press reaches (the list's scrollbar covers its right end).
  const triggerEl = byId('marketContextMenuTrigger');
  const trigger = box(triggerEl);
  const onTrigger = [];
  for (let y = Math.ceil(trigger.top); y < trigger.bottom; y++) {
    for (let x = Math.ceil(trigger.left); x < trigger.right; x++) if (document.elementFromPoint(x, y) === triggerEl) onTrigger.push({ x, y });
  }
  KSV_cyclesPanel.open('after-halving-comparison');
  await wait(() => { const st = document.querySelector('.cycles-slot[data-cycle-slug="after-halving-comparison"] .cycles-slot__state'); return st && st.hidden; }, 'the cycle data');
  const closeEl = document.querySelector('.cycles-slot[data-cycle-slug="after-halving-comparison"] .cycles-slot__close');
  const both = onTrigger.filter((q) => document.elementFromPoint(q.x, q.y) === closeEl);
  out.overlap = both.length;
  const p = both[Math.floor(both.length / 2)];
  await host('pointer', { x: p.x - 40, y: p.y + 30 });
  await host('pointer', { x: p.x, y: p.y, button: 1 });
  await wait(() => byId('cyclesPanel').hidden && !byId('marketContextPanel').hidden, 'the comparison to close');
  await wait(() => triggerEl.matches(':hover'), 'the trigger under the resting pointer');
  await settle();
  out.menuAfterClose = menuShown();
  if (${JSON.stringify(!!process.env.KSV_SCREENSHOT_DIR)}) await host('shot', { name: 'cycles-closed-over-menu' });
  await host('pointer', { x: p.x + 1, y: p.y });
  out.menuAfterMove = await wait(menuShown, 'the menu on a move onto it').then(() => true, () => false);
  await host('pointer', { x: p.x - 400, y: p.y + 500 });

  // Tab in the sign-in form.
  byId('loginBtnTopbar').click();
  await wait(() => document.activeElement && document.activeElement.id === 'authEmail', 'the e-mail field');
  out.tabs = [];
  for (let i = 0; i < 3; i++) {
    await type(['Tab']);
    out.tabs.push(document.activeElement && document.activeElement.id);
  }
  } catch (err) {
    out.error = String(err);
  }
  return out;
`;

test('in the real window the click that closes the cycle comparison opens no menu under it, a chart control shows no crosshair, and Tab goes Email, Password, Sign in', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 180000 }, async () => {
  const now = Date.now();
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const exchange = await startExchangeFake({ now: () => now });
  try {
    const [line] = await runShell([CLOSE_TAB_SCRIPT], {
      marketBase: market.base,
      screenshotDir: process.env.KSV_SCREENSHOT_DIR,
      env: { KSV_TEST_HOST_OPS: '1', KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange), KSV_TEST_WINDOW_SIZE: '1600x1000' },
    });
    assert.equal(line.ok, true, JSON.stringify(line));
    const v = line.value;
    assert.equal(v.error, undefined, JSON.stringify(v));
    assert.equal(v.paintedOnPlus, 0, 'nothing of the pointer painted on the compare button');
    assert.ok(v.overlap >= 4, `the close button lies over the menu trigger: ${v.overlap} points`);
    assert.equal(v.menuAfterClose, false, 'the menu stays shut under the pointer that closed the comparison');
    assert.equal(v.menuAfterMove, true, 'a move onto the trigger shows the menu');
    assert.deepEqual(v.tabs.slice(0, 2), ['authPassword', 'authSubmitBtn'], `Tab order from Email: ${v.tabs}`);
  } finally {
    await market.close();
    await exchange.close();
  }
});
