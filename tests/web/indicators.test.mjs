import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageModules, plain } from '../fixtures/indicator-data.mjs';

const { KSV_indicators: I } = loadPageModules(['js/core/indicators.js']);

const series = (vals) => vals.map((v, i) => ({ time: 1000 + i * 60, close: v }));
const vals = (list) => plain(list.map((p) => ('value' in p ? p.value : null)));
const close = (actual, expected, eps, msg) =>
  assert.ok(Math.abs(actual - expected) <= eps, `${msg}: ${actual} vs ${expected}`);

// Wilder's smoothing over the classic 33-close example set; reference RSI(14)
// from the first value at the 15th close onwards.
const WILDER_CLOSES = [44.3389, 44.0902, 44.1497, 43.6124, 44.3278, 44.8264, 45.0955, 45.4245, 45.8433, 46.0826,
  45.8931, 46.0328, 45.6140, 46.2820, 46.2820, 46.0028, 46.0328, 46.4116, 46.2222, 45.6439, 46.2122, 46.2521, 45.7137,
  46.4515, 45.7835, 45.3548, 44.0288, 44.1783, 44.2181, 44.5672, 43.4205, 42.6628, 43.1314];
const WILDER_RSI = [70.53, 66.32, 66.55, 69.41, 66.36, 57.97, 62.93, 63.26, 56.06, 62.38, 54.71, 50.42, 39.99,
  41.46, 41.87, 45.46, 37.30, 33.08, 37.77];

test('rsi follows Wilder on the classic 33-close set', () => {
  const out = I.rsi(series(WILDER_CLOSES), 14);
  assert.equal(out.length, 33);
  assert.ok(out.slice(0, 14).every((p) => !('value' in p)));
  out.slice(14).forEach((p, i) => close(p.value, WILDER_RSI[i], 0.015, `rsi[${i + 14}]`));
});

test('rsi edge cases', () => {
  const rising = series(Array.from({ length: 15 }, (_, i) => i + 1));
  const rows = [
    ['14 points give 14 gaps', series(Array(14).fill(1)), 14, Array(14).fill(null)],
    ['15 rising points end at 99.0099', rising, 14, [...Array(14).fill(null), 100 - 100 / 101]],
    ['a flat stretch reads 0', series(Array(15).fill(3)), 14, [...Array(14).fill(null), 0]],
    ['period 1 uses 2', series([1, 2, 1]), 1, [null, null, 50]],
    ['period 0 uses 14', series(Array(15).fill(3)), 0, [...Array(14).fill(null), 0]],
    ['empty input', [], 14, []],
  ];
  for (const [name, input, period, expected] of rows) assert.deepEqual(vals(I.rsi(input, period)), expected, name);
});

test('sma and ema: seeding, lengths and defaults', () => {
  const rows = [
    ['sma of 5 with period 5 is their mean at the fifth', I.sma(series([1, 2, 3, 4, 5]), 5), [3]],
    ['sma period 6 over 5 points is empty', I.sma(series([1, 2, 3, 4, 5]), 6), []],
    ['sma period 0 means 1', I.sma(series([4, 5]), 0), [4, 5]],
    ['sma negative period means 1', I.sma(series([4, 5]), -3), [4, 5]],
    ['ema seeds with the mean, then smooths', I.ema(series([1, 2, 3, 4]), 3), [2, 3]],
    ['ema period 5 over 4 points is empty', I.ema(series([1, 2, 3, 4]), 5), []],
  ];
  for (const [name, out, expected] of rows) assert.deepEqual(vals(out), expected, name);
  assert.equal(I.sma(series([1, 2, 3, 4, 5]), 5)[0].time, 1000 + 4 * 60);
  assert.equal(I.ema(series([1, 2, 3, 4]), 3)[0].time, 1000 + 2 * 60);
});

test('bollinger uses the population variance and never a negative root', () => {
  const b = I.bollinger(series([1, 2, 3, 4, 5]), 5, 2);
  close(b.basis[0].value, 3, 1e-12, 'basis');
  close(b.upper[0].value, 3 + 2 * Math.sqrt(2), 1e-12, 'upper');
  close(b.lower[0].value, 3 - 2 * Math.sqrt(2), 1e-12, 'lower');
  const flat = I.bollinger(series(Array(30).fill(0.1 + 0.2)), 20, 'x');
  assert.equal(flat.basis.length, 11);
  flat.upper.forEach((p, i) => assert.equal(p.value, flat.basis[i].value));
  assert.deepEqual(plain(I.bollinger(series([1]), 5, 2)), { basis: [], upper: [], lower: [] });
  // A quiet window at a six-figure price keeps its small deviation.
  const quiet = I.bollinger(series([100000.01, 100000.02, 100000.03, 100000.04, 100000.05]), 5, 1);
  close(quiet.upper[0].value - quiet.basis[0].value, Math.sqrt(2) / 100, 1e-9, 'quiet sd');
});

test('macd: first signal after 34 points, one point per input', () => {
  const ramp = (n) => series(Array.from({ length: n }, (_, i) => i));
  const empty = { macd: [], signal: [], histogram: [] };
  assert.deepEqual(plain(I.macd(ramp(26))), empty);
  assert.deepEqual(plain(I.macd(ramp(27))), empty);
  assert.deepEqual(plain(I.macd(ramp(33))), empty);
  const out = I.macd(ramp(40));
  assert.equal(out.macd.length, 40);
  assert.equal(out.macd.findIndex((p) => 'value' in p), 25);
  assert.equal(out.signal.findIndex((p) => 'value' in p), 33);
  assert.equal(out.histogram.findIndex((p) => 'value' in p), 33);
  // On a ramp both averages lag by (n - 1) / 2, so the line is (26 - 12) / 2.
  out.macd.slice(25).forEach((p) => close(p.value, 7, 1e-9, 'macd'));
  out.signal.slice(33).forEach((p) => close(p.value, 7, 1e-9, 'signal'));
  out.histogram.slice(33).forEach((p) => close(p.value, 0, 1e-9, 'histogram'));
});

test('input normalisation: value when close is not finite, unusable elements dropped', () => {
  const input = [
    { time: 1, close: 'x', value: 2 },
    { time: 2, close: null, value: 4 },
    { time: 3 },
    { time: 'bad', close: 1 },
    null,
    { time: '4', close: '6' },
  ];
  assert.deepEqual(vals(I.sma(input, 1)), [2, 4, 6]);
  assert.equal(I.rsi(input, 14).length, 3);
  assert.equal(I.mayerMultiple(input, 200).length, 3);
  assert.equal(I.sma('nope', 3).length, 0);
});

test('mayer multiple against its 200-point mean', () => {
  const closes = [...Array(199).fill(10), 20];
  const out = I.mayerMultiple(series(closes), 200);
  assert.equal(out.length, 200);
  assert.ok(out.slice(0, 199).every((p) => !('value' in p)));
  close(out[199].value, 20 / ((199 * 10 + 20) / 200), 1e-12, 'mm');
  assert.ok(I.mayerMultiple(series(closes.slice(0, 199))).every((p) => !('value' in p)), 'absent period is 200');
  assert.deepEqual(vals(I.mayerMultiple(series([3, 5]), 0)), [1, 1]);
  assert.deepEqual(vals(I.mayerMultiple(series([0, 5]), 1)), [null, 1]);
});

test('vpvr spreads each candle\'s volume over the bins its range covers', () => {
  const candles = [
    { time: 1, low: 0, high: 10, volume: 100 },
    { time: 2, low: 10, high: 20, volume: 50 },
    { time: 3, low: 5, high: 5, volume: 999 },
  ];
  const bins = I.vpvr(candles, 10); // 10 is below the minimum of 20
  assert.equal(bins.length, 20);
  bins.forEach((b, j) => {
    close(b.price, j + 0.5, 1e-9, 'bin centre');
    close(b.volume, j < 10 ? 10 : 5, 1e-9, 'bin volume');
  });
  const total = bins.reduce((s, b) => s + b.volume, 0);
  close(total, 150, 1e-9, 'the flat candle is lost');
  assert.equal(I.vpvr([{ low: 5, high: 5, volume: 1 }, { low: 5, high: 5, volume: 1 }]).length, 0);
  assert.equal(I.vpvr([candles[0]]).length, 0);
});
