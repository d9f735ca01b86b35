// A charting-library stand-in for drawing tests: a linear time scale (one bar per minute,
// 10 px per bar from T0), a linear price axis (1 px per 10 price units, 50000 at y 0), series
// that attach primitives, and a 2D context that records what is painted.
export const T0 = 1_700_000_040;
export const BAR = 60;
export const PX_PER_BAR = 10;

export const toX = (time) => ((time - T0) / BAR) * PX_PER_BAR;
export const toY = (price) => (50000 - price) / 10;
export const pt = (bar, price) => ({ time: T0 + bar * BAR, logical: bar, price });

export function fakeChart({ width = 800, height = 400, lastBar = 1000 } = {}) {
  const repaints = [];
  const options = [];
  const container = { clientWidth: width, clientHeight: height };
  const timeScale = {
    timeToCoordinate: (t) => (t >= T0 && t <= T0 + lastBar * BAR ? toX(t) : null),
    logicalToCoordinate: (l) => l * PX_PER_BAR,
    coordinateToLogical: (x) => x / PX_PER_BAR,
    coordinateToTime: (x) => {
      const bar = Math.round(x / PX_PER_BAR);
      return bar >= 0 && bar <= lastBar ? T0 + bar * BAR : null;
    },
  };
  const chart = {
    timeScale: () => timeScale,
    applyOptions: (o) => { options.push(o); repaints.push(o); },
    container: () => container,
    repaints, options,
  };
  return chart;
}

export function fakeSeries(chart) {
  const attached = [];
  const series = {
    priceToCoordinate: (p) => toY(p),
    coordinateToPrice: (y) => 50000 - y * 10,
    attachPrimitive(p) { attached.push(p); p.attached({ chart, series, requestUpdate() {} }); },
    detachPrimitive(p) {
      const i = attached.indexOf(p);
      if (i !== -1) attached.splice(i, 1);
      p.detached();
    },
    attached,
  };
  return series;
}

export function recordingContext() {
  const log = { texts: [], segments: [], rects: [], strokeRects: [], arcs: 0, fills: [] };
  let path = [];
  const g = {
    fillStyle: '', strokeStyle: '', lineWidth: 1, font: '', textBaseline: '', lineJoin: '', lineCap: '',
    save() {}, restore() {}, scale() {}, setLineDash(d) { this.dash = d; }, beginPath() { path = []; }, closePath() {},
    moveTo(x, y) { path.push([x, y]); }, lineTo(x, y) { path.push([x, y]); }, quadraticCurveTo(a, b, x, y) { path.push([x, y]); },
    stroke() { for (let i = 1; i < path.length; i++) log.segments.push([...path[i - 1], ...path[i], this.strokeStyle]); },
    fill() { log.fills.push(this.fillStyle); }, arc() { log.arcs += 1; },
    measureText(t) { return { width: String(t).length * 6 }; },
    fillText(t, x, y) { log.texts.push({ text: t, x, y, color: this.fillStyle, font: this.font }); },
    fillRect(x, y, w, h) { log.rects.push({ x, y, w, h, color: this.fillStyle }); },
    strokeRect(x, y, w, h) { log.strokeRects.push({ x, y, w, h, color: this.strokeStyle, width: this.lineWidth }); },
    clearRect() {},
  };
  return { g, log };
}

// Paints a primitive as the library would, through its pane view's renderer.
export function paint(primitive, { width = 800, height = 400, ratio = 1 } = {}) {
  const { g, log } = recordingContext();
  const target = {
    useBitmapCoordinateSpace(fn) {
      fn({ context: g, horizontalPixelRatio: ratio, verticalPixelRatio: ratio, bitmapSize: { width: width * ratio, height: height * ratio } });
    },
  };
  for (const view of primitive.paneViews()) view.renderer().draw(target);
  return log;
}
