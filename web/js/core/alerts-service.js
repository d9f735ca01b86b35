/*
 * The user's alerts on the account service. The service keeps whatever list was posted last as
 * the user's complete set, so a list may only be written back after it was read successfully:
 * a failed read (request, status or a body that is not JSON) rejects, it never looks like
 * "no alerts". A readable reply that holds no list is an account without alerts.
 */
(function (root) {
  'use strict';

  var ROUTE = '/wp-json/ksv/v1/alerts';
  var DEFAULT_COOLDOWN = '5m';
  var PLACEHOLDER_WP_BASE = 'https://account.kestrova.invalid';

  var CHART_METRICS = Object.freeze({
    price: Object.freeze({ label: 'Price', unit: 'currency' }),
    funding: Object.freeze({ label: 'Funding Rate', unit: 'percent' }),
    long_short_ratio_binance: Object.freeze({ label: 'Long/Short Ratio', unit: 'number' }),
    liquidations_binance: Object.freeze({ label: 'Liquidations', unit: 'currency' }),
    'fear-greed': Object.freeze({ label: 'Fear & Greed', unit: 'number' }),
  });
  var PRICE_METRICS = Object.freeze(['price', 'btc_usd']);
  // An alert holds no market: its price is Bitcoin's.
  var PRICE_ALERT_SYMBOL = 'BTCUSDT';
  var CHANNELS = ['email', 'telegram', 'sms', 'browser', 'app'];

  // The account service is a setting: the page global wins, then the catalogue.
  function wpBase() {
    var v = root.WP_BASE;
    if (typeof v !== 'string' || !v) {
      var k = root.KSV_constants;
      v = k && typeof k.WP_BASE === 'string' ? k.WP_BASE : '';
    }
    return (v || PLACEHOLDER_WP_BASE).replace(/\/+$/, '');
  }
  function routeUrl() {
    return wpBase() + ROUTE;
  }

  function has(obj, key) {
    return Object.prototype.hasOwnProperty.call(obj, key) && obj[key] !== undefined && obj[key] !== null;
  }
  function first(raw, keys) {
    for (var i = 0; i < keys.length; i++) {
      if (has(raw, keys[i])) return raw[keys[i]];
    }
    return undefined;
  }
  function text(v, fallback) {
    if (v === undefined || v === null) return fallback;
    if (typeof v === 'string') return v;
    if (typeof v === 'number' || typeof v === 'boolean') return String(v);
    return fallback;
  }
  // "$65,000", "0.01 %" and plain numbers alike; null when nothing numeric is left.
  function looseNumber(v) {
    if (typeof v === 'number') return isFinite(v) ? v : null;
    if (typeof v !== 'string') return null;
    var cleaned = v.replace(/[$,%\s]/g, '');
    if (!cleaned) return null;
    var n = Number(cleaned);
    return isFinite(n) ? n : null;
  }
  function truthy(v) {
    return v === true || v === 1 || v === '1' || v === 'true';
  }

  function normalizeChannels(raw) {
    var out = { email: false, telegram: false, sms: false, browser: false, app: false };
    if (Array.isArray(raw)) {
      raw.forEach(function (name) {
        var key = typeof name === 'string' ? name.toLowerCase() : '';
        if (CHANNELS.indexOf(key) >= 0) out[key] = true;
      });
    } else if (raw && typeof raw === 'object') {
      CHANNELS.forEach(function (key) {
        if (Object.prototype.hasOwnProperty.call(raw, key)) out[key] = truthy(raw[key]);
      });
    }
    return out;
  }

  function normalizeAlert(raw) {
    var r = raw && typeof raw === 'object' ? raw : {};
    var threshold = looseNumber(r.threshold);
    var count = looseNumber(first(r, ['triggerCount', 'trigger_count']));
    return {
      id: text(first(r, ['id', 'alertID', 'alert_id']), ''),
      metric: text(r.metric, ''),
      name: text(first(r, ['name', 'alert_name', 'alertName']), ''),
      condition: r.condition === 'below' ? 'below' : 'above',
      threshold: threshold === null ? 0 : threshold,
      type: r.type === 'once' ? 'once' : 'recurring',
      cooldown: text(first(r, ['cooldown', 'cool_down']), DEFAULT_COOLDOWN),
      channels: normalizeChannels(r.channels),
      note: text(r.note, ''),
      createdAt: text(first(r, ['createdAt', 'created']), ''),
      status: r.status === 'triggered' ? 'triggered' : 'active',
      lastTriggeredAt: text(first(r, ['lastTriggeredAt', 'last_triggered_at']), ''),
      triggerCount: count === null ? 0 : count,
      lastValue: looseNumber(first(r, ['lastValue', 'last_value'])),
    };
  }

  function isPriceMetric(metric) {
    return PRICE_METRICS.indexOf(metric) >= 0;
  }

  // Whether a chart of `symbol` (none: the terminal's default market) draws the alert: an active
  // price alert with a level, on the market whose price it watches. Another market's chart moves
  // on another scale, where the level would only sit pinned at its edge.
  function drawnOn(alert, symbol) {
    var threshold = Number(alert && alert.threshold);
    var k = root.KSV_constants;
    var market = symbol || (k && k.SYMBOL) || PRICE_ALERT_SYMBOL;
    return !!alert && alert.status === 'active' && isPriceMetric(alert.metric) && isFinite(threshold) && threshold > 0
      && String(market).toUpperCase() === PRICE_ALERT_SYMBOL;
  }

  function listFromReply(body) {
    if (Array.isArray(body)) return body;
    if (!body || typeof body !== 'object') return [];
    if (Array.isArray(body.alerts)) return body.alerts;
    var data = body.data;
    if (data && typeof data === 'object') {
      if (Array.isArray(data.alerts)) return data.alerts;
      if (Array.isArray(data)) return data;
    }
    return [];
  }

  function fetchImpl() {
    return typeof root.fetch === 'function' ? root.fetch.bind(root) : null;
  }

  function readFailure(kind, message) {
    var err = new Error('alerts list unavailable: ' + message);
    err.kind = kind;
    return err;
  }

  // Rejects when the list could not be read (network, status, a body that is not JSON), so that
  // a caller never mistakes an outage for "no alerts" and writes that back over the user's set.
  async function fetchAlerts() {
    var f = fetchImpl();
    if (!f) throw readFailure('network', 'no fetch');
    var res;
    try {
      res = await f(routeUrl(), { method: 'GET', credentials: 'include', cache: 'no-store' });
    } catch (err) {
      throw readFailure('network', String((err && err.message) || err));
    }
    if (!res || !(res.status >= 200 && res.status < 300)) throw readFailure('status', 'status ' + (res ? res.status : '?'));
    var body;
    try {
      body = JSON.parse(await res.text());
    } catch (err) {
      throw readFailure('body', 'the reply is not JSON');
    }
    return listFromReply(body)
      .filter(function (x) { return x && typeof x === 'object' && !Array.isArray(x); })
      .map(normalizeAlert);
  }

  async function saveAlerts(list) {
    var f = fetchImpl();
    if (!f) return false;
    var payload = Array.isArray(list) ? list : [];
    try {
      var res = await f(routeUrl(), {
        method: 'POST',
        credentials: 'include',
        cache: 'no-store',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(payload),
      });
      return !!res && res.status >= 200 && res.status < 300;
    } catch (_) {
      return false;
    }
  }

  function randomId() {
    var c = root.crypto;
    if (c && typeof c.randomUUID === 'function') {
      try {
        return c.randomUUID();
      } catch (_) { /* fall through to the time-based id */ }
    }
    var tail = '';
    for (var i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
    return Date.now().toString(36) + tail;
  }

  function buildAlert(options) {
    var o = options || {};
    var metric = typeof o.metric === 'string' && o.metric ? o.metric : 'price';
    var meta = Object.prototype.hasOwnProperty.call(CHART_METRICS, metric) ? CHART_METRICS[metric] : null;
    var threshold = looseNumber(o.threshold);
    return {
      id: randomId(),
      metric: metric,
      name: typeof o.name === 'string' && o.name ? o.name : meta ? meta.label : 'Alert',
      condition: o.condition === 'below' ? 'below' : 'above',
      threshold: threshold === null ? 0 : threshold,
      type: o.type === 'once' ? 'once' : 'recurring',
      cooldown: typeof o.cooldown === 'string' && o.cooldown ? o.cooldown : DEFAULT_COOLDOWN,
      channels: normalizeChannels(o.channels),
      note: typeof o.note === 'string' ? o.note : '',
      createdAt: new Date().toISOString(),
      status: 'active',
    };
  }

  var api = {
    CHART_METRICS: CHART_METRICS,
    PRICE_METRICS: PRICE_METRICS,
    fetchAlerts: fetchAlerts,
    saveAlerts: saveAlerts,
    buildAlert: buildAlert,
    normalizeAlert: normalizeAlert,
    isPriceMetric: isPriceMetric,
    drawnOn: drawnOn,
    PRICE_ALERT_SYMBOL: PRICE_ALERT_SYMBOL,
  };
  Object.defineProperty(api, 'WP_BASE', { enumerable: true, get: wpBase });
  root.KSV_alertsService = api;
})(typeof window !== 'undefined' ? window : globalThis);
