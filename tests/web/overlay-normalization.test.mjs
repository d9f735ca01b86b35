// The comparison overlays' anchor value and colour choice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

const N = loadScripts(['js/core/overlay-normalization.js']).KSV_overlayNormalization;
const pts = (...vals) => vals.map((v, i) => (v === null ? { time: i } : { time: i, value: v }));

test('the anchor is the first finite value at or after the index, else the nearest before it', () => {
  const rows = [
    // [series, index, anchor]
    [pts(null, null, 5, 6), 0, 5], // scrolled before the overlay's first close
    [pts(1, 2, 3), 1, 2],
    [pts(1, 2, NaN, NaN), 3, 2], // past the last close: backward
    [pts(1, 2, 3), 1.6, 3],
    [pts(1, 2, 3), 'x', 1],
    [pts(1, 2, 3), -4, 1],
    [pts(1, 2, 3), 99, 3],
    [pts(null, NaN), 0, null],
    [[], 0, null],
    [null, 0, null],
  ];
  for (const [series, index, anchor] of rows) assert.equal(N.getAnchorValueAtLogicalIndex(series, index), anchor, `${JSON.stringify(series)} @ ${index}`);
});

test('the next colour is the first of the palette not in use', () => {
  const palette = ['#a', '#b', '#c'];
  assert.equal(N.pickNextOverlayColor([], palette), '#a');
  assert.equal(N.pickNextOverlayColor(['#a', '#c'], palette), '#b');
  assert.equal(N.pickNextOverlayColor(palette, palette), null);
  assert.equal(N.pickNextOverlayColor(null, null), null);
});
