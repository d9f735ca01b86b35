// The disposable scope: what it holds is taken down on dispose, newest first, once; a failing
// end does not keep the others; a child goes with its parent; a set-up on a disposed scope is
// ended at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';
import { fakeClock } from './helpers/fake-clock.mjs';

const clock = fakeClock();
// No render schedulers here (as before they load): the once-a-second jobs run in the timer's task.
const w = loadScripts(['js/core/lifecycle.js'], { dom: '<div id="box"></div>', globals: clock.globals() });
w.Date.now = clock.now;
const createScope = (name) => w.KSV_lifecycle.createScope(name);

// A fake observer that says whether it was disconnected.
const observer = () => ({ connected: true, disconnect() { this.connected = false; } });

// Each row sets something up in a scope, checks it works, disposes, checks it is gone.
const rows = [
  ['listen: the listener hears events until dispose, with its capture flag', async () => {
    const box = w.document.getElementById('box');
    const heard = [];
    const s = createScope('listen');
    s.listen(box, 'click', () => heard.push('bubble'));
    s.listen(w.document, 'click', () => heard.push('capture'), true);
    box.dispatchEvent(new w.Event('click', { bubbles: true }));
    s.dispose();
    box.dispatchEvent(new w.Event('click', { bubbles: true }));
    assert.deepEqual(heard, ['capture', 'bubble']);
  }],
  ['listen: the returned function removes one listener early and only once', async () => {
    const box = w.document.getElementById('box');
    let n = 0;
    const s = createScope('early');
    const off = s.listen(box, 'ping', () => n++);
    off();
    off();
    box.dispatchEvent(new w.Event('ping'));
    assert.equal(n, 0);
    assert.equal(s.size(), 0);
    s.dispose();
  }],
  ['timeout and interval: cleared on dispose, a fired timeout is forgotten', async () => {
    const fired = [];
    const s = createScope('timers');
    s.timeout(() => fired.push('once'), 100);
    s.timeout(() => fired.push('late'), 5000);
    s.interval(() => fired.push('tick'), 1000);
    await clock.advance(2500);
    assert.deepEqual(fired, ['once', 'tick', 'tick']);
    assert.equal(s.size(), 2, 'the fired timeout left the scope');
    s.dispose();
    await clock.advance(10000);
    assert.deepEqual(fired, ['once', 'tick', 'tick']);
    assert.equal(clock.pending(), 0);
  }],
  ['observe: the observer is disconnected on dispose', async () => {
    const s = createScope('observe');
    const o = s.observe(observer());
    assert.equal(o.connected, true);
    s.dispose();
    assert.equal(o.connected, false);
  }],
  ['subscribe: an unsubscribe function or an object that ends itself', async () => {
    const ended = [];
    const s = createScope('subscribe');
    s.subscribe(() => ended.push('fn'));
    s.subscribe({ unsubscribe: () => ended.push('unsubscribe') });
    s.subscribe({ close: () => ended.push('close') });
    s.subscribe(null);
    s.dispose();
    assert.deepEqual(ended, ['close', 'unsubscribe', 'fn']);
  }],
  ['dispose: newest first, idempotent, a throwing end does not stop the others', async () => {
    const ended = [];
    const warnings = [];
    const original = w.console.warn;
    w.console.warn = (m) => warnings.push(String(m));
    try {
      const s = createScope('order');
      s.add(() => ended.push(1));
      s.add(() => { throw new Error('boom'); });
      s.add(() => ended.push(3));
      s.dispose();
      s.dispose();
      assert.deepEqual(ended, [3, 1]);
      assert.deepEqual(warnings, ['[lifecycle] order dispose failed']);
      assert.equal(s.isDisposed(), true);
    } finally {
      w.console.warn = original;
    }
  }],
  ['child: disposed with its parent; disposed first, it leaves the parent', async () => {
    const ended = [];
    const parent = createScope('parent');
    parent.add(() => ended.push('parent'));
    const a = parent.child('a');
    a.add(() => ended.push('a'));
    const b = parent.child('b');
    b.add(() => ended.push('b'));
    b.dispose();
    assert.equal(parent.size(), 2, 'the parent holds its own end and child a');
    parent.dispose();
    assert.deepEqual(ended, ['b', 'a', 'parent']);
    assert.equal(a.isDisposed(), true);
  }],
  ['a disposed scope ends a late set-up at once and starts no timer', async () => {
    const box = w.document.getElementById('box');
    let heard = 0;
    const ended = [];
    const s = createScope('late');
    s.dispose();
    s.listen(box, 'ping', () => heard++);
    s.add(() => ended.push('add'));
    s.subscribe(() => ended.push('sub'));
    const o = s.observe(observer());
    assert.equal(s.timeout(() => ended.push('timer'), 10), null);
    assert.equal(s.interval(() => ended.push('tick'), 10), null);
    assert.equal(s.child('c').isDisposed(), true);
    box.dispatchEvent(new w.Event('ping'));
    await clock.advance(100);
    assert.equal(heard, 0);
    assert.deepEqual(ended, ['add', 'sub']);
    assert.equal(o.connected, false);
  }],
  ['everySecond: every job runs on one timer at whole seconds; a scope or release ends it', async () => {
    await clock.advance(1000 - (clock.now() % 1000) + 250);
    const at = [];
    const before = clock.pending();
    const s = createScope('second');
    s.everySecond(() => at.push(['a', clock.now() % 1000]));
    const release = w.KSV_lifecycle.everySecond(() => at.push(['b', clock.now() % 1000]));
    assert.equal(clock.pending(), before + 1, 'two jobs, one timer');
    await clock.advance(2000);
    assert.deepEqual(at, [['a', 0], ['b', 0], ['a', 0], ['b', 0]]);
    s.dispose();
    release();
    assert.equal(clock.pending(), before, 'no job left, no timer left');
    await clock.advance(2000);
    assert.equal(at.length, 4);
  }],
];

for (const [name, run] of rows) test(name, run);

test('everySecond: with frames running, each job is painted in a frame of its own, the first at the whole second', async () => {
  const frames = [];
  const paints = [];
  const clock2 = fakeClock();
  const win = loadScripts(['js/core/engine-context.js', 'js/core/lifecycle.js', 'js/core/render-schedulers.js'], { dom: '<div></div>', globals: { ...clock2.globals(), requestAnimationFrame: (fn) => frames.push(fn) } });
  win.Date.now = clock2.now;
  const written = [];
  // One animation frame: its callbacks, then the paint of what was written since the last one.
  const frame = () => {
    for (const fn of frames.splice(0)) fn();
    paints.push(written.splice(0));
  };
  const release = ['clock', 'countdown', 'watchlist'].map((name) => win.KSV_lifecycle.everySecond(() => written.push(name)));
  await clock2.advance(1000 - (clock2.now() % 1000));
  assert.deepEqual(written, ['clock'], 'the first job runs at the whole second');
  for (let i = 0; i < 4; i++) frame();
  assert.deepEqual(paints.filter((p) => p.length), [['clock'], ['countdown'], ['watchlist']]);
  assert.equal(frames.length, 0, 'no frame asked once all have run');
  // Frames held back: after a quarter second the rest run together, once.
  await clock2.advance(1000);
  frame();
  await clock2.advance(250);
  assert.deepEqual(written, ['countdown', 'watchlist']);
  for (let i = 0; i < 4; i++) frame();
  assert.deepEqual(paints.slice(4).flat(), ['clock', 'countdown', 'watchlist']);
  release.forEach((r) => r());
});
