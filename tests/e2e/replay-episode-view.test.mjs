// A historic episode on the chart is the episode alone: the price chart, the panels, their time
// labels and the crosshair read its bars whatever the live feed sends meanwhile, no candle
// countdown runs over them, and its start and its exit swap the whole picture in one frame. A real page over the
// fixture market and the exchange fake, in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';
import { frameSampler } from './helpers/frame-sampler.mjs';
import { paintedTimes } from './helpers/painted-times.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const H4 = 14400;
// Far below the episode's prices (FTX Collapse traded at 15,500 to 21,500): a label anchored
// on it would sit under the price pane, on the volume panel.
const LIVE_CLOSE = 5000;

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1100 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

// The texts each id'd canvas (the page's overlays) shows: what it drew and has not cleared
// since (the overlays clear the boxes of their last paint, or the whole canvas).
function recordOverlayTexts() {
  window.__texts = new Map();
  const fill = CanvasRenderingContext2D.prototype.fillText;
  const clear = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function (x, y, w, h) {
    const cv = this.canvas;
    const list = cv && cv.id && window.__texts.get(cv.id);
    if (list) {
      const m = this.getTransform();
      const xs = [m.a * x + m.e, m.a * (x + w) + m.e];
      const ys = [m.d * y + m.f, m.d * (y + h) + m.f];
      const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
      window.__texts.set(cv.id, list.filter((t) => !(t.x >= x0 && t.x <= x1 && t.y >= y0 && t.y <= y1)));
    }
    return clear.call(this, x, y, w, h);
  };
  CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
    const cv = this.canvas;
    if (cv && cv.id) {
      if (!window.__texts.has(cv.id)) window.__texts.set(cv.id, []);
      const m = this.getTransform();
      window.__texts.get(cv.id).push({ text: String(text), x: m.a * x + m.c * y + m.e, y: m.b * x + m.d * y + m.f });
    }
    return fill.call(this, text, x, y, ...rest);
  };
}

async function startEpisode(page, preset, tf) {
  await page.click('#btnReplay');
  await page.click(`[data-historic-preset="${preset}"]`);
  await page.click(`[data-historic-timeframe="${tf}"]`);
  await page.click('#replayStartBtn');
  await page.waitForFunction(() => window.KSV_state.state.replay.active, null, { timeout: 30000 });
}

// Everything the charts show, per shown chart and series: bars, first and last time, last value;
// and the countdown's place and colour.
const VIEW = () => {
  const shown = (el) => el && el.offsetWidth > 0 && el.offsetHeight > 0;
  const charts = {};
  for (const rec of window.__charts) {
    if (!rec.id || /^cycles/.test(rec.id) || !shown(rec.chart.chartElement().parentElement)) continue;
    charts[rec.id] = rec.series.map((s) => {
      const d = s.data();
      const last = d[d.length - 1];
      return d.length ? [d.length, d[0].time, last.time, last.value ?? last.close ?? null] : [0];
    });
  }
  const el = document.getElementById('candleCountdown');
  return { charts, countdown: { visible: el.classList.contains('visible'), top: el.style.top, background: el.style.background } };
};

// The times every shown series holds that lie outside [from, to].
const OUTSIDE = ([from, to]) => {
  const out = [];
  for (const rec of window.__charts) {
    if (!rec.id || /^cycles/.test(rec.id) || !rec.chart.chartElement().offsetWidth) continue;
    rec.series.forEach((s, i) => {
      const bad = s.data().filter((p) => p.time < from || p.time > to);
      if (bad.length) out.push(`${rec.id} series ${i}: ${bad.length} points, ${new Date(bad[0].time * 1000).toISOString()}`);
    });
  }
  return out;
};

// Whether the countdown shows after a tick of its own.
const COUNTDOWN = () => {
  const el = document.getElementById('candleCountdown');
  window.KSV_candleCountdown.updateCandleCountdown();
  return { visible: el.classList.contains('visible'), shown: getComputedStyle(el).display !== 'none' && el.classList.contains('visible') };
};

// The live history's two-digit years in the crosshair-style labels ("09 Jan '25  16:00").
const LIVE_YEARS = /'2[45]\b/;

test('during an episode the charts, panels and crosshair read its bars alone and no countdown shows, whatever the live feed pushes', { timeout: 180000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[recordOverlayTexts]] });
  try {
    await page.evaluate(() => ['toggleOpenInterest', 'toggleFunding', 'toggleVolatility'].forEach((id) => document.getElementById(id).click()));
    await settlePaints(page);
    await fixtures.exchange.waitForStream('btcusdt@kline_4h');
    // A forming live candle after the history, and the crosshair on a live bar.
    const slot = await page.evaluate(() => window.KSV_state.state.market.liveCandles.at(-1).time + 14400);
    const forming = (close, over = {}) => ({
      time: slot, open: 6000, high: 6100, low: close - 50, close, volume: 1e6, baseVolume: 100, takerBuyQuote: 5e5, ...over,
    });
    fixtures.exchange.pushKline('BTCUSDT', '4h', forming(LIVE_CLOSE));
    await page.waitForFunction((c) => window.KSV_state.state.live.currentCandle?.close === c, LIVE_CLOSE, { timeout: 15000 });
    const box = await page.locator('#chartMain').boundingBox();
    await page.mouse.move(box.x + box.width * 0.45, box.y + box.height * 0.5);
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    await page.waitForFunction(() => Number.isFinite(window.KSV_state.state.lastCrosshair?.time));

    await startEpisode(page, 'ftx-collapse', '4h');
    await settlePaints(page);
    const source = await page.evaluate(() => {
      const list = window.KSV_replayEngine.getReplaySourceCandles(window.KSV_state.state);
      return [list[0].time, list[list.length - 1].time];
    });
    const crosshair = await page.evaluate(() => window.KSV_state.state.lastCrosshair);
    assert.ok(!crosshair || (crosshair.time >= source[0] && crosshair.time <= source[1]), `no crosshair of the live history: ${JSON.stringify(crosshair)}`);
    // A canvas the page hid while it paints nothing shows none of its texts.
    const liveLabels = () => page.evaluate((re) => [...window.__texts]
      .filter(([id]) => { const cv = document.getElementById(id); return cv && cv.style.visibility !== 'hidden'; })
      .flatMap(([id, list]) => list.filter((t) => new RegExp(re).test(t.text)).map((t) => `${id}: ${t.text}`)), LIVE_YEARS.source);
    assert.deepEqual(await liveLabels(), [], 'no overlay label of a live date');
    assert.deepEqual(await page.evaluate(OUTSIDE, source), [], 'every series within the episode');
    assert.deepEqual(await page.evaluate(COUNTDOWN), { visible: false, shown: false }, 'no candle forms in an episode: no countdown');
    const btcRow = () => page.locator('tr[data-row-key="btc"] .market-context__last').textContent();
    // No BTC ticker yet: the row takes the live candle, not the episode's bar.
    await page.waitForFunction(() => document.querySelector('tr[data-row-key="btc"] .market-context__last')?.textContent === '5,000.00', null, { timeout: 5000 })
      .catch(async () => assert.fail(`the BTC row reads ${await btcRow()}`));

    // A theme change builds the volume bars again (its select lives in a closed drawer).
    await page.evaluate(() => {
      const select = document.getElementById('themeSelect');
      select.value = 'royal';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitForFunction(() => window.KSV_state.state.theme.id === 'royal');
    await settlePaints(page);
    assert.deepEqual(await page.evaluate(OUTSIDE, source), [], 'every series within the episode after a theme change');

    // The live feed goes on: the forming candle moves, closes, the next one forms, BTC ticks.
    const view = await page.evaluate(VIEW);
    const processed = await page.evaluate(() => window.KSV_state.state.live.processedCount);
    const liveBars = await page.evaluate(() => window.KSV_state.state.market.liveCandles.length);
    fixtures.exchange.pushKline('BTCUSDT', '4h', forming(4800));
    fixtures.exchange.pushKline('BTCUSDT', '4h', forming(4700), { isFinal: true });
    fixtures.exchange.pushKline('BTCUSDT', '4h', forming(4650, { time: slot + H4, open: 4700 }));
    await fixtures.exchange.waitForStream('btcusdt@ticker');
    fixtures.exchange.pushTicker('BTCUSDT', { c: '4650.0', P: '-90.000' });
    await page.waitForFunction((n) => window.KSV_state.state.live.processedCount >= n + 3, processed, { timeout: 15000 });
    await page.waitForFunction(() => window.KSV_state.state.context?.btcLast === 4650, null, { timeout: 15000 });
    await settlePaints(page);
    assert.equal(await page.evaluate(() => window.KSV_state.state.market.liveCandles.length), liveBars + 1, 'the closed live candle joined the real history');
    assert.deepEqual(await page.evaluate(VIEW), view, 'the charts and the countdown unchanged');
    assert.deepEqual(await page.evaluate(OUTSIDE, source), [], 'every series still within the episode');
    assert.deepEqual(await liveLabels(), []);
    assert.deepEqual(await page.evaluate(COUNTDOWN), { visible: false, shown: false }, 'still no countdown while the live feed goes on');
    assert.equal(await btcRow(), '4,650.00', 'the watchlist keeps to the market');

    // Back to the live chart, with the candle that closed during the episode.
    await page.click('#replayExitBtn');
    await page.waitForFunction(() => !window.KSV_state.state.replay.active);
    await settlePaints(page);
    assert.equal(await page.evaluate(() => window.KSV_actions.candleSeries.data().some((b) => b.time === window.KSV_state.state.market.liveCandles.at(-1).time)), true);
    assert.equal(await page.evaluate(() => window.KSV_state.state.market.liveCandles.at(-1).close), 4700);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// The painted times and the frames' layers around a change: every chart and series on the price
// chart's times, and nothing shown before and after it blank in a frame between.
async function framesAround(page, change, done) {
  await page.evaluate(() => window.__paintedTimes.prime());
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => { window.__frames.start(); window.__paintedTimes.start(); });
  await change();
  await page.waitForFunction(done, null, { timeout: 30000 });
  await settlePaints(page);
  return page.evaluate(() => {
    const frames = window.__frames.stop();
    const painted = window.__paintedTimes.stop();
    const iso = (t) => (t === null ? 'none' : new Date(t * 1000).toISOString().slice(0, 13));
    return {
      frames: painted.length,
      blanks: window.__frames.blanks(frames).map((b) => `frame ${b.frame}: ${b.what}`),
      // A panel's bar may lie a few candles off where its data is sparse (funding every 8 h,
      // daily values); another history lies years off.
      foreign: window.__paintedTimes.foreign(painted, 3 * 86400).map((f) => `frame ${f.frame}: ${f.what} at ${iso(f.time)}, candles at ${iso(f.main)}`),
    };
  });
}

const SWAPS = [
  // [toggles, episode, timeframe]: panels whose values are computed in the page a frame later
  // (volatility), and panels of daily data on 4h candles
  [['toggleOpenInterest', 'toggleFunding', 'toggleVolatility'], 'ftx-collapse', '4h'],
  [['toggleEtf', 'toggleFearGreed', 'toggleMvrv', 'toggleEma'], 'ftx-collapse', '4h'],
  [['toggleRsi', 'toggleLongShort', 'toggleVolatility'], 'luna-collapse', '1h'],
];

for (const [toggles, preset, tf] of SWAPS) {
  test(`an episode's start and exit swap the whole picture in one frame (${preset} ${tf}, ${toggles.join(', ')})`, { timeout: 180000 }, async () => {
    const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[frameSampler], [paintedTimes]] });
    try {
      await page.evaluate((list) => list.forEach((id) => document.getElementById(id).click()), toggles);
      await settlePaints(page);
      const start = await framesAround(page, () => startEpisode(page, preset, tf), () => window.KSV_state.state.replay.active);
      assert.ok(start.frames > 2, `frames sampled: ${start.frames}`);
      assert.deepEqual(start.foreign, [], 'no panel on another history or range than the candles at the start');
      // The order book included: it shows the live picture until the episode's rows are in.
      assert.deepEqual(start.blanks, [], 'nothing blank at the start');
      const exit = await framesAround(page, () => page.click('#replayExitBtn'), () => !window.KSV_state.state.replay.active);
      assert.ok(exit.frames > 2, `frames sampled: ${exit.frames}`);
      assert.deepEqual(exit.foreign, [], 'no panel on another history or range than the candles at the exit');
      assert.deepEqual(exit.blanks, [], 'nothing blank at the exit, the order book included');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
}

// As a trader does: the episode started, a few steps forward, then the exit.
test('after a few steps of an episode its exit swaps the whole picture in one frame (ftx-collapse 4h)', { timeout: 180000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[frameSampler], [paintedTimes]] });
  try {
    await page.evaluate((list) => list.forEach((id) => document.getElementById(id).click()), ['toggleOpenInterest', 'toggleRsi', 'toggleMacd']);
    await settlePaints(page);
    await startEpisode(page, 'ftx-collapse', '4h');
    await settlePaints(page);
    for (let i = 0; i < 4; i++) {
      const at = await page.evaluate(() => window.KSV_actions.candleSeries.data().length);
      await page.click('#replayStepForward');
      await page.waitForFunction((n) => window.KSV_actions.candleSeries.data().length > n, at, { timeout: 15000 });
      await settlePaints(page);
    }
    const exit = await framesAround(page, () => page.click('#replayExitBtn'), () => !window.KSV_state.state.replay.active);
    assert.ok(exit.frames > 2, `frames sampled: ${exit.frames}`);
    assert.deepEqual(exit.foreign, [], 'no panel on another history or range than the candles at the exit');
    assert.deepEqual(exit.blanks, [], 'nothing blank at the exit, the order book included');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
