// The cycle comparison panel: the daily Bitcoin price of several market cycles laid over one
// another, each shifted so its reference event (a halving, a cycle low or top) falls on the same
// day and scaled to a shared baseline. Up to two comparisons sit beside the chart stack.
(function (global) {
  'use strict';

  var DAY_MS = 86400000;
  // Every cycle's event is plotted on this day, so the cycles share one time axis.
  var REF_SEC = Date.UTC(2020, 0, 1) / 1000;
  var COLORS = ['#4f7cff', '#27cfb0', '#d66bda', '#ff9b4a'];
  var UNAVAILABLE = 'Cycle data is temporarily unavailable.';
  var FALLBACK_ERROR = 'Unable to load cycle data.';
  var TRAJECTORIES = 'price-trajectories-around-halving';

  var HALVINGS = [['2012', '2012-11-28', '2016-07-09'], ['2016', '2016-07-09', '2020-05-11'],
    ['2020', '2020-05-11', '2024-04-20'], ['2024', '2024-04-20', null]];
  var CYCLE_SETS = {
    'after-halving-comparison': { base: 63850, cycles: HALVINGS },
    'price-trajectories-around-halving': { base: 63850, cycles: HALVINGS },
    'bear-market-phase-chart': {
      base: 126198,
      cycles: [['2012\u20132016', '2012-01-01', '2016-07-09', '2013-12-04'], ['2016\u20132020', '2016-07-09', '2020-05-11', '2017-12-17'],
        ['2020\u20132024', '2020-05-11', '2024-04-20', '2021-11-10'], ['2024\u20132028', '2024-04-20', null, '2025-10-06']],
    },
    'from-low-to-low-comparison': {
      base: 15770,
      cycles: [['2011\u20132015', '2011-01-01', '2015-01-14'], ['2015\u20132018', '2015-01-14', '2018-12-15'],
        ['2018\u20132022', '2018-12-15', '2022-11-21'], ['2022\u2013now', '2022-11-21', null]],
    },
  };

  function K() { return global.KSV_constants || {}; }
  function doc() { return global.document || null; }
  function byId(id) { var d = doc(); return d ? d.getElementById(id) : null; }
  function own(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }
  function dayMs(text) { return Date.parse(text + 'T00:00:00Z'); }
  function catalogue() { return Array.isArray(K().CYCLES_CATALOG) ? K().CYCLES_CATALOG : []; }
  function entryOf(slug) { return catalogue().filter(function (c) { return c.slug === slug; })[0] || null; }

  // ---- the reply ------------------------------------------------------------------------------
  // Epoch numbers follow the candle rule: above 1e10 they are milliseconds, else seconds.
  function toMs(ts) {
    if (ts === null || ts === undefined || ts === '' || typeof ts === 'boolean') return NaN;
    if (typeof ts === 'number' || (typeof ts === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(ts))) {
      var n = Number(ts);
      if (!Number.isFinite(n)) return NaN;
      return n > 1e10 ? n : n * 1000;
    }
    return typeof ts === 'string' ? Date.parse(ts) : NaN;
  }

  // Valid daily prices, ascending, one per time (the later entry of a duplicate wins).
  function parsePrices(reply) {
    var api = global.KSV_api;
    var list = api && typeof api.pickArray === 'function' ? api.pickArray(reply) : Array.isArray(reply) ? reply : [];
    var points = [];
    for (var i = 0; i < list.length; i++) {
      var r = list[i];
      if (!r || typeof r !== 'object') continue;
      var t = toMs(r.timestamp);
      var p = r.btcPrice === null || r.btcPrice === '' ? NaN : Number(r.btcPrice);
      if (Number.isFinite(t) && Number.isFinite(p) && p > 0) points.push({ t: t, p: p, i: i });
    }
    points.sort(function (a, b) { return a.t - b.t || a.i - b.i; });
    var out = [];
    for (var j = 0; j < points.length; j++) {
      var pt = { t: points[j].t, p: points[j].p };
      if (out.length && out[out.length - 1].t === pt.t) out[out.length - 1] = pt;
      else out.push(pt);
    }
    return out;
  }

  // ---- building the cycles ----------------------------------------------------------------------
  function defaultSettings() {
    return { tooltip: true, scale: 'log', dataMode: 'normalized', legend: true, referenceLine: true, preEventDays: 0, focus: false };
  }

  function nearestIndex(points, t) {
    var best = -1;
    var bestGap = Infinity;
    for (var i = 0; i < points.length; i++) {
      var gap = Math.abs(points[i].t - t);
      // Strictly smaller keeps the earlier point on a tie.
      if (gap < bestGap) { best = i; bestGap = gap; }
    }
    return best;
  }

  function buildCycles(slug, prices, settings) {
    var set = CYCLE_SETS[slug];
    if (!set) return [];
    var s = settings || defaultSettings();
    var normalized = s.dataMode !== 'real';
    var pre = [0, 90, 100].indexOf(Number(s.preEventDays)) >= 0 ? Number(s.preEventDays) : 0;
    var out = [];
    set.cycles.forEach(function (row) {
      var start = dayMs(row[1]);
      var end = row[2] ? dayMs(row[2]) : Infinity;
      var event = row[3] ? dayMs(row[3]) : start;
      var from;
      var to;
      if (slug === TRAJECTORIES) {
        var e = new Date(event);
        from = Date.UTC(e.getUTCFullYear() - 2, e.getUTCMonth(), e.getUTCDate());
        to = Date.UTC(e.getUTCFullYear() + 2, e.getUTCMonth(), e.getUTCDate());
      } else {
        from = start - pre * DAY_MS;
        to = end;
      }
      var pts = prices.filter(function (p) { return p.t >= from && p.t <= to; });
      var a = nearestIndex(pts, event);
      if (normalized && a < 0) return;
      var anchor = a >= 0 ? pts[a].p : null;
      var base = set.base;
      var points = pts.map(function (p) {
        var performance = anchor ? (p.p / anchor - 1) * 100 : 0;
        var norm = anchor ? base + (performance / 100) * base : p.p;
        return {
          x: p.t - event, timestamp: p.t, y: normalized ? Math.round(norm) : p.p,
          realPrice: p.p, normalizedValue: norm, performance: performance,
        };
      });
      if (points.length) out.push({ name: row[0], event: event, points: points });
    });
    return out;
  }

  function plotTime(x) { return REF_SEC + Math.round(x / 1000); }

  // ---- the data, once per page ---------------------------------------------------------------------
  var dataPromise = null;
  function loadPrices() {
    if (dataPromise) return dataPromise;
    var api = global.KSV_api;
    var url = api && typeof api.buildServerlessUrl === 'function' ? api.buildServerlessUrl('dca-calculator') : '/api/market/dca-calculator';
    var request = api && typeof api.fetchJson === 'function'
      ? api.fetchJson(url)
      : global.fetch(url, { cache: 'no-store' }).then(function (res) {
        if (!res.ok) { var e = new Error('HTTP ' + res.status); e.status = res.status; throw e; }
        return res.json();
      });
    var p = Promise.resolve(request).then(function (reply) {
      var prices = parsePrices(reply);
      if (!prices.length) throw new Error(UNAVAILABLE);
      return prices;
    }, function (err) {
      if (err && (err.status || err instanceof SyntaxError)) throw new Error(UNAVAILABLE);
      throw err;
    });
    dataPromise = p;
    // Only data is kept: after a failure the next chart that needs data asks again.
    p.catch(function () { if (dataPromise === p) dataPromise = null; });
    return p;
  }

  // ---- the panel ----------------------------------------------------------------------------------
  var panel = null;
  var openSlugs = [];
  var settingsBySlug = {};
  var slots = [];
  var generation = 0;
  // What the open comparisons set up (charts, their subscriptions, listeners): one scope per
  // rebuild, disposed by the next rebuild or when the last comparison closes.
  var scope = null;

  function maxOpen() {
    var bp = Number(K().TOPBAR_MOBILE_BREAKPOINT) || 740;
    var w = Number(global.innerWidth);
    return Number.isFinite(w) && w > 0 && w <= bp ? 1 : 2;
  }
  function settingsOf(slug) {
    if (!own(settingsBySlug, slug)) settingsBySlug[slug] = defaultSettings();
    return settingsBySlug[slug];
  }

  function cssVar(name, fallback) {
    var d = doc();
    try {
      var v = global.getComputedStyle(d.documentElement).getPropertyValue(name).trim();
      return v || fallback;
    } catch (_) {
      return fallback;
    }
  }

  function el(tag, cls, text) {
    var node = doc().createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function money(v) {
    return Number.isFinite(v) ? '$' + Math.round(v).toLocaleString('en-US') : '\u2014';
  }
  function signedPct(v) {
    return Number.isFinite(v) ? (v > 0 ? '+' : '') + v.toFixed(1) + '%' : '\u2014';
  }
  // The axis, the crosshair's price label and anything else the library writes for a cycle line
  // read in dollars: every line is a price, the cycle's own or scaled onto the shared baseline,
  // so a tick below zero (in the margin of a normal scale) has no label.
  function dollars(v) {
    var f = global.KSV_valueFormats;
    if (f && typeof f.formatUsd === 'function') return f.formatUsd(v);
    return Number.isFinite(v) ? '$' + v.toFixed(2) : '\u2014';
  }
  function axisDollars(v) {
    return Number.isFinite(v) && v < 0 ? '' : dollars(v);
  }
  var DOLLAR_FORMAT = { type: 'custom', formatter: axisDollars, minMove: 0.01 };

  // The time axis is synthetic (every event on 2020-01-01): its ticks, the crosshair's time label
  // and the tooltip all read days from the event, never those dates.
  function dayLabel(sec) {
    var days = Math.round((Number(sec) - REF_SEC) / 86400);
    return (days > 0 ? '+' : '') + days + ' days';
  }

  function destroySlots() {
    if (scope) scope.dispose();
    scope = null;
    slots = [];
  }

  function refreshDrawer() {
    var list = byId('cyclesList');
    if (list) {
      Array.prototype.forEach.call(list.querySelectorAll('.cycles-item'), function (b) {
        var on = openSlugs.indexOf(b.getAttribute('data-cycle-slug')) !== -1;
        b.classList.toggle('is-active', on);
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
      });
    }
    var count = byId('cyclesSelectedCount');
    if (count) count.textContent = openSlugs.length + '/' + maxOpen() + ' selected';
  }

  function applyFocus() {
    var main = doc() ? doc().querySelector('.main') : null;
    var focused = openSlugs.filter(function (s) { return settingsOf(s).focus; })[0] || null;
    if (main) {
      main.classList.toggle('cycles-focus-mode', !!focused);
      main.classList.toggle('has-cycles-panel', openSlugs.length > 0);
    }
    slots.forEach(function (s) { s.root.classList.toggle('is-focused', s.slug === focused); });
  }

  function afterLayoutChange() {
    var a = global.KSV_actions;
    if (a && typeof a.resizeChartsToContainers === 'function') {
      try { a.resizeChartsToContainers(); } catch (_) { /* the stack resizes itself later */ }
    }
    slots.forEach(function (s) { if (s.onResize) s.onResize(); });
  }

  function selectRow(label, key, options, value) {
    var row = el('label', 'cycles-setting');
    row.appendChild(el('span', 'cycles-setting__label', label));
    var sel = el('select', 'cycles-setting__select');
    sel.setAttribute('data-cycle-setting', key);
    options.forEach(function (o) {
      var opt = el('option', '', o[1]);
      opt.value = String(o[0]);
      sel.appendChild(opt);
    });
    sel.value = String(value);
    row.appendChild(sel);
    return row;
  }
  function checkRow(label, key, on) {
    var row = el('label', 'cycles-setting cycles-setting--check');
    var box = el('input');
    box.type = 'checkbox';
    box.checked = !!on;
    box.setAttribute('data-cycle-setting', key);
    row.appendChild(box);
    row.appendChild(el('span', 'cycles-setting__label', label));
    return row;
  }

  function buildSlot(slug) {
    var entry = entryOf(slug);
    var label = entry ? entry.label : slug;
    var s = settingsOf(slug);
    var root = el('div', 'cycles-slot');
    root.setAttribute('data-cycle-slug', slug);
    var head = el('div', 'cycles-slot__head');
    head.appendChild(el('span', 'cycles-slot__title', label));
    var actions = el('span', 'cycles-slot__actions');
    var gear = el('button', 'cycles-slot__btn cycles-slot__settings', '\u2699');
    gear.type = 'button';
    gear.title = 'Settings';
    var close = el('button', 'cycles-slot__btn cycles-slot__close', '\u00d7');
    close.type = 'button';
    close.setAttribute('aria-label', 'Close ' + label);
    actions.appendChild(gear);
    actions.appendChild(close);
    head.appendChild(actions);
    root.appendChild(head);

    var menu = el('div', 'cycles-slot__menu');
    menu.hidden = true;
    menu.appendChild(selectRow('Data mode', 'dataMode', [['normalized', 'Normalized'], ['real', 'Real price']], s.dataMode));
    if (slug !== TRAJECTORIES) {
      menu.appendChild(selectRow('Before event', 'preEventDays', [[0, 'Hidden'], [90, '90 days'], [100, '100 days']], s.preEventDays));
    }
    menu.appendChild(selectRow('Y-axis scale', 'scale', [['log', 'Logarithmic'], ['normal', 'Normal']], s.scale));
    menu.appendChild(checkRow('Show tooltip', 'tooltip', s.tooltip));
    menu.appendChild(checkRow('Show legend', 'legend', s.legend));
    menu.appendChild(checkRow('Show reference line', 'referenceLine', s.referenceLine));
    menu.appendChild(checkRow('Focus this chart', 'focus', s.focus));
    var reset = el('button', 'btn cycles-slot__reset', 'Reset chart settings');
    reset.type = 'button';
    menu.appendChild(reset);
    root.appendChild(menu);

    var legend = el('div', 'cycles-slot__legend');
    legend.hidden = !s.legend;
    root.appendChild(legend);
    var ref = el('div', 'cycles-slot__ref');
    ref.hidden = true;
    root.appendChild(ref);
    var chartEl = el('div', 'cycles-slot__chart');
    chartEl.id = 'cyclesChart-' + slug;
    root.appendChild(chartEl);
    var tip = el('div', 'cycles-slot__tooltip');
    tip.hidden = true;
    root.appendChild(tip);
    var stateLine = el('div', 'cycles-slot__state', 'Loading\u2026');
    root.appendChild(stateLine);

    var slot = { slug: slug, root: root, menu: menu, legend: legend, ref: ref, chartEl: chartEl, tip: tip, state: stateLine, chart: null, series: [] };
    scope.listen(gear, 'click', function () { menu.hidden = !menu.hidden; });
    scope.listen(close, 'click', function () { closeSlug(slug); });
    scope.listen(reset, 'click', function () {
      delete settingsBySlug[slug];
      rebuild();
    });
    scope.listen(menu, 'change', function (e) { onSettingChange(slot, e.target); });
    return slot;
  }

  function onSettingChange(slot, input) {
    var key = input && input.getAttribute && input.getAttribute('data-cycle-setting');
    if (!key) return;
    var s = settingsOf(slot.slug);
    if (key === 'dataMode') {
      s.dataMode = input.value === 'real' ? 'real' : 'normalized';
      rebuild();
    } else if (key === 'preEventDays') {
      var n = Number(input.value);
      s.preEventDays = n === 90 || n === 100 ? n : 0;
      rebuild();
    } else if (key === 'scale') {
      s.scale = input.value === 'normal' ? 'normal' : 'log';
      if (slot.chart) applyScaleLook(slot.chart, s);
    } else if (key === 'focus') {
      s.focus = !!input.checked;
      if (s.focus) {
        openSlugs.forEach(function (other) {
          if (other === slot.slug) return;
          settingsOf(other).focus = false;
          slots.forEach(function (o) {
            if (o.slug !== other) return;
            var box = o.menu.querySelector('[data-cycle-setting="focus"]');
            if (box) box.checked = false;
          });
        });
      }
      applyFocus();
      afterLayoutChange();
    } else if (key === 'tooltip' || key === 'legend' || key === 'referenceLine') {
      s[key] = !!input.checked;
      if (key === 'legend') slot.legend.hidden = !s.legend;
      if (key === 'tooltip' && !s.tooltip) slot.tip.hidden = true;
      if (key === 'referenceLine') placeRef(slot);
    }
  }

  function placeRef(slot) {
    var s = settingsOf(slot.slug);
    var x = slot.chart ? slot.chart.timeScale().timeToCoordinate(REF_SEC) : null;
    if (!s.referenceLine || x === null || x === undefined || !Number.isFinite(x)) {
      slot.ref.hidden = true;
      return;
    }
    slot.ref.hidden = false;
    slot.ref.style.left = (slot.chartEl.offsetLeft + x) + 'px';
    slot.ref.style.top = slot.chartEl.offsetTop + 'px';
    slot.ref.style.height = slot.chartEl.clientHeight + 'px';
  }

  function nearestPoint(points, sec) {
    var lo = 0;
    var hi = points.length - 1;
    if (hi < 0) return null;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (plotTime(points[mid].x) < sec) lo = mid + 1;
      else hi = mid;
    }
    var best = points[lo];
    if (lo > 0 && Math.abs(plotTime(points[lo - 1].x) - sec) <= Math.abs(plotTime(best.x) - sec)) best = points[lo - 1];
    return best;
  }

  function showTooltip(slot, cycles, param) {
    var s = settingsOf(slot.slug);
    var tip = slot.tip;
    if (!s.tooltip || !param || param.time === undefined || !param.point) { tip.hidden = true; return; }
    var sec = Number(param.time);
    while (tip.firstChild) tip.removeChild(tip.firstChild);
    tip.appendChild(el('div', 'cycles-tip__head', dayLabel(sec)));
    var normalized = s.dataMode !== 'real';
    var rows = 0;
    slot.series.forEach(function (series, i) {
      if (!param.seriesData || !param.seriesData.has(series)) return;
      var p = nearestPoint(cycles[i].points, sec);
      if (!p) return;
      rows++;
      var row = el('div', 'cycles-tip__row');
      var dot = el('span', 'cycles-tip__dot');
      dot.style.background = COLORS[i % COLORS.length];
      row.appendChild(dot);
      var names = el('span', 'cycles-tip__names');
      names.appendChild(el('span', 'cycles-tip__name', cycles[i].name));
      names.appendChild(el('span', 'cycles-tip__sub', normalized ? 'Real ' + money(p.realPrice) : 'Norm. ' + money(p.normalizedValue)));
      row.appendChild(names);
      var vals = el('span', 'cycles-tip__values');
      vals.appendChild(el('span', 'cycles-tip__value', money(p.y)));
      vals.appendChild(el('span', 'cycles-tip__perf', signedPct(p.performance)));
      row.appendChild(vals);
      tip.appendChild(row);
    });
    if (!rows) { tip.hidden = true; return; }
    tip.hidden = false;
    var w = slot.root.clientWidth;
    var h = slot.root.clientHeight;
    var px = slot.chartEl.offsetLeft + param.point.x;
    var py = slot.chartEl.offsetTop + param.point.y;
    var left = Math.max(8, Math.min(px + 12, w - tip.offsetWidth - 8));
    var top = Math.max(34, Math.min(py - 12 - tip.offsetHeight, h - tip.offsetHeight - 8));
    tip.style.left = left + 'px';
    tip.style.top = top + 'px';
  }

  // Every option of a cycle chart that carries a theme colour, from the tokens in force.
  function themeOptions() {
    var border = cssVar('--panel-border', '#20242b');
    var line = cssVar('--crosshair-line', 'rgba(255,255,255,0.18)');
    return {
      layout: { background: { type: 'solid', color: cssVar('--shell-bg', '#050608') }, textColor: cssVar('--muted', '#9aa3b2'), fontSize: 10, fontFamily: K().CHART_FONT_FAMILY },
      grid: { vertLines: { color: border }, horzLines: { color: border } },
      rightPriceScale: { borderColor: border },
      timeScale: { borderColor: border },
      crosshair: { vertLine: { width: 1, color: line }, horzLine: { width: 1, color: line } },
    };
  }

  function applyTheme() {
    axisInk = null;
    var look = themeOptions();
    slots.forEach(function (slot) {
      if (!slot.chart) return;
      try {
        slot.chart.applyOptions(look);
        applyScaleLook(slot.chart, settingsOf(slot.slug));
      } catch (_) { /* a chart being torn down */ }
    });
  }

  // On a logarithmic scale the library steps its price labels by a span fitted to the range above
  // each label it placed; once a label is skipped for room it keeps that span down to zero, so on a
  // short chart the lower part of the axis, where most cycles run, goes without labels. There its
  // own labels are left unpainted and the axis carries these instead: 1, 2 and 5 of each power of
  // ten (or fewer, as the height allows), over the whole height drawn.
  var LOG_MANTISSAS = [[1, 2, 5], [1, 3], [1]];
  // The axis's ink and grid colour, read once per theme rather than on every paint of a pan.
  var axisInk = null;
  function inkOf() {
    if (!axisInk) axisInk = { text: cssVar('--muted', '#9aa3b2'), grid: cssVar('--panel-border', '#20242b') };
    return axisInk;
  }
  var LABEL_GAP_PX = 22;
  function logTickValues(top, bottom, pxPerDecade) {
    if (!(top > bottom && bottom > 0 && pxPerDecade > 0)) return [];
    var mantissas = null;
    var everyDecades = 1;
    for (var i = 0; i < LOG_MANTISSAS.length && !mantissas; i++) {
      var set = LOG_MANTISSAS[i];
      var least = Math.log10(10 / set[set.length - 1]);
      for (var j = 1; j < set.length; j++) least = Math.min(least, Math.log10(set[j] / set[j - 1]));
      if (least * pxPerDecade >= LABEL_GAP_PX) mantissas = set;
    }
    if (!mantissas) {
      mantissas = [1];
      everyDecades = Math.ceil(LABEL_GAP_PX / pxPerDecade);
    }
    var out = [];
    var first = Math.floor(Math.log10(bottom));
    var last = Math.ceil(Math.log10(top));
    first -= ((first % everyDecades) + everyDecades) % everyDecades;
    for (var d = first; d <= last; d += everyDecades) {
      mantissas.forEach(function (m) {
        var v = m * Math.pow(10, d);
        if (v >= bottom && v <= top) out.push(v);
      });
    }
    return out;
  }
  function logAxisLabels(slot) {
    var views = [];
    var key = '';
    var series = null;
    var chart = null;
    function refresh() {
      var next = [];
      if (chart && series && settingsOf(slot.slug).scale === 'log') {
        var height = chart.paneSize().height;
        var top = series.coordinateToPrice(0);
        var bottom = series.coordinateToPrice(height - 1);
        if (Number.isFinite(top) && Number.isFinite(bottom) && top > 0 && bottom > 0 && top > bottom) {
          var perDecade = height / (Math.log10(top) - Math.log10(bottom));
          // Whole labels only: a label's half height (and a pixel) clear of either end.
          var edge = 7;
          logTickValues(top, bottom, perDecade).forEach(function (v) {
            var y = series.priceToCoordinate(v);
            if (Number.isFinite(y) && y >= edge && y <= height - 1 - edge) next.push({ y: Math.round(y), text: axisDollars(v) });
          });
        }
      }
      var colour = next.length ? inkOf().text : '';
      var nextKey = colour + '|' + next.map(function (l) { return l.y + ':' + l.text; }).join('|');
      if (nextKey === key) return;
      key = nextKey;
      views = next.map(function (l) {
        return {
          coordinate: function () { return -1e6; },
          fixedCoordinate: function () { return l.y; },
          text: function () { return l.text; },
          textColor: function () { return colour; },
          backColor: function () { return 'rgba(0, 0, 0, 0)'; },
          tickVisible: function () { return false; },
        };
      });
    }
    // The horizontal grid follows these labels, under the lines.
    var grid = [{
      zOrder: function () { return 'bottom'; },
      renderer: function () {
        return {
          // The grid lies wholly under the lines: nothing of it is drawn above them.
          draw: function () {},
          drawBackground: function (target) {
            var ys = key ? key.split('|').slice(1).map(function (part) { return Number(part.split(':')[0]); }) : [];
            if (!ys.length) return;
            target.useMediaCoordinateSpace(function (scope) {
              var ctx = scope.context;
              ctx.save();
              ctx.strokeStyle = inkOf().grid;
              ctx.lineWidth = 1;
              ctx.beginPath();
              ys.forEach(function (y) {
                ctx.moveTo(0, y + 0.5);
                ctx.lineTo(scope.mediaSize.width, y + 0.5);
              });
              ctx.stroke();
              ctx.restore();
            });
          },
        };
      },
    }];
    return {
      attached: function (p) { chart = p.chart; series = p.series; },
      detached: function () { chart = null; series = null; },
      updateAllViews: refresh,
      priceAxisViews: function () { return views; },
      paneViews: function () { return grid; },
    };
  }
  // The library's own price labels and the grid lines at them are left unpainted where the axis
  // carries ours.
  function applyScaleLook(chart, s) {
    var log = s.scale === 'log';
    chart.priceScale('right').applyOptions({ mode: log ? 1 : 0, textColor: log ? 'rgba(0, 0, 0, 0)' : cssVar('--muted', '#9aa3b2') });
    chart.applyOptions({ grid: { horzLines: { visible: !log } } });
  }

  // The library centres each day label on its tick and cuts those at the ends of the axis; the
  // first day always carries one. Fixing the edges would drop the right offset, so the fit leaves
  // half of the widest label's room beyond the first and the last day instead.
  var measureCtx = null;
  function dayLabelRoom(cycles) {
    var lo = Infinity;
    var hi = -Infinity;
    cycles.forEach(function (c) {
      c.points.forEach(function (p) {
        var t = plotTime(p.x);
        lo = Math.min(lo, t);
        hi = Math.max(hi, t);
      });
    });
    var widest = 0;
    try {
      if (!measureCtx) measureCtx = doc().createElement('canvas').getContext('2d');
      // The library writes the major ticks in bold.
      measureCtx.font = 'bold 10px ' + K().CHART_FONT_FAMILY;
      [lo, hi].forEach(function (t) {
        if (Number.isFinite(t)) widest = Math.max(widest, measureCtx.measureText(dayLabel(t)).width);
      });
    } catch (_) {
      widest = 0;
    }
    // Unmeasured, "+1461 days" at the axis's 10 px is about 55 px wide.
    return Math.ceil((widest || 60) / 2) + 3;
  }
  function fitDays(slot) {
    var ts = slot.chart && slot.chart.timeScale();
    if (!ts) return;
    var width = typeof ts.width === 'function' ? ts.width() : 0;
    var room = slot.labelRoom || 0;
    var offset = typeof ts.options === 'function' ? ts.options().rightOffset || 0 : 0;
    // The content as the library fits it: the first day to the last, then the right offset.
    var span = slot.days - 1 + offset;
    if (!(slot.days > 1) || !(room > 0) || !(width > 4 * room) || typeof ts.setVisibleLogicalRange !== 'function') {
      ts.fitContent();
      return;
    }
    var extra = room * span / (width - 2 * room);
    ts.setVisibleLogicalRange({ from: -extra, to: span + extra });
  }

  function draw(slot, prices) {
    var lib = global.LightweightCharts;
    if (!lib || typeof lib.createChart !== 'function') {
      slot.state.textContent = 'Chart library unavailable.';
      slot.state.hidden = false;
      return;
    }
    var s = settingsOf(slot.slug);
    var cycles = buildCycles(slot.slug, prices, s);
    var look = themeOptions();
    var chart = lib.createChart(slot.chartEl, {
      width: slot.chartEl.clientWidth,
      height: slot.chartEl.clientHeight,
      layout: look.layout,
      grid: look.grid,
      rightPriceScale: { borderColor: look.rightPriceScale.borderColor, minimumWidth: 52, mode: s.scale === 'log' ? 1 : 0 },
      // About 1,650 daily points fit the slot only below the library's least bar spacing (0.5 px):
      // with it, fitting the content left the first months of every cycle and its event out of view.
      timeScale: {
        borderColor: look.timeScale.borderColor, rightOffset: 3, minBarSpacing: 0.05,
        tickMarkFormatter: dayLabel, tickMarkMaxCharacterLength: 10,
      },
      crosshair: { mode: 0, vertLine: look.crosshair.vertLine, horzLine: look.crosshair.horzLine },
      handleScroll: { mouseWheel: true, pressedMouseMove: true },
      handleScale: { mouseWheel: true, pinch: true },
      // The library formats its axis dates with the browser's language, which under a C or POSIX
      // system locale is "C", not a language tag: every paint then throws and nothing is drawn.
      localization: { locale: 'en-US', timeFormatter: dayLabel },
    });
    slot.chart = chart;
    applyScaleLook(chart, s);
    scope.add(function () {
      slot.chart = null;
      chart.remove();
    });
    cycles.forEach(function (c, i) {
      var series = chart.addLineSeries({
        color: COLORS[i % COLORS.length], lineWidth: i === cycles.length - 1 ? 2 : 1,
        lastValueVisible: false, priceLineVisible: false, title: c.name, priceFormat: DOLLAR_FORMAT,
      });
      series.setData(c.points.map(function (p) { return { time: plotTime(p.x), value: p.y }; }));
      if (i === 0 && typeof series.attachPrimitive === 'function') series.attachPrimitive(logAxisLabels(slot));
      slot.series.push(series);
      var item = el('button', 'cycles-legend__item is-visible');
      item.type = 'button';
      var dot = el('span', 'cycles-legend__dot');
      dot.style.background = COLORS[i % COLORS.length];
      item.appendChild(dot);
      item.appendChild(el('span', 'cycles-legend__name', c.name));
      scope.listen(item, 'click', function () {
        var on = !item.classList.contains('is-visible');
        item.classList.toggle('is-visible', on);
        series.applyOptions({ visible: on });
      });
      slot.legend.appendChild(item);
    });
    slot.labelRoom = dayLabelRoom(cycles);
    // The time scale's bars: every plotted day of any cycle, once.
    var days = {};
    cycles.forEach(function (c) { c.points.forEach(function (p) { days[plotTime(p.x)] = true; }); });
    slot.days = Object.keys(days).length;
    fitDays(slot);
    var onCrosshair = function (param) { showTooltip(slot, cycles, param); };
    var onRange = function () { placeRef(slot); };
    chart.subscribeCrosshairMove(onCrosshair);
    chart.timeScale().subscribeVisibleLogicalRangeChange(onRange);
    scope.subscribe(function () {
      chart.unsubscribeCrosshairMove(onCrosshair);
      chart.timeScale().unsubscribeVisibleLogicalRangeChange(onRange);
    });
    slot.onResize = function () {
      if (!slot.chart) return;
      // At once, not on the next frame: the fit below reads the new width.
      slot.chart.resize(slot.chartEl.clientWidth, slot.chartEl.clientHeight, true);
      fitDays(slot);
      placeRef(slot);
    };
    scope.listen(global, 'resize', slot.onResize);
    // The legend filled in above the chart takes some of its height.
    slot.onResize();
    slot.state.hidden = true;
  }

  function rebuild() {
    if (!panel) panel = byId('cyclesPanel');
    destroySlots();
    generation++;
    if (!panel) return;
    while (panel.firstChild) panel.removeChild(panel.firstChild);
    if (!openSlugs.length) {
      panel.hidden = true;
      applyFocus();
      refreshDrawer();
      afterLayoutChange();
      return;
    }
    scope = global.KSV_lifecycle.createScope('cycles-panel');
    scope.listen(panel, 'mouseleave', function () { slots.forEach(function (s) { s.tip.hidden = true; }); });
    openSlugs.forEach(function (slug) {
      var slot = buildSlot(slug);
      panel.appendChild(slot.root);
      slots.push(slot);
    });
    panel.hidden = false;
    applyFocus();
    refreshDrawer();
    afterLayoutChange();
    var gen = generation;
    slots.forEach(function (slot) {
      loadPrices().then(function (prices) {
        if (gen !== generation) return;
        draw(slot, prices);
      }, function (err) {
        if (gen !== generation) return;
        slot.state.textContent = (err && err.message) || FALLBACK_ERROR;
        slot.state.hidden = false;
      });
    });
  }

  function open(slug) {
    if (!entryOf(slug) || !own(CYCLE_SETS, slug)) return;
    if (openSlugs.indexOf(slug) !== -1) { closeSlug(slug); return; }
    var ms = global.KSV_multiscreen;
    if (ms && typeof ms.applyLayout === 'function') {
      try { ms.applyLayout(1); } catch (err) { console.warn('[cycles] layout reset failed', err); }
    }
    openSlugs.push(slug);
    var max = maxOpen();
    while (openSlugs.length > max) openSlugs.shift();
    rebuild();
  }
  function closeSlug(slug) {
    if (slug === undefined || slug === null) openSlugs = [];
    else openSlugs = openSlugs.filter(function (s) { return s !== slug; });
    rebuild();
  }
  function isOpen(slug) {
    if (slug === undefined || slug === null) return openSlugs.length > 0;
    return openSlugs.indexOf(slug) !== -1;
  }

  function init() {
    panel = byId('cyclesPanel');
    if (!panel) return;
    refreshDrawer();
  }

  global.KSV_cyclesPanel = {
    init: init,
    open: open,
    close: closeSlug,
    isOpen: isOpen,
    applyTheme: applyTheme,
    // pure parts, for the page's tests
    model: { parsePrices: parsePrices, buildCycles: buildCycles, toMs: toMs, plotTime: plotTime, loadPrices: loadPrices, REF_SEC: REF_SEC },
  };
})(typeof window !== 'undefined' ? window : globalThis);
