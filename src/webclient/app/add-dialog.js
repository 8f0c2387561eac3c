// The Add Button dialog: its tabs, the Actions list of what exists, the Shell, URL and Media forms
// and the Chain builder. The Shortcut and AI tabs live in their own modules.
import { actionForm } from './action-form.js';
import { FORM_KINDS, formStateFor } from './action-model.js';
import { enterAiTab, renderAiTab, resetAiTab } from './ai.js';
import { isOpen, notConnected, onMessage, send, sendQuiet } from './connection.js';
import { activeProfile } from './deck.js';
import { askConfirm, closeModal, openModal, showMessage } from './dialog.js';
import { $, glyph, h, iconBox, vibrate } from './dom.js';
import { enterShortcutTab, renderShortcutTab, resetShortcutBuilder, stopKeyCapture } from './shortcut.js';
import { setTestLabel, startTest } from './test-button.js';
import { textOf } from './values.js';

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
        h('span', { class: 'item-name', text: textOf(item.name) }),
        h('span', { class: 'item-type', text: typeof item.type === 'string' && item.type ? item.type : 'Action' }))),
    h('button', { class: 'item-delete', type: 'button', 'aria-label': 'Delete action ' + textOf(item.name), onclick: () => deleteExistingAction(item) }, glyph('delete')))));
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
  if (!(await askConfirm('Delete "' + textOf(item.name) + '" from your actions?', { confirmLabel: 'Delete', danger: true }))) return;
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
      h('span', { class: 'item-name', text: textOf(item.name) }),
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
  }, iconBox(item, true), h('span', { class: 'item-name', text: textOf(item.name) }), glyph('add', 'add'))));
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
