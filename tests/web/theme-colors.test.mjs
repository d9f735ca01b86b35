import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain, memoryStorage } from './helpers/load-scripts.mjs';

const FILES = ['js/core/constants.js', 'js/core/storage-policy.js', 'js/core/theme.js', 'js/utils/colors.js'];

function fakeChart() {
  const calls = [];
  return { calls, applyOptions: (o) => calls.push(plain(o)) };
}

function themed(query = '') {
  const local = memoryStorage();
  const w = loadScripts(FILES, { dom: true, url: `http://127.0.0.1:8765/${query}`, localStorage: local });
  return { w, T: w.KSV_theme, local, root: w.document.documentElement };
}

const inlineTokens = (root) => {
  const out = {};
  for (let i = 0; i < root.style.length; i++) out[root.style[i]] = root.style.getPropertyValue(root.style[i]);
  return out;
};

test('every preset sets exactly its managed tokens and the light switch of its base', () => {
  const { T, root, local } = themed();
  const ids = Object.keys(T.THEME_PRESETS);
  assert.equal(ids.length, 15);
  assert.equal(T.MANAGED_TOKENS.length, 37);
  for (const id of ids) {
    const preset = T.THEME_PRESETS[id];
    for (const token of Object.keys(preset.cssVars)) assert.ok(T.MANAGED_TOKENS.includes(token), `${id} ${token}`);
    const applied = T.applyTheme(id, {});
    const effective = id === 'default' ? 'dark' : id;
    assert.equal(applied, effective);
    assert.deepEqual(inlineTokens(root), plain(T.THEME_PRESETS[effective].cssVars), id);
    assert.equal(root.classList.contains('theme-light'), T.THEME_PRESETS[effective].base === 'light', `${id} theme-light`);
    assert.equal(local.getItem('ksv_terminal_theme'), effective);
  }
});

test('switching presets leaves nothing of the previous one behind', () => {
  const { T, root } = themed();
  T.applyTheme('paper', {});
  assert.equal(root.style.getPropertyValue('--bg-elevated'), '#f3ede1');
  assert.ok(root.classList.contains('theme-light'));
  T.applyTheme('synthwave', {});
  assert.equal(root.style.getPropertyValue('--bg-elevated'), '');
  assert.ok(!root.classList.contains('theme-light'));
  T.applyTheme('dark', {});
  assert.deepEqual(inlineTokens(root), {});
  root.style.setProperty('--chrome-accent', 'red'); // not managed: a preset never touches it
  T.applyTheme('arctic', {});
  assert.equal(root.style.getPropertyValue('--chrome-accent'), 'red');
});

test('unknown and "default" ids apply, store and return "dark"', () => {
  for (const id of ['default', 'nope', undefined, 'toString']) {
    const { T, local, root } = themed();
    T.applyTheme('paper', {});
    const state = { layout: {}, theme: { id: 'paper' } };
    assert.equal(T.applyTheme(id, { state }), 'dark');
    assert.equal(local.getItem('ksv_terminal_theme'), 'dark');
    assert.deepEqual(plain(state), { layout: { theme: 'dark' }, theme: { id: 'dark' } });
    assert.ok(!root.classList.contains('theme-light'));
  }
});

test('charts, candles and volume bars take the preset colours', () => {
  const { T } = themed();
  const main = fakeChart();
  const volume = fakeChart();
  const candles = fakeChart();
  let volumeData = null;
  const volumeSeries = { setData: (d) => { volumeData = plain(d); } };
  const state = {
    market: { candles: [{ time: 60, open: 1, close: 2, volume: 10 }, { time: 120, open: 2, close: 1, volume: 5 }] },
    live: { currentCandle: { time: 120, open: 2, close: 3, volume: 7 } },
  };
  const opts = (s) => ({ themePresets: T.THEME_PRESETS, themeState: { id: 'royal' }, ...s });
  T.applyTheme('royal', {
    state, mainChart: main, volumeChart: volume, candleSeries: candles, volumeSeries,
    buildVolumeDataFromCandles: (list) => T.buildVolumeDataFromCandles(list, opts()),
  });
  assert.deepEqual(main.calls[0], {
    layout: { background: { type: 'solid', color: 'transparent' }, textColor: 'rgba(240,236,255,0.86)' },
    grid: { vertLines: { color: 'rgba(240,236,255,0.06)' }, horzLines: { color: 'rgba(240,236,255,0.06)' } },
    rightPriceScale: { borderColor: 'rgba(240,236,255,0.14)' },
    timeScale: { borderColor: 'rgba(240,236,255,0.14)' },
  });
  assert.equal(volume.calls[0].layout.textColor, 'rgba(240,236,255,0.72)');
  assert.equal(volume.calls[0].grid.horzLines.color, 'rgba(240,236,255,0.05)');
  assert.deepEqual(candles.calls[0], {
    upColor: '#f5c542', downColor: '#8b7cf7', borderUpColor: '#f5c542', borderDownColor: '#8b7cf7',
    wickUpColor: '#f5c542', wickDownColor: '#8b7cf7',
  });
  const up = 'rgba(245,197,66,0.28)';
  const down = 'rgba(139,124,247,0.28)';
  assert.deepEqual(volumeData, [{ time: 60, value: 10, color: up }, { time: 120, value: 7, color: up }],
    'the live candle of the same time rebuilds the last bar');
  assert.equal(state.market.candles[1].volume, 5, 'the history itself is not changed');

  state.live.currentCandle = { time: 180, open: 3, close: 2, volume: Number.NaN };
  T.applyTheme('royal', { state, volumeSeries, buildVolumeDataFromCandles: (l) => T.buildVolumeDataFromCandles(l, opts()) });
  assert.deepEqual(volumeData.map((b) => [b.time, b.value, b.color]), [[60, 10, up], [120, 5, down], [180, 0, down]],
    'a later live candle appends one bar');

  // A replay's bars end at the revealed one: the live candle of the real history stays out.
  state.replay = { active: true };
  T.applyTheme('royal', { state, volumeSeries, buildVolumeDataFromCandles: (l) => T.buildVolumeDataFromCandles(l, opts()) });
  assert.deepEqual(volumeData.map((b) => b.time), [60, 120], 'no live bar during a replay');
  state.replay = null;

  volumeData = null;
  T.applyTheme('royal', { state: { market: { candles: [] } }, volumeSeries, buildVolumeDataFromCandles: () => [] });
  assert.equal(volumeData, null, 'no candles: the bars are left alone');
});

test('volume colours fall back for presets without them', () => {
  const { T } = themed();
  const rows = [
    ['paper', { up: 'rgba(62,122,82,0.32)', down: 'rgba(187,75,58,0.32)' }],
    ['default', { up: 'rgba(255,255,255,0.35)', down: 'rgba(255,59,99,0.35)' }],
    ['nope', { up: 'rgba(255,255,255,0.35)', down: 'rgba(255,59,99,0.35)' }],
    [undefined, { up: 'rgba(255,255,255,0.35)', down: 'rgba(255,59,99,0.35)' }],
  ];
  for (const [id, want] of rows) {
    assert.deepEqual(plain(T.getThemeVolumeColors({ themePresets: T.THEME_PRESETS, themeState: { id } })), want, String(id));
  }
});

const C = themed().w.KSV_colors;

test('colour parsing: fast paths, clamping and failures', () => {
  const rows = [
    ['#0b69ff', { r: 11, g: 105, b: 255, a: 1 }],
    ['#FfF', { r: 255, g: 255, b: 255, a: 1 }],
    ['  #abc  ', { r: 170, g: 187, b: 204, a: 1 }],
    ['rgba(0,10,255,0.05)', { r: 0, g: 10, b: 255, a: 0.05 }],
    ['RGBA( 300 , 2, 3 , 1.5 )', { r: 255, g: 2, b: 3, a: 1 }],
    ['rgb(1, 2, 3)', { r: 1, g: 2, b: 3, a: 1 }],
    ['rgba(1,2,3,.5)', { r: 1, g: 2, b: 3, a: 0.5 }],
    ['', { r: 0, g: 0, b: 0, a: 1 }],
    [null, { r: 0, g: 0, b: 0, a: 1 }],
    ['#12', { r: 0, g: 0, b: 0, a: 1 }],
    ['not-a-colour', { r: 0, g: 0, b: 0, a: 1 }],
  ];
  for (const [input, want] of rows) assert.deepEqual(plain(C.parseColorToRgba(input)), want, String(input));
  assert.deepEqual(plain(C.hexToRgb('abc')), { r: 170, g: 187, b: 204 });
  assert.deepEqual(plain(C.hexToRgb('#102030')), { r: 16, g: 32, b: 48 });
});

test('mixing clamps the fraction and mixes or overrides alpha', () => {
  const rows = [
    [['#000000', '#ffffff', 0.5], 'rgba(128,128,128,1)'],
    [['#000000', '#ffffff', 2], 'rgba(255,255,255,1)'],
    [['#000000', '#ffffff', -1], 'rgba(0,0,0,1)'],
    [['rgba(0,0,0,0)', 'rgba(255,0,0,1)', 0.25], 'rgba(64,0,0,0.25)'],
    [['#000', '#fff', 0.5, { alpha: 3 }], 'rgba(128,128,128,1)'],
    [['#000', '#fff', 0.5, { alpha: 0.2 }], 'rgba(128,128,128,0.2)'],
  ];
  for (const [args, want] of rows) assert.equal(C.mixColorsToRgbaString(...args), want, JSON.stringify(args));
});

test('a stack of layers flattens to the opaque colour it shows, top first, down to the first opaque layer', () => {
  const rows = [
    [['#102030'], 'rgb(16, 32, 48)'],
    [['transparent', 'rgba(0,0,0,0)', '', null, '#ffffff'], 'rgb(255, 255, 255)'],
    [['rgba(255,255,255,0.5)', '#000000'], 'rgb(128, 128, 128)'],
    [['rgba(255,0,0,0.5)', 'rgba(0,0,255,0.5)', '#000000', '#ffffff'], 'rgb(128, 0, 64)'],
    [['#000000', '#ffffff'], 'rgb(0, 0, 0)'],
    [['rgba(200,100,50,0.5)'], 'rgb(100, 50, 25)'],
    [[], 'rgb(0, 0, 0)'],
  ];
  for (const [layers, want] of rows) assert.equal(C.flattenLayers(layers), want, JSON.stringify(layers));
});

test('the heatmap colour table', () => {
  const dark = C.buildHeatmapLut(C.HEATMAP_PALETTES.dark);
  assert.equal(dark.length, 256);
  assert.equal(dark[0], 'rgba(0,0,0,0)');
  assert.equal(dark[255], 'rgba(255,0,0,0.95)');
  const fallback = C.buildHeatmapLut([]);
  assert.deepEqual(plain(fallback), plain(C.buildHeatmapLut(C.HEATMAP_PALETTES.default)));
  assert.deepEqual(plain(C.buildHeatmapLut('nope')), plain(fallback));
  assert.equal(fallback[0], 'rgba(0,0,0,1)');
  assert.equal(fallback[255], 'rgba(255,0,0,1)');
  // A ramp that ends before 1 holds its last colour to the top.
  const short = C.buildHeatmapLut([[0, '#000000'], [0.5, '#ffffff']]);
  assert.equal(short[128], 'rgba(255,255,255,1)');
  assert.equal(short[255], 'rgba(255,255,255,1)');
  for (const [id, stops] of Object.entries({ ...C.HEATMAP_PALETTES, ...C.ORDERBOOK_PALETTES })) {
    assert.equal(stops[0][0], 0, id);
    assert.equal(stops[stops.length - 1][0], 1, id);
  }
  assert.equal(Object.keys(C.HEATMAP_PALETTES).length, 16);
  assert.equal(Object.keys(C.ORDERBOOK_PALETTES).length, 16);
  assert.ok('mono' in C.ORDERBOOK_PALETTES && !('default' in C.ORDERBOOK_PALETTES));
});

test('price step ladder and adaptive row height', () => {
  const steps = [[[0], 5], [[5], 5], [[6], 10], [[1000], 1000], [[1001], 1050], [[1051], 1100],
    [[0.07, 0.01], 0.1], [[12, 0.01], 12], [[80, 0], 100], [[80, -2], 100], [[3, 10], 50]];
  for (const [args, want] of steps) assert.ok(Math.abs(C.roundUpStep(...args) - want) < 1e-9, `${args} -> ${C.roundUpStep(...args)}`);
  const ranges = [
    [[10, 10, 60000, 74000, 140], 100],
    [[10, 10, 60000, 74000, 5], 700],
    [[10, 10, 60000, 74000, 'x'], 100],
    [[10, 0, 60000, 60001, 140], 10],
    [[0.5, 0, 1, 2, 140], 5],
  ];
  for (const [args, want] of ranges) assert.equal(C.getAdaptiveRangeStep(...args), want, JSON.stringify(args));
});

test('the stored theme\'s base is on the root before the terminal starts, so the first paint has it', () => {
  const rows = [
    // stored id, theme-light on the root as the script is loaded
    [null, false], ['dark', false], ['light', true], ['paper', true], ['arctic', true], ['pureGray', false], ['nonsense', false],
  ];
  for (const [stored, light] of rows) {
    const local = memoryStorage({ initial: stored === null ? {} : { ksv_terminal_theme: stored } });
    const w = loadScripts(FILES, { dom: true, localStorage: local });
    assert.equal(w.document.documentElement.classList.contains('theme-light'), light, String(stored));
  }
});
