// The DOM side of the terminal in jsdom: the start-up overlay's phases and reveal, the panel stack
// and its registry operations, the terminal state's defaults, and the market selection restore.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadScripts, memoryStorage, plain, WEB } from './helpers/load-scripts.mjs';

const INDEX = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
const BODY = INDEX.slice(INDEX.indexOf('<body>'), INDEX.indexOf('  <script src="js/core/terminal-state.js">'));
const PAGE = `<!DOCTYPE html><html><head></head>${BODY}</body></html>`;

function overlayPage(globals = {}) {
  return loadScripts(['js/ui/initial-loader.js'], { dom: PAGE, globals });
}

test('overlay phases: percent text, progress, module marks and the ready state', () => {
  const w = overlayPage();
  const L = w.KSV_initialLoader;
  const $ = (id) => w.document.getElementById(id);
  assert.equal(L.show(), true);
  const rows = [
    // key, label, percent, status text, percent text, active module, completed modules, ready
    ['feed', 'Opening realtime channels', 12, 'Opening realtime channels', '12%', 'feed', [], false],
    ['history', 'Hydrating price history', 48.4, 'Hydrating price history', '48%', 'history', ['feed'], false],
    ['derivatives', 'Restoring chart viewport', 94, 'Restoring chart viewport', '94%', 'derivatives', ['feed', 'history'], false],
    ['derivatives', undefined, 'x', 'Restoring chart viewport', '94%', 'derivatives', ['feed', 'history'], false],
    ['derivatives', 'Done', 250, 'Done', '100%', 'derivatives', ['feed', 'history'], true],
    ['ready', 'Data stream locked', 100, 'Data stream locked', '100%', null, ['feed', 'history', 'derivatives'], true],
  ];
  for (const [key, label, pct, status, text, active, done, ready] of rows) {
    L.setPhase(key, label, pct);
    const mods = [...w.document.querySelectorAll('[data-initial-loader-module]')];
    const name = `${key} ${pct}`;
    assert.equal($('initialLoadingStatus').textContent, status, name);
    assert.equal($('initialLoadingPercent').textContent, text, name);
    assert.equal($('initialLoadingProgress').getAttribute('aria-valuenow'), text.replace('%', '').replace(/^0(\d)/, '$1'), name);
    assert.deepEqual(mods.filter((m) => m.classList.contains('is-active')).map((m) => m.dataset.initialLoaderModule), active ? [active] : [], name);
    assert.deepEqual(mods.filter((m) => m.classList.contains('is-complete')).map((m) => m.dataset.initialLoaderModule), done, name);
    assert.equal($('initialLoadingOverlay').classList.contains('is-ready'), ready, name);
  }
});

test('the bar only moves forward: a load that starts over keeps the progress shown', () => {
  const w = overlayPage();
  const L = w.KSV_initialLoader;
  const $ = (id) => w.document.getElementById(id);
  L.show();
  const seen = [];
  // A first load nearly done, then a superseded one reporting its phases again.
  for (const [key, label, pct] of [['derivatives', 'Restoring chart viewport', 94], ['feed', 'Opening realtime channels', 12],
    ['derivatives', 'Validating synchronized series', 84], ['ready', 'Data stream locked', 100]]) {
    L.setPhase(key, label, pct);
    seen.push([$('initialLoadingPercent').textContent, $('initialLoadingProgressBar').style.width, $('initialLoadingStatus').textContent]);
  }
  assert.deepEqual(seen, [
    ['94%', '94%', 'Restoring chart viewport'], ['94%', '94%', 'Opening realtime channels'],
    ['94%', '94%', 'Validating synchronized series'], ['100%', '100%', 'Data stream locked'],
  ]);
  L.show();
  assert.equal($('initialLoadingPercent').textContent, '06%', 'a new showing starts again');
  L.setPhase('feed', 'Opening realtime channels', 12);
  assert.equal($('initialLoadingPercent').textContent, '12%');
});

test('completion: at least 700 ms on screen, then lock, close, reveal and hide; late callers run with it', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let clock = 1000;
  const w = overlayPage({ performance: { now: () => clock } });
  const L = w.KSV_initialLoader;
  const overlay = w.document.getElementById('initialLoadingOverlay');
  L.show();
  const revealed = [];
  clock += 100; // a warm start done within 100 ms
  assert.equal(L.complete({ onReveal: () => revealed.push('first') }), true);
  t.mock.timers.tick(599);
  assert.ok(!overlay.classList.contains('is-ready'), 'still running before 700 ms');
  t.mock.timers.tick(1);
  assert.ok(overlay.classList.contains('is-ready'));
  t.mock.timers.tick(140);
  assert.ok(overlay.classList.contains('is-locking'));
  assert.equal(L.complete({ onReveal: () => revealed.push('second') }), true, 'joins the running completion');
  t.mock.timers.tick(180);
  assert.ok(overlay.classList.contains('is-crt-closing'));
  t.mock.timers.tick(180);
  assert.deepEqual(revealed, ['first', 'second']);
  assert.ok(overlay.classList.contains('is-visible'));
  t.mock.timers.tick(260);
  assert.ok(overlay.classList.contains('is-complete'));
  assert.ok(!overlay.classList.contains('is-visible'));
  assert.equal(overlay.getAttribute('aria-hidden'), 'true');
  assert.equal(overlay.getAttribute('aria-busy'), 'false');
  assert.equal(L.complete({ onReveal: () => revealed.push('after') }), false, 'hidden: at once');
  assert.deepEqual(revealed, ['first', 'second', 'after']);
});

test('with reduced motion the workspace is revealed without the timed steps', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const w = overlayPage({ matchMedia: () => ({ matches: true }) });
  const L = w.KSV_initialLoader;
  const overlay = w.document.getElementById('initialLoadingOverlay');
  L.show();
  let revealed = 0;
  L.complete({ onReveal: () => { revealed += 1; } });
  t.mock.timers.tick(0);
  assert.equal(revealed, 1);
  assert.ok(overlay.classList.contains('is-complete'));
  assert.ok(!overlay.classList.contains('is-locking'));
});

test('completion waits for the chart to be painted: never revealed before, however fast the load', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let clock = 1000;
  for (const reduced of [false, true]) {
    const w = overlayPage({ performance: { now: () => clock }, matchMedia: () => ({ matches: reduced }) });
    const L = w.KSV_initialLoader;
    const overlay = w.document.getElementById('initialLoadingOverlay');
    L.show();
    clock += 2000; // the load took longer than the minimum display
    let painted = null;
    const revealed = [];
    L.complete({ onReveal: () => revealed.push('reveal'), afterPaint: (done) => { painted = done; } });
    L.complete({ onReveal: () => revealed.push('late'), afterPaint: () => { throw new Error('only the first wait counts'); } });
    t.mock.timers.tick(5000);
    assert.deepEqual(revealed, [], `${reduced}: not before the paint`);
    assert.ok(overlay.classList.contains('is-visible') && !overlay.classList.contains('is-ready'), `${reduced}: still loading`);
    painted();
    t.mock.timers.tick(reduced ? 0 : 760);
    assert.deepEqual(revealed, ['reveal', 'late'], `${reduced}: revealed after the paint`);
    assert.ok(overlay.classList.contains('is-complete'), `${reduced}: hidden`);
  }
  // A paint that comes after the overlay was hidden (or shown again) changes nothing.
  const w = overlayPage({ performance: { now: () => clock } });
  const L = w.KSV_initialLoader;
  const overlay = w.document.getElementById('initialLoadingOverlay');
  L.show();
  let late = null;
  L.complete({ afterPaint: (done) => { late = done; } });
  L.show();
  t.mock.timers.tick(5000);
  late();
  t.mock.timers.tick(5000);
  assert.ok(overlay.classList.contains('is-visible') && !overlay.classList.contains('is-ready'), 'the new showing runs on');
  // Within the minimum display time the paint does not shorten it.
  L.show();
  L.complete({ afterPaint: (done) => done() });
  t.mock.timers.tick(699);
  assert.ok(!overlay.classList.contains('is-ready'));
  t.mock.timers.tick(1);
  assert.ok(overlay.classList.contains('is-ready'));
});

function stackPage() {
  const w = loadScripts(['js/core/constants.js', 'js/core/panel-registry.js'], { dom: PAGE });
  w.KSV_panelRegistry.mountPanelStack(w.document);
  return w;
}

test('the panel stack: catalogue order, splitters between panels, hidden indicator panels and slots', () => {
  const w = stackPage();
  const P = w.KSV_panelRegistry;
  const children = [...w.document.querySelector('#shell .panels').children];
  const panels = children.filter((el) => el.classList.contains('panel')).map((el) => el.id);
  const expected = ['mainPanel', 'volumePanel', ...P.PANEL_CATALOGUE.map((p) => p.panelId), ...P.COMMUNITY_SLOTS.map((s) => s.panelId)];
  assert.deepEqual(panels, expected);
  assert.equal(P.PANEL_CATALOGUE.length, 27);
  children.forEach((el, i) => assert.equal(i % 2 === 1, !el.classList.contains('panel'), `alternates at ${i}: ${el.id}`));
  assert.equal(children[1].id, 'splitter');
  assert.ok(children.slice(3).filter((el, i) => i % 2 === 0).every((el) => el.classList.contains('splitter-indicator')));
  const hidden = expected.slice(2).every((id) => w.document.getElementById(id).style.display === 'none');
  assert.ok(hidden, 'every indicator panel and slot starts hidden');
  assert.equal(w.document.getElementById('volumePanel').style.display, '');
  assert.equal(w.document.querySelectorAll('#m2PanelLabel button').length, 1, 'm2 offers only the close button');
  assert.equal(w.document.getElementById('closeOiAggregatedPanel').getAttribute('aria-label'), 'Hide aggregated Open Interest');
  assert.equal(w.document.querySelector('#fearGreedPanelLabel .muted').textContent, 'Fear & Greed Index');
  const slot7 = [...w.document.querySelectorAll('#communityPanel7Label button')];
  assert.deepEqual(slot7.map((b) => [b.id, b.dataset.orderflowPanelAction, b.dataset.orderflowPanelKey]),
    [['', 'up', 'takerBuyRatio'], ['', 'down', 'takerBuyRatio'], ['', 'close', 'takerBuyRatio']]);
  const tf = [...w.document.querySelectorAll('#timeframe option')].map((o) => [o.value, o.textContent, o.selected]);
  assert.deepEqual(tf.map((o) => o[0]), ['1m', '5m', '15m', '1h', '4h', '1d', '1w', '1M']);
  assert.deepEqual(tf.find((o) => o[2]), ['4h', '4h', true]);
  assert.equal(w.document.getElementById('toggleHeatmap').title, 'Toggle Liquidation Heatmap overlay (H)');
  assert.equal(P.mountPanelStack(w.document), false, 'a second mount adds nothing');
});

test('registry: loading dots, shell height variables and the null drawing context', () => {
  const w = stackPage();
  const state = {};
  let redraws = 0;
  const R = w.KSV_panelRegistry.createPanelRegistry({ state, scheduleDerivativeOverlaysRedraw: () => { redraws += 1; } });
  R.setLoadingIndicator('m2', true);
  const label = w.document.getElementById('m2PanelLabel');
  assert.equal(state.loadingIndicators.m2, true);
  assert.equal(label.querySelector('.loader-dots').style.display, 'inline-block');
  assert.ok(label.classList.contains('loading'));
  R.setLoadingIndicator('communitySlot3', true);
  assert.equal(state.loadingIndicators.communitySlot3, true, 'a key outside the table only records the flag');
  assert.equal(redraws, 2);
  R.setLoadingIndicator('m2', false);
  assert.equal(label.querySelector('.loader-dots').style.display, 'none');

  const rows = [[12, '20px'], [9000, '5000px'], [90.6, '91px'], ['abc', null], [NaN, null]];
  for (const [input, expected] of rows) {
    const shell = w.document.getElementById('shell');
    shell.style.removeProperty('--oiH');
    R.setShellVarPx('--oiH', input);
    assert.equal(shell.style.getPropertyValue('--oiH') || null, expected, String(input));
  }
  w.document.getElementById('shell').style.removeProperty('--oiH');
  assert.equal(R.getShellVarPx('--oiH'), null, 'an unset variable is null, not 0');
  R.setShellVarPx('--oiH', 160);
  assert.equal(R.getShellVarPx('--oiH'), 160);

  const nullCtx = R.getCanvasContext2d(null);
  nullCtx.fillStyle = 'red';
  nullCtx.fillRect(0, 0, 1, 1);
  assert.deepEqual(plain(nullCtx.measureText('x')), { width: 0 });
  assert.equal(nullCtx.canvas, null);
  assert.equal(R.getCanvasContext2d({ getContext() { throw new Error('no'); } }), nullCtx);
  assert.equal(R.isPanelVisible(w.document.getElementById('oiPanel')), false);
  assert.equal(R.isPanelVisible(w.document.getElementById('volumePanel')), true);
  assert.equal(R.isPanelVisible(null), false);
});

test('terminal state defaults: only the order-book heatmap on, every indicator key present', () => {
  const T = loadScripts(['js/core/terminal-state.js']).KSV_terminalState;
  const s = T.createTerminalState();
  assert.equal(s.theme.id, 'pureGray');
  assert.deepEqual(plain(s.confluenceConfig.enabledKeys), []);
  assert.deepEqual(Object.keys(s.indicators).filter((k) => s.indicators[k]), ['orderbookHeatmap']);
  assert.equal(Object.keys(s.indicators).length, 39);
  assert.ok('sopr' in s.indicators);
  assert.deepEqual(plain(s.derivatives.lastQuery), { interval: null, days: null });
  assert.deepEqual(plain(s.market.candles), []);
  assert.notEqual(T.createTerminalState().market, s.market, 'each call builds a fresh record');
  assert.deepEqual(plain(T.createTerminalState({ confluenceDefaultKeys: ['rsi'] }).confluenceConfig.enabledKeys), ['rsi']);
});

function selectionPage(search, stored = {}) {
  const w = loadScripts(['js/core/engine-context.js', 'js/core/constants.js', 'js/core/storage-policy.js', 'js/core/panel-registry.js',
    'js/utils/formatters.js', 'js/ui/market-context-model.js', 'js/core/market-selection.js'], {
    dom: PAGE, url: `http://127.0.0.1:8765/${search}`, localStorage: memoryStorage({ initial: stored }),
  });
  w.KSV_panelRegistry.mountPanelStack(w.document);
  const state = { market: { candles: [], loadToken: 0 }, live: {}, indicators: { orderbookHeatmap: true, rsi: true, mvrv: true }, derivatives: { openInterestRaw: [1], oiAggregatedRaw: [1] }, replay: {} };
  const loads = [];
  const M = w.KSV_marketSelection.createMarketSelection({
    state, setLiveCandles: (l) => { state.market.candles = l; }, loadAndRender: (o) => { loads.push(o); }, connectLive: () => {},
  });
  M.restoreTimeframe();
  M.restoreSymbol();
  return { w, M, state, loads, storage: w.localStorage };
}

test('start-up restore: shared link, stored choice, the cell default, and values the selectors lack', () => {
  const rows = [
    // search, stored, symbol, timeframe
    ['?gt_share=1&gt_tf=1d&gt_symbol=ethusdt', { ksv_terminal_timeframe_v1: '1h', ksv_terminal_symbol_v1: 'SOLUSDT' }, 'ETHUSDT', '1d'],
    ['?gt_share=1&gt_tf=30m', { ksv_terminal_timeframe_v1: '1h' }, 'BTCUSDT', '1h'],
    ['?gt_symbol=ETHUSDT&gt_tf=1d', {}, 'BTCUSDT', '4h'],
    ['?tf=1h', { 'ksv_terminal_timeframe_v1': '1w' }, 'BTCUSDT', '1w'],
    ['?tf=1h', {}, 'BTCUSDT', '1h'],
    ['?tf=2h', {}, 'BTCUSDT', '4h'],
    // A stored symbol stands without the catalogue; a stored timeframe the selector lacks is not
    // selected, and the cell default does not replace it.
    ['', { ksv_terminal_timeframe_v1: '2h', ksv_terminal_symbol_v1: 'DOGEUSDT' }, 'DOGEUSDT', '4h'],
    ['?tf=1h', { ksv_terminal_timeframe_v1: '2h' }, 'BTCUSDT', '4h'],
    ['', { ksv_terminal_symbol_v1: 'spyusdt' }, 'SPYUSDT', '4h'],
    ['', { ksv_terminal_symbol_v1: 'btc/usdt?x=1' }, 'BTCUSDT', '4h'],
    ['?cell=2&tf=1d', { 'ms2:ksv_terminal_timeframe_v1': '5m', ksv_terminal_timeframe_v1: '1h' }, 'BTCUSDT', '5m'],
  ];
  for (const [search, stored, symbol, tf] of rows) {
    const { w, M, storage } = selectionPage(search, stored);
    assert.equal(M.getCurrentSymbol(), symbol, search);
    assert.equal(w.document.getElementById('timeframe').value, tf, search);
    const offered = [...w.document.getElementById('symbolSelect').options].some((o) => o.value === symbol);
    assert.equal(w.document.getElementById('symbolSelect').value, offered ? symbol : '', search);
    assert.equal(w.document.getElementById('footerSymbol').textContent, symbol, search);
    assert.deepEqual(storage.dump(), stored, `${search}: nothing written at start`);
  }
  const spy = selectionPage('', { ksv_terminal_symbol_v1: 'SPYUSDT' });
  const hint = spy.w.document.getElementById('symbolTickerHint');
  assert.equal(hint.textContent, '(SPY)');
  assert.equal(hint.hidden, false);
});

test('the footer names a stock by its ticker, every other market by its contract', async () => {
  const rows = [
    // chosen contract, footer text
    ['NVDAUSDT', 'NVDA'], ['BRKBUSDT', 'BRK.B'], ['MSTRUSDT', 'MSTR'], ['DDOGUSDT', 'DDOG'], ['TSLLUSDT', 'TSLL'],
    ['ETHUSDT', 'ETHUSDT'], ['SOLUSDT', 'SOLUSDT'], ['SPYUSDT', 'SPYUSDT'], ['PAXGUSDT', 'PAXGUSDT'],
  ];
  for (const [contract, text] of rows) {
    const { w } = selectionPage('', { ksv_terminal_symbol_v1: contract });
    assert.equal(w.document.getElementById('footerSymbol').textContent, text, `${contract} at start`);
    const other = selectionPage('');
    const sym = other.w.document.getElementById('symbolSelect');
    if (![...sym.options].some((o) => o.value === contract)) sym.appendChild(Object.assign(other.w.document.createElement('option'), { value: contract }));
    sym.value = contract;
    await other.M.onSymbolSelected();
    assert.equal(other.w.document.getElementById('footerSymbol').textContent, text, `${contract} chosen`);
  }
});

test('changes: a timeframe resets market and store; a symbol also drops BTC-only switches; the same symbol does nothing', async () => {
  const { w, M, state, loads, storage } = selectionPage('');
  const tf = w.document.getElementById('timeframe');
  tf.value = '1h';
  M.onTimeframeSelected();
  assert.equal(storage.dump().ksv_terminal_timeframe_v1, '1h');
  assert.equal(state.market.loadToken, 1);
  assert.deepEqual(plain(state.derivatives.openInterestRaw), []);
  assert.deepEqual(plain(state.derivatives.oiAggregatedRaw), [1], 'the aggregated open interest is kept');
  assert.equal(state.derivatives.lastQuery, null);
  assert.deepEqual(plain(loads), [{ preserveViewport: false, skipNetworkIfWarmCache: false }]);

  const sym = w.document.getElementById('symbolSelect');
  sym.value = 'BTCUSDT';
  M.onSymbolSelected();
  assert.equal(loads.length, 1, 'the active symbol again: no reload');
  sym.value = 'SPYUSDT';
  const footer = w.document.getElementById('footerSymbol');
  const before = footer.textContent;
  const loaded = M.onSymbolSelected();
  assert.equal(footer.textContent, before, 'the footer names the candles still shown until the load is done');
  await loaded;
  assert.equal(footer.textContent, 'SPYUSDT');
  assert.equal(loads.length, 2);
  assert.equal(state.market.symbol, 'SPYUSDT');
  assert.equal(storage.dump().ksv_terminal_symbol_v1, 'SPYUSDT');
  assert.deepEqual(plain(state.indicators), { orderbookHeatmap: false, rsi: true, mvrv: false });
  assert.equal(w.document.getElementById('symbolTickerHint').textContent, '(SPY)');
  assert.equal(state.market.loadToken, 2);
});
