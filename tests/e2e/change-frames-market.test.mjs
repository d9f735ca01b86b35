// A change of timeframe or symbol, and a resize of the window, frame by frame in Chromium: every
// panel ends at the same x in every frame; until the new candles are in, the last picture stays
// where it was and the footer names the symbol whose candles are drawn.
import test from 'node:test';
import assert from 'node:assert/strict';
import { recordCharts } from './helpers/charts.mjs';
import { endFrames } from './helpers/end-frames.mjs';
import { openTerminalSite, quietLiveBook, stubMissingOptionalScripts } from './helpers/terminal-site.mjs';

let t;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
  await stubMissingOptionalScripts(t.browser.context);
  await quietLiveBook(t.browser.context);
});
test.after(async () => { await t?.close(); });

async function settled(page) {
  await page.waitForFunction(() => {
    const s = window.KSV_state && window.KSV_state.state;
    if (!s || !s.ui.initialLoadComplete || !s.market.candles.length || (s.transition && s.transition.active)) return false;
    if (Object.values(s.loadingIndicators || {}).some(Boolean)) return false;
    const el = document.getElementById('initialLoadingOverlay');
    return !el || el.classList.contains('is-complete');
  }, null, { timeout: 30000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const nextFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));

// What is wrong with each frame: a panel shown before and after it holding nothing, panels ending
// at different x, the main chart's end moved off both the picture before and the one after, the
// footer naming a symbol over another's candles.
function faults(frames, { still = true } = {}) {
  const first = frames[0];
  const last = frames[frames.length - 1];
  const out = [];
  frames.forEach((f, i) => {
    const ends = Object.entries(f.ends).filter(([, x]) => x !== null);
    const xs = ends.map(([, x]) => x);
    if (Math.max(...xs) - Math.min(...xs) > 2) out.push(`frame ${i}: panels end at ${ends.map(([k, x]) => `${k} ${x}`).join(', ')}`);
    for (const k of Object.keys(first.ends)) {
      if (first.ends[k] !== null && last.ends[k] !== null && (f.ends[k] === null || f.ends[k] === undefined)) out.push(`frame ${i}: ${k} blank`);
    }
    const main = f.ends.chartMain;
    if (still && main !== null && ![first.ends.chartMain, last.ends.chartMain].some((x) => Math.abs(x - main) <= 2)) {
      out.push(`frame ${i}: the main chart ends at ${main}, before ${first.ends.chartMain}, after ${last.ends.chartMain}`);
    }
    if (first.footer !== last.footer && f.footer === last.footer && f.lastClose === first.lastClose) {
      out.push(`frame ${i}: footer ${f.footer} over the ${first.footer} candles`);
    }
  });
  return out;
}

// The terminal with RSI, MACD and Mayer Multiple under the main and volume charts.
async function openTerminal() {
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(recordCharts);
  await page.addInitScript(endFrames);
  await page.goto(`${t.site.url}/`);
  await settled(page);
  for (const [id, key] of [['toggleRsi', 'rsi'], ['toggleMacd', 'macd'], ['toggleMayerMultiple', 'mayerMultiple']]) {
    if (await page.evaluate((k) => window.KSV_state.state.indicators[k], key)) continue;
    await page.evaluate((i) => document.getElementById(i).click(), id);
    await settled(page);
  }
  return { page, errors };
}

const LOWER = ['chartMain', 'chartRsiContainer', 'chartMacdContainer', 'chartMayerMultipleContainer'];

test('timeframe and symbol changes show one picture per frame until the new one is in', { timeout: 180000 }, async () => {
  const { page, errors } = await openTerminal();
  const cases = [
    { name: '4h to 1h', change: () => page.selectOption('#timeframe', '1h') },
    { name: '1h to 4h, 1d, 1h in a row', change: async () => {
      await page.selectOption('#timeframe', '4h');
      await nextFrame(page);
      await page.selectOption('#timeframe', '1d');
      await nextFrame(page);
      await page.selectOption('#timeframe', '1h');
    } },
    { name: 'BTCUSDT to ETHUSDT', change: () => page.selectOption('#symbolSelect', 'ETHUSDT') },
    { name: 'ETHUSDT back to BTCUSDT', change: () => page.selectOption('#symbolSelect', 'BTCUSDT') },
  ];
  const rows = [];
  for (const c of cases) {
    await page.evaluate(() => window.__endFrames.start());
    await c.change();
    await settled(page);
    const frames = await page.evaluate(() => window.__endFrames.stop());
    const shown = Object.keys(frames[0].ends);
    assert.ok(LOWER.every((k) => shown.includes(k)), `${c.name}: ${shown}`);
    rows.push({ name: c.name, faults: faults(frames) });
  }
  assert.deepEqual(rows, cases.map((c) => ({ name: c.name, faults: [] })));
  assert.equal(await page.evaluate(() => document.getElementById('footerSymbol').textContent), 'BTCUSDT');
  assert.deepEqual(errors, []);
  await page.close();
});

// A pass that runs between a change's market reset and its candles (a panel's delayed first pass,
// a frame asked before the change) finds no candles: it must leave the panels' picture alone.
test('a recompute while the new candles are on their way keeps the panels drawn; a market without candles clears them', { timeout: 120000 }, async () => {
  const { page, errors } = await openTerminal();
  const counts = () => page.evaluate((ids) => Object.fromEntries(ids.map((id) => {
    const rec = window.__charts.find((r) => r.id === id);
    return [id, rec.series.reduce((n, sr) => n + sr.data().length, 0)];
  })), LOWER.slice(1));
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/api/market/graphtide-candles**', async (route) => {
    if (new URL(route.request().url()).searchParams.get('timeframe') === '1h') await held;
    await route.fallback();
  });
  await page.selectOption('#timeframe', '1h');
  await page.waitForFunction(() => {
    const s = window.KSV_state.state;
    return s.transition && s.transition.active && s.market.candles.length === 0;
  });
  await page.evaluate(async () => {
    const a = window.KSV_actions;
    a.scheduleRsiRecompute();
    a.scheduleMacdRecompute();
    a.scheduleMayerMultipleRecompute();
    for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
  });
  const during = await counts();
  release();
  await settled(page);
  const after = await counts();
  for (const id of LOWER.slice(1)) {
    assert.ok(during[id] > 0, `${id} kept its picture while the candles loaded: ${JSON.stringify(during)}`);
    assert.ok(after[id] > 0, `${id} drawn on the new candles: ${JSON.stringify(after)}`);
  }
  await page.unroute('**/api/market/graphtide-candles**');

  // A market that answers no candles at all: nothing of the last one stays in the panels.
  const none = (route) => route.fulfill({ status: 200, contentType: 'application/json',
    body: route.request().url().includes('graphtide') ? JSON.stringify({ candles: [], indicators: {}, indicatorErrors: {} }) : '[]' });
  await page.route('**/api/market/graphtide-candles**', none);
  await page.route('**/fapi/v1/klines**', none);
  await page.selectOption('#timeframe', '4h');
  await page.waitForFunction(() => {
    const s = window.KSV_state.state;
    return s.ui.initialLoadComplete && !(s.transition && s.transition.active) && s.market.candles.length === 0
      && !Object.entries(s.raf || {}).some(([k, v]) => k.endsWith('Scheduled') && v);
  }, null, { timeout: 30000 });
  await page.evaluate(async () => { for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r)); });
  const emptied = await counts();
  assert.deepEqual(emptied, Object.fromEntries(LOWER.slice(1).map((id) => [id, 0])), 'no panel keeps the last market\'s series');
  assert.deepEqual(errors, []);
  await page.close();
});

test('resizing the window keeps every panel on the main chart\'s range in every frame', { timeout: 120000 }, async () => {
  const { page, errors } = await openTerminal();
  const widths = [1100, 1400, 1000];
  const rows = [];
  for (const width of widths) {
    await page.evaluate(() => {
      const main = window.__charts.find((r) => r.id === 'chartMain').chart;
      const r = main.timeScale().getVisibleLogicalRange();
      window.__before = { bars: r.to - r.from, width: main.paneSize().width };
      window.__endFrames.start();
    });
    await page.setViewportSize({ width, height: 900 });
    // Refitted: the new width holds the bars the old one did.
    await page.waitForFunction(() => {
      const main = window.__charts.find((r) => r.id === 'chartMain').chart;
      const r = main.timeScale().getVisibleLogicalRange();
      return r && Math.abs(main.paneSize().width - window.__before.width) > 50 && Math.abs(r.to - r.from - window.__before.bars) < 0.5;
    }, null, { timeout: 30000 });
    await settled(page);
    const frames = await page.evaluate(() => window.__endFrames.stop());
    assert.ok(LOWER.every((k) => k in frames[0].ends), JSON.stringify(frames[0].ends));
    rows.push({ width, faults: faults(frames, { still: false }) });
  }
  assert.deepEqual(rows, widths.map((width) => ({ width, faults: [] })));
  assert.deepEqual(errors, []);
  await page.close();
});

test('a symbol change that takes away the lowest panel settles, the panel above carrying the time axis', { timeout: 60000 }, async () => {
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(recordCharts);
  await page.goto(`${t.site.url}/`);
  await settled(page);
  const owner = () => page.evaluate(() => window.__charts.filter((r) => r.chart.options().timeScale.visible).map((r) => r.id));
  // Fear & Greed is BTC's alone and lies below Volatility: on ETHUSDT it goes, and Volatility
  // takes the labels in the same task as the load sets every panel's time-scale offset.
  for (const id of ['toggleRsi', 'toggleMacd', 'toggleMayerMultiple', 'toggleVolatility', 'toggleFearGreed']) {
    const key = await page.evaluate((i) => document.getElementById(i).classList.contains('active'), id);
    if (key === /Volatility|FearGreed/.test(id)) continue;
    await page.evaluate((i) => document.getElementById(i).click(), id);
    await settled(page);
  }
  assert.deepEqual(await owner(), ['chartFearGreed']);
  await page.selectOption('#symbolSelect', 'ETHUSDT');
  // A page that hangs answers no poll: the wait fails at its deadline.
  await page.waitForFunction(() => window.KSV_state.state.market.candles.length > 100 && window.KSV_actions.getCurrentSymbol() === 'ETHUSDT', null, { timeout: 20000 });
  await settled(page);
  assert.deepEqual(await owner(), ['chartVolatility']);
  assert.deepEqual(errors, []);
  await page.close();
});
