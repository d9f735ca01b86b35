// The market relay in the real program (test build's shell harness under Xvfb) against the loopback
// market service. Prints figures only:
//   - a normal call's latency while 0, 16 and 3,000 calls are stalled upstream;
//   - the GTK main loop's longest stall and the program's peak memory while 1, 4 and 16 replies
//     of 32 MiB arrive at once (plain text, and control bytes that JSON would escape six-fold),
//     beside the same figures for an idle page (what the machine itself costs the loop).
// usage: node bench/market-relay.mjs [build-dir]
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { processTable, treePids } from './process-tree.mjs';

const buildDir = path.resolve(process.argv[2] || process.env.KSV_BUILD_DIR || 'build-test');
const harness = path.join(buildDir, 'tests/native/ksv_shell_harness');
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
function runHarness(script) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-relay-bench-'));
  const settle = path.join(dir, 'settle.js');
  const measured = path.join(dir, 'measured.js');
  fs.writeFileSync(settle, 'await new Promise((r) => setTimeout(r, 1000)); location.reload(); return 0;');
  fs.writeFileSync(measured, script);
  return new Promise((resolve, reject) => {
    const child = execFile('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', harness, settle, measured], {
      env: {
        ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, KSV_TEST_PAGE_URL: 'Logo.png',
        KSV_TEST_MAIN_LOOP_PROBE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1',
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

console.log('normal call while N calls are stalled upstream');
for (const stalled of [0, 16, 3000]) {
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

console.log('N replies of 32 MiB at once: GTK main loop longest stall, peak memory');
{
  const { line, treePeakKiB } = await runHarness("await new Promise((r) => setTimeout(r, 4000)); return 'idle';");
  console.log(`  idle 4 s (baseline): main loop longest stall ${line.mainLoop.longestGapMs.toFixed(1).padStart(7)} ms` +
    `  program peak ${(line.mainLoop.peakRssKiB / 1024).toFixed(0).padStart(5)} MiB  process tree peak ${(treePeakKiB / 1024).toFixed(0).padStart(5)} MiB`);
}
for (const kind of ['plain', 'control']) {
  for (const n of [1, 4, 16]) {
    const query = kind === 'plain' ? `fixture=size&bytes=${LARGE}` : 'bench=control';
    const { line, treePeakKiB } = await runHarness(`
      const t = performance.now();
      const lengths = await Promise.all(Array.from({ length: ${n} }, (_, i) =>
        fetch('/api/market/orderbook-heatmap?${query}&i=' + i).then((r) => r.text()).then((b) => b.length, (e) => String(e))));
      return { ms: performance.now() - t, lengths };
    `);
    if (!line.ok) throw new Error(JSON.stringify(line));
    const whole = line.value.lengths.filter((l) => l === LARGE).length;
    console.log(`  ${kind.padEnd(7)} x${String(n).padEnd(2)}: main loop longest stall ${line.mainLoop.longestGapMs.toFixed(1).padStart(7)} ms` +
      `  program peak ${(line.mainLoop.peakRssKiB / 1024).toFixed(0).padStart(5)} MiB` +
      `  process tree peak ${(treePeakKiB / 1024).toFixed(0).padStart(5)} MiB` +
      `  all replies ${line.value.ms.toFixed(0).padStart(6)} ms  whole ${whole}/${n}`);
  }
}
await market.close();
