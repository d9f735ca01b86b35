// The bar replay's floating toolbar (play, step, speed, scrubbing, its dragged position) and the
// replay keys, built by the replay UI with its own helpers.
(function (global) {
  'use strict';

  var TOOLBAR_POS_KEY = 'ksv_terminal_replay_toolbar_pos';
  var SHIFT_STEPS = 10;

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }

  // h: the replay UI's document, window and helpers.
  function createReplayToolbar(h) {
    var d = h.d, win = h.win, byId = h.byId, on = h.on, each = h.each, state = h.state, engine = h.engine,
      fmt = h.fmt, storage = h.storage, replayModule = h.replayModule, isActive = h.isActive, raf = h.raf,
      progress = h.progress, sourceCandles = h.sourceCandles, saveSession = h.saveSession,
      keyDispatch = h.keyDispatch, drawerOpen = h.drawerOpen, setDrawerOpen = h.setDrawerOpen,
      exitReplay = h.exitReplay;
    var unregisterKeys = null;
    var scrubPending = null;
    var scrubFrame = false;

    // ---- toolbar -------------------------------------------------------------------------
    function toolbar() { return byId('replayToolbar'); }
    function openToolbar() {
      var el = toolbar();
      if (!el) return;
      el.classList.add('open');
      el.setAttribute('aria-hidden', 'false');
      restoreToolbarPosition();
    }
    function closeToolbar() {
      var el = toolbar();
      if (!el) return;
      el.classList.remove('open');
      el.setAttribute('aria-hidden', 'true');
      setContextStatus('');
    }
    function setContextStatus(text) {
      var el = byId('replayContextStatus');
      if (el) el.textContent = text;
    }
    function markSpeeds() {
      var s = state();
      var speed = s && s.replay ? s.replay.speed : 1;
      each(d ? d.querySelectorAll('[data-replay-speed]') : [], function (tab) {
        tab.classList.toggle('active', Number(tab.getAttribute('data-replay-speed')) === speed);
      });
    }
    function refreshToolbar() {
      var s = state();
      if (!s || !s.replay || !s.replay.active) return;
      var r = s.replay;
      var revealed = Array.isArray(r.candles) && r.candles.length ? r.candles[r.candles.length - 1] : null;
      var ts = byId('replayTimestamp');
      var F = fmt();
      if (ts) ts.textContent = revealed && F && typeof F.formatCrosshairTimeLabel === 'function' ? F.formatCrosshairTimeLabel(revealed.time) : '';
      var el = toolbar();
      if (el) el.classList.toggle('playing', !!r.playing);
      var label = byId('replayPlayLabel');
      if (label) label.textContent = r.playing ? 'Pause' : 'Play';
      var play = byId('replayPlayPause');
      if (play) play.setAttribute('aria-label', r.playing ? 'Pause' : 'Play');
      var p = progress();
      var counter = byId('replayCounter');
      if (counter) counter.textContent = p.index < 0 ? '' : (p.index + 1) + '/' + p.total;
      var pct = Math.max(0, Math.min(100, p.ratio * 100));
      var fill = byId('replayProgressFill');
      if (fill) fill.style.width = pct + '%';
      var slider = byId('replayProgress');
      if (slider) slider.setAttribute('aria-valuenow', String(Math.round(pct)));
      markSpeeds();
      saveSession(false);
    }

    function togglePlay() {
      var e = engine();
      var s = state();
      if (!e || !s || !s.replay || !s.replay.active) return;
      if (s.replay.playing) e.pause();
      else e.play();
      refreshToolbar();
    }
    function stepBy(n, forward) {
      var e = engine();
      if (!e || !isActive()) return;
      for (var i = 0; i < n; i++) {
        if (forward) e.stepForward();
        else e.stepBackward();
      }
      refreshToolbar();
    }
    function chooseSpeed(speed) {
      var e = engine();
      var s = state();
      if (!isNum(speed) || !s || !s.replay) return;
      if (e && s.replay.active) e.setSpeed(speed);
      else if (replayModule() && (replayModule().SPEEDS || []).indexOf(speed) >= 0) s.replay.speed = speed;
      markSpeeds();
      refreshToolbar();
      saveSession(true);
    }

    function seekToFraction(f) {
      var e = engine();
      var s = state();
      if (!e || !s || !s.replay || !s.replay.active) return;
      var source = sourceCandles();
      var p = progress();
      if (!source.length || p.total < 1) return;
      var clamped = Math.max(0, Math.min(1, f));
      var i = Math.min(source.length - 1, p.startIndex + Math.round(clamped * (p.total - 1)));
      e.seek(source[i].time);
      refreshToolbar();
    }
    function fractionAt(slider, clientX) {
      var rect = slider.getBoundingClientRect();
      return rect.width > 0 ? (clientX - rect.left) / rect.width : 0;
    }
    function wireScrubbing() {
      var slider = byId('replayProgress');
      if (!slider) return;
      var capturing = false;
      on(slider, 'pointerdown', function (e) {
        if (!isActive()) return;
        capturing = true;
        try { slider.setPointerCapture(e.pointerId); } catch (_) { /* not capturable */ }
        seekToFraction(fractionAt(slider, e.clientX));
      });
      on(slider, 'pointermove', function (e) {
        if (!capturing) return;
        scrubPending = fractionAt(slider, e.clientX);
        if (scrubFrame) return;
        scrubFrame = true;
        raf(function () {
          scrubFrame = false;
          if (scrubPending !== null) seekToFraction(scrubPending);
          scrubPending = null;
        });
      });
      var release = function (e) {
        if (!capturing) return;
        capturing = false;
        try { slider.releasePointerCapture(e.pointerId); } catch (_) { /* released already */ }
      };
      on(slider, 'pointerup', release);
      on(slider, 'pointercancel', release);
    }

    // Kept inside the toolbar's offset parent; stored on release, clamped again on resize.
    function clampToolbar(x, y) {
      var el = toolbar();
      var parent = el ? el.offsetParent || el.parentElement : null;
      if (!el || !parent) return null;
      var maxX = Math.max(0, parent.clientWidth - el.offsetWidth);
      var maxY = Math.max(0, parent.clientHeight - el.offsetHeight);
      return { x: Math.max(0, Math.min(maxX, x)), y: Math.max(0, Math.min(maxY, y)) };
    }
    function placeToolbar(pos) {
      var el = toolbar();
      if (!el || !pos) return;
      el.style.left = pos.x + 'px';
      el.style.top = pos.y + 'px';
      el.style.bottom = 'auto';
      el.style.transform = 'none';
      el.classList.add('placed');
    }
    function storedToolbarPosition() {
      var p = storage();
      var pos = p && typeof p.safeStorageGetJson === 'function' ? p.safeStorageGetJson(TOOLBAR_POS_KEY, null) : null;
      return pos && isNum(pos.x) && isNum(pos.y) ? pos : null;
    }
    function restoreToolbarPosition() {
      var pos = storedToolbarPosition();
      if (!pos) return;
      placeToolbar(clampToolbar(pos.x, pos.y) || pos);
    }
    function wireDragging() {
      var handle = byId('replayDragHandle');
      var el = toolbar();
      if (!handle || !el) return;
      var drag = null;
      on(handle, 'pointerdown', function (e) {
        e.preventDefault();
        drag = { dx: e.clientX - el.offsetLeft, dy: e.clientY - el.offsetTop, id: e.pointerId };
        el.classList.add('dragging');
        try { handle.setPointerCapture(e.pointerId); } catch (_) { /* not capturable */ }
      });
      on(handle, 'pointermove', function (e) {
        if (!drag) return;
        placeToolbar(clampToolbar(e.clientX - drag.dx, e.clientY - drag.dy));
      });
      var end = function () {
        if (!drag) return;
        drag = null;
        el.classList.remove('dragging');
        var p = storage();
        if (p && typeof p.safeStorageSetJson === 'function' && el.classList.contains('placed')) {
          p.safeStorageSetJson(TOOLBAR_POS_KEY, { x: el.offsetLeft, y: el.offsetTop });
        }
      };
      on(handle, 'pointerup', end);
      on(handle, 'pointercancel', end);
      on(win, 'resize', function () {
        if (el.classList.contains('placed')) placeToolbar(clampToolbar(el.offsetLeft, el.offsetTop));
      });
    }

    // ---- keys ----------------------------------------------------------------------------
    function isFormField(el) {
      if (!el || el.nodeType !== 1) return false;
      if (el.isContentEditable) return true;
      var tag = el.tagName.toLowerCase();
      return tag === 'input' || tag === 'textarea' || tag === 'select';
    }
    function onArrowKey(e) {
      if (!isActive() || isFormField(e.target) || e.altKey || e.ctrlKey || e.metaKey) return false;
      if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return false;
      stepBy(e.shiftKey ? SHIFT_STEPS : 1, e.key === 'ArrowRight');
      return true;
    }
    function anythingAboveOpen() {
      return !!(d && d.querySelector('.premium-drawer.open, .tools-popover.open, .ksv-dialog.open, .auth-overlay.open'));
    }
    function wireKeys() {
      var k = keyDispatch();
      if (k) {
        var rank = k.RANK && isNum(k.RANK.replay) ? k.RANK.replay : 80;
        unregisterKeys = k.register({
          id: 'replay',
          rank: rank,
          isActive: isActive,
          onEscape: function () {
            exitReplay();
            return true;
          },
          onSpace: function (e) {
            if (isFormField(e && e.target)) return false;
            togglePlay();
            return true;
          },
          onKey: onArrowKey,
        });
        // The replay drawer is not one of the drawers the page's Escape rule closes together.
        var rankDrawer = k.RANK && isNum(k.RANK.drawer) ? k.RANK.drawer : 50;
        var unregisterDrawer = k.register({
          id: 'replay-drawer',
          rank: rankDrawer,
          isActive: drawerOpen,
          onEscape: function () {
            setDrawerOpen(false);
            return true;
          },
        });
        var unregisterReplay = unregisterKeys;
        unregisterKeys = function () {
          unregisterReplay();
          unregisterDrawer();
        };
        return;
      }
      // Capture phase: the decision is made before the page's own Escape rule closes drawers.
      on(d, 'keydown', function (e) {
        if (!isActive() || isFormField(e.target)) return;
        if (e.key === 'Escape') {
          if (anythingAboveOpen()) return;
          exitReplay();
          e.preventDefault();
        } else if (e.key === ' ' || e.code === 'Space') {
          togglePlay();
          e.preventDefault();
        } else if (onArrowKey(e)) {
          e.preventDefault();
        }
      }, true);
    }

    function unbindKeys() {
      if (typeof unregisterKeys === 'function') unregisterKeys();
      unregisterKeys = null;
    }

    return {
      toolbar: toolbar, openToolbar: openToolbar, closeToolbar: closeToolbar,
      setContextStatus: setContextStatus, markSpeeds: markSpeeds, refreshToolbar: refreshToolbar,
      togglePlay: togglePlay, stepBy: stepBy, chooseSpeed: chooseSpeed, seekToFraction: seekToFraction,
      wireScrubbing: wireScrubbing, wireDragging: wireDragging, wireKeys: wireKeys, unbindKeys: unbindKeys,
    };
  }

  global.KSV_replayToolbar = {
    createReplayToolbar: createReplayToolbar,
  };
})(typeof window !== 'undefined' ? window : globalThis);
