// Paints the order-book depth heatmap behind the candles (one column per snapshot, one band per
// price level, in a pixel buffer) and the hover magnifier's seven-level ladder on the main overlay.
// Three caches keep a paint cheap: the band-aggregated and projected levels of each row, the
// column geometry of the last view, and the colour table of the last palette and opacity.
(function (global) {
  'use strict';

  var ROW_CACHE_LIMIT = 1024;
  var LABEL_LIMIT = 1200;
  var LABEL_FONT = '600 9px ' + ((global.KSV_constants || {}).CHART_FONT_FAMILY || 'sans-serif');
  var MONO_FONT = 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace';
  var MAGNIFIER_SIZES = {
    small: { row: 15, col: 42, price: 52, font: 10 },
    medium: { row: 18, col: 50, price: 60, font: 11 },
    large: { row: 22, col: 60, price: 74, font: 13 },
  };

  function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }
  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
  function clamp01(v) { return clamp(v, 0, 1); }
  function safe(f, fallback) {
    try { return f(); } catch (_) { return fallback; }
  }
  function intervalOf(row) {
    var m = row && row.snapshotIntervalMinutes;
    return (isNum(m) && m > 0 ? m : 15) * 60;
  }
  function qtyOrNull(v) { return v === null || v === undefined || v === '' ? null : Number(v); }
  function numericQty(v) { var n = qtyOrNull(v); return isNum(n) ? n : null; }

  // Band aggregation: floored to the native bucket when the band is not wider, else summed per band.
  function aggregateLevels(levels, bucket, band) {
    var b = isNum(bucket) && bucket >= 1 ? bucket : 10;
    var B = Math.max(b, band || b);
    var unit = B > b ? B : b;
    var map = new Map();
    for (var i = 0; i < (levels ? levels.length : 0); i++) {
      var lv = levels[i];
      var p = Number(lv[0]), q = Number(lv[1]);
      if (!isNum(p) || !isNum(q)) continue;
      var key = Math.floor(p / unit) * unit;
      map.set(key, (map.get(key) || 0) + q);
    }
    return map;
  }

  // The same aggregation into ascending typed arrays, for the painter's hot path: the lists come
  // sorted by price (either way), so levels of one band are neighbours and no map is needed.
  function aggregateSorted(levels, bucket, band) {
    var b = isNum(bucket) && bucket >= 1 ? bucket : 10;
    var unit = Math.max(b, band || b);
    var n = levels ? levels.length : 0;
    var buf = new Float64Array(2 * n);
    var prices = buf.subarray(0, n), qty = buf.subarray(n, 2 * n);
    var m = 0, dir = 0;
    for (var i = 0; i < n; i++) {
      var p = +levels[i][0], q = +levels[i][1];
      if (!(p === p) || !(q === q) || p === Infinity || p === -Infinity) continue;
      var key = Math.floor(p / unit) * unit;
      if (m && prices[m - 1] === key) { qty[m - 1] += q; continue; }
      if (m) {
        var d = key > prices[m - 1] ? 1 : -1;
        if (dir && d !== dir) return fromMap(aggregateLevels(levels, bucket, band));
        dir = d;
      }
      prices[m] = key;
      qty[m] = q;
      m++;
    }
    if (dir < 0) { prices.subarray(0, m).reverse(); qty.subarray(0, m).reverse(); }
    return { n: m, prices: prices, qty: qty };
  }
  function fromMap(map) {
    var keys = Array.from(map.keys()).sort(function (a, b) { return a - b; });
    var prices = new Float64Array(keys.length), qty = new Float64Array(keys.length);
    for (var i = 0; i < keys.length; i++) { prices[i] = keys[i]; qty[i] = map.get(keys[i]); }
    return { n: keys.length, prices: prices, qty: qty };
  }

  // Colour table: 256 entries, the palette's LUT at a^0.55, alpha from the opacity at a^0.75.
  function buildColorTable(palette, opacity) {
    var C = global.KSV_colors || {};
    var stops = C.ORDERBOOK_PALETTES ? (C.ORDERBOOK_PALETTES[palette] || C.ORDERBOOK_PALETTES.dark) : null;
    var lut = typeof C.buildHeatmapLut === 'function' ? C.buildHeatmapLut(stops) : [];
    var css = new Array(256);
    var rgb = new Array(256);
    var u32 = new Uint32Array(256);
    for (var i = 0; i < 256; i++) {
      var a = i / 255;
      var entry = lut[Math.round(Math.pow(a, 0.55) * 255)];
      var m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/i.exec(String(entry || ''));
      var r = m ? +m[1] : 128, g = m ? +m[2] : 128, b = m ? +m[3] : 128;
      var alpha = clamp01(opacity * (0.3 + Math.pow(a, 0.75) * 0.7));
      css[i] = 'rgba(' + r + ',' + g + ',' + b + ',' + alpha.toFixed(3) + ')';
      rgb[i] = [r, g, b, alpha];
      u32[i] = ((Math.round(alpha * 255) & 255) << 24 | (b & 255) << 16 | (g & 255) << 8 | (r & 255)) >>> 0;
    }
    return { css: css, rgb: rgb, u32: u32, lut: lut };
  }

  function lowerBound(arr, v, get) {
    var lo = 0, hi = arr.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (get(arr[mid]) < v) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  function lowerBoundTyped(arr, n, v) {
    var lo = 0, hi = n;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (arr[mid] < v) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  function upperBoundTyped(arr, n, v) {
    var lo = 0, hi = n;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (arr[mid] <= v) lo = mid + 1; else hi = mid;
    }
    return lo;
  }
  function timeOf(r) { return r.time; }

  // History rows, then closed live rows where no row has their time, then the live row over
  // whatever has its time; sorted by time.
  function mergePaintedRows(history, closed, liveRow) {
    var map = new Map();
    (history || []).forEach(function (r) { map.set(r.time, r); });
    (closed || []).forEach(function (r) { if (!map.has(r.time)) map.set(r.time, r); });
    if (liveRow && ((liveRow.bids && liveRow.bids.length) || (liveRow.asks && liveRow.asks.length))) map.set(liveRow.time, liveRow);
    var out = Array.from(map.values());
    out.sort(function (a, b) { return a.time - b.time; });
    return out;
  }

  // Magnitude window of a paint (or of the magnifier, without the maxQty rule).
  function magnitudeWindow(settings, L, maxQty) {
    var o = settings || {};
    var floorFrac = isNum(Number(o.magnitudeFloor)) ? Number(o.magnitudeFloor) : 0;
    var ceilFrac = isNum(Number(o.magnitudeCeil)) ? Number(o.magnitudeCeil) : 1;
    ceilFrac = Math.max(ceilFrac, floorFrac + 0.02);
    var floorQ = numericQty(o.magnitudeFloorQty);
    var lo = floorQ !== null ? Math.max(0, floorQ) : floorFrac > 0 ? Math.expm1(L * floorFrac) : 0;
    var ceilQ = numericQty(o.magnitudeCeilQty);
    var hi = ceilQ !== null ? Math.max(lo, ceilQ) : ceilFrac < 1 ? Math.expm1(L * ceilFrac) : null;
    if (hi !== null && isNum(maxQty) && hi >= maxQty) hi = null;
    return { floor: lo, ceil: hi };
  }
  function zoneFraction(settings, L) {
    var z = numericQty(settings.zoneThicknessFloorQty);
    if (z !== null) return L > 0 ? clamp01(Math.log1p(Math.max(0, z)) / L) : 1;
    var f = Number(settings.zoneThicknessFloor);
    return isNum(f) ? clamp01(f) : 0.72;
  }
  function colorIndex(lq, L, win, stretch) {
    var v;
    if (stretch) {
      var lf = Math.log1p(win.floor);
      var lc = win.ceil !== null ? Math.log1p(win.ceil) : L;
      v = lc > lf ? (lq - lf) / (lc - lf) : 1;
    } else {
      v = L > 0 ? lq / L : 0;
    }
    return clamp(Math.round(v * 255), 0, 255);
  }

  function overlaps(a, b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  }
  // Where the magnifier panel goes: right of the pointer (left when it would pass the canvas'
  // right edge), centred on its height, 4 px inside the canvas, and clear of every keep-out
  // rectangle (the controls and drawers over the chart), moved below or above one it meets, or
  // to the other side. Null when no such place exists.
  function placeMagnifier(panelW, panelH, x, y, size, keepOut) {
    var rects = (keepOut || []).filter(function (r) { return r && r.right > r.left && r.bottom > r.top; });
    var right = x + 14, left = x - 28 - panelW;
    var lefts = right + panelW > size.w - 6 ? [left, right] : [right, left];
    var tops = [y - 3.5 * (panelH / 7)];
    rects.forEach(function (r) { tops.push(r.bottom + 4, r.top - panelH - 4); });
    for (var i = 0; i < lefts.length; i++) {
      for (var j = 0; j < tops.length; j++) {
        var l = clamp(lefts[i], 4, Math.max(4, size.w - panelW - 4));
        var t = clamp(tops[j], 4, Math.max(4, size.h - panelH - 4));
        var box = { left: l, top: t, right: l + panelW, bottom: t + panelH };
        if (!rects.some(function (r) { return overlaps(box, r); })) return { left: l, top: t };
      }
    }
    return null;
  }

  function createOrderbookHeatmapPainter(ctx) {
    var c = ctx || {};
    function state() { return typeof c.getState === 'function' ? c.getState() : c.state; }
    var call = global.KSV_engineContext.create(c, '[orderbook-painter]').invoke;

    var merged = { history: null, closed: null, live: null, rows: [] };
    var rowCache = new Map();
    var columnCache = null;
    var lastPaint = { key: null, rows: null };
    // The last picture, copied aside so that a pan can move it (see drawOrderbookHeatmap).
    var picture = null;
    var colorTable = { key: null, table: null };
    var pixels = null;

    function settings() {
      var s = state();
      return (s && s.orderbookHeatmap) || {};
    }
    function paintedRows() {
      var s = state();
      if (!s || !s.market) return [];
      var history = s.market.orderbookHeatmapRows || [];
      var ob = s.orderbookHeatmap || {};
      if (!ob.hasLoaded) return history;
      var closed = ob.closedLiveSnapshots || null;
      var live = ob.liveSnapshot || null;
      if (merged.history !== history || merged.closed !== closed || merged.live !== live) {
        merged = { history: history, closed: closed, live: live, rows: mergePaintedRows(history, closed, live) };
      }
      return merged.rows;
    }
    function tableFor(palette, opacity) {
      var key = palette + '|' + opacity;
      if (colorTable.key !== key) colorTable = { key: key, table: buildColorTable(palette, opacity) };
      return colorTable.table;
    }
    function opacityOf(o) {
      var v = Number(o.opacity);
      return isNum(v) && v > 0 ? clamp01(v) : 0.72;
    }
    function bandOf(o) {
      var v = Math.round(Number(o.priceBand));
      return isNum(v) ? Math.max(25, v) : 25;
    }
    function resetCaches() {
      columnCache = null;
      picture = null;
      lastPaint = { key: null, rows: null };
    }
    // The canvas cleared to nothing is hidden, so the window does not blend it into every
    // frame; a paint shows it again.
    function clearCanvas() {
      var canvas = c.orderbookHeatmap, g = c.orderbookHeatmapCtx;
      if (canvas && g) call('clearCanvas', g, canvas);
      if (canvas) shown(canvas, false);
    }
    function shown(canvas, on) {
      var style = canvas.style;
      if (style && (style.visibility === 'hidden') === on) style.visibility = on ? '' : 'hidden';
    }

    function candleList() {
      var s = state();
      return (s && s.market && s.market.candles) || [];
    }
    function anchorCandle() {
      var s = state();
      var live = s && s.live && s.live.currentCandle;
      if (live && isNum(live.time) && !(s.replay && s.replay.active)) return live;
      var list = candleList();
      return list.length ? list[list.length - 1] : null;
    }
    // Nearest candle by time; a tie goes to the later one.
    function nearestCandleTime(candles, t) {
      if (!candles.length) return null;
      var i = lowerBound(candles, t, timeOf);
      if (i <= 0) return candles[0].time;
      if (i >= candles.length) return candles[candles.length - 1].time;
      var a = candles[i - 1].time, b = candles[i].time;
      return t - a < b - t ? a : b;
    }

    // ---- price projection ----
    // Price to y for one paint: a linear scale (checked on three prices) is used as a formula,
    // anything else (a log scale) is memoised per price.
    function projector(lo, hi) {
      var a = call('toY', lo), b = call('toY', hi), m = call('toY', (lo + hi) / 2);
      if (isNum(a) && isNum(b) && isNum(m) && hi > lo && Math.abs((a + b) / 2 - m) < 0.01) {
        var slope = (b - a) / (hi - lo);
        var f = function (price) { return a + (price - lo) * slope; };
        // The line itself (its y at price 0 and its slope), not the prices it was found from:
        // those follow the last visible row, and a pan would project every row again.
        f.signature = (a - lo * slope).toFixed(3) + ':' + slope.toFixed(9);
        return f;
      }
      var memo = new Map();
      var g = function (price) {
        var y = memo.get(price);
        if (y === undefined) {
          y = call('toY', price);
          y = isNum(y) ? y : null;
          memo.set(price, y);
        }
        return y;
      };
      g.signature = 'memo';
      return g;
    }

    // Levels of one row and side, projected: tops and heights in price order, neighbours on one
    // rounded top pixel merged.
    // The four lists are views of one buffer: many small typed arrays would each get their own
    // backing store, which costs far more than the work done in them.
    function projectSide(agg, band, Y, height) {
      var n = agg.n;
      var buf = new Float64Array(4 * n);
      var qty = buf.subarray(0, n), lq = buf.subarray(n, 2 * n), top = buf.subarray(2 * n, 3 * n), h = buf.subarray(3 * n, 4 * n);
      var m = 0, max = 0;
      for (var i = 0; i < n; i++) {
        var q = agg.qty[i];
        if (!(q > 0)) continue;
        var p = agg.prices[i];
        var ya = Y(p + band), yb = Y(p);
        if (ya === null || yb === null) continue;
        var t = ya < yb ? ya : yb, bottom = ya < yb ? yb : ya;
        if (bottom < -1 || t > height + 1) continue;
        if (m && Math.round(top[m - 1]) === Math.round(t)) {
          var end = Math.max(top[m - 1] + h[m - 1], bottom);
          top[m - 1] = Math.min(top[m - 1], t);
          h[m - 1] = Math.max(1, end - top[m - 1]);
          qty[m - 1] += q;
        } else {
          top[m] = t;
          h[m] = Math.max(1, bottom - t);
          qty[m] = q;
          m++;
        }
      }
      for (var k = 0; k < m; k++) {
        lq[k] = Math.log1p(qty[k]);
        if (qty[k] > max) max = qty[k];
      }
      return { n: m, qty: qty, lq: lq, top: top, h: h, max: max };
    }

    function rowEntry(row, band) {
      var e = rowCache.get(row);
      if (e) {
        rowCache.delete(row);
        rowCache.set(row, e);
      }
      if (!e || e.band !== band || row.source === 'live') {
        var bucket = isNum(row.bucketSize) && row.bucketSize >= 1 ? row.bucketSize : 10;
        var eff = Math.max(bucket, band);
        e = { band: band, eff: eff, bucket: bucket, bids: aggregateSorted(row.bids, bucket, eff), asks: aggregateSorted(row.asks, bucket, eff), geo: null };
        rowCache.set(row, e);
        while (rowCache.size > ROW_CACHE_LIMIT) rowCache.delete(rowCache.keys().next().value);
      }
      return e;
    }
    function rowGeometry(row, band, Y, height, projSig) {
      var e = rowEntry(row, band);
      if (!e.geo || e.geo.height !== height || e.geo.sig !== projSig) {
        e.geo = { height: height, sig: projSig, bid: projectSide(e.bids, e.eff, Y, height), ask: projectSide(e.asks, e.eff, Y, height) };
      }
      return e.geo;
    }

    // ---- painting ----
    function visibleIndexRange(rows, range) {
      var n = rows.length;
      var i0 = lowerBound(rows, range.from, timeOf);
      var i1 = lowerBound(rows, range.to + 1e-9, timeOf) - 1; // last with time <= end
      if (i1 < n - 1) {
        var B = Math.max(900, i1 >= 0 ? intervalOf(rows[i1]) : 0, intervalOf(rows[i1 + 1]));
        while (i1 + 1 < n && rows[i1 + 1].time <= range.to + 2.5 * B) i1++;
      }
      var last = rows[n - 1];
      var dd = Math.max(900, intervalOf(last));
      var anchor = anchorCandle();
      if ((last.time >= range.from - dd && last.time <= range.to + 4 * dd) || n - 1 - i1 <= 4 ||
          (anchor && range.to >= anchor.time - 1.5 * dd)) {
        i1 = n - 1;
      }
      return { i0: i0, i1: i1 };
    }

    function projectionSignature(rows, i1) {
      var last = rows[i1];
      if (!last) return '';
      var cov = last.coverage || {};
      var r = function (p) { var y = isNum(p) ? call('toY', p) : null; return isNum(y) ? Math.round(y) : 'x'; };
      return [r(last.midPrice), r(cov.bidMinPrice), r(cov.askMaxPrice)].join(',');
    }

    function buildColumns(rows, i0, i1, W, H, band, projSig) {
      var candles = candleList();
      var anchor = anchorCandle();
      var ts = call('getMainTimeScale');
      var toX = function (t) {
        var x = ts ? safe(function () { return ts.timeToCoordinate(t); }, null) : call('toX', t);
        return isNum(x) ? x : null;
      };
      var ref = rows[i1] && isNum(rows[i1].midPrice) && rows[i1].midPrice > 0 ? rows[i1].midPrice : 1000;
      var Y = projector(ref * 0.8, ref * 1.2);
      var rowSig = Y.signature === 'memo' ? 'memo:' + projSig : Y.signature;
      var cols = [];
      for (var i = i0; i <= i1; i++) {
        var row = rows[i];
        var live = row.source === 'live';
        var candleTime = live ? (anchor ? anchor.time : row.time) : nearestCandleTime(candles, row.time);
        var x = toX(live && anchor ? anchor.time : row.time);
        if (x === null && candleTime !== null) x = toX(candleTime);
        var pinned = false;
        if ((x === null || x > W + 2) && i === i1) { x = W - 1; pinned = true; }
        if (x === null || x < -2 || x > W + 2) continue;
        var rx = Math.round(x);
        if (cols.length && cols[cols.length - 1].rx === rx) cols.pop();
        cols.push({ rx: rx, x: x, row: row, candle: candleTime, pinned: pinned });
      }
      if (!cols.length) return null;
      var gaps = [];
      for (var k = 1; k < Math.min(cols.length, 80); k++) gaps.push(cols[k].x - cols[k - 1].x);
      gaps.sort(function (a, b) { return a - b; });
      var w = Math.max(1, gaps.length ? gaps[Math.floor(gaps.length / 2)] : 6);
      var maxQty = 0;
      var out = cols.map(function (col) {
        var geo = rowGeometry(col.row, band, Y, H, rowSig);
        if (geo.bid.max > maxQty) maxQty = geo.bid.max;
        if (geo.ask.max > maxQty) maxQty = geo.ask.max;
        return { x0: col.x - w / 2, xCenter: col.x, drawW: w, bid: geo.bid, ask: geo.ask, row: col.row, candle: col.candle };
      });
      // A last row held at the right edge does not move with a pan.
      var held = cols[cols.length - 1].pinned;
      return { columns: out, maxQty: maxQty, logMax: Math.log1p(maxQty), width: w, rowSig: rowSig, held: held };
    }

    // Cleared over columns [lo, hi) only: that strip is all a paint writes.
    function pixelBuffer(g, W, H, lo, hi) {
      if (typeof g.createImageData !== 'function' || typeof g.putImageData !== 'function' || !(W > 0) || !(H > 0)) return null;
      if (!pixels || pixels.w !== W || pixels.h !== H) {
        var image = safe(function () { return g.createImageData(W, H); }, null);
        pixels = image && image.data ? { w: W, h: H, image: image, u32: new Uint32Array(image.data.buffer) } : null;
      }
      if (!pixels) return null;
      if (lo <= 0 && hi >= W) pixels.u32.fill(0);
      else for (var y = 0, row = 0; y < H; y++, row += W) pixels.u32.fill(0, row + lo, row + hi);
      return pixels;
    }

    // Rows for a view the chart jumped to are on their way: asked and loading, or not asked yet
    // (the service still serves a range that does not hold the view). Under the user's drag the
    // picture follows the chart, so there it is not held.
    function rowsPending(s, range) {
      if (s.interaction && s.interaction.active) return false;
      var ob = s.orderbookHeatmap;
      if (ob && (ob.loading || ob.rekeyPending)) return true;
      var svc = global.KSV_orderbookHeatmapData;
      var served = svc && typeof svc.getOptions === 'function' ? safe(function () { return svc.getOptions(); }, null) : null;
      if (!served || !range) return false;
      var from = Number(served.from);
      var to = Number(served.to);
      return (served.from != null && isNum(from) && range.from < from) || (served.to != null && isNum(to) && range.to > to);
    }

    function drawOrderbookHeatmap() {
      var s = state();
      var canvas = c.orderbookHeatmap, g = c.orderbookHeatmapCtx;
      if (!s || !canvas || !g) return;
      var rows = paintedRows();
      if (!(s.indicators && s.indicators.orderbookHeatmap) || !rows.length) {
        resetCaches();
        clearCanvas();
        return;
      }
      var ts = call('getMainTimeScale');
      var range = ts ? safe(function () { return ts.getVisibleRange(); }, null) : null;
      if (!range || !isNum(Number(range.from)) || !isNum(Number(range.to))) return;
      range = { from: Number(range.from), to: Number(range.to) };
      var vr = visibleIndexRange(rows, range);
      if (vr.i0 > vr.i1) {
        // The view moved where the rows do not reach (an episode's start, a jump back) and its
        // rows are on their way: the last picture stays until they are in, not a blank frame.
        if (rowsPending(s, range)) return;
        columnCache = null;
        lastPaint = { key: null, rows: null };
        clearCanvas();
        return;
      }
      var ratio = canvas.clientWidth > 0 ? canvas.width / canvas.clientWidth : 1;
      var W = canvas.clientWidth || canvas.width;
      var H = canvas.clientHeight || canvas.height;
      var o = settings();
      var opacity = opacityOf(o);
      var band = bandOf(o);
      var logical = safe(function () { return ts.getVisibleLogicalRange(); }, null);
      var logicalKey = logical ? Number(logical.from).toFixed(3) + ':' + Number(logical.to).toFixed(3) : '';
      var projSig = projectionSignature(rows, vr.i1);
      var geoKey = [vr.i0, vr.i1, Math.round(range.from), Math.round(range.to), logicalKey, canvas.width, canvas.height, W, H, band, projSig].join('|');
      var thickness = clamp(Math.round(Number(o.zoneThickness)) || 1, 1, 3);
      var paintKey = [geoKey, opacity, o.magnitudeFloor, o.magnitudeCeil, o.magnitudeFloorQty, o.magnitudeCeilQty, o.palette || 'dark',
        !!o.footprintLabels, !!o.stretchColorsToRange, thickness, o.zoneThicknessFloor, o.zoneThicknessFloorQty].join('|');
      if (lastPaint.key === paintKey && lastPaint.rows === rows) return;
      if (!columnCache || columnCache.key !== geoKey || columnCache.rows !== rows) {
        var built = buildColumns(rows, vr.i0, vr.i1, W, H, band, projSig);
        columnCache = built ? Object.assign(built, { key: geoKey, rows: rows }) : null;
      }
      lastPaint = { key: paintKey, rows: rows };
      if (!columnCache || !columnCache.columns.length || !(columnCache.maxQty > 0)) {
        if (rowsPending(s, range)) {
          lastPaint = { key: null, rows: null };
          return;
        }
        picture = null;
        clearCanvas();
        return;
      }
      // Column edges are rounded relative to where logical index 0 sits, so a pan moves every
      // column by the same whole number of device pixels: when nothing else about the picture
      // changed, the last one is moved and only the strip the pan exposed is painted.
      var x0 = safe(function () { return ts.logicalToCoordinate(0); }, null);
      var x1 = safe(function () { return ts.logicalToCoordinate(1); }, null);
      var origin = isNum(x0) && isNum(x1) ? x0 * ratio : NaN;
      var cc = columnCache;
      var labels = !!o.footprintLabels && cc.width >= 30;
      var pictureKey = [canvas.width, canvas.height, W, H, ratio, band, cc.rowSig, cc.width, cc.maxQty, isNum(x0) && isNum(x1) ? x1 - x0 : NaN,
        paintKey.slice(geoKey.length)].join('|');
      var Wd = canvas.width | 0;
      var region = { lo: 0, hi: Wd, origin: isNum(origin) ? origin : 0 };
      var prev = picture;
      var dx = prev && isNum(origin) ? Math.round(origin) - Math.round(prev.origin) : NaN;
      var movable = !labels && !cc.held && typeof g.drawImage === 'function' && typeof g.putImageData === 'function';
      if (movable && prev && prev.key === pictureKey && prev.rows === rows && isNum(dx) && Math.abs(dx) < Wd) {
        call('clearCanvas', g, canvas);
        g.save();
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.globalAlpha = 1;
        g.drawImage(prev.back, dx, 0);
        g.restore();
        if (dx > 0) region.hi = dx;
        else region.lo = Wd + dx;
      }
      shown(canvas, true);
      if (region.hi > region.lo) paintColumns(g, canvas, ratio, H, o, opacity, thickness, region);
      picture = movable && isNum(origin) ? keepPicture(canvas, { key: pictureKey, rows: rows, origin: origin, back: prev && prev.back }) : null;
    }

    function keepPicture(canvas, record) {
      var d = global.document;
      var back = record.back || (d && typeof d.createElement === 'function' ? safe(function () { return d.createElement('canvas'); }, null) : null);
      var bg = back ? safe(function () { return back.getContext('2d'); }, null) : null;
      if (!bg) return null;
      if (back.width !== canvas.width) back.width = canvas.width;
      if (back.height !== canvas.height) back.height = canvas.height;
      bg.setTransform(1, 0, 0, 1, 0, 0);
      bg.globalAlpha = 1;
      bg.globalCompositeOperation = 'copy';
      bg.drawImage(canvas, 0, 0);
      bg.globalCompositeOperation = 'source-over';
      record.back = back;
      return record;
    }

    function paintColumns(g, canvas, ratio, H, o, opacity, thickness, region) {
      var cc = columnCache;
      var L = cc.logMax;
      var win = magnitudeWindow(o, L, cc.maxQty);
      var X = zoneFraction(o, L);
      var stretch = !!o.stretchColorsToRange;
      var table = tableFor(o.palette || 'dark', opacity);
      var Wd = canvas.width | 0, Hd = canvas.height | 0;
      var lo = region.lo, hi = region.hi;
      var base = Math.round(region.origin), org = region.origin;
      var whole = lo <= 0 && hi >= Wd;
      var px = pixelBuffer(g, Wd, Hd, lo, hi);
      // Without a pixel buffer the canvas is cleared and painted whole.
      if (!px) { lo = 0; hi = Wd; whole = true; }
      var rects = px ? null : [];
      var qLo = win.floor, qHi = win.ceil === null ? Infinity : win.ceil;
      var lf = Math.log1p(win.floor), lc = win.ceil !== null ? Math.log1p(win.ceil) : L;
      var span = stretch ? (lc > lf ? lc - lf : 0) : L;
      var base0 = stretch ? lf : 0;
      var hotLq = X * L;
      var colours = table.u32;
      var u = px ? px.u32 : null;
      var hot = [];
      function fill(x0, x1, top, h, idx) {
        var y0 = (top * ratio + 0.5) | 0, y1 = ((top + h) * ratio + 0.5) | 0;
        if (y0 < 0) y0 = 0;
        if (y1 > Hd) y1 = Hd;
        if (y1 <= y0) { if (y0 >= Hd) return; y1 = y0 + 1; }
        if (!u) { rects.push(idx, x0, y0, x1 - x0, y1 - y0); return; }
        var colour = colours[idx];
        for (var yy = y0; yy < y1; yy++) {
          var row = yy * Wd;
          for (var xx = x0; xx < x1; xx++) u[row + xx] = colour;
        }
      }
      for (var ci = 0; ci < cc.columns.length; ci++) {
        var col = cc.columns[ci];
        var x0 = base + Math.round(col.x0 * ratio - org);
        var x1 = base + Math.round((col.x0 + col.drawW) * ratio - org);
        if (x1 <= x0) x1 = x0 + 1;
        if (x1 <= lo || x0 >= hi) continue;
        if (x0 < lo) x0 = lo;
        if (x1 > hi) x1 = hi;
        for (var side = 0; side < 2; side++) {
          var sd = side === 0 ? col.bid : col.ask;
          var qty = sd.qty, lqs = sd.lq, tops = sd.top, hs = sd.h;
          for (var k = 0; k < sd.n; k++) {
            var q = qty[k];
            if (q < qLo || q > qHi) continue;
            var lq = lqs[k];
            if (lq >= hotLq) {
              hot.push(q, x0, x1, tops[k], hs[k], lq);
              continue;
            }
            var v = span > 0 ? (lq - base0) / span : 1;
            var idx = (v * 255 + 0.5) | 0;
            if (idx < 0) idx = 0; else if (idx > 255) idx = 255;
            if (!u) { fill(x0, x1, tops[k], hs[k], idx); continue; }
            // Inlined fill: this loop runs once per painted level.
            var tk = tops[k];
            var y0 = (tk * ratio + 0.5) | 0, y1 = ((tk + hs[k]) * ratio + 0.5) | 0;
            if (y0 < 0) y0 = 0;
            if (y1 > Hd) y1 = Hd;
            if (y1 <= y0) { if (y0 >= Hd) continue; y1 = y0 + 1; }
            var colour = colours[idx];
            for (var yy = y0 * Wd, yEnd = y1 * Wd; yy < yEnd; yy += Wd) {
              for (var xx = yy + x0, xEnd = yy + x1; xx < xEnd; xx++) u[xx] = colour;
            }
          }
        }
      }
      // Hot zones last, weakest first, so the strongest stays on top of any it grows over.
      if (hot.length) {
        var order = [];
        for (var i = 0; i < hot.length; i += 6) order.push(i);
        order.sort(function (a, b) { return hot[a] - hot[b]; });
        for (var j = 0; j < order.length; j++) {
          var at = order[j];
          var top = hot[at + 3], h = hot[at + 4];
          if (thickness > 1) {
            var frac = L > 0 ? hot[at + 5] / L : 0;
            var grow = h * (thickness - 1) * (frac - X) / Math.max(1e-6, 1 - X);
            top -= grow / 2;
            h += grow;
          }
          fill(hot[at + 1], hot[at + 2], top, h, 255);
        }
      }
      if (px) {
        if (whole) g.putImageData(px.image, 0, 0);
        else g.putImageData(px.image, 0, 0, lo, 0, hi - lo, Hd);
      } else {
        call('clearCanvas', g, canvas);
        g.save();
        if (typeof g.setTransform === 'function') g.setTransform(1, 0, 0, 1, 0, 0);
        var current = -1;
        for (var r = 0; r < rects.length; r += 5) {
          if (rects[r] !== current) { current = rects[r]; g.fillStyle = table.css[current]; }
          g.fillRect(rects[r + 1], rects[r + 2], rects[r + 3], rects[r + 4]);
        }
        g.restore();
      }
      if (o.footprintLabels && cc.width >= 30) drawLabels(g, ratio, win);
    }

    function drawLabels(g, ratio, win) {
      var fmt = c.formatVolumeValue;
      var format = typeof fmt === 'function' ? fmt : function (q) { return q.toFixed(0); };
      var hiQ = win.ceil === null ? Infinity : win.ceil;
      var written = 0;
      g.save();
      if (typeof g.setTransform === 'function') g.setTransform(ratio, 0, 0, ratio, 0, 0);
      g.font = LABEL_FONT;
      g.fillStyle = 'rgba(255,255,255,0.94)';
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      for (var ci = 0; ci < columnCache.columns.length && written < LABEL_LIMIT; ci++) {
        var col = columnCache.columns[ci];
        [col.bid, col.ask].forEach(function (sd) {
          var order = [];
          for (var i = 0; i < sd.n; i++) order.push(i);
          order.sort(function (a, b) { return sd.qty[b] - sd.qty[a]; });
          for (var j = 0; j < order.length && written < LABEL_LIMIT; j++) {
            var k = order[j];
            var q = sd.qty[k];
            if (q < win.floor || q > hiQ || sd.h[k] < 8) continue;
            g.fillText(format(q), col.xCenter, sd.top[k] + sd.h[k] / 2);
            written++;
          }
        });
      }
      g.restore();
    }

    // ---- hover magnifier ----
    function magnifierCandles(s) {
      var list = candleList();
      var live = s.live && s.live.currentCandle;
      if (live && isNum(live.time) && !(s.replay && s.replay.active) && !(list.length && list[list.length - 1].time >= live.time)) {
        return list.concat([live]);
      }
      return list;
    }
    function candleInterval(candles) {
      if (candles.length < 2) return 900;
      var gaps = [];
      for (var i = 1; i < candles.length; i++) {
        var g = Math.floor(candles[i].time) - Math.floor(candles[i - 1].time);
        if (g > 0) gaps.push(g);
      }
      if (!gaps.length) return 900;
      gaps.sort(function (a, b) { return a - b; });
      var m = gaps.length;
      var med = m % 2 ? gaps[(m - 1) / 2] : Math.round((gaps[m / 2 - 1] + gaps[m / 2]) / 2);
      return Math.max(60, med);
    }
    function bandLookup(levels, bucket, band) {
      return aggregateLevels(levels, bucket, Math.max(bucket, band));
    }

    // The ladder model of the hovered point: pure data, painted by drawMagnifier.
    function buildMagnifierModel(s, time, price) {
      var candles = magnifierCandles(s);
      if (!candles.length) return null;
      var interval = candleInterval(candles);
      var first = candles[0].time;
      var times = new Set(candles.map(function (k) { return k.time; }));
      var svc = global.KSV_orderbookHeatmapData;
      var snaps = svc && typeof svc.getFootprintRows === 'function' ? svc.getFootprintRows(paintedRows()) : paintedRows();
      var slotOf = function (t) { return Math.floor((t - first) / interval) * interval + first; };
      var bySlot = new Map();
      snaps.forEach(function (r) {
        var st = isNum(r.slotTime) ? r.slotTime : Math.floor(r.time);
        var slot = times.has(st) ? st : slotOf(st);
        var prev = bySlot.get(slot);
        var at = isNum(r.capturedAt) ? r.capturedAt : r.time;
        if (prev) {
          var pat = isNum(prev.capturedAt) ? prev.capturedAt : prev.time;
          var cnt = function (x) { return (x.bids ? x.bids.length : 0) + (x.asks ? x.asks.length : 0); };
          if (at < pat || (at === pat && cnt(r) < cnt(prev))) return;
        }
        bySlot.set(slot, r);
      });
      var centre = times.has(time) ? time : slotOf(time);
      var slots = [centre - interval, centre, centre + interval];
      var rows = slots.map(function (t) { return times.has(t) ? bySlot.get(t) || null : null; });
      if (rows.some(function (r) { return !r; }) && svc && typeof svc.ensureFootprintWindow === 'function') {
        svc.ensureFootprintWindow(centre, interval, function () {
          var a = global.KSV_actions;
          if (a && typeof a.scheduleRedraw === 'function') a.scheduleRedraw();
        });
      }
      var o = settings();
      var band = Math.max(10, Math.round(Number(o.priceBand)) || 0);
      rows.forEach(function (r) { if (r && isNum(r.bucketSize)) band = Math.max(band, r.bucketSize); });
      var centreLevel = Math.floor(price / band) * band;
      var aggs = rows.map(function (r) {
        if (!r) return null;
        var b = isNum(r.bucketSize) && r.bucketSize >= 1 ? r.bucketSize : 10;
        return { bids: bandLookup(r.bids, b, band), asks: bandLookup(r.asks, b, band) };
      });
      var mid = rows[1] && isNum(rows[1].midPrice) ? rows[1].midPrice : price;
      var levels = [];
      for (var k = 3; k >= -3; k--) {
        var p = centreLevel + k * band;
        var cells = aggs.map(function (a, idx) {
          if (!a) return { qty: null, side: null };
          if (idx === 1) {
            if (a.asks.has(p)) return { qty: a.asks.get(p), side: 'ask' };
            if (a.bids.has(p)) return { qty: a.bids.get(p), side: 'bid' };
            return { qty: null, side: p >= mid ? 'ask' : 'bid' };
          }
          if (a.bids.has(p)) return { qty: a.bids.get(p), side: 'bid' };
          if (a.asks.has(p)) return { qty: a.asks.get(p), side: 'ask' };
          return { qty: null, side: null };
        });
        levels.push({ price: p, distance: Math.abs(k), cells: cells });
      }
      var status = svc && typeof svc.getFootprintStatus === 'function' ? svc.getFootprintStatus(centre, interval) : null;
      var mark = status === 'ready' ? '\u2014' : status === 'error' ? '!' : status ? '\u2026' : '\u2014';
      var candleAt = function (t) { for (var i = 0; i < candles.length; i++) if (candles[i].time === t) return candles[i]; return null; };
      return { band: band, centre: centreLevel, slots: slots, rows: rows, levels: levels, mark: mark,
        candles: slots.map(candleAt), interval: interval };
    }

    // The ladder of the last paint while nothing it is made of changed: the pointer resting
    // through a pan keeps its time and price, and a model walks every candle and snapshot.
    var modelMemo = null;
    function magnifierModel(s, time, price) {
      var svc = global.KSV_orderbookHeatmapData;
      var rows = paintedRows();
      var snaps = svc && typeof svc.getFootprintRows === 'function' ? svc.getFootprintRows(rows) : rows;
      var live = s.live && s.live.currentCandle;
      var key = [time, price, settings().priceBand, !!(s.replay && s.replay.active), candleList().length,
        live ? [live.time, live.open, live.high, live.low, live.close].join(',') : ''].join('|');
      var m = modelMemo;
      if (m && m.key === key && m.candles === candleList() && m.snaps === snaps && m.model) {
        var status = svc && typeof svc.getFootprintStatus === 'function' ? svc.getFootprintStatus(m.model.slots[1], m.model.interval) : null;
        // A window still missing and asked by nobody is asked again by a new model.
        var waiting = m.model.rows.some(function (r) { return !r; }) && status === 'idle';
        if (status === m.status && !waiting) return m.model;
      }
      var model = buildMagnifierModel(s, time, price);
      modelMemo = model ? { key: key, candles: candleList(), snaps: snaps, model: model,
        status: svc && typeof svc.getFootprintStatus === 'function' ? svc.getFootprintStatus(model.slots[1], model.interval) : null } : null;
      return model;
    }

    // keepOut: rectangles in canvas pixels the panel must not cover. Returns the box painted.
    function drawMagnifier(g, size, x, y, keepOut) {
      var s = state();
      var ch = s && s.lastCrosshair;
      var o = settings();
      if (!s || !ch || !(s.indicators && s.indicators.orderbookHeatmap) || o.hoverInspect === false) return;
      if (!isNum(ch.time) || !isNum(ch.price) || (ch.owner && ch.owner !== 'main')) return;
      if (!isNum(x) || !isNum(y)) return;
      // Beyond the last candle there is no depth to show.
      var known = magnifierCandles(s);
      if (!known.length || ch.time > known[known.length - 1].time) return;
      var dims = MAGNIFIER_SIZES[o.magnifierSize] || MAGNIFIER_SIZES.medium;
      var panelW = 6 + 3 * dims.col + dims.price + 6;
      var panelH = 7 * dims.row;
      var place = placeMagnifier(panelW, panelH, x, y, size, keepOut);
      if (!place) return;
      var model = magnifierModel(s, ch.time, ch.price);
      if (!model) return;
      var maxInLadder = 0;
      model.levels.forEach(function (lv) { lv.cells.forEach(function (cell) { if (isNum(cell.qty) && cell.qty > maxInLadder) maxInLadder = cell.qty; }); });
      var L = columnCache && columnCache.logMax > 0 ? columnCache.logMax : maxInLadder > 0 ? Math.log1p(maxInLadder) : 1;
      var win = magnitudeWindow(o, L, null);
      var floorFrac = Math.log1p(win.floor) / L;
      var ceilFrac = win.ceil !== null ? Math.log1p(win.ceil) / L : 1;
      var zq = numericQty(o.zoneThicknessFloorQty);
      var hot = L > 0 ? clamp(Math.log1p(zq !== null ? zq : Math.expm1(L * (Number(o.zoneThicknessFloor) || 0.72))) / L, floorFrac, ceilFrac) : 0.72;
      var table = tableFor(o.palette || 'dark', opacityOf(o));
      var left = place.left;
      var top = place.top;
      // On whole device pixels: the ladder's texts stay as sharp wherever the pointer's bar
      // lands, and its picture can be copied from one place to the next.
      var t = deviceTransform(g);
      if (t) {
        left = (Math.round(t.a * left + t.e) - t.e) / t.a;
        top = (Math.round(t.d * top + t.f) - t.f) / t.d;
      }
      var cssVar = typeof c.cssVar === 'function' ? c.cssVar : function (n, f) { return f; };
      var colours = { bg: cssVar('--popover-bg', 'rgba(11,14,18,0.97)'), text: cssVar('--text', '#f2f5f8'), candles: ladderCandleColours() };
      var paint = function (g) {
        g.save();
        g.fillStyle = colours.bg;
        g.strokeStyle = 'rgba(0,0,0,0.55)';
        g.lineWidth = 1;
        g.beginPath();
        if (typeof g.roundRect === 'function') g.roundRect(left, top, panelW, panelH, 5); else g.rect(left, top, panelW, panelH);
        g.fill();
        g.stroke();
        var colX = function (i) { return left + 6 + i * dims.col; };
        var priceX = left + 6 + 3 * dims.col;
        g.strokeStyle = 'rgba(148,163,184,0.55)';
        g.beginPath();
        g.moveTo(priceX + 0.5, top + 2);
        g.lineTo(priceX + 0.5, top + panelH - 2);
        g.stroke();
        var hiQ = win.ceil === null ? Infinity : win.ceil;
        // Cells.
        model.levels.forEach(function (lv, r) {
          lv.cells.forEach(function (cell, i) {
            if (!isNum(cell.qty) || cell.qty < win.floor || cell.qty > hiQ) return;
            var lq = Math.log1p(cell.qty);
            var idx = lq / L >= hot ? 255 : colorIndex(lq, L, win, !!o.stretchColorsToRange);
            g.fillStyle = table.css[idx];
            g.fillRect(colX(i) + 1, top + r * dims.row + 1, dims.col - 2, dims.row - 2);
            g.strokeStyle = 'rgba(0,0,0,0.55)';
            g.strokeRect(colX(i) + 1.5, top + r * dims.row + 1.5, dims.col - 3, dims.row - 3);
          });
        });
        drawLadderCandles(g, model, dims, colX, top, colours.candles);
        // Texts.
        var text = colours.text;
        g.font = '600 ' + dims.font + 'px ' + MONO_FONT;
        g.textAlign = 'center';
        g.textBaseline = 'middle';
        g.fillStyle = text;
        model.levels.forEach(function (lv, r) {
          var alpha = 1 - lv.distance / 4 * 0.6;
          var cy = top + r * dims.row + dims.row / 2;
          lv.cells.forEach(function (cell, i) {
            var t = null, a = alpha;
            if (isNum(cell.qty)) {
              var inWin = cell.qty >= win.floor && cell.qty <= hiQ;
              if (inWin || o.footprintShowOutOfRangeValues) t = cell.qty < 10 ? cell.qty.toFixed(2) : cell.qty.toFixed(0);
            } else if (!model.rows[i]) {
              t = model.mark;
            } else {
              t = '0';
              a = Math.max(0.42, alpha * 0.72);
            }
            if (t === null) return;
            g.globalAlpha = a;
            g.fillText(t, colX(i) + dims.col / 2, cy);
          });
          g.globalAlpha = 1;
          g.fillText(lv.price.toFixed(0), priceX + dims.price / 2, cy);
        });
        var cTop = top + 3 * dims.row;
        g.strokeStyle = 'rgba(255,255,255,0.28)';
        g.beginPath();
        g.moveTo(left + 2, cTop + 0.5);
        g.lineTo(left + panelW - 2, cTop + 0.5);
        g.moveTo(left + 2, cTop + dims.row - 0.5);
        g.lineTo(left + panelW - 2, cTop + dims.row - 0.5);
        g.stroke();
        g.strokeStyle = 'rgba(255,255,255,0.55)';
        g.strokeRect(colX(1) + 0.5, cTop + 0.5, dims.col - 1, dims.row - 1);
        g.restore();
      };
      var key = [panelW, panelH, dims.font, L, win.floor, win.ceil, hot, !!o.stretchColorsToRange, !!o.footprintShowOutOfRangeValues,
        colours.bg, colours.text, colours.candles.up, colours.candles.down].join('|');
      if (!t || !blitLadder(g, t, model, table, key, left, top, panelW, panelH, paint)) paint(g);
      // The box it painted in, for the overlay to clear next time.
      return { left: left - 0.5, top: top - 0.5, width: panelW + 1, height: panelH + 1 };
    }

    function ladderCandleColours() {
      var s = state();
      var presets = global.KSV_theme && global.KSV_theme.THEME_PRESETS;
      var preset = presets && s && s.theme ? presets[s.theme.id] : null;
      var cc = (preset && preset.candles) || {};
      return { up: cc.upColor || '#16a34a', down: cc.downColor || '#dc2626' };
    }

    // The ladder as painted last, on a canvas of its own: while the pointer rests through a pan
    // the ladder is the same picture at another place, and one copy of it costs far less than
    // its hundred fills, strokes and texts (most of the overlay's paint in a window without a
    // GPU). It is painted anew when anything it shows changes, or its place moves by a fraction
    // of a device pixel, so a copy lands on the same pixels a paint would. Returns false where
    // no canvas can be made (then the caller paints it directly).
    var ladder = null;
    // A context's scale and offset, where it has no rotation or skew.
    function deviceTransform(g) {
      var t = typeof g.getTransform === 'function' ? safe(function () { return g.getTransform(); }, null) : null;
      return t && t.b === 0 && t.c === 0 && t.a > 0 && t.d > 0 && isNum(t.e) && isNum(t.f) ? t : null;
    }
    function blitLadder(g, t, model, table, key, left, top, panelW, panelH, paint) {
      var x = t.a * left + t.e, y = t.d * top + t.f;
      var ix = Math.floor(x + 1e-6), iy = Math.floor(y + 1e-6);
      // The place within its device pixel, to a 256th: no more than rounding noise apart.
      var fx = Math.round((x - ix) * 256) / 256, fy = Math.round((y - iy) * 256) / 256;
      // Room for the frame's stroke, which reaches half a pixel past the box.
      var pad = Math.ceil(Math.max(t.a, t.d)) + 1;
      var w = Math.ceil(panelW * t.a + fx) + 2 * pad;
      var h = Math.ceil(panelH * t.d + fy) + 2 * pad;
      var fullKey = [key, t.a, t.d, fx, fy, w, h].join('|');
      if (!ladder || ladder.model !== model || ladder.table !== table || ladder.key !== fullKey) {
        var d = global.document;
        var canvas = ladder ? ladder.canvas : d && typeof d.createElement === 'function' ? safe(function () { return d.createElement('canvas'); }, null) : null;
        var lg = canvas ? safe(function () { return canvas.getContext('2d'); }, null) : null;
        if (!lg) return false;
        if (canvas.width !== w) canvas.width = w;
        if (canvas.height !== h) canvas.height = h;
        lg.setTransform(1, 0, 0, 1, 0, 0);
        lg.clearRect(0, 0, w, h);
        lg.setTransform(t.a, 0, 0, t.d, pad + fx - t.a * left, pad + fy - t.d * top);
        paint(lg);
        ladder = { canvas: canvas, model: model, table: table, key: fullKey };
      }
      g.save();
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.drawImage(ladder.canvas, ix - pad, iy - pad);
      g.restore();
      return true;
    }

    function drawLadderCandles(g, model, dims, colX, top, colours) {
      var up = colours.up, down = colours.down;
      var topPrice = model.levels[0].price;
      var priceY = function (p) { return top + dims.row / 2 + (topPrice - p) / model.band * dims.row; };
      var seen = new Set();
      model.candles.forEach(function (k, i) {
        if (!k || seen.has(k.time)) return;
        seen.add(k.time);
        if (![k.open, k.high, k.low, k.close].every(isNum)) return;
        var yHigh = priceY(k.high), yLow = priceY(k.low);
        if (yLow < top || yHigh > top + 7 * dims.row) return;
        var x0 = colX(i);
        g.save();
        g.beginPath();
        g.rect(x0, top, dims.col, 7 * dims.row);
        g.clip();
        g.globalAlpha = 0.72;
        var colour = k.close >= k.open ? up : down;
        g.fillStyle = colour;
        var cx = x0 + dims.col / 2;
        g.fillRect(cx - 0.75, yHigh, 1.5, Math.max(1.5, yLow - yHigh));
        var bw = Math.max(7, Math.min(dims.col - 6, Math.round(dims.col * 0.6)));
        var yo = priceY(k.open), yc = priceY(k.close);
        g.fillRect(cx - bw / 2, Math.min(yo, yc), bw, Math.max(1.5, Math.abs(yc - yo)));
        g.restore();
      });
    }

    return {
      drawOrderbookHeatmap: drawOrderbookHeatmap,
      drawMagnifier: drawMagnifier,
      buildMagnifierModel: function (time, price) { var s = state(); return s ? buildMagnifierModel(s, time, price) : null; },
      getColumnCache: function () { return columnCache; },
    };
  }

  global.KSV_orderbookHeatmapPainter = {
    createOrderbookHeatmapPainter: createOrderbookHeatmapPainter,
    buildColorTable: buildColorTable,
    mergePaintedRows: mergePaintedRows,
    aggregateLevels: aggregateLevels,
    magnitudeWindow: magnitudeWindow,
    placeMagnifier: placeMagnifier,
  };
})(typeof window !== 'undefined' ? window : globalThis);
