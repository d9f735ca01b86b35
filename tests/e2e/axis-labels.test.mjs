// What a trader reads on the price axes in Chromium: the cycle comparison speaks dollars; a
// bounded indicator's axis labels only values it can take, in its own format; no tick label
// shows cut beside a value tag; and on the main chart the last-price tag, the countdown and the
// crosshair tag agree with the scale in price, logarithmic and percent modes, and read a market
// under a few dollars in its own decimals. Texts are read from the canvases' own fillText calls,
// pixels from the canvases.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);
const SHOTS = path.join(os.tmpdir(), 'ksv-e2e-axis-labels');

let fixtures;
before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1000 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
  fs.mkdirSync(SHOTS, { recursive: true });
});
after(async () => { await fixtures?.close(); });

// Every text painted on a canvas since the last reset, with its place in bitmap px and its colour.
function recordTexts() {
  window.__texts = new Map();
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
    const m = this.getTransform();
    const list = window.__texts.get(this.canvas) || [];
    list.push({ text: String(text), x: m.a * x + m.e, y: m.d * y + m.f, style: String(this.fillStyle), font: this.font });
    window.__texts.set(this.canvas, list);
    return fillText.call(this, text, x, y, ...rest);
  };
}

// In the page: the price axis of a recorded chart, its painted texts split into tick labels (in
// the chart's text colour) and tags (the library writes a tag in black or white on its box).
function pageHelpers() {
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const normal = (c) => { const g = document.createElement('canvas').getContext('2d'); g.fillStyle = c; return g.fillStyle; };
  // The newest chart made in that container (a cycle comparison makes a new one on each rebuild).
  const chartOf = (id) => window.__charts.findLast((r) => r.id === id);
  const axisCanvases = (rec) => {
    const row = rec.chart.chartElement().querySelector('table').rows[0];
    return [...row.cells[row.cells.length - 1].querySelectorAll('canvas')];
  };
  // Repaints the chart whole with the text record emptied first.
  async function repaint(id) {
    const rec = chartOf(id);
    window.__texts = new Map();
    const scale = rec.chart.priceScale('right');
    const border = scale.options().borderVisible;
    scale.applyOptions({ borderVisible: !border });
    scale.applyOptions({ borderVisible: border });
    await frame();
    await frame();
  }
  function axisTexts(id) {
    const rec = chartOf(id);
    const [axis, top] = axisCanvases(rec);
    const text = normal(rec.chart.options().layout.textColor);
    // The last paint's texts: a paint writes its tick labels, then its tags. An empty text paints nothing.
    const paints = [[]];
    for (const t of window.__texts.get(axis) || []) {
      if (t.text === '') continue;
      const current = paints[paints.length - 1];
      const tick = t.style === text;
      if (tick && current.some((p) => p.style !== text || p.text === t.text)) paints.push([t]);
      else current.push(t);
    }
    const painted = paints[paints.length - 1];
    return {
      ticks: painted.filter((t) => t.style === text),
      tags: painted.filter((t) => t.style !== text),
      top: window.__texts.get(top) || [],
      ratio: axis.width / axis.getBoundingClientRect().width,
      fontSize: rec.chart.options().layout.fontSize,
    };
  }
  // Painted pixels (alpha above 40) of the axis canvas in bitmap rows [y0, y1), right of its border.
  function paintedIn(id, y0, y1) {
    const [axis] = axisCanvases(chartOf(id));
    const g = axis.getContext('2d');
    const from = Math.max(0, Math.floor(y0));
    const to = Math.min(axis.height, Math.ceil(y1));
    if (to <= from) return 0;
    const d = g.getImageData(0, from, axis.width, to - from).data;
    let n = 0;
    const left = Math.ceil(2 * (axis.width / axis.getBoundingClientRect().width));
    for (let y = 0; y < to - from; y++) for (let x = left; x < axis.width; x++) if (d[(y * axis.width + x) * 4 + 3] > 40) n++;
    return n;
  }
  // The bitmap rows [top, bottom) of the opaque box the library painted a tag in, found from a
  // row inside it: the column just right of the axis border.
  // A guide's tag is painted in the guide's own translucent colour: `alpha` lets such a box count.
  function boxAround(id, y, alpha = 250) {
    const [axis] = axisCanvases(chartOf(id));
    const x = Math.round(3 * (axis.width / axis.getBoundingClientRect().width));
    const d = axis.getContext('2d').getImageData(x, 0, 1, axis.height).data;
    const opaque = (row) => row >= 0 && row < axis.height && d[row * 4 + 3] >= alpha;
    let top = Math.round(y);
    if (!opaque(top)) return null;
    let bottom = top;
    while (opaque(top - 1)) top--;
    while (opaque(bottom)) bottom++;
    return [top, bottom];
  }
  window.__axis = { frame, chartOf, axisCanvases, repaint, axisTexts, paintedIn, boxAround };
}

async function openTerminal() {
  const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[recordTexts, null], [pageHelpers, null]] });
  return { page, errors };
}

const frames = (page, n = 2) => page.evaluate((k) => new Promise((r) => {
  const step = (i) => (i ? requestAnimationFrame(() => step(i - 1)) : r());
  step(k);
}), n);

async function switchOn(page, keys, orderFlow = []) {
  await page.evaluate(({ list, flow }) => {
    const s = window.KSV_state.state;
    for (const key of [...list, ...flow]) s.indicators[key] = true;
    window.KSV_actions.applyIndicatorsUi();
    window.KSV_actions.applyDerivativePanelsVisibility();
    for (const key of flow) window.KSV_orderFlow.setActive(key, true);
    return window.KSV_actions.refreshDerivativesData();
  }, { list: keys, flow: orderFlow });
}

const hasData = (page, id) => page.waitForFunction((cid) => {
  const r = window.__charts.find((c) => c.id === cid);
  return r && r.series.some((x) => x.data().some((p) => Number.isFinite(p.value)));
}, id, { timeout: 20000 });

test('the cycle comparison reads in dollars on its axis and its crosshair, in every data mode and scale', async () => {
  const { page, errors } = await openTerminal();
  // formatUsd: "$0.30", "$850.00", "$63.85K", "$4.33M", "$1.20B".
  const dollars = /^\$\d{1,3}\.\d{2}[KMB]?$/;
  const cases = [
    ['from-low-to-low-comparison', 'normalized', 'log'],
    ['after-halving-comparison', 'real', 'log'],
    ['bear-market-phase-chart', 'normalized', 'normal'],
    ['price-trajectories-around-halving', 'real', 'normal'],
  ];
  try {
    for (const [slug, mode, scale] of cases) {
      const name = `${slug} ${mode} ${scale}`;
      await page.click('#btnCycles');
      await page.click(`.cycles-item[data-cycle-slug="${slug}"]`);
      await page.waitForFunction((s) => { const st = document.querySelector(`.cycles-slot[data-cycle-slug="${s}"] .cycles-slot__state`); return st && st.hidden; }, slug);
      await page.click('#btnCyclesDrawerClose');
      const slot = `.cycles-slot[data-cycle-slug="${slug}"]`;
      await page.click(`${slot} .cycles-slot__settings`);
      await page.selectOption(`${slot} select[data-cycle-setting="dataMode"]`, mode);
      await page.waitForFunction((s) => { const st = document.querySelector(`.cycles-slot[data-cycle-slug="${s}"] .cycles-slot__state`); return st && st.hidden; }, slug);
      if (!(await page.isVisible(`${slot} .cycles-slot__menu`))) await page.click(`${slot} .cycles-slot__settings`);
      await page.selectOption(`${slot} select[data-cycle-setting="scale"]`, scale);
      await page.click(`${slot} .cycles-slot__settings`);
      const id = `cyclesChart-${slug}`;
      await frames(page, 2);
      await page.evaluate((cid) => window.__axis.repaint(cid), id);
      const read = await page.evaluate((cid) => {
        const rec = window.__axis.chartOf(cid);
        const t = window.__axis.axisTexts(cid);
        return { ticks: t.ticks.map((x) => x.text), mode: rec.chart.priceScale('right').options().mode };
      }, id);
      assert.equal(read.mode, scale === 'log' ? 1 : 0, `${name}: the scale`);
      assert.ok(read.ticks.length >= 3, `${name}: tick labels ${JSON.stringify(read.ticks)}`);
      assert.deepEqual(read.ticks.filter((t) => !dollars.test(t)), [], `${name}: every tick label in dollars ${JSON.stringify(read.ticks)}`);

      // The crosshair's label on the axis.
      const box = await page.locator(`${slot} .cycles-slot__chart`).boundingBox();
      await page.evaluate(() => { window.__texts = new Map(); });
      await page.mouse.move(box.x + box.width * 0.45, box.y + box.height * 0.5);
      await page.waitForFunction((cid) => window.__axis.axisTexts(cid).top.length > 0, id, { timeout: 5000 }).catch(() => {});
      const crosshair = await page.evaluate((cid) => window.__axis.axisTexts(cid).top.map((x) => x.text), id);
      assert.ok(crosshair.length > 0 && crosshair.every((t) => dollars.test(t)), `${name}: the crosshair label ${JSON.stringify(crosshair)}`);
      await page.mouse.move(5, 500);
      await page.click(`${slot} .cycles-slot__close`);
      await page.waitForFunction((s) => !document.querySelector(`.cycles-slot[data-cycle-slug="${s}"]`), slug);
    }
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// Values of a series swinging between `low` and `high` over the candles in view.
const swing = (low, high) => ({ low, high });

test('a bounded indicator\'s axis labels only values it can take, in its own format, also with its data at a bound', async () => {
  const { page, errors } = await openTerminal();
  const cases = [
    // [name, indicator, container, panel height variable and height (tall enough that its
    // margins hold more than a tick step beyond the data), data, domain, format of a label, its number]
    ['RSI near 100', 'rsi', 'chartRsiContainer', ['--rsiH', 380], swing(85, 99.9), [0, 100], /^\d{1,3}\.\d%$/, parseFloat],
    ['RSI near 0', 'rsi', 'chartRsiContainer', ['--rsiH', 380], swing(0.1, 14), [0, 100], /^\d{1,3}\.\d%$/, parseFloat],
    ['Fear & Greed near 100', 'fearGreed', 'chartFearGreed', ['--fearGreedH', 560], swing(88, 100), [0, 100], /^\d{1,3} pts$/, parseFloat],
    ['Long/Short ratio near 0', 'longShortRatio', 'chartLongShort', ['--longShortH', 500], swing(0.005, 0.2), [0, Infinity], /^\d+\.\d{2}$/, parseFloat],
    ['Taker buy ratio near 1', 'takerBuyRatio', 'chartCommunity7', ['--communityPanel7H', 380], swing(0.9, 0.999), [0, 100], /^\d{1,3}\.\d%$/, parseFloat],
  ];
  try {
    // A tall window, so that each panel gets the height it is given.
    await page.setViewportSize({ width: 1600, height: 1700 });
    // In slot order: the taker buy ratio takes the second order-flow slot.
    await switchOn(page, ['rsi', 'fearGreed', 'longShortRatio'], ['takerDelta', 'takerBuyRatio']);
    for (const [name, , id] of cases) await hasData(page, id).catch((e) => { throw new Error(`${name}: ${e.message}`); });
    const wrong = [];
    for (const [name, , id, [heightVar, height], data, [lo, hi], format, number] of cases) {
      await page.evaluate(({ v, px }) => {
        document.getElementById('shell').style.setProperty(v, `${px}px`);
        window.KSV_actions.resizeChartsToContainers();
      }, { v: heightVar, px: height });
      await frames(page, 3);
      await page.evaluate(({ cid, low, high }) => {
        const rec = window.__axis.chartOf(cid);
        const candles = window.KSV_state.state.market.candles;
        const series = rec.series.find((s) => s.data().some((p) => Number.isFinite(p.value)));
        series.setData(candles.map((c, i) => ({ time: c.time, value: low + (high - low) * (0.5 + 0.5 * Math.sin(i / 7)) })));
      }, { cid: id, low: data.low, high: data.high });
      await frames(page, 3);
      await page.evaluate((cid) => window.__axis.repaint(cid), id);
      const ticks = await page.evaluate((cid) => [...new Set(window.__axis.axisTexts(cid).ticks.map((t) => t.text))], id);
      if (ticks.length < 2) wrong.push(`${name}: tick labels ${JSON.stringify(ticks)}`);
      const foreign = ticks.filter((t) => !format.test(t));
      if (foreign.length) wrong.push(`${name}: ${JSON.stringify(foreign)} not in the indicator's format`);
      const outside = ticks.filter((t) => !(number(t) >= lo && number(t) <= hi));
      if (outside.length) wrong.push(`${name}: ${JSON.stringify(outside)} outside ${lo}..${hi}`);
      await page.evaluate(({ v }) => document.getElementById('shell').style.removeProperty(v), { v: heightVar });
    }
    await page.screenshot({ path: path.join(SHOTS, 'bounded.png') });
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('no tick label shows cut beside a value tag: the library\'s tags on the lower panels keep the tick labels they reach clear', async () => {
  const { page, errors } = await openTerminal();
  const cases = [
    // [name, container, which tagged series (by creation order), the tag's distance from a tick label in px]
    ['RSI, its tag just below a tick label', 'chartRsiContainer', 0, 8],
    ['RSI, its tag just above a tick label', 'chartRsiContainer', 0, -8],
    ['MACD histogram', 'chartMacdContainer', 2, 7],
    ['MACD line', 'chartMacdContainer', 0, -7],
    // The library stacks tags that meet: both stay whole, the wider one too.
    ['MACD histogram and line, their tags stacked', 'chartMacdContainer', 2, 'stack'],
    ['Volume', 'chartVolume', 0, 8],
    ['Fear & Greed', 'chartFearGreed', 0, -8],
    ['Taker buy ratio, in an extra slot', 'chartCommunity7', 0, 8],
  ];
  try {
    await page.setViewportSize({ width: 1600, height: 1500 });
    await switchOn(page, ['rsi', 'macd', 'fearGreed'], ['takerDelta', 'takerBuyRatio']);
    for (const [, id] of cases) await hasData(page, id);
    // Panels high enough for several tick labels each.
    await page.evaluate(() => {
      for (const v of ['--volumeH', '--rsiH', '--macdH', '--fearGreedH', '--communityPanel7H']) document.getElementById('shell').style.setProperty(v, '200px');
      window.KSV_actions.resizeChartsToContainers();
    });
    await frames(page, 3);
    const wrong = [];
    for (const [name, id, which, offset] of cases) {
      // Nothing of the page's own left to repaint, so the value set below stays.
      await settlePaints(page);
      await page.evaluate((cid) => window.__axis.repaint(cid), id);
      // A tick label in the middle of the plot, the tagged series' last value moved beside it.
      const setup = await page.evaluate(({ cid, index, dy }) => {
        const rec = window.__axis.chartOf(cid);
        const tagged = rec.series.filter((s) => s.options().visible !== false && s.options().lastValueVisible !== false && s.data().some((p) => Number.isFinite(p.value)));
        const series = tagged[index];
        const t = window.__axis.axisTexts(cid);
        const [axis] = window.__axis.axisCanvases(rec);
        const h = axis.height / t.ratio;
        const tick = t.ticks.map((x) => ({ text: x.text, y: x.y / t.ratio }))
          .filter((x) => x.y > h * 0.25 && x.y < h * 0.75 && t.tags.every((g) => Math.abs(g.y / t.ratio - x.y) > 30))
          .sort((a, b) => Math.abs(a.y - h / 2) - Math.abs(b.y - h / 2))[0];
        if (!series || (!tick && dy !== 'stack')) return { error: `no tagged series or free tick: ${JSON.stringify({ tagged: tagged.length, ticks: t.ticks.map((x) => x.text), tags: t.tags.map((x) => x.text) })}` };
        const data = series.data();
        const last = data[data.length - 1];
        if (dy === 'stack') {
          // Either side of zero, so that the two texts differ in width ("−…" against "…").
          const zero = series.priceToCoordinate(0);
          const line = tagged[0].data().at(-1);
          tagged[0].update({ ...line, value: series.coordinateToPrice(zero - 5) });
          series.update({ ...last, value: series.coordinateToPrice(zero + 5) });
        } else {
          series.update({ ...last, value: series.coordinateToPrice(tick.y + dy) });
        }
        return { tick, stacked: dy === 'stack' };
      }, { cid: id, index: which, dy: offset });
      if (setup.error) { wrong.push(`${name}: ${setup.error}`); continue; }
      await page.evaluate((cid) => window.__axis.repaint(cid), id);
      const read = await page.evaluate(({ cid, tickText }) => {
        const t = window.__axis.axisTexts(cid);
        const r = t.ratio;
        const fs = t.fontSize;
        // Every tag keeps its box out to the end of its text.
        const [axis] = window.__axis.axisCanvases(window.__axis.chartOf(cid));
        const c2d = axis.getContext('2d');
        const cut = t.tags.filter((x) => {
          c2d.save();
          c2d.font = x.font;
          const end = Math.floor(x.x + c2d.measureText(x.text).width * r) - 1;
          c2d.restore();
          const row = c2d.getImageData(0, Math.round(x.y), axis.width, 1).data;
          for (let i = Math.round(3 * r); i <= end; i++) if (row[i * 4 + 3] < 250) return true;
          return false;
        }).map((x) => x.text);
        const stacked = t.tags.map((x) => x.y / r).sort((a, b) => a - b).some((y, i, all) => i > 0 && y - all[i - 1] < fs + fs * 5 / 12 + 1);
        if (tickText === null) return { cut, stacked };
        const tick = t.ticks.find((x) => x.text === tickText);
        const ticks = t.ticks.filter((x) => x !== tick);
        const tags = t.tags.map((x) => ({ text: x.text, y: x.y / r }));
        if (!tick) return { error: `the tick label ${tickText} moved: ${JSON.stringify(t.ticks.map((x) => x.text))}` };
        const y = tick.y / r;
        const tag = tags.sort((a, b) => Math.abs(a.y - y) - Math.abs(b.y - y))[0];
        // The tag's box and the tick label's glyph rows.
        const box = window.__axis.boxAround(cid, tag.y * r);
        if (!box) return { error: `no box painted under the tag ${tag.text}` };
        const glyphs = [y - 0.42 * fs, y + 0.42 * fs];
        const outside = window.__axis.paintedIn(cid, glyphs[0] * r, box[0]) + window.__axis.paintedIn(cid, box[1], glyphs[1] * r);
        // A tick label far from every tag keeps its pixels.
        const far = ticks.map((x) => x.y / r).find((fy) => tags.every((g) => Math.abs(g.y - fy) > 2 * fs));
        const farPixels = far === undefined ? null : window.__axis.paintedIn(cid, (far - 0.42 * fs) * r, (far + 0.42 * fs) * r);
        return { gap: tag.y - y, outside, farPixels, tag: tag.text, cut };
      }, { cid: id, tickText: setup.tick ? setup.tick.text : null });
      if (read.error) { wrong.push(`${name}: ${read.error}`); continue; }
      if (read.cut.length) wrong.push(`${name}: the tags ${JSON.stringify(read.cut)} lost part of their box`);
      if (setup.stacked) {
        if (!read.stacked) wrong.push(`${name}: the tags did not stack`);
        continue;
      }
      if (!(Math.abs(read.gap) >= 4 && Math.abs(read.gap) <= 12)) wrong.push(`${name}: the tag ${read.tag} sits ${read.gap.toFixed(1)} px from the tick label ${setup.tick.text}, not half over it`);
      if (read.outside) wrong.push(`${name}: ${read.outside} pixels of the tick label ${setup.tick.text} show beside the tag ${read.tag}`);
      if (read.farPixels === 0) wrong.push(`${name}: a tick label clear of every tag was erased`);
    }
    await page.screenshot({ path: path.join(SHOTS, 'tags.png') });
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// The main chart as its axis reads now: the tick labels, the last-price tag (the library's tag
// on the candles) and what it should say, the countdown's place and a pixel's worth of value.
const MAIN_READ = () => {
  const a = window.KSV_actions;
  const t = window.__axis.axisTexts('chartMain');
  const r = t.ratio;
  const series = a.candleSeries;
  const range = a.mainChart.timeScale().getVisibleLogicalRange();
  const bars = series.data();
  const last = bars.at(-1).close;
  const mode = a.mainChart.priceScale('right').options().mode;
  const base = series.dataByIndex(Math.max(0, Math.floor(range.from)), 1).close;
  const percent = mode === 2;
  const signed = (v) => (v < 0 ? '\u2212' : '') + Math.abs(v).toFixed(2);
  const expected = percent ? `${signed(100 * (last - base) / base)}%` : last.toFixed(2);
  const y = series.priceToCoordinate(last);
  const unit = percent ? 100 / base : 1;
  const onePx = Math.abs(series.coordinateToPrice(y + 1) - series.coordinateToPrice(y)) * unit;
  const chart = document.getElementById('chartMain').getBoundingClientRect();
  const cd = document.getElementById('candleCountdown');
  return {
    mode, expected, onePx, y, chart: { left: chart.left, top: chart.top, width: chart.width },
    ticks: t.ticks.map((x) => x.text),
    tags: t.tags.map((x) => ({ text: x.text, y: x.y / r, box: (window.__axis.boxAround('chartMain', x.y) || []).map((v) => v / r) })),
    countdown: cd.classList.contains('visible') ? cd.getBoundingClientRect().top - chart.top : null,
  };
};

const axisNumber = (text) => Number(String(text).replace('\u2212', '-').replace('%', ''));

test('the main chart\'s last-price tag, countdown and crosshair tag agree with its scale in price, logarithmic and percent modes', async () => {
  const { page, errors } = await openTerminal();
  const cases = [
    // [scale, bars in view (the first of them is the percent scale's base)]
    ['price', 90], ['price', 40],
    ['log', 90], ['log', 40],
    ['percent', 90], ['percent', 40],
  ];
  try {
    const wrong = [];
    for (const [scale, span] of cases) {
      const name = `${scale}, ${span} bars`;
      const mode = await page.evaluate(() => window.KSV_actions.mainChart.priceScale('right').options().mode);
      if (scale === 'log' && mode !== 1) await page.evaluate(() => document.getElementById('togglePriceScaleMode').click());
      if (scale === 'percent' && mode !== 2) {
        if (mode === 1) await page.evaluate(() => document.getElementById('togglePriceScaleMode').click());
        await page.click('#addOverlayBtn');
        await page.click('.overlay-dropdown-item[data-symbol="ETHUSDT"]');
        await page.waitForFunction(() => {
          const e = window.KSV_state.state.overlays.entries[0];
          return e && e.aligned.length > 0 && window.KSV_actions.mainChart.priceScale('right').options().mode === 2;
        });
      }
      await page.evaluate((n) => {
        const a = window.KSV_actions;
        const count = a.candleSeries.data().length;
        a.mainChart.timeScale().setVisibleLogicalRange({ from: count - n, to: count + 3 });
      }, span);
      await settlePaints(page);
      await page.evaluate((cid) => window.__axis.repaint(cid), 'chartMain');
      const read = await page.evaluate(MAIN_READ);
      const unit = read.ticks.filter((t) => (scale === 'percent') !== /%$/.test(t));
      if (!read.ticks.length || unit.length) wrong.push(`${name}: tick labels ${JSON.stringify(unit.length ? unit : read.ticks)} in another unit than the scale's`);
      const tag = read.tags.find((g) => Math.abs(g.y - read.y) < 3);
      if (!tag || tag.text !== read.expected) wrong.push(`${name}: the last-price tag reads ${tag && tag.text}, the last close on this scale is ${read.expected} (tags ${JSON.stringify(read.tags)})`);
      if (read.countdown === null) wrong.push(`${name}: no countdown`);
      // Just below the tag's box.
      else if (tag && !(Math.abs(read.countdown - tag.box[1]) <= 1.5)) wrong.push(`${name}: the countdown's top at ${read.countdown.toFixed(1)}, the last-price tag's box ${JSON.stringify(tag.box)}`);

      // The crosshair at the last close's height reads what the tag reads.
      await page.evaluate(() => {
        window.__overlayTexts = [];
        const g = document.getElementById('overlay').getContext('2d');
        if (!g.__watched) {
          const fill = g.fillText;
          g.fillText = function (text, ...rest) { window.__overlayTexts.push(String(text)); return fill.call(this, text, ...rest); };
          g.__watched = true;
        }
      });
      await page.mouse.move(read.chart.left + read.chart.width * 0.4, read.chart.top + read.y);
      const painted = await page.waitForFunction(() => window.__overlayTexts.find((t) => /^[\u2212-]?\d+\.\d{2}%?$/.test(t)), null, { timeout: 5000 })
        .then((h) => h.jsonValue(), () => null);
      if (!painted) wrong.push(`${name}: no crosshair tag on the price axis`);
      else {
        if (/%$/.test(painted) !== (scale === 'percent')) wrong.push(`${name}: the crosshair tag ${painted} in another unit than the scale's`);
        if (!(Math.abs(axisNumber(painted) - axisNumber(read.expected)) <= read.onePx + 0.011)) wrong.push(`${name}: the crosshair tag ${painted} at the last close (${read.expected})`);
      }
      await page.mouse.move(5, 5);
      await page.screenshot({ path: path.join(SHOTS, `main-${scale}-${span}.png`) });
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// The library alone labels a series' last value with its last bar in view; panned back, that
// read as a stale close beside the live price line and countdown. The tag stays on the newest bar.
test('zoomed or panned, the last-value tags of the price and volume charts read the newest bar, in view or not', async () => {
  const { page, errors } = await openTerminal();
  try {
    const wrong = [];
    // [what, visible range from and to, counted back from the newest bar]
    const views = [['the newest bar in view', 40, -3], ['the newest bar partly in view', 30, 0.4], ['the newest bar out of view', 60, 20.5]];
    for (const [what, back, edge] of views) {
      await page.evaluate(({ back, edge }) => {
        const n = window.KSV_actions.candleSeries.data().length;
        window.KSV_actions.mainChart.timeScale().setVisibleLogicalRange({ from: n - 1 - back, to: n - 1 - edge });
      }, { back, edge });
      await settlePaints(page);
      for (const [id, field] of [['chartMain', 'close'], ['chartVolume', 'value']]) {
        await page.evaluate((cid) => window.__axis.repaint(cid), id);
        const read = await page.evaluate(({ cid, field }) => {
          // The chart's two series hold the candles or volume bars: the newest of them, and the rest.
          const rec = window.__axis.chartOf(cid);
          const bars = rec.series[1].data().concat(rec.series[0].data());
          const bar = bars[bars.length - 1];
          return { expected: rec.series[1].priceFormatter().format(bar[field]), tags: window.__axis.axisTexts(cid).tags.map((t) => t.text) };
        }, { cid: id, field });
        if (!read.tags.includes(read.expected)) wrong.push(`${id}, ${what}: the tag reads ${read.expected}; tags ${JSON.stringify(read.tags)}`);
      }
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// A market's prices as the main chart reads them: its tick labels, the library's last-price tag,
// the countdown under it and the candles' price format.
const MARKET_READ = () => {
  const a = window.KSV_actions;
  const t = window.__axis.axisTexts('chartMain');
  const r = t.ratio;
  const series = a.candleSeries;
  const last = series.data().at(-1).close;
  const y = series.priceToCoordinate(last);
  const onePx = Math.abs(series.coordinateToPrice(y + 1) - series.coordinateToPrice(y));
  const chart = document.getElementById('chartMain').getBoundingClientRect();
  const cd = document.getElementById('candleCountdown');
  return {
    last, y, onePx, chart: { left: chart.left, top: chart.top, width: chart.width },
    format: series.options().priceFormat,
    ticks: t.ticks.map((x) => x.text),
    tags: t.tags.map((x) => ({ text: x.text, y: x.y / r, box: (window.__axis.boxAround('chartMain', x.y) || []).map((v) => v / r) })),
    countdown: cd.classList.contains('visible') ? cd.getBoundingClientRect().top - chart.top : null,
  };
};

test('a market under a few dollars reads its prices in its own decimals on the axis, the last-price tag and the crosshair; BTC reads as before', async () => {
  const { page, errors } = await openTerminal();
  try {
    await page.waitForSelector('#marketContextPanel:not([hidden]) tr[data-row-key="doge"]', { timeout: 15000 });
    // The library's own format of a candle series, which BTC's axis has always read in.
    const libraryFormat = await page.evaluate(() => {
      const el = document.createElement('div');
      document.body.append(el);
      const chart = window.LightweightCharts.createChart(el, { width: 50, height: 50 });
      const format = chart.addCandlestickSeries().options().priceFormat;
      chart.remove();
      el.remove();
      return format;
    });
    assert.deepEqual(libraryFormat, { type: 'price', precision: 2, minMove: 0.01 });
    const wrong = [];
    const cases = [
      // [watchlist row, market, decimals]
      ['btc', 'BTCUSDT', 2], ['ada', 'ADAUSDT', 4], ['doge', 'DOGEUSDT', 4], ['xrp', 'XRPUSDT', 4], ['btc', 'BTCUSDT', 2],
    ];
    for (const [row, symbol, decimals] of cases) {
      const current = await page.evaluate(() => document.getElementById('symbolSelect').value);
      if (current !== symbol) await page.click(`tr[data-row-key="${row}"] .market-context__symbol`);
      await page.waitForFunction((sym) => {
        const s = window.KSV_state.state;
        const shown = window.KSV_actions.candleSeries.data();
        return document.getElementById('symbolSelect').value === sym && s.market.candles.length > 100 && shown.length > 100
          && shown.at(-1).close === s.market.candles.at(-1).close && !(s.transition && s.transition.active);
      }, symbol, { timeout: 20000 });
      await settlePaints(page);
      const readAxis = async () => {
        await page.evaluate((cid) => window.__axis.repaint(cid), 'chartMain');
        return page.evaluate(MARKET_READ);
      };
      let read = await readAxis();
      const decimalsOf = new RegExp(`^\\d+\\.\\d{${decimals}}$`);
      if (symbol === 'BTCUSDT') {
        if (JSON.stringify(read.format) !== JSON.stringify(libraryFormat)) wrong.push(`${symbol}: the candles read ${JSON.stringify(read.format)}, not the library's own format`);
      } else if (read.format.precision !== decimals || read.format.minMove !== Number(`1e-${decimals}`)) {
        wrong.push(`${symbol}: the candles' price format ${JSON.stringify(read.format)}`);
      }
      const odd = read.ticks.filter((x) => !decimalsOf.test(x));
      if (read.ticks.length < 3 || odd.length) wrong.push(`${symbol}: tick labels ${JSON.stringify(read.ticks)} not all with ${decimals} decimals`);
      if (new Set(read.ticks).size !== read.ticks.length) wrong.push(`${symbol}: two tick labels read the same ${JSON.stringify(read.ticks)}`);
      // The last close rounded to the market's decimals (a DOGE close has five).
      const tagReads = (r) => {
        const tag = r.tags.find((g) => Math.abs(g.y - r.y) < 3);
        return tag && decimalsOf.test(tag.text) && Math.abs(Number(tag.text) - r.last) <= 0.5 * 10 ** -decimals + 1e-12 ? tag : null;
      };
      const tag = tagReads(read);
      if (!tag) wrong.push(`${symbol}: the last-price tag reads other than the last close ${read.last} (tags ${JSON.stringify(read.tags)})`);
      else if (read.countdown === null || !(Math.abs(read.countdown - tag.box[1]) <= 1.5)) wrong.push(`${symbol}: the countdown at ${read.countdown}, the tag's box ${JSON.stringify(tag.box)}`);

      // The crosshair at the last close's height reads in the same decimals.
      await page.evaluate(() => {
        window.__overlayTexts = [];
        const g = document.getElementById('overlay').getContext('2d');
        if (!g.__watched) {
          const fill = g.fillText;
          g.fillText = function (text, ...rest) { window.__overlayTexts.push(String(text)); return fill.call(this, text, ...rest); };
          g.__watched = true;
        }
      });
      await page.mouse.move(read.chart.left + read.chart.width * 0.4, read.chart.top + read.y);
      const painted = await page.waitForFunction((d) => window.__overlayTexts.find((x) => new RegExp(`^\\d+\\.\\d{${d}}$`).test(x)), decimals, { timeout: 5000 })
        .then((h) => h.jsonValue(), () => null);
      if (!painted) wrong.push(`${symbol}: no crosshair tag with ${decimals} decimals (painted ${JSON.stringify(await page.evaluate(() => window.__overlayTexts))})`);
      else if (!(Math.abs(Number(painted) - read.last) <= read.onePx + 10 ** -decimals)) wrong.push(`${symbol}: the crosshair tag ${painted} at the last close ${read.last}`);
      await page.mouse.move(5, 5);

      // A live tick moves the tag and keeps the format.
      if (symbol === 'ADAUSDT') {
        await fixtures.exchange.waitForStream('adausdt@kline_4h');
        const bar = await page.evaluate(() => window.KSV_state.state.market.candles.at(-1));
        const tick = { ...bar, close: Number((bar.close + 0.0007).toFixed(4)), high: Number((Math.max(bar.high, bar.close + 0.0007)).toFixed(4)) };
        fixtures.exchange.pushKline('ADAUSDT', '4h', tick, { isFinal: false });
        await page.waitForFunction((c) => window.KSV_actions.candleSeries.data().at(-1).close === c, tick.close);
        await settlePaints(page);
        read = await readAxis();
        if (read.format.precision !== decimals) wrong.push(`${symbol}: a live tick changed the format to ${JSON.stringify(read.format)}`);
        if (!tagReads(read)) wrong.push(`${symbol}: after a live tick the last-price tag reads other than ${read.last} (tags ${JSON.stringify(read.tags)})`);
      }
      await page.screenshot({ path: path.join(SHOTS, `market-${symbol}.png`) });
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// In the page: the painted columns (alpha above 40) of a chart's time axis canvas, below its
// border, in media px [x0, x1); and the opaque columns of the page's time tag on an overlay row.
function timeAxisHelpers() {
  const timeCanvas = (id) => {
    const rec = window.__axis.chartOf(id);
    const rows = rec.chart.chartElement().querySelector('table').rows;
    const cells = [...rows[rows.length - 1].cells];
    const canvases = cells.map((c) => c.querySelector('canvas')).filter(Boolean);
    return canvases.sort((a, b) => b.width - a.width)[0];
  };
  function timePaintedIn(id, x0, x1) {
    const cv = timeCanvas(id);
    const k = cv.width / cv.getBoundingClientRect().width;
    const from = Math.max(0, Math.floor(x0 * k));
    const to = Math.min(cv.width, Math.ceil(x1 * k));
    if (to <= from) return 0;
    const top = Math.ceil(2 * k);
    const d = cv.getContext('2d').getImageData(from, top, to - from, cv.height - top).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 40) n++;
    return n;
  }
  // The tag's columns [left, right) in media px on an overlay canvas row (media px from its top).
  function tagColumns(canvasId, y, around) {
    const cv = document.getElementById(canvasId);
    const k = cv.width / cv.getBoundingClientRect().width;
    const row = cv.getContext('2d').getImageData(0, Math.round(y * k), cv.width, 1).data;
    const opaque = (x) => row[x * 4 + 3] >= 250;
    let l = Math.round(around * k);
    if (!opaque(l)) return null;
    let r = l;
    while (l > 0 && opaque(l - 1)) l--;
    while (r < cv.width && opaque(r)) r++;
    return [l / k, r / k];
  }
  window.__time = { timeCanvas, timePaintedIn, tagColumns };
}

test('the crosshair\'s own price and time tags keep the tick labels they reach clear, and give them back once they leave', async () => {
  const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[recordTexts, null], [pageHelpers, null], [timeAxisHelpers, null]] });
  try {
    await settlePaints(page);
    const owner = await page.evaluate(() => (document.getElementById('volumePanel').classList.contains('has-time-axis') ? 'volume' : 'other'));
    assert.equal(owner, 'volume', 'the volume panel carries the time labels');
    // A time label in the middle of the time axis.
    await page.evaluate(() => window.__axis.repaint('chartVolume'));
    const label = await page.evaluate(() => {
      const volume = document.getElementById('chartVolume').getBoundingClientRect();
      const cv = window.__time.timeCanvas('chartVolume');
      const k = cv.width / cv.getBoundingClientRect().width;
      const g = cv.getContext('2d');
      return (window.__texts.get(cv) || []).filter((x) => x.text).map((x) => {
        g.save();
        g.font = x.font;
        const w = g.measureText(x.text).width * k;
        g.restore();
        return { text: x.text, left: (x.x - w / 2) / k, right: (x.x + w / 2) / k };
      }).sort((a, b) => Math.abs((a.left + a.right) / 2 - volume.width / 2) - Math.abs((b.left + b.right) / 2 - volume.width / 2))[0];
    });
    // A tick label in the middle of the price axis, away from the library's tags.
    await page.evaluate(() => window.__axis.repaint('chartMain'));
    const layout = await page.evaluate(() => {
      const t = window.__axis.axisTexts('chartMain');
      const main = document.getElementById('chartMain').getBoundingClientRect();
      const volume = document.getElementById('chartVolume').getBoundingClientRect();
      const h = main.height;
      const tick = t.ticks.map((x) => ({ text: x.text, y: x.y / t.ratio }))
        .filter((x) => x.y > h * 0.3 && x.y < h * 0.7 && t.tags.every((g) => Math.abs(g.y / t.ratio - x.y) > 40))
        .sort((a, b) => Math.abs(a.y - h / 2) - Math.abs(b.y - h / 2))[0];
      return { main: { left: main.left, top: main.top, width: main.width, height: h }, volume: { left: volume.left, top: volume.top, height: volume.height }, tick, fontSize: t.fontSize };
    });
    layout.label = label;
    assert.ok(layout.tick && layout.label, JSON.stringify(layout));
    const wrong = [];
    const { main, volume, tick, fontSize } = layout;
    // The pointer 8 px below the tick label: the 19 px tag covers the label's lower half; and
    // far enough right that the time tag's left half lies over the time label's right half.
    const mid = (label.left + label.right) / 2;
    const pointer = { x: main.left + mid + 58, y: main.top + tick.y + 8 };
    await page.mouse.move(pointer.x, pointer.y);
    await page.waitForFunction(() => window.KSV_state.state.lastCrosshair && Number.isFinite(window.KSV_state.state.lastCrosshair.price));
    await settlePaints(page);
    // The tag snaps to a bar: moved once more, so that its left edge lies on the label's middle.
    const first = await page.evaluate(({ vh, x }) => window.__time.tagColumns('overlayVolume', vh - 15, x), { vh: volume.height, x: mid + 58 });
    if (first) {
      await page.mouse.move(pointer.x + (mid - first[0]), pointer.y);
      await settlePaints(page);
    }
    const read = await page.evaluate(({ tickY, fs, label, vh }) => {
      const r = window.__texts && window.__axis.axisTexts('chartMain').ratio;
      const glyphs = [tickY - 0.42 * fs, tickY + 0.42 * fs];
      const tagTop = window.KSV_actions.candleSeries.priceToCoordinate(window.KSV_state.state.lastCrosshair.price) - 19 / 2;
      // What of the tick label shows above the crosshair's tag.
      const above = window.__axis.paintedIn('chartMain', glyphs[0] * r, Math.floor(tagTop * r) - 1);
      // The time tag's columns on the volume overlay, a row inside it.
      const tag = window.__time.tagColumns('overlayVolume', vh - 15, (label.left + label.right) / 2 + 4);
      const beside = tag ? window.__time.timePaintedIn('chartVolume', label.left - 1, tag[0] - 1) : null;
      return { above, tag, beside };
    }, { tickY: tick.y, fs: fontSize, label, vh: volume.height });
    if (read.above) wrong.push(`${read.above} pixels of the tick label ${tick.text} show above the crosshair's price tag`);
    if (!read.tag) wrong.push('no time tag painted');
    else if (!(read.tag[0] > label.left + 4 && read.tag[0] < label.right - 4)) wrong.push(`the time tag [${read.tag}] does not half cover the label ${label.text} [${label.left}, ${label.right}]`);
    else if (read.beside) wrong.push(`${read.beside} pixels of the time label ${label.text} show beside the crosshair's time tag`);
    await page.screenshot({ path: path.join(SHOTS, 'crosshair-tags.png') });

    // The pointer away from both labels: they are painted again.
    await page.mouse.move(main.left + 40, main.top + 40);
    await page.waitForFunction(({ tickY, fs }) => {
      const r = window.__axis.axisTexts('chartMain').ratio;
      return window.__axis.paintedIn('chartMain', (tickY - 0.42 * fs) * r, (tickY + 0.42 * fs) * r) > 0;
    }, { tickY: tick.y, fs: fontSize }, { timeout: 10000 }).catch(() => wrong.push(`the tick label ${tick.text} stays erased once the tag has left it`));
    await page.waitForFunction((l) => window.__time.timePaintedIn('chartVolume', l.left, l.right) > 0, label, { timeout: 10000 })
      .catch(() => wrong.push(`the time label ${label.text} stays erased once the tag has left it`));
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('every value tag of a small lower panel is drawn whole: the library\'s stack of tags near an edge keeps inside the panel', async () => {
  await tagsDrawnWhole(['macd', 'mayerMultiple', 'liquidations'], [
    // The histogram is the line less the signal.
    ['MACD, its signal below the line at the foot', 'chartMacdContainer', [[-1000, 1000, -990], [-1000, 1000, -1000], [-50, 50, 10]]],
    ['MACD, its signal above the line at the top', 'chartMacdContainer', [[-1000, 1000, 990], [-1000, 1000, 1000], [-50, 50, -10]]],
    ['MACD, the three near the foot', 'chartMacdContainer', [[-1400, 4000, -1214], [-1400, 4000, -1293], [-100, 100, 79]]],
    ['Mayer Multiple just above its 1.0 guide', 'chartMayerMultipleContainer', [[1.01, 1.3, 1.02]]],
    ['Mayer Multiple just below its 1.0 guide', 'chartMayerMultipleContainer', [[0.7, 0.99, 0.985]]],
    // Short liquidations, then long ones: both sides at the foot on a quiet candle.
    ['Liquidations, long just below short at the foot', 'chartLiquidations', [[0, 6e7, 4e5], [0, 6e7, 3e5]]],
    ['Liquidations, the two equal at the foot', 'chartLiquidations', [[0, 6e7, 3e5], [0, 6e7, 3e5]]],
    ['Liquidations, long just above short at the foot', 'chartLiquidations', [[0, 6e7, 3e5], [0, 6e7, 9e5]]],
    ['Liquidations, both at the top', 'chartLiquidations', [[0, 6e7, 6e7], [0, 6e7, 5.9e7]]],
  ], 'edge');
});

test('every value tag of a lower panel is drawn whole with ten panels on, where each panel is a few tags high', async () => {
  await tagsDrawnWhole(
    ['openInterest', 'fundingRate', 'longShortRatio', 'rsi', 'macd', 'fearGreed', 'mayerMultiple', 'liquidations', 'volatility', 'confluence'],
    [
      // Three tags and the legend's room above the data fill the panel: a tag may go, never be cut.
      ['MACD, the line and its signal far below the zero line', 'chartMacdContainer', [[-2800, 3000, -2087.2351], [-2800, 3000, -2678.2759], [-1000, 1000, 591.0408]], 2],
      ['MACD, the three near the foot', 'chartMacdContainer', [[-1400, 4000, -1214], [-1400, 4000, -1293], [-100, 100, 79]], 2],
      ['MACD, its signal above the line at the top', 'chartMacdContainer', [[-1000, 1000, 990], [-1000, 1000, 1000], [-50, 50, -10]]],
      // Its guides at +50 and -50 are the range's edges.
      ['Confluence near zero', 'chartConfluenceContainer', [[-40, 40, -2]]],
    ],
    'crowded',
  );
});

test('the five value tags of Market Dominance in its 80 px panel are drawn whole and apart, or not at all', async () => {
  const spread = [[0, 100, 58.2], [0, 100, 36.4], [0, 100, 41.8], [0, 100, 5.6], [0, 100, 12.3]];
  await tagsDrawnWhole(['dominance', 'longShortRatio'], [
    // Bitcoin's is the tag the others stack from: it always shows.
    ['Dominance, the five far apart', 'chartDominance', spread, 1],
    ['Dominance, the five close together', 'chartDominance', [[40, 60, 52], [40, 60, 50.5], [40, 60, 49], [40, 60, 51.5], [40, 60, 50]], 1],
    ['Dominance, the five at the foot', 'chartDominance', [[0, 100, 3], [0, 100, 2], [0, 100, 1], [0, 100, 4], [0, 100, 5]], 1],
    ['Dominance, far apart again', 'chartDominance', spread, 1],
  ], 'dominance');
});

test('a small panel\'s tags follow the last of the range passes before they are applied, and stay put once the panel has settled', async () => {
  const { page, errors } = await openTerminal();
  try {
    await switchOn(page, ['openInterest', 'fundingRate', 'longShortRatio', 'rsi', 'macd', 'fearGreed', 'mayerMultiple', 'liquidations', 'volatility', 'confluence']);
    await hasData(page, 'chartMacdContainer');
    await settlePaints(page);
    const read = await page.evaluate(async () => {
      const rec = window.__axis.chartOf('chartMacdContainer');
      const candles = window.KSV_state.state.market.candles;
      const series = rec.series.filter((s) => s.options().visible !== false);
      // The line and its signal far below the zero line: the three tags do not fit the panel.
      [[-2800, 3000, -2087.2351], [-2800, 3000, -2678.2759], [-1000, 1000, 591.0408]].forEach(([low, high, last], k) => {
        const n = candles.length;
        series[k].setData(candles.map((c, i) => ({ time: c.time, value: i === n - 1 ? last : low + (high - low) * (0.5 + 0.5 * Math.sin(i / 9)) })));
      });
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      for (let i = 0; i < 4; i++) await frame();
      const shown = () => series.map((s) => s.options().lastValueVisible !== false);
      const settled = shown();
      // Two passes in one task, as the library makes them: one over a range wide enough for
      // every tag, then one over the panel's own range.
      const pass = (range) => series.forEach((s) => s.options().autoscaleInfoProvider(() => ({ priceRange: range })));
      pass({ minValue: -1e6, maxValue: 1e6 });
      pass({ minValue: -2800, maxValue: 3000 });
      await Promise.resolve();
      await Promise.resolve();
      const afterPasses = shown();
      // Once settled, no tag is hidden and shown again frame after frame.
      let changes = 0;
      let last = JSON.stringify(shown());
      for (let i = 0; i < 30; i++) {
        await frame();
        const now = JSON.stringify(shown());
        if (now !== last) changes++;
        last = now;
      }
      return { settled, afterPasses, changes };
    });
    assert.ok(read.settled.includes(false), `a tag hidden for want of room: ${JSON.stringify(read.settled)}`);
    assert.deepEqual(read.afterPasses, read.settled, 'the tags as the last pass left them');
    assert.equal(read.changes, 0, 'tag changes over 30 frames of a settled panel');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// [name, container, data per tagged series (by creation order) as [low, high, last], fewest tags shown]
async function tagsDrawnWhole(panels, cases, shot) {
  const { page, errors } = await openTerminal();
  try {
    await switchOn(page, panels);
    for (const [, id] of cases) await hasData(page, id);
    const wrong = [];
    for (const [name, id, data, least = data.length] of cases) {
      await settlePaints(page);
      await page.evaluate(({ cid, rows }) => {
        const rec = window.__axis.chartOf(cid);
        const candles = window.KSV_state.state.market.candles;
        // A tag the panel hid for want of room in an earlier case still belongs to its series.
        // A series the fixture gives no data (some of Dominance's metrics) is given it here.
        const tagged = rec.series.filter((s) => s.options().visible !== false);
        rows.forEach(([low, high, last], k) => {
          const n = candles.length;
          tagged[k].setData(candles.map((c, i) => ({ time: c.time, value: i === n - 1 ? last : low + (high - low) * (0.5 + 0.5 * Math.sin(i / 9)) })));
        });
        rec.chart.priceScale('right').applyOptions({ autoScale: true });
      }, { cid: id, rows: data });
      await frames(page, 3);
      await page.evaluate((cid) => window.__axis.repaint(cid), id);
      const read = await page.evaluate((cid) => {
        const t = window.__axis.axisTexts(cid);
        const [axis] = window.__axis.axisCanvases(window.__axis.chartOf(cid));
        // A tag's box is 17/12 of a font size high; a box the border cuts is lower than that.
        const full = (17 / 12) * t.fontSize * t.ratio;
        const shown = t.tags.filter((g) => g.y > 0 && g.y < axis.height);
        return {
          // Tags the library stacks make one run of box rows: as high as all of them together.
          // A run higher than that holds part of a tag whose number lies beyond the border.
          cut: shown.filter((g) => {
            const box = window.__axis.boxAround(cid, g.y, 1);
            const stacked = box ? t.tags.filter((o) => o.y >= box[0] && o.y <= box[1]).length : 0;
            return !box || Math.abs(box[1] - box[0] - stacked * full) > 1.5 * t.ratio;
          }).map((g) => g.text),
          // A box at an edge whose text lies beyond it: a sliver of a tag.
          slivers: [0, axis.height - 1].filter((row) => {
            const box = window.__axis.boxAround(cid, row, 1);
            return box && !shown.some((g) => g.y >= box[0] && g.y <= box[1]);
          }).map((row) => (row ? 'bottom' : 'top')),
          tags: shown.map((g) => `${g.text}@${Math.round(g.y / t.ratio)}`),
          height: Math.round(axis.height / t.ratio),
        };
      }, id);
      if (read.tags.length < least) wrong.push(`${name}: ${read.tags.length} tags shown for ${data.length} series: ${read.tags.join(', ')}`);
      if (read.slivers.length) wrong.push(`${name}: a sliver of a tag at the ${read.slivers.join(' and ')} of a ${read.height} px panel: ${read.tags.join(', ')}`);
      if (read.cut.length) wrong.push(`${name}: the tags ${JSON.stringify(read.cut)} cut by the border of a ${read.height} px panel: ${read.tags.join(', ')}`);
      await page.screenshot({ path: path.join(SHOTS, `${shot}-${cases.findIndex((c) => c[0] === name)}.png`) });
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
}

test('the funding panel\'s "No data" chip keeps off the value tag at its place on the axis', async () => {
  const { page, errors } = await openTerminal();
  try {
    await switchOn(page, ['fundingRate']);
    await hasData(page, 'chartFunding');
    await page.evaluate(() => {
      document.getElementById('shell').style.setProperty('--fundingH', '180px');
      window.KSV_actions.resizeChartsToContainers();
    });
    await settlePaints(page);
    // The funding value's tag moved up to the chip's own height, 16 px under the panel's top.
    const setup = await page.evaluate(() => {
      const rec = window.__axis.chartOf('chartFunding');
      const series = rec.series.find((x) => x.options().visible !== false && x.options().lastValueVisible !== false && x.data().some((p) => Number.isFinite(p.value)));
      const data = series.data();
      series.update({ ...data[data.length - 1], value: series.coordinateToPrice(16) });
      // A candle in view without a funding value (funding comes every 8 h, the candles every 4 h).
      const s = window.KSV_state.state;
      const has = new Set((s.derivatives.fundingRateAligned || []).filter((p) => Number.isFinite(p.value)).map((p) => p.time));
      const ts = rec.chart.timeScale();
      const w = rec.chart.paneSize().width;
      const candle = s.market.candles.slice(0, -2).reverse().find((c) => !has.has(c.time) && ts.timeToCoordinate(c.time) > w * 0.3 && ts.timeToCoordinate(c.time) < w * 0.8);
      const box = document.getElementById('chartFunding').getBoundingClientRect();
      return candle ? { x: box.left + ts.timeToCoordinate(candle.time), y: box.top + box.height * 0.6 } : null;
    });
    assert.ok(setup, 'a candle without a funding value in view');
    await page.evaluate(() => window.__axis.repaint('chartFunding'));
    await page.mouse.move(setup.x, setup.y);
    await page.waitForFunction(() => [...window.__texts.entries()].some(([cv, list]) => cv.id === 'overlayFunding' && list.some((t) => t.text === 'No data')), null, { timeout: 10000 });
    await settlePaints(page);
    const read = await page.evaluate(() => {
      const cv = document.getElementById('overlayFunding');
      const k = cv.width / cv.getBoundingClientRect().width;
      const chip = window.__texts.get(cv).filter((t) => t.text === 'No data').at(-1);
      const [axis] = window.__axis.axisCanvases(window.__axis.chartOf('chartFunding'));
      const r = axis.width / axis.getBoundingClientRect().width;
      const rec = window.__axis.chartOf('chartFunding');
      const series = rec.series.find((x) => x.options().visible !== false && x.options().lastValueVisible !== false && x.data().length);
      const tagY = series.priceToCoordinate(series.data().at(-1).value);
      const box = window.__axis.boxAround('chartFunding', tagY * r);
      return { chip: [chip.y / k - 19 / 2, chip.y / k + 19 / 2], box: box && box.map((v) => v / r) };
    });
    assert.ok(read.box, 'the value tag is painted');
    assert.ok(read.box[0] < 26, `the value tag [${read.box}] lies where the chip's own place would reach it`);
    const [top, bottom] = read.chip;
    const [bTop, bBottom] = read.box;
    assert.ok(bottom + 1 <= bTop || top >= bBottom + 1, `the chip [${top}, ${bottom}] sits on the value tag [${bTop}, ${bBottom}]`);
    await page.screenshot({ path: path.join(SHOTS, 'no-data-chip.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('no tick label of a lower panel is cut by the panel\'s top or bottom border', async () => {
  const { page, errors } = await openTerminal();
  // [name, indicator, container, panel height variable]
  const panels = [
    ['Volatility', 'volatility', 'chartVolatility', '--volatilityH'],
    ['MACD', 'macd', 'chartMacdContainer', '--macdH'],
    ['Volume', null, 'chartVolume', '--volumeH'],
  ];
  try {
    await switchOn(page, panels.map((p) => p[1]).filter(Boolean));
    for (const [, , id] of panels) await hasData(page, id);
    const cut = [];
    // Heights a trader's stack gives a panel: one of them puts a tick label at an edge.
    for (const px of [58, 64, 70, 76, 82, 90, 104]) {
      await page.evaluate(({ vars, h }) => {
        for (const v of vars) document.getElementById('shell').style.setProperty(v, `${h}px`);
        window.KSV_actions.resizeChartsToContainers();
      }, { vars: panels.map((p) => p[3]), h: px });
      await frames(page, 3);
      await settlePaints(page);
      for (const [name, , id] of panels) {
        await page.evaluate((cid) => window.__axis.repaint(cid), id);
        const edge = await page.evaluate((cid) => {
          const t = window.__axis.axisTexts(cid);
          const [axis] = window.__axis.axisCanvases(window.__axis.chartOf(cid));
          // A tick label's text is written about its middle, some 0.4 font sizes either side.
          const half = 0.4 * t.fontSize * t.ratio;
          return t.ticks.filter((g) => g.y - half < 0 || g.y + half > axis.height).map((g) => `${g.text}@${Math.round(g.y / t.ratio)} of ${Math.round(axis.height / t.ratio)}`);
        }, id);
        for (const e of edge) cut.push(`${name} at ${px} px: ${e}`);
      }
    }
    await page.screenshot({ path: path.join(SHOTS, 'edge-ticks.png') });
    assert.deepEqual(cut, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the crosshair\'s value tag never leaves half of a last-value tag showing: the tag it half covers is hidden whole while it is there', async () => {
  const { page, errors } = await openTerminal();
  try {
    await switchOn(page, ['longShortRatio']);
    await hasData(page, 'chartLongShort');
    await settlePaints(page);
    const at = await page.evaluate(() => {
      const rec = window.__axis.chartOf('chartLongShort');
      const series = rec.series.find((x) => x.options().visible !== false && x.options().lastValueVisible !== false && x.data().some((p) => Number.isFinite(p.value)));
      const tagY = series.priceToCoordinate(series.data().filter((p) => Number.isFinite(p.value)).at(-1).value);
      const box = document.getElementById('chartLongShort').getBoundingClientRect();
      return { x: box.left + rec.chart.paneSize().width * 0.5, y: box.top + tagY + 10, tagY, height: box.height };
    });
    assert.ok(at.tagY > 20 && at.tagY < at.height - 30, `the last-value tag at ${at.tagY} lies inside the ${at.height} px panel`);
    await page.mouse.move(at.x, at.y);
    await page.waitForFunction(() => window.KSV_state.state.lastCrosshair && window.KSV_state.state.lastCrosshair.owner === 'longShort');
    await settlePaints(page);
    const read = await page.evaluate((tagY) => {
      const boxes = window.KSV_axisTickGuard.valueBoxes(window.__axis.chartOf('chartLongShort').chart);
      const box = boxes.find((b) => b.from <= tagY && b.to >= tagY);
      const cv = document.getElementById('overlayLongShort');
      const k = cv.width / cv.getBoundingClientRect().width;
      const [axis] = window.__axis.axisCanvases(window.__axis.chartOf('chartLongShort'));
      const x = Math.round((cv.getBoundingClientRect().width - axis.getBoundingClientRect().width + 3) * k);
      const g = cv.getContext('2d');
      // The rows of the library's tag, each as covered on the overlay or not.
      const rows = [];
      for (let y = Math.ceil(box.from * k) + 1; y < Math.floor(box.to * k) - 1; y++) rows.push(g.getImageData(x, y, 1, 1).data[3] === 255);
      return { box, rows };
    }, at.tagY);
    assert.ok(read.box, 'the last-value tag is painted');
    assert.ok(read.rows.some((v) => v), 'the crosshair\'s tag reaches the last-value tag');
    assert.ok(read.rows.every((v) => v), `rows of the last-value tag [${read.box.from}, ${read.box.to}] show beside the crosshair's tag: ${read.rows.map((v) => (v ? '#' : '.')).join('')}`);
    await page.screenshot({ path: path.join(SHOTS, 'crosshair-over-value-tag.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('the crosshair\'s price tag never leaves half of the candle countdown showing: the countdown is hidden whole under it', async () => {
  const { page, errors } = await openTerminal();
  try {
    await settlePaints(page);
    await page.waitForFunction(() => document.getElementById('candleCountdown').classList.contains('visible'));
    const at = await page.evaluate(() => {
      const cd = document.getElementById('candleCountdown').getBoundingClientRect();
      const main = document.getElementById('chartMain').getBoundingClientRect();
      return { x: main.left + window.KSV_actions.mainChart.paneSize().width * 0.5, y: (cd.top + cd.bottom) / 2 + 10, cd: [cd.top, cd.bottom] };
    });
    await page.mouse.move(at.x, at.y);
    await page.waitForFunction(() => window.KSV_state.state.lastCrosshair && window.KSV_state.state.lastCrosshair.owner === 'main');
    await settlePaints(page);
    const rows = await page.evaluate(() => {
      const cd = document.getElementById('candleCountdown').getBoundingClientRect();
      const cv = document.getElementById('overlay');
      const box = cv.getBoundingClientRect();
      const k = cv.width / box.width;
      const g = cv.getContext('2d');
      const x = Math.round((cd.left - box.left + 4) * k);
      const out = [];
      for (let y = Math.ceil((cd.top - box.top) * k) + 1; y < Math.floor((cd.bottom - box.top) * k) - 1; y++) out.push(g.getImageData(x, y, 1, 1).data[3] === 255);
      return out;
    });
    assert.ok(rows.some((v) => v), 'the crosshair\'s tag reaches the countdown');
    assert.ok(rows.every((v) => v), `rows of the countdown [${at.cd}] show beside the crosshair's tag: ${rows.map((v) => (v ? '#' : '.')).join('')}`);
    await page.screenshot({ path: path.join(SHOTS, 'crosshair-over-countdown.png') });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
