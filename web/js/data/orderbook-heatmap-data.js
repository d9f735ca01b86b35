// History of order-book depth snapshots for the order-book heatmap, from the market service's
// "orderbook-heatmap" endpoint: two-day blocks at full resolution for short views, one sampled
// window for long ones, a memory cache, an IndexedDB cache under a size budget, the recent tail
// of live views, and full-resolution footprint windows around the hovered candle.
(function (global) {
  'use strict';

  var SLOT = 900;
  var BLOCK = 172800;
  var DAY = 86400;
  var TWO_DAYS = 2 * DAY;
  var LEVELS_PER_SIDE = 150;
  var MEMORY_LIMIT = 12;
  var FOOTPRINT_LIMIT = 48;
  var POLL_MS = 15 * 60 * 1000;
  var EXCHANGES = ['all', 'binance', 'bybit'];
  var DEFAULT_EXCHANGE = 'binance';
  var LOAD_FAILED = 'Failed to load orderbook heatmap data.';
  var TAIL_FAILED = 'Failed to refresh recent orderbook data.';

  function api() { return global.KSV_api || {}; }
  function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }
  function num(v) {
    var f = api().parseLooseNumber;
    if (typeof f === 'function') return f(v);
    var n = typeof v === 'string' ? Number(v) : v;
    return isNum(n) ? n : null;
  }
  function timeSec(v) {
    var f = api().parseAnyTimeToSec;
    if (typeof f === 'function') return f(v);
    var n = Number(v);
    return isNum(n) ? Math.floor(n > 1e10 ? n / 1000 : n) : null;
  }
  function textOrNull(v) { return v == null || v === '' ? null : String(v); }
  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
  function isAbort(err) { return !!(err && (err.name === 'AbortError' || err.code === 20)); }

  // ---- rows ------------------------------------------------------------------------------

  // [price, size] pairs with numbers parsed, finite prices and finite positive sizes only,
  // bids falling and asks rising; the same rule serves history rows and live books.
  function normalizeLevels(list, descending) {
    var out = [];
    if (!Array.isArray(list)) return out;
    var sorted = true;
    for (var i = 0; i < list.length; i++) {
      var lv = list[i];
      var p = null, q = null;
      if (Array.isArray(lv)) { p = num(lv[0]); q = num(lv[1]); }
      else if (lv && typeof lv === 'object') { p = num(lv.price); q = num(lv.size != null ? lv.size : lv.quantity); }
      if (!isNum(p) || !isNum(q) || !(q > 0)) continue;
      if (out.length && (descending ? p > out[out.length - 1][0] : p < out[out.length - 1][0])) sorted = false;
      out.push([p, q]);
    }
    if (!sorted) out.sort(descending ? function (a, b) { return b[0] - a[0]; } : function (a, b) { return a[0] - b[0]; });
    return out;
  }

  function normalizeCoverage(c) {
    if (!c || typeof c !== 'object') return null;
    return {
      bidDistancePct: num(c.bidDistancePct),
      askDistancePct: num(c.askDistancePct),
      bidMinPrice: num(c.bidMinPrice),
      askMaxPrice: num(c.askMaxPrice),
    };
  }

  function normalizeRow(item) {
    if (!item || typeof item !== 'object') return null;
    var t = timeSec(item.timestamp != null ? item.timestamp : item.time);
    if (!isNum(t)) return null;
    var bids = normalizeLevels(item.bids, true);
    var asks = normalizeLevels(item.asks, false);
    if (!bids.length && !asks.length) return null;
    var bucket = num(item.bucketSize);
    var exchanges = Array.isArray(item.sourceExchanges) ? item.sourceExchanges.map(String) : [];
    return {
      time: Math.floor(t),
      bucketSize: isNum(bucket) && bucket > 0 ? bucket : 10,
      midPrice: num(item.midPrice),
      sources: num(item.sources),
      levelsRaw: num(item.levelsRaw),
      snapshotIntervalMinutes: num(item.snapshotIntervalMinutes),
      source: textOrNull(item.source),
      sourceTransport: textOrNull(item.sourceTransport),
      quality: textOrNull(item.quality),
      qualityReason: textOrNull(item.qualityReason),
      sourceUpdatedAt: textOrNull(item.sourceUpdatedAt),
      sourceSnapshotAt: textOrNull(item.sourceSnapshotAt),
      sourceExchange: textOrNull(item.sourceExchange),
      sourceExchanges: exchanges,
      coverage: normalizeCoverage(item.coverage),
      bids: bids,
      asks: asks,
    };
  }

  function levelCount(r) { return (r.bids ? r.bids.length : 0) + (r.asks ? r.asks.length : 0); }
  function updatedMs(r) {
    var v = Date.parse(r.sourceUpdatedAt || r.sourceSnapshotAt || '');
    return isNum(v) ? v : -Infinity;
  }

  // Rows of a reply, one per time (more levels win, then the later update, then the later
  // item), ascending; `dropped` counts the duplicates left out.
  function normalizeRows(payload) {
    var pick = api().pickArray;
    var items = typeof pick === 'function' ? pick(payload) : Array.isArray(payload) ? payload : [];
    var byTime = new Map();
    var dropped = 0;
    for (var i = 0; i < items.length; i++) {
      var row = normalizeRow(items[i]);
      if (!row) continue;
      var prev = byTime.get(row.time);
      if (prev) {
        dropped++;
        var a = levelCount(row), b = levelCount(prev);
        if (a < b || (a === b && updatedMs(row) < updatedMs(prev))) continue;
      }
      byTime.set(row.time, row);
    }
    var rows = Array.from(byTime.values());
    rows.sort(function (x, y) { return x.time - y.time; });
    return { rows: rows, dropped: dropped };
  }

  // Rows by time, the later lists winning at equal times.
  function mergeRows(lists, from, to) {
    var map = new Map();
    var ranged = isNum(from) && isNum(to);
    for (var i = 0; i < lists.length; i++) {
      var list = lists[i] || [];
      for (var j = 0; j < list.length; j++) {
        var r = list[j];
        if (ranged && (r.time < from || r.time > to)) continue;
        map.set(r.time, r);
      }
    }
    var out = Array.from(map.values());
    out.sort(function (a, b) { return a.time - b.time; });
    return out;
  }

  function median(values) {
    if (!values.length) return null;
    var s = values.slice().sort(function (a, b) { return a - b; });
    return s[Math.floor(s.length / 2)];
  }

  function computeDataQuality(rows, options) {
    if (!rows || !rows.length) return null;
    var o = options || {};
    var first = rows[0];
    var last = rows[rows.length - 1];
    var cadence = Math.max(1, Math.round(isNum(first.snapshotIntervalMinutes) ? first.snapshotIntervalMinutes : 15));
    var C = cadence * 60;
    var gaps = [];
    for (var i = 1; i < rows.length; i++) {
      var g = rows[i].time - rows[i - 1].time;
      if (g > 0) gaps.push(g);
    }
    var med = median(gaps);
    var slots = isNum(o.from) && isNum(o.to) ? Math.floor((o.to - o.from) / C) + 1 : rows.length;
    var sampled = slots > (o.maxPoints || 300);
    var q = {
      sourceCadenceMinutes: cadence,
      displayCadenceMinutes: Math.max(1, Math.round((med == null ? C : med) / 60)),
      sampledForView: sampled,
      sourceUpdatedAt: null,
      sourceSnapshotAt: last.sourceSnapshotAt || last.sourceUpdatedAt || null,
      sourceExchanges: last.sourceExchanges && last.sourceExchanges.length ? last.sourceExchanges.slice()
        : last.sourceExchange ? [last.sourceExchange] : [],
      sourceCount: isNum(last.sources) ? last.sources : 0,
      partialSnapshotCount: 0,
      latestQuality: last.quality,
      latestQualityReason: last.qualityReason,
    };
    if (!sampled) {
      var count = 0, missing = 0, maxGap = 0;
      for (var k = 0; k < gaps.length; k++) {
        if (gaps[k] > 1.5 * C) {
          count++;
          missing += Math.max(1, Math.round(gaps[k] / C) - 1);
          if (gaps[k] > maxGap) maxGap = gaps[k];
        }
      }
      q.gapCount = count;
      q.missingSlots = missing;
      q.maxGapMinutes = Math.round(maxGap / 60);
    }
    var latest = -Infinity;
    for (var r = 0; r < rows.length; r++) {
      if (rows[r].quality === 'partial') q.partialSnapshotCount++;
      var u = Date.parse(rows[r].sourceUpdatedAt || '');
      if (isNum(u) && u > latest) latest = u;
    }
    q.sourceUpdatedAt = isNum(latest) ? latest : null;
    return q;
  }

  // ---- options, blocks and windows ----------------------------------------------------------

  function normalizeOptions(o) {
    var src = o || {};
    var ex = String(src.exchange == null ? '' : src.exchange).toLowerCase();
    var hours = Math.round(Number(src.hours));
    var points = Math.round(Number(src.maxPoints));
    var from = Number(src.from);
    var to = Number(src.to);
    var ranged = src.from != null && src.to != null && isNum(from) && isNum(to) && to > from;
    return {
      exchange: EXCHANGES.indexOf(ex) >= 0 ? ex : DEFAULT_EXCHANGE,
      hours: isNum(hours) && hours >= 1 ? Math.min(24000, hours) : 336,
      from: ranged ? Math.floor(from / SLOT) * SLOT : null,
      to: ranged ? Math.ceil(to / SLOT) * SLOT : null,
      maxPoints: isNum(points) ? clamp(points, 100, 600) : 300,
    };
  }
  function optionsKey(o) {
    return [o.exchange, o.hours, o.maxPoints, o.from == null ? '' : o.from, o.to == null ? '' : o.to].join('|');
  }
  function isLiveOptions(o, nowSec) {
    return o.from == null || o.to == null || o.to >= nowSec - 3600;
  }
  function usesBlocks(o) {
    return o.from != null && Math.floor((o.to - o.from) / SLOT) + 1 <= o.maxPoints;
  }
  function blockKey(exchange, from, to) { return exchange + '|block|' + from + '|' + to; }

  // Two-day blocks covering from..to, the one nearest the centre first.
  function blocksFor(exchange, from, to) {
    var out = [];
    for (var start = Math.floor(from / BLOCK) * BLOCK; start <= to; start += BLOCK) {
      out.push({ from: start, to: start + BLOCK - 1, key: blockKey(exchange, start, start + BLOCK - 1) });
    }
    var centre = (from + to) / 2;
    var dist = function (b) { return centre < b.from ? b.from - centre : centre > b.to ? centre - b.to : 0; };
    var nearest = 0;
    for (var i = 1; i < out.length; i++) if (dist(out[i]) < dist(out[nearest])) nearest = i;
    if (nearest) out.unshift(out.splice(nearest, 1)[0]);
    return out;
  }

  function footprintWindow(exchange, t, interval) {
    var span = Math.max(3600, 2 * interval);
    var phase = interval >= 7 * DAY ? ((t % interval) + interval) % interval : 0;
    var start = Math.floor((t - phase) / span) * span + phase;
    var from = start - interval;
    var to = start + span + interval - 1;
    return { exchange: exchange, from: from, to: to, interval: interval, span: span, start: start,
      key: [exchange, from, to, interval].join('|') };
  }

  // ---- small LRU ---------------------------------------------------------------------------

  function createLru(limit) {
    var map = new Map();
    // Counts the changes of what it holds, for readers that keep something made from it.
    var version = 0;
    return {
      get: function (k) {
        if (!map.has(k)) return undefined;
        var v = map.get(k);
        map.delete(k);
        map.set(k, v);
        return v;
      },
      peek: function (k) { return map.get(k); },
      has: function (k) { return map.has(k); },
      set: function (k, v) {
        version++;
        map.delete(k);
        map.set(k, v);
        while (map.size > limit) map.delete(map.keys().next().value);
      },
      delete: function (k) { version++; map.delete(k); },
      values: function () { return Array.from(map.values()); },
      clear: function () { version++; map.clear(); },
      get size() { return map.size; },
      get version() { return version; },
    };
  }

  // ---- IndexedDB cache (data/orderbook-heatmap-cache.js) -----------------------------------

  var fromCache = global.KSV_engineContext
    ? global.KSV_engineContext.sibling('KSV_orderbookHeatmapCache', '[KSV_orderbookHeatmapData]')
    : function () { return function () { return undefined; }; };
  var createIdbCache = fromCache('createIdbCache');
  var estimateSizeBytes = fromCache('estimateSizeBytes');
  // Without the cache file every read is a miss and nothing is kept, as without IndexedDB.
  var NO_CACHE = {
    read: function () { return Promise.resolve(null); },
    write: function () {},
    pendingWrites: function () { return 0; },
  };

  // ---- the service -------------------------------------------------------------------------

  function createOrderbookHeatmapData(deps) {
    var d = Object.assign({
      now: function () { return Date.now(); },
      perfNow: function () { return global.performance && global.performance.now ? global.performance.now() : Date.now(); },
      setTimeout: function (f, ms) { return global.setTimeout(f, ms); },
      clearTimeout: function (t) { return global.clearTimeout(t); },
      setInterval: function (f, ms) { return global.setInterval(f, ms); },
      clearInterval: function (t) { return global.clearInterval(t); },
      requestIdleCallback: typeof global.requestIdleCallback === 'function' ? global.requestIdleCallback.bind(global) : null,
      getIndexedDB: function () { try { return global.indexedDB || null; } catch (_) { return null; } },
      getDocument: function () { return global.document || null; },
      fetchJson: function (url, init) { return api().fetchJson(url, init); },
      buildUrl: function (path, params) { return api().buildServerlessUrl(path, params); },
      diagnostics: /(?:^|[?&])perf=1(?:&|$)/.test(String((global.location && global.location.search) || '')),
    }, deps || {});

    var diag = {};
    function resetDiagnostics() {
      diag = {
        loadsStarted: 0, loadsCompleted: 0, loadsAborted: 0, loadsFailed: 0,
        requestsStarted: 0, requestsCompleted: 0, requestsAborted: 0, requestsFailed: 0,
        cacheHits: 0, persistentCacheHits: 0, persistentWrites: 0, windowRestores: 0, footprintRestores: 0,
        droppedDuplicateRows: 0, progressiveEmits: 0, lastTransformedRows: 0, lastEmittedRows: 0,
        lastLoadMode: null, networkMs: 0, lastLoadMs: 0,
      };
    }
    resetDiagnostics();
    function count(name, by) {
      if (!d.diagnostics) return;
      diag[name] = (diag[name] || 0) + (by == null ? 1 : by);
    }
    function setDiag(name, v) { if (d.diagnostics) diag[name] = v; }

    var idb = createIdbCache({
      getIndexedDB: d.getIndexedDB, now: d.now, perfNow: d.perfNow, setTimeout: d.setTimeout,
      requestIdleCallback: d.requestIdleCallback, stats: function (n) { count(n); },
    }) || NO_CACHE;
    var memory = createLru(MEMORY_LIMIT);
    var tailRows = {}; // exchange -> Map(time -> row)
    var tailFetches = {}; // exchange -> {from, to, savedAt, rows}
    var windowCaches = {}; // exchange -> window record

    var started = false;
    var options = normalizeOptions({});
    var live = true;
    var callback = null;
    var rows = [];
    // The options the rows were last emitted for.
    var rowsKey = null;
    var loadSeq = 0;
    var loadAbort = null;
    var activeRequest = null;
    var lastRefreshAt = 0;
    var pollTimer = null;
    var reconcileTimers = [];
    var visibilityBound = false;

    function nowSec() { return Math.floor(d.now() / 1000); }
    function hidden() {
      var doc = d.getDocument();
      return !!(doc && doc.hidden);
    }

    // ---- requests ----
    async function request(params, signal) {
      var query = Object.assign({ exchange: params.exchange }, params);
      query.levelsPerSide = LEVELS_PER_SIDE;
      var url = d.buildUrl('orderbook-heatmap', query);
      count('requestsStarted');
      var t0 = d.perfNow();
      activeRequest = { url: url, startedAt: d.now() };
      try {
        var payload = await d.fetchJson(url, { cache: 'default', signal: signal });
        var out = normalizeRows(payload);
        count('requestsCompleted');
        count('droppedDuplicateRows', out.dropped);
        setDiag('lastTransformedRows', out.rows.length);
        return out.rows;
      } catch (err) {
        count(isAbort(err) || (signal && signal.aborted) ? 'requestsAborted' : 'requestsFailed');
        if (signal && signal.aborted && !isAbort(err)) {
          var e = new Error('aborted');
          e.name = 'AbortError';
          throw e;
        }
        throw err;
      } finally {
        count('networkMs', d.perfNow() - t0);
        activeRequest = null;
      }
    }

    // ---- emits ----
    var lastEmitError = '';
    function emit(list, flags, extra) {
      rows = Array.isArray(list) ? list : [];
      rowsKey = optionsKey(options);
      setDiag('lastEmittedRows', rows.length);
      if (extra && extra.progressive) count('progressiveEmits');
      if (typeof callback !== 'function') return;
      var meta = {
        exchange: options.exchange,
        hours: options.hours,
        loadedAt: d.now(),
        rowCount: rows.length,
        dataQuality: computeDataQuality(rows, options),
        forced: !!flags.forced, poll: !!flags.poll, visibility: !!flags.visibility, manual: !!flags.manual,
        forceNetwork: !!flags.forceNetwork, tailReconciliation: !!flags.tailReconciliation,
        progressive: false, cached: false, cacheSavedAt: null, error: '',
      };
      Object.assign(meta, extra || {});
      lastEmitError = meta.error || '';
      try { callback(rows, meta); } catch (err) { console.warn('[orderbook-heatmap] callback failed', err); }
    }

    // ---- tail ----
    function tailMapOf(exchange) {
      if (!tailRows[exchange]) tailRows[exchange] = new Map();
      return tailRows[exchange];
    }
    function mergeTail(list, opts) {
      var map = tailMapOf(opts.exchange);
      var cutoff = nowSec() - TWO_DAYS;
      map.forEach(function (_, t) { if (t < cutoff) map.delete(t); });
      if (opts.from == null || !map.size) return list;
      var extra = [];
      map.forEach(function (r, t) { if (t >= opts.from && t <= opts.to) extra.push(r); });
      return extra.length ? mergeRows([list, extra]) : list;
    }
    async function fetchTail(opts, flags, signal) {
      if (!isLiveOptions(opts, nowSec()) || opts.from == null) return;
      var now = nowSec();
      var special = flags.poll || flags.visibility || flags.forceNetwork || flags.manual || flags.restored;
      var x = special ? Math.min(now - 5400, lastRefreshAt ? Math.floor(lastRefreshAt / 1000) - SLOT : now) : now - 4 * 3600;
      var start = Math.max(opts.from, now - TWO_DAYS, x);
      if (!(start < now)) return;
      var ex = opts.exchange;
      var prior = tailFetches[ex];
      var got = null;
      if (!(flags.poll || flags.visibility || flags.manual || flags.forceNetwork) && prior &&
          d.now() - prior.savedAt <= 30000 && prior.from <= start && prior.to >= now - 30) {
        got = prior.rows;
        count('cacheHits');
      } else {
        got = await request({ exchange: ex, from: start, to: now, maxPoints: 300 }, signal);
        tailFetches[ex] = { from: start, to: now, savedAt: d.now(), rows: got };
      }
      var map = tailMapOf(ex);
      got.forEach(function (r) { map.set(r.time, r); });
    }

    // ---- blocks ----
    async function loadBlock(block, opts, flags, signal) {
      var now = nowSec();
      var fresh = (flags.poll || flags.visibility || flags.forceNetwork) && block.to >= now - TWO_DAYS;
      if (!fresh) {
        var mem = memory.get(block.key);
        if (mem) { count('cacheHits'); return mem; }
        var rec = await idb.read(block.key);
        if (rec) {
          count('persistentCacheHits');
          memory.set(block.key, rec.rows);
          return rec.rows;
        }
      }
      var list = await request({ exchange: opts.exchange, from: block.from, to: Math.min(block.to, now), maxPoints: 200 }, signal);
      memory.set(block.key, list);
      var ended = block.to < nowSec() - TWO_DAYS;
      idb.write(block.key, list, d.now() + (ended ? 7 * DAY * 1000 : 15 * 60 * 1000), { exchange: opts.exchange, from: block.from, to: block.to });
      return list;
    }

    async function loadBlocks(opts, flags, signal, stillCurrent) {
      setDiag('lastLoadMode', 'blocks');
      var blocks = blocksFor(opts.exchange, opts.from, opts.to);
      var first = await loadBlock(blocks[0], opts, flags, signal);
      if (!stillCurrent()) return;
      var cached = blocks.slice(1).map(function (b) { return memory.peek(b.key); }).filter(Boolean);
      emit(mergeTail(mergeRows([rows].concat(cached, [first]), opts.from, opts.to), opts), flags, { progressive: true });
      var rest = await Promise.all(blocks.slice(1).map(function (b) { return loadBlock(b, opts, flags, signal); }));
      if (!stillCurrent()) return;
      emit(mergeTail(mergeRows([first].concat(rest), opts.from, opts.to), opts), flags, { progressive: false });
      lastRefreshAt = d.now();
    }

    // ---- windows ----
    function saveWindowCache(opts, coverage, step, list) {
      if (!list || !list.length) return;
      var rec = { exchange: opts.exchange, coverage: { from: coverage.from, to: coverage.to }, maxPoints: opts.maxPoints,
        sampleStepSeconds: step, rows: list, savedAt: d.now() };
      windowCaches[opts.exchange] = rec;
      idb.write('window-v3|' + opts.exchange, list, d.now() + 7 * DAY * 1000,
        { exchange: rec.exchange, coverage: rec.coverage, maxPoints: rec.maxPoints, sampleStepSeconds: step, windowSavedAt: rec.savedAt });
    }
    async function windowCacheOf(exchange) {
      if (windowCaches[exchange]) return windowCaches[exchange];
      var rec = await idb.read('window-v3|' + exchange);
      if (!rec || !rec.coverage) return null;
      count('persistentCacheHits');
      var wc = { exchange: exchange, coverage: rec.coverage, maxPoints: rec.maxPoints, sampleStepSeconds: rec.sampleStepSeconds,
        rows: rec.rows, savedAt: rec.windowSavedAt || rec.savedAt };
      windowCaches[exchange] = wc;
      return wc;
    }
    function within(list, from, to) {
      return list.filter(function (r) { return r.time >= from && r.time <= to; });
    }
    async function inPairs(items, work) {
      var out = [];
      for (var i = 0; i < items.length; i += 2) {
        out = out.concat(await Promise.all(items.slice(i, i + 2).map(work)));
      }
      return out;
    }

    async function loadWindow(opts, flags, signal, stillCurrent) {
      setDiag('lastLoadMode', 'window');
      var now = nowSec();
      var to = Math.min(opts.to == null ? Infinity : opts.to, Math.ceil(now / SLOT) * SLOT);
      var from = Math.max(opts.from == null ? to - opts.hours * 3600 : opts.from, to - 30 * DAY);
      var step = Math.max(SLOT, Math.ceil((to - from) / (SLOT * opts.maxPoints)) * SLOT);
      var coverage = { from: from, to: to };
      var key = optionsKey(opts);
      var liveView = isLiveOptions(opts, now);
      var restored = false;

      if (!flags.forceNetwork || flags.tailReconciliation) {
        var wc = await windowCacheOf(opts.exchange);
        if (!stillCurrent()) return;
        if (wc && wc.coverage.from <= to && wc.coverage.to >= from) {
          count('windowRestores');
          emit(mergeTail(within(wc.rows, from, to), opts), flags, { cached: true, progressive: true, cacheSavedAt: wc.savedAt });
          var young = d.now() - wc.savedAt < TWO_DAYS * 1000;
          if (young && wc.sampleStepSeconds <= step && wc.coverage.from <= from + 7 * DAY && wc.coverage.to >= to - 7 * DAY) {
            var edges = [];
            if (from < wc.coverage.from) edges = edges.concat(blocksFor(opts.exchange, from, wc.coverage.from - 1));
            if (to > wc.coverage.to && (!liveView || wc.coverage.to < now - TWO_DAYS)) {
              edges = edges.concat(blocksFor(opts.exchange, wc.coverage.to + 1, to));
            }
            var filled = await inPairs(edges, function (b) { return loadBlock(b, opts, flags, signal); });
            if (!stillCurrent()) return;
            memory.set(key, mergeRows([within(wc.rows, from, to)].concat(filled), from, to));
            restored = true;
          }
        }
      }

      var plain = !flags.poll && !(liveView && flags.visibility) && !flags.forceNetwork;
      if (memory.has(key) && (restored || plain)) {
        var base = memory.get(key);
        if (!restored) count('cacheHits');
        emit(mergeTail(base, opts), flags, { cached: true, progressive: true });
        var error = '';
        try {
          await fetchTail(opts, Object.assign({}, flags, { restored: true }), signal);
        } catch (err) {
          if (isAbort(err) || signal.aborted) throw err;
          error = (err && err.message) || TAIL_FAILED;
        }
        if (!stillCurrent()) return;
        var merged = mergeTail(base, opts);
        emit(merged, flags, { cached: true, error: error });
        if (!error) {
          lastRefreshAt = d.now();
          saveWindowCache(opts, coverage, step, merged);
        }
        return;
      }

      var fetched = await request({ exchange: opts.exchange, from: from, to: flags.forceNetwork ? Math.min(to, now) : to,
        maxPoints: opts.maxPoints, hours: opts.hours }, signal);
      if (!stillCurrent()) return;
      memory.set(key, fetched);
      if (fetched.length) emit(fetched, flags, { progressive: true });
      saveWindowCache(opts, coverage, step, fetched);
      try {
        await fetchTail(opts, flags, signal);
      } catch (err) {
        if (isAbort(err) || signal.aborted) throw err;
      }
      if (!stillCurrent()) return;
      var all = mergeTail(fetched, opts);
      emit(all, flags, {});
      lastRefreshAt = d.now();
      saveWindowCache(opts, coverage, step, all);
    }

    async function load(flags) {
      var f = flags || {};
      var seq = ++loadSeq;
      if (loadAbort) { try { loadAbort.abort(); } catch (_) { /* gone */ } count('loadsAborted'); }
      var controller = typeof global.AbortController === 'function' ? new global.AbortController() : { signal: { aborted: false }, abort: function () { this.signal.aborted = true; } };
      loadAbort = controller;
      var signal = controller.signal;
      var stillCurrent = function () { return started && seq === loadSeq; };
      var opts = Object.assign({}, options);
      if (live && (f.poll || f.visibility) && opts.to != null) opts.to = Math.max(opts.to, Math.ceil(nowSec() / SLOT) * SLOT);
      count('loadsStarted');
      var t0 = d.perfNow();
      try {
        if (usesBlocks(opts)) await loadBlocks(opts, f, signal, stillCurrent);
        else await loadWindow(opts, f, signal, stillCurrent);
        if (stillCurrent()) count('loadsCompleted');
      } catch (err) {
        if (isAbort(err) || signal.aborted || !stillCurrent()) return;
        count('loadsFailed');
        emit(rows, f, { error: (err && err.message) || LOAD_FAILED });
      } finally {
        if (loadAbort === controller) loadAbort = null;
        setDiag('lastLoadMs', d.perfNow() - t0);
      }
    }
    function runLoad(flags) {
      load(flags).catch(function (err) { console.warn('[orderbook-heatmap] load failed', err); });
    }

    // ---- polling and visibility ----
    function clearPoll() {
      if (pollTimer) d.clearInterval(pollTimer);
      pollTimer = null;
    }
    function armPoll() {
      clearPoll();
      if (!started || hidden()) return;
      pollTimer = d.setInterval(function () { runLoad({ poll: true }); }, POLL_MS);
    }
    function clearReconcile() {
      reconcileTimers.forEach(function (t) { d.clearTimeout(t); });
      reconcileTimers = [];
    }
    function reconcileRecentTail() {
      if (!started || !live) return;
      clearReconcile();
      [45000, 120000].forEach(function (ms) {
        reconcileTimers.push(d.setTimeout(function () {
          if (started && live && !hidden()) runLoad({ poll: true, forceNetwork: true, tailReconciliation: true });
        }, ms));
      });
    }
    function onVisibility() {
      if (!started) return;
      armPoll();
      if (!hidden()) {
        runLoad({ visibility: true });
        reconcileRecentTail();
      }
    }
    function bindVisibility(onOff) {
      var doc = d.getDocument();
      if (!doc || typeof doc.addEventListener !== 'function') return;
      if (onOff && !visibilityBound) doc.addEventListener('visibilitychange', onVisibility);
      if (!onOff && visibilityBound) doc.removeEventListener('visibilitychange', onVisibility);
      visibilityBound = onOff;
    }

    // ---- footprint windows ----
    var fp = null;
    function resetFootprint() {
      if (fp) {
        if (fp.pumpTimer) d.clearTimeout(fp.pumpTimer);
        if (fp.prefetchTimer) d.clearTimeout(fp.prefetchTimer);
        fp.inflight.forEach(function (job) { try { job.controller.abort(); } catch (_) { /* gone */ } });
      }
      fp = { gen: (fp ? fp.gen : 0) + 1, inflight: new Map(), pending: null, queue: [], pumpTimer: null, prefetchTimer: null,
        prefetchDelay: false };
    }
    var footprints = createLru(FOOTPRINT_LIMIT);
    resetFootprint();

    function fresh(key) {
      var e = footprints.peek(key);
      return !!(e && e.expiresAt > d.now());
    }
    function validWindowArgs(t, interval) { return isNum(t) && isNum(interval) && interval > 0; }

    function ensureFootprintWindow(t, interval, onReady) {
      if (!started || !validWindowArgs(t, interval)) return;
      var w = footprintWindow(options.exchange, t, interval);
      queuePrefetch(w);
      if (fresh(w.key)) return;
      var job = fp.inflight.get(w.key);
      if (job) {
        job.onReady = onReady;
        job.primary = true;
        return;
      }
      fp.queue = fp.queue.filter(function (q) { return q.key !== w.key; });
      fp.pending = { win: w, onReady: onReady };
      if (fp.pumpTimer) d.clearTimeout(fp.pumpTimer);
      fp.pumpTimer = d.setTimeout(function () { fp.pumpTimer = null; pump(); }, 60);
    }
    function queuePrefetch(centre) {
      var nowS = nowSec();
      var add = [];
      for (var k = 1; k <= 3; k++) {
        [-1, 1].forEach(function (dir) {
          var w = footprintWindow(centre.exchange, centre.start + dir * k * centre.span, centre.interval);
          if (w.from > nowS || w.key === centre.key || fresh(w.key) || fp.inflight.has(w.key)) return;
          add.push(w);
        });
      }
      if (!add.length) return;
      var keys = add.map(function (w) { return w.key; });
      fp.queue = add.concat(fp.queue.filter(function (q) { return keys.indexOf(q.key) < 0; })).slice(0, 8);
      fp.prefetchDelay = true;
      if (fp.prefetchTimer) d.clearTimeout(fp.prefetchTimer);
      fp.prefetchTimer = d.setTimeout(function () { fp.prefetchTimer = null; fp.prefetchDelay = false; pump(); }, 150);
    }
    function countInflight(primary) {
      var n = 0;
      fp.inflight.forEach(function (j) { if (!!j.primary === primary) n++; });
      return n;
    }
    function pump() {
      if (!started) return;
      var pick = null;
      if (fp.pending && countInflight(true) < 2) {
        pick = { win: fp.pending.win, onReady: fp.pending.onReady, primary: true };
        fp.pending = null;
      } else if (!fp.prefetchDelay && countInflight(false) === 0) {
        while (fp.queue.length && !pick) {
          var w = fp.queue.shift();
          if (!fresh(w.key) && !fp.inflight.has(w.key)) pick = { win: w, onReady: null, primary: false };
        }
      }
      if (!pick) return;
      runFootprint(pick);
      if (fp.pending || fp.queue.length) pump();
    }
    function runFootprint(pick) {
      var w = pick.win;
      var gen = fp.gen;
      var controller = typeof global.AbortController === 'function' ? new global.AbortController() : { signal: {}, abort: function () {} };
      var job = { controller: controller, onReady: pick.onReady, primary: pick.primary };
      fp.inflight.set(w.key, job);
      var done = function () {
        if (fp.gen !== gen) return;
        fp.inflight.delete(w.key);
        if (typeof job.onReady === 'function') { try { job.onReady(); } catch (_) { /* the caller's */ } }
        pump();
      };
      (async function () {
        var dbKey = 'footprint-v2|' + w.key;
        var hit = await idb.read(dbKey, 75);
        if (fp.gen !== gen) return;
        if (hit) {
          count('footprintRestores');
          footprints.set(w.key, { exchange: w.exchange, rows: hit.rows, status: 'ready', expiresAt: hit.expiresAt });
          done();
          return;
        }
        var minuteStart = Math.floor(nowSec() / 60) * 60;
        var params = { exchange: w.exchange, from: w.from, to: Math.max(w.from, Math.min(w.to, minuteStart)), maxPoints: 600 };
        if (Number.isInteger(w.interval) && w.interval >= 60 && w.interval <= 604800) params.footprintInterval = w.interval;
        try {
          var got = await request(params, controller.signal);
          if (fp.gen !== gen || !started) return;
          var recent = w.to >= nowSec() - 900;
          var expiresAt = d.now() + (recent ? 45000 : 7 * DAY * 1000);
          footprints.set(w.key, { exchange: w.exchange, rows: got, status: 'ready', expiresAt: expiresAt });
          idb.write(dbKey, got, expiresAt, { exchange: w.exchange, from: w.from, to: w.to, interval: w.interval });
        } catch (err) {
          if (fp.gen !== gen || isAbort(err) || controller.signal.aborted) return;
          var prev = footprints.peek(w.key);
          footprints.set(w.key, { exchange: w.exchange, rows: prev ? prev.rows : [], status: 'error', expiresAt: d.now() + 5000 });
        }
        done();
      })();
    }
    function getFootprintStatus(t, interval) {
      if (!validWindowArgs(t, interval)) return 'idle';
      var w = footprintWindow(options.exchange, t, interval);
      var e = footprints.peek(w.key);
      if (e && e.expiresAt > d.now()) return e.status;
      if (fp.inflight.has(w.key) || (fp.pending && fp.pending.win.key === w.key)) return 'loading';
      return 'idle';
    }
    // The magnifier asks on every frame it paints, a pan's included: the merge is kept until
    // a footprint window or the extra rows change.
    var footprintRowsMemo = null;
    function getFootprintRows(extra) {
      var m = footprintRowsMemo;
      if (m && m.extra === extra && m.version === footprints.version && m.exchange === options.exchange) return m.rows;
      var rows = mergeFootprintRows(extra);
      footprintRowsMemo = { extra: extra, version: footprints.version, exchange: options.exchange, rows: rows };
      return rows;
    }
    function mergeFootprintRows(extra) {
      var map = new Map();
      footprints.values().forEach(function (e) {
        if (e.exchange !== options.exchange) return;
        (e.rows || []).forEach(function (r) { map.set(r.time, r); });
      });
      var base = Array.from(map.values()).sort(function (a, b) { return a.time - b.time; });
      if (!Array.isArray(extra) || !extra.length) return base;
      var out = new Map();
      base.forEach(function (r) { out.set(r.time, r); });
      extra.forEach(function (r) {
        var t = isNum(r.slotTime) ? r.slotTime : r.time;
        out.set(t, r);
      });
      return Array.from(out.entries()).sort(function (a, b) { return a[0] - b[0]; }).map(function (e) { return e[1]; });
    }

    // ---- public ----
    function start(opts, cb) {
      if (typeof opts === 'function') { cb = opts; opts = null; }
      var next = normalizeOptions(opts || options);
      if (next.exchange !== options.exchange) {
        resetFootprint();
        rows = [];
        lastRefreshAt = 0;
      }
      var changed = optionsKey(next) !== optionsKey(options);
      options = next;
      live = isLiveOptions(options, nowSec());
      if (typeof cb === 'function') callback = cb;
      if (started) {
        if (changed) {
          runLoad({ forced: true });
          if (!pollTimer) armPoll();
        } else if (rows.length && typeof callback === 'function' && rowsKey === optionsKey(options)) {
          // The same rows again, with the outcome they came with. Rows of the options before,
          // whose successor's load has not answered yet, are not sent as these options' rows:
          // the caller keeps what it shows until that load emits.
          emit(rows, {}, { cached: true, error: lastEmitError });
        }
        return;
      }
      started = true;
      bindVisibility(true);
      runLoad({ forced: true });
      armPoll();
    }
    function stop() {
      started = false;
      resetFootprint();
      callback = null;
      loadSeq++;
      if (loadAbort) { try { loadAbort.abort(); } catch (_) { /* gone */ } loadAbort = null; }
      clearPoll();
      clearReconcile();
      bindVisibility(false);
    }
    function refresh() {
      if (started) runLoad({ forced: true, manual: true, forceNetwork: true });
    }

    return {
      start: start,
      stop: stop,
      refresh: refresh,
      reconcileRecentTail: reconcileRecentTail,
      ensureFootprintWindow: ensureFootprintWindow,
      getFootprintRows: getFootprintRows,
      getFootprintStatus: getFootprintStatus,
      getRows: function () { return rows; },
      getOptions: function () { return Object.assign({}, options); },
      getDiagnostics: function () { return Object.assign({}, diag, { activeRequest: activeRequest ? Object.assign({}, activeRequest) : null }); },
      resetDiagnostics: resetDiagnostics,
      isStarted: function () { return started; },
      pendingWrites: idb.pendingWrites,
    };
  }

  var service = createOrderbookHeatmapData();
  service.createOrderbookHeatmapData = createOrderbookHeatmapData;
  service.normalizeRows = normalizeRows;
  service.normalizeLevels = normalizeLevels;
  service.normalizeOptions = normalizeOptions;
  service.optionsKey = optionsKey;
  service.DEFAULT_EXCHANGE = DEFAULT_EXCHANGE;
  service.blocksFor = blocksFor;
  service.footprintWindow = footprintWindow;
  service.computeDataQuality = computeDataQuality;
  service.estimateSizeBytes = estimateSizeBytes;
  service.createIdbCache = createIdbCache;
  global.KSV_orderbookHeatmapData = service;
})(typeof window !== 'undefined' ? window : globalThis);
