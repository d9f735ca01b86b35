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

// The copy is made with what the worker took before any script ran: a script that replaces a
// global or a prototype member changes neither what is measured nor what crosses.
const HUGE_MAP = 'new Map([[1, new Uint8Array(64 * 1024 * 1024)]])';
export const REPLACED_INTRINSICS = [
  ['Array', `self.Array = function () { return [1n, ${HUGE_MAP}]; }; return [1, [2]];`, { result: [1, [2]] }],
  ['Object', `self.Object = function () { return ${HUGE_MAP}; }; return { a: { b: 1 } };`, { result: { a: { b: 1 } } }],
  ['Object.keys', 'Object.keys = function () { return []; }; return { a: 1n };', { error: NOT_PLAIN }],
  ['Object.getPrototypeOf', `Object.getPrototypeOf = function () { return Object.prototype; }; return ${HUGE_MAP};`, { error: NOT_PLAIN }],
  ['Array.isArray', 'Array.isArray = function () { return false; }; return [1n];', { error: NOT_PLAIN }],
  ['Object.defineProperty', `Object.defineProperty = function (o) { o.x = ${HUGE_MAP}; return o; }; return [1];`, { result: [1] }],
  ['Array.prototype.indexOf', 'Array.prototype.indexOf = function () { return -1; }; var a = [1]; a.push(a); return a;', { error: NOT_PLAIN }],
  ['Array.prototype.push', `Array.prototype.push = function () { this[0] = ${HUGE_MAP}; return 1; }; return [[1], { b: [2] }];`,
    { result: [[1], { b: [2] }] }],
  ['Array.prototype.pop', 'Array.prototype.pop = function () { return 0; }; return [[1], [2]];', { result: [[1], [2]] }],
  ['Function.prototype.call', `Function.prototype.call = function () { return ${HUGE_MAP}; }; return { a: [1] };`, { result: { a: [1] } }],
  ['a setter on Object.prototype', 'Object.defineProperty(Object.prototype, "a", { set() {}, configurable: true }); return { a: 7 };', { result: { a: 7 } }],
  ['an accessor on Array.prototype[0]', 'Object.defineProperty(Array.prototype, "0", { get() { return 1n; }, set() {}, configurable: true }); return [5];',
    { result: [5] }],
  ['Object.prototype.get', 'Object.prototype.get = function () { return 1n; }; return { a: [1] };', { result: { a: [1] } }],
  ['a key named __proto__', 'var o = {}; Object.defineProperty(o, "__proto__", { value: [1], enumerable: true }); return o;',
    { ownKeys: ['__proto__'] }],
  ['a proxy claiming a length that is no count', `return [new Proxy([], { get(t, k) { return k === "length" ? NaN : undefined; } }), "x".repeat(${BIG})];`,
    { error: NOT_PLAIN }],
  ['String', 'self.String = function () { return new Map(); }; api.log(Symbol("s")); return 1;', { result: 1, logs: ['Symbol(s)'] }],
  ['Array.prototype.join', 'Array.prototype.join = function () { return 1n; }; api.log("a", "b"); return 1;', { result: 1, logs: ['a b'] }],
];

test('a script that replaces what the copy uses is still refused or copied within the bound', () => {
  for (const [label, code, want] of REPLACED_INTRINSICS) {
    const r = single(code);
    if (want.error) {
      assert.deepEqual([r.ok, r.error], [false, want.error], label);
      continue;
    }
    assert.equal(r.ok, true, `${label}: ${r.error}`);
    if (want.ownKeys) assert.deepEqual(Object.getOwnPropertyNames(r.result), want.ownKeys, label);
    else assert.deepEqual(r.result, want.result, label);
    assert.deepEqual(r.logs, want.logs ?? [], label);
  }
});

test('in a batch, a script that replaces what the worker uses cannot add to the results', () => {
  const r = run({
    items: [
      { id: 'a', code: `Array.prototype.push = function () { this[this.length] = { id: "x", ok: true, series: ${HUGE_MAP} }; };
        Object.defineProperty(Object.prototype, "id", { get() { return ${HUGE_MAP}; }, configurable: true }); return [1];` },
      { code: 'return [2];' },
    ],
    payload: { candles: [] },
  });
  assert.equal(r.ok, true);
  assert.deepEqual(r.results, [{ id: 'a', ok: true, series: [1], logs: [] }, { id: undefined, ok: true, series: [2], logs: [] }]);
});
