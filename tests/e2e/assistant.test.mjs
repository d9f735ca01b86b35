// The assistant drawer in Chromium against the loopback assistant service and model gateway, with
// the user signed in through the account fixture: an answer with sources and the credit meter that
// the journal restores after a reload, a stopped request, the own-key path through the gateway, and
// a chart answer that arrives after the symbol changed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { startAccountServer, DEFAULT_USERS } from '../fixtures/account-server.mjs';
import { startAssistantServer } from '../fixtures/assistant-server.mjs';
import { startModelGateway, VALID_KEY } from '../fixtures/model-gateway.mjs';

const SHOTS = process.env.KSV_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-assistant-'));

let fixtures;
let site;
let browser;
let account;
let assistant;
let gateway;

// Playwright answers the forwarded request itself, so the page sees the fixture's reply as if the
// outside host had sent it.
async function forward(context, pattern, base) {
  await context.route(pattern, async (route) => {
    const u = new URL(route.request().url());
    try {
      const response = await route.fetch({ url: new URL(u.pathname + u.search, base).toString() });
      await route.fulfill({ response });
    } catch {
      await route.abort('connectionrefused').catch(() => {});
    }
  });
}

before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1600, height: 1000 } });
  ({ site, browser } = fixtures);
  account = await startAccountServer({
    tls: false,
    origins: [site.origin],
    routes: { 'GET /wp-json/ksv/v1/alerts': () => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: { success: true, data: [] } }) },
  });
  assistant = await startAssistantServer({ account, origins: [site.origin] });
  gateway = await startModelGateway({ origins: [site.origin] });
  // On an http origin the assistant's routes are the page's own; here they lead to the fixture.
  await forward(browser.context, `${site.url}/api/assistant**`, assistant.url);
  await forward(browser.context, 'https://openrouter.ai/**', gateway.url);
  await quietLiveBook(browser.context);
  await stubMissingOptionalScripts(browser.context);
});

after(async () => {
  await fixtures?.close();
  await gateway?.close();
  await assistant?.close();
  await account?.close();
});

async function openSignedIn() {
  await browser.context.clearCookies();
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  await page.addInitScript(([wp, front]) => {
    window.WP_BASE = wp;
    window.FRONTEND_BASE = front;
    if (location.pathname !== '/' || sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    localStorage.clear();
  }, [account.base, 'https://www.kestrova.invalid']);
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading'), null, { timeout: 60000 });
  await page.click('#loginBtnTopbar');
  await page.waitForSelector('#authOverlay .auth-modal', { state: 'visible' });
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'authEmail');
  await page.fill('#authEmail', DEFAULT_USERS[0].email);
  await page.fill('#authPassword', DEFAULT_USERS[0].password);
  await page.click('#authSubmitBtn');
  await page.waitForSelector('#userProfileTopbar', { state: 'visible' });
  return { page, errors };
}

// `fresh`: start a new conversation once the journal has restored the last one.
async function openDrawer(page, { fresh = false } = {}) {
  await page.click('#btnKsvAssistant');
  await page.waitForSelector('#ksvAssistant.open .ka-compose', { state: 'visible' });
  await page.waitForFunction(() => !document.querySelector('#ksvAssistant .ka-body').classList.contains('is-loading'));
  if (!fresh) return;
  await page.click('#ksvAssistant .ka-clear');
  await page.waitForFunction(() => document.querySelectorAll('#ksvAssistant .ka-message').length === 0);
}

async function ask(page, text) {
  await page.fill('#ksvAssistant .ka-input', text);
  await page.press('#ksvAssistant .ka-input', 'Enter');
}

const statusText = (page) => page.textContent('#ksvAssistant .ka-status');

test('an answer with sources and the meter; after a reload the journal restores the conversation', async () => {
  const { page, errors } = await openSignedIn();
  await openDrawer(page);
  await page.waitForFunction(() => /credits$/.test(document.querySelector('#ksvAssistant .ka-usage-value').textContent));
  const before = await page.textContent('#ksvAssistant .ka-usage-value');
  assert.match(before, /^\d+ \/ 300 credits$/);

  await page.click('#ksvAssistant .ka-context-trigger');
  await page.click('#ksvAssistant [data-context-mode="data"]');
  await page.waitForFunction(() => /closed candles|analysis includes/.test(document.querySelector('#ksvAssistant .ka-context-detail').textContent));
  await ask(page, 'Is BTC ranging on this chart?');
  await page.waitForSelector('#ksvAssistant .ka-message[data-role="assistant"] .ka-answer');
  await page.waitForFunction(() => document.querySelector('#ksvAssistant .ka-status').textContent === 'Saved to your private history.');
  const answer = await page.textContent('#ksvAssistant .ka-message[data-role="assistant"] .ka-answer');
  assert.ok(answer.trim().length > 20, answer);
  assert.ok(await page.locator('#ksvAssistant .ka-sources .ka-source').count() >= 1);
  assert.match(await page.textContent('#ksvAssistant .ka-usage-value'), /^\d+ \/ 300 credits$/);
  assert.notEqual(await page.textContent('#ksvAssistant .ka-usage-value'), before, 'the answer updates the meter');
  const sent = assistant.requestsOf('ask').at(-1).json;
  assert.equal(sent.mode, 'data');
  assert.ok(sent.context.candles.length >= 32);
  assert.equal(sent.context.symbol, 'BTCUSDT');
  for (const s of await page.$$eval('#ksvAssistant a.ka-source', (as) => as.map((a) => [a.protocol, a.rel, a.target]))) {
    assert.deepEqual(s, ['https:', 'noopener noreferrer', '_blank']);
  }
  await page.screenshot({ path: path.join(SHOTS, 'assistant-dark.png') });

  await page.evaluate(() => {
    const s = document.getElementById('themeSelect');
    s.value = 'light';
    s.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
  await page.screenshot({ path: path.join(SHOTS, 'assistant-light.png') });
  await page.setViewportSize({ width: 700, height: 900 });
  await page.waitForFunction(() => document.getElementById('ksvAssistant').getBoundingClientRect().width >= 690);
  await page.screenshot({ path: path.join(SHOTS, 'assistant-narrow.png') });
  await page.setViewportSize({ width: 1600, height: 1000 });

  await page.reload();
  await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading'), null, { timeout: 60000 });
  await page.waitForFunction(() => window.KSV_state.state.user.isLoggedIn, null, { timeout: 20000 });
  await openDrawer(page);
  await page.waitForSelector('#ksvAssistant .ka-message[data-role="assistant"] .ka-answer');
  assert.equal(await page.textContent('#ksvAssistant .ka-message[data-role="assistant"] .ka-answer'), answer);
  assert.equal(await page.textContent('#ksvAssistant .ka-message[data-role="user"] .ka-message-text'), 'Is BTC ranging on this chart?');
  assert.match(await page.textContent('#ksvAssistant .ka-saved-at'), /^Saved /);
  assert.deepEqual(errors, []);
  await page.close();
});

test('stopping a running request leaves "Response stopped" and a Retry', async () => {
  const { page, errors } = await openSignedIn();
  await openDrawer(page, { fresh: true });
  assistant.setMode('ask', 'stall');
  try {
    await ask(page, 'A long question');
    await page.waitForSelector('#ksvAssistant .ka-thinking');
    await page.waitForFunction(() => document.querySelector('#ksvAssistant .ka-send').getAttribute('aria-label') === 'Stop response');
    await page.click('#ksvAssistant .ka-send');
    await page.waitForSelector('#ksvAssistant .ka-message-failed');
    assert.equal(await page.textContent('#ksvAssistant .ka-failed-reason'), 'Not completed · Response stopped');
    assert.equal(await statusText(page), 'Response stopped. You can retry; accepted requests may still count toward usage.');
    assert.equal(await page.inputValue('#ksvAssistant .ka-input'), 'A long question');
  } finally {
    assistant.setMode('ask', null);
    assistant.release();
  }
  const stopped = assistant.requestsOf('ask').at(-1).json.requestId;
  await page.click('#ksvAssistant .ka-message-failed .ka-retry');
  await page.waitForSelector('#ksvAssistant .ka-message[data-role="assistant"]');
  assert.equal(assistant.requestsOf('ask').at(-1).json.requestId, stopped, 'the retry repeats the stopped request id');
  assert.deepEqual(errors, []);
  await page.close();
});

test('an own key answers through the gateway: Authorization there, never at the hosted service', async () => {
  const { page, errors } = await openSignedIn();
  await openDrawer(page, { fresh: true });
  const hostedAsks = assistant.requestsOf('ask').length;
  await page.click('#ksvAssistant .ka-provider');
  await page.waitForSelector('#kaProviderPanel', { state: 'visible' });
  await page.fill('#ksvAssistant .ka-key', VALID_KEY);
  await page.click('#ksvAssistant .ka-connect');
  await page.waitForFunction(() => document.querySelector('#ksvAssistant .ka-provider').title === 'AI provider · OpenRouter');
  assert.equal(await page.inputValue('#ksvAssistant .ka-key'), '');
  assert.equal(await page.textContent('#ksvAssistant .ka-usage-value'), 'OpenRouter · Your account');
  await page.click('#ksvAssistant .ka-provider-close');
  await ask(page, 'What does funding say?');
  await page.waitForSelector('#ksvAssistant .ka-message[data-role="assistant"] .ka-answer');
  assert.equal(await page.textContent('#ksvAssistant .ka-delivery'), 'Sent · OpenRouter');
  const completions = gateway.requests.filter((r) => r.path === '/api/v1/chat/completions');
  assert.ok(completions.length >= 1);
  assert.equal(completions.at(-1).headers.authorization, `Bearer ${VALID_KEY}`);
  assert.equal(assistant.requestsOf('ask').length, hostedAsks, 'the hosted ask route is not used');
  assert.ok(assistant.requestsOf('prepare').length >= 1 && assistant.requestsOf('save').length >= 1);
  for (const r of assistant.requests) {
    assert.ok(!JSON.stringify(r.headers).includes(VALID_KEY) && !String(r.body ?? '').includes(VALID_KEY), `${r.method} ${r.path} never sees the key`);
  }
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  assert.ok(!stored.includes(VALID_KEY), 'the key is not stored');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a chart answer that arrives after the symbol changed is dropped', async () => {
  const { page, errors } = await openSignedIn();
  await openDrawer(page, { fresh: true });
  await page.click('#ksvAssistant .ka-context-trigger');
  await page.click('#ksvAssistant [data-context-mode="data"]');
  const asked = assistant.requestsOf('ask').length;
  assistant.setMode('ask', 'stall');
  try {
    await ask(page, 'Where is support?');
    for (let i = 0; i < 200 && assistant.requestsOf('ask').length === asked; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(assistant.requestsOf('ask').at(-1).json.context.symbol, 'BTCUSDT');
    await page.evaluate(() => {
      const s = document.getElementById('symbolSelect');
      s.value = 'ETHUSDT';
      s.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitForFunction(() => window.KSV_actions.getCurrentSymbol() === 'ETHUSDT');
  } finally {
    assistant.setMode('ask', null);
    assistant.release();
  }
  await page.waitForFunction(() => /^The chart changed before this answer arrived/.test(document.querySelector('#ksvAssistant .ka-status').textContent));
  assert.equal(await page.locator('#ksvAssistant .ka-message[data-role="assistant"]').count(), 0);
  assert.equal(await page.inputValue('#ksvAssistant .ka-input'), 'Where is support?');
  assert.deepEqual(errors, []);
  await page.close();
});

test('chart + screenshot: the capture of the panel stack goes with the question and is kept in the journal', async () => {
  const { page, errors } = await openSignedIn();
  await openDrawer(page, { fresh: true });
  await page.click('#ksvAssistant .ka-context-trigger');
  await page.click('#ksvAssistant [data-context-mode="chart"]');
  await page.fill('#ksvAssistant .ka-input', 'What does this chart show?');
  assert.equal(await page.isDisabled('#ksvAssistant .ka-send'), true, 'no sending before a capture');
  await page.click('#ksvAssistant .ka-capture');
  await page.waitForSelector('#ksvAssistant .ka-preview-img[src^="data:image/png"]', { state: 'visible' });
  assert.equal(await statusText(page), 'Price and visible indicators captured. Review the image before sending.');
  assert.match(await page.textContent('#ksvAssistant .ka-context-detail'), /^Image and data captured · \d+ candles$/);
  const size = await page.$eval('#ksvAssistant .ka-preview-img', (img) => [img.naturalWidth, img.naturalHeight]);
  const stack = await page.$eval('.panels', (el) => { const r = el.getBoundingClientRect(); return [r.width, r.height]; });
  const scale = Math.min(1, 1600 / stack[0], 1200 / stack[1]);
  assert.deepEqual(size, [Math.round(stack[0] * scale), Math.round(stack[1] * scale)]);
  await page.screenshot({ path: path.join(SHOTS, 'assistant-capture.png') });
  await page.press('#ksvAssistant .ka-input', 'Enter');
  await page.waitForSelector('#ksvAssistant .ka-message[data-role="assistant"] .ka-answer');
  const sent = assistant.requestsOf('ask').at(-1).json;
  assert.equal(sent.mode, 'chart');
  assert.match(sent.image, /^data:image\/png;base64,/);
  assert.ok(sent.image.length <= 2666688);
  assert.ok(sent.context.candles.length >= 1);
  // The sent message now shows the journal's copy of the image.
  await page.waitForSelector('#ksvAssistant .ka-message[data-role="user"] .ka-attachment-image[src*="/api/assistant-journal?id="]');
  await page.waitForFunction(() => document.querySelector('#ksvAssistant .ka-attachment-image').naturalWidth > 0);
  assert.equal(await page.isVisible('#ksvAssistant .ka-capture'), false, 'the drawer is back in chat mode');
  await page.click('#ksvAssistant .ka-attachment-image');
  await page.waitForSelector('.ka-image-dialog', { state: 'visible' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('.ka-image-dialog', { state: 'hidden' });
  assert.equal(await page.isVisible('#ksvAssistant'), true, 'Escape closed only the image');

  await page.click('#ksvAssistant .ka-context-trigger');
  await page.click('#ksvAssistant [data-context-mode="chart"]');
  await page.click('#ksvAssistant .ka-capture');
  await page.waitForSelector('#ksvAssistant .ka-preview-img[src^="data:image/png"]', { state: 'visible' });
  await page.click('#ksvAssistant .ka-close');
  await page.waitForSelector('#ksvAssistant', { state: 'hidden' });
  await page.click('#btnKsvAssistant');
  await page.waitForSelector('#ksvAssistant .ka-capture', { state: 'visible' });
  assert.equal(await page.isVisible('#ksvAssistant .ka-preview-wrap'), false, 'closing the drawer discarded the capture');
  assert.match(await page.textContent('#ksvAssistant .ka-context-detail'), /^Capture this visible range · \d+ closed candles$/);

  // A capture still waiting for its frame when the drawer closes is discarded too.
  await page.evaluate(() => new Promise((resolve) => {
    document.querySelector('#ksvAssistant .ka-capture').click();
    window.KSV_assistant.close();
    requestAnimationFrame(() => requestAnimationFrame(resolve));
  }));
  await page.click('#btnKsvAssistant');
  await page.waitForSelector('#ksvAssistant .ka-capture', { state: 'visible' });
  assert.equal(await page.isVisible('#ksvAssistant .ka-preview-wrap'), false, 'the late capture was not kept');
  assert.match(await page.textContent('#ksvAssistant .ka-context-detail'), /^Capture this visible range · \d+ closed candles$/);
  assert.deepEqual(errors, []);
  await page.close();
});
