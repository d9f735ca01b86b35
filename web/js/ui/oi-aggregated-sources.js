/*
 * The "Sources" menu of the aggregated open interest panel: the unit and the
 * perpetual contracts summed by the market service.
 */
(function (root) {
  'use strict';

  var CONTRACTS = [
    ['BinanceUSDT', 'Binance USDT'], ['BinanceUSD', 'Binance USD'], ['Bybit', 'Bybit USDT'], ['BybitUSD', 'Bybit USD'],
    ['OKX', 'OKX USDT'], ['OKXUSD', 'OKX USD'], ['Bitget', 'Bitget'], ['Deribit', 'Deribit'], ['Huobi', 'Huobi'],
    ['Hyperliquid', 'Hyperliquid']
  ];
  var MENU_WIDTH = 220;
  var MENU_MAX_HEIGHT = 420;

  function el(doc, tag, attrs, text) {
    var node = doc.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, attrs[k]); });
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // The controls inside the disclosure, built when the markup carries only
  // the disclosure and its summary.
  function buildControls(doc, details) {
    if (!details.querySelector('summary')) details.insertBefore(el(doc, 'summary', {}, 'Sources'), details.firstChild);
    var body = el(doc, 'div', { class: 'oi-aggregated-config__body' });
    var unitLabel = el(doc, 'label', { class: 'oi-aggregated-config__unit' });
    unitLabel.appendChild(doc.createTextNode('Unit '));
    var select = el(doc, 'select', { id: 'oiAggregatedUnit' });
    select.appendChild(el(doc, 'option', { value: 'btc' }, 'BTC'));
    select.appendChild(el(doc, 'option', { value: 'usd' }, 'USD'));
    unitLabel.appendChild(select);
    body.appendChild(unitLabel);
    var group = el(doc, 'fieldset', { class: 'oi-aggregated-config__contracts' });
    group.appendChild(el(doc, 'legend', {}, 'Perpetual contracts'));
    CONTRACTS.forEach(function (c) {
      var label = el(doc, 'label');
      label.appendChild(el(doc, 'input', { type: 'checkbox', value: c[0] }));
      label.appendChild(doc.createTextNode(' ' + c[1]));
      group.appendChild(label);
    });
    body.appendChild(group);
    body.appendChild(el(doc, 'output', { id: 'oiAggregatedCoverage' }));
    details.appendChild(body);
  }

  // ctx (read when needed, each optional): state, document, refreshDerivativesData,
  // schedulePersistLayout, oiAggregatedSeries, applyAlignedDerivativesFromCurrentCandles.
  function createOiAggregatedSources(ctx) {
    function read(name) {
      try { return ctx[name]; } catch (_) { return undefined; }
    }
    var call = root.KSV_engineContext.create(ctx, '[oi-aggregated]').invoke;
    function state() { return read('state') || {}; }
    function doc() { return read('document') || root.document || null; }
    function config() {
      var s = state();
      if (!s.indicatorParams) s.indicatorParams = {};
      var cfg = s.indicatorParams.oiAggregated;
      if (!cfg || typeof cfg !== 'object') {
        cfg = { unit: 'btc', contracts: CONTRACTS.map(function (c) { return c[0]; }) };
        s.indicatorParams.oiAggregated = cfg;
      }
      return cfg;
    }
    function details() { var d = doc(); return d ? d.getElementById('oiAggregatedConfig') : null; }
    function boxes(root_) {
      return Array.prototype.slice.call(root_.querySelectorAll('input[type="checkbox"]'));
    }

    function syncControls() {
      var box = details();
      if (!box) return;
      var cfg = config();
      var unit = box.querySelector('#oiAggregatedUnit') || doc().getElementById('oiAggregatedUnit');
      if (unit) unit.value = cfg.unit === 'usd' ? 'usd' : 'btc';
      var chosen = Array.isArray(cfg.contracts) ? cfg.contracts : [];
      boxes(box).forEach(function (input) { input.checked = chosen.indexOf(input.value) >= 0; });
    }

    function place() {
      var box = details();
      var d = doc();
      var win = (d && d.defaultView) || root;
      if (!box || !box.open) return;
      var summary = box.querySelector('summary');
      var menu = box.querySelector('.oi-aggregated-config__body');
      if (!summary || !menu || typeof summary.getBoundingClientRect !== 'function') return;
      var r = summary.getBoundingClientRect();
      var w = win.innerWidth || 0, h = win.innerHeight || 0;
      var left = Math.max(8, Math.min(r.left, w - MENU_WIDTH));
      var top = Math.max(8, Math.min(r.bottom, h - Math.min(0.7 * h, MENU_MAX_HEIGHT) - 8));
      menu.style.left = left + 'px';
      menu.style.top = top + 'px';
    }

    function onChange(event) {
      var box = details();
      if (!box) return;
      var all = boxes(box);
      var checked = all.filter(function (i) { return i.checked; });
      if (!checked.length) {
        // At least one contract stays selected.
        if (event && event.target && event.target.type === 'checkbox') event.target.checked = true;
        return;
      }
      var unit = box.querySelector('#oiAggregatedUnit');
      var order = CONTRACTS.map(function (c) { return c[0]; });
      var names = checked.map(function (i) { return i.value; });
      names.sort(function (a, b) { return order.indexOf(a) - order.indexOf(b); });
      var s = state();
      s.indicatorParams.oiAggregated = { unit: unit && unit.value === 'usd' ? 'usd' : 'btc', contracts: names };
      var d = s.derivatives || (s.derivatives = {});
      d.oiAggregatedRaw = [];
      d.oiAggregatedAligned = [];
      d.lastQuery = null;
      d.requestToken = (Number(d.requestToken) || 0) + 1; // drops a running load
      var series = read('oiAggregatedSeries');
      var pusher = root.KSV_seriesPush;
      if (series && typeof series.setData === 'function') {
        try { series.setData([]); } catch (_) { /* ignored */ }
        if (pusher && typeof pusher.forget === 'function') pusher.forget(series);
      }
      call('schedulePersistLayout');
      var refreshing = call('refreshDerivativesData', { force: true });
      if (refreshing && typeof refreshing.catch === 'function') {
        refreshing.catch(function (err) { console.warn('[oi-aggregated] refresh failed', err); });
      }
    }

    // The disclosure sits in the panel's label, after the title and its loading dots.
    function mountDisclosure(d) {
      var label = d.getElementById('oiAggregatedPanelLabel');
      if (!label) return null;
      var box = el(d, 'details', { id: 'oiAggregatedConfig', class: 'oi-aggregated-config' });
      box.appendChild(el(d, 'summary', {}, 'Sources'));
      var before = label.querySelector('button');
      label.insertBefore(box, before || null);
      return box;
    }

    function init() {
      var d = doc();
      var box = details() || (d ? mountDisclosure(d) : null);
      if (!box || !d) return false;
      if (!box.querySelector('input[type="checkbox"]')) buildControls(d, box);
      syncControls();
      box.addEventListener('toggle', function () { syncControls(); place(); });
      box.addEventListener('change', onChange);
      return true;
    }

    return { init: init, syncControls: syncControls };
  }

  root.KSV_oiAggregatedSources = { CONTRACTS: CONTRACTS, createOiAggregatedSources: createOiAggregatedSources };
})(typeof window !== 'undefined' ? window : globalThis);
