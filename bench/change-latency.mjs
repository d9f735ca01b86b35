// How long a change takes to its settled paint, in our window and in Chromium on the same packed
// page and fixtures: an indicator switched on and off (RSI and MACD, computed in the page; Open
// Interest, a panel with data of its own), and the timeframe changed 4h -> 1h -> 4h. A change is
// settled at the first frame from which the page has nothing left to load or repaint (no
// transition, no loading indicator, no scheduler frame asked or throttled, no order-book re-key)
// for two frames; what it waited for last is printed. For a timeframe change also the time from the candles' reply (the last fetch
// answered for the new timeframe before the settle) to that frame. Live pushes are slow here
// (--kline-ms, default 5000) so that the page can settle between them. Prints figures only.
//
//   xvfb-run -a -s '-screen 0 1920x1200x24' node bench/change-latency.mjs [--rounds 3] [--kline-ms 5000] [--only ours]
//   KSV_BUILD_DIR=build-test (the test build's harness)
//   KSV_BEFORE_BUILD_DIR=<an older test build>: that build (its harness, and its source tree's page
//   in Chromium) runs first, then this one, and each figure is printed for both
import { startLiveFixtures, runOurs, runChromium, loadAverage } from './side-by-side.mjs';
import { settlePaintsInPage } from '../tests/e2e/helpers/charts.mjs';
import { builds, describeBuilds, tag } from './before-after.mjs';
import fs from 'node:fs';
import path from 'node:path';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, v];
}));
const ROUNDS = Number(args.rounds) || 3;
const KLINE_MS = Number(args['kline-ms']) || 5000;
if (!process.env.DISPLAY) throw new Error('run under xvfb-run: both programs need a display');

// Every fetch's answer with its time, so a timeframe change can be timed from its reply.
const probe = `
  (function () {
    var own = window.fetch;
    window.__replies = [];
    window.fetch = function (input, init) {
      var url = typeof input === 'string' ? input : (input && input.url) || String(input);
      return own.apply(this, arguments).then(function (res) {
        window.__replies.push({ url: url, at: performance.now() });
        return res;
      });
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
  // What the page still waits for, or '' when nothing.
  const busy = () => {
    const s = window.KSV_actions.getState ? window.KSV_actions.getState() : S();
    if (!s.ui.initialLoadComplete) return 'initial load';
    if (s.transition && s.transition.active) return 'transition';
    const loading = Object.entries(s.loadingIndicators || {}).filter(([, v]) => v).map(([k]) => k);
    if (loading.length) return 'loading ' + loading.join(',');
    const el = document.getElementById('initialLoadingOverlay');
    if (el && !el.classList.contains('is-complete')) return 'loading overlay';
    const r = s.raf || {};
    const asked = Object.keys(r).filter((k) => (k.endsWith('Scheduled') || k.endsWith('Timer')) && r[k]);
    if (asked.length) return 'frame ' + asked.join(',');
    const ob = s.orderbookHeatmap || {};
    const data = window.KSV_orderbookHeatmapData;
    const active = data && typeof data.getDiagnostics === 'function' ? data.getDiagnostics().activeRequest : null;
    if (ob.rekeyPending) return 'order-book re-key';
    if (s.indicators && s.indicators.orderbookHeatmap && (ob.loading || active)) return 'order-book rows';
    return '';
  };
  // The time of the first of two quiet frames in a row after the change, and the frames it took.
  async function settle(t0, done) {
    let quietAt = null, frames = 0, last = '', lastAt = 0;
    const end = performance.now() + 20000;
    for (let idle = 0; idle < 2 && performance.now() < end;) {
      const t = await frame();
      frames += 1;
      const why = busy() || (done() ? '' : 'not yet changed');
      if (!why) { if (idle === 0) quietAt = t; idle += 1; } else { idle = 0; if (why !== last) { last = why; lastAt = t - t0; } }
    }
    return { ms: quietAt === null ? null : quietAt - t0, frames, last: last ? last + ' from ' + Math.round(lastAt) + ' ms' : '' };
  }
  const out = { switches: {}, timeframe: [], holds: {} };
  for (const id of ['toggleRsi', 'toggleMacd', 'toggleOpenInterest']) {
    const el = document.getElementById(id);
    if (!el) { out.switches[id] = 'missing'; continue; }
    const on = [], off = [];
    for (let i = 0; i < ${ROUNDS}; i++) {
      for (const list of [on, off]) {
        const want = list === on;
        await frame();
        const t0 = performance.now();
        el.click();
        const r = await settle(t0, () => !!el.checked === want || el.checked === undefined);
        list.push(r.ms);
        (out.holds[id] ||= []).push(r.last);
        await sleep(300);
      }
    }
    out.switches[id] = { on, off };
  }
  const select = document.getElementById('timeframe');
  const from = select.value;
  for (let i = 0; i < ${ROUNDS}; i++) {
    for (const tf of ['1h', from]) {
      await frame();
      const first = window.__replies.length;
      const t0 = performance.now();
      select.value = tf;
      select.dispatchEvent(new Event('input', { bubbles: true }));
      select.dispatchEvent(new Event('change', { bubbles: true }));
      const step = 3600 * (tf === '1h' ? 1 : tf === '4h' ? 4 : 1);
      const r = await settle(t0, () => {
        const c = S().market.candles;
        return c.length > 2 && c[c.length - 2].time - c[c.length - 3].time === step;
      });
      const replies = window.__replies.slice(first).filter((x) => x.at <= t0 + (r.ms ?? 1e9));
      const candleReplies = replies.filter((x) => new RegExp('(interval|timeframe|tf|resolution)=' + tf + '(&|$)').test(x.url));
      const reply = (candleReplies.length ? candleReplies : replies).at(-1);
      out.timeframe.push({ tf, ms: r.ms, last: r.last, afterReplyMs: reply && r.ms !== null ? t0 + r.ms - reply.at : null,
        replyMs: reply ? reply.at - t0 : null, replies: replies.length, candleReplies: candleReplies.length,
        replyUrl: reply ? reply.url.replace(/^.*?\\/\\/[^/]+/, '').slice(0, 80) : null });
      await sleep(500);
    }
  }
  return out;`;

const live = await startLiveFixtures({ klineMs: KLINE_MS, tickerMs: Math.max(1000, KLINE_MS) });
const options = { window: '1600x1000', probe, sampleS: 5 };
// The source tree a build was made from, for Chromium's page.
const rootOf = (dir) => {
  try {
    return /^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$/m.exec(fs.readFileSync(path.join(dir, 'CMakeCache.txt'), 'utf8'))?.[1];
  } catch { return undefined; }
};
const BUILDS = builds(path.resolve(process.env.KSV_BUILD_DIR || 'build-test'));
const runs = [];
for (const build of BUILDS) {
  const before = loadAverage();
  const ours = await runOurs(live, scenario, { ...options, harness: build.harness });
  const mid = loadAverage();
  const chromium = args.only === 'ours' ? null : await runChromium(live, scenario, { ...options, root: build.label ? rootOf(build.dir) : undefined });
  runs.push({ build, ours, chromium, loads: [before, mid, loadAverage()] });
}
await live.close();

const pct = (xs, p) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};
const f0 = (v) => (Number.isFinite(v) ? v.toFixed(0) : '-');
console.log(`change to settled paint, ${ROUNDS} rounds, kline pushes every ${KLINE_MS} ms, window 1600x1000; ${describeBuilds(BUILDS)}`);
for (const { build, ours, chromium, loads: [before, mid, end] } of runs) {
  console.log(`  ${tag(build)}${before} before ours; ${mid} before Chromium; ${end} at the end`);
  for (const [name, run] of [['ours', ours], ['chromium', chromium]]) {
    if (!run) continue;
    const { switches, timeframe } = run.page;
    console.log(`  ${tag(build)}${name}:`);
    for (const [id, r] of Object.entries(switches)) {
      if (typeof r === 'string') { console.log(`    ${id}: ${r}`); continue; }
      console.log(`    ${id.padEnd(20)} on ms ${r.on.map(f0).join(', ')} (median ${f0(pct(r.on, 0.5))}); off ms ${r.off.map(f0).join(', ')} (median ${f0(pct(r.off, 0.5))})`);
    }
    for (const [id, h] of Object.entries(run.page.holds || {})) console.log(`    ${id} waited last for: ${h.join('; ')}`);
    const all = Object.values(switches).filter((r) => typeof r !== 'string').flatMap((r) => [...r.on, ...r.off]);
    console.log(`    every switch: median ${f0(pct(all, 0.5))} ms, max ${f0(Math.max(...all.filter(Number.isFinite)))} ms`);
    for (const r of timeframe) {
      console.log(`    timeframe -> ${r.tf.padEnd(3)} settled ${f0(r.ms)} ms after the change, ${f0(r.afterReplyMs)} ms after the reply `
        + `(reply at ${f0(r.replyMs)} ms, ${r.replies} replies, ${r.candleReplies} for the timeframe, last ${r.replyUrl}); waited last for: ${r.last}`);
    }
    const after = timeframe.map((r) => r.afterReplyMs);
    console.log(`    timeframe: settled after the reply median ${f0(pct(after, 0.5))} ms, max ${f0(Math.max(...after.filter(Number.isFinite)))} ms`);
  }
  // The targets beside the reference, in one run: every switch's median and the timeframe's median
  // after the reply, ours against Chromium on the same page.
  const medians = (run) => {
    if (!run) return null;
    const all = Object.values(run.page.switches).filter((r) => typeof r !== 'string').flatMap((r) => [...r.on, ...r.off]);
    const on = Object.values(run.page.switches).filter((r) => typeof r !== 'string').flatMap((r) => r.on);
    return { switchMs: pct(all, 0.5), onMs: pct(on, 0.5), timeframeMs: pct(run.page.timeframe.map((r) => r.afterReplyMs), 0.5) };
  };
  const m = medians(ours), c = medians(chromium);
  const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? (a / b).toFixed(2) : '-');
  console.log(`  ${tag(build)}targets (our window): switch to settled paint median ${f0(m.switchMs)} ms (target 150, Chromium ${c ? f0(c.switchMs) : '-'} ms, ratio ${c ? ratio(m.switchMs, c.switchMs) : '-'}; on alone ${f0(m.onMs)} ms, Chromium ${c ? f0(c.onMs) : '-'} ms); `
    + `timeframe settled after the reply median ${f0(m.timeframeMs)} ms (target 300, Chromium ${c ? f0(c.timeframeMs) : '-'} ms, ratio ${c ? ratio(m.timeframeMs, c.timeframeMs) : '-'})`);
}
