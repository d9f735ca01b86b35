/* Pointer model of the panel stack: one CrosshairState shared by every panel, pan and
   price-axis drag tracking for the renderers' fast mode, hover cursors of the scale areas,
   and the clicks that the drawing tools take on indicator panels. */
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  const AXIS_MIN_WIDTH = 90;
  const AXIS_HOVER_EXTRA_PX = 26;
  const TIME_AXIS_STRIP_PX = 28;
  const OVER_AXIS_MARGIN_PX = 3;
  const INTERACTION_WINDOW_MS = 140;
  const LOGICAL_EPSILON = 0.001;

  // Panels bound for the crosshair: [panel key, chart container id, series handle(s)].
  const POINTER_PANELS = [
    ['oi', 'chartOpenInterest', ['oiSeries']],
    ['oiAggregated', 'chartOiAggregated', ['oiAggregatedSeries']],
    ['netLongs', 'chartNetLongs', ['netLongsSeries']],
    ['netShorts', 'chartNetShorts', ['netShortsSeries']],
    ['funding', 'chartFunding', ['fundingSeries']],
    ['fundingExchange', 'chartFundingExchange', ['fundingExchangeSeries']],
    ['optionsOpenInterest', 'chartOptionsOpenInterest', ['optionsOpenInterestSeries']],
    ['longShort', 'chartLongShort', ['longShortSeries']],
    ['volatility', 'chartVolatility', ['volatilitySeries']],
    ['liquidations', 'chartLiquidations', ['liquidationsShortSeries', 'liquidationsLongSeries']],
    ['etf', 'chartEtf', ['etfSeries']],
    ['fearGreed', 'chartFearGreed', ['fearGreedSeries']],
    ['trends', 'chartTrends', ['trendsSeries']],
    ['mvrv', 'chartMvrv', ['mvrvSeries']],
    ['nupl', 'chartNupl', ['nuplSeries']],
    ['dominance', 'chartDominance', ['dominanceSeries']],
    ['sopr', 'chartSopr', ['soprSeries']],
    ['puell', 'chartPuell', ['puellSeries']],
    ['hashRate', 'chartHashRate', ['hashRateSeries']],
    ['realizedPl', 'chartRealizedPl', ['realizedPlSeries']],
    ['vdd', 'chartVdd', ['vddSeries']],
    ['m2', 'chartM2', ['m2Series']],
    ['dxy', 'chartDxy', ['dxySeries']],
    ['rsi', 'chartRsiContainer', ['rsiSeries']],
    ['macd', 'chartMacdContainer', ['macdSeries']],
    ['mayerMultiple', 'chartMayerMultipleContainer', ['mayerMultipleSeries']],
  ];
  const SLOT_COUNT = 10;
  // Drawing targets also cover the confluence panel, which has no pointer binding.
  const DRAWING_TARGET_PANELS = POINTER_PANELS.concat([['confluence', 'chartConfluenceContainer', ['confluenceSeries']]]);
  const HOVER_PANELS = ['oi', 'oiAggregated', 'netLongs', 'netShorts', 'funding', 'fundingExchange',
    'optionsOpenInterest', 'longShort', 'volatility', 'liquidations', 'etf', 'trends', 'mvrv', 'nupl',
    'dominance', 'm2', 'dxy', 'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd', 'fearGreed'];

  // Menus and dialogs that open inside the panel stack (the compare list, a panel's settings):
  // the pointer on them is not on a chart.
  const FLOATING_IN_STACK = '[role="menu"], [role="dialog"], [role="listbox"], .overlay-dropdown, .panel-indicator-settings';
  // The charts' own controls (the symbol, timeframe and exchange selects, the compare and heatmap
  // buttons, a panel's gear and buttons) lie over the plot: the pointer on one points at it.
  const CONTROL_IN_STACK = 'button, select, input, textarea, a[href], label, [role="button"], [role="switch"], [contenteditable="true"]';
  const PLACE_RANK = { main: 2, panels: 1 };

  function placeOf(el) {
    if (!el || typeof el.closest !== 'function') return null;
    if (el.closest(FLOATING_IN_STACK) || el.closest(CONTROL_IN_STACK)) return null;
    if (el.closest('#mainPlot')) return 'main';
    return el.closest('#panels') ? 'panels' : null;
  }

  function isFiniteNumber(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }
  function finiteOrNull(v) {
    return isFiniteNumber(v) ? v : null;
  }

  // Library time (UTC seconds, business-day object or "YYYY-MM-DD") to seconds.
  function timeToSec(t) {
    if (isFiniteNumber(t)) return t;
    if (t && typeof t === 'object' && isFiniteNumber(t.year)) {
      return Math.floor(Date.UTC(t.year, (t.month || 1) - 1, t.day || 1) / 1000);
    }
    if (typeof t === 'string') {
      const ms = Date.parse(t);
      return Number.isFinite(ms) ? Math.floor(ms / 1000) : null;
    }
    return null;
  }

  // Time of a logical index: the candle's own time inside the list, whole timeframe steps beyond it.
  function estimateTimeFromLogical(logical, candles, stepSec) {
    if (!isFiniteNumber(logical) || !Array.isArray(candles) || candles.length === 0) return null;
    const step = isFiniteNumber(stepSec) && stepSec > 0 ? stepSec : 3600;
    const last = candles.length - 1;
    const idx = Math.round(logical);
    if (idx >= 0 && idx <= last) {
      const t = candles[idx] && candles[idx].time;
      return isFiniteNumber(t) ? t : null;
    }
    if (logical > last) return Math.floor(candles[last].time + (logical - last) * step);
    return Math.floor(candles[0].time + logical * step);
  }

  function findIndexAtOrBefore(candles, timeSec) {
    if (!Array.isArray(candles) || candles.length === 0) return -1;
    if (!isFiniteNumber(timeSec)) return -1;
    let lo = 0;
    let hi = candles.length - 1;
    let best = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const t = candles[mid].time;
      if (t === timeSec) return mid;
      if (t < timeSec) {
        best = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return best < 0 ? 0 : best;
  }

  function createCrosshairModel(ctx) {
    ctx = ctx || {};
    let bound = false;

    const { read, element, getState, call, nowMs, raf } = global.KSV_engineContext.create(ctx, '[pointer]');
    function candles() {
      const state = getState();
      return state && state.market && Array.isArray(state.market.candles) ? state.market.candles : [];
    }
    function timeframe() {
      const tf = call('getTimeframe');
      if (tf) return String(tf);
      const sel = element('timeframe');
      return sel && sel.value ? String(sel.value) : constants().TIMEFRAME;
    }
    function stepSec() {
      const fmt = global.KSV_fmt;
      if (fmt && typeof fmt.getIntervalSecFromTimeframe === 'function') {
        const v = fmt.getIntervalSecFromTimeframe(timeframe());
        if (isFiniteNumber(v) && v > 0) return v;
      }
      return 3600;
    }

    function interaction() {
      const state = getState();
      if (!state) return { active: false, mode: 'none', lastInputAt: 0, pointerId: null };
      if (!state.interaction) state.interaction = { active: false, mode: 'none', lastInputAt: 0, pointerId: null };
      return state.interaction;
    }

    function isInteractingNow() {
      const it = interaction();
      if (it.active) return true;
      return isFiniteNumber(it.lastInputAt) && it.lastInputAt > 0 && nowMs() - it.lastInputAt < INTERACTION_WINDOW_MS;
    }

    function scheduleCrosshairRedraws() {
      call('scheduleOverlayRedraw');
      call('scheduleVolumeOverlayRedraw');
      call('scheduleDerivativeOverlaysRedraw');
    }

    function setCrosshair({ time, price, logical, owner = 'main', ownerYFrac, ownerValue, screenX } = {}) {
      const state = getState();
      if (state) {
        if (!isFiniteNumber(time) || time === 0) {
          state.lastCrosshair = null;
        } else {
          state.lastCrosshair = {
            time,
            logical: finiteOrNull(logical),
            price: finiteOrNull(price),
            owner: owner || 'main',
            ownerYFrac: isFiniteNumber(ownerYFrac) ? Math.min(1, Math.max(0, ownerYFrac)) : null,
            ownerValue: finiteOrNull(ownerValue),
            screenX: finiteOrNull(screenX),
          };
        }
      }
      scheduleCrosshairRedraws();
    }

    function estimate(logical) {
      return estimateTimeFromLogical(logical, candles(), stepSec());
    }

    function coordinateToTimeSecWithWhitespace(chart, x) {
      if (!chart || !isFiniteNumber(x)) return null;
      let ts;
      try {
        ts = chart.timeScale();
      } catch (_) {
        return null;
      }
      let logical = null;
      try {
        logical = finiteOrNull(ts.coordinateToLogical(x));
      } catch (_) {
        logical = null;
      }
      const list = candles();
      if (list.length && logical !== null && (logical < -LOGICAL_EPSILON || logical > list.length - 1 + LOGICAL_EPSILON)) {
        const est = estimate(logical);
        if (est !== null) return est;
      }
      try {
        const t = timeToSec(ts.coordinateToTime(x));
        if (t !== null) return t;
      } catch (_) { /* fall through */ }
      if (logical === null) return null;
      try {
        const cx = ts.logicalToCoordinate(Math.round(logical));
        const t = cx === null ? null : timeToSec(ts.coordinateToTime(cx));
        if (t !== null) return t;
      } catch (_) { /* fall through */ }
      return estimate(logical);
    }

    function findCandleIndexAtOrBefore(timeSec) {
      return findIndexAtOrBefore(candles(), timeSec);
    }

    function boxWidth(el) {
      if (!el) return 0;
      const w = el.clientWidth;
      if (isFiniteNumber(w) && w > 0) return w;
      try {
        return el.getBoundingClientRect().width || 0;
      } catch (_) {
        return 0;
      }
    }
    function boxHeight(el) {
      if (!el) return 0;
      const h = el.clientHeight;
      if (isFiniteNumber(h) && h > 0) return h;
      try {
        return el.getBoundingClientRect().height || 0;
      } catch (_) {
        return 0;
      }
    }

    function isOverYAxis(chart, x, container) {
      if (!chart || !container) return false;
      let scaleWidth = 0;
      try {
        scaleWidth = chart.priceScale('right').width();
      } catch (_) {
        scaleWidth = 0;
      }
      const width = boxWidth(container);
      if (!(isFiniteNumber(scaleWidth) && scaleWidth > 0) || !(width > 0)) return false;
      return x > width - scaleWidth - OVER_AXIS_MARGIN_PX;
    }

    function localPoint(e, container) {
      const rect = container.getBoundingClientRect();
      return { x: e.clientX - rect.left, y: e.clientY - rect.top, rect };
    }
    function seriesPriceAt(series, y) {
      if (!series) return null;
      try {
        return finiteOrNull(series.coordinateToPrice(y));
      } catch (_) {
        return null;
      }
    }
    function logicalAt(chart, x) {
      try {
        return finiteOrNull(chart.timeScale().coordinateToLogical(x));
      } catch (_) {
        return null;
      }
    }
    function yFrac(y, height) {
      return height > 0 && y >= 0 && y <= height ? y / height : null;
    }

    function hideAxisAlertButton() {
      const btn = element('axisAlertBtn');
      if (btn && btn.classList.contains('visible')) btn.classList.remove('visible');
    }

    // Where the pointer is, beside the crosshair's record: `place` is "main" on the price chart,
    // "panels" elsewhere on the panel stack and null anywhere else (a drawer, a menu, a dialog,
    // the watchlist, outside the window); `covered` while an open select's list has it. Nothing
    // of the pointer is painted without a place or while covered; the record itself stays.
    function pointerRecord(state) {
      return state.pointer || (state.pointer = { place: null, covered: false, clientX: null, clientY: null });
    }
    function notePlace(place, covered) {
      const state = getState();
      if (!state) return;
      const p = pointerRecord(state);
      if (p.place === place && p.covered === covered) return;
      p.place = place;
      p.covered = covered;
      scheduleCrosshairRedraws();
    }
    function onDocumentPointerMove(e) {
      const state = getState();
      if (!state) return;
      const p = pointerRecord(state);
      p.clientX = finiteOrNull(e.clientX);
      p.clientY = finiteOrNull(e.clientY);
      const place = placeOf(e.target);
      // A move on the charts means no select's list has the pointer any more, unless the list was
      // opened by a press and has not closed: a move then is one the list let through (at the
      // press point, or where the pointer is as it closes), never a sign that it is gone.
      notePlace(place, place && !openList ? false : p.covered);
    }

    // A select's list is drawn by the platform outside the page, so no box of it can be kept
    // clear: while it is open nothing of the pointer is painted. WebKitGTK takes the window's
    // focus for the list (blur with the select still focused) and gives it back as the list
    // closes; the page sees no pointer event in between. Opened by a press, or found by that
    // blur; closed by a choice, a key that ends it, the window's focus back, focus elsewhere
    // or a press that reaches the page.
    let openList = null;
    function popupSelect(el) {
      const sel = el && typeof el.closest === 'function' ? el.closest('select') : null;
      return sel && !sel.multiple && !(sel.size > 1) ? sel : null;
    }
    function openListOf(sel) {
      openList = sel;
      const state = getState();
      notePlace(state && state.pointer ? state.pointer.place : null, true);
    }
    function closeList() {
      if (!openList) return;
      openList = null;
      const state = getState();
      notePlace(state && state.pointer ? state.pointer.place : null, false);
    }
    function onDocumentPress(e) {
      const sel = e.button === 0 ? popupSelect(e.target) : null;
      if (sel) openListOf(sel);
      else closeList();
    }
    function onWindowBlur() {
      const doc = global.document;
      const sel = doc ? popupSelect(doc.activeElement) : null;
      if (sel) openListOf(sel);
    }
    function onListKey(e) {
      if (openList && e.target === openList && (e.key === 'Escape' || e.key === 'Enter' || e.key === 'Tab')) closeList();
    }
    function onListFocusOut(e) {
      const doc = global.document;
      // The select keeps the focus while its list has the window's (a blur, not a move away).
      if (openList && e.target === openList && !(doc && doc.activeElement === openList)) closeList();
    }

    // A drawer, menu or dialog opened by a key or a click can come up under a pointer at rest,
    // and WebKit reports no move for that: what lies under the pointer is looked up again on the
    // next frame. Found that way the place only moves off the charts, never onto them: the record
    // is from the last move, so painting waits for the pointer to move there.
    let placeCheckAsked = false;
    function checkPlaceSoon() {
      if (placeCheckAsked) return;
      placeCheckAsked = true;
      raf(() => {
        placeCheckAsked = false;
        const state = getState();
        const p = state && state.pointer;
        const doc = global.document;
        if (!p || !p.place || p.clientX === null || p.clientY === null) return;
        if (!doc || typeof doc.elementFromPoint !== 'function') return;
        let hit = null;
        try {
          hit = doc.elementFromPoint(p.clientX, p.clientY);
        } catch (_) {
          return;
        }
        const place = placeOf(hit);
        if ((PLACE_RANK[place] || 0) < PLACE_RANK[p.place]) notePlace(place, p.covered);
      });
    }

    // WebKit lays the charts out anew a frame or more after a window resize, and the visible
    // range is fitted to the new width in a later frame still: a move handled in between is
    // mapped on a layout that no longer is, and the record lies bars away from the pointer. Such
    // a move is mapped again once the price chart paints its final layout, if the pointer is
    // still on the chart it was on.
    const SETTLE_FRAMES_MAX = 30;
    let lastMove = null;
    let remapFrames = 0;
    let remapping = false;
    function layoutSettled() {
      const chart = read('mainChart');
      const container = element('chartMain');
      if (!chart || !container) return true;
      try {
        const pane = chart.paneSize();
        if (Math.abs(pane.width + chart.priceScale('right').width() - boxWidth(container)) > 1) return false;
        const ts = chart.timeScale();
        const range = ts.getVisibleLogicalRange();
        if (!range) return true;
        // The range asked for is taken at once; the coordinates follow when the chart paints it.
        // The edges map to whole bars, so a settled chart may differ by one there.
        const from = ts.coordinateToLogical(0);
        const to = ts.coordinateToLogical(pane.width);
        return !isFiniteNumber(from) || !isFiniteNumber(to) || (Math.abs(from - range.from) <= 1.5 && Math.abs(to - range.to) <= 1.5);
      } catch (_) {
        return true;
      }
    }
    function noteMove(handle, e, args) {
      lastMove = { handle, args, clientX: e.clientX, clientY: e.clientY, pointerId: e.pointerId };
      // The move mapped again asks for no further wait: a layout that never settles costs a
      // bounded number of frames per move, never a loop.
      if (!remapFrames && !remapping && !layoutSettled()) remapPointer();
    }
    function remapPointer() {
      const ask = remapFrames === 0;
      remapFrames = SETTLE_FRAMES_MAX;
      if (ask) raf(remapWhenSettled);
    }
    function remapWhenSettled() {
      remapFrames -= 1;
      if (remapFrames > 0 && !layoutSettled()) {
        raf(remapWhenSettled);
        return;
      }
      remapFrames = 0;
      const state = getState();
      const p = state && state.pointer;
      const doc = global.document;
      if (!lastMove || !p || !p.place || p.covered || interaction().active) return;
      if (!doc || typeof doc.elementFromPoint !== 'function') return;
      let hit = null;
      try {
        hit = doc.elementFromPoint(lastMove.clientX, lastMove.clientY);
      } catch (_) {
        return;
      }
      // The layout may have moved something else under a pointer at rest.
      if (!hit || placeOf(hit) !== p.place) return;
      const move = lastMove;
      remapping = true;
      try {
        move.handle.apply(null, [{ clientX: move.clientX, clientY: move.clientY, target: hit, pointerId: move.pointerId }].concat(move.args));
      } finally {
        remapping = false;
      }
    }

    function onMainPointerMove(e) {
      const chart = read('mainChart');
      const container = element('chartMain');
      if (!chart || !container) return;
      noteMove(onMainPointerMove, e, []);
      const { x, y } = localPoint(e, container);
      if (isOverYAxis(chart, x, container)) {
        setCrosshair({});
        const btn = element('axisAlertBtn');
        const plot = element('mainPlot');
        if (btn) {
          btn.classList.add('visible');
          const top = plot ? e.clientY - plot.getBoundingClientRect().top : y;
          btn.style.top = top + 'px';
          btn.dataset.axisY = String(y);
        }
        return;
      }
      hideAxisAlertButton();
      const logical = logicalAt(chart, x);
      if (logical === null) return;
      const time = coordinateToTimeSecWithWhitespace(chart, x);
      if (time === null) return;
      setCrosshair({ time, logical, price: seriesPriceAt(read('candleSeries'), y), owner: 'main', screenX: x });
    }

    function onVolumePointerMove(e) {
      const chart = read('volumeChart');
      const container = element('chartVolume');
      if (!chart || !container) return;
      noteMove(onVolumePointerMove, e, []);
      const { x, y } = localPoint(e, container);
      if (isOverYAxis(chart, x, container)) {
        setCrosshair({});
        return;
      }
      const logical = logicalAt(chart, x);
      const time = logical === null ? null : coordinateToTimeSecWithWhitespace(chart, x);
      if (logical === null || time === null) return;
      setCrosshair({
        time,
        logical,
        owner: 'volume',
        ownerYFrac: yFrac(y, boxHeight(container)),
        ownerValue: seriesPriceAt(read('volumeSeries'), y),
        screenX: x,
      });
    }

    function panelValueAt(key, seriesNames, y) {
      const slot = /^communitySlot\d+$/.test(key);
      if (slot) {
        const cp = global.KSV_communityPanels;
        if (!cp || typeof cp.coordinateToValueForSlotKey !== 'function') return null;
        try {
          return finiteOrNull(cp.coordinateToValueForSlotKey(key, y));
        } catch (_) {
          return null;
        }
      }
      for (const name of seriesNames) {
        const series = read(name);
        if (series) return seriesPriceAt(series, y);
      }
      return null;
    }

    function onPanelPointerMove(e, key, containerId, seriesNames) {
      const container = element(containerId);
      if (!container) return;
      const { x, y } = localPoint(e, container);
      if (!isFiniteNumber(x)) {
        setCrosshair({});
        return;
      }
      const ownerYFrac = yFrac(y, boxHeight(container));
      const unavailable = e.target && typeof e.target.closest === 'function' && e.target.closest('[data-replay-unavailable]');
      const ownerValue = unavailable ? null : panelValueAt(key, seriesNames, y);
      const mainChart = read('mainChart');
      const mainContainer = element('chartMain');
      if (!mainChart || !mainContainer) return;
      noteMove(onPanelPointerMove, e, [key, containerId, seriesNames]);
      const xMain = x * (boxWidth(mainContainer) / Math.max(1, boxWidth(container)));
      if (isOverYAxis(mainChart, xMain, mainContainer)) {
        setCrosshair({});
        return;
      }
      const logical = logicalAt(mainChart, xMain);
      const time = logical === null ? null : coordinateToTimeSecWithWhitespace(mainChart, xMain);
      if (logical === null || time === null) return;
      const list = candles();
      const idx = findIndexAtOrBefore(list, time);
      const price = idx >= 0 ? finiteOrNull(list[idx].close) : null;
      setCrosshair({ time, logical, price, owner: key, ownerYFrac, ownerValue, screenX: xMain });
    }

    // Drag tracking on the main chart container.
    function bottomOwner() {
      const v = call('getBottomTimeAxisOwner');
      return typeof v === 'string' ? v : 'main';
    }
    function inTimeAxisStrip(y, container, key) {
      const h = boxHeight(container);
      return h > 0 && y >= h - TIME_AXIS_STRIP_PX && bottomOwner() === key;
    }
    function inPriceAxisZone(x, container) {
      return x > boxWidth(container) - (AXIS_MIN_WIDTH + AXIS_HOVER_EXTRA_PX);
    }

    function startDrag(e) {
      if (e.button !== 0) return;
      const container = element('chartMain');
      if (!container) return;
      const { x, y } = localPoint(e, container);
      if (inTimeAxisStrip(y, container, 'main')) return;
      const mode = inPriceAxisZone(x, container) ? 'yscale' : 'pan';
      const state = getState();
      if (!state) return;
      const now = nowMs();
      state.interaction = { active: true, mode, lastInputAt: now, pointerId: e.pointerId };
      try {
        container.setPointerCapture(e.pointerId);
      } catch (_) { /* ignored */ }
      const plot = element('mainPlot');
      if (plot) plot.classList.add(mode === 'yscale' ? 'cursor-yscale' : 'cursor-panning');
      // The schedulers own the raf group: they record the drag and pick the heatmap cadence.
      if (mode === 'yscale') call('notePriceAxisDrag', now);
    }

    function moveDrag(e) {
      const it = interaction();
      if (!it.active || (it.pointerId != null && e.pointerId !== it.pointerId)) return;
      const now = nowMs();
      it.lastInputAt = now;
      call('scheduleOverlayRedraw');
      if (it.mode === 'yscale') {
        call('notePriceAxisDrag', now);
      } else {
        call('scheduleHeatmapRedraw');
      }
      call('scheduleVpvrRedraw');
    }

    function endDrag(e) {
      const it = interaction();
      if (!it.active) return;
      if (e && e.pointerId != null && it.pointerId != null && e.pointerId !== it.pointerId) return;
      const state = getState();
      if (state) state.interaction = { active: false, mode: 'none', lastInputAt: nowMs(), pointerId: null };
      const plot = element('mainPlot');
      if (plot) plot.classList.remove('cursor-panning', 'cursor-yscale');
      call('scheduleHeatmapRedraw', { immediate: true });
      call('scheduleOverlayRedraw');
      call('scheduleVpvrRedraw');
    }

    function setHoverClasses(target, xscale, yscale) {
      if (!target) return;
      if (target.classList.contains('hover-xscale') !== xscale) target.classList.toggle('hover-xscale', xscale);
      if (target.classList.contains('hover-yscale') !== yscale) target.classList.toggle('hover-yscale', yscale);
    }

    function bindHover(container, target, key, enabled) {
      if (!container || !target) return;
      container.addEventListener('pointermove', (e) => {
        if (interaction().active) return;
        if (typeof enabled === 'function' && !enabled()) return;
        const { x, y } = localPoint(e, container);
        const xscale = inTimeAxisStrip(y, container, key);
        setHoverClasses(target, xscale, !xscale && inPriceAxisZone(x, container));
      }, { passive: true });
      container.addEventListener('pointerleave', () => {
        setHoverClasses(target, false, false);
        if (key === 'main') hideAxisAlertButton();
      }, { passive: true });
    }

    // Drawing tools on indicator panels.
    function drawingManager() {
      return global.KSV_drawingManager || null;
    }
    function drawingsVisible(dm) {
      try {
        return typeof dm.isVisible !== 'function' || !!dm.isVisible();
      } catch (_) {
        return false;
      }
    }
    function toolOf(dm) {
      try {
        return typeof dm.getTool === 'function' ? dm.getTool() : null;
      } catch (_) {
        return null;
      }
    }
    function isVerticalVariant(dm) {
      try {
        const opts = typeof dm.getCurrentOptions === 'function' ? dm.getCurrentOptions() : null;
        return !!opts && opts.orientation === 'vertical';
      } catch (_) {
        return false;
      }
    }

    function getIndicatorDrawingTarget(key) {
      if (key === 'volume') {
        const chart = read('volumeChart');
        const series = read('volumeSeries');
        return chart && series ? { chart, series } : null;
      }
      const row = DRAWING_TARGET_PANELS.find((r) => r[0] === key);
      if (row) {
        const chart = read(key + 'Chart');
        let series = null;
        for (const name of row[2]) {
          series = read(name);
          if (series) break;
        }
        return chart && series ? { chart, series } : null;
      }
      const cp = global.KSV_communityPanels;
      if (cp && typeof cp.getDrawingTargetForSlotKey === 'function') {
        try {
          return cp.getDrawingTargetForSlotKey(key) || null;
        } catch (_) {
          return null;
        }
      }
      return null;
    }

    function syncDrawingPanelTargets() {
      const dm = drawingManager();
      if (!dm || typeof dm.registerIndicatorPanelTarget !== 'function') return;
      const keys = ['volume'].concat(DRAWING_TARGET_PANELS.map((r) => r[0]).filter((k) => k !== 'oiAggregated'));
      for (const key of keys) {
        const target = getIndicatorDrawingTarget(key);
        if (!target) continue;
        try {
          dm.registerIndicatorPanelTarget(key, target.chart, target.series);
        } catch (_) { /* ignored */ }
      }
    }

    function onPanelMouseDownCapture(e, key, containerId) {
      const dm = drawingManager();
      if (!dm || !drawingsVisible(dm)) return;
      const container = element(containerId);
      if (!container) return;
      const { x, y } = localPoint(e, container);
      if (!isFiniteNumber(x) || !isFiniteNumber(y) || x < 0 || y < 0 || x > boxWidth(container) || y > boxHeight(container)) return;
      const tool = toolOf(dm);
      if (tool === 'cursor') {
        let taken = false;
        try {
          taken = typeof dm.selectIndicatorDrawingAt === 'function' && dm.selectIndicatorDrawingAt(key, x, y);
        } catch (_) {
          taken = false;
        }
        if (taken) {
          e.preventDefault();
          e.stopPropagation();
        }
        return;
      }
      if (tool !== 'horizontal' || isVerticalVariant(dm)) return;
      const target = getIndicatorDrawingTarget(key);
      if (!target) return;
      if (isOverYAxis(target.chart, x, container)) return;
      const price = seriesPriceAt(target.series, y);
      if (price === null) return;
      const time = coordinateToTimeSecWithWhitespace(target.chart, x);
      const logical = logicalAt(target.chart, x);
      e.stopPropagation();
      try {
        if (typeof dm.createHorizontalLineFromIndicatorPoint === 'function') {
          dm.createHorizontalLineFromIndicatorPoint(key, { time, logical, price }, target.chart, target.series);
        }
      } catch (_) { /* ignored */ }
    }

    function onPanelMouseDownVertical(e, key, containerId) {
      const dm = drawingManager();
      if (!dm || toolOf(dm) !== 'horizontal' || !isVerticalVariant(dm)) return;
      const container = element(containerId);
      if (!container) return;
      const { x } = localPoint(e, container);
      let chart;
      let cx;
      if (key === 'volume') {
        chart = read('volumeChart');
        cx = x;
        if (!chart || isOverYAxis(chart, cx, container)) return;
      } else {
        chart = read('mainChart');
        const mainContainer = element('chartMain');
        if (!chart || !mainContainer) return;
        cx = x * (boxWidth(mainContainer) / Math.max(1, boxWidth(container)));
        if (isOverYAxis(chart, cx, mainContainer)) return;
      }
      const logical = logicalAt(chart, cx);
      const time = coordinateToTimeSecWithWhitespace(chart, cx);
      if (time === null && logical === null) return;
      const list = candles();
      const idx = findIndexAtOrBefore(list, time);
      const price = idx >= 0 ? finiteOrNull(list[idx].close) : null;
      try {
        if (typeof dm.createVerticalLineFromExternalPoint === 'function') {
          dm.createVerticalLineFromExternalPoint({ time, logical, price });
        }
      } catch (_) { /* ignored */ }
    }

    function bindDrawingClicks(panel, key, containerId) {
      panel.addEventListener('mousedown', (e) => onPanelMouseDownCapture(e, key, containerId), true);
      panel.addEventListener('mousedown', (e) => onPanelMouseDownVertical(e, key, containerId), false);
    }

    function bindPointerHandlers() {
      if (bound) return;
      bound = true;
      const doc = global.document;
      const plot = element('mainPlot');
      const chartMain = element('chartMain');
      if (plot) plot.addEventListener('pointermove', onMainPointerMove, { passive: true });
      if (doc) {
        // Captured before the charts' own handlers, so a crosshair redraw they ask for sees the place.
        doc.addEventListener('pointermove', onDocumentPointerMove, { capture: true, passive: true });
        doc.documentElement.addEventListener('pointerleave', () => notePlace(null, false), { passive: true });
        // A select's list opens outside the page and takes the pointer: until the pointer moves on
        // the charts again nothing of it is painted there.
        doc.addEventListener('focusin', (e) => {
          const t = e.target;
          if (t && String(t.tagName || '').toLowerCase() === 'select') {
            const state = getState();
            notePlace(state && state.pointer ? state.pointer.place : null, true);
          } else {
            closeList();
          }
        }, true);
        doc.addEventListener('mousedown', onDocumentPress, true);
        doc.addEventListener('change', (e) => { if (e.target === openList) closeList(); }, true);
        doc.addEventListener('keydown', onListKey, true);
        doc.addEventListener('keyup', onListKey, true);
        doc.addEventListener('focusout', onListFocusOut, true);
        doc.addEventListener('blur', onListFocusOut, true);
        global.addEventListener('blur', (e) => { if (e.target === global) onWindowBlur(); });
        global.addEventListener('focus', (e) => { if (e.target === global) closeList(); });
        for (const type of ['keydown', 'keyup', 'click']) doc.addEventListener(type, checkPlaceSoon, { capture: true, passive: true });
        // A resized window lays the charts out anew under a pointer at rest: the record's time now
        // lies at another x than the pointer, and no move says where the pointer is on the new
        // layout. Nothing of it is painted until it moves; the record stays.
        global.addEventListener('resize', () => {
          const state = getState();
          const p = state && state.pointer;
          if (p && p.place) notePlace(null, p.covered);
        });
      }
      if (chartMain) {
        chartMain.addEventListener('pointerdown', startDrag);
        chartMain.addEventListener('pointermove', moveDrag, { passive: true });
        chartMain.addEventListener('pointerup', endDrag);
        chartMain.addEventListener('pointercancel', endDrag);
        chartMain.addEventListener('pointerleave', endDrag);
        bindHover(chartMain, plot, 'main');
      }
      if (doc) {
        doc.addEventListener('pointerup', endDrag, true);
        doc.addEventListener('pointercancel', endDrag, true);
        doc.addEventListener('visibilitychange', () => {
          if (doc.hidden) endDrag();
        });
      }
      global.addEventListener('blur', () => endDrag());

      const volumePanel = element('volumePanel');
      const chartVolume = element('chartVolume');
      if (volumePanel) {
        volumePanel.addEventListener('pointermove', onVolumePointerMove, { passive: true });
        bindDrawingClicks(volumePanel, 'volume', 'chartVolume');
      }
      bindHover(chartVolume, volumePanel, 'volume', () => {
        const state = getState();
        return !!(state && state.layout && state.layout.volumeEnabled);
      });

      for (const [key, containerId, seriesNames] of POINTER_PANELS) {
        const panel = element(key + 'Panel');
        if (!panel) continue;
        panel.addEventListener('pointermove', (e) => onPanelPointerMove(e, key, containerId, seriesNames), { passive: true });
        bindDrawingClicks(panel, key, containerId);
      }
      for (let n = 1; n <= SLOT_COUNT; n += 1) {
        const panel = element('communityPanel' + n);
        if (!panel) continue;
        const key = 'communitySlot' + n;
        const containerId = 'chartCommunity' + n;
        panel.addEventListener('pointermove', (e) => onPanelPointerMove(e, key, containerId, []), { passive: true });
        bindDrawingClicks(panel, key, containerId);
      }
      for (const key of HOVER_PANELS) {
        const row = POINTER_PANELS.find((r) => r[0] === key);
        if (row) bindHover(element(row[1]), element(key + 'Panel'), key);
      }
    }

    return {
      nowMs,
      isInteractingNow,
      setCrosshair,
      coordinateToTimeSecWithWhitespace,
      isOverYAxis,
      findCandleIndexAtOrBefore,
      getIndicatorDrawingTarget,
      syncDrawingPanelTargets,
      bindPointerHandlers,
      remapPointer,
      // Handlers, exposed for callers that bind their own elements.
      onMainPointerMove,
      onVolumePointerMove,
      onPanelPointerMove,
    };
  }

  global.KSV_crosshair = {
    createCrosshairModel,
    estimateTimeFromLogical,
    findIndexAtOrBefore,
    timeToSec,
  };
})(typeof window !== 'undefined' ? window : globalThis);
