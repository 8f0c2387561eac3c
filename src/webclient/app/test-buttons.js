// Every Test button of the dialogs: it sends the action as a "testAction" and shows the reply,
// "Testing..." until the "testResult", then a short "Worked" or a red edge and the server's
// message.

import { onDrop, onMessage, send } from './connection.js';
import { glyph, toast, vibrate } from './ui.js';

export function setTestLabel(button, testing) {
  button.replaceChildren(glyph(testing ? 'hourglass_empty' : 'play_arrow'), testing ? 'Testing...' : 'Test');
}

function resetTestButton(button) {
  delete button.dataset.testing;
  button.disabled = button.readyCheck ? !button.readyCheck() : false;
  setTestLabel(button, false);
}

// The Test buttons of one page; start(button, action, readyCheck) tests an action, where
// readyCheck tells whether the button may be pressed again.
export function createTestButtons() {
  // Test buttons waiting for their "testResult", oldest first.
  let pending = [];

  function start(button, action, readyCheck) {
    if (!button || button.dataset.testing) return false;
    if (!send({ type: 'testAction', action })) return false;
    button.readyCheck = readyCheck || null;
    button.dataset.testing = '1';
    button.disabled = true;
    button.classList.remove('test-ok', 'test-failed');
    setTestLabel(button, true);
    pending.push(button);
    vibrate([50, 30, 50]);
    return true;
  }

  onMessage('testResult', (message) => {
    const button = pending.shift();
    const ok = message.success === true;
    if (button) {
      resetTestButton(button);
      if (ok) {
        button.classList.add('test-ok');
        button.replaceChildren(glyph('check'), 'Worked');
        setTimeout(() => {
          if (button.dataset.testing) return;
          button.classList.remove('test-ok');
          setTestLabel(button, false);
        }, 1500);
      } else {
        button.classList.add('test-failed');
      }
    }
    if (!ok) toast(typeof message.message === 'string' && message.message ? message.message : 'The test failed', 'error');
  });
  // Replies that can no longer come: Test buttons return to rest.
  onDrop(() => {
    const tests = pending;
    pending = [];
    tests.forEach((button) => resetTestButton(button));
  });

  return { start };
}
