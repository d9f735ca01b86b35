// The order-book heatmap's IndexedDB cache of fetched blocks and windows: writes queued for idle
// time and bounded by a record and byte budget, every failure read as a miss.
(function (global) {
  'use strict';

  var DB_NAME = 'ksv-graphtide-heatmap-cache-v1';
  var DB_VERSION = 2;
  var STORE = 'blocks';
  var BUDGET_RECORDS = 64;
  var BUDGET_BYTES = 24 * 1024 * 1024;
  var RECORD_MAX_BYTES = 8 * 1024 * 1024;
  var WRITE_QUEUE_MAX = 64;

  function idleCall(fn, deps) {
    var ric = deps.requestIdleCallback;
    if (typeof ric === 'function') return ric(fn, { timeout: 1000 });
    return deps.setTimeout(fn, 32);
  }
  function idleYield(deps) {
    return new Promise(function (resolve) { idleCall(function () { resolve(); }, deps); });
  }

  // 4 + the sum of (JSON length + 1) x 2 over the rows, yielding after every 4 ms of work.
  async function estimateSizeBytes(rows, deps) {
    var clock = deps && deps.perfNow ? deps.perfNow : function () { return Date.now(); };
    var size = 4;
    var t0 = clock();
    for (var i = 0; i < rows.length; i++) {
      size += (JSON.stringify(rows[i]).length + 1) * 2;
      if (deps && clock() - t0 > 4) {
        await idleYield(deps);
        t0 = clock();
      }
    }
    return size;
  }

  function reqPromise(req) {
    return new Promise(function (resolve, reject) {
      req.onsuccess = function () { resolve(req.result); };
      req.onerror = function () { reject(req.error); };
    });
  }

  function createIdbCache(deps) {
    var dbPromise = null;
    var disabled = false;
    var queue = [];
    var writing = false;
    var stats = deps.stats || function () {};

    function open() {
      if (disabled) return Promise.resolve(null);
      if (dbPromise) return dbPromise;
      var factory = deps.getIndexedDB();
      if (!factory || typeof factory.open !== 'function') {
        disabled = true;
        return Promise.resolve(null);
      }
      dbPromise = new Promise(function (resolve) {
        var req;
        try {
          req = factory.open(DB_NAME, DB_VERSION);
        } catch (_) {
          disabled = true;
          resolve(null);
          return;
        }
        req.onupgradeneeded = function () {
          var db = req.result;
          var store = db.objectStoreNames.contains(STORE)
            ? req.transaction.objectStore(STORE)
            : db.createObjectStore(STORE, { keyPath: 'key' });
          if (!store.indexNames.contains('budget')) store.createIndex('budget', ['savedAt', 'sizeBytes', 'expiresAt']);
        };
        req.onsuccess = function () {
          var db = req.result;
          db.onversionchange = function () { try { db.close(); } catch (_) { /* closing anyway */ } disabled = true; };
          resolve(db);
        };
        req.onerror = function () { disabled = true; resolve(null); };
        req.onblocked = function () { disabled = true; resolve(null); };
      });
      return dbPromise;
    }

    async function readNow(key) {
      var db = await open();
      if (!db) return null;
      var rec = await reqPromise(db.transaction(STORE, 'readonly').objectStore(STORE).get(key));
      if (!rec || !Array.isArray(rec.rows) || !(rec.expiresAt > deps.now())) return null;
      return rec;
    }

    // A failure of any kind is a miss.
    function read(key, timeoutMs) {
      var work = readNow(key).catch(function () { return null; });
      if (!timeoutMs) return work;
      return Promise.race([work, new Promise(function (resolve) { deps.setTimeout(function () { resolve(null); }, timeoutMs); })]);
    }

    function write(key, rows, expiresAt, meta) {
      if (disabled) return;
      for (var i = 0; i < queue.length; i++) {
        if (queue[i].key === key) { queue.splice(i, 1); break; }
      }
      queue.push({ key: key, rows: rows, expiresAt: expiresAt, meta: meta || {} });
      while (queue.length > WRITE_QUEUE_MAX) queue.shift();
      pump();
    }

    function pump() {
      if (writing || !queue.length) return;
      writing = true;
      idleCall(function () {
        var job = queue.shift();
        writeOne(job).catch(function () { /* a skipped write */ }).then(function () {
          writing = false;
          pump();
        });
      }, deps);
    }

    async function writeOne(job) {
      if (!job) return;
      var size = await estimateSizeBytes(job.rows, deps);
      if (size > RECORD_MAX_BYTES) return;
      var db = await open();
      if (!db) return;
      var rec = Object.assign({}, job.meta, { key: job.key, rows: job.rows, savedAt: deps.now(), expiresAt: job.expiresAt, sizeBytes: size });
      var tx = db.transaction(STORE, 'readwrite');
      tx.objectStore(STORE).put(rec);
      await new Promise(function (resolve, reject) {
        tx.oncomplete = resolve;
        tx.onerror = function () { reject(tx.error); };
        tx.onabort = function () { reject(tx.error); };
      });
      stats('persistentWrites');
      await budgetPass(db);
    }

    // Newest first: keep while under 64 records and 24 MiB; drop the expired and the rest.
    function budgetPass(db) {
      return new Promise(function (resolve) {
        var tx = db.transaction(STORE, 'readwrite');
        var kept = 0, bytes = 0, nowMs = deps.now();
        var req = tx.objectStore(STORE).index('budget').openCursor(null, 'prev');
        req.onsuccess = function () {
          var cur = req.result;
          if (!cur) return;
          var v = cur.value || {};
          var size = Number(v.sizeBytes) || 0;
          if (!(v.expiresAt > nowMs) || kept >= BUDGET_RECORDS || bytes + size > BUDGET_BYTES) {
            cur.delete();
          } else {
            kept++;
            bytes += size;
          }
          cur.continue();
        };
        tx.oncomplete = function () { resolve(); };
        tx.onerror = function () { resolve(); };
        tx.onabort = function () { resolve(); };
      });
    }

    return {
      read: read,
      write: write,
      pendingWrites: function () { return queue.length + (writing ? 1 : 0); },
    };
  }

  global.KSV_orderbookHeatmapCache = {
    createIdbCache: createIdbCache,
    estimateSizeBytes: estimateSizeBytes,
  };
})(typeof window !== 'undefined' ? window : globalThis);
