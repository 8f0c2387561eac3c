'use strict';
// Accessibility of the web client: axe-core over every view in light and dark, keyboard use of the
// dialogs and tabs, zoom, target sizes, reduced motion, label wrapping and icon scaling.
// Screenshots of both themes in portrait and landscape go to tests/web/artifacts.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const h = require('./lib/harness');

const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const SCHEMES = ['light', 'dark'];
// A button in every colour the pickers offer, plus the default deck's, so the contrast rule sees
// each label colour at least once.
const PALETTE = ['#3b82f6', '#8b5cf6', '#ec4899', '#ef4444', '#f97316', '#eab308', '#22c55e', '#14b8a6', '#5856D6',
  '#6b7280', '#007AFF', '#34C759', '#FF9500', '#FF3B30', '#AF52DE', '#FF2D55', '#00C7BE', '#06b6d4', '#6366f1'];

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

function paletteProfile() {
  const actions = PALETTE.map((color, i) => h.action('c' + i, 'Colour ' + color.slice(1), { color, command: 'true' }));
  return h.profile('colours', 'Colours', { rows: 5, columns: 4, actions, buttons: actions.map((a, i) => h.button('K' + i, i, a.id)) });
}

async function openPage(quindle, scheme, viewport = h.PHONE_PORTRAIT, extra = {}) {
  return h.newPage(browser, quindle, Object.assign({ viewport, colorScheme: scheme }, extra));
}

// Runs axe over the page as it stands; resolves with its violations, each with impact and targets.
async function axe(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }));
  });
}

// The views the tests check, each reached from the deck: name, how to open it.
const VIEWS = [
  ['deck', async () => {}],
  ['edit mode', async (page) => { await page.locator('#editButton').click(); await page.locator('#deck.edit-mode').waitFor(); }],
  ...['existing', 'shell', 'url', 'media', 'live', 'shortcut', 'chain', 'ai'].map((tab) => ['add dialog, ' + tab + ' tab', async (page) => {
    await h.cell(page, 19).click();
    await page.locator('.tab[data-tab="' + tab + '"]').click();
    if (tab === 'existing') await page.locator('#actionList .list-item').first().waitFor();
  }]),
  ['shortcut preview', async (page) => {
    await h.cell(page, 19).click();
    await page.locator('.tab[data-tab="shortcut"]').click();
    await page.locator('.mod-toggle[data-modifier="cmd"]').click();
    await page.locator('#commonKey').selectOption('c');
    await page.locator('#shortcutContinue').click();
    await page.locator('#shortcutPreview').waitFor();
  }],
  ['edit dialog', async (page) => {
    await page.locator('#editButton').click();
    await h.cell(page, 0).click({ force: true });
    await page.locator('#editDialog').waitFor();
  }],
  ['profile manager', async (page) => { await page.locator('#profileBar .manage-tab').click(); await page.locator('#profileManager').waitFor(); }],
  ['confirm question', async (page) => {
    await page.locator('#editButton').click();
    await h.cell(page, 0).locator('.delete-badge').click({ force: true });
    await page.locator('#askDialog').waitFor();
  }],
  ['prompt question', async (page) => {
    await page.locator('#profileBar .manage-tab').click();
    await page.locator('#addProfile').click();
    await page.locator('#askInput').waitFor();
  }],
  // Last: fullscreen is remembered across the reloads.
  ['fullscreen with the profile list', async (page) => {
    await page.locator('#fullscreenToggle').click();
    await page.locator('#profileFab').click();
    await page.locator('#profileDropdown .dropdown-row').first().waitFor();
  }],
];

test('axe finds no serious or critical violation in any view, light or dark', async () => {
  const quindle = await h.Quindle.start({ profiles: [paletteProfile()] });
  const summary = {};
  try {
    for (const scheme of SCHEMES) {
      const { page, context, log } = await openPage(quindle, scheme);
      for (const [name, open] of VIEWS) {
        await page.reload();
        await h.waitForConnected(page);
        await page.locator('#grid').waitFor();
        await open(page);
        // Let transitions and the font settle before colours are measured.
        await page.evaluate(() => document.fonts.ready);
        const violations = await axe(page);
        for (const v of violations) {
          const key = v.impact + ' ' + v.id + ' (' + v.nodes[0] + ')';
          summary[key] = (summary[key] || 0) + 1;
        }
        const blocking = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
        assert.deepEqual(blocking, [], scheme + ', ' + name);
      }
      assert.deepEqual(log.errors, []);
      await context.close();
      // Landscape draws the deck full screen with floating controls.
      const wide = await openPage(quindle, scheme, h.PHONE_LANDSCAPE);
      for (const [name, open] of VIEWS.slice(0, 2)) {
        await wide.page.reload();
        await h.waitForConnected(wide.page);
        await wide.page.locator('#grid').waitFor();
        await open(wide.page);
        const violations = await axe(wide.page);
        for (const v of violations) {
          const key = v.impact + ' ' + v.id + ' (' + v.nodes[0] + ')';
          summary[key] = (summary[key] || 0) + 1;
        }
        assert.deepEqual(violations.filter((v) => v.impact === 'serious' || v.impact === 'critical'), [], scheme + ', landscape ' + name);
      }
      await wide.context.close();
    }
  } finally {
    // Every violation of any impact, by impact and rule, over all views of both themes.
    console.log('axe violations by impact: ' + JSON.stringify(summary));
    await quindle.stop();
  }
});

// Buttons showing each kind of live state: a value with progress, a toggle on with its on-look and
// one off, an error and a paused command; and the editor of a stated button.
test('axe finds no serious or critical violation with live states shown, light or dark', async () => {
  const state = (command, extra = {}) => Object.assign({ source: 'command', command, intervalMs: 250 }, extra);
  const actions = [
    h.action('v', 'Level', { color: '#eab308', command: 'true', state: state('echo \'{"text": "72%", "progress": 0.72}\'') }),
    h.action('on', 'Sound', { command: 'true', state: state('true', { toggle: true }), onLook: { name: 'Muted', icon: 'speaker.slash.fill', color: '#FF3B30' } }),
    h.action('off', 'VPN', { color: '#22c55e', command: 'true', state: state('false', { toggle: true }) }),
    h.action('bad', 'Broken', { color: '#6b7280', command: 'true', state: state('/nonexistent/probe') }),
    h.action('wait', 'Outside', { color: '#8b5cf6', command: 'true', state: state('echo hi', { paused: true }) }),
  ];
  const quindle = await h.Quindle.start({ profiles: [h.profile('s', 'States', { rows: 3, columns: 3, actions, buttons: actions.map((a, i) => h.button('S' + i, i, a.id)) })] });
  try {
    for (const scheme of SCHEMES) {
      const { page, context, log } = await openPage(quindle, scheme);
      await page.waitForFunction(() => document.querySelectorAll('#grid .cell.stated').length === 5
        && document.querySelector('#grid .cell.state-on') && document.querySelector('#grid .cell.state-error'));
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual((await axe(page)).filter((v) => v.impact === 'serious' || v.impact === 'critical'), [], scheme + ', deck');
      await h.screenshot(page, 'states-' + scheme);
      await page.locator('#editButton').click();
      await h.cell(page, 1).click({ force: true });
      await page.locator('#livePreview').waitFor();
      assert.deepEqual((await axe(page)).filter((v) => v.impact === 'serious' || v.impact === 'critical'), [], scheme + ', editor');
      assert.deepEqual(log.errors, []);
      await context.close();
    }
  } finally {
    await quindle.stop();
  }
});

// Folders: a folder's face and badge, the path and Back inside one, edit mode there, the New
// Folder tab, the folder editor and the question on removing a folder.
test('axe finds no serious or critical violation around folders, light or dark', async () => {
  const actions = [h.action('m', 'Mail', { command: 'true' }), h.action('p', 'Play', { color: '#22c55e', command: 'true' })];
  const buttons = [h.button('B0', 0, 'm'), { id: 'F', position: 1, isFolder: true, folderContents: ['B1', 'G'], name: 'Media', icon: 'music.note', color: '#8b5cf6' },
    h.button('B1', 1, 'p'), { id: 'G', position: 2, isFolder: true, folderContents: [] }];
  const quindle = await h.Quindle.start({ profiles: [h.profile('d', 'Default', { rows: 3, columns: 3, actions, buttons })] });
  const views = [
    ['deck', async () => {}],
    ['inside a folder', async (page) => { await h.cell(page, 1).click(); await page.locator('#folderTrail').waitFor(); }],
    ['edit mode inside a folder', async (page) => { await page.locator('#editButton').click(); await page.locator('#deck.edit-mode').waitFor(); }],
    ['new folder tab', async (page) => { await h.cell(page, 4).click(); await page.locator('#tab-folder').click(); await page.locator('#folderForm').waitFor(); }],
    ['folder editor', async (page) => { await page.locator('#editDialog, #marketplaceDialog').first().press('Escape'); await h.cell(page, 2).locator('.folder-edit-badge').click({ force: true }); await page.locator('#folderDialog').waitFor(); }],
    ['remove folder question', async (page) => { await page.locator('#folderDialog').press('Escape'); await h.cell(page, 2).locator('.delete-badge').click({ force: true }); await page.locator('#askDialog [data-choice]').first().waitFor(); }],
  ];
  try {
    for (const scheme of SCHEMES) {
      const { page, context, log } = await openPage(quindle, scheme);
      for (const [name, open] of views) {
        await open(page);
        await page.evaluate(() => document.fonts.ready);
        assert.deepEqual((await axe(page)).filter((v) => v.impact === 'serious' || v.impact === 'critical'), [], scheme + ', ' + name);
        await h.screenshot(page, 'folders-' + name.replace(/ /g, '-') + '-' + scheme);
      }
      assert.deepEqual(log.errors, []);
      await context.close();
    }
  } finally {
    await quindle.stop();
  }
});

test('the pairing page has no serious or critical violation either', async () => {
  const quindle = await h.Quindle.start({ settings: { requirePairing: true } });
  try {
    for (const scheme of SCHEMES) {
      const context = await browser.newContext({ viewport: h.PHONE_PORTRAIT, colorScheme: scheme });
      await h.isolate(context);
      const page = await context.newPage();
      await page.goto(quindle.url + 'pair');
      await page.locator('#pairButton').waitFor();
      const blocking = (await axe(page)).filter((v) => v.impact === 'serious' || v.impact === 'critical');
      assert.deepEqual(blocking, [], scheme);
      await context.close();
    }
  } finally {
    await quindle.stop();
  }
});

test('dialogs take the focus, keep it inside, close on Escape and give it back; tabs follow the arrow keys', async () => {
  const quindle = await h.Quindle.start({ profiles: [
    h.profile('a', 'Alpha', { actions: [h.action('x', 'Run', { command: 'true' })], buttons: [h.button('B0', 0, 'x')] }),
    h.profile('b', 'Beta'),
  ] });
  try {
    const { page, context, log } = await openPage(quindle, 'dark');
    const empty = h.cell(page, 19);
    await empty.focus();
    await page.keyboard.press('Enter');
    const dialog = page.locator('#marketplaceDialog');
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute('role'), 'dialog');
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.equal(await page.locator('#' + (await dialog.getAttribute('aria-labelledby'))).textContent(), 'Add Button');
    const focusInside = () => page.evaluate(() => document.getElementById('marketplaceDialog').contains(document.activeElement));
    assert.equal(await focusInside(), true, 'the dialog has the focus');
    // Thirty presses of Tab, forwards and backwards, never leave the dialog.
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press(key);
        assert.equal(await focusInside(), true, key + ' #' + i);
      }
    }
    // The page behind is out of reach.
    assert.equal(await page.locator('#content').evaluate((e) => e.inert), true);
    assert.equal(await page.locator('#header').evaluate((e) => e.inert), true);

    // Tabs: a tablist of tabs, one panel labelled by the selected tab; arrows move and show.
    await page.locator('#tab-existing').focus();
    assert.equal(await page.locator('#marketplaceBody').getAttribute('role'), 'tabpanel');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.locator('#tab-shell').getAttribute('aria-selected'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-shell');
    assert.equal(await page.locator('#marketplaceBody').getAttribute('aria-labelledby'), 'tab-shell');
    await page.locator('#formCommand').waitFor();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.locator('#tab-ai').getAttribute('aria-selected'), 'true', 'wraps round to the last tab');
    await page.keyboard.press('Home');
    assert.equal(await page.locator('#tab-existing').getAttribute('aria-selected'), 'true');
    assert.deepEqual(await page.locator('#marketplaceDialog [role="tab"][tabindex="0"]').evaluateAll((t) => t.map((e) => e.id)), ['tab-existing']);

    // Swatches and icon choices say what they are.
    await page.locator('#tab-shell').click();
    const swatches = await page.locator('#actionForm .swatch').evaluateAll((s) => s.map((e) => e.getAttribute('aria-label')));
    assert.equal(swatches.length, 10);
    assert.ok(swatches.every((n) => /^[A-Z][a-z]+( [A-Z][a-z]+)?$/.test(n)), swatches.join());
    assert.ok(swatches.includes('Blue') && swatches.includes('Grey'), swatches.join());
    const icons = await page.locator('#formIcons .glyph-choice').evaluateAll((s) => s.map((e) => e.getAttribute('aria-label')));
    assert.ok(icons.every((n) => !/[_.]/.test(n)), icons.join());
    assert.equal(await page.locator('#formIcons .glyph-choice[data-icon="speaker.wave.3.fill"]').getAttribute('aria-label'), 'Volume up');
    assert.equal(await page.locator('#formIcons .glyph-choice[aria-pressed="true"]').count(), 1);

    // Escape closes it and the focus goes back to the cell that opened it.
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.position), '19');
    assert.equal(await page.locator('#content').evaluate((e) => e.inert), false);

    // Profile tabs: a tablist whose tabs show the deck as their panel.
    assert.equal(await page.locator('#profileBar [role="tablist"] [role="tab"]').count(), 2);
    assert.equal(await page.locator('#deck').getAttribute('role'), 'tabpanel');
    assert.equal(await page.locator('#deck').getAttribute('aria-labelledby'), 'profile-tab-0');
    await page.locator('#profile-tab-0').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'profile-tab-1');
    assert.equal(await page.locator('#profile-tab-1').getAttribute('aria-selected'), 'true');
    assert.equal(await page.locator('#deck').getAttribute('aria-labelledby'), 'profile-tab-1');
    assert.equal(await page.locator('#grid .cell.filled').count(), 0, 'Beta is shown');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.locator('#profile-tab-0').getAttribute('aria-selected'), 'true', 'wraps round to the first');

    // A question answered with Escape is a "no", and the profile manager it came from stays.
    await page.locator('#profileBar .manage-tab').click();
    await page.locator('#addProfile').click();
    await page.locator('#askInput').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.id), 'askInput');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#askDialog').count(), 0);
    assert.equal(await page.locator('#profileManager').count(), 1, 'Escape closes only the top dialog');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'addProfile', 'focus back on the button that asked');
    // A name being typed when Escape closes the manager is kept, as a click outside would keep it.
    await page.locator('#profileList .pm-row[data-profile-id="b"] .pm-name').fill('Renamed');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#profileManager').count(), 0);
    assert.equal(log.sentOf('createProfile').length, 0);
    assert.deepEqual(log.sentOf('renameProfile'), [{ type: 'renameProfile', profileId: 'b', name: 'Renamed' }]);
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('zoom is allowed, controls are at least 44 px, labels wrap to two lines and icons grow with the cell', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context } = await openPage(quindle, 'light', { width: 320, height: 640 }, { isMobile: true, hasTouch: true });
    const viewport = await page.locator('meta[name="viewport"]').getAttribute('content');
    assert.doesNotMatch(viewport, /user-scalable\s*=\s*(no|0)|maximum-scale/);

    // Every control outside the grid, in the deck and in the dialogs.
    const small = async (scope) => page.evaluate((selector) => Array.from(document.querySelectorAll(
      selector + ' button, ' + selector + ' input, ' + selector + ' select, ' + selector + ' textarea, ' + selector + ' [role="tab"]'))
      .filter((e) => !e.closest('#grid') && !e.closest('[aria-hidden="true"]') && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden' && e.type !== 'file')
      .map((e) => ({ what: e.id || e.className || e.tagName, box: e.getBoundingClientRect() }))
      .filter(({ box }) => box.width < 44 - 0.5 || box.height < 44 - 0.5)
      .map(({ what, box }) => what + ' ' + Math.round(box.width) + 'x' + Math.round(box.height)), scope);
    assert.deepEqual(await small('body'), [], 'the deck');
    await page.locator('#profileBar .manage-tab').click();
    assert.deepEqual(await small('#profileManager'), [], 'the profile manager');
    await page.keyboard.press('Escape');
    for (const tab of ['existing', 'shell', 'media', 'shortcut', 'chain', 'ai']) {
      await h.cell(page, 19).click();
      await page.locator('.tab[data-tab="' + tab + '"]').click();
      assert.deepEqual(await small('#marketplaceDialog'), [], 'the ' + tab + ' tab');
      await page.keyboard.press('Escape');
    }
    // The grid's own cells reach 44 px where its size allows (4 by 5 on a 320 px phone).
    const cells = await page.locator('#grid .cell').evaluateAll((c) => c.map((e) => e.getBoundingClientRect()));
    assert.ok(cells.every((b) => b.width >= 44 && b.height >= 44), JSON.stringify(cells[0]));

    // "Volume Down" reads whole on two lines instead of "Volum…".
    const label = await h.cell(page, 4).locator('.label').evaluate((e) => ({
      text: e.textContent, lines: Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)),
      clipped: e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1,
    }));
    assert.deepEqual(label, { text: 'Volume Down', lines: 2, clipped: false });
    await h.screenshot(page, 'a11y-320-light');
    await context.close();

    // On a desktop the cells are large, and so are their glyphs and labels.
    const desk = await openPage(quindle, 'dark', { width: 1280, height: 1000 });
    const glyph = await h.cell(desk.page, 3).locator('.ms').first().evaluate((e) => e.getBoundingClientRect().width);
    const cellWidth = await h.cell(desk.page, 3).evaluate((e) => e.getBoundingClientRect().width);
    assert.ok(glyph > 28 && glyph >= cellWidth * 0.25, 'glyph ' + glyph + ' in a ' + cellWidth + ' px cell');
    await desk.context.close();
  } finally {
    await quindle.stop();
  }
});

test('with reduced motion nothing moves: no wiggle, shake, pop or spin', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context } = await openPage(quindle, 'dark', h.PHONE_PORTRAIT, { reducedMotion: 'reduce' });
    await page.locator('#editButton').click();
    const moving = () => page.evaluate(() => Array.from(document.querySelectorAll('*'))
      .map((e) => [e, getComputedStyle(e)])
      .filter(([, s]) => s.animationName !== 'none' && parseFloat(s.animationDuration) > 0.001 && s.animationPlayState === 'running')
      .map(([e, s]) => (e.id || e.className) + ': ' + s.animationName));
    assert.deepEqual(await moving(), [], 'edit mode');
    await page.locator('#editButton').click();
    await h.cell(page, 19).click();
    await page.locator('.tab[data-tab="shortcut"]').click();
    await page.locator('#recordKey').click();
    assert.deepEqual(await moving(), [], 'key capture');
    await context.close();

    // Without the preference the edit mode does wiggle, so the check above can fail.
    const normal = await openPage(quindle, 'dark', h.PHONE_PORTRAIT, { reducedMotion: 'no-preference' });
    await normal.page.locator('#editButton').click();
    assert.equal(await h.cell(normal.page, 0).evaluate((e) => getComputedStyle(e).animationName), 'wiggle');
    await normal.context.close();
  } finally {
    await quindle.stop();
  }
});

test('screenshots: light and dark, portrait and landscape', async () => {
  const quindle = await h.Quindle.start();
  try {
    for (const scheme of SCHEMES) {
      for (const [orientation, viewport] of [['portrait', h.PHONE_PORTRAIT], ['landscape', h.PHONE_LANDSCAPE]]) {
        const { page, context } = await openPage(quindle, scheme, viewport, { isMobile: true, hasTouch: true });
        await page.evaluate(() => document.fonts.ready);
        const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        assert.equal(background, scheme === 'light' ? 'rgb(244, 245, 250)' : 'rgb(26, 26, 46)');
        await h.screenshot(page, 'deck-' + scheme + '-' + orientation);
        if (orientation === 'portrait') {
          await page.locator('#editButton').click();
          await h.screenshot(page, 'edit-mode-' + scheme);
          await h.cell(page, 0).locator('.delete-badge').click({ force: true });
          await page.locator('#askDialog').waitFor();
          await h.screenshot(page, 'question-' + scheme);
          await page.keyboard.press('Escape');
          await page.locator('#editButton').click();
          await h.cell(page, 19).click();
          await page.locator('.tab[data-tab="shell"]').click();
          await h.screenshot(page, 'add-dialog-' + scheme);
        }
        await context.close();
      }
    }
  } finally {
    await quindle.stop();
  }
});
