// Painters of the transparent canvases over the chart panes: the crosshair lines and axis tags
// of every panel, vertical drawing lines repeated on the lower panels, alert tags, the two-click
// drawings and the liquidation heatmap (painted by core/liquidation-heatmap-painter.js). They draw
// what the state holds and keep nothing of their own between paints; the schedulers call them at
// most once per animation frame. Canvases are sized in device pixels with a device-pixel-ratio
// transform; geometry is in CSS pixels except inside the heatmap's pixel writer.
(function (global) {
  'use strict';

  const TIME_STRIP_PX = 25;
  // The axis tags speak the charts' own axis font.
  const TAG_FONT_FAMILY = (global.KSV_constants || {}).CHART_FONT_FAMILY || 'sans-serif';
  const LABEL_FONT = '12px Inter, system-ui, -apple-system, Segoe UI, Roboto, Arial';
  const TAG_TEXT = '#ffffff';
  const DASH = '\u2014';
  const DEFAULT_VERTICAL_COLOR = '#2b7fff';

  function isNum(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  // A market price in the decimals the price chart reads it with.
  function marketPrice(s, price) {
    const P = global.KSV_pricePrecision;
    return Number(price).toFixed(P ? P.precisionOf(s) : 2);
  }

  function clampLocal(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function isLightTheme() {
    try {
      return global.document.documentElement.classList.contains('theme-light');
    } catch (_) {
      return false;
    }
  }

  // Design tokens read per theme: the overlay paints on every frame of a pan, and reading
  // computed style after that frame's writes would force a style pass. A theme or preset change
  // shows as a new class or style on the root element, which starts a fresh record.
  let tokens = { key: null, values: new Map() };
  function themeKey() {
    const root = global.document && global.document.documentElement;
    return root ? root.className + '|' + (root.getAttribute('style') || '') : '';
  }

  function cssVar(name, fallback) {
    try {
      const key = themeKey();
      if (tokens.key !== key) tokens = { key, values: new Map() };
      let v = tokens.values.get(name);
      if (v === undefined) {
        const colors = global.KSV_colors;
        v = colors && typeof colors.getCssVar === 'function' ? colors.getCssVar(name) : '';
        if (v) tokens.values.set(name, v);
      }
      return v || fallback;
    } catch (_) {
      return fallback;
    }
  }

  function safe(fn, fallback) {
    try {
      const v = fn();
      return v === undefined ? fallback : v;
    } catch (_) {
      return fallback;
    }
  }

  function ratioOf(canvas, c2d) {
    if (c2d && typeof c2d.getTransform === 'function') {
      const m = safe(() => c2d.getTransform(), null);
      if (m && m.a > 0) return m.a;
    }
    return global.devicePixelRatio || 1;
  }

  // CSS-pixel size of a canvas whose bitmap is device-pixel sized.
  function cssSize(canvas, c2d) {
    const E = global.KSV_engineContext;
    const box = E && typeof E.layoutBox === 'function' ? E.layoutBox(canvas) : null;
    let w = box ? box.width : canvas.clientWidth;
    let h = box ? box.height : canvas.clientHeight;
    if (!(w > 0) || !(h > 0)) {
      const r = ratioOf(canvas, c2d);
      w = canvas.width / r;
      h = canvas.height / r;
    }
    return { w: w || 0, h: h || 0 };
  }

  function roundedRect(c2d, x, y, w, h, r) {
    c2d.beginPath();
    if (typeof c2d.roundRect === 'function') {
      c2d.roundRect(x, y, w, h, r);
    } else {
      c2d.rect(x, y, w, h);
    }
  }

  // Four straight edges joined by quadratic corners, for contexts without roundRect.
  function installRoundRectFallback(proto) {
    const p = proto || (global.CanvasRenderingContext2D && global.CanvasRenderingContext2D.prototype);
    if (!p || typeof p.roundRect === 'function') return false;
    p.roundRect = function (x, y, w, h, radius) {
      const r = Math.max(0, Math.min(Number(Array.isArray(radius) ? radius[0] : radius) || 0, Math.abs(w) / 2, Math.abs(h) / 2));
      this.moveTo(x + r, y);
      this.lineTo(x + w - r, y);
      this.quadraticCurveTo(x + w, y, x + w, y + r);
      this.lineTo(x + w, y + h - r);
      this.quadraticCurveTo(x + w, y + h, x + w - r, y + h);
      this.lineTo(x + r, y + h);
      this.quadraticCurveTo(x, y + h, x, y + h - r);
      this.lineTo(x, y + r);
      this.quadraticCurveTo(x, y, x + r, y);
      this.closePath();
    };
    return true;
  }

  // The controller's primitives on the main overlay canvas.
  function createCanvasPrimitives(getCanvasAndContext) {
    function target() {
      const t = safe(getCanvasAndContext, null);
      return t && t.canvas && t.ctx ? t : null;
    }
    function drawLine(x1, y1, x2, y2, color) {
      const t = target();
      if (!t) return;
      const g = t.ctx;
      g.save();
      g.strokeStyle = color;
      g.lineWidth = 2;
      g.setLineDash([]);
      g.beginPath();
      g.moveTo(x1, y1);
      g.lineTo(x2, y2);
      g.stroke();
      g.restore();
    }
    function drawHandle(x, y, color) {
      const t = target();
      if (!t) return;
      const g = t.ctx;
      g.save();
      g.beginPath();
      g.arc(x, y, 4.2, 0, Math.PI * 2);
      g.fillStyle = 'rgba(10,12,15,0.9)';
      g.fill();
      g.strokeStyle = color;
      g.lineWidth = 2;
      g.stroke();
      g.restore();
    }
    function drawLabel(x, y, text, color = 'rgba(255,255,255,0.92)') {
      const t = target();
      if (!t) return;
      const g = t.ctx;
      const size = cssSize(t.canvas, g);
      g.save();
      g.font = LABEL_FONT;
      const w = g.measureText(String(text)).width + 16;
      const h = 22;
      const left = clampLocal(x + 10, 8, size.w - w - 8);
      const top = clampLocal(y - h - 10, 8, size.h - h - 8);
      roundedRect(g, left, top, w, h, 8);
      g.fillStyle = 'rgba(10,12,15,0.75)';
      g.fill();
      g.lineWidth = 1;
      g.strokeStyle = 'rgba(255,255,255,0.12)';
      g.stroke();
      g.fillStyle = color;
      g.textBaseline = 'alphabetic';
      g.fillText(String(text), left + 8, top + 15);
      g.restore();
    }
    function clearCanvas(g, canvas) {
      if (!g || !canvas) return;
      const size = cssSize(canvas, g);
      g.clearRect(0, 0, size.w, size.h);
    }
    return { drawLine, drawHandle, drawLabel, clearCanvas };
  }

  function lowerBoundByTime(columns, t) {
    let lo = 0;
    let hi = columns.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const ct = columns[mid] ? columns[mid].time : NaN;
      if (ct < t) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  function upperBoundByTime(columns, t) {
    let lo = 0;
    let hi = columns.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const ct = columns[mid] ? columns[mid].time : NaN;
      if (ct <= t) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // ---- liquidation heatmap painter (core/liquidation-heatmap-painter.js) ----------------------

  const fromPainter = global.KSV_engineContext
    ? global.KSV_engineContext.sibling('KSV_liquidationHeatmapPainter', '[KSV_overlayRenderers]')
    : function () { return function () { return undefined; }; };
  const createLiquidationHeatmapPainter = fromPainter('createLiquidationHeatmapPainter');

  function createOverlayRenderers(ctx) {
    const c = ctx || {};
    const own = createCanvasPrimitives(() => ({ canvas: c.overlay, ctx: c.overlayCtx }));

    const painterModule = global.KSV_orderbookHeatmapPainter;
    const orderbookPainter = painterModule && typeof painterModule.createOrderbookHeatmapPainter === 'function'
      ? painterModule.createOrderbookHeatmapPainter(Object.assign(Object.create(c), { cssVar: cssVar })) : null;

    function state() {
      return safe(() => c.state || (typeof c.getState === 'function' ? c.getState() : null), null);
    }

    function fn(name) {
      const f = safe(() => c[name], null);
      return typeof f === 'function' ? f : null;
    }

    function callOr(name, fallback, ...args) {
      const f = fn(name);
      if (!f) return fallback;
      return safe(() => f(...args), fallback);
    }

    function clamp(v, lo, hi) {
      const f = fn('clamp');
      return f ? f(v, lo, hi) : clampLocal(v, lo, hi);
    }

    function clamp01(v) {
      const f = fn('clamp01');
      return f ? f(v) : clampLocal(Number(v) || 0, 0, 1);
    }

    function clear(g, canvas) {
      const f = fn('clearCanvas');
      if (f) f(g, canvas);
      else own.clearCanvas(g, canvas);
    }

    // What each overlay context painted last, as boxes in its CSS pixels: the next paint clears
    // those boxes, not the whole bitmap. A pan repaints every overlay on every frame, and in a
    // window without a GPU each full clear writes every pixel of the canvas in software (and
    // marks all of it for the window's repaint) to take away a 1 px line and a few tags. Anything
    // painted without a box (a drawing, a painter that keeps no box) clears all next time.
    const marks = new WeakMap();
    function startPaint(g, canvas) {
      const last = marks.get(g);
      const ratio = ratioOf(canvas, g);
      if (last && !last.all && last.bw === canvas.width && last.bh === canvas.height && last.ratio === ratio) {
        for (let i = 0; i < last.boxes.length; i += 4) g.clearRect(last.boxes[i], last.boxes[i + 1], last.boxes[i + 2], last.boxes[i + 3]);
      } else {
        clear(g, canvas);
      }
      marks.set(g, { all: false, boxes: [], bw: canvas.width, bh: canvas.height, ratio, view: userBounds(g, canvas) });
    }
    // The bitmap's extent in the context's own units, where its transform is a scale and an offset.
    function userBounds(g, canvas) {
      const t = typeof g.getTransform === 'function' ? safe(() => g.getTransform(), null) : null;
      if (!t || t.b !== 0 || t.c !== 0 || !(t.a > 0 && t.d > 0)) return null;
      return { left: -t.e / t.a, top: -t.f / t.d, right: (canvas.width - t.e) / t.a, bottom: (canvas.height - t.f) / t.d };
    }
    // A box painted, grown by a pixel for antialiased edges; whole pixels, so a clear leaves no
    // partly covered edge behind.
    function mark(g, x, y, w, h) {
      const m = marks.get(g);
      if (!m || m.all) return;
      if (!(isNum(x) && isNum(y) && isNum(w) && isNum(h))) {
        m.all = true;
        return;
      }
      const left = Math.floor(x - 1);
      const top = Math.floor(y - 1);
      // Wholly off the bitmap (the crosshair's bar scrolled out of a panel): nothing of it shows,
      // so it neither keeps the canvas shown nor needs a clear.
      const v = m.view;
      if (v && (left >= v.right || top >= v.bottom || Math.ceil(x + w + 1) <= v.left || Math.ceil(y + h + 1) <= v.top)) return;
      m.boxes.push(left, top, Math.ceil(x + w + 1) - left, Math.ceil(y + h + 1) - top);
    }
    // A canvas that shows nothing is hidden, so the window does not blend its empty bitmap
    // into every frame; it is shown again by the first paint that draws on it.
    function paintOn(g, canvas, paint) {
      startPaint(g, canvas);
      try {
        paint();
      } finally {
        const m = marks.get(g);
        const empty = !!m && !m.all && !m.boxes.length;
        const style = canvas.style;
        if (style && (style.visibility === 'hidden') !== empty) style.visibility = empty ? 'hidden' : '';
      }
    }
    function markAll(g) {
      const m = marks.get(g);
      if (m) m.all = true;
    }

    function primitive(name) {
      return fn(name) || own[name];
    }

    function cursorVariant() {
      const v = callOr('getCursorVariant', 'cross');
      return v === 'cursor' || v === 'dot' ? v : 'cross';
    }

    // The panel that carries the time labels, found once for all the overlays of a frame: the
    // search reads the computed style of every shown panel, and each overlay paints every frame
    // of a pan. A frame's callbacks run with no task between them, so the answer is kept until
    // the next task, and only while the panel switches read as they did.
    let ownerMemo = null;
    const endOfTask = typeof global.MessageChannel === 'function' ? safe(() => new global.MessageChannel(), null) : null;
    if (endOfTask) endOfTask.port1.onmessage = () => { ownerMemo = null; };
    function switchesKey() {
      const s = state();
      if (!s) return '';
      const on = s.indicators || {};
      let key = s.layout && s.layout.volumeEnabled ? 'v' : '-';
      for (const k in on) if (on[k]) key += '|' + k;
      return key;
    }
    function timeAxisOwner() {
      const key = endOfTask ? switchesKey() : null;
      if (ownerMemo && ownerMemo.key === key) return ownerMemo.value;
      const value = callOr('getBottomTimeAxisOwner', 'main');
      if (endOfTask) {
        if (!ownerMemo) endOfTask.port2.postMessage(0);
        ownerMemo = { key, value };
      }
      return value;
    }

    function minAxisWidth() {
      const v = callOr('getDerivativeAxisMinWidth', 70);
      return isNum(v) && v > 0 ? v : 70;
    }

    function crosshairColor() {
      return isLightTheme() ? 'rgba(40,55,75,0.30)' : 'rgba(255,255,255,0.16)';
    }

    function tagBackground() {
      return isLightTheme() ? '#3a4556' : '#1e2530';
    }

    // The tags of the panel being painted, by the axis they lie on: rows on the price axis, columns
    // on the time axis. The library's tick labels they reach are erased whole (core/axis-tick-guard.js).
    let axisTags = null;

    function keepTicksClear(chart, paint) {
      const outer = axisTags;
      axisTags = { price: [], time: [], chart };
      try {
        paint();
      } finally {
        const tags = axisTags;
        axisTags = outer;
        const guard = global.KSV_axisTickGuard;
        if (chart && guard && typeof guard.keepClear === 'function') {
          safe(() => guard.keepClear(chart, 'price', tags.price), null);
          safe(() => guard.keepClear(chart, 'time', tags.time), null);
        }
      }
    }

    // What shows behind the axis, as one opaque colour: the chart's own background over the
    // page's layers under the canvas (a panel's background is translucent over the shell's).
    function axisBackground(chart, canvas) {
      const layers = [];
      const bg = safe(() => chart.options().layout.background, null);
      if (bg) layers.push(bg.type === 'gradient' ? bg.bottomColor : bg.color);
      const view = typeof global.getComputedStyle === 'function' ? global : null;
      for (let el = canvas; view && el && el.nodeType === 1; el = el.parentElement) {
        layers.push(safe(() => view.getComputedStyle(el).backgroundColor, ''));
      }
      layers.push(cssVar('--bg', '#000000'));
      return safe(() => global.KSV_colors.flattenLayers(layers), null) || cssVar('--bg', '#000000');
    }

    // A tag of the axis that the pointer's tag would half cover (the library's value tags, and
    // whatever the caller names, as rows {from, to}) is hidden whole under it while it is there:
    // its other half read as a cut number. Painted over on this canvas only, so the axis itself
    // stays as the library painted it and comes back with the next paint here.
    function hideHalfCovered(g, size, x, top, bottom, extra) {
      const chart = axisTags && axisTags.chart;
      const guard = global.KSV_axisTickGuard;
      const boxes = chart && guard && typeof guard.valueBoxes === 'function' ? safe(() => guard.valueBoxes(chart), []) : [];
      const list = (Array.isArray(boxes) ? boxes : []).concat(Array.isArray(extra) ? extra : []);
      const hit = list.filter((b) => b && b.from < bottom && b.to > top && (b.from < top || b.to > bottom));
      if (!hit.length) return;
      // The library's tags start at the axis' border (kept), which can lie left of the pointer's tag.
      const axisW = safe(() => chart.priceScale('right').width(), 0);
      const left = isNum(axisW) && axisW > 0 ? Math.min(x, size.w - axisW) : x;
      g.save();
      g.fillStyle = axisBackground(chart, g.canvas || c.overlay);
      for (let i = 0; i < hit.length; i++) {
        const b = hit[i];
        g.clearRect(left + 1, b.from, size.w - left - 1, b.to - b.from);
        g.fillRect(left + 1, b.from, size.w - left - 1, b.to - b.from);
        mark(g, left + 1, b.from, size.w - left - 1, b.to - b.from);
      }
      g.restore();
    }

    function drawAxisTag(g, size, x, y, text, opts) {
      const o = opts || {};
      const fontSize = o.size || 11;
      const padding = o.padding === undefined ? 7 : o.padding;
      const label = String(text);
      g.save();
      g.font = '600 ' + fontSize + 'px ' + TAG_FONT_FAMILY;
      const w = Math.ceil(g.measureText(label).width) + 2 * padding;
      // A value tag on the price axis stays inside it: a wider one widens every chart's axis.
      if (o.onAxis && w > size.w - x) callOr('requestAxisWidth', null, w);
      const h = Math.max(19, fontSize + 8);
      let left = x;
      let top = y - h / 2;
      if (o.anchor === 'right') left = x - w;
      else if (o.anchor === 'bottom') {
        left = x - w / 2;
        top = y - h;
      }
      left = clamp(left, 0, size.w - w);
      top = clamp(top, -10, size.h - h + 10);
      if (axisTags && o.axis === 'price') axisTags.price.push({ from: top, to: top + h });
      if (o.onAxis && o.axis === 'price') hideHalfCovered(g, size, x, top, top + h, o.covers);
      if (axisTags && o.axis === 'time') axisTags.time.push({ from: left, to: left + w });
      roundedRect(g, left, top, w, h, 3);
      mark(g, left, top, w, h);
      g.fillStyle = o.background || tagBackground();
      g.fill();
      g.fillStyle = TAG_TEXT;
      g.textBaseline = 'middle';
      g.textAlign = 'left';
      g.fillText(label, left + padding, top + h / 2);
      g.restore();
    }

    function vline(g, x, bottom, color, width, dash) {
      mark(g, x - width / 2, -width / 2, width, bottom + width);
      g.save();
      g.strokeStyle = color;
      g.lineWidth = width;
      g.setLineDash(dash || []);
      g.beginPath();
      g.moveTo(x, 0);
      g.lineTo(x, bottom);
      g.stroke();
      g.restore();
    }

    // A 1 px line on the pixel grid: at a bar's fractional x (zoomed out, bar spacing under a
    // pixel's multiple) it was smeared over two columns at under half its faint colour each.
    function crisp(v) {
      return Math.round(v) + 0.5;
    }

    function hline(g, y, right, color) {
      mark(g, 0, crisp(y) - 0.5, right, 1);
      g.save();
      g.strokeStyle = color;
      g.lineWidth = 1;
      g.setLineDash([]);
      g.beginPath();
      g.moveTo(0, crisp(y));
      g.lineTo(right, crisp(y));
      g.stroke();
      g.restore();
    }

    function dot(g, x, y) {
      mark(g, x - 4.25, y - 4.25, 9.5, 9.5);
      g.save();
      g.beginPath();
      g.arc(x + 0.5, y + 0.5, 4, 0, Math.PI * 2);
      g.strokeStyle = TAG_TEXT;
      g.lineWidth = 1.5;
      g.stroke();
      g.restore();
    }

    function timeLabel(t) {
      return callOr('formatCrosshairTimeLabel', DASH, t);
    }

    function coordOfTime(timeScale, time, logical) {
      if (!timeScale) return null;
      if (isNum(time)) {
        const x = safe(() => timeScale.timeToCoordinate(time), null);
        if (isNum(x)) return x;
      }
      if (isNum(logical)) {
        const x = safe(() => timeScale.logicalToCoordinate(logical), null);
        if (isNum(x)) return x;
      }
      return null;
    }

    function timeScaleOf(chart) {
      return chart ? safe(() => chart.timeScale(), null) : null;
    }

    function timeScaleHeight(timeScale) {
      const h = timeScale ? safe(() => timeScale.height(), null) : null;
      return isNum(h) && h > 0 ? h : TIME_STRIP_PX;
    }

    function verticalLines() {
      const dm = global.KSV_drawingManager;
      if (!dm || typeof dm.getVerticalLines !== 'function') return [];
      const lines = safe(() => dm.getVerticalLines(), []);
      return Array.isArray(lines) ? lines : [];
    }

    function drawVerticalLines(g, size, panelTimeScale, isOwner) {
      const lines = verticalLines();
      if (!lines.length) return;
      const mainTs = callOr('getMainTimeScale', null);
      const bottom = isOwner ? size.h - TIME_STRIP_PX : size.h;
      for (let i = 0; i < lines.length; i++) {
        const line = lines[i];
        if (!line) continue;
        let x = coordOfTime(panelTimeScale, line.time, line.logical);
        if (!isNum(x)) x = coordOfTime(mainTs, line.time, line.logical);
        if (!isNum(x)) continue;
        const dash = line.lineStyle === 'dashed' ? [6, 4] : line.lineStyle === 'dotted' ? [2, 3] : [];
        const width = isNum(line.lineWidth) && line.lineWidth > 0 ? line.lineWidth : 2;
        vline(g, x, bottom, line.color || DEFAULT_VERTICAL_COLOR, width, dash);
        if (isOwner && isNum(line.time)) drawAxisTag(g, size, x, size.h - 6, timeLabel(line.time), { anchor: 'bottom', axis: 'time' });
      }
    }

    // ---- main overlay --------------------------------------------------------------------------

    function mainCrosshairX(s, ch) {
      const ts = callOr('getMainTimeScale', null);
      let x = null;
      if (isNum(ch.time)) {
        x = coordOfTime(ts, ch.time, ch.logical);
        if (!isNum(x)) x = callOr('toX', null, ch.time);
      } else if (isNum(ch.logical)) {
        x = coordOfTime(ts, null, ch.logical);
      }
      if (!isNum(x) && isNum(ch.screenX)) x = ch.screenX;
      return isNum(x) ? x : null;
    }

    function mainAxisWidth() {
      const w = callOr('getMainRightPriceScaleWidth', 0);
      return isNum(w) && w > 0 ? w : minAxisWidth();
    }

    // The candle countdown's rows on the price chart's overlay canvas, while it is shown.
    function countdownRows(canvas) {
      const doc = global.document;
      const el = doc && typeof doc.getElementById === 'function' ? doc.getElementById('candleCountdown') : null;
      if (!el || !canvas || !el.classList.contains('visible') || typeof canvas.getBoundingClientRect !== 'function') return [];
      const r = el.getBoundingClientRect();
      const origin = canvas.getBoundingClientRect();
      return r.height > 0 ? [{ from: r.top - origin.top, to: r.bottom - origin.top }] : [];
    }

    function drawMainCrosshair(s, g, size) {
      const ch = s.lastCrosshair;
      if (!ch) return;
      const x = mainCrosshairX(s, ch);
      if (!isNum(x)) return;
      const ownsAxis = timeAxisOwner() === 'main';
      const color = crosshairColor();
      vline(g, crisp(x), ownsAxis ? size.h - TIME_STRIP_PX : size.h, color, 1);
      let y = null;
      if ((!ch.owner || ch.owner === 'main') && isNum(ch.price)) {
        const py = callOr('toY', null, ch.price);
        const plotBottom = ownsAxis ? size.h - timeScaleHeight(callOr('getMainTimeScale', null)) : size.h;
        if (isNum(py) && py >= 0 && py < plotBottom) {
          y = py;
          const axisW = mainAxisWidth();
          hline(g, y, size.w - axisW - 1, color);
          drawAxisTag(g, size, size.w - axisW, y, callOr('formatMainPriceTag', marketPrice(s, ch.price), ch.price), { anchor: 'left', padding: 6, size: 12, onAxis: true, axis: 'price', covers: countdownRows(c.overlay) });
        }
      }
      if (ownsAxis && isNum(ch.time)) drawAxisTag(g, size, x, size.h - 6, timeLabel(ch.time), { anchor: 'bottom', axis: 'time' });
      if (cursorVariant() === 'dot' && y !== null) dot(g, x, y);
    }

    function alertDrawn(a, symbol) {
      const svc = global.KSV_alertsService;
      return !!(svc && typeof svc.drawnOn === 'function' && safe(() => svc.drawnOn(a, symbol), false));
    }

    // A tag names its line: one whose level lies off the plot has no line to name.
    function drawAlertTags(s, g, size) {
      const alerts = Array.isArray(s.alerts) ? s.alerts : [];
      if (!alerts.length) return;
      const symbol = s.market ? s.market.symbol : null;
      const right = size.w - mainAxisWidth() - 1;
      const plotBottom = timeAxisOwner() === 'main' ? size.h - timeScaleHeight(callOr('getMainTimeScale', null)) : size.h;
      for (let i = 0; i < alerts.length; i++) {
        const a = alerts[i];
        if (!alertDrawn(a, symbol)) continue;
        const y = callOr('toY', null, Number(a.threshold));
        if (!isNum(y) || y < 0 || y > plotBottom) continue;
        const bg = a.condition === 'below' ? cssVar('--danger', '#ff515b') : cssVar('--ok', '#27cf72');
        drawAxisTag(g, size, right, y, a.name || 'Alert', { anchor: 'right', padding: 6, background: bg });
      }
    }

    function point(p) {
      if (!p) return null;
      const x = callOr('toX', null, p.time);
      const y = callOr('toY', null, p.price);
      return isNum(x) && isNum(y) ? { x, y } : null;
    }

    function rulerText(s, a, b, full) {
      const change = a.price ? (b.price - a.price) / a.price * 100 : NaN;
      const pct = callOr('formatPct', isNum(change) ? change.toFixed(2) + '%' : DASH, change);
      const diff = callOr('formatUsd', String(b.price - a.price), b.price - a.price);
      if (!full) return pct + ' | ' + diff;
      return pct + ' | ' + diff + ' | A ' + marketPrice(s, a.price) + ' \u2192 B ' + marketPrice(s, b.price);
    }

    function drawTwoClickDrawings(s) {
      const line = primitive('drawLine');
      const handle = primitive('drawHandle');
      const label = primitive('drawLabel');
      const drawings = Array.isArray(s.drawings) ? s.drawings : [];
      for (let i = 0; i < drawings.length; i++) {
        const d = drawings[i];
        if (!d || (d.type !== 'trend' && d.type !== 'ruler')) continue;
        const a = point(d.a);
        const b = point(d.b);
        if (!a || !b) continue;
        const color = d.type === 'ruler' ? 'rgba(54,211,153,0.95)' : 'rgba(98,169,255,0.95)';
        markAll(c.overlayCtx);
        line(a.x, a.y, b.x, b.y, color);
        handle(a.x, a.y, color);
        handle(b.x, b.y, color);
        if (d.type === 'ruler') label(b.x, b.y, rulerText(s, d.a, d.b, true));
      }
      const p = s.inProgress;
      const ch = s.lastCrosshair;
      if (!p || !p.a || !ch || !isNum(ch.time) || !isNum(ch.price)) return;
      const a = point(p.a);
      const end = { time: ch.time, price: ch.price };
      const b = point(end);
      if (!a || !b) return;
      const color = p.type === 'ruler' ? 'rgba(54,211,153,0.65)' : 'rgba(98,169,255,0.65)';
      markAll(c.overlayCtx);
      line(a.x, a.y, b.x, b.y, color);
      handle(a.x, a.y, color);
      handle(b.x, b.y, color);
      if (p.type === 'ruler') label(b.x, b.y, rulerText(s, p.a, end, false), 'rgba(255,255,255,0.9)');
    }

    // Drawers, popovers and menus open over the charts: nothing of the pointer is painted inside
    // their boxes. Each rule is looked for among the elements of its class (or its id) only: a
    // document-wide selector match costs a millisecond per call on this page, and every panel
    // paints on every frame of a pan. With none open a paint reads no layout.
    const FLOATING_OPEN = [
      ['.premium-drawer', '.premium-drawer.open'], ['.tools-popover', '.tools-popover.open'],
      ['.explore-popover', '.explore-wrap.active .explore-popover'], ['.chart-share-menu', '.chart-share-menu:not([hidden])'],
      ['.overlay-dropdown', '.overlay-dropdown:not([hidden])'], ['.panel-indicator-settings', '.panel-indicator-settings:not([hidden])'],
      ['.market-sessions-popover', '.market-sessions-popover.open'], ['.live-chat-panel', '.live-chat-shell.is-open .live-chat-panel'],
      ['#topbarMenu', '#topbarMenu.open'],
    ];
    // The magnifier also stays off the label bar with the symbol, timeframe and exchange selectors.
    const MAGNIFIER_KEEP_OUT = [['#mainPanelLabel', '#mainPanelLabel']].concat(FLOATING_OPEN);

    // The class lists are the engine's live collections: kept up to date by the engine, read
    // without a walk of the document while it does not change.
    const collections = new Map();
    function candidates(d, key) {
      if (key.charAt(0) === '#') {
        const el = typeof d.getElementById === 'function' ? d.getElementById(key.slice(1)) : null;
        return el ? [el] : [];
      }
      let list = collections.get(key);
      if (!list || list.doc !== d) {
        const found = typeof d.getElementsByClassName === 'function' ? d.getElementsByClassName(key.slice(1)) : null;
        if (!found) return [];
        list = { doc: d, found };
        collections.set(key, list);
      }
      return list.found;
    }

    // The elements matching any of the rules, in document order.
    function matchingAny(rules) {
      const d = global.document;
      if (!d) return [];
      const out = [];
      for (let i = 0; i < rules.length; i++) {
        const found = candidates(d, rules[i][0]);
        for (let j = 0; j < found.length; j++) {
          const el = found[j];
          if (el && typeof el.matches === 'function' && safe(() => el.matches(rules[i][1]), false) && out.indexOf(el) < 0) out.push(el);
        }
      }
      if (out.length > 1 && typeof out[0].compareDocumentPosition === 'function') {
        out.sort((a, b) => (a.compareDocumentPosition(b) & 4 ? -1 : 1));
      }
      return out;
    }

    // The boxes of the rules' shown elements over a canvas, in the canvas' CSS pixels.
    // `open`: the matching elements when the caller has them already.
    function boxesOver(canvas, rules, open) {
      if (!canvas || typeof canvas.getBoundingClientRect !== 'function') return [];
      const found = open || matchingAny(rules);
      if (!found.length) return [];
      const box = canvas.getBoundingClientRect();
      const out = [];
      found.forEach((el) => {
        const r = el.getBoundingClientRect();
        if (!(r.width > 0 && r.height > 0)) return;
        if (r.right <= box.left || r.left >= box.right || r.bottom <= box.top || r.top >= box.bottom) return;
        const cs = typeof global.getComputedStyle === 'function' ? safe(() => global.getComputedStyle(el), null) : null;
        if (cs && (cs.visibility === 'hidden' || Number(cs.opacity) === 0)) return;
        out.push({ left: r.left - box.left, top: r.top - box.top, right: r.right - box.left, bottom: r.bottom - box.top });
      });
      return out;
    }
    function magnifierKeepOut(canvas) {
      return boxesOver(canvas, MAGNIFIER_KEEP_OUT);
    }

    // Paints the pointer's part of a canvas clipped to what no open drawer, popover or menu covers:
    // one clip per box, each the canvas less that box, so overlapping boxes stay out as well.
    function paintUncovered(g, size, canvas, paint, open) {
      const covers = typeof g.clip === 'function' ? boxesOver(canvas, FLOATING_OPEN, open) : [];
      if (!covers.length) {
        paint();
        return;
      }
      g.save();
      try {
        for (let i = 0; i < covers.length; i++) {
          const r = covers[i];
          g.beginPath();
          g.rect(-1, -1, size.w + 2, size.h + 2);
          g.rect(r.left, r.top, r.right - r.left, r.bottom - r.top);
          g.clip('evenodd');
        }
        paint();
      } finally {
        g.restore();
      }
    }

    // Nothing of the pointer is painted while it is off the charts (its place, kept by the pointer
    // model), while a select's list has it, or while a dialog or menu that takes it is up; the
    // crosshair's record stays for when it is back. Without a pointer record (no pointer yet, a
    // crosshair set by the page) the crosshair is painted.
    const POINTER_COVERS = [
      ['#textDrawModal', '#textDrawModal:not([hidden])'], ['#overlayDropdown', '#overlayDropdown:not([hidden])'],
      ['#authOverlay', '#authOverlay[style*="flex"]'], ['.dialog-overlay', '.dialog-overlay.open'], ['#profileOverlay', '#profileOverlay.open'],
    ];
    function pointerShown(s) {
      const p = s.pointer;
      if (s.pointerHidden || (p && (p.covered || !p.place))) return false;
      return !matchingAny(POINTER_COVERS).length;
    }

    function drawOrderbookMagnifier(s, g, size) {
      const ch = s.lastCrosshair;
      // The ladder reads what lies under the pointer: only while the pointer is on the price chart.
      if (!(s.pointer && s.pointer.place === 'main')) return;
      if (!orderbookPainter || !ch || !isNum(ch.time) || beyondData(s, ch.time)) return;
      const x = mainCrosshairX(s, ch);
      const y = isNum(ch.price) ? callOr('toY', null, ch.price) : null;
      if (!isNum(x) || !isNum(y)) return;
      // The ladder stays inside the plot: on the price axis it hid the last-price tag and the
      // candle countdown, on the time labels their dates.
      const ownsAxis = timeAxisOwner() === 'main';
      const plot = { w: size.w - mainAxisWidth(), h: ownsAxis ? size.h - timeScaleHeight(callOr('getMainTimeScale', null)) : size.h };
      const box = orderbookPainter.drawMagnifier(g, plot, x, y, magnifierKeepOut(c.overlay));
      if (box) mark(g, box.left, box.top, box.width, box.height);
    }

    function drawOverlay() {
      const s = state();
      const canvas = c.overlay;
      const g = c.overlayCtx;
      if (!s || !canvas || !g) return;
      paintOn(g, canvas, () => {
        const size = cssSize(canvas, g);
        keepTicksClear(callOr('getMainChart', null), () => {
          if (s.lastCrosshair && pointerShown(s)) {
            paintUncovered(g, size, canvas, () => {
              if (cursorVariant() !== 'cursor') drawMainCrosshair(s, g, size);
              drawOrderbookMagnifier(s, g, size);
            });
          }
        });
        drawAlertTags(s, g, size);
        drawTwoClickDrawings(s);
      });
    }

    // ---- lower panels --------------------------------------------------------------------------

    function drawVolumeOverlay() {
      const s = state();
      const canvas = c.overlayVolume;
      const g = c.overlayVolumeCtx;
      if (!s || !canvas || !g) return;
      paintOn(g, canvas, () => {
        const size = cssSize(canvas, g);
        const ts = callOr('getVolumeTimeScale', null);
        const ownsAxis = timeAxisOwner() === 'volume';
        keepTicksClear(callOr('getVolumeChart', null), () => {
          drawVerticalLines(g, size, ts, ownsAxis);
          const ch = s.lastCrosshair;
          if (!ch || !isNum(ch.time) || cursorVariant() === 'cursor' || !pointerShown(s)) return;
          paintUncovered(g, size, canvas, () => drawVolumeCrosshair(s, ch, g, size, ts, ownsAxis));
        });
      });
    }

    function drawVolumeCrosshair(s, ch, g, size, ts, ownsAxis) {
      const x = coordOfTime(ts, ch.time, ch.logical);
      if (!isNum(x)) return;
      const color = crosshairColor();
      vline(g, crisp(x), ownsAxis ? size.h - TIME_STRIP_PX : size.h, color, 1);
      let y = null;
      if (ch.owner === 'volume' && isNum(ch.ownerYFrac)) {
        const py = ch.ownerYFrac * size.h;
        const plotBottom = ownsAxis ? size.h - timeScaleHeight(ts) : size.h;
        if (py >= 0 && py < plotBottom) {
          y = clamp(py, 0, size.h);
          const w = callOr('getVolumeRightPriceScaleWidth', 0);
          const axisW = isNum(w) && w > 0 ? w : minAxisWidth();
          hline(g, y, size.w - axisW - 1, color);
          if (isNum(ch.ownerValue)) {
            const text = callOr('formatVolumeValue', String(Math.round(ch.ownerValue)), ch.ownerValue);
            drawAxisTag(g, size, size.w - axisW, y, text, { anchor: 'left', padding: 6, onAxis: true, axis: 'price' });
          }
        }
      }
      if (s.layout && s.layout.volumeEnabled && ownsAxis) drawAxisTag(g, size, x, size.h - 6, timeLabel(ch.time), { anchor: 'bottom', axis: 'time' });
      if (cursorVariant() === 'dot' && y !== null) dot(g, x, y);
    }

    function descriptorChart(d) {
      return safe(() => (typeof d.chart === 'function' ? d.chart() : d.chart), null);
    }

    function isSlotActive(key) {
      const cp = global.KSV_communityPanels;
      return !!(cp && typeof cp.isSlotKeyActive === 'function' && safe(() => cp.isSlotKeyActive(key), false));
    }

    function beyondData(s, time) {
      const candles = s.market && s.market.candles;
      const last = candles && candles.length ? candles[candles.length - 1] : null;
      if (!last || !(time > last.time)) return false;
      if (s.replay && s.replay.active) return true;
      const live = s.live && s.live.currentCandle;
      return !(live && isNum(live.time)) || time > live.time;
    }

    function fundingValueAt(s, time) {
      const list = s.derivatives && s.derivatives.fundingRateAligned;
      if (!Array.isArray(list) || !list.length) return false;
      const i = lowerBoundByTime(list, time);
      const p = list[i];
      return !!(p && p.time === time && isNum(p.value));
    }

    function drawPanelOverlay(s, d, variant, owner, pointer, open) {
      const canvas = d.canvas;
      const g = d.ctx;
      if (!canvas || !g) return;
      const flagKey = d.stateKey || d.key;
      const loading = !!(s.loadingIndicators && s.loadingIndicators[flagKey]);
      const on = !!(s.indicators && s.indicators[flagKey]) || isSlotActive(d.key) || loading;
      if (!on) return;
      paintOn(g, canvas, () => {
        const size = cssSize(canvas, g);
        const chart = descriptorChart(d);
        const ts = timeScaleOf(chart);
        const ownsAxis = owner === d.key;
        keepTicksClear(chart, () => {
          drawVerticalLines(g, size, ts, ownsAxis);
          const ch = s.lastCrosshair;
          if (!ch || !isNum(ch.time) || variant === 'cursor' || !pointer) return;
          paintUncovered(g, size, canvas, () => drawPanelCrosshair(s, d, ch, g, size, ts, ownsAxis, variant, loading, chart), open);
        });
      });
    }

    // The "No data" chip's place on the axis: at its own height unless one of the library's value
    // tags is there, then just below it (above it where below leaves the panel).
    const CHIP_Y = 16;
    const CHIP_GAP_PX = 2;
    function chipY(chart, size) {
      const guard = global.KSV_axisTickGuard;
      const boxes = guard && typeof guard.valueBoxes === 'function' ? safe(() => guard.valueBoxes(chart), []) : [];
      const half = 19 / 2;
      let y = CHIP_Y;
      const sorted = (Array.isArray(boxes) ? boxes : []).slice().sort((p, q) => p.from - q.from);
      for (let i = 0; i < sorted.length; i++) {
        const b = sorted[i];
        if (y - half - CHIP_GAP_PX < b.to && y + half + CHIP_GAP_PX > b.from) y = b.to + CHIP_GAP_PX + half;
      }
      if (y + half <= size.h) return y;
      const first = sorted.find((b) => b.to > CHIP_Y - half - CHIP_GAP_PX);
      return first ? Math.max(half, first.from - CHIP_GAP_PX - half) : CHIP_Y;
    }

    function drawPanelCrosshair(s, d, ch, g, size, ts, ownsAxis, variant, loading, chart) {
      let x = coordOfTime(ts, ch.time, ch.logical);
      if (!isNum(x)) x = coordOfTime(callOr('getMainTimeScale', null), ch.time, ch.logical);
      if (!isNum(x)) return;
      const color = crosshairColor();
      vline(g, crisp(x), ownsAxis ? size.h - TIME_STRIP_PX : size.h, color, 1);
      const axisW = minAxisWidth();
      let y = null;
      if (d.key === 'funding' && !fundingValueAt(s, ch.time)) {
        if (!beyondData(s, ch.time)) {
          drawAxisTag(g, size, size.w - axisW - 1, chipY(chart, size), loading ? 'Loading...' : 'No data', { anchor: 'left', padding: 6, axis: 'price' });
        }
      } else if (ch.owner === d.key && isNum(ch.ownerYFrac)) {
        const py = ch.ownerYFrac * size.h;
        const plotBottom = ownsAxis ? size.h - timeScaleHeight(ts) : size.h;
        if (py >= 0 && py < plotBottom) {
          y = py;
          hline(g, y, size.w - axisW - 1, color);
          const text = !isNum(ch.ownerValue) && loading
            ? 'Loading...'
            : callOr('formatDerivativeCrosshairValue', isNum(ch.ownerValue) ? ch.ownerValue.toFixed(2) : DASH, d.key, ch.ownerValue);
          // An empty text is a value the panel's series cannot take (a bounded panel's margins).
          if (text !== '') drawAxisTag(g, size, size.w - axisW, y, text, { anchor: 'left', padding: 6, onAxis: true, axis: 'price' });
        }
      }
      if (ownsAxis) drawAxisTag(g, size, x, size.h - 6, timeLabel(ch.time), { anchor: 'bottom', axis: 'time' });
      if (variant === 'dot' && y !== null) dot(g, x, y);
    }

    function drawDerivativeOverlays() {
      const s = state();
      const panels = safe(() => c.indicatorPanels, null);
      if (!s || !Array.isArray(panels)) return;
      const variant = cursorVariant();
      const owner = timeAxisOwner();
      const pointer = pointerShown(s);
      // The open drawers and menus, looked for once for all the panels of this paint.
      const open = pointer && variant !== 'cursor' ? matchingAny(FLOATING_OPEN) : [];
      for (let i = 0; i < panels.length; i++) {
        const d = panels[i];
        if (d) safe(() => drawPanelOverlay(s, d, variant, owner, pointer, open), null);
      }
    }

    // ---- liquidation heatmap -------------------------------------------------------------------

    const liquidationPainter = createLiquidationHeatmapPainter({
      ctx: c, state, callOr, clear, clamp01, isNum, safe, cssSize, lowerBoundByTime, upperBoundByTime,
    }) || null;

    function drawHeatmap() {
      if (liquidationPainter) liquidationPainter.drawHeatmap();
    }

    function drawOrderbookHeatmap() {
      if (orderbookPainter) orderbookPainter.drawOrderbookHeatmap();
    }

    return {
      drawHeatmap,
      drawOrderbookHeatmap,
      drawOverlay,
      drawVolumeOverlay,
      drawDerivativeOverlays,
    };
  }

  global.KSV_overlayRenderers = { createOverlayRenderers, createCanvasPrimitives, installRoundRectFallback };
})(typeof window !== 'undefined' ? window : globalThis);
