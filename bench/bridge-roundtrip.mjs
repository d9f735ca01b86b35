// Page fetch -> fetch bridge -> market_get -> loopback market service -> Response, in the
// real shell under Xvfb, for small and 2 MB bodies, sequential and 50 at once. Prints figures.
// usage: xvfb-run -a node bench/bridge-roundtrip.mjs [build-dir]
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';

const buildDir = path.resolve(process.argv[2] || process.env.KSV_BUILD_DIR || 'build-test');
const harness = path.join(buildDir, 'tests/native/ksv_shell_harness');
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
const run = await promisify(execFile)(harness, [script], {
  env: { ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
  timeout: 300000,
  maxBuffer: 1 << 20,
});
await market.close();
const line = JSON.parse(run.stdout.split("\n")[0]);
if (!line.ok) { console.error(line); process.exit(1); }
for (const [k, v] of Object.entries(line.value)) console.log(`${k.padEnd(32)} ${v.toFixed(2)}`);
