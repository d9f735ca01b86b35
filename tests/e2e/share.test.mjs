// The share menu's image in Chromium: the panel stack under a 44 px header, at the device pixel ratio.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { openTerminalSite } from './helpers/terminal-site.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';

test('the chart image holds the panel stack under its header; the link names the chart', { timeout: 90000 }, async () => {
  const t = await openTerminalSite({ viewport: { width: 1200, height: 800 } });
  try {
    const page = await t.browser.context.newPage();
    await page.goto(`${t.site.url}/`);
    await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.ui.initialLoadComplete, null, { timeout: 30000 });
    const r = await page.evaluate(async () => {
      const blob = await window.KSV_share.capture();
      const bmp = await createImageBitmap(blob);
      const box = document.querySelector('#shell .panels').getBoundingClientRect();
      const bytes = new Uint8Array(await blob.arrayBuffer());
      return { w: bmp.width, h: bmp.height, boxW: Math.round(box.width), boxH: Math.round(box.height),
        png: Array.from(bytes.slice(0, 4)),
        link: window.KSV_share.shareLink() };
    });
    assert.equal(r.w, r.boxW);
    assert.equal(r.h, r.boxH + 44);
    assert.deepEqual(r.png, [0x89, 0x50, 0x4e, 0x47]);
    assert.match(r.link, /\?gt_share=1&gt_symbol=BTCUSDT&gt_tf=4h$/);
    const full = await page.evaluate(async () => {
      const b = await window.KSV_share.capture();
      const u = new Uint8Array(await b.arrayBuffer());
      let s = '';
      for (let i = 0; i < u.length; i += 8192) s += String.fromCharCode(...u.subarray(i, i + 8192));
      return btoa(s);
    });
    fs.writeFileSync(`${SHOTS}/share-image.png`, Buffer.from(full, 'base64'));
    await page.close();
  } finally {
    await t.close();
  }
});
