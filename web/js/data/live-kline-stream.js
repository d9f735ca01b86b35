// One WebSocket to the exchange's kline stream of the selected market. Every frame becomes a
// LiveCandleUpdate for the series renderers; the stream's reconnect delays are set here.
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  var DEFAULT_STREAM_BASE = 'wss://fstream.binance.com';
  var NEXT_FORM_DELAY_MS = 300;
  var RECONNECT_AFTER_CLOSE_MS = 1500;
  var RETRY_ALL_FAILED_MS = 3000;
  var RETRY_SETUP_FAILED_MS = 2000;

  function streamAddresses(base, name) {
    var b = String(base || DEFAULT_STREAM_BASE).replace(/\/+$/, '');
    return [b + '/market/ws/' + name, b + '/stream?streams=' + name, b + '/ws/' + name];
  }

  function isChartValue(v) {
    var api = global.KSV_api;
    if (api && typeof api.isChartValue === 'function') return api.isChartValue(v);
    return typeof v === 'number' && Number.isFinite(v) && Math.abs(v) <= 90071992547409.91;
  }

  function num(v) {
    if (v === null || v === undefined || v === '') return NaN;
    return Number(v);
  }

  // A kline frame, plain (k at the top) or combined (data.k), to a LiveCandleUpdate; null without kline data.
  function parseKlineMessage(message) {
    var payload = message && typeof message === 'object' && message.data ? message.data : message;
    var k = payload && typeof payload === 'object' ? payload.k : null;
    if (!k || typeof k !== 'object') return null;
    var open = num(k.o);
    var high = num(k.h);
    var low = num(k.l);
    var close = num(k.c);
    var base = num(k.v);
    var quote = num(k.q);
    var volume;
    if (Number.isFinite(quote)) volume = quote;
    else if (Number.isFinite(base) && Number.isFinite(close)) volume = base * close;
    else volume = base;
    var candle = {
      time: Math.floor(num(k.t) / 1000),
      open: open,
      high: high,
      low: low,
      close: close,
      volume: volume,
      baseVolume: base,
    };
    var takerBuy = num(k.Q);
    if (Number.isFinite(takerBuy)) candle.takerBuyQuote = takerBuy;
    // A frame whose prices the chart cannot draw would empty the chart: it is left out.
    if (![open, high, low, close].every(isChartValue)) {
      console.warn('[Live] left out a kline frame with prices the chart cannot draw');
      return null;
    }
    if (!isChartValue(candle.volume)) candle.volume = 0;
    if (!isChartValue(candle.baseVolume)) delete candle.baseVolume;
    if (candle.takerBuyQuote !== undefined && !isChartValue(candle.takerBuyQuote)) delete candle.takerBuyQuote;
    return { candle: candle, isFinal: k.x === true };
  }

  // A candle that arrives while a typed character waits for its frame is applied right after that
  // frame: its repaint (the chart's canvases, in software tens of milliseconds) would otherwise
  // share the frame and hold the character back. The candle lands in the next frame; the cap
  // keeps it from waiting on a window that shows no frames.
  var TYPED_FRAME_CAP_MS = 100;
  var typedFrame = null;
  var afterTyped = [];

  function isTextField(el) {
    if (!el || el.nodeType !== 1) return false;
    if (el.isContentEditable) return true;
    if (el.isContentEditable === undefined && typeof el.closest === 'function' &&
      el.closest('[contenteditable]:not([contenteditable="false"])')) return true;
    var tag = el.tagName;
    if (tag === 'TEXTAREA') return !el.readOnly;
    if (tag !== 'INPUT' || el.readOnly) return false;
    return /^(text|search|email|password|url|tel|number|)$/.test(String(el.type || '').toLowerCase());
  }

  function flushAfterTyped() {
    if (!typedFrame) return;
    clearTimeout(typedFrame.cap);
    typedFrame = null;
    var jobs = afterTyped;
    afterTyped = [];
    for (var i = 0; i < jobs.length; i++) jobs[i]();
  }

  function onTyped(event) {
    if (typedFrame || !isTextField(event.target)) return;
    typedFrame = { cap: setTimeout(flushAfterTyped, TYPED_FRAME_CAP_MS) };
    // A task queued from the frame's callbacks runs once that frame is rendered.
    global.KSV_engineContext.frame(null, function () { setTimeout(flushAfterTyped, 0); });
  }

  var watchingKeys = false;
  function watchTyping() {
    var doc = global.document;
    if (watchingKeys || !doc || typeof doc.addEventListener !== 'function') return;
    watchingKeys = true;
    doc.addEventListener('keydown', onTyped, true);
    doc.addEventListener('input', onTyped, true);
  }

  function afterTypedFrame(job) {
    if (!typedFrame) return false;
    afterTyped.push(job);
    return true;
  }

  // ctx: state, getCurrentSymbol, getTimeframe, getStreamBase, WebSocket, getRenderers (the series
  // renderers instance, absent until built), setLiveCandles, showToast, refreshStatus.
  // Null without the connection helper: the terminal runs on without live updates.
  function createLiveKlineStream(ctx) {
    var C = global.KSV_liveConnection;
    if (!C || typeof C.createLiveConnection !== 'function') return null;
    watchTyping();
    function read(name) {
      try {
        return ctx[name];
      } catch (_) {
        return undefined;
      }
    }
    var call = global.KSV_engineContext.create(ctx, '[live]').invoke;
    function live() {
      var s = read('state');
      if (!s) return null;
      if (!s.live) s.live = { enabled: true, ws: null, reconnectTimer: null, pendingCandles: [], processedCount: 0 };
      return s.live;
    }
    function socketClass() {
      return read('WebSocket') || global.WebSocket;
    }
    function renderers() {
      var r = call('getRenderers');
      return r && typeof r.applyIncomingCandle === 'function' ? r : null;
    }

    // The stream address is read only by connectLive: a retry reconnects to the same stream, as
    // the timeframe select may show a replay episode's timeframe meanwhile.
    var conn = C.createLiveConnection({
      addresses: function () {
        var symbol = String(call('getCurrentSymbol') || constants().SYMBOL || '').toLowerCase();
        var tf = String(call('getTimeframe') || constants().TIMEFRAME || '');
        return streamAddresses(call('getStreamBase'), symbol + '@kline_' + tf);
      },
      open: function (address) {
        var Socket = socketClass();
        return new Socket(address);
      },
      canConnect: function () {
        var l = live();
        return !!l && l.enabled !== false;
      },
      delays: {
        afterOpen: RECONNECT_AFTER_CLOSE_MS,
        nextAddress: NEXT_FORM_DELAY_MS,
        allFailed: RETRY_ALL_FAILED_MS,
        setupFailed: RETRY_SETUP_FAILED_MS,
      },
      onMessage: function (event) { onMessage(event); },
      onSocket: function (ws) {
        var l = live();
        if (l) l.ws = ws;
      },
      onTimer: function (id) {
        var l = live();
        if (l) l.reconnectTimer = id;
      },
      onOpen: function () {
        var l = live();
        if (l) l.lastConnectedAt = Date.now();
        call('refreshStatus');
      },
      onError: function () {
        console.error('[Live][Binance] WebSocket error');
      },
      onClose: function (ev) {
        console.warn('[Live][Binance] WebSocket closed', ev && ev.code, ev && ev.reason, ev && ev.wasClean);
        call('refreshStatus');
      },
      onExhausted: function () {
        console.error('[Live][Binance] All connection candidates failed');
      },
      // A stream closed only to be replaced (a new market, a reload) read live until now: the
      // replacement failed or did not open in time.
      onLost: function () {
        console.warn('[Live][Binance] The replaced stream did not open');
        call('refreshStatus');
      },
      onSetupFailed: function (err) {
        console.error('[Live] connect failed', err);
        call('showToast', 'Failed to start live updates.', 2600);
        call('refreshStatus');
      },
    });

    // {replacing: true}: the stream is reopened right after (a reload), so it is not reported lost.
    function disconnectLive(options) {
      held = [];
      conn.close(options);
    }

    function applyIncomingCandle(update) {
      try {
        var l = live();
        if (!update || !update.candle || !Number.isFinite(update.candle.time) || !l) return;
        var r = renderers();
        if (r) {
          r.applyIncomingCandle(update);
          l.processedCount = (l.processedCount || 0) + 1;
        } else {
          if (!Array.isArray(l.pendingCandles)) l.pendingCandles = [];
          l.pendingCandles.push(update);
        }
        var mc = global.KSV_marketContext;
        if (mc && typeof mc.updateBtcFromState === 'function') mc.updateBtcFromState();
      } catch (err) {
        console.warn('[Live] applyIncomingCandle() error', err);
      }
    }

    // Updates of this stream held behind a typed character's frame; a closed stream drops its own.
    var held = [];
    function applyHeld() {
      var list = held;
      held = [];
      for (var i = 0; i < list.length; i++) applyIncomingCandle(list[i]);
    }

    function onMessage(event) {
      var message;
      try {
        message = JSON.parse(event.data);
      } catch (err) {
        console.warn('[Live][Binance] Failed to parse message', err);
        return;
      }
      var update = parseKlineMessage(message);
      if (!update) return;
      if (held.length) {
        held.push(update);
        return;
      }
      if (afterTypedFrame(applyHeld)) held.push(update);
      else applyIncomingCandle(update);
    }

    function connectLive() {
      held = [];
      conn.connect();
    }

    // Updates that arrived before the renderers existed; with no history yet they become it.
    function flushPendingCandles() {
      var l = live();
      var s = read('state');
      var r = renderers();
      if (!l || !s || !r || !Array.isArray(l.pendingCandles) || !l.pendingCandles.length) return;
      var buffered = l.pendingCandles.slice();
      try {
        if (!s.market.candles || !s.market.candles.length) {
          var candles = buffered
            .map(function (u) { return u && u.candle; })
            .filter(function (c) { return c && Number.isFinite(c.time); })
            .sort(function (a, b) { return a.time - b.time; });
          call('setLiveCandles', candles);
          l.currentCandle = null;
          try {
            if (typeof r.rebuildDerivedSeries === 'function') r.rebuildDerivedSeries({ preserveViewport: false });
          } catch (err) {
            console.warn('[Live] rebuildDerivedSeries failed', err);
          }
        }
      } catch (err) {
        console.warn('[Live] Error while priming candles from buffer', err);
      }
      for (var i = 0; i < buffered.length; i++) {
        try {
          r.applyIncomingCandle(buffered[i]);
          l.processedCount = (l.processedCount || 0) + 1;
        } catch (err) {
          console.warn('[Live] Failed to apply buffered candle', err);
        }
      }
      l.pendingCandles = [];
    }

    function isOpen() {
      var l = live();
      var ws = l && l.ws;
      var Socket = socketClass();
      var OPEN = Socket && Number.isFinite(Socket.OPEN) ? Socket.OPEN : 1;
      return (!!ws && ws.readyState === OPEN) || conn.isLive();
    }

    return {
      connectLive: connectLive,
      disconnectLive: disconnectLive,
      applyIncomingCandle: applyIncomingCandle,
      flushPendingCandles: flushPendingCandles,
      isOpen: isOpen,
    };
  }

  global.KSV_liveKlineStream = {
    streamAddresses: streamAddresses,
    parseKlineMessage: parseKlineMessage,
    createLiveKlineStream: createLiveKlineStream,
  };
})(typeof window !== 'undefined' ? window : globalThis);
