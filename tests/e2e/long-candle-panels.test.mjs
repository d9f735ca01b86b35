// Level panels on long candles in Chromium: a weekly Google Trends index on monthly candles (and
// MVRV, a daily ratio, on weekly ones) stays inside its own range, and its price axis labels it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';

let t;
test.before(async () => {
  t = await openTerminalSite({ now: () => NOW, viewport: { width: 1280, height: 800 } });
  await stubMissingOptionalScripts(t.browser.context);
  await quietLiveBook(t.browser.context);
});
test.after(async () => { await t?.close(); });

// The ink on a panel's price axis past its border column.
const axisInk = (page, id) => page.evaluate((container) => {
  const row = document.getElementById(container).querySelector('table tr');
  const axis = row && row.lastElementChild.querySelector('canvas');
  if (!axis || !axis.width) return -1;
  const px = axis.getContext('2d').getImageData(0, 0, axis.width, axis.height).data;
  let ink = 0;
  for (let y = 0; y < axis.height; y++) for (let x = 4; x < axis.width; x++) if (px[(y * axis.width + x) * 4 + 3] > 0) ink++;
  return ink;
}, id);

test('Google Trends on monthly and MVRV on weekly candles keep their own range and a labelled axis', async () => {
  const { page, errors } = await openQuietTerminal(t);
  await page.evaluate(async () => {
    const a = window.KSV_actions;
    ['trends', 'mvrv'].forEach((k) => { window.KSV_state.state.indicators[k] = true; });
    a.applyIndicatorsUi();
    a.applyDerivativePanelsVisibility();
    await a.refreshDerivativesData({ force: true });
  });
  // [timeframe, container, the series' own range]
  const rows = [['1M', 'chartTrends', [0, 100]], ['1w', 'chartMvrv', [0, 6]]];
  for (const [tf, id, [low, high]] of rows) {
    await page.evaluate((v) => {
      const select = document.getElementById('timeframe');
      select.value = v;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }, tf);
    await page.waitForFunction(([v, container]) => {
      const s = window.KSV_state.state;
      const c = s.market.candles;
      const rec = window.__charts.findLast((r) => r.id === container);
      return document.getElementById('timeframe').value === v && c.length > 2 && c[1].time - c[0].time >= 7 * 86400 && !s.transition?.active && !s.derivatives.loading
        && rec && rec.series[0].data().length === window.KSV_actions.candleSeries.data().length;
    }, [tf, id]);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
    const values = await page.evaluate((container) => window.__charts.findLast((r) => r.id === container).series[0].data()
      .map((p) => p.value).filter(Number.isFinite), id);
    assert.ok(values.length > 10, `${tf} ${id}: the panel has values`);
    const outside = values.filter((v) => v < low || v > high);
    assert.deepEqual(outside, [], `${tf} ${id}: every bar inside ${low}..${high}`);
    await page.screenshot({ path: `${SHOTS}/ksv-long-candles-${tf}.png` });
    assert.ok(await axisInk(page, id) > 0, `${tf} ${id}: the price axis labels the panel`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});
