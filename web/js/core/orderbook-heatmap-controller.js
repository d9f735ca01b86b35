// The terminal's side of the order-book heatmap data: starts, re-keys and stops the history
// service from the indicator switch and the main chart's visible range, and stores what it emits.
(function (global) {
  'use strict';

  var VIEWPORT_DEBOUNCE_MS = 260;
  // A playing replay moves the view every step (every 60 ms at 50x); re-keying the data on each
  // one would start a multi-megabyte load per step, each aborting the one before. The request
  // pads the view by 12 % each side: at 50x half a second reveals 8 bars, inside the padding of
  // a view of 70 bars or more.
  var PLAYING_REKEY_MS = 500;

  function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }

  function createOrderbookHeatmapController(ctx) {
    var c = ctx || {};
    var viewportTimer = null;
    var rekeyTimer = null;
    var lastStartAt = -Infinity;

    function state() { return typeof c.getState === 'function' ? c.getState() : c.state; }
    var call = global.KSV_engineContext.create(c, '[orderbook-heatmap]').invoke;
    function service() { return global.KSV_orderbookHeatmapData || null; }
    var pageForwards = global.KSV_engineContext.forPage('[orderbook-heatmap]');
    function ui() {
      return pageForwards.moduleCall.apply(null, ['KSV_ui'].concat(Array.prototype.slice.call(arguments)));
    }

    // Range and point count of the view: the visible time range padded by 12 % (at least 15
    // minutes) each side, and one point per two CSS pixels of the heatmap canvas.
    function viewportOptions() {
      var out = { from: null, to: null, maxPoints: 0 };
      var ts = call('getMainTimeScale');
      var range = null;
      try { range = ts && typeof ts.getVisibleRange === 'function' ? ts.getVisibleRange() : null; } catch (_) { range = null; }
      var start = range ? Number(range.from) : NaN;
      var end = range ? Number(range.to) : NaN;
      if (isNum(start) && isNum(end) && end >= start) {
        var pad = Math.max(900, Math.round(0.12 * (end - start)));
        out.from = Math.max(0, Math.floor(start - pad));
        out.to = Math.floor(end + pad);
      }
      var canvas = call('getCanvas');
      // The bitmap is sized in device pixels to the canvas' box, so its width tells the box's
      // without a layout read (this runs while the chart pans).
      var ratio = (typeof global !== 'undefined' && global.devicePixelRatio) || 1;
      var w = !canvas ? 900 : canvas.width > 0 ? Math.round(canvas.width / ratio) : canvas.clientWidth > 0 ? canvas.clientWidth : 900;
      out.maxPoints = Math.min(600, Math.max(140, Math.round(w / 2)));
      return out;
    }

    function nowMs() { return typeof c.now === 'function' ? c.now() : Date.now(); }
    function later(fn, ms) { return (typeof c.setTimeout === 'function' ? c.setTimeout : setTimeout)(fn, ms); }
    function cancel(timer) {
      if (timer) (typeof c.clearTimeout === 'function' ? c.clearTimeout : clearTimeout)(timer);
      return null;
    }
    function clearRekey() {
      rekeyTimer = cancel(rekeyTimer);
    }
    // An apply reads the view as it is now, so a re-apply still waiting for the range to rest
    // would only repeat it: a range change after this apply arms it again.
    function dropViewportRefresh(s) {
      viewportTimer = cancel(viewportTimer);
      if (s.orderbookHeatmap) s.orderbookHeatmap.rekeyPending = false;
    }

    function paused() { return typeof c.isPaused === 'function' && !!c.isPaused(); }

    function applyOrderbookHeatmap() {
      var s = state();
      if (!s) return;
      dropViewportRefresh(s);
      // A hidden chart loads nothing; its rows stay for the reload that shows it again.
      if (paused() && s.indicators && s.indicators.orderbookHeatmap) {
        clearRekey();
        call('applyLiveSubscription');
        return;
      }
      var ob = s.orderbookHeatmap || (s.orderbookHeatmap = {});
      var svc = service();
      clearRekey();
      if (s.indicators && s.indicators.orderbookHeatmap) {
        var playing = !!(s.replay && s.replay.active && s.replay.playing);
        var running = !!(svc && typeof svc.isStarted === 'function' && svc.isStarted());
        var wait = lastStartAt + PLAYING_REKEY_MS - nowMs();
        if (playing && running && wait > 0) {
          // The painter follows at once from the rows it has; the newest view is re-keyed once
          // the interval has passed, or at once by the next call after a pause.
          rekeyTimer = later(function () { rekeyTimer = null; applyOrderbookHeatmap(); }, wait);
          call('scheduleHeatmapRedraw');
          return;
        }
        lastStartAt = nowMs();
        // Measured before the drawer refresh writes to the page, so the canvas width is read
        // from the layout the frame already has instead of forcing a new one.
        var opts = currentOptions(s, svc);
        // Re-applied with the view the service already serves (every series rebuild does so),
        // nothing loads: the status of the last load, a failure included, stays as it is.
        if (!(running && sameOptions(svc, opts))) {
          ob.loading = true;
          ob.error = '';
          ui('syncOrderbookHeatmapDrawerUi');
        }
        if (svc && typeof svc.start === 'function') {
          svc.start(opts,
            function (rows, meta) {
              var st = state();
              if (!st) return;
              var list = Array.isArray(rows) ? rows : [];
              var o = st.orderbookHeatmap;
              // The rows on screen sent again with their outcome (every series rebuild re-applies
              // the view the service serves): nothing to store, show or repaint, and the time of
              // their load stays the one the drawer reads.
              if (meta && meta.cached && list === st.market.orderbookHeatmapRows && !o.loading && (meta.error || '') === (o.error || '')) return;
              st.market.orderbookHeatmapRows = list;
              ui('reconcilePersistedOrderbookHeatmapSnapshots', list);
              o.loading = false;
              o.hasLoaded = list.length > 0;
              o.error = (meta && meta.error) || '';
              o.lastUpdated = (meta && meta.loadedAt) || Date.now();
              o.dataQuality = (meta && meta.dataQuality) || null;
              ui('syncOrderbookHeatmapDrawerUi');
              call('scheduleHeatmapRedraw');
            });
        }
      } else {
        if (svc && typeof svc.stop === 'function') svc.stop();
        if (s.market) s.market.orderbookHeatmapRows = [];
        ob.loading = false;
        ob.hasLoaded = false;
        ob.error = '';
        ob.dataQuality = null;
        ui('syncOrderbookHeatmapDrawerUi');
      }
      // The live column follows the switch from every path that re-applies it.
      call('applyLiveSubscription');
      call('scheduleHeatmapRedraw');
    }

    function currentOptions(s, svc) {
      var ob = s.orderbookHeatmap || {};
      var view = viewportOptions();
      return { exchange: ob.exchange || (svc && svc.DEFAULT_EXCHANGE), hours: ob.hours || 336, from: view.from, to: view.to, maxPoints: view.maxPoints };
    }

    function sameOptions(svc, opts) {
      if (!svc || typeof svc.getOptions !== 'function' || typeof svc.normalizeOptions !== 'function' || typeof svc.optionsKey !== 'function') return false;
      var current = svc.getOptions();
      return !!current && svc.optionsKey(svc.normalizeOptions(opts)) === svc.optionsKey(current);
    }

    function scheduleOrderbookHeatmapViewportRefresh() {
      var s = state();
      if (!s || !s.indicators || !s.indicators.orderbookHeatmap || paused()) return;
      // The painter follows the range at once; the data re-key waits for the range to rest.
      call('scheduleHeatmapRedraw', { immediate: true });
      // The library reports a range at its paint, after the load that set it has re-keyed the
      // data for it: a view the service already serves needs no re-key.
      var svc = service();
      if (svc && typeof svc.isStarted === 'function' && svc.isStarted() && sameOptions(svc, currentOptions(s, svc))) {
        dropViewportRefresh(s);
        return;
      }
      cancel(viewportTimer);
      // Readable in the state: the rows may still change for this view.
      if (s.orderbookHeatmap) s.orderbookHeatmap.rekeyPending = true;
      viewportTimer = later(function () {
        viewportTimer = null;
        var st = state();
        if (st && st.orderbookHeatmap) st.orderbookHeatmap.rekeyPending = false;
        if (st && st.indicators && st.indicators.orderbookHeatmap) applyOrderbookHeatmap();
      }, VIEWPORT_DEBOUNCE_MS);
    }

    return {
      applyOrderbookHeatmap: applyOrderbookHeatmap,
      scheduleOrderbookHeatmapViewportRefresh: scheduleOrderbookHeatmapViewportRefresh,
      viewportOptions: viewportOptions,
    };
  }

  global.KSV_orderbookHeatmapController = { createOrderbookHeatmapController: createOrderbookHeatmapController };
})(typeof window !== 'undefined' ? window : globalThis);
