// The price overlays and the view settings in a real page over the fixture market: SMA, EMA and
// Bollinger lines with the library's values that follow a live tick, a theme change that
// repaints the charts in the new colours, the logarithmic scale, the stored heatmap rows and the
// countdown switch. Screenshots go to the temp folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { recordCharts } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(os.tmpdir(), 'ksv-e2e-view-settings');
const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 900 } });
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  await fixtures?.close();
});

async function openTerminal({ init } = {}) {
  const { site, browser } = fixtures;
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  for (const rel of ['js/ui/profile-modal.js', 'js/ui/market-sessions-ui.js']) {
    if (!fs.existsSync(path.join(WEB, rel))) {
      await page.route(`${site.url}/${rel}`, (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
    }
  }
  await page.addInitScript(recordCharts);
  await page.addInitScript(init || (() => {}));
  await page.goto(`${site.url}/`);
  await waitReady(page);
  return { page, errors };
}

async function waitReady(page) {
  await page.waitForFunction(() => {
    const a = window.KSV_actions;
    const s = a && a.getState();
    return s && s.ui.initialLoadComplete && !document.querySelector('.app').classList.contains('is-initial-loading') && !document.querySelector('.initial-loading-overlay.is-visible')
      && a.candleSeries.data().length > 0 && !(s.transition && s.transition.active) && !s.heatmap.building;
  }, null, { timeout: 0 });
  // The start-up overlay fades out after the reveal.
  await page.waitForFunction(() => {
    const o = document.getElementById('initialLoadingOverlay');
    const st = o && getComputedStyle(o);
    return !o || st.display === 'none' || st.visibility === 'hidden' || Number(st.opacity) === 0;
  }, null, { timeout: 10000 });
  await frames(page);
}

function frames(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// The main chart's line series other than the candles, with their data, in creation order.
function priceLines() {
  const rec = window.__charts.find((r) => r.id === 'chartMain');
  if (!rec.watched) {
    rec.watched = true;
    rec.removed = [];
    const remove = rec.chart.removeSeries.bind(rec.chart);
    rec.chart.removeSeries = (s) => { rec.removed.push(s); return remove(s); };
  }
  const candles = window.KSV_state.state.market.candles;
  const I = window.KSV_indicators;
  return {
    lines: rec.series.filter((s) => s.seriesType() === 'Line' && !rec.removed.includes(s)).map((s) => s.data()),
    sma: I.sma(candles, 20),
    ema: I.ema(candles, 50),
    bb: I.bollinger(candles, 20, 2),
  };
}

const valued = (l) => l.filter((p) => p.value !== undefined);
const sameLine = (x, b) => { const a = valued(x); return a.length === b.length && a.every((p, i) => p.time === b[i].time && Math.abs(p.value - b[i].value) < 1e-6); };

test('SMA 20, EMA 50 and Bollinger draw the library values on the price chart and follow a live tick', async () => {
  const { page, errors } = await openTerminal();
  try {
    await page.evaluate(() => {
      const s = window.KSV_actions.getState();
      s.indicators.sma = true;
      s.indicators.ema = true;
      s.indicators.bollinger = true;
      s.indicatorParams.sma = { period: 20 };
      s.indicatorParams.ema = { period: 50 };
      s.indicatorParams.bollinger = { period: 20, mult: 2 };
      window.KSV_actions.applyPriceOverlays();
    });
    await page.evaluate(priceLines);
    await page.evaluate(() => window.KSV_actions.applyPriceOverlays());
    let r = await page.evaluate(priceLines);
    assert.equal(r.lines.length, 5, 'SMA, EMA and three Bollinger lines');
    assert.ok(r.sma.length > 100);
    assert.ok(sameLine(r.lines[0], r.sma), 'SMA');
    assert.ok(sameLine(r.lines[1], r.ema), 'EMA');
    assert.ok(sameLine(r.lines[2], r.bb.basis) && sameLine(r.lines[3], r.bb.upper) && sameLine(r.lines[4], r.bb.lower), 'Bollinger');
    await page.screenshot({ path: path.join(SHOTS, 'price-overlays.png') });

    // A closed live candle joins the history: every line gains its point.
    const ex = fixtures.exchange;
    await ex.waitForStream('btcusdt@kline_4h');
    const last = await page.evaluate(() => window.KSV_state.state.market.candles.at(-1));
    const next = { ...last, time: last.time + 4 * 3600, open: last.close, close: last.close * 1.03, high: last.close * 1.04, low: last.close * 0.99, volume: 1e8, baseVolume: 1000, takerBuyQuote: 5e7 };
    ex.pushKline('BTCUSDT', '4h', next, { isFinal: true });
    await page.waitForFunction((t) => window.KSV_state.state.market.candles.at(-1).time === t, next.time);
    await frames(page);
    r = await page.evaluate(priceLines);
    assert.equal(r.lines[0].at(-1).time, next.time);
    assert.ok(sameLine(r.lines[0], r.sma) && sameLine(r.lines[1], r.ema) && sameLine(r.lines[3], r.bb.upper), 'the lines follow the tick');

    await page.evaluate(() => {
      window.KSV_actions.getState().indicators.bollinger = false;
      window.KSV_actions.applyPriceOverlays();
    });
    r = await page.evaluate(priceLines);
    assert.equal(r.lines.length, 2, 'switching Bollinger off removes its lines');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// Pixels of the page as painted, read back through an image in the page.
async function pixels(page, points) {
  const png = await page.screenshot();
  return page.evaluate(async ({ b64, points }) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return points.map(([x, y]) => Array.from(g.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)));
  }, { b64: png.toString('base64'), points });
}

// A background spot of the volume panel above its bars, and the middle of the largest visible
// candle body of the main chart, in page coordinates, with the candle's direction.
function probePoints() {
  const a = window.KSV_actions;
  const box = document.getElementById('chartMain').getBoundingClientRect();
  const vol = document.getElementById('chartVolume').getBoundingClientRect();
  const data = a.candleSeries.data();
  const ts = a.mainChart.timeScale();
  let best = null;
  for (const c of data.slice(-40, -5)) {
    const body = Math.abs(a.candleSeries.priceToCoordinate(c.open) - a.candleSeries.priceToCoordinate(c.close));
    if (!best || body > best.body) best = { c, body };
  }
  const c = best.c;
  const x = box.left + ts.timeToCoordinate(c.time);
  const y = box.top + a.candleSeries.priceToCoordinate((c.open + c.close) / 2);
  return { candle: [x, y], up: c.close >= c.open, background: [vol.left + 30, vol.top + 6] };
}

const near = (rgb, hex) => {
  const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return rgb.every((v, i) => Math.abs(v - want[i]) <= 24);
};
const luminance = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;

test('choosing a theme repaints the charts in its colours and the Config card names it', async () => {
  const { page, errors } = await openTerminal();
  try {
    const start = await page.evaluate(() => ({
      id: window.KSV_actions.getState().theme.id,
      select: document.getElementById('themeSelect').value,
      name: document.getElementById('themeCurrentName').textContent,
    }));
    assert.equal(start.select, start.id, 'the picker holds the theme the page shows');
    assert.equal(start.name, 'Pure Gray');

    const p = await page.evaluate(probePoints);
    const [bgDark, candleDark] = await pixels(page, [p.background, p.candle]);
    await page.screenshot({ path: path.join(SHOTS, 'theme-start.png') });
    assert.ok(luminance(bgDark) < 60, `dark background ${bgDark}`);
    assert.ok(near(candleDark, p.up ? '#f0f6ff' : '#6f7a8d'), `pure gray candle ${candleDark}`);

    await page.evaluate(() => document.querySelector('.theme-swatch[data-theme="light"]').click());
    await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
    await frames(page);
    const [bgLight, candleLight] = await pixels(page, [p.background, p.candle]);
    await page.screenshot({ path: path.join(SHOTS, 'theme-light.png') });
    assert.ok(luminance(bgLight) > 200, `light background ${bgLight}`);
    assert.ok(near(candleLight, p.up ? '#16a34a' : '#dc2626'), `light candle ${candleLight}`);
    const after = await page.evaluate(() => ({
      name: document.getElementById('themeCurrentName').textContent,
      palette: window.KSV_actions.getState().heatmap.paletteId,
      text: window.KSV_actions.mainChart.options().layout.textColor,
    }));
    assert.equal(after.name, 'Light');
    assert.equal(after.palette, 'light', 'with no palette picked the heatmap follows the theme');
    assert.equal(after.text, 'rgba(10,12,15,0.72)');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the logarithmic scale, grid, price-line and countdown switches act on the charts', async () => {
  const { page, errors } = await openTerminal();
  try {
    const click = (id) => page.evaluate((i) => document.getElementById(i).click(), id);
    await click('togglePriceScaleMode');
    let r = await page.evaluate(() => ({
      mode: window.KSV_actions.mainChart.priceScale('right').options().mode,
      on: document.getElementById('togglePriceScaleMode').getAttribute('aria-checked'),
    }));
    assert.deepEqual(r, { mode: 1, on: 'true' });
    await click('togglePriceScaleMode');
    r = await page.evaluate(() => window.KSV_actions.mainChart.priceScale('right').options().mode);
    assert.equal(r, 0);

    await click('toggleGridLines');
    r = await page.evaluate(() => ({
      grid: window.KSV_actions.mainChart.options().grid.horzLines.color,
      on: document.getElementById('toggleGridLines').getAttribute('aria-checked'),
    }));
    assert.deepEqual(r, { grid: 'transparent', on: 'false' });

    await click('togglePriceLine');
    r = await page.evaluate(() => window.KSV_actions.candleSeries.options().priceLineVisible);
    assert.equal(r, false);

    await page.waitForFunction(() => document.getElementById('candleCountdown').classList.contains('visible'));
    await click('toggleCandleCountdown');
    r = await page.evaluate(() => ({
      visible: document.getElementById('candleCountdown').classList.contains('visible'),
      shown: getComputedStyle(document.getElementById('candleCountdown')).display !== 'none' && getComputedStyle(document.getElementById('candleCountdown')).visibility !== 'hidden' && Number(getComputedStyle(document.getElementById('candleCountdown')).opacity) > 0,
      on: document.getElementById('toggleCandleCountdown').getAttribute('aria-checked'),
    }));
    assert.deepEqual(r, { visible: false, shown: false, on: 'false' });
    await click('toggleCandleCountdown');
    await page.waitForFunction(() => document.getElementById('candleCountdown').classList.contains('visible'));
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('stored heatmap rows: 160 survives a reload, 100 is refused; the layer marker shows while the heatmap draws', async () => {
  const { page, errors } = await openTerminal({ init: () => { if (!sessionStorage.getItem('ksv_test_seeded')) { localStorage.clear(); sessionStorage.setItem('ksv_test_seeded', '1'); } } });
  try {
    const read = () => page.evaluate(() => ({
      bins: window.KSV_actions.getState().heatmap.bins,
      marker: document.getElementById('btnHeatmap').hasAttribute('data-layer-on'),
      toggle: document.getElementById('toggleHeatmap').classList.contains('active'),
    }));
    await page.evaluate(() => {
      const bins = document.getElementById('heatmapBins');
      bins.value = '160';
      bins.dispatchEvent(new Event('change', { bubbles: true }));
    });
    assert.equal(await page.evaluate(() => localStorage.getItem('ksv_terminal_heatmap_bins')), '160');
    await page.reload();
    await waitReady(page);
    await page.waitForFunction(() => document.getElementById('btnHeatmap').hasAttribute('data-layer-on'));
    assert.deepEqual(await read(), { bins: 160, marker: true, toggle: true });

    await page.evaluate(() => localStorage.setItem('ksv_terminal_heatmap_bins', '100'));
    await page.reload();
    await waitReady(page);
    assert.equal((await read()).bins, 120, 'a row count the drawer does not offer keeps the default');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// The colour each panel line is drawn in (its last point's own colour, else the series colour),
// and the colours of the recent volume bars.
function panelColours() {
  const first = (id) => { const r = window.__charts.find((x) => x.id === id); return r && r.series[0]; };
  const drawn = (series) => {
    if (!series) return null;
    const valued = series.data().filter((p) => Number.isFinite(p.value));
    const last = valued[valued.length - 1];
    return last ? last.color || series.options().color : null;
  };
  // The volume histogram is drawn as the history and a one-bar tail.
  const bars = window.__charts.find((x) => x.id === 'chartVolume').series.flatMap((x) => x.data());
  return {
    rsi: drawn(first('chartRsiContainer')),
    oi: drawn(first('chartOpenInterest')),
    sopr: drawn(first('chartSopr')),
    volume: [...new Set(bars.slice(-60).map((p) => p.color))].sort(),
  };
}
const chooseTheme = (page, id) => page.evaluate((t) => document.querySelector(`.theme-swatch[data-theme="${t}"]`).click(), id);
const PANELS = ['chartRsiContainer', 'chartOpenInterest', 'chartSopr'];
function panelsHaveData(ids) {
  const has = (id) => { const r = window.__charts.find((x) => x.id === id); return r && r.series[0].data().some((p) => Number.isFinite(p.value)); };
  return ids.every(has);
}
async function switchOnPanels(page) {
  await page.evaluate(() => ['toggleRsi', 'toggleOpenInterest', 'toggleSopr'].forEach((id) => document.getElementById(id).click()));
  await page.waitForFunction(panelsHaveData, PANELS, { timeout: 15000 });
  await frames(page);
}
const freshStorage = () => { if (!sessionStorage.getItem('ksv_test_seeded')) { localStorage.clear(); sessionStorage.setItem('ksv_test_seeded', '1'); } };

test('panel lines take the same theme colours whether switched on before or after the theme, and after a reload; SOPR keeps its creation colour', async () => {
  // Paper: RSI in the accent #a4713c, Open Interest in the up colour #3e7a52, SOPR in the neutral
  // accent, volume bars up and down.
  const paper = { rsi: 'rgba(164,113,60,0.9)', oi: 'rgba(62,122,82,0.88)', sopr: 'rgba(164,113,60,0.55)', volume: ['rgba(187,75,58,0.32)', 'rgba(62,122,82,0.32)'] };
  const seen = {};
  const before = await openTerminal({ init: freshStorage });
  try {
    await switchOnPanels(before.page);
    await chooseTheme(before.page, 'paper');
    await before.page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
    await frames(before.page);
    seen['switched on, then theme'] = await before.page.evaluate(panelColours);
    assert.deepEqual(before.errors, []);
  } finally {
    await before.page.close();
  }
  const after = await openTerminal({ init: freshStorage });
  const { page, errors } = after;
  try {
    await chooseTheme(page, 'paper');
    await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
    await switchOnPanels(page);
    seen['theme, then switched on'] = await page.evaluate(panelColours);
    await page.screenshot({ path: path.join(SHOTS, 'paper-panels.png') });

    await page.waitForFunction(() => {
      const saved = JSON.parse(localStorage.getItem('ksv_terminal_layout_v1') || '{}');
      return saved.indicators && saved.indicators.rsi && saved.indicators.openInterest && saved.indicators.sopr;
    }, null, { timeout: 10000 });
    await page.reload();
    await waitReady(page);
    await page.waitForFunction(panelsHaveData, PANELS, { timeout: 15000 });
    await frames(page);
    seen['after a reload with the theme stored'] = await page.evaluate(panelColours);
    // SOPR keeps the colour it was created with through a theme change; created under Paper it
    // takes Paper's.
    assert.notEqual(seen['switched on, then theme'].sopr, paper.sopr, 'a created SOPR line keeps its creation colour');
    seen['switched on, then theme'].sopr = paper.sopr;
    for (const [when, colours] of Object.entries(seen)) assert.deepEqual(colours, paper, when);

    // A colour the user picks for RSI wins over every theme; reset, RSI follows the theme again.
    await page.evaluate(() => {
      const s = window.KSV_actions.getState();
      s.indicatorAppearance.rsi.color = '#ff0000';
      localStorage.setItem('ksv.indicatorAppearance.v1', JSON.stringify(s.indicatorAppearance));
      window.KSV_seriesRenderers.applyIndicatorAppearance();
      window.KSV_actions.scheduleRsiRecompute();
    });
    await page.waitForFunction(() => {
      const d = window.__charts.find((x) => x.id === 'chartRsiContainer').series[0].data().filter((p) => Number.isFinite(p.value));
      return d.at(-1).color === 'rgba(255,0,0,1)';
    });
    await chooseTheme(page, 'dark');
    await page.waitForFunction(() => !document.documentElement.classList.contains('theme-light'));
    await frames(page);
    let r = await page.evaluate(panelColours);
    assert.equal(r.rsi, 'rgba(255,0,0,1)', 'the picked RSI colour stays over the dark theme');
    assert.equal(r.oi, 'rgba(255,255,255,0.88)', 'Open Interest follows the theme');
    assert.equal(r.sopr, paper.sopr, 'SOPR keeps its creation colour');
    assert.deepEqual(r.volume, ['rgba(255,255,255,0.35)', 'rgba(255,59,99,0.35)']);

    await page.evaluate(() => {
      const s = window.KSV_actions.getState();
      s.indicatorAppearance.rsi = window.KSV_indicatorSettings.defaultAppearance();
      window.KSV_seriesRenderers.applyIndicatorAppearance();
      window.KSV_actions.scheduleRsiRecompute();
    });
    await page.waitForFunction(() => {
      const d = window.__charts.find((x) => x.id === 'chartRsiContainer').series[0].data().filter((p) => Number.isFinite(p.value));
      return d.at(-1).color === undefined;
    });
    r = await page.evaluate(panelColours);
    const accent = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
    const [red, green, blue] = [1, 3, 5].map((i) => parseInt(accent.slice(i, i + 2), 16));
    assert.equal(r.rsi, `rgba(${red},${green},${blue},0.9)`, 'after a reset RSI is in the dark accent');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('an indicator panel created while the grid is off keeps its grid off', async () => {
  const { page, errors } = await openTerminal({ init: freshStorage });
  try {
    await page.evaluate(() => document.getElementById('toggleGridLines').click());
    await switchOnPanels(page);
    const grids = await page.evaluate(() => ['chartRsiContainer', 'chartOpenInterest', 'chartSopr', 'chartVolume']
      .map((id) => window.__charts.find((x) => x.id === id).chart.options().grid.horzLines.color));
    assert.deepEqual(grids, ['transparent', 'transparent', 'transparent', 'transparent']);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// Every shown chart after a live theme change: its text against the theme's background, the
// background it paints itself (the cycle comparison's), and its plot width against the price chart's.
function chartLooks() {
  const rgb = (text) => {
    const g = document.createElement('canvas').getContext('2d');
    g.fillStyle = '#000';
    g.fillStyle = text;
    const v = g.fillStyle;
    if (v.startsWith('#')) return [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16)).concat(1);
    const p = /rgba?\(([^)]+)\)/.exec(v)[1].split(',').map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const lum = (c) => (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) / 255;
  const root = getComputedStyle(document.documentElement);
  const bg = rgb(root.getPropertyValue('--bg').trim());
  const shell = root.getPropertyValue('--shell-bg').trim();
  const main = window.__charts.find((r) => r.id === 'chartMain');
  const plot = (r) => r.chart.chartElement().parentElement.clientWidth - r.chart.priceScale('right').width();
  const out = {};
  for (const r of window.__charts) {
    const box = r.chart.chartElement().parentElement;
    if (!box.getClientRects().length || !box.clientWidth) continue;
    const o = r.chart.options();
    const text = rgb(o.layout.textColor);
    const seen = text.slice(0, 3).map((v, i) => v * text[3] + bg[i] * (1 - text[3]));
    const look = { contrast: Math.abs(lum(seen) - lum(bg)) > 0.3 };
    if (/^cyclesChart/.test(r.id)) look.background = o.layout.background.color === shell;
    else look.plotWidth = plot(r) === plot(main);
    out[r.id] = look;
  }
  return out;
}

test('a live theme change recolours every chart at once: the extra panel slots, the cycle comparison, and the indicator panels keep the price chart\'s plot width', async () => {
  const { page, errors } = await openTerminal({ init: freshStorage });
  try {
    await page.evaluate(() => ['toggleRsi', 'toggleCvd'].forEach((id) => document.getElementById(id).click()));
    await page.click('#btnCycles');
    await page.click('.cycles-item[data-cycle-slug="from-low-to-low-comparison"]');
    await page.click('#btnCycles');
    await page.waitForFunction(() => {
      const has = (r) => r && r.series.some((s) => s.data().some((p) => Number.isFinite(p.value) || Number.isFinite(p.close)));
      const shown = window.__charts.filter((r) => r.chart.chartElement().parentElement.clientWidth > 0);
      return has(shown.find((r) => r.id === 'chartRsiContainer')) && has(shown.find((r) => /^cyclesChart/.test(r.id)))
        && shown.filter((r) => has(r)).length >= 5;
    }, null, { timeout: 20000 });
    for (const theme of ['light', 'dark', 'paper']) {
      await chooseTheme(page, theme);
      await page.waitForFunction((t) => window.KSV_actions.getState().theme.id === t, theme);
      await frames(page);
      await frames(page);
      const looks = await page.evaluate(chartLooks);
      assert.ok(Object.keys(looks).length >= 5, JSON.stringify(looks));
      for (const [id, look] of Object.entries(looks)) {
        assert.ok(Object.values(look).every(Boolean), `${theme}: ${id} ${JSON.stringify(look)}`);
      }
    }
    await page.screenshot({ path: path.join(SHOTS, 'theme-live-paper.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
