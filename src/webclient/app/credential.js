// This device's credential: the secret the computer handed to this page when it was paired. It
// lives in this origin's own storage (never in a cookie, which a browser would also send to
// other ports of the same host) and goes to the computer only inside the WebSocket handshake,
// as a subprotocol, and to /pair/status in a header. The start-up script in index.html reads
// the same key to open the early socket.

const KEY = 'quindle-device';
const PERSIST_ASKED = 'quindle-persist-asked';

export const PROTOCOL = 'quindle.v1';

function storage() {
  try {
    return window.localStorage;
  } catch (e) {
    return null; // storage switched off: the page works until it is closed
  }
}

export function deviceSecret() {
  const store = storage();
  return store ? store.getItem(KEY) : null;
}

// Keeps a newly issued secret, and asks once that the browser not evict this origin's storage.
export function keepDeviceSecret(secret) {
  const store = storage();
  if (!store || typeof secret !== 'string' || !secret) return;
  store.setItem(KEY, secret);
  if (!store.getItem(PERSIST_ASKED) && navigator.storage && navigator.storage.persist) {
    store.setItem(PERSIST_ASKED, '1');
    navigator.storage.persist().catch(() => undefined);
  }
}

export function forgetDeviceSecret() {
  const store = storage();
  if (store) store.removeItem(KEY);
}

// The subprotocols a socket offers: the deck's protocol, and the secret when there is one.
export function socketProtocols() {
  const secret = deviceSecret();
  return secret ? [PROTOCOL, 'quindle.auth.' + secret] : [PROTOCOL];
}

// Headers that show the secret to /pair/status.
export function secretHeaders() {
  const secret = deviceSecret();
  return secret ? { 'X-Quindle-Device': secret } : {};
}
