import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain, memoryStorage } from './helpers/load-scripts.mjs';

const DAY = 86400;
const LISTED = Date.UTC(2019, 8, 8) / 1000;

const PAGE = `<div class="panels">
  <div id="mainPanel" class="panel"><div id="chartMain"></div></div>
  <div id="splitter"></div>
  <div id="volumePanel" class="panel"></div>
  <div id="oiPanel" class="panel" style="display:none"></div>
</div>
<button id="extendedHistoryBtn" style="display:none">Load 2011-2019 Data<span class="extended-history-btn__hint">Pre-perpetual historical data</span></button>
<div id="extendedHistoryLine" style="display:none"></div>`;

function rows(n, endSec) {
  return Array.from({ length: n }, (_, i) => {
    const t = endSec - (n - i) * DAY;
    return { time: t, open: 1, high: 2, low: 0.5, close: 1.5, volume: 10 };
  });
}

function setup({ tf = '1d', symbol = 'BTCUSDT', reply = () => ({ status: 200, body: rows(500, LISTED) }), storage } = {}) {
  const requests = [];
  const w = loadScripts(['js/core/engine-context.js', 'js/core/constants.js', 'js/core/storage-policy.js', 'js/utils/api.js', 'js/data/candle-history.js', 'js/data/extended-history.js'], {
    dom: PAGE,
    localStorage: storage || memoryStorage(),
  });
  const state = {
    market: { candles: [{ time: LISTED, close: 10000 }], loadToken: 1 },
    history: { hasMore: true, extendedSource: false },
    live: { currentCandle: 'forming' },
  };
  const toasts = [];
  const statuses = [];
  const pager = [];
  let chartX = 120;
  const eh = w.KSV_extendedHistory.createExtendedHistory({
    state,
    getCurrentSymbol: () => symbol,
    getTimeframe: () => tf,
    mainChart: { timeScale: () => ({ timeToCoordinate: () => chartX }) },
    showToast: (m, ms) => toasts.push([m, ms]),
    showStatus: (s) => statuses.push(s),
    maybeLoadMoreHistory: (o) => { pager.push(o); return Promise.resolve(); },
    fetch: async (url) => {
      requests.push(url);
      const r = reply(url);
      if (r instanceof Error) throw r;
      return { status: r.status, json: async () => r.body };
    },
  });
  const d = w.document;
  const btn = d.getElementById('extendedHistoryBtn');
  const line = d.getElementById('extendedHistoryLine');
  const box = (id, rect) => { d.getElementById(id).getBoundingClientRect = () => rect; };
  box('chartMain', { left: 10, top: 50, width: 800, height: 400, bottom: 450 });
  box('splitter', { top: 450, bottom: 458 });
  box('volumePanel', { top: 458, bottom: 600 });
  return { w, eh, state, toasts, statuses, pager, requests, btn, line, setX: (x) => { chartX = x; } };
}

test('the button is offered only when the exchange history ended on BTCUSDT 1d, 1w or 1M', () => {
  const rowsTable = [
    [{ hasMore: false, extendedSource: false, timeframe: '1d', symbol: 'BTCUSDT' }, true],
    [{ hasMore: false, extendedSource: false, timeframe: '1w', symbol: 'btcusdt' }, true],
    [{ hasMore: false, extendedSource: false, timeframe: '1M', symbol: 'BTCUSDT' }, true],
    [{ hasMore: false, extendedSource: false, timeframe: '4h', symbol: 'BTCUSDT' }, false],
    [{ hasMore: true, extendedSource: false, timeframe: '1d', symbol: 'BTCUSDT' }, false],
    [{ hasMore: false, extendedSource: true, timeframe: '1d', symbol: 'BTCUSDT' }, false],
    [{ hasMore: false, extendedSource: false, timeframe: '1d', symbol: 'ETHUSDT' }, false],
  ];
  const { w } = setup();
  for (const [input, expected] of rowsTable) assert.equal(w.KSV_extendedHistory.shouldShowButton(input), expected, JSON.stringify(input));
});

test('shown at the first candle, it follows the boundary and hides 50 px outside the chart', () => {
  const t = setup();
  t.state.history.hasMore = false;
  t.eh.updateExtendedHistoryButtonVisibility();
  assert.equal(t.btn.style.display, 'flex');
  assert.equal(t.eh.getBoundaryTime(), LISTED);
  assert.deepEqual([t.btn.style.left, t.btn.style.top, t.btn.style.visibility], ['130px', '250px', 'visible']);
  // The dashed line runs from the splitter to the bottom of the last shown panel.
  assert.deepEqual([t.line.style.display, t.line.style.top, t.line.style.height], ['block', '450px', '150px']);
  const positions = [
    [-40, 'visible', '10px'],
    [-51, 'hidden', '10px'],
    [849, 'visible', '810px'],
    [851, 'hidden', '810px'],
  ];
  for (const [x, visibility, left] of positions) {
    t.setX(x);
    t.eh.positionExtendedHistoryButton();
    assert.deepEqual([t.btn.style.visibility, t.btn.style.left], [visibility, left], String(x));
    assert.equal(t.line.style.display, visibility === 'visible' ? 'block' : 'none');
  }
  t.setX(null);
  t.eh.positionExtendedHistoryButton();
  assert.equal(t.btn.style.visibility, 'hidden');
});

test('on 4h the button never shows, even when paging ended', () => {
  const t = setup({ tf: '4h' });
  t.state.history.hasMore = false;
  t.eh.updateExtendedHistoryButtonVisibility();
  assert.equal(t.btn.style.display, 'none');
});

test('a click switches the older source on, remembers it and pages at once', async () => {
  const storage = memoryStorage();
  const t = setup({ storage });
  t.state.history.hasMore = false;
  t.eh.updateExtendedHistoryButtonVisibility();
  await t.eh.onButtonClick();
  assert.deepEqual([t.state.history.extendedSource, t.state.history.hasMore], [true, true]);
  assert.equal(storage.dump().ksv_extended_history_enabled, '1');
  assert.deepEqual(t.toasts, [['Loading historical data from 2011...', 3000]]);
  assert.equal(t.btn.style.display, 'none');
  assert.deepEqual(plain(t.pager), [{ force: true }]);
});

test('a page asks bitcoin-kline for the candles ending at the requested time', async () => {
  const t = setup();
  const page = await t.eh.fetchExtendedHistoryPage({ endTimeSec: LISTED - 1 });
  const url = new URL(t.requests[0], 'http://x');
  assert.equal(url.pathname, '/api/market/bitcoin-kline');
  assert.deepEqual(Object.fromEntries(url.searchParams), { interval: '1d', days: '500', limit: '1000', to: String(LISTED - 1) });
  assert.equal(page.length, 500);
  assert.equal(t.state.history.hasMore, true);
  assert.equal(t.state.live.currentCandle, null);
  assert.deepEqual(t.statuses, ['Loading historical data (2010-2019)...', 'Ready']);
});

test('a reply of 99 rows is the last page; 100 rows is not', async () => {
  for (const [n, hasMore] of [[99, false], [100, true], [0, false]]) {
    const t = setup({ reply: () => ({ status: 200, body: rows(n, LISTED) }) });
    const page = await t.eh.fetchExtendedHistoryPage({ endTimeSec: LISTED - 1 });
    assert.equal(page.length, n);
    assert.equal(t.state.history.hasMore, hasMore, String(n));
  }
});

test('a failed page ends paging with its toast; a silent one says nothing', async () => {
  for (const reply of [() => ({ status: 503, body: {} }), () => new Error('network down')]) {
    const t = setup({ reply });
    const errors = [];
    t.w.console.error = (...a) => errors.push(a[0]);
    const page = await t.eh.fetchExtendedHistoryPage({ endTimeSec: LISTED - 1 });
    assert.equal(page.length, 0);
    assert.equal(t.state.history.hasMore, false);
    assert.deepEqual(t.toasts, [['Failed to load extended history. Stopping scroll.', 3000]]);
    assert.equal(t.statuses.at(-1), 'Error');
    assert.deepEqual(errors, ['[extended-history] bitcoin-kline fetch failed:']);
  }
  const quiet = setup({ reply: () => ({ status: 500, body: {} }) });
  quiet.w.console.error = () => {};
  assert.equal((await quiet.eh.fetchExtendedHistoryPage({ endTimeSec: 1, silent: true })).length, 0);
  assert.deepEqual([quiet.toasts.length, quiet.statuses.length], [0, 0]);
});

test('a page superseded by another load is handed back to the loader and leaves paging alone', async () => {
  const t = setup();
  const superseded = new t.w.Error('Superseded market request');
  await assert.rejects(
    t.eh.fetchExtendedHistoryPage({ endTimeSec: LISTED - 1, assertRequestCurrent: () => { throw superseded; } }),
    (err) => err === superseded,
  );
  assert.equal(t.state.history.hasMore, true);
  assert.equal(t.toasts.length, 0);
});

test('through the candle loader, the older source serves only appending BTCUSDT pages', async () => {
  const w = loadScripts(['js/core/engine-context.js', 'js/core/constants.js', 'js/core/storage-policy.js', 'js/utils/api.js', 'js/data/candle-history.js', 'js/data/extended-history.js']);
  const urls = [];
  const state = { market: { candles: [{ time: LISTED }], loadToken: 3 }, history: { hasMore: true, extendedSource: true }, live: {} };
  let symbol = 'BTCUSDT';
  const fetch = async (url) => {
    urls.push(new URL(url, 'http://x').pathname);
    return { status: 200, headers: { get: () => 'application/json' }, json: async () => [], text: async () => '[]' };
  };
  const eh = w.KSV_extendedHistory.createExtendedHistory({ state, getTimeframe: () => '1d', fetch });
  const loader = w.KSV_candleHistory.createCandleHistory({
    state,
    getCurrentSymbol: () => symbol,
    getTimeframe: () => '1d',
    getExchange: () => 'binance',
    fetch,
    fetchExtendedHistoryPage: (a) => eh.fetchExtendedHistoryPage(a),
  });
  await loader.fetchCandlesPage({ endTimeSec: LISTED - 1 });
  symbol = 'ETHUSDT';
  await loader.fetchCandlesPage({ endTimeSec: LISTED - 1 });
  assert.deepEqual(urls, ['/api/market/bitcoin-kline', '/fapi/v1/klines']);
});
