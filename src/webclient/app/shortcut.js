// The Shortcut tab of the Add Button dialog: modifiers, then the key (pressed, picked from a
// touch keyboard or chosen from a list), then name, colour and icon. The dialog hands it `host`:
// body(tab) is its panel while the tab is on show (else null), saveNewAction(action) adds the
// button, tests runs its Test button.

import { buildCombo, comboLabel, keyLabel, keyNameForCode, MEDIA_KEYS, MODIFIERS, safeColor } from './logic.js';
import { setTestLabel } from './test-buttons.js';
import { colorSwatches, glyph, glyphChoices, h, keyBadges, showMessage, vibrate } from './ui.js';

const PICKER_KEYS = [
  { label: 'Letters', keys: 'abcdefghijklmnopqrstuvwxyz'.split('') },
  { label: 'Digits', keys: '1234567890'.split('') },
  { label: 'Function keys', keys: Array.from({ length: 12 }, (_, i) => 'f' + (i + 1)) },
  { label: 'Arrows', keys: ['up', 'down', 'left', 'right'], wide: true },
  { label: 'Keys', keys: ['return', 'tab', 'escape', 'space', 'delete'], wide: true },
  { label: 'Media', keys: MEDIA_KEYS, wide: true },
];
const touchDevice = window.matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0;
const SHORTCUT_COLORS = ['#007AFF', '#34C759', '#FF9500', '#FF3B30', '#AF52DE', '#5856D6', '#FF2D55', '#00C7BE'];
export const SHORTCUT_GLYPHS = ['keyboard', 'content_copy', 'content_paste', 'content_cut', 'undo', 'redo', 'save',
  'select_all', 'find_replace', 'tab', 'space_bar', 'backspace'];
const SPECIAL_KEYS = [
  ['space', 'Space'], ['return', 'Enter'], ['tab', 'Tab'], ['escape', 'Esc'], ['delete', 'Backspace'],
  ['up', 'Arrow Up'], ['down', 'Arrow Down'], ['left', 'Arrow Left'], ['right', 'Arrow Right'],
];

export function createShortcutTab(host) {
  let shortcutState = 'input';
  let shortcutModifiers = { cmd: false, shift: false, alt: false, ctrl: false, super: false };
  let shortcutKey = '';
  let recordedShortcut = null;
  let shortcutName = '';
  let shortcutColor = '#007AFF';
  let shortcutIcon = 'keyboard';
  let proposedShortcutName = '';
  let shortcutKeyListener = null;

  function currentCombo() { return buildCombo(shortcutModifiers, shortcutKey); }

  function proposeShortcutName() { return comboLabel(currentCombo()); }

  function chooseKey(key) {
    shortcutKey = key;
    proposedShortcutName = proposeShortcutName();
    shortcutName = proposedShortcutName;
  }

  function stopKeyCapture() {
    if (shortcutKeyListener) document.removeEventListener('keydown', shortcutKeyListener, true);
    shortcutKeyListener = null;
  }

  function startKeyCapture() {
    stopKeyCapture();
    shortcutState = 'recording';
    shortcutKeyListener = (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (/Meta|Shift|Alt|Control/.test(e.code) || !e.code) return;
      chooseKey(keyNameForCode(e.code));
      stopKeyCapture();
      renderShortcutTab();
      vibrate(50);
    };
    document.addEventListener('keydown', shortcutKeyListener, true);
    renderShortcutTab();
  }

  function resetShortcutBuilder() {
    stopKeyCapture();
    shortcutState = 'input';
    recordedShortcut = null;
    shortcutName = '';
    proposedShortcutName = '';
    shortcutColor = '#007AFF';
    shortcutIcon = 'keyboard';
    shortcutModifiers = { cmd: false, shift: false, alt: false, ctrl: false, super: false };
    shortcutKey = '';
  }

  function renderShortcutTab() {
    const body = host.body('shortcut');
    if (!body) return;
    if (shortcutState === 'recording') body.replaceChildren(shortcutCaptureStep());
    else if (shortcutState === 'picker') body.replaceChildren(shortcutPickerStep());
    else if (shortcutState === 'preview') body.replaceChildren(shortcutPreviewStep());
    else body.replaceChildren(shortcutInputStep());
  }

  function shortcutInputStep() {
    const select = h('select', { class: 'field', id: 'commonKey', 'aria-label': 'Common key' },
      h('option', { value: '', text: 'Select common key...' }),
      h('optgroup', { label: 'Letters' }, 'abcdefghijklmnopqrstuvwxyz'.split('').map((c) => h('option', { value: c, text: c.toUpperCase() }))),
      h('optgroup', { label: 'Numbers' }, '1234567890'.split('').map((c) => h('option', { value: c, text: c }))),
      h('optgroup', { label: 'Function Keys' }, Array.from({ length: 12 }, (_, i) => h('option', { value: 'f' + (i + 1), text: 'F' + (i + 1) }))),
      h('optgroup', { label: 'Special Keys' }, SPECIAL_KEYS.map(([value, text]) => h('option', { value, text }))));
    select.addEventListener('change', () => {
      if (!select.value) return;
      chooseKey(select.value);
      renderShortcutTab();
      vibrate(30);
    });
    const combo = currentCombo();
    return h('div', { id: 'shortcutInput' },
      h('div', { class: 'intro' }, glyph('keyboard'), h('h3', { text: 'Build a Keyboard Shortcut' }), h('div', { class: 'hint', text: 'Select modifiers, then press the key.' })),
      h('div', { class: 'section-label', text: '1. Select Modifiers:' }),
      h('div', { class: 'mod-grid' }, MODIFIERS.map((m) => h('button', {
        class: 'mod-toggle' + (shortcutModifiers[m.id] ? ' on' : ''), type: 'button', 'data-modifier': m.id,
        'aria-pressed': shortcutModifiers[m.id] ? 'true' : 'false', text: m.label,
        onclick: () => {
          shortcutModifiers[m.id] = !shortcutModifiers[m.id];
          if (shortcutKey && shortcutName === proposedShortcutName) {
            proposedShortcutName = proposeShortcutName();
            shortcutName = proposedShortcutName;
          }
          renderShortcutTab();
          vibrate(20);
        },
      }))),
      h('div', { class: 'section-label', text: '2. Choose the Key:' }),
      h('button', {
        class: 'btn block' + (touchDevice ? ' primary' : ''), id: 'pickKey', type: 'button',
        onclick: () => { stopKeyCapture(); shortcutState = 'picker'; renderShortcutTab(); },
      }, glyph('keyboard'), shortcutKey ? 'Key: ' + keyLabel(shortcutKey) : 'Choose Key'),
      touchDevice ? null : h('button', {
        class: 'btn block', id: 'recordKey', type: 'button', style: 'margin-top:8px', onclick: startKeyCapture,
        text: 'Press to Record Key',
      }),
      h('div', { class: 'divider', text: 'or' }),
      select,
      h('div', { class: 'section-label', text: 'Preview:' }),
      combo ? keyBadges(combo) : h('div', { class: 'hint', id: 'comboPlaceholder', text: 'Select modifiers and key' }),
      h('div', { class: 'btn-row' }, h('button', {
        class: 'btn primary', id: 'shortcutContinue', type: 'button', disabled: !shortcutKey,
        onclick: () => {
          if (!shortcutKey) return;
          recordedShortcut = currentCombo();
          shortcutState = 'preview';
          renderShortcutTab();
        },
      }, 'Continue', glyph('arrow_forward'))));
  }

  function shortcutPickerStep() {
    const pick = (key) => {
      chooseKey(key);
      shortcutState = 'input';
      renderShortcutTab();
      vibrate(20);
    };
    return h('div', { id: 'keyPicker' },
      h('div', { class: 'row between' },
        h('h3', { text: 'Choose the key' }),
        h('button', { class: 'icon-btn', id: 'pickerClose', type: 'button', 'aria-label': 'Back', onclick: () => { shortcutState = 'input'; renderShortcutTab(); } }, glyph('close'))),
      PICKER_KEYS.flatMap((group) => [
        h('div', { class: 'section-label', text: group.label }),
        h('div', { class: 'key-choices' + (group.wide ? ' wide' : '') }, group.keys.map((key) => h('button', {
          class: 'key-choice', type: 'button', 'data-key': key, text: keyLabel(key), onclick: () => pick(key),
        }))),
      ]));
  }

  function shortcutCaptureStep() {
    const combo = currentCombo();
    return h('div', { class: 'capture', id: 'shortcutCapture' },
      glyph('keyboard'),
      h('h3', { text: 'Press the key' }),
      h('div', { class: 'hint', text: 'Press just the main key (without modifiers)' }),
      shortcutKey ? keyBadges(combo) : h('div', { class: 'hint', text: 'Waiting for key...' }),
      h('div', { class: 'btn-row', style: 'width:100%' },
        h('button', {
          class: 'btn', id: 'captureCancel', type: 'button',
          onclick: () => { stopKeyCapture(); shortcutState = 'input'; renderShortcutTab(); },
        }, glyph('close'), 'Cancel'),
        h('button', {
          class: 'btn primary', id: 'captureUse', type: 'button', disabled: !shortcutKey,
          onclick: () => {
            if (!shortcutKey) return;
            stopKeyCapture();
            recordedShortcut = currentCombo();
            shortcutState = 'preview';
            renderShortcutTab();
          },
        }, glyph('check'), 'Use This')));
  }

  function shortcutPreviewStep() {
    const box = h('div', { class: 'icon-box' }, glyph(shortcutIcon));
    box.style.background = safeColor(shortcutColor);
    const name = h('input', {
      class: 'field', id: 'shortcutName', type: 'text', placeholder: 'Button name (e.g., Copy)', 'aria-label': 'Button name', value: shortcutName,
      maxlength: '100', autocomplete: 'off',
    });
    name.addEventListener('input', () => { shortcutName = name.value; });
    const testButton = h('button', { class: 'btn', id: 'shortcutTest', type: 'button' });
    setTestLabel(testButton, false);
    testButton.addEventListener('click', () => {
      if (!recordedShortcut) return;
      host.tests.start(testButton,
        { name: shortcutName.trim() || 'Test Shortcut', icon: shortcutIcon, color: shortcutColor, type: 'keyboard', keyCombo: recordedShortcut });
    });
    return h('div', { id: 'shortcutPreview' },
      h('div', { class: 'preview-card' }, box, h('div', { class: 'grow' }, name, keyBadges(recordedShortcut || ''))),
      h('div', { class: 'section-label', text: 'Color:' }),
      colorSwatches({ colors: SHORTCUT_COLORS, selected: shortcutColor, onPick: (c) => { shortcutColor = c; renderShortcutTab(); } }),
      h('div', { class: 'section-label', text: 'Icon:' }),
      glyphChoices({
        choices: SHORTCUT_GLYPHS.map((g) => ({ value: g, glyph: g })), selected: shortcutIcon, attribute: 'data-glyph',
        onPick: (g) => { shortcutIcon = g; renderShortcutTab(); },
      }),
      h('div', { class: 'btn-row' },
        h('button', {
          class: 'btn', id: 'shortcutChange', type: 'button',
          onclick: () => { shortcutState = 'input'; renderShortcutTab(); },
        }, glyph('arrow_back'), 'Change'),
        testButton,
        h('button', {
          class: 'btn primary', id: 'shortcutSave', type: 'button', disabled: shortcutName.trim() === '', onclick: saveShortcut,
        }, glyph('check'), 'Save')));
  }

  function saveShortcut() {
    const name = shortcutName.trim() || proposedShortcutName || 'Keyboard Shortcut';
    if (!recordedShortcut) {
      showMessage('Please record a shortcut first');
      return;
    }
    const action = { name, icon: shortcutIcon, color: shortcutColor, type: 'keyboard', keyCombo: recordedShortcut };
    // Closing the dialog resets the builder.
    if (!host.saveNewAction(action)) return;
    vibrate([50, 100, 50]);
  }

  // The tab is shown afresh: back to its first step, the key capture stopped.
  function enterShortcutTab() {
    stopKeyCapture();
    shortcutState = 'input';
    recordedShortcut = null;
  }

  return { enter: enterShortcutTab, render: renderShortcutTab, reset: resetShortcutBuilder, stopKeyCapture };
}
