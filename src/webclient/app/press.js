// How a finger on a button becomes messages. Three kinds of press:
//   tap   - the button runs its action at once (the cell's own click, nothing here);
//   hold  - a button with a hold action: a press of holdMs or longer runs the hold action when the
//           finger lifts (the phone vibrates once as the threshold passes), a shorter one the tap;
//   keys  - a keyboard action that holds its keys: "press" when the finger goes down, again every
//           repeatMs while it stays, and "release" when it lifts, slides off, the gesture is
//           cancelled or the page is hidden. The computer lets the keys up by itself when the
//           repeats stop, so a page that dies mid-hold cannot keep a key down.
// A cell may be drawn again while a finger is on it (a snapshot arrives), so the ends of a press
// are also heard on the document, by pointer id.

import { onDrop, send, sendQuiet } from './connection.js';
import { h, vibrate } from './ui.js';

export const HOLD_THRESHOLD_MS = 500;
export const KEY_REPEAT_MS = 1000;

// A pause between the steps of a chain is an AppleScript action whose script is exactly this.
const PAUSE_PATTERN = /^delay (\d+(?:\.\d+)?)$/;
export const PAUSE_MIN_SECONDS = 0.1;
export const PAUSE_MAX_SECONDS = 60;

export function isPause(action) {
  return !!action && action.type === 'applescript' && typeof action.script === 'string' && PAUSE_PATTERN.test(action.script);
}

// 'hold', 'keys' or 'tap' for a button and its action (holdAction: the action its holdActionId
// names, if it exists).
export function pressKind(action, holdAction) {
  if (holdAction) return 'hold';
  if (action && action.type === 'keyboard' && action.holdKeys === true) return 'keys';
  return 'tap';
}

// run(cell, actionId): runs an action as a tap does. findAction(id): the action of that id in the
// profile on show.
export function createPresses({ run, findAction, holdMs = HOLD_THRESHOLD_MS, repeatMs = KEY_REPEAT_MS }) {
  // Presses under way, by pointer id: { kind, cell, end(runIt) }.
  const presses = new Map();

  function endPress(pointerId, runIt) {
    const press = presses.get(pointerId);
    if (!press) return;
    presses.delete(pointerId);
    press.end(runIt);
  }

  function endAll(runIt) {
    for (const id of Array.from(presses.keys())) endPress(id, runIt);
  }

  document.addEventListener('pointerup', (e) => endPress(e.pointerId, true), true);
  document.addEventListener('pointercancel', (e) => endPress(e.pointerId, false), true);
  // A hidden page cannot see its finger lift: every held key goes up now.
  document.addEventListener('visibilitychange', () => { if (document.hidden) endAll(false); });
  window.addEventListener('pagehide', () => endAll(false));
  window.addEventListener('blur', () => {
    for (const [id, press] of Array.from(presses.entries())) if (press.kind === 'keys') endPress(id, false);
  });
  // The connection is gone: the computer lets the keys up; only the repeats stop here.
  onDrop(() => {
    for (const press of presses.values()) press.dropped = true;
    endAll(false);
  });

  function startHold(e, cell, action, holdAction) {
    const press = { kind: 'hold', cell, fired: false, timer: null, dropped: false };
    press.timer = setTimeout(() => {
      press.timer = null;
      press.fired = true;
      cell.classList.add('hold-armed');
      vibrate(30);
    }, holdMs);
    press.end = (runIt) => {
      clearTimeout(press.timer);
      cell.classList.remove('hold-armed');
      if (!runIt) return;
      run(cell, press.fired ? holdAction.id : action.id);
    };
    presses.set(e.pointerId, press);
  }

  function startKeys(e, cell, action) {
    if (!send({ type: 'press', actionId: action.id })) return;
    vibrate(10);
    const press = { kind: 'keys', cell, dropped: false, timer: null };
    press.timer = setInterval(() => {
      if (!sendQuiet({ type: 'press', actionId: action.id })) endPress(e.pointerId, false);
    }, repeatMs);
    cell.classList.add('holding');
    press.end = () => {
      clearInterval(press.timer);
      cell.classList.remove('holding');
      if (!press.dropped) sendQuiet({ type: 'release', actionId: action.id });
    };
    presses.set(e.pointerId, press);
  }

  // Takes over the presses of a filled cell of kind 'hold' or 'keys'; false for a tap, whose cell
  // keeps its click.
  function attach(cell, button, action) {
    const holdId = typeof button.holdActionId === 'string' ? button.holdActionId : null;
    const holdAction = holdId !== null ? findAction(holdId) : null;
    const kind = pressKind(action, holdAction);
    if (kind === 'tap') return false;
    cell.classList.add(kind === 'hold' ? 'press-hold' : 'press-keys');
    if (kind === 'hold') {
      cell.dataset.holdActionId = holdAction.id;
      cell.append(h('span', { class: 'hold-mark', 'aria-hidden': 'true' }));
    }
    cell.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || presses.has(e.pointerId)) return;
      if (kind === 'hold') startHold(e, cell, action, holdAction);
      else startKeys(e, cell, action);
    });
    // Sliding off the button ends the press without running anything.
    cell.addEventListener('pointerleave', (e) => endPress(e.pointerId, false));
    // A long press would open the browser's menu on the button instead.
    cell.addEventListener('contextmenu', (e) => e.preventDefault());
    // A click without a pointer (assistive technology) is a tap.
    cell.addEventListener('click', (e) => { if (e.detail === 0) run(cell, action.id); });
    return true;
  }

  return { attach, heldCount: () => presses.size };
}
