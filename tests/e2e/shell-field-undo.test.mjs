// Ctrl+Z and Ctrl+Shift+Z in a text field of the real window, pressed through the X server: they
// undo and redo the field's own typing (the engine alone announced the undo and left the text as
// it was), and never reach the drawings' undo.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { HAVE_HARNESS, runShell, exchangeInitScript, HOST_OPS_SCRIPT } from './helpers/shell-harness.mjs';

const SCRIPT = `
${HOST_OPS_SCRIPT}
  await wait(() => window.KSV_actions && !document.querySelector('.initial-loading-overlay.is-visible'), 'the first chart');
  // Keys reach the page later than the call returns: each press waits for its keydowns.
  let keydowns = 0;
  document.addEventListener('keydown', (e) => { if (!/^(Shift|Control)$/.test(e.key)) keydowns += 1; }, true);
  const press = async (keys) => {
    const target = keydowns + keys.length;
    await host('keys', { keys });
    await wait(() => keydowns >= target, 'the keys ' + keys.join(' '));
  };
  // A horizontal line on the chart, drawn as a person does: the one thing the drawings could undo.
  const drawings = () => window.KSV_drawingManager.getDrawings().length;
  const chart = document.getElementById('chartMain');
  // The click's events and the keys reach the page by different ways: the focusing click must
  // have landed before the tool's key, or it would draw a second line.
  let clicks = 0;
  document.addEventListener('pointerup', () => { clicks += 1; }, true);
  await host('pointer', Object.assign({ button: 1 }, centre(chart)));
  await wait(() => clicks >= 1, 'the focusing click');
  await press(['Shift_L+h']);
  await wait(() => window.KSV_drawingManager.getTool() === 'horizontal', 'the horizontal line tool');
  await host('pointer', Object.assign({ button: 1 }, centre(chart)));
  await wait(() => drawings() === 1, 'the line drawn');
  await press(['Escape']);
  await wait(() => window.KSV_drawingManager.getTool() === 'cursor' && !window.KSV_drawingManager.getSelected(), 'back to the cursor');
  const fields = [
    ['the indicator search', () => document.getElementById('indicatorSearch'), async () => document.getElementById('btnIndicators').click(),
      async () => document.getElementById('btnIndicators').click()],
    // The text tool's dialog, opened by a click on the chart with the tool on.
    ['the text of a text drawing', () => document.getElementById('textDrawInput'), async () => {
      await press(['a']);
      await wait(() => window.KSV_drawingManager.getTool() === 'text', 'the text tool');
      await host('pointer', Object.assign({ button: 1 }, centre(chart, 80)));
    }, async () => document.getElementById('textDrawCancelBtn').click()],
  ];
  const seen = [];
  for (const [name, find, open, close] of fields) {
    await open();
    await wait(() => find() && find().offsetWidth > 0, name);
    const input = find();
    // Pressed where it rests once its drawer or dialog has slid in.
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    let rect = '';
    await wait(async () => { await frame(); const r = JSON.stringify(input.getBoundingClientRect()); const still = r === rect; rect = r; return still; }, name + ' in place');
    await host('pointer', Object.assign({ button: 1 }, centre(input)));
    await wait(() => document.activeElement === input, name + ' focused');
    await press(['a', 'b', 'c']);
    await wait(() => input.value === 'abc', name + ' typed');
    await press(['Control_L+z']);
    const undone = await wait(() => input.value !== 'abc' && { value: input.value }, name + ' undone').catch(() => ({ value: input.value }));
    await press(['Control_L+Shift_L+z']);
    const redone = await wait(() => input.value === 'abc' && { value: input.value }, name + ' redone').catch(() => ({ value: input.value }));
    seen.push({ name, tag: input.tagName, undone: undone.value, redone: redone.value });
    await close();
  }
  return { seen, drawings: drawings(), kinds: window.KSV_drawingManager.getDrawings().map((d) => d.type + ':' + (d.text || '')) };
`;

test("in the real window Ctrl+Z and Ctrl+Shift+Z undo and redo a text field's typing, not a drawing", { skip: !HAVE_HARNESS && 'needs the test build', timeout: 180000 }, async () => {
  const now = Date.now();
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const exchange = await startExchangeFake({ now: () => now });
  try {
    const [line] = await runShell([SCRIPT], {
      marketBase: market.base,
      env: { KSV_TEST_HOST_OPS: '1', KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange), KSV_TEST_WINDOW_SIZE: '1600x1000' },
    });
    assert.equal(line.ok, true, JSON.stringify(line));
    for (const { name, undone, redone } of line.value.seen) {
      assert.equal(undone, '', `${name}: Ctrl+Z takes the typing back`);
      assert.equal(redone, 'abc', `${name}: Ctrl+Shift+Z brings it again`);
    }
    assert.equal(line.value.seen.length, 2);
    assert.equal(line.value.drawings, 1, 'the line on the chart stays: ' + JSON.stringify(line.value.kinds));
  } finally {
    await market.close();
    await exchange.close();
  }
});
