// What the add and edit forms edit, and the action they describe. Pure: no page access.
import { isImageDataUrl, safeColor, textOf } from './values.js';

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
