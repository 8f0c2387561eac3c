// The look of a live state: what a pushed state may say, and how it and the on-look change a button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buttonLook, cleanState, showsName } from '../../../src/webclient/app/state-look.js';

const action = { name: 'Sound', icon: 'speaker.wave.3.fill', color: '#34C759', onLook: { name: 'Muted', icon: 'speaker.slash.fill', color: '#FF3B30' } };

test('a pushed state keeps only members of the right type and range', () => {
  assert.equal(cleanState(null), null);
  assert.equal(cleanState([1]), null);
  assert.deepEqual(cleanState({ text: 5, on: 'yes', progress: 1.7, color: 'red', icon: '<b>', error: '', paused: 'true' }), { progress: 1 });
  assert.deepEqual(cleanState({ text: 'a', on: false, progress: -2, color: '#aBc123', icon: 'wifi', error: 'gone' }),
    { text: 'a', on: false, progress: 0, color: '#aBc123', icon: 'wifi', error: 'gone' });
  assert.deepEqual(cleanState({ progress: NaN }), {});
});

test('the on-look replaces name, icon and colour only while on; the state\'s own icon and colour win', () => {
  const cases = [
    [null, { name: 'Sound', icon: 'speaker.wave.3.fill', color: '#34C759', on: null, text: null }],
    [{ on: false, text: '40%' }, { name: 'Sound', icon: 'speaker.wave.3.fill', color: '#34C759', on: false, text: '40%' }],
    [{ on: true, text: '40%' }, { name: 'Muted', icon: 'speaker.slash.fill', color: '#FF3B30', on: true, text: '40%' }],
    [{ on: true, icon: 'wifi', color: '#000000' }, { name: 'Muted', icon: 'wifi', color: '#000000', on: true, text: null }],
  ];
  for (const [state, expected] of cases) {
    const look = buttonLook(action, state);
    assert.deepEqual({ name: look.name, icon: look.icon, color: look.color, on: look.on, text: look.text }, expected, JSON.stringify(state));
  }
  // A broken on-look colour keeps the button's.
  assert.equal(buttonLook({ name: 'x', color: '#111111', onLook: { color: 'blue' } }, { on: true }).color, '#111111');
});

test('an error or a pause replaces the value and the toggle', () => {
  const failed = buttonLook(action, { error: 'The sound server is gone', on: true, text: '40%' });
  assert.deepEqual([failed.error, failed.text, failed.on, failed.name], ['The sound server is gone', 'The sound server is gone', null, 'Sound']);
  const paused = buttonLook(action, { paused: true, text: 'whatever' });
  assert.deepEqual([paused.paused, paused.text, paused.on], [true, 'Paused \u2014 tap to allow', null]);
});

test('a value equal to the name is shown once', () => {
  assert.equal(showsName(buttonLook({ name: 'CPU' }, { text: ' CPU ' })), false);
  assert.equal(showsName(buttonLook({ name: 'CPU' }, { text: 'CPU 12%' })), true);
  assert.equal(showsName(buttonLook({ name: '' }, { text: 'x' })), false);
});
