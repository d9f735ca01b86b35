// Indicator panels in Chromium against the fixture market service: every data panel fills from
// the batched graphtide-candles reply and lines up with its candles, a series the service fails
// shows its toast while the others draw, and the session market cache draws a reload before the
// network answers (and is ignored for another market).
import test from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './helpers/browser.mjs';
import { recordCharts } from './helpers/charts.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler, graphtideCandlesReply } from '../fixtures/market-data.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';
const CACHE_KEY = 'ksv_terminal_market_cache_v1';

let browser;
test.before(async () => {
  browser = await launchChromium();
});
test.after(async () => { if (browser) await browser.close(); });

const json = (body, status = 200) => ({ status, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

// A gate the fixture service waits on, opened by the test.
function gate() {
  let open = () => {};
  let held = null;
  return {
    hold() { held = new Promise((r) => { open = r; }); },
    release() { open(); held = null; },
    async pass() { if (held) await held; },
  };
}

async function openTerminal({ graphtide, viewport = { width: 1400, height: 2000 } } = {}) {
  const ex = await startExchangeFake();
  const overrides = graphtide ? { 'graphtide-candles': graphtide } : {};
  const site = await startPageServer({ marketHandler: marketHandler({ overrides }) });
  const context = await browser.newContext({ viewport });
  // Waits end on their event or with the test's time limit, not on a default 30 s.
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(recordCharts);
  await page.addInitScript(({ rest, stream }) => {
    window.BINANCE_FUTURES_REST_BASE = rest;
    window.BINANCE_FUTURES_STREAM_BASE = stream;
  }, { rest: ex.restBase, stream: ex.streamBase });
  await page.goto(`${site.url}/`);
  await waitForCandles(page);
  return {
    page, site, errors,
    async close() {
      await context.close();
      await site.close();
      await ex.close();
    },
  };
}

const waitForCandles = (page) => page.waitForFunction(() => window.KSV_actions
  && window.KSV_actions.candleSeries.data().length > 0 && !window.KSV_state.state.transition?.active, null, { timeout: 20000 });

// Switches panels on the way the indicator switches do and asks for a refresh.
const switchOn = (page, keys) => page.evaluate(async (list) => {
  const a = window.KSV_actions;
  list.forEach((k) => { window.KSV_state.state.indicators[k] = true; });
  a.applyIndicatorsUi();
  a.applyDerivativePanelsVisibility();
  await a.refreshDerivativesData({ force: true });
}, keys);

const PANELS = [
  ['openInterest', 'chartOpenInterest', 'openInterestAligned'],
  ['fundingRate', 'chartFunding', 'fundingRateAligned'],
  ['longShortRatio', 'chartLongShort', 'longShortAligned'],
  ['liquidations', 'chartLiquidations', 'liquidationsShortAligned'],
  ['etfNetInflow', 'chartEtf', 'etfNetInflowAligned'],
  ['fearGreed', 'chartFearGreed', 'fearGreedAligned'],
  ['mvrv', 'chartMvrv', 'mvrvAligned'],
  ['nupl', 'chartNupl', 'nuplAligned'],
  ['sopr', 'chartSopr', 'soprAligned'],
  ['m2', 'chartM2', 'm2Aligned'],
  ['dxy', 'chartDxy', 'dxyAligned'],
];

// For each panel: the aligned list against the displayed candles, the bars on its chart, and
// the logical index of the first and last candle on the panel and on the price chart.
const panelReport = (page, panels) => page.evaluate((list) => {
  const s = window.KSV_state.state;
  const candles = s.market.candles.slice();
  const live = s.live.currentCandle;
  if (live && live.time > candles[candles.length - 1].time) candles.push(live);
  const times = candles.map((c) => c.time);
  const main = window.__charts.find((r) => r.id === 'chartMain').chart;
  const logicalOf = (chart, t) => {
    const ts = chart.timeScale();
    const x = ts.timeToCoordinate(t);
    return x === null ? null : Math.round(ts.coordinateToLogical(x));
  };
  // Ranges to a millionth of a bar: the library's own arithmetic differs in the last bits.
  const rounded = (r) => (r ? JSON.stringify({ from: Math.round(r.from * 1e6) / 1e6, to: Math.round(r.to * 1e6) / 1e6 }) : String(r));
  // With one range, bars line up in pixels only when the price scales are equally wide.
  const ends = (chart) => [logicalOf(chart, times[times.length - 1]), rounded(chart.timeScale().getVisibleLogicalRange()),
    Math.ceil(chart.priceScale('right').width())];
  const mainEnds = ends(main);
  return list.map(([key, container, alignedKey]) => {
    const aligned = s.derivatives[alignedKey] || [];
    const rec = window.__charts.find((r) => r.id === container);
    const bars = rec && rec.series[0] ? rec.series[0].data() : [];
    return {
      key,
      candles: times.length,
      aligned: aligned.length,
      sameTimes: aligned.length === times.length && aligned.every((p, i) => p.time === times[i]),
      values: aligned.filter((p) => Number.isFinite(p.value)).length,
      bars: bars.length,
      barsOnCandles: bars.every((b) => times.includes(b.time)),
      ends: rec ? ends(rec.chart) : null,
      mainEnds,
      loading: !!(s.loadingIndicators && s.loadingIndicators[{ openInterest: 'oi', fundingRate: 'funding', longShortRatio: 'longShort', etfNetInflow: 'etf' }[key] || key]),
    };
  });
}, panels);

test('every data panel fills from the batched reply and lines up with its candles', async () => {
  const t = await openTerminal();
  try {
    const { page } = t;
    await switchOn(page, PANELS.map((p) => p[0]));
    // The stack settles over a few frames (panels shown, charts sized, ranges synced).
    await page.waitForFunction((ids) => {
      const range = (id) => {
        const r = window.__charts.find((c) => c.id === id)?.chart.timeScale().getVisibleLogicalRange();
        return r ? `${Math.round(r.from * 1e6)}:${Math.round(r.to * 1e6)}` : String(r);
      };
      const main = range('chartMain');
      return ids.every((id) => range(id) === main);
    }, PANELS.map((p) => p[1]), { timeout: 5000 }).catch(() => {});
    // A label that widens one price scale re-aligns the others a frame or two later: read the
    // report again until every panel ends where the price chart does (or the time is up).
    let report = await panelReport(page, PANELS);
    const aligned = (list) => list.every((r) => JSON.stringify(r.ends) === JSON.stringify(r.mainEnds));
    for (const until = Date.now() + 15000; !aligned(report) && Date.now() < until;) {
      await page.waitForTimeout(100);
      report = await panelReport(page, PANELS);
    }
    await page.screenshot({ path: `${SHOTS}/ksv-indicator-panels.png`, fullPage: true });
    for (const r of report) {
      assert.equal(r.aligned, r.candles, `${r.key}: one point or gap per candle`);
      assert.ok(r.sameTimes, `${r.key}: the points sit on the candle times`);
      assert.ok(r.values > 0, `${r.key}: has values`);
      assert.equal(r.bars, r.values, `${r.key}: the chart shows every value`);
      assert.ok(r.barsOnCandles, `${r.key}: bars only on candle times`);
      assert.deepEqual(r.ends, r.mainEnds, `${r.key}: same logical index of the last candle, visible range and price-scale width as the price chart`);
      assert.equal(r.ends[0], r.candles - 1);
      assert.equal(r.loading, false, `${r.key}: loading dots off`);
    }
    const funding = report.find((r) => r.key === 'fundingRate');
    assert.ok(funding.values < funding.candles, 'funding samples every 8 h leave the 4 h candles between them empty');
    const q = await page.evaluate(() => window.KSV_state.state.derivatives.lastQuery);
    assert.equal(q.interval, '4h');
    assert.ok(q.indicators.includes('openInterest'));
    await page.screenshot({ path: `${SHOTS}/ksv-indicator-panels.png`, fullPage: true });
    assert.deepEqual(t.errors, []);
  } finally {
    await t.close();
  }
});

// Every panel the service feeds, each from the reply it asks for (options open interest has a
// request of its own).
const ALL_DATA = ['openInterest', 'oiAggregated', 'fundingRate', 'fundingRateExchange', 'optionsOpenInterest',
  'longShortRatio', 'netLongs', 'netShorts', 'liquidations', 'etfNetInflow', 'fearGreed', 'trends', 'mvrv', 'nupl',
  'dominance', 'sopr', 'puell', 'hashRate', 'realizedPl', 'vdd', 'm2', 'dxy'];

test('with every data panel on, a recovery of the recent bars and of the whole window refreshes them all and shows no notice', async () => {
  const t = await openTerminal();
  try {
    const { page } = t;
    await switchOn(page, ALL_DATA);
    const seen = await page.evaluate(async () => {
      const warned = [];
      const warn = console.warn;
      console.warn = (...a) => { warned.push(a.map(String).join(' ')); return warn.apply(console, a); };
      try {
        const results = [];
        for (const fullWindow of [false, true]) results.push(await window.KSV_actions.recoverMarketData('online', { force: true, fullWindow }));
        const box = document.querySelector('#mainPlot .market-recovery-status');
        return { results, shown: !box.hidden, warned: warned.filter((w) => w.includes('[market-recovery]')) };
      } finally {
        console.warn = warn;
      }
    });
    assert.deepEqual(seen, { results: [true, true], shown: false, warned: [] });
    const options = await page.evaluate(() => (window.KSV_state.state.derivatives.optionsOpenInterestAligned || []).filter((p) => Number.isFinite(p.value)).length);
    assert.ok(options > 0, 'options open interest has values');
  } finally {
    await t.close();
  }
});

// A recovery refreshes the bars under the trader's view: wherever the view was, scrolled back,
// zoomed in or at the live edge, it stays where it was, and the bars it brings take the path that
// fits them (bars older than the newest cannot be updated in place) without a failed attempt.
test('a recovery keeps the view where the trader left it and updates the bars without a failed attempt', async () => {
  const t = await openTerminal({ viewport: { width: 1280, height: 800 } });
  try {
    const { page } = t;
    const loaded = await page.evaluate(() => window.__charts.find((r) => r.id === 'chartMain').chart.timeScale().getVisibleLogicalRange());
    const VIEWS = [
      ['as loaded', 0, 1],
      ['scrolled back', -60, 1],
      ['zoomed in at the live edge', 0, 0.5],
    ];
    for (const [name, shift, scale] of VIEWS) {
      const width = (loaded.to - loaded.from) * scale;
      const view = { from: loaded.to + shift - width, to: loaded.to + shift };
      for (const trigger of ['online', 'recent', 'full']) {
        const seen = await page.evaluate(async ({ view, trigger }) => {
          const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const ts = window.__charts.find((r) => r.id === 'chartMain').chart.timeScale();
          ts.setVisibleLogicalRange(view);
          // The view the trader left: the range once the page has settled it (a late label
          // widening the axis refits the width), read the same over two frames running.
          let before = null;
          for (let seenSame = 0, frames = 0; seenSame < 2; frames++) {
            if (frames > 300) throw new Error('the view never settled');
            await frame();
            const now = ts.getVisibleLogicalRange();
            seenSame = before && now.from === before.from && now.to === before.to ? seenSame + 1 : 0;
            before = now;
          }
          const warned = [];
          const warn = console.warn;
          console.warn = (...a) => { warned.push(a.map(String).join(' ')); return warn.apply(console, a); };
          let ok;
          try {
            const s = window.KSV_state.state;
            if (trigger === 'online') {
              // The event starts the recovery in its handler; read at once, since on a fast
              // loopback it may be over before any later frame would look.
              window.dispatchEvent(new Event('online'));
              if (!s.market.recoveryInFlight) throw new Error('the online event started no recovery');
              // The running recovery's promise: a call while one runs joins it.
              ok = await window.KSV_actions.recoverMarketData('online', { force: true });
            } else {
              ok = await window.KSV_actions.recoverMarketData('online', { force: true, fullWindow: trigger === 'full' });
            }
            await frame();
          } finally {
            console.warn = warn;
          }
          const after = ts.getVisibleLogicalRange();
          const round = (r) => ({ from: Math.round(r.from * 1e3) / 1e3, to: Math.round(r.to * 1e3) / 1e3 });
          return { ok, before: round(before), after: round(after), warned: warned.filter((w) => w.includes('[SeriesRenderers]') || w.includes('[market-recovery]')) };
        }, { view, trigger });
        const label = `${name}, ${trigger}`;
        assert.equal(seen.ok, true, label);
        assert.deepEqual(seen.after, seen.before, label);
        assert.deepEqual(seen.warned, [], label);
      }
    }
  } finally {
    await t.close();
  }
});

// The notice of a failed recovery sits at the top right of the price chart, left of its axis
// and below its label bar when that bar reaches it: it covers no label of the chart.
test('a failed recovery\'s notice covers neither the price axis nor the chart\'s label bar', async () => {
  for (const viewport of [{ width: 1400, height: 900 }, { width: 1024, height: 640 }]) {
    let fail = false;
    const t = await openTerminal({
      viewport,
      graphtide: (r) => {
        const reply = graphtideCandlesReply(new URLSearchParams(r.query));
        if (fail) delete reply.indicators.openInterest;
        return json(reply);
      },
    });
    try {
      const { page } = t;
      await switchOn(page, ['openInterest']);
      await page.waitForFunction(() => window.KSV_actions.getState().ui.initialLoadComplete
        && !document.querySelector('.initial-loading-overlay.is-visible'), null, { timeout: 30000 });
      fail = true;
      const seen = await page.evaluate(async () => {
        const warn = console.warn;
        console.warn = () => {};
        try {
          const ok = await window.KSV_actions.recoverMarketData('online', { force: true });
          const box = document.querySelector('#mainPlot .market-recovery-status');
          const rect = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
          const chart = document.getElementById('chartMain').getBoundingClientRect();
          return {
            ok, shown: !box.hidden, text: box.textContent, box: rect(box),
            labels: [...document.getElementById('mainPanelLabel').children].filter((el) => el.getClientRects().length).map(rect),
            axisLeft: chart.right - window.KSV_actions.mainChart.priceScale('right').width(), plotTop: chart.top,
          };
        } finally {
          console.warn = warn;
        }
      });
      const name = `${viewport.width}x${viewport.height}: ${JSON.stringify(seen)}`;
      assert.equal(seen.ok, false, name);
      assert.ok(seen.shown && seen.text.startsWith('Some data could not be refreshed.'), name);
      assert.ok(seen.box.right <= seen.axisLeft - 8, `clear of the price axis: ${name}`);
      const overlaps = (r) => seen.box.left < r.right && seen.box.right > r.left && seen.box.top < r.bottom && seen.box.bottom > r.top;
      assert.ok(seen.labels.length >= 4 && !seen.labels.some(overlaps), `clear of the label bar's controls: ${name}`);
      assert.ok(seen.box.top - seen.plotTop < 80, `at the top of the chart: ${name}`);
      // The axis widens while the notice shows (a wider tag asks every axis for more room): the
      // notice moves with its left edge, off the tick labels.
      const wider = await page.evaluate(async () => {
        const chart = window.KSV_actions.mainChart;
        const scale = chart.priceScale('right');
        const before = scale.width();
        scale.applyOptions({ minimumWidth: before + 60 });
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        while (scale.width() < before + 60) await frame();
        await frame();
        const box = document.querySelector('#mainPlot .market-recovery-status').getBoundingClientRect();
        const main = document.getElementById('chartMain').getBoundingClientRect();
        return { right: box.right, axisLeft: main.right - scale.width() };
      });
      assert.ok(wider.right <= wider.axisLeft - 8, `clear of the widened price axis: ${JSON.stringify(wider)}`);
      await page.screenshot({ path: `${SHOTS}/ksv-recovery-notice-${viewport.width}x${viewport.height}.png` });
    } finally {
      await t.close();
    }
  }
});

test('a series the service fails shows its toast while the others draw', async () => {
  const t = await openTerminal({
    graphtide: (r) => {
      const q = new URLSearchParams(r.query);
      const reply = graphtideCandlesReply(q);
      if ((q.get('indicators') || '').includes('fundingRate')) {
        delete reply.indicators.fundingRate;
        reply.indicatorErrors = { funding: 'upstream timeout' };
      }
      return json(reply);
    },
  });
  try {
    const { page } = t;
    await switchOn(page, ['openInterest', 'fundingRate']);
    await page.waitForFunction(() => document.getElementById('toast').textContent.includes('Funding Rate: failed to load'));
    // The toast is shown as the reply is read; the panel draws in a frame after it.
    let report = await panelReport(page, PANELS.slice(0, 1));
    for (const until = Date.now() + 30000; !(report[0].bars > 0) && Date.now() < until;) {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      report = await panelReport(page, PANELS.slice(0, 1));
    }
    assert.ok(report[0].bars > 0, 'open interest still draws');
    const q = await page.evaluate(() => window.KSV_state.state.derivatives.lastQuery.indicators);
    assert.equal(q.includes('fundingRate'), false, 'the failed series is not recorded as covered');
  } finally {
    await t.close();
  }
});

test('a reload with a warm cache draws candles and series before any network reply', async () => {
  const g = gate();
  let replies = 0;
  const t = await openTerminal({
    graphtide: async (r) => {
      await g.pass();
      replies += 1;
      return json(graphtideCandlesReply(new URLSearchParams(r.query)));
    },
  });
  try {
    const { page } = t;
    await switchOn(page, ['openInterest']);
    await page.waitForFunction((key) => {
      const rec = JSON.parse(sessionStorage.getItem(key) || 'null');
      return rec && rec.version === 5 && rec.derivatives.openInterestRaw.length > 0;
    }, CACHE_KEY, { timeout: 10000 });
    const before = await page.evaluate(() => window.KSV_state.state.market.candles.length);

    g.hold();
    const repliesBefore = replies;
    await page.reload();
    await page.waitForFunction(() => window.KSV_actions && window.KSV_actions.candleSeries.data().length > 0, null, { timeout: 10000 });
    const warm = await page.evaluate(async () => {
      const a = window.KSV_actions;
      const s = window.KSV_state.state;
      s.indicators.openInterest = true;
      a.applyIndicatorsUi();
      a.applyDerivativePanelsVisibility();
      a.applyAlignedDerivativesFromCurrentCandles({});
      const rec = window.__charts.find((r) => r.id === 'chartOpenInterest');
      return {
        hydrated: s.market.cacheHydrated,
        candles: s.market.candles.length,
        bars: a.candleSeries.data().length,
        oiBars: rec && rec.series[0] ? rec.series[0].data().length : 0,
      };
    });
    assert.equal(warm.hydrated, true);
    assert.ok(warm.candles >= before - 1 && warm.bars > 0, 'candles drawn from the cache');
    assert.ok(warm.oiBars > 0, 'open interest drawn from the cache');
    assert.equal(replies, repliesBefore, 'no graphtide-candles reply yet');
    g.release();
    await waitForCandles(page);
  } finally {
    g.release();
    await t.close();
  }
});

test('values that arrive after a panel is shown and widen its price labels re-align every chart', async () => {
  const g = gate();
  // Open interest far past any real figure ("90000.00M BTC"): wider than the width every axis
  // keeps from the start for the panels' usual labels. Only the replies held back carry it: a
  // panel shows the values the page already has as soon as it is shown.
  let widen = false;
  const t = await openTerminal({
    graphtide: async (r) => {
      const wide = widen;
      await g.pass();
      const reply = graphtideCandlesReply(new URLSearchParams(r.query));
      if (wide) for (const p of reply.indicators?.openInterest || []) p.value *= 1e6;
      return json(reply);
    },
  });
  const widths = () => t.page.evaluate(() => window.__charts
    .filter((r) => r.chart && r.chart.chartElement().offsetParent !== null)
    .map((r) => [r.id, r.chart.priceScale('right').width()]));
  try {
    const { page } = t;
    g.hold();
    widen = true;
    // Shown while its wide values are held back: the equal-width pass runs over the usual ones.
    const switched = switchOn(page, ['openInterest']);
    await page.waitForFunction(() => window.__charts.some((r) => r.id === 'chartOpenInterest'), null, { timeout: 10000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
    const before = await widths();
    g.release();
    await switched;
    // The open-interest labels are wider than the price chart's and the kept width.
    let now = await widths();
    for (const until = Date.now() + 10000; Date.now() < until && !(new Set(now.map((w) => w[1])).size === 1 && now[0][1] > before[0][1]);) {
      await page.waitForTimeout(100);
      now = await widths();
    }
    assert.ok(now.some((w) => w[0] === 'chartOpenInterest'), JSON.stringify(now));
    assert.equal(new Set(now.map((w) => w[1])).size, 1, `one price-scale width on every shown chart: ${JSON.stringify({ before, now })}`);
    assert.ok(now[0][1] > before[0][1], `the widened labels set it: ${JSON.stringify({ before, now })}`);
  } finally {
    g.release();
    await t.close();
  }
});

test('a snapshot of another market is ignored on reload', async () => {
  const g = gate();
  const t = await openTerminal({
    graphtide: async (r) => { await g.pass(); return json(graphtideCandlesReply(new URLSearchParams(r.query))); },
  });
  try {
    const { page } = t;
    await switchOn(page, ['openInterest']);
    await page.waitForFunction((key) => !!sessionStorage.getItem(key), CACHE_KEY, { timeout: 10000 });
    await page.evaluate((key) => {
      const rec = JSON.parse(sessionStorage.getItem(key));
      rec.symbol = 'ETHUSDT';
      sessionStorage.setItem(key, JSON.stringify(rec));
      // A live push or a panel's data can save the cache again before the reload goes.
      const set = Storage.prototype.setItem;
      Storage.prototype.setItem = function (k, v) { return k === key ? undefined : set.call(this, k, v); };
    }, CACHE_KEY);
    g.hold();
    await page.reload();
    await page.waitForFunction(() => window.KSV_state && window.KSV_state.state.market.loadToken > 0);
    const cold = await page.evaluate(() => ({
      hydrated: !!window.KSV_state.state.market.cacheHydrated,
      candles: window.KSV_state.state.market.candles.length,
    }));
    assert.deepEqual(cold, { hydrated: false, candles: 0 });
    g.release();
    await waitForCandles(page);
  } finally {
    g.release();
    await t.close();
  }
});

// The service's exchange funding and options open interest are bitcoin's: under another market's
// chart their panels stay on but show none of BTC's figures, and BTC's come back with BTCUSDT.
test('the exchange funding and options open interest panels show BTC figures only on BTCUSDT', async () => {
  const t = await openTerminal();
  try {
    const { page, errors } = t;
    const KEYS = ['fundingRateExchange', 'optionsOpenInterest'];
    await switchOn(page, KEYS);
    const shown = () => page.evaluate(() => ['chartFundingExchange', 'chartOptionsOpenInterest'].map((id) => {
      const rec = window.__charts.find((r) => r.id === id);
      return rec && rec.series[0] ? rec.series[0].data().filter((b) => Number.isFinite(b.value)).length : -1;
    }));
    await page.waitForFunction(() => ['fundingRateExchangeAligned', 'optionsOpenInterestAligned']
      .every((k) => (window.KSV_state.state.derivatives[k] || []).some((p) => Number.isFinite(p.value))), null, { timeout: 20000 });
    const btc = await shown();
    assert.ok(btc.every((n) => n > 0), `BTCUSDT: both panels draw values (${btc})`);

    const pick = (symbol) => page.evaluate((s) => {
      const select = document.getElementById('symbolSelect');
      select.value = s;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }, symbol);
    await pick('ETHUSDT');
    await page.waitForFunction(() => window.KSV_state.state.market.symbol === 'ETHUSDT'
      && window.KSV_actions.candleSeries.data().length > 0 && !window.KSV_state.state.transition?.active
      && !window.KSV_state.state.derivatives.loading, null, { timeout: 20000 });
    const eth = await page.evaluate((keys) => ({
      on: keys.map((k) => window.KSV_state.state.indicators[k]),
      values: ['fundingRateExchangeAligned', 'optionsOpenInterestAligned']
        .map((k) => (window.KSV_state.state.derivatives[k] || []).filter((p) => Number.isFinite(p.value)).length),
    }), KEYS);
    assert.deepEqual(eth.on, [true, true], 'the switches stay on');
    assert.deepEqual(eth.values, [0, 0], 'no aligned BTC value under the ETHUSDT chart');
    assert.deepEqual(await shown(), [0, 0], 'no BTC bar drawn under the ETHUSDT chart');

    await pick('BTCUSDT');
    await page.waitForFunction(() => window.KSV_state.state.market.symbol === 'BTCUSDT'
      && ['fundingRateExchangeAligned', 'optionsOpenInterestAligned']
        .every((k) => (window.KSV_state.state.derivatives[k] || []).some((p) => Number.isFinite(p.value))), null, { timeout: 20000 });
    await page.waitForFunction(() => ['chartFundingExchange', 'chartOptionsOpenInterest'].every((id) => {
      const rec = window.__charts.find((r) => r.id === id);
      return rec && rec.series[0] && rec.series[0].data().some((b) => Number.isFinite(b.value));
    }), null, { timeout: 20000 });
    assert.deepEqual(errors, []);
  } finally {
    await t.close();
  }
});

// The ink on each panel's price axis (its label layer, past the border column) and the axis width.
const axisInk = (page, ids) => page.evaluate((list) => list.map((id) => {
  const rec = window.__charts.find((r) => r.id === id);
  if (!rec) return null;
  const row = document.getElementById(id).querySelector('table tr');
  const axis = row && row.lastElementChild.querySelector('canvas');
  if (!axis || !axis.width) return { id, ink: -1 };
  const g = axis.getContext('2d');
  const px = g.getImageData(0, 0, axis.width, axis.height).data;
  let ink = 0;
  for (let y = 0; y < axis.height; y++) {
    for (let x = 4; x < axis.width; x++) if (px[(y * axis.width + x) * 4 + 3] > 0) ink++;
  }
  return { id, ink, width: Math.ceil(rec.chart.priceScale('right').width()) };
}), ids);

test('a panel with no data for the market shows none of another market\'s axis labels and keeps its axis width', async () => {
  const t = await openTerminal();
  try {
    const { page, errors } = t;
    const KEYS = ['oiAggregated', 'fundingRateExchange', 'optionsOpenInterest'];
    const IDS = ['chartOiAggregated', 'chartFundingExchange', 'chartOptionsOpenInterest'];
    const ALIGNED = ['oiAggregatedAligned', 'fundingRateExchangeAligned', 'optionsOpenInterestAligned'];
    const paints = () => page.evaluate(() => new Promise((r) => { let n = 3; const f = () => (--n ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); }));
    const filled = (want) => page.waitForFunction(([ids, on]) => ids.every((id) => {
      const rec = window.__charts.find((r) => r.id === id);
      const n = rec && rec.series[0] ? rec.series[0].data().filter((b) => Number.isFinite(b.value)).length : 0;
      return on ? n > 0 : n === 0;
    }), [IDS, want], { timeout: 20000 });
    await switchOn(page, KEYS);
    await filled(true);
    await paints();
    const btc = await axisInk(page, IDS);
    assert.ok(btc.every((a) => a && a.ink > 0), `BTCUSDT: every panel labels its axis ${JSON.stringify(btc)}`);

    const pick = (symbol) => page.evaluate((s) => {
      const select = document.getElementById('symbolSelect');
      select.value = s;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    }, symbol);
    await pick('ETHUSDT');
    await page.waitForFunction((keys) => window.KSV_state.state.market.symbol === 'ETHUSDT'
      && window.KSV_actions.candleSeries.data().length > 0 && !window.KSV_state.state.transition?.active
      && !window.KSV_state.state.derivatives.loading
      && keys.every((k) => !(window.KSV_state.state.derivatives[k] || []).some((p) => Number.isFinite(p.value))), ALIGNED, { timeout: 20000 });
    await filled(false);
    await paints();
    await page.screenshot({ path: `${SHOTS}/ksv-empty-panels-eth.png`, fullPage: true });
    const eth = await axisInk(page, IDS);
    const mainWidth = await page.evaluate(() => Math.ceil(window.__charts.find((r) => r.id === 'chartMain').chart.priceScale('right').width()));
    assert.deepEqual(eth.map((a) => a.ink), [0, 0, 0], `ETHUSDT: no axis label of BTC's scale ${JSON.stringify(eth)}`);
    assert.deepEqual(eth.map((a) => a.width), IDS.map(() => mainWidth), 'every axis keeps the price chart\'s width');

    await pick('BTCUSDT');
    await filled(true);
    await paints();
    const back = await axisInk(page, IDS);
    assert.ok(back.every((a) => a && a.ink > 0), `BTCUSDT again: the labels are back ${JSON.stringify(back)}`);
    assert.deepEqual(errors, []);
  } finally {
    await t.close();
  }
});
