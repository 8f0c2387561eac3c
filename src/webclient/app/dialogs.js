// The add and edit dialogs: the Add Button dialog with its tabs (Actions, the Shell, URL and Media
// forms, Shortcut, Chain; the AI tab is in ai.js), the button editor, and their Test buttons.

import { enterAiTab, renderAiTab, resetAiTab } from './ai.js';
import { isOpen, notConnected, onDrop, onMessage, send, sendQuiet } from './connection.js';
import { activeProfile, findAction } from './deck.js';
import { cancelTouchDrag } from './edit-mode.js';
import { actionFromForm, buildCombo, comboLabel, FORM_COLORS, FORM_KINDS, formKindOf, formStateFor, iconGlyph, keyLabel, keyNameForCode, MEDIA_CHOICES, MEDIA_KEYS, MODIFIERS, nameSuggestion, PICKER_ICONS, safeColor, textOf, visibleText } from './logic.js';
import { $, askConfirm, closeModal, colorSwatches, glyph, glyphChoices, h, iconBox, openModal, renderIcon, showMessage, toast, vibrate } from './ui.js';

// Every Test button of the dialogs: it sends the action as a "testAction" and shows the reply.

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

// One form for every kind of action: name, what it runs, icon and colour, Test and Save. The Add
// dialog's Shell, URL and Media tabs and the button editor show it.

// One form for every kind: name, what it runs, icon and colour, Test and Save.
export function actionForm(state, { saveLabel, onSave }) {
  const form = h('div', { class: 'action-form', id: 'actionForm', 'data-kind': state.kind });
  const redraw = () => {
    const focused = document.activeElement && form.contains(document.activeElement) ? document.activeElement.id : null;
    form.replaceChildren(...formParts(state, { saveLabel, onSave, redraw }));
    if (focused && $(focused)) $(focused).focus();
  };
  redraw();
  return form;
}

function formParts(state, { saveLabel, onSave, redraw }) {
  const parts = [];
  const name = h('input', { class: 'field', id: 'formName', type: 'text', 'aria-label': 'Button name', placeholder: 'Button name', value: state.name, maxlength: '100', autocomplete: 'off' });
  name.addEventListener('input', () => { state.name = name.value; state.nameTouched = true; });
  const suggestName = () => {
    if (state.nameTouched && state.name.trim() !== '') return;
    state.name = nameSuggestion(state);
    name.value = state.name;
  };

  const box = h('div', { class: 'icon-box' }, renderIcon(state.icon, state.customIcon, state.type));
  box.style.background = safeColor(state.color);
  parts.push(h('div', { class: 'preview-card' }, box, h('div', { class: 'grow' }, name)));

  if (state.kind === 'shell') {
    const command = h('textarea', { class: 'field script', id: 'formCommand', rows: '4', 'aria-label': 'Command', spellcheck: 'false', placeholder: 'notify-send "Hello from the deck"', value: state.command });
    command.addEventListener('input', () => { state.command = command.value; });
    parts.push(h('div', { class: 'section-label', text: 'Command (runs in bash on the computer)' }), command);
  } else if (state.kind === 'url') {
    const url = h('input', { class: 'field', id: 'formUrl', type: 'url', 'aria-label': 'Web address', inputmode: 'url', placeholder: 'https://example.com', value: state.url, autocomplete: 'off', spellcheck: 'false' });
    url.addEventListener('input', () => { state.url = url.value; });
    parts.push(h('div', { class: 'section-label', text: 'Web address (opens in the browser on the computer)' }), url);
  } else if (state.kind === 'media') {
    parts.push(h('div', { class: 'section-label', text: 'Control' }),
      h('div', { class: 'media-choices' }, MEDIA_CHOICES.map((m) => h('button', {
        class: 'media-choice' + (state.media === m ? ' selected' : ''), type: 'button', 'data-media': m.id,
        'aria-pressed': state.media === m ? 'true' : 'false',
        onclick: () => {
          const previous = state.media;
          state.media = m;
          if (!state.nameTouched || (previous && state.name === previous.label)) { state.name = m.label; state.nameTouched = false; }
          if (!state.customIcon) { state.icon = m.icon; state.color = m.color; }
          redraw();
        },
      }, glyph(iconGlyph(m.icon)), h('span', { text: m.label })))));
  } else if (state.kind === 'keyboard') {
    const combo = h('input', { class: 'field', id: 'formKeyCombo', type: 'text', 'aria-label': 'Keys', placeholder: 'ctrl+shift+t', value: state.keyCombo, autocomplete: 'off', spellcheck: 'false' });
    const badges = h('div', { id: 'formBadges' }, keyBadges(state.keyCombo));
    combo.addEventListener('input', () => { state.keyCombo = combo.value; badges.replaceChildren(keyBadges(combo.value)); });
    parts.push(h('div', { class: 'section-label', text: 'Keys (for example ctrl+shift+t)' }), combo, badges);
  } else if (state.kind === 'chain') {
    parts.push(h('div', { class: 'section-label', text: 'Runs in order' }),
      h('div', { class: 'chain-steps' }, state.actionIds.map((id, index) => {
        const step = findAction(id);
        return h('div', { class: 'chain-row' }, h('span', { class: 'chain-num', text: String(index + 1) }),
          h('span', { class: 'item-name', text: step ? visibleText(step.name) : 'Missing action' }));
      })));
  } else {
    const label = { vscode: 'VS Code command', shortcut: 'Shortcut name' }[state.type] || 'Script';
    const script = h('textarea', { class: 'field script', id: 'formScript', rows: '6', spellcheck: 'false', 'aria-label': label, value: state.script });
    script.addEventListener('input', () => { state.script = script.value; });
    parts.push(h('div', { class: 'section-label', text: label }), script);
  }

  parts.push(h('div', { class: 'section-label', text: 'Icon' }),
    glyphChoices({
      choices: PICKER_ICONS.map((icon) => ({ value: icon, glyph: iconGlyph(icon) })),
      selected: state.customIcon ? null : state.icon, attribute: 'data-icon', id: 'formIcons',
      onPick: (icon) => { state.icon = icon; state.customIcon = null; redraw(); },
    }));
  const picker = h('input', { class: 'color-picker', id: 'formColorPicker', type: 'color', title: 'Custom colour', value: safeColor(state.color).toLowerCase() });
  picker.addEventListener('input', () => { state.color = picker.value; redraw(); });
  parts.push(h('div', { class: 'section-label', text: 'Colour' }),
    colorSwatches({ colors: FORM_COLORS, selected: state.color, picker, onPick: (c) => { state.color = c; redraw(); } }));

  if (state.error) parts.push(h('div', { class: 'notice error', id: 'formError', role: 'alert', text: state.error }));

  const built = () => {
    if (!state.nameTouched || state.name.trim() === '') suggestName();
    const result = actionFromForm(state);
    if (result.error || state.name.trim() === '') {
      state.error = result.error || 'Give the button a name';
      redraw();
      return null;
    }
    if (state.error) { state.error = ''; redraw(); }
    return result.action;
  };
  const test = h('button', { class: 'btn', id: 'formTest', type: 'button' });
  setTestLabel(test, false);
  test.addEventListener('click', () => {
    const action = built();
    if (action) startTest($('formTest'), action);
  });
  const save = h('button', { class: 'btn primary', id: 'formSave', type: 'button', onclick: () => {
    const action = built();
    if (action) onSave(action);
  } }, glyph('check'), saveLabel);
  parts.push(h('div', { class: 'btn-row' }, test, save));
  return parts;
}

// The button editor: a tap on a button in edit mode opens its action in the form, saved in place.

let editor = null; // { modal, state, position, actionId, profileId }

const EDITABLE_TYPES = new Set(['applescript', 'shell', 'shortcut', 'chrome', 'vscode', 'system', 'multi', 'keyboard']);

export function openEditor(position) {
  const profile = activeProfile();
  if (!profile || !Number.isInteger(position)) return;
  const button = (Array.isArray(profile.buttons) ? profile.buttons : []).find((b) => b && b.position === position);
  const action = button && typeof button.actionId === 'string'
    ? (Array.isArray(profile.actions) ? profile.actions : []).find((a) => a && a.id === button.actionId) : null;
  if (!action) return;
  if (!EDITABLE_TYPES.has(action.type)) {
    // A kind from a newer Quindle: no form here knows its members, and the computer would
    // refuse the save anyway. Moving and removing it still work.
    toast('This button needs a newer version of Quindle', 'error');
    return;
  }
  closeEditor();
  cancelTouchDrag();
  const state = formStateFor(formKindOf(action), action);
  const modal = openModal({ id: 'editDialog', title: 'Edit Button', onClose: closeEditor });
  modal.body.id = 'editorBody';
  editor = { modal, state, position, actionId: action.id, profileId: profile.id };
  modal.body.append(actionForm(state, {
    saveLabel: 'Save',
    // Saved in place: the action keeps its id, so the button keeps its cell and every chain
    // that runs it runs the edited version.
    onSave: (edited) => {
      if (!send({ type: 'saveAction', profileId: editor.profileId, position: editor.position, actionId: editor.actionId, action: edited })) return;
      closeEditor();
      vibrate(30);
    },
  }));
}

function closeEditor() {
  if (editor) closeModal(editor.modal);
  editor = null;
}

// Another device deleted the button being edited: say so instead of saving into nothing.
export function checkEditorStillExists() {
  if (!editor) return;
  if (!findAction(editor.actionId)) {
    closeEditor();
    toast('This button was removed on another device', 'error');
  }
}

// The Add Button dialog: its tabs, the Actions list of what exists, the Shell, URL and Media forms
// and the Chain builder. The Shortcut and AI tabs live in their own modules.

// The Add Button dialog opens on Actions: reusing what exists is the common case.
export const TABS = [
  { id: 'existing', label: 'Actions', glyph: 'grid_view' },
  { id: 'shell', label: 'Shell', glyph: 'terminal' },
  { id: 'url', label: 'URL', glyph: 'public' },
  { id: 'media', label: 'Media', glyph: 'music_note' },
  { id: 'shortcut', label: 'Shortcut', glyph: 'keyboard' },
  { id: 'chain', label: 'Chain', glyph: 'link' },
  { id: 'ai', label: 'AI', glyph: 'auto_awesome' },
];
const MAX_CHAIN_LENGTH = 10;

let position = null;
let items = [];
let tab = 'existing';
let addForms = {}; // the Shell, URL and Media tabs' forms, by tab, while the dialog is open
let chainedActions = [];
let chainName = '';
let search = '';
let dialog = null; // { modal, body, tabs }

// The open dialog's tab panel, or null; the tab shown; the cell the new button goes to.
export function addDialogBody() { return dialog ? dialog.body : null; }

export function currentTab() { return dialog ? tab : null; }

export function addPosition() { return position; }

export function openAddDialog(at) {
  position = at;
  search = '';
  tab = 'existing';
  addForms = {};
  sendQuiet({ type: 'getMarketplace' });
  if (dialog) closeModal(dialog.modal);
  const modal = openModal({ id: 'marketplaceDialog', title: 'Add Button', onClose: closeAddDialog });
  const tabs = h('div', { class: 'tabs many', role: 'tablist', 'aria-label': 'Kind of button' }, TABS.map((t) => h('button', {
    class: 'tab', type: 'button', role: 'tab', id: 'tab-' + t.id, 'aria-controls': 'marketplaceBody', 'data-tab': t.id,
    onclick: () => switchTab(t.id),
  }, glyph(t.glyph), h('span', { text: t.label }))));
  tabs.addEventListener('keydown', onTabKey);
  modal.body.id = 'marketplaceBody';
  modal.body.setAttribute('role', 'tabpanel');
  modal.body.before(tabs);
  dialog = { modal, body: modal.body, tabs };
  showTab();
}

// Arrow keys move between the tabs (and show the tab reached), Home and End to the ends.
function onTabKey(e) {
  const index = TABS.findIndex((t) => t.id === tab);
  let next = null;
  if (e.key === 'ArrowRight') next = (index + 1) % TABS.length;
  else if (e.key === 'ArrowLeft') next = (index + TABS.length - 1) % TABS.length;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = TABS.length - 1;
  if (next === null) return;
  e.preventDefault();
  switchTab(TABS[next].id);
  $('tab-' + TABS[next].id).focus();
}

export function closeAddDialog() {
  resetAiTab();
  resetShortcutBuilder();
  if (dialog) closeModal(dialog.modal);
  dialog = null;
  position = null;
}

function markTab() {
  if (!dialog) return;
  dialog.tabs.querySelectorAll('.tab').forEach((t) => {
    const active = t.dataset.tab === tab;
    t.classList.toggle('active', active);
    t.setAttribute('aria-selected', active ? 'true' : 'false');
    t.tabIndex = active ? 0 : -1;
  });
  dialog.body.setAttribute('aria-labelledby', 'tab-' + tab);
}

function switchTab(next) {
  tab = next;
  if (next === 'ai') {
    enterAiTab();
  } else if (next === 'shortcut') {
    enterShortcutTab();
  } else if (next === 'existing' || next === 'chain') {
    sendQuiet({ type: 'getMarketplace' });
  }
  showTab();
}

function showTab() {
  if (!dialog) return;
  if (tab !== 'shortcut') stopKeyCapture();
  markTab();
  dialog.body.replaceChildren();
  if (tab === 'ai') renderAiTab();
  else if (tab === 'shortcut') renderShortcutTab();
  else if (tab === 'chain') renderChainTab();
  else if (FORM_KINDS.includes(tab)) renderAddForm(tab);
  else renderActionsTab();
}

// After a reconnect the lists of an open dialog may be stale.
export function addDialogAfterReconnect() {
  if (dialog && (tab === 'existing' || tab === 'chain')) sendQuiet({ type: 'getMarketplace' });
}

function onMarketplace(message) {
  items = Array.isArray(message.items)
    ? message.items.filter((i) => i && typeof i === 'object' && typeof i.id === 'string')
    : [];
  if (!dialog) return;
  if (tab === 'existing') renderActionList();
  else if (tab === 'chain') renderAvailableActions();
}

// The cell's new button: saved into the active profile at the dialog's cell; closes the dialog.
export function saveNewAction(action) {
  const profile = activeProfile();
  if (profile && position !== null) {
    if (!send({ type: 'saveAction', profileId: profile.id, position, action })) return false;
  }
  closeAddDialog();
  return true;
}

function renderAddForm(kind) {
  if (!addForms[kind]) addForms[kind] = formStateFor(kind, null);
  dialog.body.replaceChildren(actionForm(addForms[kind], {
    saveLabel: 'Add',
    onSave: (action) => {
      const profile = activeProfile();
      if (!profile || position === null) return;
      if (!saveNewAction(action)) return;
      vibrate(30);
    },
  }));
}

// ===== Actions tab ==========================================================================

function renderActionsTab() {
  const field = h('input', {
    class: 'field', id: 'actionSearch', type: 'search', placeholder: 'Search actions...', 'aria-label': 'Search actions',
    value: search, autocomplete: 'off',
  });
  field.addEventListener('input', () => {
    search = field.value;
    renderActionList();
  });
  dialog.body.append(field, h('div', { class: 'list', id: 'actionList', style: 'margin-top:12px' }));
  renderActionList();
}

function renderActionList() {
  const list = $('actionList');
  if (!list) return;
  const query = search.toLowerCase();
  const shown = items.filter((i) => textOf(i.name).toLowerCase().includes(query));
  if (items.length === 0) {
    list.replaceChildren(h('div', { class: 'empty-state' }, h('div', { text: 'No actions yet.' }), h('div', { text: 'Create one with AI!' })));
    return;
  }
  if (shown.length === 0) {
    list.replaceChildren(h('div', { class: 'empty-state' }, h('div', { text: 'No buttons available.' }), h('div', { text: 'Create buttons on your computer first!' })));
    return;
  }
  list.replaceChildren(...shown.map((item) => h('div', { class: 'list-item', 'data-action-id': item.id },
    h('button', { class: 'pick', type: 'button', onclick: () => addExistingAction(item) },
      iconBox(item),
      h('span', { class: 'item-text' },
        h('span', { class: 'item-name', text: visibleText(item.name) }),
        h('span', { class: 'item-type', text: typeof item.type === 'string' && item.type ? item.type : 'Action' }))),
    h('button', { class: 'item-delete', type: 'button', 'aria-label': 'Delete action ' + visibleText(item.name), onclick: () => deleteExistingAction(item) }, glyph('delete')))));
}

function addExistingAction(item) {
  const profile = activeProfile();
  if (position === null || !profile) return;
  if (!send({ type: 'addButton', profileId: profile.id, position, actionId: item.id })) return;
  closeAddDialog();
  vibrate(20);
}

async function deleteExistingAction(item) {
  if (!isOpen()) {
    notConnected();
    return;
  }
  if (!(await askConfirm('Delete "' + visibleText(item.name) + '" from your actions?', { confirmLabel: 'Delete', danger: true }))) return;
  if (!send({ type: 'deleteAction', actionId: item.id })) return;
  items = items.filter((i) => i !== item);
  if (dialog && tab === 'existing') renderActionList();
  vibrate(20);
}

// ===== Chain tab ============================================================================

function renderChainTab() {
  const name = h('input', {
    class: 'field', id: 'chainName', type: 'text', placeholder: 'Chain name (e.g., Morning Routine)', 'aria-label': 'Chain name',
    value: chainName, maxlength: '100', autocomplete: 'off',
  });
  name.addEventListener('input', () => { chainName = name.value; });
  const testButton = h('button', { class: 'btn', id: 'chainTest', type: 'button', onclick: testChain });
  const saveButton = h('button', { class: 'btn primary', id: 'chainSave', type: 'button', onclick: saveChain }, glyph('check'), 'Save');
  dialog.body.append(
    name,
    h('div', { class: 'row between section-label' },
      h('span', { text: 'Selected Actions (run in order)' }),
      h('span', { class: 'counter', id: 'chainCounter' })),
    h('div', { class: 'list', id: 'chainSelected' }),
    h('div', { class: 'section-label', text: 'Available Actions' }),
    h('div', { class: 'list', id: 'chainAvailable' }),
    h('div', { class: 'btn-row' }, testButton, saveButton));
  setTestLabel(testButton, false);
  renderChainSelection();
}

function renderChainSelection() {
  const selected = $('chainSelected');
  if (!selected) return;
  $('chainCounter').textContent = chainedActions.length + '/' + MAX_CHAIN_LENGTH;
  if (chainedActions.length === 0) {
    selected.replaceChildren(h('div', { class: 'empty-state' }, glyph('touch_app'), h('div', { text: 'Tap actions below to add them' })));
  } else {
    selected.replaceChildren(...chainedActions.map((item, index) => h('div', { class: 'chain-row' },
      h('span', { class: 'chain-num', text: String(index + 1) }),
      iconBox(item, true),
      h('span', { class: 'item-name', text: visibleText(item.name) }),
      h('button', {
        class: 'item-delete', type: 'button', 'aria-label': 'Remove from chain',
        onclick: () => { chainedActions.splice(index, 1); renderChainSelection(); vibrate(10); },
      }, glyph('close')))));
  }
  const ready = chainedActions.length >= 2;
  $('chainSave').disabled = !ready;
  const test = $('chainTest');
  if (!test.dataset.testing) test.disabled = !ready;
  renderAvailableActions();
}

function renderAvailableActions() {
  const available = $('chainAvailable');
  if (!available) return;
  if (items.length === 0) {
    available.replaceChildren(h('div', { class: 'empty-state', text: 'No more actions available' }));
    return;
  }
  const full = chainedActions.length >= MAX_CHAIN_LENGTH;
  available.replaceChildren(...items.map((item) => h('button', {
    class: 'avail-item', type: 'button', disabled: full, 'data-action-id': item.id,
    onclick: () => {
      if (chainedActions.length >= MAX_CHAIN_LENGTH) return;
      chainedActions.push(Object.assign({}, item));
      renderChainSelection();
      vibrate(20);
    },
  }, iconBox(item, true), h('span', { class: 'item-name', text: visibleText(item.name) }), glyph('add', 'add'))));
}

function testChain() {
  if (chainedActions.length < 2) return;
  startTest($('chainTest'),
    { name: 'Test Chain', icon: 'link', color: '#8b5cf6', type: 'chain', actionIds: chainedActions.map((a) => a.id) },
    () => chainedActions.length >= 2);
}

function saveChain() {
  const name = chainName.trim() || 'Chained Action';
  if (chainedActions.length < 2) {
    showMessage('Please add at least 2 actions to chain');
    return;
  }
  if (!saveNewAction({ name, icon: 'link', color: '#8b5cf6', type: 'chain', actionIds: chainedActions.map((a) => a.id) })) return;
  chainedActions = [];
  chainName = '';
  vibrate(30);
}

onMessage('marketplace', onMarketplace);

// The Shortcut tab of the Add Button dialog: modifiers, then the key (pressed, picked from a
// touch keyboard or chosen from a list), then name, colour and icon.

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

export function keyBadges(combo) {
  return h('div', { class: 'badges' }, combo.split('+').filter((p) => p !== '').map((part) => h('span', { class: 'key-badge', text: keyLabel(part) })));
}

function chooseKey(key) {
  shortcutKey = key;
  proposedShortcutName = proposeShortcutName();
  shortcutName = proposedShortcutName;
}

export function stopKeyCapture() {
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

export function resetShortcutBuilder() {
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

export function renderShortcutTab() {
  const body = addDialogBody();
  if (!body || currentTab() !== 'shortcut') return;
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
    startTest(testButton,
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
  if (!saveNewAction(action)) return;
  vibrate([50, 100, 50]);
}

// The tab is shown afresh: back to its first step, the key capture stopped.
export function enterShortcutTab() {
  stopKeyCapture();
  shortcutState = 'input';
  recordedShortcut = null;
}
