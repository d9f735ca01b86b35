import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageModules } from '../fixtures/indicator-data.mjs';

const { KSV_charts: C } = loadPageModules(['js/core/charts.js']);

// Closes alternating by a factor e^±r: every log return is ±r, so the
// population deviation of any 20-return window is exactly r.
function alternating(count, step, r = 0.01) {
  return Array.from({ length: count }, (_, i) => ({ time: i * step, close: 100 * Math.exp(i % 2 ? r : 0) }));
}

test('annualised volatility uses each timeframe\'s own bar length', () => {
  const rows = [['1m', 60], ['5m', 300], ['15m', 900], ['1h', 3600], ['4h', 14400], ['1d', 86400], ['1w', 604800], ['1M', 2592000]];
  for (const [tf, bar] of rows) {
    const out = C.computeVolatilitySeriesFromCandles(alternating(40, bar), { windowSize: 20, timeframe: tf });
    const expected = 0.01 * Math.sqrt(31536000 / bar) * 100;
    assert.ok(Math.abs(out.at(-1).value - expected) < 1e-9 * expected, `${tf}: ${out.at(-1).value} vs ${expected}`);
  }
});

test('volatility carries one value per candle, the first window backwards', () => {
  const candles = alternating(30, 3600);
  const out = C.computeVolatilitySeriesFromCandles(candles, { windowSize: 20, timeframe: '1h' });
  assert.equal(out.length, 30);
  assert.equal(out[0].value, out[20].value);
  assert.equal(C.computeVolatilitySeriesFromCandles(candles.slice(0, 20), { timeframe: '1h' }).length, 0);
});
