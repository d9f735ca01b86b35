/* One time axis over many charts. Every panel is its own chart, so the charts are kept on
   the same visible logical range: the chart the user touched last leads, all others
   follow, and the main chart leads when nobody touched anything recently. */
(function (global) {
  'use strict';

  // The indicator panels in stack order, from the panel catalogue (it loads after this script).
  function catalogue() {
    const R = global.KSV_panelRegistry;
    return R && Array.isArray(R.PANEL_CATALOGUE) ? R.PANEL_CATALOGUE : [];
  }
  // Order in which panels are considered for the time labels when the stack gives no answer.
  const AXIS_OWNER_ORDER = ['oi', 'netLongs', 'netShorts', 'funding', 'fundingExchange',
    'optionsOpenInterest', 'oiAggregated', 'longShort', 'volatility', 'liquidations', 'etf', 'trends',
    'mvrv', 'nupl', 'dominance', 'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy',
    'fearGreed', 'rsi', 'macd', 'mayerMultiple', 'confluence'];
  const RANGE_EPSILON = 0.001;
  const DEFAULT_TTL_MS = 900;
  const MIN_TTL_MS = 120;
  const DEFAULT_AXIS_MIN_WIDTH = 90;
  const SNAP_BARS = 8;
  const REPLAY_SCALE_ID = 'replay-time-reference';
  const REPLAY_AXIS_SCALE_ID = 'replay-time-axis';

  function isFiniteNumber(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }
  function stateKeyOf(panelKey) {
    const row = catalogue().find((p) => p.key === panelKey);
    return row ? row.stateKey : panelKey;
  }

  function isPanelVisible(element) {
    if (!element) return false;
    if (element.style && element.style.display === 'none') return false;
    try {
      const cs = global.getComputedStyle ? global.getComputedStyle(element) : null;
      if (cs && (cs.display === 'none' || cs.visibility === 'hidden')) return false;
    } catch (_) { /* unreadable style counts as visible */ }
    return true;
  }

  function rangesMatch(a, b) {
    if (!a || !b) return false;
    if (![a.from, a.to, b.from, b.to].every(isFiniteNumber)) return false;
    return Math.abs(a.from - b.from) <= RANGE_EPSILON && Math.abs(a.to - b.to) <= RANGE_EPSILON;
  }

  function readBarSpacing(chart) {
    try {
      const opts = chart.timeScale().options();
      return opts && isFiniteNumber(opts.barSpacing) ? opts.barSpacing : null;
    } catch (_) {
      return null;
    }
  }

  function create(ctx) {
    ctx = ctx || {};
    let copying = false;
    const replayReferences = new WeakMap();
    // Charts holding a replay's times as whitespace (chart to its whitespace series).
    const replayAxes = new Map();
    let replayAxisTimes = null;
    const registered = new WeakSet();
    // Every chart on the time axis with its container, in registration order (slots included).
    const axisCharts = [];
    let axisWidthTarget = null;
    let widthPassPending = false;
    let realignPending = false;

    const { read, getState, nowMs, raf } = global.KSV_engineContext.create(ctx, '[sync]');
    function registry() {
      const fn = read('getCharts');
      if (typeof fn !== 'function') return {};
      try {
        return fn() || {};
      } catch (_) {
        return {};
      }
    }
    function visibleTest(el) {
      const fn = read('isPanelVisible');
      return typeof fn === 'function' ? !!fn(el) : isPanelVisible(el);
    }
    function visiblePanels() {
      const fn = read('getVisiblePanelsInOrder');
      if (typeof fn !== 'function') return [];
      try {
        return fn() || [];
      } catch (_) {
        return [];
      }
    }
    function schedule(name) {
      const fns = read('scheduleFns') || {};
      const fn = fns[name];
      if (typeof fn === 'function') {
        try { fn(); } catch (_) { /* a failing painter must not stop the sync */ }
      }
    }
    function scheduleRedraws() {
      schedule('scheduleOverlayRedraw');
      schedule('scheduleVolumeOverlayRedraw');
      schedule('scheduleDerivativeOverlaysRedraw');
      schedule('scheduleHeatmapRedraw');
    }
    function communityPanels() {
      return global.KSV_communityPanels || null;
    }
    function communityCall(name, ...args) {
      const cp = communityPanels();
      if (!cp || typeof cp[name] !== 'function') return undefined;
      try {
        return cp[name](...args);
      } catch (_) {
        return undefined;
      }
    }
    function isProgrammatic(state) {
      return !!(state && state.layout && state.layout.programmaticScroll);
    }
    function clearProgrammaticSoon(state) {
      setTimeout(() => {
        if (state && state.layout) state.layout.programmaticScroll = false;
      }, 0);
    }

    function activateSyncSource(chart, ttlMs = DEFAULT_TTL_MS) {
      if (!chart) return;
      const state = getState();
      if (!state) return;
      const ttl = isFiniteNumber(ttlMs) && ttlMs > 0 ? ttlMs : DEFAULT_TTL_MS;
      const now = nowMs();
      if (!state.sync) state.sync = { activeChart: null, activeUntil: 0 };
      state.sync.activeChart = chart;
      state.sync.activeUntil = now + Math.max(MIN_TTL_MS, ttl);
      if (!state.interaction) state.interaction = { active: false, mode: 'none', lastInputAt: 0, pointerId: null };
      state.interaction.lastInputAt = now;
    }

    function activeSource(state) {
      const sync = state && state.sync;
      if (!sync || !sync.activeChart) return null;
      if (!(sync.activeUntil > 0) || nowMs() > sync.activeUntil) return null;
      return sync.activeChart;
    }

    function isActiveSource(chart) {
      return !!chart && activeSource(getState()) === chart;
    }

    // Follower charts of the registry, each with the panel element that shows it.
    function followerEntries(reg) {
      const list = [{ chart: reg.mainChart, panel: null }, { chart: reg.volumeChart, panel: reg.volumePanel }];
      for (const p of catalogue()) list.push({ chart: reg[p.chartHandle], panel: reg[p.panelId] });
      return list;
    }
    // A chart whose panel is switched off: the library paints any chart it is given a range,
    // shown or not, and one holding fewer bars than the leader can never take the leader's range,
    // so copying into it would cost a paint on every copy. It takes the range when it is shown.
    function isSwitchedOff(entry) {
      return !!(entry.panel && entry.panel.style && entry.panel.style.display === 'none');
    }
    function shownFollowers(reg, leader) {
      return followerEntries(reg).filter((e) => e.chart && e.chart !== leader && !isSwitchedOff(e));
    }

    function syncLogicalRangeFromRange(target, range, source) {
      if (!target || !range) return;
      try {
        const ts = target.timeScale();
        if (source && source !== target) {
          const spacing = readBarSpacing(source);
          if (spacing !== null && readBarSpacing(target) !== spacing) ts.applyOptions({ barSpacing: spacing });
        }
        if (rangesMatch(ts.getVisibleLogicalRange(), range)) return;
        ts.setVisibleLogicalRange({ from: range.from, to: range.to });
      } catch (_) { /* a chart without data refuses ranges */ }
    }

    function syncAllPanelsFrom(source, range) {
      const state = getState();
      if (!range) return;
      const reg = registry();
      const leader = activeSource(state) || reg.mainChart || null;
      if (!source || source !== leader) return;
      if (copying || isProgrammatic(state)) {
        // Whoever moves the leader by code gives the followers their range, but the leader can
        // move again by itself in that window (its own resize keeps its bar spacing), and no
        // later event tells the followers: they look again once it has painted.
        realignAfterNewWidth();
        return;
      }
      copying = true;
      try {
        for (const entry of shownFollowers(reg, source)) syncLogicalRangeFromRange(entry.chart, range, source);
        communityCall('syncFollowers', range, source);
      } catch (_) {
        /* the next range event realigns */
      } finally {
        copying = false;
      }
      // A scroll can bring wider tick labels.
      scheduleAxisWidthPass();
    }

    function visibleRangeOf(chart) {
      try {
        return chart.timeScale().getVisibleLogicalRange();
      } catch (_) {
        return null;
      }
    }

    // Gives every shown follower the leader's range.
    function copyLeaderRange(reg, leader, range) {
      const wasCopying = copying;
      copying = true;
      try {
        for (const entry of shownFollowers(reg, leader)) syncLogicalRangeFromRange(entry.chart, range, leader);
        communityCall('syncFollowers', range, leader);
      } finally {
        copying = wasCopying;
      }
    }

    function syncFollowersToMainRange(range) {
      const reg = registry();
      const main = reg.mainChart;
      if (!main) return;
      const r = range || visibleRangeOf(main);
      if (!r) return;
      copyLeaderRange(reg, main, r);
    }

    // The library has no event for a price scale that widens (a new label, a resize that
    // changes the ticks); it lays a wider scale out by restyling its cells during its paint, so
    // a style change inside a chart is the moment to look, in the same task, before the next
    // frame paints.
    function watchChartSizes(container) {
      const Observer = global.MutationObserver;
      if (typeof Observer !== 'function' || !container || typeof container.nodeType !== 'number') return;
      try {
        // A restyle also means this chart's plot may have narrowed after the followers last took
        // the leader's range; the library keeps its bar spacing then, so the followers take the
        // leader's range again once it has painted (a follower already on it is left alone).
        new Observer(() => {
          equalizePriceScaleWidths();
          realignAfterNewWidth();
          const entry = axisCharts.find((e) => e.container === container);
          if (entry) fitTitleMargin(entry);
        }).observe(container, { attributes: true, attributeFilter: ['style'], subtree: true });
      } catch (_) { /* the look after each data change still runs */ }
    }

    // The library applies a range it is given at its next paint and reports the range it shows
    // until then. Read in the same task (to hand it to the followers, or to keep it across a
    // rebuild), that is the range the chart is about to leave: a follower given it paints a
    // frame on another range than the price chart, a panel left on its old range next to a new
    // history. So each chart's time scale reports the range asked of it until the paint that
    // applies it; another move of the view (a scroll, a fit) leaves the answer to the library.
    const MOVERS = ['setVisibleRange', 'scrollToPosition', 'scrollToRealTime', 'fitContent', 'resetTimeScale'];
    function reportAskedRange(ts) {
      if (!ts || ts.__ksvAskedRange || typeof ts.setVisibleLogicalRange !== 'function' || typeof ts.getVisibleLogicalRange !== 'function') return;
      const own = { set: ts.setVisibleLogicalRange, get: ts.getVisibleLogicalRange };
      let asked = null;
      ts.__ksvAskedRange = own;
      ts.setVisibleLogicalRange = function (range) {
        const out = own.set.call(this, range);
        const mine = { from: Number(range.from), to: Number(range.to) };
        asked = mine;
        raf(() => { if (asked === mine) asked = null; });
        return out;
      };
      ts.__ksvAskPending = () => asked !== null;
      // A chart without bars keeps no range, whatever it was asked.
      ts.getVisibleLogicalRange = function () {
        const shown = own.get.call(this);
        return shown && asked ? { from: asked.from, to: asked.to } : shown;
      };
      for (const name of MOVERS) {
        const move = ts[name];
        if (typeof move !== 'function') continue;
        ts[name] = function (...args) {
          asked = null;
          return move.apply(this, args);
        };
      }
    }

    // `titleBox`: the element whose panel holds the chart's title chip, for a chart registered
    // under a key instead of its container (an extra slot, which never leads).
    function registerChartForTimeSync(chart, container, titleBox) {
      if (!chart || registered.has(chart) || chart.__ksvTimeSync) return;
      registered.add(chart);
      axisCharts.push({ chart, container: container || null, titleBox: titleBox || null });
      try {
        reportAskedRange(chart.timeScale());
      } catch (_) { /* the library's own answers stay */ }
      try {
        chart.__ksvTimeSync = true;
      } catch (_) { /* frozen handle: the weak set still guards */ }
      // A chart made after a wider label was met starts at the shared width.
      applyAxisWidth(chart, axisWidth());
      if (container && typeof container.addEventListener === 'function') {
        // Capture phase: the chart leads before the library's own handlers move its range.
        const passive = { passive: true, capture: true };
        container.addEventListener('pointerdown', () => activateSyncSource(chart, 900), passive);
        container.addEventListener('pointermove', (e) => {
          if (e && (e.buttons & 1) === 1) activateSyncSource(chart, 900);
        }, passive);
        container.addEventListener('wheel', () => activateSyncSource(chart, 1200), passive);
        container.addEventListener('touchstart', () => activateSyncSource(chart, 1200), passive);
      }
      watchChartSizes(container);
      scheduleAxisWidthPass();
      try {
        chart.timeScale().subscribeVisibleLogicalRangeChange((range) => {
          const state = getState();
          if (isActiveSource(chart) && state && state.interaction) state.interaction.lastInputAt = nowMs();
          syncAllPanelsFrom(chart, range);
          keepFollowing(chart, range);
          scheduleRedraws();
        });
      } catch (_) { /* a chart without a time scale cannot follow */ }
    }

    // A follower whose range moved by itself (its own resize, which the library answers by
    // keeping the bar spacing, can come a frame after the leader's) takes the leader's again.
    function keepFollowing(chart, range) {
      if (copying || !range) return;
      const leader = activeSource(getState()) || registry().mainChart;
      if (!leader || leader === chart) return;
      const lead = visibleRangeOf(leader);
      if (!lead || rangesMatch(lead, range)) return;
      copying = true;
      try {
        syncLogicalRangeFromRange(chart, lead, leader);
      } finally {
        copying = false;
      }
    }

    // The extra slots' charts and panels by owner key, as the last owner lookup found them.
    let slotCharts = new Map();
    let slotPanels = new Map();
    function getBottomTimeAxisOwner() {
      const state = getState() || {};
      const indicators = state.indicators || {};
      const reg = registry();
      const candidates = [
        { key: 'main', enabled: true, el: reg.mainPanel },
        { key: 'volume', enabled: !!(state.layout && state.layout.volumeEnabled), el: reg.volumePanel },
      ];
      for (const key of AXIS_OWNER_ORDER) {
        candidates.push({ key, enabled: !!indicators[stateKeyOf(key)], el: reg[key + 'Panel'] });
      }
      const slots = communityCall('getBottomAxisCandidates');
      slotCharts = new Map();
      slotPanels = new Map();
      if (Array.isArray(slots)) {
        for (const slot of slots) {
          if (!slot || !slot.key) continue;
          candidates.push({ key: slot.key, enabled: slot.enabled !== false, el: slot.el });
          if (slot.chart) slotCharts.set(slot.key, slot.chart);
          if (slot.el) slotPanels.set(slot.key, slot.el);
        }
      }
      const eligible = candidates.filter((c) => c.enabled && c.el && visibleTest(c.el));
      const stack = visiblePanels();
      for (let i = stack.length - 1; i >= 0; i -= 1) {
        const hit = eligible.find((c) => c.el === stack[i]);
        if (hit) return hit.key;
      }
      return eligible.length ? eligible[eligible.length - 1].key : 'main';
    }

    function setTimeScaleVisible(chart, visible) {
      if (!chart) return;
      try {
        const current = chart.timeScale().options().visible;
        if (current !== visible) chart.applyOptions({ timeScale: { visible } });
      } catch (_) { /* ignored */ }
    }

    // The panel whose time labels are on screen. A new lowest panel cannot draw labels before it
    // has data and has painted, so the labels stay where they were until then: the axis is never
    // blank between two owners.
    let labelsOwner = null;
    let handoverPending = false;
    let stalledOwner = null;
    // Every frame for ten seconds, then twice a second, so a panel whose data never comes (an
    // instrument without that series) leaves the labels where they are read.
    const HANDOVER_EAGER_MS = 10000;
    const HANDOVER_IDLE_MS = 500;
    function chartOfOwner(reg, key) {
      if (key === 'main') return reg.mainChart;
      if (key === 'volume') return reg.volumeChart;
      const p = catalogue().find((x) => x.key === key);
      return p ? reg[p.chartHandle] : slotCharts.get(key) || null;
    }
    // A time range needs bars; a logical one outlives the data of an instrument left behind.
    function hasRange(chart) {
      try {
        const ts = chart && chart.timeScale();
        return !!(ts && (typeof ts.getVisibleRange === 'function' ? ts.getVisibleRange() : ts.getVisibleLogicalRange()));
      } catch (_) {
        return false;
      }
    }
    function handOver(owner, eagerUntil) {
      if (handoverPending) return;
      handoverPending = true;
      const eager = nowMs() < eagerUntil;
      const later = eager ? raf : (fn) => setTimeout(fn, HANDOVER_IDLE_MS);
      later(() => {
        handoverPending = false;
        const current = getBottomTimeAxisOwner();
        if (current !== owner) {
          applySharedTimeAxisVisibility();
          return;
        }
        // Two paints after the new owner has data its labels are drawn.
        if (!hasRange(chartOfOwner(registry(), owner))) {
          if (!eager && stalledOwner !== owner) {
            // Its axis would stay blank: the former owner's alone shows meanwhile.
            stalledOwner = owner;
            applySharedTimeAxisVisibility();
            return;
          }
          handOver(owner, eagerUntil);
          return;
        }
        raf(() => {
          if (getBottomTimeAxisOwner() === owner) labelsOwner = owner;
          stalledOwner = null;
          applySharedTimeAxisVisibility();
        });
      });
    }

    // Draws a chart's pending changes now, as the library's own next frame would. Its public way,
    // takeScreenshot, merges a pending full redraw into itself and never returns when that
    // redraw also holds a time-scale offset or spacing (a symbol change with the lowest panel
    // going hung the page), so the pending mask is taken and drawn here, through the widget of
    // the pinned library build; with another build the chart draws at its next frame.
    function paintNow(chart) {
      const widget = chart && chart.$b;
      if (!widget || typeof widget.Jm !== 'function' || !Object.prototype.hasOwnProperty.call(widget, 'Vm')) return;
      const mask = widget.Vm;
      if (!mask || typeof mask.Qn !== 'function') return;
      const timeScaleSteps = mask.Qn();
      // An animated scroll goes on from the library's frames; its mask waits for them.
      if (!Array.isArray(timeScaleSteps) || timeScaleSteps.some((step) => step && step.qn === 5)) return;
      widget.Vm = null;
      try {
        widget.Jm(mask, performance.now());
      } catch (_) {
        // Drawn at the frame the library has asked for.
        if (widget.Vm === null) widget.Vm = mask;
      }
    }

    // The stylesheet gives a panel that carries the time labels the room for them; a slot given
    // back since keeps no mark.
    let axisPanels = new Set();
    function markTimeAxisPanels(reg, shows) {
      const panels = [['volume', reg.volumePanel]];
      for (const p of catalogue()) panels.push([p.key, reg[p.key + 'Panel']]);
      for (const [key, el] of slotPanels) panels.push([key, el]);
      const marked = new Set();
      for (const [key, el] of panels) if (el && el.classList && shows(key)) marked.add(el);
      const changed = marked.size !== axisPanels.size || [...marked].some((el) => !axisPanels.has(el));
      for (const el of axisPanels) if (!marked.has(el)) el.classList.remove('has-time-axis');
      for (const el of marked) el.classList.add('has-time-axis');
      axisPanels = marked;
      // The mark changes the panels' heights (a handover that ends frames after the switch that
      // asked for it, too): charts and overlay canvases take them now, or an overlay keeps its
      // panel's old height, the crosshair's time tag floating above the axis of the new lowest.
      if (changed) {
        const resize = read('resizeToPanels');
        if (typeof resize === 'function') {
          try { resize(); } catch (_) { /* sized at the next layout pass */ }
        }
      }
    }

    function applySharedTimeAxisVisibility() {
      try {
        const state = getState() || {};
        const indicators = state.indicators || {};
        const owner = getBottomTimeAxisOwner();
        let reg = registry();
        const volumeOn = !!(state.layout && state.layout.volumeEnabled);
        // The former owner keeps its labels while it is still shown, until the new one has painted.
        const previous = labelsOwner;
        const enabled = (key) => key === 'main' || (key === 'volume' ? volumeOn : catalogue().some((p) => p.key === key && indicators[p.stateKey]))
          || slotCharts.has(key);
        const keep = previous && previous !== owner && enabled(previous) && !!chartOfOwner(reg, previous);
        const stalled = !!keep && stalledOwner === owner;
        if (keep) handOver(owner, stalled ? 0 : nowMs() + HANDOVER_EAGER_MS);
        else labelsOwner = owner;
        const shows = (key) => (key === owner && !stalled) || (!!keep && key === previous);
        setTimeScaleVisible(reg.mainChart, shows('main'));
        setTimeScaleVisible(reg.volumeChart, shows('volume') && volumeOn);
        if (reg.chartMainAxisBg && reg.chartMainAxisBg.style) {
          reg.chartMainAxisBg.style.display = shows('main') ? '' : 'none';
        }
        let created = false;
        for (const p of catalogue()) {
          if (!indicators[p.stateKey] || reg[p.chartHandle]) continue;
          const ensure = reg[p.ensureName];
          if (typeof ensure === 'function') {
            try {
              ensure();
              created = true;
            } catch (_) { /* the panel stays without a chart */ }
          }
        }
        if (created) reg = registry();
        for (const p of catalogue()) setTimeScaleVisible(reg[p.chartHandle], shows(p.key));
        communityCall('applySharedTimeAxisVisibility', stalled ? previous : owner, keep && !stalled ? previous : null);
        markTimeAxisPanels(reg, (key) => shows(key) && (key !== 'volume' || volumeOn));
        // The former owner went with its panel: the new one draws its labels now, not at the
        // library's next frame, which may come a frame after the panel has gone.
        if (previous && previous !== owner && !keep) paintNow(chartOfOwner(reg, owner));
      } catch (_) { /* ignored */ }
      scheduleAxisWidthPass();
    }

    function snapToLatest() {
      const state = getState();
      if (!state || !state.layout || state.layout.follow !== true) return;
      const reg = registry();
      if (!reg.mainChart) return;
      let range = null;
      try {
        range = reg.mainChart.timeScale().getVisibleLogicalRange();
      } catch (_) {
        range = null;
      }
      if (!range || !isFiniteNumber(range.to)) return;
      const count = state.market && Array.isArray(state.market.candles) ? state.market.candles.length : 0;
      if (!(count - range.to < SNAP_BARS)) return;
      state.layout.programmaticScroll = true;
      try {
        reg.mainChart.timeScale().scrollToRealTime();
        if (reg.volumeChart) reg.volumeChart.timeScale().scrollToRealTime();
      } catch (_) {
        /* ignored */
      } finally {
        clearProgrammaticSoon(state);
      }
    }

    function initialRange(n) {
      const vp = global.KSV_viewportPolicy;
      if (vp && typeof vp.computeInitialLogicalRange === 'function') return vp.computeInitialLogicalRange(n);
      if (vp && typeof vp.computeInitialViewportBars === 'function') {
        const bars = vp.computeInitialViewportBars(n);
        const to = n - 1 + bars.rightPadBars;
        return { from: Math.max(0, to - (bars.visibleDataBars + bars.rightPadBars)), to };
      }
      return null;
    }

    function applyInitialViewport() {
      const state = getState();
      const n = state && state.market && Array.isArray(state.market.candles) ? state.market.candles.length : 0;
      if (!n) return null;
      const range = initialRange(n);
      if (!range) return null;
      const reg = registry();
      state.layout.programmaticScroll = true;
      try {
        for (const entry of shownFollowers(reg, null)) {
          try {
            entry.chart.timeScale().setVisibleLogicalRange({ from: range.from, to: range.to });
          } catch (_) { /* a chart without data */ }
        }
        communityCall('applyInitialViewport', { from: range.from, to: range.to });
      } finally {
        clearProgrammaticSoon(state);
      }
      scheduleAxisWidthPass();
      return { from: range.from, to: range.to };
    }

    function syncReplayTimeline(chart, candles, on) {
      if (!chart) return;
      try {
        // Laid-out whitespace times give no last bar to measure the range from, so the closes stay.
        if (!on) {
          const existing = replayReferences.get(chart);
          if (existing) {
            replayReferences.delete(chart);
            chart.removeSeries(existing);
          }
          return;
        }
        if (!Array.isArray(candles)) return;
        let series = replayReferences.get(chart);
        if (!series) {
          series = chart.addLineSeries({
            priceScaleId: REPLAY_SCALE_ID,
            visible: false,
            lastValueVisible: false,
            priceLineVisible: false,
            crosshairMarkerVisible: false,
            autoscaleInfoProvider: () => null,
          });
          replayReferences.set(chart, series);
        }
        const data = [];
        for (const c of candles) {
          if (c && isFiniteNumber(c.time) && isFiniteNumber(c.close)) data.push({ time: c.time, value: c.close });
        }
        series.setData(data);
      } catch (_) { /* the panel keeps its own data only */ }
    }

    // While a replay runs every chart holds the whole source's times as whitespace, so a revealed
    // bar lands on a time the axis already has: the library then redraws only the series that
    // changed instead of re-indexing the axis and redrawing every series of the chart.
    function revealedEnd() {
      const state = getState();
      const candles = state && state.market && state.market.candles;
      return Array.isArray(candles) && candles.length ? Number(candles[candles.length - 1].time) : -Infinity;
    }
    // The page's own time lookups see only the revealed bars, as they would without the times
    // laid out ahead: nothing is drawn at a time the replay has not reached.
    const CLIPPED = ['timeToCoordinate', 'coordinateToTime', 'getVisibleRange'];
    function clipToRevealed(ts) {
      if (ts.__ksvUnclipped) return;
      const own = {};
      for (const name of CLIPPED) own[name] = ts[name];
      ts.__ksvUnclipped = own;
      ts.timeToCoordinate = function (time) {
        return Number(time) > revealedEnd() ? null : own.timeToCoordinate.call(this, time);
      };
      ts.coordinateToTime = function (x) {
        const time = own.coordinateToTime.call(this, x);
        return time !== null && time !== undefined && Number(time) > revealedEnd() ? null : time;
      };
      ts.getVisibleRange = function () {
        const range = own.getVisibleRange.call(this);
        const end = revealedEnd();
        if (!range || Number(range.from) > end) return null;
        return Number(range.to) > end ? { from: range.from, to: end } : range;
      };
    }
    function unclip(ts) {
      const own = ts.__ksvUnclipped;
      if (!own) return;
      for (const name of CLIPPED) ts[name] = own[name];
      delete ts.__ksvUnclipped;
    }
    // The laid-out times would give the axis labels the dates of bars not yet revealed: while
    // they are laid out, a mark after the revealed end reads nothing (the chart's own formatter,
    // or the library's for null, labels the rest).
    function revealedOnly(own) {
      const label = (time, type, locale) => {
        if (replayAxisTimes && Number(time) > revealedEnd()) return '';
        return own ? own(time, type, locale) : null;
      };
      label.ownFormatter = own || null;
      return label;
    }
    function labelRevealedTimes(ts) {
      const end = revealedEnd();
      let label = ts.options().tickMarkFormatter;
      if (label && label.ownFormatter !== undefined) {
        if (ts.__ksvLabelledEnd === end) return;
      } else {
        label = revealedOnly(label);
      }
      ts.__ksvLabelledEnd = end;
      // Again for every new end: the library keeps each label it formatted until a time-scale
      // option changes.
      ts.applyOptions({ tickMarkFormatter: label });
    }
    function labelAllTimes(ts) {
      const label = ts.options().tickMarkFormatter;
      delete ts.__ksvLabelledEnd;
      if (label && label.ownFormatter !== undefined) ts.applyOptions({ tickMarkFormatter: label.ownFormatter || label });
    }
    function applyReplayTimeAxis(chart) {
      let series = replayAxes.get(chart);
      try {
        const ts = chart.timeScale();
        if (!replayAxisTimes) {
          if (!series) return;
          replayAxes.delete(chart);
          chart.removeSeries(series);
          ts.applyOptions({ allowShiftVisibleRangeOnWhitespaceReplacement: false });
          unclip(ts);
          chart.__ksvReplayAxis = false;
          labelAllTimes(ts);
          return;
        }
        if (!series) {
          series = chart.addLineSeries({
            priceScaleId: REPLAY_AXIS_SCALE_ID,
            visible: false,
            lastValueVisible: false,
            priceLineVisible: false,
            crosshairMarkerVisible: false,
            autoscaleInfoProvider: () => null,
          });
          replayAxes.set(chart, series);
          // A revealed bar scrolls the view as a new bar does, though it replaces whitespace.
          ts.applyOptions({ allowShiftVisibleRangeOnWhitespaceReplacement: true });
          clipToRevealed(ts);
          chart.__ksvReplayAxis = true;
        }
        if (series.__ksvAxisTimes !== replayAxisTimes) {
          series.setData(replayAxisTimes.map((time) => ({ time })));
          series.__ksvAxisTimes = replayAxisTimes;
        }
        labelRevealedTimes(ts);
      } catch (_) { /* the chart re-indexes its axis on each bar instead */ }
    }
    // times: ascending candle times, or null to end.
    function setReplayTimeAxis(times) {
      replayAxisTimes = Array.isArray(times) && times.length ? times : null;
      const charts = new Set(replayAxes.keys());
      for (const entry of followerEntries(registry())) if (entry.chart) charts.add(entry.chart);
      for (const chart of charts) applyReplayTimeAxis(chart);
    }
    // A bar revealed on the laid-out times: the charts label up to it.
    function relabelReplayTimeAxis() {
      if (!replayAxisTimes) return;
      for (const chart of replayAxes.keys()) {
        try {
          labelRevealedTimes(chart.timeScale());
        } catch (_) { /* the chart keeps its labels until the next lay-out */ }
      }
    }

    // Every panel is a chart of its own, so the plot widths (and with them the x of a logical
    // index) match only when every right price scale has the same width. This manager owns
    // that width: every chart's right scale gets it as its minimum, at registration and again
    // whenever it grows, and the chart factories read it for every options pass (a theme
    // change re-applies the options), so no chart keeps a minimum of its own. It grows to the
    // widest scale the library lays out and never shrinks while the page lives, so the panels
    // do not jitter when a label narrows.
    function baseAxisWidth() {
      const v = read('axisMinWidth');
      return isFiniteNumber(v) && v > 0 ? v : DEFAULT_AXIS_MIN_WIDTH;
    }

    function axisWidth() {
      return axisWidthTarget === null ? baseAxisWidth() : axisWidthTarget;
    }

    // The width the library gives a scale whose widest label is the widest a built-in panel's
    // format writes (its own rule: border, tick, two paddings, label offset, even). Taken from
    // the start, so switching such a panel on does not narrow every plot and move the bars.
    const WIDEST_PANEL_LABELS = ['888.88K BTC', '888.88 EH/s', '-$888.88M', '+0.0888%', '888888.88'];
    let labelReserve = null;
    function panelLabelReserve() {
      if (labelReserve !== null) return labelReserve;
      const main = registry().mainChart;
      if (!main || typeof main.options !== 'function') return 0;
      let width = 0;
      try {
        const layout = main.options().layout || {};
        const size = Number(layout.fontSize) || 12;
        const doc = global.document;
        const g = doc && typeof doc.createElement === 'function' ? doc.createElement('canvas').getContext('2d') : null;
        if (g && typeof g.measureText === 'function') {
          g.font = `${size}px ${layout.fontFamily || 'sans-serif'}`;
          const text = Math.max(...WIDEST_PANEL_LABELS.map((t) => Number(g.measureText(t).width) || 0));
          if (text > 0) {
            width = Math.ceil(1 + 5 + (2 * size * 5) / 12 + 5 + text);
            width += width % 2;
          }
        }
      } catch (_) {
        width = 0;
      }
      labelReserve = width;
      return width;
    }

    function applyAxisWidth(chart, width) {
      try {
        chart.priceScale('right').applyOptions({ minimumWidth: width });
      } catch (_) { /* a chart without a right scale */ }
    }

    // A chart whose box is not laid out (its panel hidden) reports a stale width.
    function isLaidOut(entry, hiddenCharts) {
      if (hiddenCharts.has(entry.chart)) return false;
      const el = entry.container;
      if (!el || typeof el.getBoundingClientRect !== 'function') return true;
      try {
        const E = global.KSV_engineContext;
        const box = (E && typeof E.layoutBox === 'function' && E.layoutBox(el)) || el.getBoundingClientRect();
        return box.width > 0 && box.height > 0;
      } catch (_) {
        return true;
      }
    }

    // Measures every laid-out chart; when one is wider than the shared width, that width
    // becomes everyone's minimum in the same task, so the others follow in the next frame.
    function equalizePriceScaleWidths() {
      const hidden = new Set();
      for (const entry of followerEntries(registry())) if (entry.chart && isSwitchedOff(entry)) hidden.add(entry.chart);
      let widest = Math.max(axisWidth(), panelLabelReserve());
      for (const entry of axisCharts) {
        if (!isLaidOut(entry, hidden)) continue;
        try {
          const w = entry.chart.priceScale('right').width();
          if (isFiniteNumber(w) && w > widest) widest = w;
        } catch (_) { /* ignored */ }
      }
      return requestAxisWidth(widest);
    }

    // A label the page paints on the axes (a crosshair value tag) needs this width: every
    // chart's axis widens to it together.
    function requestAxisWidth(width) {
      if (!isFiniteNumber(width)) return axisWidth();
      const next = Math.ceil(width);
      if (next > axisWidth()) {
        axisWidthTarget = next;
        for (const entry of axisCharts) applyAxisWidth(entry.chart, next);
        realignAfterNewWidth();
      }
      return axisWidth();
    }

    // The charts narrow one paint apart and each keeps its bar spacing, so a follower given
    // the leader's range before its own narrowing drifts from it: once every chart has painted
    // at the new width, the followers take the leader's range again.
    // A chart that lays its new width out a paint after the copy drifts again without a range
    // event or a restyle of its own, so the copy is checked once more after each of a few paints.
    const REALIGN_CHECKS = 3;
    function realignAfterNewWidth(checksLeft = REALIGN_CHECKS) {
      if (realignPending) return;
      realignPending = true;
      raf(() => raf(() => {
        realignPending = false;
        const reg = registry();
        const leader = activeSource(getState()) || reg.mainChart;
        const range = leader ? visibleRangeOf(leader) : null;
        if (!range) return;
        const drifted = shownFollowers(reg, leader).some((e) => !rangesMatch(visibleRangeOf(e.chart), range));
        copyLeaderRange(reg, leader, range);
        if ((drifted || checksLeft === REALIGN_CHECKS) && checksLeft > 1) realignAfterNewWidth(checksLeft - 1);
      }));
    }

    // A follower that has not yet painted the range it was last given, or is off the leader's.
    function followersUnsettled() {
      const reg = registry();
      const leader = activeSource(getState()) || reg.mainChart;
      const range = leader ? visibleRangeOf(leader) : null;
      if (!range) return false;
      return shownFollowers(reg, leader).some((e) => {
        try {
          const ts = e.chart.timeScale();
          if (typeof ts.__ksvAskPending === 'function' && ts.__ksvAskPending()) return true;
        } catch (_) { /* read as off the leader below */ }
        return !rangesMatch(visibleRangeOf(e.chart), range);
      });
    }

    // A look once the library has painted what the caller changed (new data, new panels).
    function scheduleAxisWidthPass() {
      if (widthPassPending) return;
      widthPassPending = true;
      raf(() => {
        widthPassPending = false;
        equalizePriceScaleWidths();
        for (const entry of axisCharts) fitTitleMargin(entry);
        // A follower given the leader's range before it had data kept only the bar spacing of
        // that moment, and its data arrives without a range event the followers answer. The
        // library has painted this data by now: a live tick that moved no follower and widened
        // no axis leaves nothing to look at again.
        if (followersUnsettled()) realignAfterNewWidth();
      });
    }

    // A lower panel's title chip floats over the top of its plot, so the series keep a top
    // margin at least as deep as the chip: the chip never covers a bar. The margins the chart
    // was made with stay the floor; in a panel too low for both, the series keep a share of
    // the plot and the chip covers what it must.
    const TITLE_GAP_PX = 3;
    const MAX_TITLE_MARGIN = 0.7;
    const madeMargins = new WeakMap();
    function fitTitleMargin(entry) {
      const el = entry.titleBox || entry.container;
      if (!el || typeof el.closest !== 'function' || typeof el.getBoundingClientRect !== 'function') return;
      try {
        const panel = el.closest('.panel');
        if (!panel || panel.classList.contains('panel-main')) return;
        const scale = entry.chart.priceScale('right');
        const current = scale.options().scaleMargins || { top: 0.12, bottom: 0.12 };
        if (!madeMargins.has(entry.chart)) madeMargins.set(entry.chart, { top: current.top, bottom: current.bottom });
        const made = madeMargins.get(entry.chart);
        const box = el.getBoundingClientRect();
        const timeAxis = entry.chart.options().timeScale.visible ? entry.chart.timeScale().height() : 0;
        const pane = box.height - (isFiniteNumber(timeAxis) ? timeAxis : 0);
        if (!(pane > 0)) return;
        const label = panel.querySelector('.panel-label');
        const chip = label && typeof label.getBoundingClientRect === 'function' ? label.getBoundingClientRect() : null;
        const depth = chip && chip.height > 0 ? chip.bottom - box.top + TITLE_GAP_PX : 0;
        const top = Math.min(Math.max(made.top, depth / pane), MAX_TITLE_MARGIN, 0.95 - made.bottom);
        const next = Math.max(made.top, Math.round(top * 1000) / 1000);
        if (Math.abs(next - current.top) < 0.002 && current.bottom === made.bottom) return;
        scale.applyOptions({ scaleMargins: { top: next, bottom: made.bottom } });
      } catch (_) { /* a chart without a right scale keeps its margins */ }
    }

    return {
      registerChartForTimeSync,
      syncAllPanelsFrom,
      syncLogicalRangeFromRange,
      syncFollowersToMainRange,
      getBottomTimeAxisOwner,
      applySharedTimeAxisVisibility,
      snapToLatest,
      applyInitialViewport,
      syncReplayTimeline,
      setReplayTimeAxis,
      relabelReplayTimeAxis,
      activateSyncSource,
      isActiveSource,
      equalizePriceScaleWidths,
      scheduleAxisWidthPass,
      requestAxisWidth,
      axisWidth,
    };
  }

  global.KSV_sync = { create, isPanelVisible, rangesMatch };
})(typeof window !== 'undefined' ? window : globalThis);
