// A folder's face: the form for its name, icon and colour, shown by the Add dialog's New Folder
// tab and by the folder editor (the pencil on a folder in edit mode). A folder runs nothing, so
// its face is stored on the folder button itself.

import { send } from './connection.js';
import { FOLDER_COLOR, FOLDER_GLYPH, folderFace } from './folder-levels.js';
import { FORM_COLORS, iconGlyph, PICKER_ICONS, safeColor } from './logic.js';
import { activeProfile, subscribe } from './store.js';
import { $, closeModal, colorSwatches, glyph, glyphChoices, h, openModal, renderIcon, toast, vibrate } from './ui.js';

const FOLDER_ICONS = [FOLDER_GLYPH].concat(PICKER_ICONS.filter((i) => i !== FOLDER_GLYPH && iconGlyph(i) !== FOLDER_GLYPH));
const FOLDER_COLORS = [FOLDER_COLOR].concat(FORM_COLORS.filter((c) => c !== FOLDER_COLOR));

// The form's state for a new folder (`button` null) or an existing one.
export function folderFormState(button) {
  if (!button) return { name: '', icon: FOLDER_GLYPH, color: FOLDER_COLOR, error: '' };
  const face = folderFace(button);
  return { name: typeof button.name === 'string' ? button.name : '', icon: face.icon, color: face.color, error: '' };
}

// The form; onSave({ name, icon, color }) once the name is there.
export function folderForm(state, { saveLabel, onSave }) {
  const form = h('div', { class: 'action-form folder-form', id: 'folderForm' });
  const redraw = () => {
    const focused = document.activeElement && form.contains(document.activeElement) ? document.activeElement.id : null;
    form.replaceChildren(...parts());
    if (focused && $(focused)) $(focused).focus();
  };
  const parts = () => {
    const name = h('input', { class: 'field', id: 'folderName', type: 'text', 'aria-label': 'Folder name', placeholder: 'Folder name', value: state.name, maxlength: '100', autocomplete: 'off' });
    name.addEventListener('input', () => { state.name = name.value; });
    const box = h('div', { class: 'icon-box' }, renderIcon(state.icon, null, 'folder'));
    box.style.background = safeColor(state.color);
    const picker = h('input', { class: 'color-picker', id: 'folderColorPicker', type: 'color', title: 'Custom colour', value: safeColor(state.color).toLowerCase() });
    picker.addEventListener('input', () => { state.color = picker.value; redraw(); });
    const save = h('button', { class: 'btn primary', id: 'folderSave', type: 'button', onclick: () => {
      if (state.name.trim() === '') {
        state.error = 'Give the folder a name';
        redraw();
        return;
      }
      onSave({ name: state.name.trim(), icon: state.icon, color: state.color });
    } }, glyph('check'), saveLabel);
    return [
      h('div', { class: 'preview-card' }, box, h('div', { class: 'grow' }, name)),
      h('div', { class: 'section-label', text: 'Icon' }),
      glyphChoices({
        choices: FOLDER_ICONS.map((icon) => ({ value: icon, glyph: iconGlyph(icon) })),
        selected: state.icon, attribute: 'data-icon', id: 'folderIcons',
        onPick: (icon) => { state.icon = icon; redraw(); },
      }),
      h('div', { class: 'section-label', text: 'Colour' }),
      colorSwatches({ colors: FOLDER_COLORS, selected: state.color, picker, onPick: (c) => { state.color = c; redraw(); } }),
      state.error ? h('div', { class: 'notice error', id: 'folderError', role: 'alert', text: state.error }) : null,
      h('div', { class: 'btn-row' }, save),
    ];
  };
  redraw();
  return form;
}

// The folder editor: changes the face of a folder in place.
export function createFolderEditor() {
  let open = null; // { modal, buttonId }

  function close() {
    if (open) closeModal(open.modal);
    open = null;
  }

  function openEditor(button) {
    const profile = activeProfile();
    if (!profile || !button) return;
    close();
    const modal = openModal({ id: 'folderDialog', title: 'Edit Folder', onClose: close });
    open = { modal, buttonId: button.id };
    modal.body.append(folderForm(folderFormState(button), {
      saveLabel: 'Save',
      onSave: (face) => {
        if (!send(Object.assign({ type: 'editFolder', profileId: profile.id, buttonId: button.id }, face))) return;
        close();
        vibrate(30);
      },
    }));
  }

  // Another device removed the folder being edited.
  subscribe(({ cause }) => {
    if (cause !== 'snapshot' || !open) return;
    const profile = activeProfile();
    const buttons = profile && Array.isArray(profile.buttons) ? profile.buttons : [];
    if (!buttons.some((b) => b && b.id === open.buttonId && b.isFolder === true)) {
      close();
      toast('This folder was removed on another device', 'error');
    }
  });

  return { open: openEditor };
}
