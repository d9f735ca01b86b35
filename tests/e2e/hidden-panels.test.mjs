// Switched-off panels in Chromium: the library paints any chart it is given bars or a range,
// shown or not, so a switched-off panel's chart must be given neither while live candles come in;
// and a panel switched on again shows the current data and the main chart's range in the first
// frame the library paints it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { recordChartFrames } from './helpers/chart-frames.mjs';
import { openTerminalSite, openQuietTerminal, quietLiveBook, stubMissingOptionalScripts } from './helpers/terminal-site.mjs';

const STEP = { '4h': 14400, '15m': 900 };

let t;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1400, height: 1000 } });
  await stubMissingOptionalScripts(t.browser.context);
  await quietLiveBook(t.browser.context);
});
test.after(async () => { await t?.close(); });

// Nothing loading, no transition, and two frames in a row in which nobody asked for a frame.
async function settled(page) {
  await page.waitForFunction(() => {
    const s = window.KSV_state && window.KSV_state.state;
    if (!s || !s.ui.initialLoadComplete || !s.market.candles.length || (s.transition && s.transition.active)) return false;
    return !Object.values(s.loadingIndicators || {}).some(Boolean);
  }, null, { timeout: 60000 });
  await page.evaluate(() => window.__chartFrames.quiet());
}

// The switches' own click handlers, as clicks in the drawers run them.
async function click(page, ids) {
  for (const id of ids) {
    await page.evaluate((i) => document.getElementById(i).click(), id);
    await settled(page);
  }
}

async function changeTimeframe(page, tf) {
  await page.selectOption('#timeframe', tf);
  await page.waitForFunction((step) => {
    const c = window.KSV_state.state.market.candles;
    return c.length > 2 && c[c.length - 1].time - c[c.length - 2].time === step;
  }, STEP[tf], { timeout: 60000 });
  await settled(page);
}

// Live pushes of the forming candle (`next`: the first one opens the next bar), each once the
// page shows it and has painted what it asked for.
async function pushLive(page, count, { next = false } = {}) {
  const tf = await page.evaluate(() => document.getElementById('timeframe').value);
  await t.exchange.waitForStream(`btcusdt@kline_${tf}`);
  await page.waitForFunction(() => document.getElementById('systemStatusLabel').textContent === 'Live data', null, { timeout: 30000 });
  for (let i = 0; i < count; i++) {
    const last = await page.evaluate(() => window.KSV_actions.candleSeries.data().at(-1));
    const time = next && i === 0 ? last.time + STEP[tf] : last.time;
    const close = Math.round((last.close + (i % 2 ? -7 : 9)) * 100) / 100;
    const bar = { time, open: time === last.time ? last.open : last.close, high: Math.max(last.high, close) + 1, low: Math.min(last.low, close) - 1,
      close, volume: 1000 + 50 * i, baseVolume: 10, takerBuyQuote: 500 };
    t.exchange.pushKline('BTCUSDT', tf, bar, { isFinal: false });
    await page.waitForFunction(([c, tm]) => {
      const d = window.KSV_actions.candleSeries.data().at(-1);
      return d.close === c && d.time === tm;
    }, [close, time], { timeout: 30000 });
    await page.evaluate(() => window.__chartFrames.quiet());
  }
}

test('a switched-off panel\'s chart paints nothing for live candles', { timeout: 240000 }, async () => {
  const cases = [
    {
      name: 'panels switched off, then a timeframe with a longer history than theirs',
      async setup(page) {
        await click(page, ['toggleFunding', 'toggleRsi', 'toggleMacd', 'toggleVolatility']);
        await click(page, ['toggleFunding', 'toggleMacd', 'toggleVolatility']);
        await changeTimeframe(page, '15m');
      },
      hidden: ['chartFunding', 'chartMacdContainer', 'chartVolatility'],
    },
    {
      name: 'the volume panel switched off',
      async setup(page) { await click(page, ['toggleVolume']); },
      hidden: ['chartVolume'],
    },
    {
      name: 'Open Interest drawn on the price panel, with a new bar',
      async setup(page) {
        await click(page, ['toggleOpenInterest']);
        await page.evaluate(() => window.KSV_actions.setIndicatorMainOverlay('openInterest', true));
        await settled(page);
      },
      hidden: ['chartOpenInterest'],
      next: true,
    },
  ];
  const rows = [];
  for (const c of cases) {
    const { page, errors } = await openQuietTerminal(t, { scripts: [[recordChartFrames]] });
    await settled(page);
    await c.setup(page);
    await page.evaluate(() => window.__chartFrames.reset());
    await pushLive(page, 4, { next: c.next });
    const { ledger, hidden } = await page.evaluate(() => ({ ledger: window.__chartFrames.read(), hidden: window.__chartFrames.hiddenIds() }));
    const painted = Object.entries(ledger.charts).filter(([, r]) => r.hidden > 0).map(([id, r]) => `${id} ${r.hidden}`);
    rows.push({ name: c.name, switchedOff: c.hidden.filter((id) => hidden.includes(id)), painted, mainPainted: (ledger.charts.chartMain?.paints ?? 0) > 0, errors });
    await page.close();
  }
  assert.deepEqual(rows, cases.map((c) => ({ name: c.name, switchedOff: c.hidden, painted: [], mainPainted: true, errors: [] })));
});

test('a panel switched on again paints the current data and the main chart\'s range in its first frame', { timeout: 240000 }, async () => {
  const { page, errors } = await openQuietTerminal(t, { scripts: [[recordChartFrames]] });
  await settled(page);
  await click(page, ['toggleOpenInterest', 'toggleRsi']);
  await click(page, ['toggleOpenInterest', 'toggleRsi', 'toggleVolume']);
  // Their charts keep the 4h picture, shorter than the 15m history, and miss the pushes.
  await changeTimeframe(page, '15m');
  await pushLive(page, 3, { next: true });
  await page.evaluate(() => {
    const S = () => window.KSV_state.state;
    const lastBar = () => S().live.currentCandle || S().market.candles.at(-1);
    // What each chart's last point must be: what the page holds for the current candles.
    const expected = {
      chartRsiContainer: () => {
        const shown = window.KSV_actions.candleSeries.data();
        const p = window.KSV_indicators.rsi(shown, (S().indicatorParams.rsi || {}).period || 14).at(-1);
        return { time: p.time, value: p.value };
      },
      chartOpenInterest: () => {
        const p = (S().derivatives.openInterestAligned || []).at(-1);
        return p ? { time: p.time, value: p.value } : null;
      },
      chartVolume: () => ({ time: lastBar().time, value: Number(lastBar().volume) }),
    };
    window.__firstPaints = {};
    for (const id of Object.keys(expected)) {
      window.__chartFrames.onPaint(id, (rec) => {
        if (window.__firstPaints[id]) return;
        const main = window.__charts.find((r) => r.id === 'chartMain').chart;
        // The newest point of the chart's series (the volume's forming bar has a series of its own).
        const last = rec.series.map((x) => x.data().at(-1)).filter(Boolean).sort((a, b) => a.time - b.time).at(-1);
        window.__firstPaints[id] = {
          range: rec.chart.timeScale().getVisibleLogicalRange(),
          mainRange: main.timeScale().getVisibleLogicalRange(),
          last: last ? { time: last.time, value: last.value } : null,
          expected: expected[id](),
          lastBarTime: lastBar().time,
        };
      });
    }
  });
  await page.evaluate(() => {
    for (const id of ['toggleOpenInterest', 'toggleRsi', 'toggleVolume']) document.getElementById(id).click();
  });
  await settled(page);
  const firsts = await page.evaluate(() => window.__firstPaints);
  const near = (a, b) => Number.isFinite(a) && Number.isFinite(b) && Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(b));
  const rows = Object.entries(firsts).map(([id, f]) => ({
    id,
    range: !!f.range && near(f.range.from, f.mainRange.from) && near(f.range.to, f.mainRange.to)
      ? 'main' : `${JSON.stringify(f.range)} for main ${JSON.stringify(f.mainRange)}`,
    last: f.last && f.expected && f.last.time === f.expected.time && f.last.time === f.lastBarTime && near(f.last.value, f.expected.value)
      ? 'current' : `${JSON.stringify(f.last)} for ${JSON.stringify(f.expected)} at bar ${f.lastBarTime}`,
  })).sort((a, b) => a.id.localeCompare(b.id));
  assert.deepEqual(rows, ['chartOpenInterest', 'chartRsiContainer', 'chartVolume'].map((id) => ({ id, range: 'main', last: 'current' })));
  assert.deepEqual(errors, []);
  await page.close();
});
