// The confluence drawer: the votes of the latest score, the cycle line, and the score's
// configuration (which readings take part, their weights, platform or custom rules, cycle
// awareness). Also loads and stores the configuration. Built once by the controller.
(function (global) {
  'use strict';

  var INFO = [
    'Each indicator casts a vote (bullish, bearish, or neutral) based on where its value sits today, or how extreme it is compared to its own recent history. The final score is a weighted average of all active votes, from -100 (strong bearish) to +100 (strong bullish).',
    'A few votes get extra context. Funding Rate is read differently depending on the current phase of the 4-year cycle, since the same funding level does not mean the same thing in a bull run versus a bear market. Long/Short Ratio is also checked against price direction over several candles, not just its own level, to catch crowd positioning that is confirming or fighting the trend.',
  ];

  function C() { return global.KSV_confluence || null; }
  function own(obj, key) { return Object.prototype.hasOwnProperty.call(obj, key); }

  // ctx: state, storage (the storage policy), byId(id), storageKey
  function createConfluenceDrawer(ctx) {
    var c = ctx || {};
    var doc = global.document;
    function state() { return c.state; }
    function byId(id) { return typeof c.byId === 'function' ? c.byId(id) : doc.getElementById(id); }
    function key() {
      var K = global.KSV_constants || {};
      return c.storageKey || K.CONFLUENCE_CONFIG_STORAGE_KEY || 'ksv_terminal_confluence_config_v1';
    }
    var act = global.KSV_engineContext.forPage('[confluence]').act;
    function el(tag, attrs, text) {
      var node = doc.createElement(tag);
      Object.keys(attrs || {}).forEach(function (k) {
        if (k === 'className') node.className = attrs[k];
        else node.setAttribute(k, attrs[k]);
      });
      if (text !== undefined) node.textContent = text;
      return node;
    }
    function drawer() { return byId('confluenceDrawer'); }
    function config() {
      var s = state();
      if (!s.confluenceConfig || typeof s.confluenceConfig !== 'object') s.confluenceConfig = { enabledKeys: [], weights: {} };
      return s.confluenceConfig;
    }
    function labelOf(k) {
      var labels = (C() && C().INDICATOR_LABELS) || {};
      return own(labels, k) ? labels[k] : k;
    }

    // ---- storage -------------------------------------------------------------------------------
    function loadStoredConfig() {
      var s = state();
      if (!s || !C()) return;
      var p = c.storage || global.KSV_storagePolicy;
      var stored = p && typeof p.safeStorageGetJson === 'function' ? p.safeStorageGetJson(key(), null) : null;
      s.confluenceConfig = C().normalizeConfig(stored);
    }
    function persistConfluenceConfig() {
      // A failed write keeps the configuration for this page only.
      var p = c.storage || global.KSV_storagePolicy;
      if (p && typeof p.safeStorageSetJson === 'function') p.safeStorageSetJson(key(), config());
    }
    function changed() {
      act('persistConfluenceConfig');
      act('scheduleConfluenceRecompute');
    }

    // ---- markup -------------------------------------------------------------------------------
    function ruleEditor(k) {
      var rule = (C().DEFAULT_CUSTOM_RULES || {})[k] || {};
      var editor = el('div', { className: 'confluence-rule-editor', 'data-conf-rule-editor': k });
      editor.hidden = true;
      function row(labelText, input) {
        var r = el('label', { className: 'confluence-rule-field' });
        r.appendChild(el('span', {}, labelText));
        r.appendChild(input);
        editor.appendChild(r);
      }
      function select(field, options) {
        var s = el('select', { 'data-conf-rule': field, 'data-conf-key': k });
        options.forEach(function (o) { s.appendChild(el('option', { value: o[0] }, o[1])); });
        return s;
      }
      function number(field) {
        var n = el('input', { type: 'number', step: 'any', 'data-conf-rule': field, 'data-conf-key': k });
        var v = Number(rule[field]);
        n.value = String(Number.isFinite(v) ? v : 0);
        return n;
      }
      var pct = rule.method === 'percentile';
      row('Direction', select('direction', [['below', 'Bullish below'], ['above', 'Bullish above']]));
      row(pct ? 'Bullish percentile' : 'Bullish threshold', number('bullThreshold'));
      row(pct ? 'Bearish percentile' : 'Bearish threshold', number('bearThreshold'));
      row('Strength', select('strength', [['progressive', 'Progressive'], ['fixed', 'Fixed']]));
      row('Invert signal', el('input', { type: 'checkbox', 'data-conf-rule': 'invert', 'data-conf-key': k }));
      return editor;
    }

    function buildBody(body) {
      var header = drawer().querySelector('.drawer-title');
      if (header && !byId('confluenceInfoBtn')) {
        var info = el('button', { type: 'button', id: 'confluenceInfoBtn', className: 'confluence-info-btn',
          'aria-label': 'How does Confluence Score work?', title: 'How does Confluence Score work?', 'aria-expanded': 'false' }, '?');
        header.parentNode.insertBefore(info, header.nextSibling);
      }
      var infoBlock = el('div', { id: 'confluenceInfo', className: 'confluence-info' });
      infoBlock.hidden = true;
      INFO.forEach(function (t) { infoBlock.appendChild(el('p', {}, t)); });
      body.appendChild(infoBlock);

      var reading = el('div', { className: 'tools-section confluence-reading' });
      var enable = el('div', { className: 'tools-row' });
      enable.appendChild(el('span', { className: 'tools-label' }, 'Enable'));
      enable.appendChild(el('button', { type: 'button', id: 'toggleConfluence', className: 'ind-toggle', role: 'switch',
        'aria-checked': 'false', 'aria-label': 'Confluence Score', title: 'Confluence Score — computed from the active readings' }));
      reading.appendChild(enable);
      reading.appendChild(el('div', { id: 'confluenceCycleLabel', className: 'confluence-cycle-label' }));
      reading.appendChild(el('div', { id: 'confluenceBreakdown', className: 'confluence-breakdown' }));
      body.appendChild(reading);

      var conf = el('div', { className: 'tools-section confluence-config' });
      conf.appendChild(el('div', { className: 'tools-section-title' }, 'Score configuration'));
      conf.appendChild(el('div', { className: 'tools-hint' }, 'Use the platform methodology or define your own signal rules.'));
      var modeRow = el('div', { className: 'tools-row' });
      modeRow.appendChild(el('span', { className: 'tools-label' }, 'Rule mode'));
      var mode = el('select', { id: 'confluenceRuleMode', 'data-conf-mode': '' });
      mode.appendChild(el('option', { value: 'platform' }, 'Platform recommended'));
      mode.appendChild(el('option', { value: 'custom' }, 'Custom'));
      modeRow.appendChild(mode);
      conf.appendChild(modeRow);
      var cycleRow = el('label', { className: 'tools-row' });
      cycleRow.appendChild(el('span', { className: 'tools-label' }, 'Cycle-aware adjustment'));
      var cycle = el('input', { type: 'checkbox', 'data-conf-cycle-aware': '' });
      cycle.checked = true;
      cycleRow.appendChild(cycle);
      conf.appendChild(cycleRow);
      conf.appendChild(el('div', { className: 'tools-section-title' }, 'Indicators & weights'));
      var list = el('div', { id: 'confluenceConfigList', className: 'confluence-config-list' });
      C().DEFAULT_ENABLED_KEYS.forEach(function (k) {
        var label = labelOf(k);
        var row = el('div', { className: 'confluence-config-row', 'data-conf-key': k });
        var line = el('div', { className: 'confluence-config-line' });
        line.appendChild(el('span', { className: 'confluence-config-label' }, label));
        line.appendChild(el('button', { type: 'button', className: 'ind-toggle active', role: 'switch', 'data-conf-toggle': k,
          title: 'Include ' + label + ' in the Confluence Score', 'aria-checked': 'true' }));
        var range = el('input', { type: 'range', min: '0', max: '200', step: '10', 'data-conf-weight': k, title: label + ' weight' });
        range.value = '100';
        line.appendChild(range);
        line.appendChild(el('span', { className: 'confluence-weight-value', 'data-conf-weight-value': k }, '100%'));
        line.appendChild(el('button', { type: 'button', className: 'confluence-rule-toggle', 'data-conf-rule-toggle': k,
          title: 'Customize ' + label + ' rule', 'aria-expanded': 'false' }, '⚙'));
        row.appendChild(line);
        row.appendChild(ruleEditor(k));
        list.appendChild(row);
      });
      conf.appendChild(list);
      body.appendChild(conf);
      body.appendChild(el('div', { className: 'tools-hint confluence-foot' }, 'Informational feature — not an investment recommendation.'));
    }

    // ---- rendering -------------------------------------------------------------------------------
    function renderConfluenceBreakdown(point) {
      var list = byId('confluenceBreakdown');
      if (!list) return;
      var breakdown = point && point.breakdown && typeof point.breakdown === 'object' ? point.breakdown : {};
      var keys = Object.keys(breakdown);
      while (list.firstChild) list.removeChild(list.firstChild);
      if (!keys.length) {
        list.appendChild(el('div', { className: 'tools-hint confluence-empty' }, 'No data yet.'));
        return;
      }
      keys.forEach(function (k) {
        var v = breakdown[k] && Number(breakdown[k].vote);
        var kind = v > 0 ? 'is-bullish' : v < 0 ? 'is-bearish' : 'is-neutral';
        var row = el('div', { className: 'confluence-breakdown-row ' + kind });
        row.appendChild(el('span', { className: 'confluence-breakdown-label' }, labelOf(k)));
        row.appendChild(el('span', { className: 'confluence-breakdown-vote' }, v > 0 ? 'Bullish' : v < 0 ? 'Bearish' : 'Neutral'));
        list.appendChild(row);
      });
      var cycle = byId('confluenceCycleLabel');
      if (cycle && C()) cycle.textContent = C().getCyclePhase().label;
    }
    function applyConfluenceButtonUi() {
      var d = drawer();
      if (!d || !d.classList.contains('open')) return;
      var s = state();
      renderConfluenceBreakdown(s.derivatives ? s.derivatives.confluenceLatest : null);
    }
    function applyConfluenceConfigUi() {
      var list = byId('confluenceConfigList');
      if (!list) return;
      var cfg = config();
      var enabled = Array.isArray(cfg.enabledKeys) ? cfg.enabledKeys : [];
      var weights = cfg.weights || {};
      Array.prototype.forEach.call(list.querySelectorAll('.confluence-config-row'), function (row) {
        var k = row.getAttribute('data-conf-key');
        var on = enabled.indexOf(k) !== -1;
        var sw = row.querySelector('[data-conf-toggle]');
        if (sw) {
          sw.classList.toggle('active', on);
          sw.setAttribute('aria-checked', on ? 'true' : 'false');
        }
        row.classList.toggle('row-disabled', !on);
        var w = Number(weights[k]);
        var pct = weights[k] !== null && weights[k] !== undefined && Number.isFinite(w) ? Math.round(w * 100) : 100;
        var range = row.querySelector('[data-conf-weight]');
        if (range) range.value = String(pct);
        var text = row.querySelector('[data-conf-weight-value]');
        if (text) text.textContent = pct + '%';
      });
    }
    function fillRuleControls() {
      var d = drawer();
      var cfg = config();
      var mode = byId('confluenceRuleMode');
      if (mode) mode.value = cfg.mode === 'custom' ? 'custom' : 'platform';
      var cycle = d.querySelector('[data-conf-cycle-aware]');
      if (cycle) cycle.checked = cfg.cycleAware !== false;
      var rules = cfg.customRules || {};
      Array.prototype.forEach.call(d.querySelectorAll('[data-conf-rule]'), function (input) {
        var k = input.getAttribute('data-conf-key');
        var field = input.getAttribute('data-conf-rule');
        var rule = own(rules, k) ? rules[k] : C().DEFAULT_CUSTOM_RULES[k];
        if (!rule) return;
        if (input.type === 'checkbox') input.checked = !!rule[field];
        else if (rule[field] !== undefined) input.value = String(rule[field]);
      });
    }

    // ---- handlers --------------------------------------------------------------------------------
    function copyDefaultRules() {
      var out = {};
      var defs = C().DEFAULT_CUSTOM_RULES;
      Object.keys(defs).forEach(function (k) { out[k] = Object.assign({}, defs[k]); });
      return out;
    }
    function onRuleField(input) {
      var cfg = config();
      var k = input.getAttribute('data-conf-key');
      var field = input.getAttribute('data-conf-rule');
      var def = C().DEFAULT_CUSTOM_RULES[k];
      if (!def) return;
      var stored = cfg.customRules && cfg.customRules[k];
      var rule = Object.assign({}, def, stored || {});
      if (input.type === 'checkbox') rule[field] = !!input.checked;
      else if (input.type === 'number') {
        var n = parseFloat(input.value);
        var fallback = Number(def[field]);
        rule[field] = Number.isFinite(n) ? n : Number.isFinite(fallback) ? fallback : 0;
      } else rule[field] = input.value;
      if (!cfg.customRules || typeof cfg.customRules !== 'object') cfg.customRules = {};
      cfg.customRules[k] = rule;
      changed();
    }
    function bind(d) {
      d.addEventListener('click', function (e) {
        var t = e.target && e.target.closest ? e.target : null;
        if (!t) return;
        var info = t.closest('#confluenceInfoBtn');
        if (info) {
          var block = byId('confluenceInfo');
          if (block) {
            block.hidden = !block.hidden;
            info.setAttribute('aria-expanded', block.hidden ? 'false' : 'true');
          }
          return;
        }
        var ruleBtn = t.closest('[data-conf-rule-toggle]');
        if (ruleBtn) {
          var k = ruleBtn.getAttribute('data-conf-rule-toggle');
          var editor = d.querySelector('[data-conf-rule-editor="' + k + '"]');
          if (editor) {
            editor.hidden = !editor.hidden;
            ruleBtn.setAttribute('aria-expanded', editor.hidden ? 'false' : 'true');
          }
          return;
        }
        var sw = t.closest('[data-conf-toggle]');
        if (sw) {
          var key2 = sw.getAttribute('data-conf-toggle');
          var cfg = config();
          if (!Array.isArray(cfg.enabledKeys)) cfg.enabledKeys = [];
          var at = cfg.enabledKeys.indexOf(key2);
          if (at !== -1) cfg.enabledKeys.splice(at, 1);
          else cfg.enabledKeys.push(key2);
          applyConfluenceConfigUi();
          changed();
        }
      });
      d.addEventListener('input', function (e) {
        var t = e.target;
        if (!t || !t.hasAttribute || !t.hasAttribute('data-conf-weight')) return;
        var v = Number(t.value);
        if (!Number.isFinite(v)) return;
        var k = t.getAttribute('data-conf-weight');
        var cfg = config();
        if (!cfg.weights || typeof cfg.weights !== 'object') cfg.weights = {};
        cfg.weights[k] = v / 100;
        var text = d.querySelector('[data-conf-weight-value="' + k + '"]');
        if (text) text.textContent = v + '%';
        changed();
      });
      d.addEventListener('change', function (e) {
        var t = e.target;
        if (!t || !t.hasAttribute) return;
        var cfg = config();
        if (t.hasAttribute('data-conf-mode')) {
          cfg.mode = t.value === 'custom' ? 'custom' : 'platform';
          if (cfg.mode === 'custom' && !cfg.customRules) cfg.customRules = copyDefaultRules();
          changed();
        } else if (t.hasAttribute('data-conf-cycle-aware')) {
          cfg.cycleAware = !!t.checked;
          changed();
        } else if (t.hasAttribute('data-conf-rule')) {
          onRuleField(t);
        }
      });
    }

    loadStoredConfig();
    var root = drawer();
    if (root && C()) {
      var body = root.querySelector('.confluence-drawer-body') || root;
      if (!byId('confluenceBreakdown')) buildBody(body);
      bind(root);
      fillRuleControls();
      applyConfluenceConfigUi();
      renderConfluenceBreakdown(null);
    }

    return {
      renderConfluenceBreakdown: renderConfluenceBreakdown,
      applyConfluenceButtonUi: applyConfluenceButtonUi,
      applyConfluenceConfigUi: applyConfluenceConfigUi,
      persistConfluenceConfig: persistConfluenceConfig,
    };
  }

  global.KSV_confluenceDrawer = { createConfluenceDrawer: createConfluenceDrawer };
})(typeof window !== 'undefined' ? window : globalThis);
