'use strict';
// Making ordinary buttons from the phone (shell command, web address, media control), editing
// them in place, and the touch key picker of the shortcut builder.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

function storedAt(quindle, position) {
  const profile = quindle.readProfiles()[0];
  const button = profile.buttons.find((b) => b.position === position);
  return button ? { button, action: profile.actions.find((a) => a.id === button.actionId) } : undefined;
}

async function labelSeen(page, position, label) {
  await page.waitForFunction(([p, l]) => {
    const cell = document.querySelector('#grid .cell[data-position="' + p + '"] .label');
    return cell && cell.textContent === l;
  }, [position, label]);
}

async function glyphAt(page, position) {
  return h.cell(page, position).locator('.ms').first().textContent();
}

test('shell, URL and media buttons are made and edited on one phone and seen on another', async () => {
  const quindle = await h.Quindle.start({
    profiles: [h.profile('p1', 'Main', {
      rows: 3, columns: 4,
      actions: [h.action('other', 'Other', { command: 'true' }),
        h.action('both', 'Both', { type: 'multi', command: undefined, actions: ['other'] })],
      buttons: [h.button('B0', 0, 'other'), h.button('B1', 1, 'both')],
    })],
  });
  try {
    const one = await h.newPage(browser, quindle);
    const two = await h.newPage(browser, quindle);
    const { page, log } = one;

    // Shell command.
    await h.cell(page, 4).click();
    assert.equal(await page.locator('.tab.active').getAttribute('data-tab'), 'existing');
    await page.locator('.tab[data-tab="shell"]').click();
    await page.locator('#formSave').click();
    assert.equal(await page.locator('#formError').textContent(), 'Enter the command to run', 'nothing to run: refused on the page');
    await page.locator('#formCommand').fill('echo "hi there"');
    await page.locator('#formName').fill('Say hi');
    await page.locator('.glyph-choice[data-icon="bolt.fill"]').click();
    await page.locator('.swatch[data-color="#22c55e"]').click();
    let mark = log.mark();
    await page.locator('#formSave').click();
    assert.deepEqual(log.sentOf('saveAction').pop(), {
      type: 'saveAction', profileId: 'p1', position: 4,
      action: { name: 'Say hi', icon: 'bolt.fill', color: '#22c55e', type: 'shell', command: 'echo "hi there"' },
    });
    await log.waitReceived('sync', mark);
    await labelSeen(two.page, 4, 'Say hi');
    assert.equal(await glyphAt(two.page, 4), 'bolt');

    // Web address: completed to https and opened through "open location"; named after the host.
    await h.cell(page, 5).click();
    await page.locator('.tab[data-tab="url"]').click();
    await page.locator('#formUrl').fill('javascript:alert(1)');
    await page.locator('#formSave').click();
    assert.equal(await page.locator('#formError').textContent(), 'Enter a web address (http:// or https://)');
    await page.locator('#formUrl').fill('www.example.com/a "b"');
    mark = log.mark();
    await page.locator('#formSave').click();
    await log.waitReceived('sync', mark);
    await labelSeen(two.page, 5, 'example.com');
    const url = storedAt(quindle, 5).action;
    assert.deepEqual({ type: url.type, script: url.script, icon: url.icon },
      { type: 'applescript', script: 'open location "https://www.example.com/a%20%22b%22"', icon: 'globe' });
    assert.equal(await glyphAt(two.page, 5), 'language');

    // Media control: a keyboard action naming the media key.
    await h.cell(page, 6).click();
    await page.locator('.tab[data-tab="media"]').click();
    await page.locator('.media-choice[data-media="nexttrack"]').click();
    assert.equal(await page.locator('#formName').inputValue(), 'Next');
    mark = log.mark();
    await page.locator('#formSave').click();
    await log.waitReceived('sync', mark);
    await labelSeen(two.page, 6, 'Next');
    assert.equal(await glyphAt(two.page, 6), 'skip_next');
    const media = storedAt(quindle, 6).action;
    assert.deepEqual({ type: media.type, keyCombo: media.keyCombo }, { type: 'keyboard', keyCombo: 'nexttrack' });

    // Editing in place: same action id, same button, same cell; the chain still runs it.
    const before = storedAt(quindle, 4);
    await page.locator('#editButton').click();
    await h.cell(page, 4).click({ force: true });
    await page.locator('#editDialog').waitFor();
    assert.equal(await page.locator('#formName').inputValue(), 'Say hi');
    assert.equal(await page.locator('#formCommand').inputValue(), 'echo "hi there"');
    await page.locator('#formName').fill('Say hello');
    await page.locator('#formCommand').fill('echo hello');
    await page.locator('.glyph-choice[data-icon="globe"]').click();
    mark = log.mark();
    await page.locator('#formSave').click();
    const edit = log.sentOf('saveAction').pop();
    assert.equal(edit.actionId, before.action.id);
    assert.equal(edit.position, 4);
    await log.waitReceived('sync', mark);
    await labelSeen(two.page, 4, 'Say hello');
    const after = storedAt(quindle, 4);
    assert.equal(after.button.id, before.button.id, 'the button keeps its id');
    assert.equal(after.action.id, before.action.id, 'the action keeps its id');
    assert.deepEqual([after.action.command, after.action.icon], ['echo hello', 'globe']);
    assert.equal(quindle.readProfiles()[0].actions.length, 5, 'no second action');

    // The URL editor shows the address, the media editor its choice; switching Next to Play/Pause.
    await h.cell(page, 5).click({ force: true });
    assert.equal(await page.locator('#formUrl').inputValue(), 'https://www.example.com/a%20%22b%22');
    await page.locator('#editDialog .icon-btn[aria-label="Close"]').click();
    await h.cell(page, 6).click({ force: true });
    assert.equal(await page.locator('.media-choice.selected').getAttribute('data-media'), 'nexttrack');
    await page.locator('.media-choice[data-media="playpause"]').click();
    assert.equal(await page.locator('#formName').inputValue(), 'Play/Pause', 'the proposed name follows the choice');
    mark = log.mark();
    await page.locator('#formSave').click();
    await log.waitReceived('sync', mark);
    await labelSeen(two.page, 6, 'Play/Pause');
    assert.equal(await glyphAt(two.page, 6), 'play_pause');
    assert.equal(storedAt(quindle, 6).action.keyCombo, 'playpause');

    // The chain (cell 1) still names the edited action, which another device edits now.
    await h.cell(page, 0).click({ force: true });
    await page.locator('#formName').fill('Other, edited');
    await page.locator('#formCommand').fill('printf edited');
    await page.locator('#formSave').click();
    await labelSeen(two.page, 0, 'Other, edited');
    mark = two.log.mark();
    await h.cell(two.page, 1).click();
    const chained = await two.log.waitReceived('result', mark);
    assert.deepEqual([chained.success, chained.message], [true, 'Chain completed: Other, edited: edited']);

    assert.deepEqual(one.outside.concat(two.outside), []);
    assert.deepEqual(one.log.errors.concat(two.log.errors), []);
    await h.screenshot(two.page, 'editor-second-browser');
    await one.context.close();
    await two.context.close();
  } finally {
    await quindle.stop();
  }
});

test('on a touch screen the key picker builds Ctrl+Shift+T', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, log, context } = await h.newPage(browser, quindle, {
      viewport: h.PHONE_PORTRAIT, isMobile: true, hasTouch: true,
    });
    await h.cell(page, 10).tap();
    await page.locator('.tab[data-tab="shortcut"]').tap();
    assert.equal(await page.locator('#recordKey').count(), 0, 'no waiting for a key press a phone cannot make');
    assert.deepEqual(await page.locator('.mod-toggle').allTextContents(), ['Ctrl', 'Alt', 'Shift', 'Super']);
    await page.locator('.mod-toggle[data-modifier="cmd"]').tap();
    await page.locator('.mod-toggle[data-modifier="shift"]').tap();
    await page.locator('#pickKey').tap();
    await page.locator('#keyPicker').waitFor();
    assert.deepEqual(await page.locator('#keyPicker .section-label').allTextContents(),
      ['Letters', 'Digits', 'Function keys', 'Arrows', 'Keys', 'Media']);
    assert.deepEqual(await page.locator('#keyPicker .key-choices.wide').nth(2).locator('.key-choice').allTextContents(),
      ['Play/Pause', 'Next Track', 'Previous Track']);
    await h.screenshot(page, 'key-picker');
    await page.locator('.key-choice[data-key="t"]').tap();
    assert.deepEqual(await page.locator('#shortcutInput .key-badge').allTextContents(), ['Ctrl', 'Shift', 'T']);
    await page.locator('#shortcutContinue').tap();
    assert.equal(await page.locator('#shortcutName').inputValue(), 'Ctrl+Shift+T');
    const mark = log.mark();
    await page.locator('#shortcutSave').tap();
    assert.deepEqual(log.sentOf('saveAction').pop().action,
      { name: 'Ctrl+Shift+T', icon: 'keyboard', color: '#007AFF', type: 'keyboard', keyCombo: 'cmd+shift+t' });
    await log.waitReceived('sync', mark);
    assert.equal(await h.cell(page, 10).locator('.label').textContent(), 'Ctrl+Shift+T');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('without a display, Record says why it cannot work and keeps the typed prompt', async () => {
  const quindle = await h.Quindle.start({ env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    await h.cell(page, 12).click();
    await page.locator('.tab[data-tab="ai"]').click();
    await page.locator('#aiPrompt').fill('Mute and lock the screen');
    await page.locator('#aiRecord').click();
    const started = await log.waitReceived('recordingStarted');
    assert.equal(started.success, false);
    await page.locator('#aiNotice').waitFor();
    const notice = await page.locator('#aiNotice').innerText();
    // Without a session the server's reason names what to switch on; no hint is added to it.
    assert.match(started.error, /Record from input devices/);
    assert.equal(notice, 'Recording is not available: ' + started.error);
    assert.equal(await page.locator('#aiPrompt').inputValue(), 'Mute and lock the screen');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});
