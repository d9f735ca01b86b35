// The grid's cells in the smallest window, in Chromium: each keeps every panel its trader
// switched on at a readable height (the cell's stack scrolls when they do not fit), one chart
// again shows the set that was on when the grid was opened, and a grid back at start shows its
// cells while the window's own chart, hidden behind them, is still loading.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { recordCharts } from './helpers/charts.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';
// RSI, MACD and the two CVD panels of the order flow, as their switches turn them on.
const SWITCHES = ['toggleRsi', 'toggleMacd', 'toggleCvd', 'toggleCvdChange'];
const FLAGS = ['rsi', 'macd', 'cvd', 'cvdChange'];
// A panel's least height holds its title chip (18 px, 4 px from the top) and a strip of plot
// below it, which the cells' caps never go under; the panel with the time labels holds their
// 28 px below that as well.
const LEAST_PX = 44;
const LEAST_WITH_AXIS_PX = 70;

let t;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1024, height: 640 } });
});
test.after(async () => { if (t) await t.close(); });

// A new page with empty storage (`stored`: entries to start with), its charts recorded;
// `before` runs before it is opened. Waits for its first chart unless `wait` is false.
async function openPage({ stored = {}, before, wait = true } = {}) {
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`${e.message}`));
  await page.addInitScript((entries) => {
    if (window.top !== window || sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.clear();
    localStorage.setItem('ksv_market_context_visible', '0');
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, stored);
  await page.addInitScript(recordCharts);
  if (before) await before(page);
  await page.goto(`${t.site.url}/`);
  if (wait) {
    await page.waitForFunction(() => window.KSV_state && window.KSV_state.state.ui.initialLoadComplete
      && !document.querySelector('.initial-loading-overlay.is-visible'), null, { timeout: 90000 });
  }
  return { page, errors };
}

// In a terminal's window: the lower panels it should show (volume, the panels whose flags are on
// and the order-flow slots it holds), in stack order.
function wantedPanelsInPage() {
  const s = window.KSV_state.state;
  const ids = [];
  if (s.layout.volumeEnabled) ids.push('volumePanel');
  for (const r of window.KSV_panelRegistry.PANEL_CATALOGUE) if (r.stateKey && s.indicators[r.stateKey]) ids.push(r.panelId);
  for (let n = 1; n <= 10; n++) if (window.KSV_communityPanels.isSlotKeyActive(`communitySlot${n}`)) ids.push(`communityPanel${n}`);
  const stack = Array.from(document.querySelectorAll('#shell .panels > .panel')).map((el) => el.id);
  return ids.sort((a, b) => stack.indexOf(a) - stack.indexOf(b));
}

// Waits in a terminal's window until the switched-on panels have their charts with data and the
// stack has rested over a few frames; returns what a trader sees of them.
async function panelsInPage({ wanted }) {
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const chartOf = (panel) => window.__charts.find((r) => r.id && panel.contains(document.getElementById(r.id)));
  const ready = () => wanted.every((id) => {
    const rec = chartOf(document.getElementById(id));
    return rec && rec.series.some((x) => x.data().some((p) => Number.isFinite(p.value)));
  });
  while (!ready()) await frame();
  const stack = document.querySelector('#shell .panels');
  let last = '';
  for (let same = 0; same < 4;) {
    await frame();
    const now = Array.from(stack.children).map((el) => el.getBoundingClientRect().height).join();
    same = now === last ? same + 1 : 0;
    last = now;
  }
  const shown = Array.from(stack.children)
    .filter((el) => el.classList.contains('panel') && el.id !== 'mainPanel' && getComputedStyle(el).display !== 'none');
  const s = stack.getBoundingClientRect();
  const lowest = shown[shown.length - 1];
  const rec = lowest && chartOf(lowest);
  const chip = lowest && lowest.querySelector('.panel-label').getBoundingClientRect();
  const lb = lowest && lowest.getBoundingClientRect();
  return {
    shown: shown.map((el) => el.id),
    heights: shown.map((el) => [el.id, Math.round(el.getBoundingClientRect().height * 10) / 10]),
    main: document.getElementById('mainPanel').getBoundingClientRect().height,
    lowest: lowest && {
      id: lowest.id,
      axis: !!rec && rec.chart.options().timeScale.visible,
      // The title chip's bottom and the top of the time labels, from the panel's top.
      chipBottom: chip.bottom - lb.top,
      axisTop: rec ? rec.chart.chartElement().getBoundingClientRect().top - lb.top + rec.chart.paneSize().height : 0,
      // Where the panel ends in the stack's content, and where that content ends.
      end: lb.bottom - s.top + stack.scrollTop,
      contentEnd: stack.scrollHeight,
    },
  };
}

// The readable stack: every wanted panel shown at its least height or more, the lowest one with
// the time labels below its title, all of it inside the stack's (scrolled) content.
function assertReadable(seen, wanted, label) {
  const detail = `${label}: ${JSON.stringify(seen)}`;
  assert.deepEqual(seen.shown, wanted, `every panel switched on is shown: ${detail}`);
  assert.ok(seen.main >= 219.5, `the price panel keeps its minimum: ${detail}`);
  for (const [id, h] of seen.heights) {
    const least = id === seen.lowest.id ? LEAST_WITH_AXIS_PX : LEAST_PX;
    assert.ok(h >= least - 0.5, `${id} is ${h} px, at least ${least}: ${detail}`);
  }
  assert.ok(seen.lowest.axis, `the lowest panel carries the time labels: ${detail}`);
  assert.ok(seen.lowest.chipBottom + 4 <= seen.lowest.axisTop, `the lowest panel's title sits clear of its time labels: ${detail}`);
  assert.ok(seen.lowest.end <= seen.lowest.contentEnd + 1, `the lowest panel can be scrolled to: ${detail}`);
}

const cellFrames = (page) => page.frames().filter((f) => /[?&]embed=1/.test(f.url()))
  .sort((a, b) => Number(/cell=(\d)/.exec(a.url())[1]) - Number(/cell=(\d)/.exec(b.url())[1]));

const cellsShown = (page, n) => page.waitForFunction((count) => {
  const frames = Array.from(document.querySelectorAll('#multiGrid iframe'));
  return frames.length === count && frames.every((f) => {
    const w = f.contentWindow;
    const s = w && w.KSV_state && w.KSV_state.state;
    return s && s.ui.initialLoadComplete && s.market.candles.length > 0
      && !w.document.querySelector('.app.is-initial-loading');
  });
}, n, { timeout: 120000 });

const switchOn = (target) => target.evaluate((ids) => {
  for (const id of ids) {
    const el = document.getElementById(id);
    if (!el.classList.contains('active')) el.click();
  }
}, SWITCHES);

const flagsOf = (target) => target.evaluate((keys) => keys.filter((k) => window.KSV_state.state.indicators[k]), FLAGS);

// The window's switches on and its workspace saved with them, which the grid's first cell starts from.
async function switchOnAndSave(page) {
  await switchOn(page);
  await page.waitForFunction((keys) => {
    const v = localStorage.getItem('ksv_terminal_layout_v1');
    return v && keys.every((k) => JSON.parse(v).indicators[k] === true);
  }, FLAGS);
}

test('four cells keep every panel switched on, each readable, their stacks scrolling when the panels do not fit', async () => {
  const { page, errors } = await openPage();
  await switchOnAndSave(page);
  await page.click('#layoutSwitch .layout-opt[data-layout="4"]');
  await cellsShown(page, 4);
  const cells = cellFrames(page);
  assert.equal(cells.length, 4);
  assert.deepEqual(await flagsOf(cells[0]), FLAGS, 'the first cell starts with the set switched on');
  for (const cell of cells.slice(1)) await switchOn(cell);
  for (const [i, cell] of cells.entries()) {
    const wanted = await cell.evaluate(wantedPanelsInPage);
    assert.equal(wanted.length, 5, `cell ${i}: volume and the four panels: ${wanted}`);
    assertReadable(await cell.evaluate(panelsInPage, { wanted }), wanted, `cell ${i}`);
  }
  await page.screenshot({ path: `${SHOTS}/multiscreen-panels-four.png` });
  assert.deepEqual(errors, []);
  await page.close();
});

test('one chart again shows the set that was on when the grid was opened; a change in the first cell stays the cell\'s', async () => {
  const { page, errors } = await openPage();
  await switchOnAndSave(page);
  const wanted = await page.evaluate(wantedPanelsInPage);
  const before = await page.evaluate(panelsInPage, { wanted });
  const storedBefore = await page.evaluate(() => localStorage.getItem('ksv_terminal_layout_v1'));

  await page.click('#layoutSwitch .layout-opt[data-layout="2"]');
  await cellsShown(page, 2);
  const [first] = cellFrames(page);
  assert.deepEqual(await flagsOf(first), FLAGS, 'the first cell starts with the set switched on');
  await first.evaluate(() => document.getElementById('toggleMacd').click());
  await first.waitForFunction(() => document.getElementById('macdPanel').style.display === 'none');

  await page.click('#layoutSwitch .layout-opt[data-layout="1"]');
  await page.waitForFunction(() => !document.querySelector('#multiGrid iframe')
    && window.KSV_state.state.live.ws && window.KSV_state.state.live.ws.readyState === 1, null, { timeout: 60000 });
  assert.deepEqual(await flagsOf(page), FLAGS);
  assert.deepEqual(await page.evaluate(wantedPanelsInPage), wanted);
  const back = await page.evaluate(panelsInPage, { wanted });
  assert.deepEqual(back.shown, before.shown, 'the same panels, in the same order');
  assertReadable(back, wanted, 'one chart again');
  assert.equal(await page.evaluate(() => localStorage.getItem('ksv_terminal_layout_v1')), storedBefore, 'the window\'s stored workspace is its own');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a grid back at start shows its cells, undimmed and usable, while the window\'s own chart behind them still loads', async () => {
  // The window's own market requests wait until the cells are checked; the cells' go through.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const { page, errors } = await openPage({
    stored: { ksv_terminal_multiscreen_v1: JSON.stringify({ mode: 4, tfs: ['4h', '1h', '15m', '1d'] }) },
    wait: false,
    before: (p) => p.route(/\/api\/market\/|fapi\.binance\.com/, async (route) => {
      if (route.request().frame() === p.mainFrame()) await held;
      await route.fallback();
    }),
  });
  try {
    await cellsShown(page, 4);
    const seen = await page.evaluate(() => {
      const style = (sel) => {
        const cs = getComputedStyle(document.querySelector(sel));
        return { opacity: cs.opacity, filter: cs.filter, pointerEvents: cs.pointerEvents };
      };
      // What a press at the middle of the element lands on.
      const hitAt = (sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      };
      return {
        ownLoadDone: window.KSV_state.state.ui.initialLoadComplete,
        main: style('.app > .main'),
        topbar: style('.app > .topbar'),
        workspace: style('.workspace'),
        cell: hitAt('#multiGrid .multi-cell').tagName,
        layoutSwitch: !!hitAt('#layoutSwitch .layout-opt[data-layout="1"]').closest('.layout-opt'),
      };
    });
    assert.equal(seen.ownLoadDone, false, 'the window\'s own first load is still under way');
    const clear = { opacity: '1', filter: 'none', pointerEvents: 'auto' };
    assert.deepEqual({ main: seen.main, topbar: seen.topbar, workspace: seen.workspace }, { main: clear, topbar: clear, workspace: clear });
    assert.equal(seen.cell, 'IFRAME', 'a cell takes the pointer');
    assert.equal(seen.layoutSwitch, true, 'the layout switch takes the pointer');
  } finally {
    release();
  }
  await page.waitForFunction(() => window.KSV_state.state.ui.initialLoadComplete, null, { timeout: 60000 });
  assert.deepEqual(errors, []);
  await page.close();
});

// The set a trader had on when the grid's first cell dropped most of it from view.
const MANY = ['toggleOpenInterest', 'toggleFunding', 'toggleVolatility', 'toggleLiquidations', 'toggleRsi', 'toggleMacd',
  'toggleMayerMultiple', 'toggleTakerDelta', 'toggleCvd'];

test('the first of four cells with nine panels on marks those under its foot panel, and each one scrolled to lies whole above it', async () => {
  const { page, errors } = await openPage();
  await page.evaluate((ids) => { for (const id of ids) document.getElementById(id).click(); }, MANY);
  await page.waitForFunction(() => {
    const v = localStorage.getItem('ksv_terminal_layout_v1');
    const on = v && JSON.parse(v).indicators;
    return on && ['openInterest', 'fundingRate', 'liquidations', 'mayerMultiple', 'takerDelta', 'cvd'].every((k) => on[k] === true);
  });
  await page.click('#layoutSwitch .layout-opt[data-layout="4"]');
  await cellsShown(page, 4);
  const [first] = cellFrames(page);
  const wanted = await first.evaluate(wantedPanelsInPage);
  assert.equal(wanted.length, 10, `volume and the nine panels: ${wanted}`);
  const seen = await first.evaluate(panelsInPage, { wanted });
  assert.deepEqual(seen.shown, wanted, JSON.stringify(seen));
  const top = await first.evaluate(async (ids) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const stack = document.querySelector('#shell .panels');
    stack.scrollTop = 0;
    await frame();
    await frame();
    const foot = ids.find((id) => document.getElementById(id).classList.contains('has-time-axis'));
    return { foot, marked: stack.classList.contains('has-more-below'), shadow: getComputedStyle(document.getElementById(foot)).boxShadow };
  }, wanted);
  assert.ok(top.marked && top.shadow !== 'none', `the foot panel's edge shows there is more under it: ${JSON.stringify(top)}`);
  const view = await first.evaluate(async (ids) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const stack = document.querySelector('#shell .panels');
    const out = { hidden: [], covered: [] };
    const toolbar = document.querySelector('.app > .topbar');
    const meet = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    for (const id of ids) {
      const el = document.getElementById(id);
      window.KSV_layoutManager.revealPanelInStack(stack, el);
      await frame();
      await frame();
      // The cell's toolbar lies over no panel's title at any scroll.
      if (getComputedStyle(toolbar).visibility !== 'hidden') {
        const tb = toolbar.getBoundingClientRect();
        for (const label of stack.querySelectorAll('.panel:not(.panel-main) .panel-label')) {
          const lr = label.getBoundingClientRect();
          if (lr.height > 0 && lr.top >= 0 && meet(tb, lr)) out.covered.push([id, stack.scrollTop, label.closest('.panel').id]);
        }
      }
      const r = el.getBoundingClientRect();
      const hits = [r.top + 10, (r.top + r.bottom) / 2, r.bottom - 6].map((y) => {
        const hit = document.elementFromPoint(r.left + r.width * 0.3, y);
        return hit && hit.closest('.panel') ? hit.closest('.panel').id : null;
      });
      if (hits.some((h) => h !== id)) out.hidden.push([id, stack.scrollTop, hits]);
    }
    return out;
  }, wanted);
  assert.deepEqual(view.hidden, [], `every panel can be scrolled to and lies whole in view: ${JSON.stringify(view)}`);
  assert.deepEqual(view.covered, [], `the cell's toolbar covers no panel title: ${JSON.stringify(view)}`);
  await page.screenshot({ path: `${SHOTS}/multiscreen-panels-four-many.png` });
  assert.deepEqual(errors, []);
  await page.close();
});
