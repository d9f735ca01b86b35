import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const require = createRequire(import.meta.url);
const A = require('../../web/js/core/assistant-analysis.js');

const I = 900;
const T0 = 1_700_000_100 - (1_700_000_100 % I);

// Closes swing between about 100 and 105 with a 16-candle period: a clean range.
function ranging(count, start = T0, base = 102.5) {
  return Array.from({ length: count }, (_, i) => {
    const close = base + 2.2 * Math.sin((i * 2 * Math.PI) / 16);
    const open = base + 2.2 * Math.sin(((i - 1) * 2 * Math.PI) / 16);
    return { time: start + i * I, open, close, high: Math.max(open, close) + 0.4, low: Math.min(open, close) - 0.4 };
  });
}

function trending(count, start = T0, from = 100, step = 0.05) {
  return Array.from({ length: count }, (_, i) => {
    const open = from + step * i;
    const close = open + step;
    return { time: start + i * I, open, close, high: close + 0.02, low: open - 0.02 };
  });
}

const nowAfter = (candles) => candles.at(-1).time + I + 1;

test('invalid intervals answer only the method, detected false and the reason', () => {
  for (const interval of [0, -900, '900', NaN, Infinity]) {
    assert.deepEqual(A.detectConsolidation(ranging(100), { intervalSeconds: interval }),
      { method: 'range-v1', detected: false, reason: 'invalid-interval' }, String(interval));
  }
});

test('normalizeCandles keeps valid candles, the later duplicate, sorted, from the last 2000', () => {
  const rows = [
    { time: 300, open: 2, high: 3, low: 1, close: 2 },
    { time: 100, open: '2', high: '3', low: '1', close: '2.5' },
    { time: 200, open: 2, high: 3, low: 2.2, close: 2 }, // low above close: dropped
    { time: 300, open: 2, high: 4, low: 1, close: 3 }, // later duplicate wins
    { time: 0, open: 1, high: 1, low: 1, close: 1 },
    { time: 400, open: 1, high: 1, low: 0, close: 1 },
    null,
    { time: 500, open: 1, high: 2, low: 1, close: NaN },
  ];
  assert.deepEqual(A.normalizeCandles(rows), [
    { time: 100, open: 2, high: 3, low: 1, close: 2.5 },
    { time: 300, open: 2, high: 4, low: 1, close: 3 },
  ]);
  assert.deepEqual(A.normalizeCandles('x'), []);
  const long = trending(2100);
  const norm = A.normalizeCandles(long);
  assert.equal(norm.length, 2000);
  assert.equal(norm[0].time, long[100].time);
});

test('a clean range over the whole tail is found and marked start-censored', () => {
  const candles = ranging(300);
  const r = A.detectConsolidation(candles, { intervalSeconds: I, nowSeconds: nowAfter(candles) });
  assert.equal(r.detected, true);
  assert.equal(r.status, 'candidate');
  assert.equal(r.source, 'selected-chart-closed-candles');
  assert.equal(r.candleCount, 300);
  assert.equal(r.startCensored, true);
  assert.equal(r.stale, false);
  assert.equal(r.durationSeconds, 300 * I);
  assert.equal(r.durationDays, (300 * I) / 86400);
  assert.equal(r.endTime, candles.at(-1).time + I);
  assert.ok(r.lower > 99 && r.upper < 106 && r.widthPct < 10);
  assert.ok(r.upperTouches >= 2 && r.lowerTouches >= 2);
  assert.deepEqual(r.parameters, { minimumCandles: 32, maxWidthPct: 10 });
});

test('a range after a strong trend is found near its own length and not censored', () => {
  const trend = trending(240, T0, 40, 0.25); // 40 -> 100
  const range = ranging(60, T0 + 240 * I, 102.5);
  const candles = [...trend, ...range];
  const r = A.detectConsolidation(candles, { intervalSeconds: I, nowSeconds: nowAfter(candles) });
  assert.equal(r.detected, true);
  assert.equal(r.startCensored, false);
  assert.ok(r.candleCount >= 50 && r.candleCount <= 70, `candleCount ${r.candleCount}`);
  assert.equal(r.usableCandles, 300);
});

test('ranges that are not: a steady trend, a flat series, too little contiguous history', () => {
  const trend = trending(200, T0, 100, 0.03); // +6 % over the window: inside a 10 % band
  const rt = A.detectConsolidation(trend, { intervalSeconds: I, nowSeconds: nowAfter(trend) });
  assert.equal(rt.detected, false);
  assert.equal(rt.reason, 'no-supported-range');

  const flat = Array.from({ length: 100 }, (_, i) => ({ time: T0 + i * I, open: 5, high: 5, low: 5, close: 5 }));
  assert.equal(A.detectConsolidation(flat, { intervalSeconds: I, nowSeconds: nowAfter(flat) }).reason, 'no-supported-range');

  // 40 candles with a 3-hour hole before the last 20.
  const gapped = [...ranging(20), ...ranging(20, T0 + 20 * I + 3 * 3600)];
  const rg = A.detectConsolidation(gapped, { intervalSeconds: I, nowSeconds: nowAfter(gapped) });
  assert.equal(rg.detected, false);
  assert.equal(rg.reason, 'insufficient-contiguous-history');
  assert.equal(rg.usableCandles, 20);
  assert.equal(rg.loadedCandles, 40);
  assert.equal(rg.excludedGap, true);
  assert.equal(rg.lastObservationTime, gapped.at(-1).time);
});

test('the forming candle is never used, and an old range is stale', () => {
  const candles = ranging(100);
  const formingNow = candles.at(-1).time + 10; // the last candle is still forming
  const r = A.detectConsolidation(candles, { intervalSeconds: I, nowSeconds: formingNow });
  assert.equal(r.loadedCandles, 99);
  assert.equal(r.lastObservationTime, candles.at(-2).time);

  const late = A.detectConsolidation(candles, { intervalSeconds: I, nowSeconds: nowAfter(candles) + 3 * I });
  assert.equal(late.detected, true);
  assert.equal(late.stale, true);
});

test('loads as a page script under its global', () => {
  const w = loadScripts(['js/core/assistant-analysis.js']);
  assert.equal(w.KSV_assistantAnalysis.METHOD, 'range-v1');
  assert.deepEqual(plain(w.KSV_assistantAnalysis.detectConsolidation([], { intervalSeconds: 60 })).reason,
    'insufficient-contiguous-history');
});
