import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

function load(files, globals = {}) {
  const context = vm.createContext({ console, Map, Math, ...globals });
  context.window = context;
  for (const file of files) vm.runInContext(fs.readFileSync(path.join(WEB, file), 'utf8'), context, { filename: file });
  return context;
}

const page = load(['js/utils/colors.js', 'js/core/series-alignment.js', 'js/core/liquidation-heatmap-model.js', 'js/draw/heatmap.js']);
const H = page.KSV_heatmap;
const H4 = 14400;

// Standard amount of one tier for a candle: notional x 3 x leverage share x leverage x 0.075 x weight.
const tierAmount = (notional, tier) => notional * 3 * 0.003333 * tier.leverage * 0.075 * tier.weight;
const candle = (time, o, h, l, c, volume = 1000) => ({ time, open: o, high: h, low: l, close: c, volume });
const flatRun = (n, price, { start = 0, range = 200, volume = 1000 } = {}) =>
  Array.from({ length: n }, (_, i) => candle(start + i * H4, price, price + range / 2, price - range / 2, price, volume));
const cellsOf = (column) => new Map(column.points.map((p) => [p.priceRange, p.value]));
const near = (a, b, msg) => assert.ok(Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b)), `${msg}: ${a} != ${b}`);

test('step base: median of the last 50 ranges, else the timeframe row', () => {
  const ranges = (list) => list.map((r, i) => candle(i, 100, 100 + r, 100, 100));
  const rows = [
    ['odd count takes the middle range', '4h', ranges([10, 30, 20]), { base: 24, min: 10 }],
    ['even count takes the mean of the middle two', '4h', ranges([10, 20, 30, 40]), { base: 30, min: 12.5 }],
    ['only the last 50 candles count', '1h', ranges([...Array(10).fill(1000), ...Array(50).fill(10)]), { base: 12, min: 5 }],
    ['inverted and non-finite ranges are ignored', '1h', [candle(0, 1, 90, 100, 1), candle(1, 1, NaN, 1, 1), ...ranges([50])], { base: 60, min: 25 }],
    ['a flat 4h history falls back to 200 / 150', '4h', ranges([0, 0, 0]), { base: 200, min: 150 }],
    ['1m row', '1m', [], { base: 63, min: 50 }],
    ['an unknown timeframe uses the 1h row', '1w', [], { base: 175, min: 125 }],
  ];
  for (const [name, tf, list, expected] of rows) {
    const got = H.getHeatmapRangeStepBase(tf, list);
    near(got.base, expected.base, name);
    near(got.min, expected.min, name);
  }
});

test('build: empty results and the bin range', () => {
  const empties = [
    ['no candles', []],
    ['not a list', null],
    ['high equal to low everywhere', [candle(0, 100, 100, 100, 100), candle(H4, 100, 100, 100, 100)]],
    ['no finite prices', [candle(0, 1, NaN, NaN, 1)]],
  ];
  for (const [name, list] of empties) {
    const r = H.buildLiquidationHeatmapData(list, '4h');
    assert.equal(r.perCandle.length, 0, name);
    assert.equal(r.maxValue, 0, name);
    assert.deepEqual({ ...r.meta }, { rangeStep: 0, minRange: 0, maxRange: 0 }, name);
    assert.equal(r.persistentBins, undefined, name);
  }

  // Range 200 -> base 240, min 100, ladder x1.2; the bins reach from half to 1.5 x the close,
  // 800 rows at most: ceil(100000 / 800) = 125 rounds up the scaled ladder to 150.
  const r = H.buildLiquidationHeatmapData(flatRun(3, 100000), '4h');
  assert.equal(r.meta.rangeStep, 150);
  assert.ok(r.meta.minRange <= 50000 && r.meta.minRange > 50000 - 150, `minRange ${r.meta.minRange}`);
  assert.ok(r.meta.maxRange >= 150000 && r.meta.maxRange < 150000 + 150, `maxRange ${r.meta.maxRange}`);
  assert.equal(r.persistentBins.size, (r.meta.maxRange - r.meta.minRange) / 150 + 1);
  assert.equal(r.perCandle.length, 3);
  // The 2x tier of the last candle always lands inside the bins.
  assert.ok(r.persistentBins.get(Math.floor(50000 / 150) * 150) > 0);
  assert.ok(r.persistentBins.get(Math.floor(150000 / 150) * 150) > 0);
});

test('build: one candle adds every tier at its liquidation prices, both sides', () => {
  const c = candle(0, 100000, 100100, 99900, 100000, 1000);
  const r = H.buildLiquidationHeatmapData([c], '4h');
  const step = r.meta.rangeStep;
  const cells = cellsOf(r.perCandle[0]);
  const expected = new Map();
  for (const tier of H.LEVERAGE_LEVELS) {
    for (const price of [c.close * (1 - tier.liquidationThreshold), c.close * (1 + tier.liquidationThreshold)]) {
      const bin = Math.floor(price / step) * step;
      expected.set(bin, (expected.get(bin) || 0) + tierAmount(1e8, tier));
    }
  }
  assert.equal(cells.size, expected.size);
  for (const [bin, value] of expected) near(cells.get(bin), value, `bin ${bin}`);
  near(cells.get(99000), 224977.5, '100x long tier');
  near(r.maxValue, Math.max(...expected.values()), 'maxValue');
  assert.equal(r.perCandle[0].time, 0);
  assert.equal(r.perCandle[0].candle, c);
});

test('build: a candle trading through a bin clears it before adding its own amounts', () => {
  const first = candle(0, 100000, 100100, 99900, 100000);
  const sweep = candle(H4, 100000, 100100, 98900, 100000);
  const r = H.buildLiquidationHeatmapData([first, sweep], '4h');
  const step = r.meta.rangeStep;
  const after = cellsOf(r.perCandle[1]);
  const single = tierAmount(1e8, H.LEVERAGE_LEVELS[0]);
  // 99000 (100x long) lies in the sweep's range: only the sweep's own amount remains.
  near(after.get(Math.floor(99000 / step) * step), single, 'swept bin');
  // 101000 (100x short) was not traded through: both candles' amounts add up.
  near(after.get(Math.floor(101000 / step) * step), 2 * single, 'untouched bin');
  // The 75x long bin (98550) lies just below the sweep's lowest bin (98850).
  near(after.get(Math.floor(98670 / step) * step), 2 * tierAmount(1e8, H.LEVERAGE_LEVELS[1]), 'bin below the sweep');
});

test('a candle without a finite open leaves no NaN behind (build and fold)', () => {
  const list = flatRun(5, 100000);
  list[2] = { ...list[2], open: undefined };
  const r = H.buildLiquidationHeatmapData(list, '4h');
  for (const column of r.perCandle) for (const p of column.points) assert.ok(Number.isFinite(p.value), `NaN at ${p.priceRange}`);
  for (const v of r.persistentBins.values()) assert.ok(Number.isFinite(v));
  assert.ok(Number.isFinite(r.maxValue));
  // The open falls back to the close: the column equals that of a candle with open = close.
  const same = H.buildLiquidationHeatmapData(flatRun(5, 100000), '4h');
  assert.deepEqual([...cellsOf(r.perCandle[2])], [...cellsOf(same.perCandle[2])]);

  const folded = H.foldClosedCandle(r.store, { ...list[4], time: 5 * H4, open: NaN });
  assert.ok(folded);
  for (const p of folded.column.points) assert.ok(Number.isFinite(p.value));
});

test('a candle without close, volume, high or low gives an empty column and changes nothing', () => {
  const list = flatRun(4, 100000);
  list[2] = { time: 2 * H4, open: 100000, high: 100100, low: 99900, close: 100000, volume: NaN };
  const r = H.buildLiquidationHeatmapData(list, '4h');
  assert.equal(r.perCandle[2].points.length, 0);
  const without = H.buildLiquidationHeatmapData([list[0], list[1], list[3]], '4h');
  assert.deepEqual([...cellsOf(r.perCandle[3])], [...cellsOf(without.perCandle[2])]);
});

test('the closed-candle fold equals a full rebuild', () => {
  // A constant range keeps the step base and an unchanged last close keeps the bins, so the
  // two results share one grid and can be compared cell by cell.
  const history = Array.from({ length: 150 }, (_, i) => {
    const p = 100000 + Math.round(Math.sin(i / 7) * 2000);
    return candle(i * H4, p, p + 150, p - 150, i === 149 ? 100000 : p, 500 + (i % 13) * 40);
  });
  const closing = [
    ['a new candle', candle(150 * H4, 100000, 100150, 99850, 100000, 900), history],
    ['the final version of the last candle', candle(149 * H4, 99000, 100150, 99850, 100000, 1300), history.slice(0, 149)],
  ];
  for (const [name, closed, before] of closing) {
    const built = H.buildLiquidationHeatmapData(history, '4h');
    const folded = H.foldClosedCandle(built.store, closed);
    assert.ok(folded, name);
    const columns = built.perCandle.slice();
    if (folded.replaced) columns[columns.length - 1] = folded.column;
    else columns.push(folded.column);
    const full = H.buildLiquidationHeatmapData([...before, closed], '4h');
    assert.equal(full.meta.rangeStep, built.meta.rangeStep, name);
    assert.equal(full.meta.minRange, built.meta.minRange, name);
    assert.equal(columns.length, full.perCandle.length, name);
    for (const k of [0, 63, 64, 100, columns.length - 2, columns.length - 1]) {
      const a = cellsOf(columns[k]);
      const b = cellsOf(full.perCandle[k]);
      assert.equal(a.size, b.size, `${name}: column ${k}`);
      for (const [bin, v] of b) near(a.get(bin), v, `${name}: column ${k} bin ${bin}`);
    }
    const bins = H.persistentBinsOf(built.store);
    for (const [bin, v] of full.persistentBins) near(bins.get(bin), v, `${name}: persistent ${bin}`);
    assert.ok(built.store.maxValue >= full.maxValue * (1 - 1e-12), name);
  }

  const built = H.buildLiquidationHeatmapData(history, '4h');
  assert.equal(H.foldClosedCandle(built.store, candle(10 * H4, 1, 2, 1, 1)), null, 'older candles are not folded');
  assert.equal(H.foldClosedCandle(built.store, { time: 151 * H4, close: 1 }), null, 'unusable candles are not folded');
});

test('Plus mode: open-interest notional, 75/25 split, flash decay', () => {
  const step = 150;
  // Four candles, each with range 200 (same grid as above); OI rises by 1 % then falls.
  const list = [
    candle(0, 100000, 100100, 99900, 100000),
    candle(H4, 100000, 100100, 99900, 100000),
    candle(2 * H4, 100000, 100200, 100000, 100100), // OI +1 %, price up: long
    candle(3 * H4, 100100, 100200, 100000, 100100), // OI falls: nothing in the main bins
  ];
  const oi = new Map([[0, 1000], [H4, 1000], [2 * H4, 1010], [3 * H4, 1005]]);
  const plus = H.buildLiquidationHeatmapData(list, '4h', 120, { oiByTime: oi });
  const standard = H.buildLiquidationHeatmapData(list, '4h', 120, { oiByTime: new Map() });
  assert.equal(plus.meta.rangeStep, step);
  assert.equal(standard.store.plus, false, 'an empty OI map gives the standard build');
  assert.equal(plus.perCandle[0].points.length, 0, 'no OI change yet: no main amounts, no flash');

  const g = 10 * 100100; // OI rise x close
  const f = Math.pow(0.5, 1.5); // +1 % against the 2 % reference
  const notional = 1000 * (100000 + 100100) / 2;
  const flashMean = 4.555;
  const col2 = cellsOf(plus.perCandle[2]);
  const tier = H.LEVERAGE_LEVELS[9]; // 2x: far away bins, no overlap with other tiers
  const longBin = Math.floor(100100 * 0.5 / step) * step;
  const shortBin = Math.floor(100100 * 1.5 / step) * step;
  const oiAmount = g * 300 * 0.003333 * tier.leverage * 0.075 * tier.weight;
  const flash = notional * 3 * 0.003333 * flashMean * 0.075 * 40 * f;
  near(col2.get(longBin), 0.75 * oiAmount + flash, 'long side: own share plus flash');
  near(col2.get(shortBin), 0.25 * oiAmount, 'short side: the other share');

  const col3 = cellsOf(plus.perCandle[3]);
  near(col3.get(shortBin), 0.25 * oiAmount, 'a falling OI adds nothing to the main bins');
  near(col3.get(longBin), 0.75 * oiAmount + flash * 0.995, 'flash decays by 0.995 per candle');
  const persistent = plus.persistentBins.get(longBin);
  near(persistent, 0.75 * oiAmount, 'persistent bins hold the main values only');
});

test('Plus mode: the price change looks three OI candles back', () => {
  // Closes 100, 130, 120, 110 then 115: the last close is above the previous one but below
  // the close three OI candles back (130), so the OI rise reads as shorts.
  const closes = [100000, 113000, 112000, 111000, 111500];
  const list = closes.map((p, i) => candle(i * H4, p, p + 100, p - 100, p));
  const oi = new Map(closes.map((_, i) => [i * H4, i === 4 ? 1020 : 1000]));
  const r = H.buildLiquidationHeatmapData(list, '4h', 120, { oiByTime: oi });
  const step = r.meta.rangeStep;
  const last = cellsOf(r.perCandle[4]);
  const prev = cellsOf(r.perCandle[3]);
  const shortBin = Math.floor(111500 * 1.5 / step) * step;
  const longBin = Math.floor(111500 * 0.5 / step) * step;
  assert.equal(prev.size, 0, 'an unchanged OI adds nothing');
  const tier = H.LEVERAGE_LEVELS[9];
  const oiAmount = 20 * 111500 * 300 * 0.003333 * tier.leverage * 0.075 * tier.weight;
  const flash = 1000 * 111500 * 3 * 0.003333 * 4.555 * 0.075 * 40 * 1; // +2 %: full strength
  near(last.get(longBin), 0.25 * oiAmount, 'the long side takes the other share');
  near(last.get(shortBin), 0.75 * oiAmount + flash, 'shorts: own share plus the short flash');
});

test('row budget follows the target rows', () => {
  const list = flatRun(60, 100000, { range: 20 });
  const rows = [[60, 60], [120, 120], [220, 220], [1000, 220], [10, 60]];
  const counts = rows.map(([target]) => H.buildLiquidationHeatmapData(list, '4h', target).persistentBins.size);
  for (let i = 1; i < 3; i++) assert.ok(counts[i] >= counts[i - 1], `more rows give no coarser bins: ${counts}`);
  assert.equal(counts[3], counts[2]);
  assert.equal(counts[4], counts[0]);
  assert.ok(counts.every((n) => n <= 802));
});

// ---- controller -----------------------------------------------------------------------------

function controllerPage() {
  const idle = [];
  const ctxPage = load(['js/core/engine-context.js', 'js/core/constants.js', 'js/utils/colors.js', 'js/core/series-alignment.js', 'js/core/liquidation-heatmap-model.js', 'js/draw/heatmap.js', 'js/core/heatmap-controller.js'],
    { requestIdleCallback: (fn) => idle.push(fn) });
  const state = {
    heatmap: { enabled: true, bins: 120, opacity: 0.55, autoContrast: true, autoMax: 0, building: false, buildToken: 0, paletteId: '', lut: null, plusEnabled: false },
    market: { candles: [], heatmapPerCandle: [], maxHeatmapValue: 0, heatmapMeta: { rangeStep: 0, minRange: 0, maxRange: 0 }, heatmapPersistentBins: null },
    indicators: { vpvrLiq: false },
    derivatives: { openInterestRaw: [] },
  };
  const calls = [];
  const hc = ctxPage.KSV_heatmapController.createHeatmapController({
    state,
    getTimeframe: () => '4h',
    refreshStatus: () => calls.push('status'),
    scheduleHeatmapRedraw: (o) => calls.push(o && o.immediate ? 'redraw!' : 'redraw'),
    applyVpvrOverlay: () => calls.push('vpvr'),
  });
  const runIdle = () => { while (idle.length) idle.shift()(); };
  return { state, hc, calls, runIdle, idle };
}

test('rebuild: two requests in a row store only the second result', () => {
  const { state, hc, calls, runIdle } = controllerPage();
  const a = flatRun(10, 100000);
  const b = flatRun(20, 50000);
  hc.scheduleHeatmapRebuild(a, '4h');
  hc.scheduleHeatmapRebuild(b, '4h');
  assert.equal(state.heatmap.building, true);
  runIdle();
  assert.equal(state.market.heatmapPerCandle.length, 20);
  assert.equal(state.market.heatmapPerCandle[0].candle, b[0]);
  assert.equal(state.heatmap.building, false);
  assert.equal(calls.filter((x) => x === 'redraw').length, 1, 'the stale build schedules no paint');
});

test('rebuild: a new build starts the eased contrast maximum afresh', () => {
  const { state, hc, runIdle } = controllerPage();
  // Eased on the last instrument's much smaller values while its columns stood in.
  state.heatmap.autoMax = 12.5;
  hc.scheduleHeatmapRebuild(flatRun(10, 100000), '4h');
  assert.equal(state.heatmap.autoMax, 12.5, 'kept until the build lands');
  runIdle();
  assert.equal(state.heatmap.autoMax, 0);
  assert.ok(state.market.maxHeatmapValue > 12.5);
});

test('rebuild: nothing is built while neither the heatmap nor the liquidation profile is on', () => {
  const { state, hc, idle } = controllerPage();
  state.heatmap.enabled = false;
  hc.scheduleHeatmapRebuild(flatRun(5, 100000), '4h');
  assert.equal(idle.length, 0);
  assert.equal(state.heatmap.building, false);
  state.indicators.vpvrLiq = true;
  hc.scheduleHeatmapRebuild(flatRun(5, 100000), '4h');
  assert.equal(idle.length, 1);
});

// Every series rebuild asks for a build, and an indicator switch or a panel change rebuilds over
// the candles the heatmap was built from: each built the same columns again and repainted them,
// and the repaint, throttled behind the one the switch had just made, held the picture's settle
// back by another frame and timer.
test('rebuild: the same candles, timeframe and rows build nothing and ask no repaint; any change builds', () => {
  const cases = [
    // [what changes between the two requests, change, builds again]
    ['nothing (new candle objects of the same values)', (s) => { s.market.candles = s.market.candles.map((c) => ({ ...c })); return '4h'; }, false],
    ['a close', (s) => { s.market.candles = s.market.candles.map((c, i) => (i === 5 ? { ...c, close: c.close + 1 } : c)); return '4h'; }, true],
    ['a volume', (s) => { s.market.candles = s.market.candles.map((c, i) => (i === 0 ? { ...c, volume: 2000 } : c)); return '4h'; }, true],
    ['the timeframe', () => '1h', true],
    ['the rows', (s) => { s.heatmap.bins = 160; return '4h'; }, true],
    ['a closed candle folded in since', (s, hc) => { const c = candle(40 * H4, 100000, 100100, 99900, 100000); hc.updatePersistentBinsForClosedCandle(c); return '4h'; }, true],
    ['the result emptied by an empty rebuild', (s) => { s.market.heatmapPerCandle = []; return '4h'; }, true],
    ['the Plus mode on', (s) => { s.heatmap.plusEnabled = true; return '4h'; }, true],
  ];
  for (const [what, change, builds] of cases) {
    const { state, hc, calls, runIdle } = controllerPage();
    state.market.candles = flatRun(40, 100000);
    hc.scheduleHeatmapRebuild(state.market.candles, '4h');
    runIdle();
    const first = state.market.heatmapPerCandle;
    calls.length = 0;
    const tf = change(state, hc);
    hc.scheduleHeatmapRebuild(state.market.candles, tf);
    assert.equal(state.heatmap.building, true, `${what}: building until the idle pass`);
    runIdle();
    assert.equal(state.heatmap.building, false, what);
    assert.equal(state.market.heatmapPerCandle !== first && state.market.heatmapPerCandle.length > 0, builds, `${what}: built`);
    assert.equal(calls.includes('redraw'), builds, `${what}: repaint asked (${calls.join(', ')})`);
    assert.equal(calls.filter((x) => x === 'status').length, 2, `${what}: the status line shows the build and its end`);
  }
});

test('a candle closed while a rebuild waits is not lost when the rebuild runs', () => {
  const { state, hc, runIdle } = controllerPage();
  state.market.candles = flatRun(30, 100000);
  hc.scheduleHeatmapRebuild(state.market.candles, '4h');
  runIdle();
  assert.equal(state.market.heatmapPerCandle.length, 30);

  // A rebuild is requested over the current list, then the list is replaced by one with a
  // closed candle before the idle build runs (the live feed appends in place or replaces).
  hc.scheduleHeatmapRebuild(state.market.candles, '4h');
  const closed = candle(30 * H4, 100000, 100100, 99900, 100000);
  state.market.candles = [...state.market.candles, closed];
  hc.updatePersistentBinsForClosedCandle(closed);
  runIdle();
  assert.equal(state.market.heatmapPerCandle.length, 31);
  assert.equal(state.market.heatmapPerCandle[30].candle, closed);

  // Same with an explicit older list: the fold is re-applied over the newer build.
  const older = state.market.candles.slice(0, 31);
  hc.scheduleHeatmapRebuild(older, '4h');
  const next = candle(31 * H4, 100000, 100100, 99900, 100000);
  state.market.candles = [...older, next];
  hc.updatePersistentBinsForClosedCandle(next);
  runIdle();
  assert.equal(state.market.heatmapPerCandle.length, 32);
  assert.equal(state.market.heatmapPerCandle[31].time, next.time);
  assert.ok(state.market.heatmapPerCandle[31].points.length > 0);
});

test('closed-candle fold updates the state result in place', () => {
  const { state, hc, runIdle } = controllerPage();
  state.market.candles = flatRun(10, 100000);
  hc.scheduleHeatmapRebuild(state.market.candles, '4h');
  runIdle();
  const bins = state.market.heatmapPersistentBins;
  const bigger = candle(10 * H4, 100000, 100100, 99900, 100000, 1e6);
  hc.updatePersistentBinsForClosedCandle(bigger);
  assert.equal(state.market.heatmapPerCandle.length, 11);
  assert.equal(state.market.heatmapPersistentBins, bins);
  assert.ok(bins.get(99000) > tierAmount(1e11 * 1, H.LEVERAGE_LEVELS[0]) * 0.99);
  assert.ok(state.market.maxHeatmapValue >= bins.get(99000));

  // After the series renderers emptied the result, folding does nothing.
  state.market.heatmapPerCandle = [];
  state.market.heatmapPersistentBins = null;
  hc.updatePersistentBinsForClosedCandle(candle(11 * H4, 100000, 100100, 99900, 100000));
  assert.equal(state.market.heatmapPerCandle.length, 0);
});

test('Plus mode: the enrichment rules and a rebuild per closed candle', () => {
  const { state, hc, idle } = controllerPage();
  const list = flatRun(10, 100000);
  state.market.candles = list;
  state.derivatives.openInterestRaw = list.map((c, i) => ({ time: c.time, value: 1000 + i }));
  const rows = [
    ['off', { plusEnabled: false }, 'BTCUSDT', false],
    ['on, BTCUSDT', { plusEnabled: true }, undefined, true],
    ['on, ETHUSDT', { plusEnabled: true }, 'ETHUSDT', false],
  ];
  for (const [name, heatmap, symbol, enriched] of rows) {
    Object.assign(state.heatmap, heatmap);
    state.market.symbol = symbol;
    const e = hc.buildHeatmapEnrichment(list);
    assert.equal(!!e, enriched, name);
    if (e) assert.equal(e.oiByTime.get(list[3].time), 1003, name);
  }
  state.market.symbol = undefined;
  state.derivatives.openInterestRaw = [];
  assert.equal(hc.buildHeatmapEnrichment(list), null, 'no OI data: standard build');

  state.heatmap.plusEnabled = true;
  hc.updatePersistentBinsForClosedCandle(candle(10 * H4, 1, 2, 1, 1));
  assert.equal(idle.length, 1, 'a closed candle in Plus mode schedules a full rebuild');
});

test('colours: linear in the value over the palette table', () => {
  const { state, hc, calls } = controllerPage();
  hc.applyHeatmapTheme('default');
  assert.equal(state.heatmap.paletteId, 'dark');
  assert.equal(calls.at(-1), 'redraw!');
  hc.applyHeatmapTheme('no-such-palette');
  assert.equal(state.heatmap.paletteId, 'dark');
  hc.applyHeatmapTheme('aurora');
  assert.equal(state.heatmap.lut.length, 256);
  const lut = state.heatmap.lut;
  const rows = [[0, 10, lut[0]], [10, 10, lut[255]], [20, 10, lut[255]], [5, 10, lut[127]], [5, 0, lut[0]], [-1, 10, lut[0]]];
  for (const [v, max, expected] of rows) assert.equal(hc.getHeatColor(v, max), expected, `${v}/${max}`);
  state.heatmap.lut = null;
  state.heatmap.paletteId = 'dark';
  assert.equal(hc.getHeatColor(1, 1), 'rgba(255,0,0,0.95)', 'the table is rebuilt when missing');
});
