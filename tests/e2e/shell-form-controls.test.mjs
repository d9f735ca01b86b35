// The select boxes the engine draws itself, in the real window: under the dark theme the drawing
// style bar's line width box is dark behind its light text, not the toolkit's light default.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { decodePng } from './helpers/png.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';

const SHOW_STYLE_BAR = `
  const deadline = Date.now() + 30000;
  while (!(window.KSV_actions && !document.querySelector('.initial-loading-overlay.is-visible')) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 't', bubbles: true }));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const r = document.getElementById('drawLineWidth').getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height, ratio: window.devicePixelRatio || 1 };
`;

test('the drawing style bar\'s select boxes are dark under the dark theme', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 180000 }, async () => {
  const shots = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-form-controls-'));
  const [line] = await runShell([SHOW_STYLE_BAR], { screenshotDir: shots });
  assert.equal(line.ok, true, JSON.stringify(line));
  const { x, y, w, h, ratio } = line.value;
  assert.ok(w > 0 && h > 0, JSON.stringify(line.value));
  const img = decodePng(fs.readFileSync(path.join(shots, 'load-0.png')));
  // The box's fill, left of the arrow and clear of the text: its mean brightness.
  let sum = 0;
  let n = 0;
  for (let py = Math.round((y + 3) * ratio); py < Math.round((y + h - 3) * ratio); py++) {
    for (let px = Math.round((x + w * 0.55) * ratio); px < Math.round((x + w * 0.7) * ratio); px++) {
      const [r, g, b] = img.pixel(px, py);
      sum += (r + g + b) / 3;
      n++;
    }
  }
  assert.ok(n > 0);
  assert.ok(sum / n < 90, `the box is dark: mean brightness ${Math.round(sum / n)}`);
});
