// The indicator series the page computes itself, built for the series renderers.
(function (global) {
  'use strict';

  // The indicator series computed in the page (volatility, RSI, Mayer Multiple, MACD, confluence),
  // the price overlays, the price-panel overlays and the volume-profile side canvas. Each member
  // returns at once when its indicator is off or its series is absent. `api` gives the renderer's
  // helpers: get, op, call, state, isOn, timeframe, displayedCandles, mainRange, syncFollowers,
  // raf, colorWithOpacity, lineStyleValue, and the renderer's own safe, clamp,
  // buildDisplayedCandles and chosenAppearance.
  function createComputedSeries(api) {
    var safe = api.safe, clamp = api.clamp, buildDisplayedCandles = api.buildDisplayedCandles, chosenAppearance = api.chosenAppearance;

    var SYNC_SOURCE_MS = 600;
    var OVERLAY_MARGINS = { top: 0.78, bottom: 0.08 };

    function params(key) {
      var s = api.state();
      var p = s && s.indicatorParams;
      return (p && p[key]) || {};
    }
    // Only the changed tail goes to the chart when just the forming candle moved.
    function push(series, list) {
      var pusher = global.KSV_seriesPush;
      if (pusher && typeof pusher.pushSeriesData === 'function') safe(function () { pusher.pushSeriesData(series, list); });
      else if (series && typeof series.setData === 'function') safe(function () { series.setData(list); });
    }
    function indicators() { return global.KSV_indicators || null; }
    // Between a change's market reset and its new candles the panels keep what they show: a pass
    // run in that gap (a panel's delayed first pass, a frame asked before the change) would
    // blank them. The load's own passes follow its candles.
    function awaitingCandles() {
      var s = api.state();
      return !!(s && s.transition && s.transition.active && s.market
        && !(Array.isArray(s.market.candles) && s.market.candles.length));
    }

    // A live tick moves only the newest candles. The recursive averages of
    // RSI and MACD forget their start within a couple of thousand candles far
    // below double precision, so the tail is recomputed over a window ending
    // now and joined to the points kept from the last full computation.
    var TAIL_WINDOW = 2000;
    function nearlyEqual(a, b) {
      if (a === b) return true;
      if (!Number.isFinite(a) || !Number.isFinite(b)) return false;
      return Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a), Math.abs(b));
    }
    var memos = {};
    // The number of displayed candles, without building the list.
    function displayedLength(base, live) {
      var n = base.length;
      if (!live || !Number.isFinite(live.time)) return n;
      if (!n) return 1;
      return live.time > base[n - 1].time ? n + 1 : n;
    }
    // A replay step appends to the revealed slice in place, as a closed live candle appends
    // to the history, so the memory serves both. storedOnly: the stored candles without the
    // forming one (the price overlays).
    // exact: the indicator is a plain moving window, so `window` candles give the exact tail.
    function computeWithTail(key, paramsKey, window, compute, storedOnly, exact) {
      var s = api.state();
      var base = s && s.market && Array.isArray(s.market.candles) ? s.market.candles : [];
      var replay = !!(s && s.replay && s.replay.active);
      var live = replay || storedOnly ? null : s && s.live && s.live.currentCandle;
      var n = displayedLength(base, live);
      var m = memos[key];
      var start = 0;
      var span = exact ? window : Math.max(TAIL_WINDOW, window);
      // Several bars may arrive between two passes (replay steps within one frame): the tail
      // form holds while the recomputed window still reaches half its span before the tail.
      if (m && m.base === base && base.length >= m.baseLen && m.paramsKey === paramsKey &&
          n >= m.n && n - m.n <= Math.max(2, Math.floor(span / 2))) {
        start = Math.max(0, Math.min(m.baseLen, m.n) - 1);
      }
      var from = Math.max(0, Math.min(start, n - span));
      var out = null;
      if (start > 0 && from > 0) {
        var part = compute(buildDisplayedCandles(base.slice(from), live));
        var names = Object.keys(part);
        var fits = names.every(function (name) {
          return Array.isArray(part[name]) && part[name].length === n - from && Array.isArray(m.out[name]);
        });
        if (fits) {
          out = m.out;
          names.forEach(function (name) {
            // The kept lists are ours alone (the charts copy what they get), so
            // their tails are replaced in place instead of copying the history.
            var list = part[name];
            var kept = out[name];
            var tail = [];
            for (var i = start - from; i < list.length; i++) {
              // A candle that did not change keeps its point: the window sums in
              // another order, and the charts must see no change there.
              var prior = kept[from + i];
              var fresh = list[i];
              tail.push(prior && from + i < m.n - 1 && prior.time === fresh.time && nearlyEqual(prior.value, fresh.value) ? prior : fresh);
            }
            kept.length = start;
            for (var j = 0; j < tail.length; j++) kept.push(tail[j]);
          });
        }
      }
      if (!out) {
        out = compute(storedOnly ? base : api.displayedCandles());
        start = 0;
      }
      memos[key] = { base: base, baseLen: base.length, n: n, paramsKey: paramsKey, out: out };
      return { out: out, start: start };
    }
    function pushTail(series, list, start) {
      var pusher = global.KSV_seriesPush;
      if (pusher && typeof pusher.pushSeriesData === 'function') {
        safe(function () { pusher.pushSeriesData(series, list, { unchangedBefore: start }); });
      } else if (series && typeof series.setData === 'function') {
        safe(function () { series.setData(list); });
      }
    }
    // After a panel's data changed its chart follows the main range, now and on the next frame.
    function followMainRange() {
      var range = api.mainRange();
      if (!range) return;
      api.syncFollowers(range);
      api.call('activateSyncSource', api.get('mainChart'), SYNC_SOURCE_MS);
      api.raf(function () { api.syncFollowers(api.mainRange()); });
    }

    function applyVolatilityFromCurrentCandles(options) {
      if (awaitingCandles()) return;
      var series = api.get('volatilitySeries');
      if (!api.isOn('volatility') || !series) return;
      var tf = api.timeframe();
      var r = computeWithTail('volatility', tf, 0, function (candles) {
        var data = api.call('computeVolatilitySeriesFromCandles', candles, { windowSize: 20, timeframe: tf });
        return { line: Array.isArray(data) ? data : [] };
      });
      if (!(options && options.syncViewport)) {
        pushTail(series, r.out.line, r.start);
        return;
      }
      var s = api.state();
      var chart = api.get('mainChart');
      var range = api.mainRange();
      if (s && s.layout) s.layout.programmaticScroll = true;
      pushTail(series, r.out.line, r.start);
      api.syncFollowers(range);
      api.call('activateSyncSource', chart, SYNC_SOURCE_MS);
      setTimeout(function () { if (s && s.layout) s.layout.programmaticScroll = false; }, 0);
      api.raf(function () {
        api.syncFollowers(api.mainRange());
        api.call('activateSyncSource', chart, SYNC_SOURCE_MS);
      });
    }

    function applyRsiFromCurrentCandles() {
      if (awaitingCandles()) return;
      var series = api.get('rsiSeries');
      var lib = indicators();
      if (!api.isOn('rsi') || !series || !lib) return;
      var period = params('rsi').period || 14;
      var r = computeWithTail('rsi', String(period), 60 * (Number(period) || 14), function (candles) {
        return { line: lib.rsi(candles, period) };
      });
      pushTail(series, r.out.line, r.start);
      followMainRange();
    }

    function applyMayerMultipleFromCurrentCandles() {
      if (awaitingCandles()) return;
      var series = api.get('mayerMultipleSeries');
      var lib = indicators();
      if (!api.isOn('mayerMultiple') || !series || !lib) return;
      var period = params('mayerMultiple').period || 200;
      // A plain moving average: a window longer than its period is exact.
      var r = computeWithTail('mayerMultiple', String(period), 2 * (Number(period) || 200), function (candles) {
        return { line: lib.mayerMultiple(candles, period) };
      }, false, true);
      pushTail(series, r.out.line, r.start);
      // Gaps alone (a replay short of a period) give the library no last bar to place the range from.
      var last = r.out.line[r.out.line.length - 1];
      var s = api.state();
      var bare = !!(s && s.replay && s.replay.active) && !(last && Number.isFinite(last.value));
      api.call('syncReplayTimeline', api.get('mayerMultipleChart'), bare ? api.displayedCandles() : null, bare);
      followMainRange();
    }

    function applyMacdFromCurrentCandles() {
      if (awaitingCandles()) return;
      var line = api.get('macdSeries');
      var lib = indicators();
      if (!api.isOn('macd') || !line || !lib) return;
      var p = params('macd');
      var fast = p.fast || 12, slow = p.slow || 26, sig = p.signal || 9;
      var longest = Math.max(Number(fast) || 12, Number(slow) || 26) + (Number(sig) || 9);
      var r = computeWithTail('macd', [fast, slow, sig].join('|'), 60 * longest, function (candles) {
        return lib.macd(candles, fast, slow, sig);
      });
      pushTail(line, r.out.macd, r.start);
      var signal = api.get('macdSignalSeries');
      var hist = api.get('macdHistogramSeries');
      if (signal) pushTail(signal, r.out.signal, r.start);
      if (hist) pushTail(hist, r.out.histogram, r.start);
      followMainRange();
    }

    var CONFLUENCE_COLORS = { up: 'rgba(90,220,140,0.65)', down: 'rgba(255,90,90,0.65)', flat: 'rgba(150,160,175,0.4)' };
    // The per-candle lists of the store that the score reads by time; a tail pass reads only
    // their part from the window on.
    var CONFLUENCE_ALIGNED = ['netLongsAligned', 'netShortsAligned', 'liquidationsLongAligned', 'liquidationsShortAligned'];
    var confluenceMemo = null;
    function confluencePoint(p) {
      if (!Number.isFinite(p.value)) return { time: p.time };
      var color = p.value > 0 ? CONFLUENCE_COLORS.up : p.value < 0 ? CONFLUENCE_COLORS.down : CONFLUENCE_COLORS.flat;
      return { time: p.time, value: p.value, color: color };
    }
    // A live tick rescores only the forming candle when the scorer finds that exact.
    var confluenceScorer = null;
    // The raw lists the inputs are aligned from: a new load replaces them, and then every
    // score may change.
    function rawInputs(d) {
      var out = [];
      if (d) Object.keys(d).forEach(function (k) { if (/Raw$/.test(k)) out.push(k, d[k]); });
      return out;
    }
    function sameList(a, b) {
      if (!a || !b || a.length !== b.length) return false;
      for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
      return true;
    }
    function fromTime(list, time) {
      if (!Array.isArray(list)) return list;
      var lo = 0, hi = list.length;
      while (lo < hi) {
        var mid = (lo + hi) >>> 1;
        if (list[mid] && list[mid].time < time) lo = mid + 1;
        else hi = mid;
      }
      return lo ? list.slice(lo) : list;
    }
    // A percentile vote remembers the last values of its input, so a pass over a window gives
    // the full pass's score only where every input had that many values before the tail.
    function windowHoldsHistory(inputs, keys, tailTime, needed, d) {
      return keys.every(function (k) {
        var list = inputs[k];
        // Absent from the window and from the whole store alike: no history either way.
        if (!Array.isArray(list)) return !(d && Array.isArray(d[k + 'Aligned']) && d[k + 'Aligned'].length);
        var count = 0;
        for (var i = 0; Array.isArray(list) && i < list.length && count < needed; i++) {
          if (list[i] && list[i].time < tailTime && Number.isFinite(list[i].value)) count++;
        }
        return count >= needed;
      });
    }
    // Candles before the tail that a window pass needs: the recursive averages among the inputs
    // (RSI, MACD) forget their start by far more than double precision within twenty of their
    // periods, the 200-candle Mayer Multiple is exact past its period, and the percentile votes
    // need their history (checked after the pass).
    function confluenceWindow(p, history) {
      var rsi = Number(p.rsi && p.rsi.period) || 14;
      var m = p.macd || {};
      var macd = Math.max(Number(m.fast) || 12, Number(m.slow) || 26) + (Number(m.signal) || 9);
      var mayer = Number(p.mayerMultiple && p.mayerMultiple.period) || 200;
      return Math.max(20 * Math.max(rsi, macd), mayer + history, 3 * history);
    }
    function historyKeys(C, config) {
      return typeof C.keysWithHistory === 'function' ? C.keysWithHistory(config) : Object.keys(C.INDICATOR_LABELS || {});
    }
    function applyConfluenceFromCurrentCandles() {
      if (awaitingCandles()) return;
      var series = api.get('confluenceSeries');
      var C = global.KSV_confluence;
      var s = api.state();
      if (!api.isOn('confluence') || !series || !C || !global.KSV_seriesAlignment) return;
      var base = s.market && Array.isArray(s.market.candles) ? s.market.candles : [];
      var live = s.replay && s.replay.active ? null : s.live && s.live.currentCandle;
      var n = displayedLength(base, live);
      if (!n) return;
      var config = s.confluenceConfig || {};
      var paramsKey = safe(function () { return JSON.stringify([config, s.indicatorParams || {}]); }) || '';
      var raws = rawInputs(s.derivatives);
      var m = confluenceMemo;
      var start = 0;
      var out = null;
      var latest = null;
      // A new bar (a replay step, a candle that closed): score a window that ends at it.
      if (m && m.base === base && base.length >= m.baseLen && m.paramsKey === paramsKey && m.derivatives === s.derivatives &&
          sameList(m.raws, raws) && n > m.n && n - m.n <= 2) {
        start = Math.max(0, Math.min(m.baseLen, m.n) - 1);
      }
      var needed = Number(C.HISTORY_MAX) > 0 ? Number(C.HISTORY_MAX) : TAIL_WINDOW;
      var from = Math.max(0, start - confluenceWindow(s.indicatorParams || {}, needed));
      if (start > 0 && from > 0) {
        var windowCandles = buildDisplayedCandles(base.slice(from), live);
        var d = Object.assign({}, s.derivatives);
        CONFLUENCE_ALIGNED.forEach(function (k) { d[k] = fromTime(d[k], windowCandles[0].time); });
        var inputs = C.buildInputs({
          candles: windowCandles, derivatives: d, params: s.indicatorParams,
          indicators: indicators(), alignment: global.KSV_seriesAlignment,
        });
        var part = C.computeSeries({ candles: windowCandles, seriesByKey: inputs, config: config });
        if (part.length === n - from && windowHoldsHistory(inputs, historyKeys(C, config), base[start].time, needed, s.derivatives)) {
          out = m.out;
          out.length = start;
          for (var i = start - from; i < part.length; i++) out.push(confluencePoint(part[i]));
          latest = part[part.length - 1];
        }
      }
      if (!out) {
        // The forming candle alone moved: the scorer rescored only it when that is exact;
        // anything else is a whole pass.
        var displayed = api.displayedCandles();
        var ctx = {
          candles: displayed, derivatives: s.derivatives, params: s.indicatorParams,
          indicators: indicators(), alignment: global.KSV_seriesAlignment, config: config,
        };
        var points;
        start = 0;
        if (typeof C.createScorer === 'function') {
          if (!confluenceScorer) confluenceScorer = C.createScorer();
          var r = confluenceScorer.compute(ctx);
          points = r.points;
          if (r.start > 0 && m && m.out && m.out.length === points.length) {
            out = m.out;
            for (var j = r.start; j < points.length; j++) out[j] = confluencePoint(points[j]);
            start = r.start;
          }
        } else {
          points = C.computeSeries({ candles: displayed, seriesByKey: C.buildInputs(ctx), config: config });
        }
        if (!out) out = points.map(confluencePoint);
        latest = points.length ? points[points.length - 1] : null;
      }
      confluenceMemo = { base: base, baseLen: base.length, n: n, paramsKey: paramsKey, derivatives: s.derivatives, raws: raws, out: out };
      pushTail(series, out, start);
      if (s.derivatives) s.derivatives.confluenceLatest = latest;
      followMainRange();
    }

    // --- Open Interest and Funding Rate lines on the price panel ---

    // A replay appends a bar to every line: the tailed form keeps that from redrawing its history.
    function addLine(chart, opts) {
      var panels = global.KSV_panelCharts;
      return panels && typeof panels.addTailedSeries === 'function' ? panels.addTailedSeries(chart, 'addLineSeries', opts) : chart.addLineSeries(opts);
    }
    function removeLineSeries(chart, line) {
      var panels = global.KSV_panelCharts;
      if (panels && typeof panels.removeSeries === 'function') panels.removeSeries(chart, line);
      else safe(function () { chart.removeSeries(line); });
    }
    var mainLines = { openInterest: null, fundingRate: null };
    // The library redraws every point of a series whose options were applied, so options that
    // did not change are not applied again.
    var styledAs = new WeakMap();
    function restyle(line, opts) {
      var key = JSON.stringify(opts);
      if (!line || styledAs.get(line) === key) return;
      safe(function () { line.applyOptions(opts); });
      styledAs.set(line, key);
    }
    var MAIN_LINES = {
      openInterest: { aligned: 'openInterestAligned', title: 'Open Interest', cssVar: '--accent', fallback: '#1683ff', scaleId: 'oi-main-overlay', position: 'left' },
      fundingRate: { aligned: 'fundingRateAligned', title: 'Funding Rate', cssVar: '--premium', fallback: '#f4b000', scaleId: 'funding-main-overlay', position: 'right' },
    };

    function cssColor(name, fallback) {
      var doc = global.document;
      var v = safe(function () { return global.getComputedStyle(doc.documentElement).getPropertyValue(name).trim(); });
      return v || fallback;
    }

    // Finite {time, value} pairs, ascending, the first of equal times.
    function overlayPoints(list) {
      var out = [];
      if (!Array.isArray(list)) return out;
      var sorted = true;
      for (var i = 0; i < list.length; i++) {
        var p = list[i];
        if (!p || !Number.isFinite(p.time) || !Number.isFinite(p.value)) continue;
        if (out.length && p.time < out[out.length - 1].time) sorted = false;
        out.push({ time: p.time, value: p.value });
      }
      if (!sorted) out.sort(function (a, b) { return a.time - b.time; });
      return out.filter(function (p, j) { return j === 0 || p.time !== out[j - 1].time; });
    }

    function removeLine(key, chart) {
      var line = mainLines[key];
      mainLines[key] = null;
      if (line && chart) removeLineSeries(chart, line);
      var pusher = global.KSV_seriesPush;
      if (line && pusher && typeof pusher.forget === 'function') pusher.forget(line);
    }

    function applyMainLine(key, chart) {
      var s = api.state();
      var def = MAIN_LINES[key];
      if (!s.indicatorParams) s.indicatorParams = {};
      if (!s.indicatorParams[key]) s.indicatorParams[key] = {};
      var wanted = s.indicatorParams[key].mainOverlay === true && api.isOn(key);
      var points = wanted ? overlayPoints(s.derivatives && s.derivatives[def.aligned]) : [];
      var show = wanted && points.length > 0;
      if (!show || !chart) {
        removeLine(key, chart);
        return;
      }
      if (!mainLines[key]) {
        mainLines[key] = safe(function () {
          return addLine(chart, {
            lineWidth: 2, priceLineVisible: false, lastValueVisible: true, crosshairMarkerVisible: false,
            title: def.title, color: cssColor(def.cssVar, def.fallback), priceScaleId: def.scaleId,
          });
        }) || null;
        if (!mainLines[key]) return;
        safe(function () {
          chart.priceScale(def.scaleId).applyOptions({ position: def.position, autoScale: true, scaleMargins: OVERLAY_MARGINS });
        });
      } else {
        // The colour follows the page theme.
        restyle(mainLines[key], { color: cssColor(def.cssVar, def.fallback) });
      }
      push(mainLines[key], points);
    }

    function applyDerivativeMainOverlays() {
      var s = api.state();
      if (!s) return;
      var chart = api.get('mainChart');
      applyMainLine('openInterest', chart);
      applyMainLine('fundingRate', chart);
    }

    // --- SMA, EMA and Bollinger lines on the price panel ---

    var BAND_DEFAULT = 'rgba(255, 59, 99, 0.55)';
    var priceLines = { sma: null, ema: null, bbBasis: null, bbUpper: null, bbLower: null };
    // The options each line was last styled with, to draw it the same way through the candles.
    var priceLineStyles = {};
    // The primitive of the candle series that draws the lines on a percentage scale: {series, primitive}.
    var candleLines = null;

    // The library's percentage modes (2 percent, 3 indexed to 100) measure every series from its
    // own first visible value, so a line would start at 0 % beside the candles. There the lines are
    // hidden as series and drawn by a primitive of the candle series, from the candles' first
    // visible close as the axis reads.
    function mainScaleInPercent(chart) {
      var mode = safe(function () { return chart.priceScale('right').options().mode; });
      return mode === 2 || mode === 3;
    }
    // The primitive on the current candle series, attached on first need; null when it cannot be.
    function candlePrimitive() {
      var series = api.get('candleSeries');
      var L = global.KSV_candleScaleLines;
      if (candleLines && candleLines.series === series) return candleLines.primitive;
      if (candleLines) {
        var gone = candleLines;
        safe(function () { gone.series.detachPrimitive(gone.primitive); });
        candleLines = null;
      }
      if (!series || typeof series.attachPrimitive !== 'function' || !L) return null;
      var primitive = L.create();
      if (!safe(function () { series.attachPrimitive(primitive); return true; })) return null;
      candleLines = { series: series, primitive: primitive };
      return primitive;
    }

    function dropPriceLine(name, chart) {
      var line = priceLines[name];
      priceLines[name] = null;
      delete priceLineStyles[name];
      if (line && chart) removeLineSeries(chart, line);
      var pusher = global.KSV_seriesPush;
      if (line && pusher && typeof pusher.forget === 'function') pusher.forget(line);
    }
    // Colour, width and style are applied on every call, so a theme or appearance change
    // restyles lines that already exist.
    function stylePriceLine(name, chart, color, ap, width, onCandles) {
      var pct = Number.isFinite(Number(ap.opacity)) ? Number(ap.opacity) : 100;
      var opts = {
        color: api.colorWithOpacity(color, clamp(pct / 100, 0, 1)),
        lineWidth: Number.isFinite(Number(ap.lineWidth)) && Number(ap.lineWidth) > 0 ? Number(ap.lineWidth) : width,
      };
      // Solid unless picked, so dropping a picked style takes effect too.
      opts.lineStyle = ap.lineStyle ? api.lineStyleValue(ap.lineStyle) : 0;
      opts.visible = !onCandles;
      priceLineStyles[name] = opts;
      if (!priceLines[name]) {
        priceLines[name] = safe(function () {
          return addLine(chart, {
            color: opts.color, lineWidth: width, priceLineVisible: false, lastValueVisible: false, crosshairMarkerVisible: false,
          });
        }) || null;
      }
      var line = priceLines[name];
      restyle(line, opts);
      return line;
    }
    // One point per candle (a gap point where the average has no value yet), so the kept
    // history and a recomputed tail line up index by index.
    function perCandle(candles, points) {
      var out = new Array(candles.length);
      var j = 0;
      for (var i = 0; i < candles.length; i++) {
        var t = candles[i] && candles[i].time;
        while (j < points.length && points[j].time < t) j++;
        out[i] = j < points.length && points[j].time === t ? points[j] : { time: t };
      }
      return out;
    }
    function appearance(key) {
      var s = api.state();
      var map = s && s.indicatorAppearance;
      return chosenAppearance(map && map[key]);
    }

    function applyPriceOverlays() {
      var s = api.state();
      if (awaitingCandles()) return;
      var chart = api.get('mainChart');
      var lib = indicators();
      if (!s || !s.indicators || !chart || !lib) {
        applyDerivativeMainOverlays();
        return;
      }
      var accent = cssColor('--accent', '#1683ff');
      var onCandles = mainScaleInPercent(chart) && candlePrimitive() !== null;
      var onCandleLines = [];
      function show(name, line, points, start) {
        if (!line) return;
        pushTail(line, points, start);
        var o = priceLineStyles[name];
        if (onCandles) onCandleLines.push({ points: points, color: o.color, lineWidth: o.lineWidth, lineStyle: o.lineStyle });
      }
      if (api.isOn('sma')) {
        var smaAp = appearance('sma');
        var sma = stylePriceLine('sma', chart, smaAp.color || accent, smaAp, 2, onCandles);
        var smaPeriod = params('sma').period || 20;
        var rs = computeWithTail('priceSma', String(smaPeriod), 2 * (Number(smaPeriod) || 20), function (candles) {
          return { line: perCandle(candles, lib.sma(candles, smaPeriod)) };
        }, true, true);
        show('sma', sma, rs.out.line, rs.start);
      } else dropPriceLine('sma', chart);
      if (api.isOn('ema')) {
        var emaAp = appearance('ema');
        var ema = stylePriceLine('ema', chart, emaAp.color || cssColor('--premium', '#f4b000'), emaAp, 2, onCandles);
        var emaPeriod = params('ema').period || 20;
        var re = computeWithTail('priceEma', String(emaPeriod), 60 * (Number(emaPeriod) || 20), function (candles) {
          return { line: perCandle(candles, lib.ema(candles, emaPeriod)) };
        }, true);
        show('ema', ema, re.out.line, re.start);
      } else dropPriceLine('ema', chart);
      if (api.isOn('bollinger')) {
        var bbAp = appearance('bollinger');
        var p = params('bollinger');
        var bbPeriod = p.period || 20;
        var mult = Number(p.mult) || 2;
        var rb = computeWithTail('priceBollinger', bbPeriod + '|' + mult, 2 * (Number(bbPeriod) || 20), function (candles) {
          var b = lib.bollinger(candles, bbPeriod, mult);
          return { basis: perCandle(candles, b.basis), upper: perCandle(candles, b.upper), lower: perCandle(candles, b.lower) };
        }, true, true);
        var basis = stylePriceLine('bbBasis', chart, bbAp.basisColor || bbAp.color || accent, bbAp, 1, onCandles);
        var upper = stylePriceLine('bbUpper', chart, bbAp.upperColor || bbAp.positiveColor || BAND_DEFAULT, bbAp, 1, onCandles);
        var lower = stylePriceLine('bbLower', chart, bbAp.lowerColor || bbAp.negativeColor || BAND_DEFAULT, bbAp, 1, onCandles);
        show('bbBasis', basis, rb.out.basis, rb.start);
        show('bbUpper', upper, rb.out.upper, rb.start);
        show('bbLower', lower, rb.out.lower, rb.start);
      } else {
        dropPriceLine('bbBasis', chart);
        dropPriceLine('bbUpper', chart);
        dropPriceLine('bbLower', chart);
      }
      if (candleLines) candleLines.primitive.setLines(onCandleLines);
      applyDerivativeMainOverlays();
    }

    return {
      applyVolatilityFromCurrentCandles: applyVolatilityFromCurrentCandles,
      applyRsiFromCurrentCandles: applyRsiFromCurrentCandles,
      applyMayerMultipleFromCurrentCandles: applyMayerMultipleFromCurrentCandles,
      applyMacdFromCurrentCandles: applyMacdFromCurrentCandles,
      applyConfluenceFromCurrentCandles: applyConfluenceFromCurrentCandles,
      applyDerivativeMainOverlays: applyDerivativeMainOverlays,
      applyPriceOverlays: applyPriceOverlays,
    };
  }

  global.KSV_computedSeries = {
    createComputedSeries: createComputedSeries,
  };
})(typeof window !== 'undefined' ? window : globalThis);
