// The stored form of the user's drawings: reading an outside record into the form the drawing
// manager keeps (every point and style field checked against what its control offers), writing a
// drawing back, and building the drawing primitive that paints it.
(function (global) {
  'use strict';
  var TYPES = ['trendline', 'ruler', 'rectangle', 'brush', 'text', 'horizontal', 'fibonacci', 'parallel'];
  var TEXT_MAX = 200; // the text modal's input takes no more
  var COLOUR_MAX = 64;

  function numberIn(min, max) {
    return function (v) { return typeof v === 'number' && isFinite(v) ? Math.min(max, Math.max(min, Math.round(v))) : undefined; };
  }
  function oneOf(values) {
    return function (v) { return values.indexOf(v) !== -1 ? v : undefined; };
  }
  function colour(v) { return typeof v === 'string' && v && v.length <= COLOUR_MAX ? v : undefined; }
  // The style fields of every drawing, each with the values its control offers: widths 1 to 4 px,
  // text sizes 12 to 24 px.
  var OPTION_RULES = {
    color: colour,
    strokeColor: colour,
    lineWidth: numberIn(1, 4),
    lineStyle: oneOf(['solid', 'dashed', 'dotted']),
    arrowEnd: oneOf(['none', 'end']),
    orientation: oneOf(['horizontal', 'vertical']),
    fontSize: numberIn(12, 24),
    bold: function (v) { return typeof v === 'boolean' ? v : undefined; },
  };

  function isNum(v) { return typeof v === 'number' && isFinite(v); }
  function P() { return global.KSV_primitives || null; }

  // Stable across instances, so two pages reading the same id-less list agree without a write.
  function legacyId(record, index) {
    var text = JSON.stringify(record);
    var h = 5381;
    for (var i = 0; i < text.length; i++) h = ((h * 33) ^ text.charCodeAt(i)) >>> 0;
    return 'legacy-' + index + '-' + h.toString(36);
  }

  function validPoint(p) {
    if (!p || typeof p !== 'object' || !isNum(p.price)) return null;
    var time = isNum(p.time) ? p.time : null;
    var logical = isNum(p.logical) ? p.logical : null;
    if (time === null && logical === null) return null;
    return { time: time, logical: logical, price: p.price };
  }
  function copyPoint(p) { return p ? { time: p.time, logical: p.logical, price: p.price } : null; }
  function pointsNeeded(type) {
    return type === 'parallel' ? 3 : type === 'horizontal' || type === 'text' ? 1 : type === 'brush' ? 0 : 2;
  }

  // A stored record as this page keeps it; null for anything that is not a usable drawing.
  function parseRecord(raw, index) {
    if (!raw || typeof raw !== 'object' || TYPES.indexOf(raw.type) === -1) return null;
    var rec = { type: raw.type };
    var need = pointsNeeded(raw.type);
    var names = ['p1', 'p2', 'p3'];
    for (var i = 0; i < need; i++) {
      var p = validPoint(raw[names[i]]);
      if (!p) return null;
      rec[names[i]] = p;
    }
    if (raw.type === 'brush') {
      if (!Array.isArray(raw.points)) return null;
      rec.points = raw.points.map(validPoint).filter(Boolean);
      if (!rec.points.length) return null;
    }
    if (raw.type === 'text') rec.text = typeof raw.text === 'string' ? raw.text.slice(0, TEXT_MAX) : '';
    if (raw.type === 'horizontal' && typeof raw.panelKey === 'string' && raw.panelKey) rec.panelKey = raw.panelKey;
    rec.options = raw.options && typeof raw.options === 'object' && !Array.isArray(raw.options) ? cleanOptions(raw.options) : {};
    rec.id = typeof raw.id === 'string' && raw.id ? raw.id : legacyId(raw, index);
    rec.t = isNum(raw.t) ? raw.t : 0;
    return rec;
  }
  // A stored list is outside input: every style field is kept only in the form and range its
  // control offers, so no stored value can paint over the pane or break a primitive.
  function cleanOptions(o) {
    var out = {};
    Object.keys(OPTION_RULES).forEach(function (k) {
      if (!Object.prototype.hasOwnProperty.call(o, k)) return;
      var v = OPTION_RULES[k](o[k]);
      if (v !== undefined) out[k] = v;
    });
    return out;
  }

  function syncFromPrimitive(d) {
    var prim = d.primitive;
    if (!prim) return;
    if (d.type === 'brush') {
      d.points = prim.points.map(copyPoint);
    } else {
      var edit = prim.getEditPoints();
      d.p1 = edit[0] || null;
      d.p2 = edit[1] || null;
      d.p3 = edit[2] || null;
    }
    if (d.type === 'text') d.text = prim.getText();
    d.options = prim.options();
  }

  function toRecord(d) {
    var rec = { id: d.id, type: d.type };
    if (d.p1) rec.p1 = copyPoint(d.p1);
    if (d.p2 && pointsNeeded(d.type) >= 2) rec.p2 = copyPoint(d.p2);
    if (d.p3 && pointsNeeded(d.type) >= 3) rec.p3 = copyPoint(d.p3);
    if (d.type === 'brush') rec.points = (d.points || []).map(copyPoint);
    if (d.type === 'text') rec.text = d.text || '';
    if (d.panelKey) rec.panelKey = d.panelKey;
    rec.options = d.primitive ? d.primitive.options() : Object.assign({}, d.options || {});
    rec.t = d.t || 0;
    return rec;
  }

  function buildPrimitive(d) {
    var K = P();
    if (!K) return null;
    var o = Object.assign({}, d.options || {});
    switch (d.type) {
      case 'trendline': return new K.TrendLinePrimitive(d.p1, d.p2, o);
      case 'ruler': return new K.RulerPrimitive(d.p1, d.p2, o);
      case 'rectangle': return new K.RectanglePrimitive(d.p1, d.p2, o);
      case 'horizontal': return new K.HorizontalLinePrimitive(d.p1, o);
      case 'fibonacci': return new K.FibonacciPrimitive(d.p1, d.p2, o);
      case 'parallel': return new K.ParallelChannelPrimitive(d.p1, d.p2, d.p3, o);
      case 'brush': return new K.BrushPrimitive(d.points, o);
      case 'text': return new K.TextPrimitive(d.p1, d.text, o);
      default: return null;
    }
  }

  function fromRecord(rec) {
    var d = {
      id: rec.id, type: rec.type, primitive: null, p1: rec.p1 || null, p2: rec.p2 || null, p3: rec.p3 || null,
      points: rec.points ? rec.points.map(copyPoint) : null, text: rec.text, panelKey: rec.panelKey || null,
      targetSeries: null, targetChart: null, options: Object.assign({}, rec.options || {}), t: rec.t || 0,
    };
    return d;
  }

  global.KSV_drawingRecords = {
    validPoint: validPoint, copyPoint: copyPoint, pointsNeeded: pointsNeeded, legacyId: legacyId,
    parseRecord: parseRecord, cleanOptions: cleanOptions, syncFromPrimitive: syncFromPrimitive,
    toRecord: toRecord, buildPrimitive: buildPrimitive, fromRecord: fromRecord,
  };
})(typeof window !== 'undefined' ? window : globalThis);
