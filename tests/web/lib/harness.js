'use strict';
// Starts a real `quindle --headless` in a private XDG home and drives its web client in Debian's
// Chromium through playwright-core.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.QUINDLE_CHROMIUM || '/usr/bin/chromium';
const ARTIFACTS = path.join(__dirname, '..', 'artifacts');

function binary() {
  const bin = process.env.QUINDLE_BINARY;
  if (!bin || !fs.existsSync(bin)) {
    throw new Error('QUINDLE_BINARY must name the built quindle executable (got ' + bin + ')');
  }
  return bin;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

async function waitFor(check, { timeout = 10000, interval = 50, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error('Timed out waiting for ' + message + (last instanceof Error ? ': ' + last.message : ''));
    await sleep(interval);
  }
}

// A minimal valid deck record set, in the shapes the configuration store reads back strictly.
function action(id, name, fields = {}) {
  return Object.assign({ id, name, icon: 'terminal.fill', color: '#3b82f6', type: 'shell' }, fields);
}
function button(id, position, actionId) {
  const b = { id, position, isFolder: false };
  if (actionId !== undefined) b.actionId = actionId;
  return b;
}
function profile(id, name, { rows = 5, columns = 4, buttons = [], actions = [] } = {}) {
  return { id, name, icon: 'star.fill', rows, columns, buttons, actions };
}

class Quindle {
  constructor(home, port) {
    this.home = home;
    this.port = port;
    this.url = 'http://127.0.0.1:' + port + '/';
    this.configDir = path.join(home, 'config', 'Quindle');
    this.child = null;
    this.output = '';
    this.env = {};
  }

  // `env` adds variables to the process's environment; `settings` adds members to settings.json.
  // The suites about the deck connect as trusted local browsers ("requirePairing": false);
  // the pairing suite keeps pairing on. `args` replaces ['--headless']; `tty` runs Quindle on
  // a pseudo-terminal (through script(1)), where it prints codes and tokens.
  // `files` are written into the configuration folder first ({ 'devices.json': '…' }).
  static async start({ profiles, env = {}, settings = {}, args, tty = false, files = {} } = {}) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'quindle-web-'));
    const port = await freePort();
    const q = new Quindle(home, port);
    q.env = env;
    q.args = args || ['--headless'];
    q.tty = tty;
    fs.mkdirSync(q.configDir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(q.configDir, 'settings.json'), JSON.stringify(Object.assign({ requirePairing: false }, settings, { serverPort: port })), { mode: 0o600 });
    if (profiles) {
      fs.writeFileSync(path.join(q.configDir, 'profiles.json'), JSON.stringify(profiles), { mode: 0o600 });
    }
    for (const [name, contents] of Object.entries(files)) {
      fs.writeFileSync(path.join(q.configDir, name), contents, { mode: 0o600 });
    }
    await q.launch();
    return q;
  }

  async launch() {
    this.output = '';
    const env = this.environment();
    const args = this.args || ['--headless'];
    const child = this.tty
      ? spawn('script', ['-qec', [binary()].concat(args).map((a) => "'" + a + "'").join(' '), '/dev/null'],
        { env, stdio: ['ignore', 'pipe', 'pipe'] })
      : spawn(binary(), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    const ready = 'WebSocket server started on port ' + this.port;
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('quindle did not print "' + ready + '" in 20 s:\n' + this.output)), 20000);
      const onData = (chunk) => {
        this.output += chunk.toString();
        if (this.output.includes(ready)) {
          clearTimeout(timer);
          resolve();
        }
      };
      child.stdout.on('data', onData);
      child.stderr.on('data', onData);
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error('quindle exited (' + (signal || code) + ') before it was ready:\n' + this.output));
      });
    });
  }

  // The environment Quindle runs in; `quindle pair` and `quindle devices` need the same one.
  environment() {
    return Object.assign({}, process.env, this.env, {
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, 'config'),
      XDG_STATE_HOME: path.join(this.home, 'state'),
      XDG_DATA_HOME: path.join(this.home, 'data'),
    });
  }

  // Runs `quindle <args>` against this instance and resolves with its output.
  command(args) {
    return new Promise((resolve, reject) => {
      const { execFile } = require('node:child_process');
      execFile(binary(), args, { env: this.environment(), timeout: 10000 }, (error, stdout, stderr) => {
        if (error) reject(new Error('quindle ' + args.join(' ') + ' failed: ' + error.message + '\n' + stderr));
        else resolve(stdout);
      });
    });
  }

  // Ends the process at once, as a crash or a power cut would.
  async kill() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGKILL');
    await exited;
    this.child = null;
  }

  async stop() {
    const child = this.child;
    if (child && child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    this.child = null;
    fs.rmSync(this.home, { recursive: true, force: true });
  }

  readProfiles() {
    return JSON.parse(fs.readFileSync(path.join(this.configDir, 'profiles.json'), 'utf8'));
  }
}

function browserOptions(extraArgs = []) {
  return {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ].concat(extraArgs),
  };
}

async function launchBrowser(extraArgs = []) {
  return chromium.launch(browserOptions(extraArgs));
}

// A page answered by a test's route has no network address of its own, and Chromium's
// local-network checks would then refuse its WebSocket to 127.0.0.1: a browser without them.
async function launchBrowserForRoutedPages() {
  return launchBrowser(['--disable-features=LocalNetworkAccessChecks']);
}

// A browser with its profile in `dir`: one context, not incognito (Chromium installs no app
// from an incognito profile). `options` are context options (viewport and the like).
async function launchWithProfile(dir, options = {}) {
  return chromium.launchPersistentContext(dir, Object.assign(browserOptions(), options));
}

// Tests never leave the machine: every request to another host fails at once and is recorded,
// so a test can assert that the page attempted none (the page needs nothing from outside).
async function isolate(context) {
  const outside = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith('http://127.0.0.1:') || url.startsWith('ws://127.0.0.1:') || url.startsWith('data:')) {
      return route.continue();
    }
    outside.push(url);
    return route.abort();
  });
  context.outsideRequests = outside;
  return outside;
}

const PHONE_PORTRAIT = { width: 390, height: 844 };
const PHONE_LANDSCAPE = { width: 844, height: 390 };

async function newPage(browser, quindle, options = {}) {
  const context = await browser.newContext(Object.assign({ viewport: { width: 430, height: 860 } }, options));
  const outside = await isolate(context);
  const page = await context.newPage();
  const log = watch(page);
  await log.ready;
  await page.goto(quindle.url);
  await waitForConnected(page);
  await page.locator('#grid, #noProfiles').first().waitFor();
  return { context, page, log, outside };
}

// Reports every in-page question (#askDialog: the page's confirm, prompt and message dialogs)
// the moment it opens, through the console, so a test sees each one even when it is not the one
// answering it.
function reportQuestions() {
  const seen = new WeakSet();
  new MutationObserver(() => {
    const card = document.getElementById('askDialog');
    if (!card || seen.has(card)) return;
    seen.add(card);
    const input = card.querySelector('#askInput');
    const message = input ? card.querySelector('h2').textContent : card.querySelector('#askMessage').textContent;
    const type = input ? 'prompt' : card.querySelector('#askCancel') ? 'confirm' : 'alert';
    console.debug('quindle-question ' + JSON.stringify({ type, message, defaultValue: input ? input.value : '' }));
  }).observe(document, { childList: true, subtree: true });
}

// Records page errors, dialogs (the browser's own and the page's in-page questions, whose
// details also go to log.questions) and every WebSocket message in both directions.
function watch(page) {
  const log = { sent: [], received: [], errors: [], dialogs: [], questions: [] };
  page.on('pageerror', (e) => log.errors.push(String(e)));
  // Awaited by newPage before it loads the page.
  log.ready = page.addInitScript(reportQuestions);
  page.on('console', (m) => {
    if (m.type() !== 'debug' || !m.text().startsWith('quindle-question ')) return;
    const question = JSON.parse(m.text().slice('quindle-question '.length));
    log.questions.push(question);
    log.dialogs.push(question.message);
  });
  page.on('websocket', (socket) => {
    const parse = (payload) => {
      try { return JSON.parse(typeof payload === 'string' ? payload : payload.toString()); } catch (e) { return { raw: payload }; }
    };
    socket.on('framesent', (f) => log.sent.push(parse(f.payload)));
    socket.on('framereceived', (f) => log.received.push(parse(f.payload)));
  });
  log.sentOf = (type) => log.sent.filter((m) => m.type === type);
  log.receivedOf = (type) => log.received.filter((m) => m.type === type);
  // Resolves with the first message of that type received after `mark` messages had arrived.
  log.mark = () => log.received.length;
  log.waitReceived = (type, mark = 0, timeout = 10000) => waitFor(
    () => log.received.slice(mark).find((m) => m.type === type), { timeout, message: 'a "' + type + '" message' });
  log.waitSent = (type, mark = 0, timeout = 10000) => waitFor(
    () => log.sent.slice(mark).find((m) => m.type === type), { timeout, message: 'a sent "' + type + '" message' });
  return log;
}

// By text, not visibility: fullscreen mode hides the header with the status pill. The page may
// still be moving (a credential migration reloads it), so a missing pill means "not yet".
async function waitForConnected(page, timeout = 10000) {
  await page.waitForFunction(() => document.getElementById('statusText')?.textContent === 'Connected', null, { timeout });
}

async function waitForDisconnected(page, timeout = 10000) {
  await page.waitForFunction(() => document.getElementById('statusText')?.textContent === 'Disconnected', null, { timeout });
}

function cell(page, position) {
  return page.locator('#grid .cell[data-position="' + position + '"]');
}

async function cellLabels(page) {
  return page.$$eval('#grid .cell', (cells) => cells.map((c) => {
    const label = c.querySelector('.label');
    return label ? label.textContent : null;
  }));
}

// Real touch events through the DevTools protocol: press, slide in steps, lift.
async function touchDrag(page, from, to, steps = 8) {
  const cdp = await page.context().newCDPSession(page);
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  const start = { x: a.x + a.width / 2, y: a.y + a.height / 2 };
  const end = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [start] });
  for (let i = 1; i <= steps; i++) {
    const x = start.x + ((end.x - start.x) * i) / steps;
    const y = start.y + ((end.y - start.y) * i) / steps;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y }] });
    await sleep(16);
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

// Answers the page's in-page question: true presses OK, false Cancel, a string is typed into a
// prompt and confirmed. Resolves once the question has closed.
async function answer(page, reply) {
  const card = page.locator('#askDialog');
  await card.waitFor();
  if (typeof reply === 'string') await card.locator('#askInput').fill(reply);
  await card.locator(reply === false ? '#askCancel' : '#askOk').click();
  await card.waitFor({ state: 'detached' });
}

// Resolves once no finite animation or transition runs and two frames have been drawn since:
// the page's layout after a change is final then, for a measurement or a screenshot.
async function settled(page) {
  await page.waitForFunction(() => document.getAnimations().every(
    (a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity));
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Turns the phone to `size` and resolves once the page has seen the new orientation and
// settled after it.
async function rotate(page, size) {
  await page.setViewportSize(size);
  await page.waitForFunction((landscape) => matchMedia('(orientation: landscape)').matches === landscape, size.width > size.height);
  await settled(page);
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name + '.png');
  await page.screenshot({ path: file });
  return file;
}

module.exports = {
  Quindle, browserOptions, launchBrowser, launchBrowserForRoutedPages, launchWithProfile, newPage, watch, waitFor, waitForConnected, waitForDisconnected, sleep, cell, cellLabels, touchDrag, settled, rotate,
  screenshot, action, button, profile, PHONE_PORTRAIT, PHONE_LANDSCAPE, isolate, answer,
};
