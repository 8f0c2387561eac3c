// Reconnection back-off: 250 ms doubling to 5 s, back to 250 ms after a success.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Backoff } from '../../../src/webclient/app/logic.js';

test('the wait doubles from the first to the maximum and starts again after a reset', () => {
  const backoff = new Backoff(250, 5000);
  assert.deepEqual(Array.from({ length: 8 }, () => backoff.next()), [250, 500, 1000, 2000, 4000, 5000, 5000, 5000]);
  assert.equal(backoff.current, 5000);
  backoff.reset();
  assert.deepEqual([backoff.next(), backoff.next()], [250, 500]);
});

test('a maximum that is no power-of-two multiple of the first is still reached and kept', () => {
  const backoff = new Backoff(300, 1000);
  assert.deepEqual([backoff.next(), backoff.next(), backoff.next(), backoff.next()], [300, 600, 1000, 1000]);
});
