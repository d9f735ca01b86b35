// The assistant drawer in jsdom over stubbed transport modules: the chart snapshot it attaches,
// the answer formatting (text nodes only), source links, access states, the request id rules of
// stop and retry, stale answers, Alt+A and the message length.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';
import { fakeActions } from './helpers/fake-actions.mjs';

const FILES = ['js/core/storage-policy.js', 'js/ui/key-dispatch.js', 'js/core/assistant-analysis.js', 'js/utils/clipboard.js', 'js/ui/chart-image.js', 'js/ui/outside-click.js', 'js/core/engine-context.js', 'js/ui/assistant-helpers.js', 'js/ui/assistant-format.js',
  'js/ui/assistant-chart-context.js', 'js/ui/assistant-range.js', 'js/ui/assistant-messages.js', 'js/ui/assistant-markup.js',
  'js/ui/assistant-wiring.js', 'js/ui/ksv-assistant.js'];
const PAGE = `<!DOCTYPE html><html><body>
  <header class="topbar"><button id="btnKsvAssistant" aria-expanded="false"></button><button id="loginBtnTopbar"></button></header>
  <div class="main"><div class="chart-shell" id="shell"><div class="panels"><div id="mainPanel" class="panel"><div id="mainPlot"></div></div></div></div></div>
  <select id="timeframe"><option value="15m" selected>15m</option><option value="1M">1M</option></select>
  <select id="exchange"><option value="binance">Binance Futures</option></select>
  <input id="elsewhere"></body></html>`;
const I = 900;
const NOW = Math.floor(Date.now() / 1000 / I) * I;
const flush = async (n = 4) => { for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 0)); };

// `count` closed 15-minute candles ending one interval before the forming one, plus that forming candle.
function candles(count, { forming = true } = {}) {
  const out = [];
  for (let i = count; i >= 1; i--) {
    const t = NOW - i * I;
    const o = 100 + (i % 7);
    out.push({ time: t, open: o, high: o + 2, low: o - 2, close: o + 1, volume: 5 });
  }
  if (forming) out.push({ time: NOW, open: 100, high: 101, low: 99, close: 100, volume: 1 });
  return out;
}

function assistantError(message, { code = null, kind = 'service' } = {}) {
  const e = new Error(message);
  e.code = code;
  e.kind = kind;
  return e;
}

// A page with the drawer, a signed-in user and transport stubs that record every call.
function page({ signedIn = true, loaded = candles(500), range = null, journal = [] } = {}) {
  const state = {
    user: { isLoggedIn: signedIn, id: signedIn ? 7 : undefined, displayName: signedIn ? 'Ada' : '' },
    market: { symbol: 'BTCUSDT', candles: loaded },
    derivatives: { openInterestRaw: [], fundingRateRaw: [], longShortRaw: [], netLongsAligned: [], netShortsAligned: [] },
  };
  let visible = range || { from: loaded[0].time, to: loaded[loaded.length - 1].time };
  const rangeListeners = [];
  const calls = { ask: [], send: [], login: 0, usage: 0, journal: 0, conversation: [], deleted: [] };
  const replies = [];
  const answer = (text, extra = {}) => ({
    text, sources: [], context: null, news: null, journal: { saved: true, id: 'j1', receivedAt: '2026-12-15T10:00:00Z' },
    usage: { used: 3, limit: 300, resetsAt: '2027-01-01' }, incomplete: false, ...extra,
  });
  // Each ask takes the next queued reply: an object, an error, 'hold' (until aborted) or a deferred.
  const respond = (request, { signal }) => new Promise((resolve, reject) => {
    const next = replies.length ? replies.shift() : answer('ok');
    signal.addEventListener('abort', () => reject(assistantError('stopped', { kind: 'abort' })));
    if (next === 'hold') return;
    if (next && typeof next.then === 'function') { next.then(resolve, reject); return; }
    if (next instanceof Error) reject(next);
    else resolve(next);
  });
  const service = {
    GENERAL_ERROR_TEXT: 'The assistant could not complete this request. Please try again.',
    errorText: (code) => `text for ${code}`,
    buildHistory: (list) => list.filter((m) => m.content).map((m) => ({ role: m.role, content: m.content })),
    ask: (request, opts) => { calls.ask.push(request); return respond(request, opts); },
    getUsage: () => { calls.usage++; return Promise.resolve({ usage: { used: 1, limit: 300, resetsAt: '2027-01-01' } }); },
    usageView: (u) => ({ value: `${u.used} / ${u.limit} credits`, period: 'This month · resets Jan 1, 2027', bar: { max: u.limit, value: u.used } }),
    usageFailureView: () => ({ period: 'This month', value: 'Could not check', cost: 'KSV credits per request', status: 'failed' }),
    journalList: () => { calls.journal++; return Promise.resolve({ records: journal.slice().reverse() }); },
    journalConversation: (id) => { calls.conversation.push(id); return Promise.resolve({ records: journal.filter((r) => r.conversationId === id) }); },
    journalRecord: (id) => Promise.resolve({ record: journal.find((r) => r.id === id) }),
    journalImageDataUrl: (id) => Promise.resolve(`data:image/png;base64,SAVED${id}`),
    journalDelete: (id) => { calls.deleted.push(id); journal.splice(journal.findIndex((r) => r.id === id), 1); return Promise.resolve({ ok: true }); },
    journalImageUrl: (id) => `/api/assistant-journal?id=${encodeURIComponent(id)}&image=1`,
  };
  const gateway = {
    validKey: (k) => !!k && k.length <= 512 && !/\s/.test(k),
    validModel: (m) => /^[a-zA-Z0-9._/-]{3,120}$/.test(m),
    checkKey: () => Promise.resolve(true),
    send: (request, opts) => { calls.send.push({ request, model: opts.model, hasKey: !!opts.key }); return respond(request, opts); },
  };
  const w = loadScripts(FILES, {
    dom: PAGE,
    globals: { crypto: globalThis.crypto, KSV_assistantService: service, KSV_assistantGateway: gateway },
  });
  // The page counts closed candles against the clock: hold it inside the fixture's forming
  // interval, so a slow run that crosses a 15-minute boundary reads the same candles.
  w.Date.now = () => (NOW + 60) * 1000;
  const $ = (sel) => w.document.querySelector(sel);
  w.KSV_actions = fakeActions({
    getState: () => state,
    timeframeSelect: w.document.getElementById('timeframe'),
    intervalToSeconds: (tf) => ({ '15m': 900, '1M': 2592000 })[tf] ?? NaN,
    getCurrentSymbol: () => state.market.symbol,
    mainChart: {
      timeScale: () => ({
        getVisibleRange: () => visible,
        subscribeVisibleLogicalRangeChange: (fn) => rangeListeners.push(fn),
      }),
    },
    closeAllPopovers() {},
    closeAllDrawers() { w.KSV_assistant.close(false); },
    openLoginModal: () => { calls.login++; },
  });
  w.KSV_assistant.init({});
  const api = {
    w, state, calls, replies, answer, $, service, gateway, journal,
    setVisible(r) { visible = r; },
    moveRange() { rangeListeners.forEach((fn) => fn({ from: 0, to: 1 })); },
    async open() { w.KSV_assistant.open(); await flush(); },
    choose(mode) {
      $('.ka-context-trigger').click();
      $(`[data-context-mode="${mode}"]`).click();
    },
    type(text) {
      const ta = $('.ka-input');
      ta.value = text;
      ta.dispatchEvent(new w.Event('input', { bubbles: true }));
    },
    async ask(text) {
      api.type(text);
      $('.ka-send').click();
      await flush();
    },
    status: () => $('.ka-status').textContent,
    texts: (sel) => [...w.document.querySelectorAll(sel)].map((n) => n.textContent),
    signOut() {
      state.user = { isLoggedIn: false, displayName: '' };
      w.dispatchEvent(new w.Event('ksv:auth-changed'));
    },
  };
  return api;
}

test('the snapshot widens 10 visible candles of 500 to the 32 around them, the last visible included', async () => {
  const loaded = candles(500);
  const p = page({ loaded });
  const from = loaded[300].time;
  const to = loaded[309].time;
  p.setVisible({ from, to });
  await p.open();
  p.choose('data');
  assert.equal(p.$('.ka-context-detail').textContent, 'Chart shows 10 · analysis includes 32 candles');
  await p.ask('What is going on?');
  const ctx = p.calls.ask[0].context;
  assert.equal(ctx.candles.length, 32);
  assert.equal(ctx.visibleCandleCount, 10);
  assert.equal(ctx.autoExpanded, true);
  assert.equal(ctx.candles[0].time, loaded[289].time, '11 before the first visible, 11 after the last');
  assert.ok(ctx.candles.some((c) => c.time === to), 'the last visible candle is sent');
  assert.deepEqual(Object.keys(ctx.candles[0]).sort(), ['close', 'high', 'low', 'open', 'time'], 'no volumes');
  assert.deepEqual([ctx.symbol, ctx.timeframe, ctx.exchange, ctx.scope], ['BTCUSDT', '15m', 'binance', 'visible']);
  assert.equal(p.$('.ka-input-mode').textContent, 'No chart attached', 'the next message is chat again');
});

test('snapshot candle windows', async (t) => {
  const rows = [
    // [name, loaded closed candles, visible [first, last] index or 'all', expected length or error]
    ['all 40 visible, no widening', 40, 'all', 40],
    ['the first 5 of 40: the window starts at the oldest', 40, [0, 4], 32],
    ['the last 5 of 40: the window ends at the newest closed', 40, [35, 39], 32],
    ['20 loaded in all', 20, 'all', 'At least 32 closed candles must be loaded for chart analysis. Only 20 are available.'],
    ['2000 visible: the last 1500', 1999, 'all', 1500],
  ];
  for (const [name, count, vis, expected] of rows) {
    await t.test(name, async () => {
      const loaded = candles(count);
      const p = page({ loaded });
      if (vis !== 'all') p.setVisible({ from: loaded[vis[0]].time, to: loaded[vis[1]].time });
      await p.open();
      p.choose('data');
      await p.ask('Check');
      if (typeof expected === 'string') {
        assert.equal(p.calls.ask.length, 0);
        assert.equal(p.status(), expected);
        return;
      }
      const ctx = p.calls.ask[0].context;
      assert.equal(ctx.candles.length, expected);
      const times = ctx.candles.map((c) => c.time);
      assert.ok(times.every((tm, i) => i === 0 || tm - times[i - 1] === I), 'consecutive');
      assert.ok(times.at(-1) + I <= Date.now() / 1000, 'the forming candle is never sent');
      if (vis !== 'all') {
        for (let i = vis[0]; i <= vis[1]; i++) assert.ok(times.includes(loaded[i].time), `visible candle ${i} included`);
      }
    });
  }
});

test('with 20 candles chart mode still captures without widening', async () => {
  const p = page({ loaded: candles(20) });
  await p.open();
  p.choose('chart');
  assert.equal(p.$('.ka-context-detail').textContent, 'Capture this visible range · 20 closed candles');
  p.choose('data');
  assert.equal(p.$('.ka-context-detail').textContent, 'Context unavailable');
  assert.equal(p.$('.ka-range-value').textContent, 'Analysis unavailable');
});

test('derivative windows: inside the snapshot span, finite values, the last 48', async () => {
  const loaded = candles(100);
  const p = page({ loaded });
  const first = loaded[0].time;
  const end = loaded[99].time + I; // the last closed candle's end
  const funding = [
    { time: first - 1, value: 0.01 },
    ...Array.from({ length: 60 }, (_, i) => ({ time: first + i * 1200, value: i / 1000 })),
    { time: first + 5, value: null },
    { time: first + 7, value: 'x' },
    { time: end, value: 0.5 },
    { time: end + 900, value: 0.6 },
  ].sort((a, b) => a.time - b.time);
  p.state.derivatives.fundingRateRaw = funding;
  p.state.derivatives.netLongsAligned = loaded.map((c, i) => ({ time: c.time, value: i }));
  await p.open();
  p.choose('data');
  await p.ask('Funding?');
  const d = p.calls.ask[0].context.derivatives;
  const inside = funding.filter((x) => x.time >= first && x.time < end && Number.isFinite(Number(x.value)) && x.value !== null);
  assert.equal(d.fundingRateRaw.length, 48);
  assert.deepEqual(plain(d.fundingRateRaw), inside.slice(-48).map((x) => ({ time: x.time, value: Number(x.value) })));
  assert.equal(d.netLongs.length, 48);
  assert.equal(d.netLongs.at(-1).value, 99);
  assert.deepEqual([d.openInterestRaw, d.longShortRaw, d.netShorts].map((l) => l.length), [0, 0, 0]);
});

test('the monthly timeframe is refused for chart context', async () => {
  const p = page();
  await p.open();
  p.w.document.getElementById('timeframe').value = '1M';
  p.choose('data');
  assert.equal(p.$('.ka-context-detail').textContent, 'Context unavailable');
  assert.equal(p.$('.ka-range-details').textContent, 'Monthly candles require calendar-aware detection. Select another timeframe.');
});

test('answers are formatted from text nodes only', async (t) => {
  const rows = [
    ['plain line', 'Hello', '<p>Hello</p>'],
    ['bullets share one list', '- a\n* b', '<ul><li>a</li><li>b</li></ul>'],
    ['numbers after bullets start another list', '- a\n1. b\n2. c', '<ul><li>a</li></ul><ol><li>b</li><li>c</li></ol>'],
    ['a blank line ends a list', '- a\n\n- b', '<ul><li>a</li></ul><ul><li>b</li></ul>'],
    ['leading blanks before an item', '   - a', '<ul><li>a</li></ul>'],
    ['headings of one to three marks', '# A\n### B\n#### C', '<h4>A</h4><h4>B</h4><p>#### C</p>'],
    ['bold and code', 'a **b** and `c`', '<p>a <strong>b</strong> and <code>c</code></p>'],
    ['an unclosed mark stays text', 'a **b and `c', '<p>a **b and `c</p>'],
    ['markup stays text', '<img src=x onerror="alert(1)"> **<b>x</b>**', '<p>&lt;img src=x onerror="alert(1)"&gt; <strong>&lt;b&gt;x&lt;/b&gt;</strong></p>'],
    ['a bold line is not a bullet', '**Summary**', '<p><strong>Summary</strong></p>'],
  ];
  for (const [name, text, html] of rows) {
    await t.test(name, async () => {
      const p = page();
      await p.open();
      p.replies.push(p.answer(text));
      await p.ask('q');
      const answer = p.$('.ka-message[data-role="assistant"] .ka-answer');
      assert.equal(answer.innerHTML, html);
      assert.equal(p.w.document.querySelectorAll('.ka-messages img, .ka-messages b').length, 0);
    });
  }
});

test('sources are links only for https addresses without credentials', async () => {
  const rows = [
    ['https://news.example/a?b=1', 'https://news.example/a?b=1'],
    ['http://news.example/a', null],
    ['javascript:alert(1)', null],
    ['https://user:pw@news.example/a', null],
    ['https://user@news.example/a', null],
    ['data:text/html,<b>x</b>', null],
    ['not a url', null],
    [undefined, null],
  ];
  const p = page();
  await p.open();
  p.replies.push(p.answer('See sources.', {
    sources: rows.map(([url], i) => ({ url, publisher: i === 0 ? 'Wire <i>' : '', title: `T${i}`, publishedAt: i === 0 ? '2026-12-14' : '', id: `doc${i}` })),
  }));
  await p.ask('news?');
  const chips = [...p.w.document.querySelectorAll('.ka-sources .ka-source')];
  assert.equal(chips.length, rows.length);
  rows.forEach(([, href], i) => {
    const chip = chips[i];
    if (href) {
      assert.equal(chip.tagName, 'A');
      assert.equal(chip.getAttribute('href'), href);
      assert.equal(chip.getAttribute('target'), '_blank');
      assert.equal(chip.getAttribute('rel'), 'noopener noreferrer');
    } else {
      assert.equal(chip.tagName, 'SPAN', `${rows[i][0]} is plain text`);
      assert.equal(chip.hasAttribute('href'), false);
    }
  });
  assert.equal(chips[0].textContent, 'Wire <i> · T0');
  assert.equal(chips[0].title, '2026-12-14 · Retrieved headline');
  assert.equal(chips[1].textContent, 'T1');
  assert.equal(chips[1].title, 'Retrieved KSV document: doc1');
});

test('access states: signed out shows the gate, signed in the composer', async () => {
  const out = page({ signedIn: false });
  await out.open();
  const root = out.$('#ksvAssistant');
  assert.ok(root.classList.contains('is-gated'));
  assert.equal(out.$('#kaAccessTitle').textContent, 'Sign in to use the assistant.');
  assert.equal(out.$('.ka-start').textContent, 'Sign in');
  assert.equal(out.$('.ka-compose').hidden, true);
  assert.equal(out.$('.ka-clear').hidden, true);
  assert.equal(out.$('.ka-provider').hidden, true);
  assert.equal(out.$('.ka-provider').title, 'Connect your AI provider');
  assert.equal(out.$('.ka-usage-value').textContent, 'Sign in required');
  assert.equal(out.calls.usage + out.calls.journal, 0, 'nothing is asked for a signed-out user');
  out.$('.ka-start').click();
  assert.equal(root.classList.contains('open'), false, 'the sign-in button closes the drawer');
  assert.equal(out.calls.login, 1);

  const inside = page();
  await inside.open();
  await flush();
  assert.equal(inside.$('#ksvAssistant').classList.contains('is-gated'), false);
  assert.equal(inside.$('.ka-access-gate').hidden, true);
  assert.equal(inside.$('.ka-clear').hidden, false);
  assert.equal(inside.$('.ka-provider').title, 'AI provider · KSV');
  assert.equal(inside.$('.ka-usage-value').textContent, '1 / 300 credits');
  assert.equal(inside.$('.ka-cost').textContent, '1 KSV credits per request');
  assert.equal(inside.$('#btnKsvAssistant').getAttribute('aria-expanded'), 'true');
  assert.equal(inside.calls.journal, 1);
});

test('signing out while a request runs aborts it and leaves the gate', async () => {
  const p = page();
  await p.open();
  p.replies.push('hold');
  await p.ask('long one');
  assert.equal(p.$('.ka-send').getAttribute('aria-label'), 'Stop response');
  p.signOut();
  await flush();
  assert.ok(p.$('#ksvAssistant').classList.contains('is-gated'));
  assert.equal(p.$('.ka-messages').children.length, 0);
  assert.equal(p.$('.ka-input').value, '');
  assert.equal(p.status(), '');
});

test('send: the history and the answer, then the request id rules of stop and retry', async () => {
  const p = page();
  await p.open();
  await p.ask('first');
  await p.ask('second');
  assert.deepEqual(plain(p.calls.ask[1].history), [{ role: 'user', content: 'first' }, { role: 'assistant', content: 'ok' }]);
  assert.equal(p.calls.ask[1].conversationId, p.calls.ask[0].conversationId);
  assert.notEqual(p.calls.ask[1].requestId, p.calls.ask[0].requestId);
  assert.equal(p.status(), 'Saved to your private history.');
  assert.deepEqual(p.texts('.ka-delivery'), ['Sent · KSV Assistant', 'Sent · KSV Assistant']);

  const retryAfter = async (failure) => {
    p.replies.push(failure);
    const before = p.calls.ask.length;
    await p.ask('again');
    if (failure === 'hold') {
      p.$('.ka-send').click(); // the send button stops a running request
      await flush();
    }
    const first = p.calls.ask[before];
    const reason = p.$('.ka-message-failed .ka-failed-reason').textContent;
    p.$('.ka-message-failed .ka-retry').click();
    await flush();
    return { reason, same: p.calls.ask[before + 1].requestId === first.requestId, history: p.calls.ask[before + 1].history, firstHistory: first.history };
  };
  const rows = [
    ['stop', 'hold', 'Not completed · Response stopped', true],
    ['no code', assistantError('boom'), 'Not completed · boom', true],
    ['request-in-progress', assistantError('wait', { code: 'request-in-progress' }), 'Not completed · wait', true],
    ['another code', assistantError('busy', { code: 'assistant-provider-busy' }), 'Not completed · busy', false],
    ['network', assistantError('fetch', { kind: 'network' }), 'Not completed · Connection failed', true],
  ];
  for (const [name, failure, reason, same] of rows) {
    const r = await retryAfter(failure);
    assert.equal(r.reason, reason, name);
    assert.equal(r.same, same, `${name}: ${same ? 'same' : 'new'} request id`);
    assert.deepEqual(plain(r.history), plain(r.firstHistory), `${name}: the retry sends the history of the failed request`);
  }
  p.replies.push('hold');
  await p.ask('stop me');
  p.$('.ka-send').click();
  await flush();
  assert.equal(p.status(), 'Response stopped. You can retry; accepted requests may still count toward usage.');
  assert.equal(p.$('.ka-input').value, 'stop me', 'the message returns to the text area');
});

test('with an own key every retry gets a new id and answers go through the gateway', async () => {
  const p = page();
  await p.open();
  p.$('.ka-provider').click();
  p.$('.ka-key').value = 'sk-or-test-key';
  p.$('.ka-provider-form').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
  await flush();
  assert.equal(p.$('.ka-key').value, '', 'the key field is emptied once accepted');
  assert.equal(p.$('.ka-provider').title, 'AI provider · OpenRouter');
  assert.equal(p.$('.ka-usage-value').textContent, 'OpenRouter · Your account');
  assert.equal(p.$('.ka-cost').textContent, 'Billed by OpenRouter');
  p.replies.push('hold');
  await p.ask('via key');
  p.$('.ka-send').click();
  await flush();
  p.$('.ka-message-failed .ka-retry').click();
  await flush();
  assert.equal(p.calls.ask.length, 0, 'the hosted route is not used');
  assert.equal(p.calls.send.length, 2);
  assert.notEqual(p.calls.send[0].request.requestId, p.calls.send[1].request.requestId);
  assert.ok(p.calls.send.every((s) => s.hasKey && s.model === 'openrouter/auto'));
  assert.ok(!JSON.stringify(p.calls.send.map((s) => s.request)).includes('sk-or-test-key'), 'the key is not in the request');
  assert.ok(!p.w.document.body.innerHTML.includes('sk-or-test-key'), 'nor anywhere in the page');
  assert.deepEqual(p.texts('.ka-delivery'), ['Sent · OpenRouter']);
});

test('invalid keys and models are refused without a check', async () => {
  const p = page();
  let checks = 0;
  p.gateway.checkKey = () => { checks++; return Promise.resolve(true); };
  await p.open();
  p.$('.ka-provider').click();
  for (const [key, model] of [['has space', ''], ['', ''], ['k'.repeat(513), ''], ['ok-key', 'ab'], ['ok-key', 'a:b:c']]) {
    p.$('.ka-key').value = key;
    p.$('.ka-model').value = model;
    p.$('.ka-provider-form').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
    assert.equal(p.$('.ka-provider-status').textContent, 'Enter a valid API key and model ID.');
  }
  assert.equal(checks, 0);
});

test('a stale answer is dropped: another owner, or a chart answer after a symbol change', async () => {
  const owner = page();
  await owner.open();
  let release;
  owner.replies.push(new Promise((r) => { release = r; }));
  await owner.ask('mine');
  owner.state.user = { isLoggedIn: true, id: 8, displayName: 'Bob' };
  owner.w.localStorage.setItem('ksv_user', JSON.stringify({ id: 8 }));
  owner.w.dispatchEvent(new owner.w.Event('ksv:auth-changed'));
  release(owner.answer('for Ada'));
  await flush();
  assert.equal(owner.w.document.querySelectorAll('.ka-message').length, 0);

  const symbol = page();
  await symbol.open();
  symbol.choose('data');
  let done;
  symbol.replies.push(new Promise((r) => { done = r; }));
  await symbol.ask('about BTC');
  symbol.state.market.symbol = 'ETHUSDT';
  done(symbol.answer('BTC looks calm', { context: { symbol: 'BTCUSDT', timeframe: '15m', to: NOW } }));
  await flush();
  assert.equal(symbol.w.document.querySelectorAll('.ka-message[data-role="assistant"]').length, 0);
  assert.equal(symbol.$('.ka-input').value, 'about BTC');
});

test('Alt+A toggles the drawer except from an input, a text area or a select', () => {
  const p = page();
  const root = p.$('#ksvAssistant');
  const press = (target, init = {}) => {
    if (target === p.w.document.body) p.w.document.activeElement?.blur();
    else target.focus();
    target.dispatchEvent(new p.w.KeyboardEvent('keydown', { key: 'a', code: 'KeyA', altKey: true, bubbles: true, cancelable: true, ...init }));
  };
  press(p.w.document.body);
  assert.equal(root.classList.contains('open'), true);
  press(p.w.document.body, { repeat: true });
  assert.equal(root.classList.contains('open'), true, 'a key repeat is ignored');
  press(p.$('.ka-input'));
  assert.equal(root.classList.contains('open'), true, 'ignored in the message box');
  press(p.w.document.getElementById('timeframe'));
  press(p.w.document.getElementById('elsewhere'));
  assert.equal(root.classList.contains('open'), true, 'ignored in a select and an input');
  press(p.w.document.body);
  assert.equal(root.classList.contains('open'), false);
});

test('a 4000-character message is sent whole; the count shows from 3500 characters', async () => {
  const p = page();
  await p.open();
  const rows = [[3499, ''], [3500, '3,500 / 4,000'], [4000, '4,000 / 4,000']];
  for (const [n, shown] of rows) {
    p.type('x'.repeat(n));
    assert.equal(p.$('.ka-count').textContent, shown, `${n} characters`);
    assert.equal(p.$('.ka-count').hidden, shown === '');
  }
  assert.equal(p.$('.ka-input').getAttribute('maxlength'), '4000');
  assert.equal(p.$('.ka-send').disabled, false);
  p.$('.ka-send').click();
  await flush();
  assert.equal(p.calls.ask[0].message.length, 4000);
});

test('chart mode needs a capture; new conversation and Escape', async () => {
  const p = page();
  await p.open();
  p.choose('chart');
  p.type('look');
  assert.equal(p.$('.ka-send').disabled, true, 'no capture yet');
  assert.equal(p.$('.ka-preview').hidden, false);
  p.$('.ka-form').dispatchEvent(new p.w.Event('submit', { cancelable: true }));
  assert.equal(p.status(), 'Capture and review the chart before sending.');
  await p.ask('hello');
  p.$('.ka-clear').click();
  assert.equal(p.status(), 'New conversation. Saved conversations remain in History.');
  assert.equal(p.$('.ka-messages').children.length, 0);
  p.$('.ka-context-trigger').click();
  assert.equal(p.$('#kaAssistantContextMenu').hidden, false);
  const esc = () => p.$('.ka-input').dispatchEvent(new p.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  esc();
  assert.equal(p.$('#kaAssistantContextMenu').hidden, true, 'Escape closes the menu first');
  assert.equal(p.$('#ksvAssistant').classList.contains('open'), true);
  p.$('.ka-input').focus();
  esc();
  assert.equal(p.$('#ksvAssistant').classList.contains('open'), false);
});

test('formatDuration', () => {
  const p = page();
  for (const [s, text] of [[93600, '1d 2h'], [5400, '1h 30m'], [1800, '0h 30m'], [270000, '3d 3h'], [0, '0h']]) {
    assert.equal(p.w.KSV_assistant.formatDuration(s), text);
  }
});

// Saved records of one conversation, oldest first, as the journal keeps them.
const SNAPSHOT = { symbol: 'BTCUSDT', timeframe: '15m', candles: [{ time: 1, open: 1, high: 2, low: 1, close: 2 }] };
const record = (id, conversationId, extra = {}) => ({
  id, conversationId, message: `question ${id}`, hasImage: false, receivedAt: '2026-12-14T09:00:00Z', mode: 'chat', snapshot: null,
  answer: { text: `answer ${id}`, sources: [], context: null, news: null, incomplete: false }, ...extra,
});

test('opening with an empty conversation restores the most recent saved one, once per user', async () => {
  const journal = [
    record('r1', 'c-old'),
    record('r2', 'c-last', { mode: 'data', snapshot: SNAPSHOT, answer: { text: 'answer r2', sources: [], context: { symbol: 'BTCUSDT', timeframe: '15m', to: NOW }, news: null } }),
    record('r3', 'c-last', { mode: 'chart', hasImage: true, snapshot: SNAPSHOT }),
  ];
  const p = page({ journal });
  await p.open();
  assert.deepEqual(p.calls.conversation, ['c-last']);
  assert.deepEqual(p.texts('.ka-message-text'), ['question r2', 'question r3']);
  assert.deepEqual(p.texts('.ka-answer'), ['answer r2', 'answer r3']);
  assert.deepEqual(p.texts('.ka-attachment-label'), ['Chart data', 'Chart + screenshot']);
  assert.equal(p.$('.ka-attachment-image').getAttribute('src'), '/api/assistant-journal?id=r3&image=1');
  assert.equal(p.texts('.ka-saved-at').length, 2);
  await p.ask('follow-up');
  assert.equal(p.calls.ask[0].conversationId, 'c-last', 'a restored conversation keeps its id');

  p.$('.ka-clear').click();
  p.w.KSV_assistant.close();
  await p.open();
  assert.equal(p.calls.journal, 1, 'the journal was already read for this user');
  assert.equal(p.$('.ka-messages').children.length, 0);
});

test('retrying a saved chart analysis resends its stored image and snapshot under a new id', async () => {
  const journal = [record('r1', 'c1'), record('r2', 'c1', { mode: 'chart', hasImage: true, snapshot: SNAPSHOT })];
  const p = page({ journal });
  await p.open();
  const retry = p.w.document.querySelectorAll('.ka-saved-retry')[1];
  retry.click();
  await flush(6);
  const sent = p.calls.ask.at(-1);
  assert.equal(sent.mode, 'chart');
  assert.equal(sent.message, 'question r2');
  assert.equal(sent.image, 'data:image/png;base64,SAVEDr2');
  assert.deepEqual(plain(sent.context), SNAPSHOT);
  assert.deepEqual(plain(sent.history), [{ role: 'user', content: 'question r1' }, { role: 'assistant', content: 'answer r1' }]);
  assert.match(sent.requestId, /^[0-9a-f-]{36}$/);
  assert.equal(p.status(), 'Saved to your private history.');
  p.w.document.querySelectorAll('.ka-saved-retry')[0].click();
  await flush(6);
  assert.equal(p.calls.ask.at(-1).mode, 'chat');
  assert.deepEqual(plain(p.calls.ask.at(-1).history), [], 'nothing came before the first question');
});

test('deleting the only saved answer empties the conversation; the next open reads the journal again', async () => {
  const p = page({ journal: [record('r1', 'c1')] });
  p.w.confirm = () => true;
  await p.open();
  assert.equal(p.w.document.querySelectorAll('.ka-message').length, 2);
  p.$('.ka-saved-delete').click();
  await flush();
  assert.deepEqual(p.calls.deleted, ['r1']);
  assert.equal(p.w.document.querySelectorAll('.ka-message').length, 0);
  assert.equal(p.status(), 'Saved analysis and snapshot deleted.');
  p.w.KSV_assistant.close();
  await p.open();
  assert.equal(p.calls.journal, 2);
});

test('copying a saved answer reports whether the clipboard took it', async () => {
  const p = page({ journal: [record('r1', 'c1')] });
  await p.open();
  const copied = [];
  Object.defineProperty(p.w.navigator, 'clipboard', { configurable: true, value: { writeText: (t) => { copied.push(t); return Promise.resolve(); } } });
  p.$('.ka-saved-copy').click();
  await flush();
  assert.deepEqual(copied, ['answer r1']);
  assert.equal(p.status(), 'Analysis copied to clipboard.');
  Object.defineProperty(p.w.navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('denied')) } });
  p.w.document.execCommand = () => false;
  p.$('.ka-saved-copy').click();
  await flush();
  assert.equal(p.status(), 'Could not copy the saved analysis.');
});

async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('the range readout of a ranging chart, refreshed after the visible range moves', async () => {
  const loaded = [];
  for (let i = 300; i >= 1; i--) {
    const k = 300 - i;
    const mid = 100 + 2.2 * Math.sin((k * 2 * Math.PI) / 16) + 0.6 * Math.sin(k / 7);
    loaded.push({ time: NOW - i * I, open: mid - 0.3, close: mid + 0.3, high: mid + 0.8, low: mid - 0.8 });
  }
  loaded.push({ time: NOW, open: 100, high: 100.5, low: 99.5, close: 100 });
  const p = page({ loaded });
  await p.open();
  p.choose('data');
  p.$('.ka-context-toggle').click();
  assert.equal(p.$('.ka-context-expanded').hidden, false);
  assert.equal(p.$('.ka-context-toggle').getAttribute('aria-label'), 'Collapse context details');
  assert.equal(p.$('.ka-context-detail').textContent, 'Visible range · 300 closed candles');
  assert.equal(p.$('.ka-range-value').textContent, 'At least 3d 3h');
  assert.match(p.$('.ka-range-details').textContent, /^\$\d+(\.\d{1,2})? – \$\d+(\.\d{1,2})? · \d+\.\d{2}% width · 300 closed candles$/);
  assert.match(p.$('.ka-range-evidence').textContent, /^Observed from .+\. The actual start may precede the loaded history\. Heuristic range-v1, not a prediction\.$/);

  p.setVisible({ from: loaded[280].time, to: loaded[289].time });
  p.moveRange();
  await until(() => p.$('.ka-context-detail').textContent === 'Chart shows 10 · analysis includes 32 candles', 'the refreshed detail');
  assert.equal(p.$('.ka-range-value').textContent, 'At least 8h', '32 candles of the same range');
  p.$('.ka-range-ask').click();
  assert.equal(p.$('.ka-input').value, 'Analyze the detected consolidation: observed duration, boundaries, touches, and limitations of the available history.');
  assert.equal(p.w.document.activeElement, p.$('.ka-input'));
});

test('Escape closes the provider panel first and gives the focus back to its button', async () => {
  const p = page();
  await p.open();
  p.$('.ka-provider').click();
  assert.equal(p.$('#kaProviderPanel').hidden, false);
  assert.equal(p.w.document.activeElement, p.$('.ka-key'), 'opening focuses the key field');
  const esc = () => p.w.document.activeElement.dispatchEvent(new p.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  esc();
  assert.equal(p.$('#kaProviderPanel').hidden, true);
  assert.equal(p.w.document.activeElement, p.$('.ka-provider'));
  assert.equal(p.$('#ksvAssistant').classList.contains('open'), true);
  esc();
  assert.equal(p.$('#ksvAssistant').classList.contains('open'), false);
  assert.equal(p.$('#btnKsvAssistant').getAttribute('aria-expanded'), 'false');
});

test('a saved answer deleted while a newer question runs does not take that answer with it', async () => {
  const p = page({ journal: [record('r1', 'c1')] });
  p.w.confirm = () => true;
  await p.open();
  let deleted;
  p.service.journalDelete = () => new Promise((r) => { deleted = r; });
  p.$('.ka-saved-delete').click();
  await flush();
  let answered;
  p.replies.push(new Promise((r) => { answered = r; }));
  await p.ask('newer question');
  deleted({ ok: true });
  await flush();
  answered(p.answer('newer answer'));
  await flush();
  assert.deepEqual(p.texts('.ka-answer'), ['newer answer']);
  assert.deepEqual(p.texts('.ka-message-text'), ['newer question']);
  assert.equal(p.status(), 'Saved to your private history.');
});

test('a saved-analysis retry whose record arrives after a newer action is dropped', async (t) => {
  const rows = [
    // [name, what the user does while the record loads]
    ['a newer question was sent', async (p) => { await p.ask('newer question'); }],
    ['a new conversation was started', async (p) => { p.$('.ka-clear').click(); await flush(); }],
  ];
  for (const [name, act] of rows) {
    await t.test(name, async () => {
      const journal = [record('r1', 'c1', { mode: 'data', snapshot: SNAPSHOT, answer: { text: 'answer r1', sources: [], context: { symbol: 'BTCUSDT', timeframe: '15m', to: NOW }, news: null } })];
      const p = page({ journal });
      await p.open();
      let arrive;
      p.service.journalRecord = () => new Promise((r) => { arrive = r; });
      p.$('.ka-saved-retry').click();
      await flush();
      await act(p);
      const asked = p.calls.ask.length;
      arrive({ record: journal[0] });
      await flush(6);
      assert.equal(p.calls.ask.length, asked, 'the late record sends nothing');
      assert.equal(p.$('.ka-input-mode').textContent, 'No chart attached', 'nor changes the context');
      await p.ask('next');
      const sent = p.calls.ask.at(-1);
      assert.equal(sent.mode, 'chat', 'the next message carries no leftover retry');
      assert.equal(sent.context, null);
    });
  }
});
