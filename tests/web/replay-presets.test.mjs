import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const P = loadScripts(['js/core/replay-presets.js']).KSV_replayPresets;
const H4 = 14400;
const M15 = 900;
const sec = (iso) => Date.parse(iso) / 1000;

// A fake exchange: every candle of [startTimeMs, endTimeMs] on the interval grid, at most `limit`.
function exchange(intervalSec) {
  const calls = [];
  const fetchKlinesPage = async (q) => {
    calls.push(q);
    const out = [];
    let t = Math.ceil(q.startTimeMs / 1000 / intervalSec) * intervalSec;
    while (t * 1000 <= q.endTimeMs && out.length < q.limit) {
      out.push({ time: t, open: 1, high: 1, low: 1, close: 1, volume: 1 });
      t += intervalSec;
    }
    return out;
  };
  return { calls, fetchKlinesPage };
}

test('the nine episodes in order, looked up by id, with their time ranges', () => {
  assert.deepEqual(plain(P.PRESET_REPLAYS.map((p) => p.id)), [
    'covid-crash', 'covid-rally', 'may-2021-crash', 'luna-collapse', 'ftx-collapse', 'etf-rally',
    'yen-carry-crash', 'us-election-rally', 'oct-2025-ath-crash',
  ]);
  const rows = [
    ['covid-crash', { startTimeSec: sec('2020-03-05T00:00:00Z'), endTimeSec: sec('2020-03-20T00:00:00Z') }],
    ['etf-rally', { startTimeSec: sec('2023-10-15T00:00:00Z'), endTimeSec: sec('2024-03-20T00:00:00Z') }],
    ['oct-2025-ath-crash', { startTimeSec: 1759276800, endTimeSec: 1760486400 }],
  ];
  for (const [id, range] of rows) assert.deepEqual(plain(P.getPresetTimeRangeSec(P.getPresetById(id))), range, id);
  assert.equal(P.getPresetById('nope'), null);
  assert.equal(P.getPresetById('luna-collapse').category, 'crash');
  assert.equal(P.getPresetById('us-election-rally').label, 'US Election Rally');
  for (const bad of [null, {}, { startIso: 'x', endIso: '2020-01-01T00:00:00Z' }]) assert.equal(P.getPresetTimeRangeSec(bad), null);
  assert.deepEqual(plain(P.getPresetTimeRangeSec({ startIso: '2020-01-01T00:00:00.900Z', endIso: '2020-01-02T00:00:00Z' })),
    { startTimeSec: 1577836800, endTimeSec: 1577923200 }, 'floored to seconds');
});

test('context windows before and after a boundary', () => {
  const rows = [
    [{ boundaryTimeSec: 1e7, intervalSec: H4, direction: 'before' }, { startTimeSec: 1e7 - 150 * H4, endTimeSec: 1e7 - 1 }],
    [{ boundaryTimeSec: 1e7, intervalSec: H4, direction: 'after' }, { startTimeSec: 1e7 + 1, endTimeSec: 1e7 + 150 * H4 }],
    [{ boundaryTimeSec: 1000, intervalSec: H4, direction: 'before' }, { startTimeSec: 0, endTimeSec: 999 }],
    [{ boundaryTimeSec: 1e6, intervalSec: 60, direction: 'after', bars: 10.7 }, { startTimeSec: 1e6 + 1, endTimeSec: 1e6 + 600 }],
    [{ boundaryTimeSec: 1e6, intervalSec: 60, direction: 'after', bars: 0 }, { startTimeSec: 1e6 + 1, endTimeSec: 1e6 + 60 }],
    [{ boundaryTimeSec: NaN, intervalSec: 60, direction: 'after' }, null],
    [{ boundaryTimeSec: 1e6, intervalSec: 0, direction: 'after' }, null],
    [{ boundaryTimeSec: 1e6, intervalSec: -60, direction: 'before' }, null],
    [{ boundaryTimeSec: 1e6, intervalSec: 60, direction: 'sideways' }, null],
    [undefined, null],
  ];
  for (const [input, expected] of rows) assert.deepEqual(plain(P.getContextCandleWindow(input)), expected, JSON.stringify(input));
});

test('a 4h episode with its lead-in needs one page; a 320-day 15m window is cut after 20 pages', async () => {
  const covid = P.getPresetTimeRangeSec(P.getPresetById('covid-crash'));
  const leadStart = covid.startTimeSec - 150 * H4;
  assert.equal(covid.startTimeSec - leadStart, 25 * 86400, '150 x 4h = 25 days');
  const ex4h = exchange(H4);
  const episode = await P.fetchPresetCandleWindow({ symbol: 'BTCUSDT', interval: '4h', startTimeSec: leadStart, endTimeSec: covid.endTimeSec, fetchKlinesPage: ex4h.fetchKlinesPage });
  assert.equal(ex4h.calls.length, 1);
  assert.deepEqual(plain(ex4h.calls[0]), { symbol: 'BTCUSDT', interval: '4h', startTimeMs: leadStart * 1000, endTimeMs: covid.endTimeSec * 1000, limit: 1500 });
  assert.equal(episode.length, 150 + 15 * 6 + 1);
  assert.equal(episode[0].time, leadStart);
  assert.equal(episode.at(-1).time, covid.endTimeSec);

  const ex15 = exchange(M15);
  const start = sec('2023-01-01T00:00:00Z');
  const long = await P.fetchPresetCandleWindow({ symbol: 'BTCUSDT', interval: '15m', startTimeSec: start, endTimeSec: start + 320 * 86400, fetchKlinesPage: ex15.fetchKlinesPage });
  assert.equal(ex15.calls.length, 20);
  assert.equal(long.length, 30000);
  assert.equal(ex15.calls[1].startTimeMs, (long[1499].time + 1) * 1000, 'the next page starts one second after the last candle');
  assert.equal(new Set(long.map((c) => c.time)).size, 30000, 'no candle twice');
});

test('paging stops on an empty or short page or a start that does not advance, and keeps only the window', async () => {
  const rows = [
    // [pages the exchange returns in turn, calls expected, times kept]
    [[[]], 1, []],
    [[[{ time: 50 }, { time: 100 }, { time: 250 }]], 1, [100]],
    [[Array.from({ length: 1500 }, () => ({ time: 99 })), [{ time: 150 }]], 1, []],
    [[Array.from({ length: 1500 }, (_, i) => ({ time: 100 + i / 100 })), [{ time: 150 }], [{ time: 160 }]], 2, null],
  ];
  for (const [pages, calls, kept] of rows) {
    let n = 0;
    const seen = [];
    const out = await P.fetchPresetCandleWindow({
      symbol: 'BTCUSDT', interval: '1h', startTimeSec: 100, endTimeSec: 200,
      fetchKlinesPage: async (q) => { seen.push(q); return pages[n++] || []; },
    });
    assert.equal(seen.length, calls);
    if (kept) assert.deepEqual(plain(out.map((c) => c.time)), kept);
    else assert.equal(out.length, 1501);
  }
  // An exchange that ignores the start and repeats one page cannot make it spin.
  let calls = 0;
  const stuck = await P.fetchPresetCandleWindow({
    symbol: 'BTCUSDT', interval: '1h', startTimeSec: 100, endTimeSec: 5000,
    fetchKlinesPage: async () => { calls++; return Array.from({ length: 1500 }, () => ({ time: 100 })); },
  });
  assert.equal(calls, 2);
  assert.equal(stuck.length, 3000);
  for (const args of [{}, { fetchKlinesPage: async () => [{ time: 1 }], startTimeSec: 10, endTimeSec: 10 }]) {
    assert.deepEqual(plain(await P.fetchPresetCandleWindow(args)), []);
  }
});
