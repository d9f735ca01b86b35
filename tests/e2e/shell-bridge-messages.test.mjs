// Messages of 8 Mi numbers, sent to the real program by every route the app's own page and a
// foreign page in the sign-in popup have, are refused before anything of them reaches the
// program: the page's world holds no message handler, and the shell's world refuses by type and
// length. The GTK main loop's longest stall (the harness's probe) stays near that of a quiet
// page; bench/bridge-roundtrip.mjs prints those figures, the bound here only catches a program
// that converts such a message (seconds).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { APP_CASES, FOREIGN_CASES, appScript, popupScript, startForeignPage } from './helpers/bridge-messages.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';
const stalls = (lines) => JSON.stringify(lines.map((l) => [l.value, l.mainLoop]));

test("the app's own page reaches the program with 8 Mi numbers by no route", { skip, timeout: 300000 }, async () => {
  const lines = await runShell([
    'location.reload(); return 0;',
    'await new Promise((r) => setTimeout(r, 3000)); location.reload(); return "idle";',
    ...APP_CASES.map(([, body]) => appScript(body)),
    // Small calls still go through afterwards.
    `return await window.KSV_shellScriptApi.currentWindow.setTheme('dark').then((v) => ({ answered: v }), (e) => String(e));`,
  ], { env: { KSV_TEST_PAGE_URL: 'Logo.png', KSV_TEST_MAIN_LOOP_PROBE: '1' }, timeoutMs: 280000 });
  assert.equal(lines.length, 3 + APP_CASES.length, stalls(lines));
  const [, idle, raw, api, text, object, longCancel, after] = lines;
  assert.equal(raw.value, 'no handler');
  assert.equal(api.value, 'invalid args for command `market_get`: too large');
  assert.deepEqual(text.value, { taken: true, answers: ['invalid args for command `market_get`: too large'] });
  assert.deepEqual(object.value, { taken: false, answers: [] }, 'an object is not taken');
  assert.deepEqual(longCancel.value, { taken: true, answers: [] }, 'a head past its bound is dropped');
  assert.deepEqual(after.value, { answered: null });
  for (const line of [raw, api, text, object, longCancel]) {
    assert.ok(line.mainLoop.longestGapMs < idle.mainLoop.longestGapMs + 1000, stalls(lines));
  }
});

test('a foreign page in the sign-in popup reaches the program with 8 Mi numbers by no route', { skip, timeout: 300000 }, async () => {
  const foreign = await startForeignPage();
  try {
    const lines = [];
    for (const [name] of FOREIGN_CASES) {
      const [line] = await runShell([popupScript(foreign.base, name)], {
        env: { KSV_TEST_PAGE_URL: 'Logo.png', KSV_TEST_WP_BASE: foreign.base, KSV_TEST_MAIN_LOOP_PROBE: '1' }, timeoutMs: 120000,
      });
      assert.equal(line.ok, true, JSON.stringify(line).slice(0, 500));
      lines.push(line);
    }
    const [small, raw, event, opener] = lines;
    assert.equal(small.value, 'no handler');
    assert.equal(raw.value, 'no handler');
    assert.deepEqual(event.value, { taken: false, answers: [] });
    assert.deepEqual(opener.value, { taken: 'SecurityError', answers: [] });
    for (const line of [raw, event, opener]) {
      assert.ok(line.mainLoop.longestGapMs < small.mainLoop.longestGapMs + 1000, stalls(lines));
    }
  } finally {
    await foreign.close();
  }
});
