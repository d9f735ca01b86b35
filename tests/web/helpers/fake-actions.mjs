// A stand-in action facade shaped by the page's one declared member list, so a test that fakes a
// member the facade no longer has (renamed or removed) fails instead of testing a wire that the
// page never builds.
//
//   import { fakeActions, recordingActions } from './helpers/fake-actions.mjs';
//   w.KSV_actions = fakeActions({ getState: () => state, showToast() {} });
//   w.KSV_actions = recordingActions({ getState: () => state }, calls);  // every other member records its calls
import { loadScripts } from './load-scripts.mjs';

export const ACTION_MEMBERS = Object.freeze([...loadScripts(['js/core/engine-context.js']).KSV_engineContext.ACTION_MEMBERS]);

function checkNames(members) {
  const unknown = Object.keys(members).filter((name) => !ACTION_MEMBERS.includes(name));
  if (unknown.length) throw new Error(`the action facade has no member ${unknown.join(', ')}`);
}

/** The given members, checked against the declared list. */
export function fakeActions(members = {}) {
  checkNames(members);
  return members;
}

/** Only the members of an engine's object that the facade forwards (the drawers engine has more). */
export function declaredOnly(obj) {
  return Object.fromEntries(Object.entries(obj).filter(([name]) => ACTION_MEMBERS.includes(name)));
}

/** The given members; every other declared operation records [name, ...args] into calls. */
export function recordingActions(members, calls) {
  checkNames(members);
  return new Proxy(members, {
    get(target, key) {
      if (key in target || typeof key !== 'string') return target[key];
      if (!ACTION_MEMBERS.includes(key)) return undefined;
      return (...args) => { calls.push([key, ...args]); };
    },
    set(target, key, value) {
      if (typeof key === 'string' && !ACTION_MEMBERS.includes(key)) throw new Error(`the action facade has no member ${key}`);
      target[key] = value;
      return true;
    },
  });
}
