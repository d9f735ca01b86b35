import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/engine-context.js', 'js/core/constants.js', 'js/utils/api.js', 'js/data/candle-history.js']);
const H = w.KSV_candleHistory;

const T0 = Date.UTC(2024, 0, 1) / 1000; // 1704067200

test('candle times: seconds, milliseconds and date texts normalise to the same time', () => {
  const rows = [
    [T0, T0],
    [T0 * 1000, T0],
    [T0 * 1000 + 999, T0],
    [String(T0), T0],
    ['2024-01-01T00:00:00Z', T0],
    ['2024-01-01T00:00:00.750Z', T0],
    [T0 + 0.9, T0],
    ['', null],
    ['not a date', null],
    [null, null],
    [undefined, null],
    [{}, null],
  ];
  for (const [input, expected] of rows) assert.equal(H.normalizeCandleTimeToSec(input), expected, String(input));
});

test('candle rows: volume fields, taker-buy quote, bad rows and a later row winning its time', () => {
  const out = plain(H.normalizeCandlesAscUnique([
    { time: (T0 + 3600) * 1000, open: '2', high: 3, low: 1, close: 2.5, volume: 10, quoteVolume: 25, baseVolume: 10 },
    null,
    { time: 'nope', open: 1, high: 1, low: 1, close: 1 },
    { time: T0, open: 1, high: 1, low: 1, close: 1, quote_volume: '7', taker_buy_quote: '3.5' },
    { time: '2024-01-01T00:00:00Z', open: 9, high: 9, low: 9, close: 9, volumeUsd: 99, takerBuyQuote: 4 },
    { time: T0 + 7200, open: 1, high: 1, low: 1, close: 1, volume: 5, taker_buy_quote: null },
  ]));
  assert.deepEqual(out, [
    { time: T0, open: 9, high: 9, low: 9, close: 9, volume: 99, takerBuyQuote: 4 },
    { time: T0 + 3600, open: 2, high: 3, low: 1, close: 2.5, volume: 25, baseVolume: 10 },
    { time: T0 + 7200, open: 1, high: 1, low: 1, close: 1, volume: 5 },
  ]);
  assert.ok(!('takerBuyQuote' in out[1]), 'a row without taker-buy quote has no such field');
  assert.deepEqual(plain(H.normalizeCandlesAscUnique('x')), []);
});

test('exchange kline rows map quote volume and taker-buy quote, dropping rows without a time', () => {
  const row = (t, q, tb) => [t, '1', '2', '0.5', '1.5', '10', t + 1, q, 100, '4', tb, '0'];
  const out = plain(H.parseBinanceKlines([row(T0 * 1000, '15', '6'), row(NaN, '1', '1'), row((T0 + 60) * 1000, '', '')]));
  assert.deepEqual(out, [
    { time: T0, open: 1, high: 2, low: 0.5, close: 1.5, volume: 15, baseVolume: 10, takerBuyQuote: 6 },
    { time: T0 + 60, open: 1, high: 2, low: 0.5, close: 1.5, volume: 0, baseVolume: 10 },
  ]);
  assert.deepEqual(plain(H.parseBinanceKlines({ code: -1 })), []);
});

test('settle split: confirmed candles, the forming one and the delay per timeframe', () => {
  const noon = Date.UTC(2024, 0, 1, 12, 0, 3); // 12:00:03
  const m = (hh, mm) => ({ time: Date.UTC(2024, 0, 1, hh, mm) / 1000 });
  const rows = [
    // name, candles, timeframe, options, confirmed times, live time
    ['the 11:59 candle closing 12:00:00 is not settled at 12:00:03 (cutoff 11:59:58)',
      [m(11, 57), m(11, 58), m(11, 59)], '1m', { nowMs: noon }, [m(11, 57).time, m(11, 58).time], m(11, 59).time],
    ['three unsettled candles: the last is live, the other two follow the settled ones',
      [m(11, 50), m(11, 59), m(12, 0), m(12, 1)], '1m', { nowMs: noon }, [m(11, 50).time, m(11, 59).time, m(12, 0).time], m(12, 1).time],
    ['an explicit settle delay wins', [m(11, 59)], '1m', { nowMs: noon, settleDelayMs: 0 }, [m(11, 59).time], null],
    ['non-finite times are dropped; none gives no live candle', [{ time: NaN }], '4h', { nowMs: noon }, [], null],
    ['4h waits 120 s after the close', [{ time: Date.UTC(2024, 0, 1, 8) / 1000 }], '4h',
      { nowMs: Date.UTC(2024, 0, 1, 12, 1, 59) }, [], Date.UTC(2024, 0, 1, 8) / 1000],
  ];
  for (const [name, candles, tf, opts, confirmed, live] of rows) {
    const split = H.splitConfirmedAndLiveCandles(candles, tf, opts);
    assert.deepEqual(plain(split.confirmedCandles.map((c) => c.time)), confirmed, name);
    assert.equal(split.liveCandle ? split.liveCandle.time : null, live, name);
  }
  const delays = [['1m', 5000], ['5m', 15000], ['15m', 30000], ['30m', 45000], ['1h', 60000], ['4h', 120000], ['1M', 120000], ['2h', 120000]];
  for (const [tf, ms] of delays) assert.equal(H.getSettleDelayForInterval(tf), ms, tf);
});

test('per-timeframe seconds and page limits', () => {
  const rows = [
    ['1m', 60, 1000], ['5m', 300, 800], ['15m', 900, 600], ['30m', 1800, 400], ['1h', 3600, 350],
    ['4h', 14400, 300], ['1d', 86400, 320], ['1w', 604800, 220], ['1M', 2592000, 60], ['2h', 3600, 300],
    ['toString', 3600, 300],
  ];
  for (const [tf, sec, limit] of rows) {
    assert.equal(H.intervalToSeconds(tf), sec, tf);
    assert.equal(H.getPageLimitForTimeframe(tf), limit, tf);
  }
});

// A fake market: answers graphtide-candles and the exchange klines from tables, recording every request.
function fakeNetwork(handlers) {
  const calls = [];
  const fetch = async (url, init) => {
    const u = new URL(url);
    calls.push({ url: u, init });
    const h = handlers[u.pathname];
    if (!h) return new Response('not found', { status: 404, statusText: 'Not Found' });
    return h(u, init);
  };
  return { fetch, calls };
}

const json = (body, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

function makeHistory({ state, handlers, symbol = 'BTCUSDT', timeframe = '4h', nowMs, extra = {}, lib = H }) {
  const net = fakeNetwork(handlers);
  const toasts = [];
  const statuses = [];
  const dots = [];
  const history = lib.createCandleHistory({
    state,
    getCurrentSymbol: () => symbol,
    getTimeframe: () => timeframe,
    getExchange: () => 'binance',
    getRestBase: () => 'http://exchange.test',
    fetch: net.fetch,
    now: () => nowMs,
    showToast: (t) => toasts.push(t),
    showStatus: (t) => statuses.push(t),
    setLoadingIndicator: (k, on) => dots.push([k, on]),
    ...extra,
  });
  return { history, net, toasts, statuses, dots };
}

function freshState(candles = []) {
  return {
    market: { candles, liveCandles: candles, loadToken: 1 },
    live: { currentCandle: null },
    history: { loading: false, hasMore: true, extendedSource: false },
    derivatives: { lastQuery: { interval: null, days: null } },
    indicators: {},
  };
}

const NOW = Date.UTC(2024, 2, 1, 12, 30); // 2024-03-01 12:30 UTC
const h4 = (i) => ({ time: Date.UTC(2024, 2, 1) / 1000 - i * 14400, open: 1, high: 2, low: 0.5, close: 1.5, quoteVolume: 10 });

test('the BTCUSDT 4h initial load asks for 50 days, limit 300 and a range ending now', async () => {
  const { history, net } = makeHistory({
    state: freshState(),
    nowMs: NOW,
    handlers: { '/api/market/graphtide-candles': () => json({ candles: [h4(2), h4(1)] }) },
    extra: { getRequestedAggregatedIndicators: () => ['openInterest', 'takerflow'] },
  });
  const page = await history.fetchCandlesPage({});
  assert.equal(page.length, 2);
  const { url, init } = net.calls[0];
  assert.deepEqual([...url.searchParams.keys()], ['timeframe', 'days', 'limit', 'indicators', 'from', 'to']);
  assert.equal(url.searchParams.get('timeframe'), '4h');
  assert.equal(url.searchParams.get('days'), '50');
  assert.equal(url.searchParams.get('limit'), '300');
  assert.equal(url.searchParams.get('indicators'), 'openInterest,takerflow');
  assert.equal(url.searchParams.get('to'), '2024-03-01T12:30:00Z');
  assert.equal(url.searchParams.get('from'), '2024-01-11T12:30:00Z');
  assert.equal(new Headers(init.headers).get('x-ksv-graphtide-request'), '1');
  assert.equal(init.cache, 'no-store');
});

test('a resume one day wide asks for days 2 and strictRange 1 over the exact window', async () => {
  const from = Date.UTC(2024, 1, 29, 12) / 1000;
  const to = from + 86400;
  const { history, net } = makeHistory({
    state: freshState([h4(5)]),
    nowMs: NOW,
    handlers: { '/api/market/graphtide-candles': () => json({ candles: [h4(2)] }) },
  });
  await history.fetchCandlesPage({ silent: true, recovery: true, resumeFromTimeSec: from, resumeToTimeSec: to });
  const q = net.calls[0].url.searchParams;
  assert.equal(q.get('days'), '2');
  assert.equal(q.get('strictRange'), '1');
  assert.equal(q.get('from'), '2024-02-29T12:00:00Z');
  assert.equal(q.get('to'), '2024-03-01T12:00:00Z');
  assert.equal(q.get('endTime'), null);
});

test('a history append asks for the page ending at endTime', async () => {
  const end = Date.UTC(2024, 1, 1) / 1000;
  const { history, net } = makeHistory({
    state: freshState([h4(5)]),
    nowMs: NOW,
    handlers: { '/api/market/graphtide-candles': () => json({ candles: [h4(40)] }) },
    extra: { computeDesiredDerivativesDaysFromCandles: () => 120 },
  });
  await history.fetchCandlesPage({ endTimeSec: end });
  const q = net.calls[0].url.searchParams;
  assert.equal(q.get('days'), '120');
  assert.equal(q.get('endTime'), String(end * 1000));
  assert.equal(q.get('to'), '2024-02-01T00:00:00Z');
});

test('the forming candle goes to state.live.currentCandle, the confirmed ones are returned', async () => {
  const state = freshState();
  const forming = { time: Date.UTC(2024, 2, 1, 12) / 1000, open: 1, high: 1, low: 1, close: 1, quoteVolume: 1 };
  const { history, statuses, dots } = makeHistory({
    state,
    nowMs: NOW,
    handlers: { '/api/market/graphtide-candles': () => json({ candles: [h4(1), forming] }) },
  });
  const page = await history.fetchCandlesPage({});
  assert.deepEqual(plain(page.map((c) => c.time)), [h4(1).time]);
  assert.equal(state.live.currentCandle.time, forming.time);
  assert.deepEqual(statuses, ['Loading…', 'Ready']);
  assert.deepEqual(plain(dots), [['main', true], ['volume', true], ['volume', false]]);
});

const klines = (times) => times.map((t) => [t * 1000, '1', '2', '0.5', '1.5', '10', t * 1000 + 1, '15', 1, '5', '7', '0']);

test('the aggregated endpoint failing falls back to the exchange klines of the same page', async () => {
  const rows = [
    ['HTTP 502', () => new Response('bad gateway', { status: 502 })],
    ['network error', () => { throw new TypeError('Failed to fetch'); }],
    ['reply without candles', () => json({ candles: [] })],
    ['reply that is not JSON', () => new Response('<html>', { status: 200 })],
  ];
  for (const [name, aggregated] of rows) {
    const { history, net, toasts } = makeHistory({
      state: freshState(),
      nowMs: NOW,
      handlers: {
        '/api/market/graphtide-candles': aggregated,
        '/fapi/v1/klines': () => json(klines([h4(3).time, h4(2).time, h4(1).time])),
      },
    });
    const page = await history.fetchCandlesPage({});
    assert.equal(page.length, 3, name);
    assert.equal(page[0].takerBuyQuote, 7, name);
    assert.deepEqual(toasts, [], name);
    const ex = net.calls[1].url;
    assert.equal(ex.origin + ex.pathname, 'http://exchange.test/fapi/v1/klines', name);
    assert.equal(ex.searchParams.get('symbol'), 'BTCUSDT');
    assert.equal(ex.searchParams.get('interval'), '4h');
    assert.equal(ex.searchParams.get('limit'), '300');
  }
});

test('other symbols load from the exchange; failures toast once and give an empty page', async () => {
  const { history, net, toasts, statuses } = makeHistory({
    state: freshState(),
    symbol: 'ETHUSDT',
    nowMs: NOW,
    handlers: { '/fapi/v1/klines': () => new Response('{"code":-1121,"msg":"Invalid symbol."}', { status: 400, statusText: 'Bad Request' }) },
  });
  const page = await history.fetchCandlesPage({});
  assert.deepEqual(plain(page), []);
  assert.equal(net.calls.length, 1);
  assert.equal(net.calls[0].url.pathname, '/fapi/v1/klines');
  assert.deepEqual(toasts, ['Failed to load data. Try switching exchange/timeframe.']);
  assert.equal(statuses.at(-1), 'Error');
});

test('a silent load rethrows the error instead of reporting it', async () => {
  const { history, toasts } = makeHistory({
    state: freshState(),
    symbol: 'ETHUSDT',
    nowMs: NOW,
    handlers: { '/fapi/v1/klines': () => new Response('', { status: 500, statusText: 'Server Error' }) },
  });
  await assert.rejects(history.fetchCandlesPage({ silent: true }), /^Error: HTTP 500 Server Error: $/);
  assert.deepEqual(toasts, []);
});

test('a superseded load is dropped without a failure toast, and rethrown when silent', async () => {
  for (const silent of [false, true]) {
    const state = freshState();
    let release;
    const gate = new Promise((r) => { release = r; });
    const { history, toasts, statuses } = makeHistory({
      state,
      nowMs: NOW,
      handlers: { '/api/market/graphtide-candles': async () => { await gate; return json({ candles: [h4(1)] }); } },
    });
    const pending = history.fetchCandlesPage({ silent });
    state.market.loadToken += 1; // the user switched timeframe meanwhile
    release();
    if (silent) {
      await assert.rejects(pending, /Superseded market request/);
    } else {
      assert.deepEqual(plain(await pending), []);
      assert.ok(!statuses.includes('Error'));
    }
    assert.deepEqual(toasts, []);
  }
});

test('an empty exchange page while appending ends paging without an error', async () => {
  const state = freshState([h4(5)]);
  let refreshed = 0;
  const { history, toasts } = makeHistory({
    state,
    symbol: 'ETHUSDT',
    nowMs: NOW,
    handlers: { '/fapi/v1/klines': () => json([]) },
    extra: { updateExtendedHistoryButtonVisibility: () => { refreshed += 1; } },
  });
  const page = await history.fetchCandlesPage({ endTimeSec: h4(5).time - 1 });
  assert.deepEqual(plain(page), []);
  assert.equal(state.history.hasMore, false);
  assert.equal(refreshed, 1);
  assert.deepEqual(toasts, []);
});

test('indicators in the reply are taken in and recorded as the last query', async () => {
  const state = freshState();
  const seen = [];
  const { history } = makeHistory({
    state,
    nowMs: NOW,
    handlers: { '/api/market/graphtide-candles': () => json({ candles: [h4(2), h4(1)], indicators: { openInterest: [] } }) },
    extra: {
      getRequestedAggregatedIndicators: () => ['openInterest'],
      getCandleTimeRange: (c) => ({ from: 'F', to: 'T', fromSec: c[0].time, toSec: c.at(-1).time }),
      processTier1Indicators: (r, append) => seen.push(['t1', append]),
      processTier2Indicators: (r, append, range) => seen.push(['t2', append, range.from]),
      processTier3Indicators: (r, append) => seen.push(['t3', append]),
      applyAlignedDerivativesFromCurrentCandles: (o) => seen.push(['align', o.candles.length, o.syncViewport]),
    },
  });
  await history.fetchCandlesPage({});
  assert.deepEqual(plain(seen), [['t1', false], ['t2', false, h4(2).time], ['t3', false], ['align', 2, false]]);
  const q = plain(state.derivatives.lastQuery);
  assert.deepEqual({ ...q, timestamp: undefined }, {
    interval: '4h', days: 50, from: 'F', to: 'T', indicators: ['openInterest'],
    fundingExchange: null, oiUnit: null, oiContracts: null, timestamp: undefined,
  });
  assert.equal(q.timestamp, NOW);
});

test('exact-range klines and the symbol URL builders', async () => {
  const { history, net } = makeHistory({
    state: freshState(),
    nowMs: NOW,
    handlers: { '/fapi/v1/klines': () => new Response(JSON.stringify(klines([T0, T0])), { status: 200 }) },
  });
  const out = await history.fetchBinanceKlinesRange({ symbol: 'ETHUSDT', interval: '1h', startTimeMs: 1000.7, endTimeMs: NaN, limit: 2 });
  assert.equal(out.length, 2, 'no de-duplication');
  assert.equal(net.calls[0].url.search, '?symbol=ETHUSDT&interval=1h&limit=2&startTime=1000');
  assert.equal(history.getBinanceKlinesUrlForSymbol('SOLUSDT', '1d', 320), 'http://exchange.test/fapi/v1/klines?symbol=SOLUSDT&interval=1d&limit=320');
  assert.equal(history.getBinanceKlinesUrlForSymbolWithEndTime('SOLUSDT', '1d', 320, 5000),
    'http://exchange.test/fapi/v1/klines?symbol=SOLUSDT&interval=1d&limit=320&endTime=5000');
  const failing = makeHistory({ state: freshState(), nowMs: NOW, handlers: {} });
  await assert.rejects(failing.history.fetchBinanceKlinesRange({ symbol: 'X', interval: '1h' }), /Binance klines request failed: 404/);
});

test('candles the chart cannot draw (prices not finite or beyond its range) are left out with a console note; the rest draws', () => {
  const notes = [];
  const v = loadScripts(['js/core/engine-context.js', 'js/core/constants.js', 'js/utils/api.js', 'js/data/candle-history.js'],
    { globals: { console: { ...console, warn: (...a) => notes.push(a.join(' ')) } } });
  const C = v.KSV_candleHistory;
  const row = (time, over = {}) => ({ time, open: 100, high: 110, low: 90, close: 105, quoteVolume: 5, ...over });
  const rows = [row(T0), row(T0 + 60, { high: 1e308 }), row(T0 + 120, { low: -1e308 }), row(T0 + 180, { close: 'Infinity' }),
    row(T0 + 240, { open: 'x' }), row(T0 + 300, { close: 90071992547410 }), row(T0 + 360, { quoteVolume: 1e308, baseVolume: 'NaN' }),
    row(T0 + 420, { high: 90071992547409.91 })];
  const out = plain(C.normalizeCandlesAscUnique(rows));
  assert.deepEqual(out.map((c) => c.time), [T0, T0 + 360, T0 + 420]);
  assert.equal(out[1].volume, 0, 'a volume the chart cannot draw counts as none');
  assert.equal('baseVolume' in out[1], false);
  assert.deepEqual(notes, ['[candles] left out 5 candle row(s) with prices the chart cannot draw']);
  notes.length = 0;
  const k = (t, close) => [t * 1000, '1', '2', '0.5', close, '10', 0, '15', 1, '5', '7', '0'];
  assert.deepEqual(plain(C.parseBinanceKlines([k(T0, '1.5'), k(T0 + 60, '-1e308'), k(T0 + 120, '1e308')])).map((c) => c.time), [T0]);
  assert.deepEqual(notes, ['[candles] left out 2 exchange kline row(s) with prices the chart cannot draw']);
  assert.deepEqual(plain(C.normalizeCandlesAscUnique([row(T0)])).length, 1);
  assert.equal(notes.length, 1, 'nothing left out, nothing said');
});

test('an unreadable candles reply is told to the user while the exchange klines keep the chart drawn', async () => {
  const rows = [
    ['HTTP 502', () => new Response('<html>bad gateway</html>', { status: 502 }), true],
    ['html page', () => new Response('<!doctype html>', { status: 200, headers: { 'content-type': 'text/html' } }), true],
    ['cut-off json', () => new Response('{"candles":[{"time":1', { status: 200, headers: { 'content-type': 'application/json' } }), true],
    ['empty body', () => new Response('', { status: 200 }), true],
    ['null', () => json(null), true],
    ['candles of the wrong type', () => json({ candles: 'none' }), true],
    ['network error', () => { throw new TypeError('Failed to fetch'); }, false],
    ['readable, no candles', () => json({ candles: [] }), false],
  ];
  for (const [name, aggregated, told] of rows) {
    const told_ = [];
    // A page of its own per row: each endpoint is told once a minute.
    const v = loadScripts(['js/core/engine-context.js', 'js/core/constants.js', 'js/utils/api.js', 'js/data/candle-history.js'],
      { globals: { console: { ...console, warn: () => {} } } });
    v.KSV_actions = { showToast: (text) => told_.push(text) };
    const { history } = makeHistory({
      lib: v.KSV_candleHistory,
      state: freshState(),
      nowMs: NOW,
      handlers: {
        '/api/market/graphtide-candles': aggregated,
        '/fapi/v1/klines': () => json(klines([h4(3).time, h4(2).time, h4(1).time])),
      },
    });
    const page = await history.fetchCandlesPage({});
    assert.equal(page.length, 3, name);
    assert.deepEqual(told_, told ? ['Market data could not be read (candles and indicators). The data shown is kept.'] : [], name);
  }
});
