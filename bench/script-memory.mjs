// What one user script can allocate in its worker before the run's 5 s time-out ends it: a script
// that fills 16 MiB blocks until 4 GiB or 3 s, in Chromium and (with the test build) in the real
// shell, with the peak resident size of the shell's web processes while it runs.
// Prints figures, asserts nothing.
//
//   KSV_BUILD_DIR=$PWD/build-test node bench/script-memory.mjs
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import { openBrowser } from '../tests/e2e/helpers/browser.mjs';
import { startPageServer } from '../tests/e2e/helpers/page-server.mjs';
import { HAVE_HARNESS, runShell } from '../tests/e2e/helpers/shell-harness.mjs';

const BLOCK = 16 * 1024 * 1024;
const MAX_BLOCKS = 256;
const BUDGET_MS = 3000;

const script = `var blocks = 0, t0 = Date.now(), error = null, keep = [];
try {
  while (blocks < ${MAX_BLOCKS} && Date.now() - t0 < ${BUDGET_MS}) {
    var b = new Uint8Array(${BLOCK});
    b.fill(1);
    keep.push(b);
    blocks++;
  }
} catch (e) { error = String(e && e.message || e); }
return { blocks: blocks, ms: Date.now() - t0, error: error };`;

const probe = `
  const r = await window.KSV_uiHelpers.runSandboxedScriptInWorker(${JSON.stringify(script)}, { candles: [] });
  // The worker is gone: a little while for its memory to go back.
  await new Promise((res) => setTimeout(res, 1500));
  return r;
`;

function describe(engine, r, extra = '') {
  const v = r && r.ok ? r.result : null;
  if (!v) {
    console.log(`${engine}: ${r && r.error}${extra}`);
    return;
  }
  console.log(`${engine}: filled ${(v.blocks * BLOCK / 2 ** 30).toFixed(2)} GiB in ${v.ms} ms` +
    `${v.error ? ` (stopped: ${v.error})` : ''}${extra}`);
}

function webProcessRssMiB() {
  try {
    const out = execFileSync('ps', ['-C', 'WebKitWebProcess', '-o', 'rss='], { encoding: 'utf8' });
    return out.split('\n').filter(Boolean).reduce((a, x) => a + Number(x), 0) / 1024;
  } catch {
    return 0;
  }
}

console.log(`load average at start: ${os.loadavg().map((x) => x.toFixed(2)).join(' ')} (${os.cpus().length} CPUs), ` +
  `memory ${(os.totalmem() / 2 ** 30).toFixed(1)} GiB, free ${(os.freemem() / 2 ** 30).toFixed(1)} GiB`);

{
  const site = await startPageServer({});
  const browser = await openBrowser();
  try {
    const page = await browser.context.newPage();
    await page.goto(site.url + '/');
    await page.waitForFunction(() => window.KSV_uiHelpers && window.KSV_uiHelpers.runSandboxedScriptInWorker);
    describe('Chromium', await page.evaluate(`(async () => { ${probe} })()`));
  } finally {
    await browser.close();
    await site.close();
  }
}

if (HAVE_HARNESS) {
  const before = webProcessRssMiB();
  let peak = 0;
  const timer = setInterval(() => { peak = Math.max(peak, webProcessRssMiB()); }, 100);
  try {
    const [line] = await runShell([probe]);
    clearInterval(timer);
    describe('real shell (WebKitGTK)', line && line.ok ? line.value : { error: JSON.stringify(line) },
      `; web processes' resident size peak ${peak.toFixed(0)} MiB (other shells running: ${before.toFixed(0)} MiB)`);
  } finally {
    clearInterval(timer);
  }
} else {
  console.log('real shell: skipped (no test build; set KSV_BUILD_DIR)');
}
