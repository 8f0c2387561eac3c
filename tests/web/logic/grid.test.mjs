// Grid placement: which button sits in which cell, moves and swaps, and the landscape cell size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { levelCells } from '../../../src/webclient/app/folder-levels.js';
import { gridSize, landscapeCellSize, swapPositions } from '../../../src/webclient/app/logic.js';

const a = { id: 'a', name: 'A' };
const b = { id: 'b', name: 'B' };

test('grid size falls back to 4 by 3 for missing or invalid sizes', () => {
  const cases = [
    [{ columns: 5, rows: 4 }, { columns: 5, rows: 4 }],
    [{}, { columns: 4, rows: 3 }],
    [{ columns: 0, rows: -1 }, { columns: 4, rows: 3 }],
    [{ columns: 2.5, rows: '3' }, { columns: 4, rows: 3 }],
  ];
  for (const [profile, size] of cases) assert.deepEqual(gridSize(profile), size);
});

test('cells hold the button at their position and its action; dangling or outside buttons leave cells empty', () => {
  const profile = {
    columns: 2, rows: 2, actions: [a, b, null],
    buttons: [
      { id: 'B1', position: 3, actionId: 'a' },
      { id: 'B2', position: 0, actionId: 'missing' }, // its action is gone
      { id: 'B3', position: 9, actionId: 'b' }, // beyond the grid
      { id: 'B4', position: 1 }, // no action at all
      null,
    ],
  };
  const cells = levelCells(profile, null);
  assert.deepEqual(cells.map((c) => c.position), [0, 1, 2, 3]);
  assert.deepEqual(cells.map((c) => (c.action ? c.action.id : null)), [null, null, null, 'a']);
  assert.equal(cells[3].button.id, 'B1');
  assert.equal(cells[0].button, null, 'an empty cell carries no button');
  assert.equal(levelCells({ columns: 1, rows: 1, buttons: 'nonsense', actions: {} }, null).length, 1);
});

test('moving a button swaps it with the one at the target, or moves it into an empty cell', () => {
  const cases = [
    { name: 'filled onto filled', from: 0, to: 1, before: [0, 1], after: [1, 0], moved: true },
    { name: 'filled onto empty', from: 0, to: 5, before: [0, 1], after: [5, 1], moved: true },
    { name: 'empty onto filled', from: 5, to: 1, before: [0, 1], after: [0, 5], moved: true },
    { name: 'empty onto empty', from: 5, to: 6, before: [0, 1], after: [0, 1], moved: false },
    { name: 'onto itself', from: 1, to: 1, before: [0, 1], after: [0, 1], moved: false },
  ];
  for (const c of cases) {
    const buttons = c.before.map((position, i) => ({ id: 'B' + i, position }));
    assert.equal(swapPositions(buttons, c.from, c.to), c.moved, c.name);
    assert.deepEqual(buttons.map((x) => x.position), c.after, c.name);
  }
});

test('landscape cells are the largest squares of a 5 by 4 grid, at least 24 px', () => {
  assert.equal(landscapeCellSize(844, 300, 8), 69); // height-bound: (300 - 24) / 4
  assert.equal(landscapeCellSize(300, 800, 8), 53); // width-bound: (300 - 32) / 5 = 53.6
  assert.equal(landscapeCellSize(100, 60, 8), 24);
  assert.equal(landscapeCellSize(0, 300, 8), null);
  assert.equal(landscapeCellSize(500, 0, 8), null);
});
