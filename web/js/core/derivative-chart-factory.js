// Creates the 27 indicator panel charts on first need: options per theme, the series of each panel
// with its axis value format, the guide lines, and the registration on the shared time axis.
(function (global) {
  'use strict';

  var DASH = '—';
  var DASHED = 2;

  function finite(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }
  function fixed(decimals, suffix) {
    return function (v) { return finite(v) ? v.toFixed(decimals) + (suffix || '') : DASH; };
  }
  function localUsd(v) {
    if (!finite(v)) return DASH;
    var a = Math.abs(v);
    if (a >= 1e9) return '$' + (v / 1e9).toFixed(2) + 'B';
    if (a >= 1e6) return '$' + (v / 1e6).toFixed(2) + 'M';
    if (a >= 1e3) return '$' + (v / 1e3).toFixed(2) + 'K';
    return '$' + v.toFixed(2);
  }
  function localOpenInterest(v) {
    if (!finite(v)) return DASH;
    var a = Math.abs(v);
    if (a >= 1e6) return (v / 1e6).toFixed(2) + 'M BTC';
    if (a >= 1e3) return (v / 1e3).toFixed(2) + 'K BTC';
    return String(Math.round(v * 100) / 100) + ' BTC';
  }
  function fundingFormat(v) {
    return finite(v) ? (v >= 0 ? '+' : '') + v.toFixed(4) + '%' : DASH;
  }
  function etfBarFormat(v) {
    return finite(v) ? (v < 0 ? '-' : '') + '$' + Math.abs(v).toFixed(0) + 'M' : DASH;
  }
  function etfLabelFormat(v) {
    return finite(v) ? '$' + v.toFixed(0) + 'M' : DASH;
  }
  function m2Format(v) {
    if (!finite(v)) return DASH;
    var a = Math.abs(v);
    if (a >= 1e12) return '$' + (v / 1e12).toFixed(2) + 'T';
    if (a >= 1e9) return '$' + (v / 1e9).toFixed(2) + 'B';
    return '$' + v.toFixed(0);
  }
  function hashRateFormat(v) {
    if (!finite(v)) return DASH;
    var a = Math.abs(v);
    if (a >= 1e18) return (v / 1e18).toFixed(2) + ' EH/s';
    if (a >= 1e15) return (v / 1e15).toFixed(2) + ' PH/s';
    if (a >= 1e12) return (v / 1e12).toFixed(2) + ' TH/s';
    return v.toFixed(0);
  }

  // Where the library puts the value tags of a price axis (the centres `ys`, px from the top of a
  // pane `h` high), and how far the outermost of those still partly in the pane reach beyond its
  // top and bottom (tags `tagH` high): tags at an edge are pinned inside it; then, from the first series' tag at
  // `center`, each tag that meets its neighbour nearer the centre is pushed one tag height away.
  function tagOverflow(ys, center, h, tagH) {
    var half = Math.floor(tagH / 2);
    var tags = ys.map(function (y) {
      var fixed = y;
      if (y > -half && y < half) fixed = half;
      if (y > h - half && y < h + half) fixed = h - half;
      return { y: y, fixed: fixed };
    });
    var up = tags.filter(function (t) { return t.y <= center; }).sort(function (a, b) { return b.y - a.y; });
    var down = tags.filter(function (t) { return t.y > center; });
    if (up.length && down.length) down.push(up[0]);
    down.sort(function (a, b) { return a.y - b.y; });
    var i;
    for (i = 1; i < up.length; i++) if (up[i].y > up[i - 1].fixed - tagH) up[i].fixed = up[i - 1].fixed - tagH;
    for (i = 1; i < down.length; i++) if (down[i].y < down[i - 1].fixed + tagH) down[i].fixed = down[i - 1].fixed + tagH;
    // A tag whose value lies beyond the pane is not drawn; one the stack pushes out is lost or cut.
    var out = { above: 0, below: 0, outside: [] };
    tags.forEach(function (t, k) {
      if (t.y + tagH / 2 <= 0 || t.y - tagH / 2 >= h) return;
      var above = tagH / 2 - t.fixed;
      var below = t.fixed + tagH / 2 - h;
      out.above = Math.max(out.above, above);
      out.below = Math.max(out.below, below);
      if (above > 0.5 || below > 0.5) out.outside.push(k);
    });
    return out;
  }

  function custom(formatter, minMove) {
    return { type: 'custom', formatter: formatter, minMove: minMove || 0.0001 };
  }
  // The axis labels only the values the panel's series can take (low and high; null is open).
  function within(low, high, formatter) {
    var f = global.KSV_valueFormats;
    return f && typeof f.withinDomain === 'function' ? f.withinDomain(formatter, low, high) : formatter;
  }
  var POSITIVE = [0, null];
  var HUNDRED = [0, 100];
  function bounded(domain, formatter, minMove) {
    return custom(within(domain[0], domain[1], formatter), minMove);
  }

  function create(ctx) {
    function get(name) {
      try {
        return ctx[name];
      } catch (_) {
        return null;
      }
    }
    var call = global.KSV_engineContext.create(ctx, '[panel-charts]').call;
    function axisMinWidth() {
      var v = get('axisMinWidth');
      return finite(v) ? v : 70;
    }
    function roles() {
      return call('getThemeDerivativeSeriesColors') || {};
    }
    function fmt(name, fallback) {
      var fn = get(name);
      return typeof fn === 'function' ? function (v) { return finite(v) ? fn(v) : DASH; } : fallback;
    }

    function makeDerivativeChartOptions() {
      var charts = global.KSV_charts;
      if (charts && typeof charts.makeDerivativeChartOptions === 'function') {
        return charts.makeDerivativeChartOptions({
          themePresets: get('themePresets'),
          themeState: get('themeState'),
          axisMinWidth: axisMinWidth(),
          formatTimeToDateLabel: get('formatTimeToDateLabel'),
        });
      }
      return { autoSize: true };
    }

    // A replay appends a bar to every panel series: the tailed form keeps that from redrawing
    // each panel's whole history.
    function addSeries(chart, method, opts) {
      var panels = global.KSV_panelCharts;
      return panels && typeof panels.addTailedSeries === 'function' ? panels.addTailedSeries(chart, method, opts) : chart[method](opts);
    }
    function line(chart, color, thin, priceFormat, extra) {
      var opts = { color: color, priceLineVisible: false };
      if (thin) {
        opts.lineWidth = 1;
        opts.crosshairMarkerVisible = false;
      }
      if (priceFormat) opts.priceFormat = priceFormat;
      return addSeries(chart, 'addLineSeries', Object.assign(opts, extra || {}));
    }
    function histogram(chart, color, priceFormat, extra) {
      var opts = { color: color, base: 0, priceLineVisible: false };
      if (priceFormat) opts.priceFormat = priceFormat;
      return addSeries(chart, 'addHistogramSeries', Object.assign(opts, extra || {}));
    }
    // A fitted range that always holds [low, high]: a guide line outside the range would have its
    // axis label pinned to the plot's edge, where it reads as a second label.
    function withinRange(low, high) {
      return function (original) {
        var info = typeof original === 'function' ? original() : null;
        var range = info && info.priceRange;
        var fitted = {
          minValue: range && finite(range.minValue) ? Math.min(low, range.minValue) : low,
          maxValue: range && finite(range.maxValue) ? Math.max(high, range.maxValue) : high,
        };
        return Object.assign({}, info, { priceRange: fitted });
      };
    }
    // A guide just above the data would be drawn in the top margin, under the title chip: the
    // fitted range reaches up to each guide the margin would show, so the guide sits below it.
    // The margin is the scale's share of the pane plus the room `fit` keeps for the value tags,
    // in pixels (the library takes the larger of the two tag rooms below), so the reach is
    // measured on the fitted range and the range fitted again when it grows.
    function reachingGuides(chart, guides, fit) {
      var ascending = guides.slice().sort(function (a, b) { return a - b; });
      function paneHeight() {
        var strip = chart.options().timeScale.visible === false ? 0 : chart.timeScale().height();
        return chart.chartElement().clientHeight - strip;
      }
      function reach(info) {
        var range = info && info.priceRange;
        if (!range || !finite(range.minValue) || !finite(range.maxValue) || !(range.maxValue > range.minValue)) return null;
        var margins = null;
        var h = 0;
        try {
          margins = chart.priceScale('right').options().scaleMargins;
          h = paneHeight();
        } catch (_) { /* the chart is still being made */ }
        if (!margins || !(h > 0)) return null;
        var px = info.margins || {};
        var above = finite(px.above) ? px.above : 0;
        var below = finite(px.below) ? px.below : 0;
        var top = (finite(margins.top) ? margins.top : 0) * h + above;
        var inner = h - top - (finite(margins.bottom) ? margins.bottom : 0) * h - Math.max(above, below);
        if (!(top > 0) || !(inner > 0)) return null;
        var max = range.maxValue;
        var edge = max + (max - range.minValue) * top / inner;
        for (var i = 0; i < ascending.length; i++) {
          if (ascending[i] > max && ascending[i] <= edge) max = ascending[i];
        }
        return max === range.maxValue ? null : { minValue: range.minValue, maxValue: max };
      }
      return function (original) {
        var info = fit(original);
        var wider = reach(info);
        if (!wider) return info;
        var base = typeof original === 'function' ? original() : null;
        return fit(function () { return Object.assign({}, base, { priceRange: wider }); });
      };
    }
    // The library stacks value tags that meet away from its first series' tag (upwards above it,
    // downwards below it) and does not stop at the pane's edge: in a small panel the outer tag of a
    // stack near the edge was cut by the border (MACD's third tag, the Mayer Multiple's 1.0 guide
    // beside its last value). The fitted range keeps the room the stack needs beyond the data, in
    // pixels, so every tag a panel shows is drawn whole. The panel's series are given in creation
    // order, each with `seen` as its autoscale provider except the last, which takes `fit`: the
    // library asks its sources in that order, so the last one sees the ranges of this pass.
    function tagRoom(chart) {
      var tagged = [];
      var lines = [];
      function paneHeight() {
        var strip = chart.options().timeScale.visible === false ? 0 : chart.timeScale().height();
        return chart.chartElement().clientHeight - strip;
      }
      // A tag hidden here for want of room still counts: more room may bring it back.
      function lastInView(entry, to) {
        var series = entry.series;
        if (!series) return null;
        var o = series.options();
        if (o.visible === false || (o.lastValueVisible === false && entry.labelled !== false)) return null;
        var bar = series.dataByIndex(Math.ceil(to), -1);
        return bar && finite(bar.value) ? bar.value : null;
      }
      function seen(inner) {
        var entry = { range: null };
        tagged.push(entry);
        return function (original) {
          var info = inner ? inner(original) : (typeof original === 'function' ? original() : null);
          entry.range = info && info.priceRange;
          return info;
        };
      }
      function fit(inner) {
        return function (original) {
          var info = inner ? inner(original) : (typeof original === 'function' ? original() : null);
          try {
            return withRoom(info);
          } catch (_) {
            return info;
          }
        };
      }
      // The room [above, below] in px the stack of tags at `prices` needs beyond the data, and
      // which of those tags stay cut or out with the room capped at `cap`.
      function roomFor(prices, centerPrice, range, h, margins, tagH, cap) {
        var above = 0;
        var below = 0;
        var over = null;
        // A few rounds: more room moves the tags off the edge, and the stack with them.
        for (var round = 0; round < 6; round++) {
          var top = (margins.top || 0) * h + above;
          // The library takes the larger of the two margins below.
          var span = h - top - (margins.bottom || 0) * h - Math.max(above, below);
          var y = function (v) { return top + (range.maxValue - v) / (range.maxValue - range.minValue) * span; };
          over = tagOverflow(prices.map(y), centerPrice === null ? h / 2 : y(centerPrice), h, tagH);
          if (!(over.above > 0.25) && !(over.below > 0.25)) break;
          if (above >= cap && below >= cap) break;
          above = Math.min(cap, above + over.above);
          below = Math.min(cap, below + over.below);
        }
        return { above: Math.ceil(above), below: Math.ceil(below), outside: over ? over.outside : [] };
      }
      function withRoom(info) {
        var range = null;
        var own = info && info.priceRange;
        tagged.map(function (t) { return t.range; }).concat([own]).forEach(function (r) {
          if (!r || !finite(r.minValue) || !finite(r.maxValue)) return;
          range = range ? { minValue: Math.min(range.minValue, r.minValue), maxValue: Math.max(range.maxValue, r.maxValue) } : r;
        });
        var h = paneHeight();
        var view = chart.timeScale().getVisibleLogicalRange();
        var scale = chart.priceScale('right').options();
        if (!range || !(range.maxValue > range.minValue) || !(h > 0) || !view || scale.invertScale || scale.mode) return info;
        var center = lastInView(tagged[0], view.to);
        var prices = [];
        var owners = [];
        tagged.forEach(function (t) { var v = lastInView(t, view.to); if (v !== null) { prices.push(v); owners.push(t); } });
        if (!prices.length) return info;
        var tagH = (chart.options().layout.fontSize || 12) * 17 / 12;
        var margins = scale.scaleMargins || {};
        // The room is taken from the data's height: at most a third of it.
        var cap = Math.max(0, (1 - (margins.top || 0) - (margins.bottom || 0)) * h / 3);
        var guidePrices = lines.map(function (l) { return l.price; });
        var room = roomFor(prices.concat(guidePrices), center, range, h, margins, tagH, cap);
        // A tag that the room cannot keep whole is not shown: half a number reads as another
        // number. A guide's tag goes first; a series' tag only when the room is still short
        // without the guides' (a panel a few tags high, its top kept for the legend). The first
        // series' tag is the one the others stack from: it is pinned inside, never pushed out.
        var hidden = room.outside.filter(function (k) { return k >= prices.length; }).map(function (k) { return k - prices.length; });
        var shown = guidePrices.filter(function (_, g) { return hidden.indexOf(g) < 0; });
        if (hidden.length) room = roomFor(prices.concat(shown), center, range, h, margins, tagH, cap);
        var untagged = room.outside.filter(function (k) { return k < prices.length && owners[k] !== tagged[0]; }).map(function (k) { return owners[k]; });
        if (untagged.length) {
          room = roomFor(prices.filter(function (_, k) { return untagged.indexOf(owners[k]) < 0; }).concat(shown), center, range, h, margins, tagH, cap);
        }
        showLabels(lines.map(function (l, g) { return { item: l, want: hidden.indexOf(g) < 0, option: 'axisLabelVisible', target: l.line }; })
          .concat(owners.map(function (t) { return { item: t, want: untagged.indexOf(t) < 0, option: 'lastValueVisible', target: t.series }; })));
        if (!room.above && !room.below) return info;
        var had = (info && info.margins) || {};
        return Object.assign({}, info, {
          margins: { above: Math.max(room.above, had.above || 0), below: Math.max(room.below, had.below || 0) },
        });
      }
      // Tag options change outside the library's own range pass.
      var pendingLabels = null;
      // The library may ask for the range more than once before the options are applied: the
      // last pass decides. Left to the first, a later pass that found the tags as they are let an
      // earlier one hide a tag, the next frame showed it again, and so on every frame.
      function showLabels(list) {
        if (pendingLabels === null && list.every(function (x) { return x.want === (x.item.labelled !== false); })) return;
        var first = pendingLabels === null;
        pendingLabels = list;
        if (!first) return;
        Promise.resolve().then(function () {
          var next = pendingLabels;
          pendingLabels = null;
          next.forEach(function (x) {
            if (x.want === (x.item.labelled !== false)) return;
            x.item.labelled = x.want;
            var o = {};
            o[x.option] = x.want;
            try { x.target.applyOptions(o); } catch (_) { /* a tag is decoration */ }
          });
        });
      }
      return {
        seen: seen,
        fit: fit,
        // A labelled guide line of the panel: {line, price}.
        guide: function (line, price) { if (line) lines.push({ line: line, price: price, labelled: true }); },
        // The series, in creation order, once they exist.
        tag: function (list) { list.forEach(function (x, i) { if (tagged[i]) tagged[i].series = x; else tagged.push({ series: x, range: null }); }); },
      };
    }
    function guide(series, price, color, title) {
      try {
        return series.createPriceLine({ price: price, color: color, lineWidth: 1, lineStyle: DASHED, axisLabelVisible: true, title: title });
      } catch (_) { /* a guide line is decoration */ }
      return null;
    }

    function oiAggregatedFormat(v) {
      if (!finite(v)) return DASH;
      var s = get('state');
      var unit = s && s.indicatorParams && s.indicatorParams.oiAggregated && s.indicatorParams.oiAggregated.unit;
      if (unit === 'usd') return fmt('formatUsd', localUsd)(v);
      return v.toLocaleString('en-US', { maximumFractionDigits: 2 }) + ' BTC';
    }

    // Series builders per panel: (chart, colour roles) -> the record the create function returns.
    var BUILDERS = {
      Oi: function (c, r) { return { series: line(c, r.openInterest, true, bounded(POSITIVE, fmt('formatOpenInterest', localOpenInterest))) }; },
      OiAggregated: function (c, r) { return { series: line(c, r.openInterest, true, bounded(POSITIVE, oiAggregatedFormat)) }; },
      NetLongs: function (c, r) { return { series: line(c, r.netLongs, true, custom(fixed(2, '%'))) }; },
      NetShorts: function (c, r) { return { series: line(c, r.netShorts, true, custom(fixed(2, '%'))) }; },
      Funding: function (c, r) { return { series: histogram(c, r.fundingNeutral, custom(fundingFormat)) }; },
      FundingExchange: function (c, r) { return { series: histogram(c, r.fundingNeutral, custom(fundingFormat)) }; },
      OptionsOpenInterest: function (c, r) { return { series: line(c, r.openInterest, true, bounded(POSITIVE, fmt('formatUsd', localUsd))) }; },
      LongShort: function (c, r) { return { series: line(c, r.longShortRatio, true, bounded(POSITIVE, fixed(2))) }; },
      Volatility: function (c, r) { return { series: line(c, r.volatility, true, bounded(POSITIVE, fixed(2, '%'))) }; },
      Liquidations: function (c, r) {
        var usdAbs = function (v) { return finite(v) ? fmt('formatUsd', localUsd)(Math.abs(v)) : DASH; };
        // On a quiet candle both sides sit at the foot, where the stack pushed the lower tag out.
        var room = tagRoom(c);
        var record = {
          shortSeries: histogram(c, r.liquidationsShort, custom(usdAbs), { autoscaleInfoProvider: room.seen() }),
          longSeries: histogram(c, r.liquidationsLong, custom(usdAbs), { autoscaleInfoProvider: room.fit() }),
        };
        room.tag([record.shortSeries, record.longSeries]);
        return record;
      },
      Etf: function (c, r) {
        return {
          series: histogram(c, r.etfNeutral, custom(etfBarFormat), { lastValueVisible: false }),
          labelSeries: histogram(c, 'rgba(0,0,0,0)', custom(etfLabelFormat), { lastValueVisible: true }),
        };
      },
      FearGreed: function (c, r) { return { series: histogram(c, r.fearGreed, bounded(HUNDRED, fixed(0, ' pts'))) }; },
      // The library's own price format (two decimals), limited to the 0 to 100 of a search-interest score.
      Trends: function (c, r) { return { series: line(c, r.fearGreed || '#ccc', false, bounded(HUNDRED, fixed(2), 0.01)) }; },
      Mvrv: function (c, r) { return { series: line(c, r.etfNeutral || '#62a9ff', false, bounded(POSITIVE, fixed(2))) }; },
      // Unrealised profit over market value: never above 1.
      Nupl: function (c, r) { return { series: line(c, r.nupl || r.etfNeutral || '#62a9ff', false, bounded([null, 1], fixed(2))) }; },
      Dominance: function (c, r) {
        var pf = bounded(HUNDRED, fixed(1, '%'));
        // Five tags are more than an 80 px panel holds: those that do not fit whole go.
        var room = tagRoom(c);
        var byMetric = {
          btc: line(c, r.dominance || '#62a9ff', false, pf, { autoscaleInfoProvider: room.seen() }),
          altcoins: line(c, '#b58cff', false, pf, { autoscaleInfoProvider: room.seen() }),
          altcoinsIncludingStablecoins: line(c, '#f2c94c', false, pf, { autoscaleInfoProvider: room.seen() }),
          stablecoins: line(c, '#45d6b3', false, pf, { autoscaleInfoProvider: room.seen() }),
          ethereum: line(c, '#ff8f70', false, pf, { autoscaleInfoProvider: room.fit() }),
        };
        room.tag([byMetric.btc, byMetric.altcoins, byMetric.altcoinsIncludingStablecoins, byMetric.stablecoins, byMetric.ethereum]);
        return { series: byMetric.btc, seriesByMetric: byMetric };
      },
      M2: function (c, r) { return { series: line(c, r.m2 || r.etfNeutral || '#62a9ff', false, bounded(POSITIVE, m2Format)) }; },
      Dxy: function (c, r) { return { series: line(c, r.dxy || r.etfNeutral || '#62a9ff', false, bounded(POSITIVE, fixed(1))) }; },
      Sopr: function (c, r) { return { series: line(c, r.etfNeutral || '#62a9ff', false, bounded(POSITIVE, fixed(3))) }; },
      Puell: function (c, r) { return { series: line(c, r.etfNeutral || '#62a9ff', false, bounded(POSITIVE, fixed(2))) }; },
      HashRate: function (c, r) { return { series: line(c, r.etfNeutral || '#62a9ff', false, bounded(POSITIVE, hashRateFormat)) }; },
      // Realized profit and loss runs in billions of dollars: plain decimals overran the axis.
      RealizedPl: function (c, r) { return { series: line(c, r.etfNeutral || '#62a9ff', false, custom(fmt('formatUsd', localUsd))) }; },
      Vdd: function (c, r) { return { series: line(c, r.etfNeutral || '#62a9ff', false, bounded(POSITIVE, fixed(2))) }; },
      Rsi: function (c, r) { return { series: line(c, r.rsi || 'rgba(98,169,255,0.90)', true, bounded(HUNDRED, fixed(1, '%'))) }; },
      Macd: function (c, r) {
        var pf = { type: 'price', precision: 4, minMove: 0.0001 };
        var room = tagRoom(c);
        var record = {
          macdSeries: line(c, r.macd || 'rgba(98,169,255,0.90)', true, pf, { autoscaleInfoProvider: room.seen() }),
          signalSeries: line(c, r.macdSignal || 'rgba(236,201,97,0.90)', true, pf, { lineStyle: DASHED, autoscaleInfoProvider: room.seen() }),
          histogramSeries: histogram(c, r.macdHistogram || 'rgba(98,169,255,0.45)', pf, { autoscaleInfoProvider: room.fit() }),
        };
        room.tag([record.macdSeries, record.signalSeries, record.histogramSeries]);
        return record;
      },
      MayerMultiple: function (c) {
        var room = tagRoom(c);
        var series = line(c, 'rgba(236,201,97,0.90)', true, bounded(POSITIVE, fixed(2, '×')), { autoscaleInfoProvider: reachingGuides(c, [1, 2.4], room.fit()) });
        room.tag([series]);
        room.guide(guide(series, 1, 'rgba(255,255,255,0.35)', '1.0'), 1);
        room.guide(guide(series, 2.4, 'rgba(255,90,90,0.55)', '2.4'), 2.4);
        return { series: series };
      },
      Confluence: function (c) {
        // The guides sit at the range's edges, where a small panel cut the lower one's tag to a sliver.
        var room = tagRoom(c);
        var series = histogram(c, 'rgba(150,160,175,0.55)', bounded([-100, 100], fixed(0), 1), { autoscaleInfoProvider: room.fit(withinRange(-50, 50)) });
        room.tag([series]);
        room.guide(guide(series, 50, 'rgba(90,220,140,0.45)', '+50'), 50);
        room.guide(guide(series, -50, 'rgba(255,90,90,0.45)', '-50'), -50);
        return { series: series };
      },
    };

    // Container getter names per panel (the chart containers of the panel catalogue).
    var CONTAINERS = {
      Oi: 'chartOpenInterestContainer', OiAggregated: 'chartOiAggregatedContainer', NetLongs: 'chartNetLongsContainer',
      NetShorts: 'chartNetShortsContainer', Funding: 'chartFundingContainer', FundingExchange: 'chartFundingExchangeContainer',
      OptionsOpenInterest: 'chartOptionsOpenInterestContainer', LongShort: 'chartLongShortContainer',
      Volatility: 'chartVolatilityContainer', Liquidations: 'chartLiquidationsContainer', Etf: 'chartEtfContainer',
      FearGreed: 'chartFearGreedContainer', Trends: 'chartTrendsContainer', Mvrv: 'chartMvrvContainer',
      Nupl: 'chartNuplContainer', Dominance: 'chartDominanceContainer', Sopr: 'chartSoprContainer',
      Puell: 'chartPuellContainer', HashRate: 'chartHashRateContainer', RealizedPl: 'chartRealizedPlContainer',
      Vdd: 'chartVddContainer', M2: 'chartM2Container', Dxy: 'chartDxyContainer', Rsi: 'chartRsiContainer',
      Macd: 'chartMacdContainer', MayerMultiple: 'chartMayerMultipleContainer', Confluence: 'chartConfluenceContainer',
    };

    function makeCreate(idPart) {
      return function () {
        var lib = global.LightweightCharts;
        var container = get(CONTAINERS[idPart]);
        if (!lib || typeof lib.createChart !== 'function' || !container) return null;
        var chart;
        try {
          chart = lib.createChart(container, makeDerivativeChartOptions());
        } catch (err) {
          console.warn('[charts] indicator chart not created', idPart, err);
          return null;
        }
        var record = BUILDERS[idPart](chart, roles());
        var tickGuard = global.KSV_axisTickGuard;
        if (tickGuard) tickGuard.guard(chart, record.series || record.macdSeries || record.shortSeries);
        try {
          chart.priceScale('right').applyOptions({ minimumWidth: axisMinWidth(), scaleMargins: { top: 0.12, bottom: 0.12 } });
        } catch (_) { /* options are cosmetic */ }
        call('registerDerivativeSync', chart, container);
        call('applyThemeToDerivatives');
        call('applyThemeToDerivativeSeries');
        record.chart = chart;
        return record;
      };
    }

    var api = { makeDerivativeChartOptions: makeDerivativeChartOptions };
    Object.keys(BUILDERS).forEach(function (idPart) { api['create' + idPart + 'Chart'] = makeCreate(idPart); });
    return api;
  }

  global.KSV_derivativeChartFactory = { create: create };
})(typeof window !== 'undefined' ? window : globalThis);
