// During a historic episode the panels of sparse series (weekly, daily, every eight hours) draw
// what the live chart draws for the same bars: a weekly or daily value held over the hourly and
// quarter-hour candles between its samples, up to the revealed bar, or "No data" when the series
// has none for the episode. Never a lone dot while the series has data. A real page over the
// fixture market and the exchange fake, in Chromium, read from the painted pane canvases.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const EPISODE_START = Date.UTC(2020, 2, 5) / 1000;
const DAY = 86400;

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1500 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

// [panel key, switch, chart, what it shows over the COVID Crash episode]: "held" a value on every
// revealed bar (a line, or fear and greed's bar per candle), "samples" bars on the candles of its
// own samples (funding every 8 hours), "none" no data (spot ETF flows begin in 2024).
const PANELS = [
  ['trends', 'toggleTrends', 'chartTrends', 'held'],
  ['mvrv', 'toggleMvrv', 'chartMvrv', 'held'],
  ['nupl', 'toggleNupl', 'chartNupl', 'held'],
  ['sopr', 'toggleSopr', 'chartSopr', 'held'],
  ['m2', 'toggleM2', 'chartM2', 'held'],
  ['hashRate', 'toggleHashRate', 'chartHashRate', 'held'],
  ['dominance', 'toggleDominance', 'chartDominance', 'held'],
  ['fearGreed', 'toggleFearGreed', 'chartFearGreed', 'held'],
  ['funding', 'toggleFunding', 'chartFunding', 'samples'],
  ['etf', 'toggleEtf', 'chartEtf', 'none'],
];

// Per panel, from its pane canvas: of the revealed bars in view, and of those on a funding
// sample's time (every 8 hours), how many have a painted pixel in the columns at their x; the
// painted pixels; its "No data" mark.
const READ = (panels) => {
  const candles = window.KSV_state.state.market.candles;
  const main = window.__charts.find((r) => r.id === 'chartMain').chart;
  const range = main.timeScale().getVisibleLogicalRange();
  const first = Math.max(0, Math.ceil(range.from));
  const out = {};
  for (const [key, , chartId] of panels) {
    const rec = window.__charts.find((r) => r.id === chartId);
    const cells = [...rec.chart.chartElement().querySelector('table').rows[0].cells];
    const canvas = (cells.length === 3 ? cells[1] : cells[0]).querySelector('canvas');
    const scale = canvas.width / canvas.clientWidth;
    const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const painted = new Uint8Array(width);
    let pixels = 0;
    for (let x = 0; x < width; x++) {
      for (let y = 0; y < height; y++) {
        if (data[(y * width + x) * 4 + 3] > 60) {
          pixels++;
          painted[x] = 1;
        }
      }
    }
    const ts = rec.chart.timeScale();
    const count = { bars: 0, drawn: 0, samples: 0, samplesDrawn: 0 };
    for (let i = first; i < candles.length; i++) {
      const x = Math.round(ts.logicalToCoordinate(i) * scale);
      const drawn = [x - 1, x, x + 1].some((c) => painted[c]);
      count.bars++;
      if (drawn) count.drawn++;
      if (candles[i].time % 28800 === 0) {
        count.samples++;
        if (drawn) count.samplesDrawn++;
      }
    }
    out[key] = { ...count, pixels, noData: document.getElementById(`${key}Panel`).getAttribute('data-replay-unavailable') === '1' };
  }
  return out;
};

// What each kind of panel must show.
function faults(seen) {
  const out = [];
  for (const [key, , , kind] of PANELS) {
    const p = seen[key];
    const mark = p.noData ? ', marked No data' : '';
    if (kind === 'held' && (p.noData || p.drawn < p.bars * 0.95)) out.push(`${key}: ${p.drawn} of ${p.bars} revealed bars drawn, ${p.pixels} painted pixels${mark}`);
    if (kind === 'samples' && (p.noData || p.samples < 3 || p.samplesDrawn < p.samples / 2)) out.push(`${key}: ${p.samplesDrawn} of ${p.samples} sample bars drawn${mark}`);
    if (kind === 'none' && (!p.noData || p.pixels > 0)) out.push(`${key}: ${p.pixels} painted pixels, ${p.noData ? '' : 'not '}marked No data`);
  }
  return out;
}

for (const tf of ['1h', '15m']) {
  test(`in a ${tf} episode every sparse panel draws its series over the revealed bars, or reads No data`, { timeout: 180000 }, async () => {
    const { page, errors } = await openQuietTerminal(fixtures);
    try {
      await page.evaluate((list) => list.forEach((p) => document.getElementById(p[1]).click()), PANELS);
      await settlePaints(page);
      await page.click('#btnReplay');
      await page.click('[data-historic-preset="covid-crash"]');
      await page.click(`[data-historic-timeframe="${tf}"]`);
      await page.click('#replayStartBtn');
      await page.waitForFunction(() => window.KSV_state.state.replay.active, null, { timeout: 30000 });
      await settlePaints(page);
      assert.deepEqual(faults(await page.evaluate(READ, PANELS)), [], 'at the start, the lead-in revealed');

      // Half a week on, well between two weekly samples.
      const target = EPISODE_START + 6 * DAY + 7 * 3600;
      await page.evaluate((t) => window.KSV_actions.replayEngine.seek(t), target);
      await page.waitForFunction((t) => window.KSV_state.state.replay.cursorTimeSec === t, target);
      await settlePaints(page);
      assert.deepEqual(faults(await page.evaluate(READ, PANELS)), [], 'after a seek into the episode');

      // Stepping reveals bar after bar; the held values follow to the new bar.
      await page.evaluate(() => { for (let i = 0; i < 5; i++) window.KSV_actions.replayEngine.stepForward(); });
      await settlePaints(page);
      assert.deepEqual(faults(await page.evaluate(READ, PANELS)), [], 'after five steps');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
}
