// Where buttons sit on a profile's grid. Pure: no page access.

export function gridSize(profile) {
  const columns = Number.isInteger(profile.columns) && profile.columns > 0 ? profile.columns : 4;
  const rows = Number.isInteger(profile.rows) && profile.rows > 0 ? profile.rows : 3;
  return { columns, rows };
}

// One entry per cell, in position order: the button there and the action it runs, or nulls
// for an empty cell (also when the button names an action the profile does not hold).
export function deckCells(profile) {
  const { columns, rows } = gridSize(profile);
  const buttons = Array.isArray(profile.buttons) ? profile.buttons : [];
  const actions = Array.isArray(profile.actions) ? profile.actions : [];
  const cells = [];
  for (let position = 0; position < rows * columns; position++) {
    const button = buttons.find((b) => b && b.position === position) || null;
    const actionId = button && typeof button.actionId === 'string' ? button.actionId : null;
    const action = actionId !== null ? actions.find((a) => a && a.id === actionId) || null : null;
    cells.push(action ? { position, button, action } : { position, button: null, action: null });
  }
  return cells;
}

// Moves the button at `from` to `to`, swapping with one already there. Changes the buttons in
// place; false when neither cell holds a button (nothing to move).
export function swapPositions(buttons, from, to) {
  if (from === to) return false;
  const fromButton = buttons.find((b) => b.position === from);
  const toButton = buttons.find((b) => b.position === to);
  if (!fromButton && !toButton) return false;
  if (fromButton) fromButton.position = to;
  if (toButton) toButton.position = from;
  return true;
}

// Landscape draws square cells in a fixed 5 by 4 template: the largest square that fits the free
// area with its gaps, never under 24 px. Null while the area has no size yet.
export function landscapeCellSize(width, height, gap) {
  if (width <= 0 || height <= 0) return null;
  return Math.max(24, Math.floor(Math.min((height - 3 * gap) / 4, (width - 4 * gap) / 5)));
}
