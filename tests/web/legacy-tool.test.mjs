// The controller's older two-click tool: which tool lets the main overlay take the pointer, and
// two presses on it making a trend or ruler drawing for the overlay renderer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const TOOL = { PAN: 'pan', TREND: 'trend', RULER: 'ruler' };

function rig() {
  const w = loadScripts(['js/core/engine-context.js', 'js/core/legacy-tool.js'], { dom: '<!DOCTYPE html><html><body><canvas id="overlay"></canvas></body></html>' });
  const overlay = w.document.getElementById('overlay');
  overlay.getBoundingClientRect = () => ({ left: 100, top: 50, width: 800, height: 400 });
  const state = { tool: TOOL.PAN, drawings: [], inProgress: { type: 'trend', a: { time: 1, price: 1 } } };
  let sidebar = 'cursor';
  let redraws = 0;
  const tool = w.KSV_legacyTool.createLegacyTool({
    state, TOOL, overlay,
    mainChart: { timeScale: () => ({ coordinateToTime: (x) => 1000 + x }) },
    candleSeries: { coordinateToPrice: (y) => 50000 - y },
    sidebarTool: () => sidebar,
    scheduleRedraw: () => { redraws++; },
  });
  tool.bind();
  const press = (x, y) => overlay.dispatchEvent(new w.MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 }));
  return { w, overlay, state, tool, press, setSidebar: (t) => { sidebar = t; }, redraws: () => redraws };
}

test('the overlay takes the pointer only for the two-click tool, and not while a sidebar tool is armed', () => {
  // [legacy tool, sidebar tool, overlay pointer-events]
  const rows = [
    ['pan', 'cursor', 'none'],
    ['trend', 'cursor', 'auto'],
    ['ruler', 'cursor', 'auto'],
    ['trend', 'trendline', 'none'],
    ['ruler', 'horizontal', 'none'],
    ['pan', 'brush', 'none'],
    ['pencil', 'cursor', 'none'],
  ];
  for (const [legacy, sidebar, expected] of rows) {
    const r = rig();
    r.setSidebar(sidebar);
    r.tool.setActiveTool(legacy);
    assert.equal(r.overlay.style.pointerEvents, expected, `${legacy} with ${sidebar}`);
    assert.equal(r.state.tool, legacy === 'pencil' ? 'pan' : legacy, 'an unknown tool is the pan tool');
    assert.equal(r.state.inProgress, null, 'choosing a tool drops the drawing being placed');
    assert.ok(r.redraws() > 0);
  }
  // A later check (each network load makes one) follows the sidebar.
  const r = rig();
  r.tool.setActiveTool('trend');
  r.setSidebar('fibonacci');
  r.tool.updateOverlayPointerEvents();
  assert.equal(r.overlay.style.pointerEvents, 'none');
  r.setSidebar('cursor');
  r.tool.updateOverlayPointerEvents();
  assert.equal(r.overlay.style.pointerEvents, 'auto');
});

test('two presses make a trend, then a ruler; the pan tool ignores presses', () => {
  const r = rig();
  r.tool.setActiveTool('pan');
  r.press(200, 150);
  assert.equal(r.state.inProgress, null);
  r.tool.setActiveTool('trend');
  r.press(200, 150);
  assert.deepEqual(plain(r.state.inProgress), { type: 'trend', a: { time: 1100, price: 49900 } });
  r.press(300, 250);
  r.tool.setActiveTool('ruler');
  r.press(150, 60);
  r.press(160, 70);
  assert.deepEqual(plain(r.state.drawings), [
    { type: 'trend', a: { time: 1100, price: 49900 }, b: { time: 1200, price: 49800 } },
    { type: 'ruler', a: { time: 1050, price: 49990 }, b: { time: 1060, price: 49980 } },
  ]);
  assert.equal(r.state.inProgress, null);
});
