// Colour ramps of the two heatmaps, the 256-entry colour table their drawers index, colour
// parsing and mixing, and the price-step ladder of the heatmap rows.
(function (global) {
  'use strict';

  // Stops are [position 0..1, colour]; theme preset ids recur so a heatmap can follow the theme.
  var HEATMAP_PALETTES = {
    dark: [[0, 'rgba(0,0,0,0)'], [0.1, 'rgba(0,10,255,0.05)'], [0.25, 'rgba(0,100,255,0.25)'], [0.5, 'rgba(0,255,255,0.55)'], [0.75, 'rgba(255,255,0,0.75)'], [1, 'rgba(255,0,0,0.95)']],
    aurora: [[0, '#1b0c3d'], [0.22, '#4c1d95'], [0.42, '#1d4ed8'], [0.6, '#0891b2'], [0.86, '#10b981'], [0.93, '#eab308'], [1, '#facc15']],
    light: [[0, '#ffffff'], [0.3, '#93c5fd'], [0.55, '#38bdf8'], [0.78, '#fbbf24'], [1, '#ef4444']],
    default: [[0, '#000000'], [0.25, '#0000ff'], [0.5, '#00ffff'], [0.75, '#ffff00'], [1, '#ff0000']],
    pureGray: [[0, 'rgba(15,17,20,0)'], [0.35, '#2b2f36'], [0.6, '#6a7382'], [0.82, '#b9c2d0'], [1, '#f0f6ff']],
    pureGrayLight: [[0, 'rgba(242,243,245,0)'], [0.35, '#c3c9d2'], [0.6, '#8792a1'], [0.82, '#4a5462'], [1, '#1f2630']],
    paper: [[0, 'rgba(250,246,238,0)'], [0.3, '#e3d3b8'], [0.55, '#c99e63'], [0.78, '#bb4b3a'], [1, '#7a2417']],
    arctic: [[0, 'rgba(236,239,244,0)'], [0.3, '#c2cede'], [0.55, '#81a1c1'], [0.78, '#5e81ac'], [1, '#bf616a']],
    synthwave: [[0, '#000000'], [0.3, '#241a3f'], [0.55, '#00e5ff'], [0.78, '#a45cff'], [1, '#ff3fa4']],
    royal: [[0, '#000000'], [0.3, '#241f38'], [0.55, '#8b7cf7'], [0.78, '#f5c542'], [1, '#ffd76a']],
    dracula: [[0, '#000000'], [0.28, '#44475a'], [0.52, '#6272a4'], [0.76, '#bd93f9'], [1, '#ff79c6']],
    horizon: [[0, '#000000'], [0.3, '#0c1a2b'], [0.55, '#38bdf8'], [0.78, '#fb923c'], [1, '#ffb454']],
    blossom: [[0, '#000000'], [0.3, '#0f2323'], [0.55, '#2dd4bf'], [0.78, '#f472b6'], [1, '#ffb3d9']],
    tokyoNight: [[0, '#000000'], [0.3, '#24283b'], [0.55, '#7aa2f7'], [0.78, '#e0af68'], [1, '#f7768e']],
    monokai: [[0, '#000000'], [0.3, '#3e3d32'], [0.55, '#66d9ef'], [0.78, '#e6db74'], [1, '#f92672']],
    catppuccin: [[0, '#000000'], [0.3, '#313244'], [0.55, '#89b4fa'], [0.78, '#f9e2af'], [1, '#f38ba8']],
  };

  var ORDERBOOK_PALETTES = {
    dark: [[0, 'rgba(0,0,0,0)'], [0.1, 'rgba(0,10,255,0.05)'], [0.25, 'rgba(0,100,255,0.25)'], [0.5, 'rgba(0,255,255,0.55)'], [0.75, 'rgba(255,255,0,0.75)'], [1, 'rgba(255,0,0,0.95)']],
    aurora: [[0, '#0d0221'], [0.16, '#4c1d95'], [0.34, '#1d4ed8'], [0.5, '#0891b2'], [0.8, '#10b981'], [0.9, '#eab308'], [1, '#facc15']],
    light: [[0, '#ffffff'], [0.2, '#c7d2fe'], [0.38, '#818cf8'], [0.55, '#38bdf8'], [0.7, '#22d3ee'], [0.85, '#fb923c'], [1, '#dc2626']],
    mono: [[0, 'rgba(20,22,26,0)'], [0.3, '#383d46'], [0.55, '#7b8492'], [0.75, '#c7d0dc'], [0.88, '#ffffff'], [1, '#ffd54a']],
    pureGray: [[0, 'rgba(15,17,20,0)'], [0.3, '#2b2f36'], [0.52, '#565f6e'], [0.72, '#8f99aa'], [0.86, '#c7d0dc'], [1, '#ffffff']],
    pureGrayLight: [[0, 'rgba(242,243,245,0)'], [0.28, '#c3c9d2'], [0.5, '#98a2b3'], [0.7, '#636e7e'], [0.85, '#333c49'], [1, '#05070a']],
    paper: [[0, 'rgba(250,246,238,0)'], [0.22, '#e8d9bd'], [0.4, '#d1a86b'], [0.56, '#c07a3f'], [0.7, '#a8452f'], [0.84, '#7a2417'], [1, '#3d0f08']],
    arctic: [[0, 'rgba(236,239,244,0)'], [0.22, '#c2cede'], [0.4, '#81a1c1'], [0.56, '#5e81ac'], [0.7, '#4c566a'], [0.85, '#bf616a'], [1, '#8b0000']],
    synthwave: [[0, '#000000'], [0.18, '#1a0b2e'], [0.38, '#5b1a8c'], [0.58, '#00e5ff'], [0.75, '#ff3fa4'], [0.9, '#ff6ec7'], [1, '#fff275']],
    royal: [[0, '#000000'], [0.2, '#241f38'], [0.4, '#4c3f91'], [0.6, '#8b7cf7'], [0.78, '#f5c542'], [0.9, '#ffe066'], [1, '#fffbea']],
    dracula: [[0, '#000000'], [0.22, '#44475a'], [0.42, '#6272a4'], [0.6, '#bd93f9'], [0.75, '#50fa7b'], [0.88, '#ff79c6'], [1, '#f1fa8c']],
    horizon: [[0, '#000000'], [0.2, '#0c1a2b'], [0.4, '#1e6091'], [0.58, '#38bdf8'], [0.72, '#f97316'], [0.86, '#fb7185'], [1, '#ffe3a3']],
    blossom: [[0, '#000000'], [0.2, '#0f2323'], [0.4, '#2dd4bf'], [0.58, '#a78bfa'], [0.75, '#f472b6'], [0.88, '#ff8fc7'], [1, '#fff0f8']],
    tokyoNight: [[0, '#000000'], [0.22, '#24283b'], [0.42, '#7aa2f7'], [0.6, '#9ece6a'], [0.75, '#e0af68'], [0.88, '#f7768e'], [1, '#ffb4c0']],
    monokai: [[0, '#000000'], [0.22, '#3e3d32'], [0.42, '#66d9ef'], [0.6, '#a6e22e'], [0.75, '#e6db74'], [0.88, '#f92672'], [1, '#fd971f']],
    catppuccin: [[0, '#000000'], [0.22, '#313244'], [0.4, '#89b4fa'], [0.55, '#cba6f7'], [0.7, '#a6e3a1'], [0.84, '#f9e2af'], [1, '#ffb4c6']],
  };

  var LUT_SIZE = 256;
  var STEP_LADDER = [
    5, 10, 15, 20, 25, 30, 40, 50, 60, 75, 100, 125, 150, 175, 200, 225, 250, 275, 300, 325,
    350, 375, 400, 450, 500, 600, 700, 800, 900, 1000,
  ];

  function opaqueBlack() {
    return { r: 0, g: 0, b: 0, a: 1 };
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function getCssVar(name) {
    try {
      var root = global.document.documentElement;
      var v = global.getComputedStyle(root).getPropertyValue(name);
      return v ? String(v).trim() : '';
    } catch (_) {
      return '';
    }
  }

  function hexDigits(text) {
    var h = text.charCodeAt(0) === 35 ? text.slice(1) : text; // '#'
    if (h.length === 3 && /^[0-9a-f]{3}$/i.test(h)) {
      return h[0] + h[0] + h[1] + h[1] + h[2] + h[2];
    }
    if (h.length === 6 && /^[0-9a-f]{6}$/i.test(h)) return h;
    return null;
  }

  function hexToRgb(hex) {
    var h = typeof hex === 'string' ? hexDigits(hex.trim()) : null;
    if (!h) return { r: 0, g: 0, b: 0 };
    var n = parseInt(h, 16);
    return { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 };
  }

  var RGB_RE = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*(\d*\.?\d+)\s*)?\)$/i;

  // "#hex" and rgb()/rgba() with integer channels are parsed here; anything else gives null.
  function parseFast(text) {
    var c = text.charCodeAt(0);
    if (c === 35) { // '#'
      var h = hexDigits(text);
      if (!h) return null;
      var n = parseInt(h, 16);
      return { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255, a: 1 };
    }
    if (c !== 114 && c !== 82) return null; // 'r' / 'R'
    var m = RGB_RE.exec(text);
    if (!m) return null;
    return {
      r: Math.min(255, +m[1]),
      g: Math.min(255, +m[2]),
      b: Math.min(255, +m[3]),
      a: m[4] === undefined ? 1 : clamp(+m[4], 0, 1),
    };
  }

  // Named colours, hsl() and the like: let the page's own parser normalise them.
  function parseWithPage(text) {
    var doc = global.document;
    if (!doc || !doc.createElement || typeof global.getComputedStyle !== 'function') return null;
    var el = doc.createElement('span');
    el.style.color = text;
    if (!el.style.color) return null; // rejected by the parser; the inherited colour would lie
    var host = doc.body || doc.documentElement;
    el.style.display = 'none';
    host.appendChild(el);
    try {
      var computed = global.getComputedStyle(el).color;
      return computed ? parseFast(String(computed).trim()) : null;
    } finally {
      host.removeChild(el);
    }
  }

  function parseColorToRgba(colour) {
    try {
      var text = typeof colour === 'string' ? colour.trim() : '';
      if (!text) return opaqueBlack();
      return parseFast(text) || parseWithPage(text) || opaqueBlack();
    } catch (_) {
      return opaqueBlack();
    }
  }

  function mixColorsToRgbaString(a, b, t, opts) {
    var ca = parseColorToRgba(a);
    var cb = parseColorToRgba(b);
    var f = clamp(Number.isFinite(+t) ? +t : 0, 0, 1);
    var r = Math.round(ca.r + (cb.r - ca.r) * f);
    var g = Math.round(ca.g + (cb.g - ca.g) * f);
    var bl = Math.round(ca.b + (cb.b - ca.b) * f);
    var given = opts && opts.alpha;
    var alpha = typeof given === 'number' && Number.isFinite(given)
      ? clamp(given, 0, 1)
      : ca.a + (cb.a - ca.a) * f;
    return 'rgba(' + r + ',' + g + ',' + bl + ',' + alpha + ')';
  }

  // The opaque colour a stack of layers shows (top first, CSS colours; empty and fully
  // transparent layers skipped), as "rgb(r, g, b)": each translucent layer blended over the ones
  // below down to the first opaque one, black under them all.
  function flattenLayers(layers) {
    var seen = [];
    var list = Array.isArray(layers) ? layers : [];
    for (var i = 0; i < list.length; i++) {
      var text = typeof list[i] === 'string' ? list[i].trim() : '';
      if (!text || text === 'transparent') continue;
      var c = parseColorToRgba(text);
      if (!(c.a > 0)) continue;
      seen.push(c);
      if (c.a >= 1) break;
    }
    var r = 0, g = 0, b = 0;
    for (var k = seen.length - 1; k >= 0; k--) {
      var l = seen[k];
      r = l.a * l.r + (1 - l.a) * r;
      g = l.a * l.g + (1 - l.a) * g;
      b = l.a * l.b + (1 - l.a) * b;
    }
    return 'rgb(' + Math.round(r) + ', ' + Math.round(g) + ', ' + Math.round(b) + ')';
  }

  function buildHeatmapLut(stops) {
    var ramp = Array.isArray(stops) && stops.length ? stops : HEATMAP_PALETTES['default'];
    var n = ramp.length;
    var pos = new Float64Array(n);
    var cols = new Array(n);
    for (var s = 0; s < n; s++) {
      pos[s] = Number(ramp[s][0]);
      cols[s] = parseColorToRgba(ramp[s][1]);
    }
    var lut = new Array(LUT_SIZE);
    for (var i = 0; i < LUT_SIZE; i++) {
      var t = i / (LUT_SIZE - 1);
      var k = 1;
      while (k < n && !(pos[k] >= t)) k++;
      var r, g, b, a;
      if (k < n) {
        var c0 = cols[k - 1];
        var c1 = cols[k];
        var f = (t - pos[k - 1]) / Math.max(1e-9, pos[k] - pos[k - 1]);
        r = Math.round(c0.r + (c1.r - c0.r) * f);
        g = Math.round(c0.g + (c1.g - c0.g) * f);
        b = Math.round(c0.b + (c1.b - c0.b) * f);
        a = c0.a + (c1.a - c0.a) * f;
      } else {
        var last = cols[n - 1];
        r = last.r; g = last.g; b = last.b; a = last.a;
      }
      a = Number.isFinite(a) ? clamp(a, 0, 1) : 1;
      lut[i] = 'rgba(' + r + ',' + g + ',' + b + ',' + a + ')';
    }
    return lut;
  }

  function roundUpStep(value, scale) {
    var sc = typeof scale === 'number' && Number.isFinite(scale) && scale > 0 ? scale : 1;
    var v = Number.isFinite(value) ? value : 0;
    for (var i = 0; i < STEP_LADDER.length; i++) {
      var rung = STEP_LADDER[i] * sc;
      if (rung >= v) return rung;
    }
    var unit = 50 * sc;
    return Math.ceil(v / unit) * unit;
  }

  function getAdaptiveRangeStep(baseStep, minStep, minValue, maxValue, maxBins, scale) {
    var floor = Math.max(minStep || baseStep, 1);
    var span = Math.max(maxValue - minValue, baseStep);
    var bins = typeof maxBins === 'number' ? maxBins : parseFloat(maxBins);
    var rows = Math.max(20, Number.isFinite(bins) ? bins : 140);
    var step = Math.max(Math.ceil(span / rows), floor);
    return roundUpStep(step, scale);
  }

  global.KSV_colors = {
    HEATMAP_PALETTES: HEATMAP_PALETTES,
    ORDERBOOK_PALETTES: ORDERBOOK_PALETTES,
    getCssVar: getCssVar,
    hexToRgb: hexToRgb,
    parseColorToRgba: parseColorToRgba,
    mixColorsToRgbaString: mixColorsToRgbaString,
    flattenLayers: flattenLayers,
    buildHeatmapLut: buildHeatmapLut,
    roundUpStep: roundUpStep,
    getAdaptiveRangeStep: getAdaptiveRangeStep,
  };
})(typeof window !== 'undefined' ? window : globalThis);
