'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

function positionsByAction(profile) {
  return Object.fromEntries(profile.buttons.map((b) => [b.actionId, b.position]));
}

async function enterEditMode(page) {
  await page.locator('#editButton').click();
  await page.locator('#deck.edit-mode').waitFor();
  assert.equal(await page.locator('#editButton').textContent(), 'Done');
  // Filled cells carry a delete badge and a drag handle; empty cells only become draggable.
  assert.equal(await page.locator('#grid .cell.filled .delete-badge').count(), 7);
  assert.equal(await page.locator('#grid .cell.filled .drag-handle').count(), 7);
  assert.equal(await page.locator('#grid .cell.empty .delete-badge').count(), 0);
}

test('mouse dragging in edit mode moves buttons and the snapshot shows the move', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    await enterEditMode(page);

    // A tap on a filled cell in edit mode runs nothing: it opens the button for editing.
    await h.cell(page, 0).click({ force: true });
    await page.locator('#editDialog').waitFor();
    assert.equal(await page.locator('#formName').inputValue(), 'Gmail');
    assert.equal(log.sentOf('execute').length, 0);
    await page.locator('#editDialog .icon-btn[aria-label="Close"]').click();
    assert.equal(await page.locator('#editDialog').count(), 0);

    // Filled onto empty: Gmail from 0 to 10.
    let mark = log.mark();
    let sent = log.sent.length;
    await h.cell(page, 0).dragTo(h.cell(page, 10), { force: true });
    const move = await log.waitSent('updatePositions', sent);
    assert.equal(move.profileId, 'default');
    assert.equal(move.buttons.length, 7, 'every button of the profile is sent');
    assert.equal(move.buttons.find((b) => b.position === 10) !== undefined, true);
    await log.waitReceived('positionsUpdated', mark);
    await log.waitReceived('sync', mark);
    assert.equal(await h.cell(page, 10).locator('.label').textContent(), 'Gmail');
    assert.equal(await h.cell(page, 0).evaluate((c) => c.classList.contains('empty')), true);
    assert.equal(positionsByAction(quindle.readProfiles()[0])['chrome-gmail'], 10);

    // Empty onto filled: the filled button (YouTube at 1) moves into the empty slot 0.
    mark = log.mark();
    sent = log.sent.length;
    await h.cell(page, 0).dragTo(h.cell(page, 1), { force: true });
    await log.waitSent('updatePositions', sent);
    await log.waitReceived('sync', mark);
    assert.equal(await h.cell(page, 0).locator('.label').textContent(), 'YouTube');
    assert.equal(positionsByAction(quindle.readProfiles()[0])['chrome-youtube'], 0);

    // Filled onto filled swaps the two.
    mark = log.mark();
    sent = log.sent.length;
    await h.cell(page, 2).dragTo(h.cell(page, 3), { force: true });
    await log.waitSent('updatePositions', sent);
    await log.waitReceived('sync', mark);
    assert.deepEqual((await h.cellLabels(page)).slice(2, 4), ['Volume Up', 'Toggle Terminal']);
    const swapped = positionsByAction(quindle.readProfiles()[0]);
    assert.deepEqual([swapped['system-volume-up'], swapped['vscode-terminal']], [2, 3]);

    // A drop on the source itself sends nothing.
    sent = log.sent.length;
    await h.cell(page, 2).dragTo(h.cell(page, 2), { force: true });
    await page.waitForTimeout(300);
    assert.equal(log.sent.length, sent, 'a drop on the source sends nothing');
    assert.deepEqual(log.errors, []);
    assert.equal(await page.locator('.cell.dragging, .cell.drag-over').count(), 0, 'marks are cleared');
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('touch dragging swaps two buttons and survives the snapshot', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, log, context } = await h.newPage(browser, quindle, {
      viewport: h.PHONE_PORTRAIT, isMobile: true, hasTouch: true,
    });
    await enterEditMode(page);
    const mark = log.mark();
    const sent = log.sent.length;
    await h.touchDrag(page, h.cell(page, 2), h.cell(page, 3));
    const move = await log.waitSent('updatePositions', sent);
    const byId = Object.fromEntries(move.buttons.map((b) => [b.id, b.position]));
    const stored = quindle.readProfiles()[0];
    const terminal = stored.buttons.find((b) => b.actionId === 'vscode-terminal');
    const volume = stored.buttons.find((b) => b.actionId === 'system-volume-up');
    assert.equal(byId[terminal.id], 3);
    assert.equal(byId[volume.id], 2);
    await log.waitReceived('sync', mark);
    assert.equal(await h.cell(page, 2).locator('.label').textContent(), 'Volume Up');
    assert.equal(await h.cell(page, 3).locator('.label').textContent(), 'Toggle Terminal');
    assert.equal(await page.locator('.touch-drag-image').count(), 0, 'the drag image is gone');
    await h.waitFor(() => positionsByAction(quindle.readProfiles()[0])['vscode-terminal'] === 3, { message: 'the stored move' });

    // A touch that ends on its own cell changes nothing.
    const moves = log.sentOf('updatePositions').length;
    await h.touchDrag(page, h.cell(page, 5), h.cell(page, 5), 2);
    await page.waitForTimeout(300);
    assert.equal(log.sentOf('updatePositions').length, moves);
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the delete badge asks first and removes the button only when confirmed', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    await enterEditMode(page);
    await h.cell(page, 5).locator('.delete-badge').click({ force: true });
    await h.answer(page, false);
    await page.waitForTimeout(300);
    assert.deepEqual(log.dialogs, ['Remove this button?']);
    assert.equal(log.sentOf('deleteButton').length, 0, 'declined: nothing sent');
    assert.equal(await h.cell(page, 5).locator('.label').textContent(), 'Mute');

    const mark = log.mark();
    await h.cell(page, 5).locator('.delete-badge').click({ force: true });
    await h.answer(page, true);
    const sent = await log.waitSent('deleteButton');
    assert.deepEqual(sent, { type: 'deleteButton', profileId: 'default', position: 5 });
    await log.waitReceived('buttonDeleted', mark);
    await log.waitReceived('sync', mark);
    assert.equal(await h.cell(page, 5).evaluate((c) => c.classList.contains('empty')), true);
    const stored = quindle.readProfiles()[0];
    assert.equal(stored.buttons.some((b) => b.position === 5), false);
    assert.equal(stored.actions.some((a) => a.id === 'system-mute'), true, 'the action itself stays');
    // Edit mode survives the snapshot.
    assert.equal(await page.locator('#editButton').textContent(), 'Done');
    await context.close();
  } finally {
    await quindle.stop();
  }
});
