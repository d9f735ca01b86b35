// The real shell keeps what the user arranged: RSI switched on, a dragged panel height, a moved
// panel, the theme and the price scale, set in one run through the page's own controls, are there
// again after the program is closed and started again on the same profile.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

const LAYOUT_KEY = 'ksv_terminal_layout_v1';

// Every wait polls for its signal and gives up with the name of what never came.
const PRELUDE = `
  const until = async (what, f, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = f();
      if (v) return v;
      if (Date.now() > end) throw new Error('never came: ' + what);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const frames = (n) => new Promise((resolve) => {
    const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : resolve());
    step(n);
  });
  await until('the first chart', () => window.KSV_actions && window.KSV_state && window.KSV_state.state.ui.initialLoadComplete
    && window.KSV_state.state.market.candles.length > 0 && window.KSV_actions.candleSeries);
  await until('the workspace revealed', () => {
    const overlay = document.getElementById('initialLoadingOverlay');
    return !overlay || !overlay.classList.contains('is-visible');
  });
  await frames(3);
  const arrangement = () => {
    const s = window.KSV_state.state;
    const shell = getComputedStyle(document.getElementById('shell'));
    const rsiPanel = document.getElementById('rsiPanel');
    return {
      volumeH: shell.getPropertyValue('--volumeH').trim(),
      visible: Array.from(document.querySelectorAll('.panels > .panel')).filter((p) => p.style.display !== 'none').map((p) => p.id).slice(0, 3),
      rsi: s.indicators.rsi,
      rsiShown: !!rsiPanel && rsiPanel.style.display !== 'none',
      theme: s.theme.id,
      light: document.documentElement.classList.contains('theme-light'),
      priceScaleMode: window.KSV_actions.mainChart.priceScale('right').options().mode,
      priceScaleSwitch: document.getElementById('togglePriceScaleMode').getAttribute('aria-checked'),
    };
  };
`;

const ARRANGE = `${PRELUDE}
  const before = arrangement();
  const storedBefore = localStorage.getItem(${JSON.stringify(LAYOUT_KEY)});
  document.getElementById('toggleRsi').click();
  await until('the RSI panel', () => document.getElementById('rsiPanel').style.display !== 'none');
  await frames(2);
  // The volume splitter dragged 60 px up, as a pointer would.
  const splitter = document.getElementById('splitter');
  const r = splitter.getBoundingClientRect();
  const at = (type, y) => splitter.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 7, button: 0,
    buttons: type === 'pointerup' ? 0 : 1, clientX: r.left + r.width / 2, clientY: y, isPrimary: true }));
  const y0 = r.top + r.height / 2;
  at('pointerdown', y0);
  for (let i = 1; i <= 6; i++) at('pointermove', y0 - i * 10);
  at('pointerup', y0 - 60);
  await frames(2);
  document.getElementById('moveUpRsiPanel').click();
  await frames(2);
  document.getElementById('btnTools').click();
  await until('the Config drawer', () => document.querySelector('#toolsDrawer.open'));
  document.querySelector('.theme-cat-tab[data-theme-cat="all"]').click();
  document.querySelector('.theme-swatch[data-theme="paper"]').click();
  document.getElementById('togglePriceScaleMode').click();
  await until('the saved layout', () => {
    const v = localStorage.getItem(${JSON.stringify(LAYOUT_KEY)});
    return v && JSON.parse(v).indicators.rsi === true && JSON.parse(v).panelOrder.indexOf('rsiPanel') >= 0;
  });
  await frames(3);
  return { before, storedBefore, after: arrangement() };
`;

const LOOK = `${PRELUDE}
  await frames(3);
  return arrangement();
`;

test('the layout and theme survive closing and restarting the program', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 240000 }, async () => {
  const now = Date.now();
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const exchange = await startExchangeFake({ now: () => now });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-profile-'));
  const profile = path.join(dir, 'data');
  fs.mkdirSync(profile);
  // The exchange's public interfaces come from the loopback fake, as the page's settings allow.
  const init = path.join(dir, 'exchange.js');
  fs.writeFileSync(init, `window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(exchange.restBase)};\n` +
    `window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(exchange.streamBase)};\n`);
  const shots = process.env.KSV_SCREENSHOT_DIR || dir;
  const run = (script, name) => {
    const screenshotDir = path.join(shots, name);
    fs.mkdirSync(screenshotDir, { recursive: true });
    return runShell([script], { marketBase: market.base, screenshotDir, env: { XDG_DATA_HOME: profile, KSV_TEST_INIT_SCRIPT: init }, timeoutMs: 100000 });
  };
  try {
    const [first] = await run(ARRANGE, 'workspace-first-run');
    assert.equal(first.ok, true, JSON.stringify(first));
    const { before, storedBefore, after } = first.value;
    assert.equal(storedBefore, null, 'a fresh profile has no saved layout');
    assert.equal(before.rsi, false);
    assert.equal(before.theme, 'pureGray');
    assert.equal(before.priceScaleMode, 0);
    assert.deepEqual(
      { rsi: after.rsi, rsiShown: after.rsiShown, theme: after.theme, light: after.light, priceScaleMode: after.priceScaleMode },
      { rsi: true, rsiShown: true, theme: 'paper', light: true, priceScaleMode: 1 });
    assert.deepEqual(after.visible, ['mainPanel', 'rsiPanel', 'volumePanel']);
    assert.equal(parseFloat(after.volumeH), parseFloat(before.volumeH) + 60, `volume height ${before.volumeH} -> ${after.volumeH}`);
    assert.ok(fs.existsSync(path.join(profile, 'com.kestrova.desktop')), 'the storage folder of the profile');

    const [second] = await run(LOOK, 'workspace-after-restart');
    assert.equal(second.ok, true, JSON.stringify(second));
    assert.deepEqual(second.value, after);
  } finally {
    await exchange.close();
    await market.close();
    if (!process.env.KSV_SCREENSHOT_DIR) fs.rmSync(dir, { recursive: true, force: true });
  }
});
