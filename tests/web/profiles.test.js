'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

const tabNames = (page) => page.locator('#profileBar .profile-tab:not(.manage-tab)').allTextContents();
const rowNames = (page) => page.locator('#profileList .pm-name').evaluateAll((fields) => fields.map((f) => f.value));
const storedNames = (quindle) => quindle.readProfiles().map((p) => p.name);

function threeProfiles() {
  return [h.profile('a', 'Alpha'), h.profile('b', 'Beta'), h.profile('c', 'Gamma')];
}

test('the profile manager creates, renames, reorders and deletes profiles', async () => {
  const quindle = await h.Quindle.start({ profiles: threeProfiles() });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    // The page's in-page questions, as the browser's dialogs were recorded: type, message, default.
    const asked = () => log.questions.map((q) => q.type + ':' + q.message + (q.defaultValue ? '=' + q.defaultValue : ''));
    await page.locator('#profileBar .manage-tab').click();
    await page.locator('#profileManager').waitFor();
    assert.deepEqual(await rowNames(page), ['Alpha', 'Beta', 'Gamma']);
    assert.equal(await page.locator('#profileList .pm-row.active .pm-name').inputValue(), 'Alpha');

    // Create: the reply makes the new profile active once the snapshot holds it.
    let mark = log.mark();
    await page.locator('#addProfile').click();
    await h.answer(page, '  Work  ');
    assert.deepEqual(asked(), ['prompt:New profile name:=New Profile']);
    assert.deepEqual(log.sentOf('createProfile'), [{ type: 'createProfile', name: 'Work' }]);
    const created = await log.waitReceived('profileCreated', mark);
    await page.locator('#profileBar .profile-tab.active', { hasText: 'Work' }).waitFor();
    assert.equal((await page.locator('#profileBar .profile-tab.active').textContent()), 'Work');
    assert.equal(await page.locator('#grid .cell.empty').count(), 20, 'a new profile is 5 by 4 and empty');
    assert.deepEqual(await rowNames(page), ['Alpha', 'Beta', 'Gamma', 'Work']);
    assert.equal(quindle.readProfiles()[3].id, created.profileId);

    // A cancelled or blank prompt sends nothing.
    await page.locator('#addProfile').click();
    await h.answer(page, false);
    await page.locator('#addProfile').click();
    await h.answer(page, '   ');
    assert.equal(log.sentOf('createProfile').length, 1);

    // Rename with Enter; blank names and unchanged names send nothing.
    const beta = page.locator('#profileList .pm-row[data-profile-id="b"] .pm-name');
    await beta.fill('   ');
    await beta.press('Enter');
    await beta.fill('Beta ');
    await beta.press('Enter');
    assert.equal(log.sentOf('renameProfile').length, 0);
    mark = log.mark();
    await beta.fill('Office');
    await beta.press('Enter');
    assert.deepEqual(log.sentOf('renameProfile'), [{ type: 'renameProfile', profileId: 'b', name: 'Office' }]);
    await log.waitReceived('sync', mark);
    assert.deepEqual(await tabNames(page), ['Alpha', 'Office', 'Gamma', 'Work']);
    assert.deepEqual(storedNames(quindle), ['Alpha', 'Office', 'Gamma', 'Work']);

    // Reorder: the first row dropped on the third gives second, third, first.
    mark = log.mark();
    await page.locator('#profileList .pm-row[data-profile-id="a"] .pm-handle')
      .dragTo(page.locator('#profileList .pm-row[data-profile-id="c"]'));
    assert.deepEqual(log.sentOf('reorderProfiles').at(-1).profileIds, ['b', 'c', 'a', created.profileId]);
    await log.waitReceived('sync', mark);
    assert.deepEqual(await rowNames(page), ['Office', 'Gamma', 'Alpha', 'Work']);
    assert.deepEqual(await tabNames(page), ['Office', 'Gamma', 'Alpha', 'Work']);
    assert.deepEqual(storedNames(quindle), ['Office', 'Gamma', 'Alpha', 'Work']);

    // Delete the active profile (Work): declined first, then confirmed; the first one takes over.
    const work = page.locator('#profileList .pm-row.active .pm-delete');
    await work.click();
    await h.answer(page, false);
    assert.equal(log.sentOf('deleteProfile').length, 0);
    mark = log.mark();
    await work.click();
    await h.answer(page, true);
    assert.deepEqual(log.sentOf('deleteProfile'), [{ type: 'deleteProfile', profileId: created.profileId }]);
    assert.equal(asked().at(-1), 'confirm:Delete this profile and all its buttons?');
    await log.waitReceived('sync', mark);
    assert.equal(await page.locator('#profileBar .profile-tab.active').textContent(), 'Office');
    assert.deepEqual(storedNames(quindle), ['Office', 'Gamma', 'Alpha']);

    // Down to one profile, its delete button is disabled.
    await page.locator('#profileList .pm-row[data-profile-id="c"] .pm-delete').click();
    await h.answer(page, true);
    await page.locator('#profileList .pm-row[data-profile-id="a"] .pm-delete').click();
    await h.answer(page, true);
    await h.waitFor(() => quindle.readProfiles().length === 1, { message: 'one stored profile' });
    assert.equal(await page.locator('#profileList .pm-delete').isDisabled(), true);

    // A tap outside the card closes the manager.
    await page.mouse.click(5, 5);
    assert.equal(await page.locator('#profileManager').count(), 0);
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('a second page sees every change live', async () => {
  const quindle = await h.Quindle.start({
    profiles: [
      h.profile('a', 'Alpha', {
        actions: [h.action('x', 'Run X', { command: 'true' })],
        buttons: [h.button('B1', 0, 'x')],
      }),
      h.profile('b', 'Beta'),
    ],
  });
  try {
    const one = await h.newPage(browser, quindle);
    const two = await h.newPage(browser, quindle);
    const seen = async (check, message) => h.waitFor(check, { message: 'page two: ' + message });

    // Deck edits.
    await one.page.locator('#editButton').click();
    await h.cell(one.page, 0).dragTo(h.cell(one.page, 5), { force: true });
    await seen(async () => (await h.cell(two.page, 5).locator('.label').count()) === 1, 'the moved button');
    await h.cell(one.page, 5).locator('.delete-badge').click({ force: true });
    await h.answer(one.page, true);
    await seen(() => h.cell(two.page, 5).evaluate((c) => c.classList.contains('empty')), 'the deleted button');
    await one.page.locator('#editButton').click();
    await h.cell(one.page, 2).click();
    await one.page.locator('.tab[data-tab="existing"]').click();
    await one.page.locator('#actionList .pick', { hasText: 'Run X' }).click();
    await seen(async () => (await h.cell(two.page, 2).locator('.label').textContent().catch(() => null)) === 'Run X', 'the added button');

    // Profile edits.
    await one.page.locator('#profileBar .manage-tab').click();
    await one.page.locator('#addProfile').click();
    await h.answer(one.page, 'Shared');
    await seen(async () => (await tabNames(two.page)).join() === 'Alpha,Beta,Shared', 'the created profile');
    const beta = one.page.locator('#profileList .pm-row[data-profile-id="b"] .pm-name');
    await beta.fill('Renamed');
    await beta.press('Enter');
    await seen(async () => (await tabNames(two.page)).join() === 'Alpha,Renamed,Shared', 'the renamed profile');
    await one.page.locator('#profileList .pm-row[data-profile-id="a"] .pm-handle')
      .dragTo(one.page.locator('#profileList .pm-row[data-profile-id="b"]'));
    await seen(async () => (await tabNames(two.page)).join() === 'Renamed,Alpha,Shared', 'the new order');
    await one.page.locator('#profileList .pm-row[data-profile-id="b"] .pm-delete').click();
    await h.answer(one.page, true);
    await seen(async () => (await tabNames(two.page)).join() === 'Alpha,Shared', 'the deleted profile');
    // Page two kept showing its own active profile all along.
    assert.equal(await two.page.locator('#profileBar .profile-tab.active').textContent(), 'Alpha');
    assert.deepEqual(one.log.errors, []);
    assert.deepEqual(two.log.errors, []);
    await one.context.close();
    await two.context.close();
  } finally {
    await quindle.stop();
  }
});

test('a rename typed while another client changes the profiles is kept and committed', async () => {
  const quindle = await h.Quindle.start({ profiles: threeProfiles() });
  try {
    const one = await h.newPage(browser, quindle);
    const two = await h.newPage(browser, quindle);
    await one.page.locator('#profileBar .manage-tab').click();
    const gamma = one.page.locator('#profileList .pm-row[data-profile-id="c"] .pm-name');
    await gamma.click();
    await gamma.fill('Typed');

    await two.page.locator('#profileBar .manage-tab').click();
    const alpha = two.page.locator('#profileList .pm-row[data-profile-id="a"] .pm-name');
    await alpha.fill('Changed Elsewhere');
    await alpha.press('Enter');
    // Page one redraws its open manager from the snapshot without losing the edit in progress.
    await h.waitFor(async () => (await rowNames(one.page))[0] === 'Changed Elsewhere', { message: 'the redraw on page one' });
    assert.equal(await gamma.inputValue(), 'Typed');
    assert.equal(await gamma.evaluate((f) => f === document.activeElement), true, 'the field keeps the focus');
    assert.equal(one.log.sentOf('renameProfile').length, 0, 'nothing committed before Enter');

    await gamma.press('Enter');
    assert.deepEqual(one.log.sentOf('renameProfile'), [{ type: 'renameProfile', profileId: 'c', name: 'Typed' }]);
    await h.waitFor(() => storedNames(quindle).join() === 'Changed Elsewhere,Beta,Typed', { message: 'both renames stored' });
    await one.context.close();
    await two.context.close();
  } finally {
    await quindle.stop();
  }
});
