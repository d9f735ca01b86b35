// The indicator settings model: field clamping (inline, popover, restored), the MACD order,
// appearance fields and the merge at start, the active count and the catalogue search.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/indicators.js', 'js/core/indicator-settings.js']);
const S = w.KSV_indicatorSettings;
const field = (key, name, list = S.inlineFields(key)) => list.find((f) => f.field === name);

test('inline and popover values are rounded to the step and kept inside the field limits', () => {
  const rows = [
    // [key, field, typed, inline result, popover result]
    ['rsi', 'period', '0', 2, 2],
    ['rsi', 'period', '14.4', 14, 14],
    ['vpvr', 'bins', '1000000000', 200, 200],
    ['vpvr', 'bins', '-5', 10, 10],
    ['takerDeltaPctl', 'lookback', '1e12', 1000, 1000],
    ['bollinger', 'mult', '0.34', 0.3, 0.3],
    ['bollinger', 'period', '1', 1, 2],
    ['macd', 'slow', '1', 1, 2],
    ['sma', 'period', 'abc', null, null],
  ];
  for (const [key, name, typed, inline, popover] of rows) {
    assert.equal(S.clampFieldValue(typed, field(key, name)), inline, `inline ${key}.${name} ${typed}`);
    assert.equal(S.clampFieldValue(typed, field(key, name, S.popoverFields(key))), popover, `popover ${key}.${name} ${typed}`);
  }
});

test('the MACD fast period stays below the slow one', () => {
  assert.deepEqual(plain(S.applyMacdOrder({ fast: 12, slow: 10, signal: 9 }, 'slow')), { fast: 12, slow: 13, signal: 9 });
  assert.deepEqual(plain(S.applyMacdOrder({ fast: 30, slow: 26, signal: 9 }, 'fast')), { fast: 25, slow: 26, signal: 9 });
});

test('a huge stored bin count or lookback is clamped when the settings are restored', () => {
  const params = { vpvr: { bins: 1e9 }, takerDeltaPctl: { lookback: 5e8 }, rsi: { period: 'x' },
    oiAggregated: { unit: 'btc' }, openInterest: { mainOverlay: true } };
  S.clampIndicatorParams(params);
  assert.deepEqual(plain(params), { vpvr: { bins: 200 }, takerDeltaPctl: { lookback: 1000 }, rsi: { period: 14 },
    oiAggregated: { unit: 'btc' }, openInterest: { mainOverlay: true } });
  assert.equal(S.clampIndicatorParams(null), null);
});

test('vpvr never throws on a huge bin count (regression: RangeError from a billion bins)', () => {
  const candles = [{ low: 1, high: 3, volume: 10 }, { low: 2, high: 5, volume: 5 }];
  const bins = w.KSV_indicators.vpvr(candles, 1e9);
  assert.ok(bins.length > 0 && bins.length <= 200);
  assert.ok(Math.abs(bins.reduce((a, b) => a + b.volume, 0) - 15) < 1e-9);
});

test('appearance fields: widths and opacities clamped, colours checked and lower-cased', () => {
  const rows = [
    // [field, raw, checked, stored]
    ['lineWidth', '9', false, 5],
    ['lineWidth', '', false, 2],
    ['lineWidth', '0', false, 2],
    ['opacity', '5', false, 10],
    ['opacity', '', false, 100],
    ['fillOpacity', '150', false, 100],
    ['color', '#FFAA00', false, '#ffaa00'],
    ['color', 'red', false, '#62a9ff'],
    ['showLastValueName', '', true, true],
    ['lineStyle', 'dashed', false, 'dashed'],
  ];
  for (const [name, raw, checked, stored] of rows) {
    const rec = S.defaultAppearance();
    assert.equal(S.applyAppearanceField(rec, name, raw, checked), stored, `${name} ${raw}`);
  }
  const kept = Object.assign(S.defaultAppearance(), { color: '#123456' });
  assert.equal(S.applyAppearanceField(kept, 'color', 'nope', false), '#123456', 'a rejected colour keeps the previous one');
});

test('appearance at start: stored map, then the records in the state, then the defaults', () => {
  const merged = S.mergeAppearance({ rsi: { color: '#111111', lineWidth: 4 }, junk: 3 }, { rsi: { color: '#222222' } });
  assert.equal(merged.rsi.color, '#222222');
  assert.equal(merged.rsi.lineWidth, 2, 'the state record replaces the stored one whole');
  assert.equal(merged.macd.signalColor, '#27cf72');
  assert.equal(merged.junk, undefined);
  assert.equal(Object.keys(merged).length, S.APPEARANCE_KEYS.length);
  assert.equal(Object.keys(S.mergeAppearance('not json', null)).length, S.APPEARANCE_KEYS.length);
});

test('active count and search', () => {
  assert.equal(S.countActive({ orderbookHeatmap: true, rsi: false, sma: 1 }), 1);
  assert.equal(S.matchRows('  '), null);
  const oi = S.matchRows('OI');
  assert.ok(oi.includes('openInterest') && oi.includes('oiAggregated'));
  assert.ok(!oi.includes('rsi'));
  assert.deepEqual(plain(S.matchRows('mayer')), ['mayerMultiple']);
});

test('the picked part of an appearance record: default colours, width and style are not picks', () => {
  const rows = [
    // [record, picked fields expected]
    [{}, {}],
    [S.defaultAppearance(), { seriesType: 'line', opacity: 100, fillOpacity: 100, showLastValueName: false }],
    [{ color: '#FF0000', positiveColor: '#27CF72', lineWidth: '2', lineStyle: 'dashed' }, { color: '#FF0000', lineStyle: 'dashed' }],
    [{ lineWidth: 4, lineStyle: 'solid', signalColor: '#27cf72', shortColor: '#000000' }, { lineWidth: 4, shortColor: '#000000' }],
    [{ color: '', visibleMetrics: { btc: false } }, { visibleMetrics: { btc: false } }],
  ];
  for (const [record, expected] of rows) assert.deepEqual(plain(S.chosenAppearance(record)), expected, JSON.stringify(record));
  assert.deepEqual(plain(S.chosenAppearance(null)), {});
});

test('every panel key has a display name that is not its key', () => {
  const keys = ['volume', 'openInterest', 'oiAggregated', 'netLongs', 'fundingRateExchange', 'optionsOpenInterest', 'etfNetInflow',
    'realizedPl', 'confluence', 'takerDelta', 'takerBuyRatio', 'cvd', 'communitySlot1', 'communitySlot5'];
  for (const key of keys) assert.notEqual(S.displayName(key), key, key);
  assert.equal(S.displayName('openInterest'), 'Open Interest');
  assert.equal(S.displayName('rsi'), 'RSI');
  assert.equal(S.displayName('communitySlot3'), 'Community indicator');
});
