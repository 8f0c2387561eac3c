'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const h = require('./lib/harness');

const DEFAULT_NAMES = ['Gmail', 'YouTube', 'Toggle Terminal', 'Volume Up', 'Volume Down', 'Mute', 'Play/Pause'];

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

test('the first snapshot draws the default deck', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    assert.equal(await page.locator('#loading').count(), 0, 'the spinner is gone');
    assert.deepEqual(await page.locator('#profileBar .profile-tab:not(.manage-tab)').allTextContents(), ['Default']);
    assert.equal(await page.locator('#profileBar .profile-tab.active').textContent(), 'Default');
    assert.equal(await page.locator('#profileBar .manage-tab').count(), 1);

    const labels = await h.cellLabels(page);
    assert.equal(labels.length, 20, '5 rows of 4 cells');
    assert.deepEqual(labels.slice(0, 7), DEFAULT_NAMES);
    assert.ok(labels.slice(7).every((l) => l === null), 'cells 7 to 19 are empty');
    assert.equal(await page.locator('#grid .cell.empty .plus').count(), 13);
    const columns = await page.$eval('#grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
    assert.equal(columns, 4);
    // Colours come from the actions: Gmail's red gradient.
    const background = await h.cell(page, 0).evaluate((c) => c.style.background);
    assert.match(background, /rgb\(234, 67, 53\)/);
    assert.equal(log.received[0].type, 'sync', 'the first frame is the snapshot');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('a tap runs a shell action and the executing mark clears with the result', async () => {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-web-out-'));
  const outFile = path.join(outDir, 'ran.txt');
  const quindle = await h.Quindle.start({
    profiles: [h.profile('p1', 'Shell', {
      rows: 2, columns: 2,
      actions: [h.action('write', 'Write File', { command: 'sleep 1; echo ran > "' + outFile + '"' })],
      buttons: [h.button('B1', 0, 'write')],
    })],
  });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    const target = h.cell(page, 0);
    assert.equal(await target.locator('.label').textContent(), 'Write File');
    await target.click();
    assert.equal(await target.evaluate((c) => c.classList.contains('executing')), true, 'marked while running');
    assert.deepEqual(log.sentOf('execute'), [{ type: 'execute', actionId: 'write' }]);
    const result = await log.waitReceived('result');
    assert.equal(result.success, true, JSON.stringify(result));
    assert.equal(result.actionId, 'write');
    await page.waitForFunction(() => document.querySelectorAll('.cell.executing').length === 0);
    assert.equal(fs.readFileSync(outFile, 'utf8'), 'ran\n');
    await context.close();
  } finally {
    await quindle.stop();
    fs.rmSync(outDir, { recursive: true, force: true });
  }
});

test('names from the configuration show literally, never as markup', async () => {
  const evil = '<img src=x onerror=alert(1)>';
  const quindle = await h.Quindle.start({
    profiles: [
      h.profile('p1', evil, {
        actions: [h.action('a1', '<b>bold</b><script>alert(2)</script>', { color: 'red;background:url(http://x)' })],
        buttons: [h.button('B1', 0, 'a1')],
      }),
      h.profile('p2', 'Second'),
    ],
  });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    page.on('dialog', (d) => { log.dialogs.push(d.message()); d.dismiss(); });
    assert.equal(await page.locator('#profileBar .profile-tab.active').textContent(), evil);
    assert.equal(await h.cell(page, 0).locator('.label').textContent(), '<b>bold</b><script>alert(2)</script>');
    // An invalid colour falls back to the accent blue instead of reaching the style sheet.
    assert.match(await h.cell(page, 0).evaluate((c) => c.style.background), /rgb\(59, 130, 246\)/);

    await page.locator('#profileBar .manage-tab').click();
    assert.equal(await page.locator('#profileList .pm-name').first().inputValue(), evil);
    await page.locator('#profileManager .icon-btn').click();

    await h.cell(page, 1).click();
    await page.locator('.tab[data-tab="existing"]').click();
    await page.locator('#actionList .item-name').first().waitFor();
    assert.equal(await page.locator('#actionList .item-name').first().textContent(), '<b>bold</b><script>alert(2)</script>');
    await page.locator('.tab[data-tab="chain"]').click();
    await page.locator('#chainAvailable .item-name').first().waitFor();
    assert.equal(await page.locator('#chainAvailable .item-name').first().textContent(), '<b>bold</b><script>alert(2)</script>');

    await h.settled(page);
    assert.equal(await page.locator('img[src="x"], b').count(), 0);
    // As many script elements as the page itself holds.
    const pageScripts = (fs.readFileSync(path.join(__dirname, '..', '..', 'src', 'webclient', 'index.html'), 'utf8').match(/<script[\s>]/g) || []).length;
    assert.equal(await page.evaluate(() => document.scripts.length), pageScripts, 'no script element was injected');
    assert.deepEqual(log.dialogs, []);
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('invisible and direction-changing characters in names are written out, and edited as typed', async () => {
  const name = 'invoice\u202Egpj.exe';
  const quindle = await h.Quindle.start({
    profiles: [h.profile('p1', 'Work\u200B', { actions: [h.action('a1', name)], buttons: [h.button('B1', 0, 'a1')] })],
  });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    assert.equal(await page.locator('#profileBar .profile-tab.active').textContent(), 'Work<U+200B>');
    assert.equal(await h.cell(page, 0).locator('.label').textContent(), 'invoice<U+202E>gpj.exe');
    assert.equal(await h.cell(page, 0).getAttribute('title'), 'invoice<U+202E>gpj.exe');
    // The edit fields hold the names as stored, so saving changes nothing the user did not.
    await page.locator('#editButton').click();
    await h.cell(page, 0).click({ force: true });
    assert.equal(await page.locator('#formName').inputValue(), name);
    await page.locator('#editDialog .icon-btn[aria-label="Close"]').click();
    await page.locator('#profileBar .manage-tab').click();
    assert.equal(await page.locator('#profileList .pm-name').first().inputValue(), 'Work\u200B');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('phone screenshots in portrait and landscape', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context } = await h.newPage(browser, quindle, {
      viewport: h.PHONE_PORTRAIT, isMobile: true, hasTouch: true, deviceScaleFactor: 2,
    });
    await page.evaluate(() => document.fonts.ready);
    await h.settled(page);
    await h.screenshot(page, 'deck-portrait');
    const portrait = await layout(page);
    assert.ok(portrait.gridBottom <= portrait.viewportHeight, 'the grid fits the screen');
    assert.equal(portrait.scrollable, false, 'no page scrolling');

    await h.rotate(page, h.PHONE_LANDSCAPE);
    await page.waitForFunction(() => document.body.classList.contains('fullscreen'));
    await h.settled(page);
    await h.screenshot(page, 'deck-landscape');
    const landscape = await layout(page);
    assert.equal(landscape.columns, 5);
    assert.ok(Math.abs(landscape.cellWidth - landscape.cellHeight) < 1, 'square cells');
    assert.ok(landscape.gridBottom <= landscape.viewportHeight, 'four rows fit the screen');

    await page.locator('#editButton').click();
    await h.settled(page);
    await h.screenshot(page, 'deck-landscape-edit');
    await h.rotate(page, h.PHONE_PORTRAIT);
    await h.screenshot(page, 'deck-portrait-fullscreen-edit');
    await page.locator('#editButton').click();
    await page.locator('#fullscreenToggle').click();
    await h.cell(page, 9).click();
    await page.locator('.tab[data-tab="ai"]').click();
    await h.settled(page);
    await h.screenshot(page, 'dialog-ai');
    await page.locator('.tab[data-tab="existing"]').click();
    await page.locator('#actionList .list-item').first().waitFor();
    await h.screenshot(page, 'dialog-actions');
    await page.locator('.tab[data-tab="shortcut"]').click();
    await h.screenshot(page, 'dialog-shortcut');
    await page.locator('.tab[data-tab="chain"]').click();
    await page.locator('#chainAvailable .avail-item').nth(2).click();
    await page.locator('#chainAvailable .avail-item').nth(4).click();
    await h.screenshot(page, 'dialog-chain');
    await page.locator('#marketplaceDialog .icon-btn').click();
    await page.locator('#profileBar .manage-tab').click();
    await h.screenshot(page, 'profile-manager');
    await context.close();
  } finally {
    await quindle.stop();
  }
});

function layout(page) {
  return page.evaluate(() => {
    const grid = document.getElementById('grid').getBoundingClientRect();
    const first = document.querySelector('#grid .cell').getBoundingClientRect();
    return {
      viewportHeight: window.innerHeight,
      gridBottom: Math.round(grid.bottom),
      columns: getComputedStyle(document.getElementById('grid')).gridTemplateColumns.split(' ').length,
      cellWidth: first.width,
      cellHeight: first.height,
      scrollable: document.scrollingElement.scrollHeight > window.innerHeight,
    };
  });
}
