// What the editor's "Live state" section edits and the `state` and `onLook` members it makes.
// Pure: no page access. Members of a stored state this form does not show (a disk's "path",
// "paused", those of newer builds) are kept as long as the source stays the same.

export const STATE_SOURCES = [
  { id: 'none', label: 'None' },
  { id: 'command', label: 'Command output' },
  { id: 'volume', label: 'Volume and mute' },
  { id: 'media', label: 'What is playing' },
  { id: 'system', label: 'System value' },
];
export const SYSTEM_METRICS = [
  { id: 'cpu', label: 'CPU use' },
  { id: 'memory', label: 'Memory use' },
  { id: 'temperature', label: 'Temperature' },
  { id: 'disk', label: 'Disk use' },
];
export const DEFAULT_INTERVAL_MS = 2000;
const MIN_INTERVAL_MS = 250;
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
export const KEPT = 'kept';
export const KEPT_SOURCE = { id: KEPT, label: 'As stored (a newer version\u2019s source)' };

function isObject(value) { return !!value && typeof value === 'object' && !Array.isArray(value); }
function text(value) { return typeof value === 'string' ? value : ''; }

// The section's fields from a stored action (or none: a new button).
export function liveFormFor(action) {
  const state = action && isObject(action.state) ? action.state : null;
  const onLook = action && isObject(action.onLook) ? action.onLook : null;
  const known = state && STATE_SOURCES.some((s) => s.id === state.source && s.id !== 'none');
  return {
    // A source of a newer build stays as stored unless the user picks another.
    source: known ? state.source : state ? KEPT : 'none',
    command: state ? text(state.command) : '',
    watch: !!(state && state.watch === true),
    intervalMs: state && Number.isFinite(state.intervalMs) ? state.intervalMs : DEFAULT_INTERVAL_MS,
    toggle: !!(state && state.toggle === true),
    metric: state && SYSTEM_METRICS.some((m) => m.id === state.metric) ? state.metric : 'cpu',
    onName: onLook ? text(onLook.name) : '',
    onIcon: onLook ? text(onLook.icon) : '',
    onColor: onLook && HEX_COLOR.test(text(onLook.color)) ? onLook.color : '',
    stored: state,
    storedOnLook: onLook,
  };
}

// { state, onLook } for the saved action: objects, null to remove stored ones, or undefined where
// the action has none and gets none (the message then leaves them out); or { error }.
export function liveFromForm(live) {
  if (live.source === KEPT) return { state: undefined, onLook: undefined };
  if (live.source === 'none') {
    return { state: live.stored ? null : undefined, onLook: live.storedOnLook ? null : undefined };
  }
  const base = live.stored && live.stored.source === live.source ? Object.assign({}, live.stored) : {};
  base.source = live.source;
  if (live.source === 'command') {
    const command = live.command.trim();
    if (command === '') return { error: 'Enter the command whose output the button shows' };
    // A command the user changed here was written by the user: it is no longer one to allow.
    if (live.stored && command !== text(live.stored.command).trim()) delete base.paused;
    base.command = command;
    if (live.watch) {
      base.watch = true;
      delete base.intervalMs;
    } else {
      delete base.watch;
      const interval = Math.round(Number(live.intervalMs));
      if (!Number.isFinite(interval) || interval < MIN_INTERVAL_MS) return { error: 'Run the command at most every 250 ms' };
      base.intervalMs = interval;
    }
    if (live.toggle) base.toggle = true;
    else delete base.toggle;
  } else {
    for (const key of ['command', 'watch', 'intervalMs', 'toggle', 'paused']) delete base[key];
    if (live.source === 'system') base.metric = live.metric;
    else delete base.metric;
  }
  const onLook = Object.assign({}, live.storedOnLook || {});
  for (const [key, value] of [['name', live.onName.trim()], ['icon', live.onIcon], ['color', live.onColor]]) {
    if (value === '') delete onLook[key];
    else onLook[key] = value;
  }
  const hasLook = Object.keys(onLook).length > 0;
  return { state: base, onLook: hasLook ? onLook : live.storedOnLook ? null : undefined };
}
