// The page's own chart behind the grid's cells in Chromium: while two cells show it opens no
// stream (nor its comparison overlays' one), asks the market nothing and paints nothing; back to
// one chart it reconnects and is live, its overlays too.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { MARKET_ENDPOINTS } from './helpers/page-server.mjs';

const STREAM = 'btcusdt@kline_4h';
const OVERLAY_STREAM = 'ethusdt@kline_4h';
const overlayStreamOpen = (page) => page.waitForFunction((name) => window.__sockets
  .some((w) => w.url.includes('/market/stream?') && w.url.includes(name) && w.readyState === 1), OVERLAY_STREAM, { timeout: 30000 });

let t;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
});
test.after(async () => { if (t) await t.close(); });

const cellsLive = (page, n) => page.waitForFunction((count) => {
  const frames = Array.from(document.querySelectorAll('#multiGrid iframe'));
  return frames.length === count && frames.every((f) => {
    const w = f.contentWindow;
    const s = w && w.KSV_state && w.KSV_state.state;
    return s && s.ui.initialLoadComplete && s.market.candles.length > 0 && s.live.ws && s.live.ws.readyState === 1;
  });
}, n, { timeout: 90000 });

const parentLive = (page) => page.waitForFunction(() => {
  const s = window.KSV_state && window.KSV_state.state;
  return s && s.ui.initialLoadComplete && s.live.ws && s.live.ws.readyState === 1
    && document.getElementById('systemStatusLabel').textContent === 'Live data';
}, null, { timeout: 30000 });

// A market request: the exchange's REST interface or one of the market service's endpoints.
const isMarketRequest = (url) => {
  const u = new URL(url);
  if (u.hostname === 'fapi.binance.com') return true;
  const m = /^\/api\/market\/([^/?]+)/.exec(u.pathname);
  return !!m && MARKET_ENDPOINTS.includes(m[1]);
};

test('behind two cells the page\'s own chart rests; back to one chart it reconnects and is live', async () => {
  const page = await t.browser.context.newPage();
  await page.addInitScript(() => {
    localStorage.setItem('ksv_market_context_visible', '0');
    // Every frame records the sockets its own window opens.
    const Native = window.WebSocket;
    window.__sockets = [];
    // Each frame's resource timeline holds only that frame's own requests.
    performance.setResourceTimingBufferSize(100000);
    window.WebSocket = class extends Native {
      constructor(url, protocols) {
        super(url, protocols);
        window.__sockets.push(this);
      }
    };
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));

  await page.goto(`${t.site.url}/`);
  await parentLive(page);
  await page.evaluate(() => window.KSV_mainOverlays.addOverlay('ETHUSDT'));
  await overlayStreamOpen(page);
  const viewBefore = await page.evaluate(() => window.KSV_actions.mainChart.timeScale().getVisibleRange());

  // The switch and its time in one task: what the page starts later is the page's after it.
  const at = await page.evaluate(() => {
    const mark = { sockets: window.__sockets.length, time: performance.now() };
    document.querySelector('#layoutSwitch .layout-opt[data-layout="2"]').click();
    return mark;
  });
  await cellsLive(page, 2);
  // A tick on the 4h stream reaches the cell that shows 4h; the parent has no socket to hear it.
  const cell = page.frames().find((f) => f.url().includes('cell=0'));
  const last = await cell.evaluate(() => window.KSV_state.state.market.candles.at(-1));
  const tick = { ...last, close: last.close + 77, high: Math.max(last.high, last.close + 77) };
  assert.ok(t.exchange.pushKline('BTCUSDT', '4h', tick) >= 1);
  await cell.waitForFunction((c) => window.KSV_actions.candleSeries.data().at(-1).close === c, tick.close);

  const parked = await page.evaluate(({ sockets, time }) => {
    const s = window.KSV_state.state;
    window.KSV_actions.scheduleRedraw();
    return {
      requests: performance.getEntriesByType('resource').filter((e) => e.startTime >= time).map((e) => e.name),
      newSockets: window.__sockets.slice(sockets).map((w) => w.url),
      ws: s.live.ws,
      openSockets: window.__sockets.filter((w) => w.readyState === 1).map((w) => w.url),
      frameAsked: s.raf.overlayScheduled || s.raf.heatmapScheduled,
      lastClose: window.KSV_actions.candleSeries.data().at(-1).close,
    };
  }, at);
  assert.deepEqual(parked.newSockets, [], 'no stream of its own');
  assert.equal(parked.ws, null);
  assert.deepEqual(parked.openSockets, [], 'the comparison overlays\' stream is closed too');
  assert.equal(parked.frameAsked, false, 'no paint frame asked');
  assert.notEqual(parked.lastClose, tick.close);
  assert.deepEqual(parked.requests.filter(isMarketRequest), [], 'no market request of its own');

  await page.click('#layoutSwitch .layout-opt[data-layout="1"]');
  await parentLive(page);
  const back = await page.evaluate(() => ({
    frames: document.querySelectorAll('#multiGrid iframe').length,
    opened: window.__sockets.map((w) => [w.url.replace(/^.*\/\/[^/]+/, ''), w.readyState]),
    open: window.__sockets.filter((w) => w.url.includes('/market/ws/') && w.readyState === 1).map((w) => w.url.replace(/^.*\/\/[^/]+/, '')),
    view: window.KSV_actions.mainChart.timeScale().getVisibleRange(),
  }));
  assert.equal(back.frames, 0);
  assert.deepEqual(back.open, [`/market/ws/${STREAM}`], `one stream open again: ${JSON.stringify(back.opened)}`);
  await overlayStreamOpen(page);
  assert.ok(await page.evaluate(() => window.KSV_state.state.overlays.entries[0].raw.length > 0), 'the overlay has its closes again');
  // The same stretch of time, give or take the bar that formed meanwhile.
  const bar = 4 * 3600;
  assert.ok(Math.abs(back.view.to - viewBefore.to) <= bar && Math.abs(back.view.from - viewBefore.from) <= bar,
    `the view is kept: ${JSON.stringify([viewBefore, back.view])}`);
  const after = { ...tick, close: tick.close + 55, high: Math.max(tick.high, tick.close + 55) };
  assert.ok(t.exchange.pushKline('BTCUSDT', '4h', after) >= 1);
  await page.waitForFunction((c) => window.KSV_actions.candleSeries.data().at(-1).close === c, after.close);
  assert.deepEqual(errors, []);
  await page.close();
});

test('with a grid restored at start the page\'s own chart loads once without a stream; one chart again, it is live', async () => {
  const page = await t.browser.context.newPage();
  await page.addInitScript(() => {
    if (window.top !== window) return;
    if (!sessionStorage.getItem('__seeded')) {
      sessionStorage.setItem('__seeded', '1');
      localStorage.setItem('ksv_market_context_visible', '0');
      localStorage.setItem('ksv_terminal_multiscreen_v1', JSON.stringify({ mode: 2, tfs: ['4h', '1h'] }));
    }
    performance.setResourceTimingBufferSize(100000);
    const Native = window.WebSocket;
    window.__sockets = [];
    window.WebSocket = class extends Native {
      constructor(url, protocols) {
        super(url, protocols);
        window.__sockets.push(this);
      }
    };
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${t.site.url}/`);
  await cellsLive(page, 2);
  await page.waitForFunction(() => window.KSV_state.state.ui.initialLoadComplete, null, { timeout: 30000 });
  const parked = await page.evaluate(() => ({
    klines: window.__sockets.filter((w) => w.url.includes('@kline_')).length,
    orderbook: window.KSV_orderbookHeatmapData.isStarted(),
    chrome: document.querySelector('.app').classList.contains('is-initial-loading'),
  }));
  assert.deepEqual(parked, { klines: 0, orderbook: false, chrome: false }, 'no stream or order-book service of its own; the chrome is usable');

  await page.click('#layoutSwitch .layout-opt[data-layout="1"]');
  await parentLive(page);
  assert.ok(await page.evaluate(() => window.KSV_actions.candleSeries.data().length) > 100);
  assert.deepEqual(errors, []);
  await page.close();
});

// The footer label of every animation frame in the page that holds the grid.
function labelSampler() {
  if (window.top !== window) return;
  let frames = null;
  const tick = () => {
    if (!frames) return;
    frames.push(document.getElementById('systemStatusLabel').textContent);
    requestAnimationFrame(tick);
  };
  window.__labels = {
    start() { frames = []; tick(); },
    stop() { const out = frames; frames = null; return out; },
  };
}
const runs = (frames) => frames.filter((f, i) => !i || f !== frames[i - 1]);
const labelIs = (page, text) => page.waitForFunction((x) => document.getElementById('systemStatusLabel').textContent === x, text, { timeout: 30000 });

test('behind the grid the footer reads the cells\' streams: never "Offline" on the way, "Offline" when a cell\'s stream drops', async () => {
  const page = await t.browser.context.newPage();
  await page.addInitScript(() => localStorage.setItem('ksv_market_context_visible', '0'));
  await page.addInitScript(labelSampler);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`${t.site.url}/`);
  await parentLive(page);

  await page.evaluate(() => window.__labels.start());
  await page.click('#layoutSwitch .layout-opt[data-layout="2"]');
  await cellsLive(page, 2);
  await labelIs(page, 'Live data');
  const toGrid = await page.evaluate(() => window.__labels.stop());
  assert.deepEqual(runs(toGrid), ['Live data'], `to two charts: ${runs(toGrid).join(' -> ')}`);

  // A cell's stream cut by the network is a real drop, told until it is back.
  assert.equal(t.exchange.drop('btcusdt@kline_1h'), 1);
  await labelIs(page, 'Offline');
  await cellsLive(page, 2);
  await labelIs(page, 'Live data');

  await page.evaluate(() => window.__labels.start());
  await page.click('#layoutSwitch .layout-opt[data-layout="1"]');
  await parentLive(page);
  const back = await page.evaluate(() => window.__labels.stop());
  assert.deepEqual(runs(back), ['Live data'], `back to one chart: ${runs(back).join(' -> ')}`);
  assert.deepEqual(errors, []);
  await page.close();
});
