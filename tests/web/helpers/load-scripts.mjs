// Loads the page's classic scripts into a fresh context, one per call, for node --test files.
//
//   import { loadScripts, plain, memoryStorage } from './helpers/load-scripts.mjs';
//   const w = loadScripts(['js/core/constants.js', 'js/utils/api.js'], { url: 'http://127.0.0.1/?cell=2' });
//   w.KSV_api.buildServerlessUrl('graphtide-candles', { symbol: 'BTCUSDT' });
//   const d = loadScripts(['js/core/theme.js'], { dom: true });  // jsdom window: document, getComputedStyle
//   loadScripts([], { dom: '<html>...</html>', inline: ['ksv-url-modes'] });  // run index.html's inline scripts by id
//   options: url, dom (true | html text), localStorage / sessionStorage (a Storage-like or memoryStorage({ fail })),
//            forbidStorage (reading window.localStorage itself throws), fetch (stub for the page's fetch),
//            globals (extra window members defined before the scripts run).
// Paths are relative to web/. Values built inside the context have that context's prototypes:
// compare them with plain(value) (a JSON round trip) under assert.deepStrictEqual.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const WEB = path.join(ROOT, 'web');
const DEFAULT_URL = 'http://127.0.0.1:8765/';

export function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

/** A Storage-like map. With fail: true every access throws, as a forbidden or broken storage does. */
export function memoryStorage({ fail = false, initial = {} } = {}) {
  const map = new Map(Object.entries(initial));
  const guard = () => {
    if (fail) throw new Error('storage unavailable');
  };
  return {
    get length() { guard(); return map.size; },
    key(i) { guard(); return [...map.keys()][i] ?? null; },
    getItem(k) { guard(); return map.has(String(k)) ? map.get(String(k)) : null; },
    setItem(k, v) { guard(); map.set(String(k), String(v)); },
    removeItem(k) { guard(); map.delete(String(k)); },
    clear() { guard(); map.clear(); },
    dump() { return Object.fromEntries(map); },
  };
}

/** The text of an inline <script id="..."> of web/index.html. */
export function inlineScript(id, html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8')) {
  const m = new RegExp(`<script[^>]*\\bid="${id}"[^>]*>([\\s\\S]*?)</script>`).exec(html);
  if (!m) throw new Error(`no inline script #${id} in index.html`);
  return m[1];
}

function vmWindow(url) {
  const loc = new URL(url);
  const ctx = {
    URL, URLSearchParams, Headers, Request, Response, AbortController, AbortSignal, TextEncoder, TextDecoder,
    structuredClone, setTimeout, clearTimeout, setInterval, clearInterval, queueMicrotask, console,
    performance, Event, EventTarget,
    location: {
      href: loc.href, origin: loc.origin, protocol: loc.protocol, host: loc.host, hostname: loc.hostname,
      port: loc.port, pathname: loc.pathname, search: loc.search, hash: loc.hash,
    },
  };
  ctx.window = ctx;
  ctx.self = ctx;
  ctx.globalThis = ctx;
  vm.createContext(ctx);
  return { window: ctx, context: ctx, dom: null };
}

function domWindow(url, html) {
  const dom = new JSDOM(typeof html === 'string' ? html : '<!DOCTYPE html><html><head></head><body></body></html>', {
    url,
    runScripts: 'outside-only',
    pretendToBeVisual: true,
  });
  return { window: dom.window, context: dom.getInternalVMContext(), dom };
}

function setStorage(win, name, storage, forbid) {
  const get = forbid ? () => { throw new Error('SecurityError: storage is forbidden'); } : () => storage;
  Object.defineProperty(win, name, { configurable: true, get });
}

export function loadScripts(files, options = {}) {
  const url = options.url || DEFAULT_URL;
  const made = options.dom ? domWindow(url, options.dom) : vmWindow(url);
  const win = made.window;
  setStorage(win, 'localStorage', options.localStorage || memoryStorage(), options.forbidStorage);
  setStorage(win, 'sessionStorage', options.sessionStorage || memoryStorage(), options.forbidStorage);
  if (options.fetch) win.fetch = options.fetch;
  // Defined, not assigned: some window members (performance, URLSearchParams) are accessors.
  for (const [k, v] of Object.entries(options.globals || {})) {
    Object.defineProperty(win, k, { configurable: true, writable: true, value: v });
  }

  const run = (code, filename = 'inline.js') => new vm.Script(code, { filename }).runInContext(made.context);
  for (const id of options.inline || []) run(inlineScript(id, options.indexHtml), `index.html#${id}`);
  for (const rel of files) {
    const file = path.join(WEB, rel.replace(/[?#].*$/, ''));
    run(fs.readFileSync(file, 'utf8'), file);
  }
  // Non-enumerable, so spreading or iterating the window never sees the helpers.
  Object.defineProperty(win, '__run', { value: run, configurable: true });
  Object.defineProperty(win, '__dom', { value: made.dom, configurable: true });
  return win;
}
