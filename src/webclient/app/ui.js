// Page helpers every feature uses: building elements, toasts and haptics, the dialog frame with
// the in-page questions, and the colour and icon pickers.

import { colorName, glyphTitle, iconGlyph, isImageDataUrl, keyLabel, safeColor, textOf } from './logic.js';

// Small page helpers shared by every feature: element building, storage, haptics and toasts.

export function randomId(length) {
  const alphabet = '0123456789abcdefghijklmnopqrstuvwxyz';
  const bytes = new Uint8Array(length);
  window.crypto.getRandomValues(bytes);
  let out = '';
  for (const b of bytes) out += alphabet[b % alphabet.length];
  return out;
}

export function $(id) { return document.getElementById(id); }

// Builds an element. Text always goes in as text nodes or properties, never as markup, because
// names come from any client and from the cloud.
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      if (value === null || value === undefined || value === false) continue;
      if (key === 'class') el.className = value;
      else if (key === 'text') el.textContent = value;
      else if (key === 'value') el.value = value;
      else if (key === 'disabled') el.disabled = !!value;
      // Through the CSSOM, which a Content-Security-Policy without 'unsafe-inline' still allows
      // (a style attribute would be refused).
      else if (key === 'style') el.style.cssText = value;
      else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
      else el.setAttribute(key, value === true ? '' : String(value));
    }
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : String(child));
  }
  return el;
}

export function glyph(name, extraClass) {
  return h('span', { class: 'ms' + (extraClass ? ' ' + extraClass : ''), 'aria-hidden': 'true', text: name });
}

export function renderIcon(name, customIcon, type) {
  if (isImageDataUrl(customIcon)) {
    const img = h('img', { class: 'custom-icon', alt: '', draggable: 'false' });
    img.src = customIcon;
    return img;
  }
  return glyph(iconGlyph(name, type));
}

export function iconBox(item, small) {
  const box = h('div', { class: 'icon-box' + (small ? ' small' : '') }, renderIcon(item.icon, item.customIcon, item.type));
  box.style.background = safeColor(item.color);
  return box;
}

// The grid position a deck cell stands for, or NaN.
export function cellPosition(cell) {
  const value = Number(cell && cell.dataset.position);
  return Number.isInteger(value) ? value : NaN;
}

// A key combination ("ctrl+shift+t") as one badge per key.
export function keyBadges(combo) {
  return h('div', { class: 'badges' }, combo.split('+').filter((p) => p !== '').map((part) => h('span', { class: 'key-badge', text: keyLabel(part) })));
}

export function storageGet(key) {
  try { return window.localStorage.getItem(key); } catch (e) { return null; }
}

export function storageSet(key, value) {
  try { window.localStorage.setItem(key, value); } catch (e) { /* private mode: keep in memory only */ }
}

export function vibrate(pattern) {
  try {
    if (typeof navigator.vibrate === 'function') navigator.vibrate(pattern);
  } catch (e) { /* not available */ }
}

const isIOS = /iPad|iPhone|iPod/.test(navigator.userAgent) ||
  (navigator.platform === 'MacIntel' && navigator.maxTouchPoints > 1);

export function haptic(style) {
  const millis = { light: 10, medium: 25, heavy: 50 }[style] || 10;
  if (typeof navigator.vibrate === 'function') {
    vibrate(millis);
    return;
  }
  if (!isIOS) return;
  const label = $('hapticLabel');
  const clicks = { light: 1, medium: 2, heavy: 3 }[style] || 1;
  for (let i = 0; i < clicks; i++) setTimeout(() => label.click(), i * 50);
}

// A short message over everything else, dialogs and fullscreen included; also read out.
export function toast(text, kind) {
  const box = $('toasts');
  // A failing command's whole output can be the message: a toast shows its start.
  let shown = textOf(text);
  if (shown.length > 300) shown = shown.slice(0, 300).trimEnd() + '\u2026';
  const item = h('div', { class: 'toast' + (kind ? ' ' + kind : ''), role: kind === 'error' ? 'alert' : 'status' },
    glyph(kind === 'error' ? 'error' : 'check_circle'), h('span', { class: 'toast-text', text: shown }));
  box.append(item);
  while (box.children.length > 3) box.firstChild.remove();
  setTimeout(() => item.remove(), kind === 'error' ? 5000 : 2500);
}

// In-page dialogs: the frame every dialog uses (labelled, modal, focus moved in, kept in and given
// back, Escape closes) and the small questions that replace the browser's alert, confirm and prompt.

// The open dialogs are the overlays on the page, the top one last; each overlay carries its
// dialog, so the page itself is the list of what is open.
function openDialogs() {
  return Array.from(document.querySelectorAll('body > .overlay'), (overlay) => overlay.quindleModal).filter(Boolean);
}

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
  overlay.quindleModal = modal;
  // The page under a dialog is out of reach for keyboards and screen readers.
  if (openDialogs().length === 0) setPageInert(true);
  document.body.append(overlay);
  card.focus({ preventScroll: true });
  return modal;
}

export function closeModal(modal) {
  if (!modal) return;
  modal.overlay.remove();
  const open = openDialogs();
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
  const open = openDialogs();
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

// One of several answers: `choices` are { value, label, danger? } buttons under the message; the
// answer is the chosen value, or null for Cancel, Escape or a click beside.
export function askChoice(message, choices) {
  return new Promise((resolve) => {
    let modal = null;
    const finish = (answer) => { closeModal(modal); resolve(answer); };
    modal = openModal({ id: 'askDialog', title: 'Confirm', onClose: () => finish(null), role: 'alertdialog', closeButton: false });
    modal.card.classList.add('small');
    modal.card.setAttribute('aria-describedby', 'askMessage');
    const cancel = h('button', { class: 'btn', id: 'askCancel', type: 'button', text: 'Cancel', onclick: () => finish(null) });
    modal.body.append(h('p', { class: 'ask-message', id: 'askMessage', text: message }),
      h('div', { class: 'btn-column' }, choices.map((c) => h('button', {
        class: 'btn ' + (c.danger ? 'danger' : 'primary'), type: 'button', 'data-choice': c.value, text: c.label, onclick: () => finish(c.value),
      })), cancel));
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

// The colour swatches and icon choices of the add and edit forms, each announced by a human name
// and its chosen state.

// `colors` offered, `selected` marked, `onPick(color)`; `picker` (a colour input) goes last.
export function colorSwatches({ colors, selected, onPick, label, picker }) {
  const chosen = typeof selected === 'string' ? selected.toLowerCase() : '';
  if (picker) picker.setAttribute('aria-label', 'Custom colour');
  return h('div', { class: 'swatches', role: 'group', 'aria-label': label || 'Colour' }, colors.map((c) => {
    const on = c.toLowerCase() === chosen;
    const swatch = h('button', {
      class: 'swatch' + (on ? ' selected' : ''), type: 'button', 'aria-label': colorName(c),
      'aria-pressed': on ? 'true' : 'false', 'data-color': c, onclick: () => onPick(c),
    });
    swatch.style.background = c;
    return swatch;
  }), picker || null);
}

// `choices` of { value, glyph }; the chosen one's value is `selected`; `attribute` names the data
// attribute that carries the value.
export function glyphChoices({ choices, selected, onPick, attribute, id, label }) {
  return h('div', { class: 'glyph-choices', id, role: 'group', 'aria-label': label || 'Icon' }, choices.map((c) => h('button', {
    class: 'glyph-choice' + (c.value === selected ? ' selected' : ''), type: 'button',
    'aria-label': glyphTitle(c.glyph), 'aria-pressed': c.value === selected ? 'true' : 'false', [attribute]: c.value,
    onclick: () => onPick(c.value),
  }, glyph(c.glyph))));
}
