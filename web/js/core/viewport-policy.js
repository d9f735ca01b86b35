/* Viewport rules: the first framing of new data, range shifts, back-scroll paging
   and the zoom refit after a width change. The pure rules are plain functions;
   createViewportController binds them to the charts for the controller. */
(function (global) {
  'use strict';

  const DEFAULT_INITIAL_VIEWPORT = { DATA_RATIO: 0.7, MAX_BARS: 150, MIN_BARS: 40 };
  // A move of the left edge smaller than this is drift from the library, not a scroll back.
  const BACK_SCROLL_MIN_BARS = 0.75;
  const BACK_SCROLL_EDGE_BARS = 10;
  const BACK_SCROLL_INPUT_WINDOW_MS = 1200;
  const WIDTH_REFIT_MIN_PX = 50;
  const REFIT_WIDTH_TOLERANCE_PX = 1;
  // Charts whose right offset follows the start-up padding (the others keep the library default).
  const TIME_SCALE_OPTION_PANELS = ['oi', 'oiAggregated', 'netLongs', 'netShorts', 'funding',
    'fundingExchange', 'optionsOpenInterest', 'longShort', 'volatility', 'liquidations', 'etf', 'fearGreed'];

  function isFiniteNumber(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function readInitialViewport() {
    const c = global.KSV_constants && global.KSV_constants.INITIAL_VIEWPORT;
    if (!c) return DEFAULT_INITIAL_VIEWPORT;
    return {
      DATA_RATIO: isFiniteNumber(c.DATA_RATIO) && c.DATA_RATIO > 0 ? c.DATA_RATIO : DEFAULT_INITIAL_VIEWPORT.DATA_RATIO,
      MAX_BARS: isFiniteNumber(c.MAX_BARS) ? c.MAX_BARS : DEFAULT_INITIAL_VIEWPORT.MAX_BARS,
      MIN_BARS: isFiniteNumber(c.MIN_BARS) ? c.MIN_BARS : DEFAULT_INITIAL_VIEWPORT.MIN_BARS,
    };
  }

  function computeInitialViewportBars(n) {
    const cfg = readInitialViewport();
    const count = isFiniteNumber(n) && n > 0 ? n : 0;
    const visibleDataBars = Math.max(cfg.MIN_BARS, Math.min(count, cfg.MAX_BARS));
    const rightPadBars = Math.round(visibleDataBars * (1 - cfg.DATA_RATIO) / cfg.DATA_RATIO);
    return { visibleDataBars, rightPadBars };
  }

  // The range that frames the last candles with the padding on the right.
  function computeInitialLogicalRange(n) {
    if (!isFiniteNumber(n) || n <= 0) return null;
    const bars = computeInitialViewportBars(n);
    const to = n - 1 + bars.rightPadBars;
    const from = Math.max(0, to - (bars.visibleDataBars + bars.rightPadBars));
    return { from, to };
  }

  function shiftLogicalRange(range, delta) {
    if (!range) return null;
    if (!isFiniteNumber(delta) || delta === 0) return range;
    return {
      from: isFiniteNumber(range.from) ? range.from + delta : range.from,
      to: isFiniteNumber(range.to) ? range.to + delta : range.to,
    };
  }

  // Back-scroll paging: only a user's recent move of the left edge further back, near the start.
  function shouldPageOnRangeChange({ previousFrom, range, programmatic, msSinceInput }) {
    if (!range || !isFiniteNumber(range.from)) return false;
    const movedBack = isFiniteNumber(previousFrom) && range.from < previousFrom - BACK_SCROLL_MIN_BARS;
    const recentInput = isFiniteNumber(msSinceInput) && msSinceInput < BACK_SCROLL_INPUT_WINDOW_MS;
    return !programmatic && range.from < BACK_SCROLL_EDGE_BARS && movedBack && recentInput;
  }

  // Whether a range may replace the recorded zoom. A framing by code (the first view of new
  // data, a restored cache) always does: it is what the next width change must keep, however
  // far the width has moved since the last record. Any other range seen while the width differs
  // from the recorded one comes from the resize itself.
  function acceptsRangeForRefit(recordedWidth, width, framing = false) {
    if (!isFiniteNumber(width) || width < WIDTH_REFIT_MIN_PX) return false;
    if (framing || !isFiniteNumber(recordedWidth)) return true;
    return Math.abs(width - recordedWidth) <= REFIT_WIDTH_TOLERANCE_PX;
  }

  // Whether a width change must put the recorded range back.
  function needsRefit(previousWidth, width, recordedRange) {
    if (!isFiniteNumber(width) || width < WIDTH_REFIT_MIN_PX) return false;
    if (!isFiniteNumber(previousWidth)) return false;
    if (Math.abs(width - previousWidth) <= REFIT_WIDTH_TOLERANCE_PX) return false;
    return !!recordedRange;
  }

  function createViewportController(ctx) {
    ctx = ctx || {};
    const refit = { range: null, anchor: null, width: null, pending: false };
    let canvasObserver = null;
    let widthObserver = null;

    const { read, op, element, call, getState, nowMs, raf } = global.KSV_engineContext.create(ctx, '[viewport]');
    function setProgrammatic(state) {
      if (state && state.layout) state.layout.programmaticScroll = true;
    }
    function clearProgrammaticSoon(state) {
      setTimeout(() => {
        if (state && state.layout) state.layout.programmaticScroll = false;
      }, 0);
    }
    function mainTimeScale() {
      const chart = read('mainChart');
      try {
        return chart ? chart.timeScale() : null;
      } catch (_) {
        return null;
      }
    }
    function containerWidth(el) {
      if (!el) return null;
      try {
        const w = el.getBoundingClientRect().width;
        return isFiniteNumber(w) ? w : null;
      } catch (_) {
        return null;
      }
    }

    function applyTimeScaleOptions({ preserveOffset = false } = {}) {
      const state = getState();
      const n = state && state.market && Array.isArray(state.market.candles) ? state.market.candles.length : 0;
      let rightOffset = null;
      if (preserveOffset) {
        const ts = mainTimeScale();
        try {
          const pos = ts ? ts.scrollPosition() : null;
          if (isFiniteNumber(pos)) rightOffset = pos;
        } catch (_) { /* keep the padding */ }
      }
      if (rightOffset === null) rightOffset = computeInitialViewportBars(n).rightPadBars;
      const options = { timeScale: { rightOffset, rightBarStaysOnScroll: false } };
      const charts = [read('mainChart'), read('volumeChart')];
      for (const key of TIME_SCALE_OPTION_PANELS) charts.push(read(key + 'Chart'));
      for (const chart of charts) {
        if (!chart) continue;
        try {
          chart.applyOptions(options);
        } catch (_) { /* a chart that refuses options keeps its own */ }
      }
    }

    // Last step of the main visible-range handler.
    function checkBackScrollPaging(range) {
      const state = getState();
      if (!state || !range) return;
      const history = state.history || (state.history = {});
      const previousFrom = history._lastVisibleFrom;
      const lastInputAt = state.interaction ? state.interaction.lastInputAt : null;
      const msSinceInput = isFiniteNumber(lastInputAt) ? nowMs() - lastInputAt : null;
      const programmatic = !!(state.layout && state.layout.programmaticScroll);
      // A range the library lays out for a new width is not a scroll back, even under the pointer.
      const page = !widthSettling() && shouldPageOnRangeChange({ previousFrom, range, programmatic, msSinceInput });
      history._lastVisibleFrom = range.from;
      if (page) {
        const p = call('maybeLoadMoreHistory');
        if (p && typeof p.catch === 'function') p.catch(() => {});
      }
    }

    // The width the bars are spread over: the library's own plot, which changes with the
    // container (after the library's autosize, which can come late) and with the price scale;
    // the container's width where the chart cannot tell.
    function plotWidth() {
      const el = element('chartMain');
      const outer = containerWidth(el);
      if (outer === null || outer < WIDTH_REFIT_MIN_PX) return outer;
      const chart = read('mainChart');
      try {
        const size = chart && typeof chart.paneSize === 'function' ? chart.paneSize() : null;
        if (size && isFiniteNumber(size.width) && size.width > 0) return size.width;
      } catch (_) { /* the container's width serves */ }
      return outer;
    }

    function widthSettling() {
      if (refit.pending) return true;
      const width = plotWidth();
      return isFiniteNumber(width) && isFiniteNumber(refit.width) && Math.abs(width - refit.width) > REFIT_WIDTH_TOLERANCE_PX;
    }

    // The logical index a bar's time has on the main axis now, or null.
    function logicalOfTime(ts, time) {
      try {
        const x = ts.timeToCoordinate(time);
        const logical = x === null || x === undefined ? null : ts.coordinateToLogical(x);
        return isFiniteNumber(logical) ? Math.round(logical) : null;
      } catch (_) {
        return null;
      }
    }
    // What the recorded range is held to: the newest bar while it is in view (the view keeps its
    // distance to it), else the first bar in view; bars added before it (history paging) or
    // after it (live bars) between the record and the refit then move the range with them.
    function anchorOf(range) {
      const ts = mainTimeScale();
      const series = read('candleSeries');
      if (!ts || !series || typeof series.dataByIndex !== 'function') return null;
      try {
        const last = series.dataByIndex(Number.MAX_SAFE_INTEGER, -1);
        const lastLogical = last ? logicalOfTime(ts, last.time) : null;
        if (last && lastLogical !== null && range.to >= lastLogical) return { newest: true, logical: lastLogical };
        const bar = series.dataByIndex(Math.max(0, Math.ceil(range.from)), 1);
        const logical = bar ? logicalOfTime(ts, bar.time) : null;
        return bar && logical !== null ? { newest: false, time: bar.time, logical } : null;
      } catch (_) {
        return null;
      }
    }
    function anchoredRange(record) {
      const range = { from: record.range.from, to: record.range.to };
      const anchor = record.anchor;
      const ts = mainTimeScale();
      const series = read('candleSeries');
      if (!anchor || !ts || !series) return range;
      let now = null;
      try {
        if (anchor.newest) {
          const last = series.dataByIndex(Number.MAX_SAFE_INTEGER, -1);
          now = last ? logicalOfTime(ts, last.time) : null;
        } else {
          now = logicalOfTime(ts, anchor.time);
        }
      } catch (_) { now = null; }
      return now === null ? range : shiftLogicalRange(range, now - anchor.logical);
    }

    // framing: the range was set by code to frame the data (not a user's zoom).
    function recordRangeForWidthRefit(range, { framing = false } = {}) {
      if (!range) return;
      const width = plotWidth();
      if (width === null) return;
      if (acceptsRangeForRefit(refit.width, width, framing)) {
        refit.range = { from: range.from, to: range.to };
        refit.anchor = anchorOf(refit.range);
        refit.width = width;
        return;
      }
      // The plot changed width without a resize of the container (a wider price scale, the
      // library's own late autosize): refit as after a resize.
      if (width >= WIDTH_REFIT_MIN_PX && isFiniteNumber(refit.width)) onMainContainerResize();
    }

    function refitToWidth() {
      const outer = containerWidth(element('chartMain'));
      if (outer === null || outer < WIDTH_REFIT_MIN_PX) return;
      const width = plotWidth();
      const previousWidth = refit.width;
      refit.width = width;
      if (!needsRefit(previousWidth, width, refit.range)) return;
      const ts = mainTimeScale();
      if (!ts) return;
      const state = getState();
      const range = anchoredRange(refit);
      refit.range = { from: range.from, to: range.to };
      refit.anchor = anchorOf(range);
      setProgrammatic(state);
      try {
        ts.setVisibleLogicalRange(range);
        // The followers resized too and kept their bar spacing; a programmatic move does not
        // lead them, so they are aligned here.
        call('syncFollowersToMainRange', range);
      } catch (_) {
        /* the next user move realigns */
      } finally {
        clearProgrammaticSoon(state);
      }
    }

    function onMainContainerResize() {
      if (refit.pending) return;
      refit.pending = true;
      // Two frames: the library applies the new width in the first one. The refit itself runs
      // in a task between frames: run inside a frame, it reaches the charts that paint later in
      // that frame and misses those that painted already, and for a frame the main chart and the
      // panels below show different ranges. From a task every chart paints it in the next frame.
      const task = op('setTimeout') || global.setTimeout;
      raf(() => raf(() => task(() => {
        refit.pending = false;
        refitToWidth();
        call('remapPointer');
      }, 0)));
    }

    function observeMainContainerWidth() {
      const RO = read('ResizeObserver') || global.ResizeObserver;
      const el = element('chartMain');
      if (!RO || !el || widthObserver) return;
      widthObserver = new RO(onMainContainerResize);
      widthObserver.observe(el);
    }

    function onShellResize() {
      const state = getState();
      if (state && state.layout && state.layout.resizing) return;
      call('resizeCanvases');
      call('scheduleRedraw');
    }

    function observeCanvasResize() {
      const RO = read('ResizeObserver') || global.ResizeObserver;
      if (!RO || canvasObserver) return;
      canvasObserver = new RO(onShellResize);
      for (const name of ['shell', 'mainPanel']) {
        const el = element(name);
        if (el) canvasObserver.observe(el);
      }
    }

    function anyVolumeProfileOn(state) {
      const ind = (state && state.indicators) || {};
      return !!(ind.vpvr || ind.vpvrLiq || ind.orderbookVpvr);
    }

    // Every change of the main chart's visible logical range.
    function onMainVisibleRangeChange(range) {
      if (!range) return;
      const state = getState();
      const programmatic = !!(state && state.layout && state.layout.programmaticScroll);
      call('positionExtendedHistoryButton');
      const overlays = global.KSV_mainOverlays;
      if (overlays && typeof overlays.recomputeVisiblePercent === 'function') {
        try {
          overlays.recomputeVisiblePercent();
        } catch (_) { /* the legend keeps its last figures */ }
      }
      if (!programmatic && state && state.layout) state.layout.follow = false;
      if (anyVolumeProfileOn(state)) call('scheduleVpvrRedraw');
      call('scheduleOrderbookHeatmapViewportRefresh');
      checkBackScrollPaging(range);
      recordRangeForWidthRefit(range);
    }

    function subscribeMainRange() {
      const chart = read('mainChart');
      if (!chart) return false;
      try {
        chart.timeScale().subscribeVisibleLogicalRangeChange(onMainVisibleRangeChange);
        return true;
      } catch (_) {
        return false;
      }
    }

    return {
      onMainVisibleRangeChange,
      subscribeMainRange,
      applyTimeScaleOptions,
      checkBackScrollPaging,
      recordRangeForWidthRefit,
      refitToWidth,
      onMainContainerResize,
      observeMainContainerWidth,
      onShellResize,
      observeCanvasResize,
    };
  }

  global.KSV_viewportPolicy = {
    WIDTH_REFIT_MIN_PX,
    computeInitialViewportBars,
    computeInitialLogicalRange,
    shiftLogicalRange,
    shouldPageOnRangeChange,
    acceptsRangeForRefit,
    needsRefit,
    createViewportController,
  };
})(typeof window !== 'undefined' ? window : globalThis);
