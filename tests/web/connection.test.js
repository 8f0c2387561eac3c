'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

test('a killed server shows Disconnected, and the restarted one the same profile again', async () => {
  const quindle = await h.Quindle.start({ profiles: [h.profile('a', 'Alpha'), h.profile('b', 'Beta')] });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    assert.equal(await page.locator('#status').evaluate((s) => s.classList.contains('connected')), true);
    await page.locator('#profileBar .profile-tab', { hasText: 'Beta' }).click();
    await h.cell(page, 3).click();
    await page.locator('#marketplaceDialog').waitFor();

    await quindle.kill();
    await h.waitForDisconnected(page);
    assert.equal(await page.locator('#status').evaluate((s) => s.classList.contains('disconnected')), true);
    // The last deck stays on screen and the dialog stays open; sends are dropped.
    assert.equal(await page.locator('#profileBar .profile-tab.active').textContent(), 'Beta');
    assert.equal(await page.locator('#marketplaceDialog').count(), 1);
    const sent = log.sent.length;
    await page.locator('.tab[data-tab="existing"]').click();
    assert.equal(log.sent.length, sent, 'nothing is sent while disconnected');

    const syncs = log.receivedOf('sync').length;
    await quindle.launch();
    await h.waitForConnected(page, 15000);
    await h.waitFor(() => log.receivedOf('sync').length > syncs, { message: 'a new snapshot' });
    assert.equal(await page.locator('#profileBar .profile-tab.active').textContent(), 'Beta');
    assert.equal(await page.locator('#marketplaceDialog').count(), 1, 'dialogs stay open across a reconnect');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the page connects with its own query string', async () => {
  const quindle = await h.Quindle.start();
  try {
    const context = await browser.newContext();
    await h.isolate(context);
    const page = await context.newPage();
    const urls = [];
    page.on('websocket', (socket) => urls.push(socket.url()));
    await page.goto(quindle.url + '?t=abc123');
    await h.waitForConnected(page);
    assert.deepEqual(urls, ['ws://127.0.0.1:' + quindle.port + '/?t=abc123']);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('landscape switches fullscreen on and remembers when it is switched off', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context } = await h.newPage(browser, quindle, {
      viewport: h.PHONE_PORTRAIT, isMobile: true, hasTouch: true,
    });
    const fullscreen = () => page.evaluate(() => document.body.classList.contains('fullscreen'));
    const storage = () => page.evaluate(() => [localStorage.getItem('quindle-fullscreen'), localStorage.getItem('quindle-landscape-fullscreen')]);
    assert.equal(await fullscreen(), false);
    assert.equal(await page.locator('#profileFab').isVisible(), false);
    assert.equal(await page.locator('#header').isVisible(), true);

    await page.setViewportSize(h.PHONE_LANDSCAPE);
    await page.waitForFunction(() => document.body.classList.contains('fullscreen'));
    assert.equal(await page.locator('#header').isVisible(), false);
    assert.equal(await page.locator('#profileBar').isVisible(), false);
    assert.equal(await page.locator('#profileFab').isVisible(), true);
    assert.equal(await page.locator('#fullscreenToggle .ms').textContent(), 'fullscreen_exit');
    assert.deepEqual(await storage(), [null, null], 'the landscape rule stores nothing');

    // The floating profile list works in fullscreen.
    await page.locator('#profileFab').click();
    assert.deepEqual(await page.locator('#profileDropdown .dropdown-row').allTextContents(), ['folderDefault']);
    await page.mouse.click(100, 100);
    assert.equal(await page.locator('#profileDropdown').isVisible(), false, 'a click outside closes it');

    await page.locator('#fullscreenToggle').click();
    assert.equal(await fullscreen(), false);
    assert.deepEqual(await storage(), ['false', 'false']);

    await page.setViewportSize(h.PHONE_PORTRAIT);
    await page.setViewportSize(h.PHONE_LANDSCAPE);
    await page.waitForTimeout(200);
    assert.equal(await fullscreen(), false, 'the choice holds after rotating');
    await page.reload();
    await h.waitForConnected(page);
    assert.equal(await fullscreen(), false, 'and after a reload in landscape');

    // Switching it on again in landscape stores that as the landscape choice.
    await page.locator('#fullscreenToggle').click();
    assert.deepEqual(await storage(), ['true', 'true']);
    await page.setViewportSize(h.PHONE_PORTRAIT);
    await page.waitForTimeout(100);
    assert.equal(await fullscreen(), true, 'turning to portrait changes nothing');
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('a browser under an outside host name without a token gets the pairing page, pointed at the remote QR code', async () => {
  const quindle = await h.Quindle.start();
  // The host name resolves to this machine, so the request arrives as it would through the tunnel.
  const tunnelBrowser = await h.launchBrowser(['--host-resolver-rules=MAP quindle-tunnel.test 127.0.0.1']);
  try {
    const context = await tunnelBrowser.newContext({ viewport: h.PHONE_PORTRAIT });
    const page = await context.newPage();
    const sync = [];
    page.on('websocket', (socket) => socket.on('framereceived', (f) => sync.push(f.payload)));
    // The page shell is served to anyone; its socket is refused, and it sends the browser on.
    const response = await page.goto('http://quindle-tunnel.test:' + quindle.port + '/');
    assert.equal(response.status(), 200);
    await page.waitForURL(/\/pair$/);
    assert.equal(await page.title(), 'Pair this device - Quindle');
    // Through the tunnel a typed code is refused: the page says to scan the remote QR code.
    await page.locator('#remoteNote').waitFor();
    assert.match(await page.locator('#remoteNote').textContent(), /remote access/);
    assert.deepEqual(sync, [], 'no deck data reaches an unpaired browser');
    const style = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(style, 'rgb(26, 26, 46)');
    await h.screenshot(page, 'pairing-remote');
    await context.close();
  } finally {
    await tunnelBrowser.close();
    await quindle.stop();
  }
});
