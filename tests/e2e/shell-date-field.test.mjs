// The replay's date and time field in the real window, with a person's mouse and keys through the
// X server: a click into it opens the engine's calendar under it, and the keys pressed next still
// edit the field (the calendar follows it) instead of going to the calendar; a date typed in the
// text field beside it sets the start and shows in the picker.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { HAVE_HARNESS, runShell, exchangeInitScript, HOST_OPS_SCRIPT } from './helpers/shell-harness.mjs';

const SCRIPT = `
${HOST_OPS_SCRIPT}
  await wait(() => window.KSV_actions && !document.querySelector('.initial-loading-overlay.is-visible'), 'the first chart');
  document.getElementById('btnReplay').click();
  const manual = () => document.querySelector('[data-replay-mode="manual"]');
  await wait(() => manual() && manual().offsetWidth > 0, 'the replay drawer');
  manual().click();
  const input = document.getElementById('replayDateTimeInput');
  await wait(() => input.offsetWidth > 0, 'the date field');
  let keys = 0;
  input.addEventListener('keydown', () => { keys += 1; });
  // Into the field's first part, as a person clicks it.
  await host('pointer', Object.assign({ button: 1 }, centre(input, 14)));
  await wait(() => document.activeElement === input, 'the field focused');
  const before = input.value;
  // Every part of the field set from empty, each key raising the part it is on.
  const press = ['Up', 'Right', 'Up', 'Right', 'Up', 'Right', 'Up', 'Right', 'Up'];
  await host('keys', { keys: press });
  const reached = await wait(() => keys >= press.length && input.value, 'the keys in the field').catch(() => false);
  return { before, after: input.value, keys, reached: !!reached, start: !document.getElementById('replayStartBtn').disabled };
`;

test('in the real window the keys pressed after a click into the replay date field edit the field', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 180000 }, async () => {
  const now = Date.now();
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const exchange = await startExchangeFake({ now: () => now });
  try {
    const [line] = await runShell([SCRIPT], {
      marketBase: market.base,
      env: { KSV_TEST_HOST_OPS: '1', KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange), KSV_TEST_WINDOW_SIZE: '1600x1000' },
    });
    assert.equal(line.ok, true, JSON.stringify(line));
    const v = line.value;
    assert.equal(v.before, '', 'the field starts empty');
    assert.equal(v.keys, 9, `every key reached the field, none the calendar: ${JSON.stringify(v)}`);
    assert.equal(v.after, '0001-01-01T00:00', JSON.stringify(v));
    assert.equal(v.start, true, 'the start time it gives enables the start button');
  } finally {
    await market.close();
    await exchange.close();
  }
});

const TYPED_SCRIPT = `
${HOST_OPS_SCRIPT}
  await wait(() => window.KSV_actions && !document.querySelector('.initial-loading-overlay.is-visible'), 'the first chart');
  document.getElementById('btnReplay').click();
  const manual = () => document.querySelector('[data-replay-mode="manual"]');
  await wait(() => manual() && manual().offsetWidth > 0, 'the replay drawer');
  manual().click();
  const text = document.getElementById('replayDateTimeText');
  await wait(() => text.offsetWidth > 0, 'the typed date field');
  let keys = 0;
  text.addEventListener('keydown', (e) => { if (!/^(Shift|Control)$/.test(e.key)) keys += 1; });
  await host('pointer', Object.assign({ button: 1 }, centre(text)));
  await wait(() => document.activeElement === text, 'the field focused');
  const press = ['2', '0', '2', '4', 'minus', '0', '3', 'minus', '1', '5', 'space', '1', '0', 'Shift_L+colon', '3', '0'];
  await host('keys', { keys: press });
  await wait(() => keys >= press.length, 'the keys in the field');
  return { typed: text.value, picker: document.getElementById('replayDateTimeInput').value, start: !document.getElementById('replayStartBtn').disabled };
`;

test('in the real window a date typed beside the picker sets the custom point', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 180000 }, async () => {
  const now = Date.now();
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const exchange = await startExchangeFake({ now: () => now });
  try {
    const [line] = await runShell([TYPED_SCRIPT], {
      marketBase: market.base,
      env: { KSV_TEST_HOST_OPS: '1', KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange), KSV_TEST_WINDOW_SIZE: '1600x1000' },
    });
    assert.equal(line.ok, true, JSON.stringify(line));
    assert.deepEqual(line.value, { typed: '2024-03-15 10:30', picker: '2024-03-15T10:30', start: true });
  } finally {
    await market.close();
    await exchange.close();
  }
});
