// The conversation's message elements: the question with its attachment, the answer with its
// sources and its saved-answer actions, every server text shown as text.
(function (global) {
  'use strict';

  // h: the drawer's elements, builders, formats and saved-answer actions.
  function createAssistantMessages(h) {
    var els = h.els, el = h.el, iconButton = h.iconButton, renderMarkdown = h.renderMarkdown,
      safeHttpsUrl = h.safeHttpsUrl, dateTime = h.dateTime, readableDate = h.readableDate,
      service = h.service, openImageDialog = h.openImageDialog, copySaved = h.copySaved,
      deleteSaved = h.deleteSaved, retrySaved = h.retrySaved;

    // ---- rendering -------------------------------------------------------------------------------
    function imagePreview(src, alt, cls) {
      var img = el('img', { class: cls, alt: alt, tabindex: '0', role: 'button' });
      img.src = src;
      img.addEventListener('click', function () { openImageDialog(img.src); });
      img.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          openImageDialog(img.src);
        }
      });
      return img;
    }
    function attachmentNode(att) {
      if (!att) return null;
      var box = el('div', { class: 'ka-attachment' }, [
        el('span', { class: 'ka-attachment-label', text: att.label }),
        el('span', { class: 'ka-attachment-detail', text: att.detail }),
      ]);
      var S = service();
      var src = att.imageSrc || (att.imageId != null && S && typeof S.journalImageUrl === 'function' ? S.journalImageUrl(att.imageId) : null);
      if (src) box.appendChild(imagePreview(src, 'Captured chart preview', 'ka-attachment-image'));
      return box;
    }
    function sourceNode(src) {
      var s = src || {};
      var title = String(s.title == null ? '' : s.title);
      var text = s.publisher ? String(s.publisher) + ' · ' + title : title;
      var tip = s.publishedAt ? String(s.publishedAt) + ' · Retrieved headline' : 'Retrieved KSV document: ' + String(s.id == null ? '' : s.id);
      var href = safeHttpsUrl(s.url);
      var node = href
        ? el('a', { class: 'ka-source', href: href, target: '_blank', rel: 'noopener noreferrer', title: tip, text: text })
        : el('span', { class: 'ka-source', title: tip, text: text });
      return node;
    }
    function userArticle(cls, att, text) {
      var art = el('article', { class: 'ka-message' + (cls ? ' ' + cls : ''), 'data-role': 'user' });
      var a = attachmentNode(att);
      if (a) art.appendChild(a);
      art.appendChild(el('p', { class: 'ka-message-text', text: text }));
      return art;
    }
    function assistantArticle(msg, question) {
      var art = el('article', { class: 'ka-message', 'data-role': 'assistant' });
      var body = el('div', { class: 'ka-answer' });
      body.appendChild(renderMarkdown(msg.content));
      art.appendChild(body);
      var line = function (cls, text) { art.appendChild(el('p', { class: 'ka-meta ' + cls, text: text })); };
      if (msg.incomplete) line('ka-incomplete', 'This response was interrupted. Retry to request a complete answer.');
      if (question && question.delivery) line('ka-delivery', question.delivery);
      if (msg.news) {
        line('ka-news', msg.news.unavailable ? 'Recent headlines unavailable. Popularity rankings are not provided.'
          : (Number(msg.news.articleCount) || 0) + ' recent headlines · last 72 hours · popularity rankings unavailable');
      }
      if (msg.context) {
        var c = msg.context;
        var parts = [c.symbol, c.timeframe];
        if (c.to != null && isFinite(Number(c.to))) parts.push('Snapshot ' + dateTime(c.to));
        line('ka-context-line', parts.filter(function (p) { return p != null && p !== ''; }).map(String).join(' · '));
      }
      if (Array.isArray(msg.sources) && msg.sources.length) {
        var list = el('div', { class: 'ka-sources' });
        msg.sources.forEach(function (s) { list.appendChild(sourceNode(s)); });
        art.appendChild(list);
      }
      if (msg.journal && msg.journal.saved) {
        var saved = el('div', { class: 'ka-saved' }, [el('span', { class: 'ka-saved-at', text: 'Saved ' + readableDate(msg.journal.receivedAt) })]);
        var act = function (cls, label, name, run) {
          var b = iconButton(cls, label, label, name);
          b.addEventListener('click', function () { run(msg); });
          saved.appendChild(b);
        };
        act('ka-saved-copy', 'Copy saved analysis', 'copy', copySaved);
        act('ka-saved-retry', 'Retry this analysis', 'retry', retrySaved);
        act('ka-saved-delete', 'Delete saved analysis', 'trash', deleteSaved);
        art.appendChild(saved);
      }
      return art;
    }
    function scrollToEnd() {
      if (els.body) els.body.scrollTop = els.body.scrollHeight;
    }

    return {
      imagePreview: imagePreview, userArticle: userArticle, assistantArticle: assistantArticle,
      scrollToEnd: scrollToEnd,
    };
  }

  global.KSV_assistantMessages = {
    createAssistantMessages: createAssistantMessages,
  };
})(typeof window !== 'undefined' ? window : globalThis);
