// The real program's relay when the page holds long bodies: bodies it keeps unread never hold up
// a small call, a reload mid-read gives their bytes back at once, more long replies than the
// reply budget holds all arrive whole (waiting for budget uses none of a call's time, nor a
// silence long enough for WebKit to change the program's script context), and a
// message far beyond what any command takes is refused without costing the window's main loop.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';
const MiB = 1024 * 1024;
const sizeBody = (bytes) => {
  const b = Buffer.alloc(bytes, 0x78);
  b.write('{"data":"', 0, 'latin1');
  b.write('"}', bytes - 2, 'latin1');
  return b;
};
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const PAGE_SHA = `const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const digest = async (r) => hex(await crypto.subtle.digest('SHA-256', await r.arrayBuffer()));`;

test('four unread 32 MiB bodies hold up no small call', { skip, timeout: 300000 }, async () => {
  const market = await startMarketServer({});
  try {
    const lines = await runShell(['location.reload(); return 0;', `
      const kept = await Promise.all(Array.from({ length: 4 }, (_, i) =>
        fetch('/api/market/orderbook-heatmap?fixture=size&bytes=${32 * MiB - 64}&i=' + i).then((r) => r.status)));
      const small = [];
      for (let i = 0; i < 3; i++) {
        small.push(await fetch('/api/market/mvrv?fixture=echo&i=' + i, { signal: AbortSignal.timeout(20000) })
          .then((r) => r.status, (e) => String(e.name || e)));
      }
      return { kept, small };
    `], { marketBase: market.base, env: { KSV_TEST_PAGE_URL: 'Logo.png', KSV_TEST_RELAY_BODY_LIFETIME_MS: '600000' }, timeoutMs: 280000 });
    const line = lines.at(-1);
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.deepEqual(line.value, { kept: [200, 200, 200, 200], small: [200, 200, 200] });
  } finally {
    await market.close();
  }
});

// The relay holds 3 MiB: the two bodies the first document was reading would keep the next
// long reply waiting for ten minutes, had the reload not given them back.
test('a reload in the middle of reading gives the bodies back at once', { skip, timeout: 300000 }, async () => {
  const market = await startMarketServer({});
  const bytes = 1400 * 1024;
  try {
    const lines = await runShell([`
      for (let i = 0; i < 2; i++) {
        const r = await fetch('/api/market/orderbook-heatmap?fixture=size&bytes=${bytes}&held=' + i);
        await r.body.getReader().read();
        window['kept' + i] = r;
      }
      location.reload();
      return 'reading';
    `, `
      ${PAGE_SHA}
      const r = await fetch('/api/market/orderbook-heatmap?fixture=size&bytes=${2 * MiB}&after=1', { signal: AbortSignal.timeout(60000) });
      return await digest(r).catch((e) => String(e.name || e));
    `], { marketBase: market.base, env: {
      KSV_TEST_PAGE_URL: 'Logo.png', KSV_TEST_RELAY_MAX_REPLY_BYTES: String(3 * MiB), KSV_TEST_RELAY_BODY_LIFETIME_MS: '600000',
    }, timeoutMs: 280000 });
    assert.equal(lines.length, 2, JSON.stringify(lines));
    assert.equal(lines[1].ok, true, JSON.stringify(lines[1]));
    assert.equal(lines[1].value, sha256(sizeBody(2 * MiB)));
  } finally {
    await market.close();
  }
});

// Sixteen replies at once, eight times what the budget holds, each read 2 s after it arrived while
// the others wait: the waits together last longer than a call's 10 s here, and every reply still
// arrives whole.
test('more long replies than the budget holds all arrive whole, whatever they waited', { skip, timeout: 300000 }, async () => {
  const market = await startMarketServer({});
  const bytes = 2 * MiB;
  try {
    const lines = await runShell(['location.reload(); return 0;', `
      ${PAGE_SHA}
      const t = performance.now();
      const digests = await Promise.all(Array.from({ length: 16 }, (_, i) =>
        fetch('/api/market/orderbook-heatmap?fixture=size&bytes=${bytes}&i=' + i)
          .then(async (r) => { await new Promise((done) => setTimeout(done, 2000)); return digest(r); })
          .catch((e) => String(e))));
      return { digests, ms: performance.now() - t };
    `], { marketBase: market.base, env: {
      KSV_TEST_PAGE_URL: 'Logo.png', KSV_TEST_RELAY_MAX_REPLY_BYTES: String(4 * MiB), KSV_TEST_RELAY_DEADLINE_MS: '10000',
      KSV_TEST_RELAY_BODY_LIFETIME_MS: '600000',
    }, timeoutMs: 280000 });
    const line = lines.at(-1);
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.deepEqual(line.value.digests, Array(16).fill(sha256(sizeBody(bytes))));
    assert.ok(line.value.ms > 10000, `the replies took ${line.value.ms} ms: too fast to have waited past a call's time`);
  } finally {
    await market.close();
  }
});

// WebKit drops the program's script context after 10 s without a message and makes a new one: the
// replies to calls made before the page fell silent (here waiting for the budget an unread body
// holds) are built in the new one. The silence is the page's own; nothing else marks it.
test('replies to calls made before ten silent seconds arrive whole', { skip, timeout: 300000 }, async () => {
  const market = await startMarketServer({});
  try {
    const lines = await runShell(['location.reload(); return 0;', `
      const held = await fetch('/api/market/orderbook-heatmap?fixture=size&bytes=${8 * MiB}&held=1');
      const waiting = Array.from({ length: 24 }, (_, i) =>
        fetch('/api/market/orderbook-heatmap?fixture=size&bytes=${MiB}&i=' + i)
          .then((r) => r.text()).then((text) => text.length, (e) => String(e)));
      await new Promise((done) => setTimeout(done, 11000));
      return { held: (await held.text()).length, waiting: await Promise.all(waiting) };
    `], { marketBase: market.base, env: {
      KSV_TEST_PAGE_URL: 'Logo.png', KSV_TEST_RELAY_MAX_REPLY_BYTES: String(9 * MiB), KSV_TEST_RELAY_BODY_LIFETIME_MS: '600000',
    }, timeoutMs: 280000 });
    const line = lines.at(-1);
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.deepEqual(line.value, { held: 8 * MiB, waiting: Array(24).fill(MiB) });
  } finally {
    await market.close();
  }
});

// The app posts 8 Mi numbers through the shell API: refused before it is posted, so the main loop's
// longest stall stays near that of the idle page. (Every other route is in
// shell-bridge-messages.test.mjs.)
test('a message of 8 Mi numbers from the app is refused without stalling the main loop', { skip, timeout: 300000 }, async () => {
  const lines = await runShell([
    'await new Promise((r) => setTimeout(r, 500)); location.reload(); return 0;',
    'await new Promise((r) => setTimeout(r, 3000)); location.reload(); return "idle";',
    `const big = new Array(8 * 1024 * 1024).fill(1.5);
     return await window.KSV_shellScriptApi.invoke('market_get', { path: '/api/market/mvrv', query: big })
       .then(() => 'answered', (e) => String(e));`,
  ], { env: { KSV_TEST_PAGE_URL: 'Logo.png', KSV_TEST_MAIN_LOOP_PROBE: '1' }, timeoutMs: 280000 });
  assert.equal(lines.length, 3, JSON.stringify(lines));
  const [, idle, app] = lines;
  assert.equal(app.value, 'invalid args for command `market_get`: too large');
  // Measured as figures by bench/market-relay.mjs; the bound only catches the old behaviour
  // (seconds of stall). The idle page's own stall is the machine's.
  assert.ok(app.mainLoop.longestGapMs < idle.mainLoop.longestGapMs + 1000, JSON.stringify({ idle: idle.mainLoop, app: app.mainLoop }));
});
