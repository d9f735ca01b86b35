// The session clock of four traditional markets, worked out in each market's own time zone so
// that every market's daylight-saving changes hold; and the open stretches of the user's local
// day. Pure: the badge and its timeline live in market-sessions-ui.js.
(function (global) {
  'use strict';

  var HOUR = 3600000;
  var DAY = 24 * HOUR;

  var MARKETS = [
    { id: 'newyork', label: 'New York', timeZone: 'America/New_York', color: '#36d399', days: [1, 2, 3, 4, 5], open: '09:30', close: '16:00' },
    { id: 'london', label: 'London', timeZone: 'Europe/London', color: '#62a9ff', days: [1, 2, 3, 4, 5], open: '08:00', close: '17:00' },
    { id: 'tokyo', label: 'Tokyo', timeZone: 'Asia/Tokyo', color: '#ff6b6b', days: [1, 2, 3, 4, 5], open: '09:00', close: '15:00' },
    { id: 'cme', label: 'CME Globex', timeZone: 'America/Chicago', color: '#e6c160', days: [0, 1, 2, 3, 4], open: '17:00', close: '16:00' },
  ];
  var WEEKDAYS = { Sun: 0, Mon: 1, Tue: 2, Wed: 3, Thu: 4, Fri: 5, Sat: 6 };

  var formatters = {};
  function formatter(zone) {
    if (!formatters[zone]) {
      formatters[zone] = new Intl.DateTimeFormat('en-US', {
        timeZone: zone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit',
        hour: '2-digit', minute: '2-digit', second: '2-digit', weekday: 'short',
      });
    }
    return formatters[zone];
  }

  // The wall clock of a zone at an instant.
  function wallParts(zone, ms) {
    var out = {};
    formatter(zone).formatToParts(new Date(ms)).forEach(function (p) { out[p.type] = p.value; });
    var hour = Number(out.hour);
    return {
      year: Number(out.year), month: Number(out.month), day: Number(out.day),
      hour: hour === 24 ? 0 : hour, minute: Number(out.minute), second: Number(out.second),
      weekday: WEEKDAYS[out.weekday],
    };
  }

  // A wall-clock time of a zone as an instant; the second pass settles times next to a
  // daylight-saving change.
  function zonedToInstant(zone, year, month, day, hour, minute) {
    var guess = Date.UTC(year, month - 1, day, hour, minute, 0);
    var estimate = guess;
    for (var i = 0; i < 2; i++) {
      var w = wallParts(zone, estimate);
      var shown = Date.UTC(w.year, w.month - 1, w.day, w.hour, w.minute, w.second);
      estimate = guess - (shown - estimate);
    }
    return estimate;
  }

  function addDays(date, n) {
    var d = new Date(Date.UTC(date.year, date.month - 1, date.day + n));
    return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate() };
  }
  function minutesOf(hhmm) {
    var parts = String(hhmm).split(':');
    return Number(parts[0]) * 60 + Number(parts[1]);
  }

  // The session that opens on a given zone date.
  function sessionOn(market, date) {
    var open = minutesOf(market.open);
    var close = minutesOf(market.close);
    var endDate = close <= open ? addDays(date, 1) : date;
    return {
      start: zonedToInstant(market.timeZone, date.year, date.month, date.day, Math.floor(open / 60), open % 60),
      end: zonedToInstant(market.timeZone, endDate.year, endDate.month, endDate.day, Math.floor(close / 60), close % 60),
    };
  }

  function getStatus(market, nowMs) {
    var now = Number.isFinite(nowMs) ? nowMs : Date.now();
    var today = wallParts(market.timeZone, now);
    var date = { year: today.year, month: today.month, day: today.day };
    var trades = function (offset) { return market.days.indexOf((today.weekday + offset + 7 * 2) % 7) !== -1; };
    for (var back = -1; back <= 0; back++) {
      if (!trades(back)) continue;
      var s = sessionOn(market, addDays(date, back));
      if (s.start <= now && now < s.end) return { open: true, changeAt: s.end, sessionStart: s.start, sessionEnd: s.end };
    }
    for (var ahead = 0; ahead <= 8; ahead++) {
      if (!trades(ahead)) continue;
      var n = sessionOn(market, addDays(date, ahead));
      if (n.start <= now) continue;
      return { open: false, changeAt: n.start, sessionStart: n.start, sessionEnd: n.end };
    }
    return { open: false, changeAt: now + DAY, sessionStart: now, sessionEnd: now };
  }

  // The open stretches of the user's local day, in minutes from local midnight; the day is
  // always 1440 minutes long.
  function getTodaySegments(market, nowMs) {
    var now = Number.isFinite(nowMs) ? nowMs : Date.now();
    var midnight = new Date(now);
    midnight.setHours(0, 0, 0, 0);
    var dayStart = midnight.getTime();
    var dayEnd = dayStart + DAY;
    var raw = [];
    var t = dayStart - DAY;
    for (var step = 0; step < 10 && t < dayEnd; step++) {
      var st = getStatus(market, t);
      var start = Math.max(st.sessionStart, dayStart);
      var end = Math.min(st.sessionEnd, dayEnd);
      if (end > start) {
        var startMin = Math.round((start - dayStart) / 60000);
        var endMin = Math.round((end - dayStart) / 60000);
        if (endMin > startMin) raw.push({ startMin: startMin, endMin: endMin });
      }
      t = st.changeAt > t ? st.changeAt : t + 60000;
    }
    raw.sort(function (a, b) { return a.startMin - b.startMin; });
    var merged = [];
    raw.forEach(function (seg) {
      var last = merged[merged.length - 1];
      if (last && seg.startMin <= last.endMin) last.endMin = Math.max(last.endMin, seg.endMin);
      else merged.push({ startMin: seg.startMin, endMin: seg.endMin });
    });
    return merged;
  }

  function formatDuration(ms) {
    var m = Math.max(0, Math.floor(Number(ms) / 60000) || 0);
    if (m < 60) return m + 'm';
    return Math.floor(m / 60) + 'h ' + (m % 60) + 'm';
  }

  function formatLocalTime(ms) {
    return new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  }

  global.KSV_marketSessions = {
    MARKETS: MARKETS,
    getStatus: getStatus,
    getTodaySegments: getTodaySegments,
    formatDuration: formatDuration,
    formatLocalTime: formatLocalTime,
  };
})(typeof window !== 'undefined' ? window : globalThis);
