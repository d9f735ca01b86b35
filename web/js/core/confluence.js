// The confluence score: up to sixteen readings vote bullish, bearish or neutral by their own
// rule (threshold, sign, or percentile against their own recent history), and the score is the
// weighted mean of the votes, -100 to +100. Also the stored configuration's clean-up, the
// input series the renderers hand over, and the phase summary for display. No page elements;
// only a scorer keeps state, to score a moved forming candle alone.
(function (global) {
  'use strict';

  var DEFAULT_ENABLED_KEYS = [
    'rsi', 'mayerMultiple', 'mvrv', 'nupl', 'fearGreed', 'macd', 'funding', 'etfNetInflow', 'longShort', 'dxy', 'm2',
    'netLongs', 'netShorts', 'liquidationsLong', 'liquidationsShort', 'priceLsrComovement',
  ];
  var INDICATOR_LABELS = {
    rsi: 'RSI', mayerMultiple: 'Mayer Multiple', mvrv: 'MVRV', nupl: 'NUPL', fearGreed: 'Fear & Greed', macd: 'MACD',
    funding: 'Funding Rate', etfNetInflow: 'ETF Net Inflow', longShort: 'Long/Short Ratio', dxy: 'DXY', m2: 'M2 Global',
    netLongs: 'Net Longs', netShorts: 'Net Shorts', liquidationsLong: 'Long Liquidations',
    liquidationsShort: 'Short Liquidations', priceLsrComovement: 'Price + LSR Co-movement',
  };

  // key -> [bullBelow, bearAbove, bullSpan, bearSpan]
  var THRESHOLDS = {
    rsi: [30, 70, 30, 30],
    mayerMultiple: [1, 2.4, 1, 2.4],
    mvrv: [1, 3.5, 1, 3.5],
    nupl: [0, 0.75, 0.5, 0.25],
    fearGreed: [25, 75, 25, 25],
    funding: [-0.01, 0.05, 0.06, 0.15],
  };
  // key -> inverted
  var SIGN_KEYS = { macd: false, etfNetInflow: false, m2: false, dxy: true, priceLsrComovement: true };
  var PERCENTILE_KEYS = { longShort: false, netLongs: false, liquidationsLong: false, netShorts: true, liquidationsShort: true };

  var HISTORY_MAX = 200;
  var HISTORY_MIN = 20;
  var PCT_LOW = 0.15;
  var PCT_HIGH = 0.85;
  var WEIGHT_MAX = 2;
  var PHASE_BOOST = 1.25;

  function own(obj, key) { return Object.prototype.hasOwnProperty.call(obj, key); }
  function clamp01(v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
  function isPlainObject(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }
  var NEUTRAL = { vote: 0, strength: 0 };
  function vote(v, strength) { return { vote: v, strength: clamp01(strength) }; }
  function flipped(v, invert) { return invert ? { vote: -v.vote, strength: v.strength } : v; }

  function buildDefaultRules() {
    var out = {};
    DEFAULT_ENABLED_KEYS.forEach(function (key) {
      if (own(THRESHOLDS, key)) {
        var t = THRESHOLDS[key];
        out[key] = { direction: 'below', bullThreshold: t[0], bearThreshold: t[1], bullSpan: t[2], bearSpan: t[3], strength: 'progressive', invert: false };
      } else if (own(SIGN_KEYS, key)) {
        out[key] = { direction: 'above', bullThreshold: 0, bearThreshold: 0, bullSpan: 1, bearSpan: 1, strength: 'fixed', invert: SIGN_KEYS[key] };
      } else {
        out[key] = { method: 'percentile', direction: 'below', bullThreshold: PCT_LOW, bearThreshold: PCT_HIGH, bullSpan: 0.15, bearSpan: 0.15, strength: 'progressive', invert: PERCENTILE_KEYS[key] };
      }
    });
    return out;
  }
  var DEFAULT_CUSTOM_RULES = buildDefaultRules();

  // ---- the history of a percentile key: the last 200 earlier values, kept sorted ----------
  // A ring of insertion order beside a sorted copy: a rank is two binary searches, an insert
  // or an eviction shifts at most 200 slots, so a pass costs O(n log L) comparisons.
  function createHistory() {
    var ring = new Float64Array(HISTORY_MAX);
    var sorted = new Float64Array(HISTORY_MAX);
    var size = 0;
    var head = 0;
    function upperBound(v) {
      var lo = 0, hi = size;
      while (lo < hi) {
        var mid = (lo + hi) >> 1;
        if (sorted[mid] <= v) lo = mid + 1;
        else hi = mid;
      }
      return lo;
    }
    function lowerBound(v) {
      var lo = 0, hi = size;
      while (lo < hi) {
        var mid = (lo + hi) >> 1;
        if (sorted[mid] < v) lo = mid + 1;
        else hi = mid;
      }
      return lo;
    }
    return {
      size: function () { return size; },
      rank: function (v) { return size ? upperBound(v) / size : NaN; },
      clone: function () {
        var copy = createHistory();
        copy.restore(ring, sorted, size, head);
        return copy;
      },
      restore: function (r, s, n, h) {
        ring.set(r);
        sorted.set(s);
        size = n;
        head = h;
      },
      add: function (v) {
        if (size === HISTORY_MAX) {
          var oldest = ring[head];
          var at = lowerBound(oldest);
          sorted.copyWithin(at, at + 1, size);
          size--;
          ring[head] = v;
          head = (head + 1) % HISTORY_MAX;
        } else {
          ring[(head + size) % HISTORY_MAX] = v;
        }
        var pos = upperBound(v);
        sorted.copyWithin(pos + 1, pos, size);
        sorted[pos] = v;
        size++;
      },
    };
  }

  // ---- votes ------------------------------------------------------------------------------
  function thresholdVote(value, t) {
    if (value <= t[0]) return vote(1, (t[0] - value) / t[2]);
    if (value >= t[1]) return vote(-1, (value - t[1]) / t[3]);
    return NEUTRAL;
  }

  function fundingVote(value, phase) {
    if (!phase) return thresholdVote(value, THRESHOLDS.funding);
    if (phase.phase === 'bull' && phase.cycleYear === 3) {
      if (value >= 0.01) return vote(-1, (value - 0.01) / 0.05);
      if (value <= -0.003) return vote(1, clamp01((-0.003 - value) / 0.06) * 0.5);
      return NEUTRAL;
    }
    if (phase.phase === 'bull') {
      if (value >= 0.065) return vote(-1, clamp01((value - 0.065) / 0.15) * 0.5);
      if (value <= -0.003) return vote(1, (-0.003 - value) / 0.06);
      return NEUTRAL;
    }
    if (value >= 0.0075) return vote(-1, (value - 0.0075) / 0.05);
    if (value <= -0.01) return vote(1, clamp01((-0.01 - value) / 0.06) * 0.5);
    return NEUTRAL;
  }

  function percentileVote(value, history, invert) {
    if (!history || history.size() < HISTORY_MIN) return NEUTRAL;
    var rank = history.rank(value);
    if (rank <= PCT_LOW) return flipped(vote(1, (PCT_LOW - rank) / PCT_LOW), invert);
    if (rank >= PCT_HIGH) return flipped(vote(-1, (rank - PCT_HIGH) / (1 - PCT_HIGH)), invert);
    return NEUTRAL;
  }

  function platformVote(key, value, history, phase) {
    if (!Number.isFinite(value)) return NEUTRAL;
    if (key === 'funding') return fundingVote(value, phase);
    if (own(THRESHOLDS, key)) return thresholdVote(value, THRESHOLDS[key]);
    if (own(SIGN_KEYS, key)) {
      if (value === 0) return NEUTRAL;
      return flipped(vote(value > 0 ? 1 : -1, 1), SIGN_KEYS[key]);
    }
    if (own(PERCENTILE_KEYS, key)) return percentileVote(value, history, PERCENTILE_KEYS[key]);
    return NEUTRAL;
  }

  function spanOf(raw) {
    var n = Number(raw);
    if (!Number.isFinite(n) || n === 0) n = 1;
    return Math.max(n, 0.000001);
  }

  function customVote(rule, value, history) {
    if (!isPlainObject(rule) || !Number.isFinite(value)) return NEUTRAL;
    var fixed = rule.strength === 'fixed';
    var result = NEUTRAL;
    if (rule.method === 'percentile') {
      if (!history || history.size() < HISTORY_MIN) return NEUTRAL;
      var rank = history.rank(value);
      var b = clamp01(Number(rule.bullThreshold));
      var r = clamp01(Number(rule.bearThreshold));
      if (rank <= b) result = vote(1, fixed ? 1 : (b - rank) / Math.max(b, 0.000001));
      else if (rank >= r) result = vote(-1, fixed ? 1 : (rank - r) / Math.max(1 - r, 0.000001));
    } else {
      var bull = Number(rule.bullThreshold);
      var bear = Number(rule.bearThreshold);
      if (!Number.isFinite(bull) || !Number.isFinite(bear)) return NEUTRAL;
      var above = rule.direction === 'above';
      var isBull = above ? value >= bull : value <= bull;
      var isBear = above ? value <= bear : value >= bear;
      if (isBull) result = vote(1, fixed ? 1 : Math.abs(value - bull) / spanOf(rule.bullSpan));
      else if (isBear) result = vote(-1, fixed ? 1 : Math.abs(value - bear) / spanOf(rule.bearSpan));
    }
    return flipped(result, !!rule.invert);
  }

  // ---- configuration ---------------------------------------------------------------------------
  function defaultConfig() {
    return { enabledKeys: DEFAULT_ENABLED_KEYS.slice(), weights: {} };
  }

  function cleanKeys(list) {
    var seen = {};
    return list.filter(function (k) {
      if (typeof k !== 'string' || !own(INDICATOR_LABELS, k) || seen[k]) return false;
      seen[k] = true;
      return true;
    });
  }
  function cleanWeights(obj) {
    var out = {};
    Object.keys(obj).forEach(function (k) {
      var w = Number(obj[k]);
      if (own(INDICATOR_LABELS, k) && obj[k] !== null && obj[k] !== '' && Number.isFinite(w)) out[k] = Math.min(WEIGHT_MAX, Math.max(0, w));
    });
    return out;
  }
  function cleanRules(obj) {
    var out = {};
    Object.keys(obj).forEach(function (k) {
      if (own(INDICATOR_LABELS, k) && isPlainObject(obj[k])) out[k] = Object.assign({}, obj[k]);
    });
    return out;
  }

  // A stored configuration over the defaults: each field present with the right kind replaces
  // its default, cleaned (known keys once each, weights within [0, 2]); an explicit empty key
  // list stays empty.
  function normalizeConfig(stored) {
    var cfg = defaultConfig();
    if (!isPlainObject(stored)) return cfg;
    if (Array.isArray(stored.enabledKeys)) cfg.enabledKeys = cleanKeys(stored.enabledKeys);
    if (isPlainObject(stored.weights)) cfg.weights = cleanWeights(stored.weights);
    if (stored.mode === 'platform' || stored.mode === 'custom') cfg.mode = stored.mode;
    if (typeof stored.cycleAware === 'boolean') cfg.cycleAware = stored.cycleAware;
    if (isPlainObject(stored.customRules)) cfg.customRules = cleanRules(stored.customRules);
    return cfg;
  }

  // ---- the score series --------------------------------------------------------------------------
  function valueMap(points) {
    var map = new Map();
    if (!Array.isArray(points)) return map;
    for (var i = 0; i < points.length; i++) {
      var p = points[i];
      if (!p) continue;
      var t = Number(p.time);
      var v = Number(p.value);
      if (p.value === null || p.value === undefined || p.value === '') continue;
      if (Number.isFinite(t) && Number.isFinite(v)) map.set(t, v);
    }
    return map;
  }

  // Whether a key's vote ranks its value among the last HISTORY_MAX values of its input.
  function keepsHistory(config, key) {
    var c = config || {};
    var rule = c.mode === 'custom' && isPlainObject(c.customRules) ? c.customRules[key] : null;
    return own(PERCENTILE_KEYS, key) || (isPlainObject(rule) && rule.method === 'percentile');
  }
  function keysWithHistory(config) {
    var c = config || {};
    var keys = Array.isArray(c.enabledKeys) ? c.enabledKeys : DEFAULT_ENABLED_KEYS;
    return keys.filter(function (k) { return keepsHistory(c, k); });
  }

  function prepare(config) {
    var keys = Array.isArray(config.enabledKeys) ? config.enabledKeys : DEFAULT_ENABLED_KEYS;
    var custom = config.mode === 'custom';
    var rules = isPlainObject(config.customRules) ? config.customRules : {};
    var weights = isPlainObject(config.weights) ? config.weights : {};
    var clock = global.KSV_cycleClock;
    return {
      keys: keys,
      custom: custom,
      rules: rules,
      clock: clock,
      cycleAware: config.cycleAware !== false && !!(clock && typeof clock.getPhaseAt === 'function'),
      keepsHistory: keys.map(function (k) { return keepsHistory(config, k); }),
      weights: keys.map(function (k) {
        var w = Number(weights[k]);
        return weights[k] !== null && weights[k] !== undefined && Number.isFinite(w) ? w : 1;
      }),
    };
  }

  // The point of one candle. values[k] is the reading of key k at that candle (NaN when none);
  // with `learn` every finite reading joins its key's history after its vote.
  function scoreCandle(prep, time, values, histories, learn) {
    var t = Number(time);
    var phase = prep.cycleAware ? prep.clock.getPhaseAt(t) : null;
    var breakdown = {};
    var sum = 0;
    var weightSum = 0;
    for (var k = 0; k < prep.keys.length; k++) {
      var key = prep.keys[k];
      var value = values[k];
      var history = histories[k];
      var v = prep.custom ? customVote(prep.rules[key], value, history) : platformVote(key, value, history, phase);
      breakdown[key] = { vote: v.vote, strength: v.strength };
      if (!Number.isFinite(value)) continue;
      if (history && learn) history.add(value);
      var weight = prep.weights[k];
      if (phase && ((v.vote > 0 && phase.phase === 'bull') || (v.vote < 0 && phase.phase === 'bear'))) weight *= PHASE_BOOST;
      sum += v.vote * v.strength * weight;
      weightSum += weight;
    }
    var point = { time: time, breakdown: breakdown };
    if (weightSum > 0) {
      var score = Math.round((sum / weightSum) * 100);
      point.value = Math.max(-100, Math.min(100, score)) + 0;
    }
    return point;
  }

  // keep (optional): receives the histories as they stood before the last candle, so that
  // candle alone can be scored again later.
  function computeSeries(options, keep) {
    var o = options || {};
    var candles = Array.isArray(o.candles) ? o.candles : [];
    var seriesByKey = o.seriesByKey || {};
    var prep = prepare(o.config || {});
    var maps = prep.keys.map(function (k) { return valueMap(seriesByKey[k]); });
    var histories = prep.keepsHistory.map(function (h) { return h ? createHistory() : null; });
    var values = new Array(prep.keys.length);
    var out = [];
    for (var i = 0; i < candles.length; i++) {
      var t = candles[i] ? Number(candles[i].time) : NaN;
      if (!Number.isFinite(t)) continue;
      if (keep && i === candles.length - 1) {
        keep.histories = histories.map(function (h) { return h ? h.clone() : null; });
      }
      for (var k = 0; k < maps.length; k++) values[k] = maps[k].has(t) ? maps[k].get(t) : NaN;
      out.push(scoreCandle(prep, candles[i].time, values, histories, true));
    }
    return out;
  }

  // The last valid reading at time t of an ascending list (what valueMap would hold for t).
  function valueAt(points, t) {
    if (!Array.isArray(points)) return NaN;
    for (var i = points.length - 1; i >= 0; i--) {
      var p = points[i];
      if (!p) continue;
      var pt = Number(p.time);
      if (!Number.isFinite(pt)) continue;
      if (pt < t) break;
      if (pt > t) continue;
      if (p.value === null || p.value === undefined || p.value === '') continue;
      var v = Number(p.value);
      if (Number.isFinite(v)) return v;
    }
    return NaN;
  }

  // ---- inputs from the displayed candles and the derivative store ------------------------------
  function changeOver(list, n) {
    if (!Array.isArray(list)) return [];
    var out = [];
    for (var i = 0; i < list.length; i++) {
      var p = list[i];
      if (!p || !Number.isFinite(Number(p.time))) continue;
      var prev = i >= n ? list[i - n] : null;
      var a = p.value;
      var b = prev ? prev.value : undefined;
      if (prev && Number.isFinite(a) && Number.isFinite(b)) out.push({ time: p.time, value: a - b });
      else out.push({ time: p.time });
    }
    return out;
  }
  function nonEmpty(list) { return Array.isArray(list) && list.length > 0; }

  // The inputs read from the candles' prices (they change when the forming candle moves).
  function candleInputs(candles, p, lib) {
    var out = {};
    if (!lib || !candles.length) return out;
    out.rsi = lib.rsi(candles, (p.rsi && p.rsi.period) || 14);
    out.mayerMultiple = lib.mayerMultiple(candles, (p.mayerMultiple && p.mayerMultiple.period) || 200);
    var m = p.macd || {};
    var macd = lib.macd(candles, m.fast || 12, m.slow || 26, m.signal || 9);
    out.macd = (macd && macd.histogram) || [];
    return out;
  }
  function comovement(candles, longShort) {
    var closes = candles.map(function (c) { return { time: c.time, value: Number(c.close) }; });
    var priceChange = changeOver(closes, 7);
    var lsrChange = changeOver(longShort, 7);
    return priceChange.map(function (pc, i) {
      var lc = lsrChange[i];
      var same = lc && Number.isFinite(pc.value) && Number.isFinite(lc.value) &&
        ((pc.value > 0 && lc.value > 0) || (pc.value < 0 && lc.value < 0));
      return same ? pc : { time: pc.time };
    });
  }
  // The inputs read from the derivative store (they depend on the candles' times only).
  var SOURCE_FIELDS = ['fundingRateRaw', 'longShortRaw', 'netLongsAligned', 'netShortsAligned', 'liquidationsLongAligned',
    'liquidationsShortAligned', 'etfNetInflowRaw', 'mvrvRaw', 'nuplRaw', 'fearGreedRaw', 'dxyRaw', 'm2Raw'];
  function storeInputs(candles, d, A) {
    var out = {};
    if (!A || !candles.length) return out;
    var carry = function (raw, gap) { return A.alignCarryForward(raw, candles, { maxGapSeconds: gap }); };
    if (nonEmpty(d.fundingRateRaw)) out.funding = A.alignFunding(d.fundingRateRaw, candles);
    if (nonEmpty(d.longShortRaw)) out.longShort = carry(d.longShortRaw, Infinity);
    [['netLongs', 'netLongsAligned'], ['netShorts', 'netShortsAligned'],
      ['liquidationsLong', 'liquidationsLongAligned'], ['liquidationsShort', 'liquidationsShortAligned']].forEach(function (r) {
      if (nonEmpty(d[r[1]])) out[r[0]] = d[r[1]];
    });
    if (nonEmpty(d.etfNetInflowRaw)) out.etfNetInflow = carry(d.etfNetInflowRaw, 3 * 86400);
    [['mvrv', 'mvrvRaw'], ['nupl', 'nuplRaw'], ['fearGreed', 'fearGreedRaw']].forEach(function (r) {
      if (nonEmpty(d[r[1]])) out[r[0]] = carry(d[r[1]], 30 * 86400);
    });
    if (nonEmpty(d.dxyRaw)) out.dxy = changeOver(carry(d.dxyRaw, 30 * 86400), 20);
    if (nonEmpty(d.m2Raw)) out.m2 = changeOver(carry(d.m2Raw, 60 * 86400), 20);
    return out;
  }

  // The input of every key whose source is loaded, built on the displayed candles.
  // ctx: {candles, derivatives, params (state.indicatorParams), indicators (KSV_indicators),
  //       alignment (KSV_seriesAlignment)}
  function buildInputs(ctx) {
    var candles = ctx.candles || [];
    if (!candles.length) return {};
    var out = candleInputs(candles, ctx.params || {}, ctx.indicators);
    if (!ctx.alignment) return out;
    var store = storeInputs(candles, ctx.derivatives || {}, ctx.alignment);
    Object.keys(store).forEach(function (k) { out[k] = store[k]; });
    if (store.longShort) out.priceLsrComovement = comovement(candles, store.longShort);
    return out;
  }

  // ---- the score of the displayed candles, live ------------------------------------------------
  // A live tick moves only the forming candle. When every earlier candle, the derivative store,
  // the parameters and the configuration are as in the last pass, the earlier points and the
  // percentile histories are too: only the last candle is scored again, from the histories kept
  // before it. Anything else is a full pass.
  function samePrefix(memo, candles) {
    var n = candles.length;
    if (n !== memo.n || n < 2) return false;
    var last = candles[n - 1];
    if (!last || Number(last.time) !== memo.lastTime) return false;
    var f = memo.fields;
    for (var i = 0; i < n - 1; i++) {
      var c = candles[i];
      if (!c || Number(c.time) !== f.time[i] || Number(c.open) !== f.open[i] || Number(c.high) !== f.high[i] ||
          Number(c.low) !== f.low[i] || Number(c.close) !== f.close[i]) return false;
    }
    return true;
  }
  function samePoints(a, b) {
    if (a === b) return true;
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) {
      var x = a[i];
      var y = b[i];
      if (x === y) continue;
      if (!x || !y || x.time !== y.time || x.value !== y.value) return false;
    }
    return true;
  }
  function sameStore(memo, d) {
    for (var i = 0; i < SOURCE_FIELDS.length; i++) {
      if (!samePoints(memo.sources[i], d[SOURCE_FIELDS[i]])) return false;
    }
    return true;
  }
  function paramsKey(p) {
    var q = p || {};
    return JSON.stringify([q.rsi && q.rsi.period, q.mayerMultiple && q.mayerMultiple.period,
      q.macd && q.macd.fast, q.macd && q.macd.slow, q.macd && q.macd.signal]);
  }
  function candleFields(candles) {
    var n = candles.length;
    var f = { time: new Float64Array(n), open: new Float64Array(n), high: new Float64Array(n), low: new Float64Array(n), close: new Float64Array(n) };
    for (var i = 0; i < n; i++) {
      var c = candles[i] || {};
      f.time[i] = Number(c.time);
      f.open[i] = Number(c.open);
      f.high[i] = Number(c.high);
      f.low[i] = Number(c.low);
      f.close[i] = Number(c.close);
    }
    return f;
  }

  // compute(ctx): ctx as for buildInputs plus `config`; answers {points, start}: the points of
  // every candle, and the first index that may differ from the previous answer's (0 after a
  // full pass). The points list is the scorer's own and is rewritten in place on a tick.
  function createScorer() {
    var memo = null;
    function full(ctx, candles, d, configKey, pKey) {
      var store = ctx.alignment ? storeInputs(candles, d, ctx.alignment) : null;
      var inputs = candleInputs(candles, ctx.params || {}, ctx.indicators);
      if (store) {
        Object.keys(store).forEach(function (k) { inputs[k] = store[k]; });
        if (store.longShort) inputs.priceLsrComovement = comovement(candles, store.longShort);
      }
      var keep = {};
      var points = computeSeries({ candles: candles, seriesByKey: inputs, config: ctx.config || {} }, keep);
      var usable = !!store && candles.length >= 2 && points.length === candles.length && !!keep.histories;
      memo = usable ? {
        n: candles.length,
        lastTime: Number(candles[candles.length - 1].time),
        fields: candleFields(candles),
        sources: SOURCE_FIELDS.map(function (k) { return d[k]; }),
        configKey: configKey,
        paramsKey: pKey,
        store: store,
        histories: keep.histories,
        points: points,
      } : null;
      return { points: points, start: 0 };
    }
    return {
      compute: function (ctx) {
        var c = ctx || {};
        var candles = Array.isArray(c.candles) ? c.candles : [];
        var d = c.derivatives || {};
        var configKey = JSON.stringify(c.config || {});
        var pKey = paramsKey(c.params);
        if (!memo || !c.alignment || memo.configKey !== configKey || memo.paramsKey !== pKey ||
            !samePrefix(memo, candles) || !sameStore(memo, d)) {
          return full(c, candles, d, configKey, pKey);
        }
        var inputs = candleInputs(candles, c.params || {}, c.indicators);
        Object.keys(memo.store).forEach(function (k) { inputs[k] = memo.store[k]; });
        if (memo.store.longShort) inputs.priceLsrComovement = comovement(candles, memo.store.longShort);
        var prep = prepare(c.config || {});
        var last = candles[candles.length - 1];
        var t = Number(last.time);
        var values = prep.keys.map(function (k) { return valueAt(inputs[k], t); });
        var n = memo.points.length;
        memo.points[n - 1] = scoreCandle(prep, last.time, values, memo.histories, false);
        memo.fields.open[n - 1] = Number(last.open);
        memo.fields.high[n - 1] = Number(last.high);
        memo.fields.low[n - 1] = Number(last.low);
        memo.fields.close[n - 1] = Number(last.close);
        return { points: memo.points, start: n - 1 };
      },
      reset: function () { memo = null; },
    };
  }

  // ---- the phase summary -------------------------------------------------------------------------
  var FALLBACK_TOP = Date.UTC(2025, 9, 10) / 1000;
  function getCyclePhase(ms) {
    var t = Number(ms);
    if (ms === undefined || ms === null || !Number.isFinite(t)) t = Date.now();
    var clock = global.KSV_cycleClock;
    var phase;
    var months;
    if (clock && typeof clock.getPhaseAt === 'function') {
      var info = clock.getPhaseAt(t / 1000);
      phase = info.phase;
      months = info.monthsInPhase;
    } else {
      var month = (365.25 / 12) * 86400;
      var since = (t / 1000 - FALLBACK_TOP) / month;
      var inCycle = ((since % 48) + 48) % 48;
      phase = inCycle < 12 ? 'bear' : 'bull';
      months = inCycle < 12 ? inCycle : inCycle - 12;
    }
    var total = phase === 'bull' ? 36 : 12;
    var index = Math.min(total, Math.floor(months) + 1);
    var label = (phase === 'bull' ? 'Bull Market' : 'Bear Market') + ' — month ' + index + ' of ~' + total;
    return { phase: phase, monthIndex: index, monthTotal: total, label: label };
  }

  global.KSV_confluence = {
    DEFAULT_ENABLED_KEYS: DEFAULT_ENABLED_KEYS,
    HISTORY_MAX: HISTORY_MAX,
    keysWithHistory: keysWithHistory,
    INDICATOR_LABELS: INDICATOR_LABELS,
    DEFAULT_CUSTOM_RULES: DEFAULT_CUSTOM_RULES,
    computeSeries: computeSeries,
    getCyclePhase: getCyclePhase,
    normalizeConfig: normalizeConfig,
    buildInputs: buildInputs,
    createScorer: createScorer,
  };
})(typeof window !== 'undefined' ? window : globalThis);
