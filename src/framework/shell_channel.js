// The shell's end of the command channel. It runs in a script world of the shell's own, in
// documents of ksv://app.localhost, and only that world holds the message handler and the token:
// page code has no way to post to the shell, and neither has a page or frame of any other origin,
// so no message of theirs ever costs the window its conversion. The page's API hands each call over
// as one string; that string is posted only after a look at its type and length, so a message too
// large is refused before anything of it is converted, here or in the shell.
(function () {
  'use strict';

  var ORIGIN = 'ksv://app.localhost';
  var TOKEN = '__KSV_TOKEN__';
  var CALL_EVENT = 'ksv-shell-call';
  var ANSWER_EVENT = 'ksv-shell-answer';
  // The shell's own bound on a call's arguments, in UTF-16 units of their JSON text.
  var MAX_ARGS_UNITS = 1 << 20;
  // The head of a call (its number, command name and cancel name) as JSON, before the arguments.
  var MAX_HEAD_UNITS = 4096;

  if (location.origin !== ORIGIN) return;
  // A document of ours inside anyone else's (a frame of a foreign page) gets no channel.
  var ancestors = location.ancestorOrigins;
  if (!ancestors) return;
  for (var i = 0; i < ancestors.length; i++) {
    if (ancestors[i] !== ORIGIN) return;
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.ksvShell;
  if (!channel || typeof channel.postMessage !== 'function') return;
  var post = channel.postMessage.bind(channel);

  function answer(id, ok, value) {
    window.dispatchEvent(new CustomEvent(ANSWER_EVENT, { detail: { id: id, ok: ok, value: value } }));
  }

  function reasonText(reason) {
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.message === 'string') return reason.message;
    return String(reason);
  }

  // Every call event of this document, with the text "<head JSON>\n<arguments JSON>".
  window.addEventListener(CALL_EVENT, function (event) {
    var text = event.detail;
    if (typeof text !== 'string') return;
    // Taken: the page's end knows a shell is listening.
    event.preventDefault();
    var cut = text.slice(0, MAX_HEAD_UNITS).indexOf('\n');
    if (cut < 0) return;
    var head;
    try {
      head = JSON.parse(text.slice(0, cut));
    } catch (err) {
      return;
    }
    if (!head || typeof head.id !== 'number') return;
    var id = head.id;
    if (typeof head.cancel === 'string') {
      Promise.resolve(post({ cancel: head.cancel, token: TOKEN })).then(
        function () { answer(id, true, null); },
        function (reason) { answer(id, false, reasonText(reason)); });
      return;
    }
    if (typeof head.cmd !== 'string') return;
    if (text.length - cut - 1 > MAX_ARGS_UNITS) {
      answer(id, false, 'invalid args for command `' + head.cmd + '`: too large');
      return;
    }
    var message = { cmd: head.cmd, args: text.slice(cut + 1), token: TOKEN };
    if (typeof head.call === 'string') message.call = head.call;
    var reply;
    try {
      reply = post(message);
    } catch (err) {
      answer(id, false, reasonText(err));
      return;
    }
    Promise.resolve(reply).then(
      function (value) { answer(id, true, value); },
      function (reason) { answer(id, false, reasonText(reason)); });
  }, true);
})();
