// The assistant's text formats: durations, the small markdown of an answer as elements and text
// nodes (never as markup), and the one form of outside link it shows.
(function (global) {
  'use strict';

  // h: the drawer's document and its element builder.
  function createAssistantFormat(h) {
    var doc = h.doc, el = h.el;

    // ---- formatting ------------------------------------------------------------------------------
    function formatDuration(seconds) {
      var s = Math.max(0, Number(seconds) || 0);
      var hours = Math.floor(s / 3600);
      var minutes = Math.floor((s % 3600) / 60);
      var days = Math.floor(hours / 24);
      var text = (days > 0 ? days + 'd ' : '') + (hours % 24) + 'h';
      if (days === 0 && minutes > 0) text += ' ' + minutes + 'm';
      return text;
    }

    // Inline marks become elements; everything else stays a text node.
    function appendInline(parent, text) {
      var re = /\*\*([^*\n]+)\*\*|`([^`\n]+)`/g;
      var at = 0;
      var m;
      while ((m = re.exec(text))) {
        if (m.index > at) parent.appendChild(doc.createTextNode(text.slice(at, m.index)));
        parent.appendChild(m[1] != null ? el('strong', { text: m[1] }) : el('code', { text: m[2] }));
        at = re.lastIndex;
      }
      if (at < text.length) parent.appendChild(doc.createTextNode(text.slice(at)));
    }
    function renderMarkdown(text) {
      var frag = doc.createDocumentFragment();
      var list = null;
      var kind = null;
      String(text == null ? '' : text).split(/\r?\n/).forEach(function (line) {
        if (!line.trim()) { list = null; return; }
        var bullet = /^\s*[-*][ \t]+(.*)$/.exec(line);
        var number = bullet ? null : /^\s*\d+\.[ \t]+(.*)$/.exec(line);
        var item = bullet || number;
        if (item) {
          var k = bullet ? 'ul' : 'ol';
          if (!list || kind !== k) {
            list = el(k);
            kind = k;
            frag.appendChild(list);
          }
          var li = el('li');
          appendInline(li, item[1]);
          list.appendChild(li);
          return;
        }
        list = null;
        var heading = /^#{1,3}[ \t]+(.*)$/.exec(line);
        var node = el(heading ? 'h4' : 'p');
        appendInline(node, heading ? heading[1] : line);
        frag.appendChild(node);
      });
      return frag;
    }

    // Only an https address without credentials becomes a link.
    function safeHttpsUrl(value) {
      if (typeof value !== 'string' || !value) return null;
      try {
        var u = new URL(value);
        if (u.protocol !== 'https:' || u.username || u.password) return null;
        return u.href;
      } catch (_) {
        return null;
      }
    }

    return {
      formatDuration: formatDuration, renderMarkdown: renderMarkdown, safeHttpsUrl: safeHttpsUrl,
    };
  }

  global.KSV_assistantFormat = {
    createAssistantFormat: createAssistantFormat,
  };
})(typeof window !== 'undefined' ? window : globalThis);
