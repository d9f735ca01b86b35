// The real program keeps its window on the app: outside links and window.open go to the user's
// default browser (a stand-in script here), and nothing the page does loads a foreign page.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { HAVE_HARNESS, runShell, standInBrowser } from './helpers/shell-harness.mjs';

// Records every request; /opened answers how many addresses the stand-in browser received.
async function startProbeServer(browser) {
  const requests = [];
  const server = http.createServer((req, res) => {
    if (req.url === '/opened') {
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
      res.end(JSON.stringify(browser.opened()));
      return;
    }
    requests.push(`${req.method} ${req.url}`);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<title>foreign</title>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, requests, close: () => new Promise((r) => server.close(r)) };
}

test('outside links and window.open reach the default browser; the main view never leaves the app',
  { skip: !HAVE_HARNESS && 'needs the test build', timeout: 120000 }, async () => {
    const browser = standInBrowser();
    const probe = await startProbeServer(browser);
    try {
      const [line] = await runShell([`
        const base = ${JSON.stringify(probe.base)};
        const link = (href, target) => {
          const a = document.createElement('a');
          a.href = href;
          if (target) a.target = target;
          document.body.appendChild(a);
          a.click();
        };
        // Refused outright: script navigation, a form post, a non-web scheme.
        location.href = base + '/location';
        const form = document.createElement('form');
        form.method = 'POST';
        form.action = base + '/form';
        document.body.appendChild(form);
        form.submit();
        link('ftp://files.example/x', '_blank');
        window.open('file:///etc/passwd');
        // Handed to the browser.
        link('https://site.example/blank', '_blank');
        const opened = window.open('https://site.example/open?x=1', '_blank', 'noopener');
        link('https://site.example/plain');
        const deadline = Date.now() + 20000;
        let seen = [];
        while (seen.length < 3 && Date.now() < deadline) {
          seen = await (await fetch(base + '/opened')).json();
          if (seen.length < 3) await new Promise((r) => setTimeout(r, 100));
        }
        return { href: location.href, app: !!window.KSV_constants, openedHandle: opened, seen };
      `], { env: browser.env });
      assert.equal(line.ok, true, JSON.stringify(line));
      const v = line.value;
      assert.deepEqual([...v.seen].sort(),
        ['https://site.example/blank', 'https://site.example/open?x=1', 'https://site.example/plain']);
      assert.equal(v.href, 'ksv://app.localhost/index.html');
      assert.equal(v.app, true);
      assert.equal(v.openedHandle, null);
      assert.deepEqual(probe.requests, [], 'no foreign request left the view');
      assert.deepEqual([...browser.opened()].sort(), [...v.seen].sort(), 'nothing but the three web addresses');
      // What the shell sets for WebKit's own processes does not reach the user's browser.
      const names = browser.environmentNames();
      assert.ok(names.includes('XDG_CONFIG_HOME'), names.join(' '));
      for (const name of ['GLIBC_TUNABLES', 'WEBKIT_DISABLE_DMABUF_RENDERER']) assert.ok(!names.includes(name), name);
    } finally {
      await probe.close();
    }
  });

test('the page reads FRONTEND_BASE and WP_BASE from the build settings, placeholders on .invalid by default',
  { skip: !HAVE_HARNESS && 'needs the test build', timeout: 120000 }, async () => {
    const script = `
      const explore = [...document.querySelectorAll('a[data-frontend-path]')].map((a) => a.href);
      return { fb: window.FRONTEND_BASE, wp: window.WP_BASE, explore };
    `;
    const [defaults] = await runShell([script]);
    assert.equal(defaults.ok, true, JSON.stringify(defaults));
    assert.match(defaults.value.fb, /^https:\/\/[^/]+\.invalid$/);
    assert.match(defaults.value.wp, /^https:\/\/[^/]+\.invalid$/);
    assert.ok(defaults.value.explore.every((href) => !href.startsWith('ksv:')), defaults.value.explore.join(' '));

    const [set] = await runShell([script], {
      env: { KSV_TEST_FRONTEND_BASE: 'https://site.example', KSV_TEST_WP_BASE: 'https://acct.example' },
    });
    assert.equal(set.value.fb, 'https://site.example');
    assert.equal(set.value.wp, 'https://acct.example');
    assert.ok(set.value.explore.length > 0);
    assert.ok(set.value.explore.every((href) => href.startsWith('https://site.example/')), set.value.explore.join(' '));
  });
