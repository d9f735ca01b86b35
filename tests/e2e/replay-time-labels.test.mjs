// During a replay the time axis labels the revealed bars only: every chart holds the replay's
// whole timeline as whitespace, and without care the axis would date the bars still to come.
// Labels are read from the axis canvas's own fillText calls, in a real page over the fixture
// market and the exchange fake, in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal, stubMissingOptionalScripts, quietLiveBook } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 9, 30, 0);

let fixtures;

before(async () => {
  fixtures = await openTerminalSite({ now: () => NOW, viewport: { width: 1600, height: 1000 } });
  await stubMissingOptionalScripts(fixtures.browser.context);
  await quietLiveBook(fixtures.browser.context);
});

after(async () => {
  await fixtures?.close();
});

// The texts each canvas shows: what it drew since the library last filled it whole, with the
// x (bitmap px) each was centred on.
function recordCanvasTexts() {
  window.__canvasTexts = new WeakMap();
  const P = CanvasRenderingContext2D.prototype;
  const fillRect = P.fillRect;
  P.fillRect = function (...args) {
    if (this.globalCompositeOperation === 'copy') window.__canvasTexts.set(this.canvas, []);
    return fillRect.apply(this, args);
  };
  const fillText = P.fillText;
  P.fillText = function (text, x, y, ...rest) {
    const list = window.__canvasTexts.get(this.canvas);
    const m = this.getTransform();
    if (list && String(text)) list.push({ text: String(text), x: m.a * x + m.e });
    return fillText.call(this, text, x, y, ...rest);
  };
}

// The time labels of the shown time axis: the ones after the newest bar on the chart (beyond
// half a bar), and the distance from the newest bar back to the last label against the widest
// gap between two labels (labels stuck blank on revealed bars leave a long empty stretch there).
const TIME_LABELS = () => {
  const s = window.KSV_state.state;
  const bars = window.KSV_actions.candleSeries.data();
  const newest = bars[bars.length - 1].time;
  const owners = window.__charts.filter((r) => r.id && !/^cycles/.test(r.id) && r.chart.options().timeScale.visible
    && r.chart.chartElement().offsetWidth > 0 && r.chart.chartElement().offsetHeight > 0);
  return owners.map((rec) => {
    const rows = rec.chart.chartElement().querySelector('table').rows;
    const canvas = rows[rows.length - 1].cells[1].querySelector('canvas');
    const ratio = canvas.width / canvas.getBoundingClientRect().width;
    const ts = rec.chart.timeScale();
    const newestX = ts.timeToCoordinate(newest) * ratio;
    const half = (ts.options().barSpacing * ratio) / 2;
    const labels = (window.__canvasTexts.get(canvas) || []).slice().sort((a, b) => a.x - b.x);
    const gaps = labels.slice(1).map((l, i) => l.x - labels[i].x);
    return {
      id: rec.id,
      replay: s.replay.active,
      count: labels.length,
      ahead: labels.filter((l) => l.x > newestX + half).map((l) => l.text),
      tailGap: labels.length ? Math.round(newestX - labels[labels.length - 1].x) : null,
      widestGap: Math.round(Math.max(0, ...gaps)),
      intraday: labels.filter((l) => /^\d\d:\d\d$/.test(l.text)).map((l) => l.text),
    };
  });
};

async function labels(page) {
  await settlePaints(page);
  return page.evaluate(TIME_LABELS);
}

function checkLabels(list, what, { daily = false } = {}) {
  assert.equal(list.length, 1, `${what}: one time axis shown`);
  const [axis] = list;
  assert.ok(axis.count > 3, `${what}: labels painted ${JSON.stringify(axis)}`);
  assert.deepEqual(axis.ahead, [], `${what}: no label after the newest bar`);
  assert.ok(axis.tailGap <= 2 * axis.widestGap, `${what}: the revealed bars labelled up to the newest ${JSON.stringify(axis)}`);
  if (daily) assert.deepEqual(axis.intraday, [], `${what}: daily bars read as dates`);
}

const STARTS = [
  // [what, start in the drawer, steps forward, daily bars, panels]
  ['the FTX Collapse on 4h', { preset: 'ftx-collapse', tf: '4h' }, 60, false, ['toggleOpenInterest']],
  ['the COVID Crash on 1d', { preset: 'covid-crash', tf: '1d' }, 10, true, []],
  ['a custom point a week back on 4h', { quick: 'week' }, 20, false, []],
];

for (const [what, start, steps, daily, toggles] of STARTS) {
  test(`during a replay of ${what} the time axis dates only revealed bars, and all of them`, { timeout: 180000 }, async () => {
    const { page, errors } = await openQuietTerminal(fixtures, { scripts: [[recordCanvasTexts]] });
    try {
      await page.evaluate((list) => list.forEach((id) => document.getElementById(id).click()), toggles);
      await settlePaints(page);
      await page.click('#btnReplay');
      if (start.preset) {
        await page.click(`[data-historic-preset="${start.preset}"]`);
        await page.click(`[data-historic-timeframe="${start.tf}"]`);
      } else {
        await page.click('[data-replay-mode="manual"]');
        await page.click(`[data-replay-quick="${start.quick}"]`);
      }
      await page.click('#replayStartBtn');
      await page.waitForFunction(() => window.KSV_state.state.replay.active, null, { timeout: 30000 });
      checkLabels(await labels(page), `${what} at its start`, { daily });

      for (let i = 0; i < steps; i += 10) await page.keyboard.press('Shift+ArrowRight');
      await page.waitForFunction((n) => window.KSV_replayEngine.getReplayProgress(window.KSV_state.state).index === n, steps);
      checkLabels(await labels(page), `${what} ${steps} bars on`, { daily });

      await page.keyboard.press('ArrowLeft');
      checkLabels(await labels(page), `${what} a bar back`, { daily });

      // A theme brings every panel's chart options again, its time labels included.
      await page.evaluate(() => {
        const select = document.getElementById('themeSelect');
        select.value = 'royal';
        select.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await page.waitForFunction(() => window.KSV_state.state.theme.id === 'royal');
      checkLabels(await labels(page), `${what} after a theme change`, { daily });

      await page.click('#replayExitBtn');
      await page.waitForFunction(() => !window.KSV_state.state.replay.active);
      const live = await labels(page);
      assert.equal(live[0].replay, false);
      assert.ok(live[0].tailGap <= 2 * live[0].widestGap, `the live chart labelled up to its newest bar again ${JSON.stringify(live)}`);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
}
