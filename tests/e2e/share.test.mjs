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
    await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.ui.initialLoadComplete
      && !document.querySelector('.initial-loading-overlay.is-visible'), null, { timeout: 30000 });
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

// Each panel carries a probe canvas of its own colour over its whole box; in the image every row
// of the stack must hold the colour of the panel the screen shows there, so a panel scrolled
// under the pinned price or time-axis panel of a paged stack does not show through.
test('the image of a paged stack shows each panel where the screen shows it, none under the pinned panels', { timeout: 120000 }, async () => {
  const t = await openTerminalSite({ viewport: { width: 1600, height: 1000 } });
  try {
    const page = await t.browser.context.newPage();
    await page.goto(`${t.site.url}/`);
    await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.ui.initialLoadComplete
      && !document.querySelector('.initial-loading-overlay.is-visible'), null, { timeout: 30000 });
    const switches = ['toggleOpenInterest', 'toggleFunding', 'toggleVolatility', 'toggleLiquidations', 'toggleRsi', 'toggleMacd',
      'toggleMayerMultiple', 'toggleDominance', 'toggleCvd', 'toggleTakerDelta', 'toggleCvdChange', 'toggleTakerBuyRatio',
      'toggleLongShort', 'toggleFearGreed', 'toggleEtf', 'toggleNupl', 'toggleMvrv'];
    await page.evaluate((ids) => { for (const id of ids) document.getElementById(id).click(); }, switches);
    await page.waitForFunction((n) => {
      const stack = document.querySelector('#shell .panels');
      const shown = Array.from(stack.children).filter((el) => el.classList.contains('panel') && getComputedStyle(el).display !== 'none');
      return shown.length >= n && stack.classList.contains('is-paged');
    }, switches.length + 1);
    const r = await page.evaluate(async () => {
      const frame = () => new Promise((done) => requestAnimationFrame(done));
      const stack = document.querySelector('#shell .panels');
      const panels = Array.from(stack.children).filter((el) => el.classList.contains('panel') && getComputedStyle(el).display !== 'none');
      panels.forEach((el, i) => {
        const cv = document.createElement('canvas');
        cv.className = 'probe';
        cv.width = 8;
        cv.height = 8;
        cv.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;pointer-events:none;';
        const c = cv.getContext('2d');
        c.fillStyle = `rgb(${40 + i * 10}, 200, 77)`;
        c.fillRect(0, 0, 8, 8);
        el.appendChild(cv);
      });
      // Half-way down the stack, on a row stop, and at its end.
      const out = [];
      for (const where of [0.5, 1]) {
        stack.scrollTop = Math.round((stack.scrollHeight - stack.clientHeight) * where);
        for (let i = 0; i < 4; i++) await frame();
        const sb = stack.getBoundingClientRect();
        const x = Math.round(sb.left + sb.width * 0.4);
        const screen = [];
        for (let y = Math.ceil(sb.top) + 2; y < sb.bottom - 2; y += 3) {
          const hit = document.elementFromPoint(x, y);
          const panel = hit && hit.closest('.panel');
          const box = panel && panel.getBoundingClientRect();
          if (!panel || y < box.top + 3 || y > box.bottom - 3) continue;
          screen.push([y, panels.indexOf(panel)]);
        }
        const bmp = await createImageBitmap(await window.KSV_share.capture());
        const cv = new OffscreenCanvas(bmp.width, bmp.height);
        const c = cv.getContext('2d');
        c.drawImage(bmp, 0, 0);
        const scale = bmp.width / sb.width;
        const wrong = [];
        for (const [y, i] of screen) {
          const px = c.getImageData(Math.round((x - sb.left) * scale), Math.round((y - sb.top + 44) * scale), 1, 1).data;
          const seen = px[1] === 200 && px[2] === 77 ? (px[0] - 40) / 10 : -1;
          if (seen !== i) wrong.push([y, panels[i].id, seen >= 0 ? panels[seen].id : `${px[0]},${px[1]},${px[2]}`]);
        }
        out.push({ scrollTop: stack.scrollTop, rows: screen.length, wrong: wrong.slice(0, 12), wrongCount: wrong.length });
      }
      return out;
    });
    for (const at of r) {
      assert.ok(at.scrollTop > 0 && at.rows > 200, `the stack is scrolled and sampled: ${JSON.stringify(at)}`);
      assert.equal(at.wrongCount, 0, `the image shows the panel the screen shows on every row: ${JSON.stringify(at)}`);
    }
    await page.close();
  } finally {
    await t.close();
  }
});
