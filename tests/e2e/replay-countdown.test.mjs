// The candle countdown and the crosshair value tags in a real page over the fixture market, and a
// bar replay driven from the console through KSV_replayEngine. Screenshots go to the temp folder.
import { OFFLINE_SERVICE_NOISE } from './helpers/browser.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

// The fixture market ends at this instant; the page's own clock stays real.
const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(os.tmpdir(), 'ksv-e2e-replay-countdown');
const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

let fixtures;
let site;
let browser;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 900 } });
  ({ site, browser } = fixtures);
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await fixtures?.close();
});

async function openTerminal() {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  page.on('console', (m) => { if (m.type() === 'error' && !OFFLINE_SERVICE_NOISE.test(m.text())) errors.push(m.text()); });
  // Optional modules not written yet would be answered with the page itself: stand in empty ones.
  for (const rel of ['js/ui/profile-modal.js', 'js/ui/market-sessions-ui.js']) {
    if (!fs.existsSync(path.join(WEB, rel))) {
      await page.route(`${site.url}/${rel}`, (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
    }
  }
  // Every text painted on an overlay canvas, by canvas id, since the last reset.
  await page.addInitScript(() => {
    try { localStorage.clear(); sessionStorage.clear(); } catch { /* none */ }
    window.__painted = {};
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      const id = this.canvas && this.canvas.id;
      if (id) (window.__painted[id] ||= []).push(String(text));
      return fillText.call(this, text, ...rest);
    };
  });
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => {
    const a = window.KSV_actions;
    const s = a && a.getState();
    return s && s.ui.initialLoadComplete && !document.querySelector('.app').classList.contains('is-initial-loading') && !document.querySelector('.initial-loading-overlay.is-visible')
      && a.candleSeries.data().length > 0 && !(s.transition && s.transition.active);
  }, null, { timeout: 20000 });
  await settle(page);
  return { page, errors };
}

const settle = settlePaints;

// Hovers a panel's chart and returns the texts its overlay canvas painted for that position.
async function hoverTags(page, containerId, overlayId, at = 0.55) {
  const box = await page.locator(`#${containerId}`).boundingBox();
  const x = box.x + box.width * at;
  const y = box.y + box.height * 0.5;
  await page.mouse.move(x - 8, y);
  // The first move's paint must be done before the record is cleared: on a slow machine it can
  // land after, and its tags would be read as this position's.
  await settle(page);
  await page.evaluate((id) => { window.__painted[id] = []; }, overlayId);
  await page.mouse.move(x, y);
  await settle(page);
  return page.evaluate((id) => ({
    texts: window.__painted[id] || [],
    crosshair: window.KSV_state.state.lastCrosshair,
  }), overlayId);
}

test('the countdown sits below the last price in the candle colour; crosshair tags use the value formats', async () => {
  const { page, errors } = await openTerminal();
  try {
    await page.waitForFunction(() => document.getElementById('candleCountdown').classList.contains('visible'));
    const label = await page.evaluate(() => {
      const s = window.KSV_state.state;
      const el = document.getElementById('candleCountdown');
      const anchor = s.live.currentCandle && Number.isFinite(s.live.currentCandle.time) ? s.live.currentCandle : s.market.candles.at(-1);
      const y = window.KSV_actions.candleSeries.priceToCoordinate(anchor.close);
      const chart = document.getElementById('chartMain').getBoundingClientRect();
      const plot = document.getElementById('mainPlot').getBoundingClientRect();
      const axis = window.KSV_actions.mainChart.priceScale('right').width();
      const preset = window.KSV_theme.THEME_PRESETS[s.theme.id] || window.KSV_theme.THEME_PRESETS.dark;
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      // The same label 90 minutes into the forming candle, read with a stopped clock. Without a
      // live candle (the fixture market ends before the page's clock) it opens after the last one.
      const live = anchor === s.live.currentCandle;
      const opened = live ? anchor.time : anchor.time + 14400;
      const realNow = Date.now;
      Date.now = () => (opened + 5400) * 1000;
      window.KSV_candleCountdown.updateCandleCountdown();
      const fixedText = el.textContent;
      Date.now = realNow;
      window.KSV_candleCountdown.updateCandleCountdown();
      return {
        text: el.textContent, fixedText,
        top: box.top - plot.top, expectedTop: y + (chart.top - plot.top) + 9,
        left: box.left - plot.left, expectedLeft: chart.width - axis + (chart.left - plot.left),
        background: style.backgroundColor, up: preset.candles.upColor, down: preset.candles.downColor,
        rising: anchor.close >= anchor.open, fontSize: style.fontSize, pointerEvents: style.pointerEvents,
      };
    });
    assert.match(label.text, /^(\d{2}:)?\d{2}:\d{2}$/);
    assert.equal(label.fixedText, '02:30:00', '90 minutes into a 4h candle');
    assert.ok(Math.abs(label.top - label.expectedTop) < 1, `below the last price ${JSON.stringify(label)}`);
    assert.ok(Math.abs(label.left - label.expectedLeft) < 1, `at the axis edge ${JSON.stringify(label)}`);
    assert.equal(label.fontSize, '11px');
    assert.equal(label.pointerEvents, 'none');
    const rgb = (hex) => `rgb(${parseInt(hex.slice(1, 3), 16)}, ${parseInt(hex.slice(3, 5), 16)}, ${parseInt(hex.slice(5, 7), 16)})`;
    assert.equal(label.background, rgb(label.rising ? label.up : label.down));

    // Switched off, it stays hidden through the repaints.
    await page.evaluate(() => { window.KSV_state.state.layout.candleCountdownVisible = false; window.KSV_actions.scheduleRedraw(); });
    // The redraw frame ran, and the footer clock ticked twice, so the countdown's own one-second
    // refresh has run since as well.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const clock = await page.evaluate(() => document.getElementById('footerClock').textContent);
    await page.waitForFunction((t) => document.getElementById('footerClock').textContent !== t, clock);
    const ticked = await page.evaluate(() => document.getElementById('footerClock').textContent);
    await page.waitForFunction((t) => document.getElementById('footerClock').textContent !== t, ticked);
    assert.equal(await page.evaluate(() => document.getElementById('candleCountdown').classList.contains('visible')), false);
    await page.evaluate(() => { window.KSV_state.state.layout.candleCountdownVisible = true; window.KSV_candleCountdown.updateCandleCountdown(); });

    await page.evaluate(async () => {
      const s = window.KSV_state.state;
      s.indicators.rsi = true;
      s.indicators.fundingRate = true;
      s.indicators.openInterest = true;
      window.KSV_actions.applyIndicatorsUi();
      window.KSV_actions.applyDerivativePanelsVisibility();
      await window.KSV_actions.refreshDerivativesData();
    });
    await page.waitForFunction(() => {
      const d = window.KSV_state.state.derivatives;
      const some = (list) => Array.isArray(list) && list.some((p) => Number.isFinite(p.value));
      return some(d.fundingRateAligned) && some(d.openInterestAligned);
    }, null, { timeout: 15000 });
    await settle(page);

    const rows = [
      // [chart container, overlay canvas, text pattern of the value tag]
      ['chartVolume', 'overlayVolume', /^-?\d+(\.\d{2}[KMB])?$/],
      ['chartRsiContainer', 'overlayRsi', /^\d{1,3}\.\d%$/],
      ['chartFunding', 'overlayFunding', /^[+-]\d+\.\d{4}%$/],
      ['chartOpenInterest', 'overlayOi', /^\d+(\.\d{1,2})?(K|M)? BTC$/],
    ];
    for (const [container, overlay, pattern] of rows) {
      // Funding comes every 8 h: a 4h candle between two fundings rightly shows "No data", so try
      // a few neighbouring candles.
      let texts = [];
      let crosshair = null;
      let tag;
      for (const at of [0.55, 0.56, 0.54, 0.57, 0.53, 0.58]) {
        ({ texts, crosshair } = await hoverTags(page, container, overlay, at));
        tag = texts.find((t) => pattern.test(t));
        if (tag) break;
      }
      assert.ok(tag, `${overlay}: a value tag like ${pattern} among ${JSON.stringify(texts)} (owner value ${crosshair && crosshair.ownerValue})`);
      assert.ok(!texts.some((t) => /NaN|undefined/.test(t)), `${overlay}: ${JSON.stringify(texts)}`);
      if (overlay === 'overlayOi') await page.screenshot({ path: path.join(SHOTS, 'tags-oi.png') });
    }
    await page.screenshot({ path: path.join(SHOTS, 'countdown-and-tags.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a replay stepped from the console draws the revealed slice and leaves the real history intact', async () => {
  const { page, errors } = await openTerminal();
  try {
    const started = await page.evaluate(() => {
      const a = window.KSV_actions;
      const s = a.getState();
      const live = s.market.liveCandles;
      const startTime = live[live.length - 60].time;
      a.replayEngine.start(startTime + 60); // between two candles: the later one
      const data = a.candleSeries.data();
      return {
        same: a.replayEngine === window.KSV_actions.replayEngine,
        liveLength: live.length, liveIntact: s.market.liveCandles === live,
        shown: s.market.candles.length, bars: data.length, lastBar: data.at(-1).time,
        expectedLast: live[live.length - 59].time, active: s.replay.active,
        progress: window.KSV_replayEngine.getReplayProgress(s),
      };
    });
    assert.equal(started.active, true);
    assert.equal(started.shown, started.liveLength - 58);
    assert.equal(started.bars, started.shown, 'no forming bar during a replay');
    assert.equal(started.lastBar, started.expectedLast);
    assert.deepEqual(started.progress, { index: 0, total: 59, startIndex: started.liveLength - 59, ratio: 0 });

    const stepped = await page.evaluate(() => {
      const a = window.KSV_actions;
      const s = a.getState();
      for (let i = 0; i < 5; i++) a.replayEngine.stepForward();
      a.replayEngine.stepBackward();
      return { bars: a.candleSeries.data().length, cursor: s.replay.cursorTimeSec, last: a.candleSeries.data().at(-1).time, index: window.KSV_replayEngine.getReplayProgress(s).index };
    });
    assert.equal(stepped.bars, started.shown + 4);
    assert.equal(stepped.last, stepped.cursor);
    assert.equal(stepped.index, 4);
    await settle(page);
    await page.screenshot({ path: path.join(SHOTS, 'replay-stepped.png') });

    // Played at 50x, paused, then back to the live chart.
    await page.evaluate(() => { window.KSV_actions.replayEngine.setSpeed(50); window.KSV_actions.replayEngine.play(); });
    await page.waitForFunction((n) => window.KSV_actions.candleSeries.data().length >= n, started.shown + 10, { timeout: 5000 });
    const played = await page.evaluate(() => {
      const a = window.KSV_actions;
      a.replayEngine.pause();
      const s = a.getState();
      return { playing: s.replay.playing, speed: s.replay.speed, liveLength: s.market.liveCandles.length };
    });
    assert.equal(played.playing, false);
    assert.equal(played.speed, 50);
    assert.equal(played.liveLength, started.liveLength, 'the real history keeps every candle');

    const stopped = await page.evaluate(() => {
      const a = window.KSV_actions;
      a.replayEngine.stop();
      const s = a.getState();
      return { active: s.replay.active, same: s.market.candles === s.market.liveCandles, bars: a.candleSeries.data().length, live: s.market.liveCandles.length };
    });
    assert.equal(stopped.active, false);
    assert.ok(stopped.same);
    assert.ok(stopped.bars >= stopped.live, 'the whole history is drawn again');
    await settle(page);
    await page.screenshot({ path: path.join(SHOTS, 'replay-stopped.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
