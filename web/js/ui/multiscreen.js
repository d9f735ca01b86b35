// Up to four charts side by side. Every extra chart is this same page in an iframe in embedded
// mode with its own cell number, so each cell is a whole terminal with its own stored layout,
// timeframe and market cache (the storage policy prefixes those keys per cell).
(function (global) {
  'use strict';

  var DEFAULT_TFS = ['4h', '1h', '15m', '1d'];
  var MAX_CELLS = 4;

  var mode = 1;
  var tfs = DEFAULT_TFS.slice();

  function doc() { return global.document || null; }
  function byId(id) { var d = doc(); return d ? d.getElementById(id) : null; }
  function constants() { return global.KSV_constants || {}; }
  function storageKey() { return constants().MULTISCREEN_STORAGE_KEY || 'ksv_terminal_multiscreen_v1'; }
  function policy() { return global.KSV_storagePolicy || null; }
  function isEmbedded() {
    var d = doc();
    return !!(d && d.documentElement && d.documentElement.classList.contains('is-embed'));
  }
  function app() { var d = doc(); return d ? d.querySelector('.app') : null; }

  function clampMode(n) {
    var v = parseInt(n, 10);
    if (!Number.isFinite(v)) return 1;
    return Math.min(MAX_CELLS, Math.max(1, v));
  }

  // A stored record is outside input: a mode that is not a number is one chart, others are
  // clamped; only timeframe texts are kept.
  function parseStored(raw) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
    var m = typeof raw.mode === 'number' && Number.isFinite(raw.mode) ? clampMode(raw.mode) : 1;
    var list = Array.isArray(raw.tfs) ? raw.tfs.filter(function (t) { return typeof t === 'string' && t; }) : [];
    return { mode: m, tfs: list.length ? list : DEFAULT_TFS.slice() };
  }

  function readStored() {
    var p = policy();
    try {
      return parseStored(p && typeof p.safeStorageGetJson === 'function' ? p.safeStorageGetJson(storageKey(), null) : null);
    } catch (_) {
      return null;
    }
  }
  function store() {
    var p = policy();
    try {
      if (p && typeof p.safeStorageSetJson === 'function') p.safeStorageSetJson(storageKey(), { mode: mode, tfs: tfs.slice() });
    } catch (_) { /* the layout lasts for this page */ }
  }

  function markActive(n) {
    var d = doc();
    if (!d) return;
    Array.prototype.forEach.call(d.querySelectorAll('#layoutSwitch .layout-opt'), function (opt) {
      var on = String(opt.getAttribute('data-layout')) === String(n);
      opt.classList.toggle('is-active', on);
      opt.classList.toggle('active', on);
      opt.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
  }

  function gridEl() {
    var existing = byId('multiGrid');
    if (existing) return existing;
    var d = doc();
    var workspace = byId('workspace') || (d && d.querySelector('.workspace'));
    if (!workspace) return null;
    var grid = d.createElement('div');
    grid.id = 'multiGrid';
    grid.className = 'multi-grid';
    grid.hidden = true;
    var shell = byId('shell');
    if (shell && shell.parentNode === workspace) workspace.insertBefore(grid, shell.nextSibling);
    else workspace.appendChild(grid);
    return grid;
  }

  function cellSource(i, tf) {
    var path = (global.location && global.location.pathname) || '/';
    return path + '?embed=1&cell=' + i + '&tf=' + encodeURIComponent(tf);
  }

  function buildGrid(grid, n) {
    var P = policy();
    if (P && typeof P.seedCellFromGlobal === 'function') P.seedCellFromGlobal(0);
    while (grid.firstChild) grid.removeChild(grid.firstChild);
    var d = doc();
    for (var i = 0; i < n; i++) {
      var tf = tfs[i] || DEFAULT_TFS[i] || constants().TIMEFRAME;
      var cell = d.createElement('div');
      cell.className = 'multi-cell';
      cell.setAttribute('data-cell', String(i));
      var frame = d.createElement('iframe');
      frame.setAttribute('src', cellSource(i, tf));
      frame.setAttribute('title', 'Chart ' + (i + 1) + ' (' + tf + ')');
      frame.setAttribute('loading', 'eager');
      cell.appendChild(frame);
      grid.appendChild(cell);
    }
    grid.setAttribute('data-layout', String(n));
  }

  function applyLayout(n) {
    if (isEmbedded()) return;
    var next = clampMode(n);
    markActive(next);
    var root = app();
    var grid = gridEl();
    if (next === 1) {
      if (root) root.classList.remove('multiscreen-on');
      if (grid) {
        grid.hidden = true;
        while (grid.firstChild) grid.removeChild(grid.firstChild);
        grid.setAttribute('data-layout', '1');
      }
      mode = 1;
      store();
      parkOwnChart(false);
      afterSwitch();
      return;
    }
    if (root) root.classList.add('multiscreen-on');
    if (grid) {
      grid.hidden = false;
      if (next !== mode || grid.children.length !== next) buildGrid(grid, next);
    }
    mode = next;
    store();
    parkOwnChart(true);
    afterSwitch();
  }

  // The page's own chart is hidden behind the cells, which stream their own charts: it rests
  // meanwhile and catches up when it is shown again.
  function parkOwnChart(on) {
    var a = global.KSV_actions;
    if (!a || typeof a.setChartParked !== 'function') return;
    var warn = function (err) { console.warn('[multiscreen] chart ' + (on ? 'pause' : 'resume') + ' failed', err); };
    try {
      Promise.resolve(a.setChartParked(on)).catch(warn);
    } catch (err) {
      warn(err);
    }
  }

  // The single chart comes back at its container's size once the grid is gone.
  function afterSwitch() {
    var a = global.KSV_actions;
    if (!a || typeof a.resizeChartsToContainers !== 'function') return;
    var run = function () {
      try { a.resizeChartsToContainers(); } catch (_) { /* resized on the next layout pass */ }
    };
    global.KSV_engineContext.frame('multiscreen-resize', run);
  }

  var initDone = false;
  function init() {
    if (isEmbedded() || initDone) return;
    initDone = true;
    var stored = readStored();
    if (stored) {
      tfs = stored.tfs;
      if (stored.mode > 1) {
        applyLayout(stored.mode);
        return;
      }
    }
    markActive(1);
  }

  // Each cell is a page of its own that reads the theme once at its start; a theme chosen
  // later reaches it through its own theme select, so it restyles as the parent did. A cell
  // still starting reads the stored choice itself.
  function applyTheme(id) {
    if (isEmbedded() || typeof id !== 'string' || !id) return;
    var grid = byId('multiGrid');
    if (!grid) return;
    Array.prototype.forEach.call(grid.querySelectorAll('.multi-cell > iframe'), function (frame) {
      try {
        var cellDoc = frame.contentDocument;
        var select = cellDoc && cellDoc.getElementById('themeSelect');
        if (!select || select.value === id) return;
        select.value = id;
        select.dispatchEvent(new cellDoc.defaultView.Event('change', { bubbles: true }));
      } catch (err) {
        console.warn('[multiscreen] theme for a cell failed', err);
      }
    });
  }

  // Each cell's live stream as its page last showed it, and whether it replays: {open,
  // lastConnectedAt, replaying}, null for a cell that has not started (or cannot be read).
  function cellStreams() {
    var grid = byId('multiGrid');
    var frames = grid ? grid.querySelectorAll('.multi-cell > iframe') : [];
    return Array.prototype.map.call(frames, function (frame) {
      try {
        var cs = frame.contentWindow && frame.contentWindow.KSV_state;
        var live = cs && cs.state ? cs.state.live : null;
        if (!live) return null;
        var replay = cs.state.replay;
        return { open: live.shownOpen === true, lastConnectedAt: live.lastConnectedAt || 0, replaying: !!(replay && replay.active) };
      } catch (_) {
        return null;
      }
    });
  }
  // A cell's stream changes reach the footer of the page that holds the grid.
  function tellGrid() {
    try {
      var parent = global.parent;
      if (!isEmbedded() || !parent || parent === global || typeof parent.dispatchEvent !== 'function') return;
      parent.dispatchEvent(new parent.Event('ksv:cell-live'));
    } catch (_) { /* a parent of another origin hears nothing */ }
  }

  global.KSV_multiscreen = {
    cellStreams: cellStreams,
    tellGrid: tellGrid,
    DEFAULT_TFS: DEFAULT_TFS.slice(),
    init: init,
    applyLayout: applyLayout,
    applyTheme: applyTheme,
    parseStored: parseStored,
    getMode: function () { return mode; },
  };
})(typeof window !== 'undefined' ? window : globalThis);
