// What our window repaints for one small change on a large canvas, by the kind of draw: a fill of
// a 10x10 box, a fill of the whole canvas under a 10x10 clip, a short stroke, a text and a clear of
// a 10x10 box, each drawn ten times on an 800x500 canvas over the page, with the rectangles the
// view was drawn with (the harness's KSV_TEST_DRAW_LOG) and how often each came. The charting
// library fills each pane's whole canvas for any change of it, so its damage is the whole pane
// whatever it clips to. Prints figures, asserts nothing.
//
//   xvfb-run -a -s '-screen 0 1920x1200x24' node bench/canvas-damage.mjs
//   KSV_BUILD_DIR=build-test (the test build's harness)
import { startLiveFixtures, runOurs, loadAverage } from './side-by-side.mjs';

if (!process.env.DISPLAY) throw new Error('run under xvfb-run: the program needs a display');
const live = await startLiveFixtures({ klineMs: 0, tickerMs: 0 });
const scenario = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let end = Date.now() + 30000; !(window.KSV_state && window.KSV_state.state.ui.initialLoadComplete) && Date.now() < end;) await sleep(50);
  // Past the watchlist scrollbar's fade.
  await sleep(6000);
  const c = document.createElement('canvas');
  c.width = 800;
  c.height = 500;
  c.style.cssText = 'position:fixed;left:100px;top:200px;width:800px;height:500px;z-index:99999';
  document.body.appendChild(c);
  const x = c.getContext('2d');
  await sleep(1000);
  const phases = [];
  const run = async (title, fn) => {
    const from = Date.now();
    for (let i = 0; i < 10; i++) {
      x.fillStyle = x.strokeStyle = i % 2 ? 'red' : 'blue';
      fn(i);
      await sleep(200);
    }
    phases.push({ title, from, to: Date.now() });
    await sleep(300);
  };
  await run('fillRect of a 10x10 box', () => x.fillRect(700, 400, 10, 10));
  await run('fillRect of the whole canvas under a 10x10 clip', () => {
    x.save(); x.beginPath(); x.rect(700, 400, 10, 10); x.clip(); x.fillRect(0, 0, 800, 500); x.restore();
  });
  await run('stroke of a 10 px line', () => { x.beginPath(); x.moveTo(700, 400); x.lineTo(710, 410); x.stroke(); });
  await run('fillText of two digits', () => x.fillText('12', 700, 420));
  await run('clearRect of a 10x10 box', () => x.clearRect(700, 400, 10, 10));
  return phases;`;
console.log(`what our window repaints per draw on an 800x500 canvas at 100,200 (${loadAverage()})`);
try {
  const r = await runOurs(live, scenario, { window: '1600x1000', probe: 'window.KSV_ORDERBOOK_LIVE_ENABLED = false;', draws: true });
  for (const p of r.page) {
    const mine = r.draws.filter((d) => d.at >= p.from && d.at <= p.to);
    const boxes = {};
    for (const d of mine) for (const b of d.boxes) { const k = b.join(','); boxes[k] = (boxes[k] || 0) + 1; }
    const most = Object.entries(boxes).sort((a, b) => b[1] - a[1]).slice(0, 4);
    console.log(`  ${p.title}: ${most.map(([k, v]) => `${k} x${v}`).join('; ')}`);
  }
  console.log('  (the clock and countdown add their small boxes once a second)');
} finally {
  await live.close();
}
