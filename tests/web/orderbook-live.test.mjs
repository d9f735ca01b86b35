// The live order-book stream client and the heatmap's live column: off unless enabled (never on
// the app origin), one event source shared by count, an unsubscribe that counts once, reconnects
// only while someone listens, books normalised like history rows, and live rows closed per candle.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

function fakeEventSource() {
  const made = [];
  class FakeES {
    constructor(url) { this.url = url; this.readyState = 1; this.closed = false; made.push(this); }
    close() { this.closed = true; this.readyState = 2; }
    emit(obj) { this.onmessage({ data: typeof obj === 'string' ? obj : JSON.stringify(obj) }); }
  }
  FakeES.OPEN = 1;
  return { FakeES, made };
}

function client(url, globals = {}) {
  const es = fakeEventSource();
  const timers = [];
  const w = loadScripts(['js/utils/api.js', 'js/core/engine-context.js', 'js/data/orderbook-heatmap-cache.js', 'js/data/orderbook-heatmap-data.js', 'js/data/live-connection.js', 'js/data/orderbook-live-data.js'], { url, globals });
  const live = w.KSV_orderbookLive.createOrderbookLive({
    global: w, EventSource: es.FakeES,
    setTimeout: (f, ms) => { timers.push({ f, ms }); return timers.length; }, clearTimeout: (id) => { timers[id - 1] = null; },
  });
  return { w, live, es, timers };
}

test('the stream is on only for exactly true or a loopback host, never on the app origin', () => {
  const cases = [
    ['ksv://app.localhost/', {}, false],
    ['ksv://app.localhost/', { KSV_ORDERBOOK_LIVE_ENABLED: 'true' }, false],
    ['ksv://app.localhost/', { KSV_ORDERBOOK_LIVE_ENABLED: true }, true],
    ['http://127.0.0.1:8000/', {}, true],
    ['http://localhost:8000/', {}, true],
    ['http://[::1]:8000/', {}, true],
    ['https://example.invalid/', {}, false],
  ];
  for (const [url, globals, on] of cases) {
    const { live, es } = client(url, globals);
    const off = live.subscribe(() => {});
    assert.equal(live.isEnabled(), on, `${url} ${JSON.stringify(globals)}`);
    assert.equal(es.made.length, on ? 1 : 0);
    off();
    off();
  }
  const { live } = client('ksv://app.localhost/');
  assert.equal(live.getSnapshot(), null);
});

test('two subscribers share one source; unsubscribing twice never closes it under the other', () => {
  const { live, es } = client('http://127.0.0.1/', { KSV_ORDERBOOK_LIVE_URL: 'http://127.0.0.1:4000/' });
  const a = [], b = [];
  const offA = live.subscribe((m) => a.push(m));
  const offB = live.subscribe((m) => b.push(m));
  assert.equal(es.made.length, 1);
  assert.equal(es.made[0].url, 'http://127.0.0.1:4000/stream');
  offA();
  offA();
  assert.equal(live.getSubscriberCount(), 1, 'the second call of one unsubscribe changes nothing');
  assert.equal(es.made[0].closed, false);
  es.made[0].emit({ ts: 1, aggregate: { bids: [], asks: [] } });
  assert.equal(a.length, 0);
  assert.equal(b.length, 1);
  offB();
  assert.equal(es.made[0].closed, true);
});

test('live books are normalised: string sizes summed as numbers, bad sizes dropped, sides sorted', () => {
  const { live, es } = client('http://127.0.0.1/');
  let got = null;
  live.subscribe((m) => { got = m; });
  es.made[0].emit('not json');
  assert.equal(got, null, 'an unparsable message is ignored');
  es.made[0].emit({ ts: '2025-01-15T12:00:00Z', aggregate: { bids: [['100', '1.5'], ['101', '-2'], ['99', 'x'], ['102', '2']], asks: [['105', '1'], ['104', 'NaN'], ['103', '3']] },
    exchanges: [{ exchange: 'bybit', stale: false, book: { bids: [['1', '1']], asks: [] } }] });
  assert.deepEqual(plain(got.aggregate.bids), [[102, 2], [100, 1.5]]);
  assert.deepEqual(plain(got.aggregate.asks), [[103, 3], [105, 1]]);
  const max = Math.max(...got.aggregate.bids.map((l) => l[1]));
  assert.equal(max, 2);
  assert.deepEqual(plain(got.exchanges[0].book.bids), [[1, 1]]);
  // A late subscriber hears the last snapshot at once.
  let late = null;
  live.subscribe((m) => { late = m; });
  assert.equal(late, got);
});

test('an error reconnects after 5 s while subscribers remain, and not after the last one left', () => {
  const { live, es, timers } = client('http://127.0.0.1/');
  const off = live.subscribe(() => {});
  es.made[0].onerror();
  assert.equal(es.made[0].closed, true);
  assert.equal(timers.length, 1);
  assert.equal(timers[0].ms, 5000);
  timers[0].f();
  assert.equal(es.made.length, 2, 'reconnected');
  es.made[1].onerror();
  off();
  assert.equal(timers[1], null, 'the pending reconnect is cancelled with the last subscriber');
  assert.equal(es.made.length, 2);
});

test('live column: the chosen book on the forming candle, closed per candle, dropped once history covers it', async () => {
  const w = loadScripts(['js/utils/api.js', 'js/core/lifecycle.js', 'js/ui/orderbook-live-column.js']);
  let redraws = 0;
  let reconciles = 0;
  const state = {
    indicators: { orderbookHeatmap: true },
    orderbookHeatmap: { exchange: 'bybit', hasLoaded: true, closedLiveSnapshots: [], liveSnapshot: null },
    market: { candles: [{ time: 1000 }], orderbookHeatmapRows: [] },
    live: { currentCandle: { time: 2000 } },
  };
  const col = w.KSV_orderbookLiveColumn.createOrderbookLiveColumn({
    getState: () => state, getLive: () => null, getData: () => ({ reconcileRecentTail: () => { reconciles++; } }),
    scheduleRedraw: () => { redraws++; },
  });
  const snap = (stale, bid) => ({ ts: '2025-01-15T12:00:00Z', bucketSize: 10,
    aggregate: { bids: [[1, 1]], asks: [[2, 1]] },
    exchanges: [{ exchange: 'bybit', stale, updatedAt: '2025-01-15T12:00:05Z', book: { bids: [[bid, 3]], asks: [], midPrice: 100 } }] });
  col.feedSnapshot(snap(true, 99));
  assert.equal(state.orderbookHeatmap.liveSnapshot, null, 'a stale exchange leaves the live row unchanged');
  col.feedSnapshot(snap(false, 99));
  const row = plain(state.orderbookHeatmap.liveSnapshot);
  assert.deepEqual([row.time, row.slotTime, row.source, row.sourceExchange, row.bucketSize, row.capturedAt],
    [2000, 2000, 'live', 'bybit', 10, Date.UTC(2025, 0, 15, 12, 0, 5) / 1000]);
  col.advanceOrderbookHeatmapLiveCandle({ time: 3000 });
  assert.equal(reconciles, 1);
  state.live.currentCandle = { time: 3000 };
  col.feedSnapshot(snap(false, 98));
  assert.deepEqual(plain(state.orderbookHeatmap.closedLiveSnapshots).map((r) => [r.time, r.slotTime, r.source]), [[2000, 2000, 'live-closed']]);
  assert.equal(state.orderbookHeatmap.liveSnapshot.time, 3000);
  col.reconcilePersistedOrderbookHeatmapSnapshots([{ time: 1000 }]);
  assert.equal(state.orderbookHeatmap.closedLiveSnapshots.length, 1);
  col.reconcilePersistedOrderbookHeatmapSnapshots([{ time: 2000 }]);
  assert.equal(state.orderbookHeatmap.closedLiveSnapshots.length, 0, 'history now covers T');
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(redraws >= 1 && redraws <= 2, `throttled redraws: ${redraws}`);
  state.indicators.orderbookHeatmap = false;
  col.applySubscription();
  assert.equal(state.orderbookHeatmap.liveSnapshot, null);
  assert.equal(state.orderbookHeatmap.closedLiveSnapshots.length, 0);
});

test('live column: with live updates paused the stream is let go and the drawn rows stay; resumed, it follows again', () => {
  const w = loadScripts(['js/utils/api.js', 'js/core/lifecycle.js', 'js/ui/orderbook-live-column.js']);
  const held = [];
  const live = { subscribe: (fn) => { held.push(fn); return () => held.splice(held.indexOf(fn), 1); }, getSnapshot: () => null };
  const closed = [{ time: 1000, source: 'live-closed' }];
  const state = {
    indicators: { orderbookHeatmap: true },
    orderbookHeatmap: { exchange: 'all', hasLoaded: true, closedLiveSnapshots: closed, liveSnapshot: { time: 2000 } },
    market: { candles: [{ time: 1000 }] },
    live: { enabled: true, currentCandle: { time: 2000 } },
  };
  const col = w.KSV_orderbookLiveColumn.createOrderbookLiveColumn({ getState: () => state, getLive: () => live, scheduleRedraw: () => {} });
  col.applySubscription();
  assert.equal(held.length, 1);
  state.live.enabled = false;
  col.applySubscription();
  assert.equal(held.length, 0);
  assert.equal(state.orderbookHeatmap.closedLiveSnapshots, closed);
  assert.equal(state.orderbookHeatmap.liveSnapshot.time, 2000);
  state.live.enabled = true;
  col.applySubscription();
  assert.equal(held.length, 1);
});
