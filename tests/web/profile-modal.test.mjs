import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadScripts, WEB } from './helpers/load-scripts.mjs';

const html = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');
const markup = html.slice(html.indexOf('<div id="profileOverlay"'), html.lastIndexOf('</body>'));

function reply(status, body) {
  return { status, ok: status >= 200 && status < 300, json: async () => body };
}

function profilePage(answer, user = { isLoggedIn: true, displayName: 'Ada' }) {
  const w = loadScripts([], {
    dom: `<!DOCTYPE html><html><body><button id="profileTriggerBtn" style="display:none"></button>${markup}</body></html>`,
    fetch: async () => answer(), globals: { WP_BASE: 'https://acct.example', FRONTEND_BASE: 'https://www.kestrova.example' },
  });
  w.KSV_state = { state: { user } };
  w.__run(fs.readFileSync(path.join(WEB, 'js/ui/profile-modal.js'), 'utf8'));
  w.KSV_profile.init(); // a jsdom document may still read "loading"; a second init is a no-op
  const warnings = [];
  w.console.warn = (...a) => warnings.push(a.join(' '));
  w.console.error = (...a) => warnings.push(a.join(' '));
  return { w, doc: w.document, warnings, $: (id) => w.document.getElementById(id) };
}

test('a full profile: https avatar, verified name, non-zero stats, the note as text, checked social links, the full profile', async () => {
  const t = profilePage(() => reply(200, {
    display_name: 'Ada Trader', avatar_url: ' https://cdn.example/a.png ', is_verified: true,
    stats: { posts: 12, followers: 0, reactions: 3, messages: 0 },
    featured_note: '<script>alert(1)</script> long BTC',
    socials: { twitter: '@ada trades', discord: 'ada#1', youtube: 'adachan', website: 'ada.example', telegram_public: '', mastodon: 'x', evil: 'javascript:alert(1)' },
    username_slug: 'ada/trader',
  }));
  t.w.KSV_profile.updateProfileButtonVisibility();
  assert.equal(t.$('profileTriggerBtn').style.display, 'flex');
  const opened = t.w.KSV_profile.openModal();
  assert.ok(t.$('profileOverlay').classList.contains('open'));
  assert.ok(t.$('profileModal').classList.contains('is-loading'));
  assert.equal(t.$('profileStats').querySelectorAll('.is-skeleton').length, 4);
  await opened;
  assert.equal(t.$('profileModal').classList.contains('is-loading'), false);
  assert.equal(t.$('profileAvatar').querySelector('img').getAttribute('src'), 'https://cdn.example/a.png');
  assert.equal(t.$('profileAvatar').querySelector('img').getAttribute('alt'), 'Ada Trader');
  assert.equal(t.$('profileUserName').textContent, 'Ada Trader✓');
  assert.deepEqual([...t.$('profileStats').querySelectorAll('.profile-stat-label')].map((e) => e.textContent), ['Posts', 'Reactions']);
  assert.equal(t.$('profileLatestInsight').textContent, '“<script>alert(1)</script> long BTC”');
  assert.equal(t.$('profileLatestInsight').querySelector('script'), null);
  const links = [...t.$('profileSocialLinks').children].map((e) => [e.getAttribute('title'), e.getAttribute('href'), e.textContent]);
  assert.deepEqual(links, [
    ['twitter', 'https://x.com/ada%20trades', '𝕏'],
    ['discord', null, '◆ada#1'],
    ['youtube', 'https://www.youtube.com/@adachan', '▶'],
    ['website', 'https://ada.example/', '◎'],
    ['mastodon', null, '•x'],
    ['evil', null, '•javascript:alert(1)'],
  ]);
  assert.equal(t.$('profileSocialLinks').querySelector('a').getAttribute('rel'), 'noopener noreferrer');
  const full = t.$('profileViewFullBtn');
  assert.equal(full.disabled, false);
  const opens = [];
  t.w.open = (...a) => opens.push(a);
  full.click();
  assert.deepEqual(opens, [['https://www.kestrova.example/u/ada%2Ftrader', '_blank', 'noopener,noreferrer']]);
  t.doc.body.dispatchEvent(new t.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(t.$('profileOverlay').classList.contains('open'), false);
});

test('empty or unreachable profiles fall back to the local user; non-https avatars and other schemes are refused', async () => {
  const rows = [
    [() => reply(200, { avatar_url: 'http://cdn.example/a.png', stats: { posts: 0 }, socials: { website: 'ftp://x.example' } }), 'A', true],
    [() => reply(500, {}), 'A', false],
    [() => { throw new TypeError('Failed to fetch'); }, 'A', false],
  ];
  for (const [answer, initial, socialsShown] of rows) {
    const t = profilePage(answer);
    await t.w.KSV_profile.openModal();
    assert.equal(t.$('profileAvatar').textContent, initial);
    assert.equal(t.$('profileAvatar').querySelector('img'), null);
    assert.equal(t.$('profileUserName').textContent, 'Ada');
    assert.equal(t.$('profileStats').textContent, 'No community activity yet.');
    assert.equal(t.$('profileLatestInsight').textContent, 'No insights posted yet.');
    assert.equal(t.$('profileViewFullBtn').disabled, true);
    if (socialsShown) assert.equal(t.$('profileSocialLinks').querySelector('a'), null, 'ftp website is not linked');
    else {
      assert.equal(t.$('profileSocialLinks').textContent, 'No social links added');
      assert.match(t.warnings[0], /^\[KSV_profile\] (Failed to fetch profile:|Error fetching profile:)/);
    }
  }
  const out = profilePage(() => reply(200, {}), { isLoggedIn: false, displayName: '' });
  out.w.KSV_profile.updateProfileButtonVisibility();
  assert.equal(out.$('profileTriggerBtn').style.display, 'none');
});

test('isLoggedIn follows the signed-in flag of the terminal state as it changes', () => {
  const rows = [[{ isLoggedIn: true, displayName: 'Ada' }, true], [{ isLoggedIn: false, displayName: '' }, false], [{}, false]];
  for (const [user, want] of rows) {
    const t = profilePage(() => reply(200, {}), user);
    assert.equal(t.w.KSV_profile.isLoggedIn(), want, JSON.stringify(user));
    user.isLoggedIn = !want;
    assert.equal(t.w.KSV_profile.isLoggedIn(), !want, 'read at each call');
  }
});
