// The community profile modal: the signed-in user's public card from the account service
// (avatar, name, activity counts, latest insight, social links, link to the full profile).
// Everything from the service is inserted as text or checked addresses, never as markup.
(function (global) {
  'use strict';

  var PROFILE_PATH = '/wp-json/ksv/v1/profile/me';
  var STATS = [['posts', 'Posts'], ['followers', 'Followers'], ['reactions', 'Reactions'], ['messages', 'Messages']];
  var SOCIAL_ICONS = { twitter: '𝕏', discord: '◆', youtube: '▶', website: '◎', telegram_public: '➤' };

  var els = null;
  var loading = false;
  var fullTarget = '';
  var bodyOverflow = '';

  function doc() { return global.document || null; }
  function byId(id) { var d = doc(); return d ? d.getElementById(id) : null; }
  function make(tag, cls, text) {
    var el = doc().createElement(tag);
    if (cls) el.className = cls;
    if (text != null) el.textContent = text;
    return el;
  }
  function clear(el) { while (el && el.firstChild) el.removeChild(el.firstChild); }
  function trimmed(v) { return typeof v === 'string' ? v.trim() : ''; }
  function base(name) {
    var v = global[name];
    if (typeof v !== 'string' || !v) v = (global.KSV_constants || {})[name];
    return typeof v === 'string' ? v.replace(/\/+$/, '') : '';
  }
  function frontendBase() { return base('FRONTEND_BASE') || ((global.location && global.location.origin) || ''); }
  function currentUser() {
    var s = global.KSV_state && global.KSV_state.state;
    return s && s.user ? s.user : null;
  }
  function webAddress(value, schemes) {
    try {
      var u = new URL(value);
      return schemes.indexOf(u.protocol) >= 0 ? u.href : '';
    } catch (_) {
      return '';
    }
  }

  function socialHref(key, value) {
    var handle = encodeURIComponent(value.replace(/^@+/, ''));
    if (key === 'twitter') return 'https://x.com/' + handle;
    if (key === 'youtube') return 'https://www.youtube.com/@' + handle;
    if (key === 'telegram_public') return 'https://t.me/' + handle;
    if (key === 'website') {
      // A value with another scheme ("ftp://", "javascript:") is shown, never linked.
      if (!/^http/i.test(value) && /^[a-z][a-z0-9+.-]*:/i.test(value)) return '';
      return webAddress(/^http/i.test(value) ? value : 'https://' + value, ['http:', 'https:']);
    }
    return '';
  }

  function setAvatar(name, url) {
    var a = els.avatar;
    clear(a);
    a.setAttribute('aria-label', name);
    var src = url ? webAddress(url, ['https:']) : '';
    if (src) {
      var img = make('img', 'profile-avatar-img');
      img.setAttribute('src', src);
      img.setAttribute('alt', name);
      img.setAttribute('referrerpolicy', 'no-referrer');
      a.appendChild(img);
    } else {
      a.textContent = name ? name.charAt(0).toUpperCase() : '?';
    }
  }

  function showLoading(user) {
    var label = trimmed(user.displayName) || trimmed(user.display_name) || 'Loading profile';
    els.modal.classList.add('is-loading');
    els.avatar.classList.add('is-skeleton');
    els.avatar.setAttribute('aria-label', label);
    els.name.classList.add('is-skeleton');
    els.name.setAttribute('aria-label', label);
    clear(els.stats);
    for (var i = 0; i < 4; i++) els.stats.appendChild(make('div', 'profile-stat is-skeleton'));
    els.full.setAttribute('aria-busy', 'true');
  }

  function fill(user, profile) {
    var p = profile && typeof profile === 'object' ? profile : {};
    var name = trimmed(p.display_name) || trimmed(user.displayName) || trimmed(user.display_name) || 'My Account';
    setAvatar(name, trimmed(p.avatar_url));
    clear(els.name);
    els.name.appendChild(doc().createTextNode(name));
    if (p.is_verified === true) {
      var badge = make('span', 'profile-verified-badge', '✓');
      badge.setAttribute('title', 'Verified');
      els.name.appendChild(badge);
    }
    clear(els.stats);
    var stats = p.stats && typeof p.stats === 'object' ? p.stats : {};
    var shown = 0;
    STATS.forEach(function (s) {
      var n = Number(stats[s[0]]);
      if (!(n > 0)) return;
      var cell = make('div', 'profile-stat');
      cell.appendChild(make('span', 'profile-stat-value', String(n)));
      cell.appendChild(make('span', 'profile-stat-label', s[1]));
      els.stats.appendChild(cell);
      shown += 1;
    });
    if (!shown) els.stats.appendChild(make('p', 'profile-empty', 'No community activity yet.'));

    clear(els.insight);
    var note = trimmed(p.featured_note);
    var card = make('div', 'profile-insight-card');
    if (note) card.appendChild(make('p', 'profile-insight-text', '“' + note + '”'));
    else card.appendChild(make('p', 'profile-empty', 'No insights posted yet.'));
    els.insight.appendChild(card);

    clear(els.socials);
    var socials = p.socials && typeof p.socials === 'object' ? p.socials : {};
    var any = false;
    Object.keys(socials).forEach(function (key) {
      var value = trimmed(socials[key]);
      if (!value) return;
      any = true;
      var href = socialHref(key, value);
      var entry = make(href ? 'a' : 'span', 'profile-social-link ' + key.replace(/[^a-z0-9_-]/gi, ''));
      entry.setAttribute('title', key);
      entry.appendChild(make('span', 'profile-social-icon', SOCIAL_ICONS[key] || '•'));
      if (href) {
        entry.setAttribute('href', href);
        entry.setAttribute('target', '_blank');
        entry.setAttribute('rel', 'noopener noreferrer');
        entry.setAttribute('aria-label', key);
      } else {
        entry.appendChild(make('span', 'profile-social-text', value));
      }
      els.socials.appendChild(entry);
    });
    if (!any) els.socials.appendChild(make('p', 'profile-empty', 'No social links added'));

    var slug = trimmed(p.username_slug);
    fullTarget = slug ? frontendBase() + '/u/' + encodeURIComponent(slug) : '';
    els.full.disabled = !fullTarget;
    if (fullTarget) els.full.setAttribute('data-href', fullTarget);
    else els.full.removeAttribute('data-href');
  }

  function endLoading() {
    loading = false;
    els.modal.classList.remove('is-loading');
    els.avatar.classList.remove('is-skeleton');
    els.name.classList.remove('is-skeleton');
    els.name.removeAttribute('aria-label');
    els.full.removeAttribute('aria-busy');
  }

  function updateWithUser(user) {
    if (!els || !user) return Promise.resolve();
    loading = true;
    showLoading(user);
    return Promise.resolve().then(function () {
      return global.fetch(base('WP_BASE') + PROFILE_PATH, {
        credentials: 'include', cache: 'no-store', headers: { 'Content-Type': 'application/json' },
      });
    }).then(function (res) {
      if (!res.ok) {
        console.warn('[KSV_profile] Failed to fetch profile:', res.status);
        return null;
      }
      return res.json().catch(function () { return null; });
    }, function (err) {
      console.error('[KSV_profile] Error fetching profile:', err);
      return null;
    }).then(function (profile) {
      fill(user, profile);
      endLoading();
    });
  }

  function openModal() {
    if (!els) {
      console.warn('[KSV_profile] Modal not initialized');
      return Promise.resolve();
    }
    els.overlay.classList.add('open');
    els.overlay.setAttribute('aria-hidden', 'false');
    var body = doc().body;
    bodyOverflow = body.style.overflow;
    body.style.overflow = 'hidden';
    return updateWithUser(currentUser());
  }

  function closeModal() {
    if (!els) return;
    els.overlay.classList.remove('open');
    els.overlay.setAttribute('aria-hidden', 'true');
    doc().body.style.overflow = bodyOverflow;
  }
  function isOpen() { return !!els && els.overlay.classList.contains('open'); }

  function isLoggedIn() {
    var u = currentUser();
    return !!(u && u.isLoggedIn);
  }

  function updateProfileButtonVisibility() {
    var btn = byId('profileTriggerBtn');
    if (btn) btn.style.display = isLoggedIn() ? 'flex' : 'none';
  }

  function init() {
    if (els) return;
    var overlay = byId('profileOverlay');
    var modal = byId('profileModal');
    if (!overlay || !modal) {
      console.warn('[KSV_profile] Modal DOM elements not found');
      return;
    }
    els = {
      overlay: overlay, modal: modal, avatar: byId('profileAvatar'), name: byId('profileUserName'),
      stats: byId('profileStats'), insight: byId('profileLatestInsight'), socials: byId('profileSocialLinks'),
      full: byId('profileViewFullBtn'),
    };
    var on = function (el, fn) { if (el) el.addEventListener('click', fn); };
    on(byId('profileTriggerBtn'), function (e) {
      e.preventDefault();
      openModal();
    });
    on(byId('profileModalClose'), closeModal);
    on(byId('profileModalBackBtn'), closeModal);
    overlay.addEventListener('click', function (e) { if (e.target === overlay) closeModal(); });
    on(els.full, function (e) {
      e.preventDefault();
      if (els.full.disabled || loading || !fullTarget) return;
      global.open(fullTarget, '_blank', 'noopener,noreferrer');
    });
    var dispatch = global.KSV_keyDispatch;
    if (dispatch && typeof dispatch.register === 'function') {
      dispatch.register({
        id: 'profile', rank: (dispatch.RANK && dispatch.RANK.textModal) || 30, isActive: isOpen,
        onEscape: function () { closeModal(); return true; },
      });
    } else {
      doc().addEventListener('keydown', function (e) { if (e.key === 'Escape' && isOpen()) closeModal(); });
    }
    updateProfileButtonVisibility();
  }

  global.KSV_profile = {
    init: init,
    openModal: openModal,
    closeModal: closeModal,
    updateWithUser: updateWithUser,
    updateProfileButtonVisibility: updateProfileButtonVisibility,
    isLoggedIn: isLoggedIn,
  };

  var d = doc();
  if (d) {
    if (d.readyState === 'loading') d.addEventListener('DOMContentLoaded', init);
    else init();
  }
})(typeof window !== 'undefined' ? window : globalThis);
