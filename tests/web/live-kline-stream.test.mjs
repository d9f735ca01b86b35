import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const K = {
  t: 1709294400000, o: '100', h: '110', l: '90', c: '105', v: '2', q: '210', Q: '84', x: false,
};

test('plain and combined frames give the same candle; a missing quote volume is base × close', () => {
  const w = loadScripts(['js/core/engine-context.js', 'js/data/live-connection.js', 'js/data/live-kline-stream.js']);
  const L = w.KSV_liveKlineStream;
  const plainFrame = plain(L.parseKlineMessage({ e: 'kline', k: K }));
  const combined = plain(L.parseKlineMessage({ stream: 'btcusdt@kline_4h', data: { e: 'kline', k: K } }));
  assert.deepEqual(plainFrame, combined);
  assert.deepEqual(plainFrame, {
    candle: { time: 1709294400, open: 100, high: 110, low: 90, close: 105, volume: 210, baseVolume: 2, takerBuyQuote: 84 },
    isFinal: false,
  });
  const rows = [
    [{ ...K, q: undefined }, 210],
    [{ ...K, q: 'x', c: '3' }, 6],
  ];
  for (const [k, volume] of rows) assert.equal(L.parseKlineMessage({ k }).candle.volume, volume);
  assert.equal('takerBuyQuote' in L.parseKlineMessage({ k: { ...K, Q: undefined } }).candle, false);
  assert.equal(L.parseKlineMessage({ result: null, id: 1 }), null);
  assert.equal(L.parseKlineMessage({ k: { ...K, x: true } }).isFinal, true);
  // Prices the chart cannot draw leave the frame out; a volume it cannot draw counts as none.
  for (const k of [{ ...K, c: undefined }, { ...K, h: 'Infinity' }, { ...K, l: '-1e308' }, { ...K, o: '1e16' }]) {
    assert.equal(L.parseKlineMessage({ k }), null, JSON.stringify(k));
  }
  assert.equal(L.parseKlineMessage({ k: { ...K, q: '1e308' } }).candle.volume, 0);
  assert.equal(L.parseKlineMessage({ k: { ...K, o: '90071992547409.91' } }).candle.open, 90071992547409.91);
});

// A WebSocket double: every instance is recorded; tests open, refuse or drop it by hand.
function socketClass() {
  const made = [];
  class FakeSocket {
    static OPEN = 1;
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      this.closed = false;
      made.push(this);
    }
    open() { this.readyState = 1; this.onopen && this.onopen({}); }
    refuse() { this.readyState = 3; this.onerror && this.onerror({}); this.onclose && this.onclose({ code: 1006, reason: '', wasClean: false }); }
    drop() { this.readyState = 3; this.onclose && this.onclose({ code: 1001, reason: 'going away', wasClean: true }); }
    send(data) { this.onmessage && this.onmessage({ data }); }
    close() { this.closed = true; this.readyState = 3; }
  }
  return { FakeSocket, made };
}

function setup({ renderers = null, timeframe = '4h', options = {}, files = [] } = {}) {
  const w = loadScripts(['js/core/engine-context.js', ...files, 'js/data/live-connection.js', 'js/data/live-kline-stream.js'], options);
  const { FakeSocket, made } = socketClass();
  const state = { market: { candles: [], liveCandles: [] }, live: { enabled: true, ws: null, reconnectTimer: null, pendingCandles: [], processedCount: 0, currentCandle: null } };
  const sel = { timeframe };
  let r = renderers;
  const statuses = [];
  const stream = w.KSV_liveKlineStream.createLiveKlineStream({
    state,
    // The footer's status reads the stream's open flag each time it is refreshed.
    refreshStatus: () => statuses.push(stream.isOpen() ? 'Live data' : 'Offline'),
    getCurrentSymbol: () => 'BTCUSDT',
    getTimeframe: () => sel.timeframe,
    getStreamBase: () => 'ws://stream.test/',
    WebSocket: FakeSocket,
    getRenderers: () => r,
    setLiveCandles: (list) => { state.market.liveCandles = list; state.market.candles = list; },
  });
  return { w, state, stream, made, sel, statuses, setRenderers: (x) => { r = x; } };
}

const quiet = () => {
  mock.method(console, 'warn', () => {});
  mock.method(console, 'error', () => {});
};

test('address forms are tried in order, 300 ms after each refusal, then again after 3000 ms', (t) => {
  quiet();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { stream, made } = setup();
  stream.connectLive();
  assert.deepEqual(made.map((s) => s.url), ['ws://stream.test/market/ws/btcusdt@kline_4h']);
  made[0].refuse();
  t.mock.timers.tick(299);
  assert.equal(made.length, 1, 'the next form is not tried at once');
  t.mock.timers.tick(1);
  assert.equal(made[1].url, 'ws://stream.test/stream?streams=btcusdt@kline_4h');
  made[1].refuse();
  t.mock.timers.tick(300);
  assert.equal(made[2].url, 'ws://stream.test/ws/btcusdt@kline_4h');
  made[2].refuse();
  t.mock.timers.tick(300);
  assert.equal(made.length, 3, 'all forms failed: wait');
  t.mock.timers.tick(2999);
  assert.equal(made.length, 3);
  t.mock.timers.tick(1);
  assert.equal(made[3].url, 'ws://stream.test/market/ws/btcusdt@kline_4h');
});

test('a dropped stream reconnects from the first form after 1500 ms', (t) => {
  quiet();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { stream, made, state } = setup();
  stream.connectLive();
  made[0].open();
  assert.equal(stream.isOpen(), true);
  assert.ok(state.live.lastConnectedAt > 0);
  made[0].drop();
  assert.equal(stream.isOpen(), false);
  t.mock.timers.tick(1499);
  assert.equal(made.length, 1);
  t.mock.timers.tick(1);
  assert.equal(made.length, 2);
  assert.equal(made[1].url, made[0].url);
});

test('switching timeframe while a next-form attempt is pending leaves exactly one socket, on the new stream', (t) => {
  quiet();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { stream, made, sel, state } = setup();
  stream.connectLive();
  made[0].refuse(); // next form pending in 300 ms
  sel.timeframe = '1h';
  stream.connectLive();
  t.mock.timers.tick(5000);
  const live = made.filter((s) => !s.closed && s.readyState !== 3);
  assert.deepEqual(live.map((s) => s.url), ['ws://stream.test/market/ws/btcusdt@kline_1h']);
  assert.equal(state.live.ws, live[0]);
});

test('with live updates disabled no reconnect is attempted', (t) => {
  quiet();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { stream, made, state } = setup();
  stream.connectLive();
  made[0].open();
  state.live.enabled = false;
  made[0].drop();
  t.mock.timers.tick(10000);
  assert.equal(made.length, 1);
});

test('frames before the renderers exist are buffered; with no history they become the candles', () => {
  quiet();
  const { stream, made, state, setRenderers } = setup();
  stream.connectLive();
  made[0].open();
  made[0].send(JSON.stringify({ k: { ...K, t: K.t + 14400000 } }));
  made[0].send('not json');
  made[0].send(JSON.stringify({ k: { ...K, x: true } }));
  made[0].send(JSON.stringify({ result: null }));
  assert.equal(state.live.pendingCandles.length, 2);

  const applied = [];
  let rebuilt = 0;
  setRenderers({
    applyIncomingCandle: (u) => applied.push(u.candle.time),
    rebuildDerivedSeries: (o) => { rebuilt += 1; assert.equal(o.preserveViewport, false); },
  });
  stream.flushPendingCandles();
  assert.deepEqual(plain(state.market.candles.map((c) => c.time)), [1709294400, 1709308800], 'sorted by time');
  assert.equal(rebuilt, 1);
  assert.deepEqual(applied, [1709308800, 1709294400], 'applied in arrival order');
  assert.deepEqual(plain(state.live.pendingCandles), []);
  assert.equal(state.live.processedCount, 2);

  made[0].send(JSON.stringify({ k: K }));
  assert.equal(applied.length, 3, 'later frames go straight to the renderers');
  assert.equal(state.live.processedCount, 3);
});

test('a failing renderer never closes the stream', () => {
  quiet();
  const { stream, made } = setup({ renderers: { applyIncomingCandle: () => { throw new Error('boom'); } } });
  stream.connectLive();
  made[0].open();
  made[0].send(JSON.stringify({ k: K }));
  assert.equal(made[0].closed, false);
  assert.equal(stream.isOpen(), true);
});

test('a reconnect keeps the stream it was opened for while the timeframe select shows a replay episode', (t) => {
  quiet();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { stream, made, sel } = setup({ timeframe: '1d' });
  stream.connectLive();
  made[0].open();
  sel.timeframe = '4h';
  made[0].drop();
  t.mock.timers.tick(1500);
  assert.equal(made[1].url, 'ws://stream.test/market/ws/btcusdt@kline_1d', 'after a drop');
  for (let i = 1; i <= 3; i++) {
    made[i].refuse();
    t.mock.timers.tick(300);
  }
  t.mock.timers.tick(3000);
  assert.equal(made.at(-1).url, 'ws://stream.test/market/ws/btcusdt@kline_1d', 'after every form failed');
  stream.connectLive();
  assert.equal(made.at(-1).url, 'ws://stream.test/market/ws/btcusdt@kline_4h', 'a new connection reads the market again');
});

test('a socket that cannot be made on a retry is reported and tried again after 2000 ms', (t) => {
  quiet();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const w = loadScripts(['js/core/engine-context.js', 'js/data/live-connection.js', 'js/data/live-kline-stream.js']);
  const { FakeSocket, made } = socketClass();
  let refuseNew = false;
  class Flaky extends FakeSocket {
    constructor(url) {
      if (refuseNew) throw new Error('no sockets now');
      super(url);
    }
  }
  Flaky.OPEN = 1;
  const toasts = [];
  const state = { market: { candles: [] }, live: { enabled: true, ws: null, reconnectTimer: null, pendingCandles: [], processedCount: 0 } };
  const stream = w.KSV_liveKlineStream.createLiveKlineStream({
    state,
    getCurrentSymbol: () => 'BTCUSDT',
    getTimeframe: () => '4h',
    getStreamBase: () => 'ws://stream.test',
    WebSocket: Flaky,
    showToast: (text, ms) => toasts.push([text, ms]),
  });
  stream.connectLive();
  made[0].open();
  made[0].drop();
  refuseNew = true;
  t.mock.timers.tick(1500);
  assert.deepEqual(toasts, [['Failed to start live updates.', 2600]]);
  refuseNew = false;
  t.mock.timers.tick(1999);
  assert.equal(made.length, 1);
  t.mock.timers.tick(1);
  assert.equal(made.length, 2);
  assert.equal(made[1].url, 'ws://stream.test/market/ws/btcusdt@kline_4h');
  assert.equal(state.live.ws, made[1]);
});

// The footer's label as the controller draws it: refreshStatus hands the stream's open flag and
// the replay flag to the top bar's showLiveStatus; every label drawn is recorded.
function footer({ makeFails } = {}) {
  const w = loadScripts(['js/core/engine-context.js', 'js/data/live-connection.js', 'js/data/live-kline-stream.js', 'js/ui/topbar.js']);
  const { FakeSocket, made } = socketClass();
  const fail = { now: !!makeFails };
  class Socket extends FakeSocket {
    constructor(url) {
      if (fail.now) throw new Error('no sockets now');
      super(url);
    }
  }
  Socket.OPEN = 1;
  const element = () => {
    const attrs = new Map();
    const classes = new Set();
    return {
      textContent: 'Offline',
      classList: { toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)), contains: (c) => classes.has(c) },
      setAttribute: (k, v) => attrs.set(k, String(v)),
      getAttribute: (k) => (attrs.has(k) ? attrs.get(k) : null),
      hasAttribute: (k) => attrs.has(k),
      removeAttribute: (k) => attrs.delete(k),
    };
  };
  const els = { systemDot: element(), systemStatusLabel: element() };
  const chrome = w.KSV_topbar.createTopbar({ byId: (id) => els[id] || null, getStreamBase: () => 'ws://stream.test' });
  const state = { market: { candles: [], liveCandles: [] }, replay: { active: false }, live: { enabled: true, ws: null, reconnectTimer: null, pendingCandles: [], processedCount: 0, currentCandle: null } };
  const sel = { timeframe: '4h' };
  const labels = [];
  const refreshStatus = () => {
    chrome.showLiveStatus(stream.isOpen(), state.replay.active);
    labels.push(els.systemStatusLabel.textContent);
  };
  const stream = w.KSV_liveKlineStream.createLiveKlineStream({
    state,
    refreshStatus,
    getCurrentSymbol: () => 'BTCUSDT',
    getTimeframe: () => sel.timeframe,
    getStreamBase: () => 'ws://stream.test',
    WebSocket: Socket,
    showToast: () => {},
  });
  const label = () => els.systemStatusLabel.textContent;
  // Live on 4h; then the page replaces the stream as a timeframe change does: closed to be
  // replaced before the new data load, reopened on 1h after it.
  const live = () => {
    stream.connectLive();
    made.at(-1).open();
  };
  // (The load refreshes the status while it runs.)
  const replace = () => {
    stream.disconnectLive({ replacing: true });
    refreshStatus();
    sel.timeframe = '1h';
    refreshStatus();
    stream.connectLive();
  };
  return { stream, made, state, labels, label, live, replace, fail };
}

test('the footer never reads Offline while the page replaces an open stream, and does when the replacement truly fails', (t) => {
  quiet();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const urls = (x) => x.made.slice(1).map((s) => s.url.replace('ws://stream.test', ''));
  const cases = [
    ['the new stream opens', (x) => { x.made.at(-1).open(); }, 'Live data'],
    ['its first form is refused, the second opens 300 ms later', (x) => {
      x.made.at(-1).refuse();
      t.mock.timers.tick(300);
      assert.deepEqual(urls(x), ['/market/ws/btcusdt@kline_1h', '/stream?streams=btcusdt@kline_1h']);
      x.made.at(-1).open();
    }, 'Live data'],
    ['two forms refused, the third opens', (x) => {
      for (let i = 0; i < 2; i++) { x.made.at(-1).refuse(); t.mock.timers.tick(300); }
      x.made.at(-1).open();
    }, 'Live data'],
    ['the new stream opens 7.9 s after its connect', (x) => { t.mock.timers.tick(7900); x.made.at(-1).open(); }, 'Live data'],
    ['the load takes 19 s before it reconnects', (x) => {
      x.stream.disconnectLive({ replacing: true });
      t.mock.timers.tick(19000);
      x.stream.connectLive();
      x.made.at(-1).open();
    }, 'Live data'],
  ];
  for (const [name, then, want] of cases) {
    const x = footer();
    x.live();
    assert.equal(x.label(), 'Live data', `${name}: live before`);
    x.replace();
    then(x);
    assert.equal(x.label(), want, name);
    assert.deepEqual(x.labels.filter((l) => l !== 'Live data'), [], `${name}: no label but "Live data" was ever drawn`);
  }

  // Truly lost: Offline, and only from the moment it is.
  const lost = [
    ['every form refused', (x) => {
      for (let i = 0; i < 2; i++) {
        x.made.at(-1).refuse();
        assert.equal(x.label(), 'Live data', `form ${i} refused, another is left`);
        t.mock.timers.tick(300);
      }
      x.made.at(-1).refuse();
    }],
    ['the new stream does not open within 8 s of its connect', (x) => {
      t.mock.timers.tick(7999);
      assert.equal(x.label(), 'Live data', 'not yet');
      t.mock.timers.tick(1);
    }],
    ['no new connect within 20 s of the close', (x) => {
      x.made.at(-1).open();
      x.stream.disconnectLive({ replacing: true });
      t.mock.timers.tick(19999);
      assert.equal(x.stream.isOpen(), true, 'not yet');
      t.mock.timers.tick(1);
    }],
    ['the new socket cannot be made', (x) => {
      x.stream.disconnectLive({ replacing: true });
      x.fail.now = true;
      x.stream.connectLive();
    }],
    ['the feed is switched off meanwhile', (x) => {
      x.state.live.enabled = false;
      x.made.at(-1).refuse();
    }],
  ];
  for (const [name, then] of lost) {
    const x = footer();
    x.live();
    x.replace();
    then(x);
    assert.equal(x.stream.isOpen(), false, name);
    assert.equal(x.label(), 'Offline', name);
  }

  // A drop the page did not ask for: Offline at once, through the reconnect, until it opens.
  const d = footer();
  d.live();
  d.made[0].drop();
  assert.equal(d.label(), 'Offline', 'dropped');
  t.mock.timers.tick(1500);
  assert.equal(d.made.length, 2, 'reconnecting');
  assert.equal(d.label(), 'Offline', 'while the reconnect connects');
  d.made[1].open();
  assert.equal(d.label(), 'Live data');

  // A replacement that was not live is no replacement: the stream never opened, or it was closed
  // for good (the grid parks the chart).
  const never = footer();
  never.stream.connectLive();
  never.stream.disconnectLive({ replacing: true });
  assert.equal(never.stream.isOpen(), false);
  const parked = footer();
  parked.live();
  parked.stream.disconnectLive();
  assert.equal(parked.stream.isOpen(), false);

  // A replay reads "Replay" whatever the stream does.
  const r = footer();
  r.live();
  r.state.replay.active = true;
  r.replace();
  r.made.at(-1).refuse();
  assert.equal(r.label(), 'Replay');
  t.mock.timers.tick(300);
  r.made.at(-1).open();
  r.made.at(-1).drop();
  assert.equal(r.label(), 'Replay', 'dropped during a replay');
  r.state.replay.active = false;
  t.mock.timers.tick(1500);
  r.made.at(-1).open();
  assert.equal(r.label(), 'Live data');
});

// A page whose frames and timers run only when the test says so.
function typingPage() {
  const frames = [];
  const timers = [];
  const globals = {
    requestAnimationFrame: (fn) => frames.push(fn),
    setTimeout: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
    clearTimeout: (id) => { if (timers[id - 1]) timers[id - 1].fn = null; },
  };
  const body = '<input id="name" type="text"><input id="pass" type="password"><textarea id="note"></textarea>'
    + '<div id="edit" contenteditable="true"></div><input id="box" type="checkbox"><input id="ro" type="text" readonly><button id="go">Go</button>';
  const applied = [];
  const page = setup({
    renderers: { applyIncomingCandle: (u) => applied.push(u.candle.close) },
    options: { dom: `<!DOCTYPE html><html><body>${body}</body></html>`, globals },
    files: ['js/core/render-schedulers.js'],
  });
  const doc = page.w.document;
  const run = (list, pick) => { for (const t of list.splice(0).filter(pick || (() => true))) if (t && (t.fn || t)) (t.fn || t)(); };
  return {
    ...page, applied, doc,
    key: (id, type = 'keydown') => doc.getElementById(id).dispatchEvent(new page.w.Event(type, { bubbles: true })),
    push: (close) => page.made[page.made.length - 1].send(JSON.stringify({ k: { ...K, c: String(close) } })),
    frame: () => run(frames),
    tasks: (ms) => run(timers, (t) => (ms === undefined ? t.ms === 0 : t.ms === ms)),
  };
}

test('a candle that arrives while a typed character waits for its frame is applied right after that frame, in order', () => {
  quiet();
  for (const [field, type] of [['name', 'keydown'], ['pass', 'keydown'], ['note', 'input'], ['edit', 'keydown']]) {
    const p = typingPage();
    p.stream.connectLive();
    p.made[0].open();
    p.key(field, type);
    p.push(101);
    p.push(102);
    assert.deepEqual(p.applied, [], `${field}: held behind the character's frame`);
    p.frame();
    assert.deepEqual(p.applied, [], `${field}: not within the character's frame either`);
    p.tasks();
    assert.deepEqual(p.applied, [101, 102], `${field}: applied once that frame is rendered`);
    p.push(103);
    assert.deepEqual(p.applied, [101, 102, 103], `${field}: with no character waiting a candle goes straight in`);
  }
});

test('keys outside a text field hold no candle; a held one is dropped with its stream and lands without frames after 100 ms', () => {
  quiet();
  for (const field of ['box', 'ro', 'go']) {
    const p = typingPage();
    p.stream.connectLive();
    p.made[0].open();
    p.key(field);
    p.push(101);
    assert.deepEqual(p.applied, [101], field);
  }
  const p = typingPage();
  p.stream.connectLive();
  p.made[0].open();
  p.key('name');
  p.push(101);
  p.stream.connectLive();
  p.made[1].open();
  p.frame();
  p.tasks();
  assert.deepEqual(p.applied, [], "the replaced stream's candle never reaches the new one's chart");

  const q = typingPage();
  q.stream.connectLive();
  q.made[0].open();
  q.key('name');
  q.push(101);
  q.tasks(100);
  assert.deepEqual(q.applied, [101], 'a window that shows no frames still takes the candle');
});
