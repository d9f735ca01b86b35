// The four-year Bitcoin cycle: dated lows and tops, and the phase at any time, extrapolated
// past the last dated turn (36 months of bull, then 12 of bear).
(function (global) {
  'use strict';

  var DAY = 86400;
  var MONTH = (365.25 / 12) * DAY;
  var BULL_MONTHS = 36;
  var BEAR_MONTHS = 12;

  function utc(y, m, d) {
    return Date.UTC(y, m - 1, d) / 1000;
  }

  var CYCLE_EVENTS = [
    { type: 'low', time: utc(2011, 11, 19) },
    { type: 'top', time: utc(2013, 12, 4) },
    { type: 'low', time: utc(2015, 1, 14) },
    { type: 'top', time: utc(2017, 12, 17) },
    { type: 'low', time: utc(2018, 12, 15) },
    { type: 'top', time: utc(2021, 11, 10) },
    { type: 'low', time: utc(2022, 11, 21) },
    { type: 'top', time: utc(2025, 10, 10) },
  ];

  function cycleYear(phase, months) {
    return phase === 'bull' ? Math.min(3, Math.floor(months / 12) + 1) : 4;
  }

  function info(phase, months, anchor, extrapolated) {
    return { phase: phase, monthsInPhase: months, cycleYear: cycleYear(phase, months), anchor: anchor, extrapolated: extrapolated };
  }

  function getPhaseAt(timeSec) {
    var t = Number(timeSec);
    var first = CYCLE_EVENTS[0];
    if (!Number.isFinite(t) || t < first.time) return info('bull', 0, first.time, true);
    var i = CYCLE_EVENTS.length - 1;
    while (i > 0 && CYCLE_EVENTS[i].time > t) i--;
    var ev = CYCLE_EVENTS[i];
    var months = (t - ev.time) / MONTH;
    var phase = ev.type === 'low' ? 'bull' : 'bear';
    if (i < CYCLE_EVENTS.length - 1) return info(phase, months, ev.time, false);
    var anchor = ev.time;
    var remaining = months;
    // Whole cycles at once, so a far-off time costs no more than a near one.
    var cycle = BULL_MONTHS + BEAR_MONTHS;
    var whole = Math.max(0, Math.floor(remaining / cycle) - 1);
    remaining -= whole * cycle;
    anchor += whole * cycle * MONTH;
    for (;;) {
      var length = phase === 'bull' ? BULL_MONTHS : BEAR_MONTHS;
      if (remaining < length) break;
      remaining -= length;
      anchor += length * MONTH;
      phase = phase === 'bull' ? 'bear' : 'bull';
    }
    return info(phase, remaining, anchor, true);
  }

  global.KSV_cycleClock = {
    CYCLE_EVENTS: CYCLE_EVENTS,
    MONTH_SECONDS: MONTH,
    getPhaseAt: getPhaseAt,
  };
})(typeof window !== 'undefined' ? window : globalThis);
