// Loopback server for browser tests: serves the front end exactly as the shell's asset handler
// does (same file list, same path rules, same content types), and answers GET /api/market/* the
// way the fetch bridge and the market relay do, from a fixture market service.
//
//   import { startPageServer } from './helpers/page-server.mjs';
//   const site = await startPageServer({ marketHandler: marketHandler({ now }) });  // starts its own market service
//   await page.goto(site.url + '/?perf=1');
//   site.market.requests   // what reached the market service
//   await site.close();
// Pass `market` (a started startMarketServer) instead to share one, or `assets` to serve other files.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { assetFiles } from '../../../tools/web-assets.mjs';
import { startMarketServer } from '../../fixtures/market-server.mjs';

const MARKET_PREFIX = '/api/market/';
// The relay's fixed list; anything else is refused before it reaches the service.
export const MARKET_ENDPOINTS = [
  'etf-data', 'liquidations', 'bitcoin-kline', 'google-trends', 'open-interest', 'paxgold-kline', 'dca-calculator',
  'long-short-ratio', 'dominance-history', 'google-trends-10y', 'orderbook-heatmap', 'graphtide-candles',
  'graphtide-context', 'graphtide-indicators-latest', 'sp500-15min', 'list-global-funding-rate', 'mvrv', 'nupl',
];
const MAX_QUERY_BYTES = 8192;
// As the shell's asset server: the user-script worker may load nothing and request nothing.
export const SCRIPT_SANDBOX_PATH = '/js/worker/script-sandbox-worker.js';
export const SCRIPT_SANDBOX_POLICY = "default-src 'none'; script-src 'self' 'unsafe-eval'";
// As the shell's asset server: the documents' policy, naming their inline scripts by digest. The
// page's exchange and model gateway, the account service and public site the page calls when no
// build setting names them (the shell names its build's, which default to the same), then the
// loopback names every fixture listens on (the shell's test harness allows the same).
export const PAGE_SERVICES = ['https://fapi.binance.com', 'wss://fstream.binance.com', 'https://openrouter.ai',
  'https://account.kestrova.invalid', 'https://www.kestrova.invalid'];
export const LOOPBACK_SOURCES = [
  'http://127.0.0.1:*', 'https://127.0.0.1:*', 'ws://127.0.0.1:*', 'wss://127.0.0.1:*',
  'http://localhost:*', 'https://localhost:*', 'ws://localhost:*', 'wss://localhost:*',
  'http://*.localhost:*', 'https://*.localhost:*',
];

/** The text of every <script> element without a src attribute, with CR LF and lone CR as LF. */
export function inlineScripts(html) {
  const out = [];
  const text = html.toLowerCase();
  let at = 0;
  while ((at = text.indexOf('<script', at)) !== -1) {
    const nameEnd = at + 7;
    if (nameEnd >= text.length || !/[\s>]/.test(text[nameEnd])) {
      at = nameEnd;
      continue;
    }
    const openEnd = text.indexOf('>', nameEnd);
    if (openEnd === -1) break;
    const close = text.indexOf('</script', openEnd);
    if (close === -1) break;
    const attributes = text.slice(nameEnd, openEnd);
    if (!/(^|\s)src\s*(=|\/|$)/.test(attributes)) out.push(html.slice(openEnd + 1, close).replace(/\r\n?/g, '\n'));
    at = close + 8;
  }
  return out;
}

export function documentPolicy(html, connectSources = [...PAGE_SERVICES, ...LOOPBACK_SOURCES]) {
  const digests = inlineScripts(html).map((s) => `'sha256-${crypto.createHash('sha256').update(s, 'utf8').digest('base64')}'`);
  return [
    "default-src 'self'", `script-src ${["'self'", ...digests].join(' ')}`, "style-src 'self' 'unsafe-inline'",
    `img-src ${["'self' data: blob: https:", ...connectSources.filter((c) => c.startsWith('http:'))].join(' ')}`, "font-src 'self'", `connect-src ${["'self'", ...connectSources].join(' ')}`,
    "worker-src 'self'", "frame-src 'self'", "object-src 'none'", "base-uri 'none'", "form-action 'none'",
    "frame-ancestors 'self'",
  ].join('; ');
}

function percentDecode(text) {
  const bytes = [];
  const raw = Buffer.from(text, 'utf8');
  for (let i = 0; i < raw.length; i++) {
    const hex = (c) => (c >= 48 && c <= 57 ? c - 48 : c >= 97 && c <= 102 ? c - 87 : c >= 65 && c <= 70 ? c - 55 : -1);
    if (raw[i] === 0x25 && i + 2 < raw.length) {
      const hi = hex(raw[i + 1]);
      const lo = hex(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes.push(raw[i]);
  }
  return new TextDecoder('utf-8', { fatal: false }).decode(Uint8Array.from(bytes));
}

/** The table key a request target looks up first (query and fragment cut, one "/" trimmed, decoded). */
export function assetKeyFor(target) {
  let t = target;
  const cut = t.search(/[?#]/);
  if (cut >= 0) t = t.slice(0, cut);
  if (t.endsWith('/')) t = t.slice(0, -1);
  let p = percentDecode(t);
  if (p.startsWith('/')) p = p.slice(1);
  const parts = p.split('/').filter((part) => part !== '' && part !== '.');
  return parts.length ? `/${parts.join('/')}` : '/index.html';
}

function sniff(body) {
  const has = (at, sig) => body.length >= at + sig.length && body.subarray(at, at + sig.length).equals(Buffer.from(sig, 'latin1'));
  if (has(0, '\x89PNG\r\n\x1a\n')) return 'image/png';
  if (has(0, '\xff\xd8\xff')) return 'image/jpeg';
  if (has(0, 'GIF87a') || has(0, 'GIF89a')) return 'image/gif';
  if (has(0, 'RIFF') && has(8, 'WEBP')) return 'image/webp';
  if (has(0, '\x00\x00\x01\x00')) return 'image/vnd.microsoft.icon';
  if (has(0, 'wOF2')) return 'font/woff2';
  if (has(0, 'wOFF')) return 'font/woff';
  let i = has(0, '\xef\xbb\xbf') ? 3 : 0;
  while (i < body.length && /\s/.test(String.fromCharCode(body[i]))) i++;
  const head = body.subarray(i, i + 14).toString('latin1').toLowerCase();
  if (head.startsWith('<!doctype html') || head.startsWith('<html')) return 'text/html';
  return '';
}

const EXTENSION_TYPES = {
  js: 'text/javascript', mjs: 'text/javascript', css: 'text/css', less: 'text/css', sass: 'text/css', styl: 'text/css',
  html: 'text/html', htm: 'text/html', json: 'application/json', svg: 'image/svg+xml', ico: 'image/vnd.microsoft.icon',
  txt: 'text/plain', csv: 'text/csv', rtf: 'application/rtf', mp4: 'video/mp4', bin: 'application/octet-stream',
  '': 'application/octet-stream',
};

/** The content type of a body served for the requested key (signature first, except for .svg). */
export function contentTypeFor(key, body) {
  if (!key.endsWith('.svg')) {
    const sniffed = sniff(body);
    if (sniffed) return sniffed;
  }
  const name = key.slice(key.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'application/octet-stream';
  const ext = name.slice(dot + 1);
  return Object.prototype.hasOwnProperty.call(EXTENSION_TYPES, ext) ? EXTENSION_TYPES[ext] : 'text/html';
}

export async function startPageServer({ market, marketHandler, assets = assetFiles() } = {}) {
  const table = new Map(assets.map(({ url, file }) => [url, file]));
  const ownMarket = market ? null : await startMarketServer({ handler: marketHandler });
  const upstream = market || ownMarket;
  const requests = [];
  const sockets = new Set();
  let origin = '';

  function serveAsset(req, res) {
    const key = assetKeyFor(req.url);
    const file = table.get(key) ?? table.get(`${key}.html`) ?? table.get(`${key}/index.html`) ?? table.get('/index.html');
    // Read anew per request, as the shell decompresses per request: edits show without a restart.
    const body = fs.readFileSync(file);
    const headers = { 'Content-Type': contentTypeFor(key, body), 'Access-Control-Allow-Origin': origin };
    if (file === table.get(SCRIPT_SANDBOX_PATH)) headers['Content-Security-Policy'] = SCRIPT_SANDBOX_POLICY;
    else if (file.endsWith('.html')) headers['Content-Security-Policy'] = documentPolicy(body.toString('utf8'));
    res.writeHead(200, headers);
    res.end(body);
  }

  function relayMarket(req, res) {
    const mark = req.url.indexOf('?');
    const path = mark < 0 ? req.url : req.url.slice(0, mark);
    const query = mark < 0 ? '' : req.url.slice(mark + 1);
    const endpoint = path.slice(MARKET_PREFIX.length);
    // The relay refuses these; the bridge then rejects the page's fetch, which a cut connection shows.
    if (!MARKET_ENDPOINTS.includes(endpoint) || Buffer.byteLength(query) > MAX_QUERY_BYTES) {
      req.socket.destroy();
      return;
    }
    const up = http.request(`${upstream.url}${path}${query ? `?${query}` : ''}`, {
      method: 'GET',
      headers: { 'x-ksv-graphtide-request': '1', accept: req.headers.accept || '*/*' },
      timeout: 30000,
    }, (upRes) => {
      const chunks = [];
      upRes.on('data', (c) => chunks.push(c));
      upRes.on('end', () => {
        const headers = { 'Content-Type': upRes.headers['content-type'] || '' };
        res.writeHead(upRes.statusCode, headers); // no Location: the relay never follows or forwards redirects
        res.end(Buffer.concat(chunks));
      });
      upRes.on('error', () => req.socket.destroy());
    });
    up.on('timeout', () => up.destroy(new Error('timeout')));
    up.on('error', () => req.socket.destroy());
    up.end();
  }

  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    // Only GET is taken by the bridge; every other method reaches the asset handler.
    if (req.method === 'GET' && req.url.startsWith(MARKET_PREFIX)) relayMarket(req, res);
    else {
      req.resume();
      serveAsset(req, res);
    }
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  origin = `http://127.0.0.1:${port}`;

  return {
    port,
    url: origin,
    origin,
    requests,
    market: upstream,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(() => resolve()));
      if (ownMarket) await ownMarket.close();
    },
  };
}
