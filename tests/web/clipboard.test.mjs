import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from './helpers/load-scripts.mjs';

// The asynchronous clipboard first; the copy command of a hidden text area when it is missing or
// refuses; a copy command that reports failure or throws is a failed copy.
test('copyText: the asynchronous clipboard, else the copy command, which must report success', async () => {
  const rows = [
    ['clipboard writes', { write: 'ok' }, true, []],
    ['clipboard refuses, copy command works', { write: 'reject', exec: () => true }, true, ['copy']],
    ['clipboard refuses, copy command fails', { write: 'reject', exec: () => false }, false, ['copy']],
    ['no clipboard, copy command works', { exec: () => true }, true, ['copy']],
    ['no clipboard, copy command throws', { exec: () => { throw new Error('denied'); } }, false, ['copy']],
    ['clipboard throws at once, copy command works', { write: 'throw', exec: () => true }, true, ['copy']],
  ];
  for (const [name, how, expected, commands] of rows) {
    const w = loadScripts(['js/utils/clipboard.js'], { dom: '<!DOCTYPE html><html><body></body></html>' });
    const written = [];
    const ran = [];
    if (how.write) {
      Object.defineProperty(w.navigator, 'clipboard', {
        configurable: true,
        value: {
          writeText(text) {
            if (how.write === 'throw') throw new Error('not allowed');
            written.push(text);
            return how.write === 'ok' ? Promise.resolve() : Promise.reject(new Error('denied'));
          },
        },
      });
    }
    let selected = null;
    w.document.execCommand = (cmd) => { ran.push(cmd); selected = w.document.querySelector('textarea')?.value ?? null; return how.exec(); };
    assert.equal(await w.KSV_clipboard.copyText('BTCUSDT 98,693.10'), expected, name);
    assert.deepEqual(ran, commands, name);
    if (commands.length) assert.equal(selected, 'BTCUSDT 98,693.10', `${name}: the text area held the text`);
    assert.equal(w.document.querySelectorAll('textarea').length, 0, `${name}: the text area is gone`);
    if (how.write === 'ok' || how.write === 'reject') assert.deepEqual(written, ['BTCUSDT 98,693.10'], name);
  }
});
