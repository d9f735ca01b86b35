// A market recovery still on its way when a replay starts from a custom point lands during the
// replay: the price chart keeps to the revealed bars, so every panel computed from the candles
// ends where the candles end, during the replay and back on the live chart after Exit. A real
// page over the fixture market and the exchange fake, in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(os.tmpdir(), 'ksv-e2e-replay-recovery');
// [switch, chart container] of the panels computed in the page from the candles.
const PANELS = [
  ['toggleRsi', 'chartRsiContainer'],
  ['toggleMacd', 'chartMacdContainer'],
  ['toggleMayerMultiple', 'chartMayerMultipleContainer'],
  ['toggleVolatility', 'chartVolatility'],
];

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1100 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await fixtures?.close();
});

// The last bar of the price chart, the last candle of the list shown, and per panel the time of
// its newest point with a value.
const READ = (panels) => {
  const s = window.KSV_state.state;
  const out = { bar: window.KSV_actions.candleSeries.data().at(-1).time, candle: s.market.candles.at(-1).time, panels: {} };
  for (const [, id] of panels) {
    const rec = window.__charts.find((r) => r.id === id);
    let last = null;
    for (const series of rec.series) {
      const points = series.data().filter((p) => Number.isFinite(p.value));
      if (points.length && (last === null || points.at(-1).time > last)) last = points.at(-1).time;
    }
    out.panels[id] = last;
  }
  return out;
};

function assertPanelsEndAtLastCandle(seen, label) {
  assert.equal(seen.bar, seen.candle, `${label}: the price chart ends at the last candle shown`);
  for (const [, id] of PANELS) assert.equal(seen.panels[id], seen.candle, `${label}: ${id} ends at the last candle`);
}

test('a recovery landing during a custom-point replay draws nothing past its cursor; the computed panels end at the last candle during it and after Exit', { timeout: 120000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    await page.evaluate((list) => list.forEach(([id]) => document.getElementById(id).click()), PANELS);
    await settlePaints(page);
    const live = await page.evaluate(() => window.KSV_state.state.market.liveCandles.map((c) => c.time));

    // The recovery's page (its exact resume window) is held at the market service.
    let release;
    const held = new Promise((r) => { release = r; });
    let arrived;
    const asked = new Promise((r) => { arrived = r; });
    await page.route((url) => url.pathname.endsWith('/graphtide-candles') && url.searchParams.get('strictRange') === '1', async (route) => {
      arrived();
      await held;
      await route.continue();
    });
    await page.evaluate(() => { window.KSV_actions.recoverMarketData('online', { force: true }); });
    await asked;

    // A custom point 20 candles back, typed into the drawer, then three steps.
    await page.click('#btnReplay');
    await page.click('[data-replay-mode="manual"]');
    const point = live.at(-20);
    await page.evaluate((t) => {
      const d = new Date(t * 1000);
      const two = (v) => String(v).padStart(2, '0');
      const input = document.getElementById('replayDateTimeInput');
      input.value = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, point);
    await page.click('#replayStartBtn');
    await page.waitForFunction(() => window.KSV_state.state.replay.active);
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    await page.waitForFunction((t) => window.KSV_state.state.replay.cursorTimeSec === t, live.at(-17));
    await settlePaints(page);
    assertPanelsEndAtLastCandle(await page.evaluate(READ, PANELS), 'before the recovery lands');

    release();
    await page.waitForFunction(() => !window.KSV_state.state.market.recoveryInFlight);
    await settlePaints(page);
    const during = await page.evaluate(READ, PANELS);
    assert.equal(during.candle, live.at(-17), 'the replay is still at its cursor');
    assertPanelsEndAtLastCandle(during, 'after the recovery landed');
    await page.screenshot({ path: path.join(SHOTS, 'recovery-during-replay.png') });

    await page.keyboard.press('ArrowRight');
    await settlePaints(page);
    assertPanelsEndAtLastCandle(await page.evaluate(READ, PANELS), 'a step later');

    await page.click('#replayExitBtn');
    await page.waitForFunction(() => !window.KSV_state.state.replay.active);
    await settlePaints(page);
    const exited = await page.evaluate(READ, PANELS);
    assert.equal(exited.candle, live.at(-1), 'back on the live history');
    assertPanelsEndAtLastCandle(exited, 'after Exit');
    await page.screenshot({ path: path.join(SHOTS, 'recovery-after-exit.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
