'use strict';
// Loads the shell's page scripts the way the native side injects them: the shell's channel in a
// context of its own (its script world, the only one with the ksvShell message channel and the
// token), the rest in the page, with a fake native end of that channel.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const ASSET_ORIGIN = 'ksv://app.localhost';
const TEST_TOKEN = 'tok-3f9a1c';

const SCRIPT_FILES = {
  shell_api: 'src/framework/shell_api.js',
  shell_channel: 'src/framework/shell_channel.js',
  fetch_bridge: 'src/lib/fetch_bridge.js',
  titlebar: 'src/lib/titlebar.js',
  theme_sync: 'src/lib/theme_sync.js',
};

function shellScript(name) {
  const text = fs.readFileSync(path.join(ROOT, SCRIPT_FILES[name]), 'utf8');
  return name === 'shell_channel' ? text.split('__KSV_TOKEN__').join(TEST_TOKEN) : text;
}

// The native end: every posted message is recorded (structured-cloned, as WebKit serialises it,
// with its arguments' JSON text read back as `args` and kept as `argsText`) and stays pending until
// the test settles it, unless `reply` answers it. A native refusal reaches the page as an Error
// whose message is the native text.
function fakeNativeChannel({ reply } = {}) {
  const messages = [];
  const channel = {
    postMessage(message) {
      const copy = structuredClone(message);
      if (typeof copy.args === 'string') {
        copy.argsText = copy.args;
        copy.args = JSON.parse(copy.args);
      }
      return new Promise((resolve, reject) => {
        const entry = { ...copy, resolve, reject: (text) => reject(new Error(text)) };
        messages.push(entry);
        if (reply) {
          Promise.resolve()
            .then(() => reply(entry))
            .then(resolve, (err) => reject(err instanceof Error ? err : new Error(String(err))));
        }
      });
    },
  };
  return { channel, messages };
}

// WebKit gives a registered custom scheme a tuple origin ("ksv://app.localhost");
// Node's URL gives such URLs the opaque origin "null".
class EngineURL extends URL {
  get origin() {
    return this.protocol === 'ksv:' ? `${this.protocol}//${this.host}` : super.origin;
  }
}

function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// Puts the shell API into a page `win` (a vm context's global or a jsdom window; `run` evaluates
// page code there), with the shell's channel in a world of its own that shares only the window's
// events and location with the page. Without `native` there is no shell's world, as in a document
// of ours inside a foreign page. `ancestorOrigins` are the origins of the frames around the page.
function injectShellApi(win, run, { native, origin = ASSET_ORIGIN, ancestorOrigins = [] } = {}) {
  if (typeof win.addEventListener !== 'function') {
    const target = new EventTarget();
    win.addEventListener = target.addEventListener.bind(target);
    win.removeEventListener = target.removeEventListener.bind(target);
    win.dispatchEvent = target.dispatchEvent.bind(target);
  }
  if (typeof win.CustomEvent !== 'function') win.CustomEvent = CustomEvent;
  let world = null;
  if (native) {
    const worldWindow = {
      addEventListener: (...a) => win.addEventListener(...a),
      dispatchEvent: (e) => win.dispatchEvent(e),
      webkit: { messageHandlers: { ksvShell: native.channel } },
    };
    world = vm.createContext({
      window: worldWindow,
      location: { origin, ancestorOrigins },
      CustomEvent: win.CustomEvent,
    });
    vm.runInContext(shellScript('shell_channel'), world);
  }
  run(shellScript('shell_api'));
  return world;
}

module.exports = { ASSET_ORIGIN, TEST_TOKEN, shellScript, fakeNativeChannel, injectShellApi, EngineURL, settle, vm };
