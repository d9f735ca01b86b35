// A trading day, compressed: our window and Chromium --app side by side on the same fixtures for
// a long run with live pushes at the exchange's own rates or faster (a kline update of the forming
// candle several times a second on every kline stream, a 24-hour ticker every second on every
// ticker stream). Every sample: each process's CPU share and PSS by name, and in the page its DOM
// nodes, the event listeners it holds, the script time of the live ticks (their socket
// listeners), the lateness of a 100 ms timer and, where the engine tells it, the JS heap. Prints one row per sample, the growth per
// hour of CPU, memory, tick cost, nodes and listeners fitted over the second half, and their
// ranges there. Asserts nothing.
//
//   xvfb-run -a -s '-screen 0 1920x1200x24' node bench/soak.mjs [--minutes 60] [--sample 60]
//       [--kline-ms 250] [--ticker-ms 1000] [--panels default|ten] [--window 1600x1000] [--only ours]
//   KSV_BUILD_DIR=build-test (the test build's harness)
import { startLiveFixtures, runOurs, runChromium, loadAverage } from './side-by-side.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, v];
}));
const MINUTES = Number(args.minutes) || 60;
const SAMPLE_S = Number(args.sample) || 60;
const KLINE_MS = Number(args['kline-ms']) || 250;
const TICKER_MS = Number(args['ticker-ms']) || 1000;
const PANELS = args.panels === 'ten' ? 'ten' : 'default';
const WINDOW = /^\d+x\d+$/.test(args.window || '') ? args.window : '1600x1000';
if (!process.env.DISPLAY) throw new Error('run under xvfb-run: both programs need a display');

const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');
const f2 = (v) => (Number.isFinite(v) ? v.toFixed(2) : '-');

// ---- the page side, the same text in both programs -----------------------------------------
const probe = `
  // Listeners held, by event type: every add of a new (target, type, listener, capture) counts,
  // its remove uncounts it. Targets are held weakly, so a node dropped with its listeners is only
  // uncounted if it was removed first: a count that climbs is listeners added and never removed.
  (function () {
    var add = EventTarget.prototype.addEventListener;
    var remove = EventTarget.prototype.removeEventListener;
    var held = new WeakMap();
    window.__listeners = 0;
    function key(type, options) {
      var capture = typeof options === 'boolean' ? options : !!(options && options.capture);
      return type + (capture ? '!' : '');
    }
    EventTarget.prototype.addEventListener = function (type, fn, options) {
      if (fn) {
        var byKey = held.get(this);
        if (!byKey) { byKey = new Map(); held.set(this, byKey); }
        var k = key(type, options);
        var set = byKey.get(k);
        if (!set) { set = new Set(); byKey.set(k, set); }
        if (!set.has(fn)) { set.add(fn); window.__listeners += 1; }
      }
      return add.apply(this, arguments);
    };
    EventTarget.prototype.removeEventListener = function (type, fn, options) {
      var byKey = fn && held.get(this);
      var set = byKey && byKey.get(key(type, options));
      if (set && set.delete(fn)) window.__listeners -= 1;
      return remove.apply(this, arguments);
    };
  })();
  // Script time of the kline sockets' message handling: a live tick's cost.
  (function () {
    var Native = window.WebSocket;
    window.__tickMs = 0;
    window.__ticks = 0;
    function timed(ws, fn) {
      return function (event) {
        if (!/kline/.test(ws.url)) return fn.call(this, event);
        var started = performance.now();
        try { return fn.call(this, event); } finally { window.__tickMs += performance.now() - started; window.__ticks += 1; }
      };
    }
    window.WebSocket = class extends Native {
      constructor(url, protocols) {
        super(url, protocols);
        var ws = this;
        var own = null;
        Object.defineProperty(this, 'onmessage', {
          configurable: true,
          get: function () { return own; },
          set: function (fn) { own = fn; Native.prototype.__lookupSetter__('onmessage').call(ws, typeof fn === 'function' ? timed(ws, fn) : fn); },
        });
        var add = this.addEventListener.bind(this);
        this.addEventListener = function (type, fn, o) { return add(type, type === 'message' && typeof fn === 'function' ? timed(ws, fn) : fn, o); };
      }
    };
  })();`;

const scenario = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let deadline = Date.now() + 60000;
  while (!(window.KSV_state && window.KSV_state.state.ui && window.KSV_state.state.ui.initialLoadComplete) && Date.now() < deadline) await sleep(50);
  await sleep(3000);
  if (${JSON.stringify(PANELS)} === 'ten') {
    const s = window.KSV_state.state;
    for (const k of ['rsi', 'macd', 'mayerMultiple', 'volatility', 'openInterest', 'fundingRate', 'longShortRatio', 'fearGreed']) s.indicators[k] = true;
    window.KSV_actions.applyIndicatorsUi();
    window.KSV_actions.applyDerivativePanelsVisibility();
    if (window.KSV_actions.refreshDerivativesData) await window.KSV_actions.refreshDerivativesData();
    window.KSV_actions.rebuildDerivedSeries({ preserveViewport: true, syncViewport: true });
    await sleep(3000);
  }
  // Timer lateness: a 100 ms timer, all along.
  let lateSum = 0, lateN = 0, lateMax = 0;
  let expect = performance.now() + 100;
  const lag = () => {
    const late = Math.max(0, performance.now() - expect);
    lateSum += late; lateN += 1; lateMax = Math.max(lateMax, late);
    expect = performance.now() + 100;
    setTimeout(lag, 100);
  };
  setTimeout(lag, 100);
  const samples = [];
  const end = Date.now() + ${MINUTES * 60000};
  while (Date.now() < end) {
    const ticks0 = window.__ticks, ms0 = window.__tickMs;
    lateSum = 0; lateN = 0; lateMax = 0;
    await sleep(${SAMPLE_S * 1000});
    const ticks = window.__ticks - ticks0;
    samples.push({
      at: Date.now(), dom: document.getElementsByTagName('*').length, listeners: window.__listeners, ticks,
      tickMs: ticks ? (window.__tickMs - ms0) / ticks : null,
      lateMs: lateN ? lateSum / lateN : null, lateMaxMs: lateMax,
      heapMiB: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : null,
    });
  }
  return { samples, panels: [...document.querySelectorAll('.panel')].filter((p) => p.offsetHeight > 0).length };`;

const live = await startLiveFixtures({ klineMs: KLINE_MS, tickerMs: TICKER_MS });
const options = { window: WINDOW, probe, sampleS: SAMPLE_S };
const runs = await Promise.all([runOurs(live, scenario, options), args.only === 'ours' ? null : runChromium(live, scenario, options)]);
await live.close();

// Least-squares slope per hour of y over the second half of the run, as a share of its mean.
function growthPerHour(points) {
  const half = points.slice(Math.floor(points.length / 2)).filter(([, y]) => Number.isFinite(y));
  if (half.length < 2) return NaN;
  const n = half.length;
  const mx = half.reduce((a, [x]) => a + x, 0) / n;
  const my = half.reduce((a, [, y]) => a + y, 0) / n;
  const sxy = half.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0);
  const sxx = half.reduce((a, [x]) => a + (x - mx) ** 2, 0);
  return sxx > 0 && my ? (100 * (sxy / sxx) * 3600000) / my : NaN;
}

console.log(`soak: ${MINUTES} min, a sample every ${SAMPLE_S} s, kline pushes every ${KLINE_MS} ms, tickers every ${TICKER_MS} ms, `
  + `${PANELS} panels, window ${WINDOW}; at the end ${loadAverage()}`);
const names = { ours: 'our window', chromium: 'Chromium' };
for (const [i, run] of runs.entries()) {
  if (!run) continue;
  const label = i === 0 ? 'ours' : 'chromium';
  const { samples } = run.page;
  console.log(`\n${names[label]} (${run.page.panels} panels shown):`);
  console.log('    min  CPU % (all)  web process CPU %  PSS MiB (all)  DOM nodes  listeners  tick script ms  timer late ms (max)  JS heap MiB');
  const series = { cpu: [], pss: [], tick: [], dom: [], listeners: [] };
  const t0 = samples.length ? samples[0].at - SAMPLE_S * 1000 : 0;
  for (const s of samples) {
    // The tree's sample nearest the page's: both are taken every SAMPLE_S.
    const row = run.tree.reduce((best, r) => (!best || Math.abs(r.at - s.at) < Math.abs(best.at - s.at) ? r : best), null);
    if (!row) continue;
    const cpu = Object.values(row.byName).reduce((a, r) => a + r.cpu, 0);
    const pss = Object.values(row.byName).reduce((a, r) => a + r.pssMiB, 0);
    // /proc names Chromium's processes alike, so only our web process is told apart.
    const web = row.byName.WebKitWebProces ? row.byName.WebKitWebProces.cpu : NaN;
    const x = s.at - t0;
    series.cpu.push([x, cpu]);
    series.pss.push([x, pss]);
    series.tick.push([x, s.tickMs]);
    series.dom.push([x, s.dom]);
    series.listeners.push([x, s.listeners]);
    console.log(`  ${f1(x / 60000).padStart(5)}  ${f1(cpu).padStart(10)}  ${f1(web).padStart(17)}  ${f1(pss).padStart(13)}  `
      + `${String(s.dom ?? '-').padStart(9)}  ${String(s.listeners ?? '-').padStart(9)}  ${f2(s.tickMs).padStart(14)}  ${f1(s.lateMs).padStart(9)} (${f1(s.lateMaxMs)})  ${f1(s.heapMiB).padStart(10)}`);
  }
  const last = run.tree.at(-1);
  if (last) console.log(`  last sample by process: ${Object.entries(last.byName).map(([n, r]) => `${n} ${f1(r.cpu)} % ${f1(r.pssMiB)} MiB`).join(', ')}`);
  console.log(`  growth per hour over the second half: CPU ${f1(growthPerHour(series.cpu))} %, PSS ${f1(growthPerHour(series.pss))} %, `
    + `tick script ${f1(growthPerHour(series.tick))} %, DOM nodes ${f1(growthPerHour(series.dom))} %, listeners ${f1(growthPerHour(series.listeners))} %`);
  // A slope fitted over a few minutes follows the machine's load and the collector's saw-tooth:
  // the ranges over the second half beside it.
  const range = (list) => {
    const ys = list.slice(Math.floor(list.length / 2)).map(([, y]) => y).filter(Number.isFinite);
    return ys.length ? `${f1(Math.min(...ys))}-${f1(Math.max(...ys))}` : '-';
  };
  console.log(`  ranges over the second half: CPU ${range(series.cpu)} %, PSS ${range(series.pss)} MiB, tick script ${range(series.tick)} ms, `
    + `DOM nodes ${range(series.dom)}, listeners ${range(series.listeners)}`);
}
