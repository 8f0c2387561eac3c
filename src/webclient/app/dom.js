// Small page helpers shared by every feature: element building, storage, haptics and toasts.
import { iconGlyph } from './icons.js';
import { isImageDataUrl, safeColor, textOf } from './values.js';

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
