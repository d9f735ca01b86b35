// Page fetch -> fetch bridge -> market_get -> loopback market service -> Response, in the
// real shell under Xvfb, for small and 2 MB bodies, sequential and 50 at once. Then what messages
// of 8 Mi numbers cost the GTK main loop (its longest stall, from the harness's probe, median of
// KSV_BENCH_RUNS runs, 3 by default), sent by every route of the app's own page and of a foreign
// page in the sign-in popup, against a quiet page and a small message. Prints figures.
// usage: xvfb-run -a node bench/bridge-roundtrip.mjs [build-dir]
// With KSV_BEFORE_BUILD_DIR (an older test build) the same runs on it first, and both are printed.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { APP_CASES, FOREIGN_CASES, appScript, popupScript, startForeignPage } from '../tests/e2e/helpers/bridge-messages.mjs';
import { builds, describeBuilds, loadAverage, ratio, tag } from './before-after.mjs';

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

// ---- messages of 8 Mi numbers: the main loop's longest stall ----
const repeats = Number(process.env.KSV_BENCH_RUNS || 3);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const harnessLines = async (build, scripts, env) => {
  const files = scripts.map((text, i) => {
    const file = path.join(dir, `m${i}.js`);
    fs.writeFileSync(file, text);
    return file;
  });
  const run = await promisify(execFile)(build.harness, files, {
    env: { ...process.env, XDG_DATA_HOME: dir, WEBKIT_DISABLE_COMPOSITING_MODE: '1', KSV_TEST_PAGE_URL: 'Logo.png',
      KSV_TEST_MAIN_LOOP_PROBE: '1', ...env },
    timeout: 300000,
    maxBuffer: 1 << 20,
  });
  const lines = run.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  if (lines.length !== scripts.length || lines.some((l) => !l.ok)) throw new Error(JSON.stringify(lines).slice(0, 800));
  return lines;
};
const foreign = await startForeignPage();
// rows: label -> build -> { stalls, outcomes }
const rows = new Map();
const note = (label, build, line) => {
  if (!rows.has(label)) rows.set(label, new Map());
  const row = rows.get(label);
  if (!row.has(build)) row.set(build, { stalls: [], outcomes: new Set() });
  row.get(build).stalls.push(line.mainLoop.longestGapMs);
  row.get(build).outcomes.add(JSON.stringify(line.value));
};
const APP_IDLE = 'from the app: baseline, a quiet page';
const POPUP_BASE = `from a foreign page in the popup: ${FOREIGN_CASES[0][1]}`;
for (let i = 0; i < repeats; i++) {
  for (const build of runs) {
    const lines = await harnessLines(build, ['location.reload(); return 0;',
      'await new Promise((r) => setTimeout(r, 3000)); location.reload(); return "idle";',
      ...APP_CASES.map(([, body]) => appScript(body))]);
    note(APP_IDLE, build, lines[1]);
    APP_CASES.forEach(([label], k) => note(`from the app: ${label}`, build, lines[2 + k]));
    for (const [name, label] of FOREIGN_CASES) {
      const [line] = await harnessLines(build, [popupScript(foreign.base, name)], { KSV_TEST_WP_BASE: foreign.base });
      note(`from a foreign page in the popup: ${label}`, build, line);
    }
  }
}
await foreign.close();
await market.close();
console.log(`\nmessages of 8 Mi numbers: GTK main loop longest stall, median of ${repeats} run(s), ms (${loadAverage()})`);
const stallOf = (label, build) => median(rows.get(label).get(build).stalls);
for (const [label, row] of rows) {
  const baseline = label.startsWith('from the app') ? APP_IDLE : POPUP_BASE;
  const beyond = [];
  for (const build of runs) {
    const { stalls, outcomes } = row.get(build);
    const over = label === baseline ? '' : `  beyond the baseline ${(stallOf(label, build) - stallOf(baseline, build)).toFixed(0).padStart(6)}`;
    beyond.push(Math.max(1, stallOf(label, build) - stallOf(baseline, build)));
    console.log(`  ${tag(build)}${label.padEnd(72)} ${median(stalls).toFixed(0).padStart(6)}${over}` +
      `  (${[...outcomes].join(' | ').slice(0, 110)})`);
  }
  if (runs.length === 2 && label !== baseline) console.log(`  ${''.padEnd(79)} beyond the baseline ${ratio(beyond[0], beyond[1])}`);
}
