// The controller's chart handles: the main and volume charts created at start, the indicator
// panel charts created on first need through the factory, and the theme, grid and price-scale
// re-application over all of them.
(function (global) {
  'use strict';

  var AXIS_MIN_WIDTH = 90;

  function safe(fn) {
    try {
      return fn();
    } catch (_) {
      return undefined;
    }
  }

  // Options that belong to the last value (its label and the price line): only the tail shows them.
  var LAST_VALUE_OPTIONS = ['priceLineVisible', 'lastValueVisible', 'priceLineWidth', 'priceLineColor',
    'priceLineStyle', 'priceLineSource', 'title'];

  // A tail that joins the history only when it gets this long: moving it costs a redraw of the
  // whole history and a re-index of the time axis.
  var MAX_TAIL = 2048;

  // One series as the rest of the page sees it, drawn as two: the history and a tail holding the
  // newest bars. The library rebuilds a series' whole drawing list on every data change, so
  // updating the forming bar in a short series keeps a live tick independent of the candle count.
  // A new bar normally moves the closed one into the history. When the chart's time axis already
  // holds the new bar's time (axisHasTime; a replay lays out its whole timeline in advance), the
  // tail grows instead: the history and every other series of the chart stay as drawn.
  // In the library's percentage modes every series is drawn against its own first visible bar:
  // a tail would sit at 0 % with its last-value label reading "0.00%". There the series is drawn
  // whole (setWhole), the history holding every bar and the last value; the tail then holds the
  // same bars unseen (no colour, no label), because the library lays out the axis tags from its
  // first series' tag, the tail's, which must stay at the last price.
  //
  // Whether a tail whose first bar is at `first` has a bar in the chart's view (a bar partly in
  // view counts); true when that cannot be read.
  function tailInViewOf(chart, first) {
    var ts = chart && typeof chart.timeScale === 'function' ? safe(function () { return chart.timeScale(); }) : null;
    if (!ts || first === null) return true;
    var range = safe(function () { return ts.getVisibleLogicalRange(); });
    var x = safe(function () { return ts.timeToCoordinate(first); });
    var index = x === null || x === undefined ? null : safe(function () { return ts.coordinateToLogical(x); });
    if (!range || index === null || index === undefined) return true;
    return Math.round(index) <= Math.ceil(range.to);
  }

  // The library labels a series' last value with its last bar in view (a bar partly in view
  // counts), not with its newest bar. Once a zoom or pan leaves the tail's bars right of the
  // view, the history carries the label: a tag at the newest bar's value, as the price line
  // (drawn from the newest bar) and the countdown under it are, never an older close in view.
  function splitSeries(history, tail, axisHasTime, chart) {
    // What each part holds, kept here: reading the library's data() copies every point.
    var historyLast = null;
    var tailFirst = null;
    var tailLast = null;
    var tailCount = 0;
    var whole = false;
    var historyLabelled = false;
    var shared = null;
    var newestTag = null;
    function tailInView() { return tailInViewOf(chart, tailFirst); }
    function newestTagOptions() {
      var rows = tailCount ? tail.data() : [];
      var bar = rows.length ? rows[rows.length - 1] : null;
      var value = bar ? (Number.isFinite(bar.close) ? bar.close : bar.value) : null;
      if (!Number.isFinite(value)) return null;
      var o = tail.options();
      var own = bar.color || (Number.isFinite(bar.open) ? (value >= bar.open ? o.upColor : o.downColor) : o.color);
      return { price: value, color: o.priceLineColor || own || o.color, lineVisible: false, axisLabelVisible: true, title: '' };
    }
    function dropNewestTag() {
      if (!newestTag) return;
      var line = newestTag;
      newestTag = null;
      safe(function () { history.removePriceLine(line); });
    }
    // The tag follows the newest bar while the history carries the label.
    function retag() {
      if (!historyLabelled) return;
      var opts = newestTagOptions();
      if (!opts) return dropNewestTag();
      if (newestTag) safe(function () { newestTag.applyOptions(opts); });
      else newestTag = safe(function () { return history.createPriceLine(opts); }) || null;
    }
    function syncHistoryLabel() {
      if (shared) shared.relabel();
      if (whole) return;
      var shown = tail.options().lastValueVisible !== false;
      var want = shown && historyLast !== null && !tailInView();
      if (want === historyLabelled) {
        if (want) retag();
        return;
      }
      historyLabelled = want;
      if (want) retag();
      else dropNewestTag();
    }
    if (chart && typeof chart.timeScale === 'function') {
      safe(function () { chart.timeScale().subscribeVisibleLogicalRangeChange(syncHistoryLabel); });
    }
    function pick(opts, inTail) {
      var out = {};
      Object.keys(opts || {}).forEach(function (k) {
        if ((LAST_VALUE_OPTIONS.indexOf(k) >= 0) === inTail) out[k] = opts[k];
      });
      return out;
    }
    // The tail of a whole series: the same bars, in no colour and without a label.
    var UNSEEN = 'rgba(0,0,0,0)';
    var BAR_COLOURS = ['color', 'borderColor', 'wickColor'];
    function colourOptions(opts, unseen) {
      var out = {};
      Object.keys(opts || {}).forEach(function (k) {
        if (typeof opts[k] === 'string' && /(^c|C)olor$/.test(k) && k !== 'priceLineColor') out[k] = unseen ? UNSEEN : opts[k];
      });
      return out;
    }
    function unseenBar(bar) {
      if (!bar || !BAR_COLOURS.some(function (k) { return k in bar; })) return bar;
      var out = {};
      Object.keys(bar).forEach(function (k) { if (BAR_COLOURS.indexOf(k) < 0) out[k] = bar[k]; });
      return out;
    }
    function onAxis(time) {
      if (typeof axisHasTime !== 'function') return false;
      try {
        return !!axisHasTime(time);
      } catch (_) {
        return false;
      }
    }
    // The tail's bars join the history and the tail starts again at `bar`.
    function moveTailToHistory(bar) {
      var moved = tail.data();
      for (var i = 0; i < moved.length; i++) history.update(moved[i]);
      if (moved.length) historyLast = moved[moved.length - 1].time;
      tail.setData([bar]);
      tailFirst = tailLast = bar.time;
      tailCount = 1;
    }
    var api = {
      setData: function (data) {
        var list = Array.isArray(data) ? data : [];
        if (whole) {
          history.setData(list);
          tail.setData(list.map(unseenBar));
          historyLast = list.length ? list[list.length - 1].time : null;
          return;
        }
        history.setData(list.length ? list.slice(0, -1) : []);
        tail.setData(list.length ? [list[list.length - 1]] : []);
        historyLast = list.length > 1 ? list[list.length - 2].time : null;
        tailFirst = tailLast = list.length ? list[list.length - 1].time : null;
        tailCount = list.length ? 1 : 0;
        syncHistoryLabel();
      },
      update: function (bar) {
        if (whole) {
          history.update(bar);
          tail.update(unseenBar(bar));
          if (historyLast === null || bar.time > historyLast) historyLast = bar.time;
          return;
        }
        if (tailLast === null) {
          if (historyLast !== null && bar.time <= historyLast) {
            history.update(bar);
            return;
          }
          tail.update(bar);
          tailFirst = tailLast = bar.time;
          tailCount = 1;
          syncHistoryLabel();
          return;
        }
        if (bar.time === tailLast) {
          tail.update(bar);
          retag();
          return;
        }
        if (bar.time > tailLast) {
          if (tailCount < MAX_TAIL && onAxis(bar.time)) {
            tail.update(bar);
            tailLast = bar.time;
            tailCount += 1;
            retag();
          } else {
            moveTailToHistory(bar);
            syncHistoryLabel();
          }
          return;
        }
        if (bar.time >= tailFirst) {
          // A bar inside a grown tail: the library updates only the newest point.
          var rows = tail.data();
          for (var i = 0; i < rows.length; i++) if (rows[i].time === bar.time) rows[i] = bar;
          tail.setData(rows);
          retag();
          return;
        }
        history.update(bar); // older than the tail: the library refuses what is older than the history
      },
      data: function () { return whole ? history.data() : history.data().concat(tail.data()); },
      dataByIndex: function (index, direction) {
        if (whole) return history.dataByIndex(index, direction);
        var exact = tail.dataByIndex(index);
        if (exact) return exact;
        return history.dataByIndex(index, direction) || (direction ? tail.dataByIndex(index, direction) : null);
      },
      barsInLogicalRange: function (range) {
        var h = history.barsInLogicalRange(range);
        if (whole) return h;
        var t = tail.barsInLogicalRange(range);
        if (!t || !tail.data().length) return h;
        if (!h) return t;
        return { barsBefore: h.barsBefore, barsAfter: t.barsAfter, from: h.from, to: t.to };
      },
      applyOptions: function (opts) {
        // While whole, the history holds every option; the tail takes them back on leaving.
        if (whole) {
          history.applyOptions(opts || {});
          return;
        }
        var h = pick(opts, false);
        if (Object.keys(h).length) {
          history.applyOptions(h);
          tail.applyOptions(h);
          retag();
        }
        var t = pick(opts, true);
        if (Object.keys(t).length) {
          tail.applyOptions(t);
          // A label the history carries follows the tail's options: restate it.
          if (historyLabelled) historyLabelled = null;
          syncHistoryLabel();
        }
      },
      options: function () {
        return whole ? history.options() : Object.assign({}, history.options(), pick(tail.options(), true));
      },
      setWhole: function (on) {
        on = !!on;
        if (on === whole) return;
        var list = api.data();
        if (on) {
          whole = true;
          dropNewestTag();
          historyLabelled = false;
          tailFirst = tailLast = null;
          tailCount = 0;
          history.applyOptions(pick(tail.options(), true));
          tail.applyOptions(Object.assign(colourOptions(tail.options(), true), { priceLineVisible: false, lastValueVisible: false, title: '' }));
          api.setData(list);
          shared.relabel();
        } else {
          whole = false;
          historyLabelled = false;
          var own = history.options();
          tail.applyOptions(Object.assign(colourOptions(own, false), pick(own, true)));
          history.applyOptions({ priceLineVisible: false, lastValueVisible: false });
          api.setData(list);
        }
      },
      isWhole: function () { return whole; },
      subscribeDataChanged: function (handler) {
        history.subscribeDataChanged(handler);
        tail.subscribeDataChanged(handler);
      },
      unsubscribeDataChanged: function (handler) {
        history.unsubscribeDataChanged(handler);
        tail.unsubscribeDataChanged(handler);
      },
      historySeries: history,
      tailSeries: tail,
    };
    ['priceFormatter', 'priceScale', 'setMarkers', 'markers', 'seriesType', 'detachPrimitive'].forEach(function (name) {
      api[name] = function () { return history[name].apply(history, arguments); };
    });
    convertThroughEither(api, history, function () { return whole ? null : tail; });
    shared = shareWithTail(api, history, function () { return !whole && tailCount > 0; });
    shared.tailMade(tail);
    return api;
  }

  // The library converts prices only for a series with a bar in view: once a replay has scrolled
  // the history out of it, the tail converts (both share one price scale; in the percentage
  // modes, where each would measure from its own first bar, a split series is drawn whole).
  // A price line and a primitive belong to the whole series. The library draws a price line only
  // while its own series has a bar in view, and a primitive converts prices through the series
  // it was attached to (nothing without a bar in view): owned by the history alone, both vanished
  // once a replay's revealed bars had scrolled the history out of view. Each line is drawn by
  // both parts (at one price they cover the same pixels); a primitive is handed this series,
  // which converts through either part.
  // Only one part labels a line on the axis: two labels at one price are pushed apart by the
  // library, each then beside another line. The tail has a bar in view whenever the history does
  // (its bars are the newest, and the library counts a series in view while it has a bar right of
  // the view's left edge), so it labels the line while it holds bars; the history otherwise.
  // tailHolds(): whether the tail holds bars now.
  function shareWithTail(api, history, tailHolds) {
    var lines = [];
    var tail = null;
    function tailLabels() {
      return !!tail && !!safe(function () { return tailHolds(); });
    }
    function partOptions(entry, inTail) {
      var labelled = inTail === entry.tailLabels;
      return Object.assign({}, entry.options, { axisLabelVisible: labelled && entry.options.axisLabelVisible !== false });
    }
    function makeTailLine(entry) {
      entry.tail = safe(function () { return tail.createPriceLine(partOptions(entry, true)); }) || null;
    }
    function relabel() {
      var want = tailLabels();
      lines.forEach(function (e) {
        if (e.tailLabels === want) return;
        e.tailLabels = want;
        safe(function () { e.history.applyOptions({ axisLabelVisible: partOptions(e, false).axisLabelVisible }); });
        if (e.tail) safe(function () { e.tail.applyOptions({ axisLabelVisible: partOptions(e, true).axisLabelVisible }); });
      });
    }
    api.createPriceLine = function (options) {
      var entry = { options: Object.assign({}, options), history: null, tail: null, tailLabels: tailLabels() };
      entry.history = history.createPriceLine(partOptions(entry, false));
      if (tail) makeTailLine(entry);
      entry.line = {
        applyOptions: function (o) {
          Object.assign(entry.options, o);
          entry.history.applyOptions(partOptions(entry, false));
          if (entry.tail) entry.tail.applyOptions(partOptions(entry, true));
        },
        options: function () {
          return Object.assign({}, entry.history.options(), { axisLabelVisible: entry.options.axisLabelVisible !== false });
        },
      };
      lines.push(entry);
      return entry.line;
    };
    api.removePriceLine = function (line) {
      var i = lines.findIndex(function (e) { return e.line === line; });
      if (i < 0) return history.removePriceLine(line);
      var entry = lines.splice(i, 1)[0];
      history.removePriceLine(entry.history);
      if (tail && entry.tail) safe(function () { tail.removePriceLine(entry.tail); });
      return undefined;
    };
    // The prices whose lines carry a tag on the axis: the candle countdown keeps off their tags.
    api.labelledPrices = function () {
      return lines.filter(function (e) { return e.options.axisLabelVisible !== false; })
        .map(function (e) { return Number(e.options.price); })
        .filter(function (v) { return Number.isFinite(v); });
    };
    api.attachPrimitive = function (primitive) {
      var own = primitive && Object.prototype.hasOwnProperty.call(primitive, 'attached');
      var attached = primitive && primitive.attached;
      if (typeof attached !== 'function') return history.attachPrimitive(primitive);
      // The library calls attached() within attachPrimitive.
      primitive.attached = function (param) { return attached.call(this, Object.assign({}, param, { series: api })); };
      try {
        return history.attachPrimitive(primitive);
      } finally {
        if (own) primitive.attached = attached;
        else delete primitive.attached;
      }
    };
    return {
      tailMade: function (t) {
        tail = t;
        lines.forEach(makeTailLine);
        relabel();
      },
      // The tail's lines go with its series.
      tailDropped: function () {
        tail = null;
        lines.forEach(function (e) { e.tail = null; });
        relabel();
      },
      relabel: relabel,
    };
  }

  function convertThroughEither(api, history, tailOf) {
    ['priceToCoordinate', 'coordinateToPrice'].forEach(function (name) {
      api[name] = function (value) {
        var out = history[name](value);
        var tail = out === null ? tailOf() : null;
        return tail ? tail[name](value) : out;
      };
    });
  }

  // Whether a replay has laid its times out on the chart's axis (the time sync marks the chart)
  // and the axis holds this one.
  function replayAxisHolds(chart, time) {
    if (!chart || !chart.__ksvReplayAxis) return false;
    try {
      return chart.timeScale().timeToCoordinate(time) !== null;
    } catch (_) {
      return false;
    }
  }

  function lastValueOptions(opts) {
    var out = {};
    LAST_VALUE_OPTIONS.forEach(function (k) { if (opts && k in opts) out[k] = opts[k]; });
    return out;
  }

  // One library series, until bars arrive on times a replay laid out on its chart's axis in
  // advance: those go to a tail series made then, so the history is not
  // redrawn for each of them. A whole list drops the tail again, unless it too ends on such a
  // time (a replay's start or seek), when its newest bar begins the tail. A line's tail
  // repeats the history's newest point, so the line runs on without a gap.
  function addTailedSeries(chart, method, options) {
    var history = chart[method](options);
    var joins = method === 'addLineSeries' || method === 'addAreaSeries' || method === 'addBaselineSeries';
    var tail = null;
    var seeded = false;
    var historyNewest = null;
    var historyLast = null;
    var tailFirst = null;
    var tailLast = null;
    var tailCount = 0;
    var historyLastValue = null;
    var handlers = [];
    var shared = null;
    function onAxis(time) { return replayAxisHolds(chart, time); }
    // As with the split series: once a pan leaves the tail's bars right of the view (a replay
    // panned back), the history carries the last-value label, or the panel's axis shows none.
    var historyLabelled = false;
    function syncHistoryLabel() {
      if (!tail || !historyLastValue) return;
      var want = historyLastValue.lastValueVisible !== false && historyLast !== null && !tailInViewOf(chart, tailFirst);
      if (want === historyLabelled) return;
      historyLabelled = want;
      var color = historyLastValue.priceLineColor;
      safe(function () {
        history.applyOptions(want ? Object.assign({ lastValueVisible: true }, color ? { priceLineColor: color } : {}) : { lastValueVisible: false });
      });
    }
    // Looked at on the view's moves only while there is a tail to lose from view: a series is
    // made and removed with its panel, and a handler left on the chart would outlive it.
    function watchView(on) {
      if (!chart || typeof chart.timeScale !== 'function') return;
      safe(function () {
        var ts = chart.timeScale();
        if (on) ts.subscribeVisibleLogicalRangeChange(syncHistoryLabel);
        else ts.unsubscribeVisibleLogicalRangeChange(syncHistoryLabel);
      });
    }
    function makeTail() {
      var opts = Object.assign({}, history.options());
      historyLastValue = lastValueOptions(opts);
      tail = chart[method](opts);
      handlers.forEach(function (h) { tail.subscribeDataChanged(h); });
      if (shared) shared.tailMade(tail);
      history.applyOptions({ priceLineVisible: false, lastValueVisible: false });
      historyLabelled = false;
      watchView(true);
    }
    function dropTail() {
      if (!tail) return;
      var t = tail;
      tail = null;
      watchView(false);
      if (shared) shared.tailDropped();
      seeded = false;
      tailFirst = tailLast = null;
      tailCount = 0;
      handlers.forEach(function (h) { try { t.unsubscribeDataChanged(h); } catch (_) { /* gone with it */ } });
      try { chart.removeSeries(t); } catch (_) { /* a removed chart */ }
      if (historyLastValue) history.applyOptions(historyLastValue);
      historyLastValue = null;
      historyLabelled = false;
    }
    function setAll(list) {
      var newest = list.length > 1 ? list[list.length - 1] : null;
      if (newest && onAxis(newest.time)) {
        // A whole list during a replay (its start, a seek) already ends in a tail: restyling the
        // history later, on the first revealed bar, would redraw all of it then.
        if (!tail) makeTail();
        historyNewest = list[list.length - 2];
        history.setData(list.slice(0, -1));
        historyLast = historyNewest.time;
        startTail(newest);
        return;
      }
      dropTail();
      history.setData(list);
      historyNewest = list.length ? list[list.length - 1] : null;
      historyLast = historyNewest ? historyNewest.time : null;
    }
    function startTail(bar) {
      seeded = joins && !!historyNewest && historyNewest.time < bar.time;
      tail.setData(seeded ? [historyNewest, bar] : [bar]);
      tailFirst = seeded ? historyNewest.time : bar.time;
      tailLast = bar.time;
      tailCount = 1;
      syncHistoryLabel();
    }
    var api = {
      setData: function (data) { setAll(Array.isArray(data) ? data : []); },
      update: function (bar) {
        if (!tail) {
          if (historyLast !== null && bar.time > historyLast && onAxis(bar.time)) {
            makeTail();
            startTail(bar);
            return;
          }
          history.update(bar);
          if (historyLast === null || bar.time >= historyLast) {
            historyLast = bar.time;
            historyNewest = bar;
          }
          return;
        }
        if (bar.time === tailLast) {
          tail.update(bar);
        } else if (bar.time > tailLast) {
          if (tailCount >= MAX_TAIL) {
            setAll(api.data().concat([bar]));
            return;
          }
          tail.update(bar);
          tailLast = bar.time;
          tailCount += 1;
        } else if (bar.time >= tailFirst) {
          var rows = tail.data();
          for (var i = 0; i < rows.length; i++) if (rows[i].time === bar.time) rows[i] = bar;
          tail.setData(rows);
          // The repeated point is the history's newest as well.
          if (seeded && bar.time === tailFirst) {
            history.update(bar);
            historyNewest = bar;
          }
        } else {
          history.update(bar);
        }
      },
      data: function () {
        if (!tail) return history.data();
        var rows = tail.data();
        return history.data().concat(seeded ? rows.slice(1) : rows);
      },
      dataByIndex: function (index, direction) {
        var exact = tail ? tail.dataByIndex(index) : null;
        if (exact) return exact;
        return history.dataByIndex(index, direction) || (tail && direction ? tail.dataByIndex(index, direction) : null);
      },
      barsInLogicalRange: function (range) {
        var h = history.barsInLogicalRange(range);
        var t = tail ? tail.barsInLogicalRange(range) : null;
        if (!t) return h;
        if (!h) return t;
        return { barsBefore: h.barsBefore, barsAfter: t.barsAfter, from: h.from, to: t.to };
      },
      applyOptions: function (opts) {
        if (!tail) {
          history.applyOptions(opts);
          return;
        }
        var shown = lastValueOptions(opts);
        var rest = {};
        Object.keys(opts || {}).forEach(function (k) { if (!(k in shown)) rest[k] = opts[k]; });
        if (Object.keys(rest).length) history.applyOptions(rest);
        Object.assign(historyLastValue, shown);
        tail.applyOptions(opts);
        // A label the history carries follows the new options.
        if (historyLabelled) {
          historyLabelled = null;
          syncHistoryLabel();
        }
      },
      options: function () {
        return tail ? Object.assign({}, history.options(), lastValueOptions(tail.options())) : history.options();
      },
      subscribeDataChanged: function (handler) {
        handlers.push(handler);
        history.subscribeDataChanged(handler);
        if (tail) tail.subscribeDataChanged(handler);
      },
      unsubscribeDataChanged: function (handler) {
        handlers = handlers.filter(function (h) { return h !== handler; });
        history.unsubscribeDataChanged(handler);
        if (tail) tail.unsubscribeDataChanged(handler);
      },
      // The library series drawn now, for removing this one from its chart.
      parts: function () { return tail ? [history, tail] : [history]; },
      // Removed from its chart: nothing of it listens to the chart any more.
      released: function () { watchView(false); },
    };
    ['priceFormatter', 'priceScale', 'setMarkers', 'markers', 'seriesType', 'detachPrimitive'].forEach(function (name) {
      api[name] = function () { return history[name].apply(history, arguments); };
    });
    convertThroughEither(api, history, function () { return tail; });
    shared = shareWithTail(api, history, function () { return !!tail; });
    return api;
  }

  // Removes a series made here (all of its parts) or a plain library series.
  function removeSeries(chart, series) {
    var parts = series && typeof series.parts === 'function' ? series.parts()
      : series && series.historySeries ? [series.historySeries, series.tailSeries] : [series];
    if (series && typeof series.released === 'function') series.released();
    parts.forEach(function (p) { try { chart.removeSeries(p); } catch (_) { /* already gone */ } });
  }

  function addSplitSeries(chart, method, options) {
    // The tail first: the library lays out the axis tags as a stack from its first series' tag,
    // and the tail's is the last price's, which the tags of alerts and overlays then keep clear.
    // With the history first the stack went from the previous close's hidden tag, and a tag
    // between that close and the last price could not move off the candle countdown.
    var tail = chart[method](options);
    var history = chart[method](Object.assign({}, options, { priceLineVisible: false, lastValueVisible: false }));
    return splitSeries(history, tail, function (time) { return replayAxisHolds(chart, time); }, chart);
  }

  // ctx: state, byId(id), themePresets, formatTimeToDateLabel, formatUsd, formatOpenInterest,
  // registerChartForTimeSync(chart, container), getCssVar(name), onMainPriceRangeChange(),
  // recomputeAfterCreate(key) (the Mayer Multiple and confluence recompute), applyPriceOverlays(),
  // and optionally a frame clock of its own (see the engine context).
  function createPanelCharts(ctx) {
    var c = ctx || {};
    var handles = {
      mainChart: null, candleSeries: null, volumeChart: null, volumeSeries: null, dominanceSeriesByMetric: null,
    };
    var registry = global.KSV_panelRegistry;
    var catalogue = registry ? registry.PANEL_CATALOGUE : [];
    catalogue.forEach(function (p) {
      handles[p.chartHandle] = null;
      p.seriesHandles.forEach(function (s) { handles[s] = null; });
    });

    function state() { return c.state || {}; }
    function byId(id) { return typeof c.byId === 'function' ? c.byId(id) : (global.document ? global.document.getElementById(id) : null); }
    function lib() { return global.LightweightCharts || null; }
    function presets() {
      if (c.themePresets) return c.themePresets;
      return global.KSV_theme ? global.KSV_theme.THEME_PRESETS : {};
    }
    function preset() {
      var p = presets();
      var id = state().theme && state().theme.id;
      return (id && p[id]) || p.dark || {};
    }
    function fontFamily() { return global.KSV_constants ? global.KSV_constants.CHART_FONT_FAMILY : undefined; }
    function dateLabel() {
      if (typeof c.formatTimeToDateLabel === 'function') return c.formatTimeToDateLabel;
      return global.KSV_fmt && global.KSV_fmt.formatTimeToDateLabel;
    }
    function cssVar(name) {
      if (typeof c.getCssVar === 'function') return c.getCssVar(name);
      return safe(function () {
        return global.getComputedStyle(global.document.documentElement).getPropertyValue(name).trim();
      }) || '';
    }

    // The date label, or the time of day for a mark the library puts inside a day.
    function tickLabel(time, type, dateLabel) {
      var f = global.KSV_fmt;
      return f && typeof f.tickMarkLabel === 'function' ? f.tickMarkLabel(time, type, dateLabel) : dateLabel(time);
    }
    function baseChartOptions(textColor, gridColor, showTime) {
      var fmt = dateLabel();
      var timeScale = { visible: showTime, timeVisible: false, secondsVisible: false, borderColor: 'rgba(255,255,255,0.10)' };
      if (typeof fmt === 'function') timeScale.tickMarkFormatter = function (t, type) { return tickLabel(t, type, fmt); };
      return {
        autoSize: true,
        layout: { background: { type: 'solid', color: 'transparent' }, textColor: textColor, fontFamily: fontFamily() },
        grid: { vertLines: { color: gridColor }, horzLines: { color: gridColor } },
        // A tick label cut by the panel's border reads as a sliver of another number: only whole ones.
        rightPriceScale: { borderColor: 'rgba(255,255,255,0.10)', minimumWidth: AXIS_MIN_WIDTH, entireTextOnly: true },
        timeScale: timeScale,
        crosshair: {
          vertLine: { visible: false, labelVisible: false },
          horzLine: { visible: false, labelVisible: false },
        },
        handleScroll: { mouseWheel: true, pressedMouseMove: true },
        handleScale: { axisPressedMouseMove: true, mouseWheel: true, pinch: true },
      };
    }

    // The value tags of a chart's axis keep its tick labels clear.
    function guardTicks(chart, series) {
      var g = global.KSV_axisTickGuard;
      if (g) safe(function () { g.guard(chart, series); });
    }

    function createMainChart() {
      var L = lib();
      var container = byId('chartMain');
      if (!L || typeof L.createChart !== 'function' || !container) return null;
      var chart = L.createChart(container, baseChartOptions('rgba(255,255,255,0.82)', 'rgba(255,255,255,0.05)', false));
      handles.mainChart = chart;
      handles.candleSeries = addSplitSeries(chart, 'addCandlestickSeries', {
        upColor: '#ffffff', borderUpColor: '#ffffff', wickUpColor: '#ffffff',
        downColor: '#ff3b63', borderDownColor: '#ff3b63', wickDownColor: '#ff3b63',
      });
      guardTicks(chart, handles.candleSeries);
      return chart;
    }

    function createVolumeChart() {
      var L = lib();
      var container = byId('chartVolume');
      if (!L || typeof L.createChart !== 'function' || !container) return null;
      var opts = baseChartOptions('rgba(255,255,255,0.70)', 'rgba(255,255,255,0.04)', true);
      opts.rightPriceScale.visible = true;
      opts.rightPriceScale.ticksVisible = true;
      var chart = L.createChart(container, opts);
      handles.volumeChart = chart;
      handles.volumeSeries = addSplitSeries(chart, 'addHistogramSeries', {
        priceScaleId: 'right', priceFormat: { type: 'volume' }, color: 'rgba(98,169,255,0.45)', priceLineVisible: false,
      });
      guardTicks(chart, handles.volumeSeries);
      safe(function () {
        chart.priceScale('right').applyOptions({
          scaleMargins: { top: 0.15, bottom: 0.05 }, ticksVisible: true, borderVisible: true,
          minimumWidth: AXIS_MIN_WIDTH, entireTextOnly: true,
        });
      });
      return chart;
    }

    // The library has no price-range event in this version: compare the visible price range of the
    // main pane once per frame whenever something that can move it happened.
    var lastPriceRange = null;
    var priceCheckPending = false;
    // The main chart's height, read once per size (a resize observer drops it): the check runs
    // on every frame of a pan, after that frame's style writes.
    var heightOf = null;
    var heightObserver = null;
    function mainHeight(container) {
      if (heightOf && heightOf.el === container) return heightOf.h;
      var h = container.clientHeight;
      var RO = global.ResizeObserver;
      if (typeof RO !== 'function') return h;
      if (!heightObserver) heightObserver = new RO(function () { heightOf = null; });
      heightObserver.disconnect();
      heightObserver.observe(container);
      heightOf = { el: container, h: h };
      return h;
    }
    function readMainPriceRange() {
      var series = handles.candleSeries;
      var container = byId('chartMain');
      if (!series || !container) return null;
      var height = mainHeight(container);
      var top = safe(function () { return series.coordinateToPrice(0); });
      var bottom = safe(function () { return series.coordinateToPrice(Math.max(1, height - 28)); });
      return Number.isFinite(top) && Number.isFinite(bottom) ? top + ':' + bottom : null;
    }
    function schedulePriceRangeCheck() {
      if (priceCheckPending) return;
      priceCheckPending = true;
      var run = function () {
        priceCheckPending = false;
        var now = readMainPriceRange();
        if (now !== null && now !== lastPriceRange) {
          lastPriceRange = now;
          if (typeof c.onMainPriceRangeChange === 'function') safe(c.onMainPriceRangeChange);
        }
      };
      global.KSV_engineContext.create(c).raf(run);
    }
    function watchMainPriceRange() {
      var chart = handles.mainChart;
      var container = byId('chartMain');
      if (!chart) return;
      safe(function () { chart.timeScale().subscribeVisibleLogicalRangeChange(schedulePriceRangeCheck); });
      // A live tick can move the auto-scaled range without any range or pointer event.
      safe(function () { handles.candleSeries.subscribeDataChanged(schedulePriceRangeCheck); });
      if (container) {
        ['wheel', 'pointerup', 'pointermove', 'dblclick'].forEach(function (type) {
          container.addEventListener(type, schedulePriceRangeCheck, { passive: true });
        });
      }
    }

    // Indicator chart factory, built once the theme getters exist.
    var factory = null;
    function buildFactory(extra) {
      var F = global.KSV_derivativeChartFactory;
      if (!F || typeof F.create !== 'function') return null;
      var fctx = {
        state: state(),
        get themePresets() { return presets(); },
        get themeState() { return state().theme; },
        get axisMinWidth() { return typeof c.getAxisWidth === 'function' ? c.getAxisWidth() : AXIS_MIN_WIDTH; },
        get formatTimeToDateLabel() { return dateLabel(); },
        get formatUsd() { return global.KSV_fmt && global.KSV_fmt.formatUsd; },
        formatOpenInterest: c.formatOpenInterest,
        registerDerivativeSync: function (chart, container) {
          if (typeof c.registerChartForTimeSync === 'function') c.registerChartForTimeSync(chart, container);
        },
        getThemeDerivativeSeriesColors: getThemeDerivativeSeriesColors,
        applyThemeToDerivatives: applyThemeToDerivatives,
        applyThemeToDerivativeSeries: applyThemeToDerivativeSeries,
      };
      catalogue.forEach(function (p) {
        Object.defineProperty(fctx, 'chart' + p.containerId.replace(/^chart/, '').replace(/Container$/, '') + 'Container', {
          get: function () { return byId(p.containerId); }, enumerable: true,
        });
      });
      Object.assign(fctx, extra || {});
      factory = F.create(fctx);
      return factory;
    }

    function getThemeDerivativeSeriesColors() {
      var charts = global.KSV_charts;
      if (!charts || typeof charts.getThemeDerivativeSeriesColors !== 'function') return {};
      var colors = global.KSV_colors;
      return charts.getThemeDerivativeSeriesColors({
        themePresets: presets(),
        themeState: state().theme,
        getCssVar: cssVar,
        parseColorToRgba: colors && colors.parseColorToRgba,
        clamp01: function (v) { return Math.min(1, Math.max(0, v)); },
      });
    }

    // Record the factory returns -> handle names.
    function store(p, record) {
      handles[p.chartHandle] = record.chart;
      if (p.key === 'liquidations') {
        handles.liquidationsShortSeries = record.shortSeries;
        handles.liquidationsLongSeries = record.longSeries;
      } else if (p.key === 'etf') {
        handles.etfSeries = record.series;
        handles.etfLabelSeries = record.labelSeries;
      } else if (p.key === 'macd') {
        handles.macdSeries = record.macdSeries;
        handles.macdSignalSeries = record.signalSeries;
        handles.macdHistogramSeries = record.histogramSeries;
      } else {
        handles[p.seriesHandles[0]] = record.series;
      }
      if (p.key === 'dominance') {
        handles.dominanceSeriesByMetric = record.seriesByMetric || null;
        global.KSV_dominanceSeriesByMetric = record.seriesByMetric || null;
        if (record.chart) record.chart.__ksvDominanceSeriesByMetric = record.seriesByMetric || null;
      }
    }

    var ensure = {};
    catalogue.forEach(function (p) {
      ensure[p.ensureName] = function () {
        if (handles[p.chartHandle]) return handles[p.chartHandle];
        var f = factory || buildFactory();
        var make = f && f['create' + p.idPart + 'Chart'];
        if (typeof make !== 'function') return null;
        var record = safe(make);
        if (!record || !record.chart) return null;
        store(p, record);
        // The new chart and its series take the grid switch and the picked appearance now, as
        // the ones that existed when those were applied did; otherwise their look would depend
        // on when the panel was first shown.
        applyGridVisibility();
        applyIndicatorAppearance();
        if ((p.key === 'mayerMultiple' || p.key === 'confluence') && typeof c.recomputeAfterCreate === 'function') {
          // A cold start's layout may not have settled when the first frames ran.
          setTimeout(function () { safe(function () { c.recomputeAfterCreate(p.key); }); }, 300);
        }
        return record.chart;
      };
    });

    function derivativeCharts() {
      return catalogue.map(function (p) { return handles[p.chartHandle]; }).filter(Boolean);
    }

    function applyIndicatorAppearance() {
      var renderers = global.KSV_seriesRenderers;
      if (renderers && typeof renderers.applyIndicatorAppearance === 'function') safe(renderers.applyIndicatorAppearance);
    }

    function applyThemeToDerivatives() {
      if (!factory) return;
      var opts = safe(factory.makeDerivativeChartOptions);
      if (!opts) return;
      // A theme brings colours: the price scale keeps the width the shared time axis gave it, or
      // the panel's plot would stop matching the price chart's until the next width pass, and
      // the time labels keep the formatter the time axis gave them (a replay labels its
      // revealed bars alone).
      if (opts.rightPriceScale) delete opts.rightPriceScale.minimumWidth;
      if (opts.timeScale) delete opts.timeScale.tickMarkFormatter;
      derivativeCharts().forEach(function (chart) { safe(function () { chart.applyOptions(opts); }); });
      // The theme's options carry grid colours: a chart created while the grid is off keeps it off.
      applyGridVisibility();
    }

    function applyThemeToDerivativeSeries() {
      var r = getThemeDerivativeSeriesColors();
      var color = function (name, value) {
        var s = handles[name];
        if (s && value) safe(function () { s.applyOptions({ color: value }); });
      };
      color('oiSeries', r.openInterest);
      color('oiAggregatedSeries', r.openInterest);
      color('optionsOpenInterestSeries', r.openInterest);
      color('netLongsSeries', r.netLongs);
      color('netShortsSeries', r.netShorts);
      color('fundingSeries', r.fundingNeutral);
      color('fundingExchangeSeries', r.fundingNeutral);
      color('longShortSeries', r.longShortRatio);
      color('volatilitySeries', r.volatility);
      color('liquidationsShortSeries', r.liquidationsShort);
      color('liquidationsLongSeries', r.liquidationsLong);
      color('etfSeries', r.etfNeutral);
      color('etfLabelSeries', 'rgba(0,0,0,0)');
      color('fearGreedSeries', r.fearGreed);
      color('trendsSeries', r.fearGreed || '#ccc');
      color('mvrvSeries', r.etfNeutral);
      color('nuplSeries', r.nupl);
      color('dominanceSeries', r.dominance);
      color('m2Series', r.m2);
      color('dxySeries', r.dxy);
      color('rsiSeries', r.rsi);
      color('macdSeries', r.macd);
      color('macdSignalSeries', r.macdSignal);
      color('macdHistogramSeries', r.macdHistogram);
      if (typeof c.applyPriceOverlays === 'function') safe(c.applyPriceOverlays);
      // Colours the user picked win over the theme's.
      applyIndicatorAppearance();
    }

    function applyGridVisibility() {
      var p = preset().chart || {};
      var on = state().layout ? state().layout.gridVisible !== false : true;
      var mainGrid = on ? p.gridMain || 'rgba(255,255,255,0.05)' : 'transparent';
      var otherGrid = on ? p.gridVolume || p.gridMain || 'rgba(255,255,255,0.04)' : 'transparent';
      var apply = function (chart, color) {
        if (chart) safe(function () { chart.applyOptions({ grid: { vertLines: { color: color }, horzLines: { color: color } } }); });
      };
      apply(handles.mainChart, mainGrid);
      apply(handles.volumeChart, otherGrid);
      derivativeCharts().forEach(function (chart) { apply(chart, otherGrid); });
    }

    function applyPriceScaleMode(mode) {
      var value = mode === 'log' ? 'log' : 'linear';
      if (state().layout) state().layout.priceScaleMode = value;
      var chart = handles.mainChart;
      if (chart) safe(function () { chart.priceScale('right').applyOptions({ mode: value === 'log' ? 1 : 0 }); });
      fitCandlesToScaleMode();
      return value;
    }

    // Percentage (2) and indexed-to-100 (3) scales: the value of a y depends on the first bar
    // in view, the same one the library measures the candles against.
    function mainScaleMode() {
      var chart = handles.mainChart;
      var mode = chart ? safe(function () { return chart.priceScale('right').options().mode; }) : 0;
      return typeof mode === 'number' ? mode : 0;
    }
    function fitCandlesToScaleMode() {
      var series = handles.candleSeries;
      var mode = mainScaleMode();
      if (series && typeof series.setWhole === 'function') safe(function () { series.setWhole(mode === 2 || mode === 3); });
    }
    function mainPercentBase() {
      var chart = handles.mainChart;
      var series = handles.candleSeries;
      if (!chart || !series) return null;
      var range = safe(function () { return chart.timeScale().getVisibleLogicalRange(); });
      var from = range && Number.isFinite(range.from) ? Math.floor(range.from) : 0;
      var bar = safe(function () { return series.dataByIndex(Math.max(0, from), 1); });
      var base = bar && Number(bar.close !== undefined ? bar.close : bar.value);
      return Number.isFinite(base) && base !== 0 ? base : null;
    }
    function marketDecimals() {
      var P = global.KSV_pricePrecision;
      return P ? P.precisionOf(state()) : 2;
    }
    // The text of a main-chart price as its axis reads it.
    function formatMainAxisPrice(price) {
      if (!Number.isFinite(price)) return '\u2014';
      var mode = mainScaleMode();
      if (mode !== 2 && mode !== 3) return price.toFixed(marketDecimals());
      var base = mainPercentBase();
      if (base === null) return '\u2014';
      var pct = 100 * (price - base) / base;
      if (base < 0) pct = -pct;
      var v = mode === 3 ? pct + 100 : pct;
      var text = (v < 0 ? '\u2212' : '') + Math.abs(v).toFixed(2);
      return mode === 3 ? text : text + '%';
    }

    function applyPriceScaleModeUi() {
      var btn = byId('togglePriceScaleMode');
      if (!btn) return;
      var on = state().layout && state().layout.priceScaleMode === 'log';
      btn.classList.toggle('active', !!on);
      btn.setAttribute('aria-checked', on ? 'true' : 'false');
    }

    function getChart(key) {
      if (key === 'main') return handles.mainChart;
      if (key === 'volume') return handles.volumeChart;
      return handles[key + 'Chart'] || null;
    }

    return Object.assign({
      AXIS_MIN_WIDTH: AXIS_MIN_WIDTH,
      handles: handles,
      createMainChart: createMainChart,
      createVolumeChart: createVolumeChart,
      watchMainPriceRange: watchMainPriceRange,
      schedulePriceRangeCheck: schedulePriceRangeCheck,
      buildFactory: buildFactory,
      getFactory: function () { return factory; },
      getThemeDerivativeSeriesColors: getThemeDerivativeSeriesColors,
      applyThemeToDerivatives: applyThemeToDerivatives,
      applyThemeToDerivativeSeries: applyThemeToDerivativeSeries,
      applyGridVisibility: applyGridVisibility,
      applyPriceScaleMode: applyPriceScaleMode,
      applyPriceScaleModeUi: applyPriceScaleModeUi,
      fitCandlesToScaleMode: fitCandlesToScaleMode,
      formatMainAxisPrice: formatMainAxisPrice,
      getChart: getChart,
    }, ensure);
  }

  global.KSV_panelCharts = {
    AXIS_MIN_WIDTH: AXIS_MIN_WIDTH, createPanelCharts: createPanelCharts, splitSeries: splitSeries,
    addTailedSeries: addTailedSeries, removeSeries: removeSeries,
  };
})(typeof window !== 'undefined' ? window : globalThis);
