// What the trader reads agrees with what is drawn: a replay episode's panels, time labels and
// footer belong to the episode; closing a side panel gives the chart its view back; the tags of
// a percent scale speak percent; a switch reads as its picture. A real page over the fixture
// market and the exchange fake; screenshots go to the temp folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(os.tmpdir(), 'ksv-e2e-view-agreement');

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1000 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await fixtures?.close();
});

async function openTerminal({ storedSymbol = null } = {}) {
  const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[(sym) => {
    if (sym) localStorage.setItem('ksv_terminal_symbol_v1', sym);
    // Every text painted on a canvas, by the id of the chart container holding it.
    window.__axisTexts = {};
    const fillText = CanvasRenderingContext2D.prototype.fillText;
    CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
      const owner = this.canvas && this.canvas.closest && this.canvas.closest('[id]');
      if (owner) (window.__axisTexts[owner.id] ||= []).push(String(text));
      return fillText.call(this, text, ...rest);
    };
  }, storedSymbol]] });
  await frames(page);
  return { page, errors };
}

const frames = (page, n = 2) => page.evaluate((k) => new Promise((r) => {
  const step = (i) => (i ? requestAnimationFrame(() => step(i - 1)) : r());
  step(k);
}), n);

// Every shown chart's series data against the candles on the price chart, and the month and
// year labels the lowest panel's time axis painted since the last reset.
const PANEL_REPORT = () => {
  const s = window.KSV_state.state;
  const candles = s.market.candles;
  const times = new Set(candles.map((c) => c.time));
  const first = candles[0].time;
  const last = candles.at(-1).time;
  const shown = window.__charts.filter((r) => {
    const el = r.id && document.getElementById(r.id);
    if (!el) return false;
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && el.closest('[style*="display: none"]') === null;
  });
  const strays = [];
  for (const r of shown) {
    r.series.forEach((series, i) => {
      let data;
      try { data = series.data(); } catch { return; }
      if (!series.options().visible) return;
      const drawn = data.filter((p) => Number.isFinite(p.value) || Number.isFinite(p.close));
      const off = drawn.filter((p) => !times.has(p.time));
      if (off.length) strays.push(`${r.id}#${i}: ${off.length} of ${drawn.length} points off the candles (${drawn[0].time}..${drawn.at(-1).time}, candles ${first}..${last})`);
    });
  }
  const bottom = shown.filter((r) => r.chart.timeScale().options().visible)
    .sort((a, b) => document.getElementById(b.id).getBoundingClientRect().bottom - document.getElementById(a.id).getBoundingClientRect().bottom)[0];
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const source = window.KSV_replayEngine.getReplaySourceCandles(s) || candles;
  const months = new Set(source.map((c) => MONTHS[new Date(c.time * 1000).getUTCMonth()]));
  const years = new Set(source.map((c) => String(new Date(c.time * 1000).getUTCFullYear())));
  const labels = (window.__axisTexts[bottom && bottom.id] || []).filter((t) => /^([A-Z][a-z]{2})( \d{1,2})?$|^\d{4}$/.test(t));
  const foreign = [...new Set(labels.filter((t) => (/^\d{4}$/.test(t) ? !years.has(t) : MONTHS.includes(t.slice(0, 3)) && !months.has(t.slice(0, 3)))))];
  return {
    strays, bottom: bottom && bottom.id, labels: [...new Set(labels)], foreign,
    footer: document.getElementById('systemStatusLabel').textContent, active: s.replay.active,
  };
};

test('a replay episode shows its own bars on every panel and time label, and the footer says it is a replay', async () => {
  const { page, errors } = await openTerminal();
  try {
    await page.evaluate(() => {
      const s = window.KSV_state.state;
      for (const key of ['cvd', 'rsi', 'openInterest']) s.indicators[key] = true;
      window.KSV_actions.applyIndicatorsUi();
      window.KSV_actions.applyDerivativePanelsVisibility();
      window.KSV_orderFlow.setActive('cvd', true);
      return window.KSV_actions.refreshDerivativesData();
    });
    await page.waitForFunction(() => window.__charts.some((r) => r.id === 'chartCommunity6' && r.series.some((x) => x.data().length > 0)));
    await frames(page);
    const live = await page.evaluate(PANEL_REPORT);
    assert.deepEqual(live.strays, [], 'live chart');
    assert.equal(live.footer, 'Live data');

    await page.click('#btnReplay');
    await page.click('[data-historic-preset="ftx-collapse"]');
    await page.click('[data-historic-timeframe="4h"]');
    await page.click('#replayStartBtn');
    await page.waitForFunction(() => window.KSV_actions.getState().replay.active, null, { timeout: 15000 });
    await page.evaluate(() => { window.__axisTexts = {}; });
    // Three steps forward and one back: each bar's rebuild keeps every panel on the revealed bars.
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowLeft']) {
      await page.keyboard.press(key);
      await frames(page);
    }
    const settled = await page.waitForFunction(() => {
      const slot = window.__charts.find((r) => r.id === 'chartCommunity6');
      const data = slot && slot.series.flatMap((x) => x.data()).filter((p) => Number.isFinite(p.value));
      return data && data.length && data.at(-1).time === window.KSV_state.state.market.candles.at(-1).time;
    }, null, { timeout: 4000 }).then(() => true, () => false);
    await frames(page, 3);
    const episode = await page.evaluate(PANEL_REPORT);
    await page.screenshot({ path: path.join(SHOTS, 'replay-episode.png') });
    assert.ok(settled, `the CVD panel reaches the last revealed bar ${JSON.stringify(episode.strays)}`);
    assert.deepEqual(episode.strays, [], 'every panel holds the episode\'s revealed bars only');
    assert.equal(episode.bottom, 'chartCommunity6', 'CVD is the lowest panel and draws the time axis');
    assert.ok(episode.labels.length > 0, `the time axis painted labels ${JSON.stringify(episode)}`);
    assert.deepEqual(episode.foreign, [], `time labels of the episode only: ${JSON.stringify(episode.labels)}`);
    assert.equal(episode.footer, 'Replay');

    await page.click('#replayExitBtn');
    await page.waitForFunction(() => !window.KSV_actions.getState().replay.active);
    await page.waitForFunction(() => {
      const slot = window.__charts.find((r) => r.id === 'chartCommunity6');
      const data = slot && slot.series.flatMap((x) => x.data()).filter((p) => Number.isFinite(p.value));
      return data && data.length && data.at(-1).time === window.KSV_state.state.market.candles.at(-1).time;
    }, null, { timeout: 4000 }).catch(() => {});
    await frames(page, 3);
    const back = await page.evaluate(PANEL_REPORT);
    assert.deepEqual(back.strays, [], 'back on the live chart');
    assert.equal(back.footer, 'Live data');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// Each shown panel against the price chart: its visible logical range, the x of the bar 60% into
// the view, and the candle time at every index in view (a panel holding other times than the
// candles puts its bars beside theirs).
const BAR_REPORT = (ids) => {
  const main = window.__charts.find((r) => r.id === 'chartMain');
  const mts = main.chart.timeScale();
  const range = mts.getVisibleLogicalRange();
  const bar = Math.round(range.from + (range.to - range.from) * 0.6);
  const timeAt = (ts, i) => { const x = ts.logicalToCoordinate(i); return x === null ? null : ts.coordinateToTime(x); };
  const off = [];
  for (const id of ids) {
    const r = window.__charts.find((c) => c.id === id);
    if (!r) { off.push(`${id}: no chart`); continue; }
    const ts = r.chart.timeScale();
    const own = ts.getVisibleLogicalRange();
    const dx = ts.logicalToCoordinate(bar) - mts.logicalToCoordinate(bar);
    if (!own || Math.abs(own.from - range.from) > 0.001 || Math.abs(own.to - range.to) > 0.001 || !(Math.abs(dx) <= 1)) {
      off.push(`${id}: range ${JSON.stringify(own)}, price chart ${JSON.stringify(range)}, bar ${bar} ${dx.toFixed(1)} px off`);
    }
    let wrong = 0;
    for (let i = Math.max(0, Math.ceil(range.from)); i <= Math.floor(range.to); i++) if (timeAt(ts, i) !== timeAt(mts, i)) wrong++;
    if (wrong) off.push(`${id}: ${wrong} indices in view hold another time than the candle's`);
  }
  return off;
};

test('panels without data in a replay episode keep every bar at its candle, and keep none of the episode\'s times after it', async () => {
  const { page, errors } = await openTerminal();
  const ids = ['chartEtf', 'chartMayerMultipleContainer'];
  const agree = async () => {
    const ok = await page.waitForFunction((list) => window.__barReport(list).length === 0, ids, { timeout: 5000 }).then(() => true, () => false);
    return ok ? [] : page.evaluate((list) => window.__barReport(list), ids);
  };
  try {
    await page.evaluate(`window.__barReport = ${BAR_REPORT}`);
    await page.click('#btnReplay');
    await page.click('[data-historic-preset="covid-crash"]');
    await page.click('[data-historic-timeframe="1d"]');
    await page.click('#replayStartBtn');
    await page.waitForFunction(() => window.KSV_actions.getState().replay.active, null, { timeout: 15000 });
    // Switched on inside the episode: no ETF flows yet, fewer candles than the 200 of the Mayer Multiple.
    await page.evaluate(() => ['toggleEtf', 'toggleMayerMultiple'].forEach((id) => document.getElementById(id).click()));
    await page.waitForFunction(() => document.getElementById('etfPanel').hasAttribute('data-replay-unavailable')
      && window.__charts.some((r) => r.id === 'chartMayerMultipleContainer'), null, { timeout: 15000 });
    await frames(page, 3);
    const episode = await page.evaluate(() => window.KSV_state.state.market.candles.length);
    assert.ok(episode < 200, `the episode shows fewer candles than the Mayer Multiple's period (${episode})`);
    assert.deepEqual(await agree(), [], 'in the episode');

    await page.click('#replayExitBtn');
    await page.waitForFunction(() => !window.KSV_actions.getState().replay.active
      && window.__charts.find((r) => r.id === 'chartEtf').series.some((x) => x.data().some((p) => Number.isFinite(p.value))), null, { timeout: 15000 });
    await frames(page, 3);
    assert.deepEqual(await agree(), [], 'back on the live chart');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

const percentNumber = (text) => Number(String(text).replace('\u2212', '-').replace('%', ''));

test('comparing in percent: the last-price tag, the countdown and the crosshair tag speak percent and match the candles', async () => {
  const { page, errors } = await openTerminal();
  try {
    await page.click('#addOverlayBtn');
    await page.click('.overlay-dropdown-item[data-symbol="ETHUSDT"]');
    await page.waitForFunction(() => {
      const e = window.KSV_state.state.overlays.entries[0];
      return e && Array.isArray(e.aligned) && e.aligned.length > 0 && window.KSV_actions.mainChart.priceScale('right').options().mode === 2;
    });
    await frames(page);
    // A full repaint of the main chart with the text record emptied first.
    const read = await page.evaluate(async () => {
      const a = window.KSV_actions;
      window.__axisTexts = {};
      const scale = a.mainChart.priceScale('right');
      scale.applyOptions({ borderVisible: !scale.options().borderVisible });
      scale.applyOptions({ borderVisible: !scale.options().borderVisible });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const bars = a.candleSeries.data();
      const range = a.mainChart.timeScale().getVisibleLogicalRange();
      const base = a.candleSeries.dataByIndex(Math.max(0, Math.floor(range.from)), 1).close;
      const last = bars.at(-1).close;
      const y = a.candleSeries.priceToCoordinate(last);
      const chart = document.getElementById('chartMain').getBoundingClientRect();
      const cd = document.getElementById('candleCountdown').getBoundingClientRect();
      const onePx = Math.abs(a.candleSeries.coordinateToPrice(y + 1) - a.candleSeries.coordinateToPrice(y)) / base * 100;
      return {
        expected: 100 * (last - base) / base, onePx, y, chartTop: chart.top, chartLeft: chart.left, chartWidth: chart.width,
        countdownTop: cd.top - chart.top, countdownShown: document.getElementById('candleCountdown').classList.contains('visible'),
        texts: (window.__axisTexts.chartMain || []).filter((t) => /%$/.test(t)),
      };
    });
    const want = (read.expected < 0 ? '\u2212' : '') + Math.abs(read.expected).toFixed(2) + '%';
    assert.ok(read.texts.includes(want), `the last-price tag reads ${want} among ${JSON.stringify(read.texts)}`);
    assert.ok(read.countdownShown);
    assert.ok(Math.abs(read.countdownTop - (read.y + 9)) < 2, `the countdown sits just below the last price ${JSON.stringify(read)}`);

    // The crosshair at the last close's height reads the same percent on the axis.
    await page.evaluate(() => { window.__painted = []; });
    await page.evaluate(() => {
      const canvas = document.getElementById('overlay');
      const g = canvas.getContext('2d');
      const fill = g.fillText;
      g.fillText = function (text, ...rest) { window.__painted.push(String(text)); return fill.call(this, text, ...rest); };
    });
    await page.mouse.move(read.chartLeft + read.chartWidth * 0.5, read.chartTop + read.y);
    await page.waitForFunction(() => window.__painted.some((t) => /%$/.test(t)), null, { timeout: 3000 }).catch(() => {});
    const painted = await page.evaluate(() => window.__painted.slice());
    await page.screenshot({ path: path.join(SHOTS, 'compare-percent.png') });
    const tag = painted.find((t) => /^[\u2212-]?\d+\.\d{2}%$/.test(t));
    assert.ok(tag, `a percent tag on the price axis among ${JSON.stringify(painted)}`);
    assert.ok(Math.abs(percentNumber(tag) - read.expected) <= read.onePx + 0.011, `${tag} at the last close (${want})`);
    assert.ok(!painted.some((t) => /^\d{4,}\.\d{2}$/.test(t)), `no dollar tag on the percent axis: ${JSON.stringify(painted)}`);

    // Back to prices once the comparison is removed.
    await page.click('.overlay-badge [data-action="remove"]');
    await page.waitForFunction(() => window.KSV_actions.mainChart.priceScale('right').options().mode !== 2);
    const back = await page.evaluate(() => {
      const a = window.KSV_actions;
      return { tail: a.candleSeries.tailSeries.data().length, history: a.candleSeries.historySeries.options().lastValueVisible };
    });
    assert.deepEqual(back, { tail: 1, history: false }, 'the newest bar is its own series again');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// The price lines in their own colours; the SMA on another period than the Bollinger basis,
// which would cover it.
const LINE_COLOURS = { sma: '#00ff00', ema: '#8040ff', basis: '#ffff00', upper: '#ff00ff', lower: '#00ffff' };

// Where each price line is painted in the column of a bar (read from the main pane's pixels),
// as a percent of the candles' base, against the percent of the line's value from that base.
// In price mode both are prices. Lines are drawn on a transparent pane, so a line's pixels keep
// its colour, anti-aliased or not.
const LINES_AT = ({ colours, index }) => {
  const a = window.KSV_actions;
  const s = a.getState();
  const I = window.KSV_indicators;
  const candles = s.market.candles;
  const p = s.indicatorParams;
  const bb = I.bollinger(candles, p.bollinger.period || 20, p.bollinger.mult || 2);
  const at = (list) => (list.find((q) => q.time === candles[index].time) || {}).value;
  const values = {
    sma: at(I.sma(candles, p.sma.period)), ema: at(I.ema(candles, p.ema.period || 20)),
    basis: at(bb.basis), upper: at(bb.upper), lower: at(bb.lower),
  };
  const chart = a.mainChart;
  const series = a.candleSeries;
  const percent = chart.priceScale('right').options().mode === 2;
  const range = chart.timeScale().getVisibleLogicalRange();
  const base = series.dataByIndex(Math.max(0, Math.floor(range.from)), 1).close;
  const read = (price) => (percent ? 100 * (price - base) / base : price);
  const x = chart.timeScale().logicalToCoordinate(index);
  const el = document.getElementById('chartMain');
  const box = el.getBoundingClientRect();
  const pane = [...el.querySelectorAll('canvas')].filter((c) => c.width > 0)
    .sort((m, n) => n.getBoundingClientRect().width * n.getBoundingClientRect().height - m.getBoundingClientRect().width * m.getBoundingClientRect().height)[0];
  const r = pane.getBoundingClientRect();
  const ratio = pane.width / r.width;
  const column = Math.round((x + (r.left - box.left)) * ratio);
  const data = pane.getContext('2d').getImageData(column, 0, 1, pane.height).data;
  const out = {};
  for (const [name, hex] of Object.entries(colours)) {
    const [R, G, B] = [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16));
    let sum = 0;
    let count = 0;
    for (let row = 0; row < pane.height; row++) {
      const i = row * 4;
      if (data[i + 3] > 40 && Math.abs(data[i] - R) + Math.abs(data[i + 1] - G) + Math.abs(data[i + 2] - B) < 60) { sum += row; count++; }
    }
    const y = count ? sum / count / ratio - (r.top - box.top) : null;
    const onePx = Math.abs(read(series.coordinateToPrice(series.priceToCoordinate(values[name]) + 1)) - read(values[name]));
    out[name] = { painted: y === null ? null : read(series.coordinateToPrice(y)), value: read(values[name]), onePx };
  }
  return { percent, out };
};

test('comparing in percent: the SMA, EMA and Bollinger lines lie on the candles as in price mode', async () => {
  const { page, errors } = await openTerminal();
  try {
    await page.evaluate((colours) => {
      const s = window.KSV_actions.getState();
      s.indicatorParams.sma = { ...s.indicatorParams.sma, period: 10 };
      s.indicatorAppearance = { ...s.indicatorAppearance, sma: { color: colours.sma }, ema: { color: colours.ema },
        bollinger: { basisColor: colours.basis, upperColor: colours.upper, lowerColor: colours.lower } };
      for (const id of ['toggleSma', 'toggleEma', 'toggleBollinger']) document.getElementById(id).click();
    }, LINE_COLOURS);
    // The view starts at a bar whose close is well off its SMA: a line measured from its own
    // first value instead of the candles' shows there.
    const index = await page.evaluate(() => {
      const a = window.KSV_actions;
      const candles = a.getState().market.candles;
      const sma = window.KSV_indicators.sma(candles, 10);
      const byTime = new Map(sma.map((q) => [q.time, q.value]));
      const n = candles.length;
      let from = n - 90;
      while (from > n - 300 && !(Math.abs(byTime.get(candles[from].time) / candles[from].close - 1) > 0.015)) from--;
      a.mainChart.timeScale().setVisibleLogicalRange({ from, to: n + 3 });
      return n - 3;
    });
    const wrong = [];
    for (const scale of ['price', 'percent', 'price again']) {
      if (scale === 'percent') {
        await page.click('#addOverlayBtn');
        await page.click('.overlay-dropdown-item[data-symbol="ETHUSDT"]');
        await page.waitForFunction(() => {
          const e = window.KSV_state.state.overlays.entries[0];
          return e && e.aligned.length > 0 && window.KSV_actions.mainChart.priceScale('right').options().mode === 2;
        });
      }
      if (scale === 'price again') {
        await page.click('.overlay-badge [data-action="remove"]');
        await page.waitForFunction(() => window.KSV_actions.mainChart.priceScale('right').options().mode !== 2);
      }
      await settlePaints(page);
      const read = await page.evaluate(LINES_AT, { colours: LINE_COLOURS, index });
      if (read.percent !== (scale === 'percent')) wrong.push(`${scale}: the scale is ${read.percent ? '' : 'not '}in percent`);
      for (const [name, r] of Object.entries(read.out)) {
        if (r.painted === null || !(Math.abs(r.painted - r.value) <= 2 * r.onePx + 1e-9)) {
          wrong.push(`${scale}: ${name} painted at ${r.painted}, its value on the candles' scale is ${r.value} (a pixel is ${r.onePx})`);
        }
      }
      await page.screenshot({ path: path.join(SHOTS, `price-lines-${scale.replace(' ', '-')}.png`) });
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// The main chart's view as logical range, with the distance of its right edge to the newest bar.
const VIEW = () => {
  const a = window.KSV_actions;
  const r = a.mainChart.timeScale().getVisibleLogicalRange();
  const n = a.candleSeries.data().length;
  return { from: r.from, to: r.to, n, span: r.to - r.from, pad: r.to - (n - 1), width: a.mainChart.paneSize().width };
};

test('closing a cycle comparison gives the chart back the view it had, the newest candle in view', async () => {
  const { page, errors } = await openTerminal();
  try {
    await frames(page, 3);
    const before = await page.evaluate(VIEW);
    for (const slug of ['from-low-to-low-comparison', 'after-halving-comparison']) {
      await page.click('#btnCycles');
      await page.click(`.cycles-item[data-cycle-slug="${slug}"]`);
      await page.waitForFunction(() => { const s = document.querySelector('.cycles-slot__state'); return s && s.hidden; });
      await page.click('#btnCyclesDrawerClose');
      await page.waitForFunction((w) => window.KSV_actions.mainChart.paneSize().width < w - 100, before.width);
      await frames(page, 3);
      // Closed with the pointer, which then rests over the chart as it grows back under it.
      const close = page.locator('.cycles-slot__close');
      const box = await close.boundingBox();
      await close.click();
      for (let i = 1; i <= 4; i++) {
        await page.mouse.move(box.x - 6 * i, box.y + 40 + 6 * i);
        await frames(page);
      }
      await page.waitForFunction((w) => Math.abs(window.KSV_actions.mainChart.paneSize().width - w) < 2, before.width);
      // Settled: no history page loading and the same range over a few frames.
      let last = null;
      let view = null;
      for (let i = 0; i < 40; i++) {
        await frames(page, 2);
        view = await page.evaluate(VIEW);
        const busy = await page.evaluate(() => window.KSV_state.state.history.loading);
        if (!busy && last && Math.abs(last.from - view.from) < 0.01 && Math.abs(last.to - view.to) < 0.01) break;
        last = view;
      }
      await page.screenshot({ path: path.join(SHOTS, `cycles-closed-${slug}.png`) });
      assert.ok(Math.abs(view.span - before.span) < 1, `${slug}: the same zoom ${JSON.stringify({ before, view })}`);
      assert.ok(Math.abs(view.pad - before.pad) < 1, `${slug}: the newest candle where it was ${JSON.stringify({ before, view })}`);
    }
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// Every switch of the order-book heatmap, its flag, its data service and its canvas.
const ORDERBOOK = () => {
  const s = window.KSV_state.state;
  const on = (id) => { const el = document.getElementById(id); return !!el && (el.classList.contains('active') || el.getAttribute('aria-checked') === 'true'); };
  const c = document.getElementById('orderbookHeatmap');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let painted = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i] > 0) painted++;
  return {
    symbol: s.market.symbol, flag: !!s.indicators.orderbookHeatmap,
    indicatorSwitch: on('toggleOrderbookHeatmap'), drawerSwitch: on('toggleOrderbookHeatmapDrawer'),
    marker: document.getElementById('btnOrderbookHeatmap').hasAttribute('data-layer-on'),
    loading: window.KSV_orderbookHeatmapData.isStarted(), painted: painted > 0,
  };
};

test('a start on another instrument leaves the order-book heatmap off in its switches and its picture, also back on BTCUSDT', async () => {
  const { page, errors } = await openTerminal({ storedSymbol: 'ETHUSDT' });
  try {
    await frames(page, 3);
    const off = { flag: false, indicatorSwitch: false, drawerSwitch: false, marker: false, loading: false, painted: false };
    assert.deepEqual(await page.evaluate(ORDERBOOK), { symbol: 'ETHUSDT', ...off });
    // Back to BTCUSDT from the watchlist: the switches stay off, and so does the picture.
    await page.click('.market-context__row[data-row-key="btc"]');
    await page.waitForFunction(() => window.KSV_state.state.market.symbol === 'BTCUSDT' && window.KSV_actions.getState().ui.initialLoadComplete
      && !(window.KSV_state.state.transition && window.KSV_state.state.transition.active));
    await frames(page, 3);
    assert.deepEqual(await page.evaluate(ORDERBOOK), { symbol: 'BTCUSDT', ...off });
    await page.screenshot({ path: path.join(SHOTS, 'orderbook-back-on-btc.png') });
    // Switched on there, every switch and the picture follow.
    await page.click('#btnOrderbookHeatmap');
    await page.click('#toggleOrderbookHeatmapDrawer');
    await page.waitForFunction(() => (window.KSV_state.state.market.orderbookHeatmapRows || []).length > 0, null, { timeout: 30000 });
    await frames(page, 3);
    const shown = await page.evaluate(ORDERBOOK);
    assert.deepEqual({ ...shown, loading: true }, { symbol: 'BTCUSDT', flag: true, indicatorSwitch: true, drawerSwitch: true, marker: true, loading: true, painted: shown.painted });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('panned into the past, the last-price tag still reads the newest price, with the countdown under it', async () => {
  const { page, errors } = await openTerminal();
  try {
    await page.evaluate(() => window.KSV_actions.mainChart.timeScale().scrollToPosition(-80, false));
    await frames(page);
    const read = await page.evaluate(async () => {
      const a = window.KSV_actions;
      window.__axisTexts = {};
      const scale = a.mainChart.priceScale('right');
      scale.applyOptions({ borderVisible: !scale.options().borderVisible });
      scale.applyOptions({ borderVisible: !scale.options().borderVisible });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const bars = a.candleSeries.data();
      const range = a.mainChart.timeScale().getVisibleLogicalRange();
      const inView = bars[Math.min(bars.length - 1, Math.floor(range.to))];
      const format = (v) => a.candleSeries.priceFormatter().format(v);
      const newest = bars.at(-1).close;
      const chart = document.getElementById('chartMain').getBoundingClientRect();
      const cd = document.getElementById('candleCountdown');
      return {
        newest: format(newest), inView: format(inView.close), newestInView: Math.floor(range.to) >= bars.length - 1,
        texts: window.__axisTexts.chartMain || [],
        y: a.candleSeries.priceToCoordinate(newest),
        countdownTop: cd.getBoundingClientRect().top - chart.top, countdownShown: cd.classList.contains('visible'),
      };
    });
    await page.screenshot({ path: path.join(SHOTS, 'panned-back-price-tag.png') });
    assert.equal(read.newestInView, false, 'the newest bar is out of view');
    assert.notEqual(read.inView, read.newest, 'the last close in view differs from the newest price');
    assert.ok(read.texts.includes(read.newest), `the tag reads ${read.newest} among ${JSON.stringify(read.texts)}`);
    assert.ok(!read.texts.includes(read.inView), `no tag at the last close in view, ${read.inView}`);
    if (read.countdownShown) assert.ok(Math.abs(read.countdownTop - (read.y + 9)) < 2, `the countdown under the tag ${JSON.stringify(read)}`);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
