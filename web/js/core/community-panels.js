// The ten extra panels of the stack, lent to owners at run time: custom indicators take slots
// 1 to 5, the order-flow indicators slots 6 to 10. A slot is never created or destroyed; it is
// allocated to an owner id, shown, filled with series and released. Its chart is created on
// the first allocation and kept for every later owner.
(function (global) {
  'use strict';

  const MAX_SLOTS = 10;
  const ORDER_FLOW_PREFIX = 'orderflow:';
  const LINE_STYLES = { solid: 0, dotted: 1, dashed: 2 };

  function isNum(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function withOpacity(color, alpha) {
    const text = typeof color === 'string' ? color.trim() : '';
    const m = /^#([0-9a-f]{6})$/i.exec(text);
    if (!m) return color;
    const n = parseInt(m[1], 16);
    const a = clamp(Number(alpha), 0, 1);
    return 'rgba(' + ((n >> 16) & 255) + ',' + ((n >> 8) & 255) + ',' + (n & 255) + ',' + (Number.isFinite(a) ? a : 1) + ')';
  }

  function createCommunityPanels() {
    let ctx = {};
    let looked = false;
    let followerFrame = false;
    const slots = [];
    for (let i = 0; i < MAX_SLOTS; i++) {
      slots.push({
        index: i, id: null, name: 'Indicator', loading: false, chart: null, seriesList: [], seriesMeta: [],
        panelEl: null, splitterEl: null, labelTextEl: null, labelEl: null, containerEl: null,
      });
    }

    // The context arrives with init; until then every read is absent.
    let engine = global.KSV_engineContext.create(ctx, '[slots]');
    const get = (name) => engine.read(name);
    const call = (...args) => engine.call(...args);

    function slotKey(i) {
      return 'communitySlot' + (i + 1);
    }

    function lookUpElements() {
      if (looked || !global.document) return;
      looked = true;
      for (const s of slots) {
        const n = s.index + 1;
        const doc = global.document;
        s.panelEl = doc.getElementById('communityPanel' + n);
        s.splitterEl = doc.getElementById('splitterCommunity' + n);
        s.labelTextEl = doc.getElementById('communityPanel' + n + 'LabelText');
        s.labelEl = doc.getElementById('communityPanel' + n + 'Label');
        s.containerEl = doc.getElementById('chartCommunity' + n);
      }
    }

    function init(context) {
      ctx = context || {};
      engine = global.KSV_engineContext.create(ctx, '[slots]');
      lookUpElements();
    }

    function slotOf(id) {
      if (id === null || id === undefined) return null;
      const key = String(id);
      for (const s of slots) if (s.id === key) return s;
      return null;
    }

    function getState() {
      return call('getState') || (global.KSV_state && global.KSV_state.state) || null;
    }

    function loadingDots(s) {
      return s.labelEl ? s.labelEl.querySelector('.loader-dots') : null;
    }

    function showDots(s, on) {
      const dots = loadingDots(s);
      if (dots) dots.style.display = on ? 'inline-block' : 'none';
      if (s.labelEl) s.labelEl.classList.toggle('loading', !!on);
    }

    function setLabel(s, text) {
      if (s.labelTextEl) s.labelTextEl.textContent = text;
    }

    // The colours of the indicator chart options for the theme in force; the width of the price
    // scale is the time axis's concern and stays as it is.
    function themeColourOptions() {
      const charts = global.KSV_charts;
      if (!charts || typeof charts.makeDerivativeChartOptions !== 'function') return null;
      const o = charts.makeDerivativeChartOptions({
        themePresets: call('getThemePresets'),
        themeState: call('getThemeState'),
        formatTimeToDateLabel: get('formatTimeToDateLabel'),
      });
      const st = getState();
      const gridOn = !(st && st.layout && st.layout.gridVisible === false);
      const grid = gridOn ? o.grid.vertLines.color : 'transparent';
      return {
        layout: o.layout,
        grid: { vertLines: { color: grid }, horzLines: { color: grid } },
        rightPriceScale: { borderColor: o.rightPriceScale.borderColor },
        timeScale: { borderColor: o.timeScale.borderColor },
      };
    }

    function applyTheme() {
      // Before the first slot chart exists there is nothing to recolour (the theme is applied at
      // start before the slots are set up).
      if (!slots.some((s) => s.chart)) return;
      const opts = themeColourOptions();
      if (!opts) return;
      for (const s of slots) {
        if (!s.chart) continue;
        try {
          s.chart.applyOptions(opts);
        } catch (_) { /* skipped */ }
      }
    }

    function ensureChart(s) {
      if (s.chart) return s.chart;
      const lib = global.LightweightCharts;
      const charts = global.KSV_charts;
      if (!lib || typeof lib.createChart !== 'function' || !s.containerEl) return null;
      if (!charts || typeof charts.makeDerivativeChartOptions !== 'function') return null;
      const axis = get('axisMinWidth');
      const options = charts.makeDerivativeChartOptions({
        themePresets: call('getThemePresets'),
        themeState: call('getThemeState'),
        axisMinWidth: isNum(axis) ? axis : 70,
        formatTimeToDateLabel: get('formatTimeToDateLabel'),
      });
      try {
        s.chart = lib.createChart(s.containerEl, options);
      } catch (_) {
        s.chart = null;
      }
      // The time axis reads the container's box to keep the series below the title chip.
      if (s.chart) call('registerChartForTimeSync', s.chart, slotKey(s.index), s.containerEl);
      return s.chart;
    }

    function allocate(id, name, opts) {
      if (id === null || id === undefined) return -1;
      const held = slotOf(id);
      if (held) return held.index;
      const range = opts && Array.isArray(opts.range) ? opts.range : [0, MAX_SLOTS];
      const from = clamp(Number(range[0]) || 0, 0, MAX_SLOTS);
      const to = clamp(isNum(Number(range[1])) ? Number(range[1]) : MAX_SLOTS, 0, MAX_SLOTS);
      lookUpElements();
      for (let i = from; i < to; i++) {
        const s = slots[i];
        if (s.id !== null) continue;
        s.id = String(id);
        s.name = name || 'Indicator';
        s.loading = false;
        if (s.panelEl) s.panelEl.style.removeProperty('display');
        if (s.splitterEl) s.splitterEl.style.removeProperty('display');
        setLabel(s, s.name);
        ensureChart(s);
        return i;
      }
      return -1;
    }

    function removeAllSeries(s) {
      if (s.chart) {
        for (const series of s.seriesList) {
          try {
            s.chart.removeSeries(series);
          } catch (_) { /* already gone */ }
        }
      }
      s.seriesList = [];
      s.seriesMeta = [];
    }

    function free(s) {
      const former = s.id;
      removeAllSeries(s);
      if (s.panelEl) s.panelEl.style.display = 'none';
      if (s.splitterEl) s.splitterEl.style.display = 'none';
      s.id = null;
      s.name = 'Indicator';
      s.loading = false;
      showDots(s, false);
      return former;
    }

    function release(id) {
      const s = slotOf(id);
      if (!s) return false;
      free(s);
      return true;
    }

    function releaseSlotByIndex(i) {
      const s = slots[i];
      if (!s || s.id === null) return null;
      return free(s);
    }

    function setLoading(id, on) {
      const s = slotOf(id);
      if (!s) return;
      s.loading = !!on;
      setLabel(s, s.name);
      showDots(s, s.loading);
    }

    function setError(id, message) {
      const s = slotOf(id);
      if (!s) return;
      removeAllSeries(s);
      s.loading = false;
      showDots(s, false);
      setLabel(s, s.name + ' \u00b7 ' + (message || 'Error'));
    }

    function appearanceOf(s) {
      const st = getState();
      const map = st && st.indicatorAppearance;
      if (!map || typeof map !== 'object') return {};
      const own = s.id && s.id.indexOf(ORDER_FLOW_PREFIX) === 0 ? s.id.slice(ORDER_FLOW_PREFIX.length) : s.id;
      const record = map[own] || map[slotKey(s.index)];
      const S = global.KSV_indicatorSettings;
      // Left at their defaults, the appearance colours let the script's own colours show.
      return S && typeof S.chosenAppearance === 'function' ? S.chosenAppearance(record) : record || {};
    }

    function styleOf(ap) {
      const opacity = isNum(Number(ap.opacity)) && ap.opacity !== null && ap.opacity !== '' ? Number(ap.opacity) : 100;
      const fill = isNum(Number(ap.fillOpacity)) && ap.fillOpacity !== null && ap.fillOpacity !== '' ? Number(ap.fillOpacity) : 100;
      const width = Number(ap.lineWidth);
      return {
        histogram: ap.seriesType === 'histogram',
        override: ap.color || null,
        positive: ap.positiveColor || ap.color || null,
        negative: ap.negativeColor || ap.color || null,
        lineOpacity: clamp(opacity / 100, 0.1, 1),
        fillOpacity: clamp(opacity * fill / 10000, 0.1, 1),
        lineWidth: isNum(width) ? clamp(width, 1, 5) : 1,
        hasLineWidth: isNum(width),
        lineStyle: Object.prototype.hasOwnProperty.call(LINE_STYLES, ap.lineStyle) ? LINE_STYLES[ap.lineStyle] : (ap.lineStyle ? 0 : null),
        showName: ap.showLastValueName === true,
      };
    }

    function seriesOptions(def, st) {
      const color = withOpacity(st.override || def.color, st.lineOpacity);
      const options = { color, priceLineVisible: false, title: st.showName ? def.name || '' : '' };
      if (!st.histogram) {
        options.lineWidth = st.lineWidth;
        options.crosshairMarkerVisible = false;
        if (st.lineStyle !== null) options.lineStyle = st.lineStyle;
      }
      if (def.priceFormat) options.priceFormat = def.priceFormat;
      return options;
    }

    function pointFor(candle, raw, type, st, def) {
      const value = typeof raw === 'number' ? raw : Number.NaN;
      if (!Number.isFinite(value)) return { time: candle.time };
      if (type !== 'histogram') return { time: candle.time, value };
      const base = st.override || def.color;
      let color = base;
      if (value > 0) color = st.positive || base;
      else if (value < 0) color = st.negative || base;
      return { time: candle.time, value, color: withOpacity(color, st.fillOpacity) };
    }

    // Two histories can share their times (another symbol on the same timeframe): a candle's
    // prices tell them apart, so a render only touches the last point when the history before it
    // is the one already drawn.
    function candleKey(c) {
      return c ? [c.time, c.open, c.high, c.low, c.close].join(',') : '';
    }

    function scheduleFollowerSync() {
      if (followerFrame) return;
      followerFrame = true;
      engine.raf(() => {
        followerFrame = false;
        call('syncFollowersToMainRange');
      });
    }

    function registerDrawingTarget(s) {
      const dm = global.KSV_drawingManager;
      if (!dm || typeof dm.registerIndicatorPanelTarget !== 'function' || !s.chart || !s.seriesList[0]) return;
      try {
        dm.registerIndicatorPanelTarget(slotKey(s.index), s.chart, s.seriesList[0]);
      } catch (_) { /* the drawing manager re-registers on its next pass */ }
    }

    function renderSeries(id, definitions, candles) {
      const s = slotOf(id);
      if (!s) return;
      const chart = ensureChart(s);
      if (!chart) return;
      setLabel(s, s.name);
      showDots(s, false);
      const defs = Array.isArray(definitions) ? definitions.filter(Boolean) : [];
      const list = Array.isArray(candles) ? candles : [];
      const st = styleOf(appearanceOf(s));
      const type = st.histogram ? 'histogram' : 'line';
      const mismatch = s.seriesList.length !== defs.length || s.seriesMeta.length !== defs.length ||
        s.seriesMeta.some((m) => m.type !== type);
      if (mismatch) removeAllSeries(s);

      for (let d = 0; d < defs.length; d++) {
        const def = defs[d];
        const options = seriesOptions(def, st);
        const optionsKey = [type, options.color, options.lineWidth, def.name].join(':');
        let series = s.seriesList[d];
        let meta = s.seriesMeta[d];
        try {
          if (!series) {
            series = type === 'histogram' ? chart.addHistogramSeries(options) : chart.addLineSeries(options);
            meta = { type, optionsKey, points: [], pointCount: 0, firstTime: null, lastTime: null, needsFullDataRefresh: false, firstKey: '', settledKey: '' };
            s.seriesList[d] = series;
            s.seriesMeta[d] = meta;
          } else if (meta.optionsKey !== optionsKey) {
            series.applyOptions(options);
            meta.optionsKey = optionsKey;
          }
        } catch (_) {
          continue;
        }
        series.__ksvSeriesName = def.name;
        const data = Array.isArray(def.data) ? def.data : [];
        const n = list.length;
        const first = n ? list[0].time : null;
        const last = n ? list[n - 1].time : null;
        const sameCount = n === meta.pointCount && last === meta.lastTime;
        const oneMore = n === meta.pointCount + 1 && n > 1 && list[n - 2].time === meta.lastTime && last > meta.lastTime;
        const settledBefore = sameCount ? list[n - 2] : oneMore ? list[n - 3] : null;
        const lastOnly = meta.points.length > 0 && !meta.needsFullDataRefresh && meta.firstTime === first && n > 0 &&
          (sameCount || oneMore) && meta.firstKey === candleKey(list[0]) && meta.settledKey === candleKey(settledBefore);
        try {
          if (lastOnly) {
            const p = pointFor(list[n - 1], data[n - 1], type, st, def);
            series.update(p);
            if (n === meta.pointCount) meta.points[n - 1] = p;
            else meta.points.push(p);
          } else {
            const points = new Array(n);
            for (let i = 0; i < n; i++) points[i] = pointFor(list[i], data[i], type, st, def);
            series.setData(points);
            meta.points = points.slice();
          }
        } catch (_) { /* a failed update leaves the old data in place */ }
        meta.pointCount = n;
        meta.firstTime = first;
        meta.lastTime = last;
        meta.firstKey = candleKey(list[0]);
        meta.settledKey = candleKey(n > 1 ? list[n - 2] : null);
        meta.needsFullDataRefresh = false;
      }
      // Its value tags keep the tick labels clear; a series made anew takes the guard over.
      const tickGuard = global.KSV_axisTickGuard;
      if (tickGuard && s.seriesList[0]) tickGuard.guard(chart, s.seriesList[0]);
      scheduleFollowerSync();
      registerDrawingTarget(s);
    }

    function prepareForHistoryPrepend(candles) {
      const list = Array.isArray(candles) ? candles : [];
      if (!list.length) return;
      for (const s of slots) {
        if (s.id === null) continue;
        for (let d = 0; d < s.seriesList.length; d++) {
          const meta = s.seriesMeta[d];
          if (!meta || !meta.points.length) continue;
          const firstTime = meta.points[0].time;
          let at = -1;
          for (let i = 0; i < list.length; i++) {
            if (list[i].time === firstTime) {
              at = i;
              break;
            }
          }
          if (at <= 0) continue;
          const padded = list.slice(0, at).map((c) => ({ time: c.time })).concat(meta.points);
          try {
            s.seriesList[d].setData(padded);
          } catch (_) { /* the next render sets the data anyway */ }
          meta.points = padded;
          meta.needsFullDataRefresh = true;
        }
      }
    }

    function clearAllSeries() {
      for (const s of slots) removeAllSeries(s);
    }

    function applyAppearance() {
      for (const s of slots) {
        if (s.id === null || !s.chart) continue;
        const st = styleOf(appearanceOf(s));
        for (const series of s.seriesList) {
          const options = { title: st.showName ? series.__ksvSeriesName || '' : '' };
          const current = series.options ? series.options() : {};
          const color = st.override || current.color;
          if (color) options.color = withOpacity(color, st.lineOpacity);
          if (st.hasLineWidth) options.lineWidth = st.lineWidth;
          if (st.lineStyle !== null) options.lineStyle = st.lineStyle;
          try {
            series.applyOptions(options);
          } catch (_) { /* skipped */ }
        }
      }
    }

    function isAllocated(id) {
      return !!slotOf(id);
    }

    function keyIndex(key) {
      const m = /^communitySlot(\d+)$/.exec(String(key));
      const i = m ? Number(m[1]) - 1 : -1;
      return i >= 0 && i < MAX_SLOTS ? i : -1;
    }

    function isSlotKeyActive(key) {
      const i = keyIndex(key);
      return i !== -1 && slots[i].id !== null;
    }

    function getAllocatedCount() {
      return slots.filter((s) => s.id !== null).length;
    }

    function getSlotIdByIndex(i) {
      const s = slots[i];
      return s ? s.id : null;
    }

    function coordinateToValueForSlotKey(key, y) {
      const i = keyIndex(key);
      const series = i === -1 ? null : slots[i].seriesList[0];
      if (!series) return null;
      try {
        const v = series.coordinateToPrice(y);
        return isNum(v) ? v : null;
      } catch (_) {
        return null;
      }
    }

    function getDrawingTargetForSlotKey(key) {
      const i = keyIndex(key);
      const s = i === -1 ? null : slots[i];
      return s && s.chart && s.seriesList[0] ? { chart: s.chart, series: s.seriesList[0] } : null;
    }

    function allocatedCharts() {
      return slots.filter((s) => s.id !== null && s.chart);
    }

    function syncFollowers(range, sourceChart) {
      if (!range) return;
      for (const s of allocatedCharts()) {
        if (s.chart === sourceChart) continue;
        try {
          s.chart.timeScale().setVisibleLogicalRange(range);
        } catch (_) { /* skipped */ }
      }
    }

    function applyInitialViewport(range) {
      syncFollowers(range, null);
    }

    function restoreViewport(snapshot) {
      if (!snapshot) return;
      for (const s of allocatedCharts()) {
        try {
          if (snapshot.followLive || snapshot.follow) s.chart.timeScale().scrollToRealTime();
          else if (snapshot.mainRange || snapshot.range) s.chart.timeScale().setVisibleLogicalRange(snapshot.mainRange || snapshot.range);
        } catch (_) { /* skipped */ }
      }
    }

    function getBottomAxisCandidates() {
      return slots.filter((s) => s.id !== null).map((s) => ({ key: slotKey(s.index), enabled: true, el: s.panelEl, chart: s.chart || null }));
    }

    // `keptKey`: the former owner, which keeps its labels until the new one has painted.
    function applySharedTimeAxisVisibility(ownerKey, keptKey) {
      for (const s of slots) {
        if (!s.chart) continue;
        const key = slotKey(s.index);
        try {
          s.chart.applyOptions({ timeScale: { visible: key === ownerKey || (!!keptKey && key === keptKey) } });
        } catch (_) { /* skipped */ }
      }
    }

    function getOverlayDescriptors() {
      const registry = global.KSV_panelRegistry;
      return slots.map((s) => {
        const n = s.index + 1;
        const canvas = global.document ? global.document.getElementById('overlayCommunity' + n) : null;
        const c2d = registry && typeof registry.getCanvasContext2d === 'function'
          ? registry.getCanvasContext2d(canvas)
          : canvas && canvas.getContext ? canvas.getContext('2d') : null;
        return { key: slotKey(s.index), stateKey: slotKey(s.index), canvas, ctx: c2d, chart: () => s.chart };
      });
    }

    return {
      MAX_SLOTS,
      init,
      allocate,
      release,
      releaseSlotByIndex,
      setLoading,
      setError,
      renderSeries,
      isAllocated,
      isSlotKeyActive,
      getAllocatedCount,
      getSlotIdByIndex,
      coordinateToValueForSlotKey,
      getDrawingTargetForSlotKey,
      syncFollowers,
      applyInitialViewport,
      restoreViewport,
      getBottomAxisCandidates,
      applySharedTimeAxisVisibility,
      applyTheme,
      getOverlayDescriptors,
      prepareForHistoryPrepend,
      clearAllSeries,
      applyAppearance,
    };
  }

  global.KSV_communityPanels = Object.assign(createCommunityPanels(), { createCommunityPanels });
})(typeof window !== 'undefined' ? window : globalThis);
