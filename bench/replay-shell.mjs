// Replay step cost in our own window: the test build's shell harness runs the packed page over the
// fixture market service, replaces the history by 300, 5,000 and 30,000 synthetic 4h candles with
// RSI, MACD, Mayer Multiple, SMA, EMA and Bollinger on, starts a replay 120 bars before the end
// and steps it at the 50x pace (one step every 60 ms). Each figure is the time from the step call
// to the end of the next animation frame. Prints figures, asserts nothing.
//
//   xvfb-run -a node bench/replay-shell.mjs [--steps 100]
//   KSV_BUILD_DIR=build-test (the test build: its harness is the shell with the bench's seams)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startExchangeFake } from '../tests/fixtures/exchange-fake.mjs';
import { startMarketServer } from '../tests/fixtures/market-server.mjs';
import { marketHandler } from '../tests/fixtures/market-data.mjs';
import { loadSyntheticHistory } from './replay-scene.mjs';
import { exited, firstLine } from './shell-harness.mjs';

const stepsArg = process.argv.indexOf('--steps');
const STEPS = Math.min(119, stepsArg > 0 ? Number(process.argv[stepsArg + 1]) || 100 : 100);
const SIZES = [300, 5000, 30000];
const buildDir = path.resolve(process.env.KSV_BUILD_DIR || 'build-test');
const harness = path.join(buildDir, 'tests/native/ksv_shell_harness');
if (!process.env.DISPLAY) throw new Error('run under xvfb-run');

const probe = (rest, stream) => `
  window.BINANCE_FUTURES_REST_BASE = ${JSON.stringify(rest)};
  window.BINANCE_FUTURES_STREAM_BASE = ${JSON.stringify(stream)};`;

// The page side: the same steps as bench/replay-step.mjs runs in Chromium.
const scenario = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  let deadline = Date.now() + 60000;
  while (!(window.KSV_actions && window.KSV_actions.replayEngine && window.KSV_actions.getState().ui.initialLoadComplete &&
    window.KSV_actions.candleSeries.data().length > 0) && Date.now() < deadline) await sleep(50);
  const engine = window.KSV_actions.replayEngine;
  const loadSyntheticHistory = (${loadSyntheticHistory});
  const out = {};
  for (const n of ${JSON.stringify(SIZES)}) {
    for (const round of [0, 1]) {
      if (engine.isActive()) engine.stop();
      const list = loadSyntheticHistory(n);
      await frame();
      await sleep(300);
      engine.start(list[n - 121].time);
      await frame();
      await sleep(300);
      const costs = [];
      for (let i = 0; i < ${STEPS}; i++) {
        await sleep(60);
        const t0 = performance.now();
        engine.stepForward();
        await frame();
        costs.push(performance.now() - t0);
      }
      engine.stop();
      if (round) out[n] = costs;
    }
  }
  return out;`;

const ex = await startExchangeFake();
const market = await startMarketServer({ handler: marketHandler({}) });
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-bench-replay-'));
fs.writeFileSync(path.join(dir, 'probe.js'), probe(ex.restBase, ex.streamBase));
fs.writeFileSync(path.join(dir, 'scenario.js'), scenario);
try {
  const child = spawn(harness, [path.join(dir, 'scenario.js')], {
    env: { ...process.env, XDG_DATA_HOME: dir, KSV_TEST_MARKET_BASE: market.base, KSV_TEST_INIT_SCRIPT: path.join(dir, 'probe.js') },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = JSON.parse(await firstLine(child));
  await exited(child);
  if (!line.ok) throw new Error(JSON.stringify(line));
  const q = (xs, f) => { const s = xs.slice().sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(f * (s.length - 1)))]; };
  console.log(`replay step in our window, step call to the end of the next frame, ${STEPS} steps at 60 ms (50x)`);
  console.log('candles   median ms   p90 ms   max ms');
  for (const n of SIZES) {
    const xs = line.value[n];
    console.log(`${String(n).padStart(7)}   ${q(xs, 0.5).toFixed(2).padStart(9)}   ${q(xs, 0.9).toFixed(2).padStart(6)}   ${Math.max(...xs).toFixed(2).padStart(6)}`);
  }
  console.log(`30,000 / 300 median: ${(q(line.value[30000], 0.5) / q(line.value[300], 0.5)).toFixed(2)}x`);
} finally {
  await market.close();
  await ex.close();
}
