// The client's pure logic: checks on values, the reconnection back-off, icon names, key names,
// grid placement, label colours and what the action forms describe. No page access, so the unit
// tests (tests/web/logic) load it as it is.

// Checks on values that arrive from other clients and the cloud. Pure: no page access.

export const DEFAULT_COLOR = '#3b82f6';

export function textOf(value) { return value === null || value === undefined ? '' : String(value); }

export function safeColor(color) {
  return typeof color === 'string' && /^#[0-9a-fA-F]{6}$/.test(color) ? color : DEFAULT_COLOR;
}

export function isImageDataUrl(value) {
  return typeof value === 'string' && /^data:image\//i.test(value);
}

// A name as the page shows it (labels, tabs, titles): characters that draw nothing or turn the
// text around them (a right-to-left override that makes "gpj.exe" read "exe.jpg", a zero-width
// space, a soft hyphen, a line break) are written out as "<U+202E>", so one name cannot pass
// for another. A joiner between two pictographs (man, U+200D, laptop: the technologist emoji)
// and the tags after a black flag (the flag of Scotland) only join what is visible and stay.
// Lone surrogates show as U+FFFD. The tray and `quindle devices` write the same characters out
// the same way (src/platform/VisibleText.cpp). Display only: stored names and edit fields keep
// them.
const ZERO_WIDTH_JOINER = 0x200d;
const BLACK_FLAG = 0x1f3f4;

function isHidden(c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c === 0xad || c === 0x61c || c === 0x115f ||
    c === 0x1160 || c === 0x180e || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) ||
    (c >= 0x2060 && c <= 0x206f) || c === 0x3164 || c === 0xfeff || c === 0xffa0 || (c >= 0xfff0 && c <= 0xfffb) ||
    (c >= 0x1bca0 && c <= 0x1bca3) || (c >= 0x1d173 && c <= 0x1d17a) ||
    (c >= 0xe0000 && c <= 0xe00ff) || (c >= 0xe01f0 && c <= 0xe0fff);
}

// The emoji joiners combine; U+FE0F (emoji presentation) counts as the pictograph it follows.
function isPictograph(c) {
  return (c >= 0x2300 && c <= 0x23ff) || (c >= 0x2600 && c <= 0x27bf) || (c >= 0x2b00 && c <= 0x2bff) ||
    (c >= 0x1f000 && c <= 0x1faff) || c === 0xfe0f;
}

export function visibleText(value) {
  const points = Array.from(textOf(value), (ch) => {
    const c = ch.codePointAt(0);
    return c >= 0xd800 && c <= 0xdfff ? 0xfffd : c;
  });
  let out = '';
  let inFlag = false;
  for (let i = 0; i < points.length; i++) {
    const c = points[i];
    inFlag = c >= 0xe0020 && c <= 0xe007f && (inFlag || (i > 0 && points[i - 1] === BLACK_FLAG));
    const joinsEmoji = c === ZERO_WIDTH_JOINER && i > 0 && i + 1 < points.length &&
      isPictograph(points[i - 1]) && isPictograph(points[i + 1]);
    out += isHidden(c) && !joinsEmoji && !inFlag
      ? '<U+' + c.toString(16).toUpperCase().padStart(4, '0') + '>'
      : String.fromCodePoint(c);
  }
  return out;
}

// Reconnection back-off: the wait doubles from `first` to `max` and starts again after each
// success. Pure; the connection module owns one.
export class Backoff {
  constructor(first = 250, max = 5000) {
    this.first = first;
    this.max = max;
    this.current = first;
  }

  // The wait before the next attempt; each call doubles the one after, up to the maximum.
  next() {
    const wait = this.current;
    this.current = Math.min(this.current * 2, this.max);
    return wait;
  }

  reset() { this.current = this.first; }
}

// Stored icon names and the glyphs of the served icon font. Pure: no page access, so the unit
// tests load it as it is.

// Icons are ligatures of the icon font Quindle serves itself (/assets/material-symbols.woff2), a
// subset of Material Symbols Rounded. ICON_GLYPHS is every glyph the page can draw: the font holds
// exactly these (scripts/make-icon-font reads this list), so a name is added here first.
export const ICON_GLYPHS = [
  // page controls
  'add', 'add_photo_alternate', 'apps', 'arrow_back', 'arrow_downward', 'arrow_forward', 'arrow_upward',
  'auto_awesome', 'backspace', 'check', 'check_circle', 'close', 'create_new_folder', 'delete', 'drag_indicator', 'edit', 'error',
  'folder', 'fullscreen', 'fullscreen_exit', 'grid_view', 'hourglass_empty', 'keyboard', 'keyboard_return',
  'keyboard_tab', 'link', 'music_note', 'palette', 'play_arrow', 'progress_activity', 'public',
  'radio_button_checked', 'settings', 'space_bar', 'stop', 'terminal', 'touch_app', 'wifi_off',
  // drawn for stored names (SYMBOL_GLYPHS) and offered by the pickers
  'article', 'battery_full', 'bluetooth', 'bolt', 'bookmark', 'calendar_today', 'chat', 'chat_bubble',
  'chevron_left', 'chevron_right', 'code', 'construction', 'content_copy', 'content_cut', 'content_paste',
  'credit_card', 'dark_mode', 'description', 'desktop_windows', 'directions_car', 'eco', 'email', 'explore',
  'fast_forward', 'fast_rewind', 'favorite', 'find_replace', 'flight', 'format_list_bulleted', 'group',
  'headphones', 'home', 'image', 'key', 'language', 'laptop', 'light_mode', 'lightbulb', 'local_fire_department',
  'location_on', 'lock', 'map', 'mic', 'movie', 'notifications', 'pause', 'person', 'pets', 'phone',
  'photo_camera', 'play_pause', 'power_settings_new', 'print', 'redeem', 'redo', 'refresh', 'save', 'schedule',
  'search', 'select_all', 'sell', 'send', 'shopping_bag', 'shopping_cart', 'skip_next', 'skip_previous',
  'smart_display', 'sports_esports', 'star', 'tab', 'thumb_up', 'tv', 'undo', 'videocam', 'volume_down',
  'volume_off', 'volume_up', 'water_drop', 'wifi',
];
const GLYPH_SET = new Set(ICON_GLYPHS);

// Stored icon names in the SF Symbol style (the desktop app, the AI generator and the default deck
// write these) and the glyph each draws.
export const SYMBOL_GLYPHS = Object.assign(Object.create(null), {
    'star.fill': 'star', 'gear': 'settings', 'terminal': 'terminal', 'terminal.fill': 'terminal',
    'globe': 'language', 'envelope': 'email', 'envelope.fill': 'email', 'doc': 'description',
    'doc.fill': 'description', 'doc.text': 'article', 'doc.text.fill': 'article', 'folder': 'folder',
    'folder.fill': 'folder', 'folder.badge.plus': 'create_new_folder', 'music.note': 'music_note', 'video': 'videocam', 'video.fill': 'videocam',
    'photo': 'image', 'photo.fill': 'image', 'mic': 'mic', 'mic.fill': 'mic', 'speaker.wave.2': 'volume_up',
    'speaker.wave.2.fill': 'volume_up', 'speaker.wave.3': 'volume_up', 'speaker.wave.3.fill': 'volume_up',
    'speaker.wave.1': 'volume_down', 'speaker.wave.1.fill': 'volume_down', 'speaker.slash': 'volume_off',
    'speaker.slash.fill': 'volume_off', 'moon': 'dark_mode', 'moon.fill': 'dark_mode', 'sun.max': 'light_mode',
    'sun.max.fill': 'light_mode', 'bolt': 'bolt', 'bolt.fill': 'bolt', 'heart': 'favorite', 'heart.fill': 'favorite',
    'house': 'home', 'house.fill': 'home', 'magnifyingglass': 'search', 'bell': 'notifications',
    'bell.fill': 'notifications', 'lock': 'lock', 'lock.fill': 'lock', 'key': 'key',
    'key.fill': 'key', 'trash': 'delete', 'trash.fill': 'delete', 'pencil': 'edit',
    'scissors': 'content_cut', 'paperplane': 'send', 'paperplane.fill': 'send', 'bookmark': 'bookmark',
    'bookmark.fill': 'bookmark', 'tag': 'sell', 'tag.fill': 'sell', 'clock': 'schedule',
    'clock.fill': 'schedule', 'calendar': 'calendar_today', 'map': 'map', 'map.fill': 'map',
    'location': 'location_on', 'location.fill': 'location_on', 'phone': 'phone',
    'phone.fill': 'phone', 'message': 'chat', 'message.fill': 'chat', 'bubble.left': 'chat_bubble',
    'bubble.left.fill': 'chat_bubble', 'hand.thumbsup': 'thumb_up',
    'hand.thumbsup.fill': 'thumb_up', 'person': 'person', 'person.fill': 'person',
    'person.2': 'group', 'person.2.fill': 'group', 'cart': 'shopping_cart',
    'cart.fill': 'shopping_cart', 'creditcard': 'credit_card', 'creditcard.fill': 'credit_card',
    'bag': 'shopping_bag', 'bag.fill': 'shopping_bag', 'gift': 'redeem', 'gift.fill': 'redeem',
    'airplane': 'flight', 'car': 'directions_car', 'car.fill': 'directions_car', 'film': 'movie',
    'gamecontroller': 'sports_esports', 'gamecontroller.fill': 'sports_esports',
    'headphones': 'headphones', 'tv': 'tv', 'tv.fill': 'tv', 'desktopcomputer': 'desktop_windows',
    'laptopcomputer': 'laptop', 'keyboard': 'keyboard', 'keyboard.fill': 'keyboard',
    'printer': 'print', 'printer.fill': 'print', 'camera': 'photo_camera',
    'camera.fill': 'photo_camera', 'wifi': 'wifi', 'battery.100': 'battery_full', 'bluetooth': 'bluetooth',
    'lightbulb': 'lightbulb', 'lightbulb.fill': 'lightbulb', 'flame': 'local_fire_department',
    'flame.fill': 'local_fire_department', 'drop': 'water_drop', 'drop.fill': 'water_drop',
    'leaf': 'eco', 'leaf.fill': 'eco', 'pawprint': 'pets', 'pawprint.fill': 'pets',
    'power': 'power_settings_new', 'arrow.clockwise': 'refresh', 'safari': 'explore', 'safari.fill': 'explore',
    'link': 'link', 'play.fill': 'play_arrow', 'pause.fill': 'pause', 'playpause.fill': 'play_pause',
    'play.rectangle.fill': 'smart_display', 'play.rectangle': 'smart_display',
    'forward.fill': 'fast_forward', 'backward.fill': 'fast_rewind', 'forward.end.fill': 'skip_next',
    'backward.end.fill': 'skip_previous', 'chevron.left': 'chevron_left',
    'chevron.right': 'chevron_right', 'chevron.left.forwardslash.chevron.right': 'code',
    'hammer': 'construction', 'hammer.fill': 'construction', 'checkmark.circle': 'check_circle',
    'checkmark.circle.fill': 'check_circle', 'list.bullet': 'format_list_bulleted',
    'record.circle': 'radio_button_checked', 'record.circle.fill': 'radio_button_checked',
    'rectangle.grid.2x2': 'grid_view', 'square.grid.2x2': 'grid_view', 'square.grid.2x2.fill': 'grid_view',
    'square.grid.3x3.fill': 'apps', 'doc.on.doc': 'content_copy', 'doc.on.clipboard': 'content_paste',
    'arrow.uturn.backward': 'undo', 'arrow.uturn.forward': 'redo', 'square.and.arrow.down': 'save',
    'paintpalette': 'palette', 'paintpalette.fill': 'palette',
});

// What a button of each kind shows when its stored icon name means nothing here.
export const TYPE_GLYPHS = Object.assign(Object.create(null), {
  shell: 'terminal', keyboard: 'keyboard', multi: 'link', chain: 'link', chrome: 'public', vscode: 'code',
  system: 'settings', shortcut: 'bolt', applescript: 'description',
});

// One mapping from any stored name to a drawn glyph: an SF Symbol-style name ("speaker.wave.3.fill",
// falling back through its shorter forms, "person.crop.circle" to "person"), or a glyph name stored
// as is (the shortcut builder stores those), else the kind's own glyph.
export function iconGlyph(name, type) {
  if (typeof name === 'string' && name !== '') {
    if (name in SYMBOL_GLYPHS) return SYMBOL_GLYPHS[name];
    if (GLYPH_SET.has(name)) return name;
    let shorter = name;
    while (shorter.includes('.')) {
      shorter = shorter.slice(0, shorter.lastIndexOf('.'));
      if (shorter in SYMBOL_GLYPHS) return SYMBOL_GLYPHS[shorter];
    }
  }
  return (typeof type === 'string' && TYPE_GLYPHS[type]) || 'apps';
}

// Glyphs whose words say little on their own; every other glyph is read by its words
// ("volume_up" is "Volume up").
const GLYPH_NAMES = Object.assign(Object.create(null), {
  star: 'Star', settings: 'Settings', language: 'Globe', email: 'Email', description: 'Document',
  article: 'Text document', videocam: 'Video camera', image: 'Picture', dark_mode: 'Moon', light_mode: 'Sun',
  bolt: 'Lightning', favorite: 'Heart', sell: 'Tag', schedule: 'Clock', chat: 'Message',
  chat_bubble: 'Speech bubble', group: 'People', redeem: 'Gift', flight: 'Aeroplane', directions_car: 'Car',
  movie: 'Film', sports_esports: 'Game controller', desktop_windows: 'Desktop computer', print: 'Printer',
  photo_camera: 'Camera', battery_full: 'Battery', local_fire_department: 'Flame', water_drop: 'Drop',
  eco: 'Leaf', pets: 'Paw print', power_settings_new: 'Power', explore: 'Compass', play_arrow: 'Play',
  play_pause: 'Play or pause', smart_display: 'Video player', skip_next: 'Next track',
  skip_previous: 'Previous track', code: 'Code', construction: 'Hammer', format_list_bulleted: 'List',
  radio_button_checked: 'Record', content_copy: 'Copy', content_paste: 'Paste', content_cut: 'Cut',
  find_replace: 'Find and replace', space_bar: 'Space bar', terminal: 'Terminal', apps: 'Apps',
  volume_off: 'Mute', public: 'Web',
});

// The name a screen reader says for a glyph: an icon choice is announced by what it shows, never
// by the internal ligature name.
export function glyphTitle(glyph) {
  const name = String(glyph);
  if (name in GLYPH_NAMES) return GLYPH_NAMES[name];
  const words = name.replace(/_/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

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

// Where buttons sit on a profile's grid. Pure: no page access.

export function gridSize(profile) {
  const columns = Number.isInteger(profile.columns) && profile.columns > 0 ? profile.columns : 4;
  const rows = Number.isInteger(profile.rows) && profile.rows > 0 ? profile.rows : 3;
  return { columns, rows };
}

// Moves the button at `from` to `to`, swapping with one already there. Changes the buttons in
// place; false when neither cell holds a button (nothing to move).
export function swapPositions(buttons, from, to) {
  if (from === to) return false;
  const fromButton = buttons.find((b) => b.position === from);
  const toButton = buttons.find((b) => b.position === to);
  if (!fromButton && !toButton) return false;
  if (fromButton) fromButton.position = to;
  if (toButton) toButton.position = from;
  return true;
}

// Landscape draws square cells in a fixed 5 by 4 template: the largest square that fits the free
// area with its gaps, never under 24 px. Null while the area has no size yet.
export function landscapeCellSize(width, height, gap) {
  if (width <= 0 || height <= 0) return null;
  return Math.max(24, Math.floor(Math.min((height - 3 * gap) / 4, (width - 4 * gap) / 5)));
}

// Button colours: what a screen reader calls them, and which label colour reads on them at
// WCAG AA (4.5:1 for text). Pure: no page access.

// Names of the colours the pickers offer; any other colour is named by its hue.
const NAMES = Object.assign(Object.create(null), {
  '#3b82f6': 'Blue', '#007aff': 'Blue', '#8b5cf6': 'Violet', '#af52de': 'Purple', '#ec4899': 'Pink',
  '#ff2d55': 'Pink', '#ef4444': 'Red', '#ff3b30': 'Red', '#f97316': 'Orange', '#ff9500': 'Orange',
  '#eab308': 'Yellow', '#22c55e': 'Green', '#34c759': 'Green', '#14b8a6': 'Teal', '#00c7be': 'Teal',
  '#06b6d4': 'Cyan', '#5856d6': 'Indigo', '#6366f1': 'Indigo', '#6b7280': 'Grey',
});
const HUES = [
  [15, 'Red'], [45, 'Orange'], [65, 'Yellow'], [170, 'Green'], [200, 'Teal'], [250, 'Blue'],
  [290, 'Violet'], [335, 'Pink'], [360, 'Red'],
];

function channels(hex) {
  const value = parseInt(hex.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

function toHex(rgb) {
  return '#' + rgb.map((c) => Math.round(c).toString(16).padStart(2, '0')).join('');
}

// A "#rrggbb" colour, lower case; anything else is null.
function parsed(color) {
  return typeof color === 'string' && /^#[0-9a-fA-F]{6}$/.test(color) ? color.toLowerCase() : null;
}

export function colorName(color) {
  const hex = parsed(color);
  if (!hex) return 'Colour';
  if (hex in NAMES) return NAMES[hex];
  const [r, g, b] = channels(hex).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const lightness = (max + min) / 2;
  const light = lightness > 0.75 ? 'Light ' : lightness < 0.25 ? 'Dark ' : '';
  if (max - min < 0.12) return lightness > 0.9 ? 'White' : lightness < 0.1 ? 'Black' : light + 'Grey';
  let hue;
  if (max === r) hue = 60 * (((g - b) / (max - min)) % 6);
  else if (max === g) hue = 60 * ((b - r) / (max - min) + 2);
  else hue = 60 * ((r - g) / (max - min) + 4);
  if (hue < 0) hue += 360;
  return light + HUES.find(([limit]) => hue < limit)[1];
}

export function luminance(color) {
  const [r, g, b] = channels(parsed(color)).map((c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export const LIGHT_TEXT = '#ffffff';
export const DARK_TEXT = '#111111';
// The band behind a label when neither text colour reaches AA on the button itself
// (quindle.css: black at 70 %), as it looks over white, the worst case for its white text.
export const BAND_SOLID = '#4d4d4d';

// The far end of a button's gradient: the colour with 10 % black mixed in.
export function shade(color) {
  return toHex(channels(parsed(color)).map((c) => c * 0.9));
}

// The label colour for a button: the one of white and near-black with the better contrast over
// both ends of its gradient; a darker band under the label where even that is below 4.5:1.
export function labelStyle(color) {
  const hex = parsed(color) || '#3b82f6';
  const ends = [hex, shade(hex)];
  const worst = (text) => Math.min(...ends.map((end) => contrastRatio(text, end)));
  const light = worst(LIGHT_TEXT);
  const dark = worst(DARK_TEXT);
  const text = dark > light ? DARK_TEXT : LIGHT_TEXT;
  const ratio = Math.max(light, dark);
  if (ratio >= 4.5) return { text, band: false, ratio };
  return { text: LIGHT_TEXT, band: true, ratio: contrastRatio(LIGHT_TEXT, BAND_SOLID) };
}

// What the add and edit forms edit, and the action they describe. Pure: no page access.

export const FORM_KINDS = ['shell', 'url', 'media'];
export const FORM_COLORS = ['#3b82f6', '#8b5cf6', '#ec4899', '#ef4444', '#f97316', '#eab308', '#22c55e', '#14b8a6', '#5856D6', '#6b7280'];
// The icon picker: stored names (SF Symbol style where one exists) the naming scheme draws.
export const PICKER_ICONS = [
  'star.fill', 'terminal.fill', 'globe', 'link', 'envelope.fill', 'message.fill', 'phone.fill', 'video.fill',
  'music.note', 'playpause.fill', 'forward.end.fill', 'backward.end.fill', 'speaker.wave.3.fill',
  'speaker.wave.1.fill', 'speaker.slash.fill', 'mic.fill', 'headphones', 'play.rectangle.fill', 'film', 'tv',
  'camera.fill', 'photo', 'folder.fill', 'doc.text.fill', 'trash.fill', 'pencil', 'doc.on.doc', 'keyboard',
  'chevron.left.forwardslash.chevron.right', 'hammer.fill', 'gear', 'power', 'lock.fill', 'key.fill', 'wifi',
  'bluetooth', 'moon.fill', 'sun.max.fill', 'lightbulb.fill', 'bolt.fill', 'flame.fill', 'house.fill',
  'desktopcomputer', 'laptopcomputer', 'printer.fill', 'gamecontroller.fill', 'cart.fill', 'calendar',
  'clock.fill', 'bell.fill', 'heart.fill', 'person.fill', 'person.2.fill', 'checkmark.circle.fill',
  'list.bullet', 'magnifyingglass', 'arrow.clockwise', 'paperplane.fill',
];
const VOLUME_UP_SCRIPT = 'set volume output volume ((output volume of (get volume settings)) + 10)';
const VOLUME_DOWN_SCRIPT = 'set volume output volume ((output volume of (get volume settings)) - 10)';
const MUTE_SCRIPT = 'set volume with output muted';
// Media buttons are stored with existing kinds, so every build reads them: players through a
// "keyboard" action naming a media key, volume through the volume scripts of the default deck.
export const MEDIA_CHOICES = [
  { id: 'playpause', label: 'Play/Pause', icon: 'playpause.fill', color: '#5856D6', action: { type: 'keyboard', keyCombo: 'playpause' } },
  { id: 'previoustrack', label: 'Previous', icon: 'backward.end.fill', color: '#5856D6', action: { type: 'keyboard', keyCombo: 'previoustrack' } },
  { id: 'nexttrack', label: 'Next', icon: 'forward.end.fill', color: '#5856D6', action: { type: 'keyboard', keyCombo: 'nexttrack' } },
  { id: 'volumedown', label: 'Volume Down', icon: 'speaker.wave.1.fill', color: '#FF9500', action: { type: 'system', script: VOLUME_DOWN_SCRIPT } },
  { id: 'volumeup', label: 'Volume Up', icon: 'speaker.wave.3.fill', color: '#34C759', action: { type: 'system', script: VOLUME_UP_SCRIPT } },
  { id: 'mute', label: 'Mute', icon: 'speaker.slash.fill', color: '#FF3B30', action: { type: 'system', script: MUTE_SCRIPT } },
];
export const MEDIA_KEYS = ['playpause', 'nexttrack', 'previoustrack'];
const OPEN_LOCATION = /^open location "((?:[^"\\]|\\.)*)"$/;

// The member that holds what an action of this kind runs.
export function scriptMember(action) {
  if (action.type === 'shell' || action.type === 'vscode') return 'command';
  if (action.type === 'shortcut') return 'shortcutName';
  return 'script';
}

function appleScriptString(text) {
  return '"' + text.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"';
}

// A web address as typed, made whole: "example.com" becomes "https://example.com"; only web
// addresses are accepted, so a button cannot open local files or other schemes.
export function normaliseUrl(text) {
  let url = textOf(text).trim();
  if (url === '') return null;
  if (!/^[a-z][a-z0-9+.-]*:/i.test(url)) url = 'https://' + url;
  try {
    const parsed = new URL(url);
    if ((parsed.protocol !== 'http:' && parsed.protocol !== 'https:') || !parsed.hostname) return null;
    return parsed.href;
  } catch (e) {
    return null;
  }
}

export function mediaChoiceOf(action) {
  if (action.type === 'keyboard' && typeof action.keyCombo === 'string') {
    return MEDIA_CHOICES.find((m) => m.action.keyCombo === action.keyCombo.trim().toLowerCase()) || null;
  }
  if (action.type === 'system' && typeof action.script === 'string') {
    return MEDIA_CHOICES.find((m) => m.action.script === action.script) || null;
  }
  return null;
}

// What the form edits, from a stored action (editor) or from nothing (Add tabs).
export function formStateFor(kind, action) {
  const a = action || {};
  const state = {
    kind, name: textOf(a.name), icon: textOf(a.icon), color: safeColor(a.color), customIcon: isImageDataUrl(a.customIcon) ? a.customIcon : null,
    type: textOf(a.type), command: '', url: '', media: null, keyCombo: '', script: '', actionIds: [], nameTouched: !!action, error: '',
  };
  if (kind === 'shell') state.command = textOf(a.command);
  if (kind === 'url') {
    const match = typeof a.script === 'string' ? OPEN_LOCATION.exec(a.script.trim()) : null;
    state.url = match ? match[1].replace(/\\(["\\])/g, '$1') : textOf(a.url);
  }
  if (kind === 'media') state.media = action ? mediaChoiceOf(a) : null;
  if (kind === 'keyboard') state.keyCombo = textOf(a.keyCombo);
  if (kind === 'script') state.script = textOf(a[scriptMember(a)]);
  if (kind === 'chain') state.actionIds = Array.isArray(a.actionIds) ? a.actionIds.slice() : Array.isArray(a.actions) ? a.actions.slice() : [];
  if (!action) {
    state.icon = kind === 'shell' ? 'terminal.fill' : kind === 'url' ? 'globe' : 'playpause.fill';
    state.color = kind === 'shell' ? '#6b7280' : kind === 'url' ? '#3b82f6' : '#5856D6';
  }
  return state;
}

export function formKindOf(action) {
  if (action.type === 'shell') return 'shell';
  if (action.type === 'multi' || action.type === 'chain') return 'chain';
  if (mediaChoiceOf(action)) return 'media';
  if (action.type === 'keyboard') return 'keyboard';
  if ((action.type === 'applescript' || action.type === 'chrome') && typeof action.script === 'string' && OPEN_LOCATION.test(action.script.trim())) return 'url';
  return 'script';
}

// The action the form describes, or an error text for the form to show.
export function actionFromForm(state) {
  const name = state.name.trim();
  const base = { name, icon: state.icon, color: state.color };
  if (state.customIcon) base.customIcon = state.customIcon;
  if (state.kind === 'shell') {
    if (state.command.trim() === '') return { error: 'Enter the command to run' };
    return { action: Object.assign(base, { type: 'shell', command: state.command }) };
  }
  if (state.kind === 'url') {
    const url = normaliseUrl(state.url);
    if (!url) return { error: 'Enter a web address (http:// or https://)' };
    return { action: Object.assign(base, { type: 'applescript', script: 'open location ' + appleScriptString(url) }) };
  }
  if (state.kind === 'media') {
    if (!state.media) return { error: 'Choose what the button does' };
    return { action: Object.assign(base, state.media.action) };
  }
  if (state.kind === 'keyboard') {
    if (state.keyCombo.trim() === '') return { error: 'Enter a key combination such as ctrl+shift+t' };
    return { action: Object.assign(base, { type: 'keyboard', keyCombo: state.keyCombo.trim() }) };
  }
  if (state.kind === 'chain') return { action: Object.assign(base, { type: 'chain', actionIds: state.actionIds }) };
  const type = state.type || 'applescript';
  return { action: Object.assign(base, { type, [scriptMember({ type })]: state.script }) };
}

export function nameSuggestion(state) {
  if (state.kind === 'media' && state.media) return state.media.label;
  if (state.kind === 'url') {
    const url = normaliseUrl(state.url);
    if (url) return new URL(url).hostname.replace(/^www\./, '');
  }
  if (state.kind === 'shell') return state.command.trim().split(/\s+/)[0] || '';
  return '';
}
