// Bar replay from its drawer and toolbar, and alerts from their drawer, in a real page over the
// fixture market, the exchange fake and (for alerts) the loopback account service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { recordCharts } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(os.tmpdir(), 'ksv-e2e-replay-alerts');
const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

let fixtures;
let site;
let browser;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 900 } });
  ({ site, browser } = fixtures);
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await fixtures?.close();
});

async function openTerminal({ query = '' } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  for (const rel of ['js/ui/profile-modal.js', 'js/ui/market-sessions-ui.js']) {
    if (!fs.existsSync(path.join(WEB, rel))) {
      await page.route(`${site.url}/${rel}`, (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
    }
  }
  await page.addInitScript(recordCharts);
  // Storage starts empty once per page; a reload keeps the session.
  await page.addInitScript(() => {
    try {
      if (!sessionStorage.getItem('__e2e')) {
        localStorage.clear();
        sessionStorage.clear();
        sessionStorage.setItem('__e2e', '1');
      }
    } catch { /* none */ }
  });
  await page.goto(`${site.url}/${query}`);
  await waitReady(page);
  return { page, errors };
}

async function waitReady(page) {
  await page.waitForFunction(() => {
    const a = window.KSV_actions;
    const s = a && a.getState();
    return s && s.ui.initialLoadComplete && !document.querySelector('.app').classList.contains('is-initial-loading')
      && a.candleSeries.data().length > 0 && !(s.transition && s.transition.active);
  }, null, { timeout: 20000 });
  await settle(page);
}

async function settle(page) {
  await page.waitForTimeout(200);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const snapshot = (page) => page.evaluate(() => {
  const a = window.KSV_actions;
  const s = a.getState();
  const bars = a.candleSeries.data();
  return {
    active: s.replay.active, playing: s.replay.playing, source: s.replay.source, speed: s.replay.speed,
    cursor: s.replay.cursorTimeSec, start: s.replay.startTimeSec, shown: s.market.candles.length,
    bars: bars.length, lastBar: bars.at(-1)?.time, timeframe: document.getElementById('timeframe').value,
    counter: document.getElementById('replayCounter').textContent,
    stamp: document.getElementById('replayTimestamp').textContent,
    toolbarOpen: document.getElementById('replayToolbar').classList.contains('open'),
    live: s.market.liveCandles.length, liveLast: s.market.liveCandles.at(-1)?.time,
  };
});

test('a historic episode starts from the drawer, plays at 50x bar by bar, survives a reload and exits to the live chart', async () => {
  const { page, errors } = await openTerminal();
  try {
    const before = await snapshot(page);
    await page.click('#btnReplay');
    await page.waitForSelector('#replayDrawer.open');
    assert.equal(await page.isDisabled('#replayStartBtn'), true, 'nothing chosen yet');
    await page.click('[data-historic-preset="covid-crash"]');
    await page.waitForSelector('#replayHistoricTimeframePicker:not([hidden])');
    await page.click('[data-historic-timeframe="4h"]');
    await page.screenshot({ path: path.join(SHOTS, 'drawer-preset.png') });
    await page.click('#replayStartBtn');
    await page.waitForFunction(() => window.KSV_actions.getState().replay.active, null, { timeout: 15000 });
    await settle(page);
    const started = await snapshot(page);
    const covidStart = Date.UTC(2020, 2, 5) / 1000;
    assert.equal(started.source, 'preset');
    assert.equal(started.start, covidStart);
    assert.equal(started.shown, 151, 'the 150-candle lead-in is revealed at once');
    assert.equal(started.bars, 151);
    assert.equal(started.lastBar, covidStart);
    assert.equal(started.timeframe, '4h');
    assert.equal(started.counter, `1/${15 * 6 + 1}`);
    assert.ok(started.toolbarOpen);
    assert.equal(started.live, before.live, 'the live history is untouched');
    assert.equal(await page.evaluate(() => document.getElementById('replayDrawer').classList.contains('open')), false);
    await page.screenshot({ path: path.join(SHOTS, 'episode-start.png') });

    // 50x from the toolbar: one bar per step, the volume and RSI panels follow every bar.
    await page.evaluate(() => {
      const s = window.KSV_state.state;
      s.indicators.rsi = true;
      window.KSV_actions.applyIndicatorsUi();
      window.KSV_actions.applyDerivativePanelsVisibility();
      window.__steps = [];
      const series = window.KSV_actions.candleSeries;
      const ui = window.KSV_ui;
      const onStep = ui.onReplayStep;
      ui.onReplayStep = function () {
        const r = window.KSV_state.state.replay;
        window.__steps.push({
          n: series.data().length, cursor: r.cursorTimeSec, revealed: r.candles.length,
        });
        return onStep.apply(this, arguments);
      };
    });
    await page.click('[data-replay-speeds="toolbar"] [data-replay-speed="50"]');
    await page.click('#replayPlayPause');
    await page.waitForFunction(() => window.__steps.length >= 30, null, { timeout: 10000 });
    await page.click('#replayPlayPause');
    await settle(page);
    const played = await page.evaluate(() => {
      const s = window.KSV_actions.getState();
      // A panel's main series is drawn as a history part and a one-point tail (the first two).
      const data = (id) => {
        const rec = window.__charts.find((r) => r.id === id);
        const byTime = new Map();
        for (const x of rec ? rec.series.slice(0, 2) : []) for (const p of x.data()) byTime.set(p.time, p);
        return [...byTime.values()].sort((a, b) => a.time - b.time);
      };
      const rsi = data('chartRsiContainer');
      const volume = data('chartVolume');
      return {
        steps: window.__steps, playing: s.replay.playing, speed: s.replay.speed,
        rsi: rsi.length, rsiLast: rsi.at(-1)?.time, rsiValues: rsi.filter((p) => Number.isFinite(p.value)).length,
        shown: s.market.candles.length, last: s.market.candles.at(-1).time,
        volume: volume.length, volumeLast: volume.at(-1)?.time,
      };
    });
    assert.equal(played.playing, false);
    assert.equal(played.speed, 50);
    for (let i = 1; i < played.steps.length; i++) {
      assert.equal(played.steps[i].n, played.steps[i - 1].n + 1, `step ${i} adds exactly one bar`);
      assert.equal(played.steps[i].cursor - played.steps[i - 1].cursor, 14400);
    }
    assert.equal(played.volume, played.shown, 'one volume bar per revealed candle');
    assert.equal(played.volumeLast, played.last);
    assert.equal(played.rsiLast, played.last, 'the RSI panel ends at the revealed bar');
    assert.ok(played.rsiValues > 100);
    await settle(page);
    const afterPlay = await snapshot(page);
    assert.match(afterPlay.counter, /^\d+\/91$/);
    assert.equal(afterPlay.bars, afterPlay.shown);
    await page.screenshot({ path: path.join(SHOTS, 'episode-played.png') });

    // The session comes back after a reload, paused at the same bar and speed.
    // Hiding the page writes the session at once, whatever the throttle.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
      delete document.hidden;
    });
    const record = await page.evaluate(() => JSON.parse(sessionStorage.getItem('ksv_terminal_replay_session_v1')));
    assert.equal(record.version, 1);
    assert.equal(record.source, 'preset');
    assert.equal(record.presetId, 'covid-crash');
    assert.equal(record.cursorTimeSec, afterPlay.cursor);
    assert.equal(record.previousTimeframe, '4h');
    await page.reload();
    await waitReady(page);
    await page.waitForFunction(() => window.KSV_actions.getState().replay.active, null, { timeout: 15000 });
    await settle(page);
    const restored = await snapshot(page);
    assert.equal(restored.cursor, afterPlay.cursor);
    assert.equal(restored.start, covidStart);
    assert.equal(restored.speed, 50);
    assert.equal(restored.playing, false);
    assert.equal(restored.lastBar, afterPlay.cursor);
    assert.equal(restored.counter, afterPlay.counter);
    assert.ok(restored.toolbarOpen);
    await page.screenshot({ path: path.join(SHOTS, 'episode-restored.png') });

    // Exit: the live chart is back, the record is gone.
    await page.click('#replayExitBtn');
    await settle(page);
    const exited = await snapshot(page);
    assert.equal(exited.active, false);
    assert.equal(exited.toolbarOpen, false);
    assert.equal(exited.liveLast, before.liveLast);
    assert.ok(exited.bars >= exited.live);
    assert.equal(exited.timeframe, '4h');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('ksv_terminal_replay_session_v1')), null);
    await page.screenshot({ path: path.join(SHOTS, 'episode-exited.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
