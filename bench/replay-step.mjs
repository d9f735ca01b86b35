// Replay step cost in Chromium, the real page over the fixture market: the history is replaced
// by 300, 5,000 and 30,000 synthetic 4h candles, RSI, MACD, Mayer Multiple, SMA, EMA and
// Bollinger are on, and a replay started 120 bars before the end is stepped at the 50x pace
// (one step every 60 ms). Each figure is the time from the step call to the end of the next
// animation frame (the chart paint included), and the whole-list setData calls the steps made.
// Prints figures, asserts nothing.
//
//   node bench/replay-step.mjs [--steps 100]
import { openTerminalSite } from '../tests/e2e/helpers/terminal-site.mjs';
import { loadSyntheticHistory } from './replay-scene.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, Number(v)];
}));
const STEPS = args.steps || 100;
const SIZES = [300, 5000, 30000];
const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);

const quantile = (xs, q) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))]; };
const f2 = (v) => v.toFixed(2);

async function measure(page, n) {
  return page.evaluate(async ({ n, steps, scene }) => {
    const a = window.KSV_actions;
    const engine = a.replayEngine;
    if (engine.isActive()) engine.stop();
    const list = new Function(`return (${scene})`)()(n);
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const idle = () => new Promise((r) => (window.requestIdleCallback ? requestIdleCallback(() => r(), { timeout: 2000 }) : setTimeout(r, 50)));
    await frame();
    await idle();
    engine.start(list[n - 121].time);
    await frame();
    await idle();
    // Whole-list resets of any series during the steps.
    let resets = 0;
    const proto = Object.getPrototypeOf(a.candleSeries);
    const setData = proto.setData;
    proto.setData = function (d) { if (Array.isArray(d) && d.length > 2) resets++; return setData.call(this, d); };
    const costs = [];
    try {
      for (let i = 0; i < steps && i < 119; i++) {
        await new Promise((r) => setTimeout(r, 60));
        const t0 = performance.now();
        engine.stepForward();
        await frame();
        costs.push(performance.now() - t0);
      }
    } finally {
      proto.setData = setData;
      engine.stop();
    }
    return { costs, resets };
  }, { n, steps: STEPS, scene: loadSyntheticHistory.toString() });
}

const t = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 900 } });
try {
  const page = await t.browser.context.newPage();
  await page.goto(`${t.site.url}/`);
  await page.waitForFunction(() => {
    const a = window.KSV_actions;
    const s = a && a.getState();
    return s && s.ui.initialLoadComplete && a.candleSeries.data().length > 0 && a.replayEngine;
  }, null, { timeout: 30000 });
  console.log(`replay step, step call to the end of the next frame, ${Math.min(STEPS, 119)} steps at 60 ms (50x)`);
  console.log('candles   median ms   p90 ms   max ms   whole-list setData');
  const medians = {};
  for (const n of SIZES) {
    await measure(page, n); // warm-up
    const { costs, resets } = await measure(page, n);
    medians[n] = quantile(costs, 0.5);
    console.log(`${String(n).padStart(7)}   ${f2(quantile(costs, 0.5)).padStart(9)}   ${f2(quantile(costs, 0.9)).padStart(6)}   ${f2(Math.max(...costs)).padStart(6)}   ${resets}`);
  }
  console.log(`30,000 / 300 median: ${f2(medians[30000] / medians[300])}x`);
} finally {
  await t.close();
}
