// The footer's connection status in Chromium, read in every animation frame: a timeframe or symbol
// change only replaces the live kline stream (the old socket closed on purpose, the new one
// connecting), so the label never reads "Offline" on the way, also when the new stream's first
// address form is refused; a drop the page did not ask for reads "Offline" until the stream is
// back. A replay reads "Replay" throughout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';

let fixtures;
before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});
after(async () => { await fixtures?.close(); });

// In the page: the footer label of every animation frame, with the live socket's address and state.
function labelSampler() {
  let frames = null;
  const sample = () => {
    const ws = window.KSV_state && window.KSV_state.state.live.ws;
    frames.push({
      at: Math.round(performance.now()),
      label: document.getElementById('systemStatusLabel').textContent,
      socket: ws ? `${ws.url.replace(/^wss?:\/\/[^/]+/, '')} ${ws.readyState}` : null,
    });
  };
  const tick = () => {
    if (!frames) return;
    sample();
    requestAnimationFrame(tick);
  };
  window.__labels = {
    start() { frames = []; sample(); requestAnimationFrame(tick); },
    stop() { const out = frames; sample(); frames = null; return out; },
  };
}

// Resolves once the kline stream of `name` is open in the page, its load is over and a few frames
// have been drawn since.
async function streamOpen(page, name) {
  await page.waitForFunction((n) => {
    const s = window.KSV_state && window.KSV_state.state;
    const ws = s && s.live.ws;
    return ws && ws.readyState === 1 && ws.url.includes(n) && !(s.transition && s.transition.active)
      && document.getElementById('systemStatusLabel').textContent === 'Live data';
  }, name, { timeout: 20000 });
  await page.evaluate(() => new Promise((r) => { let n = 6; const f = () => (--n ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); }));
}

const select = (page, id, value) => page.evaluate(([i, v]) => {
  const el = document.getElementById(i);
  el.value = v;
  el.dispatchEvent(new Event('change', { bubbles: true }));
}, [id, value]);

// The frames' labels, each run of equal ones once, with the socket seen at its start.
const runs = (frames) => frames.filter((f, i) => !i || f.label !== frames[i - 1].label).map((f) => `${f.label} (${f.socket})`);

test('a timeframe or symbol change never shows "Offline"; a real drop does until the stream is back', { timeout: 120000 }, async () => {
  const { exchange } = fixtures;
  const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[labelSampler]] });
  try {
    await streamOpen(page, 'btcusdt@kline_4h');
    const changes = [
      ['4h to 1h', () => select(page, 'timeframe', '1h'), 'btcusdt@kline_1h'],
      // The new stream's first address form refused: the second one takes over 300 ms later.
      ['1h to 4h, first form refused', async () => {
        exchange.refuse((p) => p.startsWith('/market/ws/btcusdt@kline_4h'), { times: 1 });
        await select(page, 'timeframe', '4h');
      }, 'btcusdt@kline_4h'],
      ['BTCUSDT to ETHUSDT', () => select(page, 'symbolSelect', 'ETHUSDT'), 'ethusdt@kline_4h'],
      ['ETHUSDT to BTCUSDT, two forms refused', async () => {
        exchange.refuse((p) => /^\/(market\/ws|stream)/.test(p) && p.includes('btcusdt@kline_4h'), { times: 2 });
        await select(page, 'symbolSelect', 'BTCUSDT');
      }, 'btcusdt@kline_4h'],
    ];
    for (const [name, change, stream] of changes) {
      await page.evaluate(() => window.__labels.start());
      await change();
      await streamOpen(page, stream);
      const frames = await page.evaluate(() => window.__labels.stop());
      assert.ok(frames.length > 5, `${name}: frames sampled (${frames.length})`);
      assert.ok(frames.some((f) => f.socket === null || !f.socket.includes(stream)), `${name}: the stream was replaced while sampled`);
      assert.deepEqual(runs(frames).filter((r) => !r.startsWith('Live data')), [], `${name}: ${runs(frames).join(' -> ')}`);
    }

    // Cut by the network: "Offline" at once, through the reconnect's pause, until it is open again.
    await page.evaluate(() => window.__labels.start());
    assert.equal(exchange.drop('btcusdt@kline_4h'), 1);
    await page.waitForFunction(() => document.getElementById('systemStatusLabel').textContent === 'Offline', null, { timeout: 5000 });
    await streamOpen(page, 'btcusdt@kline_4h');
    const dropped = await page.evaluate(() => window.__labels.stop());
    const offline = dropped.filter((f) => f.label === 'Offline');
    assert.ok(offline.length >= 10, `Offline through the reconnect's pause: ${runs(dropped).join(' -> ')}`);
    assert.deepEqual(runs(dropped).map((r) => r.split(' (')[0]), ['Live data', 'Offline', 'Live data']);

    // A replay reads "Replay" in every frame while the stream behind it drops.
    await page.click('#btnReplay');
    await page.click('[data-historic-preset="covid-crash"]');
    await page.click('[data-historic-timeframe="4h"]');
    await page.click('#replayStartBtn');
    await page.waitForFunction(() => window.KSV_actions.getState().replay.active, null, { timeout: 20000 });
    await page.evaluate(() => window.__labels.start());
    exchange.drop('btcusdt@kline_4h');
    await page.waitForFunction(() => { const ws = window.KSV_state.state.live.ws; return ws && ws.readyState === 1; }, null, { timeout: 20000 });
    const replaying = await page.evaluate(() => window.__labels.stop());
    assert.deepEqual([...new Set(replaying.map((f) => f.label))], ['Replay']);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
