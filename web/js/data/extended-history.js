/* Pre-2019 history for BTCUSDT on 1d, 1w and 1M. The exchange's perpetual history begins in
   September 2019; once paging reaches that start a button on the price chart offers the maker's
   older daily source, which then serves every further backward page of those timeframes. */
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  const STORAGE_KEY = 'ksv_extended_history_enabled';
  const EXTENDED_TIMEFRAMES = { '1d': true, '1w': true, '1M': true };
  const SYMBOL = 'BTCUSDT';
  const REQUEST_TIMEOUT_MS = 20000;
  const LAST_PAGE_ROWS = 100;
  const OFFSCREEN_MARGIN_PX = 50;
  const TOAST_MS = 3000;

  function isFiniteNumber(v) {
    return typeof v === 'number' && Number.isFinite(v);
  }

  function isExtendedTimeframe(tf) {
    return Object.prototype.hasOwnProperty.call(EXTENDED_TIMEFRAMES, String(tf));
  }

  // Whether the button may be offered: paging has ended on the exchange's own history.
  function shouldShowButton({ hasMore, extendedSource, timeframe, symbol }) {
    return hasMore === false && !extendedSource && isExtendedTimeframe(timeframe)
      && String(symbol || '').toUpperCase() === SYMBOL;
  }

  function isSuperseded(err) {
    const ch = global.KSV_candleHistory;
    if (ch && typeof ch.isSuperseded === 'function') return ch.isSuperseded(err);
    return !!(err && (err.superseded || err.message === 'Superseded market request'));
  }

  function createExtendedHistory(ctx) {
    ctx = ctx || {};
    let boundaryTime = null;

    function read(name) {
      try {
        const v = ctx[name];
        return v === undefined ? null : v;
      } catch (_) {
        return null;
      }
    }
    function call(name, ...args) {
      const fn = read(name);
      if (typeof fn !== 'function') return undefined;
      return fn(...args);
    }
    function element(id) {
      const d = global.document;
      return d ? d.getElementById(id) : null;
    }
    function getState() {
      return read('state');
    }
    function symbol() {
      return String(call('getCurrentSymbol') || SYMBOL).toUpperCase();
    }
    function timeframe() {
      const tf = call('getTimeframe');
      if (tf) return String(tf);
      const sel = element('timeframe');
      return sel && sel.value ? String(sel.value) : constants().TIMEFRAME;
    }
    function toast(message) {
      try {
        call('showToast', message, TOAST_MS);
      } catch (_) { /* no toast element */ }
    }
    function setStatus(text, args) {
      try {
        if (args && typeof args.showStatus === 'function') args.showStatus(text);
        else call('showStatus', text);
      } catch (_) { /* no status line */ }
    }
    function storage() {
      return read('storage') || global.KSV_storagePolicy || null;
    }

    function hideLine() {
      const line = element('extendedHistoryLine');
      if (line) line.style.display = 'none';
    }

    function updateExtendedHistoryButtonVisibility() {
      const btn = element('extendedHistoryBtn');
      const state = getState();
      const history = (state && state.history) || {};
      const show = shouldShowButton({
        hasMore: history.hasMore, extendedSource: history.extendedSource, timeframe: timeframe(), symbol: symbol(),
      });
      hideLine();
      if (!btn) return;
      btn.style.display = show ? 'flex' : 'none';
      if (!show) return;
      const list = state && state.market && Array.isArray(state.market.candles) ? state.market.candles : [];
      boundaryTime = list.length && isFiniteNumber(list[0].time) ? list[0].time : null;
      positionExtendedHistoryButton();
    }

    function positionExtendedHistoryButton() {
      const btn = element('extendedHistoryBtn');
      const container = element('chartMain');
      const chart = read('mainChart');
      if (!btn || btn.style.display !== 'flex' || boundaryTime === null || !container) return;
      const line = element('extendedHistoryLine');
      let x = null;
      try {
        x = chart ? chart.timeScale().timeToCoordinate(boundaryTime) : null;
      } catch (_) {
        x = null;
      }
      if (!isFiniteNumber(x)) {
        btn.style.visibility = 'hidden';
        if (line) line.style.display = 'none';
        return;
      }
      const rect = container.getBoundingClientRect();
      const clampedX = Math.min(rect.width, Math.max(0, x));
      const visible = !(x < -OFFSCREEN_MARGIN_PX || x > rect.width + OFFSCREEN_MARGIN_PX);
      const left = rect.left + clampedX;
      const centreY = rect.top + rect.height / 2;
      btn.style.visibility = visible ? 'visible' : 'hidden';
      btn.style.left = left + 'px';
      btn.style.top = centreY + 'px';
      if (!line) return;
      const splitter = element('splitter');
      if (!visible || !splitter) {
        line.style.display = 'none';
        return;
      }
      const splitterTop = splitter.getBoundingClientRect().top;
      let end = splitterTop;
      const panels = global.document.querySelectorAll('.panel');
      for (let i = panels.length - 1; i >= 0; i -= 1) {
        if (panels[i].style.display !== 'none') {
          end = panels[i].getBoundingClientRect().bottom;
          break;
        }
      }
      const viewportH = global.innerHeight;
      if (isFiniteNumber(viewportH)) end = Math.min(end, viewportH);
      const start = Math.max(centreY, splitterTop);
      line.style.display = 'block';
      line.style.left = left + 'px';
      line.style.top = start + 'px';
      line.style.height = Math.max(0, end - start) + 'px';
    }

    async function onButtonClick() {
      const state = getState();
      if (!state) return;
      if (!state.history) state.history = {};
      state.history.extendedSource = true;
      state.history.hasMore = true;
      // A failed write makes the choice last for this page only.
      const s = storage();
      if (s && typeof s.safeStorageSet === 'function') s.safeStorageSet(STORAGE_KEY, '1');
      toast('Loading historical data from 2011...');
      const btn = element('extendedHistoryBtn');
      if (btn) btn.style.display = 'none';
      hideLine();
      try {
        await call('maybeLoadMoreHistory', { force: true });
      } catch (_) { /* the pager reports its own failures */ }
    }

    function bindButton() {
      const btn = element('extendedHistoryBtn');
      if (!btn || btn.__ksvExtendedBound) return;
      btn.__ksvExtendedBound = true;
      btn.addEventListener('click', (e) => {
        e.preventDefault();
        onButtonClick();
      });
    }

    function timedFetch(url) {
      const fetchFn = read('fetch') || global.fetch;
      const opts = { cache: 'no-store' };
      let timer = null;
      if (typeof global.AbortController === 'function') {
        const controller = new global.AbortController();
        opts.signal = controller.signal;
        timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
      }
      return Promise.resolve(fetchFn(url, opts)).finally(() => {
        if (timer) clearTimeout(timer);
      });
    }

    function buildUrl(params) {
      const api = global.KSV_api;
      if (api && typeof api.buildServerlessUrl === 'function') return api.buildServerlessUrl('bitcoin-kline', params);
      const q = new URLSearchParams();
      for (const [k, v] of Object.entries(params)) q.set(k, String(v));
      return '/api/market/bitcoin-kline?' + q.toString();
    }

    // One backward page from the older source. Errors end paging and come back as an empty
    // page, except a superseded request, which belongs to the load that replaced it.
    async function fetchExtendedHistoryPage(args) {
      const a = args || {};
      const silent = !!a.silent;
      const state = getState() || {};
      const tf = timeframe();
      if (!silent) setStatus('Loading historical data (2010-2019)...', a);
      try {
        const url = buildUrl({ interval: tf, days: 500, limit: 1000, to: Math.floor(a.endTimeSec) });
        const res = await timedFetch(url);
        if (!(res.status >= 200 && res.status < 300)) throw new Error('HTTP ' + res.status);
        const body = await res.json();
        if (typeof a.assertRequestCurrent === 'function') a.assertRequestCurrent();
        const rows = Array.isArray(body) ? body : [];
        const ch = global.KSV_candleHistory || {};
        const normalized = typeof ch.normalizeCandlesAscUnique === 'function' ? ch.normalizeCandlesAscUnique(rows) : [];
        const split = typeof ch.splitConfirmedAndLiveCandles === 'function'
          ? ch.splitConfirmedAndLiveCandles(normalized, tf)
          : { confirmedCandles: normalized, liveCandle: null };
        if (state.live) state.live.currentCandle = split.liveCandle;
        if (rows.length < LAST_PAGE_ROWS) {
          if (state.history) state.history.hasMore = false;
          updateExtendedHistoryButtonVisibility();
        }
        if (!silent) setStatus('Ready', a);
        return split.confirmedCandles;
      } catch (err) {
        if (isSuperseded(err)) throw err;
        console.error('[extended-history] bitcoin-kline fetch failed:', err);
        if (!silent) {
          toast('Failed to load extended history. Stopping scroll.');
          setStatus('Error', a);
        }
        if (state.history) state.history.hasMore = false;
        return [];
      }
    }

    return {
      updateExtendedHistoryButtonVisibility,
      positionExtendedHistoryButton,
      fetchExtendedHistoryPage,
      onButtonClick,
      bindButton,
      getBoundaryTime: () => boundaryTime,
    };
  }

  // The page's own instance reads the controller through its published facade.
  function actions() {
    return global.KSV_actions || {};
  }
  const pageInstance = createExtendedHistory({
    get state() {
      const a = actions();
      if (typeof a.getState === 'function') return a.getState();
      return global.KSV_state ? global.KSV_state.state : null;
    },
    get mainChart() {
      return actions().mainChart || null;
    },
    getCurrentSymbol: () => (typeof actions().getCurrentSymbol === 'function' ? actions().getCurrentSymbol() : null),
    getTimeframe: () => {
      const sel = actions().timeframeSelect;
      return sel && sel.value ? sel.value : null;
    },
    showToast: (m, ms) => (typeof actions().showToast === 'function' ? actions().showToast(m, ms) : undefined),
    showStatus: (text) => (typeof actions().showStatus === 'function' ? actions().showStatus(text) : undefined),
    maybeLoadMoreHistory: (o) => (typeof actions().maybeLoadMoreHistory === 'function' ? actions().maybeLoadMoreHistory(o) : undefined),
  });

  global.KSV_extendedHistory = Object.assign({
    STORAGE_KEY,
    createExtendedHistory,
    shouldShowButton,
    isExtendedTimeframe,
  }, pageInstance);

  if (global.document) {
    if (global.document.readyState === 'loading') {
      global.document.addEventListener('DOMContentLoaded', () => pageInstance.bindButton());
    } else {
      pageInstance.bindButton();
    }
  }
})(typeof window !== 'undefined' ? window : globalThis);
