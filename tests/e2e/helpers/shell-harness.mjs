// Runs the real shell (tests/native/ksv_shell_harness of the test build) under a virtual
// display with one script per finished page load; resolves with the JSON lines it printed.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

export const BUILD_DIR = path.resolve(process.env.KSV_BUILD_DIR || 'build-test');
export const HARNESS = path.join(BUILD_DIR, 'tests/native/ksv_shell_harness');
export const HAVE_HARNESS = fs.existsSync(HARNESS);

// The run has one deadline for everything: when it passes, the whole process group (xvfb-run, the
// display, the harness and its web processes) is killed and the promise rejects with what was
// printed so far. Signalling xvfb-run alone is not enough: its shell waits for a harness that hangs.
export async function runShell(scripts, { marketBase, screenshotDir, env: extraEnv = {}, timeoutMs = 90000, onStderr } = {}) {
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
  const child = spawn(
    // A random first display number: concurrent `xvfb-run -a` starts can otherwise race for one.
    'xvfb-run', ['-a', '-n', String(100 + Math.floor(Math.random() * 800)), '-s', '-screen 0 1920x1200x24', HARNESS, ...files],
    { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const killGroup = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
  };
  const closed = new Promise((resolve) => child.on('close', resolve));
  const code = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      killGroup();
      reject(new Error(`the shell run passed its ${timeoutMs} ms deadline; printed so far: ${stdout.slice(-2000)} ${stderr.slice(-2000)}`));
    }, timeoutMs);
    child.on('error', (err) => {
      clearTimeout(timer);
      killGroup();
      reject(err);
    });
    child.on('exit', (status) => {
      clearTimeout(timer);
      resolve(status);
    });
  });
  // The web processes end on their own once the harness is gone (and may still be writing the
  // profile's storage): give them a while, then end whatever still holds the output pipe.
  const grace = setTimeout(killGroup, 10000);
  await closed;
  clearTimeout(grace);
  if (code !== 0) throw new Error(`the shell run ended with status ${code}: ${stdout.slice(-2000)} ${stderr.slice(-2000)}`);
  if (onStderr) onStderr(stderr);
  return stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// A stand-in for the user's default browser: GIO's handler for http and https becomes a script
// that appends every address it is given to a file. Returns the environment to run the shell
// with, a reader of the addresses received so far and of the environment names it was started with.
export function standInBrowser() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-browser-'));
  const log = path.join(dir, 'opened.txt');
  const script = path.join(dir, 'browser.sh');
  const envLog = path.join(dir, 'environment.txt');
  fs.writeFileSync(script, `#!/bin/sh\nenv >> '${envLog}'\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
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
    // The names in the environment the browser was started with, over every start.
    environmentNames: () => (fs.existsSync(envLog) ? [...new Set(fs.readFileSync(envLog, 'utf8').split('\n')
      .map((l) => l.split('=')[0]).filter(Boolean))] : []),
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

// The page's side of the harness's host operations (KSV_TEST_HOST_OPS=1), for the start of a
// script: host(op, fields) resolves with the operation's value, wait(ok, what) ends on its
// condition, centre(el, dx) is a point inside an element.
export const HOST_OPS_SCRIPT = `
  const wait = async (ok, what) => {
    const deadline = Date.now() + 20000;
    for (;;) {
      const v = await ok();
      if (v) return v;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
      await new Promise((r) => setTimeout(r, 40));
    }
  };
  const ops = new Map();
  let nextOp = 1;
  window.__ksvHostOpDone = (id, ok, value) => { const done = ops.get(id); if (done) { ops.delete(id); done({ ok, value }); } };
  const host = async (op, fields) => {
    const id = nextOp++;
    const answer = await new Promise((resolve) => {
      ops.set(id, resolve);
      (window.__ksvHostOps = window.__ksvHostOps || []).push(Object.assign({ id, op }, fields));
    });
    if (!answer.ok) throw new Error('the harness could not do ' + op);
    return answer.value;
  };
  const centre = (el, dx) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.left + (dx === undefined ? r.width / 2 : dx)), y: Math.round(r.top + r.height / 2) };
  };
`;
