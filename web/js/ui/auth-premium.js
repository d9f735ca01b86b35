// The account parts of the shared UI helpers: the top bar's sign-in and profile controls and the
// account drawer's header follow the signed-in user.
(function (global) {
  'use strict';

  var helpers = global.KSV_uiHelpers && typeof global.KSV_uiHelpers === 'object' ? global.KSV_uiHelpers : {};
  global.KSV_uiHelpers = helpers;

  function byId(id) {
    return global.document ? global.document.getElementById(id) : null;
  }

  // o: {state, loginButton, userProfileEl, userNameEl, userAvatarEl}
  helpers.applyAuthUiFromState = function (o) {
    var r = o || {};
    var user = (r.state && r.state.user) || {};
    var signedIn = !!user.isLoggedIn;
    if (r.loginButton) r.loginButton.style.display = signedIn ? 'none' : 'block';
    if (r.userProfileEl) r.userProfileEl.style.display = signedIn ? 'flex' : 'none';
    if (!signedIn) return;
    var name = typeof user.displayName === 'string' && user.displayName.trim() ? user.displayName : 'My Account';
    var initial = name.trim().charAt(0).toUpperCase();
    [r.userNameEl, byId('userDropdownName')].forEach(function (x) { if (x) x.textContent = name; });
    [r.userAvatarEl, byId('userDropdownAvatar')].forEach(function (x) { if (x) x.textContent = initial; });
  };
})(typeof window !== 'undefined' ? window : globalThis);
