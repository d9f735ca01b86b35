import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const WP = 'https://account.test';
const ROUTE = `${WP}/wp-json/ksv/v1/alerts`;

// The service over a scripted fetch: `reply(url, init)` answers each call, `calls` records them.
function service(reply) {
  const calls = [];
  const fetch = async (url, init = {}) => {
    calls.push({ url: String(url), ...init });
    return reply(String(url), init);
  };
  const w = loadScripts(['js/core/alerts-service.js'], { fetch, globals: { WP_BASE: `${WP}/`, crypto: globalThis.crypto } });
  return { S: w.KSV_alertsService, calls };
}
const json = (body, status = 200) => new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const CHANNELS_OFF = { email: false, telegram: false, sms: false, browser: false, app: false };
const DEFAULTS = {
  id: '', metric: '', name: '', condition: 'above', threshold: 0, type: 'recurring', cooldown: '5m', channels: CHANNELS_OFF,
  note: '', createdAt: '', status: 'active', lastTriggeredAt: '', triggerCount: 0, lastValue: null,
};

test('normalizeAlert fills missing fields, reads the alternative names and mends wrong ones', () => {
  const { S } = service(() => json([]));
  const rows = [
    [{}, DEFAULTS],
    [null, DEFAULTS],
    [{ id: 7, metric: 'price', name: 'Top', condition: 'below', threshold: '$65,000', type: 'once', cooldown: '1h', note: 'n', createdAt: '2025-01-01T00:00:00Z', status: 'triggered', lastTriggeredAt: 'x', triggerCount: 3, lastValue: '64,990.5' },
      { ...DEFAULTS, id: '7', metric: 'price', name: 'Top', condition: 'below', threshold: 65000, type: 'once', cooldown: '1h', note: 'n', createdAt: '2025-01-01T00:00:00Z', status: 'triggered', lastTriggeredAt: 'x', triggerCount: 3, lastValue: 64990.5 }],
    [{ alertID: 'a1', alert_name: 'snake', cool_down: '4h', created: 'c', last_triggered_at: 'l', trigger_count: '2', last_value: '' },
      { ...DEFAULTS, id: 'a1', name: 'snake', cooldown: '4h', createdAt: 'c', lastTriggeredAt: 'l', triggerCount: 2, lastValue: null }],
    [{ alert_id: 'b', alertName: 'camel' }, { ...DEFAULTS, id: 'b', name: 'camel' }],
    [{ condition: 'BELOW', type: 'ONCE', status: 'paused', threshold: 'abc', triggerCount: 'many', lastValue: 'n/a' }, DEFAULTS],
    [{ threshold: ' 0.01 % ' }, { ...DEFAULTS, threshold: 0.01 }],
    [{ threshold: Infinity, metric: {}, name: ['x'] }, DEFAULTS],
    [{ channels: ['email', 'sms', 'pager'] }, { ...DEFAULTS, channels: { ...CHANNELS_OFF, email: true, sms: true } }],
    [{ channels: { email: 1, telegram: '1', sms: 'true', browser: 'yes', app: false } }, { ...DEFAULTS, channels: { ...CHANNELS_OFF, email: true, telegram: true, sms: true } }],
    [{ channels: 'email' }, DEFAULTS],
  ];
  for (const [raw, expected] of rows) assert.deepEqual(plain(S.normalizeAlert(raw)), expected, JSON.stringify(raw));
});

test('isPriceMetric and the chart metrics', () => {
  const { S } = service(() => json([]));
  for (const [metric, expected] of [['price', true], ['btc_usd', true], ['funding', false], ['Price', false], ['', false], [undefined, false]]) {
    assert.equal(S.isPriceMetric(metric), expected, String(metric));
  }
  assert.deepEqual(Object.keys(S.CHART_METRICS), ['price', 'funding', 'long_short_ratio_binance', 'liquidations_binance', 'fear-greed']);
  assert.equal(S.CHART_METRICS['fear-greed'].label, 'Fear & Greed');
  assert.equal(S.WP_BASE, WP, 'the setting, without its trailing slash');
});

test('fetchAlerts reads every reply shape the service uses, with cookies and no caching', async () => {
  const entries = [{ id: 'a', metric: 'price', threshold: '100' }, 'junk', null, [1], { id: 'b', condition: 'below' }];
  for (const body of [entries, { alerts: entries }, { data: { alerts: entries } }, { data: entries }]) {
    const { S, calls } = service(() => json(body));
    const list = await S.fetchAlerts();
    assert.deepEqual(plain(list.map((a) => [a.id, a.condition, a.threshold])), [['a', 'above', 100], ['b', 'below', 0]], JSON.stringify(body));
    assert.equal(calls[0].url, ROUTE);
    assert.equal(calls[0].method, 'GET');
    assert.equal(calls[0].credentials, 'include');
    assert.equal(calls[0].cache, 'no-store');
  }
  const { S } = service(() => json([]));
  assert.deepEqual(plain(await S.fetchAlerts()), [], 'an empty list is a list');
});

test('a failed read rejects instead of passing for an empty list', async () => {
  const rows = [
    ['status', () => json({ code: 'rest_forbidden' }, 401)],
    ['status', () => json('oops', 500)],
    ['body', () => new Response('<html>maintenance</html>', { status: 200 })],
    ['body', () => new Response('', { status: 200 })],
    ['network', () => { throw new TypeError('Failed to fetch'); }],
  ];
  for (const [kind, reply] of rows) {
    const { S } = service(reply);
    await assert.rejects(S.fetchAlerts(), (err) => err.kind === kind, kind);
  }
});

test('saveAlerts posts the whole list as JSON and reports the outcome', async () => {
  const { S, calls } = service((url, init) => json({ ok: true }, init.body.includes('"fail"') ? 500 : 200));
  assert.equal(await S.saveAlerts([{ id: 'x' }]), true);
  assert.equal(calls[0].method, 'POST');
  assert.equal(calls[0].url, ROUTE);
  assert.equal(calls[0].credentials, 'include');
  assert.equal(calls[0].cache, 'no-store');
  assert.equal(calls[0].headers['Content-Type'], 'application/json');
  assert.equal(calls[0].body, '[{"id":"x"}]');
  assert.equal(await S.saveAlerts('not a list'), true);
  assert.equal(calls[1].body, '[]');
  assert.equal(await S.saveAlerts([{ id: 'fail' }]), false);
  const down = service(() => { throw new TypeError('Failed to fetch'); });
  assert.equal(await down.S.saveAlerts([]), false);
});

test('buildAlert makes a fresh active record with defaults', () => {
  const { S } = service(() => json([]));
  const a = S.buildAlert({ threshold: '65,000.5', channels: { email: true } });
  assert.match(a.id, /^[0-9a-f-]{36}$/);
  assert.notEqual(S.buildAlert({}).id, a.id);
  assert.deepEqual(plain({ ...a, id: undefined, createdAt: undefined }), {
    metric: 'price', name: 'Price', condition: 'above', threshold: 65000.5, type: 'recurring', cooldown: '5m',
    channels: { ...CHANNELS_OFF, email: true }, note: '', status: 'active',
  });
  assert.ok(Math.abs(Date.parse(a.createdAt) - Date.now()) < 5000);
  const b = S.buildAlert({ metric: 'funding', condition: 'below', type: 'once', cooldown: '1d', note: 'x', threshold: 'n/a' });
  assert.deepEqual(plain([b.name, b.condition, b.type, b.cooldown, b.note, b.threshold]), ['Funding Rate', 'below', 'once', '1d', 'x', 0]);
  assert.equal(S.buildAlert({ metric: 'custom' }).name, 'Alert');
  const noUuid = loadScripts(['js/core/alerts-service.js'], { globals: { crypto: {} } }).KSV_alertsService;
  assert.match(noUuid.buildAlert({}).id, /^[0-9a-z]{8,}[0-9a-z]{6}$/);
});

test('a readable reply without a list is an account without alerts, not a failure', async () => {
  const rows = [{}, { success: true }, { data: {} }, { data: null }, { alerts: null }, [], { data: [] }, null];
  for (const body of rows) {
    const { S } = service(() => json(body));
    assert.deepEqual(plain(await S.fetchAlerts()), [], JSON.stringify(body));
  }
});

test('a chart draws an active price alert with a level only on the market whose price it watches', () => {
  const { S } = service(() => json([]));
  const a = (over) => ({ status: 'active', metric: 'price', threshold: 105000, ...over });
  const rows = [
    [a({}), 'BTCUSDT', true],
    [a({ metric: 'btc_usd' }), 'btcusdt', true],
    [a({}), undefined, true], // the terminal's default market
    [a({}), 'ETHUSDT', false],
    [a({}), 'SPX', false],
    [a({ status: 'triggered' }), 'BTCUSDT', false],
    [a({ metric: 'funding' }), 'BTCUSDT', false],
    [a({ threshold: 0 }), 'BTCUSDT', false],
    [a({ threshold: 'x' }), 'BTCUSDT', false],
    [null, 'BTCUSDT', false],
  ];
  for (const [alert, symbol, want] of rows) assert.equal(S.drawnOn(alert, symbol), want, `${JSON.stringify(alert)} on ${symbol}`);
});
