// The indicator catalogue of the indicators drawer, the limits of every indicator parameter and
// the appearance record of each series. Pure data and pure functions: the drawer and the
// settings popover (indicators-drawer.js) read them, the Node tests check them.
(function (global) {
  'use strict';

  // [tab, subhead, label, search words, switch id, state key, kind, loading notice]
  // kinds: volume, data, computed, net, orderFlow, overlay
  var CATALOGUE = [
    ['market', '', 'Volume', 'volume', 'toggleVolume', 'volume', 'volume', ''],
    ['market', '', 'Spot ETF Net Inflows', 'spot etf net inflows etf', 'toggleEtf', 'etfNetInflow', 'data', 'Loading Spot ETF Net Inflows…'],
    ['market', '', 'Fear & Greed Index', 'fear greed index', 'toggleFearGreed', 'fearGreed', 'data', 'Loading Fear & Greed…'],
    ['market', '', 'Google Trends', 'google trends', 'toggleTrends', 'trends', 'data', 'Loading Google Trends…'],
    ['market', '', 'M2 Global', 'm2 global money supply liquidity', 'toggleM2', 'm2', 'data', 'Loading M2 Global…'],
    ['market', '', 'DXY', 'dxy dollar index usd', 'toggleDxy', 'dxy', 'data', 'Loading DXY…'],
    ['derivatives', 'Positioning', 'Open Interest', 'open interest oi', 'toggleOpenInterest', 'openInterest', 'data', 'Loading Open Interest…'],
    ['derivatives', 'Positioning', 'Open Interest (Aggregated)', 'aggregated open interest oi exchanges', 'toggleOiAggregated', 'oiAggregated', 'data', 'Loading aggregated Open Interest...'],
    ['derivatives', 'Positioning', 'Funding Rate (Agg.)', 'funding rate agg', 'toggleFunding', 'fundingRate', 'data', 'Loading Funding Rate…'],
    ['derivatives', 'Positioning', 'Funding Rate (Exchange)', 'funding rate exchange binance bybit okx', 'toggleFundingExchange', 'fundingRateExchange', 'data', 'Loading Funding Rate Exchange...'],
    ['derivatives', 'Positioning', 'Options Open Interest', 'options open interest deribit cme', 'toggleOptionsOpenInterest', 'optionsOpenInterest', 'data', 'Loading Options Open Interest...'],
    ['derivatives', 'Positioning', 'Long/Short Ratio', 'long short ratio', 'toggleLongShort', 'longShortRatio', 'data', 'Loading Long/Short Ratio…'],
    ['derivatives', 'Positioning', 'Net Longs', 'net longs', 'toggleNetLongs', 'netLongs', 'net', ''],
    ['derivatives', 'Positioning', 'Net Shorts', 'net shorts', 'toggleNetShorts', 'netShorts', 'net', ''],
    ['derivatives', 'Liquidations', 'Liquidations', 'liquidations liqs', 'toggleLiquidations', 'liquidations', 'data', 'Loading Liquidations…'],
    ['derivatives', 'Liquidations', 'Liq. Heatmap VPVR', 'vpvr liquidation heatmap volume profile liq', 'toggleVpvrLiq', 'vpvrLiq', 'overlay', ''],
    ['derivatives', 'Orderbook', 'Orderbook VPVR', 'orderbook vpvr depth bids asks', 'toggleOrderbookVpvr', 'orderbookVpvr', 'overlay', ''],
    ['derivatives', 'Orderbook', 'Orderbook Heatmap', 'orderbook heatmap historical depth', 'toggleOrderbookHeatmap', 'orderbookHeatmap', 'overlay', ''],
    ['derivatives', 'Order Flow', 'Taker Delta', 'taker delta order flow', 'toggleTakerDelta', 'takerDelta', 'orderFlow', ''],
    ['derivatives', 'Order Flow', 'Taker Buy Ratio', 'taker buy ratio order flow', 'toggleTakerBuyRatio', 'takerBuyRatio', 'orderFlow', ''],
    ['derivatives', 'Order Flow', 'Taker Delta Percentile', 'taker delta percentile order flow', 'toggleTakerDeltaPctl', 'takerDeltaPctl', 'orderFlow', ''],
    ['derivatives', 'Order Flow', 'CVD', 'cvd cumulative volume delta order flow', 'toggleCvd', 'cvd', 'orderFlow', ''],
    ['derivatives', 'Order Flow', 'CVD Change %', 'cvd change order flow', 'toggleCvdChange', 'cvdChange', 'orderFlow', ''],
    ['onchain', '', 'MVRV', 'mvrv', 'toggleMvrv', 'mvrv', 'data', 'Loading MVRV…'],
    ['onchain', '', 'NUPL', 'nupl net unrealized profit loss', 'toggleNupl', 'nupl', 'data', 'Loading NUPL…'],
    ['onchain', '', 'Market Dominance', 'dominance btc dominance', 'toggleDominance', 'dominance', 'data', 'Loading BTC Dominance…'],
    ['onchain', '', 'SOPR', 'sopr spent output profit ratio', 'toggleSopr', 'sopr', 'data', 'Loading SOPR…'],
    ['onchain', '', 'Puell Multiple', 'puell puell multiple mining', 'togglePuell', 'puell', 'data', 'Loading Puell Multiple…'],
    ['onchain', '', 'Hash Rate', 'hashrate hash rate network', 'toggleHashRate', 'hashRate', 'data', 'Loading Hash Rate…'],
    ['onchain', '', 'Realized P/L', 'realizedpl realized profit loss', 'toggleRealizedPl', 'realizedPl', 'data', 'Loading Realized P/L…'],
    ['onchain', '', 'VDD Multiple', 'vdd value days destroyed', 'toggleVdd', 'vdd', 'data', 'Loading VDD Multiple…'],
    ['technical', '', 'SMA', 'sma simple moving average ma', 'toggleSma', 'sma', 'overlay', ''],
    ['technical', '', 'EMA', 'ema exponential moving average ma', 'toggleEma', 'ema', 'overlay', ''],
    ['technical', '', 'Bollinger Bands', 'bollinger bands bb', 'toggleBollinger', 'bollinger', 'overlay', ''],
    ['technical', '', 'RSI', 'rsi relative strength index', 'toggleRsi', 'rsi', 'computed', ''],
    ['technical', '', 'MACD', 'macd moving average convergence divergence', 'toggleMacd', 'macd', 'computed', ''],
    ['technical', '', 'Mayer Multiple', 'mayer multiple', 'toggleMayerMultiple', 'mayerMultiple', 'computed', ''],
    ['technical', '', 'Volume Profile (VPVR)', 'vpvr volume profile visible range', 'toggleVpvr', 'vpvr', 'overlay', ''],
    ['technical', '', 'Volatility', 'volatility', 'toggleVolatility', 'volatility', 'computed', ''],
  ].map(function (r) {
    return { tab: r[0], subhead: r[1], label: r[2], search: r[3], switchId: r[4], key: r[5], kind: r[6], notice: r[7] };
  });

  var TABS = [['market', 'Market'], ['derivatives', 'Derivatives'], ['onchain', 'On-chain'], ['technical', 'Technical'], ['community', 'Community']];

  // Where each series comes from, for the switch titles.
  var SOURCES = { data: 'market service', net: 'computed from Open Interest', computed: 'computed from the candles',
    overlay: 'drawn over the price panel', orderFlow: 'computed from the exchange klines', volume: 'exchange klines' };

  // key -> [[field, label, min, max, step, default]]
  var INLINE_FIELDS = {
    sma: [['period', 'Period', 1, 500, 1, 20]],
    ema: [['period', 'Period', 1, 500, 1, 20]],
    bollinger: [['period', 'Period', 1, 500, 1, 20], ['mult', 'Mult', 0.1, 10, 0.1, 2]],
    rsi: [['period', 'Period', 2, 100, 1, 14]],
    macd: [['fast', 'Fast', 1, 100, 1, 12], ['slow', 'Slow', 1, 200, 1, 26], ['signal', 'Signal', 1, 100, 1, 9]],
    mayerMultiple: [['period', 'Period', 10, 500, 1, 200]],
    vpvr: [['bins', 'Bins', 10, 200, 1, 50]],
    takerDeltaPctl: [['lookback', 'Lookback', 20, 1000, 1, 200]],
    cvdChange: [['window', 'Window', 2, 200, 1, 7]],
  };

  // key -> [title, [[field, label, min, max, step]]]
  var POPOVER_FIELDS = {
    sma: ['SMA', [['period', 'Period', 1, 500, 1]]],
    ema: ['EMA', [['period', 'Period', 1, 500, 1]]],
    bollinger: ['Bollinger Bands', [['period', 'Period', 2, 500, 1], ['mult', 'Std. deviation', 0.1, 10, 0.1]]],
    rsi: ['RSI', [['period', 'Period', 2, 100, 1]]],
    macd: ['MACD', [['fast', 'Fast', 1, 100, 1], ['slow', 'Slow', 2, 200, 1], ['signal', 'Signal', 1, 100, 1]]],
    mayerMultiple: ['Mayer Multiple', [['period', 'Period', 10, 500, 1]]],
    takerDeltaPctl: ['Taker Delta Percentile', [['lookback', 'Lookback', 20, 1000, 1]]],
    cvdChange: ['CVD Change', [['window', 'Window', 2, 200, 1]]],
    vpvr: ['Volume Profile', [['bins', 'Rows', 10, 200, 1]]],
  };

  var DISPLAY_NAMES = {
    volume: 'Volume', openInterest: 'Open Interest', oiAggregated: 'Open Interest (Aggregated)', netLongs: 'Net Longs',
    netShorts: 'Net Shorts', fundingRate: 'Funding Rate', fundingRateExchange: 'Funding Rate (Exchange)',
    optionsOpenInterest: 'Options Open Interest', longShortRatio: 'Long/Short Ratio', volatility: 'Volatility',
    liquidations: 'Liquidations', etfNetInflow: 'Spot ETF Net Inflows', trends: 'Google Trends', mvrv: 'MVRV',
    nupl: 'NUPL', dominance: 'Market Dominance', m2: 'M2 Global', dxy: 'DXY', sopr: 'SOPR', puell: 'Puell Multiple',
    hashRate: 'Hash Rate', realizedPl: 'Realized P/L', vdd: 'VDD Multiple', fearGreed: 'Fear & Greed Index',
    confluence: 'Confluence Score', takerDelta: 'Taker Delta', takerBuyRatio: 'Taker Buy Ratio',
    takerDeltaPctl: 'Taker Delta Percentile', cvd: 'CVD', cvdChange: 'CVD Change', vpvr: 'Volume Profile',
    vpvrLiq: 'Liquidation Profile', orderbookVpvr: 'Orderbook VPVR', orderbookHeatmap: 'Orderbook Heatmap',
  };

  var DOMINANCE_METRICS = [
    ['btc', 'BTC Dominance'], ['altcoins', 'Altcoin Dominance'],
    ['altcoinsIncludingStablecoins', 'Altcoin + Stablecoins Dominance'], ['stablecoins', 'Stablecoin Dominance'],
    ['ethereum', 'Ethereum Dominance'],
  ];

  var APPEARANCE_DEFAULTS = {
    seriesType: 'line', lineWidth: 2, opacity: 100, fillOpacity: 100, lineStyle: 'solid', color: '#62a9ff',
    positiveColor: '#27cf72', negativeColor: '#ff515b', showLastValueName: false, mainColor: '#62a9ff',
    signalColor: '#27cf72', histogramColor: '#62a9ff', basisColor: '#62a9ff', upperColor: '#27cf72',
    lowerColor: '#ff515b', longColor: '#27cf72', shortColor: '#ff515b',
  };

  var APPEARANCE_KEYS = [
    'volume', 'openInterest', 'oiAggregated', 'netLongs', 'netShorts', 'fundingRate', 'fundingRateExchange',
    'optionsOpenInterest', 'longShortRatio', 'volatility', 'liquidations', 'etfNetInflow', 'trends', 'mvrv', 'nupl',
    'dominance', 'm2', 'dxy', 'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd', 'fearGreed', 'sma', 'ema', 'bollinger',
    'vpvr', 'vpvrLiq', 'orderbookVpvr', 'orderbookHeatmap', 'rsi', 'macd', 'mayerMultiple', 'confluence', 'takerDelta',
    'takerBuyRatio', 'takerDeltaPctl', 'cvd', 'cvdChange',
    'communitySlot1', 'communitySlot2', 'communitySlot3', 'communitySlot4', 'communitySlot5',
  ];

  // The 23 data panels from Open Interest to Fear & Greed, in the panel catalogue's order.
  var CATALOGUE_PANEL_KEYS = [
    'openInterest', 'oiAggregated', 'netLongs', 'netShorts', 'fundingRate', 'fundingRateExchange',
    'optionsOpenInterest', 'longShortRatio', 'volatility', 'liquidations', 'etfNetInflow', 'trends', 'mvrv', 'nupl',
    'dominance', 'm2', 'dxy', 'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd', 'fearGreed',
  ];
  var ORDER_FLOW_KEYS = ['takerDelta', 'takerBuyRatio', 'takerDeltaPctl', 'cvd', 'cvdChange'];

  var COLOR_RE = /^#[0-9a-f]{6}$/i;

  function clampNumber(value, lo, hi) {
    return Math.min(hi, Math.max(lo, value));
  }

  // The number a field stores: rounded to its step and kept inside [min, max]; null when the
  // text is not a number.
  function clampFieldValue(raw, def) {
    var n = typeof raw === 'number' ? raw : parseFloat(raw);
    if (!Number.isFinite(n)) return null;
    var step = def.step > 0 ? def.step : 1;
    var v = Math.round(n / step) * step;
    // Steps below one leave binary noise (0.30000000000000004).
    var decimals = String(step).indexOf('.') === -1 ? 0 : String(step).split('.')[1].length;
    v = Number(v.toFixed(decimals));
    return clampNumber(v, def.min, def.max);
  }

  function fieldDef(row) {
    return { field: row[0], label: row[1], min: row[2], max: row[3], step: row[4], def: row[5] };
  }
  function inlineFields(key) {
    return (INLINE_FIELDS[key] || []).map(fieldDef);
  }
  function popoverFields(key) {
    var p = POPOVER_FIELDS[key];
    return p ? p[1].map(fieldDef) : [];
  }

  // The fast MACD period stays below the slow one.
  function applyMacdOrder(record, changed) {
    var fast = Number(record.fast);
    var slow = Number(record.slow);
    if (!Number.isFinite(fast) || !Number.isFinite(slow)) return record;
    if (changed === 'slow') record.slow = Math.max(slow, fast + 1);
    else if (changed === 'fast') record.fast = Math.min(fast, slow - 1);
    return record;
  }

  // Stored or restored parameters: every limited field is brought inside its limits, so a
  // huge stored bin count or lookback cannot stall the page on start. Other fields stay.
  function clampIndicatorParams(params) {
    if (!params || typeof params !== 'object') return params;
    Object.keys(INLINE_FIELDS).forEach(function (key) {
      var rec = params[key];
      if (!rec || typeof rec !== 'object') return;
      inlineFields(key).forEach(function (f) {
        if (!Object.prototype.hasOwnProperty.call(rec, f.field)) return;
        var v = clampFieldValue(rec[f.field], f);
        rec[f.field] = v === null ? f.def : v;
      });
    });
    return params;
  }

  function defaultAppearance() {
    return Object.assign({}, APPEARANCE_DEFAULTS);
  }

  // Every key carries a full record, so a default colour, width or line style is not something
  // the user picked: left at its default, the series keeps the theme's colour and its panel's
  // own width and style, whenever the series was created. The rest of the record stays.
  var THEME_OWNED_FIELDS = Object.keys(APPEARANCE_DEFAULTS).filter(function (f) {
    return isColorField(f) || f === 'lineWidth' || f === 'lineStyle';
  });
  function chosenAppearance(record) {
    if (!record || typeof record !== 'object') return {};
    var out = Object.assign({}, record);
    THEME_OWNED_FIELDS.forEach(function (f) {
      var v = out[f];
      var d = APPEARANCE_DEFAULTS[f];
      if (v === undefined || v === null || v === '') delete out[f];
      else if (typeof d === 'number' ? Number(v) === d : String(v).toLowerCase() === d) delete out[f];
    });
    return out;
  }

  // The appearance map at start: the stored map as the base, the records already in the state
  // over it, then every key completed with the defaults under its own fields.
  function mergeAppearance(stored, current) {
    var out = {};
    if (stored && typeof stored === 'object' && !Array.isArray(stored)) {
      Object.keys(stored).forEach(function (k) {
        if (stored[k] && typeof stored[k] === 'object') out[k] = Object.assign({}, stored[k]);
      });
    }
    if (current && typeof current === 'object') {
      Object.keys(current).forEach(function (k) {
        if (current[k] && typeof current[k] === 'object') out[k] = Object.assign({}, current[k]);
      });
    }
    APPEARANCE_KEYS.forEach(function (k) {
      out[k] = Object.assign(defaultAppearance(), out[k] || {});
    });
    return out;
  }

  function isColorField(field) {
    return /color$/i.test(field);
  }

  // One appearance input applied to a record; returns the value stored.
  function applyAppearanceField(record, field, raw, checked) {
    if (field === 'lineWidth') {
      var w = parseFloat(raw);
      record.lineWidth = !Number.isFinite(w) || w === 0 ? 2 : clampNumber(Math.round(w), 1, 5);
    } else if (field === 'opacity' || field === 'fillOpacity') {
      var o = parseFloat(raw);
      record[field] = !Number.isFinite(o) || o === 0 ? 100 : clampNumber(o, 10, 100);
    } else if (field === 'showLastValueName') {
      record.showLastValueName = !!checked;
    } else if (isColorField(field)) {
      var text = String(raw == null ? '' : raw).trim();
      if (COLOR_RE.test(text)) record[field] = text.toLowerCase();
      else if (!COLOR_RE.test(String(record[field] || ''))) record[field] = APPEARANCE_DEFAULTS[field] || APPEARANCE_DEFAULTS.color;
    } else {
      record[field] = String(raw == null ? '' : raw);
    }
    return record[field];
  }

  function countActive(indicators) {
    if (!indicators || typeof indicators !== 'object') return 0;
    return Object.keys(indicators).filter(function (k) { return indicators[k] === true; }).length;
  }

  // Which rows a search shows: null for an empty query (the current tab only), else the keys
  // whose search words contain it.
  function matchRows(query) {
    var q = String(query == null ? '' : query).trim().toLowerCase();
    if (!q) return null;
    return CATALOGUE.filter(function (r) { return r.search.indexOf(q) !== -1; }).map(function (r) { return r.key; });
  }

  function popoverTitle(key) {
    return POPOVER_FIELDS[key] ? POPOVER_FIELDS[key][0] : key;
  }
  // A trader reads the name, never the key: the script slots share one name, the panel title
  // naming the script that fills it.
  var COMMUNITY_SLOT_KEY = /^communitySlot\d+$/;
  function displayName(key) {
    if (DISPLAY_NAMES[key]) return DISPLAY_NAMES[key];
    if (POPOVER_FIELDS[key]) return POPOVER_FIELDS[key][0];
    return COMMUNITY_SLOT_KEY.test(String(key)) ? 'Community indicator' : key;
  }

  global.KSV_indicatorSettings = {
    CATALOGUE: CATALOGUE,
    TABS: TABS,
    SOURCES: SOURCES,
    INLINE_FIELDS: INLINE_FIELDS,
    POPOVER_FIELDS: POPOVER_FIELDS,
    DISPLAY_NAMES: DISPLAY_NAMES,
    DOMINANCE_METRICS: DOMINANCE_METRICS,
    APPEARANCE_DEFAULTS: APPEARANCE_DEFAULTS,
    APPEARANCE_KEYS: APPEARANCE_KEYS,
    CATALOGUE_PANEL_KEYS: CATALOGUE_PANEL_KEYS,
    ORDER_FLOW_KEYS: ORDER_FLOW_KEYS,
    APPEARANCE_STORAGE_KEY: 'ksv.indicatorAppearance.v1',
    MAIN_OVERLAY_STORAGE_KEYS: { openInterest: 'ksv_open_interest_main_overlay', fundingRate: 'ksv_funding_main_overlay' },
    clampFieldValue: clampFieldValue,
    inlineFields: inlineFields,
    popoverFields: popoverFields,
    applyMacdOrder: applyMacdOrder,
    clampIndicatorParams: clampIndicatorParams,
    defaultAppearance: defaultAppearance,
    chosenAppearance: chosenAppearance,
    mergeAppearance: mergeAppearance,
    applyAppearanceField: applyAppearanceField,
    countActive: countActive,
    matchRows: matchRows,
    popoverTitle: popoverTitle,
    displayName: displayName,
  };
})(typeof window !== 'undefined' ? window : globalThis);
