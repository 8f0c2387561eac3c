'use strict';
// The web client as an installed app: Chromium finds it installable, its service worker starts
// it from the cache with the computer gone and shows the offline page for what it cannot
// reach, and neither the token nor a command ever lands in a cache, a Referer or the device's
// memory of the deck.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./lib/harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

// The service worker has taken over the page and filled its cache.
async function waitForServiceWorker(page) {
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
    }
  });
}

async function cachedAddresses(page) {
  return page.evaluate(async () => {
    const out = [];
    for (const name of await caches.keys()) {
      for (const request of await (await caches.open(name)).keys()) out.push(new URL(request.url).pathname + new URL(request.url).search);
    }
    return out;
  });
}

test('Chromium finds the app installable, with the manifest and icons served by Quindle', async () => {
  const quindle = await h.Quindle.start();
  // Chromium installs nothing from an incognito profile, which every new context is: this test
  // needs a profile of its own on disk.
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-profile-'));
  let context;
  try {
    context = await h.launchWithProfile(profile, { viewport: h.PHONE_PORTRAIT });
    const outside = await h.isolate(context);
    const page = context.pages()[0] || await context.newPage();
    await page.goto(quindle.url);
    await h.waitForConnected(page);
    const cdp = await context.newCDPSession(page);
    const manifest = await cdp.send('Page.getAppManifest');
    assert.equal(new URL(manifest.url).pathname, '/manifest.webmanifest');
    assert.deepEqual(manifest.errors, []);
    // The check fetches the icons itself; it answers once it has them.
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
    const icons = await page.evaluate(() => Array.from(document.querySelectorAll('link[rel~="icon"], link[rel="apple-touch-icon"]'), (l) => l.href));
    for (const href of icons) {
      const response = await page.request.get(href);
      assert.equal(response.status(), 200, href);
      assert.match(response.headers()['content-type'], /^image\//, href);
    }
    assert.deepEqual(outside, []);
  } finally {
    if (context) await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    await quindle.stop();
  }
});

test('with the computer gone the service worker starts the page and shows the offline page', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context, log } = await h.newPage(browser, quindle);
    await waitForServiceWorker(page);
    const cached = await cachedAddresses(page);
    assert.ok(cached.includes('/'), 'the page shell: ' + cached.join(', '));
    assert.ok(cached.includes('/offline.html'));
    assert.ok(cached.some((a) => /^\/assets\/material-symbols\.[0-9a-f]{12}\.woff2$/.test(a)), 'the icon font');

    await quindle.kill();
    const shell = await page.goto(quindle.url);
    assert.equal(shell.status(), 200);
    assert.equal(shell.fromServiceWorker(), true);
    assert.equal(await page.title(), 'Quindle Remote');
    await h.waitForDisconnected(page);
    // The icon font came from the cache as well: the page can draw its glyphs.
    assert.equal(await page.evaluate(async () => {
      await document.fonts.load('24px "Quindle Symbols"', 'star');
      return document.fonts.check('24px "Quindle Symbols"', 'star');
    }), true);

    // Anything else it cannot fetch, the pairing page and a token address included.
    for (const target of ['pair', '?t=abc123']) {
      const response = await page.goto(quindle.url + target);
      assert.equal(response.fromServiceWorker(), true, target);
      await page.getByRole('heading', { name: 'Your computer is not reachable' }).waitFor();
      assert.equal(await page.title(), 'Computer not reachable - Quindle');
    }
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the token reaches no cache and no Referer', async () => {
  const quindle = await h.Quindle.start();
  try {
    const context = await browser.newContext({ viewport: h.PHONE_PORTRAIT });
    await h.isolate(context);
    const page = await context.newPage();
    const leaks = [];
    const seen = [];
    context.on('request', (request) => {
      seen.push(request.url());
      // Chromium reports an empty value where it sends none.
      const referer = request.headers().referer;
      if (referer) leaks.push(request.url() + ' <- ' + referer);
    });
    await page.goto(quindle.url + '?t=abc123');
    await h.waitForConnected(page);
    await waitForServiceWorker(page);
    await page.reload();
    await h.waitForConnected(page);
    assert.ok(seen.length > 3, seen.join('\n'));
    assert.deepEqual(leaks, []);
    const cached = await cachedAddresses(page);
    assert.ok(cached.length > 0);
    assert.deepEqual(cached.filter((a) => a.includes('abc123') || a.includes('t=')), []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the memory of the last deck keeps display fields only and is forgotten on request', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page, context } = await h.newPage(browser, quindle);
    const result = await page.evaluate(async () => {
      const memory = window.quindleModules['deck-memory.js'];
      const secret = 'TOKEN-or-COMMAND';
      memory.rememberDeck({
        type: 'sync',
        token: secret,
        profiles: [{
          id: 'p1', name: 'Work', columns: 4, rows: 3, credential: secret,
          buttons: [{ id: 'b1', position: 5, actionId: 'a1' }, 'not a button'],
          actions: [
            { id: 'a1', name: 'Deploy', icon: 'rocket', color: '#22c55e', type: 'shell', command: secret, script: secret },
            { id: 'a2', name: 'Unused', icon: 'star', color: '#000000', type: 'url', url: secret },
          ],
        }],
      }, 'p1');
      const stored = localStorage.getItem('quindle-last-deck');
      const recalled = memory.recallDeck();
      memory.forgetDeck();
      return { leaked: stored.includes(secret), recalled, forgotten: memory.recallDeck() };
    });
    assert.equal(result.leaked, false);
    assert.equal(result.recalled.live, false);
    assert.equal(result.recalled.activeProfileId, 'p1');
    assert.deepEqual(result.recalled.profiles, [{
      id: 'p1', name: 'Work', columns: 4, rows: 3,
      buttons: [{ id: 'b1', position: 5, actionId: 'a1' }],
      actions: [{ id: 'a1', name: 'Deploy', icon: 'rocket', color: '#22c55e', type: 'shell' }],
    }]);
    assert.equal(result.forgotten, null);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

// The page opens its socket from the head and its connection code takes it over: one socket, and
// what arrived meanwhile is not lost (the deck is drawn from it).
test('the page opens one socket early and uses it; with the token in the address it opens none early', async () => {
  const quindle = await h.Quindle.start();
  try {
    // No service worker: these loads are about the page's own start.
    const context = await browser.newContext({ viewport: h.PHONE_PORTRAIT, serviceWorkers: 'block' });
    await h.isolate(context);
    const page = await context.newPage();
    const log = h.watch(page);
    await log.ready;
    const opened = [];
    page.on('websocket', (socket) => opened.push(socket.url()));
    for (const target of ['', '?t=abc123']) {
      opened.length = 0;
      await page.goto(quindle.url + target);
      await h.waitForConnected(page);
      await page.locator('#grid').waitFor();
      // The connection code has taken the early socket over (what it received replayed: the deck
      // is drawn); with the token the address trades it first and there was no early socket.
      assert.equal(await page.evaluate(() => window.quindleEarlySocket.take()), null, target);
      assert.equal(opened.length, 1, target);
    }
    // The socket taken over is the page's live socket: a tap goes out on it.
    const sent = log.sent.length;
    await h.cell(page, 6).click();
    await log.waitSent('execute', sent);
    await context.close();
  } finally {
    await quindle.stop();
  }
});
