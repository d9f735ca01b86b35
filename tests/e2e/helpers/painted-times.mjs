// Page-side record of what each chart shows in every animation frame, taken while the library
// paints: for each shown series the time of its bar 30 % into the view, and for each chart the
// time its axis holds there. A panel showing another history than the price chart (the live
// candles under an episode's range, or the other way round) shows other times at the same place.
// Needs recordCharts (./charts.mjs) in the page. Pass to page.addInitScript, then in the page:
//
//   window.__paintedTimes.prime();  ...two frames...
//   window.__paintedTimes.start();  ...change...  const frames = window.__paintedTimes.stop();
//   window.__paintedTimes.foreign(frames, 3 * 86400)  // [{frame, what, time, main}]: every chart
//                     // whose axis is not on the candles' time there, every series bar further off
export function paintedTimes() {
  const AT = 0.3;
  // series -> {chart id, time of its bar, time on its chart's axis} as last painted
  const painted = new Map();
  const removed = new WeakSet();
  const watched = new WeakSet();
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
  function watch(rec) {
    if (!rec.id || /^cycles/.test(rec.id)) return;
    if (!rec.__removeWrapped) {
      rec.__removeWrapped = true;
      const remove = rec.chart.removeSeries.bind(rec.chart);
      rec.chart.removeSeries = (s) => { removed.add(s); painted.delete(s); return remove(s); };
    }
    for (const series of rec.series) {
      if (watched.has(series) || removed.has(series)) continue;
      watched.add(series);
      const chart = rec.chart;
      const renderer = {
        draw() {
          const ts = chart.timeScale();
          // The plot's width: the time scale reports none on a chart that does not draw its axis.
          const x = (chart.chartElement().clientWidth - chart.priceScale('right').width()) * AT;
          const logical = ts.coordinateToLogical(x);
          if (logical === null) return;
          const item = series.dataByIndex(Math.round(logical), -1);
          // The page hides the times a replay has not reached from its own lookups; the axis
          // shows them.
          const own = ts.__ksvUnclipped;
          const axis = (own ? own.coordinateToTime : ts.coordinateToTime).call(ts, x);
          const num = (v) => (v !== null && v !== undefined && Number.isFinite(Number(v)) ? Number(v) : null);
          painted.set(series, {
            chart: rec.id,
            time: item ? num(item.time) : null,
            axis: num(axis),
            main: rec.id === 'chartMain' && series === rec.series[0],
          });
        },
      };
      try {
        series.attachPrimitive({ paneViews: () => [{ renderer: () => renderer }] });
      } catch (_) { /* a series the chart has let go */ }
    }
  }
  function sample() {
    const shown = new Set((window.__charts || []).filter((r) => r.chart.chartElement && visible(r.chart.chartElement().parentElement)).map((r) => r.id));
    const out = [];
    painted.forEach((p, series) => {
      if (!shown.has(p.chart)) return;
      let on = true;
      try { on = series.options().visible !== false; } catch (_) { on = false; }
      if (on) out.push(p);
    });
    return out;
  }
  let frames = null;
  let running = false;
  function tick() {
    if (!running) return;
    requestAnimationFrame(tick);
    (window.__charts || []).forEach(watch);
    // Read once the frame has painted.
    const ch = new MessageChannel();
    ch.port1.onmessage = () => { if (running) frames.push(sample()); };
    ch.port2.postMessage(0);
  }
  window.__paintedTimes = {
    // Watches every series and has every chart paint once, so each has a record.
    prime() {
      for (const rec of window.__charts || []) {
        watch(rec);
        try { rec.chart.applyOptions({}); } catch (_) { /* gone */ }
      }
    },
    start() {
      (window.__charts || []).forEach(watch);
      frames = [];
      running = true;
      requestAnimationFrame(tick);
    },
    stop() {
      running = false;
      frames.push(sample());
      return frames;
    },
    // The charts whose axis holds another time than the price chart's at the same place, and
    // the series whose bar there is more than `tolerance` seconds off it.
    foreign(list, tolerance) {
      const out = [];
      list.forEach((records, i) => {
        const main = records.find((p) => p.main);
        if (!main || main.axis === null) return;
        const seen = new Set();
        for (const p of records) {
          if (p.main) continue;
          if (p.axis !== main.axis && !seen.has(p.chart)) {
            seen.add(p.chart);
            out.push({ frame: i, what: `axis ${p.chart}`, time: p.axis, main: main.axis });
          }
          if (p.time !== null && Math.abs(p.time - main.axis) > tolerance) out.push({ frame: i, what: `series ${p.chart}`, time: p.time, main: main.axis });
        }
      });
      return out;
    },
  };
}
