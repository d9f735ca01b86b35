// A panel switched on during a historic episode loads the episode's data; once the replay is
// left it shows the live history's, on the live candles, as every panel does. A real page over
// the fixture market and the exchange fake, in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);

let fixtures;
before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});
after(async () => {
  await fixtures?.close();
});

// [switch, chart]
const PANELS = [
  ['toggleFundingExchange', 'chartFundingExchange'],
  ['toggleFunding', 'chartFunding'],
  ['toggleOpenInterest', 'chartOpenInterest'],
  ['toggleOiAggregated', 'chartOiAggregated'],
  ['toggleOptionsOpenInterest', 'chartOptionsOpenInterest'],
  ['toggleNupl', 'chartNupl'],
  ['toggleLongShort', 'chartLongShort'],
];

// Per chart: its points with a value whose time is not one of the price chart's candles.
const OFF_AXIS = (charts) => {
  const times = new Set(window.KSV_actions.candleSeries.data().map((b) => b.time));
  const out = {};
  for (const id of charts) {
    const rec = window.__charts.find((r) => r.id === id);
    if (!rec) { out[id] = 'no chart'; continue; }
    let off = 0;
    let all = 0;
    for (const s of rec.series) {
      for (const p of s.data()) {
        if (!Number.isFinite(p.value)) continue;
        all++;
        if (!times.has(p.time)) off++;
      }
    }
    out[id] = { off, all };
  }
  return out;
};

test('a panel switched on during an episode shows the live data on the live candles after the exit', { timeout: 240000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    await page.click('#btnReplay');
    await page.click('[data-historic-preset="ftx-collapse"]');
    await page.click('[data-historic-timeframe="1h"]');
    await page.click('#replayStartBtn');
    await page.waitForFunction(() => window.KSV_state.state.replay.active, null, { timeout: 30000 });
    await settlePaints(page);
    for (const [id] of PANELS) {
      await page.evaluate((i) => document.getElementById(i).click(), id);
      await settlePaints(page);
    }
    const during = await page.evaluate(OFF_AXIS, PANELS.map((p) => p[1]));
    assert.deepEqual(Object.entries(during).filter(([, v]) => typeof v === 'string' || v.off > 0), [], 'during the episode');
    await page.click('#replayExitBtn');
    await page.waitForFunction(() => !window.KSV_state.state.replay.active && window.KSV_actions.candleSeries.data().length > 0, null, { timeout: 30000 });
    // The live data of the panels switched on during the episode loads after the exit; until
    // then they show nothing, never the episode's points.
    const wrong = (seen) => Object.entries(seen).filter(([, v]) => typeof v === 'string' || v.off > 0);
    const ids = PANELS.map((p) => p[1]);
    for (;;) {
      await settlePaints(page);
      const seen = await page.evaluate(OFF_AXIS, ids);
      assert.deepEqual(wrong(seen), [], 'after the exit');
      const idle = await page.evaluate(() => !window.KSV_state.state.derivatives.loading);
      if (idle && Object.values(seen).every((v) => v.all > 0)) break;
      if (idle) {
        // Loaded and still empty: a panel left without its live data.
        await page.waitForFunction(() => !window.KSV_state.state.derivatives.loading, null, { timeout: 30000 });
        await settlePaints(page);
        const last = await page.evaluate(OFF_AXIS, ids);
        assert.deepEqual(Object.entries(last).filter(([, v]) => typeof v === 'string' || v.off > 0 || v.all === 0), [], 'after the exit, once loaded');
        break;
      }
    }
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
