// In-page dialogs: the frame every dialog uses (labelled, modal, focus moved in, kept in and given
// back, Escape closes) and the small questions that replace the browser's alert, confirm and prompt.
import { glyph, h } from './dom.js';

const open = []; // open dialogs, the top one last

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), ' +
  'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(card) {
  return Array.from(card.querySelectorAll(FOCUSABLE)).filter((el) => el.getClientRects().length > 0);
}

// A dialog over the page: `id` names its card, `title` its heading; `onClose` is what the close
// button, Escape and a click beside the card do. The caller fills `body` and calls closeModal.
// A click closes it only when the press also began on the overlay, so a text selection that ends
// outside the card does not throw the dialog away.
export function openModal({ id, title, onClose, role = 'dialog', closeButton = true }) {
  const overlay = h('div', { class: 'overlay' });
  const heading = h('h2', { id: id + 'Title', text: title });
  const body = h('div', { class: 'modal-body' });
  const card = h('div', {
    class: 'modal', id, role, 'aria-modal': 'true', 'aria-labelledby': id + 'Title', tabindex: '-1',
  },
  h('div', { class: 'modal-header' }, heading,
    closeButton ? h('button', { class: 'icon-btn', type: 'button', 'aria-label': 'Close', onclick: () => onClose() }, glyph('close')) : null),
  body);
  overlay.append(card);
  let pressedOnOverlay = false;
  overlay.addEventListener('pointerdown', (e) => { pressedOnOverlay = e.target === overlay; });
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay && pressedOnOverlay) onClose();
    pressedOnOverlay = false;
  });
  const modal = { overlay, card, body, heading, onClose, opener: document.activeElement };
  // The page under a dialog is out of reach for keyboards and screen readers.
  if (open.length === 0) setPageInert(true);
  open.push(modal);
  document.body.append(overlay);
  card.focus({ preventScroll: true });
  return modal;
}

export function closeModal(modal) {
  if (!modal) return;
  const index = open.indexOf(modal);
  if (index >= 0) open.splice(index, 1);
  modal.overlay.remove();
  if (open.length === 0) setPageInert(false);
  // Back to where the user was, when that is still on the page.
  const back = open.length > 0 && !open[open.length - 1].card.contains(modal.opener) ? open[open.length - 1].card : modal.opener;
  if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
}

// Every direct child of <body> that is not a dialog, a toast or a banner.
function setPageInert(inert) {
  for (const el of document.body.children) {
    if (el.classList.contains('overlay') || el.id === 'toasts' || el.id === 'connectionBanner' || el.tagName === 'SCRIPT') continue;
    el.inert = inert;
  }
}

function onKeyDown(e) {
  const top = open[open.length - 1];
  if (!top || e.defaultPrevented) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    top.onClose();
    return;
  }
  if (e.key !== 'Tab') return;
  // Tab and Shift+Tab go round the dialog's own controls.
  const items = focusables(top.card);
  if (items.length === 0) {
    e.preventDefault();
    top.card.focus();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const inside = top.card.contains(document.activeElement);
  if (e.shiftKey && (document.activeElement === first || !inside || document.activeElement === top.card)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (document.activeElement === last || !inside)) {
    e.preventDefault();
    first.focus();
  }
}
document.addEventListener('keydown', onKeyDown);

// The question's answer: true for the confirming button, false for Cancel, Escape or a click beside.
export function askConfirm(message, { confirmLabel = 'OK', danger = false } = {}) {
  return new Promise((resolve) => {
    let modal = null;
    const finish = (answer) => { closeModal(modal); resolve(answer); };
    modal = openModal({ id: 'askDialog', title: 'Confirm', onClose: () => finish(false), role: 'alertdialog', closeButton: false });
    modal.card.classList.add('small');
    modal.card.setAttribute('aria-describedby', 'askMessage');
    const cancel = h('button', { class: 'btn', id: 'askCancel', type: 'button', text: 'Cancel', onclick: () => finish(false) });
    modal.body.append(h('p', { class: 'ask-message', id: 'askMessage', text: message }),
      h('div', { class: 'btn-row' }, cancel,
        h('button', { class: 'btn ' + (danger ? 'danger' : 'primary'), id: 'askOk', type: 'button', text: confirmLabel, onclick: () => finish(true) })));
    cancel.focus();
  });
}

// The text typed, or null when cancelled.
export function askText(message, initial) {
  return new Promise((resolve) => {
    let modal = null;
    const finish = (answer) => { closeModal(modal); resolve(answer); };
    modal = openModal({ id: 'askDialog', title: message, onClose: () => finish(null), closeButton: false });
    modal.card.classList.add('small');
    const input = h('input', { class: 'field', id: 'askInput', type: 'text', value: initial || '', maxlength: '100', autocomplete: 'off', 'aria-labelledby': 'askDialogTitle' });
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); finish(input.value); } });
    modal.body.append(input,
      h('div', { class: 'btn-row' },
        h('button', { class: 'btn', id: 'askCancel', type: 'button', text: 'Cancel', onclick: () => finish(null) }),
        h('button', { class: 'btn primary', id: 'askOk', type: 'button', text: 'OK', onclick: () => finish(input.value) })));
    input.focus();
    input.select();
  });
}

// A message with one button.
export function showMessage(message) {
  return new Promise((resolve) => {
    let modal = null;
    const finish = () => { closeModal(modal); resolve(); };
    modal = openModal({ id: 'askDialog', title: 'Quindle', onClose: finish, role: 'alertdialog', closeButton: false });
    modal.card.classList.add('small');
    modal.card.setAttribute('aria-describedby', 'askMessage');
    const ok = h('button', { class: 'btn primary', id: 'askOk', type: 'button', text: 'OK', onclick: finish });
    modal.body.append(h('p', { class: 'ask-message', id: 'askMessage', text: message }), h('div', { class: 'btn-row' }, ok));
    ok.focus();
  });
}
