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
