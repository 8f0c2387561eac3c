// Every Test button of the dialogs: it sends the action as a "testAction" and shows the reply.
import { onDrop, onMessage, send } from './connection.js';
import { glyph, toast, vibrate } from './dom.js';

// Test buttons waiting for their "testResult", oldest first.
let pendingTests = [];

export function setTestLabel(button, testing) {
  button.replaceChildren(glyph(testing ? 'hourglass_empty' : 'play_arrow'), testing ? 'Testing...' : 'Test');
}

// Every Test button: "Testing..." until the "testResult" reply, then a short "Worked" or a red
// edge and the server's message. readyCheck tells whether the button may be pressed again.
export function startTest(button, action, readyCheck) {
  if (!button || button.dataset.testing) return false;
  if (!send({ type: 'testAction', action })) return false;
  button.readyCheck = readyCheck || null;
  button.dataset.testing = '1';
  button.disabled = true;
  button.classList.remove('test-ok', 'test-failed');
  setTestLabel(button, true);
  pendingTests.push(button);
  vibrate([50, 30, 50]);
  return true;
}

function resetTestButton(button) {
  delete button.dataset.testing;
  button.disabled = button.readyCheck ? !button.readyCheck() : false;
  setTestLabel(button, false);
}

function onTestResult(message) {
  const button = pendingTests.shift();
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
}

onMessage('testResult', onTestResult);
// Replies that can no longer come: Test buttons return to rest.
onDrop(() => {
  const tests = pendingTests;
  pendingTests = [];
  tests.forEach((button) => resetTestButton(button));
});
