// Custom indicators and signal markers in Chromium against the loopback account service: a saved
// indicator shows in the first extra slot with the values its script returns, a signal script puts
// arrows on the right candles, and switching the indicator off gives the slot back.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite } from './helpers/terminal-site.mjs';
import { startAccountServer } from '../fixtures/account-server.mjs';

const SHOTS = process.env.KSV_SHOTS_DIR || '/tmp';
const ROUTE = '/wp-json/kestrova/v1/templates';

const RECORDS = [
  { id: 41, name: 'RSI copy', data: { indicator: { code: "return [{ name: 'RSI copy', type: 'line', data: api.candles.map((c) => c.rsi || null) }];" } } },
  { id: 42, name: 'Every tenth', data: { code: "return api.candles.map((c, i) => (i % 10 === 0 ? 'buy' : i % 10 === 5 ? 'sell' : null));" } },
  // A rule set of the web strategy builder: sell at every local top of the close, buy at every low.
  { id: 43, name: 'Turns', data: { rules: [
    { indicator: 'close', condition: 'peak', value: '', signal: 'sell', isCombined: false },
    { indicator: 'close', condition: 'valley', value: '', signal: 'buy', isCombined: false },
  ] } },
];
const PUBLIC = [{ id: 90, name: '<img src=x onerror="window.__pwned=1">', code: 'return [{ data: api.candles.map(() => 1) }];', author_name: 'eve', favorites: 3 }];

// The look of a list switch beside a switch button of the same container, off and on: track size,
// shape, colours and border, and the knob's colour and place.
function switchLooks(label) {
  const look = (track) => {
    const t = getComputedStyle(track);
    const k = getComputedStyle(track, '::after');
    return [t.width, t.height, t.borderRadius, t.backgroundColor, t.backgroundImage, t.borderTopColor, t.borderTopWidth,
      k.width, k.height, k.top, k.left, k.backgroundColor, k.transform];
  };
  const input = label.querySelector('input');
  const was = input.checked;
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'ind-toggle';
  button.style.transition = 'none';
  label.querySelector('.toggle-slider').style.transition = 'none';
  label.after(button);
  const out = {};
  for (const on of [false, true]) {
    input.checked = on;
    button.classList.toggle('active', on);
    out[on ? 'on' : 'off'] = { list: look(label.querySelector('.toggle-slider')), button: look(button),
      inputShown: getComputedStyle(input).opacity !== '0' };
  }
  button.remove();
  input.checked = was;
  return out;
}

let t;
let account;
test.before(async () => {
  t = await openTerminalSite({ viewport: { width: 1400, height: 1000 } });
  account = await startAccountServer({
    tls: false,
    origins: [new URL(t.site.url).origin],
    routes: {
      [`GET ${ROUTE}`]: (req, { user }) => (user ? { status: 200, body: RECORDS } : { status: 401, body: { code: 'rest_forbidden' } }),
      [`GET ${ROUTE}/shared`]: () => ({ status: 200, body: [] }),
      'GET /wp-json/kestrova/v1/indicators/public': () => ({ status: 200, body: PUBLIC }),
    },
  });
});
test.after(async () => {
  await account?.close?.();
  if (t) await t.close();
});

test('a saved indicator fills slot 1, a signal script marks candles, off releases the slot', { timeout: 90000 }, async () => {
  const session = account.createSession();
  await t.browser.context.addCookies([account.browserCookie(session)]);
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript((base) => {
    window.WP_BASE = base;
    localStorage.setItem('ksv_community_scripts_active_v1', JSON.stringify(['own:42']));
  }, account.base);
  await page.goto(`${t.site.url}/`);
  await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.ui.initialLoadComplete, null, { timeout: 30000 });

  // Markers of the active signal source, on every tenth candle (buy) and the fifth after it (sell).
  await page.waitForFunction(() => (window.KSV_actions.candleSeries.markers() || []).length > 0, null, { timeout: 20000 });
  const marks = await page.evaluate(() => {
    const candles = window.KSV_state.state.market.candles;
    return window.KSV_actions.candleSeries.markers().map((m) => [candles.findIndex((c) => c.time === m.time) % 10, m.shape, m.color, m.text]);
  });
  assert.ok(marks.length >= 10);
  for (const m of marks) {
    assert.ok((m[0] === 0 && m[1] === 'arrowUp') || (m[0] === 5 && m[1] === 'arrowDown'), JSON.stringify(m));
    assert.equal(m[2], '#2b7fff');
    assert.equal(m[3], 'Every tenth');
  }

  await page.evaluate(() => {
    const panels = window.KSV_communityPanels;
    const render = panels.renderSeries;
    window.__rendered = [];
    panels.renderSeries = function (id, series, candles) {
      window.__rendered.push({ id, data: series[0].data, rsi: candles.map((c) => c.rsi || null) });
      return render.apply(this, arguments);
    };
  });
  await page.click('#btnIndicators');
  await page.waitForSelector('#communityIndicatorsList [data-community-indicator-toggle-id="41"]', { state: 'attached', timeout: 20000 });
  assert.equal(await page.evaluate(() => document.querySelector('#communityDiscoverList img')), null);
  assert.equal(await page.evaluate(() => document.querySelector('#communityDiscoverList .community-row-name').textContent),
    '<img src=x onerror="window.__pwned=1"> by eve');
  // In the drawer skin of the indicators popover the list switch is drawn as its other switches.
  const drawerLooks = await page.evaluate(`(${switchLooks})(document.querySelector('#communityIndicatorsList label.toggle-switch'))`);
  for (const state of ['off', 'on']) {
    assert.deepEqual(drawerLooks[state].list, drawerLooks[state].button, state);
    assert.equal(drawerLooks[state].inputShown, false, 'no plain check box shows');
  }
  assert.equal(drawerLooks.on.list[0], '36px');
  assert.notDeepEqual(drawerLooks.on.list, drawerLooks.off.list);
  await page.evaluate(() => document.querySelector('[data-community-indicator-toggle-id="41"]').click());
  await page.waitForFunction(() => window.__rendered.length > 0, null, { timeout: 20000 });
  const r = await page.evaluate(() => window.__rendered[0]);
  assert.equal(r.id, '41');
  assert.deepEqual(r.data, r.rsi);
  assert.ok(r.data.filter((v) => v !== null).length > 100);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('communityPanel1')).display !== 'none'), true);
  assert.equal(await page.evaluate(() => window.KSV_communityPanels.getSlotIdByIndex(0)), '41');
  await page.screenshot({ path: `${SHOTS}/custom-indicator-slot.png` });

  await page.evaluate(() => document.querySelector('[data-community-indicator-toggle-id="41"]').click());
  assert.equal(await page.evaluate(() => window.KSV_communityPanels.getSlotIdByIndex(0)), null);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('ksv_community_indicators_active_v1'))), []);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test('the top-bar button opens the signal markers; a rule set switched on there marks its candles', { timeout: 90000 }, async () => {
  const session = account.createSession();
  await t.browser.context.addCookies([account.browserCookie(session)]);
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript((base) => {
    window.WP_BASE = base;
    localStorage.setItem('ksv_community_scripts_active_v1', '[]');
  }, account.base);
  await page.goto(`${t.site.url}/`);
  await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.ui.initialLoadComplete, null, { timeout: 30000 });

  const button = page.locator('#btnSignalMarkers');
  await button.waitFor({ state: 'visible' });
  assert.equal(await button.getAttribute('title'), 'Signal markers');
  assert.equal(await button.getAttribute('aria-label'), 'Signal markers');
  assert.equal(await button.locator('svg').count(), 1, 'the button shows its icon');
  await button.click();
  const popover = page.locator('#signalMarkersPopover');
  await popover.waitFor({ state: 'visible' });
  assert.equal(await popover.locator('.tools-popover-title').textContent(), 'Signal markers');
  const row = popover.locator('.community-row', { hasText: 'Turns (yours)' });
  await row.waitFor({ state: 'visible', timeout: 20000 });
  assert.equal(await button.evaluate((b) => b.classList.contains('active')), true);
  await page.screenshot({ path: `${SHOTS}/signal-markers-popover.png` });
  const popoverLooks = await row.locator('label.toggle-switch').evaluate((label, src) => (0, eval)(`(${src})`)(label), switchLooks.toString());
  for (const state of ['off', 'on']) {
    assert.deepEqual(popoverLooks[state].list, popoverLooks[state].button, state);
    assert.equal(popoverLooks[state].inputShown, false, 'no plain check box shows');
  }
  assert.equal(popoverLooks.off.list[0], '34px');
  await row.locator('label.toggle-switch').click();
  assert.equal(await row.locator('input').isChecked(), true);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('ksv_community_scripts_active_v1'))), ['43']);

  await page.waitForFunction(() => (window.KSV_actions.candleSeries.markers() || []).length > 0, null, { timeout: 20000 });
  const check = await page.evaluate(() => {
    const candles = window.KSV_state.state.market.candles;
    const marks = window.KSV_actions.candleSeries.markers();
    const kind = (i) => {
      if (i <= 0 || i >= candles.length - 1) return null;
      const [p, c, n] = [candles[i - 1].close, candles[i].close, candles[i + 1].close];
      return p < c && c > n ? 'peak' : p > c && c < n ? 'valley' : null;
    };
    const expected = candles.map((_, i) => kind(i)).filter(Boolean).length;
    return {
      expected,
      marks: marks.map((m) => {
        const i = candles.findIndex((c) => c.time === m.time);
        return { kind: kind(i), shape: m.shape, position: m.position, text: m.text, color: m.color };
      }),
    };
  });
  assert.ok(check.marks.length > 10);
  assert.equal(check.marks.length, check.expected, 'one arrow per turn of the close');
  for (const m of check.marks) {
    const sell = m.kind === 'peak';
    assert.ok(m.kind, JSON.stringify(m));
    assert.equal(m.shape, sell ? 'arrowDown' : 'arrowUp');
    assert.equal(m.position, sell ? 'aboveBar' : 'belowBar');
    assert.equal(m.text, 'Turns');
    assert.equal(m.color, '#2b7fff');
  }
  await page.screenshot({ path: `${SHOTS}/signal-markers-rules.png` });
  // A second click on the button closes the popover.
  await button.click();
  await popover.waitFor({ state: 'hidden' });
  assert.deepEqual(errors, []);
  await page.close();
});

test('signing out gives a custom indicator panel back instead of leaving it on screen', { timeout: 90000 }, async () => {
  const session = account.createSession();
  await t.browser.context.addCookies([account.browserCookie(session)]);
  const page = await t.browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript((base) => {
    window.WP_BASE = base;
    localStorage.setItem('ksv_community_indicators_active_v1', '["41"]');
  }, account.base);
  await page.goto(`${t.site.url}/`);
  await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.ui.initialLoadComplete, null, { timeout: 30000 });
  await page.waitForFunction(() => window.KSV_communityPanels.getSlotIdByIndex(0) === '41', null, { timeout: 20000 });
  const shown = () => page.evaluate(() => getComputedStyle(document.getElementById('communityPanel1')).display !== 'none');
  assert.equal(await shown(), true);

  await page.click('#userProfileTopbar');
  await page.click('#userLogoutLink');
  await page.waitForSelector('#loginBtnTopbar', { state: 'visible' });
  await page.waitForFunction(() => window.KSV_communityPanels.getSlotIdByIndex(0) === null, null, { timeout: 10000 });
  assert.equal(await shown(), false, 'the panel is gone with its slot');
  await page.screenshot({ path: `${SHOTS}/custom-indicator-signed-out.png` });
  assert.deepEqual(errors, []);
  await page.close();
});

// The Custom Indicator drawer wears the drawers' shared skin: its buttons, field and section look
// as the Config drawer's, and "How it works" stays folded until its title is pressed.
test('the custom indicator drawer looks like the other drawers and folds "How it works"', { timeout: 90000 }, async () => {
  const page = await t.browser.context.newPage();
  try {
    await page.goto(`${t.site.url}/`);
    await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.ui.initialLoadComplete, null, { timeout: 30000 });
    await page.click('#btnIndicators');
    await page.click('.tools-tab[data-tab="community"]');
    await page.click('#btnNewCommunityIndicator');
    await page.waitForSelector('#communityBuilderDrawer.open #communityIndicatorEditor', { state: 'visible' });
    const look = (selector) => page.evaluate((sel) => {
      const s = getComputedStyle(document.querySelector(sel));
      return { font: `${s.fontSize} ${s.fontWeight}`, height: s.height, radius: s.borderTopLeftRadius, border: s.borderTopColor, padding: s.paddingLeft };
    }, selector);
    const section = (selector) => page.evaluate((sel) => {
      const s = getComputedStyle(document.querySelector(sel));
      return { padding: s.paddingLeft, radius: s.borderTopLeftRadius, border: s.borderTopColor, background: s.backgroundColor };
    }, selector);
    const how = '#communityBuilderDrawer [data-section="communityHowItWorks"]';
    assert.equal(await page.isVisible(`${how} .tools-section-body`), false, 'folded at first');
    const save = await look('#btnCommunityIndicatorSave');
    const reset = await look('#btnCommunityIndicatorReset');
    const title = await look(`${how} .tools-section-toggle`);
    const editor = await page.evaluate(() => getComputedStyle(document.getElementById('communityIndicatorEditor')).fontFamily);
    const howSection = await section(how);
    await page.click('#communityBuilderDrawer .drawer-close-btn');
    await page.click('#btnTools');
    await page.waitForSelector('#toolsDrawer.open');
    const configReset = await look('#toolsDrawer .premium-drawer-body .btn');
    const configTitle = await look('#toolsDrawer .tools-section-toggle');
    const configSection = await section('#toolsDrawer .tools-section');
    assert.deepEqual(reset, configReset, 'Reset is a drawer button');
    assert.deepEqual({ ...save, border: null }, { ...configReset, border: null }, 'Save is a drawer button');
    assert.deepEqual({ ...title, height: null }, { ...configTitle, height: null }, 'the section title');
    assert.deepEqual(howSection, configSection, 'the section box');
    assert.match(editor, /mono/i, 'the script editor is in the drawers\' mono face');
    await page.click('#btnTools');
    await page.click('#btnIndicators');
    await page.click('#btnNewCommunityIndicator');
    await page.click(`${how} .tools-section-toggle`);
    assert.equal(await page.isVisible(`${how} .tools-section-body`), true, 'unfolded by its title');
    await page.screenshot({ path: `${SHOTS}/custom-indicator-drawer.png` });
  } finally {
    await page.close();
  }
});
