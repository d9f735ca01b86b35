import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const H4 = 14400;
const at = (iso) => Date.parse(iso);
const sec = (iso) => at(iso) / 1000;

// A main plot at (100, 50) whose chart container starts 30 px lower, 800 px wide; the candle
// series puts every price at y = 400 - price / 100 unless told otherwise.
function countdown({ tf = '4h', candles = [], live = null, theme = 'dark', presets, axisWidth = 70, now, embed = false, priceToY, extraGlobals = {} } = {}) {
  const globals = Object.assign(presets ? { KSV_theme: { THEME_PRESETS: presets } } : {}, extraGlobals);
  const files = presets ? ['js/core/constants.js', 'js/core/engine-context.js', 'js/core/candle-countdown.js'] : ['js/core/constants.js', 'js/core/engine-context.js', 'js/core/theme.js', 'js/core/candle-countdown.js'];
  const w = loadScripts(files, { dom: true, globals });
  const doc = w.document;
  if (embed) doc.documentElement.classList.add('is-embed');
  const plot = doc.createElement('div');
  const chartMain = doc.createElement('div');
  const label = doc.createElement('div');
  label.textContent = '00:00';
  plot.append(chartMain, label);
  doc.body.append(plot);
  plot.getBoundingClientRect = () => ({ top: 50, left: 100, width: 820, height: 500 });
  chartMain.getBoundingClientRect = () => ({ top: 80, left: 110, width: 800, height: 450 });
  const state = {
    theme: { id: theme },
    layout: { candleCountdownVisible: true },
    market: { candles },
    live: { currentCandle: live },
  };
  const clock = { now: now ?? at('2024-03-01T09:30:00Z') };
  const series = { priceToCoordinate: priceToY || ((p) => 400 - p / 100) };
  const c = w.KSV_candleCountdown.createCandleCountdown({
    state,
    getTimeframe: () => tf,
    candleCountdown: label,
    chartMain,
    mainPlot: plot,
    candleSeries: series,
    getMainRightPriceScaleWidth: () => axisWidth,
    now: () => clock.now,
  });
  return { w, c, label, state, clock };
}

const bar = (time, open, close) => ({ time, open, high: Math.max(open, close), low: Math.min(open, close), close, volume: 1 });

test('the text counts to the close of the forming candle, moving forward past stale data', () => {
  const last = bar(sec('2024-03-01T08:00:00Z'), 100, 110);
  const rows = [
    // [timeframe, last candle, live candle, now, text]
    ['4h', last, null, '2024-03-01T09:30:00Z', '06:30:00'],
    ['4h', last, null, '2024-03-01T17:10:00Z', '02:50:00'],
    ['4h', last, null, '2024-03-01T16:00:00Z', '00:00'],
    ['4h', last, bar(sec('2024-03-01T12:00:00Z'), 110, 111), '2024-03-01T12:00:01Z', '03:59:59'],
    ['1h', bar(sec('2024-03-01T08:00:00Z'), 1, 2), bar(sec('2024-03-01T09:00:00Z'), 1, 2), '2024-03-01T09:00:01Z', '59:59'],
    ['1h', bar(sec('2024-03-01T08:00:00Z'), 1, 2), bar(sec('2024-03-01T09:00:00Z'), 1, 2), '2024-03-01T09:00:00Z', '01:00:00'],
    ['1m', bar(sec('2024-03-01T08:59:00Z'), 1, 2), null, '2024-03-01T09:00:15Z', '00:45'],
    ['5m', bar(sec('2024-03-01T08:55:00Z'), 1, 2), null, '2024-03-01T09:01:00Z', '04:00'],
    ['15m', bar(sec('2024-03-01T08:45:00Z'), 1, 2), null, '2024-03-01T09:10:00Z', '05:00'],
    ['30m', bar(sec('2024-03-01T08:30:00Z'), 1, 2), null, '2024-03-01T09:10:00Z', '20:00'],
    ['1d', bar(sec('2024-02-29T00:00:00Z'), 1, 2), null, '2024-03-01T18:00:00Z', '06:00:00'],
    ['1w', bar(sec('2024-02-26T00:00:00Z'), 1, 2), bar(sec('2024-03-04T00:00:00Z'), 1, 2), '2024-03-04T00:00:01Z', '167:59:59'],
    // A month closes on the next 1st whatever its length, not after 30 days.
    ['1M', bar(sec('2024-03-01T00:00:00Z'), 1, 2), bar(sec('2024-03-01T00:00:00Z'), 1, 2), '2024-03-30T23:00:00Z', '25:00:00'],
    ['1M', bar(sec('2026-11-01T00:00:00Z'), 1, 2), bar(sec('2026-12-01T00:00:00Z'), 1, 2), '2026-12-17T23:14:38Z', '336:45:22'],
    ['1M', bar(sec('2024-02-01T00:00:00Z'), 1, 2), bar(sec('2024-02-01T00:00:00Z'), 1, 2), '2024-02-29T23:00:00Z', '01:00:00'],
    ['1M', bar(sec('2024-01-01T00:00:00Z'), 1, 2), null, '2024-02-29T12:00:00Z', '12:00:00'],
    ['1M', bar(sec('2024-01-01T00:00:00Z'), 1, 2), null, '2024-04-10T00:00:00Z', '504:00:00'],
    // An unknown timeframe counts in hours.
    ['3h', bar(sec('2024-03-01T08:00:00Z'), 1, 2), bar(sec('2024-03-01T09:00:00Z'), 1, 2), '2024-03-01T09:30:00Z', '30:00'],
  ];
  for (const [tf, lastCandle, live, now, text] of rows) {
    const { c, label } = countdown({ tf, candles: [lastCandle], live, now: at(now) });
    c.updateCandleCountdown();
    assert.equal(label.textContent, text, `${tf} at ${now}`);
    assert.ok(label.classList.contains('visible'));
  }
});

test('no selected timeframe counts a 4h candle', () => {
  const { c, label } = countdown({ tf: '', candles: [bar(sec('2024-03-01T08:00:00Z'), 1, 2)], now: at('2024-03-01T09:30:00Z') });
  c.updateCandleCountdown();
  assert.equal(label.textContent, '06:30:00');
});

test('the label sits below the last price at the left edge of the axis, coloured like the candle', () => {
  const { c, label } = countdown({ candles: [bar(0, 200, 10000)] });
  c.positionCandleCountdown();
  // y = 400 - 100 = 300; top = 300 + (80 - 50) + 9; left = (800 - 70) + (110 - 100)
  assert.equal(label.style.top, '339px');
  assert.equal(label.style.left, '740px');
  assert.equal(label.style.minWidth, '');
  assert.equal(label.style.color, 'black', 'the dark preset up colour is white');
});

test('an axis width that is not known yet places the label 90 px from the right', () => {
  const { c, label } = countdown({ candles: [bar(0, 1, 2)], axisWidth: 0 });
  c.positionCandleCountdown();
  assert.equal(label.style.left, '720px');
});

test('the embedded chart makes the label at least as wide as the axis', () => {
  const { c, label } = countdown({ candles: [bar(0, 1, 2)], embed: true, axisWidth: 64 });
  c.positionCandleCountdown();
  assert.equal(label.style.minWidth, '64px');
});

test('text colour from the brightness of the candle colour', () => {
  const presets = {
    dark: { candles: { upColor: '#ffffff', downColor: '#ff3b63' } },
    mixed: { candles: { upColor: 'rgb(20, 200, 40)', downColor: 'not-a-colour' } },
    bare: { candles: {} },
  };
  const rows = [
    // [theme, open, close, background, text]
    ['dark', 1, 2, '#ffffff', 'black'],
    ['dark', 2, 2, '#ffffff', 'black'],
    ['dark', 2, 1, '#ff3b63', 'white'],
    ['mixed', 1, 2, 'rgb(20, 200, 40)', 'white'], // 0.199*20 + 0.687*200 + 0.114*40 = 145.94
    ['mixed', 2, 1, 'not-a-colour', 'white'],
    ['bare', 1, 2, '#ffffff', 'black'],
    ['unknownTheme', 2, 1, '#ff3b63', 'white'],
  ];
  for (const [theme, open, close, bg, text] of rows) {
    const { c, label } = countdown({ theme, presets, candles: [bar(0, open, close)] });
    c.positionCandleCountdown();
    assert.equal(label.style.color, text, `${theme} ${open}->${close}`);
    if (bg !== 'not-a-colour') assert.equal(label.style.background.replace(/\s/g, ''), bg === '#ffffff' ? 'rgb(255,255,255)' : bg === '#ff3b63' ? 'rgb(255,59,99)' : bg.replace(/\s/g, ''));
  }
  const { w } = countdown();
  assert.equal(w.KSV_candleCountdown.readableTextColor('#a0a0a0'), 'black');
  assert.equal(w.KSV_candleCountdown.readableTextColor('#9f9f9f'), 'white');
});

test('the live candle anchors the label when it has a time', () => {
  const { c, label } = countdown({ candles: [bar(0, 1000, 5000)], live: bar(H4, 20000, 10000) });
  c.positionCandleCountdown();
  assert.equal(label.style.top, '339px', 'at the live close 10000 (y 300), not the stored close 5000 (y 350)');
  assert.equal(label.style.color, 'white', 'the live candle is a down candle');
});

test('during a replay the label is hidden, also while it plays, and comes back at the exit', () => {
  // The revealed episode bar opened years before now; the live candle of the real history is a
  // fall at 20000 -> 1000 (y 390) that the replay does not show.
  const revealed = bar(sec('2022-10-23T08:00:00Z'), 5000, 10000);
  const live = bar(sec('2024-03-01T12:00:00Z'), 20000, 1000);
  const rows = [
    // [replay, shown, top, text at 13:30]
    [{ active: true }, false, '', '00:00'],
    [{ active: true, playing: true }, false, '', '00:00'],
    [{ active: false }, true, '429px', '02:30:00'],
  ];
  for (const [replay, shown, top, text] of rows) {
    const { c, label, state } = countdown({ candles: [revealed], live, now: at('2024-03-01T13:30:00Z') });
    label.classList.add('visible');
    state.replay = replay;
    c.updateCandleCountdown();
    assert.deepEqual([label.classList.contains('visible'), label.style.top, label.textContent], [shown, top, text], JSON.stringify(replay));
  }
  // Shown live, then an episode starts: the next repaint hides it; the exit shows it again.
  const { c, label, state } = countdown({ candles: [revealed], live, now: at('2024-03-01T13:30:00Z') });
  c.updateCandleCountdown();
  assert.equal(label.classList.contains('visible'), true);
  state.replay = { active: true };
  c.positionCandleCountdown();
  assert.equal(label.classList.contains('visible'), false, 'hidden by the repaint of the episode');
  state.replay = { active: false };
  c.updateCandleCountdown();
  assert.equal(label.classList.contains('visible'), true, 'back at the exit');
});

test('the label hides without an anchor, with the switch off, off the scale, or when anything fails', () => {
  const rows = [
    ['no candles', { candles: [] }],
    ['a live candle without a time and no history', { candles: [], live: { close: 1 } }],
    ['price off the scale', { candles: [bar(0, 1, 2)], priceToY: () => null }],
    ['price above the price chart', { candles: [bar(0, 1, 2)], priceToY: () => -12 }],
    ['price below the price chart, on the panel under it', { candles: [bar(0, 1, 2)], priceToY: () => 451 }],
    ['series throws', { candles: [bar(0, 1, 2)], priceToY: () => { throw new Error('disposed'); } }],
  ];
  for (const [name, options] of rows) {
    const { c, label } = countdown(options);
    label.classList.add('visible');
    c.updateCandleCountdown();
    assert.equal(label.classList.contains('visible'), false, name);
    assert.equal(label.textContent, '00:00', `${name}: the text is left alone`);
  }
});

test('switching the countdown off hides it at once and keeps it hidden through repaints', () => {
  const { c, label, state } = countdown({ candles: [bar(0, 1, 2)] });
  c.updateCandleCountdown();
  assert.ok(label.classList.contains('visible'));
  state.layout.candleCountdownVisible = false;
  c.updateCandleCountdown();
  assert.equal(label.classList.contains('visible'), false);
  for (let i = 0; i < 3; i++) c.positionCandleCountdown();
  assert.equal(label.classList.contains('visible'), false);
  state.layout.candleCountdownVisible = true;
  c.positionCandleCountdown();
  assert.ok(label.classList.contains('visible'));
});

test('the module global reaches the page instance for the switch handler', () => {
  const { w, label, state } = countdown({ candles: [bar(0, 1, 2)] });
  w.KSV_candleCountdown.updateCandleCountdown();
  assert.ok(label.classList.contains('visible'));
  state.layout.candleCountdownVisible = false;
  w.KSV_candleCountdown.positionCandleCountdown();
  assert.equal(label.classList.contains('visible'), false);
});

test('the chart box is read once per size of the chart and the plot, not on every position', () => {
  const observers = [];
  class FakeResizeObserver {
    constructor(cb) { this.cb = cb; this.targets = []; observers.push(this); }
    observe(el) { this.targets.push(el); }
    disconnect() { this.targets = []; }
  }
  const { w, c, label } = (() => {
    const made = countdown({ candles: [bar(sec('2024-03-01T08:00:00Z'), 100, 110)], extraGlobals: { ResizeObserver: FakeResizeObserver } });
    return made;
  })();
  const plot = label.parentElement;
  const chartMain = plot.firstElementChild;
  let reads = 0;
  const box = chartMain.getBoundingClientRect;
  chartMain.getBoundingClientRect = () => { reads++; return box(); };
  for (let i = 0; i < 5; i++) c.positionCandleCountdown();
  assert.equal(reads, 1);
  assert.equal(label.style.left, `${800 - 70 + 10}px`);
  // The plot resized: the next position reads the new box.
  chartMain.getBoundingClientRect = () => { reads++; return { top: 80, left: 110, width: 600, height: 450 }; };
  assert.deepEqual(observers[0].targets, [chartMain, plot]);
  observers[0].cb([]);
  c.positionCandleCountdown();
  c.positionCandleCountdown();
  assert.equal(reads, 2);
  assert.equal(label.style.left, `${600 - 70 + 10}px`);
  assert.ok(w);
});

test('a tick writes only what changed: the text into its one text node, the place and colour when they move', () => {
  const start = at('2024-03-01T09:30:00Z');
  const candle = bar(sec('2024-03-01T08:00:00Z'), 100, 10000);
  const { w, c, label, clock } = countdown({ candles: [candle], now: start });
  c.updateCandleCountdown();
  const text = label.firstChild;
  const observer = new w.MutationObserver(() => {});
  observer.observe(label, { attributes: true, childList: true, characterData: true, subtree: true });
  const writes = () => [...new Set(observer.takeRecords().map((m) => (m.type === 'attributes' ? m.attributeName : m.type)))];
  const rows = [
    // [what happens, what the label gets, top, text]
    ['a second passes', () => { clock.now += 1000; }, ['characterData'], '339px', '06:29:59'],
    ['the same second again', () => {}, [], '339px', '06:29:59'],
    ['the price moves', () => { candle.close = 10100; }, ['style'], '338px', '06:29:59'],
    ['the candle turns down and a second passes', () => { candle.close = 90; clock.now += 1000; }, ['style', 'characterData'], '438.1px', '06:29:58'],
  ];
  for (const [name, change, want, top, shown] of rows) {
    change();
    c.updateCandleCountdown();
    assert.deepEqual(writes(), want, name);
    assert.equal(label.firstChild, text, `${name}: the same text node`);
    assert.equal(label.style.top, top, name);
    assert.equal(label.textContent, shown, name);
  }
  assert.equal(label.style.color, 'white');
  // Nobody sees the label of a hidden page: the tick does nothing until it shows again.
  Object.defineProperty(w.document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  clock.now += 1000;
  c.updateCandleCountdown();
  assert.deepEqual(writes(), []);
  delete w.document.visibilityState;
  c.updateCandleCountdown();
  assert.equal(label.textContent, '06:29:57');
});

// An axis canvas of w by h bitmap px whose border column and the given label rows are painted.
function axisCanvas(w, h, labels) {
  const alpha = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) alpha[(y * w) * 4 + 3] = 255;
  for (const [top, bottom] of labels) for (let y = top; y < bottom; y++) for (let x = 8; x < 40; x += 3) alpha[(y * w + x) * 4 + 3] = 200;
  const fills = [];
  const ctx = {
    getImageData: (x, y, gw, gh) => ({ data: alpha.slice(y * w * 4, (y + gh) * w * 4) }),
    save() {}, restore() {},
    // Each erased rectangle is cleared, then filled in the axis background.
    clearRect: (x, y, cw, ch) => fills.push([x, y, cw, ch, 'cleared']),
    fillRect: (x, y, fw, fh) => {
      const last = fills.at(-1);
      assert.deepEqual(last && last.slice(0, 5), [x, y, fw, fh, 'cleared'], 'filled where it was cleared');
      last[4] = ctx.fillStyle;
    },
  };
  const target = { useBitmapCoordinateSpace: (f) => f({ context: ctx, bitmapSize: { width: w, height: h }, horizontalPixelRatio: 1, verticalPixelRatio: 1 }) };
  return { target, fills };
}

test('a tick label within 2 px of the countdown block is erased whole; one further away stays', () => {
  const { w } = countdown();
  const C = w.KSV_candleCountdown;
  const runs = [{ top: 40, bottom: 48 }, { top: 70, bottom: 79 }, { top: 100, bottom: 108 }];
  const rows = [
    // [countdown block, runs erased]
    [{ top: 76, bottom: 94 }, [1]],
    [{ top: 50, bottom: 68 }, [0, 1]],
    [{ top: 81, bottom: 98 }, [1, 2]],
    [{ top: 82, bottom: 97 }, []],
    [{ top: 10, bottom: 28 }, []],
    [null, []],
  ];
  for (const [block, erased] of rows) {
    assert.deepEqual(plain(C.labelsToErase(runs, block).map((r) => runs.indexOf(r))), erased, JSON.stringify(block));
  }
  assert.deepEqual(JSON.parse(JSON.stringify(C.labelRuns([false, true, true, false, true], 10, 2))), [{ top: 5.5, bottom: 6.5 }, { top: 7, bottom: 7.5 }]);

  // On the axis canvas: the label the block half covers goes in the axis background, the border stays.
  let block = { top: 76, bottom: 94 };
  const eraser = C.createTickEraser({ options: () => ({ layout: { background: { type: 'solid', color: 'transparent' } } }) }, () => block);
  const view = eraser.priceAxisPaneViews()[0];
  assert.equal(view.zOrder(), 'normal', 'after the ticks, before the last-value label');
  const canvas = axisCanvas(80, 200, [[40, 48], [70, 79], [100, 108]]);
  view.renderer().draw(canvas.target);
  assert.deepEqual(canvas.fills, [[2, 69, 78, 11, 'transparent']]);
  block = null;
  const idle = axisCanvas(80, 200, [[70, 79]]);
  view.renderer().draw(idle.target);
  assert.deepEqual(idle.fills, [], 'no countdown, no erasing');
});

test('the countdown erases the tick labels under its own block on the main chart\'s price axis', () => {
  let primitive = null;
  const requests = [];
  const series = {
    priceToCoordinate: (p) => 400 - p / 100,
    attachPrimitive: (p) => { primitive = p; p.attached({ requestUpdate: () => requests.push(1) }); },
  };
  const mainChart = { options: () => ({ layout: { background: { type: 'solid', color: '#101418' } } }) };
  const w = loadScripts(['js/core/constants.js', 'js/core/engine-context.js', 'js/core/theme.js', 'js/core/candle-countdown.js'], { dom: true });
  const doc = w.document;
  const plot = doc.createElement('div');
  const chartMain = doc.createElement('div');
  const label = doc.createElement('div');
  Object.defineProperty(label, 'offsetHeight', { value: 18 });
  plot.append(chartMain, label);
  doc.body.append(plot);
  plot.getBoundingClientRect = () => ({ top: 0, left: 0, width: 800, height: 500 });
  chartMain.getBoundingClientRect = () => ({ top: 0, left: 0, width: 800, height: 500 });
  const state = { theme: { id: 'dark' }, layout: { candleCountdownVisible: true }, market: { candles: [bar(sec('2024-03-01T08:00:00Z'), 30000, 31000)] }, live: {} };
  const c = w.KSV_candleCountdown.createCandleCountdown({
    state, getTimeframe: () => '4h', candleCountdown: label, chartMain, mainPlot: plot, candleSeries: series, mainChart,
    getMainRightPriceScaleWidth: () => 70, now: () => at('2024-03-01T09:30:00Z'),
  });
  c.updateCandleCountdown();
  assert.equal(label.style.top, '99px', 'last price at y 90, the label 9 px below');
  assert.ok(primitive, 'attached to the candle series');
  assert.equal(requests.length, 1, 'a label that appears asks the axis to repaint');
  // The block is 99..117. Labels at 80..89 (beside the last price), 101..110 (under the block),
  // 118..127 (1 px below it) and 130..139 (13 px below).
  const canvas = axisCanvas(80, 300, [[80, 89], [101, 110], [118, 127], [130, 139]]);
  primitive.priceAxisPaneViews()[0].renderer().draw(canvas.target);
  assert.deepEqual(canvas.fills.map((f) => [f[1], f[1] + f[3], f[4]]), [[100, 111, '#101418'], [117, 128, '#101418']]);
  c.updateCandleCountdown();
  assert.equal(requests.length, 1, 'a label that only counts on leaves the axis alone');
  state.layout.candleCountdownVisible = false;
  c.updateCandleCountdown();
  assert.equal(requests.length, 2, 'a label that hides asks for a repaint without the erasing');
  const after = axisCanvas(80, 300, [[101, 110]]);
  primitive.priceAxisPaneViews()[0].renderer().draw(after.target);
  assert.deepEqual(after.fills, []);
});
