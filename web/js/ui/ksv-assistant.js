// The assistant drawer: access states, the composer, the conversation, chart context and capture,
// the usage meter, saved answers and the own-key provider panel. Transport lives in
// KSV_assistantService and KSV_assistantGateway, the capture's image is composed by KSV_chartImage;
// everything a server sends is shown as text.
(function (global) {
  'use strict';

  var doc = global.document;
  // The text formats, the chart context, the message elements and the markup live in sibling
  // files loaded just before this one; without one of them, what it gives is skipped.
  function fromSibling(name) {
    return global.KSV_engineContext
      ? global.KSV_engineContext.sibling(name, '[KSV_assistant]')
      : function () { return function () { return undefined; }; };
  }
  var createAssistantFormat = fromSibling('KSV_assistantFormat')('createAssistantFormat');
  var createChartContext = fromSibling('KSV_assistantChartContext')('createChartContext');
  var createAssistantMarkup = fromSibling('KSV_assistantMarkup')('createAssistantMarkup');
  var createAssistantMessages = fromSibling('KSV_assistantMessages')('createAssistantMessages');
  function partMember(part, name) {
    return typeof part[name] === 'function' ? part[name] : function () { return undefined; };
  }
  var COUNT_FROM = 3500;
  var REQUEST_LIMIT_MS = 120000;
  var RANGE_REFRESH_MS = 140;
  var SIDE_KEY = 'ksv_assistant_side';
  var DEFAULT_MODEL = 'openrouter/auto';
  var MODEL_PATTERN = /^[a-zA-Z0-9._/-]{3,120}$/;
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var GENERAL_ERROR = 'The assistant could not complete this request. Please try again.';
  var ASK_RANGE = 'Analyze the detected consolidation: observed duration, boundaries, touches, and limitations of the available history.';

  var NOTICES = {
    news: 'Ask about recent crypto headlines. Sources and dates are shown when available; popularity rankings are not provided.',
    chat: 'Ask a question or attach chart context to your message.',
    chart: 'Capture the chart, review it, then ask your question.',
    data: 'Attach a validated snapshot of the selected chart data to your message.',
  };
  var CREDITS = { chat: 1, data: 3, chart: 5 };
  var ICONS = {
    logo: ['M7 2.5l1.3 3.7L12 7.5 8.3 8.8 7 12.5 5.7 8.8 2 7.5l3.7-1.3z'],
    provider: ['M2.5 4h9M2.5 10h9', 'M5 2.5v3M9 8.5v3'],
    side: ['M2 2.5h10v9H2z', 'M6 2.5v9'],
    clear: ['M3 7a4 4 0 1 0 1.2-2.9', 'M3 2.5v2.8h2.8'],
    close: ['M3.5 3.5l7 7M10.5 3.5l-7 7'],
    send: ['M7 11.5v-9', 'M3.5 6L7 2.5 10.5 6'],
    stop: ['M4.5 4.5h5v5h-5z'],
    chevron: ['M4 5.5l3 3 3-3'],
    check: ['M3 7.5l2.5 2.5L11 4.5'],
    copy: ['M5 5h6.5v6.5H5z', 'M9 5V2.5H2.5V9H5'],
    retry: ['M11 7a4 4 0 1 1-1.2-2.9', 'M11 2.5v2.8H8.2'],
    trash: ['M3 4h8M5.5 4V2.5h3V4M4 4l.6 7.5h4.8L10 4'],
  };

  // ---- closure state -------------------------------------------------------------------------
  var built = false;
  var els = {};
  var loginOpener = null;
  var conversationId = newId();
  var messages = [];
  var mode = 'chat';
  var news = false;
  var capture = null; // {image, snapshot}, both or neither
  var pending = null;
  var failed = null;
  var retryPayload = null;
  var controller = null;
  var historyLoads = [];
  var generation = 0;
  var lastOwner = null;
  // The own key: this variable is its only home; it is never copied, stored or shown.
  var ownKey = '';
  var ownModel = DEFAULT_MODEL;
  var keyCheckRunning = false;
  var journalOwner = null;
  var costOverride = null;
  var lastFocus = null;
  var rangeTimer = null;
  var detailsOpen = false;
  var rangeSubscribed = false;

  // ---- small helpers -------------------------------------------------------------------------
  function newId() {
    var c = global.crypto;
    if (c && typeof c.randomUUID === 'function') return c.randomUUID();
    var b = new Uint8Array(16);
    if (c && typeof c.getRandomValues === 'function') c.getRandomValues(b);
    else for (var i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
    b[6] = (b[6] & 15) | 64;
    b[8] = (b[8] & 63) | 128;
    var h = Array.prototype.map.call(b, function (x) { return (x + 256).toString(16).slice(1); }).join('');
    return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
  }
  function actions() { return global.KSV_actions || null; }
  function service() { return global.KSV_assistantService || null; }
  function gateway() { return global.KSV_assistantGateway || null; }
  function analysis() { return global.KSV_assistantAnalysis || null; }
  function fail(text) { return new Error(text); }
  function getState() {
    var a = actions();
    var s = a && typeof a.getState === 'function' ? a.getState() : null;
    return s || {};
  }
  function signedIn() { var u = getState().user; return !!(u && u.isLoggedIn); }
  function storagePolicy() { return global.KSV_storagePolicy || null; }
  function readStoredUser() {
    var p = storagePolicy();
    var u = p ? p.safeStorageGetJson('ksv_user', null) : null;
    return u && typeof u === 'object' ? u : {};
  }
  function ownerKey() {
    var u = getState().user || {};
    var stored = readStoredUser();
    var candidates = [u.id, stored.id, u.email, stored.email, u.displayName];
    var id = '';
    for (var i = 0; i < candidates.length; i++) {
      var v = candidates[i];
      if (v != null && String(v) !== '') { id = String(v); break; }
    }
    return id + ':' + !!u.isLoggedIn;
  }
  function timeframe() {
    var a = actions();
    var sel = a && a.timeframeSelect;
    return (sel && sel.value) || '';
  }
  function chartSymbol() {
    var a = actions();
    var s = a && typeof a.getCurrentSymbol === 'function' ? a.getCurrentSymbol() : null;
    return String(s || (getState().market && getState().market.symbol) || '');
  }
  function exchangeSelect() { return doc.getElementById('exchange'); }
  function dateTime(seconds) {
    var d = new Date(Number(seconds) * 1000);
    return isFinite(d.getTime()) ? d.toLocaleString('en-US') : '';
  }
  function readableDate(value) {
    var d = new Date(value);
    return isFinite(d.getTime()) ? d.toLocaleString('en-US') : String(value == null ? '' : value);
  }
  function price(v) { return Number(v).toLocaleString('en-US', { maximumFractionDigits: 2 }); }
  function isAbort(err, signal) {
    return !!((signal && signal.aborted) || (err && (err.kind === 'abort' || err.name === 'AbortError')));
  }
  function isNetwork(err) {
    return !!(err && (err.kind === 'network' || err.name === 'TypeError'));
  }

  function el(tag, attrs, children) {
    var node = doc.createElement(tag);
    var a = attrs || {};
    Object.keys(a).forEach(function (k) {
      var v = a[k];
      if (v == null || v === false) return;
      if (k === 'text') node.textContent = String(v);
      else if (k === 'class') node.className = v;
      else node.setAttribute(k, v === true ? '' : String(v));
    });
    (children || []).forEach(function (c) { if (c) node.appendChild(typeof c === 'string' ? doc.createTextNode(c) : c); });
    return node;
  }
  function icon(name) {
    var svg = doc.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 14 14');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.4');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    (ICONS[name] || []).forEach(function (d) {
      var p = doc.createElementNS(SVG_NS, 'path');
      p.setAttribute('d', d);
      svg.appendChild(p);
    });
    return svg;
  }
  function iconButton(cls, label, title, name) {
    var b = el('button', { type: 'button', class: 'ka-icon-btn ' + cls, 'aria-label': label, title: title });
    b.appendChild(icon(name));
    return b;
  }
  function show(node, visible) { if (node) node.hidden = !visible; }

  // ---- formatting (ui/assistant-format.js) -----------------------------------------------------
  var formatPart = createAssistantFormat({
    doc: doc, el: el,
  }) || {};
  var formatDuration = partMember(formatPart, 'formatDuration');
  var renderMarkdown = partMember(formatPart, 'renderMarkdown');
  var safeHttpsUrl = partMember(formatPart, 'safeHttpsUrl');

  // ---- chart snapshot and capture (ui/assistant-chart-context.js) ------------------------------
  var chartContextPart = createChartContext({
    doc: doc, actions: actions, analysis: analysis, getState: getState, timeframe: timeframe,
    chartSymbol: chartSymbol, exchangeSelect: exchangeSelect, fail: fail,
  }) || {};
  var intervalSeconds = partMember(chartContextPart, 'intervalSeconds');
  var buildSnapshot = partMember(chartContextPart, 'buildSnapshot');
  var paintStack = partMember(chartContextPart, 'paintStack');

  // ---- range readout ---------------------------------------------------------------------------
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
    if (!built) return;
    var label = news ? 'Recent crypto news' : mode === 'chart' ? 'Chart + screenshot' : mode === 'data' ? 'Chart data' : 'Chat';
    els.contextLabel.textContent = label;
    if (mode === 'chat') {
      els.contextDetail.textContent = news ? 'Recent headlines · last 72 hours' : 'No chart data attached';
      return;
    }
    try {
      if (timeframe() === '1M') throw fail('Monthly candles require calendar-aware detection. Select another timeframe.');
      var captured = mode === 'chart' && capture ? capture.snapshot : null;
      var snap = captured || buildSnapshot(mode === 'data');
      var n = snap.candles.length;
      if (captured) els.contextDetail.textContent = 'Image and data captured · ' + n + ' candles';
      else if (snap.autoExpanded) els.contextDetail.textContent = 'Chart shows ' + snap.visibleCandleCount + ' · analysis includes ' + n + ' candles';
      else els.contextDetail.textContent = (mode === 'chart' ? 'Capture this visible range · ' : 'Visible range · ') + n + ' closed candles';
      readout(snap);
    } catch (err) {
      els.contextDetail.textContent = 'Context unavailable';
      readoutFailure((err && err.message) || 'Analysis unavailable');
    }
  }
  function scheduleRangeRefresh() {
    if (!isOpen() || mode === 'chat' || !signedIn()) return;
    if (rangeTimer) clearTimeout(rangeTimer);
    rangeTimer = setTimeout(function () {
      rangeTimer = null;
      if (isOpen() && mode !== 'chat' && signedIn()) refreshContext();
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

  // ---- attachments and history -----------------------------------------------------------------
  function buildAttachment(m, withNews, context, hasImage) {
    if (withNews) return { label: 'Recent crypto news', detail: 'Headlines · last 72 hours' };
    if (m !== 'data' && m !== 'chart') return null;
    var ctx = context || {};
    var parts = [ctx.symbol || chartSymbol(), ctx.timeframe || timeframe()];
    if (m === 'chart') parts.push(hasImage ? 'Screenshot attached' : 'Screenshot required');
    return { label: m === 'chart' ? 'Chart + screenshot' : 'Chart data', detail: parts.filter(Boolean).join(' · ') };
  }
  function buildHistory(list, budgetFrom) {
    var S = service();
    if (!S || typeof S.buildHistory !== 'function') return [];
    return S.buildHistory(list.map(function (m) { return { role: m.role, content: m.content }; }), { budgetFrom: budgetFrom });
  }

  // ---- access, controls and status -------------------------------------------------------------
  function isOpen() { return !!(els.root && els.root.classList.contains('open')); }
  function loadsRunning() { return historyLoads.length > 0; }
  function setStatus(text) { if (els.status) els.status.textContent = text || ''; }
  function setJournalStatus(text) { if (els.journalStatus) els.journalStatus.textContent = text || ''; }

  function refreshAccess() {
    if (!built) return;
    var signed = signedIn();
    els.root.classList.toggle('is-gated', !signed);
    show(els.gate, !signed);
    els.gateTitle.textContent = signed ? '' : 'Sign in to use the assistant.';
    show(els.compose, signed);
    show(els.provider, signed);
    show(els.clear, signed);
    show(els.notice, signed);
    els.provider.title = !signed ? 'Connect your AI provider' : ownKey ? 'AI provider · OpenRouter' : 'AI provider · KSV';
    if (!signed) {
      show(els.contextBar, false);
      show(els.preview, false);
      els.messages.textContent = '';
      els.rangeValue.textContent = '';
      els.rangeDetails.textContent = '';
      els.rangeEvidence.textContent = '';
      els.usageValue.textContent = 'Sign in required';
      closeProviderPanel(false);
    }
    els.providerStatus.textContent = ownKey ? 'OpenRouter is active for this tab. Disconnect to return to KSV AI.'
      : signed ? 'Connect OpenRouter to use your own provider.' : 'Sign in to use KSV AI or connect your own key.';
    show(els.disconnect, !!ownKey);
  }

  function refreshControls() {
    if (!built) return;
    var running = !!controller;
    var loading = loadsRunning();
    var signed = signedIn();
    var text = els.input.value;
    var canSend = signed && !loading && !!text.trim() && (mode !== 'chart' || !!capture);
    els.send.disabled = running ? false : !canSend;
    els.send.classList.toggle('is-stop', running);
    var label = running ? 'Stop response' : 'Send message';
    els.send.setAttribute('aria-label', label);
    els.send.title = running ? 'Stop response' : 'Send (Enter)';
    if (els.send.getAttribute('data-icon') !== label) {
      els.send.setAttribute('data-icon', label);
      els.send.textContent = '';
      els.send.appendChild(icon(running ? 'stop' : 'send'));
    }
    els.input.readOnly = running;
    els.inputBox.classList.toggle('is-pending', running);
    els.form.setAttribute('aria-busy', running ? 'true' : 'false');
    els.clear.disabled = running || loading;
    els.provider.disabled = running || keyCheckRunning;
    els.keyInput.disabled = running || keyCheckRunning;
    els.modelInput.disabled = running || keyCheckRunning;
    els.connect.disabled = running || keyCheckRunning;
    els.disconnect.disabled = running;
    els.capture.disabled = running;
    var contextLocked = running || loading;
    els.trigger.disabled = contextLocked;
    els.select.disabled = contextLocked;
    els.options.forEach(function (o) { o.disabled = contextLocked; });
    var choice = news ? 'news' : mode;
    els.trigger.classList.toggle('is-active', choice !== 'chat');
    els.options.forEach(function (o) {
      o.setAttribute('aria-pressed', o.getAttribute('data-context-mode') === choice ? 'true' : 'false');
    });
    els.select.value = choice;
    els.mode.textContent = news ? 'Recent crypto news' : mode === 'chart' ? 'Chart image' : mode === 'data' ? 'Chart data' : 'No chart attached';
    els.input.placeholder = mode === 'chat' ? 'Ask KSV Assistant...' : 'Ask about this chart...';
    els.count.textContent = text.length >= COUNT_FROM ? text.length.toLocaleString('en-US') + ' / 4,000' : '';
    show(els.count, text.length >= COUNT_FROM);
    els.notice.textContent = NOTICES[news ? 'news' : mode];
    els.cost.textContent = ownKey ? 'Billed by OpenRouter'
      : costOverride || (CREDITS[mode] + ' KSV credits per request');
    var withContext = signed && (mode !== 'chat' || news);
    show(els.contextBar, withContext);
    els.contextBar.classList.toggle('is-news', news);
    show(els.contextToggle, mode !== 'chat');
    show(els.contextExpanded, mode !== 'chat' && detailsOpen);
    els.contextToggle.setAttribute('aria-expanded', detailsOpen ? 'true' : 'false');
    var toggleLabel = detailsOpen ? 'Collapse context details' : 'Expand context details';
    els.contextToggle.setAttribute('aria-label', toggleLabel);
    els.contextToggle.title = toggleLabel;
    show(els.preview, signed && mode === 'chart');
    show(els.capture, !capture);
    show(els.previewWrap, !!capture);
    if (capture) {
      if (els.previewImg.getAttribute('src') !== capture.image) els.previewImg.src = capture.image;
    } else if (els.previewImg.hasAttribute('src')) {
      els.previewImg.removeAttribute('src');
    }
    els.body.classList.toggle('is-loading', loading);
    show(els.spinner, loading);
    els.messages.setAttribute('aria-busy', loading ? 'true' : 'false');
  }

  function resizeInput() {
    var ta = els.input;
    if (!ta) return;
    ta.style.height = 'auto';
    var h = Math.max(48, Math.min(160, ta.scrollHeight || 0));
    ta.style.height = h + 'px';
    ta.style.overflowY = (ta.scrollHeight || 0) > 160 ? 'auto' : 'hidden';
  }

  // ---- usage meter -----------------------------------------------------------------------------
  function usageLine(period, value, bar) {
    els.usagePeriod.textContent = period;
    els.usageValue.textContent = value;
    show(els.usageBar, !!bar);
    if (bar) {
      els.usageBar.max = bar.max;
      els.usageBar.value = bar.value;
    }
  }
  function showUsage(usage) {
    var S = service();
    var view = S && typeof S.usageView === 'function' ? S.usageView(usage) : null;
    if (!view) { usageLine('This month', 'Usage temporarily unavailable', null); return; }
    usageLine(view.period, view.value, view.bar);
  }
  function checkUsage() {
    if (!built) return;
    if (ownKey) {
      costOverride = null;
      usageLine('Provider', 'OpenRouter · Your account', null);
      refreshControls();
      return;
    }
    if (!signedIn()) {
      usageLine('Account', 'Sign in required', null);
      els.cost.textContent = 'Sign in to use KSV AI';
      return;
    }
    var S = service();
    show(els.usageBar, false);
    els.usageValue.textContent = 'Checking availability...';
    var owner = ownerKey();
    var stale = function () { return owner !== ownerKey() || !signedIn() || !!ownKey; };
    if (!S || typeof S.getUsage !== 'function') {
      usageLine('This month', 'Could not check', null);
      return;
    }
    Promise.resolve().then(function () { return S.getUsage({}); }).then(function (res) {
      if (stale()) return;
      costOverride = null;
      showUsage(res && res.usage);
      refreshControls();
      setStatus('');
    }, function (err) {
      if (stale()) return;
      var view = typeof S.usageFailureView === 'function' ? S.usageFailureView(err) : null;
      if (!view) view = { period: 'This month', value: 'Could not check', cost: 'KSV credits per request', status: GENERAL_ERROR };
      usageLine(view.period, view.value, null);
      costOverride = view.cost || null;
      refreshControls();
      setStatus(view.status);
    });
  }

  // ---- history loads and the journal -----------------------------------------------------------
  function beginLoad() {
    var token = {};
    historyLoads.push(token);
    refreshControls();
    return function end() {
      var i = historyLoads.indexOf(token);
      if (i === -1) return;
      historyLoads.splice(i, 1);
      refreshControls();
      if (!historyLoads.length) scrollToEnd();
    };
  }
  function loadJournal() {
    var S = service();
    if (!signedIn() || !S || typeof S.journalList !== 'function') return;
    var owner = ownerKey();
    if (journalOwner === owner) return;
    journalOwner = owner;
    var end = beginLoad();
    var gen = generation;
    Promise.resolve().then(function () { return S.journalList({}); }).then(function (res) {
      if (owner !== ownerKey() || !signedIn()) return;
      if (gen !== generation) { journalOwner = null; return; }
      setJournalStatus('');
      var records = res && Array.isArray(res.records) ? res.records : [];
      if (!messages.length && records.length && !controller && records[0] && records[0].conversationId) {
        loadConversation(records[0].conversationId, true);
      }
    }, function () {
      if (owner !== ownerKey()) return;
      journalOwner = null;
      setJournalStatus('Private history unavailable. Saving must succeed to keep your messages.');
    }).then(end, end);
  }
  function recordMessages(rec) {
    var answer = rec.answer || {};
    var m = answer.news ? 'chat' : rec.hasImage ? 'chart' : answer.context ? 'data' : 'chat';
    var attachment = buildAttachment(m, !!answer.news, answer.context || rec.snapshot, !!rec.hasImage);
    if (attachment && m === 'chart') attachment.imageId = rec.id;
    return [
      { role: 'user', content: String(rec.message == null ? '' : rec.message), attachment: attachment },
      {
        role: 'assistant', content: String(answer.text == null ? '' : answer.text),
        sources: Array.isArray(answer.sources) ? answer.sources : [], context: answer.context || null,
        news: answer.news || null, incomplete: !!answer.incomplete,
        journal: { saved: true, id: rec.id, receivedAt: rec.receivedAt },
      },
    ];
  }
  function loadConversation(id, onlyIfEmpty) {
    var S = service();
    if (!S || typeof S.journalConversation !== 'function') return;
    generation++;
    var gen = generation;
    var owner = ownerKey();
    var end = beginLoad();
    Promise.resolve().then(function () { return S.journalConversation(id, {}); }).then(function (res) {
      if (gen !== generation || owner !== ownerKey() || !signedIn() || controller || (onlyIfEmpty && messages.length)) return;
      var records = res && Array.isArray(res.records) ? res.records : [];
      conversationId = id;
      messages = [];
      records.forEach(function (rec) { if (rec) messages.push.apply(messages, recordMessages(rec)); });
      render();
      setStatus('');
    }, function (err) {
      if (gen !== generation || owner !== ownerKey()) return;
      setJournalStatus((err && err.message) || 'Saved history is unavailable. Please try again.');
    }).then(end, end);
  }

  // ---- saved-answer actions --------------------------------------------------------------------
  function copyText(text) {
    return global.KSV_clipboard ? global.KSV_clipboard.copyText(text, doc) : Promise.resolve(false);
  }
  function copySaved(message) {
    copyText(message.content).then(function (ok) {
      setStatus(ok ? 'Analysis copied to clipboard.' : 'Could not copy the saved analysis.');
    }, function () { setStatus('Could not copy the saved analysis.'); });
  }
  function deleteSaved(message) {
    var S = service();
    if (controller || !S || typeof S.journalDelete !== 'function') return;
    if (typeof global.confirm === 'function' && !global.confirm('Permanently delete this saved analysis and its original snapshot?')) return;
    var owner = ownerKey();
    Promise.resolve().then(function () { return S.journalDelete(message.journal.id, {}); }).then(function () {
      if (owner !== ownerKey()) return;
      var i = messages.indexOf(message);
      if (i !== -1) {
        var from = i > 0 && messages[i - 1].role === 'user' ? i - 1 : i;
        messages.splice(from, i - from + 1);
      }
      generation++;
      journalOwner = null;
      render();
      setStatus('Saved analysis and snapshot deleted.');
    }, function () {
      if (owner === ownerKey()) setStatus('Could not delete the saved analysis.');
    });
  }
  function retrySaved(message) {
    var S = service();
    if (controller || loadsRunning() || !message.journal || !message.journal.id || !S) return;
    var i = messages.indexOf(message);
    var question = i > 0 ? messages[i - 1] : null;
    if (!question || question.role !== 'user') { setStatus('The original question is unavailable for retry.'); return; }
    var prior = messages.slice(0, i - 1);
    var owner = ownerKey();
    var gen = generation;
    var id = message.journal.id;
    setStatus('Loading the original chart data…');
    Promise.resolve().then(function () { return S.journalRecord(id, {}); }).then(function (res) {
      var rec = res && res.record;
      if (!rec) throw fail('Could not load the saved analysis for retry.');
      if (!rec.hasImage) return { rec: rec, image: null };
      return S.journalImageDataUrl(id, {}).then(function (image) { return { rec: rec, image: image }; });
    }).then(function (got) {
      if (owner !== ownerKey()) return;
      // A send, clear or load since the click owns the composer now; its payload must not be replaced.
      if (gen !== generation || controller || loadsRunning()) return;
      var rec = got.rec;
      var m = rec.mode === 'data' || rec.mode === 'chart' ? rec.mode : 'chat';
      var hadNews = !!(message.news || (rec.answer && rec.answer.news));
      retryPayload = {
        mode: m, includeRecentNews: hadNews, context: rec.snapshot || null, image: got.image,
        history: buildHistory(prior, 'oldest'), requestId: newId(), reuseId: false,
      };
      mode = hadNews ? 'chat' : m;
      news = hadNews && mode === 'chat';
      capture = m === 'chart' && got.image ? { image: got.image, snapshot: rec.snapshot || null } : null;
      els.input.value = question.content;
      refreshControls();
      refreshContext();
      submit();
    }).catch(function (err) {
      if (owner !== ownerKey()) return;
      setStatus((err && err.message) || 'Could not load the saved analysis for retry.');
    });
  }

  // ---- message elements (ui/assistant-messages.js) ---------------------------------------------
  var messagesPart = createAssistantMessages({
    els: els, el: el, iconButton: iconButton, renderMarkdown: renderMarkdown, safeHttpsUrl: safeHttpsUrl,
    dateTime: dateTime, readableDate: readableDate, service: service, openImageDialog: openImageDialog,
    copySaved: copySaved, deleteSaved: deleteSaved, retrySaved: retrySaved,
  }) || {};
  var imagePreview = partMember(messagesPart, 'imagePreview');
  var userArticle = partMember(messagesPart, 'userArticle');
  var assistantArticle = partMember(messagesPart, 'assistantArticle');
  var scrollToEnd = partMember(messagesPart, 'scrollToEnd');

  // ---- rendering -------------------------------------------------------------------------------
  function render() {
    if (!built) return;
    var list = els.messages;
    list.textContent = '';
    if (!signedIn()) return;
    messages.forEach(function (m, i) {
      if (m.role === 'user') list.appendChild(userArticle('', m.attachment, m.content));
      else list.appendChild(assistantArticle(m, i > 0 && messages[i - 1].role === 'user' ? messages[i - 1] : null));
    });
    var owner = ownerKey();
    if (pending && pending.owner === owner) {
      var art = userArticle('ka-message-enter', pending.attachment, pending.message);
      art.appendChild(el('p', { class: 'ka-meta ka-stage', text: pending.stage }));
      list.appendChild(art);
      list.appendChild(el('div', { class: 'ka-thinking', role: 'status' }, [
        el('span', { class: 'ka-thinking-text', text: 'Thinking' }),
        el('span', { class: 'ka-dot' }), el('span', { class: 'ka-dot' }), el('span', { class: 'ka-dot' }),
      ]));
    }
    if (failed && failed.owner === owner) {
      var att = failed.attachment ? Object.assign({}, failed.attachment) : null;
      var box = userArticle('ka-message-failed', att, failed.message);
      box.appendChild(el('p', { class: 'ka-meta ka-failed-reason', text: 'Not completed · ' + failed.reason }));
      var retry = el('button', { type: 'button', class: 'ka-retry', text: 'Retry' });
      retry.addEventListener('click', retryFailed);
      box.appendChild(retry);
      list.appendChild(box);
    }
    scrollToEnd();
  }

  // ---- send, stop and retry --------------------------------------------------------------------
  function setChoice(m, withNews) {
    mode = m;
    news = !!withNews && m === 'chat';
  }
  function dropCapture() {
    capture = null;
  }

  function submit() {
    if (!built || controller || loadsRunning()) return;
    if (!signedIn()) { setStatus('Sign in to use the assistant.'); return; }
    if (checkOwner(false)) refreshAll();
    var payload = retryPayload;
    retryPayload = null;
    var m = payload ? payload.mode : mode;
    var withNews = payload ? !!payload.includeRecentNews : news;
    var message = els.input.value.trim();
    if (!message) return;
    var image = m === 'chart' ? ((payload && payload.image) || (capture && capture.image) || null) : null;
    if (m === 'chart' && !image) { setStatus('Capture and review the chart before sending.'); return; }
    var context = null;
    if (payload) context = payload.context || null;
    else if (m === 'chart') context = capture ? capture.snapshot : null;
    else if (m === 'data') {
      try { context = buildSnapshot(true); } catch (err) { setStatus(err.message); return; }
    }
    var history = payload && Array.isArray(payload.history) ? payload.history : buildHistory(messages.slice(-8), 'newest');
    generation++;
    var requestId = payload && payload.reuseId && payload.requestId ? payload.requestId : newId();
    var ctl = new AbortController();
    controller = ctl;
    var owner = ownerKey();
    var attachment = buildAttachment(m, withNews, context, !!image);
    if (attachment && m === 'chart') attachment.imageSrc = image;
    var usingKey = !!ownKey;
    // A chart answer only makes sense for the chart it was asked about.
    var askedSymbol = context && context.symbol ? String(context.symbol) : null;
    failed = null;
    pending = { mode: m, owner: owner, message: message, attachment: attachment, stage: 'Sending…' };
    els.input.value = '';
    setChoice('chat', false);
    dropCapture();
    detailsOpen = false;
    refreshControls();
    refreshContext();
    render();
    setStatus('');
    var timer = setTimeout(function () { ctl.abort(); }, REQUEST_LIMIT_MS);
    var request = { requestId: requestId, conversationId: conversationId, mode: m, message: message, history: history, context: context || null };
    if (withNews) request.includeRecentNews = true;
    if (m === 'chart') request.image = image;
    pending.stage = usingKey ? 'Preparing OpenRouter request…' : 'Sending to KSV Assistant…';
    render();
    var S = service();
    var G = gateway();
    var call = Promise.resolve().then(function () {
      if (usingKey) {
        if (!G || typeof G.send !== 'function') throw fail(GENERAL_ERROR);
        return G.send(request, { key: ownKey, model: currentModel(), signal: ctl.signal });
      }
      if (!S || typeof S.ask !== 'function') throw fail(GENERAL_ERROR);
      return S.ask(request, { signal: ctl.signal });
    });
    call.then(function (reply) {
      if (ctl.signal.aborted) {
        var stopped = fail('Response stopped');
        stopped.kind = 'abort';
        throw stopped;
      }
      if (reply && reply.failed) {
        var code = reply.error || reply.code || null;
        var e = fail(S && typeof S.errorText === 'function' ? S.errorText(code) : GENERAL_ERROR);
        e.code = code;
        throw e;
      }
      if (!reply || typeof reply.text !== 'string' || !reply.text.trim() || !Array.isArray(reply.sources)) {
        throw fail('AI service is unavailable right now. Please try again later.');
      }
      // Only a change of user makes the answer late: a saved answer deleted meanwhile must not take it along.
      if (owner !== ownerKey() || !signedIn()) { pending = null; render(); return; }
      if (askedSymbol && askedSymbol !== chartSymbol()) {
        pending = null;
        if (!els.input.value) els.input.value = message;
        setStatus('The chart changed before this answer arrived, so it was not added. Ask again about the current chart.');
        return;
      }
      pending = null;
      var att = attachment;
      if (att && m === 'chart' && reply.journal && reply.journal.saved && reply.journal.id != null) {
        att = { label: att.label, detail: att.detail, imageId: reply.journal.id };
      }
      messages.push({ role: 'user', content: message, attachment: att, delivery: usingKey ? 'Sent · OpenRouter' : 'Sent · KSV Assistant' });
      messages.push({
        role: 'assistant', content: reply.text, sources: reply.sources, context: reply.context || null,
        journal: reply.journal || null, news: reply.news || null, incomplete: !!reply.incomplete,
      });
      render();
      if (!usingKey && reply.usage) showUsage(reply.usage);
      var j = reply.journal || {};
      if (reply.incomplete) setStatus('The response was interrupted. Retry to request a complete answer.');
      else if (j.saved) setStatus('Saved to your private history.');
      else if (j.error === 'journal-storage-full') setStatus('Private history is full. Copy any answers you need, then delete saved analyses to free space.');
      else setStatus('Response received, but it could not be saved. Please copy it before refreshing.');
    }).catch(function (err) {
      if (owner !== ownerKey()) return;
      var aborted = isAbort(err, ctl.signal);
      var network = !aborted && isNetwork(err);
      if (!els.input.value) els.input.value = message;
      var reason = aborted ? 'Response stopped' : network ? 'Connection failed' : ((err && err.message) || GENERAL_ERROR);
      var code = err && err.code ? err.code : null;
      failed = {
        owner: owner, requestId: requestId, history: history,
        reuseId: !usingKey && (!code || code === 'request-in-progress'),
        message: message, mode: m, includeRecentNews: withNews, context: context, image: image, reason: reason,
        attachment: attachment,
      };
      setStatus(aborted ? 'Response stopped. You can retry; accepted requests may still count toward usage.'
        : network ? 'Unable to connect to AI service. Check your connection and retry.' : reason);
    }).then(function () {
      clearTimeout(timer);
      if (controller === ctl) controller = null;
      if (pending && pending.owner === owner) pending = null;
      refreshAccess();
      refreshControls();
      render();
      resizeInput();
    });
  }
  function stop() {
    if (controller) controller.abort();
  }
  function retryFailed() {
    if (controller || loadsRunning() || !failed) return;
    var f = failed;
    failed = null;
    retryPayload = {
      mode: f.mode, includeRecentNews: f.includeRecentNews, context: f.context, image: f.image,
      history: f.history, requestId: f.requestId, reuseId: f.reuseId,
    };
    setChoice(f.mode, f.includeRecentNews);
    capture = f.mode === 'chart' && f.image ? { image: f.image, snapshot: f.context } : null;
    els.input.value = f.message;
    refreshControls();
    refreshContext();
    submit();
  }
  function newConversation() {
    if (controller) { setStatus('Wait for the current response before clearing the conversation.'); return; }
    messages = [];
    failed = null;
    retryPayload = null;
    dropCapture();
    generation++;
    conversationId = newId();
    els.input.value = '';
    refreshControls();
    refreshContext();
    render();
    resizeInput();
    setStatus('New conversation. Saved conversations remain in History.');
  }

  // ---- change of user --------------------------------------------------------------------------
  function checkOwner(abortRunning) {
    var key = ownerKey();
    if (lastOwner === null) { lastOwner = key; return false; }
    if (key === lastOwner) return false;
    lastOwner = key;
    if (els.keyInput) els.keyInput.value = '';
    closeProviderPanel(false);
    if (els.input) els.input.value = '';
    setChoice('chat', false);
    messages = [];
    ownKey = '';
    journalOwner = null;
    setJournalStatus('');
    setStatus('');
    historyLoads = [];
    capture = null;
    pending = null;
    failed = null;
    retryPayload = null;
    costOverride = null;
    generation++;
    conversationId = newId();
    if (abortRunning && controller) controller.abort();
    return true;
  }
  function refreshAll() {
    refreshAccess();
    refreshControls();
    refreshContext();
    render();
  }
  function onAuthChanged() {
    if (!built) return;
    var changed = checkOwner(true);
    if (!changed || !isOpen()) { refreshAccess(); refreshControls(); return; }
    refreshAll();
    checkUsage();
    if (signedIn()) loadJournal();
  }

  // ---- context picker --------------------------------------------------------------------------
  function menuOpen() { return !!(els.menu && !els.menu.hidden); }
  function setMenu(open) {
    els.menu.hidden = !open;
    els.trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
  }
  function choose(choice) {
    if (checkOwner(false)) refreshAll();
    var isNews = choice === 'news';
    setChoice(isNews ? 'chat' : (choice === 'data' || choice === 'chart' ? choice : 'chat'), isNews);
    failed = null;
    retryPayload = null;
    detailsOpen = false;
    refreshControls();
    refreshContext();
    render();
  }

  // ---- provider panel --------------------------------------------------------------------------
  function providerOpen() { return !!(els.providerPanel && !els.providerPanel.hidden); }
  function openProviderPanel() {
    els.providerPanel.hidden = false;
    els.provider.setAttribute('aria-expanded', 'true');
    refreshAccess();
    els.keyInput.focus();
  }
  function closeProviderPanel(focusButton) {
    if (!els.providerPanel || els.providerPanel.hidden) return;
    els.providerPanel.hidden = true;
    els.provider.setAttribute('aria-expanded', 'false');
    if (focusButton) els.provider.focus();
  }
  function currentModel() {
    var typed = els.modelInput ? els.modelInput.value.trim() : '';
    return typed || ownModel || DEFAULT_MODEL;
  }
  function validKey(k) {
    var G = gateway();
    if (G && typeof G.validKey === 'function') return !!G.validKey(k);
    return !!k && k.length <= 512 && !/\s/.test(k);
  }
  function validModel(m) {
    var G = gateway();
    if (G && typeof G.validModel === 'function') return !!G.validModel(m);
    return MODEL_PATTERN.test(m);
  }
  function connect(e) {
    if (e) e.preventDefault();
    if (keyCheckRunning || controller) return;
    if (!signedIn()) { els.providerStatus.textContent = 'Sign in to connect your own key.'; return; }
    var key = els.keyInput.value.trim();
    var model = els.modelInput.value.trim() || DEFAULT_MODEL;
    if (!validKey(key) || !validModel(model)) { els.providerStatus.textContent = 'Enter a valid API key and model ID.'; return; }
    var G = gateway();
    if (!G || typeof G.checkKey !== 'function') { els.providerStatus.textContent = 'Could not validate this key with OpenRouter.'; return; }
    keyCheckRunning = true;
    refreshControls();
    els.providerStatus.textContent = 'Checking key with OpenRouter...';
    var owner = ownerKey();
    Promise.resolve().then(function () { return G.checkKey(key, {}); }).then(function () {
      if (owner !== ownerKey() || !signedIn()) return;
      ownKey = key;
      ownModel = model;
      els.keyInput.value = '';
      els.modelInput.value = model;
      refreshAccess();
      refreshContext();
      render();
      checkUsage();
    }, function (err) {
      if (owner !== ownerKey()) return;
      els.providerStatus.textContent = isNetwork(err) || (err && err.kind === 'timeout')
        ? 'Unable to reach OpenRouter. Check your connection and try again.'
        : (err && err.message) || 'Could not validate this key with OpenRouter.';
    }).then(function () {
      keyCheckRunning = false;
      refreshControls();
    });
  }
  function disconnect() {
    if (controller) return;
    ownKey = '';
    refreshAccess();
    checkUsage();
    refreshContext();
    render();
    refreshControls();
  }
  function focusables(root) {
    return Array.prototype.filter.call(root.querySelectorAll('input, button, select, textarea'), function (n) {
      return !n.disabled && !n.hidden && !(n.closest && n.closest('[hidden]'));
    });
  }

  // ---- image dialog ----------------------------------------------------------------------------
  function openImageDialog(src) {
    if (!els.dialog || !src) return;
    els.dialogImg.src = src;
    els.dialog.hidden = false;
    els.dialogClose.focus();
  }
  function closeImageDialog() {
    if (!els.dialog || els.dialog.hidden) return;
    els.dialog.hidden = true;
    els.dialogImg.removeAttribute('src');
  }

  // ---- capture ---------------------------------------------------------------------------------
  function takeCapture() {
    if (controller || !signedIn()) return;
    var owner = ownerKey();
    els.capture.disabled = true;
    // After a frame, so the click paints before the stack is read and encoded.
    global.KSV_engineContext.frame(null, function () {
      try {
        // Closing the drawer discards the capture, also one still waiting for its frame.
        if (owner !== ownerKey() || mode !== 'chart' || !isOpen()) return;
        var image = paintStack();
        var snapshot = buildSnapshot(false);
        capture = { image: image, snapshot: snapshot };
        refreshControls();
        refreshContext();
        setStatus('Price and visible indicators captured. Review the image before sending.');
      } catch (err) {
        setStatus((err && err.message) || 'Could not capture this chart.');
      } finally {
        refreshControls();
      }
    });
  }

  // ---- open, close, side, placement ------------------------------------------------------------
  function placeFloating() {
    if (!els.root || !els.root.hasAttribute('data-floating')) return;
    var wide = (global.innerWidth || 0) > 768;
    if (!wide) {
      els.root.style.top = '';
      els.root.style.bottom = '';
      return;
    }
    var bar = doc.querySelector('.topbar');
    var foot = doc.querySelector('.footer');
    var top = bar ? bar.getBoundingClientRect().bottom : 48;
    var bottom = foot ? (global.innerHeight || 0) - foot.getBoundingClientRect().top : 40;
    els.root.style.top = Math.max(0, top) + 'px';
    els.root.style.bottom = Math.max(0, bottom) + 'px';
  }
  function open() {
    if (!build()) return;
    if (isOpen()) return;
    lastFocus = doc.activeElement;
    var a = actions();
    if (a && typeof a.closeAllPopovers === 'function') a.closeAllPopovers();
    if (a && typeof a.closeAllDrawers === 'function') a.closeAllDrawers();
    checkOwner(false);
    els.root.hidden = false;
    els.root.classList.add('open');
    els.root.setAttribute('aria-hidden', 'false');
    var btn = doc.getElementById('btnKsvAssistant');
    if (btn) btn.setAttribute('aria-expanded', 'true');
    subscribeRange();
    refreshAccess();
    refreshControls();
    refreshContext();
    if (signedIn()) {
      render();
      checkUsage();
      loadJournal();
    } else {
      checkUsage();
    }
    tabbar();
    els.close.focus();
    placeFloating();
  }
  function close(restore) {
    if (!built || !isOpen()) return;
    var focusInside = els.root.contains(doc.activeElement);
    els.root.classList.remove('open');
    els.root.hidden = true;
    els.root.setAttribute('aria-hidden', 'true');
    var btn = doc.getElementById('btnKsvAssistant');
    if (btn) btn.setAttribute('aria-expanded', 'false');
    setMenu(false);
    closeProviderPanel(false);
    closeImageDialog();
    dropCapture();
    refreshControls();
    tabbar();
    if (restore !== false && focusInside && lastFocus && typeof lastFocus.focus === 'function' && lastFocus !== doc.body) {
      try { lastFocus.focus(); } catch (_) { /* the element may be gone */ }
    }
  }
  function toggle() {
    if (isOpen()) close(true);
    else open();
  }
  function tabbar() {
    var ui = global.KSV_ui;
    if (ui && typeof ui.updateTabbarActive === 'function') {
      try { ui.updateTabbarActive(); } catch (_) { /* the tab bar is optional */ }
    }
  }
  function readSide() {
    var p = storagePolicy();
    return p && p.safeStorageGet(SIDE_KEY) === 'left' ? 'left' : 'right';
  }
  function applySide(side) {
    els.root.classList.toggle('dock-left', side === 'left');
    els.root.classList.toggle('dock-right', side !== 'left');
    var label = side === 'left' ? 'Move to right side' : 'Move to left side';
    els.side.setAttribute('aria-label', label);
    els.side.title = label;
  }
  function flipSide() {
    var side = els.root.classList.contains('dock-left') ? 'right' : 'left';
    applySide(side);
    var p = storagePolicy();
    if (p) p.safeStorageSet(SIDE_KEY, side);
    placeFloating();
  }
  function signIn() {
    close(false);
    var a = actions();
    var opener = loginOpener || (a && a.openLoginModal);
    if (typeof opener === 'function') { opener(); return; }
    var btn = doc.getElementById('loginBtnTopbar');
    if (btn) btn.click();
  }

  // ---- building (ui/assistant-markup.js) -------------------------------------------------------
  var markupPart = createAssistantMarkup({
    els: els, el: el, icon: icon, iconButton: iconButton, imagePreview: imagePreview,
    DEFAULT_MODEL: DEFAULT_MODEL,
  }) || {};
  var buildMarkup = partMember(markupPart, 'buildMarkup');

  function wire() {
    els.provider.addEventListener('click', function () {
      if (providerOpen()) closeProviderPanel(true);
      else openProviderPanel();
    });
    els.side.addEventListener('click', flipSide);
    els.clear.addEventListener('click', newConversation);
    els.close.addEventListener('click', function () { close(true); });
    els.start.addEventListener('click', signIn);
    els.providerForm.addEventListener('submit', connect);
    els.disconnect.addEventListener('click', disconnect);
    els.providerClose.addEventListener('click', function () { closeProviderPanel(true); });
    els.modelInput.addEventListener('input', function () {
      if (ownKey) ownModel = els.modelInput.value.trim() || DEFAULT_MODEL;
    });
    els.providerPanel.addEventListener('keydown', function (e) {
      if (e.key !== 'Tab') return;
      var list = focusables(els.providerPanel);
      if (!list.length) return;
      var i = list.indexOf(doc.activeElement);
      var next = e.shiftKey ? (i <= 0 ? list.length - 1 : i - 1) : (i === -1 || i === list.length - 1 ? 0 : i + 1);
      e.preventDefault();
      list[next].focus();
    });
    var outside = global.KSV_outsideClick;
    if (outside && typeof outside.register === 'function') {
      var rank = outside.RANK && outside.RANK.popover;
      outside.register({
        id: 'assistant-provider', rank: rank, capture: true, root: els.providerPanel, triggers: els.provider,
        isOpen: providerOpen, close: function () { closeProviderPanel(false); },
      });
      var closeMenu = function () { setMenu(false); };
      outside.register({ id: 'assistant-context', rank: rank, capture: true, root: els.picker, isOpen: menuOpen, close: closeMenu });
      outside.register({ id: 'assistant-context', rank: rank, on: 'click', root: els.picker, isOpen: menuOpen, close: closeMenu });
    }

    els.contextToggle.addEventListener('click', function () {
      detailsOpen = !detailsOpen;
      refreshControls();
    });
    els.rangeInspect.addEventListener('click', refreshContext);
    els.rangeAsk.addEventListener('click', function () {
      if (controller) return;
      els.input.value = ASK_RANGE;
      refreshControls();
      resizeInput();
      els.input.focus();
    });
    els.trigger.addEventListener('click', function (e) {
      e.stopPropagation();
      setMenu(!menuOpen());
    });
    els.options.forEach(function (o) {
      o.addEventListener('click', function (e) {
        e.stopPropagation();
        choose(o.getAttribute('data-context-mode'));
        setMenu(false);
        els.trigger.focus();
      });
    });
    els.select.addEventListener('change', function () { choose(els.select.value); });
    els.capture.addEventListener('click', takeCapture);
    els.previewRemove.addEventListener('click', function () {
      dropCapture();
      refreshControls();
      refreshContext();
    });

    els.input.addEventListener('input', function () {
      refreshControls();
      resizeInput();
    });
    els.input.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' || e.shiftKey || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      if (!controller && !els.send.disabled) submit();
    });
    els.form.addEventListener('submit', function (e) {
      e.preventDefault();
      submit();
    });
    els.send.addEventListener('click', function (e) {
      if (!controller) return;
      e.preventDefault();
      stop();
    });

    els.root.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape' && e.key !== 'Esc') return;
      e.preventDefault();
      e.stopPropagation();
      if (providerOpen()) { closeProviderPanel(true); return; }
      if (menuOpen()) { setMenu(false); els.trigger.focus(); return; }
      close(true);
    });
    els.dialog.addEventListener('click', function (e) {
      if (e.target === els.dialog) closeImageDialog();
    });
    els.dialogClose.addEventListener('click', closeImageDialog);
    els.dialog.addEventListener('keydown', function (e) {
      if (e.key !== 'Escape' && e.key !== 'Esc') return;
      e.preventDefault();
      e.stopPropagation();
      closeImageDialog();
    });

    var btn = doc.getElementById('btnKsvAssistant');
    if (btn) {
      btn.addEventListener('click', function (e) {
        e.stopPropagation();
        toggle();
      });
    }
    var keys = global.KSV_keyDispatch;
    var altA = function (e) {
      if (!e.altKey || e.ctrlKey || e.metaKey) return false;
      if (!(e.code === 'KeyA' || String(e.key || '').toLowerCase() === 'a')) return false;
      if (!e.repeat) toggle();
      return true;
    };
    if (keys && typeof keys.register === 'function') {
      keys.register({ id: 'assistant', rank: keys.RANK.drawer, onKey: altA });
      keys.register({
        id: 'assistant-image', rank: keys.RANK.dialog,
        isActive: function () { return !!(els.dialog && !els.dialog.hidden); },
        onEscape: function () { closeImageDialog(); return true; },
      });
    } else {
      doc.addEventListener('keydown', function (e) {
        var t = e.target;
        var tag = String((t && t.tagName) || '').toLowerCase();
        if (e.defaultPrevented || tag === 'input' || tag === 'textarea' || tag === 'select' || (t && t.isContentEditable)) return;
        if (altA(e)) e.preventDefault();
      });
    }
    global.addEventListener('ksv:auth-changed', onAuthChanged);
    global.addEventListener('resize', placeFloating);
  }

  function build() {
    if (built) return true;
    if (!doc || !actions()) return false;
    var root = buildMarkup();
    if (!root) return false;
    var main = doc.querySelector('.main');
    if (main) main.appendChild(root);
    else {
      root.setAttribute('data-floating', '');
      doc.body.appendChild(root);
    }
    doc.body.appendChild(els.dialog);
    applySide(readSide());
    built = true;
    wire();
    lastOwner = ownerKey();
    refreshAccess();
    refreshControls();
    return true;
  }

  function init(options) {
    var o = options || {};
    if (typeof o.openLoginModal === 'function') loginOpener = o.openLoginModal;
    if (!build()) return;
    var wanted = false;
    try { wanted = new URLSearchParams(global.location.search).get('assistant') === '1'; } catch (_) { wanted = false; }
    if (wanted) open();
  }

  global.KSV_assistant = {
    init: init,
    open: open,
    close: close,
    formatDuration: formatDuration,
  };
})(typeof window !== 'undefined' ? window : globalThis);
