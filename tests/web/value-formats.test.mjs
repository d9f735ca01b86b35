import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

const DASH = '\u2014';
const NOT_NUMBERS = [NaN, Infinity, -Infinity, null, undefined, '12', {}];

function page({ unit = 'btc', slotIds = {}, orderFlow } = {}) {
  const globals = {
    KSV_communityPanels: { getSlotIdByIndex: (i) => slotIds[i] ?? null },
  };
  if (orderFlow) globals.KSV_orderFlow = orderFlow;
  const w = loadScripts(['js/core/value-formats.js'], { globals });
  const state = { indicatorParams: { oiAggregated: { unit } } };
  return { w, state, f: w.KSV_valueFormats.createValueFormats({ getState: () => state }) };
}

test('USD, percent, volume and bitcoin formats by magnitude', () => {
  const { f } = page();
  const rows = [
    ['formatUsd', 2.5e9, '$2.50B'], ['formatUsd', 1234567, '$1.23M'], ['formatUsd', -1500, '$-1.50K'],
    ['formatUsd', 999.994, '$999.99'], ['formatUsd', 0, '$0.00'],
    ['formatPct', 1.234, '+1.23%'], ['formatPct', 0, '0.00%'], ['formatPct', -0.5, '-0.50%'],
    ['formatVolumeValue', 987.6, '988'], ['formatVolumeValue', 1000, '1.00K'], ['formatVolumeValue', 3.21e9, '3.21B'],
    ['formatVolumeValue', -2500000, '-2.50M'],
    ['formatBitcoinQuantity', 2500000, '2.50M BTC'], ['formatBitcoinQuantity', 85432.1, '85.43K BTC'],
    ['formatBitcoinQuantity', 12.3456, (12.3456).toLocaleString(undefined, { maximumFractionDigits: 2 }) + ' BTC'],
  ];
  for (const [name, value, expected] of rows) assert.equal(f[name](value), expected, `${name}(${value})`);
});

test('every format reads a dash for anything that is not a finite number', () => {
  const { f } = page();
  for (const v of NOT_NUMBERS) {
    for (const name of ['formatUsd', 'formatPct', 'formatVolumeValue', 'formatBitcoinQuantity']) {
      assert.equal(f[name](v), DASH, `${name}(${String(v)})`);
    }
    for (const key of ['oi', 'funding', 'hashRate', 'm2', 'communitySlot1', 'unknownPanel']) {
      assert.equal(f.formatDerivativeCrosshairValue(key, v), DASH, `${key}(${String(v)})`);
    }
  }
});

test('crosshair value text per panel', () => {
  const { f } = page();
  const rows = [
    ['oi', 85432.1, '85.43K BTC'],
    ['oiAggregated', 2500000, '2.50M BTC'],
    ['optionsOpenInterest', 3.4e10, '$34.00B'],
    ['etf', -250000000, '$-250.00M'],
    ['liquidations', -1200000, '$1.20M'],
    ['netLongs', 51.234, '51.23%'], ['netShorts', 48.766, '48.77%'], ['volatility', 42, '42.00%'],
    ['funding', 0.01, '+0.0100%'], ['funding', -0.005, '-0.0050%'], ['funding', 0, '+0.0000%'],
    ['fundingExchange', 0.0123, '+0.0123%'],
    ['longShort', 1.2345, '1.23'], ['mvrv', 2.5, '2.50'], ['nupl', 0.61, '0.61'], ['puell', 1, '1.00'],
    ['realizedPl', -3.333, '$-3.33'], ['realizedPl', -2576159684, '$-2.58B'], ['realizedPl', 4.2e8, '$420.00M'], ['vdd', 12, '12.00'], ['macd', -120.456, '-120.46'],
    ['fearGreed', 72.6, '73 pts'], ['trends', 40, '40 pts'],
    ['dominance', 54.32, '54.3%'],
    ['sopr', 1.00234, '1.002'],
    ['hashRate', 6.5e20, '650.00 EH/s'], ['hashRate', 2.5e17, '250.00 PH/s'], ['hashRate', 3e12, '3.00 TH/s'], ['hashRate', 999.6, '1000'],
    ['rsi', 55.55, '55.5%'],
    ['mayerMultiple', 1.2345, '1.23\u00d7'],
    ['confluence', -37.6, '-38'],
    ['m2', 2.1e13, '$21.00T'], ['m2', 5.5e11, '$550.00B'], ['m2', 123456789, '$123456789'],
    ['dxy', 104.27, '104.3'],
    ['someFuturePanel', 1.23456789, '1.23456789'],
  ];
  for (const [key, value, expected] of rows) assert.equal(f.formatDerivativeCrosshairValue(key, value), expected, `${key} ${value}`);
});

test('the aggregated open interest follows its unit setting on every call', () => {
  const { f, state } = page({ unit: 'usd' });
  assert.equal(f.formatDerivativeCrosshairValue('oiAggregated', 2.5e10), '$25.00B');
  state.indicatorParams.oiAggregated.unit = 'btc';
  assert.equal(f.formatDerivativeCrosshairValue('oiAggregated', 2.5e5), '250.00K BTC');
});

test('extra slots: script output by size, order-flow slots through the order-flow module', () => {
  const calls = [];
  const orderFlow = { formatValue: (id, v) => { calls.push([id, v]); return `flow ${id} ${v}`; } };
  const { f } = page({ slotIds: { 0: 'script:abc', 1: 'orderflow:cvd' }, orderFlow });
  const rows = [
    ['communitySlot1', 0.523160000001, '0.5232'],
    ['communitySlot1', 0, '0.00'],
    ['communitySlot1', -0.25, '-0.2500'],
    ['communitySlot1', 1234.5678, '1234.57'],
    ['communitySlot2', 12, 'flow cvd 12'],
    ['communitySlot3', 0.5, '0.5000'], // a free slot has no id
  ];
  for (const [key, value, expected] of rows) assert.equal(f.formatDerivativeCrosshairValue(key, value), expected, `${key} ${value}`);
  assert.deepEqual(calls, [['cvd', 12]]);
});

test('an order-flow slot without the order-flow module falls back to the plain slot format', () => {
  const { f } = page({ slotIds: { 5: 'orderflow:takerDelta' } });
  assert.equal(f.formatDerivativeCrosshairValue('communitySlot6', 0.12345), '0.1235');
});

test('an axis limited to a domain labels the values inside it and leaves ticks beyond it blank', () => {
  const { w } = page();
  const pct = (v) => (Number.isFinite(v) ? v.toFixed(1) + '%' : DASH);
  const rows = [
    // [low, high, value, text]
    [0, 100, 0, '0.0%'], [0, 100, 100, '100.0%'], [0, 100, 50, '50.0%'], [0, 100, 100.00000000001, '100.0%'],
    [0, 100, 102, ''], [0, 100, 120, ''], [0, 100, -2, ''], [0, 100, -0.1, ''],
    [0, null, 1e12, '1000000000000.0%'], [0, null, -0.02, ''],
    [null, 1, -50, '-50.0%'], [null, 1, 1.5, ''],
    [-100, 100, -100, '-100.0%'], [-100, 100, -110, ''],
    [0, 100, NaN, DASH],
  ];
  for (const [low, high, value, text] of rows) {
    assert.equal(w.KSV_valueFormats.withinDomain(pct, low, high)(value), text, `${low}..${high}: ${value}`);
  }
});

test('a bounded panel\'s crosshair tag reads nothing beyond the values its series can take, at its bounds it reads them', () => {
  const flow = { formatValue: (id, v) => `flow ${id} ${v}`, axisDomain: (id) => ({ takerBuyRatio: [0, 1], takerDeltaPctl: [0, 100] })[id] || null };
  const { f } = page({ slotIds: { 5: 'orderflow:takerBuyRatio', 6: 'orderflow:takerDeltaPctl', 7: 'orderflow:takerDelta' }, orderFlow: flow });
  const rows = [
    // [panel key, value beyond its reach, value at its bound, that value's text]
    ['rsi', 104.3, 100, '100.0%'], ['rsi', -3.2, 0, '0.0%'],
    ['fearGreed', 112, 100, '100 pts'], ['trends', -4, 0, '0 pts'], ['dominance', 100.4, 100, '100.0%'],
    ['nupl', 1.2, 1, '1.00'], ['confluence', -118, -100, '-100'], ['confluence', 104, 100, '100'],
    ['oi', -500, 0, '0 BTC'], ['oiAggregated', -2e5, 0, '0 BTC'], ['optionsOpenInterest', -1e9, 0, '$0.00'],
    ['longShort', -0.05, 0, '0.00'], ['volatility', -2, 0, '0.00%'], ['mvrv', -0.3, 0, '0.00'], ['sopr', -0.01, 0, '0.000'],
    ['puell', -0.2, 0, '0.00'], ['hashRate', -1e20, 0, '0'], ['vdd', -1, 0, '0.00'], ['m2', -1e12, 0, '$0'],
    ['dxy', -3, 0, '0.0'], ['mayerMultiple', -0.1, 0, '0.00\u00d7'],
    ['communitySlot6', 1.08, 1, 'flow takerBuyRatio 1'], ['communitySlot7', -6, 0, 'flow takerDeltaPctl 0'],
  ];
  for (const [key, beyond, bound, text] of rows) {
    assert.equal(f.formatDerivativeCrosshairValue(key, beyond), '', `${key} ${beyond}`);
    assert.equal(f.formatDerivativeCrosshairValue(key, bound), text, `${key} ${bound}`);
  }
  // Signed or open panels read every value.
  const open = [['funding', -0.5, '-0.5000%'], ['netLongs', -1.5, '-1.50%'], ['macd', -250, '-250.00'], ['realizedPl', -3, '$-3.00'],
    ['liquidations', -2e6, '$2.00M'], ['etf', -3e8, '$-300.00M'], ['communitySlot8', -5e6, 'flow takerDelta -5000000'], ['communitySlot1', 250, '250.00']];
  for (const [key, value, text] of open) assert.equal(f.formatDerivativeCrosshairValue(key, value), text, `${key} ${value}`);
});
