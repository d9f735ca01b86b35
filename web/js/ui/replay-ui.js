// The bar replay controls: the drawer that chooses a start (a historic episode or a point of
// the loaded history), the floating toolbar that plays, steps, scrubs and loads extra context,
// the keys, and the session record that brings a running replay back after a reload.
(function (global) {
  'use strict';

  var SESSION_KEY = 'ksv_terminal_replay_session_v1';
  var AUTOPLAY_KEY = 'ksv_terminal_replay_autoplay';
  var LOOP_KEY = 'ksv_terminal_replay_loop';
  var SESSION_VERSION = 1;
  var CONTEXT_BARS = 150;
  var SAVE_MIN_GAP_MS = 1000;
  var MAX_MANUAL_HISTORY_ROUNDS = 30;
  var NOTICE_MS = 2200;
  var SYNC_SOURCE_MS = 600;
  var PRESET_SYMBOL = 'BTCUSDT';
  var DEFAULT_PRESET_TF = '4h';
  var PRESET_TIMEFRAMES = ['15m', '1h', '4h', '1d', '1w'];

  var MSG = {
    needBtc: 'Historic moments require the BTCUSDT symbol \u2014 switch symbol and try again.',
    hintPreset: 'Pick a historic moment to start.',
    hintManual: 'Pick a point to start.',
    loadingHistory: 'Loading more history...',
    loadingPreset: 'Loading historical data...',
    presetFailed: 'Could not load historical data \u2014 try again.',
    presetEmpty: 'No historical data available for this window.',
    endPreset: 'Replay reached the end of this historical event \u2014 press Exit to return to live.',
    endLive: 'Replay reached live \u2014 press Exit to jump to the present.',
    stepError: 'Replay hit an error and paused.',
    restoreGone: 'Saved replay candles are no longer available for this exact point.',
    restoreFailed: 'Replay could not be restored. Start it again from the Replay drawer.',
    noEarlier: 'No earlier candles are available in this range.',
    noLater: 'There are no later candles available yet.',
    contextFailed: 'Could not load replay context. Please try again.',
    contextNone: 'No additional candles were returned for this range.',
    noDataAtPoint: 'No history is available at the chosen time \u2014 the earliest candle is ',
    notLoadedToPoint: 'History could not be loaded back to the chosen time \u2014 the earliest loaded candle is ',
  };

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }
  // The drawer's date fields (ui/replay-date-fields.js); without them no date is read or shown.
  var dateFields = global.KSV_replayDateFields || { toLocalInputValue: function () { return ''; },
    fromLocalInputValue: function () { return NaN; }, show: function () {}, bind: function () {} };
  var toLocalInputValue = dateFields.toLocalInputValue;
  var fromLocalInputValue = dateFields.fromLocalInputValue;

  // A stored session record, or null when it is not one this page wrote.
  function parseSessionRecord(text) {
    if (typeof text !== 'string' || !text) return null;
    var r;
    try {
      r = JSON.parse(text);
    } catch (_) {
      return null;
    }
    if (!r || typeof r !== 'object' || Array.isArray(r)) return null;
    if (r.version !== SESSION_VERSION) return null;
    if (r.source !== 'live' && r.source !== 'preset') return null;
    if (!isNum(r.cursorTimeSec)) return null;
    if (typeof r.symbol !== 'string' || !r.symbol || typeof r.timeframe !== 'string' || !r.timeframe) return null;
    return r;
  }

  // The toolbar and the keys live in ui/replay-toolbar.js; without it they are skipped.
  var createReplayToolbar = (global.KSV_engineContext
    ? global.KSV_engineContext.sibling('KSV_replayToolbar', '[KSV_replayUi]')
    : function () { return function () { return undefined; }; })('createReplayToolbar');
  function partMember(part, name) {
    return typeof part[name] === 'function' ? part[name] : function () { return undefined; };
  }

  // ctx (every member optional, read when used): getActions(), getState(), document, window,
  // storage (the storage policy), presets, replayModule, fmt, keyDispatch(), now(), raf(f).
  function createReplayUi(ctx) {
    var c = ctx || {};
    var win = c.window || global;
    var d = c.document || win.document;
    var section = {
      mode: 'preset',
      presetId: null,
      presetTf: null,
      manualTime: NaN,
      picking: false,
      previousTimeframe: null,
      liveOrderbookRows: null,
      lastSaveAt: 0,
      contextBusy: false,
      restored: false,
    };
    var bound = false;

    function actions() {
      var a = typeof c.getActions === 'function' ? c.getActions() : win.KSV_actions;
      return a && typeof a === 'object' ? a : {};
    }
    function act(name) {
      var a = actions();
      if (typeof a[name] !== 'function') return undefined;
      return a[name].apply(a, Array.prototype.slice.call(arguments, 1));
    }
    function state() {
      var s = typeof c.getState === 'function' ? c.getState() : act('getState');
      return s && typeof s === 'object' ? s : null;
    }
    function engine() {
      var e = actions().replayEngine;
      return e && typeof e.start === 'function' ? e : null;
    }
    function presets() { return c.presets || win.KSV_replayPresets || null; }
    function replayModule() { return c.replayModule || win.KSV_replayEngine || null; }
    function storage() { return c.storage || win.KSV_storagePolicy || null; }
    function fmt() { return c.fmt || win.KSV_fmt || null; }
    function keyDispatch() {
      var k = typeof c.keyDispatch === 'function' ? c.keyDispatch() : win.KSV_keyDispatch;
      return k && typeof k.register === 'function' ? k : null;
    }
    function now() { return typeof c.now === 'function' ? c.now() : Date.now(); }
    function raf(f) {
      if (typeof c.raf === 'function') return c.raf(f);
      return global.KSV_engineContext.frame(null, f);
    }
    function byId(id) { return d ? d.getElementById(id) : null; }
    function on(el, type, f, options) {
      if (el) el.addEventListener(type, f, options);
    }
    function each(list, f) {
      Array.prototype.forEach.call(list || [], f);
    }
    function notice(message) {
      act('showToast', message, NOTICE_MS);
    }
    function isActive() {
      var s = state();
      return !!(s && s.replay && s.replay.active);
    }
    function localGet(key) {
      var p = storage();
      return p && typeof p.safeStorageGet === 'function' ? p.safeStorageGet(key) : null;
    }
    function localSet(key, value) {
      var p = storage();
      if (p && typeof p.safeStorageSet === 'function') p.safeStorageSet(key, value);
    }
    function sessionGet() {
      var p = storage();
      return p && typeof p.safeSessionStorageGet === 'function' ? p.safeSessionStorageGet(SESSION_KEY) : null;
    }
    function sessionSet(text) {
      var p = storage();
      if (p && typeof p.safeSessionStorageSet === 'function') p.safeSessionStorageSet(SESSION_KEY, text);
    }
    function sessionRemove() {
      var p = storage();
      if (p && typeof p.safeSessionStorageRemove === 'function') p.safeSessionStorageRemove(SESSION_KEY);
    }

    function timeframeSelect() {
      return actions().timeframeSelect || byId('timeframe');
    }
    function currentTimeframe() {
      var sel = timeframeSelect();
      return (sel && sel.value) || DEFAULT_PRESET_TF;
    }
    function timeframeOffered(tf) {
      var sel = timeframeSelect();
      if (!sel || !sel.options) return false;
      return Array.prototype.some.call(sel.options, function (o) { return o.value === tf; });
    }
    // Sets the select only: the chart is not reloaded, the live history keeps its own timeframe.
    function setTimeframeQuietly(tf) {
      var sel = timeframeSelect();
      if (sel && tf && timeframeOffered(tf)) sel.value = tf;
    }
    function currentSymbol() {
      var sym = act('getCurrentSymbol');
      return String(sym || PRESET_SYMBOL).toUpperCase();
    }
    function intervalSec(tf) {
      var n = Number(act('intervalToSeconds', tf));
      return isNum(n) && n > 0 ? n : 0;
    }
    function sourceCandles() {
      var R = replayModule();
      var s = state();
      return R && s && typeof R.getReplaySourceCandles === 'function' ? R.getReplaySourceCandles(s) : [];
    }
    function progress() {
      var R = replayModule();
      var s = state();
      return R && s && typeof R.getReplayProgress === 'function' ? R.getReplayProgress(s) : { index: -1, total: 0, startIndex: 0, ratio: 0 };
    }
    function fetchWindow(symbol, tf, startSec, endSec) {
      var P = presets();
      if (!P || typeof P.fetchPresetCandleWindow !== 'function') return Promise.resolve([]);
      var a = actions();
      return P.fetchPresetCandleWindow({
        symbol: symbol, interval: tf, startTimeSec: startSec, endTimeSec: endSec,
        fetchKlinesPage: typeof a.fetchBinanceKlinesRange === 'function' ? function (q) { return a.fetchBinanceKlinesRange(q); } : null,
      });
    }
    function loadCoverage(candles) {
      try {
        return Promise.resolve(act('ensureDerivativesCoverageForCandles', { candles: candles, force: true }));
      } catch (err) {
        return Promise.reject(err);
      }
    }
    // The chart's own load (its candles keyed on the timeframe select, then their indicator
    // data) must end before an episode takes the select over: a live page landing after the
    // switch would count as superseded and leave the live history empty, and its indicator
    // data would miss the copy the episode puts aside.
    function chartLoadRunning() {
      var s = state();
      return !!(s && s.transition && s.transition.active);
    }
    function chartLoadSettled() {
      if (!chartLoadRunning()) return Promise.resolve();
      return new Promise(function (resolve) {
        // Sent as a visible load completes, just before its transition ends.
        var onReady = function () {
          Promise.resolve().then(function () {
            if (chartLoadRunning()) return;
            win.removeEventListener('ksv:workspace-ready', onReady);
            resolve();
          });
        };
        win.addEventListener('ksv:workspace-ready', onReady);
      });
    }
    // The live indicator lists are put aside while an episode shows its own; the engine puts
    // them back when the replay stops.
    function holdLiveDerivatives() {
      var s = state();
      if (!s || !s.replay || !s.derivatives || s.replay.derivativesBeforePreset) return;
      var held = {};
      Object.keys(s.derivatives).forEach(function (k) {
        if (/(Raw|Aligned)$/.test(k)) {
          var v = s.derivatives[k];
          held[k] = Array.isArray(v) ? v.slice() : v;
        }
      });
      held.lastQuery = s.derivatives.lastQuery;
      s.replay.derivativesBeforePreset = held;
    }
    // A panel switched on during the episode loaded the episode's series, and the live lists
    // put back on the exit have none of its own: it shows nothing until its live data is in
    // (the refresh loads only what the live lists do not cover), never the episode's bars.
    function reloadLiveDerivatives() {
      var s = state();
      var R = win.KSV_panelRegistry;
      var rows = R && Array.isArray(R.PANEL_CATALOGUE) ? R.PANEL_CATALOGUE : [];
      var shown = rows.filter(function (row) { return !!(s && s.indicators && s.indicators[row.stateKey] === true); })
        .map(function (row) { return row.key; });
      if (shown.length) act('applyAlignedDerivativesFromCurrentCandles', { revealed: shown });
      var refresh = act('refreshDerivativesData');
      if (refresh && typeof refresh.catch === 'function') {
        refresh.catch(function (err) { console.warn('[Replay] loading the live indicator data failed', err); });
      }
    }
    // The order-book rows of the live view too: they come back with it on the exit, while its
    // rows load again, instead of no order book for the frames of that load (the episode's rows
    // lie outside the live range).
    function holdLiveOrderbookRows() {
      var s = state();
      if (!s || !s.market || section.liveOrderbookRows) return;
      section.liveOrderbookRows = Array.isArray(s.market.orderbookHeatmapRows) ? s.market.orderbookHeatmapRows : [];
    }
    function restoreLiveOrderbookRows() {
      var s = state();
      var rows = section.liveOrderbookRows;
      section.liveOrderbookRows = null;
      if (!rows || !s || !s.market) return;
      s.market.orderbookHeatmapRows = rows;
      if (s.orderbookHeatmap) s.orderbookHeatmap.hasLoaded = rows.length > 0;
    }

    // ---- drawer --------------------------------------------------------------------------
    function drawer() { return byId('replayDrawer'); }
    function setDrawerOpen(open) {
      var el = drawer();
      if (!el) return;
      el.classList.toggle('open', !!open);
      el.setAttribute('aria-hidden', open ? 'false' : 'true');
      var btn = byId('btnReplay');
      if (btn) {
        btn.setAttribute('aria-expanded', open ? 'true' : 'false');
        btn.classList.toggle('active', !!open);
      }
    }
    function drawerOpen() {
      var el = drawer();
      return !!(el && el.classList.contains('open'));
    }
    function closeExplore() {
      var wrap = byId('exploreWrap');
      if (wrap) wrap.classList.remove('active');
    }
    function toggleDrawer(e) {
      if (e) e.stopPropagation();
      var wasOpen = drawerOpen();
      closeExplore();
      act('closeAllPopovers');
      act('closeAllDrawers');
      setDrawerOpen(!wasOpen);
      if (!wasOpen) refreshDrawer();
    }

    function setMode(mode) {
      var next = mode === 'manual' ? 'manual' : 'preset';
      if (next !== section.mode) {
        section.presetId = null;
        section.presetTf = null;
      }
      section.mode = next;
      refreshDrawer();
    }
    function refreshDrawer() {
      var el = drawer();
      if (!el) return;
      each(el.querySelectorAll('[data-replay-mode]'), function (tab) {
        var isOn = tab.getAttribute('data-replay-mode') === section.mode;
        tab.classList.toggle('active', isOn);
        tab.setAttribute('aria-selected', isOn ? 'true' : 'false');
      });
      each(el.querySelectorAll('[data-replay-panel]'), function (panel) {
        panel.hidden = panel.getAttribute('data-replay-panel') !== section.mode;
      });
      each(el.querySelectorAll('[data-historic-preset]'), function (item) {
        item.classList.toggle('active', item.getAttribute('data-historic-preset') === section.presetId);
      });
      var picker = byId('replayHistoricTimeframePicker');
      if (picker) picker.hidden = !section.presetId;
      each(el.querySelectorAll('[data-historic-timeframe]'), function (tab) {
        tab.classList.toggle('active', tab.getAttribute('data-historic-timeframe') === section.presetTf);
      });
      var pick = byId('replayPickPointBtn');
      if (pick) {
        pick.textContent = section.picking ? 'Click on the chart...' : 'Pick point on chart';
        pick.classList.toggle('picking', section.picking);
      }
      // With a moment picked, the timeframe picker that opens under it asks for the step left.
      setHint(section.mode === 'manual' ? MSG.hintManual : MSG.hintPreset);
      var startBtn = byId('replayStartBtn');
      if (startBtn) startBtn.disabled = !canStart();
      markSpeeds();
    }
    function setHint(text) {
      var hint = byId('replayStatusHint');
      if (hint) hint.textContent = text;
    }
    function canStart() {
      if (section.mode === 'manual') return isNum(section.manualTime);
      return !!(section.presetId && section.presetTf);
    }

    function pickPreset(id) {
      if (currentSymbol() !== PRESET_SYMBOL) {
        notice(MSG.needBtc);
        return false;
      }
      var P = presets();
      if (!P || !P.getPresetById(id)) return false;
      section.mode = 'preset';
      section.presetId = id;
      section.presetTf = null;
      refreshDrawer();
      return true;
    }
    function pickPresetTimeframe(tf) {
      if (!section.presetId || PRESET_TIMEFRAMES.indexOf(tf) < 0) return;
      section.presetTf = tf;
      refreshDrawer();
    }
    // fill: the date fields that take the time ('picker', 'text', or true for both).
    function setManualTime(sec, fill) {
      section.manualTime = isNum(sec) ? sec : NaN;
      if (fill && isNum(sec)) {
        var input = byId('replayDateTimeInput');
        if (input && fill !== 'text') input.value = toLocalInputValue(sec);
        if (fill !== 'picker') dateFields.show(byId('replayDateTimeText'), sec);
      }
      refreshDrawer();
    }
    function quickTime(kind) {
      var s = state();
      var live = s && s.market && Array.isArray(s.market.liveCandles) ? s.market.liveCandles : [];
      if (!live.length) return;
      var last = live[live.length - 1].time;
      var t = kind === 'candles' ? live[Math.max(0, live.length - 1 - 100)].time : kind === 'day' ? last - 86400 : last - 604800;
      setManualTime(t, true);
    }

    // ---- picking a point on the chart ----------------------------------------------------
    function pointTime(point) {
      var p = point || {};
      if (isNum(p.time)) return p.time;
      var a = actions();
      if (isNum(p.x) && typeof a.coordinateToTimeSecWithWhitespace === 'function') {
        var t = a.coordinateToTimeSecWithWhitespace(a.mainChart, p.x);
        if (isNum(t)) return t;
      }
      return NaN;
    }
    function endPicking() {
      section.picking = false;
      refreshDrawer();
    }
    function startPicking() {
      var P = win.KSV_chartPick;
      if (!P || typeof P.pickOnChart !== 'function') return;
      section.picking = true;
      var taking = P.pickOnChart({
        id: 'replay-point',
        actions: actions(),
        keyDispatch: keyDispatch(),
        onPick: function (point) {
          endPicking();
          var t = pointTime(point);
          if (isNum(t)) {
            section.mode = 'manual';
            setManualTime(t, true);
          }
        },
        onCancel: endPicking,
      });
      if (!taking) section.picking = false;
      refreshDrawer();
    }

    // ---- starting ------------------------------------------------------------------------
    function readPlaybackPrefs() {
      var s = state();
      if (!s || !s.replay) return;
      var auto = byId('replayAutoplay');
      var loop = byId('replayLoop');
      s.replay.autoplayOnStart = auto ? !!auto.checked : localGet(AUTOPLAY_KEY) === '1';
      s.replay.loopOnReachLive = loop ? !!loop.checked : localGet(LOOP_KEY) === '1';
    }
    function afterStart() {
      setDrawerOpen(false);
      openToolbar();
      refreshToolbar();
      saveSession(true);
    }

    async function startManual() {
      var e = engine();
      var t = section.manualTime;
      if (!e || !isNum(t)) return;
      var btn = byId('replayStartBtn');
      if (btn) btn.disabled = true;
      var s = state();
      var rounds = 0;
      try {
        while (s && s.history && s.history.enabled && s.history.hasMore !== false && rounds < MAX_MANUAL_HISTORY_ROUNDS) {
          var live = s.market.liveCandles || [];
          if (live.length && live[0].time <= t) break;
          setHint(MSG.loadingHistory);
          rounds += 1;
          var before = live.length;
          await act('maybeLoadMoreHistory', { force: true });
          if ((s.market.liveCandles || []).length === before && s.history.hasMore !== false && !s.history.loading) break;
        }
      } catch (err) {
        console.warn('[Replay] history paging failed', err);
      }
      // The history does not reach back to the chosen time: say so rather than start elsewhere.
      var first = s && s.market && s.market.liveCandles && s.market.liveCandles[0];
      if (first && first.time > t) {
        var ended = s.history && s.history.hasMore === false;
        var why = (ended ? MSG.noDataAtPoint : MSG.notLoadedToPoint) + toLocalInputValue(first.time).replace('T', ' ') + (ended ? '.' : '. Try again.');
        refreshDrawer();
        setHint(why);
        return notice(why);
      }
      refreshDrawer();
      readPlaybackPrefs();
      e.start(t);
      if (!isActive()) return;
      afterStart();
    }

    async function startPreset(id, tf) {
      var e = engine();
      var P = presets();
      var preset = P ? P.getPresetById(id) : null;
      if (!e || !preset) return false;
      if (currentSymbol() !== PRESET_SYMBOL) {
        notice(MSG.needBtc);
        return false;
      }
      var timeframe = PRESET_TIMEFRAMES.indexOf(tf) >= 0 ? tf : DEFAULT_PRESET_TF;
      var range = P.getPresetTimeRangeSec(preset);
      var step = intervalSec(timeframe);
      if (!range || !step) return false;
      var btn = byId('replayStartBtn');
      if (btn) btn.disabled = true;
      setHint(MSG.loadingPreset);
      var candles;
      try {
        candles = await fetchWindow(PRESET_SYMBOL, timeframe, Math.max(0, range.startTimeSec - CONTEXT_BARS * step), range.endTimeSec);
      } catch (err) {
        console.warn('[Replay] historic window failed', err);
        refreshDrawer();
        notice(MSG.presetFailed);
        return false;
      }
      if (!candles.length) {
        refreshDrawer();
        notice(MSG.presetEmpty);
        return false;
      }
      await chartLoadSettled();
      if (currentSymbol() !== PRESET_SYMBOL) {
        refreshDrawer();
        return false;
      }
      if (!section.previousTimeframe) section.previousTimeframe = currentTimeframe();
      setTimeframeQuietly(timeframe);
      holdLiveDerivatives();
      holdLiveOrderbookRows();
      try {
        await loadCoverage(candles);
      } catch (_) { /* the episode plays without indicator data */ }
      section.presetId = id;
      section.presetTf = timeframe;
      readPlaybackPrefs();
      e.startFromPreset(candles, range.startTimeSec);
      refreshDrawer();
      if (!isActive()) return false;
      afterStart();
      return true;
    }

    function startChosen() {
      if (section.mode === 'manual') return startManual();
      return startPreset(section.presetId, section.presetTf);
    }

    function exitReplay() {
      var e = engine();
      if (section.previousTimeframe) setTimeframeQuietly(section.previousTimeframe);
      section.previousTimeframe = null;
      var s0 = state();
      var heldLive = isActive() && !!(s0 && s0.replay && s0.replay.derivativesBeforePreset);
      if (isActive()) restoreLiveOrderbookRows();
      if (e) e.stop();
      if (heldLive) reloadLiveDerivatives();
      // The end notice asks for this exit; it would stay over the live chart for its time (also
      // when the last steps ran ahead of an exit pressed before them).
      var toast = win.KSV_toast;
      if (toast && typeof toast.hideToast === 'function') [MSG.endPreset, MSG.endLive].forEach(function (m) { toast.hideToast(m); });
      sessionRemove();
      closeToolbar();
      section.presetId = null;
      section.presetTf = null;
      refreshDrawer();
    }

    // A change of symbol, exchange or timeframe stops the replay in the selection handlers;
    // the toolbar follows.
    function followSelectionStop() {
      if (isActive()) return;
      section.previousTimeframe = null;
      section.liveOrderbookRows = null;
      section.presetId = null;
      section.presetTf = null;
      closeToolbar();
      refreshDrawer();
    }

    // ---- toolbar and keys (ui/replay-toolbar.js) -----------------------------------------
    var toolbarPart = createReplayToolbar({
      d: d, win: win, byId: byId, on: on, each: each, state: state, engine: engine, fmt: fmt,
      storage: storage, replayModule: replayModule, isActive: isActive, raf: raf, progress: progress,
      sourceCandles: sourceCandles, saveSession: saveSession, keyDispatch: keyDispatch,
      drawerOpen: drawerOpen, setDrawerOpen: setDrawerOpen, exitReplay: exitReplay,
    }) || {};
    var toolbar = partMember(toolbarPart, 'toolbar');
    var openToolbar = partMember(toolbarPart, 'openToolbar');
    var closeToolbar = partMember(toolbarPart, 'closeToolbar');
    var setContextStatus = partMember(toolbarPart, 'setContextStatus');
    var markSpeeds = partMember(toolbarPart, 'markSpeeds');
    var refreshToolbar = partMember(toolbarPart, 'refreshToolbar');
    var togglePlay = partMember(toolbarPart, 'togglePlay');
    var stepBy = partMember(toolbarPart, 'stepBy');
    var chooseSpeed = partMember(toolbarPart, 'chooseSpeed');
    var seekToFraction = partMember(toolbarPart, 'seekToFraction');
    var wireScrubbing = partMember(toolbarPart, 'wireScrubbing');
    var wireDragging = partMember(toolbarPart, 'wireDragging');
    var wireKeys = partMember(toolbarPart, 'wireKeys');
    var unbindKeys = partMember(toolbarPart, 'unbindKeys');

    // ---- extra context -------------------------------------------------------------------
    async function loadContext(direction) {
      if (section.contextBusy || !isActive()) return;
      var e = engine();
      var s = state();
      var source = sourceCandles();
      var P = presets();
      if (!e || !s || !source.length || !P) return;
      var before = direction === 'before';
      var tf = currentTimeframe();
      var symbol = s.replay.source === 'preset' ? PRESET_SYMBOL : currentSymbol();
      var boundary = before ? source[0].time : source[source.length - 1].time;
      var win0 = P.getContextCandleWindow({ boundaryTimeSec: boundary, intervalSec: intervalSec(tf), direction: direction, bars: CONTEXT_BARS });
      if (win0 && !before) win0.endTimeSec = Math.min(win0.endTimeSec, Math.floor(now() / 1000));
      var emptyText = before ? MSG.noEarlier : MSG.noLater;
      if (!win0 || win0.endTimeSec <= win0.startTimeSec) {
        setContextStatus(emptyText);
        return;
      }
      var wasPlaying = !!s.replay.playing;
      var sourceAtStart = source;
      var key = symbol + '|' + tf;
      setContextBusy(true);
      setContextStatus('Loading up to ' + CONTEXT_BARS + ' ' + (before ? 'earlier' : 'later') + ' candles...');
      e.pause();
      refreshToolbar();
      var sameContext = function () {
        return isActive() && (s.replay.source === 'preset' ? PRESET_SYMBOL : currentSymbol()) + '|' + currentTimeframe() === key;
      };
      var sameReplay = function () { return sameContext() && sourceCandles() === sourceAtStart; };
      try {
        var candles = await fetchWindow(symbol, tf, win0.startTimeSec, win0.endTimeSec);
        if (!sameReplay()) return;
        if (!candles.length) {
          setContextStatus(emptyText);
          return;
        }
        var a = actions();
        var chart = a.mainChart;
        var kept = null;
        try { kept = chart ? chart.timeScale().getVisibleLogicalRange() : null; } catch (_) { kept = null; }
        if (chart) act('activateSyncSource', chart, SYNC_SOURCE_MS);
        var result = e.replaceSourceCandles(candles, { preserveViewport: false, syncViewport: false, frameInitialViewport: false });
        if (!result) {
          setContextStatus(MSG.contextNone);
          return;
        }
        applyShiftedRange(kept, result.prepended);
        var n = result.prepended + result.appended;
        setContextStatus(n === 0 ? MSG.contextNone : before
          ? n + ' earlier candles loaded. Pan left to view them.'
          : n + ' later candles loaded. Advance replay to reveal them.');
        saveSession(true);
        if (n > 0) {
          try {
            await loadCoverage(result.candles);
          } catch (_) {
            setContextStatus(n + ' candles loaded; some indicator data could not be refreshed.');
          }
        }
      } catch (err) {
        console.warn('[Replay] Context load failed', err);
        setContextStatus(MSG.contextFailed);
      } finally {
        setContextBusy(false);
        if (wasPlaying && sameContext()) e.play();
        refreshToolbar();
      }
    }
    function setContextBusy(busy) {
      section.contextBusy = busy;
      ['replayLoadEarlier', 'replayLoadLater'].forEach(function (id) {
        var b = byId(id);
        if (b) b.disabled = busy;
      });
    }
    function applyShiftedRange(range, prepended) {
      var a = actions();
      var chart = a.mainChart;
      if (!chart || !range) return;
      var V = win.KSV_viewportPolicy;
      var shifted = V && typeof V.shiftLogicalRange === 'function' ? V.shiftLogicalRange(range, prepended) : { from: range.from + prepended, to: range.to + prepended };
      var apply = function () {
        try {
          chart.timeScale().setVisibleLogicalRange(shifted);
        } catch (_) { return; }
        act('syncFollowersToMainRange', shifted);
      };
      apply();
      raf(apply);
    }

    // ---- session record ------------------------------------------------------------------
    function buildSessionRecord() {
      var s = state();
      if (!s || !s.replay || !s.replay.active) return null;
      var source = sourceCandles();
      if (!source.length) return null;
      var r = s.replay;
      var viewport = null;
      try {
        var range = actions().mainChart ? actions().mainChart.timeScale().getVisibleLogicalRange() : null;
        if (range && isNum(range.from) && isNum(range.to)) viewport = { from: range.from, to: range.to };
      } catch (_) { viewport = null; }
      return {
        version: SESSION_VERSION,
        source: r.source === 'preset' ? 'preset' : 'live',
        symbol: r.source === 'preset' ? PRESET_SYMBOL : currentSymbol(),
        timeframe: currentTimeframe(),
        presetId: r.source === 'preset' ? section.presetId : null,
        cursorTimeSec: r.cursorTimeSec,
        startTimeSec: r.startTimeSec,
        sourceStartTimeSec: source[0].time,
        sourceEndTimeSec: source[source.length - 1].time,
        speed: r.speed,
        previousTimeframe: section.previousTimeframe || null,
        viewport: viewport,
      };
    }
    function saveSession(force) {
      var t = now();
      if (!force && t - section.lastSaveAt < SAVE_MIN_GAP_MS) return false;
      var record = buildSessionRecord();
      if (!record) return false;
      section.lastSaveAt = t;
      try {
        sessionSet(JSON.stringify(record));
      } catch (_) { /* storage failures are ignored */ }
      return true;
    }

    function urlParam(name) {
      try {
        return new URLSearchParams(win.location.search).get(name);
      } catch (_) {
        return null;
      }
    }

    async function restoreSession() {
      if (urlParam('replayPreset')) return false;
      var record = parseSessionRecord(sessionGet());
      if (!record) return false;
      if (String(record.symbol).toUpperCase() !== currentSymbol()) {
        sessionRemove();
        return false;
      }
      if (!timeframeOffered(record.timeframe)) return false;
      var e = engine();
      var P = presets();
      if (!e || !P || typeof actions().fetchBinanceKlinesRange !== 'function') return false;
      var before = null;
      try {
        var startSec = isNum(record.sourceStartTimeSec) ? record.sourceStartTimeSec : record.startTimeSec;
        var endSec = isNum(record.sourceEndTimeSec) ? record.sourceEndTimeSec : record.cursorTimeSec;
        if (!isNum(startSec) || !isNum(endSec) || !(endSec > startSec)) return false;
        var candles = await fetchWindow(record.symbol, record.timeframe, startSec, endSec);
        if (!candles.length) return false;
        var start = isNum(record.startTimeSec) ? record.startTimeSec : record.cursorTimeSec;
        var target = Math.max(start, record.cursorTimeSec);
        var has = function (t) { return candles.some(function (cd) { return cd.time === t; }); };
        if (!has(start) || !has(target)) {
          notice(MSG.restoreGone);
          return false;
        }
        before = restorePoint();
        var preset = record.source === 'preset' ? P.getPresetById(record.presetId) : null;
        if (preset) {
          section.previousTimeframe = record.previousTimeframe || currentTimeframe();
          section.mode = 'preset';
          section.presetId = preset.id;
          section.presetTf = record.timeframe;
          holdLiveDerivatives();
          holdLiveOrderbookRows();
        }
        setTimeframeQuietly(record.timeframe);
        try {
          await loadCoverage(candles.filter(function (cd) { return cd.time <= target; }));
        } catch (_) { /* indicator data is optional */ }
        if (record.source === 'preset') {
          e.startFromPreset(candles, start);
        } else {
          mergeIntoLiveHistory(candles);
          e.start(start);
        }
        e.seek(target);
        e.setSpeed(isNum(record.speed) ? record.speed : 1);
        e.pause();
        if (record.viewport && isNum(record.viewport.from) && isNum(record.viewport.to)) {
          var vp = { from: record.viewport.from, to: record.viewport.to };
          raf(function () {
            var chart = actions().mainChart;
            try {
              if (chart) chart.timeScale().setVisibleLogicalRange(vp);
            } catch (_) { return; }
            act('syncFollowersToMainRange', vp);
          });
        }
        openToolbar();
        refreshDrawer();
        refreshToolbar();
        saveSession(true);
        return true;
      } catch (err) {
        console.warn('[Replay] restore failed', err);
        if (before) rollBack(before);
        notice(MSG.restoreFailed);
        return false;
      }
    }
    // What a restore changes, so that a failed one leaves the page as it found it: a held copy
    // of the indicator data left behind would be written over newer live data by the next
    // episode's exit.
    function restorePoint() {
      var s = state();
      var d = s && s.derivatives;
      var lists = {};
      if (d) {
        Object.keys(d).forEach(function (k) {
          if (/(Raw|Aligned)$/.test(k)) lists[k] = d[k];
        });
        lists.lastQuery = d.lastQuery;
      }
      return {
        timeframe: currentTimeframe(),
        section: { mode: section.mode, presetId: section.presetId, presetTf: section.presetTf, previousTimeframe: section.previousTimeframe, liveOrderbookRows: section.liveOrderbookRows },
        held: !!(s && s.replay && s.replay.derivativesBeforePreset),
        derivatives: d ? lists : null,
        liveCandles: s && s.market ? s.market.liveCandles : null,
      };
    }
    function rollBack(before) {
      var s = state();
      var e = engine();
      try {
        if (e && isActive()) e.stop();
      } catch (err) {
        console.warn('[Replay] stopping the failed restore failed', err);
      }
      if (s && s.replay && !before.held) delete s.replay.derivativesBeforePreset;
      if (s && s.derivatives && before.derivatives) {
        Object.keys(s.derivatives).forEach(function (k) {
          if (/(Raw|Aligned)$/.test(k) && !Object.prototype.hasOwnProperty.call(before.derivatives, k)) delete s.derivatives[k];
        });
        Object.assign(s.derivatives, before.derivatives);
      }
      var R = replayModule();
      if (s && s.market && before.liveCandles && s.market.liveCandles !== before.liveCandles && R && typeof R.setLiveCandles === 'function') {
        R.setLiveCandles(s, before.liveCandles);
      }
      setTimeframeQuietly(before.timeframe);
      Object.assign(section, before.section);
      closeToolbar();
      refreshDrawer();
    }
    // The fetched candles win a tie; the result is ascending with one candle per time.
    function mergeIntoLiveHistory(candles) {
      var s = state();
      var R = replayModule();
      if (!s || !R || typeof R.setLiveCandles !== 'function') return;
      var byTime = new Map();
      (s.market.liveCandles || []).forEach(function (cd) { if (cd && isNum(cd.time)) byTime.set(cd.time, cd); });
      candles.forEach(function (cd) { byTime.set(cd.time, cd); });
      R.setLiveCandles(s, Array.from(byTime.values()).sort(function (x, y) { return x.time - y.time; }));
    }

    function startFromAddress() {
      var id = urlParam('replayPreset');
      if (!id) return null;
      var tf = urlParam('replayTf') || DEFAULT_PRESET_TF;
      if (PRESET_TIMEFRAMES.indexOf(tf) < 0) tf = DEFAULT_PRESET_TF;
      if (!pickPreset(id)) return null;
      pickPresetTimeframe(tf);
      return startPreset(id, tf);
    }

    // ---- binding -------------------------------------------------------------------------
    function bind(ui) {
      if (bound) return;
      bound = true;
      var target = ui || win.KSV_ui || {};
      target.onReplayReachedLive = function () {
        var s = state();
        notice(s && s.replay && s.replay.source === 'preset' ? MSG.endPreset : MSG.endLive);
        refreshToolbar();
      };
      target.onReplayStep = function () { refreshToolbar(); };
      target.onReplayError = function () {
        notice(MSG.stepError);
        refreshToolbar();
      };

      on(byId('btnReplay'), 'click', toggleDrawer);
      on(byId('btnReplayDrawerClose'), 'click', function (e) {
        e.stopPropagation();
        setDrawerOpen(false);
      });
      var el = drawer();
      on(el, 'click', function (e) {
        var t = e.target && e.target.closest ? e.target : null;
        if (!t) return;
        var mode = t.closest('[data-replay-mode]');
        if (mode) return setMode(mode.getAttribute('data-replay-mode'));
        var item = t.closest('[data-historic-preset]');
        if (item) return pickPreset(item.getAttribute('data-historic-preset'));
        var tf = t.closest('[data-historic-timeframe]');
        if (tf) return pickPresetTimeframe(tf.getAttribute('data-historic-timeframe'));
        var quick = t.closest('[data-replay-quick]');
        if (quick) return quickTime(quick.getAttribute('data-replay-quick'));
        var speed = t.closest('[data-replay-speed]');
        if (speed) return chooseSpeed(Number(speed.getAttribute('data-replay-speed')));
        return undefined;
      });
      on(byId('replayPickPointBtn'), 'click', function () {
        if (section.picking) return;
        startPicking();
      });
      // WebKit tells a date field's change only when it loses focus: the start follows each edit.
      ['input', 'change'].forEach(function (type) {
        on(byId('replayDateTimeInput'), type, function (e) {
          setManualTime(fromLocalInputValue(e.target.value), 'text');
        });
      });
      dateFields.bind(byId('replayDateTimeText'), function (sec) { setManualTime(sec, 'picker'); });
      on(byId('replayStartBtn'), 'click', function () {
        Promise.resolve(startChosen()).catch(function (err) { console.warn('[Replay] start failed', err); refreshDrawer(); });
      });
      [['replayAutoplay', AUTOPLAY_KEY, 'autoplayOnStart'], ['replayLoop', LOOP_KEY, 'loopOnReachLive']].forEach(function (row) {
        var box = byId(row[0]);
        if (!box) return;
        box.checked = localGet(row[1]) === '1';
        var s = state();
        if (s && s.replay) s.replay[row[2]] = box.checked;
        on(box, 'change', function () {
          localSet(row[1], box.checked ? '1' : '0');
          var st = state();
          if (st && st.replay) st.replay[row[2]] = box.checked;
        });
      });

      on(byId('replayPlayPause'), 'click', togglePlay);
      on(byId('replayStepBack'), 'click', function () { stepBy(1, false); });
      on(byId('replayStepForward'), 'click', function () { stepBy(1, true); });
      on(byId('replayLoadEarlier'), 'click', function () { loadContext('before'); });
      on(byId('replayLoadLater'), 'click', function () { loadContext('after'); });
      on(byId('replayExitBtn'), 'click', exitReplay);
      on(toolbar(), 'click', function (e) {
        var speed = e.target && e.target.closest ? e.target.closest('[data-replay-speed]') : null;
        if (speed) chooseSpeed(Number(speed.getAttribute('data-replay-speed')));
      });
      wireScrubbing();
      wireDragging();
      wireKeys();
      ['timeframe', 'symbolSelect', 'exchange'].forEach(function (id) {
        on(byId(id), 'change', followSelectionStop);
      });
      on(d, 'visibilitychange', function () {
        if (d.hidden) saveSession(true);
      });
      on(win, 'pagehide', function () { saveSession(true); });
      on(win, 'ksv:workspace-ready', function () {
        if (section.restored) return;
        section.restored = true;
        Promise.resolve(restoreSession()).catch(function () { /* reported inside */ });
      }, { once: true });
      refreshDrawer();
      var fromAddress = startFromAddress();
      if (fromAddress) Promise.resolve(fromAddress).catch(function (err) { console.warn('[Replay] start from the address failed', err); });
    }

    return {
      bind: bind,
      unbindKeys: unbindKeys,
      toggleDrawer: toggleDrawer,
      pickPreset: pickPreset,
      pickPresetTimeframe: pickPresetTimeframe,
      setManualTime: setManualTime,
      startPreset: startPreset,
      startManual: startManual,
      exitReplay: exitReplay,
      togglePlay: togglePlay,
      loadContext: loadContext,
      seekToFraction: seekToFraction,
      refreshToolbar: refreshToolbar,
      saveSession: saveSession,
      restoreSession: restoreSession,
      section: section,
    };
  }

  global.KSV_replayUi = {
    SESSION_KEY: SESSION_KEY,
    createReplayUi: createReplayUi,
    parseSessionRecord: parseSessionRecord,
  };
})(typeof window !== 'undefined' ? window : globalThis);
