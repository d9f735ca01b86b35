// The two heatmap drawers: the liquidation heatmap section (with its liquidation profile block)
// and the order-book heatmap drawer (historical heatmap with its three-handle size range and
// footprint magnifier, and the live order-book profile), their stored settings and status lines,
// the narrow-screen mirrors, and the controller's heatmap control refresh.
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  var HEATMAP_PALETTE_IDS = ['dark', 'aurora', 'light', 'pureGray', 'pureGrayLight', 'paper', 'arctic', 'dracula', 'horizon',
    'blossom', 'tokyoNight', 'monokai', 'catppuccin', 'synthwave', 'royal'];
  var ORDERBOOK_PALETTE_IDS = ['dark', 'aurora', 'light', 'mono', 'pureGray', 'pureGrayLight', 'paper', 'arctic', 'dracula',
    'horizon', 'blossom', 'tokyoNight', 'monokai', 'catppuccin', 'synthwave', 'royal'];
  var HEATMAP_EXCHANGES = [['all', 'All exchanges'], ['binance', 'Binance'], ['bybit', 'Bybit']];
  var VPVR_EXCHANGES = [['all', 'All exchanges'], ['binance', 'Binance'], ['bybit', 'Bybit'], ['okx', 'OKX'], ['bitget', 'Bitget']];
  var SIZES = ['small', 'medium', 'large'];
  var KEY = {
    exchange: 'ksv_orderbook_heatmap_exchange', opacity: 'ksv_orderbook_heatmap_opacity',
    floor: 'ksv_orderbook_heatmap_magnitude', ceil: 'ksv_orderbook_heatmap_magnitude_ceil',
    floorQty: 'ksv_orderbook_heatmap_min_btc', ceilQty: 'ksv_orderbook_heatmap_max_btc', zoneQty: 'ksv_orderbook_heatmap_zone_btc',
    header: 'ksv_orderbook_heatmap_show_header', hover: 'ksv_orderbook_heatmap_hover', labels: 'ksv_orderbook_heatmap_footprint',
    outOfRange: 'ksv_orderbook_heatmap_footprint_out_of_range', size: 'ksv_orderbook_heatmap_magnifier_size',
    thickness: 'ksv_orderbook_heatmap_zone_thickness', zoneFloor: 'ksv_orderbook_heatmap_zone_thickness_floor',
    palette: 'ksv_orderbook_heatmap_palette', stretch: 'ksv_orderbook_heatmap_stretch_colors',
    band: 'ksv_orderbook_heatmap_price_band', vpvrExchange: 'ksv_orderbook_vpvr_exchange',
    vpvrWidth: 'ksv_orderbook_vpvr_width', vpvrOpacity: 'ksv_orderbook_vpvr_opacity', vpvrMagnitude: 'ksv_orderbook_vpvr_magnitude',
    liqWidth: 'ksv_vpvr_liq_width', liqOpacity: 'ksv_vpvr_liq_opacity',
  };
  var PLUS_HINT_STANDARD = ' distributes liquidation zones by leverage tier (2x-100x) around price, the same way for every asset and moment.';
  var PLUS_HINT_PRO = ' uses real positioning indicators (Open Interest, funding rate, net longs/shorts) to weight those zones, so the map reacts to what traders are actually doing instead of only the distance from price.';

  function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }
  function clamp(v, lo, hi) { return v < lo ? lo : v > hi ? hi : v; }
  function clamp01(v) { return clamp(v, 0, 1); }
  function esc(s) {
    return String(s == null ? '' : s).replace(/[&<>"']/g, function (ch) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[ch];
    });
  }
  function doc() { return global.document; }
  function byId(id) { var d = doc(); return d ? d.getElementById(id) : null; }
  function each(list, f) { Array.prototype.forEach.call(list || [], f); }
  function facade() { return global.KSV_actions || {}; }
  var act = global.KSV_engineContext.forPage('[heatmap drawers]').act;
  function state() { var s = act('getState'); return s && typeof s === 'object' ? s : null; }
  function policy() { return global.KSV_storagePolicy || null; }
  function storageGet(key) {
    var p = policy();
    return p && typeof p.safeStorageGet === 'function' ? p.safeStorageGet(key) : null;
  }
  function storageSet(key, value) {
    var p = policy();
    // A failed write leaves the in-memory setting in force.
    if (p && typeof p.safeStorageSet === 'function') p.safeStorageSet(key, String(value));
  }
  function storageRemove(key) {
    var p = policy();
    if (p && typeof p.safeStorageRemove === 'function') p.safeStorageRemove(key);
  }
  function storedNumber(key) {
    var raw = storageGet(key);
    if (raw === null || raw === '') return null;
    var n = Number(raw);
    return isNum(n) ? n : null;
  }
  function qtyOf(v) {
    if (v === null || v === undefined || v === '') return null;
    var n = Number(v);
    return isNum(n) ? n : null;
  }

  // ---- markup --------------------------------------------------------------------------------

  function switchHtml(id, label) {
    return '<button type="button" id="' + id + '" class="ind-toggle" role="switch" aria-checked="false" aria-label="' + esc(label) + '"></button>';
  }
  function row(label, control, extra) {
    return '<div class="tools-row' + (extra ? ' ' + extra : '') + '"><span class="tools-label">' + esc(label) + '</span>' + control + '</div>';
  }
  function slider(id, min, max, label, valueId) {
    return '<input type="range" id="' + id + '" min="' + min + '" max="' + max + '" step="1" aria-label="' + esc(label) + '">' +
      (valueId ? '<span id="' + valueId + '" class="tools-value"></span>' : '');
  }
  function selectHtml(id, options, label) {
    return '<select id="' + id + '" aria-label="' + esc(label) + '">' + options.map(function (o) {
      return '<option value="' + esc(o[0]) + '">' + esc(o[1]) + '</option>';
    }).join('') + '</select>';
  }
  function tabsHtml(id, values, label) {
    return '<div id="' + id + '" class="tools-seg" role="radiogroup" aria-label="' + esc(label) + '">' + values.map(function (v) {
      return '<button type="button" class="tools-seg-btn" data-value="' + esc(v[0]) + '" role="radio" aria-checked="false">' + esc(v[1]) + '</button>';
    }).join('') + '</div>';
  }
  function paletteHtml(selectId, dict, ids, label) {
    var T = global.KSV_templates;
    if (T && typeof T.ksvPalettePickerHtml === 'function') {
      return T.ksvPalettePickerHtml({ selectId: selectId, dict: dict, ids: ids, selected: 'dark', label: label });
    }
    return selectHtml(selectId, ids.map(function (id) { return [id, id]; }), label);
  }

  function liquidationSectionHtml() {
    var info = '<div id="heatmapPlusInfo" class="tools-hint heatmap-plus-info" hidden><p><b>Standard</b>' + esc(PLUS_HINT_STANDARD) +
      '</p><p><b>PRO</b>' + esc(PLUS_HINT_PRO) + '</p></div>';
    return row('Heatmap PRO', '<button type="button" id="heatmapPlusInfoBtn" class="tools-info-btn" title="What is Heatmap PRO?" aria-expanded="false">?</button>' +
        switchHtml('toggleHeatmapPlus', 'Heatmap PRO')) + info +
      '<div class="tools-row tools-row-stack"><span class="tools-label">Palette</span>' +
        paletteHtml('heatmapThemeSelect', 'HEATMAP_PALETTES', HEATMAP_PALETTE_IDS, 'Liquidation heatmap palette') + '</div>' +
      row('Sync palette with theme', switchHtml('toggleHeatmapThemeSync', 'Sync palette with theme')) +
      row('Resolution', selectHtml('heatmapBins', [['80', '80 bins'], ['120', '120 bins'], ['160', '160 bins']], 'Heatmap bins')) +
      row('Opacity', slider('heatmapOpacity', 0, 100, 'Heatmap opacity', 'heatmapOpacityValue')) +
      row('Auto contrast', switchHtml('toggleHeatmapAuto', 'Auto contrast')) +
      row('Orderbook Heatmap', '<button type="button" id="btnOrderbookHeatmapMobile" class="btn">Open</button>', 'tools-row-mobile-only') +
      '<div class="tools-subsection"><div class="tools-subtitle">Liquidation Map VPVR</div>' +
        row('Activate', switchHtml('toggleVpvrLiqDrawer', 'Liquidation Map VPVR')) +
        row('Width', slider('vpvrLiqWidth', 30, 100, 'Liquidation profile width', 'vpvrLiqWidthValue')) +
        row('Opacity', slider('vpvrLiqOpacity', 15, 95, 'Liquidation profile opacity', 'vpvrLiqOpacityValue')) +
      '</div>';
  }

  function sizeRangeHtml(suffix, label) {
    var s = suffix || '';
    return '<div id="orderbookHeatmapMagnitudeRange' + s + '" class="ob-size-range">' +
      '<div class="ob-size-track"><span id="orderbookHeatmapMagnitudeFill' + s + '" class="ob-size-fill"></span>' +
      '<span id="orderbookHeatmapZoneThicknessFill' + s + '" class="ob-size-zone-fill"></span></div>' +
      '<input type="range" id="orderbookHeatmapMagnitudeMin' + s + '" class="ob-size-handle ob-size-min" min="0" max="1000" step="1" aria-label="' + esc(label) + ' minimum">' +
      '<input type="range" id="orderbookHeatmapZoneThicknessFloor' + s + '" class="ob-size-handle ob-size-zone" min="0" max="100" value="72" step="1" aria-label="Orderbook heatmap hottest color threshold">' +
      '<input type="range" id="orderbookHeatmapMagnitudeMax' + s + '" class="ob-size-handle ob-size-max" min="0" max="1000" step="1" aria-label="' + esc(label) + ' maximum">' +
      '</div>';
  }

  function orderbookDrawerHtml() {
    var head = function (title, toggleId) {
      return '<div class="ob-section-head"><span class="tools-section-title">' + esc(title) + '</span>' + switchHtml(toggleId, title) + '</div>';
    };
    var historical = '<div class="tools-section ob-section" data-ob-section="heatmap">' + head('Historical heatmap', 'toggleOrderbookHeatmapDrawer') +
      row('Exchange', selectHtml('orderbookHeatmapExchange', HEATMAP_EXCHANGES, 'Orderbook heatmap exchange')) +
      '<div class="tools-subtitle">Scale and color</div>' +
      row('Opacity', slider('orderbookHeatmapOpacity', 20, 100, 'Orderbook heatmap opacity', 'orderbookHeatmapOpacityValue')) +
      row('Price band', selectHtml('orderbookHeatmapPriceBand', [['25', '$25'], ['50', '$50']], 'Orderbook heatmap price band')) +
      row('Zone thickness', tabsHtml('orderbookHeatmapZoneThickness', [['1', '1x'], ['2', '2x'], ['3', '3x']], 'Zone thickness')) +
      '<div class="tools-row tools-row-stack"><span class="tools-label">Size range</span><span id="orderbookHeatmapMagnitudeValue" class="tools-value"></span>' +
        sizeRangeHtml('', 'Orderbook heatmap size') + '</div>' +
      '<div id="orderbookHeatmapZoneThicknessHint" class="tools-hint"></div>' +
      row('Range in topbar', switchHtml('toggleOrderbookHeatmapRangeHeader', 'Range in topbar')) +
      row('Stretch colors', switchHtml('toggleOrderbookHeatmapStretchColors', 'Stretch colors')) +
      '<div class="tools-row tools-row-stack"><span class="tools-label">Color system</span>' +
        paletteHtml('orderbookHeatmapPalette', 'ORDERBOOK_PALETTES', ORDERBOOK_PALETTE_IDS, 'Color system') + '</div>' +
      '<div class="tools-subtitle">Footprint magnifier</div>' +
      row('Show on hover', switchHtml('toggleOrderbookHeatmapHover', 'Show on hover')) +
      '<div id="orderbookFootprintOptions">' +
        row('Labels on cells', switchHtml('toggleOrderbookHeatmapFootprint', 'Labels on cells')) +
        row('Values outside range', switchHtml('toggleOrderbookHeatmapFootprintOutOfRange', 'Values outside range')) +
        row('Magnifier size', tabsHtml('orderbookHeatmapMagnifierSize', [['small', 'S'], ['medium', 'M'], ['large', 'L']], 'Magnifier size')) +
      '</div>' +
      '<div id="orderbookHeatmapStatus" class="tools-hint ob-status" role="status"></div></div>';
    var profile = '<div class="tools-section ob-section" data-ob-section="vpvr">' + head('Live VPVR', 'toggleOrderbookVpvrDrawer') +
      row('Exchange', selectHtml('orderbookVpvrExchange', VPVR_EXCHANGES, 'Live profile exchange')) +
      row('Width', slider('orderbookVpvrWidth', 30, 100, 'Live profile width', 'orderbookVpvrWidthValue')) +
      row('Opacity', slider('orderbookVpvrOpacity', 15, 95, 'Live profile opacity', 'orderbookVpvrOpacityValue')) +
      row('Minimum order size', slider('orderbookVpvrMagnitude', 0, 95, 'Minimum order size', 'orderbookVpvrMagnitudeValue')) +
      '<div id="orderbookVpvrStatus" class="tools-hint ob-status" role="status"></div></div>';
    return '<div class="tools-grid">' + historical + profile + '</div>';
  }

  function mobileOrderbookHtml() {
    var toggle = function (label, target) {
      return row(label, '<button type="button" class="ind-toggle" role="switch" aria-checked="false" aria-label="' + esc(label) + '" data-mobile-orderbook-toggle="' + target + '"></button>');
    };
    var proxy = function (label, target, min, max, valueKey) {
      return row(label, '<input type="range" min="' + min + '" max="' + max + '" step="1" aria-label="' + esc(label) + '" data-mobile-orderbook-proxy="' + target + '">' +
        '<span class="tools-value" data-mobile-orderbook-value="' + valueKey + '"></span>');
    };
    return toggle('Historical heatmap', 'toggleOrderbookHeatmapDrawer') +
      proxy('Opacity', 'orderbookHeatmapOpacity', 20, 100, 'orderbookHeatmapOpacity') +
      '<div class="tools-row tools-row-stack"><span class="tools-label">Size range</span>' +
        '<div id="orderbookHeatmapMagnitudeRangeMobile" class="ob-size-range">' +
        '<div class="ob-size-track"><span class="ob-size-fill"></span></div>' +
        '<input type="range" class="ob-size-handle ob-size-min" data-handle="min" min="0" max="100" step="1" aria-label="Minimum size">' +
        '<input type="range" class="ob-size-handle ob-size-zone" data-handle="floor" min="0" max="100" step="1" aria-label="Hottest color threshold">' +
        '<input type="range" class="ob-size-handle ob-size-max" data-handle="max" min="0" max="100" step="1" aria-label="Maximum size">' +
        '</div></div>' +
      toggle('Live VPVR', 'toggleOrderbookVpvrDrawer') +
      proxy('VPVR width', 'orderbookVpvrWidth', 30, 100, 'orderbookVpvrWidth') +
      row('', '<button type="button" id="mobileOrderbookOpenSettings" class="btn">More Orderbook settings</button>');
  }

  // ---- settings ------------------------------------------------------------------------------

  function restoreSettings(s) {
    var o = s.orderbookHeatmap || (s.orderbookHeatmap = {});
    var ex = storageGet(KEY.exchange);
    if (ex !== null) {
      if (['all', 'binance', 'bybit'].indexOf(ex) >= 0) o.exchange = ex;
      else { o.exchange = obDefaultExchange(); storageSet(KEY.exchange, o.exchange); }
    }
    var n = storedNumber(KEY.opacity);
    if (n !== null && n > 0) o.opacity = clamp(n, 0.2, 1);
    var floorStored = storedNumber(KEY.floor);
    if (floorStored !== null && floorStored >= 0) o.magnitudeFloor = clamp(floorStored, 0, 0.95);
    n = storedNumber(KEY.ceil);
    if (n !== null && n > 0) o.magnitudeCeil = clamp(n, 0.05, 1);
    n = storedNumber(KEY.floorQty);
    if (n !== null && n >= 0) o.magnitudeFloorQty = n;
    else if (floorStored !== null) o.magnitudeFloorQty = null; // recomputed from the stored fraction
    else if (qtyOf(o.magnitudeFloorQty) === null) o.magnitudeFloorQty = 250;
    n = storedNumber(KEY.ceilQty);
    if (n !== null && n > 0) o.magnitudeCeilQty = n;
    n = storedNumber(KEY.zoneQty);
    if (n !== null && n >= 0) o.zoneThicknessFloorQty = n;
    [['header', 'showInHeader'], ['hover', 'hoverInspect'], ['labels', 'footprintLabels'], ['outOfRange', 'footprintShowOutOfRangeValues'],
      ['stretch', 'stretchColorsToRange']].forEach(function (p) {
      var raw = storageGet(KEY[p[0]]);
      if (raw !== null) o[p[1]] = raw === '1';
    });
    var size = storageGet(KEY.size);
    if (SIZES.indexOf(size) >= 0) o.magnifierSize = size;
    n = storedNumber(KEY.thickness);
    if (n === 1 || n === 2 || n === 3) o.zoneThickness = n;
    n = storedNumber(KEY.zoneFloor);
    if (n !== null && n >= 0 && n <= 1) o.zoneThicknessFloor = n;
    var palette = storageGet(KEY.palette);
    if (palette) o.palette = palette;
    n = storedNumber(KEY.band);
    if (n === 25 || n === 50) o.priceBand = n;
    var v = s.orderbookVpvr || (s.orderbookVpvr = { exchange: 'all', width: 0.85, opacity: 0.7, magnitudeFloor: 0 });
    var vex = storageGet(KEY.vpvrExchange);
    if (vex) v.exchange = vex;
    n = storedNumber(KEY.vpvrWidth);
    if (n !== null && n > 0) v.width = clamp(n, 0.3, 1);
    n = storedNumber(KEY.vpvrOpacity);
    if (n !== null && n > 0) v.opacity = clamp(n, 0.15, 0.95);
    n = storedNumber(KEY.vpvrMagnitude);
    if (n !== null && n >= 0) v.magnitudeFloor = clamp(n, 0, 0.95);
    var l = s.vpvrLiq || (s.vpvrLiq = { width: 0.6, opacity: 0.75 });
    n = storedNumber(KEY.liqWidth);
    if (n !== null && n > 0) l.width = clamp(n, 0.3, 1);
    n = storedNumber(KEY.liqOpacity);
    if (n !== null && n > 0) l.opacity = clamp(n, 0.15, 0.95);
  }

  function saveSettings(s) {
    var o = s.orderbookHeatmap || {};
    storageSet(KEY.exchange, o.exchange || obDefaultExchange());
    storageSet(KEY.opacity, isNum(qtyOf(o.opacity)) ? Number(o.opacity) : 0.72);
    storageSet(KEY.floor, Number(o.magnitudeFloor) || 0);
    storageSet(KEY.ceil, qtyOf(o.magnitudeCeil) !== null ? Number(o.magnitudeCeil) : 1);
    [['floorQty', 'magnitudeFloorQty'], ['ceilQty', 'magnitudeCeilQty'], ['zoneQty', 'zoneThicknessFloorQty']].forEach(function (p) {
      var q = qtyOf(o[p[1]]);
      if (q !== null) storageSet(KEY[p[0]], q);
      else storageRemove(KEY[p[0]]);
    });
    storageSet(KEY.header, o.showInHeader ? '1' : '0');
    storageSet(KEY.hover, o.hoverInspect ? '1' : '0');
    storageSet(KEY.labels, o.footprintLabels ? '1' : '0');
    storageSet(KEY.outOfRange, o.footprintShowOutOfRangeValues ? '1' : '0');
    storageSet(KEY.size, SIZES.indexOf(o.magnifierSize) >= 0 ? o.magnifierSize : 'medium');
    storageSet(KEY.thickness, o.zoneThickness || 1);
    storageSet(KEY.zoneFloor, qtyOf(o.zoneThicknessFloor) !== null ? clamp01(Number(o.zoneThicknessFloor)) : 0.72);
    storageSet(KEY.palette, o.palette || 'dark');
    storageSet(KEY.stretch, o.stretchColorsToRange ? '1' : '0');
    storageSet(KEY.band, o.priceBand === 50 ? 50 : 25);
    var v = s.orderbookVpvr || {};
    storageSet(KEY.vpvrExchange, v.exchange || 'all');
    storageSet(KEY.vpvrWidth, isNum(Number(v.width)) && v.width > 0 ? Number(v.width) : 0.85);
    storageSet(KEY.vpvrOpacity, isNum(Number(v.opacity)) && v.opacity > 0 ? Number(v.opacity) : 0.7);
    storageSet(KEY.vpvrMagnitude, Number(v.magnitudeFloor) || 0);
  }

  // ---- size range ----------------------------------------------------------------------------

  // The drawer refreshes on every chart rebuild, mostly over the same rows: the scan is kept
  // for the list it was made from.
  var maxQtyRows = null;
  var maxQtyLength = -1;
  var maxQtyValue = 0;
  function historyMaxQty(rows) {
    if (rows && rows === maxQtyRows && rows.length === maxQtyLength) return maxQtyValue;
    var max = 0;
    (rows || []).forEach(function (r) {
      [r.bids, r.asks].forEach(function (side) {
        (side || []).forEach(function (l) { if (l[1] > max) max = l[1]; });
      });
    });
    maxQtyRows = rows || null;
    maxQtyLength = rows ? rows.length : -1;
    maxQtyValue = max;
    return max;
  }
  function rangeScale(s) {
    var o = s.orderbookHeatmap || {};
    var M = Math.max(1000, historyMaxQty(s.market && s.market.orderbookHeatmapRows), qtyOf(o.magnitudeCeilQty) || 0, qtyOf(o.zoneThicknessFloorQty) || 0);
    var step = M <= 1 ? 0.001 : M <= 10 ? 0.01 : M <= 100 ? 0.1 : M <= 1000 ? 1 : 10;
    return { M: M, step: step };
  }
  function formatQty(q) {
    if (!isNum(q) || q === 0) return '0 BTC';
    var digits = q < 1 ? 3 : q < 10 ? 2 : q < 100 ? 1 : 0;
    return q.toFixed(digits) + ' BTC';
  }
  // The shown values of the size range, deriving missing quantities from the fractions.
  function sizeRangeModel(s) {
    var o = s.orderbookHeatmap || (s.orderbookHeatmap = {});
    var sc = rangeScale(s);
    var M = sc.M, step = sc.step;
    if (qtyOf(o.magnitudeFloorQty) === null) o.magnitudeFloorQty = (Number(o.magnitudeFloor) || 0) * M;
    // The ceiling is shown from the fraction but not written: a quantity in the state wins in the
    // painter, and one derived before the depth loads would hide every larger wall.
    var ceilQty = qtyOf(o.magnitudeCeilQty);
    if (ceilQty === null) ceilQty = Math.max(step, (isNum(Number(o.magnitudeCeil)) ? Number(o.magnitudeCeil) : 1) * M);
    if (qtyOf(o.zoneThicknessFloorQty) === null) {
      o.zoneThicknessFloorQty = Math.max(o.magnitudeFloorQty, (isNum(Number(o.zoneThicknessFloor)) ? Number(o.zoneThicknessFloor) : 0.72) * M);
    }
    var low = clamp(o.magnitudeFloorQty, 0, M);
    var high = Math.max(low + step, Math.min(M, ceilQty));
    var zone = clamp(qtyOf(o.zoneThicknessFloorQty) !== null ? o.zoneThicknessFloorQty : 0.72 * high, low, high);
    o.zoneThicknessFloorQty = zone;
    o.zoneThicknessFloor = M > 0 ? zone / M : 0;
    return { M: M, step: step, low: low, high: high, zone: zone,
      text: low === 0 && high >= M ? 'All' : formatQty(low) + ' – ' + formatQty(high) };
  }
  function moveLow(s, value) {
    var o = s.orderbookHeatmap, sc = rangeScale(s);
    var ceiling = qtyOf(o.magnitudeCeilQty) !== null ? o.magnitudeCeilQty : sc.M;
    var low = clamp(Number(value) || 0, 0, Math.max(0, ceiling - sc.step));
    o.magnitudeFloorQty = low;
    o.magnitudeFloor = sc.M > 0 ? low / sc.M : 0;
  }
  function moveHigh(s, value) {
    var o = s.orderbookHeatmap, sc = rangeScale(s);
    var floor = qtyOf(o.magnitudeFloorQty) || 0;
    var high = Math.min(sc.M, Math.max(Number(value) || 0, floor + sc.step));
    // At the top of the scale there is no ceiling: the top follows the data.
    o.magnitudeCeilQty = high >= sc.M ? null : high;
    o.magnitudeCeil = sc.M > 0 ? high / sc.M : 1;
  }
  function moveZone(s, value) {
    var o = s.orderbookHeatmap, sc = rangeScale(s);
    var floor = qtyOf(o.magnitudeFloorQty) || 0;
    var ceiling = qtyOf(o.magnitudeCeilQty) !== null ? o.magnitudeCeilQty : sc.M;
    o.zoneThicknessFloorQty = clamp(Number(value) || 0, floor, ceiling);
    o.zoneThicknessFloor = sc.M > 0 ? o.zoneThicknessFloorQty / sc.M : 0;
  }

  var paletteCache = { id: null, table: null };
  function paletteTable(id) {
    var P = global.KSV_orderbookHeatmapPainter;
    if (!P || typeof P.buildColorTable !== 'function') return null;
    var key = id || 'dark';
    if (paletteCache.id !== key || !paletteCache.table) paletteCache = { id: key, table: P.buildColorTable(key, 1) };
    return paletteCache.table;
  }
  function gradientCss(dict, id) {
    var T = global.KSV_templates;
    return T && typeof T.ksvPaletteGradientCss === 'function' ? T.ksvPaletteGradientCss(dict, id) : 'var(--inset-bg)';
  }

  // ---- status lines --------------------------------------------------------------------------

  function hhmm(t) {
    if (!t) return 'waiting for first sync';
    var d = new Date(typeof t === 'number' ? t : Date.parse(t));
    if (!isNum(d.getTime())) return 'recently updated';
    var p = function (n) { return (n < 10 ? '0' : '') + n; };
    return p(d.getHours()) + ':' + p(d.getMinutes());
  }
  function depthPart(cov) {
    if (!cov || !isNum(Number(cov.bidDistancePct)) || !isNum(Number(cov.askDistancePct)) || cov.bidDistancePct === null) return '';
    return ' | depth ' + Number(cov.bidDistancePct).toFixed(1) + '% / ' + Number(cov.askDistancePct).toFixed(1) + '%';
  }
  function heatmapStatusText(s) {
    var o = s.orderbookHeatmap || {};
    if (o.loading) return 'Loading historical perpetual futures depth...';
    if (o.error) return 'Orderbook Heatmap unavailable: ' + o.error;
    if (!(s.indicators && s.indicators.orderbookHeatmap)) return 'Historical perpetual futures depth from Kestrova API.';
    var rows = (s.market && s.market.orderbookHeatmapRows) || [];
    var q = o.dataQuality || null;
    var text = rows.length + ' snapshots | updated ' + hhmm(o.lastUpdated);
    if (q) {
      if (q.sampledForView) text += ' | view ' + q.displayCadenceMinutes + 'm (source ' + q.sourceCadenceMinutes + 'm)';
      else if (q.sourceCadenceMinutes) text += ' | cadence ' + q.sourceCadenceMinutes + 'm';
      if (q.gapCount) text += ' | ' + q.gapCount + (q.gapCount === 1 ? ' gap' : ' gaps') + ' (max ' + q.maxGapMinutes + 'm)';
      var list = q.sourceExchanges || [];
      var k = q.sourceCount || list.length;
      if (list.length) {
        text += ' | ' + k + (k === 1 ? ' exchange' : ' exchanges') + ': ' + list.map(function (x) { return String(x).toUpperCase(); }).join(' + ');
        if (q.sourceSnapshotAt) text += ' snapshot ' + hhmm(q.sourceSnapshotAt);
      } else if (k > 1) {
        text += ' | ' + k + ' exchanges';
      }
    }
    var last = rows[rows.length - 1];
    if (last) text += depthPart(last.coverage);
    if (q && q.partialSnapshotCount) text += ' | ' + q.partialSnapshotCount + ' partial fallback ' + (q.partialSnapshotCount === 1 ? 'snapshot' : 'snapshots');
    return text;
  }
  function vpvrStatusText(s) {
    var L = global.KSV_orderbookLive;
    var snap = L && typeof L.getSnapshot === 'function' ? L.getSnapshot() : null;
    var ex = (s.orderbookVpvr && s.orderbookVpvr.exchange) || 'all';
    var book = null, label = '', at = null;
    if (snap && ex === 'all' && snap.aggregate) {
      book = snap.aggregate; label = '4 exchanges'; at = snap.ts;
    } else if (snap) {
      (snap.exchanges || []).forEach(function (e) {
        if (e && e.exchange === ex && !e.stale && e.book) { book = e.book; label = e.label || String(ex).toUpperCase(); at = e.updatedAt != null ? e.updatedAt : snap.ts; }
      });
    }
    if (book) return label + ' | updated ' + hhmm(at) + depthPart(book.coverage);
    return s.indicators && s.indicators.orderbookVpvr ? 'Connecting to live perpetual futures depth...' : 'Waiting for live perpetual futures depth.';
  }

  // ---- refreshes -----------------------------------------------------------------------------

  function setSwitch(el, on) {
    if (!el) return;
    el.classList.toggle('active', !!on);
    el.setAttribute('aria-checked', on ? 'true' : 'false');
  }
  // Refreshes run on every replay step and live tick: writes that change nothing are skipped, as
  // each one would otherwise invalidate the layout (and wake the observers of the readouts).
  function setText(id, text) { var el = byId(id); if (el && el.textContent !== String(text)) el.textContent = text; }
  function setAttr(el, name, v) { if (el.getAttribute(name) !== v) el.setAttribute(name, v); }
  function setStyle(el, name, v) { if (el.style.getPropertyValue(name) !== v) el.style.setProperty(name, v); }
  function setValue(id, v) { var el = byId(id); if (el && String(el.value) !== String(v)) el.value = String(v); }
  function setTabs(id, value) {
    var el = byId(id);
    if (!el) return;
    each(el.querySelectorAll('[data-value]'), function (b) {
      var on = b.getAttribute('data-value') === String(value);
      b.classList.toggle('active', on);
      b.setAttribute('aria-checked', on ? 'true' : 'false');
    });
  }
  // The picker redraws itself on its select's change event; a refresh fires one that is not the
  // user's choice, so the choice handlers skip it (nothing is applied or stored by showing).
  var refreshingPicker = false;
  function refreshPicker(selectId) {
    var el = byId(selectId);
    if (!el) return;
    refreshingPicker = true;
    try { el.dispatchEvent(new global.Event('change', { bubbles: false })); } finally { refreshingPicker = false; }
  }
  // Shows `value` in a select, or `fallback` when the select does not offer it (a stored value
  // from elsewhere); the stored record is left as it is.
  // The order-book heatmap's own exchange default, kept by its data service.
  function obDefaultExchange() {
    var d = global.KSV_orderbookHeatmapData;
    return (d && d.DEFAULT_EXCHANGE) || '';
  }
  function showOption(sel, value, fallback) {
    var offered = Array.prototype.some.call(sel.options || [], function (opt) { return opt.value === value; });
    var shown = offered ? value : fallback;
    if (sel.value === shown) return false;
    sel.value = shown;
    return true;
  }

  function applySizeRange(s, suffix) {
    var m = sizeRangeModel(s);
    var sfx = suffix || '';
    var o = s.orderbookHeatmap;
    var table = paletteTable(o.palette);
    var pct = function (q) { return m.M > 0 ? (q / m.M) * 100 : 0; };
    ['orderbookHeatmapMagnitudeMin', 'orderbookHeatmapZoneThicknessFloor', 'orderbookHeatmapMagnitudeMax'].forEach(function (id, i) {
      var el = byId(id + sfx);
      if (!el) return;
      setAttr(el, 'min', '0');
      setAttr(el, 'max', String(m.M));
      setAttr(el, 'step', String(m.step));
      setValue(id + sfx, [m.low, m.zone, m.high][i]);
      var colour = i === 1 ? (table ? table.css[255].replace(/,[\d.]+\)$/, ',1)') : 'rgb(88,106,128)')
        : table ? table.css[Math.round(clamp(pct(i === 0 ? m.low : m.high), 0, 100) / 100 * 255)].replace(/,[\d.]+\)$/, ',1)') : 'rgb(88,106,128)';
      setStyle(el, '--thumb-bg', colour);
      if (el.hasAttribute('title')) el.removeAttribute('title');
    });
    var fill = byId('orderbookHeatmapMagnitudeFill' + sfx);
    if (fill) { setStyle(fill, 'left', pct(m.low) + '%'); setStyle(fill, 'width', Math.max(0, pct(m.high) - pct(m.low)) + '%'); }
    var zfill = byId('orderbookHeatmapZoneThicknessFill' + sfx);
    if (zfill) { setStyle(zfill, 'left', pct(m.zone) + '%'); setStyle(zfill, 'width', Math.max(0, pct(m.high) - pct(m.zone)) + '%'); }
    var wrap = byId('orderbookHeatmapMagnitudeRange' + sfx);
    var track = wrap ? wrap.querySelector('.ob-size-track') : null;
    if (track) track.style.background = gradientCss('ORDERBOOK_PALETTES', o.palette || 'dark');
    return m;
  }

  function syncMobile(s, m) {
    each(doc().querySelectorAll('[data-mobile-orderbook-toggle]'), function (el) {
      var target = byId(el.getAttribute('data-mobile-orderbook-toggle'));
      setSwitch(el, !!(target && target.classList.contains('active')));
    });
    each(doc().querySelectorAll('[data-mobile-orderbook-proxy]'), function (el) {
      var target = byId(el.getAttribute('data-mobile-orderbook-proxy'));
      if (target && String(el.value) !== String(target.value)) el.value = target.value;
      var out = doc().querySelector('[data-mobile-orderbook-value="' + el.getAttribute('data-mobile-orderbook-proxy') + '"]');
      if (out && target) out.textContent = target.value + '%';
    });
    var mobile = byId('orderbookHeatmapMagnitudeRangeMobile');
    if (mobile && m) {
      var pct = function (q) { return m.M > 0 ? Math.round((q / m.M) * 100) : 0; };
      each(mobile.querySelectorAll('[data-handle]'), function (h) {
        var k = h.getAttribute('data-handle');
        h.value = String(k === 'min' ? pct(m.low) : k === 'max' ? pct(m.high) : pct(m.zone));
      });
    }
  }

  function syncOrderbookHeatmapDrawerUi() {
    var s = state();
    if (!s || !doc()) return;
    var o = s.orderbookHeatmap || {};
    var v = s.orderbookVpvr || {};
    var ind = s.indicators || {};
    setSwitch(byId('toggleOrderbookHeatmapDrawer'), ind.orderbookHeatmap);
    setSwitch(byId('toggleOrderbookVpvrDrawer'), ind.orderbookVpvr);
    each(doc().querySelectorAll('[data-ob-section]'), function (sec) {
      var key = sec.getAttribute('data-ob-section');
      sec.classList.toggle('is-off', !(key === 'heatmap' ? ind.orderbookHeatmap : ind.orderbookVpvr));
    });
    var opts = byId('orderbookFootprintOptions');
    if (opts) opts.hidden = o.hoverInspect === false;
    var exSel = byId('orderbookHeatmapExchange');
    if (exSel) showOption(exSel, o.exchange || obDefaultExchange(), obDefaultExchange());
    var opacity = isNum(Number(o.opacity)) && Number(o.opacity) > 0 ? Number(o.opacity) : 0.72;
    setValue('orderbookHeatmapOpacity', Math.round(opacity * 100));
    setText('orderbookHeatmapOpacityValue', Math.round(opacity * 100) + '%');
    setValue('orderbookHeatmapPriceBand', o.priceBand === 50 ? 50 : 25);
    var thickness = [1, 2, 3].indexOf(Number(o.zoneThickness)) >= 0 ? Number(o.zoneThickness) : 1;
    setTabs('orderbookHeatmapZoneThickness', thickness);
    setTabs('orderbookHeatmapMagnifierSize', SIZES.indexOf(o.magnifierSize) >= 0 ? o.magnifierSize : 'medium');
    setSwitch(byId('toggleOrderbookHeatmapRangeHeader'), o.showInHeader);
    setSwitch(byId('toggleOrderbookHeatmapStretchColors'), o.stretchColorsToRange);
    setSwitch(byId('toggleOrderbookHeatmapHover'), o.hoverInspect !== false);
    setSwitch(byId('toggleOrderbookHeatmapFootprint'), o.footprintLabels);
    setSwitch(byId('toggleOrderbookHeatmapFootprintOutOfRange'), o.footprintShowOutOfRangeValues);
    var pal = byId('orderbookHeatmapPalette');
    if (pal && showOption(pal, o.palette || 'dark', 'dark')) refreshPicker('orderbookHeatmapPalette');
    var m = applySizeRange(s, '');
    if (byId('orderbookHeatmapMagnitudeRangeHeader')) applySizeRange(s, 'Header');
    var header = byId('orderbookHeatmapMagnitudeRangeHeader');
    if (header) header.hidden = !(o.showInHeader && ind.orderbookHeatmap);
    setText('orderbookHeatmapMagnitudeValue', m.text);
    setText('orderbookHeatmapZoneThicknessHint', thickness > 1
      ? 'Zones at ' + formatQty(m.zone) + ' or above use the top color and get thicker (\u25c6 marker).'
      : 'Zones at ' + formatQty(m.zone) + ' or above use the top color of the palette (\u25c6 marker).');
    var vexSel = byId('orderbookVpvrExchange');
    if (vexSel) showOption(vexSel, v.exchange || 'all', 'all');
    var w = isNum(Number(v.width)) && v.width > 0 ? Number(v.width) : 0.85;
    var op = isNum(Number(v.opacity)) && v.opacity > 0 ? Number(v.opacity) : 0.7;
    var mf = Number(v.magnitudeFloor) || 0;
    setValue('orderbookVpvrWidth', Math.round(w * 100));
    setText('orderbookVpvrWidthValue', Math.round(w * 100) + '%');
    setValue('orderbookVpvrOpacity', Math.round(op * 100));
    setText('orderbookVpvrOpacityValue', Math.round(op * 100) + '%');
    setValue('orderbookVpvrMagnitude', Math.round(mf * 100));
    setText('orderbookVpvrMagnitudeValue', mf > 0 ? Math.round(mf * 100) + '%' : 'All');
    // Service and error texts are data: set as text, never as markup.
    setText('orderbookHeatmapStatus', heatmapStatusText(s));
    setText('orderbookVpvrStatus', vpvrStatusText(s));
    syncMobile(s, m);
  }

  function syncVpvrLiqDrawerUi() {
    var s = state();
    if (!s) return;
    var l = s.vpvrLiq || { width: 0.6, opacity: 0.75 };
    setSwitch(byId('toggleVpvrLiqDrawer'), s.indicators && s.indicators.vpvrLiq);
    setValue('vpvrLiqWidth', Math.round(l.width * 100));
    setText('vpvrLiqWidthValue', Math.round(l.width * 100) + '%');
    setValue('vpvrLiqOpacity', Math.round(l.opacity * 100));
    setText('vpvrLiqOpacityValue', Math.round(l.opacity * 100) + '%');
  }

  function applyHeatmapUi() {
    var s = state();
    if (!s || !doc()) return;
    var hm = s.heatmap || {};
    var t = byId('toggleHeatmap');
    if (t) {
      t.classList.toggle('active', !!hm.enabled);
      t.textContent = hm.plusEnabled ? 'Heatmap PRO' : 'Heatmap';
    }
    setValue('heatmapBins', hm.bins || 120);
    setValue('heatmapOpacity', Math.round((Number(hm.opacity) || 0) * 100));
    setText('heatmapOpacityValue', Math.round((Number(hm.opacity) || 0) * 100) + '%');
    setSwitch(byId('toggleHeatmapAuto'), hm.autoContrast);
    setSwitch(byId('toggleHeatmapPlus'), hm.plusEnabled);
    var sync = !!hm.themeSync;
    setSwitch(byId('toggleHeatmapThemeSync'), sync);
    setSwitch(byId('toggleChartHeatmapThemeSync'), sync);
    var sel = byId('heatmapThemeSelect');
    if (sel) {
      sel.disabled = sync;
      showOption(sel, hm.paletteId || 'dark', 'dark');
      refreshPicker('heatmapThemeSelect');
    }
  }

  // ---- wiring --------------------------------------------------------------------------------

  function on(el, type, f) { if (el) el.addEventListener(type, f); }
  function btcOnlyBlocked(key) {
    var s = state();
    var K = global.KSV_constants || {};
    var list = Array.isArray(K.BTC_ONLY_INDICATORS) ? K.BTC_ONLY_INDICATORS : [];
    var sym = String((s && s.market && s.market.symbol) || K.SYMBOL || '').toUpperCase();
    return list.indexOf(key) >= 0 && sym !== 'BTCUSDT';
  }
  var setupUi = null;
  function updateIndicatorCount() {
    var ui = setupUi || global.KSV_ui;
    if (ui && typeof ui.updateIndicatorUsage === 'function') ui.updateIndicatorUsage();
  }
  function openDrawer(e, kind, after) {
    if (e) e.stopPropagation();
    act('toggleExclusive', kind);
    if (after) after();
    var ui = global.KSV_ui;
    if (ui && typeof ui.updateTabbarActive === 'function') ui.updateTabbarActive();
  }

  function wireLiquidation(ui) {
    var K = global.KSV_constants || {};
    on(byId('btnHeatmap'), 'click', function (e) { openDrawer(e, 'heatmap'); });
    on(byId('toggleHeatmap'), 'click', function () {
      var s = state();
      if (!s) return;
      s.heatmap.enabled = !s.heatmap.enabled;
      applyHeatmapUi();
      var candles = s.market && s.market.candles;
      if (s.heatmap.enabled && candles && candles.length && !(s.market.heatmapPerCandle || []).length && !s.heatmap.building) {
        var tf = byId('timeframe');
        act('scheduleHeatmapRebuild', candles, (tf && tf.value) || constants().TIMEFRAME);
      }
      act('scheduleRedraw');
      act('scheduleHeatmapRedraw', { immediate: true });
    });
    on(byId('heatmapBins'), 'change', function (e) {
      var s = state();
      var n = Number(e.target.value);
      s.heatmap.bins = [80, 120, 160].indexOf(n) >= 0 ? n : 160;
      storageSet(K.HEATMAP_BINS_STORAGE_KEY || 'ksv_terminal_heatmap_bins', s.heatmap.bins);
      if (s.market.candles.length) { var tf = byId('timeframe'); act('scheduleHeatmapRebuild', s.market.candles, (tf && tf.value) || constants().TIMEFRAME); }
      act('scheduleRedraw');
    });
    on(byId('heatmapOpacity'), 'input', function (e) {
      var s = state();
      s.heatmap.opacity = clamp01(Number(e.target.value) / 100);
      setText('heatmapOpacityValue', Math.round(s.heatmap.opacity * 100) + '%');
      act('scheduleHeatmapRedraw', { immediate: true });
      act('scheduleRedraw');
    });
    on(byId('toggleHeatmapAuto'), 'click', function () {
      var s = state();
      s.heatmap.autoContrast = !s.heatmap.autoContrast;
      s.heatmap.autoMax = 0;
      applyHeatmapUi();
      act('scheduleHeatmapRedraw', { immediate: true });
    });
    on(byId('toggleHeatmapPlus'), 'click', function () {
      var s = state();
      if (btcOnlyBlocked('heatmapPlus')) return;
      s.heatmap.plusEnabled = !s.heatmap.plusEnabled;
      var p = policy();
      var key = K.HEATMAP_PLUS_STORAGE_KEY || 'ksv_terminal_heatmap_plus_v1';
      if (p && typeof p.safeStorageSetBoolean === 'function') p.safeStorageSetBoolean(key, s.heatmap.plusEnabled);
      else storageSet(key, s.heatmap.plusEnabled ? '1' : '0');
      applyHeatmapUi();
      if (s.market.candles.length) { var tf = byId('timeframe'); act('scheduleHeatmapRebuild', s.market.candles, (tf && tf.value) || constants().TIMEFRAME); }
      act('scheduleRedraw');
    });
    on(byId('heatmapPlusInfoBtn'), 'click', function (e) {
      var hint = byId('heatmapPlusInfo');
      if (!hint) return;
      hint.hidden = !hint.hidden;
      e.currentTarget.setAttribute('aria-expanded', hint.hidden ? 'false' : 'true');
    });
    on(byId('heatmapThemeSelect'), 'change', function (e) {
      var s = state();
      if (refreshingPicker || !s || s.heatmap.themeSync || !e.target.value || e.target.value === (s.heatmap.paletteId || 'dark')) return;
      var id = e.target.value;
      storageSet(K.HEATMAP_THEME_STORAGE_KEY || 'ksv_terminal_heatmap_theme', id);
      act('applyHeatmapTheme', id);
      if (ui && typeof ui.updatePaletteGradient === 'function') ui.updatePaletteGradient();
    });
    ['toggleHeatmapThemeSync', 'toggleChartHeatmapThemeSync'].forEach(function (id) {
      on(byId(id), 'click', function () {
        var s = state();
        s.heatmap.themeSync = !s.heatmap.themeSync;
        storageSet(K.HEATMAP_THEME_SYNC_STORAGE_KEY || 'ksv_terminal_heatmap_theme_sync', s.heatmap.themeSync ? '1' : '0');
        if (s.heatmap.themeSync) act('applyHeatmapTheme', s.theme && s.theme.id);
        applyHeatmapUi();
        if (ui && typeof ui.updatePaletteGradient === 'function') ui.updatePaletteGradient();
      });
    });
    on(byId('btnOrderbookHeatmapMobile'), 'click', function (e) { openDrawer(e, 'orderbookHeatmap', syncOrderbookHeatmapDrawerUi); });
    on(byId('toggleVpvrLiqDrawer'), 'click', function () {
      var s = state();
      s.indicators.vpvrLiq = !s.indicators.vpvrLiq;
      act('applyIndicatorsUi');
      act('applyVpvrOverlay');
      syncVpvrLiqDrawerUi();
      updateIndicatorCount();
      act('rebuildDerivedSeries', { preserveViewport: true, syncViewport: true });
    });
    [['vpvrLiqWidth', 'width', 0.3, 1, KEY.liqWidth], ['vpvrLiqOpacity', 'opacity', 0.15, 0.95, KEY.liqOpacity]].forEach(function (p) {
      on(byId(p[0]), 'input', function (e) {
        var s = state();
        if (!s.vpvrLiq) s.vpvrLiq = { width: 0.6, opacity: 0.75 };
        s.vpvrLiq[p[1]] = clamp(Number(e.target.value) / 100, p[2], p[3]);
        storageSet(p[4], s.vpvrLiq[p[1]]);
        syncVpvrLiqDrawerUi();
        act('applyVpvrOverlay');
      });
    });
  }

  function wireOrderbook(liveColumn) {
    var redrawNow = function () { act('scheduleHeatmapRedraw', { immediate: true }); };
    var changed = function (store, redraw) {
      var s = state();
      if (store) saveSettings(s);
      syncOrderbookHeatmapDrawerUi();
      if (redraw) redraw();
    };
    on(byId('btnOrderbookHeatmap'), 'click', function (e) { openDrawer(e, 'orderbookHeatmap', syncOrderbookHeatmapDrawerUi); });
    on(byId('mobileOrderbookOpenSettings'), 'click', function (e) { openDrawer(e, 'orderbookHeatmap', syncOrderbookHeatmapDrawerUi); });
    on(byId('toggleOrderbookHeatmapDrawer'), 'click', function () {
      if (btcOnlyBlocked('orderbookHeatmap')) return;
      var s = state();
      s.indicators.orderbookHeatmap = !s.indicators.orderbookHeatmap;
      act('applyIndicatorsUi');
      act('applyPriceOverlays');
      act('applyOrderbookHeatmap');
      if (liveColumn) liveColumn.applySubscription();
      updateIndicatorCount();
      syncOrderbookHeatmapDrawerUi();
    });
    on(byId('toggleOrderbookVpvrDrawer'), 'click', function () {
      if (btcOnlyBlocked('orderbookVpvr')) return;
      var s = state();
      s.indicators.orderbookVpvr = !s.indicators.orderbookVpvr;
      act('applyIndicatorsUi');
      act('applyPriceOverlays');
      act('applyVpvrOverlay');
      updateIndicatorCount();
      syncOrderbookHeatmapDrawerUi();
    });
    on(byId('orderbookHeatmapExchange'), 'change', function (e) {
      var s = state();
      var v = e.target.value;
      s.orderbookHeatmap.exchange = ['all', 'binance', 'bybit'].indexOf(v) >= 0 ? v : obDefaultExchange();
      if (s.indicators.orderbookHeatmap) act('applyOrderbookHeatmap');
      if (liveColumn) { liveColumn.applySubscription(); liveColumn.feedCurrent(); }
      changed(true);
    });
    on(byId('orderbookHeatmapOpacity'), 'input', function (e) {
      state().orderbookHeatmap.opacity = clamp01(Number(e.target.value) / 100);
      changed(false, redrawNow);
    });
    on(byId('orderbookHeatmapOpacity'), 'change', function () { changed(true); });
    on(byId('orderbookHeatmapPriceBand'), 'change', function (e) {
      state().orderbookHeatmap.priceBand = Number(e.target.value) === 50 ? 50 : 25;
      changed(true, redrawNow);
    });
    var tabs = function (id, apply) {
      var el = byId(id);
      on(el, 'click', function (e) {
        var b = e.target && e.target.closest ? e.target.closest('[data-value]') : null;
        if (!b || !el.contains(b)) return;
        apply(b.getAttribute('data-value'));
      });
    };
    tabs('orderbookHeatmapZoneThickness', function (v) {
      var n = Number(v);
      state().orderbookHeatmap.zoneThickness = n === 2 || n === 3 ? n : 1;
      changed(true, redrawNow);
    });
    tabs('orderbookHeatmapMagnifierSize', function (v) {
      state().orderbookHeatmap.magnifierSize = SIZES.indexOf(v) >= 0 ? v : 'medium';
      changed(true, function () { act('scheduleRedraw'); });
    });
    on(byId('orderbookHeatmapPalette'), 'change', function (e) {
      var s = state();
      if (refreshingPicker || !e.target.value || s.orderbookHeatmap.palette === e.target.value) return;
      s.orderbookHeatmap.palette = e.target.value;
      changed(true, redrawNow);
    });
    [['toggleOrderbookHeatmapStretchColors', 'stretchColorsToRange', redrawNow],
      ['toggleOrderbookHeatmapFootprint', 'footprintLabels', redrawNow],
      ['toggleOrderbookHeatmapHover', 'hoverInspect', function () { act('scheduleRedraw'); }],
      ['toggleOrderbookHeatmapFootprintOutOfRange', 'footprintShowOutOfRangeValues', function () { act('scheduleRedraw'); }],
      ['toggleOrderbookHeatmapRangeHeader', 'showInHeader', null]].forEach(function (p) {
      on(byId(p[0]), 'click', function () {
        var o = state().orderbookHeatmap;
        o[p[1]] = p[1] === 'hoverInspect' ? o[p[1]] === false : !o[p[1]];
        changed(true, p[2]);
      });
    });
    wireSizeRange('', redrawNow);
    if (byId('orderbookHeatmapMagnitudeRangeHeader')) wireSizeRange('Header', redrawNow);
    // Dragging repaints; releasing also stores.
    [['orderbookVpvrWidth', 'width', 0.3, 1], ['orderbookVpvrOpacity', 'opacity', 0.15, 0.95], ['orderbookVpvrMagnitude', 'magnitudeFloor', 0, 0.95]].forEach(function (p) {
      ['input', 'change'].forEach(function (type) {
        on(byId(p[0]), type, function (e) {
          state().orderbookVpvr[p[1]] = clamp(Number(e.target.value) / 100, p[2], p[3]);
          changed(type === 'change', function () { act('applyVpvrOverlay'); });
        });
      });
    });
    on(byId('orderbookVpvrExchange'), 'change', function (e) {
      state().orderbookVpvr.exchange = e.target.value || 'all';
      changed(true, function () { act('applyVpvrOverlay'); });
    });
    wireMobile();
  }

  function wireSizeRange(sfx, redrawNow) {
    var ids = { min: 'orderbookHeatmapMagnitudeMin' + sfx, zone: 'orderbookHeatmapZoneThicknessFloor' + sfx, max: 'orderbookHeatmapMagnitudeMax' + sfx };
    var movers = { min: moveLow, zone: moveZone, max: moveHigh };
    Object.keys(ids).forEach(function (k) {
      var el = byId(ids[k]);
      on(el, 'input', function () {
        movers[k](state(), el.value);
        syncOrderbookHeatmapDrawerUi();
        redrawNow();
      });
      on(el, 'change', function () {
        movers[k](state(), el.value);
        saveSettings(state());
        syncOrderbookHeatmapDrawerUi();
        redrawNow();
      });
    });
    // A press on the track outside the handles moves the nearer end handle.
    var wrap = byId('orderbookHeatmapMagnitudeRange' + sfx);
    on(wrap, 'pointerdown', function (e) {
      var rect = wrap.getBoundingClientRect();
      if (!(rect.width > 0)) return;
      var s = state();
      var m = sizeRangeModel(s);
      var value = clamp((e.clientX - rect.left) / rect.width, 0, 1) * m.M;
      var handlePx = 8;
      var near = function (q) { return Math.abs((q / m.M) * rect.width - (e.clientX - rect.left)) <= handlePx; };
      if (near(m.low) || near(m.high) || near(m.zone)) return; // the handle's own drag
      e.preventDefault();
      if (Math.abs(value - m.low) <= Math.abs(value - m.high)) moveLow(s, value);
      else moveHigh(s, value);
      saveSettings(s);
      syncOrderbookHeatmapDrawerUi();
      redrawNow();
    });
  }

  function wireMobile() {
    each(doc().querySelectorAll('[data-mobile-orderbook-toggle]'), function (el) {
      on(el, 'click', function () {
        var target = byId(el.getAttribute('data-mobile-orderbook-toggle'));
        if (target) target.click();
        setSwitch(el, !!(target && target.classList.contains('active')));
      });
    });
    // Both events pass on, so the control the proxy stands for stores on release as its own does.
    each(doc().querySelectorAll('[data-mobile-orderbook-proxy]'), function (el) {
      ['input', 'change'].forEach(function (type) {
        on(el, type, function () {
          var target = byId(el.getAttribute('data-mobile-orderbook-proxy'));
          if (!target) return;
          if (target.tagName === 'SELECT' && type === 'input') return;
          target.value = el.value;
          target.dispatchEvent(new global.Event(type, { bubbles: true }));
        });
      });
    });
    var mobile = byId('orderbookHeatmapMagnitudeRangeMobile');
    if (!mobile) return;
    each(mobile.querySelectorAll('[data-handle]'), function (h) {
      var move = function (store) {
        var s = state();
        var m = sizeRangeModel(s);
        var q = Number(h.value) / 100 * m.M;
        var k = h.getAttribute('data-handle');
        (k === 'min' ? moveLow : k === 'max' ? moveHigh : moveZone)(s, q);
        if (store) saveSettings(s);
        syncOrderbookHeatmapDrawerUi();
        act('scheduleHeatmapRedraw', { immediate: true });
      };
      on(h, 'input', function () { move(false); });
      on(h, 'change', function () { move(true); });
    });
  }

  // The header copy of the size range comes with its two end handles; the track, the fills and
  // the zone handle are added here.
  function completeHeaderRange() {
    var wrap = byId('orderbookHeatmapMagnitudeRangeHeader');
    if (!wrap || byId('orderbookHeatmapZoneThicknessFloorHeader')) return;
    var d = doc();
    var track = d.createElement('div');
    track.className = 'ob-size-track';
    ['orderbookHeatmapMagnitudeFillHeader', 'orderbookHeatmapZoneThicknessFillHeader'].forEach(function (id, i) {
      var span = d.createElement('span');
      span.id = id;
      span.className = i ? 'ob-size-zone-fill' : 'ob-size-fill';
      track.appendChild(span);
    });
    wrap.insertBefore(track, wrap.firstChild);
    var zone = d.createElement('input');
    zone.type = 'range';
    zone.id = 'orderbookHeatmapZoneThicknessFloorHeader';
    zone.className = 'ob-size-handle ob-size-zone';
    zone.min = '0';
    zone.max = '100';
    zone.value = '72';
    zone.setAttribute('aria-label', 'Orderbook heatmap hottest color threshold');
    var max = byId('orderbookHeatmapMagnitudeMaxHeader');
    wrap.insertBefore(zone, max || null);
    each(wrap.querySelectorAll('input'), function (el) { el.removeAttribute('title'); });
  }

  var setupDone = false;
  var liveColumn = null;
  function applyLiveSubscription() {
    if (liveColumn) liveColumn.applySubscription();
  }
  function setup(ui) {
    if (setupDone) return;
    setupDone = true;
    setupUi = ui || null;
    var s = state();
    if (!s) return;
    restoreSettings(s);
    completeHeaderRange();
    var LC = global.KSV_orderbookLiveColumn;
    liveColumn = LC && typeof LC.createOrderbookLiveColumn === 'function' ? LC.createOrderbookLiveColumn({
      getState: state,
      scheduleRedraw: function () { act('scheduleRedraw'); },
      scheduleHeatmapRedraw: function (o) { act('scheduleHeatmapRedraw', o); },
    }) : null;
    if (ui) {
      ui.syncOrderbookHeatmapDrawerUi = syncOrderbookHeatmapDrawerUi;
      ui.syncVpvrLiqDrawerUi = syncVpvrLiqDrawerUi;
      if (liveColumn) {
        ui.advanceOrderbookHeatmapLiveCandle = liveColumn.advanceOrderbookHeatmapLiveCandle;
        ui.reconcilePersistedOrderbookHeatmapSnapshots = liveColumn.reconcilePersistedOrderbookHeatmapSnapshots;
      }
    }
    wireLiquidation(ui);
    wireOrderbook(liveColumn);
    applyHeatmapUi();
    syncVpvrLiqDrawerUi();
    syncOrderbookHeatmapDrawerUi();
    if (liveColumn) liveColumn.applySubscription();
    // The painter follows every range change of the main chart while the heatmap is on.
    var chart = facade().mainChart;
    if (chart && typeof chart.timeScale === 'function') {
      try {
        chart.timeScale().subscribeVisibleLogicalRangeChange(function () {
          var st = state();
          if (st && st.indicators && st.indicators.orderbookHeatmap) act('scheduleHeatmapRedraw', { immediate: true });
        });
      } catch (_) { /* no chart: nothing to follow */ }
    }
  }

  global.KSV_heatmapDrawers = {
    setup: setup,
    applyHeatmapUi: applyHeatmapUi,
    applyLiveSubscription: applyLiveSubscription,
    syncOrderbookHeatmapDrawerUi: syncOrderbookHeatmapDrawerUi,
    syncVpvrLiqDrawerUi: syncVpvrLiqDrawerUi,
    liquidationSectionHtml: liquidationSectionHtml,
    orderbookDrawerHtml: orderbookDrawerHtml,
    mobileOrderbookHtml: mobileOrderbookHtml,
    restoreSettings: restoreSettings,
    sizeRangeModel: sizeRangeModel,
    moveLow: moveLow,
    moveHigh: moveHigh,
    moveZone: moveZone,
    rangeScale: rangeScale,
    formatQty: formatQty,
    heatmapStatusText: heatmapStatusText,
    vpvrStatusText: vpvrStatusText,
  };
})(typeof window !== 'undefined' ? window : globalThis);
