// The ready-made live buttons: the names asked for stay one shell word, and each item is a
// complete action with a state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { READY_MADE, shellQuote } from '../../../src/webclient/app/ready-made.js';
import { liveFormFor, liveFromForm } from '../../../src/webclient/app/state-form.js';

test('a quoted name reaches the command as one argument, whatever it holds', () => {
  for (const name of ['ssh', "it's", 'a b', '$(touch /tmp/no)', '"; rm -rf ~; "', '\\', '']) {
    const out = execFileSync('bash', ['-c', 'printf %s ' + shellQuote(name)], { encoding: 'utf8' });
    assert.equal(out, name);
  }
});

test('every ready-made item is an action with a state the editor keeps as it is', () => {
  for (const item of READY_MADE) {
    const action = item.build(item.example || '');
    assert.ok(action.name && action.icon && /^#[0-9a-fA-F]{6}$/.test(action.color) && action.type, item.id);
    assert.deepEqual(liveFromForm(liveFormFor(action)).state, action.state, item.id);
  }
  const service = READY_MADE.find((i) => i.id === 'service').build("my'unit");
  assert.equal(service.state.command, "systemctl is-active --quiet 'my'\\''unit'");
  assert.equal(service.state.toggle, true);
});
