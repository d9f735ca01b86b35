// The real program's relay when the market service stalls or sends long replies: a stalled call
// never holds up another, a call the page aborts gives its place back at once, and long
// replies together neither freeze the window's main loop nor swell the program.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';

// Counts the stalled requests the service holds, so the page can wait until they all arrived.
async function marketCountingStalls(extra = () => undefined) {
  let stalled = 0;
  const market = await startMarketServer({
    handler: (req) => {
      if (new URLSearchParams(req.query ?? '').get('count') === 'stalled') return { status: 200, body: String(stalled) };
      return extra(req);
    },
  });
  const push = market.requests.push.bind(market.requests);
  market.requests.push = (record) => {
    if (String(record.query).includes('fixture=stall')) stalled += 1;
    return push(record);
  };
  return market;
}

const untilStalled = (n) => `
  const stalledNow = async () => Number(await (await fetch('/api/market/nupl?count=stalled')).text());
  while (await stalledNow() < ${n}) await new Promise((r) => setTimeout(r, 20));
`;

test('a normal call answers while 40 calls stall upstream', { skip, timeout: 180000 }, async () => {
  const market = await marketCountingStalls();
  try {
    const [line] = await runShell([`
      let settledStalls = 0;
      const stalls = Array.from({ length: 40 }, (_, i) =>
        fetch('/api/market/mvrv?fixture=stall&key=many&i=' + i).then((r) => r.text()).finally(() => { settledStalls += 1; }));
      ${untilStalled(40)}
      const normal = await fetch('/api/market/graphtide-candles?fixture=echo&timeframe=1h');
      const answer = { status: normal.status, target: (await normal.json()).rawTarget, settledStallsBefore: settledStalls };
      await fetch('/api/market/mvrv?fixture=release&key=many');
      answer.released = await Promise.all(stalls);
      return answer;
    `], { marketBase: market.base });
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.equal(line.value.status, 200);
    assert.equal(line.value.target, '/api/market/graphtide-candles?fixture=echo&timeframe=1h');
    assert.equal(line.value.settledStallsBefore, 0, 'the normal call did not wait for the stalled ones');
    assert.deepEqual(new Set(line.value.released), new Set(['released']));
  } finally {
    await market.close();
  }
});

test('aborted calls give their places back: beyond the cap a call is refused at once, after the aborts it goes through', { skip, timeout: 180000 }, async () => {
  const market = await marketCountingStalls();
  try {
    const [line] = await runShell([`
      const controllers = Array.from({ length: 4 }, () => new AbortController());
      const stalls = controllers.map((c, i) =>
        fetch('/api/market/mvrv?fixture=stall&key=cap&i=' + i, { signal: c.signal }).then(() => 'resolved', (e) => e.name));
      const beyond = await fetch('/api/market/mvrv?fixture=echo').then((r) => r.status, (e) => String(e));
      for (const c of controllers) c.abort();
      const aborted = await Promise.all(stalls);
      // The shell has the cancels before it has this call.
      const after = await fetch('/api/market/graphtide-candles?fixture=echo').then((r) => r.status, (e) => String(e));
      // One after another: a finished call's place is given back just after its answer.
      const again = [];
      for (let i = 0; i < 4; i++) {
        again.push(await fetch('/api/market/mvrv?fixture=echo&i=' + i).then((r) => r.status, (e) => String(e)));
      }
      return { beyond, aborted, after, again };
    `], { marketBase: market.base, env: { KSV_TEST_RELAY_MAX_TRANSFERS: '4' } });
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.deepEqual(line.value, {
      beyond: 'Market service unavailable',
      aborted: ['AbortError', 'AbortError', 'AbortError', 'AbortError'],
      after: 200,
      again: [200, 200, 200, 200],
    });
  } finally {
    await market.close();
  }
});

test('four replies of 16 MiB at once arrive whole without freezing the main loop or swelling the program', { skip, timeout: 300000 }, async () => {
  const bytes = 16 * 1024 * 1024 - 64;
  const control = Buffer.alloc(bytes, 0x01);
  const market = await startMarketServer({
    handler: (req) => (String(req.query).includes('kind=control')
      ? { status: 200, headers: { 'Content-Type': 'text/plain' }, body: control } : undefined),
  });
  try {
    const lines = await runShell(['await new Promise((r) => setTimeout(r, 500)); location.reload(); return 0;', `
      const one = (i) => fetch('/api/market/orderbook-heatmap?' + (i % 2 ? 'kind=control' : 'fixture=size&bytes=${bytes}') + '&i=' + i)
        .then((r) => r.text()).then((t) => [t.length, t.charCodeAt(100)], (e) => String(e));
      return Promise.all(Array.from({ length: 4 }, (_, i) => one(i)));
    `], { marketBase: market.base, env: { KSV_TEST_PAGE_URL: 'Logo.png', KSV_TEST_MAIN_LOOP_PROBE: '1' }, timeoutMs: 280000 });
    const line = lines.at(-1);
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.deepEqual(line.value, [[bytes, 0x78], [bytes, 0x01], [bytes, 0x78], [bytes, 0x01]]);
    // Measured as figures by bench/market-relay.mjs; these bounds only catch the old behaviour
    // (seconds of stall, gigabytes held).
    assert.ok(line.mainLoop.longestGapMs < 1500, JSON.stringify(line.mainLoop));
    assert.ok(line.mainLoop.peakRssKiB < 1024 * 1024, JSON.stringify(line.mainLoop));
  } finally {
    await market.close();
  }
});
