// One styled modal in place of the browser's blocking confirm and prompt boxes. It answers
// through a promise: confirm gives true or false; prompt gives the typed text, false from the
// Cancel button or the backdrop, and null from Escape.
(function (global) {
  'use strict';

  var els = null;
  var mode = 'confirm';
  var pending = null;

  function build() {
    var doc = global.document;
    if (els || !doc || !doc.body) return els;
    var make = function (tag, attrs) {
      var el = doc.createElement(tag);
      Object.keys(attrs).forEach(function (k) { el.setAttribute(k, attrs[k]); });
      return el;
    };
    var overlay = make('div', { id: 'dialogOverlay', class: 'dialog-overlay', 'aria-hidden': 'true' });
    var modal = make('div', { id: 'dialogModal', class: 'dialog-modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'dialogTitle' });
    var title = make('h3', { id: 'dialogTitle', class: 'dialog-modal-title' });
    var message = make('p', { id: 'dialogMessage', class: 'dialog-modal-message' });
    var input = make('input', { id: 'dialogInput', class: 'dialog-modal-input', type: 'text', autocomplete: 'off', spellcheck: 'false' });
    var actions = make('div', { class: 'dialog-modal-actions' });
    var cancel = make('button', { id: 'dialogCancelBtn', class: 'btn', type: 'button' });
    var confirm = make('button', { id: 'dialogConfirmBtn', class: 'btn primary dialog-modal-confirm', type: 'button' });
    actions.appendChild(cancel);
    actions.appendChild(confirm);
    modal.appendChild(title);
    modal.appendChild(message);
    modal.appendChild(input);
    modal.appendChild(actions);
    overlay.appendChild(modal);
    doc.body.appendChild(overlay);
    els = { overlay: overlay, modal: modal, title: title, message: message, input: input, cancel: cancel, confirm: confirm };

    confirm.addEventListener('click', function () { settle(mode === 'prompt' ? input.value : true); });
    cancel.addEventListener('click', function () { settle(false); });
    overlay.addEventListener('mousedown', function (e) {
      if (e.target === overlay) settle(false);
    });
    var escape = function () { settle(mode === 'prompt' ? null : false); };
    var keys = global.KSV_keyDispatch;
    // The dialog is the topmost layer: its Escape comes before every other owner of the key.
    if (keys && typeof keys.register === 'function') {
      keys.register({ id: 'dialog', rank: keys.RANK.dialog, isActive: isOpen, onEscape: function () { escape(); return true; } });
    }
    doc.addEventListener('keydown', function (e) {
      if (!isOpen()) return;
      if (e.key === 'Escape') {
        if (keys || e.defaultPrevented) return;
        e.preventDefault();
        escape();
      } else if (e.key === 'Enter' && doc.activeElement !== cancel) {
        e.preventDefault();
        settle(mode === 'prompt' ? input.value : true);
      }
    });
    return els;
  }

  function isOpen() {
    return !!(els && els.overlay.classList.contains('open'));
  }

  function settle(value) {
    if (!els) return;
    els.overlay.classList.remove('open');
    els.overlay.setAttribute('aria-hidden', 'true');
    var resolve = pending;
    pending = null;
    if (resolve) resolve(value);
  }

  function setText(el, text) {
    el.textContent = text;
    el.hidden = !text;
  }

  function open(nextMode, options) {
    var o = options || {};
    var e = build();
    if (!e) return Promise.resolve(nextMode === 'prompt' ? null : false);
    if (pending) settle(nextMode === 'prompt' ? null : false);
    mode = nextMode;
    e.modal.setAttribute('data-mode', mode);
    e.modal.classList.toggle('danger', !!o.danger);
    setText(e.title, o.title == null ? '' : String(o.title));
    setText(e.message, o.message == null ? '' : String(o.message));
    e.confirm.textContent = o.confirmLabel == null ? 'Confirm' : String(o.confirmLabel);
    e.cancel.textContent = o.cancelLabel == null ? 'Cancel' : String(o.cancelLabel);
    if (mode === 'prompt') {
      e.input.hidden = false;
      e.input.placeholder = o.placeholder == null ? '' : String(o.placeholder);
      e.input.value = o.defaultValue == null ? '' : String(o.defaultValue);
    } else {
      e.input.hidden = true;
      e.input.value = '';
      e.input.placeholder = '';
    }
    e.overlay.classList.add('open');
    e.overlay.setAttribute('aria-hidden', 'false');
    setTimeout(function () {
      if (!isOpen()) return;
      var target = mode === 'prompt' ? e.input : e.cancel;
      try { target.focus(); } catch (_) { /* focus is a courtesy */ }
    }, 0);
    return new Promise(function (resolve) { pending = resolve; });
  }

  global.KSV_dialog = {
    confirm: function (options) { return open('confirm', options); },
    prompt: function (options) { return open('prompt', options); },
  };
})(typeof window !== 'undefined' ? window : globalThis);
