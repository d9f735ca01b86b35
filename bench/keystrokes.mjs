// Keystroke to painted character in the terminal's text fields while live data flows, in our
// window and in Chromium: each drawer and popover that opens without a sign-in, the sign-in
// modal and the text tool's dialog, every text field they show. Per character: the keydown
// through the page's own handlers, the text inserted by the editing path, the keyup, then the
// frame after the one that draws it. Prints p50/p95/max per field and over all, with the load.
//
//   xvfb-run -a -s '-screen 0 1920x1200x24' node bench/keystrokes.mjs [--chars 30] [--kline-ms 250] [--kline-moves] [--only ours]
// --kline-moves: every kline push moves the forming bar, as a live market's pushes do (the
// fixture's bar moves only now and then, and a push that changes nothing repaints nothing).
// --key-ms 120: a key every 120 ms, each in a task of its own, as a fast typist's keys come;
// without it each key follows the frame after the last one at once, from that frame's callbacks.
//   KSV_BUILD_DIR=build-test (the test build's harness)
import { startLiveFixtures, runOurs, runChromium, loadAverage } from './side-by-side.mjs';

const args = Object.fromEntries(process.argv.slice(2).join(' ').split('--').filter(Boolean).map((s) => {
  const [k, v] = s.trim().split(/\s+/);
  return [k, v];
}));
const CHARS = Number(args.chars) || 30;
const KLINE_MS = Number(args['kline-ms']) || 250;
const KEY_MS = Number(args['key-ms']) || 0;
if (!process.env.DISPLAY) throw new Error('run under xvfb-run: both programs need a display');

const scenario = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  let deadline = Date.now() + 60000;
  while (!(window.KSV_state && window.KSV_state.state.ui && window.KSV_state.state.ui.initialLoadComplete) && Date.now() < deadline) await sleep(50);
  await sleep(2000);
  const FIELDS = 'input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit]):not([type=range]):not([type=color]):not([type=hidden]):not([type=file]), textarea, [contenteditable]:not([contenteditable=false])';
  const shown = (el) => el && !el.disabled && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const press = (el, type, key) => el.dispatchEvent(new KeyboardEvent(type, { key, code: 'Key' + key.toUpperCase(), bubbles: true, cancelable: true, composed: true }));
  const results = {};
  async function typeInto(name, el) {
    el.focus();
    await frame();
    const times = [];
    let next = performance.now();
    for (let i = 0; i < ${CHARS}; i++) {
      const ch = 'abcdefghijklmnopqrstuvwxyz'[i % 26];
      if (${KEY_MS}) {
        next += ${KEY_MS};
        await sleep(Math.max(0, next - performance.now()));
      }
      const started = performance.now();
      if (press(el, 'keydown', ch)) document.execCommand('insertText', false, ch);
      press(el, 'keyup', ch);
      await frame();
      await frame();
      times.push(performance.now() - started);
    }
    results[name] = times;
  }
  const escape = async () => {
    for (let i = 0; i < 4; i++) {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      await frame();
    }
  };
  // The drawers and popovers of the top bar that open without a sign-in.
  for (const id of ['btnTools', 'btnIndicators', 'btnHeatmap', 'btnOrderbookHeatmap', 'btnCycles', 'btnConfluence', 'btnReplay', 'btnKsvAssistant']) {
    const opener = document.getElementById(id);
    if (!opener) continue;
    opener.click();
    await sleep(300);
    const fields = [...document.querySelectorAll(FIELDS)].filter(shown)
      .filter((f) => f.closest('.premium-drawer.open, .tools-popover.open, #ksvAssistant.open, [role=dialog]'));
    for (const [k, f] of fields.entries()) await typeInto(id + ' ' + (f.id || f.getAttribute('aria-label') || f.placeholder || k), f);
    await escape();
  }
  // The sign-in modal.
  const login = document.getElementById('loginBtnTopbar');
  if (login) {
    login.click();
    await sleep(300);
    for (const id of ['authEmail', 'authPassword']) {
      const f = document.getElementById(id);
      if (shown(f)) await typeInto('sign-in ' + id, f);
    }
    await escape();
  }
  // The text tool's dialog, opened by a click on the chart with the tool on.
  const textTool = document.querySelector('#drawingSidebar [data-tool="text"]');
  const chart = document.getElementById('chartMain');
  if (textTool && chart) {
    textTool.click();
    const r = chart.getBoundingClientRect();
    const at = { clientX: r.left + r.width * 0.5, clientY: r.top + r.height * 0.4, bubbles: true, cancelable: true, button: 0, pointerId: 1, pointerType: 'mouse', isPrimary: true };
    const target = document.elementFromPoint(at.clientX, at.clientY) || chart;
    for (const type of ['pointerdown', 'mousedown']) target.dispatchEvent(new (type.startsWith('pointer') ? PointerEvent : MouseEvent)(type, { ...at, buttons: 1 }));
    for (const type of ['pointerup', 'mouseup', 'click']) target.dispatchEvent(new (type.startsWith('pointer') ? PointerEvent : MouseEvent)(type, at));
    await sleep(300);
    const input = document.getElementById('textDrawInput');
    if (shown(input)) await typeInto('text tool textDrawInput', input);
    await escape();
  }
  return { results };`;

const pct = (xs, p) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};
const f1 = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');

const MOVES = 'kline-moves' in args;
const live = await startLiveFixtures({ klineMs: KLINE_MS, tickerMs: 1000, everyPushMoves: MOVES });
const ours = await runOurs(live, scenario);
const theirs = args.only === 'ours' ? null : await runChromium(live, scenario);
await live.close();

console.log(`keystroke to painted character, ${CHARS} characters a field, kline pushes every ${KLINE_MS} ms${MOVES ? ', each moving the bar' : ''}${KEY_MS ? `, a key every ${KEY_MS} ms` : ''}, tickers every second; ${loadAverage()}`);
const names = Object.keys(ours.page.results);
console.log(`  ${'field'.padEnd(44)}  ours p50 / p95 / max ms        Chromium p50 / p95 / max ms`);
const row = (xs) => (xs ? `${f1(pct(xs, 0.5))} / ${f1(pct(xs, 0.95))} / ${f1(Math.max(...xs))}` : '-');
for (const n of names) console.log(`  ${n.slice(0, 44).padEnd(44)}  ${row(ours.page.results[n]).padEnd(30)} ${row(theirs && theirs.page.results[n])}`);
const all = (r) => (r ? Object.values(r.page.results).flat() : null);
console.log(`  ${'every field'.padEnd(44)}  ${row(all(ours)).padEnd(30)} ${row(all(theirs))}`);
