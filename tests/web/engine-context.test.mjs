// The one reading rule of engine contexts: absent or throwing members read as null, a missing
// operation is skipped and reported once by name, `call` reports a failure and goes on, `invoke`
// lets it through; forwards declared by the composition root can be listed when unwired.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/engine-context.js'], { dom: '<div id="box"></div><div id="chartMain"></div>' });
const create = (ctx) => w.KSV_engineContext.create(ctx, '[test]');

test('members read as the value, or null when absent, undefined or throwing', () => {
  const c = create({ a: 1, zero: 0, none: undefined, get broken() { throw new Error('not yet'); } });
  // [member, read]
  const rows = [['a', 1], ['zero', 0], ['none', null], ['missing', null], ['broken', null]];
  for (const [name, expected] of rows) assert.equal(c.read(name), expected, name);
});

test('call skips what is missing (reported once by name), reports a failure and answers undefined; invoke skips the same way and lets a failure through', () => {
  const warnings = [];
  const original = w.console.warn;
  w.console.warn = (...args) => warnings.push(String(args[0]));
  try {
    const c = create({ add: (x, y) => x + y, fail: () => { throw new Error('boom'); }, notAFunction: 3 });
    assert.equal(c.call('add', 2, 3), 5);
    assert.equal(c.call('missing', 1), undefined);
    assert.equal(c.call('notAFunction'), undefined);
    assert.equal(c.call('missing', 2), undefined);
    assert.equal(c.call('fail'), undefined);
    assert.deepEqual(warnings, [
      '[wiring] [test] missing is not wired; the call was skipped',
      '[wiring] [test] notAFunction is not wired; the call was skipped',
      '[test] fail failed',
    ]);
    assert.equal(c.invoke('add', 1, 1), 2);
    assert.equal(c.invoke('missing'), undefined);
    assert.throws(() => c.invoke('fail'), /boom/);
    assert.equal(warnings.length, 3, 'a skip already reported is not reported again, and invoke leaves a failure to its caller');
    assert.equal(c.invoke('absent'), undefined);
    assert.equal(c.invoke('absent'), undefined);
    assert.deepEqual(warnings.slice(3), ['[wiring] [test] absent is not wired; the call was skipped'], 'invoke reports a skip once by name');
  } finally {
    w.console.warn = original;
  }
});

test('an element comes from a context member of that name, even while empty, else from the page', () => {
  const own = w.document.createElement('div');
  // [context, id, expected]
  const rows = [
    [{ chartMain: own }, 'chartMain', own],
    [{ chartMain: null }, 'chartMain', null],
    [{}, 'chartMain', w.document.getElementById('chartMain')],
    [{ byId: (id) => (id === 'box' ? own : null) }, 'box', own],
    [{}, 'nothing', null],
  ];
  for (const [ctx, id, expected] of rows) assert.equal(create(ctx).element(id), expected, `${id} with ${Object.keys(ctx)}`);
});

test('the state comes from the record, else from getState', () => {
  const s = { x: 1 };
  assert.equal(create({ state: s }).getState(), s);
  assert.equal(create({ getState: () => s }).getState(), s);
  assert.equal(create({}).getState(), null);
});

test('page wiring calls the facade and module globals published later, and a failing one reports and goes on', () => {
  const warnings = [];
  const original = w.console.warn;
  w.console.warn = (...args) => warnings.push(String(args[0]));
  try {
    const page = w.KSV_engineContext.forPage('[test]');
    assert.equal(page.act('getState'), undefined, 'no facade yet');
    w.KSV_actions = { getState: () => 'state', broken() { throw new Error('x'); } };
    w.KSV_someModule = { twice(n) { return this === w.KSV_someModule ? n * 2 : NaN; } };
    assert.equal(page.act('getState'), 'state');
    assert.equal(page.act('broken'), undefined);
    assert.equal(page.moduleCall('KSV_someModule', 'twice', 4), 8);
    assert.equal(page.moduleCall('KSV_missing', 'twice', 4), undefined);
    assert.equal(page.moduleCall('KSV_missing', 'twice', 5), undefined);
    assert.deepEqual(warnings, [
      '[wiring] [test] KSV_actions.getState is not wired; the call was skipped',
      '[test] broken failed',
      '[wiring] [test] KSV_missing.twice is not wired; the call was skipped',
    ]);
  } finally {
    w.console.warn = original;
    delete w.KSV_actions;
    delete w.KSV_someModule;
  }
});

test('declared forwards are listed while their target is missing or throws, and skipped calls by name', () => {
  const quiet = { ...console, warn() {} };
  const W = loadScripts(['js/core/engine-context.js'], { globals: { console: quiet } }).KSV_engineContext;
  const engines = {};
  // [label, resolver]
  const rows = [
    ['E.market.getTimeframe', () => engines.market && engines.market.getTimeframe],
    ['E.tools.setActiveTool', () => engines.tools && engines.tools.setActiveTool],
    ['E.broken.read', () => { throw new Error('not yet'); }],
  ];
  for (const [label, resolve] of rows) W.declare(label, resolve);
  assert.deepEqual([...W.unwired()], ['E.market.getTimeframe', 'E.tools.setActiveTool', 'E.broken.read']);
  engines.market = { getTimeframe: () => '4h' };
  engines.tools = { setActiveTool: 'not a function' };
  assert.deepEqual([...W.unwired()], ['E.tools.setActiveTool', 'E.broken.read']);
  W.reportSkip('[controller] E.tools.setActiveTool');
  W.reportSkip('[controller] E.tools.setActiveTool');
  assert.deepEqual([...W.skippedCalls()], ['[controller] E.tools.setActiveTool']);
  assert.ok(W.ACTION_MEMBERS.includes('setActiveTool') && Object.isFrozen(W.ACTION_MEMBERS));
});
