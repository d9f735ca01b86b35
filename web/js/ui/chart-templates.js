// Named workspace templates kept in the signed-in user's account, and their list in the Config
// drawer. Nothing about templates is kept locally; the list is replaced on every refresh.
(function (global) {
  'use strict';

  var TOAST_MS = 2600;
  var NAME_MAX = 60;

  var cb = {};
  var templates = [];
  var loading = false;
  // The last read failed: the list shown is the last one read, under a notice that says so.
  var readFailed = false;
  var listToken = 0;
  // The account the last read was for: a session confirmed again for it changes nothing listed.
  var readFor = null;
  var READ_FAILED = 'Templates could not be loaded. Open the Config drawer again to retry.';

  function isRecord(v) {
    return !!v && typeof v === 'object' && !Array.isArray(v);
  }
  function isValidSnapshot(snapshot) {
    return isRecord(snapshot) && isRecord(snapshot.indicators);
  }
  function store() { return global.KSV_scriptLibrary || null; }
  function facade() { return global.KSV_actions || null; }
  function state() {
    var s = typeof cb.getState === 'function' ? cb.getState() : null;
    if (!s) {
      var a = facade();
      s = a && typeof a.getState === 'function' ? a.getState() : null;
    }
    return s || {};
  }
  function signedIn() {
    var u = state().user;
    return !!(u && u.isLoggedIn);
  }
  function toast(message) {
    if (typeof cb.showToast === 'function') cb.showToast(message, TOAST_MS);
    else {
      var a = facade();
      if (a && typeof a.showToast === 'function') a.showToast(message, TOAST_MS);
    }
  }
  function render() {
    var f = typeof cb.render === 'function' ? cb.render : renderList;
    try {
      f({ templates: templates.slice(), loading: loading, signedIn: signedIn(), failed: readFailed });
    } catch (err) {
      console.warn('[templates] render failed', err);
    }
  }
  function quoted(name) { return '"' + name + '"'; }
  function errorOf(result, fallback) {
    return result && typeof result.error === 'string' && result.error ? result.error : fallback;
  }
  function currentSnapshot() {
    var a = facade();
    if (!a || typeof a.buildWorkspaceSnapshot !== 'function') return null;
    try {
      var snap = a.buildWorkspaceSnapshot();
      return isValidSnapshot(snap) ? snap : null;
    } catch (_) {
      return null;
    }
  }
  function find(id) {
    for (var i = 0; i < templates.length; i++) {
      if (String(templates[i].id) === String(id)) return templates[i];
    }
    return null;
  }
  // A save holds only when the service answers with the record it made; a bare 2xx (an empty
  // body, say) made nothing, and an update must not delete the old record on it.
  function savedRecord(r) {
    if (!r || !r.ok || !isRecord(r.data)) return false;
    var id = r.data.id;
    return (typeof id === 'number' && isFinite(id)) || (typeof id === 'string' && id.trim() !== '');
  }
  function call(member) {
    var s = store();
    var args = Array.prototype.slice.call(arguments, 1);
    return Promise.resolve()
      .then(function () { return s[member].apply(s, args); })
      .catch(function (err) { return { ok: false, error: err && err.message ? err.message : String(err) }; });
  }

  // Who the list belongs to: a list read for one account (or session) is never shown to another.
  function accountKey() {
    if (!signedIn()) return 'out';
    var p = global.KSV_storagePolicy;
    var u = p && typeof p.safeStorageGetJson === 'function' ? p.safeStorageGetJson('ksv_user', null) : null;
    var id = isRecord(u) ? (u.id !== undefined && u.id !== null ? u.id : u.email) : null;
    return 'in:' + (id !== undefined && id !== null ? String(id) : '');
  }

  function refresh() {
    var s = store();
    if (!s || typeof s.listWorkspaces !== 'function') return Promise.resolve();
    var token = ++listToken;
    var key = accountKey();
    readFor = key;
    if (!signedIn()) {
      templates = [];
      loading = false;
      readFailed = false;
      render();
      return Promise.resolve();
    }
    loading = true;
    render();
    return call('listWorkspaces').then(function (r) {
      if (token !== listToken) return;
      loading = false;
      if (key !== accountKey()) {
        templates = [];
        readFailed = false;
        render();
        return;
      }
      // An unreadable answer (a page instead of JSON, a cut-off body, a failed request) is not an
      // empty account: the rows already shown stay.
      readFailed = !(r && r.ok && Array.isArray(r.workspaces));
      if (!readFailed) templates = r.workspaces.slice();
      render();
    });
  }

  function saveCurrent(name) {
    var n = String(name == null ? '' : name).trim();
    if (!n) {
      toast('Give the template a name first.');
      return Promise.resolve(false);
    }
    if (!store() || !facade()) return Promise.resolve(false);
    var snap = currentSnapshot();
    if (!snap) {
      toast('Could not read the current workspace.');
      return Promise.resolve(false);
    }
    return call('saveWorkspace', n, snap).then(function (r) {
      if (!savedRecord(r)) {
        toast(errorOf(r, 'Could not save the template.'));
        return false;
      }
      toast('Template ' + quoted(n) + ' saved.');
      return refresh().then(function () { return true; });
    });
  }

  function applyById(id) {
    var t = find(id);
    var a = facade();
    if (!t || !a || typeof a.applyWorkspaceSnapshot !== 'function') return Promise.resolve(false);
    if (!isValidSnapshot(t.workspace)) {
      toast('This template is not readable.');
      return Promise.resolve(false);
    }
    var result = null;
    try {
      result = a.applyWorkspaceSnapshot(t.workspace, { includeMarket: true });
    } catch (err) {
      console.warn('[templates] apply failed', err);
      toast('This template is not readable.');
      return Promise.resolve(false);
    }
    if (typeof cb.onApplied === 'function') {
      try { cb.onApplied(t); } catch (err) { console.warn('[templates] reload after apply failed', err); }
    }
    var skipped = result && Array.isArray(result.skipped) ? result.skipped.length : 0;
    var name = t.name || 'Template';
    toast('Applied ' + quoted(name) + '.' + (skipped > 0 ? ' Skipped ' + skipped + ' indicator(s) not available here.' : ''));
    return Promise.resolve(true);
  }

  // The new record is saved before the old one goes, so a failed save never loses the template.
  function updateById(id, name) {
    if (!store() || !facade()) return Promise.resolve(false);
    var snap = currentSnapshot();
    if (!snap) {
      toast('Could not read the current workspace.');
      return Promise.resolve(false);
    }
    var n = String(name == null ? '' : name).trim() || 'Template';
    return call('saveWorkspace', n, snap).then(function (saved) {
      if (!savedRecord(saved)) {
        toast(errorOf(saved, 'Could not update the template.'));
        return false;
      }
      return call('deleteWorkspace', id).then(function (removed) {
        if (!removed || !removed.ok) {
          toast(errorOf(removed, 'Could not update the template.'));
          return refresh().then(function () { return false; });
        }
        toast('Template ' + quoted(n) + ' updated.');
        return refresh().then(function () { return true; });
      });
    });
  }

  function deleteById(id) {
    if (!store()) return Promise.resolve(false);
    return call('deleteWorkspace', id).then(function (r) {
      if (!r || !r.ok) {
        toast(errorOf(r, 'Could not delete the template.'));
        return false;
      }
      return refresh().then(function () { return true; });
    });
  }

  // ---- the Config drawer section ----------------------------------------------------------
  function doc() { return global.document || null; }
  function byId(id) { var d = doc(); return d ? d.getElementById(id) : null; }
  function el(tag, attrs, text) {
    var node = doc().createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, attrs[k]); });
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function mountSection() {
    var section = byId('chartTemplatesSection');
    var body = section ? section.querySelector('.tools-section-body') : null;
    if (!body || byId('chartTemplateList')) return;
    body.appendChild(el('div', { class: 'tools-hint' },
      'Saves the active indicators, their settings, the panel layout, and the current symbol and timeframe.'));
    body.appendChild(el('div', { id: 'chartTemplateList', class: 'template-list', role: 'list' }));
    body.appendChild(el('div', { id: 'chartTemplateCount', class: 'tools-hint' }));
    var row = el('div', { class: 'tools-row template-save-row' });
    var input = el('input', { id: 'chartTemplateName', type: 'text', placeholder: 'Template name', maxlength: String(NAME_MAX), 'aria-label': 'Template name' });
    var save = el('button', { id: 'chartTemplateSaveBtn', type: 'button', class: 'btn' }, 'Save');
    row.appendChild(input);
    row.appendChild(save);
    body.appendChild(row);
    bindSection();
  }

  function symbolLabel(s) { var F = global.KSV_fmt; return F && typeof F.symbolLabel === 'function' ? F.symbolLabel(s) : String(s); }
  function metaOf(t) {
    var w = isRecord(t.workspace) ? t.workspace : {};
    var symbol = typeof w.symbol === 'string' && w.symbol ? symbolLabel(w.symbol) : '';
    return [symbol, w.timeframe].filter(function (v) { return typeof v === 'string' && v; }).join(' ');
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }
  function setAttr(node, name, value) {
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  }
  function buildRow(id) {
    var row = el('div', { class: 'template-row', 'data-template-id': id, role: 'button', tabindex: '0' });
    row.appendChild(el('span', { class: 'template-row-name' }));
    var actions = el('span', { class: 'template-row-actions' });
    actions.appendChild(el('button', { type: 'button', class: 'btn', 'data-template-action': 'update', title: 'Overwrite with the current setup' }, 'Update'));
    actions.appendChild(el('button', { type: 'button', class: 'btn danger', 'data-template-action': 'delete', title: 'Delete this template' }, 'Delete'));
    row.appendChild(actions);
    return row;
  }
  function fillRow(row, t) {
    var name = t.name || 'Template';
    setAttr(row, 'title', 'Apply ' + name);
    setText(row.querySelector('.template-row-name'), name);
    var metaText = metaOf(t);
    var meta = row.querySelector('.template-row-meta');
    if (metaText && !meta) {
      meta = el('span', { class: 'template-row-meta' });
      row.insertBefore(meta, row.querySelector('.template-row-actions'));
    }
    if (meta && !metaText) row.removeChild(meta);
    else if (meta) setText(meta, metaText);
    setAttr(row.querySelector('[data-template-action="update"]'), 'aria-label', 'Update ' + name);
    setAttr(row.querySelector('[data-template-action="delete"]'), 'aria-label', 'Delete ' + name);
  }

  // A template keeps its row element from one render to the next: a row drawn anew between the
  // press and the release of a click would take that click away from it.
  function renderList(view) {
    var section = byId('chartTemplatesSection');
    if (section) section.hidden = !view.signedIn;
    var list = byId('chartTemplateList');
    var count = byId('chartTemplateCount');
    if (count) count.textContent = view.templates.length + ' saved.';
    if (!list) return;
    var lines = [];
    if (view.loading) lines.push(el('div', { class: 'tools-empty' }, 'Loading...'));
    else if (view.failed) lines.push(el('div', { class: 'tools-empty template-list-failed', role: 'alert' }, READ_FAILED));
    else if (!view.templates.length) lines.push(el('div', { class: 'tools-empty' }, 'No templates yet.'));
    var shown = {};
    Array.prototype.forEach.call(list.children, function (child) {
      var id = child.getAttribute('data-template-id');
      if (id !== null) shown[id] = child;
    });
    if (!view.loading) {
      view.templates.forEach(function (t) {
        var id = String(t.id);
        var row = Object.prototype.hasOwnProperty.call(shown, id) ? shown[id] : buildRow(id);
        delete shown[id];
        fillRow(row, t);
        lines.push(row);
      });
    }
    Array.prototype.slice.call(list.children).forEach(function (child) {
      if (lines.indexOf(child) < 0) list.removeChild(child);
    });
    lines.forEach(function (line, i) {
      if (list.children[i] !== line) list.insertBefore(line, list.children[i] || null);
    });
  }

  function runOnRow(row, work) {
    if (row.getAttribute('data-busy') === '1') return;
    row.setAttribute('data-busy', '1');
    Promise.resolve(work()).then(function () { row.removeAttribute('data-busy'); }, function () { row.removeAttribute('data-busy'); });
  }

  var sectionBound = false;
  function bindSection() {
    if (sectionBound) return;
    var list = byId('chartTemplateList');
    var input = byId('chartTemplateName');
    var save = byId('chartTemplateSaveBtn');
    if (!list || !save) return;
    sectionBound = true;
    var submit = function () {
      if (save.disabled) return;
      save.disabled = true;
      saveCurrent(input ? input.value : '').then(function (ok) {
        save.disabled = false;
        if (ok && input) input.value = '';
      });
    };
    save.addEventListener('click', submit);
    // A one-line name field: Enter saves, as in any form; a save under way takes no second one.
    if (input) {
      input.addEventListener('keydown', function (e) {
        if (e.key !== 'Enter' || e.isComposing || e.shiftKey || e.altKey || e.ctrlKey || e.metaKey) return;
        e.preventDefault();
        submit();
      });
    }
    list.addEventListener('click', function (e) {
      var t = e.target && e.target.closest ? e.target : null;
      var row = t ? t.closest('.template-row[data-template-id]') : null;
      if (!row || !list.contains(row)) return;
      var id = row.getAttribute('data-template-id');
      var btn = t.closest('[data-template-action]');
      if (btn && row.contains(btn)) {
        var action = btn.getAttribute('data-template-action');
        var tpl = find(id);
        if (action === 'update') runOnRow(row, function () { return updateById(id, tpl ? tpl.name : ''); });
        else if (action === 'delete') runOnRow(row, function () { return deleteById(id); });
        return;
      }
      runOnRow(row, function () { return applyById(id); });
    });
    list.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      var row = e.target;
      if (!row || !row.classList || !row.classList.contains('template-row')) return;
      e.preventDefault();
      runOnRow(row, function () { return applyById(row.getAttribute('data-template-id')); });
    });
  }

  var followsAuth = false;
  // The list lives in the account: it follows sign-in, sign-out and a change of user from here
  // on. The session checks confirm the same sign-in again and again (on a poll, when the window
  // gets the focus back); reading the list anew for each would draw it again under the pointer.
  function init(options) {
    cb = options || {};
    if (doc()) mountSection();
    render();
    if (!followsAuth && typeof global.addEventListener === 'function') {
      followsAuth = true;
      global.addEventListener('ksv:auth-changed', function () {
        if (readFailed || accountKey() !== readFor) refresh();
      });
    }
  }

  global.KSV_chartTemplates = {
    init: init,
    refresh: refresh,
    saveCurrent: saveCurrent,
    applyById: applyById,
    updateById: updateById,
    deleteById: deleteById,
    getTemplates: function () { return templates.slice(); },
    isValidSnapshot: isValidSnapshot,
    renderList: renderList,
  };
})(typeof window !== 'undefined' ? window : globalThis);
