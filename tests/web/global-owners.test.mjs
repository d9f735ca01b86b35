// Every page global has one writer: read from the page's own script list (index.html's scripts in
// their order, its inline scripts and the optional modules it loads later), no two files assign the
// same KSV_ global, and no file writes members onto a global that another file publishes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WEB } from './helpers/load-scripts.mjs';

const INDEX = fs.readFileSync(path.join(WEB, 'index.html'), 'utf8');

function pageSources() {
  const out = [];
  for (const m of INDEX.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
    const src = /\bsrc="([^"]+)"/.exec(m[1]);
    if (src) {
      if (!/^https?:/.test(src[1]) && !src[1].startsWith('vendor/')) out.push(src[1].split('?')[0]);
    } else {
      const id = /\bid="([^"]+)"/.exec(m[1]);
      out.push({ name: `index.html#${id ? id[1] : out.length}`, text: m[2] });
      // the optional modules, added by the inline loader once the workspace shows
      for (const later of m[2].matchAll(/'(js\/[^']+\.js)'/g)) out.push(later[1]);
    }
  }
  return out.map((s) => (typeof s === 'string' ? { name: s, text: fs.readFileSync(path.join(WEB, s), 'utf8') } : s));
}

const HOST = String.raw`\b(?:global|root|window|win|self|globalThis|scope)\s*`;
const NAME = String.raw`(?:\.\s*(KSV_\w+)|\[\s*['"](KSV_\w+)['"]\s*\])`;
const ASSIGN = new RegExp(`${HOST}${NAME}\\s*=(?!=)`, 'g');
const MEMBER = new RegExp(`${HOST}${NAME}\\s*\\.\\s*\\w+\\s*=(?!=)`, 'g');

function writers(pattern, sources) {
  const byGlobal = new Map();
  for (const { name, text } of sources) {
    for (const m of text.matchAll(pattern)) {
      const g = m[1] || m[2];
      if (!byGlobal.has(g)) byGlobal.set(g, new Set());
      byGlobal.get(g).add(name);
    }
  }
  return byGlobal;
}

test('each KSV_ global of the page is assigned by one file, and only its owner writes its members', () => {
  const sources = pageSources();
  assert.ok(sources.length > 80, `the page's scripts were read: ${sources.length}`);
  const owners = writers(ASSIGN, sources);
  assert.ok(owners.size > 60, `globals found: ${owners.size}`);
  const shared = [...owners].filter(([, files]) => files.size > 1).map(([g, files]) => `${g}: ${[...files].join(', ')}`);
  assert.deepEqual(shared, [], 'globals assigned by more than one file');
  const strangers = [...writers(MEMBER, sources)]
    .flatMap(([g, files]) => [...files].filter((f) => !(owners.get(g) || new Set()).has(f)).map((f) => `${g} written by ${f}`));
  assert.deepEqual(strangers, [], 'members written by a file that does not own the global');
});
