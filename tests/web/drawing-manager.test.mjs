// The drawing manager driven by mouse and keys on a stand-in chart: drawing, selecting, undo and
// redo, copy and paste, panel lines, and the shared stored list merged by id across instances.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, memoryStorage, plain } from './helpers/load-scripts.mjs';
import { fakeChart, fakeSeries, pt, T0, BAR } from './helpers/drawing-chart.mjs';

const KEY = 'ksv_graphtide_drawings';
const DOM = '<!DOCTYPE html><html><body><div id="chartMain"></div><input id="field"></body></html>';
const SCRIPTS = ['js/core/storage-policy.js', 'js/ui/key-dispatch.js', 'js/utils/colors.js', 'js/utils/formatters.js', 'js/draw/primitives.js', 'js/core/engine-context.js', 'js/draw/drawing-records.js', 'js/draw/manager.js'];

async function waitFor(cond, what, ms = 3000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A page with the manager initialised; `restored` resolves once the stored list was read back.
async function page({ storage = memoryStorage(), expectRestored = 0 } = {}) {
  const w = loadScripts(SCRIPTS, { dom: DOM, localStorage: storage });
  const warnings = [];
  w.console.error = (...a) => warnings.push(a.map(String).join(' '));
  w.console.warn = (...a) => warnings.push(a.map(String).join(' '));
  const chart = fakeChart();
  const series = fakeSeries(chart);
  const dm = w.KSV_drawingManager;
  dm.init(chart, series);
  await waitFor(() => dm.getDrawings().length >= expectRestored && chart.repaints.length > 0, 'restore');
  const box = w.document.getElementById('chartMain');
  const mouse = (type, x, y, init = {}) => {
    const target = type === 'mousedown' || type === 'dblclick' ? box : w;
    const e = new w.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, ...init });
    target.dispatchEvent(e);
    return e;
  };
  const click = (x, y, init) => { mouse('mousedown', x, y, init); mouse('mouseup', x, y, init); };
  const key = (k, init = {}) => {
    const e = new w.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
    w.document.body.dispatchEvent(e);
    return e;
  };
  const stored = () => JSON.parse(storage.getItem(KEY) || 'null');
  return { w, dm, chart, series, box, mouse, click, key, stored, storage, warnings };
}

const xOf = (bar) => bar * 10;
const yOf = (price) => (50000 - price) / 10;

test('a trend line takes two clicks, is stored with an id and returns the tool to the cursor', async () => {
  const p = await page();
  p.dm.setTool('trendline');
  p.click(xOf(10), yOf(49000));
  assert.equal(p.dm.getDrawings().length, 1, 'the first click starts the line');
  assert.equal(p.stored(), null, 'nothing saved while unfinished');
  p.mouse('mousemove', xOf(20), yOf(48500));
  assert.deepEqual(plain(p.dm.getDrawings()[0].primitive.getEditPoints()[1]), pt(20, 48500), 'rubber band');
  p.click(xOf(30), yOf(48000));
  assert.equal(p.dm.getTool(), 'cursor');
  const [rec] = p.stored();
  assert.equal(rec.type, 'trendline');
  assert.match(rec.id, /\S/);
  assert.deepEqual([rec.p1, rec.p2], [pt(10, 49000), pt(30, 48000)]);
  assert.deepEqual(rec.options, { color: '#2b7fff', lineWidth: 2, lineStyle: 'solid', arrowEnd: 'none' });
  assert.equal(p.series.attached.length, 1);
});

test('undo and redo sequences, the 50-record limit, and a new action emptying redo', async () => {
  const p = await page();
  p.dm.setTool('horizontal');
  const count = () => p.dm.getDrawings().length;
  for (let i = 0; i < 51; i++) p.click(xOf(5), yOf(49000 - i * 10));
  assert.equal(count(), 51);
  let undone = 0;
  while (p.dm.undo()) undone++;
  assert.equal(undone, 50, 'only the newest fifty additions can be undone');
  assert.equal(count(), 1);
  assert.equal(p.stored().length, 1);
  assert.ok(p.dm.redo());
  assert.equal(count(), 2);
  p.click(xOf(5), yOf(40000));
  assert.equal(p.dm.redo(), false, 'a new drawing empties the redo stack');

  const q = await page();
  q.dm.setTool('horizontal');
  for (const price of [49000, 48000, 47000]) q.click(xOf(5), yOf(price));
  q.dm.setTool('cursor');
  q.click(xOf(50), yOf(48000));
  assert.equal(q.dm.getSelected().p1.price, 48000);
  q.key('Delete');
  const prices = () => plain(q.dm.getDrawings().map((d) => d.p1.price));
  assert.deepEqual(prices(), [49000, 47000]);
  q.dm.undo();
  assert.deepEqual(prices(), [49000, 48000, 47000], 'undoing a delete puts it back at its place');
  q.dm.redo();
  assert.deepEqual(prices(), [49000, 47000]);
  q.dm.clearAll();
  assert.deepEqual(prices(), []);
  q.key('z', { ctrlKey: true });
  assert.deepEqual(prices(), [49000, 47000], 'Ctrl+Z undoes the clearing');
  q.key('y', { ctrlKey: true });
  assert.deepEqual(prices(), []);
  assert.deepEqual(q.stored(), []);
});

test('selecting, dragging a handle and moving a drawing update its stored points', async () => {
  const p = await page();
  p.dm.setTool('trendline');
  p.click(xOf(10), yOf(49000));
  p.click(xOf(30), yOf(48000));
  p.click(xOf(20), yOf(48500));
  const d = p.dm.getSelected();
  assert.ok(d, 'a click on the line selects it');
  assert.equal(p.dm.getDrawings()[0].primitive.isSelected(), true);
  p.mouse('mousedown', xOf(30) + 3, yOf(48000) + 2);
  p.mouse('mousemove', xOf(40), yOf(47000));
  p.mouse('mouseup', xOf(40), yOf(47000));
  assert.deepEqual(p.stored()[0].p2, pt(40, 47000), 'the handle follows the pointer');
  p.mouse('mousedown', 250, 200);
  p.mouse('mousemove', 270, 210);
  p.mouse('mouseup', 270, 210);
  assert.deepEqual([p.stored()[0].p1, p.stored()[0].p2], [pt(12, 48900), pt(42, 46900)], 'a move shifts both points');
  p.click(xOf(80), yOf(30000));
  assert.equal(p.dm.getSelected(), null, 'a miss clears the selection');
  p.dm.setTool('cursor');
  p.mouse('mousemove', 250, 201);
  assert.equal(p.box.style.cursor, 'move');
});

test('copy and paste moves every point 24 px right and down; pasting twice lands in the same place', async () => {
  const p = await page();
  p.dm.setTool('trendline');
  p.click(xOf(10), yOf(49000));
  p.click(xOf(30), yOf(48000));
  p.click(xOf(20), yOf(48500));
  p.key('c', { ctrlKey: true });
  assert.equal(p.dm.getTool(), 'cursor', 'copying leaves the tool');
  p.key('v', { ctrlKey: true });
  p.key('v', { metaKey: true });
  const [, a, b] = p.stored();
  const moved = (bar, price) => ({ time: T0 + Math.round(bar + 2.4) * BAR, logical: bar + 2.4, price: price - 240 });
  assert.deepEqual(a.p1, moved(10, 49000));
  assert.deepEqual(a.p2, moved(30, 48000));
  assert.deepEqual([b.p1, b.p2], [a.p1, a.p2]);
  assert.notEqual(a.id, b.id);
  assert.equal(p.dm.getSelected().id, b.id, 'the paste is selected');
});

test('Escape cancels the drawing in progress first, then returns to the cursor; not from a text field', async () => {
  const p = await page();
  p.dm.setTool('trendline');
  p.click(xOf(10), yOf(49000));
  p.w.document.getElementById('field').focus();
  const inField = new p.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  p.w.document.getElementById('field').dispatchEvent(inField);
  assert.equal(p.dm.getDrawings().length, 1, 'Escape typed in a field leaves the drawing');
  p.w.document.getElementById('field').blur();
  p.key('Escape');
  assert.equal(p.dm.getDrawings().length, 0, 'the half-made line is gone');
  assert.equal(p.dm.getTool(), 'trendline', 'one thing per press');
  assert.equal(p.dm.undo(), false, 'nothing was recorded');
  p.key('Escape');
  assert.equal(p.dm.getTool(), 'cursor');
  assert.equal(p.key('Escape').defaultPrevented, false, 'nothing left to do');
});

test('brush strokes skip points closer than two pixels; rectangles follow the pointer', async () => {
  const p = await page();
  p.dm.setTool('brush');
  p.mouse('mousedown', 100, 100);
  for (let x = 100.5; x <= 120; x += 0.5) p.mouse('mousemove', x, 100);
  p.mouse('mouseup', 120, 100);
  const [stroke] = p.stored();
  assert.equal(stroke.type, 'brush');
  assert.equal(stroke.points.length, 11, 'one point every two pixels');
  assert.equal(p.dm.getTool(), 'brush', 'the brush stays');
  p.dm.setCurrentOptions({ shape: 'rectangle' });
  p.mouse('mousedown', xOf(10), yOf(49000));
  p.mouse('mousemove', xOf(20), yOf(48000));
  p.mouse('mouseup', xOf(20), yOf(48000));
  const rect = p.stored()[1];
  assert.deepEqual([rect.type, rect.p1, rect.p2], ['rectangle', pt(10, 49000), pt(20, 48000)]);
});

test('a Shift+press starts a ruler; a pending pick takes the click before any tool', async () => {
  const p = await page();
  p.click(xOf(10), yOf(40000), { shiftKey: true });
  assert.equal(p.dm.getTool(), 'ruler');
  p.click(xOf(20), yOf(41000));
  assert.equal(p.stored()[0].type, 'ruler');
  assert.deepEqual(p.stored()[0].options, { color: 'rgba(43, 127, 255, 0.2)', strokeColor: '#2b7fff' });
  const picks = [];
  p.w.KSV_keyDispatch.setPendingPick({ id: 'alerts', onPick: (pt2) => picks.push(pt2.price) });
  p.dm.setTool('horizontal');
  p.click(xOf(10), yOf(45000));
  assert.deepEqual(picks, [45000]);
  assert.equal(p.stored().length, 1, 'the pick took the click');
});

test('panel lines attach once their panel registers, stay detached while hidden, paste onto the main chart', async () => {
  const storage = memoryStorage();
  const p = await page({ storage });
  const rsiChart = fakeChart();
  const rsiSeries = fakeSeries(rsiChart);
  p.dm.setTool('horizontal');
  p.dm.createHorizontalLineFromIndicatorPoint('rsi', { time: T0, logical: 0, price: 49970 }, rsiChart, rsiSeries);
  assert.equal(rsiSeries.attached.length, 1);
  assert.equal(p.stored()[0].panelKey, 'rsi');
  p.dm.setTool('cursor');
  assert.equal(p.dm.selectIndicatorDrawingAt('rsi', 10, 3), true);
  assert.equal(p.dm.selectIndicatorDrawingAt('volume', 10, 3), false);
  p.key('c', { ctrlKey: true });
  p.key('v', { ctrlKey: true });
  const pasted = p.stored()[1];
  assert.equal(pasted.panelKey, undefined, 'the copy goes to the main chart');
  assert.equal(p.series.attached.length, 1);

  const again = await page({ storage, expectRestored: 1 });
  const line = again.dm.getDrawings().find((d) => d.panelKey === 'rsi');
  assert.equal(line.primitive, null, 'kept without primitive until the RSI chart exists');
  again.dm.setVisibility(false);
  const rsi2 = fakeChart();
  const rsiSeries2 = fakeSeries(rsi2);
  again.dm.registerIndicatorPanelTarget('rsi', rsi2, rsiSeries2);
  assert.equal(rsiSeries2.attached.length, 0, 'hidden drawings are not attached');
  again.dm.setVisibility(true);
  assert.equal(rsiSeries2.attached.length, 1);
  assert.equal(again.series.attached.length, 1, 'the main-chart paste is restored too');
});

test('vertical lines are listed for the overlays, also from other panels, and vanish while hidden', async () => {
  const p = await page();
  p.dm.setTool('horizontal');
  p.dm.setCurrentOptions({ orientation: 'vertical' });
  assert.equal(p.dm.createHorizontalLineFromIndicatorPoint('rsi', pt(3, 10), fakeChart(), {}), null, 'no panel lines in the vertical variant');
  p.dm.createVerticalLineFromExternalPoint({ time: T0 + 5 * BAR, logical: 5, price: 49000 });
  assert.equal(p.dm.createVerticalLineFromExternalPoint({ time: null, logical: null, price: 1 }), null);
  p.click(xOf(7), yOf(48000));
  assert.deepEqual(plain(p.dm.getVerticalLines()), [
    { time: T0 + 5 * BAR, logical: 5, color: '#2b7fff', lineWidth: 2, lineStyle: 'solid' },
    { time: T0 + 7 * BAR, logical: 7, color: '#2b7fff', lineWidth: 2, lineStyle: 'solid' },
  ]);
  p.dm.setVisibility(false);
  assert.deepEqual(plain(p.dm.getVerticalLines()), []);
  assert.equal(p.series.attached.length, 0);
  p.dm.setTool('trendline');
  p.click(xOf(7), yOf(48000));
  assert.equal(p.dm.getDrawings().length, 2, 'presses do nothing while hidden');
});

test('two instances merge their writes by id: additions survive, deletions stay deleted', async () => {
  const storage = memoryStorage();
  const a = await page({ storage });
  const b = await page({ storage });
  a.dm.setTool('horizontal');
  b.dm.setTool('horizontal');
  a.click(xOf(5), yOf(49000));
  b.click(xOf(5), yOf(48000));
  const prices = (list) => list.map((r) => r.p1.price).sort();
  assert.deepEqual(prices(a.stored()), [48000, 49000], "B's save keeps A's line");
  a.dm.setTool('cursor');
  a.click(xOf(50), yOf(49000));
  a.dm.deleteSelected();
  assert.deepEqual(prices(a.stored()), [48000], "A's delete keeps B's line");
  b.click(xOf(5), yOf(47000));
  assert.deepEqual(prices(b.stored()), [47000, 48000], 'B does not bring back the line A deleted');
  assert.deepEqual(plain(b.dm.getDrawings().map((d) => d.p1.price).sort()), [47000, 48000]);
  a.w.dispatchEvent(new a.w.StorageEvent('storage', { key: KEY }));
  assert.deepEqual(plain(a.dm.getDrawings().map((d) => d.p1.price).sort()), [47000, 48000], "A picks up B's change");
  assert.equal(a.series.attached.length, 2);
  // An edit in one instance reaches the other.
  a.click(xOf(50), yOf(47000));
  a.dm.setSelectedOptions({ color: '#ff3b63' });
  b.w.dispatchEvent(new b.w.StorageEvent('storage', { key: KEY }));
  const edited = b.dm.getDrawings().find((d) => d.p1.price === 47000);
  assert.equal(edited.primitive.options().color, '#ff3b63');
  // Undoing the delete in A brings the line back for everyone.
  a.dm.undo();
  assert.deepEqual(prices(a.stored()), [47000, 48000, 49000]);
  b.click(xOf(5), yOf(46000));
  assert.deepEqual(prices(b.stored()), [46000, 47000, 48000, 49000], 'the restored line survives the other instance');
});

test('old lists without ids get the same ids in every instance and stay readable', async () => {
  const legacy = [
    { type: 'horizontal', p1: pt(5, 49000), options: { color: '#ff3b63' } },
    { type: 'trendline', p1: pt(5, 49000), p2: pt(9, 48000), options: {} },
  ];
  const storage = memoryStorage({ initial: { [KEY]: JSON.stringify(legacy) } });
  const a = await page({ storage, expectRestored: 2 });
  const b = await page({ storage, expectRestored: 2 });
  const ids = (p) => plain(p.dm.getDrawings().map((d) => d.id));
  assert.deepEqual(ids(a), ids(b));
  a.dm.setTool('horizontal');
  a.click(xOf(5), yOf(47000));
  b.dm.setTool('horizontal');
  b.click(xOf(5), yOf(46000));
  const list = JSON.parse(storage.getItem(KEY));
  assert.equal(list.length, 4, 'no duplicates of the old drawings');
  assert.ok(list.every((r) => r.type && r.id && r.p1 && r.options), 'still a plain list of drawings');
});

test('a corrupt stored list loads as empty without throwing and is kept until the user draws', async () => {
  const rows = ['{not json', '{"type":"trendline"}', '42', '[1, "x", null, {"type":"nope"}, {"type":"trendline","p1":{"price":"a"}}]'];
  for (const text of rows) {
    const storage = memoryStorage({ initial: { [KEY]: text } });
    const p = await page({ storage });
    assert.equal(p.dm.getDrawings().length, 0, text);
    p.dm.setVisibility(false);
    p.dm.setVisibility(true);
    p.dm.setTool('trendline');
    p.dm.setTool('cursor');
    assert.equal(storage.getItem(KEY), text, `${text}: untouched until a drawing is made`);
    p.dm.setTool('horizontal');
    p.click(xOf(5), yOf(49000));
    assert.equal(p.stored().length, 1, `${text}: replaced by the new list`);
  }
});

test('a half-made drawing is never stored: Ctrl+Z and Ctrl+Y in the middle take it away for good', async () => {
  for (const [k, left] of [['z', [49000]], ['y', [49000]]]) {
    const storage = memoryStorage();
    const p = await page({ storage });
    p.dm.setTool('horizontal');
    p.click(xOf(5), yOf(49000));
    p.dm.setTool('trendline');
    p.click(xOf(10), yOf(48000));
    p.key(k, { ctrlKey: true });
    const types = (list) => list.map((r) => r.type);
    assert.deepEqual(types(p.stored()), ['horizontal'], `Ctrl+${k}: the half-made line is not stored`);
    assert.deepEqual(plain(types(p.dm.getDrawings())), ['horizontal'], `Ctrl+${k}: the half-made line is gone`);
    assert.equal(p.series.attached.length, 1, `Ctrl+${k}: nor painted`);
    p.key('Escape');
    const again = await page({ storage, expectRestored: 1 });
    assert.deepEqual(plain(again.dm.getDrawings().map((d) => d.p1.price)), left, `Ctrl+${k}: after a reload`);
  }
});

test('clearing during a drawing never stores the half-made one, and undoing the clearing does not bring it back', async () => {
  const p = await page();
  p.dm.setTool('horizontal');
  p.click(xOf(5), yOf(49000));
  p.dm.setTool('fibonacci');
  p.click(xOf(10), yOf(48000));
  p.dm.clearAll();
  p.dm.undo();
  assert.deepEqual(plain(p.dm.getDrawings().map((d) => d.type)), ['horizontal']);
  assert.deepEqual(p.stored().map((r) => r.type), ['horizontal']);
  assert.equal(p.series.attached.length, 1);
});

test("undoing remove-all keeps another cell's newer drawing selectable and deletable; redo removes only what was cleared", async () => {
  const storage = memoryStorage();
  const a = await page({ storage });
  const b = await page({ storage });
  a.dm.setTool('horizontal');
  a.click(xOf(5), yOf(49000));
  a.dm.clearAll();
  b.w.dispatchEvent(new b.w.StorageEvent('storage', { key: KEY }));
  b.dm.setTool('horizontal');
  b.click(xOf(5), yOf(48000));
  a.w.dispatchEvent(new a.w.StorageEvent('storage', { key: KEY }));
  assert.equal(a.dm.getDrawings().length, 1, "A has B's line");
  a.dm.undo();
  const prices = () => plain(a.dm.getDrawings().map((d) => d.p1.price)).sort();
  assert.deepEqual(prices(), [48000, 49000], 'both lines are in the list');
  assert.equal(a.series.attached.length, 2, 'and painted once each');
  a.dm.redo();
  assert.deepEqual(prices(), [48000], "redo takes away only the cleared line; B's stays");
  assert.equal(a.series.attached.length, 1);
  a.dm.undo();
  a.dm.setTool('cursor');
  a.click(xOf(50), yOf(48000));
  assert.equal(a.dm.getSelected() && a.dm.getSelected().p1.price, 48000, "B's line can be selected");
  a.key('Delete');
  assert.deepEqual(prices(), [49000]);
  assert.equal(a.series.attached.length, 1, 'and deleted');
  assert.deepEqual(a.stored().map((r) => r.p1.price), [49000]);
});

test('a Shift+press in the middle of another drawing cancels it and starts a ruler', async () => {
  for (const t of ['trendline', 'parallel', 'fibonacci']) {
    const p = await page();
    p.dm.setTool(t);
    p.click(xOf(10), yOf(49000));
    p.click(xOf(20), yOf(41000), { shiftKey: true });
    assert.equal(p.dm.getTool(), 'ruler', t);
    assert.deepEqual(plain(p.dm.getDrawings().map((d) => d.type)), ['ruler'], `${t}: the half-made drawing is gone`);
    p.click(xOf(30), yOf(42000));
    assert.deepEqual(p.stored().map((r) => [r.type, r.p1, r.p2]), [['ruler', pt(20, 41000), pt(30, 42000)]], t);
  }
});

test('a storage write that fails is reported with the save-error message', async () => {
  const storage = memoryStorage();
  storage.setItem = () => { throw new Error('QuotaExceededError'); };
  const p = await page({ storage });
  p.dm.setTool('horizontal');
  p.click(xOf(5), yOf(49000));
  assert.ok(p.warnings.some((w) => w.startsWith('[KSV_drawingManager] Error saving drawings:') && w.includes('QuotaExceededError')), p.warnings.join('\n'));
  assert.equal(p.dm.getDrawings().length, 1, 'the drawing stays on the chart');
});

test('stored style values are kept only within the ranges their controls offer', async () => {
  const long = 'x'.repeat(1000);
  // [stored options, type, kept options]
  const rows = [
    [{ lineWidth: 1e9 }, 'horizontal', { lineWidth: 4 }],
    [{ lineWidth: -3 }, 'trendline', { lineWidth: 1 }],
    [{ lineWidth: 2.6 }, 'rectangle', { lineWidth: 3 }],
    [{ lineWidth: 'wide', color: 12, strokeColor: {} }, 'ruler', {}],
    [{ lineWidth: null, lineStyle: 'zigzag', orientation: 'diagonal' }, 'horizontal', {}],
    [{ lineStyle: 'dotted', orientation: 'vertical', color: '#ff3b63' }, 'horizontal', { lineStyle: 'dotted', orientation: 'vertical', color: '#ff3b63' }],
    [{ arrowEnd: 'both', color: long }, 'trendline', {}],
    [{ arrowEnd: 'end' }, 'trendline', { arrowEnd: 'end' }],
    [{ fontSize: 1e6, bold: 'yes' }, 'text', { fontSize: 24 }],
    [{ fontSize: 0, bold: true }, 'text', { fontSize: 12, bold: true }],
    [{ lineWidth: Infinity, evil: '<img>', __proto__x: 1 }, 'brush', {}],
  ];
  const records = rows.map(([options, type], i) => {
    const r = { id: 'r' + i, type, p1: pt(5 + i, 49000 - i * 100), p2: pt(9 + i, 48000), options };
    if (type === 'brush') r.points = [pt(1, 49000), pt(3, 48000)];
    if (type === 'text') r.text = 'y'.repeat(500);
    return r;
  });
  const storage = memoryStorage({ initial: { [KEY]: JSON.stringify(records) } });
  const p = await page({ storage, expectRestored: rows.length });
  const byId = Object.fromEntries(p.dm.getDrawings().map((d) => [d.id, d]));
  rows.forEach(([options, type, kept], i) => {
    const d = byId['r' + i];
    assert.deepEqual(plain(d.options), kept, JSON.stringify(options));
    const painted = d.primitive.options();
    if (Number.isFinite(painted.lineWidth)) assert.ok(painted.lineWidth >= 1 && painted.lineWidth <= 4, `${JSON.stringify(options)}: painted width ${painted.lineWidth}`);
    if (type === 'text') assert.equal(d.text.length, 200, 'the text is cut to what the text box takes');
  });
});
