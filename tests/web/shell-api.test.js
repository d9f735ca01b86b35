'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TEST_TOKEN, shellScript, fakeNativeChannel, settle, vm } = require('./helpers/shell-page');

function injectedPage({ reply, withChannel = true } = {}) {
  const native = fakeNativeChannel({ reply });
  const sandbox = { console };
  if (withChannel) sandbox.webkit = { messageHandlers: { ksvShell: native.channel } };
  const context = vm.createContext(sandbox);
  const win = vm.runInContext('this', context);
  sandbox.window = win;
  vm.runInContext(shellScript('shell_api'), context);
  return { win, native, context, run: (code) => vm.runInContext(code, context) };
}

test('a command call posts {cmd, args, token} and resolves with the reply', async () => {
  const page = injectedPage({ reply: (m) => ({ echoed: m.args }) });
  const result = await page.win.KSV_shellScriptApi.invoke('market_get', { path: '/api/market/mvrv', query: '' });
  assert.deepEqual(JSON.parse(JSON.stringify(result)), { echoed: { path: '/api/market/mvrv', query: '' } });
  const { cmd, args, token } = page.native.messages[0];
  assert.deepEqual({ cmd, args, token }, { cmd: 'market_get', args: { path: '/api/market/mvrv', query: '' }, token: TEST_TOKEN });

  await page.win.KSV_shellScriptApi.invoke('market_get');
  assert.deepEqual(page.native.messages[1].args, {}, 'missing arguments are sent as an empty object');
});

test('window operations are commands with fixed ids and argument records', async () => {
  const rows = [
    [(w) => w.setDecorations(false), 'window:set_decorations', { decorations: false }],
    [(w) => w.setDecorations(true), 'window:set_decorations', { decorations: true }],
    [(w) => w.startDragging(), 'window:start_dragging', {}],
    [(w) => w.startResizeDragging('NorthEast'), 'window:start_resize_dragging', { edge: 'NorthEast' }],
    [(w) => w.toggleMaximize(), 'window:toggle_maximize', {}],
    [(w) => w.minimize(), 'window:minimize', {}],
    [(w) => w.close(), 'window:close', {}],
    [(w) => w.setTheme('light'), 'window:set_theme', { theme: 'light' }],
    [(w) => w.setTheme('dark'), 'window:set_theme', { theme: 'dark' }],
  ];
  for (const [call, cmd, args] of rows) {
    const page = injectedPage({ reply: () => null });
    assert.equal(await call(page.win.KSV_shellScriptApi.currentWindow), null);
    assert.equal(page.native.messages.length, 1, cmd);
    assert.equal(page.native.messages[0].cmd, cmd);
    assert.deepEqual(page.native.messages[0].args, args, cmd);
    assert.equal(page.native.messages[0].token, TEST_TOKEN);
  }
});

test('rejections carry the plain native text', async () => {
  const rows = [
    ['native refusal', () => { throw new Error('Command window:set_size not allowed by ACL'); }, 'Command window:set_size not allowed by ACL'],
    ['not found', () => { throw new Error('Command foo not found'); }, 'Command foo not found'],
  ];
  for (const [label, reply, text] of rows) {
    const page = injectedPage({ reply });
    const reason = await page.win.KSV_shellScriptApi.invoke('foo', {}).then(() => assert.fail(label), (r) => r);
    assert.equal(typeof reason, 'string', label);
    assert.equal(reason, text, label);
  }
});

test('arguments the channel cannot carry reject instead of throwing', async () => {
  const page = injectedPage({ reply: () => null });
  let pending;
  assert.doesNotThrow(() => {
    pending = page.win.KSV_shellScriptApi.invoke('market_get', { path: () => 1 });
  });
  const reason = await pending.then(() => assert.fail('resolved'), (r) => r);
  assert.equal(typeof reason, 'string');
  assert.equal(page.native.messages.length, 0);
});

test('page code can neither replace the API nor intercept its channel', async () => {
  const page = injectedPage({ reply: () => 'native' });
  const api = page.win.KSV_shellScriptApi;
  page.run('KSV_shellScriptApi = { invoke() { return Promise.resolve("fake"); } }');
  assert.throws(() => page.run('"use strict"; window.KSV_shellScriptApi = {}'), { name: 'TypeError' });
  assert.equal(page.run('delete window.KSV_shellScriptApi'), false);
  assert.throws(() => page.run('Object.defineProperty(window, "KSV_shellScriptApi", { value: {} })'), { name: 'TypeError' });
  assert.equal(page.win.KSV_shellScriptApi, api);
  assert.throws(() => page.run('"use strict"; KSV_shellScriptApi.invoke = () => 0'), { name: 'TypeError' });
  assert.throws(() => page.run('"use strict"; KSV_shellScriptApi.currentWindow.close = () => 0'), { name: 'TypeError' });

  const seen = [];
  page.win.webkit.messageHandlers.ksvShell.postMessage = (m) => seen.push(m);
  assert.equal(await api.invoke('market_get', {}), 'native');
  assert.equal(seen.length, 0);
  assert.equal(page.native.messages.length, 1);
});

test('without the native channel no API is published', async () => {
  const page = injectedPage({ withChannel: false });
  assert.equal(page.run('typeof KSV_shellScriptApi'), 'undefined');
  await settle();
});
