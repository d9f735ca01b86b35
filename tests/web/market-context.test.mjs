// The market-context watchlist: the row model (order, preferences, sort), ticker merging, the
// formats and the flash rule in Node; the panel in jsdom with a fake socket and service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage, plain } from './helpers/load-scripts.mjs';
import { fakeClock } from './helpers/fake-clock.mjs';
import { fakeActions } from './helpers/fake-actions.mjs';

const model = () => loadScripts(['js/core/constants.js', 'js/utils/formatters.js', 'js/core/engine-context.js', 'js/core/lifecycle.js', 'js/ui/market-context-model.js', 'js/ui/market-context-rows.js', 'js/ui/market-context.js']).KSV_marketContext.model;
const serviceRow = (key, symbol, extra = {}) => ({
  key, symbol, label: symbol, group: 'macro', last: 1, changePercent: 0, changeBasis: '24h', marketState: 'continuous', source: 'svc', stale: false, ...extra,
});

test('rows come in the fixed order; a PAXG service row hides service ETH rows', () => {
  const m = model();
  const rows = m.buildRows({ rows: [serviceRow('spx', 'SPX'), serviceRow('eth2', 'ETH'), serviceRow('paxg', 'PAXG')] });
  const symbols = plain(rows.map((r) => r.symbol));
  assert.deepEqual(symbols.slice(0, 8), ['BTC', 'ETH', 'SOL', 'BNB', 'XRP', 'ADA', 'DOGE', 'LINK']);
  assert.deepEqual(symbols.slice(8, 10), ['SPX', 'PAXG']);
  assert.deepEqual(symbols.slice(10, 20), ['NVDA', 'GOOGL', 'AAPL', 'MSFT', 'AMZN', 'SPACEX', 'TSM', 'BRK.B', 'TSLA', 'MSTR']);
  assert.deepEqual(symbols.slice(20), ['DDOG', 'TEAM', 'MDB', 'ZS', 'GTLB', 'NVDL', 'TSLL']);
  const withoutPaxg = m.buildRows({ rows: [serviceRow('eth2', 'ETH')] }).map((r) => r.symbol);
  assert.equal(withoutPaxg.filter((s) => s === 'ETH').length, 2);
  const brk = rows.find((r) => r.symbol === 'BRK.B');
  assert.deepEqual(plain(brk), {
    key: 'brk_b', symbol: 'BRK.B', label: 'Berkshire Hathaway', group: 'equity', last: null, changePercent: null,
    changeBasis: '24h', marketState: 'unknown', source: null, stale: false,
  });
});

test('the BTC row falls back to the chart closes only before a ticker', () => {
  const m = model();
  const btc = (ctx) => m.buildRows(ctx)[0];
  assert.equal(btc({ chartLiveClose: 101, chartLastClose: 100 }).last, 101);
  assert.equal(btc({ chartLastClose: 100 }).last, 100);
  assert.equal(btc({ btcLast: 99, chartLiveClose: 101 }).last, 99);
  assert.equal(btc({}).last, null);
  assert.equal(btc({}).source, 'local_state+binance_24hr');
});

test('preferences: the group flag is tested first, only a false asset flag hides', () => {
  const m = model();
  const cases = [
    [{ equities: false, assets: { NVDA: true } }, 'NVDA', false],
    [{ equities: true, assets: { NVDA: false } }, 'NVDA', false],
    [{ equities: true, assets: { NVDA: true } }, 'NVDA', true],
    [{ crypto: false }, 'BTC', false],
    [{ crypto: false }, 'PAXG', false],
    [{ macro: false }, 'SPX', false],
    [{ macro: false }, 'BTC', true],
    [{}, 'DXY', true],
  ];
  for (const [stored, symbol, shown] of cases) {
    assert.equal(m.isShown({ symbol }, m.normalizePreferences(stored)), shown, `${JSON.stringify(stored)} ${symbol}`);
  }
  assert.deepEqual(plain(m.normalizePreferences('nope')), { crypto: true, macro: true, equities: true, assets: {} });
  assert.deepEqual(plain(m.normalizePreferences({ macro: false, assets: [1] })), { crypto: true, macro: false, equities: true, assets: {} });
});

test('sorting by change puts rows without a change last when descending and first when ascending', () => {
  const m = model();
  const map = new Map([['NVDA', m.tickerRow('NVDA', 150, 2, 's')], ['AAPL', m.tickerRow('AAPL', 230, -1, 's')]]);
  const base = { tradfiRowsMap: map, btcLast: 1, btcChangePercent: 0.5, preferences: { crypto: false, macro: true, equities: true, assets: {} } };
  const order = (dir) => plain(m.visibleRows({ ...base, sortDirection: dir }).map((r) => r.symbol));
  assert.deepEqual(order('desc').slice(0, 3), ['NVDA', 'AAPL', 'GOOGL']);
  assert.deepEqual(order('asc').slice(-2), ['AAPL', 'NVDA']);
  assert.equal(m.visibleRows({ ...base, sortDirection: 'asc' })[0].changePercent, null);
  assert.deepEqual(order(null).slice(0, 2), ['NVDA', 'GOOGL']);
});

test('tickers parse from stream frames and REST replies', () => {
  const m = model();
  const cases = [
    [{ stream: 'nvdausdt@ticker', data: { s: 'NVDAUSDT', c: '151.20', P: '3.400' } }, { contract: 'NVDAUSDT', last: 151.2, change: 3.4 }],
    [{ s: 'ethusdt', c: '3000', P: '-1' }, { contract: 'ETHUSDT', last: 3000, change: -1 }],
    [{ symbol: 'DDOGUSDT', lastPrice: '130.5', priceChangePercent: '0.250' }, { contract: 'DDOGUSDT', last: 130.5, change: 0.25 }],
    [{ s: 'SOLUSDT', c: 'x', P: '' }, { contract: 'SOLUSDT', last: null, change: null }],
    [{ data: {} }, null],
  ];
  for (const [msg, want] of cases) assert.deepEqual(plain(m.parseTicker(msg)), want, JSON.stringify(msg));
  assert.equal(m.symbolOfContract('SPYUSDT'), 'SPX');
  assert.equal(m.symbolOfContract('SPCXUSDT'), 'SPACEX');
  assert.equal(m.symbolOfContract('BTCUSDT'), null);
  assert.equal(m.contractOf('BRK.B'), 'BRKBUSDT');
  assert.equal(m.contractOf('XAU'), 'XAUUSDT');
});

test('prices and changes format per symbol', () => {
  const m = model();
  const cases = [
    [{ symbol: 'BTC', last: 98765.4, changePercent: 1.234 }, '98,765.40', '+1.23%'],
    [{ symbol: 'BTC.D', last: 57.123, changePercent: -0.1 }, '57.12%', '-0.10%'],
    [{ symbol: 'DXY', last: 104, changePercent: 0 }, '104.00', '0.00%'],
    [{ symbol: 'DOGE', last: 0.123456, changePercent: null }, '0.1235', '-'],
    [{ symbol: 'XRP', last: 2.5, changePercent: 2 }, '2.50', '+2.00%'],
    [{ symbol: 'NVDA', last: null, changePercent: 2 }, '-', '-'],
    [{ symbol: 'NVDA', last: '', changePercent: 2 }, '-', '-'],
  ];
  for (const [row, last, change] of cases) {
    assert.equal(m.formatLast(row), last, `${row.symbol} last`);
    assert.equal(m.formatChange(row), change, `${row.symbol} change`);
  }
});

test('a row flashes when its change crosses zero or 3 % upwards', () => {
  const m = model();
  const cases = [[-0.5, 0.2, 'is-flash-up'], [2.9, 3.1, 'is-flash-up'], [3.1, 3.4, null], [0.4, -0.1, 'is-flash-down'],
    [-2.9, -3.2, 'is-flash-down'], [0, 1, null], [-0.1, 0, 'is-flash-up'], [NaN, 1, null]];
  for (const [a, b, want] of cases) assert.equal(m.flashFor(a, b), want, `${a} -> ${b}`);
});

test('the body takes the list\'s order moving the fewest rows', () => {
  const w = loadScripts(['js/core/engine-context.js', 'js/ui/market-context-model.js', 'js/ui/market-context-rows.js'], { dom: '<table><tbody id="b"></tbody></table>' });
  const R = w.KSV_marketContextRows;
  const cases = [
    // [rows on screen, rows wanted, how many of the kept rows move]
    ['abcd', 'abcd', 0],
    ['abcd', 'bacd', 1],
    ['abcd', 'bcda', 1],
    ['abcd', 'dabc', 1],
    ['abcd', 'dcba', 3],
    ['abcd', 'acbd', 1],
    ['abcd', 'abxcd', 0],
    ['abxcd', 'abcd', 0],
    ['abcd', 'cxa', 1],
    ['', 'abc', 0],
  ];
  for (const [from, to, moves] of cases) {
    const body = w.document.getElementById('b');
    body.textContent = '';
    const rows = new Map([...new Set(from + to)].map((k) => {
      const tr = w.document.createElement('tr');
      tr.setAttribute('data-row-key', k);
      return [k, tr];
    }));
    for (const k of from) body.appendChild(rows.get(k));
    const moved = R.placeRows(body, [...to].map((k) => rows.get(k)));
    assert.equal([...body.children].map((tr) => tr.getAttribute('data-row-key')).join(''), to, `${from} -> ${to}`);
    assert.equal(moved.length, moves, `${from} -> ${to}: rows moved`);
  }
  const stay = R.steadyRows([2, -1, 0, 1, 3]);
  assert.deepEqual([0, 1, 2, 3, 4].map((i) => !!stay[i]), [false, false, true, true, true], 'a new row never stays');
});

// ---- the panel in jsdom ----

const PAGE = `<!DOCTYPE html><html><head></head><body><div class="main">
  <select id="symbolSelect"><option value="BTCUSDT">BTCUSDT</option><option value="ETHUSDT">ETHUSDT</option></select>
  <button id="toggleMarketContextPanel" class="ind-toggle" role="switch" aria-checked="false"></button>
  <aside id="marketContextPanel" class="market-context" hidden><table><thead><tr><th>Symbol</th><th>Last</th>
  <th id="marketContextSortPercent" role="button" tabindex="0">%<span id="marketContextSortArrow"></span>
  <span class="market-context__menu"><button id="marketContextMenuTrigger"></button>
  <button id="marketContextSettings">Configure panel</button><button id="closeMarketContextPanel">Close panel</button></span></th></tr></thead>
  <tbody id="marketContextBody"></tbody></table></aside></div></body></html>`;

function panel({ stored = {}, context = { rows: [serviceRow('<b>x</b>', '<i>SPX</i>', { label: '<img src=x onerror=alert(1)>' })], updatedAt: '2026-12-15T12:00:00Z' }, contextStatus = 200 } = {}) {
  const clock = fakeClock();
  const sockets = [];
  class FakeSocket {
    constructor(url) { this.url = url; this.readyState = 0; sockets.push(this); }
    close() { this.readyState = 3; }
  }
  const calls = [];
  const fetch = async (u) => {
    const url = String(u);
    calls.push(url);
    if (url.includes('graphtide-context')) {
      const body = JSON.stringify(context);
      return { status: contextStatus, ok: contextStatus === 200, statusText: '', text: async () => body, json: async () => JSON.parse(body) };
    }
    const sym = new URL(url).searchParams.get('symbol');
    return { status: 200, ok: true, json: async () => ({ symbol: sym, lastPrice: '100', priceChangePercent: '1.5' }) };
  };
  const w = loadScripts(['js/core/constants.js', 'js/core/storage-policy.js', 'js/utils/api.js', 'js/utils/formatters.js', 'js/utils/clipboard.js', 'js/data/live-connection.js', 'js/core/engine-context.js', 'js/core/lifecycle.js', 'js/core/render-schedulers.js', 'js/ui/market-context-model.js', 'js/ui/market-context-rows.js', 'js/ui/market-context.js'], {
    dom: PAGE, localStorage: memoryStorage({ initial: stored }), fetch,
    globals: { ...clock.globals(), WebSocket: FakeSocket, BINANCE_FUTURES_STREAM_BASE: 'ws://127.0.0.1:9', BINANCE_FUTURES_REST_BASE: 'http://127.0.0.1:9' },
  });
  Object.defineProperty(w, 'innerWidth', { configurable: true, value: 1400 });
  const state = { market: { symbol: 'BTCUSDT', candles: [{ time: 1, close: 97000 }] }, live: { currentCandle: null } };
  w.KSV_actions = fakeActions({ getState: () => state });
  const changes = [];
  w.document.getElementById('symbolSelect').addEventListener('change', (e) => changes.push(e.target.value));
  return { w, clock, sockets, calls, state, changes, doc: w.document };
}
const rowKeys = (doc) => [...doc.querySelectorAll('#marketContextBody tr')].map((r) => r.getAttribute('data-row-key'));

test('the panel shows service rows as text and moves with a ticker frame', async () => {
  const t = panel();
  t.w.KSV_marketContext.init();
  assert.equal(t.doc.getElementById('marketContextPanel').hidden, false);
  assert.equal(t.doc.getElementById('toggleMarketContextPanel').getAttribute('aria-checked'), 'true');
  await t.clock.settle();
  const keys = rowKeys(t.doc);
  assert.ok(keys.includes('<b>x</b>'), 'the key is an attribute value');
  assert.equal(t.doc.querySelectorAll('#marketContextBody img, #marketContextBody b, #marketContextBody i').length, 0);
  const svc = t.doc.querySelector('tr[data-row-key="<b>x</b>"]');
  assert.match(svc.textContent, /<i>SPX<\/i>/);
  assert.equal(t.doc.querySelector('tr[data-row-key="btc"] .market-context__last').textContent, '97,000.00');
  assert.ok(t.doc.querySelector('tr[data-row-key="btc"]').classList.contains('is-active'));
  // The stream names every listed contract, BTC and ETH last.
  assert.equal(t.sockets.length, 1);
  const streams = new URL(t.sockets[0].url).searchParams.get('streams').split('/');
  assert.equal(t.sockets[0].url.startsWith('ws://127.0.0.1:9/market/stream?streams=nvdausdt@ticker/'), true);
  assert.deepEqual(streams.slice(-2), ['btcusdt@ticker', 'ethusdt@ticker']);
  assert.equal(streams.length, 25);
  // The second equity list came from the poll.
  assert.equal(t.doc.querySelector('tr[data-row-key="ddog"] .market-context__change').textContent, '+1.50%');
  // Frames are drawn at the next paint, all that came in before it at once.
  const bodyWrites = () => {
    let n = 0;
    new t.w.MutationObserver((list) => { n += list.length; }).observe(t.doc.getElementById('marketContextBody'), { childList: true });
    return () => n;
  };
  const nextFrame = () => new Promise((r) => t.w.requestAnimationFrame(() => setTimeout(r, 0)));
  t.sockets[0].onmessage({ data: JSON.stringify({ stream: 'nvdausdt@ticker', data: { s: 'NVDAUSDT', c: '151.2', P: '3.4' } }) });
  await nextFrame();
  const nvda = t.doc.querySelector('tr[data-row-key="nvda"]');
  assert.equal(nvda.querySelector('.market-context__last').textContent, '151.20');
  assert.ok(nvda.querySelector('.market-context__change').classList.contains('is-up'));
  const rowsBefore = [...t.doc.getElementById('marketContextBody').children];
  const writes = bodyWrites();
  t.sockets[0].onmessage({ data: JSON.stringify({ data: { s: 'BTCUSDT', c: '98000', P: '-0.5' } }) });
  t.sockets[0].onmessage({ data: JSON.stringify({ data: { s: 'ETHUSDT', c: '3900', P: '1.1' } }) });
  t.sockets[0].onmessage({ data: JSON.stringify({ data: { s: 'UNKNOWNUSDT', c: '1', P: '1' } }) });
  await nextFrame();
  assert.equal(t.doc.querySelector('tr[data-row-key="btc"] .market-context__change').textContent, '-0.50%');
  assert.equal(t.doc.querySelector('tr[data-row-key="eth"] .market-context__last').textContent, '3,900.00');
  const afterBatch = writes();
  // Three frames, one redraw, and the two rows they moved keep their elements.
  const rowsAfter = [...t.doc.getElementById('marketContextBody').children];
  assert.equal(rowsAfter.length, rowsBefore.length);
  const replaced = rowsAfter.filter((tr, i) => tr !== rowsBefore[i]).map((tr) => tr.getAttribute('data-row-key'));
  assert.deepEqual(replaced, []);
  assert.equal(afterBatch, 0, 'no row goes out or comes in');
  t.sockets[0].onmessage({ data: JSON.stringify({ data: { s: 'UNKNOWNUSDT', c: '2', P: '1' } }) });
  await nextFrame();
  assert.equal(writes(), afterBatch, 'a frame for a contract the list lacks redraws nothing');
  t.sockets[0].onmessage({ data: JSON.stringify({ data: { s: 'NVDAUSDT', c: '152', P: '-0.2' } }) });
  await nextFrame();
  assert.ok(t.doc.querySelector('tr[data-row-key="nvda"]').classList.contains('is-flash-down'));
});

// What changed under the body, as "<row key>:<part>:<change>" ("body:+key" for a row in,
// "body:-key" for a row out), for the mutations of one step.
function recordBody(t) {
  const body = t.doc.getElementById('marketContextBody');
  const seen = new Set();
  const records = [];
  const observer = new t.w.MutationObserver((list) => records.push(...list));
  observer.observe(body, { childList: true, subtree: true, characterData: true, attributes: true });
  return () => {
    records.push(...observer.takeRecords());
    observer.disconnect();
    for (const m of records) {
      if (m.type === 'childList' && m.target === body) {
        for (const n of m.addedNodes) seen.add(`body:+${n.getAttribute('data-row-key')}`);
        for (const n of m.removedNodes) seen.add(`body:-${n.getAttribute('data-row-key')}`);
        continue;
      }
      const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
      const row = el.closest('tr');
      const part = el === row ? 'row' : el.closest('td').className.split(' ')[0].replace('market-context__', '');
      const change = m.type === 'characterData' ? 'text' : m.type === 'attributes' ? `attr/${m.attributeName}` : 'nodes';
      seen.add(`${row.getAttribute('data-row-key')}:${part}:${change}`);
    }
    return [...seen].sort();
  };
}
const rowsByKey = (doc) => new Map([...doc.querySelectorAll('#marketContextBody tr')].map((tr) => [tr.getAttribute('data-row-key'), tr]));
const cellTexts = (doc, key) => [...doc.querySelectorAll(`tr[data-row-key="${key}"] td`)].slice(1).map((td) => td.textContent);
const tick = (t, s, c, P) => t.sockets[0].onmessage({ data: JSON.stringify({ data: { s, c, P } }) });

test('a ticker frame rewrites in place only the cells it changed; a new market or a new order moves only its rows', async () => {
  const frame = (t) => new Promise((r) => t.w.requestAnimationFrame(() => setTimeout(r, 0)));
  const cases = [
    // [name, before the step, the step, what changed, cells of the row after it]
    ['price up', null, (t) => tick(t, 'NVDAUSDT', '152.5', '3.9'),
      ['nvda:change:text', 'nvda:last:attr/data-copy', 'nvda:last:text'], ['nvda', '152.50', '+3.90%']],
    ['price down across zero: the colour class and the flash change too', null, (t) => tick(t, 'NVDAUSDT', '150', '-0.8'),
      ['nvda:change:attr/class', 'nvda:change:text', 'nvda:last:attr/data-copy', 'nvda:last:text', 'nvda:row:attr/class', 'nvda:row:attr/style'],
      ['nvda', '150.00', '-0.80%']],
    ['the same price and change', null, (t) => tick(t, 'NVDAUSDT', '151.2', '3.4'), [], ['nvda', '151.20', '+3.40%']],
    ['only the change moved', null, (t) => tick(t, 'NVDAUSDT', '151.2', '3.5'), ['nvda:change:text'], ['nvda', '151.20', '+3.50%']],
    ['a first quote makes the price copyable', null, (t) => tick(t, 'ETHUSDT', '3900', '1.1'),
      ['eth:change:attr/class', 'eth:change:text', 'eth:last:attr/data-copy', 'eth:last:attr/title', 'eth:last:text'], ['eth', '3,900.00', '+1.10%']],
    ['the chart\'s live candle moves the BTC row', null, (t) => {
      t.state.live.currentCandle = { time: 2, close: 97100.5 };
      t.w.KSV_marketContext.updateBtcFromState();
    }, ['btc:last:attr/data-copy', 'btc:last:text'], ['btc', '97,100.50', '-']],
    ['a new market of the service comes in beside the kept rows', null, (t) => {
      t.context.rows.push(serviceRow('gold', 'GOLD', { last: 2650.25, changePercent: 0.5 }));
      return t.w.KSV_marketContext.refreshNow();
    }, ['body:+gold'], ['gold', '2,650.25', '+0.50%']],
    ['sorted, a row whose change drops moves alone to its new place', (t) => t.doc.getElementById('marketContextSortPercent').click(),
      (t) => tick(t, 'NVDAUSDT', '150', '-0.8'),
      ['body:+nvda', 'body:-nvda', 'nvda:change:attr/class', 'nvda:change:text', 'nvda:last:attr/data-copy', 'nvda:last:text',
        'nvda:row:attr/class', 'nvda:row:attr/style'], ['nvda', '150.00', '-0.80%']],
  ];
  for (const [name, prepare, step, changed, [key, last, change]] of cases) {
    const context = { rows: [serviceRow('spx', 'SPX', { last: 5000, changePercent: 0 })], updatedAt: '2026-12-15T12:00:00Z' };
    const t = panel({ context });
    t.context = context;
    t.w.KSV_marketContext.init();
    await t.clock.settle();
    tick(t, 'NVDAUSDT', '151.2', '3.4');
    await frame(t);
    if (prepare) prepare(t);
    await frame(t);
    const body = t.doc.getElementById('marketContextBody');
    const before = rowsByKey(t.doc);
    const done = recordBody(t);
    await step(t);
    await frame(t);
    assert.deepEqual(done(), changed, name);
    assert.equal(t.doc.getElementById('marketContextBody'), body, `${name}: the same body`);
    for (const [k, tr] of rowsByKey(t.doc)) if (before.has(k)) assert.equal(tr, before.get(k), `${name}: the row ${k} is kept`);
    assert.deepEqual(cellTexts(t.doc, key), [last, change], name);
    // The rows read as the list would be drawn anew: same keys in the same order.
    const drawn = rowKeys(t.doc);
    const ctx = t.w.KSV_actions.getState().context;
    const expected = t.w.KSV_marketContext.model.visibleRows({ ...ctx, chartLiveClose: t.state.live.currentCandle?.close ?? null, chartLastClose: 97000 });
    assert.deepEqual(drawn, plain(expected.map((r) => r.key)), `${name}: order`);
  }
});

test('a flash shows for its 1.1 s on the kept row; a new flash of the same side starts its animation anew', async () => {
  const frame = (t) => new Promise((r) => t.w.requestAnimationFrame(() => setTimeout(r, 0)));
  const t = panel();
  t.w.Date.now = t.clock.now;
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  const row = () => t.doc.querySelector('tr[data-row-key="nvda"]');
  const flashes = () => [...row().classList].filter((c) => c.startsWith('is-flash'));
  const steps = [
    // [ms waited first, the next change or null, the row's flash classes after it]
    [0, '-0.5', []],
    [0, '0.2', ['is-flash-up']],
    [1100, null, []],
    [0, '-0.1', ['is-flash-down']],
    [500, '-3.2', ['is-flash-down', 'is-flash-again']],
    [300, '0.5', ['is-flash-up']],
    [300, '0.6', ['is-flash-up']],
    [800, null, []],
  ];
  let first = null;
  for (const [ms, change, want] of steps) {
    await t.clock.advance(ms);
    await frame(t);
    if (change !== null) {
      tick(t, 'NVDAUSDT', '150', change);
      await frame(t);
    }
    assert.deepEqual(flashes(), want, `${ms} ms, then ${change}`);
    first = first || row();
    assert.equal(row(), first, 'the same row throughout');
  }
});

test('sorted, a flashing row that moves keeps its element and continues its flash where it was', async () => {
  const frame = (t) => new Promise((r) => t.w.requestAnimationFrame(() => setTimeout(r, 0)));
  const t = panel();
  t.w.Date.now = t.clock.now;
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  t.doc.getElementById('marketContextSortPercent').click();
  for (const change of ['-0.5', '0.2']) {
    tick(t, 'NVDAUSDT', '150', change);
    await frame(t);
  }
  const row = t.doc.querySelector('tr[data-row-key="nvda"]');
  assert.ok(row.classList.contains('is-flash-up'));
  assert.equal(row.style.animationDelay, '-0ms');
  assert.notEqual(rowKeys(t.doc)[0], 'nvda');
  await t.clock.advance(400);
  tick(t, 'NVDAUSDT', '150', '2');
  await frame(t);
  assert.equal(rowKeys(t.doc)[0], 'nvda', 'moved to the top');
  assert.equal(t.doc.querySelector('tr[data-row-key="nvda"]'), row);
  assert.ok(row.classList.contains('is-flash-up'));
  assert.equal(row.style.animationDelay, '-400ms', 'a moved row restarts its animation: it starts 400 ms in');
});

test('a list off screen is not drawn: hidden, or under the cycle comparison; back on screen it catches up', async () => {
  const frame = (t) => new Promise((r) => t.w.requestAnimationFrame(() => setTimeout(r, 0)));
  const t = panel();
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  const main = t.doc.querySelector('.main');
  const btcLast = () => t.doc.querySelector('tr[data-row-key="btc"] .market-context__last').textContent;
  for (const [hide, show] of [
    [() => t.w.KSV_marketContext.setVisible(false), () => t.w.KSV_marketContext.setVisible(true)],
    [() => main.classList.add('has-cycles-panel'), () => main.classList.remove('has-cycles-panel')],
  ]) {
    hide();
    await t.clock.settle();
    const done = recordBody(t);
    t.state.live.currentCandle = { time: 2, close: t.state.live.currentCandle ? t.state.live.currentCandle.close + 1 : 97001 };
    t.w.KSV_marketContext.updateBtcFromState();
    await t.clock.advance(2000);
    await frame(t);
    assert.deepEqual(done(), [], 'nothing drawn off screen');
    show();
    await t.clock.settle();
    await frame(t);
    assert.equal(btcLast(), t.state.live.currentCandle.close.toLocaleString('en-US', { minimumFractionDigits: 2 }));
  }
});

test('a steady list keeps its row elements: the BTC second timer and a sort create no row', async () => {
  const t = panel();
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  const body = t.doc.getElementById('marketContextBody');
  let added = 0;
  new t.w.MutationObserver((list) => { for (const m of list) added += m.addedNodes.length; }).observe(body, { childList: true });
  const before = new Set(body.children);
  await t.clock.advance(5000);
  assert.equal(added, 0, 'five BTC timer ticks with nothing new add no row');
  t.doc.getElementById('marketContextSortPercent').click();
  await t.clock.settle();
  assert.ok([...body.children].every((tr) => before.has(tr)), 'a sort moves the rows it had');
  const unsorted = [...before];
  assert.ok([...body.children].some((tr, i) => tr !== unsorted[i]), 'in another order');
});

test('the block hairlines open the macro and equity blocks, and go while the list is sorted by change', async () => {
  const t = panel({ context: { rows: [serviceRow('spx', 'SPX', { last: 5000, changePercent: 0.1 })], updatedAt: '2026-12-15T12:00:00Z' } });
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  const sort = t.doc.getElementById('marketContextSortPercent');
  const divided = () => [...t.doc.querySelectorAll('#marketContextBody tr.has-divider')].map((tr) => tr.getAttribute('data-row-key'));
  const rows = [
    // [clicks on the % cell so far, rows with a hairline]
    [0, ['spx', 'nvda']],
    [1, []],
    [2, []],
    [3, ['spx', 'nvda']],
  ];
  let clicks = 0;
  for (const [n, keys] of rows) {
    while (clicks < n) { sort.click(); clicks++; }
    await t.clock.settle();
    assert.deepEqual(divided(), keys, `after ${n} clicks`);
  }
  // A ticker redraws a sorted row: it gets no hairline back.
  sort.click();
  await t.clock.settle();
  tick(t, 'NVDAUSDT', '150', '-0.8');
  await t.clock.settle();
  assert.deepEqual(divided(), []);
});

test('a row click selects its contract, a price click copies, the % cell cycles the sort', async () => {
  const t = panel();
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  t.doc.querySelector('tr[data-row-key="eth"] .market-context__symbol').click();
  assert.deepEqual(t.changes, ['ETHUSDT']);
  t.doc.querySelector('tr[data-row-key="nvda"] .market-context__symbol').click();
  assert.deepEqual(t.changes, ['ETHUSDT', 'NVDAUSDT'], 'a contract the select lacks is added, then chosen');
  t.doc.querySelector('tr[data-row-key="ddog"] .market-context__symbol').click();
  const added = (value) => [...t.doc.getElementById('symbolSelect').options].find((o) => o.value === value)?.textContent;
  assert.deepEqual([added('NVDAUSDT'), added('DDOGUSDT')], ['NVDA', 'DDOG'], 'an added stock reads as its ticker');
  t.changes.pop();
  let copied = null;
  Object.defineProperty(t.w.navigator, 'clipboard', { configurable: true, value: { writeText: async (s) => { copied = s; } } });
  const cell = t.doc.querySelector('tr[data-row-key="btc"] .market-context__last');
  cell.click();
  await t.clock.settle();
  assert.equal(copied, '97,000.00');
  assert.ok(t.doc.querySelector('tr[data-row-key="btc"] .market-context__last').classList.contains('is-copied') || cell.classList.contains('is-copied'));
  assert.equal(t.changes.length, 2, 'a copy is not a market change');
  const sort = t.doc.getElementById('marketContextSortPercent');
  const arrow = t.doc.getElementById('marketContextSortArrow');
  sort.click();
  assert.equal(arrow.textContent, '\u25bc');
  sort.dispatchEvent(new t.w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(arrow.textContent, '\u25b2');
  sort.click();
  assert.equal(arrow.textContent, '');
  assert.equal(sort.classList.contains('is-sorted'), false);
  assert.deepEqual(rowKeys(t.doc).slice(0, 3), ['btc', 'eth', 'sol']);
});

test('a macro row that names no contract (BTC.D) leaves the chart on its market', async () => {
  const t = panel({ context: { rows: [serviceRow('btc.d', 'BTC.D', { label: 'Bitcoin dominance' })], updatedAt: '2026-12-15T12:00:00Z' } });
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  t.doc.querySelector('tr[data-row-key="btc.d"] .market-context__symbol').click();
  assert.deepEqual(t.changes, []);
  assert.equal([...t.doc.getElementById('symbolSelect').options].some((o) => o.value.includes('.')), false);
});

test('a failing service leaves the list working; hiding closes the socket and stores the choice', async () => {
  const t = panel({ contextStatus: 503 });
  const warnings = [];
  t.w.console = { ...console, warn: (...a) => warnings.push(a.map(String).join(' ')) };
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  assert.ok(rowKeys(t.doc).includes('btc'));
  assert.ok(t.w.KSV_actions.getState().context.lastError.startsWith('HTTP 503'));
  assert.ok(warnings.some((x) => x.startsWith('[MarketContext] Context refresh failed')));
  const sock = t.sockets[0];
  t.doc.getElementById('toggleMarketContextPanel').click();
  assert.equal(t.doc.getElementById('marketContextPanel').hidden, true);
  assert.equal(sock.readyState, 3);
  assert.equal(t.w.localStorage.getItem('ksv_market_context_visible'), '0');
  assert.equal(t.doc.getElementById('toggleMarketContextPanel').getAttribute('aria-checked'), 'false');
  // No reconnect while hidden.
  await t.clock.advance(10000);
  assert.equal(t.sockets.length, 1);
});

test('a closed stream reconnects after 5 s while shown; embed with marketContext=0 starts hidden without storing', async () => {
  const t = panel();
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  t.sockets[0].readyState = 3;
  t.sockets[0].onclose();
  await t.clock.advance(4900);
  assert.equal(t.sockets.length, 1);
  await t.clock.advance(200);
  assert.equal(t.sockets.length, 2);

  // A cell of the multi-chart grid starts hidden too: the page around the grid shows the list.
  for (const [query, shown] of [['?embed=1&marketContext=0', false], ['?embed=1&cell=1&tf=1h', false], ['?embed=1', true], ['?cell=1', true]]) {
    const clock = fakeClock();
    const w = loadScripts(['js/core/constants.js', 'js/core/storage-policy.js', 'js/utils/clipboard.js', 'js/data/live-connection.js', 'js/core/engine-context.js', 'js/core/lifecycle.js', 'js/core/render-schedulers.js', 'js/ui/market-context-model.js', 'js/ui/market-context-rows.js', 'js/ui/market-context.js'], {
      dom: PAGE, url: `http://127.0.0.1:8765/${query}`, globals: { ...clock.globals(), WebSocket: class { close() {} } },
    });
    Object.defineProperty(w, 'innerWidth', { configurable: true, value: 1400 });
    const state = { market: { symbol: 'BTCUSDT', candles: [] } };
    w.KSV_actions = fakeActions({ getState: () => state });
    w.KSV_marketContext.init();
    assert.equal(w.document.getElementById('marketContextPanel').hidden, !shown, query);
    assert.equal(w.KSV_marketContext.isVisible(), shown, query);
    assert.equal(w.localStorage.getItem('ksv_market_context_visible'), null, query);
  }
});

test('the settings drawer keeps its choices and closes when another drawer opens', async () => {
  const t = panel();
  const other = t.doc.createElement('div');
  other.className = 'premium-drawer dock-right';
  t.doc.querySelector('.main').appendChild(other);
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  t.doc.getElementById('marketContextSettings').click();
  const drawer = t.doc.getElementById('marketContextDrawer');
  assert.ok(drawer.classList.contains('open'));
  assert.equal(drawer.querySelector('.market-context-settings__count').textContent, '26 of 26 selected');
  drawer.querySelector('[data-mc-bulk="hide"][data-mc-group-target="equities"]').click();
  assert.equal(t.doc.querySelectorAll('#marketContextBody tr[data-row-key="nvda"]').length, 0);
  drawer.querySelector('[data-mc-group="equities"]').click();
  assert.equal(drawer.querySelector('[data-mc-group="equities"]').getAttribute('aria-checked'), 'true');
  assert.equal(t.doc.querySelectorAll('#marketContextBody tr[data-row-key="nvda"]').length, 0, 'every equity flag is off after Hide all');
  const stored = JSON.parse(t.w.localStorage.getItem('ksv_market_context_preferences'));
  assert.equal(stored.assets.NVDA, false);
  drawer.querySelector('[data-mc-asset="NVDA"]').click();
  assert.equal(t.doc.querySelectorAll('#marketContextBody tr[data-row-key="nvda"]').length, 1);
  const search = drawer.querySelector('.market-context-settings__search');
  search.value = 'tesla';
  search.dispatchEvent(new t.w.Event('input'));
  assert.deepEqual([...drawer.querySelectorAll('[data-mc-asset]')].map((b) => b.getAttribute('data-mc-asset')), ['TSLA', 'TSLL']);
  assert.equal(drawer.querySelectorAll('.market-context-settings__asset-group').length, 1);
  drawer.querySelector('[data-mc-reset]').click();
  assert.equal(t.doc.querySelectorAll('#marketContextBody tr[data-row-key="tsla"]').length, 1);
  other.classList.add('open');
  await t.clock.settle();
  assert.equal(drawer.classList.contains('open'), false);
});

test('quotes the terminal cannot show are left out at intake with a console note; an unreadable context reply is told and keeps the rows', async () => {
  const rows = [serviceRow('spx', 'SPX', { last: 1e308, changePercent: -1e308 }), serviceRow('ndx', 'NDX', { last: 21000.5, changePercent: 'Infinity' }),
    serviceRow('gold', 'GOLD', { last: 2650.25, changePercent: 0.5 })];
  const t = panel({ context: { rows, updatedAt: '2026-12-15T12:00:00Z' } });
  const warnings = [];
  const toasts = [];
  t.w.console = { ...console, warn: (...a) => warnings.push(a.map(String).join(' ')) };
  t.w.KSV_actions.showToast = (text) => toasts.push(text);
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  const cells = (key) => [...t.doc.querySelectorAll(`tr[data-row-key="${key}"] td`)].map((td) => td.textContent);
  assert.deepEqual(cells('spx').slice(1), ['-', '-']);
  assert.deepEqual(cells('ndx').slice(1), ['21,000.50', '-']);
  assert.deepEqual(cells('gold').slice(1), ['2,650.25', '+0.50%']);
  assert.ok(warnings.includes('[MarketContext] left out 3 value(s) the terminal cannot show'), warnings.join('\n'));
  assert.deepEqual(toasts, []);
  const m = t.w.KSV_marketContextModel || model();
  assert.equal(m.formatLast({ symbol: 'BTC', last: -1e308, changePercent: 1 }), '-');
  assert.equal(m.formatChange({ symbol: 'BTC', last: 1, changePercent: -1e308 }), '-');
  // A reply that is not the service's rows: told once, the rows shown stay.
  for (const bad of [null, { rows: 'none' }, []]) {
    t.calls.length = 0;
    const original = t.w.fetch;
    t.w.fetch = async (u) => (String(u).includes('graphtide-context')
      ? { status: 200, ok: true, statusText: '', text: async () => JSON.stringify(bad) }
      : original(u));
    await t.w.KSV_marketContext.refreshNow();
    t.w.fetch = original;
    assert.deepEqual(cells('gold').slice(1), ['2,650.25', '+0.50%'], JSON.stringify(bad));
  }
  assert.deepEqual(toasts, ['Market data could not be read (market context). The data shown is kept.']);
});

test('during a replay the BTC row keeps to the real history, not the revealed past bars, and a ticker still moves it', async () => {
  const t = panel();
  const btcLast = () => t.doc.querySelector('tr[data-row-key="btc"] .market-context__last').textContent;
  // The row is redrawn at the frame after the second timer or the push asked for it.
  const frame = () => new Promise((r) => t.w.requestAnimationFrame(() => setTimeout(r, 0)));
  t.state.market.liveCandles = t.state.market.candles;
  t.w.KSV_marketContext.init();
  await t.clock.settle();
  assert.equal(btcLast(), '97,000.00');
  // An episode of 2022 on the chart, the real history behind it.
  t.state.market.candles = [{ time: 1, close: 16500 }];
  t.state.replay = { active: true };
  await t.clock.advance(1000);
  await frame();
  assert.equal(btcLast(), '97,000.00', 'the second timer redraws the row from the real history');
  t.state.live.currentCandle = { time: 2, close: 97100 };
  await t.clock.advance(1000);
  await frame();
  assert.equal(btcLast(), '97,100.00', 'the forming live candle');
  t.sockets[0].onmessage({ data: JSON.stringify({ data: { s: 'BTCUSDT', c: '98000', P: '-0.5' } }) });
  await t.clock.advance(1000);
  await frame();
  assert.equal(btcLast(), '98,000.00', 'the stream price');
});
