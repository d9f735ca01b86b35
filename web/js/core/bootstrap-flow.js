// The load-and-render pipeline (warm cache, network and resume paths) and the history pager that
// prepends one older page on scroll-back. The load token orders the loads: the newest wins.
(function (global) {
  'use strict';

  // Panels whose loading dots a visible network load shows (panel key, indicator switch).
  var DATA_PANEL_DOTS = [
    ['oi', 'openInterest'], ['netLongs', 'netLongs'], ['netShorts', 'netShorts'], ['funding', 'fundingRate'],
    ['longShort', 'longShortRatio'], ['volatility', 'volatility'], ['liquidations', 'liquidations'],
    ['etf', 'etfNetInflow'], ['fearGreed', 'fearGreed'], ['trends', 'trends'], ['mvrv', 'mvrv'],
    ['nupl', 'nupl'], ['dominance', 'dominance'], ['m2', 'm2'], ['dxy', 'dxy'],
  ];

  // How long a load waits for the script panels' series before it shows its candles.
  var SCRIPT_WAIT_MS = 1500;

  // Failures of the steps reach the pipeline, which decides what a failed load means.
  function reader(ctx) {
    var c = global.KSV_engineContext.create(ctx, '[load]');
    return { get: c.read, call: c.invoke };
  }

  function mark(name) {
    var perf = global.KSV_startupPerf;
    try {
      if (perf && typeof perf.mark === 'function') perf.mark(name);
    } catch (_) { /* never breaks a load */ }
  }

  function appClass(name, on) {
    try {
      var app = global.document && global.document.querySelector('.app');
      if (app) app.classList.toggle(name, !!on);
    } catch (_) { /* no page */ }
  }

  function raf(fn) {
    global.KSV_engineContext.create(null).raf(fn);
  }

  function mergeByTime(shown, loaded) {
    var byTime = new Map();
    (shown || []).forEach(function (c) { if (c && Number.isFinite(c.time)) byTime.set(c.time, c); });
    (loaded || []).forEach(function (c) { if (c && Number.isFinite(c.time)) byTime.set(c.time, c); });
    return Array.from(byTime.values()).sort(function (a, b) { return a.time - b.time; });
  }

  function createLoadAndRender(ctx) {
    var r = reader(ctx);
    function state() { return r.get('state'); }
    function phase(silent, key, label, percent) {
      if (!silent) r.call('setInitialLoadingPhase', key, label, percent);
    }
    function isOn(key) {
      var s = state();
      return !!(s.indicators && s.indicators[key]);
    }
    function openLive() {
      var s = state();
      if (!s.live || !s.live.enabled) return false;
      r.call('connectLive');
      return true;
    }
    // The visible network loads running, by start order: a newer one takes over the overlay
    // and the transition from an older one it superseded.
    var visibleLoads = [];
    var visibleSeq = 0;
    function mainRange() {
      var fn = r.get('getMainVisibleLogicalRange');
      try {
        return typeof fn === 'function' ? fn() || null : null;
      } catch (_) {
        return null;
      }
    }
    // keepOffset: the offset stays where it is, so the picture still shown does not move before
    // the new candles replace it (a load clears the candle list first, whose padding differs).
    // keepView: the options carry the initial right padding, which the library applies as a
    // scroll to the live edge; a resume refreshes the bars under the trader's view, so the view
    // read before is put back on every chart in the same task, before the library paints the jump.
    function applyAxis(keepOffset, keepView) {
      var range = keepView ? mainRange() : null;
      r.call('applyTimeScaleOptions', keepOffset ? { preserveOffset: true } : undefined);
      r.call('applySharedTimeAxisVisibility');
      if (!range) return;
      var s = state();
      if (s.layout) s.layout.programmaticScroll = true;
      try {
        var ts = r.call('getMainTimeScale');
        if (ts) ts.setVisibleLogicalRange({ from: range.from, to: range.to });
        r.call('syncFollowersToMainRange', { from: range.from, to: range.to });
      } finally {
        raf(function () {
          setTimeout(function () { if (s.layout) s.layout.programmaticScroll = false; }, 0);
        });
      }
    }

    async function warmPath() {
      try {
        mark('bootstrap-warm-cache-path');
        r.call('setInitialLoadingPhase', 'history', 'Restoring market cache', 72);
        applyAxis();
        r.call('refreshStatus');
        openLive();
        r.call('setInitialLoadingPhase', 'derivatives', 'Restoring synchronized workspace', 92);
        r.call('updateExtendedHistoryButtonVisibility');
      } catch (err) {
        console.warn('[load] warm start step failed', err);
      }
      r.call('markInitialLoadComplete');
      r.call('revalidateWarmCache');
    }

    async function networkPath(o) {
      var s = state();
      var silent = !!o.silent;
      var resume = !!o.resume;
      var preserveViewport = o.preserveViewport !== false;
      mark('bootstrap-network-path');
      var seq = 0;
      var token = null;
      var reopened = false;
      var isCurrent = function () { return token !== null && state().market.loadToken === token; };
      if (!silent) {
        seq = ++visibleSeq;
        visibleLoads.push(seq);
        r.call('beginReloadTransition');
        phase(silent, 'feed', 'Opening realtime channels', 12);
        appClass('is-loading', true);
      }
      try {
        r.call('resizeCanvases');
        r.call('updateOverlayPointerEvents');
        applyAxis(true, resume);
        r.call('disconnectLive', { replacing: true });

        s.market.loadToken = (s.market.loadToken || 0) + 1;
        token = s.market.loadToken;
        if (s.history) s.history.hasMore = true;

        if (!silent) {
          DATA_PANEL_DOTS.forEach(function (p) { if (isOn(p[1])) r.call('setLoadingIndicator', p[0], true); });
        }

        var pageArgs = { silent: silent, recovery: resume };
        if (resume && Number.isFinite(o.resumeFromTimeSec) && Number.isFinite(o.resumeToTimeSec) &&
            o.resumeToTimeSec >= o.resumeFromTimeSec) {
          pageArgs.resumeFromTimeSec = o.resumeFromTimeSec;
          pageArgs.resumeToTimeSec = o.resumeToTimeSec;
        }
        mark('bootstrap-candles-fetch-start');
        var page = (await r.call('fetchCandlesPage', pageArgs)) || [];
        mark('bootstrap-candles-fetch-complete');

        if (!isCurrent()) {
          if (resume) throw new Error('Superseded recovery');
          return;
        }
        phase(silent, 'history', 'Hydrating price history', 48);

        if (!page.length) {
          if (resume) throw new Error('No confirmed candles returned during recovery');
          r.call('setLiveCandles', []);
          if (s.live) s.live.currentCandle = null;
          r.call('rebuildDerivedSeries', { preserveViewport: preserveViewport });
          return;
        }

        var candles = resume ? mergeByTime(s.market.liveCandles, page) : page;
        s.market.cacheWarm = true;
        s.market.cacheHydrated = false;

        phase(silent, 'derivatives', 'Streaming derivatives data', 68);
        await r.call('ensureDerivativesCoverageForCandles', { candles: candles, force: resume, recovery: resume });
        if (!isCurrent()) {
          if (resume) throw new Error('Superseded recovery');
          return;
        }

        // The script panels are computed on these candles before they are shown, so that they
        // are drawn with them (a bounded wait: a slow script is left to the recompute).
        var scripts = global.KSV_communityBuilder;
        if (!resume && scripts && typeof scripts.prepareHistory === 'function') {
          await scripts.prepareHistory(candles, SCRIPT_WAIT_MS);
          if (!isCurrent()) return;
        }

        phase(silent, 'derivatives', 'Validating synchronized series', 84);
        // A replay that began while this resume was on its way owns what the charts show: drawn
        // now, the page's newest bars would stand past the replay's cursor, beyond every panel
        // computed from the revealed bars. They join the live history, which the exit draws.
        if (resume && s.replay && s.replay.active) {
          r.call('setLiveCandles', mergeByTime(s.market.liveCandles, page));
          return;
        }
        r.call('setLiveCandles', candles);
        var rebuild = { preserveViewport: preserveViewport };
        if (resume) rebuild.incrementalCandles = page;
        r.call('rebuildDerivedSeries', rebuild);

        phase(silent, 'derivatives', 'Restoring chart viewport', 94);
        if (isOn('volatility')) {
          r.call('ensureVolatilityChart');
          r.call('scheduleVolatilityRecompute');
        }
        if (isOn('rsi')) r.call('scheduleRsiRecompute');
        if (isOn('macd')) r.call('scheduleMacdRecompute');
        if (isOn('mayerMultiple')) r.call('scheduleMayerMultipleRecompute');
        if (isOn('confluence')) r.call('scheduleConfluenceRecompute');
        var builder = global.KSV_communityBuilder;
        if (builder && !resume && typeof builder.drawHistoryNow === 'function' && builder.drawHistoryNow()) {
          // Drawn from the series computed before; one quiet run picks up data that came later.
          builder.scheduleRecompute({ force: true });
        } else if (builder && typeof builder.scheduleRecompute === 'function') builder.scheduleRecompute({ showLoading: true });
        var flow = global.KSV_orderFlow;
        if (flow && !resume && typeof flow.renderActive === 'function') {
          // With the candles, in the same frame: a frame later the slots would hold the last
          // load's bars under this one's range, and show nothing.
          try { flow.renderActive(); } catch (err) { console.error('[order-flow] renderActive failed', err); }
        } else if (flow && typeof flow.scheduleRecompute === 'function') {
          flow.scheduleRecompute();
        }

        applyAxis(false, resume);
        if (!resume) r.call('applyInitialViewport');
        r.call('refreshStatus');
        if (!resume) reopened = openLive();
        r.call('updateExtendedHistoryButtonVisibility');
      } finally {
        if (resume) openLive();
        else if (!reopened && isCurrent()) {
          // Stopped (an empty page, a failure) with the stream it closed to replace: that stream
          // is not reopened, so it is lost now, not when the replacement's limit passes.
          r.call('disconnectLive');
          r.call('refreshStatus');
        }
        if (!silent) {
          visibleLoads = visibleLoads.filter(function (n) { return n !== seq; });
          // Superseded while a newer visible load runs: that one completes the overlay with its
          // candles; completed here, the overlay would reveal a chart still without them.
          var newer = !isCurrent() && visibleLoads.some(function (n) { return n > seq; });
          if (!newer) {
            r.call('markInitialLoadComplete');
            appClass('is-loading', false);
            r.call('endReloadTransition');
            // The panels kept their picture through the transition; a load that ends without
            // candles (none, or failed) clears them now, as it cleared the price chart.
            if (isCurrent() && !(state().market.candles || []).length) r.call('rebuildDerivedSeries', { preserveViewport: preserveViewport });
          }
        }
      }
    }

    return async function loadAndRender(options) {
      var o = options || {};
      var s = state();
      if (!s || !s.market) return;
      if (o.skipNetworkIfWarmCache !== false && s.market.cacheWarm && s.market.candles && s.market.candles.length) {
        return warmPath();
      }
      if (o.resume) return networkPath(o);
      try {
        await networkPath(o);
      } catch (err) {
        if (o.silent) throw err;
        console.warn('[load] load failed', err);
      }
    };
  }

  function createMaybeLoadMoreHistory(ctx) {
    var r = reader(ctx);
    function state() { return r.get('state'); }
    function mainRange() {
      var fn = r.get('getMainVisibleLogicalRange');
      try {
        return typeof fn === 'function' ? fn() || null : null;
      } catch (_) {
        return null;
      }
    }
    function setMainRange(range) {
      var ts = r.call('getMainTimeScale');
      if (!ts) {
        var chart = r.get('mainChart');
        ts = chart && chart.timeScale ? chart.timeScale() : null;
      }
      if (ts && range) ts.setVisibleLogicalRange(range);
    }
    function clearProgrammatic(s) {
      setTimeout(function () { if (s.layout) s.layout.programmaticScroll = false; }, 0);
    }
    function slotsInUse() {
      var panels = global.KSV_communityPanels;
      try {
        return !!(panels && typeof panels.getAllocatedCount === 'function' && panels.getAllocatedCount() > 0);
      } catch (_) {
        return false;
      }
    }

    function nearEdge(s) {
      var range = mainRange();
      if (!range) return false;
      var from = range.from;
      var w = Math.abs(range.to - range.from);
      var near = from < 10;
      var far = Math.max(0, -from) > Math.max(150, 1.5 * w);
      if (!near && !far) return false;
      var h = s.history;
      if (!Number.isFinite(h._lastVisibleFrom)) h._lastVisibleFrom = from;
      if (!(from < 10) && Math.abs(from - h._lastVisibleFrom) <= 0.3 * w) return false;
      h._lastVisibleFrom = from;
      return true;
    }

    // A caller that must see the history grow (a custom-point start pages until it reaches its
    // time) is given the page already on its way rather than an answer at once: answered at
    // once, it took the unchanged history for a page that added nothing.
    var inFlight = null;
    return function maybeLoadMoreHistory(options) {
      var s = state();
      if (inFlight && s && s.history && s.history.loading) return inFlight;
      var run = loadPage(options);
      if (s && s.history && s.history.loading) {
        inFlight = run;
        var settle = function () { if (inFlight === run) inFlight = null; };
        run.then(settle, settle);
      }
      return run;
    };

    async function loadPage(options) {
      var force = !!(options && options.force);
      var s = state();
      if (!s || !s.history || !s.market) return;
      var h = s.history;
      var candles = s.market.candles;
      if ((s.replay && s.replay.active) || h.enabled === false || h.loading || (!force && !h.hasMore) ||
          !Array.isArray(candles) || !candles.length) {
        return;
      }
      var token = s.market.loadToken;
      var before = s.market.liveCandles.length;
      if (!force && !nearEdge(s)) return;
      if (!force && Date.now() - (h.lastFetchAt || 0) < 3000) return;

      h.loading = true;
      h.lastFetchAt = Date.now();
      r.call('refreshStatus');
      try {
        var first = s.market.liveCandles[0] || candles[0];
        var page = (await r.call('fetchCandlesPage', { endTimeSec: Math.max(0, first.time - 1) })) || [];
        // A replay started while the page was on its way shows its own candles: merged now, the
        // page's shift would move the replay's view by bars it does not hold.
        if (s.market.loadToken !== token || (s.replay && s.replay.active)) return;
        var merged = page.length ? r.call('mergeCandlesAscUnique', s.market.liveCandles, page) || [] : [];
        var added = merged.length - before;
        if (!page.length && h.hasMore !== false) {
          // The loader answers a failed page with an empty one and leaves hasMore alone; only the
          // source itself ends history. The throttle retries on the next scroll back.
          return;
        }
        if (!page.length || added <= 0) {
          h.hasMore = false;
          r.call('updateExtendedHistoryButtonVisibility');
          return;
        }
        var kept = mainRange();
        if (kept && s.layout) s.layout.programmaticScroll = true;
        r.call('setLiveCandles', merged);
        if (s.live) s.live.currentCandle = null;
        var panels = global.KSV_communityPanels;
        if (panels && typeof panels.prepareForHistoryPrepend === 'function') panels.prepareForHistoryPrepend(merged);
        r.call('rebuildDerivedSeries', { preserveViewport: false, syncViewport: false, frameInitialViewport: false });
        if (slotsInUse()) {
          var builder = global.KSV_communityBuilder;
          if (builder && typeof builder.drawHistoryNow === 'function' && builder.drawHistoryNow()) {
            // Drawn from the series computed before; one quiet run picks up data that came later.
            builder.scheduleRecompute({ force: true });
          } else if (builder && typeof builder.scheduleRecompute === 'function') builder.scheduleRecompute({ showLoading: true });
          var flow = global.KSV_orderFlow;
          if (flow && typeof flow.scheduleRecompute === 'function') flow.scheduleRecompute();
        }
        // Keep the picture still: the same candles stay under the same pixels.
        try {
          var policy = global.KSV_viewportPolicy;
          var shifted = kept && policy && typeof policy.shiftLogicalRange === 'function'
            ? policy.shiftLogicalRange(kept, added)
            : kept && { from: kept.from + added, to: kept.to + added };
          if (shifted) setMainRange(shifted);
          r.call('syncFollowersToMainRange');
          r.call('scheduleRedraw');
          raf(function () {
            r.call('syncFollowersToMainRange');
            r.call('scheduleRedraw');
            clearProgrammatic(s);
          });
        } catch (err) {
          clearProgrammatic(s);
        }
      } finally {
        appClass('is-loading', false);
        h.loading = false;
        r.call('refreshStatus');
      }
    }
  }

  global.KSV_bootstrapFlow = {
    createLoadAndRender: createLoadAndRender,
    createMaybeLoadMoreHistory: createMaybeLoadMoreHistory,
  };
})(typeof window !== 'undefined' ? window : globalThis);
