// The comparison overlays against a stand-in main chart and exchange: the legend's anchor bar,
// loads for a new timeframe that fail or race an overlay being added.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';
import { fakeClock } from './helpers/fake-clock.mjs';

const HTML = '<!DOCTYPE html><html><body><button id="addOverlayBtn"></button><div id="overlayDropdown"></div>'
  + '<div id="mainOverlayLegend"></div></body></html>';
const STEP = { '4h': 14400, '1d': 86400 };

const candlesFor = (tf, n = 300) => Array.from({ length: n }, (_, i) => ({ time: 1e9 + i * STEP[tf], close: 1 }));
// A symbol's close at candle i of a timeframe: 100 + i on 4h, 1000 + i on 1d.
const closesFor = (tf, n = 300) => Array.from({ length: n }, (_, i) => ({ time: 1e9 + i * STEP[tf], close: (tf === '1d' ? 1000 : 100) + i }));

// One page with the module initialised; every kline request waits until the test answers it.
function overlayPage({ globals = { WebSocket: undefined } } = {}) {
  const pending = [];
  const toasts = [];
  const w = loadScripts(['js/core/engine-context.js', 'js/core/constants.js', 'js/core/overlay-normalization.js', 'js/core/series-alignment.js', 'js/data/live-connection.js', 'js/ui/outside-click.js', 'js/utils/formatters.js', 'js/ui/market-context-model.js', 'js/ui/main-overlays.js'], {
    dom: HTML,
    // No stream unless a test gives a WebSocket class: the module opens none without one.
    globals,
    fetch: (url) => new Promise((resolve, reject) => {
      const u = new URL(url);
      pending.push({ symbol: u.searchParams.get('symbol'), tf: u.searchParams.get('interval'), resolve, reject });
    }),
  });
  w.console = { ...console, warn: () => {} };
  const page = {
    tf: '4h',
    range: { from: 0, to: 299 },
    state: { market: { candles: candlesFor('4h') }, layout: {}, overlays: { maxCount: 3, entries: [] } },
    toasts,
    pending,
  };
  const series = () => ({ data: [], setData(d) { this.data = d; }, applyOptions() {} });
  const chart = {
    addLineSeries: () => series(),
    removeSeries() {},
    priceScale: () => ({ applyOptions() {} }),
    timeScale: () => ({ getVisibleLogicalRange: () => page.range }),
  };
  w.KSV_mainOverlays.init({
    state: page.state,
    getMainChart: () => chart,
    getCurrentSymbol: () => 'BTCUSDT',
    getTimeframeValue: () => page.tf,
    getKlinesLimit: () => 500,
    buildKlinesUrl: (sym, tf, limit) => `https://ex.test/fapi/v1/klines?symbol=${sym}&interval=${tf}&limit=${limit}`,
    buildKlinesUrlWithEndTime: (sym, tf, limit, end) => `https://ex.test/fapi/v1/klines?symbol=${sym}&interval=${tf}&limit=${limit}&endTime=${end}`,
    parseKlines: (json) => json,
    showToast: (text) => toasts.push(text),
  });
  page.overlays = w.KSV_mainOverlays;
  page.legend = w.document.getElementById('mainOverlayLegend');
  page.entry = (sym) => page.state.overlays.entries.find((e) => e.symbol === sym);
  // Answers the oldest waiting request for that symbol and timeframe, then lets the page settle.
  page.answer = async (symbol, tf, reply) => {
    const i = pending.findIndex((r) => r.symbol === symbol && r.tf === tf);
    assert.ok(i >= 0, `a request for ${symbol} ${tf} is waiting`);
    const [r] = pending.splice(i, 1);
    if (reply instanceof Error) r.reject(reply);
    else r.resolve({ ok: true, status: 200, json: async () => reply });
    for (let k = 0; k < 5; k++) await new Promise((res) => setImmediate(res));
  };
  page.switchTimeframe = (tf) => {
    page.tf = tf;
    page.state.market.candles = candlesFor(tf);
    page.overlays.recomputeVisiblePercent();
  };
  page.values = (sym) => page.entry(sym).aligned.filter((p) => Number.isFinite(p.value)).map((p) => p.value);
  return page;
}

test('the legend measures from the first visible bar, rounded, as the chart\'s percentage base does', async () => {
  const rows = [
    // [visible range start, anchor bar]
    [168.00000000000003, 168],
    [168.4, 168],
    [168.5, 169],
    [167.6, 168],
    [-3.2, 0],
    [null, 0],
  ];
  for (const [from, bar] of rows) {
    const page = overlayPage();
    page.range = from === null ? null : { from, to: 299 };
    const added = page.overlays.addOverlay('ETHUSDT');
    await page.answer('ETHUSDT', '4h', closesFor('4h'));
    assert.equal(await added, true);
    const expected = ((100 + 299) / (100 + bar) - 1) * 100;
    assert.ok(Math.abs(page.entry('ETHUSDT').lastPercent - expected) < 1e-9, `from ${from}: ${page.entry('ETHUSDT').lastPercent} != ${expected}`);
  }
});

test('the legend and its messages name a stock by its ticker, a coin by its contract', async () => {
  const page = overlayPage();
  for (const symbol of ['NVDAUSDT', 'BRKBUSDT', 'ETHUSDT']) {
    const added = page.overlays.addOverlay(symbol);
    await page.answer(symbol, '4h', closesFor('4h'));
    assert.equal(await added, true);
  }
  const badges = [...page.legend.querySelectorAll('.overlay-badge')].map((b) => [b.getAttribute('data-symbol'), b.querySelector('.overlay-symbol').textContent,
    b.querySelector('[data-action="remove"]').getAttribute('aria-label')]);
  assert.deepEqual(badges, [['NVDAUSDT', 'NVDA', 'Remover NVDA'], ['BRKBUSDT', 'BRK.B', 'Remover BRK.B'], ['ETHUSDT', 'ETHUSDT', 'Remover ETHUSDT']]);
  const failing = overlayPage();
  const refused = failing.overlays.addOverlay('TSLAUSDT');
  await failing.answer('TSLAUSDT', '4h', new TypeError('Failed to fetch'));
  assert.equal(await refused, false);
  const empty = failing.overlays.addOverlay('AAPLUSDT');
  await failing.answer('AAPLUSDT', '4h', []);
  assert.equal(await empty, false);
  assert.deepEqual([...failing.toasts], ['Não foi possível carregar TSLA', 'Sem dados disponíveis pra AAPL']);
});

test('a failed load for a new timeframe is said and loaded again on the next range change', async () => {
  const page = overlayPage();
  const added = page.overlays.addOverlay('ETHUSDT');
  await page.answer('ETHUSDT', '4h', closesFor('4h'));
  assert.equal(await added, true);
  page.switchTimeframe('1d');
  await page.answer('ETHUSDT', '1d', new TypeError('Failed to fetch'));
  assert.deepEqual([...page.toasts], ['Não foi possível carregar ETHUSDT']);
  assert.equal(page.values('ETHUSDT').length, 0);
  assert.equal(page.entry('ETHUSDT').lastPercent, null);
  // The user scrolls: the closes are asked for again and drawn.
  page.overlays.recomputeVisiblePercent();
  await page.answer('ETHUSDT', '1d', closesFor('1d'));
  assert.equal(page.values('ETHUSDT').length, 300);
  assert.equal(page.values('ETHUSDT')[0], 1000);
  assert.ok(Number.isFinite(page.entry('ETHUSDT').lastPercent));
  assert.equal(page.pending.length, 0);
});

test('an overlay added around a timeframe change is kept with the closes of the new timeframe', async () => {
  const rows = [
    // [name, steps]: each step is a timeframe switch or a reply; both entries end with 1d closes
    ['added before the switch, answered after it', [['add', 'SOLUSDT'], ['tf', '1d'], ['reply', 'SOLUSDT', '4h'], ['reply', 'ETHUSDT', '1d'], ['reply', 'SOLUSDT', '1d']]],
    ['added after the switch, before the others refetch', [['select', '1d'], ['add', 'SOLUSDT'], ['range'], ['reply', 'SOLUSDT', '1d'], ['reply', 'ETHUSDT', '1d']]],
    ['added while the others refetch', [['tf', '1d'], ['add', 'SOLUSDT'], ['reply', 'SOLUSDT', '1d'], ['reply', 'ETHUSDT', '1d']]],
    ['a round trip 4h -> 1d -> 4h -> 1d: late replies of left timeframes are dropped', [['tf', '1d'], ['tf', '4h'], ['add', 'SOLUSDT'], ['tf', '1d'],
      ['reply', 'ETHUSDT', '1d'], ['reply', 'ETHUSDT', '4h'], ['reply', 'SOLUSDT', '4h'], ['reply', 'ETHUSDT', '1d'], ['reply', 'SOLUSDT', '1d']]],
  ];
  for (const [name, steps] of rows) {
    const page = overlayPage();
    const first = page.overlays.addOverlay('ETHUSDT');
    await page.answer('ETHUSDT', '4h', closesFor('4h'));
    assert.equal(await first, true);
    const adds = [];
    for (const [kind, a, b] of steps) {
      if (kind === 'add') adds.push(page.overlays.addOverlay(a));
      else if (kind === 'tf') page.switchTimeframe(a);
      else if (kind === 'select') page.tf = a; // the select changed; the candles are still loading
      else if (kind === 'range') {
        page.state.market.candles = candlesFor(page.tf);
        page.overlays.recomputeVisiblePercent();
      } else await page.answer(a, b, closesFor(b));
    }
    assert.deepEqual(await Promise.all(adds), [true], name);
    for (const sym of ['ETHUSDT', 'SOLUSDT']) {
      assert.equal(page.entry(sym).timeframe, '1d', `${name}: ${sym}`);
      assert.equal(page.values(sym)[0], 1000, `${name}: ${sym} has 1d closes`);
      assert.ok(Number.isFinite(page.entry(sym).lastPercent), `${name}: ${sym} percentage`);
    }
    assert.deepEqual(page.toasts, [], name);
  }
});

test('the stream covers every entry; a drop reopens it 2000 ms later, a clear while waiting cancels that', async () => {
  const clock = fakeClock();
  const sockets = [];
  class FakeSocket {
    constructor(url) { this.url = url; this.readyState = 0; this.closed = false; sockets.push(this); }
    close() { this.closed = true; this.readyState = 3; }
  }
  const page = overlayPage({ globals: { ...clock.globals(), WebSocket: FakeSocket, BINANCE_FUTURES_STREAM_BASE: 'ws://stream.test/' } });
  const streams = (s) => new URL(s.url).searchParams.get('streams');
  const eth = page.overlays.addOverlay('ETHUSDT');
  await page.answer('ETHUSDT', '4h', closesFor('4h'));
  assert.equal(await eth, true);
  assert.equal(streams(sockets.at(-1)), 'ethusdt@kline_4h');
  const sol = page.overlays.addOverlay('SOLUSDT');
  await page.answer('SOLUSDT', '4h', closesFor('4h'));
  assert.equal(await sol, true);
  const open = sockets.filter((s) => !s.closed);
  assert.equal(open.length, 1, 'one socket at a time');
  assert.equal(streams(open[0]), 'ethusdt@kline_4h/solusdt@kline_4h');
  const made = sockets.length;
  open[0].readyState = 3;
  open[0].onclose({});
  await clock.advance(1999);
  assert.equal(sockets.length, made);
  await clock.advance(1);
  assert.equal(sockets.length, made + 1);
  assert.equal(streams(sockets.at(-1)), 'ethusdt@kline_4h/solusdt@kline_4h');
  sockets.at(-1).onclose({});
  page.overlays.clearAllOverlays();
  await clock.advance(10000);
  assert.equal(sockets.length, made + 1, 'a clear while waiting cancels the reconnect');
});
