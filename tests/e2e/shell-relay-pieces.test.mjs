// The real program's long market bodies, which the page reads from the shell piece by piece:
// every byte arrives as the relay received it, and a body the page stops reading (cancelled
// or aborted mid-read) gives its bytes back to the relay at once.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { test } from 'node:test';
import { multiTextBody, startMarketServer } from '../fixtures/market-server.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';
const PIECE = 256 * 1024;  // the program's piece size
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

test('long, short and empty bodies reach the page byte for byte, whatever falls on a piece boundary', { skip, timeout: 180000 }, async () => {
  const market = await startMarketServer({});
  const rows = [
    ['multi-byte and control text', 'fixture=text&bytes=1000003', multiTextBody(1000003)],
    ['invalid UTF-8, replaced as in a short body', 'fixture=text&bytes=700001&invalid=1',
      Buffer.from(multiTextBody(700001, true).toString('utf8'))],
    ['exactly one piece', `fixture=text&bytes=${PIECE}`, multiTextBody(PIECE)],
    ['one byte past a piece', `fixture=text&bytes=${PIECE + 1}`, multiTextBody(PIECE + 1)],
    ['exactly three pieces of ASCII', `fixture=size&bytes=${3 * PIECE}`, null],
    ['empty', 'fixture=text&bytes=0', Buffer.alloc(0)],
  ];
  try {
    const [line] = await runShell([`
      const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
      const out = {};
      for (const [name, query] of ${JSON.stringify(rows.map(([name, query]) => [name, query]))}) {
        const r = await fetch('/api/market/orderbook-heatmap?' + query);
        const bytes = await r.arrayBuffer();
        out[name] = { status: r.status, length: bytes.byteLength, sha256: hex(await crypto.subtle.digest('SHA-256', bytes)) };
      }
      for (const code of [204, 304]) {
        const r = await fetch('/api/market/mvrv?fixture=status&code=' + code);
        out[code] = { status: r.status, nullBody: r.body === null, text: await r.text() };
      }
      return out;
    `], { marketBase: market.base, timeoutMs: 170000 });
    assert.equal(line.ok, true, JSON.stringify(line));
    for (const [name, query, expected] of rows) {
      const bytes = expected ?? (() => {
        const b = Buffer.alloc(3 * PIECE, 0x78);
        b.write('{"data":"', 0, 'latin1');
        b.write('"}', 3 * PIECE - 2, 'latin1');
        return b;
      })();
      assert.deepEqual(line.value[name], { status: 200, length: bytes.length, sha256: sha256(bytes) }, `${name} (${query})`);
    }
    assert.deepEqual(line.value[204], { status: 204, nullBody: true, text: '' });
    assert.deepEqual(line.value[304], { status: 304, nullBody: true, text: '' });
  } finally {
    await market.close();
  }
});

// The relay holds at most 3 MiB of replies: a 2 MiB body the page stopped reading but the shell
// still held would keep the next one waiting past its deadline ("Market service unavailable").
test('a body cancelled or aborted mid-read frees its bytes in the shell at once', { skip, timeout: 180000 }, async () => {
  const market = await startMarketServer({});
  const bytes = 2 * 1024 * 1024;
  try {
    const [line] = await runShell([`
      const url = (i) => '/api/market/orderbook-heatmap?fixture=text&bytes=${bytes}&i=' + i;
      const whole = (i) => fetch(url(i)).then((r) => r.arrayBuffer()).then((b) => b.byteLength, (e) => String(e));
      const out = {};

      const cancelled = await fetch(url(1));
      const reader = cancelled.body.getReader();
      out.cancelledFirstRead = (await reader.read()).value.byteLength > 0;
      await reader.cancel();
      out.afterCancel = await whole(2);

      const controller = new AbortController();
      const aborted = await fetch(url(3), { signal: controller.signal });
      const abortedReader = aborted.body.getReader();
      await abortedReader.read();
      controller.abort();
      out.abortedRead = await abortedReader.read().then(() => 'read', (e) => e.name);
      out.afterAbort = await whole(4);

      // Never read at all, then let go by the abort.
      const unread = new AbortController();
      await fetch(url(5), { signal: unread.signal });
      unread.abort();
      out.afterUnread = await whole(6);
      return out;
    `], { marketBase: market.base, env: { KSV_TEST_RELAY_MAX_REPLY_BYTES: String(3 * 1024 * 1024) }, timeoutMs: 170000 });
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.deepEqual(line.value, {
      cancelledFirstRead: true,
      afterCancel: bytes,
      abortedRead: 'AbortError',
      afterAbort: bytes,
      afterUnread: bytes,
    });
  } finally {
    await market.close();
  }
});

// The shell's cut: a piece ends at most a piece on, where a character starts.
function pieceCount(bytes) {
  let count = 0;
  for (let at = 0; at < bytes.length; count += 1) {
    let end = Math.min(bytes.length, at + PIECE);
    while (end > at && end < bytes.length && (bytes[end] & 0xc0) === 0x80) end -= 1;
    at = end;
  }
  return count;
}

// The page asks pieces ahead of the one it reads; a body of multi-byte text, whose pieces are a
// few bytes short of a whole piece, costs no more asks than one of ASCII.
test('every piece after the first is asked for once, whatever width its characters have', { skip, timeout: 180000 }, async () => {
  const market = await startMarketServer({});
  const rows = [
    ['multi-byte', 'fixture=text&bytes=' + (9 * PIECE + 5), multiTextBody(9 * PIECE + 5)],
    ['ascii', 'fixture=size&bytes=' + (5 * PIECE), Buffer.alloc(5 * PIECE, 0x78)],
  ];
  let stderr = '';
  try {
    const [line] = await runShell([`
      const out = {};
      for (const [name, query] of ${JSON.stringify(rows.map(([name, query]) => [name, query]))}) {
        out[name] = (await (await fetch('/api/market/orderbook-heatmap?' + query)).arrayBuffer()).byteLength;
      }
      return out;
    `], { marketBase: market.base, env: { KSV_TRACE_STARTUP: '1' }, timeoutMs: 170000, onStderr: (text) => { stderr = text; } });
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.deepEqual(line.value, Object.fromEntries(rows.map(([name, , bytes]) => [name, bytes.length])));
    const asks = [...stderr.matchAll(/command-replied market_body \d+/g)].length;
    const pieces = rows.map(([, , bytes]) => pieceCount(bytes));
    assert.ok(pieces[0] === 10 && pieces[1] === 5, `the bodies span ${pieces} pieces`);
    assert.equal(asks, pieces.reduce((sum, n) => sum + n - 1, 0), `asks for ${pieces} pieces`);
  } finally {
    await market.close();
  }
});
