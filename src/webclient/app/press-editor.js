// The editor's parts for press kinds: the toggle that makes a keyboard action hold its keys, the
// choice of a button's hold action (saved with saveConfig, which keeps every member of the
// buttons it is sent), and the chain editor's pauses, created on the computer with addPause.

import { onMessage, send } from './connection.js';
import { isPause, PAUSE_MAX_SECONDS, PAUSE_MIN_SECONDS } from './press.js';
import { askText, h, showMessage } from './ui.js';
import { visibleText } from './logic.js';

export function holdKeysToggle(state) {
  const toggle = h('input', { type: 'checkbox', id: 'formHoldKeys', checked: state.holdKeys === true });
  toggle.addEventListener('change', () => { state.holdKeys = toggle.checked; });
  return h('label', { for: 'formHoldKeys', class: 'hold-keys-toggle' }, toggle, 'Hold the keys while pressed');
}

// The actions a button may run when held: the profile's own, but not its tap action, not pauses.
export function holdChoices(profile, tapActionId) {
  const actions = Array.isArray(profile.actions) ? profile.actions : [];
  return actions.filter((a) => a && typeof a.id === 'string' && a.id !== tapActionId && !isPause(a));
}

// The "When held" section of the button editor; `choice.holdActionId` follows the select.
export function holdActionSection(profile, button, tapActionId, choice) {
  const select = h('select', { class: 'field', id: 'formHoldAction', 'aria-label': 'Action when held' },
    h('option', { value: '', text: 'Nothing (a press runs the button)' }),
    holdChoices(profile, tapActionId).map((a) => h('option', { value: a.id, text: visibleText(a.name) || 'Unnamed action' })));
  select.value = typeof button.holdActionId === 'string' ? button.holdActionId : '';
  choice.holdActionId = select.value;
  select.addEventListener('change', () => { choice.holdActionId = select.value; });
  return h('div', { class: 'hold-action' },
    h('div', { class: 'section-label', text: 'When held for half a second' }), select);
}

// Sends the profile's buttons with `buttonId`'s hold action set (or removed, for ''); false when
// nothing changed or the message could not be sent.
export function saveHoldAction(profile, buttonId, holdActionId) {
  const buttons = Array.isArray(profile.buttons) ? profile.buttons : [];
  const current = buttons.find((b) => b && b.id === buttonId);
  if (!current || (current.holdActionId || '') === holdActionId) return false;
  const changed = buttons.map((b) => (b.id === buttonId ? Object.assign({}, b, { holdActionId: holdActionId === '' ? null : holdActionId }) : b));
  return send({ type: 'saveConfig', profile: { id: profile.id, buttons: changed } });
}

// Asks how long and has the computer make the pause; onAdded(action) gets it once it exists.
export function createPauseMaker() {
  let waiting = null;
  onMessage('pauseAdded', (message) => {
    if (!waiting || typeof message.actionId !== 'string') return;
    const { onAdded, script, seconds } = waiting;
    waiting = null;
    onAdded({ id: message.actionId, name: 'Pause ' + seconds + ' s', icon: 'hourglass', color: '#64748b', type: 'applescript', script });
  });

  async function addPause(profileId, onAdded) {
    const answer = await askText('Pause for how many seconds? (' + PAUSE_MIN_SECONDS + ' to ' + PAUSE_MAX_SECONDS + ')', '1');
    if (answer === null) return;
    const seconds = Number(String(answer).replace(',', '.').trim());
    if (!Number.isFinite(seconds) || seconds < PAUSE_MIN_SECONDS || seconds > PAUSE_MAX_SECONDS) {
      showMessage('A pause lasts from ' + PAUSE_MIN_SECONDS + ' to ' + PAUSE_MAX_SECONDS + ' seconds');
      return;
    }
    const tenths = Math.round(seconds * 10) / 10;
    if (!send({ type: 'addPause', profileId, seconds: tenths })) return;
    waiting = { onAdded, seconds: String(tenths), script: 'delay ' + tenths };
  }

  return { addPause };
}
