// Popovers, drawers, toolbars and the sign-in overlays, inserted once at start so every later
// module finds them by id; also the palette picker markup the heatmap drawers share. A drawer
// whose feature has not filled it yet is mounted with its header and an empty body.
(function (global) {
  'use strict';

  var PALETTE_CATALOG = {
    dark: { name: 'Dark (Standard)', cat: 'dark' },
    aurora: { name: 'Aurora', cat: 'dark' },
    mono: { name: 'Mono + Highlight', cat: 'dark' },
    pureGray: { name: 'Pure Gray', cat: 'dark' },
    light: { name: 'Light (Standard)', cat: 'light' },
    pureGrayLight: { name: 'Pure Gray Light', cat: 'light' },
    paper: { name: 'Paper', cat: 'light' },
    arctic: { name: 'Arctic', cat: 'light' },
    dracula: { name: 'Dracula', cat: 'special' },
    horizon: { name: 'Horizon', cat: 'special' },
    blossom: { name: 'Blossom', cat: 'special' },
    tokyoNight: { name: 'Tokyo Night', cat: 'special' },
    monokai: { name: 'Monokai', cat: 'special' },
    catppuccin: { name: 'Catppuccin Mocha', cat: 'special' },
    synthwave: { name: 'Synthwave', cat: 'special' },
    royal: { name: 'Royal', cat: 'special' },
  };

  var PALETTE_CATEGORIES = [
    { id: 'all', label: 'All' },
    { id: 'dark', label: 'Dark' },
    { id: 'light', label: 'Light' },
    { id: 'special', label: 'Special' },
  ];

  // [id, name, category, background, accent, up, down, badge]
  var THEME_SWATCHES = [
    ['dark', 'Dark', 'dark', '#05070a', '#0b69ff', '#ffffff', '#ff3b63', ''],
    ['pureGray', 'Pure Gray', 'dark', '#08090a', '#3d434c', '#f0f6ff', '#6f7a8d', ''],
    ['light', 'Light', 'light', '#f4f7fb', '#0b69ff', '#16a34a', '#dc2626', ''],
    ['pureGrayLight', 'Pure Gray Light', 'light', '#f2f3f5', '#5b6675', '#2b3440', '#9aa5b3', ''],
    ['paper', 'Paper', 'light', '#faf6ee', '#a4713c', '#3e7a52', '#bb4b3a', ''],
    ['arctic', 'Arctic', 'light', '#eceff4', '#5e81ac', '#3f8f5f', '#bf616a', ''],
    ['dracula', 'Dracula', 'special', '#0b0d10', '#bd93f9', '#50fa7b', '#ff5555', 'Popular'],
    ['horizon', 'Horizon', 'special', '#0a0f16', '#38bdf8', '#38bdf8', '#fb923c', ''],
    ['blossom', 'Blossom', 'special', '#0c1416', '#2dd4bf', '#2dd4bf', '#f472b6', ''],
    ['tokyoNight', 'Tokyo Night', 'special', '#121320', '#7aa2f7', '#9ece6a', '#f7768e', ''],
    ['monokai', 'Monokai', 'special', '#1e1f1a', '#66d9ef', '#a6e22e', '#f92672', ''],
    ['catppuccin', 'Catppuccin', 'special', '#14141f', '#89b4fa', '#a6e3a1', '#f38ba8', ''],
    ['synthwave', 'Synthwave', 'special', '#0d0a1a', '#ff3fa4', '#00e5ff', '#ff3fa4', ''],
    ['royal', 'Royal', 'special', '#12101a', '#f5c542', '#f5c542', '#8b7cf7', 'New'],
  ].map(function (r) {
    return { id: r[0], name: r[1], cat: r[2], bg: r[3], accent: r[4], up: r[5], down: r[6], badge: r[7] };
  });

  var THEME_OPTIONS = [
    ['dark', 'Dark (Standard)'], ['light', 'Light (Standard)'], ['pureGray', 'Pure Gray'],
    ['pureGrayLight', 'Pure Gray Light'], ['paper', 'Paper'], ['arctic', 'Arctic'], ['dracula', 'Dracula'],
    ['horizon', 'Horizon'], ['blossom', 'Blossom'], ['tokyoNight', 'Tokyo Night'], ['monokai', 'Monokai'],
    ['catppuccin', 'Catppuccin Mocha'], ['synthwave', 'Synthwave'], ['royal', 'Royal'],
  ];

  // [label, switch id, initially on, tooltip]
  var CHART_SWITCHES = [
    ['Logarithmic scale', 'togglePriceScaleMode', false, 'Switch the BTCUSDT price axis between linear and logarithmic scale.'],
    ['Market Context panel', 'toggleMarketContextPanel', true, 'Show or hide the Market Context side panel.'],
    ['Grid lines', 'toggleGridLines', true, 'Show or hide the chart grid lines.'],
    ['Candle countdown', 'toggleCandleCountdown', true, 'Show or hide the time remaining until the next candle closes.'],
    ['Last price line', 'togglePriceLine', true, 'Show or hide the horizontal line marking the latest price.'],
    ['Drawing tools', 'toggleDrawingSidebar', false, 'Show or hide the drawing tools sidebar.'],
    ['Live chat', 'toggleLiveChat', true, 'Show or hide the floating live chat launcher.'],
    ['Sync liquidation palette with theme', 'toggleChartHeatmapThemeSync', false, 'Automatically synchronize the Liquidation Heatmap palette with the selected theme.'],
  ];

  var HEADER_LABEL_BUTTONS = [
    ['Assistant', 'btnKsvAssistant'], ['Indicators', 'btnIndicators'], ['Confluence', 'btnConfluence'],
    ['Cycles', 'btnCycles'], ['Liq heatmap', 'btnHeatmap'], ['Orderbook', 'btnOrderbookHeatmap'],
    ['Alerts', 'btnAlerts'], ['Replay', 'btnReplay'], ['Explore', 'btnExplore'], ['Config', 'btnTools'],
  ];

  var CHEVRON = '<svg class="tools-chevron" width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"><path d="M2 3.5 5 6.5 8 3.5"/></svg>';

  function esc(value) {
    var shell = global.KSV_drawerShell;
    if (shell && typeof shell.escapeHtml === 'function') return shell.escapeHtml(value);
    return String(value == null ? '' : value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function doc() {
    return global.document || null;
  }
  function byId(id) {
    var d = doc();
    return d ? d.getElementById(id) : null;
  }
  function mainEl() {
    var d = doc();
    return d ? d.querySelector('.main') : null;
  }

  function drawerHeader(options) {
    var shell = global.KSV_drawerShell;
    if (shell && typeof shell.header === 'function') return shell.header(options);
    return '<div class="premium-drawer-header drawer-header"><div class="drawer-title"><strong id="' + esc(options.drawerId) + 'Title">' +
      esc(options.title) + '</strong></div><span class="spacer"></span>' +
      (options.closeId ? '<button type="button" id="' + esc(options.closeId) + '" class="btn danger drawer-icon-btn drawer-close-btn" aria-label="Close ' +
        esc(options.title) + '" title="Close (Esc)">×</button>' : '') + '</div>';
  }
  function rootAttrs(id) {
    var shell = global.KSV_drawerShell;
    if (shell && typeof shell.rootAttrs === 'function') return shell.rootAttrs(id);
    return 'role="dialog" aria-labelledby="' + esc(id) + 'Title"';
  }
  function drawerHtml(id, header, body, extraClass) {
    return '<div id="' + esc(id) + '" class="premium-drawer dock-right' + (extraClass ? ' ' + extraClass : '') + '" aria-hidden="true" ' + rootAttrs(id) + '>' +
      drawerHeader(Object.assign({ drawerId: id }, header)) +
      '<div class="premium-drawer-body' + (body.className ? ' ' + body.className : '') + '">' + (body.html || '') + '</div>' +
      '</div>';
  }
  function append(container, html) {
    container.insertAdjacentHTML('beforeend', html);
  }

  // ---- palettes --------------------------------------------------------------------------
  function paletteGradientCss(dict, id) {
    var colors = global.KSV_colors;
    var table = colors && colors[dict];
    if (!table || typeof table !== 'object') return 'var(--inset-bg)';
    var stops = Object.prototype.hasOwnProperty.call(table, id) ? table[id] : table.dark;
    if (!Array.isArray(stops) || !stops.length) return 'var(--inset-bg)';
    return 'linear-gradient(90deg, ' + stops.map(function (s) {
      return s[1] + ' ' + Math.round(Number(s[0]) * 100) + '%';
    }).join(', ') + ')';
  }

  function palettePickerHtml(options) {
    var o = options || {};
    var selected = o.selected == null ? 'dark' : String(o.selected);
    var label = o.label == null ? 'Palette' : String(o.label);
    var dict = String(o.dict || '');
    var ids = (Array.isArray(o.ids) ? o.ids : []).filter(function (id) {
      return Object.prototype.hasOwnProperty.call(PALETTE_CATALOG, id);
    });
    var nameOf = function (id) {
      return Object.prototype.hasOwnProperty.call(PALETTE_CATALOG, id) ? PALETTE_CATALOG[id].name : id;
    };
    var tabs = PALETTE_CATEGORIES.map(function (c) {
      return '<button type="button" class="palette-cat-tab' + (c.id === 'all' ? ' active' : '') + '" data-palette-cat="' + c.id + '">' + esc(c.label) + '</button>';
    }).join('');
    var swatches = ids.map(function (id) {
      var on = id === selected;
      return '<button type="button" class="palette-swatch' + (on ? ' active' : '') + '" data-palette="' + esc(id) + '" data-cat="' +
        PALETTE_CATALOG[id].cat + '" role="radio" aria-checked="' + (on ? 'true' : 'false') + '" title="' + esc(nameOf(id)) + '">' +
        '<span class="palette-swatch-bar" style="background: ' + esc(paletteGradientCss(dict, id)) + '"></span>' +
        '<span class="palette-swatch-name">' + esc(nameOf(id)) + '</span></button>';
    }).join('');
    var opts = ids.map(function (id) {
      return '<option value="' + esc(id) + '"' + (id === selected ? ' selected' : '') + '>' + esc(nameOf(id)) + '</option>';
    }).join('');
    return '<div class="palette-picker" data-palette-dict="' + esc(dict) + '">' +
      '<button type="button" class="palette-picker-current" aria-expanded="false" title="Choose a color palette">' +
      '<span class="palette-picker-bar" style="background: ' + esc(paletteGradientCss(dict, selected)) + '"></span>' +
      '<span class="palette-picker-name">' + esc(nameOf(selected)) + '</span>' + CHEVRON + '</button>' +
      '<div class="palette-picker-panel" hidden>' +
      '<div class="palette-cat-tabs">' + tabs + '</div>' +
      '<div class="palette-grid" role="radiogroup" aria-label="' + esc(label) + '">' + swatches + '</div>' +
      '</div>' +
      '<select class="visually-hidden" id="' + esc(o.selectId) + '" aria-label="' + esc(label) + '" tabindex="-1" aria-hidden="true">' + opts + '</select>' +
      '</div>';
  }

  // ---- Config drawer ------------------------------------------------------------------------
  // Markup of the heatmap drawers' controls, from their own module when it is loaded.
  function drawerPart(name) {
    var D = global.KSV_heatmapDrawers;
    return D && typeof D[name] === 'function' ? D[name]() : '';
  }
  function section(name, title, bodyHtml, attrs) {
    var a = attrs || {};
    return '<div class="tools-section' + (a.className ? ' ' + a.className : '') + '" data-section="' + name + '"' +
      (a.id ? ' id="' + a.id + '"' : '') + (a.hidden ? ' hidden' : '') + '>' +
      '<button type="button" class="tools-section-title tools-section-toggle" aria-expanded="true"><span>' + esc(title) + '</span>' + CHEVRON + '</button>' +
      '<div class="tools-section-body">' + (bodyHtml || '') + '</div></div>';
  }

  function swatchStyle(s) {
    return '--sw-bg: ' + s.bg + '; --sw-accent: ' + s.accent + '; --sw-up: ' + s.up + '; --sw-down: ' + s.down + ';';
  }
  // A small fixed chart: candles in the up and down colours beside an accent-tinted side panel.
  var SWATCH_THUMB = '<svg class="theme-swatch-art" viewBox="0 0 56 32" aria-hidden="true" focusable="false">' +
    '<rect class="sw-bg" x="0" y="0" width="56" height="32" rx="3"/>' +
    '<path class="sw-up-stroke" d="M7 8v16M19 5v14M31 10v15"/><rect class="sw-up" x="5" y="11" width="4" height="9"/>' +
    '<rect class="sw-up" x="17" y="8" width="4" height="8"/><rect class="sw-up" x="29" y="13" width="4" height="8"/>' +
    '<path class="sw-down-stroke" d="M13 9v15M25 9v16"/><rect class="sw-down" x="11" y="12" width="4" height="8"/>' +
    '<rect class="sw-down" x="23" y="12" width="4" height="10"/>' +
    '<rect class="sw-panel" x="40" y="3" width="13" height="26" rx="2"/></svg>';

  function themeSectionHtml() {
    var checked = THEME_SWATCHES[0];
    var select = '<select id="themeSelect" class="visually-hidden" title="Theme presets">' + THEME_OPTIONS.map(function (o) {
      return '<option value="' + o[0] + '"' + (o[0] === 'dark' ? ' selected' : '') + '>' + esc(o[1]) + '</option>';
    }).join('') + '</select>';
    var card = '<div id="themeCurrentCard" class="theme-current-card" style="' + swatchStyle(checked) + '">' +
      '<span class="theme-current-thumb" aria-hidden="true">' + SWATCH_THUMB + '</span>' +
      '<span class="theme-current-text"><span class="theme-current-label">Current theme</span>' +
      '<strong id="themeCurrentName" class="theme-current-name">' + esc(checked.name) + '</strong>' +
      '<span id="themeCurrentDesc" class="theme-current-desc"></span></span>' +
      '<span class="theme-current-badge">Selected</span></div>';
    var tabs = '<div class="theme-cat-tabs" role="tablist">' + PALETTE_CATEGORIES.map(function (c) {
      var on = c.id === 'dark';
      return '<button type="button" class="theme-cat-tab' + (on ? ' active' : '') + '" role="tab" data-theme-cat="' + c.id + '" aria-selected="' + (on ? 'true' : 'false') + '">' + esc(c.label) + '</button>';
    }).join('') + '</div>';
    var grid = '<div class="theme-swatch-grid" role="radiogroup" aria-label="Theme preset">' + THEME_SWATCHES.map(function (s) {
      var on = s.id === checked.id;
      return '<button type="button" class="theme-swatch' + (on ? ' active' : '') + '" data-theme="' + s.id + '" data-cat="' + s.cat + '" role="radio" aria-checked="' +
        (on ? 'true' : 'false') + '" style="' + swatchStyle(s) + '"' + (s.cat !== 'dark' ? ' hidden' : '') + '>' +
        '<span class="theme-swatch-thumb">' + SWATCH_THUMB + '</span>' +
        '<span class="theme-swatch-meta"><span class="theme-swatch-name">' + esc(s.name) + '</span>' +
        '<span class="theme-swatch-dots" aria-hidden="true"><i class="dot-accent"></i><i class="dot-up"></i><i class="dot-down"></i></span></span>' +
        (s.badge ? '<span class="theme-swatch-badge">' + esc(s.badge) + '</span>' : '') + '</button>';
    }).join('') + '</div>';
    return select + card + tabs + grid;
  }

  function switchHtml(id, on, extra) {
    return '<button type="button"' + (id ? ' id="' + id + '"' : '') + ' class="ind-toggle' + (on ? ' active' : '') + '" role="switch" aria-checked="' +
      (on ? 'true' : 'false') + '"' + (extra || '') + '></button>';
  }

  function chartSectionHtml() {
    return CHART_SWITCHES.map(function (r) {
      return '<div class="tools-row"><span class="tools-label" data-tooltip="' + esc(r[3]) + '">' + esc(r[0]) + '</span>' +
        switchHtml(r[1], r[2], ' aria-label="' + esc(r[0]) + '"') + '</div>';
    }).join('');
  }

  function headerSectionHtml() {
    var modes = [['auto', 'Auto'], ['names', 'Names'], ['compact', 'Compact'], ['custom', 'Custom']];
    var tabs = '<div id="headerLabelsMode" class="tools-seg header-labels-mode" role="radiogroup" aria-label="Header button names">' + modes.map(function (m) {
      return '<button type="button" class="tools-seg-btn" data-mode="' + m[0] + '" role="radio" aria-checked="false">' + m[1] + '</button>';
    }).join('') + '</div>';
    var custom = '<div id="headerLabelsCustom" class="header-labels-custom" hidden>' + HEADER_LABEL_BUTTONS.map(function (b) {
      return '<div class="tools-row"><span class="tools-label">' + esc(b[0]) + '</span>' +
        switchHtml('', false, ' data-tb-label-for="' + b[1] + '" aria-label="Show name on ' + esc(b[0]) + '"') + '</div>';
    }).join('') + '</div>';
    return '<div class="tools-row tools-row-stack"><span class="tools-label" data-tooltip="Show the name next to the icon on header buttons, or keep them compact.">Button names</span>' +
      tabs + '</div><div id="headerLabelsHint" class="tools-hint"></div>' + custom;
  }

  function toolsDrawerHtml() {
    var sections = [
      section('theme', 'Theme', themeSectionHtml()),
      section('chart', 'Chart', chartSectionHtml()),
      section('header', 'Header', headerSectionHtml()),
      section('templates', 'Chart templates', '', { id: 'chartTemplatesSection', hidden: true }),
      section('heatmap', 'Liquidation Heatmap', drawerPart('liquidationSectionHtml')),
      section('orderbookQuickSettings', 'Orderbook Heatmap & VPVR', drawerPart('mobileOrderbookHtml'), { className: 'tools-section-mobile-only' }),
    ].join('');
    var body = '<div class="tools-grid">' + sections + '</div>' +
      '<div class="tools-drawer-foot"><span class="tools-foot-hint">Theme applies instantly</span>' +
      '<button type="button" id="btnResetConfigDefaults" class="btn danger tools-reset-btn">Reset to defaults</button></div>';
    return drawerHtml('toolsDrawer',
      { title: 'Config', subtitle: 'Theme, chart & workspace', icon: 'config', position: 'dock', closeId: 'btnToolsDrawerClose' },
      { className: 'tools-drawer-body', html: body });
  }

  // ---- help popover --------------------------------------------------------------------------
  function helpPopoverHtml() {
    var rows = [
      ['Tools', 'P Pan, T Trendline, R Ruler, Space Hold Pan, Esc Cancel.'],
      ['View', 'Drag to pan. Mouse wheel zooms. Drag right axis scales Y. Drag bottom axis scales X.'],
      ['Toggles', 'H Liq Heatmap, I Indicators, ? Help. Shift+H/Shift+V draw a horizontal/vertical line. Shift+B draws a rectangle.'],
    ];
    return '<div id="helpPopover" class="tools-popover help-popover" aria-hidden="true">' +
      '<div class="tools-popover-title">Help</div>' +
      rows.map(function (r) {
        return '<div class="tools-section"><div class="tools-section-title">' + esc(r[0]) + '</div><div class="tools-hint">' + esc(r[1]) + '</div></div>';
      }).join('') + '</div>';
  }

  // ---- replay drawer, replay toolbar and alerts drawer ------------------------------------
  var MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  var REPLAY_SPEEDS = ['0.5', '1', '2', '5', '10', '20', '50'];
  var REPLAY_TIMEFRAMES = ['15m', '1h', '4h', '1d', '1w'];
  function utcDateLabel(iso) {
    var d = new Date(iso);
    return isNaN(d.getTime()) ? '' : MONTHS[d.getUTCMonth()] + ' ' + d.getUTCDate() + ', ' + d.getUTCFullYear();
  }
  function tbIcon(body) {
    return '<svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' + body + '</svg>';
  }
  function speedTabs(attr) {
    return REPLAY_SPEEDS.map(function (v) {
      return '<button type="button" class="replay-speed-tab' + (v === '1' ? ' active' : '') + '" ' + attr + '="' + v + '">' + v + 'x</button>';
    }).join('');
  }
  function replayDrawerBodyHtml() {
    var P = global.KSV_replayPresets;
    var presets = P && Array.isArray(P.PRESET_REPLAYS) ? P.PRESET_REPLAYS : [];
    var items = presets.map(function (p) {
      var dates = utcDateLabel(p.startIso) + ' \u2013 ' + utcDateLabel(p.endIso);
      return '<button type="button" class="replay-historic-item" data-historic-preset="' + esc(p.id) + '" data-category="' + esc(p.category) + '" title="' + esc(p.label + ' \u00b7 ' + dates) + '">' +
        '<span class="replay-historic-dot" aria-hidden="true"></span><span class="replay-historic-label">' + esc(p.label) + '</span>' +
        '<span class="replay-historic-dates">' + esc(dates) + '</span></button>';
    }).join('');
    var tfs = REPLAY_TIMEFRAMES.map(function (tf) {
      return '<button type="button" class="replay-speed-tab" data-historic-timeframe="' + tf + '">' + tf + '</button>';
    }).join('');
    return '<div class="replay-drawer-scroll">' +
      '<div id="replayModeTabs" class="replay-mode-tabs" role="tablist">' +
      '<button type="button" class="replay-mode-tab active" data-replay-mode="preset" role="tab" aria-selected="true">Historic moments</button>' +
      '<button type="button" class="replay-mode-tab" data-replay-mode="manual" role="tab" aria-selected="false">Custom point</button></div>' +
      '<div class="replay-mode-panel" data-replay-panel="preset">' +
      '<div id="replayHistoricList" class="replay-historic-list">' + items + '</div>' +
      '<div id="replayHistoricTimeframePicker" class="replay-section replay-tf-picker" hidden><div class="replay-section-title">Timeframe</div>' +
      '<div class="replay-speed-tabs">' + tfs + '</div></div></div>' +
      '<div class="replay-mode-panel" data-replay-panel="manual" hidden><div class="replay-section">' +
      '<button type="button" id="replayPickPointBtn" class="btn replay-pick-btn">Pick point on chart</button>' +
      '<label class="replay-section-title" for="replayDateTimeInput">Or choose a date and time</label>' +
      '<input type="datetime-local" id="replayDateTimeInput" class="replay-datetime">' +
      // The desktop engine's date field moves between its parts only with the arrow keys, so a
      // typed date has a plain text field of its own beside it.
      '<input type="text" id="replayDateTimeText" class="replay-datetime replay-datetime-text" placeholder="YYYY-MM-DD HH:MM" ' +
        'aria-label="Type a date and time (YYYY-MM-DD HH:MM)" autocomplete="off" spellcheck="false" maxlength="24">' +
      '<div class="replay-quick-row"><button type="button" class="btn replay-quick-btn" data-replay-quick="candles">-100 candles</button>' +
      '<button type="button" class="btn replay-quick-btn" data-replay-quick="day">-1 day</button>' +
      '<button type="button" class="btn replay-quick-btn" data-replay-quick="week">-1 week</button></div></div></div>' +
      '<div class="replay-section"><div class="replay-section-title">Playback</div>' +
      '<div class="replay-field-label">Starting speed</div><div class="replay-speed-tabs" data-replay-speeds="drawer">' + speedTabs('data-replay-speed') + '</div>' +
      '<label class="replay-check"><input type="checkbox" id="replayAutoplay"> Start playing immediately</label>' +
      '<label class="replay-check"><input type="checkbox" id="replayLoop"> Loop when it reaches the end</label></div>' +
      '</div>' +
      '<div class="replay-drawer-footer"><span id="replayStatusHint" class="replay-status-hint">Pick a historic moment to start.</span>' +
      '<button type="button" id="replayStartBtn" class="btn primary replay-start-btn" disabled>Start replay</button></div>';
  }
  function replayToolbarHtml() {
    return '<div id="replayToolbar" class="replay-toolbar" aria-hidden="true" role="toolbar" aria-label="Bar replay">' +
      '<div id="replayProgress" class="replay-progress" role="slider" tabindex="0" aria-label="Replay position" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0">' +
      '<div id="replayProgressFill" class="replay-progress-fill"></div></div>' +
      '<div class="replay-toolbar-row">' +
      '<span id="replayDragHandle" class="replay-drag-handle" title="Drag to move" aria-hidden="true">' + tbIcon('<circle cx="5" cy="3.5" r=".6"/><circle cx="9" cy="3.5" r=".6"/><circle cx="5" cy="7" r=".6"/><circle cx="9" cy="7" r=".6"/><circle cx="5" cy="10.5" r=".6"/><circle cx="9" cy="10.5" r=".6"/>') + '</span>' +
      '<button type="button" id="replayStepBack" class="replay-tb-btn" title="Step back 1 candle (\u2190)" aria-label="Step back 1 candle">' + tbIcon('<path d="M3 3v8M11 3 5.5 7 11 11z"/>') + '</button>' +
      '<button type="button" id="replayPlayPause" class="replay-tb-btn replay-play-btn" title="Play/Pause (Space)" aria-label="Play">' +
      '<span class="replay-icon-play">' + tbIcon('<path d="M4 2.5v9l7.5-4.5z"/>') + '</span><span class="replay-icon-pause">' + tbIcon('<path d="M4.5 3v8M9.5 3v8"/>') + '</span>' +
      '<span id="replayPlayLabel" class="replay-play-label">Play</span></button>' +
      '<button type="button" id="replayStepForward" class="replay-tb-btn" title="Step forward 1 candle (\u2192)" aria-label="Step forward 1 candle">' + tbIcon('<path d="M11 3v8M3 3l5.5 4L3 11z"/>') + '</button>' +
      '<span class="replay-tb-sep" aria-hidden="true"></span>' +
      '<button type="button" id="replayLoadEarlier" class="replay-tb-btn" title="Load 150 earlier candles" aria-label="Load 150 earlier candles">' + tbIcon('<path d="M6.5 3 2.5 7l4 4M11.5 3l-4 4 4 4"/>') + '</button>' +
      '<button type="button" id="replayLoadLater" class="replay-tb-btn" title="Load 150 later candles" aria-label="Load 150 later candles">' + tbIcon('<path d="M7.5 3l4 4-4 4M2.5 3l4 4-4 4"/>') + '</button>' +
      '<div class="replay-speed-tabs replay-tb-speeds" data-replay-speeds="toolbar">' + speedTabs('data-replay-speed') + '</div>' +
      '<span id="replayCounter" class="replay-counter"></span>' +
      '<span id="replayTimestamp" class="replay-timestamp"></span>' +
      '<button type="button" id="replayExitBtn" class="btn replay-exit-btn" title="Exit replay (Esc)">Exit</button>' +
      '</div><div id="replayContextStatus" class="replay-context-status" role="status" aria-live="polite"></div></div>';
  }
  function alertsDrawerBodyHtml() {
    var S = global.KSV_alertsService;
    var metrics = S && S.CHART_METRICS ? S.CHART_METRICS : { price: { label: 'Price' } };
    var metricOptions = Object.keys(metrics).map(function (k) {
      return '<option value="' + esc(k) + '">' + esc(metrics[k].label) + '</option>';
    }).join('');
    var frontend = typeof global.FRONTEND_BASE === 'string' && global.FRONTEND_BASE ? global.FRONTEND_BASE
      : (global.KSV_constants && global.KSV_constants.FRONTEND_BASE) || '';
    var cooldowns = ['5m', '15m', '1h', '4h', '1d'].map(function (c) { return '<option value="' + c + '">' + c + '</option>'; }).join('');
    function channel(id, label, on) {
      return '<div class="alert-channel-row"><span>' + label + '</span><button type="button" id="' + id + '" class="ind-toggle alert-channel' + (on ? ' active' : '') +
        '" role="switch" aria-checked="' + (on ? 'true' : 'false') + '" aria-label="' + label + '"></button></div>';
    }
    return '<div id="alertsList" class="alerts-list"></div>' +
      '<div class="alert-form"><div class="alert-form-title">New alert</div>' +
      '<label class="alert-field"><span>Metric</span><select id="alertMetric">' + metricOptions + '</select></label>' +
      '<label class="alert-field"><span>Condition</span><select id="alertCondition"><option value="above">Above</option><option value="below">Below</option></select></label>' +
      '<div class="alert-field"><span>Value</span><div class="alert-value-row"><input type="number" id="alertThreshold" step="any" placeholder="0" aria-label="Value">' +
      '<button type="button" id="alertPickPrice" class="btn alert-pick-btn" title="Pick price from chart">Pick</button></div></div>' +
      '<label class="alert-field"><span>Frequency</span><select id="alertType"><option value="recurring">Recurring</option><option value="once">Once</option></select></label>' +
      '<label class="alert-field"><span>Cooldown</span><select id="alertCooldown">' + cooldowns + '</select></label>' +
      channel('alertChEmail', 'Email', true) + channel('alertChTelegram', 'Telegram', false) +
      '<div id="alertTelegramHint" class="alert-hint" hidden>Connect Telegram in your account to receive messages.</div>' +
      '<button type="button" id="alertCreateBtn" class="btn primary alert-create-btn">Create Alert</button>' +
      '<a class="alert-manage-link" href="' + esc(String(frontend).replace(/\/+$/, '') + '/my-account/alerts') + '" target="_blank" rel="noopener noreferrer">Manage all alerts \u2192</a>' +
      '</div>';
  }

  function cyclesPopoverHtml() {
    var list = (global.KSV_constants && global.KSV_constants.CYCLES_CATALOG) || [];
    var items = list.map(function (c) {
      return '<button type="button" class="cycles-item" data-cycle-slug="' + esc(c.slug) + '" aria-pressed="false">' +
        '<span class="cycles-item-check" aria-hidden="true">\u2713</span>' +
        '<span class="cycles-item-text"><span class="cycles-item-label">' + esc(c.label) + '</span>' +
        '<span class="cycles-item-desc">' + esc(c.description) + '</span></span></button>';
    }).join('');
    return '<div id="cyclesPopover" class="tools-popover" aria-hidden="true">' +
      '<div class="cycles-popover-head"><strong class="cycles-popover-title">Cycles</strong>' +
      '<span id="cyclesSelectedCount" class="cycles-selected-count">0/2 selected</span></div>' +
      '<p class="cycles-popover-hint">Select up to 2 to compare side by side.</p>' +
      '<div id="cyclesList" class="cycles-list">' + items + '</div></div>';
  }

  // ---- the ten mount operations ---------------------------------------------------------
  function mountTopbarPopovers() {
    var d = doc();
    if (!d) return;
    var actions = d.querySelector('.topbar-actions') || d.querySelector('.controls');
    if (!actions || (byId('indicatorsPopover') && byId('helpPopover'))) return;
    append(actions, '<div id="indicatorsPopover" class="tools-popover" aria-hidden="true"></div>');
    append(actions, helpPopoverHtml());
    append(actions, cyclesPopoverHtml());
    var main = mainEl();
    if (main) {
      append(main, drawerHtml('alertsDrawer', {
        title: 'Price Alerts', subtitle: 'Notify when price or metrics cross a level', icon: 'alerts',
        position: 'side', positionId: 'btnAlertsDrawerSide', closeId: 'btnAlertsDrawerClose',
      }, { className: 'alerts-drawer-body', html: alertsDrawerBodyHtml() }));
    }
    append(actions, '<div id="signalMarkersPopover" class="tools-popover" aria-hidden="true"></div>');
  }

  function mountDrawer(id, html) {
    var main = mainEl();
    if (!main || byId(id)) return;
    append(main, html);
  }

  function mountConfluenceDrawer() {
    mountDrawer('confluenceDrawer', drawerHtml('confluenceDrawer', {
      title: 'Confluence Score', subtitle: 'Weighted vote of active indicators', icon: 'confluence',
      position: 'dock', closeId: 'btnConfluenceDrawerClose',
    }, { className: 'confluence-drawer-body' }));
  }

  function mountToolsDrawer() {
    mountDrawer('toolsDrawer', toolsDrawerHtml());
  }

  function mountHeatmapDrawer() {
    var main = mainEl();
    var tools = byId('toolsDrawer');
    var heatmapSection = tools ? tools.querySelector('.tools-section[data-section="heatmap"]') : null;
    if (!main || !heatmapSection || byId('heatmapDrawer')) return;
    append(main, drawerHtml('heatmapDrawer', {
      title: 'Liquidation Heatmap', subtitle: 'Estimated liquidation levels', icon: 'liquidation',
      position: 'side', positionId: 'btnHeatmapDrawerSide', closeId: 'btnHeatmapDrawerClose',
    }, { className: 'tools-drawer-body heatmap-drawer-body', html: '<div id="heatmapDrawerContent" class="tools-grid"></div>' }));
    // Moved, not copied: from now on the heatmap settings live only in this drawer.
    byId('heatmapDrawerContent').appendChild(heatmapSection);
  }

  function mountOrderbookHeatmapDrawer() {
    mountDrawer('orderbookHeatmapDrawer', drawerHtml('orderbookHeatmapDrawer', {
      title: 'Orderbook Heatmap', subtitle: 'Historical depth & live profile', icon: 'orderbook',
      position: 'side', positionId: 'btnOrderbookHeatmapDrawerSide', closeId: 'btnOrderbookHeatmapDrawerClose',
    }, { className: 'tools-drawer-body orderbook-heatmap-drawer-body', html: drawerPart('orderbookDrawerHtml') }));
  }

  function mountReplayDrawer() {
    mountDrawer('replayDrawer', drawerHtml('replayDrawer', {
      title: 'Bar Replay', subtitle: 'Replay the chart bar by bar', icon: 'replay', closeId: 'btnReplayDrawerClose',
    }, { className: 'replay-drawer-body', html: replayDrawerBodyHtml() }));
  }

  function mountReplayToolbar() {
    mountDrawer('replayToolbar', replayToolbarHtml());
  }

  function mountCommunityBuilderDrawer() {
    mountDrawer('communityBuilderDrawer', drawerHtml('communityBuilderDrawer', {
      title: 'Custom Indicator', subtitle: 'Write your own, in JavaScript', icon: 'code',
      position: 'dock', closeId: 'btnCommunityBuilderDrawerClose',
    }, { className: 'community-builder-drawer-body' }));
  }

  function mountAccountDrawer() {
    mountDrawer('accountDrawer', drawerHtml('accountDrawer', {
      title: 'Account', icon: 'account', position: 'side', positionId: 'btnAccountDrawerSide', closeId: 'btnAccountDrawerClose',
    }, { className: 'account-drawer-body', html: accountDrawerBodyHtml() }));
  }
  // The site links get their address from FRONTEND_BASE when the session module starts.
  function accountDrawerBodyHtml() {
    var link = function (path, text) {
      return '<a class="user-dropdown-item" data-account-path="' + esc(path) + '" target="_blank" rel="noopener noreferrer">' + esc(text) + '</a>';
    };
    return '<div class="user-dropdown-header"><span id="userDropdownAvatar" class="user-dropdown-avatar">U</span>' +
      '<span id="userDropdownName" class="user-dropdown-name">User</span></div>' +
      link('/my-account/', 'My Account') + link('/my-account/portfolio', 'Portfolio') + link('/referral/', 'Referral Program') +
      link('/my-account/alerts', 'Alerts') + link('/my-account/api-settings', 'API Settings') +
      '<button type="button" id="profileTriggerBtn" class="user-dropdown-item" style="display:none">Community Profile</button>' +
      '<div class="user-dropdown-divider" role="separator"></div>' +
      '<a id="userLogoutLink" class="user-dropdown-item danger" data-account-path="/my-account/customer-logout/">Logout</a>';
  }

  function mountAuthOverlays() {
    var d = doc();
    if (!d || !d.body) return;
    if (!byId('authDebugOverlay')) append(d.body, '<div id="authDebugOverlay" class="auth-debug-overlay" aria-hidden="true" hidden></div>');
    if (!byId('authOverlay')) append(d.body, '<div id="authOverlay" class="auth-overlay" aria-hidden="true" hidden></div>');
  }

  var MOUNT_ORDER = [
    mountTopbarPopovers, mountConfluenceDrawer, mountToolsDrawer, mountHeatmapDrawer, mountOrderbookHeatmapDrawer,
    mountReplayDrawer, mountReplayToolbar, mountCommunityBuilderDrawer, mountAccountDrawer, mountAuthOverlays,
  ];

  function mount() {
    MOUNT_ORDER.forEach(function (op) {
      try {
        op();
      } catch (err) {
        console.warn('[templates] mount step failed', err);
      }
    });
  }

  global.KSV_templates = {
    mount: mount,
    mountTopbarPopovers: mountTopbarPopovers,
    mountConfluenceDrawer: mountConfluenceDrawer,
    mountToolsDrawer: mountToolsDrawer,
    mountHeatmapDrawer: mountHeatmapDrawer,
    mountOrderbookHeatmapDrawer: mountOrderbookHeatmapDrawer,
    mountReplayDrawer: mountReplayDrawer,
    mountReplayToolbar: mountReplayToolbar,
    mountCommunityBuilderDrawer: mountCommunityBuilderDrawer,
    mountAccountDrawer: mountAccountDrawer,
    mountAuthOverlays: mountAuthOverlays,
    KSV_PALETTE_CATALOG: PALETTE_CATALOG,
    KSV_PALETTE_CATEGORIES: PALETTE_CATEGORIES,
    THEME_SWATCHES: THEME_SWATCHES,
    ksvPaletteGradientCss: paletteGradientCss,
    ksvPalettePickerHtml: palettePickerHtml,
  };
  global.KSV_PALETTE_CATALOG = PALETTE_CATALOG;
  global.KSV_PALETTE_CATEGORIES = PALETTE_CATEGORIES;
  global.ksvPaletteGradientCss = paletteGradientCss;
  global.ksvPalettePickerHtml = palettePickerHtml;
})(typeof window !== 'undefined' ? window : globalThis);
