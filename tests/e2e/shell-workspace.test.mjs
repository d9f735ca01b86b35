// The real program keeps what the user arranged: a panel switched on, a dragged height and the
// theme, set in one run, are there again after the program is closed and started again on the
// same profile.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

const READY = `
  const deadline = Date.now() + 30000;
  const ready = () => window.KSV_actions && window.KSV_state && window.KSV_state.state.ui.initialLoadComplete;
  while (!ready() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  const seen = () => {
    const s = window.KSV_state.state;
    return {
      rsi: s.indicators.rsi,
      rsiShown: document.getElementById('rsiPanel').style.display !== 'none',
      volumeH: getComputedStyle(document.getElementById('shell')).getPropertyValue('--volumeH').trim(),
      theme: s.theme.id,
      light: document.documentElement.classList.contains('theme-light'),
    };
  };
`;

test('the layout and the theme survive closing and restarting the program', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 240000 }, async () => {
  const market = await startMarketServer({ handler: marketHandler({ now: Date.now() }) });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-profile-'));
  try {
    const [first] = await runShell([`${READY}
      const before = seen();
      const s = window.KSV_state.state;
      s.indicators.rsi = true;
      window.KSV_actions.applyIndicatorsUi();
      window.KSV_actions.applyDerivativePanelsVisibility();
      document.getElementById('shell').style.setProperty('--volumeH', '210px');
      window.KSV_actions.schedulePersistLayout();
      const select = document.getElementById('themeSelect');
      select.value = 'light';
      select.dispatchEvent(new Event('change', { bubbles: true }));
      const saved = Date.now() + 5000;
      while (!(localStorage.getItem('ksv_terminal_layout_v1') || '').includes('"rsi":true') && Date.now() < saved) {
        await new Promise((r) => setTimeout(r, 50));
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { before, after: seen(), stored: !!localStorage.getItem('ksv_terminal_layout_v1') };
    `], { marketBase: market.base, env: { XDG_DATA_HOME: profile } });
    assert.equal(first.ok, true, JSON.stringify(first));
    assert.deepEqual(first.value.before, { rsi: false, rsiShown: false, volumeH: '140px', theme: 'pureGray', light: false });
    assert.deepEqual(first.value.after, { rsi: true, rsiShown: true, volumeH: '210px', theme: 'light', light: true });
    assert.equal(first.value.stored, true);

    const [second] = await runShell([`${READY}
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return seen();
    `], { marketBase: market.base, env: { XDG_DATA_HOME: profile } });
    assert.equal(second.ok, true, JSON.stringify(second));
    assert.deepEqual(second.value, { rsi: true, rsiShown: true, volumeH: '210px', theme: 'light', light: true });
  } finally {
    await market.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
});
