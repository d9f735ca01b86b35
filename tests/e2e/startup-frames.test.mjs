// The start-up in Chromium, read in every frame from the page's first one until a second after the
// loading overlay has gone: the loader's percentage and bar only ever move forward, and no frame
// from the overlay's hiding on lacks the candles: the overlay goes only once the first chart has
// been painted. On a cold start, with reduced motion, on a reload from the session's market cache,
// and when the first load is superseded by a newer one that is still loading as the first ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { recordCharts } from './helpers/charts.mjs';
import { frameSampler } from './helpers/frame-sampler.mjs';

let fixtures;
before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});
after(async () => { await fixtures?.close(); });

// Before any page script: one record per frame, taken once the frame has been rendered (a task
// queued from its animation frame callback), of the overlay, the loader's progress and the main
// chart (its candles and the pixels its panes have painted).
function startupFrames() {
  const log = (window.__startup = []);
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const overlay = document.getElementById('initialLoadingOverlay');
    const percent = document.getElementById('initialLoadingPercent');
    // A frame rendered while the document is still being parsed may hold the overlay alone.
    if (!overlay || !percent) return;
    const bar = document.getElementById('initialLoadingProgressBar');
    const track = document.getElementById('initialLoadingProgress');
    const a = window.KSV_actions;
    let painted = 0;
    try {
      painted = window.__frames ? window.__frames.sample().layers['series chartMain'] || 0 : 0;
    } catch { painted = 0; }
    log.push({
      at: Math.round(performance.now()),
      complete: overlay.classList.contains('is-complete'),
      opacity: Number(getComputedStyle(overlay).opacity),
      percent: parseInt(percent.textContent, 10),
      bar: bar && track && track.getBoundingClientRect().width
        ? bar.getBoundingClientRect().width / track.getBoundingClientRect().width : 0,
      candles: a && a.candleSeries ? a.candleSeries.data().length : 0,
      painted,
    });
  };
  const tick = () => {
    channel.port2.postMessage(0);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// The first frame whose overlay has begun to hide, and every frame after it.
function check(frames, name) {
  assert.ok(frames.length > 20, `${name}: frames sampled (${frames.length})`);
  const problems = [];
  for (const key of ['percent', 'bar']) {
    for (let i = 1; i < frames.length; i++) {
      if (frames[i][key] < frames[i - 1][key] - 0.002) {
        problems.push(`${key} went back at ${frames[i].at} ms: ${frames[i - 1][key]} -> ${frames[i][key]}`);
      }
    }
  }
  const hideAt = frames.findIndex((f) => f.complete);
  assert.ok(hideAt >= 0, `${name}: the overlay hid`);
  const after = frames.slice(hideAt);
  assert.ok(after.length >= 10 && after.at(-1).opacity === 0, `${name}: frames after the overlay has gone (${after.length})`);
  for (const f of after) {
    if (!(f.candles > 0 && f.painted > 0)) problems.push(`at ${f.at} ms (overlay opacity ${f.opacity}): ${f.candles} candles, ${f.painted} painted pixels`);
  }
  assert.deepEqual(problems, [], name);
}

async function openPage({ reducedMotion = false } = {}) {
  const page = await fixtures.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  if (reducedMotion) await page.emulateMedia({ reducedMotion: 'reduce' });
  // Storage emptied once per page: a reload keeps the session's market cache.
  await page.addInitScript(() => {
    window.KSV_ORDERBOOK_LIVE_ENABLED = false;
    try {
      if (!sessionStorage.getItem('__started')) {
        localStorage.clear();
        sessionStorage.clear();
        sessionStorage.setItem('__started', '1');
      }
    } catch { /* none */ }
  });
  await page.addInitScript(recordCharts);
  await page.addInitScript(frameSampler);
  await page.addInitScript(startupFrames);
  await page.addInitScript(loadMarks);
  return { page, errors };
}

// Every start-up mark the page sets, in order and each time it is set (the page's own report keeps
// the first of each, and only on a measured start), from the moment the page installs its recorder.
function loadMarks() {
  const seen = (window.__marks = []);
  let perf;
  Object.defineProperty(window, 'KSV_startupPerf', {
    configurable: true,
    get: () => perf,
    set: (v) => {
      if (v && typeof v.mark === 'function') {
        const mark = v.mark;
        v.mark = function (name) { seen.push(name); return mark.apply(this, arguments); };
      }
      perf = v;
    },
  });
}

// Until the overlay has been gone for a second and for the frames the check reads (a busy
// machine paints fewer of them in a second); then the frames.
async function framesUntilSettled(page) {
  await page.waitForFunction(() => {
    const f = window.__startup || [];
    const hidAt = f.findIndex((x) => x.complete);
    return hidAt >= 0 && f.length > 20 && f.length - hidAt >= 10 && f.at(-1).opacity === 0 && f.at(-1).at - f[hidAt].at > 1000;
  }, null, { timeout: 60000 });
  return page.evaluate(() => window.__startup.slice());
}

for (const reducedMotion of [false, true]) {
  test(`a cold start${reducedMotion ? ' with reduced motion' : ''}: the bar only moves forward and the candles are in every frame once the overlay hides`, { timeout: 90000 }, async () => {
    const { page, errors } = await openPage({ reducedMotion });
    try {
      await page.goto(`${fixtures.site.url}/`, { waitUntil: 'commit' });
      check(await framesUntilSettled(page), 'cold start');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
}

test('a reload from the session\'s market cache: the same', { timeout: 90000 }, async () => {
  const { page, errors } = await openPage();
  try {
    await page.goto(`${fixtures.site.url}/?perf=1`, { waitUntil: 'commit' });
    await framesUntilSettled(page);
    // The session cache is written shortly after the derivative series are aligned to the candles.
    await page.evaluate(() => document.getElementById('toggleOpenInterest').click());
    // The record the reload starts from is the one written once the open interest has come in.
    await page.waitForFunction(() => Object.keys(sessionStorage).some((k) => {
      if (k === '__started') return false;
      try {
        const oi = JSON.parse(sessionStorage.getItem(k)).derivatives.openInterestRaw;
        return Array.isArray(oi) && oi.length > 0;
      } catch { return false; }
    }), null, { timeout: 30000 });
    await page.reload({ waitUntil: 'commit' });
    const frames = await framesUntilSettled(page);
    assert.ok(await page.evaluate(() => 'bootstrap-warm-cache-path' in window.KSV_startupPerf.report().marks), 'started from the cache');
    check(frames, 'warm start');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a first load superseded by a newer one: the overlay stays until the newer one has drawn its candles', { timeout: 90000 }, async () => {
  const { page, errors } = await openPage();
  const gates = {};
  const opened = {};
  for (const tf of ['4h', '1h']) gates[tf] = new Promise((r) => { opened[tf] = r; });
  const seen = { '4h': false, '1h': false };
  const waiting = {};
  await page.route('**/api/market/graphtide-candles**', async (route) => {
    const tf = new URL(route.request().url()).searchParams.get('timeframe');
    if (tf in gates) {
      seen[tf] = true;
      if (waiting[tf]) waiting[tf]();
      await gates[tf];
    }
    return route.fallback();
  });
  const requested = (tf) => (seen[tf] ? Promise.resolve() : new Promise((r) => { waiting[tf] = r; }));
  try {
    await page.goto(`${fixtures.site.url}/`, { waitUntil: 'commit' });
    await requested('4h');
    // A newer visible load (here a timeframe change) while the first one waits for its candles.
    await page.evaluate(() => {
      const el = document.getElementById('timeframe');
      el.value = '1h';
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await requested('1h');
    opened['4h']();
    // The superseded load decides in the task its candles arrive in whether it completes the
    // overlay; had it done so, the overlay is left to hide before the newer load gets its candles,
    // so that the frames show what such a hide reveals.
    await page.waitForFunction(() => window.__marks.includes('bootstrap-candles-fetch-complete'), null, { timeout: 30000 });
    if (await page.evaluate(() => window.__marks.includes('initial-loader-complete-start'))) {
      await page.waitForFunction(() => document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 30000 });
    }
    opened['1h']();
    const frames = await framesUntilSettled(page);
    assert.equal(await page.evaluate(() => document.getElementById('timeframe').value), '1h');
    check(frames, 'superseded first load');
    assert.deepEqual(errors, []);
  } finally {
    opened['4h']();
    opened['1h']();
    await page.close();
  }
});
