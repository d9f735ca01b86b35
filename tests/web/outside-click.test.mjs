// A press closes every open registration it landed outside of (root and triggers), topmost
// rank first; each registration keeps its own gesture and phase.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

const DOM = '<!DOCTYPE html><html><body>' +
  '<button id="menuBtn"><span id="menuBtnIcon">v</span></button><div id="menu"><a id="menuItem">x</a></div>' +
  '<div id="modal"><div id="modalBox"><input id="modalField"></div></div>' +
  '<button id="badge"></button><div id="sessions"></div>' +
  '<div id="keeper"></div><div id="chart"></div><div id="late"></div>' +
  '</body></html>';

// Registered out of rank order on purpose: the rank decides the closing order.
function page() {
  const w = loadScripts(['js/ui/outside-click.js'], { dom: DOM });
  const O = w.KSV_outsideClick;
  const R = O.RANK;
  const $ = (id) => w.document.getElementById(id);
  const log = [];
  const open = new Set(['menu', 'modal', 'sessions', 'keeper', 'captured', 'lateRoot']);
  const reg = (id, spec) => O.register({
    id, isOpen: () => open.has(id), close: () => { log.push(id); open.delete(id); }, ...spec,
  });
  reg('sessions', { rank: R.popover, on: 'click', root: $('sessions'), triggers: $('badge') });
  reg('menu', { rank: R.popover, root: 'menu', triggers: ['menuBtn'] });
  reg('modal', { rank: R.login, on: 'click', root: () => $('modalBox') });
  // Always "open": its close runs on every press outside, as a refresh would.
  reg('keeper', { rank: R.drawer, root: 'keeper', isOpen: undefined, close: () => log.push('keeper') });
  reg('captured', { rank: R.dialog, capture: true, root: 'menu' });
  // Looked up at press time: mounted after registering.
  reg('lateRoot', { rank: R.popover, on: 'click', root: () => $('lateChild') });
  const late = w.document.createElement('span');
  late.id = 'lateChild';
  $('late').appendChild(late);
  // Presses inside the modal box never bubble past it.
  $('modalBox').addEventListener('pointerdown', (e) => e.stopPropagation());
  const press = (id, type) => {
    log.length = 0;
    $(id).dispatchEvent(new w.MouseEvent(type, { bubbles: true, cancelable: true }));
    return log.slice();
  };
  return { w, O, $, log, open, press };
}

const CASES = [
  { name: 'pointer-down on the chart closes the pointer-down ones, topmost first', id: 'chart', type: 'pointerdown', closed: ['captured', 'menu', 'keeper'] },
  { name: 'click on the chart closes the click ones, topmost first', id: 'chart', type: 'click', closed: ['modal', 'sessions', 'lateRoot'] },
  { name: 'pointer-down in a trigger\'s child keeps its menu', id: 'menuBtnIcon', type: 'pointerdown', closed: ['captured', 'keeper'] },
  { name: 'pointer-down inside the root keeps it and whatever shares it', id: 'menuItem', type: 'pointerdown', closed: ['keeper'] },
  { name: 'a press kept from bubbling still reaches the capturing ones', id: 'modalField', type: 'pointerdown', closed: ['captured'] },
  { name: 'click inside the modal box keeps the modal', id: 'modalField', type: 'click', closed: ['sessions', 'lateRoot'] },
  { name: 'click on the badge keeps its popover', id: 'badge', type: 'click', closed: ['modal', 'lateRoot'] },
  { name: 'a root mounted after registering is found', id: 'lateChild', type: 'click', closed: ['modal', 'sessions'] },
];

for (const c of CASES) {
  test(`outside press: ${c.name}`, () => {
    const { press } = page();
    assert.deepEqual(press(c.id, c.type), c.closed);
  });
}

test('closed or unregistered things are left alone; a failing close does not stop the others', () => {
  const { w, O, $, open, press } = page();
  open.clear();
  assert.deepEqual(press('chart', 'pointerdown'), ['keeper']);
  const warnings = [];
  w.console.warn = (...a) => warnings.push(a[0]);
  const log = [];
  const off = O.register({ id: 'broken', rank: O.RANK.dialog, on: 'click', root: 'menu', close: () => { throw new Error('x'); } });
  O.register({ id: 'after', rank: O.RANK.drawer, on: 'click', root: 'menu', close: () => log.push('after') });
  $('chart').dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
  assert.deepEqual(log, ['after']);
  assert.deepEqual(warnings, ['[outside-click] broken.close failed']);
  off();
  $('chart').dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
  assert.deepEqual(log, ['after', 'after']);
  assert.equal(warnings.length, 1);
});

test('a target its own handler removed was still pressed inside', () => {
  const { w, $ } = page();
  const item = w.document.createElement('button');
  $('sessions').appendChild(item);
  item.addEventListener('click', () => item.remove());
  const log = [];
  w.KSV_outsideClick.register({ id: 'probe', on: 'click', root: 'sessions', close: () => log.push('probe') });
  item.dispatchEvent(new w.MouseEvent('click', { bubbles: true }));
  assert.ok(!$('sessions').contains(item));
  assert.deepEqual(log, []);
});
