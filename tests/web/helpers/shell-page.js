'use strict';
// Loads the shell's page scripts the way the native side injects them, with a fake native
// end of the ksvShell message channel.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const ASSET_ORIGIN = 'ksv://app.localhost';
const TEST_TOKEN = 'tok-3f9a1c';

const SCRIPT_FILES = {
  shell_api: 'src/framework/shell_api.js',
  fetch_bridge: 'src/lib/fetch_bridge.js',
  titlebar: 'src/lib/titlebar.js',
  theme_sync: 'src/lib/theme_sync.js',
};

function shellScript(name) {
  const text = fs.readFileSync(path.join(ROOT, SCRIPT_FILES[name]), 'utf8');
  return name === 'shell_api' ? text.split('__KSV_TOKEN__').join(TEST_TOKEN) : text;
}

// The native end: every posted message is recorded (structured-cloned, as WebKit serialises it)
// and stays pending until the test settles it, unless `reply` answers it. A native refusal
// reaches the page as an Error whose message is the native text.
function fakeNativeChannel({ reply } = {}) {
  const messages = [];
  const channel = {
    postMessage(message) {
      const copy = structuredClone(message);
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

module.exports = { ASSET_ORIGIN, TEST_TOKEN, shellScript, fakeNativeChannel, EngineURL, settle, vm };
