// The drawing kinds as series primitives of the charting library, plus the geometry and canvas
// helpers they share. Geometry is computed from the anchor points at every paint, so scrolling
// and zooming need nothing from the drawing manager; nothing here caches pixels.
(function (global) {
  'use strict';

  var HIT_THRESHOLD = 6;
  var HANDLE_RADIUS = 7;
  var FIB_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1];
  var FIB_FILLS = ['rgba(43,127,255,0.06)', 'rgba(43,127,255,0.12)'];
  var RULER_UP = { fill: 'rgba(54, 211, 153, 0.20)', line: '#36d399' };
  var RULER_DOWN = { fill: 'rgba(255, 59, 99, 0.20)', line: '#ff3b63' };
  var FONT_FAMILY = 'Inter, sans-serif';

  function isNum(v) { return typeof v === 'number' && isFinite(v); }
  function clamp(value, min, max) { return value < min ? min : value > max ? max : value; }
  function clamp01(value) { return clamp(value, 0, 1); }
  function distToPoint(px, py, ax, ay) { return Math.hypot(px - ax, py - ay); }
  function distToSegment(px, py, ax, ay, bx, by) {
    var dx = bx - ax;
    var dy = by - ay;
    var len2 = dx * dx + dy * dy;
    if (len2 === 0) return distToPoint(px, py, ax, ay);
    var t = clamp01(((px - ax) * dx + (py - ay) * dy) / len2);
    return distToPoint(px, py, ax + t * dx, ay + t * dy);
  }
  function copyPoint(p) {
    if (!p) return null;
    return { time: isNum(p.time) ? p.time : null, logical: isNum(p.logical) ? p.logical : null, price: isNum(p.price) ? p.price : null };
  }
  function dashFor(style) {
    return style === 'dashed' ? [6, 4] : style === 'dotted' ? [2, 3] : [];
  }
  // Decimals of a drawing's price labels: on the candles a market price, read as the price
  // chart reads it; on the indicator panels two.
  function labelDecimals(series) {
    var f = null;
    try {
      f = series && series.seriesType() === 'Candlestick' ? series.options().priceFormat : null;
    } catch (_) {
      f = null;
    }
    return f && f.type === 'price' && isNum(f.precision) ? f.precision : 2;
  }
  // At most `decimals` decimals, trailing zeros dropped.
  function roundPrice(v, decimals) { return String(Number(v.toFixed(isNum(decimals) ? decimals : 2))); }

  // The logical index of a time that is no bar of the series (a point placed on another
  // timeframe): between the bars around it, or past either end at the spacing of the bars there.
  // Without it a point fell back to its logical index of the timeframe it was placed on, which
  // is another date here. `bars` is the series' data, read once by the caller.
  function logicalOfTime(bars, time) {
    if (!bars || bars.length < 2 || !isNum(time)) return null;
    var last = bars.length - 1;
    var t0 = bars[0].time;
    var tn = bars[last].time;
    if (!isNum(t0) || !isNum(tn) || !(tn > t0)) return null;
    if (time <= t0) return (time - t0) / (bars[1].time - t0);
    if (time >= tn) return last + (time - tn) / (tn - bars[last - 1].time);
    var lo = 0;
    var hi = last;
    while (hi - lo > 1) {
      var mid = (lo + hi) >> 1;
      if (bars[mid].time <= time) lo = mid;
      else hi = mid;
    }
    return lo + (time - bars[lo].time) / (bars[hi].time - bars[lo].time);
  }
  function barsOf(series) {
    try {
      return typeof series.data === 'function' ? series.data() : null;
    } catch (_) {
      return null;
    }
  }
  // The library places whole bar indices only (a fractional one comes back as 0, the pane's left
  // edge): a fraction is placed between the two bars around it.
  function logicalToX(ts, logical) {
    if (!isNum(logical)) return null;
    var at = function (i) {
      var v = null;
      try { v = ts.logicalToCoordinate(i); } catch (_) { v = null; }
      return isNum(v) ? v : null;
    };
    var whole = Math.floor(logical);
    if (whole === logical) return at(logical);
    var x0 = at(whole);
    var x1 = at(whole + 1);
    return x0 === null || x1 === null ? null : x0 + (logical - whole) * (x1 - x0);
  }

  // A time that is no bar's (another timeframe's, as after a timeframe change) takes the place
  // of the bar whose period holds it; beyond the bars, the bar spacing carries it on.
  function timeToX(ts, series, time, bars) {
    var x = null;
    try { x = ts.timeToCoordinate(time); } catch (_) { x = null; }
    if (isNum(x)) return x;
    var list = bars === undefined ? barsOf(series) : bars;
    var logical = logicalOfTime(list, time);
    if (!isNum(logical)) return null;
    if (logical > 0 && logical < list.length) logical = Math.floor(logical);
    return logicalToX(ts, logical);
  }

  // CSS pixels of a point in a pane: x from the time when known (else from the logical index),
  // y from the price; null when either is missing.
  function pointToPx(chart, series, point) {
    if (!chart || !series || !point || !isNum(point.price)) return null;
    var y = null;
    var x = null;
    try { y = series.priceToCoordinate(point.price); } catch (_) { y = null; }
    if (!isNum(y)) return null;
    var ts = null;
    try { ts = chart.timeScale(); } catch (_) { ts = null; }
    if (!ts) return null;
    if (isNum(point.time)) x = timeToX(ts, series, point.time);
    if (!isNum(x) && isNum(point.logical)) x = logicalToX(ts, point.logical);
    return isNum(x) ? { x: x, y: y } : null;
  }

  // One paint's or one hit test's coordinate conversions. The library's price conversion is
  // costly per call, so on a linear price scale two reference conversions give every y; times
  // repeat within a stroke and are converted once each.
  function Mapper(chart, series) {
    this.series = series;
    this.ts = null;
    this.times = new Map();
    this.k = null;
    this.p0 = 0;
    try { this.ts = chart.timeScale(); } catch (_) { this.ts = null; }
    var mode = 0;
    try { mode = series.priceScale().options().mode; } catch (_) { mode = 0; }
    if (mode !== 1 && typeof series.coordinateToPrice === 'function') {
      var p0 = null;
      var p1 = null;
      try {
        p0 = series.coordinateToPrice(0);
        p1 = series.coordinateToPrice(100);
      } catch (_) { p0 = null; }
      if (isNum(p0) && isNum(p1) && p1 !== p0) {
        var y0 = series.priceToCoordinate(p0);
        var y1 = series.priceToCoordinate(p1);
        if (isNum(y0) && isNum(y1) && y1 !== y0) {
          this.p0 = p0;
          this.y0 = y0;
          this.k = (y1 - y0) / (p1 - p0);
        }
      }
    }
  }
  Mapper.prototype.y = function (price) {
    if (!isNum(price)) return null;
    if (this.k !== null) return this.y0 + (price - this.p0) * this.k;
    var y = null;
    try { y = this.series.priceToCoordinate(price); } catch (_) { y = null; }
    return isNum(y) ? y : null;
  };
  Mapper.prototype.x = function (point) {
    var ts = this.ts;
    if (!ts || !point) return null;
    var x = null;
    if (isNum(point.time)) {
      if (this.times.has(point.time)) {
        x = this.times.get(point.time);
      } else {
        if (this.bars === undefined) {
          try { x = ts.timeToCoordinate(point.time); } catch (_) { x = null; }
          // The bars are read once a paint, and only for a time that is no bar.
          if (!isNum(x)) this.bars = barsOf(this.series);
        }
        if (!isNum(x)) x = timeToX(ts, this.series, point.time, this.bars);
        this.times.set(point.time, isNum(x) ? x : null);
      }
    }
    if (!isNum(x) && isNum(point.logical)) x = logicalToX(ts, point.logical);
    return isNum(x) ? x : null;
  };
  Mapper.prototype.px = function (point) {
    if (!point) return null;
    var y = this.y(point.price);
    if (y === null) return null;
    var x = this.x(point);
    return x === null ? null : { x: x, y: y };
  };

  // ---- canvas helpers (CSS pixel coordinates of the context they are given) ----------------

  function roundedRect(g, x, y, w, h, r) {
    g.beginPath();
    g.moveTo(x + r, y);
    g.lineTo(x + w - r, y);
    g.quadraticCurveTo(x + w, y, x + w, y + r);
    g.lineTo(x + w, y + h - r);
    g.quadraticCurveTo(x + w, y + h, x + w - r, y + h);
    g.lineTo(x + r, y + h);
    g.quadraticCurveTo(x, y + h, x, y + h - r);
    g.lineTo(x, y + r);
    g.quadraticCurveTo(x, y, x + r, y);
    g.closePath();
  }
  function clearCanvas(g, canvas) {
    if (!g || !canvas) return;
    g.clearRect(0, 0, canvas.width, canvas.height);
  }
  function drawLine(g, x1, y1, x2, y2, color) {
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
  function drawHandle(g, x, y, color, o) {
    var opt = o || {};
    g.save();
    g.beginPath();
    g.arc(x, y, opt.radius || 4.2, 0, Math.PI * 2);
    g.fillStyle = opt.fill || 'rgba(10,12,15,0.9)';
    g.fill();
    g.strokeStyle = color;
    g.lineWidth = opt.lineWidth || 2;
    g.setLineDash([]);
    g.stroke();
    g.restore();
  }
  // A rounded tag 10 px right of and above (x, y), kept 8 px inside width x height.
  function drawLabel(g, x, y, text, color, width, height) {
    try {
      g.save();
      g.font = '12px ' + FONT_FAMILY;
      var label = String(text);
      var w = g.measureText(label).width + 16;
      var h = 22;
      var left = isNum(width) ? clamp(x + 10, 8, Math.max(8, width - w - 8)) : x + 10;
      var top = isNum(height) ? clamp(y - h - 10, 8, Math.max(8, height - h - 8)) : y - h - 10;
      roundedRect(g, left, top, w, h, 8);
      g.fillStyle = 'rgba(10,12,15,0.75)';
      g.fill();
      g.lineWidth = 1;
      g.setLineDash([]);
      g.strokeStyle = 'rgba(255,255,255,0.12)';
      g.stroke();
      g.fillStyle = color || 'rgba(255,255,255,0.92)';
      g.textBaseline = 'alphabetic';
      g.fillText(label, left + 8, top + 15);
    } catch (_) {
      // an unmeasurable label is skipped; the drawing stays
    } finally {
      g.restore();
    }
  }
  function strokeStyled(g, color, width, style) {
    g.strokeStyle = color;
    g.lineWidth = width;
    g.setLineDash(dashFor(style));
    g.lineCap = 'butt';
  }
  function segment(g, a, b) {
    g.beginPath();
    g.moveTo(a.x, a.y);
    g.lineTo(b.x, b.y);
    g.stroke();
  }
  function rgbOf(color) {
    var C = global.KSV_colors;
    if (C && typeof C.hexToRgb === 'function' && typeof color === 'string' && color.charAt(0) === '#') {
      try { return C.hexToRgb(color); } catch (_) { /* fall through */ }
    }
    return { r: 43, g: 127, b: 255 };
  }

  // ---- the common primitive ----------------------------------------------------------------

  function PaneRenderer(owner) { this._owner = owner; }
  PaneRenderer.prototype.draw = function (target) {
    var owner = this._owner;
    if (!owner._chart || !owner._series) return;
    var paint = function (scope) {
      var g = scope.context;
      var hr = scope.horizontalPixelRatio || 1;
      var vr = scope.verticalPixelRatio || 1;
      var size = scope.bitmapSize || { width: 0, height: 0 };
      g.save();
      try {
        g.scale(hr, vr);
        owner._fresh(function () { this._paint(g, { width: size.width / hr, height: size.height / vr }); });
      } finally {
        g.restore();
      }
    };
    if (target && typeof target.useBitmapCoordinateSpace === 'function') target.useBitmapCoordinateSpace(paint);
    else if (target && target.context) paint(target);
  };

  function PaneView(owner) { this._renderer = new PaneRenderer(owner); }
  PaneView.prototype.renderer = function () { return this._renderer; };

  class DrawingPrimitive {
    constructor(defaults, options) {
      this._options = Object.assign({}, defaults, options || {});
      this._chart = null;
      this._series = null;
      this._selected = false;
      this._views = [new PaneView(this)];
    }
    attached(param) {
      this._chart = param && param.chart ? param.chart : null;
      this._series = param && param.series ? param.series : null;
    }
    detached() {
      this._chart = null;
      this._series = null;
    }
    updateAllViews() {}
    paneViews() { return this._views; }
    options() { return Object.assign({}, this._options); }
    setOptions(partial) { Object.assign(this._options, partial || {}); }
    setSelected(on) { this._selected = !!on; }
    isSelected() { return this._selected; }
    _map() {
      if (!this._mapper) this._mapper = new Mapper(this._chart, this._series);
      return this._mapper;
    }
    _px(point) { return this._chart && this._series ? this._map().px(point) : null; }
    // Conversions are valid for one paint or one hit test only: the view moves in between.
    _fresh(fn) {
      this._mapper = null;
      try {
        return fn.call(this);
      } finally {
        this._mapper = null;
      }
    }
    _hitTest(x, y) {
      if (!this._chart || !this._series) return false;
      return this._fresh(function () { return this._hit(x, y); });
    }
    _names() { return []; }
    getEditPoints() {
      var self = this;
      return this._names().map(function (n) { return copyPoint(self[n]); });
    }
    setPointAt(index, point) {
      var name = this._names()[index];
      if (name) this[name] = copyPoint(point);
    }
    translate(dTime, dLogical, dPrice) {
      var move = function (p) {
        if (!p) return p;
        return {
          time: isNum(p.time) ? p.time + (dTime || 0) : null,
          logical: isNum(p.logical) ? p.logical + (dLogical || 0) : null,
          price: isNum(p.price) ? p.price + (dPrice || 0) : p.price,
        };
      };
      var self = this;
      this._names().forEach(function (n) { self[n] = move(self[n]); });
    }
    _handleColor() { return this._options.color; }
    _paintHandles(g, pts) {
      if (!this._selected) return;
      var color = this._handleColor();
      for (var i = 0; i < pts.length; i++) {
        if (pts[i]) drawHandle(g, pts[i].x, pts[i].y, color, { radius: 4.5, fill: 'rgba(10,12,15,0.95)', lineWidth: 1.5 });
      }
    }
    _hit() { return false; }
  }

  class TwoPointPrimitive extends DrawingPrimitive {
    constructor(defaults, p1, p2, options) {
      super(defaults, options);
      this.p1 = copyPoint(p1);
      this.p2 = copyPoint(p2 || p1);
    }
    _names() { return ['p1', 'p2']; }
    updatePoints(p1, p2) {
      if (p1) this.p1 = copyPoint(p1);
      if (p2) this.p2 = copyPoint(p2);
    }
    _both() {
      var a = this._px(this.p1);
      var b = a ? this._px(this.p2) : null;
      return a && b ? [a, b] : null;
    }
  }

  class TrendLinePrimitive extends TwoPointPrimitive {
    constructor(p1, p2, options) { super({ color: '#2b7fff', lineWidth: 2, arrowEnd: 'none' }, p1, p2, options); }
    _paint(g) {
      var ab = this._both();
      if (!ab) return;
      var o = this._options;
      strokeStyled(g, o.color, o.lineWidth || 2, o.lineStyle);
      segment(g, ab[0], ab[1]);
      if (o.arrowEnd === 'end') {
        var angle = Math.atan2(ab[1].y - ab[0].y, ab[1].x - ab[0].x);
        var len = 11;
        g.setLineDash([]);
        g.fillStyle = o.color;
        g.beginPath();
        g.moveTo(ab[1].x, ab[1].y);
        g.lineTo(ab[1].x - len * Math.cos(angle - 0.45), ab[1].y - len * Math.sin(angle - 0.45));
        g.lineTo(ab[1].x - len * Math.cos(angle + 0.45), ab[1].y - len * Math.sin(angle + 0.45));
        g.closePath();
        g.fill();
      }
      this._paintHandles(g, ab);
    }
    _hit(x, y) {
      var ab = this._both();
      return !!ab && distToSegment(x, y, ab[0].x, ab[0].y, ab[1].x, ab[1].y) <= HIT_THRESHOLD;
    }
  }

  function rulerText(p1, p2, decimals) {
    var diff = p2.price - p1.price;
    var pct = p1.price !== 0 ? (diff / p1.price) * 100 : 0;
    return pct.toFixed(2) + '% (' + (diff > 0 ? '+' : '') + diff.toFixed(isNum(decimals) ? decimals : 2) + ')';
  }

  class RulerPrimitive extends TwoPointPrimitive {
    constructor(p1, p2, options) { super({ color: 'rgba(43, 127, 255, 0.2)', strokeColor: '#2b7fff' }, p1, p2, options); }
    _tone() { return this.p2 && this.p1 && this.p2.price >= this.p1.price ? RULER_UP : RULER_DOWN; }
    _handleColor() { return this._tone().line; }
    _paint(g) {
      var ab = this._both();
      if (!ab) return;
      var tone = this._tone();
      var a = ab[0];
      var b = ab[1];
      g.fillStyle = tone.fill;
      g.fillRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
      strokeStyled(g, tone.line, 1, 'solid');
      segment(g, a, b);
      var box = null;
      try { box = this._chart.container ? this._chart.container() : null; } catch (_) { box = null; }
      drawLabel(g, b.x, b.y, rulerText(this.p1, this.p2, labelDecimals(this._series)), tone.line, box ? box.clientWidth : undefined, box ? box.clientHeight : undefined);
      this._paintHandles(g, ab);
    }
    _hit(x, y) {
      var ab = this._both();
      if (!ab) return false;
      var a = ab[0];
      var b = ab[1];
      var t = HIT_THRESHOLD;
      var inBox = x >= Math.min(a.x, b.x) - t && x <= Math.max(a.x, b.x) + t && y >= Math.min(a.y, b.y) - t && y <= Math.max(a.y, b.y) + t;
      return inBox || distToSegment(x, y, a.x, a.y, b.x, b.y) <= t;
    }
  }

  class RectanglePrimitive extends TwoPointPrimitive {
    constructor(p1, p2, options) { super({ color: '#2b7fff', lineWidth: 2, lineStyle: 'solid' }, p1, p2, options); }
    _paint(g) {
      var ab = this._both();
      if (!ab) return;
      var o = this._options;
      var x = Math.min(ab[0].x, ab[1].x);
      var y = Math.min(ab[0].y, ab[1].y);
      var w = Math.abs(ab[1].x - ab[0].x);
      var h = Math.abs(ab[1].y - ab[0].y);
      var rgb = rgbOf(o.color);
      g.fillStyle = 'rgba(' + rgb.r + ',' + rgb.g + ',' + rgb.b + ',0.15)';
      g.fillRect(x, y, w, h);
      strokeStyled(g, o.color, (o.lineWidth || 2) + (this._selected ? 1 : 0), o.lineStyle);
      g.strokeRect(x, y, w, h);
      this._paintHandles(g, ab);
    }
    _hit(x, y) {
      var ab = this._both();
      if (!ab) return false;
      var t = HIT_THRESHOLD;
      var l = Math.min(ab[0].x, ab[1].x);
      var r = Math.max(ab[0].x, ab[1].x);
      var top = Math.min(ab[0].y, ab[1].y);
      var bottom = Math.max(ab[0].y, ab[1].y);
      if (x < l - t || x > r + t || y < top - t || y > bottom + t) return false;
      var nearEdge = Math.abs(x - l) <= t || Math.abs(x - r) <= t || Math.abs(y - top) <= t || Math.abs(y - bottom) <= t;
      var inside = x > l && x < r && y > top && y < bottom;
      return nearEdge || inside;
    }
  }

  function timeLabel(sec) {
    var F = global.KSV_fmt;
    if (F && typeof F.formatCrosshairTimeLabel === 'function') {
      try { return String(F.formatCrosshairTimeLabel(sec)); } catch (_) { /* fall through */ }
    }
    return new Date(sec * 1000).toISOString().slice(0, 16).replace('T', ' ');
  }

  class HorizontalLinePrimitive extends DrawingPrimitive {
    constructor(p, options) {
      super({ color: '#2b7fff', lineWidth: 2, lineStyle: 'solid', orientation: 'horizontal' }, options);
      this.p = copyPoint(p);
    }
    _names() { return ['p']; }
    updatePoints(p) { if (p) this.p = copyPoint(p); }
    isVertical() { return this._options.orientation === 'vertical'; }
    _x() {
      if (!this._chart || !this._series || !this.p) return null;
      return this._map().x(this.p);
    }
    _y() {
      if (!this._chart || !this._series || !this.p) return null;
      return this._map().y(this.p.price);
    }
    _paint(g, size) {
      var o = this._options;
      strokeStyled(g, o.color, o.lineWidth || 2, o.lineStyle);
      if (this.isVertical()) {
        var x = this._x();
        if (x === null) return;
        segment(g, { x: x, y: 0 }, { x: x, y: size.height });
        if (isNum(this.p.time)) this._tag(g, timeLabel(this.p.time), x, size.height - 4 - 16, 'center');
        var vy = this._y();
        this._paintHandles(g, [{ x: x, y: vy === null ? size.height / 2 : vy }]);
        return;
      }
      var y = this._y();
      if (y === null) return;
      segment(g, { x: 0, y: y }, { x: size.width, y: y });
      this._tag(g, roundPrice(this.p.price, labelDecimals(this._series)), size.width - 4, y - 8, 'right');
      var hx = this._x();
      this._paintHandles(g, [{ x: hx === null ? size.width / 2 : hx, y: y }]);
    }
    _tag(g, text, x, top, align) {
      try {
        g.save();
        g.font = '11px ' + FONT_FAMILY;
        g.setLineDash([]);
        var w = g.measureText(text).width + 12;
        var left = align === 'right' ? x - w : x - w / 2;
        roundedRect(g, left, top, w, 16, 3);
        g.fillStyle = this._options.color;
        g.fill();
        g.fillStyle = '#ffffff';
        g.textBaseline = 'middle';
        g.fillText(text, left + 6, top + 8);
      } catch (_) {
        // skipped label; the line stays
      } finally {
        g.restore();
      }
    }
    _hit(x, y) {
      if (this.isVertical()) {
        var lx = this._x();
        return lx !== null && Math.abs(x - lx) <= HIT_THRESHOLD;
      }
      var ly = this._y();
      return ly !== null && Math.abs(y - ly) <= HIT_THRESHOLD;
    }
  }

  function fibPrice(p1, p2, level) { return p1.price + (p2.price - p1.price) * level; }

  class FibonacciPrimitive extends TwoPointPrimitive {
    constructor(p1, p2, options) { super({ color: '#2b7fff', lineWidth: 1, lineStyle: 'solid' }, p1, p2, options); }
    levels() {
      var p1 = this.p1;
      var p2 = this.p2;
      return FIB_LEVELS.map(function (level) { return { level: level, price: fibPrice(p1, p2, level) }; });
    }
    _geometry() {
      var ab = this._both();
      if (!ab) return null;
      var map = this._map();
      var ys = this.levels().map(function (l) { return map.y(l.price); });
      if (ys.some(function (y) { return !isNum(y); })) return null;
      return { left: Math.min(ab[0].x, ab[1].x), right: Math.max(ab[0].x, ab[1].x), ys: ys, ab: ab };
    }
    _paint(g) {
      var geo = this._geometry();
      if (!geo) return;
      var o = this._options;
      var w = geo.right - geo.left;
      for (var i = 0; i < geo.ys.length - 1; i++) {
        g.fillStyle = FIB_FILLS[i % 2];
        g.fillRect(geo.left, Math.min(geo.ys[i], geo.ys[i + 1]), w, Math.abs(geo.ys[i + 1] - geo.ys[i]));
      }
      strokeStyled(g, o.color, o.lineWidth || 1, o.lineStyle);
      var levels = this.levels();
      var decimals = labelDecimals(this._series);
      g.font = '10px ' + FONT_FAMILY;
      g.textBaseline = 'alphabetic';
      for (var k = 0; k < geo.ys.length; k++) {
        segment(g, { x: geo.left, y: geo.ys[k] }, { x: geo.right, y: geo.ys[k] });
        g.fillStyle = o.color;
        try { g.fillText(levels[k].level.toFixed(3) + '  ' + roundPrice(levels[k].price, decimals), geo.left + 4, geo.ys[k] - 3); } catch (_) { /* skipped */ }
      }
      this._paintHandles(g, geo.ab);
    }
    _hit(x, y) {
      var geo = this._geometry();
      if (!geo || x < geo.left - HIT_THRESHOLD || x > geo.right + HIT_THRESHOLD) return false;
      return geo.ys.some(function (ly) { return Math.abs(y - ly) <= HIT_THRESHOLD; });
    }
  }

  // Where p3 sits along p1 -> p2, in times when usable, else in logical indices, else 0.
  function channelPosition(p1, p2, p3) {
    if (isNum(p1.time) && isNum(p2.time) && isNum(p3.time) && p1.time !== p2.time) return (p3.time - p1.time) / (p2.time - p1.time);
    if (isNum(p1.logical) && isNum(p2.logical) && isNum(p3.logical) && p1.logical !== p2.logical) return (p3.logical - p1.logical) / (p2.logical - p1.logical);
    return 0;
  }
  function channelOffset(p1, p2, p3) {
    var t = channelPosition(p1, p2, p3);
    return p3.price - (p1.price + (p2.price - p1.price) * t);
  }

  class ParallelChannelPrimitive extends DrawingPrimitive {
    constructor(p1, p2, p3, options) {
      super({ color: '#2b7fff', lineWidth: 2, lineStyle: 'solid' }, options);
      this.p1 = copyPoint(p1);
      this.p2 = copyPoint(p2 || p1);
      this.p3 = copyPoint(p3 || p2 || p1);
    }
    _names() { return ['p1', 'p2', 'p3']; }
    updatePoints(p1, p2, p3) {
      if (p1) this.p1 = copyPoint(p1);
      if (p2) this.p2 = copyPoint(p2);
      if (p3) this.p3 = copyPoint(p3);
    }
    offset() { return channelOffset(this.p1, this.p2, this.p3); }
    _geometry() {
      var a = this._px(this.p1);
      var b = a ? this._px(this.p2) : null;
      var c = b ? this._px(this.p3) : null;
      if (!c) return null;
      var off = this.offset();
      var a2 = this._px({ time: this.p1.time, logical: this.p1.logical, price: this.p1.price + off });
      var b2 = a2 ? this._px({ time: this.p2.time, logical: this.p2.logical, price: this.p2.price + off }) : null;
      if (!b2) return null;
      return { a: a, b: b, c: c, a2: a2, b2: b2 };
    }
    _paint(g) {
      var geo = this._geometry();
      if (!geo) return;
      var o = this._options;
      g.fillStyle = 'rgba(43,127,255,0.08)';
      g.beginPath();
      g.moveTo(geo.a.x, geo.a.y);
      g.lineTo(geo.b.x, geo.b.y);
      g.lineTo(geo.b2.x, geo.b2.y);
      g.lineTo(geo.a2.x, geo.a2.y);
      g.closePath();
      g.fill();
      strokeStyled(g, o.color, o.lineWidth || 2, o.lineStyle);
      segment(g, geo.a, geo.b);
      segment(g, geo.a2, geo.b2);
      this._paintHandles(g, [geo.a, geo.b, geo.c]);
    }
    _hit(x, y) {
      var geo = this._geometry();
      if (!geo) return false;
      return distToSegment(x, y, geo.a.x, geo.a.y, geo.b.x, geo.b.y) <= HIT_THRESHOLD ||
        distToSegment(x, y, geo.a2.x, geo.a2.y, geo.b2.x, geo.b2.y) <= HIT_THRESHOLD;
    }
  }

  class BrushPrimitive extends DrawingPrimitive {
    constructor(points, options) {
      super({ color: '#2b7fff', lineWidth: 2 }, options);
      this.points = (Array.isArray(points) ? points : []).map(copyPoint).filter(Boolean);
    }
    getEditPoints() { return []; }
    setPointAt() {}
    updatePoints(points) { this.points = (Array.isArray(points) ? points : []).map(copyPoint).filter(Boolean); }
    addPoint(point) { if (point) this.points.push(copyPoint(point)); }
    translate(dTime, dLogical, dPrice) {
      this.points = this.points.map(function (p) {
        return {
          time: isNum(p.time) ? p.time + (dTime || 0) : null,
          logical: isNum(p.logical) ? p.logical + (dLogical || 0) : null,
          price: isNum(p.price) ? p.price + (dPrice || 0) : p.price,
        };
      });
    }
    // One pass over the stroke: time and price to pixels in flat arrays, points without a
    // position dropped.
    _pixels() {
      var n = this.points.length;
      var xs = new Float64Array(n);
      var ys = new Float64Array(n);
      var m = 0;
      for (var i = 0; i < n; i++) {
        var q = this._px(this.points[i]);
        if (!q) continue;
        xs[m] = q.x;
        ys[m] = q.y;
        m++;
      }
      return { xs: xs, ys: ys, n: m };
    }
    _paint(g) {
      if (this.points.length < 2) return;
      var px = this._pixels();
      if (px.n < 2) return;
      var o = this._options;
      g.strokeStyle = o.color;
      g.lineWidth = (o.lineWidth || 2) + (this._selected ? 1 : 0);
      g.setLineDash([]);
      g.lineJoin = 'round';
      g.lineCap = 'round';
      // A fast stroke holds many points within one pixel of each other; they change no pixel
      // but each costs the rasteriser a join.
      var xs = px.xs;
      var ys = px.ys;
      var lx = xs[0];
      var ly = ys[0];
      var last = px.n - 1;
      g.beginPath();
      g.moveTo(lx, ly);
      for (var i = 1; i <= last; i++) {
        var dx = xs[i] - lx;
        var dy = ys[i] - ly;
        if (i < last && dx * dx + dy * dy < 0.25) continue;
        g.lineTo(xs[i], ys[i]);
        lx = xs[i];
        ly = ys[i];
      }
      g.stroke();
    }
    _hit(x, y) {
      var px = this._pixels();
      if (px.n === 1) return distToPoint(x, y, px.xs[0], px.ys[0]) <= HIT_THRESHOLD;
      for (var i = 1; i < px.n; i++) {
        if (distToSegment(x, y, px.xs[i - 1], px.ys[i - 1], px.xs[i], px.ys[i]) <= HIT_THRESHOLD) return true;
      }
      return false;
    }
  }

  class TextPrimitive extends DrawingPrimitive {
    constructor(p, text, options) {
      super({ color: '#ffffff', fontSize: 14, bold: false }, options);
      this.p = copyPoint(p);
      this.text = text == null ? '' : String(text);
    }
    _names() { return ['p']; }
    updatePoints(p) { if (p) this.p = copyPoint(p); }
    setText(text) { this.text = text == null ? '' : String(text); }
    getText() { return this.text; }
    _shown() { return this.text || 'Text'; }
    _size() { var s = Number(this._options.fontSize); return s > 0 ? s : 14; }
    _paint(g) {
      var at = this._px(this.p);
      if (!at) return;
      var o = this._options;
      g.font = (o.bold ? 'bold ' : '') + this._size() + 'px ' + FONT_FAMILY;
      g.fillStyle = o.color;
      g.textBaseline = 'alphabetic';
      g.fillText(this._shown(), at.x, at.y);
      this._paintHandles(g, [at]);
    }
    _hit(x, y) {
      var at = this._px(this.p);
      if (!at) return false;
      var size = this._size();
      var width = this._shown().length * size * 0.6 + 8;
      return x >= at.x - 4 && x <= at.x + width && y >= at.y - (size + 8) && y <= at.y + 4;
    }
  }

  global.KSV_primitives = {
    HIT_THRESHOLD: HIT_THRESHOLD,
    HANDLE_RADIUS: HANDLE_RADIUS,
    FIB_LEVELS: FIB_LEVELS.slice(),
    TrendLinePrimitive: TrendLinePrimitive,
    RulerPrimitive: RulerPrimitive,
    RectanglePrimitive: RectanglePrimitive,
    HorizontalLinePrimitive: HorizontalLinePrimitive,
    FibonacciPrimitive: FibonacciPrimitive,
    ParallelChannelPrimitive: ParallelChannelPrimitive,
    BrushPrimitive: BrushPrimitive,
    TextPrimitive: TextPrimitive,
    clamp: clamp,
    clamp01: clamp01,
    distToSegment: distToSegment,
    distToPoint: distToPoint,
    pointToPx: pointToPx,
    logicalOfTime: logicalOfTime,
    clearCanvas: clearCanvas,
    drawLine: drawLine,
    drawHandle: drawHandle,
    drawLabel: drawLabel,
    rulerText: rulerText,
    channelOffset: channelOffset,
  };
})(typeof window !== 'undefined' ? window : globalThis);
