// One trader's session in Chromium over the loopback market and exchange: panels, drawers,
// themes, timeframe, symbol, cycle comparison, grid, pan, zoom, replay, typing and a window
// resize, with the screen checked after every step (helpers/session-walk.mjs), at the window's
// usual and smallest sizes. A failed step leaves its screenshot in KSV_SCREENSHOT_DIR (or the
// temp folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { recordCharts } from './helpers/charts.mjs';
import { exposeHostInput } from './helpers/host-input.mjs';
import { sessionWalk, walkScript, describeFailures } from './helpers/session-walk.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(process.env.KSV_SCREENSHOT_DIR || os.tmpdir(), 'ksv-session-chromium');
// KSV_SESSION_SHOTS=all keeps a screenshot of every step, for looking the session over.
const SHOOT_EVERY_STEP = process.env.KSV_SESSION_SHOTS === 'all';

let fixtures;
before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
  fs.mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await fixtures?.close();
});

for (const [width, height, resizeTo] of [[1600, 1000, [1280, 800]], [1024, 640, [1280, 800]]]) {
  test(`a trader's session at ${width}x${height} keeps the screen sound after every step`, { timeout: 300000 }, async () => {
    const page = await fixtures.browser.context.newPage();
    try {
      await page.setViewportSize({ width, height });
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
      await page.addInitScript(recordCharts);
      await exposeHostInput(page, SHOTS);
      await page.goto(`${fixtures.site.url}/`);
      await page.waitForFunction(() => window.KSV_actions && window.KSV_actions.getState().ui.initialLoadComplete
        && window.KSV_actions.candleSeries.data().length > 0, null, { timeout: 30000 });
      const report = await page.evaluate(walkScript(sessionWalk, { label: `chromium-${width}x${height}`, resizeTo, shootEveryStep: SHOOT_EVERY_STEP }));
      fs.writeFileSync(path.join(SHOTS, `chromium-${width}x${height}.json`), JSON.stringify(report, null, 1));
      assert.equal(describeFailures(report), '');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
}
