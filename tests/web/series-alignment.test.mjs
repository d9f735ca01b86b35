import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageModules, plain } from '../fixtures/indicator-data.mjs';

const { KSV_seriesAlignment: A, KSV_openInterestAggregated: OI } =
  loadPageModules(['js/core/series-alignment.js', 'js/core/open-interest-aggregated.js']);

const H = 3600;
const candlesAt = (times) => times.map((time) => ({ time, open: 1, high: 1, low: 1, close: 1 }));
const every = (start, step, count) => Array.from({ length: count }, (_, i) => start + i * step);
const values = (list) => plain(list.map((p) => ('value' in p ? p.value : null)));
const pts = (pairs) => pairs.map(([time, value, extra]) => ({ time, value, ...(extra || {}) }));

test('mergeAscUnique: union by time, the second list wins a tie, bad times dropped', () => {
  const rows = [
    [[], [], []],
    [pts([[1, 1], [3, 3]]), pts([[2, 20], [3, 30]]), [[1, 1], [2, 20], [3, 30]]],
    [pts([[1, 1], [NaN, 9]]), pts([[0, 0]]), [[0, 0], [1, 1]]],
    [pts([[5, 5], [1, 1]]), pts([[3, 3]]), [[1, 1], [3, 3], [5, 5]]],
    [pts([[1, 1], [1, 2]]), null, [[1, 2]]],
  ];
  for (const [a, b, expected] of rows) {
    assert.deepEqual(plain(A.mergeAscUnique(a, b).map((p) => [p.time, p.value])), expected);
  }
});

test('carry forward: one point or gap per candle', () => {
  const h4 = every(0, 4 * H, 6);
  const hourly = pts(every(0, H, 24).map((t) => [t, t / H]));
  const rows = [
    ['4h candles take the last hourly point at or before their open', hourly, h4, {}, [0, 4, 8, 12, 16, 20]],
    ['before the first point the candle is a gap', pts([[8 * H, 7]]), h4, {}, [null, null, 7, 7, 7, 7]],
    ['a gap exactly maxGap old still carries (strictly greater breaks)', pts([[0, 1]]), h4,
      { maxGapSeconds: 8 * H }, [1, 1, 1, null, null, null]],
    ['sourceTime wins over time for the age', pts([[4 * H, 5, { sourceTime: 0 }]]), h4,
      { maxGapSeconds: 4 * H }, [null, 5, null, null, null, null]],
    ['preserveLatestGap leaves candles after the series end empty', pts([[0, 1], [4 * H, 2]]), h4,
      { preserveLatestGap: true }, [1, 2, null, null, null, null]],
    ['a point without a value keeps the value but refreshes the age', pts([[0, 3], [8 * H, undefined]]), h4,
      { maxGapSeconds: 4 * H }, [3, 3, 3, 3, null, null]],
  ];
  for (const [name, series, candles, opts, expected] of rows) {
    const out = A.alignCarryForward(series, candlesAt(candles), opts);
    assert.deepEqual(plain(out.map((p) => p.time)), candles, name);
    assert.deepEqual(values(out), expected, name);
  }
});

test('open interest that stops 30 hours early leaves the last 4h candles empty (6 x 4h = 24h)', () => {
  const candles = candlesAt(every(0, 4 * H, 20));
  const end = candles.at(-1).time - 30 * H;
  const series = pts(every(0, H, end / H + 1).map((t) => [t, 1]));
  const out = A.alignCarryForward(series, candles);
  const firstGap = out.findIndex((p) => !('value' in p));
  assert.equal(candles[firstGap].time - end > 24 * H, true);
  assert.equal(candles[firstGap - 1].time - end <= 24 * H, true);
  assert.ok(out.slice(firstGap).every((p) => !('value' in p)));
});

test('carry forward degenerate inputs', () => {
  const series = pts([[0, 1]]);
  assert.equal(A.alignCarryForward(series, []), series);
  assert.equal(A.alignCarryForward(null, candlesAt([0])).length, 0);
});

test('funding: a sample is shown on its own candle, the candles between samples are gaps', () => {
  const samples = pts([[0, 0.01], [8 * H, '0.02'], [16 * H, ''], [16 * H + 1, 'x']]);
  const rows = [
    ['1h', every(0, H, 10), [0.01, null, null, null, null, null, null, null, 0.02, null]],
    ['4h', every(0, 4 * H, 5), [0.01, null, 0.02, null, null]],
    ['1m carries at most 899 s', every(0, 60, 16), [...Array(15).fill(0.01), null]],
  ];
  for (const [name, times, expected] of rows) {
    assert.deepEqual(values(A.alignFunding(samples, candlesAt(times))), expected, name);
  }
});

test('exact: gap before the first match, fill after it', () => {
  const out = A.alignExact(pts([[2, 5], [4, 6]]), candlesAt([1, 2, 3, 4, 5]), { fillValue: -1 });
  assert.deepEqual(values(out), [null, 5, -1, 6, -1]);
});

test('bucketed sums per candle interval with their fill modes', () => {
  const candles = every(0, 4 * H, 5);
  const series = pts([[4 * H, 1], [5 * H, 2], [12 * H, 4]]);
  const tf = () => '4h';
  const rows = [
    ['zero', { fillValue: 0 }, [null, 3, 0, 4, 0]],
    ['previous', { fillMode: 'previous' }, [null, 3, 3, 4, 4]],
    ['null', { fillMode: 'null' }, [null, 3, null, 4, null]],
    ['preserveLatestGap', { preserveLatestGap: true }, [null, 3, 0, 4, null]],
    ['a level takes its newest reading', { fillMode: 'previous', latest: true }, [null, 2, 2, 4, 4]],
  ];
  for (const [name, opts, expected] of rows) {
    const out = A.alignBucketedExact(series, candlesAt(candles), { timeframeToInterval: tf, ...opts });
    assert.deepEqual(values(out), expected, name);
  }
  assert.equal(A.alignBucketedExact(series, candlesAt(candles), {}).length, 0);
});

test('a held (previous) fill starts with the value a longer candle list holds there, not a gap before the next sample', () => {
  const D = 24 * H;
  const thursday = 1583366400; // 2020-03-05 00:00 UTC, a weekly sample
  const weekly = pts(every(thursday - 4 * 7 * D, 7 * D, 6).map((t, i) => [t, 10 + i]));
  const daily = pts(every(thursday - 40 * D, D, 60).map((t, i) => [t, i % 5]));
  const monday = 1583107200; // 2020-03-02
  const quarterly = pts([0, 3, 6, 9].map((m) => [Date.UTC(2019, m, 1) / 1000 + 5 * D, m + 1]));
  // [name, series, timeframe, candle times, first candle of the shorter list]
  const rows = [
    ['weekly on hourly candles, cut between two samples', weekly, '1h', every(thursday - 300 * H, H, 400), 160],
    ['weekly on 15m candles, cut just after a sample', weekly, '15m', every(thursday - 200 * 900, 900, 400), 201],
    ['daily on weekly candles: the carried total is the whole week\'s', daily, '1w', every(monday - 4 * 7 * D, 7 * D, 6), 2],
    ['daily on hourly candles, cut at 18:00', daily, '1h', every(thursday - 30 * H, H, 60), 12],
    ['quarterly on monthly candles', quarterly, '1M', every(0, 1, 12).map((m) => Date.UTC(2019, m, 1) / 1000), 4],
  ];
  for (const [name, series, tf, times, cut] of rows) {
    const opts = { timeframeToInterval: () => tf, fillMode: 'previous' };
    const long = A.alignBucketedExact(series, candlesAt(times), opts);
    const short = A.alignBucketedExact(series, candlesAt(times.slice(cut)), opts);
    assert.ok(long.slice(0, cut).some((p) => 'value' in p), `${name}: the longer list holds values before the cut`);
    assert.deepEqual(values(short), values(long.slice(cut)), name);
  }
  // No carry-in where a sample older than two of the series' spacings is the last one, with a
  // seed of the caller's, or for the other fill modes.
  const candles = candlesAt(every(thursday + 15 * D, H, 4));
  const tf = () => '1h';
  const stopped = pts([[thursday - 7 * D, 1], [thursday, 2], [thursday + 15 * D + 2 * H, 3]]);
  const cases = [
    ['a series stopped for more than two weeks', stopped, { fillMode: 'previous' }, [null, null, 3, 3]],
    ['the caller\'s seed', pts([[thursday + 14 * D, 2], [thursday + 15 * D + 2 * H, 3]]), { fillMode: 'previous', seed: { seen: false } }, [null, null, 3, 3]],
    ['zero fill', pts([[thursday + 14 * D, 2], [thursday + 15 * D + 2 * H, 3]]), { fillValue: 0 }, [null, null, 3, 0]],
    ['a recent sample carries in', pts([[thursday + 14 * D, 2], [thursday + 15 * D + 2 * H, 3]]), { fillMode: 'previous' }, [2, 2, 3, 3]],
  ];
  for (const [name, series, opts, expected] of cases) {
    assert.deepEqual(values(A.alignBucketedExact(series, candles, { timeframeToInterval: tf, ...opts })), expected, name);
  }
});

test('a weekly level on monthly candles reads its newest week, inside its own range, also carried into a shorter list', () => {
  const D = 24 * H;
  const months = every(0, 1, 6).map((m) => Date.UTC(2024, m, 1) / 1000);
  // A 0-100 index sampled every Sunday from late December.
  const weekly = pts(every(Date.UTC(2023, 11, 24) / 1000, 7 * D, 26).map((t, i) => [t, 40 + (i % 7) * 10]));
  const opts = { timeframeToInterval: () => '1M', fillMode: 'previous', latest: true };
  const out = A.alignBucketedExact(weekly, candlesAt(months), opts);
  const newest = months.map((start, i) => {
    const end = months[i + 1] ?? Date.UTC(2024, 6, 1) / 1000;
    const inside = weekly.filter((p) => p.time >= start && p.time < end);
    return inside[inside.length - 1].value;
  });
  assert.deepEqual(values(out), newest);
  assert.ok(values(out).every((v) => v >= 0 && v <= 100));
  const short = A.alignBucketedExact(weekly, candlesAt(months.slice(2)), opts);
  assert.deepEqual(values(short), newest.slice(2));
  // Carried in before the first candle: the newest reading before it, not a month's total.
  const mid = candlesAt([Date.UTC(2024, 1, 10) / 1000]);
  const before = weekly.filter((p) => p.time < mid[0].time);
  assert.deepEqual(values(A.alignBucketedExact(weekly, mid, { ...opts, timeframeToInterval: () => '1d' })), [before[before.length - 1].value]);
});

test('liquidations at 12:00 and 13:00 sum into the 12:00 4h candle', () => {
  const day = 1704067200; // 2024-01-01 00:00 UTC
  const candles = candlesAt(every(day, 4 * H, 6));
  const out = A.alignBucketedExact(pts([[day + 12 * H, 10], [day + 13 * H, 5]]), candles,
    { timeframeToInterval: () => '4h', fillValue: 0 });
  assert.deepEqual(values(out), [null, null, null, 15, 0, 0]);
});

test('weekly candles opening on Monday collect their own week, not an epoch (Thursday) week', () => {
  const monday = 1704067200; // 2024-01-01 is a Monday
  const week = 7 * 24 * H;
  const candles = candlesAt(every(monday, week, 3));
  // Tuesday and Sunday of week 1, Monday of week 2, Wednesday of week 3
  const series = pts([[monday + 24 * H, 1], [monday + 6 * 24 * H, 2], [monday + week, 4], [monday + 2 * week + 2 * 24 * H, 8]]);
  const out = A.alignBucketedExact(series, candles, { timeframeToInterval: () => '1w', fillValue: 0 });
  assert.deepEqual(values(out), [3, 4, 8]);
});

test('monthly candles collect whole calendar months', () => {
  const jan = Date.UTC(2024, 0, 1) / 1000, feb = Date.UTC(2024, 1, 1) / 1000, mar = Date.UTC(2024, 2, 1) / 1000;
  const candles = candlesAt([jan, feb, mar]);
  const series = pts([[jan + 30 * 24 * H, 1], [feb + 28 * 24 * H, 2], [mar + 30 * 24 * H, 4], [mar + 31 * 24 * H, 99]]);
  const out = A.alignBucketedExact(series, candles, { timeframeToInterval: () => '1M', fillValue: 0 });
  assert.deepEqual(values(out), [1, 2, 4]);
});

test('a missing candle does not collect its neighbour\'s samples', () => {
  const candles = candlesAt([0, 2 * H]);
  const out = A.alignBucketedExact(pts([[0, 1], [H, 50], [2 * H, 2]]), candles, { timeframeToInterval: () => '1h' });
  assert.deepEqual(values(out), [1, 2]);
});

test('reconcileRange replaces the window with the fresh points and keeps the rest', () => {
  const day = 86400;
  const old = pts(every(0, day, 20).map((t) => [t, 1]));
  const fresh = pts([[5 * day, 2], [7 * day, 2]]);
  const out = A.reconcileRange(old, fresh, { from: 4 * day, to: 9 * day });
  assert.deepEqual(plain(out.map((p) => p.time / day)), [0, 1, 2, 3, 5, 7, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
  assert.equal(out.find((p) => p.time === 5 * day).value, 2);
  // An unusable range merges both lists.
  assert.equal(A.reconcileRange(old, fresh, { from: 9 * day, to: 4 * day }).length, 20);
  assert.equal(A.reconcileRange(old, fresh, {}).length, 20);
});

test('aggregated OI rows: time forms, value and missing rules, one row per time', () => {
  const rows = OI.normalize([
    { time: 1700000000000, value: 10, missing: [] },
    { time: '2023-11-14T22:13:20Z', value: 11, missing: ['Bybit', 3] },
    { time: 1699996400, value: 0 },
    { value: 1 },
    { time: 'bad', value: 1 },
  ]);
  assert.deepEqual(plain(rows), [
    { time: 1699996400, value: null, missing: [] },
    { time: 1700000000, value: 11, missing: ['Bybit'] },
  ]);
});

test('aggregated OI alignment: age limit and missing contracts make gaps', () => {
  const rows = [
    { time: 0, value: 5, missing: [] },
    { time: 2 * H, value: 6, missing: ['OKX'] },
    { time: 3 * H, value: 7, missing: [] },
  ];
  const out = OI.align(rows, candlesAt(every(0, H, 6)), 1800 + 3600);
  assert.deepEqual(values(out), [5, 5, null, 7, 7, null]);
  assert.equal(out[1].sourceTime, 0);
});
