/* Geometry of the panel stack: splitters between visible neighbours, pair resizing by drag,
   equalising by double click, panel swaps, and sizing charts and overlay canvases to their
   containers. Panel heights live in custom properties on #shell. */
(function (global) {
  'use strict';

  const MIN_PANEL_H = 20;
  const MAX_PANEL_H = 5000;
  // The indicator panels in stack order, from the panel catalogue (it loads after this script).
  function catalogue() {
    const R = global.KSV_panelRegistry;
    return R && Array.isArray(R.PANEL_CATALOGUE) ? R.PANEL_CATALOGUE : [];
  }
  // Panels whose move-up next to the price panel offers to draw the indicator on it instead.
  const PRICE_PANEL_CANDIDATES = {
    oi: { indicator: 'openInterest', name: 'Open Interest' },
    funding: { indicator: 'fundingRate', name: 'Funding Rate' },
  };

  function clampPanelHeightPx(n) {
    if (typeof n !== 'number' || !Number.isFinite(n)) return null;
    return Math.min(MAX_PANEL_H, Math.max(MIN_PANEL_H, Math.round(n)));
  }

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  // The panel's height custom property, or null for the main panel (it takes what is left).
  function heightVarForPanel(panel) {
    const id = panel && panel.id;
    if (!id || id === 'mainPanel') return null;
    const slot = /^communityPanel(\d+)$/.exec(id);
    if (slot) return '--communityPanel' + slot[1] + 'H';
    const m = /^(\w+)Panel$/.exec(id);
    return m ? '--' + m[1] + 'H' : null;
  }

  // Heights of a splitter pair after a drag of d px; the pair keeps its sum.
  function computePairHeights(prevStartH, nextStartH, d) {
    const total = prevStartH + nextStartH;
    const hi = Math.max(MIN_PANEL_H, total - MIN_PANEL_H);
    const upper = clamp(prevStartH + d, MIN_PANEL_H, hi);
    const lower = clamp(total - upper, MIN_PANEL_H, hi);
    return { prev: total - lower, next: lower };
  }

  // Equal shares of the summed height, the first panels taking the remainder pixels.
  function computeEqualHeights(heights) {
    const c = heights.length;
    if (c === 0) return [];
    let sum = 0;
    for (const h of heights) {
      const v = typeof h === 'number' && Number.isFinite(h) ? clamp(h, MIN_PANEL_H, MAX_PANEL_H) : MIN_PANEL_H;
      sum += v;
    }
    const s = Math.round(sum);
    if (s <= MIN_PANEL_H * c) return heights.map(() => MIN_PANEL_H);
    if (s >= MAX_PANEL_H * c) return heights.map(() => MAX_PANEL_H);
    const spare = s - MIN_PANEL_H * c;
    const each = MIN_PANEL_H + Math.floor(spare / c);
    const extra = spare % c;
    return heights.map((_, i) => each + (i < extra ? 1 : 0));
  }

  function createLayoutManager(ctx) {
    ctx = ctx || {};

    // A member the context lacks is taken as the element of that id.
    const { read, element, getState, call, raf } = global.KSV_engineContext.create(ctx, '[layout]');
    function doc() {
      return global.document || null;
    }
    function layoutState() {
      const state = getState();
      if (!state) return {};
      if (!state.layout) state.layout = {};
      return state.layout;
    }
    function panelsContainer() {
      const v = read('panelsContainer');
      if (v) return v;
      const d = doc();
      return d ? d.querySelector('.panels') : null;
    }
    function shellEl() {
      return element('shell');
    }
    function mainPanelEl() {
      return element('mainPanel');
    }
    function isVisible(el) {
      const fn = read('isPanelVisible');
      if (typeof fn === 'function') return !!fn(el);
      const sync = global.KSV_sync;
      if (sync && typeof sync.isPanelVisible === 'function') return sync.isPanelVisible(el);
      return !!el && !(el.style && el.style.display === 'none');
    }

    function getAllPanelsInOrder() {
      const container = panelsContainer();
      if (!container) return [];
      return Array.from(container.children).filter((el) => el.classList && el.classList.contains('panel'));
    }

    function getVisiblePanelsInOrder() {
      return getAllPanelsInOrder().filter(isVisible);
    }

    function isSplitter(el) {
      return !!el && el.classList && (el.id === 'splitter' || el.classList.contains('splitter-indicator')
        || el.classList.contains('splitter'));
    }

    function readPanelHeight(panel) {
      if (!panel) return null;
      const name = heightVarForPanel(panel);
      const shell = shellEl();
      if (name && shell) {
        try {
          const raw = global.getComputedStyle(shell).getPropertyValue(name);
          const v = parseFloat(String(raw).replace('px', ''));
          if (Number.isFinite(v)) return v;
        } catch (_) { /* fall back to the box */ }
      }
      try {
        const h = panel.getBoundingClientRect().height;
        return Number.isFinite(h) ? h : null;
      } catch (_) {
        return null;
      }
    }

    function writePanelHeight(panel, px) {
      const name = heightVarForPanel(panel);
      const shell = shellEl();
      const v = clampPanelHeightPx(px);
      if (!name || !shell || v === null) return;
      shell.style.setProperty(name, v + 'px');
    }

    function updateSplittersVisibility() {
      const container = panelsContainer();
      if (!container) return;
      const visible = getVisiblePanelsInOrder();
      const marks = new Map();
      for (let i = 1; i < visible.length; i += 1) {
        let node = visible[i].previousElementSibling;
        while (node && !(node.classList && node.classList.contains('panel'))) {
          if (isSplitter(node)) {
            marks.set(node, { prev: visible[i - 1].id || '', next: visible[i].id || '', index: String(i - 1) });
            break;
          }
          node = node.previousElementSibling;
        }
      }
      const drag = layoutState().pairResize;
      for (const el of Array.from(container.children)) {
        if (!isSplitter(el)) continue;
        const mark = marks.get(el);
        const display = mark ? 'block' : 'none';
        if (el.style.display !== display) el.style.display = display;
        el.dataset.ksvVisible = mark ? '1' : '0';
        el.dataset.ksvPrev = mark ? mark.prev : '';
        el.dataset.ksvNext = mark ? mark.next : '';
        el.dataset.ksvIndex = mark ? mark.index : '';
        const active = !!(drag && drag.active && drag.splitterEl === el);
        if (el.classList.contains('is-active') !== active) el.classList.toggle('is-active', active);
      }
    }

    function schedulePanelResize() {
      const layout = layoutState();
      if (layout.resizeRaf) return;
      layout.resizeRaf = raf(() => {
        layout.resizeRaf = 0;
        resizeChartsToContainers();
        resizeCanvases();
        call('scheduleRedraw');
      }) || 1;
    }

    function chartPairs() {
      const pairs = [[read('mainChart'), element('chartMain')], [read('volumeChart'), element('chartVolume')]];
      for (const p of catalogue()) pairs.push([read(p.chartHandle), element(p.containerId)]);
      return pairs;
    }

    function resizeChartsToContainers() {
      for (const [chart, container] of chartPairs()) {
        if (!chart || !container) continue;
        try {
          // Auto-sized charts follow their containers by themselves and refuse explicit sizes.
          if (typeof chart.autoSizeActive === 'function' && chart.autoSizeActive()) continue;
          const rect = container.getBoundingClientRect();
          chart.resize(Math.max(1, Math.floor(rect.width)), Math.max(1, Math.floor(rect.height)));
        } catch (_) { /* ignored */ }
      }
    }

    // The heatmaps repaint later than a resize (after their data is laid out again): until then
    // they keep their last picture, stretched to the new size, rather than a blank layer.
    function keptPicture(canvas, keep) {
      if (!keep || !canvas.width || !canvas.height || !canvas.ownerDocument) return null;
      try {
        const copy = canvas.ownerDocument.createElement('canvas');
        copy.width = canvas.width;
        copy.height = canvas.height;
        copy.getContext('2d').drawImage(canvas, 0, 0);
        return copy;
      } catch (_) {
        return null;
      }
    }

    function sizeCanvas(canvas, context, ref, ratio, keep) {
      if (!canvas || !ref) return;
      let rect;
      try {
        rect = ref.getBoundingClientRect();
      } catch (_) {
        return;
      }
      const w = rect.width;
      const h = rect.height;
      const bw = Math.floor(w * ratio);
      const bh = Math.floor(h * ratio);
      // Assigning the bitmap size clears it even when unchanged; the redraw follows anyway.
      const resized = canvas.width !== bw || canvas.height !== bh;
      const before = resized ? keptPicture(canvas, keep) : null;
      if (canvas.width !== bw) canvas.width = bw;
      if (canvas.height !== bh) canvas.height = bh;
      const sw = w + 'px';
      const sh = h + 'px';
      if (canvas.style.width !== sw) canvas.style.width = sw;
      if (canvas.style.height !== sh) canvas.style.height = sh;
      let c2d = context;
      if (!c2d && typeof canvas.getContext === 'function') {
        try {
          c2d = canvas.getContext('2d');
        } catch (_) {
          c2d = null;
        }
      }
      if (before && c2d && typeof c2d.drawImage === 'function' && bw > 0 && bh > 0) {
        try {
          c2d.setTransform(1, 0, 0, 1, 0, 0);
          c2d.drawImage(before, 0, 0, bw, bh);
        } catch (_) { /* the layer stays blank until its repaint */ }
      }
      if (c2d && typeof c2d.setTransform === 'function') c2d.setTransform(ratio, 0, 0, ratio, 0, 0);
    }

    function resizeCanvases() {
      const mainPlot = element('mainPlot');
      const volumePanel = element('volumePanel');
      const heatmap = element('heatmap');
      const overlay = element('overlay');
      const overlayVolume = element('overlayVolume');
      if (!mainPlot || !volumePanel || !heatmap || !overlay || !overlayVolume) return;
      const ratio = global.devicePixelRatio || 1;
      sizeCanvas(heatmap, read('heatmapCtx'), mainPlot, ratio, true);
      sizeCanvas(element('orderbookHeatmap'), read('orderbookHeatmapCtx'), mainPlot, ratio, true);
      sizeCanvas(overlay, read('overlayCtx'), mainPlot, ratio);
      sizeCanvas(overlayVolume, read('overlayVolumeCtx'), volumePanel, ratio);
      const triples = call('getPanelCanvasTriples');
      if (Array.isArray(triples)) {
        for (const t of triples) {
          if (t) sizeCanvas(t.canvasEl, t.ctx, t.panelEl, ratio);
        }
      }
    }

    function endPairResize(pointerId) {
      const layout = layoutState();
      const drag = layout.pairResize;
      if (!drag) return;
      if (pointerId != null && drag.pointerId != null && pointerId !== drag.pointerId) return;
      if (drag.splitterEl) {
        drag.splitterEl.classList.remove('is-active');
        try {
          if (drag.pointerId != null) drag.splitterEl.releasePointerCapture(drag.pointerId);
        } catch (_) { /* capture already gone */ }
      }
      layout.pairResize = null;
      layout.resizing = false;
      const body = doc() && doc().body;
      if (body) body.classList.remove('is-resizing-panels');
      call('schedulePersistLayout');
    }

    function startPairResize(splitter, e) {
      if (e.detail >= 2) return;
      if (e.button !== 0) return;
      e.preventDefault();
      updateSplittersVisibility();
      if (splitter.dataset.ksvVisible !== '1') return;
      const d = doc();
      const prevPanel = splitter.dataset.ksvPrev ? d.getElementById(splitter.dataset.ksvPrev) : null;
      const nextPanel = splitter.dataset.ksvNext ? d.getElementById(splitter.dataset.ksvNext) : null;
      if (!prevPanel || !nextPanel) return;
      const layout = layoutState();
      if (layout.pairResize) endPairResize();
      layout.pairResize = {
        active: true,
        pointerId: e.pointerId,
        splitterEl: splitter,
        startY: e.clientY,
        prevPanel,
        nextPanel,
        prevVar: heightVarForPanel(prevPanel),
        nextVar: heightVarForPanel(nextPanel),
        prevStartH: Math.max(1, readPanelHeight(prevPanel) || 0),
        nextStartH: Math.max(1, readPanelHeight(nextPanel) || 0),
      };
      layout.resizing = true;
      if (d.body) d.body.classList.add('is-resizing-panels');
      splitter.classList.add('is-active');
      try {
        splitter.setPointerCapture(e.pointerId);
      } catch (_) { /* capture is a convenience */ }
    }

    function movePairResize(e) {
      const drag = layoutState().pairResize;
      if (!drag || !drag.active || e.pointerId !== drag.pointerId) return;
      const d = e.clientY - drag.startY;
      const h = computePairHeights(drag.prevStartH, drag.nextStartH, d);
      writePanelHeight(drag.nextPanel, h.next);
      if (drag.prevPanel !== mainPanelEl()) writePanelHeight(drag.prevPanel, h.prev);
      schedulePanelResize();
    }

    function equalizePanels() {
      const panels = getVisiblePanelsInOrder().slice(1);
      if (panels.length < 2) return;
      const heights = computeEqualHeights(panels.map(readPanelHeight));
      panels.forEach((panel, i) => writePanelHeight(panel, heights[i]));
      const layout = layoutState();
      layout.resizing = false;
      layout.pairResize = null;
      updateSplittersVisibility();
      schedulePanelResize();
      call('schedulePersistLayout');
    }

    function bindPairSplitter(splitter) {
      if (!splitter || splitter.__ksvBoundSplitter) return;
      splitter.__ksvBoundSplitter = true;
      splitter.addEventListener('pointerdown', (e) => startPairResize(splitter, e));
      splitter.addEventListener('pointermove', movePairResize);
      splitter.addEventListener('pointerup', (e) => endPairResize(e.pointerId));
      splitter.addEventListener('pointercancel', (e) => endPairResize(e.pointerId));
      splitter.addEventListener('dblclick', (e) => {
        e.preventDefault();
        e.stopPropagation();
        if (layoutState().pairResize) endPairResize();
        equalizePanels();
      });
    }

    function swapPanelWithNeighbor(panel, direction) {
      if (!panel || (direction !== 1 && direction !== -1)) return false;
      const main = mainPanelEl();
      if (panel === main || !isVisible(panel)) return false;
      const visible = getVisiblePanelsInOrder();
      const idx = visible.indexOf(panel);
      if (idx < 0) return false;
      const neighbour = visible[idx + direction];
      if (!neighbour || neighbour === main) return false;
      const parent = panel.parentNode;
      if (!parent || neighbour.parentNode !== parent) return false;
      const marker = doc().createComment('');
      parent.replaceChild(marker, panel);
      parent.replaceChild(panel, neighbour);
      parent.replaceChild(neighbour, marker);
      updateSplittersVisibility();
      resizeChartsToContainers();
      resizeCanvases();
      return true;
    }

    // Panel label buttons of the volume and indicator panels: move up, move down, close.
    function actions() {
      return global.KSV_actions || {};
    }
    function action(name, ...args) {
      const fn = read(name) || actions()[name];
      if (typeof fn !== 'function') return undefined;
      try {
        return fn(...args);
      } catch (_) {
        return undefined;
      }
    }

    function askPriceOverlay(name) {
      const dialog = global.KSV_dialog;
      if (dialog && typeof dialog.confirm === 'function') {
        return Promise.resolve(dialog.confirm({
          title: 'Add indicator to the price panel?',
          message: name + ' will leave its dedicated panel and be displayed with BTCUSDT using an independent scale.',
          confirmLabel: 'Add to price panel',
          cancelLabel: 'Cancel',
        })).catch(() => false);
      }
      try {
        return Promise.resolve(global.confirm('Add ' + name + ' to the BTCUSDT price panel?'));
      } catch (_) {
        return Promise.resolve(false);
      }
    }

    function movePanel(key, panel, direction) {
      const candidate = PRICE_PANEL_CANDIDATES[key];
      if (direction === -1 && candidate) {
        const visible = getVisiblePanelsInOrder();
        const idx = visible.indexOf(panel);
        if (idx > 0 && visible[idx - 1] === mainPanelEl()) {
          askPriceOverlay(candidate.name).then((ok) => {
            if (ok) action('setIndicatorMainOverlay', candidate.indicator, true);
          });
          return;
        }
      }
      if (!swapPanelWithNeighbor(panel, direction)) return;
      action('applySharedTimeAxisVisibility');
      action('scheduleDerivativeOverlaysRedraw');
      call('schedulePersistLayout');
    }

    function closePanel(key) {
      const state = getState();
      if (!state) return;
      if (key === 'volume') {
        if (state.layout && state.layout.volumeEnabled) {
          state.layout.volumeEnabled = false;
          action('applyVolumeUi');
        }
        return;
      }
      const row = catalogue().find((p) => p.key === key);
      const stateKey = row ? row.stateKey : key;
      if (!state.indicators || !state.indicators[stateKey]) return;
      state.indicators[stateKey] = false;
      action('applyIndicatorsUi');
      action('applyDerivativePanelsVisibility');
      call('schedulePersistLayout');
      action('scheduleDerivativeOverlaysRedraw');
      action('scheduleRebuildDerivedSeries');
    }

    function bindButton(id, handler) {
      const btn = element(id);
      if (!btn || btn.__ksvBoundPanelButton) return;
      btn.__ksvBoundPanelButton = true;
      btn.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        handler();
      });
    }

    // Every splitter of the stack, and one window-wide release that ends a drag outside it.
    function bindStackSplitters() {
      const container = panelsContainer();
      if (container) {
        for (const el of Array.from(container.children)) {
          if (el.id === 'splitter' || el.classList.contains('splitter-indicator')) bindPairSplitter(el);
        }
      }
      const layout = layoutState();
      if (!layout._pairResizeWindowBound) {
        layout._pairResizeWindowBound = true;
        global.addEventListener('pointerup', (e) => endPairResize(e.pointerId));
      }
    }

    // The stack's scroll bar is hidden and a wheel over a chart zooms it. Over the price axes, the
    // strip at the right where a scroll bar would be, a vertical wheel scrolls a stack taller than
    // the shell instead, so the panels below the fold can be reached.
    function priceAxisWidth() {
      try {
        const chart = read('mainChart');
        return chart ? chart.priceScale('right').width() : 0;
      } catch (_) {
        return 0;
      }
    }
    // A wheel over a paged stack moves it by whole rows, gathering a touchpad's small steps.
    let wheelRest = 0;
    function scrollStackBy(container, dy) {
      const rows = pagedRows(container);
      if (!rows) {
        container.scrollTop += dy;
        return;
      }
      wheelRest += dy;
      if (Math.abs(wheelRest) < rows.row / 2) return;
      const steps = Math.sign(wheelRest) * Math.max(1, Math.round(Math.abs(wheelRest) / rows.row));
      wheelRest = 0;
      container.scrollTop = nearestStop(rows, container.scrollTop + steps * rows.row);
    }
    function bindStackScroll() {
      const container = panelsContainer();
      if (!container || container.__ksvBoundStackScroll) return;
      container.__ksvBoundStackScroll = true;
      container.addEventListener('wheel', (e) => {
        if (e.ctrlKey || !(Math.abs(e.deltaY) > Math.abs(e.deltaX))) return;
        if (container.scrollHeight <= container.clientHeight + 1) return;
        const axis = priceAxisWidth();
        const overAxis = axis > 0 && e.clientX >= container.getBoundingClientRect().right - axis;
        // Off the charts (titles, splitters) the page would scroll the stack by pixels, leaving
        // a panel cut at the foot panel's edge: a paged stack takes that wheel too.
        const offChart = !!pagedRows(container) && !(e.target && e.target.closest && e.target.closest('.chart-container'));
        if (!overAxis && !offChart) return;
        const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? container.clientHeight : 1;
        scrollStackBy(container, e.deltaY * unit);
        e.preventDefault();
        e.stopPropagation();
      }, { capture: true, passive: false });
      bindStackOverflowMarks(container);
    }

    // Marks a stack with content scrolled under its foot panel, which the stylesheet shows at
    // that panel's top edge: with no scroll bar, a panel under it would otherwise read as gone.
    function markStackOverflow(container) {
      const below = container.scrollTop + container.clientHeight < container.scrollHeight - 1;
      if (container.classList.contains('has-more-below') !== below) container.classList.toggle('has-more-below', below);
    }
    function bindStackOverflowMarks(container) {
      const mark = () => markStackOverflow(container);
      container.addEventListener('scroll', mark, { passive: true });
      // A reveal may page the stack itself: the charts follow their panels' new sizes here.
      const resizeIfPaged = () => {
        pageStack(container);
        if (!container.__ksvStackRepaged) return;
        container.__ksvStackRepaged = false;
        schedulePanelResize();
      };
      let pending = false;
      const fit = () => {
        if (pending) return;
        pending = true;
        // Out of the observer's callback: paging resizes the very panels it observes.
        raf(() => {
          pending = false;
          resizeIfPaged();
          mark();
        });
      };
      const R = global.ResizeObserver;
      if (typeof R === 'function') {
        // The panels' own sizes change the content's height without resizing the stack.
        const observer = new R(fit);
        observer.observe(container);
        for (const el of Array.from(container.children)) observer.observe(el);
      }
      resizeIfPaged();
      mark();
    }

    function bindPanelButtons() {
      const rows = [['volume', 'Volume']].concat(catalogue().map((p) => [p.key, p.idPart]));
      for (const [key, part] of rows) {
        const panelId = key + 'Panel';
        bindButton('moveUp' + part + 'Panel', () => movePanel(key, element(panelId), -1));
        bindButton('moveDown' + part + 'Panel', () => movePanel(key, element(panelId), 1));
        bindButton('close' + part + 'Panel', () => closePanel(key));
      }
    }

    return {
      updateSplittersVisibility,
      bindPairSplitter,
      endPairResize,
      schedulePanelResize,
      resizeChartsToContainers,
      resizeCanvases,
      getAllPanelsInOrder,
      getVisiblePanelsInOrder,
      swapPanelWithNeighbor,
      equalizePanels,
      bindStackSplitters,
      bindStackScroll,
      bindPanelButtons,
    };
  }

  function px(v) {
    const n = parseFloat(v);
    return Number.isFinite(n) ? n : 0;
  }
  function shownPanels(container) {
    return Array.from(container.children).filter((el) => el.classList && el.classList.contains('panel')
      && el.style.display !== 'none' && global.getComputedStyle(el).display !== 'none');
  }
  function stickyHeight(el) {
    try {
      return el && global.getComputedStyle(el).position === 'sticky' ? el.getBoundingClientRect().height : 0;
    } catch (_) {
      return 0;
    }
  }

  // A stack whose panels do not fit at their floors is paged: the price panel, with the symbol
  // and timeframe selects in its header, stays at the top of the view and the panel with the time
  // labels at its foot, and the panels between scroll under them in rows of one height that fill
  // the room between exactly, so no scroll position leaves a panel cut at either edge (the price
  // panel takes the few pixels left over). Where that room would not hold one panel at its floor
  // (a small grid cell), the whole stack scrolls as before. Returns whether anything changed.
  function pageStack(container) {
    if (!container || !container.classList) return false;
    let paged = false;
    let row = 0;
    let main = 0;
    try {
      const panels = shownPanels(container);
      const mainEl = panels.find((el) => el.classList.contains('panel-main'));
      const foot = panels.find((el) => el.classList.contains('has-time-axis'));
      const middle = panels.filter((el) => el !== mainEl && el !== foot);
      if (mainEl && middle.length) {
        const cs = global.getComputedStyle(container);
        const floor = px(cs.getPropertyValue('--stack-panel-floor')) || 44;
        const mainFloor = px(cs.getPropertyValue('--stack-main-floor')) || 220;
        const ms = global.getComputedStyle(middle[0]);
        const border = px(ms.borderTopWidth) + px(ms.borderBottomWidth);
        let footBox = 0;
        if (foot) {
          const fs = global.getComputedStyle(foot);
          footBox = px(fs.minHeight) + px(fs.borderTopWidth) + px(fs.borderBottomWidth);
        }
        const client = container.clientHeight;
        const room = client - mainFloor - footBox;
        const rowFloor = floor + border;
        if (mainFloor + footBox + middle.length * rowFloor > client + 0.5 && room >= rowFloor) {
          const k = Math.max(1, Math.floor(room / rowFloor));
          const rowBox = Math.floor(room / k);
          paged = true;
          row = rowBox - border;
          main = client - footBox - k * rowBox;
        }
      }
    } catch (_) {
      paged = false;
    }
    const style = container.style;
    const rowText = paged ? row + 'px' : '';
    const mainText = paged ? main + 'px' : '';
    const changed = container.classList.contains('is-paged') !== paged
      || style.getPropertyValue('--stack-row-h') !== rowText || style.getPropertyValue('--stack-main-h') !== mainText;
    if (!changed) return false;
    if (paged) {
      style.setProperty('--stack-row-h', rowText);
      style.setProperty('--stack-main-h', mainText);
    } else {
      style.removeProperty('--stack-row-h');
      style.removeProperty('--stack-main-h');
    }
    container.classList.toggle('is-paged', paged);
    container.__ksvStackRepaged = true;
    if (paged) container.scrollTop = nearestStop(pagedRows(container), container.scrollTop);
    return true;
  }

  // The scroll positions of a paged stack at which the panels between its pinned ends line up
  // with the price panel's foot: the top of each of them, and the end of the scroll.
  function pagedRows(container) {
    if (!container || !container.classList || !container.classList.contains('is-paged')) return null;
    const panels = shownPanels(container);
    const middle = panels.filter((el) => !el.classList.contains('panel-main') && !el.classList.contains('has-time-axis'));
    if (!middle.length) return null;
    const box = container.getBoundingClientRect();
    const first = middle[0].getBoundingClientRect().top - box.top + container.scrollTop;
    const max = Math.max(0, container.scrollHeight - container.clientHeight);
    const stops = [];
    for (const el of middle) {
      const at = Math.round(el.getBoundingClientRect().top - box.top + container.scrollTop - first);
      if (at >= 0 && at < max) stops.push(at);
    }
    stops.push(max);
    return { stops, row: Math.max(1, middle[0].getBoundingClientRect().height) };
  }
  function nearestStop(rows, at) {
    if (!rows) return at;
    let best = rows.stops[0];
    for (const s of rows.stops) if (Math.abs(s - at) < Math.abs(best - at)) best = s;
    return best;
  }

  // Scrolls a stack taller than its view by the least that shows the whole panel between the
  // panels pinned at the view's top and foot, which cover what scrolls under them. A panel taller
  // than that room shows from its top. Returns whether it scrolled.
  function revealPanelInStack(container, panel) {
    if (!container || !panel || panel.parentNode !== container) return false;
    if (panel.style.display === 'none' || container.scrollHeight <= container.clientHeight + 1) return false;
    pageStack(container);
    const panels = shownPanels(container);
    const foot = panels.find((el) => el.classList.contains('has-time-axis'));
    const head = panels.find((el) => el.classList.contains('panel-main'));
    if (foot === panel) return false;
    if (head === panel) {
      // The price panel is shown whole, with its header, from the top of the stack.
      if (container.scrollTop < 1) return false;
      container.scrollTop = 0;
      return true;
    }
    const footH = stickyHeight(foot);
    const headH = stickyHeight(head);
    const box = container.getBoundingClientRect();
    const r = panel.getBoundingClientRect();
    const top = r.top - box.top + container.scrollTop - headH;
    const room = Math.max(0, container.clientHeight - footH - headH);
    let next = container.scrollTop;
    if (top + r.height > next + room) next = top + r.height - room;
    if (top < next) next = top;
    next = Math.max(0, Math.min(Math.round(next), container.scrollHeight - container.clientHeight));
    const rows = pagedRows(container);
    if (rows) {
      const stop = nearestStop(rows, next);
      if (top >= stop - 1 && top + r.height <= stop + room + 1) next = stop;
    }
    if (Math.abs(next - container.scrollTop) < 1) return false;
    container.scrollTop = next;
    return true;
  }

  global.KSV_layoutManager = {
    revealPanelInStack,
    createLayoutManager,
    clampPanelHeightPx,
    heightVarForPanel,
    computePairHeights,
    computeEqualHeights,
  };
})(typeof window !== 'undefined' ? window : globalThis);
