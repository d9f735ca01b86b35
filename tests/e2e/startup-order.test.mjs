// What the page starts before its first chart. The account's first session check and the chat's
// launcher start in their places, before the chart is built; the watchlist's socket, poll and
// service rows and the account's background poll start after the first chart has painted, and
// they still start when the first load brings no chart at all.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';

// Each start-up feature and how the page log shows that it started.
const FEATURES = [
  ['watchlist ticker socket', (e) => e.kind === 'socket' && /@ticker/.test(e.url)],
  ['watchlist service rows', (e) => e.kind === 'fetch' && /graphtide-context/.test(e.url)],
  ['watchlist equity poll', (e) => e.kind === 'fetch' && /\/fapi\/v1\/ticker\/24hr/.test(e.url)],
  ['account session check', (e) => e.kind === 'fetch' && /\/wp-json\/ksv\/v1\/auth-check/.test(e.url)],
  ['account background poll', (e) => e.kind === 'interval' && e.ms === 7200000],
  ['live chat', (e) => e.kind === 'chat'],
];
// The ones that start in their own step, before the main chart exists.
const EARLY = ['account session check', 'live chat'];

// Before any page script: every request, socket and interval, and the chat's shell appearing,
// each with the page clock.
function recordStarts() {
  const log = (window.__starts = []);
  const now = () => performance.now();
  const F = window.fetch;
  window.fetch = function (u) {
    log.push({ kind: 'fetch', url: String((u && u.url) || u), at: now() });
    return F.apply(this, arguments);
  };
  const W = window.WebSocket;
  window.WebSocket = class extends W {
    constructor(url, protocols) {
      super(url, protocols);
      log.push({ kind: 'socket', url: String(url), at: now() });
    }
  };
  const SI = window.setInterval;
  window.setInterval = function (f, ms) {
    log.push({ kind: 'interval', ms: Number(ms), at: now() });
    return SI.apply(this, arguments);
  };
  new MutationObserver(() => {
    if (!log.some((e) => e.kind === 'chat') && document.querySelector('.live-chat-shell')) log.push({ kind: 'chat', at: now() });
  }).observe(document, { childList: true, subtree: true });
}

// The probe's marks on the page clock.
const marksOnPageClock = () => {
  const perf = window.KSV_startupPerf;
  perf.mark('test-now');
  const now = performance.now();
  const marks = perf.report().marks;
  const out = {};
  for (const [k, v] of Object.entries(marks)) out[k] = now - marks['test-now'] + v;
  return out;
};

async function openStartup({ overrides, failKlines } = {}) {
  const t = await openTerminalSite({ viewport: { width: 1600, height: 1000 }, overrides });
  if (failKlines) t.exchange.failRest('/fapi/v1/klines');
  await stubMissingOptionalScripts(t.browser.context);
  await quietLiveBook(t.browser.context);
  const page = await t.browser.context.newPage();
  await page.addInitScript(recordStarts);
  await page.goto(`${t.site.url}/?perf=1`, { waitUntil: 'commit' });
  return { t, page };
}

// Waits until every feature has started and returns when each did. The log is matched here, not
// in the page: the page's policy allows no eval.
async function startsOf(page) {
  const deadline = Date.now() + 90000;
  for (;;) {
    const log = await page.evaluate(() => window.__starts || []);
    const found = FEATURES.map(([name, match]) => [name, log.find(match)]);
    if (found.every(([, hit]) => hit)) return Object.fromEntries(found.map(([name, hit]) => [name, hit.at]));
    if (Date.now() > deadline) throw new Error(`not started: ${found.filter(([, hit]) => !hit).map(([n]) => n).join(', ')}`);
    // Until the page logs something new (or the deadline passes).
    await page.waitForFunction((n) => (window.__starts || []).length > n, log.length, { timeout: Math.max(1, deadline - Date.now()) })
      .catch(() => {});
  }
}

test('the session check and the chat start in their steps, the deferred features after the first chart has painted', async () => {
  const { t, page } = await openStartup();
  try {
    await page.waitForFunction(() => {
      const p = window.KSV_startupPerf.report().marks;
      return p['first-chart-paint'] !== undefined;
    }, null, { timeout: 60000 });
    const starts = await startsOf(page);
    const marks = await page.evaluate(marksOnPageClock);
    const early = Object.entries(starts).filter(([, at]) => at < marks['first-chart-paint']).map(([name]) => name);
    assert.deepEqual(early.sort(), EARLY.slice().sort(), 'only the session check and the chat start before the first chart paint');
    // The account before the watchlist, as the start-up steps have them.
    assert.ok(starts['account background poll'] <= starts['watchlist ticker socket']);
    const candles = await page.evaluate(() => window.KSV_state.state.market.candles.length);
    assert.ok(candles > 0);
  } finally {
    await t.close();
  }
});

test('with no chart from the first load the deferred features start once it has settled', async () => {
  const bad = () => ({ status: 502, headers: { 'Content-Type': 'text/plain' }, body: 'bad gateway' });
  const { t, page } = await openStartup({ overrides: { 'graphtide-candles': bad }, failKlines: true });
  try {
    const starts = await startsOf(page);
    const marks = await page.evaluate(marksOnPageClock);
    assert.equal(marks['first-chart-paint'], undefined, 'the failed load paints no chart');
    const early = Object.entries(starts).filter(([, at]) => at < marks['initial-load-complete']).map(([name]) => name);
    assert.deepEqual(early.sort(), EARLY.slice().sort(), 'the deferred ones wait until the first load has settled');
    const candles = await page.evaluate(() => window.KSV_state.state.market.candles.length);
    assert.equal(candles, 0);
  } finally {
    await t.close();
  }
});
