// The page's recovery line under the price chart and its triggers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

function page(reload) {
  const w = loadScripts(['js/core/data-recovery.js'], { dom: '<div id="mainPlot"></div>' });
  const state = { market: { candles: [{ time: 1000 }], recoveryInFlight: false }, derivatives: { loading: false }, live: {}, replay: {} };
  const reloads = [];
  const engine = w.KSV_dataRecovery.install({
    state,
    reload: (o) => { reloads.push(o); return reload(o); },
    context: () => 'BTCUSDT|binance|4h',
    interval: () => 14400,
    doc: w.document,
    win: w,
    plot: w.document.getElementById('mainPlot'),
  });
  const box = w.document.querySelector('#mainPlot .market-recovery-status');
  return { w, engine, reloads, box, state };
}

test('a failed recovery shows the line with Retry, and Retry runs a full-window one that clears it', async () => {
  let fail = true;
  const p = page(async () => { if (fail) throw new Error('service down'); });
  const warn = p.w.console.warn;
  p.w.console.warn = () => {};
  try {
    assert.equal(p.box.hidden, true, 'hidden at first');
    assert.equal(p.box.getAttribute('role'), 'status');
    assert.equal(await p.engine.recover('online', { force: true }), false);
    assert.equal(p.box.hidden, false);
    assert.equal(p.box.querySelector('span').textContent, 'Some data could not be refreshed.');
    const retry = p.box.querySelector('button');
    assert.equal(retry.hidden, false);
    fail = false;
    retry.click();
    while (p.reloads.length < 2 || p.state.market.recoveryInFlight) await new Promise((r) => setTimeout(r, 5));
    await new Promise((r) => setTimeout(r, 0));
    assert.equal(p.reloads[1].resume, true);
    assert.equal('resumeFromTimeSec' in p.reloads[1], false, 'full window');
    assert.equal(p.box.hidden, true);
    assert.equal(retry.hidden, true);
  } finally {
    p.w.console.warn = warn;
  }
});

test('the network coming back starts a forced recovery of the recent bars', async () => {
  const p = page(async () => {});
  p.w.dispatchEvent(new p.w.Event('online'));
  while (p.reloads.length < 1) await new Promise((r) => setTimeout(r, 5));
  assert.equal(p.reloads[0].silent, true);
  assert.equal(p.reloads[0].resumeFromTimeSec, 1000 - 2 * 14400);
});
