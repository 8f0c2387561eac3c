// The deck: the profiles of the last snapshot, the shown profile's grid, button presses with their
// results, and the page layout (fullscreen mode, the grid's size).

import { onDrop, onMessage, send, takeReconnected } from './connection.js';
import { addDialogAfterReconnect, checkEditorStillExists, openAddDialog, openEditor } from './dialogs.js';
import { cancelTouchDrag, isEditing, makeDraggable, removeButtonAt, toggleEditMode } from './edit-mode.js';
import { deckCells, gridSize, labelStyle, landscapeCellSize, safeColor, shade, visibleText } from './logic.js';
import { closeProfileDropdown, refreshProfiles } from './profiles.js';
import { $, glyph, h, haptic, renderIcon, storageGet, storageSet, toast, vibrate } from './ui.js';
// Absolute: the build points it at the content-addressed copy.
import { recallDeck, rememberDeck } from './deck-memory.js';

let profiles = [];
let activeProfileId = null;
// Pressed buttons waiting for their "result", by action id: { count, running, runningTimer }.
const pendingRuns = new Map();

export function allProfiles() { return profiles; }

export function setProfiles(list) { profiles = list; }

export function activeId() { return activeProfileId; }

export function setActiveId(id) { activeProfileId = id; }

export function activeProfile() {
  return profiles.find((p) => p.id === activeProfileId) || null;
}

export function findAction(id) {
  for (const p of profiles) {
    const found = (Array.isArray(p.actions) ? p.actions : []).find((a) => a && a.id === id);
    if (found) return found;
  }
  return null;
}

function onSnapshot(message) {
  profiles = Array.isArray(message.profiles)
    ? message.profiles.filter((p) => p && typeof p === 'object' && !Array.isArray(p))
    : [];
  // Keep the shown profile across snapshots and reconnects; when it has gone (another client
  // deleted it), fall back to the first one instead of leaving the deck blank.
  if (profiles.length > 0 && !profiles.some((p) => p.id === activeProfileId)) {
    activeProfileId = profiles[0].id;
  }
  document.body.classList.remove('remembered');
  remember();
  cancelTouchDrag();
  refreshProfiles();
  renderDeck();
  // After a reconnect the lists of an open dialog may be stale as well.
  if (takeReconnected()) addDialogAfterReconnect();
  checkEditorStillExists();
}

// The display fields of the deck on show stay on the device (where the browser allows a service
// worker), so the next start can draw it before the computer answers.
export function remember() {
  rememberDeck({ profiles }, activeProfileId);
}

// Draws the deck this device saw last, marked as not live, until the first snapshot replaces it.
export function showRememberedDeck() {
  const last = recallDeck();
  if (!last || profiles.length > 0 || last.profiles.length === 0) return;
  profiles = last.profiles.filter((p) => p && typeof p === 'object');
  activeProfileId = profiles.some((p) => p.id === last.activeProfileId) ? last.activeProfileId : profiles[0].id;
  document.body.classList.add('remembered');
  refreshProfiles();
  renderDeck();
}

export function renderDeck() {
  const content = $('content');
  const profile = activeProfile();
  if (!profile) {
    content.replaceChildren(h('div', { class: 'no-profiles', id: 'noProfiles', text: 'No profiles found' }));
    return;
  }
  const editMode = isEditing();
  const cells = deckCells(profile);
  const grid = h('div', { class: 'grid', id: 'grid', role: 'group', 'aria-label': visibleText(profile.name) || 'Buttons' });
  const { columns, rows } = gridSize(profile);
  grid.style.setProperty('--cols', String(columns));
  grid.style.setProperty('--rows', String(rows));
  for (const { position, button, action } of cells) {
    grid.append(action ? filledCell(position, button, action, editMode) : emptyCell(position, editMode));
  }
  // The panel of the selected profile tab.
  const tabIndex = profiles.indexOf(profile);
  const deck = h('div', { class: 'deck' + (editMode ? ' edit-mode' : ''), id: 'deck', role: 'tabpanel', 'aria-labelledby': 'profile-tab-' + tabIndex },
    h('div', { class: 'deck-toolbar' },
      h('button', {
        class: 'edit-btn', id: 'editButton', type: 'button', 'aria-pressed': editMode ? 'true' : 'false',
        text: editMode ? 'Done' : 'Edit', onclick: toggleEditMode,
      })),
    grid);
  content.replaceChildren(deck);
  layoutGrid();
}

function filledCell(position, button, action, editMode) {
  const color = safeColor(action.color);
  const label = labelStyle(color);
  const cell = h('div', {
    class: 'cell filled',
    role: 'button',
    tabindex: '0',
    'data-position': position,
    'data-action-id': action.id,
    'data-button-id': button.id,
    title: visibleText(action.name),
  },
  renderIcon(action.icon, action.customIcon, action.type),
  h('span', { class: label.band ? 'label banded' : 'label' }, labelParts(visibleText(action.name))),
  glyph('progress_activity', 'mark busy'), glyph('check_circle', 'mark ok'), glyph('error', 'mark bad'));
  cell.style.background = 'linear-gradient(135deg, ' + color + ', ' + shade(color) + ')';
  cell.style.boxShadow = '0 4px 12px ' + color + '40';
  cell.style.color = label.text;
  const pending = pendingRuns.get(action.id);
  if (pending && !editMode) {
    cell.classList.add('executing');
    if (pending.running) cell.classList.add('running');
  }
  cell.addEventListener('click', () => pressCell(cell));
  cell.addEventListener('keydown', (e) => {
    if (e.target === cell && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); pressCell(cell); }
  });
  if (editMode) {
    // A button may not hold another button: in edit mode the cell is a group of two, the whole
    // face that opens the editor (clicks reach the cell's handler) and the remove badge.
    cell.setAttribute('role', 'group');
    cell.setAttribute('aria-label', visibleText(action.name));
    cell.removeAttribute('tabindex');
    cell.append(h('button', { class: 'edit-target', type: 'button', 'aria-label': 'Edit ' + visibleText(action.name) }));
    cell.append(glyph('drag_indicator', 'drag-handle'));
    cell.append(h('button', {
      class: 'delete-badge', type: 'button', 'aria-label': 'Remove button',
      onclick: (e) => { e.stopPropagation(); removeButtonAt(position); },
    }, glyph('close')));
    makeDraggable(cell);
  }
  return cell;
}

// A name with break opportunities after slashes, dashes, dots and underscores, so "Play/Pause"
// wraps as "Play/" and "Pause" in a narrow cell instead of inside a word.
function labelParts(name) {
  const parts = [];
  for (const piece of name.split(/(?<=[/_.-])(?=.)/)) parts.push(piece, h('wbr'));
  parts.pop();
  return parts;
}

function emptyCell(position, editMode) {
  const cell = h('div', {
    class: 'cell empty', role: 'button', tabindex: '0', 'aria-label': 'Add button', 'data-position': position,
  }, h('span', { class: 'plus', 'aria-hidden': 'true', text: '+' }));
  cell.addEventListener('click', () => openAddDialog(position));
  cell.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); openAddDialog(position); }
  });
  if (editMode) makeDraggable(cell);
  return cell;
}

function cellsOfAction(id) {
  return Array.from(document.querySelectorAll('#grid .cell.filled')).filter((c) => c.dataset.actionId === id);
}

export function cellPosition(cell) {
  const value = Number(cell && cell.dataset.position);
  return Number.isInteger(value) ? value : NaN;
}

// A tap: the button stays pressed until its "result"; after a second it also shows that it is
// still running. In edit mode the tap opens the button for editing instead.
function pressCell(cell) {
  if (isEditing()) {
    openEditor(cellPosition(cell));
    return;
  }
  const id = cell.dataset.actionId;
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
export function releaseMissingRuns() {
  for (const id of Array.from(pendingRuns.keys())) {
    if (!findAction(id)) finishRun(id, false);
  }
}

onMessage('sync', onSnapshot);
onMessage('result', onResult);
// Replies that can no longer come: buttons return to rest.
onDrop(() => {
  for (const id of Array.from(pendingRuns.keys())) finishRun(id, null);
});

// Fullscreen mode and the grid's size: fullscreen is remembered per device, and turning a phone
// to landscape switches it on unless the user switched it off there.

const FULLSCREEN_KEY = 'quindle-fullscreen';
const LANDSCAPE_KEY = 'quindle-landscape-fullscreen';
const landscapeQuery = window.matchMedia('(orientation: landscape)');
let isFullscreen = false;
let landscapeFullscreenPref = null;

export function isLandscape() { return landscapeQuery.matches; }

function isTyping() {
  const el = document.activeElement;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.type !== 'checkbox';
}

function applyFullscreen() {
  document.body.classList.toggle('fullscreen', isFullscreen);
  const toggle = $('fullscreenToggle');
  toggle.querySelector('.ms').textContent = isFullscreen ? 'fullscreen_exit' : 'fullscreen';
  toggle.setAttribute('aria-pressed', isFullscreen ? 'true' : 'false');
  if (!isFullscreen) closeProfileDropdown();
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

// Landscape draws square cells in a fixed 5 by 4 template, so their size comes from the free
// space; portrait stretches the profile's own grid over the free area with plain CSS.
export function layoutGrid() {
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

export function startLayout() {
  isFullscreen = storageGet(FULLSCREEN_KEY) === 'true';
  landscapeFullscreenPref = storageGet(LANDSCAPE_KEY);
  applyFullscreen();
  applyLandscapeRule();
  $('fullscreenToggle').addEventListener('click', toggleFullscreen);
  landscapeQuery.addEventListener('change', onOrientationChange);
  window.addEventListener('resize', layoutGrid);
}
