// What one live push costs, in our window and in Chromium on the same fixtures with the forming
// candle pushed every --kline-ms (default 250) and a ticker every second on every ticker stream:
// (a) the default panels, and with the volume panel switched off; (b) ten panels switched on, all
// but two of them switched off again, then a timeframe change (4h -> --timeframe, default 15m).
// Each phase is watched for --window-s seconds once the page is quiet. Prints per push: the frames
// asked for by the charting library and by the page's own files, and each chart's paints (the
// library's frames run for it), with the paints of charts whose panel is switched off; the
// canvases drawn per push and their pixels (without compositing, the area WebKit repaints in
// software), by chart; the page's DOM writes; and over the phase each process's share of a core
// (the X server's beside them), with the load average. --phases default measures phase (a) alone.
// Our window runs the test build's page (KSV_BUILD_DIR, default build-test): build it from this
// tree to see this tree's page there; Chromium always serves this tree's web/.
//
//   xvfb-run -a -s '-screen 0 1920x1200x24' node bench/hidden-panels.mjs [--window-s 5] [--kline-ms 250]
//       [--ticker-ms 1000] [--kline-moves] [--timeframe 15m] [--only chromium|ours] [--phases all|default]
//       [--warm-s 8]
// --warm-s: seconds of live data before the first phase, past the fade of the watchlist's scrollbar.
// --kline-moves: every kline push moves the bar's close and volume (the fixture's bars move once
// a second, so without it most pushes repeat the bar).
// A rate of 0 pushes nothing on those streams (figures per push are then per second).
import { startLiveFixtures, runOurs, runChromium, loadAverage } from './side-by-side.mjs';
import { recordCharts } from '../tests/e2e/helpers/charts.mjs';
import { recordChartFrames } from '../tests/e2e/helpers/chart-frames.mjs';
import { recordCanvasPaints } from './canvas-paints.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => s.trim().split(/\s+/)));
const WINDOW_S = Number(args['window-s']) || 5;
const KLINE_MS = args['kline-ms'] === undefined ? 250 : Number(args['kline-ms']);
const TICKER_MS = args['ticker-ms'] === undefined ? 1000 : Number(args['ticker-ms']);
// A timeframe whose history is longer than the 4h one: the switched-off panels keep the shorter
// 4h series, which cannot take the price chart's new range.
const TIMEFRAME = args.timeframe || '15m';
const PHASES = args.phases === 'default' ? 'default' : 'all';
const WARM_S = args['warm-s'] === undefined ? 8 : Number(args['warm-s']);
const STEP_S = { '1m': 60, '5m': 300, '15m': 900, '30m': 1800, '1h': 3600, '2h': 7200, '1d': 86400 }[TIMEFRAME];
if (!STEP_S) throw new Error(`--timeframe ${TIMEFRAME}: one of 1m 5m 15m 30m 1h 2h 1d`);
if (!process.env.DISPLAY) throw new Error('run under xvfb-run: both programs need a display');

const TEN = ['toggleOpenInterest', 'toggleFunding', 'toggleLongShort', 'toggleLiquidations', 'toggleFearGreed',
  'toggleVolatility', 'toggleRsi', 'toggleMacd', 'toggleMayerMultiple', 'toggleConfluence'];
const KEEP = ['toggleOpenInterest', 'toggleRsi'];

// Kline messages reaching the page, counted on every socket it opens.
const probe = `
  window.KSV_ORDERBOOK_LIVE_ENABLED = false;
  (${recordCharts})();
  (${recordChartFrames})();
  (${recordCanvasPaints})();
  (function () {
    var Native = window.WebSocket;
    window.__klinePushes = 0;
    window.WebSocket = function (url, protocols) {
      var ws = protocols === undefined ? new Native(url) : new Native(url, protocols);
      ws.addEventListener('message', function (e) {
        if (typeof e.data === 'string' && e.data.indexOf('"kline"') >= 0) window.__klinePushes += 1;
      });
      return ws;
    };
    window.WebSocket.prototype = Native.prototype;
    ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED'].forEach(function (k) { window.WebSocket[k] = Native[k]; });
  })();`;

const scenario = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let end = Date.now() + 30000; !window.__chartFrames && Date.now() < end;) await sleep(50);
  const F = window.__chartFrames;
  const S = () => window.KSV_state && window.KSV_state.state;
  async function until(test, ms = 60000) {
    const end = performance.now() + ms;
    while (!test() && performance.now() < end) await F.frame();
    return test();
  }
  // Nothing loading, no transition, and two frames in a row nobody asked for.
  async function settled() {
    await until(() => {
      const s = S();
      if (!s || !s.ui.initialLoadComplete || !s.market.candles.length || (s.transition && s.transition.active)) return false;
      return !Object.values(s.loadingIndicators || {}).some(Boolean);
    });
    await F.quiet();
  }
  async function measure(title) {
    await settled();
    await sleep(1000);
    await F.quiet();
    F.reset();
    window.__canvasPaints.reset();
    const p0 = window.__klinePushes;
    const from = Date.now();
    await sleep(${WINDOW_S * 1000});
    const ledger = F.read();
    const canvases = window.__canvasPaints.read();
    return { title, tf: document.getElementById('timeframe').value, pushes: window.__klinePushes - p0, ledger, canvases,
      hidden: F.hiddenIds(), from, to: Date.now(), pixels: innerWidth * innerHeight };
  }
  async function flip(ids) {
    for (const id of ids) {
      document.getElementById(id).click();
      await settled();
    }
  }
  await until(() => S() && S().ui.initialLoadComplete && window.KSV_actions && window.KSV_actions.candleSeries.data().length > 0);
  await until(() => (document.getElementById('systemStatusLabel') || {}).textContent === 'Live data');
  // The watchlist's overlay scrollbar shows when the list first overflows and then fades out over
  // a few seconds, repainting its strip at every step of the fade (about 50 draws a second in our
  // window): not a cost of the pushes.
  await sleep(${WARM_S * 1000});
  const out = [];
  out.push(await measure('(a) default panels'));
  if (${JSON.stringify(PHASES)} === 'default') return out;
  await flip(['toggleVolume']);
  out.push(await measure('    then volume off'));
  await flip(['toggleVolume']);
  await flip(${JSON.stringify(TEN)});
  out.push(await measure('(b) ten panels on'));
  await flip(${JSON.stringify(TEN.filter((id) => !KEEP.includes(id)))});
  out.push(await measure('    then all but two off'));
  const select = document.getElementById('timeframe');
  select.value = ${JSON.stringify(TIMEFRAME)};
  select.dispatchEvent(new Event('input', { bubbles: true }));
  select.dispatchEvent(new Event('change', { bubbles: true }));
  await until(() => { const c = S().market.candles; return c.length > 2 && c[c.length - 1].time - c[c.length - 2].time === ${STEP_S}; });
  await until(() => (document.getElementById('systemStatusLabel') || {}).textContent === 'Live data');
  out.push(await measure('    then a timeframe change'));
  return out;`;

// Each process's share of a core over the rows the phase holds whole.
function cpuOver(tree, from, to) {
  const rows = tree.filter((row) => row.from >= from && row.at <= to);
  if (!rows.length) return null;
  const span = rows.reduce((a, row) => a + (row.at - row.from), 0);
  const byName = {};
  for (const row of rows) {
    for (const [name, v] of Object.entries(row.byName)) byName[name] = (byName[name] || 0) + v.cpu * (row.at - row.from);
  }
  for (const name of Object.keys(byName)) byName[name] /= span;
  return { seconds: span / 1000, byName };
}

function report(r, tree, draws) {
  // Without kline pushes, per second.
  const n = r.pushes || Math.max(1, (r.to - r.from) / 1000);
  const per = (v) => (v / n).toFixed(2);
  const { ledger } = r;
  const pageTotal = Object.values(ledger.page).reduce((a, b) => a + b, 0);
  console.log(`    ${r.title} (${r.tf}, ${r.pushes} pushes):`);
  console.log(`      frames asked per push ${per(ledger.library + pageTotal)}: library ${per(ledger.library)}, page ${per(pageTotal)}`
    + (ledger.unattributed ? ` (library frames of no known chart ${per(ledger.unattributed)})` : ''));
  const files = Object.entries(ledger.page).sort((a, b) => b[1] - a[1]);
  if (files.length) console.log(`      page frames per push by file: ${files.map(([f, v]) => `${f} ${per(v)}`).join(', ')}`);
  if (ledger.ms) {
    const ms = Object.entries(ledger.ms.page).sort((a, b) => b[1] - a[1]);
    console.log(`      frame script ms per push: library ${per(ledger.ms.library)}; page ${ms.map(([f, v]) => `${f} ${per(v)}`).join(', ')}`);
  }
  const charts = Object.entries(ledger.charts).sort((a, b) => b[1].paints - a[1].paints);
  console.log(`      chart paints per push: ${charts.map(([id, c]) => `${id} ${per(c.paints)}`).join(', ') || 'none'}`);
  const hiddenPaints = charts.reduce((sum, [, c]) => sum + c.hidden, 0);
  console.log(`      paints of charts whose panel is off: ${per(hiddenPaints)} per push (${r.hidden.length} such charts${r.hidden.length ? ': ' + r.hidden.join(', ') : ''})`);
  const c = r.canvases;
  if (c) {
    const mp = (v) => (v / n / 1e6).toFixed(2);
    console.log(`      canvases drawn per push ${per(c.canvasPaints)} in ${per(c.frames)} frames or tasks, ${mp(c.pixels)} MP `
      + `(${((100 * c.pixels) / n / r.pixels).toFixed(0)} % of the window)`);
    const owners = Object.entries(c.byOwner).sort((a, b) => b[1].pixels - a[1].pixels);
    console.log(`      by chart (canvases, MP per push): ${owners.map(([id, o]) => `${id} ${per(o.paints)}/${mp(o.pixels)}`).join(', ') || 'none'}`);
    console.log(`      DOM writes per push: nodes ${per(c.dom.nodes)}, attributes ${per(c.dom.attributes)}, texts ${per(c.dom.texts)}; `
      + `script ms per push: frames ${per(c.frameMs)}, socket messages ${per(c.messageMs)}`);
  }
  if (draws) {
    const mine = draws.filter((d) => d.at >= r.from && d.at <= r.to);
    const pixels = mine.reduce((a, d) => a + d.pixels, 0);
    // The boxes repainted most often: WebKit repaints the bounding box of a frame's damage when
    // the damaged rectangles fill a quarter of it or more.
    const boxes = {};
    for (const d of mine) for (const b of d.boxes || []) { const k = b.join(','); boxes[k] = (boxes[k] || 0) + 1; }
    const most = Object.entries(boxes).sort((a, b) => b[1] - a[1]).slice(0, 6);
    if (most.length) console.log(`      boxes repainted most (x,y,w,h: per push): ${most.map(([k, v]) => `${k}: ${per(v)}`).join('; ')}`);
    console.log(`      window draws per push ${per(mine.length)}, repainted ${(pixels / n / 1e6).toFixed(2)} MP per push `
      + `(${((100 * pixels) / n / r.pixels).toFixed(0)} % of the window), ${per(mine.reduce((a, d) => a + d.rects, 0))} rectangles`);
  }
  const cpu = cpuOver(tree, r.from, r.to);
  if (cpu) {
    const rows = Object.entries(cpu.byName).sort((a, b) => b[1] - a[1]);
    const mine = rows.filter(([name]) => name !== 'X server').reduce((a, [, v]) => a + v, 0);
    console.log(`      CPU % of a core over ${cpu.seconds.toFixed(0)} s: program ${mine.toFixed(1)} (${rows.map(([name, v]) => `${name} ${v.toFixed(1)}`).join(', ')})`);
  }
}

const live = await startLiveFixtures({ klineMs: KLINE_MS, tickerMs: TICKER_MS, everyPushMoves: 'kline-moves' in args });
const options = { window: '1600x1000', probe, sampleS: 1, displayServer: true, draws: true };
console.log(`animation frames per live push, forming candle pushed every ${KLINE_MS || '-'} ms${'kline-moves' in args ? ', each push moving it' : ''}, tickers every ${TICKER_MS || '-'} ms, ${WINDOW_S} s per phase, window 1600x1000`);
try {
  for (const [name, run] of [['ours', runOurs], ['chromium', runChromium]]) {
    if (args.only && args.only !== name) continue;
    console.log(`  ${name} (${loadAverage()}):`);
    const result = await run(live, scenario, options);
    for (const r of result.page) report(r, result.tree, result.draws);
    console.log(`    (${loadAverage()} at the end)`);
  }
} finally {
  await live.close();
}
