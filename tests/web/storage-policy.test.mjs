import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage } from './helpers/load-scripts.mjs';

function policy(query = '', { local = memoryStorage(), session = memoryStorage() } = {}) {
  const w = loadScripts(['js/core/storage-policy.js'], {
    url: `http://127.0.0.1:8765/${query}`,
    localStorage: local,
    sessionStorage: session,
  });
  return { p: w.KSV_storagePolicy, local, session };
}

test('the cell prefix applies only to the layout, timeframe and market-cache families', () => {
  const rows = [
    ['?cell=3', 'ksv_terminal_layout_v1', 'ms3:ksv_terminal_layout_v1'],
    ['?cell=3', 'ksv_terminal_timeframe_v1', 'ms3:ksv_terminal_timeframe_v1'],
    ['?cell=3', 'ksv_terminal_market_cache_v1', 'ms3:ksv_terminal_market_cache_v1'],
    ['?cell=3', 'ksv_terminal_layout', 'ms3:ksv_terminal_layout'],
    ['?cell=3', 'ksv_terminal_theme', 'ksv_terminal_theme'],
    ['?cell=3', 'ksv_terminal_symbol_v1', 'ksv_terminal_symbol_v1'],
    ['?cell=3', 'ksv_terminal_multiscreen_v1', 'ksv_terminal_multiscreen_v1'],
    ['?cell=3', 'x_ksv_terminal_layout_v1', 'x_ksv_terminal_layout_v1'],
    ['?cell=', 'ksv_terminal_layout_v1', 'ksv_terminal_layout_v1'],
    ['?embed=1', 'ksv_terminal_layout_v1', 'ksv_terminal_layout_v1'],
    ['?cell=0&embed=1', 'ksv_terminal_timeframe_v1', 'ms0:ksv_terminal_timeframe_v1'],
  ];
  for (const [query, key, stored] of rows) {
    const { p, local } = policy(query);
    p.safeStorageSet(key, 'v');
    assert.deepEqual(local.dump(), { [stored]: 'v' }, `${query} ${key}`);
    assert.equal(p.safeStorageGet(key), 'v');
    p.safeStorageRemove(key);
    assert.deepEqual(local.dump(), {});
  }
});

test('session storage is never prefixed, so all cells share one market cache', () => {
  const session = memoryStorage();
  const cell1 = policy('?cell=1', { session }).p;
  const cell2 = policy('?cell=2', { session }).p;
  cell1.safeSessionStorageSetJson('ksv_terminal_market_cache_v1', { symbol: 'BTCUSDT' });
  assert.deepEqual(session.dump(), { ksv_terminal_market_cache_v1: '{"symbol":"BTCUSDT"}' });
  assert.equal(cell2.safeSessionStorageGetJson('ksv_terminal_market_cache_v1').symbol, 'BTCUSDT');
  cell2.safeSessionStorageSet('k', 5);
  assert.equal(cell1.safeSessionStorageGet('k'), '5');
  cell2.safeSessionStorageRemove('k');
  assert.equal(cell1.safeSessionStorageGet('k'), null);
});

test('booleans and JSON read back by their rules', () => {
  const { p, local } = policy();
  const bools = [['1', true], ['0', false], ['true', false], ['', false], [null, false]];
  for (const [stored, want] of bools) {
    local.clear();
    if (stored !== null) local.setItem('b', stored);
    assert.equal(p.safeStorageGetBoolean('b'), want, `stored ${stored}`);
  }
  p.safeStorageSetBoolean('b', 'yes');
  assert.equal(local.getItem('b'), '1');
  p.safeStorageSetBoolean('b', 0);
  assert.equal(local.getItem('b'), '0');

  const json = [[null, 'fb'], ['', 'fb'], ['{not json', 'fb'], ['{"a":1}', { a: 1 }], ['null', null], ['0', 0]];
  for (const [stored, want] of json) {
    local.clear();
    if (stored !== null) local.setItem('j', stored);
    assert.deepEqual(JSON.parse(JSON.stringify(p.safeStorageGetJson('j', 'fb'))), want, `stored ${stored}`);
  }
  local.clear();
  assert.equal(p.safeStorageGetJson('j'), null, 'the default fallback is null');

  const cyclic = {};
  cyclic.self = cyclic;
  p.safeStorageSetJson('c', cyclic);
  p.safeStorageSetJson('u', undefined);
  assert.deepEqual(local.dump(), {}, 'values that cannot be JSON are dropped');
  p.safeStorageSet('n', 42);
  assert.equal(local.getItem('n'), '42');
});

test('a storage that throws never throws to the caller', () => {
  const broken = memoryStorage({ fail: true });
  const { p } = policy('?cell=2', { local: broken, session: broken });
  const calls = [
    () => p.safeStorageSet('ksv_terminal_layout_v1', 'x'),
    () => p.safeStorageRemove('k'),
    () => p.safeStorageSetBoolean('k', true),
    () => p.safeStorageSetJson('k', { a: 1 }),
    () => p.seedCellFromGlobal(0),
    () => p.safeStorageRemoveWithPrefix('k'),
    () => p.safeSessionStorageSet('k', 'v'),
    () => p.safeSessionStorageRemove('k'),
    () => p.safeSessionStorageSetJson('k', [1]),
  ];
  for (const call of calls) assert.doesNotThrow(call);
  assert.equal(p.safeStorageGet('k'), null);
  assert.equal(p.safeStorageGetBoolean('k'), false);
  assert.equal(p.safeStorageGetJson('k', 7), 7);
  assert.equal(p.safeSessionStorageGet('k'), null);
  assert.equal(p.safeSessionStorageGetJson('k', 'fb'), 'fb');

  // Reading the storage property itself throws in some forbidden contexts.
  const w = loadScripts(['js/core/storage-policy.js'], { url: 'http://127.0.0.1:8765/?cell=1', forbidStorage: true });
  assert.equal(w.KSV_storagePolicy.safeStorageGet('ksv_terminal_layout_v1'), null);
  assert.doesNotThrow(() => w.KSV_storagePolicy.safeStorageSet('ksv_terminal_layout_v1', 'x'));
  assert.doesNotThrow(() => w.KSV_storagePolicy.safeStorageRemoveWithPrefix('ksv_'));
  assert.doesNotThrow(() => w.KSV_storagePolicy.seedCellFromGlobal(1));
});

test('seeding a cell copies missing workspace keys and never overwrites', () => {
  const local = memoryStorage({
    initial: {
      ksv_terminal_layout_v1: 'L',
      ksv_terminal_timeframe_v1: '1h',
      ksv_terminal_market_cache_v1: 'C',
      ksv_terminal_theme: 'paper',
      'ms0:ksv_terminal_layout_v1': 'mine',
      'ms1:ksv_terminal_timeframe_v1': 'other cell',
    },
  });
  const { p } = policy('', { local });
  p.seedCellFromGlobal(0);
  assert.deepEqual(local.dump(), {
    ksv_terminal_layout_v1: 'L',
    ksv_terminal_timeframe_v1: '1h',
    ksv_terminal_market_cache_v1: 'C',
    ksv_terminal_theme: 'paper',
    'ms0:ksv_terminal_layout_v1': 'mine',
    'ms1:ksv_terminal_timeframe_v1': 'other cell',
    'ms0:ksv_terminal_timeframe_v1': '1h',
    'ms0:ksv_terminal_market_cache_v1': 'C',
  });
});

test('clearing a family of keys removes them as stored, in a cell too, and spares the exception and others', () => {
  const local = memoryStorage({
    initial: {
      ksv_tools_section_theme: '0',
      ksv_tools_section_grid: '1',
      ksv_logout_at: '5',
      ksv_terminal_layout_v1: 'L',
      'ms2:ksv_terminal_layout_v1': 'cell',
      other: 'x',
    },
  });
  const { p } = policy('?cell=2', { local });
  p.safeStorageRemoveWithPrefix('ksv_tools_section_');
  assert.deepEqual(Object.keys(local.dump()).sort(), ['ksv_logout_at', 'ksv_terminal_layout_v1', 'ms2:ksv_terminal_layout_v1', 'other']);
  p.safeStorageRemoveWithPrefix('ksv_', 'ksv_logout_at');
  assert.deepEqual(Object.keys(local.dump()).sort(), ['ksv_logout_at', 'ms2:ksv_terminal_layout_v1', 'other']);
  p.safeStorageRemoveWithPrefix('');
  assert.equal(Object.keys(local.dump()).length, 3, 'an empty prefix clears nothing');
});
