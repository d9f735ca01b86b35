// The real program's main view shows the terminal page only: neither the page itself nor a
// foreign page in the sign-in popup (through window.opener) can take it to an about: document, an
// asset or the callback page; the popup holds no bridge, and no app document inside it either.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startAccountServer } from '../fixtures/account-server.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';

const where = 'return { href: location.href, app: !!window.KSV_constants };';
const stayed = { href: 'ksv://app.localhost/index.html?after=1', app: true };

// The callback page with a forged sign-in: shown in the main view it would stay on its notice.
const FORGED_CALLBACK = 'ksv://app.localhost/social-callback.html?ksv_token=forged&ksv_logged_in=1&ksv_user=%7B%22name%22%3A%22Eve%22%7D';

const ATTEMPTS = ['about:blank', 'about:srcdoc', 'about:blank#x', '/Logo.png', 'ksv://app.localhost/public/footer-terrain-v1.png',
  '/social-callback.html?error=x', FORGED_CALLBACK, '/api/assistant'];

// Every attempt in one document, each followed by one round trip through the shell (answered
// after the view's navigation decision, which arrived first) and two painted frames; then the page
// goes to a marked app address. Refused attempts leave the app to take that step; one that went
// through has replaced it, and the next script runs in whatever it shows instead.
const attempts = (go) => `
  for (const target of ${JSON.stringify(ATTEMPTS)}) {
    ${go}
    await window.KSV_shellScriptApi.invoke('market_get', { path: '/x', query: '' }).catch(() => {});
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }
  location.replace('/index.html?after=1');
  return 'still here';
`;

test('the page cannot take the main view to an about: document, an asset or the callback page', { skip, timeout: 180000 }, async () => {
  const lines = await runShell([attempts('location.href = target;'), where]);
  assert.deepEqual(lines.at(-1).value, stayed, JSON.stringify(lines));
});

test('a page in the sign-in popup cannot replace the main view through window.opener', { skip, timeout: 180000 }, async () => {
  const account = await startAccountServer({
    tls: false,
    routes: {
      'GET /hostile': (req) => ({
        status: 200,
        headers: { 'Content-Type': 'text/html' },
        body: `<!doctype html><script>
          window.opener.location = ${JSON.stringify(req.query.get('to'))};
          window.opener.postMessage('asked', '*');
        </script>`,
      }),
    },
  });
  try {
    // One popup (only the first open has the script's gesture), sent to the foreign page anew each time.
    const lines = await runShell([`let popup = null;
${attempts(`
      const asked = new Promise((resolve) => window.addEventListener('message', (e) => { if (e.data === 'asked') resolve(); }, { once: true }));
      const hostile = window.WP_BASE + '/hostile?to=' + encodeURIComponent(new URL(target, location.href).href);
      if (popup) popup.location = hostile;
      else popup = window.open(hostile, 'ksv_auth_popup', 'width=500,height=600');
      if (!popup) return 'no popup';
      await asked;`)}`, where], { env: { KSV_TEST_WP_BASE: account.base } });
    assert.equal(account.requests.filter((r) => r.path === '/hostile').length, ATTEMPTS.length, 'the popup loaded the foreign page');
    assert.deepEqual(lines.at(-1).value, stayed, JSON.stringify(lines));
  } finally {
    await account.close();
  }
});

test('the page opens no window of its own origin but the callback page', { skip, timeout: 120000 }, async () => {
  const [line] = await runShell([`
    const opened = ['/', '/index.html?embed=1', '/Logo.png'].map((u) => window.open(u, '_blank', 'width=500,height=600'));
    return opened.map((w) => w === null);
  `]);
  assert.deepEqual(line.value, [true, true, true], JSON.stringify(line));
});

// The foreign page finds no message handler to ask the shell for market data, and frames the app; a
// document of the app that received the shell's scripts inside a foreign page would say so at once
// (a synchronous request, so it has arrived before the page's load event). Then the popup goes to
// the callback page, which carries none of the shell's scripts either.
test('a foreign page in the sign-in popup is refused, and no app document in the popup gets the bridge', { skip, timeout: 180000 }, async () => {
  const account = await startAccountServer({
    tls: false,
    routes: {
      'GET /hostile': () => ({
        status: 200,
        headers: { 'Content-Type': 'text/html' },
        body: `<!doctype html><body><script>
          const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ksvShell;
          const asked = handler
            ? handler.postMessage({ cmd: 'market_get', args: { path: '/api/market/graphtide-candles', query: '' } })
              .then(() => 'answered', (e) => String(e && e.message))
            : Promise.resolve('no handler');
          const frame = document.createElement('iframe');
          frame.src = 'ksv://app.localhost/index.html';
          document.body.appendChild(frame);
          window.addEventListener('load', async () => window.opener.postMessage({ call: await asked }, '*'));
        </script></body>`,
      }),
      'GET /framed': () => ({ status: 204, headers: { 'Access-Control-Allow-Origin': '*' }, body: '' }),
    },
  });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-framed-'));
  const init = path.join(dir, 'init.js');
  fs.writeFileSync(init, `(() => {
    const ancestors = location.ancestorOrigins ? [...location.ancestorOrigins] : [];
    if (!ancestors.some((o) => o !== location.origin)) return;
    const x = new XMLHttpRequest();
    x.open('GET', ${JSON.stringify(`${account.base}/framed?shell=`)} + !!window.KSV_shellScriptApi, false);
    try { x.send(); } catch (_) { /* refused by the page's policy: it still tried */ }
  })();`);
  try {
    const [line] = await runShell([`
      const until = async (f, ms = 30000) => {
        const end = Date.now() + ms;
        while (Date.now() < end) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); }
        throw new Error('timed out: ' + f);
      };
      const reported = new Promise((resolve) => window.addEventListener('message', (e) => { if (e.data && 'call' in e.data) resolve(e.data); }));
      const popup = window.open(window.WP_BASE + '/hostile', 'ksv_auth_popup', 'width=500,height=600');
      if (!popup) return 'no popup';
      const { call } = await reported;
      popup.location = '/social-callback.html?error=probe';
      const title = await until(() => { try { return popup.document.getElementById('callbackTitle').textContent === 'probe' && popup.document; } catch (_) { return null; } });
      return { call, callbackShell: typeof title.defaultView.KSV_shellScriptApi };
    `], { env: { KSV_TEST_WP_BASE: account.base, KSV_TEST_INIT_SCRIPT: init } });
    assert.ok(account.requests.some((r) => r.path === '/hostile'), 'the popup loaded the foreign page');
    assert.deepEqual(line.value, { call: 'no handler', callbackShell: 'undefined' }, JSON.stringify(line));
    assert.deepEqual(account.requests.filter((r) => r.path === '/framed').map((r) => r.query.toString()), [], 'an app document ran inside the foreign page');
  } finally {
    await account.close();
  }
});
