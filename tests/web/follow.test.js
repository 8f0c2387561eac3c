'use strict';
// Following the app in front on a real X display: Xvfb with openbox, windows of known classes
// (xlogo is "XLogo", xmessage is "Xmessage") activated as a taskbar would, and a real Quindle
// whose X11 watch reads _NET_ACTIVE_WINDOW. The display starts once for the file.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFile } = require('node:child_process');
const h = require('./lib/harness');

let browser;
let xvfb;
let wm;
let display = '';
const windows = [];

function startXvfb() {
  return new Promise((resolve, reject) => {
    // -displayfd: Xvfb picks a free display and writes its number once it accepts clients.
    const child = spawn('/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), 20000);
    child.stdio[3].on('data', (chunk) => {
      out += chunk.toString();
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve({ child, display: ':' + out.trim() });
      }
    });
  });
}

function xdotool(args) {
  return new Promise((resolve, reject) => {
    execFile('/usr/bin/xdotool', args, { env: Object.assign({}, process.env, { DISPLAY: display }), timeout: 10000 },
      (error, stdout) => (error ? reject(error) : resolve(stdout.trim())));
  });
}

// Opens an X program and waits until its window exists; resolves with the window's id.
async function openWindow(program, args, windowClass) {
  const child = spawn(program, args, { env: Object.assign({}, process.env, { DISPLAY: display }), stdio: 'ignore' });
  windows.push(child);
  const id = await xdotool(['search', '--sync', '--onlyvisible', '--class', windowClass]);
  return { child, id: id.split('\n')[0] };
}

// Asks the window manager to bring the window to the front, as a taskbar does.
async function activate(window) {
  await xdotool(['windowactivate', '--sync', window.id]);
}

before(async () => {
  ({ child: xvfb, display } = await startXvfb());
  wm = spawn('/usr/bin/openbox', [], { env: Object.assign({}, process.env, { DISPLAY: display }), stdio: 'ignore' });
  // openbox is up once it names itself on the root window.
  await h.waitFor(() => new Promise((resolve) => {
    execFile('/usr/bin/xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: Object.assign({}, process.env, { DISPLAY: display }) },
      (error, stdout) => resolve(!error && /window id/.test(stdout)));
  }), { timeout: 20000, message: 'openbox to start' });
  browser = await h.launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  for (const child of windows) child.kill();
  if (wm) wm.kill();
  if (xvfb) xvfb.kill();
});

const activeTab = (page) => page.locator('#profileBar .profile-tab.active').textContent();

function deck() {
  const mail = h.profile('mail', 'Mail');
  mail.apps = ['xlogo']; // the window class is "XLogo": matched without regard to case
  return [h.profile('home', 'Home'), h.profile('web', 'Web'), mail];
}

test('a following page shows the profile of the app in front and goes back when none claims it', async () => {
  const quindle = await h.Quindle.start({
    profiles: deck(),
    env: { DISPLAY: display, XDG_SESSION_TYPE: 'x11', WAYLAND_DISPLAY: '', XDG_CURRENT_DESKTOP: 'Openbox' },
  });
  try {
    // The start-up line comes after the server's, which the harness waits for.
    await h.waitFor(() => /Follow the app in front: X11\n/.test(quindle.output), { message: 'the start-up line' });
    const { page, log, context } = await h.newPage(browser, quindle);
    const logo = await openWindow('/usr/bin/xlogo', [], 'XLogo');
    const message = await openWindow('/usr/bin/xmessage', ['Quindle test'], 'Xmessage');
    await activate(message);

    // Not following yet: the app in front changes nothing.
    await page.locator('#profileBar .profile-tab', { hasText: 'Web' }).click();
    await activate(logo);
    assert.equal(await activeTab(page), 'Web');

    // Switched on in the profile menu: at once the app in front (XLogo) shows its profile.
    await page.locator('#profileBar .manage-tab').click();
    await page.locator('#followApps').check();
    assert.deepEqual(log.sentOf('followApps'), [{ type: 'followApps', on: true }]);
    await page.locator('#profileManager .icon-btn[aria-label="Close"]').click();
    await page.locator('#profileBar .profile-tab.active', { hasText: 'Mail' }).waitFor();
    const first = log.receivedOf('focusedApp')[0];
    assert.deepEqual(first, { type: 'focusedApp', appId: 'XLogo', profileId: 'mail' });

    // An app no profile claims: back to the profile shown before.
    let mark = log.mark();
    await activate(message);
    await log.waitReceived('focusedApp', mark);
    await page.locator('#profileBar .profile-tab.active', { hasText: 'Web' }).waitFor();
    assert.equal(log.receivedOf('focusedApp').at(-1).appId, 'Xmessage');

    // Never while editing.
    await page.locator('#editButton').click();
    await page.locator('#deck.edit-mode').waitFor();
    mark = log.mark();
    await activate(logo);
    await log.waitReceived('focusedApp', mark);
    assert.equal(await activeTab(page), 'Web');
    await page.locator('#editButton').click();

    // Remembered on the device: a new page of the same browser follows by itself.
    const again = await context.newPage();
    const againLog = h.watch(again);
    await againLog.ready;
    await again.goto(quindle.url);
    await againLog.waitReceived('focusedApp');
    assert.deepEqual(againLog.sentOf('followApps'), [{ type: 'followApps', on: true }]);
    await again.locator('#profileBar .profile-tab.active', { hasText: 'Mail' }).waitFor();

    // Switched off: no more focusedApp reaches the page.
    await page.locator('#profileBar .manage-tab').click();
    await page.locator('#followApps').uncheck();
    assert.deepEqual(log.sentOf('followApps').at(-1), { type: 'followApps', on: false });
    mark = log.mark();
    await activate(message);
    // The other page still follows and hears of Xmessage; this one was told nothing more.
    await h.waitFor(() => againLog.receivedOf('focusedApp').some((m) => m.appId === 'Xmessage'), { message: 'the other page hears of Xmessage' });
    assert.equal(log.received.slice(mark).filter((m) => m.type === 'focusedApp').length, 0);
    await context.close();
    logo.child.kill();
    message.child.kill();
  } finally {
    await quindle.stop();
  }
});

test('the Apps field offers the app ids seen lately and saves a profile\'s apps', async () => {
  const quindle = await h.Quindle.start({
    profiles: deck(),
    env: { DISPLAY: display, XDG_SESSION_TYPE: 'x11', WAYLAND_DISPLAY: '', XDG_CURRENT_DESKTOP: 'Openbox' },
  });
  try {
    const logo = await openWindow('/usr/bin/xlogo', [], 'XLogo');
    const message = await openWindow('/usr/bin/xmessage', ['Quindle apps'], 'Xmessage');
    await activate(logo);
    await activate(message);
    const { page, log, context } = await h.newPage(browser, quindle);
    await page.locator('#profileBar .manage-tab').click();
    await log.waitReceived('recentApps');
    const offered = () => page.locator('#recentAppIds option').evaluateAll((options) => options.map((o) => o.value));
    await h.waitFor(async () => (await offered()).includes('XLogo'), { message: 'XLogo offered' });
    const ids = await offered();
    assert.ok(ids.indexOf('Xmessage') < ids.indexOf('XLogo'), 'the latest first: ' + ids.join(', '));

    const field = page.locator('#profileList .pm-row[data-profile-id="web"] .pm-app-input');
    assert.equal(await field.getAttribute('list'), 'recentAppIds');
    let mark = log.mark();
    await field.fill(' Xmessage ');
    await field.press('Enter');
    assert.deepEqual(log.sentOf('setProfileApps'), [{ type: 'setProfileApps', profileId: 'web', apps: ['Xmessage'] }]);
    await log.waitReceived('profileAppsSaved', mark);
    await log.waitReceived('sync', mark);
    assert.deepEqual(quindle.readProfiles().find((p) => p.id === 'web').apps, ['Xmessage']);
    await page.locator('#profileList .pm-row[data-profile-id="web"] .pm-app', { hasText: 'Xmessage' }).waitFor();

    // The same app again (in another case) is not added twice; a tap on a chip removes it.
    await field.fill('XMESSAGE');
    await field.press('Enter');
    assert.equal(log.sentOf('setProfileApps').length, 1);
    mark = log.mark();
    await page.locator('#profileList .pm-row[data-profile-id="mail"] .pm-app', { hasText: 'xlogo' }).click();
    assert.deepEqual(log.sentOf('setProfileApps').at(-1), { type: 'setProfileApps', profileId: 'mail', apps: [] });
    await log.waitReceived('sync', mark);
    assert.deepEqual(quindle.readProfiles().find((p) => p.id === 'mail').apps, []);
    await context.close();
    logo.child.kill();
    message.child.kill();
  } finally {
    await quindle.stop();
  }
});

test('a desktop that cannot be followed says why beside the switch', async () => {
  const quindle = await h.Quindle.start({
    profiles: deck(),
    env: { DISPLAY: '', XDG_SESSION_TYPE: 'wayland', WAYLAND_DISPLAY: 'quindle-no-such-display', XDG_CURRENT_DESKTOP: 'GNOME' },
  });
  try {
    await h.waitFor(() => /Follow the app in front: Following the app in front is not available on GNOME \(Wayland\)/.test(quindle.output),
      { message: 'the start-up line' });
    const { page, log, context } = await h.newPage(browser, quindle);
    await page.locator('#profileBar .manage-tab').click();
    await page.locator('#followApps').check();
    await log.waitReceived('focusedApp');
    await page.locator('#followAppsRow .follow-unavailable', { hasText: 'not available on GNOME (Wayland)' }).waitFor();
    assert.equal(await activeTab(page), 'Home');
    await context.close();
  } finally {
    await quindle.stop();
  }
});
