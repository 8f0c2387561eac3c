// The levels of a profile's deck. Every button is in the profile's one flat list; a folder button
// lists the ids of the buttons it holds in folderContents, and a button no folder lists is on the
// top level. A button's position is its cell in its own level's grid, where a folder's cell 0 is
// Back. Pure: no page access, so the unit tests load it as it is. A folder id of null is the top
// level throughout.

import { gridSize } from './logic.js';

export const MAX_FOLDER_DEPTH = 8;
export const FOLDER_GLYPH = 'folder';
export const FOLDER_COLOR = '#64748b';

function buttonsOf(profile) {
  return Array.isArray(profile && profile.buttons) ? profile.buttons.filter((b) => b && typeof b === 'object') : [];
}

const isTop = (folderId) => folderId === null || folderId === undefined;

function isFolder(button) { return !!button && button.isFolder === true; }

function contentsOf(folder) {
  return Array.isArray(folder.folderContents) ? folder.folderContents.filter((id) => typeof id === 'string') : [];
}

// A message that edits a level: it names the folder, and says nothing for the top level.
export function atLevel(message, folderId) {
  return isTop(folderId) ? message : Object.assign(message, { folderId });
}

// The folder button with this id, or null.
export function findFolder(profile, folderId) {
  if (typeof folderId !== 'string') return null;
  return buttonsOf(profile).find((b) => b.id === folderId && isFolder(b)) || null;
}

// The id of the folder that holds the button, or null on the top level. A button two folders
// list belongs to the one that comes first in the list, as the computer repairs it.
export function parentOf(profile, buttonId) {
  const parent = buttonsOf(profile).find((b) => isFolder(b) && b.id !== buttonId && contentsOf(b).includes(buttonId));
  return parent ? parent.id : null;
}

// The buttons of one level, in list order.
export function levelButtons(profile, folderId) {
  const buttons = buttonsOf(profile);
  if (isTop(folderId)) return buttons.filter((b) => parentOf(profile, b.id) === null);
  const folder = findFolder(profile, folderId);
  if (!folder) return [];
  return buttons.filter((b) => b.id !== folderId && parentOf(profile, b.id) === folderId);
}

// The folders from the top level down to this one, the open one last; empty on the top level
// and for a folder that is gone. A cycle in stale data ends the walk instead of looping.
export function folderPath(profile, folderId) {
  const path = [];
  let folder = findFolder(profile, folderId);
  while (folder && path.length <= MAX_FOLDER_DEPTH * 2 && !path.includes(folder)) {
    path.unshift(folder);
    folder = findFolder(profile, parentOf(profile, folder.id));
  }
  return path;
}

// The folder to show for a remembered one: itself while it exists, else the top level.
export function shownFolder(profile, folderId) {
  return findFolder(profile, folderId) ? folderId : null;
}

function gridCells(profile) {
  const { columns, rows } = gridSize(profile);
  return rows * columns;
}

// The first cell of the level no button holds (cell 0 of a folder is Back), or null when full.
export function firstFreeCell(profile, folderId) {
  const taken = new Set(levelButtons(profile, folderId).map((b) => b.position));
  for (let position = isTop(folderId) ? 0 : 1; position < gridCells(profile); position++) {
    if (!taken.has(position)) return position;
  }
  return null;
}

// One entry per cell of the level, in position order: { position, back: true } for a folder's
// Back cell, { position, button, folder: true } for a folder button, { position, button, action }
// for a button whose action the profile holds, and { position, button: null, action: null } for
// an empty cell (also one whose button names an action the profile does not hold).
export function levelCells(profile, folderId) {
  const buttons = levelButtons(profile, folderId);
  const actions = Array.isArray(profile.actions) ? profile.actions : [];
  const cells = [];
  for (let position = 0; position < gridCells(profile); position++) {
    if (!isTop(folderId) && position === 0) {
      cells.push({ position, back: true });
      continue;
    }
    const button = buttons.find((b) => b.position === position) || null;
    if (isFolder(button)) {
      cells.push({ position, button, folder: true });
      continue;
    }
    const actionId = button && typeof button.actionId === 'string' ? button.actionId : null;
    const action = actionId !== null ? actions.find((a) => a && a.id === actionId) || null : null;
    cells.push(action ? { position, button, action } : { position, button: null, action: null });
  }
  return cells;
}

// What a folder button shows: its own name, icon and colour, or "Folder", the folder glyph and
// slate grey (other tools write folders without them).
export function folderFace(button) {
  const name = typeof button.name === 'string' && button.name.trim() !== '' ? button.name : 'Folder';
  const icon = typeof button.icon === 'string' && button.icon !== '' ? button.icon : FOLDER_GLYPH;
  const color = typeof button.color === 'string' && /^#[0-9a-fA-F]{6}$/.test(button.color) ? button.color : FOLDER_COLOR;
  return { name, icon, color };
}
