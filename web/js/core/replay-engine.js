/*
 * Bar replay. `state.market.liveCandles` always holds the real history; `state.market.candles`,
 * which every renderer draws, is that same list outside a replay and the revealed slice during
 * one. The cursor is kept as a candle time, not an index, so it survives any rebuild of the
 * source list (a history page, a live drain, extra context).
 */
(function (root) {
  'use strict';

  var SPEEDS = [0.5, 1, 2, 5, 10, 20, 50];
  var MIN_STEP_MS = 60;
  var DEFAULT_BASE_STEP_MS = 800;

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }

  // The first candle at or after timeSec, else the last one; -1 for an empty list or a bad time.
  function resolveIndexForTime(candles, timeSec) {
    if (!Array.isArray(candles) || !candles.length || !isNum(timeSec)) return -1;
    var lo = 0;
    var hi = candles.length;
    while (lo < hi) {
      var mid = (lo + hi) >>> 1;
      if (candles[mid].time < timeSec) lo = mid + 1;
      else hi = mid;
    }
    return lo < candles.length ? lo : candles.length - 1;
  }

  function exactIndexForTime(candles, timeSec) {
    var i = resolveIndexForTime(candles, timeSec);
    return i >= 0 && candles[i].time === timeSec ? i : -1;
  }

  function replayOf(state) {
    return state && state.market && state.replay ? state.replay : null;
  }

  function setLiveCandles(state, candles) {
    if (!state || !state.market) return;
    var list = Array.isArray(candles) ? candles : [];
    state.market.liveCandles = list;
    if (!(state.replay && state.replay.active)) state.market.candles = list;
  }

  function getReplaySourceCandles(state) {
    var r = replayOf(state);
    if (!r) return [];
    var list = r.source === 'preset' ? r.presetCandles : state.market.liveCandles;
    return Array.isArray(list) ? list : [];
  }

  function getReplayProgress(state) {
    var r = replayOf(state);
    var source = getReplaySourceCandles(state);
    if (!r || !r.active || !source.length) return { index: -1, total: 0, startIndex: 0, ratio: 0 };
    var startIndex = Math.max(0, resolveIndexForTime(source, r.startTimeSec));
    var c = exactIndexForTime(source, r.cursorTimeSec);
    var index = c < 0 ? -1 : Math.max(0, c - startIndex);
    var total = source.length - startIndex;
    var ratio = index < 0 ? 0 : total > 1 ? index / (total - 1) : 1;
    return { index: index, total: total, startIndex: startIndex, ratio: ratio };
  }

  // Union by time, a new candle replacing an old one of the same time, ascending.
  function mergeByTime(base, extra) {
    var byTime = new Map();
    [base, extra].forEach(function (list) {
      (Array.isArray(list) ? list : []).forEach(function (c) {
        if (c && isNum(c.time)) byTime.set(c.time, c);
      });
    });
    return Array.from(byTime.values()).sort(function (a, b) { return a.time - b.time; });
  }

  // ctx: getState(), rebuildDerivedSeries(options), onReachedLive(), onStep(), onError(err).
  function createReplayEngine(ctx) {
    var c = ctx || {};
    // Bumped whenever the pending step is cancelled, so a timer callback that still fires
    // afterwards (or a second one) recognises itself as stale.
    var stepGeneration = 0;

    var engine = root.KSV_engineContext.create(c, '[replay]');
    var get = engine.read;
    var call = engine.invoke;
    function current() {
      var s = call('getState');
      return replayOf(s) ? s : null;
    }
    function rebuild(options) {
      if (options === undefined) call('rebuildDerivedSeries');
      else call('rebuildDerivedSeries', options);
    }

    function stepDelayMs(r) {
      var base = isNum(r.baseStepMs) && r.baseStepMs > 0 ? r.baseStepMs : DEFAULT_BASE_STEP_MS;
      var speed = isNum(r.speed) && r.speed > 0 ? r.speed : 1;
      return Math.max(MIN_STEP_MS, base / speed);
    }

    function cancelStep(r) {
      stepGeneration += 1;
      if (r.timer != null) root.clearTimeout(r.timer);
      r.timer = null;
    }

    function scheduleStep(r) {
      cancelStep(r);
      var generation = stepGeneration;
      r.timer = root.setTimeout(function () { playedStep(generation); }, stepDelayMs(r));
    }

    function playedStep(generation) {
      var s = current();
      if (!s || generation !== stepGeneration) return;
      var r = s.replay;
      r.timer = null;
      if (!r.playing) return;
      try {
        stepForward();
      } catch (err) {
        pause();
        call('onError', err);
      }
      // A loop restart may already have scheduled the next step.
      if (r.playing && r.timer == null) scheduleStep(r);
    }

    function reveal(s, source, index) {
      var r = s.replay;
      r.candles = source.slice(0, index + 1);
      s.market.candles = r.candles;
      r.cursorTimeSec = source[index].time;
    }

    // The crosshair's record holds a time and price of the history shown before: drawn over
    // the other one, its tags would read that history's date until the pointer moves again.
    function forgetCrosshair(s) {
      if (s.lastCrosshair) s.lastCrosshair = null;
    }

    function startOver(s, source, timeSec, kind) {
      var i = resolveIndexForTime(source, timeSec);
      if (i < 0) return;
      var r = s.replay;
      if (!r.active || getReplaySourceCandles(s) !== source) forgetCrosshair(s);
      pause();
      r.source = kind;
      r.presetCandles = kind === 'preset' ? source : null;
      reveal(s, source, i);
      r.startTimeSec = r.cursorTimeSec;
      r.active = true;
      r.playing = false;
      rebuild({ preserveViewport: false, resetPriceScale: true });
      if (r.autoplayOnStart) play();
    }

    function start(timeSec) {
      var s = current();
      if (s) startOver(s, s.market.liveCandles, timeSec, 'live');
    }

    function startFromPreset(candles, timeSec) {
      var s = current();
      if (!s || !Array.isArray(candles) || !candles.length) return;
      startOver(s, candles, timeSec, 'preset');
    }

    function seek(timeSec) {
      var s = current();
      if (!s || !s.replay.active) return;
      var source = getReplaySourceCandles(s);
      var i = resolveIndexForTime(source, timeSec);
      if (i < 0) return;
      pause();
      reveal(s, source, i);
      rebuild({ preserveViewport: false, resetPriceScale: true });
      call('onStep');
    }

    function stepForward() {
      var s = current();
      if (!s || !s.replay.active) return;
      var r = s.replay;
      var source = getReplaySourceCandles(s);
      var at = exactIndexForTime(source, r.cursorTimeSec);
      if (at < 0) {
        pause();
        return;
      }
      if (at === source.length - 1) {
        if (r.loopOnReachLive && isNum(r.startTimeSec)) {
          var wasPlaying = r.playing;
          pause();
          if (r.source === 'preset') startFromPreset(r.presetCandles, r.startTimeSec);
          else start(r.startTimeSec);
          if (wasPlaying && !r.playing) play();
        } else {
          pause();
          call('onReachedLive');
        }
        return;
      }
      var next = source[at + 1];
      if (!Array.isArray(r.candles)) r.candles = source.slice(0, at + 1);
      r.candles.push(next);
      s.market.candles = r.candles;
      r.cursorTimeSec = next.time;
      // One more bar, as a closed live candle: the renderers append it and the tails.
      rebuild({ incrementalCandles: [next] });
      call('onStep');
    }

    function stepBackward() {
      var s = current();
      if (!s || !s.replay.active) return;
      var r = s.replay;
      if (!Array.isArray(r.candles) || r.candles.length <= 1) return;
      r.candles.pop();
      s.market.candles = r.candles;
      r.cursorTimeSec = r.candles[r.candles.length - 1].time;
      rebuild();
      call('onStep');
    }

    function play() {
      var s = current();
      if (!s || !s.replay.active || s.replay.playing) return;
      s.replay.playing = true;
      scheduleStep(s.replay);
    }

    function pause() {
      var s = current();
      if (!s) return;
      s.replay.playing = false;
      cancelStep(s.replay);
    }

    function setSpeed(speed) {
      var s = current();
      if (!s || SPEEDS.indexOf(speed) < 0) return;
      s.replay.speed = speed;
      if (s.replay.playing) scheduleStep(s.replay);
    }

    function stop() {
      var s = current();
      if (!s) return;
      var r = s.replay;
      pause();
      if (r.active) forgetCrosshair(s);
      s.market.candles = s.market.liveCandles;
      r.active = false;
      r.candles = null;
      r.cursorTimeSec = null;
      r.startTimeSec = null;
      r.presetCandles = null;
      r.source = 'live';
      // The live feed kept the forming candle meanwhile; one the history has passed is gone.
      var forming = s.live && s.live.currentCandle;
      var live = s.market.liveCandles;
      var lastLive = Array.isArray(live) && live.length ? live[live.length - 1] : null;
      var stillForming = !!forming && isNum(forming.time) && (!lastLive || forming.time >= lastLive.time);
      if (s.live && !stillForming) s.live.currentCandle = null;
      if (r.derivativesBeforePreset) {
        if (s.derivatives) Object.assign(s.derivatives, r.derivativesBeforePreset);
        delete r.derivativesBeforePreset;
      }
      rebuild({ preserveViewport: false, resetPriceScale: true });
    }

    function replaceSourceCandles(candles, options) {
      var s = current();
      if (!s || !s.replay.active) return null;
      var r = s.replay;
      var old = getReplaySourceCandles(s);
      var merged = mergeByTime(old, candles);
      var cursor = exactIndexForTime(merged, r.cursorTimeSec);
      if (cursor < 0) return null;
      var prepended = old.length ? Math.max(0, exactIndexForTime(merged, old[0].time)) : 0;
      var appended = Math.max(0, merged.length - old.length - prepended);
      if (r.source === 'preset') r.presetCandles = merged;
      else setLiveCandles(s, merged);
      r.candles = merged.slice(0, cursor + 1);
      s.market.candles = r.candles;
      rebuild(options);
      call('onStep');
      return { candles: merged, prepended: prepended, appended: appended };
    }

    function isActive() {
      var s = current();
      return !!(s && s.replay.active);
    }

    return {
      start: start,
      startFromPreset: startFromPreset,
      seek: seek,
      replaceSourceCandles: replaceSourceCandles,
      stop: stop,
      jumpToLive: stop,
      play: play,
      pause: pause,
      stepForward: stepForward,
      stepBackward: stepBackward,
      setSpeed: setSpeed,
      isActive: isActive,
    };
  }

  root.KSV_replayEngine = {
    SPEEDS: SPEEDS.slice(),
    setLiveCandles: setLiveCandles,
    createReplayEngine: createReplayEngine,
    resolveIndexForTime: resolveIndexForTime,
    getReplaySourceCandles: getReplaySourceCandles,
    getReplayProgress: getReplayProgress,
  };
})(typeof window !== 'undefined' ? window : globalThis);
