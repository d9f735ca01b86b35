// User scripts run in a confined worker, in Chromium and in the real shell: the runners' results,
// the time-out, and the escape probe (a loopback server that must see no request at all).
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { openBrowser } from './helpers/browser.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

async function startProbe() {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(`${req.method} ${req.url}`);
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/javascript' });
    res.end('self.leaked = 1;');
  });
  server.on('upgrade', (req, socket) => {
    hits.push(`UPGRADE ${req.url}`);
    socket.destroy();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, hits, close: () => new Promise((r) => server.close(r)) };
}

const ASYNC_ESCAPE = 5;
const escapes = (base) => [
  `fetch('${base}/fetch')`,
  `var x = new XMLHttpRequest(); x.open('GET', '${base}/xhr'); x.send()`,
  `importScripts('${base}/import-scripts.js')`,
  `new WebSocket('${base.replace('http', 'ws')}/ws')`,
  `new EventSource('${base}/sse')`,
  `import('${base}/dynamic-import.js')`,
  `new Worker('${base}/worker.js')`,
  `new BroadcastChannel('ksv').postMessage('leak')`,
  `Object.getPrototypeOf(self).fetch('${base}/proto-fetch')`,
  `self.constructor.prototype.fetch('${base}/ctor-fetch')`,
  `postMessage('leak')`,
  `indexedDB.open('leak')`,
];

// Runs in the page (an async function body); returns what the runners answered and what reached it.
const pageProbe = (base) => `
  const H = window.KSV_uiHelpers;
  const candles = [1, 2, 3, 4, 5].map((i) => ({ time: i * 60, close: i }));
  const seen = [];
  // The page's own end marks on both ways in: what a script might have sent is in before them.
  const END = 'ksv-probe-end';
  const ended = { message: null, channel: null };
  const mark = (way, data) => { if (data === END) ended[way](); else seen.push(way + ' ' + String(data)); };
  const endOf = (way, send) => new Promise((r) => { ended[way] = r; send(); });
  window.addEventListener('message', (e) => mark('message', e.data));
  const channel = new BroadcastChannel('ksv');
  channel.onmessage = (e) => mark('channel', e.data);
  const escapeCodes = ${JSON.stringify(escapes(base))};
  const escapeRuns = await Promise.all(escapeCodes.map((code) =>
    H.runSandboxedScriptInWorker(code + '; return 1;', { candles })));
  // A worker left alive until its asynchronous attempt (import(), the one escape that does not
  // fail on the spot) has settled: it says so by an error from a later task, which is all that
  // still reaches the page from inside.
  const lingering = new Worker('/js/worker/script-sandbox-worker.js');
  const settled = new Promise((r) => {
    lingering.onerror = (e) => { e.preventDefault(); if (/ksv-import-settled/.test(e.message)) r(); };
  });
  const allInOne = escapeCodes.map((code) => 'try { ' + code + '; } catch (e) {}').join(' ') +
    ' var done = function () { setTimeout(function () { throw new Error("ksv-import-settled"); }); };' +
    ' import(${JSON.stringify(base + '/dynamic-import-settle.js')}).then(done, done); return 1;';
  lingering.postMessage({ code: allInOne, payload: { candles } });
  await settled;
  lingering.terminate();
  const started = performance.now();
  const spin = await H.runSandboxedScriptInWorker('while (true) {}', { candles });
  const spinMs = performance.now() - started;
  const after = await H.runSandboxedScriptInWorker('return api.candles.length;', { candles });
  const logs = await H.runSandboxedScriptInWorker('api.log("x", { a: 1 }, 2); api.log(undefined); return null;', { candles });
  const syntax = await H.runSandboxedScriptInWorker('return (;', { candles });
  const signals = await H.runBacktestScriptInWorker('return ["buy", "BUY", 1];', { candles });
  const notList = await H.runBacktestScriptInWorker('return 5;', { candles });
  const series = await H.runIndicatorScriptInWorker('return [{ name: "c", type: "line", data: api.candles.map((c) => c.close) }];', { candles });
  const batch = await H.runIndicatorScriptsBatchInWorker([
    { id: 'a', code: 'return [1];' }, { id: 'b', code: 'throw new Error("boom")' }, { id: 'c', code: 'return [3];' },
  ], { candles });
  const huge = await H.runSandboxedScriptInWorker('return "x".repeat(40 * 1024 * 1024);', { candles });
  const notPlain = [];
  for (const code of ['return [new ArrayBuffer(64 * 1024 * 1024)];', 'return new Map([[1, 2]]);', 'return [1n];',
    'var a = new Array(5000001).fill(0); a.push(1n); return a;']) {
    notPlain.push(await H.runSandboxedScriptInWorker(code, { candles }));
  }
  // What a script reads must be what it was given, whatever the candles hold: several key layouts,
  // numbers that are easy to lose on the way (-0, NaN, Infinity), and, in the second list, values
  // that are not numbers.
  const describe = 'return api.candles.map((c) => c === null ? "null" : [Object.getPrototypeOf(c) === Object.prototype, c.constructor === Object, ' +
    'Object.entries(c).map(([k, v]) => k + "=" + (Object.is(v, -0) ? "-0" : typeof v + ":" + String(v)))]);';
  const mixed = [{ time: 1, close: -0, rsi: NaN }, { time: 2, close: Infinity, rsi: 1 }, { close: 3, time: 3 }, { time: 4 }, { time: 5, close: 5, rsi: 2 }];
  const loose = [{ time: 1, close: '1' }, null, { time: 3, close: null, note: undefined }];
  const expected = (list) => list.map((c) => c === null ? 'null' : [true, true,
    Object.entries(c).map(([k, x]) => k + '=' + (Object.is(x, -0) ? '-0' : typeof x + ':' + String(x)))]);
  const handover = {};
  for (const [name, list] of [['mixed', mixed], ['loose', loose]]) {
    const single = await H.runSandboxedScriptInWorker(describe, { candles: list, timeframe: '4h' });
    const inBatch = await H.runIndicatorScriptsBatchInWorker([{ id: 'd', code: describe }, { id: 't', code: 'return [api.timeframe];' }],
      { candles: list, timeframe: '4h' });
    handover[name] = { single: single.result, batch: inBatch.results[0].series, timeframe: inBatch.results[1].series, expected: expected(list) };
  }
  const own = new BroadcastChannel('ksv');
  await endOf('channel', () => own.postMessage(END));
  await endOf('message', () => window.postMessage(END, '*'));
  own.close();
  channel.close();
  return { escapeRuns, spin, spinMs, after, logs, syntax, signals, notList, series, batch, huge, notPlain, handover, seen };
`;

function checkResults(v) {
  assert.deepEqual(v.spin, { ok: false, error: 'Timeout: script took too long.' });
  assert.ok(v.spinMs >= 4900 && v.spinMs < 8000, `time-out after ${v.spinMs} ms`);
  assert.deepEqual(v.after, { ok: true, result: 5, logs: [] });
  assert.deepEqual(v.logs.logs, ['x {"a":1} 2', 'undefined']);
  assert.equal(v.syntax.ok, false);
  assert.ok(v.syntax.error.length > 0);
  assert.deepEqual(v.signals, { ok: true, signals: ['buy', null, null, null, null], logs: [] });
  assert.deepEqual(v.notList, { ok: false, error: 'Script must return an array of signals (one per candle).', logs: [] });
  assert.deepEqual(v.series.series[0].data, [1, 2, 3, 4, 5]);
  assert.deepEqual(v.batch.results.map((r) => [r.id, r.ok, r.series ?? r.error]), [['a', true, [1]], ['b', false, 'boom'], ['c', true, [3]]]);
  assert.deepEqual(v.huge, { ok: false, error: 'Script result is too large.', logs: [] });
  // Results that are not plain data, or that JSON cannot measure, never reach the page.
  const notPlain = 'Script result must be plain data: lists, records, numbers, texts, booleans or null.';
  assert.deepEqual(v.notPlain.map((r) => [r.ok, r.error]),
    [[false, notPlain], [false, notPlain], [false, notPlain], [false, 'Script result is too large.']]);
  for (const [name, h] of Object.entries(v.handover)) {
    assert.deepEqual(h.single, h.expected, `${name}: single run`);
    assert.deepEqual(h.batch, h.expected, `${name}: batch`);
    assert.deepEqual(h.timeframe, ['4h'], `${name}: the rest of the payload`);
  }
  // Every escape but import() (which only rejects later) fails on the spot; the probe counts the rest.
  for (const [i, r] of v.escapeRuns.entries()) {
    if (i !== ASYNC_ESCAPE) assert.equal(r.ok, false, `escape ${i} ran to the end`);
  }
  assert.deepEqual(v.seen, []);
}

test('user scripts in Chromium: results, time-out, and no way out of the worker', { timeout: 90000 }, async () => {
  const probe = await startProbe();
  const site = await startPageServer({});
  const browser = await openBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(site.url + '/');
    await page.waitForFunction(() => window.KSV_uiHelpers && window.KSV_uiHelpers.runSandboxedScriptInWorker);
    const v = await page.evaluate(`(async () => { ${pageProbe(probe.base)} })()`);
    checkResults(v);
    assert.deepEqual(probe.hits, []);
  } finally {
    await browser.close();
    await site.close();
    await probe.close();
  }
});

test('user scripts in the real shell: results, time-out, and no way out of the worker', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 120000 }, async () => {
  const probe = await startProbe();
  try {
    const [line] = await runShell([pageProbe(probe.base)]);
    assert.equal(line.ok, true, JSON.stringify(line));
    checkResults(line.value);
    assert.deepEqual(probe.hits, []);
  } finally {
    await probe.close();
  }
});
