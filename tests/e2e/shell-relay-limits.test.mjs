// The real program's relay against hostile replies and calls: statuses a Response cannot carry,
// undecodable arguments, and a machine that cannot start another thread.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';

test('market statuses reach the page fetch as a Response or as the fixed error text', { skip, timeout: 120000 }, async () => {
  const market = await startMarketServer({});
  try {
    const [line] = await runShell([`
      const rows = [];
      for (const code of [200, 204, 205, 304, 404, 600, 999]) {
        try {
          const r = await fetch('/api/market/mvrv?fixture=status&code=' + code);
          rows.push([code, { status: r.status, nullBody: r.body === null, text: await r.text() }]);
        } catch (e) {
          rows.push([code, { error: typeof e === 'string' ? e : String(e) }]);
        }
      }
      return rows;
    `], { marketBase: market.base });
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.deepEqual(Object.fromEntries(line.value), {
      200: { status: 200, nullBody: false, text: '{"status":200}' },
      204: { status: 204, nullBody: true, text: '' },
      205: { status: 205, nullBody: true, text: '' },
      304: { status: 304, nullBody: true, text: '' },
      404: { status: 404, nullBody: false, text: '{"status":404}' },
      600: { error: 'Invalid market response' },
      999: { error: 'Invalid market response' },
    });
  } finally {
    await market.close();
  }
});

test('arguments that cannot be decoded answer invalid args with the whole command name', { skip, timeout: 120000 }, async () => {
  const market = await startMarketServer({});
  try {
    const [line] = await runShell([`
      const api = window.KSV_shellScriptApi;
      const reason = (p) => p.then(() => 'resolved', (e) => String(e && e.message !== undefined ? e.message : e));
      return {
        loneSurrogate: await reason(api.invoke('market_get', { path: '/api/market/mvrv', query: 'a=\\ud800' })),
        loneInPath: await reason(api.invoke('market_get', { path: '/api/market/\\udc00', query: '' })),
        nulName: await reason(api.invoke('market_get\\u0000x', { path: '/api/market/mvrv', query: '' })),
        stillWorks: (await (await fetch('/api/market/mvrv?fixture=status&code=200')).json()).status,
      };
    `], { marketBase: market.base });
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.equal(line.value.loneSurrogate, 'invalid args for command `market_get`');
    assert.equal(line.value.loneInPath, 'invalid args for command `market_get`');
    assert.match(line.value.nulName, /^Command market_get\\u0000x not /);
    assert.equal(line.value.stillWorks, 200);
    assert.equal(market.requests.filter((r) => r.endpoint === 'mvrv').length, 1, 'only the good call went out');
  } finally {
    await market.close();
  }
});

test('a call no worker can run answers Market service unavailable and the program keeps running', { skip, timeout: 120000 }, async () => {
  const market = await startMarketServer({});
  try {
    const lines = await runShell([`
      const answers = [];
      for (let i = 0; i < 3; i++) {
        answers.push(await fetch('/api/market/mvrv').then(() => 'resolved', (e) => e));
      }
      location.reload();
      return answers;
    `, `return { origin: location.origin, app: !!window.KSV_constants };`], {
      marketBase: market.base, env: { KSV_TEST_NO_COMMAND_THREADS: '1' },
    });
    assert.equal(lines.length, 2, JSON.stringify(lines));
    assert.deepEqual(lines[0].value, ['Market service unavailable', 'Market service unavailable', 'Market service unavailable']);
    assert.deepEqual(lines[1].value, { origin: 'ksv://app.localhost', app: true });
    assert.equal(market.requests.length, 0);
  } finally {
    await market.close();
  }
});
