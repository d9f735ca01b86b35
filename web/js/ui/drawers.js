// Open, close and dock operations of the drawers and popovers that the controller publishes on
// the action facade, and the exclusivity rule: after any opener at most one drawer is open and
// no popover.
(function (global) {
  'use strict';

  // [state record, element, top bar button, stored open flag, the button also reports aria-expanded]
  var DRAWERS = {
    tools: ['toolsDrawer', 'toolsDrawer', 'btnTools', 'ksv_tools_drawer_open', false],
    confluence: ['confluenceDrawer', 'confluenceDrawer', 'btnConfluence', 'ksv_confluence_drawer_open', false],
    heatmap: ['heatmapDrawer', 'heatmapDrawer', 'btnHeatmap', 'ksv_heatmap_drawer_open', true],
    orderbookHeatmap: ['orderbookHeatmapDrawer', 'orderbookHeatmapDrawer', 'btnOrderbookHeatmap', 'ksv_orderbook_heatmap_drawer_open', true],
    alerts: ['alertsDrawer', 'alertsDrawer', 'btnAlerts', null, true],
    account: ['accountDrawer', 'accountDrawer', 'userProfileTopbar', null, false],
  };

  var POPOVERS = {
    indicators: ['indicatorsPopover', 'btnIndicators'],
    help: ['helpPopover', 'btnHelp'],
    cycles: ['cyclesPopover', 'btnCycles'],
    signalMarkers: ['signalMarkersPopover', 'btnSignalMarkers'],
  };

  // ctx: state (or getState), byId(id), storage (the storage policy).
  function createDrawers(ctx) {
    var c = ctx || {};
    function state() {
      if (c.state) return c.state;
      return typeof c.getState === 'function' ? c.getState() || {} : {};
    }
    function byId(id) {
      if (typeof c.byId === 'function') return c.byId(id);
      return global.document ? global.document.getElementById(id) : null;
    }
    function storage() {
      return c.storage || global.KSV_storagePolicy || null;
    }
    // The flag only restores the drawer at the next start; the policy drops failed writes.
    function store(key, value) {
      var s = storage();
      if (s && typeof s.safeStorageSet === 'function') s.safeStorageSet(key, value);
    }
    function record(name) {
      var s = state();
      if (!s[name] || typeof s[name] !== 'object') s[name] = { open: false };
      return s[name];
    }

    function setDrawer(kind, open) {
      var d = DRAWERS[kind];
      var on = !!open;
      record(d[0]).open = on;
      if (d[3]) store(d[3], on ? '1' : '0');
      var el = byId(d[1]);
      if (el) {
        el.classList.toggle('open', on);
        el.setAttribute('aria-hidden', on ? 'false' : 'true');
      }
      var btn = byId(d[2]);
      if (btn) {
        btn.classList.toggle('active', on);
        if (d[4]) btn.setAttribute('aria-expanded', on ? 'true' : 'false');
      }
    }
    function isDrawerOpen(kind) {
      var d = DRAWERS[kind];
      var rec = state()[d[0]];
      if (rec && rec.open) return true;
      var el = byId(d[1]);
      return !!(el && el.classList.contains('open'));
    }

    // The main area turns into a column while any of its drawers sits at the bottom, so a
    // closed bottom drawer never leaves the other drawer docked beside a column layout.
    function applyDock(recordName, elId) {
      var el = byId(elId);
      if (!el) return;
      var dock = record(recordName).dock === 'bottom' ? 'bottom' : 'right';
      el.classList.toggle('dock-right', dock === 'right');
      el.classList.toggle('dock-bottom', dock === 'bottom');
      el.classList.remove('dock-left');
      var parent = el.parentElement;
      if (parent) {
        var anyBottom = Array.prototype.some.call(parent.children, function (child) {
          return child.classList && child.classList.contains('premium-drawer') && child.classList.contains('dock-bottom');
        });
        parent.classList.toggle('drawer-bottom', anyBottom);
      }
      var toggle = el.querySelector('.js-dock-toggle');
      if (toggle) {
        var label = dock === 'right' ? 'Move to bottom' : 'Move to right side';
        toggle.setAttribute('aria-label', label);
        toggle.setAttribute('title', label);
      }
    }

    function setPopover(which, open) {
      var p = POPOVERS[which];
      if (!p) return;
      var el = byId(p[0]);
      var btn = byId(p[1]);
      if (!el || !btn) return;
      el.classList.toggle('open', !!open);
      el.setAttribute('aria-hidden', open ? 'false' : 'true');
      btn.classList.toggle('active', !!open);
    }
    function isPopoverOpen(which) {
      var p = POPOVERS[which];
      var el = p ? byId(p[0]) : null;
      return !!(el && el.classList.contains('open'));
    }

    function closeAllPopovers() {
      Object.keys(POPOVERS).forEach(function (w) { setPopover(w, false); });
      var explore = byId('exploreWrap');
      if (explore) explore.classList.remove('active');
      var exploreBtn = byId('btnExplore');
      if (exploreBtn) exploreBtn.setAttribute('aria-expanded', 'false');
    }

    var moduleCall = global.KSV_engineContext.forPage('[drawers]').moduleCall;

    // The replay drawer is left alone: a running replay keeps its controls.
    function closeAllDrawers() {
      moduleCall('KSV_assistant', 'close', false);
      setDrawer('confluence', false);
      setDrawer('tools', false);
      setDrawer('heatmap', false);
      setDrawer('orderbookHeatmap', false);
      setDrawer('alerts', false);
      setDrawer('account', false);
      moduleCall('KSV_communityBuilder', 'closeDrawer');
    }

    // Every opener of a popover or a drawer: close everything, then open it only if it was
    // closed, so a second click closes it. `which` names a popover or a drawer kind; true when
    // it opened.
    function toggleExclusive(which) {
      var popover = !!POPOVERS[which];
      if (!popover && !DRAWERS[which]) return false;
      var wasOpen = popover ? isPopoverOpen(which) : isDrawerOpen(which);
      closeAllPopovers();
      closeAllDrawers();
      if (wasOpen) return false;
      if (popover) setPopover(which, true);
      else setDrawer(which, true);
      return true;
    }

    return {
      setToolsDrawerOpen: function (open) { setDrawer('tools', open); },
      setConfluenceDrawerOpen: function (open) { setDrawer('confluence', open); },
      setHeatmapDrawerOpen: function (open) { setDrawer('heatmap', open); },
      setOrderbookHeatmapDrawerOpen: function (open) { setDrawer('orderbookHeatmap', open); },
      setAlertsDrawerOpen: function (open) { setDrawer('alerts', open); },
      setAccountDrawerOpen: function (open) { setDrawer('account', open); },
      applyToolsDock: function () { applyDock('toolsDrawer', 'toolsDrawer'); },
      applyConfluenceDock: function () { applyDock('confluenceDrawer', 'confluenceDrawer'); },
      isDrawerOpen: isDrawerOpen,
      setPopoverOpen: setPopover,
      isPopoverOpen: isPopoverOpen,
      closeAllPopovers: closeAllPopovers,
      closeAllDrawers: closeAllDrawers,
      toggleExclusive: toggleExclusive,
    };
  }

  global.KSV_drawers = { createDrawers: createDrawers };
})(typeof window !== 'undefined' ? window : globalThis);
