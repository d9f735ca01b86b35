// The footer's connection status in the real program (WebKitGTK, through the test harness) while
// the window switches to two charts and back: the cells stream in place of the window's own
// chart, so the label reads "Live data" in every frame, and so it does on the way back. An episode
// in one cell reads "Replay" until its Exit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import os from 'node:os';
import { HAVE_HARNESS, runShell, exchangeInitScript } from './helpers/shell-harness.mjs';

const SHOTS = process.env.KSV_SCREENSHOT_DIR || os.tmpdir();

test('switching the real window to two charts and back never reads "Offline" while the cells stream', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 180000 }, async () => {
  const market = await startMarketServer({ handler: marketHandler() });
  const exchange = await startExchangeFake();
  try {
    const [line] = await runShell([`
      const until = async (ok, what) => {
        const deadline = Date.now() + 60000;
        while (!ok()) {
          if (Date.now() > deadline) throw new Error('never: ' + what);
          await new Promise((r) => requestAnimationFrame(r));
        }
      };
      const label = () => document.getElementById('systemStatusLabel').textContent;
      const open = (w) => { const s = w && w.KSV_state && w.KSV_state.state; return !!(s && s.ui.initialLoadComplete && s.live.ws && s.live.ws.readyState === 1); };
      const cellsOpen = (n) => { const f = Array.from(document.querySelectorAll('#multiGrid iframe')); return f.length === n && f.every((x) => open(x.contentWindow)); };
      const sample = async (act, done, what, end = 'Live data') => {
        const seen = [label()];
        act();
        await until(() => { const l = label(); if (l !== seen[seen.length - 1]) seen.push(l); return done() && l === end; }, what);
        return seen;
      };
      await until(() => open(window) && label() === 'Live data', 'the window live');
      const toGrid = await sample(() => document.querySelector('#layoutSwitch .layout-opt[data-layout="2"]').click(), () => cellsOpen(2), 'two cells live');
      // The two cells as the trader sees them once their loaders are gone, kept for looking over.
      await until(() => Array.from(document.querySelectorAll('#multiGrid iframe')).every((f) => {
        const o = f.contentDocument.getElementById('initialLoadingOverlay');
        return o && f.contentWindow.getComputedStyle(o).visibility === 'hidden';
      }), 'the cells shown');
      const shot = (id, name) => new Promise((r) => { window.__ksvHostOpDone = (i, ok) => r(ok); (window.__ksvHostOps = window.__ksvHostOps || []).push({ id, op: 'shot', name }); });
      await shot(1, 'ksv-grid-status');
      // An episode in the first cell: the footer says so until that cell's Exit.
      const cell = document.querySelector('#multiGrid iframe').contentWindow;
      const replaying = () => cell.KSV_actions.getState().replay.active;
      const press = async (sel) => { await until(() => cell.document.querySelector(sel), sel); cell.document.querySelector(sel).click(); };
      await press('#btnReplay');
      await press('[data-historic-preset="covid-crash"]');
      await press('[data-historic-timeframe="4h"]');
      await until(() => !cell.document.getElementById('replayStartBtn').disabled, 'a start chosen');
      const replay = await sample(() => cell.document.getElementById('replayStartBtn').click(), replaying, 'the footer reading Replay', 'Replay');
      await shot(2, 'ksv-grid-replay-status');
      const exit = await sample(() => cell.document.getElementById('replayExitBtn').click(), () => !replaying(), 'the cell live again');
      const back = await sample(() => document.querySelector('#layoutSwitch .layout-opt[data-layout="1"]').click(), () => open(window), 'the window live again');
      return { toGrid, replay, exit, back };
    `], {
      marketBase: market.base,
      screenshotDir: SHOTS,
      timeoutMs: 170000,
      env: { KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange, ''), KSV_TEST_WINDOW_SIZE: '1600x1000', KSV_TEST_HOST_OPS: '1' },
    });
    assert.equal(line.ok, true, JSON.stringify(line).slice(0, 2000));
    assert.deepEqual(line.value, { toGrid: ['Live data'], replay: ['Live data', 'Replay'], exit: ['Replay', 'Live data'], back: ['Live data'] });
  } finally {
    await exchange.close();
    await market.close();
  }
});
