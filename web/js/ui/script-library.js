// Client of the signed-in user's record collection on the account service (custom indicators,
// signal scripts, strategy rules and workspace templates) and of its shared sub-collection.
// Nothing here throws: every call resolves {ok: true, ...} or {ok: false, error}.
(function (global) {
  'use strict';

  var COLLECTION = '/wp-json/kestrova/v1/templates';
  var SHARED = COLLECTION + '/shared';
  var TIMEOUT_MS = 10000;
  var PLACEHOLDER_WP_BASE = 'https://account.kestrova.invalid';

  function wpBase() {
    var v = global.WP_BASE;
    if (typeof v !== 'string' || !v) {
      var k = global.KSV_constants;
      v = k && typeof k.WP_BASE === 'string' ? k.WP_BASE : '';
    }
    return (v || PLACEHOLDER_WP_BASE).replace(/\/+$/, '');
  }
  function isRecord(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }
  function blank(v) {
    return typeof v !== 'string' || !v.trim();
  }
  function fail(error) {
    return { ok: false, error: String(error || 'Request failed.') };
  }

  // One request with the site's cookies, no caching and a time-out; the answer mapped to a result.
  function request(method, path, body, options) {
    var o = options || {};
    var f = typeof global.fetch === 'function' ? global.fetch.bind(global) : null;
    if (!f) return Promise.resolve(fail('Network unavailable.'));
    var controller = typeof global.AbortController === 'function' ? new global.AbortController() : null;
    var timedOut = false;
    var timer = setTimeout(function () {
      timedOut = true;
      if (controller) controller.abort();
    }, TIMEOUT_MS);
    var init = { method: method, credentials: 'include', cache: 'no-store', headers: { Accept: 'application/json' } };
    if (controller) init.signal = controller.signal;
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return Promise.resolve()
      .then(function () { return f(wpBase() + path, init); })
      .then(function (res) {
        var status = Number(res.status) || 0;
        if (!o.publicRoute && (status === 401 || status === 403)) return fail('Not logged in.');
        if (status < 200 || status > 299) return fail('Request failed (' + status + ').');
        return res.text().then(function (text) {
          if (!text) return { ok: true, data: null };
          return { ok: true, data: JSON.parse(text) };
        });
      })
      .catch(function (err) {
        if (timedOut) return fail('Request timed out.');
        return fail(err && err.message ? err.message : err);
      })
      .then(function (result) {
        clearTimeout(timer);
        return result;
      });
  }

  function listOf(result) {
    return Array.isArray(result.data) ? result.data : [];
  }
  function byIdPath(id) {
    return COLLECTION + '/' + encodeURIComponent(String(id));
  }

  function saveIndicator(name, code) {
    if (blank(name) || blank(code)) return Promise.resolve(fail('Missing name or code.'));
    return request('POST', COLLECTION, { name: name, data: { indicator: { code: code } } });
  }

  function listIndicators() {
    return request('GET', COLLECTION).then(function (r) {
      if (!r.ok) return r;
      var out = [];
      listOf(r).forEach(function (rec) {
        var ind = isRecord(rec) && isRecord(rec.data) ? rec.data.indicator : null;
        if (isRecord(ind) && !blank(ind.code)) out.push({ id: rec.id, name: rec.name, code: ind.code });
      });
      return { ok: true, indicators: out };
    });
  }

  function deleteRecord(id) {
    if (id === undefined || id === null || id === '') return Promise.resolve(fail('Missing id.'));
    return request('DELETE', byIdPath(id));
  }

  function saveWorkspace(name, workspace) {
    if (blank(name) || !isRecord(workspace)) return Promise.resolve(fail('Missing name or workspace data.'));
    return request('POST', COLLECTION, { name: name, data: { workspace: workspace } });
  }

  function listWorkspaces() {
    return request('GET', COLLECTION).then(function (r) {
      if (!r.ok) return r;
      var out = [];
      listOf(r).forEach(function (rec) {
        if (isRecord(rec) && isRecord(rec.data) && isRecord(rec.data.workspace)) {
          out.push({ id: rec.id, name: rec.name, workspace: rec.data.workspace });
        }
      });
      return { ok: true, workspaces: out };
    });
  }

  function listSharedScripts() {
    return request('GET', SHARED).then(function (r) {
      if (!r.ok) return r;
      var out = [];
      listOf(r).forEach(function (rec) {
        if (!isRecord(rec) || !isRecord(rec.data) || blank(rec.data.code)) return;
        var author = rec.author != null && rec.author !== '' ? rec.author : rec.author_name != null && rec.author_name !== '' ? rec.author_name : null;
        out.push({ id: rec.id, name: rec.name, code: rec.data.code, author: author });
      });
      return { ok: true, scripts: out };
    });
  }

  function compileRules(rules) {
    var rb = global.KSV_ruleBuilder;
    if (!rb || typeof rb.compileRulesToScript !== 'function') return null;
    try {
      var code = rb.compileRulesToScript(rules);
      return typeof code === 'string' && code ? code : null;
    } catch (_) {
      return null;
    }
  }

  function listOwnMarkerSources() {
    return request('GET', COLLECTION).then(function (r) {
      if (!r.ok) return r;
      var out = [];
      listOf(r).forEach(function (rec) {
        if (!isRecord(rec) || !isRecord(rec.data)) return;
        var d = rec.data;
        if (!blank(d.code)) {
          out.push({ id: rec.id, name: rec.name, code: d.code });
          return;
        }
        if (Array.isArray(d.rules) && d.rules.length) {
          var code = compileRules(d.rules);
          if (code !== null) out.push({ id: rec.id, name: rec.name, code: code });
        }
      });
      return { ok: true, scripts: out };
    });
  }

  global.KSV_scriptLibrary = {
    saveIndicator: saveIndicator,
    listIndicators: listIndicators,
    deleteIndicator: deleteRecord,
    saveWorkspace: saveWorkspace,
    listWorkspaces: listWorkspaces,
    deleteWorkspace: deleteRecord,
    listSharedScripts: listSharedScripts,
    listOwnMarkerSources: listOwnMarkerSources,
    // The public indicator catalogue: the same options and mapping, 401/403 are plain failures.
    requestPublic: function (method, path, body) { return request(method, path, body, { publicRoute: true }); },
  };
})(typeof window !== 'undefined' ? window : globalThis);
