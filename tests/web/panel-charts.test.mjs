import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

test('the main price-range check reads the chart height once per size, not on every frame of a pan', () => {
  const observers = [];
  class FakeResizeObserver {
    constructor(cb) { this.cb = cb; observers.push(this); }
    observe() {}
    disconnect() {}
  }
  let onRange = null;
  const frames = [];
  const series = { coordinateToPrice: (y) => 1000 - y, subscribeDataChanged() {}, applyOptions() {} };
  const chart = {
    timeScale: () => ({ subscribeVisibleLogicalRangeChange(f) { onRange = f; }, applyOptions() {} }),
    addCandlestickSeries: () => series,
    priceScale: () => ({ applyOptions() {} }),
    applyOptions() {},
  };
  const w = loadScripts(['js/core/engine-context.js', 'js/core/panel-charts.js'], { dom: true, globals: { ResizeObserver: FakeResizeObserver, LightweightCharts: { createChart: () => chart } } });
  const el = w.document.createElement('div');
  el.id = 'chartMain';
  w.document.body.append(el);
  let reads = 0;
  let height = 600;
  Object.defineProperty(el, 'clientHeight', { get: () => { reads++; return height; } });
  const changes = [];
  const pc = w.KSV_panelCharts.createPanelCharts({ state: {}, requestAnimationFrame: (f) => frames.push(f), onMainPriceRangeChange: () => changes.push(1) });
  pc.createMainChart();
  pc.watchMainPriceRange();
  for (let i = 0; i < 5; i++) { onRange(); frames.splice(0).forEach((f) => f()); }
  assert.equal(reads, 1);
  assert.equal(changes.length, 1);
  height = 400;
  observers[0].cb([]);
  onRange();
  frames.splice(0).forEach((f) => f());
  assert.equal(reads, 2);
  assert.equal(changes.length, 2, 'the new height moves the bottom price');
});

test('the Confluence panel fits a range that holds its +50 and -50 guide lines, so each label sits on the axis once', () => {
  const made = [];
  const chart = {
    addHistogramSeries: (opts) => {
      const s = { opts, lines: [], createPriceLine: (l) => s.lines.push(l.price), applyOptions() {} };
      made.push(s);
      return s;
    },
    priceScale: () => ({ applyOptions() {} }),
  };
  const w = loadScripts(['js/core/engine-context.js', 'js/core/derivative-chart-factory.js'], {
    dom: true, globals: { LightweightCharts: { createChart: () => chart } },
  });
  const factory = w.KSV_derivativeChartFactory.create({ chartConfluenceContainer: w.document.body });
  const record = factory.createConfluenceChart();
  assert.ok(record && record.chart === chart);
  const guided = made.find((s) => s.lines.length);
  assert.deepEqual(guided.lines, [50, -50]);
  const fit = guided.opts.autoscaleInfoProvider;
  assert.equal(typeof fit, 'function');
  const rows = [
    // [the series' own fitted range, the range shown]
    [{ minValue: -12, maxValue: 31 }, { minValue: -50, maxValue: 50 }],
    [{ minValue: 5, maxValue: 20 }, { minValue: -50, maxValue: 50 }],
    [{ minValue: -80, maxValue: 35 }, { minValue: -80, maxValue: 50 }],
    [{ minValue: -90, maxValue: 95 }, { minValue: -90, maxValue: 95 }],
    [null, { minValue: -50, maxValue: 50 }],
  ];
  for (const [own, shown] of rows) {
    const info = fit(() => (own ? { priceRange: own, margins: { above: 2, below: 2 } } : null));
    assert.deepEqual(JSON.parse(JSON.stringify(info.priceRange)), shown, JSON.stringify(own));
    if (own) assert.deepEqual(JSON.parse(JSON.stringify(info.margins)), { above: 2, below: 2 }, 'the series margins stay');
  }
});

test('each panel\'s axis labels the values its series can take and leaves ticks beyond them blank', () => {
  let made = [];
  const add = (opts) => { const s = { opts, createPriceLine() {}, applyOptions() {} }; made.push(s); return s; };
  const chart = { addLineSeries: add, addHistogramSeries: add, priceScale: () => ({ applyOptions() {} }) };
  const w = loadScripts(['js/core/engine-context.js', 'js/core/value-formats.js', 'js/core/derivative-chart-factory.js'], {
    dom: true, globals: { LightweightCharts: { createChart: () => chart } },
  });
  const body = w.document.body;
  const containers = {};
  for (const name of ['Rsi', 'FearGreed', 'Trends', 'Dominance', 'LongShort', 'Volatility', 'OpenInterest', 'OptionsOpenInterest', 'Mvrv', 'Nupl',
    'Sopr', 'Puell', 'HashRate', 'M2', 'Dxy', 'Vdd', 'MayerMultiple', 'Confluence', 'Funding', 'Macd', 'NetLongs', 'RealizedPl']) {
    containers[`chart${name}Container`] = body;
  }
  const factory = w.KSV_derivativeChartFactory.create(containers);
  const rows = [
    // [panel, a value inside, its label, values beyond the series' reach]
    ['Rsi', 100, '100.0%', [102, -2]],
    ['FearGreed', 0, '0 pts', [110, -10]],
    ['Trends', 50, '50.00', [120, -5]],
    ['Dominance', 54.3, '54.3%', [100.5, -1]],
    ['LongShort', 0, '0.00', [-0.02]],
    ['Volatility', 42, '42.00%', [-5]],
    ['Oi', 85432.1, '85.43K BTC', [-1000]],
    ['Mvrv', 2.5, '2.50', [-0.5]],
    ['Nupl', -0.4, '-0.40', [1.2]],
    ['Sopr', 1.002, '1.002', [-0.1]],
    ['HashRate', 6.5e20, '650.00 EH/s', [-1e20]],
    ['M2', 2e13, '$20.00T', [-1e12]],
    ['MayerMultiple', 1, '1.00\u00d7', [-0.2]],
    ['Confluence', -100, '-100', [-110, 120]],
    // Signed series keep every label.
    ['Funding', -0.005, '-0.0050%', []],
    ['NetLongs', -1.69, '-1.69%', []],
    ['RealizedPl', -2576159684, '$-2.58B', []],
  ];
  // The crosshair's tag on the panel leaves the same values blank as its axis.
  const tags = w.KSV_valueFormats.createValueFormats({ getState: () => ({}) });
  for (const [panel, inside, label, beyond] of rows) {
    made = [];
    factory[`create${panel}Chart`]();
    const format = made[0].opts.priceFormat;
    assert.equal(format.type, 'custom', panel);
    assert.equal(format.formatter(inside), label, `${panel}: ${inside}`);
    for (const v of beyond) assert.equal(format.formatter(v), '', `${panel}: ${v}`);
    const key = panel[0].toLowerCase() + panel.slice(1);
    assert.notEqual(tags.formatDerivativeCrosshairValue(key, inside), '', `${panel}: the crosshair tag at ${inside}`);
    for (const v of beyond) assert.equal(tags.formatDerivativeCrosshairValue(key, v), '', `${panel}: the crosshair tag at ${v}`);
  }
});
