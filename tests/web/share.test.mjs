import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

const page = (url, globals = {}) => loadScripts(['js/utils/clipboard.js', 'js/ui/chart-image.js', 'js/ui/outside-click.js', 'js/ui/share.js'], {
  url,
  dom: '<!DOCTYPE html><html><body><div class="topbar-actions-group topbar-actions-group--utility"></div>' +
    '<div id="explorePopover"></div><select id="timeframe"><option value="1h" selected>1h</option></select></body></html>',
  globals: { KSV_state: { state: { market: { symbol: 'ethusdt' } } }, ...globals },
});

test('share links: the page origin on the web, the public site inside the app, no other query', () => {
  const rows = [
    ['http://127.0.0.1:8765/index.html?cell=2&x=1#h', {}, 'http://127.0.0.1:8765/index.html?gt_share=1&gt_symbol=ETHUSDT&gt_tf=1h'],
    ['ksv://app.localhost/index.html?x=1', { FRONTEND_BASE: 'https://www.example.com/' }, 'https://www.example.com/?gt_share=1&gt_symbol=ETHUSDT&gt_tf=1h'],
  ];
  for (const [url, globals, expected] of rows) {
    const w = page(url, globals);
    assert.equal(w.KSV_share.shareLink(), expected, url);
  }
  const w = page('ksv://app.localhost/', { FRONTEND_BASE: 'https://www.example.com' });
  const intent = new URL(w.KSV_share.intentUrl());
  assert.equal(intent.searchParams.get('text'), 'ETHUSDT · 1h — Kestrova Graphtide');
  assert.equal(intent.searchParams.get('url'), 'https://www.example.com/?gt_share=1&gt_symbol=ETHUSDT&gt_tf=1h');
  assert.equal(w.KSV_share.fileName(), 'ksv-graphtide-ethusdt-1h.png');
});

test('init adds each control once, with the three menu items', () => {
  const w = page('http://127.0.0.1:8765/');
  w.KSV_share.init();
  const d = w.document;
  assert.equal(d.querySelectorAll('#chartShareDesktop').length, 1);
  assert.equal(d.querySelectorAll('#chartShareMobileSection').length, 1);
  assert.deepEqual([...d.querySelectorAll('#chartShareDesktop [data-share-action]')].map((b) => b.textContent),
    ['Copy chart image', 'Copy chart link', 'Share on X']);
  d.getElementById('btnShareChart').click();
  assert.equal(d.querySelector('#chartShareDesktop .chart-share-menu').hidden, false);
  d.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'Escape' }));
  assert.equal(d.querySelector('#chartShareDesktop .chart-share-menu').hidden, true);
});
