// Chart geometry on the one time axis in Chromium: the first view frames the candles as the
// viewport rules say while the drawing sidebar is still opening, and every shown chart keeps one
// plot width through theme changes and labels that widen late.
import test from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './helpers/browser.mjs';
import { recordCharts } from './helpers/charts.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler, graphtideCandlesReply } from '../fixtures/market-data.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';

let browser;
test.before(async () => {
  browser = await launchChromium();
});
test.after(async () => { if (browser) await browser.close(); });

const json = (body, status = 200) => ({ status, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

async function openTerminal({ viewport = { width: 1280, height: 800 }, graphtide, init } = {}) {
  const ex = await startExchangeFake();
  const overrides = graphtide ? { 'graphtide-candles': graphtide } : {};
  const site = await startPageServer({ marketHandler: marketHandler({ overrides }) });
  const context = await browser.newContext({ viewport });
  // Waits end on their event or with the test's time limit, not on a default 30 s.
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(recordCharts);
  await page.addInitScript(({ rest, stream }) => {
    window.BINANCE_FUTURES_REST_BASE = rest;
    window.BINANCE_FUTURES_STREAM_BASE = stream;
  }, { rest: ex.restBase, stream: ex.streamBase });
  if (init) await init(page);
  await page.goto(`${site.url}/`);
  return {
    page, errors,
    async close() {
      await context.close();
      await site.close();
      await ex.close();
    },
  };
}

const frames = (page, n = 3) => page.evaluate((k) => new Promise((resolve) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : resolve());
  step(k);
}), n);

// Every shown chart: its visible logical range, its right price-scale width and its plot width.
const geometry = (page) => page.evaluate(() => window.__charts
  .filter((r) => r.id && r.chart.chartElement().offsetParent !== null && document.getElementById(r.id).closest('.panel'))
  .map((r) => {
    const range = r.chart.timeScale().getVisibleLogicalRange();
    return {
      id: r.id,
      from: range && Math.round(range.from * 1e6) / 1e6,
      to: range && Math.round(range.to * 1e6) / 1e6,
      axis: r.chart.priceScale('right').width(),
      plot: r.chart.paneSize().width,
    };
  }));

test('the first view frames the last 150 candles and the padding on every chart while the sidebar opens', async () => {
  const t = await openTerminal({
    // The sidebar opens at start; here it is held shut until the very moment the first page is
    // framed and opens at once: the page's container is already narrower when the range is set,
    // while the library still draws at the old width until its own resize.
    init: (page) => page.addInitScript(() => {
      const hold = document.createElement('style');
      hold.textContent = '#drawingSidebar { flex-basis: 0 !important; width: 0 !important; padding: 0 !important; border: 0 !important; transition: none !important; }';
      // In place before the first layout: the document element may not exist yet.
      const put = () => (document.documentElement ? (document.documentElement.appendChild(hold), true) : false);
      if (!put()) new MutationObserver((_, o) => { if (put()) o.disconnect(); }).observe(document, { childList: true });
      window.__framedAt = null;
      let lib;
      Object.defineProperty(window, 'KSV_sync', {
        configurable: true,
        get() { return lib; },
        set(v) {
          lib = Object.assign({}, v, {
            create(ctx) {
              const manager = v.create(ctx);
              const frame = manager.applyInitialViewport;
              manager.applyInitialViewport = function () {
                const candles = window.KSV_state && window.KSV_state.state.market.candles;
                if (candles && candles.length && hold.isConnected) {
                  window.__framedAt = { width: document.getElementById('chartMain').getBoundingClientRect().width };
                  hold.remove();
                }
                return frame.apply(this, arguments);
              };
              return manager;
            },
          });
        },
      });
    }),
  });
  try {
    const { page } = t;
    await page.waitForFunction(() => window.__framedAt && window.KSV_actions
      && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 90000 });
    // The library has taken the final width, and the refit after it has run.
    await page.waitForFunction(() => {
      const main = window.__charts.find((r) => r.id === 'chartMain').chart;
      const box = document.getElementById('chartMain').getBoundingClientRect().width;
      return Math.abs(main.paneSize().width + main.priceScale('right').width() - box) <= 1;
    });
    await frames(page, 4);
    const { n, opened, framedAt } = await page.evaluate(() => ({
      n: window.KSV_state.state.market.candles.length,
      opened: document.getElementById('drawingSidebar').getBoundingClientRect().width,
      framedAt: window.__framedAt,
    }));
    assert.ok(opened >= 48, `the sidebar opened at start: ${opened}px`);
    const charts = await geometry(page);
    assert.ok(charts.length >= 2, JSON.stringify(charts));
    assert.ok(charts[0].plot + charts[0].axis < framedAt.width - 40, `the charts narrowed after the framing: ${JSON.stringify({ framedAt, charts })}`);
    // v 150 and p 64: from n - 1 - 150 to n - 1 + 64.
    for (const c of charts) assert.deepEqual({ id: c.id, from: c.from, to: c.to }, { id: c.id, from: n - 151, to: n + 63 });
    await page.screenshot({ path: `${SHOTS}/chart-geometry-first-view.png` });
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

test('every shown chart keeps one price-scale width and one range through theme changes', async () => {
  const t = await openTerminal({ viewport: { width: 1600, height: 1000 } });
  try {
    const { page } = t;
    await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.market.candles.length > 0
      && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 90000 });
    // Open interest labels ("11000.00M BTC") are wider than the price chart's.
    await page.evaluate(async () => {
      const a = window.KSV_actions;
      ['openInterest', 'fundingRate', 'confluence'].forEach((k) => { window.KSV_state.state.indicators[k] = true; });
      a.applyIndicatorsUi();
      a.applyDerivativePanelsVisibility();
      await a.refreshDerivativesData({ force: true });
    });
    const same = async (label) => {
      // Settled when every shown chart has one width and one range (a wrong state never settles).
      await page.waitForFunction(() => {
        const shown = window.__charts.filter((r) => r.id && r.chart.chartElement().offsetParent !== null && document.getElementById(r.id).closest('.panel'));
        const key = (r) => {
          const range = r.chart.timeScale().getVisibleLogicalRange();
          return [r.chart.priceScale('right').width(), r.chart.paneSize().width, range && range.from.toFixed(4), range && range.to.toFixed(4)].join('|');
        };
        return shown.length >= 5 && new Set(shown.map(key)).size === 1;
      }, null, { timeout: 15000 }).catch(() => {});
      await frames(page, 2);
      const charts = await geometry(page);
      assert.ok(charts.length >= 5, `${label}: ${JSON.stringify(charts)}`);
      const [first] = charts;
      assert.ok(first.axis > 90, `${label}: the wide labels set the width: ${JSON.stringify(charts)}`);
      for (const c of charts) {
        assert.deepEqual({ id: c.id, axis: c.axis, plot: c.plot, from: c.from, to: c.to },
          { id: c.id, axis: first.axis, plot: first.plot, from: first.from, to: first.to }, label);
      }
    };
    await page.waitForFunction(() => window.__charts.some((r) => r.id === 'chartOpenInterest' && r.chart.priceScale('right').width() > 90));
    await same('panels on');
    for (const theme of ['light', 'dark']) {
      await page.evaluate((v) => {
        const s = document.getElementById('themeSelect');
        s.value = v;
        s.dispatchEvent(new Event('change', { bubbles: true }));
      }, theme);
      await same(`theme ${theme}`);
    }
    await page.screenshot({ path: `${SHOTS}/chart-geometry-theme.png` });
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

test('a cell of the grid shows no sign-in or account button of its own; the window shows one', async () => {
  const t = await openTerminal({ viewport: { width: 1600, height: 1000 } });
  try {
    const { page } = t;
    await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.market.candles.length > 0
      && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 90000 });
    await page.click('#layoutSwitch .layout-opt[data-layout="4"]');
    await page.waitForFunction(() => document.querySelectorAll('#multiGrid iframe').length === 4);
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#multiGrid iframe')).every((f) => f.contentWindow && f.contentWindow.location.href.includes('embed=1')));
    const cells = page.frames().filter((f) => /embed=1/.test(f.url()));
    assert.equal(cells.length, 4);
    for (const f of cells) {
      await f.waitForFunction(() => window.KSV_actions && document.getElementById('loginBtnTopbar')
        && document.querySelector('.topbar.is-placed'), null, { timeout: 90000 });
      const shown = await f.evaluate(() => ['loginBtnTopbar', 'userProfileTopbar']
        .filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'));
      assert.deepEqual(shown, [], f.url());
    }
    await page.screenshot({ path: `${SHOTS}/chart-geometry-grid.png` });
  } finally {
    await t.close();
  }
});

test('at the smallest window the lowest panel and its time axis stay inside the stack with four panels on', async () => {
  for (const viewport of [{ width: 1024, height: 640 }, { width: 1024, height: 700 }]) {
    const t = await openTerminal({ viewport });
    try {
      const { page } = t;
      await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.market.candles.length > 0
        && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 90000 });
      await page.evaluate(async () => {
        const a = window.KSV_actions;
        ['openInterest', 'fundingRate', 'rsi', 'confluence'].forEach((k) => { window.KSV_state.state.indicators[k] = true; });
        a.applyIndicatorsUi();
        a.applyDerivativePanelsVisibility();
        await a.refreshDerivativesData({ force: true });
      });
      await page.waitForFunction(() => ['oiPanel', 'fundingPanel', 'rsiPanel', 'confluencePanel']
        .every((id) => document.getElementById(id).style.display !== 'none'));
      await frames(page, 4);
      const box = await page.evaluate(() => {
        const stack = document.querySelector('#shell .panels');
        const shown = Array.from(stack.children).filter((el) => el.classList.contains('panel') && getComputedStyle(el).display !== 'none');
        const last = shown[shown.length - 1];
        const r = (el) => el.getBoundingClientRect();
        return {
          last: last.id,
          lastBottom: r(last).bottom,
          stackBottom: r(stack).bottom,
          windowBottom: window.innerHeight,
          overflow: stack.scrollHeight - stack.clientHeight,
          main: Math.round(r(document.getElementById('mainPanel')).height),
          heights: shown.map((el) => [el.id, Math.round(r(el).height)]),
          owner: window.KSV_actions.getBottomTimeAxisOwner ? window.KSV_actions.getBottomTimeAxisOwner() : null,
        };
      });
      const label = `${viewport.width}x${viewport.height}: ${JSON.stringify(box)}`;
      assert.equal(box.last, 'confluencePanel', label);
      // scrollHeight rounds the fractional panel heights up.
      assert.ok(box.overflow <= 1, `nothing is cut off below the stack: ${label}`);
      assert.ok(box.lastBottom <= box.stackBottom + 0.5 && box.lastBottom <= box.windowBottom, label);
      assert.ok(box.main >= 220, `the price panel keeps its minimum: ${label}`);
      for (const [id, h] of box.heights) assert.ok(h >= 44, `${id} keeps a readable height: ${label}`);
      await page.screenshot({ path: `${SHOTS}/chart-geometry-${viewport.width}x${viewport.height}.png` });
    } finally {
      await t.close();
    }
  }
});

test('at the smallest window with many panels each keeps a readable height, the lowest its time labels clear of its title; a wheel over the price axis scrolls to it', async () => {
  const t = await openTerminal({ viewport: { width: 1024, height: 640 } });
  try {
    const { page } = t;
    await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.market.candles.length > 0
      && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 90000 });
    const orderFlow = ['cvd', 'cvdChange'];
    await page.evaluate(async (flow) => {
      const a = window.KSV_actions;
      const s = window.KSV_state.state;
      for (const k of ['openInterest', 'fundingRate', 'rsi', 'macd', 'mayerMultiple', 'confluence', ...flow]) s.indicators[k] = true;
      a.applyIndicatorsUi();
      a.applyDerivativePanelsVisibility();
      for (const k of flow) window.KSV_orderFlow.setActive(k, true);
      await a.refreshDerivativesData({ force: true });
    }, orderFlow);
    // The order-flow slots come last, CVD Change % lowest.
    await page.waitForFunction(() => ['chartOpenInterest', 'chartRsiContainer', 'chartConfluenceContainer', 'chartCommunity6', 'chartCommunity7']
      .every((id) => window.__charts.some((r) => r.id === id && r.series.some((x) => x.data().some((p) => Number.isFinite(p.value))))), null, { timeout: 30000 });
    await frames(page, 4);
    const read = () => page.evaluate(() => {
      const stack = document.querySelector('#shell .panels');
      const shown = Array.from(stack.children).filter((el) => el.classList.contains('panel') && el.id !== 'mainPanel' && getComputedStyle(el).display !== 'none');
      const lowest = shown[shown.length - 1];
      const rec = window.__charts.find((r) => r.id && lowest.contains(document.getElementById(r.id)));
      const lb = lowest.getBoundingClientRect();
      const sb = stack.getBoundingClientRect();
      return {
        heights: shown.map((el) => [el.id, Math.round(el.getBoundingClientRect().height)]),
        lowest: lowest.id,
        title: lowest.querySelector('.panel-label').textContent.trim(),
        axis: rec.chart.options().timeScale.visible,
        chipBottom: lowest.querySelector('.panel-label').getBoundingClientRect().bottom - lb.top,
        axisTop: rec.chart.chartElement().getBoundingClientRect().top - lb.top + rec.chart.paneSize().height,
        axisRight: sb.right - rec.chart.priceScale('right').width() / 2,
        overflow: stack.scrollHeight - stack.clientHeight,
        lowestTop: lb.top,
        lowestBottom: lb.bottom,
        stackBottom: sb.bottom,
        stackTop: sb.top,
        // The panels the pointer finds at the title, the middle and the foot of the lowest one.
        seen: [lb.top + 10, (lb.top + lb.bottom) / 2, lb.bottom - 4].map((y) => {
          const hit = document.elementFromPoint(lb.left + lb.width * 0.3, y);
          return hit && hit.closest('.panel') ? hit.closest('.panel').id : null;
        }),
      };
    });
    const box = await read();
    const label = JSON.stringify(box);
    assert.equal(box.lowest, 'communityPanel7', label);
    assert.match(box.title, /CVD Change/, label);
    for (const [id, h] of box.heights) assert.ok(h >= (id === box.lowest ? 70 : 44), `${id} is ${h} px high: ${label}`);
    assert.ok(box.axis, `the lowest panel has the time labels: ${label}`);
    assert.ok(box.chipBottom + 4 <= box.axisTop, `its title sits above its time labels: ${label}`);
    assert.ok(box.overflow > 1, `more panels than fit: the stack scrolls: ${label}`);
    // Before any scrolling, the lowest panel is whole at the foot of the view and on top.
    assert.ok(box.lowestTop >= box.stackTop && box.lowestBottom <= box.stackBottom + 0.5, `the lowest panel lies whole in view: ${label}`);
    assert.deepEqual(box.seen, [box.lowest, box.lowest, box.lowest], `nothing covers the lowest panel: ${label}`);
    await page.screenshot({ path: `${SHOTS}/chart-geometry-1024x640-many-top.png` });

    // The hidden scroll bar's strip: over the price axis of a lower panel the wheel scrolls the stack.
    await page.mouse.move(box.axisRight, box.stackTop + 300);
    for (let i = 0; i < 4; i++) await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => {
      const stack = document.querySelector('#shell .panels');
      return stack.scrollTop >= stack.scrollHeight - stack.clientHeight - 1;
    });
    const end = await read();
    assert.ok(end.lowestBottom <= end.stackBottom + 0.5, `scrolled to its end the lowest panel is in view: ${JSON.stringify(end)}`);
    assert.deepEqual(end.seen, [end.lowest, end.lowest, end.lowest], `scrolled to its end nothing covers the lowest panel: ${JSON.stringify(end)}`);
    await page.screenshot({ path: `${SHOTS}/chart-geometry-1024x640-many.png` });
  } finally {
    await t.close();
  }
});

test('a panel switched on in a stack taller than its view is scrolled into it whole, above the foot panel, whose top edge marks the panels under it', async () => {
  const t = await openTerminal({ viewport: { width: 1600, height: 1000 } });
  try {
    const { page, errors } = await openedWith(t, ['toggleVolatility', 'toggleRsi', 'toggleMacd', 'toggleMayerMultiple', 'toggleTakerDelta', 'toggleCvd', 'toggleOpenInterest']);
    // The window made small after the panels were on, as a trader drags it.
    await page.setViewportSize({ width: 1024, height: 640 });
    await page.evaluate(() => { document.querySelector('#shell .panels').scrollTop = 0; });
    const top = await stackAtRest(page);
    const label = JSON.stringify(top);
    assert.ok(top.overflow > 1, `more panels than fit: the stack scrolls: ${label}`);
    assert.ok(top.covered.length > 0, `a panel lies under the foot panel: ${label}`);
    assert.ok(top.marked && top.footShadow !== 'none', `the foot panel's edge shows there is more under it: ${label}`);
    await page.screenshot({ path: `${SHOTS}/chart-geometry-1024x640-covered.png` });

    // Off and on again, from the top of the stack each time: the panel comes into view whole.
    for (const [id, key] of [['toggleTakerDelta', 'takerDelta'], ['toggleMayerMultiple', 'mayerMultiple']]) {
      await page.evaluate(() => { document.querySelector('#shell .panels').scrollTop = 0; });
      await page.evaluate((sw) => document.getElementById(sw).click(), id);
      await page.waitForFunction((k) => !window.KSV_state.state.indicators[k]
        && Array.from(document.querySelectorAll('#shell .panels > .panel')).every((el) => el.style.display === 'none'
          || !el.querySelector('.panel-label') || !el.textContent.includes(k === 'takerDelta' ? 'Taker Delta' : 'Mayer Multiple')), key);
      await page.evaluate((sw) => document.getElementById(sw).click(), id);
      const seen = await stackAtRest(page);
      const shown = seen.panels.find((p) => p.key === key);
      const text = `${key}: ${JSON.stringify(seen)}`;
      assert.ok(shown, `its panel is in the stack: ${text}`);
      assert.ok(shown.height >= 44, `at a readable height: ${text}`);
      assert.deepEqual(shown.hits, [shown.id, shown.id, shown.id], `nothing covers it: ${text}`);
      assert.ok(shown.top >= 0 && shown.bottom <= seen.viewHeight + 0.5, `it lies whole in the view: ${text}`);
    }
    // At the end of the stack nothing lies under the foot panel, and its edge says so.
    await page.evaluate(() => { const s = document.querySelector('#shell .panels'); s.scrollTop = s.scrollHeight; });
    const end = await stackAtRest(page);
    assert.deepEqual(end.covered, [], JSON.stringify(end));
    assert.ok(!end.marked && end.footShadow === 'none', `nothing is marked under the foot panel at the end: ${JSON.stringify(end)}`);
    await page.screenshot({ path: `${SHOTS}/chart-geometry-1024x640-revealed.png` });
    assert.deepEqual(errors, []);
  } finally {
    await t.close();
  }
});

// In a stack taller than its view: where the header's selects are and what the pointer finds at
// them, and for every shown lower panel how much of it the pointer reaches (sampled every 2 px).
function stackView(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const stack = document.querySelector('#shell .panels');
    const shownPanels = () => Array.from(stack.children)
      .filter((el) => el.classList.contains('panel') && el.id !== 'mainPanel' && getComputedStyle(el).display !== 'none');
    let last = '';
    for (let same = 0; same < 4;) {
      await frame();
      const now = [stack.scrollTop, ...shownPanels().map((el) => `${el.id}:${el.getBoundingClientRect().height}`)].join();
      same = now === last ? same + 1 : 0;
      last = now;
    }
    const sb = stack.getBoundingClientRect();
    const header = ['symbolSelect', 'timeframe'].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return { id, top: Math.round(r.top - sb.top), bottom: Math.round(r.bottom - sb.top), reached: hit && hit.id === id };
    });
    const panels = shownPanels().map((el) => {
      const r = el.getBoundingClientRect();
      let seen = 0;
      for (let y = Math.ceil(r.top); y < r.bottom; y += 2) {
        if (y < sb.top || y >= sb.bottom) continue;
        const hit = document.elementFromPoint(r.left + r.width * 0.3, y);
        // The splitters straddle the borders and belong to neither panel: count them as seen.
        if (!hit || !hit.closest('.panel') || hit.closest('.panel') === el) seen += 2;
      }
      return { id: el.id, height: Math.round(r.height), seen: Math.min(seen, Math.round(r.height)) };
    });
    // The price chart follows its panel's height as the stack pages.
    const main = window.__charts.find((r) => r.id === 'chartMain');
    const sizes = [main.chart.chartElement().getBoundingClientRect().height, document.getElementById('chartMain').clientHeight];
    return { scrollTop: stack.scrollTop, overflow: stack.scrollHeight - stack.clientHeight, header, panels, sizes };
  });
}
function assertStackReadable(view, what) {
  const label = `${what}: ${JSON.stringify(view)}`;
  for (const h of view.header) assert.ok(h.top >= 0 && h.reached, `the header's ${h.id} is in view and takes the pointer: ${label}`);
  // A panel is either out of sight under the pinned panels or in view whole: none is cut to a strip.
  const cut = view.panels.filter((p) => p.seen > 6 && p.seen < p.height - 10);
  assert.deepEqual(cut.map((p) => [p.id, p.seen, p.height]), [], `no panel is cut at an edge: ${label}`);
  assert.ok(Math.abs(view.sizes[0] - view.sizes[1]) <= 1, `the price chart fills its panel: ${label}`);
}

test('a stack taller than its view keeps the price chart\'s header in view and no panel cut at an edge, through wheel scrolls and switches', async () => {
  const t = await openTerminal({ viewport: { width: 1024, height: 640 } });
  try {
    const { page, errors } = await openedWith(t, ['toggleOpenInterest', 'toggleFunding', 'toggleVolatility', 'toggleLiquidations',
      'toggleRsi', 'toggleMacd', 'toggleMayerMultiple', 'toggleDominance', 'toggleCvd']);
    let view = await stackView(page);
    assert.ok(view.overflow > 1, `more panels than fit: the stack scrolls: ${JSON.stringify(view)}`);
    assertStackReadable(view, 'after the switches');
    await page.evaluate(() => { document.querySelector('#shell .panels').scrollTop = 0; });
    assertStackReadable(await stackView(page), 'at the top');
    await page.screenshot({ path: `${SHOTS}/chart-geometry-1024x640-paged-top.png` });

    // The wheel over the price axis, down to the end and back, a notch at a time.
    const axis = await page.evaluate(() => {
      const sb = document.querySelector('#shell .panels').getBoundingClientRect();
      const w = window.__charts.find((r) => r.id === 'chartMain').chart.priceScale('right').width();
      return { x: sb.right - w / 2, y: sb.top + 60 };
    });
    await page.mouse.move(axis.x, axis.y);
    const tops = [];
    for (const dy of [120, 120, 120, 120, 120, 120, -120, -120, -120, -120, -120, -120]) {
      await page.mouse.wheel(0, dy);
      view = await stackView(page);
      tops.push(view.scrollTop);
      assertStackReadable(view, `after a wheel of ${dy}`);
    }
    assert.ok(Math.max(...tops) >= view.overflow - 1, `the wheel reaches the end of the stack: ${tops}`);
    assert.equal(tops[tops.length - 1], 0, `and comes back to its top: ${tops}`);

    // A switch off and on again: its panel comes into view whole, and the header stays.
    for (const [id, panelId] of [['toggleOpenInterest', 'oiPanel'], ['toggleMayerMultiple', 'mayerMultiplePanel'], ['toggleDominance', 'dominancePanel']]) {
      for (const shown of [false, true]) {
        await page.evaluate((sw) => document.getElementById(sw).click(), id);
        await page.waitForFunction(({ pid, on }) => (document.getElementById(pid).style.display !== 'none') === on, { pid: panelId, on: shown });
        // The switch scrolls the stack to its panel four frames after it.
        await page.evaluate(() => new Promise((done) => {
          let n = 0;
          const next = () => (++n >= 6 ? done() : requestAnimationFrame(next));
          requestAnimationFrame(next);
        }));
      }
      view = await stackView(page);
      assertStackReadable(view, `after ${panelId} on again`);
      const p = view.panels.find((x) => x.id === panelId);
      assert.ok(p && p.seen >= p.height - 10, `${panelId} is in view whole: ${JSON.stringify(view)}`);
    }
    await page.screenshot({ path: `${SHOTS}/chart-geometry-1024x640-paged-switched.png` });

    // A window large enough for every panel gives the stack back its own heights, unscrolled.
    await page.setViewportSize({ width: 1600, height: 1000 });
    view = await stackView(page);
    const unpaged = await page.evaluate(() => !document.querySelector('#shell .panels').classList.contains('is-paged'));
    assert.ok(unpaged && view.overflow <= 1 && view.scrollTop <= 1, `the stack fits its view: ${JSON.stringify(view)}`);
    assertStackReadable(view, 'in the large window');
    assert.ok(view.panels.every((p) => p.seen >= p.height - 10), `every panel in view whole: ${JSON.stringify(view)}`);
    assert.deepEqual(errors, []);
  } finally {
    await t.close();
  }
});

// Waits for the first chart, clicks the switches as a trader does, and waits until every panel
// switched on draws data.
async function openedWith(t, switches) {
  const { page } = t;
  await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.market.candles.length > 0
    && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 90000 });
  await page.evaluate((ids) => { for (const id of ids) document.getElementById(id).click(); }, switches);
  await page.waitForFunction((n) => {
    const panels = Array.from(document.querySelectorAll('#shell .panels > .panel'))
      .filter((el) => el.id !== 'mainPanel' && el.id !== 'volumePanel' && el.style.display !== 'none');
    return panels.length === n && panels.every((el) => window.__charts.some((r) => r.id && el.contains(document.getElementById(r.id))
      && r.series.some((x) => x.data().some((p) => Number.isFinite(p.value)))));
  }, switches.length, { timeout: 60000 });
  // A switch scrolls the stack to its panel four frames after it; those scrolls land before the
  // caller reads or moves the stack.
  await page.evaluate(() => new Promise((done) => {
    let n = 0;
    const next = () => (++n >= 6 ? done() : requestAnimationFrame(next));
    requestAnimationFrame(next);
  }));
  return t;
}

// Once the stack's sizes and scroll have held for a few frames: each shown lower panel with its
// indicator key, its place in the view, and what the pointer finds at its title, middle and foot.
function stackAtRest(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const stack = document.querySelector('#shell .panels');
    const shownPanels = () => Array.from(stack.children)
      .filter((el) => el.classList.contains('panel') && el.id !== 'mainPanel' && getComputedStyle(el).display !== 'none');
    let last = '';
    for (let same = 0; same < 4;) {
      await frame();
      const now = [stack.scrollTop, ...shownPanels().map((el) => `${el.id}:${el.getBoundingClientRect().height}`)].join();
      same = now === last ? same + 1 : 0;
      last = now;
    }
    const keyOf = (el) => {
      const row = window.KSV_panelRegistry.PANEL_CATALOGUE.find((p) => p.panelId === el.id);
      if (row) return row.stateKey;
      const n = /^communityPanel(\d+)$/.exec(el.id);
      const owner = n && window.KSV_communityPanels.getSlotIdByIndex(Number(n[1]) - 1);
      return owner ? owner.replace(/^orderflow:/, '') : el.id;
    };
    const sb = stack.getBoundingClientRect();
    const foot = shownPanels().find((el) => el.classList.contains('has-time-axis'));
    const panels = shownPanels().map((el) => {
      const r = el.getBoundingClientRect();
      // Clear of the splitters, which straddle the borders by 4 px.
      const hits = [r.top + 10, (r.top + r.bottom) / 2, r.bottom - 6].map((y) => {
        const hit = y >= sb.top && y <= sb.bottom ? document.elementFromPoint(r.left + r.width * 0.3, y) : null;
        return hit && hit.closest('.panel') ? hit.closest('.panel').id : null;
      });
      return { id: el.id, key: keyOf(el), top: r.top - sb.top, bottom: r.bottom - sb.top, height: r.height, hits };
    });
    return {
      scrollTop: stack.scrollTop,
      overflow: stack.scrollHeight - stack.clientHeight,
      viewHeight: stack.clientHeight,
      marked: stack.classList.contains('has-more-below'),
      footShadow: foot ? getComputedStyle(foot).boxShadow : 'none',
      // Panels the pointer cannot reach anywhere, as the foot panel lies over them (those scrolled
      // up under the price panel pinned at the top are not under the foot).
      covered: panels.filter((p) => p.id !== (foot && foot.id) && p.hits.every((h) => h !== p.id)
        && p.hits.includes(foot && foot.id)).map((p) => p.id),
      panels,
    };
  });
}

test('a panel without a value on this market, lowest in the stack, dates its time labels as the bars above it, and keeps the price chart\'s range once its values come', async () => {
  const t = await openTerminal({ viewport: { width: 1600, height: 1000 } });
  try {
    const { page } = t;
    const loaded = (sym) => page.waitForFunction((s) => {
      const st = window.KSV_state && window.KSV_state.state;
      return st && st.ui.initialLoadComplete && window.KSV_actions.getCurrentSymbol() === s && st.market.candles.length > 0
        && !(st.transition && st.transition.active) && !Object.values(st.loadingIndicators || {}).some(Boolean);
    }, sym, { timeout: 90000 });
    await loaded('BTCUSDT');
    // The aggregated open interest and the options' open interest are Bitcoin's alone.
    await page.selectOption('#symbolSelect', 'SOLUSDT');
    await loaded('SOLUSDT');
    for (const id of ['toggleOptionsOpenInterest', 'toggleOiAggregated']) {
      await page.evaluate((i) => document.getElementById(i).click(), id);
      await loaded('SOLUSDT');
    }
    const read = () => page.evaluate(() => {
      const shown = window.__charts.filter((r) => r.id && r.chart.chartElement().offsetParent !== null && document.getElementById(r.id).closest('.panel'));
      const iso = (v) => (v === null || v === undefined ? null : new Date(v * 1000).toISOString().slice(0, 16));
      return shown.map((r) => {
        const range = r.chart.timeScale().getVisibleRange();
        const logical = r.chart.timeScale().getVisibleLogicalRange();
        return { id: r.id, labels: r.chart.options().timeScale.visible, from: range && iso(range.from), to: range && iso(range.to), logical: logical && `${logical.from.toFixed(2)}..${logical.to.toFixed(2)}` };
      });
    });
    // Settled once the panels' data has come and every chart is on the price chart's range.
    await page.waitForFunction(() => {
      const shown = window.__charts.filter((r) => r.id && r.chart.chartElement().offsetParent !== null && document.getElementById(r.id).closest('.panel'));
      const key = (r) => { const g = r.chart.timeScale().getVisibleLogicalRange(); return g ? `${g.from.toFixed(2)}..${g.to.toFixed(2)}` : 'none'; };
      return shown.some((r) => r.id === 'chartOiAggregated') && new Set(shown.map(key)).size === 1;
    }, null, { timeout: 15000 }).catch(() => {});
    await frames(page, 3);
    const charts = await read();
    const main = charts.find((c) => c.id === 'chartMain');
    const owner = charts.filter((c) => c.labels);
    // The lowest of the two holds the labels.
    assert.equal(owner.length, 1, JSON.stringify(charts));
    assert.ok(['chartOiAggregated', 'chartOptionsOpenInterest'].includes(owner[0].id), JSON.stringify(charts));
    for (const c of charts) assert.deepEqual({ id: c.id, from: c.from, to: c.to, logical: c.logical }, { id: c.id, from: main.from, to: main.to, logical: main.logical }, JSON.stringify(charts));
    await page.screenshot({ path: `${SHOTS}/chart-geometry-empty-lowest.png` });
    // Back on Bitcoin the panels' own values come, and they stay on the price chart's range.
    await page.selectOption('#symbolSelect', 'BTCUSDT');
    await loaded('BTCUSDT');
    await page.waitForFunction(() => {
      const shown = window.__charts.filter((r) => r.id && r.chart.chartElement().offsetParent !== null && document.getElementById(r.id).closest('.panel'));
      const key = (r) => { const g = r.chart.timeScale().getVisibleLogicalRange(); return g ? `${g.from.toFixed(2)}..${g.to.toFixed(2)}` : 'none'; };
      const valued = (id) => { const r = shown.find((c) => c.id === id); return !!r && r.series.some((x) => { try { return x.options().visible !== false && x.data().some((q) => Number.isFinite(q.value)); } catch (_) { return false; } }); };
      return valued('chartOiAggregated') && valued('chartOptionsOpenInterest') && new Set(shown.map(key)).size === 1;
    }, null, { timeout: 15000 }).catch(() => {});
    await frames(page, 3);
    const back = await read();
    const mainBack = back.find((c) => c.id === 'chartMain');
    for (const c of back) assert.deepEqual({ id: c.id, from: c.from, to: c.to, logical: c.logical }, { id: c.id, from: mainBack.from, to: mainBack.to, logical: mainBack.logical }, JSON.stringify(back));
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});
