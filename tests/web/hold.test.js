'use strict';
// Press kinds on a phone-sized page against the real server: a hold action runs on a long press
// and the tap on a short one; a keyboard action that holds its keys keeps them down on a real X
// server (Xvfb, read back with XQueryKeymap) exactly while the finger stays.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const h = require('./lib/harness');

const PHONE = { viewport: h.PHONE_PORTRAIT, hasTouch: true };
// ctrl+shift+m on a US keymap, as X key codes.
const CHORD = [37, 50, 58];

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

async function center(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test('a long press runs the hold action, a short one the tap, and sliding off runs nothing', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-hold-'));
  const ran = path.join(dir, 'ran.txt');
  const quindle = await h.Quindle.start({
    profiles: [h.profile('p1', 'Hold', {
      rows: 2, columns: 2,
      actions: [
        h.action('tap', 'Tap', { command: 'echo tap >> "' + ran + '"' }),
        h.action('long', 'Long', { command: 'echo long >> "' + ran + '"' }),
      ],
      buttons: [Object.assign(h.button('B1', 0, 'tap'), { holdActionId: 'long' }), h.button('B2', 1, 'long')],
    })],
  });
  try {
    const { page, log, context } = await h.newPage(browser, quindle, PHONE);
    const target = h.cell(page, 0);
    assert.equal(await target.locator('.hold-mark').count(), 1, 'the button with a hold action wears the mark');
    assert.equal(await h.cell(page, 1).locator('.hold-mark').count(), 0);
    const at = await center(target);
    const lines = () => (fs.existsSync(ran) ? fs.readFileSync(ran, 'utf8').trim().split('\n') : []);

    // Short: the tap runs when the finger lifts, not before.
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    assert.deepEqual(log.sentOf('execute'), [], 'nothing runs while the finger is down');
    await page.mouse.up();
    await h.waitFor(() => lines().length === 1, { message: 'the tap ran' });
    assert.deepEqual(lines(), ['tap']);

    // Long: past the threshold the mark fills, and lifting runs the hold action instead.
    await page.mouse.down();
    await target.and(page.locator('.hold-armed')).waitFor();
    await page.mouse.up();
    await h.waitFor(() => lines().length === 2, { message: 'the hold action ran' });
    assert.deepEqual(lines(), ['tap', 'long']);
    // The browser reports a sent frame on its own time, which may be after the server ran it.
    await h.waitFor(() => log.sentOf('execute').length === 2, { message: 'both presses were seen sent' });
    assert.deepEqual(log.sentOf('execute').map((m) => m.actionId), ['tap', 'long']);

    // Sliding off the button, short or long, runs nothing.
    await page.mouse.down();
    await target.and(page.locator('.hold-armed')).waitFor();
    await page.mouse.move(at.x, at.y + 400);
    await page.mouse.up();
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    await page.mouse.move(at.x, at.y + 400);
    await page.mouse.up();
    // A plain button still runs at once; its result comes after the two above would have.
    const mark = log.mark();
    await h.cell(page, 1).click();
    await log.waitReceived('result', mark);
    assert.deepEqual(log.sentOf('execute').map((m) => m.actionId), ['tap', 'long', 'long']);
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

// Xvfb on a display of its own choosing.
async function startXvfb() {
  const child = spawn('/usr/bin/Xvfb', ['-displayfd', '1', '-screen', '0', '640x480x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  await h.waitFor(() => /^\d+\n/.test(out), { timeout: 20000, message: 'Xvfb' });
  return { display: ':' + out.trim(), stop: () => child.kill('SIGTERM') };
}

function keysDown(display) {
  const text = execFileSync('python3', [path.join(__dirname, 'lib', 'keys-down.py')], { env: Object.assign({}, process.env, { DISPLAY: display }) }).toString().trim();
  return text === '' ? [] : text.split(' ').map(Number);
}

test('held keys are down while the finger is and up when it lifts, slides off, the page hides or the connection closes', async () => {
  const xvfb = await startXvfb();
  const quindle = await h.Quindle.start({
    env: { DISPLAY: xvfb.display, WAYLAND_DISPLAY: '' },
    profiles: [h.profile('p1', 'Keys', {
      rows: 2, columns: 2,
      actions: [h.action('ptt', 'Talk', { type: 'keyboard', keyCombo: 'ctrl+shift+m', holdKeys: true })],
      buttons: [h.button('B1', 0, 'ptt')],
    })],
  });
  try {
    const { page, log, context } = await h.newPage(browser, quindle, PHONE);
    const target = h.cell(page, 0);
    const at = await center(target);
    assert.deepEqual(keysDown(xvfb.display), []);

    const holdDown = async () => {
      const mark = log.mark();
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      const held = await h.waitFor(() => log.received.slice(mark).find((m) => m.type === 'held' || m.type === 'result'), { message: 'the answer to the press' });
      assert.deepEqual(held, { type: 'held', actionId: 'ptt', success: true });
      assert.deepEqual(keysDown(xvfb.display), CHORD);
      return mark;
    };
    const lettingUp = async (mark) => {
      await log.waitReceived('released', mark);
      assert.deepEqual(keysDown(xvfb.display), [], 'no key or modifier left down');
    };

    // Lifting the finger; while it stays, the page repeats the press and the keys stay down.
    let mark = await holdDown();
    const sent = log.sent.length;
    await h.waitFor(() => log.sent.slice(sent).some((m) => m.type === 'press'), { message: 'a repeated press' });
    assert.deepEqual(keysDown(xvfb.display), CHORD);
    assert.equal(await target.evaluate((c) => c.classList.contains('holding')), true);
    await page.mouse.up();
    await lettingUp(mark);
    assert.deepEqual(log.sentOf('release'), [{ type: 'release', actionId: 'ptt' }]);

    // Sliding off the button.
    mark = await holdDown();
    await page.mouse.move(at.x, at.y + 400);
    await lettingUp(mark);
    await page.mouse.up();

    // The page hidden (another app in front) while the finger is still down.
    mark = await holdDown();
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await lettingUp(mark);
    await page.evaluate(() => { delete document.hidden; });
    await page.mouse.up();
    assert.equal(log.sentOf('release').length, 3);

    // The connection closes mid-hold: the computer lets the keys up by itself.
    await holdDown();
    await context.close();
    await h.waitFor(() => keysDown(xvfb.display).length === 0, { message: 'keys up after the page closed' });
  } finally {
    await quindle.stop();
    xvfb.stop();
  }
});

function storedProfile(quindle, id) {
  const text = fs.readFileSync(path.join(quindle.configDir, 'profiles.json'), 'utf8');
  return JSON.parse(text).find((p) => p.id === id);
}

test('the editor sets a hold action and held keys, and a pause added to a chain waits between its steps', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-pause-'));
  const times = path.join(dir, 'times.txt');
  const stamp = (label) => 'echo ' + label + ' $(date +%s.%N) >> "' + times + '"';
  const quindle = await h.Quindle.start({
    profiles: [h.profile('p1', 'Edit', {
      rows: 2, columns: 2,
      actions: [
        h.action('first', 'First', { command: stamp('first') }),
        h.action('second', 'Second', { command: stamp('second') }),
        h.action('keys', 'Talk', { type: 'keyboard', keyCombo: 'ctrl+m' }),
      ],
      buttons: [h.button('B1', 0, 'first'), h.button('B2', 1, 'keys'), h.button('B3', 3, 'second')],
    })],
  });
  try {
    const { page, log, context } = await h.newPage(browser, quindle, Object.assign({ reducedMotion: 'reduce' }, PHONE));
    await page.locator('#editButton').click();

    // A hold action for the first button.
    await h.cell(page, 0).click();
    const holdSelect = page.locator('#editDialog #formHoldAction');
    assert.deepEqual(await holdSelect.locator('option').allTextContents(), ['Nothing (a press runs the button)', 'Second', 'Talk']);
    await holdSelect.selectOption('second');
    await page.locator('#editDialog #formSave').click();
    await h.waitFor(() => storedProfile(quindle, 'p1').buttons.find((b) => b.id === 'B1').holdActionId === 'second', { message: 'the hold action stored' });

    // Held keys for the keyboard action.
    await h.cell(page, 1).click();
    const toggle = page.locator('#editDialog #formHoldKeys');
    assert.equal(await toggle.isChecked(), false);
    await toggle.check();
    await page.locator('#editDialog #formSave').click();
    await h.waitFor(() => storedProfile(quindle, 'p1').actions.find((a) => a.id === 'keys').holdKeys === true, { message: 'holdKeys stored' });

    // A chain: First, a pause of 0.3 s, Second.
    await h.cell(page, 2).click();
    await page.locator('#tab-chain').click();
    await page.locator('#chainAvailable .avail-item[data-action-id="first"]').click();
    await page.locator('#chainAddPause').click();
    await page.locator('#askInput').fill('0.3');
    await page.locator('#askOk').click();
    await page.locator('#chainSelected .chain-row').nth(1).waitFor();
    assert.match(await page.locator('#chainSelected .chain-row').nth(1).textContent(), /Pause 0\.3 s/);
    await page.locator('#chainAvailable .avail-item[data-action-id="second"]').click();
    // The pause is in the deck now, but no list offers it.
    assert.equal(await page.locator('#chainAvailable .avail-item', { hasText: 'Pause' }).count(), 0);
    await page.locator('#chainSave').click();
    const chain = await h.waitFor(() => storedProfile(quindle, 'p1').actions.find((a) => a.type === 'multi'), { message: 'the chain stored' });
    const pause = storedProfile(quindle, 'p1').actions.find((a) => a.id === chain.actions[1]);
    assert.deepEqual(chain.actions.filter((id, i) => i !== 1), ['first', 'second']);
    assert.equal(pause.type, 'applescript');
    assert.equal(pause.script, 'delay 0.3');

    // Run it: the second step starts no sooner than the pause after the first.
    await page.locator('#editButton').click();
    await h.cell(page, 0).waitFor();
    const chainCell = page.locator('#grid .cell.filled[data-action-id="' + chain.id + '"]');
    await h.waitFor(async () => (await chainCell.count()) === 1, { message: 'the chain button' });
    await chainCell.click();
    const result = await log.waitReceived('result');
    assert.equal(result.success, true, JSON.stringify(result));
    const lines = fs.readFileSync(times, 'utf8').trim().split('\n').map((l) => l.split(' '));
    assert.deepEqual(lines.map((l) => l[0]), ['first', 'second']);
    assert.ok(Number(lines[1][1]) - Number(lines[0][1]) >= 0.3, 'the pause waited: ' + JSON.stringify(lines));
    // The button with a hold action shows its mark once edit mode is over.
    assert.equal(await h.cell(page, 0).locator('.hold-mark').count(), 1);
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});
