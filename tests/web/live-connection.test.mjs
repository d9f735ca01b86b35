import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';
import { fakeClock } from './helpers/fake-clock.mjs';

// A transport double: every instance is recorded; the steps open, refuse, drop or fail it.
function transports() {
  const made = [];
  class Fake {
    constructor(url) {
      this.url = url;
      this.closed = false;
      this.readyState = 0;
      made.push(this);
    }
    close() { this.closed = true; this.readyState = 3; }
  }
  return { Fake, made };
}

const KLINE = { afterOpen: 1500, nextAddress: 300, allFailed: 3000, setupFailed: 2000 };
const TICKER = { afterOpen: 5000, nextAddress: 5000, setupFailed: 5000 };
const ONE = ['wss://feed.test/one'];
const FORMS = ['wss://feed.test/a', 'wss://feed.test/b', 'wss://feed.test/c'];

// Each step acts, then checks: state, the number of transports made, the last one's address,
// and how many of them were closed by the helper.
const cases = [
  {
    name: 'open, drop, reconnect after the feed delay',
    addresses: ONE, delays: TICKER,
    steps: [
      ['connect', { state: 'connecting', made: 1 }],
      ['open', { state: 'open' }],
      ['drop', { state: 'waiting', made: 1 }],
      [['advance', 4999], { state: 'waiting', made: 1 }],
      [['advance', 1], { state: 'connecting', made: 2, url: ONE[0] }],
      ['open', { state: 'open' }],
    ],
  },
  {
    name: 'close while waiting cancels the retry',
    addresses: ONE, delays: TICKER,
    steps: [
      ['connect', { made: 1 }],
      ['open', {}],
      ['drop', { state: 'waiting', timers: 1 }],
      ['close', { state: 'closed', timers: 0 }],
      [['advance', 60000], { state: 'closed', made: 1 }],
    ],
  },
  {
    name: 'forms tried in order after each refusal, then the all-failed wait, then the first form',
    addresses: FORMS, delays: KLINE,
    steps: [
      ['connect', { made: 1, url: FORMS[0] }],
      ['refuse', { state: 'waiting' }],
      [['advance', 299], { made: 1 }],
      [['advance', 1], { made: 2, url: FORMS[1] }],
      ['refuse', {}],
      [['advance', 300], { made: 3, url: FORMS[2] }],
      ['refuse', {}],
      [['advance', 300], { state: 'waiting', made: 3, exhausted: 1 }],
      [['advance', 2999], { made: 3 }],
      [['advance', 1], { state: 'connecting', made: 4, url: FORMS[0] }],
    ],
  },
  {
    name: 'a drop after opening starts again at the first form after its own delay',
    addresses: FORMS, delays: KLINE,
    steps: [
      ['connect', {}],
      ['refuse', {}],
      [['advance', 300], { url: FORMS[1] }],
      ['open', { state: 'open' }],
      ['drop', { state: 'waiting' }],
      [['advance', 1499], { made: 2 }],
      [['advance', 1], { made: 3, url: FORMS[0] }],
    ],
  },
  {
    name: 'one form refused goes on with the same form, without an all-failed wait',
    addresses: ONE, delays: TICKER,
    steps: [
      ['connect', {}],
      ['refuse', { state: 'waiting' }],
      [['advance', 5000], { state: 'connecting', made: 2, url: ONE[0], exhausted: 0 }],
    ],
  },
  {
    name: 'a transport that cannot be made is retried after the setup delay',
    addresses: ONE, delays: KLINE, failFirst: true,
    steps: [
      ['connect', { state: 'waiting', made: 0, setupFailed: 1 }],
      [['advance', 1999], { made: 0 }],
      [['advance', 1], { state: 'connecting', made: 1 }],
    ],
  },
  {
    name: 'a feed switched off is not retried',
    addresses: ONE, delays: TICKER,
    steps: [
      ['connect', {}],
      ['open', {}],
      ['disallow', {}],
      ['drop', { state: 'closed', timers: 0 }],
      [['advance', 60000], { made: 1 }],
      ['connect', { state: 'closed', made: 1 }],
    ],
  },
  {
    name: 'ensure keeps an open transport; connect replaces it and its old handlers are detached',
    addresses: ONE, delays: TICKER,
    steps: [
      ['connect', {}],
      ['open', {}],
      ['ensure', { state: 'open', made: 1, closed: 0 }],
      ['connect', { state: 'connecting', made: 2, closed: 1, detached: 1 }],
    ],
  },
  {
    name: 'ensure while waiting connects at once and cancels the pending retry',
    addresses: ONE, delays: TICKER,
    steps: [
      ['connect', {}],
      ['drop', { state: 'waiting', timers: 1 }],
      ['ensure', { state: 'connecting', made: 2, timers: 0 }],
    ],
  },
  {
    name: 'with errorDrops an error (no close event) ends the transport and retries',
    addresses: ONE, delays: TICKER, errorDrops: true,
    steps: [
      ['connect', {}],
      ['open', {}],
      ['error', { state: 'waiting', closed: 1 }],
      [['advance', 5000], { state: 'connecting', made: 2 }],
    ],
  },
  {
    name: 'with errorCloses an error closes the transport and its close event decides',
    addresses: ONE, delays: TICKER, errorCloses: true,
    steps: [
      ['connect', {}],
      ['error', { state: 'connecting', closed: 1 }],
      ['drop', { state: 'waiting' }],
    ],
  },
  {
    name: 'with rereadOnRetry a retry reads the addresses again',
    addresses: (() => { let n = 0; return () => `wss://feed.test/streams-${++n}`; })(),
    delays: { afterOpen: 2000, nextAddress: 2000 }, rereadOnRetry: true,
    steps: [
      ['connect', { url: 'wss://feed.test/streams-1' }],
      ['open', {}],
      ['drop', { state: 'waiting' }],
      [['advance', 2000], { made: 2, url: 'wss://feed.test/streams-2' }],
      ['refuse', {}],
      [['advance', 2000], { made: 3, url: 'wss://feed.test/streams-3' }],
    ],
  },
  {
    name: 'without a set-up delay a transport that cannot be made waits for the next connect',
    addresses: ONE, delays: { afterOpen: 2000, nextAddress: 2000 }, failFirst: true,
    steps: [
      ['connect', { state: 'closed', made: 0, timers: 0, setupFailed: 1 }],
      ['connect', { state: 'connecting', made: 1 }],
    ],
  },
];

for (const c of cases) {
  test(`live connection: ${c.name}`, async () => {
    const clock = fakeClock();
    const w = loadScripts(['js/data/live-connection.js'], { globals: clock.globals() });
    const { Fake, made } = transports();
    let allowed = true;
    let fail = !!c.failFirst;
    const seen = { exhausted: 0, setupFailed: 0, messages: [] };
    const conn = w.KSV_liveConnection.createLiveConnection({
      addresses: () => (typeof c.addresses === 'function' ? c.addresses() : c.addresses.slice()),
      open: (url) => {
        if (fail) { fail = false; throw new Error('no transport'); }
        return new Fake(url);
      },
      canConnect: () => allowed,
      delays: c.delays,
      errorDrops: c.errorDrops,
      errorCloses: c.errorCloses,
      rereadOnRetry: c.rereadOnRetry,
      onExhausted: () => { seen.exhausted += 1; },
      onSetupFailed: () => { seen.setupFailed += 1; },
      onMessage: (ev) => seen.messages.push(ev.data),
    });
    const last = () => made.at(-1);
    for (const [i, [action, want]] of c.steps.entries()) {
      const at = `${c.name}, step ${i} (${action})`;
      if (Array.isArray(action)) await clock.advance(action[1]);
      else if (action === 'connect') conn.connect();
      else if (action === 'ensure') conn.ensure();
      else if (action === 'close') conn.close();
      else if (action === 'disallow') allowed = false;
      else if (action === 'open') { last().readyState = 1; last().onopen({}); }
      else if (action === 'refuse') { last().readyState = 3; last().onerror({}); last().onclose({ code: 1006 }); }
      else if (action === 'drop') { last().readyState = 3; last().onclose({ code: 1001 }); }
      else if (action === 'error') last().onerror({});
      if ('state' in want) assert.equal(conn.state(), want.state, at);
      if ('made' in want) assert.equal(made.length, want.made, at);
      if ('url' in want) assert.equal(last().url, want.url, at);
      if ('timers' in want) assert.equal(clock.pending(), want.timers, at);
      if ('closed' in want) assert.equal(made.filter((t) => t.closed).length, want.closed, at);
      if ('detached' in want) assert.equal(made.filter((t) => t.onmessage === null && t.onclose === null).length, want.detached, at);
      if ('exhausted' in want) assert.equal(seen.exhausted, want.exhausted, at);
      if ('setupFailed' in want) assert.equal(seen.setupFailed, want.setupFailed, at);
    }
  });
}

test('live connection: messages reach the reader only from the current transport', () => {
  const w = loadScripts(['js/data/live-connection.js']);
  const { Fake, made } = transports();
  const got = [];
  const conn = w.KSV_liveConnection.createLiveConnection({
    addresses: () => 'wss://feed.test/one',
    open: (url) => new Fake(url),
    onMessage: (ev) => got.push(ev.data),
  });
  assert.equal(conn.state(), 'idle');
  conn.connect();
  const first = made[0];
  const handler = first.onmessage;
  first.onopen({});
  handler({ data: 'a' });
  conn.connect();
  assert.equal(first.onmessage, null, 'a replaced transport is detached');
  made[1].onmessage({ data: 'b' });
  assert.deepEqual(got, ['a', 'b']);
  assert.equal(conn.transport(), made[1]);
  conn.close();
  assert.equal(conn.transport(), null);
  assert.equal(conn.state(), 'closed');
});
