// The deck: the grid of the profile on show (its cells are drawn by cells.js), button presses with
// their results, and the page layout (fullscreen mode, the grid's size). The profiles and the one
// on show are the store's; the deck draws itself again after every change to them.

import { onDrop, onMessage, send } from './connection.js';
import { backCell, emptyCell, filledCell, folderCell, paintFace } from './cells.js';
import { recallDeck, rememberDeck } from './deck-memory.js';
import { allowState, onStateChange, stateOf } from './live-state.js';
import { folderFace, levelCells, parentOf } from './folder-levels.js';
import { currentFolder, currentPath } from './folders.js';
import { gridSize, landscapeCellSize, textOf, visibleText } from './logic.js';
import { createPresses } from './press.js';
import { activeProfile, activeProfileId, findAction, isEditing, profiles, setOpenFolder, setProfiles, subscribe } from './store.js';
import { $, askConfirm, cellPosition, h, haptic, storageGet, storageSet, toast, vibrate } from './ui.js';

// editMode: { toggle(), removeButtonAt(position), makeDraggable(cell), makeDropTarget(cell) }
// (edit-mode.js); openEditor(position) and openAddDialog(position) open the dialogs for a cell of
// the level on show, openFolderEditor(button) the editor of a folder's face.
export function createDeck({ editMode, openEditor, openAddDialog, openFolderEditor }) {
  // Pressed buttons waiting for their "result", by action id: { count, running, runningTimer }.
  const pendingRuns = new Map();
  const view = {
    editing: false,
    editMode,
    runOf: (id) => pendingRuns.get(id),
    stateOf,
    press: pressCell,
    attachPress: (cell, button, action) => presses.attach(cell, button, action),
    add: openAddDialog,
    openFolder: (id) => setOpenFolder(id),
    up: () => {
      const profile = activeProfile();
      const folder = currentFolder();
      if (profile && folder !== null) setOpenFolder(parentOf(profile, folder));
    },
    editFolder: (button) => openFolderEditor(button),
  };

  const presses = createPresses({ run: pressCell, findAction });

  function onSnapshot(message) {
    const list = Array.isArray(message.profiles)
      ? message.profiles.filter((p) => p && typeof p === 'object' && !Array.isArray(p))
      : [];
    setProfiles(list, activeProfileId(), 'snapshot');
  }

  // Draws the deck this device saw last, marked as not live, until the first snapshot replaces it.
  function showRememberedDeck() {
    const last = recallDeck();
    if (!last || profiles().length > 0 || last.profiles.length === 0) return;
    setProfiles(last.profiles.filter((p) => p && typeof p === 'object'), last.activeProfileId, 'remembered');
  }

  // The display fields of the deck on show stay on the device (where the browser allows a service
  // worker), so the next start can draw it before the computer answers.
  subscribe(({ cause }) => {
    if (cause === 'snapshot') document.body.classList.remove('remembered');
    if (cause === 'remembered') document.body.classList.add('remembered');
    if (cause === 'snapshot' || cause === 'selected') rememberDeck({ profiles: profiles() }, activeProfileId());
    renderDeck();
  });

  function renderDeck() {
    const content = $('content');
    const profile = activeProfile();
    if (!profile) {
      content.replaceChildren(h('div', { class: 'no-profiles', id: 'noProfiles', text: 'No profiles found' }));
      return;
    }
    const editing = isEditing();
    view.editing = editing;
    const folder = currentFolder();
    const path = currentPath();
    const profileName = visibleText(profile.name) || 'Buttons';
    const levelName = path.length > 0 ? visibleText(folderFace(path[path.length - 1]).name) : profileName;
    const grid = h('div', { class: 'grid', id: 'grid', role: 'group', 'aria-label': levelName });
    const { columns, rows } = gridSize(profile);
    grid.style.setProperty('--cols', String(columns));
    grid.style.setProperty('--rows', String(rows));
    const parentName = path.length > 1 ? folderFace(path[path.length - 2]).name : profileName;
    for (const entry of levelCells(profile, folder)) {
      if (entry.back) grid.append(backCell(parentName, view));
      else if (entry.folder) grid.append(folderCell(entry, view));
      else grid.append(entry.action ? filledCell(entry, view) : emptyCell(entry.position, view));
    }
    // The panel of the selected profile tab.
    const tabIndex = profiles().indexOf(profile);
    const deck = h('div', { class: 'deck' + (editing ? ' edit-mode' : ''), id: 'deck', role: 'tabpanel', 'aria-labelledby': 'profile-tab-' + tabIndex },
      h('div', { class: 'deck-toolbar' },
        path.length > 0 ? folderTrail(profileName, path) : null,
        h('button', {
          class: 'edit-btn', id: 'editButton', type: 'button', 'aria-pressed': editing ? 'true' : 'false',
          text: editing ? 'Done' : 'Edit', onclick: editMode.toggle,
        })),
      grid);
    content.replaceChildren(deck);
    layoutGrid();
  }

  // The path from the profile to the open folder; each part but the last goes back there.
  function folderTrail(profileName, path) {
    const parts = [{ id: null, name: profileName }].concat(path.map((f) => ({ id: f.id, name: visibleText(folderFace(f).name) })));
    const items = [];
    parts.forEach((part, index) => {
      if (index > 0) items.push(h('li', { class: 'trail-sep', 'aria-hidden': 'true', text: '\u203a' }));
      const last = index === parts.length - 1;
      items.push(h('li', { class: 'trail-part' }, last
        ? h('span', { class: 'trail-here', 'aria-current': 'location', text: part.name })
        : h('button', { class: 'trail-link', type: 'button', 'data-folder-id': part.id === null ? '' : part.id, text: part.name, onclick: () => setOpenFolder(part.id) })));
    });
    return h('nav', { class: 'folder-trail', id: 'folderTrail', 'aria-label': 'Folder path' }, h('ol', null, items));
  }

  function cellsOfAction(id) {
    return Array.from(document.querySelectorAll('#grid .cell.filled')).filter((c) => c.dataset.actionId === id || c.dataset.holdActionId === id);
  }

  // A new live state repaints the faces of its action's cells, nothing else.
  onStateChange((id) => {
    const action = findAction(id);
    if (!action || !action.state) return;
    cellsOfAction(id).forEach((c) => paintFace(c, action, stateOf(id)));
  });

  // A paused state command runs only once the user has read it and allowed it.
  async function askToAllow(action) {
    const command = action.state && typeof action.state.command === 'string' ? action.state.command : '';
    const profile = activeProfile();
    if (!profile) return;
    const question = 'Allow "' + visibleText(action.name) + '" to run this command on the computer to show its state?\n\n' + textOf(command);
    if (!(await askConfirm(question, { confirmLabel: 'Allow' }))) return;
    if (allowState(profile.id, action.id)) vibrate(20);
  }

  // A tap: the button stays pressed until its "result"; after a second it also shows that it is
  // still running. In edit mode the tap opens the button for editing instead. `actionId` is the
  // cell's own action unless a long press runs its hold action.
  function pressCell(cell, actionId) {
    if (isEditing()) {
      openEditor(cellPosition(cell));
      return;
    }
    const id = actionId || cell.dataset.actionId;
    const state = stateOf(id);
    const action = findAction(id);
    if (state && state.paused && action && action.state) {
      askToAllow(action);
      return;
    }
    if (!send({ type: 'execute', actionId: id })) {
      flashCell(cell, 'failed');
      return;
    }
    haptic('light');
    const pending = pendingRuns.get(id) || { count: 0, running: false, runningTimer: null };
    pending.count += 1;
    if (pending.runningTimer === null && !pending.running) {
      pending.runningTimer = setTimeout(() => {
        pending.runningTimer = null;
        pending.running = true;
        cellsOfAction(id).forEach((c) => c.classList.add('running'));
      }, 1000);
    }
    pendingRuns.set(id, pending);
    cell.classList.remove('done', 'failed');
    cell.classList.add('executing');
  }

  function flashCell(cell, kind) {
    cell.classList.remove('done', 'failed');
    void cell.offsetWidth; // restart the animation
    cell.classList.add(kind);
    setTimeout(() => cell.classList.remove(kind), kind === 'failed' ? 1600 : 900);
  }

  // Ends one run of the action: success true or false shows the mark; null only releases.
  function finishRun(id, success) {
    const pending = pendingRuns.get(id);
    if (pending) {
      pending.count -= 1;
      if (pending.count <= 0 || success === null) {
        clearTimeout(pending.runningTimer);
        pendingRuns.delete(id);
      }
    }
    const stillRunning = pendingRuns.has(id);
    cellsOfAction(id).forEach((c) => {
      if (!stillRunning) c.classList.remove('executing', 'running');
      if (success !== null) flashCell(c, success ? 'done' : 'failed');
    });
  }

  function onResult(message) {
    const id = typeof message.actionId === 'string' ? message.actionId : null;
    const ok = message.success !== false;
    if (id !== null) finishRun(id, ok);
    if (!ok) {
      toast(typeof message.message === 'string' && message.message ? message.message : 'The action failed', 'error');
      vibrate([40, 60, 40]);
    }
  }

  // An "execute" refused by the server (its action is gone) also releases that button.
  function releaseMissingRuns() {
    for (const id of Array.from(pendingRuns.keys())) {
      if (!findAction(id)) finishRun(id, false);
    }
  }

  onMessage('sync', onSnapshot);
  onMessage('result', onResult);
  // Every "error" reply not taken before (the AI tab takes those of a generation) is a toast. An
  // "execute" refused by the server (its action is gone) also releases that button.
  onMessage('error', (message) => {
    releaseMissingRuns();
    toast(typeof message.message === 'string' ? message.message : 'Unknown error', 'error');
  });
  // Replies that can no longer come: buttons return to rest.
  onDrop(() => {
    for (const id of Array.from(pendingRuns.keys())) finishRun(id, null);
  });

  return { showRememberedDeck };
}

// Fullscreen mode and the grid's size: fullscreen is remembered per device, and turning a phone
// to landscape switches it on unless the user switched it off there.

const FULLSCREEN_KEY = 'quindle-fullscreen';
const LANDSCAPE_KEY = 'quindle-landscape-fullscreen';
const landscapeQuery = window.matchMedia('(orientation: landscape)');

function isLandscape() { return landscapeQuery.matches; }

function isTyping() {
  const el = document.activeElement;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.type !== 'checkbox';
}

// Landscape draws square cells in a fixed 5 by 4 template, so their size comes from the free
// space; portrait stretches the profile's own grid over the free area with plain CSS.
function layoutGrid() {
  const grid = $('grid');
  if (!grid) return;
  if (!isLandscape()) {
    grid.style.removeProperty('--cell');
    return;
  }
  const gap = parseFloat(getComputedStyle(grid).columnGap) || 8;
  const size = landscapeCellSize(grid.clientWidth, grid.clientHeight, gap);
  if (size !== null) grid.style.setProperty('--cell', size + 'px');
}

// Starts the layout; onWindowed() runs when fullscreen mode ends.
export function startLayout({ onWindowed }) {
  let isFullscreen = storageGet(FULLSCREEN_KEY) === 'true';
  let landscapeFullscreenPref = storageGet(LANDSCAPE_KEY);

  function applyFullscreen() {
    document.body.classList.toggle('fullscreen', isFullscreen);
    const toggle = $('fullscreenToggle');
    toggle.querySelector('.ms').textContent = isFullscreen ? 'fullscreen_exit' : 'fullscreen';
    toggle.setAttribute('aria-pressed', isFullscreen ? 'true' : 'false');
    if (!isFullscreen) onWindowed();
    layoutGrid();
  }

  function applyLandscapeRule() {
    if (isLandscape() && landscapeFullscreenPref !== 'false' && !isFullscreen) {
      isFullscreen = true;
      applyFullscreen();
    }
  }

  function toggleFullscreen() {
    isFullscreen = !isFullscreen;
    storageSet(FULLSCREEN_KEY, isFullscreen ? 'true' : 'false');
    if (isLandscape()) {
      landscapeFullscreenPref = isFullscreen ? 'true' : 'false';
      storageSet(LANDSCAPE_KEY, landscapeFullscreenPref);
    }
    applyFullscreen();
  }

  function onOrientationChange() {
    // A phone keyboard can make the viewport wider than high; that is no rotation.
    if (!isTyping()) applyLandscapeRule();
    layoutGrid();
  }

  applyFullscreen();
  applyLandscapeRule();
  $('fullscreenToggle').addEventListener('click', toggleFullscreen);
  landscapeQuery.addEventListener('change', onOrientationChange);
  window.addEventListener('resize', layoutGrid);
}
