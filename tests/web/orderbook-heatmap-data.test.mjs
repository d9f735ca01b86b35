// The order-book heatmap history service in Node: reply intake (lenient numbers, the duplicate-time
// merge), option normalising, block and window arithmetic, the load modes, the memory and IndexedDB
// caches with their expiry and budget, and the footprint windows of the magnifier.
import test from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory } from 'fake-indexeddb';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const NOW_MS = Date.UTC(2025, 0, 15, 12, 0, 0);
const NOW = NOW_MS / 1000;

function load() {
  return loadScripts(['js/utils/api.js', 'js/core/engine-context.js', 'js/data/orderbook-heatmap-cache.js', 'js/data/orderbook-heatmap-data.js']);
}

async function until(cond, what, ms = 4000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

function row(t, { bids = [[100, 1]], asks = [[110, 1]], ...rest } = {}) {
  return { timestamp: t, bucketSize: 10, midPrice: 105, bids, asks, ...rest };
}

// A fake market service: records queries, answers one row per 15 minutes of the asked range.
function fakeService({ fail = false } = {}) {
  const calls = [];
  const fetchJson = async (url, init) => {
    const q = new URL(url, 'http://x').searchParams;
    calls.push(Object.fromEntries(q));
    if (fail) throw new Error('HTTP 503');
    if (init && init.signal && init.signal.aborted) { const e = new Error('aborted'); e.name = 'AbortError'; throw e; }
    const from = Number(q.get('from')), to = Number(q.get('to'));
    const out = [];
    for (let t = Math.ceil(from / 900) * 900; t <= to && out.length < 2000; t += 900) out.push(row(t));
    return { data: out };
  };
  return { calls, fetchJson };
}

function service(w, extra = {}) {
  return w.KSV_orderbookHeatmapData.createOrderbookHeatmapData({
    now: () => NOW_MS,
    getDocument: () => null,
    getIndexedDB: () => null,
    buildUrl: (p, params) => '/api/market/' + p + '?' + new URLSearchParams(Object.entries(params).filter(([, v]) => v != null)).toString(),
    diagnostics: true,
    ...extra,
  });
}

test('reply rows: lenient numbers, finite positive sizes only, sorted sides, one row per time', () => {
  const w = load();
  const { normalizeRows } = w.KSV_orderbookHeatmapData;
  const reply = {
    data: [
      row('2025-01-15T10:00:00Z', { bids: [['100', '2'], [120, 1], [110, 'NaN'], [90, -3], [80, '1,5 BTC']], asks: [[130, 0], [125, '4']] }),
      { bids: [[1, 1]] }, // no time
      row(NOW - 900, { bids: [], asks: [] }), // no levels
      // Equal times: more levels win, then the later update, then the later item.
      row(NOW, { bids: [[1, 1]], sourceUpdatedAt: '2025-01-15T12:00:09Z' }),
      row(NOW, { bids: [[1, 1], [2, 1]], sourceUpdatedAt: '2025-01-15T12:00:01Z' }),
      row(NOW + 900, { midPrice: 1, sourceUpdatedAt: '2025-01-15T12:16:00Z' }),
      row(NOW + 900, { midPrice: 2, sourceUpdatedAt: '2025-01-15T12:15:00Z' }),
      row(NOW + 1800, { midPrice: 3 }),
      row(NOW + 1800, { midPrice: 4 }),
    ],
  };
  const out = plain(normalizeRows(reply));
  assert.deepEqual(out.rows.map((r) => r.time), [Date.UTC(2025, 0, 15, 10) / 1000, NOW, NOW + 900, NOW + 1800]);
  const first = out.rows[0];
  assert.deepEqual(first.bids, [[120, 1], [100, 2], [80, 15]], 'bids fall, numbers parsed, bad sizes dropped');
  assert.deepEqual(first.asks, [[125, 4]]);
  assert.equal(out.rows[1].bids.length + out.rows[1].asks.length, 3, 'the row with more levels won');
  assert.equal(out.rows[2].midPrice, 1, 'the later update won');
  assert.equal(out.rows[3].midPrice, 4, 'the later item won a full tie');
  assert.equal(out.dropped, 3);
  assert.equal(first.bucketSize, 10);
  assert.deepEqual(first.sourceExchanges, []);
});

test('a live book goes through the same normaliser: string sizes never concatenate, bad sizes never count', () => {
  const w = load();
  const { normalizeLevels } = w.KSV_orderbookHeatmapData;
  const cases = [
    [[['100', '1.5'], ['90', '2']], true, [[100, 1.5], [90, 2]]],
    [[[100, 'abc'], [90, -1], [80, NaN], [70, 0], [60, 3]], true, [[60, 3]]],
    [[[90, 1], [100, 2], [95, 3]], false, [[90, 1], [95, 3], [100, 2]]],
    // An exchange's own wire form: decimal texts and trailing fields that carry no size.
    [[['95060.00', '1.66800000', '0', '30'], ['95050.00', '0.00000000', '0', '0']], true, [[95060, 1.668]]],
    [null, true, []],
  ];
  for (const [input, desc, expected] of cases) {
    assert.deepEqual(plain(normalizeLevels(input, desc)), expected, JSON.stringify(input));
  }
  const sum = normalizeLevels([['1', '2'], ['3', '4']], true).reduce((a, l) => a + l[1], 0);
  assert.equal(sum, 6);
});

test('options normalise to the allowed exchanges, hours, points and 15-minute range edges', () => {
  const w = load();
  const { normalizeOptions, optionsKey } = w.KSV_orderbookHeatmapData;
  const cases = [
    [{ exchange: 'okx' }, { exchange: 'binance', hours: 336, from: null, to: null, maxPoints: 300 }],
    [{ exchange: 'BYBIT', hours: 0, maxPoints: 1000 }, { exchange: 'bybit', hours: 336, from: null, to: null, maxPoints: 600 }],
    [{ exchange: 'all', hours: 99999, maxPoints: 5 }, { exchange: 'all', hours: 24000, from: null, to: null, maxPoints: 100 }],
    [{ from: 1000, to: 2000 }, { exchange: 'binance', hours: 336, from: 900, to: 2700, maxPoints: 300 }],
    [{ from: 2000, to: 1000 }, { exchange: 'binance', hours: 336, from: null, to: null, maxPoints: 300 }],
  ];
  for (const [input, expected] of cases) assert.deepEqual(plain(normalizeOptions(input)), expected, JSON.stringify(input));
  assert.equal(optionsKey(normalizeOptions({ from: 1000, to: 2000 })), 'binance|336|300|900|2700');
});

test('two-day blocks cover the range, nearest the centre first; footprint windows by candle interval', () => {
  const w = load();
  const { blocksFor, footprintWindow } = w.KSV_orderbookHeatmapData;
  const B = 172800;
  const blocks = plain(blocksFor('binance', 10 * B + 100, 13 * B - 100));
  assert.deepEqual(blocks.map((b) => b.from), [11 * B, 10 * B, 12 * B]);
  assert.equal(blocks[0].to, 12 * B - 1);
  assert.equal(blocks[0].key, `binance|block|${11 * B}|${12 * B - 1}`);
  const cases = [
    // [t, interval, from, to]
    [14400 * 10 + 5, 14400, 14400 * 10 - 14400, 14400 * 10 + 28800 + 14400 - 1],
    [3600 * 5 + 10, 900, 3600 * 5 - 900, 3600 * 6 + 900 - 1],
  ];
  for (const [t, I, from, to] of cases) {
    const fw = plain(footprintWindow('all', t, I));
    assert.deepEqual([fw.from, fw.to], [from, to], `${t} / ${I}`);
  }
  const week = 604800;
  const monday = 4 * 86400; // weekly candles open on Mondays, not at the epoch's Thursday
  const fw = plain(footprintWindow('all', monday + 3 * week, week));
  assert.equal((fw.from + week - monday) % week, 0, 'a weekly window keeps the candle phase');
});

test('a 2-day range loads blocks, a 5-day range one sampled window; the same options again re-emit cached', async () => {
  const w = load();
  const fake = fakeService();
  const svc = service(w, { fetchJson: fake.fetchJson });
  const emits = [];
  svc.start({ from: NOW - 2 * 86400, to: NOW - 3600, maxPoints: 300 }, (rows, meta) => emits.push({ n: rows.length, meta: plain(meta) }));
  await until(() => emits.some((e) => !e.meta.progressive), 'the block load');
  assert.ok(fake.calls.length >= 2 && fake.calls.every((q) => q.maxPoints === '200' && q.levelsPerSide === '150' && !q.hours));
  assert.equal(plain(svc.getDiagnostics()).lastLoadMode, 'blocks');
  const n = fake.calls.length;
  svc.start({ from: NOW - 2 * 86400, to: NOW - 3600, maxPoints: 300 });
  assert.equal(fake.calls.length, n, 'no request for unchanged options');
  assert.equal(emits[emits.length - 1].meta.cached, true);

  svc.start({ from: NOW - 5 * 86400, to: NOW - 3600, maxPoints: 300 });
  await until(() => fake.calls.some((q) => q.hours === '336'), 'the window request');
  const win = fake.calls.find((q) => q.hours === '336');
  assert.equal(win.maxPoints, '300');
  await until(() => plain(svc.getDiagnostics()).loadsCompleted >= 2, 'the window load');
  assert.equal(plain(svc.getDiagnostics()).lastLoadMode, 'window');
  svc.stop();
});

test('options asked again while their load runs do not re-emit the rows of the options before', async () => {
  const w = load();
  const fake = fakeService();
  let release = null;
  const held = new Promise((r) => { release = r; });
  // The second range's replies wait until the test lets them through.
  const fetchJson = async (url, init) => {
    if (Number(new URL(url, 'http://x').searchParams.get('from')) > NOW - 3 * 86400) await held;
    return fake.fetchJson(url, init);
  };
  const svc = service(w, { fetchJson });
  const emits = [];
  const earlier = { from: NOW - 20 * 86400, to: NOW - 15 * 86400, maxPoints: 300 };
  const later = { from: NOW - 2 * 86400, to: NOW - 3600, maxPoints: 300 };
  const range = (rows) => [rows[0].time, rows[rows.length - 1].time];
  try {
    svc.start(earlier, (rows, meta) => emits.push({ span: rows.length ? range(rows) : null, cached: !!meta.cached }));
    await until(() => emits.length > 0 && plain(svc.getDiagnostics()).loadsCompleted >= 1, 'the first range');
    svc.start(later);
    const before = emits.length;
    svc.start(later);
    svc.start(later);
    assert.deepEqual(emits.slice(before), [], 'nothing emitted while the new range loads');
    release();
    await until(() => plain(svc.getDiagnostics()).loadsCompleted >= 2, 'the second range');
    assert.ok(emits.slice(before).every((e) => e.span[0] >= later.from - 900), `only rows of the new range: ${JSON.stringify(emits.slice(before))}`);
    svc.start(later);
    assert.equal(emits.at(-1).cached, true, 'its own rows are re-emitted once loaded');
  } finally {
    release();
    svc.stop();
  }
});

test('a failed load reports the service error and keeps the rows shown', async () => {
  const w = load();
  const fake = fakeService({ fail: true });
  const svc = service(w, { fetchJson: fake.fetchJson });
  let last = null;
  svc.start({ from: NOW - 86400, to: NOW - 7200 }, (rows, meta) => { last = { rows, meta }; });
  await until(() => last, 'the failure emit');
  assert.equal(last.meta.error, 'HTTP 503');
  assert.equal(last.rows.length, 0);
  svc.stop();
});

test('IndexedDB: a block survives the page, expiry by block age, oversized records skipped, budget of 64', async () => {
  const w = load();
  const idb = new IDBFactory();
  const fake = fakeService();
  const opts = { from: NOW - 5 * 86400, to: NOW - 4 * 86400, maxPoints: 300 };
  const first = service(w, { fetchJson: fake.fetchJson, getIndexedDB: () => idb });
  let done = false;
  first.start(opts, (rows, meta) => { if (!meta.progressive) done = true; });
  await until(() => done, 'the first load');
  await until(() => first.pendingWrites() === 0 && plain(first.getDiagnostics()).persistentWrites >= 1, 'the write');
  first.stop();
  const calls = fake.calls.length;
  // A new page: nothing in memory, the block comes from IndexedDB.
  const second = service(w, { fetchJson: fake.fetchJson, getIndexedDB: () => idb });
  let got = null;
  second.start(opts, (rows, meta) => { if (!meta.progressive) got = rows; });
  await until(() => got, 'the restored load');
  assert.equal(fake.calls.length, calls, 'no request');
  assert.ok(got.length > 0);
  assert.ok(plain(second.getDiagnostics()).persistentCacheHits >= 1);
  second.stop();

  // Expiry of a block by its age: 7 days once ended 2 days ago, else 15 minutes.
  const records = await new Promise((resolve) => {
    const req = idb.open('ksv-graphtide-heatmap-cache-v1', 2);
    req.onsuccess = () => {
      const all = req.result.transaction('blocks').objectStore('blocks').getAll();
      all.onsuccess = () => { resolve(all.result); req.result.close(); };
    };
  });
  for (const r of records) {
    const ended = Number(r.key.split('|')[3]) < NOW - 2 * 86400;
    assert.equal(r.expiresAt - r.savedAt >= (ended ? 7 * 86400000 : 0), true);
    assert.equal(r.expiresAt, NOW_MS + (ended ? 7 * 86400000 : 15 * 60000), r.key);
    assert.ok(r.sizeBytes > 4);
  }

  // The budget pass and the record limit, through the cache itself.
  let clock = NOW_MS;
  const cache = w.KSV_orderbookHeatmapData.createIdbCache({
    getIndexedDB: () => new IDBFactory(), now: () => clock, setTimeout, requestIdleCallback: null,
  });
  const big = [{ time: 1, bids: [[1, 1]], asks: [], pad: 'x'.repeat(4.2 * 1024 * 1024) }];
  cache.write('big', big, NOW_MS + 1e9);
  for (let i = 0; i < 65; i++) { clock += 1; cache.write('k' + i, [{ time: i, bids: [[1, 1]], asks: [] }], NOW_MS + 1e9); }
  await until(() => cache.pendingWrites() === 0, 'the writes', 15000);
  assert.equal(await cache.read('big'), null, 'over 8 MiB is never stored');
  assert.equal(await cache.read('k0'), null, 'the 65th newest record was deleted');
  assert.ok(await cache.read('k1'));
  assert.ok(await cache.read('k64'));
  clock = NOW_MS + 2e9;
  assert.equal(await cache.read('k64'), null, 'an expired record is a miss');
});

test('a broken IndexedDB is a miss, never lost depth', async () => {
  const w = load();
  const fake = fakeService();
  const broken = { open() { throw new Error('SecurityError'); } };
  const svc = service(w, { fetchJson: fake.fetchJson, getIndexedDB: () => broken });
  let got = null;
  svc.start({ from: NOW - 5 * 86400, to: NOW - 4 * 86400 }, (rows, meta) => { if (!meta.progressive) got = rows; });
  await until(() => got, 'the load');
  assert.ok(got.length > 0);
  svc.stop();
});

test('footprint windows: only the last hovered window is primary, one prefetch at a time, errors retried after 5 s', async () => {
  const w = load();
  let clock = NOW_MS;
  const calls = [];
  let fail = true;
  const svc = service(w, {
    now: () => clock,
    fetchJson: async (url) => {
      const q = Object.fromEntries(new URL(url, 'http://x').searchParams);
      calls.push(q);
      if (q.footprintInterval && fail) throw new Error('HTTP 500');
      return { data: [] };
    },
  });
  svc.start({ from: NOW - 5 * 86400, to: NOW - 4 * 86400 }, () => {});
  await until(() => calls.length > 0, 'the history load');
  const base = calls.length;
  const I = 14400;
  const t0 = NOW - 4.5 * 86400;
  let ready = 0;
  for (let k = 0; k < 5; k++) svc.ensureFootprintWindow(t0 + k * I * 2, I, () => { ready++; });
  const last = plain(w.KSV_orderbookHeatmapData.footprintWindow('binance', t0 + 8 * I, I));
  assert.equal(svc.getFootprintStatus(t0 + 8 * I, I), 'loading');
  await until(() => ready === 1, 'the primary window');
  const fps = calls.slice(base).filter((q) => q.footprintInterval);
  assert.equal(String(fps[0].from), String(last.from), 'the last hovered window went first');
  assert.equal(fps[0].maxPoints, '600');
  assert.equal(svc.getFootprintStatus(t0 + 8 * I, I), 'error');
  clock += 5001;
  assert.equal(svc.getFootprintStatus(t0 + 8 * I, I), 'idle', 'the error lasts 5 s');
  fail = false;
  svc.ensureFootprintWindow(t0 + 8 * I, I, () => { ready++; });
  await until(() => ready === 2, 'the retry');
  assert.equal(svc.getFootprintStatus(t0 + 8 * I, I), 'ready');
  svc.stop();
});

test('the merged footprint rows are kept while no window and no extra rows change', async () => {
  const w = load();
  const svc = service(w, { now: () => NOW_MS, fetchJson: async () => ({ data: [] }) });
  svc.start({ from: NOW - 5 * 86400, to: NOW - 4 * 86400 }, () => {});
  const extra = [{ time: NOW - 4.2 * 86400, bids: [], asks: [] }];
  const first = svc.getFootprintRows(extra);
  assert.equal(svc.getFootprintRows(extra), first, 'asked again: the same rows');
  assert.notEqual(svc.getFootprintRows(extra.slice()), first, 'other extra rows: merged anew');
  const kept = svc.getFootprintRows(extra);
  let ready = 0;
  svc.ensureFootprintWindow(NOW - 4.5 * 86400, 14400, () => { ready++; });
  await until(() => ready === 1, 'the window');
  const after = svc.getFootprintRows(extra);
  assert.notEqual(after, kept, 'a window landed: merged anew');
  assert.equal(svc.getFootprintRows(extra), after);
  svc.stop();
});
