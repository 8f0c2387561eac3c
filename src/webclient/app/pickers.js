// The colour swatches and icon choices of the add and edit forms, each announced by a human name
// and its chosen state.
import { colorName } from './colors.js';
import { glyph, h } from './dom.js';
import { glyphTitle } from './icons.js';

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
