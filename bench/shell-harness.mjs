// Reading a run of the test build's shell harness: it prints one JSON line ({ ok, value }) when its
// script settles, then exits.

/** The first line the harness prints, as text; rejects when it exits without one. */
export function firstLine(child) {
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.split('\n')[0]); });
    child.on('exit', (code) => reject(new Error(`harness exited ${code}`)));
  });
}

/** Settles once the process has exited (at once when it already has). */
export function exited(child) {
  return new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
}
