// Requests for the assistant's page modules, shared by their node --test files.
import assert from 'node:assert/strict';

export const uuid = () => crypto.randomUUID();

/** `n` rising 4-hour candles from `t0`. */
export const candles = (n, t0 = 1_765_000_800) => Array.from({ length: n }, (_, i) => ({
  time: t0 + i * 14400, open: 100 + i, high: 102 + i, low: 99 + i, close: 101 + i,
}));

/** A factory of fresh chat questions asking `message`; `extra` fields replace the defaults. */
export const questionAsking = (message) => (extra = {}) => ({
  requestId: uuid(), conversationId: uuid(), mode: 'chat', message, history: [], context: null, ...extra,
});

/** The error `promise` rejects with; fails the test when it fulfils. */
export async function rejection(promise) {
  try {
    await promise;
  } catch (err) {
    return err;
  }
  assert.fail('expected a rejection');
}
