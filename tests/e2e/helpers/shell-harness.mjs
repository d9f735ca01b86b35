// Runs the real shell (tests/native/ksv_shell_harness of the test build) under a virtual
// display with one script per finished page load; resolves with the JSON lines it printed.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

export const BUILD_DIR = path.resolve(process.env.KSV_BUILD_DIR || 'build-test');
export const HARNESS = path.join(BUILD_DIR, 'tests/native/ksv_shell_harness');
export const HAVE_HARNESS = fs.existsSync(HARNESS);

export async function runShell(scripts, { marketBase, screenshotDir, env: extraEnv = {}, timeoutMs = 90000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-shell-'));
  const files = scripts.map((text, i) => {
    const file = path.join(dir, `s${i}.js`);
    fs.writeFileSync(file, text);
    return file;
  });
  const env = { ...process.env, XDG_DATA_HOME: dir, WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...extraEnv };
  if (marketBase) env.KSV_TEST_MARKET_BASE = marketBase;
  if (screenshotDir) env.KSV_TEST_SCREENSHOT_DIR = screenshotDir;
  // Async on purpose: fixture servers of the calling test live in this process.
  const { stdout } = await promisify(execFile)(
    // A random first display number: concurrent `xvfb-run -a` starts can otherwise race for one.
    'xvfb-run', ['-a', '-n', String(100 + Math.floor(Math.random() * 800)), '-s', '-screen 0 1920x1200x24', HARNESS, ...files],
    { env, timeout: timeoutMs, maxBuffer: 16 << 20 });
  return stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// A stand-in for the user's default browser: GIO's handler for http and https becomes a script
// that appends every address it is given to a file. Returns the environment to run the shell
// with and a reader of the addresses received so far.
export function standInBrowser() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-browser-'));
  const log = path.join(dir, 'opened.txt');
  const script = path.join(dir, 'browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(dir, 'data/applications'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'config'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'data/applications/ksv-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nNoDisplay=true\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
  fs.writeFileSync(path.join(dir, 'config/mimeapps.list'), '[Default Applications]\n' +
    'x-scheme-handler/http=ksv-test-browser.desktop\nx-scheme-handler/https=ksv-test-browser.desktop\n');
  return {
    env: { XDG_DATA_DIRS: `${path.join(dir, 'data')}:/usr/local/share:/usr/share`, XDG_CONFIG_HOME: path.join(dir, 'config') },
    log,
    opened: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

// An init script (KSV_TEST_INIT_SCRIPT) that points the page's exchange calls at a loopback
// exchange fake, so a real-program test reaches no outside host; `extra` is appended.
export function exchangeInitScript(exchange, extra = '') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-init-'));
  const file = path.join(dir, 'init.js');
  fs.writeFileSync(file, `window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(exchange.restBase)};\n`
    + `window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(exchange.streamBase)};\n${extra}`);
  return file;
}

// Lists a folder (sorted names, as JSON, to any origin), so a page in the program can wait for
// its downloads to land.
export async function startFolderLister(folder) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(JSON.stringify(fs.readdirSync(folder).sort()));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) };
}
