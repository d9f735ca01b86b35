// The drawing tool bar, its style toolbar, the text modal and the tool shortcuts on the page's
// own markup, driving the real drawing manager over a stand-in chart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromePage, CHROME_SCRIPTS } from './helpers/chrome-page.mjs';
import { fakeChart, fakeSeries } from './helpers/drawing-chart.mjs';

const SCRIPTS = [...CHROME_SCRIPTS, 'js/utils/formatters.js', 'js/draw/drawing-records.js', 'js/draw/manager.js', 'js/draw/primitives.js', 'js/ui/drawing-sidebar.js'];

function sidebarPage({ width = 1200, storage = {} } = {}) {
  const p = chromePage({ scripts: SCRIPTS, width, storage, setup: false });
  let box = p.byId('chartMain');
  if (!box) {
    box = p.doc.createElement('div');
    box.id = 'chartMain';
    p.doc.body.appendChild(box);
  }
  const chart = fakeChart();
  const series = fakeSeries(chart);
  p.w.KSV_drawingManager.init(chart, series);
  p.w.KSV_ui.setup();
  const dm = p.w.KSV_drawingManager;
  const sb = p.w.KSV_drawingSidebar;
  const press = (key, init = {}, target = p.doc.body) => {
    const e = new p.w.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e;
  };
  const release = (key) => p.w.dispatchEvent(new p.w.KeyboardEvent('keyup', { key, code: key === ' ' ? 'Space' : '', bubbles: true }));
  const mouse = (type, x, y, init = {}) => {
    const target = type === 'mousedown' ? box : p.w;
    target.dispatchEvent(new p.w.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0, ...init }));
  };
  const clickChart = (x, y) => { mouse('mousedown', x, y); mouse('mouseup', x, y); };
  const tool = (t) => p.$(`.drawing-tool[data-tool="${t}"]`);
  return { ...p, dm, sb, press, release, clickChart, tool, chart, series };
}

test('the tool bar starts collapsed on a narrow window and open on a wide one, or as stored', () => {
  const rows = [
    // [window width, stored flag, collapsed]
    [700, null, true], [1200, null, false], [1200, '0', true], [700, '1', false],
  ];
  for (const [width, flag, collapsed] of rows) {
    const p = sidebarPage({ width, storage: flag === null ? {} : { ksv_draw_sidebar_open: flag } });
    assert.equal(p.byId('drawingSidebar').classList.contains('collapsed'), collapsed, `${width} px, stored ${flag}`);
    const toggle = p.byId('drawingSidebarToggle');
    assert.equal(toggle.getAttribute('aria-label'), collapsed ? 'Expand drawing tools' : 'Collapse drawing tools');
    const sw = p.byId('toggleDrawingSidebar');
    if (sw) assert.equal(sw.getAttribute('aria-checked'), collapsed ? 'false' : 'true', 'the Config switch shows the state');
  }
  const p = sidebarPage({ width: 1200 });
  p.byId('toggleDrawingSidebar').click();
  assert.ok(p.byId('drawingSidebar').classList.contains('collapsed'), 'the Config switch collapses it');
  assert.equal(p.storage.getItem('ksv_draw_sidebar_open'), '0');
  p.byId('drawingSidebarToggle').click();
  assert.equal(p.storage.getItem('ksv_draw_sidebar_open'), '1');
});

test('letters choose tools, a tool remembers its variant, Shift picks fixed variants; not in fields nor with Ctrl or Alt', () => {
  const p = sidebarPage();
  const rows = [
    // [key, init, tool afterwards, current options subset]
    ['t', {}, 'trendline', { arrowEnd: 'none' }],
    ['f', {}, 'fibonacci', null],
    ['c', {}, 'parallel', null],
    ['r', {}, 'ruler', null],
    ['b', {}, 'brush', { shape: 'freehand' }],
    ['B', { shiftKey: true }, 'brush', { shape: 'rectangle' }],
    ['V', { shiftKey: true }, 'horizontal', { orientation: 'vertical' }],
    ['H', { shiftKey: true }, 'horizontal', { orientation: 'horizontal' }],
    ['a', {}, 'text', null],
    ['p', {}, 'cursor', null],
    // Shift changes only R, B and H: the other letters act with it as without it.
    ['T', { shiftKey: true }, 'trendline', { arrowEnd: 'none' }],
    ['F', { shiftKey: true }, 'fibonacci', null],
    ['C', { shiftKey: true }, 'parallel', null],
    ['A', { shiftKey: true }, 'text', null],
    ['P', { shiftKey: true }, 'cursor', null],
    ['R', { shiftKey: true }, 'cursor', null],
    ['t', { ctrlKey: true }, 'cursor', null],
    ['a', { altKey: true }, 'cursor', null],
  ];
  for (const [key, init, expected, opts] of rows) {
    p.press(key, init);
    assert.equal(p.dm.getTool(), expected, `${key} ${JSON.stringify(init)}`);
    assert.equal(p.sb.currentTool(), expected);
    if (opts) for (const [k, v] of Object.entries(opts)) assert.equal(p.dm.getCurrentOptions()[k], v, `${key}: ${k}`);
  }
  p.press('t', {}, p.byId('drawColorCustom'));
  assert.equal(p.dm.getTool(), 'cursor', 'typing in a field selects nothing');
  const clicks = { btnIndicators: 0, toggleHeatmap: 0 };
  for (const id of Object.keys(clicks)) {
    let b = p.byId(id);
    if (!b) {
      b = p.doc.createElement('button');
      b.id = id;
      p.doc.body.appendChild(b);
    }
    b.addEventListener('click', (e) => { clicks[id]++; e.stopImmediatePropagation(); }, true);
  }
  p.press('i');
  p.press('I', { shiftKey: true });
  p.press('H', { shiftKey: true });
  p.press('h');
  assert.deepEqual(clicks, { btnIndicators: 2, toggleHeatmap: 1 }, 'I with or without Shift; H only without');

  p.sb.selectToolVariant('trendline', 'trendline-arrow');
  assert.equal(p.tool('trendline').getAttribute('data-tooltip'), 'Trend Line (Arrow) (T)');
  p.press('p');
  p.press('t');
  assert.equal(p.dm.getCurrentOptions().arrowEnd, 'end', 'T draws arrows again');
  assert.ok(p.tool('trendline').classList.contains('active'));
  assert.equal(p.$('.drawing-tool.active').getAttribute('data-tool'), 'trendline', 'only its button is active');
  p.press('H', { shiftKey: true });
  p.press('p');
  p.press('H', { shiftKey: true });
  assert.equal(p.dm.getCurrentOptions().orientation, 'horizontal');
});

test('Space held with a drawing tool gives the cursor until it is released', () => {
  const p = sidebarPage();
  p.press('t');
  const down = p.press(' ', { code: 'Space' });
  assert.ok(down.defaultPrevented);
  assert.equal(p.dm.getTool(), 'cursor');
  assert.equal(p.state.hotkeys.spacePanActive, true);
  assert.equal(p.state.hotkeys.spacePanPrevTool, 'trendline');
  p.press(' ', { code: 'Space', repeat: true });
  assert.equal(p.dm.getTool(), 'cursor');
  p.release(' ');
  assert.equal(p.dm.getTool(), 'trendline');
  assert.equal(p.state.hotkeys.spacePanActive, false);
  p.press('p');
  assert.equal(p.press(' ', { code: 'Space' }).defaultPrevented, false, 'with the cursor Space is left alone');
});

test('the style toolbar restyles the selected drawing, else the next one', () => {
  const p = sidebarPage();
  const toolbar = p.byId('drawingSettingsToolbar');
  assert.ok(!toolbar.classList.contains('visible'), 'hidden with the cursor');
  assert.ok(p.$('#drawColorGroup .draw-swatch[data-color="#2b7fff"]').classList.contains('active'));
  p.tool('horizontal').click();
  assert.ok(toolbar.classList.contains('visible'));
  p.$('#drawColorGroup .draw-swatch[data-color="#36d399"]').click();
  assert.equal(p.dm.getCurrentOptions().color, '#36d399');
  assert.equal(p.byId('drawColorCustom').value, '#36d399');
  p.clickChart(50, 100);
  p.tool('cursor').click();
  p.clickChart(300, 101);
  const d = p.dm.getSelected();
  assert.ok(d && toolbar.classList.contains('visible'), 'a selection shows the toolbar');
  p.$('#drawColorGroup .draw-swatch[data-color="#ff3b63"]').click();
  const width = p.byId('drawLineWidth');
  width.value = '4';
  width.dispatchEvent(new p.w.Event('change', { bubbles: true }));
  assert.equal(d.primitive.options().color, '#ff3b63');
  assert.equal(d.primitive.options().lineWidth, 4);
  assert.equal(p.dm.getCurrentOptions().color, '#36d399', 'the next drawing keeps its colour');
  assert.equal(p.dm.getCurrentOptions().lineWidth, 2);
  p.press('c', { ctrlKey: true });
  assert.equal(p.dm.getTool(), 'cursor', 'Ctrl+C copies and leaves the tool');
  p.$('#drawingSettingsToolbar [data-action="trash"]').click();
  assert.equal(p.dm.getDrawings().length, 0);
  assert.ok(!toolbar.classList.contains('visible'), 'hidden again once nothing is selected');
});

test('the text modal: spaces only cancel back to the cursor; a confirmed text keeps colour, size and weight', () => {
  const p = sidebarPage();
  const modal = p.byId('textDrawModal');
  p.press('a');
  p.clickChart(100, 100);
  assert.equal(modal.hidden, false);
  assert.equal(p.byId('textDrawTitle').textContent, 'Add Text');
  assert.equal(p.doc.activeElement, p.byId('textDrawInput'));
  p.byId('textDrawInput').value = '   ';
  p.byId('textDrawConfirmBtn').click();
  assert.equal(modal.hidden, true);
  assert.equal(p.dm.getDrawings().length, 0);
  assert.equal(p.dm.getTool(), 'cursor');

  p.press('a');
  p.clickChart(100, 100);
  p.byId('textDrawInput').value = '  Breakout ';
  p.$('#textDrawColorGroup .draw-swatch[data-color="#ffb74d"]').click();
  p.byId('textDrawFontSize').value = '20';
  p.byId('textDrawBoldBtn').click();
  p.press('Enter', {}, p.byId('textDrawInput'));
  const [d] = p.dm.getDrawings();
  assert.equal(d.text, 'Breakout');
  assert.deepEqual({ ...d.primitive.options() }, { color: '#ffb74d', fontSize: 20, bold: true });

  p.press('a');
  p.clickChart(200, 200);
  p.byId('textDrawInput').value = 'never';
  p.press('Escape', {}, p.byId('textDrawInput'));
  assert.equal(modal.hidden, true, 'Escape in the input cancels');
  assert.equal(p.dm.getDrawings().length, 1);
  assert.equal(p.dm.getTool(), 'cursor');
});

test('visibility and remove all ask first and act on the manager', async () => {
  const p = sidebarPage();
  p.press('H', { shiftKey: true });
  p.clickChart(50, 100);
  p.tool('visibility').click();
  assert.equal(p.dm.isVisible(), false);
  assert.ok(p.tool('visibility').classList.contains('active'));
  assert.ok(p.byId('drawingSidebar').classList.contains('drawings-hidden'));
  p.tool('visibility').click();
  assert.equal(p.dm.isVisible(), true);
  p.tool('trash').click();
  assert.equal(p.byId('dialogMessage').textContent, 'Remove all drawings from this chart?');
  p.byId('dialogCancelBtn').click();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(p.dm.getDrawings().length, 1);
  p.tool('trash').click();
  p.byId('dialogConfirmBtn').click();
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(p.dm.getDrawings().length, 0);
});
