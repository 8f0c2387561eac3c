// Start-up, and the one place the features are put together: each feature module reads and
// changes the shared state in store.js and gets what it needs of another feature from here, so
// modules import only downwards (the dialogs their tabs) and never around a cycle, which the build
// refuses. Then the layout is set up, the last deck seen is drawn, and the
// socket the page opened early is taken over.
import * as ai from './ai.js';
import * as cells from './cells.js';
import * as connection from './connection.js';
import * as credential from './credential.js';
import * as deckMemory from './deck-memory.js';
import * as deck from './deck.js';
import * as dialogs from './dialogs.js';
import * as editMode from './edit-mode.js';
import * as folderDialog from './folder-dialog.js';
import * as folderLevels from './folder-levels.js';
import * as folders from './folders.js';
import * as followApps from './follow-apps.js';
import * as liveState from './live-state.js';
import * as logic from './logic.js';
import * as profiles from './profiles.js';
import * as shortcut from './shortcut.js';
import * as stateLook from './state-look.js';
import * as store from './store.js';
import * as testButtons from './test-buttons.js';
import * as ui from './ui.js';
import './secure-move.js';

// Each module's exports by file, for the browser tests and the developer console.
window.quindleModules = Object.freeze({
  'ai.js': ai,
  'cells.js': cells,
  'connection.js': connection,
  'credential.js': credential,
  'deck-memory.js': deckMemory,
  'deck.js': deck,
  'dialogs.js': dialogs,
  'edit-mode.js': editMode,
  'folder-dialog.js': folderDialog,
  'folder-levels.js': folderLevels,
  'folders.js': folders,
  'follow-apps.js': followApps,
  'live-state.js': liveState,
  'logic.js': logic,
  'profiles.js': profiles,
  'shortcut.js': shortcut,
  'state-look.js': stateLook,
  'store.js': store,
  'test-buttons.js': testButtons,
  'ui.js': ui,
});

// The order matters twice: listeners of the store run in the order the features subscribe, and
// an "error" reply goes to the AI tab (in the dialogs) before the deck shows it.
// First: the open folders kept on the device are in the store before anything is drawn.
folders.startFolderNavigation();
const editing = editMode.createEditMode();
// Before the profile views: a focusedApp switches the profile before they draw the answer.
followApps.startFollowApps();
const profileViews = profiles.createProfiles();
const openDialogs = dialogs.createDialogs({ beforeEdit: editing.cancelTouchDrag });
const folderEditor = folderDialog.createFolderEditor();
const deckView = deck.createDeck({
  editMode: editing, openEditor: openDialogs.openEditor, openAddDialog: openDialogs.openAddDialog, openFolderEditor: folderEditor.open,
});

// After the deck's listener: the view is told once the deck it names is drawn.
liveState.start();
deck.startLayout({ onWindowed: profileViews.closeDropdown });
// The last deck at once (installed app), then the live one from the socket.
deckView.showRememberedDeck();
connection.start();
