// Messages of 8 Mi numbers sent to the shell by every route a page has, for the real program:
// scripts for the app's own page, and a foreign page for the sign-in popup that runs one case
// each time it loads. Shared by the bridge tests and bench/bridge-roundtrip.mjs, which run each
// case in a harness of its own with the main-loop probe and compare its longest stall.
import http from 'node:http';

const BIG = 'const big = new Array(8 * 1024 * 1024).fill(1.5);';
// The same numbers as a call's text for the shell's world: a head, then the arguments' JSON.
const BIG_TEXT = `const text = '{"id":1e9,"cmd":"market_get"}\\n{"path":"/api/market/mvrv","query":[' + '1.5,'.repeat(8 * 1024 * 1024 - 1) + '1.5]}';`;

// Straight to the message handler, where the page's own world has one.
const RAW = `
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ksvShell;
  const outcome = handler
    ? await handler.postMessage({ cmd: 'market_get', args: { path: '/api/market/mvrv', query: big } })
      .then(() => 'answered', (e) => String(e && e.message))
    : 'no handler';`;

// The call event the page's API sends; `target` is the window it is dispatched on. Whether a
// listener took it, and what came back at once.
const EVENT = (detail, target = 'window') => `
  const answers = [];
  window.addEventListener('ksv-shell-answer', (e) => answers.push(e.detail && e.detail.value));
  let taken;
  try {
    taken = !${target}.dispatchEvent(new CustomEvent('ksv-shell-call', { detail: ${detail}, cancelable: true }));
  } catch (e) {
    taken = String(e && e.name);
  }
  const outcome = { taken, answers };`;

/** [label, script body leaving `outcome`] for the app's own page. */
export const APP_CASES = [
  ['raw post to the message handler', `${BIG} ${RAW}`],
  ['the shell API', `${BIG}
    const outcome = await window.KSV_shellScriptApi.invoke('market_get', { path: '/api/market/mvrv', query: big })
      .then(() => 'answered', (e) => String(e));`],
  ['the call event, as text', `${BIG_TEXT} ${EVENT('text')}`],
  ['the call event, as an object', `${BIG} ${EVENT("{ cmd: 'market_get', args: { path: '/api/market/mvrv', query: big } }")}`],
  ['the call event, a cancel of a 16 MiB name', `const text = '{"id":1e9,"cancel":"' + 'x'.repeat(16 * 1024 * 1024) + '"}\\n';
    ${EVENT('text')}`],
];

/** [case name, label, script body leaving `outcome`] for the foreign page; the first is the baseline. */
export const FOREIGN_CASES = [
  ['small', 'baseline: a small message', `const big = '';${RAW}`],
  ['raw', 'raw post to the message handler', `${BIG} ${RAW}`],
  ['event', 'the call event on its own window', `${BIG_TEXT} ${EVENT('text')}`],
  ['opener', "the call event on the app's window", `${BIG_TEXT} ${EVENT('text', 'window.opener')}`],
];

/** One script for the app's page: runs the case, then reloads so that the next script gets a new document. */
export const appScript = (body) => `${body}\n  location.reload();\n  return outcome;`;

/**
 * A loopback server of the foreign page: /foreign.html?case=<name> runs that case and hands its
 * outcome to the app through window.opener. Resolves with { base, close }.
 */
export async function startForeignPage() {
  const cases = new Map(FOREIGN_CASES.map(([name, , body]) => [name, body]));
  const server = http.createServer((req, res) => {
    const body = cases.get(new URL(req.url, 'http://x').searchParams.get('case')) || 'const outcome = "no case";';
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><script>(async () => {
      ${body}
      window.opener.postMessage({ outcome }, '*');
    })();</script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((r) => server.close(r)) };
}

/** The app's script that opens the sign-in popup on one foreign case and returns its outcome. */
export const popupScript = (base, name) => `
  const reported = new Promise((resolve) => window.addEventListener('message', (e) => {
    if (e.data && 'outcome' in e.data) resolve(e.data.outcome);
  }));
  if (!window.open(${JSON.stringify(`${base}/foreign.html?case=${name}`)}, 'ksv_auth_popup', 'width=500,height=600')) return 'no popup';
  return await reported;`;
