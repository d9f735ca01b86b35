// The order-book heatmap in a real page over the fixture market service: depth painted behind the
// 4h candles at a wall's price, following scroll and zoom, the hover magnifier, the drawer's
// exchange switch and size range, a reload painted from IndexedDB before the service answers, and
// the live order-book profile from a loopback stream. Screenshots go to the temp folder.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openBrowser } from './helpers/browser.mjs';
import { startPageServer } from './helpers/page-server.mjs';
import { startExchangeFake } from '../fixtures/exchange-fake.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { startOrderbookLiveServer } from '../fixtures/orderbook-live-server.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);
const SHOTS = path.join(os.tmpdir(), 'ksv-e2e-orderbook');

// `depth` rewrites each snapshot the fixture service sends.
async function withTerminal(fn, { depth } = {}) {
  const ex = await startExchangeFake({ now: () => NOW });
  const live = await startOrderbookLiveServer({ now: () => NOW });
  const held = { on: false, waiting: [] };
  const fixture = marketHandler({ now: () => NOW });
  const base = !depth ? fixture : (record) => {
    const reply = fixture(record);
    if (record.endpoint !== 'orderbook-heatmap' || !reply) return reply;
    const body = JSON.parse(reply.body);
    body.data.forEach(depth);
    return { ...reply, body: JSON.stringify(body) };
  };
  // The depth endpoint can be held back, to see what the page shows before it answers.
  const handler = (record) => {
    if (record.endpoint === 'orderbook-heatmap' && held.on) return new Promise((resolve) => held.waiting.push(() => resolve(base(record))));
    return base(record);
  };
  const site = await startPageServer({ marketHandler: handler });
  const browser = await openBrowser({ forward: { 'https://fapi.binance.com': ex.restBase, 'wss://fstream.binance.com': ex.streamBase } });
  try {
    const page = browser.page || await browser.context.newPage();
    await page.addInitScript(`window.KSV_ORDERBOOK_LIVE_URL = ${JSON.stringify(live.base)};`);
    fs.mkdirSync(SHOTS, { recursive: true });
    await fn({ page, site, held, live, open: () => openPage(page, site) });
  } finally {
    held.on = false;
    held.waiting.splice(0).forEach((f) => f());
    await browser.close();
    await site.close();
    await live.close();
    await ex.close();
  }
}

async function openPage(page, site) {
  await page.goto(`${site.url}/`);
  await page.waitForFunction(() => {
    const s = window.KSV_actions && window.KSV_actions.getState();
    const app = document.querySelector('.app');
    return s && s.ui.initialLoadComplete && app && !app.classList.contains('is-initial-loading') && !document.querySelector('.initial-loading-overlay.is-visible') && s.orderbookHeatmap.hasLoaded;
  }, null, { timeout: 0 });
  await settle(page);
}

const settle = settlePaints;

// In the page: the largest bid wall of the newest visible column and the heatmap's alpha there.
function probeWall() {
  const s = KSV_actions.getState();
  const ts = KSV_actions.mainChart.timeScale();
  const series = KSV_actions.candleSeries;
  const canvas = document.getElementById('orderbookHeatmap');
  const ratio = canvas.width / canvas.clientWidth;
  const g = canvas.getContext('2d');
  const candles = s.market.candles;
  for (let i = candles.length - 2; i > candles.length - 40; i--) {
    const c = candles[i];
    const x = ts.timeToCoordinate(c.time);
    if (x === null || x < 10 || x > canvas.clientWidth - 10) continue;
    const rows = s.market.orderbookHeatmapRows.filter((r) => Math.abs(r.time - c.time) < 7200);
    const r = rows[rows.length - 1];
    if (!r) continue;
    const wall = r.bids.reduce((a, b) => (b[1] > a[1] ? b : a));
    const band = Math.floor(wall[0] / 25) * 25;
    const y = (series.priceToCoordinate(band) + series.priceToCoordinate(band + 25)) / 2;
    if (!(y > 5 && y < canvas.clientHeight - 30)) continue;
    const alpha = g.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data[3];
    return { time: c.time, price: wall[0], qty: wall[1], x, y, alpha };
  }
  return null;
}

function paintedPixels(id) {
  const c = document.getElementById(id);
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
  return n;
}

test('depth is painted behind the 4h candles at a wall, follows scroll and zoom, and shows the magnifier on hover', { timeout: 120000 }, async () => {
  await withTerminal(async ({ page, site, open }) => {
    await open();
    const reqs = site.market.requests.filter((r) => r.endpoint === 'orderbook-heatmap');
    assert.ok(reqs.length >= 1);
    assert.match(reqs[0].query, /levelsPerSide=150/);
    const wall = await page.evaluate(probeWall);
    assert.ok(wall, 'a visible column with a wall');
    assert.ok(wall.qty >= 250, `the wall (${wall.qty} BTC) passes the default 250 BTC floor`);
    assert.ok(wall.alpha > 0, `the heatmap is painted at the wall: ${JSON.stringify(wall)}`);
    // The heatmap lies under the candles.
    const z = await page.evaluate(() => [getComputedStyle(document.getElementById('orderbookHeatmap')).zIndex, getComputedStyle(document.getElementById('chartMain')).zIndex].map(Number));
    assert.ok(z[0] < z[1]);
    await page.screenshot({ path: path.join(SHOTS, 'heatmap-4h.png') });

    // Scroll by 12 bars, then zoom in: the same wall follows its candle.
    for (const change of [(r) => ({ from: r.from - 12, to: r.to - 12 }), (r) => ({ from: r.from + (r.to - r.from) / 3, to: r.to })]) {
      await page.evaluate((src) => {
        const ts = KSV_actions.mainChart.timeScale();
        ts.setVisibleLogicalRange(eval(src)(ts.getVisibleLogicalRange()));
      }, change.toString());
      await settle(page);
      // The heatmap repaint is throttled: wait for the painted wall itself.
      const moved = await (await page.waitForFunction(`(() => { const w = (${probeWall.toString()})(); return w && w.alpha > 0 ? w : null; })()`)).jsonValue();
      assert.ok(moved && moved.alpha > 0, `painted after the move: ${JSON.stringify(moved)}`);
    }

    // Hover: the magnifier ladder appears right of the pointer; off, it does not.
    const box = await page.evaluate(() => { const r = document.getElementById('overlay').getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
    const hx = box.x + box.w * 0.45, hy = box.y + box.h * 0.5;
    const ladderPixels = () => page.evaluate(({ x, y }) => {
      const c = document.getElementById('overlay');
      const r = c.getBoundingClientRect();
      const ratio = c.width / c.clientWidth;
      const d = c.getContext('2d').getImageData(Math.round((x - r.x + 20) * ratio), Math.round((y - r.y - 40) * ratio), Math.round(150 * ratio), Math.round(80 * ratio)).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 200) n++;
      return n;
    }, { x: hx, y: hy });
    await page.mouse.move(hx, hy);
    await settle(page);
    const withMagnifier = await ladderPixels();
    await page.screenshot({ path: path.join(SHOTS, 'magnifier.png') });
    await page.evaluate(() => { KSV_actions.getState().orderbookHeatmap.hoverInspect = false; });
    await page.mouse.move(hx + 1, hy);
    await settle(page);
    const without = await ladderPixels();
    assert.ok(withMagnifier > 2000 && without < withMagnifier / 10, `ladder pixels ${withMagnifier} vs ${without}`);
  });
});

test('walls above 1000 BTC are painted at their prices, and the size range reaches them', { timeout: 120000 }, async () => {
  // The round-thousand walls triple, to 1260-2400 BTC.
  const bigWalls = (snap) => { for (const side of [snap.bids, snap.asks]) for (const l of side) if (Number(l[0]) % 1000 === 0) l[1] = Number(l[1]) * 3; };
  await withTerminal(async ({ page, open }) => {
    await open();
    const wall = await page.evaluate(probeWall);
    assert.ok(wall && wall.qty > 1000, `a visible wall above 1000 BTC: ${JSON.stringify(wall)}`);
    assert.ok(wall.alpha > 0, `the heatmap is painted at the wall: ${JSON.stringify(wall)}`);
    const range = await page.evaluate(() => {
      const m = KSV_heatmapDrawers.sizeRangeModel(KSV_actions.getState());
      return { M: m.M, high: m.high, text: document.getElementById('orderbookHeatmapMagnitudeValue').textContent };
    });
    assert.ok(range.M >= wall.qty && range.high === range.M, `the size range reaches the largest wall: ${JSON.stringify(range)}`);
    await page.screenshot({ path: path.join(SHOTS, 'big-walls.png') });
  }, { depth: bigWalls });
});

test('the drawer: switching exchange reloads, the size range changes the drawn cells, the status names the data', { timeout: 120000 }, async () => {
  await withTerminal(async ({ page, site, open }) => {
    await open();
    await page.click('#btnOrderbookHeatmap');
    await page.waitForSelector('#orderbookHeatmapDrawer.open');
    const status = await page.textContent('#orderbookHeatmapStatus');
    assert.match(status, /^\d+ snapshots \| updated \d\d:\d\d/);
    await page.screenshot({ path: path.join(SHOTS, 'drawer.png') });
    const count = () => page.evaluate(paintedPixels.toString().replace(/^function paintedPixels/, '(function') + ')("orderbookHeatmap")');
    const base = await count();
    // Lower the floor to nothing: more depth shows.
    await page.evaluate(() => {
      const el = document.getElementById('orderbookHeatmapMagnitudeMin');
      el.value = '0';
      el.dispatchEvent(new Event('input'));
      el.dispatchEvent(new Event('change'));
    });
    await settle(page);
    const all = await count();
    assert.ok(all > base * 1.5, `painted pixels ${base} -> ${all}`);
    assert.equal(await page.evaluate(() => localStorage.getItem('ksv_orderbook_heatmap_min_btc')), '0');

    const n = site.market.requests.length;
    await page.selectOption('#orderbookHeatmapExchange', 'bybit');
    const bybit = () => site.market.requests.slice(n).filter((r) => r.endpoint === 'orderbook-heatmap');
    for (let i = 0; i < 200 && !bybit().length; i++) await page.waitForTimeout(50);
    await page.waitForFunction(() => KSV_actions.getState().orderbookHeatmap.hasLoaded && KSV_orderbookHeatmapData.getRows().length > 0, null, { timeout: 20000 });
    const after = bybit();
    assert.ok(after.length >= 1 && after.every((r) => /exchange=bybit/.test(r.query)), JSON.stringify(after.map((r) => r.query)));
    assert.equal(await page.evaluate(() => localStorage.getItem('ksv_orderbook_heatmap_exchange')), 'bybit');
  });
});

test('a reload paints from the IndexedDB cache before the service answers', { timeout: 120000 }, async () => {
  await withTerminal(async ({ page, site, held, open }) => {
    await open();
    await page.waitForFunction(() => KSV_orderbookHeatmapData.pendingWrites() === 0, null, { timeout: 20000 });
    held.on = true;
    const n = site.market.requests.length;
    await page.reload();
    await page.waitForFunction(() => {
      const s = window.KSV_actions && window.KSV_actions.getState();
      return s && s.orderbookHeatmap.hasLoaded;
    }, null, { timeout: 30000 });
    const asked = site.market.requests.slice(n).filter((r) => r.endpoint === 'orderbook-heatmap').length;
    assert.equal(held.waiting.length, asked, 'every depth request since the reload is still unanswered');
    await settle(page);
    const wall = await page.evaluate(probeWall);
    assert.ok(wall && wall.alpha > 0, `painted from the cache: ${JSON.stringify(wall)}`);
    await page.screenshot({ path: path.join(SHOTS, 'from-cache.png') });
  });
});

test('the live order-book profile paints beside the price axis from the loopback stream', { timeout: 120000 }, async () => {
  await withTerminal(async ({ page, open, live }) => {
    await open();
    await page.evaluate(() => {
      const s = KSV_actions.getState();
      s.indicators.orderbookVpvr = true;
      s.indicators.vpvr = true;
      KSV_actions.applyVpvrOverlay();
    });
    await page.waitForFunction(() => KSV_orderbookLive.isConnected() && KSV_orderbookLive.getSnapshot(), null, { timeout: 10000 });
    // Waits for the side profile's bid bars and the heatmap's live column themselves.
    const side = await (await page.waitForFunction(() => {
      const c = document.querySelector('.vpvr-side-canvas');
      if (!c || !c.width || !c.height) return null;
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let green = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && d[i + 1] > d[i] + 40) green++;
      const out = { w: c.clientWidth, green, live: !!KSV_actions.getState().orderbookHeatmap.liveSnapshot };
      return out.green > 50 && out.live ? out : null;
    })).jsonValue();
    assert.ok(side.w >= 80 && side.w <= 180);
    assert.ok(side.green > 50, `bid bars painted: ${side.green}`);
    assert.ok(side.live, 'the heatmap has its live column');
    assert.equal(live.clients(), 1, 'one stream for both subscribers');
    await page.screenshot({ path: path.join(SHOTS, 'live-profile.png') });
  });
});

test('the live column stops with the heatmap from every path: the Indicators drawer and a symbol without the heatmap', { timeout: 180000 }, async () => {
  const paths = {
    'indicators drawer': (page) => page.evaluate(() => {
      document.getElementById('btnIndicators').click();
      document.querySelector('[data-ind-key="orderbookHeatmap"] .ind-toggle').click();
    }),
    'symbol without the heatmap': (page) => page.selectOption('#symbolSelect', 'ETHUSDT'),
  };
  for (const [name, switchOff] of Object.entries(paths)) {
    await withTerminal(async ({ page, open, live }) => {
      await open();
      await page.waitForFunction(() => KSV_orderbookLive.isConnected() && KSV_actions.getState().orderbookHeatmap.liveSnapshot, null, { timeout: 10000 });
      assert.equal(live.clients(), 1, `${name}: the heatmap's live column is subscribed`);
      await switchOff(page);
      await page.waitForFunction(() => !KSV_actions.getState().indicators.orderbookHeatmap, null, { timeout: 10000 });
      await page.waitForFunction(() => !KSV_orderbookLive.isConnected(), null, { timeout: 10000 });
      const left = await page.evaluate(() => {
        const o = KSV_actions.getState().orderbookHeatmap;
        return { live: o.liveSnapshot, closed: o.closedLiveSnapshots.length };
      });
      assert.deepEqual(left, { live: null, closed: 0 }, name);
      for (let i = 0; i < 100 && live.clients() > 0; i++) await page.waitForTimeout(50);
      assert.equal(live.clients(), 0, `${name}: the stream is closed`);
    });
  }
});

test('the magnifier never covers the chart\'s selectors or an open drawer', { timeout: 120000 }, async () => {
  await withTerminal(async ({ page, open }) => {
    await open();
    // Opaque overlay pixels inside an element's box: the crosshair's thin lines are there with or
    // without the magnifier, the magnifier's panel only without the fix.
    const covered = (selector) => page.evaluate((sel) => {
      const c = document.getElementById('overlay');
      const box = c.getBoundingClientRect();
      const r = document.querySelector(sel).getBoundingClientRect();
      const ratio = c.width / c.clientWidth;
      const x0 = Math.max(0, r.left - box.left), y0 = Math.max(0, r.top - box.top);
      const x1 = Math.min(box.width, r.right - box.left), y1 = Math.min(box.height, r.bottom - box.top);
      const d = c.getContext('2d').getImageData(Math.round(x0 * ratio), Math.round(y0 * ratio), Math.round((x1 - x0) * ratio), Math.round((y1 - y0) * ratio)).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 200) n++;
      return n;
    }, selector);
    const magnifierShown = () => page.evaluate(() => KSV_actions.getState().orderbookHeatmap.hoverInspect !== false);
    const hoverBoth = async (x, y, selector) => {
      const seen = {};
      for (const on of [true, false]) {
        await page.evaluate((v) => { KSV_actions.getState().orderbookHeatmap.hoverInspect = v; }, on);
        await page.mouse.move(x + (on ? 0 : 1), y);
        await settle(page);
        seen[on ? 'with' : 'without'] = await covered(selector);
      }
      return seen;
    };
    assert.ok(await magnifierShown());
    // Right of the exchange selector, at the height of the label bar.
    const ex = await page.evaluate(() => { const r = document.getElementById('exchange').getBoundingClientRect(); return { x: r.right + 4, y: r.top + r.height / 2 }; });
    const label = await hoverBoth(ex.x, ex.y, '#mainPanelLabel');
    assert.ok(label.with - label.without < 20, `the selectors stay uncovered: ${JSON.stringify(label)}`);
    await page.screenshot({ path: path.join(SHOTS, 'magnifier-label.png') });

    // A drawer over the chart's right side, the newest candles under its edge.
    await page.click('#btnOrderbookHeatmap');
    await page.waitForSelector('#orderbookHeatmapDrawer.open');
    await page.evaluate(() => {
      const n = KSV_actions.getState().market.candles.length;
      KSV_actions.mainChart.timeScale().setVisibleLogicalRange({ from: n - 80, to: n + 2 });
    });
    await settle(page);
    const at = await page.evaluate(() => {
      const d = document.getElementById('orderbookHeatmapDrawer').getBoundingClientRect();
      const c = document.getElementById('overlay').getBoundingClientRect();
      return { x: d.left - 40, y: c.top + c.height * 0.5 };
    });
    const drawer = await hoverBoth(at.x, at.y, '#orderbookHeatmapDrawer');
    assert.ok(drawer.with - drawer.without < 20, `the drawer stays uncovered: ${JSON.stringify(drawer)}`);
    await page.evaluate(() => { KSV_actions.getState().orderbookHeatmap.hoverInspect = true; });
    await page.mouse.move(at.x, at.y);
    await settle(page);
    const drawn = await page.evaluate(() => {
      const c = document.getElementById('overlay');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 200) n++;
      return n;
    });
    assert.ok(drawn > 2000, `the magnifier is still shown, beside the drawer: ${drawn}`);
    await page.screenshot({ path: path.join(SHOTS, 'magnifier-drawer.png') });
  });
});

test('the magnifier stays inside the plot, left of the price axis with its last-price tag and countdown', { timeout: 120000 }, async () => {
  await withTerminal(async ({ page, open }) => {
    await open();
    await page.evaluate(() => {
      const n = KSV_actions.getState().market.candles.length;
      KSV_actions.mainChart.timeScale().setVisibleLogicalRange({ from: n - 80, to: n + 2 });
    });
    await settle(page);
    const geo = await page.evaluate(() => {
      const r = document.getElementById('overlay').getBoundingClientRect();
      const axis = KSV_actions.mainChart.priceScale('right').width();
      return { x: r.x, y: r.y, w: r.width, h: r.height, plotRight: r.width - axis };
    });
    // Opaque overlay pixels on the price axis, and over the whole canvas.
    const pixels = () => page.evaluate((plotRight) => {
      const c = document.getElementById('overlay');
      const ratio = c.width / c.clientWidth;
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const from = Math.ceil(plotRight * ratio);
      let axis = 0, all = 0;
      for (let i = 3; i < d.length; i += 4) {
        if (d[i] <= 200) continue;
        all++;
        if (((i - 3) / 4) % c.width >= from) axis++;
      }
      return { axis, all };
    }, geo.plotRight);
    const y = geo.y + geo.h * 0.5;
    // From where the ladder fits right of the pointer to where it turns to the left: the crosshair's
    // price tag is on the axis with or without the ladder, the ladder itself never.
    for (const back of [300, 280, 260, 240, 220, 120, 70]) {
      const x = geo.x + geo.plotRight - back;
      const seen = {};
      for (const on of [true, false]) {
        await page.evaluate((v) => { KSV_actions.getState().orderbookHeatmap.hoverInspect = v; }, on);
        await page.mouse.move(x + (on ? 0 : 1), y);
        await settle(page);
        seen[on ? 'with' : 'without'] = await pixels();
      }
      assert.ok(seen.with.all - seen.without.all > 2000, `${back} px left of the axis the magnifier is shown: ${JSON.stringify(seen)}`);
      assert.ok(seen.with.axis - seen.without.axis < 20, `${back} px left of the axis the magnifier stays off it: ${JSON.stringify(seen)}`);
      if (back === 240) {
        await page.evaluate(() => { KSV_actions.getState().orderbookHeatmap.hoverInspect = true; });
        await page.mouse.move(x, y);
        await settle(page);
        await page.screenshot({ path: path.join(SHOTS, 'magnifier-axis.png') });
      }
    }
  });
});

test('nothing of the pointer stays when it leaves, lies over an open dialog, or goes into an exported image', { timeout: 120000 }, async () => {
  await withTerminal(async ({ page, open }) => {
    await open();
    const at = await page.evaluate(() => {
      const c = document.getElementById('overlay').getBoundingClientRect();
      return { x: Math.round(c.left + c.width * 0.4), y: Math.round(c.top + c.height * 0.45) };
    });
    // Opaque overlay pixels where the ladder sits (right of the pointer), and every painted pixel.
    const overlayPixels = () => page.evaluate((p) => {
      const c = document.getElementById('overlay');
      const box = c.getBoundingClientRect();
      const ratio = c.width / c.clientWidth;
      const g = c.getContext('2d');
      const count = (x, y, w, h, min) => {
        const d = g.getImageData(Math.round(x * ratio), Math.round(y * ratio), Math.round(w * ratio), Math.round(h * ratio)).data;
        let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > min) n++;
        return n;
      };
      return { ladder: count(p.x - box.left + 10, p.y - box.top - 70, 230, 140, 200), all: count(0, 0, box.width, box.height, 0) };
    }, at);
    await page.mouse.move(at.x, at.y);
    await settle(page);
    const hovered = await overlayPixels();
    assert.ok(hovered.ladder > 2000, `the magnifier is shown on hover: ${JSON.stringify(hovered)}`);

    // To the footer, the watchlist side and the top bar: the ladder goes, the record stays.
    for (const sel of ['.footer', '#marketContextPanel, .market-context', '.topbar']) {
      await page.mouse.move(at.x, at.y + 3);
      await settle(page);
      const box = await page.evaluate((s) => { const el = document.querySelector(s); if (!el || !el.getClientRects().length) return null; const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; }, sel);
      if (!box) continue;
      await page.mouse.move(box.x, box.y);
      await settle(page);
      const left = await overlayPixels();
      assert.ok(left.ladder < 100, `${sel}: no magnifier after the pointer left: ${JSON.stringify(left)}`);
      assert.ok(await page.evaluate(() => !!KSV_actions.getState().lastCrosshair), `${sel}: the crosshair's record is kept`);
    }

    // The Add Text dialog over the chart: neither crosshair nor magnifier is painted.
    await page.mouse.move(at.x, at.y);
    await settle(page);
    await page.keyboard.press('a');
    await page.mouse.click(at.x, at.y);
    await page.waitForSelector('#textDrawModal:not([hidden])');
    await page.mouse.move(at.x + 20, at.y + 10);
    await settle(page);
    const dialog = await overlayPixels();
    assert.ok(dialog.all < 50, `nothing of the pointer under the dialog: ${JSON.stringify(dialog)}`);
    await page.screenshot({ path: path.join(SHOTS, 'pointer-dialog.png') });
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');

    // The shared image: the same with the pointer over the chart as with no crosshair at all.
    await page.mouse.move(at.x, at.y);
    await settle(page);
    assert.ok((await overlayPixels()).ladder > 2000, 'the magnifier is back');
    const image = () => page.evaluate((p) => {
      const stack = document.querySelector('#shell .panels');
      const made = KSV_chartImage.compose(stack, {
        scale: () => 1, background: '#080a0d', header: null, labels: null,
        failures: { area: 'area', context: 'context' },
      });
      const at = stack.getBoundingClientRect();
      const d = made.canvas.getContext('2d').getImageData(Math.round(p.x - at.left - 40), Math.round(p.y - at.top - 80), 280, 160).data;
      return Array.from(d);
    }, at);
    const withPointer = await image();
    await page.evaluate(() => {
      const s = KSV_actions.getState();
      s.lastCrosshair = null;
      s.pointer = { overMain: false, covered: false };
      KSV_actions.scheduleRedraw();
    });
    await settle(page);
    const without = await image();
    let differ = 0;
    for (let i = 0; i < without.length; i += 4) {
      if (Math.abs(withPointer[i] - without[i]) + Math.abs(withPointer[i + 1] - without[i + 1]) + Math.abs(withPointer[i + 2] - without[i + 2]) > 24) differ++;
    }
    assert.ok(differ < 30, `the exported image carries no pointer decoration: ${differ} pixels differ`);
  });
});
