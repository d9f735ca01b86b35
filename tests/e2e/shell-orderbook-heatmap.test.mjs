// The order-book heatmap in the real shell: depth comes from the fixture market service through
// the fetch bridge and market_get and is painted; the IndexedDB cache works on the app origin and
// survives a restart, painting before the service answers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startMarketServer } from '../fixtures/market-server.mjs';
import { marketHandler } from '../fixtures/market-data.mjs';
import { HAVE_HARNESS, runShell } from './helpers/shell-harness.mjs';
import { settlePaintsInPage } from './helpers/charts.mjs';

// In the page: wait for the depth, then report what was painted.
const PROBE = (waitForWrites) => `
  const deadline = Date.now() + 40000;
  const s = () => window.KSV_actions && window.KSV_actions.getState();
  while (!(s() && s().orderbookHeatmap.hasLoaded) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  ${waitForWrites ? 'while (KSV_orderbookHeatmapData.pendingWrites() > 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));' : ''}
  await (${settlePaintsInPage})();
  const c = document.getElementById('orderbookHeatmap');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let painted = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i] > 0) painted++;
  const db = await new Promise((resolve) => {
    const req = indexedDB.open('ksv-graphtide-heatmap-cache-v1', 2);
    req.onsuccess = () => {
      const all = req.result.transaction('blocks').objectStore('blocks').getAllKeys();
      all.onsuccess = () => { resolve(all.result.length); req.result.close(); };
      all.onerror = () => resolve(-1);
    };
    req.onerror = () => resolve(-2);
  });
  return { origin: location.origin, rows: s().market.orderbookHeatmapRows.length, error: s().orderbookHeatmap.error, painted, records: db,
    live: KSV_orderbookLive.isEnabled() };
`;

test('the shell paints order-book depth relayed by market_get and restores it from IndexedDB after a restart', { skip: !HAVE_HARNESS && 'needs the test build', timeout: 240000 }, async () => {
  const base = marketHandler({ now: Date.now() });
  let hold = false;
  const held = [];
  const market = await startMarketServer({
    handler: (record) => {
      if (record.endpoint === 'orderbook-heatmap' && hold) return new Promise((resolve) => held.push(() => resolve(base(record))));
      return base(record);
    },
  });
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-shell-ob-'));
  const shots = process.env.KSV_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-shots-'));
  try {
    const [first] = await runShell([PROBE(true)], { marketBase: market.base, screenshotDir: shots, env: { XDG_DATA_HOME: data }, timeoutMs: 110000 });
    assert.equal(first.ok, true, JSON.stringify(first));
    const v = first.value;
    assert.equal(v.origin, 'ksv://app.localhost');
    assert.equal(v.error, '');
    assert.ok(v.rows > 50, `rows: ${v.rows}`);
    assert.ok(v.painted > 1000, `painted pixels: ${v.painted}`);
    assert.ok(v.records >= 1, `IndexedDB records on the app origin: ${v.records}`);
    assert.equal(v.live, false, 'the live stream stays off on the app origin');
    const relayed = market.requests.filter((r) => r.endpoint === 'orderbook-heatmap');
    assert.ok(relayed.length > 0 && relayed.every((r) => /levelsPerSide=150/.test(r.query)));

    hold = true;
    const n = market.requests.length;
    const [second] = await runShell([PROBE(false)], { marketBase: market.base, env: { XDG_DATA_HOME: data }, timeoutMs: 110000 });
    assert.equal(second.ok, true, JSON.stringify(second));
    const asked = market.requests.slice(n).filter((r) => r.endpoint === 'orderbook-heatmap').length;
    assert.equal(held.length, asked, 'no depth reply reached the restarted page');
    assert.ok(second.value.rows > 50 && second.value.painted > 1000, JSON.stringify(second.value));
  } finally {
    hold = false;
    held.splice(0).forEach((f) => f());
    await market.close();
  }
});
