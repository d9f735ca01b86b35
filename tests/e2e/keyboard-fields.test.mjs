// Typing in any text field, select or editable element of the drawers, popovers and panels
// never drives the terminal's shortcuts: the drawing tool, the open drawer and the popovers stay
// as they were, whatever letters the field receives.
import { OFFLINE_SERVICE_NOISE } from './helpers/browser.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1600, height: 1000 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

// The top-bar buttons that open a drawer or popover without a sign-in, and the chart's own toolbar.
const OPENERS = [null, 'btnTools', 'btnIndicators', 'btnHeatmap', 'btnOrderbookHeatmap', 'btnCycles', 'btnConfluence', 'btnReplay', 'btnKsvAssistant'];
// Letters of drawing-tool, panel and popover shortcuts (ruler, text, indicators, heatmap, help).
const KEYS = ['r', 'a', 'i', 'h', 'Shift+H', 'Shift+?'];

const FIELDS = 'input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit]):not([type=range]):not([type=color]):not([type=hidden]):not([type=file]), textarea, select, [contenteditable]:not([contenteditable=false])';

test('no shortcut acts while a text field, select or editable element has the focus', async () => {
  const { site, browser } = fixtures;
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error' && !OFFLINE_SERVICE_NOISE.test(m.text())) errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  try {
    await page.goto(`${site.url}/`);
    await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading')
      && !document.querySelector('.initial-loading-overlay.is-visible'), null, { timeout: 90000 });
    const OPEN = '.premium-drawer.open, .tools-popover.open, #ksvAssistant.open, #helpPopover.open';
    const screen = () => page.evaluate((open) => ({
      tool: document.querySelector('#drawingSidebar .drawing-tool.active[data-tool]')?.getAttribute('data-tool') ?? null,
      open: [...document.querySelectorAll(open)].map((e) => e.id).sort(),
    }), OPEN);
    let checked = 0;
    const kinds = new Set();
    for (const opener of OPENERS) {
      if (opener) {
        await page.click(`#${opener}`);
        // What it opens; the assertion below names an opener that opens nothing.
        await page.waitForFunction((open) => document.querySelector(open), OPEN, { timeout: 10000 }).catch(() => {});
      }
      const before = await screen();
      if (opener) assert.ok(before.open.length > 0, `${opener} opened something`);
      const scope = opener ? before.open.map((id) => `#${id}`).join(', ') : '.chart-toolbar, .panel-toolbar, #mainPanel';
      const fields = page.locator(`:is(${scope}) :is(${FIELDS})`);
      const count = await fields.count();
      for (let i = 0; i < count; i++) {
        const field = fields.nth(i);
        if (!(await field.isVisible()) || !(await field.isEnabled())) continue;
        const desc = await field.evaluate((el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.type ? `[${el.type}]` : ''}`);
        await field.focus();
        if (!(await field.evaluate((el) => document.activeElement === el))) continue;
        const isSelect = desc.startsWith('select');
        for (const key of KEYS) {
          // A select would change its choice on a real key press: the page's own listeners see
          // the same key event either way.
          if (isSelect) {
            await field.evaluate((el, k) => el.dispatchEvent(new KeyboardEvent('keydown', { key: k.replace('Shift+', ''), shiftKey: k.startsWith('Shift+'), bubbles: true, cancelable: true })), key);
          } else {
            await page.keyboard.press(key);
          }
        }
        assert.deepEqual(await screen(), before, `${opener ?? 'chart'}: typing in ${desc} drove a shortcut`);
        kinds.add(desc.split(/[#[]/)[0]);
        checked += 1;
        await field.evaluate((el) => el.blur());
      }
      if (opener && before.open.length) {
        // Close it the way a user would, and make sure nothing stays open for the next one.
        await page.click(`#${opener}`);
        await page.waitForFunction(() => !document.querySelector('.premium-drawer.open, .tools-popover.open, #ksvAssistant.open'));
      }
    }
    assert.ok(checked >= 8, `fields checked: ${checked}`);
    assert.ok(kinds.has('input') && kinds.has('select'), [...kinds].join(','));
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// The keys of a press can reach the page before the press itself, and a field can take the focus
// a moment after a click (a modal opening): those keys belong to the field, not to the shortcuts.
test('keys typed towards a field before it has the focus never drive a shortcut and land in the field', async () => {
  const { site, browser } = fixtures;
  const page = await browser.context.newPage();
  try {
    await page.goto(`${site.url}/`, { timeout: 90000 });
    await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading')
      && !document.querySelector('.initial-loading-overlay.is-visible'), null, { timeout: 90000 });
    const screen = () => page.evaluate(() => ({
      tool: document.querySelector('#drawingSidebar .drawing-tool.active[data-tool]')?.getAttribute('data-tool') ?? null,
      indicators: !!document.querySelector('#indicatorsPopover.open'),
    }));
    const start = await screen();

    // The indicator search: the pointer is on it and the first letter comes before the press.
    await page.click('#btnIndicators');
    await page.waitForSelector('#indicatorsPopover.open #indicatorSearch');
    const box = await page.locator('#indicatorSearch').boundingBox();
    await page.mouse.move(box.x + 20, box.y + box.height / 2);
    await page.keyboard.press('b');
    await page.mouse.down();
    await page.mouse.up();
    await page.keyboard.type('oll');
    assert.equal(await page.inputValue('#indicatorSearch'), 'boll');
    assert.deepEqual(await screen(), { ...start, indicators: true }, 'no drawing tool was picked');
    await page.fill('#indicatorSearch', '');
    await page.click('#btnIndicators');
    await page.waitForFunction(() => !document.querySelector('#indicatorsPopover.open'));

    // Signed out, the chat's field opens the sign-in; the letters typed while it opens are the Email's.
    await page.evaluate(() => { const s = document.querySelector('.live-chat-shell'); if (s && !s.classList.contains('is-open')) document.querySelector('[data-livechat-launcher]')?.click(); });
    await page.waitForSelector('.live-chat-composer.is-signed-out', { state: 'visible' });
    const chat = await page.locator('.live-chat-composer').boundingBox();
    await page.mouse.move(chat.x + 30, chat.y + chat.height / 2);
    await page.mouse.down();
    await page.keyboard.type('fi');
    await page.mouse.up();
    await page.waitForFunction(() => document.getElementById('authOverlay')?.style.display === 'flex');
    await page.keyboard.type('x@y.z');
    assert.equal(await page.inputValue('#authEmail'), 'fix@y.z');
    assert.deepEqual(await screen(), start, 'no tool and no popover from the letters');
  } finally {
    await page.close();
  }
});

// Ctrl+Z and Ctrl+Shift+Z in a text field are the field's own undo and redo, done once, and the
// line on the chart stays.
test('Ctrl+Z and Ctrl+Shift+Z undo and redo a text field\'s typing once, never a drawing', async () => {
  const { site, browser } = fixtures;
  const page = await browser.context.newPage();
  try {
    await page.goto(`${site.url}/`, { timeout: 90000 });
    await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading')
      && !document.querySelector('.initial-loading-overlay.is-visible'), null, { timeout: 90000 });
    const chart = await page.locator('#chartMain').boundingBox();
    await page.keyboard.press('Shift+H');
    await page.mouse.click(chart.x + chart.width / 2, chart.y + chart.height / 2);
    await page.keyboard.press('Escape');
    const drawings = () => page.evaluate(() => window.KSV_drawingManager.getDrawings().length);
    assert.equal(await drawings(), 1);
    const FIELDS = [
      ['#indicatorSearch', async () => { await page.click('#btnIndicators'); }, async () => { await page.click('#btnIndicators'); }],
      ['#textDrawInput', async () => {
        await page.keyboard.press('a');
        await page.mouse.click(chart.x + chart.width / 3, chart.y + chart.height / 3);
      }, async () => { await page.click('#textDrawCancelBtn'); }],
      ['#authEmail', async () => {
        await page.evaluate(() => { const s = document.querySelector('.live-chat-shell'); if (s && !s.classList.contains('is-open')) document.querySelector('[data-livechat-launcher]')?.click(); });
        await page.click('.live-chat-composer');
      }, async () => { await page.keyboard.press('Escape'); }],
    ];
    for (const [selector, open, close] of FIELDS) {
      await open();
      await page.waitForSelector(selector, { state: 'visible' });
      await page.click(selector);
      await page.fill(selector, '');
      await page.keyboard.type('one');
      await page.keyboard.press('Space');
      await page.keyboard.type('two');
      const typed = await page.inputValue(selector);
      assert.equal(typed, 'one two', selector);
      await page.keyboard.press('Control+z');
      const undone = await page.inputValue(selector);
      assert.ok(undone.length < typed.length && typed.startsWith(undone), `${selector}: Ctrl+Z took typing back ("${undone}")`);
      await page.keyboard.press('Control+Shift+z');
      assert.equal(await page.inputValue(selector), typed, `${selector}: Ctrl+Shift+Z brought it again`);
      assert.equal(await drawings(), 1, `${selector}: the line on the chart stays`);
      await close();
    }
  } finally {
    await page.close();
  }
});

// The keys that follow the Indicators shortcut are a search ("rsi", "bo"), never tool letters.
test('I opens the Indicators drawer with its search taking the keys that follow', async () => {
  const { site, browser } = fixtures;
  const page = await browser.context.newPage();
  try {
    await page.goto(`${site.url}/`, { timeout: 90000 });
    await page.waitForFunction(() => window.KSV_actions && !document.querySelector('.app').classList.contains('is-initial-loading')
      && !document.querySelector('.initial-loading-overlay.is-visible'), null, { timeout: 90000 });
    const screen = () => page.evaluate(() => ({
      tool: document.querySelector('#drawingSidebar .drawing-tool.active[data-tool]')?.getAttribute('data-tool') ?? null,
      indicators: !!document.querySelector('#indicatorsPopover.open'),
      focus: document.activeElement?.id || null,
      search: document.getElementById('indicatorSearch').value,
    }));
    await page.mouse.move(600, 400);
    for (const query of ['rsi', 'bo']) {
      await page.keyboard.press('i');
      await page.waitForSelector('#indicatorsPopover.open');
      assert.deepEqual(await screen(), { tool: 'cursor', indicators: true, focus: 'indicatorSearch', search: '' }, 'the I is no search text');
      await page.keyboard.type(query);
      assert.deepEqual(await screen(), { tool: 'cursor', indicators: true, focus: 'indicatorSearch', search: query });
      // Escape from the field closes the drawer and leaves the typed search behind.
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('#indicatorsPopover.open'));
      await page.evaluate(() => { const s = document.getElementById('indicatorSearch'); s.value = ''; s.dispatchEvent(new Event('input', { bubbles: true })); s.blur(); });
    }

  } finally {
    await page.close();
  }
});
