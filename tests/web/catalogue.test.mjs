import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const C = loadScripts(['js/core/constants.js'], { url: 'http://127.0.0.1:8765/' }).KSV_constants;

test('the catalogue holds the instruments and the BTC-only indicators', () => {
  assert.equal(C.ASSET_CATALOG.length, 15);
  assert.deepEqual(plain(C.ASSET_CATALOG[0]), { symbol: 'BTCUSDT', label: 'BTCUSDT' });
  assert.equal(new Set(C.ASSET_CATALOG.map((a) => a.symbol)).size, 15);
  assert.equal(C.ASSET_CATALOG.find((a) => a.symbol === 'SPYUSDT').label, 'S&P 500');
  assert.equal(C.BTC_ONLY_INDICATORS.length, 23);
  assert.equal(new Set(C.BTC_ONLY_INDICATORS).size, 23);
  assert.equal(C.SYMBOL, 'BTCUSDT');
  assert.equal(C.SERVERLESS_API_BASE, '/api/market');
  assert.deepEqual(plain(C.CYCLES_CATALOG.map((c) => c.slug)), [
    'from-low-to-low-comparison', 'after-halving-comparison', 'bear-market-phase-chart', 'price-trajectories-around-halving',
  ]);
});

test('a preferences reset keeps the workspace and the session', () => {
  const workspace = [
    C.LAYOUT_STORAGE_KEY, C.SYMBOL_STORAGE_KEY, C.TIMEFRAME_STORAGE_KEY, C.MARKET_CACHE_STORAGE_KEY,
    C.MULTISCREEN_STORAGE_KEY, ...Object.values(C.AUTH_STORAGE),
  ];
  for (const key of workspace) assert.ok(!C.CONFIG_RESET_STORAGE_KEYS.includes(key), key);
  assert.equal(C.CONFIG_RESET_STORAGE_KEYS.length, 8);
  assert.equal(C.CONFIG_RESET_STORAGE_KEYS[0], C.THEME_STORAGE_KEY);
});

test('workspace keys carry the version suffix, preference keys do not', () => {
  for (const k of ['LAYOUT_STORAGE_KEY', 'TIMEFRAME_STORAGE_KEY', 'MULTISCREEN_STORAGE_KEY']) assert.match(C[k], /_v1$/, k);
  for (const k of ['THEME_STORAGE_KEY', 'HEATMAP_THEME_STORAGE_KEY', 'HEATMAP_BINS_STORAGE_KEY', 'PRICE_SCALE_MODE_STORAGE_KEY']) {
    assert.doesNotMatch(C[k], /_v\d+$/, k);
  }
  const keys = Object.keys(C).filter((k) => k.endsWith('_STORAGE_KEY') || k.endsWith('_STORAGE_PREFIX'));
  for (const k of keys) assert.match(C[k], /^ksv_/, k);
});

test('the sign-in page follows the site setting and defaults to the own origin', () => {
  const rows = [
    [{}, 'http://127.0.0.1:8765/sign-in-terminal/'],
    [{ FRONTEND_BASE: 'https://site.example/' }, 'https://site.example/sign-in-terminal/'],
    [{ KSV_LOGIN_URL: 'https://login.example/x' }, 'https://login.example/x'],
  ];
  for (const [globals, want] of rows) {
    const w = loadScripts(['js/core/constants.js'], { url: 'http://127.0.0.1:8765/', globals });
    assert.equal(w.KSV_constants.LOGIN_URL, want);
  }
});
