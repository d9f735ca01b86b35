// The large page modules are split into sibling files loaded just before them. Each listed module
// keeps publishing its global with the members it had before the split, its siblings sit right
// before it in index.html, and a sibling that fails to load leaves the module loading all the same
// (what the sibling gave is skipped, the page degrades).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadScripts, WEB } from './helpers/load-scripts.mjs';

const INDEX = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
const SCRIPTS = [...INDEX.matchAll(/<script[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1].split('?')[0])
  .filter((s) => !/^https?:/.test(s) && !s.startsWith('vendor/'));
const MARKUP = INDEX.replace(/<script[\s\S]*?<\/script>/g, '');

// Each module's members as they were before it was split; `longer`: a module still over 1,000 lines.
const MODULES = [
  {
    file: 'js/draw/manager.js', global: 'KSV_drawingManager', siblings: ['js/draw/drawing-records.js'],
    members: ['cancelDrawing', 'clearAll', 'copySelected', 'createHorizontalLineFromIndicatorPoint',
      'createVerticalLineFromExternalPoint', 'deleteSelected', 'getCurrentOptions', 'getCursorVariant', 'getDrawings',
      'getSelected', 'getTool', 'getVerticalLines', 'init', 'isVisible', 'paste', 'redo', 'registerIndicatorPanelTarget',
      'selectIndicatorDrawingAt', 'setCurrentColor', 'setCurrentOptions', 'setCursorVariant', 'setSelectedOptions',
      'setTool', 'setVisibility', 'undo'],
  },
  {
    file: 'js/data/orderbook-heatmap-data.js', global: 'KSV_orderbookHeatmapData', siblings: ['js/data/orderbook-heatmap-cache.js'],
    members: ['DEFAULT_EXCHANGE', 'blocksFor', 'computeDataQuality', 'createIdbCache', 'createOrderbookHeatmapData', 'ensureFootprintWindow',
      'estimateSizeBytes', 'footprintWindow', 'getDiagnostics', 'getFootprintRows', 'getFootprintStatus', 'getOptions',
      'getRows', 'isStarted', 'normalizeLevels', 'normalizeOptions', 'normalizeRows', 'optionsKey', 'pendingWrites',
      'reconcileRecentTail', 'refresh', 'resetDiagnostics', 'start', 'stop'],
  },
  {
    file: 'js/core/series-renderers.js', global: 'KSV_seriesRenderers', siblings: ['js/core/computed-series.js'],
    members: ['buildDisplayedCandles', 'colorWithOpacity', 'createSeriesRenderers'],
  },
  {
    file: 'js/draw/heatmap.js', global: 'KSV_heatmap', siblings: ['js/core/liquidation-heatmap-model.js'],
    members: ['DECAY_PER_CANDLE', 'LEVERAGE_LEVELS', 'LEVERAGE_PROPORTION', 'LIQUIDATION_PROPORTION', 'PLUS_TUNING',
      'VOLUME_WEIGHT', 'buildLiquidationHeatmapData', 'foldClosedCandle', 'getHeatmapRangeStepBase', 'openColumnCursor',
      'persistentBinsOf'],
  },
  {
    file: 'js/ui/replay-ui.js', global: 'KSV_replayUi', siblings: ['js/ui/replay-toolbar.js', 'js/ui/replay-date-fields.js'],
    members: ['SESSION_KEY', 'createReplayUi', 'parseSessionRecord'],
  },
  {
    file: 'js/ui/ksv-assistant.js', global: 'KSV_assistant',
    siblings: ['js/ui/assistant-helpers.js', 'js/ui/assistant-format.js', 'js/ui/assistant-chart-context.js',
      'js/ui/assistant-range.js', 'js/ui/assistant-messages.js', 'js/ui/assistant-markup.js', 'js/ui/assistant-wiring.js'],
    members: ['close', 'formatDuration', 'init', 'open'],
  },
  {
    file: 'js/core/overlay-renderers.js', global: 'KSV_overlayRenderers', siblings: ['js/core/liquidation-heatmap-painter.js'],
    members: ['createCanvasPrimitives', 'createOverlayRenderers', 'installRoundRectFallback'],
  },
  {
    file: 'js/ui/market-context.js', global: 'KSV_marketContext', siblings: ['js/ui/market-context-model.js', 'js/ui/market-context-rows.js'],
    members: ['init', 'isVisible', 'model', 'refreshNow', 'setVisible', 'syncActiveRow', 'syncUi', 'toggleVisibility',
      'updateBtcFromState'],
  },
  {
    file: 'js/core/terminal-controller.js', global: 'KSV_state', siblings: ['js/core/controller-contexts.js'],
    members: ['state'],
  },
];

// The page's scripts in index.html's order, in one jsdom window, minus the ones left out.
function loadPage(leaveOut = []) {
  const w = loadScripts([], { dom: MARKUP, fetch: () => new Promise(() => {}) });
  const failed = [];
  for (const src of SCRIPTS) {
    if (leaveOut.includes(src)) continue;
    try {
      w.__run(fs.readFileSync(path.join(WEB, src), 'utf8'), src);
    } catch (err) {
      failed.push(`${src}: ${err.message}`);
    }
  }
  return { w, failed, close: () => w.close() };
}

test('every split module sits right after its siblings and keeps the members it had', () => {
  const page = loadPage();
  try {
    for (const m of MODULES) {
      const at = SCRIPTS.indexOf(m.file);
      assert.ok(at >= 0, `${m.file} is loaded`);
      assert.deepEqual(SCRIPTS.slice(at - m.siblings.length, at), m.siblings, `${m.file}'s siblings load just before it`);
      for (const s of m.siblings) {
        const lines = fs.readFileSync(path.join(WEB, s), 'utf8').split('\n').length - 1;
        assert.ok(lines < 1000, `${s} has ${lines} lines`);
      }
      const lines = fs.readFileSync(path.join(WEB, m.file), 'utf8').split('\n').length - 1;
      if (m.siblings.length && !m.longer) assert.ok(lines < 1000, `${m.file} has ${lines} lines`);
      const g = page.w[m.global];
      assert.ok(g, `${m.global} is published`);
      assert.deepEqual(Object.keys(g).sort(), [...m.members].sort(), `${m.global}'s members`);
      for (const k of m.members) assert.notEqual(g[k], undefined, `${m.global}.${k}`);
    }
    assert.deepEqual(page.failed, []);
  } finally {
    page.close();
  }
});

test('a sibling that fails to load leaves its module loading and publishing its global', () => {
  const rows = MODULES.flatMap((m) => m.siblings.map((s) => ({ ...m, missing: s })));
  for (const row of rows) {
    const page = loadPage([row.missing]);
    try {
      assert.deepEqual(page.failed.filter((f) => f.startsWith(row.file)), [], `${row.file} without ${row.missing}`);
      assert.ok(page.w[row.global], `${row.global} without ${row.missing}`);
      // A member the sibling gave is skipped or left out, never one the module does not have.
      const extra = Object.keys(page.w[row.global]).filter((k) => !row.members.includes(k));
      assert.deepEqual(extra, [], `${row.global} without ${row.missing}`);
    } finally {
      page.close();
    }
  }
});
