// What a button shows of its live state, worked out from its action and the computer's latest
// "buttonState" for it. Pure: the cells draw what buttonLook() returns, the tests check it here.

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
const ICON_NAME = /^[a-z0-9._-]{1,64}$/;

// The page never trusts a pushed state to be well formed (the computer filters too): what has the
// wrong type or an impossible value is left out, as if the state did not say it.
export function cleanState(raw) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const state = {};
  if (typeof raw.text === 'string') state.text = raw.text;
  if (typeof raw.on === 'boolean') state.on = raw.on;
  if (typeof raw.progress === 'number' && Number.isFinite(raw.progress)) state.progress = Math.min(1, Math.max(0, raw.progress));
  if (typeof raw.color === 'string' && HEX_COLOR.test(raw.color)) state.color = raw.color;
  if (typeof raw.icon === 'string' && ICON_NAME.test(raw.icon)) state.icon = raw.icon;
  if (typeof raw.error === 'string' && raw.error !== '') state.error = raw.error;
  if (raw.paused === true) state.paused = true;
  return state;
}

// The look of a button: name, icon and colour (the on-look's while the state is on, the state's
// own icon and colour above both), the value line, the progress, whether it is a toggle that is
// on, and the error or the pause that replaces the value. `state` is a cleanState() result or
// null (no state known yet: the plain button).
export function buttonLook(action, state) {
  const look = {
    name: typeof action.name === 'string' ? action.name : '',
    icon: action.icon,
    color: action.color,
    text: null,
    progress: null,
    on: null,
    error: null,
    paused: false,
  };
  if (!state) return look;
  if (state.paused) {
    look.paused = true;
    look.text = 'Paused \u2014 tap to allow';
    return look;
  }
  if (state.error) {
    look.error = state.error;
    look.text = state.error;
    return look;
  }
  if (typeof state.on === 'boolean') look.on = state.on;
  const onLook = action.onLook && typeof action.onLook === 'object' ? action.onLook : null;
  if (look.on && onLook) {
    if (typeof onLook.name === 'string' && onLook.name.trim() !== '') look.name = onLook.name;
    if (typeof onLook.icon === 'string' && onLook.icon !== '') look.icon = onLook.icon;
    if (typeof onLook.color === 'string' && HEX_COLOR.test(onLook.color)) look.color = onLook.color;
  }
  if (state.icon) look.icon = state.icon;
  if (state.color) look.color = state.color;
  if (typeof state.text === 'string' && state.text.trim() !== '') look.text = state.text.trim();
  if (typeof state.progress === 'number') look.progress = state.progress;
  return look;
}

// The value shown under the name, or instead of it when the two would say the same.
export function showsName(look) {
  return look.name.trim() !== '' && (look.text === null || look.text.trim() !== look.name.trim());
}
