// The last deck this device saw, kept on the device so an installed app can draw it at once,
// before the computer has answered. Only what is needed to draw it is kept (names, icons,
// colours, grid positions, folders): never a command, script, address, key, token or credential. Kept
// only in a secure context (https, localhost), where the service worker also caches the page;
// forgotten when the computer ends this device's session (close code 1008).
//
//   import { rememberDeck, recallDeck, forgetDeck } from './deck-memory.js';
//   rememberDeck(syncMessage, activeProfileId);   // after each "sync" snapshot
//   const last = recallDeck();   // { profiles, activeProfileId, savedAt, live: false } or null
//   forgetDeck();                // on close code 1008

const KEY = 'quindle-last-deck';

function storage() {
  try {
    return window.isSecureContext ? window.localStorage : null;
  } catch (e) {
    return null; // storage switched off
  }
}

const text = (value) => (typeof value === 'string' ? value : undefined);
const whole = (value) => (Number.isInteger(value) ? value : undefined);

function displayAction(action) {
  return {
    id: text(action.id), name: text(action.name), icon: text(action.icon),
    customIcon: text(action.customIcon), color: text(action.color), type: text(action.type),
  };
}

function displayProfile(profile) {
  const buttons = (Array.isArray(profile.buttons) ? profile.buttons : [])
    .filter((b) => b && typeof b === 'object')
    .map((b) => (b.isFolder === true
      ? { id: text(b.id), position: whole(b.position), isFolder: true, folderContents: (Array.isArray(b.folderContents) ? b.folderContents : []).filter((id) => typeof id === 'string'), name: text(b.name), icon: text(b.icon), color: text(b.color) }
      : { id: text(b.id), position: whole(b.position), actionId: text(b.actionId) }));
  const shown = new Set(buttons.map((b) => b.actionId));
  const actions = (Array.isArray(profile.actions) ? profile.actions : [])
    .filter((a) => a && typeof a === 'object' && shown.has(a.id))
    .map(displayAction);
  return {
    id: text(profile.id), name: text(profile.name), icon: text(profile.icon), color: text(profile.color),
    columns: whole(profile.columns), rows: whole(profile.rows), buttons, actions,
  };
}

/// Keeps the display fields of a "sync" snapshot (its profiles) and the profile on show.
export function rememberDeck(snapshot, activeProfileId) {
  const store = storage();
  if (!store || !snapshot || !Array.isArray(snapshot.profiles)) return;
  const profiles = snapshot.profiles.filter((p) => p && typeof p === 'object').map(displayProfile);
  try {
    store.setItem(KEY, JSON.stringify({ profiles, activeProfileId: text(activeProfileId), savedAt: Date.now() }));
  } catch (e) {
    // Full or private mode: the next start waits for the computer instead.
  }
}

/// The deck last remembered, marked as not live, or null.
export function recallDeck() {
  const store = storage();
  if (!store) return null;
  try {
    const saved = JSON.parse(store.getItem(KEY));
    if (!saved || !Array.isArray(saved.profiles)) return null;
    return { profiles: saved.profiles, activeProfileId: saved.activeProfileId, savedAt: saved.savedAt, live: false };
  } catch (e) {
    return null;
  }
}

export function forgetDeck() {
  const store = storage();
  if (store) store.removeItem(KEY);
}
