// A custom-point replay starts at the time typed into the drawer's date field, with the history
// before it as lead-in; a time the history cannot be paged back to is refused with a word in the
// drawer instead of a replay that quietly starts at the earliest loaded candle. A real page over
// the fixture market and the exchange fake, in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';

const NOW = Date.UTC(2026, 11, 17, 9, 30, 0);
let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1000 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

async function typeStart(page, value) {
  await page.click('#btnReplay');
  await page.click('[data-replay-mode="manual"]');
  await page.evaluate((v) => {
    const input = document.getElementById('replayDateTimeInput');
    input.value = v;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
  await page.waitForFunction(() => !document.getElementById('replayStartBtn').disabled);
  await page.click('#replayStartBtn');
}

test('a custom point well before the loaded history starts there, with the candles before it revealed', { timeout: 120000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    assert.equal(await page.evaluate(() => document.getElementById('timeframe').value), '4h');
    const first = await page.evaluate(() => window.KSV_state.state.market.liveCandles[0].time);
    const t = Date.UTC(2025, 5, 15, 8, 0) / 1000;
    assert.ok(first > t, 'the chosen time is outside the history loaded at first');
    await typeStart(page, '2025-06-15T08:00');
    await page.waitForFunction(() => window.KSV_state.state.replay.active, null, { timeout: 60000 });
    const got = await page.evaluate(() => {
      const s = window.KSV_state.state;
      return { start: s.replay.startTimeSec, shown: s.market.candles.length, last: s.market.candles.at(-1).time, stamp: document.getElementById('replayTimestamp').textContent };
    });
    assert.equal(got.start, t);
    assert.equal(got.last, t);
    assert.ok(got.shown > 150, `a lead-in is shown (${got.shown} candles)`);
    assert.equal(got.stamp.replace(/\s+/g, ' '), "15 Jun '25 08:00");
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a custom point the history cannot be paged back to is refused in words, and no replay starts', { timeout: 180000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    assert.equal(await page.evaluate(() => document.getElementById('timeframe').value), '4h');
    await typeStart(page, '2012-01-01T00:00');
    // The paging ends either way: with the refusal, or with a replay started elsewhere.
    await page.waitForFunction(() => window.KSV_state.state.replay.active ||
      /chosen time/.test(document.getElementById('replayStatusHint').textContent), null, { timeout: 120000 });
    const got = await page.evaluate(() => {
      const s = window.KSV_state.state;
      return {
        active: s.replay.active,
        first: s.market.liveCandles[0].time,
        hint: document.getElementById('replayStatusHint').textContent,
        toast: document.getElementById('toast').textContent,
        drawerOpen: document.getElementById('replayDrawer').classList.contains('open'),
        toolbarOpen: document.getElementById('replayToolbar').classList.contains('open'),
        button: document.getElementById('replayStartBtn').disabled,
      };
    });
    assert.equal(got.active, false);
    assert.equal(got.toolbarOpen, false);
    assert.equal(got.drawerOpen, true);
    assert.equal(got.button, false, 'the trader can choose another time and start again');
    const earliest = new Date(got.first * 1000).toISOString().slice(0, 16).replace('T', ' ');
    // Thirty pages back are still short of 2012 on 4h: the history goes on, it was not loaded.
    const text = `History could not be loaded back to the chosen time \u2014 the earliest loaded candle is ${earliest}. Try again.`;
    assert.equal(got.hint, text);
    assert.equal(got.toast, text);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a custom point before the first candle the market has is refused as having no history there', { timeout: 180000 }, async () => {
  const { page, errors } = await openQuietTerminal(fixtures);
  try {
    await page.selectOption('#timeframe', '1w');
    await page.waitForFunction(() => {
      const live = window.KSV_state.state.market.liveCandles;
      return live.length > 1 && live[1].time - live[0].time === 7 * 86400;
    });
    await typeStart(page, '2005-01-01T00:00');
    await page.waitForFunction(() => window.KSV_state.state.replay.active ||
      /chosen time/.test(document.getElementById('replayStatusHint').textContent), null, { timeout: 120000 });
    const got = await page.evaluate(() => ({
      active: window.KSV_state.state.replay.active,
      hasMore: window.KSV_state.state.history.hasMore,
      hint: document.getElementById('replayStatusHint').textContent,
    }));
    assert.equal(got.active, false);
    assert.equal(got.hasMore, false, 'the whole history was paged in');
    assert.match(got.hint, /^No history is available at the chosen time \u2014 the earliest candle is \d{4}-\d\d-\d\d \d\d:\d\d\.$/);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});
