// A manual clock for page scripts loaded with load-scripts.mjs: pass clock.globals() as the
// `globals` option and set win.Date.now = clock.now; advance(ms) runs the due timers in time order,
// letting promise chains settle between them.
export function fakeClock(start = Date.UTC(2026, 11, 15, 12)) {
  let now = start;
  let seq = 0;
  const timers = new Map();
  const add = (fn, ms, repeat) => {
    const id = ++seq;
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { at: now + delay, fn, every: repeat ? Math.max(1, delay) : 0 });
    return id;
  };
  const settle = async () => {
    for (let i = 0; i < 25; i++) await new Promise((r) => setImmediate(r));
  };
  return {
    now: () => now,
    pending: () => timers.size,
    globals() {
      return {
        setTimeout: (fn, ms) => add(fn, ms, false),
        clearTimeout: (id) => { timers.delete(id); },
        setInterval: (fn, ms) => add(fn, ms, true),
        clearInterval: (id) => { timers.delete(id); },
      };
    },
    settle,
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        await settle();
        let next = null;
        for (const [id, t] of timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.every) t.at += t.every;
        else timers.delete(id);
        t.fn();
      }
      now = end;
      await settle();
    },
  };
}
