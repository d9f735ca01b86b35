// The worker's result bound, run in a fresh script context as a worker would run it: whatever a
// script returns, the page gets plain data within the bound or a refusal, never the value unmeasured.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import vm from 'node:vm';

const SOURCE = fs.readFileSync(new URL('../../web/js/worker/script-sandbox-worker.js', import.meta.url), 'utf8');
const TOO_LARGE = 'Script result is too large.';
const NOT_PLAIN = 'Script result must be plain data: lists, records, numbers, texts, booleans or null.';

// One worker: its source runs in its own context; the request goes to its onmessage.
function run(request) {
  const posted = [];
  const ctx = vm.createContext({});
  ctx.self = ctx;
  // Both ways a message is cloned, as between a page and its worker.
  ctx.postMessage = (m) => posted.push(structuredClone(m));
  vm.runInContext(SOURCE, ctx);
  ctx.request = JSON.stringify(request);
  vm.runInContext('onmessage({ data: JSON.parse(request) });', ctx);
  assert.equal(posted.length, 1);
  return posted[0];
}
const single = (code) => run({ code, payload: { candles: [] } });

const BIG = '40 * 1024 * 1024';
test('a result that is not plain data, or beyond the bound, is refused however it is built', () => {
  const rows = [
    ['a buffer', 'return [new ArrayBuffer(64 * 1024 * 1024)];', NOT_PLAIN],
    ['a typed array', 'return { data: new Float64Array(8) };', NOT_PLAIN],
    ['a map', `return new Map([[1, "x".repeat(${BIG})]]);`, NOT_PLAIN],
    ['a set', 'return [new Set([1, 2])];', NOT_PLAIN],
    ['a BigInt', 'return 1n;', NOT_PLAIN],
    ['a long list ending in a BigInt', 'var a = new Array(5000001).fill(0); a.push(1n); return a;', TOO_LARGE],
    ['a BigInt deep inside', 'return [{ name: "s", data: [1, 2n] }];', NOT_PLAIN],
    ['a date', 'return [new Date(0)];', NOT_PLAIN],
    ['a function', 'return [function () {}];', NOT_PLAIN],
    ['a class instance', 'class S { constructor() { this.data = [1]; } } return [new S()];', NOT_PLAIN],
    ['a cycle', 'var a = []; a.push(a); return a;', NOT_PLAIN],
    ['a proxy that throws', 'return new Proxy({}, { ownKeys() { throw new Error("no"); } });', NOT_PLAIN],
    ['a long text', `return "x".repeat(${BIG});`, TOO_LARGE],
    ['a sparse list', 'return new Array(1e9);', TOO_LARGE],
    ['one record shared many times', 'var a = ["x".repeat(1 << 20)]; for (var i = 0; i < 40; i++) a = [a, a]; return a;', TOO_LARGE],
    ['many log lines', 'for (var i = 0; i < 40; i++) api.log("x".repeat(1 << 20)); return 1;', TOO_LARGE],
    ['a huge error', `throw new Error("x".repeat(${BIG}));`, TOO_LARGE],
  ];
  for (const [label, code, error] of rows) {
    const r = single(code);
    assert.equal(r.ok, false, label);
    assert.equal(r.error, error, label);
    assert.deepEqual(r.logs, [], label);
  }
});

test('plain data crosses whole, as it was read once', () => {
  const rows = [
    ['series', 'return [{ name: "s", type: "line", data: [1, null, -0, NaN, 2.5] }];',
      [{ name: 's', type: 'line', data: [1, null, -0, NaN, 2.5] }]],
    ['nothing returned', 'api.log("a", 1);', undefined],
    ['a record without prototype', 'var o = Object.create(null); o.a = [true, "t"]; return o;', { a: [true, 't'] }],
    ['a getter read once', 'var n = 0; return { get x() { return n++ ? "x".repeat(' + BIG + ') : 7; } };', { x: 7 }],
    ['the candles handed in', 'return api.candles;', []],
  ];
  for (const [label, code, expected] of rows) {
    const r = single(code);
    assert.equal(r.ok, true, `${label}: ${r.error}`);
    assert.deepEqual(JSON.parse(JSON.stringify({ v: r.result })), JSON.parse(JSON.stringify({ v: expected })), label);
    if (label === 'series') assert.ok(Object.is(r.result[0].data[2], -0) && Number.isNaN(r.result[0].data[3]));
  }
  assert.deepEqual(single('api.log("a", 1); return null;').logs, ['a 1']);
});

test('in a batch an item beyond the bound fails alone', () => {
  const r = run({
    items: [
      { id: 'a', code: 'return [1];' },
      { id: 'b', code: 'return [new Uint8Array(4)];' },
      { id: 'c', code: `return ["x".repeat(${BIG})];` },
      { id: 'd', code: 'return [4];' },
    ],
    payload: { candles: [] },
  });
  assert.equal(r.ok, true);
  assert.deepEqual(r.results.map((x) => [x.id, x.ok, x.ok ? x.series : x.error]),
    [['a', true, [1]], ['b', false, NOT_PLAIN], ['c', false, TOO_LARGE], ['d', true, [4]]]);
});
