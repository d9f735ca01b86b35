// The page's own tooltips stay whole inside the window, in Chromium at the program's smallest
// window and at its opening size: for the controls nearest the window's edges, the box that shows
// on hover lies inside the viewport, beside its control rather than over it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook, openQuietTerminal } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const VIEWPORTS = [{ width: 1024, height: 640 }, { width: 1600, height: 1000 }];

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ viewport: VIEWPORTS[0] });
  await quietLiveBook(fixtures.browser.context);
  await stubMissingOptionalScripts(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

// Drags the drawing style toolbar by its grip until its bottom-right corner sits 2 px inside the
// workspace's, as a user parks it there.
async function parkToolbarBottomRight(page) {
  await page.click('.drawing-tool[data-tool="trendline"]');
  await page.locator('#drawingSettingsToolbar.visible').waitFor();
  const [grip, bar, area] = await page.evaluate(() => ['drawToolbarGrip', 'drawingSettingsToolbar']
    .map((id) => document.getElementById(id).getBoundingClientRect().toJSON())
    .concat(document.getElementById('drawingSettingsToolbar').offsetParent.getBoundingClientRect().toJSON()));
  const from = { x: grip.x + grip.width / 2, y: grip.y + grip.height / 2 };
  const dx = area.right - 2 - bar.right;
  const dy = Math.min(area.bottom, await page.evaluate(() => innerHeight)) - 2 - bar.bottom;
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx, from.y + dy, { steps: 4 });
  await page.mouse.up();
}

// Opens the Config drawer and scrolls its body until the label sits on the body's lower edge, as
// far as the body scrolls.
async function configLabelAtBottom(page, text) {
  await page.click('#btnTools');
  await page.waitForSelector('#toolsDrawer.open');
  await page.waitForFunction(() => document.getElementById('toolsDrawer').getAnimations().every((a) => a.playState !== 'running'));
  await page.evaluate((t) => {
    const body = document.querySelector('#toolsDrawer .tools-drawer-body');
    const label = [...body.querySelectorAll('[data-tooltip]')].find((el) => el.textContent === t);
    body.scrollTop += label.getBoundingClientRect().bottom - body.getBoundingClientRect().bottom + 2;
  }, text);
}

const CASES = [
  // [control, how it gets where it is, its selector, the side the box must take or null: the
  // others take whichever side has room, which the window's size decides]
  ['the drawing sidebar\'s last tool', null, '.drawing-tool[data-tool="trash"]', 'right'],
  ['the Delete button of the style toolbar parked in the workspace\'s bottom-right corner', parkToolbarBottomRight,
    '#drawingSettingsToolbar [data-action="trash"]', null],
  ['the Config drawer\'s last chart switch, scrolled down to the drawer\'s lower edge', (page) => configLabelAtBottom(page, 'Sync liquidation palette with theme'),
    '#toolsDrawer .tools-label[data-tooltip^="Automatically synchronize"]', null],
];

const shownTooltip = (page) => page.evaluate(() => {
  const box = document.querySelector('[role="tooltip"]:not([hidden])');
  if (!box || getComputedStyle(box).visibility === 'hidden' || !box.getClientRects().length) return null;
  return { text: box.textContent, rect: box.getBoundingClientRect().toJSON() };
});

test('tooltips of the controls nearest the window\'s edges lie whole inside the window, beside their control', async () => {
  for (const viewport of VIEWPORTS) {
    const { page, errors } = await openQuietTerminal(fixtures);
    try {
      await page.setViewportSize(viewport);
      await page.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [viewport.width, viewport.height]);
      await settlePaints(page);
      for (const [name, prepare, selector, side] of CASES) {
        const label = `${viewport.width}x${viewport.height}, ${name}`;
        await page.mouse.move(viewport.width / 2, 2);
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        if (prepare) await prepare(page);
        const anchor = page.locator(selector);
        const text = await anchor.getAttribute('data-tooltip');
        const at = await anchor.boundingBox();
        await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
        await page.waitForFunction((t) => {
          const box = document.querySelector('[role="tooltip"]:not([hidden])');
          return box && box.textContent === t && getComputedStyle(box).visibility !== 'hidden';
        }, text, { polling: 'raf', timeout: 10000 });
        const shown = await shownTooltip(page);
        const { rect } = shown;
        assert.ok(rect.width > 0 && rect.height > 0, label);
        assert.ok(rect.left >= 0 && rect.top >= 0 && rect.right <= viewport.width && rect.bottom <= viewport.height,
          `${label}: ${JSON.stringify(rect)} lies inside ${viewport.width}x${viewport.height}`);
        const still = await anchor.boundingBox();
        const overlaps = rect.left < still.x + still.width && still.x < rect.right && rect.top < still.y + still.height && still.y < rect.bottom;
        assert.equal(overlaps, false, `${label}: the box leaves its control visible`);
        if (side === 'right') assert.ok(rect.left >= still.x + still.width, `${label}: right of the control`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  }
});

const tooltipText = (page) => page.evaluate(() => {
  const box = document.querySelector('[role="tooltip"]:not([hidden])');
  return box && getComputedStyle(box).visibility !== 'hidden' ? box.textContent : null;
});
const untilTooltip = (page, text) => page.waitForFunction(
  (t) => {
    const box = document.querySelector('[role="tooltip"]:not([hidden])');
    return (box && getComputedStyle(box).visibility !== 'hidden' ? box.textContent : null) === t;
  }, text, { polling: 'raf', timeout: 10000 });
const frames = (page, n) => page.evaluate((k) => new Promise((done) => {
  const next = (left) => (left ? requestAnimationFrame(() => next(left - 1)) : done());
  next(k);
}), n);

test('the box shows on hover and on keyboard focus, and goes with the pointer, a press, Escape or a scroll', async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    const ruler = '.drawing-tool[data-tool="ruler"]';
    const away = async () => {
      const chart = await page.locator('#chartMain').boundingBox();
      await page.mouse.move(chart.x + chart.width / 2, chart.y + chart.height / 2);
    };
    await page.hover(ruler);
    await untilTooltip(page, 'Ruler (R / Shift+Click)');
    await away();
    await untilTooltip(page, null);

    // A press takes it away, and the focus the click gives the tool does not bring it back.
    await page.hover(ruler);
    await untilTooltip(page, 'Ruler (R / Shift+Click)');
    await page.mouse.down();
    assert.equal(await tooltipText(page), null, 'gone at the press');
    await page.mouse.up();
    await frames(page, 3);
    assert.equal(await tooltipText(page), null, 'not back after the click');
    await page.keyboard.press('Escape');

    await away();
    await page.hover(ruler);
    await untilTooltip(page, 'Ruler (R / Shift+Click)');
    await page.keyboard.press('Escape');
    await untilTooltip(page, null);

    // The keyboard walks the tools with their tooltips.
    await away();
    await page.focus('.drawing-tool[data-tool="fibonacci"]');
    await page.keyboard.press('Tab');
    await untilTooltip(page, 'Parallel Channel (C)');
    await page.keyboard.press('Tab');
    await untilTooltip(page, 'Ruler (R / Shift+Click)');
    await page.evaluate(() => document.activeElement.blur());
    await untilTooltip(page, null);

    // Scrolling the drawer under a shown box takes it away (the label that comes under the
    // pointer may show its own).
    await page.click('#btnTools');
    await page.waitForSelector('#toolsDrawer.open');
    const label = page.locator('#toolsDrawer .tools-label[data-tooltip^="Show or hide the chart grid"]');
    await label.scrollIntoViewIfNeeded();
    await label.hover();
    await untilTooltip(page, 'Show or hide the chart grid lines.');
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => {
      const box = document.querySelector('[role="tooltip"]:not([hidden])');
      return !box || box.textContent !== 'Show or hide the chart grid lines.';
    }, null, { polling: 'raf', timeout: 10000 });
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
