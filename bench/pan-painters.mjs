// Our own painters while the main chart pans one bar per frame with ten panels, both heatmaps,
// the volume profile and the crosshair tags on, in headless Chromium and in our window (the test
// build's shell harness). Per frame: the time spent in our painters (liquidation and order-book
// heatmaps, volume profile, the overlay canvases with the crosshair tags, the price axes' tick
// guard), the layout reads our code makes after a style or DOM write in the same frame (each one
// forces a layout), the library's own forced layouts beside them, and the script time of the
// animation-frame callbacks; in our window the area it repaints per frame (the harness's draw log),
// and in both the canvases it blends (shown, and blank among them). Prints figures only; asserts
// nothing.
//
//   xvfb-run -a -s '-screen 0 1920x1200x24' node bench/pan-painters.mjs [--frames 240] [--window 1600x1000] [--only chromium|ours]
//     [--before <git ref>] [--before-build <build dir>]
//   KSV_BUILD_DIR=build-test (the test build: its harness serves the packed page)
//   KSV_BENCH_OURS_PROBE='<script text>' runs more page script in our window only, after the probe
//   (experiments: what a page change would save per frame, before making it).
// --before runs the page of an earlier commit in Chromium beside this tree's, --before-build the
// harness of another build (an earlier tree's test build) beside ours, in the same run.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium } from '../tests/e2e/helpers/browser.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { marketHandler } from '../tests/fixtures/market-data.mjs';
import { exited, firstLine } from './shell-harness.mjs';
import { processTable } from './process-tree.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, v];
}));
const FRAMES = Number(args.frames) || 240;
const WINDOW = /^\d+x\d+$/.test(args.window || '') ? args.window : '1600x1000';
const [WIDTH, HEIGHT] = WINDOW.split('x').map(Number);
const buildDir = path.resolve(process.env.KSV_BUILD_DIR || 'build-test');
const harness = path.join(buildDir, 'tests/native/ksv_shell_harness');

const pct = (xs, p) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};
const f2 = (v) => (Number.isFinite(v) ? v.toFixed(2) : '-');

// ---- in the page, before any of its scripts ------------------------------------------------
// Painter members are wrapped on the instances the page's factories return; layout reads are
// counted as forced when a style or DOM write came before them in the same frame.
export const probe = (rest, stream) => `
  window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(rest)};
  window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(stream)};
  (function () {
    var B = window.__bench = { painterMs: 0, painters: {}, calls: {}, forcedOurs: 0, forcedLibrary: 0, frameScriptMs: 0, readsOurs: {} };
    function timed(name, f) {
      return function () {
        var t0 = performance.now();
        try { return f.apply(this, arguments); } finally {
          var d = performance.now() - t0;
          B.painterMs += d;
          B.painters[name] = (B.painters[name] || 0) + d;
          B.calls[name] = (B.calls[name] || 0) + 1;
        }
      };
    }
    function trap(globalName, factory, members) {
      var value;
      Object.defineProperty(window, globalName, { configurable: true, get: function () { return value; }, set: function (v) {
        value = v;
        if (v && typeof v[factory] === 'function' && !v[factory].__benchWrapped) {
          var make = v[factory];
          v[factory] = function () {
            var instance = make.apply(this, arguments);
            members.forEach(function (m) { if (instance && typeof instance[m] === 'function') instance[m] = timed(m, instance[m]); });
            return instance;
          };
          v[factory].__benchWrapped = true;
        }
      } });
    }
    trap('KSV_overlayRenderers', 'createOverlayRenderers', ['drawHeatmap', 'drawOrderbookHeatmap', 'drawOverlay', 'drawVolumeOverlay', 'drawDerivativeOverlays']);
    trap('KSV_seriesRenderers', 'createSeriesRenderers', ['applyVpvrOverlay']);
    // The axis tick guard paints inside the library's frame, through the price-axis views of the
    // primitive it attaches to one series of each chart: those views' renderers are timed.
    var guardValue;
    Object.defineProperty(window, 'KSV_axisTickGuard', { configurable: true, get: function () { return guardValue; }, set: function (v) {
      guardValue = v;
      if (!v || typeof v.guard !== 'function' || v.guard.__benchWrapped) return;
      var guard = v.guard;
      v.guard = function (chart, series) {
        if (series && typeof series.attachPrimitive === 'function') {
          var attach = series.attachPrimitive;
          series.attachPrimitive = function (primitive) {
            series.attachPrimitive = attach;
            var views = primitive && primitive.priceAxisPaneViews;
            if (typeof views === 'function') {
              var wrapped = new WeakMap();
              primitive.priceAxisPaneViews = function () {
                return views.apply(primitive, arguments).map(function (view) {
                  return { zOrder: view.zOrder.bind(view), renderer: function () {
                    var r = view.renderer();
                    if (!r || typeof r.draw !== 'function') return r;
                    var w = wrapped.get(r);
                    if (!w) { w = { draw: timed('axisTickGuard', r.draw.bind(r)) }; wrapped.set(r, w); }
                    return w;
                  } };
                });
              };
            }
            return attach.apply(series, arguments);
          };
        }
        return guard.apply(this, arguments);
      };
      v.guard.__benchWrapped = true;
    } });

    // Script time inside animation-frame callbacks; each frame starts with a clean layout.
    var dirty = false;
    var request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = function (callback) {
      return request(function (t) {
        dirty = false;
        var started = performance.now();
        try { callback(t); } finally { B.frameScriptMs += performance.now() - started; }
      });
    };
    function fromLibrary() {
      var stack = String(new Error().stack || '').split('\\n').slice(3);
      for (var i = 0; i < stack.length; i++) {
        if (/lightweight-charts/.test(stack[i])) return true;
        if (/\\/js\\//.test(stack[i])) return false;
      }
      return false;
    }
    function ourCaller() {
      var stack = String(new Error().stack || '').split('\\n').slice(3);
      for (var i = 0; i < stack.length; i++) { var m = /\\/js\\/[^\\s)]+/.exec(stack[i]); if (m) return m[0]; }
      return '?';
    }
    function read() {
      if (!dirty || !B.counting) return;
      dirty = false;
      if (fromLibrary()) B.forcedLibrary++;
      else { B.forcedOurs++; var k = ourCaller(); B.readsOurs[k] = (B.readsOurs[k] || 0) + 1; }
    }
    function write() { dirty = true; }
    function wrapMethod(proto, name, hook) {
      var f = proto && proto[name];
      if (typeof f !== 'function') return;
      proto[name] = function () { hook(); return f.apply(this, arguments); };
    }
    function wrapGetter(proto, name) {
      var d = proto && Object.getOwnPropertyDescriptor(proto, name);
      if (!d || !d.get) return;
      Object.defineProperty(proto, name, { configurable: true, enumerable: d.enumerable, set: d.set, get: function () { read(); return d.get.call(this); } });
    }
    function wrapSetter(proto, name) {
      var d = proto && Object.getOwnPropertyDescriptor(proto, name);
      if (!d || !d.set) return;
      Object.defineProperty(proto, name, { configurable: true, enumerable: d.enumerable, get: d.get, set: function (v) { write(); d.set.call(this, v); } });
    }
    ['getBoundingClientRect', 'getClientRects'].forEach(function (n) { wrapMethod(Element.prototype, n, read); });
    ['offsetWidth', 'offsetHeight', 'offsetTop', 'offsetLeft', 'offsetParent'].forEach(function (n) { wrapGetter(HTMLElement.prototype, n); });
    ['clientWidth', 'clientHeight', 'clientTop', 'clientLeft', 'scrollWidth', 'scrollHeight', 'scrollTop', 'scrollLeft'].forEach(function (n) { wrapGetter(Element.prototype, n); });
    ['innerWidth', 'innerHeight'].forEach(function (n) { var d = Object.getOwnPropertyDescriptor(window, n); if (d && d.get) Object.defineProperty(window, n, { configurable: true, get: function () { read(); return d.get.call(window); }, set: d.set }); });
    var gcs = window.getComputedStyle;
    window.getComputedStyle = function () { read(); return gcs.apply(window, arguments); };
    ['setAttribute', 'removeAttribute', 'toggleAttribute', 'append', 'prepend', 'remove', 'after', 'before', 'replaceWith'].forEach(function (n) { wrapMethod(Element.prototype, n, write); });
    ['appendChild', 'insertBefore', 'removeChild', 'replaceChild'].forEach(function (n) { wrapMethod(Node.prototype, n, write); });
    ['add', 'remove', 'toggle', 'replace'].forEach(function (n) { wrapMethod(DOMTokenList.prototype, n, write); });
    ['setProperty', 'removeProperty'].forEach(function (n) { wrapMethod(CSSStyleDeclaration.prototype, n, write); });
    Object.getOwnPropertyNames(CSSStyleDeclaration.prototype).forEach(function (n) { if (n !== 'parentRule' && n !== 'length') wrapSetter(CSSStyleDeclaration.prototype, n); });
    wrapSetter(Element.prototype, 'innerHTML');
    wrapSetter(Element.prototype, 'className');
    wrapSetter(Node.prototype, 'textContent');
    wrapSetter(HTMLElement.prototype, 'innerText');
    wrapSetter(HTMLCanvasElement.prototype, 'width');
    wrapSetter(HTMLCanvasElement.prototype, 'height');
  })();`;

// ---- the scenario, the same text in both engines -------------------------------------------
export const scenario = (frames) => `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  let deadline = Date.now() + 60000;
  while (!(window.KSV_actions && window.KSV_actions.getState && window.KSV_actions.getState() && window.KSV_actions.getState().ui.initialLoadComplete) && Date.now() < deadline) await sleep(50);
  const s = window.KSV_actions.getState();
  deadline = Date.now() + 30000;
  while (!s.orderbookHeatmap.hasLoaded && Date.now() < deadline) await sleep(50);
  // Ten panels: main, volume and eight indicator panels; both heatmaps and the volume profile.
  for (const k of ['rsi', 'macd', 'mayerMultiple', 'volatility', 'openInterest', 'fundingRate', 'longShortRatio', 'fearGreed', 'vpvr', 'orderbookHeatmap']) s.indicators[k] = true;
  s.heatmap.enabled = true;
  window.KSV_actions.applyIndicatorsUi();
  window.KSV_actions.applyDerivativePanelsVisibility();
  if (window.KSV_actions.refreshDerivativesData) await window.KSV_actions.refreshDerivativesData();
  window.KSV_actions.rebuildDerivedSeries({ preserveViewport: true, syncViewport: true });
  deadline = Date.now() + 20000;
  while (!(s.market.heatmapPerCandle || []).length && Date.now() < deadline) await sleep(50);
  await sleep(2500);
  const panels = [...document.querySelectorAll('.panel')].filter((p) => p.offsetHeight > 0).length;
  // The crosshair tags: the pointer rests over the middle of the main plot.
  const el = document.getElementById('chartMain');
  const r = el.getBoundingClientRect();
  el.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, clientX: r.left + r.width * 0.45, clientY: r.top + r.height * 0.4, pointerType: 'mouse' }));
  await frame();
  const main = window.KSV_actions.mainChart;
  const bars = window.KSV_actions.candleSeries.data().length;
  const width = 120;
  main.timeScale().setVisibleLogicalRange({ from: bars - 1 - width, to: bars - 1 });
  await sleep(300);
  await frame();
  const B = window.__bench;
  // One pass of the pan; returns its figures per frame.
  async function panPass() {
    const painters = [], scripts = [], forcedOurs = [], forcedLibrary = [], deltas = [];
    for (const k in B.painters) B.painters[k] = 0;
    for (const k in B.calls) B.calls[k] = 0;
    B.readsOurs = {};
    B.counting = true;
    let last = await frame();
    const startedAt = Date.now();
    for (let i = 0; i < ${frames}; i++) {
      const to = bars - 1 - (i % Math.max(1, bars - width));
      const p0 = B.painterMs, s0 = B.frameScriptMs, o0 = B.forcedOurs, l0 = B.forcedLibrary;
      main.timeScale().setVisibleLogicalRange({ from: to - width, to });
      const t = await frame();
      deltas.push(t - last);
      last = t;
      painters.push(B.painterMs - p0);
      scripts.push(B.frameScriptMs - s0);
      forcedOurs.push(B.forcedOurs - o0);
      forcedLibrary.push(B.forcedLibrary - l0);
    }
    B.counting = false;
    return { startedAt, endedAt: Date.now(), painters, scripts, forcedOurs, forcedLibrary, deltas, byPainter: { ...B.painters }, calls: { ...B.calls }, readsOurs: { ...B.readsOurs } };
  }
  // With the price scale auto-scaling (the default: the visible candles move it now and then),
  // then held where it is, so that every frame is a pure horizontal pan.
  const auto = await panPass();
  main.priceScale('right').applyOptions({ autoScale: false });
  main.timeScale().setVisibleLogicalRange({ from: bars - 1 - width, to: bars - 1 });
  await sleep(300);
  await frame();
  const fixed = await panPass();
  // The canvases the window blends into a panned frame: those shown, and of them the ones with
  // no painted pixel (each still costs its whole area in every repaint that covers it).
  const canvases = { shown: 0, area: 0, blank: 0, blankArea: 0, blankBy: {} };
  for (const c of document.querySelectorAll('canvas')) {
    const b = c.getBoundingClientRect();
    const cs = getComputedStyle(c);
    if (!(b.width > 0 && b.height > 0) || cs.display === 'none' || cs.visibility === 'hidden' || !(c.width > 0 && c.height > 0)) continue;
    const area = Math.round(b.width * b.height);
    canvases.shown++;
    canvases.area += area;
    let painted = true;
    try {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      painted = false;
      for (let i = 3; i < d.length && !painted; i += 4) painted = d[i] !== 0;
    } catch (_) { /* another kind of context: counted as painted */ }
    if (!painted) {
      canvases.blank++;
      canvases.blankArea += area;
      // Whose it is: the nearest element with an id, and inside a chart of the library its cell
      // (pane, axis or corner) and layer (0 the picture, 1 the one above it).
      const owner = c.closest('[id]');
      const cell = c.closest('td');
      const row = cell && cell.parentElement;
      const where = cell ? ' cell ' + [...row.parentElement.children].indexOf(row) + '.' + [...row.children].indexOf(cell) + ' layer ' + [...c.parentElement.querySelectorAll(':scope > canvas')].indexOf(c) : '';
      const k = (owner ? '#' + owner.id : '?') + where;
      canvases.blankBy[k] = (canvases.blankBy[k] || 0) + area;
    }
  }
  main.priceScale('right').applyOptions({ autoScale: true });
  return { panels, bars, canvases, passes: { 'auto-scaled price': auto, 'fixed price scale': fixed },
           heatmapColumns: (s.market.heatmapPerCandle || []).length, orderbookRows: (s.market.orderbookHeatmapRows || []).length,
           dpr: devicePixelRatio, viewport: [innerWidth, innerHeight] };`;

async function runChromium(site) {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
    await page.goto(`${site.url}/index.html`, { timeout: 180000 });
    return await page.evaluate(`(async () => { ${scenario(FRAMES)} })()`);
  } finally {
    await browser.close();
  }
}

async function runOurs(market, ex, harness) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-painters-'));
  fs.writeFileSync(path.join(dir, 'probe.js'), probe(ex.restBase, ex.streamBase) + '\n' + (process.env.KSV_BENCH_OURS_PROBE || ''));
  fs.writeFileSync(path.join(dir, 'scenario.js'), scenario(FRAMES));
  const draws = path.join(dir, 'draws.txt');
  const child = spawn(harness, [path.join(dir, 'scenario.js')], {
    env: { ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, KSV_TEST_PAGE_URL: 'index.html',
           KSV_TEST_INIT_SCRIPT: path.join(dir, 'probe.js'), KSV_TEST_WINDOW_SIZE: WINDOW, KSV_TEST_DRAW_LOG: draws },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  // CPU time and page faults of the window's processes, sampled through the run and read for
  // each pass afterwards: the web process's main thread (script, style, layout and painting),
  // the whole web process, and our own process (which takes each repainted picture to the window).
  const samples = [];
  let web = null;
  const sample = setInterval(() => {
    web ||= processTable().find((r) => r.ppid === child.pid && r.comm === 'WebKitWebProces');
    const read = (file) => {
      try {
        const text = fs.readFileSync(file, 'utf8');
        // Fields after the command name: minflt is the 8th, utime and stime the 12th and 13th (in 10 ms ticks).
        const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
        return { cpuMs: (Number(f[11]) + Number(f[12])) * 10, faults: Number(f[7]) };
      } catch { return null; }
    };
    if (!web) return;
    const s = { t: Date.now(), main: read(`/proc/${web.pid}/task/${web.pid}/stat`), web: read(`/proc/${web.pid}/stat`), ours: read(`/proc/${child.pid}/stat`) };
    if (s.main && s.web && s.ours) samples.push(s);
  }, 50);
  let line;
  try {
    line = JSON.parse(await firstLine(child));
    await exited(child);
  } finally {
    clearInterval(sample);
  }
  if (!line.ok) throw new Error(JSON.stringify(line));
  for (const r of Object.values(line.value.passes)) {
    const a = samples.find((x) => x.t >= r.startedAt);
    const b = samples.filter((x) => x.t <= r.endedAt).at(-1);
    if (!a || !b || b.t <= a.t) continue;
    const frames = r.deltas.length * (b.t - a.t) / (r.endedAt - r.startedAt);
    r.processes = {};
    for (const k of ['main', 'web', 'ours']) r.processes[k] = { cpuMs: (b[k].cpuMs - a[k].cpuMs) / frames, faults: (b[k].faults - a[k].faults) / frames };
  }
  // The window's repaints during each pass: its draws and the pixels each repainted.
  const logged = fs.existsSync(draws) ? fs.readFileSync(draws, 'utf8').trim().split('\n').map((l) => l.split(' ').map(Number)) : [];
  for (const r of Object.values(line.value.passes)) {
    const inPass = logged.filter(([t]) => t >= r.startedAt && t <= r.endedAt);
    r.repaints = { draws: inPass.length, pixels: inPass.map(([, , px]) => px) };
  }
  return line.value;
}

const ex = await startExchangeFake();
const market = await startMarketServer({ handler: marketHandler({}) });
const probeFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-painters-page-')), 'bench-probe.js');
fs.writeFileSync(probeFile, probe(ex.restBase, ex.streamBase));
const { assetFiles } = await import('../tools/web-assets.mjs');
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');

// The served page of this tree, or of an earlier commit: its web/ files from git, the same
// third-party files from npm.
function pageAssets(ref) {
  let assets = assetFiles();
  if (ref) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-painters-before-'));
    execFileSync('sh', ['-c', `git -C "${repo}" archive "${ref}" web | tar -x -C "${dir}"`]);
    const web = path.join(repo, 'web') + path.sep;
    assets = assets.map((a) => {
      if (!a.file.startsWith(web)) return a;
      const file = path.join(dir, 'web', a.file.slice(web.length));
      return fs.existsSync(file) ? { ...a, file } : a;
    });
  }
  const index = assets.find((a) => a.url === '/index.html');
  const indexFile = path.join(path.dirname(probeFile), `index${ref ? '-before' : ''}.html`);
  fs.writeFileSync(indexFile, fs.readFileSync(index.file, 'utf8').replace('<head>', '<head><script src="/bench-probe.js"></script>'));
  return [...assets.filter((a) => a.url !== '/index.html'), { url: '/index.html', file: indexFile }, { url: '/bench-probe.js', file: probeFile }];
}

const results = {};
const sites = [];
try {
  const runs = [];
  if (args.only !== 'ours') {
    if (args.before) runs.push(['chromium before', 'chromium', args.before]);
    runs.push(['chromium', 'chromium', null]);
  }
  if (args.only !== 'chromium') {
    const beforeHarness = args['before-build'] ? path.join(path.resolve(args['before-build']), 'tests/native/ksv_shell_harness') : null;
    if (beforeHarness) runs.push(['ours before', 'ours', beforeHarness]);
    runs.push(['ours', 'ours', harness]);
  }
  for (const [name, engine, what] of runs) {
    if (engine === 'chromium') {
      const site = await startPageServer({ market, assets: pageAssets(what) });
      sites.push(site);
      results[name] = await runChromium(site);
    } else if (!process.env.DISPLAY) console.log(`${name}: skipped, run under xvfb-run`);
    else if (!fs.existsSync(what)) console.log(`${name}: skipped, no harness at ${what}`);
    else results[name] = await runOurs(market, ex, what);
  }
} finally {
  for (const site of sites) await site.close();
  await market.close();
  await ex.close();
}

const load = os.loadavg().map((v) => v.toFixed(2)).join(' ');
console.log(`${FRAMES} frames panned one bar per frame, window ${WINDOW}; load average ${load} (${os.cpus().length} CPUs)`);
console.log('                   painters p50/p95 ms  script p50/p95 ms  frame p50/p95 ms  forced layouts/frame ours (max, total)  library  panels bars dpr');
for (const [name, run] of Object.entries(results)) {
  for (const [pass, r] of Object.entries(run.passes)) {
    const ours = r.forcedOurs.reduce((a, b) => a + b, 0);
    const lib = r.forcedLibrary.reduce((a, b) => a + b, 0);
    console.log(`  ${name.padEnd(15)}  ${f2(pct(r.painters, 0.5))} / ${f2(pct(r.painters, 0.95))}         ${f2(pct(r.scripts, 0.5))} / ${f2(pct(r.scripts, 0.95))}      ` +
      `${f2(pct(r.deltas, 0.5))} / ${f2(pct(r.deltas, 0.95))}    ${f2(ours / r.forcedOurs.length)} (${Math.max(0, ...r.forcedOurs)}, ${ours})            ${f2(lib / r.forcedLibrary.length)}     ${run.panels}    ${run.bars}  ${run.dpr}   ${pass}`);
    const per = Object.entries(r.byPainter).map(([k, v]) => `${k} ${f2(v / FRAMES)}`).join(', ');
    console.log(`    painters, ms per frame on average: ${per}`);
    if (r.calls) console.log(`    painters, calls per frame: ${Object.entries(r.calls).map(([k, v]) => `${k} ${f2(v / FRAMES)}`).join(', ')}`);
    if (r.repaints) {
      const px = r.repaints.pixels;
      console.log(`    window repaints: ${f2(r.repaints.draws / FRAMES)} per frame, MP each p50/p95 ${f2(pct(px, 0.5) / 1e6)} / ${f2(pct(px, 0.95) / 1e6)}, ` +
        `MP per frame ${f2(px.reduce((a, b) => a + b, 0) / FRAMES / 1e6)}`);
    }
    if (r.processes) {
      const p = r.processes;
      console.log(`    CPU ms / page faults per frame: web main thread ${f2(p.main.cpuMs)} / ${Math.round(p.main.faults)}, web process ${f2(p.web.cpuMs)} / ${Math.round(p.web.faults)}, ` +
        `ours ${f2(p.ours.cpuMs)} / ${Math.round(p.ours.faults)} (frame p50 ${f2(pct(r.deltas, 0.5))} ms)`);
    }
    const against = (label, o) => {
      const other = o && o.passes[pass];
      if (!other) return;
      const q = (k, p) => pct(r[k], p) / pct(other[k], p);
      console.log(`    ${label}: painters p50 ${f2(q('painters', 0.5))}, script p50 ${f2(q('scripts', 0.5))}, frame p50 ${f2(q('deltas', 0.5))}`);
    };
    if (name === 'ours') against('ours/Chromium', results.chromium);
    if (!/before/.test(name)) against('after/before', results[`${name} before`]);
    console.log(`    our forced reads by caller: ${JSON.stringify(r.readsOurs)}`);
  }
  console.log(`    heatmap columns ${run.heatmapColumns}, order-book rows ${run.orderbookRows}`);
  const c = run.canvases;
  if (c) console.log(`    canvases shown ${c.shown} (${f2(c.area / 1e6)} MP), of them blank ${c.blank} (${f2(c.blankArea / 1e6)} MP), window ${f2(WIDTH * HEIGHT / 1e6)} MP`);
  if (c && c.blankBy) console.log(`    blank canvases shown, px by owner: ${Object.entries(c.blankBy).map(([k, v]) => `${k} ${v}`).join(', ')}`);
}
