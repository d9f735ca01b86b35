// The real program's main view never leaves the app for an about: document: neither the page
// itself nor a foreign page in the sign-in popup (through window.opener) can blank it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startAccountServer } from '../fixtures/account-server.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';

// After the attempt, one round trip through the shell (answered after the view's navigation
// decision, which arrived first) and two painted frames; then the page goes to a marked app
// address. A refused attempt leaves the app to take that step; an allowed one has already
// replaced it, and the next script runs in the about: document instead.
const thenGoOn = `
  await window.KSV_shellScriptApi.invoke('market_get', { path: '/x', query: '' }).catch(() => {});
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  location.replace('/index.html?after=1');
  return 'still here';
`;
const where = 'return { href: location.href, app: !!window.KSV_constants };';
const stayed = { href: 'ksv://app.localhost/index.html?after=1', app: true };

test('the page cannot take the main view to an about: document', { skip, timeout: 180000 }, async () => {
  for (const target of ['about:blank', 'about:srcdoc', 'about:blank#x']) {
    const lines = await runShell([`location.href = ${JSON.stringify(target)};${thenGoOn}`, where]);
    assert.deepEqual(lines.at(-1).value, stayed, `${target}: ${JSON.stringify(lines)}`);
  }
});

test('a page in the sign-in popup cannot blank the main view through window.opener', { skip, timeout: 180000 }, async () => {
  const account = await startAccountServer({
    tls: false,
    routes: {
      'GET /hostile': () => ({
        status: 200,
        headers: { 'Content-Type': 'text/html' },
        body: `<!doctype html><script>
          window.opener.location = 'about:blank';
          window.opener.postMessage('asked', '*');
        </script>`,
      }),
    },
  });
  try {
    const lines = await runShell([`
      const asked = new Promise((resolve) => window.addEventListener('message', (e) => { if (e.data === 'asked') resolve(); }));
      const popup = window.open(window.WP_BASE + '/hostile', 'ksv_auth_popup', 'width=500,height=600');
      if (!popup) return 'no popup';
      await asked;
      ${thenGoOn}`, where], { env: { KSV_TEST_WP_BASE: account.base } });
    assert.ok(account.requests.some((r) => r.path === '/hostile'), 'the popup loaded the foreign page');
    assert.deepEqual(lines.at(-1).value, stayed, JSON.stringify(lines));
  } finally {
    await account.close();
  }
});
