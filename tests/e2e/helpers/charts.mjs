// Page-side recorder of every chart the page creates, with its container id and series, so a test
// can read any panel's time scale and give a panel data of its own. Pass to page.addInitScript.
//
//   await page.addInitScript(recordCharts);
//   window.__charts.find((r) => r.id === 'chartMain').chart
export function recordCharts() {
  window.__charts = [];
  let lib;
  Object.defineProperty(window, 'LightweightCharts', {
    configurable: true,
    get() { return lib; },
    set(v) {
      lib = Object.assign({}, v, {
        createChart(container, options) {
          const chart = v.createChart(container, options);
          const rec = { id: container && container.id, chart, series: [] };
          for (const m of ['addLineSeries', 'addHistogramSeries', 'addCandlestickSeries', 'addAreaSeries', 'addBarSeries', 'addBaselineSeries']) {
            const add = chart[m].bind(chart);
            chart[m] = (o) => { const s = add(o); rec.series.push(s); return s; };
          }
          window.__charts.push(rec);
          return chart;
        },
      });
    },
  });
}

// In the page: resolves once nothing is left to repaint: no scheduler frame asked or throttled
// (the state's `raf` flags), no order-book heatmap re-key waiting for the range to rest and no
// heatmap rows on their way, for two frames running. It waits for those events, not for a time.
// Real-program scripts embed it as `await (${settlePaintsInPage})();`.
export async function settlePaintsInPage() {
  const frame = () => new Promise((res) => requestAnimationFrame(res));
  const busy = () => {
    const s = window.KSV_actions && window.KSV_actions.getState && window.KSV_actions.getState();
    if (!s) return false;
    const r = s.raf || {};
    if (Object.keys(r).some((k) => (k.endsWith('Scheduled') || k.endsWith('Timer')) && r[k])) return true;
    const ob = s.orderbookHeatmap || {};
    const data = window.KSV_orderbookHeatmapData;
    const active = data && typeof data.getDiagnostics === 'function' ? data.getDiagnostics().activeRequest : null;
    return !!(ob.rekeyPending || (s.indicators && s.indicators.orderbookHeatmap && (ob.loading || active)));
  };
  for (let idle = 0; idle < 2;) {
    await frame();
    idle = busy() ? 0 : idle + 1;
  }
}

export async function settlePaints(page) {
  await page.evaluate(settlePaintsInPage);
}
