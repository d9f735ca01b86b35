// Text to the clipboard: the asynchronous clipboard where the page may use it, else a hidden
// read-only text area and the copy command, which must report success. Resolves to whether the
// text was copied; never rejects.
(function (global) {
  'use strict';

  function viaTextArea(doc, text) {
    if (!doc || !doc.body) return false;
    var ta = doc.createElement('textarea');
    ta.value = text;
    ta.setAttribute('readonly', '');
    ta.setAttribute('aria-hidden', 'true');
    ta.style.position = 'fixed';
    ta.style.opacity = '0';
    doc.body.appendChild(ta);
    ta.select();
    var ok = false;
    try { ok = doc.execCommand('copy') === true; } catch (_) { ok = false; }
    ta.remove();
    return ok;
  }

  function copyText(text, doc) {
    var d = doc || global.document;
    var value = String(text == null ? '' : text);
    var clip = global.navigator && global.navigator.clipboard;
    if (clip && typeof clip.writeText === 'function') {
      var fallback = function () { return viaTextArea(d, value); };
      try {
        return Promise.resolve(clip.writeText(value)).then(function () { return true; }, fallback);
      } catch (_) {
        return Promise.resolve(fallback());
      }
    }
    return Promise.resolve(viaTextArea(d, value));
  }

  global.KSV_clipboard = { copyText: copyText };
})(typeof window !== 'undefined' ? window : globalThis);
