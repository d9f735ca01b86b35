/*
 * The alignment pass: rebuilds every aligned list of the derivative store
 * from the raw lists and the displayed candles (one point or gap per candle),
 * colours the bars, feeds the panel series and marks panels without data
 * during a replay. At most one scheduled pass runs per animation frame.
 */
(function (root) {
  'use strict';

  function constants() { return root.KSV_constants || {}; }

  var DAY = 86400;
  var MACRO_MAX_GAP = 2592000; // 30 days
  var OPTIONS_MAX_GAP = 172800; // daily snapshots
  // One shared empty list, so that the memo of an aligned series sees the same input each pass.
  var NO_POINTS = Object.freeze([]);
  var FEAR_GREED_ALPHA = 0.70;

  var DEFAULT_COLORS = {
    fundingPositive: 'rgba(255,255,255,0.55)', fundingNegative: 'rgba(255,59,99,0.55)', fundingNeutral: 'rgba(98,169,255,0.45)',
    etfPositive: 'rgba(255,255,255,0.62)', etfNegative: 'rgba(255,59,99,0.62)', etfNeutral: 'rgba(98,169,255,0.55)'
  };

  // Carry-forward macro panels: key, panel, switch and series handle.
  var MACRO = [
    ['nupl', 'nupl'], ['sopr', 'sopr'], ['puell', 'puell'], ['hashRate', 'hashRate'],
    ['realizedPl', 'realizedPl'], ['vdd', 'vdd'], ['m2', 'm2'], ['dxy', 'dxy']
  ];

  var DOMINANCE_METRICS = ['btc', 'altcoins', 'altcoinsIncludingStablecoins', 'stablecoins', 'ethereum'];
  var DOMINANCE_ALIASES = {
    altcoins: 'altcoinDominanceAligned',
    altcoinsIncludingStablecoins: 'altcoinStablecoinDominanceAligned',
    stablecoins: 'stablecoinDominanceAligned',
    ethereum: 'ethereumDominanceAligned'
  };

  // The 22 panels a replay can mark unavailable, with their aligned lists.
  var REPLAY_PANELS = [
    ['oi', 'openInterest', ['openInterestAligned']],
    ['oiAggregated', 'oiAggregated', ['oiAggregatedAligned']],
    ['netLongs', 'netLongs', ['netLongsAligned']],
    ['netShorts', 'netShorts', ['netShortsAligned']],
    ['funding', 'fundingRate', ['fundingRateAligned']],
    ['fundingExchange', 'fundingRateExchange', ['fundingRateExchangeAligned']],
    ['optionsOpenInterest', 'optionsOpenInterest', ['optionsOpenInterestAligned']],
    ['longShort', 'longShortRatio', ['longShortAligned']],
    ['liquidations', 'liquidations', ['liquidationsShortAligned', 'liquidationsLongAligned']],
    ['etf', 'etfNetInflow', ['etfNetInflowAligned']],
    ['fearGreed', 'fearGreed', ['fearGreedAligned']],
    ['trends', 'trends', ['trendsAligned']],
    ['mvrv', 'mvrv', ['mvrvAligned']],
    ['nupl', 'nupl', ['nuplAligned']],
    ['dominance', 'dominance', ['dominanceAligned']],
    ['sopr', 'sopr', ['soprAligned']],
    ['puell', 'puell', ['puellAligned']],
    ['hashRate', 'hashRate', ['hashRateAligned']],
    ['realizedPl', 'realizedPl', ['realizedPlAligned']],
    ['vdd', 'vdd', ['vddAligned']],
    ['m2', 'm2', ['m2Aligned']],
    ['dxy', 'dxy', ['dxyAligned']]
  ];

  var PANEL_SERIES = {
    oi: ['oiSeries'], oiAggregated: ['oiAggregatedSeries'], netLongs: ['netLongsSeries'], netShorts: ['netShortsSeries'],
    funding: ['fundingSeries'], fundingExchange: ['fundingExchangeSeries'], optionsOpenInterest: ['optionsOpenInterestSeries'],
    longShort: ['longShortSeries'], liquidations: ['liquidationsShortSeries', 'liquidationsLongSeries'],
    etf: ['etfSeries', 'etfLabelSeries'], fearGreed: ['fearGreedSeries'], trends: ['trendsSeries'], mvrv: ['mvrvSeries'],
    nupl: ['nuplSeries'], dominance: ['dominanceSeries'], sopr: ['soprSeries'], puell: ['puellSeries'],
    hashRate: ['hashRateSeries'], realizedPl: ['realizedPlSeries'], vdd: ['vddSeries'], m2: ['m2Series'], dxy: ['dxySeries']
  };

  // Panels whose charts the pass creates when they are on.
  var CHART_PANELS = [
    ['oi', 'openInterest'], ['oiAggregated', 'oiAggregated'], ['netLongs', 'netLongs'], ['netShorts', 'netShorts'],
    ['funding', 'fundingRate'], ['fundingExchange', 'fundingRateExchange'], ['optionsOpenInterest', 'optionsOpenInterest'],
    ['longShort', 'longShortRatio'], ['volatility', 'volatility'], ['liquidations', 'liquidations'], ['etf', 'etfNetInflow'],
    ['fearGreed', 'fearGreed'], ['trends', 'trends'], ['mvrv', 'mvrv'], ['nupl', 'nupl'], ['dominance', 'dominance'],
    ['m2', 'm2'], ['dxy', 'dxy'],
    // The on-chain panels are fed by the same pass, so their charts must exist too.
    ['sopr', 'sopr'], ['puell', 'puell'], ['hashRate', 'hashRate'], ['realizedPl', 'realizedPl'], ['vdd', 'vdd']
  ];

  var TF_SECONDS = { '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '4h': 14400, '1d': 86400, '1w': 604800, '1M': 2592000 };

  function isFiniteNumber(v) { return typeof v === 'number' && isFinite(v); }

  // Read from both ends: an aligned list is mostly empty at one end when its data starts or
  // stops inside a long candle history.
  function hasFiniteValue(list) {
    if (!Array.isArray(list)) return false;
    for (var i = 0, j = list.length - 1; i <= j; i++, j--) {
      if (list[i] && isFiniteNumber(list[i].value)) return true;
      if (list[j] && isFiniteNumber(list[j].value)) return true;
    }
    return false;
  }

  // Smallest gap between the stored candles before the newest one, kept for the list it was
  // measured on: the times of a list never change once stored (a new history is a new list,
  // the live feed only rewrites or appends the newest candles), so a pass after a new bar
  // measures only the pairs it has not seen.
  var gapMemo = { list: null, count: 0, first: null, last: null, best: Infinity };
  function storedMinGap(base, count) {
    var m = gapMemo;
    var from = 1;
    var best = Infinity;
    if (m.list === base && m.count <= count && m.count > 1 && base[0].time === m.first && base[m.count - 1].time === m.last) {
      from = m.count;
      best = m.best;
    }
    for (var i = from; i < count; i++) {
      var d = base[i].time - base[i - 1].time;
      if (d > 0 && d < best) best = d;
    }
    if (count > 1) gapMemo = { list: base, count: count, first: base[0].time, last: base[count - 1].time, best: best };
    return best;
  }

  function gapsFor(candles) {
    var out = new Array(candles.length);
    for (var i = 0; i < candles.length; i++) out[i] = { time: candles[i].time };
    return out;
  }

  function replaceTail(list, count, tail) {
    list.length = count;
    for (var i = 0; i < tail.length; i++) list.push(tail[i]);
    return list;
  }

  // The displayed candles of one pass without copying the stored list: the
  // whole list is built only for a full pass, a tick reads the newest ones.
  function candleView(base, live) {
    var last = base.length ? base[base.length - 1] : null;
    var applies = !!live && isFiniteNumber(live.time) && (!last || live.time >= last.time);
    var replaces = applies && !!last && live.time === last.time;
    var stored = replaces ? base.length - 1 : base.length;
    var n = stored + (applies ? 1 : 0);
    var full = null;
    return {
      base: base,
      n: n,
      at: function (i) { return applies && i === n - 1 ? live : base[i]; },
      full: function () {
        if (!full) full = applies ? buildDisplayedCandles(base, live) : base;
        return full;
      },
      tail: function (start) {
        var out = base.slice(start, stored);
        if (applies) out.push(live);
        return out;
      },
      step: function () {
        // Pairs among the stored candles up to the one before the newest; the newest pairs
        // (which a live candle may take part in) are measured every time.
        var settled = Math.max(0, Math.min(n - 1, base.length - 1));
        var best = storedMinGap(base, settled);
        for (var i = Math.max(1, settled); i < n; i++) {
          var d = (i === n - 1 ? this.at(i) : base[i]).time - base[i - 1].time;
          if (d > 0 && d < best) best = d;
        }
        return best === Infinity ? null : best;
      }
    };
  }

  function buildDisplayedCandles(candles, liveCandle) {
    var list = Array.isArray(candles) ? candles : [];
    if (!liveCandle || !isFiniteNumber(liveCandle.time)) return list;
    if (!list.length) return [liveCandle];
    var last = list[list.length - 1];
    if (liveCandle.time < last.time) return list;
    var out = list.slice(0, liveCandle.time === last.time ? -1 : list.length);
    out.push(liveCandle);
    return out;
  }

  // Net positioning from open interest and the typical price: opening
  // longs push price and OI up together, opening shorts push OI up while
  // price falls; closing shows as OI falling. The running totals need the
  // whole history: `prev` (the last result) gives the points below `start`
  // and the totals just before it, so a tick only walks the tail.
  function netPositioning(view, oiAligned, start, prev, checkpointAt) {
    var resume = prev && start > 0 && prev.checkpoint && prev.checkpoint.index === start ? prev.checkpoint : null;
    var from = resume ? start : 0;
    var longs = resume ? replaceTail(prev.longs, start, []) : [];
    var shorts = resume ? replaceTail(prev.shorts, start, []) : [];
    var st = resume ? Object.assign({}, resume)
      : { prevPrice: null, prevOi: null, totalLongs: 0, totalShorts: 0, started: false };
    var checkpoint = null;
    for (var i = from; i < view.n; i++) {
      if (i === checkpointAt) checkpoint = Object.assign({}, st, { index: i });
      var c = view.at(i);
      var t = c.time;
      var price = (Number(c.open) + Number(c.high) + Number(c.low) + Number(c.close)) / 4;
      var oi = oiAligned[i] ? oiAligned[i].value : undefined;
      if (!isFinite(price) || !isFiniteNumber(oi)) {
        longs.push(st.started ? { time: t, value: st.totalLongs } : { time: t });
        shorts.push(st.started ? { time: t, value: st.totalShorts } : { time: t });
        continue;
      }
      if (st.prevPrice === null) {
        // The first candle with data only becomes the reference point.
        longs.push({ time: t });
        shorts.push({ time: t });
        st.prevPrice = price;
        st.prevOi = oi;
        continue;
      }
      var priceChange = price - st.prevPrice;
      var oiPct = oi === 0 ? 0 : (oi - st.prevOi) / oi * 100;
      if (priceChange > 0 && oiPct > 0) st.totalLongs += oiPct;
      else if (priceChange < 0 && oiPct < 0) st.totalLongs -= Math.abs(oiPct);
      if (priceChange < 0 && oiPct > 0) st.totalShorts += oiPct;
      else if (priceChange > 0 && oiPct < 0) st.totalShorts -= Math.abs(oiPct);
      st.started = true;
      longs.push({ time: t, value: st.totalLongs });
      shorts.push({ time: t, value: st.totalShorts });
      st.prevPrice = price;
      st.prevOi = oi;
    }
    return { longs: longs, shorts: shorts, checkpoint: checkpoint || (resume && checkpointAt === start ? resume : null) };
  }



  // Each day's value goes to every displayed candle inside that UTC day;
  // the later point of one day replaces an earlier one.
  function dayValues(points) {
    var byDay = new Map();
    for (var i = 0; i < points.length; i++) {
      var p = points[i];
      if (!p || !isFiniteNumber(p.time) || !isFiniteNumber(p.value)) continue;
      byDay.set(Math.floor(p.time / DAY), p.value);
    }
    return byDay;
  }

  function lastKey(byDay) {
    var last = null;
    byDay.forEach(function (_, k) { if (last === null || k > last) last = k; });
    return last;
  }

  function spreadOverUtcDays(byDay, candles) {
    var out = [];
    for (var j = 0; j < candles.length; j++) {
      var v = byDay.get(Math.floor(candles[j].time / DAY));
      if (v !== undefined) out.push({ time: candles[j].time, value: v });
    }
    return out;
  }

  function colourBySign(list, positive, negative, neutral) {
    for (var i = 0; i < list.length; i++) {
      var v = list[i].value;
      if (!isFiniteNumber(v)) continue;
      list[i].color = v > 0 ? positive : v < 0 ? negative : neutral;
    }
    return list;
  }

  function visibleAutoscale(list, range) {
    if (!range || !Array.isArray(list)) return null;
    var from = Number(range.from), to = Number(range.to);
    var min = Infinity, max = -Infinity;
    // Times are ascending: skip to the window, stop after it.
    var lo = 0, hi = list.length;
    while (lo < hi) {
      var mid = (lo + hi) >> 1;
      if (list[mid].time < from) lo = mid + 1; else hi = mid;
    }
    for (var i = lo; i < list.length && list[i].time <= to; i++) {
      var v = list[i].value;
      if (!isFiniteNumber(v)) continue;
      if (v < min) min = v;
      if (v > max) max = v;
    }
    if (min === Infinity) return null;
    var span = max - min;
    var padded = Math.max(span, Math.max(Math.abs(min), Math.abs(max), 1) * 0.02);
    var pad = padded * 0.12;
    if (span > 0) return { minValue: min - pad, maxValue: max + pad };
    return { minValue: min - (padded / 2 + pad), maxValue: max + (padded / 2 + pad) };
  }

  // ctx (read when needed, each optional): state, getCurrentSymbol, getTimeframe,
  // the series handles of the panels (oiSeries, fundingSeries, ...), the
  // <panel>Chart handles, ensureChart(panelKey) or the ensure<Key>Chart
  // functions, getMainVisibleLogicalRange, syncFollowersToMainRange,
  // syncReplayTimeline, getPanelElement(panelKey), setLoadingIndicator,
  // getDerivativeSeriesColors, getCandleColors, persistMarketCache,
  // and optionally a frame clock of its own (see the engine context).
  function createDerivativesAlignment(ctx) {
    var engine = root.KSV_engineContext.create(ctx, '[derivatives-align]');
    var read = engine.read;
    var op = engine.op;
    var call = engine.call;
    function state() { return read('state') || {}; }
    function symbol() { return String(call('getCurrentSymbol') || constants().SYMBOL || '').toUpperCase(); }
    function timeframe() { return String(call('getTimeframe') || constants().TIMEFRAME || ''); }
    function alignment() { return root.KSV_seriesAlignment || null; }

    // Whole lists reset a chart's view: the panels that got one follow the
    // price chart again at the end of the pass.
    var resetPanels = [];
    // A switched-off panel's chart would repaint for every list it is given, shown or not: it
    // gets none until it is shown again, and the pass that shows it brings it up to date.
    var delivered = {};
    // The panels that carry the closes outside a replay (see the replay panels' pass below).
    var referenced = {};
    function push(series, list, start, panel) {
      if (!series) return;
      var pusher = root.KSV_seriesPush;
      if (panel && switchedOff(panel)) {
        // Its tail hints are relative to the last pass, not to what this series last got.
        if (pusher && typeof pusher.forget === 'function') pusher.forget(series);
        return;
      }
      if (panel) delivered[panel] = true;
      var result = 'set';
      if (pusher && typeof pusher.pushSeriesData === 'function') result = pusher.pushSeriesData(series, list, { unchangedBefore: start || 0 });
      else if (typeof series.setData === 'function') { try { series.setData(list); } catch (_) { /* ignored */ } }
      if (result === 'set' && panel && resetPanels.indexOf(panel) < 0) resetPanels.push(panel);
    }

    // A panel without a value for these candles (a series of another market, a replay before
    // the series began) keeps the scale its last data set; its labels would read that data's
    // figures. They are painted clear, so the axis keeps its width and every plot stays as wide.
    function blankAxisLabels(chart, blank) {
      if (!chart || typeof chart.priceScale !== 'function' || !!chart.__ksvAxisLabelsBlank === blank) return;
      try {
        chart.priceScale('right').applyOptions({ textColor: blank ? 'rgba(0, 0, 0, 0)' : undefined });
        chart.__ksvAxisLabelsBlank = blank;
      } catch (_) { /* the labels stay as they are */ }
    }

    function ensurePanelChart(panel) {
      if (op('ensureChart')) { call('ensureChart', panel); return; }
      call('ensure' + panel.charAt(0).toUpperCase() + panel.slice(1) + 'Chart');
    }
    function chartOf(panel) { return read(panel + 'Chart') || null; }
    function panelElement(panel) {
      if (op('getPanelElement')) return call('getPanelElement', panel) || null;
      var doc = root.document;
      return doc && typeof doc.getElementById === 'function' ? doc.getElementById(panel + 'Panel') : null;
    }
    function switchedOff(panel) {
      var el = panelElement(panel);
      return !!(el && el.style && el.style.display === 'none');
    }
    function dotsOff(panel) { call('setLoadingIndicator', panel, false); }

    function colors() {
      var roles = call('getDerivativeSeriesColors') || {};
      var out = {};
      Object.keys(DEFAULT_COLORS).forEach(function (k) { out[k] = roles[k] || DEFAULT_COLORS[k]; });
      return out;
    }

    function fearGreedColourer() {
      var candle = call('getCandleColors') || {};
      var down = candle.down || candle.downColor || '#ff3b63';
      var up = candle.up || candle.upColor || '#ffffff';
      var mix = root.KSV_colors && root.KSV_colors.mixColorsToRgbaString;
      var cache = new Map();
      return function (value) {
        var hit = cache.get(value);
        if (hit !== undefined) return hit;
        var c = typeof mix === 'function' ? mix(down, up, value / 100, { alpha: FEAR_GREED_ALPHA }) : undefined;
        cache.set(value, c);
        return c;
      };
    }

    function carry(list, candles, opts) {
      var a = alignment();
      return a ? a.alignCarryForward(list, candles, opts || {}) : list;
    }
    function bucketed(list, candles, opts) {
      var a = alignment();
      if (!a) return list;
      return a.alignBucketedExact(list, candles, Object.assign({
        timeframeToInterval: function () { return timeframe(); }
      }, opts || {}));
    }

    // Per-series memory of the last pass. When the inputs of a series are the
    // same lists and only the newest candles moved (a live tick, a closed
    // candle), the points below `start` are kept and only the tail is aligned
    // again: the list is still a new array, its old points are shared.
    var memo = {};
    function sameDeps(a, b) {
      if (!a || a.length !== b.length) return false;
      for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
      return true;
    }
    function tailStart(key, pass, deps, extraKey) {
      var m = memo[key];
      if (!m || m.base !== pass.base || pass.base.length < m.baseLen ||
          m.extraKey !== extraKey || !sameDeps(m.deps, deps) ||
          pass.n < m.outLen || pass.n - m.outLen > 2) return 0;
      // The last stored candle may have been replaced in place when it closed.
      return Math.max(0, Math.min(m.baseLen, m.outLen) - 1);
    }
    function remember(key, pass, deps, extraKey, out, extra) {
      memo[key] = { base: pass.base, baseLen: pass.base.length, outLen: pass.n, deps: deps, extraKey: extraKey, out: out, extra: extra };
    }
    // Aligns one series over the candles from `start` on. The kept part stays
    // where it is: on a tick the list keeps its identity and only its newest
    // points are replaced (copying every list of a long history on every tick
    // costs more than a frame).
    function aligned(key, pass, deps, extraKey, alignTail) {
      var start = tailStart(key, pass, deps, extraKey);
      var m = memo[key];
      var tail = alignTail(start, start > 0 ? pass.tail(start) : pass.full(), start > 0 ? m.out[start - 1] : null);
      var out = start > 0 ? replaceTail(m.out, start, tail) : tail;
      remember(key, pass, deps, extraKey, out);
      return { list: out, start: start };
    }
    function seedFrom(point) {
      return point ? { seen: isFiniteNumber(point.value), previous: point.value } : null;
    }

    // Whether the price chart draws the bars of `view`: the same count and first and last bar,
    // or nothing yet.
    function chartShows(view) {
      var series = read('candleSeries');
      if (!series || typeof series.data !== 'function') return true;
      var shown;
      try { shown = series.data(); } catch (_) { return true; }
      if (!shown || !shown.length) return true;
      return shown.length === view.n && shown[0].time === view.at(0).time && shown[shown.length - 1].time === view.at(view.n - 1).time;
    }

    // A move made here must not lead the other charts: flag it as the code's.
    function followMain(panel, range) {
      var chart = chartOf(panel);
      if (!chart || !range || switchedOff(panel)) return;
      var layout = state().layout;
      if (layout) layout.programmaticScroll = true;
      try { chart.timeScale().setVisibleLogicalRange(range); } catch (_) { /* ignored */ }
      if (layout) setTimeout(function () { layout.programmaticScroll = false; }, 0);
    }

    // The macro panels scale to the points in view; the provider reads the
    // latest aligned list each time the library asks.
    var autoscaled = typeof WeakMap === 'function' ? new WeakMap() : null;
    function installAutoscale(series, chart, listKey) {
      if (!series || !autoscaled || autoscaled.has(series) || typeof series.applyOptions !== 'function') return;
      autoscaled.set(series, true);
      function own(original) {
        var currentChart = chartOf(chart) || null;
        var range = null;
        try { range = currentChart ? currentChart.timeScale().getVisibleRange() : null; } catch (_) { range = null; }
        var priceRange = visibleAutoscale(state().derivatives && state().derivatives[listKey], range);
        return priceRange ? { priceRange: priceRange } : original();
      }
      // A provider the panel gave the series (one that watches the panel's ranges for its value
      // tags) keeps seeing the range: it is handed this one as the original.
      var given = null;
      try { given = series.options().autoscaleInfoProvider; } catch (_) { given = null; }
      try {
        series.applyOptions({
          autoscaleInfoProvider: typeof given === 'function'
            ? function (original) { return given(function () { return own(original); }); }
            : own,
        });
      } catch (_) { /* ignored */ }
    }

    function coverageText(d) {
      if (symbol() !== 'BTCUSDT') return 'Available for BTCUSDT';
      var rows = d.oiAggregatedRaw;
      var last = Array.isArray(rows) && rows.length ? rows[rows.length - 1] : null;
      if (!last) return 'No data available';
      var missing = Array.isArray(last.missing) ? last.missing : [];
      return missing.length ? 'Missing: ' + missing.join(', ') : 'All selected sources available';
    }

    function writeCoverage(d) {
      var el = read('oiAggregatedCoverage');
      if (!el && root.document && typeof root.document.getElementById === 'function') {
        el = root.document.getElementById('oiAggregatedCoverage');
      }
      if (el) el.textContent = coverageText(d);
    }

    function applyAlignedDerivativesFromCurrentCandles(options) {
      var o = options || {};
      var s = state();
      var d = s.derivatives;
      if (!d) return;
      var replay = !!(s.replay && s.replay.active);
      var base = replay ? s.market && s.market.candles
        : (Array.isArray(o.candles) && o.candles.length ? o.candles : s.market && s.market.candles);
      if (!Array.isArray(base) || !base.length) return;
      // Candles not on the price chart yet (a timeframe or market change in flight): the panels
      // would take the new bars under the old range and show nothing until the chart has them, so
      // they keep their picture; the chart's rebuild aligns them in the same frame.
      var view = candleView(base, replay ? null : s.live && s.live.currentCandle);
      if (o.ahead && !replay && !chartShows(view)) return;
      var on = s.indicators || {};
      var panels = root.KSV_communityPanels;
      var slots = 0;
      if (panels && typeof panels.getAllocatedCount === 'function') {
        try { slots = Number(panels.getAllocatedCount()) || 0; } catch (_) { slots = 0; }
      }
      var all = !!o.force || !!on.confluence || slots > 0;
      function want(flag) { return all || !!on[flag]; }
      function has(key) { return Array.isArray(d[key]) && d[key].length > 0; }

      delivered = {};
      CHART_PANELS.forEach(function (p) { if (on[p[1]]) ensurePanelChart(p[0]); });
      if (replay) REPLAY_PANELS.forEach(function (p) { p[2].forEach(function (k) { d[k] = []; }); });
      var range = call('getMainVisibleLogicalRange') || null;
      var roles = null;
      function role(name) { if (!roles) roles = colors(); return roles[name]; }
      var step = view.step();
      var defaultGap = step ? step * 6 : null;
      var pass = { base: base, n: view.n, tail: view.tail, full: view.full, replay: replay };
      var tf = timeframe();

      function deliver(panel, flag, seriesName, result) {
        if (!on[flag]) return;
        push(read(seriesName), result.list, result.start, panel);
        dotsOff(panel);
      }
      function carried(key, raw, maxGap) {
        return aligned(key, pass, [raw, tf], String(maxGap), function (start, slice) {
          return carry(raw, slice, { maxGapSeconds: maxGap });
        });
      }
      function summed(key, raw, fillMode, extraKey, colour) {
        return aligned(key, pass, [raw, tf], (fillMode || 'zero') + (extraKey || ''), function (start, slice, before) {
          var tail = bucketed(raw, slice, { fillValue: 0, fillMode: fillMode, seed: seedFrom(before) });
          return colour ? colour(tail) : tail;
        });
      }
      // A level's readings: a candle holding several shows the newest.
      function levelled(key, raw) {
        return aligned(key, pass, [raw, tf], 'latest', function (start, slice, before) {
          return bucketed(raw, slice, { fillMode: 'previous', latest: true, seed: seedFrom(before) });
        });
      }

      var oiResult = null;
      if ((want('openInterest') || want('netLongs') || want('netShorts')) && has('openInterestRaw')) {
        oiResult = carried('openInterest', d.openInterestRaw, defaultGap);
        d.openInterestAligned = oiResult.list;
        deliver('oi', 'openInterest', 'oiSeries', oiResult);
        if (want('netLongs') || want('netShorts')) {
          var deps = [d.openInterestRaw, tf];
          var start = tailStart('net', pass, deps, '');
          // The next tick starts at the last stored candle: keep the totals before it.
          var checkpointAt = Math.max(0, Math.min(base.length, view.n) - 1);
          var net = netPositioning(view, d.openInterestAligned, start, start > 0 ? memo.net.extra : null, checkpointAt);
          remember('net', pass, deps, '', null, net);
          d.netLongsAligned = net.longs;
          d.netShortsAligned = net.shorts;
          deliver('netLongs', 'netLongs', 'netLongsSeries', { list: net.longs, start: start });
          deliver('netShorts', 'netShorts', 'netShortsSeries', { list: net.shorts, start: start });
        }
      }

      var oiAgg = root.KSV_openInterestAggregated;
      if (on.oiAggregated && oiAgg && typeof oiAgg.align === 'function') {
        var rows = symbol() === 'BTCUSDT' && Array.isArray(d.oiAggregatedRaw) ? d.oiAggregatedRaw : [];
        var maxAge = Math.max(900, TF_SECONDS[tf] || 3600) + 900;
        var agg = aligned('oiAggregated', pass, [rows, tf], '', function (start, slice) {
          return oiAgg.align(rows, slice, maxAge);
        });
        d.oiAggregatedAligned = agg.list;
        push(read('oiAggregatedSeries'), agg.list, agg.start, 'oiAggregated');
        if (rows.length) dotsOff('oiAggregated');
        writeCoverage(d);
      }

      if (want('fundingRate') && has('fundingRateRaw') && alignment()) {
        var fundingColours = [role('fundingPositive'), role('fundingNegative'), role('fundingNeutral')];
        var funding = aligned('fundingRate', pass, [d.fundingRateRaw, tf], fundingColours.join('|'), function (start, slice) {
          return colourBySign(alignment().alignFunding(d.fundingRateRaw, slice, { stepSeconds: step }),
            fundingColours[0], fundingColours[1], fundingColours[2]);
        });
        d.fundingRateAligned = funding.list;
        deliver('funding', 'fundingRate', 'fundingSeries', funding);
      }
      // The market service answers these two series for bitcoin alone, whatever the chart shows:
      // on another instrument its lists are BTC's figures, so the panels there get gaps only.
      var btcChart = symbol() === 'BTCUSDT';
      if (want('fundingRateExchange') && (has('fundingRateExchangeRaw') || (!btcChart && on.fundingRateExchange))) {
        var exRaw = btcChart ? d.fundingRateExchangeRaw : NO_POINTS;
        var exColours = [role('fundingPositive'), role('fundingNegative'), role('fundingNeutral')];
        var exchangeFunding = aligned('fundingRateExchange', pass, [exRaw, tf], exColours.join('|'), function (start, slice) {
          return colourBySign(carry(exRaw, slice, { maxGapSeconds: defaultGap }), exColours[0], exColours[1], exColours[2]);
        });
        d.fundingRateExchangeAligned = exchangeFunding.list;
        deliver('fundingExchange', 'fundingRateExchange', 'fundingExchangeSeries', exchangeFunding);
      }
      if (want('optionsOpenInterest') && (has('optionsOpenInterestRaw') || (!btcChart && on.optionsOpenInterest))) {
        var options_ = carried('optionsOpenInterest', btcChart ? d.optionsOpenInterestRaw : NO_POINTS, OPTIONS_MAX_GAP);
        d.optionsOpenInterestAligned = options_.list;
        deliver('optionsOpenInterest', 'optionsOpenInterest', 'optionsOpenInterestSeries', options_);
      }
      if (want('longShortRatio') && has('longShortRaw')) {
        var ratio = carried('longShort', d.longShortRaw, defaultGap);
        d.longShortAligned = ratio.list;
        deliver('longShort', 'longShortRatio', 'longShortSeries', ratio);
      }
      if (want('liquidations') && Array.isArray(d.liquidationsShortRaw) && Array.isArray(d.liquidationsLongRaw) &&
          (d.liquidationsShortRaw.length || d.liquidationsLongRaw.length)) {
        var shortSide = summed('liquidationsShort', d.liquidationsShortRaw);
        var longSide = summed('liquidationsLong', d.liquidationsLongRaw);
        d.liquidationsShortAligned = shortSide.list;
        d.liquidationsLongAligned = longSide.list;
        if (on.liquidations) {
          push(read('liquidationsShortSeries'), shortSide.list, shortSide.start, 'liquidations');
          push(read('liquidationsLongSeries'), longSide.list, longSide.start, 'liquidations');
          dotsOff('liquidations');
        }
      }
      if (want('etfNetInflow') && has('etfNetInflowRaw')) {
        var etfColours = [role('etfPositive'), role('etfNegative'), role('etfNeutral')];
        var etf = summed('etfNetInflow', d.etfNetInflowRaw, 'zero', etfColours.join('|'), function (tail) {
          return colourBySign(tail, etfColours[0], etfColours[1], etfColours[2]);
        });
        d.etfNetInflowAligned = etf.list;
        if (on.etfNetInflow) {
          push(read('etfSeries'), etf.list, etf.start, 'etf');
          // The label series shows the same bars without the zero days.
          var prevLabel = memo.etfLabel;
          var k = etf.start;
          var keep = k > 0 && prevLabel && prevLabel.from.length >= k && prevLabel.from[k - 1] === etf.list[k - 1];
          var labelTail = (keep ? etf.list.slice(k) : etf.list).map(function (p) {
            return isFiniteNumber(p.value) && p.value !== 0 ? p : { time: p.time };
          });
          var label = keep ? replaceTail(prevLabel.out, k, labelTail) : labelTail;
          memo.etfLabel = { from: etf.list, out: label };
          push(read('etfLabelSeries'), label, keep ? k : 0, 'etf');
          dotsOff('etf');
        }
      }
      if (want('fearGreed') && has('fearGreedRaw')) {
        var colourOf = fearGreedColourer();
        var candleKey = JSON.stringify(call('getCandleColors') || {});
        if (!(memo.fearGreedDays && memo.fearGreedDays.raw === d.fearGreedRaw)) {
          var byDay = dayValues(d.fearGreedRaw);
          memo.fearGreedDays = { raw: d.fearGreedRaw, map: byDay, last: lastKey(byDay) };
        }
        var days = memo.fearGreedDays.map;
        var lastDay = memo.fearGreedDays.last;
        var fg = aligned('fearGreed', pass, [d.fearGreedRaw, tf], candleKey, function (start, slice, before) {
          var tail = bucketed(spreadOverUtcDays(days, slice), slice, { fillValue: 0, seed: seedFrom(before) });
          for (var i = 0; i < tail.length; i++) {
            // A day after the last published one has no reading yet: a gap, not a zero.
            if (lastDay !== null && Math.floor(tail[i].time / DAY) > lastDay) {
              tail[i] = { time: tail[i].time };
              continue;
            }
            if (isFiniteNumber(tail[i].value)) {
              var c = colourOf(tail[i].value);
              if (c) tail[i].color = c;
            }
          }
          return tail;
        });
        d.fearGreedAligned = fg.list;
        deliver('fearGreed', 'fearGreed', 'fearGreedSeries', fg);
      }
      if (want('trends') && has('trendsRaw')) {
        var trends = levelled('trends', d.trendsRaw);
        d.trendsAligned = trends.list;
        deliver('trends', 'trends', 'trendsSeries', trends);
      }
      if (want('mvrv') && has('mvrvRaw')) {
        var mvrv = levelled('mvrv', d.mvrvRaw);
        d.mvrvAligned = mvrv.list;
        deliver('mvrv', 'mvrv', 'mvrvSeries', mvrv);
      }
      MACRO.forEach(function (m) {
        var key = m[0];
        if (!want(key) || !has(key + 'Raw')) return;
        var result = carried(key, d[key + 'Raw'], MACRO_MAX_GAP);
        d[key + 'Aligned'] = result.list;
        if (!on[key]) return;
        var series = read(key + 'Series');
        installAutoscale(series, key, key + 'Aligned');
        push(series, result.list, result.start, key);
        followMain(key, range);
        dotsOff(m[1]);
      });

      if (want('dominance')) {
        var metricsRaw = d.dominanceMetricsRaw || {};
        var anyMetric = DOMINANCE_METRICS.some(function (k) { return Array.isArray(metricsRaw[k]) && metricsRaw[k].length; });
        var sources = anyMetric ? metricsRaw : { btc: d.dominanceRaw };
        if (anyMetric || has('dominanceRaw')) {
          var byMetricAligned = {};
          var starts = {};
          Object.keys(sources).forEach(function (metric) {
            if (Array.isArray(sources[metric]) && sources[metric].length) {
              var r = carried('dominance:' + metric, sources[metric], MACRO_MAX_GAP);
              byMetricAligned[metric] = r.list;
              starts[metric] = r.start;
            }
          });
          d.dominanceMetricsAligned = byMetricAligned;
          d.dominanceAligned = byMetricAligned.btc || [];
          Object.keys(DOMINANCE_ALIASES).forEach(function (metric) { d[DOMINANCE_ALIASES[metric]] = byMetricAligned[metric] || []; });
          if (on.dominance) {
            var chart = chartOf('dominance');
            var byMetric = (chart && chart.__ksvDominanceSeriesByMetric) || read('dominanceSeriesByMetric') ||
              { btc: read('dominanceSeries') };
            Object.keys(byMetric).forEach(function (metric) {
              if (byMetric[metric]) push(byMetric[metric], byMetricAligned[metric] || [], starts[metric], 'dominance');
            });
            installAutoscale(byMetric.btc || read('dominanceSeries'), 'dominance', 'dominanceAligned');
            dotsOff('dominance');
          }
        }
      }

      REPLAY_PANELS.forEach(function (p) {
        var panel = p[0], flag = p[1];
        var unavailable = replay && !!on[flag] && !p[2].some(function (k) { return hasFiniteValue(d[k]); });
        var el = panelElement(panel);
        if (el && typeof el.setAttribute === 'function') {
          if (unavailable) el.setAttribute('data-replay-unavailable', '1');
          else el.removeAttribute('data-replay-unavailable');
        }
        var chart = chartOf(panel);
        // In a replay every shown panel carries the revealed closes, so each step moves its range
        // in the step's own task as the price chart's moves; a panel whose data has no bar at the
        // step (funding every 8 hours on hourly candles) would wait for the range copy, which the
        // library applies a paint later. Outside a replay only a panel this pass gave gap
        // points alone (a market without that series) keeps them: the library anchors a range
        // at the last bar, and without one the panel's range stays at the history's start, so
        // as the lowest panel its time labels read dates days before the bars above them.
        var empty = !!delivered[panel] && !p[2].some(function (k) { return hasFiniteValue(d[k]); });
        // Once carried they stay while the panel is on: taking them away when the market's own
        // values come (back on Bitcoin) left the panel's range at the history's start, its bars
        // out of view.
        var carried = !replay && !!on[flag] && (empty || !!referenced[panel]);
        referenced[panel] = carried;
        var reference = !!on[flag] && (replay || carried);
        call('syncReplayTimeline', chart, reference ? view.full() : null, reference);
        if (!unavailable) return;
        var gaps = gapsFor(view.full());
        (PANEL_SERIES[panel] || []).forEach(function (name) { push(read(name), gaps, 0, panel); });
        followMain(panel, range);
        dotsOff(panel);
      });

      // The panels whose values come a frame after the step (computed apart, or by the extra
      // slots' own code) carry the closes too.
      var later = [['volatility', 'volatility'], ['confluence', 'confluence']].map(function (p) {
        return on[p[1]] ? chartOf(p[0]) : null;
      });
      if (panels && typeof panels.getBottomAxisCandidates === 'function') {
        var candidates = [];
        try { candidates = panels.getBottomAxisCandidates() || []; } catch (_) { candidates = []; }
        candidates.forEach(function (c) { later.push(c && c.chart); });
      }
      later.forEach(function (chart) {
        if (chart) call('syncReplayTimeline', chart, replay ? view.full() : null, replay);
      });

      // A panel shown again (o.revealed) whose data for these candles is not in the store yet
      // shows nothing rather than what it held when it was switched off.
      (o.revealed || []).forEach(function (panel) {
        if (delivered[panel]) return;
        var chart = chartOf(panel);
        var byMetric = panel === 'dominance' && chart && chart.__ksvDominanceSeriesByMetric;
        var list = byMetric ? Object.keys(byMetric).map(function (k) { return byMetric[k]; })
          : (PANEL_SERIES[panel] || []).map(function (name) { return read(name); });
        list.forEach(function (series) { push(series, [], 0, panel); });
      });
      resetPanels.forEach(function (panel) { followMain(panel, range); });
      resetPanels = [];
      REPLAY_PANELS.forEach(function (p) {
        blankAxisLabels(chartOf(p[0]), !!on[p[1]] && !p[2].some(function (k) { return hasFiniteValue(d[k]); }));
      });
      if (o.syncViewport && range) call('syncFollowersToMainRange', range);
      // New values can widen a panel's price labels without any range change to set off the
      // equal-width pass, which would leave that panel's bars off the price chart's.
      call('scheduleAxisWidthPass');

      var held = s.replay && s.replay.derivativesBeforePreset;
      var holding = held && (Array.isArray(held) ? held.length > 0 : Object.keys(held).length > 0);
      if (!replay && !holding) call('persistMarketCache');
    }

    function scheduleDerivativesAlignToCandles() {
      var s = state();
      if (!s.raf) s.raf = {};
      if (s.raf.derivativesAlignScheduled) return;
      s.raf.derivativesAlignScheduled = true;
      engine.raf(function () {
        s.raf.derivativesAlignScheduled = false;
        applyAlignedDerivativesFromCurrentCandles({});
      });
    }

    function alignSeriesToCandles(points, candles) {
      return carry(points, candles, {});
    }

    return {
      applyAlignedDerivativesFromCurrentCandles: applyAlignedDerivativesFromCurrentCandles,
      scheduleDerivativesAlignToCandles: scheduleDerivativesAlignToCandles,
      alignSeriesToCandles: alignSeriesToCandles,
      buildDisplayedCandles: buildDisplayedCandles
    };
  }

  root.KSV_derivativesAlignment = { createDerivativesAlignment: createDerivativesAlignment };
})(typeof window !== 'undefined' ? window : globalThis);
