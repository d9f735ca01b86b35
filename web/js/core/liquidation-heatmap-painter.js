// Paints the liquidation heatmap behind the candles: one column per candle of the model, one cell
// per price bin, written into a pixel buffer (or batched as rectangles where the context has none),
// with the last picture kept aside so that a pan moves it and paints only the strip it exposes.
// Part of the overlay renderers, which create it with their context and shared helpers.
(function (global) {
  'use strict';

  const FALLBACK_TF_SEC = 900;

  function clampLocal(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  // ---- heatmap colour table in packed pixels --------------------------------------------------

  const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const parsedLuts = new WeakMap();

  function parseLut(lut) {
    let parsed = parsedLuts.get(lut);
    if (parsed) return parsed;
    parsed = new Float64Array(lut.length * 4);
    for (let i = 0; i < lut.length; i++) {
      const m = /rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)/i.exec(String(lut[i]));
      if (!m) continue; // transparent
      parsed[i * 4] = Number(m[1]);
      parsed[i * 4 + 1] = Number(m[2]);
      parsed[i * 4 + 2] = Number(m[3]);
      parsed[i * 4 + 3] = m[4] === undefined ? 1 : Number(m[4]);
    }
    parsedLuts.set(lut, parsed);
    return parsed;
  }

  // putImageData ignores globalAlpha, so the paint's alpha goes into every entry.
  function packLut(lut, alpha) {
    const parsed = parseLut(lut);
    const packed = new Uint32Array(lut.length);
    for (let i = 0; i < lut.length; i++) {
      const r = parsed[i * 4] & 255;
      const g = parsed[i * 4 + 1] & 255;
      const b = parsed[i * 4 + 2] & 255;
      const a = Math.round(clampLocal(parsed[i * 4 + 3] * alpha, 0, 1) * 255);
      packed[i] = LITTLE_ENDIAN ? ((a << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | a) >>> 0;
    }
    return packed;
  }

  function median(values) {
    if (!values.length) return NaN;
    const s = values.slice().sort((a, b) => a - b);
    const mid = s.length >> 1;
    return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
  }

  // h: the renderers' context and state, their guarded calls and canvas helpers.
  function createLiquidationHeatmapPainter(h) {
    const c = h.ctx, state = h.state, callOr = h.callOr, clear = h.clear, clamp01 = h.clamp01,
      isNum = h.isNum, safe = h.safe, cssSize = h.cssSize, lowerBoundByTime = h.lowerBoundByTime,
      upperBoundByTime = h.upperBoundByTime;
    // Reused between heatmap paints so panning does not allocate a canvas-sized buffer per frame.
    let pixelBuffer = null;

    function timeframeSeconds(columns, last) {
      const sec = callOr('getTimeframeSeconds', null);
      if (isNum(sec) && sec > 0) return sec;
      for (let i = last; i > 0; i--) {
        const gap = columns[i].time - columns[i - 1].time;
        if (gap > 0) return gap;
      }
      return FALLBACK_TF_SEC;
    }

    function visibleColumnRange(columns, range) {
      const from = Number(range.from);
      const to = Number(range.to);
      if (!isNum(from) || !isNum(to)) return null;
      const first = lowerBoundByTime(columns, from);
      let end = upperBoundByTime(columns, to); // exclusive
      // The next column just past the edge still shows partly; one and a half bars reach it.
      if (end < columns.length && columns[end].time <= to + 1.5 * timeframeSeconds(columns, Math.min(end, columns.length - 1))) end += 1;
      return end > first ? { first, end } : null;
    }

    function pointsMax(col) {
      const points = safe(() => col.points, null);
      let max = 0;
      if (Array.isArray(points)) for (let i = 0; i < points.length; i++) if (points[i] && points[i].value > max) max = points[i].value;
      return max;
    }

    // The buffer cleared over columns [lo, hi) only: that strip is all a paint writes.
    function pixelBufferFor(g, canvas, lo, hi) {
      const W = canvas.width | 0;
      const Hd = canvas.height | 0;
      if (typeof g.createImageData !== 'function' || typeof g.putImageData !== 'function' || !(W > 0) || !(Hd > 0)) return null;
      if (!pixelBuffer || pixelBuffer.w !== W || pixelBuffer.h !== Hd) {
        const image = safe(() => g.createImageData(W, Hd), null);
        pixelBuffer = image && image.data ? { w: W, h: Hd, image, u32: new Uint32Array(image.data.buffer) } : null;
      }
      if (!pixelBuffer) return null;
      const u32 = pixelBuffer.u32;
      if (lo <= 0 && hi >= W) u32.fill(0);
      else for (let y = 0, row = 0; y < Hd; y++, row += W) u32.fill(0, row + lo, row + hi);
      return pixelBuffer;
    }

    // Rectangles batched by colour, so each colour is set once per paint; used where the
    // context offers no pixel buffer and for columns given as plain cell lists.
    function createRectSink(g, lut, alpha) {
      const buckets = new Array(lut.length);
      return {
        cell(x0, x1, y0, y1, index) {
          (buckets[index] || (buckets[index] = [])).push(x0, y0, x1 - x0, y1 - y0);
        },
        finish() {
          g.save();
          if (typeof g.setTransform === 'function') g.setTransform(1, 0, 0, 1, 0, 0);
          g.globalAlpha = alpha;
          for (let i = 0; i < buckets.length; i++) {
            const rects = buckets[i];
            if (!rects) continue;
            g.fillStyle = lut[i];
            for (let k = 0; k < rects.length; k += 4) g.fillRect(rects[k], rects[k + 1], rects[k + 2], rects[k + 3]);
          }
          g.restore();
        },
      };
    }

    function paletteTable(s) {
      callOr('getHeatColor', null, 0, 1); // builds the palette table when it is missing
      const lut = s.heatmap.lut;
      if (Array.isArray(lut) && lut.length) return lut;
      const table = new Array(256);
      for (let i = 0; i < 256; i++) table[i] = callOr('getHeatColor', 'rgba(0,0,0,0)', (i + 0.5) / 255, 1);
      return table;
    }

    function contrastMax(s, visibleMax, fast) {
      const hm = s.heatmap;
      const overallMax = Number(s.market.maxHeatmapValue) || 0;
      if (!hm.autoContrast) return fast ? overallMax || 1 : visibleMax;
      const v = visibleMax || overallMax;
      const k = fast ? 0.1 : 0.22;
      const prev = Number(hm.autoMax) || 0;
      hm.autoMax = prev ? prev * (1 - k) + v * k : v;
      return hm.autoMax || overallMax;
    }

    // Device-pixel x span of a column centred on its x, clipped to [lo, hi); null when off it.
    // Edges are rounded relative to where logical index 0 sits (`origin`, device pixels), so a
    // pan by any fraction of a pixel moves every column by the same whole number of pixels and
    // what is painted can be moved instead of painted again.
    function columnSpan(xCss, ratio, half, lo, hi, origin) {
      const xc = xCss * ratio;
      if (!isNum(xc)) return null;
      const base = Math.round(origin);
      let x0 = base + Math.round(xc - origin - half);
      let x1 = base + Math.round(xc - origin + half);
      if (x1 <= x0) x1 = x0 + 1;
      if (x1 <= lo || x0 >= hi) return null;
      return [x0 < lo ? lo : x0, x1 > hi ? hi : x1];
    }

    // Device x of logical index 0 and the bar spacing in device pixels, NaN when unknown.
    function logicalOrigin(ts, ratio) {
      const x0 = safe(() => ts.logicalToCoordinate(0), null);
      const x1 = safe(() => ts.logicalToCoordinate(1), null);
      return isNum(x0) && isNum(x1) ? { origin: x0 * ratio, spacing: (x1 - x0) * ratio } : { origin: NaN, spacing: NaN };
    }

    // The last heatmap paint, copied aside so that a pan can move it: what the picture depends
    // on beside the horizontal position, and where logical index 0 sat.
    let heatmapCache = null;
    let projectionCache = null;

    function backCanvasFor(canvas) {
      const d = global.document;
      if (!d || typeof d.createElement !== 'function') return null;
      const back = heatmapCache && heatmapCache.back ? heatmapCache.back : safe(() => d.createElement('canvas'), null);
      const bg = back && safe(() => back.getContext('2d'), null);
      if (!bg) return null;
      if (back.width !== canvas.width) back.width = canvas.width;
      if (back.height !== canvas.height) back.height = canvas.height;
      return { back, bg };
    }

    function keepHeatmap(canvas, record) {
      const b = record ? backCanvasFor(canvas) : null;
      if (!b) {
        heatmapCache = null;
        return;
      }
      b.bg.setTransform(1, 0, 0, 1, 0, 0);
      b.bg.globalAlpha = 1;
      b.bg.globalCompositeOperation = 'copy';
      b.bg.drawImage(canvas, 0, 0);
      b.bg.globalCompositeOperation = 'source-over';
      heatmapCache = Object.assign(record, { back: b.back });
    }

    // Moves the kept picture by dx device pixels onto the cleared canvas.
    function blitHeatmap(g, dx) {
      g.save();
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.globalAlpha = 1;
      g.drawImage(heatmapCache.back, dx, 0);
      g.restore();
    }

    // An empty heatmap canvas is hidden, so the window does not blend it into every frame.
    function shown(canvas, on) {
      const style = canvas.style;
      if (style && (style.visibility === 'hidden') === on) style.visibility = on ? '' : 'hidden';
    }

    function lastStep(list) {
      const n = Array.isArray(list) ? list.length : 0;
      return n > 1 && list[n - 1] && list[n - 2] ? list[n - 1].time - list[n - 2].time : null;
    }

    function drawHeatmap() {
      const s = state();
      const canvas = c.heatmap;
      const g = c.heatmapCtx;
      if (!s || !canvas || !g || !s.heatmap || !s.market) return;
      const columns = s.market.heatmapPerCandle;
      const ts = s.heatmap.enabled && Array.isArray(columns) && columns.length ? callOr('getMainTimeScale', null) : null;
      const range = ts ? safe(() => ts.getVisibleRange(), null) : null;
      const vis = range ? visibleColumnRange(columns, range) : null;
      // While the columns for new candles are being built, the last picture stands in when the
      // old ones lie off the new range or are of another timeframe (squeezed to slivers).
      if (range && s.heatmap.building && heatmapCache && (!vis || lastStep(columns) !== lastStep(s.market.candles))) return;
      if (!vis) {
        clear(g, canvas);
        heatmapCache = null;
        shown(canvas, false);
        return;
      }
      shown(canvas, true);
      const fast = !!callOr('isInteractingNow', false);
      const size = cssSize(canvas, g);
      const count = vis.end - vis.first;
      const stride = fast ? Math.max(1, Math.ceil(count / Math.max(120, Math.floor(size.w / 4)))) : 1;
      // Strided columns are picked by their index in the model, so a pan keeps the same ones.
      const start = (stride - (vis.first % stride)) % stride;

      const xs = new Float64Array(count);
      const gaps = [];
      let prevX = null;
      let positions = 0;
      for (let i = 0; i < count; i++) {
        const x = callOr('toX', null, columns[vis.first + i].time);
        xs[i] = isNum(x) ? x : NaN;
        if (isNum(x) && positions < 60) {
          positions += 1;
          if (prevX !== null) gaps.push(Math.abs(x - prevX));
          prevX = x;
        }
      }
      let colWidth = positions < 3 ? 6 : Math.max(1, median(gaps));
      if (!isNum(colWidth)) colWidth = 6;
      if (fast) colWidth = Math.min(32, Math.max(colWidth, colWidth * stride));

      const ratio = canvas.width / (size.w || 1);
      const Wd = canvas.width | 0;
      const Hd = canvas.height | 0;
      const half = colWidth * ratio / 2;
      const meta = s.market.heatmapMeta || {};
      const step = meta.rangeStep > 0 ? meta.rangeStep : 100;
      const lut = paletteTable(s);
      const alpha = clamp01(s.heatmap.opacity) * (fast ? 0.75 : 1);
      const axis = logicalOrigin(ts, ratio);

      // Bin edges projected once per price scale; each cell runs from its lower price edge to
      // the next bin's, because bins hold [price, price + step). A pan keeps the scale, and a
      // paint projects every bin of the model, seen or not, for the strip it exposes.
      const scaleKey = [Hd, ratio, callOr('toY', null, 0), callOr('toY', null, 1), callOr('toY', null, 1e6)].join('|');
      if (!projectionCache || projectionCache.key !== scaleKey) projectionCache = { key: scaleKey, map: new Map() };
      const projections = projectionCache.map;
      function deviceY(price) {
        let y = projections.get(price);
        if (y === undefined) {
          const v = callOr('toY', null, price);
          y = isNum(v) ? v * ratio : NaN;
          projections.set(price, y);
        }
        return y;
      }
      function rowsOf(lowPrice, highPrice, out) {
        const yLow = deviceY(lowPrice);
        const yHigh = deviceY(highPrice);
        if (!isNum(yLow) || !isNum(yHigh)) return false;
        const top = Math.round(Math.min(yLow, yHigh));
        let bottom = Math.round(Math.max(yLow, yHigh));
        if (bottom <= top) bottom = top + 1;
        if (bottom <= 0 || top >= Hd) return false;
        out[0] = top < 0 ? 0 : top;
        out[1] = bottom > Hd ? Hd : bottom;
        return true;
      }

      const model = global.KSV_heatmap;
      const first = columns[vis.first];
      const store = first && first.store;
      const cursor = store && model && typeof model.openColumnCursor === 'function' ? model.openColumnCursor(store) : null;

      let visibleMax = 0;
      for (let i = start; i < count; i += stride) {
        const col = columns[vis.first + i];
        const m = cursor && col.store === store ? storeColumnMax(cursor, col.index) : pointsMax(col);
        if (m > visibleMax) visibleMax = m;
      }
      let M = contrastMax(s, visibleMax, fast);
      if (!(M > 0)) {
        clear(g, canvas);
        heatmapCache = null;
        return;
      }

      // Everything the picture depends on but the horizontal position: when it is unchanged the
      // last picture is moved and only the newly exposed strip is painted.
      const last = columns[columns.length - 1];
      const key = [Wd, Hd, ratio, axis.spacing, deviceY(0), deviceY(1e6), fast, stride, half, alpha, step, columns.length,
        store ? store.count : -1, Number(s.market.maxHeatmapValue) || 0].join('|');
      let lo = 0;
      let hi = Wd;
      const hc = heatmapCache;
      // Auto contrast eases the scale maximum towards the visible one; a move smaller than one
      // colour step keeps the picture, which is painted on with the maximum it was made with.
      const sameScale = hc && (hc.M === M || (s.heatmap.autoContrast && Math.abs(hc.M - M) * (lut.length - 1) < hc.M));
      const dx = hc && isNum(axis.origin) ? Math.round(axis.origin) - Math.round(hc.origin) : NaN;
      const moved = hc && sameScale && hc.key === key && hc.columns === columns && hc.last === last && hc.lut === lut && isNum(dx) && Math.abs(dx) < Wd;
      clear(g, canvas);
      if (moved) {
        M = hc.M;
        if (dx === 0) {
          blitHeatmap(g, 0);
          lo = hi = 0;
        } else {
          blitHeatmap(g, dx);
          if (dx > 0) hi = dx;
          else lo = Wd + dx;
        }
      }
      const origin = isNum(axis.origin) ? axis.origin : 0;
      if (hi > lo) {
        const px = cursor ? pixelBufferFor(g, canvas, lo, hi) : null;
        if (cursor && px) {
          paintStoreColumns(s, g, px, cursor, store, columns, vis, start, stride, xs, M,
            { ratio, half, lo, hi, origin, Hd, fast, lut, alpha, rowsOf });
        } else {
          paintCellColumns(g, cursor, store, columns, vis, start, stride, xs, M, step,
            { ratio, half, lo, hi, origin, fast, lut, alpha, rowsOf });
        }
      }
      g.globalAlpha = 1;
      keepHeatmap(canvas, isNum(axis.origin) ? { key, columns, last, lut, M, origin: axis.origin } : null);
    }

    // Columns given as plain cell lists (or a context without a pixel buffer), painted as
    // rectangles clipped to [lo, hi).
    function paintCellColumns(g, cursor, store, columns, vis, start, stride, xs, M, step, o) {
      const count = vis.end - vis.first;
      const skipAtOrBelow = o.fast ? 0.03 * M : 0;
      const scale = (o.lut.length - 1) / M;
      const sink = createRectSink(g, o.lut, o.alpha);
      const out = [0, 0];
      for (let i = start; i < count; i += stride) {
        const col = columns[vis.first + i];
        const span = col ? columnSpan(xs[i], o.ratio, o.half, o.lo, o.hi, o.origin) : null;
        if (!span) continue;
        if (cursor && col.store === store) {
          if (!cursor.seek(col.index) || cursor.isSkipped(col.index)) continue;
          for (let b = 0; b < store.nBins; b++) {
            const v = cursor.flash ? cursor.main[b] + cursor.flash[b] : cursor.main[b];
            if (!(v > skipAtOrBelow)) continue;
            const low = (store.firstIndex + b) * store.step;
            if (!o.rowsOf(low, (store.firstIndex + b + 1) * store.step, out)) continue;
            sink.cell(span[0], span[1], out[0], out[1], v >= M ? o.lut.length - 1 : Math.floor(v * scale));
          }
          continue;
        }
        const points = safe(() => col.points, null);
        if (!Array.isArray(points)) continue;
        for (let p = 0; p < points.length; p++) {
          const cell = points[p];
          if (!cell || !isNum(cell.priceRange) || !isNum(cell.value) || !(cell.value > skipAtOrBelow)) continue;
          if (!o.rowsOf(cell.priceRange, cell.priceRange + step, out)) continue;
          sink.cell(span[0], span[1], out[0], out[1], cell.value >= M ? o.lut.length - 1 : Math.floor(cell.value * scale));
        }
      }
      sink.finish(g);
    }

    function storeColumnMax(cursor, k) {
      if (!cursor.seek(k) || cursor.isSkipped(k)) return 0;
      const main = cursor.main;
      const flash = cursor.flash;
      let max = 0;
      for (let b = 0; b < main.length; b++) {
        const v = flash ? main[b] + flash[b] : main[b];
        if (v > max) max = v;
      }
      return max;
    }

    // The model's columns written row by row into the pixel buffer: one walk over the columns
    // collects the column maxima and the values of the bins on screen, then each bin's first
    // pixel row is painted and copied down over the bin's other rows.
    function paintStoreColumns(s, g, px, cursor, store, columns, vis, start, stride, xs, M, o) {
      const n = store.nBins;
      const rowTop = new Int32Array(n);
      const rowBottom = new Int32Array(n);
      const out = [0, 0];
      let binLo = n;
      let binHi = -1;
      for (let b = 0; b < n; b++) {
        if (o.rowsOf((store.firstIndex + b) * store.step, (store.firstIndex + b + 1) * store.step, out)) {
          rowTop[b] = out[0];
          rowBottom[b] = out[1];
          if (b < binLo) binLo = b;
          binHi = b;
        }
      }
      const count = vis.end - vis.first;
      const ncols = Math.max(0, Math.ceil((count - start) / stride));
      const nvis = Math.max(0, binHi - binLo + 1);
      const values = new Float32Array(ncols * nvis); // bin-major: values[(b - binLo) * ncols + column]
      const spanX0 = new Int32Array(ncols);
      const spanX1 = new Int32Array(ncols);
      for (let i = start, ci = 0; i < count; i += stride, ci++) {
        const col = columns[vis.first + i];
        if (!col || col.store !== store) continue;
        const span = columnSpan(xs[i], o.ratio, o.half, o.lo, o.hi, o.origin);
        if (!span || !(storeColumnMax(cursor, col.index) > 0)) continue;
        spanX0[ci] = span[0];
        spanX1[ci] = span[1];
        const main = cursor.main;
        const flash = cursor.flash;
        for (let b = binLo; b <= binHi; b++) values[(b - binLo) * ncols + ci] = flash ? main[b] + flash[b] : main[b];
      }
      const skipAtOrBelow = o.fast ? 0.03 * M : 0;
      const last = o.lut.length - 1;
      const scale = last / M;
      const colors = packLut(o.lut, o.alpha);
      const W = px.w;
      const u32 = px.u32;
      // A pixel row belongs to the first bin that reaches it, so sub-pixel bins never wipe a
      // neighbour's row when the row is copied.
      const claimed = new Uint8Array(o.Hd);
      for (let b = binLo; b <= binHi; b++) {
        const base = (b - binLo) * ncols;
        let source = -1;
        for (let y = rowTop[b]; y < rowBottom[b]; y++) {
          if (claimed[y]) continue;
          claimed[y] = 1;
          if (source >= 0) {
            u32.copyWithin(y * W + o.lo, source * W + o.lo, source * W + o.hi);
            continue;
          }
          source = y;
          const row = y * W;
          for (let ci = 0; ci < ncols; ci++) {
            const v = values[base + ci];
            if (!(v > skipAtOrBelow)) continue;
            const color = colors[v >= M ? last : Math.floor(v * scale)];
            if (!color) continue;
            const x1 = row + spanX1[ci];
            for (let x = row + spanX0[ci]; x < x1; x++) u32[x] = color;
          }
        }
      }
      g.putImageData(px.image, 0, 0, o.lo, 0, o.hi - o.lo, o.Hd);
    }

    return { drawHeatmap };
  }

  global.KSV_liquidationHeatmapPainter = { createLiquidationHeatmapPainter };
})(typeof window !== 'undefined' ? window : globalThis);
