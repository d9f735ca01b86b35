// Where the time of a change goes, frame by frame, in our window and in Chromium on the same
// packed page and fixtures: an indicator switched on and off (--switch, default toggleRsi) and the
// timeframe changed 4h -> 1h -> 4h, each --rounds times. For each change until it settles (no
// scheduler frame asked or throttled, no loading dots, no order-book re-key, two quiet frames):
// per animation frame its start after the change, the time of its callbacks, the rendering after
// them (to the first task the page runs after the frame), and who asked for its callbacks (the
// charting library, or the page file and line); then the timers of 30 ms or more, idle callbacks
// and fetches on the way. A summary row per change gives the settle time, the frames, and the
// callbacks' and rendering's sums. Live pushes are slow (--kline-ms, default 5000). Prints only.
//
//   xvfb-run -a -s '-screen 0 1920x1200x24' node bench/change-timeline.mjs [--rounds 2] [--switch toggleRsi] [--only ours|chromium] [--brief]
//   KSV_BUILD_DIR=build-test (the test build's harness: our window runs the page built into it)
import { startLiveFixtures, runOurs, runChromium, loadAverage } from './side-by-side.mjs';
import { settlePaintsInPage } from '../tests/e2e/helpers/charts.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, v === undefined ? true : v];
}));
const ROUNDS = Number(args.rounds) || 2;
const SWITCH = typeof args.switch === 'string' ? args.switch : 'toggleRsi';
const KLINE_MS = Number(args['kline-ms']) || 5000;
if (!process.env.DISPLAY) throw new Error('run under xvfb-run: both programs need a display');

// Before the page's scripts: every frame callback, timer, idle callback and fetch, with the page
// code that asked for it, while recording is on.
const probe = `
  (function () {
    var on = false, log = [];
    window.__timeline = { start: function () { log = []; on = true; }, stop: function () { on = false; return log; } };
    function asker() {
      var lines = String(new Error().stack || '').split('\\n').slice(2);
      for (var i = 0; i < lines.length; i++) {
        var l = lines[i];
        if (/lightweight-charts/.test(l)) return 'library';
        var m = /\\/js\\/([^?#:\\s)]+):(\\d+)/.exec(l);
        if (m && !/render-schedulers|engine-context/.test(m[1])) return m[1] + ':' + m[2];
      }
      return 'page';
    }
    var raf = window.requestAnimationFrame.bind(window), st = window.setTimeout.bind(window);
    var lastFrame = null;
    window.requestAnimationFrame = function (fn) {
      if (!on) return raf(fn);
      var who = asker();
      return raf(function (ts) {
        var t = performance.now();
        try { return fn(ts); } finally {
          var end = performance.now();
          log.push({ k: 'cb', ts: ts, t: t, d: end - t, who: who });
          if (on && lastFrame !== ts) {
            lastFrame = ts;
            st(function () { log.push({ k: 'after', ts: ts, t: performance.now() }); }, 0);
          }
        }
      });
    };
    window.setTimeout = function (fn, ms) {
      if (!on || typeof fn !== 'function' || !(ms >= 30)) return st.apply(window, arguments);
      var who = asker(), rest = Array.prototype.slice.call(arguments, 2);
      return st(function () { var t = performance.now(); try { return fn.apply(this, rest); } finally { log.push({ k: 'timer', ms: ms, t: t, d: performance.now() - t, who: who }); } }, ms);
    };
    var ric = window.requestIdleCallback;
    if (ric) window.requestIdleCallback = function (fn, o) {
      if (!on) return ric.call(window, fn, o);
      var who = asker();
      return ric.call(window, function (dl) { var t = performance.now(); try { return fn(dl); } finally { log.push({ k: 'idle', t: t, d: performance.now() - t, who: who }); } }, o);
    };
    var fetch0 = window.fetch;
    window.fetch = function (input) {
      var url = typeof input === 'string' ? input : (input && input.url) || String(input);
      if (on) log.push({ k: 'fetch', t: performance.now(), url: url });
      return fetch0.apply(this, arguments).then(function (res) { if (on) log.push({ k: 'reply', t: performance.now(), url: url }); return res; });
    };
  })();`;

const scenario = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  let deadline = Date.now() + 60000;
  while (!(window.KSV_state && window.KSV_state.state.ui && window.KSV_state.state.ui.initialLoadComplete) && Date.now() < deadline) await sleep(50);
  await (${settlePaintsInPage})();
  await sleep(1000);
  const S = () => window.KSV_state.state;
  const busy = () => {
    const s = S();
    if (s.transition && s.transition.active) return true;
    if (Object.values(s.loadingIndicators || {}).some(Boolean)) return true;
    const r = s.raf || {};
    if (Object.keys(r).some((k) => (k.endsWith('Scheduled') || k.endsWith('Timer')) && r[k])) return true;
    const ob = s.orderbookHeatmap || {};
    const data = window.KSV_orderbookHeatmapData;
    const active = data && typeof data.getDiagnostics === 'function' ? data.getDiagnostics().activeRequest : null;
    return !!(ob.rekeyPending || (s.indicators && s.indicators.orderbookHeatmap && (ob.loading || active)));
  };
  const changes = [];
  for (let i = 0; i < ${ROUNDS}; i++) changes.push('on', 'off');
  for (let i = 0; i < ${ROUNDS}; i++) changes.push('1h', '4h');
  const out = [];
  const el = document.getElementById(${JSON.stringify(SWITCH)});
  const select = document.getElementById('timeframe');
  for (const change of changes) {
    await frame();
    window.__timeline.start();
    const t0 = performance.now();
    let done;
    if (change === 'on' || change === 'off') {
      el.click();
      done = () => el.classList.contains('active') === (change === 'on');
    } else {
      select.value = change;
      select.dispatchEvent(new Event('change', { bubbles: true }));
      const step = change === '1h' ? 3600 : 14400;
      done = () => { const c = S().market.candles; return c.length > 2 && c[c.length - 2].time - c[c.length - 3].time === step; };
    }
    let settled = null;
    for (let idle = 0; idle < 2 && performance.now() < t0 + 20000;) {
      const t = await frame();
      if (busy() || !done()) idle = 0;
      else { if (idle === 0) settled = t - t0; idle += 1; }
    }
    await sleep(50);
    const log = window.__timeline.stop().map((e) => Object.assign({}, e, { t: e.t - t0, ts: e.ts === undefined ? undefined : e.ts - t0 }));
    out.push({ change, settled, log });
    await sleep(change === 'on' || change === 'off' ? 300 : 600);
  }
  return out;`;

const f0 = (v) => (Number.isFinite(v) ? v.toFixed(0) : '-');
function report(name, runs) {
  console.log(`  ${name}:`);
  for (const { change, settled, log } of runs) {
    const within = log.filter((e) => settled === null || e.t <= settled + 1);
    const frames = new Map();
    for (const e of within) if (e.k === 'cb') (frames.get(e.ts) || frames.set(e.ts, []).get(e.ts)).push(e);
    let cbSum = 0, renderSum = 0;
    const rows = [];
    for (const [ts, cbs] of frames) {
      const d = cbs.reduce((a, e) => a + e.d, 0);
      const end = Math.max(...cbs.map((e) => e.t + e.d));
      const after = log.find((e) => e.k === 'after' && e.ts === ts);
      const render = after ? after.t - end : NaN;
      cbSum += d;
      if (Number.isFinite(render)) renderSum += render;
      const by = {};
      for (const e of cbs) by[e.who] = (by[e.who] || 0) + e.d;
      const top = Object.entries(by).sort((a, b) => b[1] - a[1]).slice(0, 5).map(([w, ms]) => `${w} ${f0(ms)}`).join(', ');
      rows.push(`      frame at ${f0(ts)} ms: callbacks ${f0(d)} ms (${cbs.length}), rendering ${f0(render)} ms; ${top}`);
    }
    console.log(`    ${(change === 'on' || change === 'off' ? SWITCH + ' ' : 'timeframe ') + change} settled ${f0(settled)} ms, ${frames.size} frames, callbacks ${f0(cbSum)} ms, rendering ${f0(renderSum)} ms`);
    if (args.brief) continue;
    rows.forEach((r) => console.log(r));
    for (const e of within) {
      if (e.k === 'timer') console.log(`      timer ${e.ms} ms ran at ${f0(e.t)} ms for ${f0(e.d)} ms, asked by ${e.who}`);
      if (e.k === 'idle') console.log(`      idle callback at ${f0(e.t)} ms for ${f0(e.d)} ms, asked by ${e.who}`);
      if (e.k === 'fetch' || e.k === 'reply') console.log(`      ${e.k} at ${f0(e.t)} ms ${e.url.replace(/^.*?\/\/[^/]+/, '').slice(0, 70)}`);
    }
  }
}

const live = await startLiveFixtures({ klineMs: KLINE_MS, tickerMs: Math.max(1000, KLINE_MS) });
const options = { window: '1600x1000', probe, sampleS: 5 };
console.log(`change timeline, ${SWITCH} and 4h -> 1h -> 4h, ${ROUNDS} rounds, kline pushes every ${KLINE_MS} ms, window 1600x1000; ${loadAverage()}`);
if (args.only !== 'chromium') report('ours', (await runOurs(live, scenario, options)).page);
if (args.only !== 'ours') report('chromium', (await runChromium(live, scenario, options)).page);
await live.close();
console.log(`  ${loadAverage()} at the end`);
