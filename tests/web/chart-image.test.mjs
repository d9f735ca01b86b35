// The chart image as the share menu and the assistant compose it, in jsdom over a stand-in 2D
// context that records what lands on the image (in image pixels): its size, background, texts
// and which panel canvases are drawn where.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

const I = 900;
const NOW = Math.floor(Date.now() / 1000 / I) * I;
const flush = async (n = 6) => { for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 0)); };
const r2 = (v) => Math.round(v * 100) / 100;

// A stack of panels at 50 px from the top, 600 x 400 CSS px at k = 1: the main panel (with a
// transparent overlay canvas), volume, a hidden RSI panel, a panel with an empty canvas, open interest.
function stackHtml(k) {
  const rect = (l, t, w, h) => `data-rect="${l * k},${50 + t * k},${w * k},${h * k}"`;
  // jsdom computes only declared values; a browser gives every canvas its opacity.
  return `<style>canvas { opacity: 1 }</style><div id="shell"><div class="panels" ${rect(0, 0, 600, 400)}>
    <div id="mainPanel" class="panel"><div id="mainPanelLabel" class="panel-label" ${rect(0, 0, 200, 23)}>BTC</div>
      <div id="mainPlot"><canvas id="c-main" width="1200" height="560" ${rect(0, 0, 600, 280)}></canvas>
      <canvas id="c-faded" width="1200" height="560" style="opacity: 0" ${rect(0, 0, 600, 280)}></canvas></div></div>
    <div class="panel"><div class="panel-label" ${rect(0, 280, 150, 23)}><span class="muted">Volume</span><button>x</button></div>
      <canvas id="c-vol" width="1200" height="120" ${rect(0, 280, 600, 60)}></canvas></div>
    <div class="panel" style="display: none"><div class="panel-label" ${rect(0, 340, 150, 23)}><span class="muted">RSI</span></div>
      <canvas id="c-hidden" width="1200" height="120" ${rect(0, 340, 600, 60)}></canvas></div>
    <div class="panel"><canvas id="c-empty" width="0" height="0" ${rect(0, 340, 600, 0)}></canvas></div>
    <div class="panel"><div class="panel-label" ${rect(0, 340, 150, 23)}><span class="muted">OI</span></div>
      <canvas id="c-oi" width="1200" height="120" ${rect(0, 340, 600, 60)}></canvas></div>
  </div></div>
  <select id="timeframe"><option value="15m" selected>15m</option></select>
  <select id="exchange"><option value="binance">Binance Futures</option></select>`;
}

// Boxes from data-rect, and none for anything under a display: none ancestor, as in a browser.
function fakeLayout(w, { innerWidth, innerHeight, dpr }) {
  w.Element.prototype.getBoundingClientRect = function () {
    for (let n = this; n && n.nodeType === 1; n = n.parentElement) {
      if (n.style && n.style.display === 'none') return { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 };
    }
    const [left, top, width, height] = (this.getAttribute('data-rect') || '0,0,0,0').split(',').map(Number);
    return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top };
  };
  for (const [k, v] of Object.entries({ innerWidth, innerHeight, devicePixelRatio: dpr })) {
    Object.defineProperty(w, k, { configurable: true, value: v });
  }
}

// A 2D context recording fills, texts and images under its current scale.
function fakeCanvas(w) {
  const made = [];
  w.HTMLCanvasElement.prototype.getContext = function () {
    const canvas = this;
    let st = { s: 1, fillStyle: '', font: '10px sans-serif', globalAlpha: 1, filter: 'none', textAlign: 'start' };
    const stack = [];
    const rec = { canvas, fills: [], texts: [], images: [] };
    const px = () => Number(/([\d.]+)px/.exec(st.font)[1]);
    const ctx = {
      save() { stack.push({ ...st }); },
      restore() { st = stack.pop(); },
      scale(x) { st.s *= x; },
      beginPath() {}, rect() {}, clip() {},
      fillRect(x, y, ww, hh) { rec.fills.push({ color: st.fillStyle, x: r2(x * st.s), y: r2(y * st.s), w: r2(ww * st.s), h: r2(hh * st.s) }); },
      fillText(text, x, y) {
        rec.texts.push({ text, x: r2(x * st.s), y: r2(y * st.s), px: r2(px() * st.s), color: st.fillStyle, align: st.textAlign });
      },
      measureText(text) { return { width: text.length * px() * 0.5 }; },
      drawImage(img, x, y, ww, hh) {
        rec.images.push({ id: img.id || img.alt, x: r2(x * st.s), y: r2(y * st.s), w: r2(ww * st.s), h: r2(hh * st.s), alpha: st.globalAlpha, filter: st.filter });
      },
    };
    for (const k of ['fillStyle', 'font', 'globalAlpha', 'filter', 'textAlign', 'textBaseline']) {
      Object.defineProperty(ctx, k, { get: () => st[k], set: (v) => { st[k] = v; } });
    }
    made.push(rec);
    return ctx;
  };
  w.HTMLCanvasElement.prototype.toDataURL = function () { return `data:image/png;base64,W${this.width}H${this.height}`; };
  w.HTMLCanvasElement.prototype.toBlob = function (cb) { cb(new w.Blob(['png'], { type: 'image/png' })); };
  return made;
}

// A logo that loads as 200 x 50 or fails.
function logoImage(loads) {
  return class {
    constructor() { this.alt = 'logo'; }
    set src(v) {
      this._src = v;
      queueMicrotask(() => {
        if (loads) { this.naturalWidth = 200; this.naturalHeight = 50; this.onload(); } else this.onerror();
      });
    }
  };
}

async function shareImage({ k, light, dpr, logo, win, tweak = () => {}, fails = null }) {
  const w = loadScripts(['js/core/engine-context.js', 'js/core/render-schedulers.js', 'js/utils/clipboard.js', 'js/ui/chart-image.js', 'js/ui/share.js'], {
    dom: `<!DOCTYPE html><html><body>${stackHtml(k)}</body></html>`,
    globals: { KSV_state: { state: { market: { symbol: 'ethusdt' } } }, Image: logoImage(logo) },
  });
  if (light) w.document.documentElement.classList.add('theme-light');
  fakeLayout(w, { ...win, dpr });
  const made = fakeCanvas(w);
  tweak(w);
  if (fails) {
    await assert.rejects(w.KSV_share.capture(), { message: fails });
    return made;
  }
  const blob = await w.KSV_share.capture();
  assert.equal(blob.type, 'image/png');
  return made[0];
}

function candles(count) {
  return Array.from({ length: count }, (_, i) => {
    const t = NOW - (count - i) * I;
    return { time: t, open: 100, high: 102, low: 98, close: 101, volume: 5 };
  });
}

async function assistantImage({ k, light, dpr, win, tweak = () => {}, fails = null }) {
  const loaded = candles(60);
  const state = {
    user: { isLoggedIn: true, id: 7, displayName: 'Ada' },
    market: { symbol: 'BTCUSDT', candles: loaded },
    derivatives: { openInterestRaw: [], fundingRateRaw: [], longShortRaw: [], netLongsAligned: [], netShortsAligned: [] },
  };
  const service = {
    GENERAL_ERROR_TEXT: 'failed', errorText: () => 'failed', buildHistory: () => [],
    getUsage: () => Promise.resolve({ usage: { used: 1, limit: 300, resetsAt: '2027-01-01' } }),
    usageView: () => ({ value: '1 / 300 credits', period: 'This month', bar: { max: 300, value: 1 } }),
    usageFailureView: () => ({ period: 'This month', value: 'Could not check', cost: '', status: 'failed' }),
    journalList: () => Promise.resolve({ records: [] }),
  };
  const w = loadScripts(['js/core/storage-policy.js', 'js/ui/key-dispatch.js', 'js/core/assistant-analysis.js',
    'js/utils/clipboard.js', 'js/ui/chart-image.js', 'js/core/engine-context.js', 'js/core/render-schedulers.js', 'js/ui/assistant-helpers.js',
    'js/ui/assistant-format.js', 'js/ui/assistant-chart-context.js', 'js/ui/assistant-range.js', 'js/ui/assistant-messages.js',
    'js/ui/assistant-markup.js', 'js/ui/assistant-wiring.js', 'js/ui/ksv-assistant.js'], {
    dom: `<!DOCTYPE html><html><body><button id="btnKsvAssistant"></button>${stackHtml(k)}</body></html>`,
    globals: { crypto: globalThis.crypto, KSV_assistantService: service, KSV_assistantGateway: { validKey: () => false, validModel: () => true } },
  });
  if (light) w.document.documentElement.classList.add('theme-light');
  w.KSV_actions = {
    getState: () => state,
    timeframeSelect: w.document.getElementById('timeframe'),
    intervalToSeconds: () => I,
    getCurrentSymbol: () => state.market.symbol,
    mainChart: { timeScale: () => ({ getVisibleRange: () => ({ from: loaded[0].time, to: loaded.at(-1).time }), subscribeVisibleLogicalRangeChange() {} }) },
    closeAllPopovers() {}, closeAllDrawers() {}, openLoginModal() {},
  };
  w.KSV_assistant.init({});
  w.KSV_assistant.open();
  await flush();
  const $ = (s) => w.document.querySelector(s);
  $('.ka-context-trigger').click();
  $('[data-context-mode="chart"]').click();
  fakeLayout(w, { ...win, dpr });
  const made = fakeCanvas(w);
  tweak(w);
  $('.ka-capture').click();
  await new Promise((r) => w.requestAnimationFrame(r));
  await flush();
  if (fails) {
    assert.equal($('.ka-status').textContent, fails);
    assert.equal($('.ka-preview-wrap').hidden, true, 'nothing kept');
    return made;
  }
  assert.equal($('.ka-status').textContent, 'Price and visible indicators captured. Review the image before sending.');
  const kept = made.at(-1).canvas; // the composed image, or its last smaller copy
  assert.equal($('.ka-preview-img').getAttribute('src'), `data:image/png;base64,W${kept.width}H${kept.height}`);
  return Object.assign(made[0], { kept });
}

const WIDE = { innerWidth: 4000, innerHeight: 3000 };
const panels = (s, top, { k = 1, from = 0 } = {}) => [
  { id: 'c-main', x: 0, y: r2((top + from) * s), w: r2(600 * k * s), h: r2(280 * k * s), alpha: 1, filter: 'none' },
  { id: 'c-vol', x: 0, y: r2((top + from + 280 * k) * s), w: r2(600 * k * s), h: r2(60 * k * s), alpha: 1, filter: 'none' },
  { id: 'c-oi', x: 0, y: r2((top + from + 340 * k) * s), w: r2(600 * k * s), h: r2(60 * k * s), alpha: 1, filter: 'none' },
];
const label = (text, y, s, color) => ({ text, x: r2(6 * s), y: r2((y + 15) * s), px: r2(11 * s), color, align: 'left' });

const ROWS = [
  {
    name: 'share, dark, ratio 3 renders at 2, logo missing',
    make: () => shareImage({ k: 1, light: false, dpr: 3, logo: false, win: WIDE }),
    size: [1200, 888], background: '#080a0d',
    // The header names the price chart; the lower panels carry their titles.
    labels: { box: '#080a0ded', from: 2 },
    texts: [
      { text: 'ETHUSDT · 15m · Binance Futures', x: 32, y: 54, px: 28, color: '#e5eaf0', align: 'start' },
      { text: 'Kestrova Graphtide', x: 1168, y: 54, px: 20, color: '#8793a2', align: 'right' },
      label('Volume', 44 + 280, 2, '#bfc5cc'), label('OI', 44 + 340, 2, '#bfc5cc'),
    ],
    images: panels(2, 44),
  },
  {
    name: 'share, light, ratio 0.5 renders at 1, black logo',
    make: () => shareImage({ k: 1, light: true, dpr: 0.5, logo: true, win: { innerWidth: 300, innerHeight: 200 } }),
    size: [600, 444], background: '#f7f9fc',
    labels: { box: '#f7f9fced', from: 1 },
    texts: [
      { text: 'ETHUSDT · 15m · Binance Futures', x: 16, y: 27, px: 14, color: '#17212f', align: 'start' },
      label('Volume', 44 + 280, 1, '#30363d'), label('OI', 44 + 340, 1, '#30363d'),
    ],
    images: [{ id: 'logo', x: 504, y: 12, w: 80, h: 20, alpha: 1, filter: 'brightness(0)' }, ...panels(1, 44)],
  },
  {
    name: 'assistant, dark, at full size with the panel labels',
    make: () => assistantImage({ k: 1, light: false, dpr: 2, win: WIDE }),
    size: [600, 400], background: '#080a0c',
    labels: { box: '#080a0ced' },
    texts: [
      label('BTCUSDT · 15m · Binance Futures', 0, 1, '#bfc5cc'), label('Volume', 280, 1, '#bfc5cc'), label('OI', 340, 1, '#bfc5cc'),
    ],
    images: panels(1, 0),
  },
  {
    name: 'assistant, light, a 3000 x 2000 stack at 1600 / 3000',
    make: () => assistantImage({ k: 5, light: true, dpr: 1, win: WIDE }),
    size: [1600, 1067], background: '#fff',
    labels: { box: '#ffffffed' },
    texts: [1600 / 3000].flatMap((s) => [
      label('BTCUSDT · 15m · Binance Futures', 0, s, '#30363d'), label('Volume', 1400, s, '#30363d'), label('OI', 1700, s, '#30363d'),
    ]),
    images: panels(1600 / 3000, 0, { k: 5 }),
  },
  {
    name: 'assistant, clipped to the window: a label past its bottom is left off',
    make: () => assistantImage({ k: 1, light: false, dpr: 1, win: { innerWidth: 1000, innerHeight: 370 } }),
    size: [600, 320], background: '#080a0c',
    labels: { box: '#080a0ced' },
    texts: [label('BTCUSDT · 15m · Binance Futures', 0, 1, '#bfc5cc'), label('Volume', 280, 1, '#bfc5cc')],
    images: panels(1, 0),
  },
];

test('the chart image of each caller: size, background, texts and the panels drawn', async () => {
  for (const row of ROWS) {
    const out = await row.make();
    assert.deepEqual([out.canvas.width, out.canvas.height], row.size, row.name);
    assert.deepEqual(out.fills[0], { color: row.background, x: 0, y: 0, w: row.size[0], h: row.size[1] }, row.name);
    assert.deepEqual(out.texts, row.texts, row.name);
    assert.deepEqual(out.images, row.images, row.name);
    const boxes = out.fills.slice(1);
    if (!row.labels) assert.deepEqual(boxes, [], `${row.name}: no label boxes`);
    else {
      // The label texts follow the header's (`from`: how many texts the header wrote).
      const labelled = row.texts.slice(row.labels.from || 0);
      assert.equal(boxes.length, labelled.length, row.name);
      boxes.forEach((b, i) => {
        assert.equal(b.color, row.labels.box, row.name);
        const s = labelled[i].px / 11; // the stand-in measures half the font size per character
        assert.ok(Math.abs(b.h - 23 * s) < 0.1, `${row.name}: box height`);
        assert.ok(Math.abs(b.w - (labelled[i].text.length * 5.5 + 12) * s) < 0.1, `${row.name}: box width`);
        assert.ok(Math.abs(b.y - (labelled[i].y - 15 * s)) < 0.1, `${row.name}: the box at its label bar`);
      });
    }
  }
});

const hideAll = (w) => w.document.querySelectorAll('.panel').forEach((p) => { p.style.visibility = 'hidden'; });
const longPngAbove = (width) => (w) => {
  w.HTMLCanvasElement.prototype.toDataURL = function () {
    return this.width > width ? 'x'.repeat(2666689) : `data:image/png;base64,W${this.width}H${this.height}`;
  };
};

test('each caller fails with its own text; the capture shrinks by 0.8 down to 400 px wide', async () => {
  const rows = [
    ['share, a stack of no size', () => shareImage({ k: 0, dpr: 1, logo: false, win: WIDE, fails: 'Chart workspace is not visible' })],
    ['share, no 2D context', () => shareImage({ k: 1, dpr: 1, logo: false, win: WIDE, fails: 'Canvas is unavailable',
      tweak: (w) => { w.HTMLCanvasElement.prototype.getContext = () => null; } })],
    ['assistant, the stack below the window', () => assistantImage({ k: 1, dpr: 1, win: { innerWidth: 1000, innerHeight: 40 }, fails: 'Chart is not ready.' })],
    ['assistant, no 2D context', () => assistantImage({ k: 1, dpr: 1, win: WIDE, fails: 'Could not capture this chart.',
      tweak: (w) => { w.HTMLCanvasElement.prototype.getContext = () => null; } })],
    ['assistant, every panel hidden', () => assistantImage({ k: 1, dpr: 1, win: WIDE, fails: 'No chart image is available.', tweak: hideAll })],
    ['assistant, still too large at 384 px', () => assistantImage({ k: 1, dpr: 1, win: WIDE, tweak: longPngAbove(0),
      fails: 'Capture is too large. Reduce the visible chart area and try again.' })],
  ];
  for (const [name, run] of rows) await assert.doesNotReject(run(), name);
  const hidden = await shareImage({ k: 1, dpr: 1, logo: false, win: WIDE, tweak: hideAll });
  assert.deepEqual(hidden.images, [], 'the share image keeps its header without panels');
  const shrunk = await assistantImage({ k: 1, dpr: 1, win: WIDE, tweak: longPngAbove(500) });
  assert.deepEqual([shrunk.canvas.width, shrunk.canvas.height, shrunk.kept.width, shrunk.kept.height], [600, 400, 480, 320]);
  const sizes = await assistantImage({ k: 1, dpr: 1, win: WIDE, tweak: longPngAbove(0), fails: 'Capture is too large. Reduce the visible chart area and try again.' });
  assert.deepEqual(sizes.slice(1).map((r) => [r.canvas.width, r.canvas.height]), [[480, 320], [384, 256]]);
});
