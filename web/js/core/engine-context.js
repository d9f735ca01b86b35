// Late-bound reads of an engine context. Contexts carry getters for handles that appear after
// start-up (charts created on first need) and operations of engines built later, so an engine
// reads them when it needs them. One rule for every engine: a member that is missing or whose
// getter throws reads as null, a missing operation is skipped, and a failing operation is
// reported on the console and answers undefined, so one broken step never stops the steps
// after it; `invoke` is the one form that lets a failure through to a caller that handles it.
(function (global) {
  'use strict';

  // Every forward declared by the composition root, and every call skipped because its target was
  // missing, so a test can list the broken wires; at run time a skip is one console warning per
  // name and the page goes on.
  var wires = [];
  var skipped = [];
  var skippedSeen = Object.create(null);
  function declare(label, resolve) {
    wires.push({ label: String(label), resolve: resolve });
  }
  function unwired() {
    var out = [];
    for (var i = 0; i < wires.length; i++) {
      var target = null;
      try {
        target = wires[i].resolve();
      } catch (_) {
        target = null;
      }
      if (typeof target !== 'function' && out.indexOf(wires[i].label) < 0) out.push(wires[i].label);
    }
    return out;
  }
  function reportSkip(label) {
    var key = String(label);
    if (skippedSeen[key]) return;
    skippedSeen[key] = true;
    skipped.push(key);
    if (global.console) console.warn('[wiring] ' + key + ' is not wired; the call was skipped');
  }
  function skippedCalls() {
    return skipped.slice();
  }

  // The layout box of an element the painters size themselves by, kept by one ResizeObserver:
  // reading clientWidth or getBoundingClientRect in a frame after the chart library restyled
  // its cells forces a layout on every panned frame. Null where the page has no observer.
  var boxes = typeof WeakMap === 'function' ? new WeakMap() : null;
  var boxObserver = null;
  function layoutBox(el) {
    if (!boxes || !el || typeof el.nodeType !== 'number') return null;
    var known = boxes.get(el);
    if (known) return known;
    var RO = global.ResizeObserver;
    if (typeof RO !== 'function') return null;
    if (!boxObserver) {
      boxObserver = new RO(function (entries) {
        for (var i = 0; i < entries.length; i++) {
          var box = boxes.get(entries[i].target);
          var r = entries[i].contentRect;
          if (box && r) { box.width = r.width; box.height = r.height; }
        }
      });
    }
    // Read once here; the observer keeps it from now on.
    var rect = el.getBoundingClientRect();
    var created = { width: rect.width, height: rect.height };
    boxes.set(el, created);
    boxObserver.observe(el);
    return created;
  }

  // Every frame of the page is the render schedulers' one frame. Until their module has loaded
  // (or when it failed to) a job waits 16 ms on a timer instead, one per kind as there: later
  // than a painted frame, never lost.
  var waitingKinds = Object.create(null);
  function frame(kind, work) {
    var schedulers = global.KSV_renderSchedulers;
    if (schedulers && typeof schedulers.requestFrame === 'function') return schedulers.requestFrame(kind, work);
    if (typeof work !== 'function') return 0;
    var k = kind === undefined || kind === null || kind === '' ? null : String(kind);
    if (k !== null) {
      if (waitingKinds[k]) return 0;
      waitingKinds[k] = true;
    }
    return setTimeout(function () {
      if (k !== null) waitingKinds[k] = false;
      work();
    }, 16);
  }

  function create(ctx, label) {
    var c = ctx || {};
    var tag = label || '[engine]';

    function read(name) {
      try {
        var v = c[name];
        return v === undefined ? null : v;
      } catch (_) {
        return null;
      }
    }
    function has(name) {
      try {
        return name in c;
      } catch (_) {
        return false;
      }
    }
    function op(name) {
      var f = read(name);
      return typeof f === 'function' ? f : null;
    }
    function call(name) {
      var f = op(name);
      if (!f) {
        reportSkip(tag + ' ' + name);
        return undefined;
      }
      try {
        return f.apply(null, Array.prototype.slice.call(arguments, 1));
      } catch (err) {
        if (global.console) console.warn(tag + ' ' + name + ' failed', err);
        return undefined;
      }
    }
    // A context member named after the element wins, even while it is still empty.
    // For engines whose caller handles the failure (a load that must fail loudly, a replay
    // step that pauses): the operation runs when present and its failure is not caught.
    function invoke(name) {
      var f = op(name);
      if (!f) {
        reportSkip(tag + ' ' + name);
        return undefined;
      }
      return f.apply(null, Array.prototype.slice.call(arguments, 1));
    }
    function element(id) {
      if (has(id)) return read(id);
      var byId = op('byId');
      if (byId) return call('byId', id) || null;
      var doc = global.document;
      return doc ? doc.getElementById(id) : null;
    }
    function getState() {
      var s = read('state');
      if (s) return s;
      return call('getState') || null;
    }
    function nowMs() {
      if (op('nowMs')) return call('nowMs');
      var p = global.performance;
      return p && typeof p.now === 'function' ? p.now() : Date.now();
    }
    // For the frames an engine owns itself; repaints go through the render schedulers. A context
    // may bring its own frame clock (a test that runs frames by hand).
    function raf(fn) {
      var own = op('requestAnimationFrame');
      if (own) return own(fn);
      return frame(null, fn);
    }

    return { read: read, has: has, op: op, call: call, invoke: invoke, element: element, getState: getState, nowMs: nowMs, raf: raf };
  }

  // The same rule for page wiring that calls the action facade and other modules' globals,
  // both looked up at the moment of the call (the facade is published after the modules load).
  // `facade`, when given, is how the caller finds the facade (a seam of its own context).
  function forPage(label, facade) {
    var tag = label || '[ui]';
    function act(name) {
      var a = typeof facade === 'function' ? facade() : global.KSV_actions;
      var f = a && a[name];
      if (typeof f !== 'function') {
        reportSkip(tag + ' KSV_actions.' + name);
        return undefined;
      }
      try {
        return f.apply(a, Array.prototype.slice.call(arguments, 1));
      } catch (err) {
        if (global.console) console.warn(tag + ' ' + name + ' failed', err);
        return undefined;
      }
    }
    function moduleCall(name, member) {
      var mod = global[name];
      if (!mod || typeof mod[member] !== 'function') {
        reportSkip(tag + ' ' + name + '.' + member);
        return undefined;
      }
      try {
        return mod[member].apply(mod, Array.prototype.slice.call(arguments, 2));
      } catch (err) {
        if (global.console) console.warn(tag + ' ' + name + '.' + member + ' failed', err);
        return undefined;
      }
    }
    return { act: act, moduleCall: moduleCall };
  }

  // The members a module takes from a sibling file split off it, read once while the module loads:
  // the sibling's function itself, or, when the sibling failed to load, a stand-in that reports
  // the skipped call once by name and answers undefined, so the module still loads and degrades.
  function sibling(name, label) {
    var mod = global[name];
    var tag = (label || '[page]') + ' ' + name + '.';
    return function (member) {
      if (mod && typeof mod[member] === 'function') return mod[member];
      return function () {
        reportSkip(tag + member);
        return undefined;
      };
    };
  }

  // The action facade's shape, declared once: the composition root builds these members (the UI
  // wiring adds the last three), and tests that fake the facade take their shape from this list.
  var ACTION_MEMBERS = Object.freeze([
    'getState', 'TOOL', 'setActiveTool',
    'setTopbarMenuOpen', 'toggleTopbarMenu', 'syncTopbarMenuForViewport', 'closeAllPopovers', 'toggleExclusive',
    'applyHeatmapUi', 'applyHeatmapTheme', 'scheduleHeatmapRebuild', 'clamp01', 'applyOrderbookHeatmap',
    'scheduleOrderbookHeatmapViewportRefresh',
    'scheduleRedraw', 'paintForCapture', 'scheduleHeatmapRedraw', 'scheduleDerivativeOverlaysRedraw', 'scheduleVolatilityRecompute',
    'scheduleRsiRecompute', 'scheduleMacdRecompute', 'scheduleMayerMultipleRecompute', 'scheduleConfluenceRecompute',
    'scheduleDerivativesAlignToCandles',
    'applyVolumeUi', 'applyIndicatorsUi', 'applyDerivativePanelsVisibility', 'ensureVolatilityChart',
    'ensureNetLongsChart', 'ensureNetShortsChart', 'ensureRsiChart', 'ensureMacdChart', 'ensureMayerMultipleChart',
    'ensureConfluenceChart', 'bindPairSplitter', 'endPairResize', 'swapPanelWithNeighbor', 'resizeChartsToContainers',
    'rebuildDerivedSeries', 'scheduleRebuildDerivedSeries', 'applyPriceOverlays', 'applyRsiFromCurrentCandles',
    'applyMacdFromCurrentCandles', 'applyMayerMultipleFromCurrentCandles', 'applyConfluenceFromCurrentCandles',
    'applyVpvrOverlay', 'applyAlertLines',
    'applyConfluenceButtonUi', 'renderConfluenceBreakdown', 'applyConfluenceConfigUi', 'persistConfluenceConfig',
    'setConfluenceDrawerOpen', 'applyConfluenceDock', 'setToolsDrawerOpen', 'setHeatmapDrawerOpen',
    'setOrderbookHeatmapDrawerOpen', 'setAlertsDrawerOpen', 'setAccountDrawerOpen', 'applyToolsDock', 'closeAllDrawers',
    'openLoginModal', 'showToast',
    'refreshDerivativesData', 'ensureDerivativesCoverageForCandles', 'applyAlignedDerivativesFromCurrentCandles',
    'fetchBinanceKlinesRange', 'connectLive', 'setChartParked', 'updateExtendedHistoryButtonVisibility',
    'loadAndRender', 'maybeLoadMoreHistory',
    'getCurrentSymbol', 'intervalToSeconds', 'timeframeSelect', 'persistTimeframeToStorage',
    'buildWorkspaceSnapshot', 'applyWorkspaceSnapshot', 'schedulePersistLayout',
    'syncFollowersToMainRange', 'activateSyncSource', 'applySharedTimeAxisVisibility',
    'coordinateToTimeSecWithWhitespace', 'coordinateToMainPrice',
    'mainChart', 'candleSeries', 'replayEngine',
    'recoverMarketData', 'setIndicatorMainOverlay', 'alertsPickPrice',
  ]);
  // Members that hold handles or values rather than operations.
  var ACTION_VALUES = Object.freeze(['TOOL', 'timeframeSelect', 'mainChart', 'candleSeries', 'replayEngine']);

  global.KSV_engineContext = {
    ACTION_MEMBERS: ACTION_MEMBERS, ACTION_VALUES: ACTION_VALUES,
    create: create, forPage: forPage, frame: frame, layoutBox: layoutBox,
    declare: declare, unwired: unwired, reportSkip: reportSkip, skippedCalls: skippedCalls,
    sibling: sibling,
  };
})(typeof window !== 'undefined' ? window : globalThis);
