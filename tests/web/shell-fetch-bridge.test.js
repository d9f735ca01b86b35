'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { ASSET_ORIGIN, TEST_TOKEN, shellScript, fakeNativeChannel, injectShellApi, EngineURL, settle, vm } = require('./helpers/shell-page');

// A document in a vm context: page fetch recorded, shell API + bridge injected as the shell does.
function bridgedPage({ origin = ASSET_ORIGIN, inFrame = false, reply } = {}) {
  const native = fakeNativeChannel({ reply });
  const pageFetchCalls = [];
  const pageResponse = new Response('from the page fetch');
  const sandbox = {
    location: { origin, href: `${origin}/index.html` },
    URL: EngineURL,
    Request,
    Response,
    Headers,
    DOMException,
    AbortController,
    TextEncoder,
    ReadableStream,
    console,
    fetch(...args) {
      pageFetchCalls.push(args);
      return Promise.resolve(pageResponse);
    },
  };
  const context = vm.createContext(sandbox);
  const win = vm.runInContext('this', context);
  sandbox.window = win;
  sandbox.self = win;
  sandbox.top = inFrame ? {} : win;
  const pageFetch = sandbox.fetch;
  if (origin === ASSET_ORIGIN) injectShellApi(win, (code) => vm.runInContext(code, context), { native, origin });
  vm.runInContext(shellScript('fetch_bridge'), context);
  return { win, native, pageFetch, pageFetchCalls, pageResponse };
}

const marketReply = (status = 200, contentType = 'application/json', body = '{"ok":true}') => () => ({
  status,
  content_type: contentType,
  body,
});

test('requests the bridge does not take reach the page fetch with the same two arguments', async () => {
  const rows = [
    ['other origin, market path', 'https://market.kestrova.invalid/api/market/mvrv', undefined],
    ['other host of the same scheme', 'ksv://other.localhost/api/market/mvrv', undefined],
    ['URL object of another origin', new EngineURL('https://example.test/api/market/nupl'), undefined],
    ['assistant route', '/api/assistant/chat', { method: 'GET' }],
    ['page asset', '/index.html', undefined],
    ['prefix without its slash', '/api/market', undefined],
    ['prefix in another case', '/API/market/mvrv', undefined],
    ['look-alike prefix', '/api/marketing/mvrv', undefined],
    ['POST', '/api/market/mvrv', { method: 'POST', body: '{}' }],
    ['HEAD', '/api/market/mvrv', { method: 'HEAD' }],
    ['lower-case post', '/api/market/mvrv', { method: 'post' }],
    ['POST Request', new Request(`${ASSET_ORIGIN}/api/market/mvrv`, { method: 'POST', body: 'x' }), undefined],
    ['GET Request overridden to DELETE', new Request(`${ASSET_ORIGIN}/api/market/mvrv`), { method: 'DELETE' }],
    ['Request of another origin', new Request('https://example.test/api/market/mvrv'), undefined],
  ];
  for (const [label, input, options] of rows) {
    const page = bridgedPage({ reply: marketReply() });
    const response = await page.win.fetch(input, options);
    assert.equal(response, page.pageResponse, label);
    assert.equal(page.native.messages.length, 0, `${label}: nothing sent to the shell`);
    assert.equal(page.pageFetchCalls.length, 1, label);
    assert.equal(page.pageFetchCalls[0][0], input, `${label}: same input`);
    if (options === undefined) {
      assert.deepEqual(Object.entries(page.pageFetchCalls[0][1]), [], `${label}: options default to an empty object`);
    }
    else assert.equal(page.pageFetchCalls[0][1], options, `${label}: same options object`);
  }
});

test('market GETs become market_get calls with the normalised path and the bare query', async () => {
  const rows = [
    [
      '/api/market/graphtide-candles?timeframe=1h&days=120',
      { cache: 'no-store', headers: { 'x-ksv-graphtide-request': '1' }, credentials: 'include' },
      '/api/market/graphtide-candles',
      'timeframe=1h&days=120',
    ],
    ['/api/market/mvrv', undefined, '/api/market/mvrv', ''],
    ['/api/market/mvrv?', undefined, '/api/market/mvrv', ''],
    ['/api/market/mvrv?days=7#chart', undefined, '/api/market/mvrv', 'days=7'],
    ['api/market/nupl', undefined, '/api/market/nupl', ''],
    ['/api/market/x/../mvrv', undefined, '/api/market/mvrv', ''],
    ['/api/market/a b', undefined, '/api/market/a%20b', ''],
    ['/api/market/mvrv?q=a#b', undefined, '/api/market/mvrv', 'q=a'],
    [`${ASSET_ORIGIN}/api/market/dca-calculator?start=2020-01-01`, undefined, '/api/market/dca-calculator', 'start=2020-01-01'],
    [new EngineURL(`${ASSET_ORIGIN}/api/market/nupl?x=1`), undefined, '/api/market/nupl', 'x=1'],
    ['/api/market/mvrv', { method: 'get' }, '/api/market/mvrv', ''],
    [new Request(`${ASSET_ORIGIN}/api/market/graphtide-context?symbols=BTC`), undefined, '/api/market/graphtide-context', 'symbols=BTC'],
    [new Request(`${ASSET_ORIGIN}/api/market/mvrv`, { method: 'POST', body: 'x' }), { method: 'GET' }, '/api/market/mvrv', ''],
  ];
  for (const [input, options, path, query] of rows) {
    const page = bridgedPage({ reply: marketReply() });
    await page.win.fetch(input, options);
    assert.equal(page.pageFetchCalls.length, 0, String(input));
    assert.equal(page.native.messages.length, 1, String(input));
    const { cmd, args, token } = page.native.messages[0];
    assert.equal(cmd, 'market_get');
    assert.equal(token, TEST_TOKEN);
    assert.deepEqual(args, { path, query }, String(input));
  }
});

test('the answer becomes a Response with its status, body and content type only', async () => {
  const rows = [
    [200, 'application/json', '{"candles":[]}', true],
    [400, 'application/json', '{"error":"bad"}', false],
    [404, 'text/plain', 'missing', false],
    [599, 'text/html', '', false],
    [200, '', 'no type', true],
  ];
  for (const [status, contentType, body, ok] of rows) {
    const page = bridgedPage({ reply: marketReply(status, contentType, body) });
    const response = await page.win.fetch('/api/market/mvrv');
    assert.ok(response instanceof Response);
    assert.equal(response.status, status);
    assert.equal(response.ok, ok);
    assert.equal(response.statusText, '');
    assert.equal(response.url, '');
    assert.equal(response.redirected, false);
    assert.deepEqual([...response.headers], [['content-type', contentType]]);
    assert.equal(await response.text(), body);
  }
});

test('statuses that forbid a body resolve with a null body, whatever body the relay sent', async () => {
  for (const status of [204, 205, 304]) {
    const page = bridgedPage({ reply: marketReply(status, 'text/plain', 'ignored') });
    const response = await page.win.fetch('/api/market/mvrv');
    assert.equal(response.status, status);
    assert.equal(response.body, null, `status ${status}`);
    assert.equal(await response.text(), '');
    assert.deepEqual([...response.headers], [['content-type', 'text/plain']]);
  }
});

test('a status outside 200-599 (which the relay never answers) still rejects with the page error', async () => {
  for (const status of [101, 103, 600, 999]) {
    const page = bridgedPage({ reply: marketReply(status, 'text/plain', '') });
    await assert.rejects(page.win.fetch('/api/market/mvrv'), RangeError, `status ${status}`);
  }
});

test('shell refusals reject with the plain error string, not an error object', async () => {
  const reasons = [
    'Invalid path',
    'Invalid market request',
    'Failed to create market client',
    'Market service unavailable',
    'Invalid market response',
    'Command market_get not allowed by ACL',
  ];
  for (const text of reasons) {
    const page = bridgedPage({
      reply: () => {
        throw new Error(text);
      },
    });
    const reason = await page.win.fetch('/api/market/mvrv').then(
      () => assert.fail('resolved'),
      (r) => r,
    );
    assert.equal(typeof reason, 'string');
    assert.equal(reason, text);
  }
});

function assertAbortError(err) {
  assert.ok(err instanceof DOMException, 'a DOMException');
  assert.equal(err.name, 'AbortError');
  assert.equal(err.message, 'The operation was aborted.');
  return true;
}

test('an already-aborted signal rejects at once and sends nothing', async () => {
  const aborted = () => {
    const c = new AbortController();
    c.abort(new Error('page reason'));
    return c.signal;
  };
  const rows = [
    ['options signal', '/api/market/mvrv', () => ({ signal: aborted() })],
    ['request signal', () => new Request(`${ASSET_ORIGIN}/api/market/mvrv`, { signal: aborted() }), () => undefined],
    ['options signal over a live request', () => new Request(`${ASSET_ORIGIN}/api/market/mvrv`), () => ({ signal: aborted() })],
  ];
  for (const [label, makeInput, makeOptions] of rows) {
    const page = bridgedPage({ reply: marketReply() });
    const input = typeof makeInput === 'function' ? makeInput() : makeInput;
    await assert.rejects(page.win.fetch(input, makeOptions()), assertAbortError, label);
    assert.equal(page.native.messages.length, 0, label);
  }
});

test('an abort while waiting rejects with the bridge abort error whatever the signal reason', async () => {
  const reasons = [undefined, 'timeout', new DOMException('signal timed out', 'TimeoutError')];
  for (const reason of reasons) {
    const page = bridgedPage();
    const controller = new AbortController();
    const pending = page.win.fetch('/api/market/graphtide-candles?days=120', { signal: controller.signal });
    await settle();
    assert.equal(page.native.messages.length, 1, 'the call went out');
    controller.abort(reason);
    await assert.rejects(pending, assertAbortError);
    // The native call runs on; its late answer is dropped without a fault.
    page.native.messages[0].resolve({ status: 200, content_type: 'application/json', body: '{}' });
    await settle();
  }
});

test('a Request is bridged with its own abort signal', async () => {
  const page = bridgedPage();
  const controller = new AbortController();
  const request = new Request(`${ASSET_ORIGIN}/api/market/mvrv`, { signal: controller.signal });
  const pending = page.win.fetch(request);
  await settle();
  assert.equal(page.native.messages.length, 1);
  controller.abort();
  await assert.rejects(pending, assertAbortError);
});

test('an abort after the answer leaves the response intact', async () => {
  const page = bridgedPage({ reply: marketReply(200, 'text/plain', 'done') });
  const controller = new AbortController();
  const response = await page.win.fetch('/api/market/mvrv', { signal: controller.signal });
  controller.abort();
  assert.equal(await response.text(), 'done');
});

test('concurrent bridged calls each get their own answer', async () => {
  const page = bridgedPage();
  const first = page.win.fetch('/api/market/mvrv');
  const second = page.win.fetch('/api/market/nupl');
  await settle();
  const [mvrv, nupl] = page.native.messages;
  nupl.resolve({ status: 200, content_type: 'text/plain', body: 'nupl' });
  mvrv.resolve({ status: 200, content_type: 'text/plain', body: 'mvrv' });
  assert.equal(await (await first).text(), 'mvrv');
  assert.equal(await (await second).text(), 'nupl');
});

test('an unparsable URL rejects with the URL type error instead of throwing', async () => {
  const page = bridgedPage({ reply: marketReply() });
  let result;
  assert.doesNotThrow(() => {
    result = page.win.fetch('http://[::1');
  });
  await assert.rejects(result, TypeError);
  assert.equal(page.native.messages.length, 0);
});

test('a page of another origin keeps its standard fetch', async () => {
  const page = bridgedPage({ origin: 'http://127.0.0.1:3013', reply: marketReply() });
  assert.equal(page.win.fetch, page.pageFetch);
});

test('a same-origin frame relays its market requests like the top document', async () => {
  const page = bridgedPage({ inFrame: true, reply: marketReply(200, 'text/plain', 'cell') });
  const response = await page.win.fetch('/api/market/graphtide-candles?timeframe=4h');
  assert.equal(await response.text(), 'cell');
  assert.deepEqual(page.native.messages[0].args, { path: '/api/market/graphtide-candles', query: 'timeframe=4h' });
});

test('assistant and gateway requests pass with their Authorization header untouched and nothing logged', async () => {
  const secret = 'sk-or-v1-0f0e0d0c0b0a09080706050403020100';
  const logged = [];
  const spy = Object.fromEntries(['log', 'info', 'warn', 'error', 'debug', 'trace'].map((k) => [k, (...a) => logged.push(a)]));
  const rows = [
    ['https://openrouter.ai/api/v1/key', { method: 'GET', headers: { Authorization: `Bearer ${secret}` }, credentials: 'omit' }],
    ['https://openrouter.ai/api/v1/chat/completions', { method: 'POST', headers: new Headers({ Authorization: `Bearer ${secret}` }), body: '{}' }],
    ['https://www.kestrova.example/api/assistant-byok', { method: 'POST', credentials: 'include', body: '{"action":"prepare"}' }],
    [new Request('https://openrouter.ai/api/v1/key', { headers: { Authorization: `Bearer ${secret}` } }), undefined],
  ];
  for (const [input, options] of rows) {
    const page = bridgedPage({ reply: marketReply() });
    const realConsole = page.win.console;
    page.win.console = spy;
    try {
      await page.win.fetch(input, options);
    } finally {
      page.win.console = realConsole;
    }
    assert.equal(page.native.messages.length, 0);
    assert.equal(page.pageFetchCalls[0][0], input, 'same input');
    if (options) {
      assert.equal(page.pageFetchCalls[0][1], options, 'same options object');
      const headers = new Headers(options.headers);
      if (headers.has('authorization')) assert.equal(headers.get('authorization'), `Bearer ${secret}`);
    } else {
      assert.equal(page.pageFetchCalls[0][0].headers.get('authorization'), `Bearer ${secret}`);
    }
  }
  assert.deepEqual(logged, [], 'the bridge logs nothing');
});

test('an abort while waiting tells the shell which call to cancel; a call without a signal cannot be', async () => {
  const page = bridgedPage();
  const controller = new AbortController();
  const pending = page.win.fetch('/api/market/mvrv?fixture=stall', { signal: controller.signal });
  const plain = page.win.fetch('/api/market/nupl');
  await settle();
  const [call, uncancellable] = page.native.messages;
  assert.equal(typeof call.call, 'string');
  assert.equal(uncancellable.call, undefined);
  controller.abort();
  await assert.rejects(pending, assertAbortError);
  const cancels = page.native.messages.filter((m) => m.cancel !== undefined);
  assert.deepEqual(cancels.map(({ cancel, token }) => ({ cancel, token })), [{ cancel: call.call, token: TEST_TOKEN }]);
  assert.equal(cancels[0].cmd, undefined, 'a cancel is no command');
  call.reject('Command market_get cancelled');
  uncancellable.resolve({ status: 200, content_type: 'text/plain', body: 'ok' });
  assert.equal(await (await plain).text(), 'ok');
});

// The shell's side of a long body: the first piece in the answer, the rest held under an id and
// cut where a character starts, taken by piece number, freed with its last piece or its release.
function piecedShell(bodies, { pieceBytes = 8, status = 200, failAt = null, shownPieces = (n) => n } = {}) {
  const held = new Map();
  const pieces = new Map();  // every long body's count of pieces, by id
  const calls = [];
  let ids = 0;
  const cut = (bytes, from) => {
    let end = Math.min(bytes.length, from + pieceBytes);
    while (end > from && end < bytes.length && (bytes[end] & 0xc0) === 0x80) end -= 1;
    return end;
  };
  const reply = (message) => {
    calls.push({ cmd: message.cmd, args: message.args });
    if (message.cmd === 'market_get') {
      const bytes = Buffer.from(bodies[new URLSearchParams(message.args.query).get('body')]);
      if (bytes.length <= pieceBytes) return { status, content_type: 'text/plain', body: bytes.toString('utf8') };
      const ends = [];
      for (let end = 0; end < bytes.length;) ends.push((end = cut(bytes, end)));
      const id = `b${++ids}`;
      held.set(id, { bytes, ends });
      pieces.set(id, ends.length);
      const first = bytes.subarray(0, ends[0]).toString('utf8');
      return { status, content_type: 'text/plain', body: first, body_id: id, body_length: bytes.length, body_pieces: shownPieces(ends.length) };
    }
    if (message.cmd === 'market_body') {
      const body = held.get(message.args.id);
      const { piece } = message.args;
      if (!body || piece === failAt || piece >= body.ends.length) throw new Error('Invalid market response');
      if (piece === body.ends.length - 1) held.delete(message.args.id);
      return { text: body.bytes.subarray(piece ? body.ends[piece - 1] : 0, body.ends[piece]).toString('utf8') };
    }
    if (message.cmd === 'market_body_release') {
      held.delete(message.args.id);
      return null;
    }
    throw new Error(`Command ${message.cmd} not found`);
  };
  return { reply, held, calls, pieces };
}

test('a long body comes from its pieces byte for byte, whatever characters fall on the piece boundaries', async () => {
  const bodies = {
    multibyte: 'é€😀x'.repeat(9),                 // 2-, 3- and 4-byte characters across every boundary
    control: '\u0000\u0001\u001f"\\\n\u007f'.repeat(5),
    exactPieces: 'abcdefgh'.repeat(4),             // 32 bytes: four whole pieces
    onePastAPiece: 'abcdefgh'.repeat(2) + 'z',
    onlyMultibyte: '😀'.repeat(7),
    longMultibyte: 'ab€'.repeat(40) + '😀é'.repeat(30),
    byteOrderMark: '\ufeff{"a":' + '1'.repeat(30) + '}',
  };
  for (const read of ['arrayBuffer', 'text', 'json-free text via body stream']) {
    for (const [name, text] of Object.entries(bodies)) {
      const shell = piecedShell(bodies);
      const page = bridgedPage({ reply: shell.reply });
      const response = await page.win.fetch(`/api/market/orderbook-heatmap?body=${name}`);
      assert.equal(response.status, 200, name);
      assert.equal(response.headers.get('content-type'), 'text/plain', name);
      if (read === 'arrayBuffer') {
        const bytes = Buffer.from(await response.arrayBuffer());
        assert.ok(bytes.equals(Buffer.from(text)), `${name}: byte for byte`);
      } else if (read === 'text') {
        assert.equal(await response.text(), text.replace(/^\ufeff/, ''), `${name}: text`);
      } else {
        const chunks = [];
        for await (const chunk of response.body) chunks.push(Buffer.from(chunk));
        assert.ok(Buffer.concat(chunks).equals(Buffer.from(text)), `${name}: stream byte for byte`);
      }
      assert.equal(response.bodyUsed, true, `${name}: ${read} uses the body`);
      assert.equal(shell.held.size, 0, `${name}: nothing left held`);
      assert.equal(shell.calls.filter((c) => c.cmd === 'market_body_release').length, 0, `${name}: read whole, no release`);
    }
  }
});

test('pieces are asked ahead of the reader, at most four at a time, each once, whatever width its characters have', async () => {
  const bodies = { ascii: 'x'.repeat(8 * 12 + 3), multibyte: 'é€😀x'.repeat(10) };
  for (const [name, text] of Object.entries(bodies)) {
    const shell = piecedShell(bodies);
    const pending = [];
    const page = bridgedPage({
      reply: (message) => (message.cmd === 'market_body'
        ? new Promise((resolve, reject) => {
          pending.push(() => {
            try { resolve(shell.reply(message)); } catch (err) { reject(err); }
          });
        })
        : shell.reply(message)),
    });
    const response = await page.win.fetch(`/api/market/mvrv?body=${name}`);
    const read = response.text();
    await settle();
    assert.deepEqual(shell.calls.length, 1, `${name}: nothing asked before the read reaches the shell`);
    assert.equal(pending.length, 4, `${name}: four pieces asked at once`);
    while (pending.length) {
      pending.shift()();
      await settle();
      assert.ok(pending.length <= 4, name);
    }
    assert.equal(await read, text, name);
    assert.deepEqual(shell.calls.filter((c) => c.cmd === 'market_body').map((c) => c.args.piece),
      Array.from({ length: shell.pieces.get('b1') - 1 }, (_, i) => i + 1), `${name}: one ask per piece`);
    assert.equal(shell.held.size, 0, name);
  }
});

const plainCopy = (v) => JSON.parse(JSON.stringify(v));

test('json() of a long body parses its text; a second read and a read after clone() behave as for any response', async () => {
  const value = { rows: Array.from({ length: 20 }, (_, i) => [i, i * 1.5, 'é€']) };
  const bodies = { json: JSON.stringify(value) };
  {
    const shell = piecedShell(bodies);
    const page = bridgedPage({ reply: shell.reply });
    const response = await page.win.fetch('/api/market/mvrv?body=json');
    assert.deepEqual(plainCopy(await response.json()), value);
    await assert.rejects(response.text(), (err) => err instanceof page.win.TypeError || err instanceof TypeError);
  }
  {
    const shell = piecedShell(bodies);
    const page = bridgedPage({ reply: shell.reply });
    const response = await page.win.fetch('/api/market/mvrv?body=json');
    const copy = response.clone();
    assert.deepEqual(JSON.parse(await copy.text()), value);
    assert.deepEqual(plainCopy(await response.json()), value);
    assert.equal(shell.held.size, 0);
  }
  {
    const shell = piecedShell({ cut: '{"rows":[1,2,3,' + '4,'.repeat(20) });
    const page = bridgedPage({ reply: shell.reply });
    const response = await page.win.fetch('/api/market/mvrv?body=cut');
    await assert.rejects(response.json(), (err) => err.name === 'SyntaxError');
  }
});

test('a reader that cancels mid-body, or an abort mid-read, lets the rest go and asks for no more pieces', async () => {
  const bodies = { long: 'x'.repeat(100) };
  {
    const shell = piecedShell(bodies);
    const page = bridgedPage({ reply: shell.reply });
    const response = await page.win.fetch('/api/market/mvrv?body=long');
    const reader = response.body.getReader();
    await reader.read();
    await reader.cancel();
    await settle();
    assert.equal(shell.held.size, 0, 'cancelled: released');
    const releases = shell.calls.filter((c) => c.cmd === 'market_body_release');
    assert.deepEqual(releases.map((c) => c.args), [{ id: 'b1' }]);
  }
  {
    const shell = piecedShell(bodies);
    const page = bridgedPage({ reply: shell.reply });
    const controller = new AbortController();
    const response = await page.win.fetch('/api/market/mvrv?body=long', { signal: controller.signal });
    const reader = response.body.getReader();
    await reader.read();
    const pieces = shell.calls.filter((c) => c.cmd === 'market_body').length;
    controller.abort();
    await assert.rejects(reader.read(), assertAbortError);
    await settle();
    assert.equal(shell.held.size, 0, 'aborted: released');
    assert.equal(shell.calls.filter((c) => c.cmd === 'market_body_release').length, 1);
    assert.equal(shell.calls.filter((c) => c.cmd === 'market_body').length, pieces, 'no piece asked after the abort');
  }
});

test('a long answer that arrives after the abort, or for a status without body, is let go at once', async () => {
  const bodies = { long: 'y'.repeat(50) };
  {
    const shell = piecedShell(bodies);
    const page = bridgedPage();
    const controller = new AbortController();
    const pending = page.win.fetch('/api/market/mvrv?body=long', { signal: controller.signal });
    await settle();
    controller.abort();
    await assert.rejects(pending, assertAbortError);
    page.native.messages[0].resolve(shell.reply(page.native.messages[0]));
    await settle();
    await settle();
    const releases = page.native.messages.filter((m) => m.cmd === 'market_body_release');
    assert.deepEqual(releases.map((m) => m.args), [{ id: 'b1' }]);
  }
  for (const status of [204, 205, 304]) {
    const shell = piecedShell(bodies, { status });
    const page = bridgedPage({ reply: shell.reply });
    const response = await page.win.fetch('/api/market/mvrv?body=long');
    assert.equal(response.status, status);
    assert.equal(response.body, null);
    await settle();
    assert.equal(shell.held.size, 0, `${status}: released`);
  }
});

test('a piece the shell cannot give fails the body read with its text, lets the body go and asks for no more', async () => {
  for (const read of ['text', 'arrayBuffer']) {
    const shell = piecedShell({ long: 'z'.repeat(80) }, { failAt: 2 });
    const page = bridgedPage({ reply: shell.reply });
    const response = await page.win.fetch('/api/market/mvrv?body=long');
    await assert.rejects(response[read](), (reason) => reason === 'Invalid market response');
    await settle();
    const asked = shell.calls.filter((c) => c.cmd === 'market_body').map((c) => c.args.piece);
    // Up to three pieces beyond the failing one were asked ahead before its answer; none after it.
    assert.deepEqual(asked.slice(0, 2), [1, 2], read);
    assert.ok(asked.filter((p) => p > 2).length <= 3, `${read}: ${asked}`);
    assert.equal(shell.held.size, 0, `${read}: released`);
  }
});

test('a long answer whose count of pieces is no count, or not the body\'s, fails the read and lets the body go', async () => {
  const rows = [['missing', () => undefined], ['one', () => 1], ['fraction', (n) => n - 0.5], ['text', (n) => String(n)],
    ['one short', (n) => n - 1], ['one over', (n) => n + 1]];
  for (const [name, shownPieces] of rows) {
    const shell = piecedShell({ long: 'é€😀x'.repeat(8) }, { shownPieces });
    const page = bridgedPage({ reply: shell.reply });
    const response = await page.win.fetch('/api/market/mvrv?body=long');
    await assert.rejects(response.text(), (reason) => reason === 'Invalid market response', name);
    await settle();
    assert.equal(shell.held.size, 0, `${name}: released`);
  }
});
