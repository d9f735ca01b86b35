import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/candle-columns.js']);
const C = w.KSV_candleColumns;

// The records as the worker rebuilds them: each candle from its own layout's columns.
function rebuild(read) {
  return Array.from(read.layoutOf, (l, i) => {
    const out = {};
    for (const u of read.layouts[l].cols) out[read.names[u]] = read.columns[u][i];
    return out;
  });
}

const recorder = () => {
  const seen = [];
  return { seen, word: (w) => seen.push(['w', w]), text: (s) => seen.push(['t', s]), value: (v) => seen.push(['v', v]) };
};

test('mixed key orders and field sets come back record for record, in their own key order', () => {
  const candles = [
    { time: 1, close: 10 }, { time: 2, close: 11 }, { close: 12, time: 3 }, { time: 4, close: 13, rsi: 40 }, { time: 5, close: 14 },
  ];
  for (const strict of [true, false]) {
    const read = C.read(candles, null, strict);
    assert.deepEqual(plain(read.names), ['time', 'close', 'rsi']);
    assert.equal(read.layouts.length, 3);
    assert.deepEqual(Array.from(read.layoutOf), [0, 0, 1, 2, 0]);
    const back = rebuild(read);
    assert.deepEqual(back, candles);
    assert.deepEqual(back.map(Object.keys), candles.map(Object.keys));
    assert.ok(read.columns.every((col) => Object.prototype.toString.call(col) === '[object Float64Array]'));
  }
});

test('strict reading refuses what cannot travel as number columns', () => {
  const cases = [
    ['a value that is not a number (first layout)', [{ time: 1, close: '10' }]],
    ['a value that is not a number (running layout)', [{ time: 1, close: 10 }, { time: 2, close: null }]],
    ['an entry that is not a record', [{ time: 1 }, null]],
    ['an array entry', [[1, 2]]],
    ['an own "__proto__" field', [{ time: 1 }, JSON.parse('{"__proto__": 1, "time": 2}')]],
  ];
  for (const [name, candles] of cases) assert.equal(C.read(candles, null, true), null, name);
});

test('lenient reading keeps every value, reads a non-record as {} and passes "__proto__" over', () => {
  const candles = [{ time: 1, note: 5 }, { time: 2, note: 'x' }, null, JSON.parse('{"__proto__": 1, "time": 4}')];
  const read = C.read(candles, null, false);
  assert.deepEqual(plain(read.names), ['time', 'note']);
  assert.ok(Array.isArray(read.columns[1]));
  assert.deepEqual(rebuild(read), [{ time: 1, note: 5 }, { time: 2, note: 'x' }, {}, { time: 4 }]);
  assert.ok(Number.isNaN(read.columns[0][2]));
});

test('the hasher sees the count, every value and each change of layout', () => {
  const h = recorder();
  C.read([{ a: 1 }, { a: 2 }, { b: 3 }], h, false);
  assert.deepEqual(h.seen, [
    ['w', 3], ['w', -4], ['t', 'a'], ['w', 0], ['v', 1], ['v', 2], ['w', 0], ['w', -4], ['t', 'b'], ['w', 1], ['v', 3],
  ]);
});
