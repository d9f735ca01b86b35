import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, plain } from './helpers/load-scripts.mjs';
import { fakeActions } from './helpers/fake-actions.mjs';

const BASE = 'https://acct.test';

// The account collection as the service keeps it, behind a fetch that records every request.
function library({ records = [], answer } = {}) {
  const requests = [];
  let nextId = 100;
  const db = records.map((r) => ({ ...r }));
  const fetch = async (url, init = {}) => {
    const u = new URL(url);
    const body = init.body ? JSON.parse(init.body) : undefined;
    requests.push({ method: init.method, path: u.pathname + u.search, body, credentials: init.credentials, cache: init.cache, type: init.headers && init.headers['Content-Type'] });
    const custom = answer && answer(init.method, u.pathname, body);
    if (custom) return typeof custom === 'function' ? custom() : custom;
    if (init.method === 'GET') return new Response(JSON.stringify(db), { status: 200 });
    if (init.method === 'POST') {
      const rec = { id: nextId++, name: body.name, data: body.data };
      db.push(rec);
      return new Response(JSON.stringify(rec), { status: 201 });
    }
    if (init.method === 'DELETE') {
      const id = decodeURIComponent(u.pathname.split('/').pop());
      const i = db.findIndex((r) => String(r.id) === id);
      if (i < 0) return new Response('{"code":"not_found"}', { status: 404 });
      db.splice(i, 1);
      return new Response('{"deleted":true}', { status: 200 });
    }
    return new Response('', { status: 405 });
  };
  const w = loadScripts(['js/core/constants.js', 'js/core/storage-policy.js', 'js/core/rule-builder.js', 'js/ui/script-library.js', 'js/ui/chart-templates.js'],
    { dom: true, fetch, globals: { WP_BASE: BASE + '/' } });
  return { w, L: w.KSV_scriptLibrary, requests, db };
}

test('answers map to results: 401/403 not logged in, other failures by status, network and body errors by message', async () => {
  const rows = [
    [() => new Response('{}', { status: 401 }), { ok: false, error: 'Not logged in.' }],
    [() => new Response('{}', { status: 403 }), { ok: false, error: 'Not logged in.' }],
    [() => new Response('oops', { status: 500 }), { ok: false, error: 'Request failed (500).' }],
    [() => new Response('<html>', { status: 200 }), { ok: false, errorMatch: /JSON|Unexpected/ }],
    [() => { throw new TypeError('Failed to fetch'); }, { ok: false, error: 'Failed to fetch' }],
    [() => new Response('{"id":7}', { status: 201 }), { ok: true, data: { id: 7 } }],
  ];
  for (const [reply, expected] of rows) {
    const { L, requests } = library({ answer: () => reply });
    const r = plain(await L.saveWorkspace('Desk', { indicators: {} }));
    if (expected.errorMatch) {
      assert.equal(r.ok, false);
      assert.match(r.error, expected.errorMatch);
    } else assert.deepEqual(r, expected);
    assert.deepEqual(requests[0], {
      method: 'POST', path: '/wp-json/kestrova/v1/templates', body: { name: 'Desk', data: { workspace: { indicators: {} } } },
      credentials: 'include', cache: 'no-store', type: 'application/json',
    });
  }
  // An expired session: every call reports it.
  const { L } = library({ answer: () => () => new Response('{}', { status: 401 }) });
  for (const call of [L.listWorkspaces(), L.listIndicators(), L.listSharedScripts(), L.listOwnMarkerSources(), L.deleteWorkspace(3), L.saveIndicator('a', 'return 1')]) {
    assert.deepEqual(plain(await call), { ok: false, error: 'Not logged in.' });
  }
});

test('missing arguments fail before any request; ids go URI-encoded into the path', async () => {
  const { L, requests } = library({ records: [{ id: 'a/b', name: 'x', data: { workspace: { indicators: {} } } }] });
  const rows = [
    [L.saveIndicator('', 'code'), 'Missing name or code.'],
    [L.saveIndicator('n', '  '), 'Missing name or code.'],
    [L.saveWorkspace('n', [1]), 'Missing name or workspace data.'],
    [L.saveWorkspace('', {}), 'Missing name or workspace data.'],
    [L.deleteIndicator(''), 'Missing id.'],
    [L.deleteWorkspace(null), 'Missing id.'],
  ];
  for (const [p, error] of rows) assert.deepEqual(plain(await p), { ok: false, error });
  assert.equal(requests.length, 0);
  assert.equal((await L.deleteWorkspace('a/b')).ok, true);
  assert.equal(requests[0].path, '/wp-json/kestrova/v1/templates/a%2Fb');
});

test('lists keep only their own kind; a body that is not a list is an empty list', async () => {
  const records = [
    { id: 1, name: 'Desk', data: { workspace: { indicators: { rsi: true } } } },
    { id: 2, name: 'Ind', data: { indicator: { code: 'return api.close;' } } },
    { id: 3, name: 'Blank', data: { indicator: { code: '   ' } } },
    { id: 4, name: 'Both', data: { code: 'api.mark();', rules: [{ field: 'rsi', op: '>', value: 70, signal: 'sell' }] } },
    { id: 5, name: 'Rules', data: { rules: [{ indicator: 'close', condition: '>', value: 1, signal: 'buy' }] } },
    { id: 6, name: 'Bad rules', data: { rules: [{ nothing: true }] } },
    { id: 7, name: 'Scan', data: { scan: {} } },
    { id: 8, name: 'List ws', data: { workspace: [] } },
    'junk',
  ];
  const { L, w } = library({ records });
  assert.deepEqual(plain((await L.listWorkspaces()).workspaces).map((x) => x.id), [1]);
  assert.deepEqual(plain(await L.listIndicators()), { ok: true, indicators: [{ id: 2, name: 'Ind', code: 'return api.close;' }] });
  const markers = plain(await L.listOwnMarkerSources()).scripts;
  assert.ok(w.KSV_ruleBuilder.compileRulesToScript(records[4].data.rules), 'the rules record compiles');
  assert.deepEqual(markers.map((m) => m.id), [4, 5]);
  assert.equal(markers[1].code, w.KSV_ruleBuilder.compileRulesToScript(records[4].data.rules));
  assert.equal(markers[0].code, 'api.mark();', 'code wins over rules');

  const obj = library({ answer: (method) => (method === 'GET' ? new Response('{"items":[]}', { status: 200 }) : null) });
  assert.deepEqual(plain(await obj.L.listWorkspaces()), { ok: true, workspaces: [] });
  const shared = library({ answer: (method, path) => (path.endsWith('/shared') ? new Response(JSON.stringify([
    { id: 9, name: 'S', data: { code: 'x' }, author: 'ann' }, { id: 10, name: 'T', data: { code: 'y' }, author_name: 'bob' },
    { id: 11, name: 'U', data: { code: 'z' } }, { id: 12, name: 'V', data: { code: '' } },
  ]), { status: 200 }) : null) });
  assert.deepEqual(plain((await shared.L.listSharedScripts()).scripts).map((s) => [s.id, s.author]), [[9, 'ann'], [10, 'bob'], [11, null]]);
});

function templatesPage(opts) {
  const lib = library(opts);
  const toasts = [];
  const applied = [];
  const w = lib.w;
  w.KSV_actions = fakeActions({
    buildWorkspaceSnapshot: () => ({ v: 1, indicators: { rsi: true }, symbol: 'BTCUSDT', timeframe: '1h' }),
    applyWorkspaceSnapshot: (snap, o) => { applied.push([snap, o]); return { skipped: snap.indicators.confluence ? ['confluence'] : [] }; },
  });
  const state = { user: { isLoggedIn: true } };
  let reloads = 0;
  w.KSV_chartTemplates.init({ getState: () => state, showToast: (m, ms) => toasts.push([m, ms]), onApplied: () => { reloads += 1; } });
  return { ...lib, T: w.KSV_chartTemplates, toasts, applied, state, reloads: () => reloads };
}

test('updating a template whose new save fails keeps the old record', async () => {
  const p = templatesPage({
    records: [{ id: 5, name: 'Desk', data: { workspace: { indicators: {} } } }],
    answer: (method) => (method === 'POST' ? new Response('{}', { status: 500 }) : null),
  });
  await p.T.refresh();
  assert.equal(await p.T.updateById(5, 'Desk'), false);
  assert.deepEqual(p.db.map((r) => r.id), [5], 'the old record is still there');
  assert.deepEqual(p.requests.filter((r) => r.method === 'DELETE'), []);
  assert.deepEqual(p.toasts.at(-1), ['Request failed (500).', 2600]);

  const ok = templatesPage({ records: [{ id: 5, name: 'Desk', data: { workspace: { indicators: {} } } }] });
  await ok.T.refresh();
  assert.equal(await ok.T.updateById(5, 'Desk'), true);
  assert.deepEqual(ok.requests.map((r) => r.method), ['GET', 'POST', 'DELETE', 'GET'], 'saved first, deleted after');
  assert.deepEqual(plain(ok.T.getTemplates()).map((t) => [t.id, t.name]), [[100, 'Desk']]);
  assert.deepEqual(ok.toasts.at(-1), ['Template "Desk" updated.', 2600]);
});

test('templates: save, apply with the market and the skipped count, delete, and nothing while signed out', async () => {
  const p = templatesPage({ records: [{ id: 1, name: 'Alt', data: { workspace: { indicators: { confluence: true }, symbol: 'ETHUSDT', timeframe: '1h' } } }] });
  assert.equal(await p.T.saveCurrent('   '), false);
  assert.deepEqual(p.toasts.at(-1), ['Give the template a name first.', 2600]);
  assert.equal(await p.T.saveCurrent(' Morning '), true);
  assert.deepEqual(p.toasts.at(-1), ['Template "Morning" saved.', 2600]);
  assert.deepEqual(plain(p.T.getTemplates()).map((t) => t.name), ['Alt', 'Morning']);
  const rows = Array.from(p.w.document.querySelectorAll('.template-row'));
  assert.equal(rows.length, 0, 'no section in this page: the default renderer has nowhere to draw');

  assert.equal(await p.T.applyById('1'), true);
  assert.deepEqual(plain(p.applied[0][1]), { includeMarket: true });
  assert.equal(p.reloads(), 1);
  assert.deepEqual(p.toasts.at(-1), ['Applied "Alt". Skipped 1 indicator(s) not available here.', 2600]);
  assert.equal(await p.T.applyById('nope'), false);

  assert.equal(await p.T.deleteById(100), true);
  assert.deepEqual(plain(p.T.getTemplates()).map((t) => t.id), [1]);
  p.answer = null;

  p.state.user.isLoggedIn = false;
  const before = p.requests.length;
  await p.T.refresh();
  assert.deepEqual(plain(p.T.getTemplates()), []);
  assert.equal(p.requests.length, before, 'no request without a signed-in user');
});

test('a template save or update holds only when the reply carries the new record; only then does the old one go', async () => {
  const replies = [
    // [label, POST reply, success]
    ['200 with an empty body', () => new Response('', { status: 200 }), false],
    ['200 with null', () => new Response('null', { status: 200 }), false],
    ['200 with an empty record', () => new Response('{}', { status: 200 }), false],
    ['200 with a blank id', () => new Response('{"id":"  "}', { status: 200 }), false],
    ['200 with a list', () => new Response('[{"id":9}]', { status: 200 }), false],
    ['201 with the record', () => new Response('{"id":9,"name":"Old desk"}', { status: 201 }), true],
    ['200 with a text id', () => new Response('{"id":"t-9"}', { status: 200 }), true],
  ];
  for (const [label, reply, success] of replies) {
    const answer = (method) => (method === 'POST' ? reply : null);
    const up = templatesPage({ records: [{ id: 5, name: 'Old desk', data: { workspace: { indicators: {} } } }], answer });
    await up.T.refresh();
    assert.equal(await up.T.updateById(5, 'Old desk'), success, `${label}: update`);
    assert.equal(up.requests.some((r) => r.method === 'DELETE'), success, `${label}: old record deleted`);
    assert.ok(up.db.some((r) => r.id === 5) === !success, `${label}: old record on the service`);
    assert.deepEqual(up.toasts.at(-1), [success ? 'Template "Old desk" updated.' : 'Could not update the template.', 2600], label);

    const save = templatesPage({ answer });
    assert.equal(await save.T.saveCurrent('Morning'), success, `${label}: save`);
    assert.deepEqual(save.toasts.at(-1), [success ? 'Template "Morning" saved.' : 'Could not save the template.', 2600], label);
  }
});

test('a template list read for one account is dropped when the user signs out or another signs in meanwhile', async () => {
  const rows = [
    // [label, what happens while the list request runs, refresh called again, expected list]
    ['sign-out', (p) => { p.state.user.isLoggedIn = false; }, true, []],
    ['sign-out with no new refresh', (p) => { p.state.user.isLoggedIn = false; }, false, []],
    ['another user', (p) => { p.w.localStorage.setItem('ksv_user', '{"id":2}'); }, false, []],
    ['same user', () => {}, false, [1]],
  ];
  for (const [label, change, again, expected] of rows) {
    let release;
    const gate = new Promise((r) => { release = r; });
    const p = templatesPage({
      records: [{ id: 1, name: 'A desk', data: { workspace: { indicators: {} } } }],
      answer: (method) => (method === 'GET' ? async () => { await gate; return new Response(JSON.stringify(p.db), { status: 200 }); } : null),
    });
    p.w.localStorage.setItem('ksv_user', '{"id":1}');
    const first = p.T.refresh();
    await new Promise((r) => setTimeout(r, 0));
    change(p);
    const second = again ? p.T.refresh() : null;
    release();
    await first;
    await second;
    assert.deepEqual(plain(p.T.getTemplates()).map((t) => t.id), expected, label);
  }
});

test('a template list that cannot be read keeps the rows shown under a notice; a readable empty list says no templates', async () => {
  const rows = [
    // [label, answer of the second read, rows kept, notice]
    ['html page', () => new Response('<!doctype html><p>Bad gateway</p>', { status: 200 }), 2, true],
    ['cut-off json', () => new Response('[{"id":1,"name":"A desk","data":{"work', { status: 200 }), 2, true],
    ['server error', () => new Response('<html>502</html>', { status: 502 }), 2, true],
    ['network', () => { throw new TypeError('Failed to fetch'); }, 2, true],
    ['empty list', () => new Response('[]', { status: 200 }), 0, false],
  ];
  for (const [label, second, kept, notice] of rows) {
    let reads = 0;
    const p = templatesPage({
      records: [{ id: 1, name: 'A desk', data: { workspace: { indicators: {} } } }, { id: 2, name: 'B desk', data: { workspace: { indicators: {} } } }],
      answer: (method) => (method === 'GET' && ++reads > 1 ? second : null),
    });
    const section = p.w.document.createElement('section');
    section.id = 'chartTemplatesSection';
    section.innerHTML = '<div class="tools-section-body"></div>';
    p.w.document.body.appendChild(section);
    p.T.init({ getState: () => p.state, showToast: (m, ms) => p.toasts.push([m, ms]) });
    await p.T.refresh();
    await p.T.refresh();
    const list = p.w.document.getElementById('chartTemplateList');
    assert.equal(p.T.getTemplates().length, kept, label);
    assert.equal(list.querySelectorAll('.template-row').length, kept, label);
    const alert = list.querySelector('[role="alert"]');
    assert.equal(alert ? alert.textContent : null, notice ? 'Templates could not be loaded. Open the Config drawer again to retry.' : null, label);
    assert.equal(/No templates yet\./.test(list.textContent), !notice && kept === 0, label);
  }
});
