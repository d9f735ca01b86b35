// A seeded random walk of a trader's actions, run inside the page with the host, screen checks
// and step runner of helpers/walk-kit.mjs: each step draws one action that makes sense in the
// present state (the least used ones more likely), runs it, and the screen is checked after it
// with the walk's own invariants on top of the session's. The same seed and step count give the
// same actions on the same build, so a failure is replayed by running the walk again with them.
//
//   const report = await page.evaluate(walkScript(randomWalk, { label: 'chromium', seed: 7, steps: 200 }));
//   report.actions   // ['indicator toggleRsi', 'open btnAlerts', ...], one per step
//   report.counts    // { 'indicator toggleRsi': 2, ... }, report.vocabulary: every action kind
import { walkScript, describeFailures } from './walk-kit.mjs';

export { walkScript, describeFailures };

/** The failures of a random walk's report with what replays them, or "" when every check held. */
export function describeWalkFailures(report) {
  const failed = report.steps.map((s, i) => [s, i]).filter(([s]) => s.failures.length);
  if (!failed.length) return '';
  const last = failed[failed.length - 1][1];
  return `${report.label}: seed ${report.seed}, ${report.steps.length} steps; failed at step${failed.length > 1 ? 's' : ''} `
    + `${failed.map(([, i]) => i + 1).join(', ')}\n${describeFailures(report)}\n`
    + `actions up to step ${last + 1}:\n${report.actions.slice(0, last + 1).map((a, i) => `  ${i + 1} ${a}`).join('\n')}`;
}

export async function randomWalk(opts, kit) {
  const { top, host, frame, frames, sleepUntil, $, clickEl, clickSel, visible, stackCharts, shownCharts, hasData, settle,
    step, state, openDrawers, signInShown, chooseTheme, selectValue, keyState, crosshairColumn, pixels, chartCanvases } = kit;
  const seed = Number(opts.seed) >>> 0;
  const total = Number(opts.steps) || 100;
  // mulberry32
  let rs = seed;
  const random = () => {
    rs = (rs + 0x6d2b79f5) >>> 0;
    let t = rs;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = (list) => list[Math.floor(random() * list.length)];
  const doc = top.document;
  const drawingCount = () => (top.KSV_drawingManager ? top.KSV_drawingManager.getDrawings().length : 0);
  const A = () => top.KSV_actions;
  const mainRec = () => stackCharts(top).find((r) => r.id === 'chartMain');
  const inGrid = () => [...doc.querySelectorAll('#multiGrid iframe')].some(visible);
  const replaying = () => !!state().replay.active;
  const cyclesOpen = () => visible($('#cyclesPanel'));
  const overlaysOn = () => [...doc.querySelectorAll('#mainOverlayLegend .overlay-badge')].filter(visible);

  // ---- reading what the page painted: texts drawn on a canvas since it was last cleared ------
  // Every text a 2-D context draws, with its place in CSS pixels, until a fill or clear of the
  // whole canvas; the price axis tags and the pointer's tags and magnifier are texts.
  const TEXTS = Symbol('texts');
  // A picture painted off the document and copied onto a watched canvas (the magnifier's ladder)
  // brings its texts along, in its own device pixels.
  const DRAWN = Symbol('drawn');
  function watchDetached() {
    const proto = doc.defaultView.CanvasRenderingContext2D.prototype;
    if (proto[DRAWN]) return;
    proto[DRAWN] = true;
    const text = proto.fillText;
    const clear = proto.clearRect;
    proto.fillText = function (s, x, y, ...rest) {
      const cv = this.canvas;
      if (cv && !cv.isConnected) {
        const t = this.getTransform();
        (cv[DRAWN] ||= []).push({ text: String(s), color: String(this.fillStyle), x: t.a * x + t.c * y + t.e, y: t.b * x + t.d * y + t.f });
      }
      return text.call(this, s, x, y, ...rest);
    };
    proto.clearRect = function (...a) {
      if (this.canvas && !this.canvas.isConnected) this.canvas[DRAWN] = [];
      return clear.apply(this, a);
    };
  }
  function watchTexts(cv) {
    if (!cv || cv[TEXTS]) return;
    const g = cv.getContext('2d');
    if (!g) return;
    watchDetached();
    cv[TEXTS] = [];
    const whole = (w, h) => { const t = g.getTransform(); return Math.abs(w * t.a) >= cv.width * 0.9 && Math.abs(h * t.d) >= cv.height * 0.9; };
    const clear = g.clearRect.bind(g);
    const fill = g.fillRect.bind(g);
    const text = g.fillText.bind(g);
    // A clear of part of the canvas takes away the texts written inside it (the overlays clear
    // only the boxes of their last paint).
    const clearPart = (x, y, w, h) => {
      const t = g.getTransform();
      const k = cv.width / (cv.getBoundingClientRect().width || cv.width);
      const xs = [t.a * x + t.c * y + t.e, t.a * (x + w) + t.c * (y + h) + t.e].map((v) => v / k);
      const ys = [t.b * x + t.d * y + t.f, t.b * (x + w) + t.d * (y + h) + t.f].map((v) => v / k);
      const [x0, x1] = [Math.min(...xs), Math.max(...xs)];
      const [y0, y1] = [Math.min(...ys), Math.max(...ys)];
      cv[TEXTS] = cv[TEXTS].filter((q) => !(q.x >= x0 && q.x <= x1 && q.y >= y0 && q.y <= y1));
    };
    g.clearRect = (x, y, w, h) => { if (whole(w, h)) cv[TEXTS] = []; else clearPart(x, y, w, h); return clear(x, y, w, h); };
    g.fillRect = (x, y, w, h) => { if (whole(w, h)) cv[TEXTS] = []; return fill(x, y, w, h); };
    g.fillText = (s, x, y, ...rest) => {
      const t = g.getTransform();
      const k = cv.width / (cv.getBoundingClientRect().width || cv.width);
      cv[TEXTS].push({ text: String(s), color: String(g.fillStyle), x: (t.a * x + t.c * y + t.e) / k, y: (t.b * x + t.d * y + t.f) / k });
      return text(s, x, y, ...rest);
    };
    const image = g.drawImage.bind(g);
    g.drawImage = (src, dx, dy, ...rest) => {
      if (src && src[DRAWN] && !rest.length) {
        const t = g.getTransform();
        const k = cv.width / (cv.getBoundingClientRect().width || cv.width);
        for (const d of src[DRAWN]) {
          const x = dx + d.x, y = dy + d.y;
          cv[TEXTS].push({ text: d.text, color: d.color, x: (t.a * x + t.c * y + t.e) / k, y: (t.b * x + t.d * y + t.f) / k });
        }
      }
      return image(src, dx, dy, ...rest);
    };
  }
  // A canvas the page hid while it paints nothing shows none of its texts.
  const textsOf = (cv) => (cv && cv[TEXTS] && cv.style.visibility !== 'hidden' ? cv[TEXTS] : []);
  const mainOverlay = () => $('#overlay');
  function watchAll() {
    watchTexts(mainOverlay());
    const m = mainRec();
    if (m) chartCanvases(m).price.forEach(watchTexts);
  }
  const painted = (cv) => !!cv && visible(cv) && kit.quickPainted(cv);
  const paneShown = (r) => chartCanvases(r).panes.some((cv) => kit.quickPainted(cv));
  const timeAxisShown = () => stackCharts(top).some((r) => r.chart.options().timeScale.visible && chartCanvases(r).time.some((cv) => kit.quickPainted(cv)));

  // The pointer's decorations on the main overlay: the crosshair's line, its tags and the
  // order-book magnifier (all of them texts or a tall line); drawings and alert tags aside.
  function pointerDecoration() {
    const m = mainRec();
    if (!m) return null;
    const col = crosshairColumn(top, m.box, 0);
    const texts = textsOf(mainOverlay()).map((t) => t.text).filter((t) => /\d/.test(t));
    const alerts = (state().alerts && state().alerts.items || []).length;
    if (col !== null) return `a crosshair line at x ${col.toFixed(0)}`;
    if (texts.length && !alerts) return `pointer tags or magnifier texts ${JSON.stringify(texts.slice(0, 6))}`;
    return null;
  }

  // The order-book magnifier's ladder: texts inside the main plot, off the axis tags' places.
  function magnifierTexts() {
    const m = mainRec();
    const cv = mainOverlay();
    if (!m || !cv) return [];
    const plotW = m.box.getBoundingClientRect().width - m.chart.priceScale('right').width();
    const h = cv.getBoundingClientRect().height;
    return textsOf(cv).filter((t) => /\d/.test(t.text) && t.x < plotW - 2 && t.y < h - 24).map((t) => t.text);
  }
  // A pointer decoration painted over an open menu or dialog: the crosshair's line or a text of
  // an overlay canvas inside the menu's box, where the canvas lies above the menu.
  function decorationOver(menu) {
    if (!menu || !visible(menu)) return null;
    const mr = menu.getBoundingClientRect();
    for (const cv of [...doc.querySelectorAll('canvas.overlay-layer')].filter(visible)) {
      const r = cv.getBoundingClientRect();
      const [x0, x1, y0, y1] = [Math.max(r.left, mr.left), Math.min(r.right, mr.right), Math.max(r.top, mr.top), Math.min(r.bottom, mr.bottom)];
      if (x1 - x0 < 2 || y1 - y0 < 2) continue;
      const points = [];
      const col = crosshairColumn(top, cv, 0);
      if (col !== null && col >= x0 && col <= x1) points.push([col, (y0 + y1) / 2, `the crosshair's line at x ${col.toFixed(0)}`]);
      for (const t of textsOf(cv)) {
        const [x, y] = [t.x + r.left, t.y + r.top];
        if (x >= x0 && x <= x1 && y >= y0 && y <= y1) points.push([x, y, `"${t.text}"`]);
      }
      for (const [x, y, what] of points) {
        const old = cv.style.pointerEvents;
        cv.style.pointerEvents = 'auto';
        const above = doc.elementFromPoint(x, y) === cv;
        cv.style.pointerEvents = old;
        if (above) return `${what} of #${cv.id || 'an overlay'}`;
      }
    }
    return null;
  }

  // ---- the walk's own invariants, after every step -------------------------------------------
  let pending = [];
  let stepNo = 0;
  // A fault seen in passing (while a menu is open, between keys) is reported with the step, and
  // shot at once: the step's own screenshot comes after the menu has closed.
  const later = async (check, detail) => {
    const shot = `${kit.label}-${String(stepNo).padStart(3, '0')}-at-${check}`;
    pending.push({ check, detail: `${detail} (${shot}.png)` });
    await host.shot(shot);
  };
  let current = null;
  const lastBar = () => { const d = A().candleSeries.data(); return d.length - 1; };
  function lastCandleInView() {
    const m = mainRec();
    if (!m) return false;
    const r = m.chart.timeScale().getVisibleLogicalRange();
    const n = lastBar();
    return !!r && r.from <= n && r.to >= n - 0.5;
  }
  let moved = false;
  let inViewAtOpen = false;

  function panelsOnTimeAxis(fail) {
    const bars = A().candleSeries.data();
    if (!bars.length) return;
    const times = new Set(bars.map((b) => b.time));
    const first = bars[0].time;
    const last = bars[bars.length - 1].time;
    for (const r of stackCharts(top)) {
      if (r.id === 'chartMain') continue;
      let off = 0;
      let example = null;
      for (const s of r.series) {
        let data;
        try { if (s.options().visible === false) continue; data = s.data(); } catch (_) { continue; }
        for (const p of data) {
          if (!(Number.isFinite(p.value) || Number.isFinite(p.close))) continue;
          if (!times.has(p.time)) { off++; if (!example) example = p.time; }
        }
      }
      if (off) {
        const when = (t) => new Date(t * 1000).toISOString().slice(0, 16);
        fail('panel data', `${r.id}: ${off} points off the price chart's bars (first at ${when(example)}; bars ${when(first)} .. ${when(last)}${replaying() ? ', replay' : ''})`);
      }
    }
  }

  function switchesAgree(fail) {
    const s = state();
    const rows = (top.KSV_panelRegistry && top.KSV_panelRegistry.PANEL_CATALOGUE) || [];
    const shown = new Set(stackCharts(top).map((r) => r.id));
    for (const row of rows) {
      if (s.indicators[row.stateKey] !== false) continue;
      if (shown.has(row.containerId)) fail('switch', `${row.title} is off but its panel ${row.containerId} is shown`);
    }
    const keyOf = new Map(((top.KSV_indicatorSettings && top.KSV_indicatorSettings.CATALOGUE) || []).map((row) => [row[4], row[5]]));
    for (const t of [...doc.querySelectorAll('#indicatorsPopover .ind-toggle[id^=toggle]')]) {
      const key = keyOf.get(t.id);
      if (key && typeof s.indicators[key] === 'boolean' && t.classList.contains('active') !== s.indicators[key]) fail('switch', `#${t.id} reads ${t.classList.contains('active') ? 'on' : 'off'}, ${key} is ${s.indicators[key] ? 'on' : 'off'}`);
    }
    const ob = $('#toggleOrderbookHeatmap');
    if (ob && !ob.classList.contains('active') && painted($('#orderbookHeatmap'))) fail('switch', 'the Orderbook Heatmap switch reads off and the order-book heatmap is drawn');
    const obOn = s.indicators.orderbookHeatmap === true;
    if (ob && ob.classList.contains('active') !== obOn) fail('switch', `the Orderbook Heatmap switch reads ${ob.classList.contains('active') ? 'on' : 'off'}, the heatmap is ${obOn ? 'on' : 'off'}`);
    const drawerSwitch = $('#toggleOrderbookHeatmapDrawer');
    if (ob && drawerSwitch && drawerSwitch.classList.contains('active') !== ob.classList.contains('active')) fail('switch', 'the order-book heatmap\'s two switches disagree');
    const liq = $('#toggleHeatmap');
    if (liq && !liq.classList.contains('active') && painted($('#heatmap'))) fail('switch', 'the liquidation Heatmap switch reads off and the liquidation heatmap is drawn');
  }

  // The price axis' tags speak its unit: percent in comparison mode, the quote currency
  // otherwise; the last price's tag shows the last close in that unit.
  async function tagsMatchScale(fail) {
    const m = mainRec();
    if (!m || !hasData(m)) return;
    watchAll();
    m.chart.applyOptions({ crosshair: m.chart.options().crosshair });
    await frames(2);
    const percent = m.chart.priceScale('right').options().mode === 2;
    const cvs = chartCanvases(m).price;
    const boxTop = m.box.getBoundingClientRect().top;
    const tags = cvs.flatMap((cv) => { const r = cv.getBoundingClientRect(); return textsOf(cv).map((t) => ({ ...t, y: t.y + r.top - boxTop })); })
      .filter((t) => /\d/.test(t.text));
    const wrong = tags.filter((t) => percent !== /%/.test(t.text));
    if (wrong.length) fail('tag unit', `${percent ? 'percent' : 'price'} scale, tags ${JSON.stringify(wrong.slice(0, 4).map((t) => t.text))}`);
    const overlayTags = textsOf(mainOverlay()).filter((t) => /^[-+\d.,\s%$]+$/.test(t.text) && t.x > m.box.getBoundingClientRect().width - m.chart.priceScale('right').width() - 4);
    const wrongOverlay = overlayTags.filter((t) => percent !== /%/.test(t.text));
    if (wrongOverlay.length) fail('tag unit', `${percent ? 'percent' : 'price'} scale, the pointer's axis tag reads ${JSON.stringify(wrongOverlay.map((t) => t.text))}`);
    const bars = A().candleSeries.data();
    const range = m.chart.timeScale().getVisibleLogicalRange();
    if (!bars.length || !range || !A().candleSeries.options().lastValueVisible) return;
    // The library's tag reads the last bar in view: after a pan back in time (or a replay that
    // reveals bars past the view's right edge) that is not the series' last bar.
    const shown = m.chart.timeScale().getVisibleRange();
    let end = bars.length - 1;
    while (shown && end > 0 && !(bars[end].time <= shown.to && Number.isFinite(bars[end].close))) end--;
    const lastClose = bars[end].close;
    const y = A().candleSeries.priceToCoordinate(lastClose);
    // The axis' own tick labels are in the layout's text colour; a tag is text on its own box.
    const norm = doc.createElement('canvas').getContext('2d');
    norm.fillStyle = m.chart.options().layout.textColor;
    const tickColor = String(norm.fillStyle);
    const near = tags.filter((t) => t.color !== tickColor && Math.abs(t.y - y) < 10).sort((a, b) => Math.abs(a.y - y) - Math.abs(b.y - y))[0];
    if (!near || !Number.isFinite(y)) return;
    // The library writes a negative percentage with a minus sign (U+2212).
    const shownValue = parseFloat(near.text.replace(/\u2212/g, '-').replace(/[^\d.+-]/g, ''));
    let expected = lastClose;
    if (percent) {
      // The scale's base is the series' first bar in view; the axis may hold other series' times
      // before the candles (a compared market's longer history), so it is found by time.
      const shownFrom = m.chart.timeScale().getVisibleRange();
      const first = shownFrom ? bars.find((b) => b.time >= shownFrom.from) : null;
      const base = (first || bars[Math.min(bars.length - 1, Math.max(0, Math.ceil(range.from)))]).close;
      expected = (lastClose / base - 1) * 100;
    }
    const tol = percent ? Math.max(0.6, Math.abs(expected) * 0.03) : Math.abs(expected) * 0.002;
    // A playing replay may have set the next bar after the tag's last paint.
    const previous = state().replay.playing && !percent && end > 0 ? bars[end - 1].close : null;
    const matches = (v) => v !== null && Math.abs(shownValue - v) <= Math.abs(v) * 0.002;
    if (!(Math.abs(shownValue - expected) <= tol) && !matches(previous)) fail('tag value', `the last price's tag reads "${near.text}", the last close in view is ${percent ? expected.toFixed(2) + ' %' : expected}`);
    const cd = $('#candleCountdown');
    if (cd && visible(cd) && cd.classList.contains('visible')) {
      // The countdown counts down the series' last bar, in view or not: it sits at that close.
      const r = cd.getBoundingClientRect();
      const yAbs = boxTop + A().candleSeries.priceToCoordinate(bars[bars.length - 1].close);
      if (!(r.top - 24 <= yAbs && yAbs <= r.bottom + 4)) fail('tag place', `the countdown tag at y ${r.top.toFixed(0)}..${r.bottom.toFixed(0)}, the last close at y ${yAbs.toFixed(0)}`);
    }
  }

  kit.addCheck(async (fail) => {
    // The frames of a switch are sampled until the page has settled after it.
    if (current && current.stop) current.stop();
    for (const f of pending) fail(f.check, f.detail);
    pending = [];
    if (inGrid() || !mainRec()) return;
    panelsOnTimeAxis(fail);
    switchesAgree(fail);
    await tagsMatchScale(fail);
    if (current && current.closing && current.inViewBefore && !moved && !lastCandleInView()) {
      const r = mainRec().chart.timeScale().getVisibleLogicalRange();
      fail('last candle', `after ${current.kind} the last bar ${lastBar()} is out of view (${r ? r.from.toFixed(1) + '..' + r.to.toFixed(1) : 'no range'})`);
    }
  });

  // ---- frames while a switch runs --------------------------------------------------------
  // Samples every frame from the action until its end: a series, heatmap or time axis shown
  // before that is blank in some frame and shown again at the end is a flash.
  function sampler() {
    const charts = stackCharts(top).filter((r) => hasData(r) && paneShown(r)).map((r) => r.id);
    const heat = ['heatmap', 'orderbookHeatmap'].filter((id) => painted($(`#${id}`)));
    const axis = timeAxisShown();
    const blank = new Map();
    let on = true;
    let n = 0;
    (async () => {
      while (on) {
        // What the frame showed: read after its rendering, not among its animation callbacks.
        await new Promise((r) => top.requestAnimationFrame(() => setTimeout(r, 0)));
        if (!on) break;
        n++;
        for (const id of charts) {
          const r = stackCharts(top).find((c) => c.id === id);
          if (r && !paneShown(r) && !blank.has(id)) blank.set(id, n);
        }
        for (const id of heat) if (visible($(`#${id}`)) && !painted($(`#${id}`)) && !blank.has(id)) blank.set(id, n);
        if (axis && !timeAxisShown() && !blank.has('time axis')) blank.set('time axis', n);
      }
    })();
    return () => {
      on = false;
      const still = [...blank.entries()].filter(([id]) => {
        if (id === 'time axis') return timeAxisShown();
        if (id === 'heatmap' || id === 'orderbookHeatmap') return painted($(`#${id}`));
        const r = stackCharts(top).find((c) => c.id === id);
        return r && paneShown(r);
      });
      if (still.length) pending.push({ check: 'flash', detail: `${still.map(([id, f]) => `${id} blank in frame ${f}`).join(', ')} of ${n} sampled` });
    };
  }

  // ---- the actions ---------------------------------------------------------------------------
  // Where the price chart is: a stack that a switch scrolled to a lower panel is scrolled back to
  // the price chart first, as a trader scrolls up to it.
  const onChart = () => {
    const m = mainRec();
    const stack = $('#shell .panels');
    const mainPanel = $('#mainPanel');
    if (stack && mainPanel && stack.scrollTop > 0 && mainPanel.getBoundingClientRect().top < stack.getBoundingClientRect().top) stack.scrollTop = 0;
    const b = m.box.getBoundingClientRect();
    const w = b.width - m.chart.priceScale('right').width();
    return { b, w, at: (fx, fy) => [b.left + w * fx, b.top + b.height * fy] };
  };
  // A point of the price chart's plot that nothing covers (the drawing style bar, a legend).
  const freePoint = () => {
    const c = onChart();
    const plot = $('#mainPanel') || mainRec().box;
    for (const [fx, fy] of [[0.45, 0.7], [0.6, 0.8], [0.3, 0.6], [0.5, 0.5], [0.7, 0.4]]) {
      const [x, y] = c.at(fx, fy);
      const el = kit.hit(x, y).el;
      if (el && el.tagName === 'CANVAS' && plot.contains(el)) return [x, y];
    }
    return c.at(0.45, 0.7);
  };
  const closeButtonOf = (d) => d && [...d.querySelectorAll('button')].find((b) => visible(b) && (/close/i.test(b.id || '') || /^close/i.test(b.getAttribute('aria-label') || '')));
  async function closeSignIn() {
    if (!signInShown()) return;
    const x = [...$('#authOverlay').querySelectorAll('button')].find((b) => visible(b) && /close/i.test(b.getAttribute('aria-label') || b.className || ''));
    if (x) await clickEl(x);
    else doc.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await sleepUntil(() => !signInShown(), 3000);
  }
  async function openIndicatorsOn(id) {
    if (!visible($('#indicatorSearch'))) {
      inViewAtOpen = !moved && lastCandleInView();
      await clickSel('#btnIndicators');
    }
    await sleepUntil(() => visible($('#indicatorSearch')), 5000);
    const pop = $('#indicatorsPopover');
    // The switch's category tab, at once.
    const panel = $(`#${id}`) && $(`#${id}`).closest('.tools-tab-panel[data-category]');
    const tab = panel && pop.querySelector(`[role=tab][data-tab="${panel.getAttribute('data-category')}"]`);
    if (!visible($(`#${id}`)) && tab && visible(tab)) {
      await clickEl(tab);
      await sleepUntil(() => visible($(`#${id}`)), 3000);
    }
    const el = await sleepUntil(() => visible($(`#${id}`)) && $(`#${id}`), 5000);
    if (!el) throw new Error(`#${id} is not shown`);
    return el;
  }
  // Opens the tabs and folded sections of a drawer until the element shows.
  async function reveal(drawer, target) {
    const box = $(drawer);
    for (const b of [...box.querySelectorAll('[role=tab], .tools-section-toggle')]) {
      if (visible(target())) return;
      const section = b.closest('.tools-section');
      if (b.classList.contains('tools-section-toggle') && !(section && section.contains(target()))) continue;
      if (visible(b)) { await clickEl(b); await frames(2); }
    }
  }
  const TOGGLES = [...doc.querySelectorAll('#indicatorsPopover .ind-toggle[id^=toggle]')].map((t) => t.id);
  const DRAWERS = ['btnIndicators', 'btnConfluence', 'btnHeatmap', 'btnOrderbookHeatmap', 'btnAlerts', 'btnReplay', 'btnTools', 'btnKsvAssistant', 'btnCycles'];
  const FIELDS = {
    'indicator search': { open: () => clickSel('#btnIndicators'), field: () => $('#indicatorSearch'), text: 'boll' },
    'alert price': { open: () => clickSel('#btnAlerts'), field: () => $('#alertThreshold'), text: '42' },
    'indicator code': { open: async () => { await openIndicatorsOn('btnNewCommunityIndicator'); await clickSel('#btnNewCommunityIndicator'); }, field: () => $('#communityIndicatorEditor'), text: 'tbrf' },
    'chat': { open: async () => { const l = $('.live-chat-launcher'); if (l && visible(l) && !visible($('.live-chat-input'))) await clickEl(l); }, field: () => $('.live-chat-input'), text: 'fhrc' },
    'text tool': { open: async () => { await clickSel('.drawing-tool[data-tool="text"]'); await host.click(...freePoint()); }, field: () => $('#textDrawInput'), text: 'ftbr' },
  };
  const counts = {};
  const vocabulary = [];
  const A_ = [];
  function action(kind, when, run) { vocabulary.push(kind); A_.push({ kind, when, run }); }

  const single = () => !inGrid() && !!mainRec() && !signInShown();
  // The top bar's popover and its Explore menu: open until the next click elsewhere.
  const POPOVERS = { btnSignalMarkers: '#signalMarkersPopover', btnExplore: '#exploreWrap' };
  const popoverOpen = () => Object.keys(POPOVERS).find((b) => { const el = $(POPOVERS[b]); return el && (el.classList.contains('open') || el.classList.contains('active')); }) || null;
  const calm = () => single() && !replaying() && !cyclesOpen() && !openDrawers().length && !signInShown() && !popoverOpen();

  for (const id of TOGGLES) {
    action(`indicator ${id}`, () => single() && !openDrawers().filter((d) => d !== 'indicatorsPopover').length && !$(`#${id}`).disabled, async () => {
      const el = await openIndicatorsOn(id);
      const on = el.classList.contains('active');
      current.closing = on;
      current.inViewBefore = lastCandleInView();
      current.stop = sampler();
      await clickEl(el);
      await sleepUntil(() => el.classList.contains('active') !== on, 5000);
      // The drawer stays open for the next switch, as a trader leaves it; a later step closes it.
    });
  }
  action('liquidation heatmap switch', () => single() && !openDrawers().length, async () => {
    const el = $('#toggleHeatmap');
    const on = el.classList.contains('active');
    current.stop = sampler();
    await clickEl(el);
    await sleepUntil(() => el.classList.contains('active') !== on, 5000);
  });
  for (const btn of DRAWERS) {
    action(`open ${btn}`, () => calm() || (single() && !openDrawers().length && !signInShown() && btn !== 'btnCycles'), async () => {
      current.opened = true;
      await clickSel(`#${btn}`);
      await sleepUntil(() => signInShown() || openDrawers().length, 5000);
    });
  }
  // One kind for both, so the CI walk's length still touches every kind twice.
  const popoverButtons = () => Object.keys(POPOVERS).filter((b) => visible($(`#${b}`)));
  action('open a popover', () => calm() && popoverButtons().length > 0, async () => {
    const btn = pick(popoverButtons());
    current.kind += ` ${btn}`;
    await clickSel(`#${btn}`);
    if (!await sleepUntil(() => popoverOpen() === btn && visible($(POPOVERS[btn])), 5000)) throw new Error(`#${btn} opened nothing`);
    const deco = decorationOver($(POPOVERS[btn]));
    if (deco) await later('pointer', `${deco} painted over the open ${btn} popover`);
  });
  action('close drawer', () => !inGrid() && !!mainRec() && (openDrawers().length > 0 || signInShown() || !!popoverOpen()), async () => {
    current.closing = true;
    current.inViewBefore = inViewAtOpen;
    if (signInShown()) return closeSignIn();
    const pop = popoverOpen();
    if (pop && !openDrawers().length) {
      // A second click on its button closes it, as the trader opened it.
      await clickSel(`#${pop}`);
      await sleepUntil(() => !popoverOpen(), 5000);
      return;
    }
    const d = $(`#${openDrawers()[0]}`);
    const x = closeButtonOf(d);
    if (x) await clickEl(x);
    else kit.tidy();
    await sleepUntil(() => !openDrawers().length, 5000);
  });
  action('timeframe', () => calm(), async () => {
    const now = $('#timeframe').value;
    const tf = pick(['15m', '1h', '4h', '1d'].filter((t) => t !== now));
    current.kind += ` ${tf}`;
    moved = false;
    current.stop = sampler();
    await selectValue('timeframe', tf);
    const sec = A().intervalToSeconds(tf);
    await sleepUntil(() => { const c = top.KSV_state.state.market.candles; return c.length > 2 && c[c.length - 1].time - c[c.length - 2].time === sec; }, 15000);
  });
  const symbolLoaded = (sym) => () => A().getCurrentSymbol() === sym && !state().transition.active && A().candleSeries.data().length > 0;
  action('symbol from the select', () => calm(), async () => {
    const sym = pick(['BTCUSDT', 'ETHUSDT', 'SOLUSDT'].filter((s) => s !== A().getCurrentSymbol()));
    current.kind += ` ${sym}`;
    moved = false;
    await selectValue('symbolSelect', sym);
    await sleepUntil(symbolLoaded(sym), 15000);
  });
  action('symbol from the watchlist', () => calm() && [...doc.querySelectorAll('#marketContextBody tr.market-context__row:not(.is-skeleton)')].some(visible), async () => {
    const rows = [...doc.querySelectorAll('#marketContextBody tr.market-context__row:not(.is-skeleton)')].filter(visible).filter((r) => !r.classList.contains('is-active'));
    const row = pick(rows);
    current.kind += ` ${row.querySelector('.market-context__ticker') ? row.querySelector('.market-context__ticker').textContent.trim() : row.getAttribute('data-row-key')}`;
    moved = false;
    const before = A().getCurrentSymbol();
    await clickEl(row.querySelector('.market-context__symbol') || row);
    await sleepUntil(() => A().getCurrentSymbol() !== before && symbolLoaded(A().getCurrentSymbol())(), 15000);
  });
  action('theme', () => calm(), async () => {
    const light = doc.documentElement.classList.contains('theme-light');
    await chooseTheme(light ? 'dark' : 'light');
    await sleepUntil(() => doc.documentElement.classList.contains('theme-light') !== light, 5000);
    await clickSel('#btnTools');
    await sleepUntil(() => !openDrawers().length, 3000);
  });
  action('compare add', () => calm() && overlaysOn().length < 2, async () => {
    await clickSel('#addOverlayBtn');
    await sleepUntil(() => !$('#overlayDropdown').hidden && $('#overlayDropdown .overlay-dropdown-item'), 5000);
    const deco = decorationOver($('#overlayDropdown'));
    if (deco) await later('pointer', `${deco} painted over the open compare menu`);
    const items = [...doc.querySelectorAll('#overlayDropdown .overlay-dropdown-item')].filter(visible);
    const item = pick(items);
    current.kind += ` ${item.getAttribute('data-symbol')}`;
    const n = overlaysOn().length;
    current.stop = sampler();
    await clickEl(item);
    await sleepUntil(() => overlaysOn().length > n, 10000);
  });
  action('compare remove', () => single() && !openDrawers().length && overlaysOn().length > 0, async () => {
    const badge = pick(overlaysOn());
    const n = overlaysOn().length;
    await clickEl(badge.querySelector('[data-action=remove]') || badge.querySelector('[data-action]:not([data-action=toggle])'));
    await sleepUntil(() => overlaysOn().length < n, 5000);
  });
  action('cycles open', () => calm(), async () => {
    const slug = pick(['from-low-to-low-comparison', 'after-halving-comparison']);
    current.kind += ` ${slug}`;
    await clickSel('#btnCycles');
    await clickSel(`.cycles-item[data-cycle-slug="${slug}"]`);
    if (openDrawers().length) await clickSel('#btnCycles');
    await sleepUntil(() => cyclesOpen() && shownCharts(top).some((r) => /^cyclesChart/.test(r.id) && hasData(r)), 15000);
  });
  action('cycles close', () => single() && cyclesOpen() && !openDrawers().length, async () => {
    current.closing = true;
    current.inViewBefore = inViewAtOpen;
    const close = [...doc.querySelectorAll('#cyclesPanel button')].filter(visible).find((b) => /close/i.test(b.getAttribute('aria-label') || b.title || b.className));
    if (!close) throw new Error('the cycle comparison has no close button');
    await clickEl(close);
    await sleepUntil(() => !cyclesOpen(), 5000);
  });
  action('replay start', () => calm(), async () => {
    const preset = pick(['covid-crash', 'ftx-collapse', 'luna-collapse']);
    const wanted = pick(['1h', '4h', '1d']);
    current.kind += ` ${preset} ${wanted}`;
    // Historic moments are BTCUSDT's history: on another market the drawer asks for it first.
    if (A().getCurrentSymbol() !== 'BTCUSDT') {
      await selectValue('symbolSelect', 'BTCUSDT');
      await sleepUntil(symbolLoaded('BTCUSDT'), 15000);
      await settle();
    }
    await clickSel('#btnReplay');
    await clickSel(`[data-historic-preset="${preset}"]`);
    // The preset's timeframes show once it is picked.
    await sleepUntil(() => [...doc.querySelectorAll('[data-historic-timeframe]')].some(visible), 5000);
    const tfs = [...doc.querySelectorAll('[data-historic-timeframe]')].filter(visible).map((b) => b.getAttribute('data-historic-timeframe'));
    const tf = tfs.includes(wanted) ? wanted : tfs[0];
    if (tf) await clickSel(`[data-historic-timeframe="${tf}"]`);
    await clickSel('#replayStartBtn');
    if (!await sleepUntil(() => state().replay.active && !openDrawers().length && A().candleSeries.data().length > 0, 15000)) {
      throw new Error(`the replay did not start: ${JSON.stringify({ active: !!state().replay.active, drawers: openDrawers(), start: !!$('#replayStartBtn') && { disabled: $('#replayStartBtn').disabled, text: $('#replayStartBtn').textContent.trim() } })}`);
    }
  });
  action('replay step', () => single() && replaying() && !openDrawers().length, async () => {
    if (state().replay.playing) await clickSel('#replayPlayPause');
    await sleepUntil(() => !state().replay.playing, 3000);
    const cursor = state().replay.cursorTimeSec;
    await clickSel('#replayStepForward');
    await sleepUntil(() => state().replay.cursorTimeSec > cursor, 5000);
  });
  action('replay play', () => single() && replaying() && !openDrawers().length, async () => {
    const playing = state().replay.playing;
    await clickSel('#replayPlayPause');
    await sleepUntil(() => state().replay.playing !== playing, 3000);
  });
  action('replay exit', () => single() && replaying() && !openDrawers().length, async () => {
    moved = false;
    await clickSel('#replayExitBtn');
    await sleepUntil(() => !replaying() && A().candleSeries.data().length > 0, 15000);
  });
  const cellsReady = (n) => {
    const cells = [...doc.querySelectorAll('#multiGrid iframe')].filter(visible);
    return cells.length === n && cells.every((f) => {
      const w = f.contentWindow;
      const s = w && w.KSV_actions && w.KSV_actions.getState();
      return s && s.ui.initialLoadComplete && w.KSV_actions.candleSeries.data().length > 0;
    });
  };
  for (const n of [1, 2, 4]) {
    action(`${n === 1 ? 'one cell' : n === 2 ? 'two cells' : 'four cells'}`, () => (n === 1 ? inGrid() : (calm() || inGrid()) && !cellsReady(n)), async () => {
      moved = false;
      await clickSel(`#layoutSwitch .layout-opt[data-layout="${n}"]`);
      if (n === 1) await sleepUntil(() => !inGrid() && mainRec() && A().candleSeries.data().length > 0, 20000);
      else await sleepUntil(() => cellsReady(n), 45000);
    });
  }
  action('pan', () => single() && !openDrawers().length, async () => {
    moved = true;
    const c = onChart();
    const dx = pick([-180, 160, 240]);
    await host.drag(...c.at(0.5, 0.5), c.at(0.5, 0.5)[0] + dx, c.at(0.5, 0.5)[1]);
  });
  action('zoom', () => single() && !openDrawers().length, async () => {
    moved = true;
    const c = onChart();
    const dy = pick([-240, 240]);
    for (let i = 0; i < 2; i++) await host.wheel(...c.at(0.6, 0.5), dy);
  });
  const SIZES = [[1280, 800], [1024, 640], [1600, 1000]];
  const home = [top.innerWidth, top.innerHeight];
  action('resize', () => !signInShown(), async () => {
    const [w, h] = top.innerWidth === home[0] && top.innerHeight === home[1] ? pick(SIZES.filter(([a, b]) => a !== home[0] || b !== home[1])) : home;
    current.kind += ` ${w}x${h}`;
    await host.resize(w, h);
  });
  for (const [name, f] of Object.entries(FIELDS)) {
    action(`type into ${name}`, () => calm(), async () => {
      await f.open();
      const shown = await sleepUntil(() => (visible(f.field()) && f.field()) || (signInShown() && 'sign-in'), 5000);
      if (!shown) throw new Error(`the ${name} field is not shown`);
      if (shown === 'sign-in') {
        // Signed out, the field's drawer asks for the sign-in first: the keys go to its field.
        const before = keyState();
        const tool = top.KSV_drawingManager ? top.KSV_drawingManager.getTool() : null;
        const email = await sleepUntil(() => { const a = doc.activeElement; return a && $('#authOverlay').contains(a) && a.matches('input') ? a : null; }, 3000);
        await host.type(f.text);
        await frames(2);
        const b = JSON.parse(before);
        const a = JSON.parse(keyState());
        if (a.tool !== b.tool || a.heatmap !== b.heatmap || (top.KSV_drawingManager && top.KSV_drawingManager.getTool() !== tool)) await later('keys', `typing towards the ${name} behind the sign-in changed the terminal: ${before} -> ${keyState()}`);
        if (email && !String(email.value).endsWith(f.text)) await later('keys', `typed "${f.text}" into the sign-in: its field holds "${email.value}"`);
        if (email) email.value = '';
        await closeSignIn();
        return;
      }
      const input = shown;
      await clickEl(input);
      const before = keyState();
      const tool = state().tool;
      const focused = input.ownerDocument.activeElement === input;
      if (name === 'text tool') {
        const deco = decorationOver($('#textDrawModal'));
        if (deco) await later('pointer', `${deco} painted over the Add Text dialog`);
      }
      await host.type(f.text);
      await frames(2);
      const after = keyState();
      if (signInShown()) {
        // A field that needs an account asks for the sign-in: the keys go to its first field, whole.
        const email = $('#authOverlay input:not([type=hidden])');
        if (input.disabled && email && !String(email.value).endsWith(f.text) && !String(email.value).includes(f.text.slice(1))) await later('keys', `typed "${f.text}" towards the ${name}: the sign-in's field holds "${email.value}"`);
        const b = JSON.parse(before);
        const a = JSON.parse(after);
        if (a.tool !== b.tool || a.heatmap !== b.heatmap) await later('keys', `typing towards the ${name} changed the terminal: ${before} -> ${after}`);
      } else {
        if (!focused) await later('keys', `a click on the ${name} did not focus it`);
        if (after !== before || state().tool !== tool) await later('keys', `typing into the ${name} changed the terminal: ${before} -> ${after}, tool ${tool} -> ${state().tool}`);
        else if (!String(input.value).endsWith(f.text)) await later('keys', `the ${name} holds "${input.value}" after typing "${f.text}"`);
      }
      // Leave it as found.
      if (!input.disabled && !input.readOnly) {
        input.value = '';
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
      input.blur();
      await closeSignIn();
      if (name === 'text tool') {
        const cancel = $('#textDrawCancelBtn');
        if (cancel && visible(cancel)) await clickEl(cancel);
        if (state().tool !== 'cursor') await clickSel('.drawing-tool[data-tool="cursor"]');
      }
      if (name === 'chat') {
        const l = $('.live-chat-launcher');
        if (visible($('.live-chat-input')) && l && visible(l)) await clickEl(l);
      }
      for (const id of openDrawers()) {
        const x = closeButtonOf($(`#${id}`));
        if (x) await clickEl(x);
      }
      await sleepUntil(() => !openDrawers().length && !signInShown(), 5000);
    });
  }
  action('draw a trend line', () => calm() && !replaying(), async () => {
    const n = drawingCount();
    await clickSel('.drawing-tool[data-tool="trendline"]');
    const c = onChart();
    const [x1, y1] = freePoint();
    await host.click(x1, y1);
    await host.move(x1 + 60, y1 - 20);
    await host.click(x1 + 120, y1 - 40);
    await sleepUntil(() => drawingCount() > n, 5000);
    if (!(drawingCount() > n)) await later('drawing', `two clicks with the trend tool drew nothing (${n} drawings)`);
    if (state().tool !== 'cursor') await clickSel('.drawing-tool[data-tool="cursor"]');
  });
  action('undo', () => calm() && drawingCount() > 0, async () => {
    const n = drawingCount();
    if (doc.activeElement && doc.activeElement !== doc.body) doc.activeElement.blur();
    await host.pressCtrl('z');
    await sleepUntil(() => drawingCount() < n, 3000);
    if (!(drawingCount() < n)) await later('drawing', `Ctrl+Z left ${drawingCount()} of ${n} drawings`);
  });
  action('hover the heatmaps', () => single() && !openDrawers().length, async () => {
    const c = onChart();
    await host.move(...c.at(0.7, 0.4));
    await host.move(...c.at(0.75, 0.45));
    await frames(3);
  });
  action('leave the chart', () => single() && !openDrawers().length, async () => {
    const c = onChart();
    await host.move(...c.at(0.7, 0.45));
    await frames(2);
    let to = pick(['watchlist', 'footer', 'top bar']);
    // The cycle comparison takes the watchlist's place while it is open.
    if (to === 'watchlist' && !visible($('#marketContextPanel'))) to = 'footer';
    current.kind += ` to the ${to}`;
    // A row the list has scrolled out of its box is still laid out: its centre can lie under the
    // list's header, the top bar or off the window, where a move would never reach the row.
    const reached = (e) => { const [x, y] = kit.center(e); const under = doc.elementFromPoint(x, y); return !!under && e.contains(under); };
    const el = to === 'watchlist' ? [...doc.querySelectorAll('#marketContextBody tr')].filter((r) => visible(r) && reached(r))[0] || $('#marketContextPanel')
      : to === 'footer' ? $('#footerClock') || $('#systemStatusLabel') : $('#btnReplay');
    if (!el || !visible(el) || !reached(el)) throw new Error(`no ${to} to move to`);
    await host.move(...kit.center(el));
    await frames(3);
    const ladder = magnifierTexts();
    if (ladder.length) await later('pointer', `the order-book magnifier (${JSON.stringify(ladder.slice(0, 4))}) stays after the pointer left the chart for the ${to}`);
    else {
      // The crosshair's record stays, but nothing of it is painted while the pointer is off the charts.
      const deco = pointerDecoration();
      if (deco) await later('pointer', `${deco} stays painted after the pointer left the chart for the ${to}`);
    }
  }, { crosshair: false });
  // The exported image: the share menu's "Copy chart image" composes the panels' canvases as
  // they are while the capture paints (the page repaints its overlays for it), so what the
  // overlays hold then is what the image holds.
  const composed = [];
  if (top.KSV_chartImage && !top.KSV_chartImage.__walked) {
    const compose = top.KSV_chartImage.compose;
    const actions = A();
    const capture = actions && actions.paintForCapture;
    top.KSV_chartImage.compose = function (...args) {
      let seen = null;
      if (typeof capture === 'function') {
        actions.paintForCapture = (draw) => capture.call(actions, () => { seen = pointerDecoration(); return draw(); });
      } else seen = pointerDecoration();
      try {
        return compose.apply(this, args);
      } finally {
        if (typeof capture === 'function') actions.paintForCapture = capture;
        composed.push(seen);
      }
    };
    top.KSV_chartImage.__walked = true;
  }
  action('share the chart image', () => calm() && visible($('#btnShareChart')), async () => {
    const c = onChart();
    await host.move(...c.at(0.55, 0.45));
    await frames(3);
    await clickSel('#btnShareChart');
    const item = await sleepUntil(() => [...doc.querySelectorAll('button')].filter(visible).find((b) => /copy chart image/i.test(b.textContent)), 5000);
    if (!item) throw new Error('the share menu shows no "Copy chart image"');
    const deco = decorationOver(item.closest('[role=menu]') || item.parentElement);
    if (deco) await later('pointer', `${deco} painted over the open share menu`);
    const n = composed.length;
    await clickEl(item);
    await sleepUntil(() => composed.length > n, 5000);
    if (composed.length <= n) await later('share', 'Copy chart image composed no image');
    else if (composed[n]) await later('pointer', `the exported chart image holds ${composed[n]}`);
    await sleepUntil(() => !visible($('#toast')) || true, 10);
  });

  // ---- the walk ------------------------------------------------------------------------------
  const KIND_OPTIONS = { 'leave the chart': { crosshair: false } };
  const actions = [];
  await settle();
  watchAll();
  // A machine too slow for the whole walk gets a report of the steps it took and their times,
  // where the test runner would only cancel it.
  const began = Date.now();
  const budget = Number(opts.budgetMs) || Infinity;
  for (let i = 0; i < total; i++) {
    if (Date.now() - began > budget) {
      const slowest = kit.steps.slice().sort((a, b) => b.ms - a.ms).slice(0, 5).map((s) => `"${s.step}" ${s.ms} ms`).join(', ');
      kit.steps.push({ step: `${i + 1} out of time`, failures: [{ check: 'time', detail: `${i} of ${total} actions in ${Math.round((Date.now() - began) / 1000)} s, over the walk's ${Math.round(budget / 1000)} s; slowest: ${slowest}` }], shot: null, ms: 0, t: {} });
      break;
    }
    const eligible = A_.filter((a) => { try { return a.when(); } catch (_) { return false; } });
    if (!eligible.length) throw new Error(`step ${i + 1}: no action makes sense (${JSON.stringify({ grid: inGrid(), drawers: openDrawers(), replay: replaying() })})`);
    // Mostly one of the least used actions of the whole vocabulary, so a walk touches every one
    // soon: when none of them makes sense now, the action that leads to one (the replay's start
    // for its steps) or that leaves the present state (a drawer, the grid, a replay); else any.
    const used = (a) => counts[a.kind] || 0;
    const least = Math.min(...A_.map(used));
    const wanted = A_.filter((a) => used(a) === least).map((a) => a.kind);
    const ok = (kind) => eligible.find((a) => a.kind === kind);
    const LEADS = { 'replay step': 'replay start', 'replay play': 'replay start', 'replay exit': 'replay start', 'cycles close': 'cycles open', 'close drawer': 'open btnTools', 'one cell': 'two cells', 'undo': 'draw a trend line', 'compare remove': 'compare add' };
    const RELEASE = ['close drawer', 'one cell', 'replay exit', 'cycles close'];
    let chosen = null;
    if (random() < 0.85) {
      const now = eligible.filter((a) => wanted.includes(a.kind));
      if (now.length) chosen = pick(now);
      else {
        const leads = wanted.map((k) => LEADS[k]).filter((k) => k && ok(k));
        const release = RELEASE.filter(ok);
        chosen = leads.length ? ok(pick(leads)) : release.length ? ok(pick(release)) : null;
      }
    }
    if (!chosen) {
      const low = Math.min(...eligible.map(used));
      chosen = pick(eligible.filter((a) => used(a) === low));
    }
    counts[chosen.kind] = (counts[chosen.kind] || 0) + 1;
    current = { kind: chosen.kind, closing: false, inViewBefore: false };
    stepNo = i + 1;
    if (chosen.kind.startsWith('open ') || chosen.kind.startsWith('cycles open')) inViewAtOpen = !moved && single() && lastCandleInView();
    await step(`${i + 1} ${chosen.kind}`, async () => {
      try {
        await chosen.run();
      } finally {
        actions.push(current.kind);
      }
      watchAll();
    }, KIND_OPTIONS[chosen.kind] || {});
    kit.steps[kit.steps.length - 1].step = `${i + 1} ${current.kind}`;
  }
  return { label: kit.label, seed, steps: kit.steps, actions, counts, vocabulary };
}
