// The sign-in overlay's links read clearly in every theme preset: in Chromium, each preset chosen
// through the page's own theme select, each link's colour against the dialog's surface by the
// WCAG contrast ratio; and the top bar's avatar initial on its badge likewise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, stubMissingOptionalScripts, quietLiveBook, openQuietTerminal } from './helpers/terminal-site.mjs';

const LINKS = [
  ['#authMetaHelpLink', 'Forgot your password?'],
  ['#authMetaPrimary', 'Create account'],
];
// Normal-size text (12px and 13px here) needs 4.5:1.
const MIN_CONTRAST = 4.5;

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ viewport: { width: 1400, height: 900 } });
  await quietLiveBook(fixtures.browser.context);
  await stubMissingOptionalScripts(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

const channel = (c) => {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};
const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// A preset chosen through the page's own theme select, as a user picks it.
async function chooseTheme(page, id) {
  await page.evaluate((value) => {
    const select = document.getElementById('themeSelect');
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }, id);
  await page.waitForFunction((value) => window.KSV_actions.getState().theme.id === value, id);
}

// The dialog's surface and each link's text laid over it, as the screen shows them: the page's
// canvas resolves every colour syntax the style can compute (color-mix gives color(srgb ...)).
function painted(selectors) {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  const SENTINEL = 'rgb(1, 2, 3)';
  const fill = (colour) => {
    g.fillStyle = SENTINEL;
    g.fillStyle = colour;
    if (g.fillStyle === '#010203' && colour !== SENTINEL) throw new Error(`the canvas cannot read ${colour}`);
    g.fillRect(0, 0, 1, 1);
  };
  const read = () => [...g.getImageData(0, 0, 1, 1).data];
  const surface = getComputedStyle(document.querySelector('#authOverlay .auth-modal')).backgroundColor;
  g.clearRect(0, 0, 1, 1);
  fill(surface);
  const back = read();
  return {
    surface,
    back,
    links: selectors.map((sel) => {
      const el = document.querySelector(sel);
      const colour = getComputedStyle(el).color;
      fill(surface);
      fill(colour);
      return { sel, text: el.textContent.trim(), colour, shown: read(), visible: el.getClientRects().length > 0 };
    }),
  };
}

test('the sign-in links keep a contrast of at least 4.5:1 on the dialog in every theme preset', async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    const presets = await page.evaluate(() => Object.keys(window.KSV_theme.THEME_PRESETS));
    const offered = await page.evaluate(() => [...document.getElementById('themeSelect').options].map((o) => o.value));
    // "default" is the dark preset under another name and is not offered.
    assert.deepEqual([...offered].sort(), presets.filter((id) => id !== 'default').sort());
    await page.click('#loginBtnTopbar');
    await page.waitForSelector('#authOverlay .auth-modal', { state: 'visible' });
    const failures = [];
    for (const id of offered) {
      await chooseTheme(page, id);
      const seen = await page.evaluate(painted, LINKS.map(([sel]) => sel));
      assert.equal(seen.back[3], 255, `${id}: the dialog's surface is opaque (${seen.surface})`);
      for (const [sel, text] of LINKS) {
        const link = seen.links.find((l) => l.sel === sel);
        assert.equal(link.text, text);
        assert.ok(link.visible, `${id}: ${text} is shown`);
        const ratio = contrast(link.shown, seen.back);
        if (ratio < MIN_CONTRAST) failures.push(`${id}: "${text}" ${link.colour} on ${seen.surface} is ${ratio.toFixed(2)}:1`);
      }
    }
    assert.deepEqual(failures, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// The top bar's avatar initial over its badge, the badge over the top bar, as the screen shows them.
function avatarPainted() {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  const fill = (colour) => { g.fillStyle = colour; g.fillRect(0, 0, 1, 1); };
  const read = () => [...g.getImageData(0, 0, 1, 1).data];
  const profile = document.getElementById('userProfileTopbar');
  profile.style.display = 'flex';
  const avatar = document.getElementById('userAvatar');
  const layers = [];
  for (let el = avatar; el; el = el.parentElement) layers.unshift(getComputedStyle(el).backgroundColor);
  g.clearRect(0, 0, 1, 1);
  fill(getComputedStyle(document.body).backgroundColor);
  for (const colour of layers) fill(colour);
  const back = read();
  fill(getComputedStyle(document.getElementById('userAvatarInitial') || avatar).color);
  return { back, shown: read(), layers };
}

test('the avatar initial in the top bar keeps a contrast of at least 4.5:1 in every theme preset', async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    const offered = await page.evaluate(() => [...document.getElementById('themeSelect').options].map((o) => o.value));
    const failures = [];
    for (const id of offered) {
      await chooseTheme(page, id);
      const seen = await page.evaluate(avatarPainted);
      const ratio = contrast(seen.shown, seen.back);
      if (ratio < MIN_CONTRAST) failures.push(`${id}: ${ratio.toFixed(2)}:1 (${seen.layers.join(' / ')})`);
    }
    assert.deepEqual(failures, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
