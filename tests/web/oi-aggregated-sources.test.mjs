import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { loadPageModules, plain } from '../fixtures/indicator-data.mjs';

function setup() {
  const dom = new JSDOM('<div id="oiAggregatedPanelLabel"><span class="muted">Open Interest (Aggregated)</span><span class="loader-dots"></span><button id="moveUpOiAggregatedPanel"></button></div>');
  const w = loadPageModules(['js/core/engine-context.js', 'js/ui/oi-aggregated-sources.js'], { document: dom.window.document });
  const state = {
    indicatorParams: { oiAggregated: { unit: 'btc', contracts: ['BinanceUSDT', 'OKX'] } },
    derivatives: { oiAggregatedRaw: [{ time: 1, value: 2, missing: [] }], lastQuery: { interval: '4h' }, requestToken: 4 },
  };
  const calls = { refresh: [], persist: 0 };
  const series = { data: [1], setData(d) { this.data = d; } };
  const menu = w.KSV_oiAggregatedSources.createOiAggregatedSources({
    state, document: dom.window.document, oiAggregatedSeries: series,
    refreshDerivativesData: (o) => { calls.refresh.push(o); return Promise.resolve(); },
    schedulePersistLayout: () => { calls.persist++; },
  });
  assert.equal(menu.init(), true);
  const doc = dom.window.document;
  const box = (v) => doc.querySelector(`#oiAggregatedConfig input[value="${v}"]`);
  const change = (input) => input.dispatchEvent(new dom.window.Event('change', { bubbles: true }));
  return { doc, state, calls, series, box, change };
}

test('the menu sits in the label and shows the configuration', () => {
  const { doc, box } = setup();
  const details = doc.getElementById('oiAggregatedConfig');
  assert.equal(details.parentElement.id, 'oiAggregatedPanelLabel');
  assert.equal(details.nextElementSibling.id, 'moveUpOiAggregatedPanel');
  assert.equal(details.querySelector('summary').textContent, 'Sources');
  const labels = [...details.querySelectorAll('label')].slice(1).map((l) => l.textContent.trim());
  assert.deepEqual(labels, ['Binance USDT', 'Binance USD', 'Bybit USDT', 'Bybit USD', 'OKX USDT', 'OKX USD', 'Bitget', 'Deribit', 'Huobi', 'Hyperliquid']);
  assert.equal(box('BinanceUSDT').checked, true);
  assert.equal(box('Bybit').checked, false);
  assert.equal(doc.getElementById('oiAggregatedUnit').value, 'btc');
  assert.ok(doc.getElementById('oiAggregatedCoverage'));
});

test('a change resets the series, drops a running load and refreshes with the contracts in list order', () => {
  const { doc, state, calls, series, box, change } = setup();
  box('Bybit').checked = true;
  doc.getElementById('oiAggregatedUnit').value = 'usd';
  change(box('Bybit'));
  assert.deepEqual(plain(state.indicatorParams.oiAggregated), { unit: 'usd', contracts: ['BinanceUSDT', 'Bybit', 'OKX'] });
  assert.deepEqual(plain(state.derivatives.oiAggregatedRaw), []);
  assert.equal(state.derivatives.lastQuery, null);
  assert.equal(state.derivatives.requestToken, 5);
  assert.equal(series.data.length, 0);
  assert.equal(calls.persist, 1);
  assert.deepEqual(plain(calls.refresh), [{ force: true }]);
});

test('unchecking the last checked contract re-checks it and sends nothing', () => {
  const { state, calls, box, change } = setup();
  box('OKX').checked = false;
  change(box('OKX'));
  box('BinanceUSDT').checked = false;
  change(box('BinanceUSDT'));
  assert.equal(box('BinanceUSDT').checked, true);
  assert.deepEqual(plain(state.indicatorParams.oiAggregated.contracts), ['BinanceUSDT']);
  assert.equal(calls.refresh.length, 1, 'only the first change refreshed');
});
