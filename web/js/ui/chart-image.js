// One image of the chart panels, composed from their canvases with each panel's title written at
// its label bar: the share menu draws it under a header with the chart's name and logo, the
// assistant without one. The pointer's crosshair and magnifier are never in it. What the two
// differ in (area, scale, colours, header, labels, failure texts) comes in as options.
(function (global) {
  'use strict';

  var doc = global.document;
  var HEADER_FONT = '600 14px Inter, system-ui, sans-serif';
  var MARK_FONT = '500 10px Inter, system-ui, sans-serif';
  var LABEL_FONT = '11px sans-serif';

  function fail(text) { return new Error(text); }

  function shownStyle(node) {
    var cs = global.getComputedStyle(node);
    return cs.display !== 'none' && cs.visibility !== 'hidden' && cs.visibility !== 'collapse' ? cs : null;
  }
  // A node in a hidden panel is off screen whatever its own style says.
  function inShownPanel(node) {
    var panel = typeof node.closest === 'function' ? node.closest('.panel') : null;
    return !panel || !!shownStyle(panel);
  }

  // The panel stack's box, or its part inside the window.
  function area(stack, clipToWindow) {
    var box = stack.getBoundingClientRect();
    var left = box.left;
    var top = box.top;
    var right = box.right;
    var bottom = box.bottom;
    if (clipToWindow) {
      left = Math.max(0, left);
      top = Math.max(0, top);
      right = Math.min(global.innerWidth || right, right);
      bottom = Math.min(global.innerHeight || bottom, bottom);
    }
    return { left: left, top: top, bottom: bottom, width: right - left, height: bottom - top };
  }

  function drawHeader(c, h, width) {
    c.font = HEADER_FONT;
    c.fillStyle = h.titleColor;
    c.textBaseline = 'alphabetic';
    c.fillText(h.title, 16, 27);
    if (h.logo) {
      var lw = Math.min(92, (h.logo.naturalWidth / h.logo.naturalHeight) * 20);
      c.save();
      if (h.blackLogo) c.filter = 'brightness(0)';
      c.drawImage(h.logo, Math.max(16, width - 16 - lw), 12, lw, 20);
      c.restore();
    } else {
      c.font = MARK_FONT;
      c.fillStyle = h.markColor;
      c.textAlign = 'right';
      c.fillText(h.mark, Math.max(16, width - 16), 27);
      c.textAlign = 'left';
    }
  }

  // The rows of each shown panel that the screen shows: a panel pinned at the stack's top or foot
  // (a paged stack's price and time-axis panels) covers whatever scrolls under it, so the others
  // keep only their rows between the pinned ones, and one wholly under them is left out.
  function visibleRows(stack, at) {
    var panels = Array.prototype.filter.call(stack.children, function (el) {
      return el.classList && el.classList.contains('panel') && !!shownStyle(el);
    });
    var boxes = panels.map(function (el) {
      var r = el.getBoundingClientRect();
      return { el: el, top: r.top, bottom: r.bottom, pinned: global.getComputedStyle(el).position === 'sticky' };
    });
    var rows = new Map();
    boxes.forEach(function (b) {
      var top = -Infinity;
      var bottom = Infinity;
      if (!b.pinned) {
        boxes.forEach(function (p) {
          if (!p.pinned || p === b || p.bottom <= Math.max(top, b.top) || p.top >= Math.min(bottom, b.bottom)) return;
          if (p.top + p.bottom <= b.top + b.bottom) top = Math.max(top, p.bottom);
          else bottom = Math.min(bottom, p.top);
        });
      }
      rows.set(b.el, { top: top, bottom: bottom });
    });
    return rows;
  }
  function rowsOf(rows, node) {
    var panel = typeof node.closest === 'function' ? node.closest('.panel') : null;
    return panel && rows.has(panel) ? rows.get(panel) : undefined;
  }

  function drawCanvases(c, stack, at, top, rows) {
    var drawn = 0;
    Array.prototype.forEach.call(stack.querySelectorAll('canvas'), function (cv) {
      if (!cv.width || !cv.height) return;
      var r = cv.getBoundingClientRect();
      if (!(r.width > 0) || !(r.height > 0)) return;
      var cs = shownStyle(cv);
      var alpha = cs ? Number(cs.opacity) : 0;
      if (!cs || !(alpha > 0) || !inShownPanel(cv)) return;
      var seen = rowsOf(rows, cv);
      var y0 = seen ? Math.max(r.top, seen.top) : r.top;
      var y1 = seen ? Math.min(r.bottom, seen.bottom) : r.bottom;
      if (!(y1 > y0)) return;
      try {
        c.save();
        if (y0 > r.top || y1 < r.bottom) {
          c.beginPath();
          c.rect(r.left - at.left, y0 - at.top + top, r.width, y1 - y0);
          c.clip();
        }
        c.globalAlpha = Math.min(1, alpha);
        c.drawImage(cv, r.left - at.left, r.top - at.top + top, r.width, r.height);
        drawn++;
      } catch (_) { /* a canvas that cannot be read is left out */ } finally {
        c.restore();
      }
    });
    c.globalAlpha = 1;
    return drawn;
  }

  function labelText(label, main) {
    if (label.id === 'mainPanelLabel' || label.classList.contains('main-panel-label')) return main;
    var title = label.querySelector('.muted');
    return String((title || label).textContent || '').trim();
  }

  // Each shown label bar lying wholly inside the part of its panel the screen shows, as a boxed
  // line of text at its place.
  function drawLabels(c, stack, at, top, edge, o, rows) {
    c.font = LABEL_FONT;
    c.textBaseline = 'alphabetic';
    c.textAlign = 'left';
    Array.prototype.forEach.call(stack.querySelectorAll('.panel-label'), function (label) {
      if (!shownStyle(label) || !inShownPanel(label)) return;
      var r = label.getBoundingClientRect();
      if (!(r.width > 0) || r.top < at.top || r.bottom > at.bottom) return;
      var seen = rowsOf(rows, label);
      if (seen && (r.top < seen.top - 0.5 || r.bottom > seen.bottom + 0.5)) return;
      var text = labelText(label, o.main);
      if (!text) return;
      var x = r.left - at.left;
      var y = r.top - at.top + top;
      var w = Math.min(c.measureText(text).width + 12, edge - x);
      if (!(w > 12)) return;
      c.fillStyle = o.boxColor;
      c.fillRect(x, y, w, 23);
      c.fillStyle = o.textColor;
      c.fillText(text, x + 6, y + 15);
    });
  }

  /**
   * The composed image of a panel stack. Options:
   *   clipToWindow: only the part of the stack inside the window;
   *   minSide: the least width and height of that area (it must be more than 0 in any case);
   *   scale(width, height): image pixels per CSS pixel for an area of that size;
   *   background: the fill under everything;
   *   header: {height, title, titleColor, logo (a loaded image or null), blackLogo, mark, markColor},
   *     drawn above the panels, or null;
   *   labels: {main (the main panel's text; empty leaves its label out), boxColor, textColor},
   *     or null for none;
   *   failures: {area, context, empty} texts; without `empty` an image with no panel drawn is kept.
   * Returns {canvas, drawn}; throws an Error with the failure's text.
   */
  function compose(stack, o) {
    var at = area(stack, !!o.clipToWindow);
    var min = o.minSide || 0;
    if (!(at.width > 0 && at.width >= min) || !(at.height > 0 && at.height >= min)) throw fail(o.failures.area);
    var top = o.header ? o.header.height : 0;
    var width = at.width;
    var height = at.height + top;
    var scale = o.scale(width, height);
    var canvas = doc.createElement('canvas');
    canvas.width = Math.max(1, Math.round(width * scale));
    canvas.height = Math.max(1, Math.round(height * scale));
    var c = canvas.getContext('2d');
    if (!c) throw fail(o.failures.context);
    c.fillStyle = o.background;
    c.fillRect(0, 0, canvas.width, canvas.height);
    c.scale(scale, scale);
    if (o.header) drawHeader(c, o.header, width);
    c.save();
    c.beginPath();
    c.rect(0, top, width, height - top);
    c.clip();
    var rows = visibleRows(stack, at);
    var actions = global.KSV_actions;
    var drawn = actions && typeof actions.paintForCapture === 'function'
      ? actions.paintForCapture(function () { return drawCanvases(c, stack, at, top, rows); })
      : drawCanvases(c, stack, at, top, rows);
    c.restore();
    if (!drawn && o.failures.empty) throw fail(o.failures.empty);
    if (o.labels) drawLabels(c, stack, at, top, canvas.width / scale, o.labels, rows);
    return { canvas: canvas, drawn: drawn };
  }

  function toBlob(canvas, failure) {
    return new Promise(function (resolve, reject) {
      canvas.toBlob(function (blob) {
        if (blob) resolve(blob);
        else reject(fail(failure));
      }, 'image/png');
    });
  }

  // A PNG data address of at most maxChars characters, shrinking the image to 0.8 of its size
  // while it is longer and wider than minWidth.
  function toDataUrlWithin(canvas, maxChars, minWidth, failure) {
    var url = canvas.toDataURL('image/png');
    var w = canvas.width;
    var h = canvas.height;
    while (url.length > maxChars && w > minWidth) {
      w = Math.round(w * 0.8);
      h = Math.round(h * 0.8);
      var smaller = doc.createElement('canvas');
      smaller.width = w;
      smaller.height = h;
      smaller.getContext('2d').drawImage(canvas, 0, 0, w, h);
      url = smaller.toDataURL('image/png');
    }
    if (url.length > maxChars) throw fail(failure);
    return url;
  }

  global.KSV_chartImage = { compose: compose, toBlob: toBlob, toDataUrlWithin: toDataUrlWithin };
})(typeof window !== 'undefined' ? window : globalThis);
