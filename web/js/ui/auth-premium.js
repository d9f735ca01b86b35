// The account controls: the top bar's sign-in and profile controls and the account drawer's header
// follow the signed-in user. The shared UI helpers (their owner is the script sandbox) call this.
(function (global) {
  'use strict';

  function byId(id) {
    return global.document ? global.document.getElementById(id) : null;
  }

  // o: {state, loginButton, userProfileEl, userNameEl, userAvatarEl}
  function applyAuthUiFromState(o) {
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
  }

  global.KSV_authPremium = { applyAuthUiFromState: applyAuthUiFromState };
})(typeof window !== 'undefined' ? window : globalThis);
