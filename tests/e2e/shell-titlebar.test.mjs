// The title bar's style rules as a real engine applies them: the cascade between the dark and
// light hover rules, the grid row it adds, and where the resize handles land.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './helpers/browser.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const read = (file) => fs.readFileSync(path.join(ROOT, file), 'utf8');

const PAGE = `<!doctype html><html><head><style>
  html, body { margin: 0; height: 100%; }
  .app { display: grid; grid-template-rows: auto 1fr auto; height: 100vh; }
  .topbar { height: 48px; display: flex; } .topbar-brand { width: 80px; }
  main { background: #111; } footer { height: 24px; }
</style></head><body><div class="app">
  <header class="topbar"><div class="topbar-brand">brand</div></header><main id="main"></main><footer></footer>
</div></body></html>`;

// The shell's end of the channel, which this engine has no world for: every window operation
// the page's API sends succeeds and is recorded.
const FAKE_CHANNEL = `window.__sent = [];
window.addEventListener('ksv-shell-call', (e) => {
  e.preventDefault();
  const head = JSON.parse(e.detail.slice(0, e.detail.indexOf('\\n')));
  if (head.cmd) window.__sent.push(head.cmd);
  Promise.resolve().then(() => window.dispatchEvent(new CustomEvent('ksv-shell-answer', { detail: { id: head.id, ok: true, value: null } })));
}, true);`;

const VIEWPORT = { width: 1200, height: 800 };

async function withPage(fn) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-titlebar-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: VIEWPORT,
    args: CHROMIUM_ARGS,
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.pathname === '/index.html') return route.fulfill({ status: 200, contentType: 'text/html', body: PAGE });
      return route.fulfill({ status: 404, body: '' });
    });
    await page.addInitScript(FAKE_CHANNEL);
    await page.addInitScript(read('src/framework/shell_api.js'));
    await page.addInitScript(read('src/lib/titlebar.js'));
    await page.goto('http://shell.test/index.html');
    await page.waitForSelector('#ksv-desktop-titlebar');
    await fn(page);
  } finally {
    await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
}

const styleOf = (page, selector, props) =>
  page.$eval(selector, (el, names) => {
    const cs = getComputedStyle(el);
    return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n)]));
  }, props);

test('the bar takes a new first row and hides the page brand', async () => {
  await withPage(async (page) => {
    const rows = await page.$eval('.app', (el) => getComputedStyle(el).gridTemplateRows.split(' '));
    assert.equal(rows.length, 4);
    assert.equal(rows[0], '36px');
    assert.equal(rows[1], '48px');
    assert.deepEqual(await styleOf(page, '.topbar-brand', ['display']), { display: 'none' });
    const bar = await page.$eval('#ksv-desktop-titlebar', (el) => el.getBoundingClientRect().toJSON());
    assert.deepEqual([bar.x, bar.y, bar.width, bar.height], [0, 0, VIEWPORT.width, 36]);
  });
});

test('dark and light colours, hover states included', async () => {
  const rows = [
    ['dark', '#ksv-desktop-titlebar', null, { 'background-color': 'rgb(3, 4, 5)', color: 'rgb(232, 233, 235)', 'border-bottom-color': 'rgb(27, 29, 33)' }],
    ['dark', '[data-action="minimize"]', 'hover', { 'background-color': 'rgba(255, 255, 255, 0.1)' }],
    ['dark', '[data-action="close"]', 'hover', { 'background-color': 'rgb(196, 43, 28)', color: 'rgb(255, 255, 255)' }],
    ['dark', '#ksv-desktop-drag img', null, { filter: 'none' }],
    ['light', '#ksv-desktop-titlebar', null, { 'background-color': 'rgb(230, 232, 235)', color: 'rgb(41, 44, 49)', 'border-bottom-color': 'rgb(201, 206, 213)' }],
    ['light', '[data-action="maximize"]', 'hover', { 'background-color': 'rgba(0, 0, 0, 0.08)' }],
    ['light', '[data-action="close"]', 'hover', { 'background-color': 'rgb(196, 43, 28)', color: 'rgb(255, 255, 255)' }],
    ['light', '#ksv-desktop-drag img', null, { filter: 'invert(1)' }],
  ];
  await withPage(async (page) => {
    for (const [theme, selector, state, expected] of rows) {
      await page.evaluate((light) => document.documentElement.classList.toggle('theme-light', light), theme === 'light');
      if (state === 'hover') await page.hover(`#ksv-desktop-controls ${selector}`);
      else await page.mouse.move(600, 400);
      const full = selector.startsWith('[') ? `#ksv-desktop-controls ${selector}` : selector;
      assert.deepEqual(await styleOf(page, full, Object.keys(expected)), expected, `${theme} ${selector} ${state ?? ''}`);
    }
  });
});

test('the handles sit on the window edges above the page and the outline lets pointers through', async () => {
  const { width: w, height: h } = VIEWPORT;
  const rows = [
    ['North', [7, 0, w - 14, 5], 'ns-resize'],
    ['South', [7, h - 5, w - 14, 5], 'ns-resize'],
    ['East', [w - 5, 7, 5, h - 14], 'ew-resize'],
    ['West', [0, 7, 5, h - 14], 'ew-resize'],
    ['NorthEast', [w - 7, 0, 7, 7], 'nesw-resize'],
    ['NorthWest', [0, 0, 7, 7], 'nwse-resize'],
    ['SouthEast', [w - 7, h - 7, 7, 7], 'nwse-resize'],
    ['SouthWest', [0, h - 7, 7, 7], 'nesw-resize'],
  ];
  await withPage(async (page) => {
    for (const [edge, box, cursor] of rows) {
      const found = await page.$eval(`[data-edge="${edge}"]`, (el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        return { box: [r.x, r.y, r.width, r.height], cursor: getComputedStyle(el).cursor, hitEdge: hit && hit.dataset.edge };
      });
      assert.deepEqual(found, { box, cursor, hitEdge: edge }, edge);
    }
    const hit = await page.evaluate(() => document.elementFromPoint(600, 400).id);
    assert.equal(hit, 'main');
    const outline = await page.$eval('.ksv-desktop-outline', (el) => el.getBoundingClientRect().toJSON());
    assert.deepEqual([outline.width, outline.height], [w, h]);
  });
});

test('real mouse input reaches the window operations', async () => {
  await withPage(async (page) => {
    await page.mouse.dblclick(300, 18);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await page.click('[data-action="close"]');
    await page.mouse.move(1, 400);
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction(() => window.__sent.length >= 5);
    assert.deepEqual(await page.evaluate(() => window.__sent), [
      'window:set_decorations',
      'window:start_dragging',
      'window:toggle_maximize',
      'window:close',
      'window:start_resize_dragging',
    ]);
  });
});
