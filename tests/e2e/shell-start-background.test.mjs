// The real window before the page's first paint: it shows the page's own background, dark on a
// first start and the theme the user chose last on the next, never GTK's light default.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

// Switches the page to a light theme the way the theme select does, and waits for the window to follow.
const CHOOSE_LIGHT = `
  const deadline = Date.now() + 20000;
  while (!(window.KSV_theme && window.KSV_actions) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  const select = document.getElementById('themeSelect');
  select.value = 'light';
  select.dispatchEvent(new Event('change', { bubbles: true }));
  // Answered after the theme sync's own call, which went first.
  await window.KSV_shellScriptApi.currentWindow.setTheme('light');
  return document.documentElement.classList.contains('theme-light');
`;
const REPORT = 'return document.documentElement.classList.contains("theme-light");';

test('the window starts in the page background of the theme chosen last', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 180000 }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-start-bg-'));
  const env = { XDG_DATA_HOME: home };
  const [first] = await runShell([CHOOSE_LIGHT], { env });
  assert.equal(first.ok, true, JSON.stringify(first));
  assert.equal(first.value, true, 'the page took the light theme');
  assert.equal(first.startBackground, '#020305', 'a first start shows the dark default');
  assert.equal(first.prefersDark, false);
  const [second] = await runShell([REPORT], { env });
  assert.equal(second.ok, true, JSON.stringify(second));
  assert.equal(second.value, true, 'the page restored the light theme');
  assert.equal(second.startBackground, '#ffffff', 'the next start shows the light background at once');
});

// Until the loader has gone: resolves with the page's clock, which the frame log shares.
const UNTIL_LOADED = `
  const deadline = Date.now() + 60000;
  while (!(window.KSV_state && window.KSV_state.state.ui.initialLoadComplete
    && !document.querySelector('.initial-loading-overlay.is-visible')) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  return Date.now();
`;

// The screen's colours at five points of the window after each of its draws, until `until`.
function framesUntil(file, until) {
  return fs.readFileSync(file, 'utf8').trim().split('\n').map((line) => {
    const [at, ...points] = line.split(' ');
    return { at: Number(at), points: points.map((p) => p.split(',').map(Number)) };
  }).filter((f) => f.at <= until);
}

test('every frame of the real window from its first to the chart is the theme\'s background, never a white or a dark flash', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 240000 }, async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-start-frames-'));
  // [what, theme to choose before, test of one point's colour]
  const CASES = [
    ['a first start (dark default)', null, ([r, g, b]) => Math.max(r, g, b) < 60],
    ['a start after the light theme was chosen', 'light', ([r, g, b]) => Math.min(r, g, b) > 200],
  ];
  for (const [what, choose, fits] of CASES) {
    if (choose) {
      const [chosen] = await runShell([CHOOSE_LIGHT], { env: { XDG_DATA_HOME: home } });
      assert.equal(chosen.value, true, JSON.stringify(chosen));
    }
    const log = path.join(home, `frames-${choose || 'dark'}.txt`);
    const [line] = await runShell([UNTIL_LOADED], { env: { XDG_DATA_HOME: home, KSV_TEST_FRAME_LOG: log } });
    assert.equal(line.ok, true, JSON.stringify(line));
    const frames = framesUntil(log, line.value);
    assert.ok(frames.length >= 2, `${what}: frames drawn before the chart (${frames.length})`);
    // The window's first frame and every one up to the chart; the centre may hold the loader's
    // logo, the four corner points lie on the background, the bars and the loader's backdrop.
    const off = frames.filter((f) => f.points.length !== 5 || !f.points.slice(1).every((p) => p.length === 3 && fits(p)));
    assert.deepEqual(off.map((f) => `${f.at}: ${JSON.stringify(f.points)}`), [], what);
  }
});
