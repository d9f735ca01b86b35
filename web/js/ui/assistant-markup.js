// The assistant drawer's markup: the header, the context picker, the conversation, the composer,
// the own-key provider panel and the image dialog, with every element the drawer keeps in `els`.
(function (global) {
  'use strict';

  var MAX_MESSAGE = 4000;
  var CHOICES = [
    { id: 'chat', title: 'None', subtitle: 'No chart context', option: 'None' },
    { id: 'data', title: 'Chart data', subtitle: 'Price and indicator values', option: 'Chart data' },
    { id: 'chart', title: 'Chart + screenshot', subtitle: 'Visible chart and data', option: 'Chart + screen capture' },
    { id: 'news', title: 'Recent crypto news', subtitle: 'Headlines from the last 72 hours', option: 'Recent crypto news · 72 hours' },
  ];

  // h: the drawer's element record and its element builders.
  function createAssistantMarkup(h) {
    var els = h.els, el = h.el, icon = h.icon, iconButton = h.iconButton, imagePreview = h.imagePreview,
      DEFAULT_MODEL = h.DEFAULT_MODEL;

    // ---- building --------------------------------------------------------------------------------
    function buildMarkup() {
      var root = el('aside', {
        id: 'ksvAssistant', class: 'premium-drawer ka-drawer dock-right', 'aria-hidden': 'true', lang: 'en',
        'aria-label': 'KSV Assistant', 'aria-keyshortcuts': 'Alt+A',
      });
      root.hidden = true;
      els.root = root;

      els.provider = iconButton('ka-provider', 'AI provider settings', 'AI provider settings', 'provider');
      els.provider.setAttribute('aria-controls', 'kaProviderPanel');
      els.provider.setAttribute('aria-expanded', 'false');
      els.side = iconButton('ka-side', 'Move to left side', 'Move to left side', 'side');
      els.clear = iconButton('ka-clear', 'New conversation', 'New conversation · saved history is kept', 'clear');
      els.close = iconButton('ka-close', 'Close KSV Assistant', 'Close (Esc)', 'close');
      var logo = el('span', { class: 'ka-logo' });
      logo.appendChild(icon('logo'));
      root.appendChild(el('div', { class: 'ka-header premium-drawer-header' }, [
        logo, el('strong', { class: 'ka-title', text: 'KSV Assistant' }),
        el('div', { class: 'ka-header-actions' }, [els.provider, els.side, els.clear, els.close]),
      ]));

      els.keyInput = el('input', {
        type: 'password', class: 'ka-key', placeholder: 'Paste OpenRouter API key', maxlength: '512',
        autocomplete: 'off', spellcheck: 'false', 'aria-label': 'API key',
      });
      els.modelInput = el('input', { type: 'text', class: 'ka-model', maxlength: '120', spellcheck: 'false', autocomplete: 'off', 'aria-label': 'Model ID' });
      els.modelInput.value = DEFAULT_MODEL;
      els.connect = el('button', { type: 'submit', class: 'ka-connect', text: 'Connect' });
      els.disconnect = el('button', { type: 'button', class: 'ka-disconnect', text: 'Disconnect' });
      els.disconnect.hidden = true;
      els.providerClose = el('button', { type: 'button', class: 'ka-provider-close', text: 'Close settings' });
      els.providerStatus = el('p', { class: 'ka-provider-status', role: 'status', 'aria-live': 'polite' });
      els.providerForm = el('form', { class: 'ka-provider-form', novalidate: true }, [
        el('h3', { text: 'Use your OpenRouter API key' }),
        el('p', { class: 'ka-provider-intro', text: 'Use KSV AI with your included monthly credits, or connect OpenRouter with any signed-in account. OpenRouter charges your account; KSV credits are not used.' }),
        el('label', { class: 'ka-field' }, [el('span', { text: 'API key' }), els.keyInput]),
        el('label', { class: 'ka-field' }, [el('span', { text: 'Model ID' }), els.modelInput]),
        el('p', { class: 'ka-provider-note', text: 'Your key stays in this tab and goes directly to OpenRouter. KSV prepares and autosaves your private chat. Only attached chart data or images are sent with your question.' }),
        el('div', { class: 'ka-provider-actions' }, [els.connect, els.disconnect, els.providerClose]),
        els.providerStatus,
      ]);
      els.providerPanel = el('div', { id: 'kaProviderPanel', class: 'ka-provider-panel', role: 'dialog', 'aria-label': 'OpenRouter settings' }, [els.providerForm]);
      els.providerPanel.hidden = true;
      root.appendChild(els.providerPanel);

      els.notice = el('p', { class: 'ka-notice' });
      els.gateTitle = el('p', { id: 'kaAccessTitle', class: 'ka-access-title' });
      els.start = el('button', { type: 'button', class: 'ka-start', text: 'Sign in' });
      els.gate = el('div', { class: 'ka-access-gate' }, [els.gateTitle, els.start]);
      els.journalStatus = el('p', { class: 'ka-journal-status', role: 'status' });
      els.spinner = el('div', { class: 'ka-loading', role: 'status', 'aria-label': 'Loading conversation' }, [el('span', { class: 'ka-spinner' })]);
      els.spinner.hidden = true;
      els.messages = el('div', { class: 'ka-messages', 'aria-live': 'polite' });
      els.body = el('div', { id: 'kaContent', class: 'ka-body', role: 'region', 'aria-label': 'KSV Assistant conversation' },
        [els.notice, els.gate, els.journalStatus, els.spinner, els.messages]);
      root.appendChild(els.body);

      // the composer
      els.usagePeriod = el('span', { class: 'ka-usage-period', text: 'This month' });
      els.usageValue = el('span', { class: 'ka-usage-value', text: 'Not checked' });
      els.usageBar = el('progress', { class: 'ka-usage-bar', max: '300', value: '0', 'aria-label': 'AI credits used' });
      var usage = el('div', { class: 'ka-usage' }, [el('div', { class: 'ka-usage-line' }, [els.usagePeriod, els.usageValue]), els.usageBar]);

      els.contextLabel = el('span', { class: 'ka-context-label' });
      els.contextDetail = el('span', { class: 'ka-context-detail', 'aria-live': 'polite' });
      els.contextToggle = el('button', { type: 'button', class: 'ka-context-toggle', 'aria-expanded': 'false', 'aria-label': 'Expand context details', title: 'Expand context details' });
      els.contextToggle.appendChild(icon('chevron'));
      els.rangeValue = el('div', { class: 'ka-range-value' });
      els.rangeDetails = el('div', { class: 'ka-range-details' });
      els.rangeEvidence = el('div', { class: 'ka-range-evidence' });
      els.rangeInspect = el('button', { type: 'button', class: 'ka-range-inspect', text: 'Inspect range' });
      els.rangeAsk = el('button', { type: 'button', class: 'ka-range-ask', text: 'Ask AI about this range' });
      els.range = el('section', { class: 'ka-range' }, [
        el('h4', { text: 'Consolidation · local inspection' }), els.rangeValue, els.rangeDetails, els.rangeEvidence,
        el('div', { class: 'ka-range-actions' }, [els.rangeInspect, els.rangeAsk]),
      ]);
      els.contextExpanded = el('div', { class: 'ka-context-expanded' }, [els.range]);
      els.contextExpanded.hidden = true;
      els.contextBar = el('div', { class: 'ka-context' }, [
        el('div', { class: 'ka-context-head' }, [el('div', { class: 'ka-context-text' }, [els.contextLabel, els.contextDetail]), els.contextToggle]),
        els.contextExpanded,
      ]);
      els.contextBar.hidden = true;

      els.capture = el('button', { type: 'button', class: 'ka-capture', text: 'Capture chart for review' });
      els.previewImg = imagePreview('', 'Chart capture preview', 'ka-preview-img');
      els.previewImg.removeAttribute('src');
      els.previewRemove = el('button', { type: 'button', class: 'ka-preview-remove', 'aria-label': 'Remove captured chart', title: 'Remove captured chart' });
      els.previewRemove.appendChild(icon('close'));
      els.previewWrap = el('div', { class: 'ka-preview-wrap' }, [els.previewImg, els.previewRemove]);
      els.previewWrap.hidden = true;
      els.preview = el('div', { class: 'ka-preview' }, [
        els.capture, els.previewWrap,
        el('p', { class: 'ka-preview-note', text: 'Price and visible indicator panels are included. Scroll to reveal any additional indicators before capturing. Profile and watchlist are excluded.' }),
      ]);
      els.preview.hidden = true;

      els.input = el('textarea', {
        class: 'ka-input', 'aria-label': 'Message to KSV Assistant', maxlength: String(MAX_MESSAGE), rows: '2',
        spellcheck: 'false', placeholder: 'Ask KSV Assistant...',
      });
      els.mode = el('span', { class: 'ka-input-mode' });
      els.count = el('span', { class: 'ka-count' });
      els.count.hidden = true;
      els.trigger = el('button', {
        type: 'button', class: 'ka-context-trigger', 'aria-label': 'Add context', title: 'Add context',
        'aria-controls': 'kaAssistantContextMenu', 'aria-expanded': 'false', text: '+',
      });
      els.options = CHOICES.map(function (c) {
        var check = el('span', { class: 'ka-check' });
        check.appendChild(icon('check'));
        return el('button', { type: 'button', class: 'ka-context-option', 'data-context-mode': c.id, 'aria-pressed': 'false' }, [
          el('span', { class: 'ka-option-text' }, [el('span', { class: 'ka-option-title', text: c.title }), el('span', { class: 'ka-option-subtitle', text: c.subtitle })]),
          check,
        ]);
      });
      els.menu = el('div', { id: 'kaAssistantContextMenu', class: 'ka-context-menu', role: 'group', 'aria-label': 'Choose message context' }, els.options);
      els.menu.hidden = true;
      els.select = el('select', { class: 'ka-context-mode', 'aria-label': 'Attach context to this message', hidden: true },
        CHOICES.map(function (c) { return el('option', { value: c.id, text: c.option }); }));
      els.picker = el('div', { class: 'ka-context-picker' }, [els.trigger, els.menu, els.select]);
      els.send = el('button', { type: 'submit', class: 'ka-send', 'aria-label': 'Send message', title: 'Send (Enter)' });
      els.inputBox = el('div', { class: 'ka-input-box' }, [
        els.contextBar, els.preview, els.input,
        el('div', { class: 'ka-actions' }, [els.mode, els.count, el('span', { class: 'ka-actions-gap' }), els.picker, els.send]),
      ]);
      els.form = el('form', { class: 'ka-form', novalidate: true, 'aria-busy': 'false' }, [els.inputBox]);
      els.cost = el('span', { class: 'ka-cost' });
      els.status = el('p', { class: 'ka-status', role: 'status', 'aria-live': 'polite' });
      els.compose = el('div', { class: 'ka-compose' }, [
        usage, els.form,
        el('div', { class: 'ka-foot-line' }, [els.cost, el('span', { class: 'ka-enter-hint', title: 'Shift+Enter for a new line', text: 'Enter to send' })]),
        els.status,
      ]);
      root.appendChild(els.compose);

      els.dialogClose = el('button', { type: 'button', class: 'ka-image-close', 'aria-label': 'Close expanded image', title: 'Close expanded image' });
      els.dialogClose.appendChild(icon('close'));
      els.dialogImg = el('img', { class: 'ka-image-full', alt: 'Expanded chart capture' });
      els.dialog = el('div', { class: 'ka-image-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Expanded chart capture' }, [
        el('div', { class: 'ka-image-frame' }, [els.dialogClose, els.dialogImg]),
      ]);
      els.dialog.hidden = true;
      return root;
    }

    return {
      buildMarkup: buildMarkup,
    };
  }

  global.KSV_assistantMarkup = {
    createAssistantMarkup: createAssistantMarkup,
  };
})(typeof window !== 'undefined' ? window : globalThis);
