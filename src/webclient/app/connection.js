// The WebSocket to the computer: sending, routing replies to the feature that asked, reconnecting
// with back-off, the status pill and banner, and trading an access token for this browser's
// pairing (app/credential.js keeps the credential). The page's first socket is opened by the inline start-up script in <head> while the
// rest of the page loads (window.quindleEarlySocket); start() takes it over.

import { Backoff } from './logic.js';
import { $, toast, vibrate } from './ui.js';
// Absolute: the build points it at the content-addressed copy.
import { forgetDeck } from './deck-memory.js';
import { forgetDeviceSecret, keepDeviceSecret, secretHeaders, socketProtocols } from './credential.js';

const backoff = new Backoff(250, 5000);
let ws = null;
let everConnected = false;
// Set once the computer has ended this device's session for good (close code 1008).
let unpaired = false;
let reconnectTimer = null;
let disconnectedAt = null; // when the socket dropped (or the first attempt failed)
let bannerTimer = null;
let reconnected = false; // the next snapshot is the first after a reconnect
const handlers = new Map();
const dropListeners = [];

// `handler(message)` receives every reply of that type, in the order the handlers were added; one
// that returns true has taken the message, and those added after it do not see it.
export function onMessage(type, handler) {
  if (!handlers.has(type)) handlers.set(type, []);
  handlers.get(type).push(handler);
}

// `listener()` runs whenever the socket drops: replies in flight can no longer come.
export function onDrop(listener) { dropListeners.push(listener); }

export function socket() { return ws; }

// The wait before the next attempt after a drop.
export function reconnectDelay() { return backoff.current; }

// True once for the first snapshot after a reconnect.
export function takeReconnected() {
  const was = reconnected;
  reconnected = false;
  return was;
}

export function isOpen() { return ws !== null && ws.readyState === WebSocket.OPEN; }

// A user's request while the connection is down is refused out loud ("Not connected"), never
// shown locally and undone later. sendQuiet is for what the page asks by itself (lists, stops).
export function send(message) {
  if (!isOpen()) {
    notConnected();
    return false;
  }
  ws.send(JSON.stringify(message));
  return true;
}

export function sendQuiet(message) {
  if (!isOpen()) return false;
  ws.send(JSON.stringify(message));
  return true;
}

export function notConnected() {
  toast('Not connected', 'error');
  vibrate([30, 40, 30]);
}

function setStatus(state) {
  const pill = $('status');
  pill.classList.toggle('connected', state === 'connected');
  pill.classList.toggle('disconnected', state !== 'connected');
  $('statusText').textContent =
    state === 'connected' ? 'Connected' : state === 'disconnected' ? 'Disconnected' : 'Connecting...';
}

// An address with the remote access token ("?t=") is traded once for this page's own device
// credential, and the token leaves the address bar and the history.
async function exchangeToken() {
  const params = new URLSearchParams(window.location.search);
  const token = params.get('t');
  if (!token) return;
  try {
    const response = await fetch('/pair', {
      method: 'POST', cache: 'no-store', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ token }),
    });
    if (!response.ok) return;
    keepDeviceSecret((await response.json()).secret);
    params.delete('t');
    const rest = params.toString();
    history.replaceState(null, '', window.location.pathname + (rest ? '?' + rest : '') + window.location.hash);
  } catch (e) {
    // Offline or refused: the socket still offers the token, and says if it is refused.
  }
}

// A socket refused at the door: an unpaired browser goes to the pairing page.
async function checkPairing() {
  try {
    const response = await fetch('/pair/status', { cache: 'no-store', headers: secretHeaders() });
    const status = await response.json();
    if (!status.admitted) {
      window.location.replace('/pair');
      return true;
    }
  } catch (e) {
    // The computer is unreachable: keep retrying.
  }
  return false;
}

// The computer ended this device's session for good (revoked, token replaced or expired,
// pairing switched on): say so and stop retrying.
function showUnpaired(reason) {
  setStatus('disconnected');
  const box = document.createElement('div');
  box.id = 'unpaired';
  box.className = 'unpaired';
  box.setAttribute('role', 'alert');
  const title = document.createElement('h2');
  title.textContent = 'This device is no longer paired';
  const detail = document.createElement('p');
  detail.textContent = (reason ? reason + '. ' : '') +
    'To use the deck again, pair this device with the code your computer shows.';
  const link = document.createElement('a');
  link.href = '/pair';
  link.className = 'btn primary';
  link.textContent = 'Pair this device';
  box.append(title, detail, link);
  document.body.appendChild(box);
}

// Gives the socket its handlers; `opened` tracks whether this attempt ever got through.
function attach(socket) {
  let opened = false;
  ws = socket;
  socket.onopen = () => {
    if (ws !== socket) return;
    opened = true;
    everConnected = true;
    backoff.reset();
    reconnected = disconnectedAt !== null;
    disconnectedAt = null;
    setStatus('connected');
    showConnectionState();
  };
  socket.onmessage = (event) => {
    if (ws !== socket) return;
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (message && typeof message === 'object') {
      for (const handler of handlers.get(message.type) || []) {
        if (handler(message) === true) break;
      }
    }
  };
  socket.onclose = (event) => {
    if (ws !== socket) return;
    ws = null;
    if (disconnectedAt === null) disconnectedAt = Date.now();
    setStatus('disconnected');
    dropListeners.forEach((listener) => listener());
    if (event && event.code === 1008) {
      // Revoked, token replaced or expired: retrying cannot help, and the credential and the
      // deck kept on the device for a quick start are forgotten.
      unpaired = true;
      forgetDeviceSecret();
      forgetDeck();
      showUnpaired(event.reason);
      return;
    }
    showConnectionState();
    reconnectTimer = setTimeout(connect, backoff.next());
    // Refused at the door: this browser may not be paired. Ask meanwhile; an unpaired
    // browser is sent to the pairing page instead of retrying.
    if (!opened) {
      checkPairing().then((leaving) => {
        if (leaving) clearTimeout(reconnectTimer);
      });
    }
  };
  socket.onerror = () => socket.close();
}

export function connect() {
  clearTimeout(reconnectTimer);
  reconnectTimer = null;
  if (ws !== null && (ws.readyState === WebSocket.CONNECTING || ws.readyState === WebSocket.OPEN)) return;
  const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
  // The query string goes along unchanged: through the tunnel it carries the access token
  // until it has been exchanged for this browser's device credential.
  attach(new WebSocket(scheme + '//' + window.location.host + '/' + window.location.search, socketProtocols()));
}

// Takes over the socket the start-up script in <head> opened while the page loaded, and replays
// what it received meanwhile. False where there is none: an address with the access token trades
// it for the device credential first.
function adoptEarlySocket() {
  const early = window.quindleEarlySocket ? window.quindleEarlySocket.take() : null;
  if (!early) return false;
  attach(early.socket);
  early.replay();
  return true;
}

// The page came back to the front, the network returned, or the page was restored from the
// back/forward cache: try again now instead of waiting out the back-off.
export function reconnectNow() {
  if (ws !== null || unpaired) return;
  backoff.reset();
  connect();
}

function sinceText(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return seconds + ' s';
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return minutes + ' min ' + (seconds % 60) + ' s';
  return Math.floor(minutes / 60) + ' h ' + (minutes % 60) + ' min';
}

// Dims the deck and shows the banner (above every view, fullscreen too) while the socket is down.
function showConnectionState() {
  const down = disconnectedAt !== null && !isOpen();
  document.body.classList.toggle('offline', down);
  $('connectionBanner').classList.toggle('hidden', !down);
  clearInterval(bannerTimer);
  bannerTimer = null;
  if (!down) return;
  const update = () => {
    $('connectionText').textContent = everConnected
      ? 'Connection lost ' + sinceText(Date.now() - disconnectedAt) + ' ago \u00b7 reconnecting\u2026'
      : 'Cannot reach the computer \u00b7 retrying\u2026';
  };
  update();
  bannerTimer = setInterval(update, 1000);
}

export function start() {
  if (!adoptEarlySocket()) exchangeToken().finally(connect);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') reconnectNow();
  });
  window.addEventListener('online', reconnectNow);
  window.addEventListener('pageshow', reconnectNow);
}
