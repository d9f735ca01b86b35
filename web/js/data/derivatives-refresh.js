/*
 * Reloading the indicator series: one batched graphtide-candles request, or
 * one request per shown series when a series needs its own, behind a
 * single-flight gate (one refresh at a time, the latest request remembered
 * once and replayed when the running one ends).
 */
(function (root) {
  'use strict';

  function constants() { return root.KSV_constants || {}; }

  var SHORT_CIRCUIT_MS = 2000;
  var LIVE_REFRESH_MIN_GAP_MS = 900000;
  var LIVE_REFRESH_SETTLE_MS = 8000;
  var SUPERSEDED = 'Superseded derivatives request';
  var MODULE_MISSING_TOAST = 'Market data module did not load. Derivatives refresh is disabled.';
  var AUTH_TOAST = 'API key required for derivatives. The terminal no longer stores it in the browser.';
  var FEAR_GREED_BLOCKED_TOAST = 'Fear & Greed: the browser blocked this request as cross-origin. ' +
    'Serve the terminal from a local web server or a trusted domain instead of opening it from a file.';

  // Panels whose charts and loading dots the batched request covers.
  var BATCH_PANELS = ['oi', 'oiAggregated', 'netLongs', 'netShorts', 'funding', 'fundingExchange', 'longShort',
    'liquidations', 'etf', 'fearGreed', 'trends', 'mvrv', 'nupl', 'dominance', 'm2', 'dxy'];

  // Switch -> reply list a recovery cannot do without.
  var RECOVERY_LISTS = [
    ['openInterest', 'openInterest'], ['netLongs', 'openInterest'], ['netShorts', 'openInterest'],
    ['fundingRate', 'funding'], ['longShortRatio', 'longShort'], ['etfNetInflow', 'etf'],
    ['fearGreed', 'fearGreed'], ['trends', 'trends'], ['mvrv', 'mvrv'], ['nupl', 'nupl'],
    ['dominance', 'dominance'], ['m2', 'm2'], ['dxy', 'dxy'], ['sopr', 'sopr'], ['puell', 'puell'],
    ['hashRate', 'hashRate'], ['realizedPl', 'realizedPl'], ['vdd', 'vdd']
  ];

  // One request per shown series. `name` is used in messages, `covers` is
  // the requested indicator name a successful load covers.
  var TASKS = [
    { name: 'Open Interest', flags: ['openInterest', 'netLongs', 'netShorts'], panels: ['oi', 'netLongs', 'netShorts'], load: 'loadOpenInterest', target: 'openInterestRaw', covers: 'openInterest' },
    { name: 'Open Interest Aggregated', flags: ['oiAggregated'], panels: ['oiAggregated'], load: 'loadOiAggregated', target: 'oiAggregatedRaw', covers: 'open_interest_aggregated', btcOnly: true, oiParams: true },
    { name: 'Funding Rate', flags: ['fundingRate'], panels: ['funding'], load: 'loadFundingRate', target: 'fundingRateRaw', covers: 'fundingRate', funding: true },
    { name: 'Funding Rate Exchange', flags: ['fundingRateExchange'], panels: ['fundingExchange'], load: 'loadFundingRateExchange', target: 'fundingRateExchangeRaw', covers: 'funding_exchange', exchangeParam: true },
    { name: 'Options Open Interest', flags: ['optionsOpenInterest'], panels: ['optionsOpenInterest'], load: 'loadOptionsOpenInterest', target: 'optionsOpenInterestRaw' },
    { name: 'Long/Short Ratio', flags: ['longShortRatio'], panels: ['longShort'], load: 'loadLongShortRatio', target: 'longShortRaw', covers: 'longShort' },
    { name: 'Liquidations', flags: ['liquidations'], panels: ['liquidations'], load: 'loadLiquidations', liquidations: true, covers: 'liquidations' },
    { name: 'Spot ETF Net Inflows', flags: ['etfNetInflow'], panels: ['etf'], load: 'loadEtfNetInflow', target: 'etfNetInflowRaw', covers: 'etf' },
    { name: 'Fear & Greed', flags: ['fearGreed'], panels: ['fearGreed'], load: 'loadFearGreed', target: 'fearGreedRaw', covers: 'fearGreed' },
    { name: 'Google Trends', flags: ['trends'], panels: ['trends'], load: 'loadTrends', target: 'trendsRaw', covers: 'trends' },
    { name: 'MVRV', flags: ['mvrv'], panels: ['mvrv'], load: 'loadMvrv', target: 'mvrvRaw', covers: 'mvrv' },
    { name: 'NUPL', flags: ['nupl'], panels: ['nupl'], load: 'loadNupl', target: 'nuplRaw', covers: 'nupl' },
    { name: 'Dominance', flags: ['dominance'], panels: ['dominance'], load: 'loadDominance', dominance: true, covers: 'dominance' },
    { name: 'SOPR', flags: ['sopr'], panels: ['sopr'], load: 'loadSopr', target: 'soprRaw', covers: 'sopr' },
    { name: 'Puell', flags: ['puell'], panels: ['puell'], load: 'loadPuell', target: 'puellRaw', covers: 'puell' },
    { name: 'HashRate', flags: ['hashRate'], panels: ['hashRate'], load: 'loadHashRate', target: 'hashRateRaw', covers: 'hashRate' },
    { name: 'RealizedPl', flags: ['realizedPl'], panels: ['realizedPl'], load: 'loadRealizedPl', target: 'realizedPlRaw', covers: 'realizedPl' },
    { name: 'Vdd', flags: ['vdd'], panels: ['vdd'], load: 'loadVdd', target: 'vddRaw', covers: 'vdd' },
    { name: 'M2', flags: ['m2'], panels: ['m2'], load: 'loadM2', target: 'm2Raw', covers: 'm2' },
    { name: 'DXY', flags: ['dxy'], panels: ['dxy'], load: 'loadDxy', target: 'dxyRaw', covers: 'dxy' }
  ];

  // The switch of a panel in state.indicators, from the panel catalogue (it loads after this script).
  function panelFlag(panel) {
    var R = root.KSV_panelRegistry;
    var cat = R && Array.isArray(R.PANEL_CATALOGUE) ? R.PANEL_CATALOGUE : [];
    for (var i = 0; i < cat.length; i++) if (cat[i].key === panel) return cat[i].stateKey;
    return panel;
  }

  var PANEL_RAW = {
    oi: 'openInterestRaw', netLongs: 'openInterestRaw', netShorts: 'openInterestRaw', funding: 'fundingRateRaw',
    fundingExchange: 'fundingRateExchangeRaw', longShort: 'longShortRaw', liquidations: 'liquidationsShortRaw',
    etf: 'etfNetInflowRaw'
  };

  function supersededError() {
    var err = new Error(SUPERSEDED);
    err.superseded = true;
    return err;
  }

  function pageVisible() {
    var doc = root.document;
    return !(doc && (doc.hidden || doc.visibilityState === 'hidden'));
  }

  // ctx (read when needed, each optional): state, getCurrentSymbol, getTimeframe,
  // getExchange, getPageLimitForTimeframe, intake (the indicator intake
  // instance), applyAlignedDerivativesFromCurrentCandles, ensureChart(panelKey)
  // or the ensure<Key>Chart functions, setLoadingIndicator, showToast, now.
  function createDerivativesRefresh(ctx) {
    var engine = root.KSV_engineContext.create(ctx, '[derivatives]');
    var read = engine.read;
    var op = engine.op;
    var call = engine.invoke;
    function intakeOp(name) {
      var intake = read('intake');
      return intake && typeof intake[name] === 'function' ? intake[name] : null;
    }
    function intake(name) {
      var fn = intakeOp(name);
      return fn ? fn.apply(null, Array.prototype.slice.call(arguments, 1)) : undefined;
    }
    function state() { return read('state') || {}; }
    function store() {
      var s = state();
      if (!s.derivatives) s.derivatives = {};
      return s.derivatives;
    }
    function on(flag) { var i = state().indicators; return !!(i && i[flag]); }
    function symbol() { return String(call('getCurrentSymbol') || constants().SYMBOL || '').toUpperCase(); }
    function timeframe() { return String(call('getTimeframe') || constants().TIMEFRAME || ''); }
    function exchange() { return String(call('getExchange') || constants().EXCHANGE || ''); }
    function now() { var fn = op('now'); return fn ? fn() : Date.now(); }
    function toast(msg, ms) { call('showToast', msg, ms); }
    function contextKey() {
      var m = state().market;
      return [symbol(), exchange(), timeframe(), m ? m.loadToken : 0].join('|');
    }
    function pageLimit(tf) {
      var fn = op('getPageLimitForTimeframe');
      var h = root.KSV_candleHistory;
      if (!fn && h && typeof h.getPageLimitForTimeframe === 'function') fn = h.getPageLimitForTimeframe;
      var n = fn ? Number(fn(tf)) : 300;
      return isFinite(n) && n > 0 ? n : 300;
    }

    function ensurePanelChart(panel) {
      if (op('ensureChart')) { call('ensureChart', panel); return; }
      call('ensure' + panel.charAt(0).toUpperCase() + panel.slice(1) + 'Chart');
    }
    function prepare(panels, recovery, shown) {
      panels.forEach(function (panel) {
        ensurePanelChart(panel);
        if (!recovery) {
          call('setLoadingIndicator', panel, true);
          shown.push(panel);
        }
      });
    }
    // Dots of panels whose series stayed empty would otherwise spin forever.
    function settleDots(shown) {
      var d = store();
      shown.forEach(function (panel) {
        var list = d[PANEL_RAW[panel] || panelFlag(panel) + 'Raw'];
        if (!Array.isArray(list) || list.length === 0) call('setLoadingIndicator', panel, false);
      });
    }

    // A reply overtaken by another market or request ends this call's loading: the dots it lit
    // go off, and a refresh that follows lights again those of the series it does fetch. A
    // series the new market never fetches (a Bitcoin-only one) would otherwise spin for ever.
    function dropDots(shown) {
      shown.forEach(function (panel) { call('setLoadingIndicator', panel, false); });
    }

    function align(candles) {
      call('applyAlignedDerivativesFromCurrentCandles', candles ? { candles: candles } : {});
    }

    // --- the gate --------------------------------------------------------

    var gateToken = null;

    function enterGate(candles, recovery) {
      var d = store();
      if (d.loading) {
        if (recovery) throw new Error('Derivatives refresh already running');
        d.pendingRefresh = true;
        d.pendingRefreshCandles = candles && candles.length ? candles : null;
        return null;
      }
      d.loading = true;
      d.requestToken = (Number(d.requestToken) || 0) + 1;
      gateToken = d.requestToken;
      return gateToken;
    }

    // The call that holds the gate always opens it again, also when its
    // result was dropped because the token moved on (a change of the
    // aggregated OI sources raises it mid-flight); otherwise `loading` would
    // stay set and every later refresh would only pend.
    function finishDerivativesLoading(token) {
      if (token === null || token !== gateToken) return;
      var d = store();
      gateToken = null;
      d.loading = false;
      if (!d.pendingRefresh) return;
      var candles = d.pendingRefreshCandles;
      d.pendingRefresh = false;
      d.pendingRefreshCandles = null;
      refreshDerivativesData({ force: true, candles: candles }).catch(function (err) {
        console.warn('[refreshDerivativesData] pending refresh failed:', err);
      });
    }

    function isCurrent(token, key) {
      return token === store().requestToken && key === contextKey();
    }

    // --- paths -------------------------------------------------------------

    function selectedCandles(arg) {
      if (Array.isArray(arg) && arg.length) return arg;
      var m = state().market;
      return (m && Array.isArray(m.candles)) ? m.candles : [];
    }

    function planQuery(daysArg, candles) {
      var tf = timeframe();
      var desired = daysArg !== null && daysArg !== undefined && isFinite(Number(daysArg))
        ? Number(daysArg)
        : intake('computeDesiredDerivativesDaysFromCandles', candles);
      var minimum = intake('getMinimumDerivativesDaysForTimeframe', tf);
      var days = Math.max(Number(desired) || 0, Number(minimum) || 0);
      var clamp = intakeOp('clampDays');
      var q = { days: clamp ? clamp(days) : Math.round(days || 120), interval: tf };
      var range = candles.length ? intake('getCandleTimeRange', candles) : null;
      if (range) { q.from = range.from; q.to = range.to; }
      return q;
    }

    function requestedNames() {
      var names = intake('getRequestedAggregatedIndicators');
      return Array.isArray(names) ? names : [];
    }

    function replyHasList(reply, list) {
      var ind = reply && reply.indicators;
      if (!ind) return false;
      var value = list === 'funding' ? (ind.fundingRate !== undefined ? ind.fundingRate : ind.funding) : ind[list];
      if (!Array.isArray(value)) return false;
      return list === 'funding' || value.length > 0;
    }

    async function runBatched(q, names, candles, recovery, key) {
      var token = enterGate(candles, recovery);
      if (token === null) return { pended: true };
      var shown = [];
      try {
        var api = root.KSV_api;
        var params = {
          timeframe: q.interval,
          days: q.days,
          limit: Math.min(1500, Math.max(pageLimit(q.interval), Math.min(Math.max(candles.length, 1), 5000))),
          indicators: names.join(',')
        };
        Object.assign(params, intake('fundingExchangeQueryParams', names) || {});
        Object.assign(params, intake('oiAggregatedQueryParams', names) || {});
        if (q.from && q.to) { params.from = q.from; params.to = q.to; }
        prepare(BATCH_PANELS.filter(function (p) { return on(panelFlag(p)); }), recovery, shown);
        var reply = await api.fetchJson(api.buildServerlessUrl('graphtide-candles', params),
          { headers: { 'x-ksv-graphtide-request': '1' } });
        if (!isCurrent(token, key)) {
          if (recovery) throw supersededError();
          dropDots(shown);
          return { done: true };
        }
        intake('reportIndicatorErrors', reply, recovery);
        if (recovery) {
          RECOVERY_LISTS.forEach(function (pair) {
            if (on(pair[0]) && !replyHasList(reply, pair[1])) throw new Error('Missing indicator: ' + pair[1]);
          });
        }
        var tails = recovery ? null : polledTails(q);
        intake('processTier1Indicators', reply, recovery);
        intake('processTier2Indicators', reply, recovery, q);
        intake('processTier3Indicators', reply, recovery);
        if (tails) restoreTails(tails);
        var received = intakeOp('receivedIndicatorNames') ? intake('receivedIndicatorNames', reply, names) : names.slice();
        var extra = Object.assign({}, intake('fundingExchangeQueryParams', names) || {}, intake('oiAggregatedQueryParams', names) || {});
        store().lastQuery = {
          interval: q.interval,
          days: q.days,
          from: q.from || null,
          to: q.to || null,
          indicators: received,
          fundingExchange: extra.fundingExchange || null,
          oiUnit: extra.oiUnit || null,
          oiContracts: extra.oiContracts || null
        };
        align(candles);
        settleDots(shown);
        return { done: true };
      } catch (err) {
        if (err && err.superseded) throw err;
        console.error('[refreshDerivativesData] Aggregated refresh failed:', err);
        if (key !== contextKey()) {
          dropDots(shown);
          throw err;
        }
        var d = store();
        // A failing service must not start a request loop.
        d.pendingRefresh = false;
        d.pendingRefreshCandles = null;
        return { fallThrough: true };
      } finally {
        finishDerivativesLoading(token);
      }
    }

    // The latest-value poll folds the forming candle's points into these lists, beyond the last
    // stored candle a refresh asks up to: a refresh that replaced them would read that candle as 0
    // until the next poll. Only the points it did not ask for outlive it; its own points win.
    var POLLED_LISTS = ['openInterestRaw', 'fundingRateRaw', 'liquidationsShortRaw', 'liquidationsLongRaw'];
    function pointsBeyond(list, q) {
      var end = q && q.to ? Date.parse(q.to) / 1000 : NaN;
      if (!Array.isArray(list) || !isFinite(end)) return [];
      return list.filter(function (p) { return p && isFinite(p.time) && p.time > end; });
    }
    function keepNewer(beyond, fresh) {
      var align = root.KSV_seriesAlignment;
      if (!beyond.length || !align || typeof align.mergeAscUnique !== 'function') return fresh;
      return align.mergeAscUnique(beyond, fresh);
    }
    function polledTails(q) {
      var d = store();
      var tails = {};
      POLLED_LISTS.forEach(function (key) { tails[key] = { list: d[key], beyond: pointsBeyond(d[key], q) }; });
      return tails;
    }
    function restoreTails(tails) {
      var d = store();
      POLLED_LISTS.forEach(function (key) {
        var t = tails[key];
        if (d[key] !== t.list && Array.isArray(d[key])) d[key] = keepNewer(t.beyond, d[key]);
      });
    }

    function mergeRecovered(stored, fresh) {
      var rec = root.KSV_dataRecovery;
      if (rec && typeof rec.merge === 'function') return rec.merge(stored, fresh);
      var align = root.KSV_seriesAlignment;
      if (align && typeof align.mergeAscUnique === 'function') return align.mergeAscUnique(stored, fresh);
      return fresh;
    }

    function writeList(target, points, recovery, q) {
      var d = store();
      if (recovery && target === 'fundingRateRaw') {
        var align = root.KSV_seriesAlignment;
        var range = { from: q.from ? Date.parse(q.from) / 1000 : null, to: q.to ? Date.parse(q.to) / 1000 : null };
        d.fundingRateRaw = align && typeof align.reconcileRange === 'function'
          ? align.reconcileRange(d.fundingRateRaw, points, range)
          : points;
        return;
      }
      if (recovery) d[target] = mergeRecovered(d[target], points);
      else d[target] = POLLED_LISTS.indexOf(target) >= 0 ? keepNewer(pointsBeyond(d[target], q), points) : points;
    }

    function applyTaskResult(task, result, recovery, q) {
      var d = store();
      if (task.liquidations) {
        var r = result || {};
        if (recovery && !(r.shortRaw && r.shortRaw.length) && !(r.longRaw && r.longRaw.length)) {
          throw new Error('Missing indicator data: liquidationsShortRaw');
        }
        writeList('liquidationsShortRaw', r.shortRaw || [], recovery, q);
        writeList('liquidationsLongRaw', r.longRaw || [], recovery, q);
        return;
      }
      if (task.dominance) {
        var m = result || {};
        if (recovery && !(m.btc && m.btc.length)) throw new Error('Missing indicator data: dominanceRaw');
        var metrics = {};
        var before = d.dominanceMetricsRaw || {};
        Object.keys(m).forEach(function (metric) {
          metrics[metric] = recovery ? mergeRecovered(before[metric], m[metric] || []) : (m[metric] || []);
        });
        d.dominanceMetricsRaw = metrics;
        writeList('dominanceRaw', m.btc || [], recovery, q);
        return;
      }
      var list = Array.isArray(result) ? result : [];
      if (recovery && !task.funding && list.length === 0) throw new Error('Missing indicator data: ' + task.target);
      writeList(task.target, list, recovery, q);
    }

    function failureToasts(failures) {
      var first = failures[0].error;
      console.warn('[refreshDerivativesData] ' + failures[0].task.name + ' failed:', first);
      if (failures.some(function (f) { return f.error && (f.error.status === 401 || f.error.status === 403); })) {
        toast(AUTH_TOAST, 5200);
      }
      failures.slice(0, 2).forEach(function (f) {
        var msg = String((f.error && f.error.message) || f.error || '').toLowerCase();
        if (f.task.name === 'Fear & Greed' && (msg.indexOf('failed to fetch') >= 0 || msg.indexOf('networkerror') >= 0)) {
          toast(FEAR_GREED_BLOCKED_TOAST, 5600);
        } else {
          toast(f.task.name + ': failed to load. Please try again.', 4200);
        }
      });
      if (failures.length > 2) toast('Some indicators failed to load. Please try again.', 4200);
    }

    async function runPerSeries(q, names, candles, recovery, key) {
      var data = root.KSV_marketData;
      if (!data) {
        if (recovery) throw new Error('Market data module unavailable');
        toast(MODULE_MISSING_TOAST, 4200);
        return;
      }
      var token = enterGate(candles, recovery);
      if (token === null) return;
      var shown = [];
      try {
        var isBtc = symbol() === 'BTCUSDT';
        var fundingExchange = (intake('fundingExchangeQueryParams', ['funding_exchange']) || {}).fundingExchange || 'BinanceUSDT';
        var oiParams = intake('oiAggregatedQueryParams', ['open_interest_aggregated']) || {};
        var tasks = TASKS.filter(function (task) {
          if (task.btcOnly && !isBtc) return false;
          if (typeof data[task.load] !== 'function') return false;
          return task.flags.some(on);
        });
        var base = { interval: q.interval, days: q.days, from: q.from, to: q.to };
        var running = tasks.map(function (task) {
          prepare(task.panels.filter(function (p) { return on(panelFlag(p)); }), recovery, shown);
          var query = Object.assign({}, base);
          if (task.oiParams) Object.assign(query, oiParams);
          if (task.exchangeParam) query.fundingExchange = fundingExchange;
          return Promise.resolve()
            .then(function () { return data[task.load](query); })
            .then(function (result) {
              if (!isCurrent(token, key)) return { task: task, stale: true };
              applyTaskResult(task, result, recovery, q);
              return { task: task, ok: true };
            }, function (error) { return { task: task, error: error }; })
            .catch(function (error) { return { task: task, error: error }; });
        });
        if (!running.length) return;
        var results = await Promise.all(running);
        if (!isCurrent(token, key)) {
          if (recovery) throw supersededError();
          dropDots(shown);
          return;
        }
        var failures = results.filter(function (r) { return r.error; });
        if (failures.length && recovery) throw new Error('Some indicators failed to refresh');
        // Only what really arrived counts as covered.
        var covered = results.filter(function (r) { return r.ok && r.task.covers; }).map(function (r) { return r.task.covers; });
        store().lastQuery = {
          interval: q.interval,
          days: q.days,
          from: q.from || null,
          to: q.to || null,
          indicators: covered,
          fundingExchange: covered.indexOf('funding_exchange') >= 0 ? fundingExchange : null,
          oiUnit: covered.indexOf('open_interest_aggregated') >= 0 ? oiParams.oiUnit || null : null,
          oiContracts: covered.indexOf('open_interest_aggregated') >= 0 ? oiParams.oiContracts || null : null
        };
        if (failures.length) failureToasts(failures);
        align(candles);
        settleDots(shown);
      } catch (err) {
        if (recovery) throw err;
        console.error('[refreshDerivativesData] failed:', err);
        if (err && (err.status === 401 || err.status === 403)) toast(AUTH_TOAST, 5200);
        toast('Failed to load derivatives indicators.', 2600);
      } finally {
        finishDerivativesLoading(token);
      }
    }

    function dedicatedLoadNeeded() {
      return on('optionsOpenInterest');
    }

    async function refreshDerivativesData(options) {
      var o = options || {};
      var recovery = !!o.recovery;
      var key = contextKey();
      var candles = selectedCandles(o.candles);
      var q = planQuery(o.days, candles);
      var names = requestedNames();
      var dedicated = dedicatedLoadNeeded();
      var last = store().lastQuery;
      if (!o.force && last && last.interval === q.interval && !dedicated &&
          intake('queryCoversIndicators', last, names) &&
          ((typeof last.timestamp === 'number' && now() - last.timestamp < SHORT_CIRCUIT_MS) ||
            Number(last.days) >= q.days)) {
        align(o.candles && o.candles.length ? o.candles : null);
        return;
      }
      if (exchange() === 'binance' && candles.length && !dedicated && root.KSV_api) {
        var outcome = await runBatched(q, names, candles, recovery, key);
        if (!outcome.fallThrough) return;
      }
      await runPerSeries(q, names, candles, recovery, key);
    }

    async function ensureDerivativesCoverageForCandles(options) {
      var o = options || {};
      var candles = selectedCandles(o.candles);
      if (!candles.length) return;
      if (!o.force && !dedicatedLoadNeeded() &&
          intake('queryHasDerivativeCoverage', { candles: candles })) {
        align(candles);
        return;
      }
      var desired = Number(intake('computeDesiredDerivativesDaysFromCandles', candles)) || 0;
      var minimum = Number(intake('getMinimumDerivativesDaysForTimeframe', timeframe())) || 0;
      await refreshDerivativesData({ days: Math.max(desired, minimum), candles: candles, recovery: !!o.recovery, force: true });
    }

    var liveTimer = null;
    var lastLiveRefreshAt = 0;

    function liveRefreshAllowed() {
      var s = state();
      if (!s.live || !s.live.enabled) return false;
      if (!pageVisible()) return false;
      if (s.market && s.market.recoveryInFlight) return false;
      if (s.replay && s.replay.active) return false;
      return now() - lastLiveRefreshAt >= LIVE_REFRESH_MIN_GAP_MS;
    }

    function scheduleLiveDerivativeRefresh() {
      if (!liveRefreshAllowed()) return;
      if (liveTimer) clearTimeout(liveTimer);
      // The service needs a few seconds to settle the candle that just closed.
      liveTimer = setTimeout(function () {
        liveTimer = null;
        if (!liveRefreshAllowed()) return;
        lastLiveRefreshAt = now();
        refreshDerivativesData({ force: true }).catch(function (err) {
          console.warn('[live-deriv-refresh] failed', err);
        });
      }, LIVE_REFRESH_SETTLE_MS);
    }

    return {
      refreshDerivativesData: refreshDerivativesData,
      ensureDerivativesCoverageForCandles: ensureDerivativesCoverageForCandles,
      scheduleLiveDerivativeRefresh: scheduleLiveDerivativeRefresh,
      finishDerivativesLoading: finishDerivativesLoading
    };
  }

  root.KSV_derivativesRefresh = {
    MODULE_MISSING_TOAST: MODULE_MISSING_TOAST,
    createDerivativesRefresh: createDerivativesRefresh
  };
})(typeof window !== 'undefined' ? window : globalThis);
