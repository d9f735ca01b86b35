// Rapid clicks on the indicators drawer's switches: every click takes effect, in order, and when
// they stop every switch agrees with what is drawn (its panel, or its order-flow slot), whether the
// clicks come in one task or in consecutive frames, and whatever notice a click put up over the
// drawer. A real page over the fixture market and the exchange fake, in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';
import { graphtideCandlesReply } from '../fixtures/market-data.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);

// [switch, state key, its panel, or null for an order-flow slot]
const SWITCHES = {
  toggleRsi: ['rsi', 'rsiPanel'],
  toggleMacd: ['macd', 'macdPanel'],
  toggleVolatility: ['volatility', 'volatilityPanel'],
  toggleOpenInterest: ['openInterest', 'oiPanel'],
  toggleFunding: ['fundingRate', 'fundingPanel'],
  toggleCvd: ['cvd', null],
  toggleTakerDelta: ['takerDelta', null],
};

// [label, the switches clicked, in order]
const SEQUENCES = [
  ['two computed panels', ['toggleRsi', 'toggleMacd']],
  ['two data panels and an order-flow slot', ['toggleOpenInterest', 'toggleFunding', 'toggleCvd']],
  ['on and straight off again', ['toggleCvd', 'toggleCvd', 'toggleMacd', 'toggleMacd', 'toggleFunding', 'toggleFunding']],
  ['on and off again among others', ['toggleRsi', 'toggleCvd', 'toggleOpenInterest', 'toggleRsi', 'toggleTakerDelta', 'toggleCvd',
    'toggleMacd', 'toggleFunding', 'toggleOpenInterest', 'toggleVolatility', 'toggleVolatility']],
];

let fixtures;
// The data panels' reply waits while a test holds it.
let held = null;
let release = () => {};

before(async () => {
  fixtures = await openTerminalSite({
    now: () => NOW,
    viewport: { width: 1280, height: 800 },
    overrides: {
      'graphtide-candles': async (record) => {
        if (held) await held;
        return { status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(graphtideCandlesReply(new URLSearchParams(record.query))) };
      },
    },
  });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

// Per switch: the state flag, the switch's own state, and whether its panel or slot is shown.
const READ = (switches) => Object.fromEntries(Object.entries(switches).map(([id, [key, panelId]]) => {
  const flag = !!window.KSV_state.state.indicators[key];
  let shown;
  if (panelId) {
    shown = document.getElementById(panelId).style.display !== 'none';
  } else {
    const P = window.KSV_communityPanels;
    const slotId = window.KSV_orderFlow.slotIdFor(key);
    const index = P.isAllocated(slotId) ? Array.from({ length: 10 }, (_, i) => i).find((i) => P.getSlotIdByIndex(i) === slotId) : -1;
    shown = index >= 0 && document.getElementById(`communityPanel${index + 1}`).style.display !== 'none';
  }
  return [id, { flag, switch: document.getElementById(id).getAttribute('aria-checked') === 'true', shown }];
}));

for (const [label, clicks] of SEQUENCES) {
  for (const pace of ['one task', 'consecutive frames']) {
    test(`rapid switches, ${label}, in ${pace}: every click counts and every switch agrees with what is drawn`, { timeout: 120000 }, async () => {
      const { page, errors } = await openQuietTerminal(fixtures);
      try {
        await page.click('#btnIndicators');
        await page.evaluate(async ([ids, frames]) => {
          for (const id of ids) {
            document.getElementById(id).click();
            if (frames) await new Promise((r) => requestAnimationFrame(r));
          }
        }, [clicks, pace === 'consecutive frames']);
        // Every deferred step of the clicks has run: two frames and the paints after them.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
        await settlePaints(page);
        const expected = {};
        for (const id of Object.keys(SWITCHES)) {
          const on = clicks.filter((c) => c === id).length % 2 === 1;
          expected[id] = { flag: on, switch: on, shown: on };
        }
        assert.deepEqual(await page.evaluate(READ, SWITCHES), expected);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  }
}

test('a switch under the loading notice of the one clicked just before takes the next click', { timeout: 120000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    await page.click('#btnIndicators');
    await page.click('.tools-tab[data-tab="derivatives"]');
    await page.click('#toggleOpenInterest');
    // The notice stands over the drawer's bottom right corner (and the footer below it); the
    // drawer is scrolled so that a switch lies in the band the notice covers.
    const target = await page.evaluate(() => {
      const toast = document.getElementById('toast').getBoundingClientRect();
      const body = document.querySelector('#indicatorsPopover .indicators-drawer-body');
      const band = { top: toast.top, bottom: Math.min(toast.bottom, body.getBoundingClientRect().bottom) };
      const y = (band.top + band.bottom) / 2;
      const switches = Array.from(body.querySelectorAll('.tools-tab-panel:not([hidden]) .ind-toggle')).filter((s) => s.id !== 'toggleOpenInterest');
      const midY = (s) => { const r = s.getBoundingClientRect(); return r.top + r.height / 2; };
      const sw = switches.reduce((best, s) => (Math.abs(midY(s) - y) < Math.abs(midY(best) - y) ? s : best));
      body.scrollTop += midY(sw) - y;
      const r = sw.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const inside = x > toast.left && x < toast.right && y > band.top && y < band.bottom && y > r.top && y < r.bottom;
      return { id: sw.id, x, y, inside, shown: getComputedStyle(document.getElementById('toast')).display !== 'none' };
    });
    assert.ok(target.shown && target.inside, `a switch under the notice: ${JSON.stringify(target)}`);
    const key = await page.evaluate((id) => window.KSV_uiOrchestrator.SWITCHES.find((s) => s[0] === id)[1], target.id);
    await page.mouse.click(target.x, target.y);
    assert.equal(await page.evaluate((k) => window.KSV_state.state.indicators[k], key), true, `${target.id} switched on`);
    await page.waitForFunction((id) => document.getElementById(id).getAttribute('aria-checked') === 'true', target.id);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// [label, drawer tab, switches pressed with the mouse in order, whether a data panel's reply is
// held while the later presses come]
const PRESSES = [
  ['three computed panels', 'technical', ['toggleRsi', 'toggleMacd', 'toggleVolatility']],
  ['two data panels, the first one\'s data still loading', 'derivatives', ['toggleOpenInterest', 'toggleFunding'], true],
];

for (const [label, tab, ids, hold] of PRESSES) {
  test(`real presses on ${label}, one straight after another: every switch is on and its panel shown`, { timeout: 120000 }, async () => {
    const { page, errors } = await openQuietTerminal(fixtures);
    try {
      await page.click('#btnIndicators');
      await page.click(`.tools-tab[data-tab="${tab}"]`);
      const points = await page.evaluate((list) => list.map((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2];
      }), ids);
      if (hold) held = new Promise((r) => { release = r; });
      for (const [x, y] of points) await page.mouse.click(x, y);
      const expected = Object.fromEntries(Object.entries(SWITCHES).map(([id]) => {
        const on = ids.includes(id);
        return [id, { flag: on, switch: on, shown: on }];
      }));
      const only = (all) => Object.fromEntries(Object.entries(all).filter(([id]) => id in expected));
      if (hold) {
        // The reply still held: every press has counted already.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
        const during = await page.evaluate(READ, SWITCHES);
        assert.deepEqual(Object.fromEntries(Object.entries(only(during)).map(([id, v]) => [id, v.switch])),
          Object.fromEntries(Object.entries(expected).map(([id, v]) => [id, v.switch])));
        release();
        held = null;
      }
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));
      await settlePaints(page);
      assert.deepEqual(only(await page.evaluate(READ, SWITCHES)), expected);
      assert.deepEqual(errors, []);
    } finally {
      release();
      held = null;
      await page.close();
    }
  });
}
