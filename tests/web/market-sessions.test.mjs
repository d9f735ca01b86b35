// The trading-session clock: open and closed states with their next change across weekends,
// overnight sessions and daylight-saving changes, the local-day segments, and the formats.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

const w = loadScripts(['js/core/market-sessions.js']);
const S = w.KSV_marketSessions;
const market = (id) => S.MARKETS.find((m) => m.id === id);
const H = 3600000;
// Wall-clock instants written with their UTC offset.
const at = (iso) => Date.parse(iso);

test('open and closed states and the next change', () => {
  const rows = [
    // [market, now, open, changeAt]
    ['newyork', '2026-03-06T16:30:00-05:00', false, '2026-03-09T09:30:00-04:00'], // Friday after the close; Monday is summer time
    ['newyork', '2026-01-07T10:00:00-05:00', true, '2026-01-07T16:00:00-05:00'],
    ['newyork', '2026-03-09T09:30:00-04:00', true, '2026-03-09T16:00:00-04:00'], // the first summer-time session opens at 09:30
    ['cme', '2026-01-04T18:00:00-06:00', true, '2026-01-05T16:00:00-06:00'], // Sunday evening runs to Monday
    ['cme', '2026-01-09T17:30:00-06:00', false, '2026-01-11T17:00:00-06:00'], // Friday evening: Sunday next
    ['cme', '2026-01-09T10:00:00-06:00', true, '2026-01-09T16:00:00-06:00'], // Thursday's session runs past midnight
    ['cme', '2026-01-07T16:30:00-06:00', false, '2026-01-07T17:00:00-06:00'], // the daily hour off
    ['london', '2026-03-30T07:30:00+01:00', false, '2026-03-30T08:00:00+01:00'],
    ['tokyo', '2026-01-10T12:00:00+09:00', false, '2026-01-12T09:00:00+09:00'], // Saturday
  ];
  for (const [id, now, open, change] of rows) {
    const st = S.getStatus(market(id), at(now));
    assert.equal(st.open, open, `${id} ${now}`);
    assert.equal(new Date(st.changeAt).toISOString(), new Date(at(change)).toISOString(), `${id} ${now}`);
  }
  const fri = S.getStatus(market('newyork'), at('2026-01-09T16:30:00-05:00'));
  assert.equal(fri.changeAt - at('2026-01-09T16:30:00-05:00'), 65 * H);
  assert.equal(S.formatDuration(fri.changeAt - at('2026-01-09T16:30:00-05:00')), '65h 0m');
});

test('segments of the local day, merged, for a user nine hours east of UTC', () => {
  const saved = process.env.TZ;
  process.env.TZ = 'Asia/Tokyo';
  try {
    // Tuesday 2026-01-13 noon in Tokyo; CME opens 08:00 local (17:00 Chicago) and closes 07:00.
    const segs = S.getTodaySegments(market('cme'), at('2026-01-13T12:00:00+09:00'));
    assert.deepEqual(JSON.parse(JSON.stringify(segs)), [{ startMin: 0, endMin: 420 }, { startMin: 480, endMin: 1440 }]);
    const tokyo = S.getTodaySegments(market('tokyo'), at('2026-01-13T12:00:00+09:00'));
    assert.deepEqual(JSON.parse(JSON.stringify(tokyo)), [{ startMin: 540, endMin: 900 }]);
    assert.deepEqual(JSON.parse(JSON.stringify(S.getTodaySegments(market('tokyo'), at('2026-01-10T12:00:00+09:00')))), [], 'Saturday');
  } finally {
    process.env.TZ = saved;
  }
});

test('duration and local time formats', () => {
  const rows = [[59999, '0m'], [3600000, '1h 0m'], [45 * 60000, '45m'], [(2 * 60 + 5) * 60000, '2h 5m'], [-5, '0m'], [26 * H, '26h 0m']];
  for (const [ms, text] of rows) assert.equal(S.formatDuration(ms), text);
  assert.match(S.formatLocalTime(at('2026-01-13T07:05:00Z')), /^07:05$/);
});
