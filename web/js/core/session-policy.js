// Keep-alive rules for an unconfirmed sign-in: a user stays signed in through short outages and
// stray negative answers, and is signed out only after a run of negatives well after the last
// confirmation. Pure: every time is passed in or read from the clock once per call.
(function (global) {
  'use strict';

  function num(v) {
    var n = Number(v);
    return isFinite(n) ? n : 0;
  }
  function nowOf(o) {
    return o && o.now != null && isFinite(Number(o.now)) ? Number(o.now) : Date.now();
  }

  global.KSV_sessionPolicy = {
    // o: {isLoggedIn, lastConfirmedAt, authFalseStreak, graceMs, requiredFalseCount, now?}
    shouldKeepOptimisticAuth: function (o) {
      var r = o || {};
      if (!r.isLoggedIn) return false;
      var confirmedAt = num(r.lastConfirmedAt);
      if (confirmedAt > 0 && nowOf(r) - confirmedAt < num(r.graceMs)) return true;
      return num(r.authFalseStreak) < num(r.requiredFalseCount);
    },
    // o: {lastFalseAt, windowMs, now?}
    shouldResetFalseStreak: function (o) {
      var r = o || {};
      var lastFalseAt = num(r.lastFalseAt);
      if (!lastFalseAt) return true;
      return nowOf(r) - lastFalseAt > num(r.windowMs);
    },
  };
})(typeof window !== 'undefined' ? window : globalThis);
