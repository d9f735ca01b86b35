// A seeded random walk of a trader's actions in Chromium over the loopback market and exchange
// (helpers/random-walk.mjs), with the screen checked after every action. The seed and the step
// count come from KSV_WALK_SEED and KSV_WALK_STEPS (`make walk`); the fixed CI walk must touch
// every action at least twice. A failure names the seed, the step and the actions up to it, and
// leaves the step's screenshot in KSV_SCREENSHOT_DIR (or the temp folder).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { recordCharts } from './helpers/charts.mjs';
import { randomWalk, walkScript, describeWalkFailures } from './helpers/random-walk.mjs';
import { WALK, WALK_SKIP, rarelyTouched } from './helpers/walk-settings.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(process.env.KSV_SCREENSHOT_DIR || os.tmpdir(), 'ksv-walk-chromium');

let fixtures;
before(async () => {
  if (WALK_SKIP) return;
  fixtures = await openTerminalSite({ now: () => NOW });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
  fs.mkdirSync(SHOTS, { recursive: true });
});
after(async () => {
  await fixtures?.close();
});

test(`a random walk of ${WALK.steps} actions (seed ${WALK.seed}) keeps the screen sound after every action`, { skip: WALK_SKIP, timeout: WALK.timeoutMs }, async () => {
  const [width, height] = WALK.size;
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
      else if (op === 'press') await page.keyboard.press(a[0]);
      else if (op === 'resize') await page.setViewportSize({ width: a[0], height: a[1] });
      else if (op === 'shot') await page.screenshot({ path: path.join(SHOTS, `${a[0]}.png`), timeout: 15000 }).catch(() => {});
      else if (op === 'log' && process.env.KSV_SESSION_LOG) process.stderr.write(`${a[0]}\n`);
      return true;
    });
    // A loaded machine takes a while to start the page.
    await page.goto(`${fixtures.site.url}/`, { timeout: 120000 });
    await page.waitForFunction(() => window.KSV_actions && window.KSV_actions.getState().ui.initialLoadComplete
      && window.KSV_actions.candleSeries.data().length > 0, null, { timeout: 120000 });
    const label = `chromium-${width}x${height}`;
    const started = Date.now();
    const report = await page.evaluate(walkScript(randomWalk, { label, seed: WALK.seed, steps: WALK.steps, shootEveryStep: WALK.shootEveryStep }));
    fs.writeFileSync(path.join(SHOTS, `${label}-seed-${WALK.seed}.json`), JSON.stringify(report, null, 1));
    process.stderr.write(`${label}: seed ${WALK.seed}, ${report.steps.length} actions in ${((Date.now() - started) / 1000).toFixed(0)} s\n`);
    assert.equal(describeWalkFailures(report), '');
    assert.deepEqual(errors, []);
    if (WALK.coverage) assert.deepEqual(rarelyTouched(report), [], 'actions the walk touched less than twice');
  } finally {
    await page.close();
  }
});
