// The loopback services `make demo` runs the real window on: the market service, the exchange
// fake, the account and community service (with a demo account holding alerts, templates,
// scripts and chat messages), the assistant service and the model gateway. Also the environment
// that points the test harness at them, as the real-program tests do.
//
//   const demo = await startDemoFixtures({ dir });   // dir: where the init script and certificate go
//   spawn(HARNESS, [], { env: { ...process.env, ...demo.env } });
//   await demo.close();
import fs from 'node:fs';
import path from 'node:path';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { marketHandler, priceAt } from '../tests/fixtures/market-data.mjs';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { startAccountServer, DEFAULT_USERS } from '../tests/fixtures/account-server.mjs';
import { startAssistantServer } from '../tests/fixtures/assistant-server.mjs';
import { startModelGateway, VALID_KEY } from '../tests/fixtures/model-gateway.mjs';

export const DEMO_ACCOUNT = {
  email: 'demo@kestrova.test',
  password: 'demo trader',
  user: { id: 7, name: 'Demo Trader', display_name: 'demo', email: 'demo@kestrova.test', role_label: 'subscriber', roles: ['subscriber'] },
};
export const DEMO_GATEWAY_KEY = VALID_KEY;
// The account service is reached by name so its session cookie is a host's own (the certificate
// is made for it; WebKit resolves `.localhost` names to the loopback).
const ACCOUNT_HOST = 'acct.localhost';
const GATEWAY_BASE = 'https://openrouter.ai/api';
const TEMPLATES = '/wp-json/kestrova/v1/templates';
const ALERTS = '/wp-json/ksv/v1/alerts';
const HOUR = 3600000;

const json = (status, body) => ({ status, headers: { 'Content-Type': 'application/json' }, body });
const unauthorized = json(401, { code: 'rest_forbidden', message: 'Sorry, you are not allowed to do that.', data: { status: 401 } });

function demoAlerts(now) {
  const btc = Math.round(priceAt('BTCUSDT', Math.floor(now / 1000)) / 1000) * 1000;
  const created = new Date(now - 3 * 24 * HOUR).toISOString();
  const channels = { email: true, telegram: false, sms: false, browser: true, app: true };
  return [
    { id: 'demo-alert-1', metric: 'price', name: 'BTC breakout', condition: 'above', threshold: btc + 4000, type: 'once', cooldown: '5m', channels, note: 'Range high', createdAt: created, status: 'active', triggerCount: 0 },
    { id: 'demo-alert-2', metric: 'price', name: 'BTC support', condition: 'below', threshold: btc - 5000, type: 'recurring', cooldown: '1h', channels, note: '', createdAt: created, status: 'active', triggerCount: 0 },
    { id: 'demo-alert-3', metric: 'funding', name: 'Crowded longs', condition: 'above', threshold: 0.03, type: 'recurring', cooldown: '4h', channels, note: 'Funding over 0.03 % per 8h', createdAt: created, status: 'triggered', lastTriggeredAt: new Date(now - 20 * HOUR).toISOString(), triggerCount: 2, lastValue: 0.031 },
    { id: 'demo-alert-4', metric: 'fear-greed', name: 'Extreme fear', condition: 'below', threshold: 20, type: 'recurring', cooldown: '1d', channels, note: '', createdAt: created, status: 'active', triggerCount: 0 },
  ];
}

// Custom indicators, a signal script, a rule set and two workspace templates, as saved records.
function demoRecords(now) {
  const created = new Date(now - 5 * 24 * HOUR).toISOString();
  return [
    { id: 301, name: 'Close SMA 50', created, data: { indicator: { code: "const p = 50;\nconst out = api.candles.map((c, i, a) => (i + 1 < p ? null : a.slice(i + 1 - p, i + 1).reduce((s, x) => s + x.close, 0) / p));\nreturn [{ name: 'SMA 50', type: 'line', data: out }];" } } },
    { id: 302, name: 'Range position', created, data: { indicator: { code: "const n = 20;\nreturn [{ name: 'Range %', type: 'line', data: api.candles.map((c, i, a) => {\n  if (i + 1 < n) return null;\n  const w = a.slice(i + 1 - n, i + 1);\n  const hi = Math.max(...w.map((x) => x.high)); const lo = Math.min(...w.map((x) => x.low));\n  return hi > lo ? ((c.close - lo) / (hi - lo)) * 100 : 50;\n}) }];" } } },
    { id: 303, name: 'Three up closes', created, data: { code: "return api.candles.map((c, i, a) => (i >= 3 && a[i - 2].close > a[i - 3].close && a[i - 1].close > a[i - 2].close && c.close > a[i - 1].close ? 'buy' : null));" } },
    { id: 304, name: 'Turns', created, data: { rules: [
      { indicator: 'close', condition: 'peak', value: '', signal: 'sell', isCombined: false },
      { indicator: 'close', condition: 'valley', value: '', signal: 'buy', isCombined: false },
    ] } },
    { id: 305, name: 'Momentum desk', created, data: { workspace: { symbol: 'BTCUSDT', timeframe: '4h', indicators: { rsi: true, macd: true } } } },
    { id: 306, name: 'Derivatives desk', created, data: { workspace: { symbol: 'BTCUSDT', timeframe: '1h', indicators: { openInterest: true, fundingRate: true, liquidations: true } } } },
  ];
}

const PUBLIC_INDICATORS = [
  { id: 901, name: 'Weekly open', author_name: 'mara', favorites: 41, code: "const w = 7 * 86400;\nlet open = null; let start = null;\nreturn [{ name: 'Weekly open', type: 'line', data: api.candles.map((c) => {\n  const s = Math.floor((c.time - 345600) / w) * w + 345600;\n  if (s !== start) { start = s; open = c.open; }\n  return open;\n}) }];" },
  { id: 902, name: 'Candle body %', author_name: 'quant_kai', favorites: 17, code: "return [{ name: 'Body %', type: 'histogram', data: api.candles.map((c) => (c.high > c.low ? (Math.abs(c.close - c.open) / (c.high - c.low)) * 100 : 0)) }];" },
];

function demoChat(now) {
  const at = (minutesAgo) => new Date(now - minutesAgo * 60000).toISOString();
  return [
    { post_id: 101, author: 'Mara', user_label: 'Analyst', date: at(95), message: 'Funding back above 0.01% on the 8h, longs paying again.', author_id: 5 },
    { post_id: 102, author: 'Kai', date: at(71), message: 'Open interest up 6k BTC since the Asia open. Someone is building a position.', author_id: 9 },
    { post_id: 103, author: 'Demo Trader', date: at(48), message: 'Watching the weekly open as support.', author_id: DEMO_ACCOUNT.user.id },
    { post_id: 104, author: 'Mara', user_label: 'Analyst', date: at(22), message: 'ETF flows positive three days running.', author_id: 5 },
    { post_id: 105, author: 'Desk Admin', user_label: 'Admin', date: at(6), message: 'Welcome to the demo room. Be kind, no signals for sale.', author_id: 1 },
  ];
}

// The alerts and the record collection of each user; the demo account starts with its own,
// everybody else with none. `kept` is what an earlier run left (see keptWork), taken over whole.
function accountRoutes(now, kept = null) {
  const alerts = new Map(kept?.alerts ?? [[DEMO_ACCOUNT.user.id, demoAlerts(now)]]);
  const records = new Map(kept?.records ?? [[DEMO_ACCOUNT.user.id, demoRecords(now)]]);
  const favorites = new Set(kept?.favorites ?? []);
  let nextId = 1000;
  for (const list of records.values()) for (const r of list) if (Number.isInteger(r.id)) nextId = Math.max(nextId, r.id + 1);
  const listOf = (map, user) => {
    if (!map.has(user.id)) map.set(user.id, []);
    return map.get(user.id);
  };
  return {
    saved: () => ({ alerts: [...alerts], records: [...records], favorites: [...favorites] }),
    routes: {
      [`GET ${ALERTS}`]: (req, { user }) => (user ? json(200, { success: true, data: listOf(alerts, user) }) : unauthorized),
      [`POST ${ALERTS}`]: (req, { user }) => {
        if (!user) return unauthorized;
        if (!Array.isArray(req.json)) return json(400, { success: false, message: 'The alert list is not readable.' });
        alerts.set(user.id, req.json);
        return json(200, { success: true });
      },
      [`GET ${TEMPLATES}`]: (req, { user }) => (user ? json(200, listOf(records, user)) : unauthorized),
      [`GET ${TEMPLATES}/shared`]: (req, { user }) => (user ? json(200, [
        { id: 401, name: 'Volume spike', author_name: 'mara', data: { code: "return api.candles.map((c, i, a) => (i >= 20 && c.volume > 2.5 * a.slice(i - 20, i).reduce((s, x) => s + x.volume, 0) / 20 ? (c.close >= c.open ? 'buy' : 'sell') : null));" } },
      ]) : unauthorized),
      [`POST ${TEMPLATES}`]: (req, { user }) => {
        if (!user) return unauthorized;
        const body = req.json || {};
        if (!String(body.name || '').trim()) return json(400, { success: false, message: 'Give the record a name.' });
        const rec = { id: nextId++, name: String(body.name), data: body.data || {}, created: new Date().toISOString() };
        listOf(records, user).push(rec);
        return json(201, rec);
      },
      [`DELETE ${TEMPLATES}/*`]: (req, { user }) => {
        if (!user) return unauthorized;
        const id = decodeURIComponent(req.path.slice(TEMPLATES.length + 1));
        const list = listOf(records, user);
        const at = list.findIndex((r) => String(r.id) === id);
        if (at < 0) return json(404, { success: false, message: 'No such record.' });
        list.splice(at, 1);
        return json(200, { success: true });
      },
      'GET /wp-json/kestrova/v1/indicators/public': () => json(200, PUBLIC_INDICATORS.map((e) => ({ ...e, is_favorited: favorites.has(e.id) }))),
      'POST /wp-json/kestrova/v1/indicators/*': (req, { user }) => {
        if (!user) return unauthorized;
        const id = Number(/^\/wp-json\/kestrova\/v1\/indicators\/(\d+)\/favorite$/.exec(req.path)?.[1]);
        const entry = PUBLIC_INDICATORS.find((e) => e.id === id);
        if (!entry) return json(404, { success: false, message: 'No such indicator.' });
        if (favorites.has(id)) favorites.delete(id);
        else favorites.add(id);
        return json(200, { success: true, favorited: favorites.has(id) });
      },
    },
  };
}

// What a trader saved in an earlier run of the demo: the account service's alerts, records,
// favourites and chat, and the assistant's meters and journal. Null when there is none, or when
// the file is not readable (the demo then starts afresh rather than with half a store).
function keptWork(file) {
  let kept;
  try { kept = JSON.parse(fs.readFileSync(file, 'utf8')); } catch { return null; }
  const account = kept?.account;
  const pairs = (v) => Array.isArray(v) && v.every((e) => Array.isArray(e) && e.length === 2 && Array.isArray(e[1]));
  if (!account || !pairs(account.alerts) || !pairs(account.records) || !Array.isArray(account.favorites) || !Array.isArray(account.chat)) return null;
  return { account, assistant: kept.assistant && typeof kept.assistant === 'object' ? kept.assistant : null };
}

// A file written whole or not at all: a demo stopped mid-write keeps the file before it.
function writeWhole(file, text) {
  const part = `${file}.part`;
  fs.writeFileSync(part, text);
  fs.renameSync(part, file);
}

// A page script (run before the page's own) that points the exchange calls at the exchange fake
// and the model gateway's fixed address at the gateway fake.
export function demoInitScript({ exchange, gateway }) {
  return `window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(exchange.restBase)};
window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(exchange.streamBase)};
(function () {
  var from = ${JSON.stringify(GATEWAY_BASE)};
  var to = ${JSON.stringify(`${gateway.url}/api`)};
  var real = window.fetch;
  window.fetch = function (input, init) {
    if (typeof input === 'string' && input.indexOf(from + '/') === 0) input = to + input.slice(from.length);
    return real.call(this, input, init);
  };
})();
`;
}

export async function startDemoFixtures({ dir, now = () => Date.now() }) {
  const started = [];
  try {
    const market = await startMarketServer({ handler: marketHandler({ now }) });
    started.push(market);
    const exchange = await startExchangeFake({ now });
    started.push(exchange);
    fs.mkdirSync(dir, { recursive: true });
    const workFile = path.join(dir, 'saved-work.json');
    const kept = keptWork(workFile);
    const store = accountRoutes(now(), kept?.account);
    const account = await startAccountServer({
      tls: true,
      hostName: ACCOUNT_HOST,
      users: [DEMO_ACCOUNT, ...DEFAULT_USERS],
      messages: kept ? kept.account.chat : demoChat(now()),
      routes: store.routes,
    });
    started.push(account);
    // The assistant's service lives on the public site, whose cookies the account fixture cannot
    // set: it answers as the account signed in last, so each account sees its own history.
    const lastSignedIn = () => {
      let user = null;
      for (const session of account.sessions.values()) user = session.user;
      return user;
    };
    const assistant = await startAssistantServer({ user: lastSignedIn });
    started.push(assistant);
    if (kept?.assistant) assistant.restore(kept.assistant);
    const gateway = await startModelGateway({});
    started.push(gateway);

    // The window's storage outlives a demo run, and with it a signed-in page; the service keeps
    // its sessions too, or a restarted demo would show a user whom every account call refuses.
    // What the trader saved is kept as a real account keeps it.
    const sessionsFile = path.join(dir, 'sessions.json');
    try {
      for (const s of JSON.parse(fs.readFileSync(sessionsFile, 'utf8'))) account.restoreSession(s);
    } catch { /* first run, or an unreadable file: start with no sessions */ }
    const written = new Map();
    const keep = (file, text) => {
      if (written.get(file) === text) return;
      try { writeWhole(file, text); written.set(file, text); } catch { /* a full disk loses only what the next restart would show */ }
    };
    const saveAll = () => {
      keep(sessionsFile, JSON.stringify([...account.sessions.values()]));
      keep(workFile, JSON.stringify({ account: { ...store.saved(), chat: account.messages }, assistant: assistant.saved() }));
    };
    const saver = setInterval(saveAll, 1000);
    saver.unref();
    const initScript = path.join(dir, 'demo-init.js');
    fs.writeFileSync(initScript, demoInitScript({ exchange, gateway }));
    const accountCert = path.join(dir, 'account.pem');
    fs.writeFileSync(accountCert, account.cert);
    return {
      market, exchange, account, assistant, gateway,
      env: {
        KSV_TEST_MARKET_BASE: market.base,
        KSV_TEST_WP_BASE: account.base,
        KSV_TEST_FRONTEND_BASE: assistant.url,
        KSV_TEST_ACCOUNT_CERT: accountCert,
        KSV_TEST_INIT_SCRIPT: initScript,
      },
      async close() {
        clearInterval(saver);
        saveAll();
        await Promise.all(started.map((s) => s.close()));
      },
    };
  } catch (err) {
    await Promise.all(started.map((s) => s.close().catch(() => {})));
    throw err;
  }
}
