// The assistant drawer: access states, the composer, the conversation, chart context and capture,
// the usage meter, saved answers and the own-key provider panel. Transport lives in
// KSV_assistantService and KSV_assistantGateway, the capture's image is composed by KSV_chartImage;
// everything a server sends is shown as text.
(function (global) {
  'use strict';

  var doc = global.document;
  // The small helpers, the text formats, the chart context, the range readout, the message
  // elements, the markup and the wiring live in sibling files loaded just before this one; without
  // one of them, what it gives is skipped.
  function fromSibling(name) {
    return global.KSV_engineContext
      ? global.KSV_engineContext.sibling(name, '[KSV_assistant]')
      : function () { return function () { return undefined; }; };
  }
  var helper = fromSibling('KSV_assistantHelpers');
  var newId = helper('newId'), actions = helper('actions'), service = helper('service'), gateway = helper('gateway'),
    analysis = helper('analysis'), fail = helper('fail'), getState = helper('getState'), signedIn = helper('signedIn'),
    storagePolicy = helper('storagePolicy'), ownerKey = helper('ownerKey'), timeframe = helper('timeframe'),
    chartSymbol = helper('chartSymbol'), exchangeSelect = helper('exchangeSelect'), dateTime = helper('dateTime'),
    readableDate = helper('readableDate'), price = helper('price'), isAbort = helper('isAbort'),
    isNetwork = helper('isNetwork'), el = helper('el'), icon = helper('icon'), iconButton = helper('iconButton'),
    show = helper('show');
  var createAssistantFormat = fromSibling('KSV_assistantFormat')('createAssistantFormat');
  var createChartContext = fromSibling('KSV_assistantChartContext')('createChartContext');
  var createRangeReadout = fromSibling('KSV_assistantRange')('createRangeReadout');
  var createAssistantMarkup = fromSibling('KSV_assistantMarkup')('createAssistantMarkup');
  var createAssistantMessages = fromSibling('KSV_assistantMessages')('createAssistantMessages');
  var createAssistantWiring = fromSibling('KSV_assistantWiring')('createAssistantWiring');
  function partMember(part, name) {
    return typeof part[name] === 'function' ? part[name] : function () { return undefined; };
  }
  var COUNT_FROM = 3500;
  var REQUEST_LIMIT_MS = 120000;
  var SIDE_KEY = 'ksv_assistant_side';
  var DEFAULT_MODEL = 'openrouter/auto';
  var MODEL_PATTERN = /^[a-zA-Z0-9._/-]{3,120}$/;
  var GENERAL_ERROR = 'The assistant could not complete this request. Please try again.';

  var NOTICES = {
    news: 'Ask about recent crypto headlines. Sources and dates are shown when available; popularity rankings are not provided.',
    chat: 'Ask a question or attach chart context to your message.',
    chart: 'Capture the chart, review it, then ask your question.',
    data: 'Attach a validated snapshot of the selected chart data to your message.',
  };
  var CREDITS = { chat: 1, data: 3, chart: 5 };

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
  var detailsOpen = false;

  // What the sibling parts read of the drawer's state, at the moment they read it.
  var view = {
    get built() { return built; },
    get mode() { return mode; },
    get news() { return news; },
    get capture() { return capture; },
    get running() { return !!controller; },
  };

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

  // ---- range readout (ui/assistant-range.js) ---------------------------------------------------
  var rangePart = createRangeReadout({
    els: els, view: view, actions: actions, analysis: analysis, fail: fail, signedIn: signedIn, isOpen: isOpen,
    timeframe: timeframe, intervalSeconds: intervalSeconds, buildSnapshot: buildSnapshot,
    formatDuration: formatDuration, price: price, dateTime: dateTime,
  }) || {};
  var refreshContext = partMember(rangePart, 'refreshContext');
  var subscribeRange = partMember(rangePart, 'subscribeRange');

  // ---- attachments and history -----------------------------------------------------------------
  function symbolLabel(s) { var F = global.KSV_fmt; return F && typeof F.symbolLabel === 'function' ? F.symbolLabel(s) : String(s); }
  function buildAttachment(m, withNews, context, hasImage) {
    if (withNews) return { label: 'Recent crypto news', detail: 'Headlines · last 72 hours' };
    if (m !== 'data' && m !== 'chart') return null;
    var ctx = context || {};
    var parts = [symbolLabel(ctx.symbol || chartSymbol()), ctx.timeframe || timeframe()];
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
  function toggleDetails() {
    detailsOpen = !detailsOpen;
    refreshControls();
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
  function followModelInput() {
    if (ownKey) ownModel = els.modelInput.value.trim() || DEFAULT_MODEL;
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

  // ---- wiring (ui/assistant-wiring.js) ---------------------------------------------------------
  var wiringPart = createAssistantWiring({
    doc: doc, els: els, view: view,
    providerOpen: providerOpen, openProviderPanel: openProviderPanel, closeProviderPanel: closeProviderPanel,
    connect: connect, disconnect: disconnect, followModelInput: followModelInput,
    menuOpen: menuOpen, setMenu: setMenu, choose: choose, toggleDetails: toggleDetails,
    refreshContext: refreshContext, refreshControls: refreshControls, resizeInput: resizeInput,
    takeCapture: takeCapture, dropCapture: dropCapture, submit: submit, stop: stop,
    newConversation: newConversation, closeImageDialog: closeImageDialog,
    close: close, toggle: toggle, flipSide: flipSide, signIn: signIn, placeFloating: placeFloating,
    onAuthChanged: onAuthChanged,
  }) || {};
  var wire = partMember(wiringPart, 'wire');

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

  global.KSV_assistant = { init: init, open: open, close: close, formatDuration: formatDuration };
})(typeof window !== 'undefined' ? window : globalThis);
