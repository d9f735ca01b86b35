'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { TEST_TOKEN, fakeNativeChannel, injectShellApi, settle, vm } = require('./helpers/shell-page');

function injectedPage({ reply, withChannel = true, origin, ancestorOrigins } = {}) {
  const native = fakeNativeChannel({ reply });
  const sandbox = { console };
  const context = vm.createContext(sandbox);
  const win = vm.runInContext('this', context);
  sandbox.window = win;
  const run = (code) => vm.runInContext(code, context);
  injectShellApi(win, run, { native: withChannel ? native : null, origin, ancestorOrigins });
  return { win, native, context, run };
}

test('a command call posts {cmd, args as JSON text, token} and resolves with the reply', async () => {
  const page = injectedPage({ reply: (m) => ({ echoed: m.args }) });
  const result = await page.win.KSV_shellScriptApi.invoke('market_get', { path: '/api/market/mvrv', query: '' });
  assert.deepEqual(JSON.parse(JSON.stringify(result)), { echoed: { path: '/api/market/mvrv', query: '' } });
  const { cmd, argsText, token } = page.native.messages[0];
  assert.deepEqual({ cmd, argsText, token }, { cmd: 'market_get', argsText: '{"path":"/api/market/mvrv","query":""}', token: TEST_TOKEN });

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

test('arguments the channel cannot carry, or too large for the shell, reject instead of throwing', async () => {
  const rows = [
    ['a function', 'market_get', { path: () => 1 }, /function/],
    ['a symbol', 'market_get', { path: Symbol('x') }, /symbol/],
    ['a BigInt', 'market_get', { path: 1n }, /BigInt/],
    ['8 Mi numbers', 'market_get', { path: '/api/market/mvrv', query: new Array(8 * 1024 * 1024).fill(1.5) },
      /^invalid args for command `market_get`: too large$/],
    ['a 1 Mi-unit string', 'market_get', { path: '/api/market/mvrv', query: 'x'.repeat(1 << 20) },
      /^invalid args for command `market_get`: too large$/],
    ['a name of 257 units', 'x'.repeat(257), {}, /^Command name too long$/],
  ];
  for (const [label, cmd, args, reason] of rows) {
    const page = injectedPage({ reply: () => null });
    let pending;
    assert.doesNotThrow(() => {
      pending = page.win.KSV_shellScriptApi.invoke(cmd, args);
    }, label);
    const got = await pending.then(() => assert.fail(`${label}: resolved`), (r) => r);
    assert.equal(typeof got, 'string', label);
    assert.match(got, reason, label);
    assert.equal(page.native.messages.length, 0, label);
  }
});

test('page code can neither replace the API nor reach the channel or its token', async () => {
  const page = injectedPage({ reply: () => 'native' });
  const api = page.win.KSV_shellScriptApi;
  page.run('KSV_shellScriptApi = { invoke() { return Promise.resolve("fake"); } }');
  assert.throws(() => page.run('"use strict"; window.KSV_shellScriptApi = {}'), { name: 'TypeError' });
  assert.equal(page.run('delete window.KSV_shellScriptApi'), false);
  assert.throws(() => page.run('Object.defineProperty(window, "KSV_shellScriptApi", { value: {} })'), { name: 'TypeError' });
  assert.equal(page.win.KSV_shellScriptApi, api);
  assert.throws(() => page.run('"use strict"; KSV_shellScriptApi.invoke = () => 0'), { name: 'TypeError' });
  assert.throws(() => page.run('"use strict"; KSV_shellScriptApi.currentWindow.close = () => 0'), { name: 'TypeError' });

  // Nothing of the page's own world holds the handler or sees the token on its way.
  assert.equal(page.run('typeof webkit'), 'undefined');
  page.run(`window.__seen = [];
    for (const name of ['token', 'call', 'cmd', 'args']) {
      Object.defineProperty(Object.prototype, name, { configurable: true, set(v) { __seen.push(v); } });
    }`);
  const controller = new AbortController();
  assert.equal(await api.invoke('market_get', {}, { signal: controller.signal }), 'native');
  assert.equal(page.native.messages.length, 1);
  assert.equal(page.native.messages[0].token, TEST_TOKEN);
  assert.ok(!JSON.stringify(page.run('__seen')).includes(TEST_TOKEN), JSON.stringify(page.run('__seen')));
});

// Page code may dispatch the call event itself: the shell's world takes only a string, and posts
// nothing whose arguments pass the bound or whose head it cannot read.
test('the shell\'s world refuses call events by type and length without posting them', async () => {
  const page = injectedPage({ reply: () => 'native' });
  page.run(`window.__answers = [];
    addEventListener('ksv-shell-answer', (e) => __answers.push(e.detail));
    window.__send = (detail) => dispatchEvent(new CustomEvent('ksv-shell-call', { detail, cancelable: true }));`);
  const rows = [
    ['an object of 8 Mi numbers', '({ cmd: "market_get", args: new Array(8 * 1024 * 1024).fill(1.5) })', true, []],
    ['a number', '42', true, []],
    ['arguments past the bound', '\'{"id":1,"cmd":"market_get"}\\n\' + \'1\'.repeat((1 << 20) + 1)', false,
      [{ id: 1, ok: false, value: 'invalid args for command `market_get`: too large' }]],
    ['no head within its bound', '\'x\'.repeat(16 * 1024 * 1024)', false, []],
    ['a head that is no JSON', '\'{id:2}\\n{}\'', false, []],
    ['a head without a command', '\'{"id":3}\\n{}\'', false, []],
  ];
  for (const [label, detail, notTaken, answers] of rows) {
    page.run('__answers.length = 0');
    assert.equal(page.run(`__send(${detail})`), notTaken, label);
    await settle();
    assert.deepEqual(JSON.parse(JSON.stringify(page.run('__answers'))), answers, label);
    assert.equal(page.native.messages.length, 0, label);
  }
  // A well-formed one goes through.
  page.run(`__send('{"id":4,"cmd":"market_get"}\\n{"path":"/x"}')`);
  await settle();
  assert.deepEqual(page.native.messages.map((m) => [m.cmd, m.argsText]), [['market_get', '{"path":"/x"}']]);
});

test('documents the shell does not listen to are refused as foreign callers are', async () => {
  const rows = [
    ['no shell world', { withChannel: false }],
    ['another origin', { origin: 'https://example.test' }],
    ['ours, framed by a foreign page', { ancestorOrigins: ['https://example.test'] }],
    ['ours, framed by ours inside a foreign page', { ancestorOrigins: ['ksv://app.localhost', 'https://example.test'] }],
  ];
  for (const [label, options] of rows) {
    const page = injectedPage({ reply: () => 'native', ...options });
    const reason = await page.win.KSV_shellScriptApi.invoke('market_get', {}).then(() => assert.fail(label), (r) => r);
    assert.equal(reason, 'Command market_get not allowed by ACL', label);
    assert.equal(page.native.messages.length, 0, label);
  }
  const framed = injectedPage({ reply: () => 'native', ancestorOrigins: ['ksv://app.localhost'] });
  assert.equal(await framed.win.KSV_shellScriptApi.invoke('market_get', {}), 'native', 'a frame of ours in our page');
  await settle();
});
