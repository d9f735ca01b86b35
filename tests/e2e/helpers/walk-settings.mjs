// The random walk's seed, length and window size: KSV_WALK_SEED and KSV_WALK_STEPS (`make walk`)
// or the fixed CI walk, whose length touches every action of the vocabulary at least twice.
const CI_SEED = 34;
const CI_STEPS = 200;
const given = process.env.KSV_WALK_SEED !== undefined || process.env.KSV_WALK_STEPS !== undefined;

export const WALK = {
  seed: Number(process.env.KSV_WALK_SEED ?? CI_SEED) >>> 0,
  steps: Math.max(1, Number(process.env.KSV_WALK_STEPS ?? CI_STEPS) | 0),
  // KSV_WALK_SIZE=1024x640 walks the smallest window.
  size: (process.env.KSV_WALK_SIZE || '1600x1000').split('x').map(Number),
  // Only the CI walk is long enough for every action to come up twice.
  coverage: !given,
  shootEveryStep: process.env.KSV_SESSION_SHOTS === 'all',
  get timeoutMs() { return Math.max(1200000, this.steps * 9000); },
  // The walk itself stops here and reports what it did, before the test's timeout cancels it.
  get budgetMs() { return this.timeoutMs - 240000; },
};

// `make test` walks the fixed CI walk in Chromium and in the real program; KSV_WALK=0 leaves
// both out (a quick local run).
export const WALK_SKIP = process.env.KSV_WALK === '0' && 'KSV_WALK=0 leaves the walk out';

/** The action kinds of the vocabulary the walk touched fewer than two times. */
export function rarelyTouched(report) {
  return [...new Set(report.vocabulary)].filter((k) => (report.counts[k] || 0) < 2).map((k) => `${k} (${report.counts[k] || 0})`);
}
