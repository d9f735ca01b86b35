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
import { exposeHostInput } from './helpers/host-input.mjs';
import { randomWalk, walkScript, describeWalkFailures } from './helpers/random-walk.mjs';
import { WALK, WALK_SKIP, rarelyTouched } from './helpers/walk-settings.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const STALL_MS = 6 * 60000;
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

test(`a random walk of ${WALK.steps} actions (seed ${WALK.seed}) keeps the screen sound after every action`, { skip: WALK_SKIP, timeout: WALK.timeoutMs - 30000 }, async () => {
  const [width, height] = WALK.size;
  const page = await fixtures.browser.context.newPage();
  try {
    await page.setViewportSize({ width, height });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
    await page.addInitScript(recordCharts);
    // A page that stops answering (a script that never yields) stalls the walk's evaluate for
    // good: the test ends once no step has been logged for minutes, naming the last one.
    let lastStep = 'none';
    let lastAt = Date.now();
    await exposeHostInput(page, SHOTS, (line) => { lastStep = line; lastAt = Date.now(); });
    // A loaded machine takes a while to start the page.
    await page.goto(`${fixtures.site.url}/`, { timeout: 120000 });
    await page.waitForFunction(() => window.KSV_actions && window.KSV_actions.getState().ui.initialLoadComplete
      && window.KSV_actions.candleSeries.data().length > 0, null, { timeout: 120000 });
    const label = `chromium-${width}x${height}`;
    const started = Date.now();
    let watch;
    const stalled = new Promise((_, reject) => {
      watch = setInterval(() => {
        if (Date.now() - lastAt > STALL_MS) reject(new Error(`the walk logged no step for ${STALL_MS / 60000} minutes; the last: ${lastStep}`));
      }, 5000);
    });
    const report = await Promise.race([
      page.evaluate(walkScript(randomWalk, { label, seed: WALK.seed, steps: WALK.steps, budgetMs: WALK.budgetMs, shootEveryStep: WALK.shootEveryStep })),
      stalled,
    ]).finally(() => clearInterval(watch));
    fs.writeFileSync(path.join(SHOTS, `${label}-seed-${WALK.seed}.json`), JSON.stringify(report, null, 1));
    process.stderr.write(`${label}: seed ${WALK.seed}, ${report.steps.length} actions in ${((Date.now() - started) / 1000).toFixed(0)} s\n`);
    assert.equal(describeWalkFailures(report), '');
    assert.deepEqual(errors, []);
    if (WALK.coverage) assert.deepEqual(rarelyTouched(report), [], 'actions the walk touched less than twice');
  } finally {
    await page.close();
  }
});
