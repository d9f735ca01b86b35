// A press that the engine reports as a mousedown without a pointerdown gets its pointerdown.
// WebKitGTK never reports the release of a right button whose menu the shell declined to show:
// it then takes the next left press for a second button pressed on a held one, which fires a
// mousedown but no pointerdown. Every drag, splitter, slider and outside-click that starts on
// pointerdown would lose that press. A chorded press gets one too; handlers read the button.
(function (global) {
  'use strict';

  var pointerPressed = false;

  function onPointerDown(e) {
    if (e.isTrusted) pointerPressed = true;
  }

  function onMouseDown(e) {
    if (!e.isTrusted) return;
    if (pointerPressed) {
      pointerPressed = false;
      return;
    }
    var target = e.target;
    var Ctor = global.PointerEvent;
    if (!target || typeof target.dispatchEvent !== 'function' || typeof Ctor !== 'function') return;
    var down = new Ctor('pointerdown', {
      bubbles: true, cancelable: true, composed: true, view: e.view,
      screenX: e.screenX, screenY: e.screenY, clientX: e.clientX, clientY: e.clientY,
      ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey,
      button: e.button, buttons: e.buttons, detail: e.detail,
      pointerId: 1, pointerType: 'mouse', isPrimary: true, width: 1, height: 1, pressure: 0.5,
    });
    // A pointerdown whose default is prevented has no mouse events after it.
    if (!target.dispatchEvent(down)) e.stopImmediatePropagation();
  }

  if (typeof global.addEventListener === 'function') {
    global.addEventListener('pointerdown', onPointerDown, true);
    global.addEventListener('mousedown', onMouseDown, true);
  }

  global.KSV_pointerPress = { onPointerDown: onPointerDown, onMouseDown: onMouseDown };
})(typeof window !== 'undefined' ? window : globalThis);
