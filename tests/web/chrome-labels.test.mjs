// The top bar chrome: button names by label mode and room, the stored mode, the order-book size
// readout, the grouping of the actions, the narrow-screen menu, the footer links and clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromePage, CHROME_SCRIPTS } from './helpers/chrome-page.mjs';
import { WEB } from './helpers/load-scripts.mjs';

const CHROME_REFRESH = fs.readFileSync(path.join(WEB, 'js/ui/chrome-refresh.js'), 'utf8');

const IDS = ['btnKsvAssistant', 'btnIndicators', 'btnConfluence', 'btnCycles', 'btnHeatmap', 'btnOrderbookHeatmap',
  'btnAlerts', 'btnReplay', 'btnExplore', 'btnTools'];
const NAMES = ['Assistant', 'Indicators', 'Confluence', 'Cycles', 'Liq heatmap', 'Orderbook', 'Alerts', 'Replay', 'Explore', 'Config'];
const BRAND_RIGHT = 150;

// A header laid out in one row at the right edge: each button 34 px plus 8 px per letter of its
// name while labelled. Timers stay still so the late re-runs of the refresh never interfere.
function labelsPage(t, { width = 1600, storage = {}, extraHtml = '' } = {}) {
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  const p = chromePage({ storage, width, scripts: CHROME_SCRIPTS, globals: { setTimeout, clearTimeout, setInterval, clearInterval } });
  if (extraHtml) p.byId('topbarMenu').insertAdjacentHTML('afterbegin', extraHtml);
  const menu = p.byId('topbarMenu');
  const rect = (left, right) => ({ left, right, top: 0, bottom: 40, width: right - left, height: 40, x: left, y: 0 });
  menu.getBoundingClientRect = () => {
    const w = IDS.reduce((sum, id, i) => sum + 34 + (p.byId(id).classList.contains('tb-labeled') ? NAMES[i].length * 8 : 0), 0);
    const right = p.w.innerWidth - 8;
    return rect(right - w, right);
  };
  menu.previousElementSibling.getBoundingClientRect = () => rect(0, BRAND_RIGHT);
  p.w.__run(CHROME_REFRESH, 'chrome-refresh.js');
  p.w.KSV_chromeRefresh.init();
  const labelled = () => IDS.filter((id) => p.byId(id).classList.contains('tb-labeled'));
  const resize = (w) => { p.w.innerWidth = w; p.w.KSV_chromeRefresh.init(); };
  return { ...p, labelled, resize, R: () => p.w.KSV_chromeRefresh };
}

test('names mode sheds names in the fixed order until the header fits', (t) => {
  const rows = [
    [1200, []],
    [1000, ['btnExplore', 'btnTools', 'btnReplay']],
    [950, ['btnExplore', 'btnTools', 'btnReplay', 'btnAlerts']],
    [741, ['btnExplore', 'btnTools', 'btnReplay', 'btnAlerts', 'btnCycles', 'btnConfluence', 'btnKsvAssistant', 'btnOrderbookHeatmap']],
  ];
  const p = labelsPage(t, { storage: { ksv_header_labels: JSON.stringify({ mode: 'names' }) } });
  for (const [width, shed] of rows) {
    p.resize(width);
    assert.deepEqual(p.labelled(), IDS.filter((id) => !shed.includes(id)), `${width} px`);
  }
});

test('below 741 px no button keeps its name, whatever the mode', (t) => {
  for (const mode of ['auto', 'names', 'custom']) {
    const p = labelsPage(t, { width: 2000, storage: { ksv_header_labels: JSON.stringify({ mode, custom: IDS }) } });
    assert.ok(p.labelled().length > 0, mode);
    p.resize(740);
    assert.deepEqual(p.labelled(), [], `${mode} at 740 px`);
    p.resize(741);
    assert.ok(p.labelled().length > 0, `${mode} at 741 px`);
    t.mock.timers.reset();
  }
});

test('stored records: modes, the main set, unknown ids and broken text', (t) => {
  const main = IDS.slice(0, 6);
  const rows = [
    [undefined, main],
    ['not json', main],
    [JSON.stringify({ mode: 'loud' }), main],
    [JSON.stringify({ mode: 'compact' }), []],
    [JSON.stringify({ mode: 'names' }), IDS],
    [JSON.stringify({ mode: 'custom', custom: ['btnTools', 'bogus', 'btnIndicators'] }), ['btnIndicators', 'btnTools']],
    [JSON.stringify({ mode: 'custom', custom: 'btnTools' }), main],
  ];
  for (const [stored, expected] of rows) {
    const p = labelsPage(t, { width: 3000, storage: stored === undefined ? {} : { ksv_header_labels: stored } });
    assert.deepEqual(p.labelled(), expected, String(stored));
    t.mock.timers.reset();
  }
});

test('the mode controls store the record and refresh hint, tabs and custom switches', (t) => {
  const p = labelsPage(t, { width: 3000 });
  const tab = (m) => p.$(`#headerLabelsMode [data-mode="${m}"]`);
  assert.equal(tab('auto').getAttribute('aria-checked'), 'true');
  assert.equal(p.byId('headerLabelsHint').textContent, 'Names on the main buttons when there is room.');
  assert.ok(p.byId('headerLabelsCustom').hidden);

  p.click(tab('compact'));
  assert.deepEqual(p.labelled(), []);
  assert.deepEqual(JSON.parse(p.storage.getItem('ksv_header_labels')).mode, 'compact');
  assert.equal(p.byId('headerLabelsHint').textContent, 'Icons only.');
  assert.equal(p.doc.querySelectorAll('#headerLabelsMode [aria-checked="true"]').length, 1);

  p.click(tab('custom'));
  assert.ok(!p.byId('headerLabelsCustom').hidden);
  p.click('[data-tb-label-for="btnTools"]');
  p.click('[data-tb-label-for="btnIndicators"]');
  assert.deepEqual(p.labelled(), ['btnTools', 'btnKsvAssistant', 'btnConfluence', 'btnCycles', 'btnHeatmap', 'btnOrderbookHeatmap'].sort((a, b) => IDS.indexOf(a) - IDS.indexOf(b)));
  assert.deepEqual(JSON.parse(p.storage.getItem('ksv_header_labels')).custom,
    ['btnKsvAssistant', 'btnConfluence', 'btnCycles', 'btnHeatmap', 'btnOrderbookHeatmap', 'btnTools'], 'kept in the fixed order');
  assert.equal(p.$('[data-tb-label-for="btnTools"]').getAttribute('aria-checked'), 'true');
  assert.equal(p.$('[data-tb-label-for="btnIndicators"]').getAttribute('aria-checked'), 'false');

  p.R().setLabelsMode('names');
  assert.deepEqual(p.labelled(), IDS);
  assert.equal(tab('names').getAttribute('aria-checked'), 'true');
});

test('an unwritable record keeps the change in memory', (t) => {
  const p = labelsPage(t, { width: 3000 });
  p.storage.setItem = () => { throw new Error('quota'); };
  p.R().setLabelsMode('compact');
  assert.deepEqual(p.labelled(), []);
});

test('every header button gets its icon and name once, the name before the usage counter', (t) => {
  const p = labelsPage(t);
  p.R().init();
  p.R().init();
  for (const [i, id] of IDS.entries()) {
    const btn = p.byId(id);
    assert.equal(btn.querySelectorAll(':scope > svg').length, 1, id);
    assert.deepEqual([...btn.querySelectorAll('.tb-label')].map((e) => e.textContent), [NAMES[i]], id);
    assert.ok(btn.hasAttribute('data-chrome-icon'), id);
  }
  const ind = p.byId('btnIndicators');
  assert.equal(ind.querySelector('.tb-label').nextElementSibling, p.byId('indicatorUsage'));
});

test('heatmap buttons follow their layer switches', async (t) => {
  const p = labelsPage(t, { extraHtml: '<button id="toggleHeatmap" class="ind-toggle"></button><button id="toggleOrderbookHeatmapDrawer" aria-checked="true"></button>' });
  p.R().init();
  assert.ok(!p.byId('btnHeatmap').hasAttribute('data-layer-on'));
  assert.ok(p.byId('btnOrderbookHeatmap').hasAttribute('data-layer-on'));
  p.byId('toggleHeatmap').classList.add('active');
  p.byId('toggleOrderbookHeatmapDrawer').setAttribute('aria-checked', 'false');
  await Promise.resolve();
  assert.ok(p.byId('btnHeatmap').hasAttribute('data-layer-on'));
  assert.ok(!p.byId('btnOrderbookHeatmap').hasAttribute('data-layer-on'));
});

test('the size readout shortens both ends of the order-book size range', async (t) => {
  const p = labelsPage(t, {
    // The page's own header range (hidden by default) is wrapped; only the drawer's value text is added.
    extraHtml: '<span id="orderbookHeatmapMagnitudeValue"></span>',
  });
  p.R().init();
  const wrap = p.$('.tb-size');
  assert.ok(wrap && wrap.contains(p.byId('orderbookHeatmapMagnitudeRangeHeader')));
  assert.ok(wrap.hidden, 'hidden with the range');
  const value = wrap.querySelector('.tb-size-value');
  const rows = [
    ['12.5 – 2500', '13 – 2.5K BTC'],
    ['0.25', '0.25 BTC'],
    ['5.0', '5 BTC'],
    ['', 'All'],
    ['All', 'All'],
    ['0 - 12000 BTC', '0 – 12K BTC'],
    ['1.25 - 999.6', '1.3 – 1000 BTC'],
    ['0.5 – 1050', '0.5 – 1.1K BTC'],
    ['? - 3', '? – 3 BTC'],
  ];
  for (const [text, expected] of rows) {
    p.byId('orderbookHeatmapMagnitudeValue').textContent = text;
    await Promise.resolve();
    assert.equal(value.textContent, expected, JSON.stringify(text));
  }
  assert.equal(value.querySelectorAll('.tb-size-qty').length, 2);
  p.byId('orderbookHeatmapMagnitudeRangeHeader').hidden = false;
  await Promise.resolve();
  assert.ok(!wrap.hidden);
  p.R().init();
  assert.equal(p.doc.querySelectorAll('.tb-size').length, 1, 'wrapped once');
});

test('top bar groups: members in order, groups after the elements of no group', () => {
  const p = chromePage();
  const menu = p.byId('topbarMenu');
  const groups = [...menu.querySelectorAll(':scope > .topbar-actions-group')];
  assert.deepEqual(groups.map((g) => g.className.match(/--(\w+)/)[1]), ['analysis', 'layers', 'layout', 'tools', 'utility', 'account']);
  assert.deepEqual(groups.map((g) => [...g.children].map((c) => c.id)), [
    ['btnIndicators', 'btnConfluence', 'btnCycles'], ['btnHeatmap', 'btnOrderbookHeatmap'], ['layoutSwitch'],
    ['btnAlerts', 'btnReplay'], ['exploreWrap', 'btnTools', 'btnHelp'], ['loginBtnTopbar', 'userProfileTopbar'],
  ]);
  assert.deepEqual(groups.map((g) => g.classList.contains('topbar-seg')), [true, true, false, true, false, false]);
  const firstGroup = [...menu.children].indexOf(groups[0]);
  assert.ok([...menu.children].indexOf(p.byId('btnKsvAssistant')) < firstGroup);
  p.chrome.arrangeTopbarActions();
  assert.equal(menu.querySelectorAll('.topbar-actions-group').length, 6, 'a second run finds its groups');
});

test('the narrow-screen menu starts closed and opens only below the breakpoint', () => {
  const p = chromePage({ width: 600 });
  const menu = p.byId('topbarMenu');
  const btn = p.byId('mobileMenuBtn');
  p.chrome.syncTopbarMenuForViewport();
  assert.deepEqual([menu.classList.contains('open'), menu.getAttribute('aria-hidden'), btn.getAttribute('aria-expanded')], [false, 'true', 'false']);
  p.click(btn);
  assert.deepEqual([menu.classList.contains('open'), menu.getAttribute('aria-hidden'), btn.getAttribute('aria-expanded')], [true, 'false', 'true']);
  p.pointerDown(p.byId('shell'));
  assert.equal(menu.getAttribute('aria-hidden'), 'true', 'a pointer-down outside closes it');
  p.click(btn);
  p.key('Escape');
  assert.ok(!menu.classList.contains('open'), 'Escape closes it');
  p.w.innerWidth = 1000;
  p.w.dispatchEvent(new p.w.Event('resize'));
  assert.deepEqual([menu.classList.contains('open'), menu.getAttribute('aria-hidden')], [false, 'false']);
  p.chrome.toggleTopbarMenu();
  assert.ok(!menu.classList.contains('open'), 'above the breakpoint it never opens');
});

test('footer and menu links: the public site, the social pages and the Portuguese channel', () => {
  const rows = [
    ['pt-BR', 'https://t.me/kestrova_br'],
    ['pt', 'https://t.me/kestrova_br'],
    ['en-US', 'https://t.me/kestrova'],
    ['', 'https://t.me/kestrova'],
  ];
  for (const [lang, telegram] of rows) {
    const p = chromePage();
    const c = p.w.KSV_topbar.createTopbar({ language: () => lang, frontendBase: () => 'https://site.example/' });
    c.applyLinks();
    assert.equal(p.byId('telegram-badge').getAttribute('href'), telegram, lang);
    assert.equal(p.$('a[data-frontend-path="/dashboards/"]').getAttribute('href'), 'https://site.example/dashboards/');
    assert.equal(p.$('.topbar-brand a').getAttribute('href'), 'https://site.example');
  }
  const p = chromePage({ globals: { KSV_SOCIAL_LINKS: { youtube: 'https://video.example/k' } } });
  p.chrome.applyLinks();
  assert.equal(p.byId('youtube-badge').getAttribute('href'), 'https://video.example/k');
  assert.equal(p.$('a[data-frontend-path="/learn/"]').getAttribute('href'), 'http://127.0.0.1:8765/learn/', 'without a setting the own origin');
  for (const a of p.doc.querySelectorAll('.explore-popover a, .social-links a')) assert.equal(a.getAttribute('rel'), 'noopener noreferrer');
});

test('the footer clock ticks every second on a 24-hour clock', (t) => {
  t.mock.timers.enable({ apis: ['setInterval', 'setTimeout', 'Date'], now: Date.UTC(2025, 0, 2, 21, 4, 5) });
  const p = chromePage({ globals: { setInterval, clearInterval, setTimeout, clearTimeout, Date } });
  p.chrome.startFooterClock();
  assert.equal(p.byId('footerClock').textContent, '21:04:05');
  assert.equal(p.byId('footerTz').textContent, 'UTC');
  assert.equal(p.byId('footerTz').getAttribute('title'), 'UTC');
  t.mock.timers.tick(1000);
  assert.equal(p.byId('footerClock').textContent, '21:04:06');
  // A second rewrites the clock's one text node; unseen, the clock is not written at all.
  const clock = p.byId('footerClock');
  const text = clock.firstChild;
  const observer = new p.w.MutationObserver(() => {});
  observer.observe(clock, { childList: true, characterData: true, subtree: true });
  const writes = () => observer.takeRecords().map((m) => m.type);
  t.mock.timers.tick(1000);
  assert.deepEqual(writes(), ['characterData']);
  assert.equal(clock.firstChild, text);
  assert.equal(clock.textContent, '21:04:07');
  p.doc.documentElement.classList.add('is-embed');
  t.mock.timers.tick(3000);
  assert.deepEqual(writes(), [], 'an embedded chart shows no footer');
  p.doc.documentElement.classList.remove('is-embed');
  Object.defineProperty(p.doc, 'visibilityState', { configurable: true, get: () => 'hidden' });
  t.mock.timers.tick(1000);
  assert.deepEqual(writes(), [], 'a hidden page');
  delete p.doc.visibilityState;
  t.mock.timers.tick(1000);
  assert.deepEqual(writes(), ['characterData']);
  assert.equal(clock.textContent, '21:04:12');
});

test('the footer status says on hover what it cannot reach: the live stream, the market service', async () => {
  const rows = [
    // [stream open, market request outcome ('none', 'ok' or the bridge's rejection), tooltip or null]
    [false, 'none', 'Live price stream not connected (fstream.test:9443)'],
    [false, 'Market service unavailable', 'Live price stream not connected (fstream.test:9443)\nMarket service unreachable: Market service unavailable'],
    [true, 'Market service unavailable', 'Market service unreachable: Market service unavailable'],
    [true, 'ok', null],
    [false, 'ok', 'Live price stream not connected (fstream.test:9443)'],
  ];
  for (const [open, outcome, tooltip] of rows) {
    const fetch = async () => {
      if (outcome !== 'ok') throw new TypeError(outcome);
      return new Response('[]', { status: 200 });
    };
    const p = chromePage({ scripts: ['js/utils/api.js', ...CHROME_SCRIPTS], globals: { fetch } });
    const c = p.w.KSV_topbar.createTopbar({ getStreamBase: () => 'wss://fstream.test:9443' });
    c.showLiveStatus(open);
    // The service's answer comes after the status was drawn: the tooltip follows it.
    if (outcome !== 'none') await p.w.KSV_api.fetchJson(p.w.KSV_api.buildServerlessUrl('graphtide-context')).catch(() => {});
    const label = p.byId('systemStatusLabel');
    assert.equal(label.textContent, open ? 'Live data' : 'Offline');
    assert.equal(label.getAttribute('title'), tooltip, `${open} ${outcome}`);
    assert.equal(p.byId('systemDot').getAttribute('title'), open ? 'Connected' : 'Disconnected');
  }
  // Requests to other hosts say nothing about the market service.
  const p = chromePage({ scripts: ['js/utils/api.js', ...CHROME_SCRIPTS], globals: { fetch: async () => { throw new TypeError('Failed to fetch'); } } });
  const c = p.w.KSV_topbar.createTopbar({ getStreamBase: () => 'wss://fstream.test' });
  c.showLiveStatus(true);
  await p.w.KSV_api.fetchJson('https://elsewhere.test/x').catch(() => {});
  assert.equal(p.byId('systemStatusLabel').getAttribute('title'), null);
});
