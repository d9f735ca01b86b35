// The assistant drawer's small helpers: ids, its reads of the page (the action facade, the
// services, the signed-in owner, the chart's symbol and timeframe), date and price texts, the
// kinds of a failed request and the element builders with the drawer's icons.
(function (global) {
  'use strict';

  var doc = global.document;
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var ICONS = {
    logo: ['M7 2.5l1.3 3.7L12 7.5 8.3 8.8 7 12.5 5.7 8.8 2 7.5l3.7-1.3z'],
    provider: ['M2.5 4h9M2.5 10h9', 'M5 2.5v3M9 8.5v3'],
    side: ['M2 2.5h10v9H2z', 'M6 2.5v9'],
    clear: ['M3 7a4 4 0 1 0 1.2-2.9', 'M3 2.5v2.8h2.8'],
    close: ['M3.5 3.5l7 7M10.5 3.5l-7 7'],
    send: ['M7 11.5v-9', 'M3.5 6L7 2.5 10.5 6'],
    stop: ['M4.5 4.5h5v5h-5z'],
    chevron: ['M4 5.5l3 3 3-3'],
    check: ['M3 7.5l2.5 2.5L11 4.5'],
    copy: ['M5 5h6.5v6.5H5z', 'M9 5V2.5H2.5V9H5'],
    retry: ['M11 7a4 4 0 1 1-1.2-2.9', 'M11 2.5v2.8H8.2'],
    trash: ['M3 4h8M5.5 4V2.5h3V4M4 4l.6 7.5h4.8L10 4'],
  };

  function newId() {
    var c = global.crypto;
    if (c && typeof c.randomUUID === 'function') return c.randomUUID();
    var b = new Uint8Array(16);
    if (c && typeof c.getRandomValues === 'function') c.getRandomValues(b);
    else for (var i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
    b[6] = (b[6] & 15) | 64;
    b[8] = (b[8] & 63) | 128;
    var h = Array.prototype.map.call(b, function (x) { return (x + 256).toString(16).slice(1); }).join('');
    return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
  }
  function actions() { return global.KSV_actions || null; }
  function service() { return global.KSV_assistantService || null; }
  function gateway() { return global.KSV_assistantGateway || null; }
  function analysis() { return global.KSV_assistantAnalysis || null; }
  function fail(text) { return new Error(text); }
  function getState() {
    var a = actions();
    var s = a && typeof a.getState === 'function' ? a.getState() : null;
    return s || {};
  }
  function signedIn() { var u = getState().user; return !!(u && u.isLoggedIn); }
  function storagePolicy() { return global.KSV_storagePolicy || null; }
  function readStoredUser() {
    var p = storagePolicy();
    var u = p ? p.safeStorageGetJson('ksv_user', null) : null;
    return u && typeof u === 'object' ? u : {};
  }
  function ownerKey() {
    var u = getState().user || {};
    var stored = readStoredUser();
    var candidates = [u.id, stored.id, u.email, stored.email, u.displayName];
    var id = '';
    for (var i = 0; i < candidates.length; i++) {
      var v = candidates[i];
      if (v != null && String(v) !== '') { id = String(v); break; }
    }
    return id + ':' + !!u.isLoggedIn;
  }
  function timeframe() {
    var a = actions();
    var sel = a && a.timeframeSelect;
    return (sel && sel.value) || '';
  }
  function chartSymbol() {
    var a = actions();
    var s = a && typeof a.getCurrentSymbol === 'function' ? a.getCurrentSymbol() : null;
    return String(s || (getState().market && getState().market.symbol) || '');
  }
  function exchangeSelect() { return doc.getElementById('exchange'); }
  function dateTime(seconds) {
    var d = new Date(Number(seconds) * 1000);
    return isFinite(d.getTime()) ? d.toLocaleString('en-US') : '';
  }
  function readableDate(value) {
    var d = new Date(value);
    return isFinite(d.getTime()) ? d.toLocaleString('en-US') : String(value == null ? '' : value);
  }
  function price(v) { return Number(v).toLocaleString('en-US', { maximumFractionDigits: 2 }); }
  function isAbort(err, signal) {
    return !!((signal && signal.aborted) || (err && (err.kind === 'abort' || err.name === 'AbortError')));
  }
  function isNetwork(err) {
    return !!(err && (err.kind === 'network' || err.name === 'TypeError'));
  }

  function el(tag, attrs, children) {
    var node = doc.createElement(tag);
    var a = attrs || {};
    Object.keys(a).forEach(function (k) {
      var v = a[k];
      if (v == null || v === false) return;
      if (k === 'text') node.textContent = String(v);
      else if (k === 'class') node.className = v;
      else node.setAttribute(k, v === true ? '' : String(v));
    });
    (children || []).forEach(function (c) { if (c) node.appendChild(typeof c === 'string' ? doc.createTextNode(c) : c); });
    return node;
  }
  function icon(name) {
    var svg = doc.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 14 14');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.4');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    (ICONS[name] || []).forEach(function (d) {
      var p = doc.createElementNS(SVG_NS, 'path');
      p.setAttribute('d', d);
      svg.appendChild(p);
    });
    return svg;
  }
  function iconButton(cls, label, title, name) {
    var b = el('button', { type: 'button', class: 'ka-icon-btn ' + cls, 'aria-label': label, title: title });
    b.appendChild(icon(name));
    return b;
  }
  function show(node, visible) { if (node) node.hidden = !visible; }

  global.KSV_assistantHelpers = {
    newId: newId, actions: actions, service: service, gateway: gateway, analysis: analysis, fail: fail,
    getState: getState, signedIn: signedIn, storagePolicy: storagePolicy, ownerKey: ownerKey, timeframe: timeframe,
    chartSymbol: chartSymbol, exchangeSelect: exchangeSelect, dateTime: dateTime, readableDate: readableDate,
    price: price, isAbort: isAbort, isNetwork: isNetwork, el: el, icon: icon, iconButton: iconButton, show: show,
  };
})(typeof window !== 'undefined' ? window : globalThis);
