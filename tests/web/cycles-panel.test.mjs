// The cycle comparison: the reply's intake (timestamps, duplicates), the once-per-page data with a
// retry after a failure, the cycle building, and the panel's open/close rules in jsdom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';
import { dcaCalculatorReply } from '../fixtures/market-data.mjs';

const D = (s) => Date.parse(`${s}T00:00:00Z`);
const DAY = 86400000;
const SCRIPTS = ['js/core/constants.js', 'js/core/lifecycle.js', 'js/utils/api.js', 'js/core/value-formats.js', 'js/ui/cycles-panel.js'];

function reply(status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  return { status, ok: status >= 200 && status < 300, statusText: status === 200 ? 'OK' : 'Service Unavailable', text: async () => text, json: async () => JSON.parse(text) };
}
function load({ answers = [], dom } = {}) {
  const calls = [];
  const fetch = async (u) => {
    calls.push(String(u));
    const a = answers[Math.min(calls.length - 1, answers.length - 1)];
    if (a instanceof Error) throw a;
    return a;
  };
  const w = loadScripts(SCRIPTS, { fetch, ...(dom ? { dom } : {}) });
  return { w, m: w.KSV_cyclesPanel.model, calls };
}
// Daily prices: a straight line from 100 upwards, one point a day.
function daily(from, to, price = (i) => 100 + i) {
  const out = [];
  for (let t = D(from), i = 0; t <= D(to); t += DAY, i++) out.push({ timestamp: new Date(t).toISOString(), btcPrice: price(i) });
  return out;
}

test('timestamps: above 1e10 is milliseconds, else seconds; date text is parsed', () => {
  const { m } = load();
  const cases = [
    [1600000000, 1600000000000], [1600000000000, 1600000000000], ['1600000000', 1600000000000],
    ['1600000000000', 1600000000000], ['2020-01-01', D('2020-01-01')], ['2020-01-01T00:00:00Z', D('2020-01-01')],
    [10000000000, 10000000000000], [10000000001, 10000000001], [null, NaN], ['', NaN], ['soon', NaN], [true, NaN],
  ];
  for (const [input, want] of cases) assert.deepEqual(m.toMs(input), want, JSON.stringify(input));
});

test('the reply is sorted, de-duplicated by time (the later entry wins) and cleaned', () => {
  const { m } = load();
  const t = (s) => D(s) / 1000;
  const cases = [
    ['duplicates, last wins', [{ timestamp: '2020-01-02', btcPrice: 2 }, { timestamp: t('2020-01-01'), btcPrice: 1 }, { timestamp: '2020-01-02', btcPrice: 3 }],
      [[D('2020-01-01'), 1], [D('2020-01-02'), 3]]],
    ['seconds and milliseconds meet on one day', [{ timestamp: t('2020-01-01'), btcPrice: 5 }, { timestamp: D('2020-01-01'), btcPrice: 6 }],
      [[D('2020-01-01'), 6]]],
    ['invalid prices and times dropped', [{ timestamp: '2020-01-01', btcPrice: 0 }, { timestamp: '2020-01-02', btcPrice: -1 },
      { timestamp: '2020-01-03', btcPrice: 'x' }, { timestamp: 'never', btcPrice: 5 }, { timestamp: '2020-01-04', btcPrice: '7.5' },
      { timestamp: '2020-01-05', btcPrice: null }, null], [[D('2020-01-04'), 7.5]]],
    ['wrapped in data', { data: [{ timestamp: '2020-01-01', btcPrice: 1 }] }, [[D('2020-01-01'), 1]]],
    ['not a list', { nope: 1 }, []],
  ];
  for (const [name, input, want] of cases) {
    assert.deepEqual(plain(m.parsePrices(input)).map((p) => [p.t, p.p]), want, name);
  }
});

test('the data is asked once per page, and again after a failure', async () => {
  const ok = reply(200, daily('2020-01-01', '2020-01-10'));
  const cases = [
    ['a failed status, then data', [reply(503, 'down'), ok], ['Cycle data is temporarily unavailable.', 10], 2],
    ['an empty list, then data', [reply(200, []), ok], ['Cycle data is temporarily unavailable.', 10], 2],
    ['a network error keeps its text', [new TypeError('Failed to fetch'), ok], ['Failed to fetch', 10], 2],
    ['data is kept', [ok, reply(503, 'down')], [10, 10], 1],
  ];
  for (const [name, answers, outcomes, requests] of cases) {
    const { m, calls } = load({ answers });
    const seen = [];
    for (let i = 0; i < outcomes.length; i++) {
      seen.push(await m.loadPrices().then((p) => p.length, (e) => e.message));
    }
    assert.deepEqual(seen, outcomes, name);
    assert.equal(calls.length, requests, `${name}: requests`);
    assert.ok(calls.every((u) => u.endsWith('/api/market/dca-calculator')), name);
  }
  // Two charts waiting together share one request.
  const { m, calls } = load({ answers: [ok] });
  await Promise.all([m.loadPrices(), m.loadPrices()]);
  assert.equal(calls.length, 1);
});

test('normalised cycles meet at their event with the base value', () => {
  const { m } = load();
  const prices = m.parsePrices(daily('2010-12-01', '2026-12-01', (i) => 1 + i * 3));
  const low = plain(m.buildCycles('from-low-to-low-comparison', prices));
  assert.deepEqual(low.map((c) => c.name), ['2011\u20132015', '2015\u20132018', '2018\u20132022', '2022\u2013now']);
  for (const c of low) {
    const at = c.points.find((p) => p.x === 0);
    assert.equal(at.y, 15770, c.name);
    assert.equal(at.performance, 0);
    assert.equal(m.plotTime(at.x), m.REF_SEC);
  }
  const bear = plain(m.buildCycles('bear-market-phase-chart', prices));
  const last = bear[3];
  assert.equal(last.name, '2024\u20132028');
  assert.equal(last.event, D('2025-10-06'));
  assert.equal(last.points.find((p) => p.x === 0).y, 126198);
  assert.ok(last.points[0].x < 0, 'the bear cycle starts before its top');
  // Ninety days before each low; the plain window starts at the low.
  const pre = plain(m.buildCycles('from-low-to-low-comparison', prices, { dataMode: 'normalized', preEventDays: 90 }));
  // (the first low comes before the data does)
  assert.ok(pre.slice(1).every((c) => c.points[0].x === -90 * DAY));
  assert.equal(pre[0].points[0].timestamp, D('2010-12-01'));
  assert.ok(low.every((c) => c.points[0].x === 0));
  // Real prices: y is the price, the normalised value stays beside it.
  const real = plain(m.buildCycles('after-halving-comparison', prices, { dataMode: 'real', preEventDays: 0 }));
  const p = real[1].points[10];
  assert.equal(p.y, p.realPrice);
  assert.ok(Math.abs(p.normalizedValue - (63850 + (p.performance / 100) * 63850)) < 1e-6);
  // Two calendar years either side of each halving.
  const traj = plain(m.buildCycles('price-trajectories-around-halving', prices));
  assert.equal(traj[1].points[0].timestamp, D('2014-07-09'));
  assert.equal(traj[1].points.at(-1).timestamp, D('2018-07-09'));
});

test('the anchor is the nearest point, the earlier one on a tie; no anchor leaves the cycle out', () => {
  const { m } = load();
  // With 90 days before the event, 2024-04-19 and 2024-04-21 are equally near the 2024-04-20
  // halving; the earlier one anchors.
  const prices = m.parsePrices([{ timestamp: '2024-04-19', btcPrice: 100 }, { timestamp: '2024-04-21', btcPrice: 200 },
    { timestamp: '2024-05-01', btcPrice: 150 }]);
  const cycles = plain(m.buildCycles('after-halving-comparison', prices, { dataMode: 'normalized', preEventDays: 90 }));
  assert.deepEqual(cycles.find((x) => x.name === '2024').points.map((p) => p.y), [63850, 127700, 95775]);
  // Cycles without a point in their window are left out.
  assert.deepEqual(cycles.map((c) => c.name), ['2020', '2024']);
});

const PAGE = `<!DOCTYPE html><html><head></head><body><div class="main"><div class="workspace"></div>
  <section id="cyclesPanel" hidden></section></div>
  <span id="cyclesSelectedCount"></span><div id="cyclesList">
  <button class="cycles-item" data-cycle-slug="from-low-to-low-comparison"></button>
  <button class="cycles-item" data-cycle-slug="after-halving-comparison"></button>
  <button class="cycles-item" data-cycle-slug="bear-market-phase-chart"></button></div></body></html>`;

function fakeCharts() {
  const made = [];
  return {
    made,
    createChart(el, options) {
      const series = [];
      const chart = {
        el, options, series, removed: false, crosshair: null,
        addLineSeries(o) { const s = { o, data: [], setData(d) { this.data = d; }, applyOptions(x) { Object.assign(this.o, x); } }; series.push(s); return s; },
        timeScale: () => ({ fitContent() {}, timeToCoordinate: () => 40, subscribeVisibleLogicalRangeChange() {}, unsubscribeVisibleLogicalRangeChange() {} }),
        priceScale: () => ({ applyOptions() {} }),
        applyOptions() {},
        subscribeCrosshairMove(fn) { chart.crosshair = fn; }, unsubscribeCrosshairMove() { chart.crosshair = null; },
        resize() {}, remove() { chart.removed = true; },
      };
      made.push(chart);
      return chart;
    },
  };
}

test('the panel opens up to two comparisons, toggles on a second click and retries a failed load', async () => {
  const ok = reply(200, daily('2010-12-01', '2026-12-01'));
  const { w, calls } = load({ answers: [reply(503, 'down'), ok], dom: PAGE });
  const lib = fakeCharts();
  w.LightweightCharts = lib;
  Object.defineProperty(w, 'innerWidth', { configurable: true, value: 1400 });
  const layouts = [];
  w.KSV_multiscreen = { applyLayout: (n) => layouts.push(n) };
  const P = w.KSV_cyclesPanel;
  const doc = w.document;
  const settle = () => new Promise((r) => setTimeout(r, 20));
  P.init();
  P.open('from-low-to-low-comparison');
  assert.equal(doc.getElementById('cyclesPanel').hidden, false);
  assert.equal(doc.querySelector('.cycles-slot__state').textContent, 'Loading\u2026');
  await settle();
  assert.equal(doc.querySelector('.cycles-slot__state').textContent, 'Cycle data is temporarily unavailable.');
  assert.equal(lib.made.length, 0);
  // Closing and opening again asks once more and draws.
  P.open('from-low-to-low-comparison');
  assert.equal(P.isOpen(), false);
  assert.equal(doc.getElementById('cyclesPanel').hidden, true);
  P.open('from-low-to-low-comparison');
  await settle();
  assert.equal(calls.length, 2);
  assert.equal(doc.querySelector('.cycles-slot__state').hidden, true);
  assert.equal(lib.made.length, 1);
  assert.equal(lib.made[0].series.length, 4);
  assert.deepEqual(lib.made[0].series.map((s) => s.o.lineWidth), [1, 1, 1, 2]);
  // The axis and the crosshair label read dollars; a price is never below zero.
  const format = lib.made[0].series[0].o.priceFormat;
  assert.equal(format.type, 'custom');
  assert.deepEqual([0.3, 850, 63850, 4334893.63, 0, -10000].map(format.formatter), ['$0.30', '$850.00', '$63.85K', '$4.33M', '$0.00', '']);
  assert.equal(doc.querySelectorAll('.cycles-legend__item.is-visible').length, 4);

  P.open('after-halving-comparison');
  P.open('bear-market-phase-chart');
  assert.deepEqual([...doc.querySelectorAll('.cycles-slot')].map((s) => s.getAttribute('data-cycle-slug')),
    ['after-halving-comparison', 'bear-market-phase-chart']);
  assert.equal(doc.getElementById('cyclesSelectedCount').textContent, '2/2 selected');
  assert.deepEqual([...doc.querySelectorAll('.cycles-item.is-active')].map((b) => b.getAttribute('data-cycle-slug')),
    ['after-halving-comparison', 'bear-market-phase-chart']);
  assert.deepEqual(layouts, [1, 1, 1, 1]);
  await settle();
  assert.equal(calls.length, 2, 'the data is kept once it came');
  assert.ok(lib.made.slice(0, -2).every((c) => c.removed), 'rebuilt charts are removed');
  // Focus is exclusive and hides the stack.
  const focus = (i) => {
    const box = doc.querySelectorAll('.cycles-slot [data-cycle-setting="focus"]')[i];
    box.checked = true;
    box.dispatchEvent(new w.Event('change', { bubbles: true }));
  };
  focus(0);
  focus(1);
  assert.ok(doc.querySelector('.main').classList.contains('cycles-focus-mode'));
  assert.deepEqual([...doc.querySelectorAll('.cycles-slot.is-focused')].map((s) => s.getAttribute('data-cycle-slug')), ['bear-market-phase-chart']);
  assert.equal(doc.querySelectorAll('.cycles-slot [data-cycle-setting="focus"]')[0].checked, false);
  P.close();
  assert.equal(doc.querySelector('.main').classList.contains('cycles-focus-mode'), false);
  assert.equal(doc.getElementById('cyclesSelectedCount').textContent, '0/2 selected');

  // On a narrow screen a second comparison replaces the first.
  Object.defineProperty(w, 'innerWidth', { configurable: true, value: 700 });
  P.open('after-halving-comparison');
  P.open('bear-market-phase-chart');
  assert.deepEqual([...doc.querySelectorAll('.cycles-slot')].map((s) => s.getAttribute('data-cycle-slug')), ['bear-market-phase-chart']);
  P.open('no-such-comparison');
  assert.equal(doc.querySelectorAll('.cycles-slot').length, 1);
});

test('the time axis, the crosshair\'s time label and the tooltip read days from the event; each row is its cycle\'s own point that many days on', async () => {
  const reply200 = dcaCalculatorReply({ now: Date.UTC(2025, 0, 15) });
  const { w, m } = load({ answers: [reply(200, reply200)], dom: PAGE });
  const lib = fakeCharts();
  w.LightweightCharts = lib;
  Object.defineProperty(w, 'innerWidth', { configurable: true, value: 1400 });
  const P = w.KSV_cyclesPanel;
  const doc = w.document;
  P.init();
  P.open('from-low-to-low-comparison');
  await new Promise((r) => setTimeout(r, 20));
  const chart = lib.made[0];
  const tick = chart.options.timeScale.tickMarkFormatter;
  const crosshairLabel = chart.options.localization.timeFormatter;
  const DAY_S = 86400;
  // The axis is synthetic: every event is plotted on 2020-01-01, whose dates mean nothing here.
  for (const [days, want] of [[0, '0 days'], [100, '+100 days'], [-30, '-30 days'], [366, '+366 days'], [1461, '+1461 days']]) {
    const t = m.REF_SEC + days * DAY_S;
    assert.equal(tick(t, 0, 'en-US'), want, `tick at ${days}`);
    assert.equal(tick(t, 2, 'en-US'), want, `day tick at ${days}`);
    assert.equal(crosshairLabel(t), want, `crosshair label at ${days}`);
  }

  // The tooltip at +100 days: each cycle's price 100 days after its own low, scaled by the base
  // over its price at the low.
  chart.crosshair({ time: m.REF_SEC + 100 * DAY_S, point: { x: 10, y: 10 }, seriesData: new Map(chart.series.map((s) => [s, {}])) });
  const price = (day) => reply200.find((r) => r.timestamp === new Date(day).toISOString()).btcPrice;
  const money = (v) => '$' + Math.round(v).toLocaleString('en-US');
  const want = [['2011\u20132015', '2011-01-01'], ['2015\u20132018', '2015-01-14'], ['2018\u20132022', '2018-12-15'], ['2022\u2013now', '2022-11-21']].map(([name, low]) => {
    const anchor = price(D(low));
    const p = price(D(low) + 100 * DAY);
    const perf = (p / anchor - 1) * 100;
    return [name, `Real ${money(p)}`, money(15770 * p / anchor), (perf > 0 ? '+' : '') + perf.toFixed(1) + '%'];
  });
  const tip = doc.querySelector('.cycles-slot__tooltip');
  assert.equal(tip.hidden, false);
  assert.equal(tip.querySelector('.cycles-tip__head').textContent, '+100 days');
  assert.deepEqual([...tip.querySelectorAll('.cycles-tip__row')].map((row) => ['name', 'sub', 'value', 'perf']
    .map((k) => row.querySelector(`.cycles-tip__${k}`).textContent)), want);
});
