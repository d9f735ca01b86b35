// Features switched off at run time leave nothing running: after each of several on/off rounds
// of the cycle comparisons, the watchlist (with its settings drawer), the order-book live column,
// the chat and the heatmap drawers' palette pickers, no window or document listener, timer,
// observer, socket or outside-click/Escape registration that the feature made is still held, and
// the page as a whole holds no more after the last round than after the first.
//
// An init script records every addEventListener/removeEventListener pair on the window, the
// document and connected elements, every interval and pending timeout of a second or more, every
// observer that observes and is not disconnected, every socket not closed, and every registration
// with the outside-click registry and the key dispatch; each record keeps the stack that made it,
// so a feature's share is what its own files set up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './helpers/browser.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startOrderbookLiveServer } from '../fixtures/orderbook-live-server.mjs';

const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);
const ROUNDS = 3;

function recordLifecycles() {
  Error.stackTraceLimit = 60;
  const rec = { listeners: [], intervals: new Map(), timeouts: new Map(), observers: new Set(), sockets: new Set(), regs: new Set() };
  const stack = () => String(new Error().stack);
  const P = EventTarget.prototype;
  const add = P.addEventListener;
  const remove = P.removeEventListener;
  const captureOf = (o) => (typeof o === 'boolean' ? o : !!(o && o.capture));
  const find = (t, type, fn, c) => rec.listeners.findIndex((r) => r.t === t && r.type === type && r.fn === fn && r.c === c);
  P.addEventListener = function (type, fn, opts) {
    // A once listener ends itself; one bound to a signal ends with it.
    if (fn && !(opts && opts.once) && find(this, type, fn, captureOf(opts)) === -1) {
      const r = { t: this, type, fn, c: captureOf(opts), stack: stack() };
      rec.listeners.push(r);
      if (opts && opts.signal) opts.signal.addEventListener('abort', () => { const i = rec.listeners.indexOf(r); if (i !== -1) rec.listeners.splice(i, 1); }, { once: true });
    }
    return add.call(this, type, fn, opts);
  };
  P.removeEventListener = function (type, fn, opts) {
    const i = find(this, type, fn, captureOf(opts));
    if (i !== -1) rec.listeners.splice(i, 1);
    return remove.call(this, type, fn, opts);
  };
  const W = window;
  const [si, ci, st, ct] = [W.setInterval, W.clearInterval, W.setTimeout, W.clearTimeout];
  W.setInterval = function (fn, ms, ...rest) { const id = si.call(W, fn, ms, ...rest); rec.intervals.set(id, stack()); return id; };
  W.clearInterval = function (id) { rec.intervals.delete(id); return ci.call(W, id); };
  W.setTimeout = function (fn, ms, ...rest) {
    if (typeof fn !== 'function') return st.call(W, fn, ms, ...rest);
    const id = st.call(W, function () { rec.timeouts.delete(id); return fn.apply(this, arguments); }, ms, ...rest);
    rec.timeouts.set(id, { ms: Number(ms) || 0, stack: stack() });
    return id;
  };
  W.clearTimeout = function (id) { rec.timeouts.delete(id); return ct.call(W, id); };
  ['ResizeObserver', 'MutationObserver', 'IntersectionObserver'].forEach((name) => {
    const proto = W[name] && W[name].prototype;
    if (!proto) return;
    const observe = proto.observe;
    const disconnect = proto.disconnect;
    proto.observe = function (...args) { if (!rec.observers.has(this)) { this.__made = { name, stack: stack() }; rec.observers.add(this); } return observe.apply(this, args); };
    proto.disconnect = function () { rec.observers.delete(this); return disconnect.call(this); };
  });
  ['WebSocket', 'EventSource'].forEach((name) => {
    const Real = W[name];
    if (!Real) return;
    const Made = function (...args) {
      const s = new Real(...args);
      rec.sockets.add({ s, name, url: String(args[0]) });
      return s;
    };
    Made.prototype = Real.prototype;
    ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED'].forEach((k) => { if (k in Real) Made[k] = Real[k]; });
    W[name] = Made;
  });
  // The two registries are published by page scripts: their register is wrapped as they appear.
  [['KSV_outsideClick', 'outside-click'], ['KSV_keyDispatch', 'key layer']].forEach(([global, kind]) => {
    let value;
    Object.defineProperty(W, global, {
      configurable: true,
      get: () => value,
      set(v) {
        value = v;
        if (!v || typeof v.register !== 'function') return;
        const register = v.register;
        v.register = function (spec) {
          const r = { kind, id: String(spec && spec.id) };
          rec.regs.add(r);
          const unregister = register.call(this, spec);
          return function () { rec.regs.delete(r); return unregister.apply(this, arguments); };
        };
      },
    });
  });
  const live = (t) => t === W || t === document || (t && t.nodeType === 1 && t.isConnected);
  const name = (t) => (t === W ? 'window' : t === document ? 'document' : `${t.tagName.toLowerCase()}${t.id ? `#${t.id}` : ''}`);
  // What is still held that one of `files` made (or, for sockets and registrations, that matches).
  W.__held = ({ files, sockets, registrations }) => {
    const mine = (s) => files.some((f) => s.includes(f));
    const out = [];
    // Page-wide listeners: those on the feature's own markup end with it and fire only there.
    rec.listeners.forEach((r) => { if ((r.t === W || r.t === document) && mine(r.stack)) out.push(`listener ${name(r.t)} ${r.type}`); });
    rec.intervals.forEach((s) => { if (mine(s)) out.push('interval'); });
    rec.timeouts.forEach((t) => { if (t.ms >= 1000 && mine(t.stack)) out.push(`timeout ${t.ms} ms`); });
    rec.observers.forEach((o) => { if (mine(o.__made.stack)) out.push(`observer ${o.__made.name}`); });
    rec.sockets.forEach((k) => { if (sockets && k.s.readyState < 2 && new RegExp(sockets).test(k.url)) out.push(`${k.name} ${k.url.split('?')[0]}`); });
    rec.regs.forEach((r) => { if ((registrations || []).includes(r.id)) out.push(`${r.kind} ${r.id}`); });
    return out.sort();
  };
  // Everything page-wide, to see that rounds do not pile anything up anywhere.
  W.__heldCount = () => rec.listeners.filter((r) => live(r.t)).length + rec.observers.size + rec.regs.size + rec.intervals.size;
}

let ex;
let liveBook;
let site;
let browser;
let page;
let errors;

before(async () => {
  ex = await startExchangeFake({ now: () => NOW });
  liveBook = await startOrderbookLiveServer({ now: () => NOW });
  site = await startPageServer({ marketHandler: marketHandler({ now: () => NOW }) });
  browser = await openBrowser({
    viewport: { width: 1600, height: 1000 },
    forward: { 'https://fapi.binance.com': ex.restBase, 'wss://fstream.binance.com': ex.streamBase },
  });
  page = browser.page;
  errors = [];
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  await page.addInitScript(`window.KSV_ORDERBOOK_LIVE_URL = ${JSON.stringify(liveBook.base)};`);
  await page.addInitScript(recordLifecycles);
  await page.goto(`${site.url}/`);
  // Ready when the workspace shows and the optional modules have loaded, so nothing else is
  // still setting itself up while the rounds run.
  await page.waitForFunction(() => {
    const s = window.KSV_actions && window.KSV_actions.getState();
    const app = document.querySelector('.app');
    return s && s.ui.initialLoadComplete && app && !app.classList.contains('is-initial-loading') && window.KSV_marketSessionsUI
      && document.querySelector('#marketContextBody tr[data-row-key="spx"]');
  }, null, { timeout: 60000 });
});
after(async () => {
  await browser?.close();
  await site?.close();
  await liveBook?.close();
  await ex?.close();
});

const click = (selector) => page.evaluate((sel) => document.querySelector(sel).click(), selector);
const until = (fn, arg) => page.waitForFunction(fn, arg, { timeout: 20000 });

// [feature, what it made (its files, its sockets, its registrations), what may stay while it is
// off and why, on(), off()]
const rows = [
  ['the cycle comparisons', { files: ['cycles-panel'] }, [],
    async () => {
      await page.evaluate(() => { KSV_cyclesPanel.open('after-halving-comparison'); KSV_cyclesPanel.open('from-low-to-low-comparison'); });
      await until(() => [...document.querySelectorAll('.cycles-slot .cycles-slot__state')].filter((s) => s.hidden).length === 2);
      await click('.cycles-slot__settings');
    },
    async () => {
      // Each comparison's own close button, as a user closes them.
      while (await page.evaluate(() => document.querySelectorAll('.cycles-slot__close').length)) await click('.cycles-slot__close');
      await until(() => document.getElementById('cyclesPanel').hidden);
    }],
  ['the watchlist and its settings drawer', { files: ['market-context'], sockets: '@ticker' }, [],
    async () => {
      if (await page.evaluate(() => !KSV_marketContext.isVisible())) await click('#toggleMarketContextPanel');
      await until(() => document.querySelector('#marketContextBody tr[data-row-key="spx"]')
        && KSV_actions.getState().context.tradfiSocket && KSV_actions.getState().context.tradfiSocket.readyState === 1
        && !KSV_actions.getState().context.loading);
      await click('#marketContextSettings');
      await until(() => document.getElementById('marketContextDrawer').classList.contains('open'));
      await click('#marketContextDrawer [data-market-context-close]');
      await until(() => !document.getElementById('marketContextDrawer').classList.contains('open'));
    },
    async () => {
      await click('#toggleMarketContextPanel');
      await until(() => document.getElementById('marketContextPanel').hidden);
    }],
  ['the order-book live column', { files: ['orderbook-live-column', 'orderbook-live-data'], sockets: '/stream$' }, [],
    async () => {
      if (await page.evaluate(() => !KSV_actions.getState().indicators.orderbookHeatmap)) await click('#toggleOrderbookHeatmapDrawer');
      await until(() => KSV_orderbookLive.isConnected() && KSV_actions.getState().orderbookHeatmap.liveSnapshot);
    },
    async () => {
      await click('#toggleOrderbookHeatmapDrawer');
      await until(() => !KSV_actions.getState().indicators.orderbookHeatmap && !KSV_orderbookLive.isConnected());
    }],
  ['the chat', { files: ['live-chat'], registrations: ['live-chat'] },
    // The click rule holds the Config switch that turns the chat on again; a focus rereads the
    // choice another window may have stored.
    ['listener document click', 'listener window focus'],
    async () => {
      if (await page.evaluate(() => document.getElementById('toggleLiveChat').getAttribute('aria-checked') !== 'true')) await click('#toggleLiveChat');
      await click('[data-livechat-launcher]');
      await until(() => document.querySelector('.live-chat-shell').classList.contains('is-open')
        && !document.querySelector('.live-chat-loading'));
    },
    async () => {
      await click('#toggleLiveChat');
      await until(() => document.querySelector('.live-chat-shell').hidden);
    }],
  ['the heatmap drawers\' palette pickers', { files: [], registrations: ['palette-picker', 'palettes'] }, [],
    async () => {
      await click('#btnOrderbookHeatmap');
      await click('#orderbookHeatmapDrawer .palette-picker-current');
      await until(() => document.querySelector('#orderbookHeatmapDrawer .palette-picker').classList.contains('open'));
    },
    async () => {
      // One round closes the panel with a press outside, the next with Escape.
      if (await page.evaluate(() => (window.__pickerRounds = (window.__pickerRounds || 0) + 1) % 2)) await page.mouse.click(5, 500);
      else await page.keyboard.press('Escape');
      await until(() => !document.querySelector('#orderbookHeatmapDrawer .palette-picker').classList.contains('open'));
      await click('#btnOrderbookHeatmap');
    }],
];

for (const [feature, made, allowed, on, off] of rows) {
  test(`${feature}: switched off ${ROUNDS} times, nothing of it stays behind`, { timeout: 120000 }, async () => {
    let afterFirst = null;
    for (let round = 1; round <= ROUNDS; round++) {
      await on();
      assert.ok((await page.evaluate((m) => window.__held(m), made)).length > 0, `${feature} holds something while on (round ${round})`);
      await off();
      const held = await page.evaluate((m) => window.__held(m), made);
      assert.deepEqual(held, allowed, `${feature}, round ${round}: held while off`);
      const count = await page.evaluate(() => window.__heldCount());
      if (afterFirst === null) afterFirst = count;
      else assert.equal(count, afterFirst, `${feature}, round ${round}: the page holds no more than after the first round`);
    }
    assert.deepEqual(errors, []);
  });
}
