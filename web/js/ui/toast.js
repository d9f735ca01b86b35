// The one transient message of the page, in the element `toast`. A newer message replaces the
// text at once and restarts the time, so an earlier timer never hides a later message.
(function (global) {
  'use strict';

  var DEFAULT_MS = 2600;
  var hideTimer = null;

  function showToast(message, ms) {
    var doc = global.document;
    var el = doc ? doc.getElementById('toast') : null;
    if (!el) return;
    el.textContent = String(message == null ? '' : message);
    el.style.display = 'block';
    if (hideTimer) clearTimeout(hideTimer);
    var wait = typeof ms === 'number' && Number.isFinite(ms) && ms >= 0 ? ms : DEFAULT_MS;
    hideTimer = setTimeout(function () {
      hideTimer = null;
      el.style.display = 'none';
    }, wait);
  }

  // Takes the toast down early while it still shows `message` (a notice its reader has acted on).
  function hideToast(message) {
    var doc = global.document;
    var el = doc ? doc.getElementById('toast') : null;
    if (!el || el.style.display === 'none' || el.textContent !== String(message)) return;
    if (hideTimer) clearTimeout(hideTimer);
    hideTimer = null;
    el.style.display = 'none';
  }

  global.KSV_toast = { showToast: showToast, hideToast: hideToast };
})(typeof window !== 'undefined' ? window : globalThis);
