// One owner for the page's Escape, Space and shortcut keys and for the next click on the main
// chart. Features register layers; a key press goes to the active layers in rank order and stops
// at the first that takes it, so one press does one thing, the topmost first.
(function (global) {
  'use strict';

  var RANK = Object.freeze({
    dialog: 10,
    login: 20,
    textModal: 30,
    popover: 40,
    drawer: 50,
    drawingInProgress: 60,
    drawingTool: 70,
    replay: 80,
  });

  var layers = [];
  var serial = 0;
  var pick = null;

  function warn(what, err) {
    if (global.console && typeof global.console.warn === 'function') global.console.warn('[keys] ' + what + ' failed', err);
  }

  function call(layer, member, arg) {
    var fn = layer[member];
    if (typeof fn !== 'function') return false;
    try {
      return fn.call(layer, arg) === true;
    } catch (err) {
      warn(layer.id + '.' + member, err);
      return false;
    }
  }

  function isActive(layer) {
    if (typeof layer.isActive !== 'function') return true;
    try {
      return !!layer.isActive();
    } catch (err) {
      warn(layer.id + '.isActive', err);
      return false;
    }
  }

  function ordered() {
    return layers.slice().sort(function (a, b) { return a.rank - b.rank || a.seq - b.seq; });
  }

  function register(spec) {
    var s = spec || {};
    var rank = Number(s.rank);
    var layer = {
      id: s.id == null ? '' : String(s.id),
      rank: isFinite(rank) ? rank : RANK.drawingTool,
      seq: serial++,
      isActive: s.isActive,
      onEscape: s.onEscape,
      onSpace: s.onSpace,
      onKey: s.onKey,
    };
    layers.push(layer);
    return function unregister() {
      var i = layers.indexOf(layer);
      if (i !== -1) layers.splice(i, 1);
    };
  }

  // A new pick replaces the old one, which is told it was cancelled.
  function setPendingPick(spec) {
    var s = spec || {};
    var previous = pick;
    pick = { id: s.id == null ? '' : String(s.id), onPick: s.onPick, onCancel: s.onCancel };
    if (previous && previous.id !== pick.id) runPick(previous, 'onCancel');
  }
  function clearPendingPick(id) {
    if (!pick) return;
    if (id == null || String(id) === pick.id) pick = null;
  }
  function hasPendingPick() { return !!pick; }
  function runPick(p, member, arg) {
    if (typeof p[member] !== 'function') return;
    try {
      p[member](arg);
    } catch (err) {
      warn('pick ' + p.id + '.' + member, err);
    }
  }
  function takeChartClick(point) {
    if (!pick) return false;
    var p = pick;
    pick = null;
    runPick(p, 'onPick', point);
    return true;
  }
  function cancelPick() {
    if (!pick) return false;
    var p = pick;
    pick = null;
    runPick(p, 'onCancel');
    return true;
  }

  function isFormField(el) {
    if (!el || el.nodeType !== 1) return false;
    if (el.isContentEditable) return true;
    var editable = typeof el.closest === 'function' ? el.closest('[contenteditable]') : null;
    if (editable && String(editable.getAttribute('contenteditable')).toLowerCase() !== 'false') return true;
    var tag = String(el.tagName || '').toLowerCase();
    return tag === 'input' || tag === 'textarea' || tag === 'select';
  }
  // Fields that take typed text (not buttons, boxes, ranges or selects).
  var TEXT_INPUT_TYPES = ['', 'text', 'search', 'email', 'password', 'url', 'tel', 'number'];
  function isTextField(el) {
    if (!el || el.nodeType !== 1 || el.disabled || el.readOnly) return false;
    var tag = String(el.tagName || '').toLowerCase();
    if (tag === 'textarea') return true;
    return tag === 'input' && TEXT_INPUT_TYPES.indexOf(String(el.getAttribute('type') || '').toLowerCase()) !== -1;
  }

  // Keys typed towards a field before it has the focus: the pointer rests on the field (a press
  // can reach the page after the keys that followed it), or was pressed on it or on an element
  // marked data-text-target (a control that opens a field, like a sign-in) less than a moment ago.
  // Those keys never reach a shortcut; their letters go into the field that takes the focus next.
  var TOWARDS_MS = 1500;
  var hover = null; // {field, x, y}: the text field the pointer entered, and where
  var towards = null; // {until, keys}
  function clock() { return global.performance && typeof global.performance.now === 'function' ? global.performance.now() : Date.now(); }
  // A press in the field that has the focus already asks for nothing: its keys come with the focus,
  // and once that field lets go (Escape closing its drawer) the keys are the shortcuts' again.
  function pressTarget(t) {
    if (isTextField(t)) return t.ownerDocument && t.ownerDocument.activeElement === t ? null : t;
    return t && typeof t.closest === 'function' ? t.closest('[data-text-target]') : null;
  }
  function onPointerOver(e) { hover = isTextField(e.target) ? { field: e.target, x: e.clientX, y: e.clientY } : null; }
  // The field still under a resting pointer: a drawer that closes under it fires no pointer event,
  // and the keys typed next are the chart's again.
  function hoveredField() {
    if (!hover) return null;
    var field = hover.field;
    var doc = field.ownerDocument;
    if (!field.isConnected || !isTextField(field) || !doc || typeof doc.elementFromPoint !== 'function') return null;
    var at = doc.elementFromPoint(hover.x, hover.y);
    return at && (at === field || field.contains(at)) ? field : null;
  }
  function onPointerDown(e) {
    towards = pressTarget(e.target) ? { until: clock() + TOWARDS_MS, keys: towards ? towards.keys : '' } : null;
  }
  function isPrintable(e) {
    return typeof e.key === 'string' && e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
  }
  function insertInto(field, text) {
    if (!text) return;
    try {
      var start = typeof field.selectionStart === 'number' ? field.selectionStart : field.value.length;
      var end = typeof field.selectionEnd === 'number' ? field.selectionEnd : start;
      field.setRangeText(text, start, end, 'end');
    } catch (_) {
      field.value = String(field.value || '') + text;
    }
    field.dispatchEvent(new global.Event('input', { bubbles: true }));
  }
  function onFocusIn(e) {
    var field = e.target;
    if (!towards || !isTextField(field)) return;
    var keys = towards.keys;
    towards = null;
    insertInto(field, keys);
  }
  // Takes the press when it is typed towards a field; true when it did.
  function typedTowardsField(e) {
    if (towards && clock() > towards.until) towards = null;
    var field = towards ? null : hoveredField();
    if (!towards && !field) return false;
    if (e.key === 'Escape' || e.key === 'Esc' || e.key === 'Tab') return false;
    if (!isPrintable(e)) return !!towards && !(e.altKey || e.ctrlKey || e.metaKey);
    if (towards) {
      towards.keys += e.key;
      return true;
    }
    try {
      field.focus();
    } catch (_) { return false; }
    if (field.ownerDocument.activeElement !== field) return false;
    insertInto(field, e.key);
    return true;
  }

  function focusTarget(e) {
    var doc = global.document;
    var active = doc && doc.activeElement;
    return isFormField(e.target) ? e.target : active;
  }

  // While a modal layer is up, nothing behind it gets Space or shortcuts.
  function activeModal(list) {
    for (var i = 0; i < list.length; i++) {
      if (list[i].rank <= RANK.textModal && isActive(list[i])) return true;
    }
    return false;
  }

  function offer(list, member, e, filter) {
    for (var i = 0; i < list.length; i++) {
      var layer = list[i];
      if (filter && !filter(layer)) continue;
      if (typeof layer[member] !== 'function' || !isActive(layer)) continue;
      if (call(layer, member, e)) return true;
    }
    return false;
  }

  // Escape from a text field only closes what sits above the page (dialogs, modals, popovers)
  // or cancels a pick; the field may use Escape itself otherwise.
  function escape(e, inField) {
    var list = ordered();
    var above = function (l) { return l.rank <= RANK.dialog; };
    var rest = function (l) { return l.rank > RANK.dialog && (!inField || l.rank < RANK.drawer); };
    return offer(list, 'onEscape', e, above) || cancelPick() || offer(list, 'onEscape', e, rest);
  }

  function space(e) {
    var list = ordered();
    if (activeModal(list)) return offer(list, 'onSpace', e, function (l) { return l.rank <= RANK.textModal; });
    var replayFirst = list.filter(function (l) { return l.id === 'replay' || l.rank === RANK.replay; });
    var others = list.filter(function (l) { return replayFirst.indexOf(l) === -1; });
    return offer(replayFirst.concat(others), 'onSpace', e);
  }

  function isKeyA(e) {
    return e.code === 'KeyA' || String(e.key || '').toLowerCase() === 'a';
  }

  function shortcut(e) {
    var list = ordered();
    var modal = activeModal(list);
    if (e.altKey && !e.ctrlKey && !e.metaKey && isKeyA(e)) {
      if (modal) return false;
      return offer(list, 'onKey', e, function (l) { return l.id === 'assistant'; });
    }
    if (e.altKey || e.ctrlKey || e.metaKey) return false;
    if (modal) return offer(list, 'onKey', e, function (l) { return l.rank <= RANK.textModal; });
    return offer(list, 'onKey', e, function (l) { return l.id !== 'assistant'; });
  }

  function isSpace(e) {
    return e.key === ' ' || e.key === 'Spacebar' || (e.code === 'Space' && !e.key);
  }

  // Ctrl+Z and Ctrl+Shift+Z in a text field belong to the field's own history. The desktop
  // window's engine announces that undo (a "historyUndo" beforeinput) and then leaves the text as
  // it was, while the same command through the editing API works; so the field's history is
  // driven from here in every engine, and the press never reaches the drawings' undo.
  function fieldHistoryCommand(e) {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || String(e.key || '').toLowerCase() !== 'z') return null;
    return e.shiftKey ? 'redo' : 'undo';
  }
  function isEditableText(el) {
    if (!el || el.nodeType !== 1) return false;
    return isTextField(el) || (isFormField(el) && !/^(input|textarea|select)$/i.test(String(el.tagName || '')));
  }
  function runFieldHistory(command) {
    var doc = global.document;
    try {
      if (doc && typeof doc.execCommand === 'function') doc.execCommand(command);
    } catch (_) { /* an engine without the command: the press still stays in the field */ }
  }

  // Presses another handler already took (defaultPrevented) are left alone.
  function handleKeydown(e) {
    if (!e || e.defaultPrevented || e.isComposing) return false;
    var field = focusTarget(e);
    var inField = isFormField(field);
    var taken = false;
    if (e.key === 'Escape' || e.key === 'Esc') {
      taken = escape(e, inField);
    } else if (inField) {
      var command = fieldHistoryCommand(e);
      if (!command || !isEditableText(field)) return false;
      runFieldHistory(command);
      taken = true;
    } else if (typedTowardsField(e)) {
      taken = true;
    } else if (isSpace(e)) {
      if (e.altKey || e.ctrlKey || e.metaKey) return false;
      taken = space(e);
    } else {
      taken = shortcut(e);
    }
    if (taken && typeof e.preventDefault === 'function') e.preventDefault();
    return taken;
  }

  if (global.document && typeof global.document.addEventListener === 'function') {
    global.document.addEventListener('keydown', handleKeydown);
    global.document.addEventListener('pointerover', onPointerOver, true);
    global.document.addEventListener('pointerdown', onPointerDown, true);
    global.document.addEventListener('focusin', onFocusIn, true);
  }

  global.KSV_keyDispatch = {
    RANK: RANK,
    register: register,
    setPendingPick: setPendingPick,
    clearPendingPick: clearPendingPick,
    hasPendingPick: hasPendingPick,
    takeChartClick: takeChartClick,
    isFormField: isFormField,
  };
})(typeof window !== 'undefined' ? window : globalThis);
