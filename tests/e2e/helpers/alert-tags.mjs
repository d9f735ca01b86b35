// What the canvases show of the price alerts, read from their own fillText calls: install
// recordTexts as an init script, then readAlertTags(page) repaints the main chart and reads it.

// Every text painted on a canvas and not cleared since (a fill of the whole canvas, or a clear
// of the part it lies in), with its height in the canvas's bitmap px: what the canvas shows now.
export function recordTexts() {
  window.__texts = new Map();
  for (const name of ['clearRect', 'fillRect']) {
    const original = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (x, y, w, h) {
      const m = this.getTransform();
      const c = this.canvas;
      const [x0, x1] = [m.e + m.a * x, m.e + m.a * (x + w)].sort((a, b) => a - b);
      const [y0, y1] = [m.f + m.d * y, m.f + m.d * (y + h)].sort((a, b) => a - b);
      if (x0 <= 0 && y0 <= 0 && x1 >= c.width && y1 >= c.height) window.__texts.delete(c);
      else if (name === 'clearRect' && window.__texts.has(c)) {
        window.__texts.set(c, window.__texts.get(c).filter((t) => !(t.x >= x0 && t.x <= x1 && t.y >= y0 && t.y <= y1)));
      }
      return original.call(this, x, y, w, h);
    };
  }
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
    const m = this.getTransform();
    const list = window.__texts.get(this.canvas) || [];
    list.push({ text: String(text), x: m.a * x + m.c * y + m.e, y: m.b * x + m.d * y + m.f });
    window.__texts.set(this.canvas, list);
    return fillText.call(this, text, x, y, ...rest);
  };
}

// What the main chart shows after a whole repaint: the texts of its price axis (tick labels and
// tags) and of the overlay (the alerts' names among them), each with its height in the chart's
// px, beside the height and axis text of each alert's level.
export const readAlertTags = (page) => page.evaluate(async () => {
  const a = window.KSV_actions;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  window.__texts = new Map();
  const scale = a.mainChart.priceScale('right');
  const border = scale.options().borderVisible;
  scale.applyOptions({ borderVisible: !border });
  scale.applyOptions({ borderVisible: border });
  // The overlay paints on its own schedule: a pan-free redraw asks for it.
  a.scheduleRedraw();
  await frame();
  await frame();
  const row = a.mainChart.chartElement().querySelector('table').rows[0];
  const axis = row.cells[row.cells.length - 1].querySelector('canvas');
  const ratio = axis.height / axis.getBoundingClientRect().height;
  const overlay = document.getElementById('overlay');
  const overlayRatio = overlay.height / overlay.getBoundingClientRect().height;
  const chartTop = document.getElementById('chartMain').getBoundingClientRect().top;
  const overlayTop = overlay.getBoundingClientRect().top - chartTop;
  const fmt = a.candleSeries.priceFormatter();
  return {
    axis: (window.__texts.get(axis) || []).map((t) => ({ text: t.text, y: t.y / ratio })),
    names: (window.__texts.get(overlay) || []).map((t) => ({ text: t.text, y: overlayTop + t.y / overlayRatio })),
    levels: a.getState().alerts.map((x) => ({ name: x.name, text: fmt.format(x.threshold), y: a.candleSeries.priceToCoordinate(x.threshold) })),
  };
});
