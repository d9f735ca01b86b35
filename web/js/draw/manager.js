// The user's drawings: mouse input on the main chart becomes drawing primitives attached to the
// candle series (or to a panel's series for panel lines); selection, moves, reshapes, undo and
// redo, copy and paste; one shared stored list that every page instance merges by id, so a
// drawing made in one multi-chart cell or window is never erased by another one's save.
(function (global) {
  'use strict';

  var STORAGE_KEY = 'ksv_graphtide_drawings';
  var REMOVED_KEY = 'ksv_graphtide_drawings_removed';
  var REMOVED_LIMIT = 500;
  var UNDO_LIMIT = 50;
  var PASTE_OFFSET_PX = 24;
  var RESTORE_DELAY_MS = 500;
  var BRUSH_MIN_STEP_PX = 2;
  var TOOLS = ['cursor', 'trendline', 'horizontal', 'fibonacci', 'parallel', 'ruler', 'brush', 'text'];
  var MULTI_CLICK = { trendline: 'trendline', ruler: 'ruler', fibonacci: 'fibonacci', parallel: 'parallel' };

  var mainChart = null;
  var candleSeries = null;
  var container = null;
  var drawings = [];
  var targets = {};
  var tool = 'cursor';
  var cursorVariant = 'cross';
  var visible = true;
  var current = { color: '#2b7fff', lineWidth: 2, lineStyle: 'solid' };
  var selected = null;
  var drag = null;
  var unfinished = null;
  var freeDrawing = null;
  var undoStack = [];
  var redoStack = [];
  var clipboard = null;
  var removedHere = {};
  var restoredHere = {};
  var initDone = false;
  var idSerial = 0;

  function isNum(v) { return typeof v === 'number' && isFinite(v); }
  function P() { return global.KSV_primitives || null; }
  function sidebar() { return global.KSV_drawingSidebar || null; }
  function sidebarCall(member) {
    var s = sidebar();
    if (!s || typeof s[member] !== 'function') return undefined;
    try {
      return s[member].apply(s, Array.prototype.slice.call(arguments, 1));
    } catch (err) {
      console.warn('[KSV_drawingManager] sidebar ' + member + ' failed', err);
      return undefined;
    }
  }
  function scheduleRedraw() {
    var a = global.KSV_actions;
    if (a && typeof a.scheduleRedraw === 'function') {
      try { a.scheduleRedraw(); } catch (_) { /* the next frame redraws anyway */ }
    }
  }
  // An empty options update makes the library repaint its primitives.
  function repaint(chart) {
    var c = chart || mainChart;
    if (c && typeof c.applyOptions === 'function') {
      try { c.applyOptions({}); } catch (_) { /* a removed chart */ }
    }
    scheduleRedraw();
  }
  function repaintAll() {
    var charts = [mainChart];
    drawings.forEach(function (d) {
      if (d.targetChart && charts.indexOf(d.targetChart) === -1) charts.push(d.targetChart);
    });
    charts.forEach(function (c) { if (c && typeof c.applyOptions === 'function') { try { c.applyOptions({}); } catch (_) { /* gone */ } } });
    scheduleRedraw();
  }

  function newId() {
    idSerial += 1;
    var rand = Math.floor(Math.random() * 0x7fffffff).toString(36);
    return 'd' + Date.now().toString(36) + '-' + rand + '-' + idSerial.toString(36);
  }

  // ---- records (draw/drawing-records.js) ------------------------------------------------------

  var fromRecords = global.KSV_engineContext
    ? global.KSV_engineContext.sibling('KSV_drawingRecords', '[KSV_drawingManager]')
    : function () { return function () { return undefined; }; };
  var copyPoint = fromRecords('copyPoint');
  var parseRecord = fromRecords('parseRecord');
  var syncFromPrimitive = fromRecords('syncFromPrimitive');
  var toRecord = fromRecords('toRecord');
  var buildPrimitive = fromRecords('buildPrimitive');
  var fromRecord = fromRecords('fromRecord');

  // ---- attach and detach ----------------------------------------------------------------------

  function seriesOf(d) {
    if (d.panelKey) {
      var target = targets[d.panelKey];
      return target ? target.series : d.targetSeries;
    }
    return candleSeries;
  }
  function chartOf(d) {
    if (d.panelKey) {
      var target = targets[d.panelKey];
      return target ? target.chart : d.targetChart;
    }
    return mainChart;
  }
  function attach(d) {
    if (!visible) return;
    if (d.panelKey) {
      var t = targets[d.panelKey];
      if (!t) return;
      d.targetChart = t.chart;
      d.targetSeries = t.series;
    }
    if (!d.primitive) d.primitive = buildPrimitive(d);
    var series = seriesOf(d);
    if (!d.primitive || !series || d.attachedTo === series) return;
    try {
      series.attachPrimitive(d.primitive);
      d.attachedTo = series;
    } catch (err) {
      if (d.panelKey) d.primitive = null;
    }
  }
  function detach(d) {
    if (!d.attachedTo || !d.primitive) {
      d.attachedTo = null;
      return;
    }
    try { d.attachedTo.detachPrimitive(d.primitive); } catch (_) { /* already gone with its chart */ }
    d.attachedTo = null;
  }

  // ---- storage and merging ------------------------------------------------------------------

  function storageGet(key) {
    var p = global.KSV_storagePolicy;
    return p && typeof p.safeStorageGet === 'function' ? p.safeStorageGet(key) : null;
  }
  // Written directly, not through the storage policy, so a failing write reaches the save's report.
  function storageSet(key, value) {
    global.localStorage.setItem(key, value);
  }
  function readStored(logErrors) {
    var text = storageGet(STORAGE_KEY);
    if (text == null || text === '') return [];
    var raw;
    try {
      raw = JSON.parse(text);
    } catch (err) {
      if (logErrors) console.error('[KSV_drawingManager] Error loading drawings:', err);
      return [];
    }
    if (!Array.isArray(raw)) {
      if (logErrors) console.error('[KSV_drawingManager] Error loading drawings:', new TypeError('not a list'));
      return [];
    }
    var out = [];
    var seen = {};
    raw.forEach(function (r, i) {
      var rec = parseRecord(r, i);
      if (rec && !seen[rec.id]) {
        seen[rec.id] = true;
        out.push(rec);
      }
    });
    return out;
  }
  function readRemoved() {
    var text = storageGet(REMOVED_KEY);
    if (!text) return [];
    try {
      var list = JSON.parse(text);
      return Array.isArray(list) ? list.filter(function (id) { return typeof id === 'string'; }) : [];
    } catch (_) {
      return [];
    }
  }

  // Brings the stored changes of other instances into this page: their new drawings, their
  // newer versions of shared ones and their deletions. Local unsaved work is kept.
  function mergeStored(stored, removed) {
    var gone = {};
    removed.forEach(function (id) { gone[id] = true; });
    var byId = {};
    drawings.forEach(function (d) { byId[d.id] = d; });
    var changed = false;
    drawings.slice().forEach(function (d) {
      if (gone[d.id] && !restoredHere[d.id]) {
        removeLocal(d);
        changed = true;
      }
    });
    stored.forEach(function (rec) {
      if (gone[rec.id] || removedHere[rec.id]) return;
      var mine = byId[rec.id];
      if (!mine) {
        var d = fromRecord(rec);
        drawings.push(d);
        attach(d);
        changed = true;
      } else if (rec.t > (mine.t || 0) && mine !== draggingDrawing()) {
        replaceLocal(mine, rec);
        changed = true;
      }
    });
    return changed;
  }
  function draggingDrawing() {
    if (drag) return drag.drawing;
    if (unfinished) return unfinished.drawing;
    if (freeDrawing) return freeDrawing.drawing;
    return null;
  }
  function removeLocal(d) {
    detach(d);
    var i = drawings.indexOf(d);
    if (i !== -1) drawings.splice(i, 1);
    if (selected === d) {
      selected = null;
      sidebarCall('onSelectionChange', null);
    }
  }
  function replaceLocal(d, rec) {
    var wasSelected = selected === d;
    detach(d);
    var fresh = fromRecord(rec);
    Object.keys(fresh).forEach(function (k) { d[k] = fresh[k]; });
    d.attachedTo = null;
    attach(d);
    if (wasSelected && d.primitive) d.primitive.setSelected(true);
  }

  function save() {
    try {
      var stored = readStored(false);
      var removed = readRemoved();
      mergeStored(stored, removed);
      // A half-made drawing is not the user's yet: it is kept only once finished.
      var half = unfinished ? unfinished.drawing : null;
      var list = drawings.filter(function (d) { return d !== half; }).map(toRecord);
      var mine = {};
      list.forEach(function (r) { mine[r.id] = true; });
      var removedSet = removed.filter(function (id) { return !restoredHere[id] && !mine[id]; });
      Object.keys(removedHere).forEach(function (id) { if (removedSet.indexOf(id) === -1) removedSet.push(id); });
      if (removedSet.length > REMOVED_LIMIT) removedSet = removedSet.slice(removedSet.length - REMOVED_LIMIT);
      storageSet(STORAGE_KEY, JSON.stringify(list));
      if (removedSet.length || removed.length) storageSet(REMOVED_KEY, JSON.stringify(removedSet));
      removedHere = {};
      restoredHere = {};
    } catch (err) {
      console.error('[KSV_drawingManager] Error saving drawings:', err);
    }
  }
  // An edit is always newer than the version it edited, also within the same millisecond, so
  // another instance merging by time never keeps the older copy.
  function touch(d) { d.t = Math.max(Date.now(), (d.t || 0) + 1); }
  function markRemoved(d) {
    removedHere[d.id] = true;
    delete restoredHere[d.id];
  }
  function markRestored(d) {
    restoredHere[d.id] = true;
    delete removedHere[d.id];
  }

  function onStorage(e) {
    if (!e || (e.key !== STORAGE_KEY && e.key !== REMOVED_KEY && e.key !== null)) return;
    if (mergeStored(readStored(false), readRemoved())) repaintAll();
  }

  // ---- history ------------------------------------------------------------------------------

  function push(stack, rec) {
    stack.push(rec);
    if (stack.length > UNDO_LIMIT) stack.shift();
  }
  function record(rec) {
    push(undoStack, rec);
    redoStack = [];
  }
  // A drawing still being made is the newest thing on the chart: undo takes it away first, and
  // neither undo nor redo ever sees or stores it.
  function settleDrawingInProgress() {
    if (freeDrawing) onMouseUp();
    return cancelUnfinished();
  }
  function undo() {
    if (settleDrawingInProgress()) return true;
    var rec = undoStack.pop();
    if (!rec) return false;
    if (rec.action === 'add') {
      removeDrawing(rec.drawing);
    } else if (rec.action === 'delete') {
      markRestored(rec.drawing);
      touch(rec.drawing);
      drawings.splice(Math.min(rec.index, drawings.length), 0, rec.drawing);
      attach(rec.drawing);
    } else if (rec.action === 'delete-all') {
      restoreAll(rec.drawings);
    }
    push(redoStack, rec);
    save();
    repaintAll();
    return true;
  }
  function redo() {
    settleDrawingInProgress();
    var rec = redoStack.pop();
    if (!rec) return false;
    if (rec.action === 'add') {
      markRestored(rec.drawing);
      touch(rec.drawing);
      drawings.push(rec.drawing);
      attach(rec.drawing);
    } else if (rec.action === 'delete') {
      removeDrawing(rec.drawing);
    } else if (rec.action === 'delete-all') {
      // Only what the clearing removed: a drawing that came from another cell since then is not
      // in the record, and an undo could never bring it back.
      rec.drawings.forEach(function (d) { if (drawings.indexOf(d) !== -1) removeDrawing(d); });
    }
    push(undoStack, rec);
    save();
    repaintAll();
    return true;
  }
  function removeDrawing(d) {
    markRemoved(d);
    removeLocal(d);
  }
  // The cleared drawings come back in their order, ahead of whatever arrived from other cells
  // meanwhile, which stays in the list (and so stays selectable); a copy of a cleared drawing
  // that another cell brought back gives way to the original.
  function restoreAll(list) {
    var ids = {};
    list.forEach(function (d) { ids[d.id] = true; });
    drawings.slice().forEach(function (d) {
      if (ids[d.id] && list.indexOf(d) === -1) removeLocal(d);
    });
    var others = drawings.filter(function (d) { return list.indexOf(d) === -1; });
    drawings = list.slice().concat(others);
    list.forEach(function (d) { markRestored(d); touch(d); attach(d); });
  }

  // ---- creating -----------------------------------------------------------------------------

  function newDrawing(type, fields, options) {
    var d = {
      id: newId(), type: type, primitive: null, p1: fields.p1 || null, p2: fields.p2 || null, p3: fields.p3 || null,
      points: fields.points || null, text: fields.text, panelKey: fields.panelKey || null,
      targetSeries: null, targetChart: null, options: Object.assign({}, options || {}), t: Date.now(),
    };
    d.primitive = buildPrimitive(d);
    return d;
  }
  // The style of the next drawing of a type: the shared colour, width and dash, plus the
  // variant preset that type understands.
  function styleFor(type) {
    var o = { color: current.color, lineWidth: current.lineWidth, lineStyle: current.lineStyle };
    if (type === 'trendline' && current.arrowEnd) o.arrowEnd = current.arrowEnd;
    if (type === 'horizontal') o.orientation = current.orientation === 'vertical' ? 'vertical' : 'horizontal';
    return o;
  }
  function add(d, withUndo) {
    drawings.push(d);
    attach(d);
    if (withUndo) record({ action: 'add', drawing: d });
  }

  function select(d) {
    if (selected === d) return;
    if (selected && selected.primitive) selected.primitive.setSelected(false);
    var previousChart = selected ? chartOf(selected) : null;
    selected = d || null;
    if (selected && selected.primitive) selected.primitive.setSelected(true);
    if (previousChart && previousChart !== (selected ? chartOf(selected) : mainChart)) repaint(previousChart);
    repaint(selected ? chartOf(selected) : mainChart);
    sidebarCall('onSelectionChange', selected);
  }

  function cancelUnfinished() {
    if (!unfinished) return false;
    var d = unfinished.drawing;
    unfinished = null;
    removeLocal(d);
    repaint(mainChart);
    return true;
  }

  function setTool(next) {
    var t = TOOLS.indexOf(next) === -1 ? 'cursor' : next;
    if (t !== tool && unfinished) cancelUnfinished();
    tool = t;
    if (tool !== 'cursor') select(null);
    if (mainChart && typeof mainChart.applyOptions === 'function') {
      try { mainChart.applyOptions({ handleScroll: { mouseWheel: true, pressedMouseMove: tool === 'cursor' } }); } catch (_) { /* gone */ }
    }
  }
  // Through the sidebar when it is there, so its buttons follow.
  function chooseTool(t) {
    var s = sidebar();
    if (s && typeof s.selectTool === 'function') sidebarCall('selectTool', t);
    else setTool(t);
  }
  function setChartDragging(on) {
    if (!mainChart || typeof mainChart.applyOptions !== 'function') return;
    try { mainChart.applyOptions({ handleScroll: { mouseWheel: true, pressedMouseMove: !!on && tool === 'cursor' } }); } catch (_) { /* gone */ }
  }

  // ---- pointer ------------------------------------------------------------------------------

  function localXY(e) {
    var box = container && container.getBoundingClientRect ? container.getBoundingClientRect() : { left: 0, top: 0 };
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  }
  function pointAt(x, y) {
    if (!mainChart || !candleSeries) return null;
    var ts = mainChart.timeScale();
    var time = null;
    var logical = null;
    var price = null;
    try { time = ts.coordinateToTime(x); } catch (_) { time = null; }
    try { logical = ts.coordinateToLogical(x); } catch (_) { logical = null; }
    try { price = candleSeries.coordinateToPrice(y); } catch (_) { price = null; }
    return {
      time: isNum(time) ? time : null,
      logical: isNum(logical) ? logical : null,
      price: isNum(price) ? price : null,
    };
  }
  function usable(p) { return !!p && isNum(p.price) && (p.time !== null || p.logical !== null); }

  function handleAt(d, x, y) {
    if (!d || !d.primitive || d.panelKey) return -1;
    var K = P();
    var radius = K ? K.HANDLE_RADIUS : 7;
    var edits = d.primitive.getEditPoints();
    for (var i = 0; i < edits.length; i++) {
      var px = K.pointToPx(mainChart, candleSeries, edits[i]);
      if (px && Math.hypot(px.x - x, px.y - y) <= radius) return i;
    }
    return -1;
  }
  function hitMain(x, y) {
    for (var i = drawings.length - 1; i >= 0; i--) {
      var d = drawings[i];
      if (d.panelKey || !d.primitive || !d.attachedTo) continue;
      try {
        if (d.primitive._hitTest(x, y)) return d;
      } catch (_) { /* a drawing without position is never hit */ }
    }
    return null;
  }

  function stop(e) {
    e.preventDefault();
    e.stopPropagation();
    if (typeof e.stopImmediatePropagation === 'function') e.stopImmediatePropagation();
  }

  function onMouseDown(e) {
    if (e.button !== undefined && e.button !== 0) return;
    var xy = localXY(e);
    var keys = global.KSV_keyDispatch;
    if (keys && typeof keys.hasPendingPick === 'function' && keys.hasPendingPick()) {
      var pickPoint = pointAt(xy.x, xy.y) || {};
      pickPoint.x = xy.x;
      pickPoint.y = xy.y;
      if (keys.takeChartClick(pickPoint)) stop(e);
      return;
    }
    if (!visible) return;
    // Also in the middle of another drawing: the tool change cancels it.
    if (e.shiftKey && tool !== 'ruler') chooseTool('ruler');
    var p = pointAt(xy.x, xy.y);
    if (tool === 'cursor') {
      var handle = handleAt(selected, xy.x, xy.y);
      if (handle !== -1) {
        drag = { mode: 'handle', index: handle, drawing: selected };
      } else {
        var hit = hitMain(xy.x, xy.y);
        if (!hit) {
          select(null);
          return;
        }
        select(hit);
        drag = { mode: 'move', drawing: hit, last: p };
      }
      stop(e);
      setChartDragging(false);
      return;
    }
    stop(e);
    if (!usable(p)) return;
    if (MULTI_CLICK[tool]) return multiClick(p);
    if (tool === 'horizontal') {
      select(null);
      var line = newDrawing('horizontal', { p1: p }, styleFor('horizontal'));
      add(line, true);
      save();
      repaint(mainChart);
      return;
    }
    if (tool === 'brush') {
      select(null);
      var rect = current.shape === 'rectangle';
      var d = rect ? newDrawing('rectangle', { p1: p, p2: p }, styleFor('rectangle')) : newDrawing('brush', { points: [p] }, styleFor('brush'));
      add(d, true);
      freeDrawing = { drawing: d, lastX: xy.x, lastY: xy.y };
      repaint(mainChart);
      return;
    }
    if (tool === 'text') openTextAdd(e, p);
  }

  function multiClick(p) {
    if (!unfinished || unfinished.tool !== tool) {
      if (unfinished) cancelUnfinished();
      select(null);
      var options = tool === 'ruler'
        ? { color: 'rgba(43, 127, 255, 0.2)', strokeColor: current.color || '#2b7fff' }
        : styleFor(tool);
      var fields = { p1: p, p2: p };
      if (tool === 'parallel') fields.p3 = p;
      var d = newDrawing(tool, fields, options);
      add(d, false);
      unfinished = { drawing: d, tool: tool, stage: 1 };
      repaint(mainChart);
      return;
    }
    var u = unfinished;
    if (u.stage === 1) {
      u.drawing.primitive.setPointAt(1, p);
      if (u.tool === 'parallel') {
        u.drawing.primitive.setPointAt(2, p);
        u.stage = 2;
        syncFromPrimitive(u.drawing);
        repaint(mainChart);
        return;
      }
    } else {
      u.drawing.primitive.setPointAt(2, p);
    }
    finishUnfinished();
  }
  function finishUnfinished() {
    var d = unfinished.drawing;
    unfinished = null;
    syncFromPrimitive(d);
    touch(d);
    record({ action: 'add', drawing: d });
    save();
    repaint(mainChart);
    chooseTool('cursor');
  }

  function onMouseMove(e) {
    if (!container || !mainChart) return;
    var xy = localXY(e);
    if (drag) {
      var p = pointAt(xy.x, xy.y);
      if (!p || !isNum(p.price)) return;
      var d = drag.drawing;
      if (drag.mode === 'handle') {
        if (!usable(p)) return;
        d.primitive.setPointAt(drag.index, p);
      } else {
        var last = drag.last;
        if (last && isNum(last.price)) {
          var dt = isNum(p.time) && isNum(last.time) ? p.time - last.time : 0;
          var dl = isNum(p.logical) && isNum(last.logical) ? p.logical - last.logical : 0;
          d.primitive.translate(dt, dl, p.price - last.price);
        }
        drag.last = p;
      }
      drag.moved = true;
      syncFromPrimitive(d);
      repaint(chartOf(d));
      return;
    }
    if (freeDrawing) {
      var fp = pointAt(xy.x, xy.y);
      if (!usable(fp)) return;
      var fd = freeDrawing.drawing;
      if (fd.type === 'rectangle') {
        fd.primitive.setPointAt(1, fp);
      } else {
        // Points closer than a couple of pixels add nothing visible; skipping them keeps long
        // strokes cheap to store, paint and hit-test.
        if (Math.hypot(xy.x - freeDrawing.lastX, xy.y - freeDrawing.lastY) < BRUSH_MIN_STEP_PX) return;
        fd.primitive.addPoint(fp);
        freeDrawing.lastX = xy.x;
        freeDrawing.lastY = xy.y;
      }
      syncFromPrimitive(fd);
      repaint(mainChart);
      return;
    }
    if (unfinished) {
      var up = pointAt(xy.x, xy.y);
      if (!usable(up)) return;
      unfinished.drawing.primitive.setPointAt(unfinished.stage, up);
      repaint(mainChart);
      return;
    }
    if (tool === 'cursor' && container.style && isInside(xy)) {
      var cursor = handleAt(selected, xy.x, xy.y) !== -1 ? 'pointer' : hitMain(xy.x, xy.y) ? 'move' : '';
      if (container.style.cursor !== cursor) container.style.cursor = cursor;
    }
  }
  function isInside(xy) {
    return xy.x >= 0 && xy.y >= 0 && xy.x <= (container.clientWidth || Infinity) && xy.y <= (container.clientHeight || Infinity);
  }

  function onMouseUp() {
    if (drag) {
      var d = drag.drawing;
      var moved = drag.moved;
      drag = null;
      setChartDragging(true);
      if (moved) {
        touch(d);
        save();
      }
    }
    if (freeDrawing) {
      var fd = freeDrawing.drawing;
      freeDrawing = null;
      syncFromPrimitive(fd);
      touch(fd);
      save();
      repaint(mainChart);
    }
  }

  function containerCentre() {
    var box = container && container.getBoundingClientRect ? container.getBoundingClientRect() : null;
    return box ? { x: box.left + box.width / 2, y: box.top + box.height / 2 } : { x: 100, y: 100 };
  }

  function openTextAdd(e, p) {
    var opened = sidebarCall('openTextModal', {
      anchorX: e.clientX, anchorY: e.clientY, initialText: '', initialColor: textColour(), initialFontSize: 14, initialBold: false,
      title: 'Add Text', confirmLabel: 'Add',
      onConfirm: function (text, style) {
        var s = style || {};
        var d = newDrawing('text', { p1: p, text: text }, { color: s.color || '#ffffff', fontSize: s.fontSize || 14, bold: !!s.bold });
        add(d, true);
        save();
        repaint(mainChart);
        chooseTool('cursor');
      },
      onCancel: function () { chooseTool('cursor'); },
    });
    if (opened === undefined && !(sidebar() && typeof sidebar().openTextModal === 'function')) chooseTool('cursor');
  }
  function textColour() {
    var c = current.color;
    return typeof c === 'string' && c ? c : '#ffffff';
  }

  function onDblClick(e) {
    if (!visible || tool !== 'cursor') return;
    var xy = localXY(e);
    var hit = hitMain(xy.x, xy.y);
    if (!hit || hit.type !== 'text') return;
    stop(e);
    select(hit);
    var o = hit.primitive.options();
    var at = P().pointToPx(mainChart, candleSeries, hit.p1);
    var box = container.getBoundingClientRect();
    var anchor = at ? { x: box.left + at.x, y: box.top + at.y } : containerCentre();
    sidebarCall('openTextModal', {
      anchorX: anchor.x, anchorY: anchor.y, initialText: hit.primitive.getText(), initialColor: o.color || '#ffffff',
      initialFontSize: o.fontSize || 14, initialBold: !!o.bold, title: 'Edit Text', confirmLabel: 'Save',
      onConfirm: function (text, style) {
        var s = style || {};
        hit.primitive.setText(text);
        hit.primitive.setOptions({ color: s.color || o.color, fontSize: s.fontSize || o.fontSize, bold: !!s.bold });
        syncFromPrimitive(hit);
        touch(hit);
        save();
        repaint(mainChart);
      },
      onCancel: function () {},
    });
  }

  // ---- keyboard -----------------------------------------------------------------------------

  function isFormField(el) {
    var keys = global.KSV_keyDispatch;
    if (keys && typeof keys.isFormField === 'function') return keys.isFormField(el);
    if (!el || el.nodeType !== 1) return false;
    var tag = el.tagName.toLowerCase();
    return el.isContentEditable || tag === 'input' || tag === 'textarea' || tag === 'select';
  }
  // Ctrl or Cmd with Z, Y, C and V belong to the drawings.
  function onCommandKey(e) {
    if (e.defaultPrevented || !(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey) return;
    if (isFormField(e.target) || isFormField(global.document && global.document.activeElement)) return;
    var k = String(e.key || '').toLowerCase();
    var done = false;
    if (k === 'z') done = undo();
    else if (k === 'y') done = redo();
    else if (k === 'c' && selected) { copySelected(); done = true; }
    else if (k === 'v' && clipboard) { paste(); done = true; }
    if (done) e.preventDefault();
  }
  function wireKeys() {
    var keys = global.KSV_keyDispatch;
    if (keys && typeof keys.register === 'function') {
      keys.register({
        id: 'drawingInProgress', rank: keys.RANK.drawingInProgress,
        isActive: function () { return !!unfinished; },
        onEscape: function () { return cancelUnfinished(); },
      });
      keys.register({
        id: 'drawingTool', rank: keys.RANK.drawingTool,
        isActive: function () { return true; },
        onEscape: function () {
          if (tool === 'cursor') return false;
          chooseTool('cursor');
          return true;
        },
        onKey: function (e) {
          if ((e.key === 'Delete' || e.key === 'Backspace') && selected) {
            deleteSelected();
            return true;
          }
          return false;
        },
      });
    } else if (global.document) {
      global.document.addEventListener('keydown', function (e) {
        if (e.defaultPrevented || isFormField(e.target)) return;
        if (e.key === 'Escape') {
          var did = cancelUnfinished();
          if (tool !== 'cursor') { chooseTool('cursor'); did = true; }
          if (did) e.preventDefault();
        } else if ((e.key === 'Delete' || e.key === 'Backspace') && selected && !e.ctrlKey && !e.metaKey && !e.altKey) {
          deleteSelected();
          e.preventDefault();
        }
      });
    }
    global.addEventListener('keydown', onCommandKey);
  }

  // ---- copy and paste -----------------------------------------------------------------------

  function copySelected() {
    if (!selected) return;
    syncFromPrimitive(selected);
    var d = selected;
    clipboard = {
      type: d.type, p1: copyPoint(d.p1), p2: copyPoint(d.p2), p3: copyPoint(d.p3),
      points: d.points ? d.points.map(copyPoint) : null, text: d.text,
      options: d.primitive ? d.primitive.options() : Object.assign({}, d.options),
    };
  }
  function offsetPoint(p) {
    if (!p) return p;
    var K = P();
    var px = K ? K.pointToPx(mainChart, candleSeries, p) : null;
    if (!px) return copyPoint(p);
    var moved = pointAt(px.x + PASTE_OFFSET_PX, px.y + PASTE_OFFSET_PX);
    if (!moved || !isNum(moved.price)) return copyPoint(p);
    return {
      time: moved.time !== null ? moved.time : null,
      logical: moved.logical !== null ? moved.logical : p.logical,
      price: moved.price,
    };
  }
  function paste() {
    if (!clipboard) return null;
    var c = clipboard;
    var fields = { p1: offsetPoint(c.p1), p2: offsetPoint(c.p2), p3: offsetPoint(c.p3), text: c.text };
    if (c.points) fields.points = c.points.map(offsetPoint);
    var d = newDrawing(c.type, fields, Object.assign({}, c.options));
    add(d, true);
    save();
    select(d);
    return d;
  }

  // ---- restore ------------------------------------------------------------------------------

  function restore() {
    var list = readStored(true);
    var attempt = function () {
      if (!candleSeries) {
        setTimeout(attempt, RESTORE_DELAY_MS);
        return;
      }
      var known = {};
      drawings.forEach(function (d) { known[d.id] = true; });
      var gone = {};
      readRemoved().forEach(function (id) { gone[id] = true; });
      list.forEach(function (rec) {
        if (known[rec.id] || gone[rec.id]) return;
        var d = fromRecord(rec);
        drawings.push(d);
        attach(d);
      });
      repaintAll();
    };
    setTimeout(attempt, RESTORE_DELAY_MS);
  }

  // ---- public -------------------------------------------------------------------------------

  function init(chart, series) {
    if (initDone) return;
    initDone = true;
    mainChart = chart || null;
    candleSeries = series || null;
    var doc = global.document;
    container = doc ? doc.getElementById('chartMain') : null;
    if (mainChart && typeof mainChart.container !== 'function') {
      mainChart.container = function () { return container; };
    }
    restore();
    if (!container) {
      console.warn('[KSV_drawingManager] Main chart container not found!');
    } else {
      container.addEventListener('mousedown', onMouseDown, true);
      container.addEventListener('dblclick', onDblClick, true);
      global.addEventListener('mousemove', onMouseMove, true);
      global.addEventListener('mouseup', onMouseUp, true);
    }
    wireKeys();
    global.addEventListener('storage', onStorage);
  }

  function deleteSelected() {
    if (!selected) return;
    var d = selected;
    var index = drawings.indexOf(d);
    record({ action: 'delete', drawing: d, index: index });
    var chart = chartOf(d);
    removeDrawing(d);
    save();
    repaint(chart);
    sidebarCall('onSelectionChange', null);
  }

  function clearAll() {
    settleDrawingInProgress();
    if (!drawings.length) return;
    record({ action: 'delete-all', drawings: drawings.slice() });
    drawings.slice().forEach(removeDrawing);
    selected = null;
    save();
    repaintAll();
    sidebarCall('onSelectionChange', null);
  }

  function setVisibility(on) {
    visible = !!on;
    if (visible) drawings.forEach(attach);
    else drawings.forEach(detach);
    repaintAll();
  }

  function setSelectedOptions(partial) {
    if (!selected || !selected.primitive) return;
    selected.primitive.setOptions(partial || {});
    syncFromPrimitive(selected);
    touch(selected);
    save();
    repaint(chartOf(selected));
  }

  function registerIndicatorPanelTarget(panelKey, chart, series) {
    if (!panelKey || !chart || !series) return;
    var prev = targets[panelKey];
    if (prev && prev.chart === chart && prev.series === series) return;
    targets[panelKey] = { chart: chart, series: series };
    var changed = false;
    drawings.forEach(function (d) {
      if (d.panelKey !== panelKey) return;
      if (d.attachedTo && d.attachedTo !== series) {
        detach(d);
        d.primitive = null;
      }
      if (!d.attachedTo) {
        attach(d);
        changed = true;
      }
    });
    if (changed) repaint(chart);
  }

  function createHorizontalLineFromIndicatorPoint(panelKey, point, chart, series) {
    if (tool !== 'horizontal' || current.orientation === 'vertical') return null;
    if (!point || !isNum(point.price) || !chart || !series || !panelKey || panelKey === 'oiAggregated') return null;
    select(null);
    registerIndicatorPanelTarget(panelKey, chart, series);
    var opts = styleFor('horizontal');
    opts.orientation = 'horizontal';
    var d = newDrawing('horizontal', { p1: { time: isNum(point.time) ? point.time : null, logical: isNum(point.logical) ? point.logical : null, price: point.price }, panelKey: panelKey }, opts);
    add(d, true);
    save();
    repaint(chart);
    return d;
  }

  function selectIndicatorDrawingAt(panelKey, x, y) {
    if (tool !== 'cursor' || !visible) return false;
    for (var i = drawings.length - 1; i >= 0; i--) {
      var d = drawings[i];
      if (d.panelKey !== panelKey || !d.primitive || !d.attachedTo) continue;
      if (d.primitive._hitTest(x, y)) {
        select(d);
        return true;
      }
    }
    return false;
  }

  function createVerticalLineFromExternalPoint(point) {
    if (tool !== 'horizontal' || current.orientation !== 'vertical') return null;
    if (!point || !isNum(point.price)) return null;
    var time = isNum(point.time) ? point.time : null;
    var logical = isNum(point.logical) ? point.logical : null;
    if (time === null && logical === null) return null;
    select(null);
    var d = newDrawing('horizontal', { p1: { time: time, logical: logical, price: point.price } }, styleFor('horizontal'));
    add(d, true);
    save();
    repaint(mainChart);
    return d;
  }

  function getVerticalLines() {
    if (!visible) return [];
    var out = [];
    for (var i = 0; i < drawings.length; i++) {
      var d = drawings[i];
      if (d.type !== 'horizontal' || d.panelKey) continue;
      var o = d.primitive ? d.primitive.options() : d.options || {};
      if (o.orientation !== 'vertical') continue;
      var p = d.primitive ? d.primitive.p : d.p1;
      if (!p || (!isNum(p.time) && !isNum(p.logical))) continue;
      out.push({ time: isNum(p.time) ? p.time : null, logical: isNum(p.logical) ? p.logical : null, color: o.color, lineWidth: o.lineWidth, lineStyle: o.lineStyle });
    }
    return out;
  }

  global.KSV_drawingManager = {
    init: init,
    setTool: setTool,
    getTool: function () { return tool; },
    setCurrentColor: function (color) { if (typeof color === 'string' && color) current.color = color; },
    setCurrentOptions: function (partial) { Object.assign(current, partial || {}); },
    getCurrentOptions: function () { return Object.assign({}, current); },
    getCursorVariant: function () { return cursorVariant; },
    setCursorVariant: function (v) { cursorVariant = v === 'cursor' || v === 'dot' ? v : 'cross'; },
    getSelected: function () { return selected; },
    deleteSelected: deleteSelected,
    setSelectedOptions: setSelectedOptions,
    isVisible: function () { return visible; },
    setVisibility: setVisibility,
    clearAll: clearAll,
    undo: undo,
    redo: redo,
    copySelected: copySelected,
    paste: paste,
    cancelDrawing: cancelUnfinished,
    getDrawings: function () { return drawings.slice(); },
    registerIndicatorPanelTarget: registerIndicatorPanelTarget,
    createHorizontalLineFromIndicatorPoint: createHorizontalLineFromIndicatorPoint,
    selectIndicatorDrawingAt: selectIndicatorDrawingAt,
    createVerticalLineFromExternalPoint: createVerticalLineFromExternalPoint,
    getVerticalLines: getVerticalLines,
  };
})(typeof window !== 'undefined' ? window : globalThis);
