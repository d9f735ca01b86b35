// The page's wiring, loud: the real index.html with its real script list and order, the controller's
// start-up on the fixtures and a few ordinary actions, then every forward the composition root
// declared must reach a function, the action facade must have exactly its declared shape, and no
// call may have been skipped for a missing target. At run time a broken wire only degrades the
// page; this is where it fails.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchChromium } from './helpers/browser.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { WEB } from '../web/helpers/load-scripts.mjs';

const INDEX = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
const SCRIPTS = [...INDEX.matchAll(/<script[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1].split('?')[0])
  .filter((src) => !/^https?:/.test(src));

let browser;
test.before(async () => { browser = await launchChromium(); });
test.after(async () => { if (browser) await browser.close(); });

// The page's exchange addresses point at the fake before any page script reads them.
const toExchangeFake = (page, ex) => page.addInitScript(({ rest, stream }) => {
  window.BINANCE_FUTURES_REST_BASE = rest;
  window.BINANCE_FUTURES_STREAM_BASE = stream;
}, { rest: ex.restBase, stream: ex.streamBase });
const frames = (page, n = 3) => page.evaluate((k) => new Promise((resolve) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : resolve());
  step(k);
}), n);

test('every declared forward, facade member and context call reaches a function after start-up and ordinary use', async () => {
  const ex = await startExchangeFake();
  const site = await startPageServer({ marketHandler: marketHandler({}) });
  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  // Waits end on their event or with the test's time limit, not on a default 30 s.
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  const page = await context.newPage();
  const wiringWarnings = [];
  const errors = [];
  const scripts = new Map();
  page.on('console', (m) => { if (m.text().startsWith('[wiring]')) wiringWarnings.push(m.text()); });
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('response', (r) => {
    const u = new URL(r.url());
    if (u.pathname.endsWith('.js')) scripts.set(u.pathname.replace(/^\//, ''), r.status());
  });
  await toExchangeFake(page, ex);
  try {
    await page.goto(`${site.url}/`);
    await page.waitForFunction(() => window.KSV_actions && window.KSV_state.state.market.candles.length > 0
      && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 30000 });

    // the real list, in the page's own order, each one served
    for (const src of SCRIPTS.filter((s) => !s.includes('profile-modal') && !s.includes('market-sessions-ui'))) {
      assert.equal(scripts.get(src), 200, `${src} was loaded`);
    }

    // ordinary use: every panel switch on and off, every drawer opened and closed, a new timeframe
    const switches = await page.evaluate(() => [...document.querySelectorAll('[data-ind-key] > .ind-toggle[id]')]
      .filter((b) => !b.disabled).map((b) => b.id));
    assert.ok(switches.length >= 10, `panel switches found: ${switches.length}`);
    for (const id of switches) {
      await page.evaluate((bid) => { const b = document.getElementById(bid); b.click(); b.click(); }, id);
    }
    await frames(page, 4);
    await page.evaluate(async () => {
      const a = window.KSV_actions;
      for (const name of ['setToolsDrawerOpen', 'setHeatmapDrawerOpen', 'setOrderbookHeatmapDrawerOpen',
        'setAlertsDrawerOpen', 'setAccountDrawerOpen', 'setConfluenceDrawerOpen']) {
        a[name](true);
        await new Promise((r) => requestAnimationFrame(r));
        a[name](false);
      }
      const tf = document.getElementById('timeframe');
      tf.value = '1d';
      tf.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.waitForFunction(() => {
      const s = window.KSV_state.state;
      return s.market.candles.length > 0 && !s.transition?.active
        && s.market.candles[1].time - s.market.candles[0].time === 86400;
    }, null, { timeout: 30000 });
    await frames(page, 4);

    const wiring = await page.evaluate(() => {
      const W = window.KSV_engineContext;
      const a = window.KSV_actions;
      const values = new Set(W.ACTION_VALUES);
      return {
        unwired: W.unwired(),
        skipped: W.skippedCalls(),
        missing: W.ACTION_MEMBERS.filter((m) => !(m in a)),
        undeclared: Object.keys(a).filter((m) => !W.ACTION_MEMBERS.includes(m)),
        notFunctions: W.ACTION_MEMBERS.filter((m) => !values.has(m) && typeof a[m] !== 'function'),
      };
    });
    // A forward called while start-up had not yet built its engine is skipped by design (it
    // resolves now, as unwired shows); any other skipped call is a broken wire.
    const problems = {
      unwired: wiring.unwired, // declared forwards whose engine has no such member
      missing: wiring.missing, // declared facade members the page never built
      undeclared: wiring.undeclared, // facade members missing from the declared list
      notFunctions: wiring.notFunctions, // facade operations that are not functions
      skipped: wiring.skipped.filter((label) => !/^\[controller\] E\.\w+\.\w+$/.test(label)),
    };
    assert.deepEqual(problems, { unwired: [], missing: [], undeclared: [], notFunctions: [], skipped: [] },
      `broken wires:\n${wiringWarnings.join('\n')}`);
    assert.deepEqual(errors, [], 'page errors');
  } finally {
    await context.close();
    await site.close();
    await ex.close();
  }
});

// A page script that fails to load leaves its global undefined and the page goes on; the controller
// then skips the owner's rule and names it, instead of redoing the rule itself.
test('a missing owner is skipped and reported by name, and start-up still completes', async () => {
  const rows = [
    // script that fails to load, skipped call that must be reported
    ['js/core/replay-engine.js', '[controller] KSV_replayEngine.setLiveCandles'],
    ['js/core/crosshair.js', '[controller] E.crosshair.isInteractingNow'],
    ['js/core/sync.js', '[controller] E.sync.getBottomTimeAxisOwner'],
  ];
  const ex = await startExchangeFake();
  const site = await startPageServer({ marketHandler: marketHandler({}) });
  try {
    for (const [script, label] of rows) {
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      // Waits end on their event or with the test's time limit, not on a default 30 s.
      context.setDefaultTimeout(0);
      context.setDefaultNavigationTimeout(0);
      const page = await context.newPage();
      await page.route(`**/${script}`, (r) => r.fulfill({ status: 404, body: '' }));
      await toExchangeFake(page, ex);
      try {
        await page.goto(`${site.url}/`);
        await page.waitForFunction(() => window.KSV_actions
          && document.getElementById('initialLoadingOverlay').classList.contains('is-complete'), null, { timeout: 30000 });
        await frames(page, 4);
        const skipped = await page.evaluate(() => window.KSV_engineContext.skippedCalls());
        assert.ok(skipped.includes(label), `${script}: ${label} reported (got ${skipped.join(', ')})`);
      } finally {
        await context.close();
      }
    }
  } finally {
    await site.close();
    await ex.close();
  }
});
