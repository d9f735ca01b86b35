import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

const SWITCH_ROWS = [
  'toggleFunding', 'toggleOpenInterest', 'toggleRsi', 'toggleMacd', 'toggleMayerMultiple', 'toggleSma', 'toggleEma',
  'toggleBollinger', 'toggleNetLongs', 'toggleTakerDelta', 'toggleTakerBuyRatio', 'toggleTakerDeltaPctl', 'toggleCvd',
  'toggleCvdChange', 'toggleVolume',
].map((id) => `<div class="tools-row"><button id="${id}" title="own ${id}"></button></div>`).join('');

const PAGE = `<!DOCTYPE html><html><head></head><body>
  <select id="exchange"><option value="binance">Binance Futures</option><option value="bybit">Bybit</option></select>
  ${SWITCH_ROWS}
  <div id="shell" class="chart-shell"><div class="panels"></div></div></body></html>`;

// Frames run only when the test says so, to see what one frame does.
function frames() {
  let queue = [];
  return {
    raf: (fn) => queue.push(fn),
    run() {
      let n = 0;
      while (queue.length && n < 20) {
        const due = queue;
        queue = [];
        due.forEach((fn) => fn());
        n += 1;
      }
      return n;
    },
    // The frames due now, without the ones they ask for.
    step() {
      const due = queue;
      queue = [];
      due.forEach((fn) => fn());
    },
    get pending() { return queue.length; },
  };
}

function visibilityPage(extra = {}) {
  const w = loadScripts(['js/core/constants.js', 'js/core/engine-context.js', 'js/core/panel-registry.js', 'js/core/ui-orchestrator.js'], { dom: PAGE });
  w.KSV_panelRegistry.mountPanelStack(w.document);
  const f = frames();
  const calls = [];
  const state = {
    market: { symbol: 'BTCUSDT' },
    layout: { volumeEnabled: true, programmaticScroll: false },
    indicators: Object.fromEntries(w.KSV_uiOrchestrator.SWITCHES.map(([, key]) => [key, false])),
    indicatorParams: { openInterest: {}, fundingRate: {} },
    raf: {},
  };
  const ctx = { state, requestAnimationFrame: f.raf, setTimeout: (fn) => fn() };
  for (const name of ['updateSplittersVisibility', 'applySharedTimeAxisVisibility', 'resizeChartsToContainers', 'resizeCanvases',
    'scheduleRedraw', 'schedulePersistLayout', 'syncDrawingPanelTargets', 'applyTimeScaleOptions', 'scheduleRsiRecompute',
    'scheduleDerivativeOverlaysRedraw', 'scheduleVolatilityRecompute']) {
    ctx[name] = () => calls.push(name);
  }
  for (const row of w.KSV_panelRegistry.PANEL_CATALOGUE) ctx[row.ensureName] = () => calls.push(row.ensureName);
  const o = w.KSV_uiOrchestrator.createUiOrchestrator(Object.assign(ctx, extra));
  const el = (id) => w.document.getElementById(id);
  const shown = (key) => el(key + 'Panel').style.display !== 'none';
  const apply = () => {
    o.applyIndicatorsUi();
    o.applyDerivativePanelsVisibility();
    f.run();
  };
  return { w, o, f, state, calls, el, shown, apply };
}

test('the BTC-only rule locks switches and hides panels without touching the flags', () => {
  const p = visibilityPage();
  p.state.indicators.fundingRate = true;
  p.state.indicators.rsi = true;
  p.apply();
  assert.equal(p.shown('funding'), true);
  assert.equal(p.el('toggleFunding').classList.contains('active'), true);

  p.state.market.symbol = 'ethusdt';
  p.apply();
  const sw = p.el('toggleFunding');
  assert.equal(sw.disabled, true);
  assert.equal(sw.classList.contains('active'), false);
  assert.equal(sw.getAttribute('aria-checked'), 'false');
  assert.equal(sw.title, 'Not available for this asset \u2014 BTCUSDT only');
  assert.equal(sw.closest('.tools-row').classList.contains('row-locked'), true);
  assert.equal(p.shown('funding'), false);
  assert.equal(p.state.indicators.fundingRate, true, 'the flag is kept');
  for (const id of ['toggleRsi', 'toggleMacd', 'toggleMayerMultiple', 'toggleSma', 'toggleEma', 'toggleBollinger']) {
    assert.equal(p.el(id).disabled, false, `${id} stays available`);
  }
  assert.equal(p.shown('rsi'), true);

  p.state.market.symbol = 'BTCUSDT';
  p.apply();
  assert.equal(sw.disabled, false);
  assert.equal(sw.classList.contains('active'), true);
  assert.equal(sw.title, 'own toggleFunding', 'the switch gets its own title back');
  assert.equal(sw.closest('.tools-row').classList.contains('row-locked'), false);
  assert.equal(p.shown('funding'), true);
  assert.equal(p.el('toggleNetLongs').title, 'Net Longs (computed from Open Interest data)');
});

test('every pass recounts the Indicators badge from the flags it shows', () => {
  const p = visibilityPage();
  const counts = [];
  p.w.KSV_ui = { updateIndicatorUsage: () => counts.push(Object.values(p.state.indicators).filter((v) => v === true).length) };
  Object.assign(p.state.indicators, { openInterest: true, fundingRate: true, rsi: true, orderbookHeatmap: true });
  p.apply();
  // A change of instrument switches the BTC-only flags off before its pass.
  for (const k of p.w.KSV_constants.BTC_ONLY_INDICATORS) if (k in p.state.indicators) p.state.indicators[k] = false;
  p.state.market.symbol = 'ETHUSDT';
  p.apply();
  assert.deepEqual(counts, [4, 1]);
});

test('the order-flow source rule locks the five order-flow switches on Bybit', () => {
  const p = visibilityPage();
  p.state.indicators.cvd = true;
  const select = p.el('exchange');
  select.value = 'bybit';
  p.apply();
  for (const id of ['toggleTakerDelta', 'toggleTakerBuyRatio', 'toggleTakerDeltaPctl', 'toggleCvd', 'toggleCvdChange']) {
    assert.equal(p.el(id).disabled, true, id);
    assert.equal(p.el(id).title, 'Order Flow needs Binance klines, switch exchange', id);
  }
  assert.equal(p.el('toggleFunding').disabled, false, 'BTC data is not locked by the exchange');
  select.value = 'binance';
  p.apply();
  assert.equal(p.el('toggleCvd').disabled, false);
  assert.equal(p.el('toggleCvd').classList.contains('active'), true);
});

test('a panel drawn on the price panel stays hidden; switching off hides a panel', () => {
  const p = visibilityPage();
  p.state.indicators.openInterest = true;
  p.state.indicatorParams.openInterest.mainOverlay = true;
  p.state.indicators.rsi = true;
  p.apply();
  assert.equal(p.shown('oi'), false);
  assert.ok(p.calls.includes('ensureOiChart'), 'the chart of a flagged indicator is still ensured');
  assert.equal(p.shown('rsi'), true);
  p.state.indicators.rsi = false;
  p.apply();
  assert.equal(p.shown('rsi'), false);
});

test('ten flag changes in one frame make one pass, and the layout moves only on a change', () => {
  const p = visibilityPage();
  for (let i = 0; i < 10; i++) {
    p.state.indicators.rsi = i % 2 === 0;
    p.o.applyIndicatorsUi();
    p.o.applyDerivativePanelsVisibility();
  }
  assert.equal(p.f.pending, 2, 'one frame per pass');
  p.f.run();
  assert.equal(p.calls.filter((c) => c === 'syncDrawingPanelTargets').length, 1);
  assert.equal(p.shown('rsi'), false, 'the last flag wins');

  p.calls.length = 0;
  p.o.applyDerivativePanelsVisibility();
  p.f.run();
  assert.equal(p.calls.includes('resizeCanvases'), false, 'nothing changed: no resize');
  assert.equal(p.calls.includes('applyTimeScaleOptions'), false);

  p.state.indicators.rsi = true;
  p.o.applyDerivativePanelsVisibility();
  p.f.run();
  assert.ok(p.calls.includes('resizeCanvases'));
  assert.ok(p.calls.includes('scheduleRsiRecompute'));
  assert.equal(p.state.layout.programmaticScroll, false, 'the sync is resumed');
});

test('volume switch shows and hides the volume panel at once', () => {
  const p = visibilityPage();
  p.state.layout.volumeEnabled = false;
  p.o.applyVolumeUi();
  assert.equal(p.el('volumePanel').style.display, 'none');
  assert.equal(p.el('toggleVolume').getAttribute('aria-checked'), 'false');
  p.state.layout.volumeEnabled = true;
  p.o.applyVolumeUi();
  assert.equal(p.el('volumePanel').style.display, 'block');
  assert.ok(p.calls.includes('scheduleRedraw'));
});

test('a panel shown again gets its data and the main range in the pass that shows it; a switched-off one gets neither', () => {
  const ranges = [];
  const calls = [];
  const chart = (id) => ({ timeScale: () => ({ setVisibleLogicalRange: (r) => ranges.push(`${id} set ${r.from}-${r.to}`) }) });
  const charts = { oiChart: chart('oi'), rsiChart: chart('rsi'), macdChart: chart('macd'), volumeChart: chart('volume') };
  const p = visibilityPage({
    ...charts,
    getMainVisibleLogicalRange: () => ({ from: 10, to: 60 }),
    syncLogicalRangeFromRange: (c) => ranges.push(`${Object.keys(charts).find((k) => charts[k] === c).replace('Chart', '')} copy`),
    applyAlignedDerivativesFromCurrentCandles: (o) => calls.push(`align ${o.revealed.join(',')}`),
    applyRsiFromCurrentCandles: () => calls.push('rsi data'),
    applyMacdFromCurrentCandles: () => calls.push('macd data'),
    refreshVolumeSeries: () => calls.push('volume data'),
  });
  Object.assign(p.state.indicators, { openInterest: true, rsi: true, macd: true });
  p.apply();
  Object.assign(p.state.indicators, { openInterest: false, rsi: false, macd: false });
  p.apply();
  p.state.layout.volumeEnabled = false;
  p.o.applyVolumeUi();
  calls.length = 0;
  ranges.length = 0;
  Object.assign(p.state.indicators, { openInterest: true, rsi: true });
  p.o.applyDerivativePanelsVisibility();
  p.f.step();
  assert.deepEqual(calls, ['align oi', 'rsi data']);
  // Set even where the copy finds it matching: it is applied once the chart has its new width.
  assert.deepEqual(ranges.filter((r) => r.includes('set')), ['oi set 10-60', 'rsi set 10-60']);
  assert.deepEqual(ranges.filter((r) => r.startsWith('macd')), [], 'the switched-off MACD takes no range');
  p.state.layout.volumeEnabled = true;
  p.o.applyVolumeUi();
  assert.deepEqual(calls.slice(2), ['volume data']);
  assert.equal(ranges.at(-1), 'volume set 10-60');
});

// ---- extra slots ----------------------------------------------------------------------------

function fakeCharts() {
  const created = [];
  function series(type) {
    const s = { type, data: null, updates: [], options: {} };
    s.setData = (d) => { s.data = d; };
    s.update = (p) => { s.updates.push(p); };
    s.applyOptions = (o) => Object.assign(s.options, o);
    s.coordinateToPrice = (y) => 100 - y;
    return s;
  }
  return {
    created,
    createChart(el, options) {
      const chart = {
        el, options, series: [], removed: 0,
        addLineSeries(o) { const s = series('line'); s.applyOptions(o); chart.series.push(s); return s; },
        addHistogramSeries(o) { const s = series('histogram'); s.applyOptions(o); chart.series.push(s); return s; },
        removeSeries(s) { chart.removed += 1; chart.series = chart.series.filter((x) => x !== s); },
        timeScale: () => ({ setVisibleLogicalRange(r) { chart.range = r; }, scrollToRealTime() {} }),
        applyOptions() {},
      };
      created.push(chart);
      return chart;
    },
  };
}

function slotsPage() {
  const lib = fakeCharts();
  const w = loadScripts(['js/core/constants.js', 'js/core/engine-context.js', 'js/core/panel-registry.js', 'js/core/charts.js', 'js/core/community-panels.js'],
    { dom: PAGE, globals: { LightweightCharts: lib } });
  w.KSV_panelRegistry.mountPanelStack(w.document);
  const state = { indicatorAppearance: {} };
  const cp = w.KSV_communityPanels.createCommunityPanels();
  cp.init({ getState: () => state, axisMinWidth: 90 });
  return { w, cp, lib, state, panel: (n) => w.document.getElementById('communityPanel' + n) };
}

const CUSTOM = { range: [0, 5] };
const ORDER_FLOW = { range: [5, 10] };

test('slots are lent by owner within their range', () => {
  const { cp } = slotsPage();
  assert.equal(cp.allocate('script:a', 'A', CUSTOM), 0);
  assert.equal(cp.allocate('script:a', 'A again', CUSTOM), 0, 'the same owner keeps its slot');
  const flow = ['takerDelta', 'takerBuyRatio', 'takerDeltaPctl', 'cvd', 'cvdChange'].map((k) => cp.allocate('orderflow:' + k, k, ORDER_FLOW));
  assert.deepEqual(flow, [5, 6, 7, 8, 9]);
  assert.equal(cp.allocate('orderflow:extra', 'x', ORDER_FLOW), -1, 'slots 6 to 10 taken: -1 though slots 2 to 5 are free');
  for (let i = 1; i < 5; i++) assert.equal(cp.allocate('script:' + i, 'S', CUSTOM), i);
  assert.equal(cp.allocate('script:more', 'S', CUSTOM), -1, 'slots 1 to 5 taken');
  assert.equal(cp.getAllocatedCount(), 10);
  assert.equal(cp.releaseSlotByIndex(2), 'script:2');
  assert.equal(cp.allocate('anyone', 'Any'), 2, 'without a range the first free slot of the pool');
  assert.equal(cp.isSlotKeyActive('communitySlot6'), true);
  assert.equal(cp.getSlotIdByIndex(5), 'orderflow:takerDelta');
  assert.equal(cp.release('nobody'), false);
  assert.equal(cp.allocate('clamped', 'C', { range: [-3, 99] }), -1, 'bounds are clamped to the pool');
});

test('a released slot hides its panel, keeps its chart and starts the next owner empty', () => {
  const { cp, lib, panel, w } = slotsPage();
  const candles = [{ time: 1 }, { time: 2 }];
  assert.equal(panel(1).style.display, 'none');
  assert.equal(cp.allocate('a', 'Alpha', CUSTOM), 0);
  assert.notEqual(panel(1).style.display, 'none');
  assert.equal(w.document.getElementById('communityPanel1LabelText').textContent, 'Alpha');
  cp.renderSeries('a', [{ name: 'x', type: 'line', color: '#ff0000', data: [1, 2] }], candles);
  const chart = lib.created[0];
  assert.equal(chart.series.length, 1);
  assert.equal(cp.release('a'), true);
  assert.equal(panel(1).style.display, 'none');
  assert.equal(w.document.getElementById('splitterCommunity1').style.display, 'none');
  assert.equal(chart.series.length, 0);
  assert.equal(cp.isSlotKeyActive('communitySlot1'), false);
  assert.equal(cp.allocate('b', 'Beta', CUSTOM), 0);
  assert.equal(lib.created.length, 1, 'the chart is reused');
  assert.equal(cp.getDrawingTargetForSlotKey('communitySlot1'), null, 'no series yet');
});

test('renders: last point only for one more candle, whole data after a prepend', () => {
  const { cp, lib } = slotsPage();
  cp.allocate('a', 'A', CUSTOM);
  const candles = [{ time: 10 }, { time: 20 }, { time: 30 }];
  const def = (data) => [{ name: 'v', type: 'line', color: '#00ff00', data }];
  cp.renderSeries('a', def([1, NaN, 3]), candles);
  const s = lib.created[0].series[0];
  assert.deepEqual(JSON.parse(JSON.stringify(s.data)), [{ time: 10, value: 1 }, { time: 20 }, { time: 30, value: 3 }]);
  cp.renderSeries('a', def([1, NaN, 3, 4]), [...candles, { time: 40 }]);
  assert.equal(s.data.length, 3, 'no full reset');
  assert.deepEqual(JSON.parse(JSON.stringify(s.updates)), [{ time: 40, value: 4 }]);
  cp.renderSeries('a', def([1, NaN, 3, 5]), [...candles, { time: 40 }]);
  assert.equal(s.updates.length, 2, 'the forming candle changes its point only');

  const older = [{ time: 0 }, ...candles, { time: 40 }];
  cp.prepareForHistoryPrepend(older);
  assert.deepEqual(JSON.parse(JSON.stringify(s.data[0])), { time: 0 }, 'whitespace in front');
  cp.renderSeries('a', def([9, 1, NaN, 3, 5]), older);
  assert.equal(s.data.length, 5);
  assert.deepEqual(JSON.parse(JSON.stringify(s.data[0])), { time: 0, value: 9 });
});

test('another history on the same times is drawn whole, not only at its last point', () => {
  const bars = (base, n) => Array.from({ length: n }, (_, i) => ({ time: (i + 1) * 10, open: base + i, high: base + i + 2, low: base + i - 2, close: base + i + 1 }));
  const def = (candles) => [{ name: 'v', type: 'line', color: '#00ff00', data: candles.map((c) => c.close) }];
  const btc = bars(90000, 4);
  const eth = bars(3000, 4);
  // Each case: the history drawn, then the one rendered next; a new symbol on the same
  // timeframe and a live bar added on top of it must both replace what was drawn.
  const cases = [
    ['same count', btc, eth],
    ['one more bar', btc, [...eth, ...bars(3000, 5).slice(4)]],
    ['two bars only', btc.slice(0, 2), eth.slice(0, 2)],
  ];
  for (const [name, before, after] of cases) {
    const { cp, lib } = slotsPage();
    cp.allocate('a', 'A', CUSTOM);
    cp.renderSeries('a', def(before), before);
    cp.renderSeries('a', def(after), after);
    const s = lib.created[0].series[0];
    assert.deepEqual([...s.data].map((p) => p.value), after.map((c) => c.close), name);
  }
  const { cp, lib } = slotsPage();
  cp.allocate('a', 'A', CUSTOM);
  cp.renderSeries('a', def(btc), btc);
  const live = btc.map((c, i) => (i === 3 ? { ...c, close: c.close + 5, high: c.high + 5 } : c));
  cp.renderSeries('a', def(live), live);
  const s = lib.created[0].series[0];
  assert.equal(s.updates.length, 1, 'the forming bar of the same history still changes one point');
});

test('appearance: histogram colours by sign at the fill opacity, hex colours to rgba', () => {
  const { cp, lib, state } = slotsPage();
  state.indicatorAppearance.cvd = { seriesType: 'histogram', positiveColor: '#00ff00', negativeColor: '#ff0000', opacity: 50, fillOpacity: 50, showLastValueName: true };
  cp.allocate('orderflow:cvd', 'CVD', ORDER_FLOW);
  cp.renderSeries('orderflow:cvd', [{ name: 'CVD', type: 'line', color: '#0000ff', data: [2, -1, 0] }], [{ time: 1 }, { time: 2 }, { time: 3 }]);
  const s = lib.created[0].series[0];
  assert.equal(s.type, 'histogram', 'the appearance makes every series a histogram');
  assert.deepEqual([...s.data.map((p) => p.color)], ['rgba(0,255,0,0.25)', 'rgba(255,0,0,0.25)', 'rgba(0,0,255,0.25)']);
  assert.equal(s.options.color, 'rgba(0,0,255,0.5)');
  assert.equal(s.options.title, 'CVD');
  assert.equal(cp.coordinateToValueForSlotKey('communitySlot6', 40), 60);
  assert.equal(cp.coordinateToValueForSlotKey('communitySlot1', 40), null);

  state.indicatorAppearance.cvd = { seriesType: 'line' };
  cp.renderSeries('orderflow:cvd', [{ name: 'CVD', type: 'line', color: 'rgb(1,2,3)', data: [2, -1, 0] }], [{ time: 1 }, { time: 2 }, { time: 3 }]);
  const line = lib.created[0].series[0];
  assert.equal(line.type, 'line', 'a type change replaces the series');
  assert.equal(line.options.color, 'rgb(1,2,3)', 'non-hex colours are used as they are');
  assert.equal(line.options.title, '');
});
