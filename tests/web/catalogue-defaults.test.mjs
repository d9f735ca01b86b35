// The market's defaults live in the catalogue only: every page script that needs the symbol,
// timeframe or exchange to fall back on reads it there, so a changed default changes everywhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadScripts, WEB } from './helpers/load-scripts.mjs';

function pageScripts(dir = path.join(WEB, 'js')) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return pageScripts(p);
    return e.name.endsWith('.js') ? [p] : [];
  });
}
const CATALOGUE = path.join(WEB, 'js', 'core', 'constants.js');
const VALUES = "'(BTCUSDT|ETHUSDT|1m|5m|15m|30m|1h|2h|4h|1d|1w|1M|binance|bybit)'";

test('no literal default of a symbol, timeframe or exchange outside the catalogue', () => {
  const rows = [
    // the form of a default, its pattern (a named value declared once is not a default)
    ['or-default', new RegExp(`(\\|\\||\\?\\?)\\s*${VALUES}`)],
    ['ternary default', new RegExp(`\\?[^?:;]+:\\s*${VALUES}`)],
    ['fallback argument', new RegExp(`,\\s*${VALUES}\\)`)],
    ['parameter default', new RegExp(`function\\s*\\w*\\s*\\([^)]*=\\s*${VALUES}`)],
  ];
  const files = pageScripts().filter((f) => f !== CATALOGUE);
  assert.ok(files.length > 100, `page scripts found: ${files.length}`);
  for (const [name, re] of rows) {
    const found = [];
    for (const file of files) {
      fs.readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
        if (re.test(line)) found.push(`${path.relative(WEB, file)}:${i + 1}: ${line.trim()}`);
      });
    }
    assert.deepEqual(found, [], name);
  }
});

test('the catalogue holds the market defaults the selectors start on', () => {
  const w = loadScripts(['js/core/constants.js', 'js/core/panel-registry.js'], { dom: '<!DOCTYPE html><html><body><div id="shell"></div></body></html>' });
  const K = w.KSV_constants;
  assert.equal(K.SYMBOL, K.ASSET_CATALOG[0].symbol);
  w.KSV_panelRegistry.mountPanelStack(w.document);
  const tf = w.document.getElementById('timeframe');
  const ex = w.document.getElementById('exchange');
  assert.equal(tf.value, K.TIMEFRAME, 'the timeframe selected in the markup');
  assert.deepEqual([...ex.options].map((o) => o.value), [K.EXCHANGE], 'the one exchange offered');
});
