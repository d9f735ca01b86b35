// Assistant capture costs in Chromium on the real page at 1600x1200:
//   1. "Capture chart for review" on the normal chart: click to preview, and the PNG size;
//   2. the same with a noise layer over the price panel, so the first PNG is over the size limit
//      and the shrink loop runs (its retries read from the final width);
//   3. a keystroke in the message box in chart-data mode (the handler's synchronous time), which
//      must stay far below a frame since the context refresh and the capture never run on input.
// Prints figures, asserts nothing.
//
//   node bench/assistant-capture.mjs [--runs 5]
import os from 'node:os';
import { openTerminalSite } from '../tests/e2e/helpers/terminal-site.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, Number(v)];
}));
const RUNS = args.runs || 5;
const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const f1 = (v) => v.toFixed(1);

const site = await openTerminalSite({ viewport: { width: 1600, height: 1200 } });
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
    for (let i = 0; i < RUNS; i++) runs.push(await captureOnce());
    const last = runs.at(-1);
    const stack = await page.$eval('.panels', (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)]; });
    const first = Math.round(stack[0] * Math.min(1, 1600 / stack[0], 1200 / stack[1]));
    const retries = last.width >= first ? 0 : Math.round(Math.log(last.width / first) / Math.log(0.8));
    console.log(`${label}: stack ${stack.join('x')} px, capture median ${f1(median(runs.map((r) => r.ms)))} ms (min ${f1(Math.min(...runs.map((r) => r.ms)))}),`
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
  console.log(`load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')} on ${os.cpus().length} CPUs`);
} finally {
  await site.close();
}
