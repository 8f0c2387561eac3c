'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./lib/harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

function storedAt(quindle, position, profileIndex = 0) {
  const profile = quindle.readProfiles()[profileIndex];
  const button = profile.buttons.find((b) => b.position === position);
  return button ? profile.actions.find((a) => a.id === button.actionId) : undefined;
}

test('the Actions tab puts an existing action on an empty cell', async () => {
  const quindle = await h.Quindle.start({
    profiles: [
      h.profile('p1', 'Main', { rows: 3, columns: 4 }),
      h.profile('p2', 'Other', {
        actions: [h.action('elsewhere', 'Elsewhere', { command: 'true', color: '#FF9500' }), h.action('second', 'Second', { command: 'true' })],
        buttons: [h.button('B1', 0, 'elsewhere')],
      }),
    ],
  });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    assert.equal(await page.locator('#grid .cell').count(), 12);
    await h.cell(page, 6).click();
    await page.locator('#marketplaceDialog').waitFor();
    assert.equal(await page.locator('.tab.active').getAttribute('data-tab'), 'existing', 'the dialog opens on Actions');
    assert.ok(log.sentOf('getMarketplace').length >= 1, 'opening asks for the action list');

    await page.locator('.tab[data-tab="existing"]').click();
    await page.locator('#actionList .list-item').nth(1).waitFor();
    assert.deepEqual(await page.locator('#actionList .item-name').allTextContents(), ['Elsewhere', 'Second']);
    assert.deepEqual(await page.locator('#actionList .item-type').allTextContents(), ['shell', 'shell']);

    await page.locator('#actionSearch').fill('SEC');
    assert.deepEqual(await page.locator('#actionList .item-name').allTextContents(), ['Second']);
    await page.locator('#actionSearch').fill('nothing like it');
    assert.deepEqual(await page.locator('#actionList .empty-state div').allTextContents(),
      ['No buttons available.', 'Create buttons on your computer first!']);
    await page.locator('#actionSearch').fill('');

    const mark = log.mark();
    await page.locator('#actionList .list-item', { hasText: 'Elsewhere' }).locator('.pick').click();
    assert.deepEqual(log.sentOf('addButton'), [{ type: 'addButton', profileId: 'p1', position: 6, actionId: 'elsewhere' }]);
    assert.equal(await page.locator('#marketplaceDialog').count(), 0, 'the dialog closes');
    await log.waitReceived('sync', mark);
    assert.equal(await h.cell(page, 6).locator('.label').textContent(), 'Elsewhere');
    assert.equal(storedAt(quindle, 6).name, 'Elsewhere');

    // Every opening starts on Actions again.
    await h.cell(page, 7).click();
    assert.equal(await page.locator('.tab.active').getAttribute('data-tab'), 'existing');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('a chain of two actions is saved and runs both', async () => {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-web-out-'));
  const first = path.join(outDir, 'first.txt');
  const second = path.join(outDir, 'second.txt');
  const quindle = await h.Quindle.start({
    profiles: [h.profile('p1', 'Main', {
      rows: 3, columns: 4,
      actions: [
        h.action('one', 'Write One', { command: 'echo one > "' + first + '"' }),
        h.action('two', 'Write Two', { command: 'echo two > "' + second + '"' }),
      ],
    })],
  });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    await h.cell(page, 4).click();
    await page.locator('.tab[data-tab="chain"]').click();
    await page.locator('#chainAvailable .avail-item').nth(1).waitFor();
    assert.equal(await page.locator('#chainCounter').textContent(), '0/10');
    assert.equal(await page.locator('#chainSave').isDisabled(), true);

    await page.locator('#chainAvailable .avail-item', { hasText: 'Write One' }).click();
    assert.equal(await page.locator('#chainSave').isDisabled(), true, 'one action is no chain');
    await page.locator('#chainAvailable .avail-item', { hasText: 'Write Two' }).click();
    assert.equal(await page.locator('#chainCounter').textContent(), '2/10');
    assert.deepEqual(await page.locator('#chainSelected .item-name').allTextContents(), ['Write One', 'Write Two']);
    await page.locator('#chainName').fill('  Both Files  ');

    const mark = log.mark();
    await page.locator('#chainSave').click();
    assert.deepEqual(log.sentOf('saveAction'), [{
      type: 'saveAction', profileId: 'p1', position: 4,
      action: { name: 'Both Files', icon: 'link', color: '#8b5cf6', type: 'chain', actionIds: ['one', 'two'] },
    }]);
    await log.waitReceived('sync', mark);
    const stored = storedAt(quindle, 4);
    assert.equal(stored.type, 'multi');
    assert.deepEqual(stored.actions, ['one', 'two']);

    await h.cell(page, 4).click();
    const result = await log.waitReceived('result', mark);
    assert.equal(result.success, true, JSON.stringify(result));
    assert.equal(fs.readFileSync(first, 'utf8'), 'one\n');
    assert.equal(fs.readFileSync(second, 'utf8'), 'two\n');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
    fs.rmSync(outDir, { recursive: true, force: true });
  }
});

test('the chain builder takes the same action repeatedly, up to ten', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context } = await h.newPage(browser, quindle);
    await h.cell(page, 12).click();
    await page.locator('.tab[data-tab="chain"]').click();
    const mute = page.locator('#chainAvailable .avail-item', { hasText: 'Mute' });
    await mute.waitFor();
    for (let i = 0; i < 11; i++) await mute.click({ force: true });
    assert.equal(await page.locator('#chainCounter').textContent(), '10/10');
    assert.equal(await page.locator('#chainSelected .chain-row').count(), 10);
    assert.equal(await mute.isDisabled(), true);
    await page.locator('#chainSelected .chain-row').first().locator('.item-delete').click();
    assert.equal(await page.locator('#chainCounter').textContent(), '9/10');
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the Shortcut tab captures a key, names Ctrl+C after its keys and saves cmd+c', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    await h.cell(page, 8).click();
    await page.locator('.tab[data-tab="shortcut"]').click();
    assert.equal(await page.locator('#comboPlaceholder').textContent(), 'Select modifiers and key');
    assert.equal(await page.locator('#shortcutContinue').isDisabled(), true);
    await page.locator('.mod-toggle[data-modifier="cmd"]').click();

    await page.locator('#recordKey').click();
    await page.locator('#shortcutCapture').waitFor();
    assert.equal(await page.locator('#captureUse').isDisabled(), true);
    await page.keyboard.press('Shift');
    assert.equal(await page.locator('#captureUse').isDisabled(), true, 'a modifier alone keeps waiting');
    await page.keyboard.press('c');
    assert.deepEqual(await page.locator('#shortcutCapture .key-badge').allTextContents(), ['Ctrl', 'C']);
    await page.locator('#captureUse').click();

    await page.locator('#shortcutPreview').waitFor();
    assert.equal(await page.locator('#shortcutName').inputValue(), 'Ctrl+C');
    await page.locator('.swatch[data-color="#34C759"]').click();
    await page.locator('.glyph-choice[data-glyph="content_copy"]').click();
    // With the field cleared the proposed name is saved.
    await page.locator('#shortcutName').fill('');
    const mark = log.mark();
    await page.locator('#shortcutSave').click();
    assert.deepEqual(log.sentOf('saveAction'), [{
      type: 'saveAction', profileId: 'default', position: 8,
      action: { name: 'Ctrl+C', icon: 'content_copy', color: '#34C759', type: 'keyboard', keyCombo: 'cmd+c' },
    }]);
    await log.waitReceived('sync', mark);
    assert.equal(await h.cell(page, 8).locator('.label').textContent(), 'Ctrl+C');
    assert.equal(await h.cell(page, 8).locator('.ms').first().textContent(), 'content_copy', 'the chosen icon is drawn');
    const stored = storedAt(quindle, 8);
    assert.equal(stored.type, 'keyboard');
    assert.equal(stored.keyCombo, 'cmd+c');

    // Closing resets the builder: the next opening starts without modifiers or key.
    await h.cell(page, 9).click();
    assert.equal(await page.locator('.mod-toggle.on').count(), 0);
    await page.locator('.tab[data-tab="shortcut"]').click();
    assert.equal(await page.locator('.mod-toggle.on').count(), 0);
    assert.equal(await page.locator('#recordKey').textContent(), 'Press to Record Key');
    assert.equal(await page.locator('#pickKey').textContent(), 'keyboardChoose Key');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('shortcut names and key labels use the Linux names of the keys', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context } = await h.newPage(browser, quindle);
    const names = await page.evaluate(async () => ['cmd+c', 'cmd+shift+z', 'control+alt+delete', 'option+f4', 'super+return',
      '\u2318+\u21e7+t', 'shift+escape', 'playpause', 'meta+space', 'cmd+up'].map((window.quindleModules['logic.js']).comboLabel));
    assert.deepEqual(names, ['Ctrl+C', 'Ctrl+Shift+Z', 'Ctrl+Alt+Backspace', 'Alt+F4', 'Super+Enter', 'Ctrl+Shift+T',
      'Shift+Esc', 'Play/Pause', 'Super+Space', 'Ctrl+Up']);
    const keys = await page.evaluate(async () => { const { keyNameForCode } = window.quindleModules['logic.js']; return ['KeyA', 'Digit7', 'Numpad3', 'NumpadEnter', 'NumpadAdd', 'F1', 'F12', 'Space',
      'Enter', 'Backspace', 'ArrowLeft', 'Minus', 'Quote', 'Slash', 'Escape', 'Tab', 'IntlBackslash'].map((code) => keyNameForCode(code)); });
    assert.deepEqual(keys, ['a', '7', '3', 'return', 'add', 'f1', 'f12', 'space', 'return', 'delete', 'left', '-', "'", '/',
      'escape', 'tab', 'intlbackslash']);
    // A key badge shows the key's label.
    const badges = await page.evaluate(async () => ['cmd', 'command', 'shift', 'alt', 'option', 'ctrl', 'control', 'f4', 'return']
      .map((window.quindleModules['logic.js']).keyLabel));
    assert.deepEqual(badges, ['Ctrl', 'Ctrl', 'Shift', 'Alt', 'Alt', 'Ctrl', 'Ctrl', 'F4', 'Enter']);
    assert.deepEqual(await page.evaluate(async () => (window.quindleModules['logic.js']).MODIFIERS.map((m) => m.label)), ['Ctrl', 'Alt', 'Shift', 'Super']);

    // Numpad Enter through a real key press, and a key from the drop-down.
    await h.cell(page, 10).click();
    await page.locator('.tab[data-tab="shortcut"]').click();
    await page.locator('#recordKey').click();
    await page.keyboard.press('NumpadEnter');
    assert.deepEqual(await page.locator('#shortcutCapture .key-badge').allTextContents(), ['Enter']);
    await page.locator('#captureCancel').click();
    await page.locator('.mod-toggle[data-modifier="cmd"]').click();
    await page.locator('.mod-toggle[data-modifier="shift"]').click();
    await page.locator('#commonKey').selectOption('4');
    assert.deepEqual(await page.locator('#shortcutInput .key-badge').allTextContents(), ['Ctrl', 'Shift', '4']);
    await page.locator('#shortcutContinue').click();
    assert.equal(await page.locator('#shortcutName').inputValue(), 'Ctrl+Shift+4');
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('deleting from the action list asks first and removes the action everywhere', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    await h.cell(page, 15).click();
    await page.locator('.tab[data-tab="existing"]').click();
    await page.locator('#actionList .list-item', { hasText: 'Volume Up' }).waitFor();
    const mark = log.mark();
    await page.locator('#actionList .list-item', { hasText: 'Volume Up' }).locator('.item-delete').click();
    await h.answer(page, true);
    assert.deepEqual(log.dialogs, ['Delete "Volume Up" from your actions?']);
    assert.deepEqual(log.sentOf('deleteAction'), [{ type: 'deleteAction', actionId: 'system-volume-up' }]);
    assert.equal(await page.locator('#actionList .list-item', { hasText: 'Volume Up' }).count(), 0);
    await log.waitReceived('sync', mark);
    assert.equal(await h.cell(page, 3).evaluate((c) => c.classList.contains('empty')), true);
    assert.equal(quindle.readProfiles()[0].actions.some((a) => a.id === 'system-volume-up'), false);
    await context.close();
  } finally {
    await quindle.stop();
  }
});
