'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const { shellScript, fakeNativeChannel, injectShellApi, settle } = require('./helpers/shell-page');

function themedPage({ rootClass = '', api = true } = {}) {
  const dom = new JSDOM(`<!doctype html><html class="${rootClass}"><head></head><body><div class="app"></div></body></html>`, {
    runScripts: 'outside-only',
  });
  const win = dom.window;
  const native = fakeNativeChannel({ reply: () => null });
  if (api) injectShellApi(win, (code) => win.eval(code), { native });
  return {
    win,
    root: win.document.documentElement,
    native,
    evaluate: () => win.eval(shellScript('theme_sync')),
    themes: () => native.messages.filter((m) => m.cmd === 'window:set_theme').map((m) => m.args.theme),
  };
}

test('the window theme follows the root class at once', async () => {
  const rows = [
    ['', ['dark']],
    ['theme-light', ['light']],
    ['ksv-desktop-shell theme-light', ['light']],
    ['theme-lightish', ['dark']],
  ];
  for (const [rootClass, expected] of rows) {
    const page = themedPage({ rootClass });
    page.evaluate();
    await settle();
    assert.deepEqual(page.themes(), expected, `class "${rootClass}"`);
  }
});

test('every change of the root class syncs again, other attributes do not', async () => {
  const page = themedPage();
  page.evaluate();
  await settle();
  page.root.classList.add('theme-light');
  await settle();
  page.root.setAttribute('data-mode', 'x');
  page.root.setAttribute('lang', 'en');
  await settle();
  page.root.classList.add('ksv-desktop-shell');
  await settle();
  page.root.classList.remove('theme-light');
  await settle();
  assert.deepEqual(page.themes(), ['dark', 'light', 'light', 'dark']);
});

test('the title bar adding its class triggers one sync with the current theme', async () => {
  const page = themedPage({ rootClass: 'theme-light' });
  page.evaluate();
  page.win.eval(shellScript('titlebar'));
  await settle();
  await settle();
  assert.ok(page.root.classList.contains('ksv-desktop-shell'));
  assert.deepEqual(page.themes(), ['light', 'light']);
});

test('each evaluation adds its own observer', async () => {
  const page = themedPage();
  page.evaluate();
  page.evaluate();
  await settle();
  page.root.classList.add('theme-light');
  await settle();
  assert.deepEqual(page.themes(), ['dark', 'dark', 'light', 'light']);
});

test('without the shell API nothing is called and nothing throws', async () => {
  const page = themedPage({ api: false });
  assert.doesNotThrow(() => page.evaluate());
  page.root.classList.add('theme-light');
  await settle();
  assert.deepEqual(page.native.messages, []);
});
