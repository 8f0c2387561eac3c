// Edit mode of the deck: removing buttons, and moving them by mouse or touch drag. Whether the
// deck is in edit mode is the store's; a change to the profile on show is told to the store,
// which has the deck drawn again.
import { isOpen, notConnected, send } from './connection.js';
import { DEFAULT_COLOR, swapPositions } from './logic.js';
import { activeProfile, changed, isEditing, setEditing, subscribe } from './store.js';
import { askConfirm, cellPosition, h, haptic, vibrate } from './ui.js';

export function createEditMode() {
  let dragSourceCell = null;
  let touchDrag = null; // { cell, from, image, size }

  // A new snapshot or the end of edit mode ends a touch drag.
  subscribe(({ cause }) => {
    if (cause === 'snapshot' || cause === 'editing') cancelTouchDrag();
  });

  function toggle() {
    setEditing(!isEditing());
    vibrate(20);
  }

  async function removeButtonAt(position) {
    if (!isOpen()) {
      notConnected();
      return;
    }
    if (!(await askConfirm('Remove this button?', { confirmLabel: 'Remove', danger: true }))) return;
    const profile = activeProfile();
    if (!profile || !isOpen()) return;
    profile.buttons = (Array.isArray(profile.buttons) ? profile.buttons : []).filter((b) => b.position !== position);
    send({ type: 'deleteButton', profileId: profile.id, position });
    changed('buttons');
    haptic('heavy');
  }

  function moveButton(from, to) {
    const profile = activeProfile();
    if (!profile || from === to) return;
    if (!isOpen()) {
      notConnected();
      return;
    }
    const buttons = Array.isArray(profile.buttons) ? profile.buttons : [];
    if (!swapPositions(buttons, from, to)) return;
    send({
      type: 'updatePositions',
      profileId: profile.id,
      buttons: buttons.map((b) => ({ id: b.id, position: b.position })),
    });
    changed('buttons');
    haptic('medium');
  }

  function clearDragMarks() {
    document.querySelectorAll('.cell.drag-over').forEach((c) => c.classList.remove('drag-over'));
    document.querySelectorAll('.cell.dragging').forEach((c) => c.classList.remove('dragging'));
  }

  function makeDraggable(cell) {
    cell.draggable = true;
    cell.addEventListener('dragstart', (e) => {
      dragSourceCell = cell;
      cell.classList.add('dragging');
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', String(cellPosition(cell)));
    });
    cell.addEventListener('dragover', (e) => {
      if (!dragSourceCell || cell === dragSourceCell) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      cell.classList.add('drag-over');
    });
    cell.addEventListener('dragleave', () => cell.classList.remove('drag-over'));
    cell.addEventListener('drop', (e) => {
      e.preventDefault();
      const from = dragSourceCell ? cellPosition(dragSourceCell) : Number(e.dataTransfer.getData('text/plain'));
      const to = cellPosition(cell);
      clearDragMarks();
      dragSourceCell = null;
      if (Number.isInteger(from) && Number.isInteger(to) && from !== to) moveButton(from, to);
    });
    cell.addEventListener('dragend', () => {
      dragSourceCell = null;
      clearDragMarks();
    });

    cell.addEventListener('touchstart', (e) => onCellTouchStart(e, cell), { passive: true });
    cell.addEventListener('touchmove', onCellTouchMove, { passive: false });
    cell.addEventListener('touchend', onCellTouchEnd);
    cell.addEventListener('touchcancel', cancelTouchDrag);
  }

  function cellAt(x, y) {
    const el = document.elementFromPoint(x, y);
    return el ? el.closest('.cell') : null;
  }

  function onCellTouchStart(e, cell) {
    if (!isEditing() || e.touches.length !== 1) return;
    if (e.target.closest && e.target.closest('.delete-badge')) return;
    cancelTouchDrag();
    const touch = e.touches[0];
    const rect = cell.getBoundingClientRect();
    const size = Math.min(rect.width, rect.height, 80);
    const image = h('div', { class: 'touch-drag-image' });
    const icon = cell.querySelector('.ms:not(.drag-handle), .custom-icon');
    if (icon) image.append(icon.cloneNode(true));
    image.style.width = size + 'px';
    image.style.height = size + 'px';
    image.style.background = cell.classList.contains('filled') ? cell.style.background : DEFAULT_COLOR;
    document.body.append(image);
    touchDrag = { cell, from: cellPosition(cell), image, size };
    moveTouchImage(touch.clientX, touch.clientY);
    cell.classList.add('dragging');
    vibrate(30);
  }

  function moveTouchImage(x, y) {
    if (!touchDrag) return;
    touchDrag.image.style.left = (x - touchDrag.size / 2) + 'px';
    touchDrag.image.style.top = (y - touchDrag.size / 2) + 'px';
  }

  function onCellTouchMove(e) {
    if (!touchDrag) return;
    e.preventDefault();
    const touch = e.touches[0];
    moveTouchImage(touch.clientX, touch.clientY);
    document.querySelectorAll('.cell.drag-over').forEach((c) => c.classList.remove('drag-over'));
    const target = cellAt(touch.clientX, touch.clientY);
    if (target && target !== touchDrag.cell) target.classList.add('drag-over');
  }

  function onCellTouchEnd(e) {
    if (!touchDrag) return;
    const drag = touchDrag;
    cancelTouchDrag();
    const touch = e.changedTouches[0];
    if (!touch) return;
    const target = cellAt(touch.clientX, touch.clientY);
    if (!target || target === drag.cell) return;
    const to = cellPosition(target);
    if (Number.isInteger(drag.from) && Number.isInteger(to)) moveButton(drag.from, to);
  }

  function cancelTouchDrag() {
    if (touchDrag) touchDrag.cell.classList.remove('dragging');
    touchDrag = null;
    document.querySelectorAll('.touch-drag-image').forEach((el) => el.remove());
    document.querySelectorAll('.cell.drag-over').forEach((c) => c.classList.remove('drag-over'));
  }

  return { toggle, removeButtonAt, makeDraggable, cancelTouchDrag };
}
