// A lower panel's title chip in Chromium: the Mayer Multiple's guide lines (1.0 and 2.4) run
// across the whole panel, so a guide the fitted range leaves in the top margin would be drawn
// under the chip; it is brought below the chip or left out of the pane, in panels of a few sizes
// (the confluence panel below takes the time axis).
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';
const OTHERS = ['openInterest', 'oiAggregated', 'netLongs', 'netShorts', 'fundingRate', 'fundingRateExchange',
  'optionsOpenInterest', 'longShortRatio', 'volatility', 'confluence'];

// [viewport height, panels shown besides the Mayer Multiple]
const CASES = [[640, OTHERS], [640, OTHERS.slice(0, 6).concat('confluence')], [800, OTHERS], [1000, OTHERS]];

for (const [height, others] of CASES) {
  test(`at 1d in a ${height} px window with ${others.length} other panels no Mayer guide runs under its title`, async () => {
    const t = await openTerminalSite({ now: () => NOW, viewport: { width: 1024, height } });
    try {
      await stubMissingOptionalScripts(t.browser.context);
      await quietLiveBook(t.browser.context);
      const { page, errors } = await openQuietTerminal(t);
      await page.evaluate(async (keys) => {
        const a = window.KSV_actions;
        keys.concat('mayerMultiple').forEach((k) => { window.KSV_state.state.indicators[k] = true; });
        a.applyIndicatorsUi();
        a.applyDerivativePanelsVisibility();
        a.ensureMayerMultipleChart();
        a.scheduleMayerMultipleRecompute();
        await a.refreshDerivativesData({ force: true });
      }, others);
      await page.evaluate((v) => {
        const select = document.getElementById('timeframe');
        select.value = v;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }, '1d');
      await page.waitForFunction(() => {
        const s = window.KSV_state.state;
        const c = s.market.candles;
        const rec = window.__charts.findLast((r) => r.id === 'chartMayerMultipleContainer');
        return c.length > 2 && c[1].time - c[0].time === 86400 && !s.transition?.active && !s.derivatives.loading
          && rec && rec.series[0].data().length > 50;
      });
      // The title's room is fitted once the library has painted the new bars.
      await page.evaluate(() => new Promise((r) => { let n = 6; const f = () => (--n ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); }));
      const seen = await page.evaluate(() => {
        const rec = window.__charts.findLast((r) => r.id === 'chartMayerMultipleContainer');
        const box = document.getElementById('chartMayerMultipleContainer').getBoundingClientRect();
        const chip = document.getElementById('chartMayerMultipleContainer').closest('.panel').querySelector('.panel-label').getBoundingClientRect();
        const strip = rec.chart.options().timeScale.visible ? rec.chart.timeScale().height() : 0;
        const pane = box.height - strip;
        return { pane, chipBottom: chip.bottom - box.top, guides: [1, 2.4].map((g) => [g, rec.series[0].priceToCoordinate(g)]) };
      });
      await page.screenshot({ path: `${SHOTS}/ksv-mayer-title-${height}-${others.length}.png` });
      // A panel too low for the chip and the series lets the chip cover what it must.
      if (seen.chipBottom + 3 <= 0.7 * seen.pane) {
        const under = seen.guides.filter(([, y]) => y !== null && y >= 0 && y < seen.chipBottom);
        assert.deepEqual(under, [], `guides under the title (chip to y ${seen.chipBottom}, pane ${seen.pane} px)`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await t.close();
    }
  });
}
