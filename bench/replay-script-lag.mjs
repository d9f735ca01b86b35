// Script panels during a played replay (headless Chromium over the fixture market, the exchange
// fake and an account fake with one public indicator that returns the closes): the FTX episode at
// 4h (about 300 candles) and at 15m (about 2,550), played at 10x and 50x. Prints, per case, how
// many revealed bars the panel's line is behind the last candle in the frames while playing (p50,
// p90, max), how many script runs the play made, and the page's own time per run for the candles
// handed to the scripts (enrichment; the scripts run in their worker).
// usage: node bench/replay-script-lag.mjs [--steps 80]
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from '../tests/e2e/helpers/terminal-site.mjs';
import { startAccountServer } from '../tests/fixtures/account-server.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const stepsArg = process.argv.indexOf('--steps');
const STEPS = stepsArg > 0 ? Number(process.argv[stepsArg + 1]) || 80 : 80;
const PUBLIC = [{ id: 90, name: 'Close copy', code: "return [{ name: 'Close', type: 'line', data: api.candles.map((c) => c.close) }];", author_name: 'eve', favorites: 1 }];
const CASES = [['4h', 10], ['4h', 50], ['15m', 10], ['15m', 50]];

const q = (list, f) => { const s = [...list].sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * f))] : NaN; };

const site = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 1000 } });
await stubMissingOptionalScripts(site.browser.context);
await quietLiveBook(site.browser.context);
const account = await startAccountServer({
  tls: false,
  origins: [new URL(site.site.url).origin],
  routes: {
    'GET /wp-json/kestrova/v1/templates': () => ({ status: 401, body: { code: 'rest_forbidden' } }),
    'GET /wp-json/kestrova/v1/templates/shared': () => ({ status: 200, body: [] }),
    'GET /wp-json/kestrova/v1/indicators/public': () => ({ status: 200, body: PUBLIC }),
  },
});
try {
  for (const [tf, speed] of CASES) {
    const { page } = await openQuietTerminal(site, {
      scripts: [[(base) => {
        window.WP_BASE = base;
        localStorage.setItem('ksv_community_indicators_active_v1', JSON.stringify(['90']));
      }, account.base]],
    });
    await page.waitForFunction(() => window.KSV_communityPanels && window.KSV_communityPanels.getAllocatedCount() > 0, null, { timeout: 30000 });
    await page.click('#btnReplay');
    await page.click('[data-historic-preset="ftx-collapse"]');
    await page.click(`[data-historic-timeframe="${tf}"]`);
    await page.click('#replayStartBtn');
    await page.waitForFunction(() => window.KSV_state.state.replay.active, null, { timeout: 60000 });
    const n = await page.evaluate(({ speed, steps }) => new Promise((resolve) => {
      const s = window.KSV_state.state;
      const P = window.KSV_communityPanels;
      const B = window.KSV_backtest;
      let drawn = 0;
      let runs = 0;
      const enrichMs = [];
      const render = P.renderSeries;
      P.renderSeries = function (id, series, candles) { drawn = candles.length; runs += 1; return render.apply(this, arguments); };
      const build = B.buildBacktestCandles;
      const inject = B.injectIndicators;
      let t0 = 0;
      B.buildBacktestCandles = function () { t0 = performance.now(); return build.apply(this, arguments); };
      B.injectIndicators = function () { const r = inject.apply(this, arguments); if (t0) enrichMs.push(performance.now() - t0); t0 = 0; return r; };
      const lags = [];
      const from = s.market.candles.length;
      const look = () => {
        if (s.replay.playing && drawn) lags.push(s.market.candles.length - drawn);
        if (s.market.candles.length >= from + steps || !s.replay.active) {
          window.KSV_actions.replayEngine.pause();
          resolve({ lags, runs, enrichMs, source: window.KSV_replayEngine.getReplaySourceCandles(s).length });
          return;
        }
        requestAnimationFrame(look);
      };
      window.KSV_actions.replayEngine.setSpeed(speed);
      window.KSV_actions.replayEngine.play();
      requestAnimationFrame(look);
    }), { speed, steps: STEPS });
    console.log(`${tf} ${speed}x, source ${n.source} candles, ${STEPS} steps: lag in bars p50 ${q(n.lags, 0.5)}, p90 ${q(n.lags, 0.9)}, max ${Math.max(...n.lags)}; `
      + `${n.runs} runs; enrichment per run p50 ${q(n.enrichMs, 0.5).toFixed(2)} ms, max ${Math.max(...n.enrichMs).toFixed(2)} ms`);
    await page.close();
  }
} finally {
  await account.close();
  await site.close();
}
