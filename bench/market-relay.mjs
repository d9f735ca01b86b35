// The market relay in the real program (test build's shell harness under Xvfb) against the loopback
// market service. Prints figures only:
//   - a normal call's latency while 0, 16 and 3,000 calls are stalled upstream;
//   - the GTK main loop's longest stall and the program's peak memory while 1, 4 and 16 replies
//     of 32 MiB arrive at once (plain text, and control bytes that JSON would escape six-fold),
//     beside the same figures for an idle page (what the machine itself costs the loop), and how
//     many of them arrive whole (SHA-256 of every byte);
//   - how long small calls take while four 32 MiB bodies are held unread;
//   - the main loop's longest stall when a message of 8 Mi numbers is posted by the app (through
//     the shell API) and by a foreign page in the sign-in popup (straight to the message handler).
// usage: node bench/market-relay.mjs [build-dir] [--sections stalls,replies,unread,messages]
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { processTable, treePids } from './process-tree.mjs';

const argv = process.argv.slice(2);
const sectionsAt = argv.indexOf('--sections');
const sections = new Set(sectionsAt >= 0 ? argv[sectionsAt + 1].split(',') : ['stalls', 'replies', 'unread', 'messages']);
const buildDir = path.resolve(argv.find((a, i) => !a.startsWith('--') && argv[i - 1] !== '--sections') || process.env.KSV_BUILD_DIR || 'build-test');
const harness = process.env.KSV_BENCH_HARNESS || path.join(buildDir, 'tests/native/ksv_shell_harness');
const LARGE = 32 * 1024 * 1024 - 64;
const control = Buffer.alloc(LARGE, 0x01);

let stalledSeen = 0;
const market = await startMarketServer({
  handler: (req) => {
    const q = new URLSearchParams(req.query ?? '');
    if (q.get('bench') === 'stalled-count') return { status: 200, body: String(stalledSeen) };
    if (q.get('bench') === 'control') return { status: 200, headers: { 'Content-Type': 'text/plain' }, body: control };
    return undefined;
  },
});
const countStalls = market.requests.push.bind(market.requests);
market.requests.push = (record) => {
  if (String(record.query).includes('fixture=stall')) stalledSeen += 1;
  return countStalls(record);
};

// Peak resident memory of the harness and everything it started, sampled every 50 ms.
function sampleTree(rootPid) {
  let peak = 0;
  const timer = setInterval(() => {
    let sum = 0;
    for (const pid of treePids(rootPid, processTable())) {
      try {
        const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
        sum += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
      } catch {}
    }
    peak = Math.max(peak, sum);
  }, 50);
  return () => { clearInterval(timer); return peak; };
}

// Runs the harness on a plain asset page (no app start-up in the figures): the first script lets
// the view settle and reloads, the second is measured.
function runHarness(script, extraEnv = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-relay-bench-'));
  const settle = path.join(dir, 'settle.js');
  const measured = path.join(dir, 'measured.js');
  fs.writeFileSync(settle, 'await new Promise((r) => setTimeout(r, 1000)); location.reload(); return 0;');
  fs.writeFileSync(measured, script);
  return new Promise((resolve, reject) => {
    const child = execFile('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', harness, settle, measured], {
      env: {
        ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, KSV_TEST_PAGE_URL: 'Logo.png',
        KSV_TEST_MAIN_LOOP_PROBE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...extraEnv,
      },
      timeout: 600000,
      maxBuffer: 1 << 24,
    }, (error, stdout) => {
      const treePeak = stopSampling();
      if (error) { reject(new Error(`${error.message}\n${stdout}`)); return; }
      const lines = stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
      resolve({ line: lines.at(-1), treePeakKiB: treePeak });
    });
    const stopSampling = sampleTree(child.pid);
  });
}

if (sections.has('stalls')) console.log('normal call while N calls are stalled upstream');
for (const stalled of sections.has('stalls') ? [0, 16, 3000] : []) {
  const key = `bench-${stalled}-${Date.now()}`;
  stalledSeen = 0;
  const { line } = await runHarness(`
    const stalled = ${stalled};
    for (let i = 0; i < stalled; i++) fetch('/api/market/mvrv?fixture=stall&key=${key}&i=' + i).catch(() => {});
    const seen = async () => Number(await (await fetch('/api/market/nupl?bench=stalled-count')).text());
    while (await seen() < stalled) await new Promise((r) => setTimeout(r, 50));
    const t = performance.now();
    const outcome = await fetch('/api/market/graphtide-candles?fixture=echo').then((r) => 'status ' + r.status, (e) => String(e));
    const ms = performance.now() - t;
    await fetch('/api/market/mvrv?fixture=release&key=${key}');
    return { ms, outcome };
  `);
  if (!line.ok) throw new Error(JSON.stringify(line));
  console.log(`  ${String(stalled).padStart(5)} stalled: ${line.value.ms.toFixed(1).padStart(8)} ms  (${line.value.outcome})`);
}

if (sections.has('replies') || sections.has('messages')) {
  const { line, treePeakKiB } = await runHarness("await new Promise((r) => setTimeout(r, 4000)); return 'idle';");
  console.log('idle page');
  console.log(`  idle 4 s (baseline): main loop longest stall ${line.mainLoop.longestGapMs.toFixed(1).padStart(7)} ms` +
    `  program peak ${(line.mainLoop.peakRssKiB / 1024).toFixed(0).padStart(5)} MiB  process tree peak ${(treePeakKiB / 1024).toFixed(0).padStart(5)} MiB`);
}
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const wholeDigest = { plain: sha256((() => {
  const b = Buffer.alloc(LARGE, 0x78);
  b.write('{"data":"', 0, 'latin1');
  b.write('"}', LARGE - 2, 'latin1');
  return b;
})()), control: sha256(control) };
if (sections.has('replies')) console.log('N replies of 32 MiB at once: GTK main loop longest stall, peak memory, replies whole');
for (const kind of sections.has('replies') ? ['plain', 'control'] : []) {
  for (const n of [1, 4, 16]) {
    const query = kind === 'plain' ? `fixture=size&bytes=${LARGE}` : 'bench=control';
    const { line, treePeakKiB } = await runHarness(`
      const t = performance.now();
      const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
      const digests = await Promise.all(Array.from({ length: ${n} }, (_, i) =>
        fetch('/api/market/orderbook-heatmap?${query}&i=' + i).then((r) => r.arrayBuffer())
          .then(async (b) => hex(await crypto.subtle.digest('SHA-256', b)), (e) => String(e))));
      return { ms: performance.now() - t, digests };
    `);
    if (!line.ok) throw new Error(JSON.stringify(line));
    const whole = line.value.digests.filter((d) => d === wholeDigest[kind]).length;
    const failures = [...new Set(line.value.digests.filter((d) => d !== wholeDigest[kind] && !/^[0-9a-f]{64}$/.test(d)))];
    console.log(`  ${kind.padEnd(7)} x${String(n).padEnd(2)}: main loop longest stall ${line.mainLoop.longestGapMs.toFixed(1).padStart(7)} ms` +
      `  program peak ${(line.mainLoop.peakRssKiB / 1024).toFixed(0).padStart(5)} MiB` +
      `  process tree peak ${(treePeakKiB / 1024).toFixed(0).padStart(5)} MiB` +
      `  all replies ${line.value.ms.toFixed(0).padStart(6)} ms  whole ${whole}/${n}${failures.length ? `  (${failures.join(', ')})` : ''}`);
  }
}

if (sections.has('unread')) {
  console.log('small calls while four 32 MiB bodies are held unread');
  const { line } = await runHarness(`
    const held = await Promise.all(Array.from({ length: 4 }, (_, i) =>
      fetch('/api/market/orderbook-heatmap?fixture=size&bytes=${LARGE}&unread=' + i)));
    const times = [];
    for (let i = 0; i < 5; i++) {
      const t = performance.now();
      const outcome = await fetch('/api/market/mvrv?fixture=echo&i=' + i, { signal: AbortSignal.timeout(70000) })
        .then((r) => 'status ' + r.status, (e) => String(e.name || e));
      times.push([performance.now() - t, outcome]);
    }
    return { times, kept: held.length };
  `);
  if (!line.ok) throw new Error(JSON.stringify(line));
  for (const [ms, outcome] of line.value.times) console.log(`  small call ${ms.toFixed(1).padStart(9)} ms  (${outcome})`);
}

if (sections.has('messages')) {
  console.log('a message of 8 Mi numbers: GTK main loop longest stall');
  const big = 'const big = new Array(8 * 1024 * 1024).fill(1.5);';
  const { line: app } = await runHarness(`${big}
    const t = performance.now();
    const outcome = await window.KSV_shellScriptApi.invoke('market_get', { path: '/api/market/mvrv', query: big })
      .then(() => 'answered', (e) => String(e));
    return { ms: performance.now() - t, outcome };
  `);
  if (!app.ok) throw new Error(JSON.stringify(app));
  console.log(`  from the app (shell API)           main loop longest stall ${app.mainLoop.longestGapMs.toFixed(1).padStart(9)} ms  (${app.value.outcome})`);
  // A foreign page in the sign-in popup, posting straight to the message handler where it has one.
  const foreign = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<script>${big}
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ksvShell;
      const posted = handler ? handler.postMessage({ cmd: 'market_get', args: { path: '/api/market/mvrv', query: big } })
        .then(() => 'answered', (e) => String(e.message)) : Promise.resolve('no handler');
      posted.then((outcome) => window.opener.postMessage(outcome, '*'));
    </script>`);
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  const wpBase = `http://127.0.0.1:${foreign.address().port}`;
  const { line: popup } = await runHarness(`
    const outcome = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data), { once: true }));
    window.open(${JSON.stringify(wpBase + '/foreign.html')}, 'ksv-sign-in');
    return { outcome: await outcome };
  `, { KSV_TEST_WP_BASE: wpBase });
  foreign.close();
  if (!popup.ok) throw new Error(JSON.stringify(popup));
  console.log(`  from a foreign page in the popup   main loop longest stall ${popup.mainLoop.longestGapMs.toFixed(1).padStart(9)} ms  (${popup.value.outcome})`);
}
await market.close();
