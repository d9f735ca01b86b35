// Market-service URLs, JSON fetching with the page's time-out and error form, and the loose
// parsers that turn service values (numbers as text, seconds, milliseconds, dates) into clean ones.
(function (global) {
  'use strict';

  var FETCH_TIMEOUT_MS = 20000;
  var ERROR_BODY_CHARS = 180;
  var GRAPHTIDE_CANDLES_PATH = '/api/market/graphtide-candles';

  function pageOrigin() {
    try {
      var loc = global.location;
      if (loc && loc.origin && loc.origin !== 'null') return loc.origin;
      // Non-special schemes (ksv://) report an opaque origin in some engines.
      if (loc && loc.protocol && loc.host) return loc.protocol + '//' + loc.host;
    } catch (_) { /* fall through */ }
    return '';
  }

  // The catalogue's base is same-origin and answered by the shell's relay; without the
  // catalogue the service base setting applies, which defaults to this origin as well.
  var SERVERLESS_API_BASE = (function () {
    var c = global.KSV_constants;
    if (c && typeof c.SERVERLESS_API_BASE === 'string' && c.SERVERLESS_API_BASE) return c.SERVERLESS_API_BASE;
    if (typeof global.KSV_API_BASE === 'string' && global.KSV_API_BASE) {
      return global.KSV_API_BASE.replace(/\/+$/, '') + '/api/market';
    }
    return pageOrigin() + '/api/market';
  })();

  function buildServerlessUrl(path, params) {
    var base = String(SERVERLESS_API_BASE).replace(/\/+$/, '');
    var rel = base + '/' + String(path == null ? '' : path).replace(/^\/+/, '');
    var url = new URL(rel, pageOrigin() || undefined);
    if (params && typeof params === 'object') {
      Object.keys(params).forEach(function (k) {
        var v = params[k];
        if (v === null || v === undefined || v === '') return;
        url.searchParams.set(k, String(v));
      });
    }
    return url.toString();
  }

  // Compares scheme and host, not URL.origin: custom schemes have no tuple origin everywhere.
  function isSameOrigin(u) {
    var loc = global.location;
    if (!loc) return false;
    return u.protocol === loc.protocol && u.host === loc.host;
  }

  function copyHeadersWith(headers, name, value) {
    if (typeof global.Headers === 'function') {
      var h = new global.Headers(headers || undefined);
      h.set(name, value);
      return h;
    }
    var out = {};
    if (Array.isArray(headers)) headers.forEach(function (pair) { out[pair[0]] = pair[1]; });
    else if (headers) Object.keys(headers).forEach(function (k) { out[k] = headers[k]; });
    out[name] = value;
    return out;
  }

  function withBffRequestHeader(url, init) {
    var u;
    try {
      u = new URL(String(url), global.location ? global.location.href : undefined);
    } catch (_) {
      return init;
    }
    if (!isSameOrigin(u) || u.pathname !== GRAPHTIDE_CANDLES_PATH) return init;
    var next = Object.assign({}, init || {});
    next.headers = copyHeadersWith(init && init.headers, 'x-ksv-graphtide-request', '1');
    return next;
  }

  // Whether the market service answered the page's last request to it (null before any), and
  // what the failure said: the footer explains its status with it.
  var marketService = { reachable: null, error: null };
  function isMarketUrl(url) {
    try {
      var base = new URL(String(SERVERLESS_API_BASE).replace(/\/+$/, '') + '/', pageOrigin() || undefined).toString();
      return new URL(String(url), global.location ? global.location.href : undefined).toString().indexOf(base) === 0;
    } catch (_) {
      return false;
    }
  }
  function noteMarketService(url, reachable, error) {
    if (!isMarketUrl(url)) return;
    if (marketService.reachable === reachable && marketService.error === error) return;
    marketService = { reachable: reachable, error: error };
    try {
      if (typeof global.dispatchEvent === 'function' && typeof global.Event === 'function') global.dispatchEvent(new global.Event('ksv:market-service'));
    } catch (_) { /* a listener failure is not ours */ }
  }
  function marketServiceStatus() { return { reachable: marketService.reachable, error: marketService.error }; }

  // A market reply that cannot be read (a failed status, a page or a cut-off body instead of JSON,
  // no data, the wrong shape) is told to the user, once a minute per endpoint, instead of looking
  // like a market without data; the caller keeps what it showed.
  var UNREADABLE_TOAST_MS = 4200;
  var UNREADABLE_REPEAT_MS = 60000;
  var MARKET_DATA_NAMES = {
    'graphtide-candles': 'candles and indicators',
    'graphtide-context': 'market context',
    'graphtide-indicators-latest': 'latest indicator values',
    'dca-calculator': 'cycle comparison',
    'bitcoin-kline': 'extended price history',
    'orderbook-heatmap': 'order-book heatmap',
  };
  var unreadableToldAt = {};
  function endpointOf(url) {
    try {
      var p = new URL(String(url), global.location ? global.location.href : undefined).pathname;
      return p.slice(p.lastIndexOf('/') + 1);
    } catch (_) {
      return '';
    }
  }
  function reportUnreadableMarketReply(url, why) {
    if (!isMarketUrl(url)) return;
    var endpoint = endpointOf(url);
    console.warn('[market] unreadable reply from ' + endpoint + ': ' + why);
    var now = Date.now();
    if (unreadableToldAt[endpoint] !== undefined && now - unreadableToldAt[endpoint] < UNREADABLE_REPEAT_MS) return;
    unreadableToldAt[endpoint] = now;
    var actions = global.KSV_actions;
    var toast = actions && typeof actions.showToast === 'function' ? actions.showToast : global.showToast;
    if (typeof toast !== 'function') return;
    try {
      toast('Market data could not be read (' + (MARKET_DATA_NAMES[endpoint] || endpoint) + '). The data shown is kept.', UNREADABLE_TOAST_MS);
    } catch (_) { /* a toast failure is not the reply's */ }
  }
  function unreadableError(url, why) {
    reportUnreadableMarketReply(url, why);
    var err = new Error('Invalid market response: ' + why);
    err.unreadable = true;
    return err;
  }

  async function fetchJson(url, init) {
    var controller = null;
    var timer = null;
    var opts = Object.assign({ cache: 'no-store' }, init || {});
    if (!opts.signal && typeof global.AbortController === 'function') {
      controller = new global.AbortController();
      opts.signal = controller.signal;
      timer = setTimeout(function () { controller.abort(); }, FETCH_TIMEOUT_MS);
    }
    try {
      // Looked up per call: the shell's bridge wraps window.fetch after this module loads.
      var res;
      try {
        res = await global.fetch(url, withBffRequestHeader(url, opts));
      } catch (err) {
        var timedOut = controller && controller.signal.aborted;
        noteMarketService(url, false, timedOut ? 'no answer within ' + FETCH_TIMEOUT_MS / 1000 + ' s' : String((err && err.message) || err));
        throw err;
      }
      noteMarketService(url, true, null);
      if (!(res.status >= 200 && res.status < 300)) {
        var body = '';
        try {
          body = await res.text();
        } catch (_) {
          body = '';
        }
        var message = 'HTTP ' + res.status + ' ' + (res.statusText || '');
        if (body) message += ': ' + body.slice(0, ERROR_BODY_CHARS);
        reportUnreadableMarketReply(url, 'HTTP ' + res.status);
        var err = new Error(message);
        err.status = res.status;
        throw err;
      }
      var text = await res.text();
      var value;
      try {
        value = JSON.parse(text);
      } catch (parseErr) {
        if (!isMarketUrl(url)) throw parseErr;
        throw unreadableError(url, text ? 'not JSON' : 'empty body');
      }
      // Every market endpoint answers an object or a list.
      if ((value === null || typeof value !== 'object') && isMarketUrl(url)) throw unreadableError(url, 'no data (' + String(value) + ')');
      return value;
    } finally {
      if (timer) clearTimeout(timer);
    }
  }

  // The charting library keeps prices within this bound (its price formatter works in hundredths
  // of a safe integer); beyond it, or not finite, a value empties the whole series.
  var CHART_VALUE_LIMIT = 90071992547409.91;
  function isChartValue(v) {
    return typeof v === 'number' && Number.isFinite(v) && Math.abs(v) <= CHART_VALUE_LIMIT;
  }

  function pickArray(value) {
    if (Array.isArray(value)) return value;
    if (value && typeof value === 'object') {
      if (Array.isArray(value.data)) return value.data;
      if (Array.isArray(value.result)) return value.result;
      if (Array.isArray(value.items)) return value.items;
    }
    return [];
  }

  function utcMidnightSec(rec) {
    var y = Number(rec.year);
    var m = Number(rec.month);
    var d = Number(rec.day);
    if (!Number.isFinite(y) || !Number.isFinite(m) || !Number.isFinite(d)) return null;
    return Math.floor(Date.UTC(y, m - 1, d) / 1000);
  }

  function isDayRecord(v) {
    return v != null && typeof v === 'object' && 'year' in v && 'month' in v && 'day' in v;
  }

  function numberToSec(n) {
    if (!Number.isFinite(n)) return null;
    return n > 1e10 ? Math.floor(n / 1000) : Math.floor(n);
  }

  function parseAnyTimeToSec(value) {
    if (value === null || value === undefined) return null;
    if (typeof value === 'number') return numberToSec(value);
    if (typeof value === 'string') {
      var n = Number(value); // "" and blanks read as 0, as the services send them
      if (Number.isFinite(n)) return numberToSec(n);
      var ms = Date.parse(value);
      return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
    }
    if (isDayRecord(value)) return utcMidnightSec(value);
    return null;
  }

  // The service's interval for a request that names no timeframe.
  var EMPTY_TIMEFRAME_INTERVAL = '1h';
  function timeframeToKsvInterval(tf) {
    var s = tf == null ? '' : String(tf);
    return s || EMPTY_TIMEFRAME_INTERVAL;
  }

  function parseLooseNumber(value) {
    if (value === null || value === undefined) return null;
    if (typeof value === 'number') return Number.isFinite(value) ? value : null;
    if (typeof value !== 'string') return null;
    var s = value.trim();
    if (!s) return null;
    var n = Number(s);
    if (Number.isFinite(n)) return n;
    var stripped = s.replace(/[^0-9.\-]/g, '');
    if (!stripped) return null; // Number("") would read as 0
    n = Number(stripped);
    return Number.isFinite(n) ? n : null;
  }

  var BUCKET_SECONDS = {
    '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '2h': 7200,
    '4h': 14400, '1d': 86400, '1w': 604800,
  };

  function toMillis(ts) {
    if (typeof ts === 'number') return String(ts).length === 10 ? ts * 1000 : ts;
    if (typeof ts === 'string' && /^\d{10,13}$/.test(ts)) {
      var n = Number(ts);
      return ts.length === 10 ? n * 1000 : n;
    }
    return new Date(ts).getTime();
  }

  function bucketTimestampToIntervalSeconds(ts, tf) {
    if (ts === null || ts === undefined) return null;
    var ms = toMillis(ts);
    if (!Number.isFinite(ms)) return null;
    var key = tf === undefined ? '4h' : tf;
    var sec = Object.prototype.hasOwnProperty.call(BUCKET_SECONDS, key) ? BUCKET_SECONDS[key] : BUCKET_SECONDS['4h'];
    var len = sec * 1000;
    return Math.floor(ms / len) * len / 1000;
  }

  function toDate(value) {
    if (value === null || value === undefined) return null; // new Date(null) would be 1970
    var d = value instanceof Date ? value : new Date(value);
    return Number.isFinite(d.getTime()) ? d : null;
  }

  function toUtcHourSecondsFromDateLike(value, hour) {
    var d = toDate(value);
    if (!d) return null;
    var h = typeof hour === 'number' && Number.isFinite(hour) ? ((hour % 24) + 24) % 24 : 12;
    return Math.floor(Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), h) / 1000);
  }

  function toUtcNoonSecondsFromDateLike(value) {
    return toUtcHourSecondsFromDateLike(value, 12);
  }

  global.KSV_api = {
    SERVERLESS_API_BASE: SERVERLESS_API_BASE,
    buildServerlessUrl: buildServerlessUrl,
    withBffRequestHeader: withBffRequestHeader,
    fetchJson: fetchJson,
    marketServiceStatus: marketServiceStatus,
    reportUnreadableMarketReply: reportUnreadableMarketReply,
    CHART_VALUE_LIMIT: CHART_VALUE_LIMIT,
    isChartValue: isChartValue,
    pickArray: pickArray,
    parseAnyTimeToSec: parseAnyTimeToSec,
    timeframeToKsvInterval: timeframeToKsvInterval,
    parseLooseNumber: parseLooseNumber,
    bucketTimestampToIntervalSeconds: bucketTimestampToIntervalSeconds,
    toUtcNoonSecondsFromDateLike: toUtcNoonSecondsFromDateLike,
    toUtcHourSecondsFromDateLike: toUtcHourSecondsFromDateLike,
  };
})(typeof window !== 'undefined' ? window : globalThis);
