// Runs the real shell (tests/native/ksv_shell_harness of the test build) under a virtual
// display with one script per finished page load; resolves with the JSON lines it printed.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

export const BUILD_DIR = path.resolve(process.env.KSV_BUILD_DIR || 'build-test');
export const HARNESS = path.join(BUILD_DIR, 'tests/native/ksv_shell_harness');
export const HAVE_HARNESS = fs.existsSync(HARNESS);

export async function runShell(scripts, { marketBase, screenshotDir, timeoutMs = 90000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-shell-'));
  const files = scripts.map((text, i) => {
    const file = path.join(dir, `s${i}.js`);
    fs.writeFileSync(file, text);
    return file;
  });
  const env = { ...process.env, XDG_DATA_HOME: dir, WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
  if (marketBase) env.KSV_TEST_MARKET_BASE = marketBase;
  if (screenshotDir) env.KSV_TEST_SCREENSHOT_DIR = screenshotDir;
  // Async on purpose: fixture servers of the calling test live in this process.
  const { stdout } = await promisify(execFile)(
    // A random first display number: concurrent `xvfb-run -a` starts can otherwise race for one.
    'xvfb-run', ['-a', '-n', String(100 + Math.floor(Math.random() * 800)), '-s', '-screen 0 1920x1200x24', HARNESS, ...files],
    { env, timeout: timeoutMs, maxBuffer: 16 << 20 });
  return stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}
