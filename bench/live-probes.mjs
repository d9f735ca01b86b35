// Page-side probes for the live-tick benchmarks, for page.addInitScript(installLiveProbes, { rest, stream }):
// the exchange bases pointed at the fake, the page's sockets kept in window.__sockets so frames
// can be handed to its own handler, and the time spent in animation-frame callbacks (the chart
// paints and the page's redraws run there) summed in window.__frameWorkMs.
export function installLiveProbes({ rest, stream }) {
  window.BINANCE_FUTURES_REST_BASE = rest;
  window.BINANCE_FUTURES_STREAM_BASE = stream;
  const Native = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(url, protocols);
      window.__sockets.push(this);
    }
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.__frameWorkMs = 0;
  window.requestAnimationFrame = (cb) => raf((t) => {
    const a = performance.now();
    try { cb(t); } finally { window.__frameWorkMs += performance.now() - a; }
  });
}
