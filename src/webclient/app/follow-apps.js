// Following the app in front: a page that follows it (switched on in the profile menu, kept on
// the device) asks the computer for "focusedApp" on every change of application and shows the
// profile that claims the app, then the one it showed before once no profile claims the app in
// front. Never while the deck is being edited. Also the app ids the computer saw lately, which
// the profile editor offers, and saving a profile's apps.
//
//   startFollowApps()               once, at start-up
//   setFollowing(on)                the toggle of the profile menu
//   requestRecentApps()             asks for the app ids seen lately ("recentApps")
//   saveProfileApps(profileId, ids) a profile's apps, as the editor has them

import { onDrop, onMessage, send, sendQuiet } from './connection.js';
import { activeProfileId, followState, isEditing, profiles, selectProfile, setFollow, subscribe } from './store.js';
import { storageGet, storageSet } from './ui.js';

const KEY = 'quindle-follow-apps';

// Tells the socket in use that this page follows the app in front, once per socket.
function tellComputer() {
  const follow = followState();
  if (!follow.on || follow.told) return;
  if (sendQuiet({ type: 'followApps', on: true })) setFollow({ told: true });
}

function hasProfile(id) {
  return typeof id === 'string' && profiles().some((p) => p.id === id);
}

function onFocusedApp(message) {
  const follow = followState();
  if (!follow.on) return;
  setFollow({ unavailable: typeof message.unavailable === 'string' ? message.unavailable : '' });
  if (isEditing()) return;
  const claiming = hasProfile(message.profileId) ? message.profileId : null;
  if (claiming !== null) {
    if (claiming === activeProfileId()) return;
    // The profile to come back to is the one shown before the first app took over.
    if (follow.returnTo === null) setFollow({ returnTo: activeProfileId() });
    selectProfile(claiming, 'selected');
    return;
  }
  if (follow.returnTo === null) return;
  const back = follow.returnTo;
  setFollow({ returnTo: null });
  if (hasProfile(back) && back !== activeProfileId()) selectProfile(back, 'selected');
}

export function setFollowing(on) {
  storageSet(KEY, on ? 'true' : 'false');
  setFollow({ on, told: false, returnTo: null, unavailable: '' });
  if (on) tellComputer();
  else sendQuiet({ type: 'followApps', on: false });
}

export function requestRecentApps() {
  return sendQuiet({ type: 'recentApps' });
}

export function saveProfileApps(profileId, appIds) {
  return send({ type: 'setProfileApps', profileId, apps: appIds });
}

export function startFollowApps() {
  setFollow({ on: storageGet(KEY) === 'true' });
  onMessage('focusedApp', onFocusedApp);
  onMessage('recentApps', (message) => {
    if (Array.isArray(message.appIds)) setFollow({ recentApps: message.appIds.filter((id) => typeof id === 'string') });
  });
  // The first snapshot of every socket: a new socket follows nothing until told.
  subscribe(({ cause }) => { if (cause === 'snapshot') tellComputer(); });
  onDrop(() => setFollow({ told: false }));
}
