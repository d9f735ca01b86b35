// Bar replay from its drawer and toolbar, and alerts from their drawer, in a real page over the
// fixture market, the exchange fake and (for alerts) the loopback account service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { recordCharts, settlePaints } from './helpers/charts.mjs';
import { startAccountServer } from '../fixtures/account-server.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(os.tmpdir(), 'ksv-e2e-replay-alerts');
const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

let fixtures;
let site;
let browser;
let account;
// The alerts route of the account service: each signed-in user's list, replaced whole by a POST.
const alertsByUser = new Map();

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 900 } });
  ({ site, browser } = fixtures);
  account = await startAccountServer({
    tls: false,
    origins: [site.origin],
    routes: {
      'GET /wp-json/ksv/v1/alerts': (req, { user }) => (user
        ? { status: 200, body: { success: true, data: { alerts: alertsByUser.get(user.id) || [] } } }
        : { status: 401, body: { code: 'rest_forbidden', message: 'Not signed in.' } }),
      'POST /wp-json/ksv/v1/alerts': (req, { user }) => {
        if (!user) return { status: 401, body: { code: 'rest_forbidden' } };
        if (!Array.isArray(req.json)) return { status: 400, body: { code: 'bad_list' } };
        alertsByUser.set(user.id, req.json);
        return { status: 200, body: { success: true } };
      },
    },
  });
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await account?.close();
  await fixtures?.close();
});

async function openTerminal({ query = '', prepare = null, ready = true } = {}) {
  const page = await browser.context.newPage();
  // The account service is the loopback fixture for every page; the live order-book stream is
  // off, as in the desktop shell.
  await page.addInitScript((base) => {
    window.WP_BASE = base;
    window.KSV_ORDERBOOK_LIVE_ENABLED = false;
  }, account.base);
  const errors = [];
  // Resource failures count only for what these tests exercise: the market, the exchange and
  // the alerts route. Other features' services and streams have no fixture here.
  const ours = (url) => url.includes('/api/market/') || url.startsWith(new URL(fixtures.exchange.restBase).origin)
    || url.includes('/wp-json/ksv/v1/alerts') || (url.startsWith(site.origin) && !url.includes('/wp-json/'));
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const at = m.location()?.url || '';
    if (/^Failed to load resource/.test(m.text()) && at && !ours(at)) return;
    // A session check cut short by a reload.
    if (/^\[Auth\] Error checking session: AbortError/.test(m.text())) return;
    errors.push(`${m.text()} (${at})`);
  });
  for (const rel of ['js/ui/profile-modal.js', 'js/ui/market-sessions-ui.js']) {
    if (!fs.existsSync(path.join(WEB, rel))) {
      await page.route(`${site.url}/${rel}`, (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
    }
  }
  await page.addInitScript(recordCharts);
  // Storage starts empty once per page; a reload keeps the session.
  await page.addInitScript(() => {
    try {
      if (!sessionStorage.getItem('__e2e')) {
        localStorage.clear();
        sessionStorage.clear();
        sessionStorage.setItem('__e2e', '1');
      }
    } catch { /* none */ }
  });
  if (prepare) await prepare(page);
  await page.goto(`${site.url}/${query}`, { timeout: 90000 });
  if (ready) await waitReady(page);
  return { page, errors };
}

async function waitReady(page) {
  await page.waitForFunction(() => {
    const a = window.KSV_actions;
    const s = a && a.getState();
    return s && s.ui.initialLoadComplete && !document.querySelector('.app').classList.contains('is-initial-loading') && !document.querySelector('.initial-loading-overlay.is-visible')
      && a.candleSeries.data().length > 0 && !(s.transition && s.transition.active);
  }, null, { timeout: 0 });
  await settle(page);
}

const settle = settlePaints;

const snapshot = (page) => page.evaluate(() => {
  const a = window.KSV_actions;
  const s = a.getState();
  const bars = a.candleSeries.data();
  return {
    active: s.replay.active, playing: s.replay.playing, source: s.replay.source, speed: s.replay.speed,
    cursor: s.replay.cursorTimeSec, start: s.replay.startTimeSec, shown: s.market.candles.length,
    bars: bars.length, lastBar: bars.at(-1)?.time, timeframe: document.getElementById('timeframe').value,
    counter: document.getElementById('replayCounter').textContent,
    stamp: document.getElementById('replayTimestamp').textContent,
    toolbarOpen: document.getElementById('replayToolbar').classList.contains('open'),
    live: s.market.liveCandles.length, liveLast: s.market.liveCandles.at(-1)?.time,
  };
});

test('a historic episode starts from the drawer, plays at 50x bar by bar, survives a reload and exits to the live chart', async () => {
  const { page, errors } = await openTerminal();
  try {
    const before = await snapshot(page);
    await page.click('#btnReplay');
    await page.waitForSelector('#replayDrawer.open');
    assert.equal(await page.isDisabled('#replayStartBtn'), true, 'nothing chosen yet');
    await page.click('[data-historic-preset="covid-crash"]');
    await page.waitForSelector('#replayHistoricTimeframePicker:not([hidden])');
    await page.click('[data-historic-timeframe="4h"]');
    await page.screenshot({ path: path.join(SHOTS, 'drawer-preset.png') });
    await page.click('#replayStartBtn');
    await page.waitForFunction(() => window.KSV_actions.getState().replay.active, null, { timeout: 15000 });
    await settle(page);
    const started = await snapshot(page);
    const covidStart = Date.UTC(2020, 2, 5) / 1000;
    assert.equal(started.source, 'preset');
    assert.equal(started.start, covidStart);
    assert.equal(started.shown, 151, 'the 150-candle lead-in is revealed at once');
    assert.equal(started.bars, 151);
    assert.equal(started.lastBar, covidStart);
    assert.equal(started.timeframe, '4h');
    assert.equal(started.counter, `1/${15 * 6 + 1}`);
    assert.ok(started.toolbarOpen);
    assert.equal(started.live, before.live, 'the live history is untouched');
    assert.equal(await page.evaluate(() => document.getElementById('replayDrawer').classList.contains('open')), false);
    await page.screenshot({ path: path.join(SHOTS, 'episode-start.png') });

    // 50x from the toolbar: one bar per step, the volume and RSI panels follow every bar.
    await page.evaluate(() => {
      const s = window.KSV_state.state;
      s.indicators.rsi = true;
      window.KSV_actions.applyIndicatorsUi();
      window.KSV_actions.applyDerivativePanelsVisibility();
      window.__steps = [];
      const series = window.KSV_actions.candleSeries;
      const ui = window.KSV_ui;
      const onStep = ui.onReplayStep;
      ui.onReplayStep = function () {
        const r = window.KSV_state.state.replay;
        window.__steps.push({
          n: series.data().length, cursor: r.cursorTimeSec, revealed: r.candles.length,
        });
        return onStep.apply(this, arguments);
      };
    });
    await page.click('[data-replay-speeds="toolbar"] [data-replay-speed="50"]');
    await page.click('#replayPlayPause');
    await page.waitForFunction(() => window.__steps.length >= 30, null, { timeout: 30000 }).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(await page.evaluate(() => ({ steps: window.__steps.length, playing: window.KSV_state.state.replay.playing, active: window.KSV_state.state.replay.active })))}`);
    });
    await page.click('#replayPlayPause');
    await settle(page);
    const played = await page.evaluate(() => {
      const s = window.KSV_actions.getState();
      // A panel's main series is drawn as a history part and a one-point tail (the first two).
      const data = (id) => {
        const rec = window.__charts.find((r) => r.id === id);
        const byTime = new Map();
        for (const x of rec ? rec.series.slice(0, 2) : []) for (const p of x.data()) byTime.set(p.time, p);
        return [...byTime.values()].sort((a, b) => a.time - b.time);
      };
      const rsi = data('chartRsiContainer');
      const volume = data('chartVolume');
      return {
        steps: window.__steps, playing: s.replay.playing, speed: s.replay.speed,
        rsi: rsi.length, rsiLast: rsi.at(-1)?.time, rsiValues: rsi.filter((p) => Number.isFinite(p.value)).length,
        shown: s.market.candles.length, last: s.market.candles.at(-1).time,
        volume: volume.length, volumeLast: volume.at(-1)?.time,
      };
    });
    assert.equal(played.playing, false);
    assert.equal(played.speed, 50);
    for (let i = 1; i < played.steps.length; i++) {
      assert.equal(played.steps[i].n, played.steps[i - 1].n + 1, `step ${i} adds exactly one bar`);
      assert.equal(played.steps[i].cursor - played.steps[i - 1].cursor, 14400);
    }
    assert.equal(played.volume, played.shown, 'one volume bar per revealed candle');
    assert.equal(played.volumeLast, played.last);
    assert.equal(played.rsiLast, played.last, 'the RSI panel ends at the revealed bar');
    assert.ok(played.rsiValues > 100);
    await settle(page);
    const afterPlay = await snapshot(page);
    assert.match(afterPlay.counter, /^\d+\/91$/);
    assert.equal(afterPlay.bars, afterPlay.shown);
    await page.screenshot({ path: path.join(SHOTS, 'episode-played.png') });

    // The session comes back after a reload, paused at the same bar and speed.
    // Hiding the page writes the session at once, whatever the throttle.
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
      delete document.hidden;
    });
    const record = await page.evaluate(() => JSON.parse(sessionStorage.getItem('ksv_terminal_replay_session_v1')));
    assert.equal(record.version, 1);
    assert.equal(record.source, 'preset');
    assert.equal(record.presetId, 'covid-crash');
    assert.equal(record.cursorTimeSec, afterPlay.cursor);
    assert.equal(record.previousTimeframe, '4h');
    await page.reload({ timeout: 90000 });
    await waitReady(page);
    await page.waitForFunction(() => window.KSV_actions.getState().replay.active, null, { timeout: 15000 });
    await settle(page);
    const restored = await snapshot(page);
    assert.equal(restored.cursor, afterPlay.cursor);
    assert.equal(restored.start, covidStart);
    assert.equal(restored.speed, 50);
    assert.equal(restored.playing, false);
    assert.equal(restored.lastBar, afterPlay.cursor);
    assert.equal(restored.counter, afterPlay.counter);
    assert.ok(restored.toolbarOpen);
    await page.screenshot({ path: path.join(SHOTS, 'episode-restored.png') });

    // Exit: the live chart is back, the record is gone.
    await page.click('#replayExitBtn');
    await settle(page);
    const exited = await snapshot(page);
    assert.equal(exited.active, false);
    assert.equal(exited.toolbarOpen, false);
    assert.equal(exited.liveLast, before.liveLast);
    assert.ok(exited.bars >= exited.live);
    assert.equal(exited.timeframe, '4h');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('ksv_terminal_replay_session_v1')), null);
    await page.screenshot({ path: path.join(SHOTS, 'episode-exited.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// Holds the first request whose address matches until the test lets it go on.
function holdFirst(page, pattern) {
  let release;
  const held = new Promise((resolve) => {
    let taken = false;
    page.route(pattern, (route) => {
      if (taken) return route.fallback();
      taken = true;
      release = () => route.fallback();
      resolve();
    });
  });
  return { held, release: () => release() };
}

test('an episode started from the address with 1d stored exits to the 1d live chart, whichever load lands first', async () => {
  const EPISODE = /fapi\/v1\/klines\?.*startTime=/;
  for (const order of ['episode first', 'live page first']) {
    let live;
    let episode;
    const { page, errors } = await openTerminal({
      query: '?replayPreset=luna-collapse',
      ready: false,
      prepare: async (p) => {
        await p.addInitScript(() => {
          if (!sessionStorage.getItem('__tf')) {
            localStorage.setItem('ksv_terminal_timeframe_v1', '1d');
            sessionStorage.setItem('__tf', '1');
          }
        });
        live = holdFirst(p, /\/api\/market\/graphtide-candles\?.*timeframe=1d/);
        episode = holdFirst(p, EPISODE);
      },
    });
    try {
      await Promise.all([live.held, episode.held]);
      if (order === 'episode first') {
        const answered = page.waitForResponse(EPISODE);
        episode.release();
        await answered;
        await settle(page);
        live.release();
      } else {
        live.release();
        await page.waitForFunction(() => {
          const s = window.KSV_actions && window.KSV_actions.getState();
          return s && s.market.liveCandles.length > 0 && !(s.transition && s.transition.active);
        }, null, { timeout: 20000 });
        episode.release();
      }
      await page.waitForFunction(() => window.KSV_actions.getState().replay.active, null, { timeout: 20000 }).catch(async (err) => {
        throw new Error(`${order}: ${err.message}: ${JSON.stringify(await page.evaluate(() => {
          const s = window.KSV_actions.getState();
          return { live: s.market.liveCandles.length, transition: s.transition, tf: document.getElementById('timeframe').value, hint: document.getElementById('replayStatusHint').textContent };
        }))} ${errors.join(' | ')}`);
      });
      await waitReady(page);
      const during = await snapshot(page);
      assert.equal(during.source, 'preset', order);
      assert.equal(during.timeframe, '4h', `${order}: the select shows the episode's timeframe`);
      assert.equal(during.start, Date.UTC(2022, 4, 5) / 1000, order);

      await page.click('#replayExitBtn');
      await settle(page);
      const exited = await page.evaluate(() => {
        const a = window.KSV_actions;
        const s = a.getState();
        const times = s.market.liveCandles.map((c) => c.time);
        return {
          active: s.replay.active, timeframe: document.getElementById('timeframe').value, live: times.length,
          steps: [...new Set(times.slice(1).map((t, i) => t - times[i]))], bars: a.candleSeries.data().length,
          shown: s.market.candles === s.market.liveCandles,
        };
      });
      assert.equal(exited.active, false, order);
      assert.equal(exited.timeframe, '1d', order);
      assert.ok(exited.live > 100, `${order}: the live history is there (${exited.live} candles)`);
      assert.deepEqual(exited.steps, [86400], `${order}: one candle a day`);
      assert.equal(exited.bars, exited.live, `${order}: the chart draws the live history`);
      assert.equal(exited.shown, true, order);
      await page.screenshot({ path: path.join(SHOTS, `address-episode-exit-${order.replace(/ /g, '-')}.png`) });
      assert.deepEqual(errors, [], order);
    } finally {
      await page.close();
    }
  }
});

test('a custom point picked on the chart starts the replay there, before the drawing tool sees the click', async () => {
  const { page, errors } = await openTerminal();
  try {
    const before = await snapshot(page);
    // A drawing tool is armed: the pick must still take the click.
    await page.click('.drawing-tool[data-tool="horizontal"]');
    await page.click('#btnReplay');
    await page.waitForSelector('#replayDrawer.open');
    await page.click('[data-replay-mode="manual"]');
    assert.equal(await page.textContent('#replayStatusHint'), 'Pick a point to start.');
    assert.equal(await page.isDisabled('#replayStartBtn'), true, 'no point yet');
    await page.click('#replayPickPointBtn');
    const picking = await page.evaluate(() => {
      const b = document.getElementById('replayPickPointBtn');
      return { text: b.textContent, picking: b.classList.contains('picking') };
    });
    assert.deepEqual(picking, { text: 'Click on the chart...', picking: true });

    // The candle 60 bars before the last, clicked where it is drawn (left of the open drawer).
    const target = await page.evaluate(() => {
      const a = window.KSV_actions;
      const live = a.getState().market.liveCandles;
      const candle = live[live.length - 61];
      const box = document.getElementById('chartMain').getBoundingClientRect();
      const x = a.mainChart.timeScale().timeToCoordinate(candle.time);
      const drawer = document.getElementById('replayDrawer').getBoundingClientRect();
      return { time: candle.time, x: box.left + x, y: box.top + box.height / 2, drawerLeft: drawer.left };
    });
    assert.ok(Number.isFinite(target.x) && target.x < target.drawerLeft - 20, `candle at x ${target.x}, drawer from ${target.drawerLeft}`);
    await page.mouse.click(target.x, target.y);
    await settle(page);
    const picked = await page.evaluate(() => {
      const b = document.getElementById('replayPickPointBtn');
      return {
        text: b.textContent, picking: b.classList.contains('picking'), input: document.getElementById('replayDateTimeInput').value,
        startDisabled: document.getElementById('replayStartBtn').disabled, drawings: window.KSV_actions.getState().drawings.length,
        manualTab: document.querySelector('[data-replay-mode="manual"]').classList.contains('active'),
      };
    });
    const local = await page.evaluate((t) => {
      const d = new Date(t * 1000);
      const two = (v) => String(v).padStart(2, '0');
      return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
    }, target.time);
    assert.deepEqual(picked, { text: 'Pick point on chart', picking: false, input: local, startDisabled: false, drawings: 0, manualTab: true });
    await page.screenshot({ path: path.join(SHOTS, 'custom-point-picked.png') });

    await page.click('#replayStartBtn');
    await page.waitForFunction(() => window.KSV_actions.getState().replay.active, null, { timeout: 15000 });
    await settle(page);
    const started = await snapshot(page);
    assert.equal(started.source, 'live');
    assert.equal(started.start, target.time);
    assert.equal(started.cursor, target.time);
    assert.equal(started.lastBar, target.time, 'the chart ends at the picked candle');
    assert.equal(started.bars, started.shown);
    assert.equal(started.shown, before.live - 60);
    assert.equal(started.counter, '1/61');
    assert.ok(started.toolbarOpen);
    assert.equal(started.live, before.live, 'the live history is untouched');
    assert.equal(await page.evaluate(() => document.getElementById('replayDrawer').classList.contains('open')), false);
    await page.screenshot({ path: path.join(SHOTS, 'custom-point-started.png') });

    // One step forward reveals the next candle.
    await page.click('#replayToolbar [title="Step forward 1 candle (→)"]');
    await settle(page);
    const stepped = await snapshot(page);
    assert.equal(stepped.shown, started.shown + 1);
    assert.equal(stepped.counter, '2/61');

    await page.click('#replayExitBtn');
    await settle(page);
    const exited = await snapshot(page);
    assert.equal(exited.active, false);
    assert.equal(exited.liveLast, before.liveLast);
    assert.equal(await page.evaluate(() => window.KSV_actions.getState().drawings.length), 0);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// The session check of the page finds the fixture's session cookie and signs the user in.
async function signedIn(page) {
  await page.waitForFunction(() => window.KSV_actions.getState().user.isLoggedIn === true, null, { timeout: 15000 });
}

// Price lines on the candle series, as created and removed by the renderers.
function trackPriceLines() {
  const series = window.KSV_actions.candleSeries;
  window.__lines = new Set();
  const create = series.createPriceLine.bind(series);
  const remove = series.removePriceLine.bind(series);
  series.createPriceLine = (o) => { const l = create(o); l.__opts = o; window.__lines.add(l); return l; };
  series.removePriceLine = (l) => { window.__lines.delete(l); return remove(l); };
}
const lines = (page) => page.evaluate(() => [...window.__lines].map((l) => ({ price: l.__opts.price, color: l.__opts.color, style: l.__opts.lineStyle, width: l.__opts.lineWidth })));
const listed = (page) => page.evaluate(() => [...document.querySelectorAll('#alertsList .alert-card')].map((c) => [c.getAttribute('data-alert-id'), c.querySelector('.alert-card-line').textContent]));

test('an alert created at a picked price is listed, drawn, kept by the service across a reload, and deleted alone', async () => {
  const session = account.createSession();
  const { page, errors } = await openTerminal();
  try {
    // Signed out: the drawer asks for a sign-in first.
    await page.click('#btnAlerts');
    assert.equal(await page.textContent('#toast'), 'Login to create alerts.');
    assert.equal(await page.evaluate(() => document.getElementById('alertsDrawer').classList.contains('open')), false);

    await browser.context.addCookies([account.browserCookie(session)]);
    await page.reload({ timeout: 90000 });
    await waitReady(page);
    await signedIn(page);
    await page.evaluate(trackPriceLines);
    await page.click('#btnAlerts');
    await page.waitForSelector('#alertsDrawer.open');
    await page.waitForFunction(() => document.querySelector('#alertsList .alerts-empty'));
    assert.equal(await page.textContent('#alertsList'), 'No alerts yet.');

    // Pick a price on the chart: the click goes to the pick, not to the drawing tools.
    await page.click('#alertPickPrice');
    const box = await page.locator('#chartMain').boundingBox();
    const y = Math.round(box.height * 0.3);
    const expected = await page.evaluate((yy) => Math.round(window.KSV_actions.coordinateToMainPrice(yy) * 100) / 100, y);
    await page.mouse.click(box.x + box.width * 0.4, box.y + y);
    await page.waitForFunction((v) => document.getElementById('alertThreshold').value === String(v), expected, { timeout: 5000 });
    await page.click('#alertCreateBtn');
    await page.waitForFunction(() => document.querySelectorAll('#alertsList .alert-card').length === 1);
    const stored = alertsByUser.get(session.user.id);
    assert.equal(stored.length, 1);
    assert.equal(stored[0].threshold, expected);
    assert.deepEqual(stored[0].channels, { email: true, telegram: false, sms: false, browser: false, app: false });
    assert.deepEqual(await lines(page), [{ price: expected, color: await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--ok').trim() || '#27cf72'), style: 2, width: 1 }]);
    await settle(page);
    await page.screenshot({ path: path.join(SHOTS, 'alert-created.png') });

    // A second alert below the price, then a reload: both come back from the service.
    await page.fill('#alertThreshold', String(Math.round(expected * 0.9)));
    await page.selectOption('#alertCondition', 'below');
    await page.click('#alertCreateBtn');
    await page.waitForFunction(() => document.querySelectorAll('#alertsList .alert-card').length === 2);
    assert.equal(alertsByUser.get(session.user.id).length, 2);

    await page.reload({ timeout: 90000 });
    await waitReady(page);
    await page.evaluate(trackPriceLines);
    await signedIn(page);
    await page.click('#btnAlerts');
    await page.waitForFunction(() => document.querySelectorAll('#alertsList .alert-card').length === 2);
    await page.waitForFunction(() => window.__lines.size === 2);
    const ids = alertsByUser.get(session.user.id).map((a) => a.id);
    assert.deepEqual((await listed(page)).map((r) => r[0]), ids);
    assert.deepEqual((await lines(page)).map((l) => l.price).sort((a, b) => a - b), [Math.round(expected * 0.9), expected]);

    // Delete the first: only it goes, from the service, the list and the chart.
    await page.click(`#alertsList [data-alert-del="${ids[0]}"]`);
    await page.waitForFunction(() => document.querySelectorAll('#alertsList .alert-card').length === 1);
    assert.deepEqual(alertsByUser.get(session.user.id).map((a) => a.id), [ids[1]]);
    assert.deepEqual((await lines(page)).map((l) => l.price), [Math.round(expected * 0.9)]);

    // With the service down, a create writes nothing and says so; the alert survives.
    account.misbehave('GET /wp-json/ksv/v1/alerts', 'error');
    const posts = account.requestsOf('POST /wp-json/ksv/v1/alerts').length;
    await page.fill('#alertThreshold', '1');
    await page.click('#alertCreateBtn');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Failed to save alert.');
    assert.equal(account.requestsOf('POST /wp-json/ksv/v1/alerts').length, posts);
    assert.deepEqual(alertsByUser.get(session.user.id).map((a) => a.id), [ids[1]]);
    account.clearMisbehaviours();
    await settle(page);
    await page.screenshot({ path: path.join(SHOTS, 'alert-after-delete.png') });
    // The failed read above is the only resource error.
    assert.deepEqual(errors.filter((e) => !/^Failed to load resource: the server responded with a status of 500 .*\/alerts/.test(e)), []);
    await browser.context.clearCookies();
  } finally {
    await page.close();
  }
});
