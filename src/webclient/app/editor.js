// The button editor: a tap on a button in edit mode opens its action in the form, saved in place.
import { actionForm } from './action-form.js';
import { formKindOf, formStateFor } from './action-model.js';
import { send } from './connection.js';
import { activeProfile, findAction } from './deck.js';
import { closeModal, openModal } from './dialog.js';
import { toast, vibrate } from './dom.js';
import { cancelTouchDrag } from './edit-mode.js';

let editor = null; // { modal, state, position, actionId, profileId }

export function openEditor(position) {
  const profile = activeProfile();
  if (!profile || !Number.isInteger(position)) return;
  const button = (Array.isArray(profile.buttons) ? profile.buttons : []).find((b) => b && b.position === position);
  const action = button && typeof button.actionId === 'string'
    ? (Array.isArray(profile.actions) ? profile.actions : []).find((a) => a && a.id === button.actionId) : null;
  if (!action) return;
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
