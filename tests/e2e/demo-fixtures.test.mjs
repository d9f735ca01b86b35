// The service set of `make demo`: every service starts, answers what the page asks it, the demo
// account signs in and finds its alerts, records and chat, and the market series are in the
// ranges of the real ones. No display needed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { after, before, test } from 'node:test';
import { startDemoFixtures, demoInitScript, DEMO_ACCOUNT, DEMO_GATEWAY_KEY } from '../../scripts/demo-fixtures.mjs';
import { DEFAULT_USERS } from '../fixtures/account-server.mjs';

let demo;
before(async () => {
  demo = await startDemoFixtures({ dir: fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-demo-')) });
});
after(() => demo?.close());

const APP = 'ksv://app.localhost';

// The account service by its loopback address (its certificate names it too), trusting its CA.
function account(method, urlPath, { cookie, body, via = demo } = {}) {
  const port = new URL(via.account.base).port;
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: '127.0.0.1', port, path: urlPath, method, ca: via.account.ca,
      headers: { Origin: APP, 'Content-Type': 'application/json', ...(cookie ? { Cookie: cookie } : {}) },
    }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        let json = null;
        try { json = JSON.parse(text); } catch { /* a redirect */ }
        resolve({ status: res.statusCode, headers: res.headers, json });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(JSON.stringify(body));
    req.end();
  });
}

const get = async (url, init) => {
  const res = await fetch(url, init);
  return { status: res.status, json: await res.json() };
};

test('the harness settings name every service', () => {
  const e = demo.env;
  assert.equal(e.KSV_TEST_MARKET_BASE, demo.market.base);
  assert.equal(e.KSV_TEST_WP_BASE, demo.account.base);
  assert.match(e.KSV_TEST_WP_BASE, /^https:\/\/acct\.localhost:\d+$/);
  assert.equal(e.KSV_TEST_FRONTEND_BASE, demo.assistant.url);
  assert.equal(fs.readFileSync(e.KSV_TEST_ACCOUNT_CERT, 'utf8'), demo.account.cert);
  assert.ok(fs.readFileSync(e.KSV_TEST_INIT_SCRIPT, 'utf8').includes(demo.exchange.restBase));
});

test('the demo account signs in and holds alerts, records and chat; a wrong password says why', async () => {
  const bad = await account('POST', '/wp-json/ksv/v1/login', { body: { username: DEMO_ACCOUNT.email, password: 'nope' } });
  assert.equal(bad.status, 403);
  assert.equal(bad.json.message, 'Invalid email or password.');
  const login = await account('POST', '/wp-json/ksv/v1/login', { body: { username: DEMO_ACCOUNT.email, password: DEMO_ACCOUNT.password } });
  assert.equal(login.status, 200);
  assert.equal(login.json.user.name, DEMO_ACCOUNT.user.name);
  const cookie = login.headers['set-cookie'][0].split(';')[0];
  const alerts = await account('GET', '/wp-json/ksv/v1/alerts', { cookie });
  assert.ok(alerts.json.data.length >= 3);
  const records = (await account('GET', '/wp-json/kestrova/v1/templates', { cookie })).json;
  const kinds = (k) => records.filter((r) => r.data[k]).length;
  assert.ok(kinds('indicator') >= 1 && kinds('code') >= 1 && kinds('rules') >= 1 && kinds('workspace') >= 1, JSON.stringify(records.map((r) => Object.keys(r.data))));
  const chat = await account('GET', '/wp-json/community-chat/v1/messages');
  assert.ok(chat.json.data.length >= 3);
  const anonymous = await account('GET', '/wp-json/ksv/v1/alerts');
  assert.equal(anonymous.status, 401);
  const google = await account('GET', `/?ksv_google_auth=start&redirect=${encodeURIComponent(`${APP}/social-callback.html`)}`);
  assert.equal(google.status, 302);
  assert.match(google.headers.location, /^ksv:\/\/app\.localhost\/social-callback\.html\?.*ksv_logged_in=1/);
});

test('market, exchange, assistant and gateway answer', async () => {
  const candles = await get(`${demo.market.base}graphtide-candles?timeframe=4h&limit=50&indicators=openInterest,funding,liquidations,etf,hashRate,m2`);
  assert.equal(candles.status, 200);
  assert.equal(candles.json.candles.length, 50);
  const ind = candles.json.indicators;
  const within = (list, lo, hi, name) => {
    assert.ok(list.length > 0, name);
    for (const p of list) assert.ok(p.value >= lo && p.value <= hi, `${name} ${p.value}`);
  };
  within(ind.openInterest, 6e4, 1.5e5, 'open interest (BTC)');
  within(ind.fundingRate, -0.05, 0.05, 'funding (% per 8h)');
  within(ind.liquidations.longRaw, 1e4, 1e9, 'liquidations ($ per 4h)');
  within(ind.hashRate, 3e20, 2.2e21, 'hash rate (H/s)');
  within(ind.m2, 5e13, 1.5e14, 'M2 ($)');
  assert.ok(ind.etf.every((p) => Math.abs(p.total) < 2000), 'ETF flows ($M)');
  const rows = await get(`${demo.exchange.restBase}/fapi/v1/klines?symbol=BTCUSDT&interval=1h&limit=3`);
  assert.equal(rows.json.length, 3);
  const usage = await get(`${demo.assistant.url}/api/assistant`, { headers: { Origin: APP } });
  assert.equal(usage.status, 200);
  assert.equal(usage.json.usage.used, 0);
  const key = await get(`${demo.gateway.url}/api/v1/key`, { headers: { Authorization: `Bearer ${DEMO_GATEWAY_KEY}`, Origin: APP } });
  assert.equal(key.status, 200);
});

// Where the real series moved in late 2026, in the units the service sends them.
const SERIES_RANGES = [
  ['openInterest', 'openInterest', 6e4, 1.5e5],
  ['funding', 'fundingRate', -0.05, 0.05],
  ['funding_exchange', 'fundingExchange', -0.05, 0.05],
  ['longShort', 'longShort', 0.5, 3],
  ['options_open_interest', 'optionsOpenInterest', 1e10, 6e10],
  ['fearGreed', 'fearGreed', 0, 100],
  ['trends', 'trends', 0, 100],
  ['mvrv', 'mvrv', 1, 3.2],
  ['nupl', 'nupl', 0, 0.69],
  ['dominance', 'dominance', 35, 70],
  ['sopr', 'sopr', 0.9, 1.1],
  ['puell', 'puell', 0.3, 2.5],
  ['hashRate', 'hashRate', 9e20, 2.2e21],
  ['realizedPl', 'realizedPl', -6e9, 6e9],
  ['vdd', 'vdd', 0.3, 3],
  ['m2', 'm2', 8e13, 1.3e14],
  ['dxy', 'dxy', 85, 115],
];

test('every series a panel draws lies where the real one moves, and the on-chain ones agree with each other', async () => {
  for (const tf of ['1h', '4h', '1d']) {
    const names = [...SERIES_RANGES.map(([n]) => n), 'liquidations', 'etf', 'open_interest_aggregated'].join(',');
    const { json: reply } = await get(`${demo.market.base}graphtide-candles?timeframe=${tf}&limit=300&indicators=${names}`);
    const ind = reply.indicators;
    for (const [, list, lo, hi] of SERIES_RANGES) {
      assert.ok(ind[list]?.length > 0, `${tf} ${list}`);
      const off = ind[list].filter((p) => !(p.value >= lo && p.value <= hi));
      assert.deepEqual(off.slice(0, 3), [], `${tf} ${list} outside ${lo}..${hi}`);
    }
    const mvrv = new Map(ind.mvrv.map((p) => [p.time, p.value]));
    for (const p of ind.nupl) assert.ok(Math.abs(p.value - (1 - 1 / mvrv.get(p.time))) < 0.002, `NUPL ${p.value} beside MVRV ${mvrv.get(p.time)}`);
    const sopr = new Map(ind.sopr.map((p) => [p.time, p.value]));
    for (const p of ind.realizedPl) {
      const s = sopr.get(p.time);
      if (Math.abs(s - 1) > 0.001) assert.equal(Math.sign(p.value), Math.sign(s - 1), `realized P/L ${p.value} beside SOPR ${s}`);
    }
    const hours = { '1h': 1, '4h': 4, '1d': 24 }[tf];
    for (const side of ['longRaw', 'shortRaw']) {
      for (const p of ind.liquidations[side]) assert.ok(p.value >= 1e4 * hours && p.value <= 1e8 * hours, `${tf} liquidations ${p.value}`);
    }
    for (const p of ind.etf) assert.ok(Math.abs(p.total) <= 1500 && p.total !== 0, `ETF flow ${p.total} $M`);
    for (const p of ind.openInterestAggregated) assert.ok(p.value >= 2e5 && p.value <= 7e5, `aggregated OI ${p.value} BTC`);
  }
});

// The watchlist's contracts where the shares and coins traded in late 2026.
const PRICE_RANGES = {
  BTCUSDT: [60000, 140000], ETHUSDT: [1500, 6000], SOLUSDT: [80, 300], BNBUSDT: [400, 1200], XRPUSDT: [1, 4],
  AAPLUSDT: [180, 290], MSFTUSDT: [350, 560], NVDAUSDT: [110, 220], GOOGLUSDT: [140, 320], MSTRUSDT: [140, 470],
  TSLAUSDT: [230, 470], AMZNUSDT: [160, 300], SPYUSDT: [450, 760], PAXGUSDT: [2000, 4500],
};

test('every watchlist contract trades near where its market did, now and over the last two years', async () => {
  const { json: tickers } = await get(`${demo.exchange.restBase}/fapi/v1/ticker/24hr`);
  for (const [symbol, [lo, hi]] of Object.entries(PRICE_RANGES)) {
    const t = tickers.find((x) => x.symbol === symbol);
    assert.ok(Number(t.lastPrice) >= lo && Number(t.lastPrice) <= hi, `${symbol} last ${t.lastPrice}`);
    const { json: weeks } = await get(`${demo.exchange.restBase}/fapi/v1/klines?symbol=${symbol}&interval=1w&limit=104`);
    const closes = weeks.map((r) => Number(r[4]));
    const [min, max] = [Math.min(...closes), Math.max(...closes)];
    if (!['BTCUSDT', 'ETHUSDT', 'XRPUSDT'].includes(symbol)) assert.ok(min >= lo * 0.8 && max <= hi * 1.2, `${symbol} weekly closes ${min}..${max}`);
  }
});

test('the page script maps the gateway address onto the gateway fake and nothing else', () => {
  const seen = [];
  const window = { fetch: (url) => { seen.push(url); return Promise.resolve(); } };
  vm.runInNewContext(demoInitScript({ exchange: { restBase: 'http://x', streamBase: 'ws://x' }, gateway: { url: 'http://127.0.0.1:9' } }), { window });
  window.fetch('https://openrouter.ai/api/v1/key');
  window.fetch('https://openrouter.ai/apix');
  window.fetch('https://example.com/api/v1/key');
  assert.deepEqual(seen, ['http://127.0.0.1:9/api/v1/key', 'https://openrouter.ai/apix', 'https://example.com/api/v1/key']);
  assert.equal(window.BINANCE_FUTURES_REST_BASE, 'http://x');
});

test('the assistant answers as the account signed in last, so accounts never see each other\'s history', async () => {
  const meter = async () => (await get(`${demo.assistant.url}/api/assistant`, { headers: { Origin: APP } })).json.usage.used;
  const signIn = (user) => account('POST', '/wp-json/ksv/v1/login', { body: { username: user.email, password: user.password } });
  demo.assistant.setUsage(DEMO_ACCOUNT.user, { used: 7 });
  assert.equal((await signIn(DEMO_ACCOUNT)).status, 200);
  assert.equal(await meter(), 7);
  assert.equal((await signIn(DEFAULT_USERS[0])).status, 200);
  assert.equal(await meter(), 0, 'the second account has a meter and a journal of its own');
});

test('a restarted demo still knows the session its window kept, and a signed-out one stays out', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-demo-restart-'));
  const first = await startDemoFixtures({ dir });
  let cookie, token, ended;
  try {
    const login = await account('POST', '/wp-json/ksv/v1/login', { via: first, body: { username: DEMO_ACCOUNT.email, password: DEMO_ACCOUNT.password } });
    cookie = login.headers['set-cookie'][0].split(';')[0];
    token = login.json.token;
    const other = first.account.createSession(DEFAULT_USERS[0].user);
    first.account.endSession(other.sid);
    ended = other.cookie;
  } finally {
    await first.close();
  }
  const second = await startDemoFixtures({ dir });
  try {
    const check = await account('GET', '/wp-json/ksv/v1/auth-check', { via: second, cookie });
    assert.equal(check.json.logged_in, true);
    assert.equal(check.json.user.name, DEMO_ACCOUNT.user.name);
    assert.equal(check.json.user.token, token);
    const alerts = await account('GET', '/wp-json/ksv/v1/alerts', { via: second, cookie });
    assert.equal(alerts.status, 200);
    assert.equal((await account('GET', '/wp-json/ksv/v1/auth-check', { via: second, cookie: ended })).json.logged_in, false);
  } finally {
    await second.close();
  }
  fs.writeFileSync(path.join(dir, 'sessions.json'), '{not json');
  const third = await startDemoFixtures({ dir });
  try {
    assert.equal((await account('GET', '/wp-json/ksv/v1/auth-check', { via: third, cookie })).json.logged_in, false);
  } finally {
    await third.close();
  }
});

test('what the trader saved in one demo run is there after a restart, and new ids never repeat kept ones', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-demo-saved-'));
  const post = (via, url, body, headers) => get(url, { method: 'POST', headers: { Origin: APP, 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });
  const first = await startDemoFixtures({ dir });
  let cookie, token, record, chat, journal;
  try {
    const login = await account('POST', '/wp-json/ksv/v1/login', { via: first, body: { username: DEMO_ACCOUNT.email, password: DEMO_ACCOUNT.password } });
    cookie = login.headers['set-cookie'][0].split(';')[0];
    token = login.json.token;
    record = (await account('POST', '/wp-json/kestrova/v1/templates', { via: first, cookie, body: { name: 'Night desk', data: { workspace: { symbol: 'ETHUSDT', timeframe: '1h' } } } })).json;
    const alerts = (await account('GET', '/wp-json/ksv/v1/alerts', { via: first, cookie })).json.data;
    const mine = { id: 'kept-alert', metric: 'price', name: 'ETH reclaim', condition: 'above', threshold: 3500, type: 'once', channels: {}, status: 'active' };
    assert.equal((await account('POST', '/wp-json/ksv/v1/alerts', { via: first, cookie, body: [...alerts.slice(1), mine] })).status, 200);
    assert.equal((await account('POST', '/wp-json/kestrova/v1/indicators/901/favorite', { via: first, cookie })).json.favorited, true);
    chat = (await account('POST', '/wp-json/community-chat/v1/messages', { via: first, cookie, body: { message: 'Kept across the restart.' } })).json.data;
    const asked = await post(first, `${first.assistant.url}/api/assistant`, {
      requestId: '3f1c2a9e-5b7d-4e21-9c3a-1d2e3f4a5b6c', conversationId: 'conv-kept', mode: 'chat', message: 'What is funding?', history: [],
    }, { Authorization: `Bearer ${token}` });
    assert.equal(asked.status, 200);
    journal = asked.json.journal;
    assert.equal(journal.saved, true);
  } finally {
    await first.close();
  }
  const second = await startDemoFixtures({ dir });
  try {
    const records = (await account('GET', '/wp-json/kestrova/v1/templates', { via: second, cookie })).json;
    assert.deepEqual(records.find((r) => r.id === record.id), record);
    const alerts = (await account('GET', '/wp-json/ksv/v1/alerts', { via: second, cookie })).json.data;
    assert.deepEqual(alerts.map((a) => a.id), ['demo-alert-2', 'demo-alert-3', 'demo-alert-4', 'kept-alert'], 'the deleted demo alert stays deleted');
    const favs = (await account('GET', '/wp-json/kestrova/v1/indicators/public', { via: second })).json;
    assert.equal(favs.find((e) => e.id === 901).is_favorited, true);
    const messages = (await account('GET', '/wp-json/community-chat/v1/messages', { via: second })).json.data;
    assert.equal(messages.at(-1).message, 'Kept across the restart.');
    const history = (await get(`${second.assistant.url}/api/assistant-journal`, { headers: { Origin: APP, Authorization: `Bearer ${token}` } })).json.records;
    assert.deepEqual(history.map((r) => r.id), [journal.id]);
    assert.equal(history[0].message, 'What is funding?');
    assert.equal((await get(`${second.assistant.url}/api/assistant`, { headers: { Origin: APP, Authorization: `Bearer ${token}` } })).json.usage.used, 1);
    const next = (await account('POST', '/wp-json/kestrova/v1/templates', { via: second, cookie, body: { name: 'Second' } })).json;
    assert.ok(!records.some((r) => r.id === next.id), `record id ${next.id} was handed out before`);
    const said = (await account('POST', '/wp-json/community-chat/v1/messages', { via: second, cookie, body: { message: 'After.' } })).json.data;
    assert.ok(!messages.some((m) => m.post_id === said.post_id), `message id ${said.post_id} was handed out before`);
  } finally {
    await second.close();
  }
  // An unreadable file starts the demo afresh, with the demo account's own work.
  fs.writeFileSync(path.join(dir, 'saved-work.json'), '{"account": 3}');
  const third = await startDemoFixtures({ dir });
  try {
    const records = (await account('GET', '/wp-json/kestrova/v1/templates', { via: third, cookie })).json;
    assert.ok(records.length >= 4 && !records.some((r) => r.name === 'Night desk'));
  } finally {
    await third.close();
  }
});
