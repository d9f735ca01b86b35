import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/candle-columns.js', 'js/core/backtest-engine.js', 'js/core/rule-builder.js']);
const B = w.KSV_backtest;
const R = w.KSV_ruleBuilder;

const H = 3600;
function candles(closes, extra = () => ({})) {
  return closes.map((close, i) => ({
    time: 1_700_000_000 + i * H, open: close, high: close + 1, low: close - 1, close, volume: 50, ...extra(i),
  }));
}

test('aligned fields: added only when the list has a finite point; a candle without one gets 0', () => {
  const cs = candles([1, 2, 3]);
  const out = B.buildBacktestCandles({
    candles: cs,
    derivatives: {
      fundingRateAligned: [{ time: cs[0].time, value: 0.01 }, { time: cs[2].time, value: -0.02 }],
      openInterestAligned: [{ time: cs[1].time, value: NaN }], // no finite point: field absent
      mvrvAligned: [],
    },
  });
  assert.deepEqual(plain(out.map((c) => c.funding_rate)), [0.01, 0, -0.02]);
  assert.ok(!('open_interest' in out[0]) && !('mvrv' in out[0]));
  assert.notEqual(out[0], cs[0], 'copies, not the chart candles');
  assert.equal(cs[0].funding_rate, undefined);
  assert.deepEqual([...B.buildBacktestCandles({ candles: [] })], []);
  assert.deepEqual([...B.buildBacktestCandles(null)], []);
});

test('computed fields on hand-checked series', () => {
  const rising = B.injectIndicators(candles(Array.from({ length: 40 }, (_, i) => 100 + i)));
  const last = rising.at(-1);
  const rows = [
    ['rsi', 100], // no losses
    ['atr', 2], // high - low is 2 and each close sits inside the next range
    ['ema_9', 139 - 4], // a linear series lags its EMA(9) by (9 - 1) / 2 steps
    ['macd_line', round2((26 - 12) / 2)],
    ['bb_middle', 129.5],
    ['price_change', round2(((139 - 132) / 132) * 100)],
    ['volume_ratio', 1],
    ['ema_200', 0], // too few candles
  ];
  for (const [key, expected] of rows) assert.equal(last[key], expected, key);
  assert.equal(last.macd_histogram, round2(7 - last.macd_signal));

  const zigzag = B.injectIndicators(candles(Array.from({ length: 30 }, (_, i) => 100 + (i % 2))));
  assert.equal(zigzag[14].rsi, 50); // seven gains and seven losses of 1
  assert.equal(zigzag.at(-1).bb_upper, 101.5);
  assert.equal(zigzag.at(-1).bb_lower, 99.5);

  const short = B.injectIndicators(candles([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]));
  for (const key of ['rsi', 'atr', 'macd_line', 'macd_signal', 'bb_upper', 'bb_middle', 'ema_50', 'ema_200', 'stoch_rsi_k']) {
    assert.ok(short.every((c) => c[key] === 0), key);
  }
});

test('percentile ranks need 20 earlier values and never count the current one', () => {
  const values = [...Array.from({ length: 20 }, (_, i) => i + 1), 10, NaN, 30];
  const cs = B.injectIndicators(candles(values.map(() => 100), (i) => ({ funding_rate: values[i] })));
  assert.equal(cs[19].funding_pctl, 0);
  assert.equal(cs[20].funding_pctl, 50); // 10 of the 20 earlier values are <= 10
  assert.equal(cs[21].funding_pctl, 0); // not finite
  assert.equal(cs[22].funding_pctl, 100);
  const none = B.injectIndicators(candles([1, 2, 3]));
  assert.equal(none[0].funding_pctl, 0);
  assert.equal(none[0].oi_change, 0);
});

test('a second enrichment of the same candles reuses the columns; a changed close recomputes', () => {
  const closes = Array.from({ length: 60 }, (_, i) => 100 + Math.sin(i / 3) * 5);
  const first = B.injectIndicators(candles(closes));
  const again = B.injectIndicators(candles(closes));
  assert.deepEqual(again.map((c) => c.rsi), first.map((c) => c.rsi));
  const moved = closes.slice();
  moved[59] += 10;
  const changed = B.injectIndicators(candles(moved));
  assert.ok(changed.at(-1).rsi > first.at(-1).rsi);
  assert.equal(changed[10].rsi, first[10].rsi);
  assert.equal(B.injectIndicators('x'), 'x');
});

test('a repeat over the same candles is served from the cache; any change to a candle or an aligned point is not', () => {
  const enrich = (B2, cs, d) => B2.injectIndicators(B2.buildBacktestCandles({ candles: cs, derivatives: d }));
  const closes = Array.from({ length: 80 }, (_, i) => 100 + Math.sin(i / 4) * 6);
  const chart = candles(closes, (i) => ({ takerBuyQuote: 20 + (i % 5) }));
  const derivatives = { fundingRateAligned: chart.map((c, i) => ({ time: c.time, value: (i % 7) - 3 })) };
  const first = enrich(B, chart, derivatives);
  assert.equal(enrich(B, chart, derivatives), first, 'same candles: the kept result');
  // A fresh module has no cache: what every changed input must come out as.
  const fresh = () => enrich(loadScripts(['js/core/candle-columns.js', 'js/core/backtest-engine.js']).KSV_backtest, chart, derivatives);
  const changes = [
    ['a close in the middle, changed in place', () => { chart[40].close += 3; }],
    ['the forming candle replaced', () => { chart[79] = { ...chart[79], high: chart[79].high + 5 }; }],
    ['a field added to one candle', () => { chart[10].baseVolume = 7; }],
    ['a candle appended', () => { chart.push({ ...chart[79], time: chart[79].time + H }); }],
    ['an aligned point changed in place', () => { derivatives.fundingRateAligned[5].value = 9; }],
    ['an aligned list added', () => { derivatives.mvrvAligned = [{ time: chart[3].time, value: 2 }]; }],
  ];
  let previous = first;
  for (const [name, change] of changes) {
    change();
    const now = enrich(B, chart, derivatives);
    assert.notEqual(now, previous, name);
    assert.deepEqual(plain(now), plain(fresh()), name);
    previous = now;
  }
  assert.equal(previous.at(-1).mvrv, 0);
  assert.equal(previous[3].mvrv, 2);
  assert.equal(previous[10].baseVolume, 7);
});

test('the kept copies stay as buildBacktestCandles made them: the computed fields are on other copies', () => {
  const chart = candles(Array.from({ length: 30 }, (_, i) => 50 + i));
  const d = { fundingRateAligned: [{ time: chart[2].time, value: 0.5 }] };
  const built = B.buildBacktestCandles({ candles: chart, derivatives: d });
  const enriched = B.injectIndicators(built);
  assert.equal(B.buildBacktestCandles({ candles: chart, derivatives: d }), built);
  assert.ok(!('rsi' in built[29]) && enriched[29].rsi === 100);
  assert.equal(enriched[2].funding_rate, 0.5);
  assert.deepEqual(plain(Object.keys(enriched[0]).slice(0, 7)), ['time', 'open', 'high', 'low', 'close', 'volume', 'funding_rate']);
  assert.ok(chart.every((c) => !('funding_rate' in c) && !('rsi' in c)), 'the chart candles are never written');
});

test('candles of several key layouts keep their own fields, in their own order', () => {
  const chart = [
    { time: 1, open: 1, high: 2, low: 0, close: 1, volume: 5 },
    { close: 2, time: 2, open: 2, high: 3, low: 1, volume: 5, takerBuyQuote: 3 },
    { time: 3, open: 3, high: 4, low: 2, close: 3, volume: 5, label: 'x' },
  ];
  const out = B.injectIndicators(B.buildBacktestCandles({ candles: chart, derivatives: { mvrvAligned: [{ time: 2, value: 1.5 }] } }));
  assert.deepEqual(plain(Object.keys(out[1]).slice(0, 8)), ['close', 'time', 'open', 'high', 'low', 'volume', 'takerBuyQuote', 'mvrv']);
  assert.equal(out[2].label, 'x');
  assert.ok(!('takerBuyQuote' in out[0]) && !('label' in out[1]));
  assert.deepEqual(plain(out.map((c) => c.mvrv)), [0, 1.5, 0]);
  assert.ok(out.every((c) => Object.getPrototypeOf(c) === Object.getPrototypeOf(B) && c.rsi === 0));
});

function round2(v) {
  return Math.round(v * 100) / 100;
}

function runSignals(code, list) {
  return new Function('api', code)({ candles: list });
}

test('rule compiler: each condition over a small list', () => {
  const cs = [{ rsi: 40 }, { rsi: 25 }, { rsi: 35 }, { rsi: 30 }, { rsi: 30 }];
  const table = [
    ['<', 30, [null, 'buy', null, null, null]],
    ['>', 35, ['buy', null, null, null, null]],
    ['=', 30, [null, null, null, 'buy', 'buy']],
    ['crosses_above', 30, [null, null, 'buy', null, null]],
    ['crosses_below', 30, [null, 'buy', null, null, null]],
    ['peak', undefined, [null, null, 'buy', null, null]],
    ['valley', 'ignored', [null, 'buy', null, null, null]],
  ];
  for (const [condition, value, expected] of table) {
    const code = R.compileRulesToScript([{ indicator: 'rsi', condition, value, signal: 'buy' }]);
    assert.deepEqual(plain(runSignals(code, cs)), expected, condition);
  }
});

test('rule compiler: groups, first-group priority, and the header', () => {
  const rules = [
    { indicator: 'rsi', condition: '<', value: 30, signal: 'buy' },
    { indicator: 'funding_rate', condition: '<', value: '0', signal: 'sell', isCombined: true },
    { indicator: 'rsi', condition: '>', value: 70, signal: 'sell' },
  ];
  const code = R.compileRulesToScript(rules);
  assert.ok(code.startsWith('// Generated by Visual Builder — edit here or use the panel above\n' +
    '// (adding/removing a rule in the panel above overwrites this code)\n\n'));
  assert.equal(code.split('\n').filter((l) => l.trim().startsWith('if (')).length, 2);
  const cs = [
    { rsi: 20, funding_rate: -0.01 }, { rsi: 20, funding_rate: 0.01 }, { rsi: 80, funding_rate: 0 },
  ];
  assert.deepEqual(runSignals(code, cs), ['buy', null, 'sell']);
  assert.equal(R.compileRulesToScript([{ indicator: 'rsi', condition: '<', value: 30 }]), null);
  assert.equal(R.compileRulesToScript('rules'), null);
});

test('rule compiler: hostile or malformed rules never become code', () => {
  const hostile = [
    [{ indicator: 'close; fetch(1)', condition: '<', value: 1, signal: 'buy' }, null],
    [{ indicator: 'constructor', condition: '<', value: 1, signal: 'buy' }, null],
    [{ indicator: 'rsi', condition: '<; fetch(1)', value: 1, signal: 'buy' }, null],
    [{ indicator: 'rsi', condition: '<', value: '1); fetch(1', signal: 'buy' }, null],
    [{ indicator: 'rsi', condition: '<', value: '1e999', signal: 'buy' }, null],
    [{ indicator: 'rsi', condition: '<', value: {}, signal: 'buy' }, null],
    [{ indicator: 'rsi', condition: '<', value: 1, signal: 'buy"; fetch(1); "' }, null],
    [{ indicator: 'rsi', condition: '<', value: 1, signal: 'BUY' }, null],
  ];
  for (const [rule, expected] of hostile) assert.equal(R.compileRulesToScript([rule]), expected, JSON.stringify(rule));
  // A hostile rule beside a sound one never reaches the text either.
  const code = R.compileRulesToScript([
    { indicator: 'rsi', condition: '<', value: 30, signal: 'buy' },
    { indicator: 'x]; fetch(1); //', condition: '<', value: 0, signal: 'sell' },
  ]);
  assert.ok(!code.includes('fetch'));
  assert.deepEqual(runSignals(code, [{ rsi: 10 }]), ['buy']);
});

test('rule compiler: a malformed condition makes its AND group never hold; other groups still fire', () => {
  const rsiLow = { indicator: 'rsi', condition: '<', value: 30, signal: 'buy' };
  const rsiHigh = { indicator: 'rsi', condition: '>', value: 70, signal: 'sell' };
  const malformed = [
    ['unknown field', { indicator: 'no_such_field', condition: '<', value: 1 }],
    ['unknown condition', { indicator: 'close', condition: 'between', value: 1 }],
    ['value not a number', { indicator: 'close', condition: '>', value: 'abc' }],
    ['value missing', { indicator: 'close', condition: '>' }],
    ['infinite value', { indicator: 'close', condition: '>', value: Infinity }],
  ];
  const cs = [{ rsi: 10, close: 5 }, { rsi: 50, close: 5 }, { rsi: 90, close: 5 }];
  for (const [label, bad] of malformed) {
    // AND: [rsi < 30 and bad] never holds, so the first candle has no signal.
    const andFirst = R.compileRulesToScript([rsiLow, { ...bad, signal: 'buy', isCombined: true }, rsiHigh]);
    assert.deepEqual(plain(runSignals(andFirst, cs)), [null, null, 'sell'], `${label}: AND after`);
    const andLead = R.compileRulesToScript([{ ...bad, signal: 'buy' }, { ...rsiLow, isCombined: true }, rsiHigh]);
    assert.deepEqual(plain(runSignals(andLead, cs)), [null, null, 'sell'], `${label}: AND before`);
    // Its own group (an OR beside the others): only that group is silent.
    const alone = R.compileRulesToScript([{ ...bad, signal: 'sell' }, rsiLow, rsiHigh]);
    assert.deepEqual(plain(runSignals(alone, cs)), ['buy', null, 'sell'], `${label}: own group`);
    // A rule set whose only group never holds marks nothing.
    assert.equal(R.compileRulesToScript([rsiLow, { ...bad, signal: 'buy', isCombined: true }]), null, `${label}: nothing left`);
  }
});

test('the vocabulary: 45 fields in five categories, seven conditions', () => {
  assert.equal(R.INDICATOR_FIELDS.length, 45);
  assert.deepEqual(plain([...new Set(R.INDICATOR_FIELDS.map((f) => f.category))]),
    ['Price', 'Technical', 'Derivatives', 'Derived / Positioning', 'On-chain / Macro']);
  assert.equal(R.INDICATOR_FIELDS.find((f) => f.key === 'volume_ratio').label, 'Volume Ratio (vs SMA20)');
  assert.deepEqual(plain(R.CONDITIONS.map((c) => c.key)), ['<', '>', '=', 'crosses_above', 'crosses_below', 'peak', 'valley']);
  assert.deepEqual([...R.NO_VALUE_CONDITIONS], ['peak', 'valley']);
});
