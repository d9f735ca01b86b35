// Share menu: a link to the current chart view, the chart panels as a PNG (copied or downloaded),
// and a post on X. Inside the desktop app the page's own origin cannot be opened by anyone else,
// so links meant for other people are built on the public site.
(function (global) {
  'use strict';

  function constants() { return global.KSV_constants || {}; }

  var HEADER = 44;
  var APP_ORIGIN = 'ksv://app.localhost';
  var X_INTENT = 'https://x.com/intent/post';
  var doc = global.document;
  var logo = null;
  var initialized = false;

  function byId(id) { return doc.getElementById(id); }
  function state() { return (global.KSV_state && global.KSV_state.state) || {}; }
  function toast(text) {
    var a = global.KSV_actions;
    if (a && typeof a.showToast === 'function') a.showToast(text, 2600);
  }
  function symbol() {
    var m = state().market;
    return String((m && m.symbol) || constants().SYMBOL || '').toUpperCase();
  }
  function timeframe() {
    var el = byId('timeframe');
    return (el && el.value) || constants().TIMEFRAME;
  }
  function exchangeName() {
    var el = byId('exchange');
    var opt = el && el.options && el.options[el.selectedIndex];
    return (opt && opt.text) || 'Exchange';
  }

  function publicBase() {
    var v = global.FRONTEND_BASE;
    if (typeof v !== 'string' || !/^https?:\/\//i.test(v)) {
      var k = global.KSV_constants;
      v = k && typeof k.FRONTEND_BASE === 'string' ? k.FRONTEND_BASE : '';
    }
    return String(v || '').replace(/\/+$/, '');
  }

  function shareLink() {
    var loc = global.location;
    var onApp = String(loc.href).indexOf(APP_ORIGIN + '/') === 0 || loc.protocol === 'ksv:';
    var url = new URL(onApp && /^https?:\/\//i.test(publicBase()) ? publicBase() + '/' : loc.href);
    url.search = '';
    url.hash = '';
    url.searchParams.set('gt_share', '1');
    url.searchParams.set('gt_symbol', symbol());
    url.searchParams.set('gt_tf', timeframe());
    return url.href;
  }

  function intentUrl() {
    var u = new URL(X_INTENT);
    u.searchParams.set('text', symbol() + ' · ' + timeframe() + ' — Kestrova Graphtide');
    u.searchParams.set('url', shareLink());
    return u.href;
  }

  function fileName() {
    return 'ksv-graphtide-' + symbol().toLowerCase() + '-' + timeframe() + '.png';
  }

  function copyText(text) {
    return global.KSV_clipboard ? global.KSV_clipboard.copyText(text, doc) : Promise.resolve(false);
  }

  function loadLogo() {
    if (!logo) {
      logo = new Promise(function (resolve) {
        var img = new global.Image();
        img.onload = function () { resolve(img.naturalWidth > 0 ? img : null); };
        img.onerror = function () { resolve(null); };
        img.src = '/Logo.png';
      });
    }
    return logo;
  }

  function frames(n) {
    return new Promise(function (resolve) {
      var step = function (left) {
        if (left <= 0) resolve();
        else global.KSV_engineContext.frame(null, function () { step(left - 1); });
      };
      step(n);
    });
  }

  function capture() {
    var shell = byId('shell');
    var stack = shell && shell.querySelector('.panels');
    if (!stack) return Promise.reject(new Error('Chart workspace is unavailable'));
    return frames(2).then(loadLogo).then(function (img) {
      var light = doc.documentElement.classList.contains('theme-light');
      var made = global.KSV_chartImage.compose(stack, {
        scale: function () { return Math.min(2, Math.max(1, Number(global.devicePixelRatio) || 1)); },
        background: light ? '#f7f9fc' : '#080a0d',
        header: {
          height: HEADER,
          title: symbol() + ' · ' + timeframe() + ' · ' + exchangeName(),
          titleColor: light ? '#17212f' : '#e5eaf0',
          logo: img,
          blackLogo: light,
          mark: 'Kestrova Graphtide',
          markColor: light ? '#66758a' : '#8793a2',
        },
        // The panels' titles make the stack readable; the header already names the price chart.
        labels: { main: '', boxColor: light ? '#f7f9fced' : '#080a0ded', textColor: light ? '#30363d' : '#bfc5cc' },
        failures: { area: 'Chart workspace is not visible', context: 'Canvas is unavailable' },
      });
      return global.KSV_chartImage.toBlob(made.canvas, 'Could not create chart image');
    });
  }

  function download(blob) {
    var url = URL.createObjectURL(blob);
    var a = doc.createElement('a');
    a.href = url;
    a.download = fileName();
    doc.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
  }

  function canWriteItems() {
    var clip = global.navigator && global.navigator.clipboard;
    return !!(clip && typeof clip.write === 'function' && typeof global.ClipboardItem === 'function');
  }

  // The clipboard write starts inside the click so it keeps the user gesture; the image follows.
  function copyPendingImage(pending) {
    if (!canWriteItems()) return Promise.resolve(false);
    var item = new global.ClipboardItem({ 'image/png': pending });
    return global.navigator.clipboard.write([item]).then(function () { return true; }, function () { return false; });
  }

  // The image on its way to the clipboard, downloaded instead when the clipboard refuses it.
  function copyOrDownload(pending, copying, texts) {
    return copying.then(function (copied) {
      return pending.then(function (blob) {
        if (copied) return toast(texts.copied);
        download(blob);
        toast(texts.downloaded);
      });
    }).catch(function (err) {
      console.error('[share] ' + texts.failure, err);
      toast('Could not create chart image');
    });
  }

  function copyImage() {
    var pending = capture();
    // Both steps below observe the capture and report its failure; this keeps a rejection that
    // settles before they attach from being reported as unhandled.
    pending.catch(function () { /* reported by copyOrDownload */ });
    return copyOrDownload(pending, copyPendingImage(pending), {
      copied: 'Chart image copied', downloaded: 'Chart image downloaded', failure: 'Could not export chart image:',
    });
  }

  function openOutside(url) {
    global.open(url, '_blank', 'noopener,noreferrer');
  }

  function coarse() {
    return !!(global.matchMedia && global.matchMedia('(pointer: coarse)').matches);
  }

  function shareOnX() {
    var nav = global.navigator || {};
    if (!coarse()) {
      var pending = capture();
      pending.catch(function () {});
      var copying = copyPendingImage(pending);
      openOutside(intentUrl());
      return copyOrDownload(pending, copying, {
        copied: 'Chart image copied. Paste it into your post on X.',
        downloaded: 'Chart image downloaded. Attach it to your post on X.',
        failure: 'Could not prepare chart image for X:',
      });
    }
    var fallback = function () {
      return capture().then(function (blob) {
        download(blob);
        toast('Chart image downloaded. Attach it to your post on X.');
      }, function (err) {
        console.error('[share] X image capture failed', err);
        toast('Could not capture chart image');
      });
    };
    if (typeof nav.share === 'function' && typeof nav.canShare === 'function' && typeof global.File === 'function') {
      return Promise.resolve().then(function () {
        var probe = new global.File([new Blob([''], { type: 'image/png' })], 'ksv-graphtide.png', { type: 'image/png' });
        if (!nav.canShare({ files: [probe] })) throw new Error('Image sharing is unavailable');
        return capture();
      }).then(function (blob) {
        var file = new global.File([blob], 'ksv-graphtide.png', { type: 'image/png' });
        if (!nav.canShare({ files: [file] })) throw new Error('Chart image cannot be shared by this browser');
        var text = symbol() + ' · ' + timeframe() + ' — Kestrova Graphtide';
        return nav.share({ files: [file], title: 'Kestrova Graphtide', text: text, url: shareLink() });
      }).catch(function (err) {
        if (err && err.name === 'AbortError') return;
        console.warn('[share] Native image share failed', err);
        return fallback();
      });
    }
    openOutside(intentUrl());
    return fallback();
  }

  function copyLink() {
    return copyText(shareLink()).then(function (ok) {
      toast(ok ? 'Chart link copied' : 'Could not copy chart link');
    });
  }

  function run(action) {
    if (action === 'link') return copyLink();
    if (action === 'image') return copyImage();
    if (action === 'x') return shareOnX();
    return Promise.resolve();
  }

  function menuEl(mobile) {
    var menu = doc.createElement('div');
    menu.className = 'chart-share-menu' + (mobile ? ' chart-share-menu--mobile' : '');
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', 'Share chart');
    menu.hidden = true;
    [['image', 'Copy chart image'], ['link', 'Copy chart link'], ['x', 'Share on X']].forEach(function (item) {
      var b = doc.createElement('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.setAttribute('data-share-action', item[0]);
      b.textContent = item[1];
      menu.appendChild(b);
    });
    return menu;
  }

  function wireMenu(trigger, menu, onChosen) {
    var setOpen = function (open) {
      menu.hidden = !open;
      trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
    };
    trigger.setAttribute('aria-haspopup', 'menu');
    trigger.setAttribute('aria-expanded', 'false');
    trigger.addEventListener('click', function (e) {
      e.stopPropagation();
      setOpen(menu.hidden);
    });
    menu.addEventListener('click', function (e) {
      var b = e.target.closest('[data-share-action]');
      if (!b) return;
      e.stopPropagation();
      setOpen(false);
      if (onChosen) onChosen();
      run(b.getAttribute('data-share-action'));
    });
    return setOpen;
  }

  function init() {
    if (initialized || byId('chartShareDesktop')) return;
    initialized = true;
    var closers = [];
    var group = doc.querySelector('.topbar-actions-group--utility');
    if (group) {
      var wrap = doc.createElement('div');
      wrap.id = 'chartShareDesktop';
      wrap.className = 'chart-share-control';
      var btn = doc.createElement('button');
      btn.id = 'btnShareChart';
      btn.type = 'button';
      btn.className = 'btn btn-icon';
      btn.title = 'Share chart';
      btn.setAttribute('aria-label', 'Share chart');
      btn.textContent = '⤴';
      var menu = menuEl(false);
      wrap.appendChild(btn);
      wrap.appendChild(menu);
      group.appendChild(wrap);
      closers.push([wrap, wireMenu(btn, menu)]);
    }
    var explore = byId('explorePopover');
    if (explore && !byId('chartShareMobileSection')) {
      var divider = doc.createElement('div');
      divider.className = 'explore-divider';
      explore.appendChild(divider);
      var section = doc.createElement('div');
      section.id = 'chartShareMobileSection';
      section.className = 'chart-share-mobile';
      var label = doc.createElement('div');
      label.className = 'explore-section-label';
      label.textContent = 'Chart';
      var trigger = doc.createElement('button');
      trigger.id = 'btnShareChartMobile';
      trigger.type = 'button';
      trigger.className = 'explore-item';
      var title = doc.createElement('span');
      title.className = 'explore-item-title';
      title.textContent = 'Share chart';
      var desc = doc.createElement('span');
      desc.className = 'explore-item-desc';
      desc.textContent = 'Image, link or X';
      trigger.appendChild(title);
      trigger.appendChild(desc);
      var mobileMenu = menuEl(true);
      section.appendChild(label);
      section.appendChild(trigger);
      section.appendChild(mobileMenu);
      explore.appendChild(section);
      closers.push([section, wireMenu(trigger, mobileMenu, function () {
        var a = global.KSV_actions;
        if (a && typeof a.closeAllPopovers === 'function') a.closeAllPopovers();
        var wrapEl = byId('exploreWrap');
        if (wrapEl) wrapEl.classList.remove('active');
      })]);
    }
    var outside = global.KSV_outsideClick;
    if (outside && typeof outside.register === 'function') {
      closers.forEach(function (pair) {
        outside.register({
          id: 'share-menu', rank: outside.RANK && outside.RANK.popover, root: pair[0],
          close: function () { pair[1](false); },
        });
      });
    }
    doc.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') closers.forEach(function (pair) { pair[1](false); });
    });
  }

  global.KSV_share = { init: init, shareLink: shareLink, intentUrl: intentUrl, capture: capture, fileName: fileName };
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', init);
  else init();
})(window);
