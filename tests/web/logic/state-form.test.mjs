// The editor's live state section: the state and on-look members it saves from what was stored.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { liveFormFor, liveFromForm } from '../../../src/webclient/app/state-form.js';

const stored = {
  state: { source: 'command', command: 'cat x', intervalMs: 1000, paused: true, future: { keep: 1 } },
  onLook: { name: 'On', future: 2 },
};

test('members the form does not show are kept while the source stays; a changed command is no longer paused', () => {
  const same = liveFromForm(liveFormFor(stored));
  assert.deepEqual(same, { state: stored.state, onLook: stored.onLook });
  const live = liveFormFor(stored);
  live.command = 'cat y';
  live.watch = true;
  live.onName = '';
  assert.deepEqual(liveFromForm(live), { state: { source: 'command', command: 'cat y', watch: true, future: { keep: 1 } }, onLook: { future: 2 } });
});

test('another source starts afresh, none removes what was stored and adds nothing to a plain action', () => {
  const live = liveFormFor(stored);
  live.source = 'system';
  live.metric = 'disk';
  assert.deepEqual(liveFromForm(live).state, { source: 'system', metric: 'disk' });
  live.source = 'none';
  assert.deepEqual(liveFromForm(live), { state: null, onLook: null });
  assert.deepEqual(liveFromForm(liveFormFor({ name: 'plain' })), { state: undefined, onLook: undefined });
  const future = liveFormFor({ state: { source: 'future-source' }, onLook: { name: 'x' } });
  assert.deepEqual(liveFromForm(future), { state: undefined, onLook: undefined }, "a newer build's source is left as stored");
});

test('a command state needs its command and an interval of at least 250 ms', () => {
  const cases = [
    [{ command: '  ' }, 'Enter the command whose output the button shows'],
    [{ command: 'x', intervalMs: '100' }, 'Run the command at most every 250 ms'],
    [{ command: 'x', intervalMs: 'abc' }, 'Run the command at most every 250 ms'],
  ];
  for (const [fields, error] of cases) {
    const live = Object.assign(liveFormFor(null), { source: 'command' }, fields);
    assert.equal(liveFromForm(live).error, error);
  }
  const ok = Object.assign(liveFormFor(null), { source: 'command', command: 'x', intervalMs: '500', toggle: true, onColor: '#ef4444' });
  assert.deepEqual(liveFromForm(ok), { state: { source: 'command', command: 'x', intervalMs: 500, toggle: true }, onLook: { color: '#ef4444' } });
});
