// The host side of a walk run in Chromium (helpers/walk-kit.mjs): the page asks through
// window.__ksvHostCall(op, ...args) for real pointer and keyboard input, a window size or a
// screenshot, saved as <name>.png in `shots`.
import path from 'node:path';

// `onLog` hears every line the page logs (a walk's steps).
export function exposeHostInput(page, shots, onLog) {
  return page.exposeFunction('__ksvHostCall', async (op, ...a) => {
    if (op === 'click') await page.mouse.click(a[0], a[1]);
    else if (op === 'move') await page.mouse.move(a[0], a[1]);
    else if (op === 'drag') {
      await page.mouse.move(a[0], a[1]);
      await page.mouse.down();
      await page.mouse.move(a[2], a[3], { steps: 8 });
      await page.mouse.up();
    } else if (op === 'wheel') {
      await page.mouse.move(a[0], a[1]);
      await page.mouse.wheel(0, a[2]);
    } else if (op === 'type') await page.keyboard.type(a[0]);
    else if (op === 'press') await page.keyboard.press(a[0]);
    else if (op === 'resize') await page.setViewportSize({ width: a[0], height: a[1] });
    else if (op === 'shot') await page.screenshot({ path: path.join(shots, `${a[0]}.png`), timeout: 15000 }).catch(() => {});
    else if (op === 'log') {
      if (onLog) onLog(a[0]);
      if (process.env.KSV_SESSION_LOG) process.stderr.write(`${a[0]}\n`);
    }
    return true;
  });
}
