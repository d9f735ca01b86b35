import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage, plain } from './helpers/load-scripts.mjs';

const SCRIPTS = ['js/core/engine-context.js', 'js/core/constants.js', 'js/core/terminal-state.js', 'js/core/storage-policy.js', 'js/core/view-preferences.js'];
const PAGE = '<!DOCTYPE html><html><body><select id="themeSelect"><option>dark</option><option>paper</option><option>pureGray</option></select>' +
  '<button id="togglePriceScaleMode" class="ind-toggle"></button><button id="toggleGridLines"></button>' +
  '<button id="toggleCandleCountdown"></button><button id="togglePriceLine"></button></body></html>';

function page(initial = {}) {
  const localStorage = memoryStorage({ initial });
  const w = loadScripts(SCRIPTS, { dom: PAGE, localStorage });
  const state = w.KSV_terminalState.createTerminalState({ confluenceDefaultKeys: ['rsi', 'funding'] });
  const calls = [];
  const series = { options: {}, applyOptions(o) { Object.assign(this.options, o); } };
  const prefs = w.KSV_viewPreferences.createViewPreferences({
    getState: () => state,
    storage: w.KSV_storagePolicy,
    themePresets: { dark: {}, paper: {}, pureGray: {} },
    applyTheme: (id, o) => { calls.push(['theme', id, o.persist]); if (o.persist) localStorage.setItem('ksv_terminal_theme', id); },
    applyPriceScaleMode: (m) => { state.layout.priceScaleMode = m === 'log' ? 'log' : 'linear'; calls.push(['scale', state.layout.priceScaleMode]); return state.layout.priceScaleMode; },
    applyGridVisibility: () => calls.push(['grid', state.layout.gridVisible]),
    updateCandleCountdown: () => calls.push(['countdown', state.layout.candleCountdownVisible]),
    candleSeries: series,
    schedulePersistLayout: () => calls.push(['persist']),
    redrawPriceKeyed: () => calls.push(['redraw']),
  });
  const sw = (id) => w.document.getElementById(id).getAttribute('aria-checked');
  return { w, state, prefs, calls, series, localStorage, sw };
}

test('stored preferences: only values the controls offer are taken, and an unusable theme is not written back', () => {
  const rows = [
    // [stored, theme id, theme persisted at start, price-scale mode]
    [{}, 'pureGray', true, 'linear'],
    [{ ksv_terminal_theme: 'paper', ksv_terminal_price_scale_mode: 'log' }, 'paper', true, 'log'],
    [{ ksv_terminal_theme: 'neon', ksv_terminal_price_scale_mode: 'LOG' }, 'pureGray', false, 'linear'],
    [{ ksv_terminal_theme: '', ksv_terminal_price_scale_mode: 'linear' }, 'pureGray', true, 'linear'],
  ];
  for (const [stored, theme, persisted, mode] of rows) {
    const p = page(stored);
    p.prefs.readPreferences();
    p.prefs.applyAtStart();
    const label = JSON.stringify(stored);
    assert.equal(p.state.theme.id, theme, label);
    assert.deepEqual(p.calls.find((c) => c[0] === 'theme'), ['theme', theme, persisted], label);
    assert.equal(p.w.document.getElementById('themeSelect').value, theme, label);
    assert.equal(p.state.layout.priceScaleMode, mode, label);
    if (!persisted) assert.equal(p.localStorage.getItem('ksv_terminal_theme'), stored.ksv_terminal_theme, label + ' kept');
  }
});

test('stored confluence settings: each field replaces the default only with the right kind', () => {
  const rows = [
    ['{bad', { enabledKeys: ['rsi', 'funding'], weights: {} }],
    ['[1]', { enabledKeys: ['rsi', 'funding'], weights: {} }],
    [JSON.stringify({ enabledKeys: 'rsi', weights: [1], mode: 'mine', cycleAware: 'no', customRules: [] }), { enabledKeys: ['rsi', 'funding'], weights: {} }],
    [JSON.stringify({ enabledKeys: ['mvrv', 3], weights: { mvrv: 0.5 }, mode: 'custom', cycleAware: false, customRules: { mvrv: { above: 3 } } }),
      { enabledKeys: ['mvrv'], weights: { mvrv: 0.5 }, mode: 'custom', cycleAware: false, customRules: { mvrv: { above: 3 } } }],
  ];
  for (const [stored, expected] of rows) {
    const p = page({ ksv_terminal_confluence_config_v1: stored });
    p.prefs.readPreferences();
    assert.deepEqual(plain(p.state.confluenceConfig), expected, stored);
  }
  const p = page();
  p.state.confluenceConfig.mode = 'custom';
  p.prefs.persistConfluenceConfig();
  assert.equal(JSON.parse(p.localStorage.getItem('ksv_terminal_confluence_config_v1')).mode, 'custom');
});

test('switch flags: a false flag becomes true, anything else false', () => {
  const F = page().w.KSV_viewPreferences.flipFlag;
  const rows = [[false, true], [true, false], [undefined, false], [null, false], [0, false], ['false', false], [1, false]];
  for (const [input, expected] of rows) assert.equal(F(input), expected, String(input));
  const p = page();
  p.prefs.bindSwitches();
  p.state.layout.priceLineVisible = 'yes';
  p.w.document.getElementById('togglePriceLine').click();
  assert.equal(p.state.layout.priceLineVisible, false);
  assert.equal(p.series.options.priceLineVisible, false);
  assert.equal(p.sw('togglePriceLine'), 'false');
  p.w.document.getElementById('toggleGridLines').click();
  assert.equal(p.state.layout.gridVisible, false);
  assert.deepEqual(p.calls.filter((c) => c[0] === 'persist').length, 2);
});

test('the price-scale switch flips log and linear, stores it and redraws the price-keyed layers', () => {
  const p = page();
  p.prefs.bindSwitches();
  p.prefs.bindSwitches();
  const btn = p.w.document.getElementById('togglePriceScaleMode');
  btn.click();
  assert.equal(p.state.layout.priceScaleMode, 'log');
  assert.equal(p.localStorage.getItem('ksv_terminal_price_scale_mode'), 'log');
  btn.click();
  assert.equal(p.localStorage.getItem('ksv_terminal_price_scale_mode'), 'linear');
  assert.equal(p.calls.filter((c) => c[0] === 'redraw').length, 2, 'one handler per switch even when bound twice');
});
