// `make demo`: the terminal in a real window with data, offline. Starts the loopback services of
// the tests (market service, exchange fake, account and community service with a demo account,
// assistant service, model gateway), pushes a live candle and ticker on every stream the page
// listens to every 1.5 s, and opens the window through the test harness (the real shell with its
// market relay and settings pointed at the fixtures). Closing the window, or Ctrl-C here, stops
// everything.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { candleAt, candleOpenAt, nextOpen, klineEvent, tickerEvent, TIMEFRAME_SECONDS } from '../tests/fixtures/market-data.mjs';
import { startDemoFixtures, DEMO_ACCOUNT, DEMO_GATEWAY_KEY } from './demo-fixtures.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BUILD_DIR = path.resolve(ROOT, process.env.TEST_BUILD_DIR || 'build-test');
const HARNESS = path.join(BUILD_DIR, 'tests/native/ksv_shell_harness');
const PUSH_MS = 1500;

if (!fs.existsSync(HARNESS)) {
  console.error(`demo: ${HARNESS} is missing; run \`make demo\`, which builds it`);
  process.exit(1);
}
if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) {
  console.error('demo: no display to open the window on (DISPLAY or WAYLAND_DISPLAY is not set)');
  process.exit(1);
}

const now = () => Date.now();
const dataHome = path.join(BUILD_DIR, 'demo-data');
const demo = await startDemoFixtures({ dir: path.join(dataHome, 'fixtures'), now });
const { exchange } = demo;

// The forming candle of every kline stream the page has open, as the clock moves it; a candle
// whose time has passed is sent once more as final before the next one starts.
const lastOpen = new Map();
const timer = setInterval(() => {
  const t = Math.floor(now() / 1000);
  const streams = new Set();
  for (const c of exchange.connections) if (!c.closed) for (const s of c.streams) streams.add(s);
  for (const stream of streams) {
    const kline = /^([a-z0-9]+)@kline_(\w+)$/.exec(stream);
    if (kline && TIMEFRAME_SECONDS[kline[2]]) {
      const symbol = kline[1].toUpperCase();
      const tf = kline[2];
      const open = candleOpenAt(tf, t);
      const before = lastOpen.get(stream);
      if (before !== undefined && before < open) {
        exchange.push(stream, klineEvent(symbol, tf, candleAt(symbol, tf, before, { now: nextOpen(tf, before) * 1000 }), { isFinal: true }));
      }
      lastOpen.set(stream, open);
      exchange.push(stream, klineEvent(symbol, tf, candleAt(symbol, tf, open, { now: now() })));
      continue;
    }
    const ticker = /^([a-z0-9]+)@ticker$/.exec(stream);
    if (ticker) exchange.push(stream, tickerEvent(ticker[1].toUpperCase(), { now: now() }));
  }
}, PUSH_MS);

// The window stays open until the user closes it.
fs.mkdirSync(dataHome, { recursive: true });
console.log([
  'demo: every service is a loopback fixture; close the window (or Ctrl-C) to stop',
  `  market service     ${demo.market.base}`,
  `  exchange           ${demo.exchange.restBase}`,
  `  account service    ${demo.account.base}`,
  `  assistant service  ${demo.assistant.url}`,
  `  model gateway      ${demo.gateway.url} (for ${'https://openrouter.ai/api'})`,
  `demo account: ${DEMO_ACCOUNT.email} / ${DEMO_ACCOUNT.password} (alerts, templates, scripts, chat);`,
  '  "Continue with Google" signs in a second account; own-key assistant key:',
  `  ${DEMO_GATEWAY_KEY}`,
].join('\n'));
const child = spawn(HARNESS, [], {
  stdio: ['ignore', 'ignore', 'inherit'],
  env: { ...process.env, ...demo.env, XDG_DATA_HOME: dataHome, KSV_TEST_KEEP_OPEN: '1' },
});

let stopping = false;
async function stop(code) {
  if (stopping) return;
  stopping = true;
  clearInterval(timer);
  if (child.exitCode === null) child.kill('SIGTERM');
  await demo.close();
  process.exit(code);
}
child.on('exit', (status) => stop(status ?? 0));
child.on('error', (err) => {
  console.error(`demo: ${err.message}`);
  stop(1);
});
process.on('SIGINT', () => stop(130));
process.on('SIGTERM', () => stop(143));
