import { OFFLINE_SERVICE_NOISE } from './helpers/browser.mjs';
// The real page in Chromium against loopback fixtures: it loads every present module cleanly with
// the library and fonts from its own origin, the start-up probe reports, and the design tokens of
// both themes and of every preset resolve as the stylesheets and the theme module intend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite } from './helpers/terminal-site.mjs';

let fixtures;
let site;
let browser;

before(async () => {
  fixtures = await openTerminalSite();
  ({ site, browser } = fixtures);
});

after(async () => {
  await fixtures?.close();
});

async function openPage(query = '') {
  const page = await browser.context.newPage();
  const errors = [];
  const warnings = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && !OFFLINE_SERVICE_NOISE.test(m.text())) errors.push(`${m.text()} @ ${m.location()?.url ?? ''}`);
    if (m.type() === 'warning') warnings.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e?.stack || e)));
  // A script path without a file is answered with the page itself: name it.
  page.on('response', (r) => {
    if (r.request().resourceType() === 'script' && r.headers()['content-type'] !== 'text/javascript') {
      errors.push(`script ${r.url()} answered as ${r.headers()['content-type']}`);
    }
  });
  // Each test starts from defaults: a theme stored by an earlier test would be restored at start.
  await page.addInitScript(() => { try { localStorage.clear(); sessionStorage.clear(); } catch { /* none */ } });
  await page.goto(`${site.url}/${query}`, { waitUntil: 'load' });
  await page.waitForLoadState('networkidle');
  return { page, errors, warnings };
}

// On a loopback page the live order-book stream tries its local development address.
const LIVE_BOOK_ORIGIN = 'http://127.0.0.1:3055';

test('the page loads every present module without a console error and nothing from outside', async () => {
  const { page, errors } = await openPage('?perf=1');
  try {
    const state = await page.evaluate(async () => {
      await Promise.all([
        document.fonts.load('400 16px Inter'), document.fonts.load('700 16px Inter'),
        document.fonts.load('500 16px "Space Grotesk"'), document.fonts.load('700 16px "Space Grotesk"'),
      ]);
      const scripts = [...document.querySelectorAll('script[src]')].map((s) => s.src);
      const entries = performance.getEntriesByType('resource');
      return {
        origin: location.origin,
        scripts,
        resourceOrigins: [...new Set(entries.map((e) => new URL(e.name).origin))],
        // The account service is the page's own (a build setting, its placeholder here): signed
        // out the page still asks it for the public lists.
        services: [window.WP_BASE || 'https://account.kestrova.invalid'].map((u) => new URL(u).origin),
        fontsReady: ['400 16px Inter', '700 16px Inter', '500 16px "Space Grotesk"', '700 16px "Space Grotesk"'].map((f) => document.fonts.check(f)),
        loadedFaces: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`),
        library: typeof window.LightweightCharts?.createChart,
        globals: ['KSV_constants', 'KSV_storagePolicy', 'KSV_api', 'KSV_theme', 'KSV_fmt', 'KSV_colors'].filter((g) => !window[g]),
      };
    });
    assert.deepEqual(errors, [], 'console errors');
    assert.equal(state.library, 'function');
    assert.deepEqual(state.globals, []);
    assert.deepEqual(state.fontsReady, [true, true, true, true]);
    for (const face of ['Inter 400', 'Inter 700', 'Space Grotesk 500', 'Space Grotesk 700']) assert.ok(state.loadedFaces.includes(face), face);
    const fromOutside = state.resourceOrigins.filter((o) => o !== state.origin && !exchangeOrigins().includes(o) && o !== LIVE_BOOK_ORIGIN
      && !state.services.includes(o));
    assert.deepEqual(fromOutside, []);

    // Every script element was fetched from this server (the file list itself is checked in tests/web).
    const served = new Map(site.requests.map((r) => [r.url, r]));
    for (const src of state.scripts) {
      const rel = new URL(src).pathname + new URL(src).search;
      assert.ok(served.has(rel), `${rel} requested`);
    }
    const fontRequests = site.requests.filter((r) => r.url.startsWith('/vendor/fonts/')).map((r) => r.url);
    assert.ok(fontRequests.includes('/vendor/fonts/inter-latin-400-normal.woff2'));
    assert.ok(fontRequests.includes('/vendor/fonts/space-grotesk-latin-700-normal.woff2'));
    browser.guard.assertNoOutsideRequests();
  } finally {
    await page.close();
  }
});

// Every new size of a family the machine lacks costs the engine a lookup per missing name, so the
// charts' axis text is drawn from a face the page serves, loaded before the first axis text.
test('the charts draw their first axis text in the served face of their font', async () => {
  const page = await browser.context.newPage();
  try {
    await page.addInitScript(() => {
      window.__axisText = [];
      const fill = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (...args) {
        if (window.__axisText.length < 5) {
          const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'DejaVu Sans');
          window.__axisText.push({ font: this.font, faces: faces.map((f) => `${f.weight} ${f.status}`) });
        }
        return fill.apply(this, args);
      };
    });
    await page.goto(`${site.url}/`, { waitUntil: 'load' });
    await page.waitForFunction(() => window.__axisText.length >= 5, null, { timeout: 30000 });
    const seen = await page.evaluate(() => ({
      axisText: window.__axisText,
      family: window.KSV_constants.CHART_FONT_FAMILY,
      mainChart: window.KSV_actions.mainChart.options().layout.fontFamily,
    }));
    assert.match(seen.family, /^"DejaVu Sans", /);
    assert.equal(seen.mainChart, seen.family);
    for (const t of seen.axisText) {
      assert.ok(t.font.includes('DejaVu Sans'), t.font);
      assert.ok(t.faces.includes('400 loaded'), `${t.font}: ${t.faces.join(', ')}`);
    }
    const fontRequests = site.requests.filter((r) => r.url.startsWith('/vendor/fonts/dejavu-sans-')).map((r) => r.url);
    assert.ok(fontRequests.includes('/vendor/fonts/dejavu-sans-latin-400-normal.woff2'));
  } finally {
    await page.close();
  }
});

// The exchange hosts the page calls directly, answered here by the loopback fake.
function exchangeOrigins() {
  return ['https://fapi.binance.com', 'wss://fstream.binance.com'];
}

test('scripts, styles, fonts and the library are typed as the shell types them', async () => {
  const checks = [
    ['/js/core/constants.js?v=3#x', 'text/javascript'],
    ['/css/variables.css', 'text/css'],
    ['/vendor/lightweight-charts.standalone.production.js', 'text/javascript'],
    ['/vendor/fonts/inter-latin-400-normal.woff2', 'font/woff2'],
    ['/css/variables%2Ecss', 'text/css'],
    ['/', 'text/html'],
    ['/api/assistant', 'text/html'],
    ['/Logo.PNG', 'text/html'],
  ];
  for (const [target, type] of checks) {
    const res = await fetch(`${site.url}${target}`);
    assert.equal(res.status, 200, target);
    assert.equal(res.headers.get('content-type'), type, target);
  }
  const post = await fetch(`${site.url}/api/market/graphtide-candles`, { method: 'POST', body: '{}' });
  assert.equal(post.headers.get('content-type'), 'text/html', 'only GET reaches the market relay');
});

test('the start-up probe reports marks, resources and long tasks with perf=1 only', async () => {
  const on = await openPage('?perf=1');
  const off = await openPage('');
  try {
    const report = await on.page.evaluate(() => window.KSV_startupPerf.report());
    assert.equal(report.enabled, true);
    assert.equal(report.marks['document-start'] >= 0, true);
    assert.equal(report.longTaskObserverSupported, true);
    assert.ok(report.resources.scriptResources > 0);
    assert.ok(report.resources.stylesheetResources > 0);
    assert.ok(report.resources.relevant.entries.some((e) => e.name.includes('lightweight-charts')));
    const offReport = await off.page.evaluate(() => window.KSV_startupPerf.report());
    assert.deepEqual({ ...offReport }, { enabled: false, marks: {}, resources: null, longTaskObserverSupported: false, longTasks: [] });
  } finally {
    await on.page.close();
    await off.page.close();
  }
});

test('embedded and screenshot modes in the real parser', async () => {
  const rows = [
    ['?shot=1&indicators=rsi,%20macd,,', { embed: true, cls: true, indicators: ['rsi', 'macd'] }],
    ['?embed=1&chrome=full', { embed: true, cls: false, indicators: null }],
    ['?embed=true', { embed: false, cls: false, indicators: null }],
  ];
  for (const [query, want] of rows) {
    const { page } = await openPage(query);
    try {
      const got = await page.evaluate(() => ({
        embed: window.KSV_embedMode,
        cls: document.documentElement.classList.contains('is-embed'),
        indicators: window.KSV_screenshotMode ? window.KSV_screenshotMode.indicators : null,
      }));
      assert.deepEqual(got, want, query);
    } finally {
      await page.close();
    }
  }
});

// Base tokens of both themes, as the stylesheets declare them ("" for the light theme: no override).
const BASE_TOKENS = {
  '--bg': ['#020305', '#ffffff'],
  '--bg-elevated': ['#06080b', '#f7f9fb'],
  '--panel': ['rgba(11, 14, 18, .94)', 'rgba(255, 255, 255, .98)'],
  '--panel-strong': ['#0b0e12', '#ffffff'],
  '--panel-border': ['rgba(166, 177, 194, .14)', 'rgba(30, 41, 59, .14)'],
  '--hairline': ['rgba(166, 177, 194, .09)', 'rgba(30, 41, 59, .08)'],
  '--surface': ['rgba(11, 14, 18, .88)', 'rgba(255, 255, 255, .88)'],
  '--surface-hover': ['rgba(15, 19, 24, .94)', '#ffffff'],
  '--inset-bg': ['rgba(0, 0, 0, .35)', 'rgba(48, 76, 108, .055)'],
  '--hover-overlay': ['rgba(200, 230, 255, .04)', 'rgba(32, 77, 124, .06)'],
  '--popover-bg': ['rgba(11, 14, 18, .97)', 'rgba(255, 255, 255, .98)'],
  '--text': ['#f2f5f8', '#031021'],
  '--text-strong': ['#ffffff', '#020a15'],
  '--muted': ['#8c98a8', '#475569'],
  '--muted-strong': ['#b2bcc8', '#33415a'],
  '--accent': ['#0b69ff', ''],
  '--accent-strong': ['#0956d1', ''],
  '--accent-soft': ['rgba(11, 105, 255, .14)', ''],
  '--accent-glow': ['rgba(11, 105, 255, .2)', ''],
  '--premium': ['#f4b000', ''],
  '--premium-soft': ['rgba(244, 176, 0, .12)', ''],
  '--ok': ['#4caf50', ''],
  '--danger': ['#ff5f56', ''],
  '--body-bg': [
    'radial-gradient(1200px 600px at 85% 85%, rgba(180, 220, 255, .04), transparent 65%), linear-gradient(135deg, #020305 0%, #06080b 52%, #020305 100%)',
    'radial-gradient(900px 520px at 56% -8%, rgba(64, 139, 222, .08), transparent 62%), linear-gradient(135deg, #ffffff 0%, #f7f9fb 55%, #ffffff 100%)',
  ],
  '--topbar-bg': ['linear-gradient(180deg, rgba(11, 14, 18, .98), rgba(2, 3, 5, .96))', 'linear-gradient(180deg, rgba(255, 255, 255, .94), rgba(247, 249, 251, .94))'],
  '--shell-bg': ['rgba(2, 3, 5, .68)', 'rgba(255, 255, 255, .82)'],
  '--leftbar-bg': ['rgba(2, 3, 5, .68)', 'rgba(255, 255, 255, .82)'],
  '--hud-bg': ['rgba(2, 3, 5, .75)', 'rgba(255, 255, 255, .78)'],
  '--toast-bg': ['rgba(2, 3, 5, .85)', 'rgba(255, 255, 255, .92)'],
  '--shadow': ['0 11px 35px rgba(0, 0, 0, .24)', '0 9px 24px rgba(39, 59, 83, .08)'],
  '--shadow-popover': ['0 9px 25px rgba(0, 0, 0, .24)', '0 9px 24px rgba(39, 59, 83, .08)'],
  '--shadow-modal': ['0 16px 45px rgba(0, 0, 0, .34)', '0 15px 40px rgba(39, 59, 83, .11)'],
  '--auth-overlay-bg': ['rgba(2, 3, 5, .88)', 'rgba(39, 59, 83, .32)'],
  '--auth-modal-bg': ['#0b0e12', '#ffffff'],
  '--chrome-bg': ['#040608', '#f6f9fc'],
  '--chrome-surface': ['linear-gradient(180deg, rgba(17, 22, 28, .96), rgba(8, 11, 15, .96))', 'linear-gradient(180deg, rgba(255, 255, 255, .96), rgba(246, 249, 252, .96))'],
  '--chrome-surface-strong': ['linear-gradient(180deg, rgba(11, 14, 18, .985), rgba(4, 6, 9, .98))', 'linear-gradient(180deg, rgba(255, 255, 255, .99), rgba(240, 245, 250, .98))'],
  '--chrome-surface-hover': ['linear-gradient(180deg, rgba(24, 30, 38, .98), rgba(12, 15, 21, .98))', 'linear-gradient(180deg, rgba(255, 255, 255, 1), rgba(236, 242, 248, .98))'],
  '--chrome-border': ['rgba(255, 255, 255, .08)', 'rgba(25, 43, 63, .14)'],
  '--chrome-border-soft': ['rgba(255, 255, 255, .04)', 'rgba(25, 43, 63, .08)'],
  '--chrome-text': ['#f5fbff', '#071521'],
  '--chrome-muted': ['rgba(214, 226, 238, .72)', 'rgba(39, 60, 82, .68)'],
  '--chrome-accent': ['#55d5ff', '#0b69ff'],
  '--chrome-accent-soft': ['rgba(85, 213, 255, .16)', 'rgba(11, 105, 255, .12)'],
  '--chrome-accent-strong': ['#eaf6ff', '#084fbf'],
  '--chrome-shadow': ['0 20px 48px rgba(0, 0, 0, .34)', '0 16px 34px rgba(39, 59, 83, .12)'],
  '--radius-sm': ['6px', ''],
  '--radius-md': ['10px', ''],
  '--radius-lg': ['16px', ''],
  '--font-body': ['"Inter", ui-sans-serif, system-ui, -apple-system, "Segoe UI", Roboto, Arial, sans-serif', ''],
  '--font-display': ['"Space Grotesk", "Inter", ui-sans-serif, system-ui, sans-serif', ''],
  '--drawer-w-sm': ['360px', ''],
  '--drawer-w-md': ['420px', ''],
  '--drawer-w-lg': ['560px', ''],
  '--drawer-header-h': ['44px', ''],
  '--drawer-motion': ['.16s cubic-bezier(.2, .8, .2, 1)', ''],
  '--dw-radius': ['8px', ''],
  '--dw-radius-sm': ['6px', ''],
  '--dw-mono': ['"JetBrains Mono", "SFMono-Regular", ui-monospace, Menlo, Consolas, monospace', ''],
};

// Derived colour tokens: [token, dark rule, light rule]. ['into', p]: p% text into bg;
// ['over', p]: p% text over transparent; ['same', token]: the resolved value of another token.
const DERIVED = [
  ['--dw-bg', ['into', 3], ['into', 0]],
  ['--dw-card', ['into', 4.5], ['into', 2]],
  ['--dw-field', ['into', 6], ['into', 0]],
  ['--dw-border', ['over', 8], ['over', 9]],
  ['--dw-border-strong', ['over', 15], ['over', 17]],
  ['--dw-text', ['into', 100], ['into', 100]],
  ['--dw-text-2', ['into', 80], ['into', 78]],
  ['--dw-muted', ['into', 56], ['into', 56]],
  ['--dw-label', ['into', 42], ['into', 46]],
  ['--dw-hover', ['over', 5], ['over', 4]],
  ['--dw-active', ['over', 9.5], ['over', 7.5]],
  ['--dw-primary-bg', ['into', 100], ['into', 100]],
  ['--dw-primary-text', ['into', 0], ['into', 0]],
  ['--dw-toggle-on', ['over', 42], ['over', 62]],
  ['--nav-user-bg', ['same', '--hover-overlay'], ['same', '--hover-overlay']],
  ['--nav-user-hover', ['same', '--surface-hover'], ['same', '--surface-hover']],
];
const CHROME = [
  ['--cr-border', ['same', '--dw-border'], ['same', '--dw-border']],
  ['--cr-bg', ['same', '--dw-bg'], ['same', '--dw-bg']],
  ['--cr-fg', ['into', 66], ['into', 72]],
  ['--cr-strong', ['into', 100], ['into', 100]],
  ['--cr-muted', ['same', '--dw-label'], ['same', '--dw-muted']],
  ['--cr-hover', ['same', '--dw-hover'], ['same', '--dw-hover']],
  ['--cr-active', ['same', '--dw-active'], ['same', '--dw-active']],
  ['--cr-divider', ['over', 11], ['over', 11]],
  ['--cr-ok', ['hex', '#4ade80'], ['hex', '#16a34a']],
  ['--cr-down', ['hex', '#ff6b62'], ['hex', '#dc2626']],
];

// Runs in the page: resolved token texts, and the colours that tokens resolve to on a probe
// element (on the root for the base and drawer tokens, inside the top bar for the chrome ones).
function readTokens({ base, derived, chrome }) {
  const root = document.documentElement;
  const style = getComputedStyle(root);
  const text = {};
  for (const t of base) text[t] = style.getPropertyValue(t).trim();
  const resolve = (host, tokens) => {
    const out = {};
    for (const t of tokens) {
      const probe = document.createElement('i');
      probe.style.color = `var(${t})`;
      host.appendChild(probe);
      out[t] = getComputedStyle(probe).color;
      probe.remove();
    }
    return out;
  };
  const bar = document.createElement('header');
  bar.className = 'topbar';
  bar.style.display = 'none';
  document.body.appendChild(bar);
  const colours = { ...resolve(document.body, [...derived, '--text', '--bg', '--hover-overlay', '--surface-hover']), ...resolve(bar, chrome) };
  bar.remove();
  return {
    text,
    colours,
    chevron: style.getPropertyValue('--dw-chevron').trim(),
    crMono: getComputedStyle(document.querySelector('.footer') || root).getPropertyValue('--cr-mono').trim(),
    inline: root.getAttribute('style') || '',
    light: root.classList.contains('theme-light'),
  };
}

const norm = (s) => s.replace(/\s+/g, ' ').trim().toLowerCase();

function parseColour(s) {
  let m = /^rgba?\(([^)]+)\)$/.exec(s);
  if (m) {
    const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  }
  m = /^color\(srgb ([^)]+)\)$/.exec(s);
  if (m) {
    const [r, g, b, a = 1] = m[1].split(/[\s/]+/).filter(Boolean).map(Number);
    return { r: r * 255, g: g * 255, b: b * 255, a };
  }
  m = /^#([0-9a-f]{6})$/i.exec(s);
  if (m) {
    const n = parseInt(m[1], 16);
    return { r: n >> 16, g: (n >> 8) & 255, b: n & 255, a: 1 };
  }
  throw new Error(`unparsed colour ${s}`);
}

// color-mix in sRGB: premultiplied by alpha, as the engine mixes.
function mix(c1, p, c2) {
  const a = c1.a * p + c2.a * (1 - p);
  if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
  const ch = (k) => (c1[k] * c1.a * p + c2[k] * c2.a * (1 - p)) / a;
  return { r: ch('r'), g: ch('g'), b: ch('b'), a };
}

function expectColour(rule, colours) {
  const text = parseColour(colours['--text']);
  const bg = parseColour(colours['--bg']);
  const [kind, arg] = rule;
  if (kind === 'into') return mix(text, arg / 100, bg);
  if (kind === 'over') return mix(text, arg / 100, { r: 0, g: 0, b: 0, a: 0 });
  if (kind === 'same') return parseColour(colours[arg]);
  return parseColour(arg);
}

function assertColour(actual, expected, what) {
  const a = parseColour(actual);
  const close = ['r', 'g', 'b'].every((k) => Math.abs(a[k] - expected[k]) <= 1.5) && Math.abs(a.a - expected.a) <= 0.01;
  assert.ok(close, `${what}: ${actual} vs ${JSON.stringify(expected)}`);
}

function assertDerived(tokens, themeIndex, label) {
  for (const [name, ...rules] of [...DERIVED, ...CHROME]) {
    assertColour(tokens.colours[name], expectColour(rules[themeIndex], tokens.colours), `${label} ${name}`);
  }
}

const readArgs = {
  base: Object.keys(BASE_TOKENS),
  derived: DERIVED.map(([t]) => t),
  chrome: CHROME.map(([t]) => t),
};

test('the dark and light token sets resolve as declared, derived tokens included', async () => {
  const { page } = await openPage('');
  try {
    await page.evaluate(() => window.KSV_theme.applyTheme('dark', {}));
    const dark = await page.evaluate(readTokens, readArgs);
    await page.evaluate(() => document.documentElement.classList.add('theme-light'));
    const light = await page.evaluate(readTokens, readArgs);
    await page.evaluate(() => document.documentElement.classList.remove('theme-light'));
    const back = await page.evaluate(readTokens, readArgs);

    for (const [token, [d, l]] of Object.entries(BASE_TOKENS)) {
      assert.equal(norm(dark.text[token]), norm(d), `dark ${token}`);
      assert.equal(norm(light.text[token]), norm(l || d), `light ${token}`);
    }
    assertDerived(dark, 0, 'dark');
    assertDerived(light, 1, 'light');
    assert.deepEqual(back, dark, 'removing theme-light restores every dark value');
    assert.match(dark.chevron, /^url\("data:image\/svg\+xml,.*stroke='%238a8a93'.*stroke-width='1\.4'/);
    assert.equal(norm(dark.crMono), norm('"JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, Consolas, monospace'));
  } finally {
    await page.close();
  }
});

test('every preset sets its tokens over its base theme and switching back restores the stylesheet', async () => {
  const { page } = await openPage('');
  try {
    await page.evaluate(() => window.KSV_theme.applyTheme('dark', {}));
    const dark = await page.evaluate(readTokens, readArgs);
    await page.evaluate(() => window.KSV_theme.applyTheme('light', {}));
    const light = await page.evaluate(readTokens, readArgs);
    const presets = await page.evaluate(() => JSON.parse(JSON.stringify(window.KSV_theme.THEME_PRESETS)));

    for (const [id, preset] of Object.entries(presets)) {
      const applied = await page.evaluate((i) => window.KSV_theme.applyTheme(i, {}), id);
      const got = await page.evaluate(readTokens, readArgs);
      const baseTheme = presets[applied].base === 'light' ? light : dark;
      assert.equal(got.light, presets[applied].base === 'light', `${id} light switch`);
      for (const token of Object.keys(BASE_TOKENS)) {
        let want = preset.cssVars[token] ?? (id === 'default' ? dark.text[token] : baseTheme.text[token]);
        want = want.replace(/var\((--[a-z-]+)\)/g, (_, ref) => got.text[ref]); // computed values are substituted
        assert.equal(norm(got.text[token]), norm(want), `${id} ${token}`);
      }
      assertDerived(got, presets[applied].base === 'light' ? 1 : 0, id);
    }

    await page.evaluate(() => window.KSV_theme.applyTheme('synthwave', {}));
    const synth = await page.evaluate(readTokens, readArgs);
    assert.equal(synth.text['--accent'], '#ff3fa4');
    assert.equal(synth.text['--chrome-accent'], '#55d5ff', 'the chrome accent follows only the base theme');

    await page.evaluate(() => window.KSV_theme.applyTheme('dark', {}));
    assert.deepEqual(await page.evaluate(readTokens, readArgs), dark);
  } finally {
    await page.close();
  }
});

test('colours the page parser resolves and tokens read back', async () => {
  const { page } = await openPage('');
  try {
    const got = await page.evaluate(() => {
      const c = window.KSV_colors;
      window.KSV_theme.applyTheme('dark', {}); // a fresh profile starts on another preset
      return {
        named: c.parseColorToRgba('red'),
        hsl: c.parseColorToRgba('hsl(120, 100%, 25%)'),
        transparent: c.parseColorToRgba('transparent'),
        bogus: c.parseColorToRgba('not a colour'),
        accent: c.getCssVar('--accent'),
        missing: c.getCssVar('--no-such-token'),
      };
    });
    assert.deepEqual(got, {
      named: { r: 255, g: 0, b: 0, a: 1 },
      hsl: { r: 0, g: 128, b: 0, a: 1 },
      transparent: { r: 0, g: 0, b: 0, a: 0 },
      bogus: { r: 0, g: 0, b: 0, a: 1 },
      accent: '#0b69ff',
      missing: '',
    });
  } finally {
    await page.close();
  }
});
