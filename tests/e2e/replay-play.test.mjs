// A replay that plays keeps every panel on the candles' time axis in every frame, not only once
// the play has stopped: a real page over the fixture market and the exchange fake.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const STEPS = 6;

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1000 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

// In every frame until stopped, as its first callback: each listed chart's visible logical range
// and the x of the bar 60% into the view against the price chart's, with the replay's cursor.
const WATCH = (ids) => {
  const charts = () => window.__charts;
  const main = charts().find((r) => r.id === 'chartMain');
  const off = [];
  let frames = 0;
  let running = true;
  const look = () => {
    if (!running) return;
    requestAnimationFrame(look);
    frames += 1;
    const mts = main.chart.timeScale();
    const range = mts.getVisibleLogicalRange();
    if (!range) return;
    const bar = Math.round(range.from + (range.to - range.from) * 0.6);
    for (const id of ids) {
      const ts = charts().find((r) => r.id === id).chart.timeScale();
      const own = ts.getVisibleLogicalRange();
      const dx = ts.logicalToCoordinate(bar) - mts.logicalToCoordinate(bar);
      if (!own || Math.abs(own.from - range.from) > 0.001 || !(Math.abs(dx) <= 1)) {
        off.push(`frame ${frames}, cursor ${window.KSV_state.state.replay.cursorTimeSec}: ${id} from ${own && own.from.toFixed(2)}, price chart ${range.from.toFixed(2)}, bar ${bar} ${dx.toFixed(1)} px off`);
      }
    }
  };
  requestAnimationFrame(look);
  window.__stopWatch = () => { running = false; return { frames, off }; };
};

// Daily bars, where every panel has a value at each step; hourly, where funding has one every
// eight hours and so no bar of its own at most steps.
const PLAYS = [
  { preset: 'covid-crash', tf: '1d', toggles: ['toggleOpenInterest', 'toggleFunding'], ids: ['chartVolume', 'chartOpenInterest', 'chartFunding'] },
  { preset: 'ftx-collapse', tf: '1h', toggles: ['toggleOpenInterest', 'toggleFunding', 'toggleLongShort'], ids: ['chartVolume', 'chartOpenInterest', 'chartFunding', 'chartLongShort'] },
  // Values computed a frame after the step: volatility, and CVD in an extra slot.
  { preset: 'covid-crash', tf: '1d', toggles: ['toggleVolatility', 'toggleCvd'], ids: ['chartVolatility', 'chartCommunity6'] },
];

for (const play of PLAYS) test(`while a replay plays (${play.preset} ${play.tf}, ${play.ids.join(', ')}), the panels keep their bars at their candles in every frame`, { timeout: 120000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  const { ids } = play;
  try {
    await page.evaluate((list) => list.forEach((id) => document.getElementById(id).click()), play.toggles);
    await page.click('#btnReplay');
    await page.click(`[data-historic-preset="${play.preset}"]`);
    await page.click(`[data-historic-timeframe="${play.tf}"]`);
    await page.click('#replayStartBtn');
    const withData = (list) => list.every((id) => {
      const r = window.__charts.find((c) => c.id === id);
      return r && r.series.some((x) => x.data().some((p) => Number.isFinite(p.value)));
    });
    await page.waitForFunction(withData, ids, { timeout: 15000 });
    await page.waitForFunction(() => window.KSV_actions.getState().replay.active && !window.KSV_actions.getState().replay.playing);
    // The start's own framing has painted and every panel has taken it.
    await page.waitForFunction((list) => {
      const range = (id) => window.__charts.find((c) => c.id === id).chart.timeScale().getVisibleLogicalRange();
      const main = range('chartMain');
      return main && list.every((id) => { const r = range(id); return r && Math.abs(r.from - main.from) < 0.001; });
    }, ids, { timeout: 5000 });

    await page.evaluate(WATCH, ids);
    const from = await page.evaluate(() => window.KSV_state.state.market.candles.length);
    await page.evaluate(() => window.KSV_actions.replayEngine.setSpeed(5));
    await page.click('#replayPlayPause');
    await page.waitForFunction((n) => window.KSV_state.state.market.candles.length >= n, from + STEPS, { timeout: 15000 });
    await page.click('#replayPlayPause');
    await page.waitForFunction(() => !window.KSV_actions.getState().replay.playing);
    // Two more frames: the last step's paint and the one after it.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const seen = await page.evaluate(() => window.__stopWatch());
    assert.ok(seen.frames > STEPS, `frames watched: ${seen.frames}`);
    assert.deepEqual(seen.off, [], 'every panel on the price chart\'s range in every frame of the play');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
