/*
 * Texts of the crosshair value tags, the volume tag and the Open Interest axis. Anything that is
 * not a finite number reads as a dash, so a gap point or a missing reply never shows "NaN".
 */
(function (root) {
  'use strict';

  var DASH = '\u2014';
  // Must match the Mayer Multiple price format of its panel chart.
  var MAYER_SUFFIX = '\u00d7';
  var ORDER_FLOW_PREFIX = 'orderflow:';

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }

  // 1234567 -> "1.23M"; below 1000 the value keeps `smallDigits` decimals.
  function compact(v, smallDigits) {
    var abs = Math.abs(v);
    if (abs >= 1e9) return (v / 1e9).toFixed(2) + 'B';
    if (abs >= 1e6) return (v / 1e6).toFixed(2) + 'M';
    if (abs >= 1e3) return (v / 1e3).toFixed(2) + 'K';
    return v.toFixed(smallDigits);
  }

  function formatUsd(value) {
    return isNum(value) ? '$' + compact(value, 2) : DASH;
  }

  function formatPct(value) {
    return isNum(value) ? (value > 0 ? '+' : '') + value.toFixed(2) + '%' : DASH;
  }

  function formatVolumeValue(value) {
    return isNum(value) ? compact(value, 0) : DASH;
  }

  function formatBitcoinQuantity(value) {
    if (!isNum(value)) return DASH;
    var abs = Math.abs(value);
    if (abs >= 1e6) return (value / 1e6).toFixed(2) + 'M BTC';
    if (abs >= 1e3) return (value / 1e3).toFixed(2) + 'K BTC';
    return value.toLocaleString(undefined, { maximumFractionDigits: 2 }) + ' BTC';
  }

  function fixed(digits, suffix) {
    return function (v) { return v.toFixed(digits) + (suffix || ''); };
  }

  function signedFunding(v) {
    return (v >= 0 ? '+' : '') + v.toFixed(4) + '%';
  }

  function hashRate(v) {
    if (v >= 1e18) return (v / 1e18).toFixed(2) + ' EH/s';
    if (v >= 1e15) return (v / 1e15).toFixed(2) + ' PH/s';
    if (v >= 1e12) return (v / 1e12).toFixed(2) + ' TH/s';
    return v.toFixed(0);
  }

  function m2(v) {
    if (v >= 1e12) return '$' + (v / 1e12).toFixed(2) + 'T';
    if (v >= 1e9) return '$' + (v / 1e9).toFixed(2) + 'B';
    return '$' + v.toFixed(0);
  }

  // Script output has no known unit: small fractions keep enough digits to be read.
  function slotNumber(v) {
    var abs = Math.abs(v);
    return v.toFixed(abs > 0 && abs < 1 ? 4 : 2);
  }

  var PANEL_FORMATS = {
    oi: formatBitcoinQuantity,
    optionsOpenInterest: formatUsd,
    etf: formatUsd,
    liquidations: function (v) { return formatUsd(Math.abs(v)); },
    netLongs: fixed(2, '%'),
    netShorts: fixed(2, '%'),
    volatility: fixed(2, '%'),
    funding: signedFunding,
    fundingExchange: signedFunding,
    longShort: fixed(2),
    mvrv: fixed(2),
    nupl: fixed(2),
    puell: fixed(2),
    realizedPl: formatUsd,
    vdd: fixed(2),
    macd: fixed(2),
    fearGreed: fixed(0, ' pts'),
    trends: fixed(0, ' pts'),
    dominance: fixed(1, '%'),
    sopr: fixed(3),
    hashRate: hashRate,
    rsi: fixed(1, '%'),
    mayerMultiple: fixed(2, MAYER_SUFFIX),
    confluence: fixed(0),
    m2: m2,
    dxy: fixed(1),
  };

  // The values each bounded panel's series can take (null: open), as its axis labels them. The
  // crosshair's tag reads nothing beyond them: in the margins above 100 an RSI would read 104.3%.
  var POSITIVE = [0, null];
  var HUNDRED = [0, 100];
  var PANEL_DOMAINS = {
    oi: POSITIVE, oiAggregated: POSITIVE, optionsOpenInterest: POSITIVE, longShort: POSITIVE, volatility: POSITIVE,
    mvrv: POSITIVE, sopr: POSITIVE, puell: POSITIVE, hashRate: POSITIVE, vdd: POSITIVE, m2: POSITIVE, dxy: POSITIVE,
    mayerMultiple: POSITIVE,
    rsi: HUNDRED, fearGreed: HUNDRED, trends: HUNDRED, dominance: HUNDRED,
    nupl: [null, 1],
    confluence: [-100, 100],
  };

  function beyondDomain(domain, value) {
    return !!domain && withinDomain(function () { return 'in'; }, domain[0], domain[1])(value) === '';
  }

  function slotFormat(n, value) {
    var slots = root.KSV_communityPanels;
    var id = null;
    if (slots && typeof slots.getSlotIdByIndex === 'function') {
      try { id = slots.getSlotIdByIndex(n - 1); } catch (_) { id = null; }
    }
    if (typeof id === 'string' && id.indexOf(ORDER_FLOW_PREFIX) === 0) {
      var flow = root.KSV_orderFlow;
      if (flow && typeof flow.formatValue === 'function') {
        try {
          var key = id.slice(ORDER_FLOW_PREFIX.length);
          var domain = typeof flow.axisDomain === 'function' ? flow.axisDomain(key) : null;
          if (beyondDomain(domain, value)) return '';
          var text = flow.formatValue(key, value);
          if (typeof text === 'string') return text;
        } catch (_) { /* fall back to the plain slot format */ }
      }
    }
    return slotNumber(value);
  }

  // An axis format that labels only values the series can take. The library also puts ticks in
  // the margins beyond the data (air above and below, room for the title chip), where an RSI
  // would read 120.0% or a ratio -0.50; those ticks keep their grid line and lose their label.
  function withinDomain(format, low, high) {
    var lo = isNum(low) ? low - 1e-9 * Math.max(1, Math.abs(low)) : -Infinity;
    var hi = isNum(high) ? high + 1e-9 * Math.max(1, Math.abs(high)) : Infinity;
    return function (value) {
      return isNum(value) && (value < lo || value > hi) ? '' : format(value);
    };
  }

  // ctx: getState() (the aggregated open interest unit is read on every call).
  function createValueFormats(ctx) {
    var c = ctx || {};

    function oiAggregatedUnit() {
      try {
        var s = typeof c.getState === 'function' ? c.getState() : c.state;
        var p = s && s.indicatorParams && s.indicatorParams.oiAggregated;
        return p ? p.unit : null;
      } catch (_) {
        return null;
      }
    }

    function formatDerivativeCrosshairValue(panelKey, value) {
      if (!isNum(value)) return DASH;
      var key = String(panelKey);
      if (Object.prototype.hasOwnProperty.call(PANEL_DOMAINS, key) && beyondDomain(PANEL_DOMAINS[key], value)) return '';
      if (key === 'oiAggregated') return oiAggregatedUnit() === 'usd' ? formatUsd(value) : formatBitcoinQuantity(value);
      if (Object.prototype.hasOwnProperty.call(PANEL_FORMATS, key)) return PANEL_FORMATS[key](value);
      var slot = /^communitySlot(\d+)$/.exec(key);
      if (slot) return slotFormat(Number(slot[1]), value);
      return String(value);
    }

    return {
      formatUsd: formatUsd,
      formatPct: formatPct,
      formatVolumeValue: formatVolumeValue,
      formatBitcoinQuantity: formatBitcoinQuantity,
      formatDerivativeCrosshairValue: formatDerivativeCrosshairValue,
    };
  }

  root.KSV_valueFormats = {
    createValueFormats: createValueFormats,
    formatUsd: formatUsd,
    formatPct: formatPct,
    formatVolumeValue: formatVolumeValue,
    formatBitcoinQuantity: formatBitcoinQuantity,
    withinDomain: withinDomain,
  };
})(typeof window !== 'undefined' ? window : globalThis);
