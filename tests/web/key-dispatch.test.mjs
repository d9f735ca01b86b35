// One key press does one thing, the topmost active layer first; pending picks take the next
// chart click and the first Escape after dialogs; shortcuts stay out of text fields.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

const DOM = '<!DOCTYPE html><html><body><input id="field"><textarea id="area"></textarea>' +
  '<select id="sel"></select><div id="editable" contenteditable="true"></div><button id="btn"></button></body></html>';

// Every layer records what it received; `on` decides which layers are active.
function page(active) {
  const w = loadScripts(['js/ui/key-dispatch.js'], { dom: DOM });
  const K = w.KSV_keyDispatch;
  const log = [];
  const layer = (id, rank) => K.register({
    id, rank,
    isActive: () => active.includes(id),
    onEscape: () => { log.push(`${id}:escape`); return true; },
    onSpace: () => { log.push(`${id}:space`); return true; },
    onKey: (e) => { log.push(`${id}:${e.key}`); return true; },
  });
  const R = K.RANK;
  // Registered out of rank order on purpose: the rank decides, not the registration.
  layer('replay', R.replay);
  layer('tools', R.drawingTool);
  layer('dialog', R.dialog);
  layer('inProgress', R.drawingInProgress);
  layer('drawer', R.drawer);
  layer('assistant', R.drawer);
  layer('popover', R.popover);
  layer('textModal', R.textModal);
  layer('login', R.login);
  const key = (init, targetId) => {
    const target = targetId ? w.document.getElementById(targetId) : w.document.body;
    if (targetId) target.focus();
    const e = new w.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  return { w, K, log, key };
}

test('each key goes to the first active layer that takes it, in rank order', () => {
  const all = ['replay', 'tools', 'dialog', 'inProgress', 'drawer', 'assistant', 'popover', 'textModal', 'login'];
  const rows = [
    // [active layers, key init, focus target, expected log]
    [all, { key: 'Escape' }, null, ['dialog:escape']],
    [['replay', 'tools', 'inProgress', 'drawer', 'popover'], { key: 'Escape' }, null, ['popover:escape']],
    [['replay', 'tools', 'inProgress', 'drawer'], { key: 'Escape' }, null, ['drawer:escape']],
    [['replay', 'tools', 'inProgress'], { key: 'Escape' }, null, ['inProgress:escape']],
    [['replay', 'tools'], { key: 'Escape' }, null, ['tools:escape']],
    [['replay'], { key: 'Escape' }, null, ['replay:escape']],
    [['login', 'textModal'], { key: 'Escape' }, null, ['login:escape']],
    [[], { key: 'Escape' }, null, []],
    // Escape from a text field reaches modals and popovers, never drawers or tools.
    [['textModal', 'tools'], { key: 'Escape' }, 'field', ['textModal:escape']],
    [['popover', 'drawer'], { key: 'Escape' }, 'area', ['popover:escape']],
    [['drawer', 'tools', 'replay'], { key: 'Escape' }, 'field', []],
    // Space: replay first, then the drawing tools; never from fields or with modifiers.
    [['tools', 'replay'], { key: ' ', code: 'Space' }, null, ['replay:space']],
    [['tools'], { key: ' ', code: 'Space' }, null, ['tools:space']],
    [['tools'], { key: ' ', code: 'Space' }, 'field', []],
    [['tools'], { key: ' ', code: 'Space', ctrlKey: true }, null, []],
    [['tools', 'dialog'], { key: ' ', code: 'Space' }, null, ['dialog:space']],
    // Letters: not in fields, not with Alt, Ctrl or Meta; a modal keeps them from the layers behind.
    [['tools'], { key: 't', code: 'KeyT' }, null, ['tools:t']],
    [['tools'], { key: 'H', code: 'KeyH', shiftKey: true }, null, ['tools:H']],
    [['tools'], { key: 't', code: 'KeyT' }, 'field', []],
    [['tools'], { key: 't', code: 'KeyT' }, 'sel', []],
    [['tools'], { key: 't', code: 'KeyT' }, 'editable', []],
    [['tools'], { key: 't', code: 'KeyT' }, 'btn', ['tools:t']],
    [['tools'], { key: 'c', code: 'KeyC', ctrlKey: true }, null, []],
    [['tools'], { key: 'c', code: 'KeyC', metaKey: true }, null, []],
    [['tools'], { key: 't', code: 'KeyT', altKey: true }, null, []],
    [['tools', 'textModal'], { key: 't', code: 'KeyT' }, null, ['textModal:t']],
    // Alt+A belongs to the assistant alone, whatever the platform types for it.
    [['tools', 'assistant'], { key: 'a', code: 'KeyA', altKey: true }, null, ['assistant:a']],
    [['tools', 'assistant'], { key: 'å', code: 'KeyA', altKey: true }, null, ['assistant:å']],
    [['tools'], { key: 'a', code: 'KeyA', altKey: true }, null, []],
    [['tools', 'assistant'], { key: 'a', code: 'KeyA' }, null, ['tools:a']],
    [['assistant', 'dialog'], { key: 'a', code: 'KeyA', altKey: true }, null, []],
  ];
  for (const [active, init, target, expected] of rows) {
    const p = page(active);
    const prevented = p.key(init, target);
    const label = `${JSON.stringify(init)} in ${target || 'body'} with ${active.join(',') || 'nothing'}`;
    assert.deepEqual(p.log, expected, label);
    assert.equal(prevented, expected.length > 0, `${label}: default prevented only when taken`);
  }
});

test('a layer that declines passes the key on; an unregistered or throwing layer is skipped', () => {
  const w = loadScripts(['js/ui/key-dispatch.js'], { dom: DOM });
  const K = w.KSV_keyDispatch;
  const log = [];
  const warnings = [];
  w.console.warn = (m) => warnings.push(m);
  K.register({ id: 'declines', rank: K.RANK.popover, onEscape: () => { log.push('declines'); return false; } });
  const drop = K.register({ id: 'gone', rank: K.RANK.drawer, onEscape: () => { log.push('gone'); return true; } });
  K.register({ id: 'broken', rank: K.RANK.drawingInProgress, isActive: () => { throw new Error('x'); }, onEscape: () => true });
  K.register({ id: 'throws', rank: K.RANK.drawingTool, onEscape: () => { throw new Error('y'); } });
  K.register({ id: 'last', rank: K.RANK.replay, onEscape: () => { log.push('last'); return true; } });
  drop();
  const e = new w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  w.document.body.dispatchEvent(e);
  assert.deepEqual(log, ['declines', 'last']);
  assert.equal(warnings.length, 2);
  const taken = new w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  taken.preventDefault();
  log.length = 0;
  w.document.body.dispatchEvent(taken);
  assert.deepEqual(log, [], 'a press another handler already took is left alone');
});

test('a pending pick takes the next chart click once and Escape cancels it after dialogs only', () => {
  const p = page(['dialog', 'popover', 'tools']);
  const picks = [];
  const pick = (id) => ({ id, onPick: (pt) => picks.push([id, 'pick', pt.price]), onCancel: () => picks.push([id, 'cancel']) });
  const K = p.K;
  assert.equal(K.takeChartClick({ price: 1 }), false, 'no pick: the click goes on to the tools');
  K.setPendingPick(pick('alerts'));
  assert.equal(K.hasPendingPick(), true);
  assert.equal(K.takeChartClick({ price: 42 }), true);
  assert.equal(K.takeChartClick({ price: 43 }), false, 'a pick takes one click');
  assert.equal(K.hasPendingPick(), false);

  K.setPendingPick(pick('alerts'));
  K.setPendingPick(pick('replay'));
  assert.deepEqual(picks.at(-1), ['alerts', 'cancel'], 'a new pick cancels the one it replaces');
  p.key({ key: 'Escape' });
  assert.deepEqual(p.log, ['dialog:escape'], 'the dialog closes first');
  assert.equal(K.hasPendingPick(), true);
  p.log.length = 0;
  p.w.document.getElementById('btn').focus();
  const p2 = page(['popover', 'tools']);
  p2.K.setPendingPick(pick('replay2'));
  p2.key({ key: 'Escape' });
  assert.deepEqual(p2.log, [], 'the pick is cancelled before popovers and tools');
  assert.deepEqual(picks.at(-1), ['replay2', 'cancel']);
  p2.key({ key: 'Escape' });
  assert.deepEqual(p2.log, ['popover:escape']);

  K.clearPendingPick('other');
  assert.equal(K.hasPendingPick(), true, 'clearing another id leaves the pick');
  K.clearPendingPick('replay');
  assert.equal(K.hasPendingPick(), false);
  assert.deepEqual(picks.filter((r) => r[0] === 'replay'), [], 'clearing is not cancelling');
});

// A press on a field that does not have the focus yet counts the next keys as typed towards it;
// a press on the field that has it asks for nothing, so once that field lets go (Escape closing
// its drawer) the letters are the shortcuts' again.
test('keys after a press on a field are its own until it takes the focus, and never after it let go', () => {
  const rows = [
    // [field focused before the press, what follows the press, expected log, text in the field]
    [false, 'focus later', [], 't'],
    [true, 'blur', ['tools:t'], ''],
  ];
  for (const [focusedBefore, then, expected, text] of rows) {
    const p = page(['tools']);
    const field = p.w.document.getElementById('field');
    if (focusedBefore) field.focus();
    field.dispatchEvent(new p.w.MouseEvent('pointerdown', { bubbles: true }));
    if (then === 'blur') field.blur();
    p.key({ key: 't', code: 'KeyT' });
    if (then === 'focus later') field.focus();
    assert.deepEqual(p.log, expected, `${focusedBefore ? 'focused' : 'unfocused'} field, then ${then}`);
    assert.equal(field.value, text);
  }
});

test('Ctrl+Z and Ctrl+Shift+Z in a text field run the field\'s own undo and redo, and nothing else', () => {
  const rows = [
    // [field, key init, command run, press taken]
    ['field', { key: 'z', ctrlKey: true }, 'undo', true],
    ['area', { key: 'Z', ctrlKey: true, shiftKey: true }, 'redo', true],
    ['editable', { key: 'z', metaKey: true }, 'undo', true],
    ['field', { key: 'z', ctrlKey: true, altKey: true }, null, false],
    ['field', { key: 'y', ctrlKey: true }, null, false],
    ['sel', { key: 'z', ctrlKey: true }, null, false],
    [null, { key: 'z', ctrlKey: true }, null, false],
  ];
  for (const [id, init, command, taken] of rows) {
    const t = page(['tools']);
    const run = [];
    t.w.document.execCommand = (c) => { run.push(c); return true; };
    assert.equal(t.key(init, id), taken, `${id} ${JSON.stringify(init)}`);
    assert.deepEqual(run, command ? [command] : [], `${id} ${JSON.stringify(init)}`);
    assert.deepEqual(t.log, [], 'no layer saw the press');
  }
  const readOnly = page([]);
  readOnly.w.document.getElementById('field').readOnly = true;
  readOnly.w.document.execCommand = () => { throw new Error('no history to run'); };
  assert.equal(readOnly.key({ key: 'z', ctrlKey: true }, 'field'), false, 'a read-only field keeps its native handling');
});
