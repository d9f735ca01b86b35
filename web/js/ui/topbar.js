// The page chrome around the charts: the grouping of the top bar buttons, the narrow-screen menu,
// the links to the public web site, the footer clock and time zone, and the shell icons of the
// static chrome markup.
(function (global) {
  'use strict';

  // [suffix, element ids, bordered segment]
  var GROUPS = [
    ['analysis', ['btnIndicators', 'btnConfluence', 'btnCycles'], true],
    ['layers', ['btnHeatmap', 'btnOrderbookHeatmap'], true],
    ['layout', ['layoutSwitch'], false],
    ['tools', ['btnAlerts', 'btnReplay'], true],
    ['utility', ['exploreWrap', 'btnTools', 'btnHelp'], false],
    ['account', ['loginBtnTopbar', 'userProfileTopbar'], false],
  ];
  var CLOCK_MS = 1000;
  // Social pages are settings: a page global `KSV_SOCIAL_LINKS` overrides any of them.
  var SOCIAL_LINKS = {
    instagram: 'https://www.instagram.com/kestrova/',
    telegram: 'https://t.me/kestrova',
    telegramPt: 'https://t.me/kestrova_br',
    twitter: 'https://x.com/kestrova',
    youtube: 'https://www.youtube.com/@kestrova',
  };

  // ctx: byId(id), constants, frontendBase() (the public web site), language() (the browser's).
  function createTopbar(ctx) {
    var c = ctx || {};
    var clockTimer = null;
    function doc() { return global.document || null; }
    function byId(id) {
      if (typeof c.byId === 'function') return c.byId(id);
      var d = doc();
      return d ? d.getElementById(id) : null;
    }
    function breakpoint() {
      var k = c.constants || global.KSV_constants || {};
      var n = Number(k.TOPBAR_MOBILE_BREAKPOINT);
      return Number.isFinite(n) ? n : 740;
    }
    function isMobile() {
      return (Number(global.innerWidth) || 0) <= breakpoint();
    }

    function setTopbarMenuOpen(open) {
      var menu = byId('topbarMenu');
      var btn = byId('mobileMenuBtn');
      var on = isMobile() && !!open;
      if (menu) {
        menu.classList.toggle('open', on);
        // Above the breakpoint the actions are the top bar itself and never hidden.
        menu.setAttribute('aria-hidden', isMobile() && !on ? 'true' : 'false');
      }
      if (btn) btn.setAttribute('aria-expanded', on ? 'true' : 'false');
    }
    function toggleTopbarMenu() {
      var menu = byId('topbarMenu');
      setTopbarMenuOpen(!(menu && menu.classList.contains('open')));
    }
    function syncTopbarMenuForViewport() {
      setTopbarMenuOpen(!isMobile());
    }

    // Six groups after whatever belongs to none (the size range, the assistant, the popovers).
    function arrangeTopbarActions() {
      var menu = byId('topbarMenu');
      var d = doc();
      if (!menu || !d) return;
      GROUPS.forEach(function (g) {
        var cls = 'topbar-actions-group--' + g[0];
        var group = menu.querySelector('.' + cls);
        if (!group) {
          group = d.createElement('div');
          group.className = 'topbar-actions-group ' + cls;
        }
        if (g[2]) group.classList.add('topbar-seg');
        g[1].forEach(function (id) {
          var el = byId(id);
          if (el) group.appendChild(el);
        });
        menu.appendChild(group);
      });
    }

    function frontendBase() {
      var v = typeof c.frontendBase === 'function' ? c.frontendBase() : global.FRONTEND_BASE;
      if (typeof v === 'string' && v) return v.replace(/\/+$/, '');
      return global.location && global.location.origin && global.location.origin !== 'null' ? global.location.origin : '';
    }
    function language() {
      if (typeof c.language === 'function') return String(c.language() || '');
      var nav = global.navigator;
      return String((nav && (nav.language || (nav.languages && nav.languages[0]))) || '');
    }

    function socialLink(name) {
      var custom = c.socialLinks || global.KSV_SOCIAL_LINKS;
      if (custom && typeof custom[name] === 'string' && custom[name]) return custom[name];
      return SOCIAL_LINKS[name] || '';
    }

    // Links to the public web site carry their path; the Telegram badge switches to the
    // Portuguese-language channel for a Portuguese browser.
    function applyLinks() {
      var d = doc();
      if (!d) return;
      var base = frontendBase();
      Array.prototype.forEach.call(d.querySelectorAll('a[data-frontend-path]'), function (a) {
        a.setAttribute('href', base + a.getAttribute('data-frontend-path'));
      });
      Array.prototype.forEach.call(d.querySelectorAll('a[data-social]'), function (a) {
        var name = a.getAttribute('data-social');
        if (name === 'telegram' && /^pt/i.test(language())) name = 'telegramPt';
        var href = socialLink(name);
        if (href) a.setAttribute('href', href);
      });
    }

    function fillShellIcons() {
      var d = doc();
      var shell = global.KSV_drawerShell;
      if (!d || !shell || !shell.icons) return;
      Array.prototype.forEach.call(d.querySelectorAll('[data-shell-icon]'), function (el) {
        var key = el.getAttribute('data-shell-icon');
        if (el.firstChild || !Object.prototype.hasOwnProperty.call(shell.icons, key)) return;
        el.innerHTML = shell.icons[key];
      });
    }

    function timeZoneName() {
      var iana = '';
      try { iana = Intl.DateTimeFormat().resolvedOptions().timeZone || ''; } catch (_) { iana = ''; }
      var short = '';
      try {
        var part = new Intl.DateTimeFormat('en-US', { timeZoneName: 'short' }).formatToParts(new Date())
          .filter(function (p) { return p.type === 'timeZoneName'; })[0];
        short = part ? part.value : '';
      } catch (_) { short = ''; }
      return { label: short || iana || 'UTC', iana: iana };
    }
    function clockText(date) {
      try {
        return new Intl.DateTimeFormat('en-US', { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' }).format(date);
      } catch (_) {
        var two = function (n) { return (n < 10 ? '0' : '') + n; };
        return two(date.getHours()) + ':' + two(date.getMinutes()) + ':' + two(date.getSeconds());
      }
    }
    function startFooterClock() {
      var tz = byId('footerTz');
      if (tz) {
        var name = timeZoneName();
        tz.textContent = name.label;
        if (name.iana) tz.setAttribute('title', name.iana);
      }
      var clock = byId('footerClock');
      if (!clock || clockTimer) return;
      // One text node for the clock's life, rewritten only when the text differs, and left alone
      // while nobody sees it (a hidden page, an embedded chart without the footer).
      var text = null;
      var tick = function () {
        var d = global.document;
        if (d && (d.visibilityState === 'hidden' || d.documentElement.classList.contains('is-embed'))) return;
        var next = clockText(new Date());
        if (text && text.parentNode === clock) {
          if (text.data !== next) text.data = next;
          return;
        }
        clock.textContent = next;
        text = clock.firstChild;
      };
      tick();
      var L = global.KSV_lifecycle;
      clockTimer = L && typeof L.everySecond === 'function' ? L.everySecond(tick) : setInterval(tick, CLOCK_MS);
    }

    // The footer's connection mark follows the live stream.
    // What the status mark cannot reach, for its tooltip: the live price stream while it is not
    // connected, and the market service while its last answer failed.
    function unreachableText(open) {
      var lines = [];
      if (!open) {
        var base = typeof c.getStreamBase === 'function' ? String(c.getStreamBase() || '') : '';
        var host = base;
        try {
          host = new URL(base).host || base;
        } catch (_) { /* the setting as written */ }
        lines.push('Live price stream not connected' + (host ? ' (' + host + ')' : ''));
      }
      var api = global.KSV_api;
      var market = api && typeof api.marketServiceStatus === 'function' ? api.marketServiceStatus() : null;
      if (market && market.reachable === false) lines.push('Market service unreachable' + (market.error ? ': ' + market.error : ''));
      return lines.join('\n');
    }
    var lastOpen = false;
    var lastReplaying = false;
    // During a replay the chart shows past bars: the label says so, the dot still tells whether
    // the live stream behind it is connected.
    function showLiveStatus(open, replaying) {
      lastOpen = !!open;
      lastReplaying = !!replaying;
      var dot = byId('systemDot');
      var label = byId('systemStatusLabel');
      if (dot) {
        dot.classList.toggle('ok', !!open);
        dot.classList.toggle('down', !open);
        dot.classList.toggle('replay', lastReplaying);
        var link = open ? 'Connected' : 'Disconnected';
        dot.setAttribute('title', lastReplaying ? 'Replay (live stream ' + link.toLowerCase() + ')' : link);
      }
      // Refreshed with every status update (each replay step): an unchanged text is not rewritten.
      var text = lastReplaying ? 'Replay' : open ? 'Live data' : 'Offline';
      if (label && label.textContent !== text) label.textContent = text;
      if (label) {
        var why = unreachableText(!!open);
        if (why) {
          if (label.getAttribute('title') !== why) label.setAttribute('title', why);
        } else if (label.hasAttribute('title')) {
          label.removeAttribute('title');
        }
      }
    }
    if (typeof global.addEventListener === 'function') {
      global.addEventListener('ksv:market-service', function () { showLiveStatus(lastOpen, lastReplaying); });
    }

    return {
      isMobile: isMobile,
      showLiveStatus: showLiveStatus,
      lastShownOpen: function () { return lastOpen; },
      setTopbarMenuOpen: setTopbarMenuOpen,
      toggleTopbarMenu: toggleTopbarMenu,
      syncTopbarMenuForViewport: syncTopbarMenuForViewport,
      arrangeTopbarActions: arrangeTopbarActions,
      applyLinks: applyLinks,
      fillShellIcons: fillShellIcons,
      startFooterClock: startFooterClock,
    };
  }

  global.KSV_topbar = { createTopbar: createTopbar };
})(typeof window !== 'undefined' ? window : globalThis);
