/*
 * Historic replay episodes and the candle windows a replay fetches from the exchange: the
 * episode itself with its lead-in, and extra context on either side of a running replay.
 */
(function (root) {
  'use strict';

  var PAGE_LIMIT = 1500;
  var MAX_PAGES = 20;
  var CONTEXT_BARS = 150;

  var PRESET_REPLAYS = [
    { id: 'covid-crash', label: 'COVID Crash', category: 'crash', startIso: '2020-03-05T00:00:00Z', endIso: '2020-03-20T00:00:00Z' },
    { id: 'covid-rally', label: 'Post-COVID Rally to ATH', category: 'rally', startIso: '2020-10-01T00:00:00Z', endIso: '2021-04-20T00:00:00Z' },
    { id: 'may-2021-crash', label: 'May 2021 Crash', category: 'crash', startIso: '2021-05-10T00:00:00Z', endIso: '2021-05-25T00:00:00Z' },
    { id: 'luna-collapse', label: 'LUNA/UST Collapse', category: 'crash', startIso: '2022-05-05T00:00:00Z', endIso: '2022-05-16T00:00:00Z' },
    { id: 'ftx-collapse', label: 'FTX Collapse', category: 'crash', startIso: '2022-10-28T00:00:00Z', endIso: '2022-11-22T00:00:00Z' },
    { id: 'etf-rally', label: 'Spot ETF Rally', category: 'rally', startIso: '2023-10-15T00:00:00Z', endIso: '2024-03-20T00:00:00Z' },
    { id: 'yen-carry-crash', label: 'Yen Carry Trade Crash', category: 'crash', startIso: '2024-07-29T00:00:00Z', endIso: '2024-08-10T00:00:00Z' },
    { id: 'us-election-rally', label: 'US Election Rally', category: 'rally', startIso: '2024-11-03T00:00:00Z', endIso: '2024-11-25T00:00:00Z' },
    { id: 'oct-2025-ath-crash', label: 'Oct 2025 ATH & Flash Crash', category: 'crash', startIso: '2025-10-01T00:00:00Z', endIso: '2025-10-15T00:00:00Z' },
  ];
  PRESET_REPLAYS.forEach(Object.freeze);
  Object.freeze(PRESET_REPLAYS);

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function getPresetById(id) {
    for (var i = 0; i < PRESET_REPLAYS.length; i++) {
      if (PRESET_REPLAYS[i].id === id) return PRESET_REPLAYS[i];
    }
    return null;
  }

  function isoToSec(iso) {
    var ms = typeof iso === 'string' ? Date.parse(iso) : NaN;
    return isNum(ms) ? Math.floor(ms / 1000) : NaN;
  }

  function getPresetTimeRangeSec(preset) {
    if (!preset || typeof preset !== 'object') return null;
    var start = isoToSec(preset.startIso);
    var end = isoToSec(preset.endIso);
    if (!isNum(start) || !isNum(end)) return null;
    return { startTimeSec: start, endTimeSec: end };
  }

  // "before" ends one second short of the boundary and "after" starts one second past it, so
  // the boundary candle itself is never fetched twice.
  function getContextCandleWindow(options) {
    var o = options || {};
    var boundary = o.boundaryTimeSec;
    var interval = o.intervalSec;
    if (!isNum(boundary) || !isNum(interval) || interval <= 0) return null;
    var bars = o.bars === undefined ? CONTEXT_BARS : Number(o.bars);
    var n = Math.max(1, isNum(bars) ? Math.floor(bars) : 1);
    if (o.direction === 'before') {
      return { startTimeSec: Math.max(0, boundary - n * interval), endTimeSec: boundary - 1 };
    }
    if (o.direction === 'after') {
      return { startTimeSec: boundary + 1, endTimeSec: boundary + n * interval };
    }
    return null;
  }

  // Pages forward through [start, end] until the exchange runs dry, capped at MAX_PAGES pages.
  async function fetchPresetCandleWindow(options) {
    var o = options || {};
    var fetchPage = o.fetchKlinesPage;
    var start = o.startTimeSec;
    var end = o.endTimeSec;
    if (typeof fetchPage !== 'function' || !isNum(start) || !isNum(end) || end <= start) return [];
    var out = [];
    var cursor = start;
    for (var page = 0; page < MAX_PAGES; page++) {
      var rows = await fetchPage({
        symbol: o.symbol,
        interval: o.interval,
        startTimeMs: cursor * 1000,
        endTimeMs: end * 1000,
        limit: PAGE_LIMIT,
      });
      if (!Array.isArray(rows) || !rows.length) break;
      for (var i = 0; i < rows.length; i++) out.push(rows[i]);
      var last = rows[rows.length - 1];
      var next = last && isNum(last.time) ? last.time + 1 : NaN;
      if (rows.length < PAGE_LIMIT || !isNum(next) || next <= cursor) break;
      cursor = next;
    }
    return out.filter(function (c) { return c && isNum(c.time) && c.time >= start && c.time <= end; });
  }

  root.KSV_replayPresets = {
    PRESET_REPLAYS: PRESET_REPLAYS,
    CONTEXT_BARS: CONTEXT_BARS,
    PAGE_LIMIT: PAGE_LIMIT,
    MAX_PAGES: MAX_PAGES,
    getPresetById: getPresetById,
    getPresetTimeRangeSec: getPresetTimeRangeSec,
    getContextCandleWindow: getContextCandleWindow,
    fetchPresetCandleWindow: fetchPresetCandleWindow,
  };
})(typeof window !== 'undefined' ? window : globalThis);
