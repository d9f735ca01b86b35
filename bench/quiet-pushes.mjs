// What live pushes cost a quiet terminal, in headless Chromium on the loopback fixtures. Three runs
// on one page: no pushes at all (the once-a-second clock, countdown and BTC row alone), then
// 24-hour ticker frames for the watchlist (one contract per push, in turn, its price nudged so that
// every push changes one row), then updates of the forming candle (one kline frame per push).
// For each, per push (per second for the quiet run):
//   nodes   DOM nodes inserted into the document (a MutationObserver on the whole document, each
//           inserted subtree counted whole) and attribute and text writes beside them;
//   recalc  style recalculations (CDP Performance RecalcStyleCount) and the elements they restyled
//           (the trace's UpdateLayoutTree elementCount);
//   layout  layouts (LayoutCount), the objects they had to lay out and the objects under the
//           boxes they started from (the trace's Layout dirtyObjects and totalObjects: the whole
//           page's count when a layout starts from the page), with the time of style and layout
//           together (RecalcStyleDuration + LayoutDuration); below the table, the boxes the layouts
//           started from (the document when nothing contained the change);
//   heap    JS heap allocated (the sampling heap profiler, objects already collected included), and
//           over the whole run the heap retained after a full collection.
// Prints figures, asserts nothing. --root serves the web files of another checkout (the main
// branch, say, for the figures before a change); its node_modules must be installed.
//
//   node bench/quiet-pushes.mjs [--rate 10] [--pushes 200] [--quiet 20] [--root /work/main]
import path from 'node:path';
import { launchChromium } from '../tests/e2e/helpers/browser.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';
import { assetFiles } from '../tools/web-assets.mjs';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { marketHandler, tickerEvent, klineEvent, candleAt, candleOpenAt } from '../tests/fixtures/market-data.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, v];
}));
const RATE = Number(args.rate) || 10;
const PUSHES = Number(args.pushes) || 200;
const QUIET_S = Number(args.quiet) || 20;
const ROOT = args.root ? path.resolve(args.root) : undefined;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');
const f2 = (v) => (Number.isFinite(v) ? v.toFixed(2) : '-');

// ---- the page side: every node the document takes in, and every attribute and text write ----
function countMutations() {
  const counts = { nodes: 0, attributes: 0, texts: 0 };
  window.__mutations = counts;
  const subtree = (n) => {
    let k = 1;
    for (let c = n.firstChild; c; c = c.nextSibling) k += subtree(c);
    return k;
  };
  const start = () => new MutationObserver((list) => {
    for (const m of list) {
      if (m.type === 'childList') for (const n of m.addedNodes) counts.nodes += subtree(n);
      else if (m.type === 'attributes') counts.attributes += 1;
      else counts.texts += 1;
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  start();
}

const ex = await startExchangeFake();
const site = await startPageServer({ marketHandler: marketHandler(), assets: assetFiles(ROOT) });
const browser = await launchChromium();
const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
// The order-book stream a loopback page looks for: quiet here.
await context.route('http://127.0.0.1:3055/**', (route) => route.fulfill({ status: 200, contentType: 'text/event-stream', body: 'retry: 600000\n\n' }));
const page = await context.newPage();
await page.addInitScript(({ rest, stream }) => {
  window.BINANCE_FUTURES_REST_BASE = rest;
  window.BINANCE_FUTURES_STREAM_BASE = stream;
  window.KSV_ORDERBOOK_LIVE_ENABLED = false;
  try { localStorage.clear(); sessionStorage.clear(); } catch { /* none */ }
}, { rest: ex.restBase, stream: ex.streamBase });
await page.addInitScript(countMutations);
await page.goto(`${site.url}/`, { timeout: 90000 });
await page.waitForFunction(() => {
  const a = window.KSV_actions;
  const s = a && a.getState();
  return s && s.ui.initialLoadComplete && !document.querySelector('.initial-loading-overlay.is-visible')
    && a.candleSeries.data().length > 0 && !(s.transition && s.transition.active);
}, null, { timeout: 60000 });
// The watchlist is drawn with every source in (the service rows, the stream, the poll).
await ex.waitForStream('btcusdt@ticker');
await page.waitForFunction(() => {
  const cell = document.querySelector('#marketContextBody tr[data-row-key="ddog"] .market-context__change');
  return cell && cell.textContent !== '-' && document.querySelector('#marketContextBody tr[data-row-key="spx"]');
}, null, { timeout: 60000 });
const klineStream = await (async () => {
  for (;;) {
    const conn = ex.connections.find((c) => !c.closed && [...c.streams].some((s) => /^btcusdt@kline_/.test(s)));
    if (conn) return [...conn.streams].find((s) => /^btcusdt@kline_/.test(s));
    await sleep(100);
  }
})();
const tickerContracts = [...ex.connections.find((c) => !c.closed && c.streams.has('btcusdt@ticker')).streams]
  .map((s) => s.split('@')[0].toUpperCase());
await sleep(3000);

const cdp = await context.newCDPSession(page);
await cdp.send('Performance.enable');
await cdp.send('HeapProfiler.enable');
const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
const mutations = () => page.evaluate(() => ({ ...window.__mutations }));
const settled = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

// A price nudged by a few tenths of a per mille each push, with the decimals the exchange quotes.
function nudged(text, i) {
  const decimals = (String(text).split('.')[1] || '').length;
  return (Number(text) * (1 + 0.0002 * ((i % 9) - 4 || 1))).toFixed(decimals);
}

const pushes = {
  ticker(i) {
    const contract = tickerContracts[i % tickerContracts.length];
    const ev = tickerEvent(contract, { now: Date.now() });
    ev.c = nudged(ev.c, i);
    ex.push(`${contract.toLowerCase()}@ticker`, ev);
  },
  kline(i) {
    const tf = klineStream.split('_')[1];
    const c = candleAt('BTCUSDT', tf, candleOpenAt(tf, Math.floor(Date.now() / 1000)), { now: Date.now() });
    c.close = Number(nudged(c.close, i));
    c.high = Math.max(c.high, c.close);
    c.low = Math.min(c.low, c.close);
    ex.push(klineStream, klineEvent('BTCUSDT', tf, c));
  },
};

// One run: `count` pushes at `RATE` a second (none: `seconds` of quiet).
async function run(push, count, seconds) {
  await cdp.send('HeapProfiler.collectGarbage');
  await settled();
  const m0 = await metrics();
  const c0 = await mutations();
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  await cdp.send('HeapProfiler.startSampling', { samplingInterval: 4096, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true });
  const t0 = Date.now();
  if (push) {
    for (let i = 0; i < count; i++) {
      push(i);
      await sleep(1000 / RATE);
    }
  } else {
    await sleep(seconds * 1000);
  }
  await settled();
  const elapsed = (Date.now() - t0) / 1000;
  const { profile } = await cdp.send('HeapProfiler.stopSampling');
  const trace = JSON.parse((await browser.stopTracing()).toString('utf8'));
  const m1 = await metrics();
  const c1 = await mutations();
  await cdp.send('HeapProfiler.collectGarbage');
  const m2 = await metrics();
  let allocated = 0;
  const walk = (n) => { allocated += n.selfSize; n.children.forEach(walk); };
  walk(profile.head);
  let restyled = 0;
  let laidOut = 0;
  let dirty = 0;
  const rootIds = {};
  for (const e of trace.traceEvents || trace) {
    if (e.ph !== 'X' && e.ph !== 'B' && e.ph !== 'E') continue;
    if (e.name === 'UpdateLayoutTree' && e.ph !== 'E') restyled += (e.args && e.args.elementCount) || 0;
    if (e.name === 'Layout' && e.args && e.args.beginData) {
      laidOut += e.args.beginData.totalObjects || 0;
      dirty += e.args.beginData.dirtyObjects || 0;
    }
    // The boxes each layout started from: the document's when nothing contained the change.
    const end = e.name === 'Layout' && e.args && e.args.endData;
    if (end && Array.isArray(end.layoutRoots)) {
      for (const r of end.layoutRoots) rootIds[r.nodeId] = (rootIds[r.nodeId] || 0) + 1;
    }
  }
  const roots = {};
  for (const [id, n] of Object.entries(rootIds)) {
    let name = `node ${id}`;
    try {
      const { node } = await cdp.send('DOM.describeNode', { backendNodeId: Number(id) });
      const attr = (k) => { const i = (node.attributes || []).indexOf(k); return i >= 0 ? node.attributes[i + 1] : ''; };
      name = node.nodeName.toLowerCase() + (attr('id') ? `#${attr('id')}` : '') + (attr('class') ? `.${attr('class').split(/\s+/)[0]}` : '');
    } catch { /* gone */ }
    roots[name] = (roots[name] || 0) + n;
  }
  const per = push ? count : elapsed;
  return {
    nodes: (c1.nodes - c0.nodes) / per,
    attributes: (c1.attributes - c0.attributes) / per,
    texts: (c1.texts - c0.texts) / per,
    recalcs: (m1.RecalcStyleCount - m0.RecalcStyleCount) / per,
    restyled: restyled / per,
    layouts: (m1.LayoutCount - m0.LayoutCount) / per,
    laidOut: laidOut / per,
    dirty: dirty / per,
    styleLayoutMs: ((m1.RecalcStyleDuration - m0.RecalcStyleDuration) + (m1.LayoutDuration - m0.LayoutDuration)) * 1000 / per,
    layoutMs: (m1.LayoutDuration - m0.LayoutDuration) * 1000 / per,
    allocatedKiB: allocated / 1024 / per,
    retainedKiB: (m2.JSHeapUsedSize - m0.JSHeapUsedSize) / 1024,
    domNodesLive: m2.Nodes - m0.Nodes,
    roots: Object.fromEntries(Object.entries(roots).map(([k, v]) => [k, v / per])),
    elapsed,
  };
}

const rows = [
  ['quiet (per second)', await run(null, 0, QUIET_S)],
  [`tickers (per push, ${RATE}/s)`, await run(pushes.ticker, PUSHES)],
  [`forming candle (per push, ${RATE}/s)`, await run(pushes.kline, PUSHES)],
];

console.log(`quiet terminal, Chromium ${browser.version()}, ${ROOT ? `web files of ${ROOT}` : 'this checkout'}; ${PUSHES} pushes a run, ${QUIET_S} s quiet`);
console.log('  run                              nodes in  attr  text   recalcs  restyled  layouts  dirty  under root  style+layout ms  alloc KiB  retained KiB (run)  live nodes (run)');
for (const [name, r] of rows) {
  console.log(`  ${name.padEnd(32)} ${f1(r.nodes).padStart(8)} ${f1(r.attributes).padStart(5)} ${f1(r.texts).padStart(5)} ${f2(r.recalcs).padStart(9)} ${f1(r.restyled).padStart(9)} ${f2(r.layouts).padStart(8)} ${f1(r.dirty).padStart(6)} ${f1(r.laidOut).padStart(11)} ${f2(r.styleLayoutMs).padStart(16)} ${f1(r.allocatedKiB).padStart(10)} ${f1(r.retainedKiB).padStart(19)} ${String(r.domNodesLive).padStart(17)}`);
}
for (const [name, r] of rows) {
  const list = Object.entries(r.roots).sort((a, b) => b[1] - a[1]);
  console.log(`  layouts started from, ${name}: ${list.map(([k, v]) => `${k} ${f2(v)}`).join(', ') || 'none'}; layout alone ${f2(r.layoutMs)} ms`);
}
console.log('  (a push run includes the second timers of its own span: one tick per', RATE, 'pushes)');

await context.close();
await browser.close();
await site.close();
await ex.close();
