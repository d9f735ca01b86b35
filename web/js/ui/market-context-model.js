// The market-context watchlist's model: the listed markets, the rows in their order with the
// user's preferences, tickers read from the stream or the poll, and the row formats.
(function (global) {
  'use strict';

  var CRYPTO_LABEL = 'Binance Futures';
  var STREAM_SOURCE = 'binance:futures_tradfi_ws';
  var DASH = '-';

  // [symbol, label, contract, key]
  var EQUITIES = [
    ['NVDA', 'NVIDIA', 'NVDAUSDT'], ['GOOGL', 'Alphabet', 'GOOGLUSDT'], ['AAPL', 'Apple', 'AAPLUSDT'],
    ['MSFT', 'Microsoft', 'MSFTUSDT'], ['AMZN', 'Amazon', 'AMZNUSDT'], ['SPACEX', 'SpaceX', 'SPCXUSDT'],
    ['TSM', 'TSMC', 'TSMUSDT'], ['BRK.B', 'Berkshire Hathaway', 'BRKBUSDT', 'brk_b'], ['TSLA', 'Tesla', 'TSLAUSDT'],
    ['MSTR', 'Strategy', 'MSTRUSDT'],
  ].map(function (r) { return { symbol: r[0], label: r[1], contract: r[2], key: r[3] || r[0].toLowerCase(), group: 'equity' }; });
  var CRYPTO = ['SOL', 'BNB', 'XRP', 'ADA', 'DOGE', 'LINK'].map(function (s) {
    return { symbol: s, label: CRYPTO_LABEL, contract: s + 'USDT', key: s.toLowerCase(), group: 'crypto' };
  });
  var EQUITIES_2 = [
    ['DDOG', 'Datadog'], ['TEAM', 'Atlassian'], ['MDB', 'MongoDB'], ['ZS', 'Zscaler'], ['GTLB', 'GitLab'],
    ['NVDL', 'NVIDIA 2x ETF'], ['TSLL', 'Tesla 2x ETF'],
  ].map(function (r) { return { symbol: r[0], label: r[1], contract: r[0] + 'USDT', key: r[0].toLowerCase(), group: 'equity' }; });

  var LISTED = {};
  var BY_CONTRACT = { SPYUSDT: 'SPX' };
  EQUITIES.concat(CRYPTO, EQUITIES_2).forEach(function (e) {
    LISTED[e.symbol] = e;
    BY_CONTRACT[e.contract] = e.symbol;
  });
  var EQUITY_SYMBOLS = {};
  EQUITIES.concat(EQUITIES_2).forEach(function (e) { EQUITY_SYMBOLS[e.symbol] = true; });
  var CRYPTO_SYMBOLS = { BTC: true, ETH: true, PAXG: true };
  CRYPTO.forEach(function (e) { CRYPTO_SYMBOLS[e.symbol] = true; });
  var DIVIDER_SYMBOLS = { SPX: true, NVDA: true };

  function own(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }
  function isPlainObject(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }
  // A number the terminal can show: finite and within the chart's value range (an absurd quote
  // reads as no quote, not as a row of digits).
  var VALUE_LIMIT = 90071992547409.91;
  function finite(v) {
    if (v === null || v === undefined || v === '') return null;
    var n = Number(v);
    return Number.isFinite(n) && Math.abs(n) <= VALUE_LIMIT ? n : null;
  }

  function contractOf(symbol) {
    var s = String(symbol || '').toUpperCase();
    if (s === 'BTC') return 'BTCUSDT';
    if (s === 'ETH') return 'ETHUSDT';
    if (s === 'SPX') return 'SPYUSDT';
    if (own(LISTED, s)) return LISTED[s].contract;
    return s + 'USDT';
  }
  function symbolOfContract(contract) {
    var c = String(contract || '').toUpperCase();
    return own(BY_CONTRACT, c) ? BY_CONTRACT[c] : null;
  }
  function groupOf(symbol) {
    var s = String(symbol || '').toUpperCase();
    if (own(EQUITY_SYMBOLS, s)) return 'equities';
    if (own(CRYPTO_SYMBOLS, s)) return 'crypto';
    return 'macro';
  }

  // ---- rows -----------------------------------------------------------------------------------
  function emptyRow(entry) {
    return {
      key: entry.key || String(entry.symbol).toLowerCase(), symbol: entry.symbol, label: entry.label || entry.symbol,
      group: entry.group || 'equity', last: null, changePercent: null, changeBasis: '24h', marketState: 'unknown',
      source: null, stale: false,
    };
  }
  function tickerRow(symbol, last, change, source) {
    var entry = LISTED[symbol] || { symbol: symbol, label: symbol, key: symbol.toLowerCase(), group: 'equity' };
    var row = emptyRow(entry);
    row.last = last;
    row.changePercent = change;
    row.marketState = 'continuous';
    row.source = source;
    return row;
  }

  // One ticker, from the stream (`data` of a combined frame, or the frame) or from the REST reply.
  function parseTicker(msg) {
    var d = msg && isPlainObject(msg.data) ? msg.data : msg;
    if (!isPlainObject(d)) return null;
    var contract = d.s || d.symbol;
    if (typeof contract !== 'string' || !contract) return null;
    return {
      contract: contract.toUpperCase(),
      last: finite(own(d, 'c') ? d.c : d.lastPrice),
      change: finite(own(d, 'P') ? d.P : d.priceChangePercent),
    };
  }

  function defaultPreferences() { return { crypto: true, macro: true, equities: true, assets: {} }; }
  function normalizePreferences(stored) {
    var out = defaultPreferences();
    if (!isPlainObject(stored)) return out;
    ['crypto', 'macro', 'equities'].forEach(function (g) { out[g] = stored[g] !== false; });
    if (isPlainObject(stored.assets)) {
      Object.keys(stored.assets).forEach(function (k) {
        if (typeof stored.assets[k] === 'boolean') out.assets[k] = stored.assets[k];
      });
    }
    return out;
  }
  function isShown(row, prefs) {
    var p = prefs || defaultPreferences();
    if (p.assets && p.assets[row.symbol] === false) return false;
    var g = groupOf(row.symbol);
    if (g === 'equities') return p.equities !== false;
    if (g === 'crypto') return p.crypto !== false;
    return p.macro !== false;
  }

  // The first row of the watchlist, which the chart's own candles can stand in for.
  function btcRow(ctx) {
    var c = ctx || {};
    var last = finite(c.btcLast);
    if (last === null) last = finite(c.chartLiveClose);
    if (last === null) last = finite(c.chartLastClose);
    return {
      key: 'btc', symbol: 'BTC', label: CRYPTO_LABEL, group: 'context', last: last,
      changePercent: finite(c.btcChangePercent), changeBasis: '24h', marketState: 'continuous',
      source: 'local_state+binance_24hr', stale: false,
    };
  }

  // The watchlist in its natural order, before the preferences and the sort.
  // ctx: the `state.context` record plus {chartSymbol, chartLiveClose, chartLastClose}.
  function buildRows(ctx) {
    var c = ctx || {};
    var map = c.tradfiRowsMap && typeof c.tradfiRowsMap.get === 'function' ? c.tradfiRowsMap : new Map();
    var fromMap = function (entry) { return map.get(entry.symbol) || emptyRow(entry); };
    var service = Array.isArray(c.rows) ? c.rows.filter(function (r) { return isPlainObject(r) && r.symbol != null; }) : [];
    var hasPaxg = service.some(function (r) { return String(r.symbol).toUpperCase() === 'PAXG'; });
    if (hasPaxg) service = service.filter(function (r) { return String(r.symbol).toUpperCase() !== 'ETH'; });
    var rows = [
      btcRow(c),
      {
        key: 'eth', symbol: 'ETH', label: CRYPTO_LABEL, group: 'context', last: finite(c.ethLast),
        changePercent: finite(c.ethChangePercent), changeBasis: '24h', marketState: 'continuous',
        source: STREAM_SOURCE, stale: false,
      },
    ];
    CRYPTO.forEach(function (e) { rows.push(fromMap(e)); });
    service.forEach(function (r) { rows.push(r); });
    EQUITIES.forEach(function (e) { rows.push(fromMap(e)); });
    EQUITIES_2.forEach(function (e) { rows.push(fromMap(e)); });
    return rows;
  }

  function visibleRows(ctx) {
    var c = ctx || {};
    var rows = buildRows(c).filter(function (r) { return isShown(r, c.preferences); });
    if (c.sortDirection === 'asc' || c.sortDirection === 'desc') {
      var sign = c.sortDirection === 'asc' ? 1 : -1;
      var value = function (r) { var v = finite(r.changePercent); return v === null ? -Infinity : v; };
      rows = rows.map(function (r, i) { return { r: r, i: i }; }).sort(function (a, b) {
        var va = value(a.r);
        var vb = value(b.r);
        if (va === vb) return a.i - b.i;
        return va < vb ? -sign : sign;
      }).map(function (x) { return x.r; });
    }
    return rows;
  }

  // ---- formats --------------------------------------------------------------------------------
  function formatLast(row) {
    var v = finite(row && row.last);
    if (v === null) return DASH;
    var s = String(row.symbol || '').toUpperCase();
    if (s === 'BTC.D') return v.toFixed(2) + '%';
    if (s === 'DXY') return v.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    return v.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: Math.abs(v) >= 10 ? 2 : 4 });
  }
  function formatChange(row) {
    if (finite(row && row.last) === null) return DASH;
    var v = finite(row.changePercent);
    if (v === null) return DASH;
    var fmt = global.KSV_fmt;
    if (fmt && typeof fmt.formatPct === 'function') return fmt.formatPct(v);
    return (v > 0 ? '+' : '') + v.toFixed(2) + '%';
  }

  // Whether a change from `prev` to `next` flashes, and which way: a sign change (zero counts as
  // positive) or the magnitude crossing 3 % upwards.
  function flashFor(prev, next) {
    if (!Number.isFinite(prev) || !Number.isFinite(next)) return null;
    var crossedZero = (prev >= 0) !== (next >= 0);
    var crossedThree = Math.abs(prev) < 3 && Math.abs(next) >= 3;
    if (!crossedZero && !crossedThree) return null;
    return next > prev ? 'is-flash-up' : 'is-flash-down';
  }

  global.KSV_marketContextModel = {
    STREAM_SOURCE: STREAM_SOURCE, DASH: DASH, EQUITIES: EQUITIES, CRYPTO: CRYPTO, EQUITIES_2: EQUITIES_2,
    DIVIDER_SYMBOLS: DIVIDER_SYMBOLS, contractOf: contractOf, symbolOfContract: symbolOfContract, groupOf: groupOf,
    emptyRow: emptyRow, tickerRow: tickerRow, parseTicker: parseTicker, defaultPreferences: defaultPreferences,
    normalizePreferences: normalizePreferences, isShown: isShown, btcRow: btcRow, buildRows: buildRows, visibleRows: visibleRows,
    formatLast: formatLast, formatChange: formatChange, flashFor: flashFor,
  };
})(typeof window !== 'undefined' ? window : globalThis);
