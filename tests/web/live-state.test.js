'use strict';
// Live states on a phone-sized page against a real server: a command's value and its on-look on
// the button, the error state with its reason, a paused command allowed from the phone, the view
// told to the computer, and (further down) the editor's live state section.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./lib/harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

function commandState(command, extra = {}) {
  return Object.assign({ source: 'command', command, intervalMs: 250 }, extra);
}

// A deck whose states are driven by files the test writes.
function stateDeck(dir) {
  const value = path.join(dir, 'value');
  const flag = path.join(dir, 'flag');
  const actions = [
    h.action('value', 'Level', { command: 'true', state: commandState("cat '" + value + "'") }),
    h.action('toggle', 'Sound', {
      icon: 'speaker.wave.3.fill', color: '#34C759', command: 'true',
      state: commandState("test -f '" + flag + "'", { toggle: true }),
      onLook: { name: 'Muted', icon: 'speaker.slash.fill', color: '#FF3B30' },
    }),
    h.action('broken', 'Broken', { command: 'true', state: commandState('/nonexistent/quindle-state-probe') }),
    h.action('paused', 'Outside', { command: 'true', state: commandState('echo allowed now', { paused: true }) }),
    h.action('plain', 'Plain', { command: 'true' }),
  ];
  return {
    value, flag,
    profiles: [h.profile('p1', 'Main', { rows: 3, columns: 3, actions, buttons: actions.map((a, i) => h.button('B' + i, i, a.id)) }),
      h.profile('p2', 'Other', { rows: 3, columns: 3 })],
  };
}

async function face(page, position) {
  return h.cell(page, position).evaluate((c) => ({
    label: c.querySelector('.label') ? c.querySelector('.label').textContent : null,
    text: c.querySelector('.state-text') ? c.querySelector('.state-text').textContent : null,
    bar: c.querySelector('.state-fill') ? c.querySelector('.state-fill').style.width : null,
    glyph: c.querySelector('.ms').textContent,
    pressed: c.getAttribute('aria-pressed'),
    on: c.classList.contains('state-on'),
    error: c.classList.contains('state-error'),
    background: c.style.background,
    description: c.getAttribute('aria-describedby') ? document.getElementById(c.getAttribute('aria-describedby')).textContent : null,
    title: c.title,
  }));
}

async function faceBecomes(page, position, check, message) {
  let last;
  try {
    return await h.waitFor(async () => { last = await face(page, position); return check(last) ? last : null; }, { message });
  } catch (e) {
    throw new Error(e.message + '; the face: ' + JSON.stringify(last));
  }
}

test('a command state shows its value, its on-look, its error and a paused command that the phone allows', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-live-'));
  const deck = stateDeck(dir);
  const quindle = await h.Quindle.start({ profiles: deck.profiles });
  try {
    for (const scheme of ['light', 'dark']) {
      fs.writeFileSync(deck.value, 'first value\n');
      const { page, log, context } = await h.newPage(browser, quindle, { viewport: h.PHONE_PORTRAIT, colorScheme: scheme });
      await log.waitSent('viewProfile');
      assert.deepEqual(log.sentOf('viewProfile')[0], { type: 'viewProfile', profileId: 'p1' });

      // Plain text output: under the name.
      let f = await faceBecomes(page, 0, (x) => x.text === 'first value', 'the first value');
      assert.equal(f.label, 'Level');
      assert.equal(f.pressed, null, 'a value without on/off is no toggle');
      fs.writeFileSync(deck.value, '{"text": "72%", "progress": 0.72, "color": "#14b8a6"}\n');
      f = await faceBecomes(page, 0, (x) => x.text === '72%', 'the JSON value');
      assert.equal(f.bar, '72%');
      assert.match(f.background, /rgb\(20, 184, 166\)/, "the state's colour");
      fs.writeFileSync(deck.value, '{"text": "Level", "color": "nonsense"}\n');
      f = await faceBecomes(page, 0, (x) => x.label === null && x.text === 'Level', 'text equal to the name shown once');
      assert.match(f.background, /rgb\(59, 130, 246\)/, 'an invalid colour is ignored: the button keeps its own');

      // A toggle: off, then on with its on-look, then off again.
      fs.rmSync(deck.flag, { force: true });
      f = await faceBecomes(page, 1, (x) => x.pressed === 'false', 'the toggle off');
      assert.deepEqual([f.label, f.glyph, f.on], ['Sound', 'volume_up', false]);
      assert.match(f.background, /rgb\(52, 199, 89\)/);
      fs.writeFileSync(deck.flag, '');
      f = await faceBecomes(page, 1, (x) => x.pressed === 'true', 'the toggle on');
      assert.deepEqual([f.label, f.glyph, f.on], ['Muted', 'volume_off', true]);
      assert.match(f.background, /rgb\(255, 59, 48\)/, "the on-look's colour");
      await h.screenshot(page, 'live-state-' + scheme);
      fs.rmSync(deck.flag);
      f = await faceBecomes(page, 1, (x) => x.pressed === 'false', 'the toggle off again');
      assert.equal(f.label, 'Sound');

      // A command that cannot start: an error state with its reason as the description.
      f = await faceBecomes(page, 2, (x) => x.error, 'the error state');
      assert.equal(f.label, 'Broken');
      assert.ok(f.text && f.text.length > 0, 'the reason is on the button');
      assert.ok(f.description.includes(f.text), 'and in its description: ' + f.description);
      assert.ok(f.title.includes(f.text));

      // The plain button has no state at all.
      f = await face(page, 4);
      assert.deepEqual([f.text, f.pressed, f.error], [null, null, false]);

      // Hidden page: views nothing; visible again: the profile once more. A switch is told too.
      const mark = log.sent.length;
      await page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
        delete document.visibilityState;
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await page.locator('#profileBar .profile-tab').nth(1).click();
      await h.waitFor(() => log.sent.slice(mark).filter((m) => m.type === 'viewProfile').length >= 3, { message: 'three views told' });
      assert.deepEqual(log.sent.slice(mark).filter((m) => m.type === 'viewProfile').map((m) => m.profileId), [null, 'p1', 'p2']);
      await page.locator('#profileBar .profile-tab').nth(0).click();
      assert.deepEqual(log.errors, []);
      await context.close();
    }

    // Paused: the phone shows the command before it is allowed; Cancel leaves it paused.
    const { page, log } = await h.newPage(browser, quindle, { viewport: h.PHONE_PORTRAIT });
    let f = await faceBecomes(page, 3, (x) => x.text === 'Paused \u2014 tap to allow', 'the paused state');
    assert.match(f.description, /allow/);
    await h.cell(page, 3).click();
    await h.waitFor(() => log.questions.length === 1, { message: 'the question' });
    assert.match(log.questions[0].message, /echo allowed now/);
    await h.answer(page, false);
    assert.deepEqual(log.sentOf('allowState'), []);
    assert.deepEqual(log.sentOf('execute'), [], 'a tap on a paused button runs nothing');
    await h.cell(page, 3).click();
    await h.answer(page, true);
    assert.deepEqual(log.sentOf('allowState'), [{ type: 'allowState', profileId: 'p1', actionId: 'paused' }]);
    f = await faceBecomes(page, 3, (x) => x.text === 'allowed now', 'the allowed command running');
    assert.equal(quindle.readProfiles()[0].actions.find((a) => a.id === 'paused').state.paused, undefined);
    assert.deepEqual(log.errors, []);
  } finally {
    await quindle.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("the editor's live state section previews the computer's value, saves state and on-look, and removes them", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-live-'));
  const deck = stateDeck(dir);
  fs.writeFileSync(deck.value, 'before edit\n');
  const quindle = await h.Quindle.start({ profiles: deck.profiles });
  try {
    const { page, log } = await h.newPage(browser, quindle, { viewport: h.PHONE_PORTRAIT });
    await faceBecomes(page, 0, (x) => x.text === 'before edit', 'the value');
    await page.locator('#editButton').click();
    await h.cell(page, 0).click({ force: true });
    await page.locator('#editDialog').waitFor();
    assert.equal(await page.locator('#liveSource').inputValue(), 'command');
    assert.equal(await page.locator('#liveInterval').inputValue(), '250');
    await page.waitForFunction(() => document.getElementById('livePreview').textContent === 'Now: before edit');
    fs.writeFileSync(deck.value, '{"text": "live", "progress": 0.5}\n');
    await page.waitForFunction(() => document.getElementById('livePreview').textContent === 'Now: live \u00b7 50%');
    await h.screenshot(page, 'live-state-editor');

    // A toggle with an on-look, made from the value button; unknown state members stay.
    await page.locator('#liveCommand').fill('echo edited');
    await page.locator('#liveToggle').check();
    await page.locator('#onLookName').fill('Edited on');
    await page.locator('#onLookColor').selectOption('#ef4444');
    await page.locator('#formSave').click();
    const saved = log.sentOf('saveAction').pop();
    assert.deepEqual([saved.action.state, saved.action.onLook], [
      { source: 'command', command: 'echo edited', intervalMs: 250, toggle: true }, { name: 'Edited on', color: '#ef4444' }]);
    let f = await faceBecomes(page, 0, (x) => x.label === 'Edited on', 'the edited toggle on');
    assert.deepEqual([f.text, f.on], ['edited', true], 'the on ring (edit mode makes the cell a group, without aria-pressed)');

    // Another source: the stored command members go; a bad interval is refused on the page.
    await h.cell(page, 1).click({ force: true });
    await page.locator('#liveInterval').fill('100');
    await page.locator('#formSave').click();
    assert.equal(await page.locator('#formError').textContent(), 'Run the command at most every 250 ms');
    await page.locator('#liveSource').selectOption('system');
    await page.locator('#liveMetric').selectOption('memory');
    assert.match(await page.locator('#livePreview').textContent(), /once the button is saved/, 'no preview of an unsaved source');
    await page.locator('#formSave').click();
    assert.deepEqual(log.sentOf('saveAction').pop().action.state, { source: 'system', metric: 'memory' });
    f = await faceBecomes(page, 1, (x) => /Memory \d+%/.test(x.text || ''), 'the memory value');
    assert.ok(f.bar, 'with its share as progress');

    // None removes both.
    await h.cell(page, 1).click({ force: true });
    await page.locator('#liveSource').selectOption('none');
    await page.locator('#formSave').click();
    const removed = log.sentOf('saveAction').pop().action;
    assert.deepEqual([removed.state, removed.onLook], [null, null]);
    await h.waitFor(() => !('state' in quindle.readProfiles()[0].actions.find((a) => a.id === 'toggle')), { message: 'the state removed' });

    // A new button: its preview says when the value will show.
    await page.locator('#editButton').click();
    await h.cell(page, 6).click();
    await page.locator('.tab[data-tab="shell"]').click();
    await page.locator('#liveSource').selectOption('volume');
    assert.equal(await page.locator('#livePreview').textContent(), 'The value shows here and on the button once the button is saved.');
    assert.deepEqual(log.errors, []);
  } finally {
    await quindle.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("the Add dialog's ready-made live buttons add their state, asking for a service's name first", async () => {
  const quindle = await h.Quindle.start({ profiles: [h.profile('p1', 'Main', { rows: 3, columns: 3 })] });
  try {
    const { page, log } = await h.newPage(browser, quindle, { viewport: h.PHONE_PORTRAIT });
    await h.cell(page, 0).click();
    await page.locator('.tab[data-tab="live"]').click();
    assert.deepEqual(await page.locator('#readyList .item-name').allTextContents(),
      ['Mute', 'Now Playing', 'CPU', 'Memory', 'Service', 'Do Not Disturb', 'Network connection']);
    await h.screenshot(page, 'live-state-ready-made');
    await page.locator('[data-ready="mute"] .pick').click();
    assert.equal(await page.locator('#liveSource').inputValue(), 'volume');
    assert.equal(await page.locator('#onLookName').inputValue(), 'Muted');
    await page.locator('#formSave').click();
    assert.deepEqual(log.sentOf('saveAction').pop().action, {
      name: 'Mute', icon: 'speaker.wave.2.fill', color: '#007AFF', type: 'shell', command: 'pactl set-sink-mute @DEFAULT_SINK@ toggle',
      state: { source: 'volume' }, onLook: { name: 'Muted', icon: 'speaker.slash.fill', color: '#FF3B30' },
    });

    await h.cell(page, 1).click();
    await page.locator('.tab[data-tab="live"]').click();
    await page.locator('[data-ready="service"] .pick').click();
    await h.answer(page, "my'svc");
    assert.equal(await page.locator('#liveCommand').inputValue(), "systemctl is-active --quiet 'my'\\''svc'");
    assert.equal(await page.locator('#liveToggle').isChecked(), true);
    await page.locator('#formSave').click();
    await h.waitFor(() => quindle.readProfiles()[0].actions.length === 2, { message: 'both stored' });
    const service = quindle.readProfiles()[0].actions.find((a) => a.name === "my'svc");
    assert.deepEqual(service.state, { source: 'command', command: "systemctl is-active --quiet 'my'\\''svc'", toggle: true, intervalMs: 2000 });
    // A service that does not exist is simply off.
    const f = await faceBecomes(page, 1, (x) => x.pressed === 'false', 'the service toggle off');
    assert.equal(f.label, "my'svc");
    assert.deepEqual(log.errors, []);
  } finally {
    await quindle.stop();
  }
});

test('a new install gets the ready-made Mute and a Play/Pause that shows what plays', async () => {
  const quindle = await h.Quindle.start();
  try {
    const { page } = await h.newPage(browser, quindle, { viewport: h.PHONE_PORTRAIT });
    const stored = quindle.readProfiles()[0].actions;
    const mute = stored.find((a) => a.id === 'system-mute');
    assert.deepEqual([mute.command, mute.state, mute.onLook.name], ['pactl set-sink-mute @DEFAULT_SINK@ toggle', { source: 'volume' }, 'Muted']);
    assert.deepEqual(stored.find((a) => a.id === 'system-play-pause').state, { source: 'media' });
    // Here there may be no sound server or session bus: either way each shows a state, never nothing.
    for (const position of [5, 6]) await faceBecomes(page, position, (x) => x.text !== null, 'a state at ' + position);
  } finally {
    await quindle.stop();
  }
});
