// In the real window a resize lays the charts out a frame or more after the page sees the new
// size: the first move onto the chart after it can come before the chart has its new width. The
// crosshair's vertical line still lies on the pointer's bar once the chart has it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { HAVE_HARNESS, runShell, exchangeInitScript, HOST_OPS_SCRIPT as HELPERS } from './helpers/shell-harness.mjs';
import { settlePaintsInPage } from './helpers/charts.mjs';

// Window sizes in turn (each of another width), each with a move onto the chart right after it.
const SIZES = [[1200, 800], [1600, 1000], [1000, 700], [1500, 950], [1300, 900], [1600, 1000]];

const SCRIPT = `
${HELPERS}
  const byId = (id) => document.getElementById(id);
  await wait(() => window.KSV_actions && window.KSV_actions.candleSeries && window.KSV_actions.candleSeries.data().length > 0
    && !document.querySelector('.initial-loading-overlay.is-visible'), 'the chart');
  const out = { runs: [] };
  try {
    const settle = ${settlePaintsInPage};
    const chart = () => KSV_actions.mainChart;
    // The chart's own pane canvas takes the new size when the chart has it.
    const paneWidth = () => byId('chartMain').querySelector('td canvas').width;
    // The vertical line's x (client space) where it crosses a row above the pointer.
    const lineX = () => {
      const cv = byId('overlay');
      const r = cv.getBoundingClientRect();
      const k = cv.width / r.width;
      const d = cv.getContext('2d').getImageData(0, Math.round(r.height * 0.2 * k), cv.width, 1).data;
      const xs = [];
      for (let x = 0; x < cv.width; x++) if (d[x * 4 + 3] > 0) xs.push(x);
      return xs.length ? r.left + xs[Math.floor(xs.length / 2)] / k : null;
    };
    for (const [w, h] of ${JSON.stringify(SIZES)}) {
      const before = byId('overlay').getBoundingClientRect();
      const widthBefore = paneWidth();
      await host('pointer', { x: Math.round(before.left + before.width * 0.4), y: Math.round(before.top + before.height * 0.5) });
      await host('resize', { width: w, height: h });
      await wait(() => innerWidth === w && innerHeight === h, 'the window at ' + w + 'x' + h);
      const plot = byId('overlay').getBoundingClientRect();
      const p = { x: Math.round(plot.left + plot.width * 0.55), y: Math.round(plot.top + plot.height * 0.6) };
      const moves = [];
      const onMove = (e) => moves.push(e.clientX);
      document.addEventListener('pointermove', onMove, true);
      await host('pointer', p);
      await wait(() => moves.includes(p.x), 'the move onto the chart');
      document.removeEventListener('pointermove', onMove, true);
      await wait(() => paneWidth() !== widthBefore, 'the chart at its new width');
      // The chart fits its range to the new width in a frame of its own: the line may move once more.
      let line = null;
      await wait(async () => {
        await settle();
        line = lineX();
        return line !== null && Math.abs(line - p.x) <= chart().timeScale().options().barSpacing / 2 + 1.5;
      }, 'the line on the pointer').catch(() => {});
      out.runs.push({ size: w + 'x' + h, pointer: p.x, line, spacing: chart().timeScale().options().barSpacing });
    }
  } catch (err) {
    out.error = String(err);
  }
  return out;
`;

test("in the real window the crosshair lies on the pointer's bar after each resize", { skip: !HAVE_HARNESS && 'needs the test build', timeout: 200000 }, async () => {
  const now = Date.now();
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const exchange = await startExchangeFake({ now: () => now });
  try {
    const [line] = await runShell([SCRIPT], {
      marketBase: market.base,
      timeoutMs: 170000,
      env: { KSV_TEST_HOST_OPS: '1', KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange), KSV_TEST_WINDOW_SIZE: '1600x1000' },
    });
    assert.equal(line.ok, true, JSON.stringify(line));
    const v = line.value;
    assert.equal(v.error, undefined, JSON.stringify(v));
    assert.equal(v.runs.length, SIZES.length);
    for (const r of v.runs) {
      assert.ok(r.line !== null && Math.abs(r.line - r.pointer) <= r.spacing / 2 + 1.5,
        `${r.size}: the vertical line at ${r.line} lies on the pointer's bar at ${r.pointer} (bars ${r.spacing.toFixed(1)} px apart)`);
    }
  } finally {
    await market.close();
    await exchange.close();
  }
});
