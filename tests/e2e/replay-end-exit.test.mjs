// The end of an episode: the last step keeps every overlay drawn. A real page over the fixture
// market and the exchange fake, in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const END_NOTICE = 'Replay reached the end of this historical event \u2014 press Exit to return to live.';

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1000 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

async function startEpisode(page, preset, tf) {
  await page.click('#btnReplay');
  await page.click(`[data-historic-preset="${preset}"]`);
  await page.click(`[data-historic-timeframe="${tf}"]`);
  await page.click('#replayStartBtn');
  await page.waitForFunction(() => window.KSV_state.state.replay.active, null, { timeout: 30000 });
  await settlePaints(page);
}

// Steps to the episode's last candle with the keys, as a trader does (ten a press with Shift).
async function stepToEnd(page) {
  const left = await page.evaluate(() => {
    const p = window.KSV_replayEngine.getReplayProgress(window.KSV_state.state);
    return p.total - 1 - p.index;
  });
  for (let i = 0; i < Math.floor(left / 10); i++) await page.keyboard.press('Shift+ArrowRight');
  for (let i = 0; i < left % 10; i++) await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => {
    const p = window.KSV_replayEngine.getReplayProgress(window.KSV_state.state);
    return p.index === p.total - 1;
  });
  await settlePaints(page);
}

// Painted pixels of the overlays at the price chart: the liquidation heatmap, the volume
// profile beside the axis, and whether the countdown stands under the last price.
const OVERLAYS = () => {
  const painted = (cv) => {
    if (!cv || !cv.width || !cv.height) return 0;
    const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 20) if (d[i] > 20) n++;
    return n;
  };
  return {
    counter: document.getElementById('replayCounter').textContent,
    heatmap: painted(document.getElementById('heatmap')),
    profile: painted(document.querySelector('.vpvr-side-canvas')),
    countdown: document.getElementById('candleCountdown').classList.contains('visible'),
  };
};

test('at the last candle of a stepped episode the liquidation heatmap, the volume profile and the countdown stay drawn', { timeout: 180000 }, async () => {
  const layout = JSON.stringify({ indicators: { vpvr: true } });
  const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[(l) => localStorage.setItem('ksv_terminal_layout_v1', l), layout]] });
  try {
    assert.equal(await page.evaluate(() => window.KSV_state.state.heatmap.enabled && window.KSV_state.state.indicators.vpvr), true);
    await startEpisode(page, 'ftx-collapse', '4h');
    const first = await page.evaluate(OVERLAYS);
    assert.ok(first.heatmap > 0 && first.profile > 0 && first.countdown, JSON.stringify(first));
    // The revealed bars scroll the view on until the lead-in has left it.
    await stepToEnd(page);
    const last = await page.evaluate(OVERLAYS);
    assert.equal(last.counter, '151/151');
    assert.ok(last.heatmap > 0 && last.profile > 0 && last.countdown, `drawn at the last candle: ${JSON.stringify(last)}`);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((t) => document.getElementById('toast').textContent === t, END_NOTICE);
    await settlePaints(page);
    const after = await page.evaluate(OVERLAYS);
    assert.ok(after.heatmap > 0 && after.profile > 0 && after.countdown, `drawn once the end is reported: ${JSON.stringify(after)}`);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
