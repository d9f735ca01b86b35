// Bar replay step cost in the whole terminal page (headless Chromium over the fixture market and
// the exchange fake): a 15m source of 300 and 30,000 candles fetched through the replay presets'
// paging, ten panels on, steps at the 50x cadence (one every 60 ms). Prints, per size, the
// step-to-frame time (from the step to the end of the next animation frame's callbacks) as p50,
// p95 and max, and how many whole-list setData calls (more than 1,000 points) each step made;
// then the same for a second start once the page is quiet, with every step from a timer task
// (its scales already widened by the first run, so it shows the steady cost of a step).
// usage: node bench/replay-panels.mjs [--steps 100]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openTerminalSite } from '../tests/e2e/helpers/terminal-site.mjs';
import { recordCharts } from '../tests/e2e/helpers/charts.mjs';

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../web');
const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const stepsArg = process.argv.indexOf('--steps');
const STEPS = stepsArg > 0 ? Number(process.argv[stepsArg + 1]) || 100 : 100;
const PANELS = ['openInterest', 'fundingRate', 'longShortRatio', 'liquidations', 'fearGreed', 'volatility', 'rsi', 'macd', 'mayerMultiple', 'confluence'];

// Counts the setData calls of every series with their sizes, from the first chart on.
function countSetData() {
  window.__setData = [];
  const wrap = () => {
    for (const rec of window.__charts || []) {
      for (const s of rec.series) {
        if (s.__counted) continue;
        s.__counted = true;
        const setData = s.setData.bind(s);
        s.setData = (data) => { window.__setData.push({ chart: rec.id, n: Array.isArray(data) ? data.length : 0 }); return setData(data); };
      }
    }
  };
  window.__wrapSeries = wrap;
}

async function run(size) {
  const t = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 1400 } });
  try {
    const page = await t.browser.context.newPage();
    for (const rel of ['js/ui/profile-modal.js', 'js/ui/market-sessions-ui.js']) {
      if (!fs.existsSync(path.join(WEB, rel))) {
        await page.route(`${t.site.url}/${rel}`, (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
      }
    }
    page.on('crash', () => console.error('page crashed'));
    await page.addInitScript(recordCharts);
    await page.addInitScript(countSetData);
    await page.goto(`${t.site.url}/`);
    await page.waitForFunction(() => {
      const a = window.KSV_actions;
      const s = a && a.getState();
      return s && s.ui.initialLoadComplete && a.candleSeries.data().length > 0;
    }, null, { timeout: 30000 });
    const ready = await page.evaluate(async ({ size, panels, steps }) => {
      const a = window.KSV_actions;
      const s = a.getState();
      for (const key of panels) s.indicators[key] = true;
      a.applyIndicatorsUi();
      a.applyDerivativePanelsVisibility();
      const end = Math.floor(Date.UTC(2024, 11, 1) / 1000);
      const candles = await window.KSV_replayPresets.fetchPresetCandleWindow({
        symbol: 'BTCUSDT', interval: '15m', startTimeSec: end - size * 900 + 1, endTimeSec: end,
        fetchKlinesPage: (q) => a.fetchBinanceKlinesRange(q),
      });
      window.__benchCandles = candles;
      document.getElementById('timeframe').value = '15m';
      await Promise.resolve(a.ensureDerivativesCoverageForCandles({ candles, force: true })).catch(() => {});
      // Started `steps` + 10 candles before the end of the source, so every step reveals one.
      a.replayEngine.startFromPreset(candles, candles[Math.max(0, candles.length - 11 - steps)].time);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { source: candles.length, shown: s.market.candles.length };
    }, { size, panels: PANELS, steps: STEPS });
    const result = await page.evaluate(async (steps) => {
      const a = window.KSV_actions;
      const engine = a.replayEngine;
      window.__wrapSeries();
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const times = [];
      const whole = [];
      for (let i = 0; i < steps; i++) {
        window.__wrapSeries();
        const before = window.__setData.length;
        const t0 = performance.now();
        engine.stepForward();
        await frame();
        const t1 = performance.now();
        times.push(t1 - t0);
        whole.push(window.__setData.slice(before).filter((c) => c.n > 1000).length);
        const rest = 60 - (performance.now() - t0);
        if (rest > 0) await new Promise((r) => setTimeout(r, rest));
      }
      const sorted = times.slice().sort((x, y) => x - y);
      const q = (f) => sorted[Math.min(sorted.length - 1, Math.floor(f * sorted.length))];
      const bigCalls = window.__setData.filter((c) => c.n > 1000);
      const byChart = {};
      for (const c of bigCalls) byChart[c.chart] = (byChart[c.chart] || 0) + 1;
      return {
        p50: q(0.5), p95: q(0.95), max: sorted[sorted.length - 1],
        slowest: times.map((ms, i) => [i, ms]).sort((x, y) => y[1] - x[1]).slice(0, 6),
        wholeListPerStep: whole.reduce((x, y) => x + y, 0) / whole.length,
        byChart,
      };
    }, STEPS);
    // The same steps again once the page is quiet, each from a timer task of its own as the
    // engine's play timer runs them. The first measure starts close behind the page load (its
    // deferred scripts, idle loads and start-up timers land among the first steps), and a step
    // that overran the 60 ms comes from inside the frame callbacks, so its window also holds
    // the rest of the previous step's frame.
    const settled = await page.evaluate(async (steps) => {
      const a = window.KSV_actions;
      const engine = a.replayEngine;
      const candles = window.__benchCandles;
      engine.stop();
      const idle = () => new Promise((r) => requestIdleCallback((d) => r(d.timeRemaining()), { timeout: 1000 }));
      for (let quiet = 0, t = performance.now(); quiet < 3 && performance.now() - t < 10000;) quiet = (await idle()) >= 45 ? quiet + 1 : 0;
      engine.startFromPreset(candles, candles[Math.max(0, candles.length - 11 - steps)].time);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const times = [];
      for (let i = 0; i < steps; i++) {
        const t0 = performance.now();
        engine.stepForward();
        await frame();
        times.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, Math.max(0, 60 - (performance.now() - t0))));
      }
      const sorted = times.slice().sort((x, y) => x - y);
      const q = (f) => sorted[Math.min(sorted.length - 1, Math.floor(f * sorted.length))];
      return {
        p50: q(0.5), p95: q(0.95), max: sorted[sorted.length - 1],
        slowest: times.map((ms, i) => [i, ms]).sort((x, y) => y[1] - x[1]).slice(0, 6),
      };
    }, STEPS);
    return { ...ready, ...result, settled };
  } finally {
    await t.close();
  }
}

for (const size of [300, 30000]) {
  const r = await run(size);
  console.log(`replay 50x, 15m, ${r.source} source candles (${r.shown} shown at start), ten panels, ${STEPS} steps:`);
  console.log(`  step-to-frame p50 ${r.p50.toFixed(1)} ms, p95 ${r.p95.toFixed(1)} ms, max ${r.max.toFixed(1)} ms (step every 60 ms)`);
  const slowest = (list) => list.map(([i, ms]) => `${i}: ${ms.toFixed(0)}`).join(', ');
  console.log(`    slowest steps (step number: ms): ${slowest(r.slowest)}`);
  console.log(`  whole-list setData (>1,000 points) per step: ${r.wholeListPerStep.toFixed(2)}`);
  const st = r.settled;
  console.log(`  settled page, steps from timer tasks: step-to-frame p50 ${st.p50.toFixed(1)} ms, p95 ${st.p95.toFixed(1)} ms, max ${st.max.toFixed(1)} ms`);
  console.log(`    slowest steps (step number: ms): ${slowest(st.slowest)}`);
  if (Object.keys(r.byChart).length) console.log(`  by chart: ${JSON.stringify(r.byChart)}`);
}
