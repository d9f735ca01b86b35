// Page-side recorder of what each animation frame ends with: every frame's callbacks (the
// page's, the charting library's, which paints each chart in them) run from one frame of this
// recorder's, and the sample is taken after the last of them, so it reads what that frame puts
// on screen. For each shown chart: the page x of the last point its series hold, on its own time
// scale (null when it holds none); the footer symbol, the selectors, and the main chart's last
// candle.
// Needs recordCharts (./charts.mjs). Pass to page.addInitScript, then in the page:
//
//   window.__endFrames.start();  ...change...  const frames = window.__endFrames.stop();
export function endFrames() {
  const nativeRaf = window.requestAnimationFrame.bind(window);
  const nativeCancel = window.cancelAnimationFrame.bind(window);
  let queue = new Map();
  let nextId = 1;
  let pending = 0;
  let frames = null;
  function flush(time) {
    pending = 0;
    const run = queue;
    queue = new Map();
    for (const fn of run.values()) {
      try { fn(time); } catch (err) { setTimeout(() => { throw err; }, 0); }
    }
    if (frames) {
      frames.push(sample());
      ask();
    }
  }
  function ask() {
    if (!pending) pending = nativeRaf(flush);
  }
  window.requestAnimationFrame = function (fn) {
    const id = nextId++;
    queue.set(id, fn);
    ask();
    return id;
  };
  window.cancelAnimationFrame = function (id) {
    queue.delete(id);
    if (!queue.size && pending && !frames) { nativeCancel(pending); pending = 0; }
  };

  const shown = (el) => !!el && el.isConnected && el.getClientRects().length > 0
    && getComputedStyle(el).visibility !== 'hidden';
  function sample() {
    const s = { ends: {}, footer: null, symbol: null, timeframe: null, lastClose: null };
    for (const rec of window.__charts || []) {
      if (!rec.id || /^cyclesChart/.test(rec.id)) continue;
      let el;
      try { el = rec.chart.chartElement().parentElement; } catch (_) { continue; }
      if (!shown(el)) continue;
      // The x of the last point its series hold, on its own time scale, in page pixels.
      let end = null;
      for (const series of rec.series) {
        let d;
        try { d = series.data(); } catch (_) { continue; }
        if (!d || !d.length || (series.options && series.options().visible === false)) continue;
        const x = rec.chart.timeScale().timeToCoordinate(d[d.length - 1].time);
        if (Number.isFinite(x)) end = Math.max(end ?? -Infinity, Math.round(x + el.getBoundingClientRect().left));
      }
      s.ends[rec.id] = end;
    }
    const byId = (id) => document.getElementById(id);
    s.footer = byId('footerSymbol') && byId('footerSymbol').textContent;
    s.symbol = byId('symbolSelect') && byId('symbolSelect').value;
    s.timeframe = byId('timeframe') && byId('timeframe').value;
    const main = (window.__charts || []).find((r) => r.id === 'chartMain');
    const candles = main && main.series.find((x) => x.seriesType && x.seriesType() === 'Candlestick');
    const data = candles ? candles.data() : [];
    s.lastClose = data.length ? data[data.length - 1].close : null;
    s.lastTime = data.length ? data[data.length - 1].time : null;
    return s;
  }
  window.__endFrames = {
    sample,
    start() { frames = [sample()]; ask(); },
    stop() { const out = frames || []; frames = null; return out; },
  };
}
