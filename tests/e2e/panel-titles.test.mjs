// The title chip of a lower panel in Chromium: it floats over the top of the plot, and nothing
// the panel draws (series, guide lines) is painted under it, for the order-flow panels in the
// extra slots as for the built-in panels. Read with the random walk's own screen check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { walkKit } from './helpers/walk-kit.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const ORDER_FLOW = ['takerDelta', 'takerBuyRatio', 'takerDeltaPctl', 'cvd', 'cvdChange'];

let fixtures;
before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1000 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});
after(async () => { await fixtures?.close(); });

const frames = (page, n = 2) => page.evaluate((k) => new Promise((r) => {
  const step = (i) => (i ? requestAnimationFrame(() => step(i - 1)) : r());
  step(k);
}), n);

// The walk's failures of its title check on the page as it is painted now.
const titleFailures = (page) => page.evaluate(`(() => {
  const kit = (${walkKit.toString()})({ label: 'titles' });
  const failures = [];
  kit.checkTerminal(kit.terminals()[0], (check, detail) => { if (check === 'title') failures.push(detail); });
  return failures;
})()`);

test('no series or guide line of a lower panel is painted under its title chip, the order-flow slots and the Mayer Multiple included', async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    // Panels low enough that each chip takes a third of its plot, as with many indicators on.
    await page.evaluate((orderFlow) => {
      const s = window.KSV_state.state;
      for (const key of ['mayerMultiple', 'rsi', 'macd', ...orderFlow]) s.indicators[key] = true;
      window.KSV_actions.applyIndicatorsUi();
      window.KSV_actions.applyDerivativePanelsVisibility();
      for (const key of orderFlow) window.KSV_orderFlow.setActive(key, true);
    }, ORDER_FLOW);
    await page.waitForFunction(() => ['chartCommunity6', 'chartCommunity7', 'chartCommunity8', 'chartCommunity9', 'chartCommunity10', 'chartMayerMultipleContainer']
      .every((id) => window.__charts.some((r) => r.id === id && r.series.some((x) => x.data().some((p) => Number.isFinite(p.value))))), null, { timeout: 20000 });
    await frames(page, 4);
    assert.deepEqual(await titleFailures(page), [], 'the order-flow slots and the built-in panels');

    // A Mayer Multiple just under a guide (1.0, then 2.4) would put that guide in the top margin.
    for (const low of [0.7, 2.1]) {
      await page.evaluate((from) => {
        const rec = window.__charts.find((r) => r.id === 'chartMayerMultipleContainer');
        const candles = window.KSV_state.state.market.candles;
        rec.series[0].setData(candles.map((c, i) => ({ time: c.time, value: from + 0.12 * (1 + Math.sin(i / 9)) })));
      }, low);
      await frames(page, 4);
      assert.deepEqual(await titleFailures(page), [], `the Mayer Multiple from ${low} to ${low + 0.24}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
