// https on the local network, as the deck sees it. Over plain http from another computer, the
// deck goes to the secure address this origin moved to before, when that answers; a paired
// deck whose phone already trusts the computer moves there by itself, keeping its device entry
// (a one-time move secret, redeemed by the https pairing page); otherwise it suggests, once,
// securing the phone. At the secure address, the first start after a move asks to add it to the
// home screen, since an icon added before opens the plain address. Nothing kept here is secret:
// where the deck moved to, and whether it has asked.
import { askConfirm, showMessage } from './ui.js';
import { deviceSecret } from './credential.js';

const MOVED_TO = 'quindle-moved-to';
const MOVED_IN = 'quindle-moved-in';
const SUGGESTED = 'quindle-secure-suggested';

function storage() {
  try {
    return window.localStorage;
  } catch (e) {
    return null;
  }
}

// Whether the https address opens from this phone: only once it trusts the computer's authority
// does the probe get any answer at all (an opaque one, which is enough).
async function answers(origin) {
  try {
    await fetch(origin + '/tls-ok', { mode: 'no-cors', cache: 'no-store', credentials: 'omit' });
    return true;
  } catch (e) {
    return false;
  }
}

// Whether the computer serves https at all (it has an authority to trust).
async function offersHttps() {
  try {
    return (await fetch('/ca.crt', { method: 'HEAD', cache: 'no-store', credentials: 'omit' })).ok;
  } catch (e) {
    return false;
  }
}

async function moveTo(origin, store) {
  try {
    const response = await fetch('/pair/move', {
      method: 'POST', cache: 'no-store', credentials: 'omit', headers: { 'X-Quindle-Device': deviceSecret() },
    });
    const answer = await response.json();
    if (!answer.success) return;
    store.setItem(MOVED_TO, origin);
    window.location.replace(origin + '/pair#s=' + encodeURIComponent(answer.secret));
  } catch (e) {
    // The deck stays on http; the next start tries again.
  }
}

async function atSecureAddress(store) {
  if (!store.getItem(MOVED_IN)) return;
  store.removeItem(MOVED_IN);
  await showMessage('This phone now uses the deck at its secure address, ' + window.location.origin +
    '. Add it to the home screen (iPhone: Share → Add to Home Screen; Android: ⋮ → Add to Home screen) ' +
    'and remove the icon of the old address.');
}

async function onPlainHttp(store) {
  const movedTo = store.getItem(MOVED_TO);
  if (movedTo) {
    // When it does not answer (a new authority the phone does not trust yet), the credential
    // that moved is not here either: the pairing page shows how to trust the computer again.
    if (await answers(movedTo)) window.location.replace(movedTo + '/');
    return;
  }
  if (!deviceSecret() || !(await offersHttps())) return;
  const origin = 'https://' + window.location.host;
  if (await answers(origin)) {
    await moveTo(origin, store);
    return;
  }
  if (store.getItem(SUGGESTED)) return;
  store.setItem(SUGGESTED, '1');
  if (await askConfirm('Secure this phone? Over plain http, anyone who can watch this Wi-Fi can read ' +
    'what the deck sends. Trust this computer once and the deck opens over https.', { confirmLabel: 'Show me how' })) {
    window.location.assign('/secure');
  }
}

export async function startSecureMove() {
  const store = storage();
  if (!store) return;
  if (window.location.protocol === 'https:') {
    await atSecureAddress(store);
  } else if (!['localhost', '127.0.0.1', '[::1]'].includes(window.location.hostname)) {
    await onPlainHttp(store);
  }
}

startSecureMove();
