// One trader's session in the real program (WebKitGTK, through the test harness) over the
// loopback market service and exchange fake: the same walk and screen checks as the Chromium
// session test, at the window's usual and smallest sizes, with the window resized by the
// harness. A failed step leaves its screenshot in KSV_SCREENSHOT_DIR (or the temp folder).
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
import { sessionWalk, walkScript, describeFailures } from './helpers/session-walk.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(process.env.KSV_SCREENSHOT_DIR || os.tmpdir(), 'ksv-session-webkit');
// KSV_SESSION_SHOTS=all keeps a screenshot of every step, for looking the session over.
const SHOOT_EVERY_STEP = process.env.KSV_SESSION_SHOTS === 'all';

for (const [width, height, resizeTo] of [[1600, 1000, [1280, 800]], [1024, 640, [1280, 800]]]) {
  test(`a trader's session in the real program at ${width}x${height} keeps the screen sound after every step`, { skip: !HAVE_HARNESS && 'needs the test build', timeout: 480000 }, async () => {
    fs.mkdirSync(SHOTS, { recursive: true });
    const market = await startMarketServer({ handler: marketHandler({ now: () => NOW }) });
    const exchange = await startExchangeFake({ now: () => NOW });
    try {
      const label = `webkit-${width}x${height}`;
      const [line] = await runShell([`
        const deadline = Date.now() + 40000;
        const ready = () => window.KSV_actions && window.KSV_actions.getState().ui.initialLoadComplete
          && window.KSV_actions.candleSeries.data().length > 0;
        while (!ready() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
        if (!ready()) return { error: 'the terminal did not show its chart' };
        return await ${walkScript(sessionWalk, { label, resizeTo, shootEveryStep: SHOOT_EVERY_STEP })};
      `], {
        marketBase: market.base,
        screenshotDir: SHOTS,
        timeoutMs: 450000,
        env: {
          KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange, `(${recordCharts.toString()})();`),
          KSV_TEST_WINDOW_SIZE: `${width}x${height}`,
          KSV_TEST_HOST_OPS: '1',
        },
      });
      assert.equal(line.ok, true, JSON.stringify(line).slice(0, 2000));
      const report = line.value;
      fs.writeFileSync(path.join(SHOTS, `${label}.json`), JSON.stringify(report, null, 1));
      assert.ok(report.steps, JSON.stringify(report));
      assert.equal(describeFailures(report), '');
    } finally {
      await exchange.close();
      await market.close();
    }
  });
}
