// Indicator data costs at 300, 5,000 and 30,000 hourly candles, with hourly raw series (open
// interest, long/short, liquidations, 8-hourly funding) and daily ones (ETF, fear and greed,
// on-chain and macro):
//   1. Node: one alignment pass of every series (all panels on), and one recompute of every
//      computed indicator, over the page's own modules;
//   2. Node: the JavaScript side of a live tick (forming candle moved): realign + recompute,
//      and how many whole-list setData calls reach the series (should be none);
//   3. Chromium, the real page with every panel on: one live kline frame for the forming bar,
//      sync cost plus the animation-frame work it causes, and the whole-list resets it makes.
// Prints figures, asserts nothing.
//
//   node bench/indicator-data.mjs [--runs 15] [--ticks 60] [--browser 0]
import { loadPageModulesHere as loadPageModules, fakeSeries, makeCandles, makeSeries, HOUR, DAY } from '../tests/fixtures/indicator-data.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, Number(v)];
}));
const RUNS = args.runs || 15;
const TICKS = args.ticks || 60;
const SIZES = [300, 5000, 30000];

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const p95 = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(0.95 * s.length))]; };
const f2 = (v) => (Number.isFinite(v) ? v.toFixed(2) : '-');
function time(fn, runs = RUNS) {
  const out = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    out.push(performance.now() - t0);
  }
  return out;
}

const PANELS = ['openInterest', 'netLongs', 'netShorts', 'fundingRate', 'fundingRateExchange', 'optionsOpenInterest',
  'longShortRatio', 'liquidations', 'etfNetInflow', 'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance', 'sopr', 'puell',
  'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy', 'oiAggregated', 'volatility', 'rsi', 'macd', 'mayerMultiple'];
const SERIES = ['oiSeries', 'oiAggregatedSeries', 'netLongsSeries', 'netShortsSeries', 'fundingSeries', 'fundingExchangeSeries',
  'optionsOpenInterestSeries', 'longShortSeries', 'liquidationsShortSeries', 'liquidationsLongSeries', 'etfSeries',
  'etfLabelSeries', 'fearGreedSeries', 'trendsSeries', 'mvrvSeries', 'nuplSeries', 'dominanceSeries', 'soprSeries',
  'puellSeries', 'hashRateSeries', 'realizedPlSeries', 'vddSeries', 'm2Series', 'dxySeries', 'rsiSeries', 'macdSeries',
  'macdSignalSeries', 'macdHistogramSeries', 'mayerMultipleSeries', 'volatilitySeries'];

function rawLists(candles) {
  const from = candles[0].time - 7 * DAY;
  const to = candles.at(-1).time + HOUR;
  const hourly = (f) => makeSeries(from, to, HOUR, f);
  const daily = (f) => makeSeries(Math.floor(from / DAY) * DAY, to, DAY, f);
  return {
    openInterestRaw: hourly((i) => 8e9 + 1e8 * Math.sin(i / 50)),
    longShortRaw: hourly((i) => 1 + 0.3 * Math.sin(i / 30)),
    liquidationsShortRaw: hourly((i) => 1e5 + (i % 7) * 1e4),
    liquidationsLongRaw: hourly((i) => 2e5 + (i % 5) * 1e4),
    fundingRateRaw: makeSeries(from, to, 8 * HOUR, (i) => (i % 4 ? 0.0001 : -0.0001)),
    fundingRateExchangeRaw: makeSeries(from, to, 8 * HOUR, (i) => (i % 3 ? 0.0002 : -0.0001)),
    optionsOpenInterestRaw: daily((i) => 3e10 + i * 1e7),
    oiAggregatedRaw: hourly((i) => 2e10 + i).map((p) => ({ ...p, missing: [] })),
    etfNetInflowRaw: daily((i) => (i % 2 ? 1e8 : -5e7)).map((p) => ({ ...p, time: p.time + 17 * HOUR })),
    fearGreedRaw: daily((i) => 20 + (i % 60)),
    trendsRaw: makeSeries(from, to, 7 * DAY, (i) => 40 + (i % 30)),
    mvrvRaw: daily((i) => 2 + Math.sin(i / 90)),
    nuplRaw: daily((i) => 0.4 + Math.sin(i / 80) / 5),
    dominanceRaw: daily((i) => 52 + Math.sin(i / 40)),
    m2Raw: daily((i) => 2e13 + i * 1e9),
    dxyRaw: daily((i) => 100 + Math.sin(i / 20)),
    soprRaw: daily((i) => 1 + Math.sin(i / 10) / 50),
    puellRaw: daily((i) => 1 + Math.sin(i / 33) / 3),
    hashRateRaw: daily((i) => 5e8 + i * 1e5),
    realizedPlRaw: daily((i) => Math.sin(i / 9) * 1e9),
    vddRaw: daily((i) => 1 + (i % 9) / 10),
  };
}

function nodePage(n) {
  const w = loadPageModules(['js/core/engine-context.js', 'js/utils/colors.js', 'js/core/series-alignment.js', 'js/core/open-interest-aggregated.js',
    'js/core/series-push.js', 'js/core/indicators.js', 'js/core/charts.js', 'js/core/derivatives-alignment.js',
    'js/core/computed-series.js', 'js/core/series-renderers.js'], { requestAnimationFrame: () => 0 });
  const all = makeCandles(n + 1, HOUR, { start: 1600000000 - (1600000000 % HOUR) });
  const candles = all.slice(0, n - 1);
  const state = {
    indicators: Object.fromEntries(PANELS.map((k) => [k, true])),
    indicatorParams: { rsi: { period: 14 }, macd: { fast: 12, slow: 26, signal: 9 }, mayerMultiple: { period: 200 } },
    market: { candles },
    live: { currentCandle: all[n - 1] },
    replay: { active: false },
    layout: {},
    derivatives: rawLists(all),
    raf: {},
  };
  const series = Object.fromEntries(SERIES.map((name) => [name, fakeSeries()]));
  const align = w.KSV_derivativesAlignment.createDerivativesAlignment({
    state, ...series, getTimeframe: () => '1h', getCurrentSymbol: () => 'BTCUSDT', persistMarketCache() {},
  });
  const renderers = w.KSV_seriesRenderers.createSeriesRenderers({
    state, ...series, timeframeSelect: { value: '1h' },
    computeVolatilitySeriesFromCandles: (c, o) => w.KSV_charts.computeVolatilitySeriesFromCandles(c, o),
  });
  return { w, state, series, align, renderers, displayed: all.slice(0, n) };
}

console.log('1. one alignment pass of every series, all panels on (Node, median / p95 ms)');
console.log('   candles   pass');
for (const n of SIZES) {
  // A fresh page per run: nothing kept from an earlier pass.
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    const page = nodePage(n);
    const t0 = performance.now();
    page.align.applyAlignedDerivativesFromCurrentCandles({ force: true });
    runs.push(performance.now() - t0);
  }
  console.log(`   ${String(n).padStart(7)}   ${f2(median(runs))} / ${f2(p95(runs))}`);
}

console.log('\n   one recompute of each computed indicator over the displayed candles (Node, median ms)');
const NAMES = ['rsi', 'macd', 'mayerMultiple', 'volatility', 'sma20', 'ema20', 'bollinger', 'vpvr50', 'all'];
console.log(`   candles ${NAMES.map((x) => x.padStart(15)).join('')}`);
for (const n of SIZES) {
  const { w, displayed } = nodePage(n);
  const I = w.KSV_indicators;
  const C = w.KSV_charts;
  const work = {
    rsi: () => I.rsi(displayed, 14),
    macd: () => I.macd(displayed, 12, 26, 9),
    mayerMultiple: () => I.mayerMultiple(displayed, 200),
    volatility: () => C.computeVolatilitySeriesFromCandles(displayed, { windowSize: 20, timeframe: '1h' }),
    sma20: () => I.sma(displayed, 20),
    ema20: () => I.ema(displayed, 20),
    bollinger: () => I.bollinger(displayed, 20, 2),
    vpvr50: () => I.vpvr(displayed, 50),
  };
  work.all = () => Object.keys(work).forEach((k) => { if (k !== 'all') work[k](); });
  const cells = NAMES.map((k) => f2(median(time(work[k]))).padStart(15));
  console.log(`   ${String(n).padStart(7)} ${cells.join('')}`);
}

console.log('\n2. live tick, JavaScript side (Node): forming candle moved, realign every panel + RSI, MACD,');
console.log('   Mayer Multiple and volatility recomputed and pushed (median / p95 ms, whole-list setData calls)');
for (const n of SIZES) {
  const p = nodePage(n);
  p.align.applyAlignedDerivativesFromCurrentCandles({});
  p.renderers.applyRsiFromCurrentCandles();
  p.renderers.applyMacdFromCurrentCandles();
  p.renderers.applyMayerMultipleFromCurrentCandles();
  p.renderers.applyVolatilityFromCurrentCandles({});
  const before = SERIES.reduce((s, k) => s + p.series[k].setDataCalls, 0);
  const forming = p.state.live.currentCandle;
  let i = 0;
  const runs = time(() => {
    i += 1;
    p.state.live.currentCandle = { ...forming, close: forming.close * (1 + 0.0005 * Math.sin(i)) };
    p.align.applyAlignedDerivativesFromCurrentCandles({});
    p.renderers.applyRsiFromCurrentCandles();
    p.renderers.applyMacdFromCurrentCandles();
    p.renderers.applyMayerMultipleFromCurrentCandles();
    p.renderers.applyVolatilityFromCurrentCandles({});
  }, TICKS);
  const resets = SERIES.reduce((s, k) => s + p.series[k].setDataCalls, 0) - before;
  console.log(`   ${String(n).padStart(7)}   ${f2(median(runs))} / ${f2(p95(runs))}   setData: ${resets}`);
}

if (args.browser === 0) process.exit(0);

// ---- 3. the real page in Chromium ----
const { launchChromium } = await import('../tests/e2e/helpers/browser.mjs');
const { installLiveProbes } = await import('./live-probes.mjs');
const { startPageServer } = await import('../tests/e2e/helpers/page-server.mjs');
const { startExchangeFake } = await import('../tests/fixtures/exchange-fake.mjs');
const { marketHandler } = await import('../tests/fixtures/market-data.mjs');

const ex = await startExchangeFake();
const site = await startPageServer({ marketHandler: marketHandler() });
const browser = await launchChromium();
const context = await browser.newContext({ viewport: { width: 1400, height: 2400 } });
const page = await context.newPage();
await page.addInitScript((why) => { window.__debugWhy = why; }, !!process.env.WHY);
await page.addInitScript(installLiveProbes, { rest: ex.restBase, stream: ex.streamBase });
await page.goto(`${site.url}/`);
await page.waitForFunction(() => window.KSV_actions && window.KSV_actions.candleSeries.data().length > 0
  && window.__sockets.some((s) => s.readyState === 1), null, { timeout: 30000 });

console.log(`\n3. live tick in Chromium, every indicator panel on, ${TICKS} ticks per size`);
console.log('   candles   sync median/p95 ms   sync+next frame median/p95 ms   setData / update calls per tick');
for (const n of SIZES) {
  const result = await page.evaluate(async ({ n, ticks, panels }) => {
    const state = window.KSV_state.state;
    const a = window.KSV_actions;
    const step = 3600;
    const last = Math.floor(Date.now() / 1000 / step) * step;
    const list = [];
    let price = 40000;
    for (let i = n - 1; i >= 0; i--) {
      const open = price;
      price = Math.max(1000, price * (1 + Math.sin(i * 0.37) * 0.01));
      list.push({ time: last - i * step, open, high: Math.max(open, price) * 1.002, low: Math.min(open, price) * 0.998, close: price, volume: 1e8, baseVolume: 2500 });
    }
    const forming = list.pop();
    const d = state.derivatives;
    const series = (stepSec, f) => {
      const out = [];
      for (let t = list[0].time - 7 * 86400, i = 0; t <= last + step; t += stepSec, i++) out.push({ time: t, value: f(i) });
      return out;
    };
    Object.assign(d, {
      openInterestRaw: series(3600, (i) => 8e9 + 1e8 * Math.sin(i / 50)),
      longShortRaw: series(3600, (i) => 1 + 0.3 * Math.sin(i / 30)),
      liquidationsShortRaw: series(3600, (i) => 1e5 + (i % 7) * 1e4),
      liquidationsLongRaw: series(3600, (i) => 2e5 + (i % 5) * 1e4),
      fundingRateRaw: series(28800, (i) => (i % 4 ? 0.0001 : -0.0001)),
      etfNetInflowRaw: series(86400, (i) => (i % 2 ? 1e8 : -5e7)),
      fearGreedRaw: series(86400, (i) => 20 + (i % 60)),
      trendsRaw: series(604800, (i) => 40 + (i % 30)),
      mvrvRaw: series(86400, (i) => 2 + Math.sin(i / 90)),
      nuplRaw: series(86400, (i) => 0.4 + Math.sin(i / 80) / 5),
      dominanceRaw: series(86400, (i) => 52 + Math.sin(i / 40)),
      dominanceMetricsRaw: {},
      m2Raw: series(86400, (i) => 2e13 + i * 1e9),
      dxyRaw: series(86400, (i) => 100 + Math.sin(i / 20)),
      soprRaw: series(86400, (i) => 1 + Math.sin(i / 10) / 50),
      puellRaw: series(86400, (i) => 1 + Math.sin(i / 33) / 3),
      hashRateRaw: series(86400, (i) => 5e8 + i * 1e5),
      realizedPlRaw: series(86400, (i) => Math.sin(i / 9) * 1e9),
      vddRaw: series(86400, (i) => 1 + (i % 9) / 10),
    });
    // The series renderer's own guard keeps the 1h timeframe in the select.
    document.getElementById('timeframe').value = '1h';
    panels.forEach((k) => { state.indicators[k] = true; });
    state.market.liveCandles = list;
    state.market.candles = list;
    state.live.currentCandle = forming;
    a.applyIndicatorsUi();
    a.applyDerivativePanelsVisibility();
    a.rebuildDerivedSeries({ preserveViewport: false });
    ['scheduleVolatilityRecompute', 'scheduleRsiRecompute', 'scheduleMacdRecompute', 'scheduleMayerMultipleRecompute']
      .forEach((m) => a[m]());
    for (let k = 0; k < 4; k++) await new Promise((r) => requestAnimationFrame(r));

    // Count whole-list resets and tail updates on every series of the library.
    const probe = a.mainChart.addLineSeries({});
    const proto = Object.getPrototypeOf(probe);
    a.mainChart.removeSeries(probe);
    const realSet = proto.setData;
    const realUpdate = proto.update;
    let sets = 0;
    let updates = 0;
    proto.setData = function (x) { sets += 1; if (window.__why) window.__why.push([x.length, new Error().stack.split('\n').slice(2, 5).join(' | ')]); return realSet.call(this, x); };
    proto.update = function (x) { updates += 1; return realUpdate.call(this, x); };

    if (window.__profileHook) await window.__profileHook(n);
    const ws = window.__sockets.filter((s) => s.readyState === 1).at(-1);
    const sync = [];
    const total = [];
    for (let i = 0; i < ticks; i++) {
      const close = forming.open * (1 + 0.001 * Math.sin(i));
      const frame = JSON.stringify({
        e: 'kline', k: { t: forming.time * 1000, o: String(forming.open), h: String(Math.max(forming.high, close)), l: String(Math.min(forming.low, close)), c: String(close), v: '10', q: String(4e5 + i), Q: '2e5', x: false },
      });
      await new Promise((resolve) => requestAnimationFrame(resolve));
      if (i === ticks - 1 && window.__debugWhy) window.__why = [];
      window.__frameWorkMs = 0;
      const t0 = performance.now();
      ws.onmessage({ data: frame });
      const t1 = performance.now();
      await new Promise((resolve) => requestAnimationFrame(resolve));
      sync.push(t1 - t0);
      total.push(t1 - t0 + window.__frameWorkMs);
    }
    proto.setData = realSet;
    proto.update = realUpdate;
    return { why: (window.__why || []).slice(0, 12), sync, total, sets: sets / ticks, updates: updates / ticks, shown: a.candleSeries.data().length };
  }, { n, ticks: TICKS, panels: PANELS });
  console.log(`   ${String(result.shown).padStart(7)}   ${f2(median(result.sync))} / ${f2(p95(result.sync))}`
    + `            ${f2(median(result.total))} / ${f2(p95(result.total))}             ${result.sets.toFixed(1)} / ${result.updates.toFixed(1)}`);
  if (process.env.WHY) console.log(result.why);
}
await context.close();
await browser.close();
await site.close();
await ex.close();
