// The toast in Chromium: wherever it appears it is the topmost thing on screen, above the chat
// pill in the footer, an open drawer and the sign-in overlay, so its text can be read.
import { OFFLINE_SERVICE_NOISE } from './helpers/browser.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';

const SHOTS = process.env.KSV_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-toast-'));

let fixtures;
let browser;
let site;

before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1600, height: 1000 } });
  ({ site, browser } = fixtures);
  await stubMissingOptionalScripts(browser.context);
  await quietLiveBook(browser.context);
});

after(async () => {
  await fixtures?.close();
});

async function openTerminal({ width, height }) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error' && !OFFLINE_SERVICE_NOISE.test(m.text())) errors.push(`${m.text()} @ ${m.location()?.url ?? ''}`); });
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading')
    && !document.querySelector('.initial-loading-overlay.is-visible') && document.querySelector('.live-chat-shell'), null, { timeout: 90000 });
  return { page, errors };
}

// What is drawn at the toast's centre and near its four corners, and where the toast is. The
// toast lets clicks through to what lies under it, so the hit test that reads the stacking order
// is made with its pointer events on for the moment.
const probe = (page) => page.evaluate(() => {
  const toast = document.getElementById('toast');
  const r = toast.getBoundingClientRect();
  const at = (x, y) => {
    const el = document.elementFromPoint(x, y);
    return el && (el === toast || toast.contains(el)) ? 'toast' : (el ? `${el.tagName.toLowerCase()}#${el.id}.${el.className}` : 'nothing');
  };
  const inset = 3;
  toast.style.pointerEvents = 'auto';
  try {
    return {
      rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
      viewport: { width: innerWidth, height: innerHeight },
      hits: [at((r.left + r.right) / 2, (r.top + r.bottom) / 2), at(r.left + inset, r.top + inset), at(r.right - inset, r.top + inset),
        at(r.left + inset, r.bottom - inset), at(r.right - inset, r.bottom - inset)],
    };
  } finally {
    toast.style.pointerEvents = '';
  }
});

const TEXT = 'Could not load historical data — try again.';
// [situation, window size, what brings it about]
const ROWS = [
  ['the chat pill docked in the footer', [1600, 1000], async () => {}],
  ['the chat panel open above its pill', [1600, 1000], async (page) => {
    await page.click('[data-livechat-launcher]');
    await page.waitForSelector('.live-chat-shell.is-open');
  }],
  ['the Config drawer open', [1600, 1000], async (page) => {
    await page.click('#btnTools');
    await page.waitForSelector('#toolsDrawer.open');
  }],
  ['the sign-in overlay asked for by the alerts button', [1280, 720], async (page) => {
    await page.click('#btnAlerts');
    await page.waitForSelector('#authOverlay .auth-modal', { state: 'visible' });
  }],
];

test('a toast is the topmost element over its whole box, inside the window, in every situation', async () => {
  for (const [situation, [width, height], setUp] of ROWS) {
    const { page, errors } = await openTerminal({ width, height });
    try {
      await setUp(page);
      await page.evaluate((text) => window.KSV_actions.showToast(text, 600000), situation.includes('alerts') ? 'Login to create alerts.' : TEXT);
      await page.waitForFunction(() => getComputedStyle(document.getElementById('toast')).display === 'block');
      const seen = await probe(page);
      await page.screenshot({ path: path.join(SHOTS, `toast-${situation.replace(/\W+/g, '-')}.png`) });
      assert.deepEqual(seen.hits, ['toast', 'toast', 'toast', 'toast', 'toast'], `${situation}: ${JSON.stringify(seen)}`);
      assert.ok(seen.rect.left >= 0 && seen.rect.top >= 0 && seen.rect.right <= seen.viewport.width && seen.rect.bottom <= seen.viewport.height, situation);
      assert.equal(seen.viewport.width - seen.rect.right, 12, `${situation}: 12 px from the right`);
      assert.equal(seen.viewport.height - seen.rect.bottom, 12, `${situation}: 12 px from the bottom`);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  }
});
