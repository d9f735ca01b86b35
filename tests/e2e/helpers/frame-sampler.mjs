// Page-side sampler of what every animation frame shows while a change runs: for each shown
// chart its painted pane pixels, the time axis of the panel that draws it, both heatmap layers,
// and the x of the last candle. Needs recordCharts (./charts.mjs) in the page. Pass to
// page.addInitScript, then in the page:
//
//   window.__frames.start();  ...change...  const frames = window.__frames.stop();
//   window.__frames.blanks(frames)   // [{frame, what}] of every layer shown in the first and the
//                                    // last frame that was blank or shown stretched in a frame
//                                    // between them
export function frameSampler() {
  const visible = (el) => {
    if (!el || !el.isConnected) return false;
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) return false;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      const st = getComputedStyle(e);
      if (st.display === 'none' || st.visibility === 'hidden' || Number(st.opacity) === 0) return false;
    }
    return true;
  };
  // Painted pixels of a canvas, counted on a sparse grid (enough to tell a picture from a blank).
  function painted(cv, threshold = 20) {
    if (!cv || !cv.width || !cv.height) return 0;
    let data;
    try {
      data = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    } catch (_) { return 0; }
    let n = 0;
    const stride = 4 * 5;
    for (let i = 3; i < data.length; i += stride) if (data[i] > threshold) n++;
    return n;
  }
  function chartParts(rec) {
    const table = rec.chart.chartElement().querySelector('table');
    const out = { panes: [], time: [] };
    if (!table) return out;
    const rows = [...table.rows];
    rows.forEach((row, ri) => {
      const cells = [...row.cells];
      const isTime = ri === rows.length - 1 && cells.length && !cells.some((c) => c.querySelector('canvas') && c.offsetHeight > 60);
      cells.forEach((cell, ci) => {
        const cv = cell.querySelector('canvas');
        if (!cv || !cell.offsetWidth || !cell.offsetHeight) return;
        if (isTime) out.time.push(cv);
        else if (cells.length === 1 || ci === (cells.length === 3 ? 1 : 0)) out.panes.push(cv);
      });
    });
    return out;
  }
  function sample() {
    const s = { layers: {}, lastX: null };
    const charts = (window.__charts || []).filter((r) => r.id && !/^cyclesChart/.test(r.id)
      && r.chart.chartElement && visible(r.chart.chartElement().parentElement));
    for (const rec of charts) {
      const parts = chartParts(rec);
      s.layers[`series ${rec.id}`] = parts.panes.reduce((n, cv) => n + painted(cv, 60), 0);
      // One time axis is drawn, by whichever panel is lowest: it counts as one layer.
      s.layers['time axis'] = (s.layers['time axis'] || 0) + parts.time.filter(visible).reduce((n, cv) => n + painted(cv), 0);
    }
    for (const id of ['heatmap', 'orderbookHeatmap']) {
      const cv = document.getElementById(id);
      if (cv && visible(cv)) s.layers[`heatmap ${id}`] = painted(cv);
    }
    // A canvas whose bitmap no longer has its box's proportions is shown stretched.
    s.stretched = [];
    const boxes = charts.flatMap((rec) => chartParts(rec).panes.map((cv) => [`series ${rec.id}`, cv]))
      .concat(['heatmap', 'orderbookHeatmap'].map((id) => [`heatmap ${id}`, document.getElementById(id)]));
    for (const [what, cv] of boxes) {
      if (!cv || !cv.width || !cv.height || !visible(cv)) continue;
      const r = cv.getBoundingClientRect();
      if (Math.abs(cv.width / cv.height - r.width / r.height) > 0.02 * (r.width / r.height)) s.stretched.push(what);
    }
    const main = charts.find((r) => r.id === 'chartMain');
    const candles = window.KSV_state && window.KSV_state.state.market.candles;
    if (main && candles && candles.length) s.lastX = main.chart.timeScale().timeToCoordinate(candles[candles.length - 1].time);
    return s;
  }
  let frames = null;
  let running = false;
  function tick() {
    if (!running) return;
    frames.push(sample());
    requestAnimationFrame(tick);
  }
  window.__frames = {
    sample,
    start() {
      frames = [sample()];
      running = true;
      requestAnimationFrame(tick);
    },
    stop() {
      running = false;
      frames.push(sample());
      return frames;
    },
    blanks(list) {
      const first = list[0].layers;
      const last = list[list.length - 1].layers;
      const kept = Object.keys(first).filter((k) => first[k] > 0 && last[k] > 0);
      const out = [];
      list.forEach((f, i) => {
        for (const k of kept) if (!(f.layers[k] > 0)) out.push({ frame: i, what: k });
        for (const k of f.stretched || []) if (kept.includes(k)) out.push({ frame: i, what: `${k} stretched` });
      });
      return out;
    },
  };
}
