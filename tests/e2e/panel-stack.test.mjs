// The panel stack in motion in Chromium: splitter drags and swaps, one logical time axis over
// every panel (same range, same x pixel), zoom on a lower panel leading the main chart, paging
// older history on scroll-back (without the view jumping, surviving a failed page, and into
// 2011-2019 for BTCUSDT 1d from the older source), one crosshair across the stack, and the time
// labels on the lowest visible panel only.
import test from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './helpers/browser.mjs';
import { recordCharts } from './helpers/charts.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler, graphtideCandlesReply, LISTED_AT } from '../fixtures/market-data.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';

let browser;
test.before(async () => {
  browser = await launchChromium();
});
test.after(async () => { if (browser) await browser.close(); });

const json = (body, status = 200) => ({ status, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

async function openTerminal({ graphtide, storage } = {}) {
  const ex = await startExchangeFake();
  const overrides = graphtide ? { 'graphtide-candles': graphtide } : {};
  const site = await startPageServer({ marketHandler: marketHandler({ overrides }) });
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  // Waits end on their event or with the test's time limit, not on a default 30 s.
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(recordCharts);
  await page.addInitScript(({ rest, stream, seed }) => {
    window.BINANCE_FUTURES_REST_BASE = rest;
    window.BINANCE_FUTURES_STREAM_BASE = stream;
    if (seed && !sessionStorage.getItem('__seeded')) {
      sessionStorage.setItem('__seeded', '1');
      Object.entries(seed).forEach(([k, v]) => localStorage.setItem(k, v));
    }
  }, { rest: ex.restBase, stream: ex.streamBase, seed: storage || null });
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.market.candles.length > 0
    && !window.KSV_state.state.transition?.active
    && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 20000 });
  return {
    page, ex, site, errors,
    async close() {
      await context.close();
      await site.close();
      await ex.close();
    },
  };
}

// Shows computed panels and, where the page has no series data for them yet, gives each one a
// value per candle so its chart has the same logical axis as the main chart.
async function showPanels(page, keys) {
  await page.evaluate(async (list) => {
    const s = window.KSV_state.state;
    for (const k of list) s.indicators[k] = true;
    window.KSV_actions.applyIndicatorsUi();
    window.KSV_actions.applyDerivativePanelsVisibility();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const containers = { rsi: 'chartRsiContainer', macd: 'chartMacdContainer', mayerMultiple: 'chartMayerMultipleContainer' };
    for (const k of list) {
      const rec = window.__charts.find((c) => c.id === containers[k]);
      const series = rec && rec.series[0];
      if (series && series.data().length === 0) {
        series.setData(s.market.candles.map((c, i) => ({ time: c.time, value: 50 + 30 * Math.sin(i / (7 + list.indexOf(k))) })));
      }
    }
    window.KSV_actions.syncFollowersToMainRange();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, keys);
}

const frames = (page, n = 3) => page.evaluate((k) => new Promise((resolve) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : resolve());
  step(k);
}), n);

const heights = (page) => page.evaluate(() => Object.fromEntries(['mainPanel', 'volumePanel', 'rsiPanel', 'macdPanel']
  .map((id) => [id, Math.round(document.getElementById(id).getBoundingClientRect().height)])));

// Visible logical range of every shown chart, by container id.
const ranges = (page) => page.evaluate(() => Object.fromEntries(window.__charts
  .filter((c) => c.id && document.getElementById(c.id).closest('.panel').style.display !== 'none')
  .map((c) => [c.id, c.chart.timeScale().getVisibleLogicalRange()])));

function assertSameRanges(all, label, min = 4) {
  const list = Object.entries(all);
  assert.ok(list.length >= min, `${label}: ${list.length} charts`);
  const [, first] = list[0];
  for (const [id, r] of list) {
    assert.ok(Math.abs(r.from - first.from) < 0.01 && Math.abs(r.to - first.to) < 0.01, `${label}: ${id} ${JSON.stringify(r)} vs ${JSON.stringify(first)}`);
  }
}

async function drag(page, from, to, steps = 12) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
  }
  await page.mouse.up();
}

const centreOf = (page, id) => page.evaluate((el) => {
  const r = document.getElementById(el).getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
}, id);

const timeScaleShown = (page) => page.evaluate(() => Object.fromEntries(window.__charts
  .filter((c) => ['chartMain', 'chartVolume', 'chartRsiContainer', 'chartMacdContainer'].includes(c.id))
  .map((c) => [c.id, c.chart.timeScale().options().visible])));

test.describe('one stack, one time axis', () => {
  let t;
  test.before(async () => {
    t = await openTerminal();
    await showPanels(t.page, ['rsi', 'macd']);
  });
  test.after(async () => { if (t) await t.close(); });

  test('a splitter drag changes the two panels it separates by the drag and nothing else', async () => {
    const { page } = t;
    const split = await page.evaluate(() => Array.from(document.querySelectorAll('.panels > *'))
      .find((el) => el.dataset.ksvPrev === 'rsiPanel').id);
    const before = await heights(page);
    const c = await centreOf(page, split);
    // Upwards: the lowest panel, MACD, keeps the room its time labels take.
    await drag(page, c, { x: c.x, y: c.y - 30 });
    await frames(page);
    const after = await heights(page);
    assert.deepEqual(after, { ...before, rsiPanel: before.rsiPanel - 30, macdPanel: before.macdPanel + 30 });

    // Below the main panel only the lower panel changes; the main panel absorbs the difference.
    const m = await centreOf(page, 'splitter');
    await drag(page, m, { x: m.x, y: m.y - 40 });
    await frames(page);
    const again = await heights(page);
    assert.deepEqual(again, { ...after, mainPanel: after.mainPanel - 40, volumePanel: after.volumePanel + 40 });
    const idle = await page.evaluate(() => ({
      resizing: window.KSV_state.state.layout.resizing,
      bodyClass: document.body.classList.contains('is-resizing-panels'),
      active: document.querySelectorAll('.panels > .is-active').length,
    }));
    assert.deepEqual(idle, { resizing: false, bodyClass: false, active: 0 });
    await page.screenshot({ path: `${SHOTS}/panel-stack-after-splitters.png` });
  });

  test('scrolling the main chart gives every panel the same logical range and the same x per candle', async () => {
    const { page } = t;
    const main = await centreOf(page, 'chartMain');
    await drag(page, { x: main.x, y: main.y }, { x: main.x + 240, y: main.y });
    await frames(page, 4);
    assertSameRanges(await ranges(page), 'after the pan');
    const xs = await page.evaluate(() => {
      const s = window.KSV_state.state;
      const range = window.KSV_actions.mainChart.timeScale().getVisibleLogicalRange();
      const idx = Math.round((range.from + range.to) / 2);
      const time = s.market.candles[idx].time;
      return window.__charts.filter((c) => ['chartMain', 'chartRsiContainer', 'chartMacdContainer', 'chartVolume'].includes(c.id))
        .map((c) => [c.id, document.getElementById(c.id).getBoundingClientRect().left + c.chart.timeScale().timeToCoordinate(time),
          c.chart.priceScale('right').width()]);
    });
    const [, x0, w0] = xs[0];
    for (const [id, x, w] of xs) {
      assert.ok(Math.abs(x - x0) < 0.6, `${id} draws the candle at ${x}, the main chart at ${x0}`);
      assert.equal(w, w0, `${id} price scale width`);
    }
  });

  test('zooming on an indicator panel makes the main chart follow', async () => {
    const { page } = t;
    const before = await page.evaluate(() => window.KSV_actions.mainChart.timeScale().getVisibleLogicalRange());
    const rsi = await centreOf(page, 'chartRsiContainer');
    await page.mouse.move(rsi.x, rsi.y);
    for (let i = 0; i < 4; i++) await page.mouse.wheel(0, -240);
    await frames(page, 4);
    const after = await ranges(page);
    const main = after.chartMain;
    assert.ok(main.to - main.from < before.to - before.from - 5, `zoomed in: ${JSON.stringify(before)} -> ${JSON.stringify(main)}`);
    assertSameRanges(after, 'after the zoom on RSI');
  });

  test('the crosshair on one panel draws its vertical line at the same x on every panel', async () => {
    const { page } = t;
    const rsi = await centreOf(page, 'chartRsiContainer');
    await page.mouse.move(rsi.left + 400, rsi.y);
    await frames(page, 3);
    const lines = await page.evaluate(() => {
      const columns = (id) => {
        const canvas = document.getElementById(id);
        const ctx = canvas.getContext('2d');
        const ratio = canvas.width / canvas.getBoundingClientRect().width;
        const row = Math.floor(canvas.height * 0.4);
        const data = ctx.getImageData(0, row, canvas.width, 1).data;
        const hits = [];
        for (let x = 0; x < canvas.width; x++) if (data[x * 4 + 3] > 0) hits.push(x);
        return hits.map((x) => canvas.getBoundingClientRect().left + x / ratio);
      };
      return {
        owner: window.KSV_state.state.lastCrosshair && window.KSV_state.state.lastCrosshair.owner,
        main: columns('overlay'), volume: columns('overlayVolume'), rsi: columns('overlayRsi'), macd: columns('overlayMacd'),
      };
    });
    assert.equal(lines.owner, 'rsi');
    const x = lines.rsi[0];
    assert.ok(Number.isFinite(x), 'a vertical line on RSI');
    for (const key of ['main', 'volume', 'macd']) {
      assert.ok(lines[key].some((v) => Math.abs(v - x) < 1.01), `${key}: ${lines[key].slice(0, 4)} vs ${x}`);
    }
    await page.screenshot({ path: `${SHOTS}/panel-stack-crosshair.png` });
  });

  test('a swap moves the panel and the time labels stay on the lowest visible panel', async () => {
    const { page } = t;
    assert.deepEqual(await timeScaleShown(page), { chartMain: false, chartVolume: false, chartRsiContainer: false, chartMacdContainer: true });
    await page.click('#moveDownRsiPanel');
    await frames(page);
    const order = await page.evaluate(() => Array.from(document.querySelectorAll('.panels > .panel'))
      .filter((p) => p.style.display !== 'none').map((p) => p.id));
    assert.deepEqual(order, ['mainPanel', 'volumePanel', 'macdPanel', 'rsiPanel']);
    assert.deepEqual(await timeScaleShown(page), { chartMain: false, chartVolume: false, chartRsiContainer: true, chartMacdContainer: false });

    // Hide RSI: MACD takes the labels; hide MACD and volume: the main chart has them.
    await page.click('#closeRsiPanel');
    await frames(page, 4);
    assert.deepEqual(await timeScaleShown(page), { chartMain: false, chartVolume: false, chartRsiContainer: false, chartMacdContainer: true });
    await page.evaluate(() => {
      window.KSV_state.state.indicators.macd = false;
      window.KSV_state.state.layout.volumeEnabled = false;
      window.KSV_actions.applyVolumeUi();
      window.KSV_actions.applyIndicatorsUi();
      window.KSV_actions.applyDerivativePanelsVisibility();
    });
    await frames(page, 4);
    assert.deepEqual(await timeScaleShown(page), { chartMain: true, chartVolume: false, chartRsiContainer: false, chartMacdContainer: false });
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.getElementById('chartMainAxisBg')).display), 'none');
    // And back: the lowest shown panel gets them again.
    await showPanels(page, ['rsi']);
    await frames(page, 4);
    assert.deepEqual(await timeScaleShown(page), { chartMain: false, chartVolume: false, chartRsiContainer: true, chartMacdContainer: false });
    await page.screenshot({ path: `${SHOTS}/panel-stack-labels.png` });
  });
});

// Scrolls the main chart right (towards older candles) until its left edge is near the start.
async function scrollToLeftEdge(page) {
  const main = await centreOf(page, 'chartMain');
  for (let i = 0; i < 12; i++) {
    const from = await page.evaluate(() => window.KSV_actions.mainChart.timeScale().getVisibleLogicalRange().from);
    if (from < 3) break;
    await drag(page, { x: main.left + 200, y: main.y }, { x: main.left + 900, y: main.y }, 8);
  }
}

test('scrolling back to the left edge prepends one older page without moving the view', async () => {
  let hold = null;
  const t = await openTerminal({
    graphtide: async (r) => {
      const q = new URLSearchParams(r.query);
      if (q.get('endTime') && hold) await hold;
      return json(graphtideCandlesReply(q));
    },
  });
  try {
    const { page } = t;
    let release;
    hold = new Promise((r) => { release = r; });
    const before = await page.evaluate(() => window.KSV_state.state.market.candles.length);
    await scrollToLeftEdge(page);
    await page.waitForFunction(() => window.KSV_state.state.history.loading === true);
    // The time under a fixed pixel, just before the page lands.
    const probe = await centreOf(page, 'chartMain');
    const timeAt = () => page.evaluate((x) => window.KSV_actions.mainChart.timeScale().coordinateToTime(x), probe.left + 500);
    const t0 = await timeAt();
    release();
    await page.waitForFunction((n) => window.KSV_state.state.market.candles.length > n && !window.KSV_state.state.history.loading, before);
    await frames(page, 3);
    const after = await page.evaluate(() => window.KSV_state.state.market.candles.length);
    assert.equal(after - before, 300, 'one 4h page');
    assert.equal(await timeAt(), t0, 'the same candle stays under the same pixel');
    assertSameRanges(await ranges(page), 'after the prepend', 2);
    assert.equal(await page.evaluate(() => window.KSV_state.state.history.hasMore), true);
    await page.screenshot({ path: `${SHOTS}/panel-stack-after-paging.png` });
  } finally {
    await t.close();
  }
});

test('a page that fails to load does not end history; the next scroll back after the throttle loads it', async () => {
  let failing = true;
  const t = await openTerminal({
    graphtide: (r) => {
      const q = new URLSearchParams(r.query);
      if (q.get('endTime') && failing) return json({ error: 'unavailable' }, 503);
      return json(graphtideCandlesReply(q));
    },
  });
  try {
    const { page, ex } = t;
    // The aggregated source fails and so does its exchange fall-back, every time until the test
    // lets them answer: a busy machine may let the pager's 3 s floor pass and the view still at
    // the edge ask again before the failed page is read.
    const stopFailing = ex.failRest('/fapi/v1/klines', { status: 500 });
    const before = await page.evaluate(() => window.KSV_state.state.market.candles.length);
    await scrollToLeftEdge(page);
    // Read in the evaluation that sees the failed page end: on a busy machine a later read could
    // come after the pager's 3 s floor, when the view still at the edge asks again.
    const failed = await (await page.waitForFunction(() => {
      const h = window.KSV_state.state.history;
      return h.lastFetchAt > 0 && !h.loading && {
        n: window.KSV_state.state.market.candles.length,
        hasMore: h.hasMore,
        toast: document.getElementById('toast').textContent,
      };
    })).jsonValue();
    assert.deepEqual(failed, { n: before, hasMore: true, toast: 'Failed to load data. Try switching exchange/timeframe.' });
    failing = false;
    stopFailing();
    // The pager asks at most once in 3 s: wait on the page's own clock for that floor to pass.
    await page.waitForFunction(() => Date.now() - window.KSV_state.state.history.lastFetchAt >= 3000);
    const main = await centreOf(page, 'chartMain');
    await drag(page, { x: main.left + 200, y: main.y }, { x: main.left + 500, y: main.y }, 6);
    await page.waitForFunction((n) => window.KSV_state.state.market.candles.length > n, before);
  } finally {
    await t.close();
  }
});

test('BTCUSDT 1d pages back to the exchange start, then into 2011-2019 from the older source', async () => {
  const t = await openTerminal({ storage: { ksv_terminal_timeframe_v1: '1d' } });
  try {
    const { page, site } = t;
    await page.waitForFunction(() => document.getElementById('timeframe').value === '1d' && window.KSV_state.state.market.candles.length > 0);
    // Page back through the exchange's history until it ends.
    for (let i = 0; i < 20; i++) {
      const more = await page.evaluate(async () => {
        await window.KSV_actions.maybeLoadMoreHistory({ force: true });
        return window.KSV_state.state.history.hasMore;
      });
      if (!more) break;
    }
    const ended = await page.evaluate(() => ({
      first: window.KSV_state.state.market.candles[0].time,
      button: document.getElementById('extendedHistoryBtn').style.display,
    }));
    assert.equal(ended.first, LISTED_AT.BTCUSDT, 'the exchange history starts at the listing');
    assert.equal(ended.button, 'flex');
    // The button sits on the boundary candle: off screen until the view reaches it.
    assert.equal(await page.evaluate(() => document.getElementById('extendedHistoryBtn').style.visibility), 'hidden');
    await page.evaluate(() => window.KSV_actions.mainChart.timeScale().setVisibleLogicalRange({ from: -20, to: 120 }));
    await page.waitForFunction(() => document.getElementById('extendedHistoryBtn').style.visibility === 'visible');
    const anchor = await page.evaluate(() => {
      const btn = document.getElementById('extendedHistoryBtn').getBoundingClientRect();
      const ts = window.KSV_actions.mainChart.timeScale();
      const x = document.getElementById('chartMain').getBoundingClientRect().left + ts.timeToCoordinate(window.KSV_state.state.market.candles[0].time);
      return { centre: btn.left + btn.width / 2, x, line: document.getElementById('extendedHistoryLine').style.display };
    });
    assert.ok(Math.abs(anchor.centre - anchor.x) < 1, JSON.stringify(anchor));
    assert.equal(anchor.line, 'block');
    await page.screenshot({ path: `${SHOTS}/panel-stack-extended-button.png` });

    await page.click('#extendedHistoryBtn');
    await page.waitForFunction((listed) => window.KSV_state.state.market.candles[0].time < listed
      && !window.KSV_state.state.history.loading, LISTED_AT.BTCUSDT);
    const asked = site.market.requests.filter((r) => r.endpoint === 'bitcoin-kline').map((r) => Object.fromEntries(new URLSearchParams(r.query)));
    assert.deepEqual(asked[0], { interval: '1d', days: '500', limit: '1000', to: String(LISTED_AT.BTCUSDT - 1) });
    assert.equal(await page.evaluate(() => localStorage.getItem('ksv_extended_history_enabled')), '1');
    // Keep paging until the older source runs out.
    for (let i = 0; i < 10; i++) {
      const more = await page.evaluate(async () => {
        window.KSV_state.state.history.lastFetchAt = 0;
        await window.KSV_actions.maybeLoadMoreHistory();
        return window.KSV_state.state.history.hasMore;
      });
      if (!more) break;
      await page.evaluate(() => {
        const ts = window.KSV_actions.mainChart.timeScale();
        const r = ts.getVisibleLogicalRange();
        ts.setVisibleLogicalRange({ from: 0, to: r.to - r.from });
      });
    }
    const span = await page.evaluate(() => {
      const c = window.KSV_state.state.market.candles;
      const times = c.map((x) => x.time);
      return {
        first: new Date(times[0] * 1000).getUTCFullYear(),
        ascending: times.every((v, i) => i === 0 || v > times[i - 1]),
        hasMore: window.KSV_state.state.history.hasMore,
        button: document.getElementById('extendedHistoryBtn').style.display,
      };
    });
    assert.deepEqual(span, { first: 2011, ascending: true, hasMore: false, button: 'none' });
    await page.screenshot({ path: `${SHOTS}/panel-stack-extended.png` });
  } finally {
    await t.close();
  }
});
