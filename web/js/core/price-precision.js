// The decimals a market's prices are read with, from the price's magnitude: with two decimals a
// market under a few dollars shows a dozen ticks as one price. Two decimals from 1,000 up (the
// charting library's own format, which BTC keeps), more below, at most eight.
(function (global) {
  'use strict';

  var MIN_DECIMALS = 2;
  var MAX_DECIMALS = 8;
  // [lowest price, decimals], highest first; any price below the last reads with MAX_DECIMALS.
  var STEPS = [[1000, 2], [10, 3], [0.1, 4], [0.01, 5], [0.001, 6], [0.0001, 7]];
  // How far past the edge of its band a price keeps the decimals it has: a market trading at an
  // edge would otherwise swap the axis' format, and its width, on every other tick.
  var MARGIN = 0.02;

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }
  function isPrecision(p) {
    return isNum(p) && Math.floor(p) === p && p >= MIN_DECIMALS && p <= MAX_DECIMALS;
  }
  function decimals(p) {
    return isPrecision(p) ? p : MIN_DECIMALS;
  }

  function precisionForPrice(price) {
    var v = Math.abs(Number(price));
    if (!isNum(v) || v === 0) return MIN_DECIMALS;
    for (var i = 0; i < STEPS.length; i++) if (v >= STEPS[i][0]) return STEPS[i][1];
    return MAX_DECIMALS;
  }

  // [lowest, highest) price read with `precision` decimals.
  function bandOf(precision) {
    for (var i = 0; i < STEPS.length; i++) {
      if (STEPS[i][1] === precision) return [STEPS[i][0], i ? STEPS[i - 1][0] : Infinity];
    }
    return [0, STEPS[STEPS.length - 1][0]];
  }

  // The decimals for `price` when the chart reads `current` now (none: a new market).
  function followPrecision(current, price) {
    var next = precisionForPrice(price);
    if (!isPrecision(current) || next === current) return next;
    var band = bandOf(current);
    var v = Math.abs(Number(price));
    return v >= band[0] * (1 - MARGIN) && v < band[1] * (1 + MARGIN) ? current : next;
  }

  // The library's price format; minMove from text, as 10 ** -4 is not 0.0001 in binary.
  function priceFormat(precision) {
    var p = decimals(precision);
    return { type: 'price', precision: p, minMove: Number('1e-' + p) };
  }

  function formatPrice(price, precision) {
    return isNum(price) ? price.toFixed(decimals(precision)) : '\u2014';
  }

  function roundPrice(price, precision) {
    return Number(price.toFixed(decimals(precision)));
  }

  // The decimals the price chart reads now (state.market.pricePrecision, set with its candles).
  function precisionOf(state) {
    var p = state && state.market ? state.market.pricePrecision : null;
    return decimals(p);
  }

  global.KSV_pricePrecision = {
    MIN_DECIMALS: MIN_DECIMALS,
    MAX_DECIMALS: MAX_DECIMALS,
    precisionForPrice: precisionForPrice,
    followPrecision: followPrecision,
    priceFormat: priceFormat,
    formatPrice: formatPrice,
    roundPrice: roundPrice,
    precisionOf: precisionOf,
  };
})(typeof window !== 'undefined' ? window : globalThis);
