import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage, plain } from './helpers/load-scripts.mjs';
import { fakeActions } from './helpers/fake-actions.mjs';

const H4 = 14400;
const KEY = 'ksv_terminal_replay_session_v1';
const FILES = ['js/ui/drawer-shell.js', 'js/core/storage-policy.js', 'js/core/engine-context.js', 'js/core/replay-engine.js', 'js/core/replay-presets.js',
  'js/utils/formatters.js', 'js/ui/templates.js', 'js/ui/chart-pick.js', 'js/ui/replay-toolbar.js', 'js/ui/replay-date-fields.js', 'js/ui/replay-ui.js'];
const PAGE = `<!DOCTYPE html><html><body><div class="main">
  <select id="timeframe"><option>1h</option><option selected>4h</option><option>1d</option></select>
  <button id="btnReplay"></button></div></body></html>`;
const BASE = 118000 * H4; // on the 4h grid
const COVID = Date.UTC(2020, 2, 5) / 1000;

// The exchange: every 4h candle of the asked window (at most `limit`), priced by its time.
function exchange() {
  const calls = [];
  return {
    calls,
    async fetchBinanceKlinesRange(q) {
      calls.push(q);
      const out = [];
      const step = { '1h': 3600, '4h': H4, '1d': 86400 }[q.interval];
      for (let t = Math.ceil(q.startTimeMs / 1000 / step) * step; t * 1000 <= q.endTimeMs && out.length < q.limit; t += step) {
        out.push({ time: t, open: 100, high: 101, low: 99, close: 100 + (t % 7), volume: 1 });
      }
      return out;
    },
  };
}

// A page with the replay drawer and toolbar mounted, a real replay engine and a fake facade.
function page({ session = memoryStorage(), symbol = 'BTCUSDT', url } = {}) {
  const w = loadScripts(FILES, { dom: PAGE, sessionStorage: session, url });
  w.KSV_templates.mountReplayDrawer();
  w.KSV_templates.mountReplayToolbar();
  const live = Array.from({ length: 300 }, (_, i) => ({ time: BASE - (300 - i) * H4, open: 1, high: 1, low: 1, close: 1, volume: 1 }));
  const state = {
    market: { liveCandles: live, candles: live },
    live: { currentCandle: null },
    history: { enabled: false },
    derivatives: { openInterestRaw: [{ time: 1, value: 5 }], openInterestAligned: [{ time: 1, value: 5 }], lastQuery: { days: 9 }, loading: false },
    replay: { active: false, playing: false, speed: 1, baseStepMs: 800, timer: null, source: 'live', presetCandles: null, candles: null, cursorTimeSec: null, startTimeSec: null },
  };
  const toasts = [];
  const coverage = [];
  const ex = exchange();
  const engine = w.KSV_replayEngine.createReplayEngine({ getState: () => state, rebuildDerivedSeries() {} });
  const actions = {
    getState: () => state,
    replayEngine: engine,
    timeframeSelect: w.document.getElementById('timeframe'),
    getCurrentSymbol: () => symbol,
    intervalToSeconds: (tf) => ({ '1h': 3600, '4h': H4, '1d': 86400 }[tf]),
    fetchBinanceKlinesRange: ex.fetchBinanceKlinesRange,
    ensureDerivativesCoverageForCandles: async (o) => { coverage.push(o.candles.length); },
    showToast: (m) => toasts.push(m),
    closeAllPopovers() {}, closeAllDrawers() {},
  };
  w.KSV_actions = fakeActions(actions);
  const ui = w.KSV_replayUi.createReplayUi({ raf: (f) => f(), now: () => 1e12 });
  return { w, ui, state, toasts, coverage, ex, engine, session, byId: (id) => w.document.getElementById(id) };
}

test('a historic start fetches the episode with its lead-in, holds the live indicator data and writes the session', async () => {
  const p = page();
  p.ui.bind({});
  p.byId('timeframe').value = '1h';
  const hint = () => p.byId('replayStatusHint').textContent;
  assert.equal(hint(), 'Pick a historic moment to start.');
  p.byId('replayDrawer').querySelector('[data-historic-preset="covid-crash"]').click();
  assert.equal(p.byId('replayHistoricTimeframePicker').hidden, false);
  assert.equal(p.byId('replayStartBtn').disabled, true, 'no timeframe yet');
  assert.equal(hint(), 'Pick a historic moment to start.', 'the picker that opened asks for the timeframe');
  p.byId('replayDrawer').querySelector('[data-historic-timeframe="4h"]').click();
  assert.equal(p.byId('replayStartBtn').disabled, false);
  assert.equal(hint(), 'Pick a historic moment to start.');
  p.byId('replayDrawer').querySelector('[data-replay-mode="manual"]').click();
  assert.equal(hint(), 'Pick a point to start.');
  p.byId('replayDrawer').querySelector('[data-replay-mode="preset"]').click();
  assert.equal(hint(), 'Pick a historic moment to start.', 'switching clears the choice');
  p.byId('replayDrawer').querySelector('[data-historic-preset="covid-crash"]').click();
  p.byId('replayDrawer').querySelector('[data-historic-timeframe="4h"]').click();
  assert.equal(await p.ui.startPreset('covid-crash', '4h'), true);
  assert.equal(p.ex.calls.length, 1);
  assert.equal(p.ex.calls[0].startTimeMs, (COVID - 150 * H4) * 1000);
  assert.equal(p.state.replay.active, true);
  assert.equal(p.state.replay.source, 'preset');
  assert.equal(p.state.market.candles.length, 151);
  assert.equal(p.state.market.liveCandles.length, 300, 'the live history stays');
  assert.equal(p.byId('timeframe').value, '4h', 'the select shows the episode timeframe');
  assert.deepEqual(plain(p.state.replay.derivativesBeforePreset), { openInterestRaw: [{ time: 1, value: 5 }], openInterestAligned: [{ time: 1, value: 5 }], lastQuery: { days: 9 } });
  assert.deepEqual(p.coverage, [p.state.replay.presetCandles.length]);
  assert.ok(p.byId('replayToolbar').classList.contains('open'));
  assert.equal(p.byId('replayCounter').textContent, '1/91');
  const record = JSON.parse(p.session.getItem(KEY));
  assert.deepEqual(plain({ ...record, viewport: undefined }), {
    version: 1, source: 'preset', symbol: 'BTCUSDT', timeframe: '4h', presetId: 'covid-crash', cursorTimeSec: COVID,
    startTimeSec: COVID, sourceStartTimeSec: COVID - 150 * H4, sourceEndTimeSec: Date.UTC(2020, 2, 20) / 1000, speed: 1,
    previousTimeframe: '1h',
  });

  // Exit puts the chart's timeframe back and forgets the session.
  p.byId('replayExitBtn').click();
  assert.equal(p.state.replay.active, false);
  assert.equal(p.byId('timeframe').value, '1h');
  assert.equal(p.session.getItem(KEY), null);
  assert.equal(p.byId('replayToolbar').classList.contains('open'), false);
  assert.deepEqual(plain(p.state.derivatives.openInterestRaw), [{ time: 1, value: 5 }]);
});

test('historic moments need BTCUSDT', async () => {
  const p = page({ symbol: 'ETHUSDT' });
  p.ui.bind({});
  p.byId('replayDrawer').querySelector('[data-historic-preset="ftx-collapse"]').click();
  assert.deepEqual(p.toasts, ['Historic moments require the BTCUSDT symbol \u2014 switch symbol and try again.']);
  assert.equal(p.byId('replayHistoricTimeframePicker').hidden, true);
  assert.equal(await p.ui.startPreset('ftx-collapse', '4h'), false);
  assert.equal(p.ex.calls.length, 0);
});

test('a saved session comes back paused at the same candle and speed', async () => {
  const first = page();
  first.ui.bind({});
  await first.ui.startPreset('covid-crash', '4h');
  for (let i = 0; i < 7; i++) first.engine.stepForward();
  first.engine.setSpeed(20);
  first.ui.saveSession(true);
  const saved = first.session.getItem(KEY);

  const again = page({ session: memoryStorage({ initial: { [KEY]: saved } }) });
  again.ui.bind({});
  assert.equal(await again.ui.restoreSession(), true);
  const r = again.state.replay;
  assert.deepEqual(plain([r.active, r.playing, r.source, r.speed, r.startTimeSec, r.cursorTimeSec]), [true, false, 'preset', 20, COVID, COVID + 7 * H4]);
  assert.equal(again.state.market.candles.length, 158);
  assert.equal(again.byId('replayCounter').textContent, '8/91');
  assert.equal(again.ex.calls[0].startTimeMs, (COVID - 150 * H4) * 1000, 'the whole source window is fetched again');
  assert.ok(again.state.replay.derivativesBeforePreset);
  again.byId('replayExitBtn').click();
  assert.equal(again.byId('timeframe').value, '4h', 'back to the timeframe the chart had before the episode');
});

test('a corrupt, foreign or unusable session record restores nothing', async () => {
  const good = { version: 1, source: 'live', symbol: 'BTCUSDT', timeframe: '4h', presetId: null, cursorTimeSec: BASE - 50 * H4,
    startTimeSec: BASE - 60 * H4, sourceStartTimeSec: BASE - 300 * H4, sourceEndTimeSec: BASE - H4, speed: 2, previousTimeframe: null, viewport: null };
  const rows = [
    // [stored text, record kept afterwards]
    ['{not json', true],
    [JSON.stringify([good]), true],
    [JSON.stringify({ ...good, version: 2 }), true],
    [JSON.stringify({ ...good, source: 'scripted' }), true],
    [JSON.stringify({ ...good, cursorTimeSec: 'soon' }), true],
    [JSON.stringify({ ...good, timeframe: '2h' }), true],
    [JSON.stringify({ ...good, symbol: 'ETHUSDT' }), false],
  ];
  for (const [text, kept] of rows) {
    const p = page({ session: memoryStorage({ initial: { [KEY]: text } }) });
    p.ui.bind({});
    assert.equal(await p.ui.restoreSession(), false, text);
    assert.equal(p.state.replay.active, false, text);
    assert.equal(p.ex.calls.length, 0, text);
    assert.equal(p.session.getItem(KEY) !== null, kept, text);
  }
  // The same record, sound, does restore; with replayPreset in the address it is left alone.
  const ok = page({ session: memoryStorage({ initial: { [KEY]: JSON.stringify(good) } }) });
  ok.ui.bind({});
  assert.equal(await ok.ui.restoreSession(), true);
  assert.deepEqual(plain([ok.state.replay.source, ok.state.replay.cursorTimeSec, ok.state.replay.speed]), ['live', good.cursorTimeSec, 2]);
  const skipped = page({ session: memoryStorage({ initial: { [KEY]: JSON.stringify(good) } }), url: 'http://127.0.0.1:8765/?replayPreset=nope' });
  skipped.ui.bind({});
  assert.equal(await skipped.ui.restoreSession(), false);
  // A point that is no longer among the candles tells the user.
  const gone = page({ session: memoryStorage({ initial: { [KEY]: JSON.stringify({ ...good, cursorTimeSec: good.cursorTimeSec + 17 }) } }) });
  gone.ui.bind({});
  assert.equal(await gone.ui.restoreSession(), false);
  assert.deepEqual(gone.toasts, ['Saved replay candles are no longer available for this exact point.']);
});

test('the session is written at most once a second while playing, and at once when forced', () => {
  const p = page();
  let t = 1e12;
  const ui = p.w.KSV_replayUi.createReplayUi({ raf: (f) => f(), now: () => t });
  ui.bind({});
  p.engine.start(p.state.market.liveCandles[200].time);
  assert.equal(ui.saveSession(false), true);
  t += 400;
  p.engine.stepForward();
  assert.equal(ui.saveSession(false), false);
  assert.equal(JSON.parse(p.session.getItem(KEY)).cursorTimeSec, p.state.market.liveCandles[200].time);
  assert.equal(ui.saveSession(true), true);
  assert.equal(JSON.parse(p.session.getItem(KEY)).cursorTimeSec, p.state.market.liveCandles[201].time);
  t += 1000;
  assert.equal(ui.saveSession(false), true);
});

test('a custom point picked on the chart starts a replay of the live history there', async () => {
  const p = page();
  let pending = null;
  p.w.KSV_keyDispatch = { register: () => () => {}, RANK: { replay: 80, drawer: 50 }, setPendingPick: (s) => { pending = s; }, hasPendingPick: () => !!pending, takeChartClick() {} };
  p.ui.bind({});
  p.byId('replayDrawer').querySelector('[data-replay-mode="manual"]').click();
  assert.equal(p.byId('replayStatusHint').textContent, 'Pick a point to start.');
  assert.equal(p.byId('replayStartBtn').disabled, true);
  p.byId('replayPickPointBtn').click();
  assert.equal(p.byId('replayPickPointBtn').textContent, 'Click on the chart...');
  assert.ok(p.byId('replayPickPointBtn').classList.contains('picking'));
  const t = p.state.market.liveCandles[250].time;
  pending.onPick({ time: t + 60, x: 10, y: 10 });
  assert.equal(p.byId('replayPickPointBtn').textContent, 'Pick point on chart');
  assert.equal(p.byId('replayStartBtn').disabled, false);
  assert.match(p.byId('replayDateTimeInput').value, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/);
  await p.ui.startManual();
  assert.equal(p.state.replay.active, true);
  assert.equal(p.state.replay.source, 'live');
  assert.equal(p.state.replay.cursorTimeSec, p.state.market.liveCandles[251].time, 'between two candles: the later one');
  assert.equal(p.byId('replayCounter').textContent, '1/49');

  // Quick buttons count from the last confirmed candle.
  const live = p.state.market.liveCandles;
  const rows = [['candles', live[live.length - 101].time], ['day', live.at(-1).time - 86400], ['week', live.at(-1).time - 604800]];
  for (const [kind, expected] of rows) {
    p.byId('replayDrawer').querySelector(`[data-replay-quick="${kind}"]`).click();
    assert.equal(p.ui.section.manualTime, expected, kind);
  }
});

test('context loads: 150 earlier candles are prepended, later ones at the live edge are reported missing', async () => {
  const p = page();
  p.ui.bind({});
  await p.ui.startPreset('covid-crash', '4h');
  const firstBefore = p.state.replay.presetCandles[0].time;
  await p.ui.loadContext('before');
  assert.equal(p.state.replay.presetCandles.length, 241 + 150);
  assert.equal(p.state.replay.presetCandles[0].time, firstBefore - 150 * H4);
  assert.equal(p.state.replay.cursorTimeSec, COVID, 'the cursor stays');
  assert.equal(p.byId('replayContextStatus').textContent, '150 earlier candles loaded. Pan left to view them.');
  assert.ok(p.session.getItem(KEY), 'saved after a context load');
  p.byId('replayExitBtn').click();

  const live = page();
  live.ui.bind({});
  live.engine.start(live.state.market.liveCandles[290].time);
  const ui = live.w.KSV_replayUi.createReplayUi({ raf: (f) => f(), now: () => (live.state.market.liveCandles.at(-1).time + 60) * 1000 });
  await ui.loadContext('after');
  assert.equal(live.byId('replayContextStatus').textContent, 'There are no later candles available yet.');
  assert.equal(live.state.market.liveCandles.length, 300);
});

test('a failed restore puts the select, the drawer and the indicator data back and holds nothing', async () => {
  const first = page();
  first.ui.bind({});
  await first.ui.startPreset('covid-crash', '4h');
  first.engine.stepForward();
  first.ui.saveSession(true);
  const saved = JSON.parse(first.session.getItem(KEY));
  const rows = [
    // [label, stored record, how the page fails]
    ['the point is gone', { ...saved, cursorTimeSec: saved.cursorTimeSec + 17 }, null],
    ['the engine throws', saved, (p) => { p.engine.seek = () => { throw new Error('seek failed'); }; }],
    ['the coverage writes, then the start throws', saved, (p) => {
      p.w.KSV_actions.ensureDerivativesCoverageForCandles = async () => { p.state.derivatives.openInterestRaw = [{ time: 2, value: 99 }]; p.state.derivatives.fundingRateRaw = [{ time: 2, value: 1 }]; };
      p.engine.startFromPreset = () => { throw new Error('start failed'); };
    }],
  ];
  for (const [label, record, breakIt] of rows) {
    const p = page({ session: memoryStorage({ initial: { [KEY]: JSON.stringify(record) } }) });
    p.ui.bind({});
    p.byId('timeframe').value = '1d';
    if (breakIt) breakIt(p);
    assert.equal(await p.ui.restoreSession(), false, label);
    assert.equal(p.state.replay.active, false, label);
    assert.equal(p.byId('timeframe').value, '1d', `${label}: the select shows the chart's timeframe again`);
    assert.equal(p.state.replay.derivativesBeforePreset, undefined, `${label}: no copy is held`);
    assert.deepEqual(plain(p.state.derivatives), { openInterestRaw: [{ time: 1, value: 5 }], openInterestAligned: [{ time: 1, value: 5 }], lastQuery: { days: 9 }, loading: false }, label);
    assert.equal(p.byId('replayToolbar').classList.contains('open'), false, label);
    assert.equal(p.ui.section.previousTimeframe, null, label);
    // Newer live data arrives; the next episode's exit keeps it.
    p.state.derivatives.openInterestRaw = [{ time: 3, value: 7 }];
    p.w.KSV_actions.replayEngine = p.w.KSV_replayEngine.createReplayEngine({ getState: () => p.state, rebuildDerivedSeries() {} });
    p.w.KSV_actions.ensureDerivativesCoverageForCandles = async () => {};
    assert.equal(await p.ui.startPreset('luna-collapse', '4h'), true, label);
    p.byId('replayExitBtn').click();
    assert.deepEqual(plain(p.state.derivatives.openInterestRaw), [{ time: 3, value: 7 }], `${label}: exit keeps the newer live data`);
    assert.equal(p.byId('timeframe').value, '1d', label);
  }
});

test('a typed date and time sets the custom point once whole, and the picker and the text follow each other', () => {
  const U = loadScripts(['js/ui/replay-date-fields.js']).KSV_replayDateFields;
  const local = (y, mo, d, h = 0, mi = 0) => Math.floor(new Date(y, mo - 1, d, h, mi).getTime() / 1000);
  const rows = [
    // [typed, seconds or NaN]
    ['2024-03-15 10:30', local(2024, 3, 15, 10, 30)],
    [' 2024-3-5 9:05 ', local(2024, 3, 5, 9, 5)],
    ['2024-03-15T23:59', local(2024, 3, 15, 23, 59)],
    ['2024-03-15', local(2024, 3, 15)],
    ['2024-02-30 10:00', NaN],
    ['2024-13-01', NaN],
    ['2024-03-15 24:00', NaN],
    ['2024-03-15 10:3', NaN],
    ['15/03/2024', NaN],
    ['', NaN],
  ];
  for (const [typed, expected] of rows) assert.ok(Object.is(U.fromTypedDateTime(typed), expected), `${JSON.stringify(typed)} -> ${U.fromTypedDateTime(typed)}`);

  const p = page();
  p.ui.bind({});
  p.byId('replayDrawer').querySelector('[data-replay-mode="manual"]').click();
  const text = p.byId('replayDateTimeText');
  const type = (value, kind = 'input') => { text.value = value; text.dispatchEvent(new p.w.Event(kind, { bubbles: true })); };
  type('2024-03-1');
  type('2024-03-15 10:');
  assert.equal(p.ui.section.manualTime, local(2024, 3, 1), 'half a time keeps the start the whole date gave');
  type('2024-03-15 10:30');
  assert.equal(p.ui.section.manualTime, local(2024, 3, 15, 10, 30));
  assert.equal(p.byId('replayDateTimeInput').value, '2024-03-15T10:30', 'the picker shows the typed time');
  assert.equal(p.byId('replayStartBtn').disabled, false);
  type('2024-02-30', 'change');
  assert.equal(text.getAttribute('aria-invalid'), 'true', 'a day the month lacks is marked');
  assert.equal(p.ui.section.manualTime, local(2024, 3, 15, 10, 30), 'and changes nothing');
  const picker = p.byId('replayDateTimeInput');
  picker.value = '2023-12-31T08:15';
  picker.dispatchEvent(new p.w.Event('change', { bubbles: true }));
  assert.equal(text.value, '2023-12-31 08:15', 'the text shows the picked time');
  assert.equal(text.hasAttribute('aria-invalid'), false);
});
