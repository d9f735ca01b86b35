// The watchlist's rows on screen: each row's element is built once and then updated in place
// from its row record (the texts, titles and classes that changed, nothing else), and the body
// is put in the list's order with the fewest moves. Used by ui/market-context.js.
(function (global) {
  'use strict';

  var model = global.KSV_marketContextModel || {};
  var DASH = model.DASH;
  var DIVIDER_SYMBOLS = model.DIVIDER_SYMBOLS || {};
  var fromModel = global.KSV_engineContext
    ? global.KSV_engineContext.sibling('KSV_marketContextModel', '[KSV_marketContextRows]')
    : function () { return function () { return undefined; }; };
  var formatLast = fromModel('formatLast');
  var formatChange = fromModel('formatChange');

  function own(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }
  // Finite and within the chart's value range, as the model reads a change.
  function finite(v) {
    if (v === null || v === undefined || v === '') return null;
    var n = Number(v);
    return Number.isFinite(n) && Math.abs(n) <= 90071992547409.91 ? n : null;
  }

  // ---- logos ------------------------------------------------------------------------------------
  var DISCS = {
    BTC: ['#f7931a', '\u20bf'], 'BTC.D': ['#f7931a', '\u20bf'], SPX: ['#ec1c24', 'SPX'], DXY: ['#12a594', '$'],
  };
  function logoEl(d, symbol) {
    var s = String(symbol || '').toUpperCase();
    var el = d.createElement('span');
    el.className = 'market-context__logo';
    el.setAttribute('aria-hidden', 'true');
    if (s === 'ETH') {
      el.classList.add('is-eth');
      var diamond = d.createElement('span');
      diamond.className = 'market-context__diamond';
      el.appendChild(diamond);
      return el;
    }
    var disc = own(DISCS, s) ? DISCS[s] : null;
    var letters = (s.match(/[A-Z0-9]/g) || []).slice(0, 2).join('');
    el.style.background = disc ? disc[0] : '#526174';
    el.textContent = disc ? disc[1] : letters || '\u2022';
    return el;
  }

  // ---- a row ----------------------------------------------------------------------------------
  function symbolCell(d, symbol, label) {
    var sym = d.createElement('td');
    sym.className = 'market-context__symbol';
    var cellBox = d.createElement('span');
    cellBox.className = 'market-context__symbol-box';
    cellBox.appendChild(logoEl(d, symbol));
    var names = d.createElement('span');
    names.className = 'market-context__names';
    var strong = d.createElement('span');
    strong.className = 'market-context__ticker';
    strong.textContent = symbol;
    names.appendChild(strong);
    if (label !== '') {
      var labelEl = d.createElement('span');
      labelEl.className = 'market-context__label';
      labelEl.textContent = label;
      names.appendChild(labelEl);
    }
    cellBox.appendChild(names);
    sym.appendChild(cellBox);
    return sym;
  }

  // A row on screen: its element, the cells a ticker changes and what they were drawn from. The
  // element and its cells stay while the row is listed; a frame rewrites only the texts, titles
  // and classes that differ, so a price tick is a text change, not a new row, and a row whose
  // values did not move is neither formatted nor written.
  function createRowView(d, key) {
    var tr = d.createElement('tr');
    tr.className = 'market-context__row';
    tr.setAttribute('data-row-key', key);
    var last = d.createElement('td');
    last.className = 'market-context__last';
    var lastText = d.createTextNode('');
    last.appendChild(lastText);
    var change = d.createElement('td');
    change.className = 'market-context__change';
    var changeText = d.createTextNode('');
    change.appendChild(changeText);
    tr.appendChild(last);
    tr.appendChild(change);
    return {
      tr: tr, sym: null, last: last, lastText: lastText, change: change, changeText: changeText, dot: null,
      // what the element shows, and the row values it shows them for (undefined: not drawn yet)
      symbol: undefined, label: undefined, lastValue: undefined, changeValue: undefined, basis: undefined,
      stale: false, active: false, divider: false, flash: null, again: false, lastShown: '', direction: '',
    };
  }

  // A row drawn mid-flash, or moved (which restarts its animations), continues the animation
  // where it is instead of starting it over. flash: {cls, startedAt (ms)}.
  function continueFlash(view, flash) {
    view.tr.style.animationDelay = '-' + Math.max(0, Date.now() - flash.startedAt) + 'ms';
  }

  function rowClass(view, divider) {
    var cls = 'market-context__row';
    if (view.stale) cls += ' is-stale';
    if (divider) cls += ' has-divider';
    if (view.active) cls += ' is-active';
    if (view.flash) cls += ' ' + view.flash.cls + (view.again ? ' is-flash-again' : '');
    return cls;
  }

  // divider: whether the row opens a block of the natural order (a sorted list has no blocks).
  function updateRowView(d, view, row, active, flash, divider) {
    var tr = view.tr;
    var symbol = String(row.symbol == null ? '' : row.symbol);
    var label = row.label == null ? '' : String(row.label);
    var identity = symbol !== view.symbol || label !== view.label;
    if (identity) {
      var cell = symbolCell(d, symbol, label);
      if (view.sym) tr.replaceChild(cell, view.sym);
      else tr.insertBefore(cell, tr.firstChild);
      view.sym = cell;
      view.symbol = symbol;
      view.label = label;
    }

    var stale = !!row.stale;
    var opens = divider === undefined ? own(DIVIDER_SYMBOLS, symbol.toUpperCase()) : !!divider;
    if (identity || stale !== view.stale || !!active !== view.active || flash !== view.flash || opens !== view.divider) {
      if (flash && flash !== view.flash) {
        // The same class again would not restart its animation: the other name does.
        view.again = !!(view.flash && view.flash.cls === flash.cls) && !view.again;
        continueFlash(view, flash);
      } else if (!flash && view.flash) {
        view.again = false;
        tr.style.removeProperty('animation-delay');
      }
      view.stale = stale;
      view.active = !!active;
      view.flash = flash;
      view.divider = opens;
      var cls = rowClass(view, opens);
      if (tr.className !== cls) tr.className = cls;
    }

    // The formats read the symbol, the price and the change.
    if (identity || row.last !== view.lastValue || row.changePercent !== view.changeValue) {
      view.lastValue = row.last;
      view.changeValue = row.changePercent;
      var text = formatLast(row);
      if (text !== view.lastShown) {
        var copyable = text !== DASH;
        if (copyable !== (view.lastShown !== DASH && view.lastShown !== '')) {
          if (copyable) view.last.title = 'Click to copy';
          else {
            view.last.removeAttribute('title');
            view.last.removeAttribute('data-copy');
          }
        }
        if (copyable) view.last.setAttribute('data-copy', text);
        view.lastText.data = view.lastShown = text;
      }
      var change = finite(row.changePercent);
      var direction = change === null ? 'is-flat' : change > 0 ? 'is-up' : change < 0 ? 'is-down' : 'is-flat';
      if (direction !== view.direction) {
        view.direction = direction;
        view.change.className = 'market-context__change ' + direction;
      }
      var changeText = formatChange(row);
      if (changeText !== view.changeText.data) view.changeText.data = changeText;
    }

    if (row.changeBasis !== view.basis) {
      view.basis = row.changeBasis;
      if (row.changeBasis) view.change.title = 'Change basis: ' + String(row.changeBasis);
      else view.change.removeAttribute('title');
    }
    if (stale !== !!view.dot) {
      if (stale) {
        view.dot = d.createElement('span');
        view.dot.className = 'market-context__stale-dot';
        view.dot.setAttribute('aria-hidden', 'true');
        view.change.appendChild(view.dot);
      } else {
        view.change.removeChild(view.dot);
        view.dot = null;
      }
    }
  }

  // ---- the body ---------------------------------------------------------------------------------
  // Which entries of `places` (each row's current place in the body, -1 for a new row) stay where
  // they are: the longest run of rising places, so that a reorder moves the fewest rows.
  function steadyRows(places) {
    var tails = [];
    var before = [];
    for (var i = 0; i < places.length; i++) {
      var p = places[i];
      if (p < 0) continue;
      var lo = 0;
      var hi = tails.length;
      while (lo < hi) {
        var mid = (lo + hi) >> 1;
        if (places[tails[mid]] < p) lo = mid + 1;
        else hi = mid;
      }
      before[i] = lo > 0 ? tails[lo - 1] : -1;
      tails[lo] = i;
    }
    var stay = [];
    for (var k = tails.length ? tails[tails.length - 1] : -1; k >= 0; k = before[k]) stay[k] = true;
    return stay;
  }
  // Puts the body's rows in the wanted order: rows no longer listed go, new ones come in, and of
  // the rest only those out of order move, so a steady list touches no node. Gives the rows it
  // moved.
  function placeRows(body, wanted) {
    var keep = new Set(wanted);
    var at = new Map();
    for (var node = body.firstChild; node;) {
      var next = node.nextSibling;
      if (keep.has(node)) at.set(node, at.size);
      else body.removeChild(node);
      node = next;
    }
    var stay = steadyRows(wanted.map(function (tr) { return at.has(tr) ? at.get(tr) : -1; }));
    var moved = [];
    var ref = null;
    for (var i = wanted.length - 1; i >= 0; i--) {
      var tr = wanted[i];
      if (!stay[i] && !(tr.parentNode === body && tr.nextSibling === ref)) {
        if (tr.parentNode === body) moved.push(tr);
        body.insertBefore(tr, ref);
      }
      ref = tr;
    }
    return moved;
  }

  global.KSV_marketContextRows = {
    createRowView: createRowView,
    updateRowView: updateRowView,
    continueFlash: continueFlash,
    placeRows: placeRows,
    steadyRows: steadyRows,
  };
})(typeof window !== 'undefined' ? window : globalThis);
