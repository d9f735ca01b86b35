import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage, plain } from './helpers/load-scripts.mjs';
import { fakeActions } from './helpers/fake-actions.mjs';

const I = loadScripts(['js/core/community-indicators.js']).KSV_communityIndicators;

test('series validation: the messages, the defaults and the data clean-up', () => {
  const rows = [
    [{}, 3, { ok: false, error: 'Script must return an array of series.' }],
    [[], 3, { ok: false, error: 'Script returned no series — add at least one { name, type, data }.' }],
    [[5], 3, { ok: false, error: 'Series #1 is not an object.' }],
    [[{ name: 'A', data: 'x' }], 3, { ok: false, error: 'Series "A" is missing a "data" array.' }],
    [[{ data: [1, 2] }], 3, { ok: false, error: 'Series "Series 1" has 2 points, expected 3 (one per candle).' }],
    [[{ data: [1, 'x', Infinity] }], 3, { ok: true, series: [{ name: 'Series 1', type: 'line', color: '#62a9ff', data: [1, null, null] }] }],
    [[{ data: [1] }, { name: ' B ', type: 'histogram', color: ' red ', data: [2] }, { type: 'area', data: [null] }], 1, {
      ok: true,
      series: [
        { name: 'Series 1', type: 'line', color: '#62a9ff', data: [1] },
        { name: 'B', type: 'histogram', color: 'red', data: [2] },
        { name: 'Series 3', type: 'line', color: '#ff6b6b', data: [null] },
      ],
    }],
  ];
  for (const [result, n, expected] of rows) assert.deepEqual(plain(I.validateSeriesResult(result, n)), expected, JSON.stringify(result));
});

test('single and batch runs map runner failures to the fixed texts', async () => {
  const candles = [{ time: 1 }, { time: 2 }];
  assert.deepEqual(plain(await I.computeSeriesForIndicator('x', candles, { runIndicatorScriptInWorker: null })),
    { ok: false, error: 'Indicator script runner not available.' });
  const failing = { runIndicatorScriptInWorker: async () => ({ ok: false }) };
  assert.deepEqual(plain(await I.computeSeriesForIndicator('x', candles, failing)), { ok: false, error: 'Script failed to run.' });

  const items = [{ id: 'a', code: 'A' }, { id: 'b', code: 'B' }, { id: 'c', code: 'C' }];
  const batch = async (list) => ({
    ok: true,
    results: [
      { id: 'a', ok: true, series: [{ data: [1, 2] }] },
      { id: 'b', ok: false, error: 'boom' },
    ],
  });
  const out = plain(await I.computeSeriesForIndicators(items, candles, { runIndicatorScriptsBatchInWorker: batch }));
  assert.deepEqual(out.map((r) => [r.id, r.ok, r.error ?? r.series[0].data]), [
    ['a', true, [1, 2]], ['b', false, 'boom'], ['c', false, 'Script failed to run.'],
  ]);
  const timedOut = plain(await I.computeSeriesForIndicators(items, candles, {
    runIndicatorScriptsBatchInWorker: async () => ({ ok: false, error: 'Timeout: indicator batch took too long.' }),
  }));
  assert.ok(timedOut.every((r) => r.ok === false && r.error === 'Timeout: indicator batch took too long.'));
});

test('the public catalogue drops own and code-less entries, sorts by favourites, and keeps names as data', async () => {
  const seen = [];
  const w = loadScripts(['js/ui/script-library.js', 'js/core/community-indicators.js'], {
    globals: { WP_BASE: 'https://acct.example/' },
    fetch: async (url, init) => {
      seen.push([url, init.method, init.credentials]);
      return new Response(JSON.stringify([
        { id: 1, name: 'Mine', code: 'return []', favorites: 9 },
        { id: 2, name: '<img src=x onerror=alert(1)>', code: 'return []', author_name: 'eve', favorites: 1 },
        { id: 3, name: 'Top', code: 'return []', favorites: '7', is_favorited: true },
        { id: 4, name: 'Empty', code: '  ' },
      ]), { status: 200, headers: { 'Content-Type': 'application/json' } });
    },
  });
  const r = plain(await w.KSV_communityIndicators.listPublicIndicators(['1']));
  assert.deepEqual(r.indicators.map((x) => [x.id, x.name, x.authorName, x.favorites, x.isFavorited]), [
    ['3', 'Top', '', 7, true], ['2', '<img src=x onerror=alert(1)>', 'eve', 1, false],
  ]);
  assert.deepEqual(seen[0], ['https://acct.example/wp-json/kestrova/v1/indicators/public?limit=30', 'GET', 'include']);
  await w.KSV_communityIndicators.toggleFavorite('a/b');
  assert.equal(seen[1][0], 'https://acct.example/wp-json/kestrova/v1/indicators/a%2Fb/favorite');
});

// The builder and the markers in a page with the slot module, runners and library replaced by stubs.
function builderPage({ indicators = [], publicIndicators = [], active = [], runBatch, runSingle, scripts = [], signedIn = true } = {}) {
  const storage = memoryStorage({ initial: { ksv_community_indicators_active_v1: JSON.stringify(active) } });
  const calls = { allocate: [], release: [], render: [], error: [], toasts: [], batches: 0, markers: null, requests: [] };
  const user = { isLoggedIn: signedIn };
  const html = '<!DOCTYPE html><html><body><div id="communityIndicatorLists"></div>' +
    '<div id="communityBuilderDrawer" class="premium-drawer"><div class="premium-drawer-body"></div></div>' +
    '<div id="signalMarkersPopover"></div><button id="btnSignalMarkers"></button></body></html>';
  const w = loadScripts(['js/core/storage-policy.js', 'js/core/engine-context.js', 'js/core/candle-columns.js', 'js/core/backtest-engine.js', 'js/core/community-indicators.js',
    'js/ui/community-builder.js', 'js/ui/community-scripts.js'], {
    dom: html,
    localStorage: storage,
    globals: {
      KSV_state: { state: { market: { candles: [1, 2, 3].map((i) => ({ time: i * 60, open: i, high: i, low: i, close: i, volume: 1 })) }, derivatives: {}, user } },
      KSV_toast: { showToast: (m) => calls.toasts.push(m) },
      KSV_scriptLibrary: {
        // The account service refuses the own list without a session.
        listIndicators: async () => {
          calls.requests.push('own');
          return user.isLoggedIn ? { ok: true, indicators } : { ok: false, error: 'Not logged in.' };
        },
        listOwnMarkerSources: async () => ({ ok: true, scripts: scripts.filter((s) => s.own) }),
        listSharedScripts: async () => ({ ok: true, scripts: scripts.filter((s) => !s.own) }),
        requestPublic: async () => {
          calls.requests.push('public');
          return { ok: true, data: publicIndicators };
        },
      },
      KSV_communityPanels: (() => {
        const held = new Map();
        return {
          allocate(id, name, { range }) {
            calls.allocate.push([id, range]);
            for (let i = range[0]; i < range[1]; i++) {
              if (![...held.values()].includes(i)) { held.set(id, i); return i; }
            }
            return -1;
          },
          release(id) { calls.release.push(id); held.delete(id); },
          releaseSlotByIndex(i) { for (const [k, v] of held) if (v === i) held.delete(k); },
          getSlotIdByIndex(i) { for (const [k, v] of held) if (v === i) return k; return null; },
          setLoading() {},
          setError(id, e) { calls.error.push([id, e]); },
          renderSeries(id, series) { calls.render.push([id, series.map((s) => s.data)]); },
        };
      })(),
      KSV_uiHelpers: {
        runIndicatorScriptInWorker: runSingle || (async () => ({ ok: true, series: [{ data: [1, 2, 3] }] })),
        runIndicatorScriptsBatchInWorker: runBatch || (async (items) => {
          calls.batches++;
          return { ok: true, results: items.map((it) => ({ id: it.id, ok: true, series: [{ data: [7, 8, 9] }] })) };
        }),
        runBacktestScriptInWorker: async (code) => {
          if (code === 'throw') return { ok: false, error: 'boom' };
          return { ok: true, signals: code === 'buy-first' ? ['buy', null, 'sell'] : [null, 'buy', null] };
        },
      },
      KSV_actions: fakeActions({ candleSeries: { setMarkers: (m) => { calls.markers = m; } } }),
    },
  });
  return { w, calls, storage };
}

const settle = () => new Promise((r) => setTimeout(r, 20));

test('activation: five custom slots at most, order-flow slots never taken, off releases', async () => {
  const indicators = Array.from({ length: 6 }, (_, i) => ({ id: `i${i}`, name: `Ind ${i}`, code: 'return []' }));
  const { w, calls, storage } = builderPage({ indicators });
  w.KSV_communityBuilder.init();
  await settle();
  for (let i = 0; i < 6; i++) w.KSV_communityBuilder.toggleIndicator(`i${i}`);
  await settle();
  assert.equal(calls.allocate.length, 5);
  assert.ok(calls.allocate.every(([, range]) => range[0] === 0 && range[1] === 5));
  assert.deepEqual(calls.toasts, ['All 5 indicator slots are in use — turn one off first.']);
  assert.deepEqual(JSON.parse(storage.getItem('ksv_community_indicators_active_v1')), ['i0', 'i1', 'i2', 'i3', 'i4']);
  // Each activation overtakes the one before; the overtaken slots are filled by one batch.
  await new Promise((r) => setTimeout(r, 2100));
  assert.equal(calls.batches, 1);
  assert.deepEqual(new Set(calls.render.map(([id]) => id)), new Set(['i0', 'i1', 'i2', 'i3', 'i4']));
  w.KSV_communityBuilder.toggleIndicator('i2');
  assert.deepEqual(calls.release, ['i2']);
  assert.deepEqual(JSON.parse(storage.getItem('ksv_community_indicators_active_v1')), ['i0', 'i1', 'i3', 'i4']);
});

test('stored active ids come back after the lists load; unknown ids are dropped', async () => {
  const { w, calls, storage } = builderPage({
    indicators: [{ id: 'a', name: 'A', code: 'x' }], publicIndicators: [{ id: 'p', name: 'P', code: 'y' }], active: ['a', 'gone', 'p'],
  });
  w.KSV_communityBuilder.init();
  await settle();
  assert.deepEqual(calls.allocate.map(([id]) => id), ['a', 'p']);
  assert.deepEqual(JSON.parse(storage.getItem('ksv_community_indicators_active_v1')), ['a', 'p']);
  assert.equal(calls.render.length, 2);
});

test('batch recompute: debounced, skipped for unchanged candles unless forced, one rerun while running', async (t) => {
  let release;
  let started = 0;
  const { w, calls } = builderPage({
    indicators: [{ id: 'a', name: 'A', code: 'x' }], active: ['a'],
    runBatch: (items) => {
      started++;
      return new Promise((r) => { release = () => r({ ok: true, results: items.map((it) => ({ id: it.id, ok: true, series: [{ data: [1, 2, 3] }] })) }); });
    },
  });
  w.KSV_communityBuilder.init();
  await settle();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const B = w.KSV_communityBuilder;
  B.scheduleRecompute({});
  B.scheduleRecompute({});
  t.mock.timers.tick(1999);
  assert.equal(started, 0);
  t.mock.timers.tick(1);
  assert.equal(started, 0, 'same candles as the restore: nothing to do');
  B.scheduleRecompute({ force: true, showLoading: true });
  t.mock.timers.tick(180);
  assert.equal(started, 1);
  B.scheduleRecompute({ force: true });
  t.mock.timers.tick(2000);
  B.scheduleRecompute({ force: true });
  t.mock.timers.tick(2000);
  assert.equal(started, 1, 'requests during a run wait for it');
  release();
  t.mock.timers.reset();
  await settle();
  await new Promise((r) => setTimeout(r, 2100));
  assert.equal(started, 2, 'exactly one more batch');
});

test('during a replay each step starts a run at once; steps made while one runs are taken up by the next', async (t) => {
  const held = [];
  const { w, calls } = builderPage({
    indicators: [{ id: 'a', name: 'A', code: 'x' }], active: ['a'],
    runBatch: (items, payload) => new Promise((r) => {
      const n = payload.candles.length;
      held.push({ n, release: () => r({ ok: true, results: items.map((it) => ({ id: it.id, ok: true, series: [{ data: payload.candles.map((c) => c.close) }] })) }) });
    }),
  });
  w.KSV_communityBuilder.init();
  await settle();
  const st = w.KSV_state.state;
  const candles = st.market.candles;
  const step = () => {
    const i = candles.length + 1;
    candles.push({ time: i * 60, open: i, high: i, low: i, close: i, volume: 1 });
    w.KSV_communityBuilder.scheduleRecompute({});
  };
  // A recompute the live feed asked for just before the replay began does not hold its first steps.
  t.mock.timers.enable({ apis: ['setTimeout'] });
  w.KSV_communityBuilder.scheduleRecompute({ force: true });
  st.replay = { active: true };
  step();
  t.mock.timers.tick(0);
  assert.deepEqual(held.map((h) => h.n), [4], 'the step\'s bars are computed without a wait');
  step();
  step();
  t.mock.timers.tick(0);
  assert.equal(held.length, 1, 'one run at a time');
  held[0].release();
  t.mock.timers.reset();
  await settle();
  assert.deepEqual(held.map((h) => h.n), [4, 6], 'the run after it has every bar revealed meanwhile');
  held[1].release();
  await settle();
  assert.deepEqual(calls.render.slice(-2).map(([, data]) => data[0].length), [4, 6]);
});

test('names from the service stay text; a failing script shows on its slot', async () => {
  const { w, calls } = builderPage({
    indicators: [{ id: 'a', name: '<b>bold</b>', code: 'x' }],
    runSingle: async () => ({ ok: true, series: [{ data: [1, 2] }] }),
  });
  w.KSV_communityBuilder.init();
  await settle();
  const doc = w.document;
  assert.equal(doc.querySelector('#communityIndicatorsList b'), null);
  assert.equal(doc.querySelector('#communityIndicatorsList .community-row-name').textContent, '<b>bold</b>');
  w.KSV_communityBuilder.toggleIndicator('a');
  await settle();
  assert.deepEqual(plain(calls.error), [['a', 'Series "Series 1" has 2 points, expected 3 (one per candle).']]);
  assert.deepEqual(calls.toasts, ['<b>bold</b>: Series "Series 1" has 2 points, expected 3 (one per candle).']);
});

test('signal markers: palette by position, a throwing source adds nothing, markers sorted', async () => {
  const { w, calls, storage } = builderPage({
    scripts: [
      { id: 1, name: 'Mine', code: 'buy-first', own: true },
      { id: 2, name: 'Broken', code: 'throw', own: true },
      { id: 3, name: 'Theirs', code: 'second', author: 'bob' },
    ],
  });
  storage.setItem('ksv_community_scripts_active_v1', JSON.stringify(['1', '2', '3']));
  w.KSV_communityScripts.init();
  await settle();
  assert.deepEqual(plain(calls.markers), [
    { time: 60, position: 'belowBar', shape: 'arrowUp', color: '#2b7fff', text: 'Mine' },
    { time: 120, position: 'belowBar', shape: 'arrowUp', color: '#ff6b6b', text: 'Theirs' },
    { time: 180, position: 'aboveBar', shape: 'arrowDown', color: '#2b7fff', text: 'Mine' },
  ]);
  const names = [...w.document.querySelectorAll('#communityScriptsList .community-row-name')].map((n) => n.textContent);
  assert.deepEqual(names, ['Mine (yours)', 'Broken (yours)', 'Theirs by bob']);
});

test('signal markers: stored source ids are record ids; the old prefixed form is read once and written back', async () => {
  const scripts = [{ id: 1, name: 'Mine', code: 'buy-first', own: true }, { id: 3, name: 'Theirs', code: 'second', author: 'bob' }];
  const rows = [
    // [stored, sources that mark, stored afterwards]
    [['own:1', 'shared:3'], ['Mine', 'Theirs'], ['1', '3']],
    [['1', '3'], ['Mine', 'Theirs'], ['1', '3']],
    [['shared:1', '1'], ['Mine'], ['1']],
    [[3], ['Theirs'], [3]],
    ['junk', [], 'junk'],
  ];
  for (const [stored, marking, after] of rows) {
    const { w, calls, storage } = builderPage({ scripts });
    storage.setItem('ksv_community_scripts_active_v1', JSON.stringify(stored));
    w.KSV_communityScripts.init();
    await settle();
    assert.deepEqual([...new Set(plain(calls.markers || []).map((m) => m.text))].sort(), marking, JSON.stringify(stored));
    assert.deepEqual(JSON.parse(storage.getItem('ksv_community_scripts_active_v1')), after, JSON.stringify(stored));
    const on = [...w.document.querySelectorAll('#communityScriptsList input:checked')].map((i) => i.getAttribute('data-community-script-id'));
    assert.deepEqual(on, marking.map((n) => String(scripts.find((s) => s.name === n).id)));
  }
  // A switch stores the record id.
  const { w, storage } = builderPage({ scripts });
  w.KSV_communityScripts.init();
  await settle();
  const box = w.document.querySelector('#communityScriptsList input[data-community-script-id="3"]');
  box.checked = true;
  box.dispatchEvent(new w.Event('change', { bubbles: true }));
  assert.deepEqual(JSON.parse(storage.getItem('ksv_community_scripts_active_v1')), ['3']);
});

test('sign-in events: the same account only re-renders; sign-out gives the slots back; the next sign-in restores them', async () => {
  const { w, calls, storage } = builderPage({
    indicators: [{ id: 'a', name: 'A', code: 'x' }], active: ['a'],
    scripts: [{ id: 1, name: 'Mine', code: 'buy-first', own: true }],
  });
  storage.setItem('ksv_user', '{"id":7}');
  storage.setItem('ksv_community_scripts_active_v1', '["1"]');
  const loads = { indicators: 0, markers: 0 };
  const lib = w.KSV_scriptLibrary;
  const count = (name, key) => { const f = lib[name]; lib[name] = (...a) => { loads[key]++; return f(...a); }; };
  count('listIndicators', 'indicators');
  count('listOwnMarkerSources', 'markers');
  w.KSV_communityBuilder.init();
  w.KSV_communityScripts.init();
  await settle();
  assert.deepEqual(calls.allocate.map(([id]) => id), ['a']);
  assert.equal(calls.render.length, 1);
  const auth = () => w.dispatchEvent(new w.CustomEvent('ksv:auth-changed', { detail: { meta: { type: 'login' } } }));
  for (let i = 0; i < 3; i++) auth();
  await settle();
  assert.deepEqual(loads, { indicators: 1, markers: 1 }, 'confirmations of the same account reload nothing');
  assert.equal(calls.render.length, 1, 'and run nothing again');

  w.KSV_state.state.user.isLoggedIn = false;
  auth();
  await settle();
  assert.deepEqual(calls.release, ['a'], 'the panel is given back on sign-out');
  assert.deepEqual(plain(calls.markers), [], 'the markers go too');
  assert.deepEqual(JSON.parse(storage.getItem('ksv_community_indicators_active_v1')), ['a'], 'the choice is kept');
  w.KSV_communityBuilder.scheduleRecompute({ force: true, showLoading: true });
  await new Promise((r) => setTimeout(r, 250));
  assert.equal(calls.batches, 0, 'nothing left to recompute');

  w.KSV_state.state.user.isLoggedIn = true;
  auth();
  await settle();
  assert.deepEqual(calls.allocate.map(([id]) => id), ['a', 'a']);
  assert.equal(calls.render.length, 2);
  assert.deepEqual(loads, { indicators: 3, markers: 2 }, 'the indicator lists load signed out too');
  assert.equal(plain(calls.markers).length, 2);

  // Another account signs in: its lists load.
  storage.setItem('ksv_user', '{"id":8}');
  auth();
  await settle();
  assert.deepEqual(loads, { indicators: 4, markers: 3 });
});

test('signed out the catalogue loads and a stored public indicator gets its slot; an own one waits for sign-in', async () => {
  const { w, calls, storage } = builderPage({
    signedIn: false,
    indicators: [{ id: 'a', name: 'A', code: 'x' }],
    publicIndicators: [{ id: 'p', name: 'Shared', code: 'return []', author_name: 'eve' }],
    active: ['a', 'p'],
  });
  w.KSV_communityBuilder.init();
  await settle();
  assert.deepEqual(calls.requests, ['own', 'public']);
  assert.deepEqual(calls.allocate.map(([id]) => id), ['p']);
  assert.deepEqual(calls.render.map(([id]) => id), ['p']);
  assert.equal(w.document.querySelector('#communityDiscoverList [data-community-indicator-toggle-id="p"]').checked, true);
  assert.deepEqual(JSON.parse(storage.getItem('ksv_community_indicators_active_v1')), ['a', 'p'], 'the unlisted own id stays stored');
  // No second try of a refusal once the workspace shows.
  w.dispatchEvent(new w.Event('ksv:workspace-ready'));
  await settle();
  assert.deepEqual(calls.requests, ['own', 'public']);

  w.KSV_state.state.user.isLoggedIn = true;
  storage.setItem('ksv_user', '{"id":7}');
  w.dispatchEvent(new w.CustomEvent('ksv:auth-changed', { detail: { meta: { type: 'login' } } }));
  await settle();
  assert.deepEqual(calls.allocate.map(([id]) => id).sort(), ['a', 'p', 'p']);
  assert.deepEqual(JSON.parse(storage.getItem('ksv_community_indicators_active_v1')), ['p', 'a']);
});

test('a single run whose candles changed while it ran is dropped and the slot recomputed', async () => {
  let finish;
  const { w, calls } = builderPage({
    indicators: [{ id: 'a', name: 'A', code: 'x' }],
    runSingle: () => new Promise((r) => { finish = () => r({ ok: true, series: [{ data: [1, 2, 3] }] }); }),
  });
  w.KSV_communityBuilder.init();
  await settle();
  w.KSV_communityBuilder.toggleIndicator('a');
  await settle();
  // A new candle closes while the script runs.
  const candles = w.KSV_state.state.market.candles;
  candles.push({ time: 240, open: 4, high: 4, low: 4, close: 4, volume: 1 });
  finish();
  await settle();
  assert.deepEqual(calls.render, [], 'the answer for the old candles is not drawn');
  await new Promise((r) => setTimeout(r, 2100));
  assert.equal(calls.batches, 1, 'the slot is computed again over the new candles');
  assert.deepEqual(plain(calls.error), [['a', 'Series "Series 1" has 3 points, expected 4 (one per candle).']]);
});

test('signal markers whose sources load before the first candles are drawn once the chart is shown', async () => {
  const { w, calls, storage } = builderPage({ scripts: [{ id: 1, name: 'Mine', code: 'buy-first', own: true }] });
  storage.setItem('ksv_community_scripts_active_v1', '["1"]');
  const market = w.KSV_state.state.market;
  const candles = market.candles;
  market.candles = [];
  w.KSV_communityScripts.init();
  await settle();
  assert.equal(calls.markers, null, 'no candles yet');
  market.candles = candles;
  w.dispatchEvent(new w.Event('ksv:workspace-ready'));
  await settle();
  assert.deepEqual(plain(calls.markers).map((m) => [m.time, m.shape]), [[60, 'arrowUp'], [180, 'arrowDown']]);
  // Later visible loads do not recompute them.
  calls.markers = null;
  w.dispatchEvent(new w.Event('ksv:workspace-ready'));
  await settle();
  assert.equal(calls.markers, null);
});

test('a history computed before it is shown is drawn with its candles, and drawn again on coming back to it', async () => {
  const { w, calls } = builderPage({
    indicators: [{ id: 'a', name: 'A', code: 'x' }],
    runBatch: async (items, input) => {
      calls.batches++;
      return { ok: true, results: items.map((it) => ({ id: it.id, ok: true, series: [{ data: input.candles.map((c) => c.close * 10) }] })) };
    },
    runSingle: async (code, input) => ({ ok: true, series: [{ data: input.candles.map((c) => c.close * 10) }] }),
  });
  const B = w.KSV_communityBuilder;
  const s = w.KSV_state.state;
  const bars = (base) => [1, 2, 3].map((i) => ({ time: i * 60, open: base + i, high: base + i, low: base + i, close: base + i, volume: 1 }));
  const first = bars(0);
  s.market.candles = first;
  B.init();
  await settle();
  B.toggleIndicator('a');
  await settle();
  assert.deepEqual(plain(calls.render.at(-1)), ['a', [[10, 20, 30]]]);

  // Another symbol on the same times: computed while its candles load, drawn in the task that shows them.
  const other = bars(100);
  assert.equal(await B.prepareHistory(other, 0), true);
  const before = calls.render.length;
  s.market.candles = other;
  assert.equal(B.drawHistoryNow(), true);
  assert.deepEqual(plain(calls.render.slice(before)), [['a', [[1010, 1020, 1030]]]]);

  // Back to the first one, its forming bar moved on meanwhile: drawn from what was kept, at once.
  const batches = calls.batches;
  s.market.candles = first.map((c, i) => (i === 2 ? { ...c, close: 3.5, high: 3.5 } : c));
  assert.equal(B.drawHistoryNow(), true);
  assert.deepEqual(plain(calls.render.at(-1)), ['a', [[10, 20, 30]]]);
  assert.equal(calls.batches, batches, 'no run was needed to draw it');

  // Nothing kept for a history never computed, nor for a replay's steps: the caller recomputes.
  s.replay = { active: true };
  s.market.candles = bars(500);
  assert.equal(await B.prepareHistory(s.market.candles, 0), false);
  assert.equal(B.drawHistoryNow(), false);
});
