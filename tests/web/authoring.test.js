'use strict';
// The AI tab of the Add Button dialog: generation through a local stand-in for the AI provider,
// and recording real X input (xdotool on an Xvfb the test starts) into an AppleScript action.
const { test, before, after, describe } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./lib/harness');

const FAKE_PROVIDER = path.join(__dirname, '..', 'fixtures', 'fake_ai_provider.py');

// The reply of the provider's /fenced scenario, as the preview must show it.
const FENCED_SCRIPT = 'tell application "Google Chrome" to activate\ndelay 0.3\n' +
  'tell application "System Events"\n    keystroke "t" using {command down}\nend tell';

function startFakeProvider() {
  const child = spawn('python3', [FAKE_PROVIDER], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the fake AI provider printed no port: ' + out)), 10000);
    child.stdout.on('data', (chunk) => {
      out += chunk.toString();
      const m = /PORT (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, base: 'http://127.0.0.1:' + m[1] });
      }
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error('the fake AI provider exited: ' + code)); });
  });
}

async function requestCount(provider) {
  const res = await fetch(provider.base + '/requests');
  return res.json();
}

// Xvfb chooses a free display itself and writes its number to fd 3 once it accepts clients.
function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1024x768x24'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => { errors += chunk.toString(); });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('Xvfb reported no display in 10 s: ' + errors)), 10000);
    child.stdio[3].on('data', (chunk) => {
      out += chunk.toString();
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve({ child, display: ':' + out.trim() });
      }
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error('Xvfb exited (' + code + '): ' + errors)); });
  });
}

async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await exited;
  clearTimeout(timer);
}

function acceptDialogs(page, log) {
  page.on('dialog', (d) => { log.dialogs.push(d.message()); d.accept(); });
}

// The Add Button dialog of an empty cell, on its AI tab.
async function openAiTab(page, position) {
  await h.cell(page, position).click();
  await page.locator('.tab[data-tab="ai"]').click();
  await page.locator('#aiInput').waitFor();
}

// The tab's own notice (why AI or recording cannot work here), once it shows.
async function aiNotice(page) {
  await page.locator('#aiNotice').waitFor();
  return page.locator('#aiNotice').innerText();
}

function rgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return 'rgb(' + (n >> 16) + ', ' + ((n >> 8) & 255) + ', ' + (n & 255) + ')';
}

function storedAt(quindle, position) {
  const profile = quindle.readProfiles()[0];
  const button = profile.buttons.find((b) => b.position === position);
  return button ? profile.actions.find((a) => a.id === button.actionId) : undefined;
}

let browser;
let provider;
before(async () => {
  browser = await h.launchBrowser();
  provider = await startFakeProvider();
});
after(async () => {
  await browser.close();
  await stopChild(provider.child);
});

describe('generating with AI', () => {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-web-ai-'));
  after(() => fs.rmSync(outDir, { recursive: true, force: true }));
  const outFile = path.join(outDir, 'edited.txt');

  // The echo scenario answers with the sentence itself, so the sentence carries the action: a
  // name with a quote and a backslash must survive the reply's double escaping.
  const cases = [
    {
      title: 'a shell action shows its command, and the edit is saved as the command and runs',
      scenario: 'echo',
      sentence: 'Write a file for me: {"name":"Say \\"Hi\\" \\\\ there","icon":"terminal","color":"#22c55e","type":"shell","command":"echo \\"hi\\""}',
      preview: { name: 'Say "Hi" \\ there', script: 'echo "hi"', color: '#22c55e' },
      edit: "printf edited > '" + outFile + "'",
      stored: { name: 'Say "Hi" \\ there', icon: 'terminal', color: '#22c55e', type: 'shell' },
      member: 'command',
      runs: true,
    },
    {
      title: 'an AppleScript action shows its script, and the edit is saved as the script',
      scenario: 'fenced',
      sentence: 'Open a new tab in Chrome',
      preview: { name: 'New Chrome Tab', script: FENCED_SCRIPT, color: '#4285F4' },
      edit: 'tell application "System Events"\n    keystroke "t" using {command down}\nend tell',
      stored: { name: 'New Chrome Tab', icon: 'globe', color: '#4285F4', type: 'applescript' },
      member: 'script',
      runs: false,
    },
  ];

  for (const c of cases) {
    test(c.title, async () => {
      const quindle = await h.Quindle.start({
        profiles: [h.profile('p1', 'Main', { rows: 3, columns: 4 })],
        env: { QUINDLE_CLAUDE_MESSAGES_URL: provider.base + '/' + c.scenario + '/v1/messages' },
        settings: { claudeApiKey: 'sk-test-key' },
      });
      try {
        const { page, log, context } = await h.newPage(browser, quindle);
        acceptDialogs(page, log);
        await openAiTab(page, 5);
        await page.locator('#aiPrompt').fill('  ' + c.sentence + '  ');
        const before = (await requestCount(provider)).count;
        await page.locator('#aiGenerate').click();
        assert.deepEqual(log.sentOf('generateAction'), [{ type: 'generateAction', prompt: c.sentence }], 'the prompt is sent trimmed');

        const reply = await log.waitReceived('generatedAction');
        assert.equal(reply.success, true, JSON.stringify(reply));
        assert.equal(typeof reply.action, 'string', 'the action travels as JSON text');
        const requests = await requestCount(provider);
        assert.equal(requests.count, before + 1);
        assert.equal(requests.last.headers['x-api-key'], 'sk-test-key');
        assert.equal(JSON.parse(requests.last.body).messages[0].content, c.sentence);

        await page.locator('#aiPreview').waitFor();
        assert.equal(await page.locator('#aiName').inputValue(), c.preview.name);
        assert.equal(await page.locator('#aiScript').inputValue(), c.preview.script);
        assert.equal(await page.locator('#aiIcon').evaluate((e) => getComputedStyle(e).backgroundColor), rgb(c.preview.color));

        await page.locator('#aiScript').fill(c.edit);
        const mark = log.mark();
        await page.locator('#aiAdd').click();
        const [save] = log.sentOf('saveAction');
        assert.equal(save.profileId, 'p1');
        assert.equal(save.position, 5);
        assert.equal(save.action[c.member], c.edit);
        assert.equal(await page.locator('#marketplaceDialog').count(), 0, 'the dialog closes');

        await log.waitReceived('sync', mark);
        assert.equal(await h.cell(page, 5).locator('.label').textContent(), c.stored.name);
        const stored = storedAt(quindle, 5);
        assert.ok(stored, 'profiles.json holds a button at the cell');
        assert.deepEqual(
          { name: stored.name, icon: stored.icon, color: stored.color, type: stored.type, [c.member]: stored[c.member] },
          Object.assign({}, c.stored, { [c.member]: c.edit }));
        for (const other of ['script', 'command', 'shortcutName'].filter((m) => m !== c.member)) {
          assert.equal(stored[other], undefined, other + ' stays absent');
        }

        if (c.runs) {
          const runMark = log.mark();
          await h.cell(page, 5).click();
          const result = await log.waitReceived('result', runMark);
          assert.equal(result.success, true, JSON.stringify(result));
          assert.equal(fs.readFileSync(outFile, 'utf8'), 'edited');
        }
        assert.deepEqual(log.dialogs, []);
        assert.deepEqual(log.errors, []);
        await context.close();
      } finally {
        await quindle.stop();
      }
    });
  }

  const failures = [
    {
      title: 'a provider that rejects the key shows its error and returns to the input step',
      scenario: 'unauthorized',
      settings: { claudeApiKey: 'sk-rejected' },
      notice: "Error: Execution failed: API error (401): {'type':'error','error':{'type':'authentication_error','message':'invalid x-api-key'}}",
      requests: 1,
    },
    {
      title: 'without an API key the page is told to configure one and no request is made',
      scenario: 'echo',
      settings: { claudeApiKey: '' },
      notice: 'Error: Claude API key not configured. Go to Quindle settings on your computer to add it.\n' +
        'Add the key in Quindle\'s settings window on the computer. Without a desktop (headless): stop Quindle, add ' +
        '"claudeApiKey": "<your key>" to ~/.config/Quindle/settings.json, and start it again.',
      requests: 0,
    },
  ];

  for (const c of failures) {
    test(c.title, async () => {
      const quindle = await h.Quindle.start({
        profiles: [h.profile('p1', 'Main', { rows: 3, columns: 4 })],
        env: { QUINDLE_CLAUDE_MESSAGES_URL: provider.base + '/' + c.scenario + '/v1/messages' },
        settings: c.settings,
      });
      try {
        const { page, log, context } = await h.newPage(browser, quindle);
        acceptDialogs(page, log);
        await openAiTab(page, 2);
        await page.locator('#aiPrompt').fill('Open Spotify and play my liked songs');
        const before = (await requestCount(provider)).count;
        await page.locator('#aiGenerate').click();
        assert.equal(await aiNotice(page), c.notice);
        assert.equal(await page.locator('#aiPrompt').inputValue(), 'Open Spotify and play my liked songs', 'what was typed stays');
        assert.deepEqual(log.dialogs, []);
        assert.equal(await page.locator('#aiPreview').count(), 0);
        assert.equal((await requestCount(provider)).count, before + c.requests);
        assert.equal(storedAt(quindle, 2), undefined, 'nothing is saved');
        assert.deepEqual(log.errors, []);
        await context.close();
      } finally {
        await quindle.stop();
      }
    });
  }

  test('an empty description is refused on the page', async () => {
    const quindle = await h.Quindle.start({ settings: { claudeApiKey: 'sk-test-key' } });
    try {
      const { page, log, context } = await h.newPage(browser, quindle);
      acceptDialogs(page, log);
      await openAiTab(page, 12);
      await page.locator('#aiPrompt').fill('   ');
      await page.locator('#aiGenerate').click();
      assert.equal(await aiNotice(page), 'Please describe what you want the button to do');
      assert.deepEqual(log.sentOf('generateAction'), []);
      await context.close();
    } finally {
      await quindle.stop();
    }
  });
});

describe('recording', () => {
  let xvfb;
  before(async () => { xvfb = await startXvfb(); });
  after(async () => { if (xvfb) await stopChild(xvfb.child); });

  function xdotool(...args) {
    execFileSync('xdotool', args, { env: Object.assign({}, process.env, { DISPLAY: xvfb.display }), timeout: 10000 });
  }

  test('typed keys become a script that the preview shows and the cell keeps', async () => {
    const quindle = await h.Quindle.start({
      profiles: [h.profile('p1', 'Main', { rows: 3, columns: 4 })],
      env: { DISPLAY: xvfb.display },
    });
    try {
      const { page, log, context } = await h.newPage(browser, quindle);
      acceptDialogs(page, log);
      await openAiTab(page, 3);
      await page.locator('#aiRecord').click();
      const started = await log.waitReceived('recordingStarted');
      assert.equal(started.success, true, JSON.stringify(started) + '\n' + quindle.output);
      await page.locator('#aiRecording').waitFor();
      assert.match(started.clientId, /^web-[0-9a-z]{9}$/);
      assert.deepEqual(log.sentOf('startRecording'), [{ type: 'startRecording', clientId: started.clientId }]);

      // A second page may not take over the running recording.
      const other = await h.newPage(browser, quindle);
      acceptDialogs(other.page, other.log);
      await openAiTab(other.page, 4);
      await other.page.locator('#aiRecord').click();
      assert.equal(await aiNotice(other.page), 'Recording is not available: Recording is already in progress');
      assert.notEqual(other.log.sentOf('startRecording')[0].clientId, started.clientId, 'each page has its own owner id');
      await other.page.locator('#aiInput').waitFor();
      await other.context.close();

      xdotool('type', '--delay', '30', 'hi');
      xdotool('key', 'ctrl+c');
      // The capture logs each key as it hands it to the main queue; a stop queued after that sees it.
      await h.waitFor(() => /RecordingService: Key '•' code=8 /.test(quindle.output), { message: 'the captured ctrl+c' });
      assert.equal(await page.locator('#aiRecording').count(), 1, 'still recording after the other page tried');

      await page.locator('#aiStop').click();
      assert.deepEqual(log.sentOf('stopRecording'), [{ type: 'stopRecording', clientId: started.clientId }]);
      const stopped = await log.waitReceived('recordingStopped');
      assert.equal(stopped.success, true, JSON.stringify(stopped));
      assert.equal(stopped.eventCount, 3, 'h, i and c; Ctrl alone is no event');
      assert.equal(typeof stopped.duration, 'number');
      const { script, ...rest } = stopped.action;
      assert.deepEqual(rest, { name: 'Recorded Action', icon: 'record.circle', color: '#FF3B30', type: 'applescript' });
      const lines = script.split('\n');
      for (const pause of lines.filter((l) => l.trim().startsWith('delay'))) assert.match(pause, /^ {4}delay [0-2]\.\d$/);
      assert.deepEqual(lines.filter((l) => !l.trim().startsWith('delay')), [
        'tell application "System Events"',
        '    keystroke "h"',
        '    keystroke "i"',
        '    keystroke "c" using {command down}',
        'end tell',
        '',
      ]);

      await page.locator('#aiPreview').waitFor();
      assert.equal(await page.locator('#aiScript').inputValue(), script);
      assert.equal(await page.locator('#aiName').inputValue(), 'Recorded Action');
      await page.locator('#aiName').fill('Copy Hi');
      const mark = log.mark();
      await page.locator('#aiAdd').click();
      await log.waitReceived('sync', mark);
      assert.equal(await h.cell(page, 3).locator('.label').textContent(), 'Copy Hi');
      const stored = storedAt(quindle, 3);
      assert.ok(stored, 'profiles.json holds a button at the cell');
      assert.deepEqual({ name: stored.name, icon: stored.icon, color: stored.color, type: stored.type, script: stored.script },
        { name: 'Copy Hi', icon: 'record.circle', color: '#FF3B30', type: 'applescript', script });
      assert.deepEqual(log.dialogs, []);
      assert.deepEqual(log.errors, []);
      await context.close();
    } finally {
      await quindle.stop();
    }
  });

  test('a recording without input ends with the no-actions notice', async () => {
    const quindle = await h.Quindle.start({ env: { DISPLAY: xvfb.display } });
    try {
      const { page, log, context } = await h.newPage(browser, quindle);
      acceptDialogs(page, log);
      await openAiTab(page, 12);
      await page.locator('#aiRecord').click();
      const started = await log.waitReceived('recordingStarted');
      assert.equal(started.success, true, JSON.stringify(started) + '\n' + quindle.output);
      await page.locator('#aiStop').click();
      const stopped = await log.waitReceived('recordingStopped');
      assert.equal(stopped.success, true, JSON.stringify(stopped));
      assert.equal(stopped.eventCount, 0);
      assert.equal(await aiNotice(page), 'No actions were recorded. Try again.');
      await page.locator('#aiInput').waitFor();
      assert.deepEqual(log.sentOf('saveAction'), []);
      await context.close();
    } finally {
      await quindle.stop();
    }
  });
});
