// Page fetch -> fetch bridge -> market_get -> loopback market service -> Response, in the
// real shell under Xvfb, for small and 2 MB bodies, sequential and 50 at once. Prints figures.
// usage: xvfb-run -a node bench/bridge-roundtrip.mjs [build-dir]
// With KSV_BEFORE_BUILD_DIR (an older test build) the same runs on it first, and both are printed.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { builds, describeBuilds, loadAverage, ratio } from './before-after.mjs';

const buildDir = path.resolve(process.argv[2] || process.env.KSV_BUILD_DIR || 'build-test');
const runs = builds(buildDir);
const market = await startMarketServer();
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-'));
const script = path.join(dir, 'bench.js');
fs.writeFileSync(script, `
  const url = (bytes, i) => '/api/market/mvrv?fixture=size&bytes=' + bytes + '&i=' + i;
  const one = async (bytes, i) => { try { const r = await fetch(url(bytes, i)); return (await r.text()).length; } catch (e) { throw 'bytes=' + bytes + ' i=' + i + ': ' + e; } };
  const out = {};
  for (const [label, bytes, n] of [['small', 64, 300], ['2MB', 2 * 1024 * 1024, 20]]) {
    await one(bytes, -1);
    let t = performance.now();
    for (let i = 0; i < n; i++) await one(bytes, i);
    out[label + ' sequential ms/call'] = (performance.now() - t) / n;
    t = performance.now();
    await Promise.all(Array.from({ length: 50 }, (_, i) => one(bytes, 1000 + i)));
    out[label + ' 50 concurrent total ms'] = performance.now() - t;
  }
  return out;
`);
// The fixture lives in this process, so the harness must run without blocking its event loop.
const figures = [];
for (const build of runs) {
  const run = await promisify(execFile)(build.harness, [script], {
    env: { ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    timeout: 300000,
    maxBuffer: 1 << 20,
  });
  const line = JSON.parse(run.stdout.split("\n")[0]);
  if (!line.ok) { console.error(line); process.exit(1); }
  figures.push({ build, value: line.value, load: loadAverage() });
}
await market.close();
if (runs.length === 1) {
  for (const [k, v] of Object.entries(figures[0].value)) console.log(`${k.padEnd(32)} ${v.toFixed(2)}`);
} else {
  console.log(describeBuilds(runs));
  console.log(`${''.padEnd(32)} ${'before'.padStart(9)} ${'after'.padStart(9)}`);
  for (const k of Object.keys(figures[1].value)) {
    const [b, a] = figures.map((f) => f.value[k]);
    console.log(`${k.padEnd(32)} ${b.toFixed(2).padStart(9)} ${a.toFixed(2).padStart(9)}  ${ratio(b, a)}`);
  }
  for (const f of figures) console.log(`${f.build.label} taken at ${f.load}`);
}
