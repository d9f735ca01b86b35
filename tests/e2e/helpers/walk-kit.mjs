// The shared part of the in-page walks (helpers/session-walk.mjs, helpers/random-walk.mjs): the
// host (input, window size, screenshots), reading the screen, the screen checks and the step
// runner. It runs inside the page as a whole: walkScript() gives the text of a walk with it.
//
//   await page.evaluate(walkScript(sessionWalk, { label: '1600x1000' }));   // Chromium
//   runShell([`return await ${walkScript(randomWalk, opts)};`], ...)           // the real program
// The page needs recordCharts (helpers/charts.mjs) as an init script in every frame. The host:
//   window.__ksvHostCall(op, ...args) when the test offers it (Chromium): 'click' x y, 'move' x y,
//   'drag' x1 y1 x2 y2, 'wheel' x y dy, 'type' text, 'resize' w h, 'shot' name, 'log' text;
//   otherwise DOM events, and window.__ksvHostOps for 'resize' and 'shot' (the harness).

/** The text of an expression that runs `walk(options, kit)` in the page and resolves with its report. */
export function walkScript(walk, options) {
  return `(async () => { const opts = ${JSON.stringify(options || {})}; const kit = (${walkKit.toString()})(opts); return (${walk.toString()})(opts, kit); })()`;
}

/** The failed steps of a walk's report, one block per step, or "" when every check held. */
export function describeFailures(report) {
  return report.steps.filter((s) => s.failures.length)
    .map((s) => `${report.label} "${s.step}" (${s.shot ? `${s.shot}.png` : 'shot at an earlier step'}):\n${s.failures.map((f) => `  ${f.check}: ${f.detail}`).join('\n')}`).join('\n');
}

export function walkKit(options) {
  const opts = options || {};
  const label = opts.label || 'session';
  const top = window;
  const steps = [];
  const deadlineMs = opts.stepTimeoutMs || 12000;
  // A page WebKit stops painting (a window hidden or occluded) runs no frame callbacks: a frame
  // wait then ends on a timer, so a stalled page fails a check instead of stopping the walk.
  const frame = (w = top) => new Promise((r) => { w.requestAnimationFrame(() => r()); setTimeout(r, 1000); });
  const frames = async (n, w) => { for (let i = 0; i < n; i++) await frame(w); };
  const sleepUntil = async (fn, ms = deadlineMs) => {
    const end = Date.now() + ms;
    for (;;) {
      let v = false;
      try { v = fn(); } catch (_) { v = false; }
      if (v) return v;
      if (Date.now() > end) return false;
      await new Promise((r) => setTimeout(r, 40));
    }
  };

  // ---- host: input, window size, screenshots ----------------------------------------------
  let nextOp = 1;
  const pendingOps = new Map();
  top.__ksvHostOpDone = (id, ok) => { const p = pendingOps.get(id); if (p) { pendingOps.delete(id); p(ok); } };
  function harnessOp(op, fields) {
    const id = nextOp++;
    top.__ksvHostOps = top.__ksvHostOps || [];
    return new Promise((resolve) => {
      pendingOps.set(id, resolve);
      top.__ksvHostOps.push(Object.assign({ id, op }, fields));
      setTimeout(() => top.__ksvHostOpDone(id, false), 15000);
    });
  }
  const real = typeof top.__ksvHostCall === 'function';
  // The element under a window point, through same-origin frames; with the point in its document.
  function hit(x, y) {
    let doc = top.document;
    let px = x;
    let py = y;
    for (;;) {
      const el = doc.elementFromPoint(px, py);
      if (el && el.tagName === 'IFRAME' && el.contentDocument) {
        const r = el.getBoundingClientRect();
        px -= r.left;
        py -= r.top;
        doc = el.contentDocument;
        continue;
      }
      return { el, x: px, y: py, doc };
    }
  }
  function mouse(type, at, extra) {
    const view = at.doc.defaultView;
    const init = Object.assign({ bubbles: true, cancelable: true, composed: true, view, clientX: at.x, clientY: at.y, button: 0, buttons: type.endsWith('down') || type.endsWith('move') ? 1 : 0, pointerId: 1, pointerType: 'mouse', isPrimary: true }, extra || {});
    const Ctor = type.startsWith('pointer') ? view.PointerEvent : type === 'wheel' ? view.WheelEvent : view.MouseEvent;
    at.el.dispatchEvent(new Ctor(type, init));
  }
  let lastMove = null;
  const host = {
    async click(x, y) {
      if (real) return top.__ksvHostCall('click', x, y);
      await host.move(x, y);
      const at = hit(x, y);
      if (!at.el) return;
      lastMove = at;
      const disabled = at.el.closest && at.el.closest(':disabled');
      mouse('pointerdown', at);
      mouse('mousedown', at);
      // As a real press: the focus moves to the focusable element under the pointer, or leaves.
      if (!disabled) {
        const f = at.el.closest && at.el.closest('input,textarea,select,button,a[href],[tabindex],[contenteditable]');
        if (f && typeof f.focus === 'function') f.focus();
        else if (at.doc.activeElement && at.doc.activeElement !== at.doc.body) at.doc.activeElement.blur();
      }
      mouse('pointerup', at, { buttons: 0 });
      mouse('mouseup', at, { buttons: 0 });
      if (!disabled) mouse('click', at, { buttons: 0 });
    },
    async move(x, y) {
      if (real) return top.__ksvHostCall('move', x, y);
      const at = hit(x, y);
      if (!at.el) return;
      if (lastMove && lastMove.el !== at.el) {
        mouse('pointerout', lastMove, { buttons: 0 });
        mouse('mouseout', lastMove, { buttons: 0 });
        // As a pointer does: every element it left gets its leave, every one it entered its enter.
        for (let e = lastMove.el; e && e.nodeType === 1 && !(e.contains(at.el)); e = e.parentElement) {
          const left = { el: e, doc: lastMove.doc, x: lastMove.x, y: lastMove.y };
          mouse('pointerleave', left, { buttons: 0, bubbles: false });
          mouse('mouseleave', left, { buttons: 0, bubbles: false });
        }
        mouse('pointerover', at, { buttons: 0 });
        mouse('mouseover', at, { buttons: 0 });
        for (let e = at.el; e && e.nodeType === 1 && !(e.contains(lastMove.el)); e = e.parentElement) {
          mouse('pointerenter', { el: e, doc: at.doc, x: at.x, y: at.y }, { buttons: 0, bubbles: false });
          mouse('mouseenter', { el: e, doc: at.doc, x: at.x, y: at.y }, { buttons: 0, bubbles: false });
        }
      }
      lastMove = at;
      mouse('pointermove', at, { buttons: 0 });
      mouse('mousemove', at, { buttons: 0 });
    },
    async drag(x1, y1, x2, y2) {
      if (real) return top.__ksvHostCall('drag', x1, y1, x2, y2);
      const start = hit(x1, y1);
      if (!start.el) return;
      mouse('pointerdown', start);
      mouse('mousedown', start);
      for (let i = 1; i <= 8; i++) {
        const at = { el: start.el, doc: start.doc, x: start.x + ((x2 - x1) * i) / 8, y: start.y + ((y2 - y1) * i) / 8 };
        mouse('pointermove', at);
        mouse('mousemove', at);
        await frame();
      }
      const end = { el: start.el, doc: start.doc, x: start.x + x2 - x1, y: start.y + y2 - y1 };
      mouse('pointerup', end, { buttons: 0 });
      mouse('mouseup', end, { buttons: 0 });
    },
    async wheel(x, y, dy) {
      if (real) return top.__ksvHostCall('wheel', x, y, dy);
      const at = hit(x, y);
      if (at.el) mouse('wheel', at, { deltaY: dy, deltaMode: 0, buttons: 0 });
    },
    async type(text) {
      if (real) return top.__ksvHostCall('type', text);
      // As a keyboard: each key goes to the focused element; an editable one takes the letter
      // unless a handler refused the key.
      for (const ch of text) {
        const docs = [top.document];
        let doc = top.document;
        while (doc.activeElement && doc.activeElement.tagName === 'IFRAME' && doc.activeElement.contentDocument) {
          doc = doc.activeElement.contentDocument;
          docs.push(doc);
        }
        const view = doc.defaultView;
        const target = doc.activeElement || doc.body;
        const init = { key: ch, code: `Key${ch.toUpperCase()}`, bubbles: true, cancelable: true, composed: true, view };
        const go = target.dispatchEvent(new view.KeyboardEvent('keydown', init));
        const editable = target.matches && target.matches('input:not([type=checkbox]):not([type=radio]):not([type=button]),textarea') && !target.disabled && !target.readOnly;
        if (go && target.dispatchEvent(new view.KeyboardEvent('keypress', init)) && editable) {
          target.value += ch;
          target.dispatchEvent(new view.InputEvent('input', { bubbles: true, data: ch, inputType: 'insertText' }));
        }
        target.dispatchEvent(new view.KeyboardEvent('keyup', init));
        await frame();
      }
    },
    // One key with Control held (a shortcut such as Ctrl+Z), to the focused element.
    async pressCtrl(key) {
      if (real) return top.__ksvHostCall('press', `Control+${key}`);
      let doc = top.document;
      while (doc.activeElement && doc.activeElement.tagName === 'IFRAME' && doc.activeElement.contentDocument) doc = doc.activeElement.contentDocument;
      const target = doc.activeElement || doc.body;
      const init = { key, code: `Key${key.toUpperCase()}`, ctrlKey: true, bubbles: true, cancelable: true, composed: true, view: doc.defaultView };
      target.dispatchEvent(new doc.defaultView.KeyboardEvent('keydown', init));
      target.dispatchEvent(new doc.defaultView.KeyboardEvent('keyup', init));
      await frame();
    },
    async resize(w, h) {
      if (real) await top.__ksvHostCall('resize', w, h);
      else await harnessOp('resize', { width: w, height: h });
      await sleepUntil(() => top.innerWidth === w && top.innerHeight === h, 10000);
    },
    async shot(name) {
      if (real) return top.__ksvHostCall('shot', name);
      return harnessOp('shot', { name });
    },
  };
  const center = (el) => { const r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; };
  async function clickEl(el) {
    if (!el) throw new Error('no element to click');
    // A trader scrolls a drawer's list to a control, never the page itself, which does not scroll.
    const doc = el.ownerDocument;
    for (let box = el.parentElement; box && box !== doc.body && box !== doc.documentElement; box = box.parentElement) {
      const oy = doc.defaultView.getComputedStyle(box).overflowY;
      if ((oy === 'auto' || oy === 'scroll') && box.scrollHeight > box.clientHeight) {
        const b = box.getBoundingClientRect();
        const r = el.getBoundingClientRect();
        if (r.top < b.top) box.scrollTop -= b.top - r.top + 8;
        else if (r.bottom > b.bottom) box.scrollTop += r.bottom - b.bottom + 8;
      }
    }
    const [x, y] = center(el);
    if (x < 0 || y < 0 || x > top.innerWidth || y > top.innerHeight) throw new Error(`${el.id || el.className} lies outside the window at ${Math.round(x)},${Math.round(y)}`);
    await host.click(x, y);
  }
  const $ = (sel, doc = top.document) => doc.querySelector(sel);
  async function clickSel(sel) {
    const el = await sleepUntil(() => { const e = $(sel); return e && e.getClientRects().length ? e : null; }, 10000);
    if (!el) throw new Error(`${sel} is not shown`);
    await clickEl(el);
  }

  // ---- reading the screen ------------------------------------------------------------------
  const visible = (el) => {
    if (!el || !el.isConnected) return false;
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) return false;
    const view = el.ownerDocument.defaultView;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      const st = view.getComputedStyle(e);
      if (st.display === 'none' || st.visibility === 'hidden' || Number(st.opacity) === 0) return false;
    }
    return true;
  };
  function terminals() {
    const cells = [...top.document.querySelectorAll('#multiGrid iframe')].filter(visible);
    if (!cells.length) return [{ win: top, offsetX: 0, offsetY: 0, name: 'main' }];
    return cells.map((f, i) => {
      const r = f.getBoundingClientRect();
      return { win: f.contentWindow, offsetX: r.left, offsetY: r.top, name: `cell ${i + 1}` };
    }).filter((t) => t.win && t.win.KSV_actions);
  }
  function shownCharts(win) {
    return (win.__charts || []).map((r) => {
      const el = r.chart && r.chart.chartElement ? r.chart.chartElement() : null;
      const box = el && el.parentElement;
      return { id: r.id, chart: r.chart, series: r.series, box };
    }).filter((r) => r.box && visible(r.box) && r.box.closest('body'));
  }
  const stackCharts = (win) => shownCharts(win).filter((r) => !/^cyclesChart/.test(r.id || ''));
  const hasData = (r) => r.series.some((s) => { try { return s.options().visible !== false && s.data().some((p) => Number.isFinite(p.value) || Number.isFinite(p.close)); } catch (_) { return false; } });

  function parseColor(text, doc) {
    const c = doc.createElement('canvas').getContext('2d');
    c.fillStyle = '#000';
    c.fillStyle = text;
    const v = c.fillStyle;
    // WebKit gives mixed colours as color(srgb r g b / a), channels 0..1.
    const srgb = /color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)/.exec(String(text));
    if (srgb) return [srgb[1] * 255, srgb[2] * 255, srgb[3] * 255, srgb[4] === undefined ? 1 : Number(srgb[4])];
    if (v.startsWith('#')) return [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16)).concat(1);
    const m = /rgba?\(([^)]+)\)/.exec(v);
    const p = m ? m[1].split(',').map(Number) : [0, 0, 0, 1];
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  }
  const lum = ([r, g, b]) => {
    const f = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const over = (fg, bg) => [0, 1, 2].map((i) => fg[i] * fg[3] + bg[i] * (1 - fg[3]));
  function themeBackground(win) {
    const doc = win.document;
    const v = win.getComputedStyle(doc.documentElement).getPropertyValue('--bg').trim();
    return parseColor(v || '#000', doc);
  }
  // The library's canvases of a chart, by role: pane (series), price axis, time axis.
  function chartCanvases(r) {
    const table = r.chart.chartElement().querySelector('table');
    if (!table) return { panes: [], price: [], time: [] };
    const rows = [...table.rows];
    const panes = [];
    const price = [];
    const time = [];
    rows.forEach((row, ri) => {
      const cells = [...row.cells];
      const isTime = ri === rows.length - 1 && cells.length && !cells.some((c) => c.querySelector('canvas') && c.offsetHeight > 60);
      cells.forEach((cell, ci) => {
        const cv = cell.querySelector('canvas');
        if (!cv || !cell.offsetWidth || !cell.offsetHeight) return;
        if (isTime) time.push(cv);
        else if (ci === cells.length - 1 && cells.length > 1) price.push(cv);
        else if (cells.length === 1 || ci === (cells.length === 3 ? 1 : 0)) panes.push(cv);
      });
    });
    return { panes, price, time };
  }
  function pixels(cv) {
    try {
      const g = cv.getContext('2d');
      return { data: g.getImageData(0, 0, cv.width, cv.height).data, w: cv.width, h: cv.height };
    } catch (_) { return null; }
  }
  // Strong pixels (opaque enough not to be grid lines, which the themes draw at most 16% opaque) painted on a chart's pane canvases.
  function seriesPixels(r) {
    let n = 0;
    for (const cv of chartCanvases(r).panes) {
      const p = pixels(cv);
      if (!p) continue;
      for (let i = 3; i < p.data.length; i += 4) if (p.data[i] > 60) n++;
    }
    return n;
  }
  // Whether a canvas has anything painted, cheaply: read back at a quarter of its size, where a
  // line of one pixel still leaves a faint trace. For waiting and sampling frames, not for counts.
  const small = top.document.createElement('canvas');
  function quickPainted(cv, alpha = 8) {
    if (!cv || !cv.width || !cv.height) return false;
    const w = Math.max(1, Math.ceil(cv.width / 4));
    const h = Math.max(1, Math.ceil(cv.height / 4));
    if (small.width !== w) small.width = w;
    if (small.height !== h) small.height = h;
    const g = small.getContext('2d', { willReadFrequently: true });
    try {
      g.clearRect(0, 0, w, h);
      g.drawImage(cv, 0, 0, w, h);
      const d = g.getImageData(0, 0, w, h).data;
      for (let i = 3; i < d.length; i += 4) if (d[i] > alpha) return true;
    } catch (_) { return false; }
    return false;
  }
  // The pixel of an axis canvas that stands out most from the theme background.
  function axisContrast(cvs, bg) {
    let best = 0;
    let painted = 0;
    const bgL = lum(bg);
    const seen = new Set();
    for (const cv of cvs) {
      const p = pixels(cv);
      if (!p) continue;
      const d32 = new Uint32Array(p.data.buffer, p.data.byteOffset, p.data.length / 4);
      for (let i = 0; i < p.data.length; i += 4) {
        if (p.data[i + 3] < 13) continue;
        painted++;
        // Each colour once: an axis has few.
        const key = d32[i >> 2];
        if (seen.has(key)) continue;
        seen.add(key);
        const d = Math.abs(lum(over([p.data[i], p.data[i + 1], p.data[i + 2], p.data[i + 3] / 255], bg)) - bgL);
        if (d > best) best = d;
      }
    }
    return { best, painted };
  }
  // The column (window x) of the tallest vertical run of painted pixels on a panel's overlay.
  function crosshairColumn(win, box, offsetX) {
    const doc = win.document;
    const b = box.getBoundingClientRect();
    const cvs = [...doc.querySelectorAll('canvas.overlay-layer')].filter((cv) => {
      const r = cv.getBoundingClientRect();
      return visible(cv) && r.left < b.right && r.right > b.left && r.top < b.bottom - 4 && r.bottom > b.top + 4;
    });
    let best = null;
    for (const cv of cvs) {
      const p = pixels(cv);
      if (!p) continue;
      const r = cv.getBoundingClientRect();
      const scale = p.w / r.width;
      const cols = new Uint32Array(p.w);
      for (let y = 0; y < p.h; y++) for (let x = 0; x < p.w; x++) if (p.data[(y * p.w + x) * 4 + 3] > 20) cols[x]++;
      for (let x = 0; x < p.w; x++) {
        if (cols[x] > p.h * 0.5 && (!best || cols[x] > best.count)) best = { count: cols[x], x: offsetX + r.left + (x + 0.5) / scale };
      }
    }
    return best ? best.x : null;
  }

  // ---- the checks ----------------------------------------------------------------------------
  function checkTerminal(t, fail, { crosshairAt } = {}) {
    const { win, offsetX, offsetY, name } = t;
    const charts = stackCharts(win);
    const main = charts.find((r) => r.id === 'chartMain');
    if (!main) {
      fail('charts', `${name}: the price chart is not shown`);
      return;
    }
    const dated = (r) => { try { return !!r.chart.timeScale().getVisibleRange(); } catch (_) { return false; } };
    // One time axis: one plot width, one x per bar.
    const plot = (r) => r.box.getBoundingClientRect().width - r.chart.priceScale('right').width();
    const range = main.chart.timeScale().getVisibleLogicalRange();
    const bar = range ? Math.round(range.from + (range.to - range.from) * 0.6) : null;
    const xOf = (r) => offsetX + r.box.getBoundingClientRect().left + r.chart.timeScale().logicalToCoordinate(bar);
    for (const r of charts) {
      if (r === main) continue;
      const dw = plot(r) - plot(main);
      if (Math.abs(dw) > 1) fail('plot width', `${name}: ${r.id} plot ${plot(r).toFixed(0)} px, price chart ${plot(main).toFixed(0)} px`);
      // A chart without data or times has no bars to place; one holding the candles' times
      // without a value (a market without that series) dates them, so it places them too.
      if (bar !== null && (hasData(r) || dated(r))) {
        const dx = xOf(r) - xOf(main);
        if (!(Math.abs(dx) <= 1)) fail('bar x', `${name}: bar ${bar} at x ${xOf(r).toFixed(1)} on ${r.id}, ${xOf(main).toFixed(1)} on the price chart`);
      }
    }
    // Painted series.
    for (const r of shownCharts(win)) {
      if (!hasData(r)) continue;
      const n = seriesPixels(r);
      if (n < 20) fail('series pixels', `${name}: ${r.id} has data but ${n} painted pixels in its plot`);
    }
    // Axis labels readable on the theme background.
    const bg = themeBackground(win);
    for (const r of charts) {
      const textColor = parseColor(r.chart.options().layout.textColor, win.document);
      const d = Math.abs(lum(over(textColor, bg)) - lum(bg));
      if (d < 0.3) fail('label colour', `${name}: ${r.id} text ${r.chart.options().layout.textColor} on background rgb(${bg.slice(0, 3)}) (luminance difference ${d.toFixed(2)})`);
      const c = chartCanvases(r);
      if (hasData(r)) {
        const price = axisContrast(c.price, bg);
        if (price.painted < 20 || price.best < 0.3) fail('price labels', `${name}: ${r.id} price axis ${price.painted} painted pixels, best contrast ${price.best.toFixed(2)}`);
      }
      if (r.chart.options().timeScale.visible) {
        const time = axisContrast(c.time, bg);
        if (time.painted < 20 || time.best < 0.3) fail('time labels', `${name}: ${r.id} time axis ${time.painted} painted pixels, best contrast ${time.best.toFixed(2)}`);
      }
    }
    // A panel's title chip covers none of its series' bars, unless the panel is too low to
    // hold both (the series keep 30% of the plot under the chip there).
    for (const r of charts) {
      if (r === main || !hasData(r)) continue;
      const chip = r.box.closest('.panel') && r.box.closest('.panel').querySelector('.panel-label');
      if (!chip || !visible(chip)) continue;
      const c = chip.getBoundingClientRect();
      const b = r.box.getBoundingClientRect();
      const pane = b.height - (r.chart.options().timeScale.visible ? r.chart.timeScale().height() : 0);
      if (c.bottom - b.top + 3 > 0.7 * pane) continue;
      let n = 0;
      for (const cv of chartCanvases(r).panes) {
        const p = pixels(cv);
        if (!p) continue;
        const cr = cv.getBoundingClientRect();
        const k = p.w / cr.width;
        const [x0, x1] = [Math.max(0, Math.floor((c.left - cr.left) * k)), Math.min(p.w, Math.ceil((c.right - cr.left) * k))];
        const [y0, y1] = [Math.max(0, Math.floor((c.top - cr.top) * k)), Math.min(p.h, Math.ceil((c.bottom - cr.top) * k))];
        for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) if (p.data[(y * p.w + x) * 4 + 3] > 60) n++;
      }
      if (n > 4) fail('title', `${name}: the "${chip.textContent.trim()}" title covers ${n} painted pixels of ${r.id}`);
    }
    // No tick label of the price axis shows under the countdown: one it would cut is erased whole.
    // A playing replay moves the countdown with each step at once and erases at the next paint,
    // which a check may come between; it is checked whenever the replay rests.
    const countdown = win.document.getElementById('candleCountdown');
    const playing = (() => { try { return !!win.KSV_actions.getState().replay.playing; } catch (_) { return false; } })();
    if (countdown && visible(countdown) && !playing) {
      const k = countdown.getBoundingClientRect();
      const strip = parseFloat(win.getComputedStyle(countdown, '::after').height) || 0;
      for (const cv of chartCanvases(main).price) {
        const p = pixels(cv);
        if (!p) continue;
        const cr = cv.getBoundingClientRect();
        const s = p.w / cr.width;
        // The rows of the label and of its strip below, less a 2 px edge the last-price label may touch.
        const y0 = Math.max(0, Math.ceil((k.top - cr.top + 2) * s));
        const y1 = Math.min(p.h, Math.floor((k.bottom + strip - cr.top - 2) * s));
        let n = 0;
        for (let y = y0; y < y1; y++) for (let x = Math.ceil(2 * s); x < p.w; x++) if (p.data[(y * p.w + x) * 4 + 3] > 40) n++;
        if (n) fail('countdown', `${name}: ${n} tick label pixels under the countdown at y ${k.top.toFixed(0)}..${(k.bottom + strip).toFixed(0)}`);
      }
    }
    // The lowest panel is the last of the stack (a stack that scrolls keeps it at its foot, the
    // panels above it scrolling under it, so screen order is not stack order).
    const later = (a, r) => ((a.box.compareDocumentPosition(r.box) & 4) ? r : a);
    // The lowest panel and the time axis inside the window, and inside its cell.
    const lowest = charts.reduce(later, main);
    const bottom = offsetY + lowest.box.getBoundingClientRect().bottom;
    // More panels than fit at their least height (in a window or a grid cell): the stack
    // scrolls, and its last panel ends where its scrolled content does.
    const stackEl = win.document.querySelector('#shell .panels');
    const scrolls = !!stackEl && stackEl.scrollHeight > stackEl.clientHeight + 1;
    if (scrolls) {
      const end = stackEl.getBoundingClientRect().top - stackEl.scrollTop + stackEl.scrollHeight;
      if (lowest.box.getBoundingClientRect().bottom > end + 1) fail('lowest panel', `${name}: ${lowest.id} ends below the stack's scrolled content`);
    } else if (bottom > top.innerHeight + 0.5) fail('lowest panel', `${name}: ${lowest.id} ends at ${bottom.toFixed(0)}, window ${top.innerHeight}`);
    if (win !== top && !scrolls) {
      const inCell = lowest.box.getBoundingClientRect().bottom;
      if (inCell > win.innerHeight + 0.5) fail('lowest panel', `${name}: ${lowest.id} ends at ${inCell.toFixed(0)} in a cell ${win.innerHeight} px high`);
    }
    // The time labels sit on the lowest panel with bars to label: one holding the candles'
    // times dates them, also without a value there (a market without that series, Mayer's 200
    // days on a replay's hourly bars); an empty panel below it has none to give.
    const owners = charts.filter((r) => r.chart.options().timeScale.visible);
    const labelled = charts.filter((r) => r === main || hasData(r) || dated(r)).reduce(later, main);
    if (owners.length !== 1 || owners[0] !== labelled) fail('time axis', `${name}: time axis on ${owners.map((r) => r.id).join(', ') || 'no chart'}, lowest panel with data ${labelled.id}`);
    else if (!(labelled.chart.timeScale().height() > 10)) fail('time axis', `${name}: ${labelled.id} time axis ${labelled.chart.timeScale().height()} px high`);
    // The crosshair line at one x in every panel.
    // The price chart's line sits on the bar under the pointer; every panel's line on the
    // price chart's.
    if (crosshairAt) {
      const mainX = crosshairColumn(win, main.box, offsetX);
      if (mainX === null) fail('crosshair', `${name}: no crosshair line on chartMain`);
      else if (Math.abs(mainX - crosshairAt.x) > crosshairAt.spacing + 1) fail('crosshair', `${name}: crosshair line at x ${mainX.toFixed(1)} on chartMain, the pointer's bar at ${crosshairAt.x.toFixed(1)}`);
      for (const r of charts) {
        if (r === main || mainX === null || !hasData(r)) continue;
        const x = crosshairColumn(win, r.box, offsetX);
        if (x === null) fail('crosshair', `${name}: no crosshair line on ${r.id}`);
        else if (Math.abs(x - mainX) > 1.5) fail('crosshair', `${name}: crosshair line at x ${x.toFixed(1)} on ${r.id}, ${mainX.toFixed(1)} on the price chart`);
      }
    }
    // A toast shown is on top where it shows.
    const toast = win.document.getElementById('toast');
    if (toast && visible(toast) && toast.textContent.trim()) {
      const [x, y] = center(toast);
      // The toast lets clicks through; its hit test is made with its pointer events on.
      const events = toast.style.pointerEvents;
      toast.style.pointerEvents = 'auto';
      const atPoint = win.document.elementFromPoint(x, y);
      toast.style.pointerEvents = events;
      if (!atPoint || (atPoint !== toast && !toast.contains(atPoint))) fail('toast', `${name}: "${toast.textContent.trim()}" is under ${atPoint ? atPoint.tagName + '.' + atPoint.className : 'nothing'}`);
    }
    // An open drawer wears the theme in force: a light surface under a light theme, a dark one
    // under a dark theme, and text that reads on it.
    const light = win.document.documentElement.classList.contains('theme-light');
    for (const d of [...win.document.querySelectorAll('.premium-drawer.open')].filter(visible)) {
      let surface = null;
      for (let e = d; e && e.nodeType === 1 && !surface; e = e.parentElement) {
        const c = parseColor(win.getComputedStyle(e).backgroundColor, win.document);
        if (c[3] > 0.5) surface = over(c, bg);
      }
      surface = surface || bg;
      const title = d.querySelector('.drawer-title') || d;
      const text = over(parseColor(win.getComputedStyle(title).color, win.document), surface);
      if (light ? lum(surface) < 0.6 : lum(surface) > 0.3) fail('drawer theme', `${name}: ${d.id} surface rgb(${surface.map(Math.round)}) under a ${light ? 'light' : 'dark'} theme`);
      if (Math.abs(lum(text) - lum(surface)) < 0.3) fail('drawer theme', `${name}: ${d.id} title rgb(${text.map(Math.round)}) on rgb(${surface.map(Math.round)})`);
    }
    // The cycle comparison draws its lines.
    for (const slot of [...win.document.querySelectorAll('.cycles-slot')].filter(visible)) {
      const rec = shownCharts(win).find((r) => slot.contains(r.box));
      if (!rec) fail('cycle lines', `${name}: the cycle comparison "${slot.getAttribute('data-cycle-slug')}" has no chart`);
      else if (seriesPixels(rec) < 50) fail('cycle lines', `${name}: the cycle comparison "${slot.getAttribute('data-cycle-slug')}" painted ${seriesPixels(rec)} line pixels`);
    }
  }

  // A step waits for the page to be still: loads done and the charts' geometry unchanged over
  // a few frames; then every terminal on screen is checked.
  function geometry() {
    return terminals().map((t) => stackCharts(t.win).map((r) => {
      const b = r.box.getBoundingClientRect();
      let range = null;
      try { range = r.chart.timeScale().getVisibleLogicalRange(); } catch (_) { range = null; }
      return [r.id, Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height), r.chart.priceScale('right').width(), range && range.from.toFixed(2), seriesPixels(r) > 0].join(':');
    }).join('|')).join('||');
  }
  function busy() {
    return terminals().some(({ win }) => {
      const a = win.KSV_actions;
      const s = a && a.getState();
      if (!s || !s.ui.initialLoadComplete) return true;
      if (s.transition && s.transition.active) return true;
      if (!a.candleSeries || !a.candleSeries.data().length) return true;
      const o = win.document.getElementById('initialLoadingOverlay');
      return !!(o && visible(o));
    });
  }
  // Data that came in during the last frame is painted by the library's own callback of the next
  // one, which can run after ours: the canvases are read once no chart has a redraw pending (the
  // pinned build's pending mask, as the page's own paintNow reads it).
  async function paintsLanded(win, limit = 60) {
    const pending = (r) => { const w = r.chart && r.chart.$b; return !!(w && w.Vm); };
    for (let i = 0; i < limit && shownCharts(win).some(pending); i++) await frame(win);
  }
  async function settle(extra, ms = deadlineMs) {
    await sleepUntil(() => !busy() && (!extra || extra()), ms);
    let last = '';
    let same = 0;
    const end = Date.now() + 6000;
    while (same < 4 && Date.now() < end) {
      await frame();
      const g = geometry();
      same = g === last ? same + 1 : 0;
      last = g;
    }
  }

  // Every panel indicator the Indicators button counts, and the volume when it is on, shows its
  // chart with its series painted.
  const unpaintedIndicators = (win) => {
    const s = win.KSV_actions.getState();
    const rows = (win.KSV_panelRegistry && win.KSV_panelRegistry.PANEL_CATALOGUE) || [];
    const wanted = rows.filter((r) => s.indicators[r.stateKey] === true && !((s.indicatorParams || {})[r.stateKey] || {}).mainOverlay)
      .map((r) => [r.title, r.containerId]);
    if (s.layout.volumeEnabled) wanted.push(['Volume', 'chartVolume']);
    const charts = stackCharts(win);
    return wanted.filter(([, id]) => {
      const r = charts.find((c) => c.id === id);
      return !r || !hasData(r) || seriesPixels(r) < 20;
    }).map(([title]) => title);
  };
  const countedOnButton = () => Number(($('#indicatorUsage') || {}).textContent);
  let indicatorsKept = false;
  const extraChecks = [];

  let index = 0;
  let lastKinds = new Set();
  async function step(name, act, { wait, crosshair = true, timeoutMs = deadlineMs } = {}) {
    const failures = [];
    const fail = (check, detail) => failures.push({ check, detail });
    const started = Date.now();
    index++;
    const t = {};
    let mark = Date.now();
    const lap = (k) => { const now = Date.now(); t[k] = now - mark; mark = now; };
    try {
      let timer;
      const cap = Math.max(180000, timeoutMs * 4);
      await Promise.race([act(), new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`the action did not finish within ${cap} ms`)), cap); })])
        .finally(() => clearTimeout(timer));
      lap('act');
      await settle(wait, timeoutMs);
      lap('settle');
      if (wait && !wait()) fail('step', `the step did not complete within ${timeoutMs} ms`);
    } catch (err) {
      fail('step', err && err.message ? err.message : String(err));
    }
    for (const t of terminals()) {
      try {
        let crosshairAt;
        if (crosshair && t.win === top) {
          const main = stackCharts(top).find((r) => r.id === 'chartMain');
          const b = main && main.box.getBoundingClientRect();
          const x = main && Math.round(b.left + (b.width - main.chart.priceScale('right').width()) * 0.55) + 0.5;
          const y = main && Math.round(b.top + b.height * 0.45);
          // Only where the pointer reaches the chart: a dialog or drawer over it takes the pointer.
          const under = main && hit(x, y).el;
          if (main && under && (main.box.closest('.panel') || main.box).contains(under)) {
            // A pointer at rest where it already was gives WebKit no motion to report once a
            // drawer over the chart has gone (Chromium makes one up): the hand moves onto the point.
            await host.move(x - 3, y);
            await host.move(x, y);
            // The pointer's motion reaches the page when the machine gets to it: its crosshair
            // record says so, then the overlays paint it.
            const atPointer = () => {
              const c = top.KSV_actions.getState().lastCrosshair;
              return !!c && c.owner === 'main' && Math.abs(c.screenX - (x - b.left)) < 1.5;
            };
            await sleepUntil(atPointer, 3000);
            await frames(3);
            const ts = main.chart.timeScale();
            // The crosshair snaps to the bar under the pointer.
            const logical = Math.round(ts.coordinateToLogical(x - b.left));
            crosshairAt = { x: b.left + ts.logicalToCoordinate(logical), spacing: Math.abs(ts.logicalToCoordinate(logical + 1) - ts.logicalToCoordinate(logical)) };
          }
        }
        await paintsLanded(t.win);
        checkTerminal(t, fail, { crosshairAt });
      } catch (err) {
        fail('check', `${t.name}: ${err && err.message ? err.message : err}`);
      }
    }
    try {
      const flags = Object.values(top.KSV_actions.getState().indicators || {}).filter((v) => v === true).length;
      if ($('#indicatorUsage') && countedOnButton() !== flags) fail('indicators', `the Indicators button counts ${countedOnButton()}, ${flags} indicators are on`);
    } catch (err) {
      fail('check', err && err.message ? err.message : String(err));
    }
    if (indicatorsKept && terminals()[0].win === top) {
      try {
        const missing = unpaintedIndicators(top);
        if (missing.length) fail('indicators', `main: ${missing.join(', ')} not shown with painted pixels after the grid, the Indicators button counts ${countedOnButton()}`);
      } catch (err) {
        fail('check', err && err.message ? err.message : String(err));
      }
    }
    lap('checks');
    for (const check of extraChecks) {
      try {
        await check(fail, { name, index });
      } catch (err) {
        fail('check', err && err.message ? err.message : String(err));
      }
    }
    lap('own checks');
    // A screenshot of every step that failed in a new way: a fault that stays on screen over
    // many steps is shot once, when it appears.
    const kinds = failures.map((f) => `${f.check} ${f.detail.replace(/[\d.]+/g, '#')}`);
    const fresh = kinds.some((k) => !lastKinds.has(k));
    lastKinds = new Set(kinds);
    let shot = null;
    if (fresh || opts.shootEveryStep) {
      shot = `${label}-${String(index).padStart(3, '0')}-${name.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}`;
      await host.shot(shot);
    }
    lap('shot');
    steps.push({ step: name, failures, shot, ms: Date.now() - started, t });
    const line = `${label} ${index} ${name}: ${failures.length ? failures.map((f) => f.check + ' ' + f.detail).join(' / ') : 'ok'}`;
    if (real) await top.__ksvHostCall('log', line);
    // The harness prints it, so a run that stalls shows how far it got.
    else if (opts.progress) harnessOp('log', { text: line });
  }

  const state = () => top.KSV_actions.getState();
  const drawerOpen = (id) => { const d = $(`#${id}`); return !!(d && d.classList.contains('open')); };
  const signInShown = () => visible($('#authOverlay'));
  const openDrawers = () => [...top.document.querySelectorAll('.premium-drawer.open')].map((d) => d.id);
  const candlesOf = (w, tf) => {
    const c = w.KSV_state.state.market.candles;
    return c.length > 2 && c[c.length - 1].time - c[c.length - 2].time === tf;
  };

  const chooseTheme = async (id) => {
    if (!drawerOpen('toolsDrawer')) await clickSel('#btnTools');
    const all = await sleepUntil(() => { const tab = [...top.document.querySelectorAll('#toolsDrawer [role=tab], #toolsDrawer .theme-tab, #toolsDrawer [data-theme-category]')].find((b) => /^all$/i.test(b.textContent.trim())); return tab && visible(tab) ? tab : null; }, 5000);
    if (all) await clickEl(all);
    await clickSel(`.theme-swatch[data-theme="${id}"]`);
  };
  const selectValue = async (id, value) => {
    const sel = $(`#${id}`);
    await clickEl(sel);
    sel.value = value;
    sel.dispatchEvent(new Event('input', { bubbles: true }));
    sel.dispatchEvent(new Event('change', { bubbles: true }));
    sel.blur();
  };
  // After a step that went wrong: close what it left open, as a trader would.
  async function tidy() {
    for (const id of openDrawers()) {
      const d = $(`#${id}`);
      const close = [...d.querySelectorAll('button')].find((b) => visible(b) && (/close/i.test(b.id || '') || /close/i.test(b.getAttribute('aria-label') || '')));
      if (close) await clickEl(close);
    }
    await sleepUntil(() => !openDrawers().length, 3000);
  }
  // Letters typed into a text field stay there: no shortcut acts.
  const keyState = () => JSON.stringify({
    tool: top.document.querySelector('.drawing-tool.active, [data-tool].active') && top.document.querySelector('.drawing-tool.active, [data-tool].active').getAttribute('data-tool'),
    drawers: openDrawers(),
    heatmap: $('#toggleHeatmap') && $('#toggleHeatmap').classList.contains('active'),
    chat: !!top.document.querySelector('.live-chat-shell.is-open, .live-chat-panel.is-open'),
  });

  return {
    opts, label, top, steps, real, host, frame, frames, sleepUntil, $, clickEl, clickSel, center, hit, visible,
    terminals, shownCharts, stackCharts, hasData, chartCanvases, pixels, seriesPixels, quickPainted, axisContrast, crosshairColumn,
    parseColor, lum, over, themeBackground, checkTerminal, geometry, busy, settle, unpaintedIndicators, countedOnButton,
    step, state, drawerOpen, signInShown, openDrawers, candlesOf, chooseTheme, selectValue, tidy, keyState,
    // From the grid on, every step checks that the indicators switched on kept their panels.
    keepIndicators() { indicatorsKept = true; },
    // Checks of a walk's own, run after the screen checks of every step: fn(fail, { name }).
    addCheck(fn) { extraChecks.push(fn); },
  };
}
