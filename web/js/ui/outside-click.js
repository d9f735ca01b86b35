// One owner for "a press elsewhere closes it". Popovers, menus and modals register their root,
// the triggers that open them and how they close; one document listener per gesture closes every
// open registration the press landed outside of, the topmost first. The gesture (pointer-down or
// click) and the phase stay each registration's own: a press that an inner element keeps from
// bubbling still reaches the registrations that listen while capturing.
(function (global) {
  'use strict';

  var RANK = Object.freeze({
    dialog: 10,
    login: 20,
    textModal: 30,
    popover: 40,
    drawer: 50,
  });

  var entries = [];
  var serial = 0;

  function warn(what, err) {
    if (global.console && typeof global.console.warn === 'function') global.console.warn('[outside-click] ' + what + ' failed', err);
  }

  // Roots and triggers may be elements, ids or functions giving either (or lists of them): they
  // are looked up at each press, so an element mounted later is found.
  function resolve(spec, out) {
    if (spec == null) return out;
    if (typeof spec === 'function') {
      try {
        return resolve(spec(), out);
      } catch (err) {
        warn('lookup', err);
        return out;
      }
    }
    if (typeof spec === 'string') {
      var doc = global.document;
      var el = doc && doc.getElementById(spec);
      if (el) out.push(el);
      return out;
    }
    if (Array.isArray(spec)) {
      for (var i = 0; i < spec.length; i++) resolve(spec[i], out);
      return out;
    }
    if (spec.nodeType === 1) out.push(spec);
    return out;
  }

  // The composed path also counts: a target its own handler has already taken out of the page
  // was still pressed inside.
  function holds(elements, target, path) {
    for (var i = 0; i < elements.length; i++) {
      var el = elements[i];
      if (target && (el === target || (typeof el.contains === 'function' && el.contains(target)))) return true;
      if (path.indexOf(el) !== -1) return true;
    }
    return false;
  }

  function isOpen(entry) {
    if (typeof entry.isOpen !== 'function') return true;
    try {
      return !!entry.isOpen();
    } catch (err) {
      warn(entry.id + '.isOpen', err);
      return false;
    }
  }

  function register(spec) {
    var s = spec || {};
    var rank = Number(s.rank);
    var entry = {
      id: s.id == null ? '' : String(s.id),
      root: s.root,
      triggers: s.triggers,
      close: s.close,
      isOpen: s.isOpen,
      rank: isFinite(rank) ? rank : RANK.popover,
      on: s.on === 'click' ? 'click' : 'pointerdown',
      capture: !!s.capture,
      seq: serial++,
    };
    entries.push(entry);
    return function unregister() {
      var i = entries.indexOf(entry);
      if (i !== -1) entries.splice(i, 1);
    };
  }

  // Decided before any closes, so that one close cannot change what the next one sees.
  function handlePress(e, gesture, capture) {
    if (!e) return [];
    var target = e.target || null;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var due = entries.filter(function (entry) {
      if (entry.on !== gesture || entry.capture !== !!capture || typeof entry.close !== 'function') return false;
      if (!isOpen(entry)) return false;
      return !holds(resolve([entry.root, entry.triggers], []), target, path);
    }).sort(function (a, b) { return a.rank - b.rank || a.seq - b.seq; });
    due.forEach(function (entry) {
      try {
        entry.close(e);
      } catch (err) {
        warn(entry.id + '.close', err);
      }
    });
    return due.map(function (entry) { return entry.id; });
  }

  var doc = global.document;
  if (doc && typeof doc.addEventListener === 'function') {
    ['pointerdown', 'click'].forEach(function (gesture) {
      doc.addEventListener(gesture, function (e) { handlePress(e, gesture, true); }, true);
      doc.addEventListener(gesture, function (e) { handlePress(e, gesture, false); });
    });
  }

  global.KSV_outsideClick = {
    RANK: RANK,
    register: register,
  };
})(typeof window !== 'undefined' ? window : globalThis);
