// A signed-in trader's stored price alerts on the price chart, in Chromium over the fixture market
// and the loopback account service: drawn as soon as the page knows the user, whether the sign-in
// was restored at start, confirmed by the first session check or made in the sign-in overlay, and
// gone again with the sign-out; the Alerts drawer is never opened.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';
import { decodePng } from './helpers/png.mjs';
import { recordTexts, readAlertTags } from './helpers/alert-tags.mjs';
import { startAccountServer, DEFAULT_USERS } from '../fixtures/account-server.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const TRADER = DEFAULT_USERS[0];

let fixtures;
let browser;
let account;
let stored = [];

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 900 } });
  ({ browser } = fixtures);
  account = await startAccountServer({
    tls: false,
    origins: [fixtures.site.origin],
    routes: {
      'GET /wp-json/ksv/v1/alerts': (req, { user }) => (user
        ? { status: 200, body: { success: true, data: { alerts: stored } } }
        : { status: 401, body: { code: 'rest_forbidden', message: 'Not signed in.' } }),
    },
  });
  await quietLiveBook(browser.context);
  await stubMissingOptionalScripts(browser.context);
});

after(async () => {
  await fixtures?.close();
  await account?.close();
});

async function openTerminal(storage = {}, scripts = []) {
  const page = await browser.context.newPage();
  for (const script of scripts) await page.addInitScript(script);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const line = `${m.text()} ${m.location()?.url ?? ''}`;
    // Services these tests do not stand in for, and a session check cut short by a busy machine.
    if (/^Failed to load resource/.test(m.text()) && !/\/wp-json\/ksv\/v1\/alerts/.test(line)) return;
    if (/^\[Auth\] Error checking session: AbortError/.test(m.text())) return;
    errors.push(line);
  });
  await page.addInitScript(([seed, wp]) => {
    window.WP_BASE = wp;
    window.KSV_ORDERBOOK_LIVE_ENABLED = false;
    localStorage.clear();
    Object.entries(seed).forEach(([k, v]) => localStorage.setItem(k, v));
  }, [storage, account.base]);
  await page.goto(`${fixtures.site.url}/`, { timeout: 90000 });
  await page.waitForFunction(() => {
    const a = window.KSV_actions;
    const s = a && a.getState();
    return s && s.ui.initialLoadComplete && !document.querySelector('.initial-loading-overlay.is-visible')
      && a.candleSeries.data().length > 0 && !(s.transition && s.transition.active);
  }, null, { timeout: 90000 });
  return { page, errors };
}

// Prices at two heights of the price pane, well clear of the last price's label.
const pricesAt = (page, fractions) => page.evaluate((fs) => {
  const a = window.KSV_actions;
  const h = document.getElementById('chartMain').getBoundingClientRect().height;
  return fs.map((f) => Math.round(a.candleSeries.coordinateToPrice(h * f) * 100) / 100);
}, fractions);

// How many pixels of one row of the price axis, at the price's height, carry the colour: the axis
// label of a price line is a box filled with the line's colour.
async function axisPixels(page, price, colour) {
  const at = await page.evaluate((p) => {
    const a = window.KSV_actions;
    const box = document.getElementById('chartMain').getBoundingClientRect();
    const width = a.mainChart.priceScale('right').width();
    return { x: box.right - width, y: box.top + a.candleSeries.priceToCoordinate(p), width };
  }, price);
  const img = decodePng(await page.screenshot({ clip: { x: at.x, y: Math.round(at.y) - 1, width: at.width, height: 3 } }));
  const want = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
  let n = 0;
  for (let x = 0; x < img.width; x++) {
    const px = img.pixel(x, 1);
    if (want.every((c, i) => Math.abs(px[i] - c) <= 8)) n++;
  }
  return n;
}

const tokens = (page) => page.evaluate(() => {
  const css = getComputedStyle(document.documentElement);
  return { above: css.getPropertyValue('--ok').trim(), below: css.getPropertyValue('--danger').trim() };
});

const drawerOpen = (page) => page.evaluate(() => document.getElementById('alertsDrawer').classList.contains('open'));

// Once the page holds `held` alerts and has painted them: a line for each of `drawn`, none for
// each of `hidden`.
async function expectLines(page, { held, drawn, hidden }) {
  const colours = await tokens(page);
  await page.waitForFunction((n) => window.KSV_actions.getState().alerts.length === n, held, { timeout: 15000 });
  await settlePaints(page);
  // The workspace fades in as the start ends: colours read true once no fade is running.
  await page.waitForFunction(() => document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity), null, { polling: 'raf' });
  for (const a of drawn) assert.ok(await axisPixels(page, a.threshold, colours[a.condition]) > 10, `the ${a.condition} line at ${a.threshold} is painted`);
  for (const a of hidden) assert.equal(await axisPixels(page, a.threshold, colours[a.condition]), 0, `nothing is painted at ${a.threshold}`);
}

let alerts;
async function storeAlerts() {
  if (alerts) return alerts;
  const { page } = await openTerminal();
  const [high, low, spare] = await pricesAt(page, [0.25, 0.7, 0.45]);
  await page.close();
  const base = { metric: 'price', type: 'recurring', channels: { email: true } };
  alerts = {
    above: { ...base, id: 'above', condition: 'above', threshold: high, status: 'active' },
    below: { ...base, id: 'below', condition: 'below', threshold: low, status: 'active' },
    triggered: { ...base, id: 'triggered', condition: 'above', threshold: spare, status: 'triggered' },
  };
  stored = [alerts.above, alerts.below, alerts.triggered, { id: 'funding', metric: 'funding', condition: 'above', threshold: 0.05, channels: ['email'] }];
  return alerts;
}

test('stored alerts are drawn at start without opening the drawer, however the page learns of the sign-in', async () => {
  const { above, below, triggered } = await storeAlerts();
  const cases = [
    ['the first session check confirms a session the page did not know', {}],
    ['a sign-in restored from the last run', { ksv_logged_in: '1', ksv_display_name: 'Ada Trader', ksv_auth_last_confirmed_at: String(Date.now()) }],
  ];
  for (const [name, storage] of cases) {
    const session = account.createSession(TRADER.user);
    await browser.context.addCookies([account.browserCookie(session)]);
    const { page, errors } = await openTerminal(storage);
    try {
      await page.waitForFunction(() => window.KSV_actions.getState().user.isLoggedIn, null, { timeout: 20000 });
      await expectLines(page, { held: stored.length, drawn: [above, below], hidden: [triggered] });
      assert.equal(await drawerOpen(page), false, name);
      assert.deepEqual(errors, [], name);
    } finally {
      await page.close();
      await browser.context.clearCookies();
    }
  }
});

test('a sign-in in the overlay draws the stored alerts, and the sign-out takes them off the chart', async () => {
  const { above, below, triggered } = await storeAlerts();
  await browser.context.clearCookies();
  const { page, errors } = await openTerminal();
  try {
    await expectLines(page, { held: 0, drawn: [], hidden: [above, below] });
    await page.click('#loginBtnTopbar');
    await page.waitForSelector('#authOverlay .auth-modal', { state: 'visible' });
    await page.fill('#authEmail', TRADER.email);
    await page.fill('#authPassword', TRADER.password);
    await page.click('#authSubmitBtn');
    await page.waitForSelector('#authOverlay', { state: 'hidden' });
    await expectLines(page, { held: stored.length, drawn: [above, below], hidden: [triggered] });
    assert.equal(await drawerOpen(page), false);

    await page.click('#userProfileTopbar');
    await page.click('#userLogoutLink');
    await page.waitForSelector('#loginBtnTopbar', { state: 'visible' });
    await expectLines(page, { held: 0, drawn: [], hidden: [above, below] });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('each alert line has one tag on the price axis, at its level and reading it, and only its own market shows it', async () => {
  const base = { metric: 'price', type: 'recurring', channels: { email: true }, status: 'active' };
  const saved = stored;
  const session = account.createSession(TRADER.user);
  await browser.context.addCookies([account.browserCookie(session)]);
  let { page, errors } = await openTerminal({}, [recordTexts]);
  try {
    // Two levels a tag and a half apart, as a breakout over a target, one below, and one above the view.
    const [top, near, low, far] = await page.evaluate(() => {
      const a = window.KSV_actions;
      const h = a.mainChart.paneSize().height;
      return [0.2 * h, 0.2 * h + 30, 0.75 * h, -120].map((y) => Math.round(a.candleSeries.coordinateToPrice(y)));
    });
    stored = [
      { ...base, id: 't', name: 'Price', condition: 'above', threshold: top },
      { ...base, id: 'n', name: 'BTC breakout', condition: 'above', threshold: near },
      { ...base, id: 'l', name: 'BTC support', condition: 'below', threshold: low },
      { ...base, id: 'f', name: 'Far', condition: 'above', threshold: far },
    ];
    await page.close();
    ({ page, errors } = await openTerminal({}, [recordTexts]));
    await page.waitForFunction((n) => window.KSV_actions.getState().alerts.length === n, stored.length, { timeout: 20000 });
    await settlePaints(page);
    let read = await readAlertTags(page);
    for (const level of read.levels) {
      const tags = read.axis.filter((t) => t.text === level.text);
      const names = read.names.filter((t) => t.text === level.name);
      if (level.name === 'Far') {
        assert.ok(level.y < 0, `the far level lies above the plot (${level.y})`);
        assert.deepEqual(names, [], 'a level above the plot leaves no name pinned at its edge');
        continue;
      }
      assert.equal(tags.length, 1, `one axis tag reads ${level.text}: ${JSON.stringify(read.axis)}`);
      assert.ok(Math.abs(tags[0].y - level.y) <= 2, `the tag ${level.text} sits on its line: ${tags[0].y} against ${level.y}`);
      assert.equal(names.length, 1, `one name tag ${level.name}`);
      assert.ok(Math.abs(names[0].y - level.y) <= 2, `the name ${level.name} sits on its line: ${names[0].y} against ${level.y}`);
    }
    await page.screenshot({ path: '/tmp/ksv-alert-tags-btc.png' });

    // Another market moves on another scale: Bitcoin's levels are not drawn on it.
    await page.selectOption('#symbolSelect', 'ETHUSDT');
    await page.waitForFunction(() => {
      const s = window.KSV_actions.getState();
      const shown = window.KSV_actions.candleSeries.data();
      return s.market.symbol === 'ETHUSDT' && shown.length > 100 && s.market.candles.length > 100
        && shown.at(-1).close === s.market.candles.at(-1).close
        && shown.at(-1).close < 20000 && !(s.transition && s.transition.active);
    }, null, { timeout: 30000 });
    await settlePaints(page);
    read = await readAlertTags(page);
    for (const level of read.levels) {
      assert.deepEqual(read.axis.filter((t) => t.text === level.text), [], `no axis tag ${level.text} on ETHUSDT`);
      assert.deepEqual(read.names.filter((t) => t.text === level.name), [], `no name ${level.name} on ETHUSDT`);
    }
    await page.screenshot({ path: '/tmp/ksv-alert-tags-eth.png' });
    assert.deepEqual(errors, []);
  } finally {
    stored = saved;
    await page.close();
    await browser.context.clearCookies();
  }
});

// In the page or a grid cell's frame: the alert's tag on the price axis (found by its text in
// the scale's unit), the countdown's rows with the strips it draws in a cell, and the last price.
const COUNTDOWN_READ = (read) => {
  const a = window.KSV_actions;
  const series = a.candleSeries;
  const chart = document.getElementById('chartMain').getBoundingClientRect();
  const el = document.getElementById('candleCountdown');
  const box = el.getBoundingClientRect();
  // A cell's countdown draws a strip above and below it, over the axis.
  const before = getComputedStyle(el, '::before');
  const after = getComputedStyle(el, '::after');
  const above = before.content === 'none' ? 0 : Math.max(0, -(parseFloat(before.top) || 0));
  const below = after.content === 'none' ? 0 : Math.max(0, parseFloat(after.height) || 0);
  const s = a.getState();
  const last = (s.live && s.live.currentCandle) || s.market.candles.at(-1);
  const percent = a.mainChart.priceScale('right').options().mode === 2;
  const number = (t) => Number(String(t).replace('\u2212', '-').replace('%', '').replace(/,/g, ''));
  const alerts = s.alerts.map(({ threshold }) => {
    let value = threshold;
    if (percent) {
      const range = a.mainChart.timeScale().getVisibleLogicalRange();
      const base = series.dataByIndex(Math.max(0, Math.floor(range.from)), 1).close;
      value = 100 * (threshold - base) / base;
    }
    return {
      line: series.priceToCoordinate(threshold),
      tags: read.axis.filter((t) => /%$/.test(t.text) === percent && Math.abs(number(t.text) - value) <= (percent ? 0.011 : 0.006)),
    };
  });
  return {
    alerts, font: a.mainChart.options().layout.fontSize,
    countdown: el.classList.contains('visible') ? { top: box.top - chart.top - above, bottom: box.bottom - chart.top + below, labelTop: box.top - chart.top } : null,
    last: series.priceToCoordinate(last.close), height: chart.height,
  };
};

test('an alert\'s tag near the last price sits on its line beside the candle countdown, which gives way, on one chart and in a grid cell, in price and percent modes', async () => {
  const { page, errors } = await openTerminal({}, [recordTexts]);
  try {
    await page.selectOption('#timeframe', '1d');
    await page.waitForFunction(() => {
      const s = window.KSV_actions.getState();
      return s.market.candles.length > 50 && !(s.transition && s.transition.active) && document.getElementById('candleCountdown').classList.contains('visible');
    }, null, { timeout: 30000 });
    const wrong = [];
    // [case, the alerts' levels as px from the last price, whether the countdown stays shown]:
    // where the countdown sits under the last price's tag, and on both sides of it.
    const cases = [['under', [18], true], ['both sides', [18, -20], false]];
    const check = async (where, target) => {
      for (const [name, offsets, shown] of cases) {
        const at = `${where}, ${name}`;
        await target.evaluate((list) => {
          const a = window.KSV_actions;
          const s = a.getState();
          const last = (s.live && s.live.currentCandle) || s.market.candles.at(-1);
          const y = a.candleSeries.priceToCoordinate(last.close);
          s.alerts = list.map((d, i) => ({ id: `near-${i}`, metric: 'price', name: `BTC level ${i}`, condition: d > 0 ? 'below' : 'above', threshold: a.candleSeries.coordinateToPrice(y + d), status: 'active' }));
          a.applyAlertLines();
        }, offsets);
        await settlePaints(target);
        const read = await target.evaluate(COUNTDOWN_READ, await readAlertTags(target));
        const glyph = 0.42 * read.font;
        const half = (read.font * (1 + 5 / 12)) / 2;
        const cd = read.countdown;
        if (shown && !cd) wrong.push(`${at}: no countdown`);
        if (cd) {
          // Just under the last price's tag, or just over it, and on the price chart.
          if (!(Math.abs(cd.labelTop - (read.last + 9)) <= 1 || (cd.bottom <= read.last - half + 2 && cd.bottom >= read.last - half - 12))) {
            wrong.push(`${at}: the countdown [${cd.top.toFixed(1)}, ${cd.bottom.toFixed(1)}] away from the last price's tag at ${read.last.toFixed(1)}`);
          }
          if (!(cd.top >= -1 && cd.labelTop < read.height)) wrong.push(`${at}: the countdown off the price chart (${cd.labelTop} of ${read.height})`);
        }
        for (const [k, alert] of read.alerts.entries()) {
          if (alert.tags.length !== 1) { wrong.push(`${at}: ${alert.tags.length} tags of alert ${k} on the axis: ${JSON.stringify(alert.tags)}`); continue; }
          const y = alert.tags[0].y;
          if (Math.abs(y - alert.line) > 3) wrong.push(`${at}: alert ${k}'s tag at ${y.toFixed(1)}, its line at ${alert.line.toFixed(1)}`);
          if (cd && !(y + glyph <= cd.top || y - glyph >= cd.bottom)) {
            wrong.push(`${at}: alert ${k}'s tag text at ${y.toFixed(1)} under the countdown's rows [${cd.top.toFixed(1)}, ${cd.bottom.toFixed(1)}]`);
          }
          if (!(y - half >= -1 && y + half <= read.height + 1)) wrong.push(`${at}: alert ${k}'s tag at ${y} off the price chart`);
        }
      }
    };
    await check('one chart, price', page);
    await page.click('#addOverlayBtn');
    await page.click('.overlay-dropdown-item[data-symbol="ETHUSDT"]');
    await page.waitForFunction(() => {
      const e = window.KSV_state.state.overlays.entries[0];
      return e && e.aligned.length > 0 && window.KSV_actions.mainChart.priceScale('right').options().mode === 2;
    });
    await settlePaints(page);
    await check('one chart, percent', page);
    await page.screenshot({ path: '/tmp/ksv-alert-countdown-one.png' });

    // Two charts: each cell is the page in a frame, in its own embedded form.
    await page.click('#layoutSwitch .layout-opt[data-layout="2"]');
    await page.waitForFunction(() => document.querySelectorAll('#multiGrid iframe').length === 2);
    for (const n of [0, 1]) {
      const handle = await page.waitForSelector(`#multiGrid .multi-cell[data-cell="${n}"] iframe`);
      const frame = await handle.contentFrame();
      await frame.waitForFunction(() => {
        const a = window.KSV_actions;
        const s = a && a.getState();
        return s && s.ui.initialLoadComplete && a.candleSeries.data().length > 50 && !(s.transition && s.transition.active)
          && document.getElementById('candleCountdown').classList.contains('visible');
      }, null, { timeout: 60000 });
      await check(`grid cell ${n + 1}`, frame);
    }
    await page.screenshot({ path: '/tmp/ksv-alert-countdown-grid.png' });
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the last-price tag, the countdown under it and an alert\'s tag show whatever the pan: newest bar in view, partly in view, and out of view with the last price still in the price range', async () => {
  const { page, errors } = await openTerminal({}, [recordTexts]);
  try {
    await page.selectOption('#timeframe', '4h');
    await page.waitForFunction(() => {
      const s = window.KSV_actions.getState();
      return s.market.candles.length > 100 && !(s.transition && s.transition.active) && document.getElementById('candleCountdown').classList.contains('visible');
    }, null, { timeout: 30000 });
    const wrong = [];
    // Scroll positions (bars right of the view's right edge) for each case; out of view, the
    // farthest one where the last price and the alert both lie in the price range.
    const cases = [['in view', [0]], ['partly in view', [-0.3]], ['out of view', Array.from({ length: 150 }, (_, i) => -300 + i * 2)]];
    for (const [where, positions] of cases) {
      const placed = await page.evaluate(async (list) => {
        const a = window.KSV_actions;
        const s = a.getState();
        const h = a.mainChart.paneSize().height;
        const last = (s.live && s.live.currentCandle) || s.market.candles.at(-1);
        for (const p of list) {
          a.mainChart.timeScale().scrollToPosition(p, false);
          // The price range follows the bars in view at the next paint.
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const y = a.candleSeries.priceToCoordinate(last.close);
          if (y !== null && y > 0.3 * h && y < 0.85 * h) {
            // An alert two tags and a half above the last price.
            s.alerts = [{ id: 'up', metric: 'price', name: 'BTC breakout', condition: 'above', threshold: Math.round(a.candleSeries.coordinateToPrice(y - 42)), status: 'active' }];
            a.applyAlertLines();
            return p;
          }
        }
        return null;
      }, positions);
      if (placed === null) { wrong.push(`${where}: no pan leaves the last price in the price range`); continue; }
      await settlePaints(page);
      const read = await readAlertTags(page);
      const more = await page.evaluate(() => {
        const a = window.KSV_actions;
        const s = a.getState();
        const last = (s.live && s.live.currentCandle) || s.market.candles.at(-1);
        const chart = document.getElementById('chartMain').getBoundingClientRect();
        const cd = document.getElementById('candleCountdown');
        return {
          text: a.candleSeries.priceFormatter().format(last.close), y: a.candleSeries.priceToCoordinate(last.close), beyond: a.candleSeries.data().length - 1 - a.mainChart.timeScale().getVisibleLogicalRange().to,
          countdownTop: cd.classList.contains('visible') ? cd.getBoundingClientRect().top - chart.top : null,
        };
      });
      // How far the newest bar's middle lies right of the view's edge, in bars.
      const placedRight = { 'in view': more.beyond <= 0, 'partly in view': more.beyond > 0 && more.beyond < 0.5, 'out of view': more.beyond > 2 }[where];
      if (!placedRight) wrong.push(`${where}: the newest bar ${more.beyond} bars right of the view`);
      const own = read.axis.filter((t) => t.text === more.text);
      if (own.length !== 1 || Math.abs(own[0].y - more.y) > 3) wrong.push(`${where}: the last price's tag ${more.text} at ${more.y}: ${JSON.stringify(read.axis)}`);
      if (more.countdownTop === null || Math.abs(more.countdownTop - (more.y + 9)) > 2) wrong.push(`${where}: the countdown at ${more.countdownTop}, the last price at ${more.y}`);
      for (const level of read.levels) {
        const tags = read.axis.filter((t) => t.text === level.text);
        if (tags.length !== 1 || Math.abs(tags[0].y - level.y) > 3) wrong.push(`${where}: the alert's tag ${level.text} at ${level.y}: ${JSON.stringify(read.axis)}`);
      }
      await page.screenshot({ path: `/tmp/ksv-pan-tags-${where.replace(/ /g, '-')}.png` });
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
