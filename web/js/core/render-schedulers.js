// Every repaint of a canvas and every recompute of an indicator computed in the page goes
// through here: each holds at most one pending animation frame however often it is asked, and
// the heatmap canvases are also throttled in time. The `raf` group of the state is written
// only by these schedulers.
(function (global) {
  'use strict';

  const PRICE_SCALE_SETTLE_MS = 180;
  const HEATMAP_INTERVAL_MS = { scaling: 36, panning: 44, idle: 48 };

  const RECOMPUTES = [
    // [scheduler, raf flag, state.indicators key, apply member, panel key of the loading dots]
    ['scheduleVolatilityRecompute', 'volatilityScheduled', 'volatility', 'applyVolatilityFromCurrentCandles'],
    ['scheduleRsiRecompute', 'rsiScheduled', 'rsi', 'applyRsiFromCurrentCandles'],
    ['scheduleMacdRecompute', 'macdScheduled', 'macd', 'applyMacdFromCurrentCandles'],
    ['scheduleMayerMultipleRecompute', 'mayerMultipleScheduled', 'mayerMultiple', 'applyMayerMultipleFromCurrentCandles'],
    ['scheduleConfluenceRecompute', 'confluenceScheduled', 'confluence', 'applyConfluenceFromCurrentCandles'],
  ];

  // Every frame job of the page (the schedulers below and the features' own layout passes) is
  // asked here. Each job is a frame callback of its own, queued when asked: it then runs after
  // whatever the chart library queued before it (its paint), as a direct request did, and the
  // browser still runs them all in one display frame.
  const pendingKinds = new Set();

  function platformFrame(fn) {
    if (typeof global.requestAnimationFrame === 'function') return global.requestAnimationFrame(fn);
    return setTimeout(fn, 16);
  }

  // A one-shot job on the next frame. A job of a named kind is asked at most once per frame: while
  // one waits, asking again is a no-op (its work reads the latest state). Without a kind every
  // call is a job of its own. A job asked while frames run waits for the next frame. Parking the
  // chart pauses the chart's schedulers only: the page's own jobs still run.
  function requestFrame(kind, work) {
    if (typeof work !== 'function') return 0;
    const k = kind === undefined || kind === null || kind === '' ? null : String(kind);
    if (k !== null) {
      if (pendingKinds.has(k)) return 0;
      pendingKinds.add(k);
    }
    return platformFrame(() => {
      // The kind is free again before its work, so the work can ask for its next frame.
      if (k !== null) pendingKinds.delete(k);
      try {
        work();
      } catch (err) {
        if (global.console) console.error('[frame] ' + (k || 'job') + ' failed', err);
      }
    }) || 1;
  }

  function createRenderSchedulers(ctx) {
    const c = ctx || {};
    let vpvrFrame = 0;
    let rebuildFrame = 0;

    const engine = global.KSV_engineContext.create(c, '[Schedulers]');
    const getState = engine.getState;
    const nowMs = engine.nowMs;
    const requestFrame = engine.raf;
    // One failing painter must not keep the ones after it from running.
    const run = engine.call;

    function raf(state) {
      if (!state.raf) state.raf = {};
      return state.raf;
    }

    function setTimer(fn, ms) {
      return (c.setTimeout || global.setTimeout).call(global, fn, ms);
    }

    function clearTimer(id) {
      (c.clearTimeout || global.clearTimeout).call(global, id);
    }

    // A hidden chart (the page's own one behind the grid's cells) asks for no paint frames; it
    // repaints everything when it is shown again.
    function paused() {
      return typeof c.isPaused === 'function' && !!c.isPaused();
    }

    // The flag is cleared before the work, so a request made during the work gets a new frame
    // and a failing paint leaves no flag stuck.
    function oncePerFrame(flag, work) {
      return function schedule() {
        const state = getState();
        if (!state || paused()) return;
        const r = raf(state);
        if (r[flag]) return;
        r[flag] = true;
        requestFrame(() => {
          r[flag] = false;
          work();
        });
      };
    }

    const scheduleOverlayRedraw = oncePerFrame('overlayScheduled', () => {
      run('drawOverlay');
      run('positionCandleCountdown');
    });
    const scheduleVolumeOverlayRedraw = oncePerFrame('volumeOverlayScheduled', () => run('drawVolumeOverlay'));
    const scheduleDerivativeOverlaysRedraw = oncePerFrame('derivativeOverlayScheduled', () => run('drawDerivativeOverlays'));

    function heatmapInterval(state, now) {
      const r = raf(state);
      const mode = state.interaction && state.interaction.mode;
      const sinceScale = now - (Number(r.lastPriceScaleChangeAt) || 0);
      if (mode === 'yscale' || (r.lastPriceScaleChangeAt && sinceScale < PRICE_SCALE_SETTLE_MS)) return HEATMAP_INTERVAL_MS.scaling;
      if (mode === 'pan') return HEATMAP_INTERVAL_MS.panning;
      return HEATMAP_INTERVAL_MS.idle;
    }

    function scheduleHeatmapRedraw(options) {
      const state = getState();
      if (!state || paused()) return;
      const r = raf(state);
      const immediate = !!(options && options.immediate);
      const now = nowMs();
      if (!immediate) {
        const interval = heatmapInterval(state, now);
        if (now - (Number(r.lastHeatmapDrawAt) || 0) < interval) {
          if (r.heatmapTimer) clearTimer(r.heatmapTimer);
          r.heatmapTimer = setTimer(() => {
            r.heatmapTimer = 0;
            scheduleHeatmapRedraw({ immediate: true });
          }, interval);
          return;
        }
      }
      if (r.heatmapScheduled) return;
      // The frame paints the latest state, so a trailing timer would only repeat it.
      if (r.heatmapTimer) {
        clearTimer(r.heatmapTimer);
        r.heatmapTimer = 0;
      }
      r.heatmapScheduled = true;
      requestFrame(() => {
        r.heatmapScheduled = false;
        r.lastHeatmapDrawAt = nowMs();
        run('drawHeatmap');
      });
    }

    function scheduleVpvrRedraw() {
      if (vpvrFrame || paused()) return;
      vpvrFrame = requestFrame(() => {
        vpvrFrame = 0;
        run('applyVpvrOverlay');
      }) || 1;
    }

    // Switches and panel buttons rebuild the series on the next frame; several in one frame
    // share one rebuild.
    function scheduleRebuildDerivedSeries() {
      if (rebuildFrame) return;
      rebuildFrame = requestFrame(() => {
        rebuildFrame = 0;
        run('rebuildDerivedSeries', { preserveViewport: true, syncViewport: true });
      }) || 1;
    }

    function scheduleRedraw() {
      scheduleOverlayRedraw();
      scheduleVolumeOverlayRedraw();
      scheduleDerivativeOverlaysRedraw();
      scheduleHeatmapRedraw({ immediate: true });
    }

    const recompute = {};
    RECOMPUTES.forEach(([name, flag, key, apply]) => {
      const schedule = oncePerFrame(flag, () => {
        run(apply);
        if (key === 'confluence') run('refreshConfluenceBreakdown');
        // Indicators computed here have no request whose answer would clear the dots.
        run('setLoadingIndicator', key, false);
      });
      recompute[name] = function () {
        const state = getState();
        if (!state || !state.indicators || !state.indicators[key]) return;
        schedule();
      };
    });

    // The main chart's right price scale changed its visible range.
    function notePriceScaleChange() {
      const state = getState();
      if (!state) return;
      raf(state).lastPriceScaleChangeAt = nowMs();
      scheduleOverlayRedraw();
      scheduleVolumeOverlayRedraw();
      scheduleDerivativeOverlaysRedraw();
      scheduleHeatmapRedraw();
      scheduleVpvrRedraw();
    }

    // A pointer move while the price axis is dragged; `at` is the interaction's last input time.
    function notePriceAxisDrag(at) {
      const state = getState();
      if (!state) return;
      raf(state).lastPriceScaleChangeAt = typeof at === 'number' && Number.isFinite(at) ? at : nowMs();
      scheduleHeatmapRedraw({ immediate: true });
      scheduleVpvrRedraw();
    }

    // An exported image shows the chart without the pointer's crosshair and magnifier: the
    // overlays are painted once without them for `work`, then repainted as they were.
    function paintForCapture(work) {
      const state = getState();
      if (!state) return work();
      state.pointerHidden = true;
      try {
        run('drawOverlay');
        run('drawVolumeOverlay');
        run('drawDerivativeOverlays');
        return work();
      } finally {
        state.pointerHidden = false;
        scheduleOverlayRedraw();
        scheduleVolumeOverlayRedraw();
        scheduleDerivativeOverlaysRedraw();
      }
    }

    return Object.assign({
      nowMs,
      paintForCapture,
      scheduleOverlayRedraw,
      scheduleVolumeOverlayRedraw,
      scheduleDerivativeOverlaysRedraw,
      scheduleHeatmapRedraw,
      scheduleVpvrRedraw,
      scheduleRebuildDerivedSeries,
      scheduleRedraw,
      notePriceScaleChange,
      notePriceAxisDrag,
    }, recompute);
  }

  global.KSV_renderSchedulers = { createRenderSchedulers, requestFrame };
})(typeof window !== 'undefined' ? window : globalThis);
