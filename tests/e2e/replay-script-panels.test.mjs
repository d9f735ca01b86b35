// A script panel during a played replay, in Chromium: a public indicator that returns the closes
// is switched on, the FTX episode plays at 10x, and in every frame the panel holds the closes of
// the episode's bars only, never a bar the chart has not revealed, and keeps up with the candles
// instead of trailing them by the live feed's recompute wait.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { startAccountServer } from '../fixtures/account-server.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = process.env.KSV_SHOTS_DIR || '';
const PUBLIC = [{ id: 90, name: 'Close copy', code: "return [{ name: 'Close', type: 'line', data: api.candles.map((c) => c.close) }];", author_name: 'eve', favorites: 1 }];
const PLAYED = 60;

let t;
let account;
test.before(async () => {
  t = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 1000 } });
  await stubMissingOptionalScripts(t.browser.context);
  await quietLiveBook(t.browser.context);
  account = await startAccountServer({
    tls: false,
    origins: [new URL(t.site.url).origin],
    routes: {
      'GET /wp-json/kestrova/v1/templates': () => ({ status: 401, body: { code: 'rest_forbidden' } }),
      'GET /wp-json/kestrova/v1/templates/shared': () => ({ status: 200, body: [] }),
      'GET /wp-json/kestrova/v1/indicators/public': () => ({ status: 200, body: PUBLIC }),
    },
  });
});
test.after(async () => {
  await account?.close?.();
  await t?.close();
});

// Each frame: how many revealed bars the panel's line is behind the last candle, and whether it
// holds a value that is not the close of a revealed bar at that time.
function lagWatch() {
  const line = () => {
    const rec = (window.__charts || []).find((r) => r.id === 'chartCommunity1');
    for (let i = rec ? rec.series.length - 1 : -1; i >= 0; i--) {
      try {
        return rec.series[i].data();
      } catch (_) { /* removed */ }
    }
    return [];
  };
  let frames = null;
  let running = false;
  function look() {
    if (!running) return;
    requestAnimationFrame(look);
    const s = window.KSV_state.state;
    const candles = s.market.candles;
    const index = new Map(candles.map((c, i) => [c.time, i]));
    let last = -1;
    const foreign = [];
    for (const p of line()) {
      if (!Number.isFinite(p.value)) continue;
      const i = index.get(p.time);
      if (i === undefined || candles[i].close !== p.value) foreign.push(p.time);
      else last = Math.max(last, i);
    }
    frames.push({ playing: s.replay.playing, lag: candles.length - 1 - last, foreign: foreign.length, firstForeign: foreign[0] });
  }
  window.__lagWatch = {
    start() { frames = []; running = true; requestAnimationFrame(look); },
    last() { return frames && frames.length ? frames[frames.length - 1] : null; },
    stop() { running = false; return frames; },
  };
}

const median = (list) => { const s = [...list].sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : NaN; };

test('a script panel keeps up with the candles of an episode played at 10x and holds only its revealed bars', { timeout: 150000 }, async () => {
  const { page, errors } = await openQuietTerminal(t, {
    scripts: [
      [(base) => {
        window.WP_BASE = base;
        localStorage.setItem('ksv_community_indicators_active_v1', JSON.stringify(['90']));
      }, account.base],
      [lagWatch],
    ],
  });
  try {
    await page.click('#btnReplay');
    await page.click('[data-historic-preset="ftx-collapse"]');
    await page.click('[data-historic-timeframe="4h"]');
    await page.click('#replayStartBtn');
    await page.waitForFunction(() => {
      const s = window.KSV_state.state;
      if (!s.replay.active) return false;
      const rec = window.__charts.find((c) => c.id === 'chartCommunity1');
      const data = rec ? rec.series.flatMap((x) => { try { return x.data(); } catch (_) { return []; } }) : [];
      const last = s.market.candles[s.market.candles.length - 1];
      return data.some((p) => p.time === last.time && p.value === last.close);
    }, null, { timeout: 20000 });
    const from = await page.evaluate(() => window.KSV_state.state.market.candles.length);
    await page.evaluate(() => {
      window.KSV_actions.replayEngine.setSpeed(10);
      window.__lagWatch.start();
    });
    await page.click('#replayPlayPause');
    await page.waitForFunction((n) => window.KSV_state.state.market.candles.length >= n, from + PLAYED, { timeout: 30000 });
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/replay-script-panel-10x.png` });
    await page.click('#replayPlayPause');
    // Paused: the last step's run lands and the panel reaches the last revealed bar.
    await page.waitForFunction(() => {
      const f = window.__lagWatch.last();
      return f && !f.playing && f.lag === 0;
    }, null, { timeout: 15000, polling: 'raf' });
    const frames = await page.evaluate(() => window.__lagWatch.stop());
    const played = frames.filter((f) => f.playing);
    const lags = played.map((f) => f.lag);
    console.log(`# frames while playing ${played.length}, lag in bars: median ${median(lags)}, max ${Math.max(...lags)}`);
    assert.ok(played.length > PLAYED / 2, `frames watched while playing: ${played.length}`);
    assert.deepEqual(frames.filter((f) => f.foreign).slice(0, 3), [], 'a point that is not a revealed bar\'s close');
    // The live feed's wait held the panel 2 s (25 bars at 10x) behind the candles.
    assert.ok(median(lags) <= 3, `median lag ${median(lags)} bars while playing`);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
