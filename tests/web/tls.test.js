'use strict';
// https on the local network: Chromium, trusting this computer's authority through the NSS
// database of its profile (made with certutil, as a user's import would), opens the deck on a
// private address as a secure context with its service worker, and refuses a certificate the
// same authority signed for a name outside the local network. With "lanHttps": "require",
// plain http offers another computer only the authority and a redirect. A phone paired over http
// moves to https by itself once it trusts the authority, keeping its device entry.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const h = require('./lib/harness');

// A private address of this computer, on one end of a veth pair of the test's own (removed
// after), so that the page is not on loopback, which browsers treat as secure even over http.
const LINK = 'qtls' + (process.pid % 10000);
const ADDRESS = '10.214.' + (1 + (process.pid % 250)) + '.1';
let home;

before(() => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-nss-'));
  execFileSync('ip', ['link', 'add', LINK, 'type', 'veth', 'peer', 'name', LINK + 'p']);
  execFileSync('ip', ['addr', 'add', ADDRESS + '/24', 'dev', LINK]);
  execFileSync('ip', ['link', 'set', LINK, 'up']);
  execFileSync('ip', ['link', 'set', LINK + 'p', 'up']);
});

after(() => {
  try { execFileSync('ip', ['link', 'del', LINK]); } catch { /* already gone */ }
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

// Other suites add and remove network namespaces while this one runs; Chromium aborts a
// navigation that is under way when the machine's addresses change, so such a visit is made again.
async function visit(page, url) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await page.goto(url);
    } catch (error) {
      if (attempt === 3 || !/ERR_NETWORK_CHANGED/.test(String(error))) throw error;
    }
  }
}

async function fetchBytes(url) {
  const response = await fetch(url, { redirect: 'manual' });
  return { status: response.status, headers: response.headers, body: Buffer.from(await response.arrayBuffer()) };
}

// A profile home whose NSS database trusts the authority at `caUrl` for web sites, and a
// browser that reads it.
async function trustingBrowser(caUrl) {
  const ca = await fetchBytes(caUrl);
  assert.equal(ca.status, 200);
  const der = path.join(home, 'ca.der');
  fs.writeFileSync(der, ca.body);
  const db = path.join(home, '.pki', 'nssdb');
  fs.rmSync(db, { recursive: true, force: true });
  fs.mkdirSync(db, { recursive: true });
  execFileSync('certutil', ['-d', 'sql:' + db, '-N', '--empty-password']);
  execFileSync('certutil', ['-d', 'sql:' + db, '-A', '-t', 'C,,', '-n', 'Quindle', '-i', der]);
  return chromium.launch(Object.assign(h.browserOptions(['--host-resolver-rules=MAP public.example.com 127.0.0.1']),
    { env: Object.assign({}, process.env, { HOME: home }) }));
}

test('a phone that trusts the authority opens the deck over https as a secure context, service worker included', async () => {
  const quindle = await h.Quindle.start();
  let browser;
  let impostor;
  try {
    const origin = 'https://' + ADDRESS + ':' + quindle.port;
    browser = await trustingBrowser('http://' + ADDRESS + ':' + quindle.port + '/ca.crt');
    const context = await browser.newContext({ viewport: h.PHONE_PORTRAIT, isMobile: true, hasTouch: true });
    const page = await context.newPage();

    // Over plain http the same address is no secure context: no service worker there.
    await visit(page, 'http://' + ADDRESS + ':' + quindle.port + '/');
    assert.equal(await page.evaluate(() => window.isSecureContext), false);

    const response = await visit(page, origin + '/');
    assert.equal(response.status(), 200);
    assert.equal((await response.securityDetails()).issuer, 'Quindle on ' + os.hostname());
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    await h.waitForConnected(page);
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) {
        await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
      }
    });

    // The installed page opens with the computer gone, from the worker's cache.
    await quindle.kill();
    const offline = await visit(page, origin + '/');
    assert.equal(offline.status(), 200);
    assert.equal(offline.fromServiceWorker(), true);
    assert.equal(await page.title(), 'Quindle Remote');
    await h.waitForDisconnected(page);

    // The same authority signs a certificate for a public name: Chromium refuses it, since
    // the authority's name constraints leave that name out.
    const key = path.join(quindle.configDir, 'tls-authority.key');
    const crt = path.join(quindle.configDir, 'tls-authority.crt');
    const leafKey = path.join(home, 'public.key');
    const leafCsr = path.join(home, 'public.csr');
    const leafCrt = path.join(home, 'public.crt');
    const ext = path.join(home, 'public.ext');
    fs.writeFileSync(ext, 'subjectAltName=DNS:public.example.com\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n');
    execFileSync('openssl', ['req', '-new', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', leafKey, '-out', leafCsr, '-subj', '/CN=public.example.com']);
    execFileSync('openssl', ['x509', '-req', '-in', leafCsr, '-CA', crt, '-CAkey', key, '-CAcreateserial',
      '-days', '30', '-extfile', ext, '-out', leafCrt]);
    impostor = https.createServer({ key: fs.readFileSync(leafKey), cert: fs.readFileSync(leafCrt) },
      (request, reply) => reply.end('impostor'));
    await new Promise((resolve) => impostor.listen(0, '127.0.0.1', resolve));
    const refused = page.goto('https://public.example.com:' + impostor.address().port + '/');
    await assert.rejects(refused, /ERR_CERT/);
    await context.close();
  } finally {
    if (impostor) impostor.close();
    if (browser) await browser.close();
    await quindle.stop();
  }
});

test('with "lanHttps": "require" plain http from another address offers only the authority and the redirect', async () => {
  const quindle = await h.Quindle.start({ settings: { lanHttps: 'require' } });
  try {
    const http = 'http://' + ADDRESS + ':' + quindle.port;
    const page = await fetchBytes(http + '/?from=qr');
    assert.equal(page.status, 307);
    assert.equal(page.headers.get('location'), 'https://' + ADDRESS + ':' + quindle.port + '/?from=qr');
    const ca = await fetchBytes(http + '/ca.crt');
    assert.equal(ca.status, 200);
    assert.equal(ca.headers.get('content-type'), 'application/x-x509-ca-cert');
    const profile = await fetchBytes(http + '/ca.mobileconfig');
    assert.equal(profile.headers.get('content-type'), 'application/x-apple-aspen-config');
    assert.equal((await fetchBytes(http + '/pair')).status, 307);

    // The browser that trusts the authority follows the redirect to the deck.
    const browser = await trustingBrowser(http + '/ca.crt');
    try {
      const tab = await (await browser.newContext()).newPage();
      const response = await visit(tab, http + '/');
      assert.equal(new URL(response.url()).protocol, 'https:');
      assert.equal(await tab.evaluate(() => window.isSecureContext), true);
      await h.waitForConnected(tab);
    } finally {
      await browser.close();
    }
  } finally {
    await quindle.stop();
  }
});

test('a phone paired over http moves to https once it trusts the computer, as the same device', async () => {
  const quindle = await h.Quindle.start({ settings: { requirePairing: true } });
  let browser;
  try {
    const http = 'http://' + ADDRESS + ':' + quindle.port;
    const https = 'https://' + ADDRESS + ':' + quindle.port;
    browser = await trustingBrowser(http + '/ca.crt');
    const context = await browser.newContext({ viewport: h.PHONE_PORTRAIT, isMobile: true, hasTouch: true });
    const page = await context.newPage();
    const log = h.watch(page);
    const refused = [];
    page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) refused.push(m.text()); });

    // The QR code's link, opened at the private address over plain http.
    const output = await quindle.command(['pair']);
    const secret = (output.match(/\/pair#s=([A-Za-z0-9_-]{22})$/m) || [])[1];
    assert.ok(secret, 'quindle pair prints the QR code\'s link:\n' + output);
    await visit(page, http + '/pair#s=' + secret);

    // Paired over http, the page offers to secure the phone; this one trusts the computer
    // already, so it moves on to https and opens the deck there.
    await page.waitForURL(https + '/', { timeout: 15000 });
    await h.waitForConnected(page);
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
    assert.match(await page.locator('#askMessage').textContent(), /home screen/, 'asks to add the new address');
    await h.answer(page, true);

    const readDevices = () => JSON.parse(fs.readFileSync(path.join(quindle.configDir, 'devices.json'), 'utf8')).devices;
    const devices = await h.waitFor(() => {
      const list = readDevices();
      return list.length === 1 && list[0].origin === https && list;
    }, { message: 'one device entry, moved to https rather than paired again' });
    const listed = await quindle.command(['devices']);
    assert.equal(listed.split('\n').filter((line) => /^[0-9A-F]{8}-/.test(line)).length, 1, listed);
    assert.ok(listed.startsWith(devices[0].id) && listed.includes('for ' + https), listed);

    // The old http address now leads to the https one, which holds the credential.
    await visit(page, http + '/');
    await page.waitForURL(https + '/', { timeout: 15000 });
    await h.waitForConnected(page);
    assert.deepEqual(log.errors, []);
    assert.deepEqual(refused, [], 'the https probe is within the page\'s policy');

    // A new authority: a new fingerprint and certificate, the same device. The phone, which
    // trusts only the old one, is shown how to trust the new one when it opens the http address.
    const fingerprint = (text) => (text.match(/((?:[0-9A-F]{2}:){3}[0-9A-F]{2}(?:[ :][0-9A-F]{2}){28})/) || [])[1];
    const before = fingerprint(output);
    const oldCa = (await fetchBytes(http + '/ca.crt')).body;
    const renewed = await quindle.command(['ca', 'renew']);
    assert.ok(before && fingerprint(renewed), renewed);
    assert.notEqual(fingerprint(renewed), before);
    assert.notDeepEqual((await fetchBytes(http + '/ca.crt')).body, oldCa);
    assert.deepEqual(readDevices().map((d) => [d.id, d.origin]), [[devices[0].id, https]], 'nothing paired again');
    // Connections the browser keeps open began with the old certificate: a restart ends them.
    await quindle.kill();
    await quindle.launch();
    assert.match(await quindle.command(['pair']), new RegExp(fingerprint(renewed)));
    await visit(page, http + '/');
    await page.waitForURL(http + '/pair', { timeout: 15000 });
    await page.locator('#staleMove').waitFor();
    assert.equal(await page.locator('#secure').isVisible(), true);
    await context.close();
  } finally {
    if (browser) await browser.close();
    await quindle.stop();
  }
});

test('a phone paired over http that does not trust the computer yet is shown how, and the deck suggests it once', async () => {
  const quindle = await h.Quindle.start({ settings: { requirePairing: true } });
  const browser = await h.launchBrowser();
  try {
    const http = 'http://' + ADDRESS + ':' + quindle.port;
    const context = await browser.newContext({ viewport: h.PHONE_PORTRAIT, isMobile: true, hasTouch: true });
    const page = await context.newPage();
    const log = h.watch(page);
    await log.ready;
    const output = await quindle.command(['pair']);
    const secret = (output.match(/\/pair#s=([A-Za-z0-9_-]{22})$/m) || [])[1];
    await visit(page, http + '/pair#s=' + secret);

    // Paired over http: the step that secures the phone, which waits for https to open.
    await page.locator('#secure').waitFor();
    const step = await page.locator('#secure').textContent();
    for (const words of [/Encryption & credentials → Install a certificate → CA certificate/,
      /VPN & Device Management → Install/, /Certificate Trust Settings/, /never with this page/,
      /cannot be used against/]) {
      assert.match(step, words);
    }
    assert.equal(await page.locator('#secure a[href="/ca.crt"]').count(), 1);
    assert.equal(await page.locator('#secure a[href="/ca.mobileconfig"]').count(), 1);
    assert.match(await page.locator('#secureState').textContent(), /Waiting/);

    // Without it, the deck over http works and suggests securing the phone, once.
    await page.locator('#skipSecure').click();
    await page.waitForURL(http + '/');
    await h.waitForConnected(page);
    await h.waitFor(() => log.questions.length > 0, { message: 'the suggestion' });
    assert.match(log.questions[0].message, /^Secure this phone\?/);
    await h.answer(page, false);
    await page.reload();
    await h.waitForConnected(page);
    await h.sleep(500);
    assert.equal(log.questions.length, 1, 'asked once');
    assert.deepEqual(log.errors, []);

    const secure = await fetchBytes(http + '/secure');
    assert.equal(secure.status, 200);
    assert.match(secure.body.toString(), /Secure this phone/);
    await context.close();
  } finally {
    await browser.close();
    await quindle.stop();
  }
});
