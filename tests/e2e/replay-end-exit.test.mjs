// The end of an episode and its exit: the last step keeps every overlay drawn, and Exit goes
// from the episode's picture straight to the live one, with the forming candle the live feed
// sent meanwhile and without the end notice. A real page over the fixture market and the
// exchange fake, in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';
import { recordTexts, readAlertTags } from './helpers/alert-tags.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const END_NOTICE = 'Replay reached the end of this historical event \u2014 press Exit to return to live.';

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1000 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

async function startEpisode(page, preset, tf) {
  await page.click('#btnReplay');
  await page.click(`[data-historic-preset="${preset}"]`);
  await page.click(`[data-historic-timeframe="${tf}"]`);
  await page.click('#replayStartBtn');
  await page.waitForFunction(() => window.KSV_state.state.replay.active, null, { timeout: 30000 });
  await settlePaints(page);
}

// Steps to the episode's last candle with the keys, as a trader does (ten a press with Shift).
async function stepToEnd(page) {
  const left = await page.evaluate(() => {
    const p = window.KSV_replayEngine.getReplayProgress(window.KSV_state.state);
    return p.total - 1 - p.index;
  });
  for (let i = 0; i < Math.floor(left / 10); i++) await page.keyboard.press('Shift+ArrowRight');
  for (let i = 0; i < left % 10; i++) await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => {
    const p = window.KSV_replayEngine.getReplayProgress(window.KSV_state.state);
    return p.index === p.total - 1;
  });
  await settlePaints(page);
}

// Painted pixels of the overlays at the price chart: the liquidation heatmap, the volume
// profile beside the axis, and whether the countdown stands under the last price.
const OVERLAYS = () => {
  const painted = (cv) => {
    if (!cv || !cv.width || !cv.height) return 0;
    const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 20) if (d[i] > 20) n++;
    return n;
  };
  return {
    counter: document.getElementById('replayCounter').textContent,
    heatmap: painted(document.getElementById('heatmap')),
    profile: painted(document.querySelector('.vpvr-side-canvas')),
    countdown: document.getElementById('candleCountdown').classList.contains('visible'),
  };
};

test('at the last candle of a stepped episode the liquidation heatmap and the volume profile stay drawn; no countdown runs over the episode', { timeout: 180000 }, async () => {
  const layout = JSON.stringify({ indicators: { vpvr: true } });
  const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[(l) => localStorage.setItem('ksv_terminal_layout_v1', l), layout]] });
  try {
    assert.equal(await page.evaluate(() => window.KSV_state.state.heatmap.enabled && window.KSV_state.state.indicators.vpvr), true);
    await startEpisode(page, 'ftx-collapse', '4h');
    const first = await page.evaluate(OVERLAYS);
    assert.ok(first.heatmap > 0 && first.profile > 0 && !first.countdown, JSON.stringify(first));
    // The revealed bars scroll the view on until the lead-in has left it.
    await stepToEnd(page);
    const last = await page.evaluate(OVERLAYS);
    assert.equal(last.counter, '151/151');
    assert.ok(last.heatmap > 0 && last.profile > 0 && !last.countdown, `drawn at the last candle: ${JSON.stringify(last)}`);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((t) => document.getElementById('toast').textContent === t, END_NOTICE);
    await settlePaints(page);
    const after = await page.evaluate(OVERLAYS);
    assert.ok(after.heatmap > 0 && after.profile > 0 && !after.countdown, `drawn once the end is reported: ${JSON.stringify(after)}`);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// Pixels of a colour along one row of the price chart's pane, at a price: what a trader sees
// of a horizontal line there.
const LINE_AT = ({ price, color }) => {
  const y = window.KSV_actions.candleSeries.priceToCoordinate(price);
  if (y === null) return { y, pixels: 0 };
  const hex = color.trim().replace('#', '');
  const want = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const pane = [...document.querySelectorAll('#chartMain canvas')].sort((a, b) => b.width * b.height - a.width * a.height)[0];
  const ratio = pane.width / pane.clientWidth;
  let pixels = 0;
  for (const dy of [-1, 0, 1]) {
    const row = Math.round(y * ratio) + dy;
    if (row < 0 || row >= pane.height) continue;
    const d = pane.getContext('2d').getImageData(0, row, pane.width, 1).data;
    for (let i = 0; i < d.length; i += 4) {
      if (Math.abs(d[i] - want[0]) + Math.abs(d[i + 1] - want[1]) + Math.abs(d[i + 2] - want[2]) < 60) pixels++;
    }
  }
  return { y, pixels };
};

// The alert's one tag on the price axis, at its line and reading its price.
async function expectOneTag(page, when) {
  const read = await readAlertTags(page);
  const [level] = read.levels;
  const tags = read.axis.filter((t) => t.text === level.text);
  assert.equal(tags.length, 1, `${when}: one axis tag reads ${level.text}: ${JSON.stringify(read.axis)}`);
  assert.ok(Math.abs(tags[0].y - level.y) <= 3, `${when}: the tag sits on its line: ${tags[0].y} against ${level.y}`);
}

test('an alert line and a drawing stay drawn at the last candle of a stepped episode, and after its end', { timeout: 180000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[recordTexts, null]] });
  try {
    await startEpisode(page, 'ftx-collapse', '4h');
    const prices = await page.evaluate(() => {
      const h = document.getElementById('chartMain').clientHeight;
      const at = (f) => window.KSV_actions.candleSeries.coordinateToPrice(h * f);
      return { alert: at(0.35), drawing: at(0.6) };
    });
    await page.evaluate((price) => {
      const s = window.KSV_state.state;
      s.alerts = [{ id: 'replay-line', status: 'active', metric: 'price', condition: 'above', threshold: price }];
      window.KSV_actions.applyAlertLines();
    }, prices.alert);
    await page.keyboard.press('Shift+H');
    const box = await page.evaluate((price) => {
      const r = document.getElementById('chartMain').getBoundingClientRect();
      return { x: r.left + r.width * 0.3, y: r.top + window.KSV_actions.candleSeries.priceToCoordinate(price) };
    }, prices.drawing);
    await page.mouse.click(box.x, box.y);
    await page.waitForFunction(() => window.KSV_drawingManager.getDrawings().length === 1);
    await page.mouse.move(5, 5);
    await settlePaints(page);
    const colours = await page.evaluate(() => ({
      alert: getComputedStyle(document.documentElement).getPropertyValue('--ok'),
      drawing: window.KSV_drawingManager.getDrawings()[0].primitive.options().color,
      drawingPrice: window.KSV_drawingManager.getDrawings()[0].p1.price,
    }));
    const look = async () => ({
      alert: await page.evaluate(LINE_AT, { price: prices.alert, color: colours.alert }),
      drawing: await page.evaluate(LINE_AT, { price: colours.drawingPrice, color: colours.drawing }),
    });
    const first = await look();
    assert.ok(first.alert.pixels > 200 && first.drawing.pixels > 200, `drawn at the start: ${JSON.stringify(first)}`);
    await expectOneTag(page, 'at the start');
    // Stepped on until the bars before the start have left the view.
    await stepToEnd(page);
    const last = await look();
    assert.ok(last.alert.pixels > 200 && last.drawing.pixels > 200, `drawn at the last candle: ${JSON.stringify(last)}`);
    await expectOneTag(page, 'at the last candle');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((t) => document.getElementById('toast').textContent === t, END_NOTICE);
    await settlePaints(page);
    const after = await look();
    assert.ok(after.alert.pixels > 200 && after.drawing.pixels > 200, `drawn once the end is reported: ${JSON.stringify(after)}`);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// In every frame from its start until stopped: per shown chart, the newest time any of its series
// holds and the values there (the last bar, the volume, the panel values the tags read).
const NEWEST = (ids) => {
  const removed = new WeakSet();
  const recs = () => window.__charts.filter((r) => ids.includes(r.id));
  for (const rec of recs()) {
    const remove = rec.chart.removeSeries.bind(rec.chart);
    rec.chart.removeSeries = (s) => { removed.add(s); return remove(s); };
  }
  const look = () => {
    const out = {};
    for (const rec of recs()) {
      const lasts = [];
      for (const s of rec.series) {
        if (removed.has(s)) continue;
        const d = s.data();
        if (d.length) lasts.push(d[d.length - 1]);
      }
      const newest = Math.max(...lasts.map((p) => p.time));
      out[rec.id] = `${newest}: ${lasts.filter((p) => p.time === newest).map((p) => p.close ?? p.value).sort().join(', ')}`;
    }
    return JSON.stringify(out);
  };
  const frames = [];
  let running = true;
  const tick = () => {
    if (!running) return;
    frames.push(look());
    requestAnimationFrame(tick);
  };
  window.__newest = { look, stop() { running = false; return frames; } };
  requestAnimationFrame(tick);
};

test('Exit at the end of an episode shows the live chart with its forming candle at once, and takes the end notice down', { timeout: 180000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    await page.evaluate(() => ['toggleRsi', 'toggleMacd'].forEach((id) => document.getElementById(id).click()));
    await settlePaints(page);
    await fixtures.exchange.waitForStream('btcusdt@kline_4h');
    const slot = await page.evaluate(() => window.KSV_state.state.market.liveCandles.at(-1).time + 14400);
    const forming = (close) => ({ time: slot, open: 90000, high: 99000, low: 89000, close, volume: 2e9, baseVolume: 20000, takerBuyQuote: 1e9 });
    fixtures.exchange.pushKline('BTCUSDT', '4h', forming(95000));
    await page.waitForFunction(() => window.KSV_state.state.live.currentCandle?.close === 95000, null, { timeout: 15000 });

    await startEpisode(page, 'ftx-collapse', '4h');
    // The forming candle moves on while the episode is shown.
    const processed = await page.evaluate(() => window.KSV_state.state.live.processedCount);
    fixtures.exchange.pushKline('BTCUSDT', '4h', { ...forming(97497), volume: 2.5e9 });
    await page.waitForFunction((n) => window.KSV_state.state.live.processedCount > n, processed, { timeout: 15000 });
    await stepToEnd(page);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((t) => document.getElementById('toast').textContent === t, END_NOTICE);

    const ids = ['chartMain', 'chartVolume', 'chartRsiContainer', 'chartMacdContainer'];
    await page.evaluate(NEWEST, ids);
    const episode = await page.evaluate(() => window.__newest.look());
    // The notice asks for the exit: pressed while it shows, it goes with the replay.
    const notice = await page.evaluate((t) => {
      const toast = document.getElementById('toast');
      const before = toast.style.display === 'block' && toast.textContent === t;
      document.getElementById('replayExitBtn').click();
      return { before, after: toast.style.display };
    }, END_NOTICE);
    assert.deepEqual(notice, { before: true, after: 'none' });
    await page.waitForFunction(() => !window.KSV_state.state.replay.active);
    await settlePaints(page);
    const frames = await page.evaluate(() => window.__newest.stop());
    const live = frames[frames.length - 1];

    const shown = JSON.parse(live);
    assert.equal(shown.chartMain, `${slot}: 97497`, 'the last bar is the forming candle as it stands');
    assert.equal(shown.chartVolume, `${slot}: 2500000000`);
    assert.match(shown.chartRsiContainer, new RegExp(`^${slot}: `), 'RSI reads the forming candle');
    assert.match(shown.chartMacdContainer, new RegExp(`^${slot}: `), 'MACD reads the forming candle');
    // The countdown, hidden over the episode, counts the forming candle again.
    await page.waitForFunction(() => document.getElementById('candleCountdown').classList.contains('visible')
      && /^\d\d:\d\d(:\d\d)?$/.test(document.getElementById('candleCountdown').textContent), null, { timeout: 15000 });
    const mixed = frames.filter((f) => f !== episode && f !== live);
    assert.deepEqual(mixed, [], 'every frame shows the episode or the live picture, nothing between');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
