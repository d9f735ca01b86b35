// Assistant and share costs:
//   1. Node: the trading-range detector over 1,500 closed candles, a ranging market (a range is
//      found and refined) and a trending one (every window size tested, none found); then the rerun
//      the drawer does after a visible-range change: clean the 2,000 loaded candles, cut the visible
//      1,500 and detect again;
//   2. Chromium, the real page at device pixel ratio 2: the share image of the full panel stack
//      (ten indicator panels on), capture to PNG blob;
//   3. Chromium at 1600x1200: the assistant's "Capture chart for review", click to preview, on the
//      normal chart and with a noise layer over the price panel so the first PNG is over the size
//      limit and the shrink loop runs (its retries read from the final width); and a keystroke in
//      the message box in chart-data mode, which must stay far below a frame.
// Prints figures, asserts nothing.
//
//   node bench/assistant.mjs [--runs 15] [--browser 0]
import os from 'node:os';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const A = require('../web/js/core/assistant-analysis.js');

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, Number(v)];
}));
const RUNS = args.runs || 15;
const sorted = (xs) => xs.slice().sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor((xs.length - 1) / 2)];
const p95 = (xs) => sorted(xs)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];
const f2 = (v) => v.toFixed(2);
function time(fn, runs = RUNS) {
  fn(); // warm-up
  const out = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn();
    out.push(performance.now() - t0);
  }
  return out;
}

const I = 900;
const T0 = 1_700_000_100 - (1_700_000_100 % I);
function candles(count, closeAt) {
  return Array.from({ length: count }, (_, i) => {
    const close = closeAt(i);
    const open = closeAt(i - 1);
    return { time: T0 + i * I, open, close, high: Math.max(open, close) * 1.001, low: Math.min(open, close) * 0.999, volume: 1 };
  });
}
// A climb into a range of the last 400 candles: the detector must find and refine a window.
const climbTo = (i) => 100 * 1.0008 ** Math.min(i, 1600);
const ranging = candles(2000, (i) => climbTo(i) + (i > 1600 ? 2.2 * Math.sin((i * 2 * Math.PI) / 16) + 0.6 * Math.sin(i / 7) : 0));
const trending = candles(2000, (i) => 100 * 1.0008 ** i);
const nowAfter = (list) => list.at(-1).time + I + 1;

console.log(`load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')} on ${os.cpus().length} CPUs; ${RUNS} runs, median / p95 ms`);
for (const [name, list] of [['ranging', ranging], ['trending', trending]]) {
  const closed = list.slice(-1500);
  let result;
  const full = time(() => { result = A.detectConsolidation(closed, { intervalSeconds: I, nowSeconds: nowAfter(closed) }); });
  // The rerun: the view moved by 40 candles, so the snapshot is cut anew from everything loaded.
  let shift = 0;
  const rerun = time(() => {
    shift = (shift + 40) % 400;
    const clean = A.normalizeCandles(list);
    const to = clean[clean.length - 1 - shift].time;
    const visible = clean.filter((c) => c.time <= to).slice(-1500);
    A.detectConsolidation(visible, { intervalSeconds: I, nowSeconds: to + I + 1 });
  });
  console.log(`detector, ${name} 1,500 candles: full run ${f2(median(full))} / ${f2(p95(full))}; rerun after a range change ${f2(median(rerun))} / ${f2(p95(rerun))}` +
    ` (detected: ${result.detected}${result.detected ? `, ${result.candleCount} candles` : `, ${result.reason}`})`);
}

if (args.browser !== 0) {
  const { openTerminalSite } = await import('../tests/e2e/helpers/terminal-site.mjs');
  const site = await openTerminalSite({ viewport: { width: 1600, height: 1000 } });
  try {
    const context = site.browser.context;
    const page = await context.newPage();
    const session = await context.newCDPSession(page);
    await session.send('Emulation.setDeviceMetricsOverride', { width: 1600, height: 1000, deviceScaleFactor: 2, mobile: false });
    await page.goto(`${site.site.url}/`);
    await page.waitForFunction(() => window.KSV_actions && window.KSV_actions.candleSeries.data().length > 0
      && !document.querySelector('.app').classList.contains('is-initial-loading'), null, { timeout: 30000 });
    await page.click('#btnIndicators');
    await page.evaluate(async (list) => {
      for (const id of list) document.getElementById(id)?.click();
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      for (let i = 0; i < 6; i++) await frame();
    }, ['toggleOpenInterest', 'toggleFunding', 'toggleLongShort', 'toggleLiquidations', 'toggleEtf', 'toggleFearGreed',
      'toggleMvrv', 'toggleRsi', 'toggleMacd', 'toggleMayerMultiple']);
    await page.keyboard.press('Escape');
    const r = await page.evaluate(async (runs) => {
      const out = [];
      let blob = null;
      for (let i = 0; i < runs + 1; i++) {
        const t0 = performance.now();
        blob = await window.KSV_share.capture();
        if (i) out.push(performance.now() - t0);
      }
      const bmp = await createImageBitmap(blob);
      const box = document.querySelector('#shell .panels').getBoundingClientRect();
      const panels = [...document.querySelectorAll('#shell .panels canvas')].filter((c) => c.getBoundingClientRect().height > 0).length;
      return { out, width: bmp.width, height: bmp.height, bytes: blob.size, dpr: devicePixelRatio, boxH: Math.round(box.height), canvases: panels };
    }, Math.min(RUNS, 7));
    console.log(`share image of the full stack at dpr ${r.dpr}: ${r.width} x ${r.height} px (stack ${r.boxH} px high, ${r.canvases} canvases), ` +
      `${(r.bytes / 1024).toFixed(0)} KiB; capture incl. two waited frames and PNG encoding ${f2(median(r.out))} / ${f2(p95(r.out))} ms`);
  } finally {
    await site.close();
  }
}

if (args.browser !== 0) {
  const RUNS_CAPTURE = Math.min(RUNS, 5);
  const { openTerminalSite: openCaptureSite } = await import('../tests/e2e/helpers/terminal-site.mjs');
  const site = await openCaptureSite({ viewport: { width: 1600, height: 1200 } });
  try {
    const { browser } = site;
    const json = (body) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    await browser.context.route(`${site.site.url}/api/assistant**`, (route) => {
      const u = new URL(route.request().url());
      if (u.pathname === '/api/assistant-journal') return route.fulfill(json({ records: [] }));
      return route.fulfill(json({ usage: { used: 0, limit: 300, resetsAt: '2027-01-01' } }));
    });
    await browser.context.route('http://127.0.0.1:3055/**', (route) => route.fulfill({ status: 200, contentType: 'text/event-stream', body: 'retry: 600000\n\n' }));
    const page = await browser.context.newPage();
    await page.goto(`${site.site.url}/`);
    await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading'), null, { timeout: 60000 });
    // A signed-in user without the account service: the drawer reads only the state's user record.
    await page.evaluate(() => {
      Object.assign(window.KSV_state.state.user, { isLoggedIn: true, displayName: 'Bench' });
      window.dispatchEvent(new Event('ksv:auth-changed'));
      window.KSV_assistant.open();
    });
    await page.waitForFunction(() => !document.querySelector('#ksvAssistant .ka-body').classList.contains('is-loading'));
    await page.click('#ksvAssistant .ka-context-trigger');
    await page.click('#ksvAssistant [data-context-mode="chart"]');

    const captureOnce = () => page.evaluate(() => new Promise((resolve) => {
      const img = document.querySelector('#ksvAssistant .ka-preview-img');
      const remove = document.querySelector('#ksvAssistant .ka-preview-remove');
      if (img.getAttribute('src')) remove.click();
      const t0 = performance.now();
      document.querySelector('#ksvAssistant .ka-capture').click();
      const poll = () => {
        const src = img.getAttribute('src') || '';
        const status = document.querySelector('#ksvAssistant .ka-status').textContent;
        if (src.startsWith('data:image/png') || /too large|not ready|No chart image|Could not/.test(status)) {
          const done = performance.now() - t0;
          const probe = new Image();
          probe.onload = () => resolve({ ms: done, chars: src.length, width: probe.naturalWidth, height: probe.naturalHeight, status });
          probe.onerror = () => resolve({ ms: done, chars: src.length, width: 0, height: 0, status });
          probe.src = src || 'data:,';
          return;
        }
        setTimeout(poll, 0);
      };
      poll();
    }));
    const series = async (label) => {
      const runs = [];
      for (let i = 0; i < RUNS_CAPTURE; i++) runs.push(await captureOnce());
      const last = runs.at(-1);
      const stack = await page.$eval('.panels', (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)]; });
      const first = Math.round(stack[0] * Math.min(1, 1600 / stack[0], 1200 / stack[1]));
      const retries = last.width >= first ? 0 : Math.round(Math.log(last.width / first) / Math.log(0.8));
      console.log(`${label}: stack ${stack.join('x')} px, capture median ${f2(median(runs.map((r) => r.ms)))} ms (min ${f2(Math.min(...runs.map((r) => r.ms)))}),`
        + ` image ${last.width}x${last.height}, ${(last.chars / 1e6).toFixed(2)} M chars, ${retries} size-limit retries`);
    };

    await series('chart');

    await page.evaluate(() => {
      const host = document.getElementById('mainPanel');
      const r = host.getBoundingClientRect();
      const cv = document.createElement('canvas');
      cv.id = 'benchNoise';
      cv.width = Math.round(r.width);
      cv.height = Math.round(r.height);
      Object.assign(cv.style, { position: 'absolute', left: '0', top: '0', width: r.width + 'px', height: r.height + 'px', pointerEvents: 'none' });
      const c = cv.getContext('2d');
      const data = c.createImageData(cv.width, cv.height);
      for (let i = 0; i < data.data.length; i++) data.data[i] = (i & 3) === 3 ? 255 : (Math.random() * 256) | 0;
      c.putImageData(data, 0, 0);
      host.style.position = host.style.position || 'relative';
      host.appendChild(cv);
    });
    await series('noise over the price panel');
    await page.evaluate(() => document.getElementById('benchNoise').remove());

    await page.click('#ksvAssistant .ka-context-trigger');
    await page.click('#ksvAssistant [data-context-mode="data"]');
    const typing = await page.evaluate(() => {
      const ta = document.querySelector('#ksvAssistant .ka-input');
      const times = [];
      ta.value = '';
      for (let i = 0; i < 400; i++) {
        ta.value += 'x';
        const t0 = performance.now();
        ta.dispatchEvent(new Event('input', { bubbles: true }));
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return { median: times[200], p95: times[380], max: times[399] };
    });
    console.log(`keystroke in the message box (data mode): median ${typing.median.toFixed(3)} ms, p95 ${typing.p95.toFixed(3)} ms, max ${typing.max.toFixed(3)} ms`);
  } finally {
    await site.close();
  }
}
