// The assistant's context bar and range readout: what the chosen context attaches, and the
// consolidation range the analysis finds in the visible chart, refreshed as the chart's range moves.
(function (global) {
  'use strict';

  var RANGE_REFRESH_MS = 140;

  // h: the drawer's elements, its view of the drawer's state (read when a refresh runs), the chart
  // context and the texts it shows.
  function createRangeReadout(h) {
    var els = h.els, view = h.view, actions = h.actions, analysis = h.analysis, fail = h.fail,
      signedIn = h.signedIn, isOpen = h.isOpen, timeframe = h.timeframe, intervalSeconds = h.intervalSeconds,
      buildSnapshot = h.buildSnapshot, formatDuration = h.formatDuration, price = h.price, dateTime = h.dateTime;
    var rangeTimer = null;
    var rangeSubscribed = false;

    function readoutFailure(text) {
      if (!els.rangeValue) return;
      els.rangeValue.textContent = 'Analysis unavailable';
      els.rangeDetails.textContent = text;
      els.rangeEvidence.textContent = '';
    }
    function readout(snapshot) {
      var A = analysis();
      if (!A || typeof A.detectConsolidation !== 'function') throw fail('Analysis unavailable');
      var r = A.detectConsolidation(snapshot.candles, { intervalSeconds: intervalSeconds(snapshot.timeframe) });
      if (r.detected) {
        els.rangeValue.textContent = (r.startCensored ? 'At least ' : '') + formatDuration(r.durationSeconds);
        els.rangeDetails.textContent = '$' + price(r.lower) + ' – $' + price(r.upper) + ' · ' + Number(r.widthPct).toFixed(2)
          + '% width · ' + r.candleCount + ' closed candles';
        els.rangeEvidence.textContent = 'Observed from ' + dateTime(r.startTime) + '. '
          + (r.startCensored ? 'The actual start may precede the loaded history. ' : '')
          + (r.stale ? 'The latest observation is old. ' : '')
          + (r.excludedGap ? 'History before a data gap was excluded. ' : '')
          + 'Heuristic range-v1, not a prediction.';
      } else {
        els.rangeValue.textContent = 'No supported range';
        els.rangeDetails.textContent = r.reason === 'insufficient-contiguous-history'
          ? 'Need at least 32 continuous closed candles.'
          : 'The selected history does not meet the range criteria.';
        els.rangeEvidence.textContent = 'Heuristic range-v1. No duration is inferred from an unsupported range.';
      }
    }

    function refreshContext() {
      if (!view.built) return;
      var label = view.news ? 'Recent crypto news' : view.mode === 'chart' ? 'Chart + screenshot' : view.mode === 'data' ? 'Chart data' : 'Chat';
      els.contextLabel.textContent = label;
      if (view.mode === 'chat') {
        els.contextDetail.textContent = view.news ? 'Recent headlines · last 72 hours' : 'No chart data attached';
        return;
      }
      try {
        if (timeframe() === '1M') throw fail('Monthly candles require calendar-aware detection. Select another timeframe.');
        var captured = view.mode === 'chart' && view.capture ? view.capture.snapshot : null;
        var snap = captured || buildSnapshot(view.mode === 'data');
        var n = snap.candles.length;
        if (captured) els.contextDetail.textContent = 'Image and data captured · ' + n + ' candles';
        else if (snap.autoExpanded) els.contextDetail.textContent = 'Chart shows ' + snap.visibleCandleCount + ' · analysis includes ' + n + ' candles';
        else els.contextDetail.textContent = (view.mode === 'chart' ? 'Capture this visible range · ' : 'Visible range · ') + n + ' closed candles';
        readout(snap);
      } catch (err) {
        els.contextDetail.textContent = 'Context unavailable';
        readoutFailure((err && err.message) || 'Analysis unavailable');
      }
    }
    function scheduleRangeRefresh() {
      if (!isOpen() || view.mode === 'chat' || !signedIn()) return;
      if (rangeTimer) clearTimeout(rangeTimer);
      rangeTimer = setTimeout(function () {
        rangeTimer = null;
        if (isOpen() && view.mode !== 'chat' && signedIn()) refreshContext();
      }, RANGE_REFRESH_MS);
    }
    function subscribeRange() {
      if (rangeSubscribed) return;
      var a = actions();
      var chart = a && a.mainChart;
      try {
        var ts = chart && typeof chart.timeScale === 'function' ? chart.timeScale() : null;
        if (ts && typeof ts.subscribeVisibleLogicalRangeChange === 'function') {
          ts.subscribeVisibleLogicalRangeChange(scheduleRangeRefresh);
          rangeSubscribed = true;
        }
      } catch (_) { /* without a chart the context refreshes on the other triggers */ }
    }

    return { refreshContext: refreshContext, subscribeRange: subscribeRange };
  }

  global.KSV_assistantRange = { createRangeReadout: createRangeReadout };
})(typeof window !== 'undefined' ? window : globalThis);
