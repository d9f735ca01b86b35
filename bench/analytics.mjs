// Analytics costs:
//   1. Node: the confluence score over 300, 5,000 and 100,000 hourly candles with all sixteen
//      inputs loaded: the input build, one full pass, one live tick recomputed whole (inputs and
//      score), one live tick through the live scorer (only the forming candle rescored, after it
//      checked that nothing else changed), beside a per-candle sort of each percentile history;
//   2. Chromium, the real page: switching ten panels on at once from the indicators drawer, time
//      from the first click to the frame after the panels got their data.
// Prints figures, asserts nothing.
//
//   node bench/analytics.mjs [--runs 7] [--browser 0]
import { loadPageModulesHere as loadPageModules, makeCandles, makeSeries, HOUR, DAY } from '../tests/fixtures/indicator-data.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, Number(v)];
}));
const RUNS = args.runs || 7;
const SIZES = [300, 5000, 100000];
const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const f2 = (v) => v.toFixed(2);
function time(fn, runs = RUNS) {
  const out = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    out.push(performance.now() - t0);
  }
  return median(out);
}

const w = loadPageModules(['js/core/cycle-clock.js', 'js/core/indicators.js', 'js/core/series-alignment.js', 'js/core/confluence.js']);
const C = w.KSV_confluence;

function derivatives(from, to) {
  const hourly = (f) => makeSeries(from, to, HOUR, f);
  const daily = (f) => makeSeries(Math.floor(from / DAY) * DAY, to, DAY, f);
  return {
    fundingRateRaw: makeSeries(from, to, 8 * HOUR, (i) => 0.01 * Math.sin(i / 5)),
    longShortRaw: hourly((i) => 1 + 0.2 * Math.sin(i / 13)),
    netLongsAligned: hourly((i) => 1000 * Math.sin(i / 7)),
    netShortsAligned: hourly((i) => 1000 * Math.cos(i / 7)),
    liquidationsLongAligned: hourly((i) => Math.abs(500 * Math.sin(i / 3))),
    liquidationsShortAligned: hourly((i) => Math.abs(500 * Math.cos(i / 3))),
    etfNetInflowRaw: daily((i) => 100 * Math.sin(i)),
    mvrvRaw: daily((i) => 2 + Math.sin(i / 30)),
    nuplRaw: daily((i) => 0.4 + 0.3 * Math.sin(i / 40)),
    fearGreedRaw: daily((i) => 50 + 40 * Math.sin(i / 11)),
    dxyRaw: daily((i) => 100 + 3 * Math.sin(i / 50)),
    m2Raw: daily((i) => 1e14 + 1e11 * i),
  };
}

// The same score with each percentile rank taken by sorting the history per candle.
function sortedRankReference(seriesByKey, candles) {
  const keys = ['longShort', 'netLongs', 'netShorts', 'liquidationsLong', 'liquidationsShort'];
  let sink = 0;
  for (const k of keys) {
    const map = new Map((seriesByKey[k] || []).filter((p) => Number.isFinite(p.value)).map((p) => [p.time, p.value]));
    const hist = [];
    for (const c of candles) {
      const v = map.get(c.time);
      if (!Number.isFinite(v)) continue;
      const sorted = hist.slice().sort((a, b) => a - b);
      let n = 0;
      while (n < sorted.length && sorted[n] <= v) n++;
      sink += n;
      hist.push(v);
      if (hist.length > 200) hist.shift();
    }
  }
  return sink;
}

console.log('confluence score, all 16 inputs (median of %d runs, ms)', RUNS);
console.log('candles   inputs   full pass   tick, whole   tick, scorer   per-candle sort of the 5 histories');
for (const n of SIZES) {
  const candles = makeCandles(n, HOUR);
  const d = derivatives(candles[0].time, candles[n - 1].time);
  const cfg = C.normalizeConfig(null);
  let inputs = null;
  const tInputs = time(() => { inputs = C.buildInputs({ candles, derivatives: d, params: {}, indicators: w.KSV_indicators, alignment: w.KSV_seriesAlignment }); });
  const tFull = time(() => C.computeSeries({ candles, seriesByKey: inputs, config: cfg }));
  const tick = () => {
    const last = candles[n - 1];
    candles[n - 1] = { ...last, close: last.close * 1.0001 };
    const fresh = C.buildInputs({ candles, derivatives: d, params: {}, indicators: w.KSV_indicators, alignment: w.KSV_seriesAlignment });
    C.computeSeries({ candles, seriesByKey: fresh, config: cfg });
  };
  const tTick = time(tick);
  const scorer = C.createScorer();
  const ctx = () => ({ candles, derivatives: d, params: {}, indicators: w.KSV_indicators, alignment: w.KSV_seriesAlignment, config: cfg });
  scorer.compute(ctx());
  let tails = 0;
  const tScorer = time(() => {
    const last = candles[n - 1];
    candles[n - 1] = { ...last, close: last.close * 1.0001 };
    if (scorer.compute(ctx()).start === n - 1) tails++;
  });
  if (tails !== RUNS) console.log(`  (only ${tails} of ${RUNS} scorer ticks took the tail path)`);
  const tSort = time(() => sortedRankReference(inputs, candles), n > 5000 ? 1 : RUNS);
  console.log(`${String(n).padStart(7)}  ${f2(tInputs).padStart(7)}  ${f2(tFull).padStart(10)}  ${f2(tTick).padStart(12)}  ${f2(tScorer).padStart(13)}  ${f2(tSort).padStart(12)}`);
}

if (args.browser !== 0) {
  const { openTerminalSite } = await import('../tests/e2e/helpers/terminal-site.mjs');
  const site = await openTerminalSite({ viewport: { width: 1600, height: 2400 } });
  try {
    const page = await site.browser.context.newPage();
    await page.goto(`${site.site.url}/`);
    await page.waitForFunction(() => window.KSV_actions && window.KSV_actions.candleSeries.data().length > 0
      && !document.querySelector('.app').classList.contains('is-initial-loading'), null, { timeout: 30000 });
    await page.click('#btnIndicators');
    const ids = ['toggleOpenInterest', 'toggleFunding', 'toggleLongShort', 'toggleLiquidations', 'toggleEtf', 'toggleFearGreed',
      'toggleMvrv', 'toggleRsi', 'toggleMacd', 'toggleMayerMultiple'];
    const ms = await page.evaluate(async (list) => {
      const t0 = performance.now();
      for (const id of list) document.getElementById(id).click();
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      // The switches do their panel work two frames on; the frame after that paints it.
      await frame(); await frame(); await frame();
      return performance.now() - t0;
    }, ids);
    console.log(`ten panels switched on at once: ${f2(ms)} ms to the painted frame (candles: ${await page.evaluate(() => window.KSV_state.state.market.candles.length)})`);
  } finally {
    await site.close();
  }
}
