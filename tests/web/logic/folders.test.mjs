// The levels of a deck with folders: which buttons each level shows and where, the path to a
// folder, free cells, a folder's face, and stale data (cycles, a button two folders list).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FOLDER_COLOR, firstFreeCell, folderFace, folderPath, levelCells, parentOf, shownFolder } from '../../../src/webclient/app/folder-levels.js';

const folder = (id, position, folderContents, face = {}) => Object.assign({ id, position, isFolder: true, folderContents }, face);
const button = (id, position, actionId) => ({ id, position, isFolder: false, actionId });

// 2 × 3 grid. Top: a at 0, folder F at 1. F: b at 1 (same cell as F one level up), folder G at 2.
// G: c at 1 and d at 4 (free on the top level). The action of "ghost" is not in the profile.
function profile(extra = []) {
  return {
    rows: 2, columns: 3,
    actions: [{ id: 'A' }, { id: 'B' }, { id: 'C' }],
    buttons: [button('a', 0, 'A'), folder('F', 1, ['b', 'G']), button('b', 1, 'B'), folder('G', 2, ['c', 'ghost', 'd']), button('c', 1, 'C'), button('ghost', 3, 'nothing'), button('d', 4, 'A')].concat(extra),
  };
}

// A level as one short word per cell: an id, "<" for Back, "[id]" for a folder, "." for empty.
const shape = (p, folderId = null) => levelCells(p, folderId).map((c) => (c.back ? '<' : c.folder ? '[' + c.button.id + ']' : c.button ? c.button.id : '.')).join(' ');

test('each level shows its own buttons at their positions, a folder\'s cell 0 is Back', () => {
  const p = profile();
  assert.equal(shape(p), 'a [F] . . . .');
  assert.equal(shape(p, 'F'), '< b [G] . . .');
  assert.equal(shape(p, 'G'), '< c . . d .', 'a button without its action is an empty cell');
  assert.equal(shape(p, 'missing'), '< . . . . .');
  assert.deepEqual(levelCells(p, 'F')[1].action, { id: 'B' });
});

test('stale data: the first folder in the list wins a button, a cycle ends the path, a folder is never its own parent', () => {
  // H (after F in the list) also claims b; F lists itself; G lists F, closing a cycle F → G → F.
  const p = profile([folder('H', 2, ['b'])]);
  p.buttons[1].folderContents.push('F');
  p.buttons[3].folderContents.push('F');
  assert.equal(parentOf(p, 'b'), 'F');
  assert.equal(parentOf(p, 'F'), 'G');
  assert.equal(shape(p, 'H'), '< . . . . .');
  const path = folderPath(p, 'G').map((f) => f.id);
  assert.deepEqual(path, ['F', 'G']);
});

test('the path to a folder and the folder shown for a remembered id', () => {
  const p = profile();
  assert.deepEqual(folderPath(p, 'G').map((f) => f.id), ['F', 'G']);
  assert.deepEqual(folderPath(p, null), []);
  assert.deepEqual([shownFolder(p, 'G'), shownFolder(p, 'a'), shownFolder(p, 'gone'), shownFolder(p, null)], ['G', null, null, null]);
});

test('the first free cell skips Back and taken cells, and is null on a full level', () => {
  const p = profile();
  assert.deepEqual([firstFreeCell(p, null), firstFreeCell(p, 'F'), firstFreeCell(p, 'G')], [2, 3, 2]);
  const full = profile(['x1', 'x2', 'x3', 'x4'].map((id, i) => button(id, i + 2, 'A')));
  assert.equal(firstFreeCell(full, null), null);
  const empty = { buttons: [folder('E', 0, [])] };
  assert.equal(firstFreeCell(empty, 'E'), 1, 'the default grid is 4 × 3');
});

test('a folder shows its own face, or "Folder", the folder glyph and grey when it has none', () => {
  assert.deepEqual(folderFace(folder('F', 1, [], { name: 'Media', icon: 'music.note', color: '#8b5cf6' })), { name: 'Media', icon: 'music.note', color: '#8b5cf6' });
  assert.deepEqual(folderFace(folder('F', 1, [])), { name: 'Folder', icon: 'folder', color: FOLDER_COLOR });
  assert.deepEqual(folderFace(folder('F', 1, [], { name: '  ', icon: '', color: 'red' })), { name: 'Folder', icon: 'folder', color: FOLDER_COLOR });
});
