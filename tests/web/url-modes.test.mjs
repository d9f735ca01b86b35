import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';

const page = (query, globals) =>
  loadScripts([], { dom: true, url: `http://127.0.0.1:8765/${query}`, inline: ['ksv-url-modes', 'ksv-startup-perf'], globals });

test('URL modes decide embedding, the chrome class and the screenshot record', () => {
  const rows = [
    ['', { embed: false, cls: false, shot: undefined }],
    ['?shot=1', { embed: true, cls: true, shot: { enabled: true, theme: '', heatmapTheme: '', indicators: [] } }],
    ['?embed=1', { embed: true, cls: true, shot: undefined }],
    ['?embed=1&chrome=full', { embed: true, cls: false, shot: undefined }],
    ['?shot=1&chrome=full', { embed: true, cls: false, shot: { enabled: true, theme: '', heatmapTheme: '', indicators: [] } }],
    ['?embed=true', { embed: false, cls: false, shot: undefined }],
    ['?shot=true', { embed: false, cls: false, shot: undefined }],
    ['?shot=1&theme=paper&heatmapTheme=aurora&indicators=%20rsi%20,,macd,%20,%20fundingRate',
      { embed: true, cls: true, shot: { enabled: true, theme: 'paper', heatmapTheme: 'aurora', indicators: ['rsi', 'macd', 'fundingRate'] } }],
  ];
  for (const [query, want] of rows) {
    const w = page(query);
    assert.equal(w.KSV_embedMode, want.embed, `${query}: embed`);
    assert.equal(w.document.documentElement.classList.contains('is-embed'), want.cls, `${query}: is-embed`);
    assert.deepEqual(plain(w.KSV_screenshotMode), want.shot, `${query}: screenshot`);
  }
});

test('a failing URL-mode script leaves the defaults', () => {
  const w = loadScripts([], {
    dom: true,
    url: 'http://127.0.0.1:8765/?shot=1',
    globals: { URLSearchParams: function () { throw new Error('broken'); } },
    inline: ['ksv-url-modes'],
  });
  assert.equal(w.KSV_embedMode, false);
  assert.equal(w.KSV_screenshotMode, undefined);
  assert.equal(w.document.documentElement.classList.contains('is-embed'), false);
});

test('embedded pages cancel clicks on the brand link and nothing else', () => {
  const html = '<!DOCTYPE html><html><body><div class="topbar-brand"><a href="https://example.invalid/"><img id="logo"></a></div><a id="other" href="#x">x</a></body></html>';
  const click = (w, id) => {
    const ev = new w.MouseEvent('click', { bubbles: true, cancelable: true });
    let reachedBubble = false;
    let prevented = null;
    const onBubble = (e) => {
      reachedBubble = true;
      prevented = e.defaultPrevented;
      e.preventDefault(); // jsdom cannot navigate
    };
    w.document.body.addEventListener('click', onBubble);
    w.document.getElementById(id).dispatchEvent(ev);
    w.document.body.removeEventListener('click', onBubble);
    return { prevented: reachedBubble ? prevented : ev.defaultPrevented, reachedBubble };
  };
  const embedded = loadScripts([], { dom: html, url: 'http://127.0.0.1:8765/?embed=1&chrome=full', inline: ['ksv-url-modes'] });
  assert.deepEqual(click(embedded, 'logo'), { prevented: true, reachedBubble: false });
  assert.deepEqual(click(embedded, 'other'), { prevented: false, reachedBubble: true });
  const normal = loadScripts([], { dom: html, url: 'http://127.0.0.1:8765/', inline: ['ksv-url-modes'] });
  assert.deepEqual(click(normal, 'logo'), { prevented: false, reachedBubble: true });
});

// A controllable clock and long-task observer, so the window edges are exact.
function perfPage(query, { now = 1000, types = ['longtask'] } = {}) {
  const clock = { t: now };
  const observers = [];
  function PerformanceObserver(cb) {
    this.cb = cb;
    this.disconnected = false;
    observers.push(this);
  }
  PerformanceObserver.prototype.observe = function (opts) { this.opts = opts; };
  PerformanceObserver.prototype.disconnect = function () { this.disconnected = true; };
  PerformanceObserver.supportedEntryTypes = types;
  const frames = [];
  const w = page(query, {
    performance: { now: () => clock.t, getEntriesByType: () => [] },
    PerformanceObserver,
    requestAnimationFrame: (fn) => frames.push(fn),
  });
  const feed = (entries) => {
    const o = observers[0];
    if (!o.disconnected) o.cb({ getEntries: () => entries });
  };
  return { w, clock, observers, feed, frames };
}

test('the probe records nothing when off', () => {
  const { w, observers } = perfPage('');
  w.KSV_startupPerf.mark('main-chart-created');
  assert.deepEqual(plain(w.KSV_startupPerf.report()), {
    enabled: false, marks: {}, resources: null, longTaskObserverSupported: false, longTasks: [],
  });
  assert.equal(observers.length, 0);
});

test('marks keep their first time, ignore empty names and derive the first paint', () => {
  const { w, clock, frames } = perfPage('?perf=1');
  const p = w.KSV_startupPerf;
  clock.t = 1250;
  p.mark('main-chart-created');
  clock.t = 1900;
  p.mark('main-chart-created');
  p.mark('');
  p.mark(null);
  clock.t = 2000;
  p.mark('first-chart-data');
  p.mark('first-chart-data');
  assert.equal(frames.length, 1, 'one frame asked for the derived paint mark');
  clock.t = 2016;
  frames[0]();
  assert.deepEqual(plain(p.report().marks), {
    'document-start': 0, 'main-chart-created': 250, 'first-chart-data': 1000, 'first-chart-paint': 1016,
  });
});

test('the long-task window closes after 15000 ms and at 100 records', () => {
  const at = (ms, duration = 60) => ({ startTime: 1000 + ms, duration, attribution: [{ name: 'self', containerType: 'iframe' }] });

  const late = perfPage('?perf=1');
  late.feed([at(100.4), at(15000)]);
  late.feed([at(15001)]);
  late.feed([at(200)]); // after the window closed: the observer is gone
  const r = late.w.KSV_startupPerf.report();
  assert.equal(r.longTaskObserverSupported, true);
  assert.deepEqual(plain(r.longTasks.map((t) => t.startTime)), [100, 15000]);
  assert.deepEqual(plain(r.longTasks[0].attribution), [{ name: 'self', containerType: 'iframe', containerName: '', containerSrc: '' }]);
  assert.equal(late.observers[0].opts.buffered, true);

  const many = perfPage('?perf=1');
  many.feed(Array.from({ length: 101 }, (_, i) => at(i * 10)));
  const tasks = many.w.KSV_startupPerf.report().longTasks;
  assert.equal(tasks.length, 100);
  assert.equal(tasks[99].startTime, 990);

  const unsupported = perfPage('?perf=1', { types: ['resource'] });
  assert.equal(unsupported.w.KSV_startupPerf.report().longTaskObserverSupported, false);
});

test('the resource summary counts scripts, stylesheets and the relevant requests', () => {
  const entries = [
    { name: 'http://127.0.0.1/vendor/lightweight-charts.standalone.production.js', initiatorType: 'SCRIPT', duration: 10.4, transferSize: 100, encodedBodySize: 90 },
    { name: 'http://127.0.0.1/css/variables.css', initiatorType: 'link', duration: 2 },
    { name: 'http://127.0.0.1/api/market/graphtide-candles?symbol=BTCUSDT', initiatorType: 'fetch', duration: 20.3, transferSize: 500, encodedBodySize: 400 },
    { name: 'https://fapi.binance.com/fapi/v1/klines?symbol=ETHUSDT', initiatorType: 'fetch', duration: 5 },
    { name: 'http://127.0.0.1/js/ui/profile-modal.js', initiatorType: 'script', duration: 3 },
  ];
  const { w } = perfPage('?perf=1');
  w.performance.getEntriesByType = (t) => (t === 'resource' ? entries : []);
  const res = plain(w.KSV_startupPerf.report().resources);
  assert.equal(res.totalResources, 5);
  assert.equal(res.scriptResources, 2);
  assert.equal(res.stylesheetResources, 1);
  assert.equal(res.relevantRequests, 3);
  assert.equal(res.relevantTransferBytes, 600);
  assert.equal(res.relevantEncodedBytes, 490);
  assert.equal(res.relevantDurationMs, 36);
  assert.equal(res.relevant.entries[0].initiatorType, 'SCRIPT');
  assert.deepEqual(res.relevant.entries[2], {
    name: entries[3].name, initiatorType: 'fetch', durationMs: 5, transferSize: 0, encodedBodySize: 0,
  });
  assert.equal(res.optionalUi.requests, 1);
});
