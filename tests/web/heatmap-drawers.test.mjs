// The heatmap drawers in jsdom: stored settings restored with their limits, the size range scale
// and handles, the status lines (service text shown as text), the magnifier option rows, the
// BTC-only switches and the corrected Heatmap PRO hint.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage, plain } from './helpers/load-scripts.mjs';
import { recordingActions } from './helpers/fake-actions.mjs';

function page({ stored = {}, symbol = 'BTCUSDT', rows = [], paletteId = 'dark' } = {}) {
  const storage = memoryStorage({ initial: stored });
  const w = loadScripts(['js/core/constants.js', 'js/core/engine-context.js', 'js/core/storage-policy.js', 'js/utils/colors.js', 'js/ui/templates.js',
    'js/data/orderbook-heatmap-data.js', 'js/core/orderbook-heatmap-painter.js', 'js/core/lifecycle.js', 'js/ui/orderbook-live-column.js', 'js/ui/heatmap-drawers.js'], { dom: true, localStorage: storage });
  const D = w.KSV_heatmapDrawers;
  w.document.body.innerHTML = '<button id="toggleHeatmap">Heatmap</button><div id="liq">' + D.liquidationSectionHtml() + '</div>' +
    '<div id="orderbookHeatmapDrawer">' + D.orderbookDrawerHtml() + '</div><div id="mobile">' + D.mobileOrderbookHtml() + '</div>';
  const calls = [];
  const state = {
    market: { symbol, candles: [], orderbookHeatmapRows: rows },
    indicators: { orderbookHeatmap: true, orderbookVpvr: false, vpvrLiq: false },
    heatmap: { enabled: true, bins: 120, opacity: 0.55, autoContrast: true, plusEnabled: false, paletteId },
    orderbookHeatmap: { exchange: 'binance', hours: 336, opacity: 1, magnitudeFloor: 0, magnitudeCeil: 1, hoverInspect: true,
      footprintLabels: true, footprintShowOutOfRangeValues: true, showInHeader: true, zoneThickness: 3, magnifierSize: 'large',
      priceBand: 25, palette: 'dark', stretchColorsToRange: true, loading: false, hasLoaded: false, closedLiveSnapshots: [], error: '' },
    orderbookVpvr: { exchange: 'all', width: 0.85, opacity: 0.7, magnitudeFloor: 0 },
    vpvrLiq: { width: 0.6, opacity: 0.75 },
  };
  w.KSV_actions = recordingActions({ getState: () => state }, calls);
  const ui = {};
  D.setup(ui);
  return { w, D, state, storage, calls, ui, $: (id) => w.document.getElementById(id) };
}

test('stored settings: unknown exchange becomes binance and is written back, opacity limits, floor quantity default', () => {
  const cases = [
    [{ ksv_orderbook_heatmap_exchange: 'okx' }, (s, st) => { assert.equal(s.orderbookHeatmap.exchange, 'binance'); assert.equal(st.dump().ksv_orderbook_heatmap_exchange, 'binance'); }],
    [{ ksv_orderbook_heatmap_opacity: '0.1' }, (s) => assert.equal(s.orderbookHeatmap.opacity, 0.2)],
    [{ ksv_orderbook_heatmap_magnitude_ceil: '0.01' }, (s) => assert.equal(s.orderbookHeatmap.magnitudeCeil, 0.05)],
    [{}, (s) => assert.equal(s.orderbookHeatmap.magnitudeFloorQty, 250)],
    [{ ksv_orderbook_heatmap_magnitude: '0.5' }, (s) => assert.equal(s.orderbookHeatmap.magnitudeFloorQty, 500, 'recomputed from the fraction')],
    [{ ksv_orderbook_heatmap_magnifier_size: 'huge', ksv_orderbook_heatmap_zone_thickness: '7' }, (s) => {
      assert.equal(s.orderbookHeatmap.magnifierSize, 'large'); assert.equal(s.orderbookHeatmap.zoneThickness, 3);
    }],
    [{ ksv_orderbook_heatmap_hover: '0', ksv_orderbook_heatmap_price_band: '50' }, (s) => {
      assert.equal(s.orderbookHeatmap.hoverInspect, false); assert.equal(s.orderbookHeatmap.priceBand, 50);
    }],
    [{ ksv_vpvr_liq_width: '5', ksv_vpvr_liq_opacity: '0.01' }, (s) => assert.deepEqual(plain(s.vpvrLiq), { width: 1, opacity: 0.15 })],
  ];
  for (const [stored, check] of cases) {
    const p = page({ stored });
    check(p.state, p.storage);
  }
});

test('size range: 1000 BTC with a step size of 1 without history, the low handle stops one step below the high one', () => {
  const p = page();
  const m = plain(p.D.sizeRangeModel(p.state));
  assert.deepEqual([m.M, m.step, m.low, m.high], [1000, 1, 250, 1000]);
  assert.equal(p.$('orderbookHeatmapMagnitudeValue').textContent, '250 BTC – 1000 BTC');
  p.D.moveHigh(p.state, 600);
  p.D.moveLow(p.state, 900);
  assert.equal(p.state.orderbookHeatmap.magnitudeFloorQty, 599);
  p.D.moveLow(p.state, 0);
  p.D.moveHigh(p.state, 5000);
  assert.equal(p.D.sizeRangeModel(p.state).text, 'All');
  const scales = [[0.5, 1000, 1], [5000, 5000, 10]];
  for (const [q, M, step] of scales) {
    const r = page({ rows: [{ time: 1, bids: [[1, q]], asks: [] }] });
    assert.deepEqual(plain(r.D.rangeScale(r.state)), { M, step });
  }
  const cases = [[0, '0 BTC'], [0.1234, '0.123 BTC'], [5.555, '5.55 BTC'], [55.55, '55.5 BTC'], [555.5, '556 BTC'], [NaN, '0 BTC']];
  for (const [q, t] of cases) assert.equal(p.D.formatQty(q), t);
  // The handle input drags; the change stores.
  const low = p.$('orderbookHeatmapMagnitudeMin');
  low.value = '100';
  low.dispatchEvent(new p.w.Event('input'));
  assert.equal(p.state.orderbookHeatmap.magnitudeFloorQty, 100);
  assert.notEqual(p.storage.dump().ksv_orderbook_heatmap_min_btc, '100');
  low.dispatchEvent(new p.w.Event('change'));
  assert.equal(p.storage.dump().ksv_orderbook_heatmap_min_btc, '100');
});

test('size range scale follows the rows the service stored last, across repeated drawer refreshes', () => {
  const p = page({ rows: [{ time: 1, bids: [[1, 2000]], asks: [] }] });
  const max = () => p.$('orderbookHeatmapMagnitudeMin').max;
  p.ui.syncOrderbookHeatmapDrawerUi();
  assert.equal(max(), '2000');
  p.ui.syncOrderbookHeatmapDrawerUi();
  assert.equal(max(), '2000');
  p.state.market.orderbookHeatmapRows = [{ time: 2, bids: [], asks: [[2, 3000]] }];
  p.ui.syncOrderbookHeatmapDrawerUi();
  assert.equal(max(), '3000');
  p.state.market.orderbookHeatmapRows.push({ time: 3, bids: [[3, 4000]], asks: [] });
  p.ui.syncOrderbookHeatmapDrawerUi();
  assert.equal(max(), '4000');
});

test('status lines are text: a service error with markup is shown, not parsed', () => {
  const p = page();
  p.state.orderbookHeatmap.error = '<img src=x onerror=alert(1)>bad gateway';
  p.ui.syncOrderbookHeatmapDrawerUi();
  const el = p.$('orderbookHeatmapStatus');
  assert.equal(el.textContent, 'Orderbook Heatmap unavailable: <img src=x onerror=alert(1)>bad gateway');
  assert.equal(el.querySelector('img'), null);
  p.state.orderbookHeatmap.error = '';
  p.state.market.orderbookHeatmapRows = [{ time: 1, bids: [], asks: [], coverage: { bidDistancePct: 1.234, askDistancePct: 2 } }];
  p.state.orderbookHeatmap.dataQuality = { sampledForView: false, sourceCadenceMinutes: 15, gapCount: 2, maxGapMinutes: 45,
    sourceExchanges: ['binance', 'bybit'], sourceCount: 2, partialSnapshotCount: 1 };
  p.state.orderbookHeatmap.lastUpdated = 0;
  p.ui.syncOrderbookHeatmapDrawerUi();
  assert.equal(el.textContent, '1 snapshots | updated waiting for first sync | cadence 15m | 2 gaps (max 45m) | 2 exchanges: BINANCE + BYBIT | depth 1.2% / 2.0% | 1 partial fallback snapshot');
  p.state.indicators.orderbookHeatmap = false;
  p.ui.syncOrderbookHeatmapDrawerUi();
  assert.equal(el.textContent, 'Historical perpetual futures depth from Kestrova API.');
  p.w.KSV_orderbookLive = { getSnapshot: () => ({ ts: Date.UTC(2025, 0, 1, 8, 5), aggregate: { bids: [], asks: [] }, exchanges: [] }) };
  p.ui.syncOrderbookHeatmapDrawerUi();
  assert.match(p.$('orderbookVpvrStatus').textContent, /^4 exchanges \| updated \d\d:\d\d$/);
});

test('turning the magnifier off hides the footprint option rows', () => {
  const p = page();
  assert.equal(p.$('orderbookFootprintOptions').hidden, false);
  p.$('toggleOrderbookHeatmapHover').click();
  assert.equal(p.state.orderbookHeatmap.hoverInspect, false);
  assert.equal(p.$('orderbookFootprintOptions').hidden, true);
  assert.equal(p.storage.dump().ksv_orderbook_heatmap_hover, '0');
});

test('on another instrument the historical heatmap, live profile and PRO switches change nothing', () => {
  const p = page({ symbol: 'ETHUSDT' });
  p.$('toggleOrderbookHeatmapDrawer').click();
  p.$('toggleOrderbookVpvrDrawer').click();
  p.$('toggleHeatmapPlus').click();
  assert.equal(p.state.indicators.orderbookHeatmap, true);
  assert.equal(p.state.indicators.orderbookVpvr, false);
  assert.equal(p.state.heatmap.plusEnabled, false);
  const q = page();
  q.$('toggleOrderbookHeatmapDrawer').click();
  assert.equal(q.state.indicators.orderbookHeatmap, false);
  assert.ok(q.calls.some((c) => c[0] === 'applyOrderbookHeatmap'));
});

test('the Heatmap PRO hint reads as given, and PRO renames the chart switch', () => {
  const p = page();
  const [standard, pro] = [...p.$('heatmapPlusInfo').querySelectorAll('p')];
  assert.equal(standard.textContent, 'Standard distributes liquidation zones by leverage tier (2x-100x) around price, the same way for every asset and moment.');
  assert.equal(pro.textContent, 'PRO uses real positioning indicators (Open Interest, funding rate, net longs/shorts) to weight those zones, ' +
    'so the map reacts to what traders are actually doing instead of only the distance from price.');
  assert.deepEqual([standard.querySelector('b').textContent, pro.querySelector('b').textContent], ['Standard', 'PRO']);
  p.$('toggleHeatmapPlus').click();
  assert.equal(p.$('toggleHeatmap').textContent, 'Heatmap PRO');
  assert.equal(p.storage.dump().ksv_terminal_heatmap_plus_v1, '1');
});

test('the size range ceiling follows the loaded depth until the user moves it, so walls above 1000 BTC stay painted', () => {
  const walls = [{ time: 1, bids: [[90000, 2500], [89000, 1200]], asks: [[95000, 300]] }];
  const rows = [
    // [stored, shown high once the depth loads, ceiling quantity in the state, painter ceiling]
    [{}, 2500, null, null],
    // A stored ceiling quantity is the user's, whatever the stored fraction.
    [{ ksv_orderbook_heatmap_max_btc: '1000', ksv_orderbook_heatmap_magnitude_ceil: '1' }, 1000, 1000, 1000],
    [{ ksv_orderbook_heatmap_max_btc: '800', ksv_orderbook_heatmap_magnitude_ceil: '0.8' }, 800, 800, 800],
  ];
  for (const [stored, high, qty, ceil] of rows) {
    const p = page({ stored });
    const label = JSON.stringify(stored);
    assert.equal(p.D.sizeRangeModel(p.state).M, 1000, label + ': no depth yet');
    p.state.market.orderbookHeatmapRows = walls;
    p.ui.syncOrderbookHeatmapDrawerUi();
    const m = p.D.sizeRangeModel(p.state);
    assert.deepEqual([m.M, m.high], [2500, high], label);
    assert.equal(p.state.orderbookHeatmap.magnitudeCeilQty ?? null, qty, label);
    const win = p.w.KSV_orderbookHeatmapPainter.magnitudeWindow(p.state.orderbookHeatmap, Math.log1p(2500), 2500);
    assert.equal(win.ceil, ceil, label + ': painter ceiling');
  }
  // Dragged below the top the ceiling is the user's; back at the top it is the data's again.
  const p = page({ rows: walls });
  p.D.moveHigh(p.state, 1500);
  assert.equal(p.state.orderbookHeatmap.magnitudeCeilQty, 1500);
  p.D.moveHigh(p.state, 2500);
  assert.equal(p.state.orderbookHeatmap.magnitudeCeilQty, null);
  assert.equal(p.D.sizeRangeModel(p.state).text, '250 BTC – 2500 BTC');
});

test('saving writes every key from the state, with the defaults for empty fields and the quantities only when known', () => {
  const rows = [
    // [state fields, expected stored values (absent: undefined)]
    [{ opacity: null, magnitudeFloor: null, magnitudeCeil: null, zoneThicknessFloor: null, magnitudeFloorQty: null, magnitudeCeilQty: null,
      zoneThicknessFloorQty: null, magnifierSize: null, zoneThickness: null, palette: '', priceBand: null },
    { opacity: '0.72', magnitude: '0', magnitude_ceil: '1', zone_thickness_floor: '0.72', min_btc: undefined, max_btc: undefined,
      zone_btc: undefined, magnifier_size: 'medium', zone_thickness: '1', palette: 'dark', price_band: '25' }],
    [{ opacity: 0.5, magnitudeFloor: 0.1, magnitudeCeil: 0.6, zoneThicknessFloor: 0.4, magnitudeFloorQty: 100, magnitudeCeilQty: 600,
      zoneThicknessFloorQty: 400, magnifierSize: 'small', zoneThickness: 2, palette: 'mono', priceBand: 50 },
    { opacity: '0.5', magnitude: '0.1', magnitude_ceil: '0.6', zone_thickness_floor: '0.4', min_btc: '100', max_btc: '600',
      zone_btc: '400', magnifier_size: 'small', zone_thickness: '2', palette: 'mono', price_band: '50' }],
  ];
  for (const [fields, expected] of rows) {
    const p = page();
    Object.assign(p.state.orderbookHeatmap, fields);
    p.$('toggleOrderbookHeatmapRangeHeader').click();
    const dump = p.storage.dump();
    for (const [key, value] of Object.entries(expected)) {
      assert.equal(dump['ksv_orderbook_heatmap_' + key], value, `${key} from ${JSON.stringify(fields)}`);
    }
  }
});

test('the live profile settings: stored values within their limits, dragging repaints, releasing stores', () => {
  const rows = [
    // [stored, width, opacity, minimum order size]
    [{}, 0.85, 0.7, 0],
    [{ ksv_orderbook_vpvr_width: '0.5', ksv_orderbook_vpvr_opacity: '0.4', ksv_orderbook_vpvr_magnitude: '0.25' }, 0.5, 0.4, 0.25],
    [{ ksv_orderbook_vpvr_width: '5', ksv_orderbook_vpvr_opacity: '0.01', ksv_orderbook_vpvr_magnitude: '2' }, 1, 0.15, 0.95],
    [{ ksv_orderbook_vpvr_width: '0.1', ksv_orderbook_vpvr_opacity: '1', ksv_orderbook_vpvr_magnitude: '0' }, 0.3, 0.95, 0],
    [{ ksv_orderbook_vpvr_width: '0', ksv_orderbook_vpvr_opacity: '-1', ksv_orderbook_vpvr_magnitude: '-0.5' }, 0.85, 0.7, 0],
    [{ ksv_orderbook_vpvr_width: 'wide', ksv_orderbook_vpvr_opacity: '', ksv_orderbook_vpvr_magnitude: 'x' }, 0.85, 0.7, 0],
  ];
  for (const [stored, width, opacity, floor] of rows) {
    const p = page({ stored });
    assert.deepEqual([p.state.orderbookVpvr.width, p.state.orderbookVpvr.opacity, p.state.orderbookVpvr.magnitudeFloor], [width, opacity, floor], JSON.stringify(stored));
  }
  const p = page();
  for (const [id, key, value, kept] of [['orderbookVpvrWidth', 'ksv_orderbook_vpvr_width', '40', '0.4'], ['orderbookVpvrOpacity', 'ksv_orderbook_vpvr_opacity', '50', '0.5'],
    ['orderbookVpvrMagnitude', 'ksv_orderbook_vpvr_magnitude', '30', '0.3']]) {
    const el = p.$(id);
    const before = p.storage.dump()[key];
    el.value = value;
    el.dispatchEvent(new p.w.Event('input'));
    assert.equal(p.storage.dump()[key], before, `${id}: dragging does not store`);
    assert.ok(p.calls.some((c) => c[0] === 'applyVpvrOverlay'), `${id}: repainted`);
    el.dispatchEvent(new p.w.Event('change'));
    assert.equal(p.storage.dump()[key], kept, id);
  }
  // The narrow-screen mirror of the heatmap opacity stores on release too.
  const mirror = p.w.document.querySelector('[data-mobile-orderbook-proxy="orderbookHeatmapOpacity"]');
  mirror.value = '40';
  mirror.dispatchEvent(new p.w.Event('input'));
  assert.equal(p.state.orderbookHeatmap.opacity, 0.4);
  assert.equal(p.storage.dump().ksv_orderbook_heatmap_opacity, '1', 'dragging does not store');
  mirror.dispatchEvent(new p.w.Event('change'));
  assert.equal(p.storage.dump().ksv_orderbook_heatmap_opacity, '0.4');
  // A reload restores what was stored.
  const again = page({ stored: p.storage.dump() });
  assert.deepEqual(plain(again.state.orderbookVpvr), { exchange: 'all', width: 0.4, opacity: 0.5, magnitudeFloor: 0.3 });
  assert.equal(again.state.orderbookHeatmap.opacity, 0.4);
});

test('the order-book and liquidation profile switches update the indicator count', () => {
  const p = page();
  let counted = 0;
  p.ui.updateIndicatorUsage = () => { counted += 1; };
  for (const id of ['toggleOrderbookHeatmapDrawer', 'toggleOrderbookVpvrDrawer', 'toggleVpvrLiqDrawer']) {
    const before = counted;
    p.$(id).click();
    assert.ok(counted > before, id);
  }
  const mirror = p.w.document.querySelector('[data-mobile-orderbook-toggle="toggleOrderbookVpvrDrawer"]');
  const before = counted;
  mirror.click();
  assert.ok(counted > before, 'the narrow-screen switch too');
});

test('a stored palette the pickers do not offer shows the default and is never written back until the user picks one', () => {
  const stored = { ksv_terminal_heatmap_theme: 'nope', ksv_orderbook_heatmap_palette: 'nope', ksv_orderbook_vpvr_exchange: 'kraken' };
  // The liquidation palette id as the start-up read leaves it, before the palette is applied.
  const p = page({ stored, paletteId: 'nope' });
  assert.equal(p.$('heatmapThemeSelect').value, 'dark');
  assert.equal(p.$('orderbookHeatmapPalette').value, 'dark');
  assert.equal(p.$('orderbookVpvrExchange').value, 'all', 'an exchange the profile does not offer shows as all');
  p.state.heatmap.paletteId = 'dark'; // applied: an unknown id draws as dark
  p.ui.syncOrderbookHeatmapDrawerUi();
  p.w.KSV_heatmapDrawers.applyHeatmapUi();
  assert.deepEqual(p.storage.dump(), stored, 'showing the pickers writes nothing');
  const pick = (id, value) => { const el = p.$(id); el.value = value; el.dispatchEvent(new p.w.Event('change', { bubbles: true })); };
  pick('heatmapThemeSelect', 'aurora');
  assert.equal(p.storage.dump().ksv_terminal_heatmap_theme, 'aurora');
  assert.ok(p.calls.some((c) => c[0] === 'applyHeatmapTheme' && c[1] === 'aurora'));
  pick('orderbookHeatmapPalette', 'mono');
  assert.equal(p.state.orderbookHeatmap.palette, 'mono');
  assert.equal(p.storage.dump().ksv_orderbook_heatmap_palette, 'mono');
});
