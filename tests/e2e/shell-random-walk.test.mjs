// The seeded random walk of a trader's actions in the real program (WebKitGTK, through the test
// harness) over the loopback market service and exchange fake: the same walk and checks as
// random-walk.test.mjs, input as DOM events, the window size and screenshots through the
// harness. Seed and length from KSV_WALK_SEED and KSV_WALK_STEPS (`make walk`), else the CI walk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { HAVE_HARNESS, runShell, exchangeInitScript } from './helpers/shell-harness.mjs';
import { recordCharts } from './helpers/charts.mjs';
import { randomWalk, walkScript, describeWalkFailures } from './helpers/random-walk.mjs';
import { WALK, WALK_SKIP, rarelyTouched } from './helpers/walk-settings.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(process.env.KSV_SCREENSHOT_DIR || os.tmpdir(), 'ksv-walk-webkit');

test(`a random walk of ${WALK.steps} actions (seed ${WALK.seed}) in the real program keeps the screen sound after every action`, { skip: WALK_SKIP || (!HAVE_HARNESS && 'needs the test build'), timeout: WALK.timeoutMs - 30000 }, async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  const [width, height] = WALK.size;
  const market = await startMarketServer({ handler: marketHandler({ now: () => NOW }) });
  const exchange = await startExchangeFake({ now: () => NOW });
  try {
    const label = `webkit-${width}x${height}`;
    const started = Date.now();
    const [line] = await runShell([`
      const deadline = Date.now() + 120000;
      const ready = () => window.KSV_actions && window.KSV_actions.getState().ui.initialLoadComplete
        && window.KSV_actions.candleSeries.data().length > 0;
      while (!ready() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      if (!ready()) return { error: 'the terminal did not show its chart' };
      return await ${walkScript(randomWalk, { label, seed: WALK.seed, steps: WALK.steps, budgetMs: WALK.budgetMs, progress: true, shootEveryStep: WALK.shootEveryStep })};
    `], {
      marketBase: market.base,
      screenshotDir: SHOTS,
      timeoutMs: WALK.budgetMs + 150000,
      env: {
        KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange, `(${recordCharts.toString()})();`),
        KSV_TEST_WINDOW_SIZE: `${width}x${height}`,
        KSV_TEST_HOST_OPS: '1',
      },
    });
    assert.equal(line.ok, true, JSON.stringify(line).slice(0, 2000));
    const report = line.value;
    assert.ok(report.steps, JSON.stringify(report).slice(0, 2000));
    fs.writeFileSync(path.join(SHOTS, `${label}-seed-${WALK.seed}.json`), JSON.stringify(report, null, 1));
    process.stderr.write(`${label}: seed ${WALK.seed}, ${report.steps.length} actions in ${((Date.now() - started) / 1000).toFixed(0)} s\n`);
    assert.equal(describeWalkFailures(report), '');
    if (WALK.coverage) assert.deepEqual(rarelyTouched(report), [], 'actions the walk touched less than twice');
  } finally {
    await exchange.close();
    await market.close();
  }
});
