// The cells of the deck's grid, drawn from what the deck hands over; no state of their own. What a
// cell shows of its button is decided here alone: the face (icon, name, colours) in face(), the
// marks of a run in progress, and in edit mode the edit target, drag handle and remove badge. A
// new kind of state on a button is one more part of face() or one more class in paintFace(), fed
// through `view`. A live state repaints only the face (paintFace), so a value that changes often
// keeps the cell, its focus and the marks of a run.
//
//   view: { editing, runOf(actionId) → { running } or undefined, stateOf(actionId) → state or null,
//           press(cell), attachPress(cell, button, action) → whether it took the cell's presses,
//           add(position), openFolder(buttonId), up(), editFolder(button),
//           editMode: { makeDraggable(cell), makeDropTarget(cell), removeButtonAt(position) } }

import { folderFace } from './folder-levels.js';
import { isImageDataUrl, labelStyle, safeColor, shade, visibleText } from './logic.js';
import { buttonLook, showsName } from './state-look.js';
import { glyph, h, renderIcon } from './ui.js';

export function filledCell({ position, button, action }, view) {
  const cell = h('div', {
    class: 'cell filled',
    role: 'button',
    tabindex: '0',
    'data-position': position,
    'data-action-id': action.id,
    'data-button-id': button.id,
  }, h('span', { class: 'face' }), glyph('progress_activity', 'mark busy'), glyph('check_circle', 'mark ok'), glyph('error', 'mark bad'));
  paintFace(cell, action, action.state ? view.stateOf(action.id) : null);
  const run = view.runOf(action.id);
  if (run && !view.editing) {
    cell.classList.add('executing');
    if (run.running) cell.classList.add('running');
  }
  // A hold action or held keys take the pointer's presses over (press.js); a tap stays a click.
  if (view.editing || !view.attachPress(cell, button, action)) cell.addEventListener('click', () => view.press(cell));
  cell.addEventListener('keydown', (e) => {
    if (e.target === cell && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); view.press(cell); }
  });
  if (view.editing) {
    // A button may not hold another button: in edit mode the cell is a group of two, the whole
    // face that opens the editor (clicks reach the cell's handler) and the remove badge.
    cell.setAttribute('role', 'group');
    cell.setAttribute('aria-label', visibleText(action.name));
    cell.removeAttribute('tabindex');
    cell.removeAttribute('aria-pressed');
    cell.append(h('button', { class: 'edit-target', type: 'button', 'aria-label': 'Edit ' + visibleText(action.name) }));
    cell.append(glyph('drag_indicator', 'drag-handle'));
    cell.append(h('button', {
      class: 'delete-badge', type: 'button', 'aria-label': 'Remove button',
      onclick: (e) => { e.stopPropagation(); view.editMode.removeButtonAt(position); },
    }, glyph('close')));
    view.editMode.makeDraggable(cell);
  }
  return cell;
}

// The face of a button: its colours, icon, name and, with a live state, the value line, the
// progress bar, the "on" ring with aria-pressed, or the error or pause with its reason as the
// cell's description. `state` is null for a button without one (or before its first state).
export function paintFace(cell, action, state) {
  const look = buttonLook(action, state);
  const color = safeColor(look.color);
  const label = labelStyle(color);
  const name = visibleText(look.name);
  const text = look.text === null ? '' : visibleText(look.text);
  const band = label.band ? ' banded' : '';
  const parts = [look.icon === action.icon ? renderIcon(action.icon, action.customIcon, action.type) : renderIcon(look.icon, null, action.type)];
  if (showsName(look)) parts.push(h('span', { class: 'label' + band }, labelParts(name)));
  if (text !== '') parts.push(h('span', { class: 'state-text' + band, text }));
  if (look.progress !== null) {
    const bar = h('span', { class: 'state-bar', 'aria-hidden': 'true' }, h('span', { class: 'state-fill' }));
    bar.firstChild.style.width = Math.round(look.progress * 100) + '%';
    parts.push(bar);
  }
  const reasonId = 'state-reason-' + cell.dataset.position;
  if (look.error || look.paused) parts.push(h('span', { class: 'state-reason', id: reasonId, hidden: true, text: look.error ? 'Cannot show the state: ' + look.error : 'The live state command waits for you to allow it' }));
  cell.querySelector('.face').replaceChildren(...parts);
  cell.style.background = 'linear-gradient(135deg, ' + color + ', ' + shade(color) + ')';
  cell.style.boxShadow = '0 4px 12px ' + color + '40';
  cell.style.color = label.text;
  cell.title = text !== '' && text !== name ? (name !== '' ? name + ' \u00b7 ' : '') + text : name;
  cell.classList.toggle('stated', state !== null);
  cell.classList.toggle('state-on', look.on === true);
  cell.classList.toggle('state-error', look.error !== null);
  cell.classList.toggle('state-paused', look.paused);
  if (look.on !== null && cell.getAttribute('role') === 'button') cell.setAttribute('aria-pressed', look.on ? 'true' : 'false');
  else cell.removeAttribute('aria-pressed');
  if (look.error || look.paused) cell.setAttribute('aria-describedby', reasonId);
  else cell.removeAttribute('aria-describedby');
}

// A name with break opportunities after slashes, dashes, dots and underscores, so "Play/Pause"
// wraps as "Play/" and "Pause" in a narrow cell instead of inside a word.
function labelParts(name) {
  const parts = [];
  for (const piece of name.split(/(?<=[/_.-])(?=.)/)) parts.push(piece, h('wbr'));
  parts.pop();
  return parts;
}

// A folder: its face, a folder badge, and a tap opens it (in edit mode too, to edit inside; its
// face is edited through the pencil badge).
export function folderCell({ position, button }, view) {
  const face = folderFace(button);
  const name = visibleText(face.name);
  const label = name + ', folder';
  const cell = h('div', {
    class: 'cell filled folder', role: 'button', tabindex: '0', 'aria-label': label,
    'data-position': position, 'data-button-id': button.id, 'data-folder-id': button.id,
  }, h('span', { class: 'face' }), glyph('folder', 'folder-badge'));
  const custom = isImageDataUrl(face.icon);
  paintFace(cell, { name: face.name, icon: custom ? null : face.icon, customIcon: custom ? face.icon : null, color: face.color, type: 'folder' }, null);
  const open = () => view.openFolder(button.id);
  cell.addEventListener('click', open);
  cell.addEventListener('keydown', (e) => {
    if (e.target === cell && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); open(); }
  });
  if (view.editing) {
    cell.setAttribute('role', 'group');
    cell.removeAttribute('tabindex');
    cell.append(h('button', { class: 'edit-target', type: 'button', 'aria-label': 'Open folder ' + name }));
    cell.append(glyph('drag_indicator', 'drag-handle'));
    cell.append(h('button', {
      class: 'delete-badge', type: 'button', 'aria-label': 'Remove folder',
      onclick: (e) => { e.stopPropagation(); view.editMode.removeButtonAt(position); },
    }, glyph('close')));
    cell.append(h('button', {
      class: 'folder-edit-badge', type: 'button', 'aria-label': 'Edit folder ' + name,
      onclick: (e) => { e.stopPropagation(); view.editFolder(button); },
    }, glyph('edit')));
    view.editMode.makeDraggable(cell);
  }
  return cell;
}

// Cell 0 of a folder: back to the level above (`parentName` names it). In edit mode a button
// dropped here moves up to that level.
export function backCell(parentName, view) {
  const cell = h('div', {
    class: 'cell back', role: 'button', tabindex: '0', 'aria-label': 'Back to ' + visibleText(parentName), 'data-position': 0, 'data-back': '',
  }, glyph('arrow_back'), h('span', { class: 'label', text: 'Back' }));
  cell.addEventListener('click', () => view.up());
  cell.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); view.up(); }
  });
  if (view.editing) view.editMode.makeDropTarget(cell);
  return cell;
}

export function emptyCell(position, view) {
  const cell = h('div', {
    class: 'cell empty', role: 'button', tabindex: '0', 'aria-label': 'Add button', 'data-position': position,
  }, h('span', { class: 'plus', 'aria-hidden': 'true', text: '+' }));
  cell.addEventListener('click', () => view.add(position));
  cell.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); view.add(position); }
  });
  if (view.editing) view.editMode.makeDraggable(cell);
  return cell;
}
