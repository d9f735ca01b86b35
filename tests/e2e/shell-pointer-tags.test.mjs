// The pointer's tags in the real window, with the pointer moved through the X server: the
// crosshair's price tag half over the candle countdown hides it whole, and once the pointer has
// jumped from the chart onto the watchlist nothing of it is painted on the charts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { HAVE_HARNESS, runShell, exchangeInitScript, HOST_OPS_SCRIPT as HELPERS } from './helpers/shell-harness.mjs';
import { settlePaintsInPage } from './helpers/charts.mjs';

const SHOTS = process.env.KSV_SCREENSHOT_DIR || path.join(os.tmpdir(), 'ksv-e2e-shell-pointer-tags');

const SCRIPT = `
${HELPERS}
  const byId = (id) => document.getElementById(id);
  await wait(() => window.KSV_actions && window.KSV_actions.candleSeries && window.KSV_actions.candleSeries.data().length > 0
    && !document.querySelector('.initial-loading-overlay.is-visible'), 'the chart');
  const out = {};
  try {
    const settle = ${settlePaintsInPage};
    await settle();
    await wait(() => byId('candleCountdown').classList.contains('visible'), 'the countdown');
    // Each row of the countdown, as painted over on the price chart's overlay or not.
    const countdownRows = () => {
      const cd = byId('candleCountdown').getBoundingClientRect();
      const cv = byId('overlay');
      const box = cv.getBoundingClientRect();
      const k = cv.width / box.width;
      const g = cv.getContext('2d');
      const x = Math.round((cd.left - box.left + 4) * k);
      const rows = [];
      for (let y = Math.ceil((cd.top - box.top) * k) + 1; y < Math.floor((cd.bottom - box.top) * k) - 1; y++) rows.push(g.getImageData(x, y, 1, 1).data[3] === 255 ? '#' : '.');
      return rows.join('');
    };
    // Painted columns of the overlay's row a fifth down the plot: the crosshair's vertical line.
    const lineColumns = () => {
      const cv = byId('overlay');
      const k = cv.width / cv.getBoundingClientRect().width;
      const plotW = Math.floor((cv.getBoundingClientRect().width - KSV_actions.mainChart.priceScale('right').width()) * k) - 2;
      const d = cv.getContext('2d').getImageData(0, Math.round(cv.height * 0.2), plotW, 1).data;
      let n = 0;
      for (let x = 0; x < plotW; x++) if (d[x * 4 + 3] > 0) n++;
      return n;
    };
    const main = byId('chartMain').getBoundingClientRect();
    const cd = byId('candleCountdown').getBoundingClientRect();
    const at = { x: Math.round(main.left + KSV_actions.mainChart.paneSize().width * 0.5), y: Math.round((cd.top + cd.bottom) / 2 + 10) };
    const seen = [];
    document.addEventListener('pointermove', (e) => seen.push([e.clientX, e.clientY, e.target.closest('#marketContextPanel') ? 'watchlist' : 'other']), true);
    await host('pointer', at);
    await wait(() => seen.some(([x, y]) => x === at.x && y === at.y), 'the move onto the chart');
    await wait(() => { const c = KSV_state.state.lastCrosshair; return c && c.owner === 'main'; }, 'the crosshair');
    await settle();
    out.countdown = countdownRows();
    out.lineOnChart = lineColumns();
    await host('shot', { name: 'crosshair-over-countdown' });
    // One jump onto the first row of the watchlist.
    const row = [...document.querySelectorAll('#marketContextBody tr')].find((r) => r.getBoundingClientRect().height > 0);
    out.row = !!row;
    if (row) {
      await host('pointer', centre(row));
      await wait(() => seen.some((m) => m[2] === 'watchlist'), 'the move onto the watchlist');
      await settle();
      out.lineOffChart = lineColumns();
      out.countdownOffChart = countdownRows();
      await host('shot', { name: 'pointer-on-watchlist' });
    }
  } catch (err) {
    out.error = String(err);
  }
  return out;
`;

test('in the real window the crosshair\'s price tag hides the countdown it reaches whole, and nothing of the pointer stays once it jumps to the watchlist', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 200000 }, async () => {
  const now = Date.now();
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const exchange = await startExchangeFake({ now: () => now });
  fs.mkdirSync(SHOTS, { recursive: true });
  try {
    const [line] = await runShell([SCRIPT], {
      marketBase: market.base,
      screenshotDir: SHOTS,
      timeoutMs: 170000,
      env: { KSV_TEST_HOST_OPS: '1', KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange), KSV_TEST_WINDOW_SIZE: '1280x800' },
    });
    assert.equal(line.ok, true, JSON.stringify(line));
    const v = line.value;
    assert.equal(v.error, undefined, JSON.stringify(v));
    assert.ok(v.countdown.includes('#'), `the crosshair's tag reaches the countdown: ${v.countdown}`);
    assert.ok(!v.countdown.includes('.'), `rows of the countdown show beside the crosshair's tag: ${v.countdown}`);
    assert.ok(v.lineOnChart > 0, 'the crosshair\'s line is painted while the pointer is on the chart');
    assert.ok(v.row, 'a watchlist row to move to');
    assert.equal(v.lineOffChart, 0, 'the crosshair\'s line stays painted after the pointer jumped to the watchlist');
    assert.ok(!v.countdownOffChart.includes('#'), `the countdown stays hidden after the pointer left: ${v.countdownOffChart}`);
  } finally {
    await market.close();
    await exchange.close();
  }
});
