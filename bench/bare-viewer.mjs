// Builds bench/bare-viewer.c (a bare WebKitGTK 4.1 viewer) into the build directory once and
// returns its path.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

export function buildBareViewer(buildDir) {
  const source = path.join(path.dirname(new URL(import.meta.url).pathname), 'bare-viewer.c');
  const out = path.join(buildDir, 'bench-bare-viewer');
  if (fs.existsSync(out) && fs.statSync(out).mtimeMs >= fs.statSync(source).mtimeMs) return out;
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-o', out, source, ...flags], { stdio: 'inherit' });
  return out;
}
