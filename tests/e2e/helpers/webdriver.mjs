// Drives the real program through WebKitWebDriver under a virtual display: the program is
// started by the driver with `--automation` (only accepted by the test build).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const BUILD_DIR = path.resolve(process.env.KSV_BUILD_DIR || 'build-test');
export const PROGRAM = path.join(BUILD_DIR, 'kestrova-desktop');
export const HAVE_DRIVER = fs.existsSync('/usr/bin/WebKitWebDriver') && fs.existsSync(PROGRAM);

async function freePort() {
  const server = net.createServer().listen(0, '127.0.0.1');
  await new Promise((r) => server.once('listening', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

export async function startSession({ env = {} } = {}) {
  const port = await freePort();
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-wd-'));
  // A random first display number: concurrent `xvfb-run -a` starts can otherwise race for one.
  const display = String(100 + Math.floor(Math.random() * 800));
  const driver = spawn('xvfb-run', ['-a', '-n', display, '-s', '-screen 0 1920x1200x24', 'WebKitWebDriver', `--port=${port}`], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: 'ignore',
    detached: true,
  });
  driver.unref();
  const stopDriver = () => {
    try {
      process.kill(-driver.pid, 'SIGKILL');
    } catch {}
  };
  const base = `http://127.0.0.1:${port}`;
  // Every call has a deadline, so a driver or program that hangs fails the test instead of
  // keeping the test process alive.
  const call = async (method, route, body) => {
    const res = await fetch(base + route, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30000),
    });
    const json = await res.json();
    if (json.value && json.value.error) throw new Error(`${json.value.error}: ${json.value.message}`);
    return json.value;
  };
  let created;
  try {
    for (let i = 0; ; i++) {
      try {
        await call('GET', '/status');
        break;
      } catch (err) {
        if (i > 100) throw err;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    created = await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation'] } } },
    });
  } catch (err) {
    stopDriver();
    throw err;
  }
  const id = created.sessionId;
  const s = (route) => `/session/${id}${route}`;
  return {
    capabilities: created.capabilities,
    url: () => call('GET', s('/url')),
    navigate: (url) => call('POST', s('/url'), { url }),
    execute: (script, args = []) => call('POST', s('/execute/sync'), { script, args }),
    executeAsync: (script, args = []) => call('POST', s('/execute/async'), { script, args }),
    findCss: (selector) => call('POST', s('/element'), { using: 'css selector', value: selector }),
    elementText: async (el) => call('GET', s(`/element/${Object.values(el)[0]}/text`)),
    screenshot: async () => Buffer.from(await call('GET', s('/screenshot')), 'base64'),
    async close() {
      try {
        await call('DELETE', s(''));
      } catch {}
      stopDriver();
    },
  };
}
