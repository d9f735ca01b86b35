// Every shown panel's overlay canvas (the crosshair, its time tag, the vertical lines) covers
// its panel exactly, also after the panel that carries the time labels has changed: the labels'
// strip moves from one panel to another with its height, a frame or two after the switch. A
// stale overlay put the crosshair's time tag above the axis of the new lowest panel and let the
// former one paint over the panel below it. A real page over the fixture market, in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);

let fixtures;
before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1024, height: 640 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});
after(async () => {
  await fixtures?.close();
});

// The shown panels whose overlay canvas is not the panel's height, and whether exactly the lowest
// shown panel carries the time labels' mark (the handover has ended).
const READ = () => {
  const panels = [...document.querySelectorAll('.panels > .panel')].filter((p) => p.getBoundingClientRect().height > 0 && getComputedStyle(p).display !== 'none');
  const wrong = [];
  for (const p of panels) {
    const cv = p.querySelector(':scope canvas.overlay-layer');
    if (!cv) continue;
    const ph = p.getBoundingClientRect().height;
    const ch = cv.getBoundingClientRect().height;
    if (Math.abs(ph - ch) > 1.5) wrong.push(`${p.id}: overlay ${ch.toFixed(0)} px high in a panel of ${ph.toFixed(0)} px`);
  }
  const marked = panels.filter((p) => p.classList.contains('has-time-axis')).map((p) => p.id);
  const lowest = panels[panels.length - 1];
  return { wrong, settled: !!lowest && marked.length === 1 && marked[0] === lowest.id, lowest: lowest && lowest.id, marked };
};

// Each step switches one panel; the stack is full at this size, so the lowest panel's extra
// height for the labels comes from the others.
const STEPS = [
  ['toggleRsi', 'RSI, the new lowest'],
  ['toggleLongShort', 'a data panel above it'],
  ['toggleM2', 'another data panel'],
  ['toggleHashRate', 'another'],
  ['toggleTakerDeltaPctl', 'an order-flow slot, the new lowest'],
  ['toggleTakerDeltaPctl', 'the slot switched off again'],
  ['toggleRsi', 'the lowest switched off'],
];

test('every panel\'s overlay keeps its panel\'s height as the time labels move to another panel', { timeout: 180000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    for (const [id, what] of STEPS) {
      await page.evaluate((i) => document.getElementById(i).click(), id);
      await page.waitForFunction(() => {
        const panels = [...document.querySelectorAll('.panels > .panel')].filter((p) => p.getBoundingClientRect().height > 0 && getComputedStyle(p).display !== 'none');
        const marked = panels.filter((p) => p.classList.contains('has-time-axis'));
        return marked.length === 1 && marked[0] === panels[panels.length - 1];
      }, null, { timeout: 30000 });
      await settlePaints(page);
      const seen = await page.evaluate(READ);
      assert.deepEqual(seen.wrong, [], `after ${id} (${what}), the lowest ${seen.lowest}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
