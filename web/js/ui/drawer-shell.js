// The shared drawer header (icon, title block, position and close buttons), the dialog
// attributes of a drawer root and the line icons the drawers and the top bar share.
(function (global) {
  'use strict';

  function escapeHtml(value) {
    return String(value == null ? '' : value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
  }

  function svg(body, size) {
    var s = size || 16;
    return '<svg width="' + s + '" height="' + s + '" viewBox="0 0 ' + s + ' ' + s + '" fill="none" stroke="currentColor"' +
      ' stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' + body + '</svg>';
  }

  var icons = {
    alerts: svg('<path d="M4 11V7a4 4 0 0 1 8 0v4l1.2 1.5H2.8z"/><path d="M6.5 14a1.6 1.6 0 0 0 3 0"/>'),
    confluence: svg('<path d="M2.5 11.5a5.5 5.5 0 0 1 11 0"/><path d="M8 11.5l2.6-3.6"/><path d="M4.3 8.2l.8.6M8 5.9V7M11.7 8.2l-.8.6"/>'),
    config: svg('<path d="M2 4h5M10 4h4M2 8h8M13 8h1M2 12h2M7 12h7"/><circle cx="8.5" cy="4" r="1.5"/><circle cx="11.5" cy="8" r="1.5"/><circle cx="5.5" cy="12" r="1.5"/>'),
    code: svg('<path d="M5.5 4.5L2 8l3.5 3.5M10.5 4.5L14 8l-3.5 3.5M9 3l-2 10"/>'),
    account: svg('<circle cx="8" cy="5.5" r="2.5"/><path d="M3 13.5a5 5 0 0 1 10 0"/>'),
    liquidation: svg('<path d="M8 1.8c.6 2.4 3.6 3.8 3.6 7a3.6 3.6 0 0 1-7.2 0c0-1.6.8-2.6 1.6-3.4.2 1.2.8 1.9 1.4 2.2C7.1 5.7 7.4 3.6 8 1.8z"/>'),
    orderbook: svg('<path d="M2 3.5h7M2 6.5h10M2 9.5h5M2 12.5h12"/>'),
    assistant: svg('<path d="M7 2.5l1.3 3.7L12 7.5 8.3 8.8 7 12.5 5.7 8.8 2 7.5l3.7-1.3z"/><path d="M12.5 10.5l.5 1.5 1.5.5-1.5.5-.5 1.5-.5-1.5-1.5-.5 1.5-.5z"/>'),
    explore: svg('<circle cx="8" cy="8" r="6"/><path d="M10.6 5.4L9.3 9.3 5.4 10.6 6.7 6.7z"/>'),
    replay: svg('<path d="M2.8 8a5.2 5.2 0 1 0 1.6-3.7"/><path d="M2.8 2.6v3h3"/><path d="M7 6.2l3 1.8-3 1.8z"/>'),
    globe: svg('<circle cx="8" cy="8" r="6"/><path d="M2 8h12M8 2c2.2 2.2 2.2 9.8 0 12M8 2c-2.2 2.2-2.2 9.8 0 12"/>'),
    indicators: svg('<path d="M2 11.5l3.5-4 3 2.5L14 3.5"/><path d="M2 14h12"/>'),
    cycles: svg('<path d="M1.5 8c1.6-4.4 3.2-4.4 4.8 0s3.2 4.4 4.8 0c.9-2.4 1.9-3.3 3.4-2.6"/>'),
  };

  var CLOSE_ICON = svg('<path d="M2.5 2.5l7 7m0-7l-7 7"/>', 12);
  // Dock and side icons: a window with the drawer's strip on the named edge.
  var DOCK_ICONS = {
    right: svg('<rect x="2" y="3" width="12" height="10" rx="1.5"/><path d="M10 3v10"/>'),
    bottom: svg('<rect x="2" y="3" width="12" height="10" rx="1.5"/><path d="M2 9.5h12"/>'),
    left: svg('<rect x="2" y="3" width="12" height="10" rx="1.5"/><path d="M6 3v10"/>'),
  };

  function positionButton(o) {
    var id = o.positionId ? ' id="' + escapeHtml(o.positionId) + '"' : '';
    if (o.position === 'dock') {
      return '<button type="button"' + id + ' class="btn drawer-icon-btn js-dock-toggle drawer-dock-toggle" aria-label="Move to bottom" title="Move to bottom">' +
        '<span class="drawer-pos-icon" data-dock-state="right">' + DOCK_ICONS.bottom + '</span>' +
        '<span class="drawer-pos-icon" data-dock-state="bottom">' + DOCK_ICONS.right + '</span></button>';
    }
    if (o.position === 'side') {
      return '<button type="button"' + id + ' class="btn drawer-icon-btn js-side-toggle drawer-side-toggle" aria-label="Move to left side" title="Move to left side">' +
        '<span class="drawer-pos-icon" data-side-state="right">' + DOCK_ICONS.left + '</span>' +
        '<span class="drawer-pos-icon" data-side-state="left">' + DOCK_ICONS.right + '</span></button>';
    }
    return '';
  }

  // Title and subtitle are text; afterTitle and actions are markup of the caller.
  function header(options) {
    var o = options || {};
    var title = escapeHtml(o.title);
    var cls = 'premium-drawer-header drawer-header' + (o.className ? ' ' + escapeHtml(o.className) : '');
    var icon = o.icon && Object.prototype.hasOwnProperty.call(icons, o.icon)
      ? '<span class="drawer-header-icon" aria-hidden="true">' + icons[o.icon] + '</span>'
      : '';
    var sub = o.subtitle ? '<span class="sub">' + escapeHtml(o.subtitle) + '</span>' : '';
    var closeId = o.closeId ? ' id="' + escapeHtml(o.closeId) + '"' : '';
    var closeAttrs = o.closeAttrs ? ' ' + o.closeAttrs : '';
    return '<div class="' + cls + '">' +
      icon +
      '<div class="drawer-title"><strong id="' + escapeHtml(o.drawerId) + 'Title">' + title + '</strong>' + sub + '</div>' +
      (o.afterTitle || '') +
      '<span class="spacer"></span>' +
      (o.actions ? '<div class="drawer-header-actions">' + o.actions + '</div>' : '') +
      positionButton(o) +
      '<button type="button"' + closeId + ' class="btn danger drawer-icon-btn drawer-close-btn" aria-label="Close ' + title + '" title="Close (Esc)"' + closeAttrs + '>' +
      CLOSE_ICON + '</button>' +
      '</div>';
  }

  function rootAttrs(id) {
    return 'role="dialog" aria-labelledby="' + escapeHtml(id) + 'Title"';
  }

  function decorateRoot(element) {
    if (!element || !element.id) return;
    element.setAttribute('role', 'dialog');
    element.setAttribute('aria-labelledby', element.id + 'Title');
  }

  global.KSV_drawerShell = {
    header: header,
    rootAttrs: rootAttrs,
    decorateRoot: decorateRoot,
    icons: icons,
    escapeHtml: escapeHtml,
  };
})(typeof window !== 'undefined' ? window : globalThis);
