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
      await page.exposeFunction('__ksvHostCall', async (op, ...a) => {
        if (op === 'click') await page.mouse.click(a[0], a[1]);
        else if (op === 'move') await page.mouse.move(a[0], a[1]);
        else if (op === 'drag') {
          await page.mouse.move(a[0], a[1]);
          await page.mouse.down();
          await page.mouse.move(a[2], a[3], { steps: 8 });
          await page.mouse.up();
        } else if (op === 'wheel') {
          await page.mouse.move(a[0], a[1]);
          await page.mouse.wheel(0, a[2]);
        } else if (op === 'type') await page.keyboard.type(a[0]);
        else if (op === 'resize') await page.setViewportSize({ width: a[0], height: a[1] });
        else if (op === 'shot') await page.screenshot({ path: path.join(SHOTS, `${a[0]}.png`), timeout: 15000 }).catch(() => {});
        else if (op === 'log' && process.env.KSV_SESSION_LOG) process.stderr.write(`${a[0]}\n`);
        return true;
      });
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
