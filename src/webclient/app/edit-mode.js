// Edit mode of the deck: removing buttons and folders, and moving them by mouse or touch drag
// within the level on show, into a folder (dropped on it) or up a level (dropped on Back). Whether
// the deck is in edit mode is the store's; a change to the profile on show is told to the store,
// which has the deck drawn again. Every message names the level it edits, so a button in another
// folder at the same cell is never touched.
import { isOpen, notConnected, send } from './connection.js';
import { atLevel, firstFreeCell, folderFace, levelButtons, parentOf } from './folder-levels.js';
import { currentFolder } from './folders.js';
import { DEFAULT_COLOR, swapPositions, visibleText } from './logic.js';
import { activeProfile, changed, isEditing, setEditing, subscribe } from './store.js';
import { askChoice, askConfirm, cellPosition, h, haptic, toast, vibrate } from './ui.js';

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

  // A button goes at once; a folder asks what happens to what it holds, and the computer's
  // snapshot shows the result.
  async function removeButtonAt(position) {
    if (!isOpen()) {
      notConnected();
      return;
    }
    const folderId = currentFolder();
    const start = activeProfile();
    const target = start ? levelButtons(start, folderId).find((b) => b.position === position) : null;
    if (target && target.isFolder === true) {
      const name = visibleText(folderFace(target).name);
      const contents = await askChoice('Remove the folder "' + name + '"? What happens to the buttons in it?', [
        { value: 'moveUp', label: 'Move them up a level' },
        { value: 'delete', label: 'Delete its buttons too', danger: true },
      ]);
      const profile = activeProfile();
      if (contents === null || !profile || !isOpen()) return;
      send(atLevel({ type: 'deleteButton', profileId: profile.id, position, contents }, folderId));
      haptic('heavy');
      return;
    }
    if (!(await askConfirm('Remove this button?', { confirmLabel: 'Remove', danger: true }))) return;
    const profile = activeProfile();
    if (!profile || !isOpen()) return;
    const gone = levelButtons(profile, folderId).find((b) => b.position === position);
    profile.buttons = (Array.isArray(profile.buttons) ? profile.buttons : []).filter((b) => b !== gone);
    send(atLevel({ type: 'deleteButton', profileId: profile.id, position }, folderId));
    changed('buttons');
    haptic('heavy');
  }

  // Swaps two cells of the level on show.
  function moveButton(from, to) {
    const profile = activeProfile();
    if (!profile || from === to) return;
    if (!isOpen()) {
      notConnected();
      return;
    }
    const folderId = currentFolder();
    const buttons = levelButtons(profile, folderId);
    if (!swapPositions(buttons, from, to)) return;
    send(atLevel({
      type: 'updatePositions',
      profileId: profile.id,
      buttons: buttons.map((b) => ({ id: b.id, position: b.position })),
    }, folderId));
    changed('buttons');
    haptic('medium');
  }

  // Moves the button at `from` of the level on show into another level's first free cell: a
  // folder on the same level or the parent, so never into the mover itself or below it.
  function moveToLevel(from, folderId, fullMessage) {
    const profile = activeProfile();
    if (!profile) return;
    if (!isOpen()) {
      notConnected();
      return;
    }
    const mover = levelButtons(profile, currentFolder()).find((b) => b.position === from);
    if (!mover || mover.id === folderId) return;
    const position = firstFreeCell(profile, folderId);
    if (position === null) {
      toast(fullMessage, 'error');
      return;
    }
    send({ type: 'moveButton', profileId: profile.id, buttonId: mover.id, folderId, position });
    haptic('medium');
  }

  // A drop of the cell at `from` on `target`: onto Back moves it up a level, onto another folder
  // moves it in, onto any other cell swaps the two.
  function dropOn(from, target) {
    const to = cellPosition(target);
    if (!Number.isInteger(from) || !Number.isInteger(to) || from === to) return;
    const profile = activeProfile();
    if (!profile) return;
    if (target.hasAttribute('data-back')) {
      const folder = currentFolder();
      if (folder !== null) moveToLevel(from, parentOf(profile, folder), 'No free cell one level up');
    } else if (target.dataset.folderId) {
      moveToLevel(from, target.dataset.folderId, 'The folder is full');
    } else {
      moveButton(from, to);
    }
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
    cell.addEventListener('dragend', () => {
      dragSourceCell = null;
      clearDragMarks();
    });
    makeDropTarget(cell);

    cell.addEventListener('touchstart', (e) => onCellTouchStart(e, cell), { passive: true });
    cell.addEventListener('touchmove', onCellTouchMove, { passive: false });
    cell.addEventListener('touchend', onCellTouchEnd);
    cell.addEventListener('touchcancel', cancelTouchDrag);
  }

  // A cell a dragged button may be dropped on (every cell; Back only takes drops).
  function makeDropTarget(cell) {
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
      clearDragMarks();
      dragSourceCell = null;
      dropOn(from, cell);
    });
  }

  function cellAt(x, y) {
    const el = document.elementFromPoint(x, y);
    return el ? el.closest('.cell') : null;
  }

  function onCellTouchStart(e, cell) {
    if (!isEditing() || e.touches.length !== 1) return;
    if (e.target.closest && e.target.closest('.delete-badge, .folder-edit-badge')) return;
    cancelTouchDrag();
    const touch = e.touches[0];
    const rect = cell.getBoundingClientRect();
    const size = Math.min(rect.width, rect.height, 80);
    const image = h('div', { class: 'touch-drag-image' });
    const icon = cell.querySelector('.face .ms, .face .custom-icon');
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
    dropOn(drag.from, target);
  }

  function cancelTouchDrag() {
    if (touchDrag) touchDrag.cell.classList.remove('dragging');
    touchDrag = null;
    document.querySelectorAll('.touch-drag-image').forEach((el) => el.remove());
    document.querySelectorAll('.cell.drag-over').forEach((c) => c.classList.remove('drag-over'));
  }

  return { toggle, removeButtonAt, makeDraggable, makeDropTarget, cancelTouchDrag };
}
