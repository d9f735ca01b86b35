// The confluence score and the cycle clock: votes of every rule kind as a table, the weighted
// score, percentile histories, the stored-configuration clean-up and the empty-list rule, the
// phase at dated and extrapolated times, and the sorted-window percentile against a plain sort.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/cycle-clock.js', 'js/core/indicators.js', 'js/core/series-alignment.js', 'js/core/confluence.js']);
const C = w.KSV_confluence;
const clock = w.KSV_cycleClock;
const DAY = 86400;
const MONTH = (365.25 / 12) * DAY;
const utc = (y, m, d) => Date.UTC(y, m - 1, d) / 1000;

// A time in a bull phase, cycle year 1 (dated: 2023-01-01 after the 2022-11-21 low).
const BULL_Y1 = utc(2023, 1, 1);
const BULL_Y3 = utc(2025, 1, 1);
const BEAR = utc(2022, 6, 1);

// The vote of one key at the last of `n` candles, the earlier candles giving its history.
function lastVote(key, values, { config = {}, time = BULL_Y1 } = {}) {
  const candles = values.map((_, i) => ({ time: time - (values.length - 1 - i) * DAY }));
  const series = values.map((v, i) => ({ time: candles[i].time, value: v }));
  const points = C.computeSeries({ candles, seriesByKey: { [key]: series }, config: { enabledKeys: [key], cycleAware: false, ...config } });
  return plain(points[points.length - 1].breakdown[key]);
}
const ramp = (n) => Array.from({ length: n }, (_, i) => i + 1);

test('votes of the platform rules', () => {
  const rows = [
    // [name, key, values, expected vote]
    ['rsi below 30', 'rsi', [25], { vote: 1, strength: 5 / 30 }],
    ['rsi on the threshold', 'rsi', [30], { vote: 1, strength: 0 }],
    ['rsi in between', 'rsi', [50], { vote: 0, strength: 0 }],
    ['rsi above 70', 'rsi', [85], { vote: -1, strength: 0.5 }],
    ['rsi strength clamped', 'rsi', [-100], { vote: 1, strength: 1 }],
    ['nupl bearish span', 'nupl', [0.8], { vote: -1, strength: 0.05 / 0.25 }],
    ['macd sign', 'macd', [-3], { vote: -1, strength: 1 }],
    ['macd exactly 0', 'macd', [0], { vote: 0, strength: 0 }],
    ['dxy inverted', 'dxy', [2], { vote: -1, strength: 1 }],
    ['price+lsr inverted', 'priceLsrComovement', [-5], { vote: 1, strength: 1 }],
    ['funding without a phase', 'funding', [0.08], { vote: -1, strength: 0.2 }],
    ['percentile with 19 entries is neutral', 'longShort', [...ramp(19), 0], { vote: 0, strength: 0 }],
    ['percentile lowest of 20', 'longShort', [...ramp(20), 0], { vote: 1, strength: 1 }],
    ['percentile highest of 20', 'longShort', [...ramp(20), 100], { vote: -1, strength: 1 }],
    ['percentile inverted', 'netShorts', [...ramp(20), 100], { vote: 1, strength: 1 }],
    ['percentile middle', 'netLongs', [...ramp(20), 10.5], { vote: 0, strength: 0 }],
    ['percentile rank 0.1', 'liquidationsLong', [...ramp(20), 2], { vote: 1, strength: (0.15 - 0.1) / 0.15 }],
  ];
  for (const [name, key, values, expected] of rows) {
    const got = lastVote(key, values);
    assert.equal(got.vote, expected.vote, name);
    assert.ok(Math.abs(got.strength - expected.strength) < 1e-12, `${name}: ${got.strength}`);
  }
});

test('the funding vote follows the cycle phase', () => {
  const rows = [
    // [time, value, expected]
    [BULL_Y3, 0.035, { vote: -1, strength: 0.5 }],
    [BULL_Y3, -0.063, { vote: 1, strength: 0.5 }],
    [BULL_Y1, 0.035, { vote: 0, strength: 0 }],
    [BULL_Y1, 0.14, { vote: -1, strength: 0.25 }],
    [BULL_Y1, -0.033, { vote: 1, strength: 0.5 }],
    [BEAR, 0.0325, { vote: -1, strength: 0.5 }],
    [BEAR, -0.04, { vote: 1, strength: 0.25 }],
  ];
  for (const [time, value, expected] of rows) {
    const got = lastVote('funding', [value], { time, config: { cycleAware: true } });
    assert.equal(got.vote, expected.vote, `${time} ${value}`);
    assert.ok(Math.abs(got.strength - expected.strength) < 1e-9, `${time} ${value}: ${got.strength}`);
  }
});

test('custom rules: thresholds, direction, fixed strength, invert, and the 0 sign rule', () => {
  const rule = (over) => ({ ...C.DEFAULT_CUSTOM_RULES.rsi, ...over });
  const rows = [
    ['default rsi rule as platform', 'rsi', [25], {}, { vote: 1, strength: 5 / 30 }],
    ['fixed strength', 'rsi', [25], { rsi: rule({ strength: 'fixed' }) }, { vote: 1, strength: 1 }],
    ['inverted', 'rsi', [25], { rsi: rule({ invert: true }) }, { vote: -1, strength: 5 / 30 }],
    ['direction above', 'rsi', [80], { rsi: rule({ direction: 'above', bullThreshold: 70, bearThreshold: 30 }) }, { vote: 1, strength: 10 / 30 }],
    ['thresholds not numbers', 'rsi', [25], { rsi: rule({ bullThreshold: 'x' }) }, { vote: 0, strength: 0 }],
    ['sign rule at exactly 0 is bullish', 'macd', [0], {}, { vote: 1, strength: 1 }],
    ['percentile custom threshold', 'longShort', [...ramp(20), 5],
      { longShort: { ...C.DEFAULT_CUSTOM_RULES.longShort, bullThreshold: 0.3 } }, { vote: 1, strength: (0.3 - 0.25) / 0.3 }],
    ['key without rule', 'rsi', [25], { rsi: undefined }, { vote: 0, strength: 0 }],
  ];
  for (const [name, key, values, customRules, expected] of rows) {
    const rules = { ...plain(C.DEFAULT_CUSTOM_RULES), ...customRules };
    if (key in customRules && customRules[key] === undefined) delete rules[key];
    const got = lastVote(key, values, { config: { mode: 'custom', customRules: rules } });
    assert.equal(got.vote, expected.vote, name);
    assert.ok(Math.abs(got.strength - expected.strength) < 1e-12, `${name}: ${got.strength}`);
  }
});

test('the score is the weighted mean of the votes', () => {
  const t = BULL_Y1;
  const candles = [{ time: t }];
  const at = (v) => [{ time: t, value: v }];
  const score = (series, config) => C.computeSeries({ candles, seriesByKey: series, config })[0].value;
  assert.equal(score({ rsi: at(25) }, { enabledKeys: ['rsi'], cycleAware: false }), 17);
  assert.equal(score({ rsi: at(25) }, { enabledKeys: ['rsi'] }), 17, 'a single key weight cancels');
  assert.equal(score({ rsi: at(25), macd: at(-3) }, { enabledKeys: ['rsi', 'macd'], cycleAware: false }), -42);
  assert.equal(score({ rsi: at(25), macd: at(-3) }, { enabledKeys: ['rsi', 'macd'], cycleAware: false, weights: { macd: 0 } }), 17);
  // Bull phase: the bullish RSI vote weighs 1.25: (1/6 x 1.25 - 1) / 2.25
  assert.equal(score({ rsi: at(25), macd: at(-3) }, { enabledKeys: ['rsi', 'macd'] }), Math.round((1.25 / 6 - 1) / 2.25 * 100));
  assert.equal(score({ rsi: at(50) }, { enabledKeys: ['rsi'] }), 0);
  const none = C.computeSeries({ candles, seriesByKey: {}, config: {} })[0];
  assert.equal(none.value, undefined);
  assert.equal(Object.keys(none.breakdown).length, 16);
  assert.ok(Object.values(none.breakdown).every((v) => v.vote === 0 && v.strength === 0));
});

test('an explicit empty key list means no key; absent means all sixteen', () => {
  const candles = [{ time: BULL_Y1 }];
  const series = { rsi: [{ time: BULL_Y1, value: 25 }] };
  const empty = C.computeSeries({ candles, seriesByKey: series, config: { enabledKeys: [] } })[0];
  assert.equal(empty.value, undefined);
  assert.deepEqual(plain(empty.breakdown), {});
  const all = C.computeSeries({ candles, seriesByKey: series, config: {} })[0];
  assert.equal(Object.keys(all.breakdown).length, 16);
  assert.equal(all.value, 17);
});

test('stored configurations are cleaned: known keys once, weights within [0, 2], kinds checked', () => {
  const rows = [
    [null, { enabledKeys: C.DEFAULT_ENABLED_KEYS, weights: {} }],
    ['text', { enabledKeys: C.DEFAULT_ENABLED_KEYS, weights: {} }],
    [{ enabledKeys: [] }, { enabledKeys: [], weights: {} }],
    [{ enabledKeys: ['rsi', 'bogus', 'rsi', 7, 'macd'] }, { enabledKeys: ['rsi', 'macd'], weights: {} }],
    [{ enabledKeys: 'rsi', weights: [] }, { enabledKeys: C.DEFAULT_ENABLED_KEYS, weights: {} }],
    [{ weights: { rsi: 5, macd: -1, mvrv: 0.5, nupl: 'x', bogus: 1, dxy: null } }, { enabledKeys: C.DEFAULT_ENABLED_KEYS, weights: { rsi: 2, macd: 0, mvrv: 0.5 } }],
    [{ mode: 'custom', cycleAware: false, customRules: { rsi: { direction: 'above' }, bogus: {}, macd: 3 } },
      { enabledKeys: C.DEFAULT_ENABLED_KEYS, weights: {}, mode: 'custom', cycleAware: false, customRules: { rsi: { direction: 'above' } } }],
    [{ mode: 'other', cycleAware: 'no' }, { enabledKeys: C.DEFAULT_ENABLED_KEYS, weights: {} }],
  ];
  for (const [stored, expected] of rows) assert.deepEqual(plain(C.normalizeConfig(stored)), plain(expected), JSON.stringify(stored));
});

test('cycle clock: dated phases, extrapolation and times before the table', () => {
  const top2017 = utc(2017, 12, 17);
  const rows = [
    [top2017, { phase: 'bear', monthsInPhase: 0, cycleYear: 4, anchor: top2017, extrapolated: false }],
    [utc(2010, 1, 1), { phase: 'bull', monthsInPhase: 0, cycleYear: 1, anchor: utc(2011, 11, 19), extrapolated: true }],
    [NaN, { phase: 'bull', monthsInPhase: 0, cycleYear: 1, anchor: utc(2011, 11, 19), extrapolated: true }],
  ];
  for (const [t, expected] of rows) assert.deepEqual(plain(clock.getPhaseAt(t)), expected);
  const before = clock.getPhaseAt(top2017 - 1);
  assert.equal(before.phase, 'bull');
  assert.equal(before.cycleYear, 3);
  const top2025 = utc(2025, 10, 10);
  const later = clock.getPhaseAt(top2025 + 13 * MONTH);
  assert.equal(later.phase, 'bull');
  assert.ok(Math.abs(later.monthsInPhase - 1) < 1e-9);
  assert.equal(later.cycleYear, 1);
  assert.equal(later.extrapolated, true);
  assert.ok(Math.abs(later.anchor - (top2025 + 12 * MONTH)) < 1e-3);
  assert.equal(clock.getPhaseAt(top2025 + 49 * MONTH).phase, 'bear');
  const far = clock.getPhaseAt(top2025 + (48 * 1000 + 20) * MONTH);
  assert.equal(far.phase, 'bull');
  assert.ok(Math.abs(far.monthsInPhase - 8) < 1e-6);
});

test('phase summary labels', () => {
  const top2025 = utc(2025, 10, 10);
  assert.deepEqual(plain(C.getCyclePhase((top2025 + 13.5 * MONTH) * 1000)),
    { phase: 'bull', monthIndex: 2, monthTotal: 36, label: 'Bull Market — month 2 of ~36' });
  assert.equal(C.getCyclePhase(utc(2018, 12, 10) * 1000).label, 'Bear Market — month 12 of ~12', 'a long dated bear caps at 12');
  assert.match(C.getCyclePhase().label, /^(Bull|Bear) Market — month \d+ of ~(36|12)$/);
});

test('the sorted-window percentile agrees with a plain sort over a long noisy history', () => {
  let seed = 7;
  const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const n = 1500;
  const candles = Array.from({ length: n }, (_, i) => ({ time: 1e9 + i * 3600 }));
  const values = candles.map(() => Math.round(rnd() * 50) / 10); // many equal values
  const series = values.map((v, i) => ({ time: candles[i].time, value: v }));
  const points = C.computeSeries({ candles, seriesByKey: { longShort: series }, config: { enabledKeys: ['longShort'], cycleAware: false } });
  for (let i = 0; i < n; i++) {
    const hist = values.slice(Math.max(0, i - 200), i);
    let expected = { vote: 0, strength: 0 };
    if (hist.length >= 20) {
      const rank = hist.filter((h) => h <= values[i]).length / hist.length;
      if (rank <= 0.15) expected = { vote: 1, strength: (0.15 - rank) / 0.15 };
      else if (rank >= 0.85) expected = { vote: -1, strength: (rank - 0.85) / 0.15 };
    }
    const got = points[i].breakdown.longShort;
    assert.equal(got.vote, expected.vote, `candle ${i}`);
    assert.ok(Math.abs(got.strength - expected.strength) < 1e-12, `candle ${i}`);
  }
});

test('inputs: carried-forward on-chain values, 20-candle changes, and the price/LSR co-movement', () => {
  const candles = Array.from({ length: 30 }, (_, i) => ({ time: 1e9 + i * DAY, close: 100 + i }));
  const inputs = C.buildInputs({
    candles,
    derivatives: {
      mvrvRaw: [{ time: 1e9, value: 2 }],
      dxyRaw: candles.map((c, i) => ({ time: c.time, value: 100 + i * 0.5 })),
      longShortRaw: candles.map((c, i) => ({ time: c.time, value: 1 + (i < 15 ? i : -i) * 0.01 })),
      netLongsAligned: [],
    },
    params: {},
    indicators: w.KSV_indicators,
    alignment: w.KSV_seriesAlignment,
  });
  assert.equal(inputs.mvrv[0].value, 2);
  assert.equal(inputs.mvrv[29].value, 2, '29 days is within 30');
  assert.equal(inputs.dxy[19].value, undefined);
  assert.equal(inputs.dxy[20].value, 10);
  assert.equal(inputs.netLongs, undefined, 'an empty source gives no input');
  assert.equal(inputs.priceLsrComovement[10].value, 7, 'both rising');
  assert.equal(inputs.priceLsrComovement[25].value, undefined, 'price up, ratio down');
  assert.equal(inputs.rsi.length, 30);
});

// ---- the live scorer: a moved forming candle rescored alone, and only when that is exact ----
import { makeCandles, makeSeries } from '../fixtures/indicator-data.mjs';

function liveStore(candles) {
  const from = candles[0].time;
  const to = candles[candles.length - 1].time;
  const hourly = (f) => makeSeries(from, to, 3600, f);
  return {
    fundingRateRaw: makeSeries(from, to, 8 * 3600, (i) => 0.01 * Math.sin(i / 5)),
    longShortRaw: hourly((i) => 1 + 0.2 * Math.sin(i / 13)),
    netLongsAligned: hourly((i) => 1000 * Math.sin(i / 7)),
    netShortsAligned: hourly((i) => 1000 * Math.cos(i / 7)),
    liquidationsLongAligned: hourly((i) => Math.abs(500 * Math.sin(i / 3))),
    liquidationsShortAligned: hourly((i) => Math.abs(500 * Math.cos(i / 3))),
    fearGreedRaw: makeSeries(Math.floor(from / DAY) * DAY, to, DAY, (i) => 50 + 40 * Math.sin(i / 11)),
  };
}

test('a moved forming candle is rescored alone, exactly as a full pass would', () => {
  const base = makeCandles(400, 3600);
  const store = liveStore(base);
  const config = C.normalizeConfig(null);
  const ctx = (candles, extra = {}) => ({
    candles, derivatives: store, params: {}, indicators: w.KSV_indicators, alignment: w.KSV_seriesAlignment, config, ...extra,
  });
  const reference = (c) => plain(C.computeSeries({ candles: c.candles, seriesByKey: C.buildInputs(c), config: c.config }));
  const moved = (list, i, f) => list.map((c, j) => (j === i ? { ...c, close: c.close * f, high: Math.max(c.high, c.close * f), low: Math.min(c.low, c.close * f) } : c));
  const last = base.length - 1;
  const rows = [
    // [name, the next pass's context, expected first changed index]
    ['the forming candle moved up', ctx(moved(base, last, 1.03)), last],
    ['and down again', ctx(moved(base, last, 0.96)), last],
    ['an earlier candle changed', ctx(moved(base, last - 5, 1.01)), 0],
    ['a new candle opened', ctx([...base, { ...base[last], time: base[last].time + 3600 }]), 0],
    ['back to the earlier candles', ctx(moved(base, last, 0.96)), 0],
    ['the forming candle moved once more', ctx(moved(base, last, 0.97)), last],
    ['a derivative list was replaced by an equal copy', ctx(moved(base, last, 0.99), { derivatives: { ...store, netLongsAligned: store.netLongsAligned.map((p) => ({ ...p })) } }), last],
    ['a derivative value changed', ctx(moved(base, last, 0.99), { derivatives: { ...store, fearGreedRaw: store.fearGreedRaw.map((p, i) => (i === 3 ? { ...p, value: 1 } : p)) } }), 0],
    ['back to the first store', ctx(moved(base, last, 1.02)), 0],
    ['the configuration changed', ctx(moved(base, last, 1.02), { config: { ...config, weights: { rsi: 2 } } }), 0],
    ['a parameter changed', ctx(moved(base, last, 1.02), { config: { ...config, weights: { rsi: 2 } }, params: { rsi: { period: 10 } } }), 0],
  ];
  const scorer = C.createScorer();
  assert.equal(scorer.compute(ctx(base)).start, 0);
  for (const [name, next, start] of rows) {
    const r = scorer.compute(next);
    assert.equal(r.start, start, `${name}: first changed index`);
    assert.deepEqual(plain(r.points), reference(next), `${name}: every point as a full pass`);
  }
});
