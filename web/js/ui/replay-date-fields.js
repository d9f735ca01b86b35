// The Custom point's two date fields: the engine's date and time picker, and a plain text field
// beside it for a typed "YYYY-MM-DD HH:MM" (the desktop engine's picker moves between its parts
// only with the arrow keys, so digits typed into it never make a date). Both in local time.
(function (global) {
  'use strict';

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }
  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }
  // The value of a datetime-local input.
  function toLocalInputValue(sec) {
    var d = new Date(sec * 1000);
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + 'T' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  }
  function fromLocalInputValue(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(String(text || ''));
    if (!m) return NaN;
    var d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), 0, 0);
    var t = d.getTime();
    return isNum(t) ? Math.floor(t / 1000) : NaN;
  }
  // A typed date and time ("YYYY-MM-DD HH:MM", a "T" between, or the date alone for its midnight)
  // in seconds; NaN for anything else, a day the month lacks or an hour past 23 among it.
  function fromTypedDateTime(text) {
    var m = /^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:(?:\s+|T)(\d{1,2}):(\d{2}))?\s*$/.exec(String(text == null ? '' : text));
    if (!m) return NaN;
    var y = Number(m[1]);
    var mo = Number(m[2]) - 1;
    var day = Number(m[3]);
    var h = m[4] === undefined ? 0 : Number(m[4]);
    var mi = m[5] === undefined ? 0 : Number(m[5]);
    if (h > 23 || mi > 59) return NaN;
    var d = new Date(y, mo, day, h, mi, 0, 0);
    if (d.getFullYear() !== y || d.getMonth() !== mo || d.getDate() !== day) return NaN;
    var t = d.getTime();
    return isNum(t) ? Math.floor(t / 1000) : NaN;
  }

  function mark(field, valid) {
    field.classList.toggle('is-invalid', !valid);
    if (valid) field.removeAttribute('aria-invalid');
    else field.setAttribute('aria-invalid', 'true');
  }
  // The text field shows a time the picker, the chart or a quick button gave.
  function show(field, sec) {
    if (!field || !isNum(sec)) return;
    field.value = toLocalInputValue(sec).replace('T', ' ');
    mark(field, true);
  }
  // onTime(sec) hears each whole typed time; until the text is whole the start stays as it was,
  // and a text left unfinished or impossible is marked when the field is done with.
  function bind(field, onTime) {
    if (!field) return;
    function read(done) {
      var text = String(field.value || '');
      var sec = fromTypedDateTime(text);
      mark(field, isNum(sec) || !done || !text.trim());
      if (isNum(sec)) onTime(sec);
    }
    field.addEventListener('input', function () { read(false); });
    field.addEventListener('change', function () { read(true); });
  }

  global.KSV_replayDateFields = {
    toLocalInputValue: toLocalInputValue,
    fromLocalInputValue: fromLocalInputValue,
    fromTypedDateTime: fromTypedDateTime,
    show: show,
    bind: bind,
  };
})(typeof window !== 'undefined' ? window : globalThis);
