// The panel stack: the catalogue of every panel (keys, titles, element ids, height variables,
// chart handles), the markup built from it, and the small registry operations the engines share.
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  // [panel key, stateKey, title, id part, chart container, height variable, default px, height class, series handles]
  var ROWS = [
    ['oi', 'openInterest', 'Open Interest', 'Oi', 'chartOpenInterest', '--oiH', 90, 'panel-oi', ['oiSeries']],
    ['oiAggregated', 'oiAggregated', 'Open Interest (Aggregated)', 'OiAggregated', 'chartOiAggregated', '--oiAggregatedH', 90, 'panel-oi-aggregated', ['oiAggregatedSeries']],
    ['netLongs', 'netLongs', 'Net Longs', 'NetLongs', 'chartNetLongs', '--netLongsH', 80, 'panel-netlongs', ['netLongsSeries']],
    ['netShorts', 'netShorts', 'Net Shorts', 'NetShorts', 'chartNetShorts', '--netShortsH', 80, 'panel-netshorts', ['netShortsSeries']],
    ['funding', 'fundingRate', 'Funding Rate (Agg.)', 'Funding', 'chartFunding', '--fundingH', 80, 'panel-funding', ['fundingSeries']],
    ['fundingExchange', 'fundingRateExchange', 'Funding Rate (BinanceUSDT)', 'FundingExchange', 'chartFundingExchange', '--fundingExchangeH', 80, 'panel-funding-exchange', ['fundingExchangeSeries']],
    ['optionsOpenInterest', 'optionsOpenInterest', 'Options Open Interest', 'OptionsOpenInterest', 'chartOptionsOpenInterest', '--optionsOpenInterestH', 90, 'panel-options-open-interest', ['optionsOpenInterestSeries']],
    ['longShort', 'longShortRatio', 'Long/Short Ratio', 'LongShort', 'chartLongShort', '--longShortH', 80, 'panel-longshort', ['longShortSeries']],
    ['volatility', 'volatility', 'Volatility (%)', 'Volatility', 'chartVolatility', '--volatilityH', 80, 'panel-volatility', ['volatilitySeries']],
    ['liquidations', 'liquidations', 'Liquidations', 'Liquidations', 'chartLiquidations', '--liquidationsH', 90, 'panel-liquidations', ['liquidationsShortSeries', 'liquidationsLongSeries']],
    ['etf', 'etfNetInflow', 'Spot ETF Net Inflows', 'Etf', 'chartEtf', '--etfH', 80, 'panel-etf', ['etfSeries', 'etfLabelSeries']],
    ['trends', 'trends', 'Google Trends', 'Trends', 'chartTrends', '--trendsH', 80, 'panel-trends', ['trendsSeries']],
    ['mvrv', 'mvrv', 'MVRV', 'Mvrv', 'chartMvrv', '--mvrvH', 80, 'panel-mvrv', ['mvrvSeries']],
    ['nupl', 'nupl', 'NUPL', 'Nupl', 'chartNupl', '--nuplH', 80, 'panel-nupl', ['nuplSeries']],
    ['dominance', 'dominance', 'Market Dominance', 'Dominance', 'chartDominance', '--dominanceH', 80, 'panel-dominance', ['dominanceSeries']],
    ['m2', 'm2', 'M2 Global', 'M2', 'chartM2', '--m2H', 80, 'panel-m2', ['m2Series']],
    ['dxy', 'dxy', 'DXY', 'Dxy', 'chartDxy', '--dxyH', 80, 'panel-dxy', ['dxySeries']],
    ['sopr', 'sopr', 'SOPR', 'Sopr', 'chartSopr', '--soprH', 80, 'panel-sopr', ['soprSeries']],
    ['puell', 'puell', 'Puell Multiple', 'Puell', 'chartPuell', '--puellH', 80, 'panel-puell', ['puellSeries']],
    ['hashRate', 'hashRate', 'Hash Rate', 'HashRate', 'chartHashRate', '--hashRateH', 80, 'panel-hashrate', ['hashRateSeries']],
    ['realizedPl', 'realizedPl', 'Realized P/L', 'RealizedPl', 'chartRealizedPl', '--realizedPlH', 80, 'panel-realizedpl', ['realizedPlSeries']],
    ['vdd', 'vdd', 'VDD Multiple', 'Vdd', 'chartVdd', '--vddH', 80, 'panel-vdd', ['vddSeries']],
    ['fearGreed', 'fearGreed', 'Fear & Greed Index', 'FearGreed', 'chartFearGreed', '--fearGreedH', 80, 'panel-feargreed', ['fearGreedSeries']],
    ['rsi', 'rsi', 'RSI', 'Rsi', 'chartRsiContainer', '--rsiH', 90, 'panel-rsi', ['rsiSeries']],
    ['macd', 'macd', 'MACD', 'Macd', 'chartMacdContainer', '--macdH', 90, 'panel-macd', ['macdSeries', 'macdSignalSeries', 'macdHistogramSeries']],
    ['mayerMultiple', 'mayerMultiple', 'Mayer Multiple', 'MayerMultiple', 'chartMayerMultipleContainer', '--mayerMultipleH', 90, 'panel-mayermultiple', ['mayerMultipleSeries']],
    ['confluence', 'confluence', 'Confluence Score', 'Confluence', 'chartConfluenceContainer', '--confluenceH', 90, 'panel-confluence', ['confluenceSeries']],
  ];

  var PANEL_CATALOGUE = ROWS.map(function (r) {
    return {
      key: r[0], stateKey: r[1], title: r[2], idPart: r[3],
      panelId: r[0] + 'Panel', labelId: r[0] + 'PanelLabel', containerId: r[4],
      overlayId: 'overlay' + r[3], splitterId: 'splitter' + r[3],
      heightVar: r[5], defaultHeight: r[6], heightClass: r[7], seriesHandles: r[8].slice(),
      chartHandle: r[0] + 'Chart', ensureName: 'ensure' + r[3] + 'Chart',
    };
  });

  var VOLUME_PANEL = {
    key: 'volume', stateKey: null, title: 'Volume', idPart: 'Volume', panelId: 'volumePanel',
    labelId: 'volumePanelLabel', containerId: 'chartVolume', overlayId: 'overlayVolume',
    splitterId: 'splitterVolume', heightVar: '--volumeH', defaultHeight: 140, heightClass: 'panel-volume',
    seriesHandles: ['volumeSeries'], chartHandle: 'volumeChart',
  };

  var SLOT_COUNT = 10;
  var ORDER_FLOW_KEYS = ['takerDelta', 'takerBuyRatio', 'takerDeltaPctl', 'cvd', 'cvdChange'];
  var COMMUNITY_SLOTS = [];
  for (var n = 1; n <= SLOT_COUNT; n++) {
    COMMUNITY_SLOTS.push({
      n: n, key: 'communitySlot' + n, panelId: 'communityPanel' + n, labelId: 'communityPanel' + n + 'Label',
      labelTextId: 'communityPanel' + n + 'LabelText', containerId: 'chartCommunity' + n,
      overlayId: 'overlayCommunity' + n, splitterId: 'splitterCommunity' + n,
      heightVar: '--communityPanel' + n + 'H', defaultHeight: 90,
      defaultTitle: n <= 5 ? 'Community indicator' : 'Order Flow',
    });
  }

  var TIMEFRAME_OPTIONS = [['1m', '1m'], ['5m', '5m'], ['15m', '15m'], ['1h', '1h'], ['4h', '4h'], ['1d', '1d'], ['1w', '1W'], ['1M', '1M']];

  function h(doc, tag, attrs, children) {
    var el = doc.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      if (k === 'text') el.textContent = attrs[k];
      else if (k === 'style') el.setAttribute('style', attrs[k]);
      else el.setAttribute(k, attrs[k]);
    });
    (children || []).forEach(function (c) { if (c) el.appendChild(c); });
    return el;
  }

  function loaderDots(doc) {
    return h(doc, 'span', { class: 'loader-dots', 'aria-hidden': 'true' }, [h(doc, 'span'), h(doc, 'span'), h(doc, 'span')]);
  }

  function mainPanelMarkup(doc) {
    var tf = h(doc, 'select', { id: 'timeframe', class: 'panel-select', 'aria-label': 'Timeframe' },
      TIMEFRAME_OPTIONS.map(function (o) {
        var opt = h(doc, 'option', { value: o[0], text: o[1] });
        if (o[0] === constants().TIMEFRAME) opt.setAttribute('selected', '');
        return opt;
      }));
    var label = h(doc, 'div', { id: 'mainPanelLabel', class: 'panel-label main-panel-label' }, [
      h(doc, 'select', { id: 'symbolSelect', class: 'panel-select symbol-select', 'aria-label': 'Asset' }),
      h(doc, 'span', { id: 'symbolTickerHint', class: 'symbol-ticker-hint', hidden: '' }),
      tf,
      h(doc, 'select', { id: 'exchange', class: 'panel-select exchange-select', 'aria-label': 'Exchange' },
        [h(doc, 'option', { value: 'binance', text: 'Binance Futures' })]),
      h(doc, 'button', { id: 'toggleHeatmap', type: 'button', class: 'panel-label-btn', title: 'Toggle Liquidation Heatmap overlay (H)', text: 'Heatmap' }),
      h(doc, 'button', { id: 'addOverlayBtn', type: 'button', class: 'panel-label-btn', title: 'Add overlay', text: '+' }),
      h(doc, 'div', { id: 'overlayDropdown', class: 'overlay-dropdown', hidden: '' }),
    ]);
    var plot = h(doc, 'div', { id: 'mainPlot', class: 'main-plot' }, [
      label,
      h(doc, 'div', { id: 'mainOverlayLegend', class: 'main-overlay-legend' }),
      h(doc, 'div', { id: 'chartMainAxisBg', class: 'chart-main-axis-bg' }),
      h(doc, 'div', { id: 'chartMain', class: 'chart-container' }),
      h(doc, 'div', { id: 'candleCountdown', class: 'candle-countdown', 'aria-live': 'polite', 'aria-label': 'Time to next candle', text: '00:00' }),
      h(doc, 'canvas', { id: 'heatmap', class: 'plot-layer heatmap-layer' }),
      h(doc, 'canvas', { id: 'orderbookHeatmap', class: 'plot-layer heatmap-layer' }),
      h(doc, 'canvas', { id: 'overlay', class: 'plot-layer overlay-layer' }),
      h(doc, 'button', { id: 'axisAlertBtn', type: 'button', class: 'axis-alert-btn', title: 'Add alert', text: '+' }),
    ]);
    return h(doc, 'div', { id: 'mainPanel', class: 'panel panel-main' }, [plot]);
  }

  function volumePanelMarkup(doc) {
    return h(doc, 'div', { id: 'volumePanel', class: 'panel panel-volume' }, [
      h(doc, 'div', { id: 'volumePanelLabel', class: 'panel-label' }, [h(doc, 'span', { class: 'muted', text: 'Volume' }), loaderDots(doc)]),
      h(doc, 'div', { id: 'chartVolume', class: 'chart-container' }),
      h(doc, 'canvas', { id: 'overlayVolume', class: 'plot-layer overlay-layer' }),
    ]);
  }

  function indicatorPanelMarkup(doc, p) {
    var aggregated = p.key === 'oiAggregated';
    var aria = aggregated ? 'aggregated Open Interest' : p.title;
    var buttons = [];
    if (p.key !== 'm2') {
      var up = { id: 'moveUp' + p.idPart + 'Panel', type: 'button', class: 'panel-move-btn', 'aria-label': 'Move ' + aria + ' up', text: '▲' };
      var down = { id: 'moveDown' + p.idPart + 'Panel', type: 'button', class: 'panel-move-btn', 'aria-label': 'Move ' + aria + ' down', text: '▼' };
      if (!aggregated) {
        up.title = 'Move up';
        down.title = 'Move down';
      }
      buttons.push(h(doc, 'button', up), h(doc, 'button', down));
    }
    var close = { id: 'close' + p.idPart + 'Panel', type: 'button', class: 'panel-close-btn', 'aria-label': 'Hide ' + aria, text: '×' };
    if (!aggregated) close.title = 'Hide';
    buttons.push(h(doc, 'button', close));
    var label = h(doc, 'div', { id: p.labelId, class: 'panel-label is-closable' },
      [h(doc, 'span', { class: 'muted', text: p.title }), loaderDots(doc)].concat(buttons));
    return h(doc, 'div', { id: p.panelId, class: 'panel panel-derivative ' + p.heightClass, style: 'display: none;' }, [
      label,
      h(doc, 'div', { id: p.containerId, class: 'chart-container' }),
      h(doc, 'canvas', { id: p.overlayId, class: 'plot-layer overlay-layer' }),
    ]);
  }

  function slotPanelMarkup(doc, s) {
    var buttons;
    if (s.n <= 5) {
      var attrs = function (action, id, aria, text) {
        return { id: id, type: 'button', 'data-community-panel-action': action, 'data-community-panel-slot': String(s.n), 'aria-label': aria, text: text };
      };
      buttons = [
        h(doc, 'button', Object.assign(attrs('up', 'moveUpCommunityPanel' + s.n, 'Move indicator up', '▲'), { class: 'panel-move-btn' })),
        h(doc, 'button', Object.assign(attrs('down', 'moveDownCommunityPanel' + s.n, 'Move indicator down', '▼'), { class: 'panel-move-btn' })),
        h(doc, 'button', Object.assign(attrs('close', 'closeCommunityPanel' + s.n, 'Hide indicator', '×'), { class: 'panel-close-btn' })),
      ];
    } else {
      var key = ORDER_FLOW_KEYS[s.n - 6];
      var flow = function (action, aria, text, cls) {
        return h(doc, 'button', { type: 'button', class: cls, 'data-orderflow-panel-action': action, 'data-orderflow-panel-key': key, 'aria-label': aria, text: text });
      };
      buttons = [
        flow('up', 'Move indicator up', '▲', 'panel-move-btn'),
        flow('down', 'Move indicator down', '▼', 'panel-move-btn'),
        flow('close', 'Hide indicator', '×', 'panel-close-btn'),
      ];
    }
    var label = h(doc, 'div', { id: s.labelId, class: 'panel-label is-closable' },
      [h(doc, 'span', { id: s.labelTextId, class: 'muted', text: s.defaultTitle }), loaderDots(doc)].concat(buttons));
    return h(doc, 'div', { id: s.panelId, class: 'panel panel-derivative panel-community', style: 'display: none;' }, [
      label,
      h(doc, 'div', { id: s.containerId, class: 'chart-container' }),
      h(doc, 'canvas', { id: s.overlayId, class: 'plot-layer overlay-layer' }),
    ]);
  }

  // Builds the stack inside the shell's `.panels` unless the page already carries it.
  function mountPanelStack(doc) {
    var d = doc || global.document;
    if (!d || d.getElementById('mainPanel')) return false;
    var shell = d.getElementById('shell');
    if (!shell) return false;
    var panels = shell.querySelector('.panels');
    if (!panels) {
      panels = h(d, 'div', { class: 'panels', id: 'panels' });
      shell.appendChild(panels);
    }
    panels.appendChild(mainPanelMarkup(d));
    panels.appendChild(h(d, 'div', { id: 'splitter', class: 'splitter', role: 'separator', 'aria-orientation': 'horizontal' }));
    panels.appendChild(volumePanelMarkup(d));
    panels.appendChild(h(d, 'div', { id: 'splitterVolume', class: 'splitter-indicator', role: 'separator' }));
    PANEL_CATALOGUE.forEach(function (p) {
      panels.appendChild(indicatorPanelMarkup(d, p));
      panels.appendChild(h(d, 'div', { id: p.splitterId, class: 'splitter-indicator', role: 'separator' }));
    });
    COMMUNITY_SLOTS.forEach(function (s) {
      panels.appendChild(slotPanelMarkup(d, s));
      panels.appendChild(h(d, 'div', { id: s.splitterId, class: 'splitter-indicator', role: 'separator' }));
    });
    return true;
  }

  function noop() {}
  // Accepts every call and assignment, so drawing code never checks for a missing canvas.
  var NULL_CONTEXT = typeof Proxy === 'function'
    ? new Proxy({}, {
      get: function (_t, prop) {
        if (prop === 'canvas') return null;
        if (prop === 'measureText') return function () { return { width: 0 }; };
        return noop;
      },
      set: function () { return true; },
    })
    : { canvas: null, measureText: function () { return { width: 0 }; } };

  function getCanvasContext2d(canvas) {
    try {
      if (!canvas || typeof canvas.getContext !== 'function') return NULL_CONTEXT;
      return canvas.getContext('2d') || NULL_CONTEXT;
    } catch (_) {
      return NULL_CONTEXT;
    }
  }

  function clampPanelHeightPx(n) {
    if (typeof n !== 'number' || !Number.isFinite(n)) return null;
    return Math.min(5000, Math.max(20, Math.round(n)));
  }

  function isPanelVisible(el) {
    if (!el) return false;
    if (el.style && el.style.display === 'none') return false;
    try {
      var cs = global.getComputedStyle(el);
      if (cs && (cs.display === 'none' || cs.visibility === 'hidden')) return false;
    } catch (_) { /* unknown style counts as shown */ }
    return true;
  }

  function setPanelLoading(label, on) {
    if (!label) return;
    var dots = label.querySelector('.loader-dots');
    if (!dots && on) {
      var d = label.ownerDocument;
      dots = loaderDots(d);
      label.appendChild(dots);
    }
    if (dots) dots.style.display = on ? 'inline-block' : 'none';
    label.classList.toggle('loading', !!on);
  }

  // ctx: state (or getState), doc, scheduleDerivativeOverlaysRedraw.
  function createPanelRegistry(ctx) {
    var c = ctx || {};
    var d = c.doc || global.document;
    var cache = Object.create(null);
    function byId(id) {
      if (!(id in cache)) cache[id] = d ? d.getElementById(id) : null;
      return cache[id];
    }
    function state() {
      if (c.state) return c.state;
      return typeof c.getState === 'function' ? c.getState() : null;
    }

    var ids = ['shell', 'mainPanel', 'mainPlot', 'mainPanelLabel', 'chartMain', 'chartMainAxisBg', 'splitter',
      'heatmap', 'orderbookHeatmap', 'overlay', 'overlayVolume', 'volumePanel', 'volumePanelLabel',
      'chartVolume', 'splitterVolume', 'symbolSelect', 'symbolTickerHint', 'timeframe', 'exchange',
      'candleCountdown', 'footerSymbol', 'systemDot', 'systemStatusLabel', 'toast', 'initialLoadingOverlay'];
    PANEL_CATALOGUE.forEach(function (p) {
      ids.push(p.panelId, p.labelId, p.containerId, p.overlayId, p.splitterId, 'close' + p.idPart + 'Panel');
    });
    COMMUNITY_SLOTS.forEach(function (s) { ids.push(s.panelId, s.labelId, s.containerId, s.overlayId, s.splitterId); });
    ids.forEach(byId);

    var contexts = Object.create(null);
    function ctx2d(id) {
      if (!(id in contexts)) contexts[id] = getCanvasContext2d(byId(id));
      return contexts[id];
    }
    ['heatmap', 'orderbookHeatmap', 'overlay', 'overlayVolume'].forEach(ctx2d);
    PANEL_CATALOGUE.forEach(function (p) { ctx2d(p.overlayId); });
    COMMUNITY_SLOTS.forEach(function (s) { ctx2d(s.overlayId); });

    var labelByKey = { main: 'mainPanelLabel', volume: 'volumePanelLabel' };
    PANEL_CATALOGUE.forEach(function (p) { labelByKey[p.key] = p.labelId; });

    function setLoadingIndicator(panelKey, on) {
      var s = state();
      if (s) {
        if (!s.loadingIndicators) s.loadingIndicators = {};
        s.loadingIndicators[panelKey] = !!on;
      }
      if (typeof c.scheduleDerivativeOverlaysRedraw === 'function') {
        try { c.scheduleDerivativeOverlaysRedraw(); } catch (_) { /* redraw is best effort */ }
      }
      var labelId = Object.prototype.hasOwnProperty.call(labelByKey, panelKey) ? labelByKey[panelKey] : null;
      if (labelId) setPanelLoading(byId(labelId), on);
    }

    function shell() { return byId('shell'); }
    function getShellVarPx(name) {
      var el = shell();
      if (!el) return null;
      try {
        var raw = global.getComputedStyle(el).getPropertyValue(name);
        var text = String(raw || '').trim().replace(/px$/, '');
        if (text === '') return null;
        var n = Number(text);
        return Number.isFinite(n) ? n : null;
      } catch (_) {
        return null;
      }
    }
    function setShellVarPx(name, px) {
      var el = shell();
      var v = clampPanelHeightPx(px);
      if (!el || v === null) return;
      el.style.setProperty(name, v + 'px');
    }

    // Indicator panel overlay descriptors; `getChart(key)` yields the panel chart or null.
    function getPanelOverlayDescriptors(getChart) {
      return PANEL_CATALOGUE.map(function (p) {
        return {
          key: p.key,
          stateKey: p.stateKey,
          canvas: byId(p.overlayId),
          ctx: ctx2d(p.overlayId),
          get chart() { return typeof getChart === 'function' ? getChart(p.key) || null : null; },
        };
      });
    }

    return {
      byId: byId,
      ctx2d: ctx2d,
      setPanelLoading: setPanelLoading,
      setLoadingIndicator: setLoadingIndicator,
      isPanelVisible: isPanelVisible,
      clampPanelHeightPx: clampPanelHeightPx,
      getShellVarPx: getShellVarPx,
      setShellVarPx: setShellVarPx,
      getCanvasContext2d: getCanvasContext2d,
      getPanelOverlayDescriptors: getPanelOverlayDescriptors,
    };
  }

  global.KSV_panelRegistry = {
    PANEL_CATALOGUE: PANEL_CATALOGUE,
    VOLUME_PANEL: VOLUME_PANEL,
    COMMUNITY_SLOTS: COMMUNITY_SLOTS,
    NULL_CONTEXT: NULL_CONTEXT,
    mountPanelStack: mountPanelStack,
    createPanelRegistry: createPanelRegistry,
    getCanvasContext2d: getCanvasContext2d,
    clampPanelHeightPx: clampPanelHeightPx,
    isPanelVisible: isPanelVisible,
    setPanelLoading: setPanelLoading,
  };
})(typeof window !== 'undefined' ? window : globalThis);
