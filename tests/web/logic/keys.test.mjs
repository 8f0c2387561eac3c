// Key combinations: stored words, the Linux names shown for them, and keys named by events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MODIFIERS, buildCombo, comboLabel, keyLabel, keyNameForCode } from '../../../src/webclient/app/logic.js';

test('the stored combination lists modifiers in a fixed order, then the key', () => {
  const none = { cmd: false, shift: false, alt: false, ctrl: false, super: false };
  const cases = [
    [{ cmd: true, shift: true }, 't', 'cmd+shift+t'],
    [{ super: true, alt: true, shift: true, cmd: true }, 'f4', 'cmd+shift+alt+super+f4'],
    [{}, 'escape', 'escape'],
    [{ cmd: true }, '', 'cmd'],
    [{}, '', ''],
  ];
  for (const [mods, key, combo] of cases) assert.equal(buildCombo(Object.assign({}, none, mods), key), combo);
  assert.deepEqual(MODIFIERS.map((m) => m.label), ['Ctrl', 'Alt', 'Shift', 'Super']);
});

test('combinations read with the Linux names of their keys', () => {
  const cases = [
    ['cmd+c', 'Ctrl+C'], ['control+alt+delete', 'Ctrl+Alt+Backspace'], ['option+f4', 'Alt+F4'],
    ['\u2318+\u21e7+t', 'Ctrl+Shift+T'], ['meta+space', 'Super+Space'], ['playpause', 'Play/Pause'],
    ['cmd++', 'Ctrl'], [' shift + escape ', 'Shift+Esc'], ['pagedown', 'Page Down'], ['weird', 'weird'],
    [null, ''], [undefined, ''],
  ];
  for (const [combo, label] of cases) assert.equal(comboLabel(combo), label, String(combo));
  assert.equal(keyLabel('F12'), 'F12');
  assert.equal(keyLabel('return'), 'Enter');
});

test('a keyboard event code names the stored key', () => {
  const cases = [
    ['KeyA', 'a'], ['Digit7', '7'], ['Numpad3', '3'], ['NumpadEnter', 'return'], ['NumpadAdd', 'add'],
    ['F1', 'f1'], ['F12', 'f12'], ['Space', 'space'], ['Enter', 'return'], ['Backspace', 'delete'],
    ['ArrowLeft', 'left'], ['Minus', '-'], ['Quote', "'"], ['Slash', '/'], ['IntlBackslash', 'intlbackslash'],
  ];
  for (const [code, key] of cases) assert.equal(keyNameForCode(code), key, code);
});
