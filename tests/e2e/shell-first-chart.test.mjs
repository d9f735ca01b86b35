// The packed page in the real shell: candles come from the fixture market service through
// the fetch bridge and market_get, and the chart draws them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';
import { settlePaintsInPage } from './helpers/charts.mjs';

test('the shell draws BTCUSDT 4h from graphtide-candles relayed by market_get', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 120000 }, async () => {
  const market = await startMarketServer({ handler: marketHandler({ now: Date.now() }) });
  const shots = process.env.KSV_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-shots-'));
  try {
    const [line] = await runShell([`
      const deadline = Date.now() + 20000;
      const drawn = () => window.KSV_actions && window.KSV_actions.candleSeries
        && window.KSV_actions.candleSeries.data().length > 0;
      while (!drawn() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      while (!window.KSV_actions.getState().ui.initialLoadComplete && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      await (${settlePaintsInPage})();
      const data = window.KSV_actions.candleSeries.data();
      return {
        origin: location.origin,
        symbol: window.KSV_actions.getCurrentSymbol(),
        timeframe: document.getElementById('timeframe').value,
        bars: data.length,
        stored: window.KSV_state.state.market.candles.length,
        canvases: document.querySelectorAll('canvas').length,
      };
    `], { marketBase: market.base, screenshotDir: shots });
    assert.equal(line.ok, true, JSON.stringify(line));
    const v = line.value;
    assert.equal(v.origin, 'ksv://app.localhost');
    assert.equal(v.symbol, 'BTCUSDT');
    assert.equal(v.timeframe, '4h');
    assert.ok(v.bars > 100, `bars drawn: ${v.bars}`);
    assert.ok(v.canvases > 0);
    const relayed = market.requests.filter((r) => r.endpoint === 'graphtide-candles');
    assert.ok(relayed.length > 0, 'graphtide-candles went through the relay');
    assert.ok(relayed.every((r) => r.headers.some(([k, val]) => k.toLowerCase() === 'x-ksv-graphtide-request' && val === '1')));
    assert.ok(fs.statSync(path.join(shots, 'load-0.png')).size > 10000);
  } finally {
    await market.close();
  }
});
