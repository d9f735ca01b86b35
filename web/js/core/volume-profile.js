// The volume-profile side canvas left of the main price axis: the traded-volume profile of the
// loaded candles, the liquidation profile of the liquidation heatmap's bins, and the live
// order-book profile of resting bids and asks (repainted at most four times a second).
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  var AXIS_MIN_WIDTH = 90;
  var TIME_AXIS_PX = 28;
  var LIVE_REPAINT_MS = 250;
  var FALLBACK_RGB = '98,169,255';
  var BID_RGB = '38,166,154';
  var ASK_RGB = '239,83,80';

  function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }
  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
  function hexRgb(color) {
    var m = /^#([0-9a-f]{6})$/i.exec(String(color || '').trim());
    if (!m) return null;
    var n = parseInt(m[1], 16);
    return ((n >> 16) & 255) + ',' + ((n >> 8) & 255) + ',' + (n & 255);
  }
  function lutRgb(lut, ratio) {
    if (!Array.isArray(lut) || !lut.length) return FALLBACK_RGB;
    var entry = lut[Math.round(clamp(ratio, 0, 1) * 255)];
    var m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/i.exec(String(entry || ''));
    return m ? m[1] + ',' + m[2] + ',' + m[3] : FALLBACK_RGB;
  }

  // Canvas width for a container width: 15 %, between 80 and 180 px.
  function canvasWidthFor(containerWidth) {
    return Math.min(180, Math.max(80, Math.round(0.15 * (Number(containerWidth) || 0))));
  }

  function createVolumeProfile(ctx) {
    var c = ctx || {};
    var canvas = null;
    var unsubscribe = null;
    var liveTimer = null;
    var lastLiveRepaint = 0;
    var liqFallback = { candles: null, timeframe: null, model: null };

    function state() { return typeof c.getState === 'function' ? c.getState() : c.state; }
    var call = global.KSV_engineContext.create(c, '[vpvr]').call;
    function now() { return typeof c.nowMs === 'function' ? c.nowMs() : Date.now(); }
    function live() { return global.KSV_orderbookLive || null; }

    function dropLive() {
      if (unsubscribe) { unsubscribe(); unsubscribe = null; }
      if (liveTimer) { clearTimeout(liveTimer); liveTimer = null; }
    }
    function onLiveSnapshot() {
      if (liveTimer) return;
      liveTimer = setTimeout(function () {
        liveTimer = null;
        lastLiveRepaint = now();
        applyVpvrOverlay();
        var s = state();
        if (s && s.orderbookHeatmapDrawer && s.orderbookHeatmapDrawer.open) {
          var ui = global.KSV_ui;
          if (ui && typeof ui.syncOrderbookHeatmapDrawerUi === 'function') ui.syncOrderbookHeatmapDrawerUi();
        }
      }, Math.max(0, LIVE_REPAINT_MS - (now() - lastLiveRepaint)));
    }
    function removeCanvas() {
      painted = null;
      if (canvas && canvas.parentNode) { try { canvas.parentNode.removeChild(canvas); } catch (_) { /* gone */ } }
      canvas = null;
    }

    function ensureCanvas() {
      var container = call('getContainer');
      if (!container) return null;
      if (!canvas || canvas.parentNode !== container) {
        removeCanvas();
        try {
          canvas = container.ownerDocument.createElement('canvas');
          canvas.className = 'vpvr-side-canvas';
          canvas.style.position = 'absolute';
          canvas.style.top = '0';
          canvas.style.zIndex = '5';
          canvas.style.pointerEvents = 'none';
          container.appendChild(canvas);
        } catch (_) {
          canvas = null;
          return null;
        }
      }
      // Beside the price axis as wide as it is drawn: the panels share the widest axis, and
      // at the minimum width the profile would lie over its labels.
      var axisW = Number(call('getPriceAxisWidth'));
      var right = Math.max(AXIS_MIN_WIDTH, isFinite(axisW) ? Math.round(axisW) : 0) + 'px';
      if (canvas.style.right !== right) canvas.style.right = right;
      var size = containerSize(container);
      var w = canvasWidthFor(size.w);
      var owner = call('getBottomTimeAxisOwner');
      var h = Math.max(1, size.h - (owner === undefined || owner === 'main' ? TIME_AXIS_PX : 0));
      var ratio = global.devicePixelRatio || 1;
      if (canvas.style.width !== w + 'px') canvas.style.width = w + 'px';
      if (canvas.style.height !== h + 'px') canvas.style.height = h + 'px';
      if (canvas.width !== Math.round(w * ratio)) canvas.width = Math.round(w * ratio);
      if (canvas.height !== Math.round(h * ratio)) canvas.height = Math.round(h * ratio);
      var g = canvas.getContext ? canvas.getContext('2d') : null;
      if (!g) return null;
      return { g: g, w: w, h: h, ratio: ratio, owner: owner };
    }

    // The container's size, read once per size (a resize observer drops it): the profile is
    // asked on every frame of a pan, after that frame's style writes.
    var sized = null;
    var sizeObserver = null;
    function containerSize(container) {
      if (sized && sized.el === container) return sized;
      var next = { el: container, w: container.clientWidth || 0, h: container.clientHeight || 0 };
      var RO = global.ResizeObserver;
      if (typeof RO !== 'function') return next;
      if (!sizeObserver) sizeObserver = new RO(function () { sized = null; });
      sizeObserver.disconnect();
      sizeObserver.observe(container);
      sized = next;
      return sized;
    }

    // Everything the picture reads: when none of it changed (a pan that leaves the price scale
    // as it was), what is painted stays.
    var painted = null;
    function pictureOf(s, d, candles) {
      var ind = s.indicators || {};
      var m = s.market || {};
      var cols = m.heatmapPerCandle;
      var last = candles[candles.length - 1];
      var L = live();
      var params = s.indicatorParams && s.indicatorParams.vpvr;
      var liq = s.vpvrLiq || {};
      var ob = s.orderbookVpvr || {};
      return {
        key: [d.w, d.h, d.ratio, d.owner, yOf(1000), yOf(30000), yOf(100000), !!ind.vpvr, !!ind.vpvrLiq, !!ind.orderbookVpvr,
          candles.length, last && last.close, last && last.volume, params && params.bins, call('getTimeframe'),
          appearance(s, 'vpvr'), appearance(s, 'vpvrLiq'), appearance(s, 'orderbookVpvr'), liq.width, liq.opacity,
          m.maxHeatmapValue, m.heatmapMeta && m.heatmapMeta.rangeStep, Array.isArray(cols) ? cols.length : -1,
          ob.exchange, ob.width, ob.opacity, ob.magnitudeFloor].join('|'),
        refs: [canvas, candles, last, s.heatmap && s.heatmap.lut, m.heatmapPersistentBins, cols, Array.isArray(cols) ? cols[cols.length - 1] : null,
          ind.orderbookVpvr && L && typeof L.getSnapshot === 'function' ? L.getSnapshot() : null],
      };
    }
    function samePicture(a, b) {
      if (!a || !b || a.key !== b.key) return false;
      for (var i = 0; i < a.refs.length; i++) if (a.refs[i] !== b.refs[i]) return false;
      return true;
    }

    function yOf(price) {
      var series = call('getCandleSeries');
      if (!series || !isNum(price)) return null;
      var y = null;
      try { y = series.priceToCoordinate(price); } catch (_) { y = null; }
      return isNum(y) ? y : null;
    }
    // A bar from price lo to price hi, at least 1 px high; null when a price has no y.
    function extent(lo, hi) {
      var a = yOf(hi), b = yOf(lo);
      if (a === null || b === null) return null;
      var top = Math.min(a, b);
      return { top: top, h: Math.max(1, Math.max(a, b) - top) };
    }

    function appearance(s, key) {
      var map = s.indicatorAppearance || {};
      var S = global.KSV_indicatorSettings;
      // A default colour is not a pick: the profile then takes the heatmap's colours.
      var ap = map[key] && S && typeof S.chosenAppearance === 'function' ? S.chosenAppearance(map[key]) : map[key];
      return ap && hexRgb(ap.color);
    }

    function drawVolume(s, d, candles) {
      var lib = global.KSV_indicators;
      if (!lib || typeof lib.vpvr !== 'function') return;
      var params = s.indicatorParams && s.indicatorParams.vpvr;
      var bins = lib.vpvr(candles, (params && params.bins) || 50) || [];
      if (!bins.length) return;
      var g = bins.length > 1 ? Math.abs(bins[1].price - bins[0].price) / 2 : 1;
      var max = 0;
      bins.forEach(function (b) { if (b.volume > max) max = b.volume; });
      if (!(max > 0)) return;
      var own = appearance(s, 'vpvr');
      var lut = s.heatmap && s.heatmap.lut;
      bins.forEach(function (b) {
        var e = extent(b.price - g, b.price + g);
        if (!e || !(b.volume > 0)) return;
        var ratio = b.volume / max;
        var len = ratio * (d.w - 4);
        d.g.fillStyle = 'rgba(' + (own || lutRgb(lut, ratio)) + ',0.45)';
        d.g.fillRect(d.w - 4 - len, e.top, len, e.h);
      });
    }

    // The heatmap's bins, or a model built here once per candle list and timeframe.
    function liquidationBins(s, candles) {
      var m = s.market || {};
      if (m.heatmapPersistentBins && m.maxHeatmapValue > 0) {
        return { bins: m.heatmapPersistentBins, max: m.maxHeatmapValue, step: (m.heatmapMeta && m.heatmapMeta.rangeStep) || 0 };
      }
      var H = global.KSV_heatmap;
      if (!H || typeof H.buildLiquidationHeatmapData !== 'function') return null;
      var tf = call('getTimeframe') || constants().TIMEFRAME;
      if (liqFallback.candles !== candles || liqFallback.timeframe !== tf) {
        var built = null;
        try { built = H.buildLiquidationHeatmapData(candles, tf, 120); } catch (_) { built = null; }
        liqFallback = { candles: candles, timeframe: tf, model: built };
      }
      var model = liqFallback.model;
      if (!model || !model.persistentBins || !(model.maxValue > 0)) return null;
      return { bins: model.persistentBins, max: model.maxValue, step: (model.meta && model.meta.rangeStep) || 0 };
    }

    function drawLiquidation(s, d, candles) {
      var src = liquidationBins(s, candles);
      if (!src) return;
      var cfg = s.vpvrLiq || {};
      var width = isNum(Number(cfg.width)) ? Number(cfg.width) : 0.6;
      var opacity = isNum(Number(cfg.opacity)) ? Number(cfg.opacity) : 0.75;
      var own = appearance(s, 'vpvrLiq');
      var lut = s.heatmap && s.heatmap.lut;
      var step = src.step > 0 ? src.step : 1;
      var entries = src.bins instanceof Map ? Array.from(src.bins.entries())
        : Object.keys(src.bins).map(function (k) { return [Number(k), src.bins[k]]; });
      entries.forEach(function (pair) {
        var price = Number(pair[0]), v = Number(pair[1]);
        if (!(v > 0) || !isNum(price)) return;
        // Bins hold [price, price + step): the bar spans the bin, not a half step around it.
        var e = extent(price, price + step);
        if (!e) return;
        var ratio = v / src.max;
        var len = ratio * (d.w - 4) * width;
        d.g.fillStyle = 'rgba(' + (own || lutRgb(lut, ratio)) + ',' + opacity + ')';
        d.g.fillRect(d.w - 4 - len, e.top, len, e.h);
      });
    }

    function drawOrderbook(s, d) {
      var L = live();
      var snap = L && typeof L.getSnapshot === 'function' ? L.getSnapshot() : null;
      if (!snap) return;
      var cfg = s.orderbookVpvr || {};
      var ex = cfg.exchange || 'all';
      var book = null;
      if (ex === 'all') book = snap.aggregate || null;
      else (snap.exchanges || []).forEach(function (e) { if (e && e.exchange === ex && !e.stale && e.book) book = e.book; });
      if (!book) return;
      var bids = Array.isArray(book.bids) ? book.bids : [];
      var asks = Array.isArray(book.asks) ? book.asks : [];
      if (!bids.length && !asks.length) return;
      var bucket = Number(snap.bucketSize);
      var g = (isNum(bucket) && bucket > 0 ? bucket : 5) / 2;
      var largest = 0;
      bids.concat(asks).forEach(function (l) { if (l[1] > largest) largest = l[1]; });
      var Lmax = Math.log1p(Math.max(1e-9, largest));
      var floorFrac = clamp(Number(cfg.magnitudeFloor) || 0, 0, 0.95);
      var floor = floorFrac > 0 ? Math.expm1(Lmax * floorFrac) : 0;
      var width = clamp(isNum(Number(cfg.width)) ? Number(cfg.width) : 0.85, 0.3, 1);
      var opacity = clamp(isNum(Number(cfg.opacity)) ? Number(cfg.opacity) : 0.7, 0.15, 0.95);
      var own = appearance(s, 'orderbookVpvr');
      [[bids, BID_RGB], [asks, ASK_RGB]].forEach(function (side) {
        side[0].forEach(function (l) {
          var p = Number(l[0]), q = Number(l[1]);
          if (!(q > 0) || q < floor) return;
          var e = extent(p - g, p + g);
          if (!e) return;
          var f = clamp(Math.log1p(q) / Lmax, 0, 1);
          var alpha = Math.min(0.95, opacity * (0.18 + Math.pow(f, 1.2) * 0.62));
          d.g.fillStyle = 'rgba(' + (own || side[1]) + ',' + alpha.toFixed(3) + ')';
          var len = f * (d.w - 4) * width;
          d.g.fillRect(d.w - 4 - len, e.top, len, e.h);
        });
      });
    }

    function applyVpvrOverlay() {
      var s = state();
      if (!s) return;
      var ind = s.indicators || {};
      var L = live();
      // The live book is followed only while live updates are wanted.
      var follow = ind.orderbookVpvr && !(s.live && s.live.enabled === false);
      if (follow && !unsubscribe && L && typeof L.subscribe === 'function') unsubscribe = L.subscribe(onLiveSnapshot);
      if (!follow && unsubscribe) dropLive();
      var candles = (s.market && s.market.candles) || [];
      if (!(ind.vpvr || ind.vpvrLiq || ind.orderbookVpvr) || !candles.length) {
        removeCanvas();
        dropLive();
        return;
      }
      var d = ensureCanvas();
      if (!d) {
        painted = null;
        return;
      }
      var picture = pictureOf(s, d, candles);
      if (samePicture(picture, painted)) return;
      painted = picture;
      d.g.setTransform(d.ratio, 0, 0, d.ratio, 0, 0);
      d.g.clearRect(0, 0, d.w, d.h);
      if (ind.vpvr) drawVolume(s, d, candles);
      if (ind.vpvrLiq) drawLiquidation(s, d, candles);
      if (ind.orderbookVpvr) drawOrderbook(s, d);
    }

    return { applyVpvrOverlay: applyVpvrOverlay, getCanvas: function () { return canvas; } };
  }

  global.KSV_volumeProfile = { createVolumeProfile: createVolumeProfile, canvasWidthFor: canvasWidthFor };
})(typeof window !== 'undefined' ? window : globalThis);
