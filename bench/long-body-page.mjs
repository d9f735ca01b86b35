// What reading long market bodies costs the page of the real program (test build's shell harness
// under Xvfb): 1 and 4 (and with --many 16) replies of 32 MiB of JSON fetched at once and read with
// the page's own `res.text()` + `JSON.parse`, and with `arrayBuffer()`. For each: the time until
// every body is read and parsed, the page's longest timer lateness (a 10 ms interval) and the
// window's main-loop longest stall. The same bodies are also read the way the fetch bridge read
// them before it asked pieces ahead (one `market_body` at a time, each piece turned into bytes and
// queued on a ReadableStream, the Response decoding it back), so both figures come from one
// machine state. Prints figures only.
// usage: node bench/long-body-page.mjs [build-dir, or KSV_BUILD_DIR] [--many] [--counts 1,4]
//        [--ways text,arrayBuffer,one-at-a-time] [--no-parse]
// With --no-parse the text is read but not parsed, so the timer's lateness is the read's alone.
// With KSV_BEFORE_BUILD_DIR (an older test build) each case runs on it too, just before this one;
// the one-at-a-time way then runs on this build only (an older bridge's own reader is what it
// stands for, and its market_body may take other arguments), and is left out unless --ways names it.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { builds, describeBuilds, loadAverage, ratio, tag } from './before-after.mjs';

const args = process.argv.slice(2);
const option = (name) => (args.indexOf(name) >= 0 ? args[args.indexOf(name) + 1] : null);
const buildDir = path.resolve(args.find((a, i) => !a.startsWith('--') && !['--counts', '--ways'].includes(args[i - 1])) || process.env.KSV_BUILD_DIR || 'build-test');
const runs = builds(buildDir);
const counts = option('--counts') ? option('--counts').split(',').map(Number) : args.includes('--many') ? [1, 4, 16] : [1, 4];
const ways = option('--ways') ? option('--ways').split(',') : runs.length > 1 ? ['text', 'arrayBuffer'] : ['one-at-a-time', 'text', 'arrayBuffer'];
const parse = !args.includes('--no-parse');

const BYTES = 32 * 1024 * 1024;
const row = '[1700000000,65432.1,65500.25,65400.5,65450.75,"BTCUSDT"],';
const json = Buffer.from(`[${row.repeat(Math.floor((BYTES - 2) / row.length)).slice(0, -1)}]`);

const market = await startMarketServer({
  handler: () => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: json }),
});

// Runs in the page: `how` is 'text', 'arrayBuffer' or 'one-at-a-time', or 'idle' (the timer over
// two seconds of nothing: what the machine itself makes it late by).
const pageScript = (how, count) => `
  const how = ${JSON.stringify(how)};
  const api = window.KSV_shellScriptApi;
  // The bridge's reader before it asked ahead: one piece per round trip, bytes into a stream.
  async function oneAtATime(url) {
    const u = new URL(url, location.href);
    const head = await api.invoke('market_get', { path: u.pathname, query: u.search.slice(1) });
    const encoder = new TextEncoder();
    const first = encoder.encode(head.body);
    let index = 1;
    const stream = new ReadableStream({
      start(c) { c.enqueue(first); },
      pull(c) {
        return api.invoke('market_body', { id: head.body_id, piece: index++ }).then((piece) => {
          c.enqueue(encoder.encode(piece.text));
          if (index === head.body_pieces) c.close();
        });
      },
    });
    return new Response(stream);
  }
  let late = 0;
  let last = performance.now();
  const timer = setInterval(() => { const now = performance.now(); late = Math.max(late, now - last - 10); last = now; }, 10);
  const t0 = performance.now();
  if (how === 'idle') await new Promise((r) => setTimeout(r, 2000));
  const each = how === 'idle' ? [{ head: 0, read: 0, parse: 0 }] : await Promise.all(Array.from({ length: ${count} }, async (_, i) => {
    const url = '/api/market/orderbook-heatmap?n=' + i;
    let res;
    try {
      res = how === 'one-at-a-time' ? await oneAtATime(url) : await fetch(url);
    } catch (err) {
      return { failed: 'answer: ' + err, at: performance.now() - t0 };
    }
    const head = performance.now();
    try {
    if (how === 'arrayBuffer') {
      const bytes = (await res.arrayBuffer()).byteLength;
      return { head: head - t0, read: performance.now() - head, parse: 0, bytes };
    }
    const text = await res.text();
    const read = performance.now();
    const rows = ${parse} ? JSON.parse(text).length : text.length;
    return { head: head - t0, read: read - head, parse: performance.now() - read, rows };
    } catch (err) {
      return { failed: 'body: ' + err, at: performance.now() - t0 };
    }
  }));
  const ms = performance.now() - t0;
  // One more tick, so the lateness also counts the work of the last reply's own turn.
  await new Promise((r) => setTimeout(r, 20));
  clearInterval(timer);
  return { ms, late, each };
`;

function run(harness, how, count) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-long-body-'));
  const settle = path.join(dir, 'settle.js');
  const measured = path.join(dir, 'measured.js');
  fs.writeFileSync(settle, 'location.reload(); return 0;');
  fs.writeFileSync(measured, pageScript(how, count));
  return new Promise((resolve, reject) => {
    execFile('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', harness, settle, measured], {
      env: {
        ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, KSV_TEST_PAGE_URL: 'Logo.png',
        KSV_TEST_MAIN_LOOP_PROBE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      },
      timeout: 600000,
      maxBuffer: 1 << 26,
    }, (error, stdout) => {
      fs.rmSync(dir, { recursive: true, force: true });
      if (error) { reject(new Error(`${error.message}\n${stdout}`)); return; }
      resolve(stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l)).at(-1));
    });
  });
}

console.log(`${counts.join('/')} x 32 MiB JSON read by the page${parse ? '' : ' (text not parsed)'}: ${describeBuilds(runs)}`);
for (const build of runs) {
  const line = await run(build.harness, 'idle', 0);
  if (line.ok) console.log(`  ${tag(build)}idle page, 2 s (baseline): page timer late by up to ${line.value.late.toFixed(0).padStart(5)} ms` +
    `  main loop longest stall ${line.mainLoop.longestGapMs.toFixed(0).padStart(4)} ms  (${loadAverage()})`);
}
for (const count of counts) {
  for (const how of ways) {
    const figures = [];
    for (const build of how === 'one-at-a-time' && runs.length > 1 ? runs.slice(1) : runs) {
      const line = await run(build.harness, how, count);
      const label = `  ${tag(build)}${String(count).padStart(2)} x ${how.padEnd(13)}`;
      if (!line.ok) { console.log(`${label}: failed ${JSON.stringify(line).slice(0, 300)}  (${loadAverage()})`); continue; }
      const v = line.value;
      const failed = v.each.filter((e) => e.failed);
      if (failed.length) console.log(`${label}: ${failed.length} failed: ${failed.map((e) => `${e.failed} at ${e.at.toFixed(0)} ms`).join('; ')}`);
      const whole = v.each.filter((e) => !e.failed);
      if (!whole.length) continue;
      const most = (k) => Math.max(...whole.map((e) => e[k])).toFixed(0).padStart(5);
      figures.push({ build, ms: v.ms, late: v.late, stall: line.mainLoop.longestGapMs });
      console.log(`${label}: all read ${v.ms.toFixed(0).padStart(6)} ms` +
        ` (longest: answer head ${most('head')} ms, body after it ${most('read')} ms, JSON.parse ${most('parse')} ms)` +
        `  page timer late by up to ${v.late.toFixed(0).padStart(5)} ms  main loop longest stall ${line.mainLoop.longestGapMs.toFixed(0).padStart(4)} ms` +
        `  (${loadAverage()})`);
    }
    if (figures.length === 2 && figures[0].build.label === 'before') {
      const [b, a] = figures;
      console.log(`         ${[ratio(b.ms, a.ms, 'all read'), ratio(b.late, a.late, 'timer lateness'), ratio(b.stall, a.stall, 'main loop stall')].filter(Boolean).join(', ')}`);
    }
  }
}
await market.close();
