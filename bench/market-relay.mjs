// The market relay in the real program (test build's shell harness under Xvfb) against the loopback
// market service. Prints figures only, each section with the load average:
//   - a normal call's latency while 0, 16 and 3,000 calls are stalled upstream;
//   - the program's resident memory with 4,096 calls stalled upstream (all the relay takes at
//     once), in all and per call;
//   - the GTK main loop's longest stall and the program's peak memory while 1, 4 and 16 replies
//     of 32 MiB arrive at once (plain text, and control bytes that JSON would escape six-fold),
//     beside the same figures for an idle page (what the machine itself costs the loop), how
//     many of them arrive whole (SHA-256 of every byte) and when each was answered and read;
//   - how long small calls take while four 32 MiB bodies are held unread;
//   - the main loop's longest stall, and how far it lies beyond its baseline, for messages the
//     bridge must not convert: 8 Mi numbers from the app (through the shell API, and posted
//     straight with the document's token), a 16 MiB call id and a 16 MiB cancel id from the app,
//     and 8 Mi numbers and a 16 MiB token from a foreign page in the sign-in popup.
// usage: node bench/market-relay.mjs [build-dir] [--sections stalls,memory,replies,unread,messages]
//        [--counts 1,4,16] [--hold-ms N] [--budget-mib N] [--runs N]
// The build dir may also come as KSV_BUILD_DIR; --counts picks the replies at once, --hold-ms has the
// page read each reply that long after its answer (a page busy elsewhere: the replies then wait for
// the reply budget longer than a call's 30 s), --budget-mib sets the reply budget of those runs
// (the program's is 128 MiB), --runs the runs of each message case and of the idle
// page (the median is printed, with the range).
// With KSV_BEFORE_BUILD_DIR (an older test build) every case runs on it too, just before this one,
// and each pair of figures is printed with its ratio.
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { processTable, treePids } from './process-tree.mjs';
import { builds, describeBuilds, ratio, tag } from './before-after.mjs';

const argv = process.argv.slice(2);
const option = (name) => (argv.indexOf(name) >= 0 ? argv[argv.indexOf(name) + 1] : null);
const sections = new Set(option('--sections')?.split(',') ?? ['stalls', 'memory', 'replies', 'unread', 'messages']);
const counts = option('--counts')?.split(',').map(Number) ?? [1, 4, 16];
const runs = Math.max(1, Number(option('--runs')) || 1);
const holdMs = Math.max(0, Number(option('--hold-ms')) || 0);
const budgetMiB = Number(option('--budget-mib')) || 0;
const buildDir = path.resolve(argv.find((a, i) => !a.startsWith('--') && !['--sections', '--counts', '--runs', '--hold-ms', '--budget-mib'].includes(argv[i - 1]))
  || process.env.KSV_BUILD_DIR || 'build-test');
const runsOn = builds(buildDir, process.env.KSV_BENCH_HARNESS || undefined);
const LARGE = 32 * 1024 * 1024 - 64;
const control = Buffer.alloc(LARGE, 0x01);
const loadAverage = () => `load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`;

let stalledSeen = 0;
let memoryBefore = null;
const market = await startMarketServer({
  handler: (req) => {
    const q = new URLSearchParams(req.query ?? '');
    if (q.get('bench') === 'stalled-count') return { status: 200, body: String(stalledSeen) };
    if (q.get('bench') === 'memory-before') memoryBefore = programMemoryKiB(runningRoot);
    if (q.get('bench') === 'control') return { status: 200, headers: { 'Content-Type': 'text/plain' }, body: control };
    return undefined;
  },
});
const countStalls = market.requests.push.bind(market.requests);
let onStalled = null;
market.requests.push = (record) => {
  if (String(record.query).includes('fixture=stall')) {
    stalledSeen += 1;
    onStalled?.(stalledSeen);
  }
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

// Resident memory of the program itself (the harness process, which runs the relay) and of the
// tree it heads, in KiB, now.
function programMemoryKiB(rootPid) {
  const table = processTable();
  const rss = (pid) => {
    try {
      return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    } catch {
      return 0;
    }
  };
  const pids = treePids(rootPid, table);
  const program = table.find((r) => pids.includes(r.pid) && r.comm.startsWith('ksv_shell_harn'));
  return { program: program ? rss(program.pid) : NaN, tree: pids.reduce((sum, pid) => sum + rss(pid), 0) };
}
let runningRoot = 0;

// Runs the harness on a plain asset page (no app start-up in the figures): the first script lets
// the view settle and reloads, the second is measured.
function runHarness(harness, script, extraEnv = {}) {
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
    runningRoot = child.pid;
    const stopSampling = sampleTree(child.pid);
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const spread = (values) => (values.length > 1 ? ` (${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)})` : '');

// Prints a before/after ratio line for figures of one case gathered per build, [[name, before, after], ...].
const ratios = (pairs) => {
  if (runsOn.length < 2) return;
  const text = pairs.map(([name, b, a]) => ratio(b, a, name)).filter(Boolean).join(', ');
  if (text) console.log(`         ${text}`);
};
console.log(`builds: ${describeBuilds(runsOn)}`);

if (sections.has('stalls')) console.log(`normal call while N calls are stalled upstream (${loadAverage()})`);
for (const stalled of sections.has('stalls') ? [0, 16, 3000] : []) {
  const figures = [];
  for (const build of runsOn) {
    const key = `bench-${stalled}-${Date.now()}`;
    stalledSeen = 0;
    const { line } = await runHarness(build.harness, `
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
    figures.push(line.value.ms);
    console.log(`  ${tag(build)}${String(stalled).padStart(5)} stalled: ${line.value.ms.toFixed(1).padStart(8)} ms  (${line.value.outcome})  (${loadAverage()})`);
  }
  ratios([['normal call', ...figures]]);
}

// 4,096 transfers stalled at once, the most the relay runs: every further call is refused, so the
// memory is read from here once the service holds them all, and the service lets them go from
// here too.
if (sections.has('memory')) {
  const STALLED = 4096;
  console.log(`the program's memory with ${STALLED.toLocaleString('en')} calls stalled upstream (${loadAverage()})`);
  const figures = [];
  for (const build of runsOn) {
    const key = `bench-memory-${Date.now()}`;
    stalledSeen = 0;
    memoryBefore = null;
    let held = null;
    let firstAt = 0;
    const allHeld = new Promise((resolve) => {
      onStalled = (n) => {
        if (n === 1) firstAt = performance.now();
        if (n < STALLED) return;
        onStalled = null;
        // A moment for the relay to finish the last handshake's bookkeeping.
        setTimeout(() => {
          held = { ...programMemoryKiB(runningRoot), spreadMs: performance.now() - firstAt };
          fetch(`${market.base}/api/market/mvrv?fixture=release&key=${key}`).then(resolve, resolve);
        }, 500);
      };
    });
    const measuredRun = runHarness(build.harness, `
      await fetch('/api/market/mvrv?fixture=echo');
      await fetch('/api/market/nupl?bench=memory-before');
      const outcomes = await Promise.all(Array.from({ length: ${STALLED} }, (_, i) =>
        fetch('/api/market/mvrv?fixture=stall&key=${key}&i=' + i).then((r) => 'status ' + r.status, (e) => String(e))));
      const tally = {};
      for (const o of outcomes) tally[o] = (tally[o] || 0) + 1;
      return tally;
    `);
    await Promise.race([allHeld, measuredRun]);
    const { line } = await measuredRun;
    onStalled = null;
    const before = memoryBefore;
    if (!line.ok) throw new Error(JSON.stringify(line));
    const outcomes = Object.entries(line.value).map(([o, n]) => `${n} ${o}`).join(', ');
    if (!held || !before) {
      console.log(`  ${tag(build)}the service saw ${stalledSeen} of ${STALLED} stalled calls (${outcomes})  (${loadAverage()})`);
      figures.push({ held: NaN, perCall: NaN });
    } else {
      const grown = (k) => held[k] - before[k];
      figures.push({ held: held.program, perCall: grown('program') / STALLED });
      console.log(`  ${tag(build)}program ${(before.program / 1024).toFixed(0).padStart(5)} MiB before, ${(held.program / 1024).toFixed(0).padStart(5)} MiB with all held:` +
        ` +${(grown('program') / 1024).toFixed(0).padStart(5)} MiB, ${(grown('program') / STALLED).toFixed(1).padStart(6)} KiB per stalled call` +
        `   process tree +${(grown('tree') / 1024).toFixed(0).padStart(5)} MiB` +
        `   (all held ${(held.spreadMs / 1000).toFixed(1)} s after the first; ${outcomes})  (${loadAverage()})`);
    }
  }
  ratios([['memory per stalled call', ...figures.map((f) => f.perCall)], ['program with all held', ...figures.map((f) => f.held)]]);
}

// The idle main loop's longest stall per build (median of the runs): what the machine itself costs.
const idleStall = new Map();
if (sections.has('replies') || sections.has('messages')) {
  console.log(`idle page (${loadAverage()})`);
  for (const build of runsOn) {
    const stalls = [];
    for (let i = 0; i < runs; i++) {
      const { line, treePeakKiB } = await runHarness(build.harness, "await new Promise((r) => setTimeout(r, 4000)); return 'idle';");
      stalls.push(line.mainLoop.longestGapMs);
      console.log(`  ${tag(build)}idle 4 s (baseline): main loop longest stall ${line.mainLoop.longestGapMs.toFixed(1).padStart(7)} ms` +
        `  program peak ${(line.mainLoop.peakRssKiB / 1024).toFixed(0).padStart(5)} MiB  process tree peak ${(treePeakKiB / 1024).toFixed(0).padStart(5)} MiB  (${loadAverage()})`);
    }
    idleStall.set(build, median(stalls));
  }
}
const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const wholeDigest = { plain: sha256((() => {
  const b = Buffer.alloc(LARGE, 0x78);
  b.write('{"data":"', 0, 'latin1');
  b.write('"}', LARGE - 2, 'latin1');
  return b;
})()), control: sha256(control) };
const seconds = (ms) => (ms / 1000).toFixed(1);
if (sections.has('replies')) {
  console.log(`N replies of 32 MiB at once${holdMs ? `, each read ${holdMs} ms after its answer` : ''}` +
    `${budgetMiB ? `, a reply budget of ${budgetMiB} MiB` : ''}: GTK main loop longest stall, peak memory,` +
    ` replies whole, when each was answered and read (${loadAverage()})`);
}
for (const kind of sections.has('replies') ? ['plain', 'control'] : []) {
  for (const n of counts) {
    const query = kind === 'plain' ? `fixture=size&bytes=${LARGE}` : 'bench=control';
    const figures = [];
    for (const build of runsOn) {
      const { line, treePeakKiB } = await runHarness(build.harness, `
        const t = performance.now();
        const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
        const each = await Promise.all(Array.from({ length: ${n} }, async (_, i) => {
          let answered = null;
          try {
            const r = await fetch('/api/market/orderbook-heatmap?${query}&i=' + i);
            answered = performance.now() - t;
            if (${holdMs}) await new Promise((r) => setTimeout(r, ${holdMs}));
            const digest = hex(await crypto.subtle.digest('SHA-256', await r.arrayBuffer()));
            return { digest, answered, done: performance.now() - t };
          } catch (e) {
            return { digest: String(e), answered, done: performance.now() - t };
          }
        }));
        return { ms: performance.now() - t, each };
      `, budgetMiB ? { KSV_TEST_RELAY_MAX_REPLY_BYTES: String(budgetMiB * 1024 * 1024) } : {});
      if (!line.ok) throw new Error(JSON.stringify(line));
      const each = line.value.each;
      const good = each.filter((e) => e.digest === wholeDigest[kind]);
      const failures = [...new Set(each.filter((e) => e.digest !== wholeDigest[kind] && !/^[0-9a-f]{64}$/.test(e.digest)).map((e) => e.digest))];
      figures.push({ stall: line.mainLoop.longestGapMs, ms: line.value.ms, whole: good.length });
      console.log(`  ${tag(build)}${kind.padEnd(7)} x${String(n).padEnd(2)}: main loop longest stall ${line.mainLoop.longestGapMs.toFixed(1).padStart(7)} ms` +
        `  program peak ${(line.mainLoop.peakRssKiB / 1024).toFixed(0).padStart(5)} MiB` +
        `  process tree peak ${(treePeakKiB / 1024).toFixed(0).padStart(5)} MiB` +
        `  all replies ${line.value.ms.toFixed(0).padStart(6)} ms  whole ${good.length}/${n}${failures.length ? `  (${failures.join(', ')})` : ''}  (${loadAverage()})`);
      if (n > 1) {
        const byEnd = [...each].sort((a, b) => a.done - b.done);
        console.log(`      ${tag(build)}each, by when it ended: ${byEnd.map((e) => `${e.answered === null ? '-' : seconds(e.answered)}/${seconds(e.done)}` +
          `${e.digest === wholeDigest[kind] ? '' : ' FAILED'}`).join('  ')}  (s answered/read)`);
      }
    }
    if (figures.length === 2) {
      console.log(`         whole ${figures[0].whole}/${n} before, ${figures[1].whole}/${n} after`);
      // Times compare only where both builds delivered every reply.
      ratios([...(figures.every((f) => f.whole === n) ? [['all replies', ...figures.map((f) => f.ms)]] : []),
        ['main loop stall', ...figures.map((f) => f.stall)]]);
    }
  }
}

if (sections.has('unread')) {
  console.log(`small calls while four 32 MiB bodies are held unread (${loadAverage()})`);
  for (const build of runsOn) {
    const { line } = await runHarness(build.harness, `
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
    for (const [ms, outcome] of line.value.times) console.log(`  ${tag(build)}small call ${ms.toFixed(1).padStart(9)} ms  (${outcome})  (${loadAverage()})`);
  }
}

if (sections.has('messages')) {
  console.log(`messages the bridge refuses or must not convert: GTK main loop longest stall, median of ${runs} run(s), and beyond the baseline (${loadAverage()})`);
  const big = 'const big = new Array(8 * 1024 * 1024).fill(1.5);';
  const longId = "const longId = 'x'.repeat(16 * 1024 * 1024);";
  // The document's token, read where the shell API names a cancellable call, in a build whose page
  // world holds it: the assignment of the call's name reaches a setter on Object.prototype, whose
  // `this` is the message.
  const takeToken = `const token = await new Promise((resolve) => {
      Object.defineProperty(Object.prototype, 'call', { configurable: true, set(value) {
        delete Object.prototype.call;
        Object.defineProperty(this, 'call', { value, writable: true, enumerable: true, configurable: true });
        resolve(this.token);
      } });
      // A page that never holds the token: none once the call has settled.
      window.KSV_shellScriptApi.invoke('market_get', { path: '/api/market/mvrv', query: 'fixture=echo' },
        { signal: new AbortController().signal }).catch(() => {}).then(() => {
        delete Object.prototype.call;
        resolve(undefined);
      });
    });
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ksvShell;
    const post = (message) => (handler ? handler.postMessage(message) : Promise.reject(new Error('no handler')))
      .then((v) => 'answered', (e) => String(e && e.message || e));`;
  const appCases = [
    ['8 Mi numbers (shell API)', `${big}
      return await window.KSV_shellScriptApi.invoke('market_get', { path: '/api/market/mvrv', query: big })
        .then(() => 'answered', (e) => String(e));`],
    ['8 Mi numbers, posted with the token', `${takeToken} ${big}
      return await post({ cmd: 'market_get', args: { path: '/api/market/mvrv', query: big }, token });`],
    ['market_get with a 16 MiB call id', `${takeToken} ${longId}
      return await post({ cmd: 'market_get', args: { path: '/api/market/mvrv', query: 'fixture=echo' }, token, call: longId });`],
    ['cancel with a 16 MiB id', `${takeToken} ${longId}
      return await post({ cancel: longId, token });`],
  ];
  const row = (build, label, stalls, baseline, outcomes) => console.log(`  ${tag(build)}${label.padEnd(60)} main loop longest stall ${median(stalls).toFixed(0).padStart(6)} ms` +
    `${spread(stalls).padEnd(12)}${Number.isFinite(baseline) ? `  beyond the baseline ${(median(stalls) - baseline).toFixed(0).padStart(6)} ms` : ''}` +
    `  (${[...new Set(outcomes)].join(' | ').slice(0, 120)})  (${loadAverage()})`);
  for (const build of runsOn) row(build, 'baseline: the idle page', [idleStall.get(build)], NaN, ['idle']);
  // Ratios of what lies beyond the baseline; a figure within the baseline counts as 1 ms.
  const beyondRatio = (name, pairs) => ratios([[`${name} beyond the baseline`, ...pairs.map(([stall, base]) => Math.max(1, stall - base))]]);
  for (const [label, script] of appCases) {
    const pairs = [];
    for (const build of runsOn) {
      const stalls = [];
      const outcomes = [];
      for (let i = 0; i < runs; i++) {
        const { line } = await runHarness(build.harness, script);
        if (!line.ok) throw new Error(`${label}: ${JSON.stringify(line).slice(0, 500)}`);
        stalls.push(line.mainLoop.longestGapMs);
        outcomes.push(line.value);
      }
      row(build, `from the app: ${label}`, stalls, idleStall.get(build), outcomes);
      pairs.push([median(stalls), idleStall.get(build)]);
    }
    beyondRatio('stall', pairs);
  }
  // A foreign page in the sign-in popup, posting straight to the message handler where it has one;
  // opening the popup costs the loop by itself, so a small message is the baseline here.
  const foreignCases = [
    ['baseline: a small message', "const message = { cmd: 'market_get', args: { path: '/api/market/mvrv', query: '' } };"],
    ['8 Mi numbers', `${big} const message = { cmd: 'market_get', args: { path: '/api/market/mvrv', query: big } };`],
    ['a 16 MiB token', `${longId} const message = { cmd: 'market_get', args: { path: '/api/market/mvrv', query: '' }, token: longId };`],
  ];
  let script = '';
  const foreign = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<script>${script}
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ksvShell;
      const posted = handler ? handler.postMessage(message).then(() => 'answered', (e) => String(e.message)) : Promise.resolve('no handler');
      posted.then((outcome) => window.opener.postMessage(outcome, '*'));
    </script>`);
  });
  await new Promise((r) => foreign.listen(0, '127.0.0.1', r));
  const wpBase = `http://127.0.0.1:${foreign.address().port}`;
  const popupBaseline = new Map();
  for (const [label, pageScript] of foreignCases) {
    script = pageScript;
    const pairs = [];
    for (const build of runsOn) {
      const stalls = [];
      const outcomes = [];
      for (let i = 0; i < runs; i++) {
        const { line } = await runHarness(build.harness, `
          const outcome = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data), { once: true }));
          window.open(${JSON.stringify(wpBase + '/foreign.html')}, 'ksv-sign-in');
          return await outcome;
        `, { KSV_TEST_WP_BASE: wpBase });
        if (!line.ok) throw new Error(`${label}: ${JSON.stringify(line).slice(0, 500)}`);
        stalls.push(line.mainLoop.longestGapMs);
        outcomes.push(line.value);
      }
      row(build, `from a foreign page in the popup: ${label}`, stalls, popupBaseline.get(build) ?? NaN, outcomes);
      if (!popupBaseline.has(build)) popupBaseline.set(build, median(stalls));
      else pairs.push([median(stalls), popupBaseline.get(build)]);
    }
    if (pairs.length) beyondRatio('stall', pairs);
  }
  foreign.close();
}
await market.close();
