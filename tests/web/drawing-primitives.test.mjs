// Hit tests, labels and geometry of the drawing kinds, painted through a recording context.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';
import { fakeChart, fakeSeries, paint, pt, toX, toY, T0, BAR } from './helpers/drawing-chart.mjs';

function kit() {
  const w = loadScripts(['js/utils/colors.js', 'js/utils/formatters.js', 'js/draw/primitives.js']);
  const P = w.KSV_primitives;
  const chart = fakeChart();
  const series = fakeSeries(chart);
  const attach = (prim) => { series.attachPrimitive(prim); return prim; };
  return { P, chart, series, attach };
}

test('hit tests of every kind: on the shape, near a handle, outside, degenerate', () => {
  const { P, attach } = kit();
  // bar 10 -> x 100, bar 30 -> x 300; price 49000 -> y 100, 48000 -> y 200
  const make = {
    trend: () => new P.TrendLinePrimitive(pt(10, 49000), pt(30, 48000)),
    trendZero: () => new P.TrendLinePrimitive(pt(10, 49000), pt(10, 49000)),
    ruler: () => new P.RulerPrimitive(pt(10, 49000), pt(30, 48000)),
    rect: () => new P.RectanglePrimitive(pt(10, 49000), pt(30, 48000)),
    horizontal: () => new P.HorizontalLinePrimitive(pt(10, 49000)),
    vertical: () => new P.HorizontalLinePrimitive(pt(10, 49000), { orientation: 'vertical' }),
    fib: () => new P.FibonacciPrimitive(pt(10, 49000), pt(30, 48000)),
    channel: () => new P.ParallelChannelPrimitive(pt(10, 49000), pt(30, 49000), pt(20, 48000)),
    brush: () => new P.BrushPrimitive([pt(10, 49000), pt(20, 49000), pt(20, 48000)]),
    brushOne: () => new P.BrushPrimitive([pt(10, 49000)]),
    text: () => new P.TextPrimitive(pt(10, 49000), 'Hi', { fontSize: 10 }),
  };
  const rows = [
    // [kind, x, y, hit]
    ['trend', 200, 150, true], ['trend', 100, 105, true], ['trend', 96, 100, true], ['trend', 200, 170, false], ['trend', 320, 210, false],
    ['trendZero', 103, 103, true], ['trendZero', 110, 100, false],
    ['ruler', 200, 150, true], ['ruler', 305, 205, true], ['ruler', 250, 110, true], ['ruler', 320, 150, false],
    ['rect', 100, 150, true], ['rect', 200, 203, true], ['rect', 200, 150, true], ['rect', 94, 150, true], ['rect', 92, 150, false], ['rect', 200, 215, false],
    ['horizontal', 700, 104, true], ['horizontal', 0, 94, true], ['horizontal', 700, 107, false],
    ['vertical', 104, 390, true], ['vertical', 108, 10, false],
    // fib levels at 0 (y 100), 0.236 (y 123.6), 0.5 (y 150), 1 (y 200)
    ['fib', 200, 124, true], ['fib', 200, 150, true], ['fib', 200, 131, false], ['fib', 310, 200, false], ['fib', 305, 200, true],
    // base line y 100, parallel through price 48000: y 200
    ['channel', 200, 100, true], ['channel', 200, 198, true], ['channel', 200, 150, false], ['channel', 320, 100, false],
    ['brush', 150, 101, true], ['brush', 201, 150, true], ['brush', 150, 150, false],
    ['brushOne', 102, 101, true], ['brushOne', 120, 100, false],
    // text box: x 96 .. 100 + 2 * 10 * 0.6 + 8 = 120, y 82 .. 104
    ['text', 110, 95, true], ['text', 119, 103, true], ['text', 125, 95, false], ['text', 110, 80, false],
  ];
  for (const [kind, x, y, hit] of rows) {
    const prim = attach(make[kind]());
    assert.equal(prim._hitTest(x, y), hit, `${kind} at ${x},${y}`);
  }
  const detached = make.trend();
  assert.equal(detached._hitTest(200, 150), false, 'a detached drawing is never hit');
});

test('the shared geometry helpers', () => {
  const { P } = kit();
  const rows = [
    [P.clamp(5, 0, 3), 3], [P.clamp(-1, 0, 3), 0], [P.clamp01(0.4), 0.4], [P.clamp01(7), 1],
    [P.distToSegment(5, 5, 0, 0, 10, 0), 5], [P.distToSegment(-3, 4, 0, 0, 10, 0), 5], [P.distToSegment(3, 4, 0, 0, 0, 0), 5],
    [P.distToPoint(0, 0, 3, 4), 5],
  ];
  rows.forEach(([got, want], i) => assert.equal(got, want, `row ${i}`));
});

test('the ruler reads the change in percent and price, green up and red down', () => {
  const { P, attach } = kit();
  const rows = [
    [40000, 41000, '2.50% (+1000.00)', '#36d399'],
    [41000, 40000, '-2.44% (-1000.00)', '#ff3b63'],
    [40000, 40000, '0.00% (0.00)', '#36d399'],
  ];
  for (const [a, b, text, color] of rows) {
    const r = attach(new P.RulerPrimitive({ time: T0, logical: 0, price: a }, { time: T0 + 10 * BAR, logical: 10, price: b }));
    const log = paint(r);
    const label = log.texts.find((t) => t.text.includes('%'));
    assert.equal(label.text, text);
    assert.equal(label.color, color);
  }
});

test('Fibonacci levels run from p1 (level 0) to p2 and label level and price', () => {
  const { P, attach } = kit();
  const fib = attach(new P.FibonacciPrimitive(pt(10, 49000), pt(30, 48000)));
  assert.deepEqual(plain(fib.levels()).map((l) => [l.level, Math.round(l.price * 100) / 100]),
    [[0, 49000], [0.236, 48764], [0.382, 48618], [0.5, 48500], [0.618, 48382], [0.786, 48214], [1, 48000]]);
  const log = paint(fib);
  assert.deepEqual(log.texts.map((t) => t.text), ['0.000  49000', '0.236  48764', '0.382  48618', '0.500  48500',
    '0.618  48382', '0.786  48214', '1.000  48000']);
  assert.equal(log.rects.length, 6, 'six bands');
  assert.deepEqual(log.rects.slice(0, 2).map((r) => r.color), ['rgba(43,127,255,0.06)', 'rgba(43,127,255,0.12)']);
  assert.equal(log.texts[0].y, toY(49000) - 3, 'level 0 at p1: a high drawn first stays at the top');
});

test('on the candles a drawing\'s price labels read the market\'s decimals; on an indicator panel two', () => {
  const rows = [
    // [series type, its price format, horizontal line price, its tag, Fibonacci 0.5 label, ruler label]
    ['Candlestick', { type: 'price', precision: 2, minMove: 0.01 }, 48123.456, '48123.46', '0.500  48500', '2.50% (+1000.00)'],
    ['Candlestick', { type: 'price', precision: 4, minMove: 0.0001 }, 0.84712, '0.8471', '0.500  0.8235', '2.50% (+0.0200)'],
    ['Candlestick', { type: 'price', precision: 5, minMove: 0.00001 }, 0.298714, '0.29871', '0.500  0.8235', '2.50% (+0.02000)'],
    ['Line', { type: 'price', precision: 4, minMove: 0.0001 }, 0.84712, '0.85', '0.500  0.82', '2.50% (+0.02)'],
    ['Histogram', { type: 'custom', minMove: 0.01 }, 0.84712, '0.85', '0.500  0.82', '2.50% (+0.02)'],
  ];
  const { P } = kit();
  for (const [type, priceFormat, price, tag, fib, ruler] of rows) {
    const chart = fakeChart();
    const series = { ...fakeSeries(chart), seriesType: () => type, options: () => ({ priceFormat }), priceToCoordinate: () => 200 };
    const on = (prim) => { prim.attached({ chart, series, requestUpdate() {} }); return prim; };
    const big = priceFormat.precision === 2 && type === 'Candlestick';
    assert.deepEqual(paint(on(new P.HorizontalLinePrimitive(pt(10, price)))).texts.map((t) => t.text), [tag], `${type} ${priceFormat.precision}`);
    const fibo = on(new P.FibonacciPrimitive(pt(10, big ? 49000 : 0.847), pt(30, big ? 48000 : 0.8)));
    assert.equal(paint(fibo).texts[3].text, fib, `${type} ${priceFormat.precision}`);
    const r = on(new P.RulerPrimitive({ time: T0, logical: 0, price: big ? 40000 : 0.8 }, { time: T0 + 10 * BAR, logical: 10, price: big ? 41000 : 0.82 }));
    assert.equal(paint(r).texts.find((t) => t.text.includes('%')).text, ruler, `${type} ${priceFormat.precision}`);
  }
});

test('a parallel channel offsets by times, else logical indices, else the plain price gap', () => {
  const { P } = kit();
  const rows = [
    // [p1, p2, p3, offset]
    [pt(0, 100), pt(10, 200), pt(5, 120), -30],
    [{ time: T0, logical: 0, price: 100 }, { time: T0, logical: 10, price: 200 }, { time: T0, logical: 5, price: 120 }, -30],
    [{ time: T0, logical: null, price: 100 }, { time: T0, logical: null, price: 200 }, { time: T0, logical: null, price: 120 }, 20],
  ];
  for (const [a, b, c, offset] of rows) assert.equal(P.channelOffset(a, b, c), offset);
});

test('points right of the last candle are placed by their logical index; translate keeps nulls', () => {
  const { P, attach } = kit();
  const beyond = { time: null, logical: 1200, price: 49000 };
  const line = attach(new P.TrendLinePrimitive(pt(10, 49000), beyond));
  const log = paint(line);
  assert.deepEqual(log.segments[0].slice(0, 4), [100, 100, 12000, 100]);
  line.translate(BAR, 1, 10);
  assert.deepEqual(plain(line.getEditPoints()), [{ time: T0 + 11 * BAR, logical: 11, price: 49010 }, { time: null, logical: 1201, price: 49010 }]);
});

test('painting: arrow heads, rectangle fill, the horizontal line price tag, the text fallback, handles when selected', () => {
  const { P, attach } = kit();
  const arrow = attach(new P.TrendLinePrimitive(pt(10, 49000), pt(30, 49000), { arrowEnd: 'end', color: '#ff3b63' }));
  const plain = attach(new P.TrendLinePrimitive(pt(10, 49000), pt(30, 49000)));
  assert.equal(paint(arrow).fills.length - paint(plain).fills.length, 1, 'one filled arrow head');
  const rect = attach(new P.RectanglePrimitive(pt(10, 49000), pt(30, 48000), { color: '#ff3b63' }));
  const rl = paint(rect);
  assert.deepEqual(rl.rects[0], { x: 100, y: 100, w: 200, h: 100, color: 'rgba(255,59,99,0.15)' });
  rect.setSelected(true);
  const sel = paint(rect);
  assert.equal(sel.strokeRects[0].width, 3, 'one wider while selected');
  assert.equal(sel.arcs, 2, 'a handle per corner');
  const h = attach(new P.HorizontalLinePrimitive(pt(10, 48123.456)));
  assert.deepEqual(paint(h).texts.map((t) => t.text), ['48123.46']);
  const h2 = attach(new P.HorizontalLinePrimitive(pt(10, 48100)));
  assert.deepEqual(paint(h2).texts.map((t) => t.text), ['48100']);
  const v = attach(new P.HorizontalLinePrimitive(pt(10, 48100), { orientation: 'vertical' }));
  const vl = paint(v);
  assert.deepEqual(vl.segments[0].slice(0, 4), [toX(T0 + 10 * BAR), 0, 100, 400]);
  assert.equal(vl.texts.length, 1, 'a time tag at the bottom');
  const t = attach(new P.TextPrimitive(pt(10, 49000), ''));
  assert.deepEqual(paint(t).texts.map((x) => [x.text, x.font]), [['Text', '14px Inter, sans-serif']]);
  t.setText('Top');
  t.setOptions({ bold: true, fontSize: 20 });
  assert.deepEqual(paint(t).texts.map((x) => [x.text, x.font]), [['Top', 'bold 20px Inter, sans-serif']]);
  const brush = attach(new P.BrushPrimitive([pt(1, 49000), pt(2, 49000), pt(3, 48000)]));
  assert.equal(paint(brush).segments.length, 2);
  const detached = new P.TrendLinePrimitive(pt(10, 49000), pt(30, 49000));
  assert.equal(paint(detached).segments.length, 0, 'nothing painted while detached');
});

test('a point placed on another timeframe sits on the bar whose period holds its time, or past either end', () => {
  const { P } = kit();
  const DAY = 86400;
  const D0 = 1_700_006_400; // a UTC midnight
  // A daily chart: the library places bars only, 10 px apart, and knows no other time; given a
  // fractional bar index it answers 0, the pane's left edge.
  const bars = Array.from({ length: 30 }, (_, i) => ({ time: D0 + i * DAY, close: 1 }));
  const ts = {
    timeToCoordinate: (t) => { const i = bars.findIndex((b) => b.time === t); return i === -1 ? null : i * 10; },
    logicalToCoordinate: (l) => (Number.isInteger(l) ? l * 10 : 0),
  };
  const chart = { timeScale: () => ts };
  const series = { priceToCoordinate: () => 50, data: () => bars };
  const rows = [
    // [time, logical index it was placed at on its own timeframe, x on the daily chart]
    ['on a bar', D0 + 5 * DAY, 30, 50],
    ['4 h into a day', D0 + 5 * DAY + 4 * 3600, 31, 50],
    ['20 h into a day', D0 + 5 * DAY + 20 * 3600, 35, 50],
    ['inside the last bar but one', D0 + 28 * DAY + 8 * 3600, 170, 280],
    ['inside the last bar', D0 + 29 * DAY + 8 * 3600, 176, 290],
    ['before the first bar', D0 - 2 * DAY, 2, -20],
    ['after the last bar', D0 + 31 * DAY + 12 * 3600, 200, 315],
    ['no time, a fractional index', null, 33.5, 335],
  ];
  for (const [name, time, logical, x] of rows) {
    const px = P.pointToPx(chart, series, { time, logical, price: 1 });
    assert.ok(px && Math.abs(px.x - x) < 1e-6, `${name}: x ${px && px.x}, want ${x}`);
    // Painted, the same place: a vertical line through the point.
    const line = new P.HorizontalLinePrimitive({ time, logical, price: 1 }, { orientation: 'vertical' });
    line.attached({ chart, series, requestUpdate() {} });
    const xs = paint(line).segments.map((sg) => sg[0]);
    assert.ok(xs.length && xs.every((v) => Math.abs(v - x) < 1), `${name}: painted at ${xs}, want ${x}`);
  }
  assert.equal(P.logicalOfTime([{ time: D0 }], D0), null, 'one bar gives no spacing');
});
