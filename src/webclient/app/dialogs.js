// The add and edit dialogs: the Add Button dialog with its tabs (Actions, the Shell, URL and Media
// forms, Chain; the Shortcut tab is in shortcut.js, the AI tab in ai.js) and the button editor.
// Each dialog's state lives in the functions createDialogs() makes, the deck's in the store.

import { createAiTab } from './ai.js';
import { isOpen, notConnected, onMessage, send, sendQuiet, takeReconnected } from './connection.js';
import { onStateChange, stateOf } from './live-state.js';
import { folderForm, folderFormState } from './folder-dialog.js';
import { atLevel, levelButtons, MAX_FOLDER_DEPTH } from './folder-levels.js';
import { currentFolder, currentPath } from './folders.js';
import { actionFromForm, colorName, FORM_COLORS, FORM_KINDS, formKindOf, formStateFor, glyphTitle, iconGlyph, MEDIA_CHOICES, nameSuggestion, PICKER_ICONS, safeColor, textOf, visibleText } from './logic.js';
import { isPause } from './press.js';
import { createPauseMaker, holdActionSection, holdKeysToggle, saveHoldAction } from './press-editor.js';
import { READY_MADE } from './ready-made.js';
import { KEPT, KEPT_SOURCE, liveFormFor, liveFromForm, STATE_SOURCES, SYSTEM_METRICS } from './state-form.js';
import { createShortcutTab, SHORTCUT_GLYPHS } from './shortcut.js';
import { activeProfile, findAction, subscribe } from './store.js';
import { createTestButtons, setTestLabel } from './test-buttons.js';
import { $, askConfirm, askText, closeModal, colorSwatches, glyph, glyphChoices, h, iconBox, keyBadges, openModal, renderIcon, showMessage, toast, vibrate } from './ui.js';

// The glyphs the Shortcut tab offers, beside the tabs' own: the icon font must hold them all.
export { SHORTCUT_GLYPHS };

// The dialogs of one page. beforeEdit() runs as the button editor opens.
export function createDialogs({ beforeEdit }) {
  const tests = createTestButtons();
  const editor = createEditor({ tests, beforeOpen: beforeEdit });
  const add = createAddDialog({ tests });
  // After a reconnect the lists of an open dialog may be stale as well; and another device may
  // have deleted the button being edited.
  subscribe(({ cause }) => {
    if (cause !== 'snapshot') return;
    if (takeReconnected()) add.afterReconnect();
    editor.checkStillExists();
  });
  return { openEditor: editor.open, openAddDialog: add.open };
}

// One form for every kind of action: name, what it runs, icon and colour, Test and Save. The Add
// dialog's Shell, URL and Media tabs and the button editor show it.

// One form for every kind: name, what it runs, icon and colour, Test and Save.
// `actionId` names the stored action being edited (its live state is previewed), null for a new one.
function actionForm(state, { saveLabel, onSave, tests, actionId = null }) {
  const form = h('div', { class: 'action-form', id: 'actionForm', 'data-kind': state.kind });
  if (!state.live) state.live = liveFormFor(null);
  const redraw = () => {
    const focused = document.activeElement && form.contains(document.activeElement) ? document.activeElement.id : null;
    form.replaceChildren(...formParts(state, { saveLabel, onSave, redraw, tests, actionId }));
    if (focused && $(focused)) $(focused).focus();
  };
  redraw();
  return form;
}

// The "Live state" section: where the button's state comes from, its on-look and a preview.
function liveStateParts(live, { redraw, actionId }) {
  const select = (id, label, options, value, onChange) => {
    const el = h('select', { class: 'field', id, 'aria-label': label }, options.map((o) => h('option', { value: o.id, text: o.label })));
    el.value = value;
    el.addEventListener('change', () => onChange(el.value));
    return el;
  };
  const sources = live.source === KEPT || (live.stored && !STATE_SOURCES.some((o) => o.id === live.stored.source)) ? STATE_SOURCES.concat([KEPT_SOURCE]) : STATE_SOURCES;
  const parts = [select('liveSource', 'Live state source', sources, live.source, (v) => { live.source = v; redraw(); })];
  if (live.source === 'command') {
    const command = h('textarea', { class: 'field script', id: 'liveCommand', rows: '2', spellcheck: 'false', 'aria-label': 'State command', placeholder: 'systemctl is-active --quiet sshd', value: live.command });
    command.addEventListener('input', () => { live.command = command.value; });
    const mode = select('liveMode', 'How the command runs', [{ id: 'interval', label: 'Run every (ms)' }, { id: 'watch', label: 'Keep running: each line is a value' }],
      live.watch ? 'watch' : 'interval', (v) => { live.watch = v === 'watch'; redraw(); });
    const row = h('div', { class: 'row-fields' }, mode);
    if (!live.watch) {
      const interval = h('input', { class: 'field', id: 'liveInterval', type: 'number', min: '250', step: '250', inputmode: 'numeric', 'aria-label': 'Interval in milliseconds', value: String(live.intervalMs) });
      interval.style.width = '110px';
      interval.addEventListener('input', () => { live.intervalMs = interval.value; });
      row.append(interval);
    }
    const toggle = h('input', { type: 'checkbox', id: 'liveToggle', checked: live.toggle });
    toggle.addEventListener('change', () => { live.toggle = toggle.checked; });
    parts.push(command, row, h('label', { for: 'liveToggle' }, toggle, 'A toggle: on while the command succeeds'));
  } else if (live.source === 'system') {
    parts.push(select('liveMetric', 'System value', SYSTEM_METRICS, live.metric, (v) => { live.metric = v; }));
  }
  if (live.source !== 'none' && live.source !== KEPT) {
    const onName = h('input', { class: 'field', id: 'onLookName', type: 'text', maxlength: '100', autocomplete: 'off', 'aria-label': 'Name while on', placeholder: 'Name while on (optional)', value: live.onName });
    onName.addEventListener('input', () => { live.onName = onName.value; });
    const icons = [{ id: '', label: 'Same icon while on' }].concat(PICKER_ICONS.map((i) => ({ id: i, label: 'Icon while on: ' + glyphTitle(iconGlyph(i)) })));
    if (live.onIcon && !PICKER_ICONS.includes(live.onIcon)) icons.push({ id: live.onIcon, label: 'Icon while on: ' + live.onIcon });
    const colors = [{ id: '', label: 'Same colour while on' }].concat(FORM_COLORS.concat(live.onColor && !FORM_COLORS.includes(live.onColor) ? [live.onColor] : [])
      .map((c) => ({ id: c, label: 'Colour while on: ' + colorName(c) })));
    parts.push(h('div', { class: 'section-label', text: 'While on' }), onName,
      h('div', { class: 'row-fields' },
        select('onLookIcon', 'Icon while on', icons, live.onIcon, (v) => { live.onIcon = v; }),
        select('onLookColor', 'Colour while on', colors, live.onColor, (v) => { live.onColor = v; })));
    parts.push(h('div', { class: 'live-preview', id: 'livePreview', role: 'status', 'aria-live': 'polite' }, previewText(live, actionId)));
  }
  return [h('div', { class: 'section-label', text: 'Live state' }), h('div', { class: 'live-state', id: 'liveState' }, parts)];
}

// What the preview says: the computer's latest state of the saved action, never a guess.
function previewText(live, actionId) {
  if (actionId === null) return 'The value shows here and on the button once the button is saved.';
  const stored = live.stored && live.stored.source;
  if (stored !== live.source) return 'The value of this source shows here once the button is saved.';
  const state = stateOf(actionId);
  if (!state) return 'Waiting for the first value\u2026';
  if (state.error) return 'Now: cannot read the state: ' + state.error;
  if (state.paused) return 'Now: paused until you allow the command (tap the button).';
  const bits = [];
  if (typeof state.text === 'string' && state.text !== '') bits.push(state.text);
  if (typeof state.progress === 'number') bits.push(Math.round(state.progress * 100) + '%');
  if (typeof state.on === 'boolean') bits.push(state.on ? 'on' : 'off');
  return 'Now: ' + (bits.length ? bits.join(' \u00b7 ') : 'no value');
}

function formParts(state, { saveLabel, onSave, redraw, tests, actionId }) {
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
    parts.push(h('div', { class: 'section-label', text: 'Keys (for example ctrl+shift+t)' }), combo, badges, holdKeysToggle(state));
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

  parts.push(...liveStateParts(state.live, { redraw, actionId }));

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
    const live = liveFromForm(state.live);
    if (result.error || live.error || state.name.trim() === '') {
      state.error = result.error || live.error || 'Give the button a name';
      redraw();
      return null;
    }
    if (state.error) { state.error = ''; redraw(); }
    if (live.state !== undefined) result.action.state = live.state;
    if (live.onLook !== undefined) result.action.onLook = live.onLook;
    if (state.kind === 'keyboard' && state.holdKeys === true) result.action.holdKeys = true;
    return result.action;
  };
  const test = h('button', { class: 'btn', id: 'formTest', type: 'button' });
  setTestLabel(test, false);
  test.addEventListener('click', () => {
    const action = built();
    if (action) tests.start($('formTest'), action);
  });
  const save = h('button', { class: 'btn primary', id: 'formSave', type: 'button', onclick: () => {
    const action = built();
    if (action) onSave(action);
  } }, glyph('check'), saveLabel);
  parts.push(h('div', { class: 'btn-row' }, test, save));
  return parts;
}

// The button editor: a tap on a button in edit mode opens its action in the form, saved in place.

const EDITABLE_TYPES = new Set(['applescript', 'shell', 'shortcut', 'chrome', 'vscode', 'system', 'multi', 'keyboard']);

// beforeOpen() runs as the editor opens (the deck ends a touch drag).
function createEditor({ tests, beforeOpen }) {
  let editor = null; // { modal, state, position, folderId, actionId, profileId, stopPreview }

  // `position` is a cell of the level on show.
  function openEditor(position) {
    const profile = activeProfile();
    if (!profile || !Number.isInteger(position)) return;
    const folderId = currentFolder();
    const button = levelButtons(profile, folderId).find((b) => b.position === position);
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
    beforeOpen();
    const state = formStateFor(formKindOf(action), action);
    state.live = liveFormFor(action);
    state.holdKeys = action.holdKeys === true;
    const holdChoice = { holdActionId: '' };
    const modal = openModal({ id: 'editDialog', title: 'Edit Button', onClose: closeEditor });
    modal.body.id = 'editorBody';
    // The preview follows the computer's states of this action while the editor is open.
    const stopPreview = onStateChange((id) => {
      const preview = $('livePreview');
      if (id === action.id && preview) preview.textContent = previewText(state.live, action.id);
    });
    editor = { modal, state, position, folderId, actionId: action.id, profileId: profile.id, stopPreview };
    modal.body.append(actionForm(state, {
      saveLabel: 'Save',
      tests,
      actionId: action.id,
      // Saved in place: the action keeps its id, so the button keeps its cell and every chain
      // that runs it runs the edited version.
      onSave: (edited) => {
        if (!send(atLevel({ type: 'saveAction', profileId: editor.profileId, position: editor.position, actionId: editor.actionId, action: edited }, editor.folderId))) return;
        const saved = activeProfile();
        if (saved && saved.id === editor.profileId) saveHoldAction(saved, button.id, holdChoice.holdActionId);
        closeEditor();
        vibrate(30);
      },
    }));
    const saveRow = modal.body.querySelector('.btn-row');
    if (saveRow) saveRow.before(holdActionSection(profile, button, action.id, holdChoice));
  }

  function closeEditor() {
    if (editor) {
      editor.stopPreview();
      closeModal(editor.modal);
    }
    editor = null;
  }

  // Another device deleted the button being edited: say so instead of saving into nothing.
  function checkEditorStillExists() {
    if (!editor) return;
    if (!findAction(editor.actionId)) {
      closeEditor();
      toast('This button was removed on another device', 'error');
    }
  }

  // The Add Button dialog: its tabs, the Actions list of what exists, the Shell, URL and Media forms
  // and the Chain builder. The Shortcut and AI tabs live in their own modules.

  // The Add Button dialog opens on Actions: reusing what exists is the common case.

  return { open: openEditor, checkStillExists: checkEditorStillExists };
}

export const TABS = [
  { id: 'existing', label: 'Actions', glyph: 'grid_view' },
  { id: 'shell', label: 'Shell', glyph: 'terminal' },
  { id: 'url', label: 'URL', glyph: 'public' },
  { id: 'media', label: 'Media', glyph: 'music_note' },
  { id: 'live', label: 'Live', glyph: 'radio_button_checked' },
  { id: 'shortcut', label: 'Shortcut', glyph: 'keyboard' },
  { id: 'chain', label: 'Chain', glyph: 'link' },
  { id: 'folder', label: 'New Folder', glyph: 'create_new_folder' },
  { id: 'ai', label: 'AI', glyph: 'auto_awesome' },
];
const MAX_CHAIN_LENGTH = 10;

function createAddDialog({ tests }) {
  const pauses = createPauseMaker();

  let position = null;
  let folderId = null; // the level the new button goes to
  let items = [];
  let tab = 'existing';
  let addForms = {}; // the Shell, URL and Media tabs' forms, by tab, while the dialog is open
  let chainedActions = [];
  let chainName = '';
  let search = '';
  let dialog = null; // { modal, body, tabs }

  // What the AI and Shortcut tabs see of the dialog: their panel while they are on show, the cell
  // the new button goes to, adding it, and the Test buttons.
  const host = {
    body: (id) => (dialog && tab === id ? dialog.body : null),
    position: () => position,
    saveNewAction,
    tests,
  };
  const ai = createAiTab(host);
  const shortcut = createShortcutTab(host);

  // `at` is a cell of the level on show.
  function openAddDialog(at) {
    position = at;
    folderId = currentFolder();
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

  function closeAddDialog() {
    ai.reset();
    shortcut.reset();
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
      ai.enter();
    } else if (next === 'shortcut') {
      shortcut.enter();
    } else if (next === 'existing' || next === 'chain') {
      sendQuiet({ type: 'getMarketplace' });
    }
    showTab();
  }

  function showTab() {
    if (!dialog) return;
    if (tab !== 'shortcut') shortcut.stopKeyCapture();
    markTab();
    dialog.body.replaceChildren();
    if (tab === 'ai') ai.render();
    else if (tab === 'shortcut') shortcut.render();
    else if (tab === 'chain') renderChainTab();
    else if (tab === 'live') renderReadyMade();
    else if (tab === 'folder') renderFolderTab();
    else if (FORM_KINDS.includes(tab)) renderAddForm(tab);
    else renderActionsTab();
  }

  // After a reconnect the lists of an open dialog may be stale.
  function addDialogAfterReconnect() {
    if (dialog && (tab === 'existing' || tab === 'chain')) sendQuiet({ type: 'getMarketplace' });
  }

  function onMarketplace(message) {
    // Pauses live inside their chains; the lists do not offer them (the deck has their scripts).
    items = Array.isArray(message.items)
      ? message.items.filter((i) => i && typeof i === 'object' && typeof i.id === 'string' && !isPause(findAction(i.id)))
      : [];
    if (!dialog) return;
    if (tab === 'existing') renderActionList();
    else if (tab === 'chain') renderAvailableActions();
  }

  // The cell's new button: saved into the active profile at the dialog's cell; closes the dialog.
  function saveNewAction(action) {
    const profile = activeProfile();
    if (profile && position !== null) {
      if (!send(atLevel({ type: 'saveAction', profileId: profile.id, position, action }, folderId))) return false;
    }
    closeAddDialog();
    return true;
  }

  function renderAddForm(kind) {
    if (!addForms[kind]) addForms[kind] = formStateFor(kind, null);
    dialog.body.replaceChildren(actionForm(addForms[kind], {
      saveLabel: 'Add',
      tests,
      onSave: (action) => {
        const profile = activeProfile();
        if (!profile || position === null) return;
        if (!saveNewAction(action)) return;
        vibrate(30);
      },
    }));
  }

  // ===== New Folder tab =======================================================================

  function renderFolderTab() {
    if (folderId !== null && currentPath().length >= MAX_FOLDER_DEPTH) {
      dialog.body.append(h('p', { class: 'notice', id: 'folderTooDeep', text: 'Folders nest at most ' + MAX_FOLDER_DEPTH + ' deep: this one cannot hold another folder.' }));
      return;
    }
    if (!addForms.folder) addForms.folder = folderFormState(null);
    dialog.body.append(folderForm(addForms.folder, {
      saveLabel: 'Add',
      onSave: (face) => {
        const profile = activeProfile();
        if (!profile || position === null) return;
        if (!send(atLevel(Object.assign({ type: 'addFolder', profileId: profile.id, position }, face), folderId))) return;
        closeAddDialog();
        vibrate(30);
      },
    }));
  }

  // ===== Live tab: ready-made toggles and values ==============================================

  function renderReadyMade() {
    dialog.body.append(h('p', { class: 'hint', text: 'Buttons that show what is happening on the computer.' }),
      h('div', { class: 'list ready-list', id: 'readyList' }, READY_MADE.map((item) => h('div', { class: 'list-item', 'data-ready': item.id },
        h('button', { class: 'pick', type: 'button', onclick: () => pickReadyMade(item) },
          iconBox({ icon: item.icon, color: '#5856D6' }),
          h('span', { class: 'item-text' },
            h('span', { class: 'item-name', text: item.label }),
            h('span', { class: 'item-type', text: item.hint })))))));
  }

  // The item's action in the ordinary form, to look over and add; some ask for a name first.
  async function pickReadyMade(item) {
    let answer = '';
    if (item.question) {
      answer = await askText(item.question, item.example);
      if (answer === null || !dialog || tab !== 'live') return;
      answer = answer.trim();
      if (answer === '') return;
    }
    const action = item.build(answer);
    const state = formStateFor(formKindOf(action), action);
    state.live = liveFormFor(action);
    dialog.body.replaceChildren(actionForm(state, {
      saveLabel: 'Add',
      tests,
      onSave: (made) => {
        if (saveNewAction(made)) vibrate(30);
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
    if (!send(atLevel({ type: 'addButton', profileId: profile.id, position, actionId: item.id }, folderId))) return;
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
      h('button', { class: 'btn', id: 'chainAddPause', type: 'button', text: 'Add a Pause', onclick: addChainPause }),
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

  // A wait between the steps chosen so far and the next.
  function addChainPause() {
    const profile = activeProfile();
    if (!profile || chainedActions.length >= MAX_CHAIN_LENGTH) return;
    pauses.addPause(profile.id, (pause) => {
      if (chainedActions.length >= MAX_CHAIN_LENGTH) return;
      chainedActions.push(pause);
      renderChainSelection();
      vibrate(20);
    });
  }

  function testChain() {
    if (chainedActions.length < 2) return;
    tests.start($('chainTest'),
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

  return { open: openAddDialog, afterReconnect: addDialogAfterReconnect };
}
