// The footer of the page that holds two cells in Chromium, read in every animation frame: while
// one cell replays it reads "Replay", as a single chart's does, and after that cell's Exit it
// reads "Live data" again.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite } from './helpers/terminal-site.mjs';

let t;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1024, height: 640 } });
});
test.after(async () => { if (t) await t.close(); });

const label = (page) => page.evaluate(() => document.getElementById('systemStatusLabel').textContent);
const labelIs = (page, text) => page.waitForFunction((x) => document.getElementById('systemStatusLabel').textContent === x, text, { timeout: 30000 });

function labelSampler() {
  let frames = null;
  const tick = () => {
    if (!frames) return;
    frames.push(document.getElementById('systemStatusLabel').textContent);
    requestAnimationFrame(tick);
  };
  window.__labels = {
    start() { frames = []; requestAnimationFrame(tick); },
    stop() { const out = frames; frames = null; return out; },
  };
}

test('while one of two cells replays the window\'s footer reads "Replay"; after its Exit, "Live data"', { timeout: 180000 }, async () => {
  const page = await t.browser.context.newPage();
  await page.addInitScript(() => localStorage.setItem('ksv_market_context_visible', '0'));
  await page.addInitScript(labelSampler);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  try {
    await page.goto(`${t.site.url}/`);
    await labelIs(page, 'Live data');
    await page.click('#layoutSwitch .layout-opt[data-layout="2"]');
    await page.waitForFunction(() => {
      const frames = Array.from(document.querySelectorAll('#multiGrid iframe'));
      return frames.length === 2 && frames.every((f) => {
        const s = f.contentWindow && f.contentWindow.KSV_state && f.contentWindow.KSV_state.state;
        return s && s.ui.initialLoadComplete && s.live.ws && s.live.ws.readyState === 1;
      });
    }, null, { timeout: 90000 });
    await labelIs(page, 'Live data');

    const cell = page.frames().find((f) => f.url().includes('cell=0'));
    await cell.click('#btnReplay');
    await cell.click('[data-historic-preset="covid-crash"]');
    await cell.click('[data-historic-timeframe="4h"]');
    await cell.click('#replayStartBtn');
    await cell.waitForFunction(() => window.KSV_actions.getState().replay.active, null, { timeout: 30000 });
    await labelIs(page, 'Replay');
    assert.match(await page.getAttribute('#systemDot', 'title'), /^Replay \(live stream connected\)$/);

    // Every frame of a few played steps reads "Replay", and so it stays until the Exit.
    await page.evaluate(() => window.__labels.start());
    await cell.click('#replayPlayPause');
    await cell.waitForFunction(() => {
      const r = window.KSV_actions.getState().replay;
      return r.candles.length >= 3 + (window.__startLen ??= r.candles.length);
    }, null, { timeout: 30000 });
    await cell.click('#replayPlayPause');
    await cell.click('#replayExitBtn');
    await cell.waitForFunction(() => !window.KSV_actions.getState().replay.active, null, { timeout: 30000 });
    await labelIs(page, 'Live data');
    const seen = await page.evaluate(() => window.__labels.stop());
    const runs = seen.filter((l, i) => !i || l !== seen[i - 1]);
    assert.deepEqual(runs, ['Replay', 'Live data']);
    assert.equal(await label(page), 'Live data');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
