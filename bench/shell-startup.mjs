// Process start to the first finished page load of the real shell under Xvfb, and the peak
// memory of the whole process tree (program + WebKit's web and network processes).
// usage: node bench/shell-startup.mjs [build-dir]   (run under xvfb-run -a)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { exited, firstLine } from './shell-harness.mjs';
import { treePids } from './process-tree.mjs';

const buildDir = path.resolve(process.argv[2] || process.env.KSV_BUILD_DIR || 'build-test');
const harness = path.join(buildDir, 'tests/native/ksv_shell_harness');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-'));
const script = path.join(dir, 'probe.js');
fs.writeFileSync(script, 'return performance.now();');

function treeRssKiB(rootPid) {
  let total = 0;
  for (const pid of treePids(rootPid)) {
    try {
      const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch {}
  }
  return total;
}

async function once(env) {
  const started = process.hrtime.bigint();
  const child = spawn(harness, [script], { env: { ...process.env, XDG_DATA_HOME: dir, ...env } });
  let peak = 0;
  const timer = setInterval(() => { peak = Math.max(peak, treeRssKiB(child.pid)); }, 25);
  const line = await firstLine(child);
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  await exited(child);
  clearInterval(timer);
  return { ms, pageMs: JSON.parse(line).value, peakMiB: peak / 1024 };
}

for (const [label, env] of [['default', {}], ['compositing off', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }]]) {
  const runs = [];
  for (let i = 0; i < 5; i++) runs.push(await once(env));
  const med = (k) => runs.map((r) => r[k]).sort((a, b) => a - b)[2];
  console.log(`${label}: start to load finished median ${med('ms').toFixed(0)} ms, ` +
    `page clock at finish ${med('pageMs').toFixed(0)} ms, peak tree RSS median ${med('peakMiB').toFixed(0)} MiB`);
}
