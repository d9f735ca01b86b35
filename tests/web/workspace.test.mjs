import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage, plain } from './helpers/load-scripts.mjs';

const PAGE = '<!DOCTYPE html><html><body><div id="shell"><div class="panels"></div></div>' +
  '<select id="timeframe"><option>1m</option><option>1h</option><option selected>4h</option><option>1d</option></select>' +
  '<select id="symbolSelect"><option>BTCUSDT</option><option>ETHUSDT</option></select>' +
  '<select id="exchange"><option>binance</option><option>bybit</option></select></body></html>';
const KEY = 'ksv_terminal_layout_v1';

// One page with the real panel stack and a workspace over a fresh terminal state. Timers are
// collected, not run, so a test fires the autosave when it wants.
function page({ stored, url } = {}) {
  const localStorage = memoryStorage({ initial: stored === undefined ? {} : { [KEY]: stored } });
  const w = loadScripts(['js/core/constants.js', 'js/core/terminal-state.js', 'js/core/storage-policy.js',
    'js/core/panel-registry.js', 'js/core/workspace.js'], { dom: PAGE, localStorage, url });
  w.KSV_panelRegistry.mountPanelStack(w.document);
  const state = w.KSV_terminalState.createTerminalState({});
  const shell = w.document.getElementById('shell');
  const timers = [];
  const panels = () => w.document.querySelector('.panels');
  const ws = w.KSV_workspace.createWorkspace({
    getState: () => state,
    storage: w.KSV_storagePolicy,
    getShellVarPx: (name) => {
      const t = w.getComputedStyle(shell).getPropertyValue(name).trim().replace(/px$/, '');
      return t === '' ? null : Number(t);
    },
    setShellVarPx: (name, px) => shell.style.setProperty(name, Math.min(5000, Math.max(20, Math.round(px))) + 'px'),
    getAllPanelsInOrder: () => Array.from(panels().children).filter((el) => el.classList.contains('panel')),
    get panelsContainer() { return panels(); },
    getCurrentSymbol: () => state.market.symbol || 'BTCUSDT',
    timeframeSelect: w.document.getElementById('timeframe'),
    symbolSelect: w.document.getElementById('symbolSelect'),
    exchangeSelect: w.document.getElementById('exchange'),
    setTimeout: (f, ms) => { timers.push({ f, ms }); return timers.length; },
  });
  const order = () => Array.from(panels().children).map((el) => el.id);
  const height = (k) => shell.style.getPropertyValue('--' + k + 'H');
  const flush = () => { while (timers.length) timers.shift().f(); };
  return { w, ws, state, order, height, timers, flush, localStorage, shell };
}

test('a snapshot applied to a fresh page builds the same snapshot again', () => {
  const a = page();
  Object.assign(a.state.indicators, { rsi: true, macd: true, openInterest: true, orderbookHeatmap: false });
  a.state.indicatorParams.rsi.period = 21;
  a.state.indicatorParams.oiAggregated = { unit: 'usd', contracts: ['Bybit', 'OKX'] };
  Object.assign(a.state.layout, { volumeEnabled: false, gridVisible: false, priceLineVisible: false });
  a.shell.style.setProperty('--oiH', '140px');
  a.shell.style.setProperty('--volumeH', '90px');
  a.w.document.getElementById('timeframe').value = '1h';
  const snap = a.ws.buildWorkspaceSnapshot();
  assert.deepEqual(Object.keys(snap), ['v', 'volumeEnabled', 'gridVisible', 'candleCountdownVisible', 'priceLineVisible',
    'indicators', 'indicatorParams', 'heights', 'panelOrder', 'symbol', 'timeframe']);
  assert.equal(Object.keys(snap.heights).length, 23);
  assert.equal(snap.heights.oi, 140);
  assert.equal(snap.heights.dxy, null);
  assert.equal(snap.panelOrder[0], 'mainPanel');
  assert.equal(snap.timeframe, '1h');

  const b = page();
  const result = b.ws.applyWorkspaceSnapshot(JSON.parse(JSON.stringify(snap)), { includeMarket: true });
  assert.deepEqual(plain(result), { skipped: [] });
  assert.deepEqual(plain(b.ws.buildWorkspaceSnapshot()), plain(snap));
});

test('a corrupt or foreign stored layout is applied field by field, never throws and is not written back', () => {
  const fresh = page();
  const defaults = plain(fresh.ws.buildWorkspaceSnapshot());
  const rows = [
    // [stored text, changes expected against the defaults (a function of the snapshot), label]
    ['{not json', () => {}, 'garbage JSON'],
    ['[1,2,3]', () => {}, 'a list'],
    ['"layout"', () => {}, 'a string'],
    ['null', () => {}, 'null'],
    [JSON.stringify({ indicators: 'rsi', heights: [1, 2], indicatorParams: 7, panelOrder: 'mainPanel' }), () => {}, 'wrong types'],
    [JSON.stringify({ indicators: { rsi: 'yes', macd: true, noSuchIndicator: true, orderbookHeatmap: 0 } }),
      (s) => { s.indicators.macd = true; }, 'non-boolean flags and an unknown key'],
    [JSON.stringify({ heights: { oi: 1e9, volume: 150, unknownPanel: 300, funding: -5, longShort: 'tall', etf: null } }),
      (s) => { s.heights.volume = 150; }, 'a height of 10^9, negative, text, and an unknown panel key'],
    [JSON.stringify({ heights: { mvrv: 0 } }), (s) => { s.heights.mvrv = 20; }, 'a height of 0 is written at the minimum'],
    [JSON.stringify({ gridVisible: 'no', priceLineVisible: false, volumeEnabled: 1 }),
      (s) => { s.priceLineVisible = false; }, 'view switches of the wrong type'],
    [JSON.stringify({ indicatorParams: { rsi: { period: '9' }, sma: { period: 50 }, ema: { period: -3 }, macd: 7,
      bollinger: { mult: Infinity }, fundingRateExchange: { exchange: '  OKX ' }, oiAggregated: { unit: 'eur', contracts: ['Nope'] } } }),
    (s) => { s.indicatorParams.sma.period = 50; s.indicatorParams.fundingRateExchange.exchange = 'OKX'; }, 'parameters'],
    [JSON.stringify({ panelOrder: ['oiPanel', 'mainPanel'] }), () => {}, 'an order not starting with mainPanel'],
    [JSON.stringify({ timeframe: '7h', symbol: 'NOPEUSDT' }), () => {}, 'an unknown timeframe (never used at start)'],
  ];
  for (const [stored, change, label] of rows) {
    const p = page({ stored });
    assert.doesNotThrow(() => p.ws.loadLayoutFromStorage(), label);
    const expected = plain(defaults);
    change(expected);
    assert.deepEqual(plain(p.ws.buildWorkspaceSnapshot()), expected, label);
    // The orchestrator asks for saves while it starts; nothing the user did, nothing written.
    p.ws.schedulePersistLayout();
    p.flush();
    assert.equal(p.localStorage.getItem(KEY), stored, label + ': record kept');
    // The first real change writes the whole sound record.
    p.state.indicators.rsi = !p.state.indicators.rsi;
    p.ws.schedulePersistLayout();
    p.flush();
    assert.equal(JSON.parse(p.localStorage.getItem(KEY)).indicators.rsi, p.state.indicators.rsi, label + ': change saved');
  }
});

test('panel order: saved ids first, unknown ids skipped, the rest in place, one splitter between panels', () => {
  const p = page();
  const before = p.order().filter((id) => id.endsWith('Panel'));
  p.ws.applyWorkspaceSnapshot({ indicators: {}, panelOrder: ['mainPanel', 'rsiPanel', 'ghostPanel', 'volumePanel', 'rsiPanel'] });
  const after = p.order();
  const panelsAfter = after.filter((id) => id.endsWith('Panel'));
  assert.deepEqual(panelsAfter.slice(0, 3), ['mainPanel', 'rsiPanel', 'volumePanel']);
  assert.deepEqual(panelsAfter.slice(3), before.filter((id) => !['mainPanel', 'rsiPanel', 'volumePanel'].includes(id)));
  const kindsOf = () => Array.from(p.w.document.querySelector('.panels').children)
    .map((el) => (el.classList.contains('panel') ? 'P' : 'S')).join('');
  const mounted = page().w.document.querySelector('.panels').children.length;
  // Every gap has a splitter, none comes after the last panel, and no splitter is lost.
  assert.match(kindsOf(), /^P(S+P)+$/);
  assert.equal(kindsOf().length, mounted);
  p.ws.applyWorkspaceSnapshot({ indicators: {}, panelOrder: ['mainPanel', 'communityPanel5', 'volumePanel'] });
  assert.match(kindsOf(), /^P(S+P)+$/, 'a second restore');
});

test('turning on is refused for BTC-only keys off BTCUSDT and order flow on bybit; turning off never', () => {
  const rows = [
    // [symbol, exchange, saved indicators, expected skipped, expected flags]
    ['ETHUSDT', 'binance', { confluence: true, rsi: true }, ['confluence'], { confluence: false, rsi: true }],
    ['ETHUSDT', 'binance', { orderbookHeatmap: false }, [], { orderbookHeatmap: false }],
    ['BTCUSDT', 'bybit', { cvd: true, takerDelta: true, liquidations: true }, ['takerDelta', 'cvd'], { cvd: false, takerDelta: false, liquidations: true }],
    ['BTCUSDT', 'binance', { cvd: true, confluence: true }, [], { cvd: true, confluence: true }],
  ];
  for (const [symbol, exchange, indicators, skipped, flags] of rows) {
    const p = page();
    p.state.market.symbol = symbol;
    p.w.document.getElementById('exchange').value = exchange;
    const r = p.ws.applyWorkspaceSnapshot({ indicators });
    assert.deepEqual(plain(r.skipped).sort(), skipped.slice().sort(), `${symbol} ${exchange}`);
    for (const [k, v] of Object.entries(flags)) assert.equal(p.state.indicators[k], v, `${symbol} ${exchange} ${k}`);
  }
});

test('with the market: catalogue symbols and offered timeframes only, and the next load goes to the network', () => {
  const rows = [
    [{ symbol: 'ethusdt', timeframe: '1h' }, 'ETHUSDT', '1h'],
    [{ symbol: 'NOPEUSDT', timeframe: '7h' }, 'BTCUSDT', '4h'],
    [{ symbol: 42, timeframe: ['1d'] }, 'BTCUSDT', '4h'],
  ];
  for (const [market, symbol, tf] of rows) {
    const p = page();
    p.state.market.symbol = 'BTCUSDT';
    Object.assign(p.state.market, { cacheWarm: true, cacheHydrated: true, loadToken: 4 });
    p.state.live.currentCandle = { time: 1 };
    p.ws.applyWorkspaceSnapshot({ indicators: {}, ...market }, { includeMarket: true });
    assert.equal(p.state.market.symbol, symbol, JSON.stringify(market));
    assert.equal(p.w.document.getElementById('timeframe').value, tf, JSON.stringify(market));
    assert.deepEqual([p.state.market.cacheWarm, p.state.market.cacheHydrated, p.state.market.loadToken, p.state.live.currentCandle],
      [false, false, 5, null]);
  }
  const p = page();
  p.ws.applyWorkspaceSnapshot({ indicators: {}, symbol: 'ETHUSDT', timeframe: '1h' });
  assert.equal(p.w.document.getElementById('timeframe').value, '4h', 'without includeMarket the market stays');
});

test('ten changes within the autosave delay write once, with the state after the last change', () => {
  const p = page();
  p.ws.loadLayoutFromStorage();
  for (let i = 0; i < 10; i++) {
    p.state.indicatorParams.rsi.period = 10 + i;
    p.ws.schedulePersistLayout();
  }
  assert.equal(p.timers.length, 1);
  assert.equal(p.timers[0].ms, 120);
  let writes = 0;
  const set = p.localStorage.setItem;
  p.localStorage.setItem = (k, v) => { writes += 1; set(k, v); };
  p.flush();
  assert.equal(writes, 1);
  assert.equal(JSON.parse(p.localStorage.getItem(KEY)).indicatorParams.rsi.period, 19);
});

test('a multi-chart cell keeps its layout under its own prefix', () => {
  const p = page({ url: 'http://127.0.0.1:8765/?embed=1&cell=2' });
  p.ws.loadLayoutFromStorage();
  p.state.indicators.rsi = true;
  p.ws.schedulePersistLayout();
  p.flush();
  assert.equal(p.localStorage.getItem(KEY), null);
  assert.equal(JSON.parse(p.localStorage.getItem('ms2:' + KEY)).indicators.rsi, true);
});

test('template validity: an object whose indicators is an object', () => {
  const V = page().w.KSV_workspace.isValidSnapshot;
  const rows = [[{ indicators: {} }, true], [{ indicators: [] }, false], [{}, false], [null, false], [[], false], ['x', false]];
  for (const [snap, ok] of rows) assert.equal(V(snap), ok, JSON.stringify(snap));
});
