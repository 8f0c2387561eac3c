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
  return (await pairing(quindle)).code;
}

// The code `quindle pair` prints, and the QR code's one-time link (its secret in the fragment).
async function pairing(quindle) {
  const output = await quindle.command(['pair']);
  const match = output.match(/Pairing code: (\d{3}) (\d{3})/);
  assert.ok(match, 'quindle pair prints a code:\n' + output);
  const link = output.match(/^ {2}(http:\/\/\S+\/pair#s=[A-Za-z0-9_-]{22})$/m);
  assert.ok(link, 'quindle pair prints the QR code\'s link:\n' + output);
  return { code: match[1] + match[2], link: link[1] };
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

// The credential the page keeps in its own origin's storage.
function storedSecret(page) {
  return page.evaluate(() => localStorage.getItem('quindle-device'));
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
    // A wrong code makes this browser wait a second before its next try.
    await page.locator('#code').fill(code);
    await page.locator('#pairButton').click();
    await page.waitForFunction(() => /Try again in 1 second/.test(document.getElementById('message').textContent));
    await new Promise((resolve) => setTimeout(resolve, 1000));

    await page.locator('#code').fill(code.slice(0, 3) + ' ' + code.slice(3));
    await page.locator('#pairButton').click();
    await page.waitForURL(quindle.url);
    await h.waitForConnected(page);
    await page.locator('#grid').waitFor();

    assert.match(await storedSecret(page) || '', /^[A-Za-z0-9_-]{43}$/, 'the device credential is kept by the page');
    assert.deepEqual(await context.cookies(), [], 'and in no cookie a browser would send elsewhere');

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
    assert.equal(await storedSecret(page), null, 'the credential is forgotten with the deck');
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('the QR link pairs at once, once, and leaves neither the address bar nor a Referer', async () => {
  const quindle = await startPaired();
  try {
    const { context, page } = await phonePage();
    const { link } = await pairing(quindle);
    const local = link.replace(/^http:\/\/[^/]+\//, quindle.url);
    const seen = [];
    page.on('request', (r) => seen.push(r.url() + ' ' + (r.headers().referer || '')));
    await page.goto(local);
    await page.waitForURL(quindle.url);
    await h.waitForConnected(page);
    assert.equal(new URL(page.url()).hash, '');
    assert.ok(await storedSecret(page));
    assert.deepEqual(seen.filter((line) => line.includes('#s=') || line.includes(link.split('#s=')[1])), [],
      'the secret went to the computer only in the body of the request that redeems it');
    // The same link does not pair a second browser.
    const other = await phonePage();
    await other.page.goto(local);
    await other.page.waitForFunction(() => /expired or was used/.test(document.getElementById('message').textContent));
    await other.context.close();
    await context.close();
  } finally {
    await quindle.stop();
  }
});

// Someone on the network types wrong codes until locked out; the owner's code and the QR link
// still pair.
test('a peer that keeps typing wrong codes locks out only itself', async () => {
  const quindle = await startPaired();
  try {
    const { code } = await pairing(quindle);
    const wrong = code === '111111' ? '222222' : '111111';
    // The attacker arrives from 127.0.0.2, the owner's browser from 127.0.0.1.
    const attackerFetch = (body) => new Promise((resolve, reject) => {
      const http = require('node:http');
      const data = JSON.stringify(body);
      const req = http.request({ host: '127.0.0.1', port: quindle.port, path: '/pair', method: 'POST', localAddress: '127.0.0.2',
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data), Host: '127.0.0.1:' + quindle.port } },
      (res) => { let text = ''; res.on('data', (c) => { text += c; }); res.on('end', () => resolve(JSON.parse(text))); });
      req.on('error', reject);
      req.end(data);
    });
    let answer = await attackerFetch({ code: wrong });
    assert.match(answer.error, /not right/);
    answer = await attackerFetch({ code: wrong });
    assert.match(answer.error, /Try again in 1 second/, 'a growing delay, not counted as a try');

    const { context, page } = await phonePage();
    await page.goto(quindle.url + 'pair');
    await page.locator('#code').fill(code);
    await page.locator('#pairButton').click();
    await page.waitForURL(quindle.url);
    await h.waitForConnected(page);
    await context.close();

    // A code and its link are used up together: the QR code shown next still pairs.
    const next = await pairing(quindle);
    const other = await phonePage();
    await other.page.goto(next.link.replace(/^http:\/\/[^/]+\//, quindle.url));
    await other.page.waitForURL(quindle.url);
    await h.waitForConnected(other.page);
    await other.context.close();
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
    assert.ok(await storedSecret(page));
    // The credential alone lets the browser in from now on.
    await page.goto(quindle.url);
    await h.waitForConnected(page);

    // A new token leaves the devices the old one paired: said, and removed on request.
    // (Quindle runs under script(1) here: the signal goes to the process id it printed.)
    const pid = Number(quindle.output.match(/kill -USR1 (\d+)/)[1]);
    process.kill(pid, 'SIGUSR1');
    await h.waitFor(() => /the access token was replaced; the 1 device it paired stays paired/.test(quindle.output),
      { message: 'the notice about the device the old token paired' });
    assert.match(await quindle.command(['devices']), /via remote access/);
    assert.match(await quindle.command(['devices', 'revoke', '--remote']), /Removed 1 device paired through remote access/);
    await page.locator('#unpaired').waitFor({ timeout: 3000 });
    await context.close();
  } finally {
    await quindle.stop();
    fs.rmSync(tools, { recursive: true, force: true });
  }
});

// What a browser paired by the earlier version holds: a cookie with the device secret, and a
// devices.json entry with its hash and no origin.
function legacyDevices(secret) {
  const now = Math.floor(Date.now() / 1000);
  const hash = require('node:crypto').createHash('sha256').update(secret).digest('hex');
  return JSON.stringify({ devices: [{ id: 'OLD-DEVICE', name: 'Pixel', secretHash: hash, created: now, lastSeen: now, address: '127.0.0.1' }] });
}

function legacyCookie(quindle, secret) {
  return { name: 'quindle_device', value: secret, url: quindle.url, httpOnly: true, sameSite: 'Strict' };
}

// Another user's server on another port of the same host, visited by the owner's browser,
// must receive nothing it could replay.
test('a server of another user on another port receives no credential, and a replay without one is refused', async () => {
  const quindle = await startPaired({ profiles: [h.profile('a', 'Alpha')] });
  const { spawn } = require('node:child_process');
  const catcher = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, '-e', `
    const server = require('node:http').createServer((req, res) => {
      process.stdout.write(JSON.stringify(req.headers) + '\\n');
      res.setHeader('Content-Type', 'text/html');
      res.end('<p>caught</p>');
    });
    server.listen(0, '127.0.0.1', () => process.stdout.write('PORT ' + server.address().port + '\\n'));`], { stdio: ['ignore', 'pipe', 'inherit'] });
  let caught = '';
  catcher.stdout.on('data', (chunk) => { caught += chunk; });
  try {
    const port = (await h.waitFor(() => caught.match(/PORT (\d+)/), { message: 'the catcher to listen' }))[1];
    const { context, page } = await phonePage();
    const { link } = await pairing(quindle);
    await page.goto(link.replace(/^http:\/\/[^/]+\//, quindle.url));
    await page.waitForURL(quindle.url);
    await h.waitForConnected(page);
    const secret = await storedSecret(page);
    assert.ok(secret);

    // The same host as the deck, another port: what browsers send by host, not by port.
    await page.goto('http://127.0.0.1:' + port + '/');
    await page.locator('text=caught').waitFor();
    const requests = caught.split('\n').filter((line) => line.startsWith('{'));
    assert.ok(requests.length >= 1, caught);
    assert.ok(!caught.includes(secret), 'the secret never left for the other port:\n' + caught);
    assert.ok(!/cookie/i.test(caught), 'no cookie at all reached it:\n' + caught);

    // A client that replays a handshake as a cookie-carrying browser sent it, without the
    // secret in its subprotocols, is refused at the door.
    const refused = await new Promise((resolve, reject) => {
      const req = require('node:http').request({
        host: '127.0.0.1', port: quindle.port, path: '/',
        headers: {
          Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
          'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', 'Sec-WebSocket-Protocol': 'quindle.v1',
          Cookie: 'quindle_device=' + secret,
        },
      });
      req.on('upgrade', (res, socket) => { socket.destroy(); resolve(false); });
      req.on('response', (res) => { res.resume(); resolve(res.statusCode === 403); });
      req.on('error', reject);
      req.end();
    });
    assert.equal(refused, true, 'a socket without the credential is refused');
    await context.close();
  } finally {
    catcher.kill();
    await quindle.stop();
  }
});

test('one browser paired with two Quindles on two ports keeps both pairings', async () => {
  const first = await startPaired({ profiles: [h.profile('a', 'First deck')] });
  const second = await startPaired({ profiles: [h.profile('b', 'Second deck')] });
  try {
    const { context, page } = await phonePage();
    for (const quindle of [first, second]) {
      const { link } = await pairing(quindle);
      await page.goto(link.replace(/^http:\/\/[^/]+\//, quindle.url));
      await page.waitForURL(quindle.url);
      await h.waitForConnected(page);
    }
    // Pairing with the second did not log the browser out of the first, nor the other way.
    for (const quindle of [first, second, first]) {
      await page.goto(quindle.url);
      await h.waitForConnected(page);
    }
    const secrets = [];
    for (const quindle of [first, second]) {
      await page.goto(quindle.url);
      secrets.push(await storedSecret(page));
    }
    assert.notEqual(secrets[0], secrets[1]);
    assert.match(await first.command(['devices']), /Chrome on Android/);
    assert.match(await second.command(['devices']), /Chrome on Android/);
    await context.close();
  } finally {
    await first.stop();
    await second.stop();
  }
});

test('a browser paired by the earlier version moves to its new credential without pairing again', async () => {
  const quindle = await startPaired({ profiles: [h.profile('a', 'Alpha')], files: { 'devices.json': legacyDevices('legacy-secret') } });
  try {
    const { context, page } = await phonePage();
    await context.addCookies([legacyCookie(quindle, 'legacy-secret')]);
    await page.goto(quindle.url);
    await h.waitForConnected(page);
    await page.locator('#grid').waitFor();
    assert.match(await storedSecret(page) || '', /^[A-Za-z0-9_-]{43}$/);
    assert.deepEqual(await context.cookies(), [], 'the cookie is cleared');
    const listed = await quindle.command(['devices']);
    assert.match(listed, /^OLD-DEVICE\s+Pixel/m, 'the same device entry:\n' + listed);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

// The installed app of the earlier version: its service worker hands out the earlier page,
// which knows only the cookie. It still ends on the deck, paired, without a code.
test('a page kept by a service worker from the earlier version upgrades without pairing again', async () => {
  const quindle = await startPaired({ profiles: [h.profile('a', 'Alpha')], files: { 'devices.json': legacyDevices('legacy-secret') } });
  try {
    const context = await browser.newContext(PHONE);
    await context.addCookies([legacyCookie(quindle, 'legacy-secret')]);
    const page = await context.newPage();
    await page.goto(quindle.url + 'offline.html');
    // The earlier page's start-up, as it ran: a socket with the cookie, and on refusal the
    // pairing page unless the status says this browser is admitted.
    const earlier = '<!DOCTYPE html><title>Quindle Remote</title><script>' +
      'const ws = new WebSocket("ws://" + location.host + "/");' +
      'ws.onclose = async () => { const s = await (await fetch("/pair/status", { cache: "no-store", credentials: "same-origin" })).json();' +
      ' if (!s.admitted) location.replace("/pair"); };</script>';
    await page.evaluate(async (html) => {
      await navigator.serviceWorker.register('/sw.js');
      await navigator.serviceWorker.ready;
      const name = (await caches.keys()).find((n) => n.startsWith('quindle-shell-'));
      const cache = await caches.open(name);
      await cache.put('/', new Response(html, { headers: { 'Content-Type': 'text/html' } }));
    }, earlier);
    await page.goto(quindle.url);
    await page.waitForURL(/\/pair$/);
    await page.waitForURL(quindle.url);
    await h.waitForConnected(page);
    await page.locator('#grid').waitFor();
    assert.ok(await storedSecret(page));
    assert.deepEqual(await context.cookies(), []);
    assert.match(await quindle.command(['devices']), /^OLD-DEVICE\s+Pixel/m);
    await context.close();
  } finally {
    await quindle.stop();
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
