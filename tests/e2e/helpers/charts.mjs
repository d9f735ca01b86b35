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
