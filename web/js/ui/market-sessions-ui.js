// The footer badge of the trading sessions ("NY closes 2h 5m") and its popover, a 24-hour
// timeline of the four sessions in the user's local time. Loaded after the workspace shows;
// it starts itself.
(function (global) {
  'use strict';

  var REFRESH_MS = 30000;
  var SHORT = { newyork: 'NY', london: 'LON', tokyo: 'TYO', cme: 'CME' };
  var TICKS = ['00:00', '06:00', '12:00', '18:00'];

  var badge = null;
  var popover = null;
  var rowsTimer = null;

  function M() { return global.KSV_marketSessions || null; }
  function doc() { return global.document; }
  function el(tag, attrs, text) {
    var node = doc().createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === 'className') node.className = attrs[k];
      else node.setAttribute(k, attrs[k]);
    });
    if (text !== undefined) node.textContent = text;
    return node;
  }
  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }
  function dot(color, cls) {
    var d = el('span', { className: cls || 'market-sessions-dot', 'aria-hidden': 'true' });
    d.style.background = color;
    return d;
  }

  // The market whose state changes first (the first in table order on a tie).
  function nextChange(now) {
    var best = null;
    M().MARKETS.forEach(function (m) {
      var st = M().getStatus(m, now);
      if (!best || st.changeAt < best.status.changeAt) best = { market: m, status: st };
    });
    return best;
  }
  function badgeText(now) {
    var next = nextChange(now);
    if (!next) return '';
    return (SHORT[next.market.id] || next.market.label) + ' ' + (next.status.open ? 'closes' : 'opens') + ' ' +
      M().formatDuration(next.status.changeAt - now);
  }

  function renderBadge() {
    if (!badge || !M()) return;
    var now = Date.now();
    var next = nextChange(now);
    clear(badge);
    if (!next) return;
    badge.appendChild(dot(next.market.color));
    badge.appendChild(el('span', { className: 'market-sessions-text' }, badgeText(now)));
  }

  function renderRows() {
    var rows = popover && popover.querySelector('.market-sessions-rows');
    if (!rows) return;
    clear(rows);
    var now = Date.now();
    var local = new Date(now);
    var nowPct = ((local.getHours() * 60 + local.getMinutes()) / 1440) * 100;
    M().MARKETS.forEach(function (m) {
      var st = M().getStatus(m, now);
      var row = el('div', { className: 'market-sessions-row' + (st.open ? ' is-open' : ''), 'data-market': m.id });
      row.appendChild(dot(m.color));
      row.appendChild(el('span', { className: 'market-sessions-label' }, m.label));
      var line = el('div', { className: 'market-sessions-timeline' });
      M().getTodaySegments(m, now).forEach(function (seg) {
        var bar = el('span', { className: 'market-sessions-bar' });
        bar.style.left = (seg.startMin / 1440) * 100 + '%';
        bar.style.width = ((seg.endMin - seg.startMin) / 1440) * 100 + '%';
        bar.style.background = m.color;
        line.appendChild(bar);
      });
      var nowLine = el('span', { className: 'market-sessions-now' });
      nowLine.style.left = nowPct + '%';
      line.appendChild(nowLine);
      row.appendChild(line);
      row.appendChild(el('span', { className: 'market-sessions-hours' },
        M().formatLocalTime(st.sessionStart) + ' - ' + M().formatLocalTime(st.sessionEnd)));
      rows.appendChild(row);
    });
  }

  function isOpen() { return !!(popover && popover.classList.contains('open')); }
  function place() {
    if (!isOpen()) return;
    var r = badge.getBoundingClientRect();
    var w = popover.offsetWidth;
    var h = popover.offsetHeight;
    var left = Math.min(Math.max(8, r.left + r.width / 2 - w / 2), global.innerWidth - w - 8);
    popover.style.left = left + 'px';
    popover.style.top = r.top - h - 10 + 'px';
  }
  function setOpen(open) {
    popover.classList.toggle('open', open);
    popover.setAttribute('aria-hidden', open ? 'false' : 'true');
    badge.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (rowsTimer) {
      clearInterval(rowsTimer);
      rowsTimer = null;
    }
    if (open) {
      renderRows();
      place();
      rowsTimer = setInterval(renderRows, REFRESH_MS);
    }
  }

  function init() {
    var clock = doc() && doc().getElementById('footerClock');
    var parent = clock && clock.parentNode;
    if (!M() || !parent || doc().getElementById('marketSessionsBadge')) return;
    parent.appendChild(el('span', { className: 'dot market-sessions-sep', 'aria-hidden': 'true' }, '·'));
    badge = el('button', { type: 'button', id: 'marketSessionsBadge', className: 'market-sessions-badge',
      'aria-haspopup': 'true', 'aria-expanded': 'false', title: 'Market sessions' });
    parent.appendChild(badge);
    popover = el('div', { id: 'marketSessionsPopover', className: 'market-sessions-popover', 'aria-hidden': 'true' });
    var head = el('div', { className: 'market-sessions-head' });
    head.appendChild(el('span', {}));
    var ticks = el('div', { className: 'market-sessions-ticks' });
    TICKS.forEach(function (t, i) {
      var tick = el('span', {}, t);
      tick.style.left = i * 25 + '%';
      ticks.appendChild(tick);
    });
    head.appendChild(ticks);
    head.appendChild(el('span', {}));
    popover.appendChild(head);
    popover.appendChild(el('div', { className: 'market-sessions-rows' }));
    doc().body.appendChild(popover);

    badge.addEventListener('click', function (e) {
      e.stopPropagation();
      setOpen(!isOpen());
    });
    var outside = global.KSV_outsideClick;
    if (outside && typeof outside.register === 'function') {
      outside.register({
        id: 'market-sessions', rank: outside.RANK && outside.RANK.popover, on: 'click',
        root: popover, triggers: badge, isOpen: isOpen, close: function () { setOpen(false); },
      });
    }
    global.addEventListener('resize', place);
    renderBadge();
    setInterval(renderBadge, REFRESH_MS);
  }

  global.KSV_marketSessionsUI = { init: init };

  if (doc()) {
    if (doc().readyState === 'loading') doc().addEventListener('DOMContentLoaded', init, { once: true });
    else init();
  }
})(typeof window !== 'undefined' ? window : globalThis);
