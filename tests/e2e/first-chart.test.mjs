// The first chart end to end in Chromium: the start-up overlay, candles and volume from the fixture
// market service or the exchange fake, the live kline stream with its fall-backs and reconnects,
// market switches that leave late answers behind, and the shared-link parameters.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium } from './helpers/browser.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { startAccountServer } from '../fixtures/account-server.mjs';
import { marketHandler, graphtideCandlesReply, candles as fixtureCandles, TIMEFRAME_SECONDS } from '../fixtures/market-data.mjs';

const FAILURE_TOAST = 'Failed to load data. Try switching exchange/timeframe.';

let browser;
test.before(async () => {
  browser = await launchChromium();
});
test.after(async () => { if (browser) await browser.close(); });

const json = (body, status = 200) => ({ status, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

// A gate per key: requests wait until the test opens it.
function gates() {
  const open = new Map();
  const wait = new Map();
  return {
    hold(key) { wait.set(key, new Promise((r) => open.set(key, r))); },
    release(key) { const r = open.get(key); if (r) r(); wait.delete(key); },
    async pass(key) { if (wait.has(key)) await wait.get(key); },
  };
}

// The fixture candles reply, held while the gate of its timeframe is shut.
const heldByTimeframe = (g) => async (r) => {
  const q = new URLSearchParams(r.query);
  await g.pass(q.get('timeframe'));
  return json(graphtideCandlesReply(q));
};

// The terminal on a loopback page server, its market service and the exchange fake.
async function openTerminal({ query = '', graphtide, refuse, storage, beforeLoad } = {}) {
  const ex = await startExchangeFake();
  if (refuse) ex.refuse(refuse, { times: 1 });
  const overrides = graphtide ? { 'graphtide-candles': graphtide } : {};
  const site = await startPageServer({ marketHandler: marketHandler({ overrides }) });
  // Signed out, the page still asks the account service for its public lists.
  const account = await startAccountServer({ tls: false, origins: [new URL(site.url).origin] });
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  // Waits end on their event or with the test's time limit, not on a default 30 s.
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  // Nothing may leave the loopback: every other request is refused and recorded.
  const outside = [];
  await context.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname), (route) => {
    outside.push(route.request().url());
    return route.abort();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(({ rest, stream, seed, wp }) => {
    window.BINANCE_FUTURES_REST_BASE = rest;
    window.WP_BASE = wp;
    window.BINANCE_FUTURES_STREAM_BASE = stream;
    window.__ready = 0;
    window.addEventListener('ksv:workspace-ready', () => { window.__ready += 1; });
    if (seed && !sessionStorage.getItem('__seeded')) {
      sessionStorage.setItem('__seeded', '1');
      Object.entries(seed).forEach(([k, v]) => localStorage.setItem(k, v));
    }
  }, { rest: ex.restBase, stream: ex.streamBase, seed: storage || null, wp: account.base });
  if (beforeLoad) await beforeLoad({ page, ex, site });
  await page.goto(`${site.url}/${query}`);
  return {
    page, ex, site, errors,
    async close() {
      await context.close();
      await site.close();
      await ex.close();
      await account.close();
      assert.deepEqual(outside, [], 'no request left the loopback');
    },
  };
}

const shown = (page) => page.evaluate(() => {
  const s = window.KSV_state.state;
  const data = window.KSV_actions.candleSeries.data();
  return {
    symbol: window.KSV_actions.getCurrentSymbol(),
    timeframe: document.getElementById('timeframe').value,
    stored: s.market.candles.length,
    bars: data.length,
    last: data[data.length - 1] || null,
    lastStored: s.market.candles[s.market.candles.length - 1] || null,
    forming: s.live.currentCandle,
    failureToast: document.getElementById('toast').textContent.includes('Failed to load'),
  };
});

const waitForBars = (page, symbol, tf) => page.waitForFunction(([sym, t]) => {
  const a = window.KSV_actions;
  return a && a.getCurrentSymbol() === sym && document.getElementById('timeframe').value === t
    && !window.KSV_state.state.transition?.active && a.candleSeries.data().length > 0;
}, [symbol, tf]);

async function until(check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Resolves once the page's newest candles request of `timeframe` has ended (its held reply
// received and read by the page, or the request dropped by the page) and the frames after it ran:
// only then can a test tell that the reply was dropped rather than not yet applied.
async function lateReply(page, timeframe) {
  const isHeld = (r) => r.url().includes('/api/market/graphtide-candles') && new URL(r.url()).searchParams.get('timeframe') === timeframe;
  if (!page.__candleRequests) {
    // The page's side: each candles request and whether the page has its body (or its failure).
    await page.evaluate(() => {
      const calls = (window.__candleCalls = []);
      const fetch = window.fetch;
      window.fetch = function (url) {
        const call = { url: String(url), settled: false };
        if (call.url.includes('/api/market/graphtide-candles')) calls.push(call);
        const done = () => { call.settled = true; };
        return fetch.apply(this, arguments).then((res) => {
          for (const read of ['text', 'json']) {
            const own = res[read];
            res[read] = function () { const p = own.apply(this, arguments); p.then(done, done); return p; };
          }
          return res;
        }, (err) => { done(); throw err; });
      };
    });
    page.__candleRequests = [];
    page.on('request', (r) => { if (isHeld(r)) page.__candleRequests.push({ r, ended: false }); });
    const end = (r) => { const e = page.__candleRequests.find((x) => x.r === r); if (e) e.ended = true; };
    page.on('requestfinished', end);
    page.on('requestfailed', end);
  }
  return async () => {
    const held = page.__candleRequests.filter((e) => isHeld(e.r)).at(-1);
    assert.ok(held, 'the held request was made');
    await until(() => held.ended);
    await page.waitForFunction((tf) => {
      const last = window.__candleCalls.filter((c) => new URL(c.url, location.href).searchParams.get('timeframe') === tf).at(-1);
      return last && last.settled;
    }, timeframe, { timeout: 10000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 0)))));
  };
}

const openOf = (tf, nowSec = Math.floor(Date.now() / 1000)) => Math.floor(nowSec / TIMEFRAME_SECONDS[tf]) * TIMEFRAME_SECONDS[tf];

test('a cold start shows the overlay, then candles and volume ending on the forming bar', async () => {
  const g = gates();
  g.hold('4h');
  const t = await openTerminal({
    graphtide: heldByTimeframe(g),
  });
  try {
    const { page } = t;
    await page.waitForFunction(() => window.KSV_state && window.KSV_state.state.market.loadToken > 0);
    const during = await page.evaluate(() => ({
      overlay: document.getElementById('initialLoadingOverlay').className,
      busy: document.getElementById('initialLoadingOverlay').getAttribute('aria-busy'),
      app: document.querySelector('.app').classList.contains('is-initial-loading'),
    }));
    assert.match(during.overlay, /\bis-visible\b/);
    assert.equal(during.busy, 'true');
    assert.equal(during.app, true);

    g.release('4h');
    await waitForBars(page, 'BTCUSDT', '4h');
    await page.waitForFunction(() => window.__ready === 1
      && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'));
    const after = await page.evaluate(() => ({
      overlay: document.getElementById('initialLoadingOverlay').className,
      hidden: document.getElementById('initialLoadingOverlay').getAttribute('aria-hidden'),
      app: document.querySelector('.app').classList.contains('is-initial-loading'),
    }));
    assert.match(after.overlay, /\bis-complete\b/);
    assert.doesNotMatch(after.overlay, /\bis-visible\b/);
    assert.equal(after.hidden, 'true');
    assert.equal(after.app, false);

    const s = await shown(page);
    const expected = fixtureCandles('BTCUSDT', '4h', { limit: 300 });
    const forming = expected[expected.length - 1];
    assert.equal(s.last.time, openOf('4h'), 'the last bar is the forming 4h candle');
    assert.equal(s.last.time, forming.time);
    assert.equal(s.last.open, forming.open);
    assert.equal(s.forming.time, forming.time, 'the forming candle is kept apart from the confirmed list');
    assert.equal(s.lastStored.time, forming.time - 4 * 3600);
    assert.equal(s.bars, s.stored + 1);
    assert.equal(s.failureToast, false);
    const volumeSeen = await page.evaluate(() => window.KSV_state.state.market.candles.every((c) => Number.isFinite(c.volume)));
    assert.ok(volumeSeen);
    assert.deepEqual(t.errors.filter((e) => !/Unexpected token '<'/.test(e)), []);
  } finally {
    await t.close();
  }
});

test('the live stream updates the forming bar and appends the next one at the boundary', async () => {
  const t = await openTerminal({ query: '?' });
  try {
    const { page, ex } = t;
    await waitForBars(page, 'BTCUSDT', '4h');
    const conn = await ex.waitForStream('btcusdt@kline_4h');
    assert.ok(conn.path.startsWith('/market/ws/btcusdt@kline_4h'), conn.path);
    await page.waitForFunction(() => document.getElementById('systemStatusLabel').textContent === 'Live data');

    const before = await shown(page);
    const open = openOf('4h');
    const bar = { time: open, open: before.last.open, high: before.last.high + 500, low: before.last.low, close: before.last.high + 400, volume: 123456789, baseVolume: 2000, takerBuyQuote: 50 };
    ex.pushKline('BTCUSDT', '4h', bar, { isFinal: false });
    await page.waitForFunction((c) => window.KSV_actions.candleSeries.data().at(-1).close === c, bar.close);
    let s = await shown(page);
    assert.equal(s.bars, before.bars, 'the forming bar is replaced, not added');
    assert.equal(s.stored, before.stored);

    ex.pushKline('BTCUSDT', '4h', bar, { isFinal: true });
    await page.waitForFunction((n) => window.KSV_state.state.market.candles.length === n, before.stored + 1);
    const next = { ...bar, time: open + 4 * 3600, open: bar.close, close: bar.close + 10, high: bar.close + 20, low: bar.close - 5 };
    ex.pushKline('BTCUSDT', '4h', next, { isFinal: false });
    await page.waitForFunction((time) => window.KSV_actions.candleSeries.data().at(-1).time === time, next.time);
    s = await shown(page);
    assert.equal(s.bars, before.bars + 1);
    assert.equal(s.forming.time, next.time);
    assert.equal(s.lastStored.time, open, 'the closed bar joined the history, the new one is forming');
  } finally {
    await t.close();
  }
});

test('a stream refused on its first address form falls back to the next one', async () => {
  const t = await openTerminal({ refuse: (p) => p.startsWith('/market/ws/') });
  try {
    const { page, ex } = t;
    await waitForBars(page, 'BTCUSDT', '4h');
    const conn = await ex.waitForStream('btcusdt@kline_4h');
    assert.equal(conn.path, '/stream?streams=btcusdt@kline_4h');
    const open = openOf('4h');
    const last = (await shown(page)).last;
    ex.pushKline('BTCUSDT', '4h', { ...last, time: open, close: last.open + 321, high: last.open + 400, volume: 1, baseVolume: 1, takerBuyQuote: 1 });
    await page.waitForFunction((c) => window.KSV_actions.candleSeries.data().at(-1).close === c, last.open + 321);
  } finally {
    await t.close();
  }
});

test('a dropped stream reconnects on the first address form after its pause', async () => {
  const t = await openTerminal();
  try {
    const { page, ex } = t;
    await waitForBars(page, 'BTCUSDT', '4h');
    const first = await ex.waitForStream('btcusdt@kline_4h');
    await page.waitForFunction(() => document.getElementById('systemStatusLabel').textContent === 'Live data');
    const dropAt = Date.now();
    ex.drop('btcusdt@kline_4h');
    await page.waitForFunction(() => document.getElementById('systemStatusLabel').textContent === 'Offline');
    // Other streams (the watchlist's tickers) come and go on their own.
    const kline = (x) => x.streams.has('btcusdt@kline_4h');
    await until(() => ex.connections.some((x) => x !== first && !x.closed && kline(x)));
    const second = ex.connections.find((x) => x !== first && !x.closed && kline(x));
    assert.ok(Date.now() - dropAt >= 1000, 'not at once: the reconnect waits');
    assert.equal(second.path, first.path);
    await page.waitForFunction(() => document.getElementById('systemStatusLabel').textContent === 'Live data');
  } finally {
    await t.close();
  }
});

test('the aggregated endpoint failing shows exchange candles and no stuck overlay', async () => {
  const t = await openTerminal({ graphtide: () => ({ status: 502, headers: { 'Content-Type': 'text/plain' }, body: 'bad gateway' }) });
  try {
    const { page, ex } = t;
    await waitForBars(page, 'BTCUSDT', '4h');
    await page.waitForFunction(() => window.__ready === 1
      && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'));
    const s = await shown(page);
    assert.equal(s.last.time, openOf('4h'));
    assert.equal(s.failureToast, false);
    const rest = ex.requests.filter((r) => r.path === '/fapi/v1/klines');
    assert.equal(rest.length, 1);
    assert.match(rest[0].query, /symbol=BTCUSDT&interval=4h&limit=300/);
    const overlay = await page.evaluate(() => document.getElementById('initialLoadingOverlay').getAttribute('aria-hidden'));
    assert.equal(overlay, 'true');
  } finally {
    await t.close();
  }
});

test('switching timeframe and symbol drops the late answer of the market left behind', async () => {
  const g = gates();
  const t = await openTerminal({
    graphtide: heldByTimeframe(g),
  });
  try {
    const { page, site } = t;
    await waitForBars(page, 'BTCUSDT', '4h');
    await page.waitForFunction(() => window.__ready === 1);

    // 4h -> 1h (held) -> 1d: the 1h answer arrives last and must not land.
    let late = await lateReply(page, '1h');
    g.hold('1h');
    await page.selectOption('#timeframe', '1h');
    await page.waitForFunction(() => window.KSV_state.state.transition?.active === true);
    await page.selectOption('#timeframe', '1d');
    await waitForBars(page, 'BTCUSDT', '1d');
    g.release('1h');
    await until(() => site.market.requests.filter((r) => r.endpoint === 'graphtide-candles').length >= 3);
    await late();
    let s = await shown(page);
    assert.equal(s.last.time, openOf('1d'));
    assert.equal(s.failureToast, false);

    // 1d -> 1h (held, BTCUSDT aggregated) -> ETHUSDT from the exchange.
    g.hold('1h');
    await page.selectOption('#timeframe', '1h');
    await page.waitForFunction(() => window.KSV_state.state.transition?.active === true);
    await page.selectOption('#symbolSelect', 'ETHUSDT');
    await waitForBars(page, 'ETHUSDT', '1h');
    late = await lateReply(page, '1h');
    g.release('1h');
    await late();
    s = await shown(page);
    const eth = fixtureCandles('ETHUSDT', '1h', { limit: 350 });
    assert.equal(s.symbol, 'ETHUSDT');
    assert.equal(s.last.time, eth[eth.length - 1].time);
    assert.equal(s.last.open, eth[eth.length - 1].open);
    assert.equal(s.failureToast, false);
    const stored = await page.evaluate(() => [localStorage.getItem('ksv_terminal_symbol_v1'), localStorage.getItem('ksv_terminal_timeframe_v1')]);
    assert.deepEqual(stored, ['ETHUSDT', '1h']);
    const conn = await t.ex.waitForStream('ethusdt@kline_1h');
    assert.ok(conn);
  } finally {
    await t.close();
  }
});

test('a shared link opens its market and writes nothing to storage', async () => {
  const t = await openTerminal({
    query: '?gt_share=1&gt_tf=1d&gt_symbol=ethusdt',
    storage: { ksv_terminal_timeframe_v1: '1h' },
  });
  try {
    const { page, ex } = t;
    await waitForBars(page, 'ETHUSDT', '1d');
    const s = await shown(page);
    assert.equal(s.last.time, openOf('1d'));
    const keys = await page.evaluate(() => ({
      symbol: localStorage.getItem('ksv_terminal_symbol_v1'),
      timeframe: localStorage.getItem('ksv_terminal_timeframe_v1'),
      select: document.getElementById('symbolSelect').value,
      footer: document.getElementById('footerSymbol').textContent,
    }));
    assert.deepEqual(keys, { symbol: null, timeframe: '1h', select: 'ETHUSDT', footer: 'ETHUSDT' });
    assert.ok(ex.requests.some((r) => r.path === '/fapi/v1/klines' && /symbol=ETHUSDT&interval=1d&limit=320/.test(r.query)));
  } finally {
    await t.close();
  }
});

test('a stored symbol is taken as stored, a stored timeframe the selector does not offer leaves 4h', { timeout: 120000 }, async () => {
  const t = await openTerminal({ storage: { ksv_terminal_timeframe_v1: '2h', ksv_terminal_symbol_v1: 'DOGEUSDT' } });
  try {
    const { page } = t;
    await waitForBars(page, 'DOGEUSDT', '4h');
    const s = await shown(page);
    assert.equal(s.last.time, openOf('4h'));
  } finally {
    await t.close();
  }
});
