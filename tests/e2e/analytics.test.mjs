// Indicators and market analytics in Chromium against the fixture market service and the
// exchange fake: the indicators drawer switches panels on, its inline fields are clamped, the
// settings popover restyles a series; the confluence score and its drawer agree.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { recordCharts } from './helpers/charts.mjs';
import { dcaCalculatorReply } from '../fixtures/market-data.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';

let fixtures;
// When set, the market service fails the next daily-price request once.
let failNextDca = false;
before(async () => {
  fixtures = await openTerminalSite({
    viewport: { width: 1600, height: 1000 },
    overrides: {
      'dca-calculator': () => {
        if (failNextDca) {
          failNextDca = false;
          return { status: 503, headers: { 'Content-Type': 'application/json' }, body: '{"error":"upstream timeout"}' };
        }
        return { status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(dcaCalculatorReply()) };
      },
    },
  });
});
after(async () => { await fixtures?.close(); });

async function openTerminal({ storage = {}, init = null } = {}) {
  const page = await fixtures.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  // No account service runs here: its unreachable address and the session check it aborts are expected.
  const expected = /Failed to load resource|^\[Auth\] Error checking session/;
  page.on('console', (m) => { if (m.type() === 'error' && !expected.test(m.text())) errors.push(m.text()); });
  await page.addInitScript((seed) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.clear();
    Object.entries(seed).forEach(([k, v]) => localStorage.setItem(k, v));
  }, storage);
  await page.addInitScript(recordCharts);
  if (init) await page.addInitScript(init);
  await page.goto(`${fixtures.site.url}/`, { waitUntil: 'domcontentloaded', timeout: 60000 });
  await ready(page);
  return { page, errors };
}
const ready = (page) => page.waitForFunction(() => window.KSV_actions && window.KSV_actions.candleSeries
  && window.KSV_actions.candleSeries.data().length > 0
  && !document.querySelector('.app').classList.contains('is-initial-loading') && !document.querySelector('.initial-loading-overlay.is-visible'), null, { timeout: 60000 });

test('Open Interest and RSI switched on from the drawer show their panels with data', async () => {
  const { page, errors } = await openTerminal();
  await page.click('#btnIndicators');
  await page.waitForSelector('#indicatorsPopover.open #toggleVolume');
  assert.equal(await page.textContent('#indicatorUsage'), '1');
  await page.click('.tools-tab[data-tab="derivatives"]');
  await page.click('#toggleOpenInterest');
  await page.click('.tools-tab[data-tab="technical"]');
  await page.click('#toggleRsi');
  await page.waitForFunction(() => {
    const s = window.KSV_state.state;
    const shown = (id) => { const el = document.getElementById(id); return el && getComputedStyle(el).display !== 'none'; };
    return s.indicators.openInterest && s.indicators.rsi && shown('oiPanel') && shown('rsiPanel')
      && s.derivatives.openInterestAligned.some((p) => Number.isFinite(p.value));
  }, null, { timeout: 15000 });
  assert.equal(await page.getAttribute('#toggleRsi', 'aria-checked'), 'true');
  assert.equal(await page.textContent('#indicatorUsageFooter'), '3 active');
  await page.screenshot({ path: path.join(SHOTS, 'indicators-drawer.png') });
  // The saved workspace brings both panels back after a reload.
  await page.waitForFunction(() => {
    const saved = JSON.parse(localStorage.getItem('ksv_terminal_layout_v1') || '{}');
    return saved.indicators && saved.indicators.openInterest && saved.indicators.rsi;
  }, null, { timeout: 10000 });
  await page.reload({ waitUntil: 'domcontentloaded', timeout: 60000 });
  await ready(page);
  await page.waitForFunction(() => {
    const shown = (id) => { const el = document.getElementById(id); return el && getComputedStyle(el).display !== 'none'; };
    const s = window.KSV_state.state;
    return shown('oiPanel') && shown('rsiPanel') && s.derivatives.openInterestAligned.some((p) => Number.isFinite(p.value));
  }, null, { timeout: 15000 });
  assert.deepEqual(errors, []);
  await page.close();
});

test('the drawer search shows only the matching rows, the empty line for no match, and the current tab when cleared', async () => {
  const { page, errors } = await openTerminal();
  await page.click('#btnIndicators');
  await page.waitForSelector('#indicatorsPopover.open #indicatorSearch');
  await page.click('.tools-tab[data-tab="technical"]');
  // What a user sees: the rendered rows, subheads, panels and the empty line, not the attributes.
  const seen = () => page.evaluate(() => {
    const root = document.getElementById('indicatorsPopover');
    const shown = (el) => el.getClientRects().length > 0;
    return {
      rows: [...root.querySelectorAll('.tools-tab-panel .tools-row')].filter(shown).map((r) => r.getAttribute('data-ind-key')),
      subheads: [...root.querySelectorAll('.tools-subhead')].filter(shown).length,
      panels: [...root.querySelectorAll('.tools-tab-panel')].filter(shown).map((p) => p.getAttribute('data-category')),
      empty: shown(document.getElementById('indicatorsEmpty')),
    };
  });
  const cases = [
    ['liq', { rows: ['m2', 'liquidations', 'vpvrLiq'], subheads: 0, panels: ['market', 'derivatives'], empty: false }],
    ['zzz', { rows: [], subheads: 0, panels: [], empty: true }],
    ['', { rows: ['sma', 'ema', 'bollinger', 'rsi', 'macd', 'mayerMultiple', 'vpvr', 'volatility'], subheads: 0, panels: ['technical'], empty: false }],
  ];
  for (const [query, expected] of cases) {
    await page.fill('#indicatorSearch', query);
    assert.deepEqual(await seen(), expected, `search "${query}"`);
    if (query === 'liq') await page.screenshot({ path: path.join(SHOTS, 'indicators-search.png') });
  }
  // Back on a tab with subheads, clearing shows them again.
  await page.click('.tools-tab[data-tab="derivatives"]');
  await page.fill('#indicatorSearch', 'oi');
  assert.equal((await seen()).subheads, 0);
  await page.fill('#indicatorSearch', '');
  const cleared = await seen();
  assert.deepEqual(cleared.panels, ['derivatives']);
  assert.equal(cleared.subheads, 4);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a stored volume-profile bin count of a billion is clamped at start', async () => {
  const layout = JSON.stringify({ indicators: { vpvr: true }, indicatorParams: { vpvr: { bins: 1e9 }, takerDeltaPctl: { lookback: 1e9 } } });
  const { page, errors } = await openTerminal({ storage: { ksv_terminal_layout_v1: layout } });
  const params = await page.evaluate(() => window.KSV_state.state.indicatorParams);
  assert.equal(params.vpvr.bins, 200);
  assert.equal(params.takerDeltaPctl.lookback, 1000);
  assert.deepEqual(errors, []);
  await page.close();
});

test('an inline bin count of a billion is clamped and the page stays responsive', async () => {
  const { page, errors } = await openTerminal();
  await page.click('#btnIndicators');
  await page.click('.tools-tab[data-tab="technical"]');
  await page.click('#toggleVpvr');
  await page.click('.row-kebab[data-ind-param="vpvr"]');
  const input = page.locator('input[data-param-key="vpvr"][data-param-field="bins"]');
  await input.fill('1000000000');
  await input.press('Enter');
  await input.evaluate((el) => el.dispatchEvent(new Event('change', { bubbles: true })));
  assert.equal(await input.inputValue(), '200');
  const started = Date.now();
  const bins = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(window.KSV_state.state.indicatorParams.vpvr.bins))));
  assert.equal(bins, 200);
  assert.ok(Date.now() - started < 5000, 'the next frame comes');
  assert.deepEqual(errors, []);
  await page.close();
});

test('every panel gear names its indicator as the trader reads it, never its key', async () => {
  const { page, errors } = await openTerminal();
  const gears = await page.$$eval('.panel-settings', (list) => list.map((g) => [g.getAttribute('data-panel-indicator'), g.title, g.getAttribute('aria-label')]));
  assert.ok(gears.length >= 30, `gears installed (${gears.length})`);
  const byKey = Object.fromEntries(gears.map(([key, title]) => [key, title]));
  for (const [key, title] of [['openInterest', 'Configure Open Interest'], ['volume', 'Configure Volume'], ['fearGreed', 'Configure Fear & Greed Index'],
    ['cvd', 'Configure CVD'], ['rsi', 'Configure RSI'], ['communitySlot1', 'Configure Community indicator']]) {
    assert.equal(byKey[key], title, key);
  }
  for (const [key, title, label] of gears) {
    assert.equal(label, title, `${key}: the aria-label says what the title says`);
    assert.ok(!title.includes(key), `${key}: "${title}" shows no code key`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('the panel gear opens the settings popover; a colour and a period change apply', async () => {
  const { page, errors } = await openTerminal();
  await page.click('#btnIndicators');
  await page.click('.tools-tab[data-tab="technical"]');
  await page.click('#toggleRsi');
  await page.waitForSelector('#rsiPanelLabel .panel-settings', { state: 'visible' });
  await page.click('#rsiPanelLabel .panel-settings');
  await page.waitForSelector('#panelIndicatorSettings:not([hidden])');
  assert.equal(await page.textContent('#panelIndicatorSettings .pis-heading'), 'RSI settings');
  const period = page.locator('#panelIndicatorSettings input[data-popover-param-field="period"]');
  await period.fill('1');
  await period.dispatchEvent('change');
  assert.equal(await period.inputValue(), '2');
  await page.click('#panelIndicatorSettings [data-pis-tab="style"]');
  const hex = page.locator('#panelIndicatorSettings input[type="text"][data-panel-appearance-field="color"]');
  await hex.fill('#FF0000');
  await hex.dispatchEvent('change');
  const stored = await page.evaluate(() => ({
    mem: window.KSV_state.state.indicatorAppearance.rsi.color,
    disk: JSON.parse(localStorage.getItem('ksv.indicatorAppearance.v1')).rsi.color,
    period: window.KSV_state.state.indicatorParams.rsi.period,
  }));
  assert.deepEqual(stored, { mem: '#ff0000', disk: '#ff0000', period: 2 });
  await page.screenshot({ path: path.join(SHOTS, 'indicator-popover.png') });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#panelIndicatorSettings', { state: 'hidden' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('the confluence series and the drawer show the same latest score; a stored empty key list gives no score', async () => {
  const { page, errors } = await openTerminal();
  await page.click('#btnConfluence');
  await page.waitForSelector('#confluenceDrawer.open');
  assert.equal(await page.textContent('#confluenceBreakdown'), 'No data yet.');
  await page.click('#toggleConfluence');
  await page.waitForFunction(() => {
    const rec = window.__charts.find((r) => r.id === 'chartConfluenceContainer');
    return rec && rec.series[0] && rec.series[0].data().length > 0 && window.KSV_state.state.derivatives.confluenceLatest
      && document.querySelectorAll('#confluenceBreakdown .confluence-breakdown-row').length === 16;
  }, null, { timeout: 30000 });
  const seen = await page.evaluate(() => {
    const data = window.__charts.find((r) => r.id === 'chartConfluenceContainer').series[0].data();
    const latest = window.KSV_state.state.derivatives.confluenceLatest;
    const rows = [...document.querySelectorAll('#confluenceBreakdown .confluence-breakdown-row')];
    return {
      last: data[data.length - 1].value, latest: latest.value,
      rows: rows.length, keys: Object.keys(latest.breakdown).length,
      bull: rows.filter((r) => r.classList.contains('is-bullish')).length,
      bullVotes: Object.values(latest.breakdown).filter((v) => v.vote > 0).length,
      cycle: document.getElementById('confluenceCycleLabel').textContent,
    };
  });
  assert.ok(Number.isFinite(seen.latest));
  assert.equal(seen.last, seen.latest);
  assert.equal(seen.rows, 16);
  assert.equal(seen.keys, 16);
  assert.equal(seen.bull, seen.bullVotes);
  assert.match(seen.cycle, /^(Bull|Bear) Market — month \d+ of ~(36|12)$/);
  await page.screenshot({ path: path.join(SHOTS, 'confluence-drawer.png') });
  // Every key switched off: no score at all, and the stored list stays empty after a reload.
  await page.evaluate(() => document.querySelectorAll('[data-conf-toggle].active').forEach((b) => b.click()));
  await page.waitForFunction(() => {
    const l = window.KSV_state.state.derivatives.confluenceLatest;
    return l && l.value === undefined && Object.keys(l.breakdown).length === 0;
  }, null, { timeout: 10000 });
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('ksv_terminal_confluence_config_v1')).enabledKeys), []);
  await page.reload({ waitUntil: 'domcontentloaded', timeout: 60000 });
  await ready(page);
  assert.deepEqual(await page.evaluate(() => window.KSV_state.state.confluenceConfig.enabledKeys), []);
  assert.equal(await page.getAttribute('[data-conf-toggle="rsi"]', 'aria-checked'), 'false');
  assert.deepEqual(errors, []);
  await page.close();
});

test('the footer shows the next session change and its timeline popover', async () => {
  const { page, errors } = await openTerminal();
  await page.waitForSelector('#marketSessionsBadge .market-sessions-text', { timeout: 15000 });
  assert.match(await page.textContent('#marketSessionsBadge'), /^(NY|LON|TYO|CME) (opens|closes) (\d+m|\d+h \d+m)$/);
  await page.click('#marketSessionsBadge');
  await page.waitForSelector('#marketSessionsPopover.open');
  const rows = await page.$$eval('#marketSessionsPopover .market-sessions-row', (r) => r.map((x) => x.getAttribute('data-market')));
  assert.deepEqual(rows, ['newyork', 'london', 'tokyo', 'cme']);
  assert.equal(await page.getAttribute('#marketSessionsBadge', 'aria-expanded'), 'true');
  await page.screenshot({ path: path.join(SHOTS, 'market-sessions.png') });
  await page.mouse.click(400, 300);
  await page.waitForSelector('#marketSessionsPopover:not(.open)', { state: 'attached' });
  assert.deepEqual(errors, []);
  await page.close();
});

// The closes the exchange gives for a symbol and timeframe, by candle time.
const closesByTime = (page, symbol, tf) => page.evaluate(async ([s, t]) => {
  const rows = await (await fetch(`https://fapi.binance.com/fapi/v1/klines?symbol=${s}&interval=${t}&limit=1500`)).json();
  return Object.fromEntries(rows.map((r) => [Math.floor(r[0] / 1000), Number(r[4])]));
}, [symbol, tf]);
const overlayState = (page) => page.evaluate(() => {
  const e = window.KSV_state.state.overlays.entries[0];
  const chart = window.__charts.find((r) => r.id === 'chartMain').chart;
  const range = chart.timeScale().getVisibleLogicalRange();
  const first = Math.max(0, Math.round(range.from));
  return {
    tf: e.timeframe, percent: e.lastPercent, mode: chart.priceScale('right').options().mode,
    candles: window.KSV_state.state.market.candles.length, aligned: e.aligned.map((p) => [p.time, Number.isFinite(p.value) ? p.value : null]),
    first, anchor: window.KSV_overlayNormalization.getAnchorValueAtLogicalIndex(e.aligned, first),
    legend: document.querySelector('#mainOverlayLegend .overlay-badge')?.textContent,
  };
});

test('an ETHUSDT overlay starts at the visible range and keeps correct closes over a timeframe change', async () => {
  const { page, errors } = await openTerminal();
  await page.click('#addOverlayBtn');
  await page.click('#overlayDropdown .overlay-dropdown-item[data-symbol="ETHUSDT"]');
  await page.waitForFunction(() => window.KSV_state.state.overlays.entries[0]?.lastPercent != null, null, { timeout: 15000 });
  let o = await overlayState(page);
  assert.equal(o.mode, 2, 'percentage scale');
  assert.equal(o.aligned.length, o.candles);
  const at = o.aligned[o.first];
  assert.equal(at[1], o.anchor, 'the line starts at the first visible bar');
  const last = o.aligned.filter((p) => p[1] !== null).pop()[1];
  assert.ok(Math.abs(o.percent - (last / o.anchor - 1) * 100) < 1e-9);
  assert.match(o.legend, /ETHUSDT[+-]\d+\.\d\d%/);
  let eth = await closesByTime(page, 'ETHUSDT', '4h');
  for (const [t, v] of o.aligned) if (v !== null && eth[t] !== undefined) assert.equal(v, eth[t], `4h close at ${t}`);
  await page.screenshot({ path: path.join(SHOTS, 'overlay-eth.png') });

  await page.selectOption('#timeframe', '1h');
  await page.waitForFunction(() => {
    const s = window.KSV_state.state;
    const e = s.overlays.entries[0];
    const step = s.market.candles.length > 1 ? s.market.candles[1].time - s.market.candles[0].time : 0;
    return step === 3600 && e && e.timeframe === '1h' && e.raw.length && e.aligned.length === s.market.candles.length
      && e.aligned.some((p) => Number.isFinite(p.value)) && e.lastPercent != null;
  }, null, { timeout: 20000 });
  o = await overlayState(page);
  eth = await closesByTime(page, 'ETHUSDT', '1h');
  let matched = 0;
  for (const [t, v] of o.aligned) {
    if (v === null) continue;
    assert.equal(v, eth[t], `1h close at ${t}`);
    matched++;
  }
  assert.ok(matched > 100, `${matched} 1h closes line up`);
  assert.equal(o.aligned[o.first][1], o.anchor);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the comparison list lies over the panel titles below it: every item takes its click, and Escape closes it', async () => {
  const { page, errors } = await openTerminal();
  await page.setViewportSize({ width: 1024, height: 640 });
  // Four panels shrink the price panel until the list reaches over the volume title.
  await page.evaluate(() => ['openInterest', 'fundingRate', 'rsi', 'macd'].forEach((k) => document.querySelector(`[data-ind-key="${k}"] .ind-toggle`).click()));
  await page.evaluate(() => document.getElementById('addOverlayBtn').click());
  await page.waitForFunction(() => {
    const list = document.getElementById('overlayDropdown').getBoundingClientRect();
    const below = [...document.querySelectorAll('.panel-label')].filter((l) => l.offsetParent && l.id !== 'mainPanelLabel')
      .filter((l) => l.getBoundingClientRect().top < list.bottom);
    return below.length >= 1;
  });
  const covered = await page.evaluate(() => [...document.querySelectorAll('#overlayDropdown .overlay-dropdown-item')]
    .filter((item) => {
      const r = item.getBoundingClientRect();
      const list = item.parentElement.getBoundingClientRect();
      const y = r.top + r.height / 2;
      if (y < list.top || y > list.bottom || y > innerHeight) return false;
      return !item.contains(document.elementFromPoint(r.left + 12, y));
    })
    .map((item) => `${item.dataset.symbol} under ${document.elementFromPoint(item.getBoundingClientRect().left + 12, item.getBoundingClientRect().top + 6)?.className}`));
  assert.deepEqual(covered, []);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('overlayDropdown').hidden), true, 'Escape closes the list');
  assert.deepEqual(errors, []);
  await page.close();
});

test('picking an instrument whose closes cannot be loaded adds nothing and says so, readably', async () => {
  const { page, errors } = await openTerminal();
  await page.route('**/fapi/v1/klines?symbol=ETHUSDT*', (route) => route.abort('connectionrefused'));
  await page.click('#addOverlayBtn');
  await page.click('#overlayDropdown .overlay-dropdown-item[data-symbol="ETHUSDT"]');
  await page.waitForFunction(() => document.getElementById('toast').style.display === 'block', null, { timeout: 15000 });
  const seen = await page.evaluate(() => {
    const toast = document.getElementById('toast');
    const b = toast.getBoundingClientRect();
    // Nothing covers the message anywhere along it (the chat launcher sits in the same corner).
    // The toast lets clicks through, so its hit test is made with its pointer events on.
    toast.style.pointerEvents = 'auto';
    const covered = [0.1, 0.3, 0.5, 0.7, 0.9].filter((f) => !toast.contains(document.elementFromPoint(b.left + b.width * f, b.top + b.height / 2)));
    toast.style.pointerEvents = '';
    return { text: toast.textContent, covered, entries: window.KSV_state.state.overlays.entries.length };
  });
  assert.deepEqual(seen, { text: 'Não foi possível carregar ETHUSDT', covered: [], entries: 0 });
  await page.screenshot({ path: path.join(SHOTS, 'overlay-load-failed.png') });
  assert.deepEqual(errors.filter((e) => !/ERR_CONNECTION_REFUSED/.test(e)), []);
  await page.close();
});

test('the market-context watchlist shows rows, moves with a ticker frame, and a row click switches the market', async () => {
  const { page, errors } = await openTerminal();
  await page.waitForSelector('#marketContextPanel:not([hidden]) tr[data-row-key="spx"]', { timeout: 15000 });
  const keys = await page.$$eval('#marketContextBody tr', (rows) => rows.map((r) => r.getAttribute('data-row-key')));
  assert.deepEqual(keys.slice(0, 3), ['btc', 'eth', 'sol']);
  assert.ok(keys.includes('btc_dominance') && keys.includes('paxg') && keys.includes('tsll'));
  assert.match(await page.textContent('tr[data-row-key="btc_dominance"] .market-context__last'), /^\d+\.\d\d%$/);
  // The equity poll answered the second list from the exchange's 24-hour ticker.
  await page.waitForFunction(() => /^[+-]?\d+\.\d\d%$/.test(document.querySelector('tr[data-row-key="ddog"] .market-context__change').textContent), null, { timeout: 15000 });
  await fixtures.exchange.waitForStream('nvdausdt@ticker');
  const conn = await fixtures.exchange.waitForStream('btcusdt@ticker');
  assert.match(conn.path, /^\/market\/stream\?streams=nvdausdt@ticker\/googlusdt@ticker\//);
  // The frame rewrites the row's cells in place: every row keeps its element, no node comes in.
  await page.evaluate(() => {
    window.__rowsBefore = [...document.querySelectorAll('#marketContextBody tr')];
    window.__bodyAdded = 0;
    new MutationObserver((list) => { for (const m of list) window.__bodyAdded += m.addedNodes.length; })
      .observe(document.getElementById('marketContextBody'), { childList: true, subtree: true });
  });
  fixtures.exchange.pushTicker('NVDAUSDT', { c: '1234.5', P: '-0.250' });
  await page.waitForFunction(() => document.querySelector('tr[data-row-key="nvda"] .market-context__last').textContent === '1,234.50', null, { timeout: 10000 });
  assert.equal(await page.textContent('tr[data-row-key="nvda"] .market-context__change'), '-0.25%');
  assert.deepEqual(await page.evaluate(() => ({
    added: window.__bodyAdded,
    kept: [...document.querySelectorAll('#marketContextBody tr')].every((tr, i) => tr === window.__rowsBefore[i]),
  })), { added: 0, kept: true });
  assert.ok(await page.$eval('tr[data-row-key="btc"]', (r) => r.classList.contains('is-active')));
  // The loading overlay fades out over the workspace after it is revealed.
  await page.waitForFunction(() => getComputedStyle(document.getElementById('initialLoadingOverlay')).visibility === 'hidden', null, { timeout: 15000 });
  await page.screenshot({ path: path.join(SHOTS, 'market-context.png') });

  await page.click('tr[data-row-key="eth"] .market-context__symbol');
  await page.waitForFunction(() => {
    const s = window.KSV_state.state;
    const last = s.market.candles[s.market.candles.length - 1];
    return s.market.symbol === 'ETHUSDT' && last && last.close < 20000
      && document.querySelector('tr[data-row-key="eth"]').classList.contains('is-active');
  }, null, { timeout: 20000 });
  assert.equal(await page.inputValue('#symbolSelect'), 'ETHUSDT');
  // The Config switch hides the panel and keeps the choice.
  await page.click('#btnTools');
  await page.click('#toggleMarketContextPanel');
  await page.waitForSelector('#marketContextPanel[hidden]', { state: 'attached' });
  assert.equal(await page.evaluate(() => localStorage.getItem('ksv_market_context_visible')), '0');
  assert.deepEqual(errors, []);
  await page.close();
});

// The texts painted on each chart's time axis (the strip along its bottom), by chart container id.
const recordTimeAxisTexts = () => {
  window.__timeAxisTexts = {};
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    const owner = this.canvas && this.canvas.closest && this.canvas.closest('[id]');
    const box = this.canvas.getBoundingClientRect();
    const chart = owner && owner.getBoundingClientRect();
    if (chart && box.height < 40 && box.width > chart.width / 2 && box.bottom >= chart.bottom - 1) {
      (window.__timeAxisTexts[owner.id] ||= []).push(String(text));
    }
    return fillText.call(this, text, ...rest);
  };
};

test('the cycle comparison opens with data; a failed first opening is retried on the next', async () => {
  const { page, errors } = await openTerminal({ init: recordTimeAxisTexts });
  const requests = () => fixtures.site.market.requests.filter((r) => r.endpoint === 'dca-calculator').length;
  const before = requests();
  failNextDca = true;
  await page.click('#btnCycles');
  await page.waitForSelector('#cyclesPopover.open .cycles-item[data-cycle-slug="after-halving-comparison"]');
  assert.equal(await page.textContent('#cyclesSelectedCount'), '0/2 selected');
  await page.click('.cycles-item[data-cycle-slug="after-halving-comparison"]');
  await page.waitForFunction(() => document.querySelector('.cycles-slot .cycles-slot__state')?.textContent === 'Cycle data is temporarily unavailable.', null, { timeout: 15000 });
  assert.equal(requests() - before, 1);
  // A second click closes it, a third opens it again and asks again.
  await page.click('.cycles-item[data-cycle-slug="after-halving-comparison"]');
  await page.waitForSelector('#cyclesPanel', { state: 'hidden' });
  await page.click('.cycles-item[data-cycle-slug="after-halving-comparison"]');
  await page.click('.cycles-item[data-cycle-slug="from-low-to-low-comparison"]');
  await page.waitForFunction(() => {
    const recs = window.__charts.filter((r) => r.id && r.id.startsWith('cyclesChart-'));
    return recs.length >= 2 && recs.slice(-2).every((r) => r.series.length === 4 && r.series.every((s) => s.data().length > 0));
  }, null, { timeout: 20000 });
  assert.equal(requests() - before, 2, 'one more request served both charts');
  const seen = await page.evaluate(() => {
    const rec = window.__charts.filter((r) => r.id === 'cyclesChart-after-halving-comparison').pop();
    const ref = Date.UTC(2020, 0, 1) / 1000;
    return {
      slots: [...document.querySelectorAll('.cycles-slot')].map((s) => s.getAttribute('data-cycle-slug')),
      count: document.getElementById('cyclesSelectedCount').textContent,
      atEvent: rec.series.map((s) => (s.data().find((p) => p.time === ref) || {}).value),
      state: document.querySelector('.cycles-slot .cycles-slot__state').hidden,
      legend: [...document.querySelectorAll('.cycles-slot[data-cycle-slug="after-halving-comparison"] .cycles-legend__item')].map((b) => b.textContent),
      // Each chart fitted to its content: every day of every cycle in view, the event's line shown.
      unseen: window.__charts.filter((r) => r.id && r.id.startsWith('cyclesChart-')).slice(-2).flatMap((r) => {
        const view = r.chart.timeScale().getVisibleLogicalRange();
        const days = Math.max(...r.series.map((x) => x.data().length));
        const line = document.querySelector(`.cycles-slot[data-cycle-slug="${r.id.slice('cyclesChart-'.length)}"] .cycles-slot__ref`);
        return [view.from > 0 ? `${r.id}: the first ${Math.ceil(view.from)} days out of view` : null,
          view.to < days - 1 ? `${r.id}: the view ends at ${view.to} of ${days}` : null,
          line.hidden ? `${r.id}: no event line` : null].filter(Boolean);
      }),
    };
  });
  assert.deepEqual(seen.slots, ['after-halving-comparison', 'from-low-to-low-comparison']);
  assert.equal(seen.count, '2/2 selected');
  assert.deepEqual(seen.atEvent, [63850, 63850, 63850, 63850]);
  assert.equal(seen.state, true);
  assert.deepEqual(seen.legend, ['2012', '2016', '2020', '2024']);
  assert.deepEqual(seen.unseen, []);
  await page.click('#btnCyclesDrawerClose');
  // The crosshair over the first chart shows the tooltip with every cycle.
  const box = await page.locator('#cyclesChart-after-halving-comparison').boundingBox();
  await page.mouse.move(box.x + box.width * 0.45, box.y + box.height * 0.5);
  await page.waitForSelector('.cycles-slot[data-cycle-slug="after-halving-comparison"] .cycles-slot__tooltip:not([hidden])', { timeout: 5000 });
  const head = await page.textContent('.cycles-slot[data-cycle-slug="after-halving-comparison"] .cycles-tip__head');
  assert.match(head, /^[+-]?\d+ days$/);
  // The time axis counts days from the event as the tooltip does, its crosshair label included:
  // the dates of the synthetic axis mean nothing.
  const axis = await page.waitForFunction((h) => {
    const texts = window.__timeAxisTexts['cyclesChart-after-halving-comparison'] || [];
    return texts.includes(h) && texts;
  }, head, { timeout: 5000 }).then((r) => r.jsonValue(), () => page.evaluate(() => window.__timeAxisTexts['cyclesChart-after-halving-comparison'] || []));
  assert.ok(axis.length > 3 && axis.every((t) => /^[+-]?\d+ days$/.test(t)), `time-axis labels ${JSON.stringify(axis)} (tooltip ${head})`);
  await page.screenshot({ path: path.join(SHOTS, 'cycles-panel.png') });
  assert.deepEqual(errors, []);
  await page.close();
});

// Pixels of each cycle colour on the slot's pane canvases and the number of painted pixels on its
// price-axis canvas (the one at the right edge), read from the canvases themselves.
const cyclePaint = (page, slug) => page.evaluate((s) => {
  const colours = [[0x4f, 0x7c, 0xff], [0x27, 0xcf, 0xb0], [0xd6, 0x6b, 0xda], [0xff, 0x9b, 0x4a]];
  const chartEl = document.getElementById(`cyclesChart-${s}`);
  const box = chartEl.getBoundingClientRect();
  const canvases = [...chartEl.querySelectorAll('canvas')].filter((c) => c.width > 0 && c.height > 0);
  const lines = colours.map(() => 0);
  let axis = 0;
  for (const c of canvases) {
    const r = c.getBoundingClientRect();
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const isPane = r.width > box.width / 2 && r.height > box.height / 2;
    const isPriceAxis = !isPane && r.height > box.height / 2 && r.right >= box.right - 1;
    for (let i = 0; i < data.length; i += 4) {
      if (isPane) {
        colours.forEach(([R, G, B], k) => {
          if (Math.abs(data[i] - R) < 24 && Math.abs(data[i + 1] - G) < 24 && Math.abs(data[i + 2] - B) < 24) lines[k]++;
        });
      } else if (isPriceAxis && data[i + 3] > 0 && data[i] + data[i + 1] + data[i + 2] > 200) axis++;
    }
  }
  return { lines, axis };
}, slug);

test('the cycle comparison draws its lines and axes right beside the chart stack, also when the browser language is no language tag', async () => {
  // WebKitGTK reports the C or POSIX system locale as the language "C".
  const { page, errors } = await openTerminal({
    init: () => Object.defineProperty(Navigator.prototype, 'language', { configurable: true, get: () => 'C' }),
  });
  assert.equal(await page.evaluate(() => navigator.language), 'C');
  await page.click('#btnCycles');
  await page.click('.cycles-item[data-cycle-slug="from-low-to-low-comparison"]');
  await page.waitForSelector('.cycles-slot[data-cycle-slug="from-low-to-low-comparison"] .cycles-slot__state', { state: 'hidden' });
  await page.click('#btnCyclesDrawerClose');
  // Two frames: the library paints on the next animation frame.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const paint = await cyclePaint(page, 'from-low-to-low-comparison');
  assert.ok(paint.lines.every((n) => n > 50), `pixels per cycle line: ${paint.lines}`);
  assert.ok(paint.axis > 200, `price-axis text pixels: ${paint.axis}`);
  await page.screenshot({ path: path.join(SHOTS, 'cycles-panel-c-locale.png') });
  // 46 % of the main area, 10 px right of the chart stack; the watchlist gives way meanwhile.
  const boxes = () => page.evaluate(() => {
    const r = (id) => {
      const el = document.getElementById(id);
      const b = el.getBoundingClientRect();
      return el.getClientRects().length ? { left: b.left, right: b.right, width: b.width } : null;
    };
    return { main: r('main'), shell: r('shell'), panel: r('cyclesPanel'), watchlist: r('marketContextPanel') };
  });
  const open = await boxes();
  assert.ok(Math.abs(open.panel.width - 0.46 * open.main.width) <= 1, JSON.stringify(open));
  assert.ok(Math.abs(open.panel.left - open.shell.right - 10) <= 1, JSON.stringify(open));
  assert.equal(open.watchlist, null);
  await page.click('.cycles-slot[data-cycle-slug="from-low-to-low-comparison"] .cycles-slot__close');
  await page.waitForSelector('#cyclesPanel', { state: 'hidden' });
  const closed = await boxes();
  assert.ok(closed.watchlist && closed.watchlist.left >= closed.shell.right - 1, JSON.stringify(closed));
  assert.deepEqual(errors, []);
  await page.close();
});

// The watchlist's menu shows while hovered; the comparison's close button lies right over its
// trigger, so the pointer that closed the comparison rests on the trigger once it is gone.
test('the click that closes the cycle comparison does not open the watchlist menu under it; a move onto the menu does', async () => {
  const { page, errors } = await openTerminal();
  const box = (sel) => page.evaluate((s) => {
    const el = document.querySelector(s);
    if (!el || !el.getClientRects().length) return null;
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }, sel);
  const menuShown = () => page.evaluate(() => getComputedStyle(document.querySelector('.market-context__menu-list')).display !== 'none');
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const trigger = await box('#marketContextMenuTrigger');
  await page.click('#btnCycles');
  await page.click('.cycles-item[data-cycle-slug="after-halving-comparison"]');
  await page.waitForSelector('.cycles-slot[data-cycle-slug="after-halving-comparison"] .cycles-slot__state', { state: 'hidden' });
  await page.click('#btnCyclesDrawerClose');
  await page.waitForFunction(() => !document.querySelector('#cyclesPopover.open'));
  const close = await box('.cycles-slot[data-cycle-slug="after-halving-comparison"] .cycles-slot__close');
  const x0 = Math.max(trigger.left, close.left), x1 = Math.min(trigger.right, close.right);
  const y0 = Math.max(trigger.top, close.top), y1 = Math.min(trigger.bottom, close.bottom);
  assert.ok(x1 - x0 >= 2 && y1 - y0 >= 2, `the close button lies over the menu trigger: ${JSON.stringify({ trigger, close })}`);
  const p = { x: Math.round((x0 + x1) / 2), y: Math.round((y0 + y1) / 2) };
  await page.mouse.move(p.x - 40, p.y + 30);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.up();
  await page.waitForSelector('#cyclesPanel', { state: 'hidden' });
  await page.waitForSelector('#marketContextPanel:not([hidden])');
  await frames();
  await frames();
  assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.id, [p.x, p.y]), 'marketContextMenuTrigger', 'the pointer rests on the trigger');
  assert.equal(await menuShown(), false, 'the menu stays shut under the pointer that closed the comparison');
  await page.screenshot({ path: path.join(SHOTS, 'cycles-closed-over-menu.png') });
  // Moved onto the trigger, the pointer opens the menu as a hover does; off it, the menu shuts.
  await page.mouse.move(p.x + 1, p.y);
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.market-context__menu-list')).display !== 'none', null, { timeout: 5000 });
  await page.mouse.move(p.x - 200, p.y + 300);
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.market-context__menu-list')).display === 'none', null, { timeout: 5000 });
  assert.deepEqual(errors, []);
  await page.close();
});

// The labels painted on the axes of each cycle chart at their last paint: on the time axis (the
// strip along the foot) where each one starts and ends (the library centres them on their ticks),
// on the price axis (the strip at the right) the height of each; a label in a transparent colour
// is not painted. Each canvas keeps its own paint, which a clear or a fill of the whole of it starts.
const recordCycleAxisLabels = () => {
  window.__cycleAxis = {};
  const axisOf = (ctx) => {
    const c = ctx.canvas;
    const owner = c && c.closest && c.closest('[id^="cyclesChart-"]');
    if (!owner) return null;
    const box = c.getBoundingClientRect();
    const chart = owner.getBoundingClientRect();
    const n = [...owner.querySelectorAll('canvas')].indexOf(c);
    if (box.height < 40 && box.width > chart.width / 2 && box.bottom >= chart.bottom - 1) return { id: `${owner.id}#time#${n}`, width: box.width };
    if (box.height > chart.height / 2 && box.left > chart.left + chart.width / 2) return { id: `${owner.id}#price#${n}`, height: box.height };
    return null;
  };
  const proto = CanvasRenderingContext2D.prototype;
  const fillText = proto.fillText;
  const fillRect = proto.fillRect;
  const clearRect = proto.clearRect;
  const reset = function (x, y, w) {
    const a = axisOf(this);
    if (a && x <= 0 && y <= 0 && w * (this.getTransform().a || 1) >= this.canvas.width - 1) window.__cycleAxis[a.id] = [];
  };
  proto.fillRect = function (...args) { reset.apply(this, args); return fillRect.apply(this, args); };
  proto.clearRect = function (...args) { reset.apply(this, args); return clearRect.apply(this, args); };
  proto.fillText = function (text, x, y, ...rest) {
    const a = axisOf(this);
    const style = String(this.fillStyle);
    const painted = !/^rgba\(.*,\s*0\)$/.test(style) && style !== 'transparent';
    if (a && painted) {
      const w = this.measureText(String(text)).width;
      const left = this.textAlign === 'center' ? x - w / 2 : this.textAlign === 'right' || this.textAlign === 'end' ? x - w : x;
      const scale = this.getTransform().d || 1;
      (window.__cycleAxis[a.id] ||= []).push({ text: String(text), left, right: left + w, width: a.width, y: y * scale, height: a.height });
    }
    return fillText.call(this, text, x, y, ...rest);
  };
};

test('the cycle comparisons label their axes over the whole range drawn, no day label cut at either end, the right offset kept', async () => {
  const { page, errors } = await openTerminal({ init: recordCycleAxisLabels });
  await page.click('#btnCycles');
  await page.waitForSelector('#cyclesPopover.open .cycles-item[data-cycle-slug="from-low-to-low-comparison"]');
  const slugs = ['from-low-to-low-comparison', 'after-halving-comparison'];
  for (const slug of slugs) await page.click(`.cycles-item[data-cycle-slug="${slug}"]`);
  await page.click('#btnCyclesDrawerClose');
  for (const [width, height] of [[1600, 1000], [1024, 640]]) {
    await page.setViewportSize({ width, height });
    for (const slug of slugs) {
      const id = `cyclesChart-${slug}`;
      await page.waitForFunction((i) => Object.keys(window.__cycleAxis).some((k) => k.startsWith(`${i}#time#`)
        && window.__cycleAxis[k].some((l) => /days$/.test(l.text))), id, { timeout: 15000 });
      // The labels of each axis's canvases, once the slot's size and labels hold for a few frames.
      const seen = await page.evaluate(async (i) => {
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        const labelsOf = (axis) => Object.entries(window.__cycleAxis).filter(([k]) => k.startsWith(`${i}#${axis}#`)).flatMap(([, v]) => v);
        let last = '';
        for (let same = 0; same < 4;) {
          await frame();
          const now = JSON.stringify({ time: labelsOf('time'), price: labelsOf('price') });
          same = now === last ? same + 1 : 0;
          last = now;
        }
        const rec = window.__charts.filter((r) => r.id === i).pop();
        const o = rec.chart.options().timeScale;
        return { ...JSON.parse(last), pane: rec.chart.paneSize().height, rightOffset: o.rightOffset, fixRight: o.fixRightEdge };
      }, id);
      const text = `${slug} at ${width}x${height}: ${JSON.stringify(seen)}`;
      const days = seen.time.filter((l) => /days$/.test(l.text));
      assert.ok(days.length >= 3, `the axis reads days over its range: ${text}`);
      for (const l of days) assert.ok(l.left >= -0.5 && l.right <= l.width + 0.5, `"${l.text}" lies whole on the axis: ${text}`);
      // The first plotted day (the event, or the earliest day before it) carries a label.
      assert.ok(days.some((l) => l.left < 40), `the first day's label at the left end: ${text}`);
      assert.deepEqual([seen.rightOffset, seen.fixRight], [3, false], `the time scale keeps its right offset: ${text}`);
      // The price axis reads dollars from the foot of the pane to its top, nowhere blank for long.
      const ys = seen.price.filter((l) => /^\$/.test(l.text) && l.y <= seen.pane).map((l) => l.y).sort((a, b) => a - b);
      assert.ok(ys.length >= 4, `price labels: ${text}`);
      assert.ok(ys[0] <= seen.pane * 0.25 && ys[ys.length - 1] >= seen.pane * 0.75, `they run from the top of the pane to its foot: ${text}`);
      const gaps = ys.slice(1).map((y, k) => y - ys[k]);
      assert.ok(Math.max(...gaps) <= seen.pane * 0.3, `with no long blank between them (${gaps}): ${text}`);
      for (const y of ys) assert.ok(y >= 5 && y <= seen.pane - 5, `each whole in the pane's height: ${text}`);
    }
    await page.screenshot({ path: path.join(SHOTS, `cycles-panel-axes-${width}x${height}.png`) });
  }
  assert.deepEqual(errors, []);
  await page.close();
});
