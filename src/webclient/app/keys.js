// Key combinations: the stored words ("cmd+shift+t"), the Linux names shown for them ("Ctrl+Shift+T")
// and the key a keyboard event names. Pure: no page access.

// Linux names on the toggles; the stored words stay those every build reads ("cmd" is the
// primary shortcut modifier and sends Ctrl, "alt" sends Alt, "super" the Super key).
export const MODIFIERS = [
  { id: 'cmd', label: 'Ctrl' },
  { id: 'alt', label: 'Alt' },
  { id: 'shift', label: 'Shift' },
  { id: 'super', label: 'Super' },
];
// Order of the words in a stored combination.
const COMBO_ORDER = ['cmd', 'shift', 'alt', 'ctrl', 'super'];
const KEY_LABELS = Object.assign(Object.create(null), {
  cmd: 'Ctrl', command: 'Ctrl', '\u2318': 'Ctrl', ctrl: 'Ctrl', control: 'Ctrl', '\u2303': 'Ctrl',
  alt: 'Alt', option: 'Alt', opt: 'Alt', '\u2325': 'Alt', shift: 'Shift', '\u21e7': 'Shift',
  super: 'Super', meta: 'Super', win: 'Super',
  return: 'Enter', enter: 'Enter', escape: 'Esc', esc: 'Esc', space: 'Space', tab: 'Tab',
  delete: 'Backspace', backspace: 'Backspace', forwarddelete: 'Delete', up: 'Up', down: 'Down', left: 'Left',
  right: 'Right', home: 'Home', end: 'End', pageup: 'Page Up', pagedown: 'Page Down',
  playpause: 'Play/Pause', nexttrack: 'Next Track', previoustrack: 'Previous Track',
});
const CODE_KEYS = {
  Space: 'space', Escape: 'escape', Enter: 'return', Backspace: 'delete', Tab: 'tab',
  ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right',
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Semicolon: ';', Quote: "'",
  Comma: ',', Period: '.', Slash: '/',
};

// The stored combination of the switched-on modifiers ({ cmd: true, … }) and the key.
export function buildCombo(modifiers, key) {
  const parts = COMBO_ORDER.filter((m) => modifiers[m]);
  if (key) parts.push(key);
  return parts.join('+');
}

// The stored word for the key of a KeyboardEvent.code.
export function keyNameForCode(code) {
  let match;
  if ((match = /^Key([A-Z])$/.exec(code))) return match[1].toLowerCase();
  if ((match = /^Digit([0-9])$/.exec(code))) return match[1];
  if (code === 'NumpadEnter') return 'return';
  if ((match = /^Numpad(.+)$/.exec(code))) return match[1].toLowerCase();
  if (/^F.{1,2}$/.test(code)) return code.toLowerCase();
  if (Object.prototype.hasOwnProperty.call(CODE_KEYS, code)) return CODE_KEYS[code];
  return code.toLowerCase();
}

export function keyLabel(part) {
  const word = (part === null || part === undefined ? '' : String(part)).trim().toLowerCase();
  if (word in KEY_LABELS) return KEY_LABELS[word];
  if (/^f[0-9]{1,2}$/.test(word)) return word.toUpperCase();
  return word.length === 1 ? word.toUpperCase() : word;
}

// "cmd+shift+t" reads "Ctrl+Shift+T": the name a new shortcut button gets.
export function comboLabel(combo) {
  return (combo === null || combo === undefined ? '' : String(combo)).split('+')
    .filter((p) => p.trim() !== '').map(keyLabel).join('+');
}
