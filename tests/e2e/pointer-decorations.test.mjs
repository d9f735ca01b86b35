// What the pointer paints (the crosshair's lines and tags on every panel, the order-book
// magnifier on the price chart) in a real page: nothing of it while the pointer is on a drawer,
// the watchlist, the footer, the top bar, an open menu, a select's list or a dialog, none of it
// inside a menu that lies over the chart, all of it again once the pointer is back on the chart;
// and none of it in the exported chart image, which names its panels.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openTerminalSite, openQuietTerminal } from './helpers/terminal-site.mjs';
import { settlePaints } from './helpers/charts.mjs';

const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);

// In the page: every overlay canvas records the texts it drew since it was last cleared, with the
// font, so the crosshair's tags and the magnifier's monospace ladder can be told apart. A picture
// painted off the document and copied onto an overlay (the magnifier's ladder) brings its texts
// along, where the copy lands.
function watchOverlays() {
  const proto = CanvasRenderingContext2D.prototype;
  if (!proto.__textsWatched) {
    proto.__textsWatched = true;
    const text = proto.fillText;
    const clear = proto.clearRect;
    proto.fillText = function (s, x, y, ...rest) {
      const cv = this.canvas;
      if (cv && !cv.isConnected) {
        const t = this.getTransform();
        (cv.__drawn ||= []).push({ text: String(s), font: this.font, x: t.a * x + t.e, y: t.d * y + t.f });
      }
      return text.call(this, s, x, y, ...rest);
    };
    proto.clearRect = function (...a) {
      if (this.canvas && !this.canvas.isConnected) this.canvas.__drawn = [];
      return clear.apply(this, a);
    };
  }
  const watch = (cv) => {
    if (cv.__texts) return;
    const g = cv.getContext('2d');
    cv.__texts = [];
    const clear = g.clearRect.bind(g);
    const text = g.fillText.bind(g);
    const image = g.drawImage.bind(g);
    g.clearRect = (...a) => { cv.__texts = []; return clear(...a); };
    g.fillText = (s, x, y, ...rest) => {
      const t = g.getTransform();
      const k = cv.width / (cv.clientWidth || cv.width);
      cv.__texts.push({ text: String(s), font: g.font, x: (t.a * x + t.e) / k, y: (t.d * y + t.f) / k });
      return text(s, x, y, ...rest);
    };
    g.drawImage = (src, dx, dy, ...rest) => {
      if (src && src.__drawn && !rest.length) {
        const t = g.getTransform();
        const k = cv.width / (cv.clientWidth || cv.width);
        for (const d of src.__drawn) cv.__texts.push({ text: d.text, font: d.font, x: (t.a * (dx + d.x) + t.e) / k, y: (t.d * (dy + d.y) + t.f) / k });
      }
      return image(src, dx, dy, ...rest);
    };
  };
  document.querySelectorAll('canvas.overlay-layer').forEach(watch);
}

// In the page: what the overlays hold now. `inside`: a client-space box; only what lies in it counts.
function pointerPaint(inside) {
  const shown = [...document.querySelectorAll('canvas.overlay-layer')].filter((cv) => cv.width && cv.clientWidth && cv.getClientRects().length);
  const out = { pixels: 0, tags: [], ladder: [], on: [] };
  for (const cv of shown) {
    const r = cv.getBoundingClientRect();
    const k = cv.width / r.width;
    const box = inside || r;
    const x0 = Math.max(r.left, box.left), x1 = Math.min(r.right, box.right);
    const y0 = Math.max(r.top, box.top), y1 = Math.min(r.bottom, box.bottom);
    if (x1 - x0 < 1 || y1 - y0 < 1) continue;
    const d = cv.getContext('2d').getImageData(Math.round((x0 - r.left) * k), Math.round((y0 - r.top) * k),
      Math.max(1, Math.round((x1 - x0) * k)), Math.max(1, Math.round((y1 - y0) * k))).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
    if (n) out.on.push(cv.id);
    out.pixels += n;
    for (const t of cv.__texts || []) {
      const x = t.x + r.left, y = t.y + r.top;
      if (x < x0 || x > x1 || y < y0 || y > y1) continue;
      (/monospace/.test(t.font) ? out.ladder : out.tags).push(t.text);
    }
  }
  return out;
}

const describe = (p) => `${p.pixels} pixels on ${JSON.stringify(p.on)}, tags ${JSON.stringify(p.tags.slice(0, 4))}, ladder ${JSON.stringify(p.ladder.slice(0, 4))}`;

async function withTerminal(fn) {
  const t = await openTerminalSite({ now: () => NOW, viewport: { width: 1400, height: 900 } });
  try {
    const { page, errors } = await openQuietTerminal(t);
    await page.waitForFunction(() => KSV_actions.getState().orderbookHeatmap.hasLoaded, null, { timeout: 60000 });
    // RSI beside volume: two lower panels with titles and overlays of their own.
    await page.click('#btnIndicators');
    await page.click('.tools-tab[data-tab="technical"]');
    await page.click('#toggleRsi');
    await page.click('#btnIndicators');
    await page.waitForFunction(() => !document.querySelector('#indicatorsPopover.open') && getComputedStyle(document.getElementById('rsiPanel')).display !== 'none'
      && KSV_actions.getState().indicators.rsi, null, { timeout: 15000 });
    await settlePaints(page);
    await page.evaluate(watchOverlays);
    const chart = await page.evaluate(() => {
      const r = document.getElementById('overlay').getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };
    });
    const at = (fx, fy) => ({ x: Math.round(chart.left + chart.width * fx), y: Math.round(chart.top + chart.height * fy) });
    const paint = async (inside) => { await settlePaints(page); return page.evaluate(pointerPaint, inside || null); };
    const center = (sel) => page.evaluate((s) => {
      const el = [...document.querySelectorAll(s)].find((e) => e.getClientRects().length && e.getBoundingClientRect().width > 0);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), box: { left: r.left, top: r.top, right: r.right, bottom: r.bottom } };
    }, sel);
    await fn({ page, at, paint, center });
    assert.deepEqual(errors, []);
  } finally {
    await t.close();
  }
}

// Hovering the chart paints the crosshair on every panel and the magnifier beside the pointer.
async function hover(page, paint, p, what) {
  await page.mouse.move(p.x - 3, p.y);
  await page.mouse.move(p.x, p.y);
  const seen = await paint();
  assert.ok(seen.ladder.length >= 7 && seen.tags.length >= 2 && seen.on.length >= 3, `${what}: the pointer on the chart paints its crosshair and magnifier: ${describe(seen)}`);
  assert.ok(await page.evaluate(() => !!KSV_actions.getState().lastCrosshair), `${what}: a crosshair record`);
}

test('nothing of the pointer is painted while it is on a drawer, the watchlist, the footer, the top bar, a menu, a list or a dialog', { timeout: 240000 }, async () => {
  await withTerminal(async ({ page, at, paint, center }) => {
    const escape = async () => { await page.keyboard.press('Escape'); await page.keyboard.press('Escape'); };
    const CASES = [
      // where to; where the pointer hovers the chart first; how it opens; where the pointer goes; how it closes
      {
        name: 'the Indicators drawer, from the chart beside it',
        from: [0.3, 0.45],
        open: async () => {
          await page.click('#btnIndicators');
          await page.waitForSelector('#indicatorsPopover.open');
          await hover(page, paint, at(0.3, 0.45), 'beside the open drawer');
        },
        onto: async () => { const d = await center('#indicatorsPopover.open'); return { x: d.x, y: at(0.3, 0.45).y }; },
        close: () => page.click('#btnIndicatorsDrawerClose'),
      },
      {
        name: 'the Indicators drawer opened by its key under the resting pointer',
        from: [0.9, 0.45],
        // Candles up to the right edge, where the drawer will open.
        prepare: () => page.evaluate(() => {
          const n = KSV_actions.getState().market.candles.length;
          KSV_actions.mainChart.timeScale().setVisibleLogicalRange({ from: n - 92, to: n - 10 });
        }),
        open: async () => {
          await page.keyboard.press('i');
          await page.waitForSelector('#indicatorsPopover.open');
        },
        onto: null,
        close: () => page.keyboard.press('Escape'),
      },
      { name: 'the watchlist', from: [0.6, 0.45], onto: () => center('#marketContextBody tr') },
      { name: 'the footer', from: [0.6, 0.45], onto: () => center('#footerClock') },
      { name: 'the top bar', from: [0.6, 0.45], onto: () => center('#btnReplay') },
      {
        name: 'the Explore menu',
        from: [0.6, 0.45],
        open: async () => { await page.click('#btnExplore'); await page.waitForSelector('#exploreWrap.active'); },
        onto: () => center('#explorePopover .explore-item'),
        close: escape,
      },
      {
        name: 'the share menu',
        from: [0.6, 0.45],
        open: async () => { await page.click('#btnShareChart'); await page.waitForSelector('#chartShareDesktop .chart-share-menu:not([hidden])'); },
        onto: () => center('#chartShareDesktop [data-share-action="link"]'),
        close: escape,
      },
      {
        name: 'the timeframe select\'s list, opened from the keyboard',
        from: [0.5, 0.45],
        open: async () => { await page.focus('#timeframe'); },
        onto: null,
        close: () => page.evaluate(() => document.getElementById('timeframe').blur()),
      },
      // A click opens the list; the page may still hear moves (the platform draws the list
      // outside the page), and none of them means the list closed.
      {
        name: 'the timeframe select\'s list, opened by a click',
        from: [0.5, 0.45],
        open: () => page.click('#timeframe'),
        onto: async () => at(0.3, 0.6),
        close: () => page.keyboard.press('Escape'),
      },
      {
        name: 'the symbol select\'s list, opened again by a click while it keeps the focus',
        from: [0.5, 0.45],
        open: async () => {
          await page.click('#symbolSelect');
          await page.keyboard.press('Escape');
          await hover(page, paint, at(0.5, 0.45), 'with the symbol select focused');
          await page.click('#symbolSelect');
        },
        onto: async () => at(0.35, 0.6),
        close: () => page.keyboard.press('Escape'),
      },
      {
        name: 'the compare menu, with the pointer beside it',
        from: [0.5, 0.45],
        open: async () => { await page.click('#addOverlayBtn'); await page.waitForSelector('#overlayDropdown:not([hidden])'); },
        onto: async () => at(0.7, 0.6),
        close: () => page.click('#addOverlayBtn'),
      },
      {
        name: 'the Add Text dialog',
        from: [0.35, 0.4],
        open: async () => {
          await page.keyboard.press('a');
          const p = at(0.35, 0.4);
          await page.mouse.click(p.x, p.y);
          await page.waitForSelector('#textDrawModal:not([hidden])');
        },
        onto: () => center('#textDrawInput'),
        close: async () => { await page.click('#textDrawCancelBtn'); await page.keyboard.press('Escape'); },
      },
    ];
    for (const c of CASES) {
      if (c.prepare) await c.prepare();
      const from = at(...c.from);
      await hover(page, paint, from, c.name);
      if (c.open) await c.open();
      if (c.onto) {
        const to = await c.onto();
        assert.ok(to, `${c.name}: shown`);
        // In one move: on the way the price axis would clear the record.
        await page.mouse.move(to.x, to.y);
      }
      const away = await paint();
      assert.equal(away.pixels, 0, `${c.name}: nothing of the pointer painted: ${describe(away)}`);
      assert.ok(await page.evaluate(() => !!KSV_actions.getState().lastCrosshair), `${c.name}: the crosshair's record is kept`);
      if (c.close) await c.close();
      await page.waitForFunction(() => !document.querySelector('.premium-drawer.open, #exploreWrap.active, .chart-share-menu:not([hidden]), #overlayDropdown:not([hidden])')
        && document.getElementById('textDrawModal').hidden, null, { timeout: 10000 });
      // Back on the chart, all of it again.
      await hover(page, paint, at(0.45, 0.5), `${c.name}, back on the chart`);
    }
  });
});

// The chart's own controls lie over its plot: the pointer on one of them points at the control.
test('nothing of the pointer is painted while it rests on a control over the charts', { timeout: 180000 }, async () => {
  await withTerminal(async ({ page, at, paint, center }) => {
    const CONTROLS = [
      ['the compare "+"', '#addOverlayBtn'],
      ['the exchange select', '#exchange'],
      ['the symbol select', '#symbolSelect'],
      ['the Heatmap switch', '#toggleHeatmap'],
      ['the volume panel\'s gear', '#volumePanelLabel .panel-settings'],
      ['the RSI panel\'s gear', '#rsiPanelLabel .panel-settings'],
      ['the RSI panel\'s close', '#closeRsiPanel'],
    ];
    for (const [name, sel] of CONTROLS) {
      await hover(page, paint, at(0.45, 0.5), `before ${name}`);
      const c = await center(sel);
      assert.ok(c, `${name}: shown`);
      // Onto it from the plot beside it, as a hand does, and a rest there.
      await page.mouse.move(c.x + 30, c.y + 20);
      await page.mouse.move(c.x + 1, c.y);
      await page.mouse.move(c.x, c.y);
      const on = await paint();
      assert.equal(on.pixels, 0, `${name}: nothing of the pointer painted: ${describe(on)}`);
      assert.ok(await page.evaluate(() => !!KSV_actions.getState().lastCrosshair), `${name}: the crosshair's record is kept`);
    }
    await hover(page, paint, at(0.45, 0.5), 'back on the chart');
  });
});

test('a window resized under a resting pointer paints nothing of it until it moves; the record stays', { timeout: 120000 }, async () => {
  await withTerminal(async ({ page, paint, center }) => {
    for (const [size, what] of [[{ width: 1024, height: 640 }, 'smaller'], [{ width: 1600, height: 1000 }, 'larger']]) {
      // The price chart's middle in the window as it is now.
      await hover(page, paint, await center('#overlay'), `before the ${what} window`);
      const before = await page.evaluate(() => KSV_actions.getState().lastCrosshair.time);
      await page.setViewportSize(size);
      await page.waitForFunction((w) => innerWidth === w, size.width);
      const seen = await paint();
      assert.equal(seen.pixels, 0, `the ${what} window: nothing of the pointer painted at the old time: ${describe(seen)}`);
      assert.equal(await page.evaluate(() => KSV_actions.getState().lastCrosshair.time), before, `the ${what} window: the crosshair's record is kept`);
    }
    await hover(page, paint, await center('#overlay'), 'moved again after the resizes');
  });
});

test('a menu over the chart keeps the crosshair that runs under it off its box', { timeout: 120000 }, async () => {
  await withTerminal(async ({ page, at, paint, center }) => {
    await page.click('#btnExplore');
    await page.waitForSelector('#exploreWrap.active');
    const menu = await center('#explorePopover');
    assert.ok(menu.box.left < at(1, 0).x - 40, `the menu lies over the chart: ${JSON.stringify(menu.box)}`);
    // Below the menu's left part, off the price axis: the crosshair's vertical line runs up under it.
    const p = { x: Math.round(menu.box.left + 40), y: Math.round(menu.box.bottom + 60) };
    await page.mouse.move(p.x - 2, p.y);
    await page.mouse.move(p.x, p.y);
    const all = await paint();
    assert.ok(all.tags.length >= 2 && all.on.includes('overlay'), `the crosshair is painted beside the menu: ${describe(all)}`);
    const under = await paint(menu.box);
    assert.equal(under.pixels, 0, `nothing of the pointer inside the open menu: ${describe(under)}`);
    await page.keyboard.press('Escape');
  });
});

test('the exported chart image holds no crosshair, tag or magnifier, and names its panels', { timeout: 120000 }, async () => {
  await withTerminal(async ({ page, at, paint }) => {
    await hover(page, paint, at(0.4, 0.45), 'before the capture');
    // What each overlay canvas holds as it is drawn into the image, and every text of the image.
    const made = await page.evaluate(async () => {
      const proto = CanvasRenderingContext2D.prototype;
      const draw = proto.drawImage;
      const text = proto.fillText;
      const overlays = [];
      const texts = [];
      // Every shown panel's overlay as each chart canvas goes into the image: an empty one is
      // hidden and left out of it.
      let held = null;
      const pixelsOf = (c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
        return n;
      };
      proto.drawImage = function (src, ...rest) {
        if (src instanceof HTMLCanvasElement && src.isConnected && src.closest('.panel') && !src.classList.contains('overlay-layer')) {
          held = [...document.querySelectorAll('canvas.overlay-layer')].filter((c) => c.width > 0 && c.getBoundingClientRect().width > 0)
            .map((c) => ({ id: c.id, pixels: pixelsOf(c), texts: [] }));
        }
        if (src instanceof HTMLCanvasElement && src.classList.contains('overlay-layer')) {
          const d = src.getContext('2d').getImageData(0, 0, src.width, src.height).data;
          let n = 0;
          for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
          overlays.push({ id: src.id, pixels: n, texts: (src.__texts || []).map((t) => t.text) });
        }
        return draw.call(this, src, ...rest);
      };
      proto.fillText = function (s, x, y, ...rest) {
        if (!this.canvas.isConnected) {
          const t = this.getTransform();
          texts.push({ text: String(s), x: Math.round((t.a * x + t.e) / t.a), y: Math.round((t.d * y + t.f) / t.d) });
        }
        return text.call(this, s, x, y, ...rest);
      };
      try {
        await KSV_share.capture();
      } finally {
        proto.drawImage = draw;
        proto.fillText = text;
      }
      const stack = document.querySelector('#shell .panels').getBoundingClientRect();
      const labels = [...document.querySelectorAll('#panels .panel-label')].filter((l) => l.id !== 'mainPanelLabel' && l.getBoundingClientRect().width > 0)
        .map((l) => {
          const r = l.getBoundingClientRect();
          return { text: l.querySelector('.muted').textContent.trim(), x: Math.round(r.left - stack.left + 6), y: Math.round(r.top - stack.top + 44 + 15) };
        });
      return { overlays, held: held || [], texts, labels };
    });
    assert.ok(made.held.length >= 3, `the overlays are there as the image is made: ${JSON.stringify(made.held)}`);
    for (const o of made.overlays.concat(made.held)) assert.deepEqual({ id: o.id, pixels: o.pixels, texts: o.texts }, { id: o.id, pixels: 0, texts: [] }, 'no pointer decoration in the image');
    assert.deepEqual(made.labels.map((l) => l.text), ['Volume', 'RSI'], 'the lower panels shown');
    for (const l of made.labels) {
      assert.ok(made.texts.some((t) => t.text === l.text && Math.abs(t.x - l.x) <= 1 && Math.abs(t.y - l.y) <= 1),
        `the image names the ${l.text} panel at its place: ${JSON.stringify({ want: l, texts: made.texts })}`);
    }
    // The screen has its pointer back once the image is made.
    const after = await paint();
    assert.ok(after.ladder.length >= 7 && after.tags.length >= 2, `the crosshair and magnifier are repainted after the capture: ${describe(after)}`);
  });
});
