// Page-side ledger of what the page repaints: every 2D draw call on a canvas in the document is
// put down to the frame it ran in (the animation-frame callbacks of one frame share its time;
// outside them, the task it ran in), so a canvas drawn several times in one frame counts once.
// Per canvas, its chart or panel (the nearest element with an id) and its backing pixels: without
// compositing, each canvas drawn in a frame is a damaged rectangle WebKit repaints in software.
// Also the page's DOM writes (nodes inserted, attribute and text changes), and the script time
// of the animation-frame callbacks and of the sockets' message handlers. Pass the function's
// text into the page before its scripts, then:
//
//   window.__canvasPaints.reset();  ...pushes...
//   window.__canvasPaints.read()  // {frames, canvasPaints, pixels, byOwner: {id: {paints, pixels}}, frameMs, messageMs, dom: {...}}
export function recordCanvasPaints() {
  const P = window.CanvasRenderingContext2D && window.CanvasRenderingContext2D.prototype;
  if (!P) return;
  const DRAW = ['clearRect', 'fillRect', 'strokeRect', 'fill', 'stroke', 'drawImage', 'fillText', 'strokeText', 'putImageData'];
  let frameKey = null;
  let taskKey = null;
  let seq = 0;
  let current = null;
  let ledger;
  const dom = { nodes: 0, attributes: 0, texts: 0 };
  const reset = () => {
    ledger = { frames: 0, canvasPaints: 0, pixels: 0, byOwner: {}, frameMs: 0, messageMs: 0 };
    dom.nodes = 0; dom.attributes = 0; dom.texts = 0;
  };
  reset();
  const owners = new WeakMap();
  const ownerOf = (canvas) => {
    let name = owners.get(canvas);
    if (name) return name;
    const holder = canvas.parentElement && canvas.parentElement.closest('[id]');
    name = holder ? holder.id : canvas.className || 'canvas';
    owners.set(canvas, name);
    return name;
  };
  const note = (canvas) => {
    if (!canvas || !canvas.isConnected) return;
    let key = frameKey;
    if (!key) {
      if (!taskKey) {
        taskKey = `t${++seq}`;
        setTimeout(() => { taskKey = null; }, 0);
      }
      key = taskKey;
    }
    if (!current || current.key !== key) {
      current = { key, canvases: new Set() };
      ledger.frames += 1;
    }
    if (current.canvases.has(canvas)) return;
    current.canvases.add(canvas);
    const pixels = canvas.width * canvas.height;
    ledger.canvasPaints += 1;
    ledger.pixels += pixels;
    const row = ledger.byOwner[ownerOf(canvas)] ||= { paints: 0, pixels: 0 };
    row.paints += 1;
    row.pixels += pixels;
  };
  for (const name of DRAW) {
    const own = P[name];
    if (typeof own !== 'function') continue;
    P[name] = function (...args) {
      note(this.canvas);
      return own.apply(this, args);
    };
  }
  const raf = window.requestAnimationFrame;
  window.requestAnimationFrame = function (callback) {
    return raf.call(window, (time) => {
      const outer = frameKey;
      frameKey = `f${time}`;
      const started = performance.now();
      try {
        return callback(time);
      } finally {
        frameKey = outer;
        if (!outer) ledger.frameMs += performance.now() - started;
      }
    });
  };
  // The script time of the sockets' message handling.
  const Socket = window.WebSocket;
  if (Socket) {
    const timed = (fn) => function (event) {
      const started = performance.now();
      try {
        return fn.call(this, event);
      } finally {
        ledger.messageMs += performance.now() - started;
      }
    };
    const setter = Object.getOwnPropertyDescriptor(Socket.prototype, 'onmessage');
    if (setter && setter.set) {
      Object.defineProperty(Socket.prototype, 'onmessage', {
        configurable: true,
        get() { return this.__ownOnMessage || null; },
        set(fn) { this.__ownOnMessage = fn; setter.set.call(this, typeof fn === 'function' ? timed(fn) : fn); },
      });
    }
    const add = Socket.prototype.addEventListener;
    Socket.prototype.addEventListener = function (type, fn, options) {
      return add.call(this, type, type === 'message' && typeof fn === 'function' ? timed(fn) : fn, options);
    };
  }
  const subtree = (n) => {
    let k = 1;
    for (let c = n.firstChild; c; c = c.nextSibling) k += subtree(c);
    return k;
  };
  new MutationObserver((list) => {
    for (const m of list) {
      if (m.type === 'childList') for (const n of m.addedNodes) dom.nodes += subtree(n);
      else if (m.type === 'attributes') dom.attributes += 1;
      else dom.texts += 1;
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  window.__canvasPaints = {
    reset,
    read: () => ({ ...JSON.parse(JSON.stringify(ledger)), dom: { ...dom } }),
  };
}
