'use strict';
// Folders on a phone-sized page against a real server: opening, nesting, the path, Back and the
// back gesture, the open folder kept across a reload, and editing inside folders (add, move in
// and out, swap within a level, edit a folder's face, delete a folder both ways) with the stored
// profiles checked after each step.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

const PHONE = { viewport: h.PHONE_PORTRAIT, isMobile: true, hasTouch: true };

function folder(id, position, folderContents, face = {}) {
  return Object.assign({ id, position, isFolder: true, folderContents }, face);
}

// Default (4 columns × 3 rows): Mail at 0, the folder Media at 1, a folder written by another tool
// (no name or icon) at 2. Media holds Play at 1, which shares its position with Media itself one
// level up, and the folder Sub at 2, which holds Deep at 1. Work has a folder of its own.
function deck() {
  const actions = ['Mail', 'Play', 'Deep', 'Spare'].map((name) => h.action(name.toLowerCase(), name, { command: 'true' }));
  const defaults = h.profile('default', 'Default', {
    rows: 3, columns: 4, actions,
    buttons: [
      h.button('b-mail', 0, 'mail'),
      folder('f-media', 1, ['b-play', 'f-sub'], { name: 'Media', icon: 'music.note', color: '#8b5cf6' }),
      folder('f-bare', 2, []),
      h.button('b-play', 1, 'play'),
      folder('f-sub', 2, ['b-deep'], { name: 'Sub' }),
      h.button('b-deep', 1, 'deep'),
    ],
  });
  const work = h.profile('work', 'Work', {
    rows: 3, columns: 4, actions: [h.action('spare', 'Spare', { command: 'true' })],
    buttons: [folder('f-tools', 0, ['b-spare'], { name: 'Tools' }), h.button('b-spare', 1, 'spare')],
  });
  return [defaults, work];
}

// What the grid shows, cell by cell: a button's label, "Back", a folder as "[name]", or null.
async function grid(page) {
  return page.$$eval('#grid .cell', (cells) => cells.map((c) => {
    if (c.hasAttribute('data-back')) return 'Back';
    const label = c.querySelector('.label');
    if (!label) return null;
    return c.classList.contains('folder') ? '[' + label.textContent + ']' : label.textContent;
  }));
}

async function trail(page) {
  if (await page.locator('#folderTrail').count() === 0) return [];
  return page.locator('#folderTrail .trail-part').allTextContents();
}

async function openFolder(page, name) {
  // Forced: in edit mode the cells wiggle.
  await page.locator('#grid .cell.folder', { hasText: name }).click({ force: true });
  await page.waitForFunction((n) => document.querySelector('#grid')?.getAttribute('aria-label') === n, name);
}

function stored(quindle, profileId = 'default') {
  const p = quindle.readProfiles().find((x) => x.id === profileId);
  const byId = Object.fromEntries(p.buttons.map((b) => [b.id, b]));
  // The folder holding each button (null on the top level), as the file says.
  const level = (id) => { const f = p.buttons.find((b) => b.isFolder && (b.folderContents || []).includes(id)); return f ? f.id : null; };
  return { profile: p, byId, level };
}

test('folders open in their own grid, nest, show their path and go back by Back, the path and the back gesture', async () => {
  const quindle = await h.Quindle.start({ profiles: deck() });
  try {
    const { page, log, context } = await h.newPage(browser, quindle, PHONE);
    // The top level shows only its own buttons; folders show their face and a badge.
    assert.deepEqual((await grid(page)).slice(0, 4), ['Mail', '[Media]', '[Folder]', null]);
    assert.equal(await h.cell(page, 1).getAttribute('aria-label'), 'Media, folder');
    assert.equal(await h.cell(page, 1).locator('.face .ms').textContent(), 'music_note');
    assert.equal(await h.cell(page, 2).getAttribute('aria-label'), 'Folder, folder');
    assert.equal(await h.cell(page, 2).locator('.face .ms').textContent(), 'folder');
    assert.equal(await page.locator('#grid .folder-badge').count(), 2);
    assert.deepEqual(await trail(page), []);

    await openFolder(page, 'Media');
    assert.deepEqual((await grid(page)).slice(0, 4), ['Back', 'Play', '[Sub]', null]);
    assert.equal(await h.cell(page, 0).getAttribute('aria-label'), 'Back to Default');
    assert.deepEqual(await trail(page), ['Default', 'Media']);
    assert.equal(await page.locator('#grid .cell').count(), 12, 'a folder has the profile\'s grid');

    // A button inside a folder runs its own action.
    const sent = log.sent.length;
    await h.cell(page, 1).click();
    assert.equal((await log.waitSent('execute', sent)).actionId, 'play');

    await openFolder(page, 'Sub');
    assert.deepEqual((await grid(page)).slice(0, 3), ['Back', 'Deep', null]);
    assert.deepEqual(await trail(page), ['Default', 'Media', 'Sub']);
    assert.equal(await h.cell(page, 0).getAttribute('aria-label'), 'Back to Media');
    assert.equal(await page.locator('#folderTrail [aria-current]').textContent(), 'Sub');

    // Back goes up one level, a part of the path straight there.
    await h.cell(page, 0).click();
    assert.deepEqual(await trail(page), ['Default', 'Media']);
    await openFolder(page, 'Sub');
    await page.locator('#folderTrail .trail-link', { hasText: 'Default' }).click();
    assert.deepEqual(await trail(page), []);
    assert.deepEqual((await grid(page)).slice(0, 3), ['Mail', '[Media]', '[Folder]']);

    // The phone's back gesture goes up one folder at a time and stays on the page.
    await openFolder(page, 'Media');
    await openFolder(page, 'Sub');
    await page.goBack();
    await page.waitForFunction(() => document.querySelector('#grid')?.getAttribute('aria-label') === 'Media');
    await page.goBack();
    await page.waitForFunction(() => document.querySelector('#grid')?.getAttribute('aria-label') === 'Default');
    assert.equal(new URL(page.url()).origin, new URL(quindle.url).origin);

    // Each profile keeps its own open folder, also across a reload.
    await openFolder(page, 'Media');
    await page.locator('#profileBar .profile-tab', { hasText: 'Work' }).click();
    assert.deepEqual((await grid(page)).slice(0, 2), ['[Tools]', null]);
    await openFolder(page, 'Tools');
    await page.reload();
    await h.waitForConnected(page);
    await page.waitForFunction(() => document.querySelector('#grid')?.getAttribute('aria-label') === 'Tools');
    assert.deepEqual((await grid(page)).slice(0, 2), ['Back', 'Spare']);
    await page.locator('#profileBar .profile-tab', { hasText: 'Default' }).click();
    assert.deepEqual(await trail(page), ['Default', 'Media']);
    assert.deepEqual(log.errors, []);
    await h.screenshot(page, 'folders-open-light');
    await context.close();
  } finally {
    await quindle.stop();
  }
});

// Each step: an action on the page, the message it must send, and what the stored file then says.
test('editing inside folders touches only the level on show: add, move in and out, swap, edit a folder, delete both ways', async () => {
  const quindle = await h.Quindle.start({ profiles: deck() });
  try {
    const { page, log, context } = await h.newPage(browser, quindle, PHONE);
    const step = async (type, act) => {
      const mark = log.mark();
      const sent = log.sent.length;
      await act();
      const message = await log.waitSent(type, sent);
      await log.waitReceived('sync', mark);
      return message;
    };
    await page.locator('#editButton').click();
    await openFolder(page, 'Media');

    // Add an existing action into the folder's free cell 3.
    let message = await step('addButton', async () => {
      await h.cell(page, 3).click();
      await page.locator('#actionList .list-item[data-action-id="mail"] .pick').click();
    });
    assert.deepEqual([message.folderId, message.position], ['f-media', 3]);
    let file = stored(quindle);
    const added = file.profile.buttons.find((b) => b.actionId === 'mail' && b.id !== 'b-mail');
    assert.equal(file.level(added.id), 'f-media');
    assert.equal(added.position, 3);
    assert.deepEqual((await grid(page)).slice(0, 4), ['Back', 'Play', '[Sub]', 'Mail']);

    // A new folder inside this one, from the Add dialog.
    message = await step('addFolder', async () => {
      await h.cell(page, 4).click();
      await page.locator('#tab-folder').click();
      await page.locator('#folderName').fill('Lights');
      await page.locator('#folderIcons [data-icon="lightbulb.fill"]').click();
      await page.locator('#folderSave').click();
    });
    assert.deepEqual([message.folderId, message.position, message.name, message.icon], ['f-media', 4, 'Lights', 'lightbulb.fill']);
    file = stored(quindle);
    const lights = file.profile.buttons.find((b) => b.isFolder && b.name === 'Lights');
    assert.equal(file.level(lights.id), 'f-media');
    assert.equal(await h.cell(page, 4).getAttribute('aria-label'), 'Lights, folder');

    // Its face edited through the pencil.
    message = await step('editFolder', async () => {
      await h.cell(page, 4).locator('.folder-edit-badge').click({ force: true });
      await page.locator('#folderName').fill('Lamps');
      await page.locator('#folderSave').click();
    });
    assert.equal(message.buttonId, lights.id);
    assert.equal(stored(quindle).byId[lights.id].name, 'Lamps');
    assert.equal(await h.cell(page, 4).getAttribute('aria-label'), 'Lamps, folder');

    // A swap inside the folder sends only this level; Media one level up keeps position 1.
    message = await step('updatePositions', () => h.touchDrag(page, h.cell(page, 1), h.cell(page, 5)));
    assert.equal(message.folderId, 'f-media');
    assert.deepEqual(message.buttons.map((b) => b.id).sort(), ['b-play', 'f-sub', added.id, lights.id].sort());
    file = stored(quindle);
    assert.deepEqual([file.byId['b-play'].position, file.byId['f-media'].position], [5, 1]);

    // Dragged onto Back: Play goes up to the top level's first free cell.
    message = await step('moveButton', () => h.touchDrag(page, h.cell(page, 5), h.cell(page, 0)));
    assert.deepEqual([message.buttonId, message.folderId, message.position], ['b-play', null, 3]);
    file = stored(quindle);
    assert.deepEqual([file.level('b-play'), file.byId['b-play'].position], [null, 3]);

    // Dragged onto a folder: Mail moves into Sub's first free cell.
    message = await step('moveButton', () => h.touchDrag(page, h.cell(page, 3), h.cell(page, 2)));
    assert.deepEqual([message.buttonId, message.folderId, message.position], [added.id, 'f-sub', 2]);
    assert.equal(stored(quindle).level(added.id), 'f-sub');
    assert.equal(await h.cell(page, 3).evaluate((c) => c.classList.contains('empty')), true);

    // An empty folder removed with its (no) buttons.
    await step('deleteButton', async () => {
      await h.cell(page, 4).locator('.delete-badge').click({ force: true });
      await page.locator('#askDialog [data-choice="delete"]').click();
    });
    assert.equal(stored(quindle).byId[lights.id], undefined);

    // Sub removed with "Move them up a level": Deep and Mail land in Media's free cells.
    message = await step('deleteButton', async () => {
      await h.cell(page, 2).locator('.delete-badge').click({ force: true });
      await page.locator('#askDialog [data-choice="moveUp"]').click();
    });
    assert.deepEqual([message.folderId, message.position, message.contents], ['f-media', 2, 'moveUp']);
    file = stored(quindle);
    assert.equal(file.byId['f-sub'], undefined);
    assert.deepEqual([file.level('b-deep'), file.level(added.id)], ['f-media', 'f-media']);
    await page.waitForFunction(() => document.querySelectorAll('#grid .cell.filled').length === 2);

    // A plain button removed here, at its cell in Media: whatever shares that cell one level up
    // (Media itself sits at 1 there) stays.
    const deepAt = file.byId['b-deep'].position;
    message = await step('deleteButton', async () => {
      await h.cell(page, deepAt).locator('.delete-badge').click({ force: true });
      await h.answer(page, true);
    });
    assert.deepEqual([message.folderId, message.position, message.contents], ['f-media', deepAt, undefined]);
    file = stored(quindle);
    assert.equal(file.byId['b-deep'], undefined);
    const kept = ['b-mail', 'f-media', 'f-bare', 'b-play', added.id];
    assert.deepEqual(kept.filter((id) => file.byId[id]), kept);

    // Media removed from the top level with its buttons: they go, the top level stays.
    await page.locator('#folderTrail .trail-link', { hasText: 'Default' }).click();
    message = await step('deleteButton', async () => {
      await h.cell(page, 1).locator('.delete-badge').click({ force: true });
      await page.locator('#askDialog [data-choice="delete"]').click();
    });
    assert.deepEqual([message.folderId, message.position, message.contents], [undefined, 1, 'delete']);
    file = stored(quindle);
    assert.deepEqual(['f-media', added.id].filter((id) => file.byId[id]), []);
    assert.deepEqual(['b-mail', 'f-bare', 'b-play'].filter((id) => file.byId[id]), ['b-mail', 'f-bare', 'b-play']);
    assert.deepEqual(log.errors, []);
    assert.deepEqual(log.receivedOf('error'), []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});
