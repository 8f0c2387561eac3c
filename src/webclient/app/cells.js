// The cells of the deck's grid, drawn from what the deck hands over; no state of their own. What a
// cell shows of its button is decided here alone: the face (icon, name, colours) in face(), the
// marks of a run in progress, and in edit mode the edit target, drag handle and remove badge. A
// new kind of state on a button (a live value, say) is one more part of face() or one more class
// in filledCell(), fed through `view`.
//
//   view: { editing, runOf(actionId) → { running } or undefined, press(cell), add(position),
//           editMode: { makeDraggable(cell), removeButtonAt(position) } }

import { labelStyle, safeColor, shade, visibleText } from './logic.js';
import { glyph, h, renderIcon } from './ui.js';

export function filledCell({ position, button, action }, view) {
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
  }, face(action, label));
  cell.style.background = 'linear-gradient(135deg, ' + color + ', ' + shade(color) + ')';
  cell.style.boxShadow = '0 4px 12px ' + color + '40';
  cell.style.color = label.text;
  const run = view.runOf(action.id);
  if (run && !view.editing) {
    cell.classList.add('executing');
    if (run.running) cell.classList.add('running');
  }
  cell.addEventListener('click', () => view.press(cell));
  cell.addEventListener('keydown', (e) => {
    if (e.target === cell && (e.key === 'Enter' || e.key === ' ')) { e.preventDefault(); view.press(cell); }
  });
  if (view.editing) {
    // A button may not hold another button: in edit mode the cell is a group of two, the whole
    // face that opens the editor (clicks reach the cell's handler) and the remove badge.
    cell.setAttribute('role', 'group');
    cell.setAttribute('aria-label', visibleText(action.name));
    cell.removeAttribute('tabindex');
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

// The icon, the name and the marks a run shows (busy, worked, failed).
function face(action, label) {
  return [
    renderIcon(action.icon, action.customIcon, action.type),
    h('span', { class: label.band ? 'label banded' : 'label' }, labelParts(visibleText(action.name))),
    glyph('progress_activity', 'mark busy'), glyph('check_circle', 'mark ok'), glyph('error', 'mark bad'),
  ];
}

// A name with break opportunities after slashes, dashes, dots and underscores, so "Play/Pause"
// wraps as "Play/" and "Pause" in a narrow cell instead of inside a word.
function labelParts(name) {
  const parts = [];
  for (const piece of name.split(/(?<=[/_.-])(?=.)/)) parts.push(piece, h('wbr'));
  parts.pop();
  return parts;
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
