// What one piece of a long market body costs the GTK main loop of the real program (test build's
// shell harness under Xvfb), for several piece sizes: the time to make the page's value of each
// piece (median and longest), the main loop's longest stall and the time to read the whole body,
// for a 32 MiB body of ASCII text and one of multi-byte text (the page's string is then UTF-16).
// Prints figures only; the program's piece size is kBodyPieceBytes in src/market/held_bodies.hpp.
// usage: node bench/reply-pieces.mjs [build-dir, or KSV_BUILD_DIR] [--sizes 65536,262144,...]
// With KSV_BEFORE_BUILD_DIR (an older test build) each case runs on it too, just before this one.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { builds, describeBuilds, loadAverage, ratio, tag } from './before-after.mjs';

const args = process.argv.slice(2);
const sizesAt = args.indexOf('--sizes');
const sizes = sizesAt >= 0 ? args[sizesAt + 1].split(',').map(Number) : [64 << 10, 128 << 10, 256 << 10, 512 << 10, 1 << 20];
const buildDir = path.resolve(args.find((a, i) => !a.startsWith('--') && args[i - 1] !== '--sizes') || process.env.KSV_BUILD_DIR || 'build-test');
const runs = builds(buildDir);

const BYTES = 32 * 1024 * 1024;
const ascii = Buffer.alloc(BYTES, 0x78);
const multibyte = Buffer.from('é€😀x'.repeat(Math.ceil(BYTES / 10))).subarray(0, BYTES - (BYTES % 10));

const market = await startMarketServer({
  handler: (req) => {
    const kind = new URLSearchParams(req.query ?? '').get('kind');
    if (kind === 'ascii') return { status: 200, headers: { 'Content-Type': 'text/plain' }, body: ascii };
    if (kind === 'multibyte') return { status: 200, headers: { 'Content-Type': 'text/plain' }, body: multibyte };
    return undefined;
  },
});

function run(harness, pieceBytes, kind) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-pieces-bench-'));
  const settle = path.join(dir, 'settle.js');
  const measured = path.join(dir, 'measured.js');
  fs.writeFileSync(settle, 'await new Promise((r) => setTimeout(r, 1000)); location.reload(); return 0;');
  fs.writeFileSync(measured, `
    const t = performance.now();
    const bytes = (await (await fetch('/api/market/orderbook-heatmap?kind=${kind}')).arrayBuffer()).byteLength;
    return { ms: performance.now() - t, bytes };
  `);
  return new Promise((resolve, reject) => {
    execFile('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', harness, settle, measured], {
      env: {
        ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, KSV_TEST_PAGE_URL: 'Logo.png',
        KSV_TEST_MAIN_LOOP_PROBE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1', KSV_TRACE_STARTUP: '1',
        KSV_TEST_RELAY_PIECE_BYTES: String(pieceBytes),
      },
      timeout: 300000,
      maxBuffer: 1 << 26,
    }, (error, stdout, stderr) => {
      if (error) { reject(new Error(`${error.message}\n${stdout}`)); return; }
      const line = stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l)).at(-1);
      const costs = [...stderr.matchAll(/command-replied market_body (\d+)/g)].map((m) => Number(m[1]) / 1000).sort((a, b) => a - b);
      resolve({ line, costs });
    });
  });
}

console.log(`one 32 MiB body read in pieces: ${describeBuilds(runs)}`);
for (const kind of ['ascii', 'multibyte']) {
  for (const pieceBytes of sizes) {
    const figures = [];
    for (const build of runs) {
      const { line, costs } = await run(build.harness, pieceBytes, kind);
      if (!line.ok) throw new Error(JSON.stringify(line));
      const median = costs.length ? costs[Math.floor(costs.length / 2)] : NaN;
      figures.push({ whole: line.value.ms, stall: line.mainLoop.longestGapMs, longest: costs.at(-1) ?? NaN });
      console.log(`  ${tag(build)}${kind.padEnd(9)} pieces of ${String(pieceBytes >> 10).padStart(5)} KiB: ${String(costs.length).padStart(4)} pieces` +
        `  making a piece's value median ${median.toFixed(2).padStart(6)} ms, longest ${(costs.at(-1) ?? NaN).toFixed(2).padStart(6)} ms` +
        `  main loop longest stall ${line.mainLoop.longestGapMs.toFixed(1).padStart(6)} ms` +
        `  whole body ${line.value.ms.toFixed(0).padStart(5)} ms (${line.value.bytes === (kind === 'ascii' ? ascii : multibyte).length ? 'whole' : 'SHORT'})` +
        `  (${loadAverage()})`);
    }
    if (figures.length === 2) {
      const [b, a] = figures;
      console.log(`         ${[ratio(b.whole, a.whole, 'whole body'), ratio(b.stall, a.stall, 'main loop stall'), ratio(b.longest, a.longest, 'longest piece')].filter(Boolean).join(', ')}`);
    }
  }
}
await market.close();
