// Custom indicator scripts: run them through the sandboxed runners and accept only well-formed
// series (one number or null per candle); and the public catalogue of other users' indicators with
// its favourites.
(function (global) {
  'use strict';

  var SERIES_PALETTE = ['#62a9ff', '#e6c160', '#ff6b6b', '#36d399', '#a78bfa', '#f0b90b'];
  var CATALOGUE_PATH = '/wp-json/kestrova/v1/indicators/public?limit=30';
  var FAVORITE_PATH = '/wp-json/kestrova/v1/indicators/';

  function nonBlank(v) {
    return typeof v === 'string' && v.trim() !== '';
  }

  function validateSeriesResult(result, candleCount) {
    if (!Array.isArray(result)) return { ok: false, error: 'Script must return an array of series.' };
    if (result.length === 0) return { ok: false, error: 'Script returned no series — add at least one { name, type, data }.' };
    var n = Number(candleCount) || 0;
    var series = [];
    for (var k = 1; k <= result.length; k++) {
      var entry = result[k - 1];
      if (!entry || typeof entry !== 'object' || Array.isArray(entry)) {
        return { ok: false, error: 'Series #' + k + ' is not an object.' };
      }
      var name = nonBlank(entry.name) ? entry.name.trim() : 'Series ' + k;
      var type = entry.type === 'histogram' ? 'histogram' : 'line';
      var color = nonBlank(entry.color) ? entry.color.trim() : SERIES_PALETTE[(k - 1) % SERIES_PALETTE.length];
      if (!Array.isArray(entry.data)) return { ok: false, error: 'Series "' + name + '" is missing a "data" array.' };
      if (entry.data.length !== n) {
        return { ok: false, error: 'Series "' + name + '" has ' + entry.data.length + ' points, expected ' + n + ' (one per candle).' };
      }
      var data = new Array(n);
      for (var i = 0; i < n; i++) {
        var v = entry.data[i];
        data[i] = typeof v === 'number' && isFinite(v) ? v : null;
      }
      series.push({ name: name, type: type, color: color, data: data });
    }
    return { ok: true, series: series };
  }

  function helpers() {
    return global.KSV_uiHelpers || {};
  }

  function computeSeriesForIndicator(code, candles, options) {
    var opts = options || {};
    var run = typeof opts.runIndicatorScriptInWorker === 'function' ? opts.runIndicatorScriptInWorker
      : helpers().runIndicatorScriptInWorker;
    var list = Array.isArray(candles) ? candles : [];
    if (typeof run !== 'function') return Promise.resolve({ ok: false, error: 'Indicator script runner not available.' });
    return Promise.resolve(run(code, { candles: list }, { timeoutMs: 5000 })).then(function (r) {
      if (!r || r.ok !== true) return { ok: false, error: (r && r.error) || 'Script failed to run.' };
      return validateSeriesResult(r.series, list.length);
    }, function (err) {
      return { ok: false, error: (err && err.message) || 'Script failed to run.' };
    });
  }

  function computeSeriesForIndicators(items, candles, options) {
    var opts = options || {};
    var list = Array.isArray(candles) ? candles : [];
    var work = Array.isArray(items) ? items : [];
    var batch = typeof opts.runIndicatorScriptsBatchInWorker === 'function' ? opts.runIndicatorScriptsBatchInWorker
      : helpers().runIndicatorScriptsBatchInWorker;
    if (typeof batch !== 'function') {
      return Promise.all(work.map(function (item) {
        return computeSeriesForIndicator(item.code, list, opts).then(function (r) {
          return Object.assign({ id: item.id }, r);
        });
      }));
    }
    var request = work.map(function (item) { return { id: item.id, code: item.code }; });
    return Promise.resolve(batch(request, { candles: list }, { timeoutMs: 10000 })).then(function (r) {
      if (!r || r.ok !== true || !Array.isArray(r.results)) {
        var error = (r && r.error) || 'Indicator batch failed to run.';
        return work.map(function (item) { return { id: item.id, ok: false, error: error }; });
      }
      var byId = new Map();
      r.results.forEach(function (res) { if (res && !byId.has(res.id)) byId.set(res.id, res); });
      return work.map(function (item) {
        var res = byId.get(item.id);
        if (!res || res.ok !== true) return { id: item.id, ok: false, error: (res && res.error) || 'Script failed to run.' };
        return Object.assign({ id: item.id }, validateSeriesResult(res.series, list.length));
      });
    }, function (err) {
      var error = (err && err.message) || 'Indicator batch failed to run.';
      return work.map(function (item) { return { id: item.id, ok: false, error: error }; });
    });
  }

  // ---- public catalogue ----------------------------------------------------------------------

  // The catalogue shares the library's request options and answer mapping.
  function request(path, method) {
    var L = global.KSV_scriptLibrary;
    if (!L || typeof L.requestPublic !== 'function') return Promise.resolve({ ok: false, error: 'Library unavailable.' });
    return Promise.resolve(L.requestPublic(method, path)).catch(function (err) {
      return { ok: false, error: (err && err.message) || 'Request failed.' };
    });
  }

  // Entries the user owns are listed among their own indicators, not here.
  function listPublicIndicators(ownIds) {
    var own = new Set((Array.isArray(ownIds) ? ownIds : []).map(String));
    return request(CATALOGUE_PATH, 'GET').then(function (r) {
      if (!r.ok || !Array.isArray(r.data)) return { ok: true, indicators: [] };
      var list = r.data.filter(function (e) {
        return e && nonBlank(e.code) && e.id !== undefined && e.id !== null && !own.has(String(e.id));
      }).map(function (e) {
        var favorites = Number(e.favorites);
        return {
          id: String(e.id),
          name: nonBlank(e.name) ? String(e.name) : 'Untitled',
          code: e.code,
          authorName: typeof e.author_name === 'string' ? e.author_name : '',
          favorites: isFinite(favorites) ? favorites : 0,
          isFavorited: e.is_favorited === true,
        };
      });
      list.sort(function (a, b) { return b.favorites - a.favorites; });
      return { ok: true, indicators: list };
    });
  }

  function toggleFavorite(id) {
    if (id === undefined || id === null || id === '') return Promise.resolve({ ok: false, error: 'Missing id.' });
    return request(FAVORITE_PATH + encodeURIComponent(String(id)) + '/favorite', 'POST');
  }

  global.KSV_communityIndicators = {
    SERIES_PALETTE: SERIES_PALETTE,
    validateSeriesResult: validateSeriesResult,
    computeSeriesForIndicator: computeSeriesForIndicator,
    computeSeriesForIndicators: computeSeriesForIndicators,
    listPublicIndicators: listPublicIndicators,
    toggleFavorite: toggleFavorite,
  };
})(typeof window !== 'undefined' ? window : globalThis);
