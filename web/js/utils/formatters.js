// Short labels for axes, the crosshair and lists. Times are UTC seconds unless a {year, month, day}
// record is given, which means midnight UTC of that day.
(function (global) {
  'use strict';

  var DASH = '\u2014';
  var NBSP2 = '\u00a0\u00a0';
  var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

  var INTERVAL_SEC = {
    '1m': 60, '5m': 300, '15m': 900, '1h': 3600, '4h': 14400, '1d': 86400, '1w': 604800,
    '1M': 2592000, // 30 days
  };

  function isDayRecord(v) {
    return v != null && typeof v === 'object' && 'year' in v && 'month' in v && 'day' in v;
  }

  function normalizeTimeToSec(time) {
    if (typeof time === 'number') return time;
    if (isDayRecord(time)) {
      var ms = Date.UTC(Number(time.year), Number(time.month) - 1, Number(time.day));
      return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
    }
    return null;
  }

  // The charts call this for every tick mark of every frame: one formatter, built on first use,
  // gives the same text as toLocaleDateString with these options without building one per call.
  var dateLabelFormat = null;
  function formatTimeToDateLabel(time) {
    if (time == null) return '';
    if (typeof time !== 'number' && !isDayRecord(time)) return '';
    var sec = normalizeTimeToSec(time);
    if (sec == null || !Number.isFinite(sec)) return '';
    try {
      if (!dateLabelFormat) dateLabelFormat = new Intl.DateTimeFormat(undefined, { month: 'short', day: '2-digit' });
      return dateLabelFormat.format(new Date(sec * 1000));
    } catch (_) {
      return '';
    }
  }

  // The charts' tick marks read as dates; a mark the library places inside a day reads as the
  // time of day instead, or an intraday axis would repeat one date. With the time hidden on the
  // axes the library hands those marks over as day marks (type 2), so a day mark off a UTC
  // midnight (where the library starts its days) is one too.
  var TIME_TICKS = { 3: true, 4: true };
  var DAY_TICK = 2;
  function formatTimeOfDayTick(time, tickMarkType) {
    if (!TIME_TICKS[tickMarkType] && tickMarkType !== DAY_TICK) return '';
    var sec = normalizeTimeToSec(time);
    if (sec == null || !Number.isFinite(sec)) return '';
    if (tickMarkType === DAY_TICK && sec % 86400 === 0) return '';
    var d = new Date(sec * 1000);
    return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }
  // A year mark (the library's type 0) reads as its year: weekly and monthly axes span years, and
  // dates alone ("Jan 06", "Jan 05") never said which.
  var YEAR_TICK = 0;
  function formatYearTick(time, tickMarkType) {
    if (tickMarkType !== YEAR_TICK) return '';
    var sec = normalizeTimeToSec(time);
    if (sec == null || !Number.isFinite(sec)) return '';
    var year = new Date(sec * 1000).getFullYear();
    return Number.isFinite(year) ? String(year) : '';
  }
  function tickMarkLabel(time, tickMarkType, dateLabel) {
    return formatTimeOfDayTick(time, tickMarkType) || formatYearTick(time, tickMarkType) || (dateLabel || formatTimeToDateLabel)(time);
  }

  function getIntervalSecFromTimeframe(tf) {
    return Object.prototype.hasOwnProperty.call(INTERVAL_SEC, tf) ? INTERVAL_SEC[tf] : 3600;
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  function formatCrosshairTimeLabel(sec) {
    if (typeof sec !== 'number' || !Number.isFinite(sec)) return DASH;
    var d = new Date(sec * 1000);
    if (!Number.isFinite(d.getTime())) return DASH;
    return pad2(d.getDate()) + ' ' + MONTHS[d.getMonth()] + " '" + pad2(d.getFullYear() % 100) +
      NBSP2 + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }

  // null, undefined and blank text are missing values, not zero.
  function toFinite(value) {
    if (typeof value === 'number') return Number.isFinite(value) ? value : null;
    if (typeof value === 'string' && value.trim() !== '') {
      var n = Number(value);
      return Number.isFinite(n) ? n : null;
    }
    return null;
  }

  function formatUsd(value) {
    var v = toFinite(value);
    if (v === null) return DASH;
    var abs = Math.abs(v);
    if (abs >= 1e9) return '$' + (v / 1e9).toFixed(2) + 'B';
    if (abs >= 1e6) return '$' + (v / 1e6).toFixed(2) + 'M';
    if (abs >= 1e3) return '$' + (v / 1e3).toFixed(2) + 'K';
    return '$' + v.toFixed(2);
  }

  function formatPct(value) {
    var v = toFinite(value);
    if (v === null) return DASH;
    return (v > 0 ? '+' : '') + v.toFixed(2) + '%';
  }

  // The name a trader reads for a contract: a stock traded as a perpetual goes by its ticker
  // (NVDA, BRK.B, not NVDAUSDT or BRKBUSDT); every other market by its contract.
  function symbolLabel(symbol) {
    var contract = String(symbol == null ? '' : symbol).toUpperCase();
    var M = global.KSV_marketContextModel;
    if (!M || typeof M.symbolOfContract !== 'function' || typeof M.groupOf !== 'function') return contract;
    var ticker = M.symbolOfContract(contract);
    return ticker && M.groupOf(ticker) === 'equities' ? ticker : contract;
  }

  global.KSV_fmt = {
    symbolLabel: symbolLabel,
    formatTimeToDateLabel: formatTimeToDateLabel,
    tickMarkLabel: tickMarkLabel,
    normalizeTimeToSec: normalizeTimeToSec,
    getIntervalSecFromTimeframe: getIntervalSecFromTimeframe,
    formatCrosshairTimeLabel: formatCrosshairTimeLabel,
    formatUsd: formatUsd,
    formatPct: formatPct,
  };
})(typeof window !== 'undefined' ? window : globalThis);
