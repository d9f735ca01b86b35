// Headless Debian chromium for page tests, with a network guard: loopback traffic passes, the
// outside hosts a test maps are answered by loopback fakes, and any other outside request is
// blocked and recorded, so a test can fail on it.
//
//   import { openBrowser } from './helpers/browser.mjs';
//   const b = await openBrowser({ forward: { 'https://fapi.binance.com': ex.restBase, 'wss://fstream.binance.com': ex.streamBase } });
//   const log = b.watchConsole();               // console errors and page errors of b.page
//   await b.page.goto(site.url + '/');
//   b.guard.assertNoOutsideRequests();           // throws listing every blocked outside request
//   await b.close();
// Mapped WebSocket hosts are bridged through a Node client, so a refused upgrade reaches the
// page as a close without an open, and a dropped connection as a close with code 1006.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import WebSocket from 'ws';

export const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** A bare headless browser with the test flags and no guard, for tests that open their own contexts. */
export function launchChromium(options = {}) {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, ...options });
}

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]', '::1']);
const isLocalScheme = (u) => ['data:', 'blob:', 'about:', 'chrome:', 'chrome-extension:', 'devtools:'].includes(u.protocol);

function findForward(forward, u) {
  for (const [from, to] of Object.entries(forward)) {
    const f = new URL(from);
    if (f.protocol === u.protocol && f.host === u.host) return new URL(u.pathname + u.search, to).toString();
  }
  return null;
}

/** Console errors that only say an offline service could not be reached (the page keeps working). */
export const OFFLINE_SERVICE_NOISE = /Failed to load resource|ERR_CONNECTION_REFUSED|ERR_NAME_NOT_RESOLVED|\[Auth\]|WebSocket connection to|EventSource/;

/** Installs the guard on a browser context; returns {violations, assertNoOutsideRequests()}. */
export async function guardNetwork(context, { forward = {} } = {}) {
  const violations = [];
  await context.route('**/*', async (route) => {
    const u = new URL(route.request().url());
    if (isLocalScheme(u) || LOOPBACK.has(u.hostname)) return route.continue();
    // The reserved .invalid names (the default service addresses) never resolve anywhere, so a
    // request to one cannot leave the machine: answer it as the resolver would.
    if (u.hostname === 'invalid' || u.hostname.endsWith('.invalid')) return route.abort('namenotresolved');
    const target = findForward(forward, u);
    if (target) {
      let response;
      try {
        response = await route.fetch({ url: target });
      } catch {
        return route.abort('connectionrefused').catch(() => {});
      }
      // The page may have gone (a reload, a closed page) while the fake answered: nobody waits.
      return route.fulfill({ response }).catch(() => {});
    }
    violations.push(`${route.request().method()} ${u.href}`);
    return route.abort('blockedbyclient');
  });
  await context.routeWebSocket(/.*/, async (ws) => {
    const u = new URL(ws.url());
    if (u.hostname.endsWith('.invalid')) {
      ws.close({ code: 1006, reason: 'name not resolved' });
      return;
    }
    if (LOOPBACK.has(u.hostname)) {
      ws.connectToServer();
      return;
    }
    const target = findForward(forward, u);
    if (!target) {
      violations.push(`WS ${u.href}`);
      ws.close({ code: 1008, reason: 'outside host blocked by the test' });
      return;
    }
    const upstream = new WebSocket(target);
    let pageClosed = false;
    // Listening from the start: a message may come in the same read as the handshake.
    upstream.on('message', (data, isBinary) => { if (!pageClosed) ws.send(isBinary ? data : data.toString()); });
    upstream.on('error', () => {});
    const opened = await new Promise((resolve) => {
      upstream.once('open', () => resolve(true));
      upstream.once('error', () => resolve(false));
      upstream.once('unexpected-response', (req, res) => { res.resume(); resolve(false); });
    });
    if (!opened) {
      pageClosed = true;
      ws.close({ code: 1006, reason: '' });
      return;
    }
    upstream.on('close', (code, reason) => {
      if (pageClosed) return;
      pageClosed = true;
      ws.close({ code: code || 1006, reason: reason.toString() });
    });
    ws.onMessage((message) => { if (upstream.readyState === WebSocket.OPEN) upstream.send(message); });
    // With a close handler the route must finish the page's closing handshake itself.
    ws.onClose((code, reason) => {
      pageClosed = true;
      ws.close({ code: code ?? 1005, reason: reason ?? '' });
      if (code === 1000 || (code >= 3000 && code <= 4999)) upstream.close(code, reason);
      else upstream.terminate();
    });
  });
  return {
    violations,
    assertNoOutsideRequests() {
      if (violations.length) throw new Error(`requests to outside hosts:\n  ${violations.join('\n  ')}`);
    },
  };
}

/** Console errors and uncaught page errors, as texts. */
export function watchConsole(page) {
  const errors = [];
  const warnings = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(`console.error: ${msg.text()} (${msg.location()?.url ?? ''})`);
    else if (msg.type() === 'warning') warnings.push(msg.text());
  });
  page.on('pageerror', (err) => errors.push(`pageerror: ${err?.stack || err}`));
  return { errors, warnings };
}

/**
 * A fresh browser with its own user-data directory and the guard installed.
 * Options: viewport, forward (outside origin -> loopback base), contextOptions.
 */
export async function openBrowser({ viewport = { width: 1400, height: 900 }, forward = {}, contextOptions = {} } = {}) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
    ...contextOptions,
  });
  const guard = await guardNetwork(context, { forward });
  // A wait ends on its event, or with the test's own time limit: no default deadline of 30 s that
  // a busy machine outlasts.
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    guard,
    watchConsole: () => watchConsole(page),
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}
