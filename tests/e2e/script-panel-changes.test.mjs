// Script panels across changes of history, in Chromium: a public indicator that returns the
// closes is switched on; in every frame of a timeframe change, a symbol change and back, its
// panel holds the closes of the candles the chart holds at that moment (never the former
// history's line, never a blank panel); so too at a replay's end.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal } from './helpers/terminal-site.mjs';
import { frameSampler } from './helpers/frame-sampler.mjs';
import { startAccountServer } from '../fixtures/account-server.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '';
const PUBLIC = [{ id: 90, name: 'Close copy', code: "return [{ name: 'Close', type: 'line', data: api.candles.map((c) => c.close) }];", author_name: 'eve', favorites: 1 }];

let t;
let account;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1400, height: 1000 } });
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

// In the page, each frame: does the slot's line agree with the chart's candles (the close at a
// bar inside the history, and at the last closed bar's time), and is it painted?
function slotWatch() {
  const slot = () => (window.__charts || []).find((r) => r.id === 'chartCommunity1');
  const line = () => {
    const rec = slot();
    for (let i = rec ? rec.series.length - 1 : -1; i >= 0; i--) {
      try {
        return rec.series[i].data();
      } catch (_) { /* removed */ }
    }
    return [];
  };
  function check() {
    const candles = window.KSV_state.state.market.candles;
    const data = line();
    const at = new Map();
    for (const p of data) if (Number.isFinite(p.value)) at.set(p.time, p.value);
    // Between two loads the state may hold no candles: nothing to agree with then.
    const probes = candles.length > 2 ? [candles[Math.floor(candles.length / 2)], candles[candles.length - 2]] : [];
    const wrong = probes.filter((c) => at.get(c.time) !== c.close).map((c) => ({ time: c.time, close: c.close, drawn: at.has(c.time) ? at.get(c.time) : null }));
    return { symbol: window.KSV_state.state.market.symbol, replay: window.KSV_state.state.replay.active, points: at.size, wrong };
  }
  let frames = null;
  let running = false;
  function tick() {
    if (!running) return;
    const f = check();
    f.painted = window.__frames.sample().layers['series chartCommunity1'] || 0;
    frames.push(f);
    requestAnimationFrame(tick);
  }
  window.__slotWatch = {
    check,
    start() { frames = []; running = true; requestAnimationFrame(tick); },
    stop() { running = false; return frames; },
  };
}

async function settled(page, symbol, step) {
  await page.waitForFunction(([sym, dt]) => {
    const s = window.KSV_state && window.KSV_state.state;
    if (!s || (s.market.symbol || 'BTCUSDT') !== sym || (s.transition && s.transition.active)) return false;
    const c = s.market.candles;
    if (c.length < 60 || c[c.length - 1].time - c[c.length - 2].time !== dt) return false;
    if (Object.values(s.loadingIndicators || {}).some(Boolean)) return false;
    const w = window.__slotWatch.check();
    return w.points > 50 && !w.wrong.length;
  }, [symbol, step], { timeout: 30000 }).catch(async (err) => {
    const seen = await page.evaluate(() => {
      const s = window.KSV_state.state;
      const c = s.market.candles;
      return { symbol: s.market.symbol, n: c.length, step: c.length > 1 ? c[c.length - 1].time - c[c.length - 2].time : null,
        transition: s.transition, loading: s.loadingIndicators, slot: window.__slotWatch.check(),
        label: (document.getElementById('communityPanel1LabelText') || {}).textContent };
    });
    throw new Error(`${err.message}: ${JSON.stringify(seen)}`);
  });
}

test('a script panel shows the candles of the chart in every frame of a timeframe and a symbol change', { timeout: 150000 }, async () => {
  const { page, errors } = await openQuietTerminal(t, {
    scripts: [
      [(base) => {
        window.WP_BASE = base;
        localStorage.setItem('ksv_community_indicators_active_v1', JSON.stringify(['90']));
      }, account.base],
      [frameSampler],
      [slotWatch],
    ],
  });
  const select = async (id, value) => page.evaluate(([i, v]) => {
    const el = document.getElementById(i);
    el.value = v;
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, [id, value]);
  await settled(page, 'BTCUSDT', 4 * 3600);

  const steps = [
    ['timeframe 4h to 1h', () => select('timeframe', '1h'), 'BTCUSDT', 3600],
    ['BTCUSDT to ETHUSDT', () => select('symbolSelect', 'ETHUSDT'), 'ETHUSDT', 3600],
    ['ETHUSDT to BTCUSDT', () => select('symbolSelect', 'BTCUSDT'), 'BTCUSDT', 3600],
    ['timeframe 1h to 4h', () => select('timeframe', '4h'), 'BTCUSDT', 4 * 3600],
  ];
  const faults = [];
  for (const [name, change, symbol, step] of steps) {
    await page.evaluate(() => window.__slotWatch.start());
    await change();
    await settled(page, symbol, step);
    const frames = await page.evaluate(() => window.__slotWatch.stop());
    const bad = frames.filter((f) => f.wrong.length || !(f.painted > 0));
    if (bad.length) faults.push(`${name}: ${bad.length} of ${frames.length} frames, first ${JSON.stringify(bad[0])}`);
  }
  // A replay's end brings the live history back: the panel shows it again from the first frame.
  await page.click('#btnReplay');
  await page.click('[data-replay-mode="manual"]');
  await page.click('[data-replay-quick="week"]');
  await page.click('#replayStartBtn');
  await page.waitForFunction(() => {
    const s = window.KSV_state.state;
    return s.replay.active && window.__slotWatch.check().wrong.length === 0 && window.__slotWatch.check().points > 50;
  }, null, { timeout: 30000 });
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/script-panel-replay.png` });
  await page.evaluate(() => window.__slotWatch.start());
  await page.click('#replayExitBtn');
  await settled(page, 'BTCUSDT', 4 * 3600);
  // From the task that ends the replay on: the live closes, never an empty slot waiting for its run.
  const frames = (await page.evaluate(() => window.__slotWatch.stop())).filter((f) => !f.replay);
  const bad = frames.filter((f) => f.wrong.length || f.points < 50);
  if (bad.length) faults.push(`replay exit: ${bad.length} of ${frames.length} frames, first ${JSON.stringify(bad[0])}`);
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/script-panel-changes.png` });
  assert.deepEqual(faults, []);
  assert.deepEqual(errors, []);
  await page.close();
});
