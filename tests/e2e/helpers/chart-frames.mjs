// Page-side ledger of animation frames: who asked for each (the charting library or the page's own
// code, by file) and, for the library's, which chart: a chart asks for a frame when anything
// invalidates it, shown or not, and paints in that frame. A frame is put down to the chart inside
// whose API call, resize notification or own frame the request was made (the library invalidates
// a chart only from those). Pass to page.addInitScript (before or after recordCharts, ./charts.mjs,
// which it needs), then in the page:
//
//   window.__chartFrames.reset();  ...pushes...  await window.__chartFrames.quiet();
//   window.__chartFrames.read()    // {library, page: {file: n}, unattributed, charts: {id: {paints, hidden}}, ms: {library, page: {file: ms}}}
//
// `paints` counts the library's frames run for that chart, `hidden` those of them run while its
// container was not laid out (its panel switched off). quiet() resolves after two frames in a row
// in which nobody asked for a frame; its own frames are not counted. onPaint(id, fn) calls fn with
// the chart's record right after each frame the library painted it in while it was laid out.
export function recordChartFrames() {
  const ownFrame = window.requestAnimationFrame.bind(window);
  const LIBRARY = /lightweight-charts/;
  const context = [];
  const recs = [];
  const wrapped = new WeakSet();
  let ledger;
  function reset() {
    ledger = { library: 0, page: {}, unattributed: 0, charts: {}, ms: { library: 0, page: {} } };
  }
  reset();
  let askedSinceFrame = 0;
  const watchers = [];

  function within(rec, fn, self, args) {
    context.push(rec);
    try {
      return fn.apply(self, args);
    } finally {
      context.pop();
    }
  }
  // Every method of `obj` (own and inherited) runs with its chart as the context; the scales it
  // hands out are wrapped the same way.
  function instrument(obj, rec) {
    if (!obj || typeof obj !== 'object' || wrapped.has(obj)) return obj;
    wrapped.add(obj);
    const names = new Set();
    for (let p = obj; p && p !== Object.prototype; p = Object.getPrototypeOf(p)) {
      for (const name of Object.getOwnPropertyNames(p)) if (name !== 'constructor') names.add(name);
    }
    for (const name of names) {
      let fn;
      try { fn = obj[name]; } catch { continue; }
      if (typeof fn !== 'function') continue;
      obj[name] = function (...args) {
        const out = within(rec, fn, this, args);
        return name === 'timeScale' || name === 'priceScale' ? instrument(out, rec) : out;
      };
    }
    return obj;
  }
  function adopt(rec) {
    if (!rec || !rec.chart || recs.includes(rec)) return;
    recs.push(rec);
    instrument(rec.chart, rec);
    rec.series.forEach((s) => instrument(s, rec));
    const push = rec.series.push;
    rec.series.push = function (...items) {
      items.forEach((s) => instrument(s, rec));
      return push.apply(this, items);
    };
  }
  function watchList(list) {
    if (!Array.isArray(list)) return;
    list.forEach(adopt);
    const push = list.push;
    list.push = function (...items) {
      const n = push.apply(this, items);
      items.forEach(adopt);
      return n;
    };
  }
  let list = window.__charts;
  watchList(list);
  Object.defineProperty(window, '__charts', {
    configurable: true,
    get() { return list; },
    set(v) { list = v; watchList(v); },
  });

  const containerOf = (rec) => {
    try { return rec.chart.chartElement().parentElement; } catch { return null; }
  };
  const laidOut = (el) => !!el && el.isConnected && el.getClientRects().length > 0;
  function chartHolding(node) {
    for (const rec of recs) {
      const c = containerOf(rec);
      if (c && node && c.contains(node)) return rec;
    }
    return null;
  }
  // The library's own resize observers (its container, its canvases) invalidate their chart.
  const NativeObserver = window.ResizeObserver;
  if (NativeObserver) {
    window.ResizeObserver = class extends NativeObserver {
      constructor(callback) {
        super((entries, observer) => {
          const rec = entries && entries.length ? chartHolding(entries[0].target) : null;
          return rec ? within(rec, callback, this, [entries, observer]) : callback(entries, observer);
        });
      }
    };
  }

  // The file of the code that asked for the frame: the first frame of the stack in a script file
  // other than this one and the page's frame plumbing, which every page frame passes through
  // (V8 writes "at f (url:l:c)", JavaScriptCore "f@url:l:c").
  const PLUMBING = new Set(['render-schedulers.js', 'engine-context.js']);
  const fileOf = (line) => {
    const m = /([a-z][a-z0-9+.-]*:\/\/[^\s()@]+?):\d+:\d+\)?\s*$/i.exec(line);
    return m ? m[1] : null;
  };
  const selfFile = fileOf(String(new Error().stack || '').split('\n').find(fileOf) || '');
  function callerFile() {
    const limit = Error.stackTraceLimit;
    Error.stackTraceLimit = 40;
    const stack = String(new Error().stack || '');
    Error.stackTraceLimit = limit;
    let plumbing = null;
    for (const line of stack.split('\n')) {
      const file = fileOf(line);
      if (!file || file === selfFile) continue;
      const name = file.replace(/[?#].*$/, '').replace(/^.*\//, '');
      if (!PLUMBING.has(name)) return name;
      plumbing = plumbing || name;
    }
    return plumbing || 'unknown';
  }
  window.requestAnimationFrame = function (callback) {
    askedSinceFrame += 1;
    const file = callerFile();
    const timed = (fn, add) => (time) => {
      const started = performance.now();
      try {
        return fn(time);
      } finally {
        add(performance.now() - started);
      }
    };
    if (!LIBRARY.test(file)) {
      ledger.page[file] = (ledger.page[file] || 0) + 1;
      return ownFrame(timed(callback, (ms) => { ledger.ms.page[file] = (ledger.ms.page[file] || 0) + ms; }));
    }
    ledger.library += 1;
    const rec = context.length ? context[context.length - 1] : null;
    if (!rec) ledger.unattributed += 1;
    return ownFrame(timed((time) => {
      if (!rec) return callback(time);
      const row = ledger.charts[rec.id || '?'] ||= { paints: 0, hidden: 0 };
      row.paints += 1;
      const shown = laidOut(containerOf(rec));
      if (!shown) row.hidden += 1;
      try {
        return within(rec, callback, window, [time]);
      } finally {
        for (const watch of watchers) if (watch.id === rec.id && shown) watch.fn(rec);
      }
    }, (ms) => { ledger.ms.library += ms; }));
  };

  window.__chartFrames = {
    reset,
    read: () => JSON.parse(JSON.stringify(ledger)),
    frame: () => new Promise((resolve) => ownFrame(resolve)),
    async quiet() {
      for (let idle = 0; idle < 2;) {
        askedSinceFrame = 0;
        await new Promise((resolve) => ownFrame(resolve));
        // What the frame's callbacks asked for runs in the next frame: look after that one too.
        idle = askedSinceFrame ? 0 : idle + 1;
      }
    },
    // fn(rec) after each of the library's paints of chart `id` while it is laid out.
    onPaint(id, fn) {
      const watch = { id, fn };
      watchers.push(watch);
      return () => watchers.splice(watchers.indexOf(watch), 1);
    },
    hiddenIds: () => recs.filter((r) => r.id && !laidOut(containerOf(r))).map((r) => r.id),
  };
}
