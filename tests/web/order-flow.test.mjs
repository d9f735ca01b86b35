// Order-flow indicators: the values against hand-computed tables, the percentile over its
// lookback (the current delta never ranks against itself), the value texts, and slots 6 to 10.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const PAGE = `<!DOCTYPE html><html><head></head><body>
  <select id="exchange"><option value="binance">Binance Futures</option><option value="bybit">Bybit</option></select>
  <div id="shell" class="chart-shell"><div class="panels"></div></div></body></html>`;

function flow() {
  return loadScripts(['js/core/order-flow.js']).KSV_orderFlow;
}
const candle = (i, takerBuyQuote, volume) => ({ time: 1000 + i * 60, takerBuyQuote, volume });

test('taker delta, buy ratio and CVD against a hand-computed table', () => {
  const F = flow();
  // [taker buy, volume] -> delta = 2B - V, ratio = B / V; a bad candle repeats the CVD.
  const rows = [[60, 100], [30, 100], [150, 100], [undefined, 100], [50, 0], [80, 100]];
  const out = plain(F.computeOrderFlow(rows.map(([b, v], i) => candle(i, b, v))));
  assert.deepEqual(out.taker_delta, [20, -40, null, null, null, 60]);
  assert.deepEqual(out.taker_buy_ratio, [0.6, 0.3, null, null, null, 0.8]);
  assert.deepEqual(out.cvd, [20, -20, -20, -20, -20, 40]);
  assert.equal(F.formatValue('takerBuyRatio', out.taker_buy_ratio[0]), '60.0%');
});

test('fewer than half usable candles (another exchange) give all-null series', () => {
  const F = flow();
  const list = [candle(0, 60, 100), candle(1, undefined, 100), candle(2, undefined, 100)];
  const out = plain(F.computeOrderFlow(list));
  for (const k of Object.keys(out)) assert.deepEqual(out[k], [null, null, null], k);
  assert.deepEqual(plain(F.computeOrderFlow([])), { taker_delta: [], taker_buy_ratio: [], taker_delta_pctl: [], cvd: [], cvd_change: [] });
});

test('the percentile ranks each delta against the previous finite ones within the lookback', () => {
  const F = flow();
  // Deltas 1..25 (B = (V + d) / 2 with V = 100), then a small one.
  const deltas = [...Array.from({ length: 25 }, (_, i) => i + 1), 3];
  const list = deltas.map((d, i) => candle(i, (100 + d) / 2, 100));
  const naive = (lookback, min) => deltas.map((d, i) => {
    const win = deltas.slice(Math.max(0, i - lookback), i);
    return win.length >= min ? win.filter((x) => x <= d).length / win.length * 100 : null;
  });
  for (const [lookback, min] of [[200, 20], [5, 3], [22, 20]]) {
    const got = plain(F.computeOrderFlow(list, { deltaPctlLookback: lookback, deltaPctlMinSamples: min })).taker_delta_pctl;
    assert.deepEqual(got, naive(lookback, min), `lookback ${lookback}`);
  }
  const def = plain(F.computeOrderFlow(list)).taker_delta_pctl;
  assert.equal(def[19], null, 'the first 20 deltas have no percentile');
  assert.equal(def[20], 100, 'the 21st ranks against those 20');
  assert.equal(def[25], 3 / 25 * 100);
});

test('CVD change over the window is null while the CVD that far back is 0 or missing', () => {
  const F = flow();
  // Deltas: 0 (CVD 0), then +10 each.
  const list = [candle(0, 50, 100), ...Array.from({ length: 9 }, (_, i) => candle(i + 1, 55, 100))];
  const out = plain(F.computeOrderFlow(list, { cvdChangeWindow: 2 }));
  assert.deepEqual(out.cvd, [0, 10, 20, 30, 40, 50, 60, 70, 80, 90]);
  assert.deepEqual(out.cvd_change.slice(0, 3), [null, null, null], 'CVD two back is missing or 0');
  assert.equal(out.cvd_change[3], 200);
  assert.equal(out.cvd_change[9], (90 - 70) / 70 * 100);
  assert.equal(plain(F.computeOrderFlow(list)).cvd_change[7], null, 'the CVD 7 candles earlier is 0');
});

test('value texts by key', () => {
  const F = flow();
  const cases = [
    ['takerDelta', 1.5e9, '1.50B'], ['takerDelta', -2.5e6, '-2.50M'], ['cvd', 1234, '1.23K'], ['cvd', 12.345, '12.35'],
    ['takerDeltaPctl', 55.55, '55.5'], ['cvdChange', 1.234, '+1.23%'], ['cvdChange', -0.5, '-0.50%'], ['cvdChange', 0, '+0.00%'],
    ['takerBuyRatio', NaN, '-'], ['cvd', null, '-'],
  ];
  for (const [key, v, text] of cases) assert.equal(F.formatValue(key, v), text, `${key} ${v}`);
});

test('all five keys fill slots 6 to 10; a sixth order-flow request finds no free slot there; bybit switches them off', async () => {
  const lib = {
    createChart() {
      const chart = { series: [], addLineSeries() { const s = { setData() {}, applyOptions() {}, update() {} }; chart.series.push(s); return s; },
        addHistogramSeries() { return chart.addLineSeries(); }, removeSeries() {}, applyOptions() {},
        timeScale: () => ({ setVisibleLogicalRange() {}, scrollToRealTime() {} }) };
      return chart;
    },
  };
  const w = loadScripts(['js/core/constants.js', 'js/core/engine-context.js', 'js/core/panel-registry.js', 'js/core/charts.js', 'js/core/community-panels.js', 'js/core/order-flow.js'],
    { dom: PAGE, globals: { LightweightCharts: lib } });
  w.KSV_panelRegistry.mountPanelStack(w.document);
  const state = { indicatorAppearance: {}, indicators: { takerDelta: false, takerBuyRatio: true, takerDeltaPctl: false, cvd: false, cvdChange: false },
    indicatorParams: { takerDeltaPctl: { lookback: 200 }, cvdChange: { window: 7 } },
    market: { candles: Array.from({ length: 30 }, (_, i) => candle(i, 60, 100)) } };
  w.KSV_communityPanels.init({ getState: () => state, axisMinWidth: 90 });
  const layout = [];
  w.KSV_orderFlow.init({ getState: () => state, schedulePersistLayout: () => layout.push('persist') });
  assert.equal(w.KSV_communityPanels.getSlotIdByIndex(5), 'orderflow:takerBuyRatio', 'a key on at start is activated');
  const btn = w.document.querySelector('#communityPanel6 [data-orderflow-panel-action="close"]');
  assert.equal(btn.getAttribute('data-orderflow-panel-key'), 'takerBuyRatio', 'the slot buttons name the key it holds');
  for (const k of w.KSV_orderFlow.ORDER_FLOW_KEYS) { state.indicators[k] = true; w.KSV_orderFlow.setActive(k, true); }
  assert.deepEqual([5, 6, 7, 8, 9].map((i) => w.KSV_communityPanels.getSlotIdByIndex(i)),
    ['orderflow:takerBuyRatio', 'orderflow:takerDelta', 'orderflow:takerDeltaPctl', 'orderflow:cvd', 'orderflow:cvdChange']);
  assert.equal(w.KSV_communityPanels.allocate('orderflow:extra', 'x', { range: w.KSV_orderFlow.SLOT_RANGE }), -1);
  assert.equal(w.KSV_orderFlow.getActiveCount(), 5);
  assert.ok(layout.length >= 5);
  btn.click();
  assert.equal(state.indicators.takerBuyRatio, false, 'the close button switched its key off');
  assert.equal(w.KSV_communityPanels.getSlotIdByIndex(5), null);
  const ex = w.document.getElementById('exchange');
  ex.value = 'bybit';
  ex.dispatchEvent(new w.Event('change'));
  assert.equal(w.KSV_orderFlow.getActiveCount(), 0);
  assert.deepEqual(Object.values(state.indicators), [false, false, false, false, false]);
});
