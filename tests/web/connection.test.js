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

    await h.rotate(page, h.PHONE_PORTRAIT);
    await h.rotate(page, h.PHONE_LANDSCAPE);
    assert.equal(await fullscreen(), false, 'the choice holds after rotating');
    await page.reload();
    await h.waitForConnected(page);
    assert.equal(await fullscreen(), false, 'and after a reload in landscape');

    // Switching it on again in landscape stores that as the landscape choice.
    await page.locator('#fullscreenToggle').click();
    assert.deepEqual(await storage(), ['true', 'true']);
    await h.rotate(page, h.PHONE_PORTRAIT);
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

test('a dropped connection dims the deck, shows the banner in every view and refuses taps and edits', async () => {
  const quindle = await h.Quindle.start({ profiles: [h.profile('a', 'Alpha', {
    actions: [h.action('x', 'Run', { command: 'true' })], buttons: [h.button('B0', 0, 'x')],
  })] });
  try {
    const { page, log, context } = await h.newPage(browser, quindle, { viewport: h.PHONE_PORTRAIT });
    page.on('dialog', (d) => { log.dialogs.push(d.message()); d.accept(); });
    assert.equal(await page.locator('#connectionBanner').isVisible(), false);
    await page.locator('#fullscreenToggle').click();

    await quindle.kill();
    await h.waitForDisconnected(page);
    await page.locator('#connectionBanner').waitFor();
    assert.equal(await page.evaluate(() => document.body.classList.contains('offline')), true, 'the deck is dimmed');
    assert.match(await page.locator('#connectionText').textContent(), /^Connection lost \d+ s ago · reconnecting…$/);
    await page.waitForFunction(() => /lost [1-9]\d* s ago/.test(document.getElementById('connectionText').textContent));
    await h.screenshot(page, 'disconnected-fullscreen');

    // A tap says so instead of doing nothing.
    const sent = log.sent.length;
    await h.cell(page, 0).click();
    await page.locator('#toasts .toast-text', { hasText: 'Not connected' }).waitFor();
    assert.equal(await h.cell(page, 0).evaluate((c) => c.classList.contains('executing')), false);
    // Edits are refused before anything changes on the page.
    await page.locator('#editButton').click();
    await h.cell(page, 0).locator('.delete-badge').click({ force: true });
    assert.deepEqual(log.dialogs, [], 'not even asked');
    assert.equal(await h.cell(page, 0).locator('.label').textContent(), 'Run');
    await h.cell(page, 0).click({ force: true });
    await page.locator('#formName').fill('Renamed offline');
    await page.locator('#formSave').click();
    assert.equal(await page.locator('#editDialog').count(), 1, 'the editor stays open with the edit');
    assert.equal(await page.locator('#formName').inputValue(), 'Renamed offline');
    assert.equal(log.sent.length, sent, 'nothing was sent');
    assert.ok((await page.locator('#toasts .toast-text', { hasText: 'Not connected' }).count()) >= 1);
    await page.locator('#editDialog .icon-btn[aria-label="Close"]').click();

    // The restarted server holds a different deck: the snapshot replaces the page's state.
    const profilesFile = require('node:path').join(quindle.configDir, 'profiles.json');
    require('node:fs').writeFileSync(profilesFile, JSON.stringify([h.profile('b', 'Beta', {
      actions: [h.action('y', 'Other', { command: 'true' })], buttons: [h.button('B9', 2, 'y')],
    })]));
    await quindle.launch();
    await h.waitForConnected(page, 15000);
    await page.waitForFunction(() => document.getElementById('connectionBanner').classList.contains('hidden'));
    assert.equal(await page.evaluate(() => document.body.classList.contains('offline')), false);
    await page.waitForFunction(() => {
      const label = document.querySelector('#grid .cell[data-position="2"] .label');
      return label && label.textContent === 'Other';
    });
    assert.equal(await h.cell(page, 0).evaluate((c) => c.classList.contains('empty')), true);
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the page tries again at once when it becomes visible, goes online or is shown again', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context } = await h.newPage(browser, quindle);
    await quindle.kill();
    await h.waitForDisconnected(page);
    // Counts sockets the page opens from now on.
    await page.evaluate(() => {
      window.socketsOpened = 0;
      const Real = window.WebSocket;
      window.WebSocket = class extends Real {
        constructor(...args) { super(...args); window.socketsOpened += 1; }
      };
    });
    for (const event of ['visibilitychange', 'online', 'pageshow']) {
      // Between attempts (waiting out the back-off), the event opens a socket synchronously. The
      // wait for that moment and the event run in one task of the page: a back-off timer firing
      // between two evaluations would already have opened the socket.
      const opened = await page.evaluate(async (name) => {
        const connection = window.quindleModules['connection.js'];
        while (connection.socket() !== null) await new Promise((resolve) => setTimeout(resolve, 5));
        const before = window.socketsOpened;
        ({
          visibilitychange: () => {
            Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
            document.dispatchEvent(new Event('visibilitychange'));
          },
          online: () => window.dispatchEvent(new Event('online')),
          pageshow: () => window.dispatchEvent(new Event('pageshow')),
        })[name]();
        return window.socketsOpened - before;
      }, event);
      assert.equal(opened, 1, event + ' reconnects at once');
    }

    await quindle.launch();
    await page.waitForFunction(async () => (window.quindleModules['connection.js']).socket() === null);
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await h.waitForConnected(page);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('reconnection waits 250 ms and doubles up to 5 s', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context } = await h.newPage(browser, quindle);
    // Seven drops in a row, each followed by the attempt its timer would make; the delays the
    // page asks for are read from its timers instead of being waited out.
    const delays = await page.evaluate(async () => {
      const { connect, socket: current } = window.quindleModules['connection.js'];
      const seen = [];
      const realSetTimeout = window.setTimeout;
      window.setTimeout = (fn, ms, ...rest) => {
        if (fn === connect) {
          seen.push(ms);
          return 0;
        }
        return realSetTimeout(fn, ms, ...rest);
      };
      try {
        for (let i = 0; i < 7; i++) {
          const socket = current();
          socket.onclose();
          socket.close();
          connect();
        }
      } finally {
        window.setTimeout = realSetTimeout;
      }
      return seen;
    });
    assert.deepEqual(delays, [250, 500, 1000, 2000, 4000, 5000, 5000]);
    // The last attempt connects, and the next drop starts again at 250 ms.
    await h.waitForConnected(page);
    const next = await page.evaluate(async () => (window.quindleModules['connection.js']).reconnectDelay());
    assert.equal(next, 250);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the socket opens while the page code is still loading, and the deck it brought is drawn', async () => {
  const quindle = await h.Quindle.start({ profiles: [h.profile('a', 'Alpha', {
    actions: [h.action('x', 'Early', { command: 'true' })], buttons: [h.button('B0', 0, 'x')],
  })] });
  // The page is answered through a route (to add the holding script), so its socket needs a
  // browser without local-network checks.
  const routedBrowser = await h.launchBrowserForRoutedPages();
  try {
    // The service worker is left out: it fetches '/' again to fill its cache, through the same
    // route, and that fetch may still be on its way when the context closes.
    const context = await routedBrowser.newContext({ viewport: h.PHONE_PORTRAIT, serviceWorkers: 'block' });
    await h.isolate(context);
    // The page's code is one inline module script. Module scripts run in document order, so a
    // module placed before it holds it back until the snapshot has arrived over the early socket.
    let releaseModule;
    const held = new Promise((resolve) => { releaseModule = resolve; });
    const events = [];
    await context.route(/\/held-back\.js$/, async (route) => {
      await held;
      events.push('module');
      await route.fulfill({ contentType: 'text/javascript', body: '' });
    });
    await context.route((url) => url.pathname === '/', async (route) => {
      if (!route.request().isNavigationRequest()) return route.fallback();
      const response = await route.fetch();
      const page = await response.text();
      const code = '<script type="module">';
      assert.equal(page.split(code).length, 2, 'one inline module script');
      const headers = Object.assign({}, response.headers());
      delete headers['content-encoding'];
      delete headers['content-length'];
      await route.fulfill({ response, headers, body: page.replace(code, '<script type="module" src="/held-back.js"></script>' + code) });
    });
    const page = await context.newPage();
    const log = h.watch(page);
    page.on('websocket', () => events.push('socket'));
    await page.goto(quindle.url, { waitUntil: 'commit' });
    await log.waitReceived('sync');
    events.push('snapshot');
    assert.equal(await page.locator('#grid').count(), 0, 'nothing drawn before the code has loaded');
    releaseModule();
    await h.waitForConnected(page);
    await page.locator('#grid').waitFor();
    assert.deepEqual(events, ['socket', 'snapshot', 'module']);
    assert.equal(await h.cell(page, 0).locator('.label').textContent(), 'Early');
    assert.equal(log.receivedOf('sync').length, 1, 'one socket, one snapshot');
    // The taken-over socket is the page's socket: a tap goes out on it.
    await h.cell(page, 0).click();
    await log.waitSent('execute');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await routedBrowser.close();
    await quindle.stop();
  }
});

test('the deck seen last is drawn at once as not live, replaced by the snapshot, and forgotten on 1008', async () => {
  const quindle = await h.Quindle.start({ profiles: [h.profile('a', 'Alpha', {
    actions: [h.action('x', 'Kept', { command: 'echo secret-command' })], buttons: [h.button('B0', 0, 'x')],
  })] });
  try {
    const { page, context } = await h.newPage(browser, quindle);
    const stored = await page.evaluate(() => localStorage.getItem('quindle-last-deck'));
    assert.match(stored, /"Kept"/);
    assert.doesNotMatch(stored, /secret-command/, 'display fields only');

    // The computer does not answer yet: the socket opens but no snapshot comes.
    let server = null;
    await context.routeWebSocket(/.*/, (ws) => { server = ws; });
    await page.reload();
    await page.locator('#grid .cell.filled').waitFor();
    assert.equal(await h.cell(page, 0).locator('.label').textContent(), 'Kept');
    assert.equal(await page.evaluate(() => document.body.classList.contains('remembered')), true, 'marked as not live');

    // The snapshot replaces it and the mark goes.
    await h.waitFor(() => server !== null, { message: 'the routed socket' });
    server.send(JSON.stringify({ type: 'sync', profiles: [h.profile('a', 'Alpha', {
      actions: [h.action('y', 'Live', { command: 'true' })], buttons: [h.button('B1', 1, 'y')],
    })] }));
    await page.waitForFunction(() => !document.body.classList.contains('remembered'));
    assert.equal(await h.cell(page, 1).locator('.label').textContent(), 'Live');
    assert.equal(await h.cell(page, 0).evaluate((c) => c.classList.contains('empty')), true);

    // The computer ends this device's session: the kept deck is forgotten.
    server.close({ code: 1008, reason: 'Device revoked' });
    await page.locator('#unpaired').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('quindle-last-deck')), null);
    await context.close();
  } finally {
    await quindle.stop();
  }
});
