// Running one benchmark on two builds: with KSV_BEFORE_BUILD_DIR set to an older test build, each
// case runs on that build and then on this one, so both figures come from nearly the same machine
// state, and they are printed one under the other with the load average of the moment each was
// taken and their ratio.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const loadAverage = () => `load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`;

// The commit a build was made from: its cache names the source folder.
function commitOf(buildDir) {
  try {
    const cache = fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
    const source = /^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$/m.exec(cache)?.[1];
    if (!source) return '?';
    return execFileSync('git', ['-C', source, 'describe', '--always', '--dirty', '--abbrev=7'], { encoding: 'utf8' }).trim();
  } catch {
    return '?';
  }
}

/**
 * The builds to run, the older one first: [{ label, dir, harness, commit }]. Without
 * KSV_BEFORE_BUILD_DIR only this one, with an empty label.
 */
export function builds(buildDir, harness = path.join(buildDir, 'tests/native/ksv_shell_harness')) {
  const after = { label: 'after', dir: buildDir, harness, commit: commitOf(buildDir) };
  const beforeDir = process.env.KSV_BEFORE_BUILD_DIR;
  if (!beforeDir) return [{ ...after, label: '' }];
  const dir = path.resolve(beforeDir);
  return [{ label: 'before', dir, harness: path.join(dir, 'tests/native/ksv_shell_harness'), commit: commitOf(dir) }, after];
}

/** One line naming the builds compared, for the head of the output. */
export const describeBuilds = (list) => list.map((b) => `${b.label || 'build'} ${b.commit} (${b.dir})`).join(', ');

/** A build's label for the start of a figure's line, padded so that the two lines align. */
export const tag = (build) => (build.label ? `${build.label.padEnd(6)} ` : '');

/** "before/after 12.3x" for two figures of one case, or '' when there is no pair. */
export function ratio(before, after, name = '') {
  if (!Number.isFinite(before) || !Number.isFinite(after)) return '';
  const value = after === 0 ? (before === 0 ? 1 : Infinity) : before / after;
  return `${name ? `${name} ` : ''}before/after ${value === Infinity ? 'inf' : value.toFixed(value >= 10 ? 0 : 2)}x`;
}
