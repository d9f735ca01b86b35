// Page downloads and script dialogs in the real program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { HAVE_HARNESS, runShell, startFolderLister } from './helpers/shell-harness.mjs';

const skip = !HAVE_HARNESS && 'needs the test build';

test('an <a download> of a generated PNG lands in the download folder under its name, never over another file',
  { skip, timeout: 120000 }, async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'ksv-downloads-'));
    fs.writeFileSync(path.join(folder, 'notes.txt'), 'mine');
    const lister = await startFolderLister(folder);
    try {
      const [line] = await runShell([`
        const canvas = document.createElement('canvas');
        canvas.width = 32; canvas.height = 16;
        const g = canvas.getContext('2d');
        g.fillStyle = '#f0b90b'; g.fillRect(0, 0, 32, 16);
        const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
        const save = (href, name) => {
          const a = document.createElement('a');
          a.href = href; a.download = name;
          document.body.appendChild(a);
          a.click();
          a.remove();
        };
        const list = async () => (await fetch(${JSON.stringify(lister.url)})).json();
        const until = async (n) => {
          const deadline = Date.now() + 20000;
          let files = await list();
          while (files.length < n && Date.now() < deadline) {
            await new Promise((r) => setTimeout(r, 100));
            files = await list();
          }
          return files;
        };
        save(URL.createObjectURL(blob), 'chart.png');
        await until(2);
        save(URL.createObjectURL(blob), 'chart.png');
        await until(3);
        save('data:text/plain,hello', 'notes.txt');
        await until(4);
        save('data:text/plain,up', '../../escape.txt');
        const files = await until(5);
        return { files, href: location.href };
      `], { env: { XDG_DOWNLOAD_DIR: folder } });
      assert.equal(line.ok, true, JSON.stringify(line));
      assert.deepEqual(line.value.files, ['chart (1).png', 'chart.png', 'escape.txt', 'notes (1).txt', 'notes.txt']);
      assert.equal(line.value.href, 'ksv://app.localhost/index.html');
      for (const name of ['chart.png', 'chart (1).png']) {
        const png = fs.readFileSync(path.join(folder, name));
        assert.equal(png.subarray(1, 4).toString(), 'PNG', name);
      }
      assert.equal(fs.readFileSync(path.join(folder, 'notes.txt'), 'utf8'), 'mine');
      assert.equal(fs.readFileSync(path.join(folder, 'notes (1).txt'), 'utf8'), 'hello');
      assert.equal(fs.existsSync(path.join(folder, '..', 'escape.txt')), false);
    } finally {
      await lister.close();
    }
  });

test('alert, confirm and prompt show as dialogs on the window and return the answer', { skip, timeout: 120000 }, async () => {
  const lines = await runShell([`
    alert('Saved <b>chart</b>');
    const yes = confirm('Delete this chat?');
    const no = confirm('Delete this journal entry?');
    const typed = prompt('Name the layout', 'Layout 1');
    const cancelled = prompt('Name it again', 'x');
    return { yes, no, typed, cancelled };
  `], { env: { KSV_TEST_DIALOG_ANSWERS: 'ok,ok,cancel,text:Morning,cancel' } });
  const dialogs = lines.filter((l) => l.dialog).map((l) => l.dialog);
  const result = lines.find((l) => 'load' in l);
  assert.equal(result.ok, true, JSON.stringify(lines));
  assert.deepEqual(result.value, { yes: true, no: false, typed: 'Morning', cancelled: null });
  assert.deepEqual(dialogs.map((d) => [d.text, d.prompt]), [
    ['Saved <b>chart</b>', false],
    ['Delete this chat?', false],
    ['Delete this journal entry?', false],
    ['Name the layout', true],
    ['Name it again', true],
  ]);
  assert.ok(dialogs.every((d) => d.parent === 'Kestrova Graphtide' && d.modal), JSON.stringify(dialogs));
  assert.equal(dialogs[3].defaultText, 'Layout 1');
});
