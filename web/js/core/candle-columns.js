// Candles as value columns over the union of their keys, read in one pass: `layouts` lists each
// distinct key order (`cols` as column indices) and `layoutOf` names the layout of every candle.
// Shared by the script enrichment (which also hashes what it reads) and the worker hand-over (which
// needs every value to be a number so the columns can be moved as Float64Arrays).
(function (root) {
  'use strict';

  // A column stays a Float64Array until a value that is not a number shows up.
  function widen(columns, u) {
    var col = columns[u];
    if (col instanceof Float64Array) columns[u] = Array.prototype.slice.call(col);
  }

  // `hasher` (word/text/value, or null) sees every key and value. `strict` answers null for an
  // entry that is not a record, a value that is not a number or an own "__proto__" field; otherwise
  // a non-record reads as {}, "__proto__" is passed over and its column holds the values as they are.
  // Absent values are NaN, except in strict columns, where only a candle's own layout is ever read.
  function read(candles, hasher, strict) {
    var n = candles.length;
    var names = [];
    var indexOf = new Map();
    var columns = [];
    var layouts = [];
    var layoutByKeys = new Map();
    var layoutOf = new Uint32Array(n);
    var current = null;
    if (hasher) hasher.word(n);
    for (var i = 0; i < n; i++) {
      var c = candles[i];
      if (c === null || typeof c !== 'object' || (strict && Array.isArray(c))) {
        if (strict) return null;
        c = {};
      }
      // Reading inside for-in lets the engine load each field by its slot: the layout check is free.
      var j = 0, same = current !== null;
      if (same) {
        var ck = current.keys, cc = current.cols;
        for (var k in c) {
          if (ck[j] !== k) { same = false; break; }
          var v = c[k];
          if (typeof v !== 'number') {
            if (strict) return null;
            widen(columns, cc[j]);
          }
          columns[cc[j]][i] = v;
          if (hasher) hasher.value(v);
          j++;
        }
        if (j !== ck.length) same = false;
      }
      if (same) {
        layoutOf[i] = current.index;
        if (hasher) hasher.word(current.index);
        continue;
      }
      var keys = [];
      for (var key in c) {
        if (key === '__proto__') {
          if (strict) return null; // an own field of that name only survives cloning
          continue;
        }
        keys.push(key);
      }
      var id = keys.join('\u0000');
      current = layoutByKeys.get(id);
      if (!current) {
        var cols = new Array(keys.length);
        for (var m = 0; m < keys.length; m++) {
          var u = indexOf.get(keys[m]);
          if (u === undefined) {
            u = names.length;
            names.push(keys[m]);
            indexOf.set(keys[m], u);
            columns.push(strict ? new Float64Array(n) : new Float64Array(n).fill(NaN));
          }
          cols[m] = u;
        }
        current = { index: layouts.length, keys: keys, cols: cols, id: id };
        layouts.push(current);
        layoutByKeys.set(id, current);
      }
      if (hasher) {
        // A candle that left the running layout part-way was hashed up to there: mark the restart.
        hasher.word(-4 - j);
        hasher.text(current.id);
        hasher.word(current.index);
      }
      layoutOf[i] = current.index;
      for (var f = 0; f < keys.length; f++) {
        var value = c[keys[f]];
        if (typeof value !== 'number') {
          if (strict) return null;
          widen(columns, current.cols[f]);
        }
        columns[current.cols[f]][i] = value;
        if (hasher) hasher.value(value);
      }
    }
    return { n: n, names: names, indexOf: indexOf, columns: columns, layouts: layouts, layoutOf: layoutOf };
  }

  var api = { read: read };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  if (root) root.KSV_candleColumns = api;
})(typeof window !== 'undefined' ? window : typeof globalThis !== 'undefined' ? globalThis : this);
