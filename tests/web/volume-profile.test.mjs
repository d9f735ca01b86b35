import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

// The side canvas over a recording 2D context: a pan asks it on every frame, and it paints
// again only when what it shows changed; the container's size is read once per size.
test('the volume profile paints again only when its picture changes, and reads its size once per size', () => {
  const observers = [];
  class FakeResizeObserver {
    constructor(cb) { this.cb = cb; observers.push(this); }
    observe() {}
    disconnect() {}
  }
  const w = loadScripts(['js/core/engine-context.js', 'js/core/indicators.js', 'js/core/volume-profile.js'], { dom: true, globals: { ResizeObserver: FakeResizeObserver } });
  const doc = w.document;
  const clears = [];
  w.HTMLCanvasElement.prototype.getContext = function () {
    return { setTransform() {}, clearRect() { clears.push(1); }, fillRect() {}, set fillStyle(v) {} };
  };
  const container = doc.createElement('div');
  doc.body.append(container);
  let reads = 0;
  Object.defineProperty(container, 'clientWidth', { get: () => { reads++; return 1000; } });
  Object.defineProperty(container, 'clientHeight', { get: () => { reads++; return 600; } });
  const candles = Array.from({ length: 60 }, (_, i) => ({ time: 1e9 + i * 14400, open: 100 + i, high: 105 + i, low: 95 + i, close: 101 + i, volume: 10 + i }));
  const state = { indicators: { vpvr: true }, indicatorParams: { vpvr: { bins: 20 } }, market: { candles }, heatmap: {} };
  let scale = 1;
  let axisWidth = 64;
  const vp = w.KSV_volumeProfile.createVolumeProfile({
    getState: () => state,
    getTimeframe: () => '4h',
    getCandleSeries: () => ({ priceToCoordinate: (p) => 500 - p * scale }),
    getContainer: () => container,
    getBottomTimeAxisOwner: () => 'main',
    getPriceAxisWidth: () => axisWidth,
  });
  // Frames of a pan that leaves the price scale as it was.
  for (let i = 0; i < 6; i++) vp.applyVpvrOverlay();
  assert.equal(clears.length, 1);
  assert.equal(reads, 2);
  // The price scale moved: painted again.
  scale = 1.5;
  vp.applyVpvrOverlay();
  vp.applyVpvrOverlay();
  assert.equal(clears.length, 2);
  // A new candle list: painted again.
  state.market.candles = candles.slice(1);
  vp.applyVpvrOverlay();
  assert.equal(clears.length, 3);
  // A resize: the size is read again.
  observers[0].cb([]);
  vp.applyVpvrOverlay();
  assert.equal(reads, 4);
  assert.equal(vp.getCanvas().style.width, '150px');
  // It sits beside the price axis: at the minimum width, or beside a wider shared axis.
  assert.equal(vp.getCanvas().style.right, '90px');
  axisWidth = 126.4;
  vp.applyVpvrOverlay();
  assert.equal(vp.getCanvas().style.right, '126px');
  assert.equal(clears.length, 3, 'a wider axis moves the picture; it does not paint it again');
});
