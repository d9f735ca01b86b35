// The page's head and load order, read from index.html as served: every referenced file exists,
// the present scripts and sheets keep the fixed order, and nothing comes from an outside host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { WEB } from './helpers/load-scripts.mjs';
import { assetFiles } from '../../tools/web-assets.mjs';

const PAGE_SCRIPTS = [
  'js/core/constants.js', 'js/ui/key-dispatch.js', 'js/ui/drawer-shell.js', 'js/core/cycle-clock.js', 'js/core/market-sessions.js',
  'js/core/storage-policy.js', 'js/core/alerts-service.js', 'js/core/session-policy.js', 'js/core/viewport-policy.js',
  'js/core/auth-store.js', 'js/core/series-alignment.js', 'js/core/open-interest-aggregated.js', 'js/core/data-recovery.js',
  'js/core/assistant-analysis.js', 'js/core/assistant-service.js',
  'js/core/assistant-gateway.js', 'js/ui/chart-image.js', 'js/ui/outside-click.js', 'js/ui/ksv-assistant.js', 'js/core/candle-columns.js', 'js/core/backtest-engine.js', 'js/core/order-flow.js',
  'js/core/reload-transition-manager.js', 'js/utils/api.js', 'js/core/theme.js', 'js/utils/formatters.js', 'js/utils/clipboard.js',
  'js/utils/colors.js', 'js/data/market-data.js', 'js/data/orderbook-live-data.js', 'js/data/orderbook-heatmap-data.js',
  'js/ui/market-context.js', 'js/core/overlay-normalization.js', 'js/ui/dialog.js', 'js/ui/tutorial.js',
  'js/ui/auth-premium.js', 'js/ui/auth-session.js', 'js/ui/live-chat.js', 'js/ui/script-library.js',
  'js/ui/chart-templates.js', 'js/ui/community-scripts.js', 'js/core/community-indicators.js',
  'js/core/community-panels.js', 'js/ui/community-builder.js', 'js/core/charts.js', 'js/core/indicators.js',
  'js/core/confluence.js', 'js/core/rule-builder.js', 'js/core/sync.js', 'js/draw/manager.js', 'js/draw/primitives.js',
  'js/draw/heatmap.js', 'js/core/replay-engine.js', 'js/core/replay-presets.js', 'js/core/bootstrap-flow.js',
  'js/core/series-renderers.js', 'js/core/overlay-renderers.js', 'js/core/ui-orchestrator.js',
  'js/core/layout-manager.js', 'js/core/derivative-chart-factory.js', 'js/ui/templates.js', 'js/ui/initial-loader.js',
];
const UI_WIRING = [
  'js/ui/events.js', 'js/ui/multiscreen.js', 'js/ui/embed-toolbar.js', 'js/ui/embed-panels.js',
  'js/ui/drawing-sidebar.js', 'js/ui/main-overlays.js', 'js/ui/chrome-refresh.js', 'js/ui/cycles-panel.js',
];
const STYLESHEETS = [
  'css/variables.css', 'css/base.css', 'css/initial-loader.css', 'css/topbar.css', 'css/modals.css',
  'css/profile-modal.css', 'css/ksv-assistant.css', 'css/dialog-modal.css', 'css/live-chat.css', 'css/replay.css',
  'css/tutorial.css', 'css/drawing-sidebar.css', 'css/components.css', 'css/panels.css', 'css/drawer.css',
  'css/overlays.css', 'css/main-overlays.css', 'css/responsive.css', 'css/multiscreen.css', 'css/cycles.css',
  'css/market-sessions.css', 'css/chrome.css', 'css/share.css',
];
const OPTIONAL = ['js/ui/profile-modal.js', 'js/ui/market-sessions-ui.js'];
const LIBRARY = 'vendor/lightweight-charts.standalone.production.js';

const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
const doc = new JSDOM(html).window.document;
const served = new Set(assetFiles().map((a) => a.url));
const bare = (ref) => ref.replace(/[?#].*$/, '').replace(/^\.?\//, '');
const exists = (rel) => fs.existsSync(path.join(WEB, rel));
const headChildren = [...doc.head.children];
const position = (el) => headChildren.indexOf(el);
const headScripts = [...doc.head.querySelectorAll('script[src]')].map((s) => bare(s.getAttribute('src')));
const sheets = [...doc.head.querySelectorAll('link[rel="stylesheet"]')].map((l) => bare(l.getAttribute('href')));

function assertInOrder(present, canonical, what) {
  const idx = present.map((p) => canonical.indexOf(p));
  for (let i = 1; i < idx.length; i++) {
    assert.ok(idx[i] > idx[i - 1], `${what}: ${present[i]} must come after ${present[i - 1]}`);
  }
}

test('the head opens with charset, viewport, theme colour, title and icon', () => {
  const [charset, viewport, theme, title, icon] = headChildren;
  assert.equal(charset.getAttribute('charset'), 'UTF-8');
  assert.equal(viewport.getAttribute('content'), 'width=device-width, initial-scale=1.0');
  assert.equal(theme.getAttribute('content'), '#0a0e27');
  assert.equal(title.textContent, 'Kestrova Terminal - Advanced Bitcoin Charts & Analytics');
  assert.equal(icon.getAttribute('href'), './favicon.ico?v=1');
  assert.equal(icon.getAttribute('type'), 'image/x-icon');
});

test('modes and probe run before any stylesheet, the library before the page scripts', () => {
  const urlModes = doc.getElementById('ksv-url-modes');
  const probe = doc.getElementById('ksv-startup-perf');
  const loader = doc.getElementById('ksv-optional-ui');
  const firstSheet = doc.head.querySelector('link[rel="stylesheet"]');
  const library = doc.head.querySelector(`script[src$="${LIBRARY}"]`);
  const constants = doc.head.querySelector('script[src$="js/core/constants.js"]');
  assert.ok(position(urlModes) < position(probe));
  assert.ok(position(probe) < position(library));
  assert.ok(position(library) < position(constants));
  assert.ok(position(firstSheet) > position(loader), 'stylesheets come last in the head');
  assert.equal(headScripts[0], LIBRARY);
  const wiring = [...doc.head.querySelectorAll('script[src]')].filter((s) => UI_WIRING.includes(bare(s.getAttribute('src'))));
  for (const s of wiring) assert.ok(position(s) > position(loader), `${s.getAttribute('src')} after the optional-module loader`);
  const pages = [...doc.head.querySelectorAll('script[src]')].filter((s) => PAGE_SCRIPTS.includes(bare(s.getAttribute('src'))));
  for (const s of pages) assert.ok(position(s) < position(loader), `${s.getAttribute('src')} before the optional-module loader`);
});

test('present scripts and stylesheets keep the fixed order, and every one is served', () => {
  // Factory files split off a listed module may sit beside it; the listed ones keep their order.
  const listed = headScripts.slice(1).filter((s) => PAGE_SCRIPTS.includes(s) || UI_WIRING.includes(s));
  assertInOrder(listed, [...PAGE_SCRIPTS, ...UI_WIRING], 'scripts');
  assertInOrder(sheets, STYLESHEETS, 'stylesheets');
  const refs = [...doc.querySelectorAll('script[src], link[href]')].map((e) => e.getAttribute('src') || e.getAttribute('href'));
  for (const ref of refs) {
    assert.ok(served.has(`/${bare(ref)}`), `${ref} is not in the asset table`);
  }
});

test('the images the page asks for are its own assets, not the index.html fallback', () => {
  for (const url of ['/favicon.ico', '/public/footer-terrain-v1.png']) assert.ok(served.has(url), url);
  const css = fs.readFileSync(path.join(WEB, 'css/base.css'), 'utf8');
  for (const m of css.matchAll(/url\("(\/[^"]+)"\)/g)) assert.ok(served.has(m[1]), `${m[1]} from base.css is not in the asset table`);
});

test('every script and stylesheet of the fixed lists that exists is loaded', () => {
  const loaded = new Set([...headScripts, ...sheets,
    ...[...doc.body.querySelectorAll('script[src]')].map((s) => bare(s.getAttribute('src')))]);
  const missing = [...PAGE_SCRIPTS, ...UI_WIRING, ...STYLESHEETS].filter((f) => exists(f) && !loaded.has(f));
  assert.deepEqual(missing, []);
  for (const f of OPTIONAL) assert.ok(!loaded.has(f), `${f} loads only after the workspace is ready`);
  assert.match(doc.getElementById('ksv-optional-ui').textContent, /'js\/ui\/profile-modal\.js'[\s\S]*'js\/ui\/market-sessions-ui\.js'/);
});

test('nothing in the page points at an outside host', () => {
  const refs = [...doc.querySelectorAll('[src], [href]')].map((e) => e.getAttribute('src') || e.getAttribute('href'));
  const cssUrls = [...doc.querySelectorAll('style')].flatMap((st) => [...st.textContent.matchAll(/url\(\s*["']?([^"')]+)/g)].map((m) => m[1]));
  const outside = [...refs, ...cssUrls].filter((u) => /^(?:[a-z][a-z0-9+.-]*:)?\/\//i.test(u));
  assert.deepEqual(outside, []);
  assert.equal(doc.querySelectorAll('link[rel="preconnect"], link[rel="dns-prefetch"]').length, 0);
  assert.equal(doc.querySelector('meta[name="ksv-analytics-src"]').getAttribute('content'), '', 'analytics off by default');
  const fonts = [...doc.getElementById('ksv-fonts').textContent.matchAll(/url\("([^"]+)"\)/g)].map((m) => m[1]);
  assert.equal(fonts.length, 6);
  // The charts' face is built by a script (the url is put together per weight).
  const chartFont = doc.getElementById('ksv-chart-font').textContent;
  const chartFaces = ['400', '700'].map((w) => chartFont.replace(/[\s\S]*url\("([^"']+)' \+ weight \+ '([^"']+)"\)[\s\S]*/, `$1${w}$2`));
  for (const f of [...fonts, ...chartFaces]) assert.ok(served.has(f), `${f} is served`);
});

test('the markup root starts loading and keeps the toast as its last child', () => {
  const app = doc.body.querySelector('.app');
  assert.ok(app.classList.contains('is-initial-loading'));
  assert.equal(app.lastElementChild.id, 'toast');
});
