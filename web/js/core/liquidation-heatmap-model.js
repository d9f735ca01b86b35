// Liquidation heatmap model: from candles alone, estimates at which prices the leveraged
// positions opened in each candle would be liquidated, and accumulates those estimates into
// price bins that persist until price trades through them. Pure: no DOM, no state.
//
// A result holds one column per candle. Columns are not stored as cell lists: every column
// changes only a handful of bins (one cleared run where the candle traded, about twenty tier
// additions), so the result keeps those per-column changes in typed arrays plus a full copy of
// the bins every SNAPSHOT_EVERY columns. A painter walks visible columns with a cursor that
// replays the changes; `column.points` rebuilds the cell list on demand for everyone else.
(function (global) {
  'use strict';

  const LEVERAGE_LEVELS = Object.freeze([
    Object.freeze({ leverage: 100, weight: 0.03, liquidationThreshold: 0.01 }),
    Object.freeze({ leverage: 75, weight: 0.05, liquidationThreshold: 0.0133 }),
    Object.freeze({ leverage: 50, weight: 0.1, liquidationThreshold: 0.02 }),
    Object.freeze({ leverage: 40, weight: 0.2, liquidationThreshold: 0.025 }),
    Object.freeze({ leverage: 30, weight: 0.3, liquidationThreshold: 0.033 }),
    Object.freeze({ leverage: 20, weight: 0.4, liquidationThreshold: 0.05 }),
    Object.freeze({ leverage: 10, weight: 0.45, liquidationThreshold: 0.1 }),
    Object.freeze({ leverage: 5, weight: 0.5, liquidationThreshold: 0.2 }),
    Object.freeze({ leverage: 3, weight: 0.4, liquidationThreshold: 0.3333 }),
    Object.freeze({ leverage: 2, weight: 0.3, liquidationThreshold: 0.5 }),
  ]);
  const LEVERAGE_PROPORTION = 0.003333;
  const LIQUIDATION_PROPORTION = 0.075;
  const VOLUME_WEIGHT = 3;
  const PLUS_TUNING = Object.freeze({ flashRefPct: 2, flashMaxMult: 40, flashCurve: 1.5, flashDecayPerCandle: 0.995 });
  const DECAY_PER_CANDLE = 0.995;
  // Open-interest notional is in contracts x price, two orders of magnitude below the candle's
  // quote volume; hence 100 x the volume weight.
  const PLUS_OI_WEIGHT = 300;
  const PLUS_OWN_SIDE_SHARE = 0.75;

  const MEAN_LEVERAGE_WEIGHT = LEVERAGE_LEVELS.reduce((sum, t) => sum + t.leverage * t.weight, 0) / LEVERAGE_LEVELS.length;
  const TIER_COUNT = LEVERAGE_LEVELS.length;
  const TIER_THRESHOLD = Float64Array.from(LEVERAGE_LEVELS, (t) => t.liquidationThreshold);
  const TIER_FACTOR = Float64Array.from(LEVERAGE_LEVELS, (t) => LEVERAGE_PROPORTION * t.leverage * LIQUIDATION_PROPORTION * t.weight);
  const FLASH_FACTOR = VOLUME_WEIGHT * LEVERAGE_PROPORTION * MEAN_LEVERAGE_WEIGHT * LIQUIDATION_PROPORTION * PLUS_TUNING.flashMaxMult;

  const STEP_TABLE = Object.freeze({
    '1m': Object.freeze({ base: 63, min: 50 }),
    '5m': Object.freeze({ base: 100, min: 75 }),
    '15m': Object.freeze({ base: 125, min: 100 }),
    '1h': Object.freeze({ base: 175, min: 125 }),
    '4h': Object.freeze({ base: 200, min: 150 }),
    '1d': Object.freeze({ base: 400, min: 250 }),
  });
  const STEP_BASE_WINDOW = 50;
  const SNAPSHOT_EVERY = 64;

  function isNum(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function clamp(v, lo, hi) {
    return v < lo ? lo : v > hi ? hi : v;
  }

  function stepRow(timeframe) {
    return Object.prototype.hasOwnProperty.call(STEP_TABLE, timeframe) ? STEP_TABLE[timeframe] : STEP_TABLE['1h'];
  }

  function emptyResult() {
    return { perCandle: [], maxValue: 0, meta: { rangeStep: 0, minRange: 0, maxRange: 0 } };
  }

  function getHeatmapRangeStepBase(timeframe, candles) {
    const list = Array.isArray(candles) ? candles : [];
    const ranges = [];
    for (let i = Math.max(0, list.length - STEP_BASE_WINDOW); i < list.length; i++) {
      const c = list[i];
      if (c && isNum(c.high) && isNum(c.low) && c.high >= c.low) ranges.push(c.high - c.low);
    }
    if (ranges.length) {
      ranges.sort((a, b) => a - b);
      const mid = ranges.length >> 1;
      const median = ranges.length % 2 ? ranges[mid] : (ranges[mid - 1] + ranges[mid]) / 2;
      if (median > 0) return { base: median * 1.2, min: median * 0.5 };
    }
    const row = stepRow(timeframe);
    return { base: row.base, min: row.min };
  }

  function adaptiveStep(base, min, lo, hi, rows, scale) {
    const colors = global.KSV_colors;
    if (colors && typeof colors.getAdaptiveRangeStep === 'function') {
      return colors.getAdaptiveRangeStep(base, min, lo, hi, rows, scale);
    }
    // Without the colour module the step is not snapped to the ladder; rows still fit.
    return Math.max(Math.ceil(Math.max(hi - lo, base) / Math.max(20, rows)), Math.max(min || base, 1));
  }

  // A candle contributes when close, volume, high and low are numbers. A missing open falls
  // back to the close, so one bad field cannot put NaN into the bins for good.
  function candleNotional(c) {
    const open = isNum(c.open) ? c.open : c.close;
    return c.volume * (open + c.close) / 2;
  }

  function isUsableCandle(c) {
    return !!c && isNum(c.close) && isNum(c.volume) && isNum(c.high) && isNum(c.low);
  }

  // ---- column store --------------------------------------------------------------------------

  function grow(arr, need) {
    if (arr.length >= need) return arr;
    const next = new arr.constructor(Math.max(need, arr.length * 2, 16));
    next.set(arr);
    return next;
  }

  function createStore(nBins, step, firstIndex, plus, capacity) {
    const cap = Math.max(16, capacity | 0);
    return {
      nBins,
      step,
      firstIndex, // bin i holds the price (firstIndex + i) x step
      plus,
      count: 0,
      times: new Float64Array(cap),
      skipped: new Uint8Array(cap), // 1: the candle had no usable values; its column is empty
      clearLo: new Int32Array(cap),
      clearHi: new Int32Array(cap),
      addOffset: new Int32Array(cap + 1),
      addBin: new Int32Array(cap * 2 * TIER_COUNT),
      addMain: new Float64Array(cap * 2 * TIER_COUNT),
      addFlash: plus ? new Float64Array(cap * 2 * TIER_COUNT) : null,
      snapshots: [], // snapshots[j]: the bins before column j x SNAPSHOT_EVERY
      main: new Float64Array(nBins), // the bins after the last column
      flash: plus ? new Float64Array(nBins) : null,
      maxValue: 0,
    };
  }

  function binIndexOf(store, price) {
    return Math.floor(price / store.step) - store.firstIndex;
  }

  function binPrice(store, i) {
    return (store.firstIndex + i) * store.step;
  }

  function applyColumn(store, k, main, flash) {
    if (store.skipped[k]) return;
    if (flash) {
      for (let b = 0; b < flash.length; b++) if (flash[b] > 0) flash[b] *= PLUS_TUNING.flashDecayPerCandle;
    }
    const lo = store.clearLo[k];
    const hi = store.clearHi[k];
    if (hi > lo) {
      main.fill(0, lo, hi);
      if (flash) flash.fill(0, lo, hi);
    }
    const end = store.addOffset[k + 1];
    for (let a = store.addOffset[k]; a < end; a++) {
      const b = store.addBin[a];
      main[b] += store.addMain[a];
      if (flash) flash[b] += store.addFlash[a];
    }
  }

  // Opens column k for writing: snapshot, capacity and the traded-through run.
  function beginColumn(store, time, candle) {
    const k = store.count;
    if (k % SNAPSHOT_EVERY === 0) {
      store.snapshots[k / SNAPSHOT_EVERY] = { main: store.main.slice(), flash: store.flash ? store.flash.slice() : null };
    }
    if (k + 1 >= store.times.length) {
      const need = k + 2;
      store.times = grow(store.times, need);
      store.skipped = grow(store.skipped, need);
      store.clearLo = grow(store.clearLo, need);
      store.clearHi = grow(store.clearHi, need);
      store.addOffset = grow(store.addOffset, need + 1);
    }
    const need = store.addOffset[k] + 2 * TIER_COUNT;
    if (need > store.addBin.length) {
      store.addBin = grow(store.addBin, need);
      store.addMain = grow(store.addMain, need);
      if (store.addFlash) store.addFlash = grow(store.addFlash, need);
    }
    store.times[k] = time;
    store.skipped[k] = candle ? 0 : 1;
    store.clearLo[k] = 0;
    store.clearHi[k] = 0;
    store.addOffset[k + 1] = store.addOffset[k];
    if (candle) {
      store.clearLo[k] = clamp(Math.floor(candle.low / store.step) - store.firstIndex, 0, store.nBins);
      store.clearHi[k] = clamp(Math.ceil(candle.high / store.step) - store.firstIndex, 0, store.nBins);
    }
    return k;
  }

  function addToColumn(store, k, bin, mainAmount, flashAmount) {
    if (!(bin >= 0 && bin < store.nBins)) return;
    const a = store.addOffset[k + 1]++;
    store.addBin[a] = bin;
    store.addMain[a] = mainAmount;
    if (store.addFlash) store.addFlash[a] = flashAmount;
  }

  // Applies the open column to the running bins and raises the maximum; values only grow
  // through additions, so the touched bins are the only candidates.
  function endColumn(store, k) {
    store.count = k + 1;
    applyColumn(store, k, store.main, store.flash);
    const end = store.addOffset[k + 1];
    let max = store.maxValue;
    for (let a = store.addOffset[k]; a < end; a++) {
      const b = store.addBin[a];
      const v = store.main[b] + (store.flash ? store.flash[b] : 0);
      if (v > max) max = v;
    }
    store.maxValue = max;
  }

  function addStandardTiers(store, k, candle) {
    const notional = candleNotional(candle);
    const close = candle.close;
    for (let t = 0; t < TIER_COUNT; t++) {
      const amount = notional * VOLUME_WEIGHT * TIER_FACTOR[t];
      addToColumn(store, k, binIndexOf(store, close * (1 - TIER_THRESHOLD[t])), amount, 0);
      addToColumn(store, k, binIndexOf(store, close * (1 + TIER_THRESHOLD[t])), amount, 0);
    }
  }

  // Bins before column k (after column k - 1), rebuilt from the nearest snapshot.
  function restoreBefore(store, k, main, flash) {
    const j = Math.floor(k / SNAPSHOT_EVERY);
    const snap = store.snapshots[j];
    main.set(snap.main);
    if (flash) flash.set(snap.flash);
    for (let i = j * SNAPSHOT_EVERY; i < k; i++) applyColumn(store, i, main, flash);
  }

  // Walks columns in ascending order holding the bins after the current column; seeking
  // backwards or far ahead restarts from a snapshot. `main` (+ `flash` in Plus mode) is the
  // cell value of every bin; a skipped column has no cells whatever the bins hold.
  function openColumnCursor(store) {
    const main = new Float64Array(store.nBins);
    const flash = store.flash ? new Float64Array(store.nBins) : null;
    const cursor = {
      store,
      main,
      flash,
      index: -1,
      seek(k) {
        if (!(k >= 0 && k < store.count)) return false;
        if (k < cursor.index || k - cursor.index > SNAPSHOT_EVERY || cursor.index < 0) {
          restoreBefore(store, k, main, flash);
        } else {
          for (let i = cursor.index + 1; i < k; i++) applyColumn(store, i, main, flash);
        }
        applyColumn(store, k, main, flash);
        cursor.index = k;
        return true;
      },
      isSkipped(k) {
        return store.skipped[k] === 1;
      },
    };
    return cursor;
  }

  function columnPoints(store, k) {
    if (!(k >= 0 && k < store.count) || store.skipped[k]) return [];
    const cursor = openColumnCursor(store);
    cursor.seek(k);
    const points = [];
    for (let b = 0; b < store.nBins; b++) {
      const v = cursor.main[b] + (cursor.flash ? cursor.flash[b] : 0);
      if (v > 0) points.push({ priceRange: binPrice(store, b), value: v });
    }
    return points;
  }

  // One column per candle; `points` is built on demand because painters read the store.
  function HeatmapColumn(store, index, time, candle) {
    this.time = time;
    this.candle = candle;
    this.store = store;
    this.index = index;
  }
  Object.defineProperty(HeatmapColumn.prototype, 'points', {
    get() {
      return columnPoints(this.store, this.index);
    },
  });

  function persistentBinsOf(store) {
    const bins = new Map();
    for (let b = 0; b < store.nBins; b++) bins.set(binPrice(store, b), store.main[b]);
    return bins;
  }

  // ---- Plus mode -----------------------------------------------------------------------------

  function oiLookup(oiByTime) {
    if (!oiByTime) return null;
    if (oiByTime instanceof Map) return oiByTime.size ? (t) => oiByTime.get(t) : null;
    if (typeof oiByTime === 'object' && Object.keys(oiByTime).length) return (t) => oiByTime[t];
    return null;
  }

  // Per candle: the side whose positions the rise of open interest opened (+1 long, -1 short),
  // their notional, and the flash strength of that side.
  function plusPrepass(candles, getOi) {
    const n = candles.length;
    const side = new Int8Array(n);
    const notional = new Float64Array(n);
    const flash = new Float64Array(n);
    let prevOi = null;
    let prevClose = null;
    const closes = []; // closes of the open-interest candles so far
    for (let i = 0; i < n; i++) {
      const c = candles[i];
      if (!c) continue;
      const oi = getOi(c.time);
      if (!isNum(oi) || !isNum(c.close)) continue;
      if (prevOi !== null && prevOi !== 0) {
        const changePct = (oi - prevOi) / prevOi * 100;
        const ref = closes.length >= 3 ? closes[closes.length - 3] : prevClose;
        const priceChange = c.close - ref;
        if (changePct > 0 && priceChange !== 0) {
          side[i] = priceChange > 0 ? 1 : -1;
          notional[i] = (oi - prevOi) * c.close;
          flash[i] = Math.pow(clamp(changePct / PLUS_TUNING.flashRefPct, 0, 1), PLUS_TUNING.flashCurve);
        }
      }
      prevOi = oi;
      prevClose = c.close;
      closes.push(c.close);
    }
    return { side, notional, flash };
  }

  function addPlusTiers(store, k, candle, side, oiNotional, flashStrength) {
    const close = candle.close;
    const notional = candleNotional(candle);
    for (let t = 0; t < TIER_COUNT; t++) {
      const longBin = binIndexOf(store, close * (1 - TIER_THRESHOLD[t]));
      const shortBin = binIndexOf(store, close * (1 + TIER_THRESHOLD[t]));
      if (side !== 0) {
        const amount = oiNotional * PLUS_OI_WEIGHT * TIER_FACTOR[t];
        const own = side > 0 ? longBin : shortBin;
        const other = side > 0 ? shortBin : longBin;
        addToColumn(store, k, own, amount * PLUS_OWN_SIDE_SHARE, 0);
        addToColumn(store, k, other, amount * (1 - PLUS_OWN_SIDE_SHARE), 0);
      }
      if (flashStrength > 0) {
        addToColumn(store, k, side > 0 ? longBin : shortBin, 0, notional * FLASH_FACTOR * flashStrength);
      }
    }
  }

  // ---- build ---------------------------------------------------------------------------------

  function buildLiquidationHeatmapData(candles, timeframe, targetRows = 120, plus = null, opts = null) {
    const list = Array.isArray(candles) ? candles : [];
    let hi = -Infinity;
    let lo = Infinity;
    for (let i = 0; i < list.length; i++) {
      const c = list[i];
      if (!c) continue;
      if (isNum(c.high) && c.high > hi) hi = c.high;
      if (isNum(c.low) && c.low < lo) lo = c.low;
    }
    if (!isNum(hi) || !isNum(lo) || hi <= lo) return emptyResult();

    const paddedLo = lo * 0.975;
    const paddedHi = hi * 1.025;
    let rangeLo = paddedLo;
    let rangeHi = paddedHi;
    const last = list[list.length - 1];
    // The widest tier liquidates at half or one and a half times the close.
    if (last && isNum(last.close) && last.close > 0) {
      rangeLo = Math.min(rangeLo, last.close * 0.5);
      rangeHi = Math.max(rangeHi, last.close * 1.5);
    }

    const factor = opts && isNum(opts.resolutionFactor) ? clamp(opts.resolutionFactor, 1, 1.5) : 1;
    const stepBase = getHeatmapRangeStepBase(timeframe, list);
    const base = stepBase.base / factor;
    const min = stepBase.min / factor;
    const ladderScale = base / stepRow(timeframe).base;
    const rows = clamp(isNum(targetRows) ? targetRows : 120, 60, 220);
    const widthRatio = Math.max(1, rangeHi - rangeLo) / Math.max(1, paddedHi - paddedLo);
    const rowBudget = clamp(Math.round(rows * widthRatio), 60, 800);
    const step = adaptiveStep(base, min, rangeLo, rangeHi, rowBudget, ladderScale);
    if (!isNum(step) || step <= 0) return emptyResult();

    const firstIndex = Math.floor(rangeLo / step);
    const lastIndex = Math.ceil(rangeHi / step);
    const nBins = lastIndex - firstIndex + 1;
    const getOi = plus ? oiLookup(plus.oiByTime) : null;
    const store = createStore(nBins, step, firstIndex, !!getOi, list.length);
    const pre = getOi ? plusPrepass(list, getOi) : null;

    const perCandle = new Array(list.length);
    for (let i = 0; i < list.length; i++) {
      const c = list[i];
      const usable = isUsableCandle(c);
      const k = beginColumn(store, c && isNum(c.time) ? c.time : NaN, usable ? c : null);
      if (usable) {
        if (pre) addPlusTiers(store, k, c, pre.side[i], pre.notional[i], pre.flash[i]);
        else addStandardTiers(store, k, c);
      }
      endColumn(store, k);
      perCandle[i] = new HeatmapColumn(store, k, c ? c.time : undefined, c);
    }

    return {
      perCandle,
      maxValue: store.maxValue,
      meta: { rangeStep: step, minRange: firstIndex * step, maxRange: lastIndex * step },
      persistentBins: persistentBinsOf(store),
      store,
    };
  }

  // Folds one closed candle into a standard-mode result: a later candle adds a column, a
  // candle of the last column's time replaces that column (its bins are rebuilt without the
  // old version first). Gives null when the candle cannot be folded (unusable values, older
  // than the last column, Plus mode); the caller then rebuilds.
  function foldClosedCandle(store, candle) {
    if (!store || store.plus || !isUsableCandle(candle) || !isNum(candle.time)) return null;
    const lastTime = store.count ? store.times[store.count - 1] : -Infinity;
    let replaced = false;
    if (store.count && candle.time === lastTime) {
      const k = store.count - 1;
      restoreBefore(store, k, store.main, store.flash);
      store.count = k;
      replaced = true;
    } else if (candle.time < lastTime) {
      return null;
    }
    const k = beginColumn(store, candle.time, candle);
    addStandardTiers(store, k, candle);
    endColumn(store, k);
    return { column: new HeatmapColumn(store, k, candle.time, candle), replaced };
  }

  global.KSV_liquidationHeatmapModel = {
    getHeatmapRangeStepBase,
    buildLiquidationHeatmapData,
    foldClosedCandle,
    openColumnCursor,
    persistentBinsOf,
    LEVERAGE_LEVELS,
    LEVERAGE_PROPORTION,
    LIQUIDATION_PROPORTION,
    VOLUME_WEIGHT,
    PLUS_TUNING,
    DECAY_PER_CANDLE,
  };
})(typeof window !== 'undefined' ? window : globalThis);
