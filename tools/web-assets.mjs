// The front end as the asset table serves it: every file under web/ except dotfiles,
// plus the third-party browser files taken from npm packages under /vendor/.
// Used by the build (to stage what the packer packs) and by the page tests' server,
// so both serve exactly the same tree.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const VENDOR = [
  { dir: 'node_modules/lightweight-charts/dist', match: /^lightweight-charts\.standalone\.production\.js$/, to: 'vendor' },
  { dir: 'node_modules/@fontsource/inter/files', match: /^inter-latin-(400|500|600|700)-normal\.woff2$/, to: 'vendor/fonts' },
  { dir: 'node_modules/@fontsource/dejavu-sans/files', match: /^dejavu-sans-latin-(400|700)-normal\.woff2$/, to: 'vendor/fonts' },
  { dir: 'node_modules/@fontsource/space-grotesk/files', match: /^space-grotesk-latin-(400|500|600|700)-normal\.woff2$/, to: 'vendor/fonts' },
];

function walk(dir, rel, out) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name.startsWith('.')) continue;
    const abs = path.join(dir, entry.name);
    const r = rel ? `${rel}/${entry.name}` : entry.name;
    if (entry.isDirectory()) walk(abs, r, out);
    else if (entry.isFile()) out.push({ url: `/${r}`, file: abs });
  }
  return out;
}

/** Every served file: [{url: "/js/core/constants.js", file: "/abs/path"}], sorted by url. */
export function assetFiles(root = ROOT) {
  const out = walk(path.join(root, 'web'), '', []);
  for (const v of VENDOR) {
    const dir = path.join(root, v.dir);
    if (!fs.existsSync(dir)) throw new Error(`missing ${v.dir}: run npm ci`);
    for (const name of fs.readdirSync(dir)) {
      if (v.match.test(name)) out.push({ url: `/${v.to}/${name}`, file: path.join(dir, name) });
    }
  }
  return out.sort((a, b) => (a.url < b.url ? -1 : a.url > b.url ? 1 : 0));
}

// node tools/web-assets.mjs stage <outdir>: copy the served tree into outdir (the packer's input).
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [cmd, out] = process.argv.slice(2);
  if (cmd !== 'stage' || !out) {
    console.error('usage: web-assets.mjs stage <outdir>');
    process.exit(2);
  }
  fs.rmSync(out, { recursive: true, force: true });
  for (const { url, file } of assetFiles()) {
    const dest = path.join(out, url);
    fs.mkdirSync(path.dirname(dest), { recursive: true });
    fs.copyFileSync(file, dest);
  }
}
