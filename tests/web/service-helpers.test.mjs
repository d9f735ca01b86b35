import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const ORIGIN = 'http://127.0.0.1:8765';
const load = (opts = {}) =>
  loadScripts(['js/core/constants.js', 'js/utils/api.js', 'js/utils/formatters.js'], { url: `${ORIGIN}/`, ...opts });
const { KSV_api: api, KSV_fmt: fmt } = load();

test('market URLs leave empty parameters out and keep the record order', () => {
  const rows = [
    ['/graphtide-candles', { symbol: 'BTCUSDT', limit: '', from: null }, `${ORIGIN}/api/market/graphtide-candles?symbol=BTCUSDT`],
    ['graphtide-candles', { tf: '4h', limit: 300, to: undefined, a: 0, b: false }, `${ORIGIN}/api/market/graphtide-candles?tf=4h&limit=300&a=0&b=false`],
    ['orderbook-heatmap', undefined, `${ORIGIN}/api/market/orderbook-heatmap`],
    ['x', { q: 'a b&c' }, `${ORIGIN}/api/market/x?q=a+b%26c`],
  ];
  for (const [path, params, want] of rows) assert.equal(api.buildServerlessUrl(path, params), want);
  assert.equal(api.SERVERLESS_API_BASE, '/api/market');
});

test('without the catalogue the market base is the service setting, by default this origin', () => {
  const bare = loadScripts(['js/utils/api.js'], { url: `${ORIGIN}/` }).KSV_api;
  assert.equal(bare.SERVERLESS_API_BASE, `${ORIGIN}/api/market`);
  assert.equal(bare.buildServerlessUrl('graphtide-context'), `${ORIGIN}/api/market/graphtide-context`);
  const set = loadScripts(['js/utils/api.js'], { url: `${ORIGIN}/`, globals: { KSV_API_BASE: 'https://svc.example/' } }).KSV_api;
  assert.equal(set.buildServerlessUrl('graphtide-context'), 'https://svc.example/api/market/graphtide-context');
});

test('the candles request header goes only to the same-origin candles path', () => {
  const rows = [
    ['/api/market/graphtide-candles', true],
    [`${ORIGIN}/api/market/graphtide-candles?symbol=BTCUSDT&tf=4h`, true],
    ['/api/market/graphtide-context', false],
    ['/api/market/graphtide-candles/extra', false],
    ['http://127.0.0.1:9999/api/market/graphtide-candles', false],
    ['https://market.example/api/market/graphtide-candles', false],
    ['http://[bad', false],
  ];
  for (const [url, wanted] of rows) {
    const init = { method: 'GET', headers: { accept: 'application/json' } };
    const out = api.withBffRequestHeader(url, init);
    if (!wanted) {
      assert.equal(out, init, `${url}: init unchanged`);
      continue;
    }
    assert.notEqual(out, init, `${url}: a copy`);
    assert.equal(out.method, 'GET');
    assert.equal(out.headers.get('x-ksv-graphtide-request'), '1');
    assert.equal(out.headers.get('accept'), 'application/json');
    assert.deepEqual(init.headers, { accept: 'application/json' }, 'the caller\'s headers untouched');
  }
  assert.equal(api.withBffRequestHeader('/api/market/graphtide-candles').headers.get('x-ksv-graphtide-request'), '1');
});

function stubFetch(reply) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, init });
    return typeof reply === 'function' ? reply(url, init) : reply;
  };
  return { fetch, calls };
}

test('fetchJson error texts carry the status text and at most 180 body characters', async () => {
  const long = 'x'.repeat(500);
  const rows = [
    [new Response('', { status: 502, statusText: 'Bad Gateway' }), 'HTTP 502 Bad Gateway', 502],
    [new Response(long, { status: 500, statusText: 'Internal Server Error' }), `HTTP 500 Internal Server Error: ${'x'.repeat(180)}`, 500],
    [new Response('{"error":"bad symbol"}', { status: 400, statusText: '' }), 'HTTP 400 : {"error":"bad symbol"}', 400],
    [{ status: 404, statusText: 'Not Found', text: () => Promise.reject(new Error('reset')) }, 'HTTP 404 Not Found', 404],
    [{ status: 304, statusText: 'Not Modified', text: async () => 'moved' }, 'HTTP 304 Not Modified: moved', 304],
  ];
  for (const [res, message, status] of rows) {
    const { fetch } = stubFetch(res);
    const w = load({ fetch });
    await assert.rejects(w.KSV_api.fetchJson('/api/market/graphtide-context'), (err) => {
      assert.equal(err.message, message);
      assert.equal(err.status, status);
      return true;
    });
  }
});

test('fetchJson parses the body and passes fetch and parser failures through', async () => {
  const ok = load(stubFetch(new Response('{"data":[1,2]}', { status: 200 })));
  assert.deepEqual(plain(await ok.KSV_api.fetchJson('/x')), { data: [1, 2] });

  const notJson = load(stubFetch(new Response('<html>', { status: 200 })));
  await assert.rejects(notJson.KSV_api.fetchJson('/x'), { name: 'SyntaxError' });

  const failure = new TypeError('Failed to fetch');
  const down = load({ fetch: async () => { throw failure; } });
  await assert.rejects(down.KSV_api.fetchJson('/x'), (err) => err === failure);
});

test('fetchJson defaults: no caching, a 20 s abort, the candles header; the caller wins', async () => {
  const timers = [];
  const fakeSetTimeout = (fn, ms) => { timers.push({ fn, ms }); return timers.length; };
  const { fetch, calls } = stubFetch((url, init) => new Promise((resolve, reject) => {
    init.signal.addEventListener('abort', () => reject(init.signal.reason));
  }));
  const w = load({ fetch, globals: { setTimeout: fakeSetTimeout, clearTimeout: () => {} } });
  const pending = w.KSV_api.fetchJson('/api/market/graphtide-candles?symbol=BTCUSDT');
  await new Promise((r) => setImmediate(r));
  assert.equal(calls[0].init.cache, 'no-store');
  assert.equal(calls[0].init.headers.get('x-ksv-graphtide-request'), '1');
  assert.deepEqual(timers.map((t) => t.ms), [20000]);
  timers[0].fn();
  await assert.rejects(pending, (err) => err.name === 'AbortError');

  const own = new AbortController();
  const { fetch: f2, calls: c2 } = stubFetch(new Response('[]', { status: 200 }));
  const timers2 = [];
  const w2 = load({ fetch: f2, globals: { setTimeout: (fn, ms) => timers2.push(ms) } });
  await w2.KSV_api.fetchJson('/x', { cache: 'reload', signal: own.signal });
  assert.equal(c2[0].init.cache, 'reload');
  assert.equal(c2[0].init.signal, own.signal);
  assert.deepEqual(timers2, [], 'no time-out of our own over the caller\'s signal');
});

test('loose parsers', () => {
  const times = [
    [null, null], [undefined, null],
    [1700000000000, 1700000000], [1700000000, 1700000000], [1700000000.9, 1700000000],
    ['1700000000', 1700000000], ['1700000000000', 1700000000], ['', 0], ['   ', 0],
    ['2024-03-05T14:30:00Z', 1709649000], ['2024-03-05', 1709596800], ['not a date', null],
    [{ year: 2024, month: 3, day: 5 }, 1709596800], [{ year: 2024 }, null], [NaN, null], [true, null],
  ];
  for (const [input, want] of times) assert.equal(api.parseAnyTimeToSec(input), want, `time ${JSON.stringify(input)}`);

  const numbers = [
    [null, null], [undefined, null], [42, 42], [-1.5, -1.5], [Infinity, null], [NaN, null],
    ['  12.5 ', 12.5], ['', null], ['  ', null], ['$1,234.5', 1234.5], ['-3%', -3], ['abc', null],
    ['-', null], ['1e3', 1000], [{}, null],
  ];
  for (const [input, want] of numbers) assert.equal(api.parseLooseNumber(input), want, `number ${JSON.stringify(input)}`);

  const arrays = [
    [[1], [1]], [{ data: [2] }, [2]], [{ result: [3] }, [3]], [{ items: [4] }, [4]],
    [{ data: 'x', result: [5] }, [5]], [{ result: { rows: [1] } }, []], [null, []], ['text', []],
  ];
  for (const [input, want] of arrays) assert.deepEqual(plain(api.pickArray(input)), want);

  assert.equal(api.timeframeToKsvInterval(''), '1h');
  assert.equal(api.timeframeToKsvInterval(null), '1h');
  assert.equal(api.timeframeToKsvInterval('4h'), '4h');
});

test('bucketing by timeframe and UTC day conversions', () => {
  const buckets = [
    [[1700000000, '1h'], 1699999200],
    [[1700000000000, '1h'], 1699999200],
    [['1700000000', '1h'], 1699999200],
    [['1700000000123', '1m'], 1699999980],
    [['2023-11-14T22:13:20Z', '1h'], 1699999200],
    [[1700000000, '4h'], 1699992000],
    [[1700000000, undefined], 1699992000],
    [[1700000000, '1M'], 1699992000],
    [[1700000000, '3d'], 1699992000],
    [[1700000000, '1d'], 1699920000],
    [[1700000000, '30m'], 1699999200],
    [[null, '1h'], null],
    [['soon', '1h'], null],
  ];
  for (const [[ts, tf], want] of buckets) assert.equal(api.bucketTimestampToIntervalSeconds(ts, tf), want, `${ts} ${tf}`);

  const noon = Date.UTC(2024, 2, 5, 12) / 1000;
  const noons = [['2024-03-05T23:59:00Z', noon], [Date.UTC(2024, 2, 5, 1), noon], ['garbage', null], [null, null]];
  for (const [value, want] of noons) assert.equal(api.toUtcNoonSecondsFromDateLike(value), want, `noon ${value}`);
  const hours = [[0, noon - 12 * 3600], [25, noon - 11 * 3600], [-1, noon + 11 * 3600], ['x', noon], [undefined, noon]];
  for (const [hour, want] of hours) assert.equal(api.toUtcHourSecondsFromDateLike('2024-03-05T10:00:00Z', hour), want, `hour ${hour}`);
  assert.equal(api.toUtcNoonSecondsFromDateLike(new Date('2024-03-05T00:30:00Z')), noon);
  assert.equal(api.toUtcNoonSecondsFromDateLike(undefined), null);
});

test('labels and value formats', () => {
  const usd = [[1234, '$1.23K'], [-2500, '$-2.50K'], [999.994, '$999.99'], [2.5e6, '$2.50M'], [3.21e9, '$3.21B'],
    [0, '$0.00'], [NaN, '\u2014'], [null, '\u2014'], [undefined, '\u2014'], ['', '\u2014']];
  for (const [v, want] of usd) assert.equal(fmt.formatUsd(v), want, `usd ${v}`);
  const pct = [[0, '0.00%'], [-1.234, '-1.23%'], [1.235, '+1.24%'], [12, '+12.00%'], [Infinity, '\u2014'], [null, '\u2014']];
  for (const [v, want] of pct) assert.equal(fmt.formatPct(v), want, `pct ${v}`);

  // TZ=UTC: local time is UTC here.
  assert.equal(fmt.formatCrosshairTimeLabel(Date.UTC(2024, 2, 5, 14, 30) / 1000), "05 Mar '24\u00a0\u00a014:30");
  assert.equal(fmt.formatCrosshairTimeLabel(Date.UTC(2009, 0, 3, 4, 5) / 1000), "03 Jan '09\u00a0\u00a004:05");
  assert.equal(fmt.formatCrosshairTimeLabel('1709649000'), '\u2014');

  const day = Date.UTC(2024, 2, 5) / 1000;
  assert.equal(fmt.formatTimeToDateLabel(day), fmt.formatTimeToDateLabel({ year: 2024, month: 3, day: 5 }));
  assert.match(fmt.formatTimeToDateLabel(day), /05/);
  for (const bad of [null, undefined, '2024-03-05', [], {}]) assert.equal(fmt.formatTimeToDateLabel(bad), '');
  // A tick mark inside a day shows its time, so an intraday axis does not repeat one date: the
  // library's types 3 and 4, and its day marks (type 2) off a UTC midnight, which is what it gives
  // intraday marks with the time hidden on the axis; a year mark reads as its year; month and
  // midnight day marks keep the date.
  const at = Date.UTC(2024, 2, 5, 14, 30) / 1000;
  const ticks = [[at, 0, '2024'], [day, 0, '2024'], [at, 1, fmt.formatTimeToDateLabel(at)], [at, 2, '14:30'],
    [day, 2, fmt.formatTimeToDateLabel(day)], [at, 3, '14:30'], [at, 4, '14:30'], [at, undefined, fmt.formatTimeToDateLabel(at)]];
  for (const [t, type, want] of ticks) assert.equal(fmt.tickMarkLabel(t, type), want, `tick type ${type} at ${t}`);
  assert.equal(fmt.tickMarkLabel(day, 2, () => 'day'), 'day');

  assert.equal(fmt.normalizeTimeToSec(123), 123);
  assert.equal(fmt.normalizeTimeToSec({ year: 2024, month: 3, day: 5 }), day);
  assert.equal(fmt.normalizeTimeToSec('123'), null);

  const tfs = [['1m', 60], ['5m', 300], ['15m', 900], ['1h', 3600], ['4h', 14400], ['1d', 86400], ['1w', 604800],
    ['1M', 2592000], ['30m', 3600], [undefined, 3600], ['toString', 3600]];
  for (const [tf, want] of tfs) assert.equal(fmt.getIntervalSecFromTimeframe(tf), want, `tf ${tf}`);
});

test('a market reply that cannot be read is told once a minute per endpoint; other addresses and readable replies say nothing', async () => {
  const rows = [
    // [label, reply, error name or message pattern]
    ['html page', () => new Response('<!doctype html><title>502</title>', { status: 200 }), /not JSON/],
    ['bad gateway', () => new Response('<html>Bad gateway</html>', { status: 502, statusText: 'Bad Gateway' }), /^HTTP 502/],
    ['cut-off json', () => new Response('{"rows":[{"symbol":"SPX","la', { status: 200 }), /not JSON/],
    ['empty body', () => new Response('', { status: 200 }), /empty body/],
    ['null', () => new Response('null', { status: 200 }), /no data/],
    ['a number', () => new Response('42', { status: 200 }), /no data/],
  ];
  for (const [label, reply, error] of rows) {
    const toasts = [];
    const notes = [];
    const w = load({ fetch: async () => reply(), globals: { console: { ...console, warn: (...a) => notes.push(a.join(' ')) } } });
    w.KSV_actions = { showToast: (text, ms) => toasts.push([text, ms]) };
    const url = w.KSV_api.buildServerlessUrl('graphtide-context');
    await assert.rejects(w.KSV_api.fetchJson(url), (err) => error.test(err.message), label);
    await assert.rejects(w.KSV_api.fetchJson(url), () => true);
    assert.deepEqual(toasts, [['Market data could not be read (market context). The data shown is kept.', 4200]], label);
    assert.equal(notes.filter((n) => n.startsWith('[market] unreadable reply from graphtide-context')).length, 2, label);
    await assert.rejects(w.KSV_api.fetchJson(w.KSV_api.buildServerlessUrl('dca-calculator')), () => true);
    assert.equal(toasts.length, 2, `${label}: another endpoint is told on its own`);
  }
  const toasts = [];
  const other = load({ fetch: async () => new Response('<html>', { status: 200 }) });
  other.KSV_actions = { showToast: (text) => toasts.push(text) };
  await assert.rejects(other.KSV_api.fetchJson('https://elsewhere.test/x'), { name: 'SyntaxError' });
  const fine = load({ fetch: async () => new Response('{"rows":[]}', { status: 200 }) });
  fine.KSV_actions = { showToast: (text) => toasts.push(text) };
  assert.deepEqual(plain(await fine.KSV_api.fetchJson(fine.KSV_api.buildServerlessUrl('graphtide-context'))), { rows: [] });
  assert.deepEqual(toasts, []);
});

test('chart values: finite and within the charting library price range', () => {
  const rows = [[0, true], [-5.5, true], [90071992547409.91, true], [-90071992547409.91, true], [90071992547410, false],
    [1e308, false], [-1e308, false], [Infinity, false], [NaN, false], ['5', false], [null, false]];
  for (const [v, ok] of rows) assert.equal(api.isChartValue(v), ok, String(v));
});
