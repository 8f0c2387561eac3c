#!/usr/bin/env node
'use strict';
// Loads the web client of a real `quindle --headless` in Chromium over a throttled link (a phone
// on the remote tunnel) and prints cold and warm load figures beside their floors and targets.
//
//   node bench/page-load/page-load.js [--runs N] [--binary build/src/app/quindle] [--json FILE]
//
// Uses playwright-core from tests/web/node_modules (scripts/install-deps --test) and the test
// harness's way of starting Quindle. See bench/README.md for what each figure means.

const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const h = require(path.join(ROOT, 'tests', 'web', 'lib', 'harness'));

const RTT_MS = 400;
const DOWN_BITS = 1.6e6;
const UP_BITS = 750e3;
const CPU_SLOWDOWN = 4;
const TARGETS = { coldRatio: 1.15, warmDrawnMs: 300, warmLiveExtraMs: 150, coldBytes: 35 * 1024, warmBytes: 3 * 1024 };

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
}

// Counts the bytes each way between the browser and Quindle; a connection that asks for a
// WebSocket is counted apart (its payload is the deck snapshot, reported on its own). The
// proxy listens before Quindle starts (the device is paired for the proxy's origin), so the
// target port is asked for per connection.
function countingProxy(targetPort) {
  const counts = { httpDown: 0, httpUp: 0, wsDown: 0, wsUp: 0 };
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort(), '127.0.0.1');
    let kind = null;
    client.on('data', (chunk) => {
      if (kind === null) kind = /^upgrade:\s*websocket/im.test(chunk.toString('latin1')) ? 'ws' : 'http';
      counts[kind + 'Up'] += chunk.length;
      upstream.write(chunk);
    });
    upstream.on('data', (chunk) => {
      counts[(kind || 'http') + 'Down'] += chunk.length;
      client.write(chunk);
    });
    const end = () => { client.destroy(); upstream.destroy(); };
    client.on('error', end); upstream.on('error', end); client.on('close', end); upstream.on('close', end);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, counts, port: server.address().port })));
}

// Times, from the start of the navigation, taken inside the page: first paint, the socket's
// creation and opening, the first snapshot's arrival, the deck drawn (a filled cell in the
// grid, perhaps the remembered deck) and live (the page changed after the first snapshot
// arrived, with the socket connected and the deck drawn).
function instrument() {
  const marks = { socketCreated: null, socketOpen: null, snapshot: null, drawn: null, live: null, paint: null };
  window.__loadMarks = marks;
  const Real = window.WebSocket;
  window.WebSocket = class extends Real {
    constructor(...args) {
      super(...args);
      if (marks.socketCreated === null) marks.socketCreated = performance.now();
      this.addEventListener('open', () => { if (marks.socketOpen === null) marks.socketOpen = performance.now(); });
      // Registered before the page's handler, so this runs first.
      this.addEventListener('message', (e) => {
        if (marks.snapshot === null && typeof e.data === 'string' && e.data.includes('"type":"sync"')) marks.snapshot = performance.now();
      });
    }
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name === 'first-contentful-paint' && marks.paint === null) marks.paint = entry.startTime;
    }
  }).observe({ type: 'paint', buffered: true });
  const check = () => {
    const drawn = document.querySelector('#grid .cell.filled') !== null;
    if (drawn && marks.drawn === null) marks.drawn = performance.now();
    const status = document.getElementById('statusText');
    if (drawn && marks.snapshot !== null && status && status.textContent === 'Connected' && marks.live === null) {
      marks.live = performance.now();
    }
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
}

async function throttle(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: RTT_MS, downloadThroughput: DOWN_BITS / 8, uploadThroughput: UP_BITS / 8,
  });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: CPU_SLOWDOWN });
  // Bytes by resource type as the page saw them (headers included), network only.
  const types = new Map();
  const bytes = {};
  cdp.on('Network.responseReceived', (e) => {
    if (!e.response.fromServiceWorker && !e.response.fromDiskCache) types.set(e.requestId, e.type);
  });
  cdp.on('Network.loadingFinished', (e) => {
    const type = types.get(e.requestId);
    if (type) bytes[type] = (bytes[type] || 0) + e.encodedDataLength;
  });
  return { cdp, bytes, reset: () => { for (const k of Object.keys(bytes)) delete bytes[k]; } };
}

async function load(page, url, counts, pageBytes) {
  for (const k of Object.keys(counts)) counts[k] = 0;
  pageBytes.reset();
  await page.goto(url);
  try {
    await page.waitForFunction(() => window.__loadMarks && window.__loadMarks.live !== null, null, { timeout: 60000 });
  } catch (e) {
    // A refused credential sends the page to pairing, where it never goes live.
    if (new URL(page.url()).pathname.startsWith('/pair')) throw new Error('Quindle refused the benchmark device; the page went to ' + page.url());
    throw e;
  }
  // Let what the load started (the worker's refresh of its copy, late requests) finish.
  await h.sleep(2 * RTT_MS + 500);
  const marks = await page.evaluate(() => window.__loadMarks);
  return { marks, counts: Object.assign({}, counts), bytes: Object.assign({}, pageBytes.bytes) };
}

// A device paired for the page at `origin`, as devices.json holds it (only the secret's hash),
// and its secret for the page's storage. Pairing stays on, as users run it.
function pairedDevice(origin) {
  const secret = crypto.randomBytes(32).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  const registry = {
    devices: [{
      id: crypto.randomUUID().toUpperCase(), name: 'Page-load benchmark',
      secretHash: crypto.createHash('sha256').update(secret).digest('hex'),
      created: now, lastSeen: now, address: '127.0.0.1', origin,
    }],
  };
  return { secret, file: JSON.stringify(registry) };
}

// Runs in the page before its own scripts: the secret is where the page keeps it once paired.
function keepSecret(secret) {
  localStorage.setItem('quindle-device', secret);
}

async function oneRun(browser, url, counts, secret) {
  const context = await browser.newContext({ viewport: h.PHONE_PORTRAIT, isMobile: true, hasTouch: true });
  await context.addInitScript(keepSecret, secret);
  await context.addInitScript(instrument);
  const page = await context.newPage();
  const pageBytes = await throttle(page);
  const cold = await load(page, url, counts, pageBytes);
  // The worker registers after the first load and fills its cache; wait until it controls
  // the page, as it would by the next start of the app.
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
    }
  });
  const warm = await load(page, url, counts, pageBytes);
  await context.close();
  return { cold, warm };
}

const median = (values) => {
  const sorted = values.filter((v) => v !== null && v !== undefined).sort((a, b) => a - b);
  if (sorted.length === 0) return null;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function report(runs) {
  const m = (pick) => median(runs.map(pick));
  const shellBytes = (b) => (b.Document || 0) + (b.Script || 0) + (b.Stylesheet || 0);
  const otherBytes = (b) => Object.entries(b).filter(([k]) => !['Document', 'Script', 'Stylesheet'].includes(k))
    .reduce((sum, [, v]) => sum + v, 0);
  const coldShell = m((r) => shellBytes(r.cold.bytes));
  const coldFloor = 2 * RTT_MS + (coldShell * 8 * 1000) / DOWN_BITS;
  const coldLive = m((r) => r.cold.marks.live);
  const warmLive = m((r) => r.warm.marks.live);
  const warmDrawn = m((r) => r.warm.marks.drawn);
  const warmOther = m((r) => r.warm.counts.httpDown + r.warm.counts.httpUp);
  const ms = (v) => (v === null ? '—' : Math.round(v) + ' ms');
  const kb = (v) => (v === null ? '—' : (v / 1024).toFixed(1) + ' KB');
  const rows = [
    ['cold: deck usable (live)', ms(coldLive), 'floor ' + ms(coldFloor) + ' (2 RTT + page bytes)', '≤ ' + ms(TARGETS.coldRatio * coldFloor), coldLive !== null && coldLive <= TARGETS.coldRatio * coldFloor],
    ['cold: first paint', ms(m((r) => r.cold.marks.paint)), '', '', null],
    ['cold: socket created / open / snapshot', ms(m((r) => r.cold.marks.socketCreated)) + ' / ' + ms(m((r) => r.cold.marks.socketOpen)) + ' / ' + ms(m((r) => r.cold.marks.snapshot)), '', '', null],
    ['cold: page + scripts + styles', kb(coldShell), '', '≤ ' + kb(TARGETS.coldBytes), coldShell <= TARGETS.coldBytes],
    ['cold: fonts, images, manifest', kb(m((r) => otherBytes(r.cold.bytes))), '', 'reported apart', null],
    ['cold: all HTTP bytes (proxy, both ways)', kb(m((r) => r.cold.counts.httpDown + r.cold.counts.httpUp)), '', '', null],
    ['warm: first paint', ms(m((r) => r.warm.marks.paint)), '', '', null],
    ['warm: last deck drawn', ms(warmDrawn), 'floor 0 ms (from the device)', '≤ ' + ms(TARGETS.warmDrawnMs), warmDrawn !== null && warmDrawn <= TARGETS.warmDrawnMs],
    ['warm: live (socket open, snapshot applied)', ms(warmLive), 'floor ' + ms(RTT_MS) + ' (1 RTT)', '≤ ' + ms(RTT_MS + TARGETS.warmLiveExtraMs), warmLive !== null && warmLive <= RTT_MS + TARGETS.warmLiveExtraMs],
    ['warm: socket created / open / snapshot', ms(m((r) => r.warm.marks.socketCreated)) + ' / ' + ms(m((r) => r.warm.marks.socketOpen)) + ' / ' + ms(m((r) => r.warm.marks.snapshot)), '', '', null],
    ['warm: HTTP bytes besides the snapshot (proxy, both ways)', kb(warmOther), '', '≤ ' + kb(TARGETS.warmBytes), warmOther <= TARGETS.warmBytes],
    ['snapshot over the WebSocket (proxy, down)', kb(m((r) => r.cold.counts.wsDown)), '', '', null],
  ];
  const width = [0, 1, 2, 3].map((i) => Math.max(...rows.map((r) => String(r[i]).length)));
  console.log(`Chromium throttling: ${RTT_MS} ms latency, ${DOWN_BITS / 1e6} Mbit/s down, ${UP_BITS / 1e3} kbit/s up, ${CPU_SLOWDOWN}x CPU; median of ${runs.length} runs`);
  for (const r of rows) {
    const verdict = r[4] === null ? '' : r[4] ? 'met' : 'MISSED';
    console.log([0, 1, 2, 3].map((i) => String(r[i]).padEnd(width[i])).join('  ') + '  ' + verdict);
  }
}

async function main() {
  const runs = Number(option('--runs', '5'));
  process.env.QUINDLE_BINARY = path.resolve(option('--binary', process.env.QUINDLE_BINARY || path.join(ROOT, 'build', 'src', 'app', 'quindle')));
  let quindle = null;
  const proxy = await countingProxy(() => quindle.port);
  // The browser's origin is the proxy's: that is where the page and its storage live.
  const origin = 'http://127.0.0.1:' + proxy.port;
  const device = pairedDevice(origin);
  try {
    quindle = await h.Quindle.start({ settings: { requirePairing: true }, files: { 'devices.json': device.file } });
  } catch (e) {
    proxy.server.close();
    throw e;
  }
  const browser = await h.launchBrowser();
  const results = [];
  try {
    const url = origin + '/';
    for (let i = 0; i < runs; i++) results.push(await oneRun(browser, url, proxy.counts, device.secret));
  } finally {
    await browser.close();
    proxy.server.close();
    await quindle.stop();
  }
  report(results);
  const json = option('--json', null);
  if (json) fs.writeFileSync(json, JSON.stringify(results, null, 2) + os.EOL);
}

main().catch((e) => { console.error(e); process.exit(1); });
