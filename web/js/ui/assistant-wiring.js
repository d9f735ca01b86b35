// The assistant drawer's wiring: its buttons, the provider panel's focus trap, the context picker,
// the composer's keys, Escape, the image dialog, the top-bar button and Alt+A, and the page events
// it follows. Bound once, when the drawer is first built.
(function (global) {
  'use strict';

  var ASK_RANGE = 'Analyze the detected consolidation: observed duration, boundaries, touches, and limitations of the available history.';

  // h: the drawer's elements, its view of the drawer's state and the operations its controls run.
  function createAssistantWiring(h) {
    var doc = h.doc, els = h.els, view = h.view;
    var providerOpen = h.providerOpen, openProviderPanel = h.openProviderPanel, closeProviderPanel = h.closeProviderPanel,
      connect = h.connect, disconnect = h.disconnect, followModelInput = h.followModelInput;
    var menuOpen = h.menuOpen, setMenu = h.setMenu, choose = h.choose, toggleDetails = h.toggleDetails,
      refreshContext = h.refreshContext, refreshControls = h.refreshControls, resizeInput = h.resizeInput;
    var takeCapture = h.takeCapture, dropCapture = h.dropCapture, submit = h.submit, stop = h.stop,
      newConversation = h.newConversation, closeImageDialog = h.closeImageDialog;
    var close = h.close, toggle = h.toggle, flipSide = h.flipSide, signIn = h.signIn, placeFloating = h.placeFloating,
      onAuthChanged = h.onAuthChanged;

    function focusables(root) {
      return Array.prototype.filter.call(root.querySelectorAll('input, button, select, textarea'), function (n) {
        return !n.disabled && !n.hidden && !(n.closest && n.closest('[hidden]'));
      });
    }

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
      els.modelInput.addEventListener('input', followModelInput);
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

      els.contextToggle.addEventListener('click', toggleDetails);
      els.rangeInspect.addEventListener('click', refreshContext);
      els.rangeAsk.addEventListener('click', function () {
        if (view.running) return;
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
        if (!view.running && !els.send.disabled) submit();
      });
      els.form.addEventListener('submit', function (e) {
        e.preventDefault();
        submit();
      });
      els.send.addEventListener('click', function (e) {
        if (!view.running) return;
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

    return { wire: wire };
  }

  global.KSV_assistantWiring = { createAssistantWiring: createAssistantWiring };
})(typeof window !== 'undefined' ? window : globalThis);
