'use strict';
// What a tap and a Test button show: pressed until the reply, a success mark or a failure with
// the server's message, a running indicator for long actions; every "error" reply as a toast.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./lib/harness');

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

const toastTexts = (page) => page.locator('#toasts .toast-text').allTextContents();

test('a tap shows success, failure with the server message, and a running indicator', async () => {
  const quindle = await h.Quindle.start({
    profiles: [h.profile('p1', 'Main', {
      rows: 2, columns: 3,
      actions: [
        h.action('ok', 'True', { command: 'true' }),
        h.action('exit3', 'Exit 3', { command: 'exit 3' }),
        h.action('said', 'Says why', { command: 'echo "disk full" >&2; exit 1' }),
        h.action('script', 'Dialog', { type: 'applescript', command: undefined, script: 'display dialog "hi"' }),
        h.action('slow', 'Slow', { command: 'sleep 1.6' }),
      ],
      buttons: [h.button('B0', 0, 'ok'), h.button('B1', 1, 'exit3'), h.button('B2', 2, 'said'),
        h.button('B3', 3, 'script'), h.button('B4', 4, 'slow')],
    })],
  });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    const classes = (position) => h.cell(page, position).evaluate((c) => Array.from(c.classList).filter((k) => k !== 'cell' && k !== 'filled'));

    // Success: the check mark; no toast.
    let mark = log.mark();
    await h.cell(page, 0).click();
    const okReply = await log.waitReceived('result', mark);
    assert.deepEqual([okReply.success, okReply.message], [true, 'Success']);
    await page.waitForFunction(() => document.querySelector('#grid .cell[data-position="0"]').classList.contains('done'));
    assert.equal((await classes(0)).includes('executing'), false);
    assert.deepEqual(await toastTexts(page), []);

    // Failures: red edge and the server's message as a toast.
    const failures = [
      [1, 'Command failed with exit code 3'],
      [2, 'disk full\n'],
      [3, 'Line 1 is not supported on Linux: display dialog "hi"'],
    ];
    for (const [position, message] of failures) {
      mark = log.mark();
      await h.cell(page, position).click();
      const reply = await log.waitReceived('result', mark);
      assert.deepEqual([reply.success, reply.message], [false, message]);
      await page.waitForFunction((p) => document.querySelector('#grid .cell[data-position="' + p + '"]').classList.contains('failed'), position);
      await page.locator('#toasts .toast-text', { hasText: message.trim() }).waitFor();
    }
    await h.screenshot(page, 'results-failure-toast');

    // A long action stays pressed, and shows that it is still running after a second, until its reply.
    mark = log.mark();
    await h.cell(page, 4).click();
    assert.deepEqual(await classes(4), ['executing']);
    await page.waitForFunction(() => document.querySelector('#grid .cell[data-position="4"]').classList.contains('running'));
    assert.equal(log.received.slice(mark).some((m) => m.type === 'result'), false, 'running shows before the reply');
    await log.waitReceived('result', mark);
    await page.waitForFunction(() => !document.querySelector('#grid .cell[data-position="4"]').classList.contains('running'));
    assert.equal((await classes(4)).includes('executing'), false);
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('every Test button waits for "testResult" and shows its outcome', async () => {
  const quindle = await h.Quindle.start({
    profiles: [h.profile('p1', 'Main', {
      rows: 3, columns: 3,
      actions: [h.action('a', 'First', { command: 'sleep 0.3' }), h.action('b', 'Second', { command: 'sleep 0.3' })],
    })],
    // No X server answers there: key combinations fail, and say why.
    env: { DISPLAY: ':987' },
  });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    await h.cell(page, 0).click();

    // Shell tab: a failing command, then a working one.
    await page.locator('.tab[data-tab="shell"]').click();
    await page.locator('#formName').fill('Probe');
    await page.locator('#formCommand').fill('sleep 0.5; echo "no such thing" >&2; exit 3');
    let mark = log.mark();
    await page.locator('#formTest').click();
    assert.equal(await page.locator('#formTest').textContent(), 'hourglass_emptyTesting...');
    assert.equal(await page.locator('#formTest').isDisabled(), true);
    const failed = await log.waitReceived('testResult', mark);
    assert.deepEqual(failed, { type: 'testResult', success: false, message: 'Execution failed: no such thing\n' });
    await page.locator('#toasts .toast-text', { hasText: 'Execution failed: no such thing' }).waitFor();
    await page.waitForFunction(() => document.getElementById('formTest').classList.contains('test-failed'));
    assert.equal(await page.locator('#formTest').isDisabled(), false, 'ready again once the reply came');

    await page.locator('#formCommand').fill('true');
    mark = log.mark();
    await page.locator('#formTest').click();
    await log.waitReceived('testResult', mark);
    await page.waitForFunction(() => document.getElementById('formTest').textContent === 'checkWorked');

    // Chain tab: Testing... until the reply, whatever the number of steps.
    await page.locator('.tab[data-tab="chain"]').click();
    await page.locator('#chainAvailable .avail-item', { hasText: 'First' }).click();
    await page.locator('#chainAvailable .avail-item', { hasText: 'Second' }).click();
    mark = log.mark();
    await page.locator('#chainTest').click();
    assert.equal(await page.locator('#chainTest').textContent(), 'hourglass_emptyTesting...');
    const chained = await log.waitReceived('testResult', mark);
    assert.equal(chained.success, true);
    await page.waitForFunction(() => document.getElementById('chainTest').textContent === 'checkWorked');

    // Shortcut tab: the test path reports the missing desktop.
    await page.locator('.tab[data-tab="shortcut"]').click();
    await page.locator('#commonKey').selectOption('k');
    await page.locator('#shortcutContinue').click();
    mark = log.mark();
    await page.locator('#shortcutTest').click();
    const keyResult = await log.waitReceived('testResult', mark);
    assert.equal(keyResult.success, false, JSON.stringify(keyResult));
    assert.match(keyResult.message, /display/i);
    await page.locator('#toasts .toast-text', { hasText: keyResult.message }).waitFor();
    assert.equal(await page.locator('#shortcutTest').textContent(), 'play_arrowTest');
    assert.deepEqual(log.errors, []);
    await context.close();
  } finally {
    await quindle.stop();
  }
});

test('an "error" reply outside AI generation is shown as a toast', async () => {
  const quindle = await h.Quindle.start({ profiles: [h.profile('only', 'Only')] });
  try {
    const { page, log, context } = await h.newPage(browser, quindle);
    // The server refuses to delete the last profile.
    await page.evaluate(async () => (window.quindleModules['connection.js']).send({ type: 'deleteProfile', profileId: 'only' }));
    await log.waitReceived('error');
    await page.locator('#toasts .toast-text', { hasText: 'Cannot delete last profile' }).waitFor();
    // An "execute" for an action that is gone releases the button and says so.
    await page.evaluate(async () => (window.quindleModules['connection.js']).send({ type: 'execute', actionId: 'ghost' }));
    await page.locator('#toasts .toast-text', { hasText: 'Action not found: ghost' }).waitFor();
    // A long message (a failing command's whole output) shows its start.
    await page.evaluate(async () => (window.quindleModules['ui.js']).toast('x'.repeat(5000), 'error'));
    const long = await page.locator('#toasts .toast-text').last().textContent();
    assert.equal(long, 'x'.repeat(300) + '\u2026');
    await context.close();
  } finally {
    await quindle.stop();
  }
});
