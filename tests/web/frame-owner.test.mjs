import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WEB } from './helpers/load-scripts.mjs';

// Every frame of the page is asked through the render schedulers, and the heatmap canvases are
// painted only by their scheduler: a plain rule over the page's scripts.
function pageScripts(dir = path.join(WEB, 'js')) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return pageScripts(full);
    return e.name.endsWith('.js') ? [full] : [];
  });
}

// Code lines only: a comment may name the platform call it explains.
function codeLines(file) {
  return fs.readFileSync(file, 'utf8').split('\n')
    .map((text, i) => ({ text, line: i + 1 }))
    .filter(({ text }) => !/^\s*(\/\/|\/?\*)/.test(text));
}

function hits(pattern, skip) {
  const out = [];
  for (const file of pageScripts()) {
    const rel = path.relative(WEB, file).split(path.sep).join('/');
    for (const { text, line } of codeLines(file)) {
      if (pattern.test(text) && !skip(rel, text)) out.push(`${rel}:${line}: ${text.trim()}`);
    }
  }
  return out;
}

test('no script outside the render schedulers asks the platform for an animation frame', () => {
  const found = hits(/requestAnimationFrame/, (rel, text) =>
    rel === 'js/core/render-schedulers.js' ||
    // An engine context may carry its own frame clock (a test that runs frames by hand).
    (rel === 'js/core/engine-context.js' && /op\('requestAnimationFrame'\)/.test(text)));
  assert.deepEqual(found, []);
});

test('the heatmap canvases are painted only through their scheduler', () => {
  const found = hits(/(?<![.\w'])(drawHeatmap|drawOrderbookHeatmap)\s*\(/, (rel, text) => /function\s+draw/.test(text));
  assert.deepEqual(found, []);
});
