/*
 * The alignment pass: rebuilds every aligned list of the derivative store
 * from the raw lists and the displayed candles (one point or gap per candle),
 * colours the bars, feeds the panel series and marks panels without data
 * during a replay. At most one scheduled pass runs per animation frame.
 */
(function (root) {
  'use strict';

  var DAY = 86400;
  var MACRO_MAX_GAP = 2592000; // 30 days
  var OPTIONS_MAX_GAP = 172800; // daily snapshots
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
    ['m2', 'm2'], ['dxy', 'dxy']
  ];

  var TF_SECONDS = { '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '4h': 14400, '1d': 86400, '1w': 604800, '1M': 2592000 };

  function isFiniteNumber(v) { return typeof v === 'number' && isFinite(v); }

  function hasFiniteValue(list) {
    if (!Array.isArray(list)) return false;
    for (var i = 0; i < list.length; i++) if (list[i] && isFiniteNumber(list[i].value)) return true;
    return false;
  }

  function gapsFor(candles) {
    var out = new Array(candles.length);
    for (var i = 0; i < candles.length; i++) out[i] = { time: candles[i].time };
    return out;
  }

  function buildDisplayedCandles(candles, liveCandle) {
    var list = Array.isArray(candles) ? candles : [];
    if (!liveCandle || !isFiniteNumber(liveCandle.time)) return list;
    if (!list.length) return [liveCandle];
    var last = list[list.length - 1];
    if (liveCandle.time === last.time) return list.slice(0, -1).concat([liveCandle]);
    if (liveCandle.time > last.time) return list.concat([liveCandle]);
    return list;
  }

  // Net positioning from open interest and the typical price: opening
  // longs push price and OI up together, opening shorts push OI up while
  // price falls; closing shows as OI falling.
  function netPositioning(candles, oiAligned) {
    var longs = new Array(candles.length);
    var shorts = new Array(candles.length);
    var prevPrice = null, prevOi = null;
    var totalLongs = 0, totalShorts = 0, started = false;
    for (var i = 0; i < candles.length; i++) {
      var c = candles[i];
      var t = c.time;
      var price = (Number(c.open) + Number(c.high) + Number(c.low) + Number(c.close)) / 4;
      var oi = oiAligned[i] ? oiAligned[i].value : undefined;
      if (!isFinite(price) || !isFiniteNumber(oi)) {
        longs[i] = started ? { time: t, value: totalLongs } : { time: t };
        shorts[i] = started ? { time: t, value: totalShorts } : { time: t };
        continue;
      }
      if (prevPrice === null) {
        // The first candle with data only becomes the reference point.
        longs[i] = { time: t };
        shorts[i] = { time: t };
        prevPrice = price;
        prevOi = oi;
        continue;
      }
      var priceChange = price - prevPrice;
      var oiPct = oi === 0 ? 0 : (oi - prevOi) / oi * 100;
      if (priceChange > 0 && oiPct > 0) totalLongs += oiPct;
      else if (priceChange < 0 && oiPct < 0) totalLongs -= Math.abs(oiPct);
      if (priceChange < 0 && oiPct > 0) totalShorts += oiPct;
      else if (priceChange > 0 && oiPct < 0) totalShorts -= Math.abs(oiPct);
      started = true;
      longs[i] = { time: t, value: totalLongs };
      shorts[i] = { time: t, value: totalShorts };
      prevPrice = price;
      prevOi = oi;
    }
    return { longs: longs, shorts: shorts };
  }

  // Each day's value goes to every displayed candle inside that UTC day;
  // the later point of one day replaces an earlier one.
  function spreadOverUtcDays(points, candles) {
    var byDay = new Map();
    for (var i = 0; i < points.length; i++) {
      var p = points[i];
      if (!p || !isFiniteNumber(p.time) || !isFiniteNumber(p.value)) continue;
      byDay.set(Math.floor(p.time / DAY), p.value);
    }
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
  // requestAnimationFrame.
  function createDerivativesAlignment(ctx) {
    function read(name) {
      try { return ctx[name]; } catch (_) { return undefined; }
    }
    function op(name) {
      var fn = read(name);
      return typeof fn === 'function' ? fn : null;
    }
    function call(name) {
      var fn = op(name);
      if (!fn) return undefined;
      try {
        return fn.apply(null, Array.prototype.slice.call(arguments, 1));
      } catch (err) {
        console.warn('[derivatives-align] ' + name + ' failed', err);
        return undefined;
      }
    }
    function state() { return read('state') || {}; }
    function symbol() { return String(call('getCurrentSymbol') || 'BTCUSDT').toUpperCase(); }
    function timeframe() { return String(call('getTimeframe') || '4h'); }
    function alignment() { return root.KSV_seriesAlignment || null; }

    function push(series, list) {
      if (!series) return;
      var pusher = root.KSV_seriesPush;
      if (pusher && typeof pusher.pushSeriesData === 'function') pusher.pushSeriesData(series, list);
      else if (typeof series.setData === 'function') { try { series.setData(list); } catch (_) { /* ignored */ } }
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

    function followMain(chart, range) {
      if (!chart || !range) return;
      try { chart.timeScale().setVisibleLogicalRange(range); } catch (_) { /* ignored */ }
    }

    // The macro panels scale to the points in view; the provider reads the
    // latest aligned list each time the library asks.
    var autoscaled = typeof WeakMap === 'function' ? new WeakMap() : null;
    function installAutoscale(series, chart, listKey) {
      if (!series || !autoscaled || autoscaled.has(series) || typeof series.applyOptions !== 'function') return;
      autoscaled.set(series, true);
      try {
        series.applyOptions({
          autoscaleInfoProvider: function (original) {
            var currentChart = chartOf(chart) || null;
            var range = null;
            try { range = currentChart ? currentChart.timeScale().getVisibleRange() : null; } catch (_) { range = null; }
            var priceRange = visibleAutoscale(state().derivatives && state().derivatives[listKey], range);
            return priceRange ? { priceRange: priceRange } : original();
          }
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
      var candles = replay ? base : buildDisplayedCandles(base, s.live && s.live.currentCandle);
      var on = s.indicators || {};
      var panels = root.KSV_communityPanels;
      var slots = 0;
      if (panels && typeof panels.getAllocatedCount === 'function') {
        try { slots = Number(panels.getAllocatedCount()) || 0; } catch (_) { slots = 0; }
      }
      var all = !!o.force || !!on.confluence || slots > 0;
      function want(flag) { return all || !!on[flag]; }
      function has(key) { return Array.isArray(d[key]) && d[key].length > 0; }

      CHART_PANELS.forEach(function (p) { if (on[p[1]]) ensurePanelChart(p[0]); });
      if (replay) REPLAY_PANELS.forEach(function (p) { p[2].forEach(function (k) { d[k] = []; }); });
      var range = call('getMainVisibleLogicalRange') || null;
      var roles = null;
      function role(name) { if (!roles) roles = colors(); return roles[name]; }

      function deliver(panel, flag, seriesName, list) {
        if (!on[flag]) return;
        push(read(seriesName), list);
        dotsOff(panel);
      }

      if ((want('openInterest') || want('netLongs') || want('netShorts')) && has('openInterestRaw')) {
        d.openInterestAligned = carry(d.openInterestRaw, candles);
        deliver('oi', 'openInterest', 'oiSeries', d.openInterestAligned);
        if (want('netLongs') || want('netShorts')) {
          var net = netPositioning(candles, d.openInterestAligned);
          d.netLongsAligned = net.longs;
          d.netShortsAligned = net.shorts;
          deliver('netLongs', 'netLongs', 'netLongsSeries', net.longs);
          deliver('netShorts', 'netShorts', 'netShortsSeries', net.shorts);
        }
      }

      var oiAgg = root.KSV_openInterestAggregated;
      if (on.oiAggregated && oiAgg && typeof oiAgg.align === 'function') {
        var rows = symbol() === 'BTCUSDT' && Array.isArray(d.oiAggregatedRaw) ? d.oiAggregatedRaw : [];
        var tfSec = TF_SECONDS[timeframe()] || 3600;
        d.oiAggregatedAligned = oiAgg.align(rows, candles, Math.max(900, tfSec) + 900);
        push(read('oiAggregatedSeries'), d.oiAggregatedAligned);
        if (rows.length) dotsOff('oiAggregated');
        writeCoverage(d);
      }

      if (want('fundingRate') && has('fundingRateRaw') && alignment()) {
        d.fundingRateAligned = colourBySign(alignment().alignFunding(d.fundingRateRaw, candles),
          role('fundingPositive'), role('fundingNegative'), role('fundingNeutral'));
        deliver('funding', 'fundingRate', 'fundingSeries', d.fundingRateAligned);
      }
      if (want('fundingRateExchange') && has('fundingRateExchangeRaw')) {
        d.fundingRateExchangeAligned = colourBySign(carry(d.fundingRateExchangeRaw, candles),
          role('fundingPositive'), role('fundingNegative'), role('fundingNeutral'));
        deliver('fundingExchange', 'fundingRateExchange', 'fundingExchangeSeries', d.fundingRateExchangeAligned);
      }
      if (want('optionsOpenInterest') && has('optionsOpenInterestRaw')) {
        d.optionsOpenInterestAligned = carry(d.optionsOpenInterestRaw, candles, { maxGapSeconds: OPTIONS_MAX_GAP });
        deliver('optionsOpenInterest', 'optionsOpenInterest', 'optionsOpenInterestSeries', d.optionsOpenInterestAligned);
      }
      if (want('longShortRatio') && has('longShortRaw')) {
        d.longShortAligned = carry(d.longShortRaw, candles);
        deliver('longShort', 'longShortRatio', 'longShortSeries', d.longShortAligned);
      }
      if (want('liquidations') && Array.isArray(d.liquidationsShortRaw) && Array.isArray(d.liquidationsLongRaw) &&
          (d.liquidationsShortRaw.length || d.liquidationsLongRaw.length)) {
        d.liquidationsShortAligned = bucketed(d.liquidationsShortRaw, candles, { fillValue: 0 });
        d.liquidationsLongAligned = bucketed(d.liquidationsLongRaw, candles, { fillValue: 0 });
        if (on.liquidations) {
          push(read('liquidationsShortSeries'), d.liquidationsShortAligned);
          push(read('liquidationsLongSeries'), d.liquidationsLongAligned);
          dotsOff('liquidations');
        }
      }
      if (want('etfNetInflow') && has('etfNetInflowRaw')) {
        d.etfNetInflowAligned = colourBySign(bucketed(d.etfNetInflowRaw, candles, { fillValue: 0 }),
          role('etfPositive'), role('etfNegative'), role('etfNeutral'));
        if (on.etfNetInflow) {
          push(read('etfSeries'), d.etfNetInflowAligned);
          push(read('etfLabelSeries'), d.etfNetInflowAligned.map(function (p) {
            return isFiniteNumber(p.value) && p.value !== 0 ? p : { time: p.time };
          }));
          dotsOff('etf');
        }
      }
      if (want('fearGreed') && has('fearGreedRaw')) {
        var colourOf = fearGreedColourer();
        var fg = bucketed(spreadOverUtcDays(d.fearGreedRaw, candles), candles, { fillValue: 0 });
        for (var i = 0; i < fg.length; i++) {
          if (isFiniteNumber(fg[i].value)) {
            var c = colourOf(fg[i].value);
            if (c) fg[i].color = c;
          }
        }
        d.fearGreedAligned = fg;
        deliver('fearGreed', 'fearGreed', 'fearGreedSeries', fg);
      }
      if (want('trends') && has('trendsRaw')) {
        d.trendsAligned = bucketed(d.trendsRaw, candles, { fillMode: 'previous' });
        deliver('trends', 'trends', 'trendsSeries', d.trendsAligned);
      }
      if (want('mvrv') && has('mvrvRaw')) {
        d.mvrvAligned = bucketed(d.mvrvRaw, candles, { fillMode: 'previous' });
        deliver('mvrv', 'mvrv', 'mvrvSeries', d.mvrvAligned);
      }
      MACRO.forEach(function (m) {
        var key = m[0];
        if (!want(key) || !has(key + 'Raw')) return;
        d[key + 'Aligned'] = carry(d[key + 'Raw'], candles, { maxGapSeconds: MACRO_MAX_GAP });
        if (!on[key]) return;
        var series = read(key + 'Series');
        installAutoscale(series, key, key + 'Aligned');
        push(series, d[key + 'Aligned']);
        followMain(chartOf(key), range);
        dotsOff(m[1]);
      });

      if (want('dominance')) {
        var metricsRaw = d.dominanceMetricsRaw || {};
        var anyMetric = DOMINANCE_METRICS.some(function (k) { return Array.isArray(metricsRaw[k]) && metricsRaw[k].length; });
        var sources = anyMetric ? metricsRaw : { btc: d.dominanceRaw };
        if (anyMetric || has('dominanceRaw')) {
          var aligned = {};
          Object.keys(sources).forEach(function (metric) {
            if (Array.isArray(sources[metric]) && sources[metric].length) {
              aligned[metric] = carry(sources[metric], candles, { maxGapSeconds: MACRO_MAX_GAP });
            }
          });
          d.dominanceMetricsAligned = aligned;
          d.dominanceAligned = aligned.btc || [];
          Object.keys(DOMINANCE_ALIASES).forEach(function (metric) { d[DOMINANCE_ALIASES[metric]] = aligned[metric] || []; });
          if (on.dominance) {
            var chart = chartOf('dominance');
            var byMetric = (chart && chart.__ksvDominanceSeriesByMetric) || read('dominanceSeriesByMetric') ||
              { btc: read('dominanceSeries') };
            Object.keys(byMetric).forEach(function (metric) {
              if (byMetric[metric]) push(byMetric[metric], aligned[metric] || []);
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
        if (!replay) return;
        var chart = chartOf(panel);
        call('syncReplayTimeline', chart, candles, unavailable);
        if (!unavailable) return;
        var gaps = gapsFor(candles);
        (PANEL_SERIES[panel] || []).forEach(function (name) { push(read(name), gaps); });
        followMain(chart, range);
        dotsOff(panel);
      });

      if (o.syncViewport && range) call('syncFollowersToMainRange', range);

      var held = s.replay && s.replay.derivativesBeforePreset;
      var holding = held && (Array.isArray(held) ? held.length > 0 : Object.keys(held).length > 0);
      if (!replay && !holding) call('persistMarketCache');
    }

    function scheduleDerivativesAlignToCandles() {
      var s = state();
      if (!s.raf) s.raf = {};
      if (s.raf.derivativesAlignScheduled) return;
      s.raf.derivativesAlignScheduled = true;
      var raf = op('requestAnimationFrame') ||
        (typeof root.requestAnimationFrame === 'function' ? root.requestAnimationFrame.bind(root) : null) ||
        function (fn) { return setTimeout(fn, 16); };
      raf(function () {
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
