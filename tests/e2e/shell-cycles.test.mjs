// The cycle comparison in the real program under the C.UTF-8 system locale (WebKitGTK then reports the
// browser language "C"): the panel opens right beside the chart stack and its chart paints its
// lines and its price axis, read from the canvases.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { HAVE_HARNESS, runShell, exchangeInitScript } from './helpers/shell-harness.mjs';

test('the cycle comparison draws its lines beside the chart stack in the real program', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 150000 }, async () => {
  const now = Date.now();
  const market = await startMarketServer({ handler: marketHandler({ now }) });
  const exchange = await startExchangeFake({ now: () => now });
  const shots = process.env.KSV_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-shots-'));
  try {
    const [line] = await runShell([`
      const wait = async (ok, what) => {
        const deadline = Date.now() + 30000;
        while (!ok()) {
          if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
          await new Promise((r) => setTimeout(r, 50));
        }
      };
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await wait(() => window.KSV_actions && window.KSV_actions.candleSeries && window.KSV_actions.candleSeries.data().length > 0, 'candles');
      document.getElementById('btnCycles').click();
      await wait(() => document.querySelector('#cyclesPopover.open .cycles-item'), 'the cycles drawer');
      document.querySelector('.cycles-item[data-cycle-slug="from-low-to-low-comparison"]').click();
      await wait(() => { const s = document.querySelector('.cycles-slot__state'); return s && s.hidden; }, 'the cycle data');
      document.getElementById('btnCyclesDrawerClose').click();
      await frames();
      await frames();
      const colours = [[0x4f, 0x7c, 0xff], [0x27, 0xcf, 0xb0], [0xd6, 0x6b, 0xda], [0xff, 0x9b, 0x4a]];
      const chartEl = document.getElementById('cyclesChart-from-low-to-low-comparison');
      const box = chartEl.getBoundingClientRect();
      const lines = colours.map(() => 0);
      let axis = 0;
      for (const c of chartEl.querySelectorAll('canvas')) {
        const r = c.getBoundingClientRect();
        if (!c.width || !c.height) continue;
        const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const isPane = r.width > box.width / 2 && r.height > box.height / 2;
        const isPriceAxis = !isPane && r.height > box.height / 2 && r.right >= box.right - 1;
        for (let i = 0; i < data.length; i += 4) {
          if (isPane) {
            colours.forEach(([R, G, B], k) => {
              if (Math.abs(data[i] - R) < 24 && Math.abs(data[i + 1] - G) < 24 && Math.abs(data[i + 2] - B) < 24) lines[k]++;
            });
          } else if (isPriceAxis && data[i + 3] > 0 && data[i] + data[i + 1] + data[i + 2] > 200) axis++;
        }
      }
      const rect = (id) => {
        const el = document.getElementById(id);
        const b = el.getBoundingClientRect();
        return el.getClientRects().length ? { left: b.left, right: b.right, width: b.width } : null;
      };
      return { language: navigator.language, lines, axis, main: rect('main'), shell: rect('shell'), panel: rect('cyclesPanel'), watchlist: rect('marketContextPanel') };
    `], {
      marketBase: market.base,
      screenshotDir: shots,
      env: { LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', LANGUAGE: '', KSV_TEST_INIT_SCRIPT: exchangeInitScript(exchange), KSV_TEST_WINDOW_SIZE: '1600x1000' },
    });
    assert.equal(line.ok, true, JSON.stringify(line));
    const v = line.value;
    assert.equal(v.language, 'C', 'the case this test is about');
    assert.ok(v.lines.every((n) => n > 50), `pixels per cycle line: ${v.lines}`);
    assert.ok(v.axis > 200, `price-axis text pixels: ${v.axis}`);
    assert.ok(Math.abs(v.panel.width - 0.46 * v.main.width) <= 1, JSON.stringify(v));
    assert.ok(Math.abs(v.panel.left - v.shell.right - 10) <= 1, JSON.stringify(v));
    assert.equal(v.watchlist, null);
  } finally {
    await market.close();
    await exchange.close();
  }
});
