// Moving between folders: the open folder of each profile stays on the device (a reload or a
// reconnect shows the folder the user was in), and the phone's back gesture goes up one folder.
// The open folder itself is the store's; the deck opens and leaves folders through it.
//
// The back gesture: while a folder is open, the page keeps one history entry of its own on top
// (state { quindleFolder: true }). Going back pops it and the page goes up a level, pushing a new
// one while still inside a folder. Leaving the folders by tapping turns the entry into a plain one
// instead of going back in history, so a quick series of changes can never step off the page.

import { folderPath, parentOf, shownFolder } from './folder-levels.js';
import { activeProfile, openFolder, openFolders, restoreOpenFolders, setOpenFolder, subscribe } from './store.js';
import { storageGet, storageSet } from './ui.js';

const KEY = 'quindle-open-folders';

function recall() {
  try {
    const saved = JSON.parse(storageGet(KEY));
    return saved && typeof saved === 'object' && !Array.isArray(saved) ? saved : {};
  } catch (e) {
    return {};
  }
}

function isGuard(entry) { return !!entry && entry.quindleFolder === true; }

// The folder on show: the open one while it still exists in the profile on show, else null.
export function currentFolder() {
  return shownFolder(activeProfile(), openFolder());
}

// Folder names from the top level down to the open folder, for the path header.
export function currentPath() {
  const profile = activeProfile();
  return profile ? folderPath(profile, currentFolder()) : [];
}

export function startFolderNavigation() {
  restoreOpenFolders(recall());

  function syncHistory() {
    const inside = activeProfile() !== null && currentFolder() !== null;
    if (inside && !isGuard(history.state)) history.pushState({ quindleFolder: true }, '');
    else if (!inside && isGuard(history.state)) history.replaceState(null, '');
  }

  subscribe(({ cause }) => {
    if (cause === 'folder') storageSet(KEY, JSON.stringify(openFolders()));
    syncHistory();
  });

  window.addEventListener('popstate', () => {
    const profile = activeProfile();
    const folder = currentFolder();
    if (profile && folder !== null) setOpenFolder(parentOf(profile, folder));
    else syncHistory();
  });
}
