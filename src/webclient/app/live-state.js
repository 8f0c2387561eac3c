// Live states: which profile this page views (told to the computer as "viewProfile") and the
// latest "buttonState" of each action. The states are kept here, apart from the deck's store, so
// a value changing ten times a second repaints its own cells and never redraws the deck.
//
//   stateOf(actionId)              the latest state (cleanState() shape) or null
//   onStateChange((actionId) => …) after every new state; returns the end of the subscription

import { onDrop, onMessage, send, sendQuiet } from './connection.js';
import { cleanState } from './state-look.js';
import { activeProfileId, subscribe } from './store.js';

const states = new Map();
const listeners = [];
// The profile last told to the computer on this socket; undefined before the first.
let viewed;

export function stateOf(actionId) { return states.get(actionId) || null; }

export function onStateChange(listener) {
  listeners.push(listener);
  return () => {
    const at = listeners.indexOf(listener);
    if (at >= 0) listeners.splice(at, 1);
  };
}

// Lets a paused state command run: the user has seen it.
export function allowState(profileId, actionId) {
  return send({ type: 'allowState', profileId, actionId });
}

// A hidden page views nothing, so no state command runs for a phone in a pocket.
function tellView() {
  const id = document.visibilityState === 'hidden' ? null : activeProfileId();
  if (id === viewed) return;
  if (sendQuiet({ type: 'viewProfile', profileId: id })) viewed = id;
}

function onButtonState(message) {
  if (typeof message.actionId !== 'string') return;
  const state = cleanState(message.state);
  if (!state) return;
  states.set(message.actionId, state);
  for (const listener of listeners.slice()) listener(message.actionId);
}

export function start() {
  onMessage('buttonState', onButtonState);
  // The first snapshot on a socket, a switch, a profile gone: told only when the view changed.
  subscribe(tellView);
  onDrop(() => { viewed = undefined; });
  document.addEventListener('visibilitychange', tellView);
}
