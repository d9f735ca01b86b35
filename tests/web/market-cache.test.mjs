import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageModules, plain, fakeTimers, makeCandles, HOUR } from '../fixtures/indicator-data.mjs';

const KEY = 'ksv_terminal_market_cache_v1';

function memoryStorage({ quota = Infinity } = {}) {
  const map = new Map();
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem(k, v) {
      if (String(v).length > quota) { const e = new Error('QuotaExceededError'); e.name = 'QuotaExceededError'; throw e; }
      map.set(k, String(v));
    },
    removeItem: (k) => map.delete(k),
  };
}

function page({ storage = memoryStorage(), symbol = 'BTCUSDT', tf = '4h', nowMs = Date.UTC(2024, 0, 10) } = {}) {
  const timers = fakeTimers();
  const w = loadPageModules(['js/core/engine-context.js', 'js/core/storage-policy.js', 'js/data/candle-history.js', 'js/core/market-cache.js'], {
    sessionStorage: storage, location: new URL('http://app.localhost/'),
  });
  const state = {
    market: { candles: [], liveCandles: [], cacheWarm: false },
    live: { currentCandle: null },
    derivatives: { lastQuery: { interval: null, days: null } },
  };
  const shown = [];
  const clock = { now: nowMs };
  const cache = w.KSV_marketCache.createMarketCache({
    state,
    getCurrentSymbol: () => symbol, getTimeframe: () => tf, getExchange: () => 'binance',
    setLiveCandles: (list) => { state.market.liveCandles = list; state.market.candles = list; },
    rebuildDerivedSeries: (o) => shown.push(['rebuild', o]),
    applyAlignedDerivativesFromCurrentCandles: (o) => shown.push(['align', o]),
    applyInitialViewport: () => shown.push(['viewport']),
    now: () => clock.now,
    setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout,
  });
  return { w, state, cache, storage, timers, shown, clock };
}

function warm(p, count = 300) {
  const candles = makeCandles(count, 4 * HOUR, { start: Date.UTC(2024, 0, 10) / 1000 - count * 4 * HOUR - 4 * HOUR });
  p.state.market.candles = candles;
  p.state.market.cacheWarm = true;
  p.state.derivatives.openInterestRaw = candles.map((c) => ({ time: c.time, value: 1, sourceTime: c.time + 5 }));
  p.state.derivatives.fundingRateRaw = [{ time: candles[0].time, value: 0.01 }];
  p.state.derivatives.oiAggregatedRaw = [{ time: candles[0].time, value: 5, missing: [] }];
  p.state.derivatives.lastQuery = { interval: '4h', days: 50, indicators: ['openInterest'] };
  return candles;
}

test('a saved market comes back on reload, before any network answer', () => {
  const storage = memoryStorage();
  const a = page({ storage });
  const candles = warm(a);
  a.cache.persistMarketCache();
  a.timers.advance(180);
  const saved = JSON.parse(storage.getItem(KEY));
  assert.equal(saved.version, 5);
  assert.equal(saved.derivatives.oiAggregatedRaw, undefined, 'the aggregated OI is not cached');
  assert.equal(Object.keys(saved.derivatives).length, 20);

  const b = page({ storage, nowMs: a.clock.now + 60000 });
  assert.equal(b.cache.hydrateMarketCache(), true);
  assert.equal(b.state.market.cacheWarm, true);
  assert.equal(b.state.market.cacheHydrated, true);
  assert.equal(b.state.market.candles.length, candles.length);
  assert.deepEqual(plain(b.state.derivatives.openInterestRaw[0]), plain(a.state.derivatives.openInterestRaw[0]));
  assert.deepEqual(plain(b.state.derivatives.lastQuery), plain(a.state.derivatives.lastQuery));
  assert.deepEqual(b.shown.map((s) => s[0]), ['rebuild', 'align', 'viewport']);
  assert.equal(b.shown[0][1].preserveViewport, false);
});

test('a burst of requests writes once, the record of the moment of the write', () => {
  const p = page();
  warm(p);
  let writes = 0;
  const setItem = p.storage.setItem;
  p.storage.setItem = (k, v) => { writes++; setItem(k, v); };
  for (let i = 0; i < 5; i++) { p.cache.persistMarketCache(); p.timers.advance(100); }
  assert.equal(writes, 0);
  const t = p.state.market.candles.at(-1).time;
  p.state.derivatives.fundingRateRaw = [{ time: t, value: 0.5 }];
  p.timers.advance(80);
  assert.equal(writes, 1);
  assert.deepEqual(JSON.parse(p.storage.getItem(KEY)).derivatives.fundingRateRaw, [{ time: t, value: 0.5 }]);
});

test('nothing is saved before the market is warm or without candles', () => {
  const rows = [
    ['cold', (s) => { s.market.cacheWarm = false; }],
    ['no candles', (s) => { s.market.candles = []; }],
    ['market changed during the delay', null, (s) => { s.market.cacheWarm = false; }],
    ['a replay shown', (s) => { s.replay = { active: true }; }],
    ['a replay started during the delay', null, (s) => {
      s.replay = { active: true, candles: s.market.candles.slice(0, 10) };
      s.market.candles = s.replay.candles;
    }],
    ['an episode holding the live indicator lists back', (s) => { s.replay = { active: false, derivativesBeforePreset: {} }; }],
  ];
  for (const [name, before, during] of rows) {
    const p = page();
    warm(p);
    if (before) before(p.state);
    p.cache.persistMarketCache();
    if (during) during(p.state);
    p.timers.advance(180);
    assert.equal(p.storage.getItem(KEY), null, name);
  }
});

test('misses: stale, foreign, other version, broken', () => {
  const base = { version: 5, symbol: 'BTCUSDT', timeframe: '4h', exchange: 'binance', candles: [{ time: 1704067200, open: 1, high: 1, low: 1, close: 1, volume: 1 }], derivatives: {}, lastQuery: null };
  const now = Date.UTC(2024, 0, 10);
  const rows = [
    ['exactly 20 minutes old is a hit', { ...base, savedAt: now - 1200000 }, true],
    ['older is a miss', { ...base, savedAt: now - 1200001 }, false],
    ['version 4 is a miss', { ...base, version: 4, savedAt: now }, false],
    ['ETHUSDT while on BTCUSDT', { ...base, symbol: 'ethusdt', savedAt: now }, false],
    ['another timeframe', { ...base, timeframe: '1h', savedAt: now }, false],
    ['another exchange', { ...base, exchange: 'bybit', savedAt: now }, false],
    ['no candles', { ...base, candles: [{ time: 'x' }], savedAt: now }, false],
    ['no savedAt counts as saved now', { ...base }, true],
    ['not an object', [1, 2], false],
  ];
  for (const [name, record, hit] of rows) {
    const storage = memoryStorage();
    storage.setItem(KEY, JSON.stringify(record));
    const p = page({ storage, nowMs: now });
    assert.equal(p.cache.hydrateMarketCache(), hit, name);
    assert.equal(!!p.state.market.cacheHydrated, hit, name);
  }
  const broken = memoryStorage();
  broken.setItem(KEY, '{not json');
  assert.equal(page({ storage: broken }).cache.hydrateMarketCache(), false);
});

test('restore normalises the lists and keeps a forming candle as the live one', () => {
  const now = Date.UTC(2024, 0, 10);
  const last = now / 1000 - 3600; // opened an hour ago: the 4h bar is still forming
  const record = {
    version: 5, savedAt: now, symbol: 'BTCUSDT', timeframe: '4h', exchange: 'binance',
    candles: [{ time: last - 14400, open: 1, high: 2, low: 1, close: 2, volume: 3 }, { time: last, open: 2, high: 3, low: 2, close: 3, volume: 4 }],
    derivatives: { openInterestRaw: [{ time: 30, value: 'x' }, { time: 20, value: '2', color: '#fff' }, { time: 10, value: 1, sourceTime: 'y' }], trendsRaw: 'nope' },
  };
  const storage = memoryStorage();
  storage.setItem(KEY, JSON.stringify(record));
  const p = page({ storage, nowMs: now });
  assert.equal(p.cache.hydrateMarketCache(), true);
  assert.deepEqual(plain(p.state.market.candles.map((c) => c.time)), [last - 14400]);
  assert.equal(p.state.live.currentCandle.time, last);
  assert.deepEqual(plain(p.state.derivatives.openInterestRaw), [{ time: 10, value: 1 }, { time: 20, value: 2, color: '#fff' }]);
  assert.deepEqual(plain(p.state.derivatives.trendsRaw), []);
});

test('a full storage is silent and leaves the previous snapshot usable', () => {
  const storage = memoryStorage();
  const a = page({ storage });
  warm(a, 50);
  a.cache.persistMarketCache();
  a.timers.advance(180);
  const before = storage.getItem(KEY);
  storage.setItem = () => { const e = new Error('full'); e.name = 'QuotaExceededError'; throw e; };
  warm(a, 80);
  assert.doesNotThrow(() => { a.cache.persistMarketCache(); a.timers.advance(180); });
  assert.equal(storage.getItem(KEY), before);
  const b = page({ storage, nowMs: a.clock.now + 1000 });
  assert.equal(b.cache.hydrateMarketCache(), true);
  assert.equal(b.state.market.candles.length, 50);
});

test('a long history is cut to a bounded record that still fits', () => {
  const storage = memoryStorage({ quota: 2100000 });
  const p = page({ storage });
  warm(p, 30000);
  p.cache.persistMarketCache();
  p.timers.advance(180);
  const saved = JSON.parse(storage.getItem(KEY));
  assert.ok(saved.candles.length <= 5000 && saved.candles.length > 1000);
  assert.equal(saved.candles.at(-1).time, p.state.market.candles.at(-1).time, 'the newest candles are kept');
  assert.ok(saved.derivatives.openInterestRaw[0].time >= saved.candles[0].time - 2592000);
});

test('a tick that only moved the forming candle writes nothing, unless the record ages', () => {
  const p = page();
  warm(p);
  let writes = 0;
  const setItem = p.storage.setItem;
  p.storage.setItem = (k, v) => { writes++; setItem(k, v); };
  const save = () => { p.cache.persistMarketCache(); p.timers.advance(180); };
  save();
  p.state.live.currentCandle = { time: 1, close: 2 };
  save();
  assert.equal(writes, 1);
  p.clock.now += 61000;
  save();
  assert.equal(writes, 2, 'rewritten to keep its age fresh');
  p.state.derivatives.openInterestRaw = p.state.derivatives.openInterestRaw.slice();
  save();
  assert.equal(writes, 3, 'a replaced raw list is written');
});

test('without the owner of the candle lists a saved market is not restored and the skip is reported by name', () => {
  const storage = memoryStorage();
  const a = page({ storage });
  warm(a);
  a.cache.persistMarketCache();
  a.timers.advance(180);
  const w = loadPageModules(['js/core/engine-context.js', 'js/core/storage-policy.js', 'js/data/candle-history.js', 'js/core/market-cache.js'], {
    sessionStorage: storage, location: new URL('http://app.localhost/'),
  });
  const state = { market: { candles: [], liveCandles: [] }, live: { currentCandle: null }, derivatives: {} };
  const cache = w.KSV_marketCache.createMarketCache({
    state, getCurrentSymbol: () => 'BTCUSDT', getTimeframe: () => '4h', getExchange: () => 'binance', now: () => a.clock.now,
  });
  assert.equal(cache.hydrateMarketCache(), false);
  assert.equal(state.market.candles.length, 0, 'the lists are not written around their owner');
  assert.notEqual(state.market.cacheWarm, true);
  assert.deepEqual(plain(w.KSV_engineContext.skippedCalls()), ['[cache] setLiveCandles']);
});
