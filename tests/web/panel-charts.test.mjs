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
