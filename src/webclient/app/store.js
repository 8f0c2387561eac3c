// The state the deck's features share: the profiles of the last snapshot, the one on show, the
// open folder and whether the deck is being edited. Features read it and change it here; whoever
// shows a part of it subscribes, so no feature calls into another to have it drawn again.
//
//   subscribe((change) => ...)   after every change; change.cause says why:
//     'snapshot'    the computer's snapshot replaced the profiles
//     'remembered'  the deck kept on the device, drawn before the first snapshot
//     'selected'    the user chose another profile
//     'buttons'     this page moved or removed a button of the profile on show
//     'profiles'    this page renamed, reordered or deleted a profile
//     'created'     a profile this page asked for is there and on show
//     'editing'     edit mode switched on or off
//     'folder'      a folder was opened or left
// Listeners run in the order they subscribed (main.js creates the features in that order).

const state = {
  profiles: [],
  activeProfileId: null,
  // The folder open on the deck, by profile id (a profile missing here shows its top level).
  openFolders: Object.create(null),
  editing: false,
  // Following the app in front (follow-apps.js): switched on on this device, told to the socket
  // in use, the profile shown before an app's own took over (null: none), the app ids the
  // computer saw lately, and why it cannot follow (empty: it can). Read when drawn; changing it
  // tells no listener.
  follow: { on: false, told: false, returnTo: null, recentApps: [], unavailable: '' },
};
const listeners = [];

export function profiles() { return state.profiles; }

export function activeProfileId() { return state.activeProfileId; }

export function activeProfile() {
  return state.profiles.find((p) => p.id === state.activeProfileId) || null;
}

export function findAction(id) {
  for (const p of state.profiles) {
    const found = (Array.isArray(p.actions) ? p.actions : []).find((a) => a && a.id === id);
    if (found) return found;
  }
  return null;
}

// The id of the folder open in the profile on show, or null for its top level. It may name a
// folder another device has deleted since; the deck then shows the top level.
export function openFolder() {
  const id = state.openFolders[state.activeProfileId];
  return typeof id === 'string' ? id : null;
}

// The open folder of every profile, { profileId: folderId }, to keep on the device.
export function openFolders() { return Object.assign({}, state.openFolders); }

// Opens the folder (null: the top level) in the profile on show.
export function setOpenFolder(folderId) {
  if (folderId === null) delete state.openFolders[state.activeProfileId];
  else state.openFolders[state.activeProfileId] = folderId;
  changed('folder');
}

// The open folders kept on the device, before anything is drawn.
export function restoreOpenFolders(saved) {
  state.openFolders = Object.create(null);
  for (const [profileId, folderId] of Object.entries(saved || {})) {
    if (typeof folderId === 'string') state.openFolders[profileId] = folderId;
  }
}

export function isEditing() { return state.editing; }

export function followState() { return Object.assign({}, state.follow); }

export function setFollow(changes) { Object.assign(state.follow, changes); }

// `listener(change)` after every change; returns the function that ends the subscription.
export function subscribe(listener) {
  listeners.push(listener);
  return () => {
    const at = listeners.indexOf(listener);
    if (at >= 0) listeners.splice(at, 1);
  };
}

// Tells every listener; for a profile changed in place (a button moved, a name edited).
export function changed(cause) {
  for (const listener of listeners.slice()) listener({ cause });
}

// New profiles with `preferredId` on show. The profile on show stays across snapshots and
// reconnects; when it has gone (another client deleted it) the first one is shown instead of a
// blank deck.
export function setProfiles(list, preferredId, cause) {
  state.profiles = list;
  state.activeProfileId = list.length === 0 || list.some((p) => p.id === preferredId) ? preferredId : list[0].id;
  changed(cause);
}

export function selectProfile(id, cause) {
  state.activeProfileId = id;
  changed(cause);
}

export function setEditing(editing) {
  state.editing = editing;
  changed('editing');
}
