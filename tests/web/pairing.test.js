'use strict';
// Pairing as a phone meets it: the pairing page instead of the deck, a typed code, the QR
// address, the remote token traded for the browser's own credential, and revocation.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./lib/harness');

const FAKE_TOOL = path.join(__dirname, '..', 'fixtures', 'fake-cloudflared');
const PHONE = {
  viewport: h.PHONE_PORTRAIT, isMobile: true, hasTouch: true,
  userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36',
};

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

// Pairing is on, as it is by default.
function startPaired(options = {}) {
  return h.Quindle.start(Object.assign({ settings: { requirePairing: true } }, options));
}

// `quindle pair` against the running instance: the code it prints.
async function pairingCode(quindle) {
  const output = await quindle.command(['pair']);
  const match = output.match(/Pairing code: (\d{3}) (\d{3})/);
  assert.ok(match, 'quindle pair prints a code:\n' + output);
  return match[1] + match[2];
}

// Also collects what the Content-Security-Policy refused: the pages' own scripts, styles,
// fonts and images must all pass it.
async function phonePage() {
  const context = await browser.newContext(PHONE);
  await h.isolate(context);
  const page = await context.newPage();
  const log = h.watch(page);
  log.refused = [];
  page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) log.refused.push(m.text()); });
  return { context, page, log };
}

async function deviceCookie(context) {
  return (await context.cookies()).find((c) => c.name === 'quindle_device');
}

test('an unpaired phone gets the pairing page and pairs with the code `quindle pair` prints', async () => {
  const quindle = await startPaired({ profiles: [h.profile('a', 'Alpha')] });
  try {
    const { context, page, log } = await phonePage();
    await page.goto(quindle.url);
    await page.waitForURL(/\/pair$/);
    await page.locator('text=Pair this device').first().waitFor();
    assert.match(await page.locator('body').textContent(), /another address/, 'the per-address note');

    await page.locator('#code').fill('abc');
    await page.locator('#pairButton').click();
    assert.equal(await page.locator('#message').textContent(), 'The code has 6 digits.');

    const code = await pairingCode(quindle);
    const wrong = code === '111111' ? '222222' : '111111';
    await page.locator('#code').fill(wrong);
    await page.locator('#pairButton').click();
    await page.waitForFunction(() => /not right/.test(document.getElementById('message').textContent));

    await page.locator('#code').fill(code.slice(0, 3) + ' ' + code.slice(3));
    await page.locator('#pairButton').click();
    await page.waitForURL(quindle.url);
    await h.waitForConnected(page);
    await page.locator('#grid').waitFor();

    const cookie = await deviceCookie(context);
    assert.ok(cookie, 'the device credential is stored');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.equal(cookie.path, '/');
    assert.equal(await page.evaluate(() => document.cookie.includes('quindle_device')), false,
      'scripts cannot read it');

    const listed = await quindle.command(['devices']);
    assert.match(listed, /Chrome on Android/);
    assert.deepEqual(log.errors, []);
    assert.deepEqual(log.refused, [], 'nothing on the pages is refused by their policy');

    // Revoked from the computer: the open page is told, and stops retrying.
    const id = listed.split('\n')[0].split(/\s+/)[0];
    await quindle.command(['devices', 'revoke', id]);
    await page.locator('#unpaired').waitFor({ timeout: 3000 });
    assert.match(await page.locator('#unpaired').textContent(), /This device is no longer paired/);
    assert.equal(await page.locator('#unpaired a[href="/pair"]').count(), 1, 'the way to pair again');
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the QR address pairs at once and the code leaves the address bar', async () => {
  const quindle = await startPaired();
  try {
    const { context, page } = await phonePage();
    const code = await pairingCode(quindle);
    await page.goto(quindle.url + 'pair?code=' + code);
    await page.waitForURL(quindle.url);
    await h.waitForConnected(page);
    assert.equal(new URL(page.url()).search, '');
    assert.ok(await deviceCookie(context));
    // The same code does not pair a second browser.
    const other = await phonePage();
    await other.page.goto(quindle.url + 'pair?code=' + code);
    await other.page.waitForFunction(() => /not right/.test(document.getElementById('message').textContent));
    await other.context.close();
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the remote token is exchanged for a device credential and removed from the address', async () => {
  const tools = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-tool-'));
  fs.writeFileSync(path.join(tools, 'cloudflared'),
    '#!/bin/sh\nexec python3 ' + FAKE_TOOL + ' --mode one-chunk "$@"\n', { mode: 0o755 });
  const quindle = await startPaired({
    args: ['--headless', '--remote'], tty: true,
    env: { PATH: tools + ':' + process.env.PATH },
  });
  try {
    const token = (await h.waitFor(() => quindle.output.match(/\?t=([A-Za-z0-9]{32})/),
      { message: 'the remote address with its token' }))[1];
    const { context, page } = await phonePage();
    await page.goto(quindle.url + '?t=' + token);
    await h.waitForConnected(page);
    await h.waitFor(() => !page.url().includes('t='), { message: 'the token to leave the address' });
    assert.equal(await page.evaluate(() => location.search), '');
    assert.ok(await deviceCookie(context));
    // The credential alone lets the browser in from now on.
    await page.goto(quindle.url);
    await h.waitForConnected(page);
    await context.close();
  } finally {
    await quindle.stop();
    fs.rmSync(tools, { recursive: true, force: true });
  }
});

test('a page on another origin cannot frame the deck', async () => {
  const quindle = await startPaired();
  try {
    const context = await browser.newContext();
    await h.isolate(context);
    const page = await context.newPage();
    const blocked = [];
    page.on('console', (m) => { if (/frame-ancestors|X-Frame-Options|refused to display/i.test(m.text())) blocked.push(m.text()); });
    // An attacker's page served from another origin (another port on the same host).
    const http = require('node:http');
    const server = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end('<iframe id="deck" src="' + quindle.url + '"></iframe>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      await page.goto('http://127.0.0.1:' + server.address().port + '/');
      await h.waitFor(() => blocked.length > 0, { message: 'Chromium to refuse the frame' });
      const frame = page.frames().find((f) => f !== page.mainFrame());
      const framed = frame ? await frame.evaluate(() => !!document.getElementById('grid')).catch(() => false) : false;
      assert.equal(framed, false, 'the deck does not render inside the frame');
    } finally {
      server.close();
    }
    await context.close();
  } finally {
    await quindle.stop();
  }
});
