// Keeps the native window theme equal to the page theme, which the page signals with the
// class theme-light on the root element. Evaluated after every finished load of the page.
(function () {
  'use strict';

  function syncWindowTheme() {
    var api = window.KSV_shellScriptApi;
    var win = api && api.currentWindow;
    if (!win || typeof win.setTheme !== 'function') return;
    win.setTheme(document.documentElement.classList.contains('theme-light') ? 'light' : 'dark');
  }

  syncWindowTheme();

  new MutationObserver(function (records) {
    records.forEach(function () {
      syncWindowTheme();
    });
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
})();
