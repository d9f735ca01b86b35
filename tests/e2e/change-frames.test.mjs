// Changes without blank frames, in Chromium: while an indicator is switched on, and while the
// timeframe changes, every frame still shows each series, heatmap and time axis that was shown
// before the change and is shown after it; the candles keep their place on an indicator switch.
import test from 'node:test';
import assert from 'node:assert/strict';
import { recordCharts } from './helpers/charts.mjs';
import { frameSampler } from './helpers/frame-sampler.mjs';
import { openTerminalSite, quietLiveBook, stubMissingOptionalScripts } from './helpers/terminal-site.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '';

let t;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
  await stubMissingOptionalScripts(t.browser.context);
  await quietLiveBook(t.browser.context);
});
test.after(async () => { await t?.close(); });

async function openTerminal() {
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(recordCharts);
  await page.addInitScript(frameSampler);
  await page.goto(`${t.site.url}/`);
  await settled(page);
  return { page, errors };
}

// The terminal at rest: data in, no load or transition running, no panel loading, two quiet frames.
async function settled(page) {
  await page.waitForFunction(() => {
    const s = window.KSV_state && window.KSV_state.state;
    if (!s || !s.ui.initialLoadComplete || !s.market.candles.length || (s.transition && s.transition.active)) return false;
    if (Object.values(s.loadingIndicators || {}).some(Boolean)) return false;
    const el = document.getElementById('initialLoadingOverlay');
    return !el || el.classList.contains('is-complete');
  }, null, { timeout: 30000 }).catch(async (err) => {
    const s = await page.evaluate(() => { const s = window.KSV_state && window.KSV_state.state; return s && { init: s.ui.initialLoadComplete, n: s.market.candles.length, tr: s.transition, loading: s.loadingIndicators }; });
    throw new Error(`${err.message}: ${JSON.stringify(s)}`);
  });
  // The recomputes a change schedules paint in later frames: at rest once several frames in a row
  // show the same pixels and the same last candle.
  await page.evaluate(() => new Promise((resolve) => {
    let last = null;
    let same = 0;
    const tick = () => {
      const now = JSON.stringify(window.__frames.sample());
      same = now === last ? same + 1 : 0;
      last = now;
      if (same >= 4) resolve();
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }));
}

// The switch's own click handler, as a click in the open drawer runs it.
const flip = (page, id) => page.evaluate((i) => document.getElementById(i).click(), id);

async function sampleWhile(page, change) {
  await page.evaluate(() => window.__frames.start());
  await change();
  await settled(page);
  return page.evaluate(() => {
    const frames = window.__frames.stop();
    return { count: frames.length, blanks: window.__frames.blanks(frames), lastX: frames.map((f) => f.lastX), first: frames[0].layers, last: frames[frames.length - 1].layers };
  });
}

const describe = (r) => {
  const by = new Map();
  for (const b of r.blanks) by.set(b.what, (by.get(b.what) || 0) + 1);
  return [...by].map(([k, n]) => `${k}: ${n} of ${r.count} frames`).join('; ');
};

test('switching an indicator on keeps every shown layer painted and the candles in place', { timeout: 90000 }, async () => {
  const { page, errors } = await openTerminal();
  const r = await sampleWhile(page, () => flip(page, 'toggleOpenInterest'));
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/indicator-after.png` });
  assert.ok(Object.keys(r.first).some((k) => k.startsWith('heatmap')), `heatmaps shown: ${JSON.stringify(r.first)}`);
  assert.ok(Object.keys(r.last).some((k) => k.includes('OpenInterest')), `Open Interest shown after: ${JSON.stringify(r.last)}`);
  const xs = r.lastX.filter(Number.isFinite);
  const moved = Math.max(...xs) - Math.min(...xs) > 2 ? `the last candle moved: ${[...new Set(xs.map(Math.round))].join(', ')}` : '';
  assert.deepEqual([describe(r), moved].filter(Boolean), []);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a timeframe change keeps every shown layer painted until the new picture is in', { timeout: 90000 }, async () => {
  const { page, errors } = await openTerminal();
  await flip(page, 'toggleRsi');
  await settled(page);
  const r = await sampleWhile(page, () => page.selectOption('#timeframe', '1h'));
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/timeframe-after.png` });
  assert.equal(await page.evaluate(() => document.getElementById('timeframe').value), '1h');
  assert.ok(await page.evaluate(() => window.KSV_state.state.market.candles.slice(-3).every((c, i, a) => !i || c.time - a[i - 1].time === 3600)), 'hourly candles');
  assert.deepEqual(r.blanks, [], describe(r));
  assert.deepEqual(errors, []);
  await page.close();
});

test('switching off the lowest panel leaves the time axis drawn by the panel above at once', { timeout: 90000 }, async () => {
  const { page, errors } = await openTerminal();
  const rows = [];
  for (const id of ['toggleCvd', 'toggleRsi']) {
    await flip(page, id);
    await settled(page);
    const before = await page.evaluate(() => window.__frames.sample().layers['time axis'] || 0);
    // Switched off from an animation frame callback, as the library's own frame request made
    // then waits for the frame after: what the next paint would show is read in the same turn.
    const after = await page.evaluate((i) => new Promise((resolve) => requestAnimationFrame(() => {
      document.getElementById(i).click();
      resolve(window.__frames.sample().layers['time axis'] || 0);
    })), id);
    rows.push({ id, before: before > 0, after: after > 0 });
    await settled(page);
  }
  assert.deepEqual(rows, [{ id: 'toggleCvd', before: true, after: true }, { id: 'toggleRsi', before: true, after: true }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('switching MACD on under a few panels shows no chart or heatmap stretched or blank in any frame', { timeout: 120000 }, async () => {
  const { page, errors } = await openTerminal();
  await page.setViewportSize({ width: 1600, height: 1000 });
  for (const id of ['toggleOpenInterest', 'toggleRsi', 'toggleCvd']) {
    await flip(page, id);
    await settled(page);
  }
  const seen = [];
  for (let i = 0; i < 3; i++) {
    const r = await sampleWhile(page, () => flip(page, 'toggleMacd'));
    assert.ok(Object.keys(r.last).some((k) => k.includes('Macd')), `MACD shown after: ${JSON.stringify(r.last)}`);
    seen.push(describe(r));
    await flip(page, 'toggleMacd');
    await settled(page);
  }
  assert.deepEqual(seen.filter(Boolean), []);
  assert.deepEqual(errors, []);
  await page.close();
});
