// The promise values of the confirm and prompt dialog, and the toast's timing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

function dialogPage() {
  const w = loadScripts(['js/ui/dialog.js'], { dom: '<!DOCTYPE html><html><body><main id="page"></main></body></html>' });
  const $ = (id) => w.document.getElementById(id);
  const fire = (el, type, Ctor = w.MouseEvent, init = {}) => el.dispatchEvent(new Ctor(type, { bubbles: true, cancelable: true, ...init }));
  return {
    w, $,
    click: (id) => $(id).click(),
    backdrop: () => fire($('dialogOverlay'), 'mousedown'),
    insideBox: () => fire($('dialogMessage'), 'mousedown'),
    key: (key, target = w.document.body) => fire(target, 'keydown', w.KeyboardEvent, { key }),
    open: () => $('dialogOverlay').classList.contains('open'),
  };
}

test('prompt and confirm resolve with the value of the way they were left', async () => {
  const rows = [
    // [mode, options, action, expected]
    ['prompt', { defaultValue: 'My RSI' }, (d) => d.click('dialogConfirmBtn'), 'My RSI'],
    ['prompt', { defaultValue: '' }, (d) => d.click('dialogConfirmBtn'), ''],
    ['prompt', {}, (d) => { d.$('dialogInput').value = 'typed'; d.key('Enter', d.$('dialogInput')); }, 'typed'],
    ['prompt', {}, (d) => d.click('dialogCancelBtn'), false],
    ['prompt', {}, (d) => d.backdrop(), false],
    ['prompt', {}, (d) => d.key('Escape', d.$('dialogInput')), null],
    ['confirm', {}, (d) => d.click('dialogConfirmBtn'), true],
    ['confirm', {}, (d) => d.key('Enter'), true],
    ['confirm', {}, (d) => { d.$('dialogCancelBtn').focus(); d.key('Enter', d.$('dialogCancelBtn')); d.click('dialogCancelBtn'); }, false],
    ['confirm', {}, (d) => d.click('dialogCancelBtn'), false],
    ['confirm', {}, (d) => d.backdrop(), false],
    ['confirm', {}, (d) => d.key('Escape'), false],
  ];
  for (const [mode, options, action, expected] of rows) {
    const d = dialogPage();
    const answer = d.w.KSV_dialog[mode](options);
    assert.ok(d.open(), `${mode} opens`);
    action(d);
    assert.equal(await answer, expected, `${mode} ${action}`);
    assert.ok(!d.open(), `${mode} closes`);
    assert.equal(d.$('dialogOverlay').getAttribute('aria-hidden'), 'true');
  }
});

test('a mouse-down inside the box keeps the dialog open', () => {
  const d = dialogPage();
  d.w.KSV_dialog.confirm({ message: 'Sure?' });
  d.insideBox();
  assert.ok(d.open());
});

test('opening a dialog while one is pending settles the first one', async () => {
  const d = dialogPage();
  const prompt = d.w.KSV_dialog.prompt({ title: 'Name' });
  const confirm = d.w.KSV_dialog.confirm({ title: 'Delete?' });
  assert.equal(await prompt, false, 'a confirm replacing a prompt resolves it with false');
  const second = d.w.KSV_dialog.prompt({ title: 'Again' });
  assert.equal(await confirm, null, 'a prompt replacing a dialog resolves it with null');
  d.click('dialogCancelBtn');
  assert.equal(await second, false);
  assert.equal(d.w.document.querySelectorAll('#dialogOverlay').length, 1, 'the markup is built once');
});

test('texts, labels and modes are set as text, empty ones hidden', async () => {
  const d = dialogPage();
  const answer = d.w.KSV_dialog.confirm({ title: '<b>Reset</b>', message: '', confirmLabel: 'Reset', danger: true });
  assert.equal(d.$('dialogTitle').textContent, '<b>Reset</b>');
  assert.equal(d.$('dialogTitle').querySelector('b'), null);
  assert.ok(d.$('dialogMessage').hidden);
  assert.ok(d.$('dialogInput').hidden);
  assert.equal(d.$('dialogConfirmBtn').textContent, 'Reset');
  assert.equal(d.$('dialogCancelBtn').textContent, 'Cancel');
  assert.equal(d.$('dialogModal').dataset.mode, 'confirm');
  assert.ok(d.$('dialogModal').classList.contains('danger'));
  d.click('dialogCancelBtn');
  await answer;
  const p = d.w.KSV_dialog.prompt({ placeholder: 'Name', defaultValue: 'x' });
  assert.ok(!d.$('dialogInput').hidden);
  assert.equal(d.$('dialogInput').placeholder, 'Name');
  assert.ok(!d.$('dialogModal').classList.contains('danger'));
  assert.equal(d.$('dialogConfirmBtn').textContent, 'Confirm');
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(d.w.document.activeElement, d.$('dialogInput'), 'a prompt focuses its input');
  d.click('dialogConfirmBtn');
  assert.equal(await p, 'x');
});

test('the toast shows the newest text for its whole time', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const w = loadScripts(['js/ui/toast.js'], {
    dom: '<!DOCTYPE html><html><body><div class="app"><div id="toast" class="toast"></div></div></body></html>',
    globals: { setTimeout, clearTimeout },
  });
  const toast = w.document.getElementById('toast');
  const shown = () => toast.style.display === 'block';
  w.KSV_toast.showToast('first');
  assert.ok(shown());
  t.mock.timers.tick(2000);
  w.KSV_toast.showToast('<b>second</b>');
  assert.equal(toast.textContent, '<b>second</b>');
  assert.equal(toast.querySelector('b'), null);
  t.mock.timers.tick(2000);
  assert.ok(shown(), 'the first timer does not hide the second message');
  t.mock.timers.tick(599);
  assert.ok(shown());
  t.mock.timers.tick(1);
  assert.equal(toast.style.display, 'none');

  w.KSV_toast.showToast('short', 1200);
  t.mock.timers.tick(1199);
  assert.ok(shown());
  t.mock.timers.tick(1);
  assert.ok(!shown(), 'showToast(text, 1200) hides after 1200 ms');

  // A notice taken down early goes only while it is still the one shown.
  w.KSV_toast.showToast('press Exit');
  w.KSV_toast.hideToast('press Exit');
  assert.ok(!shown(), 'taken down with its own text');
  w.KSV_toast.showToast('press Exit');
  w.KSV_toast.showToast('later notice');
  w.KSV_toast.hideToast('press Exit');
  assert.ok(shown(), 'a newer notice stays');
  t.mock.timers.tick(2600);
  assert.ok(!shown());
});
